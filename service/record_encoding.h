// How the clinic's main records travel between client and server, and the
// four generic record operations every record command builds on.
//
// Encodings, field by field in this order (s = string with its NUL, i32,
// i8, f32, f64; all little-endian; a date is its int32 stamp, a reference
// its int32 record id, 0 = null):
//   Employee  id s, name s, password s, remark s, email s, telephone s,
//             permission i32, insertPermission i32, updatePermission i32,
//             deletePermission i32, hdsn i32, version i8
//   Drug      id i32, name s, function s, remark s, label s,
//             totalQuantity f32, quantity f32, version i8
//   Label     id i32, name s, version i8
//   Ill       id i32, name s, description s, remark s, price i32, version i8
//   Patient   id i32, engName s, chiName s, hkid s, address s, tel s,
//             mobile s, contactPerson s, contactTel s, regDate i32,
//             birthDate f64, sex i8, remark s, version i8
//   Booking   transDate i32, patient i32, version i8
//   Checking  history s, transDate i32, patient i32, version i8
//   EmpMsg    message s, transDate i32, fromEmployee i32, toEmployee i32,
//             version i8
// Never encoded: oid (requests name their record apart from it), the
// arrays (they travel as child rows and list extras) and
// Employee.messageDate.
//
// readRecord stores strings as pointers into the connection's incoming
// buffer: valid until the next message arrives, which is longer than a
// command needs to store them. It checks no reference.
//
// Reply statuses (see protocol.h): -1 ok, -2 failed (not found or
// refused by a rule), -3 stale version, -4 no record to update.
#pragma once

#include <stdint.h>

#include <string>

#include "engine286/typed_cursor.h"
#include "service/protocol.h"
#include "service/schema.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

// The decimal text of a record id: the first cell of every child row and
// list row.
std::string oidToText(int32_t oid);

void writeRecord(Employee const& record, WWWconnection& con);
void writeRecord(Drug const& record, WWWconnection& con);
void writeRecord(Label const& record, WWWconnection& con);
void writeRecord(Ill const& record, WWWconnection& con);
void writeRecord(Patient const& record, WWWconnection& con);
void writeRecord(Booking const& record, WWWconnection& con);
void writeRecord(Checking const& record, WWWconnection& con);
void writeRecord(EmpMsg const& record, WWWconnection& con);

// Read the encoding at the read position into `record`; fields outside the
// encoding keep their values. False when a field is out of its bounds (a
// text longer than largestStoredText, a real that is not finite): a
// server stores no such record.
bool readRecord(Employee& record, WWWconnection& con);
bool readRecord(Drug& record, WWWconnection& con);
bool readRecord(Label& record, WWWconnection& con);
bool readRecord(Ill& record, WWWconnection& con);
bool readRecord(Patient& record, WWWconnection& con);
bool readRecord(Booking& record, WWWconnection& con);
bool readRecord(Checking& record, WWWconnection& con);
bool readRecord(EmpMsg& record, WWWconnection& con);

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
