// Tests of the named objects between real processes: the shared critical
// section keeps two processes apart (and survives a holder killed inside
// it), and the init mutex lets exactly one process initialise, again after
// the initialiser was killed.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "engine286/sync_w32.h"
#include "platform/test_names.h"
#include "tests/support/child_process.h"

namespace {

using halvenor_test::ChildProcess;
using halvenor_test::childAwait;
using halvenor_test::childReport;

// The named objects of one test "database", laid out as the database does:
// the section's counter at the start of the shared block, then our data.
struct SharedBlock {
  int sectionCounter;
  int value;
};

std::string objectName(const std::string& base, const char* suffix) { return base + suffix; }

// Opens the shared block and the section of `base` (created by the parent).
bool openShared(const std::string& base, dbSharedMemory& memory,
                dbSharedCriticalSection& section, SharedBlock*& block) {
  if (!memory.open(objectName(base, ".dm").c_str(), sizeof(SharedBlock))) return false;
  block = reinterpret_cast<SharedBlock*>(memory.get());
  return section.open(objectName(base, ".cs").c_str(), &block->sectionCounter);
}

// The parent's side: creates the block and the section for its children.
class SharedFixture : public testing::Test {
 protected:
  void SetUp() override {
    base = platform_test::uniqueObjectName("db");
    ASSERT_TRUE(memory.open(objectName(base, ".dm").c_str(), sizeof(SharedBlock)));
    block = reinterpret_cast<SharedBlock*>(memory.get());
    ASSERT_TRUE(section.create(objectName(base, ".cs").c_str(), &block->sectionCounter));
  }
  void TearDown() override {
    section.close();
    memory.close();
  }

  std::string base;
  dbSharedMemory memory;
  dbSharedCriticalSection section;
  SharedBlock* block = nullptr;
};

// --- dbSharedCriticalSection --------------------------------------------------

HALVENOR_CHILD(sectionIncrementer) {
  dbSharedMemory memory;
  dbSharedCriticalSection section;
  SharedBlock* block;
  if (!openShared(argv[1], memory, section, block)) return 1;
  childReport("ready");
  childAwait();
  volatile int* value = &block->value;
  for (int i = 0; i < 100000; ++i) {
    section.enter();
    *value = *value + 1;  // not atomic: only the section keeps increments apart
    section.leave();
  }
  section.close();
  memory.close();
  childReport("done");
  return 0;
}

TEST_F(SharedFixture, TwoProcessesEachIncrementing100000TimesInsideEndAt200000) {
  ChildProcess a("sectionIncrementer", {base});
  ChildProcess b("sectionIncrementer", {base});
  ASSERT_TRUE(a.waitFor("ready"));
  ASSERT_TRUE(b.waitFor("ready"));
  a.send("go");
  b.send("go");
  ASSERT_TRUE(a.waitFor("done", 60000));
  ASSERT_TRUE(b.waitFor("done", 60000));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  section.enter();
  EXPECT_EQ(block->value, 200000);
  section.leave();
  EXPECT_EQ(block->sectionCounter, 1);
}

HALVENOR_CHILD(sectionSquatter) {
  dbSharedMemory memory;
  dbSharedCriticalSection section;
  SharedBlock* block;
  if (!openShared(argv[1], memory, section, block)) return 1;
  section.enter();
  childReport("inside");
  childAwait();  // until killed, never leaving
  return 0;
}

HALVENOR_CHILD(sectionVisitor) {
  dbSharedMemory memory;
  dbSharedCriticalSection section;
  SharedBlock* block;
  if (!openShared(argv[1], memory, section, block)) return 1;
  section.enter();
  block->value = 7;
  section.leave();
  childReport("visited");
  section.close();
  memory.close();
  return 0;
}

TEST_F(SharedFixture, AProcessKilledInsideTheSectionDoesNotHangTheOthers) {
  ChildProcess squatter("sectionSquatter", {base});
  ASSERT_TRUE(squatter.waitFor("inside"));
  EXPECT_EQ(block->sectionCounter, 0);  // taken

  ChildProcess visitor("sectionVisitor", {base});
  EXPECT_FALSE(visitor.waitFor("visited", 200));  // waits for the squatter
  squatter.kill(SIGKILL);
  squatter.wait();
  ASSERT_TRUE(visitor.waitFor("visited"));
  EXPECT_EQ(visitor.wait(), 0);

  section.enter();  // and this process too
  EXPECT_EQ(block->value, 7);
  section.leave();
  EXPECT_EQ(block->sectionCounter, 1);
}

// --- dbInitMutex --------------------------------------------------------------

// Opens the init mutex, reports "opened <result>", then follows orders:
// "release", "close" (which ends it).
HALVENOR_CHILD(initUser) {
  dbInitMutex init;
  int rc = init.open(objectName(argv[1], ".in").c_str());
  childReport("opened " + std::to_string(rc));
  for (;;) {
    std::string order = childAwait();
    if (order == "release") {
      init.release();
      childReport("released");
    } else {
      init.close();
      return 0;
    }
  }
}

TEST(dbInitMutexTest, ALaterProcessGetsOneOnlyAfterTheFirstReleases) {
  std::string base = platform_test::uniqueObjectName("db");
  ChildProcess first("initUser", {base});
  ASSERT_TRUE(first.waitFor("opened 2"));
  ChildProcess later("initUser", {base});
  EXPECT_FALSE(later.waitFor("opened 1", 300));  // blocked while the first initialises
  first.send("release");
  ASSERT_TRUE(first.waitFor("released"));
  EXPECT_TRUE(later.waitFor("opened 1"));
  later.send("close");
  first.send("close");
  EXPECT_EQ(later.wait(), 0);
  EXPECT_EQ(first.wait(), 0);

  // Everyone has gone: the next process initialises afresh.
  ChildProcess next("initUser", {base});
  EXPECT_TRUE(next.waitFor("opened 2"));
  next.send("close");
  EXPECT_EQ(next.wait(), 0);
}

// Initialises the named objects of `base` the way the database does, and
// leaves state behind in all of them; then is killed in the middle.
HALVENOR_CHILD(dyingInitialiser) {
  std::string base = argv[1];
  dbInitMutex init;
  if (init.open(objectName(base, ".in").c_str()) != 2) return 1;
  dbSharedMemory memory;
  dbSemaphore writers;
  dbEvent backupCompleted;
  dbSharedCriticalSection section;
  if (!memory.open(objectName(base, ".dm").c_str(), sizeof(SharedBlock)) ||
      !writers.open(objectName(base, ".ws").c_str()) ||
      !backupCompleted.open(objectName(base, ".bce").c_str()))
    return 1;
  auto* block = reinterpret_cast<SharedBlock*>(memory.get());
  if (!section.create(objectName(base, ".cs").c_str(), &block->sectionCounter)) return 1;
  block->value = 12345;
  writers.signal(3);
  backupCompleted.signal();
  section.enter();
  childReport("initialising");
  childAwait();  // killed before releasing anything
  return 0;
}

// Opens what an initialiser made, as a later process; reports "works" when
// it could use the section.
HALVENOR_CHILD(laterUser) {
  std::string base = argv[1];
  dbInitMutex init;
  if (init.open(objectName(base, ".in").c_str()) != 1) return 1;
  dbSharedMemory memory;
  dbSharedCriticalSection section;
  SharedBlock* block;
  if (!openShared(base, memory, section, block)) return 2;
  section.enter();
  int value = block->value;
  section.leave();
  childReport("works " + std::to_string(value));
  section.close();
  memory.close();
  init.close();
  return 0;
}

TEST(dbInitMutexTest, AfterTheInitialiserIsKilledAFreshOpenGetsTwoAndEverythingWorks) {
  std::string base = platform_test::uniqueObjectName("db");
  ChildProcess dying("dyingInitialiser", {base});
  ASSERT_TRUE(dying.waitFor("initialising"));
  ChildProcess waiting("initUser", {base});
  EXPECT_FALSE(waiting.waitFor("opened 1", 200));
  dying.kill(SIGKILL);
  dying.wait();
  // The waiter was not let in as a later user of a half-made database.
  ASSERT_TRUE(waiting.waitFor("opened 2"));
  waiting.send("close");
  EXPECT_EQ(waiting.wait(), 0);

  // This process initialises now, from fresh objects.
  dbInitMutex init;
  ASSERT_EQ(init.open(objectName(base, ".in").c_str()), 2);
  dbSharedMemory memory;
  ASSERT_TRUE(memory.open(objectName(base, ".dm").c_str(), sizeof(SharedBlock)));
  auto* block = reinterpret_cast<SharedBlock*>(memory.get());
  EXPECT_EQ(block->value, 0);
  dbSemaphore writers;
  ASSERT_TRUE(writers.open(objectName(base, ".ws").c_str()));
  EXPECT_FALSE(writers.wait(0u));
  dbEvent backupCompleted;
  ASSERT_TRUE(backupCompleted.open(objectName(base, ".bce").c_str()));
  EXPECT_FALSE(backupCompleted.wait(0u));
  dbSharedCriticalSection section;
  ASSERT_TRUE(section.create(objectName(base, ".cs").c_str(), &block->sectionCounter));
  section.enter();  // not held by the dead process
  block->value = 99;
  section.leave();
  init.release();

  ChildProcess later("laterUser", {base});
  EXPECT_TRUE(later.waitFor("works 99"));
  EXPECT_EQ(later.wait(), 0);

  section.close();
  backupCompleted.close();
  writers.close();
  memory.close();
  init.close();
}

}  // namespace
