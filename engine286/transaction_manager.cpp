// dbTransactionManager: the thread contexts, the admission of this
// process's transactions and the users of the shared root view.
//
// Why a shared view needs care: loading the roots sets process-wide members
// of the database (the working index pointer, the index sizes, the
// mapping). A commit lets waiting readers in while it still switches the
// roots over; were every reader to load the roots again, one could rewrite
// the view while another reads through it, or while the committer copies
// into the arrays, and after a commit that grew the index a stale pointer
// could aim that copy at a freed array. Here the view is loaded only by a
// thread that is alone in using it.
#include "engine286/transaction_manager.h"


// ---------------------------------------------------------------------------
// Thread contexts

dbDatabaseThreadContext* dbTransactionManager::currentContext() {
  if (openState == dbDestroyed) return nullptr;
  return threadContext.get();
}

void dbTransactionManager::attachThread() {
  if (openState == dbDestroyed || threadContext.get() != nullptr) return;
  dbDatabaseThreadContext* ctx = new dbDatabaseThreadContext;
  ctx->currThread = dbThread::currentThreadId();
  {
    dbCriticalSection guard(threadContextsMutex);
    threadContexts.link(ctx);
  }
  threadContext.set(ctx);
}

void dbTransactionManager::freeContext(dbDatabaseThreadContext* ctx) {
  dbCriticalSection guard(threadContextsMutex);
  ctx->unlink();
  delete ctx;
}

void dbTransactionManager::deleteThreadContexts() {
  dbCriticalSection guard(threadContextsMutex);
  while (!threadContexts.isEmpty()) {
    dbDatabaseThreadContext* ctx = static_cast<dbDatabaseThreadContext*>(threadContexts.next);
    ctx->unlink();
    delete ctx;
  }
  threadContext.set(nullptr);
}

void dbTransactionManager::releaseThreadContexts() {
  dbDatabaseThreadContext* own = threadContext.get();
  threadContext.set(nullptr);
  dbCriticalSection guard(threadContextsMutex);
  // Other threads keep theirs (their slots point at them); none holds a
  // lock or a visit now. Their precommit number belongs to this open.
  for (dbL2List* p = threadContexts.next; p != &threadContexts; p = p->next) {
    static_cast<dbDatabaseThreadContext*>(p)->concurrentId = 0;
  }
  if (own != nullptr) {
    own->unlink();
    delete own;
  }
}

// ---------------------------------------------------------------------------
// Admission

bool dbTransactionManager::admissionOpenTo(dbHold const&, dbDatabaseThreadContext const* ctx) const {
  return ctx->admitted || openState == dbOpenForTransactions || ctx == closingContext;
}

bool dbTransactionManager::admitHeld(dbHold const& hold, dbDatabaseThreadContext* ctx) {
  if (!admissionOpenTo(hold, ctx)) return false;
  if (!ctx->admitted) {
    ctx->admitted = true;
    admittedContexts += 1;
  }
  return true;
}

bool dbTransactionManager::admit(dbDatabaseThreadContext* ctx) {
  dbHold hold(*this);
  if (!admitHeld(hold, ctx)) return false;
  ctx->visits += 1;
  return true;
}

void dbTransactionManager::endVisit(dbDatabaseThreadContext* ctx) {
  dbHold hold(*this);
  ctx->visits -= 1;
  settleAdmissionHeld(hold, ctx);
}

void dbTransactionManager::settleAdmissionHeld(dbHold const&, dbDatabaseThreadContext* ctx) {
  // A thread holds its lock exactly while it reads through the root view
  // (joined once the lock is taken, left before it goes); that flag, unlike
  // the lock flags, changes only under this mutex, also when the
  // delayed-commit thread ends a transaction handed to it.
  if (!ctx->admitted || ctx->visits != 0 || ctx->usesRootView) return;
  ctx->admitted = false;
  admittedContexts -= 1;
  // Only a close waits for admissions to end, and it has set the state
  // (under this mutex) before it waits.
  if (openState != dbOpenForTransactions) transactionsEnded.notify_all();
}

// (L7)
void dbTransactionManager::shutOutTransactions(dbDatabaseThreadContext* ctx) {
  std::unique_lock<std::mutex> lock(transactionsMutex);
  if (openState == dbOpenForTransactions) openState = dbClosing;
  closingContext = ctx;
  transactionsEnded.wait(lock, [&] { return admittedContexts == (ctx != nullptr && ctx->admitted ? 1 : 0); });
}

void dbTransactionManager::endOfOpen() {
  dbHold hold(*this);
  // The closing thread's context went with its admission and view.
  admittedContexts = 0;
  rootViewUsers = 0;
  openState = dbClosed;
  closingContext = nullptr;
}

// ---------------------------------------------------------------------------
// The root view

bool dbTransactionManager::mustLoadRootView(dbHold const&, dbDatabaseThreadContext const* ctx) const {
  // The exclusive lock's holder (or a mutator) works on the working root
  // and is the only thread of the process holding a lock: it loads. A
  // reader loads when nobody else of this process reads through the view
  // (L8).
  bool writer = ctx->writeAccess || ctx->mutatorCSLocked;
  return writer || (!ctx->usesRootView && rootViewUsers == 0);
}

void dbTransactionManager::enterRootViewHeld(dbHold const&, dbDatabaseThreadContext* ctx) {
  if (ctx->usesRootView) return;
  ctx->usesRootView = true;
  rootViewUsers += 1;
}

void dbTransactionManager::leaveRootViewHeld(dbHold const&, dbDatabaseThreadContext* ctx) {
  if (!ctx->usesRootView) return;
  ctx->usesRootView = false;
  rootViewUsers -= 1;
}
