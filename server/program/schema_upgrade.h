// Upgrades of data written by older versions of the server, run at every
// start while the start-up holds the database's exclusive lock.
//
// The version of the stored data (`schemaVersion`) lives in the one row of
// the table DataVersion {schemaVersion int2} of the data file, so a
// restored archive carries its own version. A data file without that row
// either is new (no settings row yet: it starts at the current version and
// nothing is upgraded) or was written before the row existed (every step is
// run; each step leaves data it already upgraded as it is).
#pragma once

#include <cstdint>

#include "engine286/engine.h"

// The one row that records the version of the stored data.
class DataVersion {
 public:
  int2 schemaVersion = 0;

  DB_FIELDS(DataVersion, DB_FIELD(schemaVersion));
};

// The version this program writes.
constexpr int16_t currentSchemaVersion = 15;

// The stored version; 0 when the data file has no version row.
int16_t storedSchemaVersion();

// Runs the upgrades the stored version still needs, in order, and stores
// the current version; `newDatabase` marks a data file created by this run.
// Runs inside the caller's transaction (exclusive lock); does not commit.
//   - to 13: every Patient, Drug, Ill, Booking and Checking gets its own
//     record id as `oid`;
//   - to 15: the old illness list `Checking.ills` becomes IllTake rows
//     {ill, price 0}, appended in order to `illTakes`, and is emptied.
void upgradeSchema(bool newDatabase);
