// End-to-end tests of the server program: start-up, login, downloads and
// sessions. Each test starts the real HalvenorServer --headless in a fresh
// directory on a free port of 127.0.0.1 and talks to it with the test
// client of test_client.h, written from the protocol's byte layouts.
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/object_names.h"
#include "server/e2e/test_client.h"
#include "service/command_server.h"

namespace {

using namespace e2e;

// " 登入失敗: " as the UTF-8 log shows it.
const std::string loginFailedLog = " \xe7\x99\xbb\xe5\x85\xa5\xe5\xa4\xb1\xe6\x95\x97: ";

// ---------------------------------------------------------------------------

class ServerTest : public ServerFixture {
 protected:
  // Gives a new database its settings row before the server first runs.
  void storeSettings(int storedPort, bool autoStart, int maxClient) {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    ServerSetup setup;
    setup.port = storedPort;
    setup.autoStart = autoStart;
    setup.maxCount = 10;
    setup.maxClient = maxClient;
    insert(setup);
    addEmployee("ADMIN", "TAKOR", 0x1FFFF, 0);
  }
};

TEST_F(ServerTest, FirstStartCreatesTheDatabaseAndTheAdministratorLogsIn) {
  startServer();
  Client client(port);
  ASSERT_TRUE(client.connected());
  struct stat info;
  EXPECT_EQ(stat(dir.file(dbName + ".quor").c_str(), &info), 0);

  Bytes reply = client.login("ADMIN", "TAKOR");
  ReplyReader r(reply);
  EXPECT_GT(r.int32(), 8193) << "a record id";
  EXPECT_EQ(r.string(), "ADMIN");
  EXPECT_EQ(r.string(), "Adminstrator");
  EXPECT_EQ(r.string(), "TAKOR");
  for (int i = 0; i < 3; i++) EXPECT_EQ(r.string(), "") << "remark, email, telephone";
  for (int i = 0; i < 4; i++) EXPECT_EQ(r.int32(), 0x1FFFF) << "permission word " << i;
  EXPECT_EQ(r.int32(), 0) << "hdsn";
  EXPECT_EQ(r.int8(), 0) << "version";
  EXPECT_EQ(r.string(), "") << "clinic name";
  EXPECT_TRUE(r.atEnd());

  // The first-start and service lines of the log, in UTF-8.
  const std::string& log = server->output();
  EXPECT_NE(log.find("\xe6\x9c\x80\xe5\xa4\x9a\xe6\x94\xaf\xe6\x8f\xb4 2 "), std::string::npos) << log;
  EXPECT_NE(log.find("[\xe4\xbc\xba\xe6\x9c\x8d\xe5\x99\xa8\xe8\xa8\xad\xe5\xae\x9a]"), std::string::npos);
  EXPECT_NE(log.find(":" + std::to_string(port) + " "), std::string::npos) << "the download line";
}

TEST_F(ServerTest, AnotherProtocolVersionIsRefusedAndTheSessionCanLogInAfterwards) {
  startServer();
  Client client(port);
  EXPECT_EQ(statusOf(client.login("ADMIN", "TAKOR", 12)), -3);
  Bytes reply = client.login("ADMIN", "TAKOR", 13);
  EXPECT_GT(reply.size(), 4u);
  EXPECT_EQ(server->countLines(loginFailedLog), 0);
}

TEST_F(ServerTest, RefusedLoginsGetFailedAndOnlyKnownIdsAreLogged) {
  {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    addEmployee("NOPATIENT", "PW", 0x1FFFE, 0);  // permission bit 0 clear
    addEmployee("DESK", "PW", 1, 4242);           // bound to one workstation
  }
  startServer();
  // Each existing id's first failure is logged; the second failure of
  // ADMIN belongs to the same burst and is not.
  struct Case {
    const char* what;
    const char* id;
    const char* password;
    int32_t machine;
    int loggedLines;
  } cases[] = {
      {"wrong password", "ADMIN", "TAKOX", 0, 1},
      {"password case", "ADMIN", "takor", 0, 0},
      {"missing bit 0", "NOPATIENT", "PW", 0, 1},
      {"other workstation", "DESK", "PW", 4243, 1},
      {"unknown id", "NOBODY", "PW", 0, 0},
      {"quote in id", "AD'MIN", "TAKOR", 0, 0},
      {"id as query text", "ADMIN' or id='DESK", "PW", 0, 0},
  };
  int logged = 0;
  auto client = std::make_unique<Client>(port);
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    EXPECT_EQ(statusOf(client->login(c.id, c.password, 13, c.machine)), -2) << c.what;
    logged += c.loggedLines;
    EXPECT_EQ(server->countLines(loginFailedLog), logged) << c.what;
    // A connection is closed after its third refusal.
    if (i % 3 == 2) {
      EXPECT_TRUE(client->closedWithoutReply()) << c.what;
      client = std::make_unique<Client>(port);
    }
  }
  EXPECT_NE(server->output().find(loginFailedLog + "DESK IP: 127.0.0.1"), std::string::npos);
  // The bound workstation itself is let in, on the same session.
  EXPECT_GT(client->login("DESK", "PW", 13, 4242).size(), 4u);
}

TEST_F(ServerTest, UnknownCodesEndTheSessionWithoutReply) {
  startServer();
  for (int32_t code : {3, 4, 12, -1, 0x7FFFFFFF}) {
    Client client(port);
    ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
    client.send(code);
    EXPECT_TRUE(client.closedWithoutReply()) << code;
  }
}

TEST_F(ServerTest, LogoutEndsALoggedInSessionOnly) {
  startServer();
  Client client(port);
  client.send(11);
  EXPECT_TRUE(client.silentFor(300)) << "logout without login keeps the session";
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  client.send(11);
  EXPECT_TRUE(client.closedWithoutReply());
}

TEST_F(ServerTest, CommandsBeforeLoginEndTheSession) {
  startServer();
  for (int32_t code : {2, 5, 9, 10}) {
    Client client(port);
    client.send(code);
    EXPECT_TRUE(client.closedWithoutReply()) << code;
  }
}

TEST_F(ServerTest, ASilentClientIsDropped) {
  startServer({"--command-timeout", "1"});
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  EXPECT_TRUE(client.closedWithoutReply(4000));
}

TEST_F(ServerTest, ClientProgramDownloadStreamsTheFileUnframed) {
  Bytes program = patternBytes(3 * 8192 + 100);
  writeFile(dir.file("HalvenorClient"), program);
  startServer();
  Client client(port);
  client.send(0);
  EXPECT_EQ(client.receiveInt32(), int32_t(program.size()));
  EXPECT_EQ(client.receiveRawString(), "HalvenorClient");
  Bytes content;
  ASSERT_TRUE(client.receive(content, program.size()));
  EXPECT_EQ(content, program);
  EXPECT_TRUE(client.silentFor(200)) << "nothing follows, the session stays";

  // An empty file: its size and name; no file: the int32 0 alone.
  writeFile(dir.file("HalvenorClient"), {});
  client.send(0);
  EXPECT_EQ(client.receiveInt32(), 0);
  EXPECT_EQ(client.receiveRawString(), "HalvenorClient");
  unlink(dir.file("HalvenorClient").c_str());
  client.send(0);
  EXPECT_EQ(client.receiveInt32(), 0);
  EXPECT_TRUE(client.silentFor(200));
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the session is still usable";
}

TEST_F(ServerTest, NewestBackupDownloadSendsTheSlotWrittenLast) {
  // A new database starts at slot 0 of 7, so the newest archive is slot 6.
  Bytes archive = patternBytes(70000);
  writeFile(dir.file(dbName + "6.qbf"), archive);
  writeFile(dir.file(dbName + "0.qbf"), patternBytes(10));
  startServer();
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  client.send(2);
  EXPECT_EQ(client.receiveInt32(), int32_t(archive.size()));
  EXPECT_EQ(client.receiveRawString(), dbName + "6.qbf");
  Bytes content;
  ASSERT_TRUE(client.receive(content, archive.size()));
  EXPECT_EQ(content, archive);
}

TEST_F(ServerTest, MalformedRequestIsLoggedAndEndsTheSession) {
  startServer();
  {
    // Before login: one line in the server log, nothing in the database.
    Client client(port);
    Bytes body;
    Client::putInt32(body, 13);  // the version, and nothing after it
    client.send(1, &body);
    EXPECT_TRUE(client.closedWithoutReply());
  }
  {
    Client client(port);
    ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the server goes on serving";
    Bytes body;
    Client::putString(body, "Patient");  // a get without its oid
    client.send(5, &body);
    EXPECT_TRUE(client.closedWithoutReply());
  }
  EXPECT_EQ(server->countLines("command 1 failed: malformed request"), 1) << server->output();
  EXPECT_EQ(server->countLines("command 5 failed: malformed request"), 1);
  EXPECT_NE(server->output().find("IP: 127.0.0.1"), std::string::npos);
  server->kill();
  DirectDatabase db(dir.path(), dbName);
  ASSERT_TRUE(db.opened());
  dbCursor<VexlaException> rows;
  ASSERT_EQ(rows.select(), 1) << "only the logged-in session's failure is stored";
  EXPECT_EQ(rows->command, 5);
  ASSERT_EQ(rows->errBuf.length(), 8u);
  EXPECT_EQ(rows->errBuf[0], 'P');
  EXPECT_STREQ(rows->errMsg, "Patient");
}

// With maxClient 2 and two sessions logged in, a third workstation's login
// is not left waiting until one logs out: it waits a moment for a worker,
// then is answered as refused with the reason (the limit, how to raise
// it), and the server log says whom it turned away and why. Once a
// session has ended, the next login is served.
TEST_F(ServerTest, AThirdClientIsToldOfTheLimitAndServedOnceOneOfTwoSessionsEnds) {
  startServer({"--max-client", "2"});
  Client first(port), second(port);
  ASSERT_GT(first.login("ADMIN", "TAKOR").size(), 4u);
  ASSERT_GT(second.login("ADMIN", "TAKOR").size(), 4u);
  Client third(port);
  ASSERT_TRUE(third.connected());
  Bytes body;
  Writer(body).i32(13).i32(0).s("ADMIN").s("TAKOR");
  third.send(1, &body);
  EXPECT_TRUE(third.silentFor(500)) << "a worker may yet come free: the login waits a moment first";
  Bytes reply;
  ASSERT_TRUE(third.receiveReply(reply, 30000)) << server->output();
  Bytes expected;
  Writer(expected).i32(-2).s(sessionLimitText(2));
  EXPECT_EQ(reply, expected);
  EXPECT_TRUE(third.closedWithoutReply());
  EXPECT_EQ(server->countLines("login from IP: 127.0.0.1 turned away: the 2 logged-in sessions hold every one of "
                               "the 2 sessions"),
            1)
      << server->output();

  first.send(11);
  EXPECT_TRUE(first.closedWithoutReply());
  Client fourth(port);
  EXPECT_GT(fourth.login("ADMIN", "TAKOR", 13, 0, 30000).size(), 4u) << "the ended session's worker serves it";
  EXPECT_EQ(server->countLines("turned away"), 1);
}

TEST_F(ServerTest, ASecondServerOnTheSameDatabaseRefusesToRun) {
  startServer();
  Client client(port);
  ASSERT_TRUE(client.connected());
  ServerProcess second(dir.path(), {"--headless", "--database", dbName, "--port",
                                    std::to_string(freePort())});
  EXPECT_EQ(second.waitExit(10000), 1);
  // 資料庫不能同時開啟.
  EXPECT_NE(second.output().find("\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe4\xb8\x8d\xe8\x83\xbd"
                                 "\xe5\x90\x8c\xe6\x99\x82\xe9\x96\x8b\xe5\x95\x9f."),
            std::string::npos)
      << second.output();
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the first keeps serving";
}

// The claim is on the data file itself: a second server on a hard link or a
// symbolic link of the running server's data file, under another database
// name in another folder, refuses to run while the first goes on; once the
// first was killed, a server through the link starts and has the clinic's
// data.
TEST_F(ServerTest, ASecondServerOnALinkOfTheDataFileUnderAnotherNameRefusesToRun) {
  startServer();
  Client client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the start-up is done";
  TempDir other;
  const std::string otherName = dbName + "_link";
  const std::string dataFile = dir.file(dbName + ".quor");
  const std::string linked = other.file(otherName + ".quor");
  // 資料庫不能同時開啟.
  const std::string alreadyOpen =
      "\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe4\xb8\x8d\xe8\x83\xbd\xe5\x90\x8c\xe6\x99\x82\xe9\x96\x8b\xe5\x95\x9f.";
  struct {
    const char* what;
    int (*make)(const char*, const char*);
  } const links[] = {{"hard link", link}, {"symbolic link", symlink}};
  for (const auto& how : links) {
    SCOPED_TRACE(how.what);
    unlink(linked.c_str());
    ASSERT_EQ(how.make(dataFile.c_str(), linked.c_str()), 0) << std::strerror(errno);
    ServerProcess second(other.path(), {"--headless", "--database", otherName, "--port",
                                        std::to_string(freePort())});
    EXPECT_EQ(second.waitExit(10000), 1);
    EXPECT_NE(second.output().find(alreadyOpen), std::string::npos) << second.output();
    EXPECT_NE(second.output().find("is in use by another process"), std::string::npos) << second.output();
    EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the first keeps serving";
  }

  server->kill();
  int linkPort = freePort();
  ServerProcess throughLink(other.path(), {"--headless", "--database", otherName, "--port",
                                           std::to_string(linkPort)});
  Client next(linkPort);
  ASSERT_TRUE(next.connected()) << throughLink.output();
  EXPECT_GT(next.login("ADMIN", "TAKOR").size(), 4u);
  // Now the original name is the second one.
  ServerProcess refused(dir.path(), {"--headless", "--database", dbName, "--port",
                                     std::to_string(freePort())});
  EXPECT_EQ(refused.waitExit(10000), 1);
  EXPECT_NE(refused.output().find(alreadyOpen), std::string::npos) << refused.output();
  throughLink.kill();
  removeSharedObjects(otherName);
}

TEST_F(ServerTest, StoredSettingsChooseThePortAndThePool) {
  int storedPort = freePort();
  storeSettings(storedPort, true, 3);
  server = std::make_unique<ServerProcess>(
      dir.path(), std::vector<std::string>{"--headless", "--database", dbName});
  Client client(storedPort);
  ASSERT_TRUE(client.connected());
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  // 最多支援 3 個
  EXPECT_NE(server->output().find("\xe6\x9c\x80\xe5\xa4\x9a\xe6\x94\xaf\xe6\x8f\xb4 3 "
                                  "\xe5\x80\x8b"),
            std::string::npos);
}

TEST_F(ServerTest, ThePoolSizeGivenAsAnOptionIsTheOneAnnounced) {
  startServer({"--max-client", "1"});
  Client client(port);
  ASSERT_TRUE(client.connected());
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  // 最多支援 1 個, not the stored 2
  EXPECT_NE(server->output().find("\xe6\x9c\x80\xe5\xa4\x9a\xe6\x94\xaf\xe6\x8f\xb4 1 "
                                  "\xe5\x80\x8b"),
            std::string::npos)
      << server->output();
}

// A third workstation: the count given once is kept, and the next start
// serves that many sessions at once.
TEST_F(ServerTest, AClientCountGivenOnceIsKeptForTheNextStarts) {
  startServer({"--max-client", "3"});
  {
    Client client(port);
    ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  }
  server->kill();
  startServer();
  Client first(port), second(port), third(port);
  ASSERT_GT(first.login("ADMIN", "TAKOR").size(), 4u);
  ASSERT_GT(second.login("ADMIN", "TAKOR").size(), 4u);
  EXPECT_GT(third.login("ADMIN", "TAKOR").size(), 4u) << "two sessions hold their workers";
  // 最多支援 3 個, logged before the service started
  EXPECT_NE(server->output().find("\xe6\x9c\x80\xe5\xa4\x9a\xe6\x94\xaf\xe6\x8f\xb4 3 "
                                  "\xe5\x80\x8b"),
            std::string::npos)
      << server->output();
}

TEST_F(ServerTest, WithoutAutoStartNothingListens) {
  int storedPort = freePort();
  storeSettings(storedPort, false, 2);
  server = std::make_unique<ServerProcess>(
      dir.path(), std::vector<std::string>{"--headless", "--database", dbName});
  // 你現在可以按 [伺服器設定] ...
  const std::string startByHand = "\xe4\xbd\xa0\xe7\x8f\xbe\xe5\x9c\xa8\xe5\x8f\xaf\xe4\xbb\xa5\xe6\x8c\x89";
  for (int i = 0; i < 100 && server->output(50).find(startByHand) == std::string::npos; i++) {
  }
  EXPECT_NE(server->output().find(startByHand), std::string::npos);
  EXPECT_FALSE(Client(storedPort, 300).connected());
}

TEST_F(ServerTest, ADataFileThatCannotBeOpenedEndsTheProgram) {
  writeFile(dir.file(dbName + ".quor"), patternBytes(8192));
  ServerProcess refused(dir.path(), {"--headless", "--database", dbName, "--port",
                                     std::to_string(freePort())});
  EXPECT_EQ(refused.waitExit(10000), 1);
  // 資料庫開啟錯誤.
  EXPECT_NE(refused.output().find("\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe9\x96\x8b\xe5\x95\x9f"
                                  "\xe9\x8c\xaf\xe8\xaa\xa4."),
            std::string::npos)
      << refused.output();
}

// Any user may create files in the shm folder. One planted under the name
// of the database's first named object stops the start, with the message
// the program shows for every open failure, and the log says which file
// and why, not the data file; once it is removed the server starts.
TEST_F(ServerTest, ANamedObjectPlantedByAnotherUserIsNamedInTheLog) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  std::string file = platform::objectFileName((dbName + ".in").c_str(), "init-guard");
  int planted = shm_open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(planted, 0);
  ASSERT_EQ(fchown(planted, 65534, 65534), 0);
  close(planted);

  startServer();
  EXPECT_EQ(server->waitExit(10000), 1);
  const std::string& log = server->output();
  // 資料庫開啟錯誤.
  EXPECT_NE(log.find("\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe9\x96\x8b\xe5\x95\x9f\xe9\x8c\xaf\xe8\xaa\xa4."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(") cannot be opened: Failed to start database initialization: /dev/shm" + file +
                     " belongs to user 65534"),
            std::string::npos)
      << log;
  EXPECT_FALSE(std::filesystem::exists(dir.file(dbName + ".quor"))) << "the data file was created";

  shm_unlink(file.c_str());
  startServer();
  Client client(port);
  ASSERT_TRUE(client.connected());
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
}

// While the server runs no other process may open its database, so none
// can take the database's lock and die holding it, which would stop the
// server for good; and a server that was killed does not stop the next.
TEST_F(ServerTest, NoOtherProcessOpensTheRunningServersDatabaseAndAKilledServerDoesNotStopTheNext) {
  startServer();
  Client client(port);
  ASSERT_TRUE(client.connected());
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the start-up is done";

  dbDatabase maintenance;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(maintenance.open(dbName.c_str(), dir.file(dbName + ".quor").c_str()));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(maintenance.openRefusedAsInUse());
  EXPECT_NE(printed.find("Database is open in the server"), std::string::npos) << printed;
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the server goes on";

  server->kill();
  startServer();
  Client next(port);
  ASSERT_TRUE(next.connected());
  EXPECT_GT(next.login("ADMIN", "TAKOR").size(), 4u);
}

}  // namespace
