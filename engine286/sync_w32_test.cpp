// Tests of the engine's synchronisation primitives within one process: the
// mutex and its guard, events, semaphores, threads and their contexts, the
// intrusive list, the thread pool, the tick, and the assertions that end
// the process when a wait fails.
#include "engine286/sync_w32.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "platform/test_names.h"

namespace {

using namespace std::chrono_literals;

// Polls `condition` for up to 20 s; the tests use it to wait for another
// thread to get somewhere.
bool eventually(const std::function<bool()>& condition) {
  // The deadline is taken from steady_clock, so a change of the wall clock can neither shorten nor
  // stretch the 20 s; a condition already true at the first poll returns at once without sleeping.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    // Sleeping 1 ms between polls keeps the loop from spinning a core while the thread it waits
    // for needs the processor.
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Entries of a /proc directory (threads, descriptors) of this process.
int entriesOf(const char* directory) {
  int n = 0;
  // A directory that cannot be opened counts as 0 entries. Names starting with '.' are skipped so
  // that "." and ".." are not counted; thread ids and descriptor numbers never start with one.
  if (DIR* dir = opendir(directory)) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++n;
    closedir(dir);
  }
  return n;
}

// A thread that locks `m`, says so, and unlocks it at once.
class Locker {
 public:
  // The thread starts from the member initialiser; locked_ is declared before thread_, so it is
  // already false before the thread can store true into it.
  explicit Locker(dbMutex& m)
      : thread_([this, &m] {
          m.lock();
          locked_.store(true);
          m.unlock();
        }) {}
  // Joining here means a Locker's scope ends only after its thread has had the mutex, so a mutex
  // that stays held hangs the test at this point.
  ~Locker() { thread_.join(); }
  bool locked() const { return locked_.load(); }

 private:
  std::atomic<bool> locked_{false};
  std::thread thread_;
};

// --- dbMutex and dbCriticalSection -----------------------------------------

TEST(dbMutexTest, NestedSectionsHoldOthersOutUntilTheOutermostEnds) {
  dbMutex m;
  // A pointer lets the Locker be started inside both sections but outlive them, so it can be
  // checked after the outermost guard ends.
  std::unique_ptr<Locker> other;
  {
    dbCriticalSection outer(m);
    {
      dbCriticalSection inner(m);  // the same thread again: no deadlock
      // The Locker starts while this thread holds two levels of the mutex.
      other = std::make_unique<Locker>(m);
    }
    // 30 ms gives the other thread time to try; the check below only shows it has not got in
    // within that time.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(other->locked());  // one level is still held
  }
  // The outer guard's unlock brings the nesting count to zero, and only then can the Locker get
  // in.
  EXPECT_TRUE(eventually([&] { return other->locked(); }));
}

TEST(dbMutexTest, LockAndUnlockOfADestroyedMutexDoNothing) {
  // Storage outlives the object, as for a static mutex used after its
  // destructor ran at exit.
  alignas(dbMutex) unsigned char storage[sizeof(dbMutex)];
  // Placement new into storage that outlives the object lets members be called after the
  // destructor without the memory going away.
  dbMutex* m = new (storage) dbMutex;
  m->~dbMutex();
  // If this lock still acted, the Locker would block, the check would fail after 20 s, and the
  // Locker's destructor would hang in join.
  m->lock();  // would hold it if it still locked
  Locker other(*m);
  EXPECT_TRUE(eventually([&] { return other.locked(); }));
  m->unlock();
}

// --- waits that release a dbMutex -------------------------------------------

// While `waitWithMutex(m)` waits, another thread can take `m`; when it
// returns, the waiter holds `m` again.
void expectWaitReleasesAndRetakesTheMutex(const std::function<void(dbMutex&)>& waitWithMutex,
                                          const std::function<void()>& wake) {
  dbMutex m;
  std::atomic<bool> wakerHadMutex{false};
  // The waiter locks before the waker starts, so the waker's lock can succeed only once
  // waitWithMutex has released m.
  m.lock();
  std::thread waker([&] {
    m.lock();  // possible only while the waiter waits
    wakerHadMutex.store(true);
    // wake() runs while the waker holds m, so the waiter cannot return before the waker unlocks:
    // it must take m again first.
    wake();
    m.unlock();
  });
  waitWithMutex(m);
  // True only if the waker got m while the waiter was still inside the wait.
  EXPECT_TRUE(wakerHadMutex.load());
  waker.join();
  // Started after the waker is joined, this Locker can be blocked only by the waiter, which must
  // hold m again after returning; it gets in after the unlock below, before its destructor joins.
  Locker other(m);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(other.locked());  // the waiter holds it again
  m.unlock();
}

// --- dbEvent -----------------------------------------------------------------

TEST(dbEventTest, SignalReleasesEveryWaiterAndStaysSignalledUntilReset) {
  dbEvent event;
  ASSERT_TRUE(event.open());
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  // Each of the three waiters waits without limit.
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (event.wait(INFINITE_TIMEOUT)) released.fetch_add(1);
    });
  // The signal may come before some waiters have started waiting; since the event stays signalled,
  // their later waits still return true.
  event.signal();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
  // Two successful polls in a row show that a wait does not reset the event.
  EXPECT_TRUE(event.wait(0u));
  EXPECT_TRUE(event.wait(0u));
  event.reset();
  EXPECT_FALSE(event.wait(0u));
  event.close();
}

TEST(dbEventTest, OpensInTheStateAsked) {
  for (bool signaled : {false, true}) {
    dbEvent event;
    ASSERT_TRUE(event.open(nullptr, signaled));
    // A wait of 0 ms only polls, so it reports the state chosen at open().
    EXPECT_EQ(event.wait(0u), signaled);
    event.close();
  }
}

TEST(dbEventTest, WaitWithMutexReleasesItWhileWaiting) {
  dbEvent event;
  ASSERT_TRUE(event.open());
  expectWaitReleasesAndRetakesTheMutex([&](dbMutex& m) { event.wait(m); },
                                       [&] { event.signal(); });
  event.close();
}

// --- dbSemaphore -------------------------------------------------------------

int takeAll(dbSemaphore& s) {
  // Takes counts by polling with wait(0) until none is left, so the semaphore ends at zero and the
  // result is the count it had.
  int n = 0;
  while (s.wait(0u)) ++n;
  return n;
}

TEST(dbSemaphoreTest, CountsAreTakenOneByOneAndSignalOfZeroAddsNone) {
  dbSemaphore s;
  ASSERT_TRUE(s.open(nullptr, 2));
  s.signal(0);
  s.signal(3);
  s.signal();
  // 2 initial + 0 + 3 + 1 = 6.
  EXPECT_EQ(takeAll(s), 6);
  s.close();
}

TEST(dbSemaphoreTest, DrainTakesEveryCountWithoutWaiting) {
  dbSemaphore s;
  ASSERT_TRUE(s.open(nullptr, 7));
  // Takes all 7 counts.
  s.drain();
  EXPECT_FALSE(s.wait(0u));
  // A drain of an empty semaphore must not block.
  s.drain();  // nothing left: returns at once
  s.signal(1);
  EXPECT_EQ(takeAll(s), 1);
  s.close();
}

TEST(dbSemaphoreTest, CountNeverPassesOneMillion) {
  // Mirrors the private dbSemaphore::maxCount.
  const unsigned maxCount = 1000000;
  dbSemaphore s;
  EXPECT_FALSE(s.open(nullptr, maxCount + 1));
  // Starts at 999,998.
  ASSERT_TRUE(s.open(nullptr, maxCount - 2));
  // 999,998 + 3 = 1,000,001 passes the maximum, so none of the three is added and the count stays
  // 999,998.
  s.signal(3);  // would pass the maximum: refused as a whole
  // 999,998 + 2 = 1,000,000 reaches the maximum exactly and is allowed.
  s.signal(2);
  // 1,000,000 + 1 would pass the maximum.
  s.signal(1);  // refused
  // Exactly 1,000,000 counts are left, proving both refusals changed nothing.
  EXPECT_EQ(takeAll(s), int(maxCount));
  s.close();
}

TEST(dbSemaphoreTest, ASignalWakesAWaiterWithoutLimit) {
  dbSemaphore s;
  ASSERT_TRUE(s.open());
  std::atomic<bool> got{false};
  // wait() with its default time-out waits without limit.
  std::thread waiter([&] { got.store(s.wait()); });
  // After 20 ms without a count, the waiter must still be blocked.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got.load());
  s.signal();
  waiter.join();
  EXPECT_TRUE(got.load());
  s.close();
}

TEST(dbSemaphoreTest, WaitWithMutexReleasesItWhileWaiting) {
  dbSemaphore s;
  ASSERT_TRUE(s.open());
  expectWaitReleasesAndRetakesTheMutex([&](dbMutex& m) { s.wait(m); }, [&] { s.signal(); });
  s.close();
}

// --- both wait objects ------------------------------------------------------

// An unsignalled event and an empty semaphore time out alike.
template <class WaitObject>
class TimedWaitTest : public testing::Test {};
using WaitObjects = testing::Types<dbEvent, dbSemaphore>;
// Each TYPED_TEST below runs once for dbEvent and once for dbSemaphore.
TYPED_TEST_SUITE(TimedWaitTest, WaitObjects);

TYPED_TEST(TimedWaitTest, GivesFalseOnlyAfterTheTimeOut) {
  TypeParam object;
  // Opened unnamed with the defaults: an unsignalled event or a semaphore with no count.
  ASSERT_TRUE(object.open());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(object.wait(50u));
  // Measured on steady_clock, like the waits' monotonic time-outs.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  object.close();
}

// --- failed waits end the process --------------------------------------------

TEST(SyncAssertionDeathTest, AFailedWaitEndsTheProcessWithTheHistoricLine) {
  // The threadsafe style runs each death check in a freshly started copy of the test binary
  // instead of a plain fork, which matters once the process has started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    std::function<void()> failingWait;
    // Matched against the dying process's output as a regular expression, hence the escaped '|'
    // characters.
    const char* line;  // a regular expression
  };
  const Case cases[] = {
      {"event wait with mutex",
       [] {
         // Never opened, so the wait fails and must end the process.
         dbEvent never;
         dbMutex m;
         m.lock();
         never.wait(m);
       },
       "Assertion failed: rc == WAIT_OBJECT_0, file sync_w32.h, line 265"},
      {"timed event wait",
       [] {
         dbEvent closed;
         closed.open();
         closed.close();
         // Waits on an event after close().
         closed.wait(10u);
       },
       "Assertion failed: rc == WAIT_OBJECT_0 \\|\\| rc == WAIT_TIMEOUT, file sync_w32.h, line 208"},
      {"semaphore wait with mutex",
       [] {
         dbSemaphore never;
         dbMutex m;
         m.lock();
         never.wait(m);
       },
       "Assertion failed: rc == WAIT_TIMEOUT, file sync_w32.h, line 245"},
      {"timed semaphore wait",
       [] {
         // A timed wait on a semaphore that was never opened.
         dbSemaphore never;
         never.wait(10u);
       },
       "Assertion failed: rc == WAIT_OBJECT_0 \\|\\| rc == WAIT_TIMEOUT, file sync_w32.h, line 176"},
      {"shared critical section",
       [] {
         dbSharedCriticalSection never;
         // Entering a section that was neither created nor opened.
         never.enter();
       },
       "Assertion failed: rc == WAIT_OBJECT_0, file sync_w32.h, line 347"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Passes only if the call ends the process and its output matches the line.
    EXPECT_DEATH(c.failingWait(), c.line);
  }
}

// --- dbThread and dbThreadContext -------------------------------------------

TEST(dbThreadTest, RunsTheProcedureWithItsArgumentUntilJoined) {
  struct Job {
    std::atomic<long> threadId{0};
    // The 20 ms sleep makes join() actually wait for the thread to end.
    static void run(void* arg) {
      std::this_thread::sleep_for(20ms);
      static_cast<Job*>(arg)->threadId.store(dbThread::currentThreadId());
    }
  } job;
  dbThread t;
  EXPECT_FALSE(t.isValid());
  t.create(Job::run, &job);
  EXPECT_TRUE(t.isValid());
  t.join();  // waits for the end
  // join() forgets the thread, leaving the dbThread invalid again.
  EXPECT_FALSE(t.isValid());
  EXPECT_NE(job.threadId.load(), 0);
  EXPECT_NE(job.threadId.load(), dbThread::currentThreadId());
}

TEST(dbThreadTest, ADetachedThreadRunsOn) {
  // Static so that the lambda below needs no capture and converts to the plain function pointer
  // thread_proc_t.
  static std::atomic<bool> ran;
  ran.store(false);
  dbThread t;
  t.create([](void*) { ran.store(true); }, nullptr);
  t.detach();
  // Detach makes the dbThread invalid at once while the system thread runs on.
  EXPECT_FALSE(t.isValid());
  EXPECT_TRUE(eventually([] { return ran.load(); }));
}

TEST(dbThreadTest, CountsTheProcessorsOnline) {
  // Compared with the processors online as sysconf reports them.
  EXPECT_EQ(dbThread::numberOfProcessors(), int(sysconf(_SC_NPROCESSORS_ONLN)));
}

TEST(dbThreadContextTest, EachThreadSeesOnlyItsOwnValue) {
  dbThreadContext<int> first;
  dbThreadContext<int> second;
  int mine = 1, theirs = 2;
  EXPECT_EQ(first.get(), nullptr);
  first.set(&mine);
  std::thread other([&] {
    // A new thread sees null even though the main thread already set its own value in this slot.
    EXPECT_EQ(first.get(), nullptr);
    first.set(&theirs);
    EXPECT_EQ(first.get(), &theirs);
  });
  other.join();
  // The other thread's set() left this thread's value unchanged.
  EXPECT_EQ(first.get(), &mine);
  // A second context has its own slot, still null here.
  EXPECT_EQ(second.get(), nullptr);
}

// --- dbL2List ----------------------------------------------------------------

TEST(dbL2ListTest, LinksAfterTheHeadAndUnlinksIntoAnEmptyList) {
  dbL2List head, a, b, c;
  EXPECT_TRUE(head.isEmpty());
  head.link(&a);
  head.link(&b);
  // Each link() inserts directly after the head, so the last element linked comes first.
  head.link(&c);  // order from the head: c, b, a
  std::vector<dbL2List*> forward, backward;
  for (dbL2List* e = head.next; e != &head; e = e->next) forward.push_back(e);
  // Walking prev from the head gives the reverse order.
  for (dbL2List* e = head.prev; e != &head; e = e->prev) backward.push_back(e);
  EXPECT_EQ(forward, (std::vector<dbL2List*>{&c, &b, &a}));
  EXPECT_EQ(backward, (std::vector<dbL2List*>{&a, &b, &c}));

  // Unlinking b joins its neighbours c and a directly.
  b.unlink();
  EXPECT_TRUE(b.isEmpty());
  EXPECT_EQ(c.next, &a);
  EXPECT_EQ(a.prev, &c);
  c.unlink();
  a.unlink();
  EXPECT_TRUE(head.isEmpty());
  EXPECT_EQ(head.prev, &head);
}

TEST(dbL2ListTest, PruneEmptiesTheHeadAlone) {
  dbL2List head, a;
  head.link(&a);
  // prune() resets only the head; elements are not visited.
  head.prune();
  EXPECT_TRUE(head.isEmpty());
  EXPECT_EQ(head.prev, &head);
  EXPECT_EQ(a.prev, &head);  // the element is left as it was
}

// --- dbThreadPool ------------------------------------------------------------

int threadsOfThisProcess() { return entriesOf("/proc/self/task"); }

// Stores the running thread's id into the std::atomic<long> passed as the argument.
void recordThreadId(void* arg) { static_cast<std::atomic<long>*>(arg)->store(dbThread::currentThreadId()); }

TEST(dbThreadPoolTest, AJoinedThreadIsReusedForTheNextJob) {
  dbThreadPool pool;
  std::atomic<long> firstId{0}, secondId{0};
  dbPooledThread* first = pool.create(recordThreadId, &firstId);
  pool.join(first);
  dbPooledThread* second = pool.create(recordThreadId, &secondId);
  pool.join(second);
  // After join() the pooled thread is idle, so the next create() hands the job to the same thread
  // object and the same system thread.
  EXPECT_EQ(first, second);
  EXPECT_EQ(firstId.load(), secondId.load());
  EXPECT_NE(firstId.load(), dbThread::currentThreadId());
}

// A running job must not hold the pool's mutex: here the first job can end
// only after a second job, handed out while the first runs, has run.
TEST(dbThreadPoolTest, AJobThatRunsDoesNotKeepThePoolFromHandingOutMore) {
  struct Shared {
    dbEvent secondRan;
    std::atomic<bool> firstSawSecond{false};
  } shared;
  ASSERT_TRUE(shared.secondRan.open());
  dbThreadPool pool;
  dbPooledThread* first = pool.create(
      [](void* arg) {
        auto* s = static_cast<Shared*>(arg);
        // Waits up to 20 s for the second job; if handing out the second job needed the pool's
        // mutex held during the first, this would time out and store false.
        s->firstSawSecond.store(s->secondRan.wait(20000u));
      },
      &shared);
  // Gives the first job time to start before the second is handed out.
  std::this_thread::sleep_for(20ms);  // let the first job start
  dbPooledThread* second =
      pool.create([](void* arg) { static_cast<Shared*>(arg)->secondRan.signal(); }, &shared);
  // The first thread is still busy, so the pool starts a new one.
  EXPECT_NE(first, second);
  // The second job is joined first because the first can end only after the second has run.
  pool.join(second);
  pool.join(first);
  EXPECT_TRUE(shared.firstSawSecond.load());
  shared.secondRan.close();
}

TEST(dbThreadPoolTest, DestroyingThePoolEndsItsThreads) {
  // A sanitizer may start a helper thread of its own with the first thread
  // the program starts: let that happen before counting.
  std::thread([] {}).join();
  int before = threadsOfThisProcess();
  {
    dbThreadPool pool;
    std::atomic<long> ids[3];
    dbPooledThread* running[3];
    // All three jobs are handed out before any join, so each needs its own thread.
    for (int i = 0; i < 3; ++i) running[i] = pool.create(recordThreadId, &ids[i]);
    for (dbPooledThread* t : running) pool.join(t);
    // Joined threads stay alive as idle members of the pool.
    EXPECT_EQ(threadsOfThisProcess(), before + 3);
  }
  // The pool's destructor has stopped and ended all three threads.
  EXPECT_EQ(threadsOfThisProcess(), before);
}

// --- tick count --------------------------------------------------------------

TEST(dbGetTickCountTest, CountsMillisecondsOfTheMonotonicClock) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Milliseconds are computed in 64 bits and then cut to 32, the same wrap as dbGetTickCount.
  unsigned expected = unsigned(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
  unsigned tick = dbGetTickCount();
  // The tick is read after expected, so the unsigned difference is small, even across a wrap; a
  // tick behind expected would give a huge difference and fail.
  EXPECT_LE(tick - expected, 1000u);  // unsigned difference: right across a wrap
  std::this_thread::sleep_for(30ms);
  EXPECT_GE(dbGetTickCount() - tick, 30u);
}

// --- dbSharedCriticalSection within one process -------------------------------

TEST(dbSharedCriticalSectionTest, OneThreadProceedsTheOtherWaitsUntilItLeaves) {
  std::string name = platform_test::uniqueObjectName("cs");
  // Both handles share this one counter because they run in one process.
  int counter = 0;
  dbSharedCriticalSection mine, theirs;
  // create() sets the counter to 1, meaning free.
  ASSERT_TRUE(mine.create(name.c_str(), &counter));
  EXPECT_EQ(counter, 1);
  ASSERT_TRUE(theirs.open(name.c_str(), &counter));
  mine.enter();
  // 0 while a thread is inside.
  EXPECT_EQ(counter, 0);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    // Blocks, since the section is held through the other handle.
    theirs.enter();
    entered.store(true);
    theirs.leave();
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(entered.load());
  mine.leave();
  other.join();
  EXPECT_TRUE(entered.load());
  // Back to 1 once the last thread has left.
  EXPECT_EQ(counter, 1);
  theirs.close();
  mine.close();
}

// --- releasing named objects ----------------------------------------------------

int mappingsNamed(const std::string& part) {
  int n = 0;
  // /proc/self/maps has one line per mapping, with the mapped file's path when there is one.
  if (FILE* maps = fopen("/proc/self/maps", "r")) {
    char line[4096];
    while (fgets(line, sizeof line, maps))
      if (std::strstr(line, part.c_str())) ++n;
    fclose(maps);
  }
  return n;
}

TEST(NamedObjectsTest, ClosingEveryKindLeavesNoDescriptorMappingOrFileBehind) {
  std::string base = platform_test::uniqueObjectName("db");
  int descriptorsBefore = entriesOf("/proc/self/fd");
  {
    dbInitMutex init;
    ASSERT_EQ(init.open((base + ".in").c_str()), 2);
    dbSharedMemory memory;
    ASSERT_TRUE(memory.open((base + ".dm").c_str(), 524360));
    dbSharedCriticalSection section;
    // The section's counter is placed at the start of the shared memory, as the database does.
    ASSERT_TRUE(section.create((base + ".cs").c_str(), reinterpret_cast<int*>(memory.get())));
    dbSemaphore semaphore;
    ASSERT_TRUE(semaphore.open((base + ".ws").c_str()));
    dbEvent event;
    ASSERT_TRUE(event.open((base + ".bce").c_str()));
    init.release();
    // Open named objects hold descriptors of this process.
    EXPECT_GT(entriesOf("/proc/self/fd"), descriptorsBefore);
    // Counts mapped regions whose line contains the unique base name.
    EXPECT_EQ(mappingsNamed(base), 4);

    // Closed in reverse order of opening, the init mutex last.
    event.close();
    semaphore.close();
    section.close();
    memory.close();
    init.close();
  }
  // Closing every object has released each descriptor it held.
  EXPECT_EQ(entriesOf("/proc/self/fd"), descriptorsBefore);
  EXPECT_EQ(mappingsNamed(base), 0);
  // Each named object's backing files by role; none may remain once their last user has closed.
  const std::pair<const char*, const char*> files[] = {
      {".in", "init-users"}, {".in", "init-guard"},     {".dm", "memory"},
      {".dm", "memory-guard"}, {".cs", "mutex"},        {".cs", "mutex-guard"},
      {".ws", "semaphore"},  {".ws", "semaphore-guard"}, {".bce", "event"},
      {".bce", "event-guard"}};
  for (const auto& [suffix, role] : files)
    EXPECT_FALSE(platform_test::objectFileExists(base + suffix, role)) << suffix << " " << role;
}

TEST(dbSharedCriticalSectionTest, OpenFailsWhenNobodyCreatedIt) {
  std::string name = platform_test::uniqueObjectName("cs");
  int counter = 0;
  dbSharedCriticalSection section;
  // A failed open() must not create the object's file as a side effect.
  EXPECT_FALSE(section.open(name.c_str(), &counter));
  EXPECT_FALSE(platform_test::objectFileExists(name, "mutex"));
}

}  // namespace
