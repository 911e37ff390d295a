// The clinic schema as the engine sees it: each table's stored fields in
// order with their types, referenced tables and index flags; the defaults
// of new record objects; and which tables each program's registration
// puts into its database.
#include "service/schema.h"

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "tests/support/child_process.h"

namespace {

// "name:type" per top-level field, joined by spaces; references and arrays
// name their table, ordered indices add "+indexed".
std::string describeTable(dbTableDescriptor& table) {
  // Builds the text one column at a time, e.g. "fromEmployee:ref<Employee>", joined by single
  // spaces.
  std::string text;
  dbFieldDescriptor* first = table.columns;
  dbFieldDescriptor* fd = first;
  // The top-level columns form a ring that starts at table.columns, so the loop stops when `next`
  // comes back round to the first column.
  do {
    // Indexed by fd->type, so type codes from bool through array must run in this order.
    // Structures print as "date", as the expected strings write every dbDateTime and
    // vexlaTDateTime field. Any other code above tpArray prints "?".
    static const char* const names[] = {"bool", "int1", "int2", "int4", "int8", "real4",
                                        "real8", "string", "ref", "array"};
    std::string type = fd->type == tpStructure ? "date"
                       : fd->type <= tpArray   ? names[fd->type]
                                               : "?";
    if (fd->type == tpReference) type += "<" + std::string(fd->referencedTableName()) + ">";
    // An array names the table of its element descriptor (fd->components). A non-reference element
    // adds "?", which no expected string contains, so such a change fails the table test.
    if (fd->type == tpArray) {
      type += "<" + std::string(fd->components->referencedTableName()) + ">";
      if (fd->components->type != tpReference) type += "?";
    }
    if (!text.empty()) text += ' ';
    text += std::string(fd->name) + ":" + type;
    // For example, Patient's key prints as "id:int4+indexed". With both flags set, "+indexed"
    // comes before "+hashed".
    if (fd->indexFlags & dbIndexed) text += "+indexed";
    if (fd->indexFlags & dbHashed) text += "+hashed";
    fd = fd->next;
  } while (fd != first);
  return text;
}

// One schema table: its descriptor, the name it must report and its expected describeTable() text.
struct TableCase {
  dbTableDescriptor* table;
  const char* name;
  const char* fields;
};

// Listed in the order schema.cpp defines the tables. The reports of reportRegisteredTables follow
// this order, so the expected report strings in EachProgramRegistersItsOwnTables depend on it.
const TableCase tables[] = {
    {&Employee::dbDescriptor, "Employee",
     "id:string name:string password:string permission:int4 oid:int4 version:int1 "
     "remark:string insertPermission:int4 updatePermission:int4 deletePermission:int4 "
     "email:string telephone:string messageDate:date hdsn:int4"},
    {&ServerSetup::dbDescriptor, "ServerSetup",
     "port:int4 autoStart:bool maxCount:int4 maxClient:int4"},
    {&EmpMsg::dbDescriptor, "EmpMsg",
     "transDate:date+indexed fromEmployee:ref<Employee> toEmployee:ref<Employee> "
     "message:string version:int1 oid:int4"},
    {&Patient::dbDescriptor, "Patient",
     "id:int4+indexed engName:string chiName:string hkid:string address:string tel:string "
     "mobile:string contactPerson:string contactTel:string regDate:date birthDate:date "
     "sex:bool remark:string ills:array<Ill> version:int1 oid:int4"},
    {&Checking::dbDescriptor, "Checking",
     "transDate:date patient:ref<Patient> ills:array<Ill> drugTakes:array<DrugTake> "
     "version:int1 oid:int4 illTakes:array<IllTake> history:string"},
    {&DrugTake::dbDescriptor, "DrugTake", "drug:ref<Drug> quantity:real4 label:string"},
    {&IllTake::dbDescriptor, "IllTake", "ill:ref<Ill> price:int4"},
    {&Drug::dbDescriptor, "Drug",
     "id:int4+indexed name:string function:string remark:string totalQuantity:real4 "
     "quantity:real4 version:int1 oid:int4 label:string"},
    {&Ill::dbDescriptor, "Ill",
     "id:int4+indexed name:string description:string remark:string drugs:array<Drug> "
     "version:int1 oid:int4 price:int4"},
    {&Booking::dbDescriptor, "Booking",
     "transDate:date patient:ref<Patient> version:int1 oid:int4"},
    {&Label::dbDescriptor, "Label", "id:int4+indexed name:string version:int1 oid:int4"},
    {&PrintPreviewSetup::dbDescriptor, "PrintPreviewSetup",
     "pageSize:int1 pageHeight:real8 pageWidth:real8"},
    {&Mail::dbDescriptor, "Mail",
     "name:string subject:string greetingHead:string greetingTail:string body:string "
     "html:bool attachment:string"},
    {&MailSetup::dbDescriptor, "MailSetup",
     "smtpServer:string port:int2 username:string password:string sender:string "
     "subject:string greetingHead:string greetingTail:string body:string html:bool "
     "delay:int2 attachment:string dns:string mailTo:string"},
    {&BackupRecord::dbDescriptor, "BackupRecord",
     "lastBackupDate:date everytime:bool everyday:bool lastBackup:int1 totalBackup:int1 "
     "path:string path2:string backupPath:bool backupPath2:bool everyhour:bool hour:int1 "
     "isEveryTime:bool"},
};

TEST(ClinicSchema, TablesStoreTheirFieldsInOrderWithTypesAndIndices) {
  for (const TableCase& c : tables) {
    // The name comes from #Class in PARKED_TABLE, so it must match the class name exactly.
    EXPECT_STREQ(c.table->getName(), c.name);
    EXPECT_EQ(describeTable(*c.table), c.fields) << c.name;
  }
}

TEST(ClinicSchema, DateStampsAreIndexedOnlyWhereTheFieldIs) {
  // The stamp component carries index flags, but only EmpMsg.transDate
  // lets them through.
  int stamps = 0;
  // Walks the flat field list (firstField/nextField), which also holds the components of
  // structures, such as "transDate.stamp".
  for (const TableCase& c : tables) {
    for (dbFieldDescriptor* fd = c.table->firstField; fd != nullptr; fd = fd->nextField) {
      // Falls back to the short name when a field has no fullName.
      std::string name = fd->fullName != nullptr ? fd->fullName : fd->name;
      bool expected = std::string(c.name) == "EmpMsg" && name == "transDate.stamp";
      if (name.find(".stamp") != std::string::npos) {
        stamps++;
        EXPECT_EQ((fd->indexFlags & dbIndexed) != 0, expected) << c.name << "." << name;
        EXPECT_EQ(fd->indexFlags & dbHashed, 0u) << c.name << "." << name;
      }
    }
  }
  // The seven date fields are Employee.messageDate, EmpMsg.transDate, Patient.regDate,
  // Patient.birthDate, Checking.transDate, Booking.transDate and BackupRecord.lastBackupDate. A
  // new date field changes this count.
  EXPECT_EQ(stamps, 7) << "every date field of the schema";
}

TEST(ClinicSchema, NewRecordsCarryTheirDefaults) {
  Employee employee;
  for (const char* text : {employee.id, employee.name, employee.password, employee.remark}) {
    EXPECT_STREQ(text, "");
  }
  // A default-built date field must hold no date, not some fixed moment.
  EXPECT_TRUE(employee.messageDate.isNoDate());

  Patient patient;
  EXPECT_TRUE(patient.regDate.isNoDate());
  EXPECT_TRUE(patient.birthDate.isNoDate());
  EXPECT_EQ(patient.ills.length(), 0u);

  Checking checking;
  EXPECT_TRUE(checking.transDate.isNoDate());
  EXPECT_TRUE(checking.patient.isNull());
  EXPECT_EQ(checking.ills.length() + checking.drugTakes.length() + checking.illTakes.length(), 0u);

  Booking booking;
  EXPECT_TRUE(booking.transDate.isNoDate());
  EXPECT_TRUE(booking.patient.isNull());

  EmpMsg message;
  EXPECT_TRUE(message.transDate.isNoDate());
  EXPECT_TRUE(message.fromEmployee.isNull() && message.toEmployee.isNull());

  Ill ill;
  EXPECT_STREQ(ill.name, "");
  EXPECT_STREQ(ill.description, "");
  EXPECT_STREQ(ill.remark, "");
  EXPECT_EQ(ill.drugs.length(), 0u);
}

// Opens a database with one program's registration in the directory
// argv[1] (database name suffix argv[2]) and reports which clinic tables it got, as "Name=0/1 ...".
int reportRegisteredTables(bool server, char** argv) {
  // Exit codes tell the parent where the run stopped: 2 if the directory cannot be entered, 3 if
  // the open fails, 0 once the report is sent.
  if (chdir(argv[1]) != 0) return 2;
  if (server) {
    // Registration must come before open, because opening binds only the tables registered for
    // this database.
    registerServerSchema(database);
  } else {
    registerClientSchema(database);
  }
  // The parent's pid keeps parallel runs of this program apart.
  std::string name = std::string(server ? "ServerTables" : "ClientTables") + argv[2];
  // After the open, a nonzero table id marks a table this database bound; tables still parked keep
  // id 0.
  if (!database.open(name.c_str())) return 3;
  std::string report;
  for (const TableCase& c : tables) {
    // Every entry ends with a space, so the expected strings end with one too.
    report += std::string(c.name) + "=" + (c.table->getTableId() != 0 ? "1" : "0") + " ";
  }
  halvenor_test::childReport(report);
  database.close();
  return 0;
}

// Each registration runs in a process of its own. bindParkedTables checks that a table is still
// parked, so a second registration of the same tables in one process would fail that check.
HALVENOR_CHILD(clientTables) { return reportRegisteredTables(false, argv); }
HALVENOR_CHILD(serverTables) { return reportRegisteredTables(true, argv); }

TEST(ClinicSchema, EachProgramRegistersItsOwnTables) {
  // mkdtemp fills in the trailing XXXXXX, so each run gets a fresh directory.
  char pattern[] = "/tmp/halvenor_schema_XXXXXX";
  std::string dir = mkdtemp(pattern);
  // The parent's pid becomes the database name suffix of both children.
  std::string pid = std::to_string(getpid());
  {
    halvenor_test::ChildProcess client("clientTables", {dir, pid});
    // The client report shows exactly the four server-only tables as 0.
    EXPECT_TRUE(client.waitFor(
        "Employee=1 ServerSetup=0 EmpMsg=1 Patient=1 Checking=1 DrugTake=1 IllTake=1 Drug=1 "
        "Ill=1 Booking=1 Label=1 PrintPreviewSetup=1 Mail=0 MailSetup=0 BackupRecord=0 "));
    // An exit code of 0 shows the child opened its database and sent its report.
    EXPECT_EQ(client.wait(), 0);
  }
  {
    halvenor_test::ChildProcess server("serverTables", {dir, pid});
    EXPECT_TRUE(server.waitFor(
        "Employee=1 ServerSetup=1 EmpMsg=1 Patient=1 Checking=1 DrugTake=1 IllTake=1 Drug=1 "
        "Ill=1 Booking=1 Label=1 PrintPreviewSetup=1 Mail=1 MailSetup=1 BackupRecord=1 "));
    EXPECT_EQ(server.wait(), 0);
  }
  // Removes the data files the children created, named as in reportRegisteredTables plus ".quor",
  // so that rmdir can remove the directory.
  unlink((dir + "/ClientTables" + pid + ".quor").c_str());
  unlink((dir + "/ServerTables" + pid + ".quor").c_str());
  rmdir(dir.c_str());
}

}  // namespace
