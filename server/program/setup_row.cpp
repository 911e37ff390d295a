// The setup dialog's row under the exclusive lock.
#include "server/program/setup_row.h"

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "server/program/clinic_setup.h"
#include "service/service_settings.h"
#include "service/session_commands.h"

// Takes the exclusive lock inside the cursor's scope, copies the row only when select finds one,
// and reads loginClinicName under the same lock; the commit runs after the cursor is gone.
bool loadServerSetup(ServerSetup& setup, std::string& clinicName) {
  bool found = false;
  {
    vexlaCursor<ServerSetup> row(dbCursorForUpdate);
    database.lock();
    found = row.select() > 0;
    if (found) setup = *row.get();
    clinicName = loginClinicName;
  }
  database.commit();
  return found;
}

// The whole row is replaced by `setup`, and listPageSize follows its maxCount. The clinic name is
// stored even when no row exists, all under one lock and one commit.
void saveServerSetup(const ServerSetup& setup, const std::string& clinicName) {
  {
    vexlaCursor<ServerSetup> row(dbCursorForUpdate);
    database.lock();
    if (row.select() > 0) {
      *row.get() = setup;
      listPageSize = row->maxCount;  // list pages change size at once
      row.update();
    }
    storeClinicName(clinicName);
  }
  database.commit();
}
