// The list command (9) of the command table: one page of one table as rows
// of text cells for a client's grid.
//
// Request body (its parts are coded in protocol.h): the table name
// (string), then per table
//   "Employee"  condition                        (no paging)
//   "Drug", "Label", "Ill", "Patient"
//               condition, int32 start
//   "Booking", "Checking"
//               int32 from, int32 to, condition, int32 start
//   "EmpMsg"    int32 requester, int32 from, int32 to, condition,
//               int32 start
//   "IllName"   nothing
// from and to are date stamps (seconds since 1970), both ends included.
//
// The condition is query text that the client writes from its search
// fields; it is compiled for the table as the engine reads it (the text
// after a complete condition and its ORDER BY part is ignored). An empty
// condition selects every record. A condition that does not compile, or
// that fails while it is evaluated (a division by zero, a null reference),
// selects nothing. Where the server adds a clause or an ordering of its
// own, the client's condition and ordering are taken apart and put in
// place (client_condition.h): the condition in parentheses of its own,
// the server's ordering only when the client gives none.
//
// Refused: a condition or ordering that reads an employee's password, by
// any path (Employee.password, EmpMsg's fromEmployee.password, ...), in
// any list; it would answer yes or no about the password. The refusal is
// logged (table, reason, the session's employee and address) and answered
// with int32 statusFailed (-2) in place of the count, then the empty
// string (and, for "EmpMsg", an empty staff list).
//
// A page reply is: int32 count of selected records, the rows from the
// start index on, at most listPageSize of them and no more than fit in
// largestListPageBytes (at least one when any are left), then an empty
// string. A client asks for the next page from where this one ended.
// Every text cell shows at most largestStoredText bytes of its text
// (protocol.h; a longer one was stored before that bound was kept). A start at or past the count, or a
// negative one, gives the count and the empty string. The first cell of
// every row is the record's oid as text (never empty), so a client reads
// rows until it meets an empty first cell.
//
// Rows (amounts are written by common/numbers/number_format.h, dates as
// "yyyy/M/d HH:MM" in the server's local time):
//   Employee  int32 oid (raw), id, name; every selected record, no paging,
//             up to the bound of reply_bound.h (the count is that of the
//             rows sent)
//   Drug      oid, id, name, function, remark, totalQuantity, quantity
//   Label     oid, id, name
//   Ill       oid, id, name, description, remark, price
//   Patient   oid, id, engName, chiName, hkid, tel, address, remark;
//             "order by id" unless the condition orders itself
//   Booking   oid, date, the patient's id, engName, chiName, tel, remark
//   Checking  oid, date, the patient's id, engName, chiName, history and
//             the sum of the illnesses' fees
//   IllName   every illness name in name order (no count, no paging),
//             then an empty string; names that are empty are left out;
//             the names stop at the bound of reply_bound.h
//   EmpMsg    see below
// Without a condition, bookings are those within [from, to] oldest first
// and consultations those within [from, to] newest first; with one, the
// condition replaces the date range and both list oldest first.
//
// "EmpMsg", the staff-message list of requester r: for r > 0 the messages
// within [from, to] from r, to r or to everybody; for r <= 0 those from or
// to -r only. The client's condition (which starts with " and ", taken
// off) must compile on its own, else the list is refused; it is joined as
// "(server clause) and (condition)", so it narrows the requester's
// messages and never widens them. Newest first unless the condition
// orders itself. Listing marks everything up to now as read for the
// requester (Employee.messageDate); a refused list marks nothing. Reply:
// the page (rows: oid,
// int32 transDate stamp (raw), the sender's name, the addressee's name or
// "所有" (everybody), the message up to and including its first line
// feed), then the logged-in staff (oid as text and name, in login order,
// up to the bound of reply_bound.h) and an empty string. A deleted sender or addressee lists with an empty
// name. An r that names no employee, or another employee than the one
// logged in on the session, gives an empty page and the staff.
//
// Reads follow the staff rights (staff_rights.h): a list the employee may
// not read is answered in its own shape - "IllName" with the empty string
// alone, the others with int32 statusFailed in place of the count and the
// empty string ("EmpMsg" and an empty staff list) - and a session whose
// employee record is gone ends after that answer. Without the employee
// screen, the "Employee" list takes no condition (refused as above and
// logged): it names the staff for the messages and tests nothing else.
//
// An unknown table name gets one empty string.
#pragma once

#include <stddef.h>

#include "service/reply_bound.h"

class WWWconnection;
struct ServiceContext;

// The largest page size the server setup allows (ServerSetup.maxCount): no
// page reply holds more rows, and clients refuse one that does.
inline constexpr int largestListPageSize = 10000;
// The most bytes the rows of one page take (unless its one row takes
// more; reply_bound.h).
inline constexpr size_t largestListPageBytes = largestReplyRowsBytes;
// More employees than any clinic has: clients refuse a longer employee
// list (it is not paged).
inline constexpr int largestEmployeeList = 10000;

// Receives the request, begins the exclusive transaction and appends the
// reply; the command server commits and sends it. Always true.
bool handleList(ServiceContext& context, WWWconnection& con);
