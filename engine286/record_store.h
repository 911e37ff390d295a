// dbRecordStore: the rows of the tables of one open database.
//
// It inserts, updates and removes records with their index entries and
// the inverse references that point back at them, and keeps the row
// chains underneath: a table's rows form a doubly linked chain through
// their headers, from the table row's firstRow to lastRow; new rows are
// appended. Every change goes through its database's copy-on-write
// (putRow, allocate), so the committed state stays intact until the
// commit, and every row appended or unlinked is told to the database's map
// of rows to tables (row_table_map.h). Cursors of the calling thread that
// stand on a changed record are told too (dbTransactionCursor).
//
// Its own state is the bookkeeping of the inverse-reference changes under
// way: the record whose references are being updated and the records
// being removed (which cascades must not remove a second time).
//
// Thread safety: none of its own. insertRecord, updateRecord,
// removeRecord and deleteTableRows begin (or join) the calling thread's
// exclusive transaction themselves, through dbDatabaseInternals::requireTransaction;
// every other operation must be called by the holder of the database's
// exclusive lock, inside its transaction. That lock keeps every other
// thread and process away from the rows and from this object.
#pragma once

#include <cstddef>

#include "engine286/file_format.h"

class dbDatabaseInternals;
class dbTableDescriptor;
class dbFieldDescriptor;
class dbAnyReference;

class dbRecordStore {
 public:
  explicit dbRecordStore(dbDatabaseInternals& db) : db(db) {}
  dbRecordStore(const dbRecordStore&) = delete;
  dbRecordStore& operator=(const dbRecordStore&) = delete;

  // ---- Records (dbDatabaseInternals's facade forwards here) ----

  // Stores `record` (the application object of `table`) as a new row,
  // enters it into the table's indices and the inverse references of its
  // references, and sets `ref` to its id.
  void insertRecord(dbTableDescriptor* table, dbAnyReference* ref, void const* record);
  // Stores `record` as row `oid`: inverse references and indices follow
  // the changed fields; cursors on the row fetch it again.
  void updateRecord(oid_t oid, dbTableDescriptor* table, void const* record);
  // Removes row `oid` with its index entries and inverse references
  // (cascading where the schema says so).
  void removeRecord(dbTableDescriptor* table, oid_t oid);
  // Removes every row of the table and empties its indices.
  void deleteTableRows(dbTableDescriptor* table);

  // ---- The row chain (the schema loader uses these too) ----

  // Places a new row of `size` bytes for id `oid` and appends it to the
  // chain of the table whose metatable row is `tableId`.
  void allocateRow(oid_t tableId, oid_t oid, size_t size);
  // Unlinks row `oid` from its table's chain and frees it with its id.
  void unlinkRow(oid_t tableId, oid_t oid);
  // Gives row `oid` `size` bytes, its header kept (size, links): new space
  // when the committed state uses the row or the size changes, else the
  // row itself (`*inPlace` then true, and the caller must not read the
  // old bytes while writing the new ones).
  dbRecord* resizeRow(oid_t oid, size_t size, bool* inPlace);

 private:
  // A record being removed, on the chain that keeps inverse-reference
  // removal from removing it a second time through cascades.
  struct dbRemoveGuard {
    oid_t oid;
    dbRemoveGuard* next;
  };

  // The calling thread's cursors learn that record `oid` changed (or,
  // `removed`, went).
  void updateCursors(oid_t oid, bool removed = false);
  void addInverseReference(dbFieldDescriptor* fd, oid_t reverseId, oid_t targetId);
  void removeInverseReferences(dbTableDescriptor* table, oid_t oid);
  void removeInverseReference(dbFieldDescriptor* fd, oid_t reverseId, oid_t targetId);

  dbDatabaseInternals& db;
  oid_t updatedRecordId = 0;             // record whose inverse references change
  dbRemoveGuard* removeGuard = nullptr;  // records being removed, innermost first
};
