// The session commands behind the real command table, in-process: the
// registry of logged-in staff across logins, logouts and dropped sessions,
// and the downloads' edge cases (missing settings row, the backup slot
// rule, files too large to announce).
#include "common/text/cp950.h"
#include "service/session_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/schema.h"
#include "service/service_test_fixture.h"
#include "service/session_registry.h"
#include "service/vexla_exception.h"

namespace {

using service_test::Client;
using service_test::getInt32;

// The employee `id` (created when missing, with password "PW", every
// screen to open and `rights` in its insert, update and delete words);
// returns its record id.
int32_t employee(const char* id, int4 rights = 0x1FFFF) {
  dbQuery byId;
  byId.addString("id=").addString(id);
  dbCursor<Employee> cursor(dbCursorForUpdate);
  database.lock();
  if (cursor.selectByQuery(byId) == 0) {
    Employee e;
    e.id = e.name = id;
    e.password = "PW";
    e.permission = 0x1FFFF;
    e.insertPermission = e.updatePermission = e.deletePermission = rights;
    cursor.at(insert(e));
    cursor->oid = int4(cursor.currentId().getOid());
    cursor.update();
  }
  int32_t oid = int32_t(cursor.currentId().getOid());
  database.commit();
  return oid;
}

void removeEmployee(int32_t oid) {
  dbCursor<Employee> cursor(dbCursorForUpdate);
  database.lock();
  cursor.at(dbReference<Employee>(oid));
  cursor.removeCurrent();
  database.commit();
}

// The record id a successful login answers, or its status.
int32_t login(Client& client, const char* id) {
  client.request(cmdLogin, service_test::loginBody(id, "PW"));
  std::string reply = client.reply();
  return reply.size() >= 4 ? getInt32(reply, 0) : INT32_MIN;
}

// Waits up to 5 s for the registry to hold `n` entries.
bool registryReaches(size_t n) {
  for (int i = 0; i < 250 && sessionRegistry.count() != n; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return sessionRegistry.count() == n;
}

class SessionCommandsTest : public service_test::ServiceFixture {
 protected:
  VexlaHandler const* handlers() override { return commandTable; }
  void SetUp() override {
    sessionRegistry.clear();
    ServiceFixture::SetUp();
  }
  void TearDown() override {
    ServiceFixture::TearDown();
    sessionRegistry.clear();
  }
};

TEST_F(SessionCommandsTest, ASecondLoginOnOneSessionReplacesTheFirstEntry) {
  int32_t nurse = employee("NURSE");
  int32_t doctor = employee("DOCTOR");
  Client client(port);
  ASSERT_EQ(login(client, "NURSE"), nurse);
  ASSERT_EQ(login(client, "DOCTOR"), doctor);
  auto entries = sessionRegistry.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].oid, doctor);
  EXPECT_EQ(entries[0].name, "DOCTOR");
  EXPECT_EQ(entries[0].peer, "127.0.0.1");
  client.command(cmdLogout);
  EXPECT_TRUE(client.closedWithoutReply());
  EXPECT_TRUE(registryReaches(0));
}

TEST_F(SessionCommandsTest, EachSessionOfOneEmployeeHasItsEntryUntilItEnds) {
  int32_t nurse = employee("NURSE");
  Client first(port), second(port);
  ASSERT_EQ(login(first, "NURSE"), nurse);
  ASSERT_EQ(login(second, "NURSE"), nurse);
  EXPECT_EQ(sessionRegistry.count(), 2u);
  second.command(cmdLogout);
  EXPECT_TRUE(second.closedWithoutReply());
  EXPECT_TRUE(registryReaches(1));
  first.hangUp();  // a dropped session ends like a logout
  EXPECT_TRUE(registryReaches(0));
}

TEST_F(SessionCommandsTest, LogoutRemovesTheEntryOfADeletedEmployee) {
  int32_t gone = employee("GONE");
  Client client(port);
  ASSERT_EQ(login(client, "GONE"), gone);
  removeEmployee(gone);
  client.command(cmdLogout);
  EXPECT_TRUE(client.closedWithoutReply());
  EXPECT_TRUE(registryReaches(0));
}

// A server given a context of its own: the handlers keep its sessions in
// its registry and send its clinic name; the program's registry and name
// are not touched.
class OwnContextSessionTest : public SessionCommandsTest {
 protected:
  void SetUp() override {
    served = &own;
    SessionCommandsTest::SetUp();
  }
  VexlaServiceSettings settings;
  std::atomic<int32_t> pageSize{25};
  SessionRegistry sessions;
  LoginThrottle throttle;
  std::string clinic = "Own clinic";
  ServiceContext own{database, settings, pageSize, sessions, throttle, clinic};
};

TEST_F(OwnContextSessionTest, HandlersWorkWithTheContextTheServerWasGiven) {
  int32_t nurse = employee("NURSE");
  loginClinicName = "Program clinic";
  Client client(port);
  client.request(cmdLogin, service_test::loginBody("NURSE", "PW"));
  std::string reply = client.reply();
  ASSERT_GE(reply.size(), 4u);
  EXPECT_EQ(getInt32(reply, 0), nurse);
  EXPECT_TRUE(reply.ends_with(std::string("Own clinic") + '\0'));
  EXPECT_EQ(sessions.count(), 1u);
  EXPECT_EQ(sessionRegistry.count(), 0u);
  client.command(cmdLogout);
  EXPECT_TRUE(client.closedWithoutReply());
  for (int i = 0; i < 250 && sessions.count() != 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(sessions.count(), 0u);
  loginClinicName.clear();
}

TEST_F(SessionCommandsTest, AClientProgramTooLargeToAnnounceIsAnsweredWithZero) {
  std::string path = std::string(database.rootPath) + "/" + clientProgramName;
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(1) << 31), 0);  // 2 GiB, sparse
  close(fd);
  Client client(port);
  client.command(cmdClientProgram);
  std::string size;
  ASSERT_TRUE(client.receive(size, 4));
  EXPECT_EQ(getInt32(size, 0), 0);
  EXPECT_TRUE(client.silentFor(200));
  unlink(path.c_str());
}

TEST_F(SessionCommandsTest, NewestBackupFollowsTheSlotRuleAndTheFirstLocation) {
  // A folder named in Chinese: stored as code page 950, named in UTF-8 on
  // the file system.
  std::string folder = std::string(database.rootPath) + "/\xe5\x82\x99\xe4\xbb\xbd";  // 備份
  std::string storedFolder;
  ASSERT_TRUE(utf8ToCp950(folder, storedFolder));
  ASSERT_NE(storedFolder, folder);
  mkdir(folder.c_str(), 0755);
  struct Case {
    int lastBackup, totalBackup;
    bool inFolder;
    int expectedSlot;
  } cases[] = {
      {0, 7, false, 6}, {3, 7, false, 2}, {1, 3, true, 0}, {-1, 3, true, 2},
  };
  // No settings row yet: the download fails like any handler.
  Client client(port);
  ASSERT_EQ(login(client, "NURSE"), employee("NURSE"));
  client.command(cmdLatestBackup);
  EXPECT_TRUE(client.closedWithoutReply());
  {
    dbCursor<VexlaException> failures;
    database.lock();
    ASSERT_GT(failures.select(), 0);
    failures.last();
    EXPECT_EQ(failures->command, cmdLatestBackup);
    database.commit();
  }

  database.lock();
  insert(BackupRecord());
  database.commit();
  for (const Case& c : cases) {
    std::string name = database.databaseName + std::to_string(c.expectedSlot) + ".qbf";
    std::string where = c.inFolder ? folder : std::string(database.rootPath);
    std::string content = "archive of " + name + (c.inFolder ? " in backups" : "");
    {
      int fd = open((where + "/" + name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
      ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
      close(fd);
      dbCursor<BackupRecord> setup(dbCursorForUpdate);
      database.lock();
      setup.select();
      setup->lastBackup = int1(c.lastBackup);
      setup->totalBackup = int1(c.totalBackup);
      setup->path = c.inFolder ? storedFolder.c_str() : "";
      setup.update();
      database.commit();
    }
    Client downloader(port);
    ASSERT_EQ(login(downloader, "NURSE"), employee("NURSE"));
    downloader.command(cmdLatestBackup);
    std::string size, byte, sentName, sent;
    ASSERT_TRUE(downloader.receive(size, 4));
    ASSERT_EQ(getInt32(size, 0), int32_t(content.size())) << name;
    while (downloader.receive(byte, 1) && byte[0] != '\0') sentName += byte;
    EXPECT_EQ(sentName, name);
    ASSERT_TRUE(downloader.receive(sent, content.size()));
    EXPECT_EQ(sent, content);

    // The archive holds every password: without the right to change any
    // employee, it is answered as a missing file.
    Client clerk(port);
    ASSERT_EQ(login(clerk, "CLERK"), employee("CLERK", 0x1FFFF & ~(1 << 5)));
    clerk.command(cmdLatestBackup);
    ASSERT_TRUE(clerk.receive(size, 4));
    EXPECT_EQ(getInt32(size, 0), 0);
    EXPECT_TRUE(clerk.silentFor(200));
    unlink((where + "/" + name).c_str());
  }
  rmdir(folder.c_str());
}

}  // namespace
