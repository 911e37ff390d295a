// Tests of the backup service on a real data file in a scratch folder, with
// a clock the test sets: rotation of the automatic backups, the folders
// they go to, failures that keep the previous archive, and restore.
#include "server/backup/backup_service.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "engine286/engine.h"
#include "engine286/test_data_folder.h"
#include "platform/object_names.h"
#include "server/backup/backup_file.h"
#include "server/backup/storage_failure_test_support.h"
#include "service/direct_database_test_support.h"
#include "service/server_log.h"
#include "tests/support/file_content.h"
#include "tests/support/wire_client.h"

namespace {

using halvenor_test::fileContent;
using halvenor_test::writeFileContent;

using halvenor_test::DirectDatabase;
using halvenor_test::TempDir;

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename();
    if (name.find(".quor") == std::string::npos) names.insert(name);
  }
  return names;
}

// 10:00 local time on day `n` of March 2026.
time_t day(int n, int hour = 10) { return dbDateTime(2026, 3, n, hour, 0, 0).getStamp(); }

// Each test gets its own scratch folders, its own database name and a BackupService whose clock
// reads the fixture's `now`. Every server log line lands in `log`, so tests can check what was
// reported by searching for substrings.
class BackupServiceTest : public ::testing::Test {
 protected:
  // The steps run in a fixed order. rootPath is cleared before the open so that the open takes
  // this test's folder. root is read only after the open. The service is built last, on the opened
  // database.
  void SetUp() override {
    // The root folder is taken at the first open of the program's
    // database; each test has its own.
    database.rootPath[0] = '\0';
    open = std::make_unique<DirectDatabase>(dir.path(), dbName);
    ASSERT_TRUE(open->opened());
    database.commit();
    root = database.rootPath;
    // The lambda reads `now` on every call, so a test moves the service's time just by assigning
    // `now` between calls.
    backups = std::make_unique<BackupService>(database, [this] { return now; });
    // Each line is stored with a trailing newline, which lets a test cut out one whole line by
    // searching for the next '\n'.
    setServerLogSink([this](const std::string& line) { log += line + "\n"; });
  }
  // Teardown runs in the reverse order of SetUp: the log sink is detached, then the service is
  // destroyed, and the database only after that.
  void TearDown() override {
    setServerLogSink(nullptr);
    backups.reset();
    open.reset();
    halvenor_test::removeSharedObjects(dbName);
  }

  // Changes the settings row as `change` says and commits.
  template <class Change>
  void changeSettings(Change change) {
    // The settings are a single row. An ASSERT failure here returns from this helper only, so the
    // test goes on without the change.
    dbCursor<BackupRecord> row(dbCursorForUpdate);
    ASSERT_EQ(row.select(), 1);
    change(*row.get());
    row.update();
    database.commit();
  }

  // EXPECT_EQ is used rather than ASSERT_EQ because a gtest ASSERT cannot be used in a function
  // that returns a value.
  BackupRecord settings() {
    dbCursor<BackupRecord> row(dbCursorViewOnly);
    EXPECT_EQ(row.select(), 1);
    BackupRecord copy = *row.get();
    copy.path = copy.path2 = "";  // they point into the data file
    // Committing ends the view-only transaction. Tests call this helper many times in a row.
    database.commit();
    return copy;
  }

  void addIll(const char* name) {
    Ill ill;
    ill.name = name;
    // The commit is the step that throws in the flush-failure test.
    insert(ill);
    database.commit();
  }

  std::set<std::string> illNames() {
    std::set<std::string> names;
    dbCursor<Ill> ills;
    // select() returns the row count. The do/while then walks the rows until next() gives null. An
    // empty table yields an empty set.
    if (ills.select() > 0) {
      do names.insert(ills->name);
      while (ills.next() != nullptr);
    }
    database.commit();
    return names;
  }

  // The data file that `archiveName` holds, restored into a scratch folder.
  std::string restoredDataFile(const std::string& archiveName) {
    // The scratch folder is deleted when this function returns, so the data file's bytes are read
    // into a string first.
    TempDir target;
    TBackupFile reader;
    EXPECT_TRUE(reader.Restore(archiveName, target.path())) << archiveName;
    std::string content = fileContent(target.file(dbName + ".quor"));
    // An empty result means the archive held no data file under this database's name.
    EXPECT_FALSE(content.empty()) << archiveName;
    return content;
  }

  // Builds an archive name from the slot number. For dbName "Bk7_T" and slot 3 it gives
  // "Bk73.qbf"; with tail "T.qbf" and slot 1 it gives "Bk71T.qbf", the name the on-exit backups
  // take in these tests.
  std::string archive(int slot, const char* tail = ".qbf") const {
    return dbName + std::to_string(slot) + tail;
  }

  // `dir` holds the database. location1 and location2 serve as the backup locations that tests
  // tick or untick.
  TempDir dir, location1, location2;
  // The process id and the test name keep runs and tests from sharing a database name, and so from
  // sharing its shared objects.
  const std::string dbName =
      "Bk" + std::to_string(getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::unique_ptr<DirectDatabase> open;
  std::unique_ptr<BackupService> backups;
  std::string root;
  // Every test starts on day 10 at 10:00.
  time_t now = day(10);
  std::string log;
};

TEST_F(BackupServiceTest, FirstStartWritesNoArchiveAndSetsTheFirstRow) {
  backups->ensureRecord();
  // ensureRecord stores today's date as the last backup date, so a daily tick on the same day
  // finds nothing due.
  EXPECT_FALSE(backups->runDailyBackup()) << "today's date is in the new row";
  EXPECT_TRUE(filesIn(root).empty());
  BackupRecord row = settings();
  EXPECT_TRUE(row.everyday);
  EXPECT_FALSE(row.everytime);
  EXPECT_EQ(row.lastBackup, 0);
  // The expected slot count follows the folder: 3 when the root folder's name ends in "db", else
  // 7.
  bool databaseFolder = root.size() >= 2 && root.substr(root.size() - 2) == "db";
  EXPECT_EQ(row.totalBackup, databaseFolder ? 3 : 7);
  // The stored date is midnight of day 10, not the clock's 10:00.
  EXPECT_EQ(row.lastBackupDate.getStamp(), day(10, 0));
  EXPECT_EQ(row.hour, 1);

  // Calling ensureRecord again must not add a second settings row.
  backups->ensureRecord();
  dbCursor<BackupRecord> rows;
  EXPECT_EQ(rows.select(), 1) << "a second call adds no row";
  database.commit();
}

TEST_F(BackupServiceTest, DailyAndExitBackupsShareTheRotatingSlots) {
  backups->ensureRecord();
  changeSettings([](BackupRecord& r) {
    r.everytime = true;
    r.totalBackup = 7;
  });

  // Day 11 is a new day, so a backup is due. It takes slot 0.
  now = day(11);
  EXPECT_TRUE(backups->runDailyBackup());
  EXPECT_EQ(filesIn(root), std::set<std::string>{archive(0)});
  now = day(11, 18);
  EXPECT_FALSE(backups->runDailyBackup()) << "a second tick on the same day";
  // The on-exit backup takes the next slot, 1, under the "T" suffix.
  EXPECT_TRUE(backups->runExitBackup());
  EXPECT_EQ(settings().lastBackupDate.getStamp(), day(11, 0)) << "an exit leaves the date";
  EXPECT_TRUE(settings().isEveryTime);
  // One second past midnight already counts as a new day. The daily backup takes slot 2 and clears
  // the exit flag that the on-exit backup set.
  now = day(12, 0) + 1;
  EXPECT_TRUE(backups->runDailyBackup());
  EXPECT_FALSE(settings().isEveryTime);
  EXPECT_EQ(filesIn(root), (std::set<std::string>{archive(0), archive(1, "T.qbf"), archive(2)}));
  // Both kinds of backup advance one counter. Three backups leave the next slot at 3.
  EXPECT_EQ(settings().lastBackup, 3);

  // Each is an archive of the data file.
  std::string title;
  TBackupFile reader;
  EXPECT_TRUE(reader.GetArchiveTitle(root + "/" + archive(1, "T.qbf"), nullptr, title));
  EXPECT_EQ(title, "Backup Vexla");
}

// The test shows two rules. A stored date on any other day, even a later one, makes the backup
// due. Only the date is updated, and the stored 7:30 time of day is kept.
TEST_F(BackupServiceTest, ADailyBackupIsDueOnAnyOtherDayAndKeepsTheStoredTimeOfDay) {
  backups->ensureRecord();
  changeSettings([](BackupRecord& r) { r.lastBackupDate = dbDateTime(2026, 3, 10, 7, 30, 0); });
  now = day(9);  // the clock was set back a day
  EXPECT_TRUE(backups->runDailyBackup());
  EXPECT_EQ(settings().lastBackupDate.getStamp(), dbDateTime(2026, 3, 9, 7, 30, 0).getStamp());
  EXPECT_FALSE(backups->runDailyBackup());

  changeSettings([](BackupRecord& r) { r.everyday = false; });
  now = day(20);
  EXPECT_FALSE(backups->runDailyBackup()) << "daily backups off";
  // everytime was never set after ensureRecord, so no on-exit backup is made.
  EXPECT_FALSE(backups->runExitBackup()) << "on-exit backups are off by default";
  // Only the day-9 archive exists.
  EXPECT_EQ(filesIn(root).size(), 1u);
}

TEST_F(BackupServiceTest, SlotCountAndIndexAreKeptInRange) {
  // Each case lists {stored slot count, stored last index, slot used, next index stored}. For
  // example, {7, 9} wraps 9 to slot 2 and stores 3; {7, -1} uses the last slot, 6, and stores 0; a
  // count of 0 or -5 acts as 1, so slot 0 is used and 0 is stored; {127, 126} wraps to 0.
  struct Case {
    int total, last;
    int slot, next;
  } cases[] = {
      {7, 6, 6, 0}, {0, 0, 0, 0}, {-5, 3, 0, 0}, {7, 9, 2, 3}, {7, -1, 6, 0}, {127, 126, 126, 0},
  };
  backups->ensureRecord();
  // On-exit backups are used because they run whatever the date is, so every case writes a file.
  changeSettings([](BackupRecord& r) { r.everytime = true; });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + "/" + std::to_string(c.last));
    changeSettings([&](BackupRecord& r) {
      r.totalBackup = int1(c.total);
      r.lastBackup = int1(c.last);
    });
    EXPECT_TRUE(backups->runExitBackup());
    // count() is used rather than set equality because the files from earlier cases stay in the
    // folder.
    EXPECT_TRUE(filesIn(root).count(archive(c.slot, "T.qbf")));
    EXPECT_EQ(settings().lastBackup, c.next);
  }
}

TEST_F(BackupServiceTest, TheDialogsSettingsAreStoredWithoutTouchingTheRotation) {
  backups->ensureRecord();
  const dbDateTime lastDay(2026, 3, 8, 0, 0, 0);
  // The rotation state is set first, so the test can show that saving the dialog leaves it alone.
  changeSettings([&](BackupRecord& r) {
    r.lastBackup = 4;
    r.lastBackupDate = lastDay;
  });
  BackupService::Settings edited;
  edited.everyday = false;
  edited.everytime = true;
  edited.slotTotal = 5;
  edited.backupPath = true;
  edited.path = "D:\\\xB3\xC6\xA5\xF7";  // code page 950 "備份"
  edited.backupPath2 = false;
  edited.path2 = "E:\\old";
  backups->saveSettings(edited);

  BackupService::Settings stored = backups->settings();
  EXPECT_FALSE(stored.everyday);
  EXPECT_TRUE(stored.everytime);
  EXPECT_EQ(stored.slotTotal, 5);
  EXPECT_TRUE(stored.backupPath);
  // The path's bytes must come back exactly as given, with no conversion.
  EXPECT_EQ(stored.path, edited.path);
  EXPECT_FALSE(stored.backupPath2);
  EXPECT_EQ(stored.path2, edited.path2);
  BackupRecord row = settings();
  EXPECT_EQ(row.lastBackup, 4);
  EXPECT_EQ(row.lastBackupDate.getStamp(), lastDay.getStamp());

  // The dialog shows the slot count the backups use.
  for (int total : {0, -5}) {
    // A stored count below 1 is reported as 1, the same clamp the rotation applies.
    changeSettings([&](BackupRecord& r) { r.totalBackup = int1(total); });
    EXPECT_EQ(backups->settings().slotTotal, 1) << total;
  }
}

TEST_F(BackupServiceTest, AutomaticBackupsGoToEveryQualifyingLocation) {
  // `gone` names a folder that is never created.
  std::string gone = location2.path() + "/gone";
  struct Case {
    const char* what;
    bool tick1;
    std::string path1;
    bool tick2;
    std::string path2;
    bool inRoot, in1, in2;
  } cases[] = {
      {"both", true, location1.path(), true, location2.path(), false, true, true},
      {"missing first skipped", true, gone, true, location2.path(), false, false, true},
      {"trimmed text", true, "  " + location1.path() + " ", false, location2.path(), false, true,
       false},
      {"not ticked", false, location1.path(), false, location2.path(), true, false, false},
      {"blank", true, "   ", false, "", true, false, false},
      {"none exists", true, gone, true, gone + "2", true, false, false},
  };
  // Cases: two ticked, existing folders both receive the archive; a ticked folder that is missing
  // is skipped; spaces around a path are trimmed; the root folder is the fallback when no ticked
  // folder exists or only a blank path is ticked.
  backups->ensureRecord();
  // Each case is a new day's backup, so each takes the next slot and the expected name moves with
  // it.
  int slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    changeSettings([&](BackupRecord& r) {
      r.backupPath = c.tick1;
      r.path = c.path1.c_str();
      r.backupPath2 = c.tick2;
      r.path2 = c.path2.c_str();
    });
    // Moving the clock a full day makes every pass due.
    now += 86400;
    ASSERT_TRUE(backups->runDailyBackup());
    std::string name = archive(slot++);
    EXPECT_EQ(filesIn(root).count(name), c.inRoot ? 1u : 0u);
    EXPECT_EQ(filesIn(location1.path()).count(name), c.in1 ? 1u : 0u);
    EXPECT_EQ(filesIn(location2.path()).count(name), c.in2 ? 1u : 0u);
    if (c.in1 && c.in2) {
      // The two hold the same data file; the archives themselves may differ
      // in the file time they carry, as the data file is touched for each.
      EXPECT_EQ(restoredDataFile(location1.path() + "/" + name),
                restoredDataFile(location2.path() + "/" + name));
    }
  }
}

TEST_F(BackupServiceTest, AFailedBackupKeepsThePreviousArchiveAndIsLogged) {
  backups->ensureRecord();
  // This content lets the test check that the old archive survives the failure.
  writeFileContent(root + "/" + archive(0), "previous");
  // The temporary file cannot be made: a folder holds its name.
  ASSERT_EQ(mkdir((root + "/.~" + archive(0)).c_str(), 0700), 0);
  now = day(11);
  EXPECT_FALSE(backups->runDailyBackup());
  EXPECT_EQ(fileContent(root + "/" + archive(0)), "previous");
  EXPECT_NE(log.find("Backup to " + root + "/" + archive(0) + " failed"), std::string::npos) << log;
  // The slot counter still moves to 1, while the date stays put.
  EXPECT_EQ(settings().lastBackup, 1) << "the slot is used up all the same";
  EXPECT_EQ(settings().lastBackupDate.getStamp(), day(10, 0)) << "the day is still due";
  rmdir((root + "/.~" + archive(0)).c_str());

  // The next run backs the day up into the next slot and settles it.
  now = day(11, 12);
  EXPECT_TRUE(backups->runDailyBackup());
  EXPECT_TRUE(filesIn(root).count(archive(1)));
  EXPECT_EQ(settings().lastBackupDate.getStamp(), day(11, 0));
  EXPECT_FALSE(backups->runDailyBackup()) << "done for the day";
}

// A full disk: the data file has no room for the settings row's store and
// cannot grow. Neither automatic backup throws (the server would abort);
// each is logged with its step, the data file and the cause, nothing is
// written or advanced, and the day stays due until there is room again.
TEST_F(BackupServiceTest, AFullDiskFailsTheAutomaticBackupsWithALogLineAndLeavesTheDayDue) {
  backups->ensureRecord();
  // Turning on-exit backups on lets both kinds be checked under the full disk.
  changeSettings([](BackupRecord& r) { r.everytime = true; });
  now = day(11);
  ASSERT_TRUE(halvenor_test::fillUntilTheSettingsRowDoesNotFit());
  {
    // The fault environment is installed only for this block. Outside it, the disk has room again.
    platform::FaultInjectingEnv full(halvenor_test::diskFull());
    platform::ScopedEnv installed(full);
    // `made` starts out true, so a throw would leave it true and also fail the EXPECT_FALSE check
    // that follows.
    bool made = true;
    EXPECT_NO_THROW(made = backups->runDailyBackup());
    EXPECT_FALSE(made);
    EXPECT_NO_THROW(made = backups->runExitBackup());
    EXPECT_FALSE(made);
  }
  for (const char* what : {"The daily backup failed while storing the slot it uses (data file ",
                           "The on-exit backup failed while storing the slot it uses (data file "}) {
    size_t at = log.find(what);
    ASSERT_NE(at, std::string::npos) << what << "\n" << log;
    // The line is cut out up to its newline, so the data file name and the cause are checked
    // within the one log line.
    std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(dbName + ".quor): engine error class 5 (file): Failed to extend file"), std::string::npos)
        << line;
  }
  EXPECT_NE(log.find("the day's backup stays due"), std::string::npos) << log;
  EXPECT_TRUE(filesIn(root).empty());
  // Unlike an archive-write failure, this failure comes before the slot is stored, so the counter
  // stays at 0.
  EXPECT_EQ(settings().lastBackup, 0) << "no slot was used";
  EXPECT_EQ(settings().lastBackupDate.getStamp(), day(10, 0)) << "the day is still due";

  // Room again: the same service makes the day's backup.
  EXPECT_TRUE(backups->runDailyBackup()) << log;
  EXPECT_EQ(filesIn(root), std::set<std::string>{archive(0)});
  EXPECT_EQ(settings().lastBackupDate.getStamp(), day(11, 0));
}

// After a commit's flush failed where it switched roots, the database
// refuses all work until it is opened again: the automatic backups (the
// on-exit one at the end of such a run) are logged as failed, not thrown.
TEST_F(BackupServiceTest, AutomaticBackupsOfADatabaseThatMustBeReopenedAreLoggedNotThrown) {
  backups->ensureRecord();
  changeSettings([](BackupRecord& r) { r.everytime = true; });
  {
    // A flush failure in one commit makes addIll throw, and the database then refuses work until
    // it is reopened.
    platform::SinglePageFlushFailure failure;
    platform::ScopedEnv installed(failure);
    EXPECT_THROW(addIll("stored or not"), dbException);
  }
  now = day(11);
  bool made = true;
  // The on-exit backup is run first, as at the end of such a run.
  EXPECT_NO_THROW(made = backups->runExitBackup());
  EXPECT_FALSE(made);
  EXPECT_NO_THROW(made = backups->runDailyBackup());
  EXPECT_FALSE(made);
  EXPECT_NE(log.find("The on-exit backup failed while reading the backup settings"), std::string::npos) << log;
  EXPECT_NE(log.find("The daily backup failed while reading the backup settings"), std::string::npos) << log;
  EXPECT_NE(log.find("Database must be reopened after a failed flush"), std::string::npos) << log;
  EXPECT_TRUE(filesIn(root).empty());
}

TEST_F(BackupServiceTest, WhatAnUnfinishedBackupOrRestoreLeftIsRemoved) {
  backups->ensureRecord();
  // Location 1 is ticked, location 2 is not (it may have been unticked
  // since): both are cleaned.
  changeSettings([&](BackupRecord& r) {
    r.backupPath = true;
    r.path = location1.path().c_str();
    r.path2 = location2.path().c_str();
  });
  std::string dataFile = dbName + ".quor";
  // Removed: ".~" plus an archive name with a slot number and any of the suffixes ".qbf", "T.qbf",
  // ".002" or "T.002", and, in the root folder only, the data file name plus
  // ".restoring.<number>.<number>". Kept: the archives themselves, names with no slot number or an
  // extra suffix, other databases' names, a non-numeric restoring tail, and restoring files
  // outside the root folder.
  struct Case {
    std::string folder, name;
    bool removed;
  } cases[] = {
      {root, ".~" + archive(0), true},
      {root, ".~" + archive(12, "T.qbf"), true},
      {root, ".~" + archive(3, ".002"), true},
      {root, dataFile + ".restoring.4242.0", true},
      {location1.path(), ".~" + archive(5), true},
      {location2.path(), ".~" + archive(6, "T.002"), true},
      // Archives, other databases' files and anything else stay.
      {root, archive(0), false},
      {location1.path(), archive(5), false},
      {root, ".~" + dbName + ".qbf", false},
      {root, ".~" + archive(0) + ".old", false},
      {root, ".~Other" + std::to_string(getpid()) + "0.qbf", false},
      {root, ".~manual.qbf", false},
      {root, dataFile + ".restoring.x", false},
      {location1.path(), dataFile + ".restoring.1.2", false},
      {root, "notes.txt", false},
  };
  // Each file gets the same placeholder content. Only the name decides whether it is removed.
  for (const Case& c : cases) writeFileContent(c.folder + "/" + c.name, "partial");
  backups->removeUnfinishedFiles();
  for (const Case& c : cases) {
    std::string path = c.folder + "/" + c.name;
    EXPECT_EQ(std::filesystem::exists(path), !c.removed) << path;
    // A removal is logged with the file's full path. A kept file is never logged.
    EXPECT_EQ(log.find("Removed " + path) != std::string::npos, c.removed) << log;
  }
}

// 備份許 in code page 950 (許 ends in the byte 0x5C, the backslash) and in
// UTF-8, the file system's coding.
const std::string chineseFolderCp950 = "\xb3\xc6\xa5\xf7\xb3\x5c";
const std::string chineseFolderUtf8 = "\xe5\x82\x99\xe4\xbb\xbd\xe8\xa8\xb1";

TEST_F(BackupServiceTest, StoredFoldersNamedInChineseAreFoundOnTheFileSystem) {
  backups->ensureRecord();
  // The folder exists on disk only under its UTF-8 name.
  std::string folder = location1.path() + "/" + chineseFolderUtf8;
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  // The settings hold the code page 950 form of the same folder name. The service must convert it
  // to find the folder.
  std::string stored = location1.path() + "/" + chineseFolderCp950;
  changeSettings([&](BackupRecord& r) {
    r.everytime = true;
    r.backupPath = true;
    r.path = stored.c_str();
  });
  now = day(11);
  EXPECT_TRUE(backups->runDailyBackup());
  EXPECT_TRUE(backups->runExitBackup());
  EXPECT_EQ(filesIn(folder), (std::set<std::string>{archive(0), archive(1, "T.qbf")}));
  // The folder is found, so nothing falls back to the root folder.
  EXPECT_TRUE(filesIn(root).empty()) << "the root folder is only the fallback";

  // Cleanup must reach the leftover through the same name conversion.
  writeFileContent(folder + "/.~" + archive(2), "partial");
  backups->removeUnfinishedFiles();
  EXPECT_FALSE(std::filesystem::exists(folder + "/.~" + archive(2)));
  EXPECT_NE(log.find("Removed " + location1.path() + "/" + chineseFolderCp950 + "/.~" + archive(2)),
            std::string::npos)
      << "the log speaks code page 950 like every text of the system: " << log;
}

// However the data file is named, and whatever else the server holds open
// (the database's shared objects), a backup never writes over it.
TEST_F(BackupServiceTest, ABackupOntoAFileTheDatabaseKeepsIsRefused) {
  // The stored row lets the reopen at the end show that the data is intact.
  addIll("Flu");
  std::string dataFile = root + "/" + dbName + ".quor";
  // The "sub" folder exists so that a path through ".." resolves to the data file.
  ASSERT_EQ(mkdir((root + "/sub").c_str(), 0700), 0);
  std::string symbolicLink = location1.path() + "/link.qbf";
  ASSERT_EQ(symlink(dataFile.c_str(), symbolicLink.c_str()), 0);
  std::string hardLink = root + "/hard.qbf";
  ASSERT_EQ(link(dataFile.c_str(), hardLink.c_str()), 0);
  // The monitor's shared memory object is another file the database holds open, and it is found
  // under /dev/shm.
  std::string monitor = "/dev/shm" + platform::objectFileName((dbName + ".dm").c_str(), "memory");
  ASSERT_TRUE(std::filesystem::exists(monitor)) << monitor;

  // Each case compares the inode under the data file's name with this one, so a file replaced by
  // rename would show up.
  struct stat before {};
  ASSERT_EQ(stat(dataFile.c_str(), &before), 0);
  struct Case {
    const char* what;
    std::string target;
  } cases[] = {
      {"its own path", dataFile},
      {"through ..", root + "/sub/../" + dbName + ".quor"},
      {"with . and //", root + "/.//" + dbName + ".quor"},
      {"a symbolic link to it", symbolicLink},
      {"a hard link to it", hardLink},
      {"a shared object of the database", monitor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // keepsFile must see through "..", "." and "//", both kinds of link, and shared objects.
    EXPECT_TRUE(backups->keepsFile(c.target));
    EXPECT_FALSE(backups->backupToNamedFile(c.target));
    struct stat after {};
    ASSERT_EQ(stat(dataFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the data file's name still holds the data file";
  }
  // The link itself must not be replaced by an archive.
  EXPECT_TRUE(std::filesystem::is_symlink(symbolicLink));
  EXPECT_EQ(filesIn(location1.path()), std::set<std::string>{"link.qbf"}) << "nothing written";
  // filesIn hides names with ".quor" in them, so the root listing shows only what the test itself
  // made.
  EXPECT_EQ(filesIn(root), (std::set<std::string>{"sub", "hard.qbf"})) << "nothing written";
  EXPECT_NE(log.find("Backup to " + dataFile + " refused"), std::string::npos) << log;

  // A name beside the data file, or the same name in another folder, is not a kept file.
  EXPECT_FALSE(backups->keepsFile(root + "/" + dbName + ".qbf"));
  EXPECT_FALSE(backups->keepsFile(root + "/sub/" + dbName + ".quor"));

  // The database opens as it was.
  database.close();
  ASSERT_TRUE(database.open(dbName.c_str()));
  EXPECT_EQ(illNames(), std::set<std::string>{"Flu"});
}

TEST_F(BackupServiceTest, RestoreOfABackupBringsTheDataBack) {
  addIll("Flu");
  addIll("Cold");
  std::string saved = location1.path() + "/manual.qbf";
  // A backup to a named file uses the given name as it is, with no slot number.
  ASSERT_TRUE(backups->backupToNamedFile(saved));
  EXPECT_EQ(filesIn(location1.path()), std::set<std::string>{"manual.qbf"}) << "no leftovers";
  // The row added after the backup must be gone after the restore.
  addIll("Measles");

  ASSERT_TRUE(backups->restore(saved));
  // A successful restore leaves the database closed, so the test reopens it.
  EXPECT_FALSE(database.isOpen());
  halvenor_test::expectSoundDataFile(root + "/" + dbName + ".quor");
  ASSERT_TRUE(database.open(dbName.c_str()));
  EXPECT_EQ(illNames(), (std::set<std::string>{"Flu", "Cold"}));
  EXPECT_EQ(filesIn(root), std::set<std::string>{}) << "no temporary file stays";
}

// After a restore, records take ids that none took before it: a
// workstation still showing a record stored after the backup must not
// reach a new one by its id. The ids are carried over from the replaced
// file's header; when that header is unreadable, from its length.
TEST_F(BackupServiceTest, IdsGivenOutBeforeARestoreAreNotGivenAgainAfterIt) {
  // Adds three patients and returns their object ids in insertion order, so back() holds the
  // largest.
  auto addPatients = [] {
    std::vector<int32_t> oids;
    for (int i = 0; i < 3; i++) {
      Patient p;
      p.engName = "AFTER THE BACKUP";
      oids.push_back(int32_t(insert(p).getOid()));
    }
    database.commit();
    return oids;
  };
  std::string dataFile = root + "/" + dbName + ".quor";
  for (bool damagedHeader : {false, true}) {
    SCOPED_TRACE(damagedHeader ? "the replaced file's header unreadable" : "the replaced file sound");
    // The previous pass closes the database at its end, so it is reopened here.
    if (!database.isOpen()) {
      ASSERT_TRUE(database.open(dbName.c_str()));
    }
    // Each pass makes its own archive, so both end in "0.qbf" and "1.qbf" under location1.
    std::string saved = location1.path() + "/manual" + std::to_string(damagedHeader) + ".qbf";
    ASSERT_TRUE(backups->backupToNamedFile(saved));
    std::vector<int32_t> given = addPatients();
    // The database is committed and closed so that the file on disk is complete before its opening
    // bytes are overwritten, leaving a header that cannot be read.
    if (damagedHeader) {
      database.commit();
      database.close();
      std::string content = fileContent(dataFile);
      std::fill(content.begin(), content.begin() + 76, '\xFF');
      writeFileContent(dataFile, content);
    }
    // Clearing the log makes the check below see only this restore's messages.
    log.clear();
    ASSERT_TRUE(backups->restore(saved));
    // Only the damaged pass logs that the id mark could not be read.
    EXPECT_EQ(damagedHeader, log.find("could not be read") != std::string::npos) << log;
    halvenor_test::expectSoundDataFile(dataFile);
    ASSERT_TRUE(database.open(dbName.c_str()));
    std::vector<int32_t> again = addPatients();
    // Every id given after the restore must be above the last id given before it, in both passes.
    for (int32_t oid : again) {
      EXPECT_GT(oid, given.back()) << "given before the restore: " << given[0] << " to " << given.back();
    }
    database.close();
    halvenor_test::expectSoundDataFile(dataFile);
  }
}

TEST_F(BackupServiceTest, ABadArchiveLeavesTheDataFileUntouched) {
  addIll("Flu");
  std::string good = location1.path() + "/good.qbf";
  ASSERT_TRUE(backups->backupToNamedFile(good));
  std::string archiveBytes = fileContent(good);
  // The size check keeps both the two-thirds cut and the byte flipped 40 from the end inside the
  // archive's data.
  ASSERT_GT(archiveBytes.size(), 200u);

  // An archive of another file only.
  std::string otherFile = location2.path() + "/notes.txt";
  writeFileContent(otherFile, "not the data file");
  TBackupFile writer;
  // The archive is written here, so its case below has empty content and is not rewritten.
  // "absent.qbf" is never written at all.
  ASSERT_TRUE(writer.Backup({otherFile}, location1.path() + "/other.qbf"));

  std::string flipped = archiveBytes;
  flipped[archiveBytes.size() - 40] ^= 0x5A;
  struct Case {
    const char* what;
    std::string name;
    std::string content;  // written unless empty
  } cases[] = {
      {"truncated", "cut.qbf", archiveBytes.substr(0, archiveBytes.size() * 2 / 3)},
      {"without end marker", "open.qbf", archiveBytes.substr(0, archiveBytes.size() - 4)},
      {"damaged block", "flipped.qbf", flipped},
      {"no data file in it", "other.qbf", ""},
      {"missing", "absent.qbf", ""},
  };
  // "Cold" comes after the backup, so a restore that went through would lose it.
  addIll("Cold");
  database.commit();
  std::string dataFile = root + "/" + dbName + ".quor";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = location1.path() + "/" + c.name;
    if (!c.content.empty()) writeFileContent(path, c.content);
    // The file's bytes are read while the database is closed, so they are what is at rest on disk.
    database.close();
    std::string before = fileContent(dataFile);
    ASSERT_TRUE(database.open(dbName.c_str()));
    EXPECT_FALSE(backups->restore(path));
    // A failed restore must leave every byte of the data file as it was.
    EXPECT_EQ(fileContent(dataFile), before);
    ASSERT_TRUE(database.open(dbName.c_str()));
    EXPECT_EQ(illNames(), (std::set<std::string>{"Flu", "Cold"}));
  }
  // No restore leaves a leftover in the root folder.
  EXPECT_EQ(filesIn(root), std::set<std::string>{}) << "no temporary file stays";
}

}  // namespace
