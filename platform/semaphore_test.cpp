// Tests of named semaphores shared between objects and processes (the
// unnamed behaviour is tested through dbSemaphore).
#include "platform/semaphore.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/test_names.h"
#include "tests/support/child_process.h"

namespace {

using platform::WaitResult;
using platform_test::objectFileExists;
using platform_test::uniqueObjectName;

int takeAll(platform::Semaphore& s) {
  int n = 0;
  while (s.tryWait()) ++n;
  return n;
}

TEST(NamedSemaphore, CountIsSharedAndTheFirstOpenerSetsInitialAndMaximum) {
  std::string name = uniqueObjectName();
  platform::Semaphore a, b;
  ASSERT_TRUE(a.open(name.c_str(), 2, 3));
  ASSERT_TRUE(b.open(name.c_str(), 0, 1000));  // joins: 2 of at most 3
  EXPECT_TRUE(b.post(1));
  EXPECT_FALSE(b.post(1));  // a's maximum holds
  EXPECT_EQ(takeAll(a), 3);
  EXPECT_FALSE(b.tryWait());
  a.close();
  b.close();
  EXPECT_FALSE(objectFileExists(name, "semaphore"));
  ASSERT_TRUE(a.open(name.c_str(), 1, 5));  // fresh: its own initial count
  EXPECT_EQ(takeAll(a), 1);
  a.close();
}

HALVENOR_CHILD(semaphorePoster) {
  platform::Semaphore s;
  if (!s.open(argv[1], 0, 100)) return 1;
  halvenor_test::childReport("open");
  for (;;) {
    std::string line = halvenor_test::childAwait();
    if (line != "post") break;
    s.post(1);
  }
  s.close();
  return 0;
}

TEST(NamedSemaphore, APostInAnotherProcessWakesAWaiterHere) {
  std::string name = uniqueObjectName();
  halvenor_test::ChildProcess child("semaphorePoster", {name});
  ASSERT_TRUE(child.waitFor("open"));
  platform::Semaphore s;
  ASSERT_TRUE(s.open(name.c_str(), 0, 100));
  EXPECT_EQ(s.wait(0), WaitResult::TimedOut);
  child.send("post");
  EXPECT_EQ(s.wait(20000), WaitResult::Signaled);
  child.send("end");
  EXPECT_EQ(child.wait(), 0);
  s.close();
}

TEST(NamedSemaphore, CountsLeftByAKilledProcessDoNotOutliveIt) {
  std::string name = uniqueObjectName();
  {
    halvenor_test::ChildProcess child("semaphorePoster", {name});
    ASSERT_TRUE(child.waitFor("open"));
    child.send("post");
    child.send("post");
    // The posts are done once another user can see them.
    platform::Semaphore s;
    ASSERT_TRUE(s.open(name.c_str(), 0, 100));
    ASSERT_EQ(s.wait(20000), WaitResult::Signaled);
    s.close();
    child.kill(SIGKILL);
    child.wait();
  }
  platform::Semaphore s;
  ASSERT_TRUE(s.open(name.c_str(), 0, 100));
  EXPECT_FALSE(s.tryWait());  // not the stale count
  s.close();
}

// Posts hand out exactly as many turns as they add counts, however many
// threads sleep, one post at a time or several at once: none is lost and
// none is given twice.
TEST(NamedSemaphore, EveryPostedCountReleasesOneSleeperAndNoneIsLost) {
  std::string name = uniqueObjectName();
  platform::Semaphore s;
  ASSERT_TRUE(s.open(name.c_str(), 0, 1000));
  constexpr int sleepers = 12;
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < sleepers; i++) {
    threads.emplace_back([&] {
      if (s.wait(platform::kWaitForever) == WaitResult::Signaled) released++;
    });
  }
  auto releasedReaches = [&](int n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (released.load() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return released.load() == n;
  };
  for (int i = 1; i <= 4; i++) {
    ASSERT_TRUE(s.post(1));
    ASSERT_TRUE(releasedReaches(i)) << "post " << i;
  }
  ASSERT_TRUE(s.post(sleepers - 4));
  EXPECT_TRUE(releasedReaches(sleepers));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(released.load(), sleepers);
  EXPECT_FALSE(s.tryWait()) << "no count left over";
  s.close();
}

}  // namespace
