// The test client of the end-to-end tests: starts the real
// HalvenorServer --headless in a scratch directory on a free port of
// 127.0.0.1 and talks to it with a small client written from the
// protocol's byte layouts (little-endian int32 blocks, length-prefixed
// bodies, NUL-terminated strings; tests/support/wire_client.h), sharing
// nothing with the server's encoders. A header only, compiled into the
// test program alone; HALVENOR_SERVER_BIN names the program.
#ifndef HALVENOR_SERVER_TEST_CLIENT_H_
#define HALVENOR_SERVER_TEST_CLIENT_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/vexla_database.h"
#include "engine286/engine.h"
#include "service/direct_database_test_support.h"
#include "service/schema.h"
#include "service/vexla_exception.h"
#include "tests/support/free_port.h"
#include "tests/support/wire_client.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

using halvenor_test::Bytes;
using halvenor_test::TempDir;
using halvenor_test::Writer;
using halvenor_test::removeSharedObjects;

inline void writeFile(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
}

inline Bytes patternBytes(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = (unsigned char)(i * 7 + i / 251);
  return bytes;
}

using halvenor_test::freePort;

// ---------------------------------------------------------------------------
// The server program as a child process; its standard output is read back
// line by line.

class ServerProcess {
 public:
  // `environment` holds NAME=value entries that replace or add to this
  // process's environment for the server (TZ, for example).
  ServerProcess(const std::string& dir, std::vector<std::string> args,
                std::vector<std::string> environment = {}) {
    std::vector<std::string> argv = {HALVENOR_SERVER_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = halvenor_test::startProgram(dir, std::move(argv),
                                       halvenor_test::environmentWith(environment), out[1], false);
    close(out[1]);
    output_ = out[0];
  }
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  pid_t pid() const { return pid_; }

  // Stops the server (it never closes its database on its way out).
  void kill() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  // Sends `signal` to the server; false when it has ended or was reaped.
  bool signal(int signal) {
    return pid_ > 0 && !reaped_ && ::kill(pid_, signal) == 0;
  }
  // The exit code when the process ends within `timeoutMs`, else -1.
  int waitExit(int timeoutMs) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        readAvailable(0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // Everything written so far (after waiting up to `waitMs` for more).
  const std::string& output(int waitMs = 100) {
    readAvailable(waitMs);
    return text_;
  }
  // True once the output holds `part`, waiting up to `timeoutMs` for it.
  bool waitForOutput(const std::string& part, int timeoutMs = 30000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text_.find(part) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      readAvailable(int(left.count()));
    }
    return true;
  }
  int countLines(const std::string& part, int waitMs = 100) {
    const std::string& all = output(waitMs);
    int n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) n++;
    return n;
  }

 private:
  void readAvailable(int waitMs) {
    pollfd p = {output_, POLLIN, 0};
    while (poll(&p, 1, waitMs) > 0) {
      char buffer[4096];
      ssize_t n = read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, size_t(n));
      waitMs = 0;
    }
  }

  pid_t pid_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  std::string text_;
};

// ---------------------------------------------------------------------------
// The test client.

class Client {
 public:
  // Connects to 127.0.0.1:port, retrying while the server starts; from
  // the address `source` when given (see connectLoopback).
  explicit Client(int port, int waitMs = 10000, const char* source = nullptr)
      : fd_(halvenor_test::connectLoopback(port, waitMs, source)) {}
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  static void putInt32(Bytes& b, int32_t v) { Writer(b).i32(v); }
  static void putInt8(Bytes& b, int8_t v) { Writer(b).i8(v); }
  static void putFloat32(Bytes& b, float v) { Writer(b).f32(v); }
  static void putFloat64(Bytes& b, double v) { Writer(b).f64(v); }
  static void putString(Bytes& b, const std::string& s) { Writer(b).s(s); }

  // A request: the code, and the framed body when there is one.
  void send(int32_t code, const Bytes* body = nullptr) {
    Bytes wire;
    putInt32(wire, code);
    if (body != nullptr) {
      putInt32(wire, int32_t(body->size()));
      wire.insert(wire.end(), body->begin(), body->end());
    }
    ASSERT_EQ(::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
  }

  // Exactly n bytes within timeoutMs; false when fewer arrive.
  bool receive(Bytes& out, size_t n, int timeoutMs = 5000) {
    out.resize(n);
    size_t got = 0;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < n) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      pollfd p = {fd_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
      ssize_t r = recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) return false;
      got += size_t(r);
    }
    return true;
  }
  int32_t receiveInt32(int timeoutMs = 5000) {
    Bytes b;
    if (!receive(b, 4, timeoutMs)) return INT32_MIN;
    return halvenor_test::Reader(std::move(b)).int32();
  }
  // The protocol's chunk: a body longer than this travels in pieces of
  // this size, each answered with one byte 1.
  static constexpr size_t chunkSize = 65536;
  // One framed reply body (a long one taken chunk by chunk).
  bool receiveReply(Bytes& body, int timeoutMs = 5000) {
    int32_t length = receiveInt32(timeoutMs);
    if (length < 0) return false;
    if (size_t(length) <= chunkSize) return receive(body, size_t(length), timeoutMs);
    body.clear();
    for (size_t done = 0; done < size_t(length); done += chunkSize) {
      Bytes piece;
      if (!receive(piece, std::min(chunkSize, size_t(length) - done), timeoutMs)) return false;
      body.insert(body.end(), piece.begin(), piece.end());
      const unsigned char acknowledgement = 1;
      if (::send(fd_, &acknowledgement, 1, MSG_NOSIGNAL) != 1) return false;
    }
    return true;
  }
  // A request whose body is sent as the protocol says: chunk by chunk,
  // waiting for each acknowledgement, when it is long. False when one
  // does not come.
  bool sendRequest(int32_t code, const Bytes& body) {
    if (body.size() <= chunkSize) {
      send(code, &body);
      return true;
    }
    Bytes head;
    putInt32(head, code);
    putInt32(head, int32_t(body.size()));
    if (::send(fd_, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) return false;
    for (size_t done = 0; done < body.size(); done += chunkSize) {
      size_t piece = std::min(chunkSize, body.size() - done);
      if (::send(fd_, body.data() + done, piece, MSG_NOSIGNAL) != ssize_t(piece)) return false;
      Bytes acknowledgement;
      if (!receive(acknowledgement, 1) || acknowledgement[0] != 1) return false;
    }
    return true;
  }
  // A NUL-terminated string sent unframed.
  std::string receiveRawString() {
    std::string text;
    Bytes c;
    while (receive(c, 1) && c[0] != 0) text += char(c[0]);
    return text;
  }
  // True when the server closes the connection within timeoutMs without
  // sending anything more.
  bool closedWithoutReply(int timeoutMs = 5000) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }
  // True when nothing arrives within timeoutMs and the connection is open.
  bool silentFor(int timeoutMs) {
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 0;
  }

  // A login request; returns the reply body (empty when none came within
  // `timeoutMs`).
  Bytes login(const std::string& id, const std::string& password, int32_t version = 13,
              int32_t machine = 0, int timeoutMs = 5000) {
    Bytes body;
    putInt32(body, version);
    putInt32(body, machine);
    putString(body, id);
    putString(body, password);
    send(1, &body);
    Bytes reply;
    if (!receiveReply(reply, timeoutMs)) reply.clear();
    return reply;
  }

 private:
  int fd_ = -1;
};

// Reads the values of a reply body in order (see tests/support/wire_client.h).
using ReplyReader = halvenor_test::Reader;

inline int32_t statusOf(const Bytes& reply) {
  return reply.size() == 4 ? ReplyReader(reply).int32() : INT32_MIN;
}

// ---------------------------------------------------------------------------
// The database of a test directory, opened in this process while no server
// runs on it: to give a new database extra employees before the server's
// first start, or to read what the server stored.
using halvenor_test::DirectDatabase;

// An employee with `permission` in all four permission words, as the first
// start gives the administrator.
inline void addEmployee(const char* id, const char* password, int4 permission, int4 hdsn) {
  Employee e;
  e.id = id;
  e.name = id;
  e.password = password;
  e.permission = e.insertPermission = e.updatePermission = e.deletePermission = permission;
  e.hdsn = hdsn;
  dbReference<Employee> ref = insert(e);
  dbCursor<Employee> cursor(dbCursorForUpdate);
  cursor.at(ref);
  cursor->oid = int4(ref.getOid());
  cursor.update();
}

// What a server that ran on the open database before leaves in it: its
// settings (two workstations), the administrator (ADMIN, TAKOR) and daily
// backup settings (seven kept) whose last daily backup was on
// `lastDailyBackup`; `onExit` turns the on-exit backup on.
inline void insertClinicThatRanBefore(dbDateTime lastDailyBackup, bool onExit) {
  ServerSetup setup;
  setup.port = 1;
  setup.autoStart = true;
  setup.maxCount = 10;
  setup.maxClient = 2;
  insert(setup);
  addEmployee("ADMIN", "TAKOR", 0x1FFFF, 0);
  BackupRecord backup;
  backup.lastBackupDate = lastDailyBackup;
  backup.everyday = true;
  backup.everytime = onExit;
  backup.totalBackup = 7;
  insert(backup);
}

// The running test's name as part of a file name: the name of a
// parameterised test ("Name/Case") with its '/' made '_'.
inline std::string testNameForFiles() {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

// A test with its own scratch directory and a database of its own, opened
// in this process (no server runs) before each test and closed after it.
// `namePrefix` starts the database's name; afterClose() runs once the
// database is closed, before its shared objects are removed.
class DirectDatabaseTest : public ::testing::Test {
 protected:
  explicit DirectDatabaseTest(const std::string& namePrefix)
      : dbName(namePrefix + std::to_string(getpid()) + "_" + testNameForFiles()) {}

  void SetUp() override {
    open = std::make_unique<DirectDatabase>(dir.path(), dbName);
    ASSERT_TRUE(open->opened());
  }
  void TearDown() override {
    open.reset();
    afterClose();
    removeSharedObjects(dbName);
  }
  virtual void afterClose() {}

  TempDir dir;
  // Databases of one name share their locks whatever their folder (see
  // ServerFixture).
  const std::string dbName;
  std::unique_ptr<DirectDatabase> open;
};

// A test with its own scratch directory and database name, which starts
// the server there and stops it (and cleans up after it) at the end.
class ServerFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    server.reset();
    removeSharedObjects(dbName);
  }

  // Starts the server in the test directory with short time-outs;
  // `environment` as for ServerProcess.
  void startServer(std::vector<std::string> extra = {},
                   std::vector<std::string> environment = {}) {
    port = freePort();
    std::vector<std::string> args = {"--headless", "--database", dbName, "--port",
                                     std::to_string(port), "--command-timeout", "5",
                                     "--read-timeout", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<ServerProcess>(dir.path(), args, std::move(environment));
  }

  TempDir dir;
  // Databases of one name share their locks whatever their folder, so each
  // test has its own name: test programs may run side by side. The server
  // program's default name is Halvenor.
  const std::string dbName = "E2E" + std::to_string(getpid()) + "_" + testNameForFiles();
  int port = 0;
  std::unique_ptr<ServerProcess> server;
};

}  // namespace e2e

#endif  // HALVENOR_SERVER_TEST_CLIENT_H_
