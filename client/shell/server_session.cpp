// The client's session connection.
#include "client/shell/server_session.h"

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "client/shell/reply_wait.h"
#include "net/tcp_socket.h"
#include "service/framing.h"
#include "service/protocol.h"
#include "service/reply_length.h"

ServerSession::ServerSession() { setReadTimeout(WWWconnection::defaultReadTimeout); }

void ServerSession::setReadTimeout(time_t seconds) {
  // The whole reply is bounded; no block of it can take longer either.
  wire_.setReadTimeout(seconds);
  wire_.setMessageTimeout(seconds);
}

void ServerSession::dropSocket() {
  // The read in progress still uses the socket: the wait gives up first.
  if (waiting_ != nullptr) {
    waiting_->abandon();
    return;
  }
  wire_.deleteSocket();
}

bool ServerSession::connectTo(const QString& address, int attempts, time_t pauseSeconds,
                              ConnectWatch* watch) {
  if (waiting_ != nullptr) return false;
  auto* socket = new win_socket(address.toLatin1().constData());
  wire_.setSocket(socket);
  // The rounds one at a time, so that a watch can spend the pauses and stop.
  bool connected = false;
  for (int round = 1; round <= attempts; round++) {
    if (round > 1) {
      if (watch == nullptr) {
        std::this_thread::sleep_for(std::chrono::seconds(pauseSeconds));
      } else if (!watch->pause(round, attempts, pauseSeconds)) {
        break;
      }
    }
    bool refused = false;
    auto attempt = [socket, &connected, &refused] {
      connected = socket->connect(1, 0);
      refused = !connected && socket->get_error_code() == socket_t::connection_failed;
    };
    if (watch == nullptr) {
      attempt();
    } else if (!watch->attempt(round, attempts, attempt)) {
      connected = false;  // stopped: even a connection just made is dropped
      break;
    }
    // Anything but a refusal ends at once.
    if (connected || !refused) break;
  }
  if (!connected) wire_.deleteSocket();
  // A new connection is a new stream, in step.
  if (connected) {
    mustReconnect_ = false;
    onRefused_ = std::make_shared<const std::function<void()>>([this] { replyRefused(); });
  }
  return connected;
}

void ServerSession::logout() {
  if (waiting_ != nullptr) {
    // No logout can go out while a reply is awaited; the session is cut.
    dropSocket();
    return;
  }
  if (!hasSocket()) return;
  wire_.reset();
  wire_.sendCommand(cmdLogout);
  wire_.deleteSocket();
}

bool ServerSession::send(int32_t code) {
  requestWritten_ = false;
  if (waiting_ != nullptr) {
    // A request started while another awaits its reply (from an event
    // handled meanwhile) must not reach the wire: the stream would be
    // out of step. The receive in progress owns the incoming side, so
    // only the bytes appended for this request are dropped.
    wire_.discardOutgoing();
    return false;
  }
  if (!reconnecting_ && (mustReconnect_ || unaskedBytesWait())) {
    // The request goes on a new connection, or nowhere: the bytes appended
    // for it wait meanwhile, apart from the login the reconnect sends.
    closeOutOfStep();
    if (!reconnect_) {
      wire_.reset();
      return false;
    }
    std::string request(wire_.outgoingData(), wire_.outgoingSize());
    wire_.reset();
    reconnecting_ = true;
    bool back = reconnect_();
    reconnecting_ = false;
    if (!back || !hasSocket()) return false;
    mustReconnect_ = false;
    wire_.reset();
    wire_.appendBytes(request.data(), request.size());
  }
  // The reply may be no longer than the server sends to this request.
  replyLimit_ = largestReplyLength(code, requestName(code), WWWconnection::maxReplyLength);
  // A request longer than one chunk waits for the server's acknowledgement
  // of each chunk: those waits go on the events, with the cancel, as the
  // wait for a reply does.
  bool sent = false;
  bool abandoned = awaitWire([this, code, &sent] { sent = wire_.sendCommand(code); });
  requestWritten_ = wire_.requestWritten();
  if (abandoned) {
    // The server may have taken part of the request, or all of it: the
    // stream is no longer in step.
    sent = false;
    wire_.abandonStream();
    wire_.deleteSocket();
  }
  // A failed send leaves its body in the buffer; the next request must not
  // carry it.
  if (!sent) wire_.reset();
  return sent;
}

bool ServerSession::awaitWire(const std::function<void()>& transfer) {
  if (!ReplyWait::possible()) {
    // Without an application there are no events to keep going.
    transfer();
    return false;
  }
  ReplyWait wait;
  waiting_ = &wait;
  wire_.setWaitHook([&wait] { return wait.processEvents(); });
  transfer();
  wire_.setWaitHook(nullptr);
  waiting_ = nullptr;
  return wait.abandoned();
}

std::string_view ServerSession::requestName(int32_t code) const {
  // The login's body holds no name; every other body starts with one.
  if (code == cmdLogin || wire_.outgoingSize() == 0) return {};
  const char* body = wire_.outgoingData();
  const void* end = memchr(body, '\0', wire_.outgoingSize());
  return end != nullptr ? std::string_view(body, size_t(static_cast<const char*>(end) - body)) : std::string_view();
}

ServerReply ServerSession::receive() {
  // Only a request sent between replies has one to receive.
  if (waiting_ != nullptr) return ServerReply();
  wire_.setMaxMessageLength(replyLimit_);
  bool received = false;
  if (awaitWire([this, &received] { received = wire_.receiveMessage(); })) {
    // Given up (F12, a window closed, a drop meanwhile): the reply may
    // still come and must not be read as the next one's.
    wire_.deleteSocket();
    return ServerReply::unanswered();
  }
  return checkedReply(received);
}

ServerReply ServerSession::checkedReply(bool received) {
  if (!received && wire_.refusedLength() >= 0) {
    // Longer than any sound reply to the request: not read at all, and
    // the rest of it still in the stream.
    fprintf(stderr, "HalvenorClient: a reply says it is %lld bytes long, more than the %zu bytes the server "
            "sends to the request; it is refused and the connection closed\n",
            (long long)wire_.refusedLength(), replyLimit_);
    wire_.abandonStream();
    wire_.deleteSocket();
    return ServerReply::refusedUnread();
  }
  if (!received) {
    // Whatever the reply was, it may still come, and would be read as the
    // next request's: the connection is closed, and the next request finds
    // none (the poll then offers to reconnect).
    wire_.abandonStream();
    wire_.deleteSocket();
    return ServerReply(wire_, true, false);
  }
  if (wire_.aheadSize() > 0) {
    // More came than one reply: which of them answers the request is not
    // known.
    fprintf(stderr, "HalvenorClient: %zu bytes came after a reply of %zu bytes; the connection "
            "is out of step and is closed\n", wire_.aheadSize(), wire_.messageSize());
    wire_.abandonStream();
    wire_.deleteSocket();
    return ServerReply::unanswered();
  }
  return ServerReply(wire_, true, true, onRefused_);
}

bool ServerSession::unaskedBytesWait() {
  if (!hasSocket()) return false;
  if (wire_.aheadSize() > 0) return true;
  int fd = wire_.getSocket()->get_handle();
  if (fd < 0) return false;
  // Bytes only: a server that closed the connection is found, as ever,
  // when the request cannot be sent or its reply does not come.
  char byte;
  if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return false;
  fprintf(stderr, "HalvenorClient: bytes no request asked for wait on the connection to the "
          "server; it is out of step and is closed\n");
  return true;
}

void ServerSession::closeOutOfStep() {
  wire_.abandonStream();
  wire_.deleteSocket();
  mustReconnect_ = true;
  onRefused_.reset();
}

void ServerSession::replyRefused() {
  fprintf(stderr, "HalvenorClient: a reply was refused; the connection it came on is out of "
          "step and is closed\n");
  if (waiting_ != nullptr) {
    // The socket is in use by the wait: the next send closes it.
    mustReconnect_ = true;
    onRefused_.reset();
    return;
  }
  closeOutOfStep();
}

ServerReply ServerSession::exchange(int32_t code) {
  if (!send(code)) {
    // Written whole, the request may have been taken and stored although
    // the wait for its last acknowledgement failed: sent, no reply. Not
    // written whole, the server cannot have acted on it.
    return requestWritten_ ? ServerReply::unanswered() : ServerReply();
  }
  return receive();
}
