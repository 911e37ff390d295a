// This process's side of transactions: which threads are inside one (so
// that close and destruction wait for them and turn new ones away), and the
// root view the threads of this process share while they hold locks.
//
// Why a shared view needs care: loading the roots sets process-wide members
// (currIndex, the index sizes, the mapping). A commit lets waiting readers
// in while it still switches the roots over; were every reader to load the
// roots again, one could rewrite the view while another reads through it,
// or while the committer copies into the arrays, and after a commit that
// grew the index a stale pointer could aim that copy at a freed array.
// Here the view is loaded only by a thread that is alone in using it.
//
// The functions named "...Held" run inside a hold of transactionsMutex that
// their caller has taken, so that the steps of a transaction's begin or end
// that follow each other without waiting share one hold. The mutex may be
// held while the monitor's shared section is entered (never the other way
// round), but never while a thread waits for a lock.
#include <mutex>

#include "engine286/database.h"

dbDatabaseThreadContext* dbDatabase::currentContext() {
  if (openState == dbDestroyed) return nullptr;
  return threadContext.get();
}

bool dbDatabase::admissionOpenTo(dbDatabaseThreadContext const* ctx) const {
  return ctx->admitted || openState == dbOpenForTransactions || ctx == closingContext;
}

bool dbDatabase::admitHeld(dbDatabaseThreadContext* ctx) {
  if (!admissionOpenTo(ctx)) return false;
  if (!ctx->admitted) {
    ctx->admitted = true;
    admittedContexts += 1;
  }
  return true;
}

bool dbDatabase::admit(dbDatabaseThreadContext* ctx) {
  std::lock_guard<std::mutex> guard(transactionsMutex);
  if (!admitHeld(ctx)) return false;
  ctx->visits += 1;
  return true;
}

void dbDatabase::endVisit(dbDatabaseThreadContext* ctx) {
  std::lock_guard<std::mutex> guard(transactionsMutex);
  ctx->visits -= 1;
  settleAdmissionHeld(ctx);
}

void dbDatabase::settleAdmissionHeld(dbDatabaseThreadContext* ctx) {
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

bool dbDatabase::mustLoadRootView(dbDatabaseThreadContext const* ctx) const {
  // The exclusive lock's holder (or a mutator) works on the working root
  // and is the only thread of the process holding a lock: it loads. A
  // reader loads when nobody else of this process reads through the view.
  bool writer = ctx->writeAccess || ctx->mutatorCSLocked;
  return writer || (!ctx->usesRootView && rootViewUsers == 0);
}

void dbDatabase::enterRootViewHeld(dbDatabaseThreadContext* ctx) {
  if (ctx->usesRootView) return;
  ctx->usesRootView = true;
  rootViewUsers += 1;
}

void dbDatabase::leaveRootViewHeld(dbDatabaseThreadContext* ctx) {
  if (!ctx->usesRootView) return;
  ctx->usesRootView = false;
  rootViewUsers -= 1;
}

int dbDatabase::joinRootView(dbDatabaseThreadContext* ctx, dbVisit& visit) {
  std::lock_guard<std::mutex> guard(transactionsMutex);
  if (mustLoadRootView(ctx)) {
    if (int rc = loadRootView()) return rc;
  }
  enterRootViewHeld(ctx);
  // Inside the view the context stays admitted: ending the visit here
  // settles nothing.
  visit.endInsideHold();
  return 0;
}

void dbDatabase::shutOutTransactions(dbDatabaseThreadContext* ctx) {
  std::unique_lock<std::mutex> lock(transactionsMutex);
  if (openState == dbOpenForTransactions) openState = dbClosing;
  closingContext = ctx;
  transactionsEnded.wait(lock, [&] { return admittedContexts == (ctx != nullptr && ctx->admitted ? 1 : 0); });
}
