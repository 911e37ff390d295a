// This engine against SQLite and LMDB on the same data, in one run, on the
// same disk and with matched durability: 100,000 Patient-like rows
// (compare_rows.h) with an index on the patient number and none on name
// or remark, as the clinic's Patient table has.
//
// Workloads (each store: compare_halvenor_store.h, compare_sqlite_store.h,
// compare_lmdb_store.h):
//   BulkInsert             100,000 rows into an empty store, one transaction
//   InsertOnePerCommit     1,000 rows into the loaded store, one commit each
//   PointLookupById        one row by a random id
//   IdRangeOnePercent      1,000 rows with consecutive ids from a random start
//   NamePrefixLike         name LIKE 'CHAN SIU%' (1% of rows; name unindexed)
//   RemarkSubstringScan    remark LIKE '%penicillin%' (1% of rows; a full scan)
//   OrderByNamePage        rows 50,000 .. 50,024 in name order
//   GrowRemarks            appends to the remarks of 1,000 consecutive ids,
//                          one transaction per 1,000
//   RemoveIdRange          removes 1,000 consecutive ids, one transaction
//                          per 1,000
// And, apart from the three-store comparison:
//   InsertOnePerCommitInTurns  this engine's and LMDB's single-row commits
//                          taken in turns in one loop, each on its own copy
//                          of the loaded store: both see the disk at the
//                          same moments, where runs one after the other on
//                          a shared machine see its sync latency move by
//                          up to 2x. Counters: each store's median wall
//                          and thread CPU time per commit, in microseconds.
//   BulkInsertInTurns      this engine's and LMDB's bulk inserts into empty
//                          stores taken in turns, which of the two goes
//                          first alternating: the same for the disk that
//                          the commit of each waits for. Counters as above,
//                          per bulk insert.
// The time column is wall-clock time; the items_per_second column counts
// rows inserted, read, updated or removed (queries for lookups and scans).
// Before timing, each read workload checks that the store gives the known
// answer, so every store is measured doing the same work.
//
// The files go into a fresh folder under $HALVENOR_BENCH_DIR, else $TMPDIR,
// else /tmp, and are removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/compare_halvenor_store.h"
#include "bench/compare_lmdb_store.h"
#include "bench/compare_rows.h"
#include "bench/compare_sqlite_store.h"
#include "bench/compare_store.h"

DB_REGISTER(BenchPatient);

namespace compare {
namespace {

// Rows changed by one transaction of GrowRemarks and RemoveIdRange, and
// read by one IdRangeOnePercent.
constexpr int32_t kBatch = kRows / 100;
// The page of OrderByNamePage.
constexpr size_t kPageOffset = 50000;
constexpr size_t kPageRows = 25;

// The folder every store's files go into, made at the first use.
std::string const& dataDir() {
  static std::string const dir = [] {
    char const* base = getenv("HALVENOR_BENCH_DIR");
    if (base == nullptr) base = getenv("TMPDIR");
    if (base == nullptr) base = "/tmp";
    std::string pattern = std::string(base) + "/halvenor-compare-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) storeFailure("benchmark", "mkdtemp", pattern);
    return pattern;
  }();
  return dir;
}

// A file name for a new store of kind S.
template <PatientStore S>
std::string newStorePath() {
  static int counter = 0;
  return dataDir() + "/" + S::kName + "-" + std::to_string(counter++) + S::kFileSuffix;
}

// Removes a closed store's data file and whatever its engine keeps beside it.
void removeStore(std::string const& path) {
  for (char const* extra : {"", "-lock", "-wal", "-shm"}) std::filesystem::remove(path + extra);
}

// A closed store of kind S holding the loaded rows, built at the first use
// and shared by the read workloads (which do not change it).
template <PatientStore S>
std::string const& loadedStore() {
  static std::string const path = [] {
    std::string p = newStorePath<S>();
    S(p).insertAll(loadedRows());
    return p;
  }();
  return path;
}

// A copy of the loaded store for a workload that changes rows.
template <PatientStore S>
std::string copyOfLoadedStore() {
  std::string copy = newStorePath<S>();
  std::filesystem::copy_file(loadedStore<S>(), copy);
  return copy;
}

// False, and the benchmark marked failed, when a store's answer is wrong.
bool answers(benchmark::State& state, size_t got, size_t expected) {
  if (got == expected) return true;
  state.SkipWithError(("wrong answer: " + std::to_string(got) + " rows, expected " +
                       std::to_string(expected)).c_str());
  return false;
}

// Ids for the lookups and range starts, the same on every run.
std::vector<int32_t> randomIds(int32_t highest) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> pick(1, highest);
  std::vector<int32_t> ids(4096);
  for (int32_t& id : ids) id = pick(random);
  return ids;
}

// ---------------------------------------------------------------------------
// Writes

template <PatientStore S>
void BM_BulkInsert(benchmark::State& state) {
  std::vector<PatientRow> const& rows = loadedRows();
  for (auto _ : state) {
    state.PauseTiming();
    std::string path = newStorePath<S>();
    {
      S store(path);
      state.ResumeTiming();
      store.insertAll(rows);
      state.PauseTiming();
    }
    removeStore(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

template <PatientStore S>
void BM_InsertOnePerCommit(benchmark::State& state) {
  std::string path = copyOfLoadedStore<S>();
  {
    S store(path);
    int32_t id = kRows;
    for (auto _ : state) store.insertCommitted(makePatientRow(++id));
  }
  removeStore(path);
  state.SetItemsProcessed(state.iterations());
}

// Wall-clock and thread CPU time, in microseconds.
struct Clocks {
  double wall, cpu;
  static Clocks now() {
    timespec w, c;
    clock_gettime(CLOCK_MONOTONIC, &w);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c);
    return {w.tv_sec * 1e6 + w.tv_nsec / 1e3, c.tv_sec * 1e6 + c.tv_nsec / 1e3};
  }
};

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_InsertOnePerCommitInTurns(benchmark::State& state) {
  std::string ours = copyOfLoadedStore<HalvenorStore>();
  std::string theirs = copyOfLoadedStore<LmdbStore>();
  std::vector<double> wall[2], cpu[2];
  {
    HalvenorStore halvenor(ours);
    LmdbStore lmdb(theirs);
    int32_t id = kRows;
    for (auto _ : state) {
      PatientRow row = makePatientRow(++id);
      Clocks start = Clocks::now();
      halvenor.insertCommitted(row);
      Clocks between = Clocks::now();
      lmdb.insertCommitted(row);
      Clocks end = Clocks::now();
      wall[0].push_back(between.wall - start.wall);
      cpu[0].push_back(between.cpu - start.cpu);
      wall[1].push_back(end.wall - between.wall);
      cpu[1].push_back(end.cpu - between.cpu);
    }
  }
  removeStore(ours);
  removeStore(theirs);
  state.counters["Halvenor_us"] = median(wall[0]);
  state.counters["Halvenor_cpu_us"] = median(cpu[0]);
  state.counters["LMDB_us"] = median(wall[1]);
  state.counters["LMDB_cpu_us"] = median(cpu[1]);
}

// Times `insertAll` into a fresh store of kind S (opening, closing and
// removing it untimed); adds the wall and thread CPU times to `wall`, `cpu`.
template <PatientStore S>
void timeBulkInsert(std::vector<double>& wall, std::vector<double>& cpu) {
  std::string path = newStorePath<S>();
  {
    S store(path);
    Clocks start = Clocks::now();
    store.insertAll(loadedRows());
    Clocks end = Clocks::now();
    wall.push_back(end.wall - start.wall);
    cpu.push_back(end.cpu - start.cpu);
  }
  removeStore(path);
}

void BM_BulkInsertInTurns(benchmark::State& state) {
  std::vector<double> wall[2], cpu[2];
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) timeBulkInsert<HalvenorStore>(wall[0], cpu[0]);
    timeBulkInsert<LmdbStore>(wall[1], cpu[1]);
    if (!oursFirst) timeBulkInsert<HalvenorStore>(wall[0], cpu[0]);
    oursFirst = !oursFirst;
  }
  state.counters["Halvenor_us"] = median(wall[0]);
  state.counters["Halvenor_cpu_us"] = median(cpu[0]);
  state.counters["LMDB_us"] = median(wall[1]);
  state.counters["LMDB_cpu_us"] = median(cpu[1]);
}

template <PatientStore S>
void BM_GrowRemarks(benchmark::State& state) {
  std::string path = copyOfLoadedStore<S>();
  {
    S store(path);
    int32_t first = 1;
    for (auto _ : state) {
      if (!answers(state, store.growRemarks(first, first + kBatch - 1, "; seen again"), kBatch)) break;
      first = first + kBatch > kRows ? 1 : first + kBatch;
    }
  }
  removeStore(path);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// Runs for at most kRows / kBatch iterations (set where it is registered).
template <PatientStore S>
void BM_RemoveIdRange(benchmark::State& state) {
  std::string path = copyOfLoadedStore<S>();
  {
    S store(path);
    int32_t first = 1;
    for (auto _ : state) {
      if (!answers(state, store.removeIdRange(first, first + kBatch - 1), kBatch)) break;
      first += kBatch;
    }
  }
  removeStore(path);
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---------------------------------------------------------------------------
// Reads, on the shared loaded store

template <PatientStore S>
void BM_PointLookupById(benchmark::State& state) {
  S store(loadedStore<S>());
  if (!answers(state, store.lookup(4242), makePatientRow(4242).name.size())) return;
  std::vector<int32_t> ids = randomIds(kRows);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store.lookup(ids[i++ % ids.size()]));
  state.SetItemsProcessed(state.iterations());
}

template <PatientStore S>
void BM_IdRangeOnePercent(benchmark::State& state) {
  S store(loadedStore<S>());
  std::vector<int32_t> starts = randomIds(kRows - kBatch + 1);
  if (!answers(state, store.readIdRange(starts[0], starts[0] + kBatch - 1), kBatch)) return;
  size_t i = 0;
  for (auto _ : state) {
    int32_t first = starts[i++ % starts.size()];
    benchmark::DoNotOptimize(store.readIdRange(first, first + kBatch - 1));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

template <PatientStore S>
void BM_NamePrefixLike(benchmark::State& state) {
  S store(loadedStore<S>());
  if (!answers(state, store.readNamePrefix(kNamePrefix), kRows / 100)) return;
  for (auto _ : state) benchmark::DoNotOptimize(store.readNamePrefix(kNamePrefix));
  state.SetItemsProcessed(state.iterations());
}

template <PatientStore S>
void BM_RemarkSubstringScan(benchmark::State& state) {
  S store(loadedStore<S>());
  if (!answers(state, store.readRemarkContaining(kRemarkWord), kRows / 100)) return;
  for (auto _ : state) benchmark::DoNotOptimize(store.readRemarkContaining(kRemarkWord));
  state.SetItemsProcessed(state.iterations());
}

template <PatientStore S>
void BM_OrderByNamePage(benchmark::State& state) {
  S store(loadedStore<S>());
  if (!answers(state, store.readPageByName(kPageOffset, kPageRows), kPageRows)) return;
  for (auto _ : state) benchmark::DoNotOptimize(store.readPageByName(kPageOffset, kPageRows));
  state.SetItemsProcessed(state.iterations());
}

// Each workload runs on the three stores one after the other. Only one of
// this engine's stores is open at any time (see HalvenorStore).
#define COMPARE_STORES(workload, settings)            \
  BENCHMARK_TEMPLATE(workload, HalvenorStore) settings; \
  BENCHMARK_TEMPLATE(workload, SqliteStore) settings;   \
  BENCHMARK_TEMPLATE(workload, LmdbStore) settings

// Medians of several repetitions; the time is wall-clock time, since the
// writes wait for the disk.
#define MEDIANS(n) ->UseRealTime()->Repetitions(n)->DisplayAggregatesOnly(true)

COMPARE_STORES(BM_BulkInsert, ->Unit(benchmark::kMillisecond)->Iterations(1) MEDIANS(5));
COMPARE_STORES(BM_InsertOnePerCommit, ->Unit(benchmark::kMicrosecond)->Iterations(1000) MEDIANS(3));
BENCHMARK(BM_InsertOnePerCommitInTurns)->Unit(benchmark::kMicrosecond)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_BulkInsertInTurns)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();
COMPARE_STORES(BM_PointLookupById, ->Unit(benchmark::kMicrosecond) MEDIANS(5));
COMPARE_STORES(BM_IdRangeOnePercent, ->Unit(benchmark::kMicrosecond) MEDIANS(5));
COMPARE_STORES(BM_NamePrefixLike, ->Unit(benchmark::kMillisecond) MEDIANS(5));
COMPARE_STORES(BM_RemarkSubstringScan, ->Unit(benchmark::kMillisecond) MEDIANS(5));
COMPARE_STORES(BM_OrderByNamePage, ->Unit(benchmark::kMillisecond) MEDIANS(5));
COMPARE_STORES(BM_GrowRemarks, ->Unit(benchmark::kMillisecond)->Iterations(20) MEDIANS(3));
COMPARE_STORES(BM_RemoveIdRange, ->Unit(benchmark::kMillisecond)->Iterations(kRows / kBatch / 2) MEDIANS(3));

}  // namespace
}  // namespace compare

// The usual benchmark main, then the data folder is removed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("data_dir", compare::dataDir());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(compare::dataDir());
  return 0;
}
