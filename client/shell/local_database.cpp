// Opening the client's local database.
#include "client/shell/local_database.h"

#include <stdio.h>

#include "client/shell/col_width.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/schema.h"

void registerShellTables(dbDatabase& db) {
  registerClientSchema(db);
  registerColWidthTable(db);
}

LocalDatabaseOpen openLocalDatabase(const char* name) {
  database.permitFieldRemoval();
  try {
    if (!database.open(name)) return LocalDatabaseOpen::openFailed;
  } catch (const dbException& error) {
    // An engine check that a damaged file still reaches: open has given
    // everything back, and the file cannot be used either way.
    fprintf(stderr, "HalvenorClient: opening the local database %s failed: %s (error class %d)\n", name,
            error.what(), error.getErrCode());
    return LocalDatabaseOpen::openFailed;
  }
  if (database.getUserCount() >= 2) {
    database.close();
    return LocalDatabaseOpen::alreadyOpen;
  }
  database.commit();
  return LocalDatabaseOpen::opened;
}
