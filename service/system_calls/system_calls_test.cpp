// What one exchange costs in system calls on a session's socket: the
// server's worker and the client's connection each take a request or reply
// that has arrived whole in one receive, and send theirs in one send, with
// no poll() in between.
//
// This program defines the C library's socket calls itself, so that every
// call the engine's sockets make comes here first; each is passed on
// unchanged and, when it is made on the descriptor being watched, counted
// once it returns (a call that is still waiting is not counted yet).
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "service/command_pair_fixture.h"
#include "service/command_server.h"
#include "service/protocol.h"
#include "service/record_encoding.h"
#include "service/service_test_fixture.h"
#include "service/wire_test_support.h"
#include "service/www_connection.h"

namespace {

struct CallCounts {
  std::atomic<int> receives{0};  // recv, recvfrom, recvmsg
  std::atomic<int> sends{0};     // send, sendto, sendmsg
  std::atomic<int> waits{0};     // poll, ppoll
  std::atomic<int> options{0};   // setsockopt
};

CallCounts counts;
std::atomic<int> watched{-1};

// The next definition of `name` after this program's: the C library's (or
// a sanitizer's, which passes it on).
template <class F>
F next(F& cached, const char* name) {
  if (cached == nullptr) cached = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
  return cached;
}

void counted(int fd, std::atomic<int>& counter) {
  if (fd >= 0 && fd == watched.load()) counter++;
}

// Watches `fd` from now on, its counts at 0.
void watch(int fd) {
  watched = -1;
  counts.receives = counts.sends = counts.waits = counts.options = 0;
  watched = fd;
}

}  // namespace

extern "C" {

ssize_t recv(int fd, void* buf, size_t n, int flags) {
  static ssize_t (*real)(int, void*, size_t, int);
  ssize_t result = next(real, "recv")(fd, buf, n, flags);
  counted(fd, counts.receives);
  return result;
}

ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* from, socklen_t* length) {
  static ssize_t (*real)(int, void*, size_t, int, sockaddr*, socklen_t*);
  ssize_t result = next(real, "recvfrom")(fd, buf, n, flags, from, length);
  counted(fd, counts.receives);
  return result;
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
  static ssize_t (*real)(int, msghdr*, int);
  ssize_t result = next(real, "recvmsg")(fd, message, flags);
  counted(fd, counts.receives);
  return result;
}

// A send is counted before it is made: once its bytes are out, the peer
// may read them and start the next round of counting before this thread
// runs on.
ssize_t send(int fd, const void* buf, size_t n, int flags) {
  static ssize_t (*real)(int, const void*, size_t, int);
  counted(fd, counts.sends);
  return next(real, "send")(fd, buf, n, flags);
}

ssize_t sendto(int fd, const void* buf, size_t n, int flags, const sockaddr* to, socklen_t length) {
  static ssize_t (*real)(int, const void*, size_t, int, const sockaddr*, socklen_t);
  counted(fd, counts.sends);
  return next(real, "sendto")(fd, buf, n, flags, to, length);
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
  static ssize_t (*real)(int, const msghdr*, int);
  counted(fd, counts.sends);
  return next(real, "sendmsg")(fd, message, flags);
}

int poll(pollfd* fds, nfds_t n, int timeout) {
  static int (*real)(pollfd*, nfds_t, int);
  int result = next(real, "poll")(fds, n, timeout);
  for (nfds_t i = 0; i < n; i++) counted(fds[i].fd, counts.waits);
  return result;
}

int ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
  static int (*real)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  int result = next(real, "ppoll")(fds, n, timeout, mask);
  for (nfds_t i = 0; i < n; i++) counted(fds[i].fd, counts.waits);
  return result;
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  static int (*real)(int, int, int, const void*, socklen_t);
  int result = next(real, "setsockopt")(fd, level, name, value, length);
  counted(fd, counts.options);
  return result;
}

}  // extern "C"

namespace {

using service_test::getInt32;
using service_test::le32;

// The server's end of the client's connection `clientFd`: the descriptor
// of this process whose peer is the client's own address.
int serverEndOf(int clientFd) {
  sockaddr_in own = {};
  socklen_t length = sizeof own;
  if (getsockname(clientFd, reinterpret_cast<sockaddr*>(&own), &length) != 0) return -1;
  for (int fd = 0; fd < 1024; fd++) {
    if (fd == clientFd) continue;
    sockaddr_in peer = {};
    length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
    if (peer.sin_port == own.sin_port && peer.sin_addr.s_addr == own.sin_addr.s_addr) return fd;
  }
  return -1;
}

class WorkerCallsTest : public service_test::ServiceFixture {
 protected:
  VexlaHandler const* handlers() override { return commandTable; }
  void SetUp() override {
    command_test::emptyClinicTables();
    ServiceFixture::SetUp();
  }
  void TearDown() override {
    watched = -1;
    ServiceFixture::TearDown();
  }
};

// A logged-in session's get, its request sent in one piece: the worker,
// which waits for it in a receive, takes it whole with that one receive
// and answers with one send. (Reading each block of the frame apart, each
// after a poll(), and sending the length apart from the body took 10.)
TEST_F(WorkerCallsTest, AGetArrivingWholeCostsOneReceiveAndOneSend) {
  database.lock();
  Employee staff;
  staff.id = "ANN";
  staff.password = "PW";
  staff.permission = 1;
  int32_t staffOid = storeNew(staff);
  Patient patient;
  patient.engName = "WONG";
  int32_t patientOid = storeNew(patient);
  database.commit();

  service_test::Client client(port);
  ASSERT_TRUE(client.connected);
  client.request(cmdLogin, service_test::loginBody("ANN", "PW"));
  ASSERT_EQ(staffOid, getInt32(client.reply(), 0));
  int server = serverEndOf(client.fd);
  ASSERT_GE(server, 0);

  std::string get;
  get += "Patient";
  get += '\0';
  get += le32(patientOid);
  // The first get sets the session's receive wait up; the second is the
  // steady state of a session.
  for (int round = 0; round < 2; round++) {
    watch(server);
    client.request(cmdGet, get);
    std::string reply = client.reply();
    ASSERT_GE(reply.size(), 4u);
    EXPECT_EQ(statusOk, getInt32(reply, 0));
    if (round == 0) continue;
    EXPECT_LE(counts.receives.load(), 1) << "receives";
    EXPECT_LE(counts.sends.load(), 1) << "sends";
    EXPECT_EQ(0, counts.waits.load()) << "polls";
    EXPECT_EQ(0, counts.options.load()) << "socket options set";
  }
}

// The client's side of an exchange: the request goes out in one send, and
// a reply that has arrived whole comes in with one receive, whatever the
// size of its body up to the read-ahead's; with the reply longer than
// that, the rest of the body comes with one more.
TEST(ConnectionCallsTest, AnExchangeCostsOneSendAndOneReceivePerPart) {
  service_test::LoopbackConnection ends;
  ASSERT_NO_FATAL_FAILURE(service_test::connectLoopback(ends));
  int clientFd = ends.client->get_handle();
  WWWconnection client(WWWconnection::maxReplyLength);
  client.setSocket(ends.client.release());
  WWWconnection server;
  server.setSocket(ends.accepted.release());

  struct Case {
    size_t replySize;
    int receives;
  };
  for (Case c : {Case{4, 1}, Case{4000, 1}, Case{WWWconnection::readAheadSize - 4, 1},
                 Case{60000, 2}}) {
    SCOPED_TRACE(c.replySize);
    watch(clientFd);
    client.reset();
    client.appendString("Patient");
    client.appendInt32(8194);
    ASSERT_TRUE(client.sendCommand(cmdGet));
    EXPECT_EQ(1, counts.sends.load());

    int32_t code = 0;
    ASSERT_TRUE(server.receiveCommandCode(&code, 5));
    ASSERT_TRUE(server.receiveMessage());
    EXPECT_EQ(std::string("Patient"), server.readString());
    server.reset();
    std::string body(c.replySize, 'x');
    server.appendBytes(body.data(), body.size());
    ASSERT_TRUE(server.flushOutput());
    // The whole reply is there before the client reads.
    pollfd ready = {clientFd, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&ready, 1, 5000));
    while (true) {
      int queued = 0;
      ASSERT_EQ(0, ioctl(clientFd, FIONREAD, &queued));
      if (size_t(queued) >= c.replySize + 4) break;
      ::poll(nullptr, 0, 1);
    }
    watch(clientFd);
    ASSERT_TRUE(client.receiveMessage());
    EXPECT_EQ(c.replySize, client.messageSize());
    EXPECT_EQ(0, memcmp(client.incomingData(), body.data(), body.size()));
    EXPECT_EQ(c.receives, counts.receives.load());
    EXPECT_EQ(0, counts.waits.load());
  }
}

}  // namespace
