// The session's wait for a reply against a stand-in server on loopback
// that sends a large reply one chunk at a time.
#include "client/shell/server_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "client/shell/fake_reply_server.h"
#include "client/shell/heap_watch.h"
#include "client/shell/reply_readers.h"
#include "client/shell/server_requests.h"
#include "service/framing.h"
#include "service/protocol.h"
#include "tests/support/scripted_server.h"

namespace {

using shell_test::FakeReplyServer;

constexpr int chunkCount = 6;
constexpr auto chunkPause = std::chrono::milliseconds(1000);

// Reads a bodiless request, then sends a reply of six full chunks, each
// one second after the acknowledgement of the one before; counts the
// chunks acknowledged.
FakeReplyServer::Script slowChunkedReply(std::atomic<int>& acknowledged) {
  return [&acknowledged](int fd) {
    if (!FakeReplyServer::readRequest(fd, false)) return;
    const std::string chunk(wireChunkSize, 'r');
    if (!FakeReplyServer::writeBytes(fd, FakeReplyServer::int32Bytes(int32_t(chunkCount * wireChunkSize)))) return;
    for (int i = 0; i < chunkCount; i++) {
      std::this_thread::sleep_for(chunkPause);
      if (!FakeReplyServer::writeBytes(fd, chunk)) return;
      if (!FakeReplyServer::readBytes(fd, 1)) return;
      acknowledged++;
    }
  };
}

TEST(SessionReplyBound, AReplyMustArriveWholeWithinTheReadTimeOutHoweverSteadilyItsChunksCome) {
  // Every chunk comes a second after the one before, well within the
  // time-out; the whole reply takes six seconds. Bounded at three, the
  // reply is given up part-way, as a lost connection; with room for all
  // of it, it arrives.
  struct Case {
    time_t readTimeout;
    bool arrives;
  } cases[] = {{3, false}, {60, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("read time-out " + std::to_string(c.readTimeout) + " s");
    FakeReplyServer server;
    ASSERT_TRUE(server.ready());
    std::atomic<int> acknowledged{0};
    server.start(slowChunkedReply(acknowledged));
    ServerSession session;
    session.setReadTimeout(c.readTimeout);
    ASSERT_TRUE(session.connectTo(server.address(), 1, 0));

    ServerReply reply = session.exchange(cmdReport);
    // The server counts an acknowledgement once it has read it.
    server.join();
    int chunksWhenDone = acknowledged.load();
    EXPECT_EQ(c.arrives, reply.wasReceived());
    if (c.arrives) {
      EXPECT_EQ(chunkCount, chunksWhenDone);
      continue;
    }
    // Given up at the bound, with chunks still to come.
    EXPECT_GE(chunksWhenDone, 1);
    EXPECT_LT(chunksWhenDone, chunkCount);
    EXPECT_EQ(wireDisconnectedStatus, reply.readInt32());
    EXPECT_EQ(std::string(wireDisconnectedText), reply.readCp950());
  }
}

}  // namespace

namespace {

using halvenor_test::Bytes;
using halvenor_test::ScriptedServer;
using halvenor_test::Writer;

Bytes int32Body(int32_t value) {
  Bytes body;
  Writer(body).i32(value);
  return body;
}

// A session to the stand-in server, as the session alone has it: no
// reconnect is set, so a request that finds the connection out of step
// goes nowhere (the main window's reconnect is tested through the
// program's own start-up, client/program/bad_replies_qtest.cpp).
struct InStepSession {
  ScriptedServer server;
  ServerSession session;

  bool ready() {
    session.setReadTimeout(30);
    return server.ready() && session.connectTo(QStringLiteral("127.0.0.1:%1").arg(server.port()), 1, 0);
  }
  // A request of `code` with a small body, and its reply.
  ServerReply exchange(int32_t code) {
    session.wire().appendString("Patient");
    return session.exchange(code);
  }
};

// A frame nobody asked for, then an insert that the server would refuse:
// read in turn, the unasked frame (an oid) would answer the insert as
// saved. The session finds the frame before it sends, closes that
// connection and does not send the insert on it.
TEST(SessionInStep, AFrameNobodyAskedForClosesTheConnectionBeforeTheNextRequest) {
  InStepSession c;
  ASSERT_TRUE(c.ready());
  c.server.answer(int32Body(-1));
  EXPECT_EQ(-1, c.exchange(5).readStatus());

  c.server.sendUnasked(int32Body(7001));
  for (int i = 0; i < 1000 && c.server.unaskedSent() == 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(1u, c.server.unaskedSent());
  c.server.answer(int32Body(statusFailed));
  ServerReply reply = c.exchange(6);
  EXPECT_FALSE(reply.wasSent());
  EXPECT_EQ(statusFailed, reply.readStatus());
  EXPECT_FALSE(c.session.hasSocket());
  ASSERT_EQ(1u, c.server.requests().size());
}

// A reply the client refuses closes the connection it came on; a reply of
// an earlier connection, refused later, leaves the current one alone.
TEST(SessionInStep, ARefusedReplyClosesItsOwnConnectionOnly) {
  InStepSession c;
  ASSERT_TRUE(c.ready());
  c.server.answer(int32Body(1));
  ServerReply first = c.exchange(5);
  ASSERT_TRUE(first.wasReceived());
  first.refuse();
  EXPECT_FALSE(c.session.hasSocket());
  // Without a reconnect nothing is sent until a new connection is made.
  EXPECT_FALSE(c.exchange(5).wasSent());

  ASSERT_TRUE(c.session.connectTo(QStringLiteral("127.0.0.1:%1").arg(c.server.port()), 1, 0));
  c.server.answer(int32Body(2));
  ServerReply second = c.exchange(5);
  ASSERT_TRUE(second.wasReceived());
  first.refuse();
  EXPECT_TRUE(c.session.hasSocket());
  c.server.answer(int32Body(3));
  EXPECT_EQ(3, c.exchange(5).readInt32());
  auto requests = c.server.requests();
  ASSERT_EQ(3u, requests.size());
  EXPECT_EQ(1, requests[0].connection);
  EXPECT_EQ(2, requests[1].connection);
  EXPECT_EQ(2, requests[2].connection);
}

}  // namespace

namespace {

using shell_test::FakeReplyServer;

std::string stringBytes(const std::string& text) { return text + std::string(1, '\0'); }

// The Employee encoding with the name given.
std::string employeeBytes(const std::string& name) {
  std::string bytes = stringBytes("CLERK") + stringBytes(name);
  for (int i = 0; i < 4; i++) bytes += stringBytes("");  // password, remark, email, telephone
  for (int i = 0; i < 5; i++) bytes += FakeReplyServer::int32Bytes(1);
  return bytes + std::string(1, '\0');  // version
}

// A reply of a broken server to one request of the session, and what the
// session makes of it.
struct BrokenReplyCase {
  const char* what;
  // Sends the request over the session and reads its reply; true when the
  // client took the reply as sound.
  std::function<bool(ServerSession&)> exchange;
  // The reply's frame: the length the server announces, then the body it
  // sends (all of it, or only its start).
  int32_t announced;
  std::string body;
  // The client takes it as sound; or refuses it, and refuses it before
  // reading its body (nothing of it is taken in).
  bool taken;
  bool refusedUnread;
};

bool listTaken(ServerSession& session) {
  ServerReply reply = requestPage(session, QStringLiteral("Patient"), ListCondition{""}, 0);
  ListPage page;
  return reply.wasReceived() && !readListPage(reply, 8, 0, page);
}

bool loginTaken(ServerSession& session) {
  ServerReply reply = exchangeLogin(session, LoginRequest{protocolVersion, 0, "CLERK", "PW"});
  LoginReplyContent content;
  return reply.wasReceived() && !readLoginReply(reply, content) && content.answer == LoginAnswer::accepted;
}

bool employeeTaken(ServerSession& session) {
  ServerReply reply = fetchRecord(session, QStringLiteral("Employee"), 9000);
  int32_t status = 0;
  Employee employee;
  return reply.wasReceived() && !readRecordReply(reply, status, employee) && status == statusOk;
}

bool insertTaken(ServerSession& session) {
  FilledLabel label{};
  label.record.name = "TWICE A DAY";
  ServerReply reply = storeNewRecord(session, QStringLiteral("Label"), label);
  int32_t oid = reply.readStatus();
  return reply.wasReceived() && !reply.isMalformed() && reply.atEnd() && oid > 0;
}

std::string patientRow(const std::string& remark) {
  std::string row = stringBytes("9000") + stringBytes("1001") + stringBytes("CHAN");
  for (int i = 0; i < 4; i++) row += stringBytes("");
  return row + stringBytes(remark);
}

// Sound replies of each kind are taken; each bound the server keeps,
// passed, is refused: a text over largestStoredText anywhere, a list page
// far over largestListPageBytes (refused from its length alone, before a
// byte of it is read: no 60 MB are taken in), a status reply longer than
// its int32.
TEST(SessionReplyBound, RepliesPastTheServersBoundsAreRefused) {
  const std::string longText(largestStoredText + 1, 'x');
  const std::string longestText(largestStoredText, 'x');
  const std::string page = FakeReplyServer::int32Bytes(1) + patientRow("DIABETIC") + stringBytes("");
  const std::string pageWithLongCell = FakeReplyServer::int32Bytes(1) + patientRow(longText) + stringBytes("");
  const std::string pageWithLongestCell = FakeReplyServer::int32Bytes(1) + patientRow(longestText) + stringBytes("");
  const std::string login = FakeReplyServer::int32Bytes(9000) + employeeBytes("CLERK") + stringBytes("Clinic");
  const std::string loginWithLongName =
      FakeReplyServer::int32Bytes(9000) + employeeBytes(std::string(200000, 'n')) + stringBytes("Clinic");
  const std::string employee = FakeReplyServer::int32Bytes(statusOk) + employeeBytes("CLERK");
  const std::string employeeWithLongName = FakeReplyServer::int32Bytes(statusOk) + employeeBytes(longText);
  const BrokenReplyCase cases[] = {
      {"a page", listTaken, int32_t(page.size()), page, true, false},
      {"a page with a cell of the longest text", listTaken, int32_t(pageWithLongestCell.size()), pageWithLongestCell,
       true, false},
      {"a page with a cell longer than any stored text", listTaken, int32_t(pageWithLongCell.size()),
       pageWithLongCell, false, false},
      {"a page of 60 MB", listTaken, 60 << 20, page, false, true},
      {"a login", loginTaken, int32_t(login.size()), login, true, false},
      {"a login whose employee name is 200 KB", loginTaken, int32_t(loginWithLongName.size()), loginWithLongName,
       false, false},
      {"an employee", employeeTaken, int32_t(employee.size()), employee, true, false},
      {"an employee whose name is longer than any stored text", employeeTaken, int32_t(employeeWithLongName.size()),
       employeeWithLongName, false, false},
      {"an insert's oid", insertTaken, 4, FakeReplyServer::int32Bytes(8200), true, false},
      {"an insert's oid and 4 bytes more", insertTaken, 8,
       FakeReplyServer::int32Bytes(8200) + FakeReplyServer::int32Bytes(0), false, true},
  };
  for (const BrokenReplyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool sound = c.taken;
    FakeReplyServer server;
    ASSERT_TRUE(server.ready());
    server.start([&](int fd) {
      if (!FakeReplyServer::readRequest(fd, true)) return;
      FakeReplyServer::writeBytes(fd, FakeReplyServer::int32Bytes(c.announced));
      FakeReplyServer::writeBytes(fd, c.body);
      // Until the client goes (past the acknowledgements of a long body).
      while (FakeReplyServer::readBytes(fd, 1)) {
      }
    });
    ServerSession session;
    session.setReadTimeout(30);
    ASSERT_TRUE(session.connectTo(server.address(), 1, 0));
    bool taken = false;
    heap_watch::Result heap = heap_watch::watch([&] { taken = c.exchange(session); });
    EXPECT_EQ(sound, taken);
    if (c.refusedUnread && heap_watch::available()) {
      EXPECT_LT(heap.largestAllocation, size_t(1) << 20) << "the reply's body was taken in";
    }
    // A refused reply closes its connection: what follows it is not read
    // as the next reply.
    if (!sound) {
      EXPECT_FALSE(session.hasSocket());
    }
    session.dropSocket();
    server.join();
  }
}

}  // namespace
