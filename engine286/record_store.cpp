// dbRecordStore: inserting, updating and removing the rows of a table with
// their index entries and inverse references, and the row chain operations
// underneath (record_store.h).
#include "engine286/record_store.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine286/database.h"
#include "engine286/hash_index.h"
#include "engine286/reference.h"
#include "engine286/row_image.h"
#include "engine286/stored_record.h"
#include "engine286/table_descriptor.h"
#include "engine286/ttree.h"

namespace {

// Reads a T from any address through memcpy, so row bytes need no alignment for T and no cast to a
// T pointer is made.
template <class T>
T load(void const* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

dbTable* tableRow(dbRecord* record) { return reinterpret_cast<dbTable*>(record); }

// The application address of `target` (a field outside any array) in the
// object `app` described by the ring `first`; null when not in the ring.
byte const* appAddress(dbFieldDescriptor const* first, byte const* app,
                       dbFieldDescriptor const* target) {
  // Walks the ring once, descending into structure fields with the nested object's address. The
  // walk stops at the first descriptor that has a method, so fields after it in the ring are not
  // searched and give null.
  dbFieldDescriptor const* fd = first;
  do {
    if (fd->method != nullptr) break;
    if (fd == target) return app + fd->appOffset;
    if (fd->type == tpStructure) {
      if (byte const* found = appAddress(fd->components, app + fd->appOffset, target)) return found;
    }
  } while ((fd = fd->next) != first);
  return nullptr;
}

// The ids a reference field (or array of references) holds in a stored row.
std::vector<oid_t> storedReferences(dbRecord const* row, dbFieldDescriptor const* fd) {
  byte const* record = reinterpret_cast<byte const*>(row);
  dbStoredRecord stored(record);
  // A single reference yields a one-element vector; updateRecord relies on that when it compares
  // before[0] and after[0].
  if (fd->type == tpReference) return {load<oid_t>(dbReadField(stored, fd->storedOffset, sizeof(oid_t)))};
  dbStoredArray array = dbReadArray(stored, record, record + fd->storedOffset, sizeof(oid_t));
  std::vector<oid_t> ids(array.count);
  // The empty case is skipped so memcpy is never given the data pointer of an empty vector.
  if (!ids.empty()) std::memcpy(ids.data(), array.elements, ids.size() * sizeof(oid_t));
  return ids;
}

// The same from the application object at `field` (the field's address).
std::vector<oid_t> appReferences(byte const* field, dbFieldDescriptor const* fd) {
  // Same shape as storedReferences: one id for a plain reference, otherwise the ids are copied
  // from the application array's buffer.
  if (fd->type == tpReference) return {load<oid_t>(field)};
  dbAnyArray const* array = reinterpret_cast<dbAnyArray const*>(field);
  std::vector<oid_t> ids(array->length());
  if (!ids.empty()) std::memcpy(ids.data(), array->base(), ids.size() * sizeof(oid_t));
  return ids;
}

// The elements of `a` that `b` does not hold. An element of `a` is found in
// `b` by searching forward from just after the previous match, then
// backward from there, so that arrays that differ little compare in one
// pass.
std::vector<oid_t> missingFrom(std::vector<oid_t> const& a, std::vector<oid_t> const& b) {
  // Zero ids in a are skipped. Elements are matched, not counted. For a={5,7,9} and b={7,5}: 5 is
  // found forward at b[1] (from=2), 7 is found backward at b[0] (from=1), and 9 is missing. For
  // a={5,5} and b={5}, both 5s match b[0].
  std::vector<oid_t> missing;
  size_t from = 0;
  for (oid_t id : a) {
    if (id == 0) continue;
    bool found = false;
    for (size_t k = from; k < b.size() && !found; k++) {
      if (b[k] == id) {
        found = true;
        from = k + 1;
      }
    }
    // Counts down from from-1 to 0. It does nothing once the forward search has found the id.
    for (size_t k = from; k-- > 0 && !found;) {
      if (b[k] == id) {
        found = true;
        from = k + 1;
      }
    }
    if (!found) missing.push_back(id);
  }
  return missing;
}

}  // namespace

// ---------------------------------------------------------------------------
// The row chain

void dbRecordStore::allocateRow(oid_t tableId, oid_t oid, size_t size) {
  // The oid is mapped to the new space before the table row is fetched. The new row goes at the
  // tail: its prev is the old lastRow, and it becomes firstRow as well when the chain was empty.
  offs_t pos = db.allocate(size);
  db.setPos(oid, pos);
  dbTable* table = tableRow(db.putRow(tableId));
  dbRecord* record = reinterpret_cast<dbRecord*>(db.baseAddress() + pos);
  record->size = static_cast<int32_t>(size);
  record->next = 0;
  record->prev = table->lastRow;
  if (table->lastRow != 0) {
    // Linked in place, without a copy: a rollback or recovery cuts the
    // link again (the committed state ends its chain at its lastRow).
    db.getRow(table->lastRow)->next = oid;
  } else {
    table->firstRow = oid;
  }
  table->lastRow = oid;
  table->nRows += 1;
  db.rowAppended(oid, tableId);
}

// next and prev are read before freeObject releases the row. A row that is both first and last
// leaves firstRow and lastRow at 0.
void dbRecordStore::unlinkRow(oid_t tableId, oid_t oid) {
  dbTable* table = tableRow(db.putRow(tableId));
  dbRecord const* record = db.getRow(oid);
  oid_t next = record->next;
  oid_t prev = record->prev;
  table->nRows -= 1;
  if (prev == 0) table->firstRow = next;
  if (next == 0) table->lastRow = prev;
  if (prev != 0) db.putRow(prev)->next = next;
  if (next != 0) db.putRow(next)->prev = prev;
  db.freeObject(oid);
  db.rowUnlinked(oid);
}

// There are three cases. A shared row gets fresh space and its old bits are cloned. A row whose
// size changes moves to new space. A row of the same size that is not shared is reused, and only
// then is *inPlace set. Outside that last case the returned body is uninitialised. next and prev
// are saved first so the new header keeps the chain links.
dbRecord* dbRecordStore::resizeRow(oid_t oid, size_t size, bool* inPlace) {
  dbRecord const* old = db.getRow(oid);
  // Flag bits are masked off the position before it is used as an offset or passed to the bitmap
  // calls.
  offs_t oldPos = db.getPos(oid) & ~dbFlagsMask;
  size_t oldSize = static_cast<size_t>(old->size);
  oid_t next = old->next;
  oid_t prev = old->prev;
  *inPlace = false;
  if (db.isShared(oid)) {
    // The committed state keeps the old copy until the commit frees it.
    db.cloneBitmap(oldPos, oldSize);
    db.setPos(oid, db.allocate(size));
  } else if (size != oldSize) {
    // New space first, so the old bytes stay readable while the caller
    // writes the new image (its values may point into them).
    db.setPos(oid, db.allocate(size));
    db.deallocate(oldPos, oldSize);
  } else {
    *inPlace = true;
  }
  // The address is recomputed from the position, which may have just changed.
  dbRecord* record = reinterpret_cast<dbRecord*>(db.baseAddress() + (db.getPos(oid) & ~dbFlagsMask));
  record->size = static_cast<int32_t>(size);
  record->next = next;
  record->prev = prev;
  return record;
}

void dbRecordStore::updateCursors(oid_t oid, bool removed) {
  // Without a thread context there are no cursors to notify.
  dbDatabaseThreadContext* ctx = db.getThreadContext();
  if (ctx == nullptr) return;
  for (dbL2List* link = ctx->cursors.next; link != &ctx->cursors;) {
    dbL2List* next = link->next;  // a cursor may unlink itself
    static_cast<dbTransactionCursor*>(link)->recordChanged(oid, removed);
    link = next;
  }
}

// ---------------------------------------------------------------------------
// Records

void dbRecordStore::insertRecord(dbTableDescriptor* table, dbAnyReference* ref, void const* record) {
  // Order matters. The size is measured, the row is allocated and filled, and the body is checked
  // to match the measured size. Inverse references and index keys are then taken from the stored
  // row, so the row must be fully written before those loops.
  db.requireTransaction(dbDatabaseInternals::dbExclusiveLock);
  dbCheck(table->db == dbPublic(&db) && table->tableId != 0);
  db.markModified();
  // Nothing between the two walks changes the object's strings.
  dbMeasuredStrings measured;
  // measured keeps what the size walk computed so storeRecordFields can reuse it.
  size_t size = table->columns->calculateRecordSize(record, table->fixedSize, &measured);
  oid_t oid = db.allocateRowId();
  allocateRow(table->tableId, oid, size);
  byte* row = reinterpret_cast<byte*>(db.getRow(oid));
  // The body past the header is zeroed so bytes storeRecordFields does not write read as zero.
  std::memset(row + sizeof(dbRecord), 0, size - sizeof(dbRecord));
  dbCheck(table->columns->storeRecordFields(row, record, table->fixedSize, &measured) == size);
  ref->oid = oid;

  for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverseField) {
    if (fd->inverse == nullptr) continue;
    std::vector<oid_t> targets = storedReferences(db.getRow(oid), fd);
    // Targets are visited from last to first, and null references are skipped.
    for (size_t i = targets.size(); i-- > 0;) {
      if (targets[i] != 0) addInverseReference(fd, oid, targets[i]);
    }
  }
  // This is read after allocateRow, so the count already includes the new row.
  int64_t nRows = tableRow(db.getRow(table->tableId))->nRows;
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    if (fd->hashTable != 0) dbHashIndex::insert(&db, fd->hashTable, oid, fd->keyField(), nRows);
  }
  for (dbFieldDescriptor* fd = table->indexedFields; fd != nullptr; fd = fd->nextIndexedField) {
    if (fd->tTree != 0) dbTTreeIndex::insert(&db, fd->tTree, oid, fd->keyField());
  }
}

// The Updated marks set by markUpdatedFields drive the whole method. Old keys are removed while
// the stored row still holds them, then the row is rewritten and the new keys inserted. Size is
// computed here without dbMeasuredStrings, unlike insertRecord.
void dbRecordStore::updateRecord(oid_t oid, dbTableDescriptor* table, void const* record) {
  db.requireTransaction(dbDatabaseInternals::dbExclusiveLock);
  dbCheck(table->db == dbPublic(&db) && table->tableId != 0);
  size_t size = table->columns->calculateRecordSize(record, table->fixedSize);
  table->columns->markUpdatedFields(reinterpret_cast<byte const*>(db.getRow(oid)), record);

  // Inverse references follow the changed references; the record itself is
  // left alone meanwhile.
  updatedRecordId = oid;
  for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverseField) {
    if (fd->inverse == nullptr) continue;
    std::vector<oid_t> before = storedReferences(db.getRow(oid), fd);
    // before comes from the stored row and after from the application object, so the loop sees
    // exactly the references the update changes.
    std::vector<oid_t> after =
        appReferences(appAddress(table->columns, static_cast<byte const*>(record), fd), fd);
    // For arrays, ids dropped since the stored row lose their back references and new ids gain
    // one; unchanged elements cause no work.
    if (fd->type == tpArray) {
      for (oid_t lost : missingFrom(before, after)) removeInverseReference(fd, oid, lost);
      for (oid_t gained : missingFrom(after, before)) addInverseReference(fd, oid, gained);
    } else if (before[0] != after[0]) {
      if (before[0] != 0) removeInverseReference(fd, oid, before[0]);
      if (after[0] != 0) addInverseReference(fd, oid, after[0]);
    }
  }
  updatedRecordId = 0;

  // Changed keys leave their indices under the stored (old) key.
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    if ((fd->attr & dbFieldDescriptor::Updated) != 0 && fd->hashTable != 0) {
      dbHashIndex::remove(&db, fd->hashTable, oid, fd->keyField());
    }
  }
  for (dbFieldDescriptor* fd = table->indexedFields; fd != nullptr; fd = fd->nextIndexedField) {
    if ((fd->attr & dbFieldDescriptor::Updated) != 0 && fd->tTree != 0) {
      dbTTreeIndex::remove(&db, fd->tTree, oid, fd->keyField());
    }
  }

  bool inPlace;
  dbRecord* row = resizeRow(oid, size, &inPlace);
  // In place, the new image is built in a separate buffer and copied over, because the old bytes
  // are still in the row while storeRecordFields reads values that may point into them.
  if (inPlace) {
    dbRowImage image(size);
    dbCheck(table->columns->storeRecordFields(image.get(), record, table->fixedSize) == size);
    image.copyTo(row);
  } else {
    // Fresh space holds arbitrary bytes, so it is zeroed before the fields are stored directly.
    byte* bytes = reinterpret_cast<byte*>(row);
    std::memset(bytes + sizeof(dbRecord), 0, size - sizeof(dbRecord));
    dbCheck(table->columns->storeRecordFields(bytes, record, table->fixedSize) == size);
  }
  db.markModified();

  // A field both hashed and indexed keeps its mark until both of its
  // indices have the new key.
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    if ((fd->attr & dbFieldDescriptor::Updated) != 0 && fd->hashTable != 0) {
      // 0 is passed where insertRecord passes the table's row count.
      dbHashIndex::insert(&db, fd->hashTable, oid, fd->keyField(), 0);
    }
  }
  for (dbFieldDescriptor* fd = table->indexedFields; fd != nullptr; fd = fd->nextIndexedField) {
    if ((fd->attr & dbFieldDescriptor::Updated) != 0 && fd->tTree != 0) {
      dbTTreeIndex::insert(&db, fd->tTree, oid, fd->keyField());
    }
    fd->attr &= ~dbFieldDescriptor::Updated;
  }
  // Clears marks on hashed fields that are not also indexed. Fields on both lists were cleared in
  // the loop above.
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    fd->attr &= ~dbFieldDescriptor::Updated;
  }
  updateCursors(oid);
}

// Inverse references and index keys are removed while the row still exists, because
// removeInverseReferences and keyField read it. The row is unlinked only after that, and cursors
// learn of the removal last.
void dbRecordStore::removeRecord(dbTableDescriptor* table, oid_t oid) {
  db.requireTransaction(dbDatabaseInternals::dbExclusiveLock);
  dbCheck(table->db == dbPublic(&db) && table->tableId != 0);
  db.markModified();
  removeInverseReferences(table, oid);
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    if (fd->hashTable != 0) dbHashIndex::remove(&db, fd->hashTable, oid, fd->keyField());
  }
  for (dbFieldDescriptor* fd = table->indexedFields; fd != nullptr; fd = fd->nextIndexedField) {
    if (fd->tTree != 0) dbTTreeIndex::remove(&db, fd->tTree, oid, fd->keyField());
  }
  unlinkRow(table->tableId, oid);
  updateCursors(oid, true);
}

// The chain header is emptied up front, and each row is freed without splicing, because the whole
// chain goes. Indices are purged once at the end instead of losing one key per row.
void dbRecordStore::deleteTableRows(dbTableDescriptor* table) {
  db.requireTransaction(dbDatabaseInternals::dbExclusiveLock);
  dbCheck(table->db == dbPublic(&db) && table->tableId != 0);
  db.markModified();
  dbTable* t = tableRow(db.putRow(table->tableId));
  oid_t oid = t->firstRow;
  t->firstRow = t->lastRow = 0;
  t->nRows = 0;
  while (oid != 0) {
    // next is read before the row is freed; it is the only way left to reach the rest of the
    // chain.
    oid_t next = db.getRow(oid)->next;
    removeInverseReferences(table, oid);
    db.freeObject(oid);
    db.rowUnlinked(oid);
    oid = next;
  }
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    if (fd->hashTable != 0) dbHashIndex::purge(&db, fd->hashTable);
  }
  for (dbFieldDescriptor* fd = table->indexedFields; fd != nullptr; fd = fd->nextIndexedField) {
    if (fd->tTree != 0) dbTTreeIndex::purge(&db, fd->tTree);
  }
}

// ---------------------------------------------------------------------------
// Inverse references

void dbRecordStore::addInverseReference(dbFieldDescriptor* fd, oid_t reverseId, oid_t targetId) {
  // Self-references get no back reference. A single-valued inverse field is simply overwritten
  // with reverseId.
  if (reverseId == targetId) return;
  dbFieldDescriptor* inverse = fd->inverse;
  dbCheck(inverse != nullptr);
  if (inverse->type != tpArray) {
    byte* target = reinterpret_cast<byte*>(db.putRow(targetId));
    std::memcpy(target + inverse->storedOffset, &reverseId, sizeof(oid_t));
    updateCursors(targetId);
    return;
  }
  dbTableDescriptor* table = inverse->defTable;
  dbRecord const* row = db.getRow(targetId);
  byte const* record = reinterpret_cast<byte const*>(row);
  dbReadArray(dbStoredRecord(record), record, record + inverse->storedOffset, sizeof(oid_t));  // checked
  dbVarying v = load<dbVarying>(record + inverse->storedOffset);
  size_t n = static_cast<size_t>(v.size);
  size_t othersEnd = table->columns->varyingPartsEnd(record, table->fixedSize, inverse);
  // The array counts as last when it starts at or after the end of every other varying part; only
  // then can it grow without moving another part.
  bool isLast = v.offs >= othersEnd;
  // The in-place append needs the row unshared and (n+1) ids of room from v.offs within the row.
  // For example, with 4-byte ids, offs 64, 3 elements and row size 80: 64+16=80 fits.
  if (!db.isShared(targetId) && isLast && v.offs + (n + 1) * sizeof(oid_t) <= static_cast<size_t>(row->size)) {
    // Room after the last element of the row's last varying part.
    byte* target = reinterpret_cast<byte*>(db.putRow(targetId));
    std::memcpy(target + v.offs + n * sizeof(oid_t), &reverseId, sizeof(oid_t));
    v.size += 1;
    std::memcpy(target + inverse->storedOffset, &v, sizeof v);
  } else {
    // Lay the row out again with this array last, with room to grow when
    // the row is too small.
    size_t others = table->columns->copyRecordExcept(nullptr, record, table->fixedSize, inverse);
    // Rounds the array start up to a multiple of 4, e.g. 61 becomes 64.
    size_t arrayPos = (others + 3) & ~size_t(3);
    size_t size = arrayPos + (n + 1) * sizeof(oid_t);
    // When the new layout outgrows the row, the array gets room for twice its new count, so later
    // appends can take the in-place path. With 4-byte ids, arrayPos 64, n=3 and a row size of 72,
    // 80 becomes 96.
    if (size > static_cast<size_t>(row->size)) size = arrayPos + (n + 1) * sizeof(oid_t) * 2;
    // The row never shrinks here.
    if (size < static_cast<size_t>(row->size)) size = static_cast<size_t>(row->size);
    dbRowImage image(size);
    byte* bytes = image.get();
    table->columns->copyRecordExcept(bytes, record, table->fixedSize, inverse);
    if (n != 0) std::memcpy(bytes + arrayPos, record + v.offs, n * sizeof(oid_t));
    std::memcpy(bytes + arrayPos + n * sizeof(oid_t), &reverseId, sizeof(oid_t));
    dbVarying array{static_cast<int32_t>(n + 1), static_cast<offs_t>(arrayPos)};
    std::memcpy(bytes + inverse->storedOffset, &array, sizeof array);
    bool inPlace;
    // The image is complete before resizeRow, since building it reads the old bytes that resizeRow
    // may release.
    image.copyTo(resizeRow(targetId, size, &inPlace));
  }
  updateCursors(targetId);
}

void dbRecordStore::removeInverseReferences(dbTableDescriptor* table, oid_t oid) {
  // Pushes this oid on a stack of rows being removed, so cascading removals started below skip
  // removing inverse references from rows already on the way out. The entry is popped on both the
  // normal and the exception path.
  dbRemoveGuard guard{oid, removeGuard};
  removeGuard = &guard;
  try {
    for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverseField) {
      if (fd->inverse == nullptr) continue;
      std::vector<oid_t> targets = storedReferences(db.getRow(oid), fd);
      for (size_t i = targets.size(); i-- > 0;) {
        if (targets[i] != 0) removeInverseReference(fd, oid, targets[i]);
      }
    }
  } catch (...) {
    removeGuard = guard.next;
    throw;
  }
  removeGuard = guard.next;
}

void dbRecordStore::removeInverseReference(dbFieldDescriptor* fd, oid_t reverseId, oid_t targetId) {
  // The record being updated is skipped, as are self-references.
  if (reverseId == targetId || targetId == updatedRecordId) return;
  // Ids past the index or on free entries belong to rows already gone, so there is nothing to
  // update.
  if (targetId >= db.getIndexSize() || dbIsFreeEntry(db.getPos(targetId))) return;
  // For example, if removing A cascades to B, B's references back to A stop here.
  for (dbRemoveGuard* g = removeGuard; g != nullptr; g = g->next) {
    if (g->oid == targetId) return;
  }
  dbFieldDescriptor* inverse = fd->inverse;
  dbCheck(inverse != nullptr);
  byte* target = reinterpret_cast<byte*>(db.putRow(targetId));
  if (inverse->type == tpArray) {
    dbReadArray(dbStoredRecord(target), target, target + inverse->storedOffset, sizeof(oid_t));  // checked
  }
  dbVarying v = load<dbVarying>(target + inverse->storedOffset);
  // Cascade applies when the inverse is single-valued, or is an array with fewer than two entries,
  // so this reference is its last one.
  if ((fd->indexFlags & dbCascadeDelete) != 0 && (inverse->type != tpArray || v.size < 2)) {
    // The target's last back reference goes: so does the target.
    removeRecord(inverse->defTable, targetId);
    return;
  }
  if (inverse->type == tpArray) {
    // The search runs from the end, and only the last matching id is removed, with the tail
    // shifted down one place. For {4,9,4} and reverseId 4, index 2 goes and the size becomes 2.
    // The row keeps its size.
    oid_t* ids = reinterpret_cast<oid_t*>(target + v.offs);
    for (size_t i = static_cast<size_t>(v.size); i-- > 0;) {
      if (load<oid_t>(&ids[i]) == reverseId) {
        std::memmove(&ids[i], &ids[i + 1], (static_cast<size_t>(v.size) - i - 1) * sizeof(oid_t));
        v.size -= 1;
        std::memcpy(target + inverse->storedOffset, &v, sizeof v);
        break;
      }
    }
  } else if (load<oid_t>(target + inverse->storedOffset) == reverseId) {
    oid_t null = 0;
    std::memcpy(target + inverse->storedOffset, &null, sizeof null);
  }
  updateCursors(targetId);
}
