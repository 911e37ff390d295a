// Opening the client's local database.
#include "client/shell/local_database.h"

#include "client/shell/col_width.h"
#include "engine286/vexla_database.h"
#include "service/schema.h"

LocalDatabaseOpen openLocalDatabase(const char* name) {
  static bool registered = false;
  if (!registered) {
    registerClientSchema(database);
    registerColWidthTable(database);
    registered = true;
  }
  database.allowFieldRemoval = true;
  if (!database.open(name)) return LocalDatabaseOpen::openFailed;
  if (database.getUserCount() >= 2) {
    database.close();
    return LocalDatabaseOpen::alreadyOpen;
  }
  database.commit();
  return LocalDatabaseOpen::opened;
}
