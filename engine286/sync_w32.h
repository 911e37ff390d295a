// The engine's synchronisation primitives and threads.
//
// In-process objects (dbMutex, dbEvent, dbSemaphore without a name) protect
// engine structures shared by the threads of one process. Named objects
// (dbInitMutex, dbSharedCriticalSection, dbSharedMemory, and dbEvent or
// dbSemaphore with a name) coordinate the processes that open the same
// database; the database names them after itself ("<db>.in", "<db>.cs",
// "<db>.dm", ...).
//
// What holds for every named object:
//  - It is shared by all processes of the same user on this machine that use
//    the same name; other users never see it.
//  - It lives while any process has it open. The first opener after every
//    user has gone, however they went (close, crash, kill -9), starts from a
//    fresh object: zeroed memory, its own initial count or state, no lock
//    held by a dead process.
//  - close() releases it. Destructors do not: threads that are never joined
//    (the server's workers) may still wait on these objects while static
//    destructors run at exit, so nothing is torn down under them; the end of
//    the process releases whatever is left open.
//
// Waits retry when interrupted by signals; finite time-outs run on the
// monotonic clock; INFINITE_TIMEOUT waits without limit. A wait that fails
// for any other reason ends the process with an assertion line (see
// fatal_assert.h) - a wait on an object that was never opened, for example.
//
// None of the objects is copyable.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/event.h"
#include "platform/init_lock.h"
#include "platform/mutex.h"
#include "platform/semaphore.h"
#include "platform/shared_memory.h"
#include "platform/shared_mutex.h"
#include "platform/threads.h"
#include "platform/tls.h"

// Milliseconds of the system's monotonic clock as an unsigned 32-bit count;
// wraps after about 49.7 days, so compare ticks by unsigned subtraction.
unsigned dbGetTickCount();

// A time-out of this many milliseconds waits without limit (the database's
// wait-lock time-out -1).
const unsigned INFINITE_TIMEOUT = 0xFFFFFFFF;

// A recursive in-process mutex: a thread may lock it again while it holds
// it (critical sections nest). After destruction lock() and unlock() do
// nothing, so static destructors that run at exit may still use it.
class dbMutex {
 public:
  dbMutex();
  ~dbMutex();
  dbMutex(const dbMutex&) = delete;
  dbMutex& operator=(const dbMutex&) = delete;

  void lock();
  void unlock();

 private:
  platform::RecursiveMutex mutex;
  std::atomic<bool> initialized;
};

// Holds a dbMutex for the lifetime of the guard.
class dbCriticalSection {
 public:
  explicit dbCriticalSection(dbMutex& m) : mutex(m) { mutex.lock(); }
  ~dbCriticalSection() { mutex.unlock(); }
  dbCriticalSection(const dbCriticalSection&) = delete;
  dbCriticalSection& operator=(const dbCriticalSection&) = delete;

 private:
  dbMutex& mutex;
};

// A manual-reset event: signal() releases every waiter and keeps the event
// signalled until reset(). Unnamed: private to this process; named: shared
// with every process of the user that opens the same name (the first opener
// decides the initial state).
class dbEvent {
 public:
  // False on failure.
  bool open(const char* name = nullptr, bool signaled = false);
  // Unlocks `m` (one level), waits without limit, locks `m` again. A failed
  // wait ends the process ("rc == WAIT_OBJECT_0", line 265).
  void wait(dbMutex& m);
  // True when signalled, false when `msec` ran out. A failed wait ends the
  // process ("rc == WAIT_OBJECT_0 || rc == WAIT_TIMEOUT", line 208).
  bool wait(unsigned msec);
  void signal();
  void reset();
  void close();

 private:
  platform::Event event;
};

// A counting semaphore whose count never passes 1,000,000. Unnamed: private
// to this process; named: shared by name (the first opener decides the
// initial count).
class dbSemaphore {
 public:
  // False on failure (also when `initCount` is above the maximum).
  bool open(const char* name = nullptr, unsigned initCount = 0);
  // Unlocks `m` (one level), takes one count waiting without limit, locks
  // `m` again. A failed wait ends the process ("rc == WAIT_TIMEOUT", line
  // 245).
  void wait(dbMutex& m);
  // True when a count was taken, false when `msec` ran out. A failed wait
  // ends the process ("rc == WAIT_OBJECT_0 || rc == WAIT_TIMEOUT", line 176).
  bool wait(unsigned msec = INFINITE_TIMEOUT);
  // Adds `inc` counts; nothing for 0. A release that would pass the maximum
  // is refused by the system and changes nothing.
  void signal(unsigned inc = 1);
  // Takes counts without waiting until none is left.
  void drain();
  void close();

 private:
  static const unsigned maxCount = 1000000;
  platform::Semaphore semaphore;
};

// One thread of this process. The owner must join() or detach() it; a
// dbThread destroyed while still valid detaches the thread.
class dbThread {
 public:
  typedef void (*thread_proc_t)(void*);

  dbThread() = default;
  dbThread(const dbThread&) = delete;
  dbThread& operator=(const dbThread&) = delete;

  // Starts f(arg) at once with the default stack size. When the system
  // refuses, the dbThread stays invalid.
  void create(thread_proc_t f, void* arg);
  // Waits without limit for the thread to end, then forgets it.
  void join();
  // Forgets the thread; it runs on.
  void detach();
  bool isValid() const;

  // The system's id of the calling thread.
  static long currentThreadId();
  static int numberOfProcessors();

 private:
  platform::Thread thread;
};

// Ends the process when no thread-local slot is left; used by
// dbThreadContext (a function so the template needs no more includes).
void dbThreadContextSlotFailed();

// One pointer per thread to a T owned by the caller (null until the thread
// sets it). The slot is allocated when constructed and freed when destroyed;
// construction ends the process when no slot is left ("index !=
// TLS_OUT_OF_INDEXES", line 285).
template <class T>
class dbThreadContext {
 public:
  dbThreadContext() {
    if (!slot.create()) dbThreadContextSlotFailed();
  }
  ~dbThreadContext() { slot.destroy(); }
  dbThreadContext(const dbThreadContext&) = delete;
  dbThreadContext& operator=(const dbThreadContext&) = delete;

  T* get() { return static_cast<T*>(slot.get()); }
  void set(T* value) { slot.set(value); }

 private:
  platform::TlsSlot slot;
};

// An intrusive circular doubly linked list; the head is an element too.
// An empty list (or an unlinked element) points to itself both ways.
struct dbL2List {
  dbL2List* next;
  dbL2List* prev;

  dbL2List() { next = prev = this; }

  // Inserts `elem` directly after this head.
  void link(dbL2List* elem) {
    elem->prev = this;
    elem->next = next;
    next->prev = elem;
    next = elem;
  }
  // Removes this element from its list and makes it an empty list again.
  void unlink() {
    next->prev = prev;
    prev->next = next;
    next = prev = this;
  }
  bool isEmpty() const { return next == this; }
  // Forgets every element without touching them: the head becomes empty.
  void prune() { next = prev = this; }
};

// Decides which of the processes that open a database initialises it.
// open() returns 2 to the first process (no other process has the name
// open): it holds the mutex until release(). Every later open(), from any
// process or another dbInitMutex of this one, waits until then and returns
// 1. When all users have gone (close(), or the end of the process, even by
// kill -9), the next open() returns 2 again. 0 means failure. A user that
// claimed the name for itself alone (claimSole()) makes every other open()
// return 3 at once, until it closes or ends.
class dbInitMutex {
 public:
  int open(const char* name);
  void release();
  // After open(): the name's only user from now on; false when another
  // user has it open too.
  bool claimSole();
  // Stops using the name (releases the mutex too if still held).
  void close();

 private:
  platform::InitLock lock;
};

// A critical section shared by all processes that open the same name,
// e.g. "<db>.cs", guarding the database's shared monitor.
//
// The engine has always kept this section's counter in the shared monitor
// (1 = free) and waited on a named event when it was taken. A process that
// died inside such a section would hang every other one, so here the
// section is a robust process-shared mutex in its own named shared memory:
// when its holder dies, the next enter() takes it over. The counter stays
// meaningful - create() sets it to 1; it reads 0 while a thread is inside
// and 1 when the section is free - but nothing waits on it.
//
// Not recursive: a thread must not enter twice.
class dbSharedCriticalSection {
 public:
  // Sets *count to 1 and creates the section (or joins it if another
  // process still has it). False on failure.
  bool create(const char* name, int* count);
  // Opens the section another process created; false when nobody has it.
  bool open(const char* name, int* count);
  void enter();
  void leave();
  void close();

 private:
  platform::SharedMutex mutex;
  int* count = nullptr;
};

// A shared critical section held for a scope; leave() and enter() let a
// thread wait outside it. Leaves on the way out, exceptions included.
class dbMonitorSection {
 public:
  explicit dbMonitorSection(dbSharedCriticalSection& cs) : cs(cs) { cs.enter(); }
  ~dbMonitorSection() {
    if (held) cs.leave();
  }
  dbMonitorSection(const dbMonitorSection&) = delete;
  dbMonitorSection& operator=(const dbMonitorSection&) = delete;

  void enter() {
    cs.enter();
    held = true;
  }
  void leave() {
    held = false;
    cs.leave();
  }

 private:
  dbSharedCriticalSection& cs;
  bool held = true;
};

// Named shared memory, zero-filled when first made: every process of the
// user that opens the name sees the same bytes.
class dbSharedMemory {
 public:
  // Opens (creating when nobody has it) `size` bytes and maps them all,
  // read-write. False on failure.
  bool open(const char* name, size_t size);
  // Unmaps and closes.
  void close();
  // The mapped bytes; null when not open.
  char* get() { return static_cast<char*>(region.address()); }

 private:
  platform::SharedRegion region;
};

class dbThreadPool;

// A thread of a dbThreadPool: it sleeps on its start semaphore between
// jobs. Created and owned by its pool only.
class dbPooledThread {
 private:
  friend class dbThreadPool;

  explicit dbPooledThread(dbThreadPool* pool);
  ~dbPooledThread();
  void stop();
  static void body(void* arg);

  dbThread thread;
  dbThreadPool* pool;
  dbPooledThread* next = nullptr;
  dbThread::thread_proc_t f = nullptr;
  void* arg = nullptr;
  std::atomic<bool> running{true};
  dbSemaphore startSem;
  dbSemaphore doneSem;
};

// Reuses threads for short jobs (parallel table scans): create() hands a
// job to an idle thread, or starts a new one; join() waits for the job and
// makes the thread idle again. A running job never holds the pool's mutex.
// The destructor stops and frees every idle thread; every job must have
// been joined before.
class dbThreadPool {
 public:
  dbThreadPool() = default;
  dbThreadPool(const dbThreadPool&) = delete;
  dbThreadPool& operator=(const dbThreadPool&) = delete;
  ~dbThreadPool();

  dbPooledThread* create(dbThread::thread_proc_t f, void* arg);
  void join(dbPooledThread* t);

 private:
  dbPooledThread* freeThreads = nullptr;
  dbMutex mutex;  // guards freeThreads
};
