// vexlaAnyCursor: positioned moves over a selection or a whole table.
#include "engine286/vexla_cursor.h"

bool vexlaAnyCursor::next() {
  if (!moveNext()) return false;
  position += 1;
  return true;
}

bool vexlaAnyCursor::prev() {
  if (!movePrev()) return false;
  position -= 1;
  return true;
}

bool vexlaAnyCursor::seek(int32_t n) {
  if (n < 0) return false;
  if (!isAllRecords()) {
    if (!gotoSelected(n)) return false;
    position = n;
    return true;
  }
  // The whole table: walk the row chain from where the cursor is. A walk
  // that fails puts the cursor back.
  oid_t startId = getCurrentOid();
  int32_t startPosition = position;
  bool reached = true;
  while (reached && position < n) reached = next();
  while (reached && position > n) reached = prev();
  if (!reached) {
    returnTo(startId);
    position = startPosition;
  }
  return reached;
}
