// The settings stores' transactions on the local database.
#include "client/shell/local_settings.h"

#include "database/vexla_database.h"

// The client's local database is the program's database (openLocalDatabase).
bool localSettingsOpen() { return database.isOpen(); }

LocalSettingsTransaction::~LocalSettingsTransaction() {
  if (localSettingsOpen()) database.commit();
}
