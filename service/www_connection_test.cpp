// Tests of the connection object over real TCP connections on 127.0.0.1:
// the bytes it puts on the wire (checked with plain reads on the other end),
// chunking with acknowledgements, buffer growth, what a failed receive
// leaves behind, refused lengths, and reads past the end of a message.
#include "service/www_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine286/engine.h"
#include "net/sockio.h"
#include "net/tcp_socket.h"
#include "service/wire_test_support.h"

namespace {

// How long the raw end waits for bytes that should come; only a failing
// test waits that long.
const time_t peerTimeout = 5;
const size_t chunk = 65536;

using service_test::le32;

// n bytes of a pattern that no shifted copy of itself matches.
std::string patternBody(size_t n) {
  std::string body(n, '\0');
  for (size_t i = 0; i < n; i++) body[i] = char((i * 7 + i / 251) % 253);
  return body;
}

// A framed body that needs no chunking.
std::string frame(const std::string& body) { return le32(int32_t(body.size())) + body; }

// Reads up to n bytes from the raw end, waiting at most peerTimeout.
std::string readRaw(socket_t& sock, size_t n) {
  std::string got(n, '\0');
  int count = n == 0 ? 0 : sock.read(&got[0], n, n, peerTimeout);
  got.resize(count < 0 ? 0 : size_t(count));
  return got;
}

void writeRaw(socket_t& sock, const std::string& bytes) {
  EXPECT_TRUE(sock.write(bytes.data(), bytes.size()));
}

// True when nothing arrives on `sock` within `msec`.
bool quiet(socket_t& sock, int msec) {
  pollfd p = {sock.get_handle(), POLLIN, 0};
  return poll(&p, 1, msec) == 0;
}

// True when the other end has shut the connection down: the next read
// finds its end instead of data.
bool seesEnd(socket_t& sock) {
  char byte;
  return sock.read(&byte, 1, 1, peerTimeout) == -1;
}

// The raw end writes from a thread of its own, so that a message larger
// than the socket buffers cannot block the test.
class PeerWriter {
 public:
  PeerWriter(socket_t& peer, std::vector<std::string> parts, bool thenClose)
      : thread([&peer, parts, thenClose] {
          for (const std::string& bytes : parts) writeRaw(peer, bytes);
          if (thenClose) peer.close();
        }) {}
  ~PeerWriter() { thread.join(); }

 private:
  std::thread thread;
};

// A connection object connected to a raw socket ("peer") over 127.0.0.1.
struct SocketPair {
  explicit SocketPair(size_t maxMessageLength = WWWconnection::maxRequestLength)
      : conn(maxMessageLength) {}
  WWWconnection conn;
  service_test::LoopbackConnection ends;
  std::unique_ptr<socket_t> peer;
};

void connectPair(SocketPair& pair, time_t readTimeout = peerTimeout) {
  ASSERT_NO_FATAL_FAILURE(service_test::connectLoopback(pair.ends));
  pair.conn.setSocket(pair.ends.client.release());
  pair.peer = std::move(pair.ends.accepted);
  pair.conn.setReadTimeout(readTimeout);
}

// receiveMessage() while the raw end sends `bytes`.
bool receiveWhileSending(SocketPair& pair, const std::string& bytes) {
  PeerWriter writer(*pair.peer, {bytes}, false);
  return pair.conn.receiveMessage();
}

class ConnectionTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(connectPair(pair)); }

  // Receives `body` sent by the raw end as one unchunked frame.
  void receive(const std::string& body) { ASSERT_TRUE(receiveWhileSending(pair, frame(body))); }

  WWWconnection& conn() { return pair.conn; }
  socket_t& peer() { return *pair.peer; }

  SocketPair pair;
};

void expectPlaceholder(WWWconnection& conn) {
  const std::string placeholder("\xFE\xFF\xFF\xFF"
                                "Server disconnected.\0",
                                25);
  ASSERT_EQ(placeholder.size(), conn.messageSize());
  EXPECT_EQ(placeholder, std::string(conn.incomingData(), placeholder.size()));
  EXPECT_EQ(0u, conn.readPosition());
  EXPECT_EQ(-2, conn.readInt32());
  EXPECT_STREQ("Server disconnected.", conn.readString());
  EXPECT_FALSE(conn.isMalformed());
  EXPECT_EQ(conn.messageSize(), conn.readPosition());
}

// The block sizes around the chunk size: a command without body, a short
// body, one full chunk (sent whole), one byte more (two chunks) and two
// chunks and a bit (three chunks).
const size_t bodySizes[] = {0, 4, chunk, chunk + 1, 2 * chunk + 5};

TEST_F(ConnectionTest, SendCommandPutsCodeLengthAndAcknowledgedChunksOnTheWire) {
  const int32_t code = 9;
  for (size_t n : bodySizes) {
    SCOPED_TRACE("body of " + std::to_string(n) + " bytes");
    const std::string body = patternBody(n);
    std::string arrived;
    std::thread receiver([&] {
      EXPECT_EQ(le32(code), readRaw(peer(), 4));
      if (n == 0) return;
      EXPECT_EQ(le32(int32_t(n)), readRaw(peer(), 4));
      if (n <= chunk) {
        arrived = readRaw(peer(), n);
        return;
      }
      for (size_t done = 0; done < n; done += chunk) {
        arrived += readRaw(peer(), std::min(chunk, n - done));
        // The sender waits for the acknowledgement before it goes on.
        EXPECT_TRUE(quiet(peer(), 50)) << "bytes sent before the acknowledgement";
        writeRaw(peer(), "\x01");
      }
    });
    conn().appendBytes(body.data(), body.size());
    EXPECT_TRUE(conn().sendCommand(code));
    receiver.join();
    EXPECT_TRUE(arrived == body);
    EXPECT_EQ(0u, conn().outgoingSize());
    EXPECT_TRUE(quiet(peer(), 50)) << "bytes after the message";
  }
}

TEST_F(ConnectionTest, ReceiveMessageAcknowledgesEachChunkOfALongBody) {
  for (size_t n : bodySizes) {
    SCOPED_TRACE("body of " + std::to_string(n) + " bytes");
    const std::string body = patternBody(n);
    std::thread sender([&] {
      writeRaw(peer(), le32(int32_t(n)));
      if (n <= chunk) {
        writeRaw(peer(), body);
        return;
      }
      for (size_t done = 0; done < n; done += chunk) {
        writeRaw(peer(), body.substr(done, std::min(chunk, n - done)));
        EXPECT_EQ("\x01", readRaw(peer(), 1)) << "acknowledgement after byte " << done;
      }
    });
    EXPECT_TRUE(conn().receiveMessage());
    sender.join();
    EXPECT_TRUE(quiet(peer(), 50)) << "acknowledgement of an unchunked body";
    ASSERT_EQ(n, conn().messageSize());
    std::string read(n, '\0');
    conn().readBytes(read.data(), n);
    EXPECT_TRUE(read == body);
    EXPECT_EQ(n, conn().readPosition());
    EXPECT_FALSE(conn().isMalformed());
  }
}

TEST_F(ConnectionTest, FieldsTravelLittleEndianAndReadBackInPlace) {
  conn().appendInt32(-2);
  conn().appendString("abc");
  conn().appendFloat64(1.5);
  conn().appendInt8(-1);
  conn().appendString(nullptr);
  conn().appendFloat32(0.5f);
  const std::string expected("\xFE\xFF\xFF\xFF"
                             "abc\0"
                             "\x00\x00\x00\x00\x00\x00\xF8\x3F"
                             "\xFF"
                             "\0"
                             "\x00\x00\x00\x3F",
                             22);
  ASSERT_TRUE(conn().flushOutput());
  EXPECT_EQ(le32(22), readRaw(peer(), 4));
  EXPECT_EQ(expected, readRaw(peer(), expected.size()));

  // The same bytes coming back read as the same fields, strings in place.
  ASSERT_NO_FATAL_FAILURE(receive(expected));
  EXPECT_EQ(-2, conn().readInt32());
  const char* text = conn().readString();
  EXPECT_STREQ("abc", text);
  EXPECT_EQ(conn().incomingData() + 4, text);
  EXPECT_EQ(1.5, conn().readFloat64());
  EXPECT_EQ(-1, conn().readInt8());
  EXPECT_STREQ("", conn().readString());
  EXPECT_EQ(0.5f, conn().readFloat32());
  EXPECT_FALSE(conn().isMalformed());
  EXPECT_EQ(22u, conn().readPosition());
}

TEST_F(ConnectionTest, EmptyOutputSendsNothing) {
  EXPECT_TRUE(conn().flushOutput());
  EXPECT_TRUE(quiet(peer(), 50));
}

TEST(ConnectionBuffers, OutgoingGrowsToTwiceOrToWhatIsNeeded) {
  struct Case {
    std::vector<size_t> appends;
    size_t capacity;
  } cases[] = {
      {{}, 4096},
      {{4095}, 4096},
      {{4096}, 8192},  // filling it to the brim already grows it
      {{5000}, 8192},
      {{10000}, 10000},
      {{10000, 1}, 20000},
      {{3000, 3000, 3000}, 16384},  // doubles twice
  };
  for (const Case& c : cases) {
    WWWconnection conn;
    EXPECT_EQ(4096u, conn.incomingCapacity());
    std::string all;
    for (size_t i = 0; i < c.appends.size(); i++) {
      std::string part(c.appends[i], char('a' + i));
      conn.appendBytes(part.data(), part.size());
      all += part;
    }
    EXPECT_EQ(c.capacity, conn.outgoingCapacity()) << testing::PrintToString(c.appends);
    ASSERT_EQ(all.size(), conn.outgoingSize());
    EXPECT_TRUE(std::string(conn.outgoingData(), all.size()) == all) << "bytes lost in growth";
  }
}

TEST_F(ConnectionTest, IncomingGrowsLikeOutgoingAndNeverShrinks) {
  struct Step {
    size_t bodySize;
    size_t capacity;
  } steps[] = {{100, 4096}, {5000, 8192}, {100, 8192}, {20000, 20000}, {4096, 20000}};
  for (const Step& step : steps) {
    ASSERT_NO_FATAL_FAILURE(receive(patternBody(step.bodySize)));
    EXPECT_EQ(step.capacity, conn().incomingCapacity()) << step.bodySize;
    EXPECT_EQ(step.bodySize, conn().messageSize());
  }
}

TEST(ConnectionBuffers, ResetEmptiesTheOutputButKeepsItsCapacity) {
  WWWconnection conn;
  std::string big(9000, 'x');
  conn.appendBytes(big.data(), big.size());
  conn.reset();
  EXPECT_EQ(0u, conn.outgoingSize());
  EXPECT_EQ(9000u, conn.outgoingCapacity());
}

TEST(ConnectionBuffers, LoadedMessageIsReadLikeAReceivedOneAndOutlivesTheSource) {
  WWWconnection conn;
  // Larger than the first buffer, so the copy must grow it.
  std::string body = std::string("\xff\xff\xff\xff", 4) + "Clinic" + '\0' + std::string(5000, 'r');
  {
    std::string source = body;
    conn.loadMessage(source.data(), source.size());
    source.assign(source.size(), '\0');
  }
  EXPECT_EQ(body.size(), conn.messageSize());
  EXPECT_EQ(-1, conn.readInt32());
  EXPECT_STREQ("Clinic", conn.readString());
  EXPECT_FALSE(conn.isMalformed());
  std::string rest(5000, '\0');
  conn.readBytes(rest.data(), rest.size());
  EXPECT_EQ(std::string(5000, 'r'), rest);
  EXPECT_FALSE(conn.isMalformed());
  EXPECT_EQ(0, conn.readInt32());
  EXPECT_TRUE(conn.isMalformed());
  // Loading again starts over, mark cleared.
  conn.loadMessage("", 0);
  EXPECT_FALSE(conn.isMalformed());
  EXPECT_EQ(0u, conn.messageSize());
}

TEST(ConnectionBuffers, WithoutSocketNothingIsSentAndTheBufferStays) {
  WWWconnection conn;
  conn.appendString("Patient");
  EXPECT_FALSE(conn.sendCommand(5));
  EXPECT_EQ(8u, conn.outgoingSize());
  EXPECT_FALSE(conn.flushOutput());
  EXPECT_EQ(8u, conn.outgoingSize());
  EXPECT_STREQ("Patient", conn.outgoingData());

  EXPECT_FALSE(conn.receiveMessage());
  expectPlaceholder(conn);

  char byte = 0;
  try {
    conn.writeChunked("x", 1);
    ADD_FAILURE() << "writeChunked without socket";
  } catch (const dbException& e) {
    EXPECT_EQ(dbInternalError, e.getErrCode());
    EXPECT_STREQ("connection: send failed: no socket", e.getMsg()) << "what failed, and why";
  }
  EXPECT_THROW(conn.readChunked(&byte, 1), dbException);
  EXPECT_THROW(conn.writeRawString("x"), dbException);
}

// How a receive can fail after an earlier message was read, and whether
// the stream is still in step afterwards.
struct FailedReceive {
  const char* name;
  std::vector<std::string> peerSends;  // what the raw end sends, in order
  bool peerCloses;                     // then closes; otherwise falls silent
  bool streamKeptInStep;
};

TEST(ConnectionFailedReceive, LeavesThePlaceholderAndShutsDownABrokenStream) {
  const FailedReceive cases[] = {
      {"peer closed", {}, true, false},
      {"time-out before any byte", {}, false, true},
      {"time-out inside the length", {std::string("\x05\x00", 2)}, false, false},
      {"time-out inside the body", {le32(10) + "abc"}, false, false},
      {"peer closed after the length", {le32(10)}, true, false},
      {"peer closed inside a chunked body", {le32(int32_t(chunk + 1)), patternBody(chunk)}, true,
       false},
  };
  for (const FailedReceive& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, 1));
    // An earlier message, which the placeholder replaces.
    ASSERT_TRUE(receiveWhileSending(pair, frame(std::string("earlier\0", 8))));
    {
      PeerWriter writer(*pair.peer, c.peerSends, c.peerCloses);
      EXPECT_FALSE(pair.conn.receiveMessage());
    }
    expectPlaceholder(pair.conn);
    EXPECT_STREQ("", pair.conn.readString());  // the placeholder ends there
    EXPECT_TRUE(pair.conn.isMalformed());
    if (c.peerCloses) continue;

    if (c.streamKeptInStep) {
      // The request simply got no answer; the next message reads normally.
      EXPECT_TRUE(receiveWhileSending(pair, frame("late")));
      EXPECT_EQ(4u, pair.conn.messageSize());
    } else {
      // Part of a message was taken: the rest must not pass for a new one.
      EXPECT_TRUE(seesEnd(*pair.peer));
    }
  }
}

TEST(ConnectionFailedReceive, NegativeAndHugeLengthsAreRefusedUnread) {
  const size_t serverLimit = WWWconnection::maxRequestLength;
  const size_t clientLimit = WWWconnection::maxReplyLength;
  struct Case {
    size_t limit;
    int32_t length;
  } cases[] = {
      {serverLimit, -1},
      {serverLimit, std::numeric_limits<int32_t>::min()},
      {serverLimit, int32_t(serverLimit + 1)},
      {serverLimit, std::numeric_limits<int32_t>::max()},
      {clientLimit, int32_t(clientLimit + 1)},
      {clientLimit, -4096},
  };
  EXPECT_EQ(16u << 20, serverLimit);
  EXPECT_EQ(256u << 20, clientLimit);
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + ", limit " + std::to_string(c.limit));
    SocketPair pair(c.limit);
    ASSERT_NO_FATAL_FAILURE(connectPair(pair));
    writeRaw(*pair.peer, le32(c.length) + "body bytes that must not be read as a message");
    EXPECT_FALSE(pair.conn.receiveMessage());
    expectPlaceholder(pair.conn);
    EXPECT_EQ(4096u, pair.conn.incomingCapacity()) << "buffer grown for a refused length";
    EXPECT_TRUE(seesEnd(*pair.peer));
  }
}

TEST_F(ConnectionTest, LengthUpToTheLimitIsAccepted) {
  conn().setMaxMessageLength(100);
  ASSERT_NO_FATAL_FAILURE(receive(patternBody(100)));
  EXPECT_EQ(100u, conn().messageSize());
  writeRaw(peer(), frame(patternBody(101)));
  EXPECT_FALSE(conn().receiveMessage());
  expectPlaceholder(conn());
}

// Reads of a received message, and whether they went past its end.
struct MessageRead {
  const char* name;
  std::string message;
  std::vector<std::string> reads;  // "s" readString, "i" readInt32, "bN" readBytes(N)
  std::vector<std::string> results;
  bool malformed;
};

std::string runRead(WWWconnection& conn, const std::string& read) {
  if (read == "s") return conn.readString();
  if (read == "i") return std::to_string(conn.readInt32());
  size_t n = std::stoul(read.substr(1));
  std::string bytes(n, '\xAA');
  conn.readBytes(bytes.data(), n);
  return bytes;
}

TEST_F(ConnectionTest, ReadsNeverPassTheEndOfTheMessage) {
  const MessageRead cases[] = {
      {"fields to the very end", std::string("ab\0", 3) + le32(7), {"s", "i"}, {"ab", "7"}, false},
      {"string without its NUL", "abc", {"s", "b1"}, {"", std::string(1, '\0')}, true},
      {"string after the last NUL", std::string("ab\0cd", 5), {"s", "s", "s"}, {"ab", "", ""},
       true},
      {"int32 across the end", "xyz", {"i", "b1"}, {"0", std::string(1, '\0')}, true},
      {"bytes across the end", "12345", {"b2", "b4"}, {"12", std::string(4, '\0')}, true},
      {"empty message", "", {"s", "i"}, {"", "0"}, true},
      {"zero bytes at the end", "", {"b0"}, {""}, false},
  };
  for (const MessageRead& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(receive(c.message));
    EXPECT_FALSE(conn().isMalformed()) << "a new message starts unmarked";
    for (size_t i = 0; i < c.reads.size(); i++) {
      EXPECT_EQ(c.results[i], runRead(conn(), c.reads[i])) << "read " << i;
    }
    EXPECT_EQ(c.malformed, conn().isMalformed());
    EXPECT_EQ(c.message.size(), conn().readPosition());
  }

  // A new command forgets the last message and its mark.
  ASSERT_NO_FATAL_FAILURE(receive("abcd"));
  EXPECT_EQ(0, runRead(conn(), "b5")[0]);
  ASSERT_TRUE(conn().isMalformed());
  conn().reset();
  EXPECT_FALSE(conn().isMalformed());
  EXPECT_EQ(0, conn().readInt32());
  EXPECT_TRUE(conn().isMalformed());
}

TEST_F(ConnectionTest, MessageTextIsBoundedByTheMessage) {
  ASSERT_NO_FATAL_FAILURE(receive(std::string("Patient\0\x01\x02", 10)));
  EXPECT_STREQ("Patient", conn().messageText());
  ASSERT_NO_FATAL_FAILURE(receive("no terminator"));
  EXPECT_STREQ("", conn().messageText());
  // The byte after the message is a NUL, whatever the buffer held before.
  EXPECT_EQ('\0', conn().incomingData()[conn().messageSize()]);
}

TEST(ConnectionFailedSend, ChunkWithoutAcknowledgementFailsAndKeepsTheBuffer) {
  // The raw end takes the first chunk and then never acknowledges it, or
  // closes the connection.
  for (bool peerCloses : {false, true}) {
    SCOPED_TRACE(peerCloses ? "peer closes" : "peer silent");
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, 1));
    const std::string body = patternBody(chunk + 1);
    pair.conn.appendBytes(body.data(), body.size());
    std::thread receiver([&] {
      EXPECT_EQ(le32(6) + le32(int32_t(chunk + 1)), readRaw(*pair.peer, 8));
      EXPECT_EQ(chunk, readRaw(*pair.peer, chunk).size());
      if (peerCloses) {
        pair.peer->close();
      } else {
        // The sender gives up and shuts the stream down.
        EXPECT_TRUE(seesEnd(*pair.peer));
      }
    });
    EXPECT_FALSE(pair.conn.sendCommand(6));
    receiver.join();
    EXPECT_EQ(body.size(), pair.conn.outgoingSize());
    EXPECT_TRUE(std::string(pair.conn.outgoingData(), body.size()) == body);
  }
}

TEST_F(ConnectionTest, CommandCodeIsReadWithItsOwnTimeOut) {
  int32_t code = 0;
  writeRaw(peer(), le32(11) + le32(-1));
  ASSERT_TRUE(conn().receiveCommandCode(&code, 1));
  EXPECT_EQ(11, code);
  ASSERT_TRUE(conn().receiveCommandCode(&code, 1));
  EXPECT_EQ(-1, code);
  writeRaw(peer(), "\x05\x00");
  EXPECT_FALSE(conn().receiveCommandCode(&code, 1));
}

TEST_F(ConnectionTest, RawStringAndInt32BlockAreUnframed) {
  conn().writeInt32(1234567);
  conn().writeRawString("HalvenorClient");
  EXPECT_EQ(le32(1234567) + std::string("HalvenorClient\0", 15), readRaw(peer(), 19));
  EXPECT_TRUE(quiet(peer(), 50));
}

TEST_F(ConnectionTest, PeerNameComesFromTheSocket) {
  EXPECT_STREQ("", conn().peerName());
  conn().updatePeerName();
  EXPECT_STREQ("127.0.0.1", conn().peerName());
  conn().deleteSocket();
  EXPECT_EQ(nullptr, conn().getSocket());
  conn().updatePeerName();
  EXPECT_STREQ("", conn().peerName());
}

// A client's and a server's connection object talking to each other: a
// request with a long body and its long reply, both chunked.
TEST(ConnectionExchange, RequestAndReplyBetweenTwoConnections) {
  SocketPair pair(WWWconnection::maxReplyLength);
  ASSERT_NO_FATAL_FAILURE(connectPair(pair));
  WWWconnection& client = pair.conn;
  WWWconnection server;
  server.setSocket(pair.peer.release());
  server.setReadTimeout(peerTimeout);

  const std::string request = patternBody(2 * chunk + 5);
  std::thread worker([&] {
    int32_t code = 0;
    server.reset();
    ASSERT_TRUE(server.receiveCommandCode(&code, peerTimeout));
    EXPECT_EQ(10, code);
    ASSERT_TRUE(server.receiveMessage());
    EXPECT_STREQ("Checking", server.readString());
    std::string rest(server.messageSize() - server.readPosition(), '\0');
    server.readBytes(rest.data(), rest.size());
    EXPECT_FALSE(server.isMalformed());
    // The reply echoes the request's bytes behind a status.
    server.appendInt32(-1);
    server.appendBytes(rest.data(), rest.size());
    EXPECT_TRUE(server.flushOutput());
  });
  client.appendString("Checking");
  client.appendBytes(request.data(), request.size());
  ASSERT_TRUE(client.sendCommand(10));
  ASSERT_TRUE(client.receiveMessage());
  worker.join();
  EXPECT_EQ(-1, client.readInt32());
  std::string echoed(request.size(), '\0');
  client.readBytes(echoed.data(), echoed.size());
  EXPECT_TRUE(echoed == request);
  EXPECT_FALSE(client.isMalformed());
  EXPECT_EQ(client.messageSize(), client.readPosition());
}

}  // namespace

// ---------------------------------------------------------------------------
// Bytes gathered ahead, stalls, sends the peer does not take, and buffers
// given back

TEST_F(ConnectionTest, GatheredBytesAreReadAsIfTheyCameFromTheSocket) {
  std::string body("ADMIN\0TAKOR\0", 12);
  std::string request = le32(1) + frame(body);
  writeRaw(peer(), request + le32(11));  // a second command follows
  // Gathered in pieces, as a waiting room takes them.
  size_t gathered = 0;
  for (size_t want : {size_t(3), size_t(5), request.size() - 8}) {
    while (conn().aheadSize() < gathered + want) {
      ASSERT_GE(conn().gatherAhead(gathered + want - conn().aheadSize()), 0);
    }
    gathered += want;
  }
  EXPECT_EQ(request, std::string(conn().aheadData(), conn().aheadSize()));

  int32_t code = 0;
  ASSERT_TRUE(conn().receiveCommandCode(&code, 0));
  EXPECT_EQ(1, code);
  ASSERT_TRUE(conn().receiveMessage());
  EXPECT_EQ(body, std::string(conn().incomingData(), conn().messageSize()));
  EXPECT_EQ(0u, conn().aheadSize());
  // The bytes not gathered come from the socket as before.
  ASSERT_TRUE(conn().receiveCommandCode(&code, peerTimeout));
  EXPECT_EQ(11, code);

  peer().close();
  pollfd end = {conn().getSocket()->get_handle(), POLLIN, 0};
  ASSERT_EQ(1, poll(&end, 1, 5000));
  EXPECT_EQ(-1, conn().gatherAhead(1)) << "the peer has gone";
}

TEST(ConnectionStalls, ARequestThatPausesTooLongFailsAndOneThatKeepsComingArrives) {
  SocketPair pair;
  ASSERT_NO_FATAL_FAILURE(connectPair(pair, 100));
  pair.conn.setStallTimeout(1);
  // Half a body, then nothing: the stall ends the read long before the
  // 100-second read time-out.
  auto start = std::chrono::steady_clock::now();
  {
    PeerWriter writer(*pair.peer, {le32(10) + "abc"}, false);
    EXPECT_FALSE(pair.conn.receiveMessage());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  EXPECT_TRUE(seesEnd(*pair.peer)) << "a stream broken off inside a message is dropped";

  // A body that keeps coming, each pause shorter than the stall time-out.
  SocketPair slow;
  ASSERT_NO_FATAL_FAILURE(connectPair(slow, 100));
  slow.conn.setStallTimeout(1);
  std::string bytes = frame("slow");
  std::thread trickle([&] {
    for (char c : bytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      writeRaw(*slow.peer, std::string(1, c));
    }
  });
  EXPECT_TRUE(slow.conn.receiveMessage());
  trickle.join();
  EXPECT_EQ("slow", std::string(slow.conn.incomingData(), slow.conn.messageSize()));
}

TEST(ConnectionStalls, AWholeRequestMustArriveWithinItsTimeOfTheFirstByte) {
  // A code, then a length and body trickled a byte every 300 ms (6 s in
  // all), each pause well inside the stall time-out: with 2 s for the
  // whole request, the body's receive fails; without a bound it arrives.
  struct Case {
    time_t requestSeconds;
    bool arrives;
  } cases[] = {{2, false}, {-1, true}};
  for (const Case& c : cases) {
    SocketPair pair;
    ASSERT_NO_FATAL_FAILURE(connectPair(pair, 100));
    pair.conn.setStallTimeout(5);
    std::string rest = frame(std::string(16, 'b'));
    std::thread trickle([&] {
      writeRaw(*pair.peer, le32(7));
      for (char byte : rest) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (!pair.peer->write(&byte, 1)) return;
      }
    });
    int32_t code = 0;
    EXPECT_TRUE(pair.conn.receiveCommandCode(&code, 5, c.requestSeconds));
    EXPECT_EQ(7, code);
    EXPECT_EQ(c.arrives, pair.conn.receiveMessage()) << "bound " << c.requestSeconds << " s";
    trickle.join();
  }
}

TEST(ConnectionStalls, APeerThatDoesNotReadFailsTheSendWithinTheSendTimeOut) {
  SocketPair pair;
  ASSERT_NO_FATAL_FAILURE(connectPair(pair));
  pair.conn.setSendTimeout(1);
  std::string piece(8192, 'x');
  auto start = std::chrono::steady_clock::now();
  std::string message;
  try {
    // Like a download: pieces until the socket buffers are full.
    for (int i = 0; i < 1000000; i++) pair.conn.writeChunked(piece.data(), piece.size());
    ADD_FAILURE() << "the sends never failed";
  } catch (const dbException& e) {
    EXPECT_EQ(dbInternalError, e.getErrCode());
    message = e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
  EXPECT_EQ("connection: send failed: connection timeout expired", message);
  // The connection was dropped at once rather than closed politely: what
  // the peer finds is its end, not the bytes still queued.
  std::string drained(1 << 20, '\0');
  int got = 0;
  while ((got = pair.peer->read(&drained[0], 1, drained.size(), peerTimeout)) > 0) {
  }
  EXPECT_EQ(-1, got);
}

TEST(ConnectionBuffers, ShrinkBuffersGivesBackOnlyWhatALargeMessageGrew) {
  WWWconnection conn;
  const size_t large = WWWconnection::retainedBufferSize + 1;
  std::string big = patternBody(large);
  conn.reserveIncoming(large);  // as a large request grows it
  conn.appendBytes(big.data(), large);
  EXPECT_GE(conn.incomingCapacity(), large);
  EXPECT_GE(conn.outgoingCapacity(), large);

  conn.shrinkBuffers();
  EXPECT_EQ(WWWconnection::initialBufferSize, conn.incomingCapacity());
  EXPECT_EQ(WWWconnection::initialBufferSize, conn.outgoingCapacity());
  EXPECT_EQ(0u, conn.outgoingSize());
  EXPECT_EQ(0u, conn.messageSize());
  EXPECT_STREQ("", conn.readString()) << "nothing of the old message is readable";

  // A buffer that stayed within the bound keeps its room.
  conn.appendBytes(big.data(), 100000);
  conn.shrinkBuffers();
  EXPECT_GE(conn.outgoingCapacity(), 100000u);
}
