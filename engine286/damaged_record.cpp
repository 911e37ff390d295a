// Naming a damaged stored object: the failures of the checks in
// stored_record.h and database.h (getRow, getObject, neighbourRow).
//
// The checks run inline in every reader and know only an address or an
// id; here, on a damaged file only, the rest is found out: the database
// whose mapping holds the address, the record's id (its entry in the
// working object index), its table (the row chain that holds it) and the
// field at the damaged offset. Everything here only reads, with reads that
// cannot themselves leave the file, and throws dbException of class
// dbDamagedRecord.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine286/database.h"
#include "engine286/field_descriptor.h"
#include "engine286/stored_record.h"
#include "engine286/table_descriptor.h"

namespace {

// The open databases and where their mappings lie. A mapping's range is
// reserved once and never moves while the database is open.
struct MappedDatabase {
  // The database this entry stands for and the start of its mapping; rememberMapping keeps base
  // current, and holdingAddress skips an entry whose base is null.
  dbDatabaseInternals* db;
  byte const* base;
};
std::mutex mappedDatabasesMutex;
// The list is shared by rememberMapping, forgetMapping and holdingAddress, each of which reads or
// changes it only while holding mappedDatabasesMutex.
std::vector<MappedDatabase>& mappedDatabases() {
  static std::vector<MappedDatabase>* list = new std::vector<MappedDatabase>;  // outlives exit
  return *list;
}

// Turns the flag bits of an index entry, or the kind a caller expected, into a word for messages;
// any value not listed here reads as "object".
char const* kindName(int kind) {
  switch (kind) {
    case dbPageObjectMarker: return "page";
    case dbTtreeMarker: return "T-tree index";
    case dbTtreeNodeMarker: return "T-tree node";
    case dbHashTableMarker: return "hash index";
    case dbHashTableItemMarker: return "hash index item";
    default: return "object";
  }
}

std::string number(uint64_t n) { return std::to_string(n); }

}  // namespace

// An entry already present for this database has its base replaced rather than a second one added,
// so remapping leaves one entry per database.
void dbDatabaseInternals::rememberMapping() {
  std::lock_guard<std::mutex> guard(mappedDatabasesMutex);
  std::vector<MappedDatabase>& list = mappedDatabases();
  for (MappedDatabase& entry : list) {
    if (entry.db == this) {
      entry.base = baseAddr;
      return;
    }
  }
  list.push_back({this, baseAddr});
}

// Drops every entry of this database, so that afterwards no address is traced back to it.
void dbDatabaseInternals::forgetMapping() {
  std::lock_guard<std::mutex> guard(mappedDatabasesMutex);
  std::vector<MappedDatabase>& list = mappedDatabases();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [this](MappedDatabase const& entry) { return entry.db == this; }),
             list.end());
}

// An address matches when it lies in [base, base + dbMaxFileSize), the whole span from the
// mapping's start rather than the file's current length. The first matching entry wins, and an
// address outside every span gives null.
dbDatabaseInternals* dbDatabaseInternals::holdingAddress(void const* address) {
  byte const* p = static_cast<byte const*>(address);
  std::lock_guard<std::mutex> guard(mappedDatabasesMutex);
  for (MappedDatabase const& entry : mappedDatabases()) {
    if (entry.base != nullptr && p >= entry.base && p < entry.base + dbMaxFileSize) return entry.db;
  }
  return nullptr;
}

// Scans the working index for an entry equal to the record's offset, e.g. a record at baseAddr +
// 4096 with currIndex[7] == 4096 gives 7. Id 0 is never tried and is the answer when nothing
// matches.
oid_t dbDatabaseInternals::idOfRecordAt(byte const* record) {
  offs_t pos = offs_t(record - baseAddr);
  for (oid_t oid = 1; oid < rootView.currIndexSize; oid++) {
    if (rootView.currIndex[oid] == pos) return oid;
  }
  return 0;
}

bool dbDatabaseInternals::isInRowChain(oid_t tableId, oid_t oid) {
  dbTable const* table = tableRowHeader(tableId);
  if (table == nullptr) return false;
  // Bounded by the ids there are, whatever the row count says.
  oid_t id = table->firstRow;
  for (size_t n = 0; n < rootView.currIndexSize && id != 0; n++) {
    if (id == oid) return true;
    dbRecord const* row = rowHeader(id);
    // An id whose row header cannot be had ends the walk with false, instead of reading a next
    // link from it.
    if (row == nullptr) break;
    id = row->next;
  }
  return false;
}

// Tries the loaded table descriptors in list order, so each lookup walks one row chain per table
// until a chain holds the id.
dbTableDescriptor const* dbDatabaseInternals::tableOfRow(oid_t oid) {
  for (dbTableDescriptor const* t = tables; t != nullptr; t = t->nextDbTable) {
    if (isInRowChain(t->tableId, oid)) return t;
  }
  return nullptr;
}

// A nonzero kind names an internal object by kind and id, with no table lookup and the field
// ignored. Kind 0 names a row of its table, a table description, or a row of no table. A field of
// -1 adds no field, e.g. "DamageRow record 7, field note is damaged: ...".
void dbDatabaseInternals::throwDamaged(oid_t oid, int kind, long field, std::string const& why) {
  std::string text;
  if (kind != 0) {
    text = std::string(kindName(kind)) + " " + number(oid);
  } else {
    dbTableDescriptor const* table = oid != 0 ? tableOfRow(oid) : nullptr;
    if (table != nullptr) {
      text = std::string(table->name) + " record " + number(oid);
    } else if (oid == dbMetaTableId || (oid != 0 && isInRowChain(dbMetaTableId, oid))) {
      text = "Metatable record " + number(oid);  // the description of a table
    } else {
      text = "record " + number(oid) + " (of no table)";
    }
    if (field >= 0) {
      char const* name = nullptr;
      for (dbFieldDescriptor const* fd = table != nullptr ? table->firstField : nullptr;
           fd != nullptr && name == nullptr; fd = fd->nextField) {
        // Structure entries and array components are passed over, so the name given is that of a
        // plain field at this stored offset. With no match, the offset itself is given.
        if (fd->storedOffset == field && fd->type != tpStructure &&
            (fd->attr & dbFieldDescriptor::ComponentOfArray) == 0) {
          name = fd->fullName != nullptr ? fd->fullName : fd->name;
        }
      }
      text += name != nullptr ? std::string(", field ") + name
                              : ", field at offset " + number(uint64_t(field));
    }
  }
  text += " is damaged: " + why;
  // The id goes along as the exception's argument; it is 0 when the record's id was not found.
  throw dbException(dbDamagedRecord, text.c_str(), int(oid));
}

// throwDamaged does not return, so the first check that holds gives the reason: a position below
// dbPageSize (e.g. 16) points into the header; a record header that would pass the file's end
// comes next; otherwise the size word is blamed.
void dbDatabaseInternals::throwRowOutsideFile(oid_t oid) {
  offs_t pos = rootView.currIndex[oid];
  std::string where = "at offset " + number(pos) + " of a file of " + number(file.getSize()) + " bytes";
  if (pos < dbPageSize) throwDamaged(oid, 0, -1, "its index entry points into the file's header");
  if (size_t(pos) + sizeof(dbRecord) > file.getSize()) {
    throwDamaged(oid, 0, -1, "its index entry points past the end of the file (" + where + ")");
  }
  // The size word is read only now, once its header is known to lie inside the file.
  int32_t size = reinterpret_cast<dbRecord const*>(baseAddr + pos)->size;
  throwDamaged(oid, 0, -1,
               "its size word " + std::to_string(size) + " does not fit the file (" + where + ")");
}

// Checks in order: the id past the index, a free entry, flag bits of another kind (e.g. "the id
// holds a hash index (a T-tree node was expected)"), and only then an offset outside the file's
// objects.
void dbDatabaseInternals::throwObjectDamaged(oid_t oid, dbInternalObject kind) {
  std::string wanted = std::string("a ") + kindName(kind) + " was expected";
  if (oid >= rootView.currIndexSize) {
    throwDamaged(oid, kind, -1, "the id is past the object index (" + wanted + ")");
  }
  offs_t pos = rootView.currIndex[oid];
  if (dbIsFreeEntry(pos)) throwDamaged(oid, kind, -1, "the id is free (" + wanted + ")");
  if ((pos & dbFlagsMask) != offs_t(kind)) {
    throwDamaged(oid, kind, -1, "the id holds a " + std::string(kindName(int(pos & dbFlagsMask))) + " (" +
                                    wanted + ")");
  }
  throwDamaged(oid, kind, -1,
               "it lies outside the file's objects (at offset " + number(pos & ~dbFlagsMask) + ")");
}

// The row `from` is named as damaged, since its own link disagreed; `oid` appears only in the
// text.
void dbDatabaseInternals::throwBrokenChain(oid_t oid, oid_t from, bool backward) {
  throwDamaged(from, 0, -1,
               std::string("its ") + (backward ? "previous" : "next") + " row " + number(oid) +
                   " does not link back to it");
}

// ---------------------------------------------------------------------------
// The failures of stored_record.h

void dbThrowDamaged(byte const* record, long field, std::string const& why) {
  dbDatabaseInternals* db = dbDatabaseInternals::holdingAddress(record);
  if (db == nullptr) {  // a record image built aside, not a stored row
    throw dbException(dbDamagedRecord, ("a record is damaged: " + why).c_str(), 0);
  }
  db->throwDamaged(db->idOfRecordAt(record), 0, field, why);
}

// The pair is copied out with memcpy, so it is read whatever its alignment. Its offset is taken
// from `base`, so start is that base's distance from the record plus offs, e.g. base == record
// with offs 100 gives 100. The field named is the pair's own offset in the record.
void dbThrowDamagedString(byte const* record, byte const* base, byte const* pair) {
  dbStoredRecord r(record);
  dbVarying v;
  std::memcpy(&v, pair, sizeof v);
  uint64_t start = uint64_t(base - record) + v.offs;
  std::string why;
  if (v.size <= 0) {
    why = "its string has length " + std::to_string(v.size) + " (at least its NUL is stored)";
  } else {
    why = "its string of " + number(uint32_t(v.size)) + " bytes at offset " + number(start) +
          " runs past the record's end (" + number(r.size) + " bytes)";
  }
  dbThrowDamaged(record, long(pair - record), why);
}

void dbThrowDamagedArray(byte const* record, byte const* base, byte const* pair, size_t elementSize,
                         size_t alignment) {
  dbStoredRecord r(record);
  dbVarying v;
  std::memcpy(&v, pair, sizeof v);
  uint64_t start = uint64_t(base - record) + v.offs;
  std::string array = "its array of " + number(uint32_t(v.size)) + " elements of " + number(elementSize) +
                      " bytes at offset " + number(start);
  // A negative count is reported first, then a misaligned start (e.g. start 41 with alignment 4
  // leaves 1), and otherwise the array's running past the end.
  std::string why = v.size < 0 ? "its array has " + std::to_string(v.size) + " elements"
                    : start % alignment != 0
                        ? array + " is not aligned to " + number(alignment) + " bytes"
                        : array + " runs past the record's end (" + number(r.size) + " bytes)";
  dbThrowDamaged(record, long(pair - record), why);
}

void dbThrowDamagedField(byte const* record, size_t offset, size_t size) {
  dbStoredRecord r(record);
  // An offset of 0 means the size word itself is short of the fixed part, so no field is named.
  // dbThrowDamaged throws, so the call below is not reached in that case.
  if (offset == 0) {
    dbThrowDamaged(record, -1,
                   "its size word says " + number(r.size) + " bytes, less than its table's fixed part of " +
                       number(size));
  }
  dbThrowDamaged(record, long(offset),
                 "the field lies past the record's end (" + number(r.size) + " bytes)");
}
