// Upgrades of older stored data, by stored version (see schema_upgrade.h).
#include "server/program/schema_upgrade.h"

#include <vector>

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/schema.h"

// Only the server's own database holds the version row.
DB_REGISTER_IN(DataVersion, database);

namespace {

// Sets `oid` of every record of T to the record's own id.
template <class T>
void fillOids() {
  dbCursor<T> records(dbCursorForUpdate);
  if (records.select() == 0) return;
  do {
    records->oid = int4(records.currentId().getOid());
    records.update();
  } while (records.next() != nullptr);
}

// Moves the illnesses of each consultation from `ills` to IllTake rows.
// The lists are copied out first: an insert may move the mapped data file,
// and with it everything a fetched record points at.
void moveCheckingIllsToIllTakes() {
  struct OldIlls {
    dbReference<Checking> checking;
    std::vector<dbReference<Ill>> ills;
  };
  std::vector<OldIlls> pending;
  {
    dbCursor<Checking> checkings(dbCursorViewOnly);
    if (checkings.select() == 0) return;
    do {
      const dbArray<dbReference<Ill>>& ills = checkings->ills;
      if (ills.length() == 0) continue;
      pending.push_back({checkings.currentId(), {ills.get(), ills.get() + ills.length()}});
    } while (checkings.next() != nullptr);
  }
  for (const OldIlls& old : pending) {
    std::vector<dbReference<IllTake>> takes;
    for (const dbReference<Ill>& ill : old.ills) {
      IllTake take;
      take.ill = ill;
      take.price = 0;
      takes.push_back(insert(take));
    }
    dbCursor<Checking> checking(dbCursorForUpdate);
    checking.at(old.checking);
    for (const dbReference<IllTake>& take : takes) checking->illTakes.append(take);
    checking->ills.clear();
    checking.update();
  }
}

void storeSchemaVersion(int16_t version) {
  dbCursor<DataVersion> row(dbCursorForUpdate);
  if (row.select() > 0) {
    row->schemaVersion = version;
    row.update();
  } else {
    DataVersion first;
    first.schemaVersion = version;
    insert(first);
  }
}

}  // namespace

int16_t storedSchemaVersion() {
  dbCursor<DataVersion> row(dbCursorViewOnly);
  return row.select() > 0 ? row->schemaVersion : 0;
}

void upgradeSchema(bool newDatabase) {
  int16_t version = newDatabase ? currentSchemaVersion : storedSchemaVersion();
  // Versions 2 and 14 changed nothing that is stored.
  if (version < 13) {
    fillOids<Patient>();
    fillOids<Drug>();
    fillOids<Ill>();
    fillOids<Booking>();
    fillOids<Checking>();
  }
  if (version < 15) moveCheckingIllsToIllTakes();
  // A newer program's data keeps its version.
  if (newDatabase || version < currentSchemaVersion) storeSchemaVersion(currentSchemaVersion);
}
