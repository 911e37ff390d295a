// End-to-end tests of the server program: each test starts the real
// HalvenorServer --headless in a fresh directory on a free port of
// 127.0.0.1 and talks to it with a small client written from the
// protocol's byte layouts (little-endian int32 blocks, length-prefixed
// bodies, NUL-terminated strings), sharing nothing with the server's
// encoders.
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

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine286/typed_cursor.h"
#include "engine286/vexla_database.h"
#include "engine286/vexla_exception.h"
#include "service/schema.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// A scratch directory, removed with its files.

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place and creates the folder, so each test gets a folder of its
  // own; path_ copies the filled-in pattern.
  TempDir() {
    char pattern[] = "/tmp/halvenor_e2e_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // Only entries directly inside the folder are unlinked before rmdir; the tests and the server
  // write their files there, not in subfolders.
  ~TempDir() {
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
}

// Byte i is i*7 + i/251, cut to 8 bits: i=1 gives 7, i=37 gives 259, which is 3, i=251 gives 1758,
// which is 222. The i/251 term shifts the cycle, so a block copied from the wrong offset does not
// match.
Bytes patternBytes(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = (unsigned char)(i * 7 + i / 251);
  return bytes;
}

// Binding to port 0 of the zeroed address lets the kernel pick an unused loopback port, which
// getsockname reads back. The socket is closed so that the server can bind the number itself.
int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// ---------------------------------------------------------------------------
// The server program as a child process; its standard output is read back
// line by line.

class ServerProcess {
 public:
  // The child sends its standard output into the pipe, changes to the test folder and runs
  // HALVENOR_SERVER_BIN with `args`; exit code 127 means chdir or execv failed. The parent closes
  // its copy of the write end, so a read sees end of file once the child is gone.
  ServerProcess(const std::string& dir, std::vector<std::string> args) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::vector<char*> argv;
      std::string program = HALVENOR_SERVER_BIN;
      argv.push_back(program.data());
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    output_ = out[0];
  }
  // SIGKILL and waitpid ensure no server outlives a test, even one that failed early.
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  // Stops the server (it never closes its database on its way out).
  void kill() {
    // SIGKILL gives the server no shutDown, so there is no exit backup and no final commit; its
    // shared objects stay behind for removeSharedObjects.
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  // The exit code when the process ends within `timeoutMs`, else -1.
  int waitExit(int timeoutMs) {
    // Polls waitpid with WNOHANG every 20 ms. After the exit it reads what is left in the pipe. A
    // process ended by a signal gives 128 plus the signal, so SIGKILL (9) gives 137.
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
  // Counts occurrences of `part`, not lines; the next search starts one byte after each match.
  int countLines(const std::string& part, int waitMs = 100) {
    const std::string& all = output(waitMs);
    int n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) n++;
    return n;
  }

 private:
  // Waits up to waitMs only for the first chunk. After that the wait is 0, so the loop drains what
  // is buffered and returns once the pipe is empty; a read of 0 (the child ended) stops it too.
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
  // Connects to 127.0.0.1:port, retrying while the server starts.
  explicit Client(int port, int waitMs = 10000) {
    // At least one attempt is made, then more every 50 ms until waitMs passes. A socket whose
    // connect failed is closed rather than reused. When no attempt succeeds, fd_ stays -1 and
    // connected() is false.
    auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    do {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address = {};
      address.sin_family = AF_INET;
      address.sin_port = htons(uint16_t(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
      close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // Little-endian: byte i holds bits 8i to 8i+7, so 13 is sent as 0D 00 00 00.
  static void putInt32(Bytes& b, int32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((unsigned char)(uint32_t(v) >> (8 * i)));
  }
  static void putString(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
  }

  // A request: the code, and the framed body when there is one.
  void send(int32_t code, const Bytes* body = nullptr) {
    // A request is the code alone, or the code, the body's length and the body. A login for
    // "ADMIN" with a five-letter password has a body of 4+4+6+6 = 20 bytes, so 28 bytes go on the
    // wire.
    Bytes wire;
    putInt32(wire, code);
    if (body != nullptr) {
      putInt32(wire, int32_t(body->size()));
      wire.insert(wire.end(), body->begin(), body->end());
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error rather than a SIGPIPE that
    // would end the test program. ASSERT_EQ only returns from send, so the test continues.
    ASSERT_EQ(::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL), ssize_t(wire.size()));
  }

  // Exactly n bytes within timeoutMs; false when fewer arrive.
  bool receive(Bytes& out, size_t n, int timeoutMs = 5000) {
    // The deadline is fixed once, and each poll waits only for what is left of it. Partial reads
    // add up in `out`. A recv of 0 (the peer closed) or an expired deadline gives false with `out`
    // part-filled.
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
    // INT32_MIN stands for "nothing came", which receiveReply treats as a negative length.
    if (!receive(b, 4, timeoutMs)) return INT32_MIN;
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }
  // One framed reply body.
  bool receiveReply(Bytes& body, int timeoutMs = 5000) {
    int32_t length = receiveInt32(timeoutMs);
    // Any negative length, the no-data marker included, is a failure, so size_t never receives a
    // negative value.
    if (length < 0) return false;
    return receive(body, size_t(length), timeoutMs);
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
    // True only when the socket becomes readable and recv returns 0 (orderly close) or an error
    // (reset). A data byte arriving in time gives false.
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }
  // True when nothing arrives within timeoutMs and the connection is open.
  bool silentFor(int timeoutMs) {
    // poll returns 0 only on time-out with nothing readable; a closed connection counts as
    // readable, so it gives false.
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 0;
  }

  // A login request; returns the reply body (empty when none came).
  Bytes login(const std::string& id, const std::string& password, int32_t version = 13,
              int32_t machine = 0) {
    // The login body is the protocol version, the workstation number, the id and the password,
    // sent with code 1. The tests show version 13 is accepted and 12 refused.
    Bytes body;
    putInt32(body, version);
    putInt32(body, machine);
    putString(body, id);
    putString(body, password);
    send(1, &body);
    Bytes reply;
    if (!receiveReply(reply)) reply.clear();
    return reply;
  }

 private:
  int fd_ = -1;
};

// Reads the values of a reply body in order.
class ReplyReader {
 public:
  explicit ReplyReader(const Bytes& b) : bytes(b) {}
  int32_t int32() {
    // Reading past the end returns INT32_MIN and moves `at` beyond the size, so atEnd() stays
    // false and the test that checks it fails.
    if (at + 4 > bytes.size()) return (at = bytes.size() + 1, INT32_MIN);
    int32_t v = int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                        uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24);
    at += 4;
    return v;
  }
  // Past the end it gives 0 but still advances, so an over-read shows in atEnd().
  int8_t int8() { return at < bytes.size() ? int8_t(bytes[at++]) : (at++, 0); }
  std::string string() {
    std::string s;
    while (at < bytes.size() && bytes[at] != 0) s += char(bytes[at++]);
    at++;
    return s;
  }
  bool atEnd() const { return at == bytes.size(); }

 private:
  const Bytes& bytes;
  size_t at = 0;
};

// A status reply is exactly 4 bytes. A full login record or an empty reply gives INT32_MIN, which
// matches no status the tests expect.
int32_t statusOf(const Bytes& reply) {
  return reply.size() == 4 ? ReplyReader(reply).int32() : INT32_MIN;
}

// ---------------------------------------------------------------------------
// The database of a test directory, opened in this process while no server
// runs on it: to give a new database extra employees before the server's
// first start, or to read what the server stored.

class DirectDatabase {
 public:
  // The schema is registered once per test program. The working directory changes because the
  // database is opened by name in the current folder, as the server does. The lock is taken at
  // once so that inserts run inside a transaction. Open fails while a server holds the database.
  DirectDatabase(const std::string& dir, const std::string& name) {
    static bool registered = false;
    if (!registered) registerServerSchema(database);
    registered = true;
    char cwd[4096];
    oldCwd_ = getcwd(cwd, sizeof cwd);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    opened_ = database.open(name.c_str());
    EXPECT_TRUE(opened_);
    if (opened_) database.lock();
  }
  // Commits what the test wrote, closes, and returns to the earlier folder, so the next server or
  // DirectDatabase finds the data stored.
  ~DirectDatabase() {
    if (opened_) {
      database.commit();
      database.close();
    }
    EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
  }
  bool opened() const { return opened_; }

 private:
  std::string oldCwd_;
  bool opened_ = false;
};

// Needs an open DirectDatabase. After the insert, the record's own oid is written into its oid
// field, as createFirstStartRows does for the administrator; fields not set keep Employee's
// defaults.
void addEmployee(const char* id, const char* password, int4 permission, int4 hdsn) {
  Employee e;
  e.id = id;
  e.name = id;
  e.password = password;
  e.permission = permission;
  e.hdsn = hdsn;
  dbReference<Employee> ref = insert(e);
  dbCursor<Employee> cursor(dbCursorForUpdate);
  cursor.at(ref);
  cursor->oid = int4(ref.getOid());
  cursor.update();
}

// " 登入失敗: " as the UTF-8 log shows it.
const std::string loginFailedLog = " \xe7\x99\xbb\xe5\x85\xa5\xe5\xa4\xb1\xe6\x95\x97: ";

// ---------------------------------------------------------------------------

// Removes the shared objects of database `name` that a killed server
// leaves behind (the server never closes its database).
void removeSharedObjects(const std::string& name) {
  // Only entries in /dev/shm whose names begin with this prefix are removed; dbName includes the
  // process id and the test's name, so the objects of other tests are left alone.
  std::string prefix = "halvenor." + std::to_string(getuid()) + "." + name + ".";
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
        unlink((std::string("/dev/shm/") + entry->d_name).c_str());
      }
    }
    closedir(dir);
  }
}

class ServerTest : public ::testing::Test {
 protected:
  // The server is killed first, so its shared objects are no longer in use when they are removed.
  void TearDown() override {
    server.reset();
    removeSharedObjects(dbName);
  }

  // Starts the server in the test directory with short time-outs.
  void startServer(std::vector<std::string> extra = {}) {
    // `extra` follows the defaults, so ASilentClientIsDropped's "--command-timeout 1" comes after
    // the 5 and is expected to override it.
    port = freePort();
    std::vector<std::string> args = {"--headless", "--database", dbName, "--port",
                                     std::to_string(port), "--command-timeout", "5",
                                     "--read-timeout", "5"};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<ServerProcess>(dir.path(), args);
  }

  // Gives a new database its settings row before the server first runs.
  void storeSettings(int storedPort, bool autoStart, int maxClient) {
    // Writes both rows a first start would create, so the server finds the settings row and reads
    // it instead of making its own. The administrator gets all 17 permission bits of 0x1FFFF.
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    ServerSetup setup;
    setup.port = storedPort;
    setup.autoStart = autoStart;
    setup.maxCount = 10;
    setup.maxClient = maxClient;
    insert(setup);
    addEmployee("ADMIN", "TAKOR", 0x1FFFF, 0);
  }

  TempDir dir;
  // Databases of one name share their locks whatever their folder, so each
  // test has its own name: test programs may run side by side. The server
  // program's default name is Halvenor.
  const std::string dbName = "E2E" + std::to_string(getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
  int port = 0;
  std::unique_ptr<ServerProcess> server;
};

// A connection can only succeed once the service has started, and start-up opens the database
// before that, so the data file exists by then.
TEST_F(ServerTest, FirstStartCreatesTheDatabaseAndTheAdministratorLogsIn) {
  startServer();
  Client client(port);
  ASSERT_TRUE(client.connected());
  struct stat info;
  EXPECT_EQ(stat(dir.file(dbName + ".quor").c_str(), &info), 0);

  // The reply is the record id, the id, the name, the password, three empty texts, four permission
  // words, hdsn, a version byte and the clinic name; atEnd() rules out trailing bytes.
  Bytes reply = client.login("ADMIN", "TAKOR");
  ReplyReader r(reply);
  EXPECT_GT(r.int32(), 8193) << "a record id";
  EXPECT_EQ(r.string(), "ADMIN");
  EXPECT_EQ(r.string(), "Adminstrator");
  EXPECT_EQ(r.string(), "TAKOR");
  for (int i = 0; i < 3; i++) EXPECT_EQ(r.string(), "") << "remark, email, telephone";
  for (int i = 0; i < 4; i++) EXPECT_EQ(r.int32(), 0x1FFFF) << "permission word " << i;
  EXPECT_EQ(r.int32(), 0) << "hdsn";
  EXPECT_EQ(r.int8(), 0) << "version";
  EXPECT_EQ(r.string(), "") << "clinic name";
  EXPECT_TRUE(r.atEnd());

  // The first-start and service lines of the log, in UTF-8.
  const std::string& log = server->output();
  EXPECT_NE(log.find("\xe6\x9c\x80\xe5\xa4\x9a\xe6\x94\xaf\xe6\x8f\xb4 2 "), std::string::npos) << log;
  EXPECT_NE(log.find("[\xe4\xbc\xba\xe6\x9c\x8d\xe5\x99\xa8\xe8\xa8\xad\xe5\xae\x9a]"), std::string::npos);
  EXPECT_NE(log.find("localhost:" + std::to_string(port)), std::string::npos);
}

TEST_F(ServerTest, AnotherProtocolVersionIsRefusedAndTheSessionCanLogInAfterwards) {
  startServer();
  Client client(port);
  // A wrong version gets -3, logs no failed login and leaves the session open, so the second login
  // on the same connection succeeds.
  EXPECT_EQ(statusOf(client.login("ADMIN", "TAKOR", 12)), -3);
  Bytes reply = client.login("ADMIN", "TAKOR", 13);
  EXPECT_GT(reply.size(), 4u);
  EXPECT_EQ(server->countLines(loginFailedLog), 0);
}

TEST_F(ServerTest, RefusedLoginsGetFailedAndOnlyKnownIdsAreLogged) {
  {
    DirectDatabase db(dir.path(), dbName);
    ASSERT_TRUE(db.opened());
    addEmployee("NOPATIENT", "PW", 0x1FFFE, 0);  // permission bit 0 clear
    addEmployee("DESK", "PW", 1, 4242);           // bound to one workstation
  }
  startServer();
  Client client(port);
  // loggedLines is 1 only for ids that exist: a wrong password, a password in another case,
  // permission bit 0 clear, and another workstation than the bound hdsn. Unknown ids, including
  // ones with quotes or query text, reply -2 with no log line.
  struct Case {
    const char* what;
    const char* id;
    const char* password;
    int32_t machine;
    int loggedLines;
  } cases[] = {
      {"wrong password", "ADMIN", "TAKOX", 0, 1},
      {"password case", "ADMIN", "takor", 0, 1},
      {"missing bit 0", "NOPATIENT", "PW", 0, 1},
      {"other workstation", "DESK", "PW", 4243, 1},
      {"unknown id", "NOBODY", "PW", 0, 0},
      {"quote in id", "AD'MIN", "TAKOR", 0, 0},
      {"id as query text", "ADMIN' or id='DESK", "PW", 0, 0},
  };
  int logged = 0;
  for (const Case& c : cases) {
    // The running total is checked after each case, so any case that logs a wrong number of lines
    // shows up by name.
    EXPECT_EQ(statusOf(client.login(c.id, c.password, 13, c.machine)), -2) << c.what;
    logged += c.loggedLines;
    EXPECT_EQ(server->countLines(loginFailedLog), logged) << c.what;
  }
  // The failure line names the id and the client's address.
  EXPECT_NE(server->output().find(loginFailedLog + "DESK IP: 127.0.0.1"), std::string::npos);
  // The bound workstation itself is let in, on the same session.
  EXPECT_GT(client.login("DESK", "PW", 13, 4242).size(), 4u);
}

TEST_F(ServerTest, UnknownCodesEndTheSessionWithoutReply) {
  startServer();
  // Each code gets a new connection, because the server ends the session after the first unknown
  // code.
  for (int32_t code : {3, 4, 12, -1, 0x7FFFFFFF}) {
    Client client(port);
    ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
    client.send(code);
    EXPECT_TRUE(client.closedWithoutReply()) << code;
  }
}

TEST_F(ServerTest, LogoutEndsALoggedInSessionOnly) {
  startServer();
  Client client(port);
  // Code 11 before login is ignored; after login it ends the session.
  client.send(11);
  EXPECT_TRUE(client.silentFor(300)) << "logout without login keeps the session";
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  client.send(11);
  EXPECT_TRUE(client.closedWithoutReply());
}

TEST_F(ServerTest, CommandsBeforeLoginEndTheSession) {
  startServer();
  // Codes 2, 5, 9 and 10 sent before any login close the connection without a reply.
  for (int32_t code : {2, 5, 9, 10}) {
    Client client(port);
    client.send(code);
    EXPECT_TRUE(client.closedWithoutReply()) << code;
  }
}

TEST_F(ServerTest, ASilentClientIsDropped) {
  // With a one-second command timeout, a logged-in client that sends nothing is closed well within
  // the 4 s allowed.
  startServer({"--command-timeout", "1"});
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  EXPECT_TRUE(client.closedWithoutReply(4000));
}

TEST_F(ServerTest, ClientProgramDownloadStreamsTheFileUnframed) {
  // 3*8192+100 = 24676 bytes, so the content spans more than three 8192-byte blocks. The reply is
  // a size, a NUL-terminated name and the raw bytes, with no framing.
  Bytes program = patternBytes(3 * 8192 + 100);
  writeFile(dir.file("HalvenorClient"), program);
  startServer();
  Client client(port);
  client.send(0);
  EXPECT_EQ(client.receiveInt32(), int32_t(program.size()));
  EXPECT_EQ(client.receiveRawString(), "HalvenorClient");
  Bytes content;
  ASSERT_TRUE(client.receive(content, program.size()));
  EXPECT_EQ(content, program);
  EXPECT_TRUE(client.silentFor(200)) << "nothing follows, the session stays";

  // An empty file: its size and name; no file: the int32 0 alone.
  writeFile(dir.file("HalvenorClient"), {});
  // An empty file still sends its name after size 0; a missing file sends only the 0, which
  // silentFor confirms.
  client.send(0);
  EXPECT_EQ(client.receiveInt32(), 0);
  EXPECT_EQ(client.receiveRawString(), "HalvenorClient");
  unlink(dir.file("HalvenorClient").c_str());
  client.send(0);
  EXPECT_EQ(client.receiveInt32(), 0);
  EXPECT_TRUE(client.silentFor(200));
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the session is still usable";
}

TEST_F(ServerTest, NewestBackupDownloadSendsTheSlotWrittenLast) {
  // A new database starts at slot 0 of 7, so the newest archive is slot 6.
  Bytes archive = patternBytes(70000);
  // A 10-byte slot 0 is present too, so the test shows slot 6 is chosen, not the first file found.
  writeFile(dir.file(dbName + "6.qbf"), archive);
  writeFile(dir.file(dbName + "0.qbf"), patternBytes(10));
  startServer();
  Client client(port);
  ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  client.send(2);
  EXPECT_EQ(client.receiveInt32(), int32_t(archive.size()));
  EXPECT_EQ(client.receiveRawString(), dbName + "6.qbf");
  Bytes content;
  ASSERT_TRUE(client.receive(content, archive.size()));
  EXPECT_EQ(content, archive);
}

TEST_F(ServerTest, MalformedRequestIsLoggedAndEndsTheSession) {
  startServer();
  {
    Client client(port);
    Bytes body;
    // A login body cut off after the version is malformed; the server closes the session and
    // serves new ones.
    Client::putInt32(body, 13);  // the version, and nothing after it
    client.send(1, &body);
    EXPECT_TRUE(client.closedWithoutReply());
  }
  {
    Client client(port);
    ASSERT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the server goes on serving";
  }
  // The server has sole use of the database while it runs, so it is killed before DirectDatabase
  // opens it. The exception row found afterwards was committed before the kill.
  server->kill();
  DirectDatabase db(dir.path(), dbName);
  ASSERT_TRUE(db.opened());
  dbCursor<VexlaException> rows;
  ASSERT_EQ(rows.select(), 1);
  EXPECT_EQ(rows->command, 1);
  // errBuf holds the 4 bytes received, the little-endian 13, whose low byte comes first.
  ASSERT_EQ(rows->errBuf.length(), 4u);
  EXPECT_EQ(rows->errBuf[0], 13);
  EXPECT_STREQ(rows->errMsg, "\r");
}

TEST_F(ServerTest, AThirdClientIsServedWhenOneOfTwoSessionsEnds) {
  // Two workers: the third connect succeeds through the listen queue, but its login is not
  // answered until the first session logs out with code 11 and a worker is free.
  startServer({"--max-client", "2"});
  Client first(port), second(port);
  ASSERT_GT(first.login("ADMIN", "TAKOR").size(), 4u);
  ASSERT_GT(second.login("ADMIN", "TAKOR").size(), 4u);
  Client third(port);
  ASSERT_TRUE(third.connected()) << "the listen queue takes it";
  Bytes body;
  Client::putInt32(body, 13);
  Client::putInt32(body, 0);
  Client::putString(body, "ADMIN");
  Client::putString(body, "TAKOR");
  third.send(1, &body);
  EXPECT_TRUE(third.silentFor(500)) << "no worker is free";
  first.send(11);
  EXPECT_TRUE(first.closedWithoutReply());
  Bytes reply;
  ASSERT_TRUE(third.receiveReply(reply));
  EXPECT_GT(reply.size(), 4u);
}

TEST_F(ServerTest, ASecondServerOnTheSameDatabaseRefusesToRun) {
  startServer();
  Client client(port);
  ASSERT_TRUE(client.connected());
  // The second process finds the database in use and exits with 1 instead of running.
  ServerProcess second(dir.path(), {"--headless", "--database", dbName, "--port",
                                    std::to_string(freePort())});
  EXPECT_EQ(second.waitExit(10000), 1);
  // 資料庫不能同時開啟.
  EXPECT_NE(second.output().find("\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe4\xb8\x8d\xe8\x83\xbd"
                                 "\xe5\x90\x8c\xe6\x99\x82\xe9\x96\x8b\xe5\x95\x9f."),
            std::string::npos)
      << second.output();
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u) << "the first keeps serving";
}

TEST_F(ServerTest, StoredSettingsChooseThePortAndThePool) {
  int storedPort = freePort();
  storeSettings(storedPort, true, 3);
  // No --port or --max-client is given, so the stored port and the stored count of 3 are used.
  server = std::make_unique<ServerProcess>(
      dir.path(), std::vector<std::string>{"--headless", "--database", dbName});
  Client client(storedPort);
  ASSERT_TRUE(client.connected());
  EXPECT_GT(client.login("ADMIN", "TAKOR").size(), 4u);
  // 最多支援 3 個
  EXPECT_NE(server->output().find("\xe6\x9c\x80\xe5\xa4\x9a\xe6\x94\xaf\xe6\x8f\xb4 3 "
                                  "\xe5\x80\x8b"),
            std::string::npos);
}

// With autoStart false, readSettings logs the hint and never starts the service, so nothing
// listens on the stored port.
TEST_F(ServerTest, WithoutAutoStartNothingListens) {
  int storedPort = freePort();
  storeSettings(storedPort, false, 2);
  server = std::make_unique<ServerProcess>(
      dir.path(), std::vector<std::string>{"--headless", "--database", dbName});
  // 你現在可以按 [伺服器設定] ...
  const std::string startByHand = "\xe4\xbd\xa0\xe7\x8f\xbe\xe5\x9c\xa8\xe5\x8f\xaf\xe4\xbb\xa5\xe6\x8c\x89";
  // The loop has no body: each output(50) waits up to 50 ms, so the hint has about 5 s to appear.
  for (int i = 0; i < 100 && server->output(50).find(startByHand) == std::string::npos; i++) {
  }
  EXPECT_NE(server->output().find(startByHand), std::string::npos);
  EXPECT_FALSE(Client(storedPort, 300).connected());
}

TEST_F(ServerTest, ADataFileThatCannotBeOpenedEndsTheProgram) {
  // 8192 pattern bytes in place of a data file make the open fail; the program exits with 1 and
  // logs the open-error text.
  writeFile(dir.file(dbName + ".quor"), patternBytes(8192));
  ServerProcess refused(dir.path(), {"--headless", "--database", dbName, "--port",
                                     std::to_string(freePort())});
  EXPECT_EQ(refused.waitExit(10000), 1);
  // 資料庫開啟錯誤.
  EXPECT_NE(refused.output().find("\xe8\xb3\x87\xe6\x96\x99\xe5\xba\xab\xe9\x96\x8b\xe5\x95\x9f"
                                  "\xe9\x8c\xaf\xe8\xaa\xa4."),
            std::string::npos)
      << refused.output();
}

}  // namespace
