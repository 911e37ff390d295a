// The session's wait for a reply against a stand-in server on loopback
// that sends a large reply one chunk at a time.
#include "client/shell/server_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "client/shell/fake_reply_server.h"
#include "service/framing.h"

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
