// A stand-in server for the client's tests of awaited replies: it listens
// on 127.0.0.1, takes one connection and runs the test's script on it in a
// thread of its own, with plain socket reads and writes, so a test can
// answer as slowly, or as late, as it needs. A header only, with no test
// framework in it.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/free_port.h"

namespace shell_test {

class FakeReplyServer {
 public:
  // What the server does with the connection it took (its descriptor).
  using Script = std::function<void(int fd)>;

  FakeReplyServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = halvenor_test::freePort();
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ready_ = port_ > 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(listener_, 1) == 0;
  }
  ~FakeReplyServer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  FakeReplyServer(const FakeReplyServer&) = delete;
  FakeReplyServer& operator=(const FakeReplyServer&) = delete;

  bool ready() const { return ready_; }
  // "127.0.0.1:port", as the session connects to it.
  QString address() const { return QStringLiteral("127.0.0.1:") + QString::number(port_); }

  // Takes one connection and runs `script` on it, then closes it. Ends
  // without the script when no connection comes within 30 s.
  void start(Script script) {
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd waiting = {listener_, POLLIN, 0};
      if (poll(&waiting, 1, 30000) != 1) return;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      script(fd);
      close(fd);
    });
  }
  // Waits for the script to end.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // ---- For scripts ----

  // Reads exactly n bytes, each within `timeoutMs` of the one before.
  static bool readBytes(int fd, size_t n, int timeoutMs = 30000, std::string* into = nullptr) {
    char buffer[4096];
    while (n > 0) {
      pollfd ready = {fd, POLLIN, 0};
      if (poll(&ready, 1, timeoutMs) != 1) return false;
      ssize_t got = recv(fd, buffer, std::min(n, sizeof buffer), 0);
      if (got <= 0) return false;
      if (into != nullptr) into->append(buffer, size_t(got));
      n -= size_t(got);
    }
    return true;
  }
  static bool writeBytes(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += size_t(sent);
    }
    return true;
  }
  // An int32 in its wire coding (little-endian).
  static std::string int32Bytes(int32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; i++) bytes[size_t(i)] = char(uint32_t(value) >> (8 * i));
    return bytes;
  }
  // Reads one request: its code, then its length and body when
  // `withBody`. False when it does not come whole.
  static bool readRequest(int fd, bool withBody) {
    std::string head;
    if (!readBytes(fd, 4)) return false;
    if (!withBody) return true;
    if (!readBytes(fd, 4, 30000, &head)) return false;
    uint32_t length = 0;
    for (int i = 0; i < 4; i++) length |= uint32_t(uint8_t(head[size_t(i)])) << (8 * i);
    return readBytes(fd, length);
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool ready_ = false;
  std::thread thread_;
};

}  // namespace shell_test
