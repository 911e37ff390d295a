// The session's wait for a reply against a stand-in server on loopback
// that sends a large reply one chunk at a time.
#include "client/shell/server_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>

#include "client/shell/fake_reply_server.h"
#include "engine286/sockio.h"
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

// A session to the stand-in server whose reconnect connects anew, as the
// main window's does before it logs in again.
struct InStepSession {
  ScriptedServer server;
  ServerSession session;
  QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());

  bool ready() {
    session.setReadTimeout(30);
    session.setReconnect([this] { return session.connectTo(address, 1, 0); });
    return server.ready() && session.connectTo(address, 1, 0);
  }
  // A request of `code` with a small body, and its reply.
  ServerReply exchange(int32_t code) {
    session.wire().appendString("Patient");
    return session.exchange(code);
  }
  // Waits until bytes wait at the session's end.
  bool bytesArrived() {
    pollfd ready = {session.wire().getSocket()->get_handle(), POLLIN, 0};
    return ::poll(&ready, 1, 10000) == 1;
  }
};

// A frame nobody asked for, then an insert refused: read in turn, the
// unasked frame (an oid) would answer the insert as saved. The session
// finds the frame before it sends, closes that connection and sends the
// insert on a new one, where its refusal is what it reads.
TEST(SessionInStep, AFrameNobodyAskedForSendsTheNextRequestOnANewConnection) {
  InStepSession c;
  ASSERT_TRUE(c.ready());
  c.server.answer(int32Body(-1));
  EXPECT_EQ(-1, c.exchange(5).readStatus());

  c.server.sendUnasked(int32Body(7001));
  ASSERT_TRUE(c.bytesArrived());
  c.server.answer(int32Body(statusFailed));
  ServerReply reply = c.exchange(6);
  ASSERT_TRUE(reply.wasReceived());
  EXPECT_EQ(statusFailed, reply.readStatus());
  auto requests = c.server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_EQ(1, requests[0].connection);
  EXPECT_EQ(6, requests[1].code);
  EXPECT_EQ(2, requests[1].connection);
}

}  // namespace
