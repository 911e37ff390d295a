// Tests of named events shared between objects and processes, and of the
// release of waiters by a set that is at once reset (the plain manual-reset
// behaviour is tested through dbEvent).
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/test_names.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using platform::WaitResult;
using platform_test::uniqueObjectName;

TEST(Event, ASetFollowedAtOnceByAResetStillReleasesEveryoneWaiting) {
  platform::Event event;
  ASSERT_TRUE(event.open(nullptr, false));
  std::atomic<int> released{0};
  std::thread waiters[3];
  for (auto& t : waiters)
    t = std::thread([&] {
      // Bounded, so that a waiter that missed the set fails the test.
      if (event.wait(20000) == WaitResult::Signaled) released.fetch_add(1);
    });
  // Every waiter has taken its first look at the event once it counts as
  // a sleeper; a set before that would not be a "set while waiting".
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       event.sleepers() < 3 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::yield();
  EXPECT_EQ(event.sleepers(), 3u);
  event.set();
  event.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  EXPECT_EQ(event.wait(0), WaitResult::TimedOut);  // and it is reset
  event.close();
}

TEST(NamedEvent, StateIsSharedAndTheFirstOpenerSetsIt) {
  std::string name = uniqueObjectName();
  platform::Event a, b;
  ASSERT_TRUE(a.open(name.c_str(), true));
  ASSERT_TRUE(b.open(name.c_str(), false));  // joins a signalled event
  EXPECT_EQ(b.wait(0), WaitResult::Signaled);
  b.reset();
  EXPECT_EQ(a.wait(0), WaitResult::TimedOut);
  a.close();
  b.close();
  ASSERT_TRUE(a.open(name.c_str(), false));
  EXPECT_EQ(a.wait(0), WaitResult::TimedOut);
  a.close();
}

HALVENOR_CHILD(eventWaiter) {
  platform::Event event;
  if (!event.open(argv[1], false)) return 1;
  halvenor_test::childReport("waiting");
  bool signaled = event.wait(platform::kWaitForever) == WaitResult::Signaled;
  event.close();
  return signaled ? 0 : 2;
}

TEST(NamedEvent, ASetHereReleasesAWaiterInAnotherProcess) {
  std::string name = uniqueObjectName();
  platform::Event event;
  ASSERT_TRUE(event.open(name.c_str(), false));
  halvenor_test::ChildProcess child("eventWaiter", {name});
  ASSERT_TRUE(child.waitFor("waiting"));
  event.set();
  EXPECT_EQ(child.wait(), 0);
  event.close();
}

}  // namespace
