// Formatting a new data file, and checking an existing one before it is
// used: a file that is neither empty, our own half-formatted file (nothing
// in it but what a first format writes), nor a sound data file is refused
// as corrupted, never wiped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine286/database.h"
#include "engine286/root_places.h"

namespace {

// The metatable's own row describes the layout of every metatable row:
// dbTableRecord and, as array elements, dbFieldRecord.
struct dbMetaField {
  char const* name;
  int type;
  int size;
  int offset;
};

const char dbMetatableName[] = "Metatable";
const int dbMetatableColumns = 5;
const dbMetaField dbMetatableFields[] = {
    {"name", tpString, 8, 12},
    {"fields", tpArray, 8, 20},
    {"fields[]", tpStructure, 44, 0},
    {"fields[].name", tpString, 8, 0},
    {"fields[].tableName", tpString, 8, 8},
    {"fields[].inverse", tpString, 8, 16},
    {"fields[].type", tpInt4, 4, 24},
    {"fields[].offset", tpInt4, 4, 28},
    {"fields[].size", tpInt4, 4, 32},
    {"fields[].hashTable", tpReference, 4, 36},
    {"fields[].tTree", tpReference, 4, 40},
    {"fixedSize", tpInt4, 4, 28},
    {"nRows", tpInt4, 4, 32},
    {"nColumns", tpInt4, 4, 36},
    {"firstRow", tpReference, 4, 40},
    {"lastRow", tpReference, 4, 44},
};
const int dbMetatableFieldCount = sizeof(dbMetatableFields) / sizeof(dbMetatableFields[0]);

size_t metatableRowSize() {
  size_t size = sizeof(dbTableRecord) + dbMetatableFieldCount * sizeof(dbFieldRecord) +
                sizeof(dbMetatableName);
  for (dbMetaField const& f : dbMetatableFields) size += std::strlen(f.name) + 3;  // name, "", ""
  return size;
}

// Writes the string `text` at `pos` of the record at `row`, describing it in
// `v` with an offset from `base` (the record, or the array element holding
// the descriptor). Returns the position after the characters.
size_t storeString(byte* row, dbVarying& v, size_t base, size_t pos, char const* text) {
  size_t len = std::strlen(text) + 1;
  v.size = int32_t(len);
  v.offs = offs_t(pos - base);
  std::memcpy(row + pos, text, len);
  return pos + len;
}

void writeMetatableRow(byte* row, size_t size) {
  dbTableRecord* table = reinterpret_cast<dbTableRecord*>(row);
  table->size = int32_t(size);
  table->next = table->prev = 0;
  table->fields.size = dbMetatableFieldCount;
  table->fields.offs = sizeof(dbTableRecord);
  table->fixedSize = sizeof(dbTableRecord);
  table->nRows = 0;
  table->nColumns = dbMetatableColumns;
  table->firstRow = table->lastRow = 0;
  size_t pos = sizeof(dbTableRecord) + dbMetatableFieldCount * sizeof(dbFieldRecord);
  pos = storeString(row, table->name, 0, pos, dbMetatableName);
  for (int i = 0; i < dbMetatableFieldCount; i++) {
    size_t element = sizeof(dbTableRecord) + i * sizeof(dbFieldRecord);
    dbFieldRecord* field = reinterpret_cast<dbFieldRecord*>(row + element);
    pos = storeString(row, field->name, element, pos, dbMetatableFields[i].name);
    pos = storeString(row, field->tableName, element, pos, "");
    pos = storeString(row, field->inverse, element, pos, "");
    field->type = dbMetatableFields[i].type;
    field->offset = dbMetatableFields[i].offset;
    field->size = dbMetatableFields[i].size;
    field->hashTable = 0;
    field->tTree = 0;
  }
  dbCheck(pos == size);
}

char const* const dbNotADatabaseFile = "Database file was corrupted: not a database file";
char const* const dbBadObjectIndex = "Database file was corrupted: invalid object index";

// Where the first format of a file puts things, for an index capacity n.
struct dbFirstFormatLayout {
  explicit dbFirstFormatLayout(size_t n)
      : indexCapacity(n),
        index0(offs_t(dbPageSize)),
        index1(offs_t(dbPageSize + n * sizeof(offs_t))),
        bitmapStart(offs_t(dbPageSize + 2 * n * sizeof(offs_t))),
        bitmapPages((bitmapStart + dbBitmapSegmentSize - dbPageSize - 1) / (dbBitmapSegmentSize - dbPageSize)),
        formattedEnd(bitmapStart + bitmapPages * dbPageSize),
        rowEnd(formattedEnd + metatableRowSize()) {}

  size_t indexCapacity;  // entries of each index array
  offs_t index0;         // root 0's index array
  offs_t index1;         // root 1's
  offs_t bitmapStart;    // the first bitmap page
  size_t bitmapPages;
  size_t formattedEnd;   // after the bitmap pages: the metatable's row starts here
  size_t rowEnd;         // after the metatable's row
};

// The header a first format writes (with `dirty` 1, as it leaves it).
dbHeader firstFormatHeader(dbFirstFormatLayout const& layout, size_t fileSize) {
  dbHeader header{};
  int32_t n = int32_t(layout.indexCapacity);
  header.size = int32_t(fileSize);
  header.curr = 0;
  header.dirty = 1;
  header.initialized = 0;
  header.root[0] = dbRoot{layout.index0, layout.index1, n, n, int32_t(dbFirstUserId), 0};
  header.root[1] = dbRoot{layout.index1, layout.index0, n, n, int32_t(dbFirstUserId), 0};
  header.majorVersion = dbMajorVersion;
  header.minorVersion = dbMinorVersion;
  header.usedSize = int32_t(layout.bitmapStart);
  return header;
}

// The header's int4 fields in file order, for a refusal's text.
char const* const headerFieldNames[] = {
    "size",
    "curr",
    "dirty",
    "initialized",
    "root[0].index",
    "root[0].shadowIndex",
    "root[0].indexSize",
    "root[0].shadowIndexSize",
    "root[0].indexUsed",
    "root[0].freeList",
    "root[1].index",
    "root[1].shadowIndex",
    "root[1].indexSize",
    "root[1].shadowIndexSize",
    "root[1].indexUsed",
    "root[1].freeList",
    "majorVersion",
    "minorVersion",
    "usedSize",
};
static_assert(sizeof(headerFieldNames) / sizeof(headerFieldNames[0]) == sizeof(dbHeader) / sizeof(int32_t));

// What lies at `pos` of a file laid out as `layout`, for a refusal's text.
std::string placeOf(dbFirstFormatLayout const& layout, size_t pos) {
  std::string place = "offset " + std::to_string(pos);
  size_t indexBytes = layout.indexCapacity * sizeof(offs_t);
  for (int i = 0; i < 2; i++) {
    size_t start = i == 0 ? layout.index0 : layout.index1;
    if (pos >= start && pos < start + indexBytes) {
      return place + ", object index " + std::to_string(i) + " entry of id " +
             std::to_string((pos - start) / sizeof(offs_t));
    }
  }
  if (pos >= layout.bitmapStart && pos < layout.formattedEnd) {
    return place + ", allocation bitmap entry of offset " +
           std::to_string((pos - layout.bitmapStart) * 8 * dbAllocationQuantum);
  }
  if (pos < dbPageSize) return place + ", header page";
  return place + ", beyond the metatable's first row";
}

}  // namespace

char const* dbDatabaseInternals::checkFileStart(byte const* base, uint64_t fileSize) {
  if (fileSize < dbPageSize) return dbNotADatabaseFile;
  if (uint32_t(reinterpret_cast<dbHeader const*>(base)->curr) > 1) {
    return "Database file was corrupted: invalid root index";
  }
  return nullptr;
}

bool dbDatabaseInternals::formatOrCheckFile() {
  if (char const* problem = checkFileStart(baseAddr, file.getSize())) return openFailed(problem);
  if (rootView.header->initialized == 1) {
    std::string problem = checkFormattedFile(baseAddr, file.getSize(), fileName);
    if (!problem.empty()) return openFailed(problem.c_str());
    rootView.monitor->committedRoot = rootView.header->curr;
    if (rootView.header->dirty) {
      if (isReadOnlyAccess()) return openFailed("Can not open dirty file in read only moode");
      recover();
    }
    return true;
  }
  if (isReadOnlyAccess()) return openFailed("Can not open uninitialized file in read only mode");
  if (rootView.header->initialized != 0) return openFailed(dbNotADatabaseFile);
  std::string problem = firstFormatProblem();
  if (!problem.empty()) {
    return openFailed(("Database file was corrupted: not marked as formatted, but it holds what no "
                       "first format writes (" + problem + ")").c_str());
  }
  if (int rc = formatFile()) {
    return openFailed(mappingFailureText("Failed to create database file", initMappedSize, rc, true).c_str());
  }
  return true;
}

std::string dbDatabaseInternals::firstFormatProblem() {
  // Formatting sets `initialized` last, so a file without it may be one
  // whose first format was cut short; it is formatted again only when it
  // holds nothing but what that format writes (with this database's
  // settings). Anything committed leaves more: a root number or header
  // root that formatting does not write, ids above the reserved ones,
  // objects beyond the metatable's first row and their bits in the bitmap.
  // A data file whose header was damaged is therefore refused as it is.
  dbFirstFormatLayout layout(dbFormattedIndexCapacity(initIndexSize));
  size_t fileSize = file.getSize();

  dbHeader expected = firstFormatHeader(layout, fileSize);
  int32_t const* found = reinterpret_cast<int32_t const*>(baseAddr);
  int32_t const* formatWrites = reinterpret_cast<int32_t const*>(&expected);
  for (size_t word = 0; word < sizeof(dbHeader) / sizeof(int32_t); word++) {
    // Each word is either still 0 or has its final value (`dirty` is 0
    // until the metatable's row is allocated).
    if (found[word] != 0 && found[word] != formatWrites[word]) {
      std::string writes = formatWrites[word] == 0 ? "0" : "0 or " + std::to_string(formatWrites[word]);
      return std::string("header field ") + headerFieldNames[word] + " (offset " +
             std::to_string(word * sizeof(int32_t)) + ") is " + std::to_string(found[word]) +
             ", a first format writes " + writes;
    }
  }

  // Every other byte is 0 outside what a first format writes: the entries
  // of the reserved ids in both indices, the bitmap up to the metatable's
  // row, and that row. The ranges are in file order and apart.
  struct Range {
    size_t start, end;
  };
  size_t reservedEntries = dbFirstUserId * sizeof(offs_t);
  size_t rowQuanta = (layout.rowEnd + dbAllocationQuantum - 1) / dbAllocationQuantum;
  Range const formatted[] = {
      {0, sizeof(dbHeader)},
      {layout.index0, layout.index0 + reservedEntries},
      {layout.index1, layout.index1 + reservedEntries},
      {layout.bitmapStart, layout.bitmapStart + (rowQuanta + 7) / 8},
      {layout.formattedEnd, layout.rowEnd},
      {fileSize, fileSize},
  };
  size_t pos = 0;
  for (Range const& range : formatted) {
    for (size_t end = std::min(range.start, fileSize); pos < end; pos++) {
      if (baseAddr[pos] != 0) return placeOf(layout, pos) + " is not 0";
    }
    pos = std::max(pos, range.end);
  }
  return "";
}

char const* dbDatabaseInternals::checkRoot(dbRoot const& root, bool withShadow, uint64_t fileSize) {
  auto arrayInFile = [fileSize](offs_t pos, int32_t entries) {
    return entries >= int32_t(dbFirstUserId) && pos >= dbPageSize && pos % dbAllocationQuantum == 0 &&
           uint64_t(pos) + uint64_t(entries) * sizeof(offs_t) <= fileSize;
  };
  if (!arrayInFile(root.index, root.indexSize)) return dbBadObjectIndex;
  if (root.indexUsed < int32_t(dbFirstUserId) || root.indexUsed > root.indexSize) return dbBadObjectIndex;
  if (root.freeList >= oid_t(root.indexUsed)) return dbBadObjectIndex;
  if (withShadow && (!arrayInFile(root.shadowIndex, root.shadowIndexSize) ||
                     root.shadowIndexSize < root.indexUsed)) {
    return dbBadObjectIndex;
  }
  return nullptr;
}

size_t dbDatabaseInternals::idHighWater(char const* fileName, std::string* problem) {
  problem->clear();
  int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    *problem = std::string("it cannot be opened: ") + std::strerror(errno);
    return 0;
  }
  struct stat info {};
  dbHeader header{};
  bool statted = ::fstat(fd, &info) == 0;
  ssize_t got = ::pread(fd, &header, sizeof header, 0);
  ::close(fd);
  if (!statted) {
    *problem = "its length cannot be read";
    return 0;
  }
  // Both index arrays lie in the file, 4 bytes an id each: no file of
  // this length has handed out more ids.
  uint64_t length = uint64_t(info.st_size);
  size_t most = size_t(length / (2 * sizeof(offs_t)));
  if (got != ssize_t(sizeof header)) {
    *problem = "its header cannot be read";
    return most;
  }
  if (char const* start = checkFileStart(reinterpret_cast<byte const*>(&header), length)) {
    *problem = start;
    return most;
  }
  dbRoot const& committed = header.root[header.curr];
  if (char const* bad = checkRoot(committed, false, length)) {
    *problem = bad;
    return most;
  }
  return size_t(committed.indexUsed);
}

char const* dbDatabaseInternals::checkHeader(byte const* base, uint64_t fileSize) {
  dbHeader const* header = reinterpret_cast<dbHeader const*>(base);
  if (header->majorVersion != dbMajorVersion || header->minorVersion != dbMinorVersion) {
    return "Database file was corrupted: unsupported file version";
  }
  int c = header->curr;
  dbRoot const& committed = header->root[c];
  if (char const* problem = checkRoot(committed, true, fileSize)) return problem;
  // A clean file's working root is used as it stands, its shadow too (the
  // first commit makes it the committed root's shadow, which a rollback
  // then overwrites); a dirty one's is rebuilt from the committed root.
  if (!header->dirty) {
    if (char const* problem = checkRoot(header->root[1 - c], true, fileSize)) return problem;
  }
  // The bitmap pages: a run of page objects from id 2 on, inside the file.
  offs_t const* entries = reinterpret_cast<offs_t const*>(base + committed.index);
  bool ended = false;
  for (oid_t id = dbBitmapId; id < dbFirstUserId; id++) {
    offs_t entry = entries[id];
    if (dbIsFreeEntry(entry)) {
      ended = true;
    } else if (ended || id == dbBitmapId + dbMaxFileSize / dbBitmapSegmentSize ||
               (entry & dbFlagsMask) != dbPageObjectMarker ||
               uint64_t(entry & ~dbFlagsMask) + dbPageSize > fileSize) {
      return dbBadObjectIndex;
    }
  }
  if (dbIsFreeEntry(entries[dbBitmapId])) return dbBadObjectIndex;
  // The index arrays lie apart from each other, the header page and the
  // bitmap pages (open_checks.cpp checks them against every object).
  std::vector<dbPlace> places = dbRootPlaces(*header);
  for (oid_t id = dbBitmapId; id < dbFirstUserId && !dbIsFreeEntry(entries[id]); id++) {
    uint64_t pos = entries[id] & ~dbFlagsMask;
    places.push_back({pos, pos + dbPageSize, id});
  }
  dbPlace first, second;
  if (dbFindOverlap(places, &first, &second)) {
    return "Database file was corrupted: object index arrays overlap each other, the header or the "
           "allocation bitmap";
  }
  uint64_t reach = places.back().end;
  // Recovery replaces a dirty file's size word with the file's length, but
  // the word still tells a crash from damage. It only grows, and everything
  // committed lay inside it at the commit: it is never below what the
  // committed root reaches. It may be above the length: an extension sets
  // it before it grows the file, and a crash in between leaves it so.
  if (header->dirty && (header->size < 0 || uint64_t(header->size) < reach)) {
    return "Database file was corrupted: impossible file size in header";
  }
  return nullptr;
}

char const* dbDatabaseInternals::checkMetatableRow(byte const* base, uint64_t fileSize, offs_t const* index,
                                          size_t indexSize) {
  char const* const bad = "Database file was corrupted: invalid metatable";
  offs_t entry = index[dbMetaTableId];
  if (dbIsFreeEntry(entry) || (entry & dbFlagsMask) != 0 || entry == 0 ||
      uint64_t(entry) + sizeof(dbTableRecord) > fileSize) {
    return bad;
  }
  dbTableRecord const* row = reinterpret_cast<dbTableRecord const*>(base + entry);
  int64_t size = row->size;
  auto inRow = [size](dbVarying v, size_t elementSize) {
    return v.size >= 0 && int64_t(v.offs) + int64_t(v.size) * int64_t(elementSize) <= size;
  };
  if (size < int64_t(sizeof(dbTableRecord)) || uint64_t(entry) + uint64_t(size) > fileSize ||
      !inRow(row->name, 1) || row->name.size < 1 || !inRow(row->fields, sizeof(dbFieldRecord)) ||
      row->nRows < 0 || row->firstRow >= indexSize || row->lastRow >= indexSize) {
    return bad;
  }
  return nullptr;
}

int dbDatabaseInternals::formatFile() {
  // A half-formatted file left by other settings may be shorter than ours.
  if (file.getSize() < initMappedSize) {
    if (int rc = file.setSize(initMappedSize, file.getName(), true)) return rc;
  }
  dbFirstFormatLayout layout(dbFormattedIndexCapacity(initIndexSize));
  size_t n = layout.indexCapacity;
  offs_t bitmapStart = layout.bitmapStart;
  size_t bitmapPages = layout.bitmapPages;
  size_t formattedEnd = layout.formattedEnd;
  // An earlier, interrupted format may have left its part of the header,
  // the indices and the bitmap (nothing else: firstFormatProblem).
  std::memset(baseAddr, 0, formattedEnd);

  *rootView.header = firstFormatHeader(layout, file.getSize());
  rootView.header->dirty = 0;  // set with the first allocation below
  offs_t index0 = layout.index0;
  offs_t index1 = layout.index1;

  // The header, both indices and the bitmap pages themselves are in use.
  std::memset(baseAddr + bitmapStart, 0xFF, formattedEnd / (dbAllocationQuantum * 8));
  offs_t* entries = reinterpret_cast<offs_t*>(baseAddr + index0);
  entries[0] = dbFreeHandleMarker;
  for (size_t i = 0; i < bitmapPages; i++) {
    entries[dbBitmapId + i] = offs_t(bitmapStart + i * dbPageSize) | dbPageObjectMarker;
  }
  for (oid_t id = oid_t(dbBitmapId + bitmapPages); id < dbFirstUserId; id++) {
    entries[id] = dbFreeHandleMarker;
  }

  // Allocate the metatable's row in the first index, with nothing committed.
  rootView.monitor->committedRoot = 0;
  rootView.index[0] = rootView.currIndex = entries;
  rootView.index[1] = reinterpret_cast<offs_t*>(baseAddr + index1);
  rootView.currIndexSize = dbFirstUserId;
  rootView.committedIndexSize = 0;
  space.reset();
  space.forgetFreeList();
  size_t rowSize = metatableRowSize();
  offs_t row = allocate(rowSize);
  dbCheck(row == formattedEnd);  // where firstFormatProblem expects it
  writeMetatableRow(baseAddr + row, rowSize);
  entries[dbMetaTableId] = row;

  rootView.header->dirty = 1;
  std::memcpy(rootView.index[1], rootView.index[0], n * sizeof(offs_t));
  std::memset(rootView.monitor->dirtyPages, 0, sizeof(rootView.monitor->dirtyPages));
  modified = false;
  if (int rc = file.flush()) return rc;
  rootView.header->initialized = 1;
  return file.flush();
}
