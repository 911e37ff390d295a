// Transactions: beginning and ending them, commit by switching roots,
// rollback, recovery of a file that was not closed, following another
// process's growth of the file, and the optional delayed commit.
//
// The locks are taken and released by the transaction manager
// (transaction_locks.cpp); which threads of this process are inside a
// transaction, and who reads through the shared root view, is its
// bookkeeping too (transaction_manager.h). A transaction's begin and end
// here change that bookkeeping, the lock and the view in one hold of its
// mutex (two when the lock is handed to a waiter). The lock state and the
// commit bookkeeping live in the shared monitor and change only inside its
// critical section. Whoever releases a lock hands it over (sets the monitor's counters for
// the waiter) inside the section and wakes the waiter once out of every
// hold (dbHandOver). Writers go before new readers. The lock invariants
// L1 to L9 are listed in transaction_manager.h.
//
// The commit invariants. The code that keeps one cites it as "(C1)" and so
// on.
//
//   C1. An object the committed state still uses (isShared: its id existed
//       when the transaction began and both index arrays hold the same
//       entry for it) is never written in place: put() and putRow() copy
//       it first and point its working entry at the copy.
//   C2. Space the committed state still uses is never freed before the
//       root switch: it is cloned (cloneBitmap) instead of freed, and the
//       commit frees what its transaction replaced only once nothing more
//       is allocated before the switch (dbAllocationBan).
//   C3. Everything of the new state but the header reaches the disk before
//       the header; the header page, with `curr` naming the new root in its
//       first sector, is flushed last. A crash at any point leaves the old
//       or the new committed state, never a mixture. A flush that fails
//       before the switch gives the transaction up; one that fails after
//       it refuses further work until the database is reopened.
//   C4. While a commit switches roots its committer holds a shared lock
//       and lets the waiting readers in: they read the working root, which
//       already is the new state, and the root words change inside `cs`.
//       The old root's array is brought up to the new state before the
//       commit number moves on and the monitor names the new root
//       committed.
//   C5. Every id whose working entry changes in a transaction has its
//       dirty-page bit set (setPos, markDirtyPage); commit and rollback copy
//       only the marked pages of the index and clear their bits, and find
//       them a bitmap word at a time (forEachDirtyPage), so that what they
//       cost follows what the transaction changed, not the index's length.
//   C6. A rollback and a recovery set the working root back to the
//       committed one and forget whatever described the state thrown away:
//       the allocator's cursors and hints, the links to appended rows, the
//       map of rows to tables.
//   C7. The header's `dirty` mark is set, and on disk, before the first
//       change after open (setDirty); only a close that holds the exclusive
//       lock and leaves nothing uncommitted clears it.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "engine286/database.h"

namespace {

char const* const dbFlushFailedMessage = "Failed to flush database file";
char const* const dbMustReopenMessage = "Database must be reopened after a failed flush";
char const* const dbNotOpenMessage = "Database is not open";

// Sets the working root back to the committed one: the same ids in use and
// free list, on the committed root's shadow array (and with its array as
// the shadow).
void startWorkingRoot(dbRoot& working, dbRoot const& committed) {
  working.index = committed.shadowIndex;
  working.indexSize = committed.shadowIndexSize;
  working.indexUsed = committed.indexUsed;
  working.freeList = committed.freeList;
  working.shadowIndex = committed.index;
  working.shadowIndexSize = committed.indexSize;
}

// Calls `visit(page)` for each page below `pages` whose bit is set in the
// dirty-page bitmap `bits`, in rising order (C5). A word of 32 clean pages
// costs one test. The bits are read afresh after each visit, since a visit
// may set or clear bits (freeing space copies a bitmap page, whose id's
// page then becomes dirty), as a page-by-page walk would see them.
template <class Visit>
void forEachDirtyPage(uint32_t const* bits, size_t pages, Visit visit) {
  for (size_t page = 0; page < pages;) {
    uint32_t rest = bits[page / 32] >> (page % 32);
    if (rest == 0) {
      page = (page / 32 + 1) * 32;
      continue;
    }
    page += size_t(std::countr_zero(rest));
    if (page >= pages) break;
    visit(page);
    page += 1;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks

bool dbDatabaseInternals::beginTransaction(dbLockType type) {
  dbDatabaseThreadContext* ctx;
  return startTransaction(type, ctx) == nullptr;
}

dbDatabaseThreadContext* dbDatabaseInternals::requireTransaction(dbLockType type) {
  dbDatabaseThreadContext* ctx;
  if (char const* refusal = startTransaction(type, ctx)) throw dbException(dbOpenError, refusal);
  return ctx;
}

void dbDatabaseInternals::requireOpen() {
  if (opened) return;
  handleError(dbOpenError, dbNotOpenMessage);
  throw dbException(dbOpenError, dbNotOpenMessage);
}

char const* dbDatabaseInternals::startTransaction(dbLockType type, dbDatabaseThreadContext*& ctx) {
  auto refuse = [this](char const* why) {
    handleError(dbOpenError, why);
    return why;
  };
  ctx = nullptr;
  if (transactions.isClosedOrDestroyed()) return refuse(dbNotOpenMessage);
  ctx = transactions.ownContext();
  dbCheck(ctx != nullptr);  // every thread that uses the database is attached (L1)
  // Without delayed commits only this thread changes its lock flags and
  // view, so they can be looked at before anything is taken.
  if (commitDelay == 0 && flushFailure == 0) {
    if (holdsAlready(ctx, type)) return nullptr;
    if (type == dbSharedLock && accessType != dbConcurrentUpdate && beginReadAtOnce(ctx)) return nullptr;
  }
  dbVisit visit(transactions, ctx);
  if (!visit) return refuse(dbNotOpenMessage);
  if (flushFailure != 0) handleError(dbFileError, dbMustReopenMessage, flushFailure);
  if (foreignFile) return refuse("Failed to open database file: the database is open with another data file");
  bool delayed = commitDelay != 0 && type != dbCommitLock;
  if (delayed) takeBackDelayedCommit(ctx);
  if (accessType == dbConcurrentUpdate && type != dbCommitLock) {
    transactions.enterMutatorSection(ctx);
  } else if (type != dbSharedLock) {
    transactions.takeExclusiveLock(ctx);
    if (type == dbCommitLock) return nullptr;
  } else {
    transactions.takeSharedLock(ctx);
  }
  if (delayed) {
    dbMonitorSection section(locks.cs);
    rootView.monitor->pendingLockRequests -= 1;
  }
  if (int rc = joinRootView(ctx, visit)) {
    mappingFailed(ctx, rc);
    return "Failed to open database file";
  }
  return nullptr;
}

bool dbDatabaseInternals::holdsAlready(dbDatabaseThreadContext* ctx, dbLockType type) {
  // Inside the view the thread is admitted, and close waits for it.
  if (!ctx->usesRootView) return false;
  // A reader's view does not change while it holds the lock.
  if (type == dbSharedLock) return ctx->readAccess;
  // The exclusive lock's holder works on a view that only it changes
  // (allocation keeps the working index pointer and sizes current), so it
  // need not load the roots again: every insert, update and remove of a
  // transaction comes through here.
  if (type != dbExclusiveLock || !ctx->writeAccess) return false;
  if (accessType == dbConcurrentUpdate && !ctx->mutatorCSLocked) return false;
  if (rootView.monitor->owner != int32_t(ctx->currThread)) handleError(dbLockRevoked);  // (L9)
  return true;
}

bool dbDatabaseInternals::beginReadAtOnce(dbDatabaseThreadContext* ctx) {
  dbHold hold(transactions);
  // Failures and refusals are the ordinary way's to report.
  if (flushFailure != 0 || foreignFile || !transactions.admissionOpenTo(hold, ctx)) return false;
  if (ctx->readAccess || ctx->writeAccess || ctx->mutatorCSLocked) return false;
  bool load = transactions.mustLoadRootView(hold, ctx);
  {
    // The section inside the hold, never the other way round (L6).
    dbMonitorSection section(locks.cs);
    // Writers go before new readers: this reader would wait (L5).
    if (rootView.monitor->writers + rootView.monitor->waitingWriters != 0) return false;
    // Another process has grown the file: map it first, the ordinary way.
    if (load && rootView.monitor->mappingVersion != mappedVersion) return false;
    rootView.monitor->readers += 1;
    // The roots as the lock was taken: a commit that let readers in may
    // still be switching them, and any state it goes through until its end
    // is one a reader may load (see commitTransaction).
    if (load) loadRootsInSection();
  }
  transactions.admitHeld(hold, ctx);  // open to it: looked at above, in this hold
  ctx->readAccess = true;
  transactions.enterRootViewHeld(hold, ctx);
  return true;
}

int dbDatabaseInternals::joinRootView(dbDatabaseThreadContext* ctx, dbVisit& visit) {
  dbHold hold(transactions);
  if (transactions.mustLoadRootView(hold, ctx)) {
    if (int rc = loadRootView()) return rc;
  }
  transactions.enterRootViewHeld(hold, ctx);
  // Inside the view the context stays admitted: ending the visit here
  // settles nothing.
  visit.endInsideHold(hold);
  return 0;
}

void dbDatabaseInternals::loadRootsInSection() {
  int c = rootView.monitor->committedRoot;
  rootView.index[0] = reinterpret_cast<offs_t*>(baseAddr + rootView.header->root[0].index);
  rootView.index[1] = reinterpret_cast<offs_t*>(baseAddr + rootView.header->root[1].index);
  int working = accessType == dbConcurrentRead ? c : 1 - c;
  rootView.currIndex = rootView.index[working];
  rootView.currIndexSize = size_t(rootView.header->root[working].indexUsed);
  rootView.committedIndexSize = size_t(rootView.header->root[c].indexUsed);
}

// Inside the shared section: the exclusive lock's holder has not let go
// within the time-out and is taken for dead; its changes are thrown away
// (L9).
void dbDatabaseInternals::takeOverDeadWriter() {
  if (int rc = mapVersion(rootView.monitor->mappingVersion)) {
    reportMappingFailure(dbFileError, "Failed to reopen database file",
                         size_t(uint32_t(rootView.header->size)), rc);
  }
  rootView.monitor->owner = 0;
  rootView.monitor->commitInProgress = 0;
  rootView.monitor->uncommittedChanges = 0;
  recover();
}

void dbDatabaseInternals::endTransaction(dbDatabaseThreadContext* ctx) { endTransaction(ctx, nullptr); }

void dbDatabaseInternals::endTransaction(dbDatabaseThreadContext* ctx, dbVisit* visit) {
  while (!ctx->cursors.isEmpty()) {
    dbTransactionCursor* cursor = static_cast<dbTransactionCursor*>(ctx->cursors.next);
    cursor->unlink();
    cursor->reset();
  }
  bool consistent = true;
  dbHandOver handOver;
  {
    // One hold for leaving the view, releasing the lock and settling the
    // admission (and the visit the end belongs to): nothing here waits.
    // A lock handed to a waiter takes a second hold, after the wake-up.
    dbHold hold(transactions);
    // Before the lock goes: the next holder may load the view anew (L8).
    transactions.leaveRootViewHeld(hold, ctx);
    consistent = transactions.releaseLocks(ctx, handOver);
    if (!handOver.pending()) {
      if (visit != nullptr) visit->endInsideHold(hold);
      transactions.settleAdmissionHeld(hold, ctx);
    }
  }
  if (handOver.pending()) {
    // The wake-up goes out with no hold taken (L4); the context stays
    // admitted until it has, so that a close cannot take the semaphore away
    // first (L7).
    handOver.wake();
    dbHold hold(transactions);
    if (visit != nullptr) visit->endInsideHold(hold);
    transactions.settleAdmissionHeld(hold, ctx);
  }
  dbCheck(consistent);
}

// ---------------------------------------------------------------------------
// Commit

void dbDatabaseInternals::commit() {
  dbDatabaseThreadContext* ctx = currentContext();
  if (ctx != nullptr) commit(ctx);
}

void dbDatabaseInternals::commit(dbDatabaseThreadContext* ctx) {
  // The end of a read, the commonest commit: with nothing changed in this
  // process there is nothing to commit. The shared lock keeps the thread
  // admitted (close waits for it), so it needs no visit of its own, and
  // without delayed commits only this thread changes its lock flags.
  if (commitDelay == 0 && ctx->readAccess && !ctx->writeAccess && !ctx->mutatorCSLocked && !modified) {
    endTransaction(ctx);
    return;
  }
  // Turned away: the database is closed or closing, and this thread holds
  // no lock, so it has nothing to commit (a close commits what threads
  // left uncommitted).
  dbVisit visit(transactions, ctx);
  if (!visit) return;
  if (ctx->commitDelayed) return;
  if (ctx->writeAccess && rootView.monitor->owner != int32_t(ctx->currThread)) handleError(dbLockRevoked);  // (L9)
  // Without changes in this process there is nothing to commit, whatever
  // the monitor says: the common end of a read skips the section. (A
  // change another thread makes after this look is one made after this
  // commit.)
  bool hasChanges = false;
  if (modified) {
    dbMonitorSection section(locks.cs);
    hasChanges = modified && !rootView.monitor->commitInProgress &&
                 (rootView.monitor->uncommittedChanges || ctx->writeAccess || ctx->mutatorCSLocked ||
                  ctx->concurrentId == rootView.monitor->commitNumber);
  }
  if (!hasChanges) {
    if (ctx->writeAccess || ctx->readAccess || ctx->mutatorCSLocked) endTransaction(ctx, &visit);
    return;
  }
  if (!ctx->writeAccess) beginTransaction(accessType == dbConcurrentUpdate ? dbCommitLock : dbExclusiveLock);
  if (commitDelay != 0) {
    delayedCommit(ctx);
    return;
  }
  commitTransaction(ctx);
}

void dbDatabaseInternals::commitTransaction(dbDatabaseThreadContext* ctx) {
  int c = rootView.monitor->committedRoot;
  int w = 1 - c;
  dbRoot* roots = rootView.header->root;

  // The next working root needs an array as large as the working index.
  bool indexGrew = roots[c].indexSize < roots[w].indexSize;
  offs_t oldIndex = roots[c].index;
  size_t oldIndexBytes = size_t(roots[c].indexSize) * sizeof(offs_t);
  if (indexGrew) {
    offs_t shadow = allocate(size_t(roots[w].indexSize) * sizeof(offs_t));
    cloneBitmap(oldIndex, oldIndexBytes);
    roots[w].shadowIndex = shadow;
    roots[w].shadowIndexSize = roots[w].indexSize;
  }

  // Free the space of what this transaction replaced. Nothing is allocated
  // from here to the root switch, so the committed state's objects stay
  // intact until it no longer needs them (C2).
  {
    dbSpaceAllocator::dbAllocationBan ban(space);
    if (indexGrew) deallocate(oldIndex, oldIndexBytes);
    freeReplacedObjects();
  }

  // Everything of the new state but the header goes to disk first. The
  // header has the file's first page to itself and follows with the root
  // switch below: while `curr` on disk names the committed root, the
  // working root's words beside it are not read, and the switch then takes
  // them to disk together with `curr`, in the header's first sector, which
  // a disk writes whole (C3). Left out here, that page is written once per
  // commit instead of twice.
  if (int rc = file.flushPages(dbPageSize, file.getSize() - dbPageSize)) {
    // Nothing has changed on disk: give the transaction up.
    restoreWorkingState();
    endTransaction(ctx);
    handleError(dbFileError, dbFlushFailedMessage, rc);
    return;
  }

  // Keep a shared lock while the roots switch; waiting readers may come in
  // and read the working root, which is already the new state (C4).
  {
    dbHandOver handOver;
    {
      dbMonitorSection section(locks.cs);
      dbCheck(ctx->writeAccess);
      rootView.monitor->commitInProgress = 1;
      rootView.monitor->writers -= 1;
      rootView.monitor->readers += 1;
      rootView.monitor->owner = 0;
      if (accessType == dbConcurrentUpdate) rootView.monitor->committedRoot = w;
      if (rootView.monitor->waitingReaders != 0) {
        int admitted = rootView.monitor->waitingReaders;
        rootView.monitor->readers += admitted;
        rootView.monitor->waitingReaders = 0;
        handOver.to(locks.readSem, unsigned(admitted));
      }
    }
    handOver.wake();
  }
  ctx->writeAccess = false;
  ctx->readAccess = true;

  while (rootView.monitor->backupInProgress) backupCompletedEvent.wait(INFINITE_TIMEOUT);
  {
    dbMonitorSection section(locks.cs);
    rootView.header->curr = w;
  }
  if (int rc = file.flushPages(0, sizeof(dbHeader))) {
    // The new state is committed in memory but maybe not on disk: finish
    // the bookkeeping for the other users, then refuse further work here.
    flushFailure = rc;
  }

  // The old committed root becomes the working root: bring its array up to
  // the new committed state. Readers let in above read the new committed
  // root; those of other processes load the root words meanwhile, so the
  // words change inside the section. Nobody reads the new working array
  // before the commit number moves on below (C4). Only the pages marked
  // dirty are copied (C5).
  bool sameCapacity = roots[c].indexSize == roots[w].indexSize;
  {
    dbMonitorSection section(locks.cs);
    roots[c].indexUsed = int32_t(rootView.currIndexSize);
    roots[c].freeList = roots[w].freeList;
    if (!sameCapacity) {
      roots[c].index = roots[w].shadowIndex;
      roots[c].indexSize = roots[w].shadowIndexSize;
      roots[c].shadowIndex = roots[w].index;
      roots[c].shadowIndexSize = roots[w].indexSize;
    }
  }
  // (The index arrays are copied with memmove: a damaged file's allocation
  // bitmap may have let one array be placed over another.)
  if (sameCapacity) {
    offs_t* from = rootView.index[w];
    offs_t* to = rootView.index[c];
    size_t wholePages = rootView.currIndexSize / dbHandlesPerPage;
    uint32_t* dirty = rootView.monitor->dirtyPages;
    forEachDirtyPage(dirty, wholePages, [&](size_t page) {
      std::memmove(to + page * dbHandlesPerPage, from + page * dbHandlesPerPage, dbHandlesPerPage * sizeof(offs_t));
      dirty[page / 32] &= ~(1u << (page % 32));
    });
    std::memmove(to + wholePages * dbHandlesPerPage, from + wholePages * dbHandlesPerPage,
                (rootView.currIndexSize - wholePages * dbHandlesPerPage) * sizeof(offs_t));
    clearDirtyPages(size_t(roots[c].indexSize), wholePages);
  } else {
    rootView.index[c] = reinterpret_cast<offs_t*>(baseAddr + roots[c].index);
    std::memmove(rootView.index[c], rootView.index[w], rootView.currIndexSize * sizeof(offs_t));
    clearDirtyPages(std::max(size_t(roots[c].indexSize), size_t(roots[c].shadowIndexSize)));
  }

  space.forgetTransactionSize();
  int32_t commitNumber;
  {
    dbMonitorSection section(locks.cs);
    modified = false;
    rootView.monitor->uncommittedChanges = 0;
    rootView.monitor->commitInProgress = 0;
    if (accessType != dbConcurrentUpdate) rootView.monitor->committedRoot = w;
    commitNumber = rootView.monitor->commitNumber += 1;
  }
  space.committed(commitNumber);
  rowTables.committed(commitNumber);
  endTransaction(ctx);
  if (flushFailure != 0) handleError(dbFileError, dbFlushFailedMessage, flushFailure);
}

void dbDatabaseInternals::clearDirtyPages(size_t ids, size_t fromPage) {
  size_t pages = std::min((ids + dbHandlesPerPage - 1) / dbHandlesPerPage, dbDirtyPageBitmapSize * 8);
  for (size_t page = fromPage; page < pages;) {
    if (page % 32 == 0 && pages - page >= 32) {
      rootView.monitor->dirtyPages[page / 32] = 0;
      page += 32;
    } else {
      rootView.monitor->dirtyPages[page / 32] &= ~(1u << (page % 32));
      page += 1;
    }
  }
}

void dbDatabaseInternals::freeReplacedObjects() {
  offs_t const* committed = rootView.index[rootView.monitor->committedRoot];
  size_t n = rootView.committedIndexSize;
  size_t pages = (n + dbHandlesPerPage - 1) / dbHandlesPerPage;
  // The dirty pages, and the last page when the committed ids end inside
  // it: its new ids' entries are compared too.
  bool lastPartial = n % dbHandlesPerPage != 0;
  size_t lastVisited = SIZE_MAX;
  auto freeOnPage = [&](size_t page) {
    lastVisited = page;
    size_t end = std::min(n, (page + 1) * dbHandlesPerPage);
    // A transaction changes few entries of a page: runs of 16 (a cache
    // line of each array) that are equal in both are passed over at once.
    // The entries of a run that differ are read one by one, as freeing may
    // itself change working entries (a bitmap page it copies).
    constexpr size_t run = 16;
    for (size_t id = page * dbHandlesPerPage; id < end; id += run) {
      size_t runEnd = std::min(end, id + run);
      offs_t differs = 0;
      for (size_t k = id; k < runEnd; k++) differs |= committed[k] ^ rootView.currIndex[k];
      if (differs == 0) continue;
      for (size_t k = id; k < runEnd; k++) {
        offs_t old = committed[k];
        // An entry damaged in the file says nothing about space to free.
        if (!dbIsFreeEntry(old) && old != rootView.currIndex[k] && isObjectInsideFile(old)) {
          deallocate(old & ~dbFlagsMask, objectSize(old));
        }
      }
    }
  };
  forEachDirtyPage(rootView.monitor->dirtyPages, pages, freeOnPage);
  if (lastPartial && lastVisited != pages - 1) freeOnPage(pages - 1);
}

void dbDatabaseInternals::precommit() {
  dbDatabaseThreadContext* ctx = currentContext();
  if (ctx == nullptr) return;
  dbVisit visit(transactions, ctx);
  if (!visit) return;  // closed: no lock held, nothing to hand on
  dbCheck(accessType != dbConcurrentUpdate);
  if (!ctx->writeAccess && !ctx->readAccess) return;
  {
    dbMonitorSection section(locks.cs);
    ctx->concurrentId = rootView.monitor->commitNumber;
    if (modified && ctx->writeAccess) rootView.monitor->uncommittedChanges = 1;
  }
  endTransaction(ctx, &visit);
}

// ---------------------------------------------------------------------------
// Rollback and recovery

void dbDatabaseInternals::rollback() {
  dbDatabaseThreadContext* ctx = currentContext();
  if (ctx == nullptr) return;
  dbVisit visit(transactions, ctx);
  if (!visit) return;  // closed: no lock held, nothing to throw away
  bool hasChanges;
  {
    dbMonitorSection section(locks.cs);
    hasChanges = modified && (rootView.monitor->uncommittedChanges || ctx->writeAccess || ctx->mutatorCSLocked ||
                              ctx->concurrentId == rootView.monitor->commitNumber);
  }
  if (hasChanges) {
    if (!ctx->writeAccess) beginTransaction(accessType == dbConcurrentUpdate ? dbCommitLock : dbExclusiveLock);
    restoreWorkingState();
  }
  endTransaction(ctx, &visit);
}

// (C6)
void dbDatabaseInternals::restoreWorkingState() {
  int c = rootView.monitor->committedRoot;
  int w = 1 - c;
  dbRoot* roots = rootView.header->root;
  // Hints and cursors describe the bitmap being thrown away.
  space.reset();
  offs_t const* committed = rootView.index[c];
  offs_t* shadow = reinterpret_cast<offs_t*>(baseAddr + roots[c].shadowIndex);
  size_t capacity = size_t(roots[c].shadowIndexSize);
  // (Copied with memmove, as at the commit: the arrays of a damaged file
  // may overlap.)
  if (roots[w].index == roots[c].shadowIndex) {
    size_t pages = (capacity + dbHandlesPerPage - 1) / dbHandlesPerPage;
    forEachDirtyPage(rootView.monitor->dirtyPages, pages, [&](size_t page) {
      size_t first = page * dbHandlesPerPage;
      size_t count = std::min<size_t>(dbHandlesPerPage, capacity - first);
      count = std::min<size_t>(count, size_t(roots[c].indexSize) - std::min(first, size_t(roots[c].indexSize)));
      std::memmove(shadow + first, committed + first, count * sizeof(offs_t));
    });
  } else {
    size_t used = (size_t(roots[c].indexUsed) + dbHandlesPerPage - 1) / dbHandlesPerPage * dbHandlesPerPage;
    used = std::min({used, capacity, size_t(roots[c].indexSize)});
    std::memmove(shadow, committed, used * sizeof(offs_t));
  }
  // Dirty bits exist only for ids the working array could hold.
  size_t touched = std::max({size_t(roots[w].indexSize), size_t(roots[c].indexSize), capacity});
  startWorkingRoot(roots[w], roots[c]);
  rootView.index[w] = rootView.currIndex = shadow;
  rootView.currIndexSize = size_t(roots[c].indexUsed);
  rootView.committedIndexSize = rootView.currIndexSize;
  int32_t commitNumberBefore;
  {
    dbMonitorSection section(locks.cs);
    clearDirtyPages(touched);
    modified = false;
    rootView.monitor->uncommittedChanges = 0;
    commitNumberBefore = rootView.monitor->commitNumber++;
  }
  space.rolledBack(commitNumberBefore);
  repairRowChains();
  rowTables.rolledBack(commitNumberBefore);
}

// (C6)
void dbDatabaseInternals::recover() {
  int c = rootView.header->curr;
  int w = 1 - c;
  dbRoot* roots = rootView.header->root;
  rootView.header->size = int32_t(file.getSize());
  startWorkingRoot(roots[w], roots[c]);
  rootView.monitor->committedRoot = c;
  rootView.index[c] = reinterpret_cast<offs_t*>(baseAddr + roots[c].index);
  rootView.index[w] = rootView.currIndex = reinterpret_cast<offs_t*>(baseAddr + roots[w].index);
  rootView.currIndexSize = rootView.committedIndexSize = size_t(roots[c].indexUsed);
  for (size_t id = 0; id < rootView.currIndexSize; id++) {
    if (rootView.currIndex[id] != rootView.index[c][id]) rootView.currIndex[id] = rootView.index[c][id];
  }
  clearDirtyPages(std::max(size_t(roots[w].indexSize), size_t(roots[c].indexSize)));
  space.reset();
  space.forgetFreeList();
  modified = false;
  repairRowChains();
  rowTables.discard();
}

void dbDatabaseInternals::repairRowChains() {
  // Appending a row links it into its predecessor's `next` in place; after
  // the append is thrown away that link points to nothing. Only rows whose
  // headers lie inside the file are read or cut: a damaged file may say
  // anything (its readers find that out).
  auto cutAfterLast = [&](dbTableRecord const* table) {
    dbRecord* last = rowHeader(table->lastRow);
    if (last != nullptr && last->next != 0) last->next = 0;
  };
  dbTableRecord const* metatable = tableRowHeader(dbMetaTableId);
  if (metatable == nullptr) return;
  cutAfterLast(metatable);
  oid_t id = metatable->firstRow;
  for (int32_t n = 0; n < metatable->nRows; n++) {
    dbTableRecord const* table = tableRowHeader(id);
    if (table == nullptr) break;
    cutAfterLast(table);
    id = table->next;
  }
}

// ---------------------------------------------------------------------------
// Following another process's growth of the file

int dbDatabaseInternals::mapVersion(int version) {
  if (version == mappedVersion) return 0;
  buildMappingName(version);
  if (mappedVersion != 0) {
    if (int rc = file.setSize(size_t(uint32_t(rootView.header->size)), nameBuffer, false)) return rc;
  } else {
    if (int rc = file.open(fileName, nameBuffer, isReadOnlyAccess(), 0)) return rc;
    dbFileIdentity id;
    if (file.identity(&id) != 0 || !(id == *sharedFileIdentity)) {
      file.close();
      return EXDEV;  // not the file the other users have
    }
    baseAddr = file.getAddress();
    rootView.header = reinterpret_cast<dbHeader*>(baseAddr);
    rememberMapping();
  }
  mappedVersion = version;
  dbCheck(file.getAddress() == baseAddr && file.getSize() == size_t(uint32_t(rootView.header->size)));
  return 0;
}

int dbDatabaseInternals::loadRootView() {
  int version;
  {
    // Mostly the file is mapped as it is: one section reads both.
    dbMonitorSection section(locks.cs);
    version = rootView.monitor->mappingVersion;
    if (version == mappedVersion) {
      loadRootsInSection();
      return 0;
    }
  }
  if (int rc = mapVersion(version)) return rc;
  dbMonitorSection section(locks.cs);
  loadRootsInSection();
  return 0;
}

void dbDatabaseInternals::mappingFailed(dbDatabaseThreadContext* ctx, int rc) {
  endTransaction(ctx);
  if (mappedVersion != 0) {
    reportMappingFailure(dbFileError, "Failed to reopen database file",
                         size_t(uint32_t(rootView.header->size)), rc);
  } else {
    reportMappingFailure(dbOpenError, "Failed to open database file", 0, rc);
  }
}

// ---------------------------------------------------------------------------
// Delayed commit

void dbDatabaseInternals::delayedCommit(dbDatabaseThreadContext* ctx) {
  dbCriticalSection guard(delayedCommitStopTimerMutex);
  if (ctx->token == 0) ctx->token = ++lastContextToken;
  ctx->commitDelayed = true;
  delayedCommitContext = ctx;
  {
    dbMonitorSection section(locks.cs);
    rootView.monitor->delayedCommitContext = ctx->token;
  }
  commitTimerStarted = dbGetTickCount();
  delayedCommitStartTimerEvent.signal();
}

void dbDatabaseInternals::takeBackDelayedCommit(dbDatabaseThreadContext* ctx) {
  bool othersWaiting;
  {
    dbMonitorSection section(locks.cs);
    rootView.monitor->pendingLockRequests += 1;
    othersWaiting = rootView.monitor->delayedCommitContext != 0;
  }
  // Waits while the delayed-commit thread commits.
  dbCriticalSection guard(delayedCommitStopTimerMutex);
  if (delayedCommitContext == ctx) {
    // This thread's own transaction goes on: the delay left is what it has
    // not waited yet.
    delayedCommitContext = nullptr;
    ctx->commitDelayed = false;
    unsigned waited = dbGetTickCount() - commitTimerStarted;
    commitTimerDelay = waited < commitTimerDelay ? commitTimerDelay - waited : 0;
    {
      dbMonitorSection section(locks.cs);
      rootView.monitor->delayedCommitContext = 0;
    }
    delayedCommitStopTimerEvent.signal();
  } else if (othersWaiting) {
    // Someone's delayed commit holds the lock: have it commit now.
    delayedCommitStopTimerEvent.signal();
  }
}

void dbDatabaseInternals::startCommitThread() {
  stopDelayedCommitThread = false;
  commitThread.create(delayedCommitProc, this);
  commitThreadSyncEvent.wait(INFINITE_TIMEOUT);
}

void dbDatabaseInternals::stopCommitThread() {
  stopDelayedCommitThread = true;
  delayedCommitStartTimerEvent.signal();
  delayedCommitStopTimerEvent.signal();
  commitThread.join();
  delayedCommitStopTimerEvent.close();
  delayedCommitStartTimerEvent.close();
  commitThreadSyncEvent.close();
  commitDelay = 0;
}

void dbDatabaseInternals::delayedCommitProc(void* arg) { static_cast<dbDatabaseInternals*>(arg)->delayedCommitLoop(); }

void dbDatabaseInternals::delayedCommitLoop() {
  delayedCommitStartTimerMutex.lock();
  commitThreadSyncEvent.signal();
  for (;;) {
    // Once asked to stop, the thread no longer sleeps: it only commits what
    // is still handed over.
    if (!stopDelayedCommitThread) delayedCommitStartTimerEvent.wait(delayedCommitStartTimerMutex);
    delayedCommitStartTimerEvent.reset();
    bool pending;
    {
      dbMonitorSection section(locks.cs);
      pending = rootView.monitor->pendingLockRequests != 0;
    }
    unsigned delay;
    {
      // A thread taking its transaction back shortens the delay meanwhile.
      dbCriticalSection guard(delayedCommitStopTimerMutex);
      delay = commitTimerDelay;
    }
    if (!pending && !stopDelayedCommitThread) delayedCommitStopTimerEvent.wait(delay);
    delayedCommitStopTimerEvent.reset();
    {
      dbCriticalSection guard(delayedCommitStopTimerMutex);
      dbDatabaseThreadContext* ctx = delayedCommitContext;
      if (ctx != nullptr) {
        delayedCommitContext = nullptr;
        try {
          commitTransaction(ctx);
        } catch (dbException const&) {
          // Reported already; the transaction's owner sees the state.
        }
        ctx->commitDelayed = false;
        commitTimerDelay = commitDelay;
        {
          dbMonitorSection section(locks.cs);
          rootView.monitor->delayedCommitContext = 0;
        }
        if (ctx->removeContext) transactions.freeContext(ctx);  // (L6)
      }
    }
    if (stopDelayedCommitThread) {
      // A transaction handed over after the commit above (while this thread
      // was between the two checks) must still be committed before the end.
      dbCriticalSection guard(delayedCommitStopTimerMutex);
      if (delayedCommitContext == nullptr) break;
    }
  }
  delayedCommitStartTimerMutex.unlock();
}
