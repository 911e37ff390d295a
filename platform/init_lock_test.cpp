// Tests of the initialisation lock within one process (the cross-process
// cases are tested with dbInitMutex).
#include "platform/init_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/test_names.h"

namespace {

using namespace std::chrono_literals;
using platform_test::objectFileExists;
using platform_test::uniqueObjectName;

// Opens an InitLock on another thread; result() is -1 until open returns.
class LateOpener {
 public:
  explicit LateOpener(const std::string& name)
      : thread_([this, name] { result_.store(lock_.open(name.c_str())); }) {}
  ~LateOpener() {
    if (thread_.joinable()) thread_.join();
    lock_.close();
  }
  int result() const { return result_.load(); }
  int awaitResult() {
    if (thread_.joinable()) thread_.join();
    return result_.load();
  }

 private:
  platform::InitLock lock_;
  std::atomic<int> result_{-1};
  std::thread thread_;
};

TEST(InitLock, LaterOpenersWaitForTheInitialiserAndGetOne) {
  std::string name = uniqueObjectName();
  platform::InitLock first;
  ASSERT_EQ(first.open(name.c_str()), 2);
  LateOpener second(name);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(second.result(), -1);  // still waiting
  first.release();
  EXPECT_EQ(second.awaitResult(), 1);
  first.close();
}

TEST(InitLock, AnInitialiserThatClosesWithoutReleasingHandsOverTheInitialisation) {
  std::string name = uniqueObjectName();
  platform::InitLock first;
  ASSERT_EQ(first.open(name.c_str()), 2);
  LateOpener second(name);
  std::this_thread::sleep_for(20ms);
  first.close();  // gave up: nobody initialised, so the next one must
  EXPECT_EQ(second.awaitResult(), 2);
}

TEST(InitLock, TheNameIsFreshOnlyWhenEveryUserHasClosed) {
  std::string name = uniqueObjectName();
  platform::InitLock a, b;
  ASSERT_EQ(a.open(name.c_str()), 2);
  a.release();
  ASSERT_EQ(b.open(name.c_str()), 1);
  a.close();
  // b still uses it: a new opener must not initialise again.
  EXPECT_EQ(a.open(name.c_str()), 1);
  a.close();
  b.close();
  EXPECT_FALSE(objectFileExists(name, "init-users"));
  EXPECT_FALSE(objectFileExists(name, "init-guard"));
  EXPECT_EQ(a.open(name.c_str()), 2);
  a.close();
}

// A sole user turns every other opener away at once, and only a user that
// is alone can become one; when it closes, the name is fresh again.
TEST(InitLock, ASoleUserRefusesOtherOpenersUntilItCloses) {
  std::string name = uniqueObjectName();
  platform::InitLock server, tool, other;
  ASSERT_EQ(server.open(name.c_str()), 2);
  server.release();
  ASSERT_EQ(tool.open(name.c_str()), 1);
  EXPECT_FALSE(server.claimSole()) << "another user has the name open";
  EXPECT_EQ(other.open(name.c_str()), 1) << "a failed claim changes nothing";
  other.close();
  tool.close();

  ASSERT_TRUE(server.claimSole());
  EXPECT_TRUE(server.claimSole()) << "claimed once, it stays";
  EXPECT_EQ(tool.open(name.c_str()), 3);
  EXPECT_EQ(tool.open(name.c_str()), 3) << "refused again, nothing held";
  server.close();
  EXPECT_FALSE(objectFileExists(name, "init-users"));
  EXPECT_EQ(tool.open(name.c_str()), 2);
  tool.close();
}

// While initialising (the guard held) a user may claim the name at once.
TEST(InitLock, TheInitialiserMayClaimTheNameBeforeReleasing) {
  std::string name = uniqueObjectName();
  platform::InitLock server;
  ASSERT_EQ(server.open(name.c_str()), 2);
  ASSERT_TRUE(server.claimSole());
  LateOpener waiting(name);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(waiting.result(), -1) << "waits for the initialisation";
  server.release();
  EXPECT_EQ(waiting.awaitResult(), 3);
  server.close();
}

}  // namespace
