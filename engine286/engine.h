// The engine's public face: the one engine header the service, the client
// and the server include. It brings the database handle (open, close,
// threads, transactions, errors: database.h), holding a database closed
// for a backup (database_hold.h), the typed cursors with their references
// and arrays (select, insert, update, remove: typed_cursor.h), declaring
// record classes and their tables (record_class.h, table_descriptor.h),
// queries (building, compiling a client's condition text, the fields it
// reads, the time limit of an evaluation: query.h, compiler.h,
// query_fields.h, query_limit.h), dates (datetime.h), exceptions
// (exception.h), the paging cursor (vexla_cursor.h), and the engine's
// threads and named objects (sync_w32.h).
//
// Everything else of the engine (database_internals.h, its components, the
// file layout, the indices) is the engine's own: scripts/check-layers.py
// refuses an include of it from outside the engine.
#pragma once

#include "engine286/compiler.h"
#include "engine286/database.h"
#include "engine286/database_hold.h"
#include "engine286/datetime.h"
#include "engine286/exception.h"
#include "engine286/query.h"
#include "engine286/query_fields.h"
#include "engine286/query_limit.h"
#include "engine286/record_class.h"
#include "engine286/sync_w32.h"
#include "engine286/table_descriptor.h"
#include "engine286/typed_cursor.h"
#include "engine286/vexla_cursor.h"
