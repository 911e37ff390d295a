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
#include <string>

#include "server/test_client.h"
#include "tests/support/stalls.h"

namespace {

using namespace e2e;
using namespace halvenor_test;

// Far below the 60 s command and 180 s read time-outs that a stall held a
// worker for before, far above the 3 s time-outs of these servers: only a
// server that hangs takes this long.
constexpr int servedWithinMs = 30000;

using halvenor_test::Stall;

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
     [](Stall& s) { return unreadClientProgramDownloads(s, 2); }, false},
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
  // A logged-in session keeps the one worker until it ends; what of the
  // stall still waits for a worker is served and cut off after it.
  good.send(11);
  EXPECT_TRUE(good.closedWithoutReply(servedWithinMs));
  for (int fd : stall.fds) {
    EXPECT_TRUE(Stall::endedWithin(fd, servedWithinMs)) << "a connection of the stall stayed";
  }
}

// Short names: the database's name, made of them, has a length limit.
INSTANTIATE_TEST_SUITE_P(Stalls, StallTest, ::testing::ValuesIn(stallCases),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
