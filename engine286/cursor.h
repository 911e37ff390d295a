// dbAnyCursor: the untyped cursor over one table, and dbSelection, the
// list of record ids a select produced.
//
// All application reads, updates and removals go through a cursor: a select
// (select.cpp, dbDatabaseInternals::select) fills its selection, the moves walk it,
// and fetch() copies the current record into the application object the
// cursor was given. Instead of a list of ids the cursor may stand for the
// whole table (all-records mode): the moves then follow the table's row
// chain. The typed cursors (typed_cursor.h, vexla_cursor.h) are thin
// templates over this class.
//
// A cursor belongs to the thread that selected it. A select links it into
// that thread's list of open cursors; the end of the thread's transaction
// resets it (the selection is then gone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine286/database.h"
#include "engine286/pending_sort.h"
#include "engine286/search_context.h"

class dbTableDescriptor;
class dbQuery;

// The kinds of cursor: a view-only cursor selects under the shared lock, a
// for-update cursor under the exclusive one and may update and remove.
enum dbCursorType { dbCursorViewOnly = 0, dbCursorForUpdate = 1 };

// The largest selection a cursor takes unless told otherwise.
const int32_t dbDefaultSelectionLimit = 2000000000;

// One page of a select (dbAnyCursor::selectPage): the records at positions
// start .. start + size - 1 of the whole selection, counted from 0. The
// executor sets `taken` when it selected the page alone, and then `total`,
// the number of records the whole selection would have held.
struct dbSelectWindow {
  int32_t start = 0;
  int32_t size = 0;
  bool taken = false;
  int32_t total = 0;
};

// A list of record ids kept in segments of 1,024, so that a large
// selection grows without copying. `curr` and `pos` are the cursor's place
// in it (segment and offset), meaningful only while it has ids.
//
// One segment lives inside the selection itself and is the first one taken
// whenever a segment is needed and it is free; the others are heap blocks.
// Most selects find a few rows, so they allocate nothing. The inline
// segment is an ordinary member of the list while in use: it may stand
// anywhere in it (reverse() puts it last, a removed segment's place is
// taken by the next one added), and it goes back to the selection instead
// of the heap.
//
// A selection may have a pending sort (pending_sort.h): its segments then
// hold their final ids only once settled. Whoever reads a segment's ids
// settles it first (settle()); whatever changes the list of ids finishes
// the sort first (the operations below do).
class dbSelection {
 public:
  static constexpr int segmentSize = 1024;
  struct segment {
    segment* prev;
    segment* next;
    int32_t nRows;  // ids used
    bool unsettled;  // a pending sort has still to put ids into place here
    oid_t rows[segmentSize];
  };

  // (User-provided, so that the inline segment's ids are never zeroed.)
  dbSelection() {}
  ~dbSelection();
  dbSelection(const dbSelection&) = delete;
  dbSelection& operator=(const dbSelection&) = delete;

  // Appends an id (a new segment at the tail when the last one is full).
  void add(oid_t oid);
  // Frees every segment: no ids, no position, no pending sort.
  void clear();
  // Reverses the order of the segments and of the ids inside each.
  void reverse();
  // Unlinks and frees segment `seg`, which must be in this selection.
  void removeSegment(segment* seg);

  // Leaves the order of the ids to `sort`, which settles segments as they
  // are entered; every segment is unsettled until then.
  void setPendingSort(std::unique_ptr<dbPendingSort> sort);
  // Puts segment `seg`'s ids into their final order (nothing to do
  // without a pending sort).
  void settle(segment* seg) {
    if (seg->unsettled) settleSegment(seg);
  }
  // Settles every segment and drops the pending sort.
  void finishSort();

  segment* first = nullptr;
  segment* last = nullptr;
  segment* curr = nullptr;
  int32_t nRows = 0;  // ids in all segments
  int32_t pos = 0;    // offset of the current id in `curr`

 private:
  void settleSegment(segment* seg);
  // An empty segment, unlinked: the inline one when it is free.
  segment* newSegment();
  // Gives back segment `seg`, already unlinked.
  void freeSegment(segment* seg);

  std::unique_ptr<dbPendingSort> pendingSort;
  bool inlineInUse = false;  // `inlineSegment` is in the list
  segment inlineSegment;     // its ids are set only as they are added
};

// The untyped cursor. Contract of the operations that need a current
// record or a for-update cursor: they fail the internal check (dbException
// dbInternalError) without one. Moves never fetch; select() and setCurrent()
// fetch the new current record when prefetch is on (it is, from
// construction).
class dbAnyCursor : public dbTransactionCursor, public dbRecordSink {
 public:
  // How the last select found its records (what a test asks to know which
  // path ran).
  enum dbSelectPath {
    dbPathNone = 0,      // nothing ran (or the query did not compile)
    dbPathAllRecords,    // all-records mode
    dbPathCurrent,       // "current = reference"
    dbPathFollow,        // START FROM ... FOLLOW BY
    dbPathHashIndex,     // a hash index search answered the condition
    dbPathTTreeIndex,    // a T-tree search answered it
    dbPathTTreeWalk,     // an ordered walk of the ORDER BY field's T-tree
    dbPathScan,          // the row chain was scanned
    dbPathParallelScan   // ... by the database's scan threads together
  };

  // An empty cursor over `table` of kind `type` that fetches into `record`
  // (an application object of the table's class, or null).
  dbAnyCursor(dbTableDescriptor& table, dbCursorType type, void* record);
  // Frees the selection and the bitmap and leaves the thread's list.
  ~dbAnyCursor() override;
  dbAnyCursor(const dbAnyCursor&) = delete;
  dbAnyCursor& operator=(const dbAnyCursor&) = delete;

  // ---- Selecting; each returns the number of records selected ----

  // Every record of the table, in all-records mode.
  int select() { return select(defaultType); }
  int select(dbCursorType type);
  // The records `query` selects, parameters read at their address plus
  // `paramBase`.
  int selectByQuery(dbQuery& query, dbCursorType type, size_t paramBase = 0);
  int selectByQuery(dbQuery& query) { return selectByQuery(query, defaultType); }
  // Compiles `query` for this cursor's table as selectByQuery() would,
  // without selecting; false when it does not compile (reported as a query
  // error). The next selectByQuery() of the query runs this compiled form,
  // so a caller may inspect what will run first (query_fields.h).
  bool prepare(dbQuery& query);
  // One page of what selectByQuery(query) selects: the records at
  // positions start .. start + size - 1 (from 0; fewer at the end, none
  // for a negative start or a size below 1), in the same order, become the
  // selection, and the cursor is on the first of them (fetched when
  // prefetch is on). Returns the number of records the whole query
  // selects, as selectByQuery would. Where the order comes from walking a
  // T-tree (no index answers the condition, and ORDER BY is that one field,
  // not a real), the records outside the page are never selected: for an
  // empty condition the count is the table's row count and the walk
  // passes over the index nodes before the page by their item counts;
  // otherwise one walk tests every record, in the same order as the whole
  // select, counting the matches and keeping the page's. Any other query
  // selects everything, as selectByQuery does, and keeps the page. Throws
  // as selectByQuery does.
  int selectPage(dbQuery& query, int32_t start, int32_t size);
  // The first / last record in the key order of field `fieldName`'s T-tree
  // (what "order by" the field, ascending / descending, selects first;
  // for a real field the index orders NaN before every number) becomes
  // the only selected and the current one, fetched when prefetch is on,
  // inside the transaction for the cursor's kind. False, leaving the
  // cursor empty, when the table has no records. Reads only the tree's
  // edge: the cost grows with the tree's height, not the table. The
  // internal check fails when the table has no such field or the field
  // has no T-tree.
  bool selectIndexFirst(char const* fieldName) { return selectIndexEnd(fieldName, false); }
  bool selectIndexLast(char const* fieldName) { return selectIndexEnd(fieldName, true); }
  // A temporary query of the one text `condition` (copied while it runs).
  int selectByCondition(char const* condition, dbCursorType type, size_t paramBase = 0);
  int selectByCondition(char const* condition) { return selectByCondition(condition, defaultType); }

  // Makes record `ref` the only selected and the current one (fetched when
  // prefetch is on), inside the transaction for the cursor's kind; true
  // then. False, leaving the cursor empty (but inside the transaction),
  // when `ref` is no live row of the cursor's table: a freed id, another
  // kind of object, or another table's row. A null reference fails the
  // internal check. Constant time (isRecordOfTable).
  bool setCurrent(dbAnyReference const& ref);

  // Forgets the selection, leaves the thread's list, clears the flags.
  void reset() override;

  // ---- Moving (no fetch); false at either end, keeping the current record ----
  bool moveFirst();
  bool moveLast();
  bool moveNext();
  bool movePrev();

  // ---- The current record ----
  // Copies the current record into the application object.
  void fetch();
  // Writes the application object back over the current record.
  void update();
  // Removes the current record; the next one (or the previous one at the
  // end) becomes current and is fetched.
  void removeCurrent();
  // Removes every selected record and resets the cursor.
  void removeSelected();
  // Removes every row of the table and resets the cursor.
  void removeAll();

  oid_t getCurrentOid() const { return currId; }
  bool isEmpty() const { return currId == 0; }
  // Records selected (the table's rows in all-records mode).
  int getNumberOfRecords() const { return allRecords ? nAllRecords : selection.nRows; }
  bool isAllRecords() const { return allRecords; }
  bool isUpdateCursor() const { return type == dbCursorForUpdate; }
  bool isRemoved() const { return removed; }
  dbTableDescriptor* getTable() const { return table; }
  dbDatabase* getDatabase() const { return dbPublic(db); }
  size_t getParamBase() const { return paramBase; }

  // ---- Selection limit and duplicates ----
  void setSelectionLimit(int32_t limit) { this->limit = limit; }
  int32_t getSelectionLimit() const { return limit; }
  bool isLimitReached() const { return selection.nRows >= limit; }
  // Appends `oid` to the selection (the index searches call this). False
  // when the selection takes no more: at once when the limit was already
  // reached, else when this id reached it. With duplicate elimination on,
  // an id already taken is skipped (and true returned).
  bool add(oid_t oid) override;
  // Turns duplicate elimination on (limit at least 2), with a cleared
  // bitmap of one bit per id of the object index.
  void checkForDuplicates();
  void mark(oid_t oid);
  bool isMarked(oid_t oid) const {
    return bitmap != nullptr && oid / 32 < bitmapSize && (bitmap[oid / 32] >> (oid % 32) & 1) != 0;
  }

  // ---- What the last select did (tests) ----
  dbSelectPath lastSelectPath() const { return selectPath; }
  // Hash items and T-tree nodes the last select's index searches looked at.
  int lastIndexProbes() const { return indexProbes; }

  // Whether `oid` is a live row of this cursor's table in the calling
  // thread's transaction (dbDatabaseInternals::isRowOfTable): constant time. Inside
  // a transaction only.
  bool isRecordOfTable(oid_t oid);

 protected:
  // Record `oid` changed (or went) under this thread: a cursor positioned
  // on it fetches it again or loses it, unless it is the one writing.
  void recordChanged(oid_t oid, bool removed) override;

  // Where the selection stands: moves the cursor to the `n`-th id of the
  // selection (counted from 0). False when there is no such id.
  bool gotoSelected(int32_t n);
  // All-records mode: puts the cursor back on row `oid`, where it was.
  void returnTo(oid_t oid) { currId = oid; }

 private:
  friend class dbQueryExecutor;  // the executor fills and positions the cursor
  friend class dbIndexSearch;    // ... and records which index answered

  // Resets the cursor for a select of kind `type`.
  void startSelect(dbCursorType type);
  // Makes record `oid` the only selected and the current one, fetched when
  // prefetch is on.
  void selectOnly(oid_t oid);
  // Cuts the selection (or the whole table, in all-records mode) down to
  // the records at positions start .. start + size - 1.
  void keepPage(int32_t start, int32_t size);
  // selectIndexFirst / selectIndexLast.
  bool selectIndexEnd(char const* fieldName, bool last);
  // Begins the thread's transaction for this cursor's kind and links the
  // cursor into the thread's list of open cursors.
  void beginSelect();
  // Binds the cursor to the descriptor of `table` attached to its database.
  void bindTable();
  // Makes the duplicate bitmap cover id `oid`.
  void growBitmap(oid_t oid);

  dbDatabaseInternals* db;
  dbTableDescriptor* table;
  dbCursorType type;
  dbCursorType defaultType;
  dbSelection selection;
  bool allRecords = false;
  oid_t firstId = 0;  // all-records mode: the table's first and last row
  oid_t lastId = 0;
  int32_t nAllRecords = 0;
  oid_t currId = 0;
  size_t chainSteps = 0;  // all-records mode: moves along the chain since the first or last row
  void* record;
  int32_t limit = dbDefaultSelectionLimit;
  uint32_t* bitmap = nullptr;
  size_t bitmapSize = 0;  // in 32-bit words
  bool eliminateDuplicates = false;
  bool prefetch = true;
  bool removed = false;
  bool updateInProgress = false;
  size_t paramBase = 0;

  dbSelectPath selectPath = dbPathNone;
  int indexProbes = 0;
};
