// vexlaAnyCursor and vexlaCursor<T>: cursors that know the place of their
// current record within the selection, for paged lists and counts.
//
// `position` is the index (from 0) of the current record in the
// selection. Every select of these cursors sets it to 0; seek(), next()
// and prev() keep it. Moving a cursor by the untyped moves of dbAnyCursor
// does not, so paging code uses only these three.
#pragma once

#include <cstdint>

#include "engine286/cursor.h"
#include "engine286/typed_cursor.h"

class vexlaAnyCursor : public dbAnyCursor {
 public:
  vexlaAnyCursor(dbTableDescriptor& table, dbCursorType type, void* record)
      : dbAnyCursor(table, type, record) {}

  // The dbAnyCursor selects with the default kind and no parameter base,
  // position reset to 0.
  int select() {
    position = 0;
    return dbAnyCursor::select();
  }
  int selectByQuery(dbQuery& query) {
    position = 0;
    return dbAnyCursor::selectByQuery(query);
  }
  int selectByCondition(char const* condition) {
    position = 0;
    return dbAnyCursor::selectByCondition(condition);
  }

  // Moves to the `n`-th selected record (from 0). True when the cursor is
  // on it; otherwise (n negative or past the selection) false, and the
  // cursor stays where it was. Does not fetch.
  bool seek(int32_t n);
  // The next / previous record; `position` follows. False at the end (the
  // cursor stays). Do not fetch.
  bool next();
  bool prev();

  int32_t position = 0;
};

// A typed positioned cursor; `type` is its current and default kind.
template <class T>
class vexlaCursor : public dbTypedCursor<T, vexlaAnyCursor> {
 public:
  explicit vexlaCursor(dbCursorType type = dbCursorViewOnly)
      : dbTypedCursor<T, vexlaAnyCursor>(type) {}

  // As vexlaAnyCursor's, fetching the record reached; null (and nothing
  // fetched) when the move fails.
  T* next() { return this->fetchedIf(vexlaAnyCursor::next()); }
  T* prev() { return this->fetchedIf(vexlaAnyCursor::prev()); }
  T* seek(int32_t n) { return this->fetchedIf(vexlaAnyCursor::seek(n)); }
};
