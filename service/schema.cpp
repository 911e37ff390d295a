// The table descriptors of the clinic schema and the registration of each
// program's set of tables.
//
// Every descriptor is built at program start, parked on a database that is
// never opened: opening a database binds only the tables registered for it
// (or for any database), so a parked table stays out of every data file.
// registerServerSchema() / registerClientSchema() move the program's tables
// over to its database.
#include "service/schema.h"

#include <initializer_list>

#include "engine286/engine.h"

// Never opened. Built on first use, so it exists before any descriptor of
// any file that parks a table on it.
dbDatabase& parkedTableHome() {
  static dbDatabase parkedTables;
  return parkedTables;
}

void bindParkedTables(dbDatabase& db, std::initializer_list<dbTableDescriptor*> tables) {
  for (dbTableDescriptor* table : tables) {
    // A table is registered once, and only while nothing is open on it.
    dbCheck(table->getDatabase() == &parkedTableHome() && table->getTableId() == 0);
    table->db = &db;
    table->fixedDatabase = true;
  }
}

// The order of definition is the order of registration; the consultation
// tables come as DrugTake, Checking, IllTake and the mail tables together.
#define PARKED_TABLE(Class) \
  dbTableDescriptor Class::dbDescriptor(#Class, &parkedTableHome(), sizeof(Class), &Class::describeFields)

PARKED_TABLE(Employee);
PARKED_TABLE(ServerSetup);
PARKED_TABLE(EmpMsg);
PARKED_TABLE(Patient);
PARKED_TABLE(DrugTake);
PARKED_TABLE(Checking);
PARKED_TABLE(IllTake);
PARKED_TABLE(Drug);
PARKED_TABLE(Ill);
PARKED_TABLE(Booking);
PARKED_TABLE(Label);
PARKED_TABLE(PrintPreviewSetup);
PARKED_TABLE(Mail);
PARKED_TABLE(MailSetup);
PARKED_TABLE(BackupRecord);

#undef PARKED_TABLE

// The tables both programs hold.
static void registerSharedTables(dbDatabase& db) {
  bindParkedTables(db, {&Employee::dbDescriptor, &EmpMsg::dbDescriptor, &Patient::dbDescriptor,
                  &DrugTake::dbDescriptor, &Checking::dbDescriptor, &IllTake::dbDescriptor,
                  &Drug::dbDescriptor, &Ill::dbDescriptor, &Booking::dbDescriptor,
                  &Label::dbDescriptor, &PrintPreviewSetup::dbDescriptor});
}

void registerServerSchema(dbDatabase& db) {
  registerSharedTables(db);
  bindParkedTables(db, {&ServerSetup::dbDescriptor, &Mail::dbDescriptor, &MailSetup::dbDescriptor,
                  &BackupRecord::dbDescriptor});
}

void registerClientSchema(dbDatabase& db) { registerSharedTables(db); }
