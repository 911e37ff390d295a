// Tests of the guard locks that serialise the opening of named objects.
#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/object_names.h"
#include "platform/test_names.h"

namespace {

using namespace std::chrono_literals;

// Takes the guard on another thread and holds it until told to let go.
class GuardTaker {
 public:
  explicit GuardTaker(const std::string& file)
      : thread_([this, file] {
          fd_ = platform::acquireGuard(file);
          taken_.store(true);
          while (!letGo_.load()) std::this_thread::sleep_for(1ms);
          fd_ = platform::releaseGuard(fd_, file, false);
        }) {}
  ~GuardTaker() {
    letGo_.store(true);
    thread_.join();
  }
  bool taken() const { return taken_.load(); }
  void letGo() { letGo_.store(true); }

 private:
  int fd_ = -1;
  std::atomic<bool> taken_{false};
  std::atomic<bool> letGo_{false};
  std::thread thread_;
};

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 5000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(Guard, ExcludesAnotherHolderEvenInTheSameProcess) {
  std::string file = platform::objectFileName(platform_test::uniqueObjectName().c_str(), "g");
  int fd = platform::acquireGuard(file);
  ASSERT_GE(fd, 0);
  GuardTaker other(file);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(other.taken());
  platform::releaseGuard(fd, file, false);
  EXPECT_TRUE(eventually([&] { return other.taken(); }));
  other.letGo();
  shm_unlink(file.c_str());
}

// A waiter that was blocked on a guard its holder then unlinked must not
// keep that stale lock: a third opener would create a new file and walk in
// beside it.
TEST(Guard, AWaiterOnAnUnlinkedGuardMovesToTheCurrentOne) {
  std::string file = platform::objectFileName(platform_test::uniqueObjectName().c_str(), "g");
  int fd = platform::acquireGuard(file);
  ASSERT_GE(fd, 0);
  GuardTaker waiter(file);
  std::this_thread::sleep_for(50ms);  // let it block on the file it opened
  platform::releaseGuard(fd, file, /*unlinkIt=*/true);
  ASSERT_TRUE(eventually([&] { return waiter.taken(); }));

  GuardTaker third(file);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third.taken());
  waiter.letGo();
  EXPECT_TRUE(eventually([&] { return third.taken(); }));
  third.letGo();
  shm_unlink(file.c_str());
}

}  // namespace
