// Restoring the data file of a database nobody has open; see
// data_file_restore.h.
#include "server/backup/data_file_restore.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text/cp950.h"
#include "engine286/engine.h"
#include "server/backup/backup_file.h"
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

// The refusal of a data file entry, in code page 950:
// "修復被拒絕: 備份檔中的 " + entry + " 是空的" + ". 現有資料庫沒有變更.", or
// ... + " 不是完整無損的資料庫檔 (" + why + "). 現有資料庫沒有變更."
constexpr char refusedEntryHead[] =
    "\xad\xd7\xb4\x5f\xb3\x51\xa9\xda\xb5\xb4\x3a\x20\xb3\xc6\xa5\xf7\xc0\xc9\xa4\xa4\xaa\xba\x20";
constexpr char emptyEntry[] = "\x20\xac\x4f\xaa\xc5\xaa\xba";
constexpr char unsoundEntry[] =
    "\x20\xa4\xa3\xac\x4f\xa7\xb9\xbe\xe3\xb5\x4c\xb7\x6c\xaa\xba\xb8\xea\xae\xc6\xae\x77\xc0\xc9\x20\x28";
constexpr char unsoundEntryTail[] = "\x29";
constexpr char dataFileUnchanged[] =
    "\x2e\x20\xb2\x7b\xa6\xb3\xb8\xea\xae\xc6\xae\x77\xa8\x53\xa6\xb3\xc5\xdc\xa7\xf3\x2e";

// What an open would refuse in the restored file open at `fd` (the same
// checks, made on its bytes before it replaces anything): "" when it would
// take it, else the refusal in code page 950, naming the entry `entry`.
std::string refusalOfRestoredFile(int fd, const std::string& entry) {
  std::string head = refusedEntryHead + entry;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return head + unsoundEntry + "fstat failed" + unsoundEntryTail + dataFileUnchanged;
  if (info.st_size == 0) return head + emptyEntry + dataFileUnchanged;
  size_t size = size_t(info.st_size);
  void* image = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (image == MAP_FAILED) {
    return head + unsoundEntry + "mmap failed" + unsoundEntryTail + dataFileUnchanged;
  }
  std::string problem = dbDatabase::checkDataFileImage(image, size, entry.c_str());
  ::munmap(image, size);
  if (problem.empty()) return "";
  return head + unsoundEntry + problem + unsoundEntryTail + dataFileUnchanged;
}

// After a restore: ids given out in the replaced file (below its
// `highWater`, idHighWater) are kept from being given again at once
// (dbDatabase::retireIdsBelow), or the log says why not. `problem` says
// why the replaced file's mark could not be read, if so.
void carryIdsOver(const std::string& databaseName, const std::string& dataFile, size_t highWater,
                  const std::string& problem) {
  std::string where = cp950FromFileSystemPath(dataFile);
  if (!problem.empty()) {
    std::string instead = highWater != 0 ? "ids up to " + std::to_string(highWater) +
                                               ", the most a file of its length holds, are kept from being given again"
                                         : "ids given out after the backup may be given again";
    serverLog("Where the ids given out in the replaced data file end could not be read (" + problem + "); " +
              instead + ".");
  }
  if (highWater == 0) return;
  dbDatabase db;
  if (!db.open(databaseName.c_str(), dataFile.c_str())) {
    serverLog("The restored data file " + where + " could not be opened to carry over the ids given out "
              "before the restore; ids given out after the backup may be given again.");
    return;
  }
  try {
    db.retireIdsBelow(highWater);
    db.commit();
  } catch (dbException const& e) {
    db.rollback();
    serverLog("The ids given out before the restore could not be carried over into " + where + " (" +
              (e.getMsg() != nullptr ? e.getMsg() : "engine error " + std::to_string(e.getErrCode())) +
              "); ids given out after the backup may be given again.");
  }
  db.close();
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
  // Where the ids given out in the file the restore replaces end.
  std::string highWaterProblem;
  size_t highWater = dbDatabase::idHighWater(dataFile.c_str(), &highWaterProblem);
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
  // The restored file replaces the old one only when an open would take
  // it: an empty or foreign entry would otherwise be formatted afresh, or
  // keep the server from starting.
  std::string entryRefusal;
  archive.OnFileRestored = [&](TBackupFile& sender, std::string&, int fd) {
    entryRefusal = refusalOfRestoredFile(fd, dataFileName);
    if (!entryRefusal.empty()) sender.Stop();
  };
  int32_t error = beNone;
  archive.OnError = [&error](TBackupFile&, int32_t code, const std::string&) { error = code; };
  if (!archive.Restore(archiveName, rootFolder) || !found) {
    std::string why = error != beNone           ? backupErrorText(error)
                      : !entryRefusal.empty() ? "its data file would not open"
                                              : "no data file in the archive";
    serverLog(refusal + " failed (" + why + "); the data file is unchanged.");
    if (!entryRefusal.empty()) serverLog(entryRefusal);
    // The data file is still the one kept: no second copy.
    if (!result.keptFile.empty()) ::unlink(result.keptFile.c_str());
    result.keptFile.clear();
    return result;
  }
  if (!result.keptFile.empty()) serverLog("The replaced data file is kept as " + cp950FromFileSystemPath(result.keptFile) + ".");
  // The restored file is in place: opens may go on, this one first.
  hold.release();
  carryIdsOver(databaseName, dataFile, highWater, highWaterProblem);
  result.outcome = DataFileRestore::restored;
  return result;
}
