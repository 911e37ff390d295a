// Staff rights as the server enforces them: the permission words of the
// employee logged in on a session, and which writes of which table they
// allow. The client greys out what an employee may not do; the server
// refuses it as well, with the same masks, so a hand-made request gains
// nothing.
//
// An `Employee` record holds four permission words; bit i of a word stands
// for screen i (`PermissionBit`):
//   permission        the screens the employee may open (bits 0-6)
//   insertPermission  the screens where they may add records (bits 0-5)
//   updatePermission  ... change records
//   deletePermission  ... delete records
//
// What a write of each table needs (any one of the bits named):
//   Patient   insert: patient insert, or booking insert or update (the
//                     booking editor adds a patient on the spot);
//             update / delete: patient update / delete
//   Drug, Ill, Booking, Checking
//             their own screen's insert / update / delete bit
//   Label     drug insert or update for all three (the label phrases are
//             kept from the drug editor, which opens the phrase list with
//             every action enabled)
//   Employee  the employee screen's insert / update / delete bit; without
//             the update bit an employee may still change the password of
//             their own record, and nothing else of it
//   EmpMsg    any employee, for their own messages only (sender = the
//             session's employee)
// The side effects a write carries (a consultation's stock and bookings, a
// booking's patient remark) come with the right to the write itself.
//
// Reads (get, list and report) follow the screens of the permission word,
// and the records those screens read for their pickers and editors (any
// one of the screens named):
//   Patient   patient, booking (picks or adds the patient), consultation
//   Ill       illness, patient (the patient editor picks illnesses),
//             booking (its new patient goes through the patient editor),
//             consultation
//   Drug      drug, illness (usual drugs), consultation
//   Label     drug (the phrases of the drug editor), consultation
//   Booking   booking, consultation (picks the booking of the visit)
//   Checking  consultation
//   IllName   consultation (its illness box)
//   Employee, EmpMsg, EmpMsgCheck
//             every employee (the staff messages name their senders and
//             addressees); only their own messages and count, and of
//             another employee's record no password without the employee
//             screen's update right, no workstation or permission words
//             without the employee screen
//   DrugTake, IllTake (a consultation's drugs and illnesses, never
//             asked for by name)
//             as the consultation
//   reports   the reports screen; a patient's history ("PatientIll") the
//             consultation screen, whose editor shows it
//
// A read reaches further than the table asked for: a list's condition or
// order follows references into other tables ("patient.ills[i].drugs[j]
// .totalQuantity"), and a get sends records nested in the one asked for
// (an illness's usual drugs). What it reaches is read with the right of
// the table it lies in, as if that table were asked for; and in a
// condition or order, whose count and order answer questions about what
// they test, an employee record's password and the time its messages were
// last read (which no screen shows) are read by nobody, its workstation
// and permission words only with the employee screen, whoever's record
// the path reaches.
//
// Rights are read from the stored record for every request, so a change
// counts from the next request on. A session whose employee may no longer
// log in (permission bit 0 cleared), or whose employee record is gone -
// deleted, or its id now another employee's - ends at its next command,
// which is refused.
#pragma once

#include <stdint.h>

#include "service/permission_bits.h"

class Employee;
class WWWconnection;
struct ServiceContext;

// The permission words of the employee logged in on a session.
struct StaffRights {
  int32_t employee = 0;  // the employee's oid; 0 = nobody (or no rights)
  int32_t permission = 0;
  int32_t insertPermission = 0;
  int32_t updatePermission = 0;
  int32_t deletePermission = 0;
  // The session's employee record was gone, or its login right: the
  // login ended in sessionRights(), and the command, refused, must end the
  // session (return false).
  bool ended = false;

  bool loggedIn() const { return employee != 0; }
  bool mayOpen(PermissionScreen screen) const { return (permission & PermissionBit[screen]) != 0; }
  bool mayInsert(PermissionScreen screen) const { return (insertPermission & PermissionBit[screen]) != 0; }
  bool mayUpdate(PermissionScreen screen) const { return (updatePermission & PermissionBit[screen]) != 0; }
  bool mayDelete(PermissionScreen screen) const { return (deletePermission & PermissionBit[screen]) != 0; }
};

// The rights the stored record `employee` (record id `oid`) gives: none
// at all when it may no longer log in. The client reads its own record
// so, to tell why the server refused it something.
StaffRights rightsOfRecord(int32_t oid, Employee const& employee);

// The rights of the employee logged in on `con`, read from their stored
// record; no rights at all when nobody is logged in. When the record is not
// the employee who logged in any more, or the employee may no longer log
// in, the login ends here (logged) and `ended` is set. Must run inside the
// command's transaction.
StaffRights sessionRights(ServiceContext& context, WWWconnection& con);

enum class RecordWrite { insert, update, remove };

// How far a write of one table reaches for an employee.
enum class WriteScope {
  none,        // refused
  ownRecords,  // only records of their own: their own Employee record
               // (password only) or staff messages they send
  any,         // every record of the table
};

// The scope the rights give to `write` on `table` (see the table above);
// none for a table that takes no writes and for nobody logged in.
WriteScope writeScope(StaffRights const& rights, char const* table, RecordWrite write);

enum class RecordRead { get, list, report };

// True when the rights let the employee `read` the table, pseudo-table or
// report `name` (see the table above); false for nobody logged in and for
// a name the table does not know.
bool mayRead(StaffRights const& rights, char const* name, RecordRead read);

// True when the rights let the employee read the records of `table` where
// a path or a nested record reaches them (see above); false for nobody
// logged in and for a table that is read by no client.
bool mayReadReached(StaffRights const& rights, char const* table);

// True when a condition or order may read field `field` (its name in the
// record: "hdsn", "transDate", "drugs") of `table`, reached directly or
// through a path (see above).
bool mayTestField(StaffRights const& rights, char const* table, char const* field);
