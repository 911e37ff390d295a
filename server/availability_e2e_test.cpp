// End-to-end tests of the server's availability against clients that stall
// it: the real HalvenorServer --headless with one worker (--max-client 1),
// short login and stall time-outs and the usual long command and read
// time-outs, a stall made with raw sockets, and a well-behaved client that
// must be served all the same.
//
// A client that has not logged in waits without a worker, so the good
// client is served while such a stall still goes on; a logged-in session
// holds the one worker, so the good client is served once the stall time-out
// has ended that session. Either way every connection of the stall is cut
// off in the end.
#include <fcntl.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "server/test_client.h"

namespace {

using namespace e2e;

// Far below the 60 s command and 180 s read time-outs that a stall held a
// worker for before, far above the 3 s time-outs of these servers: only a
// server that hangs takes this long.
constexpr int servedWithinMs = 30000;

Bytes loginRequest(const std::string& id, const std::string& password) {
  Bytes wire;
  Bytes body;
  Writer(body).i32(13).i32(0).s(id).s(password);
  Writer(wire).i32(1).i32(int32_t(body.size()));
  wire.insert(wire.end(), body.begin(), body.end());
  return wire;
}

// The raw sockets of a stall, and the threads that feed them; all closed
// and joined at the end of the test.
class Stall {
 public:
  explicit Stall(int port) : port(port) {}
  ~Stall() {
    over = true;
    for (std::thread& t : threads) t.join();
    for (int fd : fds) close(fd);
  }

  // A new connection; with `receiveBuffer` its socket buffer is made that
  // small first, so that a reply it does not read soon fills it.
  int open(int receiveBuffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) {
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fds.push_back(fd);
    return fd;
  }
  static void send(int fd, const Bytes& bytes) {
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // Logs the administrator in on `fd` and reads the reply.
  static void logIn(int fd) {
    send(fd, loginRequest("ADMIN", "TAKOR"));
    unsigned char length[4];
    ASSERT_TRUE(receiveAll(fd, length, 4));
    Bytes reply(size_t(ReplyReader(Bytes(length, length + 4)).int32()));
    ASSERT_TRUE(receiveAll(fd, reply.data(), reply.size()));
    ASSERT_GT(reply.size(), 4u) << "the stall's own login";
  }
  // Sends `bytes` one at a time, `pauseMs` apart, from a thread of its own
  // until they are sent, the server cuts the connection or the test ends.
  void trickle(int fd, Bytes bytes, int pauseMs) {
    threads.emplace_back([this, fd, bytes, pauseMs] {
      for (unsigned char byte : bytes) {
        if (over) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
      }
    });
  }

  // True when the server has ended connection `fd` (a close or a reset),
  // looked for until `withinMs` runs out; what it sent before is skipped.
  static bool endedWithin(int fd, int withinMs) {
    auto end = Clock::now() + std::chrono::milliseconds(withinMs);
    std::vector<char> sink(1 << 16);
    for (;;) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      pollfd p = {fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) return false;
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

// A file of `size` bytes that reads as zeros, without taking the space.
void sparseFile(const std::string& path, off_t size) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// Larger than any socket buffers of the connection: the download cannot
// finish without the client reading.
constexpr off_t hugeDownload = off_t(64) << 20;

struct StallCase {
  const char* name;
  // Before the server starts: files or rows the stall needs.
  std::function<void(const TempDir& dir, const std::string& dbName)> prepare;
  std::function<void(Stall& stall)> start;
  // True when the stall goes on without a worker (nobody logged in): the
  // good client is then served while it lasts.
  bool servedWhileItLasts;
};

// The case's name in test output, in place of its bytes.
void PrintTo(const StallCase& stallCase, std::ostream* out) { *out << stallCase.name; }

void noPreparation(const TempDir&, const std::string&) {}

const StallCase stallCases[] = {
    {"IdleSockets", noPreparation,
     [](Stall& s) {
       for (int i = 0; i < 200; i++) s.open();
     },
     true},
    {"LoginsTrickledAByteAtATime", noPreparation,
     [](Stall& s) {
       for (int i = 0; i < 2; i++) s.trickle(s.open(), loginRequest("ADMIN", "TAKOR"), 500);
     },
     true},
    {"HalfSentFrames", noPreparation,
     [](Stall& s) {
       for (int i = 0; i < 2; i++) {
         Bytes half;
         Writer(half).i32(1).i32(100);
         half.resize(half.size() + 10, 'x');
         Stall::send(s.open(), half);
       }
     },
     true},
    {"LoginBodyTooLongToBeOne", noPreparation,
     [](Stall& s) {
       Bytes header;
       Writer(header).i32(1).i32(70000);
       Stall::send(s.open(), header);
     },
     false},  // refused at once
    {"ClientProgramDownloadsNeverRead",
     [](const TempDir& dir, const std::string&) { sparseFile(dir.file("HalvenorClient"), hugeDownload); },
     [](Stall& s) {
       for (int i = 0; i < 2; i++) {
         Bytes code;
         Writer(code).i32(0);
         Stall::send(s.open(4096), code);
       }
     },
     false},
    {"LoggedInHalfSentFrame", noPreparation,
     [](Stall& s) {
       int fd = s.open();
       Stall::logIn(fd);
       Bytes half;
       Writer(half).i32(5).i32(100).s("Patient");
       Stall::send(fd, half);
     },
     false},
    {"LoggedInBackupDownloadNeverRead",
     [](const TempDir& dir, const std::string& dbName) {
       // A new database starts at slot 0 of 7: the newest archive is slot 6.
       sparseFile(dir.file(dbName + "6.qbf"), hugeDownload);
     },
     [](Stall& s) {
       int fd = s.open(4096);
       Stall::logIn(fd);
       Bytes code;
       Writer(code).i32(2);
       Stall::send(fd, code);
     },
     false},
    {"LoggedInLargeListPageNeverRead",
     [](const TempDir& dir, const std::string& dbName) {
       DirectDatabase db(dir.path(), dbName);
       ASSERT_TRUE(db.opened());
       std::string remark(4 << 20, 'r');
       Patient patient;
       patient.id = 1001;
       patient.remark = remark.c_str();
       insert(patient);
     },
     [](Stall& s) {
       int fd = s.open(4096);
       Stall::logIn(fd);
       Bytes body;
       Writer(body).s("Patient").s("").i32(0);
       Bytes wire;
       Writer(wire).i32(9).i32(int32_t(body.size()));
       wire.insert(wire.end(), body.begin(), body.end());
       Stall::send(fd, wire);
     },
     false},
};

class StallTest : public ServerFixture, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StallTest, GoodClientServed) {
  const StallCase& stallCase = GetParam();
  ASSERT_NO_FATAL_FAILURE(stallCase.prepare(dir, dbName));
  startServer({"--max-client", "1", "--command-timeout", "60", "--read-timeout", "180",
               "--login-timeout", "3", "--stall-timeout", "3"});
  {
    Client ready(port);  // the server is up
    ASSERT_TRUE(ready.connected());
  }
  Stall stall(port);
  ASSERT_NO_FATAL_FAILURE(stallCase.start(stall));

  Client good(port);
  ASSERT_TRUE(good.connected());
  Bytes body;
  Writer(body).i32(13).i32(0).s("ADMIN").s("TAKOR");
  good.send(1, &body);
  Bytes reply;
  ASSERT_TRUE(good.receiveReply(reply, servedWithinMs))
      << "the good client was not served; the server said:\n" << server->output();
  EXPECT_GT(reply.size(), 4u);
  if (stallCase.servedWhileItLasts) {
    EXPECT_TRUE(Stall::stillOpen(stall.fds.back()))
        << "served while the stall goes on, not after it was cut off";
  }
  for (int fd : stall.fds) {
    EXPECT_TRUE(Stall::endedWithin(fd, servedWithinMs)) << "a connection of the stall stayed";
  }
  // The good client's session goes on: a logged-in session keeps its worker.
  good.send(11);
  EXPECT_TRUE(good.closedWithoutReply(servedWithinMs));
}

// Short names: the database's name, made of them, has a length limit.
INSTANTIATE_TEST_SUITE_P(Stalls, StallTest, ::testing::ValuesIn(stallCases),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
