// The server's backup service: the settings row BackupRecord, the daily and
// on-exit backups that rotate through numbered slots in up to two folders,
// a manual backup to a named file and the restore of the data file from an
// archive. The dialog that edits the settings is not part of it.
//
// Archive names, with k the slot number in decimal and N the database name
// ("Halvenor"): daily backups are "<folder>/N<k>.qbf", on-exit backups
// "<folder>/N<k>T.qbf". The folders of an automatic backup are location 1
// (`path`) when `backupPath` is set, its trimmed text not blank and the
// folder exists, then location 2 likewise; the database's root folder when
// neither qualifies. Daily and on-exit backups share the slot counter
// `lastBackup`, which is advanced and committed before anything is written,
// so a failed backup still uses up its slot.
//
// Paths: every path the service is given or makes is the file system's
// name of the file (UTF-8). The folders stored in BackupRecord are code
// page 950 bytes, turned into file-system paths by fileSystemPath
// (common/text/cp950.h) where they are used; a folder whose bytes are not code
// page 950 does not exist. Paths in log lines are given in code page 950.
//
// Safety beyond the earlier system:
//   - Every archive is written under a temporary name in its folder
//     (".~" before the archive's name) and renamed over the slot's file only
//     when it is complete (written to the disk), and its folder is then
//     written to the disk too, so that the rename survives a power loss; a
//     failed backup keeps the previous archive and is logged (serverLog). What a process that ended during a backup or a
//     restore left behind is removed at the next start-up
//     (removeUnfinishedFiles).
//   - The day of a daily backup is recorded only once all its archives are
//     complete: a day whose backup failed or was cut short is backed up
//     again at the next start-up (into the next slot, since the slot was
//     used up).
//   - No backup writes over a file the database keeps (keepsFile): its
//     data file, by whatever path, or a file of its shared objects.
//   - The slot count is taken within 1-127 and the slot index modulo it,
//     whatever the stored row holds.
//   - A restore takes only the archive entry whose file part is the data
//     file's name ("Halvenor.quor"), writes it beside the data file and
//     replaces the data file only after the whole archive proved sound; an
//     archive without that entry, damaged or truncated, fails and leaves the
//     data file untouched. The data file it replaces is kept beside it under
//     a dated name, and no process can open the database meanwhile
//     (data_file_restore.h).
//
// Progress: an observer set with setProgress() hears, during every archive
// run, how far it has come, and may stop it; a stopped run is removed like
// a failed one (the previous archive stays).
//
// Locking: every archive run holds the database's exclusive lock (no
// command is served meanwhile) from before the data file is touched until
// the commit after it. All calls are made on one thread, the program's main
// thread; none may be made while that thread holds an open transaction of
// its own that it still needs (each call commits). The progress observer
// runs on that thread while it holds the lock: it must not use the
// database, nor let anything else on the thread use it (a window that lets
// its event loop run there keeps its database work off meanwhile).
#pragma once

#include <time.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

class BackupRecord;
class vexlaDatabase;

class BackupService {
 public:
  // The time now; tests give their own.
  using Clock = std::function<time_t()>;
  static time_t systemClock() { return ::time(nullptr); }

  // Where an archive run stands: at its start (0 %), after each block of
  // 16 KiB of the data file, and at its end (100 %, also after a failure).
  struct ArchiveProgress {
    std::string archiveName;  // the archive being written, as named to the run
    int percent = 0;          // 0 to 100
    uint64_t bytesDone = 0;   // of the data file, read and archived so far
    uint64_t bytesTotal = 0;  // the data file's size (0 at the start)
  };
  // Returns false to stop the run.
  using Progress = std::function<bool(const ArchiveProgress& progress)>;

  // The service of `db`, which must be open; archives name the database
  // `db.databaseName` and live beside the data file in `db.rootPath` unless
  // a location says otherwise.
  explicit BackupService(vexlaDatabase& db, Clock clock = systemClock);

  // Inserts the first settings row when there is none: last backup today
  // at 00:00, daily backups on, on-exit off, slot 0 of 7 (3 when the root
  // folder's name ends in "db"), no locations. Commits.
  void ensureRecord();

  // The settings the backup dialog edits, copied out of the row.
  struct Settings {
    bool everyday = false;
    bool everytime = false;
    int slotTotal = 1;        // the slot count (stored: totalBackup)
    bool backupPath = false;
    std::string path;         // location 1, code page 950
    bool backupPath2 = false;
    std::string path2;        // location 2, code page 950
  };

  // The stored settings, the slot count within 1-127; the defaults above
  // when there is no row. Commits.
  Settings settings();

  // Stores `settings` in the row, when there is one, under the exclusive
  // lock; the slot counter and the day of the last backup stay. Commits.
  void saveSettings(const Settings& settings);

  // The daily backup: when `everyday` is set and the day of
  // `lastBackupDate` is not today, it advances the slot, commits, and
  // archives the data file as the daily file of the old slot into every
  // qualifying folder; when all of them are complete it moves
  // `lastBackupDate` to today and commits. False when nothing was due or
  // some archive failed (the day is then still due).
  //
  // Neither automatic backup throws: when the database cannot store the
  // row (a full or failing disk, a database that refuses work until it is
  // reopened) or fails otherwise, what the step began is rolled back, the
  // server log says which backup, at which step, on which data file and
  // why, and the call returns false. The server goes on serving; a day
  // not recorded stays due.
  bool runDailyBackup();

  // The on-exit backup: when `everytime` is set, advances the slot,
  // commits and archives the data file as the on-exit file of the old slot
  // into every qualifying folder. `lastBackupDate` stays. False when it is
  // off or some archive failed.
  bool runExitBackup();

  // Removes, with a log line each, the files that a backup or a restore
  // cut short by the end of the process left behind: the temporary
  // archives of the automatic backups (with their further volumes) in the
  // root folder and in both locations, and a restore's staged data file
  // beside the data file. For the start-up, while this process alone has
  // the database open and before any backup runs. Commits.
  void removeUnfinishedFiles();

  // Whether `path` names a file the database keeps, which no backup may
  // write: the data file (the same file by device and inode, whatever the
  // path: links, "..", other spellings; where it is missing, the same name
  // in its folder) or a file of the shared objects of the open databases.
  bool keepsFile(const std::string& path) const;

  // A manual backup of the data file into `archiveName`, replacing it when
  // complete; further volumes follow the free space of its filesystem.
  // False, with nothing written, when the database keeps that file, and
  // when it failed or the progress observer stopped it.
  bool backupToNamedFile(const std::string& archiveName);

  // Replaces the data file by the one in `archiveName`. Takes the exclusive
  // lock and closes the database first, then restores as restoreDataFile
  // does (data_file_restore.h: the replaced file is kept beside it); the
  // caller ends the process (or opens the database again). False, with the
  // old data file in place, when the archive is missing, damaged, truncated
  // or holds no data file, or another process has the database open. After
  // a restore, `keptFile` (when given) names the file the replaced data
  // file is kept as, "" when there was none.
  bool restore(const std::string& archiveName, std::string* keptFile = nullptr);

  // The folders an automatic backup writes into, as the rules above give
  // them; never empty.
  std::vector<std::string> backupFolders(const BackupRecord& settings) const;

  // "<folder>/<database name><slot>.qbf" and "...<slot>T.qbf".
  std::string dailyArchiveName(const std::string& folder, int slot) const;
  std::string exitArchiveName(const std::string& folder, int slot) const;

  // The slot count of the settings within 1-127.
  static int slotCount(const BackupRecord& settings);

  // Sets the observer of every later archive run (empty: none) and returns
  // the one it replaces.
  Progress setProgress(Progress progress);

  // The local midnight that begins the day of `t`.
  static time_t startOfDay(time_t t);

 private:
  enum class Kind { daily, onExit };

  // The automatic backups' work; `step` names what they are doing, for
  // the log line of a failure.
  bool dailyBackup(const char*& step);
  bool exitBackup(const char*& step);
  // Rolls back and logs an automatic backup (`what`) that failed at
  // `step`, and what became of it (`outcome`).
  void automaticBackupFailed(const char* what, const char* step, std::exception_ptr failure,
                             const char* outcome);

  // Gives the slot `row` holds (taken modulo the slot count), advances the
  // row's counter past it and lists the folders the backup goes to, while
  // the row's strings are still valid.
  int claimSlot(BackupRecord& row, std::vector<std::string>& folders) const;
  // The automatic backups' shared part, after the row was stored.
  bool archiveSlot(Kind kind, int slot, const std::vector<std::string>& folders);
  // One archive run into `archiveName` under the exclusive lock, through a
  // temporary file; `maxSize` limits the volumes (0 = none).
  bool backupToFile(const std::string& archiveName, int32_t maxSize);

  std::string dataFilePath() const;

  vexlaDatabase& db;
  Clock clock;
  Progress progress;
};
