// The load benchmark's floors. EchoServer: an in-process server with the
// real framing (WWWconnection over the engine's TCP socket) whose only
// command sends the request body straight back; it costs what the wire and
// the framing cost and nothing else. PlainEcho: the same answers from a
// few lines of C in a process of their own (plain_echo.c), what the wire
// alone costs, so that the framing's own cost shows too.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cassert>
#include <memory>
#include <thread>
#include <vector>

#include "net/sockio.h"
#include "service/www_connection.h"
#include "tests/support/free_port.h"
#include "tests/support/wire_client.h"

namespace load {

// Listens on 127.0.0.1 on a free port from construction to destruction;
// one thread per connection, like the server's workers, each answering
// every request with its own body until the client closes.
class EchoServer {
 public:
  EchoServer() {
    listener_.reset(socket_t::create_global("127.0.0.1:0", 64));
    assert(listener_->is_ok());
    sockaddr_in address = {};
    socklen_t length = sizeof address;
    getsockname(listener_->get_handle(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // Stops accepting and waits for the sessions, which end when their
  // clients close.
  ~EchoServer() {
    listener_->cancel_accept();
    acceptor_.join();
    for (std::thread& session : sessions_) session.join();
    listener_->close();
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  int port() const { return port_; }

 private:
  void acceptLoop() {
    while (socket_t* accepted = listener_->accept()) {
      sessions_.emplace_back([accepted] { serve(accepted); });
    }
  }

  static void serve(socket_t* accepted) {
    WWWconnection con;
    con.setSocket(accepted);  // owned by the connection from here on
    for (;;) {
      con.reset();
      int32_t code;
      if (!con.receiveCommandCode(&code, socket_t::WAIT_FOREVER)) break;
      if (!con.receiveMessage()) break;
      con.appendBytes(con.incomingData(), con.messageSize());
      if (!con.flushOutput()) break;
    }
  }

  std::unique_ptr<socket_t> listener_;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;  // touched by the accept thread only
};

// plain_echo on a free port of 127.0.0.1 from construction to destruction
// (clients connect with retries while it starts).
class PlainEcho {
 public:
  PlainEcho() {
    port_ = halvenor_test::freePort();
    pid_ = halvenor_test::startProgram(".", {HALVENOR_PLAIN_ECHO_BIN, std::to_string(port_)},
                                       halvenor_test::environmentWith({}), 2, true);
  }
  ~PlainEcho() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  PlainEcho(const PlainEcho&) = delete;
  PlainEcho& operator=(const PlainEcho&) = delete;

  int port() const { return port_; }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace load
