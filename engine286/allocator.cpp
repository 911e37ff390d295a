// Objects and space on the database's side: copy-on-write of committed
// objects, objects of the index kinds, the growth of the file and the
// dirty mark. Where new space and ids come from is dbSpaceAllocator's
// (space_allocator.h); the allocation operations of dbDatabaseInternals forward to
// it.
//
// An object that the committed state still uses is never written in place:
// it is copied to new space first, and the working index points at the
// copy, so the file always holds the last committed state intact until the
// commit switches roots.
#include <algorithm>
#include <cstring>

#include "engine286/database.h"

// ---------------------------------------------------------------------------
// Reading and writing objects

size_t dbDatabaseInternals::objectSize(offs_t entry) {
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

size_t dbDatabaseInternals::checkedObjectSize(oid_t oid) {
  offs_t entry = rootView.currIndex[oid];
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

byte* dbDatabaseInternals::putObject(oid_t oid, size_t size) {
  offs_t pos = rootView.currIndex[oid];
  // Never written in place while the committed state uses it (C1).
  if (isShared(oid)) {
    rootView.markDirtyPage(oid);
    allocate(size, oid);
    // The old copy stays the committed state's; the commit frees it.
    cloneBitmap(pos & ~dbFlagsMask, size);
  }
  return baseAddr + (rootView.currIndex[oid] & ~dbFlagsMask);
}

byte* dbDatabaseInternals::put(oid_t oid) {
  offs_t pos = getPos(oid);
  dbCheck(!dbIsFreeEntry(pos) && (pos & dbFlagsMask) != 0);
  return putObject(oid, checkedObjectSize(oid));
}

dbRecord* dbDatabaseInternals::putRow(oid_t oid) {
  offs_t pos = getPos(oid);
  dbCheck(!dbIsFreeEntry(pos) && (pos & dbFlagsMask) == 0 && pos != 0);
  return reinterpret_cast<dbRecord*>(putObject(oid, checkedObjectSize(oid)));
}

// ---------------------------------------------------------------------------
// Objects of the index kinds

oid_t dbDatabaseInternals::allocateObject(dbInternalObject kind) {
  oid_t oid = allocateId();
  offs_t pos = allocate(internalObjectSize[kind]);
  setPos(oid, pos | offs_t(kind));
  return oid;
}

void dbDatabaseInternals::freeObject(oid_t oid) {
  offs_t entry = getPos(oid);
  size_t size = checkedObjectSize(oid);
  offs_t pos = entry & ~dbFlagsMask;
  if (isShared(oid)) {
    cloneBitmap(pos, size);  // the commit frees it (C2)
  } else {
    deallocate(pos, size);
  }
  freeId(oid);
}

void dbDatabaseInternals::retireIdsBelow(size_t highWater) {
  requireTransaction(dbExclusiveLock);
  space.retireIdsBelow(highWater);
}

// ---------------------------------------------------------------------------
// The file

void dbDatabaseInternals::extendFile(size_t size) {
  // The header's size word comes from the file: a damaged one below what
  // is mapped must not shrink the mapping under the objects beyond it.
  size_t oldSize = std::max(size_t(uint32_t(rootView.header->size)), file.getSize());
  if (size <= oldSize) return;
  if (size > size_t(uint32_t(rootView.header->usedSize))) {
    rootView.header->usedSize = int32_t(std::min(size, dbMaxFileSize));
  }
  if (dbFileSizeLimit != 0 && dbFileSizeLimit < size) {
    handleError(dbFileSizeLimitReached, nullptr, dbSizeErrorArgument(size));
  }
  if (size > dbMaxFileSize) handleError(dbOutOfMemory, nullptr, dbSizeErrorArgument(size));
  dbDatabaseThreadContext* ctx = transactions.ownContext();
  if (accessType == dbConcurrentUpdate && ctx != nullptr && ctx->mutatorCSLocked && !ctx->writeAccess) {
    beginTransaction(dbCommitLock);
  }
  size_t newSize = std::max(size, 2 * oldSize);
  if (dbFileSizeLimit != 0 && newSize > dbFileSizeLimit) newSize = std::max(dbFileSizeLimit, size);
  newSize = std::min(dbAlignUp(newSize, dbPageSize), dbMaxFileSize);

  rootView.header->size = int32_t(newSize);
  locks.cs.enter();
  int version = ++rootView.monitor->mappingVersion;
  locks.cs.leave();
  mappedVersion = version;
  buildMappingName(version);
  int rc = file.setSize(newSize, nameBuffer, true);
  if (rc != 0) {
    // The mapping did not change: neither does the size the others follow.
    rootView.header->size = int32_t(oldSize);
    reportMappingFailure(dbFileError, "Failed to extend file", newSize, rc);
  }
  // The base address never moves here, so nothing needs rebasing.
  dbCheck(file.getAddress() == baseAddr);
}

// (C7)
void dbDatabaseInternals::setDirty() {
  if (!rootView.header->dirty) {
    if (isReadOnlyAccess()) handleError(dbReadOnlyModification);
    rootView.header->dirty = 1;
    if (int rc = file.flush()) {
      // The mark may not be on disk: the next change marks the file again
      // before it writes anything.
      rootView.header->dirty = 0;
      handleError(dbFileError, "Failed to flush database file", rc);
    }
  }
  markModified();
}
