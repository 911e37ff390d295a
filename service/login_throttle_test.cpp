// Tests of the login throttle with a clock the test moves: which failures
// cost a wait and how long, per id and per address, what a success and a
// quiet spell forget, where bursts begin, the bound on its tables, and how
// many guesses of an id get checked however many addresses guess.
#include "service/login_throttle.h"

#include <functional>
#include <initializer_list>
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

  // The wait each case's id and address are asked now.
  struct WaitCase {
    const char* what;
    const char* id;
    const char* address;
    int64_t wait;
  };
  void expectWaits(std::initializer_list<WaitCase> cases) {
    for (const WaitCase& c : cases) EXPECT_EQ(throttle.delayBefore(c.id, c.address), c.wait) << c.what;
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
  expectWaits({
      {"the same id from another address", "ADMIN", "10.0.0.7", 500},
      {"another id from the same address", "NURSE", "10.0.0.9", 500},
      {"another id from another address", "NURSE", "10.0.0.7", 0},
  });
}

TEST_F(LoginThrottleTest, ASuccessClearsOnlyItsOwnWorkstationsStanding) {
  fail(5);  // the next wait is 1000 ms
  throttle.recordSuccess("ADMIN", "10.0.0.9");
  throttle.recordFailure("NURSE", "10.0.0.8");  // that address has failed once
  expectWaits({
      {"the id at the workstation it logged in from", "ADMIN", "10.0.0.9", 0},
      {"the id elsewhere", "ADMIN", "10.0.0.8", 1000},
      {"another id at that workstation", "NURSE", "10.0.0.9", 1000},
  });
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
  throttle.recordSuccess("ADMIN", "10.0.0.7");
  EXPECT_TRUE(throttle.recordFailure("ADMIN", "10.0.0.9")) << "after a success";
  now += throttle.settings().forgetAfterMs + 1;
  EXPECT_TRUE(throttle.recordFailure("NURSE", "10.0.0.9")) << "after a quiet spell";
}

TEST_F(LoginThrottleTest, IdsDifferingOnlyAfterTheirFirst64BytesShareOneEntry) {
  std::string longId(64, 'A');
  fail(3, longId + "1", "10.0.4.1");
  EXPECT_EQ(throttle.delayBefore(longId + "2", "10.0.5.1"), 250);
}

TEST_F(LoginThrottleTest, AFullTableForgetsNoCountedKeyAndCountsFurtherOnesTogether) {
  LoginThrottle::Settings small = throttle.settings();
  small.maxKeys = 4;
  throttle.configure(small);
  fail(8, "ADMIN", "10.0.0.9");  // under attack: every wait at the cap
  for (int i = 0; i < 100; i++) {
    now += 1;
    throttle.recordFailure("GUESS" + std::to_string(i), "10.0.1." + std::to_string(i));
  }
  EXPECT_EQ(throttle.idCount(), 4u);
  EXPECT_EQ(throttle.addressCount(), 4u);
  EXPECT_EQ(throttle.delayBefore("ADMIN", "10.0.1.0", 2000), 2000 - 100)
      << "the id under attack is still counted";
  EXPECT_GT(throttle.delayBefore("GUESS99", "10.0.1.2"), 0)
      << "ids the table had no room for are slowed together";
  // Once the counts have decayed, their places are free again.
  now += small.forgetAfterMs + 1;
  fail(3, "LAST", "10.0.2.1");
  EXPECT_EQ(throttle.delayBefore("LAST", "10.0.3.1"), 250);
  EXPECT_EQ(throttle.delayBefore("GUESS98", "10.0.3.1"), 0);
}

TEST_F(LoginThrottleTest, StrangersFillingTheIdTableDoNotSlowTheRightUserAtAFreshWorkstation) {
  // 200 addresses fill the id table with made-up ids.
  const size_t maxKeys = throttle.settings().maxKeys;
  for (size_t n = 0; throttle.idCount() < maxKeys; n++) {
    now += 1;
    throttle.recordFailure("MADEUP" + std::to_string(n), "10.2." + std::to_string(n % 200 / 100) + "." +
                                                          std::to_string(n % 100));
  }
  // Then 40 guessers from fresh addresses try made-up ids the full table
  // counts together, each sending its next attempt as soon as the last
  // one was refused, looked at every 10 ms; the right user arrives among
  // them at a workstation that has never failed.
  struct Guesser {
    std::string address;
    int64_t arrived;
  };
  std::vector<Guesser> crowd;
  for (int i = 0; i < 40; i++) crowd.push_back({"10.3.0." + std::to_string(i), now});
  const int64_t start = now;
  int checked = 0;
  int64_t userWait = -1;
  for (int attempt = 0; now < start + 10000; now += 10) {
    for (Guesser& guesser : crowd) {
      std::string id = "STRANGER" + std::to_string(attempt);
      if (throttle.takeTurn(id, guesser.address, now - guesser.arrived) == 0) {
        throttle.recordFailure(id, guesser.address);
        guesser.arrived = now;
        checked++;
        attempt++;
      }
    }
    if (now == start + 5000) userWait = throttle.takeTurn("NURSE", "10.0.0.7", 0);
  }
  EXPECT_EQ(userWait, 0) << "the right user waited for strangers' failures";
  // Each fresh address has its one try unslowed; after it the shared
  // entry gives one turn per 2 s cap.
  EXPECT_LE(checked, 40 + 10000 / 2000 + 1) << "the crowd was not slowed";
  // From an address that has failed, the shared entry's turns still hold.
  throttle.takeTurn("STRANGER", "10.3.0.1", 0);
  EXPECT_GT(throttle.takeTurn("STRANGER", "10.3.0.2", 0), 0) << "a failed address did not wait";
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
  // Each guesser's address has had its first try (fresh addresses compete
  // with the right user for the id's spare turn: see the rotating crowd).
  std::vector<Guesser> crowd;
  for (int i = 0; i < 20; i++) {
    crowd.push_back({"10.0.1." + std::to_string(i), now});
    throttle.recordFailure("ADMIN", crowd.back().address);
  }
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
  // One try per cap.
  EXPECT_LE(checked, 10000 / 2000 + 1) << "the crowd was not slowed";
}

// A crowd of guessers at ADMIN's password, each sending its next attempt
// as soon as the last one was refused, from `addressOf(n)` for its n-th
// attempt, looked at every 10 ms for `forMs`; `besides` runs at every look
// (the right user). The number of guesses checked.
int LoginThrottleTestGuesses(LoginThrottle& throttle, int64_t& now, int crowdSize, int64_t forMs,
                             const std::function<std::string(int)>& addressOf,
                             const std::function<void()>& besides = nullptr) {
  struct Guesser {
    std::string address;
    int64_t arrived;
  };
  int attempts = 0;
  std::vector<Guesser> crowd;
  for (int i = 0; i < crowdSize; i++) crowd.push_back({addressOf(attempts++), now});
  int checked = 0;
  for (int64_t end = now + forMs; now < end; now += 10) {
    for (Guesser& guesser : crowd) {
      if (throttle.takeTurn("ADMIN", guesser.address, now - guesser.arrived) == 0) {
        throttle.recordFailure("ADMIN", guesser.address);
        guesser = {addressOf(attempts++), now};
        checked++;
      }
    }
    if (besides) besides();
  }
  return checked;
}

TEST_F(LoginThrottleTest, TheIdStaysSlowedWhateverTheAddressesItIsGuessedFrom) {
  // 200 guessers rotating over 4,500 addresses, more than the table
  // holds: at most the id's turn and its spare turn per 2 s cap are
  // checked, where a guess per address would be 100 a second.
  fail(8);
  throttle.recordSuccess("ADMIN", "10.0.0.7");  // the right user's workstation
  std::vector<int64_t> userWaits;
  int64_t userArrived = now;
  int checked = LoginThrottleTestGuesses(
      throttle, now, 200, 60000,
      [](int n) { return "10.1." + std::to_string(n % 4500 / 250) + "." + std::to_string(n % 250); },
      [&] {
        // The right user at their own workstation logs in every 5 s.
        if (now - userArrived < 5000) return;
        if (throttle.takeTurn("ADMIN", "10.0.0.7", 0) == 0) {
          throttle.recordSuccess("ADMIN", "10.0.0.7");
          userWaits.push_back(0);
          userArrived = now;
        }
      });
  EXPECT_LE(checked, 2 * (60000 / 2000) + 2) << "the crowd was not slowed";
  EXPECT_EQ(userWaits.size(), 60000u / 5000 - 1) << "the right user waited at their workstation";
}

TEST_F(LoginThrottleTest, LoginsElsewhereLeaveTheGuessingSlowed) {
  // Three guessers at one address each while the right user logs in
  // every second at their own workstation.
  fail(8);
  throttle.recordSuccess("ADMIN", "10.0.0.7");
  int checked = LoginThrottleTestGuesses(
      throttle, now, 3, 20000, [](int n) { return "10.0.2." + std::to_string(n % 3); },
      [&] {
        if (now % 1000 == 0) {
          EXPECT_EQ(throttle.takeTurn("ADMIN", "10.0.0.7", 0), 0);
          throttle.recordSuccess("ADMIN", "10.0.0.7");
        }
      });
  EXPECT_LE(checked, 20000 / 2000 + 1) << "a login elsewhere let the guesses through";
}

}  // namespace
