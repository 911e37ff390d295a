// The load generator's client: one blocking TCP connection to 127.0.0.1
// that sends framed requests and reads framed replies, written from the
// protocol's byte layouts (little-endian int32 blocks, a length-prefixed
// body, NUL-terminated strings) and sharing nothing with the server's own
// encoders. A header only; no test framework.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace load {

using Bytes = std::vector<unsigned char>;

// Appends values to a request body in their wire coding.
class Writer {
 public:
  explicit Writer(Bytes& body) : body_(body) {}
  Writer& i32(int32_t v) {
    for (int i = 0; i < 4; i++) body_.push_back((unsigned char)(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Writer& i8(int8_t v) { return body_.push_back((unsigned char)v), *this; }
  Writer& f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return i32(int32_t(bits));
  }
  Writer& f64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return i32(int32_t(uint32_t(bits))).i32(int32_t(uint32_t(bits >> 32)));
  }
  Writer& s(const std::string& v) {
    body_.insert(body_.end(), v.begin(), v.end());
    body_.push_back(0);
    return *this;
  }

 private:
  Bytes& body_;
};

// Reads the values of a reply body in order. A read past the end gives
// INT32_MIN, 0 or "" and leaves atEnd() false for good.
class Reader {
 public:
  explicit Reader(const Bytes& b) : bytes_(b) {}
  int32_t i32() {
    if (at_ + 4 > bytes_.size()) return (at_ = bytes_.size() + 1, INT32_MIN);
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return int32_t(v);
  }
  int8_t i8() { return at_ < bytes_.size() ? int8_t(bytes_[at_++]) : (at_++, 0); }
  float f32() {
    uint32_t bits = uint32_t(i32());
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::string s() {
    std::string text;
    while (at_ < bytes_.size() && bytes_[at_] != 0) text += char(bytes_[at_++]);
    at_++;
    return text;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  const Bytes& bytes_;
  size_t at_ = 0;
};

// One connection. Every call returns false once the connection failed.
class Client {
 public:
  // Connects to 127.0.0.1:port, retrying for up to `waitMs` while the
  // server starts.
  explicit Client(int port, int waitMs = 20000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    do {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(uint16_t(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    if (fd_ < 0) return;
    // The request goes out as one write; nothing should wait for an ACK.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A queued session may wait for a worker for a long time, but a
    // server that stops answering must not hang the run.
    timeval limit = {120, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }

  // Sends the code and the framed body, then reads one framed reply into
  // `reply`. False when the send fails or no complete reply comes.
  bool call(int32_t code, const Bytes& body, Bytes& reply) {
    if (fd_ < 0) return false;
    wire_.clear();
    Writer(wire_).i32(code).i32(int32_t(body.size()));
    wire_.insert(wire_.end(), body.begin(), body.end());
    if (!sendAll(wire_.data(), wire_.size())) return fail();
    unsigned char length[4];
    if (!receiveAll(length, 4)) return fail();
    int32_t n = int32_t(uint32_t(length[0]) | uint32_t(length[1]) << 8 |
                        uint32_t(length[2]) << 16 | uint32_t(length[3]) << 24);
    if (n < 0) return fail();
    reply.resize(size_t(n));
    if (!receiveAll(reply.data(), reply.size())) return fail();
    return true;
  }

 private:
  bool sendAll(const unsigned char* data, size_t n) {
    while (n > 0) {
      ssize_t sent = ::send(fd_, data, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      n -= size_t(sent);
    }
    return true;
  }
  bool receiveAll(unsigned char* data, size_t n) {
    while (n > 0) {
      ssize_t got = recv(fd_, data, n, 0);
      if (got <= 0) return false;
      data += got;
      n -= size_t(got);
    }
    return true;
  }
  bool fail() {
    close(fd_);
    fd_ = -1;
    return false;
  }

  int fd_ = -1;
  Bytes wire_;
};

}  // namespace load
