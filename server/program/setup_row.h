// The server setup dialog's data: the ServerSetup row and the clinic's
// name, read and stored for a window that must not hold a transaction.
//
// Each call takes the database's exclusive lock (waiting for the command
// being served, if any), does its work and commits, so the dialog never
// keeps the lock while it is open and no handler sees half a change.
//
// Thread-safety: the program's main thread, with no transaction of its own
// open (each call commits).
#pragma once

#include <string>

#include "service/schema.h"

// The settings row and the clinic's name (code page 950). False when there
// is no row: `setup` then stays as it was; `clinicName` is set either way.
bool loadServerSetup(ServerSetup& setup, std::string& clinicName);

// Stores `setup` in the row when there is one (the list pages take its
// maxCount at once) and `clinicName` (code page 950).
void saveServerSetup(const ServerSetup& setup, const std::string& clinicName);
