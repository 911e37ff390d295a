// dbDatabase: the engine's public handle of one database.
//
// What the service, the client and the backup call: open and close, the
// threads, the transactions, the errors and a few settings. Rows are read
// and written through the typed cursors (typed_cursor.h: select, insert,
// update, remove), conditions through dbQuery (query.h). Everything else
// of the database (its mapped state, the object index, the space, the
// components) is dbDatabaseInternals (database_internals.h), a private base
// that only engine files reach, through dbInternals().
//
// Thread-safety: as dbDatabaseInternals states for each operation; every
// thread that uses the database is attached and works inside its own
// transaction.
#pragma once

#include "engine286/database_internals.h"

class dbDatabase : private dbDatabaseInternals {
 public:
  using dbDatabaseInternals::dbDatabaseInternals;

  using dbDatabaseInternals::dbAccessType;
  using dbDatabaseInternals::dbReadOnly;
  using dbDatabaseInternals::dbAllAccess;
  using dbDatabaseInternals::dbConcurrentRead;
  using dbDatabaseInternals::dbConcurrentUpdate;
  using dbDatabaseInternals::dbLockType;
  using dbDatabaseInternals::dbSharedLock;
  using dbDatabaseInternals::dbExclusiveLock;
  using dbDatabaseInternals::dbCommitLock;
  using dbDatabaseInternals::dbDetachFlags;
  using dbDatabaseInternals::dbCommitOnDetach;
  using dbDatabaseInternals::dbDestroyContextOnDetach;
  using dbDatabaseInternals::dbErrorHandler;

  // Opening and closing.
  using dbDatabaseInternals::open;
  using dbDatabaseInternals::close;
  using dbDatabaseInternals::isOpen;
  using dbDatabaseInternals::checkDataFileImage;
  using dbDatabaseInternals::idHighWater;
  using dbDatabaseInternals::retireIdsBelow;
  using dbDatabaseInternals::getUserCount;
  using dbDatabaseInternals::claimSoleUse;
  using dbDatabaseInternals::openRefusedAsInUse;
  using dbDatabaseInternals::getName;
  using dbDatabaseInternals::getFileName;
  // Settings made before open.
  using dbDatabaseInternals::permitFieldRemoval;
  using dbDatabaseInternals::setFileSizeLimit;
  using dbDatabaseInternals::setIdReuseMargin;
  // Threads and transactions.
  using dbDatabaseInternals::attachThread;
  using dbDatabaseInternals::detachThread;
  using dbDatabaseInternals::beginTransaction;
  using dbDatabaseInternals::lock;
  using dbDatabaseInternals::commit;
  using dbDatabaseInternals::precommit;
  using dbDatabaseInternals::rollback;
  using dbDatabaseInternals::refusesWorkUntilReopened;
  // Errors.
  using dbDatabaseInternals::reportError;
  using dbDatabaseInternals::setErrorHandler;

 private:
  friend dbDatabaseInternals* dbInternals(dbDatabase* db);
  friend dbDatabase* dbPublic(dbDatabaseInternals* db);
};

// The engine's way to the internals of a database (null stays null).
inline dbDatabaseInternals* dbInternals(dbDatabase* db) { return db; }
inline dbDatabaseInternals& dbInternals(dbDatabase& db) { return *dbInternals(&db); }
// The public handle of a database the engine holds as its internals (every
// dbDatabaseInternals is the base of a dbDatabase).
inline dbDatabase* dbPublic(dbDatabaseInternals* db) { return static_cast<dbDatabase*>(db); }
