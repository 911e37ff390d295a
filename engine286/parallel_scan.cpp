// The parallel table scan: when no index answers a condition, select()
// (select.cpp) hands the scan of a large table to the database's scan
// threads. The calling thread lists the table's rows in chain order; then
// it and threads of the database's pool take blocks of that list, each
// evaluating the condition on its rows; at the end the calling thread adds
// the matching rows to the cursor in chain order. So the selection is the
// one the sequential scan makes, in the same order, whatever the number of
// threads - and a later sort, which is not stable, sees the same input.
//
// The pooled threads are not attached to the database and need not be:
// they only read the stored rows, inside the calling thread's transaction,
// which cannot end (and so no lock can change hands and the mapping cannot
// move) before select() has joined them all.
//
// Errors: the sequential scan stops at the first row whose evaluation
// fails, with the rows before it selected. Here the workers throw without
// reporting; the error of the earliest failing row in chain order is then
// reported on the calling thread and thrown, with the matching rows before
// it selected. Workers stop claiming blocks past a failed row.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

#include "engine286/cursor.h"
#include "engine286/database.h"

namespace {

// Rows a worker claims at a time: enough to make claiming cheap, few
// enough that the workers end close together on a loaded machine.
const size_t dbScanBlockRows = 1024;
// Smaller tables are not worth waking threads for.
const int32_t dbMinParallelScanRows = 1000;

const size_t dbNoFailure = SIZE_MAX;

}  // namespace

// What the threads of one parallel scan share. The row list is written
// before any worker starts and only read afterwards; each row's `matched`
// byte is written by the one worker that claimed its block; the failure is
// guarded by its mutex.
class dbParallelScanContext {
 public:
  dbParallelScanContext(dbDatabase* db, dbExprNode* condition, dbTable* table, dbAnyCursor* cursor)
      : db(db), condition(condition), table(table), cursor(cursor) {}

  // Claims blocks of rows and evaluates the condition on them until none
  // is left (or every one left lies past a failed row). Never throws.
  void work() {
    for (;;) {
      size_t start = nextBlock.fetch_add(1) * dbScanBlockRows;
      // The sequential scan never looks past its first error either.
      if (start >= rows.size() || start >= firstFailure.load()) return;
      size_t end = std::min(rows.size(), start + dbScanBlockRows);
      for (size_t i = start; i < end; i++) {
        try {
          matched[i] = db->evaluate(condition, rows[i], table, cursor, false) ? 1 : 0;
        } catch (...) {
          fail(i, std::current_exception());
          return;  // every block still to claim lies past this row
        }
      }
    }
  }
  static void run(void* context) { static_cast<dbParallelScanContext*>(context)->work(); }

  std::vector<oid_t> rows;       // the table's rows in chain order
  std::vector<uint8_t> matched;  // per row: 1 when the condition holds

  // The earliest failed row (dbNoFailure when none) and its error; read
  // once every worker has ended.
  size_t failedRow() const { return firstFailure.load(); }
  std::exception_ptr failure;

 private:
  void fail(size_t row, std::exception_ptr error) {
    dbCriticalSection guard(failureMutex);
    if (row < firstFailure.load()) {
      failure = error;
      firstFailure.store(row);
    }
  }

  dbDatabase* db;
  dbExprNode* condition;
  dbTable* table;
  dbAnyCursor* cursor;
  std::atomic<size_t> nextBlock{0};
  std::atomic<size_t> firstFailure{dbNoFailure};
  dbMutex failureMutex;
};

namespace {

// Pooled threads working on one scan; the destructor waits for every one
// of them, so no worker outlives the scan's context, even when starting a
// later one throws.
class dbScanHelpers {
 public:
  explicit dbScanHelpers(dbThreadPool& pool) : pool(pool) {}
  ~dbScanHelpers() {
    for (dbPooledThread* t : started) pool.join(t);
  }
  dbScanHelpers(const dbScanHelpers&) = delete;
  dbScanHelpers& operator=(const dbScanHelpers&) = delete;

  void start(dbParallelScanContext* scan) {
    started.reserve(started.size() + 1);  // a failure to grow must not lose a started thread
    started.push_back(pool.create(dbParallelScanContext::run, scan));
  }

 private:
  dbThreadPool& pool;
  std::vector<dbPooledThread*> started;
};

}  // namespace

bool dbDatabase::parallelScan(dbAnyCursor* cursor, dbExprNode* condition, dbTable* tableRow) {
  if (parThreads < 2 || condition == nullptr || tableRow->nRows < dbMinParallelScanRows ||
      cursor->selection.nRows != 0 || cursor->getSelectionLimit() < dbDefaultSelectionLimit) {
    return false;
  }
  dbParallelScanContext scan(this, condition, tableRow, cursor);
  scan.rows.reserve(static_cast<size_t>(tableRow->nRows));
  for (oid_t oid = tableRow->firstRow; oid != 0; oid = getRow(oid)->next) scan.rows.push_back(oid);
  scan.matched.assign(scan.rows.size(), 0);

  size_t blocks = (scan.rows.size() + dbScanBlockRows - 1) / dbScanBlockRows;
  size_t workers = std::min(static_cast<size_t>(parThreads), blocks);
  {
    dbScanHelpers helpers(threadPool);
    for (size_t k = 1; k < workers; k++) helpers.start(&scan);
    scan.work();  // the calling thread is a worker too
  }  // every helper has ended here

  size_t end = std::min(scan.rows.size(), scan.failedRow());
  for (size_t i = 0; i < end; i++) {
    if (scan.matched[i] != 0 && !cursor->add(scan.rows[i])) break;
  }
  if (scan.failure) {
    try {
      std::rethrow_exception(scan.failure);
    } catch (dbException const& e) {
      // The evaluator reports every error it raises (the internal check's
      // class 0 is never reported); the workers left that to this thread.
      if (e.getErrCode() != dbInternalError) reportError(e.getErrCode(), e.getMsg(), e.getArg());
      throw;
    }
  }
  return true;
}
