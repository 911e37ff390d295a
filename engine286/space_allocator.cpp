// dbSpaceAllocator: the allocation bitmap, the search for free space, the
// growth of the bitmap with the file, and object ids (space_allocator.h).
#include "engine286/space_allocator.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "engine286/database.h"

namespace {

const int32_t dbUnknownSpace = 0x7FFFFFFF;  // free-space hint: not scanned yet
const size_t dbPageQuanta = dbPageSize / dbAllocationQuantum;      // 256 quanta per page object
const size_t dbPageAlignmentBytes = dbPageQuanta / 8;              // 32 bitmap bytes per 4096 file bytes
// What one new bitmap page can describe besides itself.
const size_t dbBitmapSegmentPayload = dbBitmapSegmentSize - dbPageSize;
// Bitmap page ids past this one would describe offsets beyond the limit.
const oid_t dbBitmapPageLimit = oid_t(dbBitmapId + dbMaxFileSize / dbBitmapSegmentSize);

// Four tables indexed by a bitmap byte (bit 0 = the lowest quantum): free
// bits at its low end, free bits at its high end, the longest run of free
// bits in it and where that run starts (the lowest start on ties). A full
// byte gives 0 everywhere.
struct dbBitTables {
  uint8_t lowFree[256];
  uint8_t highFree[256];
  uint8_t maxRun[256];
  uint8_t runStart[256];

  constexpr dbBitTables() : lowFree(), highFree(), maxRun(), runStart() {
    for (int b = 0; b < 256; b++) {
      int low = 0;
      while (low < 8 && !(b & (1 << low))) low++;
      int high = 0;
      while (high < 8 && !(b & (0x80 >> high))) high++;
      int best = 0, bestStart = 0, run = 0;
      for (int bit = 0; bit < 8; bit++) {
        if (b & (1 << bit)) {
          run = 0;
        } else if (++run > best) {
          best = run;
          bestStart = bit - run + 1;
        }
      }
      lowFree[b] = uint8_t(low);
      highFree[b] = uint8_t(high);
      maxRun[b] = uint8_t(best);
      runStart[b] = uint8_t(best != 0 ? bestStart : 0);
    }
  }
};
constexpr dbBitTables dbBits;

// A transaction that has allocated this much is taken for a large one.
const size_t dbPrefaultThreshold = 1024 * 1024;
// How far past its latest allocation a large transaction's pages are made
// writable ahead of use.
const size_t dbPrefaultStep = 256 * 1024;

// Where an extension at bitmap page `page` (the first that does not exist)
// places an object of `size` bytes (whole quanta) when `hole` free quanta
// end the page before it: the object starts in that hole and goes on into
// the new segment, and the new bitmap pages follow it.
struct dbExtension {
  size_t pages;         // new bitmap pages
  size_t segmentStart;  // offset of the first new segment
  size_t rest;          // quanta of the object in the new segments
  size_t bitmapPos;     // offset of the first new bitmap page
  size_t end;           // end of the last new bitmap page
};

dbExtension extensionAt(oid_t page, size_t hole, size_t size, size_t extensionQuantum) {
  dbExtension e;
  e.pages = (std::max(extensionQuantum, size) + dbBitmapSegmentPayload - 1) / dbBitmapSegmentPayload;
  if (page + e.pages > dbBitmapPageLimit) e.pages = (size + dbBitmapSegmentPayload - 1) / dbBitmapSegmentPayload;
  e.segmentStart = (page - dbBitmapId) * dbBitmapSegmentSize;
  e.rest = size / dbAllocationQuantum - hole;
  e.bitmapPos = dbAlignUp(e.segmentStart + e.rest * dbAllocationQuantum, dbPageSize);
  e.end = e.bitmapPos + e.pages * dbPageSize;
  return e;
}

}  // namespace

dbSpaceAllocator::dbSpaceAllocator(dbDatabaseInternals& db, dbRootView& root, size_t extensionQuantum)
    : db(db),
      root(root),
      extensionQuantum(extensionQuantum),
      availableSpace(new int32_t[dbBitmapId + dbBitmapPages]) {}

// ---------------------------------------------------------------------------
// The bitmap

void dbSpaceAllocator::reset() {
  prefaultState = dbPrefaultState{};
  recordCursor = dbAllocationCursor{dbBitmapId, 0};
  pageCursor = dbAllocationCursor{dbBitmapId, 0};
  std::fill(availableSpace.get(), availableSpace.get() + dbBitmapId + dbBitmapPages, dbUnknownSpace);
}

bool dbSpaceAllocator::isReserved(offs_t pos, size_t size) const {
  for (dbLocation const* loc = reservedChain; loc != nullptr; loc = loc->next) {
    if (pos < loc->pos + loc->size && loc->pos < pos + size) return true;
  }
  return false;
}

void dbSpaceAllocator::setBits(offs_t pos, size_t quanta, bool used) {
  size_t q = pos / dbAllocationQuantum;
  while (quanta > 0) {
    oid_t page = oid_t(dbBitmapId + q / dbQuantaPerBitmapPage);
    size_t first = q % dbQuantaPerBitmapPage;
    size_t n = std::min(quanta, dbQuantaPerBitmapPage - first);
    // May copy the page first (and allocate for that): take the address after.
    byte* bitmap = db.put(page);
    for (size_t bit = first; bit < first + n;) {
      byte& b = bitmap[bit / 8];
      if (bit % 8 == 0 && first + n - bit >= 8) {
        // Space is never taken twice nor freed twice.
        dbCheck(b == (used ? 0x00 : 0xFF));
        b = used ? 0xFF : 0x00;
        bit += 8;
      } else {
        byte mask = byte(1u << (bit % 8));
        dbCheck(((b & mask) != 0) != used);
        b = used ? byte(b | mask) : byte(b & ~mask);
        bit += 1;
      }
    }
    if (!used) {
      availableSpace[page] = dbUnknownSpace;
    } else if (n == dbQuantaPerBitmapPage) {
      availableSpace[page] = 0;
    }
    q += n;
    quanta -= n;
  }
}

void dbSpaceAllocator::markSpace(offs_t pos, size_t size) { setBits(pos, size / dbAllocationQuantum, true); }

void dbSpaceAllocator::deallocate(offs_t pos, size_t size) {
  dbCheck(pos != 0 && pos % dbAllocationQuantum == 0);
  oid_t page = oid_t(dbBitmapId + pos / dbBitmapSegmentSize);
  size_t byteOffset = pos / dbAllocationQuantum % dbQuantaPerBitmapPage / 8;
  // Move the cursor back so the next allocation of this kind reuses the space.
  dbAllocationCursor& cursor = (pos % dbPageSize == 0 && size >= dbPageSize) ? pageCursor : recordCursor;
  if (cursor.page == page && cursor.offset > byteOffset) cursor.offset = byteOffset;
  setBits(pos, (size + dbAllocationQuantum - 1) / dbAllocationQuantum, false);
  allocatedSize -= int64_t(size);
}

void dbSpaceAllocator::cloneBitmap(offs_t pos, size_t size) {
  oid_t last = oid_t(dbBitmapId + (pos + size - 1) / dbBitmapSegmentSize);
  for (oid_t page = oid_t(dbBitmapId + pos / dbBitmapSegmentSize); page <= last; page++) db.put(page);
}

// ---------------------------------------------------------------------------
// Allocation

// Keeps the space an allocation has chosen from the allocations nested in
// it (copies of bitmap and index pages) while the guard lives: until the
// space's bits are set, or the allocation fails.
class dbSpaceAllocator::dbReservation {
 public:
  dbReservation(dbSpaceAllocator& space, offs_t pos, size_t size)
      : space(space), location{pos, size, space.reservedChain} {
    space.reservedChain = &location;
  }
  ~dbReservation() {
    assert(space.reservedChain == &location);  // reservations nest
    space.reservedChain = location.next;
  }
  dbReservation(const dbReservation&) = delete;
  dbReservation& operator=(const dbReservation&) = delete;

 private:
  dbSpaceAllocator& space;
  dbLocation location;
};

void dbSpaceAllocator::moveObject(oid_t oid, offs_t pos, size_t size) {
  offs_t old = root.currIndex[oid];
  // memmove: a damaged file's bitmap may give space that overlaps the object.
  std::memmove(db.baseAddress() + pos, db.baseAddress() + (old & ~dbFlagsMask),
              std::min(size, dbAlignUp(db.checkedObjectSize(oid), dbAllocationQuantum)));
  db.setPos(oid, pos | (old & dbFlagsMask));
}

offs_t dbSpaceAllocator::allocate(size_t size, oid_t oid) {
  // Commit frees the committed state's replaced objects relying on the
  // bitmap pages being private already: nothing may be allocated then.
  dbCheck(!banned);
  db.setDirty();
  if (size > dbMaxFileSize) db.handleError(dbOutOfMemory, nullptr, dbSizeErrorArgument(size));
  size = dbAlignUp(std::max<size_t>(size, 1), dbAllocationQuantum);
  size_t quanta = size / dbAllocationQuantum;
  bool pageSized = size % dbPageSize == 0;
  dbAllocationCursor& cursor = pageSized ? pageCursor : recordCursor;
  // Another process may have rolled back the growth this cursor was in.
  if (cursor.page >= dbBitmapId + dbBitmapPages || dbIsFreeEntry(root.currIndex[cursor.page])) {
    cursor = dbAllocationCursor{dbBitmapId, 0};
  }

  oid_t firstPage = cursor.page;
  size_t firstOffset = pageSized ? dbAlignUp(cursor.offset, dbPageAlignmentBytes) : cursor.offset;
  bool firstFromStart = firstPage == dbBitmapId && firstOffset == 0;
  oid_t page = firstPage;
  size_t offset = firstOffset;
  size_t hole = 0;  // free quanta carried up to the current byte
  bool wrapped = false;
  oid_t endPage = 0;  // where the first scan ran out of bitmap pages
  size_t endHole = 0;

  for (;;) {
    if (page >= dbBitmapId + dbBitmapPages || dbIsFreeEntry(root.currIndex[page])) {
      if (!wrapped) {
        endPage = page;
        endHole = hole;
      }
      if (wrapped || firstFromStart) break;
      // Room the file already has past its last bitmap page comes before
      // the holes behind the cursor. A transaction that rewrites many rows
      // frees their old copies at its commit, one here and one there; the
      // next one, going back for those holes, would put each new copy on a
      // page of its own, and its commit would write every one of those
      // pages. At the file's end its copies lie together. The holes are
      // taken once the end is used up, when many have gathered, and the
      // file grows no sooner: only when neither has room.
      if (page < dbBitmapPageLimit &&
          extensionAt(page, hole, size, extensionQuantum).end <= size_t(uint32_t(root.header->size))) {
        break;
      }
      // Once more from the start, up to where the first scan began.
      wrapped = true;
      page = dbBitmapId;
      offset = 0;
      hole = 0;
      continue;
    }
    if (wrapped && page > firstPage) break;
    size_t sought = std::min(quanta - hole, dbQuantaPerBitmapPage);
    if (availableSpace[page] <= int32_t(sought)) {
      hole = 0;
      offset = 0;
      page += 1;
      continue;
    }
    // (The page's id comes from the file's index: checked to lead to a page.)
    byte const* bitmap = db.getObject(page, dbPageObjectMarker);
    size_t pageQuantum = (page - dbBitmapId) * dbQuantaPerBitmapPage;
    size_t startOffset = offset;
    size_t holeIn = hole;
    bool skippedReserved = false;
    bool found = false;
    size_t start = 0;  // first quantum of the candidate
    while (offset < dbPageSize && !found) {
      unsigned b = bitmap[offset];
      bool candidate = false;
      if (pageSized) {
        if (b == 0) {
          hole += 8;
          offset += 1;
          if (hole >= quanta) {
            start = pageQuantum + offset * 8 - hole;
            candidate = true;
          }
        } else {
          hole = 0;
          offset = dbAlignUp(offset + 1, dbPageAlignmentBytes);
        }
      } else {
        if (hole + dbBits.lowFree[b] >= quanta) {
          start = pageQuantum + offset * 8 - hole;
          candidate = true;
        } else if (dbBits.maxRun[b] >= quanta) {
          start = pageQuantum + offset * 8 + dbBits.runStart[b];
          candidate = true;
        } else {
          hole = b == 0 ? hole + 8 : dbBits.highFree[b];
        }
        if (!candidate) offset += 1;
      }
      if (candidate) {
        if (isReserved(offs_t(start * dbAllocationQuantum), size)) {
          // Step past the reserved space with nothing carried.
          skippedReserved = true;
          hole = 0;
          if (!pageSized) offset += (quanta + 7) / 8;
        } else {
          found = true;
        }
      }
    }
    if (found) {
      cursor = dbAllocationCursor{page, offset};
      offs_t pos = offs_t(start * dbAllocationQuantum);
      dbReservation reservation(*this, pos, size);
      db.extendFile(pos + size);
      prefaultAhead(pos, size);
      if (oid != 0) moveObject(oid, pos, size);
      markSpace(pos, size);
      allocatedSize += int64_t(size);
      return pos;
    }
    // Remember that this page has no run of what was sought on it.
    if (startOffset == 0 && hole == 0 && !skippedReserved) {
      int32_t none = int32_t(std::min(quanta - holeIn, dbQuantaPerBitmapPage));
      if (none < availableSpace[page]) availableSpace[page] = none;
    }
    page += 1;
    offset = 0;
  }
  return extendForAllocation(size, endPage, endHole, oid);
}

offs_t dbSpaceAllocator::extendForAllocation(size_t size, oid_t page, size_t hole, oid_t oid) {
  if (page >= dbBitmapPageLimit) db.handleError(dbOutOfMemory, nullptr, dbSizeErrorArgument(size));
  dbCheck(dbIsFreeEntry(root.currIndex[page]));
  dbExtension e = extensionAt(page, hole, size, extensionQuantum);
  if (page + e.pages > dbBitmapPageLimit || e.end > dbMaxFileSize) {
    db.handleError(dbOutOfMemory, nullptr, dbSizeErrorArgument(size));
  }
  offs_t pos = offs_t(e.segmentStart - hole * dbAllocationQuantum);

  dbReservation reservation(*this, pos, size);
  db.extendFile(e.end);
  prefaultAhead(pos, size);
  std::memset(db.baseAddress() + e.bitmapPos, 0, e.pages * dbPageSize);
  for (size_t i = 0; i < e.pages; i++) {
    db.setPos(oid_t(page + i), offs_t(e.bitmapPos + i * dbPageSize) | dbPageObjectMarker);
    availableSpace[page + i] = dbUnknownSpace;
  }
  // The new pages are this transaction's own: marking them copies nothing.
  setBits(offs_t(e.segmentStart), e.rest, true);
  setBits(offs_t(e.bitmapPos), e.pages * dbPageQuanta, true);
  dbAllocationCursor& cursor = size % dbPageSize == 0 ? pageCursor : recordCursor;
  cursor = dbAllocationCursor{oid_t(page + e.rest / dbQuantaPerBitmapPage), 0};
  if (oid != 0) moveObject(oid, pos, size);
  if (hole != 0) setBits(pos, hole, true);
  allocatedSize += int64_t(size);
  return pos;
}

void dbSpaceAllocator::prefaultAhead(offs_t pos, size_t size) {
  prefaultState.allocated += size;
  size_t end = size_t(pos) + size;
  if (prefaultState.allocated < dbPrefaultThreshold || end <= prefaultState.end) return;
  // The allocation's own pages are stored into anyway; past them, only
  // free space is taken, so that pages no one changes are not written.
  size_t objectEnd = dbAlignUp(end, dbPageSize);
  size_t limit = std::min(objectEnd + dbPrefaultStep, root.file.getSize());
  size_t from = std::max(prefaultState.end, size_t(pos) / dbPageSize * dbPageSize);
  size_t to = freeSpaceEnd(objectEnd, limit);
  prefaultState.end = to;
  if (to > from) root.file.prefault(from, to - from);
}

size_t dbSpaceAllocator::freeSpaceEnd(size_t from, size_t limit) {
  // A page is free when its 32 bitmap bytes are zero.
  size_t q = from / dbAllocationQuantum;
  size_t last = limit / dbAllocationQuantum;
  while (q < last) {
    oid_t page = oid_t(dbBitmapId + q / dbQuantaPerBitmapPage);
    size_t first = q % dbQuantaPerBitmapPage;
    size_t n = std::min(last - q, dbQuantaPerBitmapPage - first);
    // Past the last bitmap page nothing has been allocated.
    if (page < dbBitmapId + dbBitmapPages && !dbIsFreeEntry(root.currIndex[page])) {
      byte const* bitmap = db.getObject(page, dbPageObjectMarker);
      for (size_t byteIndex = first / 8; byteIndex < (first + n) / 8; byteIndex++) {
        if (bitmap[byteIndex] != 0) {
          size_t used = (q - first + byteIndex * 8) * dbAllocationQuantum;
          return used / dbPageSize * dbPageSize;
        }
      }
    }
    q += n;
  }
  return limit;
}

// ---------------------------------------------------------------------------
// Ids

oid_t dbSpaceAllocator::allocateId(int n) {
  dbCheck(n > 0);
  db.setDirty();
  if (n == 1) {
    if (oid_t oid = takeFreedId()) return oid;
  }
  return allocateUnusedIds(n);
}

// (I1, I2)
oid_t dbSpaceAllocator::takeFreedId() {
  dbFreeQueue& q = freeQueue();
  if (q.length <= reuseMargin) return 0;
  dbRoot& working = root.workingRoot();
  oid_t oid = working.freeList;
  dbCheck(oid == q.head && oid < root.currIndexSize && dbIsFreeEntry(root.currIndex[oid]));
  working.freeList = root.currIndex[oid] & ~dbFreeHandleMarker;
  root.markDirtyPage(oid);
  q.head = working.freeList;
  q.length -= 1;
  if (q.length == 0) q.tail = 0;
  return oid;
}

dbSpaceAllocator::dbFreeQueue& dbSpaceAllocator::freeQueue() {
  // The holder of the exclusive lock is the only one who changes the
  // list or the commit number, so neither moves while it looks.
  int32_t number = root.monitor->commitNumber;
  oid_t head = root.workingRoot().freeList;
  bool ends = queue.tail < root.currIndexSize && root.currIndex[queue.tail] == dbFreeHandleMarker;
  if (queue.known && queue.commitNumber == number && queue.head == head &&
      (head == 0 ? queue.tail == 0 && queue.length == 0 : queue.tail != 0 && ends)) {
    return queue;
  }
  queue = dbFreeQueue{};
  queue.head = head;
  for (oid_t id = head; id != 0; id = root.currIndex[id] & ~dbFreeHandleMarker) {
    // The open checked the committed list; a loop here is this engine's.
    dbCheck(id < root.currIndexSize && dbIsFreeEntry(root.currIndex[id]) && queue.length < root.currIndexSize);
    queue.tail = id;
    queue.length += 1;
  }
  queue.commitNumber = number;
  queue.known = true;
  return queue;
}

void dbSpaceAllocator::committed(int32_t commitNumber) {
  if (queue.known && queue.commitNumber == commitNumber - 1) {
    queue.commitNumber = commitNumber;
    committedQueue = queue;
  } else {
    forgetFreeList();
  }
}

void dbSpaceAllocator::rolledBack(int32_t commitNumberBefore) {
  if (committedQueue.known && committedQueue.commitNumber == commitNumberBefore) {
    committedQueue.commitNumber = commitNumberBefore + 1;
    queue = committedQueue;
  } else {
    forgetFreeList();
  }
}

void dbSpaceAllocator::forgetFreeList() {
  queue = dbFreeQueue{};
  committedQueue = dbFreeQueue{};
}

oid_t dbSpaceAllocator::allocateUnusedIds(int n) {
  dbRoot& working = root.workingRoot();
  if (size_t(working.indexSize) < root.currIndexSize + n) {
    size_t oldSize = size_t(working.indexSize);
    size_t newSize = oldSize * 2;
    while (newSize < oldSize + n) newSize *= 2;
    if (newSize * sizeof(offs_t) > dbMaxFileSize) {
      db.handleError(dbOutOfMemory, nullptr, dbSizeErrorArgument(newSize * sizeof(offs_t)));
    }
    offs_t newIndex = allocate(newSize * sizeof(offs_t));
    // Copy after allocating: the allocation itself may have changed entries.
    offs_t oldIndex = working.index;
    // (memmove: see moveObject)
    std::memmove(db.baseAddress() + newIndex, root.currIndex, root.currIndexSize * sizeof(offs_t));
    root.moveWorkingIndex(reinterpret_cast<offs_t*>(db.baseAddress() + newIndex));
    working.index = newIndex;
    working.indexSize = int32_t(newSize);
    // Not the committed state's array (that one is the committed root's
    // index): this one may be reused at once.
    deallocate(oldIndex, oldSize * sizeof(offs_t));
  }
  oid_t oid = root.addWorkingIds(n);
  working.indexUsed = int32_t(root.currIndexSize);
  return oid;
}

// (I1)
void dbSpaceAllocator::freeId(oid_t oid, int n) {
  dbCheck(oid >= dbFirstUserId && n > 0 && oid + n <= root.currIndexSize);
  db.setDirty();
  dbFreeQueue& q = freeQueue();
  for (int i = 0; i < n; i++) {
    oid_t id = oid + i;
    db.setPos(id, dbFreeHandleMarker);  // the list's new end
    if (q.tail != 0) {
      db.setPos(q.tail, dbFreeHandleMarker | id);
    } else {
      root.workingRoot().freeList = id;
      q.head = id;
    }
    q.tail = id;
    q.length += 1;
  }
}

// (I6)
void dbSpaceAllocator::retireIdsBelow(size_t highWater) {
  while (root.currIndexSize < highWater) {
    int n = int(std::min<size_t>(highWater - root.currIndexSize, size_t(1) << 20));
    db.setDirty();
    oid_t first = allocateUnusedIds(n);
    freeId(first, n);
  }
}
