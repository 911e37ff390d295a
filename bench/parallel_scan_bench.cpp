// The parallel scan's speed-up: remark LIKE '%penicillin%' over 1,000,000
// Patient-like rows with no index (the rows of compare_rows.h: remarks of
// 100 to 130 bytes, the word in 1% of them), the database given 1, 2, 4
// and 8 scan threads. One thread is the sequential scan. Each run first
// checks the answer (10,000 rows) and the path the select took.
//
// The time column is wall-clock time per select (the select ends its
// shared transaction with commit(), which writes nothing); items_per_second
// counts rows scanned. The data file is built once, under
// $HALVENOR_BENCH_DIR, else $TMPDIR, else /tmp, and removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/compare_rows.h"
#include "engine286/cursor.h"
#include "engine286/database.h"
#include "engine286/query.h"
#include "engine286/record_class.h"
#include "engine286/typed_cursor.h"

// A Patient-like row with nothing indexed.
class ScanPatient {
 public:
  int4 id;
  char const* name;
  char const* remark;

  DB_FIELDS(ScanPatient, DB_FIELD(id), DB_FIELD(name), DB_FIELD(remark));
};
DB_REGISTER(ScanPatient);  // bound to whichever database opens it

namespace {

const int32_t kScanRows = bench::sized<int32_t>(1000000, 20000);
const int kMatches = kScanRows / 100;  // every id with id % 100 == 37

// A database name no other open database of this machine uses.
std::string newDatabaseName() {
  static int counter = 0;
  return "scan" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// The folder of the data file; removed with it at exit.
class ScanDataFolder {
 public:
  ScanDataFolder() {
    std::string pattern = bench::scratchPrefix("scan") + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a folder under", bench::scratchBase().c_str());
    dir = pattern;
    file = dir + "/scan.fdb";
  }
  ~ScanDataFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  static void fail(char const* what, std::string const& where) {
    fprintf(stderr, "parallel_scan_bench: %s %s\n", what, where.c_str());
    std::exit(1);
  }

  std::string dir;
  std::string file;
};

// The data file holding the rows, written at the first use.
std::string const& loadedFile() {
  static ScanDataFolder folder;
  static bool loaded = [] {
    dbDatabase db;
    if (!db.open(newDatabaseName().c_str(), folder.file.c_str())) ScanDataFolder::fail("cannot create", folder.file);
    db.lock();
    for (int32_t id = 1; id <= kScanRows; id++) {
      compare::PatientRow row = compare::makePatientRow(id);
      ScanPatient record{};
      record.id = row.id;
      record.name = row.name.c_str();
      record.remark = row.remark.c_str();
      insert(record);
    }
    db.commit();
    db.close();
    return true;
  }();
  (void)loaded;
  return folder.file;
}

void BM_UnindexedLikeScan(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0));
  std::string const& file = loadedFile();
  dbDatabase db(dbDatabase::dbAllAccess, 0, dbDefaultExtensionQuantum, dbDefaultInitIndexSize, threads);
  if (!db.open(newDatabaseName().c_str(), file.c_str())) ScanDataFolder::fail("cannot open", file);
  dbQuery query("remark like '%penicillin%'");
  {
    dbCursor<ScanPatient> c;
    int n = c.selectByQuery(query);
    dbAnyCursor::dbSelectPath expected = threads > 1 ? dbAnyCursor::dbPathParallelScan : dbAnyCursor::dbPathScan;
    bool right = n == kMatches && c.lastSelectPath() == expected;
    db.commit();
    if (!right) {
      state.SkipWithError(("wrong answer: " + std::to_string(n) + " rows, path " +
                           std::to_string(c.lastSelectPath())).c_str());
      db.close();
      return;
    }
  }
  for (auto _ : state) {
    dbCursor<ScanPatient> c;
    benchmark::DoNotOptimize(c.selectByQuery(query));
    db.commit();
  }
  state.SetItemsProcessed(state.iterations() * kScanRows);
  db.close();
}
BENCHMARK(BM_UnindexedLikeScan)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
