// dbTransactionManager: the shared and exclusive locks between threads and
// processes, and the mutator section of a concurrent-update database.
//
// The lock state lives in the database's shared monitor and changes only
// inside its shared critical section (L2); waits happen outside it on the
// writers', readers' and upgrade semaphores (L3), and whoever releases a
// lock hands it over (sets the counters for the waiter) before waking it
// (L4). Writers go before new readers (L5). A waiter whose time-out passes
// with nothing handed over takes the holder for dead and takes its place
// (the database throws away what a dead writer left, takeOverDeadWriter:
// L9). transaction_manager.h lists the invariants L1 to L9.
#include "engine286/database.h"

namespace {

// Has the time-out passed since `since`? (ticks wrap: unsigned difference)
bool timedOut(unsigned since, unsigned timeout) { return dbGetTickCount() - since >= timeout; }

// Whom a waiter waits as: a writer is handed the lock with writers 1 and
// readers 0; a reader with no writer and itself counted among the readers.
enum dbWaiter { dbWaitingWriter, dbWaitingReader };

bool handedOver(dbSharedMonitor const* monitor, dbWaiter waiter) {
  if (waiter == dbWaitingWriter) return monitor->writers == 1 && monitor->readers == 0;
  return monitor->writers == 0 && monitor->readers >= 1;
}

// Waits outside the critical section on `sem` until the lock is handed
// over to this waiter (true; the section stays left: L3, L4), or until the time-out
// has passed since the lock last changed hands with nothing handed over:
// then it returns false inside the section, the time stamped anew, for the
// caller to take the place of the holder it takes for dead.
bool waitForHandOver(dbSemaphore& sem, dbMonitorSection& section, dbSharedMonitor* monitor,
                     unsigned timeout, dbWaiter waiter) {
  for (;;) {
    bool woken = sem.wait(timeout);
    // The counters are looked at inside the section: other threads change
    // them meanwhile (readers leaving, for one).
    section.enter();
    if (woken && handedOver(monitor, waiter)) {
      section.leave();
      return true;
    }
    if (timedOut(monitor->lastLockTime, timeout)) {
      monitor->lastLockTime = dbGetTickCount();
      return false;
    }
    section.leave();
  }
}

}  // namespace

void dbTransactionManager::takeExclusiveLock(dbDatabaseThreadContext* ctx) {
  dbSharedMonitor* monitor = rootView.monitor;
  if (ctx->writeAccess) {
    if (monitor->owner != int32_t(ctx->currThread)) db.handleError(dbLockRevoked);  // (L9)
    return;
  }
  dbCheck(!db.isReadOnlyAccess());
  dbMonitorSection section(locks.cs);
  if (ctx->readAccess) {
    // Upgrade of this thread's shared lock.
    dbCheck(monitor->writers == 0);
    if (monitor->readers == 1) {
      monitor->writers = 1;
      monitor->readers = 0;
    } else {
      if (monitor->upgradeWaiting) {
        section.leave();
        db.handleError(dbDeadlock);
        return;
      }
      monitor->upgradeWaiting = 1;
      monitor->waitingWriters += 1;
      section.leave();
      while (!waitForHandOver(locks.upgradeSem, section, monitor, locks.waitLockTimeout, dbWaitingWriter)) {
        // Take away one reader that is taken for dead.
        if (monitor->readers-- == 2) {
          monitor->writers = 1;
          monitor->readers = 0;
          monitor->waitingWriters -= 1;
          monitor->upgradeWaiting = 0;
          section.leave();
          break;
        }
        section.leave();
      }
    }
  } else if (monitor->writers != 0 || monitor->readers != 0) {
    monitor->waitingWriters += 1;
    section.leave();
    while (!waitForHandOver(locks.writeSem, section, monitor, locks.waitLockTimeout, dbWaitingWriter)) {
      if (monitor->writers != 0) {
        db.takeOverDeadWriter();  // (L9)
      } else if (--monitor->readers != 0) {
        section.leave();
        continue;
      }
      monitor->writers = 1;
      monitor->waitingWriters -= 1;
      section.leave();
      break;
    }
  } else {
    monitor->writers = 1;
  }
  monitor->owner = int32_t(ctx->currThread);
  ctx->readAccess = false;
  ctx->writeAccess = true;
}

void dbTransactionManager::takeSharedLock(dbDatabaseThreadContext* ctx) {
  dbSharedMonitor* monitor = rootView.monitor;
  if (ctx->readAccess || ctx->writeAccess) return;
  dbMonitorSection section(locks.cs);
  if (monitor->writers + monitor->waitingWriters != 0) {  // (L5)
    monitor->waitingReaders += 1;
    section.leave();
    if (!waitForHandOver(locks.readSem, section, monitor, locks.waitLockTimeout, dbWaitingReader)) {
      if (monitor->writers != 0) {
        db.takeOverDeadWriter();
        monitor->writers = 0;
      } else {
        monitor->waitingWriters -= 1;
      }
      monitor->readers += 1;
      monitor->waitingReaders -= 1;
      section.leave();
    }
  } else {
    monitor->readers += 1;
  }
  ctx->readAccess = true;
}

void dbHandOver::wake() {
  if (sem != nullptr) sem->signal(count);
  sem = nullptr;
}

bool dbTransactionManager::releaseLocks(dbDatabaseThreadContext* ctx, dbHandOver& handOver) {
  dbSharedMonitor* monitor = rootView.monitor;
  bool consistent = true;
  if (ctx->writeAccess) {
    dbMonitorSection section(locks.cs);
    monitor->writers -= 1;
    monitor->owner = 0;
    consistent = monitor->writers == 0 && !monitor->upgradeWaiting;
    // Handed over here, woken by the caller out of every hold (L4); a
    // waiting writer first (L5).
    if (monitor->waitingWriters != 0) {
      monitor->waitingWriters -= 1;
      monitor->writers = 1;
      handOver.to(locks.writeSem, 1);
    } else if (monitor->waitingReaders != 0) {
      monitor->readers = monitor->waitingReaders;
      monitor->waitingReaders = 0;
      handOver.to(locks.readSem, unsigned(monitor->readers));
    }
  } else if (ctx->readAccess) {
    dbMonitorSection section(locks.cs);
    monitor->readers -= 1;
    if (monitor->readers == 1 && monitor->upgradeWaiting) {
      monitor->upgradeWaiting = 0;
      monitor->waitingWriters -= 1;
      monitor->writers = 1;
      monitor->readers = 0;
      handOver.to(locks.upgradeSem, 1);
    } else if (monitor->readers == 0 && monitor->waitingWriters != 0) {
      monitor->waitingWriters -= 1;
      monitor->writers = 1;
      handOver.to(locks.writeSem, 1);
    }
  }
  ctx->readAccess = false;
  ctx->writeAccess = false;
  if (ctx->mutatorCSLocked) {
    ctx->mutatorCSLocked = false;
    locks.mutatorCS.leave();
  }
  return consistent;
}

void dbTransactionManager::enterMutatorSection(dbDatabaseThreadContext* ctx) {
  if (ctx->mutatorCSLocked) return;
  locks.mutatorCS.enter();
  ctx->mutatorCSLocked = true;
}
