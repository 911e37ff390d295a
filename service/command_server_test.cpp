// The command server in-process: a real listening socket on 127.0.0.1, the
// worker pool, and handler tables made for the test, over the program's
// database opened in a scratch directory. What is checked is what the
// server commits, rolls back, logs and answers around its handlers,
// including work the disk cannot hold.
#include "service/command_server.h"

#include <errno.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "platform/fault_env.h"
#include "service/list_command.h"
#include "service/login_throttle.h"
#include "service/list_command.h"
#include "service/record_commands.h"
#include "service/report_command.h"
#include "service/schema.h"
#include "service/server_log.h"
#include "service/service_test_fixture.h"
#include "service/session_commands.h"
#include "service/vexla_exception.h"
#include "service/www_connection.h"

namespace {

using service_test::Client;
using service_test::le32;
using service_test::putInt32;

// ---- Handlers of the test table ----

// Login stand-in: any request logs in as record 1 and answers -1.
bool fakeLogin(ServiceContext&, WWWconnection& con) {
  con.receiveMessage();
  con.setSessionEmployee(new dbReference<Employee>(1), {});
  con.appendInt32(statusOk);
  return true;
}

void insertEmployee(const char* id) {
  database.lock();
  Employee e;
  e.id = id;
  insert(e);
}

// Stores an employee named by the request, then fails after reading the
// number of bytes the request's first int32 says.
bool failAfterChange(ServiceContext&, WWWconnection& con) {
  con.receiveMessage();
  const char* id = con.readString();
  insertEmployee(id);
  int32_t toRead = con.readInt32();
  std::vector<char> sink(size_t(std::max(toRead, 0)));
  con.readBytes(sink.data(), sink.size());
  throw std::runtime_error("handler failed");
}

// Stores an employee named by the request and answers -1.
bool storeAndReply(ServiceContext&, WWWconnection& con) {
  con.receiveMessage();
  insertEmployee(con.readString());
  con.appendInt32(statusOk);
  return true;
}

// Stores an employee named by the request with a name far larger than the
// free space of the data file, which must grow for it, and answers -1.
bool storeLargeAndReply(ServiceContext&, WWWconnection& con) {
  con.receiveMessage();
  database.lock();
  static const std::string large(16 << 20, 'L');
  Employee e;
  e.id = con.readString();
  e.name = large.c_str();
  insert(e);
  con.appendInt32(statusOk);
  return true;
}

VexlaHandler testTable[commandCount] = {
    nullptr, fakeLogin, nullptr, nullptr, nullptr, failAfterChange, storeAndReply,
    storeLargeAndReply, nullptr, nullptr, nullptr, handleLogout,
};

int countEmployees(const char* id) {
  dbQuery byId;
  byId.addString("id=").addString(id);
  dbCursor<Employee> employees;
  database.lock();
  int n = employees.selectByQuery(byId);
  database.commit();
  return n;
}

class CommandServerTest : public service_test::ServiceFixture {
 protected:
  VexlaHandler const* handlers() override { return testTable; }

  // The failure log's rows, oldest first.
  struct LoggedFailure {
    int command;
    std::string text;
    std::string bytes;
  };
  std::vector<LoggedFailure> failures() {
    std::vector<LoggedFailure> rows;
    dbCursor<VexlaException> cursor;
    database.lock();
    if (cursor.select() > 0) {
      do {
        rows.push_back({cursor->command, cursor->errMsg,
                        std::string(reinterpret_cast<const char*>(cursor->errBuf.get()),
                                    cursor->errBuf.length())});
      } while (cursor.next() != nullptr);
    }
    database.commit();
    return rows;
  }
};

TEST_F(CommandServerTest, AFailingHandlerIsRolledBackAndLoggedOnce) {
  size_t before = failures().size();
  Client client(port);
  ASSERT_TRUE(client.connected);
  client.request(1, "");
  ASSERT_EQ(client.status(), statusOk);
  std::string body("PARTIAL\0", 8);
  putInt32(body, 2);
  body += "xyz";  // the handler reads two of these three bytes
  client.request(5, body);
  EXPECT_TRUE(client.closedWithoutReply());

  EXPECT_EQ(countEmployees("PARTIAL"), 0) << "the handler's change is rolled back";
  std::vector<LoggedFailure> rows = failures();
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().command, 5);
  EXPECT_EQ(rows.back().text, "PARTIAL");
  EXPECT_EQ(rows.back().bytes, body.substr(0, 14)) << "the bytes the handler had read";
}

TEST_F(CommandServerTest, TheFailureLogKeepsABoundedExcerptOfALongRequest) {
  size_t before = failures().size();
  Client client(port);
  client.request(1, "");
  ASSERT_EQ(client.status(), statusOk);
  std::string longText(3000, 'T');
  std::string body = longText + '\0';
  putInt32(body, 10000);
  body += std::string(10000, 'x');  // one block: no chunk acknowledgements
  client.request(5, body);
  EXPECT_TRUE(client.closedWithoutReply());
  std::vector<LoggedFailure> rows = failures();
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().text, longText.substr(0, maxLoggedRequestText));
  EXPECT_EQ(rows.back().bytes, body.substr(0, maxLoggedRequestBytes));
}

TEST_F(CommandServerTest, AReplyComesOnlyAfterItsWorkIsCommitted) {
  Client client(port);
  client.request(1, "");
  ASSERT_EQ(client.status(), statusOk);
  client.request(6, std::string("KEPT\0", 5));
  ASSERT_EQ(client.status(), statusOk);
  EXPECT_EQ(countEmployees("KEPT"), 1);
  // A later failure of the same session does not take it back.
  std::string body("LOST\0", 5);
  putInt32(body, 0);
  client.request(5, body);
  EXPECT_TRUE(client.closedWithoutReply());
  EXPECT_EQ(countEmployees("KEPT"), 1);
  EXPECT_EQ(countEmployees("LOST"), 0);
}

TEST_F(CommandServerTest, WorkTheDiskCannotHoldIsAnsweredFailedAndTheSessionGoesOn) {
  size_t before = failures().size();
  Client client(port);
  client.request(1, "");
  ASSERT_EQ(client.status(), statusOk);
  {
    // The disk is full: the file cannot grow.
    platform::FaultInjectingEnv full([](platform::EnvCall call, uint64_t) {
      return call == platform::EnvCall::posixFallocate ? ENOSPC : 0;
    });
    platform::ScopedEnv installed(full);
    client.request(7, std::string("LARGE\0", 6));
    EXPECT_EQ(client.status(), statusFailed);
    EXPECT_FALSE(full.failures().empty()) << "the file did not have to grow";
  }
  EXPECT_EQ(countEmployees("LARGE"), 0);
  std::vector<LoggedFailure> rows = failures();
  ASSERT_EQ(rows.size(), before + 1);
  EXPECT_EQ(rows.back().command, 7);

  // Space is back: the same session stores the same request.
  client.request(7, std::string("LARGE\0", 6));
  EXPECT_EQ(client.status(), statusOk);
  EXPECT_EQ(countEmployees("LARGE"), 1);
}

// The real login, get, list and report beside the test's store.
VexlaHandler commitPointTable[commandCount] = {
    nullptr, handleLogin, nullptr, nullptr, nullptr, handleGet, storeAndReply,
    nullptr, nullptr, handleList, handleReport, handleLogout,
};

class CommitPointFailureTest : public CommandServerTest {
 protected:
  VexlaHandler const* handlers() override { return commitPointTable; }
  void SetUp() override {
    database.lock();
    Employee e;
    e.id = loginId;
    e.name = loginId;
    e.password = "PW";
    e.permission = e.insertPermission = e.updatePermission = e.deletePermission = 0x1FFFF;
    e.hdsn = 0;
    dbReference<Employee> ref = insert(e);
    dbCursor<Employee> employee(dbCursorForUpdate);
    employee.at(ref);
    employee->oid = int4(ref.getOid());
    employee.update();
    database.commit();
    CommandServerTest::SetUp();
    setServerLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(logMutex);
      log += line + "\n";
    });
  }
  void TearDown() override {
    setServerLogSink(nullptr);
    CommandServerTest::TearDown();
    // Whatever a test left, the next one finds the database open and
    // willing.
    if (database.refusesWorkUntilReopened()) reopenDatabase();
  }
  // What a restart of the server does to the database: closed, opened.
  void reopenDatabase() {
    std::string name = database.getName();
    database.close();
    ASSERT_TRUE(database.open(name.c_str()));
    database.commit();
  }
  std::string loggedText() {
    std::lock_guard<std::mutex> guard(logMutex);
    return log;
  }

  const char* loginId = "COMMITPOINT";
  std::mutex logMutex;
  std::string log;
};

// The flush of the header, where a commit becomes durable, fails: the
// insert may be on the disk or not. It is not answered "not stored"
// (-2): the session ends without a reply, and the log says why. From then
// on the database refuses all work until it is reopened, even with the disk
// fine again; logins and reads are answered with their refusal, the
// session going on, instead of a closed connection. After the restart the
// insert is there (the header reached the page cache, as it may reach the
// disk).
TEST_F(CommitPointFailureTest, AnInsertWhoseCommitPointFailedIsNotAnsweredNotStoredAndLaterRequestsAreRefused) {
  Client writer(port), reader(port);
  for (Client* client : {&writer, &reader}) {
    client->request(cmdLogin, service_test::loginBody(loginId, "PW"));
    ASSERT_GT(client->reply().size(), 4u);
  }
  {
    platform::SinglePageFlushFailure failing;
    platform::ScopedEnv installed(failing);
    writer.request(cmdInsert, std::string("MAYBE\0", 6));
    EXPECT_TRUE(writer.closedWithoutReply()) << "an answer would say stored or not stored";
    EXPECT_TRUE(failing.failed()) << "the commit point was not reached";
  }
  EXPECT_TRUE(database.refusesWorkUntilReopened());
  std::string logged = loggedText();
  EXPECT_NE(logged.find("command 6 of 127.0.0.1: the data file could not be written at the commit point"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("its work may or may not be stored"), std::string::npos) << logged;

  // The disk is fine again; the database still refuses. A logged-in
  // session's reads get their refusals and the session goes on.
  std::string get = std::string("Employee") + '\0';
  putInt32(get, 1);
  struct {
    const char* what;
    int32_t code;
    std::string body;
    std::string reply;
  } const reads[] = {
      {"get", cmdGet, get, le32(statusFailed)},
      {"list", cmdList, std::string("Patient\0", 8), le32(statusFailed) + std::string(1, '\0')},
      {"get again", cmdGet, get, le32(statusFailed)},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.what);
    reader.request(read.code, read.body);
    EXPECT_EQ(reader.reply(), read.reply);
  }
  // A new workstation's login is refused with its status, and may try
  // again on the same connection.
  Client newcomer(port);
  for (int attempt = 1; attempt <= 2; attempt++) {
    SCOPED_TRACE(attempt);
    newcomer.request(cmdLogin, service_test::loginBody(loginId, "PW"));
    EXPECT_EQ(newcomer.status(), statusFailed);
  }
  EXPECT_NE(loggedText().find(" refused: engine error class 5 (file): Database must be reopened after a failed flush"),
            std::string::npos)
      << loggedText();

  // The restart: the insert is there.
  reader.hangUp();
  newcomer.hangUp();
  TearDown();
  EXPECT_EQ(countEmployees("MAYBE"), 1);
  SetUp();
}

// One worker and two connections in all, with a login time-out long
// enough never to end a test.
class CrowdedServerTest : public CommandServerTest {
 protected:
  int workers() override { return 1; }
  int connections() override { return 2; }
  void SetUp() override {
    savedLoginTimeout = serviceSettings.loginTimeout;
    serviceSettings.loginTimeout = 600;
    CommandServerTest::SetUp();
  }
  void TearDown() override {
    CommandServerTest::TearDown();
    serviceSettings.loginTimeout = savedLoginTimeout;
  }
  time_t savedLoginTimeout = 0;
};

TEST_F(CrowdedServerTest, WhenEveryConnectionIsTakenTheLongestWaitingClientMakesWay) {
  Client oldest(port);
  ASSERT_TRUE(oldest.connected);
  ASSERT_TRUE(oldest.silentFor(200));  // accepted, waiting without a worker
  Client newer(port);
  ASSERT_TRUE(newer.connected);
  ASSERT_TRUE(newer.silentFor(200));
  // The pool is full: a third client gets in by pushing the oldest out.
  Client third(port);
  ASSERT_TRUE(third.connected);
  third.request(1, "");
  EXPECT_EQ(third.status(), statusOk) << "served with every connection taken";
  EXPECT_TRUE(oldest.closedWithoutReply());
  EXPECT_TRUE(newer.silentFor(200)) << "only the longest waiting made way";
  // Idle clients hold no worker: the logged-in third holds the only one,
  // and the newer client is answered as soon as it is free again.
  newer.request(1, "");
  EXPECT_TRUE(newer.silentFor(200));
  third.command(cmdLogout);
  EXPECT_TRUE(third.closedWithoutReply());
  EXPECT_EQ(newer.status(), statusOk);
}

class OneWorkerTest : public CommandServerTest {
 protected:
  int workers() override { return 1; }
  int connections() override { return 4; }
};

TEST_F(OneWorkerTest, WaitingLoginsAreServedBeforeOtherWaitingRequests) {
  Client busy(port);
  busy.request(1, "");
  ASSERT_EQ(busy.status(), statusOk);  // holds the only worker
  Client other(port);
  other.command(3);  // no command: ends the session when served
  ASSERT_TRUE(other.silentFor(200));
  Client login(port);
  login.request(1, "");
  ASSERT_TRUE(login.silentFor(200));
  busy.command(cmdLogout);
  ASSERT_TRUE(busy.closedWithoutReply());
  EXPECT_EQ(login.status(), statusOk) << "the later login went first";
  EXPECT_TRUE(other.silentFor(200)) << "the earlier request waits behind it";
  login.command(cmdLogout);
  EXPECT_TRUE(other.closedWithoutReply());
}

TEST_F(OneWorkerTest, AClientProgramDownloadBeforeLoginNeedsNoWorker) {
  Client busy(port);
  busy.request(1, "");
  ASSERT_EQ(busy.status(), statusOk);  // holds the only worker
  Client download(port);
  download.command(cmdClientProgram);  // no handler here: ends the session when served
  EXPECT_TRUE(download.closedWithoutReply()) << "served while the worker is busy";
  busy.command(cmdLogout);
  EXPECT_TRUE(busy.closedWithoutReply());
}

TEST_F(OneWorkerTest, ASlowedLoginWaitsWithoutAWorker) {
  LoginThrottle::Settings saved = loginThrottle.settings();
  LoginThrottle::Settings slow = saved;
  slow.freeFailures = 0;
  slow.firstDelayMs = slow.maxDelayMs = 600000;
  loginThrottle.configure(slow);
  // Failures of the id from elsewhere: only the id is slowed, not this
  // machine's address.
  loginThrottle.recordFailure("GUESSED", "192.0.2.7");

  Client held(port);
  held.request(1, service_test::loginBody("GUESSED", "x"));
  Client other(port);
  other.request(1, service_test::loginBody("OTHER", "x"));
  EXPECT_EQ(other.status(), statusOk) << "the only worker was free";
  EXPECT_TRUE(held.silentFor(300)) << "the slowed login is still held";

  loginThrottle.clear();
  loginThrottle.configure(saved);
}

// ---- A record damaged in the data file ----

// Stores an employee named by the request, then meets a damaged record.
bool readDamaged(ServiceContext&, WWWconnection& con) {
  con.receiveMessage();
  insertEmployee(con.readString());
  throw dbException(dbDamagedRecord, "Patient record 8200, field engName is damaged: its string runs past",
                    8200);
}

VexlaHandler damagedReadTable[commandCount] = {
    nullptr, fakeLogin, nullptr,     nullptr, nullptr,     readDamaged, storeAndReply,
    nullptr, nullptr,   readDamaged, readDamaged, handleLogout,
};

class DamagedRecordServerTest : public CommandServerTest {
 protected:
  VexlaHandler const* handlers() override { return damagedReadTable; }
  void SetUp() override {
    setServerLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> guard(linesMutex);
      lines.push_back(line);
    });
    CommandServerTest::SetUp();
  }
  void TearDown() override {
    CommandServerTest::TearDown();
    setServerLogSink(nullptr);
  }
  int linesWith(const std::string& text) {
    std::lock_guard<std::mutex> guard(linesMutex);
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  std::mutex linesMutex;
  std::vector<std::string> lines;
};

// Each command is answered with its own failure reply, its work rolled back
// and the failure logged with the record; the session goes on.
TEST_F(DamagedRecordServerTest, EachCommandIsAnsweredFailedAndTheSessionGoesOn) {
  struct Case {
    int32_t code;
    std::string reply;
  } cases[] = {
      {5, service_test::le32(statusFailed)},                      // get: the status
      {9, service_test::le32(statusFailed) + std::string(1, 0)},  // list: a count no list has, no rows
      {10, std::string(1, 0)},                                    // report: an empty one
  };
  Client client(port);
  client.request(1, "");
  ASSERT_EQ(client.status(), statusOk);
  for (const Case& c : cases) {
    size_t before = failures().size();
    std::string name = "DAMAGED" + std::to_string(c.code);
    client.request(c.code, name + '\0');
    EXPECT_EQ(client.reply(), c.reply) << c.code;
    EXPECT_EQ(countEmployees(name.c_str()), 0) << c.code << ": rolled back";
    std::vector<LoggedFailure> rows = failures();
    ASSERT_EQ(rows.size(), before + 1) << c.code;
    EXPECT_EQ(rows.back().command, c.code);
    std::string logged = "command " + std::to_string(c.code) +
                         " failed: engine error class 13 (damaged record): Patient record 8200, field engName";
    EXPECT_EQ(linesWith(logged), 1);
    // The same session goes on.
    client.request(6, "KEPT" + std::to_string(c.code) + '\0');
    EXPECT_EQ(client.status(), statusOk) << c.code;
  }
}

// The real get command over a record whose index entry points outside the
// data file (the file damaged while the server has it open: the open
// refuses such an entry): answered and logged as any other damaged record,
// with its table, its oid and what is wrong.
// Login stand-in for a stored employee: the request is the employee's oid
// and login name.
bool loginAsStored(ServiceContext&, WWWconnection& con) {
  con.receiveMessage();
  oid_t oid = oid_t(con.readInt32());
  con.setSessionEmployee(new dbReference<Employee>(oid), con.readString());
  con.appendInt32(statusOk);
  return true;
}

VexlaHandler realGetTable[commandCount] = {
    nullptr, loginAsStored, nullptr, nullptr, nullptr, handleGet, nullptr,
    nullptr, nullptr,       nullptr, nullptr, handleLogout,
};

class DamagedIndexEntryServerTest : public DamagedRecordServerTest {
 protected:
  VexlaHandler const* handlers() override { return realGetTable; }
};

TEST_F(DamagedIndexEntryServerTest, AGetOfARecordWhoseIndexEntryPointsOutsideTheFileIsAnsweredFailedAndLogged) {
  database.lock();
  Employee reader;
  reader.id = "READER";
  reader.permission = 0x1FFFF;
  std::string login;
  putInt32(login, int32_t(insert(reader).getOid()));
  login += std::string("READER") + '\0';
  Patient patient;
  patient.engName = "LEE SIU MING";
  oid_t oid = insert(patient).getOid();
  offs_t sound = dbInternals(database).getPos(oid);
  dbInternals(database).setPos(oid, offs_t(0x7FFF0000));
  database.commit();

  Client client(port);
  client.request(1, login);
  ASSERT_EQ(client.status(), statusOk);
  std::string body = std::string("Patient") + '\0';
  putInt32(body, int32_t(oid));
  client.request(5, body);
  EXPECT_EQ(client.reply(), service_test::le32(statusFailed));
  EXPECT_EQ(linesWith("command 5 failed: engine error class 13 (damaged record): Patient record " +
                      std::to_string(oid) + " is damaged: its index entry points past the end of the file"),
            1);
  // The same session goes on.
  client.request(5, std::string("Patient") + '\0' + service_test::le32(int32_t(oid) + 100000));
  EXPECT_EQ(client.reply(), service_test::le32(statusFailed));

  database.lock();
  dbInternals(database).setPos(oid, sound);
  database.commit();
}

// A row chain damaged in the data file: a consultation's link to the
// next row names no record (one flipped bit sends it past the object
// index; another kind of damage leaves it on a free id). The report and
// the list that walk the chain answer as failed, the log names the row,
// and the session goes on.
VexlaHandler realReadTable[commandCount] = {
    nullptr, loginAsStored, nullptr, nullptr, nullptr, handleGet, nullptr,
    nullptr, nullptr,       handleList, handleReport, handleLogout,
};

class DamagedRowChainServerTest : public DamagedRecordServerTest {
 protected:
  VexlaHandler const* handlers() override { return realReadTable; }
};

TEST_F(DamagedRowChainServerTest, AReportOrListOverABrokenChainIsAnsweredFailedAndTheSessionGoesOn) {
  database.lock();
  dbCursor<Checking> old(dbCursorForUpdate);
  old.removeAll();
  Employee reader;
  reader.id = "CHAINREADER";
  reader.permission = 0x1FFFF;
  std::string login;
  putInt32(login, int32_t(insert(reader).getOid()));
  login += std::string("CHAINREADER") + '\0';
  Patient patient;
  patient.engName = "CHAN TAI MAN";
  dbReference<Patient> seen = insert(patient);
  std::vector<oid_t> visits;
  for (int day = 1; day <= 3; day++) {
    Checking visit;
    visit.patient = seen;
    visit.transDate = dbDateTime(2026, 3, day, 10, 0, 0);
    visit.history = "";
    visits.push_back(insert(visit).getOid());
  }
  database.commit();

  database.lock();
  const oid_t sound = dbInternals(database).getRow(visits[0])->next;
  ASSERT_EQ(sound, visits[1]) << "the consultations' chain in insertion order";
  database.commit();
  // A record removed: its id is free.
  database.lock();
  Patient gone;
  gone.engName = "GONE";
  oid_t freeId = insert(gone).getOid();
  dbCursor<Patient> removing(dbCursorForUpdate);
  removing.at(dbReference<Patient>(freeId));
  removing.removeCurrent();
  database.commit();
  database.lock();
  ASSERT_TRUE(dbIsFreeEntry(dbInternals(database).getPos(freeId)));
  database.commit();

  Client client(port);
  client.request(1, login);
  ASSERT_EQ(client.status(), statusOk);
  std::string range;
  putInt32(range, dbDateTime(2026, 1, 1, 0, 0, 0).getStamp());
  putInt32(range, dbDateTime(2026, 12, 31, 0, 0, 0).getStamp());
  struct Request {
    int32_t code;
    std::string body;
    std::string failed;
  } requests[] = {
      {10, "Patient" + std::string(1, '\0') + range, std::string(1, '\0')},  // an empty report
      {10, "PatientIll" + std::string(1, '\0') + range + service_test::le32(int32_t(seen.getOid())),
       std::string(1, '\0')},
      {9, "Checking" + std::string(1, '\0') + range + std::string(1, '\0') + service_test::le32(0),
       service_test::le32(statusFailed) + std::string(1, '\0')},  // a count no list has, no rows
  };
  struct Damage {
    const char* what;
    oid_t next;
  } damages[] = {
      {"a bit flipped past the object index", oid_t(sound ^ (oid_t(1) << 24))},
      {"a free id", freeId},
  };
  for (const Damage& damage : damages) {
    database.lock();
    dbInternals(database).getRow(visits[0])->next = damage.next;
    database.commit();
    for (const Request& r : requests) {
      client.request(r.code, r.body);
      EXPECT_EQ(client.reply(), r.failed) << damage.what << ", command " << r.code;
      EXPECT_GE(linesWith("command " + std::to_string(r.code) +
                          " failed: engine error class 13 (damaged record): Checking record " +
                          std::to_string(visits[0])),
                1)
          << damage.what;
    }
    // The same session goes on.
    client.request(5, std::string("Patient") + '\0' + service_test::le32(int32_t(seen.getOid())));
    EXPECT_EQ(service_test::le32(statusOk), client.reply().substr(0, 4)) << damage.what;
  }

  database.lock();
  dbInternals(database).getRow(visits[0])->next = sound;
  dbCursor<Checking> visitsMade(dbCursorForUpdate);
  visitsMade.removeAll();
  database.commit();
}

TEST_F(CommandServerTest, TheFailureLogKeepsItsNewestRows) {
  database.lock();
  dbCursor<VexlaException> all(dbCursorForUpdate);
  if (all.select() > 0) all.removeSelected();
  for (int i = 0; i < 10; i++) {
    VexlaException row;
    row.command = i;
    row.errMsg = "";
    insert(row);
  }
  trimFailureLog(4);
  database.commit();
  std::vector<int> kept;
  for (const LoggedFailure& row : failures()) kept.push_back(row.command);
  EXPECT_EQ(kept, (std::vector<int>{6, 7, 8, 9}));
}

TEST(FailureText, SaysTheClassTheTextAndWhatKindOfError) {
  struct Case {
    std::exception_ptr failure;
    const char* text;
  } cases[] = {
      {std::make_exception_ptr(dbException(dbInternalError)), "engine error class 0 (internal check)"},
      {std::make_exception_ptr(dbException("engine286/cursor.cpp", 42)),
       "engine error class 0 (internal check): Internal check failed at engine286/cursor.cpp:42"},
      {std::make_exception_ptr(dbException(dbFileError, "cannot grow the file", 28)),
       "engine error class 5 (file): cannot grow the file [28]"},
      {std::make_exception_ptr(std::runtime_error("handler failed")), "exception: handler failed"},
      {std::make_exception_ptr(std::bad_alloc()), "out of memory"},
      {std::make_exception_ptr(42), "an exception of unknown type"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeFailure(c.failure), c.text);
}

}  // namespace
