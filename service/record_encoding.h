// The four generic record operations every record command of the server
// builds on: each reads or writes a main record in its encoding
// (record_codec.h) and runs the table's rule (table_rules.h) inside the
// command's transaction.
//
// Reply statuses (see protocol.h): -1 ok, -2 failed (not found or
// refused by a rule), -3 stale version, -4 no record to update.
#pragma once

#include <stdint.h>

#include "engine286/engine.h"
#include "service/protocol.h"
#include "service/record_codec.h"
#include "service/schema.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

// The version after one more update: int1 arithmetic, 127 wraps to -128.
inline int1 nextVersion(int1 version) { return int1(uint8_t(version) + 1); }

// Appends -1 and the record `oid` of T's table, or -2 when there is none.
// True when found; `cursor` is then on the record.
template <class T>
bool getOne(dbCursor<T>& cursor, int32_t oid, WWWconnection& con) {
  if (!findRecord(cursor, oid)) {
    encode(Status{statusFailed}, con);
    return false;
  }
  encode(Status{statusOk}, con);
  writeRecord(*cursor.get(), con);
  return true;
}

// Stores `record` as a new record of T's table and sets its oid to its own
// record id, in the stored row and in `record`; returns that oid.
template <class T>
int4 storeNew(T& record) {
  dbReference<T> ref = insert(record);
  record.oid = int4(ref.getOid());
  dbCursor<T> stored(dbCursorForUpdate);
  stored.at(ref)->oid = record.oid;
  stored.update();
  return record.oid;
}

// Reads a record into `record`, applies beforeInsert (refused, or a field
// out of its bounds: appends -2, false), stores it, sets its oid to its own
// record id (in the stored row and in `record`) and appends that oid.
template <class T>
bool insertOne(T& record, WWWconnection& con) {
  if (!readRecord(record, con) || !beforeInsert(record)) {
    encode(Status{statusFailed}, con);
    return false;
  }
  encode(Status{storeNew(record)}, con);
  return true;
}

// Reads the request's encoding over record `oid` and stores it with its
// version raised by one. Appends -4 when there is no such record, -3 when
// the version read differs from the stored one, -2 when a field is out of
// its bounds or beforeUpdate refuses, -1 when stored. Only the last leaves
// true and `cursor` (a for-update cursor) on the stored record; otherwise
// nothing is stored.
template <class T>
bool updateOne(dbCursor<T>& cursor, int32_t oid, WWWconnection& con) {
  if (!findRecord(cursor, oid)) {
    encode(Status{statusNotFound}, con);
    return false;
  }
  T* record = cursor.get();
  int1 storedVersion = record->version;
  bool accepted = readRecord(*record, con);
  if (record->version != storedVersion) {
    encode(Status{statusVersionMismatch}, con);
    return false;
  }
  if (!accepted || !beforeUpdate(*record)) {
    encode(Status{statusFailed}, con);
    return false;
  }
  record->version = nextVersion(storedVersion);
  cursor.update();
  encode(Status{statusOk}, con);
  return true;
}

// Removes record `oid` when it exists and beforeDelete agrees (-1, true);
// otherwise appends -2 and answers false.
template <class T>
bool deleteOne(dbCursor<T>& cursor, int32_t oid, WWWconnection& con) {
  if (!findRecord(cursor, oid) || !beforeDelete(*cursor.get())) {
    encode(Status{statusFailed}, con);
    return false;
  }
  cursor.removeCurrent();
  encode(Status{statusOk}, con);
  return true;
}
