// Tests of the stored hash index on a real database file: its layout,
// chains, string matching, growth, removal failures, purge and drop, and
// its survival through commit, rollback and reopen.
#include "engine286/hash_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine286/index_test_support.h"

namespace halvenor_test {
namespace {

// Each case follows h = h * 31 + byte from a start of 0: the empty key leaves 0, and "abc" gives
// ((97 * 31 + 98) * 31) + 99 = 96,354. The "\xff" case would come out negative if bytes were taken
// as signed.
TEST(HashCode, IsTimes31PlusUnsignedByteWrapping) {
  struct {
    std::string key;
    uint32_t expected;
  } const cases[] = {
      {"", 0},
      {"a", 97},
      {"abc", 96354},
      {"\xff", 255},                 // bytes are unsigned
      {"aigeiwub", 3292808257u},     // past 2^31, wrapped at 2^32
  };
  for (auto const& c : cases) {
    EXPECT_EQ(dbHashIndex::hashCode(c.key.data(), c.key.size()), c.expected) << c.key;
  }
}

// Doubling stops once the count is above the rows. For 16,383 rows, 16,383 is not above 16,383, so
// the count becomes 32,767, which is. For 100,000 rows it goes 16,383, 32,767, 65,535, 131,071.
TEST(HashBucketCount, StartsAt16383AndDoublesWhileNotAboveTheRows) {
  struct {
    int64_t rows;
    int32_t buckets;
  } const cases[] = {
      {0, 16383},     {16382, 16383}, {16383, 32767}, {16384, 32767},
      {32766, 32767}, {32767, 65535}, {100000, 131071},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(dbHashIndex::bucketCountFor(c.rows), c.buckets) << c.rows;
  }
}

// Reads the stored header, bucket pages and items straight from the file, so tests can check the
// layout as well as what find returns.
class HashIndexTest : public IndexTest {
 protected:
  dbHashIndex header(oid_t hashId) {
    return *reinterpret_cast<dbHashIndex const*>(dbInternals(db.get())->get(hashId));
  }

  // Bucket b lies on page firstPage + b / 1024, in slot b % 1024, so bucket 2,050 is slot 2 of the
  // third page. This only works because the bucket pages have consecutive ids.
  oid_t chainHead(oid_t hashId, uint32_t bucket) {
    dbHashIndex h = header(hashId);
    auto heads = reinterpret_cast<oid_t const*>(
        dbInternals(db.get())->get(h.firstPage + bucket / dbHashIndex::bucketsPerPage));
    return heads[bucket % dbHashIndex::bucketsPerPage];
  }

  dbHashItem item(oid_t itemId) { return *reinterpret_cast<dbHashItem const*>(dbInternals(db.get())->get(itemId)); }

  // Every non-empty chain: bucket -> record ids in chain order.
  std::map<uint32_t, std::vector<oid_t>> chains(oid_t hashId) {
    std::map<uint32_t, std::vector<oid_t>> result;
    dbHashIndex h = header(hashId);
    // The bound is inclusive because there are bucketCount + 1 chain heads, for example 16,384
    // heads for a count of 16,383.
    for (uint32_t b = 0; b <= uint32_t(h.bucketCount); b++) {
      for (oid_t i = chainHead(hashId, b); i != 0; i = item(i).next) {
        result[b].push_back(item(i).record);
      }
    }
    return result;
  }

  // ranToEnd takes find's return value, which is false once the sink refuses more records. probes
  // takes the count find leaves in the search context.
  std::vector<oid_t> find(oid_t hashId, void const* key, dbKeyField const& field,
                          dbRecordCondition* condition = nullptr, size_t limit = SIZE_MAX,
                          bool* ranToEnd = nullptr, int* probes = nullptr) {
    CollectingSink sink(limit);
    dbSearchContext sc;
    sc.db = dbInternals(db.get());
    sc.field = field;
    sc.lowKey = key;
    sc.condition = condition;
    sc.cursor = &sink;
    bool result = dbHashIndex::find(dbInternals(db.get()), hashId, sc);
    if (ranToEnd != nullptr) *ranToEnd = result;
    if (probes != nullptr) *probes = sc.probes;
    return sink.ids;
  }

  std::vector<oid_t> findInt(oid_t hashId, int32_t key) {
    return find(hashId, &key, intField);
  }

  std::vector<oid_t> findString(oid_t hashId, char const* key) {
    return find(hashId, key, stringField);
  }

  oid_t insertInt(oid_t hashId, int32_t key, int64_t expectedRows = 0) {
    oid_t oid = addRecord(key);
    dbHashIndex::insert(dbInternals(db.get()), hashId, oid, intField, expectedRows);
    return oid;
  }

  dbKeyField const intField = keyFieldOf<int32_t>();
  dbKeyField const stringField = stringKeyField();
};

// Hashes the int's four stored bytes, which are the same bytes the index reads from a record made
// by addRecord.
uint32_t hashOfInt(int32_t key) { return dbHashIndex::hashCode(&key, sizeof key); }

TEST_F(HashIndexTest, CreateLaysOutZeroedConsecutiveAlignedBucketPages) {
  // 100 rows gives 16,383 buckets, which is 16 pages; 20,000 rows gives 32,767 buckets, which is
  // 32 pages. Both cases check the layout for one page count and for the next.
  for (int64_t rows : {int64_t(100), int64_t(20000)}) {
    SCOPED_TRACE(rows);
    oid_t hashId = dbHashIndex::create(dbInternals(db.get()), rows);
    // The kind of a stored object sits in the low bits of its position, so masking the position
    // yields the marker.
    EXPECT_EQ(dbInternals(db.get())->getPos(hashId) & dbFlagsMask, offs_t(dbHashTableMarker));
    dbHashIndex h = header(hashId);
    EXPECT_EQ(h.bucketCount, dbHashIndex::bucketCountFor(rows));
    EXPECT_EQ(h.usedBuckets, 0);
    int pages = (h.bucketCount + 1) / 1024;
    offs_t first = dbInternals(db.get())->getPos(h.firstPage);
    EXPECT_EQ(first % dbPageSize, offs_t(dbPageObjectMarker));
    for (int p = 0; p < pages; p++) {
      EXPECT_EQ(dbInternals(db.get())->getPos(h.firstPage + p), first + offs_t(p) * dbPageSize);
      byte const* page = dbInternals(db.get())->get(h.firstPage + p);
      // Every byte must be zero, so every chain head is 0, meaning empty.
      EXPECT_EQ(std::count(page, page + dbPageSize, 0), long(dbPageSize));
    }
  }
}

TEST_F(HashIndexTest, EqualKeysChainNewestFirstAndCounterIsExact) {
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  oid_t first = insertInt(hashId, 7);
  oid_t second = insertInt(hashId, 7);
  oid_t other = insertInt(hashId, 8);

  EXPECT_EQ(findInt(hashId, 7), (std::vector<oid_t>{second, first}));
  EXPECT_EQ(findInt(hashId, 8), (std::vector<oid_t>{other}));
  EXPECT_TRUE(findInt(hashId, 9).empty());

  // The stored chain: head item -> second, then first, each with the hash.
  uint32_t bucket = hashOfInt(7) % 16383;
  dbHashItem head = item(chainHead(hashId, bucket));
  EXPECT_EQ(head.record, second);
  EXPECT_EQ(head.hash, hashOfInt(7));
  dbHashItem next = item(head.next);
  EXPECT_EQ(next.record, first);
  EXPECT_EQ(next.next, 0u);
  EXPECT_EQ(dbInternals(db.get())->getPos(head.next) & dbFlagsMask, offs_t(dbHashTableItemMarker));

  // This checks that usedBuckets matches a full walk of the chains, not just that it is 2. Keys 7
  // and 8 land in different buckets, and the two 7s share one.
  EXPECT_EQ(header(hashId).usedBuckets, int32_t(chains(hashId).size()));
  EXPECT_EQ(header(hashId).usedBuckets, 2);
}

TEST_F(HashIndexTest, StringKeyMatchesOnlyTheWholeStoredString) {
  // "aigeiwub" and "aigeiwubb" have equal hash codes, so only the stored
  // length tells the longer string from its prefix.
  ASSERT_EQ(dbHashIndex::hashCode("aigeiwub", 8), dbHashIndex::hashCode("aigeiwubb", 9));

  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  oid_t abc = addStringRecord("abc");
  oid_t longer = addStringRecord("aigeiwubb");
  for (oid_t oid : {abc, longer}) dbHashIndex::insert(dbInternals(db.get()), hashId, oid, stringField, 0);

  EXPECT_TRUE(findString(hashId, "ab").empty());
  EXPECT_TRUE(findString(hashId, "aigeiwub").empty());
  EXPECT_EQ(findString(hashId, "abc"), (std::vector<oid_t>{abc}));
  EXPECT_EQ(findString(hashId, "aigeiwubb"), (std::vector<oid_t>{longer}));

  oid_t prefix = addStringRecord("aigeiwub");
  dbHashIndex::insert(dbInternals(db.get()), hashId, prefix, stringField, 0);
  EXPECT_EQ(findString(hashId, "aigeiwub"), (std::vector<oid_t>{prefix}));
  EXPECT_EQ(findString(hashId, "aigeiwubb"), (std::vector<oid_t>{longer}));

  // The empty string is a key like any other.
  oid_t empty = addStringRecord("");
  dbHashIndex::insert(dbInternals(db.get()), hashId, empty, stringField, 0);
  EXPECT_EQ(findString(hashId, ""), (std::vector<oid_t>{empty}));
}

// Six equal keys fill a single chain, so the order found is the reverse of the insertion order.
TEST_F(HashIndexTest, FindAppliesTheConditionAndStopsAtTheCursorLimit) {
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  std::vector<oid_t> ids;
  for (int i = 0; i < 6; i++) ids.push_back(insertInt(hashId, 42));
  std::vector<oid_t> newestFirst(ids.rbegin(), ids.rend());

  PredicateCondition notSecond([&](oid_t oid) { return oid != ids[1]; });
  bool ranToEnd = false;
  int probes = 0;
  int32_t key = 42;
  std::vector<oid_t> found = find(hashId, &key, intField, &notSecond, SIZE_MAX, &ranToEnd, &probes);
  std::vector<oid_t> expected = newestFirst;
  std::erase(expected, ids[1]);
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(ranToEnd);
  // The record the condition rejects is still examined, so all six items count as probes.
  EXPECT_EQ(probes, 6);

  // With a limit of 2, the sink returns false on its second add. Find stops there and returns
  // false, and only two items have been probed.
  found = find(hashId, &key, intField, nullptr, 2, &ranToEnd, &probes);
  EXPECT_EQ(found, (std::vector<oid_t>{newestFirst[0], newestFirst[1]}));
  EXPECT_FALSE(ranToEnd);
  EXPECT_EQ(probes, 2);
}

// One chain of three items, c then b then a, is emptied in three steps: from the middle, from the
// head, and the last item. usedBuckets drops only when the bucket empties.
TEST_F(HashIndexTest, RemoveUnlinksAnyChainPositionAndFreesTheItem) {
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  oid_t a = insertInt(hashId, 5), b = insertInt(hashId, 5), c = insertInt(hashId, 5);
  uint32_t bucket = hashOfInt(5) % 16383;
  ASSERT_EQ(chains(hashId)[bucket], (std::vector<oid_t>{c, b, a}));

  struct Step {
    oid_t record;
    std::vector<oid_t> chainAfter;
    int usedAfter;
  } const steps[] = {
      {b, {c, a}, 1},  // middle
      {c, {a}, 1},     // head
      {a, {}, 0},      // last: the bucket empties
  };
  for (Step const& step : steps) {
    oid_t itemId = 0;
    // The item id is found before the remove, because afterwards the item is freed and can no
    // longer be read.
    for (oid_t i = chainHead(hashId, bucket); i != 0; i = item(i).next) {
      if (item(i).record == step.record) itemId = i;
    }
    dbHashIndex::remove(dbInternals(db.get()), hashId, step.record, intField);
    EXPECT_EQ(chains(hashId)[bucket], step.chainAfter);
    EXPECT_EQ(header(hashId).usedBuckets, step.usedAfter);
    EXPECT_TRUE(isFreeId(itemId));
  }
}

TEST_F(HashIndexTest, RemovingAnAbsentRecordFailsAndChangesNothing) {
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  insertInt(hashId, 5);
  insertInt(hashId, 5);
  insertInt(hashId, 6);
  // Committing first means that whatever the failing remove touches can be compared against a
  // settled committed state.
  commit();
  auto before = chains(hashId);
  dbHashIndex headerBefore = header(hashId);

  // Neither record was inserted. The key-5 record sends remove along the existing key-5 chain
  // without a match; the key-77 record is the one the test names emptyBucket.
  oid_t sameBucket = addRecord<int32_t>(5);  // walks a chain to its end
  oid_t emptyBucket = addRecord<int32_t>(77);
  for (oid_t absent : {sameBucket, emptyBucket}) {
    expectInternalError([&] { dbHashIndex::remove(dbInternals(db.get()), hashId, absent, intField); });
    EXPECT_EQ(chains(hashId), before);
    EXPECT_EQ(header(hashId).usedBuckets, headerBefore.usedBuckets);
  }
  EXPECT_EQ(findInt(hashId, 5).size(), 2u);
}

// Growth needs usedBuckets * 8 to exceed 16,383 * 3 = 49,149. At 6,143 used buckets that product
// is 49,144, which is not enough; at 6,144 it is 49,152, so the loop stops there. manyRows keeps
// the bucket count below the expected rows, so the next insert grows the table.
TEST_F(HashIndexTest, GrowsWhenThreeEighthsOfTheBucketsAreUsed) {
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  oid_t oldFirstPage = header(hashId).firstPage;
  int64_t const manyRows = 1000000;
  std::vector<std::pair<int32_t, oid_t>> inserted;
  int32_t key = 0;
  // Up to the threshold: 6,144 non-empty buckets of 16,383 (3/8 exceeded).
  while (header(hashId).usedBuckets * 8 <= 16383 * 3) {
    inserted.push_back({key, insertInt(hashId, key, manyRows)});
    key++;
  }
  EXPECT_EQ(header(hashId).bucketCount, 16383);
  EXPECT_EQ(header(hashId).usedBuckets, 6144);

  inserted.push_back({key, insertInt(hashId, key, manyRows)});
  dbHashIndex h = header(hashId);
  // 2 * (16,383 + 1) - 1 = 32,767.
  EXPECT_EQ(h.bucketCount, 32767);
  EXPECT_NE(h.firstPage, oldFirstPage);
  EXPECT_EQ(dbInternals(db.get())->getPos(h.firstPage) % dbPageSize, offs_t(dbPageObjectMarker));
  // The old pages are gone (the last id freed is reused at once by the
  // new item, from the free list).
  for (oid_t page = oldFirstPage; page < oldFirstPage + 16; page++) {
    EXPECT_TRUE(isFreeId(page) || (dbInternals(db.get())->getPos(page) & dbFlagsMask) != dbPageObjectMarker) << page;
  }
  auto grown = chains(hashId);
  EXPECT_EQ(h.usedBuckets, int32_t(grown.size()));
  // Every item moved to the bucket of its hash code under the new count.
  size_t items = 0;
  for (auto const& [bucket, records] : grown) {
    // After the rehash, each item sits in bucket hash % 32,767, the same formula as before but
    // with the new count.
    for (oid_t oid : records) EXPECT_EQ(hashOfInt(keyOf<int32_t>(oid)) % 32767, bucket);
    items += records.size();
  }
  EXPECT_EQ(items, inserted.size());
  for (auto const& [k, oid] : inserted) {
    ASSERT_EQ(findInt(hashId, k), (std::vector<oid_t>{oid})) << k;
  }
}

// Growth requires the bucket count to be below expectedRows. 16,383 is not below 16,383, so the
// table keeps its size however many buckets are used.
TEST_F(HashIndexTest, NeverGrowsBeyondTheExpectedRows) {
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  for (int32_t key = 0; key < 8000; key++) insertInt(hashId, key, /*expectedRows=*/16383);
  EXPECT_EQ(header(hashId).bucketCount, 16383);
  EXPECT_EQ(header(hashId).usedBuckets, int32_t(chains(hashId).size()));
}

TEST_F(HashIndexTest, PurgeEmptiesTheChainsAndKeepsTheBuckets) {
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  insertInt(hashId, 1);
  insertInt(hashId, 1);
  insertInt(hashId, 2);
  commit();
  // Item ids are collected before the purge, so the test can then check that each one is freed.
  std::vector<oid_t> items;
  for (auto const& [bucket, records] : chains(hashId)) {
    for (oid_t i = chainHead(hashId, bucket); i != 0; i = item(i).next) items.push_back(i);
  }
  oid_t firstPage = header(hashId).firstPage;

  dbHashIndex::purge(dbInternals(db.get()), hashId);
  EXPECT_TRUE(chains(hashId).empty());
  EXPECT_EQ(header(hashId).usedBuckets, 0);
  // Purge keeps the bucket pages in place.
  EXPECT_EQ(header(hashId).firstPage, firstPage);
  for (oid_t i : items) EXPECT_TRUE(isFreeId(i));
  EXPECT_TRUE(findInt(hashId, 1).empty());

  // An insert after the purge checks that the emptied heads and the zeroed counter still work.
  oid_t again = insertInt(hashId, 1);
  EXPECT_EQ(findInt(hashId, 1), (std::vector<oid_t>{again}));
}

TEST_F(HashIndexTest, DropReturnsEveryObjectAndItsSpace) {
  std::vector<oid_t> records;
  for (int32_t key = 0; key < 300; key++) records.push_back(addRecord(key % 100));
  commit();
  // The baseline is taken after the records are committed, so it counts their space but not the
  // index.
  size_t baseline = usedQuantaOutsideBitmap();

  // 20,000 rows gives 32,767 buckets, which is 32 bucket pages to free.
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 20000);
  for (oid_t oid : records) dbHashIndex::insert(dbInternals(db.get()), hashId, oid, intField, 0);
  commit();
  EXPECT_GT(usedQuantaOutsideBitmap(), baseline);
  dbHashIndex h = header(hashId);
  std::vector<oid_t> items;
  for (auto const& [bucket, chain] : chains(hashId)) {
    for (oid_t i = chainHead(hashId, bucket); i != 0; i = item(i).next) items.push_back(i);
  }
  ASSERT_EQ(items.size(), records.size());

  dbHashIndex::drop(dbInternals(db.get()), hashId);
  commit();
  // After the drop and commit, the space in use equals the baseline again, so the header, the
  // pages and all 300 items were returned.
  EXPECT_EQ(usedQuantaOutsideBitmap(), baseline);
  EXPECT_TRUE(isFreeId(hashId));
  for (int p = 0; p < (h.bucketCount + 1) / 1024; p++) EXPECT_TRUE(isFreeId(h.firstPage + p));
  for (oid_t i : items) EXPECT_TRUE(isFreeId(i));
}

TEST_F(HashIndexTest, SurvivesCommitRollbackAndReopen) {
  oid_t hashId = dbHashIndex::create(dbInternals(db.get()), 0);
  oid_t a = insertInt(hashId, 1), b = insertInt(hashId, 1), c = insertInt(hashId, 2);
  commit();
  // The same page-and-slot arithmetic as chainHead: the page holding key 1's bucket.
  oid_t pageOfKey1 = header(hashId).firstPage + hashOfInt(1) % 16383 / 1024;
  offs_t committedPagePos = dbInternals(db.get())->getPos(pageOfKey1);

  // Changes in a transaction that is rolled back: the bucket page is copied
  // on its first write, and the committed one comes back untouched.
  insertInt(hashId, 1);
  insertInt(hashId, 3);
  dbHashIndex::remove(dbInternals(db.get()), hashId, c, intField);
  // The first write to a committed page copies it to a new position, so the position differs
  // during the transaction.
  EXPECT_NE(dbInternals(db.get())->getPos(pageOfKey1), committedPagePos);
  rollback();
  EXPECT_EQ(dbInternals(db.get())->getPos(pageOfKey1), committedPagePos);
  EXPECT_EQ(findInt(hashId, 1), (std::vector<oid_t>{b, a}));
  EXPECT_EQ(findInt(hashId, 2), (std::vector<oid_t>{c}));
  EXPECT_TRUE(findInt(hashId, 3).empty());
  // After rollback, usedBuckets is 2 again, for the buckets of keys 1 and 2.
  EXPECT_EQ(header(hashId).usedBuckets, 2);

  oid_t d = insertInt(hashId, 3);
  dbHashIndex::remove(dbInternals(db.get()), hashId, a, intField);
  // reopen commits first, so the insert of d and the removal of a must both be on disk when the
  // file is opened again.
  reopen();
  EXPECT_EQ(findInt(hashId, 1), (std::vector<oid_t>{b}));
  EXPECT_EQ(findInt(hashId, 2), (std::vector<oid_t>{c}));
  EXPECT_EQ(findInt(hashId, 3), (std::vector<oid_t>{d}));
  EXPECT_EQ(header(hashId).usedBuckets, int32_t(chains(hashId).size()));
}

}  // namespace
}  // namespace halvenor_test
