// Tests of named shared memory: sharing, a fresh start after the last user
// (however it ended), and no files left behind.
#include "platform/shared_memory.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/test_names.h"
#include "tests/support/child_process.h"

namespace {

using Opened = platform::SharedRegion::Opened;
using platform_test::objectFileExists;
using platform_test::uniqueObjectName;

constexpr size_t kSize = 8192;

bool allZero(const void* memory, size_t size) {
  const char* p = static_cast<const char*>(memory);
  for (size_t i = 0; i < size; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(SharedRegion, SecondOpenSharesTheFirstOnesBytes) {
  std::string name = uniqueObjectName();
  platform::SharedRegion first, second;
  ASSERT_EQ(first.open(name.c_str(), kSize), Opened::Fresh);
  EXPECT_TRUE(allZero(first.address(), kSize));
  std::strcpy(static_cast<char*>(first.address()) + 100, "clinic");

  ASSERT_EQ(second.open(name.c_str(), kSize), Opened::Existing);
  EXPECT_NE(first.address(), second.address());  // two mappings, one memory
  EXPECT_STREQ(static_cast<char*>(second.address()) + 100, "clinic");
  static_cast<char*>(second.address())[kSize - 1] = 'z';
  EXPECT_EQ(static_cast<char*>(first.address())[kSize - 1], 'z');
  second.close();
  first.close();
}

TEST(SharedRegion, LastCloseRemovesTheFilesAndTheNextOpenIsFresh) {
  std::string name = uniqueObjectName();
  platform::SharedRegion region;
  ASSERT_EQ(region.open(name.c_str(), kSize), Opened::Fresh);
  std::memset(region.address(), 0x5A, kSize);
  region.close();
  EXPECT_FALSE(region.isOpen());
  EXPECT_FALSE(objectFileExists(name, "memory"));
  EXPECT_FALSE(objectFileExists(name, "memory-guard"));

  ASSERT_EQ(region.open(name.c_str(), kSize), Opened::Fresh);
  EXPECT_TRUE(allZero(region.address(), kSize));
  region.close();
}

TEST(SharedRegion, RefusedOpensLeaveNothingBehind) {
  std::string name = uniqueObjectName();
  platform::SharedRegion region;
  // Nobody has it and we may not create it.
  EXPECT_EQ(region.open(name.c_str(), kSize, "memory", nullptr, false), Opened::Failed);
  // A fresh region whose set-up fails.
  EXPECT_EQ(region.open(name.c_str(), kSize, "memory", [](void*) { return false; }),
            Opened::Failed);
  EXPECT_FALSE(region.isOpen());
  EXPECT_FALSE(objectFileExists(name, "memory"));
  EXPECT_FALSE(objectFileExists(name, "memory-guard"));
}

TEST(SharedRegion, ExistingRegionSmallerThanAskedIsRefused) {
  std::string name = uniqueObjectName();
  platform::SharedRegion small, big;
  ASSERT_EQ(small.open(name.c_str(), 4096), Opened::Fresh);
  EXPECT_EQ(big.open(name.c_str(), 2 * 4096), Opened::Failed);
  EXPECT_EQ(big.open(name.c_str(), 100), Opened::Existing);  // a smaller view is fine
  big.close();
  small.close();
}

TEST(SharedRegion, RolesKeepObjectsOfOneNameApart) {
  std::string name = uniqueObjectName();
  platform::SharedRegion memory, semaphore;
  ASSERT_EQ(memory.open(name.c_str(), kSize, "memory"), Opened::Fresh);
  EXPECT_EQ(semaphore.open(name.c_str(), kSize, "semaphore"), Opened::Fresh);
  semaphore.close();
  memory.close();
}

// Threads that open and close one name all the time: a fresh region's
// set-up must never run while anybody else has the region open, however
// the last close and the next open interleave.
TEST(SharedRegion, FreshSetUpNeverOverlapsAnotherUser) {
  std::string name = uniqueObjectName();
  std::atomic<int> usersNow{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> freshOpens{0};
  auto setUp = [&](void* memory) {
    if (usersNow.load() != 0) overlaps.fetch_add(1);
    // A slow set-up: anyone who could see the region before it ends would
    // find it uninitialised.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    static_cast<int*>(memory)[0] = 42;
    return true;
  };
  auto work = [&] {
    for (int i = 0; i < 200; ++i) {
      platform::SharedRegion region;
      Opened how = region.open(name.c_str(), 64, "memory", setUp);
      ASSERT_NE(how, Opened::Failed);
      usersNow.fetch_add(1);
      if (how == Opened::Fresh) freshOpens.fetch_add(1);
      EXPECT_EQ(static_cast<int*>(region.address())[0], 42);  // never uninitialised
      usersNow.fetch_sub(1);
      region.close();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GE(freshOpens.load(), 1);
  EXPECT_FALSE(objectFileExists(name, "memory"));
}

HALVENOR_CHILD(regionWriter) {
  platform::SharedRegion region;
  if (region.open(argv[1], kSize) == Opened::Failed) return 1;
  std::strcpy(static_cast<char*>(region.address()), "left by a process that will die");
  halvenor_test::childReport("written");
  halvenor_test::childAwait();  // until killed
  return 0;
}

TEST(SharedRegion, AUserKilledWithoutClosingLeavesNoStateForTheNextFirstUser) {
  std::string name = uniqueObjectName();
  halvenor_test::ChildProcess child("regionWriter", {name});
  ASSERT_TRUE(child.waitFor("written"));

  // While the child lives, its bytes are there.
  platform::SharedRegion region;
  ASSERT_EQ(region.open(name.c_str(), kSize), Opened::Existing);
  EXPECT_STREQ(static_cast<char*>(region.address()), "left by a process that will die");
  region.close();

  child.kill(SIGKILL);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  // Its files are still there, but nobody uses them: start afresh.
  EXPECT_TRUE(objectFileExists(name, "memory"));
  ASSERT_EQ(region.open(name.c_str(), kSize), Opened::Fresh);
  EXPECT_TRUE(allZero(region.address(), kSize));
  region.close();
  EXPECT_FALSE(objectFileExists(name, "memory"));
}

}  // namespace
