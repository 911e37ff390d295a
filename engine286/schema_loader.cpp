// Loading the stored schema when a database is opened, and the schema
// changes that follow from it (dbDatabaseInternals members; see database_internals.h).
//
// Every registered table descriptor that may use this database is matched
// with the metatable row of the same name: an equal definition is simply
// linked; a changed one gets a new stored definition and every row is
// converted (only by the process that initialises the database: a later
// process with a changed class is refused); a new one gets a new metatable
// row. Then each table's indices are created or dropped to follow its
// fields' index flags.
#include <cstring>
#include <vector>

#include "engine286/database.h"
#include "engine286/hash_index.h"
#include "engine286/row_image.h"
#include "engine286/table_descriptor.h"
#include "engine286/ttree.h"

namespace {

dbTable* tableRow(dbRecord* record) { return reinterpret_cast<dbTable*>(record); }

// Finds the metatable row of table `name`, walking the chain of table rows
// from `position` (where the previous search stopped; 0 = the first row)
// and wrapping from the last row to the first. The row count is read each
// time, so rows appended by earlier steps of the same load are walked too
// and no stored table is ever missed. Leaves `position` after the row
// found.
oid_t findStoredTable(dbDatabaseInternals* db, char const* name, oid_t& position) {
  dbTable const* meta = tableRow(db->getRow(dbMetaTableId));
  int32_t nTables = meta->nRows;
  oid_t id = position != 0 ? position : meta->firstRow;
  for (int32_t i = 0; i < nTables && id != 0; i++) {
    dbTable const* table = tableRow(db->getRow(id));
    oid_t next = table->next != 0 ? table->next : meta->firstRow;
    if (std::strcmp(name, dbStoredTable(table).name()) == 0) {
      position = next;
      return id;
    }
    id = next;
  }
  return 0;
}

// Stored indices stay: a field with a stored T-tree becomes indexed,
// otherwise one with a stored hash index becomes hashed (and joins the
// table's list of such fields, so its index is kept up to date).
// Whether what converting a row reads by the old layout of the ring
// `fields` lies inside the row: the characters of each string and the
// elements of each array (with their own strings and arrays) that the new
// layout takes over. `base` is where the old offsets count from (the row,
// or an array element), `end` the row's end.
bool oldPartsInside(dbFieldDescriptor const* fields, byte const* base, byte const* end) {
  dbFieldDescriptor const* fd = fields;
  do {
    if (fd->method != nullptr) break;
    byte const* from = base + fd->oldOffset;
    dbVarying v;
    if (fd->type == tpString && fd->oldType == tpString) {
      std::memcpy(&v, from, sizeof v);
      if (v.size < 1 || int64_t(v.offs) + v.size > end - base) return false;
    } else if (fd->type == tpArray && fd->oldType == tpArray) {
      std::memcpy(&v, from, sizeof v);
      dbFieldDescriptor const* element = fd->components;
      int64_t stride = element->oldSize;
      if (v.size < 0 || (v.size > 0 && stride <= 0) || int64_t(v.offs) + v.size * stride > end - base) return false;
      for (int32_t i = 0; i < v.size; i++) {
        if (!oldPartsInside(element, base + v.offs + i * stride, end)) return false;
      }
    } else if (fd->type == tpStructure) {
      if (!oldPartsInside(fd->components, base, end)) return false;
    }
  } while ((fd = fd->next) != fields);
  return true;
}

void keepStoredIndices(dbTableDescriptor* table) {
  for (dbFieldDescriptor* fd = table->firstField; fd != nullptr; fd = fd->nextField) {
    if (fd->tTree != 0 && (fd->indexFlags & dbIndexed) == 0) {
      fd->indexFlags |= dbIndexed;
      fd->nextIndexedField = table->indexedFields;
      table->indexedFields = fd;
    } else if (fd->tTree == 0 && fd->hashTable != 0 && (fd->indexFlags & dbHashed) == 0) {
      fd->indexFlags |= dbHashed;
      fd->nextHashedField = table->hashedFields;
      table->hashedFields = fd;
    }
  }
}

}  // namespace

bool dbDatabaseInternals::loadSchema(bool initializing) {
  if (!beginTransaction(isReadOnlyAccess() ? dbSharedLock : dbExclusiveLock)) return false;
  // Schema loading fails as an open error: nothing stays bound, nothing
  // changed stays in the working state.
  auto fail = [this](char const* message) {
    handleError(dbOpenError, message);
    detachTables();
    rollback();
    return false;
  };
  char const* problem = checkMetatableRow(baseAddr, file.getSize(), rootView.currIndex, rootView.currIndexSize);
  if (problem != nullptr) return fail(problem);

  try {
    oid_t position = 0;
    for (dbTableDescriptor* desc = dbTableDescriptor::firstRegistered(); desc != nullptr;
         desc = desc->nextTable) {
      bool cloned = desc->db == dbTableDescriptor::cloneMarker();
      if (desc->db != nullptr && desc->db != dbPublic(this) && !cloned) continue;
      if (!cloned && desc->tableId != 0) continue;  // already attached here
      dbTableDescriptor* table = cloned ? desc->clone(dbPublic(this)) : desc;
      for (dbFieldDescriptor* fd = table->firstField; fd != nullptr; fd = fd->nextField) {
        fd->hashTable = 0;
        fd->tTree = 0;
        fd->attr &= ~dbFieldDescriptor::Updated;
      }
      oid_t tableId = findStoredTable(this, table->name, position);
      if (tableId != 0) {
        if (table->equal(tableRow(getRow(tableId)))) {
          linkTable(table, tableId);
        } else if (!initializing || isReadOnlyAccess()) {
          // Only the process that initialises a writable database may
          // change a stored table (a read-only process could not).
          if (cloned) delete table;
          return fail("Incompatible class definition in application");
        } else {
          requireTransaction(dbExclusiveLock);
          markModified();
          std::string problem = reformatTable(tableId, table);
          if (!problem.empty()) return fail(problem.c_str());
        }
        keepStoredIndices(table);
      } else {
        if (isReadOnlyAccess()) {
          if (cloned) delete table;
          return fail("New table definition can not be added to read only database");
        }
        size_t size = table->definitionSize();
        tableId = allocateRowId();
        records.allocateRow(dbMetaTableId, tableId, size);
        linkTable(table, tableId);
        table->storeDefinition(tableRow(getRow(tableId)));
        markModified();
      }
      if (!isReadOnlyAccess() && !updateIndices(table, initializing)) {
        return fail("Failed to alter indices with active applications");
      }
    }

    for (dbTableDescriptor* table = tables; table != nullptr; table = table->nextDbTable) {
      if (table->cloneOf != nullptr) {
        // A clone refers to the clones of this database.
        for (dbFieldDescriptor* fd = table->firstField; fd != nullptr; fd = fd->nextField) {
          if (fd->refTable == nullptr) continue;
          for (dbTableDescriptor* t = tables; t != nullptr; t = t->nextDbTable) {
            if (t->cloneOf == fd->refTable) fd->refTable = t;
          }
        }
      }
      table->checkInverseReferences();
    }
  } catch (...) {
    detachTables();
    try {
      rollback();
    } catch (...) {
      // The first failure is the one reported.
    }
    throw;
  }
  commit();
  return true;
}

void dbDatabaseInternals::linkTable(dbTableDescriptor* table, oid_t tableId) {
  dbCheck(table->tableId == 0);
  table->db = dbPublic(this);
  table->tableId = tableId;
  table->nextDbTable = tables;
  tables = table;
}

void dbDatabaseInternals::detachTables() {
  dbTableDescriptor* next;
  for (dbTableDescriptor* table = tables; table != nullptr; table = next) {
    next = table->nextDbTable;
    table->nextDbTable = nullptr;
    table->tableId = 0;
    if (table->cloneOf != nullptr) {
      delete table;
    } else if (!table->fixedDatabase) {
      table->db = nullptr;
    }
  }
  tables = nullptr;
}

std::string dbDatabaseInternals::reformatTable(oid_t tableId, dbTableDescriptor* desc) {
  dbTable* table = tableRow(putRow(tableId));
  int32_t nRows = table->nRows;
  oid_t firstRow = table->firstRow;
  oid_t lastRow = table->lastRow;
  // With rows, the old layout of every field is needed to convert them.
  bool convert = nRows != 0 && !desc->matchStored(table, allowFieldRemoval);

  // Rewrite the definition. Indices still named by the stored fields were
  // not taken over by the new definition: they go.
  linkTable(desc, tableId);
  dbStoredTable stored(table);
  std::vector<oid_t> hashIndices, tTrees;
  for (size_t i = 0; i < stored.fieldCount(); i++) {
    if (stored.entry(i)->hashTable != 0) hashIndices.push_back(stored.entry(i)->hashTable);
    if (stored.entry(i)->tTree != 0) tTrees.push_back(stored.entry(i)->tTree);
  }
  for (oid_t id : hashIndices) dbHashIndex::drop(this, id);
  for (oid_t id : tTrees) dbTTreeIndex::drop(this, id);
  size_t size = desc->definitionSize();
  bool inPlace;
  dbRecord* row = records.resizeRow(tableId, size, &inPlace);
  table = tableRow(row);
  if (inPlace) {
    dbRowImage image(size);
    desc->storeDefinition(tableRow(reinterpret_cast<dbRecord*>(image.get())));
    image.copyTo(row);
  } else {
    desc->storeDefinition(table);
  }
  table->nRows = nRows;
  table->firstRow = firstRow;
  table->lastRow = lastRow;
  if (!convert) return "";

  // Convert every row into the new layout.
  size_t steps = 0;
  for (oid_t oid = firstRow; oid != 0;) {
    requireChainSteps(++steps, oid);
    byte const* old = reinterpret_cast<byte const*>(getRow(oid));
    if (!oldPartsInside(desc->columns, old, old + getRow(oid)->size)) {
      return std::string("Database file was corrupted: row ") + std::to_string(oid) + " of table " + desc->name +
             " has a string or array outside the row (file " + fileName + ")";
    }
    size_t newSize = desc->columns->calculateNewRecordSize(old, desc->fixedSize);
    dbRecord* converted = records.resizeRow(oid, newSize, &inPlace);
    if (inPlace) {
      dbRowImage image(newSize);
      desc->columns->convertRecord(image.get(), old, desc->fixedSize);
      image.copyTo(converted);
    } else {
      byte* bytes = reinterpret_cast<byte*>(converted);
      std::memset(bytes + sizeof(dbRecord), 0, newSize - sizeof(dbRecord));
      desc->columns->convertRecord(bytes, old, desc->fixedSize);
    }
    oid = converted->next;
  }
  return "";
}

bool dbDatabaseInternals::updateIndices(dbTableDescriptor* desc, bool initializing) {
  std::vector<dbFieldDescriptor*> newHashIndices, newTTrees;
  bool forgotten = false;
  int32_t nRows = tableRow(getRow(desc->tableId))->nRows;
  for (dbFieldDescriptor* fd = desc->firstField; fd != nullptr; fd = fd->nextField) {
    if (fd->type == tpStructure) continue;
    // An index a later process would have to create or drop changes what
    // the running applications rely on: only the initialising process may,
    // unless the table itself is new in this transaction.
    bool declaredHashed = (fd->indexFlags & dbHashed) != 0;
    if (declaredHashed && fd->hashTable == 0) {
      if (!initializing && isShared(desc->tableId)) return false;
      fd->hashTable = dbHashIndex::create(this, nRows);
      fd->indexFlags |= dbIndexBeingBuilt;
      newHashIndices.push_back(fd);
    } else if (!declaredHashed && fd->hashTable != 0) {
      if (!initializing) return false;
      fd->hashTable = 0;
      forgotten = true;
    }
    bool declaredIndexed = (fd->indexFlags & dbIndexed) != 0;
    if (declaredIndexed && fd->tTree == 0) {
      if (!initializing && isShared(desc->tableId)) return false;
      fd->tTree = dbTTreeIndex::create(this);
      fd->indexFlags |= dbIndexBeingBuilt;
      newTTrees.push_back(fd);
    } else if (!declaredIndexed && fd->tTree != 0) {
      if (!initializing) return false;
      fd->tTree = 0;
      forgotten = true;
    }
  }
  bool created = !newHashIndices.empty() || !newTTrees.empty();
  if (created) {
    markModified();
    size_t steps = 0;
    for (oid_t oid = tableRow(getRow(desc->tableId))->firstRow; oid != 0; oid = neighbourRow(oid)) {
      requireChainSteps(++steps, oid);
      for (dbFieldDescriptor* fd : newHashIndices) {
        dbHashIndex::insert(this, fd->hashTable, oid, fd->keyField(), int64_t(nRows) * 2);
      }
      for (dbFieldDescriptor* fd : newTTrees) dbTTreeIndex::insert(this, fd->tTree, oid, fd->keyField());
    }
    for (dbFieldDescriptor* fd = desc->firstField; fd != nullptr; fd = fd->nextField) {
      fd->indexFlags &= ~unsigned(dbIndexBeingBuilt);
    }
  }
  if (created || forgotten) {
    // The stored definition names the descriptor's indices; an index it
    // no longer keeps is dropped.
    dbTable* table = tableRow(putRow(desc->tableId));
    // The row holds this descriptor's definition (equal, or just stored).
    dbFieldRecord* entry = const_cast<dbFieldRecord*>(dbStoredTable(table).entry(0));
    for (dbFieldDescriptor* fd = desc->firstField; fd != nullptr; fd = fd->nextField, entry++) {
      if (entry->hashTable != fd->hashTable) {
        if (entry->hashTable != 0) {
          dbCheck(fd->hashTable == 0);
          dbHashIndex::drop(this, entry->hashTable);
        }
        entry->hashTable = fd->hashTable;
      }
      if (entry->tTree != fd->tTree) {
        if (entry->tTree != 0) {
          dbCheck(fd->tTree == 0);
          dbTTreeIndex::drop(this, entry->tTree);
        }
        entry->tTree = fd->tTree;
      }
    }
  }
  return true;
}
