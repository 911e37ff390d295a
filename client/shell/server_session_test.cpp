// The session's wait for a reply against a stand-in server on loopback
// that sends a large reply one chunk at a time.
#include "client/shell/server_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/shell/fake_reply_server.h"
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

    ServerReply reply = session.exchange(7);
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
