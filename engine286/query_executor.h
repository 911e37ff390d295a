// dbQueryExecutor: runs the queries of one open database.
//
// It compiles a query for a table when needed (under the query's mutex),
// fills a cursor's selection with the records the query selects - from a
// hash or T-tree index where the condition's shape allows, by following
// references for START FROM, by walking the ORDER BY field's T-tree, or by
// scanning the table's row chain, split over helper threads for a large
// table (parallel_scan.cpp) - and brings the selection into ORDER BY order
// (sort_selection.cpp). Whatever path runs, the records selected are the
// ones the evaluator (dbDatabaseInternals::evaluate) would select row by row.
//
// Its own state is the schema version compiled queries are checked against
// and the parallel scan's setting and helper threads.
//
// Thread safety: select and selectAll begin (or join) the calling
// thread's transaction for the cursor's kind themselves; prepare only
// needs the thread attached; every other operation runs inside the calling
// thread's transaction (the shared lock at least), which keeps writers
// away from everything it reads. Several threads of a process may select
// at once, each in its own transaction: selecting changes nothing of the
// executor's own but the helper pool, which has its own mutex; a query
// compiled by one thread is published to the others through the query's
// mutex and ready flag (query.h). The scan helpers only read, inside the
// calling thread's transaction, and are joined before parallelScan
// returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine286/file_format.h"
#include "engine286/sync_w32.h"

class dbDatabaseInternals;
class dbAnyCursor;
class dbExprNode;
class dbFieldDescriptor;
class dbQuery;
class dbSelection;
class dbSortKeyCopies;
class dbTableDescriptor;
struct dbOrderByNode;
struct dbSelectWindow;

class dbQueryExecutor {
 public:
  // `scanThreads`: the threads a parallel scan uses, the calling one
  // included (1 = none).
  dbQueryExecutor(dbDatabaseInternals& db, int scanThreads) : db(db), scanThreads(scanThreads) {}
  dbQueryExecutor(const dbQueryExecutor&) = delete;
  dbQueryExecutor& operator=(const dbQueryExecutor&) = delete;

  // ---- dbDatabaseInternals's facade forwards here (database_internals.h says what each does) ----

  bool prepare(dbTableDescriptor* table, dbQuery& query);
  void select(dbAnyCursor* cursor, dbQuery& query, dbSelectWindow* window);
  void selectAll(dbAnyCursor* cursor);
  int compareRecords(dbRecord const* a, dbRecord const* b, dbOrderByNode const* order, size_t paramBase);
  void sortSelection(dbSelection& selection, dbOrderByNode const* order, size_t paramBase,
                     dbSortKeyCopies* copies = nullptr);

  // The threads a parallel scan uses (settable for tests, between selects).
  int scanThreadCount() const { return scanThreads; }
  void setScanThreadCount(int n) { scanThreads = n; }

 private:
  // True when condition `expr` (the left operand of the AND node
  // `andExpr`, or null) was answered by an index of the cursor's table,
  // whose field goes to `indexedField`.
  bool isIndexApplicable(dbAnyCursor* cursor, dbExprNode* expr, dbExprNode* andExpr,
                         dbFieldDescriptor*& indexedField);
  // Answers the comparison `expr` from its field's index into the cursor;
  // false when its shape is not one an index answers.
  bool applyIndex(dbAnyCursor* cursor, dbExprNode* expr, dbExprNode* andExpr);
  // START FROM ... FOLLOW BY: the depth-first walk of the references.
  void followReferences(dbAnyCursor* cursor, dbQuery& query);
  // select() itself; select() adds the query's text to an interruption
  // (query_limit.h) on its way out.
  void selectRows(dbAnyCursor* cursor, dbQuery& query, dbSelectWindow* window);
  // The ordered walk of select() for a window only: counts what the whole
  // walk would select and adds only the window's records to the cursor.
  void selectWindowByWalk(dbAnyCursor* cursor, dbFieldDescriptor* key, bool ascent,
                          dbExprNode* condition, dbTable* tableRow, dbSelectWindow& window);
  // The scan of select() split over the scan threads (parallel_scan.cpp).
  // False, having done nothing, when it is not worth it: one scan thread,
  // no condition, a table under 1,000 rows, a selection already started or
  // a selection limit set. Otherwise the cursor holds exactly what the
  // sequential scan selects from the rows before `rest`, in the same (row
  // chain) order, and an error throws as that scan's would. `rest` is 0,
  // or, when the row chain is longer than the table's row count says, the
  // first row still to scan. The helpers are pooled threads that are not
  // attached: they only read, inside the caller's transaction, and are
  // joined before this returns.
  bool parallelScan(dbAnyCursor* cursor, dbExprNode* condition, dbTable* tableRow, oid_t& rest);

  dbDatabaseInternals& db;
  // The schema version compiled queries are checked against: a query
  // compiled under another version is compiled again.
  int32_t schemaVersion = 0;
  int scanThreads;          // see scanThreadCount
  dbThreadPool threadPool;  // the parallel scan's helpers
};
