// Opening the client's local database.
#include "client/shell/local_database.h"

#include "client/shell/col_width.h"
#include "engine286/vexla_database.h"
#include "service/schema.h"

void registerShellTables(dbDatabase& db) {
  registerClientSchema(db);
  registerColWidthTable(db);
}

LocalDatabaseOpen openLocalDatabase(const char* name) {
  database.allowFieldRemoval = true;
  if (!database.open(name)) return LocalDatabaseOpen::openFailed;
  if (database.getUserCount() >= 2) {
    database.close();
    return LocalDatabaseOpen::alreadyOpen;
  }
  database.commit();
  return LocalDatabaseOpen::opened;
}
