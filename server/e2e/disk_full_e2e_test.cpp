// A full disk under the real server: it works in a small tmpfs of its own
// while a client inserts until the data file can grow no more. The client
// must get a failure status (not a closed connection), nothing the server
// did not store may have been acknowledged, and once the disk has room
// again the same session stores again. Mounting needs root: elsewhere the
// test is skipped.
#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

#include "engine286/test_data_folder.h"
#include "server/backup/storage_failure_test_support.h"
#include "server/e2e/test_records.h"

namespace {

using namespace e2e;

class DiskFullTest : public RecordsOverTheWire {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the server needs root";
    // The server's working directory becomes a disk of 12 MiB.
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=12m,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted = true;
    RecordsOverTheWire::SetUp();
  }
  void TearDown() override {
    RecordsOverTheWire::TearDown();
    if (mounted) {
      EXPECT_EQ(umount2(dir.path().c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  }

  // Inserts the illness `name` with a description of 60,000 bytes: its
  // oid, or the status answered (INT32_MIN for no answer).
  int32_t insertLargeIll(const std::string& name) {
    IllRecord ill;
    ill.name = name;
    ill.description = std::string(60000, 'd');
    Bytes b;
    ill.write(b);
    writeOidList(b, {});
    return insert("Ill", b);
  }

  bool mounted = false;
};

TEST_F(DiskFullTest, AFullDiskIsAnsweredAFailureAndTheServerStoresAgainOnceThereIsRoom) {
  std::set<std::string> acknowledged, refused;
  int32_t answer = 0;
  for (int i = 0; i < 1000 && answer != statusFailed; i++) {
    std::string name = "ill" + std::to_string(i);
    answer = insertLargeIll(name);
    ASSERT_TRUE(answer > 0 || answer == statusFailed) << name << " answered " << answer;
    (answer > 0 ? acknowledged : refused).insert(name);
  }
  ASSERT_EQ(answer, statusFailed) << "the disk never filled up";
  EXPECT_FALSE(acknowledged.empty());

  // Still full: refused again, on the same connection.
  EXPECT_EQ(insertLargeIll("again"), statusFailed);
  refused.insert("again");

  // Room again: the same session stores.
  ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", MS_REMOUNT, "size=64m,mode=0700"), 0)
      << std::strerror(errno);
  int32_t oid = insertLargeIll("after");
  EXPECT_GT(oid, 0);
  if (oid > 0) acknowledged.insert("after");

  server->kill();
  {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    std::set<std::string> stored;
    dbCursor<Ill> ills;
    if (ills.select() > 0) {
      do stored.insert(ills->name);
      while (ills.next() != nullptr);
    }
    for (const std::string& name : acknowledged) EXPECT_TRUE(stored.count(name)) << name << " is lost";
    for (const std::string& name : refused) EXPECT_FALSE(stored.count(name)) << name << " was refused";
  }
  halvenor_test::expectSoundDataFile(dir.file(dbName + ".quor"));
}

// The day's backup on a full disk: the data file has no room for the
// backup settings row's store and the disk cannot take the file's growth.
// The start-up logs the failed backup, with where and why, and serves; the
// day stays due, and the next start does the same instead of aborting.
class FullDiskAtTheDaysBackupTest : public ServerFixture {
 public:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs for the server needs root";
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16m,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted = true;
  }
  void TearDown() override {
    ServerFixture::TearDown();
    if (mounted) {
      EXPECT_EQ(umount2(dir.path().c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  }

  // Fills the disk with one file until it takes no more.
  void fillTheDisk() {
    int fd = open(dir.file("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string block(1 << 20, 'x');
    for (size_t size = block.size(); size >= 512; size /= 2) {
      while (write(fd, block.data(), size) == ssize_t(size)) {
      }
    }
    close(fd);
  }

  BackupRecord storedSettings() {
    DirectDatabase db(dir.path(), dbName);
    EXPECT_TRUE(db.opened());
    dbCursor<BackupRecord> row;
    EXPECT_EQ(row.select(), 1);
    BackupRecord copy = *row.get();
    copy.path = copy.path2 = "";  // they point into the data file
    return copy;
  }

  bool mounted = false;
};

TEST_F(FullDiskAtTheDaysBackupTest, TheStartUpLogsTheFailedBackupServesAndLeavesTheDayDue) {
  // A clinic that ran before, its last daily backup yesterday.
  startServer();
  {
    Client client(port);
    ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  }
  server->kill();
  dbDateTime yesterday(time(nullptr) - 86400);
  {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    dbCursor<BackupRecord> row(dbCursorForUpdate);
    ASSERT_EQ(row.select(), 1);
    row->lastBackupDate = yesterday;
    row.update();
    database.commit();
    ASSERT_TRUE(halvenor_test::fillUntilTheSettingsRowDoesNotFit());
  }
  BackupRecord before = storedSettings();
  fillTheDisk();

  for (int start = 1; start <= 2; start++) {
    SCOPED_TRACE("start " + std::to_string(start));
    startServer();
    Client client(port);
    ASSERT_TRUE(client.connected()) << server->output();
    EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the server serves";
    EXPECT_TRUE(server->waitForOutput("The daily backup failed while storing the slot it uses (data file ", 10000))
        << server->output();
    EXPECT_NE(server->output().find("Failed to extend file"), std::string::npos) << server->output();
    EXPECT_NE(server->output().find("the day's backup stays due"), std::string::npos) << server->output();
    server->kill();
  }

  ASSERT_EQ(unlink(dir.file("filler").c_str()), 0);
  BackupRecord after = storedSettings();
  EXPECT_EQ(after.lastBackupDate.getStamp(), yesterday.getStamp()) << "the day is still due";
  EXPECT_EQ(after.lastBackup, before.lastBackup) << "no slot was used";
  halvenor_test::expectSoundDataFile(dir.file(dbName + ".quor"));
}

}  // namespace
