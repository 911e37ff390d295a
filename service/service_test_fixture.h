// Test support for the command server and its handlers: the program's
// database opened once per test program in a scratch directory, a command
// server with a pool of two workers per test on a free port of 127.0.0.1,
// and a client that speaks the protocol from its byte layouts.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "service/command_server.h"
#include "service/login_throttle.h"
#include "service/schema.h"
#include "service/session_commands.h"
#include "service/session_registry.h"
#include "service/wire_test_support.h"
#include "tests/support/free_port.h"

namespace service_test {

inline void putInt32(std::string& b, int32_t v) { b += le32(v); }
inline void putString(std::string& b, const std::string& s) {
  b += s;
  b += '\0';
}
// The body of a login request for `id` with `password`, as the client
// program builds it (protocol version, then a 0 and the two texts).
inline std::string loginBody(const char* id, const char* password) {
  std::string body;
  putInt32(body, protocolVersion);
  putInt32(body, 0);
  putString(body, id);
  putString(body, password);
  return body;
}
inline int32_t getInt32(const std::string& b, size_t at) {
  auto byte = [&](size_t i) { return uint32_t((unsigned char)b[at + i]); };
  return int32_t(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24);
}

using halvenor_test::freePort;

class Client {
 public:
  explicit Client(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The code, then the framed body.
  void request(int32_t code, const std::string& body) {
    std::string wire;
    putInt32(wire, code);
    putInt32(wire, int32_t(body.size()));
    wire += body;
    ASSERT_EQ(::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
  }
  // A command without a body.
  void command(int32_t code) {
    std::string wire;
    putInt32(wire, code);
    ASSERT_EQ(::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
  }
  // Exactly n bytes within 5 s; false when fewer came.
  bool receive(std::string& out, size_t n) {
    out.assign(n, '\0');
    size_t got = 0;
    while (got < n) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      ssize_t r = recv(fd, &out[got], n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  // One framed reply body; "" when none came.
  std::string reply() {
    std::string length, body;
    if (!receive(length, 4)) return "";
    int32_t n = getInt32(length, 0);
    if (n < 0 || !receive(body, size_t(n))) return "";
    return body;
  }
  // The status of a reply of one int32; INT32_MIN when none came.
  int32_t status() {
    std::string body = reply();
    return body.size() == 4 ? getInt32(body, 0) : INT32_MIN;
  }
  bool closedWithoutReply() {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    char c;
    return recv(fd, &c, 1, 0) <= 0;
  }
  bool silentFor(int ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) == 0;
  }
  // Closes the client's end now.
  void hangUp() { shutdown(fd, SHUT_RDWR); }

  int fd;
  bool connected;
};

// A command server over `handlers()` for each test; the database stays
// open for the whole program.
class ServiceFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool opened = false;
    if (opened) return;
    opened = true;
    char pattern[] = "/tmp/halvenor_service_XXXXXX";
    std::string dir = mkdtemp(pattern);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    registerServerSchema(database);
    // Databases of one name share their locks whatever their folder: the
    // pid keeps test programs that run side by side apart.
    static std::string name;
    name = "ServiceTest" + std::to_string(getpid());
    ASSERT_TRUE(database.open(name.c_str()));
    // The database stays open for every suite; it is closed and its
    // scratch files go when the program ends.
    static std::string cleanup;
    cleanup = dir;
    atexit([] {
      database.close();
      unlink((cleanup + "/" + name + ".quor").c_str());
      rmdir(cleanup.c_str());
    });
  }

  virtual VexlaHandler const* handlers() = 0;
  // What the test's handlers are given: the program's database and the
  // service's instances, as the server program gives them.
  ServiceContext context{database, serviceSettings, listPageSize, sessionRegistry, loginThrottle, loginClinicName};
  // The context the test's handlers are in fact given; a test may point it
  // at one of its own (before SetUp, for the server).
  ServiceContext* served = &context;
  // The pool of the test's server: its workers and its connections (those
  // of sessions and those waiting for a request).
  virtual int workers() { return 2; }
  virtual int connections() { return 2; }

  void SetUp() override {
    port = freePort();
    api = std::make_unique<VexlaServerApi>(*served, commandCount, handlers());
    ASSERT_TRUE(api->open(("localhost:" + std::to_string(port)).c_str(), 2, 5));
    api->readTimeout = 5;
    manager = std::make_unique<VexlaQueueManager>(*api, database, workers(), connections());
    acceptThread = std::thread([this] { manager->start(); });
  }
  void TearDown() override {
    manager->stop();
    acceptThread.join();
    manager.reset();
    api.reset();
  }

  int port = 0;
  std::unique_ptr<VexlaServerApi> api;
  std::unique_ptr<VexlaQueueManager> manager;
  std::thread acceptThread;
};

}  // namespace service_test
