// Space and ids: the allocation bitmap, the object index, copy-on-write of
// committed objects and the growth of the file.
//
// Every object lives at a 16-byte-aligned offset and occupies whole quanta,
// each marked by one bit of the bitmap (bit k of byte j of bitmap page p is
// the quantum at (p - 2) * 512 KiB + j * 128 + k * 16). An object that the
// committed state still uses is never written in place: it is copied to new
// space first, and the working index points at the copy, so the file always
// holds the last committed state intact until the commit switches roots.
#include <algorithm>
#include <cassert>
#include <climits>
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

size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A transaction that has allocated this much is taken for a large one.
const size_t dbPrefaultThreshold = 1024 * 1024;
// How far past its latest allocation a large transaction's pages are made
// writable ahead of use.
const size_t dbPrefaultStep = 256 * 1024;

int sizeArgument(size_t size) { return size > size_t(INT_MAX) ? INT_MAX : int(size); }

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
  e.bitmapPos = alignUp(e.segmentStart + e.rest * dbAllocationQuantum, dbPageSize);
  e.end = e.bitmapPos + e.pages * dbPageSize;
  return e;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading and writing objects

size_t dbDatabase::objectSize(offs_t entry) {
  dbCheck(!dbIsFreeEntry(entry));
  int kind = int(entry & dbFlagsMask);
  if (kind == 0) {
    int32_t size = reinterpret_cast<dbRecord*>(baseAddr + entry)->size;
    dbCheck(size >= int32_t(sizeof(dbRecord)));
    return size_t(size);
  }
  dbCheck(kind < dbInternalObjectKinds);
  return internalObjectSize[kind];
}

size_t dbDatabase::checkedObjectSize(oid_t oid) {
  offs_t entry = currIndex[oid];
  dbCheck(!dbIsFreeEntry(entry));
  int kind = int(entry & dbFlagsMask);
  // A record's size is its own word, from the file: copying or freeing
  // the object must stay inside the file.
  if (kind == 0 && !isRecordInsideFile(entry)) throwRowOutsideFile(oid);
  if (kind != 0 && kind < dbInternalObjectKinds &&
      (entry < dbPageSize || size_t(entry & ~dbFlagsMask) + internalObjectSize[kind] > file.getSize())) {
    throwObjectDamaged(oid, dbInternalObject(kind));
  }
  return objectSize(entry);
}

byte* dbDatabase::putObject(oid_t oid, size_t size) {
  offs_t pos = currIndex[oid];
  if (isShared(oid)) {
    markDirtyPage(oid);
    allocate(size, oid);
    // The old copy stays the committed state's; the commit frees it.
    cloneBitmap(pos & ~dbFlagsMask, size);
  }
  return baseAddr + (currIndex[oid] & ~dbFlagsMask);
}

byte* dbDatabase::put(oid_t oid) {
  offs_t pos = getPos(oid);
  dbCheck(!dbIsFreeEntry(pos) && (pos & dbFlagsMask) != 0);
  return putObject(oid, checkedObjectSize(oid));
}

dbRecord* dbDatabase::putRow(oid_t oid) {
  offs_t pos = getPos(oid);
  dbCheck(!dbIsFreeEntry(pos) && (pos & dbFlagsMask) == 0 && pos != 0);
  return reinterpret_cast<dbRecord*>(putObject(oid, checkedObjectSize(oid)));
}

// ---------------------------------------------------------------------------
// The bitmap

void dbDatabase::resetAllocationState() {
  prefaultState = dbPrefaultState{};
  recordCursor = dbAllocationCursor{dbBitmapId, 0};
  pageCursor = dbAllocationCursor{dbBitmapId, 0};
  std::fill(bitmapPageAvailableSpace, bitmapPageAvailableSpace + dbBitmapId + dbBitmapPages, dbUnknownSpace);
}

bool dbDatabase::isReserved(offs_t pos, size_t size) const {
  for (dbLocation const* loc = reservedChain; loc != nullptr; loc = loc->next) {
    if (pos < loc->pos + loc->size && loc->pos < pos + size) return true;
  }
  return false;
}

void dbDatabase::setBits(offs_t pos, size_t quanta, bool used) {
  size_t q = pos / dbAllocationQuantum;
  while (quanta > 0) {
    oid_t page = oid_t(dbBitmapId + q / dbQuantaPerBitmapPage);
    size_t first = q % dbQuantaPerBitmapPage;
    size_t n = std::min(quanta, dbQuantaPerBitmapPage - first);
    // May copy the page first (and allocate for that): take the address after.
    byte* bitmap = put(page);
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
      bitmapPageAvailableSpace[page] = dbUnknownSpace;
    } else if (n == dbQuantaPerBitmapPage) {
      bitmapPageAvailableSpace[page] = 0;
    }
    q += n;
    quanta -= n;
  }
}

void dbDatabase::markSpace(offs_t pos, size_t size) { setBits(pos, size / dbAllocationQuantum, true); }

void dbDatabase::deallocate(offs_t pos, size_t size) {
  dbCheck(pos != 0 && pos % dbAllocationQuantum == 0);
  oid_t page = oid_t(dbBitmapId + pos / dbBitmapSegmentSize);
  size_t byteOffset = pos / dbAllocationQuantum % dbQuantaPerBitmapPage / 8;
  // Move the cursor back so the next allocation of this kind reuses the space.
  dbAllocationCursor& cursor = (pos % dbPageSize == 0 && size >= dbPageSize) ? pageCursor : recordCursor;
  if (cursor.page == page && cursor.offset > byteOffset) cursor.offset = byteOffset;
  setBits(pos, (size + dbAllocationQuantum - 1) / dbAllocationQuantum, false);
  allocatedSize -= int64_t(size);
}

void dbDatabase::cloneBitmap(offs_t pos, size_t size) {
  oid_t last = oid_t(dbBitmapId + (pos + size - 1) / dbBitmapSegmentSize);
  for (oid_t page = oid_t(dbBitmapId + pos / dbBitmapSegmentSize); page <= last; page++) put(page);
}

// ---------------------------------------------------------------------------
// Allocation

// Keeps the space an allocation has chosen from the allocations nested in
// it (copies of bitmap and index pages) while the guard lives: until the
// space's bits are set, or the allocation fails.
class dbDatabase::dbReservation {
 public:
  dbReservation(dbDatabase& db, offs_t pos, size_t size) : db(db), location{pos, size, db.reservedChain} {
    db.reservedChain = &location;
  }
  ~dbReservation() {
    assert(db.reservedChain == &location);  // reservations nest
    db.reservedChain = location.next;
  }
  dbReservation(const dbReservation&) = delete;
  dbReservation& operator=(const dbReservation&) = delete;

 private:
  dbDatabase& db;
  dbLocation location;
};

// Copies the object `oid` into its new space of `size` bytes at `pos` and
// points its index entry there, its flags kept.
void dbDatabase::moveObject(oid_t oid, offs_t pos, size_t size) {
  offs_t old = currIndex[oid];
  // memmove: a damaged file's bitmap may give space that overlaps the object.
  std::memmove(baseAddr + pos, baseAddr + (old & ~dbFlagsMask),
              std::min(size, alignUp(checkedObjectSize(oid), dbAllocationQuantum)));
  setPos(oid, pos | (old & dbFlagsMask));
}

offs_t dbDatabase::allocate(size_t size, oid_t oid) {
  // Commit frees the committed state's replaced objects relying on the
  // bitmap pages being private already: nothing may be allocated then.
  dbCheck(!freeingCommittedSpace);
  setDirty();
  if (size > dbMaxFileSize) handleError(dbOutOfMemory, nullptr, sizeArgument(size));
  size = alignUp(std::max<size_t>(size, 1), dbAllocationQuantum);
  size_t quanta = size / dbAllocationQuantum;
  bool pageSized = size % dbPageSize == 0;
  dbAllocationCursor& cursor = pageSized ? pageCursor : recordCursor;
  // Another process may have rolled back the growth this cursor was in.
  if (cursor.page >= dbBitmapId + dbBitmapPages || dbIsFreeEntry(currIndex[cursor.page])) {
    cursor = dbAllocationCursor{dbBitmapId, 0};
  }

  oid_t firstPage = cursor.page;
  size_t firstOffset = pageSized ? alignUp(cursor.offset, dbPageAlignmentBytes) : cursor.offset;
  bool firstFromStart = firstPage == dbBitmapId && firstOffset == 0;
  oid_t page = firstPage;
  size_t offset = firstOffset;
  size_t hole = 0;  // free quanta carried up to the current byte
  bool wrapped = false;
  oid_t endPage = 0;  // where the first scan ran out of bitmap pages
  size_t endHole = 0;

  for (;;) {
    if (page >= dbBitmapId + dbBitmapPages || dbIsFreeEntry(currIndex[page])) {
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
          extensionAt(page, hole, size, extensionQuantum).end <= size_t(uint32_t(header->size))) {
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
    if (bitmapPageAvailableSpace[page] <= int32_t(sought)) {
      hole = 0;
      offset = 0;
      page += 1;
      continue;
    }
    // (The page's id comes from the file's index: checked to lead to a page.)
    byte const* bitmap = getObject(page, dbPageObjectMarker);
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
          offset = alignUp(offset + 1, dbPageAlignmentBytes);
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
      extendFile(pos + size);
      prefaultAhead(pos, size);
      if (oid != 0) moveObject(oid, pos, size);
      markSpace(pos, size);
      allocatedSize += int64_t(size);
      return pos;
    }
    // Remember that this page has no run of what was sought on it.
    if (startOffset == 0 && hole == 0 && !skippedReserved) {
      int32_t none = int32_t(std::min(quanta - holeIn, dbQuantaPerBitmapPage));
      if (none < bitmapPageAvailableSpace[page]) bitmapPageAvailableSpace[page] = none;
    }
    page += 1;
    offset = 0;
  }
  return extendForAllocation(size, endPage, endHole, oid);
}

offs_t dbDatabase::extendForAllocation(size_t size, oid_t page, size_t hole, oid_t oid) {
  if (page >= dbBitmapPageLimit) handleError(dbOutOfMemory, nullptr, sizeArgument(size));
  dbCheck(dbIsFreeEntry(currIndex[page]));
  dbExtension e = extensionAt(page, hole, size, extensionQuantum);
  if (page + e.pages > dbBitmapPageLimit || e.end > dbMaxFileSize) {
    handleError(dbOutOfMemory, nullptr, sizeArgument(size));
  }
  offs_t pos = offs_t(e.segmentStart - hole * dbAllocationQuantum);

  dbReservation reservation(*this, pos, size);
  extendFile(e.end);
  prefaultAhead(pos, size);
  std::memset(baseAddr + e.bitmapPos, 0, e.pages * dbPageSize);
  for (size_t i = 0; i < e.pages; i++) {
    setPos(oid_t(page + i), offs_t(e.bitmapPos + i * dbPageSize) | dbPageObjectMarker);
    bitmapPageAvailableSpace[page + i] = dbUnknownSpace;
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

void dbDatabase::prefaultAhead(offs_t pos, size_t size) {
  prefaultState.allocated += size;
  size_t end = size_t(pos) + size;
  if (prefaultState.allocated < dbPrefaultThreshold || end <= prefaultState.end) return;
  // The allocation's own pages are stored into anyway; past them, only
  // free space is taken, so that pages no one changes are not written.
  size_t objectEnd = alignUp(end, dbPageSize);
  size_t limit = std::min(objectEnd + dbPrefaultStep, file.getSize());
  size_t from = std::max(prefaultState.end, size_t(pos) / dbPageSize * dbPageSize);
  size_t to = freeSpaceEnd(objectEnd, limit);
  prefaultState.end = to;
  if (to > from) file.prefault(from, to - from);
}

size_t dbDatabase::freeSpaceEnd(size_t from, size_t limit) {
  // A page is free when its 32 bitmap bytes are zero.
  size_t q = from / dbAllocationQuantum;
  size_t last = limit / dbAllocationQuantum;
  while (q < last) {
    oid_t page = oid_t(dbBitmapId + q / dbQuantaPerBitmapPage);
    size_t first = q % dbQuantaPerBitmapPage;
    size_t n = std::min(last - q, dbQuantaPerBitmapPage - first);
    // Past the last bitmap page nothing has been allocated.
    if (page < dbBitmapId + dbBitmapPages && !dbIsFreeEntry(currIndex[page])) {
      byte const* bitmap = getObject(page, dbPageObjectMarker);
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

void dbDatabase::extendFile(size_t size) {
  // The header's size word comes from the file: a damaged one below what
  // is mapped must not shrink the mapping under the objects beyond it.
  size_t oldSize = std::max(size_t(uint32_t(header->size)), file.getSize());
  if (size <= oldSize) return;
  if (size > size_t(uint32_t(header->usedSize))) header->usedSize = int32_t(std::min(size, dbMaxFileSize));
  if (dbFileSizeLimit != 0 && dbFileSizeLimit < size) handleError(dbFileSizeLimitReached, nullptr, sizeArgument(size));
  if (size > dbMaxFileSize) handleError(dbOutOfMemory, nullptr, sizeArgument(size));
  dbDatabaseThreadContext* ctx = threadContext.get();
  if (accessType == dbConcurrentUpdate && ctx != nullptr && ctx->mutatorCSLocked && !ctx->writeAccess) {
    beginTransaction(dbCommitLock);
  }
  size_t newSize = std::max(size, 2 * oldSize);
  if (dbFileSizeLimit != 0 && newSize > dbFileSizeLimit) newSize = std::max(dbFileSizeLimit, size);
  newSize = std::min(alignUp(newSize, dbPageSize), dbMaxFileSize);

  header->size = int32_t(newSize);
  cs.enter();
  int version = ++monitor->mappingVersion;
  cs.leave();
  mappedVersion = version;
  buildMappingName(version);
  int rc = file.setSize(newSize, nameBuffer, true);
  if (rc != 0) {
    // The mapping did not change: neither does the size the others follow.
    header->size = int32_t(oldSize);
    reportMappingFailure(dbFileError, "Failed to extend file", newSize, rc);
  }
  // The base address never moves here, so nothing needs rebasing.
  dbCheck(file.getAddress() == baseAddr);
}

void dbDatabase::setDirty() {
  if (!header->dirty) {
    if (isReadOnlyAccess()) handleError(dbReadOnlyModification);
    header->dirty = 1;
    if (int rc = file.flush()) {
      // The mark may not be on disk: the next change marks the file again
      // before it writes anything.
      header->dirty = 0;
      handleError(dbFileError, "Failed to flush database file", rc);
    }
  }
  markModified();
}

// ---------------------------------------------------------------------------
// Ids

oid_t dbDatabase::allocateId(int n) {
  dbCheck(n > 0);
  setDirty();
  dbRoot& working = header->root[1 - monitor->committedRoot];
  if (n == 1 && working.freeList != 0) {
    oid_t oid = working.freeList;
    dbCheck(oid < currIndexSize && dbIsFreeEntry(currIndex[oid]));
    working.freeList = currIndex[oid] & ~dbFreeHandleMarker;
    markDirtyPage(oid);
    return oid;
  }
  if (size_t(working.indexSize) < currIndexSize + n) {
    size_t oldSize = size_t(working.indexSize);
    size_t newSize = oldSize * 2;
    while (newSize < oldSize + n) newSize *= 2;
    if (newSize * sizeof(offs_t) > dbMaxFileSize) {
      handleError(dbOutOfMemory, nullptr, sizeArgument(newSize * sizeof(offs_t)));
    }
    offs_t newIndex = allocate(newSize * sizeof(offs_t));
    // Copy after allocating: the allocation itself may have changed entries.
    offs_t oldIndex = working.index;
    std::memmove(baseAddr + newIndex, currIndex, currIndexSize * sizeof(offs_t));  // (see moveObject)
    currIndex = index[1 - monitor->committedRoot] = reinterpret_cast<offs_t*>(baseAddr + newIndex);
    working.index = newIndex;
    working.indexSize = int32_t(newSize);
    // Not the committed state's array (that one is the committed root's
    // index): this one may be reused at once.
    deallocate(oldIndex, oldSize * sizeof(offs_t));
  }
  oid_t oid = oid_t(currIndexSize);
  currIndexSize += n;
  working.indexUsed = int32_t(currIndexSize);
  return oid;
}

void dbDatabase::freeId(oid_t oid, int n) {
  dbCheck(oid >= dbFirstUserId && n > 0 && oid + n <= currIndexSize);
  setDirty();
  dbRoot& working = header->root[1 - monitor->committedRoot];
  oid_t head = working.freeList;
  for (int i = 0; i < n; i++) {
    markDirtyPage(oid + i);
    currIndex[oid + i] = head | dbFreeHandleMarker;
    head = oid + i;
  }
  working.freeList = head;
}

oid_t dbDatabase::allocateObject(dbInternalObject kind) {
  oid_t oid = allocateId();
  offs_t pos = allocate(internalObjectSize[kind]);
  setPos(oid, pos | offs_t(kind));
  return oid;
}

void dbDatabase::freeObject(oid_t oid) {
  offs_t entry = getPos(oid);
  size_t size = checkedObjectSize(oid);
  offs_t pos = entry & ~dbFlagsMask;
  if (isShared(oid)) {
    cloneBitmap(pos, size);
  } else {
    deallocate(pos, size);
  }
  freeId(oid);
}
