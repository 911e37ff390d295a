// The stored hash index: create, insert (with growth), remove, find, purge
// and drop; see hash_index.h.
#include "engine286/hash_index.h"

#include <assert.h>
#include <string.h>

#include <string>

#include "engine286/database.h"
#include "engine286/exception.h"
#include "engine286/stored_record.h"

namespace {

// The bucket count stops doubling here, so that 2(n + 1) - 1 and the block
// size stay within int32; a table this big cannot be allocated anyway.
constexpr int32_t maxBucketCount = (1 << 30) - 1;

// The reads below follow ids the index stores: getObject checks each one
// leads to an object of the expected kind (a damaged index throws
// dbDamagedRecord rather than reading elsewhere).
dbHashIndex const* readHeader(dbDatabaseInternals* db, oid_t hashId) {
  dbHashIndex const* header =
      reinterpret_cast<dbHashIndex const*>(db->getObject(hashId, dbHashTableMarker));
  // Buckets are found by the remainder of a division by the count.
  if (header->bucketCount < 1) {
    db->throwDamaged(hashId, dbHashTableMarker, -1,
                     "its bucket count is " + std::to_string(header->bucketCount));
  }
  return header;
}

dbHashIndex* writeHeader(dbDatabaseInternals* db, oid_t hashId) {
  return reinterpret_cast<dbHashIndex*>(db->put(hashId));
}

dbHashItem const* readItem(dbDatabaseInternals* db, oid_t itemId) {
  return reinterpret_cast<dbHashItem const*>(db->getObject(itemId, dbHashTableItemMarker));
}

dbHashItem* writeItem(dbDatabaseInternals* db, oid_t itemId) {
  return reinterpret_cast<dbHashItem*>(db->put(itemId));
}

// Where bucket `bucket` of a table starting at page `firstPage` lives.
struct BucketSlot {
  oid_t page;
  int index;  // position of the chain head in the page
};

BucketSlot slotOf(oid_t firstPage, uint32_t bucket) {
  return BucketSlot{firstPage + oid_t(bucket / dbHashIndex::bucketsPerPage),
                    int(bucket % dbHashIndex::bucketsPerPage)};
}

oid_t chainHead(dbDatabaseInternals* db, BucketSlot slot) {
  return reinterpret_cast<oid_t const*>(db->getObject(slot.page, dbPageObjectMarker))[slot.index];
}

void setChainHead(dbDatabaseInternals* db, BucketSlot slot, oid_t itemId) {
  reinterpret_cast<oid_t*>(db->put(slot.page))[slot.index] = itemId;
}

int pageCountFor(int32_t bucketCount) {
  return int((int64_t(bucketCount) + 1) / dbHashIndex::bucketsPerPage);
}

// Allocates the zeroed chain heads of a table of `bucketCount` buckets: one
// 4096-aligned block, its pages given consecutive new ids. Returns the id of
// the first page.
oid_t allocateBuckets(dbDatabaseInternals* db, int32_t bucketCount) {
  int nPages = pageCountFor(bucketCount);
  size_t blockSize = size_t(nPages) * dbPageSize;
  oid_t firstPage = db->allocateId(nPages);
  offs_t pos = db->allocate(blockSize);
  dbCheck(pos % dbPageSize == 0);
  memset(db->baseAddress() + pos, 0, blockSize);
  for (int i = 0; i < nPages; i++) {
    db->setPos(firstPage + i, (pos + offs_t(i) * dbPageSize) | dbPageObjectMarker);
  }
  return firstPage;
}

// Length of the string stored in `record`'s field, without its NUL.
size_t storedStringLength(void const* record, dbKeyField const& field) {
  byte const* start = static_cast<byte const*>(record);
  return dbReadString(dbStoredRecord(start), start, start + field.offset).size - 1;
}

// The hash code of the key stored in `record`.
uint32_t recordHash(void const* record, dbKeyField const& field) {
  size_t length = field.type == tpString ? storedStringLength(record, field) : field.size;
  return dbHashIndex::hashCode(field.valueIn(record), length);
}

// Does the key stored in `record` equal the search key?
bool keyMatches(void const* record, dbSearchContext const& sc, size_t keyLength) {
  dbKeyField const& field = sc.field;
  if (field.type == tpString) {
    return storedStringLength(record, field) == keyLength &&
           memcmp(field.valueIn(record), sc.lowKey, keyLength) == 0;
  }
  dbRawComparator compare =
      field.comparator != nullptr ? field.comparator : dbCompareRawBytes;
  return compare(sc.lowKey, field.valueIn(record), field.size) == 0;
}

// Doubles the table of `hashId` to 2(n + 1) - 1 buckets: every item moves to
// the head of its new chain, old chains taken bucket by bucket in chain
// order. An item is copied only when its link really changes; each old page
// is freed once its buckets are moved.
void grow(dbDatabaseInternals* db, oid_t hashId) {
  dbHashIndex const* header = readHeader(db, hashId);
  int32_t oldCount = header->bucketCount;
  oid_t oldFirstPage = header->firstPage;
  int32_t newCount = 2 * (oldCount + 1) - 1;
  oid_t newFirstPage = allocateBuckets(db, newCount);

  int32_t used = 0;
  for (int32_t bucket = 0; bucket <= oldCount; bucket++) {
    BucketSlot oldSlot = slotOf(oldFirstPage, uint32_t(bucket));
    for (oid_t itemId = chainHead(db, oldSlot); itemId != 0;) {
      dbHashItem const* item = readItem(db, itemId);
      oid_t next = item->next;
      BucketSlot newSlot = slotOf(newFirstPage, item->hash % uint32_t(newCount));
      oid_t head = chainHead(db, newSlot);
      if (head == 0) used += 1;
      if (item->next != head) writeItem(db, itemId)->next = head;
      setChainHead(db, newSlot, itemId);
      itemId = next;
    }
    if (oldSlot.index == dbHashIndex::bucketsPerPage - 1) db->freeObject(oldSlot.page);
  }

  dbHashIndex* writable = writeHeader(db, hashId);
  writable->bucketCount = newCount;
  writable->usedBuckets = used;
  writable->firstPage = newFirstPage;
}

// The growth rule, in terms of the true number of non-empty buckets: the
// table doubles while it has fewer buckets than the table has rows and more
// than three eighths of its buckets are in use.
bool needsGrowth(dbHashIndex const* header, int64_t expectedRows) {
  return header->bucketCount < expectedRows && header->bucketCount < maxBucketCount &&
         int64_t(header->usedBuckets) * 8 > int64_t(header->bucketCount) * 3;
}

// Frees every item of every chain; with `zeroPages`, also empties the
// bucket pages (copying only pages that had items).
void freeAllItems(dbDatabaseInternals* db, dbHashIndex const* header, bool zeroPages) {
  int nPages = pageCountFor(header->bucketCount);
  for (int p = 0; p < nPages; p++) {
    oid_t pageId = header->firstPage + p;
    bool pageHadItems = false;
    for (int i = 0; i < dbHashIndex::bucketsPerPage; i++) {
      for (oid_t itemId = chainHead(db, BucketSlot{pageId, i}); itemId != 0;) {
        oid_t next = readItem(db, itemId)->next;
        db->freeObject(itemId);
        itemId = next;
        pageHadItems = true;
      }
    }
    if (zeroPages && pageHadItems) memset(db->put(pageId), 0, dbPageSize);
  }
}

}  // namespace

uint32_t dbHashIndex::hashCode(void const* key, size_t length) {
  uint8_t const* bytes = static_cast<uint8_t const*>(key);
  uint32_t h = 0;
  for (size_t i = 0; i < length; i++) h = h * 31 + bytes[i];
  return h;
}

int32_t dbHashIndex::bucketCountFor(int64_t expectedRows) {
  int32_t n = minBucketCount;
  while (n <= expectedRows && n < maxBucketCount) n = 2 * n + 1;
  return n;
}

oid_t dbHashIndex::create(dbDatabaseInternals* db, int64_t expectedRows) {
  int32_t n = bucketCountFor(expectedRows);
  oid_t hashId = db->allocateObject(dbHashTableMarker);
  oid_t firstPage = allocateBuckets(db, n);
  dbHashIndex* header = writeHeader(db, hashId);
  header->bucketCount = n;
  header->usedBuckets = 0;
  header->firstPage = firstPage;
  return hashId;
}

void dbHashIndex::insert(dbDatabaseInternals* db, oid_t hashId, oid_t oid,
                         dbKeyField const& field, int64_t expectedRows) {
  uint32_t h = recordHash(db->getRow(oid), field);
  if (needsGrowth(readHeader(db, hashId), expectedRows)) grow(db, hashId);

  dbHashIndex const* header = readHeader(db, hashId);
  BucketSlot slot = slotOf(header->firstPage, h % uint32_t(header->bucketCount));
  oid_t head = chainHead(db, slot);

  oid_t itemId = db->allocateObject(dbHashTableItemMarker);
  dbHashItem* item = writeItem(db, itemId);
  item->next = head;
  item->record = oid;
  item->hash = h;
  setChainHead(db, slot, itemId);
  if (head == 0) writeHeader(db, hashId)->usedBuckets += 1;
}

void dbHashIndex::remove(dbDatabaseInternals* db, oid_t hashId, oid_t oid,
                         dbKeyField const& field) {
  uint32_t h = recordHash(db->getRow(oid), field);
  dbHashIndex const* header = readHeader(db, hashId);
  BucketSlot slot = slotOf(header->firstPage, h % uint32_t(header->bucketCount));

  oid_t prevId = 0;
  oid_t itemId = chainHead(db, slot);
  while (itemId != 0 && readItem(db, itemId)->record != oid) {
    prevId = itemId;
    itemId = readItem(db, itemId)->next;
  }
  dbCheck(itemId != 0);  // not in the index: nothing has been changed

  oid_t next = readItem(db, itemId)->next;
  if (prevId != 0) {
    writeItem(db, prevId)->next = next;
  } else {
    setChainHead(db, slot, next);
    if (next == 0) writeHeader(db, hashId)->usedBuckets -= 1;
  }
  db->freeObject(itemId);
}

bool dbHashIndex::find(dbDatabaseInternals* db, oid_t hashId, dbSearchContext& sc) {
  assert(sc.cursor != nullptr && sc.lowKey != nullptr);
  size_t keyLength = sc.field.type == tpString
                         ? strlen(static_cast<char const*>(sc.lowKey))
                         : sc.field.size;
  uint32_t h = hashCode(sc.lowKey, keyLength);
  dbHashIndex const* header = readHeader(db, hashId);
  BucketSlot slot = slotOf(header->firstPage, h % uint32_t(header->bucketCount));

  // A chain holds each item once: more steps than there are ids is a loop.
  size_t steps = 0;
  for (oid_t itemId = chainHead(db, slot); itemId != 0;) {
    if (++steps > db->getIndexSize()) {
      db->throwDamaged(itemId, dbHashTableItemMarker, -1, "its chain runs in a loop");
    }
    dbHashItem const* item = readItem(db, itemId);
    oid_t record = item->record;
    itemId = item->next;
    sc.probes += 1;
    if (item->hash != h || !keyMatches(db->getRow(record), sc, keyLength)) continue;
    if (sc.condition != nullptr && !sc.condition->holds(record)) continue;
    if (!sc.cursor->add(record)) return false;
  }
  return true;
}

void dbHashIndex::purge(dbDatabaseInternals* db, oid_t hashId) {
  freeAllItems(db, readHeader(db, hashId), /*zeroPages=*/true);
  if (readHeader(db, hashId)->usedBuckets != 0) writeHeader(db, hashId)->usedBuckets = 0;
}

void dbHashIndex::drop(dbDatabaseInternals* db, oid_t hashId) {
  dbHashIndex const* header = readHeader(db, hashId);
  int nPages = pageCountFor(header->bucketCount);
  oid_t firstPage = header->firstPage;
  freeAllItems(db, header, /*zeroPages=*/false);
  for (int p = 0; p < nPages; p++) db->freeObject(firstPage + p);
  db->freeObject(hashId);
}
