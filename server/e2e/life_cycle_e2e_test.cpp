// End-to-end tests of the server program's life cycle: the daily backup at
// start-up, the newest-backup download, the schema upgrade of an older data
// file, and the on-exit backup when the process is asked to stop.
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine286/file_format.h"
#include "server/backup/backup_file.h"
#include "server/program/schema_upgrade.h"
#include "server/e2e/test_client.h"
#include "service/command_server.h"
#include "tests/support/file_content.h"

namespace {

using halvenor_test::fileAppears;
using halvenor_test::fileContent;

using namespace e2e;

class LifeCycleTest : public ServerFixture {
 protected:
  // A database that a server ran on before: settings, administrator, and
  // backup settings whose last daily backup was yesterday.
  void storeRanBefore(bool onExit) {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    insertClinicThatRanBefore(dbDateTime(time(nullptr) - 86400), onExit);
  }

  // Sends `signal` to the running server; false when none runs.
  bool signalServer(int signal) {
    return server != nullptr && server->signal(signal);
  }

  BackupRecord storedBackupSettings() {
    DirectDatabase db(dir.path(), dbName);
    dbCursor<BackupRecord> row;
    EXPECT_EQ(row.select(), 1);
    BackupRecord copy = *row.get();
    copy.path = copy.path2 = "";
    return copy;
  }
};

TEST_F(LifeCycleTest, StartUpMakesTheMissingDailyBackupAndAStopMakesTheExitBackup) {
  storeRanBefore(true);
  startServer();
  ASSERT_TRUE(fileAppears(dir.file(dbName + "0.qbf")));
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);

  // The newest backup is the slot before the current one: 0.
  client.send(2);
  std::string archive = fileContent(dir.file(dbName + "0.qbf"));
  ASSERT_EQ(client.receiveInt32(), int32_t(archive.size()));
  EXPECT_EQ(client.receiveRawString(), dbName + "0.qbf");
  Bytes content;
  ASSERT_TRUE(client.receive(content, archive.size()));
  EXPECT_EQ(std::string(content.begin(), content.end()), archive);

  ASSERT_TRUE(signalServer(SIGTERM));
  EXPECT_EQ(server->waitExit(10000), 0);
  std::string title;
  TBackupFile reader;
  EXPECT_TRUE(reader.GetArchiveTitle(dir.file(dbName + "1T.qbf"), nullptr, title));
  BackupRecord settings = storedBackupSettings();
  EXPECT_EQ(settings.lastBackup, 2);
  EXPECT_TRUE(settings.isEveryTime);
}

// A time zone in which local midnight comes `seconds` from now.
std::string zoneWithMidnightIn(int seconds) {
  time_t now = time(nullptr);
  long east = ((86400 - seconds - now % 86400) % 86400 + 86400) % 86400;
  char zone[64];
  snprintf(zone, sizeof zone, "TZ=LCL-%ld:%02ld:%02ld", east / 3600, east / 60 % 60, east % 60);
  return zone;
}

TEST_F(LifeCycleTest, TheMidnightTickBacksUpAndRemovesWeekOldStaffMessages) {
  storeRanBefore(false);
  {
    DirectDatabase db(dir.path(), dbName);
    EmpMsg old, recent;
    old.message = "eight days old";
    old.transDate = dbDateTime(time(nullptr) - 8 * 86400);
    recent.message = "six days old";
    recent.transDate = dbDateTime(time(nullptr) - 6 * 86400);
    insert(old);
    insert(recent);
  }
  startServer({}, {zoneWithMidnightIn(4)});
  ASSERT_TRUE(fileAppears(dir.file(dbName + "0.qbf"))) << "the start-up's daily backup";
  ASSERT_TRUE(fileAppears(dir.file(dbName + "1.qbf"))) << "the tick's, on the next day";
  ASSERT_TRUE(signalServer(SIGTERM));
  ASSERT_EQ(server->waitExit(10000), 0);

  DirectDatabase db(dir.path(), dbName);
  dbCursor<EmpMsg> messages;
  ASSERT_EQ(messages.select(), 1);
  EXPECT_STREQ(messages->message, "six days old");
  dbCursor<BackupRecord> settings;
  ASSERT_EQ(settings.select(), 1);
  EXPECT_EQ(settings->lastBackup, 2);
}

// The stop closes the database, with a session still logged in: the file is
// left clean (nothing to recover at the next start).
TEST_F(LifeCycleTest, AStopClosesTheDatabaseWhileASessionIsOpen) {
  startServer();
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  ASSERT_TRUE(signalServer(SIGTERM));
  ASSERT_EQ(server->waitExit(10000), 0);
  std::ifstream file(dir.file(dbName + ".quor"), std::ios::binary);
  dbHeader header{};
  ASSERT_TRUE(file.read(reinterpret_cast<char*>(&header), sizeof header));
  EXPECT_EQ(header.dirty, 0);
}

TEST_F(LifeCycleTest, AFirstStartWritesNoArchiveAndAStopWithoutExitBackupWritesNone) {
  startServer();
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  ASSERT_TRUE(signalServer(SIGINT));
  EXPECT_EQ(server->waitExit(10000), 0);
  DIR* folder = opendir(dir.path().c_str());
  int archives = 0;
  while (dirent* entry = readdir(folder)) {
    archives += std::string(entry->d_name).find(".qbf") != std::string::npos;
  }
  closedir(folder);
  EXPECT_EQ(archives, 0);
  EXPECT_EQ(storedBackupSettings().lastBackup, 0);
}

TEST_F(LifeCycleTest, RestoreBringsBackTheArchivedDataAndRefusesADamagedArchive) {
  storeRanBefore(false);
  startServer();
  ASSERT_TRUE(fileAppears(dir.file(dbName + "0.qbf")));
  ASSERT_GT(Client(port).login("ADMIN", "TAKOR").size(), 4u) << "the backup is done";
  server->kill();
  removeSharedObjects(dbName);
  auto illCount = [&] {
    DirectDatabase db(dir.path(), dbName);
    dbCursor<Ill> ills;
    return ills.select();
  };
  {
    DirectDatabase db(dir.path(), dbName);
    Ill late;
    late.name = "after the backup";
    insert(late);
  }
  ASSERT_EQ(illCount(), 1);

  // A damaged copy: the data file stays as it is.
  std::string archive = fileContent(dir.file(dbName + "0.qbf"));
  std::ofstream(dir.file("cut.qbf"), std::ios::binary) << archive.substr(0, archive.size() / 2);
  ServerProcess damaged(dir.path(), {"--restore", "cut.qbf", "--database", dbName});
  EXPECT_EQ(damaged.waitExit(10000), 1);
  // 修復失敗.
  EXPECT_NE(damaged.output().find("\xe4\xbf\xae\xe5\xbe\xa9\xe5\xa4\xb1\xe6\x95\x97."),
            std::string::npos)
      << damaged.output();
  EXPECT_EQ(illCount(), 1);

  ServerProcess restore(dir.path(), {"--restore", dbName + "0.qbf", "--database", dbName});
  EXPECT_EQ(restore.waitExit(10000), 0) << restore.output();
  EXPECT_EQ(illCount(), 0);
  DirectDatabase db(dir.path(), dbName);
  dbCursor<Employee> staff;
  EXPECT_EQ(staff.select(), 1) << "the administrator is back";
}

TEST_F(LifeCycleTest, ABackupCutShortByAKillIsRemovedAndTheDayBackedUpAgain) {
  storeRanBefore(false);
  {
    // About 24 MB that do not compress, so that archiving takes a while.
    DirectDatabase db(dir.path(), dbName);
    std::mt19937 random(15);
    std::string remark(64 * 1024, 'x');
    for (int i = 0; i < 384; i++) {
      for (char& c : remark) c = char(1 + random() % 255);
      Patient patient;
      patient.id = i + 1;
      patient.remark = remark.c_str();
      insert(patient);
    }
  }
  std::string temporary = dir.file(".~" + dbName + "0.qbf");
  startServer();
  ASSERT_TRUE(fileAppears(temporary)) << "the start-up's daily backup began";
  server->kill();
  ASSERT_TRUE(std::filesystem::exists(temporary)) << "killed before the archive was complete";
  ASSERT_FALSE(std::filesystem::exists(dir.file(dbName + "0.qbf")));
  removeSharedObjects(dbName);

  // The next start removes the leftover and backs the day up again, into
  // the next slot; a stop after the start-up finds the day settled.
  startServer();
  ASSERT_TRUE(fileAppears(dir.file(dbName + "1.qbf"))) << "the day is backed up again";
  ASSERT_TRUE(signalServer(SIGTERM));
  ASSERT_EQ(server->waitExit(60000), 0);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_NE(server->output().find("Removed " + temporary), std::string::npos) << server->output();
  std::string title;
  TBackupFile reader;
  EXPECT_TRUE(reader.GetArchiveTitle(dir.file(dbName + "1.qbf"), nullptr, title));
  BackupRecord settings = storedBackupSettings();
  EXPECT_EQ(settings.lastBackup, 2);
  EXPECT_EQ(settings.lastBackupDate.day(), dbDateTime(time(nullptr)).day()) << "the day is settled";
}

TEST_F(LifeCycleTest, AnOlderDataFileIsUpgradedAtStartUp) {
  storeRanBefore(false);
  {
    DirectDatabase db(dir.path(), dbName);
    DataVersion version;
    version.schemaVersion = 14;
    insert(version);
    Ill ill;
    ill.name = "A";
    Checking checking;
    checking.ills.append(insert(ill));
    insert(checking);
  }
  startServer();
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "served after the upgrade";
  server->kill();
  removeSharedObjects(dbName);

  DirectDatabase db(dir.path(), dbName);
  dbCursor<Checking> checking;
  ASSERT_EQ(checking.select(), 1);
  EXPECT_EQ(checking->ills.length(), 0u);
  EXPECT_EQ(checking->illTakes.length(), 1u);
  dbCursor<DataVersion> version;
  ASSERT_EQ(version.select(), 1);
  EXPECT_EQ(version->schemaVersion, 15);
}

}  // namespace

namespace {

using namespace e2e;

// A stop asked for while a report holds the database ends the report at
// its next step: the server makes its exit backup and ends in seconds,
// not when the report would have finished.
TEST_F(LifeCycleTest, AStopDuringALongReportEndsTheServerWithItsExitBackup) {
  storeRanBefore(true);
  {
    // One drug given by one consultation: the report's loops have a step,
    // where the test hold keeps the report, holding the database, until
    // the stop.
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    Drug drug;
    drug.id = 1001;
    drug.name = "DRUG";
    DrugTake take;
    take.drug = insert(drug);
    take.quantity = 1;
    Checking consultation;
    consultation.drugTakes.append(insert(take));
    consultation.transDate = dbDateTime(time_t(1700000000));
    insert(consultation);
  }
  startServer({}, {"HALVENOR_TEST_HOLD_LONG_COMMANDS=1"});
  ASSERT_TRUE(fileAppears(dir.file(dbName + "0.qbf")));
  Client reporter(port), other(port);
  ASSERT_GT(reporter.login("ADMIN", "TAKOR").size(), 4u);
  Bytes report;
  Writer(report).s("Drug").i32(0).i32(0x7FFFFFFF);
  reporter.send(10, &report);
  ASSERT_TRUE(server->waitForOutput(heldUntilStopLine)) << "the report never held the database";
  // The held report keeps the database: another session's login waits.
  Bytes login;
  Writer(login).i32(13).i32(0).s("ADMIN").s("TAKOR");
  other.send(1, &login);
  EXPECT_TRUE(other.silentFor(1000)) << "a login was answered while the report held the database";

  ASSERT_TRUE(signalServer(SIGTERM));
  EXPECT_EQ(server->waitExit(30000), 0) << "still running 30 s after the stop";
  EXPECT_EQ(server->countLines("command 10 given up: the server is stopping"), 1)
      << server->output();
  std::string title;
  TBackupFile reader;
  EXPECT_TRUE(reader.GetArchiveTitle(dir.file(dbName + "1T.qbf"), nullptr, title))
      << "the exit backup";
  EXPECT_TRUE(reporter.closedWithoutReply()) << "the report was given up, not answered";
}

}  // namespace
