// dbRootView: where this process sees the two roots of one open database,
// the state its commit and its space allocator share.
//
// The data file keeps two roots in its header (file_format.h): the
// committed one, which the shared monitor's committedRoot names, and the
// working one, which the running transaction changes. The view holds where
// they lie in this process's mapping: the header, each root's object index
// array, the working index (currIndex, the working root's array) with the
// number of ids the working and the committed state have, and the shared
// monitor, whose dirty-page bits mark the pages of the working index that
// the transaction changed (C5).
//
// Owned by its dbDatabaseInternals, which points it at a new mapping and loads it
// from the roots (open, a transaction's begin after another process
// committed, commit, rollback, recovery). Handed by reference to the
// database's dbSpaceAllocator, which takes ids from the working root (its
// free list and its index's unused end) and grows the working index
// through moveWorkingIndex and addWorkingIds, and to its
// dbTransactionManager, which keeps the lock state in the monitor.
//
// Thread safety: none of its own. Readers of a transaction read it; only
// the holder of the exclusive lock (or a mutator's commit lock) changes
// the working part, and a load or a root switch happens under that lock or
// inside the monitor section before any reader of the process is let in
// (transaction_manager.h and transaction.cpp keep the rules, L1 to L9 and
// C1 to C7).
#pragma once

#include <cstddef>

#include "engine286/file_format.h"
#include "engine286/mapped_file.h"
#include "engine286/monitor.h"

struct dbRootView {
  explicit dbRootView(dbMappedFile& file) : file(file) {}
  dbRootView(const dbRootView&) = delete;
  dbRootView& operator=(const dbRootView&) = delete;

  // The data file, mapped; its header at the mapping's start.
  dbMappedFile& file;
  dbHeader* header = nullptr;
  // The named shared memory of the database's users (null while closed).
  dbSharedMonitor* monitor = nullptr;

  offs_t* currIndex = nullptr;              // working object index
  offs_t* index[2] = {nullptr, nullptr};    // each root's index array
  size_t committedIndexSize = 0;  // ids that existed when the transaction began
  size_t currIndexSize = 0;       // ids handed out in the working state

  // The root the running transaction changes.
  dbRoot& workingRoot() { return header->root[1 - monitor->committedRoot]; }
  // Marks the working index page holding `oid`'s entry changed (C5).
  void markDirtyPage(oid_t oid) {
    monitor->dirtyPages[oid / (dbHandlesPerPage * 32)] |= 1u << (oid / dbHandlesPerPage % 32);
  }
  // The working root's index array moved to `array` (the id allocator
  // grew it).
  void moveWorkingIndex(offs_t* array) { currIndex = index[1 - monitor->committedRoot] = array; }
  // `n` more ids exist in the working state; the first of them.
  oid_t addWorkingIds(int n) {
    oid_t first = oid_t(currIndexSize);
    currIndexSize += n;
    return first;
  }
};
