// What the end-to-end tests and the load benchmark both need to talk to the
// real server program: the values of the protocol in their byte layouts
// (little-endian int32 blocks, NUL-terminated strings), a connection to
// 127.0.0.1, a blocking request/reply client, the start of the server
// program in a directory, a scratch directory and the clean-up of the
// shared objects a killed server leaves in /dev/shm.
// Written from the byte layouts, sharing nothing with the server's own
// encoders. A header only, with no test framework in it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace halvenor_test {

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

// Reads the values of a reply body in order. It keeps its own copy of the
// body, so it may be made from a temporary. A read past the end gives
// INT32_MIN, 0 or "" and leaves atEnd() false for good.
class Reader {
 public:
  explicit Reader(Bytes b) : bytes_(std::move(b)) {}
  int32_t int32() {
    if (at_ + 4 > bytes_.size()) return (at_ = bytes_.size() + 1, INT32_MIN);
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return int32_t(v);
  }
  int8_t int8() { return at_ < bytes_.size() ? int8_t(bytes_[at_++]) : (at_++, 0); }
  float float32() {
    uint32_t bits = uint32_t(int32());
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  double float64() {
    uint64_t low = uint32_t(int32());
    uint64_t bits = low | uint64_t(uint32_t(int32())) << 32;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  std::string string() {
    std::string text;
    while (at_ < bytes_.size() && bytes_[at_] != 0) text += char(bytes_[at_++]);
    at_++;
    return text;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  Bytes bytes_;
  size_t at_ = 0;
};

// A socket connected to 127.0.0.1:port, retrying for up to `waitMs` while
// the server starts; -1 when none could be made. With `source` (another
// address of 127.0.0.0/8, say "127.0.0.9") the server sees the connection
// come from there, as from another workstation.
inline int connectLoopback(int port, int waitMs, const char* source = nullptr) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  do {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (source != nullptr) {
      sockaddr_in from = {};
      from.sin_family = AF_INET;
      if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
          bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        close(fd);
        return -1;
      }
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

// This process's environment with `changes` (NAME=value) applied: an entry
// replaces the variable of its name or is added.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; entry++) {
    std::string variable = *entry;
    std::string name = variable.substr(0, variable.find('='));
    bool replaced = false;
    for (const std::string& change : changes) {
      if (change.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) result.push_back(variable);
  }
  result.insert(result.end(), changes.begin(), changes.end());
  return result;
}

// Starts the program args[0] with `args` and the environment `variables`
// (NAME=value) in directory `dir`, its standard output going to `output`
// (and its standard error too when `errorToo`). `output` should be
// close-on-exec so that the program holds no other copy of it. The
// process id, or -1 when no process could be made.
inline pid_t startProgram(const std::string& dir, std::vector<std::string> args,
                          std::vector<std::string> variables, int output, bool errorToo) {
  // Built before fork: the child only calls async-signal-safe functions.
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(output, 1);
    if (errorToo) dup2(output, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// A scratch directory named `prefix` + six random characters, removed with
// everything in it. path() is empty when it could not be made.
//
// The name never ends in "db": a database in a folder so named keeps 3
// backup slots rather than 7, and tests that expect the usual rotation
// would fail on the one random name in 3,844 that does.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "/tmp/halvenor_e2e_") {
    for (int attempt = 0; attempt < 100 && path_.empty(); attempt++) {
      std::string pattern = prefix + "XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) return;
      if (pattern.compare(pattern.size() - 2, 2, "db") == 0) {
        rmdir(pattern.c_str());
        continue;
      }
      path_ = pattern;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Removes the shared objects of database `name` that a killed server
// leaves behind (the server never closes its database).
inline void removeSharedObjects(const std::string& name) {
  std::string prefix = "halvenor." + std::to_string(getuid()) + "." + name + ".";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

// One blocking connection that sends framed requests and reads framed
// replies. Every call returns false once the connection failed.
class BlockingClient {
 public:
  // From the address `source` when given (see connectLoopback).
  explicit BlockingClient(int port, int waitMs = 20000, const char* source = nullptr)
      : fd_(connectLoopback(port, waitMs, source)) {
    if (fd_ < 0) return;
    // The request goes out as one write; nothing should wait for an ACK.
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A queued session may wait for a worker for a long time, but a
    // server that stops answering must not hang the run.
    timeval limit = {120, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~BlockingClient() {
    if (fd_ >= 0) close(fd_);
  }
  BlockingClient(const BlockingClient&) = delete;
  BlockingClient& operator=(const BlockingClient&) = delete;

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
    int32_t n = Reader(Bytes(length, length + 4)).int32();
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

}  // namespace halvenor_test
