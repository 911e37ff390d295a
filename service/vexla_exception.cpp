// Registers the VexlaException table with the program's global database.
#include "service/vexla_exception.h"

#include "database/vexla_database.h"

DB_REGISTER_IN(VexlaException, database);
