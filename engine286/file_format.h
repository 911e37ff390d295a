// The bytes of a data file: the header, the two roots, the object index
// entries, the allocation bitmap, record headers and the metatable's rows.
//
// Every structure here is used in place inside the mapped file, so each has
// a fixed width and layout: little-endian 4-byte words, 4-byte offsets and
// ids, no pointer-sized field anywhere. The static_asserts below pin every
// size and offset; application-side structures (pointers, descriptors) live
// elsewhere and never in this file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the data file is little-endian and used in place");

typedef unsigned char byte;

typedef uint32_t oid_t;   // object id: an index into the object index, 0 = null
typedef uint32_t offs_t;  // offset of a stored object from the start of the file

// ---------------------------------------------------------------------------
// Object index entries and object kinds

// Kinds of objects other than records (kind 0), kept in an index entry's low
// bits beside the object's offset.
enum dbInternalObject {
  dbPageObjectMarker = 1,     // a bitmap page or a page of hash buckets
  dbTtreeMarker = 2,          // T-tree index header
  dbTtreeNodeMarker = 3,      // T-tree node
  dbHashTableMarker = 4,      // hash index header
  dbHashTableItemMarker = 5,  // hash chain item
  dbPageObject2Marker = 6     // a second page kind (never created here)
};

const oid_t dbNullId = 0;
const oid_t dbMetaTableId = 1;  // the metatable row describing the metatable
const oid_t dbBitmapId = 2;     // first of the ids reserved for bitmap pages
const int dbBitmapPages = 8192;  // ids 2..8193 may hold bitmap pages
const oid_t dbFirstUserId = dbBitmapId + dbBitmapPages;  // 8194

// An entry with this bit set is a free id, never an offset; the rest of the
// entry is the next free id (0 ends the list).
const offs_t dbFreeHandleMarker = 0x80000000;
const offs_t dbFlagsMask = 7;  // kind bits of a used entry
const int dbFlagsBits = 3;

const size_t dbAllocationQuantum = 16;  // every object occupies whole quanta
const size_t dbPageSize = 4096;
const size_t dbQuantaPerBitmapPage = dbPageSize * 8;  // 32,768
// Bytes of the file that one bitmap page describes: 512 KiB.
const size_t dbBitmapSegmentSize = dbQuantaPerBitmapPage * dbAllocationQuantum;

// Bytes of each kind of object; kind 0 (records) carries its size in its
// header instead.
const size_t internalObjectSize[] = {0, dbPageSize, 4, 512, 12, 12, dbPageSize};
const int dbInternalObjectKinds = 7;

// One dirty-page bit of the shared monitor stands for this many ids.
const int dbHandlesPerPage = 1024;

// Offsets and ids with the top bit set mean "free", so no file may pass
// 2 GiB; the last 512 KiB segment is left out so that every size still fits
// the header's signed size word.
const size_t dbMaxFileSize = size_t(0x80000000) - dbBitmapSegmentSize;

// Defaults used when a database is opened.
const size_t dbDefaultInitDatabaseSize = 1024 * 1024;
const size_t dbDefaultExtensionQuantum = 4 * 1024 * 1024;
const size_t dbDefaultInitIndexSize = 65536;

// The stored version written by this engine and the only one it reads.
const int dbMajorVersion = 2;
const int dbMinorVersion = 86;

inline bool dbIsFreeEntry(offs_t entry) { return (entry & dbFreeHandleMarker) != 0; }

// ---------------------------------------------------------------------------
// Header (offset 0) and roots

// One of the two roots: an object index array and what goes with it.
struct dbRoot {
  offs_t index;            // this root's object index array
  offs_t shadowIndex;      // the other array (written while this root is committed)
  int32_t indexSize;       // capacity of `index`, in entries
  int32_t shadowIndexSize; // capacity of `shadowIndex`, in entries
  int32_t indexUsed;       // ids 0 .. indexUsed - 1 exist
  oid_t freeList;          // first freed id, 0 = none
};
static_assert(sizeof(dbRoot) == 24);
static_assert(offsetof(dbRoot, index) == 0);
static_assert(offsetof(dbRoot, shadowIndex) == 4);
static_assert(offsetof(dbRoot, indexSize) == 8);
static_assert(offsetof(dbRoot, shadowIndexSize) == 12);
static_assert(offsetof(dbRoot, indexUsed) == 16);
static_assert(offsetof(dbRoot, freeList) == 20);

// The data file's header.
struct dbFileHeader {
  int32_t size;         // length of the file in bytes
  int32_t curr;         // the committed root: 0 or 1
  int32_t dirty;        // 1 from the first change after open to a clean close
  int32_t initialized;  // 1 once the file has been formatted
  dbRoot root[2];
  int32_t majorVersion;
  int32_t minorVersion;
  int32_t usedSize;     // end of the space used when the file was last extended
};
static_assert(sizeof(dbFileHeader) == 76);
static_assert(offsetof(dbFileHeader, size) == 0);
static_assert(offsetof(dbFileHeader, curr) == 4);
static_assert(offsetof(dbFileHeader, dirty) == 8);
static_assert(offsetof(dbFileHeader, initialized) == 12);
static_assert(offsetof(dbFileHeader, root) == 16);
static_assert(offsetof(dbFileHeader, majorVersion) == 64);
static_assert(offsetof(dbFileHeader, minorVersion) == 68);
static_assert(offsetof(dbFileHeader, usedSize) == 72);
typedef dbFileHeader dbHeader;

// ---------------------------------------------------------------------------
// Records

// The 12-byte header of every record (kind 0): a table row or a metatable row.
struct dbRecordHeader {
  int32_t size;  // total bytes: header, fixed part and varying parts
  oid_t next;    // next row of the same table, 0 = last
  oid_t prev;    // previous row, 0 = first
};
static_assert(sizeof(dbRecordHeader) == 12);
static_assert(offsetof(dbRecordHeader, size) == 0);
static_assert(offsetof(dbRecordHeader, next) == 4);
static_assert(offsetof(dbRecordHeader, prev) == 8);
typedef dbRecordHeader dbRecord;

// A string or array inside a record: {length or element count, offset}.
// The offset counts from the start of the record (of the element, inside
// an array element). A string's length includes its NUL.
struct dbVarying {
  int32_t size;
  offs_t offs;
};
static_assert(sizeof(dbVarying) == 8);

// Stored type codes of fields. Codes 10..18 are query methods of a
// structure and 22 marks, during schema conversion, a field the stored
// table did not have; neither is ever stored.
enum dbFieldType {
  tpBool = 0,
  tpInt1 = 1,
  tpInt2 = 2,
  tpInt4 = 3,
  tpInt8 = 4,
  tpReal4 = 5,
  tpReal8 = 6,
  tpString = 7,
  tpReference = 8,
  tpArray = 9,
  tpMethodBool = 10,
  tpMethodInt1 = 11,
  tpMethodInt2 = 12,
  tpMethodInt4 = 13,
  tpMethodInt8 = 14,
  tpMethodReal4 = 15,
  tpMethodReal8 = 16,
  tpMethodString = 17,
  tpMethodReference = 18,
  tpStructure = 19,
  tpRawBinary = 20,
  tpUnknown = 22
};

// ---------------------------------------------------------------------------
// Metatable rows

// One stored field of a table (and one per structure component and array
// element), inside a metatable row's `fields` array.
struct dbFieldRecord {
  dbVarying name;       // full name: "a.b" for components, "a[]" for elements
  dbVarying tableName;  // referenced table, else ""
  dbVarying inverse;    // inverse reference field, else ""
  int32_t type;         // dbFieldType
  int32_t offset;       // in the record (in the element, for array elements)
  int32_t size;         // stored size
  oid_t hashTable;      // the field's hash index, 0 = none
  oid_t tTree;          // the field's T-tree index, 0 = none
};
static_assert(sizeof(dbFieldRecord) == 44);
static_assert(offsetof(dbFieldRecord, name) == 0);
static_assert(offsetof(dbFieldRecord, tableName) == 8);
static_assert(offsetof(dbFieldRecord, inverse) == 16);
static_assert(offsetof(dbFieldRecord, type) == 24);
static_assert(offsetof(dbFieldRecord, offset) == 28);
static_assert(offsetof(dbFieldRecord, size) == 32);
static_assert(offsetof(dbFieldRecord, hashTable) == 36);
static_assert(offsetof(dbFieldRecord, tTree) == 40);
typedef dbFieldRecord dbField;

// A metatable row: the description of one table, followed by its field
// entries and then its names.
struct dbTableRecord : dbRecordHeader {
  dbVarying name;     // the table's name
  dbVarying fields;   // array of dbFieldRecord
  int32_t fixedSize;  // fixed part of the table's records, header included
  int32_t nRows;
  int32_t nColumns;   // top-level fields
  oid_t firstRow;
  oid_t lastRow;
};
static_assert(sizeof(dbTableRecord) == 48);
// The row extends the record header, so the type is not standard-layout;
// the compiler still places the members as the asserts say.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(dbTableRecord, size) == 0);
static_assert(offsetof(dbTableRecord, name) == 12);
static_assert(offsetof(dbTableRecord, fields) == 20);
static_assert(offsetof(dbTableRecord, fixedSize) == 28);
static_assert(offsetof(dbTableRecord, nRows) == 32);
static_assert(offsetof(dbTableRecord, nColumns) == 36);
static_assert(offsetof(dbTableRecord, firstRow) == 40);
static_assert(offsetof(dbTableRecord, lastRow) == 44);
#pragma GCC diagnostic pop
typedef dbTableRecord dbTable;

// ---------------------------------------------------------------------------
// Layout of a freshly formatted file

// Capacity of each object index array for a requested initial index size.
inline size_t dbFormattedIndexCapacity(size_t requested) {
  size_t n = requested > size_t(dbFirstUserId) ? requested : size_t(dbFirstUserId);
  return (n + dbHandlesPerPage - 1) / dbHandlesPerPage * dbHandlesPerPage;
}

// Initial length of the file (0 = 1 MiB), at least 16 bytes per index entry,
// in whole bitmap segments.
inline size_t dbFormattedFileSize(size_t requested, size_t indexCapacity) {
  size_t size = requested != 0 ? requested : dbDefaultInitDatabaseSize;
  if (size < indexCapacity * 16) size = indexCapacity * 16;
  return (size + dbBitmapSegmentSize - 1) / dbBitmapSegmentSize * dbBitmapSegmentSize;
}
