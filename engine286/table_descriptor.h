// dbTableDescriptor: one table as the engine sees it, built from the field
// description of a record class.
//
// Every record class registers one descriptor (record_class.h), which joins
// a process-wide list. Opening a database binds the descriptors to it
// (schema_loader.cpp): each is matched with the table of the same name in
// the data file's metatable, whose row it then stands for (tableId). The
// descriptor lays out its fields when it is built: stored offsets from 12
// (after the record header), full names, the flat list of stored fields and
// the lists of hashed, indexed and inverse-reference fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine286/field_descriptor.h"
#include "engine286/file_format.h"

class dbDatabase;

// A metatable row as the schema layer reads it (file_format.h): every part
// the row places itself - its name, its field entries (which must be
// aligned for their int4 words) and their names - is checked against the
// row when the view is made (stored_record.h), so a damaged row throws
// dbDamagedRecord rather than send a read elsewhere. Valid while the row
// stays as it is.
class dbStoredTable {
 public:
  explicit dbStoredTable(dbTable const* row);

  char const* name() const { return tableName; }
  size_t fieldCount() const { return count; }
  // Field entry `i` (i < fieldCount()), in the row.
  dbFieldRecord const* entry(size_t i) const { return entries + i; }
  // A text of entry `i`: its name, its referenced table's or its inverse
  // field's (`text` = &dbFieldRecord::name ...).
  char const* text(size_t i, dbVarying dbFieldRecord::*text) const;

 private:
  dbStoredRecord record;
  char const* tableName;
  dbFieldRecord const* entries;
  size_t count;
};

// Builds the ring of a record class's top-level field descriptors.
typedef dbFieldDescriptor* (*dbDescribeFunc)();

class dbTableDescriptor {
 public:
  // Registers the table `name` of a record class `appSize` bytes long
  // whose fields `describe` gives. `db` binds it to one database (null =
  // whichever database opens it; cloneMarker() = a clone per database).
  // A clone (`cloneOf` not null) stays out of the process-wide list. Lays
  // the fields out; warns on the standard error stream when the described
  // fields do not cover the class.
  dbTableDescriptor(char const* name, dbDatabase* db, size_t appSize,
                    dbDescribeFunc describe, dbTableDescriptor* cloneOf = nullptr);
  // Leaves the process-wide list (unless a clone) and frees the fields.
  ~dbTableDescriptor();
  dbTableDescriptor(const dbTableDescriptor&) = delete;
  dbTableDescriptor& operator=(const dbTableDescriptor&) = delete;

  // The marker database of a descriptor that is cloned for each database.
  static dbDatabase* cloneMarker() { return reinterpret_cast<dbDatabase*>(~uintptr_t(0)); }

  // The head of the process-wide list, most recently registered first.
  // Walk it only while no descriptor is being built or destroyed.
  static dbTableDescriptor* firstRegistered();

  // A top-level field by interned name (pointer comparison); null if none.
  dbFieldDescriptor* findField(char const* name) { return columns->find(name); }
  // A top-level field by name (interned first); null if none.
  dbFieldDescriptor* findFieldByName(char const* name);

  char const* getName() const { return name; }
  dbDatabase* getDatabase() const { return db; }
  oid_t getTableId() const { return tableId; }

  // True when the stored table row `table` describes exactly this layout
  // (columns, fields, fixed size, and per field in order: full name,
  // referenced table, inverse name, offset and type). The stored index
  // ids are then taken into the fields.
  bool equal(dbTable const* table);

  // Prepares a conversion from the stored table row `table` (writable):
  // gives every field its old layout (tpUnknown when new), takes over the
  // stored indices of unchanged fields (clearing them in the row). True
  // when the layouts are equal. Without `allowFieldRemoval` the internal
  // check fails when a stored field is missing from the class.
  bool matchStored(dbTable* table, bool allowFieldRemoval);

  // The size of this table's metatable row.
  size_t definitionSize() const;
  // Writes this table's definition into the metatable row `table` (whose
  // header and size are set): nRows, firstRow and lastRow become 0.
  void storeDefinition(dbTable* table);

  // Finds each inverse reference field's partner in the referenced table;
  // reports dbInconsistentInverseReference (which returns) when it is missing or does not point
  // back.
  void checkInverseReferences();

  // Builds a clone of this descriptor bound to `db`.
  dbTableDescriptor* clone(dbDatabase* db);

  // ---- Members, in the order the engine has always kept them ----

  dbTableDescriptor* nextTable;           // process-wide list
  dbTableDescriptor* nextDbTable = nullptr;  // the database's attached tables
  char const* name;                       // interned
  oid_t tableId = 0;                      // its metatable row; 0 = not attached
  dbFieldDescriptor* columns = nullptr;   // ring of top-level fields
  dbFieldDescriptor* hashedFields = nullptr;
  dbFieldDescriptor* indexedFields = nullptr;
  dbFieldDescriptor* inverseFields = nullptr;
  dbFieldDescriptor* firstField = nullptr;  // flat list of stored fields
  dbFieldDescriptor** nextFieldLink;        // its tail, while building
  dbDatabase* db;
  bool fixedDatabase;
  size_t appSize = 0;    // computed from the described fields
  size_t fixedSize = 0;  // stored fixed part, header included
  size_t nFields = 0;    // stored fields (the flat list)
  size_t nColumns = 0;   // top-level fields
  dbTableDescriptor* cloneOf;
  dbDescribeFunc describe;

 private:
  friend class dbDatabase;

  // The layout state while the fields are laid out.
  struct Layout {
    size_t storedOffset;  // running stored offset
    size_t appSize;       // running application size
    size_t appAlignment;  // largest application alignment so far
  };
  size_t layoutFields(dbFieldDescriptor* first, std::string const& prefix, int appBase,
                      unsigned indexMask, int& attr, Layout& layout);
};
