// dbSelection and dbAnyCursor: selecting, moving, fetching, updating and
// removing through a cursor. The query executor that fills a selection is
// in select.cpp, the ORDER BY sort in sort_selection.cpp.
#include "engine286/cursor.h"

#include <cassert>
#include <cstring>
#include <vector>

#include "engine286/pending_sort.h"
#include "engine286/query.h"
#include "engine286/stored_record.h"
#include "engine286/table_descriptor.h"
#include "engine286/ttree.h"

// ---------------------------------------------------------------------------
// dbSelection

dbSelection::~dbSelection() { clear(); }

// Hands out the inline segment whenever it is free and allocates only otherwise. Every segment
// comes back empty and unlinked, with `unsettled` cleared, whatever its last use was.
dbSelection::segment* dbSelection::newSegment() {
  segment* seg;
  if (inlineInUse) {
    seg = new segment;
  } else {
    seg = &inlineSegment;
    inlineInUse = true;
  }
  seg->prev = seg->next = nullptr;
  seg->nRows = 0;
  seg->unsettled = false;
  return seg;
}

// The inline segment is only marked free again, never deleted; the caller must already have
// unlinked `seg`.
void dbSelection::freeSegment(segment* seg) {
  if (seg == &inlineSegment) {
    inlineInUse = false;
  } else {
    delete seg;
  }
}

void dbSelection::add(oid_t oid) {
  // A pending sort places ids by their position counted from the first segment, so it is finished
  // before a new id changes that count.
  finishSort();
  if (last == nullptr || last->nRows == segmentSize) {
    segment* seg = newSegment();
    seg->prev = last;
    if (last != nullptr) {
      last->next = seg;
    } else {
      first = seg;
    }
    last = seg;
  }
  last->rows[last->nRows++] = oid;
  nRows += 1;
}

// Reads each segment's next link before freeing it, then drops the position and any pending sort
// unsettled, since no ids remain to be ordered.
void dbSelection::clear() {
  segment* seg = first;
  while (seg != nullptr) {
    segment* next = seg->next;
    freeSegment(seg);
    seg = next;
  }
  first = last = curr = nullptr;
  nRows = 0;
  pos = 0;
  pendingSort.reset();
}

// Reverses each segment's ids end to end, then swaps its prev and next links, and finally swaps
// first and last. For example, segments A[1,2] B[3] become B[3] A[2,1].
void dbSelection::reverse() {
  finishSort();
  segment* seg = first;
  while (seg != nullptr) {
    for (int i = 0, j = seg->nRows - 1; i < j; i++, j--) {
      oid_t tmp = seg->rows[i];
      seg->rows[i] = seg->rows[j];
      seg->rows[j] = tmp;
    }
    segment* next = seg->next;
    seg->next = seg->prev;
    seg->prev = next;
    seg = next;
  }
  segment* oldFirst = first;
  first = last;
  last = oldFirst;
}

// Patches the neighbours or the list's ends and subtracts the segment's ids from nRows. It drops
// the cursor's place if the place was this segment; the caller must then set curr and pos again.
void dbSelection::removeSegment(segment* seg) {
  finishSort();
  if (seg->prev != nullptr) {
    seg->prev->next = seg->next;
  } else {
    first = seg->next;
  }
  if (seg->next != nullptr) {
    seg->next->prev = seg->prev;
  } else {
    last = seg->prev;
  }
  nRows -= seg->nRows;
  if (curr == seg) curr = nullptr;
  freeSegment(seg);
}

void dbSelection::setPendingSort(std::unique_ptr<dbPendingSort> sort) {
  pendingSort = std::move(sort);
  // Every segment present now is marked, so the first settle() of each asks the sort to place its
  // ids.
  for (segment* seg = first; seg != nullptr; seg = seg->next) seg->unsettled = true;
}

void dbSelection::settleSegment(segment* seg) {
  if (pendingSort != nullptr) {
    // The segments are as the select left them (whatever changes them
    // finishes the sort first), so a segment's place counts from the first.
    size_t start = 0;
    // With full segments of 1,024 ids before it, the third segment covers positions 2048 up to
    // 2048 + nRows.
    for (segment* s = first; s != seg; s = s->next) start += static_cast<size_t>(s->nRows);
    // May throw (the bound on query work): the segment stays unsettled.
    pendingSort->settle(start, start + static_cast<size_t>(seg->nRows));
  }
  seg->unsettled = false;
}

void dbSelection::finishSort() {
  if (pendingSort == nullptr) return;
  // The flags are cleared and the sort dropped only after settle returns, so a throw leaves both
  // in place.
  pendingSort->settle(0, pendingSort->size());
  pendingSort.reset();
  for (segment* seg = first; seg != nullptr; seg = seg->next) seg->unsettled = false;
}

// ---------------------------------------------------------------------------
// Construction and selecting

dbAnyCursor::dbAnyCursor(dbTableDescriptor& table, dbCursorType type, void* record)
    : db(dbInternals(table.getDatabase())), table(&table), type(type), defaultType(type), record(record) {}

dbAnyCursor::~dbAnyCursor() {
  selection.clear();
  delete[] bitmap;
  // Leaving the thread's list means the end of the transaction no longer reaches this cursor.
  unlink();
}

// Picks up the table's database when the cursor has none yet. If the descriptor belongs to another
// database, it takes the first attached descriptor that is a clone of it or shares its clone
// source. When none matches, `table` stays as it was.
void dbAnyCursor::bindTable() {
  if (db == nullptr) db = dbInternals(table->getDatabase());
  if (dbInternals(table->getDatabase()) == db) return;
  // A descriptor cloned per database: take the clone attached to ours.
  for (dbTableDescriptor* t = db != nullptr ? db->attachedTables() : nullptr; t != nullptr; t = t->nextDbTable) {
    if (t->cloneOf == table || (table->cloneOf != nullptr && t->cloneOf == table->cloneOf)) {
      table = t;
      return;
    }
  }
}

// Rebinds first, so a reused cursor works on the descriptor of its database. The limit, prefetch,
// default type and the duplicate bitmap's memory are kept.
void dbAnyCursor::reset() {
  bindTable();
  unlink();
  selection.clear();
  allRecords = false;
  eliminateDuplicates = false;
  currId = 0;
  updateInProgress = false;
  removed = false;
}

// The lock is taken before linking, so the cursor is in the thread's list only inside a
// transaction. Unlinking first keeps the cursor from being linked twice.
void dbAnyCursor::beginSelect() {
  dbCheck(db != nullptr);
  // Refused (thrown as an open error) when the database is not open.
  db->requireTransaction(type == dbCursorForUpdate ? dbDatabaseInternals::dbExclusiveLock : dbDatabaseInternals::dbSharedLock);
  dbDatabaseThreadContext* ctx = db->getThreadContext();
  unlink();
  ctx->cursors.link(this);
}

void dbAnyCursor::startSelect(dbCursorType type) {
  // The kind is set before reset, so beginSelect and the executor see the new kind. Clearing
  // selectPath and indexProbes makes them describe this select alone.
  this->type = type;
  reset();
  selectPath = dbPathNone;
  indexProbes = 0;
  dbCheck(db != nullptr);  // the table is attached to a database
  db->requireOpen();
}

int dbAnyCursor::select(dbCursorType type) {
  startSelect(type);
  db->selectAll(this);
  if (moveFirst() && prefetch) fetch();
  return getNumberOfRecords();
}

// paramBase is set only while the executor runs and is cleared on both the normal and the throwing
// path, so a later select never reads parameters at a stale offset.
int dbAnyCursor::selectByQuery(dbQuery& query, dbCursorType type, size_t paramBase) {
  startSelect(type);
  this->paramBase = paramBase;
  try {
    db->select(this, query);
  } catch (...) {
    this->paramBase = 0;
    throw;
  }
  this->paramBase = 0;
  // An empty selection skips moveFirst, leaving currId 0 as reset left it.
  if (!allRecords && selection.nRows == 0) return 0;
  // "current = ref" has positioned and fetched the cursor already.
  if (selectPath != dbPathCurrent && moveFirst() && prefetch) fetch();
  return getNumberOfRecords();
}

// When the executor can select the page alone, it sets `taken` and reports the full count in
// `total`. Otherwise the whole selection is made and counted before keepPage cuts it. For example,
// 25 matches with start 20 and size 10 return 25 and keep the last 5.
int dbAnyCursor::selectPage(dbQuery& query, int32_t start, int32_t size) {
  startSelect(defaultType);
  dbSelectWindow window;
  window.start = start;
  window.size = size;
  db->select(this, query, &window);
  int total = window.taken ? window.total : getNumberOfRecords();
  if (!window.taken) keepPage(start, size);
  if (moveFirst() && prefetch) fetch();
  return total;
}

// Collects the page's ids first, then rebuilds the selection from them and leaves all-records
// mode. In all-records mode it steps `start` rows along the chain. Otherwise gotoSelected lands on
// position `start` and moveNext collects ids until there are `size` of them or the selection ends.
void dbAnyCursor::keepPage(int32_t start, int32_t size) {
  std::vector<oid_t> page;
  if (start >= 0 && size > 0) {
    if (allRecords) {
      // The row chain, from the first row: no selection to index into.
      oid_t oid = firstId;
      for (int32_t i = 0; i < start && oid != 0; i++) oid = db->neighbourRow(oid);
      for (; oid != 0 && int32_t(page.size()) < size; oid = db->neighbourRow(oid)) page.push_back(oid);
    } else if (gotoSelected(start)) {
      do {
        page.push_back(currId);
      } while (int32_t(page.size()) < size && moveNext());
    }
  }
  selection.clear();
  allRecords = false;
  currId = 0;
  for (oid_t oid : page) selection.add(oid);
}

// beginSelect opens the transaction and links the cursor before the T-tree is read. An empty tree
// returns 0 and leaves the cursor empty but inside the transaction.
bool dbAnyCursor::selectIndexEnd(char const* fieldName, bool last) {
  startSelect(type);
  dbFieldDescriptor* field = table->findFieldByName(fieldName);
  dbCheck(field != nullptr && field->tTree != 0);
  beginSelect();
  selectPath = dbPathTTreeIndex;
  oid_t oid = last ? dbTTreeIndex::last(db, field->tTree) : dbTTreeIndex::first(db, field->tTree);
  if (oid == 0) return false;
  selectOnly(oid);
  return true;
}

bool dbAnyCursor::prepare(dbQuery& query) {
  bindTable();
  dbCheck(db != nullptr);  // the table is attached to a database
  return db->prepare(table, query);
}

int dbAnyCursor::selectByCondition(char const* condition, dbCursorType type, size_t paramBase) {
  // A query built for this one selection; it keeps its own copy of the text.
  dbQuery query(condition);
  return selectByQuery(query, type, paramBase);
}

// Rebinds first, so the table id asked about is that of the descriptor attached to the cursor's
// database. Without a database the answer is false.
bool dbAnyCursor::isRecordOfTable(oid_t oid) {
  bindTable();
  return db != nullptr && db->isRowOfTable(oid, table->getTableId());
}

bool dbAnyCursor::setCurrent(dbAnyReference const& ref) {
  dbCheck(ref.getOid() != 0);
  startSelect(type);
  // The transaction begins before the membership test, since liveness is judged within the calling
  // thread's transaction.
  beginSelect();
  // A reference to a row that is gone, or whose id now belongs to a row of
  // another table, leads nowhere: the cursor stays empty.
  if (!isRecordOfTable(ref.getOid())) return false;
  selectOnly(ref.getOid());
  return true;
}

// Right after a reset the selection's only segment is the one just added, so position 0 of the
// first segment is this id.
void dbAnyCursor::selectOnly(oid_t oid) {
  currId = oid;
  selection.add(oid);
  selection.curr = selection.first;
  selection.pos = 0;
  if (prefetch) fetch();
}

// ---------------------------------------------------------------------------
// Moving

namespace {
// A walk through a selection fetches the records a few places ahead next:
// their reads are started this many moves early, so that they overlap the
// work on the records before them.
const int32_t dbFetchAhead = 4;
}  // namespace

bool dbAnyCursor::moveFirst() {
  removed = false;
  // Restarts the count of chain moves that moveNext and movePrev pass to requireChainSteps.
  if (allRecords) {
    if (firstId == 0) return false;
    currId = firstId;
    chainSteps = 0;
    return true;
  }
  if (selection.first == nullptr) return false;
  // The segment is settled before its first id is read, because a pending sort may not have placed
  // that id yet.
  selection.settle(selection.first);
  selection.curr = selection.first;
  selection.pos = 0;
  currId = selection.curr->rows[0];
  return true;
}

bool dbAnyCursor::moveLast() {
  removed = false;
  if (allRecords) {
    if (lastId == 0) return false;
    currId = lastId;
    chainSteps = 0;
    return true;
  }
  if (selection.last == nullptr) return false;
  selection.settle(selection.last);
  selection.curr = selection.last;
  selection.pos = selection.last->nRows - 1;
  currId = selection.curr->rows[selection.pos];
  return true;
}

// At a segment's end, the next segment is settled before it is entered. Within a segment, the id
// dbFetchAhead places on is prefetched: at pos 10 that is the id at pos 14. The lookahead never
// leaves the current segment.
bool dbAnyCursor::moveNext() {
  removed = false;
  if (allRecords) {
    if (currId == 0) return false;
    oid_t next = db->neighbourRow(currId);
    if (next == 0) return false;
    db->requireChainSteps(++chainSteps, next);
    currId = next;
    return true;
  }
  dbSelection::segment* seg = selection.curr;
  if (seg == nullptr) return false;
  if (selection.pos + 1 < seg->nRows) {
    selection.pos += 1;
  } else if (seg->next != nullptr) {
    selection.settle(seg->next);
    selection.curr = seg = seg->next;
    selection.pos = 0;
  } else {
    return false;
  }
  currId = seg->rows[selection.pos];
  if (selection.pos + dbFetchAhead < seg->nRows) db->prefetchObject(seg->rows[selection.pos + dbFetchAhead]);
  return true;
}

// Mirrors moveNext backwards: at pos 3 nothing is prefetched, and at pos 4 the id at pos 0 is.
bool dbAnyCursor::movePrev() {
  removed = false;
  if (allRecords) {
    if (currId == 0) return false;
    oid_t prev = db->neighbourRow(currId, /*backward=*/true);
    if (prev == 0) return false;
    db->requireChainSteps(++chainSteps, prev);
    currId = prev;
    return true;
  }
  dbSelection::segment* seg = selection.curr;
  if (seg == nullptr) return false;
  if (selection.pos > 0) {
    selection.pos -= 1;
  } else if (seg->prev != nullptr) {
    selection.settle(seg->prev);
    selection.curr = seg = seg->prev;
    selection.pos = seg->nRows - 1;
  } else {
    return false;
  }
  currId = seg->rows[selection.pos];
  if (selection.pos >= dbFetchAhead) db->prefetchObject(seg->rows[selection.pos - dbFetchAhead]);
  return true;
}

// Skips whole segments by subtracting their sizes. With segments of 1,024 and 500 ids, n = 1,100
// lands on pos 76 of the second. Only the segment landed on is settled.
bool dbAnyCursor::gotoSelected(int32_t n) {
  if (n < 0) return false;
  for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
    if (n < seg->nRows) {
      selection.settle(seg);
      selection.curr = seg;
      selection.pos = n;
      currId = seg->rows[n];
      removed = false;
      return true;
    }
    n -= seg->nRows;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The current record

void dbAnyCursor::fetch() {
  dbCheck(currId != 0);
  // getRow runs even without an application object, so a currId that is not in use is still caught
  // before anything returns.
  byte const* row = reinterpret_cast<byte const*>(db->getRow(currId));  // checks: a record in use
  if (record == nullptr) return;
  dbRequireFixedPart(row, table->fixedSize);
  table->columns->fetchRecordFields(record, row);
}

namespace {
// Keeps a cursor marked as the one writing while it writes, also when the
// write throws.
class dbUpdateInProgress {
 public:
  // The flag is raised on construction and lowered in the destructor, so it drops even when the
  // write throws.
  explicit dbUpdateInProgress(bool& flag) : flag(flag) { flag = true; }
  ~dbUpdateInProgress() { flag = false; }
  dbUpdateInProgress(const dbUpdateInProgress&) = delete;
  dbUpdateInProgress& operator=(const dbUpdateInProgress&) = delete;

 private:
  bool& flag;
};
}  // namespace

void dbAnyCursor::update() {
  dbCheck(type == dbCursorForUpdate && currId != 0);
  // While the flag is up, recordChanged ignores notices for the current row, so this cursor does
  // not refetch or lose the row it is writing.
  dbUpdateInProgress writing(updateInProgress);
  db->updateRecord(currId, table, record);
}

void dbAnyCursor::recordChanged(oid_t oid, bool wasRemoved) {
  // Only a notice for the current row matters. A removed row leaves the cursor with no current
  // record, and a changed one is refetched when prefetch is on.
  if (oid != currId || updateInProgress) return;
  if (wasRemoved) {
    currId = 0;
  } else if (prefetch) {
    fetch();
  }
}

// Chooses the next current id before removing the row. In all-records mode it uses the victim's
// chain links, read while they still hold. In a selection it closes the gap in the segment.
void dbAnyCursor::removeCurrent() {
  dbCheck(type == dbCursorForUpdate && currId != 0);
  oid_t victim = currId;
  oid_t next = 0;
  {
    dbUpdateInProgress writing(updateInProgress);
    if (allRecords) {
      dbRecord const* row = db->getRow(victim);
      oid_t after = row->next, before = row->prev;
      // A row with a successor hands over to it. The last of several rows hands back to its
      // predecessor, which becomes lastId. The only row leaves the cursor empty.
      if (after != 0) {
        next = after;
        if (victim == firstId) firstId = after;
      } else if (victim != firstId) {
        next = before;
        lastId = before;
      } else {
        firstId = lastId = 0;  // the only row: the cursor is empty
      }
      nAllRecords -= 1;
    } else {
      selection.finishSort();  // the ids move: every one must be in place first
      dbSelection::segment* seg = selection.curr;
      dbCheck(seg != nullptr);
      int32_t pos = selection.pos;
      // For example, in a segment of 5 ids with pos 2, ids 3 and 4 move down one place and the old
      // id 3 becomes current at pos 2.
      std::memmove(&seg->rows[pos], &seg->rows[pos + 1], (seg->nRows - pos - 1) * sizeof(oid_t));
      seg->nRows -= 1;
      selection.nRows -= 1;
      // An emptied segment is unlinked, and the cursor goes to the first id of the following
      // segment or else the last id of the preceding one. With neither, next stays 0 and the
      // cursor ends empty.
      if (seg->nRows == 0) {
        dbSelection::segment* following = seg->next;
        dbSelection::segment* preceding = seg->prev;
        selection.removeSegment(seg);
        if (following != nullptr) {
          selection.curr = following;
          selection.pos = 0;
          next = following->rows[0];
        } else if (preceding != nullptr) {
          selection.curr = preceding;
          selection.pos = preceding->nRows - 1;
          next = preceding->rows[selection.pos];
        }
      } else if (pos < seg->nRows) {
        next = seg->rows[pos];
      } else {
        selection.pos = pos - 1;  // it was the last of its segment
        next = seg->rows[selection.pos];
      }
    }
    db->removeRecord(table, victim);
  }
  // isRemoved() tells the caller that currId already holds the successor; the next move clears the
  // flag.
  removed = true;
  currId = next;
  if (currId != 0 && prefetch) fetch();
}

void dbAnyCursor::removeAll() {
  dbCheck(type == dbCursorForUpdate);
  {
    dbUpdateInProgress writing(updateInProgress);
    // Rows are deleted while the flag is up; reset then drops the selection, whose ids are gone.
    db->deleteTableRows(table);
  }
  reset();
}

void dbAnyCursor::removeSelected() {
  dbCheck(type == dbCursorForUpdate);
  // All-records mode stands for the whole table, so it is cleared with one call.
  if (allRecords) {
    removeAll();
    return;
  }
  {
    dbUpdateInProgress writing(updateInProgress);
    for (dbSelection::segment* seg = selection.first; seg != nullptr; seg = seg->next) {
      for (int32_t i = 0; i < seg->nRows; i++) db->removeRecord(table, seg->rows[i]);
    }
  }
  reset();
}

// ---------------------------------------------------------------------------
// Limit and duplicates

bool dbAnyCursor::add(oid_t oid) {
  // The limit is tested before and after appending. With limit 3 and two ids held, the third id is
  // taken and false returned; a fourth call returns false at once. A duplicate returns true and
  // adds nothing.
  if (selection.nRows >= limit) return false;
  if (eliminateDuplicates) {
    if (isMarked(oid)) return true;
    mark(oid);
  }
  selection.add(oid);
  return selection.nRows < limit;
}

void dbAnyCursor::checkForDuplicates() {
  // Nothing is done when elimination is already on, or when the limit is below 2, since no
  // duplicate can be taken then. The bitmap gets one bit per index id, rounded up to whole words
  // (100 ids give 4 words). It is reused when large enough and always zeroed.
  if (eliminateDuplicates || limit < 2) return;
  eliminateDuplicates = true;
  size_t words = (db->getIndexSize() + 31) / 32;
  if (words > bitmapSize) {
    delete[] bitmap;
    bitmap = new uint32_t[words];
    bitmapSize = words;
  }
  std::memset(bitmap, 0, bitmapSize * sizeof(uint32_t));
}

void dbAnyCursor::growBitmap(oid_t oid) {
  size_t words = oid / 32 + 1;
  if (words <= bitmapSize) return;
  // Grows to at least double the current size, so a run of rising ids does not reallocate each
  // time. New words start zeroed and the old bits are copied over. For example, 4 words and oid
  // 200 need 7 words, so the bitmap grows to 8.
  size_t newSize = words > bitmapSize * 2 ? words : bitmapSize * 2;
  uint32_t* grown = new uint32_t[newSize]();
  if (bitmap != nullptr) std::memcpy(grown, bitmap, bitmapSize * sizeof(uint32_t));
  delete[] bitmap;
  bitmap = grown;
  bitmapSize = newSize;
}

void dbAnyCursor::mark(oid_t oid) {
  // Nothing is marked until checkForDuplicates has allocated the bitmap.
  if (bitmap == nullptr) return;
  growBitmap(oid);  // an id stored in a reference may lie past the index
  bitmap[oid / 32] |= 1u << (oid % 32);
}
