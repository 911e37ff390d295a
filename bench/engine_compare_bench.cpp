// This engine against SQLite and LMDB on the same data, in one run, on the
// same disk and with matched durability: 100,000 Patient-like rows
// (compare_rows.h) with an index on the patient number and none on name
// or remark, as the clinic's Patient table has.
//
// Five stores, each workload running on all five side by side:
//   Halvenor         this engine: a table with a T-tree index on id
//                    (compare_halvenor_store.h)
//   SQLite           its own layout: `id INTEGER PRIMARY KEY`, the rows in
//                    the table's b-tree under the id, the file mapped
//                    (compare_sqlite_store.h, as the next but one)
//   LMDB             its own layout: the rows stored under the id
//                    (compare_lmdb_by_id_store.h)
//   SQLite_id_index  a rowid table with a separate index on id
//   LMDB_row_number  rows under a row number and an id -> row number index
//                    (compare_lmdb_row_number_store.h)
// The last two keep the rows apart from their key, as this engine does:
// its T-tree nodes hold record ids and a row is found through the object
// index. They show what that layout costs the peers; the peers' own layouts
// are the comparison.
//
// Workloads:
//   BulkInsert             100,000 rows into an empty store, one transaction
//   InsertOnePerCommit     one row into the loaded store, one commit
//   PointLookupById        one row by a random id
//   IdRangeOnePercent      1,000 rows with consecutive ids from a random start
//   NamePrefixLike         name LIKE 'CHAN SIU%' (1% of rows; name unindexed)
//   RemarkSubstringScan    remark LIKE '%penicillin%' (1% of rows; a full scan)
//   OrderByNamePage        rows 50,000 .. 50,024 in name order
//   GrowRemarks            appends to the remarks of 1,000 consecutive ids,
//                          one transaction per 1,000
//   RemoveIdRange          removes 1,000 consecutive ids, one transaction
//                          per 1,000
//
// Side by side: each iteration gives every store its turns of the
// workload, and which store goes first moves on by one each iteration, so
// every store sees the disk and the machine's other load at the same
// moments (runs one after the other on a shared machine see the disk's
// sync latency move by 2x and more). A read first warms its store up,
// untimed: after the other stores' turns, the caches hold a store's rows
// again only after a few passes over them, where a store measured alone
// runs warm. The writes work on each store's own copy of the loaded store,
// synced to the disk before it is opened (the bulk insert on a fresh store
// each turn, opened and closed untimed).
//
// Output: for each store, counters <store>_us and <store>_cpu_us, the
// median over its timed turns of the wall-clock and thread CPU time per
// operation, in microseconds. The benchmark's own time column is the whole
// iteration, all five stores. Every turn checks the store's answer, so
// every store is measured doing the same work; a wrong answer fails the
// benchmark. Google Benchmark's CSV output cannot take the counters; use
// the console or --benchmark_out_format=json.
//
// The files go into a fresh folder under $HALVENOR_BENCH_DIR, else $TMPDIR,
// else /tmp, and are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "bench/compare_halvenor_store.h"
#include "bench/compare_lmdb_by_id_store.h"
#include "bench/compare_lmdb_row_number_store.h"
#include "bench/compare_rows.h"
#include "bench/compare_sqlite_store.h"
#include "bench/compare_store.h"

DB_REGISTER(BenchPatient);

namespace compare {
namespace {

// Rows changed by one transaction of GrowRemarks and RemoveIdRange, and
// read by one IdRangeOnePercent.
const int32_t kBatch = kRows / 100;
// The page of OrderByNamePage.
const size_t kPageOffset = size_t(kRows) / 2;
constexpr size_t kPageRows = 25;

// The folder every store's files go into, made at the first use.
std::string const& dataDir() {
  static std::string const dir = [] {
    std::string pattern = bench::scratchPrefix("compare") + "XXXXXX";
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

// Writes the file at `path` to the disk, so that the background writeback
// of a fresh copy does not compete with the commits that are timed.
void syncFile(std::string const& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) storeFailure("benchmark", "fsync", path);
  close(fd);
}

// A copy of the loaded store, on the disk and opened, for a workload that
// changes rows; removed when the workload is done.
template <PatientStore S>
class LoadedCopy {
 public:
  LoadedCopy() : path(newStorePath<S>()) {
    std::filesystem::copy_file(loadedStore<S>(), path);
    syncFile(path);
    store.emplace(path);
  }
  ~LoadedCopy() {
    store.reset();
    removeStore(path);
  }
  LoadedCopy(LoadedCopy const&) = delete;
  LoadedCopy& operator=(LoadedCopy const&) = delete;

  S& operator*() { return *store; }
  S* operator->() { return &*store; }

 private:
  std::string path;
  std::optional<S> store;
};

// Ids for the lookups and range starts, the same on every run.
std::vector<int32_t> randomIds(int32_t highest) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> pick(1, highest);
  std::vector<int32_t> ids(4096);
  for (int32_t& id : ids) id = pick(random);
  return ids;
}

// ---------------------------------------------------------------------------
// Workloads, each a class template over the store. A workload has
//   kOperations      the operations of one turn (the counters are per
//                    operation)
//   kWarmUps         how often warmUp() runs, untimed, before a store's
//                    timed turns in each iteration: the other stores'
//                    turns have just filled the caches, and the machine's
//                    caches keep a store's rows again only after a few
//                    passes over them
//   kTimedTurns      timed turns of a store in each iteration, each one
//                    sample of the median
//   warmUp()         a pass over what the turns read; false when the
//                    store answers wrong
//   prepare()        untimed, before each turn
//   size_t turn()    the timed turn; returns its answer
//   expected()       the answer a correct store gives to that turn
//   finish()         untimed, after each turn

// Nothing to do around a turn.
struct NoPreparation {
  bool warmUp() { return true; }
  void prepare() {}
  void finish() {}
};

// The warm-up of the reads by id: a read of every row in id order, which
// passes over the whole index and every row.
template <PatientStore S>
bool readEveryId(S& store) {
  return store.readIdRange(1, kRows) == size_t(kRows);
}

template <PatientStore S>
class BulkInsert {
 public:
  static constexpr size_t kOperations = 1;
  static constexpr int kWarmUps = 0;
  static constexpr int kTimedTurns = 1;
  bool warmUp() { return true; }
  void prepare() {
    path = newStorePath<S>();
    store.emplace(path);
  }
  size_t turn() {
    store->insertAll(loadedRows());
    return kRows;  // the loads are checked by every read workload
  }
  size_t expected() const { return kRows; }
  void finish() {
    store.reset();
    removeStore(path);
  }

 private:
  std::string path;
  std::optional<S> store;
};

template <PatientStore S>
class InsertOnePerCommit : public NoPreparation {
 public:
  static constexpr size_t kOperations = 1;
  static constexpr int kWarmUps = 0;
  static constexpr int kTimedTurns = 1;
  size_t turn() {
    store->insertCommitted(makePatientRow(++lastId));
    return 1;
  }
  size_t expected() const { return 1; }

 private:
  LoadedCopy<S> store;
  int32_t lastId = kRows;
};

// The answer is the sum of the names' lengths, so a store that found
// another row than the one asked for answers wrong.
template <PatientStore S>
class PointLookupById : public NoPreparation {
 public:
  static constexpr size_t kOperations = 100;
  static constexpr int kWarmUps = 3;
  static constexpr int kTimedTurns = 10;
  PointLookupById() : store(loadedStore<S>()), ids(randomIds(kRows)) {
    for (int32_t id : ids) nameLengths.push_back(makePatientRow(id).name.size());
  }
  bool warmUp() { return readEveryId(store); }
  size_t turn() {
    size_t lengths = 0;
    for (size_t i = 0; i < kOperations; i++) lengths += store.lookup(ids[(next + i) % ids.size()]);
    return lengths;
  }
  size_t expected() const {
    size_t lengths = 0;
    for (size_t i = 0; i < kOperations; i++) lengths += nameLengths[(next + i) % ids.size()];
    return lengths;
  }
  void finish() { next = (next + kOperations) % ids.size(); }

 private:
  S store;
  std::vector<int32_t> ids;
  std::vector<size_t> nameLengths;  // of the rows with those ids
  size_t next = 0;
};

template <PatientStore S>
class IdRangeOnePercent : public NoPreparation {
 public:
  static constexpr size_t kOperations = 1;
  static constexpr int kWarmUps = 3;
  static constexpr int kTimedTurns = 10;
  IdRangeOnePercent() : store(loadedStore<S>()), starts(randomIds(kRows - kBatch + 1)) {}
  bool warmUp() { return readEveryId(store); }
  size_t turn() {
    size_t rows = 0;
    for (size_t i = 0; i < kOperations; i++) {
      int32_t first = starts[(next + i) % starts.size()];
      rows += store.readIdRange(first, first + kBatch - 1);
    }
    return rows;
  }
  size_t expected() const { return kOperations * kBatch; }
  void finish() { next = (next + kOperations) % starts.size(); }

 private:
  S store;
  std::vector<int32_t> starts;
  size_t next = 0;
};

template <PatientStore S>
class NamePrefixLike : public NoPreparation {
 public:
  static constexpr size_t kOperations = 1;
  static constexpr int kWarmUps = 3;
  static constexpr int kTimedTurns = 5;
  NamePrefixLike() : store(loadedStore<S>()) {}
  size_t turn() { return store.readNamePrefix(kNamePrefix); }
  size_t expected() const { return kRows / 100; }
  bool warmUp() { return turn() == expected(); }

 private:
  S store;
};

template <PatientStore S>
class RemarkSubstringScan : public NoPreparation {
 public:
  static constexpr size_t kOperations = 1;
  static constexpr int kWarmUps = 3;
  static constexpr int kTimedTurns = 5;
  RemarkSubstringScan() : store(loadedStore<S>()) {}
  size_t turn() { return store.readRemarkContaining(kRemarkWord); }
  size_t expected() const { return kRows / 100; }
  bool warmUp() { return turn() == expected(); }

 private:
  S store;
};

template <PatientStore S>
class OrderByNamePage : public NoPreparation {
 public:
  static constexpr size_t kOperations = 1;
  static constexpr int kWarmUps = 3;
  static constexpr int kTimedTurns = 3;
  OrderByNamePage() : store(loadedStore<S>()) {}
  size_t turn() { return store.readPageByName(kPageOffset, kPageRows); }
  size_t expected() const { return kPageRows; }
  bool warmUp() { return turn() == expected(); }

 private:
  S store;
};

// Grows the remarks of the next 1,000 ids each turn, from id 1 on.
template <PatientStore S>
class GrowRemarks : public NoPreparation {
 public:
  static constexpr size_t kOperations = 1;
  static constexpr int kWarmUps = 0;
  static constexpr int kTimedTurns = 1;
  size_t turn() {
    size_t grown = store->growRemarks(first, first + kBatch - 1, "; seen again");
    first = first + kBatch > kRows ? 1 : first + kBatch;
    return grown;
  }
  size_t expected() const { return kBatch; }

 private:
  LoadedCopy<S> store;
  int32_t first = 1;
};

// Removes the next 1,000 ids each turn, from id 1 on: at most kRows / kBatch
// turns (the limit is set where it is registered).
template <PatientStore S>
class RemoveIdRange : public NoPreparation {
 public:
  static constexpr size_t kOperations = 1;
  static constexpr int kWarmUps = 0;
  static constexpr int kTimedTurns = 1;
  size_t turn() {
    size_t removed = store->removeIdRange(first, first + kBatch - 1);
    first += kBatch;
    return removed;
  }
  size_t expected() const { return kBatch; }

 private:
  LoadedCopy<S> store;
  int32_t first = 1;
};

// ---------------------------------------------------------------------------
// Running the stores side by side

// The stores, in the order of the output.
template <template <class> class W>
using AllStores = std::tuple<W<HalvenorStore>, W<SqliteRowidStore>, W<LmdbByIdStore>,
                             W<SqliteIdIndexStore>, W<LmdbRowNumberStore>>;
constexpr size_t kStores = 5;
constexpr std::array<char const*, kStores> kStoreNames = {
    HalvenorStore::kName, SqliteRowidStore::kName, LmdbByIdStore::kName, SqliteIdIndexStore::kName,
    LmdbRowNumberStore::kName};

// Calls f(element) on the element `i` of `t`.
template <class Tuple, class F>
void visitElement(Tuple& t, size_t i, F f) {
  std::apply([&](auto&... element) {
    size_t k = 0;
    ((k++ == i ? f(element) : void()), ...);
  }, t);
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
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

template <template <class> class W>
void BM_SideBySide(benchmark::State& state) {
  // Built one after the other: only one of this engine's stores is open at
  // a time (see HalvenorStore), and the loaded stores are built on first use.
  auto stores = std::make_unique<AllStores<W>>();
  std::array<std::vector<double>, kStores> wall, cpu;
  size_t first = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < kStores; k++) {
      size_t i = (first + k) % kStores;
      bool right = true;
      visitElement(*stores, i, [&](auto& workload) {
        using Workload = std::remove_reference_t<decltype(workload)>;
        for (int w = 0; right && w < Workload::kWarmUps; w++) right = workload.warmUp();
        for (int t = 0; right && t < Workload::kTimedTurns; t++) {
          workload.prepare();
          Clocks start = Clocks::now();
          size_t answer = workload.turn();
          Clocks end = Clocks::now();
          right = answer == workload.expected();
          workload.finish();
          wall[i].push_back((end.wall - start.wall) / Workload::kOperations);
          cpu[i].push_back((end.cpu - start.cpu) / Workload::kOperations);
        }
      });
      if (!right) {
        state.SkipWithError((std::string(kStoreNames[i]) + " gave a wrong answer").c_str());
        return;
      }
    }
    first = (first + 1) % kStores;
  }
  for (size_t i = 0; i < kStores; i++) {
    state.counters[std::string(kStoreNames[i]) + "_us"] = median(wall[i]);
    state.counters[std::string(kStoreNames[i]) + "_cpu_us"] = median(cpu[i]);
  }
}

#define SIDE_BY_SIDE(workload, iterations)                                                  \
  BENCHMARK_TEMPLATE(BM_SideBySide, workload)->Name(#workload)                                \
      ->Iterations(bench::sized<benchmark::IterationCount>(iterations, 1))                  \
      ->UseRealTime()->Unit(benchmark::kMillisecond)

SIDE_BY_SIDE(BulkInsert, 10);
SIDE_BY_SIDE(InsertOnePerCommit, 2000);
SIDE_BY_SIDE(PointLookupById, 100);
SIDE_BY_SIDE(IdRangeOnePercent, 50);
SIDE_BY_SIDE(NamePrefixLike, 20);
SIDE_BY_SIDE(RemarkSubstringScan, 15);
SIDE_BY_SIDE(OrderByNamePage, 10);
SIDE_BY_SIDE(GrowRemarks, 40);
SIDE_BY_SIDE(RemoveIdRange, kRows / kBatch / 2);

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
