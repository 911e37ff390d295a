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
// someone else deleted it) takes it to name that one row. Ids are finite
// (every id costs 4 bytes in each of the two index arrays, and the file
// stops at 2 GiB), so rows deleted one after another forever must get old
// ids again some time; what is kept is that an id comes back only after a
// very large number of others were deleted after it:
//   I1. A freed id, a row's or an index object's (hash items and pages,
//       T-tree nodes and headers), joins the END of the free list, and ids
//       are given again only from its HEAD: they come back in the order
//       they were freed (freeId, takeFreedId). The list keeps the file's
//       format (each free entry names the next free id, the root's
//       freeList the first); where it ends and how long it is this
//       process keeps beside it (dbFreeQueue), found again by walking the
//       list whenever another process may have changed it.
//   I2. The list gives an id only while more than M ids wait on it, M the
//       reuse margin (dbDefaultIdReuseMargin, 2^20 = 1,048,576, shipped;
//       setReuseMargin, for tests); otherwise the id is new, from the
//       object index's unused end (allocateUnusedIds). So when an id comes
//       back, the M ids or more behind it on the list were all freed after
//       it: an id is given again only after at least M further ids were
//       freed, that is M deletions of rows or index objects after its own.
//   I3. The index is bounded by the live ids plus M: an id is taken from
//       the unused end only while at most M ids are free, so the ids in
//       use or free (indexUsed) never pass the most ids ever live at once
//       plus M (plus the 8,194 reserved ones). M costs 8 MiB of the two
//       index arrays (up to twice that as the arrays double); no sequence
//       of requests brings the index to its cap (2^26 ids) unless that
//       many rows are live at once.
//   I4. What M is in time. Every free is a deletion a command makes, and
//       commands run one at a time. The fastest measured with the fewest
//       rights (a staff message inserted and deleted by an employee who may
//       only log in, 1.42 ms a cycle over the wire, one id each) frees M
//       ids in 1,048,576 x 1.42 ms = 1,489 s, about 25 minutes. A busy
//       clinic frees a few hundred ids a day (bookings removed as their
//       patients are seen, staff messages purged after 7 days, corrections;
//       a consultation's save keeps the rows of its entries): at 500 a day
//       M takes 2,097 days, over 5 years; and the list gives nothing at
//       all until a clinic has freed M ids in its life. An employee who
//       may also insert and delete consultations frees up to 201 ids with
//       one delete (a consultation with the most entries), after an insert
//       that took as many; that is faster, and I5 does not lean on it.
//   I5. What this keeps. A session holds its employee's id and login name
//       and checks both at every command, and a session ends after 60 s
//       without one (--command-timeout), so it ends long before its
//       deleted employee's id can come back at the rate above; and it
//       could only be taken for it again as an employee's row with the
//       same login name, which needs the right to insert employees. A
//       stale update or delete finds no record (-4, -2) until M more ids
//       were freed; an id that came back holds a row of whatever table
//       took it, and a request for another table never reaches it
//       (row_table_map.h answers by table).
//   I6. The unused end is the working root's indexUsed, which every
//       transaction, open and recovery takes from the committed root. A
//       rolled-back transaction's ids go back where they came from (the
//       unused end, the list's head): nothing outside that transaction saw
//       them. A restore from a backup carries the replaced file's unused
//       end over (dbDatabase::retireIdsBelow): the ids between the backup's
//       end and it join the end of the free list, as if freed then, so
//       new records take ids above them. Should more than M have been given
//       out since the backup, the first of them comes back once more than M
//       wait; each was followed by M or more others given out in the
//       replaced file, which is as far as I2 reaches.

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

// The reuse margin M of rule I2 (below): freed ids wait until more than
// this many are free.
const size_t dbDefaultIdReuseMargin = size_t(1) << 20;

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
  // The first of `n` consecutive ids for a row or an internal object
  // (entries to be set by the caller): a single one from the free list's
  // head while more than the reuse margin wait there (rules I1, I2), else
  // from the index's unused end.
  oid_t allocateId(int n);
  oid_t allocateRowId() { return allocateId(1); }
  // Puts `n` consecutive ids at the end of the free list, in rising order
  // (rule I1).
  void freeId(oid_t oid, int n);
  // Puts the ids from the index's unused end up to `highWater` at the end
  // of the free list (rule I6).
  void retireIdsBelow(size_t highWater);
  // Sets the reuse margin M of rule I2 (tests use small ones; the programs
  // keep dbDefaultIdReuseMargin). Under the exclusive lock or before open.
  void setReuseMargin(size_t margin) { reuseMargin = margin; }
  size_t getReuseMargin() const { return reuseMargin; }
  // Ids waiting on the working free list. Under the exclusive lock.
  size_t freeIdCount() { return freeQueue().length; }

  // What this process knows of the free list (dbFreeQueue) follows the
  // working root: its commit makes it the committed list's too; a
  // rollback sets it back to what the last commit left; a recovery or an
  // open forgets it. `commitNumber` is the monitor's after the commit,
  // `commitNumberBefore` its number before the rollback raised it.
  void committed(int32_t commitNumber);
  void rolledBack(int32_t commitNumberBefore);
  void forgetFreeList();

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

  // The working free list as this process knows it: its first and last
  // id, how many ids it holds, and the commit number it was known at.
  struct dbFreeQueue {
    oid_t head = 0;
    oid_t tail = 0;
    size_t length = 0;
    int32_t commitNumber = 0;
    bool known = false;
  };
  // The working free list's queue, walked again from the root when what
  // is known may not describe it (another process committed, rolled back
  // or left changes; this one recovered or opened).
  dbFreeQueue& freeQueue();
  // The free list's head, taken off the list, when more than the reuse
  // margin wait (rule I2); else 0.
  oid_t takeFreedId();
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
  size_t reuseMargin = dbDefaultIdReuseMargin;  // M of rule I2
  dbFreeQueue queue;           // the working root's free list
  dbFreeQueue committedQueue;  // the committed root's, as this process's last commit left it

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
