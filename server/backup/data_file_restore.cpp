// Restoring the data file of a database nobody has open; see
// data_file_restore.h.
#include "server/backup/data_file_restore.h"

#include <sys/stat.h>
#include <unistd.h>

#include "engine286/database_hold.h"
#include "server/backup/backup_file.h"
#include "server/text/cp950.h"
#include "server/backup/restore_staging.h"
#include "service/server_log.h"

std::string filePart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

DataFileRestoreResult restoreDataFile(const std::string& databaseName, const std::string& rootFolder,
                                      const std::string& archiveName, time_t now) {
  DataFileRestoreResult result;
  std::string dataFileName = databaseName + ".quor";
  std::string dataFile = rootFolder + "/" + dataFileName;
  // The log is in code page 950; the paths are the file system's.
  std::string refusal = "Restore from " + cp950FromFileSystemPath(archiveName) + " into " +
                        cp950FromFileSystemPath(dataFile);

  dbDatabaseHold hold;
  if (!hold.acquire(databaseName.c_str())) {
    serverLog(refusal + " refused: another process has the database open.");
    result.outcome = DataFileRestore::inUse;
    return result;
  }
  if (!exists(archiveName)) {
    serverLog(refusal + " failed (the archive does not exist); the data file is unchanged.");
    return result;
  }
  // The file the restore replaces stays at hand, damaged or not.
  if (exists(dataFile)) {
    result.keptFile = backup::keepBeside(dataFile, now);
    if (result.keptFile.empty()) {
      serverLog(refusal + " failed (the data file could not be kept beside itself); "
                "the data file is unchanged.");
      return result;
    }
  }

  TBackupFile archive;
  archive.MaxSize = 0;
  archive.RestoreMode = rmAll;
  bool found = false;
  // Only the data file is taken, whatever folder it was archived from.
  archive.OnRestoreFile = [&](TBackupFile&, std::string& target, int32_t, bool& take) {
    take = filePart(target) == dataFileName;
    if (take) {
      target = dataFile;
      found = true;
    }
  };
  int32_t error = beNone;
  archive.OnError = [&error](TBackupFile&, int32_t code, const std::string&) { error = code; };
  if (!archive.Restore(archiveName, rootFolder) || !found) {
    serverLog(refusal + " failed (" +
              (error != beNone ? backupErrorText(error) : "no data file in the archive") +
              "); the data file is unchanged.");
    // The data file is still the one kept: no second copy.
    if (!result.keptFile.empty()) ::unlink(result.keptFile.c_str());
    result.keptFile.clear();
    return result;
  }
  if (!result.keptFile.empty()) serverLog("The replaced data file is kept as " + cp950FromFileSystemPath(result.keptFile) + ".");
  result.outcome = DataFileRestore::restored;
  return result;
}
