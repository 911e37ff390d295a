// The shared monitor: the lock state and commit bookkeeping that every
// process with the same database open shares, in the named shared memory
// "<db>.dm".
//
// Its fields are read and changed only inside the shared critical section
// "<db>.cs" (whose own counter is the first field), except the lock-state
// tests right after a semaphore wait. Fixed width throughout: it is shared
// between processes, so nothing in it is pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine286/file_format.h"

// Bytes of the dirty-page bitmap: one bit per 1024 object ids.
const size_t dbDirtyPageBitmapSize = 524288;

struct dbSharedMonitor {
  int32_t sharedSectionCounter;   // counter of "<db>.cs" (1 = free)
  int32_t mutatorSectionCounter;  // counter of "<db>.mcs" (access type 3)
  int32_t readers;                // threads holding the shared lock
  int32_t writers;                // 1 while a thread holds the exclusive lock
  int32_t waitingReaders;
  int32_t waitingWriters;         // a waiting upgrade included
  int32_t upgradeWaiting;         // a shared-lock holder waits to upgrade
  int32_t pendingLockRequests;    // lock requests while a delayed commit waits
  int32_t backupInProgress;       // a commit waits while it is set
  int32_t uncommittedChanges;     // locks were released with changes left uncommitted
  int32_t committedRoot;          // copy of the header's `curr` used by transactions
  int32_t commitInProgress;
  int32_t commitNumber;           // raised by every commit and rollback
  uint32_t lastLockTime;          // tick of the last lock taken over after a time-out
  int32_t mappingVersion;         // raised whenever a process extends the file
  int32_t users;                  // processes that have the database open
  int32_t owner;                  // system thread id of the exclusive lock's holder
  int32_t delayedCommitContext;   // token of the transaction a delayed commit holds
  uint32_t dirtyPages[dbDirtyPageBitmapSize / 4];  // bit per 1024 working index entries
};
static_assert(sizeof(dbSharedMonitor) == 524360);
static_assert(offsetof(dbSharedMonitor, sharedSectionCounter) == 0);
static_assert(offsetof(dbSharedMonitor, readers) == 8);
static_assert(offsetof(dbSharedMonitor, committedRoot) == 40);
static_assert(offsetof(dbSharedMonitor, mappingVersion) == 56);
static_assert(offsetof(dbSharedMonitor, users) == 60);
static_assert(offsetof(dbSharedMonitor, owner) == 64);
static_assert(offsetof(dbSharedMonitor, delayedCommitContext) == 68);
static_assert(offsetof(dbSharedMonitor, dirtyPages) == 72);

// Which data file the processes of a database map (device and inode), so a
// process that opens a database of the same name from another folder never
// works on the monitor of another file. Kept right after the monitor in the
// same shared memory.
struct dbFileIdentity {
  uint64_t device;
  uint64_t inode;
  bool operator==(const dbFileIdentity&) const = default;
};
static_assert(sizeof(dbFileIdentity) == 16);

// What the shared memory "<db>.dm" holds.
struct dbSharedMonitorBlock {
  dbSharedMonitor monitor;
  dbFileIdentity file;  // all zero until the initialising process has mapped its file
  // Raised by every process for every row it appends or unlinks and for
  // every rollback or recovery, so that each process knows when its map
  // of rows to tables (row_table_map.h) no longer describes the working
  // state. Changed and read with atomic operations.
  uint64_t rowSetGeneration;
};
static_assert(offsetof(dbSharedMonitorBlock, file) == 524360);
static_assert(offsetof(dbSharedMonitorBlock, rowSetGeneration) % 8 == 0);
static_assert(sizeof(dbSharedMonitorBlock) == 524384);
