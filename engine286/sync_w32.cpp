// The engine's synchronisation primitives and threads: see sync_w32.h.
//
// The wait assertions carry the texts and line numbers the engine has
// always printed, so that reports from the field keep pointing at the same
// checks.
#include "engine286/sync_w32.h"

#include <cassert>

#include "engine286/fatal_assert.h"
#include "platform/clock.h"

using platform::WaitResult;

namespace {

// Where the historic assertion lines point.
const char* const kSyncFile = "sync_w32.h";

// Converts the engine's time-out to the platform's; both use all ones for
// "without limit".
static_assert(INFINITE_TIMEOUT == platform::kWaitForever);

// A wait of up to `msec` on a platform event or semaphore: true when it was
// signalled, false when the time ran out. A failed wait ends the process
// with the historic line of the caller's check, `line`.
template <class Waitable>
bool boundedWait(Waitable& object, unsigned msec, int line) {
  WaitResult rc = object.wait(msec);
  dbFatalAssert(rc != WaitResult::Failed, "rc == WAIT_OBJECT_0 || rc == WAIT_TIMEOUT", kSyncFile, line);
  return rc == WaitResult::Signaled;
}

}  // namespace

unsigned dbGetTickCount() { return platform::monotonicMillis(); }

// --- dbMutex ---------------------------------------------------------------

dbMutex::dbMutex() : initialized(true) {}

// Only the flag goes: the storage stays usable by late callers at exit.
dbMutex::~dbMutex() { initialized.store(false); }

void dbMutex::lock() {
  if (initialized.load()) mutex.lock();
}

void dbMutex::unlock() {
  if (initialized.load()) mutex.unlock();
}

// --- dbEvent ---------------------------------------------------------------

bool dbEvent::open(const char* name, bool signaled) { return event.open(name, signaled); }

void dbEvent::wait(dbMutex& m) {
  m.unlock();
  WaitResult rc = event.wait(platform::kWaitForever);
  dbFatalAssert(rc == WaitResult::Signaled, "rc == WAIT_OBJECT_0", kSyncFile, 265);
  m.lock();
}

bool dbEvent::wait(unsigned msec) { return boundedWait(event, msec, 208); }

void dbEvent::signal() { event.set(); }

void dbEvent::reset() { event.reset(); }

void dbEvent::close() { event.close(); }

// --- dbSemaphore -----------------------------------------------------------

bool dbSemaphore::open(const char* name, unsigned initCount) {
  return semaphore.open(name, initCount, maxCount);
}

void dbSemaphore::wait(dbMutex& m) {
  m.unlock();
  WaitResult rc = semaphore.wait(platform::kWaitForever);
  dbFatalAssert(rc != WaitResult::Failed, "rc == WAIT_TIMEOUT", kSyncFile, 245);
  m.lock();
}

bool dbSemaphore::wait(unsigned msec) { return boundedWait(semaphore, msec, 176); }

void dbSemaphore::signal(unsigned inc) {
  // A release past the maximum is refused and, as always, not reported.
  if (inc != 0) semaphore.post(inc);
}

void dbSemaphore::drain() {
  while (semaphore.tryWait()) {
  }
}

void dbSemaphore::close() { semaphore.close(); }

// --- dbThread and dbThreadContext ------------------------------------------

void dbThread::create(thread_proc_t f, void* arg) { thread.start(f, arg); }

void dbThread::join() { thread.join(); }

void dbThread::detach() { thread.detach(); }

bool dbThread::isValid() const { return thread.isStarted(); }

long dbThread::currentThreadId() { return platform::currentThreadId(); }

int dbThread::numberOfProcessors() { return platform::processorCount(); }

void dbThreadContextSlotFailed() {
  dbAssertionFailed("index != TLS_OUT_OF_INDEXES", kSyncFile, 285);
}

// --- Named objects ---------------------------------------------------------

int dbInitMutex::open(const char* name) { return lock.open(name); }

void dbInitMutex::release() { lock.release(); }

bool dbInitMutex::claimSole() { return lock.claimSole(); }

void dbInitMutex::close() { lock.close(); }

bool dbSharedCriticalSection::create(const char* name, int* count) {
  *count = 1;
  this->count = count;
  return mutex.open(name, true);
}

bool dbSharedCriticalSection::open(const char* name, int* count) {
  this->count = count;
  return mutex.open(name, false);
}

void dbSharedCriticalSection::enter() {
  // OwnerDied: a process ended inside the section; we carry on, as the
  // engine's lock time-outs take over locks of dead holders.
  platform::SharedMutex::Locked rc = mutex.lock();
  dbFatalAssert(rc != platform::SharedMutex::Locked::Failed, "rc == WAIT_OBJECT_0", kSyncFile, 347);
  *count = 0;
}

void dbSharedCriticalSection::leave() {
  *count = 1;
  [[maybe_unused]] bool held = mutex.unlock();
  assert(held && "leave() without enter()");
}

void dbSharedCriticalSection::close() {
  mutex.close();
  count = nullptr;
}

bool dbSharedMemory::open(const char* name, size_t size) {
  return region.open(name, size) != platform::SharedRegion::Opened::Failed;
}

void dbSharedMemory::close() { region.close(); }

// --- dbThreadPool ----------------------------------------------------------

dbPooledThread::dbPooledThread(dbThreadPool* pool) : pool(pool) {
  startSem.open();
  doneSem.open();
  thread.create(body, this);
}

dbPooledThread::~dbPooledThread() {
  startSem.close();
  doneSem.close();
}

// Runs one job per start signal until stopped. Unlike the loop it replaces,
// it does not hold the pool's mutex: a job that itself used the pool (or
// ran long) would otherwise block every create() and join().
void dbPooledThread::body(void* arg) {
  dbPooledThread* t = static_cast<dbPooledThread*>(arg);
  for (;;) {
    t->startSem.wait();
    if (!t->running.load()) break;
    t->f(t->arg);
    t->doneSem.signal();
  }
  t->doneSem.signal();
}

void dbPooledThread::stop() {
  if (!thread.isValid()) return;
  running.store(false);
  startSem.signal();
  doneSem.wait();
  thread.join();
}

dbPooledThread* dbThreadPool::create(dbThread::thread_proc_t f, void* arg) {
  dbPooledThread* t;
  {
    dbCriticalSection cs(mutex);
    t = freeThreads;
    if (t != nullptr) freeThreads = t->next;
  }
  if (t == nullptr) t = new dbPooledThread(this);
  t->next = nullptr;
  t->f = f;
  t->arg = arg;
  if (t->thread.isValid()) {
    t->startSem.signal();
  } else {
    // No thread could be started: do the job here, so join() still works.
    f(arg);
    t->doneSem.signal();
  }
  return t;
}

void dbThreadPool::join(dbPooledThread* t) {
  assert(t->pool == this);
  t->doneSem.wait();
  dbCriticalSection cs(mutex);
  t->next = freeThreads;
  freeThreads = t;
}

dbThreadPool::~dbThreadPool() {
  dbCriticalSection cs(mutex);
  while (freeThreads != nullptr) {
    dbPooledThread* t = freeThreads;
    freeThreads = t->next;
    t->stop();
    delete t;
  }
}
