// Records in a real data file: the stored bytes of every kind of field,
// fetching, the row chain, updates that move rows, index maintenance,
// removing every row, dates as structures, and inverse references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine286/database.h"
#include "engine286/hash_index.h"
#include "engine286/index_test_support.h"
#include "engine286/record_class.h"
#include "engine286/symtab.h"
#include "engine286/table_test_support.h"
#include "engine286/ttree.h"

using halvenor_test::ClosingGuard;
using halvenor_test::positionOf;
using halvenor_test::quantumInUse;
using halvenor_test::rowBytes;
using halvenor_test::rowIds;
using halvenor_test::tableRowOf;

namespace {

// A referenced table bound to a database that is never opened.
dbDatabase recordTargets;

class RecTarget {
 public:
  int4 x;
  DB_FIELDS(RecTarget, DB_FIELD(x));
};
DB_REGISTER_IN(RecTarget, recordTargets);

// One field of each stored kind, in an order that forces padding. The header is 12 bytes, a sits
// at 12 and s at 16 (string alignment 4). b sits at 24 and d at 32 (real8 alignment 8). r, bytes,
// when, t and n follow at 40, 44, 52, 56 and 64, so the fixed part ends at 68.
class RecMixed {
 public:
  int1 a;
  char const* s;
  bool b;
  real8 d;
  dbReference<RecTarget> r;
  dbArray<int1> bytes;
  dbDateTime when;
  char const* t;
  int4 n;

  DB_FIELDS(RecMixed, DB_FIELD(a), DB_FIELD(s), DB_FIELD(b), DB_FIELD(d), DB_FIELD(r),
            DB_FIELD(bytes), DB_FIELD(when), DB_FIELD(t), DB_FIELD(n));
};

// id gets both a hash table and a T-tree, name only a hash table, and other no index. An update
// that changes only other touches neither index.
class RecKeyed {
 public:
  int4 id;
  char const* name;
  int4 other;
  DB_FIELDS(RecKeyed, DB_KEY(id, dbHashed | dbIndexed), DB_KEY(name, dbHashed), DB_FIELD(other));
};

// when.stamp is an int4 at 12 and birth.stamp a real8 at 16, which is already 8-aligned, so the
// fixed size is 24 with no padding.
class RecDates {
 public:
  dbDateTime when;
  vexlaTDateTime birth;
  DB_FIELDS(RecDates, DB_KEY(when, dbIndexed), DB_FIELD(birth));
};

class RecWithRefs {
 public:
  dbArray<dbReference<RecTarget>> refs;
  int4 tag;
  DB_FIELDS(RecWithRefs, DB_FIELD(refs), DB_FIELD(tag));
};

// head, then an array of strings, then tail. The tests fill lines with more strings than
// dbMeasuredStrings::capacity.
class RecManyTexts {
 public:
  char const* head;
  dbArray<char const*> lines;
  char const* tail;
  DB_FIELDS(RecManyTexts, DB_FIELD(head), DB_FIELD(lines), DB_FIELD(tail));
};

// Each test builds its own dbTableDescriptor with &db, so the table belongs only to this fixture's
// database. The tests then open it through openLocked.
class RecordStorageTest : public halvenor_test::TableTest {
 protected:
  dbDatabase db;

  // Opens the database (the tables are built by the test) inside an
  // exclusive transaction.
  void openLocked() {
    ASSERT_TRUE(open(db));
    ASSERT_TRUE(db.lock());
  }

  template <class T>
  oid_t insert(dbTableDescriptor& table, T const& record) {
    return halvenor_test::insertRecord(db, table, record);
  }

  template <class T>
  T fetch(dbTableDescriptor& table, oid_t oid) {
    return halvenor_test::fetchRecord<T>(db, table, oid);
  }

  // Inserts `n` RecKeyed rows {i, name, i} for i = 0 .. n - 1; their ids
  // in that order.
  std::vector<oid_t> insertKeyed(dbTableDescriptor& table, int n, char const* name) {
    std::vector<oid_t> ids;
    for (int i = 0; i < n; i++) ids.push_back(insert(table, RecKeyed{i, name, i}));
    return ids;
  }

  std::vector<oid_t> hashFind(dbFieldDescriptor* fd, void const* key) {
    return halvenor_test::hashFind(db, fd, key);
  }
  std::vector<oid_t> treeOrder(dbFieldDescriptor* fd) { return halvenor_test::treeOrder(db, fd); }
};

// ---------------------------------------------------------------------------

TEST_F(RecordStorageTest, StoresEveryKindOfFieldAsTheFileLaysItOut) {
  dbTableDescriptor table("RecMixed", &db, sizeof(RecMixed), &RecMixed::describeFields);
  openLocked();
  ClosingGuard closing(db);
  // 68 is the fixed size traced in RecMixed's comment. The variable parts that follow start there.
  ASSERT_EQ(table.fixedSize, 68u);

  int1 bytes[] = {1, 2, 3};
  RecMixed m{};
  m.a = -2;
  m.s = "hi";
  m.b = true;
  m.d = 1.5;
  m.r = dbReference<RecTarget>(7);
  // The three local bytes become the array's elements for the insert. They land after s's
  // characters.
  dbArray<int1>::attachStorage(&m.bytes, bytes, 3);
  m.when = dbDateTime(1000);
  m.t = nullptr;  // stored as ""
  m.n = 0x01020304;
  // Row size 75 is 68 fixed + 3 for "hi\0" + 3 array elements + 1 for the empty t. The stored
  // offsets are 68, 71 and 74, counted from the row start, header included. int1 elements have
  // alignment 1, so bytes starts right after "hi\0" at 71 without padding.
  oid_t oid = insert(table, m);

  // Written out by hand from the stored sizes: the same on every platform.
  const byte expected[75] = {
      75, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,              // size 75, next 0, prev 0
      0xFE, 0, 0, 0,                                     // a, padding
      3, 0, 0, 0, 68, 0, 0, 0,                           // s: {3, 68}
      1, 0, 0, 0, 0, 0, 0, 0,                            // b, padding
      0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                      // d = 1.5
      7, 0, 0, 0,                                        // r
      3, 0, 0, 0, 71, 0, 0, 0,                           // bytes: {3, 71}
      0xE8, 3, 0, 0,                                     // when.stamp = 1000
      1, 0, 0, 0, 74, 0, 0, 0,                           // t: {1, 74}
      4, 3, 2, 1,                                        // n
      'h', 'i', 0,                                       // s's characters
      1, 2, 3,                                           // bytes' elements
      0};                                                // t: ""
  ASSERT_EQ(dbInternals(db).getRow(oid)->size, 75);
  // n = 0x01020304 is expected as bytes 4,3,2,1, so the stored integers are little-endian.
  EXPECT_EQ(std::vector<byte>(rowBytes(db, oid), rowBytes(db, oid) + 75),
            std::vector<byte>(expected, expected + 75));

  RecMixed back = fetch<RecMixed>(table, oid);
  EXPECT_EQ(back.a, -2);
  EXPECT_STREQ(back.s, "hi");
  EXPECT_TRUE(back.b);
  EXPECT_EQ(back.d, 1.5);
  EXPECT_EQ(back.r.getOid(), 7u);
  EXPECT_EQ(back.when.getStamp(), 1000);
  ASSERT_NE(back.t, nullptr);  // a null string comes back as ""
  EXPECT_STREQ(back.t, "");
  EXPECT_EQ(back.n, 0x01020304);
  // Strings and one-to-one arrays point into the record; nothing is owned.
  EXPECT_EQ(back.s, reinterpret_cast<char const*>(rowBytes(db, oid) + 68));
  ASSERT_EQ(back.bytes.length(), 3u);
  EXPECT_FALSE(back.bytes.isOwner());
  // The elements are read where they lie: base() is the row address plus the 71 written into the
  // array's offset slot.
  EXPECT_EQ(back.bytes.base(), rowBytes(db, oid) + 71);
  EXPECT_EQ(back.bytes[2], 3);
  commitAndCheck(db);
}

TEST_F(RecordStorageTest, ArraysOfReferencesAreFetchedInPlaceAndEmptyOnesOwnNothing) {
  dbTableDescriptor table("RecWithRefs", &db, sizeof(RecWithRefs), &RecWithRefs::describeFields);
  openLocked();
  ClosingGuard closing(db);
  // Oids 11 to 14 name no RecTarget rows. Only the oids themselves are stored and fetched back.
  dbReference<RecTarget> refs[] = {11, 12, 13, 14};
  RecWithRefs full{};
  dbArray<dbReference<RecTarget>>::attachStorage(&full.refs, refs, 4);
  full.tag = 5;
  RecWithRefs empty{};
  oid_t fullId = insert(table, full);
  oid_t emptyId = insert(table, empty);

  RecWithRefs back = fetch<RecWithRefs>(table, fullId);
  ASSERT_EQ(back.refs.length(), 4u);
  EXPECT_FALSE(back.refs.isOwner());
  EXPECT_EQ(back.refs[0].getOid(), 11u);
  EXPECT_EQ(back.refs[3].getOid(), 14u);
  EXPECT_EQ(back.tag, 5);
  RecWithRefs none = fetch<RecWithRefs>(table, emptyId);
  EXPECT_EQ(none.refs.length(), 0u);
  // A value-initialized array stores count 0. Fetching it yields a null base rather than a pointer
  // into the record.
  EXPECT_EQ(none.refs.base(), nullptr);
  EXPECT_FALSE(none.refs.isOwner());
  commitAndCheck(db);
}

// An insert measures the strings once and writes them with the lengths it
// found: more strings than it keeps lengths for, some inside an array's
// elements, must still land whole and in their places.
TEST_F(RecordStorageTest, ManyStringsKeepTheirLengthsAndPlaces) {
  dbTableDescriptor table("RecManyTexts", &db, sizeof(RecManyTexts), &RecManyTexts::describeFields);
  openLocked();
  ClosingGuard closing(db);
  std::vector<std::string> texts;
  // String i is i*3 copies of 'a'+i, so string 0 is empty but still stored as one NUL byte.
  for (size_t i = 0; i < dbMeasuredStrings::capacity + 5; i++) texts.push_back(std::string(i * 3, char('a' + i)));
  std::vector<char const*> lines;
  for (std::string const& t : texts) lines.push_back(t.c_str());
  // A null element inside the array follows the same rule as a null field and adds one NUL byte.
  lines[4] = nullptr;  // stored as ""
  RecManyTexts record{};
  record.head = "first";
  dbArray<char const*>::attachStorage(&record.lines, lines.data(), lines.size());
  record.tail = "the last one";
  oid_t oid = insert(table, record);

  // The fixed size is 36 (head at 12, lines at 20, tail at 28). Adding "first\0" gives 42, which
  // rounds to 44 so the array's 8-byte element slots are 4-aligned. 13 is "the last one\0". All
  // other parts are characters and need no padding.
  size_t expectedSize = (table.fixedSize + 6 + 3) / 4 * 4 + lines.size() * 8 + 13;
  for (size_t i = 0; i < lines.size(); i++) expectedSize += (i == 4 ? 0 : texts[i].size()) + 1;
  EXPECT_EQ(size_t(dbInternals(db).getRow(oid)->size), expectedSize);
  RecManyTexts back = fetch<RecManyTexts>(table, oid);
  EXPECT_STREQ(back.head, "first");
  ASSERT_EQ(back.lines.length(), lines.size());
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_STREQ(back.lines[i], i == 4 ? "" : texts[i].c_str()) << "line " << i;
  }
  EXPECT_STREQ(back.tail, "the last one");
  commitAndCheck(db);
}

TEST_F(RecordStorageTest, RowsChainInInsertionOrderAndUnlinkCleanly) {
  dbTableDescriptor table("RecKeyed", &db, sizeof(RecKeyed), &RecKeyed::describeFields);
  openLocked();
  ClosingGuard closing(db);
  RecKeyed r{1, "one", 0};
  oid_t first = insert(table, r);
  // The first row is both ends of the chain.
  EXPECT_EQ(tableRowOf(db, table)->firstRow, first);
  EXPECT_EQ(tableRowOf(db, table)->lastRow, first);
  EXPECT_EQ(tableRowOf(db, table)->nRows, 1);
  dbInternals(db).removeRecord(&table, first);
  // Removing the only row must zero both ends and the count, or the next insert would link to a
  // freed row.
  EXPECT_EQ(tableRowOf(db, table)->firstRow, 0u);
  EXPECT_EQ(tableRowOf(db, table)->lastRow, 0u);
  EXPECT_EQ(tableRowOf(db, table)->nRows, 0);

  // The commit makes these rows committed state, and lock() opens the transaction in which they
  // are removed.
  std::vector<oid_t> ids = insertKeyed(table, 4, "k");
  commitAndCheck(db);
  ASSERT_TRUE(db.lock());
  EXPECT_EQ(rowIds(db, table), ids);
  dbInternals(db).removeRecord(&table, ids[1]);  // a middle row
  dbInternals(db).removeRecord(&table, ids[3]);  // the last row
  EXPECT_EQ(rowIds(db, table), (std::vector<oid_t>{ids[0], ids[2]}));
  // Removing ids[1] relinks ids[2] back to ids[0]. Removing ids[3] makes ids[2] the new last row.
  EXPECT_EQ(dbInternals(db).getRow(ids[2])->prev, ids[0]);
  EXPECT_EQ(tableRowOf(db, table)->lastRow, ids[2]);
  EXPECT_EQ(tableRowOf(db, table)->nRows, 2);
  commitAndCheck(db);
}

TEST_F(RecordStorageTest, UpdateToALongerStringMovesTheRowAndFreesItsOldSpaceAtCommit) {
  dbTableDescriptor table("RecKeyed", &db, sizeof(RecKeyed), &RecKeyed::describeFields);
  openLocked();
  ClosingGuard closing(db);
  std::vector<oid_t> ids = insertKeyed(table, 3, "short");
  commitAndCheck(db);

  ASSERT_TRUE(db.lock());
  oid_t oid = ids[1];
  offs_t oldPos = positionOf(db, oid);
  RecKeyed k = fetch<RecKeyed>(table, oid);
  k.name = "a considerably longer name than before";
  // "short" becomes a 39-byte name, so the row no longer fits in its space and is written
  // elsewhere. The oid stays the same.
  dbInternals(db).updateRecord(oid, &table, &k);
  offs_t newPos = positionOf(db, oid);
  EXPECT_NE(newPos, oldPos);
  // The chain links rows by oid, so moving a row changes neither its own prev/next nor its
  // neighbours' links.
  EXPECT_EQ(dbInternals(db).getRow(oid)->prev, ids[0]);
  EXPECT_EQ(dbInternals(db).getRow(oid)->next, ids[2]);
  EXPECT_EQ(rowIds(db, table), ids);
  EXPECT_STREQ(fetch<RecKeyed>(table, oid).name, "a considerably longer name than before");
  // The committed state still uses the old copy until the commit.
  EXPECT_TRUE(quantumInUse(db, oldPos));
  commitAndCheck(db);
  ASSERT_TRUE(db.lock());
  EXPECT_FALSE(quantumInUse(db, oldPos));
  EXPECT_TRUE(quantumInUse(db, newPos));
  EXPECT_EQ(fetch<RecKeyed>(table, oid).id, 1);
  commitAndCheck(db);
}

TEST_F(RecordStorageTest, UpdateInPlaceReadsTheFetchedStringsBeforeOverwritingThem) {
  dbTableDescriptor table("RecMixed", &db, sizeof(RecMixed), &RecMixed::describeFields);
  openLocked();
  ClosingGuard closing(db);
  RecMixed m{};
  m.s = "left";
  m.t = "right";
  oid_t oid = insert(table, m);  // private to this transaction
  offs_t pos = positionOf(db, oid);
  RecMixed back = fetch<RecMixed>(table, oid);
  // s and t point into the stored record, s at 68 ("left\0") and t at 73 ("right\0"), and the
  // total stays 79 bytes. Writing "right" at 68 first would cover "left" before t is read from
  // there. The update must therefore read both strings before writing.
  std::swap(back.s, back.t);  // same size: rewritten where it stands
  dbInternals(db).updateRecord(oid, &table, &back);
  EXPECT_EQ(positionOf(db, oid), pos);
  RecMixed after = fetch<RecMixed>(table, oid);
  EXPECT_STREQ(after.s, "right");
  EXPECT_STREQ(after.t, "left");
  commitAndCheck(db);
}

TEST_F(RecordStorageTest, IndicesFollowUpdatesAndRemoves) {
  dbTableDescriptor table("RecKeyed", &db, sizeof(RecKeyed), &RecKeyed::describeFields);
  openLocked();
  ClosingGuard closing(db);
  dbFieldDescriptor* id = table.findFieldByName("id");
  dbFieldDescriptor* name = table.findFieldByName("name");
  // The flags given to DB_KEY decide which indices exist: id has both, name has a hash table.
  ASSERT_NE(id->hashTable, 0u);
  ASSERT_NE(id->tTree, 0u);
  ASSERT_NE(name->hashTable, 0u);

  static char const* const names[] = {"ann", "bob", "cy"};
  std::map<oid_t, RecKeyed> expected;
  for (int i = 0; i < 60; i++) {
    // The ids are 1000 down to 941, and the names cycle ann, bob, cy.
    RecKeyed k{1000 - i, names[i % 3], i};
    expected[insert(table, k)] = k;
  }
  commitAndCheck(db);

  // An update that changes no key leaves both indices as they are.
  ASSERT_TRUE(db.lock());
  oid_t someRow = expected.begin()->first;
  // An unchanged position of each index's root object is the test's evidence that the update
  // rewrote neither index.
  offs_t hashPos = positionOf(db, id->hashTable);
  offs_t treePos = positionOf(db, id->tTree);
  RecKeyed k = fetch<RecKeyed>(table, someRow);
  k.other = -1;
  dbInternals(db).updateRecord(someRow, &table, &k);
  expected[someRow].other = -1;
  EXPECT_EQ(positionOf(db, id->hashTable), hashPos);
  EXPECT_EQ(positionOf(db, id->tTree), treePos);

  // Change keys of some rows, remove others.
  int step = 0;
  for (auto it = expected.begin(); it != expected.end();) {
    oid_t oid = it->first;
    // The cycle runs over rows in oid order. Of the 60 rows, 15 get a new id, 15 get the name
    // "dora", 15 are removed and 15 stay untouched.
    switch (step++ % 4) {
      case 0:
        // Adding 5000 gives ids 5941 to 6000, which cannot collide with the untouched 941 to 1000.
        it->second.id += 5000;  // new id: both id indices
        dbInternals(db).updateRecord(oid, &table, &it->second);
        ++it;
        break;
      case 1:
        it->second.name = "dora";  // new name: its hash index only
        dbInternals(db).updateRecord(oid, &table, &it->second);
        ++it;
        break;
      case 2:
        dbInternals(db).removeRecord(&table, oid);
        // erase already returns the next element, so this branch must not advance it again.
        it = expected.erase(it);
        break;
      default:
        ++it;
    }
  }
  commitAndCheck(db);

  ASSERT_TRUE(db.lock());
  std::vector<std::pair<int4, oid_t>> byId;
  std::map<std::string, std::vector<oid_t>> byName;
  for (auto const& [oid, rec] : expected) {
    EXPECT_EQ(hashFind(id, &rec.id), std::vector<oid_t>{oid}) << rec.id;
    byId.emplace_back(rec.id, oid);
    // expected iterates by oid, so each name's list is in ascending oid order. The comparison
    // below expects hashFind to give the same order.
    byName[rec.name].push_back(oid);
    RecKeyed stored = fetch<RecKeyed>(table, oid);
    EXPECT_EQ(stored.id, rec.id);
    EXPECT_STREQ(stored.name, rec.name);
    EXPECT_EQ(stored.other, rec.other);
  }
  // Sorting by id gives the order the T-tree on id must walk, since ids are unique.
  std::sort(byId.begin(), byId.end());
  std::vector<oid_t> ascending;
  for (auto const& entry : byId) ascending.push_back(entry.second);
  EXPECT_EQ(treeOrder(id), ascending);
  for (char const* n : {"ann", "bob", "cy", "dora"}) {
    EXPECT_EQ(hashFind(name, n), byName[n]) << n;
  }
  commitAndCheck(db);
}

TEST_F(RecordStorageTest, DeleteTableRowsEmptiesTheTableAndItsIndices) {
  dbTableDescriptor table("RecKeyed", &db, sizeof(RecKeyed), &RecKeyed::describeFields);
  openLocked();
  ClosingGuard closing(db);
  std::vector<oid_t> ids = insertKeyed(table, 20, "same");
  commitAndCheck(db);
  ASSERT_TRUE(db.lock());
  dbInternals(db).deleteTableRows(&table);
  EXPECT_EQ(tableRowOf(db, table)->nRows, 0);
  EXPECT_EQ(tableRowOf(db, table)->firstRow, 0u);
  EXPECT_EQ(tableRowOf(db, table)->lastRow, 0u);
  // Every removed row's object-table entry is freed, not just unlinked from the chain.
  for (oid_t oid : ids) EXPECT_TRUE(dbIsFreeEntry(dbInternals(db).getPos(oid)));
  dbFieldDescriptor* id = table.findFieldByName("id");
  int4 key = 3;
  EXPECT_TRUE(hashFind(id, &key).empty());
  EXPECT_TRUE(hashFind(table.findFieldByName("name"), "same").empty());
  EXPECT_TRUE(treeOrder(id).empty());
  // The table goes on working.
  RecKeyed k{3, "same", 0};
  // After the table is emptied, inserts must go back into fresh indices. Key 3 then finds exactly
  // the new row.
  oid_t again = insert(table, k);
  EXPECT_EQ(hashFind(id, &key), std::vector<oid_t>{again});
  commitAndCheck(db);
}

TEST_F(RecordStorageTest, DatesAreStoredAsStructuresOfTheirStamp) {
  dbTableDescriptor table("RecDates", &db, sizeof(RecDates), &RecDates::describeFields);
  openLocked();
  ClosingGuard closing(db);
  dbFieldDescriptor* when = table.findFieldByName("when");
  // The 5 is the length of "stamp". The date's index lives on this component, not on the date
  // field itself.
  dbFieldDescriptor* stamp = when->findComponent(dbSymbolTable::find("stamp", 5));
  dbFieldDescriptor* birth = table.findFieldByName("birth");
  ASSERT_NE(stamp, nullptr);
  EXPECT_EQ(when->storedOffset, 12);
  EXPECT_EQ(birth->storedOffset, 16);
  EXPECT_EQ(table.fixedSize, 24u);
  // The date field is indexed: a T-tree on its stamp, no hash index.
  EXPECT_NE(stamp->tTree, 0u);
  EXPECT_EQ(stamp->hashTable, 0u);
  EXPECT_EQ(when->tTree, 0u);

  std::vector<oid_t> ids;
  // Inserting stamps 3000, 1000, 2000 means ascending stamp order is ids[1], ids[2], ids[0].
  for (int32_t s : {3000, 1000, 2000}) {
    RecDates d{};
    d.when = dbDateTime(s);
    d.birth.stamp = 27154.5;  // 1974-05-05 12:00
    ids.push_back(insert(table, d));
  }
  int32_t storedStamp;
  std::memcpy(&storedStamp, rowBytes(db, ids[1]) + 12, 4);
  EXPECT_EQ(storedStamp, 1000);
  double storedBirth;
  std::memcpy(&storedBirth, rowBytes(db, ids[1]) + 16, 8);
  EXPECT_EQ(storedBirth, 27154.5);
  EXPECT_EQ(treeOrder(stamp), (std::vector<oid_t>{ids[1], ids[2], ids[0]}));

  RecDates back = fetch<RecDates>(table, ids[0]);
  EXPECT_EQ(back.when.getStamp(), 3000);
  EXPECT_EQ(back.birth.year(), 1974);
  // A query method reads the date from the stored record.
  dbFieldDescriptor* month = birth->findComponent(dbSymbolTable::find("month", 5));
  int result = 0;
  // The trampoline reads birth from the stored row bytes, not from a fetched object. It writes an
  // int, which matches the int methods the date types describe.
  month->method->invoke(rowBytes(db, ids[0]), &result);
  EXPECT_EQ(result, 5);
  commitAndCheck(db);
}

// DB_RELATION names an inverse field "nothing" that RecTarget does not have.
class RecBadInverse {
 public:
  dbReference<RecTarget> target;
  DB_FIELDS(RecBadInverse, DB_RELATION(target, nothing, 0));
};

TEST_F(RecordStorageTest, AMissingInverseFieldIsReportedAndTheTableStillWorks) {
  dbTableDescriptor table("RecBadInverse", &db, sizeof(RecBadInverse), &RecBadInverse::describeFields);
  testing::internal::CaptureStderr();
  // open still succeeds: the missing inverse is only reported on stderr, and the field then
  // behaves like a plain reference.
  bool opened = open(db);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to locate inverse reference field RecTarget.nothing for field "
            "RecBadInverse.target\n");
  ASSERT_TRUE(opened);
  ClosingGuard closing(db);
  ASSERT_TRUE(db.lock());
  RecBadInverse row{dbReference<RecTarget>(5)};
  oid_t oid = insert(table, row);
  EXPECT_EQ(fetch<RecBadInverse>(table, oid).target.getOid(), 5u);
  dbInternals(db).removeRecord(&table, oid);
  commitAndCheck(db);
}

// ---------------------------------------------------------------------------
// Inverse references: an owner lists its items, each item names its owner.

dbDatabase inverseDatabase;

// The forward declaration lets RecOwner name RecItem. Each class names the other's field as its
// inverse.
class RecItem;
class RecOwner {
 public:
  char const* name;
  dbArray<dbReference<RecItem>> items;
  // With dbCascadeDelete on items, removing an owner can remove its items.
  DB_FIELDS(RecOwner, DB_FIELD(name), DB_RELATION(items, owner, dbCascadeDelete));
};

class RecItem {
 public:
  dbReference<RecOwner> owner;
  int4 value;
  DB_FIELDS(RecItem, DB_RELATION(owner, items, 0), DB_FIELD(value));
};

DB_REGISTER_IN(RecOwner, inverseDatabase);
DB_REGISTER_IN(RecItem, inverseDatabase);

// This fixture hides the fixture's insert and fetch so that both work on inverseDatabase, whose
// tables are registered there rather than in db.
class InverseReferenceTest : public RecordStorageTest {
 protected:
  std::vector<oid_t> itemsOf(oid_t owner) {
    RecOwner o = fetch<RecOwner>(RecOwner::dbDescriptor, owner);
    // The stored elements are read as raw oids, in the order the owner's list holds them.
    return std::vector<oid_t>(reinterpret_cast<oid_t const*>(o.items.base()),
                              reinterpret_cast<oid_t const*>(o.items.base()) + o.items.length());
  }
  template <class T>
  T fetch(dbTableDescriptor& table, oid_t oid) {
    T record{};
    table.columns->fetchRecordFields(&record, rowBytes(inverseDatabase, oid));
    return record;
  }
  template <class T>
  oid_t insert(dbTableDescriptor& table, T const& record) {
    dbAnyReference ref;
    dbInternals(inverseDatabase).insertRecord(&table, &ref, &record);
    return ref.getOid();
  }
};

TEST_F(InverseReferenceTest, ItemsJoinAndLeaveTheirOwnersList) {
  ASSERT_TRUE(inverseDatabase.open(name().c_str(), path().c_str()));
  ClosingGuard closing(inverseDatabase);
  ASSERT_TRUE(inverseDatabase.lock());
  // Both owners start with empty lists. The list is filled only by inserting items that name their
  // owner.
  RecOwner first{"first", {}};
  RecOwner second{"second", {}};
  oid_t a = insert(RecOwner::dbDescriptor, first);
  oid_t b = insert(RecOwner::dbDescriptor, second);
  std::vector<oid_t> items;
  for (int i = 0; i < 5; i++) {
    RecItem item{dbReference<RecOwner>(a), i};
    items.push_back(insert(RecItem::dbDescriptor, item));
  }
  // Inserting an item that names owner a appends it to a.items in insertion order.
  EXPECT_EQ(itemsOf(a), items);
  EXPECT_TRUE(itemsOf(b).empty());
  commitAndCheck(inverseDatabase);

  // Moving an item to the other owner.
  ASSERT_TRUE(inverseDatabase.lock());
  RecItem moved = fetch<RecItem>(RecItem::dbDescriptor, items[2]);
  moved.owner = dbReference<RecOwner>(b);
  // Changing owner removes the item from a's list, keeping the others in order, and appends it to
  // b's list.
  dbInternals(inverseDatabase).updateRecord(items[2], &RecItem::dbDescriptor, &moved);
  EXPECT_EQ(itemsOf(a), (std::vector<oid_t>{items[0], items[1], items[3], items[4]}));
  EXPECT_EQ(itemsOf(b), std::vector<oid_t>{items[2]});
  // Rewriting b's items array must leave b's other fields as they were.
  EXPECT_STREQ(fetch<RecOwner>(RecOwner::dbDescriptor, b).name, "second");

  // Removing an item takes it off its owner's list.
  dbInternals(inverseDatabase).removeRecord(&RecItem::dbDescriptor, items[3]);
  EXPECT_EQ(itemsOf(a), (std::vector<oid_t>{items[0], items[1], items[4]}));
  commitAndCheck(inverseDatabase);

  // Removing an owner removes the items whose last back reference it was.
  ASSERT_TRUE(inverseDatabase.lock());
  // Items 0, 1 and 4 still name a, so they go with it. items[2] now belongs to b and stays.
  dbInternals(inverseDatabase).removeRecord(&RecOwner::dbDescriptor, a);
  for (oid_t gone : {items[0], items[1], items[4]}) {
    EXPECT_TRUE(dbIsFreeEntry(dbInternals(inverseDatabase).getPos(gone)));
  }
  EXPECT_EQ(rowIds(inverseDatabase, RecItem::dbDescriptor), std::vector<oid_t>{items[2]});
  EXPECT_EQ(fetch<RecItem>(RecItem::dbDescriptor, items[2]).owner.getOid(), b);
  commitAndCheck(inverseDatabase);
}

}  // namespace
