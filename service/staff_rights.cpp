// The staff rights the server enforces (see staff_rights.h): reading the
// session employee's permission words and the table of what each write
// needs.
#include "service/staff_rights.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include "engine286/engine.h"
#include "service/schema.h"
#include "service/server_log.h"
#include "service/session_commands.h"
#include "service/table_rules.h"
#include "service/www_connection.h"

namespace {

constexpr int32_t bit(PermissionScreen screen) { return PermissionBit[screen]; }

// The bits that grant one write, any one of them in the word it belongs
// to; `ownWithout` gives the employee their own records even without one.
struct Grant {
  int32_t insertBits = 0;
  int32_t updateBits = 0;
  int32_t deleteBits = 0;
  bool ownWithout = false;
};

constexpr Grant byInsert(int32_t bits) { return {bits, 0, 0, false}; }
constexpr Grant byUpdate(int32_t bits) { return {0, bits, 0, false}; }
constexpr Grant byDelete(int32_t bits) { return {0, 0, bits, false}; }
// A table whose records each belong to one employee.
constexpr Grant ownOnly() { return {0, 0, 0, true}; }

// The screen's own bit for each of its writes.
struct TableWrites {
  char const* table;
  Grant insert, update, remove;
};

constexpr TableWrites screenWrites(char const* table, PermissionScreen screen) {
  return {table, byInsert(bit(screen)), byUpdate(bit(screen)), byDelete(bit(screen))};
}

// Label phrases are kept from the drug editor, which the drug list opens
// to add or change a drug.
constexpr Grant drugEditor = {bit(pbDrug), bit(pbDrug), 0, false};

const TableWrites tableWrites[] = {
    // The booking editor adds a patient through the patient dialog.
    {"Patient", {bit(pbPatient) | bit(pbBooking), bit(pbBooking), 0, false},
     byUpdate(bit(pbPatient)), byDelete(bit(pbPatient))},
    screenWrites("Drug", pbDrug),
    screenWrites("Ill", pbIll),
    screenWrites("Booking", pbBooking),
    screenWrites("Checking", pbChecking),
    {"Label", drugEditor, drugEditor, drugEditor},
    // Everybody changes their own password.
    {"Employee", byInsert(bit(pbEmployee)), {0, bit(pbEmployee), 0, true},
     byDelete(bit(pbEmployee))},
    {"EmpMsg", ownOnly(), ownOnly(), ownOnly()},
};

// The screens whose windows read each table (any one of them grants the
// read); get and list alike.
constexpr int32_t anyStaff = bit(pbPatient);  // the right to log in, which every session has

struct TableReads {
  char const* name;
  int32_t screens;
};

const TableReads tableReads[] = {
    {"Patient", bit(pbPatient) | bit(pbBooking) | bit(pbChecking)},
    {"Ill", bit(pbIll) | bit(pbPatient) | bit(pbBooking) | bit(pbChecking)},
    {"Drug", bit(pbDrug) | bit(pbIll) | bit(pbChecking)},
    {"Label", bit(pbDrug) | bit(pbChecking)},
    {"Booking", bit(pbBooking) | bit(pbChecking)},
    {"Checking", bit(pbChecking)},
    {"IllName", bit(pbChecking)},
    {"Employee", anyStaff},
    {"EmpMsg", anyStaff},
    {"EmpMsgCheck", anyStaff},
};

// The records a consultation holds: read where the consultation is.
const TableReads nestedReads[] = {
    {"DrugTake", bit(pbChecking)},
    {"IllTake", bit(pbChecking)},
};

// Fields that a condition or order may test only with more than the right
// to read their table (0: with none).
struct FieldTest {
  char const* table;
  char const* field;
  int32_t screens;
};

const FieldTest fieldTests[] = {
    {"Employee", "password", 0},
    {"Employee", "messageDate", 0},
    {"Employee", "hdsn", bit(pbEmployee)},
    {"Employee", "permission", bit(pbEmployee)},
    {"Employee", "insertPermission", bit(pbEmployee)},
    {"Employee", "updatePermission", bit(pbEmployee)},
    {"Employee", "deletePermission", bit(pbEmployee)},
};

const TableReads reportReads[] = {
    {"Booking", bit(pbReport)}, {"Checking", bit(pbReport)}, {"Drug", bit(pbReport)},
    {"Ill", bit(pbReport)},     {"Patient", bit(pbReport)},  {"PatientIll", bit(pbChecking)},
};

template <size_t N>
int32_t screensReading(TableReads const (&reads)[N], char const* name) {
  for (TableReads const& entry : reads) {
    if (strcmp(entry.name, name) == 0) return entry.screens;
  }
  return 0;
}

bool grants(Grant const& grant, StaffRights const& rights) {
  return (rights.insertPermission & grant.insertBits) != 0 ||
         (rights.updatePermission & grant.updateBits) != 0 ||
         (rights.deletePermission & grant.deleteBits) != 0;
}

}  // namespace

namespace {

// Ends the login of the session's employee, logged with `why`: the command
// is refused and the session ends after the answer.
StaffRights endedLogin(ServiceContext& context, WWWconnection& con, int32_t oid, char const* why) {
  serverLog(localDateTimeText() + " session of employee " + con.getSessionLoginName() + " (oid " +
            std::to_string(oid) + ") IP: " + con.peerName() + " ended: " + why);
  endSessionLogin(context, con);
  StaffRights rights;
  rights.ended = true;
  return rights;
}

}  // namespace

StaffRights sessionRights(ServiceContext& context, WWWconnection& con) {
  StaffRights rights;
  dbReference<Employee>* session = con.getSessionEmployee();
  if (session == nullptr) return rights;
  int32_t oid = int32_t(session->getOid());
  dbCursor<Employee> employee;
  if (!findRecord(employee, oid) || con.getSessionLoginName() != employee->id) {
    return endedLogin(context, con, oid, "the employee's record was deleted");
  }
  if (!hasPermission(employee->permission, pbPatient)) {
    return endedLogin(context, con, oid, "the employee may no longer log in");
  }
  return rightsOfRecord(oid, *employee.get());
}

StaffRights rightsOfRecord(int32_t oid, Employee const& employee) {
  StaffRights rights;
  if (!hasPermission(employee.permission, pbPatient)) return rights;  // may not log in
  rights.employee = oid;
  rights.permission = employee.permission;
  rights.insertPermission = employee.insertPermission;
  rights.updatePermission = employee.updatePermission;
  rights.deletePermission = employee.deletePermission;
  return rights;
}

bool mayRead(StaffRights const& rights, char const* name, RecordRead read) {
  if (!rights.loggedIn()) return false;
  int32_t screens = read == RecordRead::report ? screensReading(reportReads, name)
                                               : screensReading(tableReads, name);
  return (rights.permission & screens) != 0;
}

bool mayReadReached(StaffRights const& rights, char const* table) {
  if (!rights.loggedIn()) return false;
  int32_t screens = screensReading(tableReads, table) | screensReading(nestedReads, table);
  return (rights.permission & screens) != 0;
}

bool mayTestField(StaffRights const& rights, char const* table, char const* field) {
  if (!mayReadReached(rights, table)) return false;
  for (FieldTest const& test : fieldTests) {
    if (strcmp(test.table, table) == 0 && strcmp(test.field, field) == 0) {
      return (rights.permission & test.screens) != 0;
    }
  }
  return true;
}

WriteScope writeScope(StaffRights const& rights, char const* table, RecordWrite write) {
  if (!rights.loggedIn()) return WriteScope::none;
  for (TableWrites const& entry : tableWrites) {
    if (strcmp(entry.table, table) != 0) continue;
    Grant const& grant = write == RecordWrite::insert   ? entry.insert
                         : write == RecordWrite::update ? entry.update
                                                        : entry.remove;
    if (grants(grant, rights)) return WriteScope::any;
    return grant.ownWithout ? WriteScope::ownRecords : WriteScope::none;
  }
  return WriteScope::none;
}
