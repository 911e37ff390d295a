// End-to-end tests of the guard against password guessing, against the real
// server program: a connection ends after its third refused login, a burst
// of refusals is logged once, the right user still gets in during an
// attack (within the throttle's cap when a crowd guesses from elsewhere,
// while the crowd stays slowed), and a login that is made to wait holds up
// no other session.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/e2e/test_client.h"
#include "tests/support/stalls.h"

namespace {

using namespace e2e;

// " 登入失敗: " as the UTF-8 log shows it.
const std::string loginFailedLog = " \xe7\x99\xbb\xe5\x85\xa5\xe5\xa4\xb1\xe6\x95\x97: ";

constexpr int32_t cmdGet = 5;

// The longest the right user may wait for their login during an attack
// and pass: the throttle's 2 s cap and a wide margin for a loaded machine.
// A server that makes the right user queue behind the guesses takes far
// longer (12 s and more with twenty guessers).
constexpr int rightUserWithinMs = 6000;

// Guesses ADMIN's password on connections of its own from each of
// `sources` (an address each member connects from), until stopped,
// connecting again whenever the server closes a connection.
class GuessingCrowd {
 public:
  GuessingCrowd(int port, const std::vector<std::string>& sources)
      : addresses(sources.begin(), sources.end()) {
    for (size_t member = 0; member < sources.size(); member++) {
      threads.emplace_back([this, port, source = sources[member], member] {
        int fd = -1;
        for (int i = 0; !stopped; i++) {
          if (fd < 0) fd = halvenor_test::connectLoopback(port, 10000, source.c_str());
          std::string password = "GUESS" + std::to_string(member) + "_" + std::to_string(i);
          int32_t status = guess(fd, password);
          if (status == INT32_MIN) {  // closed after its refusals, or cut off
            close(fd);
            fd = -1;
            continue;
          }
          EXPECT_EQ(status, -2);
          std::lock_guard<std::mutex> guard(mutex);
          refusedAddresses.insert(source);
          refusedCount++;
          changed.notify_all();
        }
        if (fd >= 0) close(fd);
      });
    }
  }
  ~GuessingCrowd() {
    stopped = true;
    for (std::thread& thread : threads) thread.join();
  }
  // Waits up to 60 s until `n` guesses were refused in all, and one at
  // least from each of the crowd's addresses.
  bool reaches(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] {
      return refusedCount >= n && refusedAddresses == addresses;
    });
  }
  int refused() {
    std::lock_guard<std::mutex> guard(mutex);
    return refusedCount;
  }

 private:
  // One wrong password for ADMIN on `fd`: the reply's status, INT32_MIN
  // when the connection ended first or the crowd was stopped. Waits longer
  // than the server holds a slowed login: the server, not the guesser,
  // ends an attempt.
  int32_t guess(int fd, const std::string& password) {
    Bytes request = halvenor_test::loginRequest("ADMIN", password);
    if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
      return INT32_MIN;
    }
    Bytes reply;
    auto receive = [&](size_t n) {
      reply.assign(n, 0);
      auto end = Clock::now() + std::chrono::seconds(15);
      for (size_t got = 0; got < n;) {
        pollfd p = {fd, POLLIN, 0};
        while (poll(&p, 1, 100) == 0) {
          if (stopped || Clock::now() > end) return false;
        }
        ssize_t r = recv(fd, reply.data() + got, n - got, 0);
        if (r <= 0) return false;
        got += size_t(r);
      }
      return true;
    };
    if (!receive(4) || ReplyReader(reply).int32() != 4 || !receive(4)) return INT32_MIN;
    return ReplyReader(reply).int32();
  }

  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable changed;
  int refusedCount = 0;
  const std::set<std::string> addresses;
  std::set<std::string> refusedAddresses;  // with one refusal at least
  std::vector<std::thread> threads;  // last: started once the rest is built
};

class LoginGuardTest : public ServerFixture {};

TEST_F(LoginGuardTest, AConnectionEndsAfterItsThirdRefusedLogin) {
  startServer();
  Client client(port);
  EXPECT_EQ(statusOf(client.login("ADMIN", "ONE")), -2);
  EXPECT_EQ(statusOf(client.login("NOBODY", "TWO")), -2) << "unknown ids count too";
  EXPECT_EQ(statusOf(client.login("ADMIN", "TAKOR", 12)), -3) << "another version does not";
  EXPECT_TRUE(client.silentFor(100)) << "still open";
  EXPECT_EQ(statusOf(client.login("ADMIN", "THREE")), -2);
  EXPECT_TRUE(client.closedWithoutReply());
}

TEST_F(LoginGuardTest, AnAttackIsLoggedOnceAndTheRightUserStillGetsIn) {
  startServer();
  GuessingCrowd guesser(port, {"127.0.0.1"});
  ASSERT_TRUE(guesser.reaches(8));
  EXPECT_EQ(server->countLines(loginFailedLog + "ADMIN IP: 127.0.0.1"), 1);
  // The guesses go on; the right password, from the guesser's own
  // address, queues with the guesses for the address's turns, one every
  // 2 s, and is let in at one of the next.
  Client user(port);
  Bytes reply = user.login("ADMIN", "TAKOR", 13, 0, 10000);
  EXPECT_GT(reply.size(), 4u) << "the right user is let in";
}

TEST_F(LoginGuardTest, ALoginThatWaitsHoldsUpNoOtherSession) {
  startServer();
  Client admin(port);
  Bytes login = admin.login("ADMIN", "TAKOR");
  ASSERT_GT(login.size(), 4u);
  int32_t adminOid = ReplyReader(login).int32();

  // Seven refusals: the next attempt waits two seconds.
  for (int refused = 0; refused < 7;) {
    Client guesser(port);
    for (int i = 0; i < 3 && refused < 7; i++, refused++) {
      ASSERT_EQ(statusOf(guesser.login("ADMIN", "WRONG")), -2);
    }
  }
  Client waiting(port);
  Bytes body;
  Client::putInt32(body, 13);
  Client::putInt32(body, 0);
  Client::putString(body, "ADMIN");
  Client::putString(body, "WRONG");
  waiting.send(1, &body);

  // Meanwhile the logged-in session is served: its reply comes while the
  // waiting login has none yet.
  Bytes get;
  Client::putString(get, "Employee");
  Client::putInt32(get, adminOid);
  admin.send(cmdGet, &get);
  Bytes reply;
  ASSERT_TRUE(admin.receiveReply(reply));
  EXPECT_EQ(ReplyReader(reply).int32(), -1);
  EXPECT_TRUE(waiting.silentFor(0)) << "the login is still waiting";
  EXPECT_EQ(statusOf([&] {
              Bytes late;
              waiting.receiveReply(late, 10000);
              return late;
            }()),
            -2);
}

// Twenty guessers at once, on the server's default two workers, from one
// address or from twenty: the right user, from a workstation that has
// not failed, still gets in within the cap, while the guesses stay slow.
struct CrowdCase {
  const char* name;
  bool addressEach;  // each guesser from an address of its own
};

void PrintTo(const CrowdCase& crowdCase, std::ostream* out) { *out << crowdCase.name; }

class GuessingCrowdTest : public LoginGuardTest, public ::testing::WithParamInterface<CrowdCase> {};

TEST_P(GuessingCrowdTest, TheRightUserFromElsewhereGetsInWithinTheCap) {
  startServer();
  constexpr int crowdSize = 20;
  std::vector<std::string> sources;
  for (int i = 0; i < crowdSize; i++) {
    sources.push_back("127.0.0." + std::to_string(GetParam().addressEach ? 10 + i : 10));
  }
  GuessingCrowd crowd(port, sources);
  // ADMIN's waits have reached the cap, and every guesser's address has
  // had its first try.
  ASSERT_TRUE(crowd.reaches(8));

  // Still slowed, once the first tries (checked at once, before anything
  // had failed) are over: about one guess checked per 2 s cap, where
  // twenty guessers unslowed would have hundreds in the same time.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int before = crowd.refused();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_LE(crowd.refused() - before, 10) << "guesses are no longer slowed";

  // The right user logs in and out a few times, from workstations that
  // have not failed: a server that lets a login through only in a lull
  // between guesses may be lucky once, not every time.
  for (int round = 0; round < 3; round++) {
    std::string workstation = "127.0.0." + std::to_string(200 + round);
    Client user(port, 10000, workstation.c_str());
    ASSERT_TRUE(user.connected());
    auto asked = Clock::now();
    Bytes reply = user.login("ADMIN", "TAKOR", 13, 0, 60000);
    auto waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
    EXPECT_GT(reply.size(), 4u) << "the right user is let in, round " << round;
    EXPECT_LT(waitedMs, rightUserWithinMs) << "the right user waited behind the guesses, round "
                                           << round;
    if (reply.size() > 4) {
      user.send(11);
      EXPECT_TRUE(user.closedWithoutReply(10000));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Crowds, GuessingCrowdTest,
                         ::testing::Values(CrowdCase{"OneAddress", false},
                                           CrowdCase{"TwentyAddresses", true}),
                         [](const ::testing::TestParamInfo<CrowdCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
