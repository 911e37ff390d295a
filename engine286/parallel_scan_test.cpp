// The parallel scan: every query here runs on a table of 12,000 unindexed
// rows scanned by one thread and by eight, and both must select the same
// rows in the same order - with LIKE, references, parameters (also through
// a parameter base), ORDER BY with many equal keys, and errors. Also: many
// attached threads scanning at once under their shared locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine286/query.h"
#include "engine286/query_limit.h"
#include "engine286/record_class.h"
#include "engine286/storage_test_support.h"
#include "engine286/table_test_support.h"
#include "engine286/typed_cursor.h"

// A drug the rows refer to.
class ScanDrug {
 public:
  int4 id;
  char const* name;

  DB_FIELDS(ScanDrug, DB_FIELD(id), DB_FIELD(name));
};

// A row of the scanned table: nothing is indexed, so every condition scans.
class ScanRow {
 public:
  int4 id;
  int4 code;
  real8 price;
  char const* name;
  dbReference<ScanDrug> drug;

  DB_FIELDS(ScanRow, DB_FIELD(id), DB_FIELD(code), DB_FIELD(price), DB_FIELD(name), DB_FIELD(drug));
};

// Eight scan threads; a test sets one for the sequential answer.
dbDatabase parallelScanTestDatabase(dbDatabase::dbAllAccess, 0, dbDefaultExtensionQuantum,
                                    dbDefaultInitIndexSize, 8);
DB_REGISTER_IN(ScanDrug, parallelScanTestDatabase);
DB_REGISTER_IN(ScanRow, parallelScanTestDatabase);

namespace {

typedef dbAnyCursor::dbSelectPath Path;

const int rowCount = 12000;  // a dozen blocks: every one of eight threads gets work
char const* const drugNames[] = {"Aspirin", "Panadol", "Amoxil", "\xA4\xEE\xA6\xE5"};

// The rows in chain order; their ids are a permutation of 1..rowCount, so
// chain order, id order and name order all differ.
class ParallelScanTest : public halvenor_test::LockedTableTest {
 protected:
  ParallelScanTest() : LockedTableTest(parallelScanTestDatabase) {}

  void SetUp() override {
    LockedTableTest::SetUp();
    if (HasFatalFailure()) return;
    for (int i = 0; i < 10; i++) {
      ScanDrug d{};
      d.id = i + 1;
      d.name = drugNames[i % 4];
      drugs.push_back(insert(d));
    }
    for (int k = 0; k < rowCount; k++) {
      int id = (k * 7919) % rowCount + 1;  // 7919 is prime to 12,000
      std::string name = id % 5 == 0   ? "LEE " + std::to_string(id) + " penicillin"
                         : id % 5 == 1 ? "CHAN SIU " + std::to_string(id)
                                       : "WONG " + std::to_string(id % 400);  // repeated
      ScanRow r{};
      r.id = id;
      r.code = id % 7;
      r.price = (id % 97) * 1.5;
      r.name = name.c_str();
      r.drug = drugs[id % 10];
      insert(r);
    }
  }

  // The ids `query` selects in selection order with `threads` scan
  // threads, and the path the select took.
  static std::vector<int> select(dbQuery& query, int threads, size_t paramBase, Path* path) {
    dbDatabaseTestAccess::setScanThreads(parallelScanTestDatabase, threads);
    dbCursor<ScanRow> c;
    int n = c.selectByQuery(query, dbCursorViewOnly, paramBase);
    *path = c.lastSelectPath();
    std::vector<int> ids;
    for (int i = 0; i < n; i++, c.next()) ids.push_back(c->id);
    dbDatabaseTestAccess::setScanThreads(parallelScanTestDatabase, 8);
    return ids;
  }

  // One thread and eight select the same rows in the same order; `empty`
  // says whether that answer is empty.
  static void expectSameAnswer(dbQuery& query, bool empty, size_t paramBase = 0) {
    Path sequentialPath, parallelPath;
    std::vector<int> sequential = select(query, 1, paramBase, &sequentialPath);
    std::vector<int> parallel = select(query, 8, paramBase, &parallelPath);
    EXPECT_EQ(sequentialPath, dbAnyCursor::dbPathScan);
    EXPECT_EQ(parallelPath, dbAnyCursor::dbPathParallelScan);
    EXPECT_EQ(sequential.empty(), empty) << sequential.size() << " rows";
    EXPECT_EQ(parallel, sequential);
  }

  std::vector<dbReference<ScanDrug>> drugs;
};

TEST_F(ParallelScanTest, OneThreadAndEightSelectTheSameRowsInTheSameOrder) {
  struct Case {
    char const* text;
    bool empty;
  } cases[] = {
      {"name like '%penicillin%'", false},
      {"name like 'CHAN SIU 1%' and code <> 3", false},
      {"name like '%1_3%' or price < 3", false},
      {"drug.name = 'Aspirin'", false},
      {"drug.id between 3 and 5 or price > 140", false},
      {"drug.name like '\xA4\xEE%' and id > 6000", false},
      {"code < 3 order by code", false},  // thousands of equal keys: the sort is not stable
      {"price > 100 order by price desc, name", false},
      {"name like 'WONG%' order by name", false},
      {"id > 0", false},
      {"name = 'nobody'", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.text);
    dbQuery q(c.text);
    expectSameAnswer(q, c.empty);
  }
}

TEST_F(ParallelScanTest, ParametersAreReadAtTheCursorsBaseByEveryThread) {
  // The queries are bound to the first block; a base of one block reads
  // the second.
  struct Bound {
    int32_t code;
    char const* pattern;
    dbReference<ScanDrug> drug;
  } blocks[2] = {{4, "%SIU 2_%", drugs[1]}, {2, "LEE 3%", drugs[6]}};
  dbQuery byCode("code = ");
  byCode.addIntParameter(&blocks[0].code);
  dbQuery byPattern("name like ");
  byPattern.addElement(dbQueryElement::qVarStringPtr, &blocks[0].pattern);
  byPattern.addString(" and code <> ").addIntParameter(&blocks[0].code);
  dbQuery byDrug("drug = ");
  byDrug.addReference(&blocks[0].drug);
  dbQuery byDrugOrdered("drug = ");
  byDrugOrdered.addReference(&blocks[0].drug).addString(" order by code * ").addIntParameter(&blocks[0].code);
  dbQuery* queries[] = {&byCode, &byPattern, &byDrug, &byDrugOrdered};
  for (size_t base : {size_t(0), sizeof(Bound)}) {
    for (dbQuery* q : queries) {
      SCOPED_TRACE(testing::Message() << "base " << base << ", query " << (q - queries[0]));
      expectSameAnswer(*q, false, base);
    }
  }
  // The base reaches the parallel workers: the two blocks select different rows.
  Path path;
  EXPECT_NE(select(byCode, 8, 0, &path), select(byCode, 8, sizeof(Bound), &path));
}

// Error reports of one select: how many, and the last one's class and argument.
std::atomic<int> reports{0};
std::atomic<int> reportedClass{-1};
void countReport(int error, char const*, int) {
  reports++;
  reportedClass = error;
}

TEST_F(ParallelScanTest, AnErrorStopsTheScanAtTheSameRowAsTheSequentialScan) {
  // Fails at every id that is a multiple of 1,000 (a dozen rows spread over
  // the chain); the first of them in chain order ends the select, with the
  // matches before it selected.
  dbQuery q("100 / (id - id / 1000 * 1000) > 1");
  dbDatabase& db = parallelScanTestDatabase;
  db.setErrorHandler(countReport);
  int selected[2];
  int threads[2] = {1, 8};
  for (int k = 0; k < 2; k++) {
    SCOPED_TRACE(threads[k]);
    dbDatabaseTestAccess::setScanThreads(db, threads[k]);
    reports = 0;
    reportedClass = -1;
    dbCursor<ScanRow> c;
    testing::internal::CaptureStderr();
    try {
      c.selectByQuery(q);
      ADD_FAILURE() << "the division by zero did not throw";
    } catch (dbException const& e) {
      EXPECT_EQ(e.getErrCode(), dbArithmeticError);
    }
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reports.load(), 1) << "the error is reported once, by the selecting thread";
    EXPECT_EQ(reportedClass.load(), dbArithmeticError);
    EXPECT_EQ(printed, "Division by zero\n");
    selected[k] = c.getNumberOfRecords();
  }
  db.setErrorHandler(nullptr);
  dbDatabaseTestAccess::setScanThreads(db, 8);
  EXPECT_GT(selected[0], 0);
  EXPECT_EQ(selected[1], selected[0]);
}

TEST_F(ParallelScanTest, SmallTablesAndSelectionLimitsScanOnTheCallingThread) {
  Path path;
  dbQuery drugQuery("name like 'A%'");
  dbCursor<ScanDrug> d;
  EXPECT_EQ(d.selectByQuery(drugQuery), 5);
  EXPECT_EQ(d.lastSelectPath(), dbAnyCursor::dbPathScan) << "10 rows";

  dbCursor<ScanRow> c;
  c.setSelectionLimit(100);
  EXPECT_EQ(c.selectByCondition("name like '%penicillin%'"), 100);
  EXPECT_EQ(c.lastSelectPath(), dbAnyCursor::dbPathScan);
  dbQuery all("id > 0");
  EXPECT_EQ(select(all, 8, 0, &path).size(), size_t(rowCount));
  EXPECT_EQ(path, dbAnyCursor::dbPathParallelScan);
}

TEST_F(ParallelScanTest, ARowCountThatDisagreesWithTheRowChainStillScansTheWholeChain) {
  // The scan lists rows into room for the stored row count; the chain, as
  // the sequential scan follows it, decides what is selected.
  dbDatabase& db = parallelScanTestDatabase;
  oid_t tableId = ScanRow::dbDescriptor.getTableId();
  dbQuery q("name like '%penicillin%' or code = 3");
  Path path;
  std::vector<int> whole = select(q, 8, 0, &path);
  for (int32_t stored : {rowCount - 1500, rowCount + 5000, 1000}) {
    SCOPED_TRACE(stored);
    reinterpret_cast<dbTable*>(dbInternals(db).putRow(tableId))->nRows = stored;
    expectSameAnswer(q, false);
    EXPECT_EQ(select(q, 8, 0, &path), whole);
  }
  reinterpret_cast<dbTable*>(dbInternals(db).putRow(tableId))->nRows = rowCount;
}

TEST_F(ParallelScanTest, AttachedThreadsScanAtOnceUnderTheirSharedLocks) {
  dbDatabase& db = parallelScanTestDatabase;
  dbQuery q("name like '%penicillin%' and drug.name <> 'Amoxil'");
  Path path;
  std::vector<int> expected = select(q, 1, 0, &path);
  ASSERT_FALSE(expected.empty());
  db.commit();  // the readers need the lock

  const int readers = 4;
  std::atomic<int> mismatches{0};
  std::atomic<int> parallelScans{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < readers; t++) {
    threads.emplace_back([&] {
      db.attachThread();
      for (int round = 0; round < 5; round++) {
        dbCursor<ScanRow> c;
        int n = c.selectByQuery(q);
        if (c.lastSelectPath() == dbAnyCursor::dbPathParallelScan) parallelScans++;
        std::vector<int> ids;
        for (int i = 0; i < n; i++, c.next()) ids.push_back(c->id);
        if (ids != expected) mismatches++;
        db.commit();  // ends the read transaction
      }
      db.detachThread();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(parallelScans.load(), readers * 5);
  ASSERT_TRUE(db.lock());  // the fixture ends with the lock held
}

// Asked by the bound of the test below: true on every thread but the one
// that selects, so only the helpers can stop the scan. While
// `holdTheSelectingThread` is set, the selecting thread's question waits
// until a helper has asked: it cannot evaluate every block itself before
// the helpers start, however late they are placed on a processor.
std::thread::id selectingThread;
bool holdTheSelectingThread = false;  // set and cleared by the selecting thread only
std::mutex helperAskedMutex;
std::condition_variable helperAskedChanged;
bool helperAsked = false;

bool stopOnHelpers() {
  if (std::this_thread::get_id() != selectingThread) {
    std::lock_guard<std::mutex> guard(helperAskedMutex);
    helperAsked = true;
    helperAskedChanged.notify_all();
    return true;
  }
  if (holdTheSelectingThread) {
    // Not a wait for timing: the bound only turns a helper that never
    // comes into this test's failure instead of a hang.
    std::unique_lock<std::mutex> lock(helperAskedMutex);
    helperAskedChanged.wait_for(lock, std::chrono::minutes(5), [] { return helperAsked; });
  }
  return false;
}

TEST_F(ParallelScanTest, TheHelpersEvaluateUnderTheSelectingThreadsBound) {
  dbQuery q("name like '%penicillin%'");
  selectingThread = std::this_thread::get_id();
  helperAsked = false;
  dbQueryLimit limit(dbQueryLimit::Clock::now() + std::chrono::hours(1), stopOnHelpers);
  Path path;
  EXPECT_EQ(select(q, 1, 0, &path).size(), size_t(rowCount / 5)) << "the selecting thread itself goes on";
  holdTheSelectingThread = true;
  try {
    select(q, 8, 0, &path);
    ADD_FAILURE() << "the helpers ignored the bound";
  } catch (dbQueryInterrupted const& e) {
    EXPECT_EQ(e.getCause(), dbQueryInterrupted::stopAsked);
    EXPECT_EQ(e.getQuery(), "name like '%penicillin%'");
  }
  holdTheSelectingThread = false;
  EXPECT_TRUE(helperAsked);
  dbDatabaseTestAccess::setScanThreads(parallelScanTestDatabase, 8);
}

}  // namespace
