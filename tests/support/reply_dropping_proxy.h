// A relay between a client and the real server on 127.0.0.1 that loses a
// reply on purpose: every byte goes through both ways, until a request
// with the armed command code has gone to the server whole; when the
// server's reply to it starts to come back (so the server has acted on
// the request and committed), the relay closes that connection on both
// sides without passing a byte of the reply on. The client then sees a
// request that went out and a connection that broke before the answer,
// as when a network fails at the wrong moment. Later connections go
// through untouched until the next arming.
//
// It follows the client's requests only as far as it must to know where
// one ends: int32 code, then (except for the logout, code 11, which has
// none) int32 length and the body; the server's one-byte acknowledgements
// of a chunked body pass through like any byte.
//
// The relay runs on a thread of its own from construction to destruction.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"

namespace halvenor_test {

class ReplyDroppingProxy {
 public:
  explicit ReplyDroppingProxy(int serverPort) : serverPort_(serverPort) {
    listener_ = listenOnFreePort(8, &port_);
    if (listener_ >= 0) thread_ = std::thread([this] { relay(); });
  }
  ~ReplyDroppingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (auto& pair : pairs_) pair->closeBoth();
    if (listener_ >= 0) close(listener_);
  }
  ReplyDroppingProxy(const ReplyDroppingProxy&) = delete;
  ReplyDroppingProxy& operator=(const ReplyDroppingProxy&) = delete;

  bool ready() const { return listener_ >= 0; }
  int port() const { return port_; }

  // The reply to the next request with command `code` is lost.
  void dropReplyTo(int32_t code) { armed_ = code; }
  // How many replies were lost so far.
  int dropped() const { return dropped_; }

 private:
  static constexpr int32_t logoutCode = 11;

  // One client connection and its connection to the server, with where
  // the client's current request stands.
  struct Pair {
    int client = -1;
    int server = -1;
    unsigned char head[8] = {};
    size_t headHave = 0;   // bytes of code (and length) read
    int64_t bodyLeft = 0;  // body bytes of the current request still to come
    int32_t code = 0;
    bool dropping = false;  // the request whose reply is lost has gone whole
    bool watching = false;  // the current request is the armed one

    void closeBoth() {
      if (client >= 0) close(client);
      if (server >= 0) close(server);
      client = server = -1;
    }
  };

  // Follows the client's bytes; true once the armed request is whole.
  bool follow(Pair& pair, const unsigned char* bytes, size_t n) {
    bool whole = false;
    size_t at = 0;
    while (at < n) {
      if (pair.bodyLeft > 0) {
        size_t take = size_t(std::min<int64_t>(pair.bodyLeft, int64_t(n - at)));
        pair.bodyLeft -= int64_t(take);
        at += take;
        if (pair.bodyLeft == 0 && pair.watching) whole = true;
        continue;
      }
      pair.head[pair.headHave++] = bytes[at++];
      if (pair.headHave == 4) {
        memcpy(&pair.code, pair.head, 4);  // little-endian, as the wire
        pair.watching = armed_ != 0 && pair.code == armed_;
        if (pair.code == logoutCode) pair.headHave = 0;
      } else if (pair.headHave == 8) {
        int32_t length = 0;
        memcpy(&length, pair.head + 4, 4);
        pair.headHave = 0;
        pair.bodyLeft = length > 0 ? length : 0;
        if (pair.bodyLeft == 0 && pair.watching) whole = true;
      }
    }
    return whole;
  }

  static bool sendAll(int fd, const unsigned char* bytes, size_t n) {
    while (n > 0) {
      ssize_t sent = ::send(fd, bytes, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes += sent;
      n -= size_t(sent);
    }
    return true;
  }

  int connectServer() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(serverPort_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  void relay() {
    std::vector<unsigned char> buffer(1 << 16);
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (auto& pair : pairs_) {
        fds.push_back({pair->client, POLLIN, 0});
        fds.push_back({pair->server, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          auto pair = std::make_unique<Pair>();
          pair->client = client;
          pair->server = connectServer();
          if (pair->server < 0) {
            close(client);
          } else {
            pairs_.push_back(std::move(pair));
          }
        }
      }
      for (size_t i = 0; i < pairs_.size() && 1 + 2 * i + 1 < fds.size(); i++) {
        Pair& pair = *pairs_[i];
        bool ended = false;
        if (fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t got = recv(pair.client, buffer.data(), buffer.size(), 0);
          if (got <= 0 || !sendAll(pair.server, buffer.data(), size_t(got))) {
            ended = true;
          } else if (follow(pair, buffer.data(), size_t(got))) {
            pair.dropping = true;
            armed_ = 0;
          }
        }
        if (!ended && (fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))) {
          if (pair.dropping) {
            // The server has answered: it acted on the request. The
            // answer goes nowhere.
            dropped_++;
            ended = true;
          } else {
            ssize_t got = recv(pair.server, buffer.data(), buffer.size(), 0);
            if (got <= 0 || !sendAll(pair.client, buffer.data(), size_t(got))) ended = true;
          }
        }
        if (ended) pair.closeBoth();
      }
      std::erase_if(pairs_, [](const std::unique_ptr<Pair>& pair) { return pair->client < 0; });
    }
  }

  int serverPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int32_t> armed_{0};
  std::atomic<int> dropped_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::unique_ptr<Pair>> pairs_;  // the relay thread's only
  std::thread thread_;
};

}  // namespace halvenor_test
