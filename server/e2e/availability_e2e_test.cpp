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

#include <functional>
#include <memory>
#include <string>

#include "server/e2e/test_client.h"
#include "tests/support/stalls.h"

namespace {

using namespace e2e;
using namespace halvenor_test;

// Far below the 60 s command and 180 s read time-outs that a stall held a
// worker for before, far above the 3 s time-outs of these servers: only a
// server that hangs takes this long.
constexpr int servedWithinMs = 30000;

using halvenor_test::Stall;

// True when the login reply says the employee is logged in (an oid).
bool loggedIn(const Bytes& reply) { return reply.size() > 4 && ReplyReader(reply).int32() > 0; }

// Logs in as the administrator on a new connection; while the server
// answers that its sessions are all taken (a stalled session holds the
// only worker), again on another, until served or `withinMs` has passed.
// The connection of the login served, or null.
std::unique_ptr<Client> loginWhenServed(int port, int withinMs) {
  auto end = Clock::now() + std::chrono::milliseconds(withinMs);
  while (Clock::now() < end) {
    auto client = std::make_unique<Client>(port);
    if (!client->connected()) return nullptr;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    Bytes reply = client->login("ADMIN", "TAKOR", 13, 0, int(std::max<int64_t>(left, 1)));
    if (loggedIn(reply)) return client;
    // Anything but the limit's refusal is a failure.
    if (reply.size() <= 4 || ReplyReader(reply).int32() != -2) return nullptr;
  }
  return nullptr;
}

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
  bool (*start)(Stall& stall);
  // True when the stall goes on without a worker (nobody logged in): the
  // good client is then served while it lasts.
  bool servedWhileItLasts;
};

// The case's name in test output, in place of its bytes.
void PrintTo(const StallCase& stallCase, std::ostream* out) { *out << stallCase.name; }

void noPreparation(const TempDir&, const std::string&) {}

const StallCase stallCases[] = {
    {"IdleSockets", noPreparation, [](Stall& s) { return idleSockets(s, 200); }, true},
    {"LoginsTrickledAByteAtATime", noPreparation,
     [](Stall& s) { return loginsTrickled(s, 2, 500); }, true},
    {"HalfSentFrames", noPreparation, [](Stall& s) { return halfSentLogins(s, 2); }, true},
    {"LoginBodyTooLongToBeOne", noPreparation,
     [](Stall& s) {
       Bytes header;
       Writer(header).i32(1).i32(70000);
       return Stall::send(s.open(), header);
     },
     false},  // refused at once
    {"ClientProgramDownloadsNeverRead",
     [](const TempDir& dir, const std::string&) { sparseFile(dir.file("HalvenorClient"), hugeDownload); },
     [](Stall& s) { return unreadClientProgramDownloads(s, 2); }, true},
    {"LoggedInHalfSentFrame", noPreparation, loggedInHalfSentGet, false},
    {"LoggedInBackupDownloadNeverRead",
     [](const TempDir& dir, const std::string& dbName) {
       // A new database starts at slot 0 of 7: the newest archive is slot 6.
       sparseFile(dir.file(dbName + "6.qbf"), hugeDownload);
     },
     loggedInUnreadBackupDownload, false},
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
     loggedInUnreadPatientPage, false},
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
  ASSERT_TRUE(stallCase.start(stall)) << "the stall could not be set up";

  // While a logged-in session of the stall holds the one worker, the
  // good client is told that the server's sessions are all taken, and
  // logs in again.
  std::unique_ptr<Client> good = loginWhenServed(port, servedWithinMs);
  ASSERT_TRUE(good != nullptr) << "the good client was not served; the server said:\n" << server->output();
  if (stallCase.servedWhileItLasts) {
    EXPECT_TRUE(Stall::stillOpen(stall.fds.back()))
        << "served while the stall goes on, not after it was cut off";
    EXPECT_EQ(server->countLines("turned away"), 0) << "no session held the worker";
  }
  // A logged-in session keeps the one worker until it ends; what of the
  // stall still waits for a worker is served and cut off after it.
  good->send(11);
  EXPECT_TRUE(good->closedWithoutReply(servedWithinMs));
  for (int fd : stall.fds) {
    EXPECT_TRUE(Stall::endedWithin(fd, servedWithinMs)) << "a connection of the stall stayed";
  }
}

// Short names: the database's name, made of them, has a length limit.
INSTANTIATE_TEST_SUITE_P(Stalls, StallTest, ::testing::ValuesIn(stallCases),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return std::string(info.param.name);
                         });

class AvailabilityTest : public ServerFixture {};

// The whole of a request must arrive within the command time-out of its
// first byte, however steadily it trickles in: a logged-in session that
// sends one byte every 2 s (well inside the stall time-out) is cut off
// then, and the one worker it held serves the next client.
TEST_F(AvailabilityTest, ARequestTrickledInIsCutOffAtTheCommandTimeOut) {
  startServer({"--max-client", "1", "--command-timeout", "6", "--read-timeout", "180",
               "--stall-timeout", "5"});
  {
    Client ready(port);  // the server is up
    ASSERT_TRUE(ready.connected());
  }
  Stall stall(port);
  int fd = stall.open();
  ASSERT_TRUE(fd >= 0 && Stall::logIn(fd));
  // A get whose length and body take 80 s at a byte every 2 s.
  Bytes body;
  Writer(body).s(std::string(31, 'T')).i32(1);
  Bytes code, rest;
  Writer(code).i32(5);
  Writer(rest).i32(int32_t(body.size()));
  rest.insert(rest.end(), body.begin(), body.end());
  ASSERT_TRUE(Stall::send(fd, code));
  stall.trickle(fd, rest, 2000);

  auto asked = Clock::now();
  // Told that the sessions are all taken while the trickle holds the
  // worker, it logs in again.
  std::unique_ptr<Client> good = loginWhenServed(port, 120000);
  auto waitedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  EXPECT_TRUE(good != nullptr);
  // 6 s and the time to notice, far from the 80 s of the whole trickle.
  EXPECT_LT(waitedMs, 30000) << "the trickled request held the worker";
  EXPECT_TRUE(Stall::endedWithin(fd, 1000)) << "the trickling session was cut off";
}

// Downloads of the client program, asked for before login and never read,
// do not take the workers that logins need: with the default two workers
// and a stall time-out of 20 s, a login made while two such downloads are
// stuck is served at once, not when the stall time-out ends them.
TEST_F(AvailabilityTest, UnreadDownloadsLeaveTheWorkersToLogins) {
  ASSERT_NO_FATAL_FAILURE(sparseFile(dir.file("HalvenorClient"), hugeDownload));
  startServer({"--stall-timeout", "20"});
  {
    Client ready(port);
    ASSERT_TRUE(ready.connected());
  }
  Stall stall(port);
  ASSERT_TRUE(unreadClientProgramDownloads(stall, 2));
  // One download is under way (its first bytes came); give the other the
  // time to be taken up too, where it could be.
  pollfd started[2] = {{stall.fds[0], POLLIN, 0}, {stall.fds[1], POLLIN, 0}};
  ASSERT_GT(poll(started, 2, 10000), 0) << "no download started";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  Client good(port);
  ASSERT_TRUE(good.connected());
  auto asked = Clock::now();
  Bytes reply = good.login("ADMIN", "TAKOR", 13, 0, 60000);
  auto waitedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  EXPECT_GT(reply.size(), 4u);
  EXPECT_LT(waitedMs, 8000) << "the login waited for a download's stall time-out";
}

}  // namespace
