// Tests of the robust shared mutex (mutual exclusion between processes is
// tested through dbSharedCriticalSection).
#include "platform/shared_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/test_names.h"
#include "tests/support/child_process.h"

namespace {

using Locked = platform::SharedMutex::Locked;
using platform_test::uniqueObjectName;

// The first open fails because nobody has the region; the last one fails again because closing
// both users removed it.
TEST(SharedMutex, OpenWithoutCreateNeedsAnotherUser) {
  std::string name = uniqueObjectName();
  platform::SharedMutex a, b;
  EXPECT_FALSE(b.open(name.c_str(), false));
  ASSERT_TRUE(a.open(name.c_str(), true));
  EXPECT_TRUE(b.open(name.c_str(), false));
  b.close();
  a.close();
  EXPECT_FALSE(b.open(name.c_str(), false));
}

// Unlocking before locking and relocking while holding both fail with the error-check type,
// instead of succeeding or deadlocking.
TEST(SharedMutex, IsNotRecursiveAndOnlyItsHolderUnlocksIt) {
  std::string name = uniqueObjectName();
  platform::SharedMutex m;
  ASSERT_TRUE(m.open(name.c_str(), true));
  EXPECT_FALSE(m.unlock());
  ASSERT_EQ(m.lock(), Locked::Acquired);
  EXPECT_EQ(m.lock(), Locked::Failed);
  EXPECT_TRUE(m.unlock());
  m.close();
  EXPECT_EQ(m.lock(), Locked::Failed);  // closed
}

HALVENOR_CHILD(mutexHolder) {
  platform::SharedMutex m;
  // Opening without create makes the child share the parent's mutex rather than make its own; it
  // exits with 1 unless it truly holds it.
  if (!m.open(argv[1], false) || m.lock() != Locked::Acquired) return 1;
  halvenor_test::childReport("holding");
  halvenor_test::childAwait();  // until killed
  return 0;
}

TEST(SharedMutex, TheNextLockerTakesOverFromAHolderThatWasKilled) {
  std::string name = uniqueObjectName();
  platform::SharedMutex m;
  // The parent keeps the mutex open, so the region outlives the child and still holds the mutex
  // the child died holding.
  ASSERT_TRUE(m.open(name.c_str(), true));
  halvenor_test::ChildProcess child("mutexHolder", {name});
  ASSERT_TRUE(child.waitFor("holding"));
  child.kill(SIGKILL);
  child.wait();
  EXPECT_EQ(m.lock(), Locked::OwnerDied);
  EXPECT_TRUE(m.unlock());
  // After lock() marked the mutex consistent and it was unlocked, the next lock is an ordinary
  // one.
  EXPECT_EQ(m.lock(), Locked::Acquired);  // consistent again
  EXPECT_TRUE(m.unlock());
  m.close();
}

}  // namespace
