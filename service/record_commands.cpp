// The get, insert, update and delete commands (see record_commands.h): the
// per-table dispatch, the child rows of get replies and the extras that
// inserts and updates carry after their record.
#include "service/record_commands.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/numbers/number_format.h"
#include "database/vexla_database.h"
#include "service/cell_text.h"
#include "service/named_request.h"
#include "service/protocol.h"
#include "service/record_encoding.h"
#include "service/reply_bound.h"
#include "service/service_context.h"
#include "service/staff_rights.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

namespace {

// Thrown when a request cannot be carried out as a whole (an oid of the
// wrong table, an illness that cannot be numbered, a stock that would
// overflow): the command is rolled back and answered `status`, and the
// session goes on.
struct RequestRefused {
  int32_t status = statusFailed;
};

template <class T>
void requireRecord(int32_t oid) {
  if (!recordExists<T>(oid)) throw RequestRefused();
}

// Who asks: the rights of the employee logged in on the session, and how
// far they reach for the command's write (any for a get).
struct Requester {
  StaffRights rights;
  WriteScope scope = WriteScope::any;
};

// Positions `cursor` on record `oid`; a record that is not there (any more)
// refuses the request rather than failing as an internal check.
template <class T>
void findOrRefuse(dbCursor<T>& cursor, int32_t oid) {
  if (!findRecord(cursor, oid)) throw RequestRefused();
}

// Reads a part of the request; a list in it longer than maxRequestEntries
// refuses the request.
template <class Part>
Part readPart(WWWconnection& con) {
  Part part;
  if (!decode(part, con)) throw RequestRefused();
  return part;
}

// ---------------------------------------------------------------------------
// Reading the extras

// The oids of T's records (OidListExtras); each must name a record.
template <class T>
std::vector<int32_t> readOidList(WWWconnection& con) {
  std::vector<int32_t> oids = readPart<OidListExtras>(con).oids;
  for (int32_t oid : oids) requireRecord<T>(oid);
  return oids;
}

template <class T>
void assignList(dbArray<dbReference<T>>& list, std::vector<int32_t> const& oids) {
  list.clear();
  for (int32_t oid : oids) list.append(dbReference<T>(oid_t(oid)));
}

// Reads the extras of a consultation whole and checks every oid in them
// before anything is applied.
ConsultationExtras readConsultationExtras(WWWconnection& con) {
  ConsultationExtras extras = readPart<ConsultationExtras>(con);
  for (TreatedIllness const& entry : extras.illnesses) {
    if (entry.key != illnessByNameOid) requireRecord<Ill>(entry.key);
  }
  for (GivenDrug const& entry : extras.drugs) requireRecord<Drug>(entry.key);
  return extras;
}

// ---------------------------------------------------------------------------
// Consultations

// The illness named exactly `name`; when there is none, a new one with
// that name and `fee` as its usual price, numbered after the highest
// illness (1000 in an empty table).
dbReference<Ill> illnessByName(char const* name, int32_t fee) {
  dbCursor<Ill> found;
  dbQuery byName("name=");
  byName.addString(name);
  if (found.selectByQuery(byName) > 0) return found.currentId();
  Ill ill;
  ill.name = name;
  ill.price = fee;
  ill.version = 0;
  if (!nextNumber<Ill>(firstIllnessCreatedByName, &ill.id)) throw RequestRefused();
  return dbReference<Ill>(oid_t(storeNew(ill)));
}

// Adds `quantity` to the stock of `drug` (negative takes it away; the
// stock may go below zero). A stock the sum would carry out of the stored
// type's range (to an infinity) refuses the request: a stored quantity is
// always a number.
void changeStock(dbReference<Drug> drug, float quantity) {
  dbCursor<Drug> cursor(dbCursorForUpdate);
  if (!findRecord(cursor, int32_t(drug.getOid()))) return;
  float stock = cursor->totalQuantity + quantity;
  if (!std::isfinite(stock)) throw RequestRefused();
  cursor->totalQuantity = stock;
  cursor.update();
}

// Gives the stock of a consultation's drugs back.
void giveBackDrugs(std::vector<dbReference<DrugTake>> const& takes) {
  dbCursor<DrugTake> cursor;
  for (dbReference<DrugTake> const& take : takes) {
    if (findRecord(cursor, int32_t(take.getOid()))) changeStock(cursor->drug, cursor->quantity);
  }
}

template <class T>
std::vector<T> copyOf(dbArray<T> const& array) {
  return std::vector<T>(array.get(), array.get() + array.length());
}

// Stores `entries` as the rows of one list of a consultation (`list`),
// whose rows so far are `kept`: each entry in turn takes the next kept row,
// changed in place, and only entries beyond them get new rows; kept rows
// left over are removed. Nobody but the consultation names these rows, so
// keeping them keeps their ids: a save that does not add entries takes no
// new id (space_allocator.h).
template <class Take>
void storeTakes(dbArray<dbReference<Take>>& list, std::vector<dbReference<Take>> const& kept,
                std::vector<Take> const& entries) {
  list.clear();
  dbCursor<Take> cursor(dbCursorForUpdate);
  size_t next = 0;
  for (Take const& entry : entries) {
    // A kept row that is not there (a damaged list) is passed over.
    while (next < kept.size() && !findRecord(cursor, int32_t(kept[next].getOid()))) next++;
    if (next < kept.size()) {
      *cursor.get() = entry;
      cursor.update();
      list.append(kept[next++]);
    } else {
      list.append(insert(entry));
    }
  }
  for (; next < kept.size(); next++) {
    if (findRecord(cursor, int32_t(kept[next].getOid()))) cursor.removeCurrent();
  }
}

// Applies a consultation's extras to the stored consultation `stored`:
// the patient's remark, the illnesses treated (one IllTake each, the
// patient's ills gaining those it lacks) and the drugs given (one DrugTake
// each, taken off the stock). An update gives the stock of its old drugs
// back first and keeps the rows of its old entries (storeTakes).
void applyConsultation(dbCursor<Checking>& stored, ConsultationExtras const& extras) {
  Checking* consultation = stored.get();
  // Copied: changing and storing other records must not touch these.
  std::vector<dbReference<IllTake>> oldIllnesses = copyOf(consultation->illTakes);
  std::vector<dbReference<DrugTake>> oldDrugs = copyOf(consultation->drugTakes);

  std::vector<IllTake> illnesses;
  for (TreatedIllness const& entry : extras.illnesses) {
    IllTake take;
    take.ill = entry.key == illnessByNameOid ? illnessByName(entry.name.c_str(), entry.fee)
                                             : dbReference<Ill>(oid_t(entry.key));
    take.price = entry.fee;
    illnesses.push_back(take);
  }
  storeTakes(consultation->illTakes, oldIllnesses, illnesses);

  dbCursor<Patient> patient(dbCursorForUpdate);
  findOrRefuse(patient, int32_t(consultation->patient.getOid()));  // the rule saw it
  patient->remark = extras.patientRemark.c_str();
  for (IllTake const& take : illnesses) {
    dbArray<dbReference<Ill>>& ills = patient->ills;
    if (std::find(ills.get(), ills.get() + ills.length(), take.ill) == ills.get() + ills.length()) {
      ills.append(take.ill);
    }
  }
  patient.update();

  giveBackDrugs(oldDrugs);
  std::vector<DrugTake> drugs;
  for (GivenDrug const& entry : extras.drugs) {
    DrugTake take;
    take.drug = dbReference<Drug>(oid_t(entry.key));
    take.quantity = entry.quantity;
    take.label = entry.label.c_str();
    drugs.push_back(take);
  }
  storeTakes(consultation->drugTakes, oldDrugs, drugs);
  for (DrugTake const& take : drugs) changeStock(take.drug, -take.quantity);
  stored.update();
}

// Removes the patient's bookings before the last second (23:59:59 local
// time) of the visit's day; a consultation without date counts as today.
void removeBookingsOfVisitDay(dbDateTime visit, dbReference<Patient> patient) {
  dbDateTime dayEnd = visit;
  dayEnd.setTime("23:59");
  int32_t before = dayEnd.getStamp();
  dbCursor<Booking> bookings(dbCursorForUpdate);
  dbQuery query;
  query.addExpression(dbDateTime::lessThan("transDate", &before));
  query.addString(" and patient=").addReference(&patient);
  if (bookings.selectByQuery(query) > 0) bookings.removeSelected();
}

// ---------------------------------------------------------------------------
// Extras of the other tables, applied to the record just stored

template <class T>
using Extras = void (*)(dbCursor<T>& stored, WWWconnection& con, Requester const& who);

template <class T>
void noExtras(dbCursor<T>&, WWWconnection&, Requester const&) {}

// Only staff messages sent after an employee was created count as new.
void stampNewEmployee(dbCursor<Employee>& stored, WWWconnection&, Requester const&) {
  stored->messageDate = dbDateTime::current();
  stored.update();
}

void checkMessageAddresses(EmpMsg const& message) {
  requireRecord<Employee>(int32_t(message.fromEmployee.getOid()));
  if (!message.toEmployee.isNull()) requireRecord<Employee>(int32_t(message.toEmployee.getOid()));
}

// Staff messages are sent, changed and deleted by their sender only, and
// the sender is whoever is logged in: nobody writes in another's name.
void requireSender(EmpMsg const& message, Requester const& who) {
  if (int32_t(message.fromEmployee.getOid()) != who.rights.employee) throw RequestRefused();
}

void checkMessage(dbCursor<EmpMsg>& stored, WWWconnection&, Requester const& who) {
  requireSender(*stored.get(), who);
  checkMessageAddresses(*stored.get());
}

// A message is stamped with the server's time, and the sender has seen
// everything up to it.
void stampNewMessage(dbCursor<EmpMsg>& stored, WWWconnection& con, Requester const& who) {
  checkMessage(stored, con, who);
  dbDateTime now = dbDateTime::current();
  stored->transDate = now;
  stored.update();
  dbCursor<Employee> sender(dbCursorForUpdate);
  findOrRefuse(sender, int32_t(stored->fromEmployee.getOid()));
  sender->messageDate = now;
  sender.update();
}

// The booking's patient takes the remark sent with it.
void applyBookingRemark(dbCursor<Booking>& stored, WWWconnection& con, Requester const&) {
  dbCursor<Patient> patient(dbCursorForUpdate);
  findOrRefuse(patient, int32_t(stored->patient.getOid()));  // the rule saw it
  BookingExtras extras = readPart<BookingExtras>(con);
  patient->remark = extras.patientRemark.c_str();
  patient->version = nextVersion(patient->version);
  patient.update();
}

void applyUsualDrugs(dbCursor<Ill>& stored, WWWconnection& con, Requester const&) {
  std::vector<int32_t> drugs = readOidList<Drug>(con);
  assignList(stored->drugs, drugs);
  stored.update();
}

void applyPatientIllnesses(dbCursor<Patient>& stored, WWWconnection& con, Requester const&) {
  std::vector<int32_t> ills = readOidList<Ill>(con);
  assignList(stored->ills, ills);
  stored.update();
}

void applyNewConsultation(dbCursor<Checking>& stored, WWWconnection& con, Requester const&) {
  applyConsultation(stored, readConsultationExtras(con));
  removeBookingsOfVisitDay(stored->transDate, stored->patient);
}

void applyChangedConsultation(dbCursor<Checking>& stored, WWWconnection& con,
                              Requester const&) {
  applyConsultation(stored, readConsultationExtras(con));
}

// ---------------------------------------------------------------------------
// Child rows of get replies

// The first three cells of a child row about `ref`: its oid, id and name
// cut to largestRowNameBytes (the last two empty when the record is gone).
// Returns the record or null.
template <class T>
T const* writeRowStart(dbCursor<T>& cursor, dbAnyReference ref, WWWconnection& con) {
  int32_t oid = int32_t(ref.getOid());
  con.appendString(oidToText(oid).c_str());
  bool found = findRecord(cursor, oid);
  con.appendString(found ? std::to_string(cursor->id).c_str() : "");
  std::string_view name = found ? cutText(cursor->name, largestRowNameBytes) : "";
  con.appendBytes(name.data(), name.size());
  con.appendInt8(0);
  return found ? cursor.get() : nullptr;
}

template <class T>
void noRows(T const&, WWWconnection&) {}

// Illnesses treated with their fees, then drugs given with quantity and
// label; each list ends with an empty string. Not cut at the bound: the
// editor saves the rows back whole (a drug left out would be given back to
// the stock and lost), and they are no more than the consultation's own
// save could carry (maxRequestEntries of each, its labels within one
// request) besides the names, which are cut.
void writeConsultationRows(Checking const& consultation, WWWconnection& con) {
  dbCursor<IllTake> illTake;
  dbCursor<Ill> ill;
  for (dbReference<IllTake> const& ref : copyOf(consultation.illTakes)) {
    if (!findRecord(illTake, int32_t(ref.getOid()))) continue;
    writeRowStart(ill, illTake->ill, con);
    con.appendString(formatNumber(illTake->price, true, -1).c_str());
  }
  con.appendString("");
  dbCursor<DrugTake> drugTake;
  dbCursor<Drug> drug;
  for (dbReference<DrugTake> const& ref : copyOf(consultation.drugTakes)) {
    if (!findRecord(drugTake, int32_t(ref.getOid()))) continue;
    writeRowStart(drug, drugTake->drug, con);
    con.appendString(formatDecimals(drugTake->quantity, -1).c_str());
    con.appendString(drugTake->label);
  }
  con.appendString("");
}

// The illness's usual drugs with their usual quantity, up to the bound
// (reply_bound.h: more than a save may send back fit within it). Without
// the right to read drugs each row keeps only the drug's oid, which is the
// illness's own (an editor that saves the illness sends it back), and its
// number, name and quantity are empty.
void writeUsualDrugRows(Ill const& illness, bool drugsShown, WWWconnection& con) {
  dbCursor<Drug> drug;
  BoundedRows rows(con);
  for (dbReference<Drug> const& ref : copyOf(illness.drugs)) {
    bool added = rows.append([&] {
      if (!drugsShown) {
        con.appendString(oidToText(int32_t(ref.getOid())).c_str());
        for (int cell = 0; cell < 3; cell++) con.appendString("");
        return;
      }
      Drug const* found = writeRowStart(drug, ref, con);
      con.appendString(formatHundredths(found != nullptr ? found->quantity : 0).c_str());
    });
    if (!added) break;
  }
  con.appendString("");
}

// The patient's illnesses, up to the bound as the usual drugs are.
void writePatientIllnessRows(Patient const& patient, WWWconnection& con) {
  dbCursor<Ill> ill;
  BoundedRows rows(con);
  for (dbReference<Ill> const& ref : copyOf(patient.ills)) {
    if (!rows.append([&] { writeRowStart(ill, ref, con); })) break;
  }
  con.appendString("");
}

// ---------------------------------------------------------------------------
// The commands of one table

template <class T, void (*rows)(T const&, WWWconnection&) = noRows<T>>
void getCommand(WWWconnection& con, Requester const&) {
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<T> cursor;
  if (getOne(cursor, oid, con)) rows(*cursor.get(), con);
}

template <class T, Extras<T> extras = noExtras<T>>
void insertCommand(WWWconnection& con, Requester const& who) {
  T record;
  if (!insertOne(record, con)) return;
  dbCursor<T> stored(dbCursorForUpdate);
  findOrRefuse(stored, record.oid);
  extras(stored, con, who);
}

template <class T>
void anyRecord(T const&, Requester const&) {}

// `mayChange` looks at the stored record before the request's values
// replace it, and throws RequestRefused when the requester may not change
// it.
template <class T, Extras<T> extras = noExtras<T>,
          void (*mayChange)(T const&, Requester const&) = anyRecord<T>>
void updateCommand(WWWconnection& con, Requester const& who) {
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<T> stored(dbCursorForUpdate);
  if (findRecord(stored, oid)) mayChange(*stored.get(), who);
  if (updateOne(stored, oid, con)) extras(stored, con, who);
}

template <class T>
void deleteCommand(WWWconnection& con, Requester const&) {
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<T> stored(dbCursorForUpdate);
  deleteOne(stored, oid, con);
}

// ---- Illnesses ----

// An illness, with its usual drugs as far as the requester reads drugs.
void getIllness(WWWconnection& con, Requester const& who) {
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<Ill> cursor;
  if (getOne(cursor, oid, con)) writeUsualDrugRows(*cursor.get(), mayReadReached(who.rights, "Drug"), con);
}

// ---- Employees ----

// The own record comes whole. Of another's, the password goes only to
// those who may change any employee, the workstation and the permission
// words only to those with the employee screen; everybody else gets them
// empty (0), and the name for the staff messages.
void getEmployee(WWWconnection& con, Requester const& who) {
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<Employee> cursor;
  if (!findRecord(cursor, oid)) {
    encode(Status{statusFailed}, con);
    return;
  }
  Employee shown = *cursor.get();
  bool own = oid == who.rights.employee;
  if (!own && !who.rights.mayUpdate(pbEmployee)) shown.password = "";
  if (!own && !who.rights.mayOpen(pbEmployee)) {
    shown.hdsn = 0;
    shown.permission = shown.insertPermission = shown.updatePermission = shown.deletePermission = 0;
  }
  encode(Status{statusOk}, con);
  writeRecord(shown, con);
}

// Everything of an employee record but its password and version.
struct EmployeeDetails {
  std::string id, name, remark, email, telephone;
  int32_t permission, insertPermission, updatePermission, deletePermission, hdsn;

  explicit EmployeeDetails(Employee const& e)
      : id(e.id), name(e.name), remark(e.remark), email(e.email), telephone(e.telephone),
        permission(e.permission), insertPermission(e.insertPermission),
        updatePermission(e.updatePermission), deletePermission(e.deletePermission),
        hdsn(e.hdsn) {}
  bool operator==(EmployeeDetails const&) const = default;
};

// With the employee screen's update right any employee changes; without
// it only the requester's own record, and of that only the password (the
// client sends the whole record back with the new password in it).
void updateEmployee(WWWconnection& con, Requester const& who) {
  if (who.scope == WriteScope::any) {
    updateCommand<Employee>(con, who);
    return;
  }
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<Employee> stored(dbCursorForUpdate);
  if (oid != who.rights.employee || !findRecord(stored, oid)) throw RequestRefused();
  EmployeeDetails before(*stored.get());
  if (!updateOne(stored, oid, con)) return;
  if (!(EmployeeDetails(*stored.get()) == before)) throw RequestRefused();
}

// ---- Staff messages ----

// A message is read by its sender and its addressee, or by everybody when
// it is addressed to everybody.
void getMessage(WWWconnection& con, Requester const& who) {
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<EmpMsg> message;
  if (findRecord(message, oid) && !message->toEmployee.isNull() &&
      int32_t(message->toEmployee.getOid()) != who.rights.employee) {
    requireSender(*message.get(), who);
  }
  getOne(message, oid, con);
}

// Another's message is changed by nobody, and is answered as a missing
// one: an update tells nobody which messages exist.
void requireOwnMessage(EmpMsg const& message, Requester const& who) {
  if (int32_t(message.fromEmployee.getOid()) != who.rights.employee) throw RequestRefused{statusNotFound};
}

// Only the sender may delete a staff message. The request names the
// employee who asks, which must be the one logged in.
void deleteMessage(WWWconnection& con, Requester const& who) {
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<EmpMsg> message(dbCursorForUpdate);
  if (!findRecord(message, oid)) {
    encode(Status{statusFailed}, con);
    return;
  }
  if (readPart<AskingEmployee>(con).oid != who.rights.employee) throw RequestRefused();
  requireSender(*message.get(), who);
  deleteOne(message, oid, con);
}

// "EmpMsgCheck": how many messages to the employee or to everybody came
// after the employee's messageDate. Each employee asks for themselves.
void countNewMessages(WWWconnection& con, Requester const& who) {
  int32_t oid = readPart<RecordKey>(con).oid;
  dbCursor<Employee> employee;
  if (oid != who.rights.employee || !findRecord(employee, oid)) {
    encode(Status{statusFailed}, con);
    return;
  }
  int32_t seen = employee->messageDate.getStamp();
  dbReference<Employee> addressee{oid_t(oid)};
  dbCursor<EmpMsg> messages;
  dbQuery query;
  query.addExpression(dbDateTime::greaterThan("transDate", &seen));
  query.addString(" and (toEmployee=null or toEmployee=")
      .addReference(&addressee)
      .addString(")");
  encode(Status{messages.selectByQuery(query)}, con);
}

// ---------------------------------------------------------------------------
// Dispatch

typedef void (*TableCommand)(WWWconnection& con, Requester const& who);

struct TableCommands {
  char const* name;
  TableCommand get;
  TableCommand insert;
  TableCommand update;
  TableCommand remove;
};

const TableCommands tableCommands[] = {
    {"Employee", getEmployee, insertCommand<Employee, stampNewEmployee>, updateEmployee,
     deleteCommand<Employee>},
    {"Drug", getCommand<Drug>, insertCommand<Drug>, updateCommand<Drug>, deleteCommand<Drug>},
    {"Label", getCommand<Label>, insertCommand<Label>, updateCommand<Label>, deleteCommand<Label>},
    {"Booking", getCommand<Booking>, insertCommand<Booking, applyBookingRemark>,
     updateCommand<Booking, applyBookingRemark>, deleteCommand<Booking>},
    {"EmpMsg", getMessage, insertCommand<EmpMsg, stampNewMessage>,
     updateCommand<EmpMsg, checkMessage, requireOwnMessage>, deleteMessage},
    {"Checking", getCommand<Checking, writeConsultationRows>,
     insertCommand<Checking, applyNewConsultation>,
     updateCommand<Checking, applyChangedConsultation>, deleteCommand<Checking>},
    {"Ill", getIllness, insertCommand<Ill, applyUsualDrugs>,
     updateCommand<Ill, applyUsualDrugs>, deleteCommand<Ill>},
    {"Patient", getCommand<Patient, writePatientIllnessRows>,
     insertCommand<Patient, applyPatientIllnesses>,
     updateCommand<Patient, applyPatientIllnesses>, deleteCommand<Patient>},
    {"EmpMsgCheck", countNewMessages, nullptr, nullptr, nullptr},
};

TableCommand findCommand(std::string const& table, TableCommand TableCommands::*kind) {
  TableCommands const* entry = findNamed(tableCommands, table);
  return entry != nullptr ? entry->*kind : nullptr;
}

// The common frame of the four handlers: receive the body, take the
// exclusive transaction, check the requester's rights, run the table's
// command. A table the command does not know, a requester without the
// right, or a refused request, is answered -2 and changes nothing; a
// session whose employee is gone ends after that answer. `write` is empty
// for a get.
bool runTableCommand(ServiceContext& context, WWWconnection& con, TableCommand TableCommands::*kind,
                     std::optional<RecordWrite> write) {
  std::string table = receiveNamedRequest(con);
  TableCommand command = findCommand(table, kind);
  Requester who;
  who.rights = sessionRights(context, con);
  bool allowed = write ? (who.scope = writeScope(who.rights, table.c_str(), *write)) != WriteScope::none
                       : mayRead(who.rights, table.c_str(), RecordRead::get);
  if (command == nullptr || !allowed) {
    encode(Status{statusFailed}, con);
    return !who.rights.ended;
  }
  try {
    command(con, who);
  } catch (RequestRefused const& refused) {
    // Nothing of the command may stay: not the record, not its extras.
    context.db.rollback();
    context.db.lock();
    con.reset();
    encode(Status{refused.status}, con);
  }
  return true;
}

}  // namespace

bool handleGet(ServiceContext& context, WWWconnection& con) {
  return runTableCommand(context, con, &TableCommands::get, std::nullopt);
}
bool handleInsert(ServiceContext& context, WWWconnection& con) {
  return runTableCommand(context, con, &TableCommands::insert, RecordWrite::insert);
}
bool handleUpdate(ServiceContext& context, WWWconnection& con) {
  return runTableCommand(context, con, &TableCommands::update, RecordWrite::update);
}
bool handleDelete(ServiceContext& context, WWWconnection& con) {
  return runTableCommand(context, con, &TableCommands::remove, RecordWrite::remove);
}
