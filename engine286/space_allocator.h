// dbSpaceAllocator: where the new objects and ids of one open database go.
//
// It finds free space in the working state's allocation bitmap, marks it
// used or free, and hands out and takes back object ids from the working
// root's free list and index array. Every object lives at a 16-byte-aligned
// offset and occupies whole quanta, each marked by one bit of the bitmap
// (bit k of byte j of bitmap page p is the quantum at (p - 2) * 512 KiB +
// j * 128 + k * 16). The bitmap pages are stored objects themselves: the
// first change to one in a transaction copies it (copy-on-write, through
// its database's put()), and that copy allocates in turn, so allocations
// nest; space an allocation has chosen is reserved from the nested ones
// until its bits are set.
//
// What it keeps besides the file is this process's own: where the last
// allocation of each kind stopped (the cursors), which bitmap pages are
// known to hold no run of a given length (the hints), the reservations of
// the allocations under way and how far pages were made writable ahead of
// a large transaction. None of it is in the file or shared; it is reset
// whenever the bitmap it describes may have changed under it (open, a
// format, a rollback, a recovery).
//
// Ids. Everything that holds a row's id (a session's employee, a staff
// message's sender, a reference, a client that read a record before
// someone else deleted it) takes it to name that one row. So:
//   I1. A row (a record of any table, the metatable's rows included) gets
//       an id that named nothing before in this data file: rows take ids
//       only from the object index's unused end (allocateRowId), so the
//       committed row ids only ever grow.
//   I2. Freed ids, rows' as well as internal objects', go on the free list
//       and serve only internal objects (hash bucket pages, hash items,
//       T-tree nodes and index headers), which no client can name: the map
//       of rows to tables (row_table_map.h) answers "not a row" for them,
//       so a stale id finds no record.
//   I3. The unused end is the working root's indexUsed, which every
//       transaction, open and recovery takes from the committed root. A
//       rolled-back transaction's new ids are given out again: they were
//       never committed, so nothing outside that transaction saw them.
// The price is an object index as long as the number of rows ever
// inserted (4 bytes a row in each of the two index arrays).
//
// Thread safety: none of its own. Each of its dbDatabaseInternals's allocation
// operations forwards here and must be called by the thread that holds the
// database's exclusive lock (or, for a mutator of a concurrent-update
// database, its commit lock), inside its transaction; that lock keeps
// every other thread and process away from the working bitmap and from
// this object. reset() is called under the same lock, or at open before
// any other thread is let in.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine286/file_format.h"

class dbDatabaseInternals;
struct dbRootView;

// `value` rounded up to a multiple of `alignment`.
inline size_t dbAlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// A size as the int argument of a reported out-of-space error.
inline int dbSizeErrorArgument(size_t size) { return size > size_t(INT_MAX) ? INT_MAX : int(size); }

class dbSpaceAllocator {
 public:
  // Allocates inside `db`'s mapping and the working root of `root`, the
  // database's root view (root_view.h), whose working index it grows;
  // copies, frees and grows the file through `db`'s object operations.
  // `extensionQuantum` is the least the file grows by.
  dbSpaceAllocator(dbDatabaseInternals& db, dbRootView& root, size_t extensionQuantum);
  dbSpaceAllocator(const dbSpaceAllocator&) = delete;
  dbSpaceAllocator& operator=(const dbSpaceAllocator&) = delete;

  // New space of `size` bytes rounded up to 16 (4096-aligned when the size
  // is a multiple of 4096); with an id, that object is copied there and
  // the id's entry points at the copy (kind bits kept). Grows the file
  // when nothing is free; dbOutOfMemory when the file would pass its limit.
  offs_t allocate(size_t size, oid_t oid = 0);
  // Marks the space free in the working bitmap.
  void deallocate(offs_t pos, size_t size);
  // Makes the bitmap pages covering the range writable copies now, without
  // freeing anything (for space the committed state still uses).
  void cloneBitmap(offs_t pos, size_t size);
  // The first of `n` consecutive new ids for internal objects (entries to
  // be set by the caller): a single one from the free list when it holds
  // any, else from the index's unused end. Never for a row (rule I1).
  oid_t allocateId(int n);
  // A new id for a row, always from the index's unused end (rules I1, I3).
  oid_t allocateRowId();
  // Puts `n` consecutive ids on the free list.
  void freeId(oid_t oid, int n);

  // Forgets the cursors, the hints and the transaction's size: the bitmap
  // they describe is a new one (open, format, rollback, recovery).
  void reset();
  // The next transaction starts small (after a commit): pages are made
  // writable ahead of allocations only once it has allocated much again.
  void forgetTransactionSize() { prefaultState = dbPrefaultState{}; }

  // While one lives, nothing may be allocated (an internal error): a
  // commit frees the objects its transaction replaced relying on the
  // bitmap pages it changes being private copies already.
  class dbAllocationBan {
   public:
    explicit dbAllocationBan(dbSpaceAllocator& space) : space(space) { space.banned = true; }
    ~dbAllocationBan() { space.banned = false; }
    dbAllocationBan(const dbAllocationBan&) = delete;
    dbAllocationBan& operator=(const dbAllocationBan&) = delete;

   private:
    dbSpaceAllocator& space;
  };

  // The free-space hint of bitmap page `page` (for tests): a run of at
  // least this many quanta was not found there by the last full scan
  // (0x7FFFFFFF = unknown, 0 = full).
  int32_t pageHint(oid_t page) const { return availableSpace[page]; }

 private:
  struct dbAllocationCursor {
    oid_t page;     // bitmap page id
    size_t offset;  // byte in that page
  };
  // Space chosen by an allocation whose bitmap bits are not set yet.
  struct dbLocation {
    offs_t pos;
    size_t size;
    dbLocation* next;
  };
  class dbReservation;

  // The first of `n` ids at the index's unused end, growing the index array
  // when it is full.
  oid_t allocateUnusedIds(int n);
  offs_t extendForAllocation(size_t size, oid_t page, size_t hole, oid_t oid);
  // Copies the object `oid` into its new space of `size` bytes at `pos`
  // and points its index entry there, its flags kept.
  void moveObject(oid_t oid, offs_t pos, size_t size);
  void markSpace(offs_t pos, size_t size);
  void setBits(offs_t pos, size_t quanta, bool used);
  bool isReserved(offs_t pos, size_t size) const;
  // Called once the allocation of `size` bytes at `pos` is placed, before
  // anything is stored in it.
  void prefaultAhead(offs_t pos, size_t size);
  // The end of the free space of the working state from `from` on, looked
  // for up to `limit`; both are page-aligned, and so is the result.
  size_t freeSpaceEnd(size_t from, size_t limit);

  dbDatabaseInternals& db;
  dbRootView& root;
  size_t const extensionQuantum;

  dbAllocationCursor recordCursor{dbBitmapId, 0};  // objects not a multiple of 4096
  dbAllocationCursor pageCursor{dbBitmapId, 0};    // objects of whole pages
  dbLocation* reservedChain = nullptr;             // innermost reservation first
  // Free-space hints per bitmap page id (see pageHint).
  std::unique_ptr<int32_t[]> availableSpace;
  int64_t allocatedSize = 0;  // bytes allocated minus bytes freed
  bool banned = false;        // see dbAllocationBan

  // A transaction that writes a lot takes one page fault for every new
  // page it stores into; past dbPrefaultThreshold bytes allocated, the
  // pages ahead of its allocations are made writable a stretch at a time
  // instead. Small transactions never do it: every page made writable
  // counts as changed and is written by the commit.
  struct dbPrefaultState {
    size_t allocated = 0;  // bytes this process allocated in the transaction
    size_t end = 0;        // offset up to which pages were made writable
  };
  dbPrefaultState prefaultState;
};
