// ServerSession: the client's one connection to the server (the main
// window's `connection`, handed by pointer to every screen it opens).
//
// A request is built with the append calls and sent with send() or
// exchange(); requests are built through server_requests.h, which writes
// each request's parts in their protocol coding; exchange() also receives the reply and returns an owned copy
// of it (ServerReply), so nothing a screen reads points into a buffer that
// the next message reuses. Requests are strictly one after another: each
// caller sends, receives and copies before it returns to its caller.
// A send that fails leaves no bytes behind for the next request.
//
// Awaiting a reply: the whole reply (its length and every chunk of its
// body) must arrive within the read time-out of the receive's start, or
// it reads as the placeholder (status -2, "Server disconnected."). A reply
// longer than the server sends to the request (service/reply_length.h) is
// not read: it reads as received and empty, which every reader refuses,
// and the connection is closed. While
// the reply is awaited the application's events go on (ReplyWait): the
// windows paint and timers fire, user input is dropped, and F12 or closing
// a window gives the reply up as a lost connection (the socket is
// deleted). Meanwhile awaitingReply() is true and no second request may
// start: send() refuses it (the poll checks first and skips its turn), and
// dropSocket() and logout() take effect when the wait has ended.
//
// Keeping in step: a reply is taken as the answer to the request just sent
// only while nothing else is in the stream. A reply that did not arrive
// (a time-out, a broken connection) or came with more bytes behind it
// (it then reads as not received) closes the connection, never to be used
// again: the next request finds none, as after any lost connection. Bytes
// waiting when a request is about to be sent (a frame nobody asked for, a
// late reply), and a reply of this connection that the client refused
// (ServerReply::refuse(): one it could not read whole and exactly), close
// it too, and the next request goes on a new connection: first the
// reconnect runs (setReconnect(), the main window's: a new connection and
// the login again).
//
// Connecting: connectTo() makes a new socket for "ip:port" and tries up to
// `attempts` rounds while the server refuses, pausing between rounds; any
// other failure ends at once. Without a socket every send fails. A
// ConnectWatch given to connectTo() spends the rounds and the pauses (the
// main window shows its connecting window that way) and may stop them,
// which ends as refused rounds do.
//
// Thread-safety: GUI thread only; a ConnectWatch may run a round's attempt
// on another thread, which then touches only the new socket.
#pragma once

#include <stdint.h>
#include <time.h>

#include <QString>
#include <functional>
#include <string_view>

#include "client/shell/server_reply.h"
#include "service/record_codec.h"
#include "service/www_connection.h"

class ReplyWait;

class ServerSession {
 public:
  // How connecting spends its time; without one, each round's attempt runs
  // on the calling thread and the thread sleeps through each pause.
  class ConnectWatch {
   public:
    virtual ~ConnectWatch() = default;
    // Round `round` (from 1) of `rounds`: runs `attempt` (which may block
    // for the connect time-out) and returns once it has ended; false when
    // connecting was stopped meanwhile.
    virtual bool attempt(int round, int rounds, const std::function<void()>& attempt) = 0;
    // The pause of `seconds` before round `round`; false when connecting
    // was stopped.
    virtual bool pause(int round, int rounds, time_t seconds) = 0;
  };

  ServerSession();

  // The longest wait for a whole reply, all its chunks together (seconds;
  // 180 by default).
  void setReadTimeout(time_t seconds);

  // A new socket for `address` ("ip:port"), connected with `attempts`
  // rounds `pauseSeconds` apart while refused (each round tries every
  // address of the host). False, with no socket left, when it could not be
  // connected or `watch` stopped it; false at once while a reply is
  // awaited.
  bool connectTo(const QString& address, int attempts, time_t pauseSeconds,
                 ConnectWatch* watch = nullptr);
  bool hasSocket() const { return wire_.getSocket() != nullptr; }
  // Deletes the socket (if any); later sends fail until a new connect.
  // While a reply is awaited, the wait ends first as a lost connection.
  void dropSocket();
  // Sends the logout command when a socket exists (no reply is read) and
  // deletes the socket.
  void logout();

  // What the session runs, before the next request is sent, after it had
  // to close a connection that was out of step: connects anew and logs in,
  // true when the session is back. Without one that request fails.
  void setReconnect(std::function<bool()> reconnect) { reconnect_ = std::move(reconnect); }

  // ---- Building a request ----
  // A part of a request in its wire coding (service/protocol.h).
  template <class Part>
  void appendPart(const Part& part) {
    encode(part, wire_);
  }
  // A main record in its encoding (service/record_codec.h).
  template <class T>
  void appendRecord(const T& record) {
    writeRecord(record, wire_);
  }

  // True from a receive's start until its reply is in hand or given up.
  bool awaitingReply() const { return waiting_ != nullptr; }

  // Sends the request built so far with `code`; false when it could not be
  // sent, or while a reply is awaited. Either way the request is gone from
  // the outgoing buffer. A request longer than one chunk waits for the
  // server's acknowledgements as a reply is awaited (events go on, F12
  // gives up, awaitingReply() is true); given up, the connection is
  // closed.
  bool send(int32_t code);
  // After a send that failed: every byte of the request had been written,
  // so the server may hold it whole (the wait for the acknowledgement of
  // its last chunk failed or was given up).
  bool requestWritten() const { return requestWritten_; }
  // Receives the reply of the request just sent.
  ServerReply receive();
  // send() and receive(); a request that could not be sent gives the
  // placeholder reply (status -2) with wasSent() false, unless it was
  // written whole (requestWritten()). A reply given up or out of step
  // after the request went out reads as the placeholder with wasSent()
  // true.
  ServerReply exchange(int32_t code);

  // The framing underneath, for what the calls above do not cover.
  WWWconnection& wire() { return wire_; }

 private:
  WWWconnection wire_{WWWconnection::maxReplyLength};
  // The reply just received (or not), unless the stream is out of step.
  ServerReply checkedReply(bool received);
  // The table or report name at the start of the request being sent
  // (none for a login).
  std::string_view requestName(int32_t code) const;
  // True when bytes wait on the connection that no request asked for.
  bool unaskedBytesWait();
  // Closes a connection that is out of step; the next send reconnects.
  void closeOutOfStep();
  // A reply of the current connection was refused.
  void replyRefused();

  // Runs `transfer` (a send or a receive) with the events going on while
  // it waits for the socket; true when the wait was given up.
  bool awaitWire(const std::function<void()>& transfer);

  // The wait of the transfer in progress, null between them.
  ReplyWait* waiting_ = nullptr;
  bool requestWritten_ = false;
  // The longest reply the server sends to the request just sent.
  size_t replyLimit_ = WWWconnection::maxReplyLength;
  std::function<bool()> reconnect_;
  // What the replies of the current connection call when refused; a new
  // one for each connection, so the replies of a closed one call nothing.
  std::shared_ptr<const std::function<void()>> onRefused_;
  // A connection was closed out of step and not yet replaced.
  bool mustReconnect_ = false;
  bool reconnecting_ = false;
};
