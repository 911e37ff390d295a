// This process's side of transactions: which threads are inside one (so
// that close and destruction wait for them and turn new ones away), and the
// root view the threads of this process share while they hold locks.
//
// Why a shared view needs care: loadRoots sets process-wide members
// (currIndex, the index sizes, the mapping). A commit lets waiting readers
// in while it still switches the roots over; were every reader to load the
// roots again, one could rewrite the view while another reads through it,
// or while the committer copies into the arrays, and after a commit that
// grew the index a stale pointer could aim that copy at a freed array.
// Here the view is loaded only by a thread that is alone in using it.
#include <mutex>

#include "engine286/database.h"

dbDatabaseThreadContext* dbDatabase::currentContext() {
  if (openState == dbDestroyed) return nullptr;
  return threadContext.get();
}

bool dbDatabase::admit(dbDatabaseThreadContext* ctx) {
  std::lock_guard<std::recursive_mutex> guard(transactionsMutex);
  if (!ctx->admitted) {
    if (openState != dbOpenForTransactions && ctx != closingContext) return false;
    ctx->admitted = true;
    admittedContexts += 1;
  }
  ctx->visits += 1;
  return true;
}

void dbDatabase::endVisit(dbDatabaseThreadContext* ctx) {
  std::lock_guard<std::recursive_mutex> guard(transactionsMutex);
  ctx->visits -= 1;
  settleAdmission(ctx);
}

void dbDatabase::settleAdmission(dbDatabaseThreadContext* ctx) {
  std::lock_guard<std::recursive_mutex> guard(transactionsMutex);
  // A thread holds its lock exactly while it reads through the root view
  // (joined once the lock is taken, left before it goes); that flag, unlike
  // the lock flags, changes only under this mutex, also when the
  // delayed-commit thread ends a transaction handed to it.
  if (!ctx->admitted || ctx->visits != 0 || ctx->usesRootView) return;
  ctx->admitted = false;
  admittedContexts -= 1;
  transactionsEnded.notify_all();
}

bool dbDatabase::joinRootView(dbDatabaseThreadContext* ctx) {
  std::lock_guard<std::recursive_mutex> guard(transactionsMutex);
  // The exclusive lock's holder (or a mutator) works on the working root
  // and is the only thread of the process holding a lock: it loads. A
  // reader loads when nobody else of this process reads through the view.
  bool writer = ctx->writeAccess || ctx->mutatorCSLocked;
  if (writer || (!ctx->usesRootView && rootViewUsers == 0)) {
    if (!checkFileVersion()) return false;
    loadRoots();
  }
  if (!ctx->usesRootView) {
    ctx->usesRootView = true;
    rootViewUsers += 1;
  }
  return true;
}

void dbDatabase::leaveRootView(dbDatabaseThreadContext* ctx) {
  std::lock_guard<std::recursive_mutex> guard(transactionsMutex);
  if (!ctx->usesRootView) return;
  ctx->usesRootView = false;
  rootViewUsers -= 1;
}

void dbDatabase::shutOutTransactions(dbDatabaseThreadContext* ctx) {
  std::unique_lock<std::recursive_mutex> lock(transactionsMutex);
  if (openState == dbOpenForTransactions) openState = dbClosing;
  closingContext = ctx;
  transactionsEnded.wait(lock, [&] { return admittedContexts == (ctx != nullptr && ctx->admitted ? 1 : 0); });
}
