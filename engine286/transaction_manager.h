// dbTransactionManager: this process's bookkeeping of the transactions of
// one database: the threads attached to it (their contexts), which of them
// are inside a transaction (admission), who reads through the root view
// the threads of the process share, and the taking and releasing of the
// locks between threads and processes (transaction_locks.cpp).
//
// Every engine call that works on the shared state is a visit of the
// calling thread's context; a context is admitted from the start of its
// first visit until it holds no lock and no visit of it is left. close()
// and the destructor of the database turn new admissions away and wait
// until only the closing thread's context is admitted, so nothing is freed
// or unmapped under another thread.
//
// The threads of this process that hold a lock share one view of the roots
// (the working index pointer and sizes the database loads, the mapping).
// The exclusive lock's holder loads it (it is alone); a thread that takes
// the shared lock loads it only when no other thread of the process reads
// through it, and else reads through the view already there: while any
// thread of this process holds a lock, no other transaction can commit
// except the one under way that let it in, whose committed state that view
// shows. So the view never changes under a thread that reads it. Loading
// the roots is the database's (transaction.cpp), and so is the order of a
// transaction's begin and end. The locks' state is in the database's
// shared monitor, under its critical section (`cs`), which the commit, the
// allocation and the map of rows to tables share: the database hands the
// manager its root view (root_view.h), which points at the monitor, and
// its lock objects (dbLockObjects: the section, the lock semaphores and
// the mutator section).
//
// Thread safety: the admission and view state changes under
// transactionsMutex only. A transaction's begin and end take it as few
// times as they can: the database does admission, lock and view changes
// in one hold (a dbHold), calling the operations named "...Held", which
// take the hold as proof. The mutex may be held while the monitor's shared
// section is entered (never the other way round), but never while a
// thread waits for a lock; it is never locked twice by one thread. The
// list of contexts has its own mutex (threadContextsMutex), taken after the
// database's delayed-commit mutex where both are held. A context's lock
// flags are its thread's (and, for a handed-over commit, the delayed-commit
// thread's).
//
// The open state is atomic, and a destroyed database keeps saying so,
// because threads that were never joined (the server's workers) may still
// call in while static destructors run at exit: they are refused without
// touching anything the destructor freed.
//
// The lock invariants. The code that keeps one cites it as "(L1)" and so
// on; the commit's own invariants (C1 to C7) are in transaction.cpp.
//
//   L1. Every access to a database's shared state (its mapping, its roots,
//       the monitor's commit bookkeeping) happens inside a transaction of
//       an attached thread that holds the shared lock (reads) or the
//       exclusive lock (writes); a mutator of a concurrent-update database
//       holds the mutator section instead, and the exclusive lock while it
//       commits or grows the file. The locks are the same between the
//       threads of a process and between processes.
//   L2. The lock state (readers, writers, the waiting readers and writers,
//       upgradeWaiting, owner) lives in the shared monitor and changes only
//       inside the shared critical section `cs`. writers is 0 or 1 and
//       excludes readers; owner names the exclusive lock's holder.
//   L3. Nobody waits for a lock inside `cs` or while holding
//       transactionsMutex: waits happen outside both, on the writers',
//       readers' and upgrade semaphores.
//   L4. Whoever releases a lock hands it to its waiters inside `cs` (sets
//       the counters as if they had taken it: writers 1 for the one writer,
//       each reader let in counted among the readers) before waking them:
//       one post per waiter handed the lock, sent after leaving `cs` and
//       transactionsMutex (dbHandOver). A woken waiter takes the lock only
//       when the counters say it was handed to it.
//   L5. Writers go before new readers: a reader waits while a writer holds
//       the lock or waits for it, and a release hands the lock to a waiting
//       upgrade or writer before the waiting readers.
//   L6. transactionsMutex is taken before `cs`, never after it, and neither
//       twice by one thread; the delayed commit's stop-timer mutex is taken
//       before threadContextsMutex.
//   L7. A context is admitted while it holds a lock or is inside a visit;
//       close and the destructor turn new admissions away and wait until
//       only the closer's context is admitted, so that nothing is unmapped
//       or freed under another thread.
//   L8. The process's root view is loaded only by the exclusive lock's
//       holder or by the first thread of the process to read through it; a
//       thread joins the view after taking its lock and leaves it before
//       its lock is released, so the view never changes under a reader.
//   L9. A waiter whose time-out passes with nothing handed over takes the
//       holder for dead and takes its place: a dead writer's changes are
//       thrown away first. A thread that finds its exclusive lock owned by
//       another is told so (dbLockRevoked) at its next lock request or
//       commit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "engine286/file_format.h"
#include "engine286/sync_w32.h"

// Something a transaction holds open for a thread (a cursor): the end of
// the thread's transaction resets it. It links itself into its thread's
// context while open.
class dbTransactionCursor : public dbL2List {
 public:
  virtual ~dbTransactionCursor() = default;
  // Forgets the selection and unlinks itself from the thread's list.
  virtual void reset() = 0;
  // This thread changed the record `oid` (`removed`: removed it): a cursor
  // positioned on it fetches it again or loses its current record.
  virtual void recordChanged(oid_t oid, bool removed) = 0;
};

// One per attached thread, linked into its database's list of contexts.
struct dbDatabaseThreadContext : dbL2List {
  bool readAccess = false;       // holds the shared lock
  bool writeAccess = false;      // holds the exclusive lock
  int concurrentId = 0;          // commit number at the last precommit
  bool mutatorCSLocked = false;  // holds the mutator section (access type 3)
  dbL2List cursors;              // open dbTransactionCursors of the thread
  long currThread = 0;           // system thread id
  bool commitDelayed = false;    // commit handed to the delayed-commit thread
  bool removeContext = false;    // free this context after that commit
  int32_t token = 0;             // this context in the monitor's delayed-commit field
  // The transaction manager's bookkeeping of the thread, changed under its
  // transactionsMutex only.
  int visits = 0;                // engine calls of the thread in progress
  bool admitted = false;         // counted among the process's transactions
  bool usesRootView = false;     // reads through the process's root view
};

class dbDatabaseInternals;
struct dbRootView;

// The wake-up of the waiters a released lock was handed to: the monitor
// says who holds the lock once the shared section is left, and the post on
// their semaphore follows outside every hold. A waiter woken inside a hold
// would block at once on the section or on transactionsMutex, and the
// waker, often preempted by the thread it woke, would sleep holding both
// while every other thread of the process queues behind it.
struct dbHandOver {
  dbSemaphore* sem = nullptr;
  unsigned count = 0;
  void to(dbSemaphore& waiters, unsigned n) {
    sem = &waiters;
    count = n;
  }
  bool pending() const { return sem != nullptr; }
  // Posts the counts (wakes one sleeper per count); nothing when none is
  // pending.
  void wake();
};

// The named objects of a database that its locks are taken with, between
// the threads of a process and between processes. The database opens and
// closes them with its other shared objects and hands them to its
// transaction manager, which takes and releases the locks in them; the
// lock counters themselves are in the shared monitor (root_view.h),
// inside `cs` (L2).
struct dbLockObjects {
  // The shared monitor's critical section (L2), which the commit, the
  // allocation and the map of rows to tables enter as well (L6).
  dbSharedCriticalSection cs;
  // The section a mutator of a concurrent-update database holds (L1).
  dbSharedCriticalSection mutatorCS;
  // What waiters wait on outside `cs` (L3): the waiting writers, the
  // waiting readers, a waiting upgrade.
  dbSemaphore writeSem;
  dbSemaphore readSem;
  dbSemaphore upgradeSem;
  // Milliseconds a waiter waits with nothing handed over before it takes
  // the holder for dead (L9); INFINITE_TIMEOUT waits without limit.
  unsigned waitLockTimeout = INFINITE_TIMEOUT;
};

class dbTransactionManager {
 public:
  // The bookkeeping of `db`'s transactions. Its locks are taken, once the
  // database is open, with `locks` in the lock state of the shared monitor
  // that `rootView` points at, both the database's; from `db` it asks
  // only what is public (its access type, the take-over of a dead writer,
  // the reporting of errors).
  dbTransactionManager(dbDatabaseInternals& db, dbRootView& rootView, dbLockObjects& locks)
      : db(db), rootView(rootView), locks(locks) {}
  dbTransactionManager(const dbTransactionManager&) = delete;
  dbTransactionManager& operator=(const dbTransactionManager&) = delete;

  // ---- Thread contexts ----

  // The calling thread's context, or null when it has none.
  dbDatabaseThreadContext* ownContext() { return threadContext.get(); }
  // The same, but null as well once the database is destroyed.
  dbDatabaseThreadContext* currentContext();
  // Gives the calling thread its context (nothing when it has one or the
  // database is destroyed).
  void attachThread();
  // The calling thread no longer has a context (its context is not freed).
  void forgetOwnContext() { threadContext.set(nullptr); }
  // Unlinks `ctx` from the list and frees it.
  void freeContext(dbDatabaseThreadContext* ctx);
  // Frees every context (destruction).
  void deleteThreadContexts();
  // Frees the calling thread's context; the others are kept for their
  // threads, their precommit number reset (close, failed open).
  void releaseThreadContexts();

  // ---- Admission ----

  bool isClosed() const { return openState == dbClosed; }
  // Neither open nor being closed: transactions are refused at once.
  bool isClosedOrDestroyed() const { return openState == dbClosed || openState == dbDestroyed; }
  bool isOpenForTransactions() const { return openState == dbOpenForTransactions; }
  // Open lets transactions in.
  void openForTransactions() { openState = dbOpenForTransactions; }
  // The database's destructor: every later call is refused.
  void markDestroyed() { openState = dbDestroyed; }
  // Back to closed: no context admitted, nobody in the root view.
  void endOfOpen();

  // Admits `ctx` for one visit; false (nothing counted) when transactions
  // are turned away and `ctx` is neither admitted already nor the closer's.
  bool admit(dbDatabaseThreadContext* ctx);
  void endVisit(dbDatabaseThreadContext* ctx);
  // Turns new transactions away and waits until no context but the
  // caller's `ctx` (may be null) is admitted.
  void shutOutTransactions(dbDatabaseThreadContext* ctx);

  class dbVisit;

  // ---- Inside one hold of transactionsMutex ----

  // One hold of transactionsMutex, for its scope.
  class dbHold {
   public:
    explicit dbHold(dbTransactionManager& txns) : guard(txns.transactionsMutex) {}
    dbHold(const dbHold&) = delete;
    dbHold& operator=(const dbHold&) = delete;

   private:
    std::lock_guard<std::mutex> guard;
  };

  // Would `ctx` be admitted now?
  bool admissionOpenTo(dbHold const&, dbDatabaseThreadContext const* ctx) const;
  // Admits `ctx` (no visit counted); false when admissionOpenTo says no.
  bool admitHeld(dbHold const&, dbDatabaseThreadContext* ctx);
  // Ends the admission of a context that holds no lock and is in no visit.
  void settleAdmissionHeld(dbHold const&, dbDatabaseThreadContext* ctx);
  // Does `ctx`, with its lock just taken, load the view (see above)?
  bool mustLoadRootView(dbHold const&, dbDatabaseThreadContext const* ctx) const;
  void enterRootViewHeld(dbHold const&, dbDatabaseThreadContext* ctx);
  // Before the thread's lock is released.
  void leaveRootViewHeld(dbHold const&, dbDatabaseThreadContext* ctx);

  // ---- Locks (transaction_locks.cpp), of the database while it is open ----

  // Takes the exclusive lock for `ctx`, or upgrades its shared lock; waits
  // while others hold a lock. Reports a revoked lock (the thread holds it
  // already but the monitor names another owner) and an upgrade while
  // another upgrade waits (deadlock). Never inside transactionsMutex.
  void takeExclusiveLock(dbDatabaseThreadContext* ctx);
  // Takes the shared lock for `ctx` (nothing when it holds a lock); waits
  // while a writer holds the lock or waits for it. Never inside
  // transactionsMutex.
  void takeSharedLock(dbDatabaseThreadContext* ctx);
  // A mutator of a concurrent-update database enters the mutator section
  // (nothing when it is inside); waits while another mutator is.
  void enterMutatorSection(dbDatabaseThreadContext* ctx);
  // Gives the thread's lock (and mutator section) back and hands it to
  // waiters, whom `handOver` is left to wake; nothing waits, so it may run
  // inside a dbHold. False when the monitor's lock state was not the one
  // an exclusive holder leaves.
  bool releaseLocks(dbDatabaseThreadContext* ctx, dbHandOver& handOver);

 private:
  dbDatabaseInternals& db;
  dbRootView& rootView;
  dbLockObjects& locks;

  dbThreadContext<dbDatabaseThreadContext> threadContext;
  dbL2List threadContexts;
  dbMutex threadContextsMutex;

  enum dbOpenState { dbClosed, dbOpenForTransactions, dbClosing, dbDestroyed };
  std::atomic<dbOpenState> openState{dbClosed};
  std::mutex transactionsMutex;
  std::condition_variable transactionsEnded;          // an admission ended
  dbDatabaseThreadContext* closingContext = nullptr;  // admitted while closing
  int admittedContexts = 0;
  int rootViewUsers = 0;
};

// One engine call of a thread (see admit()): admits the thread's context
// for the call's duration, or says it was turned away.
class dbTransactionManager::dbVisit {
 public:
  dbVisit(dbTransactionManager& txns, dbDatabaseThreadContext* ctx)
      : txns(txns), ctx(ctx), admitted(txns.admit(ctx)) {}
  ~dbVisit() {
    if (admitted) txns.endVisit(ctx);
  }
  dbVisit(const dbVisit&) = delete;
  dbVisit& operator=(const dbVisit&) = delete;
  explicit operator bool() const { return admitted; }
  // Ends the visit inside a hold of transactionsMutex whose holder
  // settles the context's admission afterwards (when it may end), so that
  // the destructor need not take the mutex again.
  void endInsideHold(dbHold const&) {
    if (!admitted) return;
    admitted = false;
    ctx->visits -= 1;
  }

 private:
  dbTransactionManager& txns;
  dbDatabaseThreadContext* ctx;
  bool admitted;
};
