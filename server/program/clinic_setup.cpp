// The stored clinic name.
#include "server/program/clinic_setup.h"

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/session_commands.h"

// Only the server's own database holds the clinic's name.
DB_REGISTER_IN(ClinicSetup, database);

void loadClinicName() {
  dbCursor<ClinicSetup> row(dbCursorViewOnly);
  loginClinicName = row.select() > 0 ? std::string(row->name) : std::string();
}

void storeClinicName(const std::string& name) {
  dbCursor<ClinicSetup> row(dbCursorForUpdate);
  if (row.select() > 0) {
    row->name = name.c_str();
    row.update();
  } else {
    ClinicSetup first;
    first.name = name.c_str();
    insert(first);
  }
  loginClinicName = name;
}
