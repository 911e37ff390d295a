// The rules that guard every insert, update and delete of the clinic's
// main tables, and the two lookups they share with the record commands:
// finding a record by its oid and the next free number of a numbered table.
//
// Each rule takes the record about to be stored or removed and answers
// true (go ahead) or false (refuse; the command then answers -2). The rules
// run inside the command's exclusive transaction, so a number handed out
// here cannot be taken by another client before the record is stored.
//
//   table      beforeInsert          beforeUpdate        beforeDelete
//   Employee   login name unused     login name unique;  not the last staff
//                                    the last staff      manager
//                                    manager keeps the
//                                    rights
//   Patient    numbering             number unique       no consultation or booking names it
//   Drug       numbering             number unique       no illness lists it, no drug given names it
//   Ill        numbering             number unique       no patient lists it, no consultation treated it
//   Label      numbering             number unique       true
//   Checking   patient exists        patient exists      removes its drugs given and illnesses treated
//   Booking    patient exists        patient exists      true
//   EmpMsg     true                  true                true
//
// Numbering: an id of 0 becomes the highest stored id + 1 (1001 in an empty
// table); any other id must be unused. An update keeps the id it carries
// and is refused when another record holds it (0 is tested like any other
// number).
#pragma once

#include <stdint.h>

#include "engine286/engine.h"
#include "service/schema.h"
#include "service/staff_manager.h"

// Positions `cursor` on record `oid` of the cursor's table and fetches it.
// False, leaving the cursor empty, when `oid` is not a live row of that
// table (null, negative, free, another kind of object or another table's
// row). The record is looked up through the object index and the check
// takes constant time, not a search of the table. Must run inside a
// transaction.
template <class T>
bool findRecord(dbCursor<T>& cursor, int32_t oid) {
  if (oid <= 0) {
    cursor.reset();
    return false;
  }
  return cursor.setCurrent(dbReference<T>(oid_t(oid)));
}

// True when `oid` names a record of T's table.
template <class T>
bool recordExists(int32_t oid) {
  dbCursor<T> cursor;
  return findRecord(cursor, oid);
}

// The first automatic number of a table when it is empty.
constexpr int32_t firstAutomaticNumber = 1001;
// The first number of an illness created by name inside a consultation.
constexpr int32_t firstIllnessCreatedByName = 1000;

// Sets `*id` to the highest `id` stored in T's table + 1, or to
// `emptyStart` when the table is empty. False, leaving `*id` alone, when
// the highest id is already the largest int32: numbers never wrap. The
// highest id is the last entry of the id index (T's `id` must be indexed),
// so the cost does not grow with the table.
template <class T>
bool nextNumber(int32_t emptyStart, int4* id) {
  dbCursor<T> cursor;
  if (!cursor.selectIndexLast("id")) {
    *id = emptyStart;
    return true;
  }
  if (cursor->id == INT32_MAX) return false;
  *id = cursor->id + 1;
  return true;
}


bool beforeInsert(Employee& record);
bool beforeUpdate(Employee& record);
bool beforeDelete(Employee& record);

bool beforeInsert(Patient& record);
bool beforeUpdate(Patient& record);
bool beforeDelete(Patient& record);

bool beforeInsert(Drug& record);
bool beforeUpdate(Drug& record);
bool beforeDelete(Drug& record);

bool beforeInsert(Ill& record);
bool beforeUpdate(Ill& record);
bool beforeDelete(Ill& record);

bool beforeInsert(Label& record);
bool beforeUpdate(Label& record);
bool beforeDelete(Label& record);

bool beforeInsert(Checking& record);
bool beforeUpdate(Checking& record);
// Removes the consultation's DrugTake and IllTake records first. The drugs'
// stock is not given back and the patient keeps its illnesses.
bool beforeDelete(Checking& record);

bool beforeInsert(Booking& record);
bool beforeUpdate(Booking& record);
bool beforeDelete(Booking& record);

bool beforeInsert(EmpMsg& record);
bool beforeUpdate(EmpMsg& record);
bool beforeDelete(EmpMsg& record);
