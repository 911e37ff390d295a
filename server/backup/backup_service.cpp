// The backup service: settings row, rotating automatic backups, manual
// backup and restore of the data file (see backup_service.h).
#include "server/backup/backup_service.h"

#include <ctype.h>
#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "common/text/cp950.h"
#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "platform/object_names.h"
#include "server/backup/backup_file.h"
#include "server/backup/backup_format.h"
#include "server/backup/data_file_restore.h"
#include "server/backup/folder_sync.h"
#include "service/command_server.h"
#include "service/schema.h"
#include "service/server_log.h"

namespace {

constexpr int kDefaultSlots = 7;
constexpr int kDatabaseFolderSlots = 3;
constexpr int kMaxSlots = 127;
// The volume size of an automatic backup, and the cap of a manual one.
constexpr int32_t kLargestVolume = 0x7FFFFFFF;
// Room left on a filesystem by a manual backup's volumes.
constexpr int64_t kVolumeReserve = 1024;

std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The existing folder that the stored code page 950 text `location` names,
// trimmed, as a file-system path; empty when there is none.
std::string storedFolder(const char* location) {
  std::string folder;
  if (!fileSystemPath(trimmed(location), folder) || !isFolder(folder)) return "";
  return folder;
}

// A file-system path as the log shows it.
std::string logPath(const std::string& path) { return cp950FromFileSystemPath(path); }

// The folder part of a file-system path ("." when it has none).
std::string folderPart(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `path` names the file `file`: by device and inode where both
// exist, so that links, ".." and other spellings make no difference; else
// by the same name in the same folder.
bool namesSameFile(const std::string& path, const std::string& file) {
  struct stat a, b;
  if (stat(path.c_str(), &a) == 0 && stat(file.c_str(), &b) == 0) return sameFile(a, b);
  return filePart(path) == filePart(file) && stat(folderPart(path).c_str(), &a) == 0 &&
         stat(folderPart(file).c_str(), &b) == 0 && sameFile(a, b);
}

// Marks the name of an archive under way.
constexpr char kTemporaryPrefix[] = ".~";
// Marks a data file that a restore writes beside the real one
// (restore_staging.h).
constexpr char kStagedRestoreInfix[] = ".restoring.";

// The archive is written here first: the same folder, so the final rename
// stays on one filesystem, and a name whose volumes differ from the real
// archive's.
std::string temporaryName(const std::string& archiveName) {
  size_t slash = archiveName.find_last_of('/');
  size_t cut = slash == std::string::npos ? 0 : slash + 1;
  return archiveName.substr(0, cut) + kTemporaryPrefix + archiveName.substr(cut);
}

// The length of the run of decimal digits at `at` in `text`.
size_t digitsAt(const std::string& text, size_t at) {
  size_t end = at;
  while (end < text.size() && isdigit((unsigned char)text[end])) end++;
  return end - at;
}

// Whether `name` is the temporary file of an automatic archive of
// `database`: ".~<database><slot>.qbf", the on-exit ".~<database><slot>T.qbf",
// or a further volume of either (".nnn" in place of ".qbf").
bool isUnfinishedArchive(const std::string& name, const std::string& database) {
  std::string prefix = kTemporaryPrefix + database;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t at = prefix.size();
  size_t slotDigits = digitsAt(name, at);
  if (slotDigits == 0 || slotDigits > 3) return false;
  at += slotDigits;
  if (at < name.size() && name[at] == 'T') at++;
  std::string ending = name.substr(at);
  return ending == ".qbf" || (ending.size() == 4 && ending[0] == '.' && digitsAt(ending, 1) == 3);
}

// Whether `name` is a restore's staged copy of the data file `dataFile`:
// "<dataFile>.restoring.<pid>.<n>".
bool isStagedRestore(const std::string& name, const std::string& dataFile) {
  std::string prefix = dataFile + kStagedRestoreInfix;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  size_t at = prefix.size();
  size_t pidDigits = digitsAt(name, at);
  if (pidDigits == 0 || at + pidDigits >= name.size() || name[at + pidDigits] != '.') return false;
  at += pidDigits + 1;
  size_t countDigits = digitsAt(name, at);
  return countDigits > 0 && at + countDigits == name.size();
}

// The bytes a manual backup may put into one volume on the filesystem of
// `path`; the largest volume when its free space cannot be learnt.
int32_t volumeRoom(const std::string& path) {
  struct statvfs fs;
  if (statvfs(folderPart(path).c_str(), &fs) != 0) return kLargestVolume;
  int64_t room = int64_t(fs.f_bavail) * int64_t(fs.f_frsize) - kVolumeReserve;
  return int32_t(std::clamp<int64_t>(room, 1, kLargestVolume));
}

void removeVolumes(const std::string& archiveName, uint16_t lastVolume) {
  unlink(archiveName.c_str());
  for (uint16_t v = 2; v <= lastVolume; v++) {
    unlink(backup::volumeFileName(archiveName, v).c_str());
  }
}

// Moves a completed archive of `lastVolume` volumes from its temporary
// name to its own; the first volume last, so the archive appears whole.
bool renameVolumes(const std::string& from, const std::string& to, uint16_t lastVolume) {
  for (uint16_t v = 2; v <= lastVolume; v++) {
    if (rename(backup::volumeFileName(from, v).c_str(), backup::volumeFileName(to, v).c_str()) !=
        0) {
      return false;
    }
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

BackupService::BackupService(vexlaDatabase& db, Clock clock) : db(db), clock(std::move(clock)) {
  assert(this->clock);
}

time_t BackupService::startOfDay(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return mktime(&local);
}

BackupService::Progress BackupService::setProgress(Progress observer) {
  std::swap(observer, progress);
  return observer;
}

int BackupService::slotCount(const BackupRecord& settings) {
  return std::clamp(int(settings.totalBackup), 1, kMaxSlots);
}

std::string BackupService::dataFilePath() const {
  return std::string(db.rootPath) + "/" + db.databaseName + ".quor";
}

std::string BackupService::dailyArchiveName(const std::string& folder, int slot) const {
  return folder + "/" + db.databaseName + std::to_string(slot) + ".qbf";
}

std::string BackupService::exitArchiveName(const std::string& folder, int slot) const {
  return folder + "/" + db.databaseName + std::to_string(slot) + "T.qbf";
}

std::vector<std::string> BackupService::backupFolders(const BackupRecord& settings) const {
  std::vector<std::string> folders;
  auto consider = [&](bool ticked, const char* location) {
    std::string folder = ticked ? storedFolder(location) : "";
    if (!folder.empty()) folders.push_back(folder);
  };
  consider(settings.backupPath, settings.path);
  consider(settings.backupPath2, settings.path2);
  if (folders.empty()) folders.push_back(db.rootPath);
  return folders;
}

void BackupService::ensureRecord() {
  dbCursor<BackupRecord> row(dbCursorViewOnly);
  if (row.select() == 0) {
    std::string root = db.rootPath;
    bool databaseFolder = root.size() >= 2 && root.compare(root.size() - 2, 2, "db") == 0;
    BackupRecord first;
    first.lastBackupDate = dbDateTime(startOfDay(clock()));
    first.everytime = false;
    first.everyday = true;
    first.lastBackup = 0;
    first.totalBackup = int1(databaseFolder ? kDatabaseFolderSlots : kDefaultSlots);
    first.path = "";
    first.path2 = "";
    first.backupPath = first.backupPath2 = false;
    first.everyhour = false;
    first.hour = 1;
    first.isEveryTime = false;
    insert(first);
  }
  db.commit();
}

BackupService::Settings BackupService::settings() {
  Settings shown;
  {
    dbCursor<BackupRecord> row(dbCursorViewOnly);
    if (row.select() > 0) {
      shown.everyday = row->everyday;
      shown.everytime = row->everytime;
      shown.slotTotal = slotCount(*row.get());
      shown.backupPath = row->backupPath;
      shown.path = row->path;
      shown.backupPath2 = row->backupPath2;
      shown.path2 = row->path2;
    }
  }
  db.commit();
  return shown;
}

void BackupService::saveSettings(const Settings& settings) {
  {
    dbCursor<BackupRecord> row(dbCursorForUpdate);
    db.lock();
    if (row.select() > 0) {
      row->everyday = settings.everyday;
      row->everytime = settings.everytime;
      row->totalBackup = int1(settings.slotTotal);
      row->backupPath = settings.backupPath;
      row->backupPath2 = settings.backupPath2;
      row->path = settings.path.c_str();
      row->path2 = settings.path2.c_str();
      row.update();
    }
  }
  db.commit();
}

int BackupService::claimSlot(BackupRecord& row, std::vector<std::string>& folders) const {
  int slots = slotCount(row);
  int slot = ((row.lastBackup % slots) + slots) % slots;
  row.lastBackup = int1((slot + 1) % slots);
  folders = backupFolders(row);
  return slot;
}

bool BackupService::runDailyBackup() {
  const char* step = "reading the backup settings";
  try {
    return dailyBackup(step);
  } catch (...) {
    automaticBackupFailed("The daily backup", step, std::current_exception(),
                          "the day's backup stays due and is tried again at the next start or midnight");
    return false;
  }
}

bool BackupService::runExitBackup() {
  const char* step = "reading the backup settings";
  try {
    return exitBackup(step);
  } catch (...) {
    automaticBackupFailed("The on-exit backup", step, std::current_exception(), "no archive was made");
    return false;
  }
}

void BackupService::automaticBackupFailed(const char* what, const char* step, std::exception_ptr failure,
                                          const char* outcome) {
  // Whatever the step left open is dropped: the row stays as last stored.
  try {
    db.rollback();
  } catch (...) {
  }
  serverLog(localDateTimeText() + " " + what + " failed while " + step + " (data file " +
            logPath(dataFilePath()) + "): " + describeFailure(failure) + "; " + outcome + ".");
}

bool BackupService::dailyBackup(const char*& step) {
  dbCursor<BackupRecord> row(dbCursorForUpdate);
  if (row.select() == 0 || !row->everyday) {
    db.commit();
    return false;
  }
  dbDateTime last = row->lastBackupDate;
  time_t today = startOfDay(clock());
  // Any other day, also a later one (the clock was set back), is due.
  if (startOfDay(last.getStamp()) == today) {
    db.commit();
    return false;
  }
  std::vector<std::string> folders;
  int slot = claimSlot(*row.get(), folders);
  row->isEveryTime = false;
  step = "storing the slot it uses";
  row.update();
  // The slot is used up before anything is written.
  db.commit();
  step = "writing its archives";
  if (!archiveSlot(Kind::daily, slot, folders)) return false;

  // Only a complete backup settles the day; until then it stays due, also
  // after the process ended in the middle of it.
  step = "recording the day of the backup, its archives written";
  if (row.select() == 0) {
    db.commit();
    return true;
  }
  // Today, at the time of day the stored date carries.
  struct tm day;
  localtime_r(&today, &day);
  row->lastBackupDate = dbDateTime(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday, last.hour(),
                                   last.minute(), last.second());
  row.update();
  db.commit();
  return true;
}

bool BackupService::exitBackup(const char*& step) {
  dbCursor<BackupRecord> row(dbCursorForUpdate);
  if (row.select() == 0 || !row->everytime) {
    db.commit();
    return false;
  }
  std::vector<std::string> folders;
  int slot = claimSlot(*row.get(), folders);
  row->isEveryTime = true;
  step = "storing the slot it uses";
  row.update();
  db.commit();
  step = "writing its archives";
  return archiveSlot(Kind::onExit, slot, folders);
}

bool BackupService::archiveSlot(Kind kind, int slot, const std::vector<std::string>& folders) {
  bool ok = true;
  for (const std::string& folder : folders) {
    std::string name =
        kind == Kind::daily ? dailyArchiveName(folder, slot) : exitArchiveName(folder, slot);
    ok = backupToFile(name, kLargestVolume) && ok;
  }
  return ok;
}

void BackupService::removeUnfinishedFiles() {
  std::vector<std::string> folders = {db.rootPath};
  {
    dbCursor<BackupRecord> row(dbCursorViewOnly);
    // Both locations, ticked or not: a location may have been unticked
    // since the backup that was cut short.
    if (row.select() > 0) {
      for (const char* location : {row->path, row->path2}) {
        std::string folder = storedFolder(location);
        if (!folder.empty() &&
            std::find(folders.begin(), folders.end(), folder) == folders.end()) {
          folders.push_back(folder);
        }
      }
    }
    db.commit();
  }
  std::string database = db.databaseName;
  std::string dataFile = database + ".quor";
  for (const std::string& folder : folders) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) continue;
    while (dirent* entry = readdir(listing)) {
      std::string name = entry->d_name;
      bool unfinished = isUnfinishedArchive(name, database) ||
                        (folder == db.rootPath && isStagedRestore(name, dataFile));
      if (!unfinished) continue;
      std::string path = folder + "/" + name;
      if (unlink(path.c_str()) == 0) {
        serverLog("Removed " + logPath(path) + ", left unfinished when the server last ended.");
      } else {
        serverLog("Cannot remove " + logPath(path) +
                  ", left unfinished when the server last ended: " + strerror(errno));
      }
    }
    closedir(listing);
  }
}

bool BackupService::keepsFile(const std::string& path) const {
  return namesSameFile(path, dataFilePath()) || platform::isObjectFilePath(path);
}

bool BackupService::backupToNamedFile(const std::string& archiveName) {
  return backupToFile(archiveName, volumeRoom(archiveName));
}

bool BackupService::backupToFile(const std::string& archiveName, int32_t maxSize) {
  std::string temporary = temporaryName(archiveName);
  // The archive is written into its temporary file first, through any link
  // of that name, and then renamed over its own name.
  if (keepsFile(archiveName) || keepsFile(temporary)) {
    serverLog("Backup to " + logPath(archiveName) +
              " refused: the database keeps that file; nothing was written.");
    return false;
  }
  TBackupFile archive;
  archive.MaxSize = maxSize;
  // Errors are reported once, below, with the archive's name.
  int32_t error = beNone;
  archive.OnError = [&error](TBackupFile&, int32_t code, const std::string&) { error = code; };
  bool stopped = false;
  if (progress) {
    archive.OnProgress = [&](TBackupFile& run, const std::string&, int percent, bool& proceed) {
      ArchiveProgress where{archiveName, percent, run.BytesDone(), run.TotalSize()};
      if (!progress(where)) {
        proceed = false;
        stopped = true;
      }
    };
  }

  db.commit();
  // No command changes the data file while it is read.
  db.lock();
  bool ok = db.touchDataFile();
  ok = ok && archive.Backup({dataFilePath()}, temporary);
  db.commit();

  uint16_t volumes = archive.VolumeNumber();
  if (ok && !renameVolumes(temporary, archiveName, volumes)) ok = false;
  // The renames reach the disk with the folder: until then a power loss
  // may leave the temporary name, which the next start removes. Nothing
  // may count the backup as made before (the day of a daily backup).
  if (ok) {
    if (int error = backup::syncFolder(folderPart(archiveName))) {
      serverLog("Backup to " + logPath(archiveName) + " is written, but its folder " +
                logPath(folderPart(archiveName)) + " could not be written to the disk (" + strerror(error) +
                "): a power loss may take the archive away, so the backup counts as failed.");
      return false;
    }
  }
  if (!ok) {
    removeVolumes(temporary, volumes);
    if (error == beNone) error = archive.ErrorCode();
    if (stopped && error == beNone) {
      serverLog("Backup to " + logPath(archiveName) +
                " stopped by the user; the previous archive is kept.");
    } else {
      serverLog("Backup to " + logPath(archiveName) + " failed (" +
                (error != beNone ? backupErrorText(error) : "cannot write the archive") +
                "); the previous archive is kept.");
    }
  }
  return ok;
}

bool BackupService::restore(const std::string& archiveName, std::string* keptFile) {
  std::string databaseName = db.databaseName;
  std::string root = db.rootPath;
  db.commit();
  db.lock();
  db.close();
  DataFileRestoreResult result = restoreDataFile(databaseName, root, archiveName, clock());
  if (keptFile != nullptr) *keptFile = result.keptFile;
  return result.outcome == DataFileRestore::restored;
}
