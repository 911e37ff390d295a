// The client's local settings database (column widths, printer and label
// settings, label layouts, page setup): an engine database of its own,
// "HalvenorClient.quor" in the working directory.
//
// Only one process of a machine may have it open at a time, from whatever
// folder: the database's shared objects are named after the database.
//
// Thread-safety: GUI thread only, at start-up.
#pragma once

enum class LocalDatabaseOpen {
  opened,       // open, this process its only user
  openFailed,   // could not be opened
  alreadyOpen,  // another process has it open; closed again
};

// The name the client's database is opened under.
inline const char* const localDatabaseName = "HalvenorClient";

class dbDatabase;

// Binds the tables the client shell keeps in the local database (the
// clinic schema's client set and the column widths) to `db`; once per
// process, before `db` is opened. The program binds these and the tables
// of the libraries above the shell at start-up (client/program/client_program.h).
void registerShellTables(dbDatabase& db);

// Opens the global `database` under `name`, stored fields that the
// classes no longer declare being dropped. Every table the program uses
// must be bound before (a table bound to no open database fails each use).
// A file the engine refuses, with an open error or an exception, is
// openFailed (the engine's reason is on the error stream).
LocalDatabaseOpen openLocalDatabase(const char* name = localDatabaseName);
