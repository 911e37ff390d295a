// A stand-in for HalvenorServer on 127.0.0.1 for the client's tests: it
// takes the client's real requests (command code, length, body) one after
// another, on one connection after another, and answers each with the next
// reply body of its script, framed as the server frames replies (int32
// length, then the body, in 65,536-byte chunks each acknowledged by one
// byte when longer). So a test can answer with bodies no sound server
// sends: cut short, oversized, malformed. A request that finds the script
// empty gets no answer; the logout command (11) has no body and gets none.
// sendUnasked() sends a framed body that no request asked for, on the
// connection being served, while the server waits for the next request.
//
// The server runs on a thread of its own from construction to destruction.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/wire_client.h"

namespace halvenor_test {

class ScriptedServer {
 public:
  struct Request {
    int32_t code = 0;
    Bytes body;
    int connection = 0;  // which connection brought it, from 1
  };

  ScriptedServer() {
    listener_ = listenOnFreePort(5, &port_);
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool ready() const { return listener_ >= 0; }
  int port() const { return port_; }

  // Queues `body` as the answer to the next request that finds none queued
  // before it.
  void answer(Bytes body) {
    std::lock_guard<std::mutex> hold(mutex_);
    script_.push_back(std::move(body));
  }
  // Sends `body` framed (at most one chunk) on the connection being served
  // as soon as it waits for a request.
  void sendUnasked(Bytes body) {
    std::lock_guard<std::mutex> hold(mutex_);
    unasked_.push_back(std::move(body));
  }
  // The unasked bodies sent so far (each whole on the connection once
  // counted).
  size_t unaskedSent() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return unaskedSent_;
  }
  // The requests received so far, in order.
  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return requests_;
  }
  // Answers queued and not sent yet.
  size_t unanswered() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return script_.size();
  }

 private:
  static constexpr int32_t logoutCode = 11;
  static constexpr size_t chunk = 65536;

  // Waits for `fd` to be readable, looking at stop_ every 50 ms.
  bool waitReadable(int fd) {
    while (!stop_) {
      if (fd != listener_ && !sendUnaskedFrames(fd)) return false;
      pollfd p = {fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready > 0) return true;
      if (ready < 0) return false;
    }
    return false;
  }
  bool receive(int fd, void* data, size_t n) {
    auto* bytes = static_cast<unsigned char*>(data);
    while (n > 0) {
      if (!waitReadable(fd)) return false;
      ssize_t got = recv(fd, bytes, n, 0);
      if (got <= 0) return false;
      bytes += got;
      n -= size_t(got);
    }
    return true;
  }
  bool sendAll(int fd, const unsigned char* data, size_t n) {
    while (n > 0) {
      ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      n -= size_t(sent);
    }
    return true;
  }
  static int32_t le32(const unsigned char* b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }

  bool sendUnaskedFrames(int fd) {
    std::deque<Bytes> frames;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      frames.swap(unasked_);
    }
    for (const Bytes& body : frames) {
      Bytes frame;
      Writer(frame).i32(int32_t(body.size()));
      frame.insert(frame.end(), body.begin(), body.end());
      if (!sendAll(fd, frame.data(), frame.size())) return false;
      std::lock_guard<std::mutex> hold(mutex_);
      unaskedSent_++;
    }
    return true;
  }

  // One request: false when the connection ended.
  bool serveRequest(int fd) {
    unsigned char word[4];
    Request request;
    request.connection = connections_;
    if (!receive(fd, word, 4)) return false;
    request.code = le32(word);
    if (request.code != logoutCode) {
      if (!receive(fd, word, 4)) return false;
      int32_t length = le32(word);
      if (length < 0 || length > (1 << 20)) return false;
      request.body.resize(size_t(length));
      if (!receive(fd, request.body.data(), request.body.size())) return false;
    }
    Bytes body;
    bool answered = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      requests_.push_back(request);
      if (request.code != logoutCode && !script_.empty()) {
        body = std::move(script_.front());
        script_.pop_front();
        answered = true;
      }
    }
    if (!answered) return true;
    Bytes length;
    Writer(length).i32(int32_t(body.size()));
    if (!sendAll(fd, length.data(), length.size())) return false;
    if (body.size() <= chunk) return sendAll(fd, body.data(), body.size());
    for (size_t at = 0; at < body.size(); at += chunk) {
      size_t n = std::min(chunk, body.size() - at);
      unsigned char acknowledgement;
      if (!sendAll(fd, body.data() + at, n) || !receive(fd, &acknowledgement, 1)) return false;
    }
    return true;
  }

  void serve() {
    while (!stop_) {
      if (!waitReadable(listener_)) continue;
      int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      connections_++;
      while (serveRequest(fd)) {
      }
      close(fd);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<Bytes> script_;
  std::deque<Bytes> unasked_;
  size_t unaskedSent_ = 0;
  int connections_ = 0;  // the serving thread's
  std::vector<Request> requests_;
};

}  // namespace halvenor_test
