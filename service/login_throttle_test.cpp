// Tests of the login throttle with a clock the test moves: which failures
// cost a wait and how long, per id and per address, what a success and a
// quiet spell forget, where bursts begin, and the bound on its table.
#include "service/login_throttle.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

class LoginThrottleTest : public ::testing::Test {
 protected:
  LoginThrottleTest() : throttle([this] { return now; }) {}

  // `n` refused attempts of `id` from `address`, each made as soon as its
  // wait allowed; the clock ends at the last one.
  void fail(int n, std::string const& id = "ADMIN", std::string const& address = "10.0.0.9") {
    for (int i = 0; i < n; i++) {
      now += throttle.delayBefore(id, address);
      throttle.recordFailure(id, address);
    }
  }

  int64_t now = 1000000;
  LoginThrottle throttle;
};

TEST_F(LoginThrottleTest, WaitsStartAfterTheFreeFailuresAndDoubleUpToTheCap) {
  // The wait before the next attempt, after 0, 1, 2 ... failures made
  // back to back.
  std::vector<int64_t> expected = {0, 0, 0, 250, 500, 1000, 2000, 2000, 2000};
  for (size_t failures = 0; failures < expected.size(); failures++) {
    EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.0.9"), expected[failures]) << failures;
    fail(1);
  }
}

TEST_F(LoginThrottleTest, AWaitRunsFromTheLastFailureAndNeverPassesTheCap) {
  fail(4);  // the next wait is 500 ms
  now += 200;
  EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.0.9"), 300);
  now += 300;
  EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.0.9"), 0);
  // A clock that went back still waits no more than the cap.
  fail(20);
  now -= 100000;
  EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.0.9"), 2000);
}

TEST_F(LoginThrottleTest, TheIdAndTheAddressAreCountedApart) {
  fail(4, "ADMIN", "10.0.0.9");
  struct Case {
    const char* what;
    const char* id;
    const char* address;
    int64_t wait;
  } cases[] = {
      {"the same id from another address", "ADMIN", "10.0.0.7", 500},
      {"another id from the same address", "NURSE", "10.0.0.9", 500},
      {"another id from another address", "NURSE", "10.0.0.7", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(throttle.delayBefore(c.id, c.address), c.wait) << c.what;
}

TEST_F(LoginThrottleTest, ASuccessForgetsItsIdButNotItsAddress) {
  fail(5);  // the next wait is 1000 ms
  throttle.recordSuccess("ADMIN");
  EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.0.7"), 0);
  EXPECT_EQ(throttle.delayBefore("NURSE", "10.0.0.9"), 1000);
}

TEST_F(LoginThrottleTest, AQuietKeyStartsAfresh) {
  fail(8);
  now += throttle.settings().forgetAfterMs + 1;
  EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.0.9"), 0);
  fail(3);
  EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.0.9"), 250) << "counted from zero again";
}

TEST_F(LoginThrottleTest, ABurstOpensWithTheFirstFailureOfAnId) {
  EXPECT_TRUE(throttle.recordFailure("ADMIN", "10.0.0.9"));
  EXPECT_FALSE(throttle.recordFailure("ADMIN", "10.0.0.7")) << "from anywhere";
  EXPECT_TRUE(throttle.recordFailure("NURSE", "10.0.0.9"));
  throttle.recordSuccess("ADMIN");
  EXPECT_TRUE(throttle.recordFailure("ADMIN", "10.0.0.9")) << "after a success";
  now += throttle.settings().forgetAfterMs + 1;
  EXPECT_TRUE(throttle.recordFailure("NURSE", "10.0.0.9")) << "after a quiet spell";
}

TEST_F(LoginThrottleTest, TheTableStaysBoundedAndKeepsTheNewestKeys) {
  LoginThrottle::Settings small = throttle.settings();
  small.maxKeys = 4;
  throttle.configure(small);
  for (int i = 0; i < 100; i++) {
    now += 1;
    fail(1, "GUESS" + std::to_string(i), "10.0.1." + std::to_string(i));
  }
  EXPECT_EQ(throttle.idCount(), 4u);
  EXPECT_EQ(throttle.addressCount(), 4u);
  fail(3, "LAST", "10.0.2.1");
  EXPECT_EQ(throttle.delayBefore("LAST", "10.0.3.1"), 250) << "the newest id is still counted";
  // Ids differing only after their first 64 bytes share one entry.
  std::string longId(64, 'A');
  fail(3, longId + "1", "10.0.4.1");
  EXPECT_EQ(throttle.delayBefore(longId + "2", "10.0.5.1"), 250);
}

TEST_F(LoginThrottleTest, ACapOfZeroNeverWaits) {
  LoginThrottle::Settings none = throttle.settings();
  none.maxDelayMs = 0;
  throttle.configure(none);
  fail(50);
  EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.0.9"), 0);
}

TEST_F(LoginThrottleTest, ASlowedKeyGivesOneTurnPerDelay) {
  fail(8);  // every wait at the 2000 ms cap
  now += 2000;
  throttle.recordFailure("NURSE", "10.0.0.8");  // that address has failed once
  EXPECT_EQ(throttle.takeTurn("ADMIN", "10.0.0.9", 0), 0) << "the first attempt due";
  struct Case {
    const char* what;
    const char* id;
    const char* address;
    int64_t waitedMs;
    int64_t wait;
  } cases[] = {
      {"the same id from the same address", "ADMIN", "10.0.0.9", 0, 2000},
      {"another id from the same address", "NURSE", "10.0.0.9", 0, 2000},
      {"the id from an address that has failed, however long it waited", "ADMIN", "10.0.0.8",
       5000, 2000},
      {"the id from an address that has not failed", "ADMIN", "10.0.0.7", 0, 2000},
      {"... after waiting 1500 ms since it arrived", "ADMIN", "10.0.0.7", 1500, 500},
      {"... after waiting the cap", "ADMIN", "10.0.0.7", 2000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(throttle.delayBefore(c.id, c.address, c.waitedMs), c.wait) << c.what;
  }
}

TEST_F(LoginThrottleTest, TheRightUserIsLetInWithinTheCapWhileACrowdGuesses) {
  // Twenty guessers, each from an address of its own, each sending its
  // next attempt as soon as the last one was refused, looked at every
  // 10 ms; the right user's attempt arrives among them from a workstation
  // that has not failed.
  fail(8);
  struct Guesser {
    std::string address;
    int64_t arrived;  // of its waiting attempt
  };
  std::vector<Guesser> crowd;
  for (int i = 0; i < 20; i++) crowd.push_back({"10.0.1." + std::to_string(i), now});
  const int64_t start = now;
  int64_t userLetIn = -1;
  int checked = 0;
  for (; now < start + 10000; now += 10) {
    for (Guesser& guesser : crowd) {
      if (throttle.takeTurn("ADMIN", guesser.address, now - guesser.arrived) == 0) {
        throttle.recordFailure("ADMIN", guesser.address);
        guesser.arrived = now;
        checked++;
      }
    }
    if (userLetIn < 0 && throttle.takeTurn("ADMIN", "10.0.0.7", now - start) == 0) userLetIn = now;
  }
  EXPECT_GE(userLetIn, start);
  EXPECT_LE(userLetIn - start, 2000) << "the right user waited longer than the cap";
  // One try per address before each has failed, then one per cap.
  EXPECT_LE(checked, 20 + 10000 / 2000 + 1) << "the crowd was not slowed";
}

}  // namespace
