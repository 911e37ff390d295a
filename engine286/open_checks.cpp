// What the first opener of an existing data file checks of its committed
// state before anything uses it (after the header, format.cpp): the open
// follows object ids, walks row chains, reads the stored table definitions
// and frees and allocates space, all in place in the mapping, so a damaged
// byte there must end the open as a corrupted file, never as a stray read,
// a crash or a failed internal check.
//
// Checked, against the committed root:
//  - the object index: every id in use names an object of a known kind at
//    a 16-byte boundary inside the file (a record's whole size too), and
//    every quantum of it, of the header and of both index arrays is marked
//    in the allocation bitmap (the allocator relies on that: space marked
//    free would be handed out again, or freed twice);
//  - the objects, the header page and the index arrays lie apart (space
//    shared by two would be freed or written for one under the other);
//  - the free list of ids: free ids only, no cycle;
//  - for a file closed cleanly, whose working root is used as it stands:
//    the working index equals the committed one;
//  - the metatable and its chain of table rows, and each table's chain of
//    rows: as long as their counts, of used records, ending at `lastRow`;
//  - each stored table definition: its name and every field's three names
//    NUL-terminated inside the row, the field list inside the row, known
//    type codes with their sizes, every field's offset and size inside the
//    fixed part (inside its array element, for element fields), an element
//    entry for every array, and index ids that name index objects.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine286/database.h"
#include "engine286/root_places.h"

namespace {

std::string number(long long value) { return std::to_string(value); }

class dbStoredStateCheck {
 public:
  dbStoredStateCheck(byte const* base, size_t fileSize, dbHeader const* header)
      : base(base), fileSize(fileSize), header(header), root(header->root[header->curr]) {
    entries = reinterpret_cast<offs_t const*>(base + root.index);
    used = size_t(root.indexUsed);
  }

  // "" when sound, else what is wrong.
  std::string run() {
    std::string problem = checkObjects();
    if (problem.empty()) problem = checkFreeList();
    if (problem.empty() && !header->dirty) problem = checkCleanWorkingIndex();
    if (problem.empty()) problem = checkSchema();
    return problem;
  }

 private:
  byte const* base;
  size_t fileSize;
  dbHeader const* header;
  dbRoot const& root;
  offs_t const* entries;
  size_t used;
  std::vector<dbPlace> places;  // of the objects, then the roots' (checkObjects)

  bool isRecord(oid_t id) const {
    return id != 0 && id < used && !dbIsFreeEntry(entries[id]) && (entries[id] & dbFlagsMask) == 0;
  }
  dbRecord const* record(oid_t id) const { return reinterpret_cast<dbRecord const*>(base + entries[id]); }
  bool isObjectOfKind(oid_t id, int kind) const {
    return id != 0 && id < used && !dbIsFreeEntry(entries[id]) && int(entries[id] & dbFlagsMask) == kind;
  }

  // Every quantum of [pos, pos + size) marked in the committed bitmap.
  bool isMarked(size_t pos, size_t size) const {
    size_t first = pos / dbAllocationQuantum;
    size_t end = (pos + size + dbAllocationQuantum - 1) / dbAllocationQuantum;
    for (size_t q = first; q < end;) {
      oid_t page = oid_t(dbBitmapId + q / dbQuantaPerBitmapPage);
      if (page >= dbFirstUserId || dbIsFreeEntry(entries[page])) return false;
      byte const* bitmap = base + (entries[page] & ~dbFlagsMask);
      size_t bit = q % dbQuantaPerBitmapPage;
      if (bit % 8 == 0 && end - q >= 8) {
        if (bitmap[bit / 8] != 0xFF) return false;
        q += 8;
      } else {
        if ((bitmap[bit / 8] & (1u << (bit % 8))) == 0) return false;
        q += 1;
      }
    }
    return true;
  }

  std::string checkObjects() {
    if (!isMarked(0, dbPageSize)) return "the header page is not marked as used in the allocation bitmap";
    if (!isMarked(root.index, size_t(root.indexSize) * sizeof(offs_t)) ||
        !isMarked(root.shadowIndex, size_t(root.shadowIndexSize) * sizeof(offs_t))) {
      return "an object index array is not marked as used in the allocation bitmap";
    }
    for (oid_t id = 1; id < used; id++) {
      offs_t entry = entries[id];
      if (dbIsFreeEntry(entry)) continue;
      int kind = int(entry & dbFlagsMask);
      size_t pos = entry & ~dbFlagsMask;
      auto object = [&] {
        return "object " + number(id) + " (kind " + number(kind) + ", offset " + number(long(pos)) + ")";
      };
      if (kind >= dbInternalObjectKinds) return object() + " is of no known kind";
      if (pos % dbAllocationQuantum != 0 || pos < dbPageSize) return object() + " is not at a place objects take";
      size_t size = internalObjectSize[kind];
      if (kind == 0) {
        if (pos + sizeof(dbRecord) > fileSize) return object() + " lies beyond the end of the file";
        int32_t recordSize = reinterpret_cast<dbRecord const*>(base + pos)->size;
        if (recordSize < int32_t(sizeof(dbRecord))) return object() + " has the size " + number(recordSize);
        size = size_t(recordSize);
      }
      if (pos + size > fileSize) return object() + " of " + number(long(size)) + " bytes lies beyond the end of the file";
      if (!isMarked(pos, size)) return object() + " is not marked as used in the allocation bitmap";
      places.push_back({pos, pos + size, id});
    }
    return checkPlacesApart();
  }

  // No two objects share space, nor an object and the header page or an
  // index array: freeing or writing one would free or overwrite the other.
  std::string checkPlacesApart() {
    std::vector<dbPlace> roots = dbRootPlaces(*header);
    places.insert(places.end(), roots.begin(), roots.end());
    dbPlace first, second;
    if (!dbFindOverlap(places, &first, &second)) return "";
    auto name = [](dbPlace const& place) {
      return (place.id != 0 ? "object " + number(place.id) : std::string("the header page or an object index array")) +
             " (offset " + number(long(place.start)) + ", " + number(long(place.end - place.start)) + " bytes)";
    };
    return name(second) + " overlaps " + name(first);
  }

  std::string checkFreeList() {
    size_t steps = 0;
    for (oid_t id = root.freeList; id != 0; id = entries[id] & ~dbFreeHandleMarker) {
      if (id < dbFirstUserId || id >= used || !dbIsFreeEntry(entries[id])) {
        return "the free list of ids holds id " + number(id) + ", which is not a free id";
      }
      if (++steps > used) return "the free list of ids runs in a circle";
    }
    return "";
  }

  std::string checkCleanWorkingIndex() {
    dbRoot const& working = header->root[1 - header->curr];
    if (working.indexUsed != root.indexUsed || working.freeList != root.freeList ||
        std::memcmp(base + working.index, entries, used * sizeof(offs_t)) != 0) {
      return "the working object index of a file closed cleanly differs from the committed one";
    }
    return "";
  }

  // A string of the row at `row` (`rowSize` bytes) described by `v`, its
  // offset counted from `from`: inside the row, NUL-terminated there.
  static bool isStoredText(byte const* row, size_t rowSize, size_t from, dbVarying v) {
    uint64_t start = uint64_t(from) + v.offs;
    return v.size >= 1 && start + uint64_t(v.size) <= rowSize && row[start + size_t(v.size) - 1] == '\0';
  }

  // The chain of `n` rows from `first` to `last`: used records of at least
  // `minSize` bytes each. `visit` is called for each.
  template <class Visit>
  std::string checkChain(std::string const& what, oid_t first, oid_t last, int32_t n, size_t minSize,
                         Visit visit) {
    if (n < 0 || size_t(n) > used) return what + " counts " + number(n) + " rows";
    oid_t id = first;
    oid_t previous = 0;
    for (int32_t i = 0; i < n; i++) {
      if (!isRecord(id)) return what + ": row " + number(i) + " (id " + number(id) + ") is not a record";
      if (size_t(record(id)->size) < minSize) {
        return what + ": row " + number(i) + " (id " + number(id) + ") is shorter than the table's fixed part";
      }
      std::string problem = visit(id);
      if (!problem.empty()) return problem;
      previous = id;
      id = record(id)->next;
    }
    if (previous != last) return what + ": the chain of rows does not end at the last row " + number(last);
    return "";
  }

  std::string checkSchema() {
    // A metatable id that names no record is refused by the schema load's
    // own check (checkMetatableRow); nothing before it reads the row.
    if (!isRecord(dbMetaTableId)) return "";
    if (size_t(record(dbMetaTableId)->size) < sizeof(dbTableRecord)) return "the metatable row is too short";
    std::string problem = checkDefinition(dbMetaTableId);
    if (!problem.empty()) return problem;
    auto const* metatable = reinterpret_cast<dbTableRecord const*>(record(dbMetaTableId));
    return checkChain("the metatable", metatable->firstRow, metatable->lastRow, metatable->nRows,
                      sizeof(dbTableRecord), [this](oid_t tableId) {
                        std::string problem = checkDefinition(tableId);
                        if (!problem.empty()) return problem;
                        auto const* table = reinterpret_cast<dbTableRecord const*>(record(tableId));
                        return checkChain("table row " + number(tableId), table->firstRow, table->lastRow,
                                          table->nRows, size_t(table->fixedSize),
                                          [](oid_t) { return std::string(); });
                      });
  }

  // The stored definition in the metatable row `tableId`.
  std::string checkDefinition(oid_t tableId) {
    auto const* table = reinterpret_cast<dbTableRecord const*>(record(tableId));
    byte const* row = reinterpret_cast<byte const*>(table);
    size_t rowSize = size_t(table->size);
    std::string what = "table row " + number(tableId);
    if (!isStoredText(row, rowSize, 0, table->name)) return what + ": its name is not a text inside the row";
    what += " (\"" + std::string(reinterpret_cast<char const*>(row) + table->name.offs) + "\")";
    dbVarying fields = table->fields;
    if (fields.size < 0 || fields.offs < sizeof(dbTableRecord) || fields.offs % sizeof(int32_t) != 0 ||
        uint64_t(fields.offs) + uint64_t(fields.size) * sizeof(dbFieldRecord) > rowSize) {
      return what + ": its field list lies outside the row";
    }
    if (table->fixedSize < int32_t(sizeof(dbRecord)) || table->nColumns < 0 || table->nColumns > fields.size) {
      return what + ": its fixed size " + number(table->fixedSize) + " or column count " + number(table->nColumns) +
             " is impossible";
    }
    if (table->nRows < 0 || (table->nRows == 0 && table->lastRow != 0)) {
      return what + ": its row count " + number(table->nRows) + " does not fit its last row";
    }
    auto const* entries = reinterpret_cast<dbFieldRecord const*>(row + fields.offs);
    auto nameOf = [&](int i) {
      return std::string_view(reinterpret_cast<char const*>(row) + fields.offs + i * sizeof(dbFieldRecord) +
                              entries[i].name.offs);
    };
    for (int i = 0; i < fields.size; i++) {
      dbFieldRecord const& field = entries[i];
      size_t element = fields.offs + size_t(i) * sizeof(dbFieldRecord);
      std::string fieldWhat = what + ": field " + number(i);
      if (!isStoredText(row, rowSize, element, field.name) || !isStoredText(row, rowSize, element, field.tableName) ||
          !isStoredText(row, rowSize, element, field.inverse)) {
        return fieldWhat + " has a name that is not a text inside the row";
      }
    }
    auto endsInElement = [](std::string_view name) {
      return name.size() >= 2 && name.substr(name.size() - 2) == "[]";
    };
    // The entry of the innermost array element that field `i` lies in
    // (its name followed by '.' or '[' starts the field's name), or -1.
    auto innermostElement = [&](int i) {
      std::string_view name = nameOf(i);
      int found = -1;
      for (int e = 0; e < fields.size; e++) {
        std::string_view element = nameOf(e);
        if (e == i || !endsInElement(element) || name.size() <= element.size() ||
            name.substr(0, element.size()) != element || (name[element.size()] != '.' && name[element.size()] != '[')) {
          continue;
        }
        if (found < 0 || element.size() > nameOf(found).size()) found = e;
      }
      return found;
    };
    for (int i = 0; i < fields.size; i++) {
      dbFieldRecord const& field = entries[i];
      std::string_view name = nameOf(i);
      std::string fieldWhat = what + ": field \"" + std::string(name) + "\"";
      if (!hasStoredSize(field.type, field.size)) {
        return fieldWhat + " has the type " + number(field.type) + " and the size " + number(field.size);
      }
      // An array's element starts its own layout; a field inside one lies
      // within the element, any other within the fixed part.
      long long low = sizeof(dbRecord), high = table->fixedSize;
      if (endsInElement(name)) {
        low = 0;
        high = field.size;
      } else if (int element = innermostElement(i); element >= 0) {
        low = 0;
        high = entries[element].size;
      }
      if (field.offset < low || (long long)field.offset + field.size > high) {
        return fieldWhat + " at offset " + number(field.offset) + " of size " + number(field.size) +
               " lies outside its place";
      }
      if (field.type == tpArray) {
        std::string elementName = std::string(name) + "[]";
        bool hasElement = false;
        for (int e = 0; e < fields.size && !hasElement; e++) hasElement = nameOf(e) == elementName;
        if (!hasElement) return fieldWhat + " is an array without an element";
      }
      if ((field.hashTable != 0 && !isObjectOfKind(field.hashTable, dbHashTableMarker)) ||
          (field.tTree != 0 && !isObjectOfKind(field.tTree, dbTtreeMarker))) {
        return fieldWhat + " names an index that is no index object";
      }
    }
    return "";
  }

  // The stored size each type code has (any positive one for structures
  // and raw binary fields).
  static bool hasStoredSize(int32_t type, int32_t size) {
    switch (type) {
      case tpBool: case tpInt1: return size == 1;
      case tpInt2: return size == 2;
      case tpInt4: case tpReal4: case tpReference: return size == 4;
      case tpInt8: case tpReal8: case tpString: case tpArray: return size == 8;
      case tpStructure: case tpRawBinary: return size > 0;
      default: return false;
    }
  }
};

}  // namespace

std::string dbDatabaseInternals::checkStoredState(byte const* base, uint64_t fileSize, char const* fileName) {
  std::string problem =
      dbStoredStateCheck(base, size_t(fileSize), reinterpret_cast<dbHeader const*>(base)).run();
  if (problem.empty()) return "";
  return std::string("Database file was corrupted: ") + problem + " (file " + fileName + ")";
}

std::string dbDatabaseInternals::checkFormattedFile(byte const* base, uint64_t fileSize, char const* fileName) {
  if (char const* problem = checkHeader(base, fileSize)) return problem;
  std::string problem = checkStoredState(base, fileSize, fileName);
  if (!problem.empty()) return problem;
  // A dirty file's size word is replaced by recovery (checkHeader bounds it).
  dbHeader const* header = reinterpret_cast<dbHeader const*>(base);
  if (!header->dirty && uint64_t(uint32_t(header->size)) != fileSize) {
    return "Database file was corrupted: file size in header differs from actual file size";
  }
  return "";
}

std::string dbDatabaseInternals::checkDataFileImage(void const* image, size_t size, char const* fileName) {
  byte const* base = static_cast<byte const*>(image);
  if (char const* problem = checkFileStart(base, size)) return problem;
  dbHeader const* header = reinterpret_cast<dbHeader const*>(base);
  if (header->initialized != 1) {
    // An open would format it (or refuse it): either way no database is in it.
    return header->initialized == 0 ? "Database file was never formatted"
                                    : "Database file was corrupted: not marked as formatted";
  }
  std::string problem = checkFormattedFile(base, size, fileName);
  if (!problem.empty()) return problem;
  // The schema load's check, against the committed index that recovery
  // (or a clean file's working index, equal to it) leaves for it.
  dbRoot const& committed = header->root[header->curr];
  char const* metatable = checkMetatableRow(
      base, size, reinterpret_cast<offs_t const*>(base + committed.index), size_t(committed.indexUsed));
  return metatable != nullptr ? metatable : "";
}
