// Restoring a database's data file from a backup archive without opening
// the database, so that a data file too damaged to open can be replaced.
//
// While it runs, no process has the database open and none can open it
// (dbDatabaseHold: an open of the name waits until the restore is done and
// then finds the restored file). The archive's entry whose file part is the
// data file's name ("<database>.quor") is written beside the data file and
// replaces it only once the whole archive proved sound (restore_staging.h).
// The file it replaces is kept beside it under a dated name
// ("<database>-YYYYMMDD-HHMMSS.quor", never over an earlier one). A failed
// restore leaves the data file as it was and keeps no copy.
//
// Ids given out after the backup must not name new records after the
// restore (a workstation may still show one). So the replaced file's
// object index end (dbDatabase::idHighWater) is carried over: once the
// restored file is in place it is opened and every id below that end is
// made one given out already (dbDatabase::retireIdsBelow), so new records
// take ids above it. When the replaced file's header cannot be read, the
// most ids a file of its length can hold stand in for it (the index grows
// by as much; ids are kept safe rather than the file small), and the log
// says so. When the restored file cannot be opened for it, the restore
// stands and the log says that ids may be given again.
//
// Thread-safety: call it from one thread; the database must not be open in
// this process.
#pragma once

#include <time.h>

#include <string>

enum class DataFileRestore {
  restored,  // the data file is the archive's now
  inUse,     // another process has the database open: nothing was done
  failed,    // the archive is missing, damaged or holds no data file, or the
             // old data file could not be kept: the data file is unchanged
};

struct DataFileRestoreResult {
  DataFileRestore outcome = DataFileRestore::failed;
  std::string keptFile;  // where the replaced data file is kept ("" = none was there)
};

// The file part of a path written with '/' or '\' (archive entries carry
// either).
std::string filePart(const std::string& path);

// Restores "<rootFolder>/<databaseName>.quor" from `archiveName`; `now`
// dates the kept file. Logs (serverLog) why it failed or was refused, and
// where the replaced file is kept.
DataFileRestoreResult restoreDataFile(const std::string& databaseName, const std::string& rootFolder,
                                      const std::string& archiveName, time_t now);
