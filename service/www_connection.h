// WWWconnection: one session's connection between the client program and
// the server, with the framing of the binary protocol.
//
// A request or reply is built in the outgoing buffer (append...) and sent as
// one framed message; one received message at a time sits in the incoming
// buffer and is read in place (read...). The same class serves the server's
// workers (one object per pooled session) and the client (its single
// session connection).
//
// On the wire (all numbers little-endian, see framing.h):
//   request: int32 command code; then, only when a body was appended,
//            int32 body length n and the n body bytes
//   reply:   int32 body length n and the n body bytes; an empty reply
//            sends nothing at all
// The code, the length and the body are separate blocks. A block of at most
// 65,536 bytes travels as it is; a longer one travels in 65,536-byte
// chunks, and the receiver answers every chunk, the last included, with one
// byte before the sender goes on.
//
// Time limits: a block must arrive within the read time-out, and with a
// stall time-out set, no more than that may pass without a byte of it; with
// a send time-out set, each socket write must be taken by the peer within
// it. The server also bounds the arrival of a whole request (see
// receiveCommandCode()); with a message time-out set, a whole received
// message must arrive within it (the client bounds its replies so). With a
// wait hook set, a read waits for bytes in short slices and calls the hook
// between them (the client keeps its window alive so). A transfer that breaks off in mid-message drops
// the connection at once (the socket is aborted, nothing lingers), since
// the stream can no longer be read in step.
//
// A connection is used by one thread at a time; nothing in it is locked.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class socket_t;

// The session's employee is a reference to an `Employee` record of the
// clinic schema; only login and logout look inside it, so the connection
// holds it through these declarations alone.
class Employee;
template <class T>
class dbReference;

class WWWconnection {
 public:
  // Both buffers start with this capacity and grow with the messages.
  static constexpr size_t initialBufferSize = 4096;
  // A buffer grown past this is given back by shrinkBuffers(): one large
  // message must not keep its memory for the rest of the session.
  static constexpr size_t retainedBufferSize = 256 * 1024;
  // Longest wait for the bytes of one block (seconds) unless changed with
  // setReadTimeout().
  static constexpr time_t defaultReadTimeout = 180;
  // The most a read takes from the socket beyond what it needs: small
  // reads fill the read-ahead up to this, so that one system call brings
  // a whole request or reply that has arrived.
  static constexpr size_t readAheadSize = 16384;
  // The longest message body a connection accepts: the server's limit for
  // requests, and the client's for replies.
  static constexpr size_t maxRequestLength = size_t(16) << 20;
  static constexpr size_t maxReplyLength = size_t(256) << 20;
  // No block can be longer than its int32 length can say.
  static constexpr size_t maxBlockLength = 0x7FFFFFFF;

  // An idle connection: no socket, no session employee, both buffers empty
  // with capacity initialBufferSize, read time-out defaultReadTimeout.
  // A received body longer than `maxMessageLength` bytes is refused.
  explicit WWWconnection(size_t maxMessageLength = maxRequestLength);
  // Frees both buffers, the peer name and the socket. The session employee
  // belongs to whoever set it (logout frees it) and is left alone.
  ~WWWconnection();

  WWWconnection(const WWWconnection&) = delete;
  WWWconnection& operator=(const WWWconnection&) = delete;

  // ---- The session ----

  // The connection's socket, null between sessions. The connection owns it:
  // setSocket() deletes the previous one (and clears failedLogins),
  // deleteSocket() deletes it and leaves null.
  socket_t* getSocket() const { return sock; }
  void setSocket(socket_t* socket);
  void deleteSocket() { setSocket(nullptr); }

  // The listening address the session was accepted on (not owned; the
  // server keeps the text alive).
  const char* getServerAddress() const { return serverAddress; }
  void setServerAddress(const char* address) { serverAddress = address; }

  // The client's address as the socket reports it, e.g. "127.0.0.1"; ""
  // when unknown. updatePeerName() asks the current socket again.
  const char* peerName() const;
  void updatePeerName();

  // The logged-in employee, null when nobody is logged in on this
  // connection. Set by login, freed and cleared by logout. With it, the
  // login name the employee had at login: the session is that employee's
  // only while the record at the reference still carries that name (a
  // record deleted, and its id given to another, is not them).
  dbReference<Employee>* getSessionEmployee() const { return sessionEmployee; }
  const std::string& getSessionLoginName() const { return sessionLoginName; }
  void setSessionEmployee(dbReference<Employee>* employee, std::string loginName) {
    sessionEmployee = employee;
    sessionLoginName = std::move(loginName);
  }
  // The key of the session's entry in the registry of logged-in staff (0:
  // none). Set by login.
  uint64_t getSessionEntry() const { return sessionEntry; }
  void setSessionEntry(uint64_t entry) { sessionEntry = entry; }

  // Changes the longest wait for one block (readExactly); -1 waits forever.
  void setReadTimeout(time_t seconds) { readTimeout = seconds; }
  time_t getReadTimeout() const { return readTimeout; }
  // The longest pause in the bytes of a block being read (-1, the
  // default: only the read time-out counts). The command code's first
  // byte is waited for with the command's own time-out.
  void setStallTimeout(time_t seconds) { stallTimeout = seconds; }
  time_t getStallTimeout() const { return stallTimeout; }
  // The longest wait for the peer to take one socket write: a piece of at
  // most 65,536 bytes (-1, the default: no limit).
  void setSendTimeout(time_t seconds) { sendTimeout = seconds; }
  time_t getSendTimeout() const { return sendTimeout; }

  // The longest wait for a whole message that receiveMessage() reads, its
  // length and all the chunks of its body together, from the call on (-1,
  // the default: only the read and stall time-outs count). A message that
  // takes longer fails like a time-out, however steadily its chunks come.
  void setMessageTimeout(time_t seconds) { messageTimeout = seconds; }
  time_t getMessageTimeout() const { return messageTimeout; }

  // What a read does while it waits for bytes. With a hook set, a read
  // waits for the socket in slices of at most waitSlice and calls the hook
  // between them, on the reading thread; when the hook returns false the
  // read gives up and fails like a broken connection. Time-outs count as
  // without a hook. An empty hook (the default) waits in one go.
  using WaitHook = std::function<bool()>;
  static constexpr std::chrono::milliseconds waitSlice{50};
  void setWaitHook(WaitHook hook) { waitHook = std::move(hook); }

  // Changes the longest body receiveMessage() accepts.
  void setMaxMessageLength(size_t length);
  size_t getMaxMessageLength() const { return maxMessageLength; }
  // The length of the last message receiveMessage() refused for being
  // longer than that (or negative); -1 when it refused none.
  int64_t refusedLength() const { return refusedMessageLength; }
  // The longest text readString() takes, without its NUL (the default:
  // any); a longer one is read as a text that does not end.
  void setMaxTextLength(size_t length) { maxTextLength = length; }

  // Link of the server's connection pool (free and waiting lists).
  WWWconnection* next = nullptr;

  // Logins refused on the current socket (the login command ends the
  // session after a few); a new socket starts again at 0.
  int failedLogins = 0;
  // Set by the server when the login throttle has given the login request
  // in hand its turn (it waited in the waiting room as long as it had
  // to); the login command then checks it without waiting again and
  // clears the mark. A new socket starts without it.
  bool loginTurnGiven = false;

  // Starts a new command: empties the outgoing buffer, forgets the
  // received message (reads now give zeros and "") and clears the
  // malformed mark. The bytes of both buffers stay.
  void reset();
  // reset(), then gives back each buffer that grew past
  // retainedBufferSize, starting it again at initialBufferSize. Strings
  // read from the last message are gone.
  void shrinkBuffers();

  // ---- Building the outgoing message ----

  // Makes room for n more bytes at the end of the outgoing buffer and
  // counts them as used; returns the buffer's start (the new bytes begin at
  // the old size). Growth: when size + n reaches the capacity, the capacity
  // becomes twice the old one, or size + n when that is larger. Throws
  // dbException (dbInternalError) when the message would pass maxBlockLength.
  char* extendReply(size_t n);
  // Copies n bytes to the end of the outgoing buffer.
  void appendBytes(const void* bytes, size_t n);
  void append(const void* bytes, size_t n) { appendBytes(bytes, n); }
  // Copies the text and its NUL; a null text counts as "".
  void appendString(const char* text);
  // Numbers in their wire coding (little-endian).
  void appendInt8(int8_t value) { appendBytes(&value, 1); }
  void appendInt32(int32_t value);
  void appendFloat32(float value);
  void appendFloat64(double value);

  // Drops what was appended to the outgoing buffer; the received message
  // and the read position stay.
  void discardOutgoing() { outSize = 0; }
  // Drops what was appended after the first `size` bytes.
  void truncateOutgoing(size_t size) {
    if (size < outSize) outSize = size;
  }

  const char* outgoingData() const { return outgoing; }
  size_t outgoingSize() const { return outSize; }
  size_t outgoingCapacity() const { return outCapacity; }

  // ---- Sending ----

  // Sends the code as one 4-byte block, then the outgoing buffer as
  // flushOutput() does. False on any failure; the outgoing buffer then
  // keeps its bytes.
  bool sendCommand(int32_t code);
  // Sends the outgoing buffer as a framed body (length block, body block)
  // and empties it; an empty buffer sends nothing. False on a failure,
  // which leaves the outgoing buffer as it was.
  // A failed send leaves the stream in the middle of a message, so the
  // socket is shut down: whatever follows fails rather than being misread.
  bool flushOutput();
  // True when every byte of the last sendCommand() or flushOutput() was
  // written to the socket, even when the wait for the acknowledgement of
  // its last chunk then failed: the peer may hold the whole request.
  bool requestWritten() const { return wholeRequestWritten; }

  // ---- Receiving ----

  // Receives one framed body (length block, body block) into the incoming
  // buffer and puts the read position at its start. False when the length
  // cannot be read, is negative or above the limit, or the body does not
  // arrive in time; the incoming buffer then holds the failed-receive
  // placeholder (int32 -2, "Server disconnected." and its NUL) at read
  // position 0. When the failure comes after part of the message was taken
  // from the socket, the socket is shut down, since the next bytes would
  // otherwise be taken for a new message. A time-out before any byte
  // arrived leaves the connection usable.
  // Clears the malformed mark.
  bool receiveMessage();

  // Puts a copy of `n` bytes into the incoming buffer as the received
  // message, read position at its start, malformed mark cleared: a
  // connection with no socket then serves as the owned copy of one reply
  // that later messages cannot overwrite (the client keeps replies so).
  void loadMessage(const void* bytes, size_t n);

  // Reads the 4-byte command code that starts every request, waiting at
  // most `timeoutSeconds` (-1 = forever). False when fewer than 4 bytes
  // arrive (time-out, closed or broken connection, no socket).
  // With `requestSeconds` >= 0 the whole request must arrive within that
  // time of the code's first byte: the rest of the code, and the length
  // and body that the next receiveMessage() reads (which then fails like
  // a time-out), however steadily the bytes trickle in.
  bool receiveCommandCode(int32_t* code, time_t timeoutSeconds, time_t requestSeconds = -1);

  // ---- Bytes gathered ahead ----
  // Every read takes what the socket holds, up to readAheadSize, into the
  // connection's read-ahead (a large block excepted, read straight to its
  // place and no further), and every later read takes from the read-ahead
  // first, so the bytes are read in their order whatever call brought
  // them. The server also gathers a waiting client's request there before
  // a worker takes it.

  // Moves up to `n` bytes that have already arrived into the read-ahead,
  // without waiting. Returns how many came (0: none yet); -1 when the
  // peer closed the connection, it failed, or there is no socket.
  int gatherAhead(size_t n);
  // The gathered bytes not read yet.
  const char* aheadData() const { return ahead.get() + aheadRead; }
  size_t aheadSize() const { return aheadEnd - aheadRead; }

  // ---- Reading the received message ----

  // Copies n bytes from the read position and moves past them. A read that
  // would pass the end of the message yields n zero bytes, moves the read
  // position to the end and marks the message malformed.
  void readBytes(void* destination, size_t n);
  // The NUL-terminated text at the read position, in place; the position
  // moves past its NUL. The text stays valid until the next
  // receiveMessage(). When the message holds no NUL from the read position
  // on, or the text is longer than the text bound, yields "", moves to the
  // end and marks the message malformed.
  const char* readString();
  // Numbers in their wire coding; past the end 0, as readBytes().
  int8_t readInt8();
  int32_t readInt32();
  float readFloat32();
  double readFloat64();

  // True when a read went past the end of the message since the last
  // reset() or receiveMessage(). The server treats such a request as
  // malformed and ends the session.
  bool isMalformed() const { return malformed; }

  // The incoming buffer; the received message (or the placeholder) starts
  // at its beginning and is followed by a NUL byte.
  const char* incomingData() const { return incoming; }
  size_t messageSize() const { return messageLength; }
  size_t readPosition() const { return inPosition; }
  size_t incomingCapacity() const { return inCapacity; }
  // The text at the start of the message up to its first NUL; "" when the
  // message holds no NUL.
  const char* messageText() const;

  // Makes room for n more bytes after the read position and moves it past
  // them; returns the buffer's start. Grows like extendReply(), keeping the
  // bytes before the position.
  char* reserveIncoming(size_t n);

  // ---- Blocks on the socket ----

  // Writes one block of n bytes (chunked with acknowledgements when longer
  // than 65,536 bytes). Throws dbException (dbInternalError) when a write or an
  // acknowledgement fails, or there is no socket.
  void writeChunked(const void* bytes, size_t n);
  // Reads one block of n bytes, acknowledging each chunk when longer than
  // 65,536 bytes. Throws dbException (dbInternalError) on a failure.
  void readChunked(void* destination, size_t n);
  // Writes an int32 as one 4-byte block; throws as writeChunked().
  void writeInt32(int32_t value);
  // Reads exactly n bytes within one read time-out for all of them; true
  // when all arrived.
  bool readExactly(void* destination, size_t n);
  // Writes the text and its NUL straight to the socket, unframed; throws
  // dbException (dbInternalError) on failure.
  void writeRawString(const char* text);
  // Drops the connection at once, discarding what it has not delivered
  // (socket_t::abort): after a transfer broke off, or to cut off a client.
  // The socket object stays until deleteSocket().
  void abandonStream();

 private:
  // Grows `buffer` so that used + n bytes fit (see extendReply()).
  static void growBuffer(char*& buffer, size_t& capacity, size_t used, size_t n);
  // Leaves the failed-receive placeholder in the incoming buffer.
  void storeDisconnected();
  // Drops the stream and throws dbException (dbInternalError) saying what
  // failed and the socket's reason.
  [[noreturn]] void failTransfer(const char* what);
  // Writes `headSize` bytes of `head` (none: null, 0) and then n bytes
  // within the send time-out, in one socket write.
  bool writeSocket(const void* head, size_t headSize, const void* bytes, size_t n);
  // writeChunked() with `head` sent in the same write as the block's
  // first piece (the frame's code and length before its body).
  void writeBlock(const void* head, size_t headSize, const void* bytes, size_t n);
  // One socket read of at least `least` and at most `most` bytes appended
  // to the read-ahead, waiting at most `seconds`; as readSocket().
  int readAhead(size_t least, size_t most, time_t seconds);
  // Copies up to n read-ahead bytes to `destination`; returns how many.
  size_t takeAhead(void* destination, size_t n);
  // The transfers behind receiveMessage() and sendCommand()/flushOutput():
  // false on any failure, which the callers then handle.
  bool tryReceive();
  bool trySend(const int32_t* code);
  using Clock = std::chrono::steady_clock;
  // The end of a wait of `seconds` from now; none for -1.
  static std::optional<Clock::time_point> deadlineAfter(time_t seconds);
  // Reads exactly n bytes by `deadline` (none: no limit), with no pause
  // longer than the stall time-out from the start when `stallsFromStart`
  // is set, else once the first byte has come.
  bool readBy(void* destination, size_t n, std::optional<Clock::time_point> deadline,
              bool stallsFromStart);
  // Reads exactly n bytes within `timeoutSeconds` for all of them, as
  // readBy().
  bool readWithin(void* destination, size_t n, time_t timeoutSeconds, bool stallsFromStart);
  // Reads n bytes of a message (readExactly within the message's
  // deadline, when one runs).
  bool readMessageBytes(void* destination, size_t n);
  // One socket read of at least `least` and at most `most` bytes, waiting
  // at most `seconds` (-1: forever); through the wait hook when one is
  // set. As socket_t::read: the count read, or -1 on a failure (or when
  // the hook gave up).
  int readSocket(char* destination, size_t least, size_t most, time_t seconds);
  // Bytes of the received message after the read position.
  size_t remaining() const { return inPosition < messageLength ? messageLength - inPosition : 0; }

  dbReference<Employee>* sessionEmployee;
  std::string sessionLoginName;
  uint64_t sessionEntry = 0;
  socket_t* sock;

  char* incoming;
  size_t inCapacity;
  size_t inPosition;     // fill count while receiving, then read position
  size_t messageLength;  // of the received body (or the placeholder)

  char* outgoing;
  size_t outCapacity;
  size_t outSize;

  const char* serverAddress;
  char* peer;  // owned, null when unknown

  time_t readTimeout;
  time_t stallTimeout;
  time_t sendTimeout;
  size_t maxMessageLength;
  int64_t refusedMessageLength = -1;
  size_t maxTextLength = maxBlockLength;
  bool malformed;
  // Bytes the reads have taken from the stream so far (from the socket or
  // the read-ahead); tells a clean time-out from one that broke off
  // inside a message.
  uint64_t bytesTaken;
  time_t messageTimeout;
  WaitHook waitHook;
  // See requestWritten(); while a request is sent, writeBlock() sets it
  // once its last piece is out.
  bool wholeRequestWritten = false;
  bool sendingRequest = false;
  // By when the message being received must be whole (see
  // receiveCommandCode() and setMessageTimeout()); none between messages.
  std::optional<Clock::time_point> messageDeadline;

  // Gathered bytes; those before aheadRead have been read.
  std::unique_ptr<char[]> ahead;
  size_t aheadCapacity;
  size_t aheadEnd;   // bytes gathered
  size_t aheadRead;  // of them, those read
};
