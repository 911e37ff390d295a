// The client's local settings database (column widths, printer and label
// settings, label layouts, page setup): an engine database of its own,
// "HalvenorClient.quor" in the working directory.
//
// Only one process of a machine may have it open at a time, from whatever
// folder: the database's shared objects are named after the database.
//
// Thread-safety: GUI thread only, once at start-up.
#pragma once

enum class LocalDatabaseOpen {
  opened,       // open, this process its only user
  openFailed,   // could not be opened
  alreadyOpen,  // another process has it open; closed again
};

// The name the client's database is opened under.
inline const char* const localDatabaseName = "HalvenorClient";

// Registers the client's tables (once: the clinic schema's client set and
// the column widths; the tables of the libraries above this one are
// registered by the program before the main window shows) and opens the global `database`
// under `name`, stored fields that the classes no longer declare being
// dropped.
LocalDatabaseOpen openLocalDatabase(const char* name = localDatabaseName);
