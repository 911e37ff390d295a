// WWWconnection: buffers, framing and block transfer of one session's
// connection (see www_connection.h).
#include "service/www_connection.h"

#include <assert.h>
#include <errno.h>
#include <poll.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <string>

#include "engine286/engine.h"
#include "net/sockio.h"
#include "service/framing.h"

namespace {

// The placeholder takes the status and the text with its NUL.
constexpr size_t disconnectedLength = 4 + sizeof wireDisconnectedText;
static_assert(disconnectedLength < WWWconnection::initialBufferSize);

}  // namespace

WWWconnection::WWWconnection(size_t maxMessageLength)
    : sessionEmployee(nullptr),
      sock(nullptr),
      incoming(new char[initialBufferSize + 1]),
      inCapacity(initialBufferSize),
      inPosition(0),
      messageLength(0),
      outgoing(new char[initialBufferSize + 1]),
      outCapacity(initialBufferSize),
      outSize(0),
      serverAddress(nullptr),
      peer(nullptr),
      readTimeout(defaultReadTimeout),
      stallTimeout(socket_t::WAIT_FOREVER),
      sendTimeout(socket_t::WAIT_FOREVER),
      maxMessageLength(0),
      malformed(false),
      bytesTaken(0),
      messageTimeout(-1),
      aheadCapacity(0),
      aheadEnd(0),
      aheadRead(0) {
  incoming[0] = '\0';
  setMaxMessageLength(maxMessageLength);
}

WWWconnection::~WWWconnection() {
  reset();
  delete[] incoming;
  delete[] outgoing;
  delete[] peer;
  delete sock;
}

void WWWconnection::setSocket(socket_t* socket) {
  if (socket != sock) {
    delete sock;
    failedLogins = 0;
    loginTurnGiven = false;
  }
  sock = socket;
  // What was gathered belongs to the old stream.
  aheadEnd = aheadRead = 0;
}

const char* WWWconnection::peerName() const { return peer != nullptr ? peer : ""; }

void WWWconnection::updatePeerName() {
  delete[] peer;
  peer = sock != nullptr ? sock->get_peer_name() : nullptr;
}

void WWWconnection::setMaxMessageLength(size_t length) {
  assert(length <= maxBlockLength);
  maxMessageLength = std::min(length, maxBlockLength);
}

void WWWconnection::reset() {
  outSize = 0;
  inPosition = 0;
  messageLength = 0;
  malformed = false;
}

void WWWconnection::shrinkBuffers() {
  reset();
  auto shrink = [](char*& buffer, size_t& capacity) {
    if (capacity <= retainedBufferSize) return;
    char* smaller = new char[initialBufferSize + 1];
    delete[] buffer;
    buffer = smaller;
    capacity = initialBufferSize;
  };
  shrink(incoming, inCapacity);
  incoming[0] = '\0';
  shrink(outgoing, outCapacity);
}

void WWWconnection::growBuffer(char*& buffer, size_t& capacity, size_t used, size_t n) {
  assert(used <= maxBlockLength && n <= maxBlockLength - used);
  if (used + n < capacity) return;
  size_t newCapacity = std::min(std::max(capacity * 2, used + n), maxBlockLength);
  // One byte more than the capacity: room for the NUL after a message
  // that fills the buffer.
  char* bigger = new char[newCapacity + 1];
  memcpy(bigger, buffer, used);
  delete[] buffer;
  buffer = bigger;
  capacity = newCapacity;
}

// ---- Building the outgoing message ----

char* WWWconnection::extendReply(size_t n) {
  if (n > maxBlockLength - outSize) dbThrowInternalError();
  growBuffer(outgoing, outCapacity, outSize, n);
  outSize += n;
  return outgoing;
}

void WWWconnection::appendBytes(const void* bytes, size_t n) {
  if (n == 0) return;
  char* buffer = extendReply(n);
  memcpy(buffer + outSize - n, bytes, n);
}

void WWWconnection::appendString(const char* text) {
  if (text == nullptr) text = "";
  appendBytes(text, strlen(text) + 1);
}

void WWWconnection::appendInt32(int32_t value) {
  unsigned char coded[4];
  wirePutInt32(coded, value);
  appendBytes(coded, sizeof coded);
}

void WWWconnection::appendFloat32(float value) {
  unsigned char coded[4];
  wirePutFloat32(coded, value);
  appendBytes(coded, sizeof coded);
}

void WWWconnection::appendFloat64(double value) {
  unsigned char coded[8];
  wirePutFloat64(coded, value);
  appendBytes(coded, sizeof coded);
}

// ---- Sending ----

bool WWWconnection::sendCommand(int32_t code) { return trySend(&code); }

bool WWWconnection::flushOutput() { return trySend(nullptr); }

bool WWWconnection::trySend(const int32_t* code) {
  wholeRequestWritten = false;
  if (code == nullptr && outSize == 0) return true;
  try {
    // The code and the length go out with the body (its first chunk when
    // it is chunked): the same bytes as separate blocks, in one write.
    unsigned char header[8];
    size_t headerSize = 0;
    if (code != nullptr) {
      wirePutInt32(header, *code);
      headerSize += 4;
    }
    if (outSize > 0) {
      wirePutInt32(header + headerSize, int32_t(outSize));
      headerSize += 4;
    }
    sendingRequest = true;
    writeBlock(header, headerSize, outgoing, outSize);
    sendingRequest = false;
    outSize = 0;
    return true;
  } catch (const dbException&) {
    sendingRequest = false;
    abandonStream();
    return false;
  }
}

void WWWconnection::abandonStream() {
  if (sock != nullptr) sock->abort();
}

void WWWconnection::failTransfer(const char* what) {
  std::string message = std::string("connection: ") + what;
  if (sock != nullptr) {
    char reason[128];
    sock->get_error_text(reason, sizeof reason);
    message += std::string(": ") + reason;
  } else {
    message += ": no socket";
  }
  abandonStream();
  throw dbException(dbInternalError, message.c_str());
}

// ---- Receiving ----

bool WWWconnection::receiveMessage() {
  malformed = false;
  refusedMessageLength = -1;
  // A request's bound runs from its command code already.
  if (!messageDeadline) messageDeadline = deadlineAfter(messageTimeout);
  uint64_t takenBefore = bytesTaken;
  bool received = tryReceive();
  if (!received) {
    if (bytesTaken != takenBefore) abandonStream();
    storeDisconnected();
  }
  assert(messageLength <= inCapacity);
  incoming[messageLength] = '\0';
  inPosition = 0;
  messageDeadline.reset();  // the message is over
  return received;
}

void WWWconnection::loadMessage(const void* bytes, size_t n) {
  malformed = false;
  inPosition = 0;
  messageLength = 0;
  char* body = reserveIncoming(n);
  if (n > 0) memcpy(body, bytes, n);
  messageLength = n;
  incoming[messageLength] = '\0';
  inPosition = 0;
}

bool WWWconnection::tryReceive() {
  try {
    unsigned char lengthBlock[4];
    readChunked(lengthBlock, sizeof lengthBlock);
    int32_t length = wireGetInt32(lengthBlock);
    if (length < 0 || size_t(length) > maxMessageLength) {
      refusedMessageLength = length;
      return false;
    }
    inPosition = 0;
    messageLength = 0;
    char* body = reserveIncoming(size_t(length));
    readChunked(body, size_t(length));
    messageLength = size_t(length);
    return true;
  } catch (const dbException&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void WWWconnection::storeDisconnected() {
  wirePutInt32((unsigned char*)incoming, wireDisconnectedStatus);
  memcpy(incoming + 4, wireDisconnectedText, sizeof wireDisconnectedText);
  messageLength = disconnectedLength;
}

bool WWWconnection::receiveCommandCode(int32_t* code, time_t timeoutSeconds,
                                       time_t requestSeconds) {
  messageDeadline.reset();
  unsigned char block[4];
  std::optional<Clock::time_point> end = deadlineAfter(timeoutSeconds);
  // The first byte may be as long in coming as the caller allows; the
  // request's own clock starts with it.
  if (!readBy(block, 1, end, false)) return false;
  messageDeadline = deadlineAfter(requestSeconds);
  if (!readBy(block + 1, sizeof block - 1, end, true)) return false;
  *code = wireGetInt32(block);
  return true;
}

int WWWconnection::gatherAhead(size_t n) {
  if (sock == nullptr) return -1;
  if (n == 0) return 0;
  return readAhead(1, n, 0);
}

int WWWconnection::readAhead(size_t least, size_t most, time_t seconds) {
  if (aheadRead == aheadEnd) aheadEnd = aheadRead = 0;
  if (aheadEnd + most > aheadCapacity) {
    // Grows to what is wanted; the bytes not read yet move to the start.
    size_t kept = aheadEnd - aheadRead;
    size_t capacity = std::max(kept + most, readAheadSize);
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (kept > 0) memcpy(bigger.get(), ahead.get() + aheadRead, kept);
    ahead = std::move(bigger);
    aheadCapacity = capacity;
    aheadEnd = kept;
    aheadRead = 0;
  }
  int got = readSocket(ahead.get() + aheadEnd, least, most, seconds);
  if (got > 0) aheadEnd += size_t(got);
  return got;
}

size_t WWWconnection::takeAhead(void* destination, size_t n) {
  size_t taken = std::min(n, aheadSize());
  if (taken == 0) return 0;
  memcpy(destination, ahead.get() + aheadRead, taken);
  aheadRead += taken;
  bytesTaken += uint64_t(taken);
  if (aheadRead == aheadEnd) {
    aheadEnd = aheadRead = 0;
    // A large gathered request gives its memory back.
    if (aheadCapacity > readAheadSize) {
      ahead.reset();
      aheadCapacity = 0;
    }
  }
  return taken;
}

char* WWWconnection::reserveIncoming(size_t n) {
  if (n > maxBlockLength - inPosition) dbThrowInternalError();
  growBuffer(incoming, inCapacity, inPosition, n);
  inPosition += n;
  return incoming;
}

// ---- Reading the received message ----

void WWWconnection::readBytes(void* destination, size_t n) {
  if (n > remaining()) {
    memset(destination, 0, n);
    inPosition = std::max(inPosition, messageLength);
    malformed = true;
    return;
  }
  if (n == 0) return;
  memcpy(destination, incoming + inPosition, n);
  inPosition += n;
}

const char* WWWconnection::readString() {
  const char* start = incoming + inPosition;
  size_t left = remaining();
  // A text longer than the bound is looked for no further than the bound.
  size_t searched = std::min(left, maxTextLength + 1);
  const char* end = searched > 0 ? (const char*)memchr(start, '\0', searched) : nullptr;
  if (end == nullptr) {
    inPosition = std::max(inPosition, messageLength);
    malformed = true;
    return "";
  }
  inPosition += size_t(end - start) + 1;
  return start;
}

int8_t WWWconnection::readInt8() {
  int8_t value;
  readBytes(&value, 1);
  return value;
}

int32_t WWWconnection::readInt32() {
  unsigned char coded[4];
  readBytes(coded, sizeof coded);
  return wireGetInt32(coded);
}

float WWWconnection::readFloat32() {
  unsigned char coded[4];
  readBytes(coded, sizeof coded);
  return wireGetFloat32(coded);
}

double WWWconnection::readFloat64() {
  unsigned char coded[8];
  readBytes(coded, sizeof coded);
  return wireGetFloat64(coded);
}

const char* WWWconnection::messageText() const {
  return memchr(incoming, '\0', messageLength) != nullptr ? incoming : "";
}

// ---- Blocks on the socket ----

bool WWWconnection::writeSocket(const void* head, size_t headSize, const void* bytes, size_t n) {
  if (sock == nullptr) return false;
  if (headSize == 0) return sock->write(bytes, n, sendTimeout);
  return sock->write_joined(head, headSize, bytes, n, sendTimeout);
}

void WWWconnection::writeChunked(const void* bytes, size_t n) { writeBlock(nullptr, 0, bytes, n); }

void WWWconnection::writeBlock(const void* head, size_t headSize, const void* bytes, size_t n) {
  const char* p = (const char*)bytes;
  if (n <= wireChunkSize) {
    if (!writeSocket(head, headSize, p, n)) failTransfer("send failed");
    if (sendingRequest) wholeRequestWritten = true;
    return;
  }
  for (size_t done = 0; done < n; done += wireChunkSize) {
    size_t piece = std::min(wireChunkSize, n - done);
    unsigned char acknowledgement;
    bool first = done == 0;
    if (!writeSocket(first ? head : nullptr, first ? headSize : 0, p + done, piece)) {
      failTransfer("send of a chunk failed");
    }
    if (done + piece == n && sendingRequest) wholeRequestWritten = true;
    if (!readExactly(&acknowledgement, 1)) failTransfer("no acknowledgement of a chunk");
  }
}

void WWWconnection::readChunked(void* destination, size_t n) {
  char* p = (char*)destination;
  // A failed read leaves the stream to receiveMessage(), which keeps a
  // connection that timed out before its first byte; a failure after a
  // chunk was taken breaks the stream.
  if (n <= wireChunkSize) {
    if (!readMessageBytes(p, n)) throw dbException(dbInternalError, "connection: receive failed");
    return;
  }
  for (size_t done = 0; done < n; done += wireChunkSize) {
    size_t piece = std::min(wireChunkSize, n - done);
    if (!readMessageBytes(p + done, piece)) {
      throw dbException(dbInternalError, "connection: receive of a chunk failed");
    }
    if (!writeSocket(nullptr, 0, &wireAcknowledgement, 1)) failTransfer("acknowledgement failed");
  }
}

void WWWconnection::writeInt32(int32_t value) {
  unsigned char block[4];
  wirePutInt32(block, value);
  writeChunked(block, sizeof block);
}

bool WWWconnection::readExactly(void* destination, size_t n) {
  return readWithin(destination, n, readTimeout, true);
}

bool WWWconnection::readMessageBytes(void* destination, size_t n) {
  std::optional<Clock::time_point> end = deadlineAfter(readTimeout);
  if (messageDeadline && (!end || *messageDeadline < *end)) end = messageDeadline;
  return readBy(destination, n, end, true);
}

std::optional<WWWconnection::Clock::time_point> WWWconnection::deadlineAfter(time_t seconds) {
  if (seconds < 0) return std::nullopt;
  return Clock::now() + std::chrono::seconds(seconds);
}

bool WWWconnection::readWithin(void* destination, size_t n, time_t timeoutSeconds,
                               bool stallsFromStart) {
  return readBy(destination, n, deadlineAfter(timeoutSeconds), stallsFromStart);
}

bool WWWconnection::readBy(void* destination, size_t n, std::optional<Clock::time_point> deadline,
                           bool stallsFromStart) {
  if (n == 0) return true;
  if (n > maxBlockLength) return false;
  char* p = (char*)destination;
  size_t done = takeAhead(p, n);
  if (done == n) return true;
  if (sock == nullptr) return false;
  bool limited = deadline.has_value();
  Clock::time_point end = deadline.value_or(Clock::time_point());
  // Once bytes of the block are in hand (for a body: from the start),
  // the peer may pause no longer than the stall time-out.
  bool watchStalls = stallTimeout >= 0 && (stallsFromStart || done > 0);
  while (done < n) {
    // Each wait lasts the rest of the whole time-out, cut to the stall
    // time-out when stalls are watched: a wait that brings nothing ends
    // the read.
    time_t wait = socket_t::WAIT_FOREVER;
    if (limited) {
      auto left = std::chrono::ceil<std::chrono::seconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      wait = time_t(left);
    }
    if (watchStalls && (wait < 0 || wait > stallTimeout)) wait = stallTimeout;
    // Watching stalls, any byte starts a new wait; else the read waits
    // for the whole rest.
    size_t least = watchStalls ? 1 : n - done;
    size_t want = n - done;
    int got;
    if (want < readAheadSize) {
      // A small read takes whatever the socket holds, up to the
      // read-ahead's size, in one call: the frame's next blocks (or the
      // next message) are then read from the read-ahead without a call.
      got = readAhead(least, readAheadSize, wait);
      if (got > 0) done += takeAhead(p + done, want);
    } else {
      // A large block goes straight to its place, and no further: what
      // follows it is the peer's to send after an acknowledgement.
      got = readSocket(p + done, least, want, wait);
      if (got > 0) {
        bytesTaken += uint64_t(got);
        done += size_t(got);
      }
    }
    if (got <= 0) return false;
    watchStalls = stallTimeout >= 0;
  }
  return true;
}

int WWWconnection::readSocket(char* destination, size_t least, size_t most, time_t seconds) {
  // A read that must not wait has nothing to wait through the hook for.
  if (!waitHook || seconds == 0) return sock->read(destination, least, most, seconds);
  // Through the hook the read ends as soon as bytes have come; the caller
  // reads on for the rest.
  std::optional<Clock::time_point> end = deadlineAfter(seconds);
  for (;;) {
    // A socket without a descriptor fails its read at once.
    if (sock->get_handle() < 0) return sock->read(destination, 1, most, 0);
    auto slice = waitSlice;
    if (end) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*end - Clock::now());
      if (left.count() <= 0) return 0;
      slice = std::min(slice, left);
    }
    pollfd ready = {sock->get_handle(), POLLIN, 0};
    int polled = poll(&ready, 1, int(slice.count()));
    if (polled < 0 && errno != EINTR) return -1;
    // Readable, closed or failed: the read itself tells which, at once.
    if (polled > 0) return sock->read(destination, 1, most, 0);
    if (!waitHook()) return -1;
    // The hook may have run anything; the socket must still be there.
    if (sock == nullptr) return -1;
  }
}

void WWWconnection::writeRawString(const char* text) {
  if (text == nullptr) text = "";
  if (!writeSocket(nullptr, 0, text, strlen(text) + 1)) failTransfer("send of a name failed");
}
