// The record commands get (5), insert (6), update (7) and delete (8) of the
// command table: one record of a main table by name and oid, with the
// child rows and side effects that belong to it.
//
// Every request body starts with the table name (string); the parts are
// coded in protocol.h. The handlers receive the body, begin the exclusive
// transaction, append one reply and return true (the session goes on); the
// command server commits and sends.
//
//   get     name, int32 oid         -> -1 and the record (plus child rows
//                                      for Checking, Ill, Patient: the
//                                      names in them cut to
//                                      largestRowNameBytes, the rows of
//                                      Ill and Patient stopping at the
//                                      bound of reply_bound.h), or -2;
//           "EmpMsgCheck", employee oid -> int32 count of the employee's
//                                      new staff messages, or -2
//   insert  name, record, extras    -> the new record's oid, or -2
//   update  name, oid, record, extras -> -1, -2 (rule), -3 (stale version),
//                                      -4 (no such record)
//   delete  name, oid [, requester oid for "EmpMsg"] -> -1 or -2
//
// Extras (read only after the record itself was stored):
//   Booking   the patient's remark (string): replaces the patient's remark
//             and raises the patient's version
//   Checking  the patient's remark (string), the illness list (int32 oid,
//             int32 fee[, name string when the oid is -1], ended by an
//             int32 0) and the drug list (int32 oid, float32 quantity,
//             label string, ended by an int32 0)
//   Ill       usual drugs: int32 drug oids ended by 0
//   Patient   illnesses: int32 illness oids ended by 0
//
// Staff rights (see staff_rights.h): every command needs an employee logged
// in on the session, a get the read right of that employee to the table and
// a write the matching write right; without it the request is answered -2
// and changes nothing (and a session whose employee record is gone ends).
// On top:
//   - an Employee record carries its password only to its owner and to
//     employees with the employee screen's update right (empty otherwise),
//     its workstation and permission words only to its owner and to
//     employees with the employee screen (0 otherwise);
//     without that right an employee changes only the password of their
//     own record;
//   - a staff message is written, changed and deleted only by its sender,
//     who must be the employee logged in (the delete request's requester
//     too), and read only by its sender and addressee (or by everybody
//     when it is addressed to everybody);
//   - "EmpMsgCheck" counts only for the employee logged in.
//
// A request that names an unknown table, or carries an oid that does not
// name a record of the table it should (a patient, illness, drug or
// employee; a message's addressee 0 means everybody), is answered -2 and
// everything the command did is rolled back. An illness given by name that
// cannot be numbered any more (the highest id is the largest int32) is
// refused the same way, and so is a list of the extras with more than
// maxRequestEntries entries, or a consultation with more than
// maxConsultationEntries illnesses or drugs.
#pragma once

#include "service/protocol.h"  // the requests' parts and their bounds

class WWWconnection;
struct ServiceContext;

bool handleGet(ServiceContext& context, WWWconnection& con);
bool handleInsert(ServiceContext& context, WWWconnection& con);
bool handleUpdate(ServiceContext& context, WWWconnection& con);
bool handleDelete(ServiceContext& context, WWWconnection& con);
