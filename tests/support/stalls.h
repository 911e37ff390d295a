// Clients that stall a server on purpose, over raw sockets to 127.0.0.1:
// connections that send nothing, send a request a byte at a time, stop in
// the middle of one, or never read what they asked for. Shared by the
// end-to-end availability tests and the stall benchmark. A header only, with
// no test framework in it: every step reports failure by its result.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wire_client.h"

namespace halvenor_test {

// A login request (code, length and body) as the client program sends it.
inline Bytes loginRequest(const std::string& id, const std::string& password) {
  Bytes body, wire;
  Writer(body).i32(13).i32(0).s(id).s(password);
  Writer(wire).i32(1).i32(int32_t(body.size()));
  wire.insert(wire.end(), body.begin(), body.end());
  return wire;
}

// The code and framed body of a request.
inline Bytes framedRequest(int32_t code, const Bytes& body) {
  Bytes wire;
  Writer(wire).i32(code).i32(int32_t(body.size()));
  wire.insert(wire.end(), body.begin(), body.end());
  return wire;
}

// The raw connections of one stall and the threads that feed them; all
// closed and joined when it goes.
class Stall {
 public:
  explicit Stall(int port) : port(port) {}
  ~Stall() {
    over = true;
    for (std::thread& t : threads) t.join();
    for (int fd : fds) close(fd);
  }
  Stall(const Stall&) = delete;
  Stall& operator=(const Stall&) = delete;

  // A new connection (-1 when none could be made); with `receiveBuffer`
  // its socket buffer is made that small first, so that a reply it does
  // not read soon fills it.
  int open(int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    fds.push_back(fd);
    return fd;
  }
  static bool send(int fd, const Bytes& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Logs `id` in on `fd` and reads the reply; true when it was accepted.
  static bool logIn(int fd, const std::string& id = "ADMIN", const std::string& password = "TAKOR") {
    if (!send(fd, loginRequest(id, password))) return false;
    unsigned char length[4];
    if (!receiveAll(fd, length, 4)) return false;
    int32_t n = Reader(Bytes(length, length + 4)).int32();
    if (n <= 4) return false;
    Bytes reply(static_cast<size_t>(n));
    return receiveAll(fd, reply.data(), reply.size());
  }
  // Sends `bytes` one at a time, `pauseMs` apart, from a thread of its own,
  // until they are sent, the server cuts the connection or the stall ends.
  void trickle(int fd, Bytes bytes, int pauseMs) {
    threads.emplace_back([this, fd, bytes, pauseMs] {
      for (unsigned char byte : bytes) {
        for (int waited = 0; waited < pauseMs && !over; waited += 10) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (over || ::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
      }
    });
  }

  // True when the server ends connection `fd` (a close or a reset) within
  // `withinMs`; what it sent before is skipped.
  static bool endedWithin(int fd, int withinMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
    std::vector<char> sink(1 << 16);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      pollfd p = {fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, int(left)) <= 0) return false;
      if (recv(fd, sink.data(), sink.size(), 0) <= 0) return true;
    }
  }
  // True while the server has not ended connection `fd`.
  static bool stillOpen(int fd) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0) return true;
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  const int port;
  std::vector<int> fds;

 private:
  static bool receiveAll(int fd, unsigned char* data, size_t n) {
    while (n > 0) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      ssize_t got = recv(fd, data, n, 0);
      if (got <= 0) return false;
      data += got;
      n -= size_t(got);
    }
    return true;
  }

  std::vector<std::thread> threads;
  std::atomic<bool> over{false};
};

// ---------------------------------------------------------------------------
// The stalls. Each returns false when it could not be set up.

// A receive buffer small enough that a download or a large page the
// client does not read fills it at once.
constexpr int tinyReceiveBuffer = 4096;

inline bool idleSockets(Stall& s, int count) {
  for (int i = 0; i < count; i++) {
    if (s.open() < 0) return false;
  }
  return true;
}

inline bool loginsTrickled(Stall& s, int count, int pauseMs) {
  for (int i = 0; i < count; i++) {
    int fd = s.open();
    if (fd < 0) return false;
    s.trickle(fd, loginRequest("ADMIN", "TAKOR"), pauseMs);
  }
  return true;
}

// Code 1, length 100, then only 10 bytes of the body.
inline bool halfSentLogins(Stall& s, int count) {
  for (int i = 0; i < count; i++) {
    Bytes half;
    Writer(half).i32(1).i32(100);
    half.resize(half.size() + 10, 'x');
    int fd = s.open();
    if (fd < 0 || !Stall::send(fd, half)) return false;
  }
  return true;
}

// Downloads of the client program (code 0) that are never read.
inline bool unreadClientProgramDownloads(Stall& s, int count) {
  for (int i = 0; i < count; i++) {
    Bytes code;
    Writer(code).i32(0);
    int fd = s.open(tinyReceiveBuffer);
    if (fd < 0 || !Stall::send(fd, code)) return false;
  }
  return true;
}

// A logged-in session that stops in the middle of a get request.
inline bool loggedInHalfSentGet(Stall& s) {
  int fd = s.open();
  Bytes half;
  Writer(half).i32(5).i32(100).s("Patient");
  return fd >= 0 && Stall::logIn(fd) && Stall::send(fd, half);
}

// A logged-in session that asks for the newest backup (code 2) and never
// reads it.
inline bool loggedInUnreadBackupDownload(Stall& s) {
  int fd = s.open(tinyReceiveBuffer);
  Bytes code;
  Writer(code).i32(2);
  return fd >= 0 && Stall::logIn(fd) && Stall::send(fd, code);
}

// A logged-in session that asks for the first page of patients and never
// reads it.
inline bool loggedInUnreadPatientPage(Stall& s) {
  int fd = s.open(tinyReceiveBuffer);
  Bytes body;
  Writer(body).s("Patient").s("").i32(0);
  return fd >= 0 && Stall::logIn(fd) && Stall::send(fd, framedRequest(9, body));
}

}  // namespace halvenor_test
