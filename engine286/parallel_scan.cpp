// The parallel table scan: when no index answers a condition, select()
// (select.cpp) hands the scan of a large table to the database's scan
// threads. The calling thread walks the table's row chain and lists the
// rows in chain order; meanwhile threads of the database's pool take the
// listed rows in blocks and evaluate the condition on them, and once the
// walk is done the calling thread joins them. At the end the calling
// thread adds the matching rows to the cursor in chain order. So the
// selection is the one the sequential scan makes, in the same order,
// whatever the number of threads - and a later sort, which is not stable,
// sees the same input.
//
// The pooled threads are not attached to the database and need not be:
// they only read the stored rows, inside the calling thread's transaction,
// which cannot end (and so no lock can change hands and the mapping cannot
// move) before select() has joined them all.
//
// Errors: the sequential scan stops at the first row it cannot read or
// whose evaluation fails (an interruption by the calling thread's bound,
// query_limit.h, included), with the rows before it selected. Here the
// workers throw without reporting; the error of the earliest failing row
// in chain order is then reported on the calling thread and thrown, with
// the matching rows before it selected. Workers stop claiming blocks past
// a failed row.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "engine286/cursor.h"
#include "engine286/database.h"
#include "engine286/query_limit.h"
#include "engine286/scan_matcher.h"
#include "engine286/stored_record.h"
#include "engine286/table_descriptor.h"

namespace {

// Rows a worker claims at a time: enough to make claiming cheap, few
// enough that the workers end close together on a loaded machine.
const size_t dbScanBlockRows = 1024;
// The walk tells the waiting workers about new rows this often: every
// publication wakes them all, so not after every block.
const size_t dbScanPublishRows = 8 * dbScanBlockRows;
// Smaller tables are not worth waking threads for.
const int32_t dbMinParallelScanRows = 1000;

const size_t dbNoFailure = SIZE_MAX;

}  // namespace

// What the threads of one parallel scan share. Only the walking thread
// writes the row list, each row before it publishes the row's block;
// each row's `matched` byte is written by the one worker that claimed its
// block; the failure is guarded by its mutex.
class dbParallelScanContext {
 public:
  // `fixedSize`: the fixed part of the table's records.
  dbParallelScanContext(dbDatabaseInternals* db, dbExprNode* condition, dbTable* table, dbAnyCursor* cursor,
                        size_t fixedSize)
      : db(db), condition(condition), table(table), cursor(cursor),
        walker(std::this_thread::get_id()), bound(dbQueryLimit::current()),
        fixedSize(fixedSize) {
    // Every row has an id of its own: a damaged row count cannot ask for
    // more room than the object index has ids.
    rows.resize(std::min(static_cast<size_t>(table->nRows), db->getIndexSize()));
    matched.assign(rows.size(), 0);
    // The direct tests the sequential scan uses (read-only once built);
    // through the evaluator a row costs several times as much, which
    // the helpers would spend before they caught up with one thread.
    direct = matcher.compile(db, condition, cursor->getParamBase());
  }

  // The walk (the calling thread): lists the rows in chain order,
  // publishing every full block. A chain longer than the table's row count
  // stops the list when it is full; `rest` is then the first row not
  // listed. Never throws: a row that cannot be read is the failed row.
  void list() {
    size_t count = 0;
    try {
      for (oid_t oid = table->firstRow; oid != 0; count++) {
        if (count == rows.size()) {
          rest = oid;
          break;
        }
        rows[count] = oid;
        db->prefetchRowStartAhead(oid);
        oid = db->neighbourRow(oid);
        if ((count + 1) % dbScanPublishRows == 0) publish((count + 1) << 1);
      }
    } catch (...) {
      fail(count, std::current_exception());
    }
    publish(count << 1 | 1);
  }

  // Claims blocks of listed rows and evaluates the condition on them until
  // none is left (or every one left lies past a failed row). Never throws.
  void work() {
    for (;;) {
      size_t start = nextBlock.fetch_add(1) * dbScanBlockRows;
      size_t end = std::min(rows.size(), start + dbScanBlockRows);
      end = std::min(end, waitForRows(end));
      // The sequential scan never looks past its first error either.
      if (start >= end || start >= firstFailure.load()) return;
      for (size_t i = start; i < end; i++) {
        if (i + 8 < end) db->prefetchObject(rows[i + 8]);
        try {
          matched[i] = holds(rows[i]) ? 1 : 0;
        } catch (...) {
          fail(i, std::current_exception());
          return;  // every block still to claim lies past this row
        }
      }
    }
  }
  // Whether the condition holds for row `oid`, as the sequential scan
  // decides it.
  bool holds(oid_t oid) {
    if (!direct) return db->evaluate(condition, oid, table, cursor, false);
    dbQueryLimit::poll();  // a row is a step of the bound's work, as evaluate() counts it
    byte const* record = reinterpret_cast<byte const*>(db->getRow(oid));
    dbRequireFixedPart(record, fixedSize);
    return matcher.matches(record);
  }

  // A helper's job. When the pool could start no thread it runs the job on
  // the caller's thread at once, before the walk: waiting there for rows
  // would wait forever, so that job leaves its share to the calling thread.
  static void run(void* context) {
    dbParallelScanContext* scan = static_cast<dbParallelScanContext*>(context);
    if (std::this_thread::get_id() == scan->walker) return;
    // The helpers stop where the selecting thread's bound stops it.
    dbQueryLimit adopted(scan->bound);
    scan->work();
  }

  // Rows listed, up to the earliest failed row.
  size_t usableRows() const { return std::min(progress.load() >> 1, firstFailure.load()); }

  std::vector<oid_t> rows;       // the table's rows in chain order
  std::vector<uint8_t> matched;  // per row: 1 when the condition holds
  oid_t rest = 0;                // the first row past a full list
  std::exception_ptr failure;    // the earliest failed row's error

 private:
  // Waits until rows up to `end` are listed or the walk has ended; the
  // number of rows listed then.
  size_t waitForRows(size_t end) {
    size_t state = progress.load(std::memory_order_acquire);
    while ((state & 1) == 0 && (state >> 1) < end) {
      progress.wait(state, std::memory_order_acquire);
      state = progress.load(std::memory_order_acquire);
    }
    return state >> 1;
  }
  void publish(size_t state) {
    progress.store(state, std::memory_order_release);
    progress.notify_all();
  }
  void fail(size_t row, std::exception_ptr error) {
    dbCriticalSection guard(failureMutex);
    if (row < firstFailure.load()) {
      failure = error;
      firstFailure.store(row);
    }
  }

  dbDatabaseInternals* db;
  dbExprNode* condition;
  dbTable* table;
  dbAnyCursor* cursor;
  std::thread::id walker;  // the calling thread
  dbQueryLimit::Bound bound;  // the calling thread's bound on evaluation
  size_t fixedSize;           // of the table's records: what the matcher reads
  dbScanMatcher matcher;
  bool direct = false;        // the matcher answers the condition
  std::atomic<size_t> nextBlock{0};
  // Rows listed so far, shifted left by one; the low bit is set when the
  // walk has ended (so the last publication always changes the value).
  std::atomic<size_t> progress{0};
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

bool dbQueryExecutor::parallelScan(dbAnyCursor* cursor, dbExprNode* condition, dbTable* tableRow,
                                   oid_t& rest) {
  if (scanThreads < 2 || condition == nullptr || tableRow->nRows < dbMinParallelScanRows ||
      cursor->selection.nRows != 0 || cursor->getSelectionLimit() < dbDefaultSelectionLimit) {
    return false;
  }
  dbParallelScanContext scan(&db, condition, tableRow, cursor, cursor->table->fixedSize);
  size_t blocks = (scan.rows.size() + dbScanBlockRows - 1) / dbScanBlockRows;
  size_t workers = std::min(static_cast<size_t>(scanThreads), blocks);
  {
    dbScanHelpers helpers(threadPool);
    try {
      for (size_t k = 1; k < workers; k++) helpers.start(&scan);
    } catch (...) {
      scan.list();  // let the helpers that started finish before the error leaves
      throw;
    }
    scan.list();
    scan.work();  // the calling thread evaluates what is left
  }  // every helper has ended here

  size_t end = scan.usableRows();
  for (size_t i = 0; i < end; i++) {
    if (scan.matched[i] != 0 && !cursor->add(scan.rows[i])) break;
  }
  if (scan.failure) {
    try {
      std::rethrow_exception(scan.failure);
    } catch (dbException const& e) {
      // The evaluator reports every error it raises (the internal check's
      // dbInternalError and a damaged record are never reported); the workers left
      // that to this thread.
      if (e.getErrCode() != dbInternalError && e.getErrCode() != dbDamagedRecord) {
        db.reportError(e.getErrCode(), e.getMsg(), e.getArg());
      }
      throw;
    }
  }
  rest = scan.rest;
  return true;
}
