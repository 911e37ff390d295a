// The list command (see list_command.h): the per-table request bodies and
// queries, the paging shared by every paged table, the row cells of each
// table and the staff-message list with its logged-in staff.
#include "service/list_command.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "common/numbers/number_format.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/cell_text.h"
#include "service/client_condition.h"
#include "service/command_server.h"
#include "service/date_conditions.h"
#include "service/framing.h"
#include "service/named_request.h"
#include "service/protocol.h"
#include "service/record_encoding.h"
#include "service/reply_bound.h"
#include "service/schema.h"
#include "service/server_log.h"
#include "service/service_settings.h"
#include "service/session_registry.h"
#include "service/staff_rights.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

namespace {

// "所有" (everybody): the addressee cell of a message to all staff.
constexpr char everybody[] = "\xa9\xd2\xa6\xb3";

// ---------------------------------------------------------------------------
// Selecting and paging

// Errors that a query raises while it is evaluated on a record: they come
// from what the client's condition says, not from the database.
bool isEvaluationError(int errorClass) {
  return errorClass == dbArithmeticError || errorClass == dbIndexOutOfRange ||
         errorClass == dbNullReference;
}

// Runs `select` (a select of `cursor`, returning the count); a condition
// that fails on some record selects nothing, as one that does not compile
// does. Any other engine error goes on to the command server.
template <class Select>
int32_t selectOrNothing(dbAnyCursor& cursor, Select select) {
  try {
    return select();
  } catch (dbException const& e) {
    if (!isEvaluationError(e.getErrCode())) throw;
    cursor.reset();
    return 0;
  }
}

template <class T>
using RowWriter = void (*)(T const& record, int32_t oid, WWWconnection& con);

// The page reply: the count, the rows from `start` on (at most the
// context's listPageSize, at least one when any are left, and no more than
// fit in largestListPageBytes), an empty string. Only the page's records are
// selected where the engine can tell the count without the rest
// (selectPage).
template <class T>
void sendPage(ServiceContext& context, dbQuery& query, int32_t start, RowWriter<T> writeRow, WWWconnection& con) {
  // A page size set to 0 or below still gives a page of one row; one
  // stored above the largest the setup allows gives no page a client
  // would refuse.
  int32_t pageSize = std::clamp<int32_t>(context.listPageSize.load(), 1, largestListPageSize);
  dbCursor<T> cursor;
  int32_t count = selectOrNothing(cursor, [&] { return cursor.selectPage(query, start, pageSize); });
  encode(PageCount{count}, con);
  // A row past the bound starts the next page: the client asks from where
  // this one ended.
  BoundedRows rows(con);
  for (T* record = cursor.get(); record != nullptr; record = cursor.next()) {
    if (!rows.append([&] { writeRow(*record, int32_t(cursor.currentId().getOid()), con); })) break;
  }
  con.appendString("");
}

// A page of nothing: the count 0 and the empty string.
void sendEmptyPage(WWWconnection& con) {
  encode(PageCount{0}, con);
  con.appendString("");
}

// ---------------------------------------------------------------------------
// Queries built from a client's text

// What a list does with a query built from a client's text, decided before
// anything runs.
struct Admission {
  enum {
    run,            // select with it
    selectNothing,  // it does not compile: an empty page
    refuse,         // it reads a field the requester may not test
  } verdict;
  std::string why;  // for refuse: what it reads, as the log says it
};

// Compiles `query` for T's table (the select that follows runs this
// compiled form) and looks at what it reads: every field, in whichever
// table a path reaches it, with the session employee's rights.
template <class T>
Admission admit(ServiceContext& context, WWWconnection& con, dbQuery& query) {
  dbCursor<T> probe;
  if (!probe.prepare(query)) return {Admission::selectNothing, ""};
  std::string field = unreadableField(query, sessionRights(context, con));
  if (field.empty()) return {Admission::run, ""};
  return {Admission::refuse, "its condition or order reads " + field};
}

// Why a list is refused, as the log says it.
constexpr char doesNotStandAlone[] = "its condition does not compile on its own";
constexpr char searchesHiddenFields[] = "a condition without the employee screen";

// The employee logged in on the session and where from, for the log.
std::string sessionText(WWWconnection& con) { return describeSession(con); }

// A list the server does not run: logged, then answered with statusFailed
// in place of the count, no rows and, for the staff-message list, no staff
// either.
void refuseList(WWWconnection& con, char const* table, std::string const& why, bool withStaff = false) {
  serverLog(localDateTimeText() + " list of " + table + " refused (" + why + "): " + sessionText(con));
  encode(PageCount{statusFailed}, con);
  con.appendString("");
  if (withStaff) con.appendString("");
}

// The page of a query built from a client's text, once admitted.
template <class T>
void sendClientPage(ServiceContext& context, dbQuery& query, int32_t start, RowWriter<T> writeRow, WWWconnection& con) {
  Admission admission = admit<T>(context, con, query);
  switch (admission.verdict) {
    case Admission::run:
      sendPage(context, query, start, writeRow, con);
      return;
    case Admission::selectNothing:
      sendEmptyPage(con);
      return;
    case Admission::refuse:
      refuseList(con, T::dbDescriptor.getName(), admission.why);
      return;
  }
}

// ---------------------------------------------------------------------------
// Row cells

void appendOid(int32_t oid, WWWconnection& con) { con.appendString(oidToText(oid).c_str()); }

void drugRow(Drug const& drug, int32_t oid, WWWconnection& con) {
  appendOid(oid, con);
  appendNumber(drug.id, con);
  appendTextCell(drug.name, con);
  appendTextCell(drug.function, con);
  appendTextCell(drug.remark, con);
  con.appendString(formatHundredths(drug.totalQuantity).c_str());
  con.appendString(formatHundredths(drug.quantity).c_str());
}

void labelRow(Label const& label, int32_t oid, WWWconnection& con) {
  appendOid(oid, con);
  appendNumber(label.id, con);
  appendTextCell(label.name, con);
}

void illnessRow(Ill const& ill, int32_t oid, WWWconnection& con) {
  appendOid(oid, con);
  appendNumber(ill.id, con);
  appendTextCell(ill.name, con);
  appendTextCell(ill.description, con);
  appendTextCell(ill.remark, con);
  con.appendString(formatNumber(ill.price, true, -1).c_str());
}

void patientRow(Patient const& patient, int32_t oid, WWWconnection& con) {
  appendOid(oid, con);
  appendNumber(patient.id, con);
  appendTextCell(patient.engName, con);
  appendTextCell(patient.chiName, con);
  appendTextCell(patient.hkid, con);
  appendTextCell(patient.tel, con);
  appendTextCell(patient.address, con);
  appendTextCell(patient.remark, con);
}

// The patient cells of a booking or consultation row: id, engName,
// chiName and, for bookings, tel and remark. A patient that cannot be
// found gives empty cells.
void patientCells(dbReference<Patient> ref, bool withContact, WWWconnection& con) {
  dbCursor<Patient> patient;
  bool found = findRecord(patient, int32_t(ref.getOid()));
  con.appendString(found ? std::to_string(patient->id).c_str() : "");
  appendTextCell(found ? patient->engName : "", con);
  appendTextCell(found ? patient->chiName : "", con);
  if (!withContact) return;
  appendTextCell(found ? patient->tel : "", con);
  appendTextCell(found ? patient->remark : "", con);
}

void bookingRow(Booking const& booking, int32_t oid, WWWconnection& con) {
  appendOid(oid, con);
  con.appendString(dateTimeText(booking.transDate).c_str());
  patientCells(booking.patient, true, con);
}

void consultationRow(Checking const& consultation, int32_t oid, WWWconnection& con) {
  appendOid(oid, con);
  con.appendString(dateTimeText(consultation.transDate).c_str());
  patientCells(consultation.patient, false, con);
  appendTextCell(consultation.history, con);
  con.appendString(formatNumber(double(consultationFee(consultation)), true, -1).c_str());
}

// The name of an employee; "" when the employee has been deleted.
std::string employeeName(dbReference<Employee> ref) {
  dbCursor<Employee> employee;
  return findRecord(employee, int32_t(ref.getOid())) ? std::string(cutCell(employee->name)) : "";
}

// The text up to and including its first line feed; all of it without one
// (as a cell shows it).
std::string firstLine(char const* text) {
  std::string_view cell = cutCell(text);
  size_t lineFeed = cell.find('\n');
  return std::string(lineFeed != std::string_view::npos ? cell.substr(0, lineFeed + 1) : cell);
}

void messageRow(EmpMsg const& message, int32_t oid, WWWconnection& con) {
  appendOid(oid, con);
  encode(MessageListEntry{message.transDate.getStamp(), employeeName(message.fromEmployee),
                          message.toEmployee.isNull() ? everybody : employeeName(message.toEmployee),
                          firstLine(message.message)},
         con);
}

// ---------------------------------------------------------------------------
// The tables

// Tables listed by their condition alone: condition text, int32 start.
// The text is the query as it stands.
template <class T, RowWriter<T> writeRow>
void listByCondition(ServiceContext& context, WWWconnection& con) {
  ListCondition filter;
  decode(filter, con);
  PageStart page;
  decode(page, con);
  dbQuery query;
  addText(query, filter.condition.c_str());
  sendClientPage(context, query, page.start, writeRow, con);
}

// Patients: the client's sort box sends its own ORDER BY; without one the
// list follows the patient numbers.
void listPatients(ServiceContext& context, WWWconnection& con) {
  ListCondition filter;
  decode(filter, con);
  PageStart page;
  decode(page, con);
  std::optional<ClientCondition> client = readClientCondition(Patient::dbDescriptor, filter.condition.c_str());
  if (!client) return sendEmptyPage(con);
  dbQuery query;
  addClientCondition(query, *client);
  if (!addClientOrdering(query, *client)) addText(query, " order by id");
  sendClientPage(context, query, page.start, patientRow, con);
}

// Bookings and consultations: int32 from, int32 to, condition, int32
// start. Without a condition, the date range in the table's order; a
// condition replaces the range and lists oldest first unless it orders
// itself.
template <class T, RowWriter<T> writeRow, bool newestFirst>
void listByDate(ServiceContext& context, WWWconnection& con) {
  ListDateRange filter;
  decode(filter, con);
  PageStart page;
  decode(page, con);
  // The query binds the range by address.
  int32_t from = filter.from;
  int32_t to = filter.to;
  char const* text = filter.condition.c_str();
  int32_t start = page.start;
  dbQuery query;
  if (*text == '\0') {
    query.addExpression(dbDateTime::between("transDate", &from, &to));
    addDateOrder(query, "transDate", newestFirst);
  } else {
    std::optional<ClientCondition> client = readClientCondition(T::dbDescriptor, text);
    if (!client) return sendEmptyPage(con);
    addClientCondition(query, *client);
    if (!addClientOrdering(query, *client)) addDateOrder(query, "transDate", false);
  }
  sendClientPage(context, query, start, writeRow, con);
}

// The employee's oid as text and name for every logged-in session, then
// an empty string.
// The staff stop at the bound (the layout has no count).
void appendLoggedInStaff(ServiceContext& context, WWWconnection& con) {
  BoundedRows rows(con);
  for (SessionEntry const& entry : context.sessions.entries()) {
    bool added = rows.append([&] {
      appendOid(entry.oid, con);
      appendTextCell(entry.name, con);
    });
    if (!added) break;
  }
  con.appendString("");
}

// Staff messages: int32 requester, int32 from, int32 to, condition, int32
// start (see list_command.h). The server's clause keeps the list to the
// requester's messages; the client's condition can only narrow it: it is
// read on its own (past the " and " the client starts it with) and joined
// as "(server clause) and (client condition)", its ordering kept apart.
void listMessages(ServiceContext& context, WWWconnection& con) {
  ListMessages filter;
  decode(filter, con);
  int32_t requester = filter.requester;
  int32_t from = filter.from;
  int32_t to = filter.to;
  char const* text = filter.condition.c_str();
  char const* afterAnd = withoutLeadingAnd(text);
  std::optional<ClientCondition> client = readClientCondition(EmpMsg::dbDescriptor, afterAnd);
  // "and" with nothing after it does not stand on its own either.
  if (!client || (afterAnd != text && client->condition.empty())) {
    return refuseList(con, "EmpMsg", doesNotStandAlone, true);
  }
  bool withEverybody = requester > 0;
  if (!withEverybody) {
    // -INT32_MIN does not exist; no employee has that oid anyway.
    requester = requester == INT32_MIN ? 0 : -requester;
  }
  // Each employee lists their own messages: naming anybody else is
  // answered as for a requester that names no employee.
  if (requester != sessionRights(context, con).employee) requester = 0;
  dbReference<Employee> who{oid_t(requester)};

  dbQuery query;
  query.addExpression(dbDateTime::between("transDate", &from, &to));
  addText(query, " and (fromEmployee=");
  query.addReference(&who);
  addText(query, withEverybody ? " or toEmployee=null or toEmployee=" : " or toEmployee=");
  query.addReference(&who);
  addText(query, ")");
  if (!client->condition.empty()) addText(query, " and ");
  addClientCondition(query, *client);
  if (!addClientOrdering(query, *client)) addDateOrder(query, "transDate", true);
  Admission admission = admit<EmpMsg>(context, con, query);
  switch (admission.verdict) {
    case Admission::run:
      break;
    case Admission::selectNothing:  // the parts compiled, the whole passes a compiler bound
      return refuseList(con, "EmpMsg", doesNotStandAlone, true);
    case Admission::refuse:
      return refuseList(con, "EmpMsg", admission.why, true);
  }

  dbCursor<Employee> employee(dbCursorForUpdate);
  if (!findRecord(employee, requester)) {
    sendEmptyPage(con);
    appendLoggedInStaff(context, con);
    return;
  }
  // Listing marks everything up to now as read.
  employee->messageDate = dbDateTime::current();
  employee.update();

  PageStart page;
  decode(page, con);
  sendPage(context, query, page.start, messageRow, con);
  appendLoggedInStaff(context, con);
}

// Employees: condition; every selected employee, no paging. Without the
// employee screen the list only names the staff (for the messages): a
// condition could test what such an employee does not see.
void listEmployees(ServiceContext& context, WWWconnection& con) {
  ListCondition filter;
  decode(filter, con);
  if (!filter.condition.empty() && !sessionRights(context, con).mayOpen(pbEmployee)) {
    return refuseList(con, "Employee", searchesHiddenFields);
  }
  dbQuery query;
  addText(query, filter.condition.c_str());
  Admission admission = admit<Employee>(context, con, query);
  if (admission.verdict == Admission::refuse) return refuseList(con, "Employee", admission.why);
  vexlaCursor<Employee> cursor;
  int32_t count =
      admission.verdict == Admission::run ? selectOrNothing(cursor, [&] { return cursor.selectByQuery(query); }) : 0;
  // The rows stop at the bound, and the count, which the client reads
  // rows by, is that of the rows sent: it is set once they are.
  size_t countAt = con.outgoingSize();
  encode(PageCount{0}, con);
  BoundedRows rows(con);
  int32_t sent = 0;
  Employee* first = count > 0 ? cursor.seek(0) : nullptr;
  for (Employee* employee = first; employee != nullptr; employee = cursor.next()) {
    bool added = rows.append([&] {
      encode(EmployeeListEntry{int32_t(cursor.currentId().getOid()), std::string(cutCell(employee->id)),
                               std::string(cutCell(employee->name))},
             con);
    });
    if (!added) break;
    sent++;
  }
  wirePutInt32(reinterpret_cast<unsigned char*>(con.extendReply(0)) + countAt, sent);
  con.appendString("");
}

// Every illness name in name order, up to the bound (the layout has no
// count). An empty name would read as the end of the list and hide the
// names after it, so it is left out.
void listIllnessNames(ServiceContext&, WWWconnection& con) {
  dbCursor<Ill> ill;
  dbQuery byName("order by name");
  BoundedRows rows(con);
  if (ill.selectByQuery(byName) > 0) {
    do {
      if (*ill->name != '\0' && !rows.append([&] { appendTextCell(ill->name, con); })) break;
    } while (ill.next() != nullptr);
  }
  con.appendString("");
}

struct ListTable {
  char const* name;
  void (*list)(ServiceContext& context, WWWconnection& con);
};

const ListTable listTables[] = {
    {"Employee", listEmployees},
    {"Drug", listByCondition<Drug, drugRow>},
    {"Label", listByCondition<Label, labelRow>},
    {"Ill", listByCondition<Ill, illnessRow>},
    {"IllName", listIllnessNames},
    {"Patient", listPatients},
    {"Booking", listByDate<Booking, bookingRow, false>},
    {"Checking", listByDate<Checking, consultationRow, true>},
    {"EmpMsg", listMessages},
};

}  // namespace

bool handleList(ServiceContext& context, WWWconnection& con) {
  std::string table = receiveNamedRequest(con);
  ListTable const* entry = findNamed(listTables, table);
  if (entry == nullptr) {
    con.appendString("");  // an unknown table: one empty string
    return true;
  }
  StaffRights rights = sessionRights(context, con);
  if (!mayRead(rights, table.c_str(), RecordRead::list)) {
    // Refused in the list's own shape: no illness names; a page of count
    // statusFailed and no rows, and for the staff messages no staff.
    if (table != "IllName") encode(PageCount{statusFailed}, con);
    con.appendString("");
    if (table == "EmpMsg") con.appendString("");
    return !rights.ended;
  }
  entry->list(context, con);
  return true;
}
