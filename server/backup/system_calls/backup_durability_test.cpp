// The order in which a daily backup reaches the disk: the archive is
// renamed into place, the folder that holds it is written to the disk, and
// only then is the day recorded in the data file. A power loss in between
// must not leave a recorded day whose archive the next start would delete
// as unfinished (its rename lost with the folder).
//
// This program defines the C library's rename, fsync and msync itself, so
// that every call the backup and the engine make comes here first; each is
// noted while a test records and passed on unchanged. msync is how the
// engine writes its data file, so a commit shows as msync calls.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine286/engine.h"
#include "server/backup/backup_service.h"
#include "service/direct_database_test_support.h"
#include "service/schema.h"
#include "service/server_log.h"
#include "tests/support/wire_client.h"

namespace {

struct Call {
  enum Kind { renamed, folderSynced, fileSynced, mappingSynced } kind;
  std::string path;  // renamed: the new name
  dev_t device = 0;  // folderSynced: the folder
  ino_t inode = 0;
};

std::mutex callsMutex;
std::vector<Call> calls;
bool recording = false;

void note(Call call) {
  std::lock_guard<std::mutex> guard(callsMutex);
  if (recording) calls.push_back(std::move(call));
}

// The next definition of `name` after this program's: the C library's (or
// a sanitizer's, which passes it on).
template <class F>
F next(F& cached, const char* name) {
  if (cached == nullptr) cached = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return cached;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  int result = next(real, "rename")(from, to);
  if (result == 0) note({Call::renamed, to});
  return result;
}

int fsync(int fd) {
  static int (*real)(int);
  int result = next(real, "fsync")(fd);
  struct stat st;
  if (result == 0 && fstat(fd, &st) == 0) {
    note({S_ISDIR(st.st_mode) ? Call::folderSynced : Call::fileSynced, "", st.st_dev, st.st_ino});
  }
  return result;
}

int msync(void* address, size_t length, int flags) {
  static int (*real)(void*, size_t, int);
  int result = next(real, "msync")(address, length, flags);
  note({Call::mappingSynced, ""});
  return result;
}

}  // extern "C"

namespace {

using halvenor_test::DirectDatabase;
using halvenor_test::TempDir;

time_t day(int n) { return dbDateTime(2026, 3, n, 10, 0, 0).getStamp(); }

class BackupDurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database.rootPath[0] = '\0';
    open = std::make_unique<DirectDatabase>(dir.path(), dbName);
    ASSERT_TRUE(open->opened());
    database.commit();
    backups = std::make_unique<BackupService>(database, [this] { return now; });
    setServerLogSink([this](const std::string& line) { log += line + "\n"; });
    backups->ensureRecord();
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(callsMutex);
      recording = false;
    }
    setServerLogSink(nullptr);
    backups.reset();
    open.reset();
    halvenor_test::removeSharedObjects(dbName);
  }

  std::vector<Call> record(const std::function<void()>& work) {
    {
      std::lock_guard<std::mutex> guard(callsMutex);
      calls.clear();
      recording = true;
    }
    work();
    std::lock_guard<std::mutex> guard(callsMutex);
    recording = false;
    return calls;
  }

  TempDir dir, location1, location2;
  const std::string dbName = "Durable" + std::to_string(getpid());
  std::unique_ptr<DirectDatabase> open;
  std::unique_ptr<BackupService> backups;
  time_t now = day(10);
  std::string log;
};

TEST_F(BackupDurabilityTest, TheArchivesFolderReachesTheDiskBeforeTheDayIsRecorded) {
  // Into both locations: each archive's folder is synced before the day
  // is recorded.
  {
    dbCursor<BackupRecord> row(dbCursorForUpdate);
    ASSERT_EQ(row.select(), 1);
    row->backupPath = row->backupPath2 = true;
    row->path = location1.path().c_str();
    row->path2 = location2.path().c_str();
    row.update();
    database.commit();
  }
  now = day(11);
  std::vector<Call> seen = record([this] { EXPECT_TRUE(backups->runDailyBackup()) << log; });

  for (const TempDir* location : {&location1, &location2}) {
    std::string archive = location->path() + "/" + dbName + "0.qbf";
    SCOPED_TRACE(archive);
    struct stat folder;
    ASSERT_EQ(stat(location->path().c_str(), &folder), 0);
    size_t renamedAt = seen.size();
    for (size_t i = 0; i < seen.size(); i++) {
      if (seen[i].kind == Call::renamed && seen[i].path == archive) renamedAt = i;
    }
    ASSERT_LT(renamedAt, seen.size()) << "the archive was never renamed into place";
    // The first write of the data file after the rename records the day:
    // the folder must be on the disk by then.
    bool folderSynced = false;
    size_t i = renamedAt + 1;
    for (; i < seen.size() && seen[i].kind != Call::mappingSynced; i++) {
      if (seen[i].kind == Call::folderSynced && seen[i].device == folder.st_dev &&
          seen[i].inode == folder.st_ino) {
        folderSynced = true;
      }
    }
    ASSERT_LT(i, seen.size()) << "nothing was written to the data file after the rename";
    EXPECT_TRUE(folderSynced) << "the day was recorded before the archive's folder reached the disk";
  }
  dbCursor<BackupRecord> row;
  ASSERT_EQ(row.select(), 1);
  EXPECT_EQ(BackupService::startOfDay(row->lastBackupDate.getStamp()), BackupService::startOfDay(now))
      << "the day is recorded";
  database.commit();
}

}  // namespace
