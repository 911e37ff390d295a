// The typed layer over the untyped cursor: dbCursor<T>, a cursor over the
// table of record class T that carries one record object of T, and
// insert<T>, which stores a record object as a new record.
//
// Every member is a small inline operation over dbAnyCursor (cursor.h);
// the typed layer adds only the fetch after each successful move. The
// record object is default-constructed by T where T has a constructor;
// otherwise it is uninitialised until the first fetch fills it. Strings
// and arrays of a fetched record point into the mapped data file and stay
// valid until the record changes or the transaction ends.
#pragma once

#include "engine286/cursor.h"
#include "engine286/exception.h"
#include "engine286/reference.h"
#include "engine286/table_descriptor.h"

// What dbCursor<T> and vexlaCursor<T> share: the record object of T and the
// typed access to it, over the untyped cursor `Base` (dbAnyCursor or
// vexlaAnyCursor).
template <class T, class Base>
class dbTypedCursor : public Base {
 public:
  explicit dbTypedCursor(dbCursorType type) : Base(T::dbDescriptor, type, &record) {}

  // The record object; the internal check fails without a current record.
  T* operator->() {
    dbCheck(this->getCurrentOid() != 0);
    return &record;
  }
  // The record object, or null without a current record.
  T* get() { return this->getCurrentOid() != 0 ? &record : nullptr; }
  // Makes the referenced record the only and current one and returns the
  // record object. A reference that names no live row of T's table (its
  // row was removed, or its id reused by another table) reads as null:
  // the cursor is left empty and the result is null. A null reference
  // fails the internal check (setCurrent).
  T* at(dbReference<T> const& ref) { return this->setCurrent(ref) ? &record : nullptr; }
  // The current record's reference; null without one.
  dbReference<T> currentId() const { return dbReference<T>(this->getCurrentOid()); }

 protected:
  // After a move: fetches and returns the record object when it moved.
  T* fetchedIf(bool moved) {
    if (!moved) return nullptr;
    this->fetch();
    return &record;
  }

  T record;
};

// A typed cursor; `type` is both its current and its default kind.
template <class T>
class dbCursor : public dbTypedCursor<T, dbAnyCursor> {
 public:
  explicit dbCursor(dbCursorType type = dbCursorViewOnly) : dbTypedCursor<T, dbAnyCursor>(type) {}

  // Moves to the next / previous record and fetches it; null at the end.
  T* next() { return this->fetchedIf(this->moveNext()); }
  T* prev() { return this->fetchedIf(this->movePrev()); }
  T* first() { return this->fetchedIf(this->moveFirst()); }
  T* last() { return this->fetchedIf(this->moveLast()); }
};

// Stores `record` as a new record of T's table, inside the calling
// thread's exclusive transaction, and returns its reference. The internal
// check fails when T's table is not attached to a database; a database
// that is not open throws its open error (dbOpenError).
template <class T>
dbReference<T> insert(T const& record) {
  dbReference<T> ref;
  dbTableDescriptor* table = &T::dbDescriptor;
  dbDatabaseInternals* db = dbInternals(table->getDatabase());
  dbCheck(db != nullptr);
  db->insertRecord(table, &ref, &record);
  return ref;
}
