// Which table a row belongs to (dbDatabaseInternals members; see database_internals.h): the
// look-up in this process's map of rows to tables (row_table_map.h), the
// walk of the row chains that builds the map, and the walk that answers
// without it.
#include <vector>

#include "engine286/database.h"
#include "engine286/table_descriptor.h"

namespace {

dbTable const* tableRow(dbRecord const* record) { return reinterpret_cast<dbTable const*>(record); }

}  // namespace

bool dbDatabaseInternals::isRowOfTable(oid_t oid, oid_t tableId) {
  if (tableId == 0 || rootView.currIndex == nullptr || !isUsedRecord(oid)) return false;
  if (accessType == dbConcurrentRead) return isRowOfTableByChain(oid, tableId);
  return rowTables.tableOf(oid, [this](std::vector<oid_t>& tables) { return collectRowTables(tables); }) ==
         tableId;
}

bool dbDatabaseInternals::isRowOfTable(oid_t oid, dbTableDescriptor const* table) {
  if (table == nullptr) return false;
  if (table->db == dbPublic(this)) return isRowOfTable(oid, table->tableId);
  // A descriptor cloned per database: the clone attached to this one.
  for (dbTableDescriptor const* t = tables; t != nullptr; t = t->nextDbTable) {
    if (t->cloneOf == table || (table->cloneOf != nullptr && t->cloneOf == table->cloneOf)) {
      return isRowOfTable(oid, t->tableId);
    }
  }
  return false;
}

dbRowTableMap::dbBuildResult dbDatabaseInternals::collectRowTables(std::vector<oid_t>& tables) {
  tables.assign(rootView.currIndexSize, 0);
  // Every walk is bounded by its chain's row count and stops at an id that
  // is not a record in use, so a damaged chain cannot keep it going.
  // Only headers are read, each one checked to lie inside the file. A row
  // whose header cannot be read ends the walk from the first row (it is
  // still a row of its table, so whoever reads it learns that it is
  // damaged), and the rows after it are found from the last row backwards:
  // the chain is linked both ways.
  auto walk = [&](oid_t tableId) {
    dbTable const* table = tableRowHeader(tableId);
    if (table == nullptr) return;
    oid_t id = table->firstRow;
    bool broken = false;
    for (int32_t n = 0; n < table->nRows && isUsedRecord(id); n++) {
      tables[id] = tableId;
      dbRecord const* row = rowHeader(id);
      if (row == nullptr) {
        broken = true;
        break;
      }
      id = row->next;
    }
    if (!broken) return;
    id = table->lastRow;
    for (int32_t n = 0; n < table->nRows && isUsedRecord(id) && tables[id] != tableId; n++) {
      tables[id] = tableId;
      dbRecord const* row = rowHeader(id);
      if (row == nullptr) break;
      id = row->prev;
    }
  };
  if (dbTable const* metatable = tableRowHeader(dbMetaTableId)) {
    walk(dbMetaTableId);
    oid_t id = metatable->firstRow;
    for (int32_t n = 0; n < metatable->nRows && isUsedRecord(id); n++) {
      walk(id);
      dbRecord const* row = rowHeader(id);
      if (row == nullptr) break;
      id = row->next;
    }
  }
  // Whether what was read is the committed state: no changes of this
  // process or another left pending, no commit half-way.
  locks.cs.enter();
  dbSharedMonitor const* monitor = rootView.monitor;
  dbRowTableMap::dbBuildResult result{
      !modified && monitor->uncommittedChanges == 0 && monitor->commitInProgress == 0, monitor->commitNumber};
  locks.cs.leave();
  return result;
}

bool dbDatabaseInternals::isRowOfTableByChain(oid_t oid, oid_t tableId) {
  if (!isUsedRecord(tableId)) return false;
  dbTable const* t = tableRow(getRow(tableId));
  // Walk towards both ends at once: a row of this table reaches its first
  // or its last row. The walks are bounded by the table's row count, and
  // read only headers that lie inside the file.
  oid_t back = oid, forth = oid;
  for (int32_t steps = 0; steps <= t->nRows; steps++) {
    dbRecord const* b = rowHeader(back);
    dbRecord const* f = rowHeader(forth);
    if (b == nullptr || f == nullptr) return false;
    if (b->prev == 0) return back == t->firstRow;
    if (f->next == 0) return forth == t->lastRow;
    back = b->prev;
    forth = f->next;
  }
  return false;
}
