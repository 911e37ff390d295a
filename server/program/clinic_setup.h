// The clinic's name: kept in the server's database, sent with every login
// reply (service/session_commands.h, `clinicName`).
//
// It lives in a table of its own, ClinicSetup {name string}, with at most
// one row, rather than in a new field of ServerSetup: opening an older
// data file then only adds the table and leaves every existing table as it
// was stored, and an archive restored from before the name existed simply
// has no row (the name is empty).
//
// Both functions run on the program's main thread inside a transaction
// that holds the database's exclusive lock (the caller commits): the login
// handler reads `clinicName` under that same lock, so it never sees a
// half-written name.
#pragma once

#include <string>

#include "engine286/engine.h"

class ClinicSetup {
 public:
  char const* name = "";  // code page 950

  DB_FIELDS(ClinicSetup, DB_FIELD(name));
};

// Sets `clinicName` from the stored row (empty without one).
void loadClinicName();

// Stores `name` (code page 950) in the row, creating it when missing, and
// sets `clinicName`.
void storeClinicName(const std::string& name);
