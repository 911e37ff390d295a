// The hash index of a field declared hashed: a chained hash table stored in
// the data file that finds the records whose key equals a given value.
//
// Stored form (little-endian int4 words):
//   header dbHashIndex (kind 4)  {bucket count 2^k - 1, non-empty buckets,
//                                 id of the first bucket page}
//   bucket pages (kind 1)        bucket count + 1 chain heads (item ids,
//                                 0 = empty), 1024 per 4096-byte page; the
//                                 pages have consecutive ids and lie at
//                                 consecutive offsets of one 4096-aligned block
//   items dbHashItem (kind 5)    {next item id, record id, key's hash code}
// Keys are read from the records: a string field's characters without the
// NUL, any other field's stored bytes.
//
// Every operation runs inside the caller's exclusive transaction and changes
// stored objects only through copy-on-write, so a rollback or a crash leaves
// the committed index as it was.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine286/file_format.h"
#include "engine286/search_context.h"

class dbDatabaseInternals;

// One chain item.
struct dbHashItem {
  oid_t next;       // next item of the chain, 0 = end
  oid_t record;     // the indexed record
  uint32_t hash;    // hash code of the record's key
};
static_assert(sizeof(dbHashItem) == 12);
static_assert(offsetof(dbHashItem, next) == 0);
static_assert(offsetof(dbHashItem, record) == 4);
static_assert(offsetof(dbHashItem, hash) == 8);

// The index header, and the operations on an index given by its id.
struct dbHashIndex {
  // Chain heads held by one bucket page.
  static constexpr int bucketsPerPage = dbPageSize / sizeof(oid_t);
  // Bucket count of a new index for a small table.
  static constexpr int32_t minBucketCount = 16383;

  int32_t bucketCount;   // always 2^k - 1
  int32_t usedBuckets;   // exact number of non-empty buckets
  oid_t firstPage;       // id of the first bucket page

  // Hash code of a key: h = h * 31 + byte over its bytes (unsigned, 32-bit
  // wrap-around). "abc" gives 96,354.
  static uint32_t hashCode(void const* key, size_t length);

  // Bucket count of a new index for `expectedRows` rows: 16,383, then
  // 2n + 1 while n is not above the expected rows.
  static int32_t bucketCountFor(int64_t expectedRows);

  // Creates an empty index sized for `expectedRows`; returns its id.
  static oid_t create(dbDatabaseInternals* db, int64_t expectedRows);

  // Adds record `oid`, its key read from the record by `field`, at the head
  // of its chain. First doubles the table (2(n + 1) - 1 buckets) when the
  // bucket count is below `expectedRows` and more than three eighths of the
  // buckets are in use.
  static void insert(dbDatabaseInternals* db, oid_t hashId, oid_t oid,
                     dbKeyField const& field, int64_t expectedRows);

  // Removes record `oid`, found through the key stored in the record. The
  // internal check fails (dbException dbInternalError, index unchanged) when the
  // record is not in the index.
  static void remove(dbDatabaseInternals* db, oid_t hashId, oid_t oid,
                     dbKeyField const& field);

  // Adds to sc.cursor every record whose key equals sc.lowKey and that
  // satisfies sc.condition, newest first. Returns false when the cursor
  // took no more.
  static bool find(dbDatabaseInternals* db, oid_t hashId, dbSearchContext& sc);

  // Frees every item; the buckets stay, empty.
  static void purge(dbDatabaseInternals* db, oid_t hashId);

  // Frees every item, every bucket page and the header.
  static void drop(dbDatabaseInternals* db, oid_t hashId);
};
static_assert(sizeof(dbHashIndex) == 12);
static_assert(offsetof(dbHashIndex, bucketCount) == 0);
static_assert(offsetof(dbHashIndex, usedBuckets) == 4);
static_assert(offsetof(dbHashIndex, firstPage) == 8);
