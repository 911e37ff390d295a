// The storage core's costs: a small committed transaction (two flushes of
// the mapping), the same rolled back, the begin and end of a transaction
// that changes nothing (what every read pays around its work), and
// allocating and freeing space.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench/bench_support.h"
#include "engine286/database.h"
#include "engine286/record_class.h"
#include "engine286/typed_cursor.h"

// A small row: what a staff message or a label text costs to store.
class StorageNote {
 public:
  int4 number;
  char const* text;

  DB_FIELDS(StorageNote, DB_FIELD(number), DB_FIELD(text));
};
DB_REGISTER(StorageNote);  // bound to whichever database opens it

namespace {

// A fresh database in its own scratch folder for one benchmark run.
class BenchDatabase {
 public:
  BenchDatabase() {
    std::string pattern = bench::scratchPrefix("storage") + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    dir = pattern;
    name = "bench" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    path = dir + "/" + name + ".fdb";
    if (!db.open(name.c_str(), path.c_str())) abort();
  }
  ~BenchDatabase() {
    db.close();
    unlink(path.c_str());
    rmdir(dir.c_str());
  }

  // A row of about 64 bytes, inserted through its table as the service does.
  void newRecord() {
    StorageNote note{};
    note.number = ++inserted;
    note.text = "a note of about forty bytes, as staff write";
    insert(note);
  }

  dbDatabase db;

 private:
  static inline int counter = 0;
  int4 inserted = 0;
  std::string dir, name, path;
};

void BM_CommitSmallTransaction(benchmark::State& state) {
  BenchDatabase bench;
  for (auto _ : state) {
    bench.db.lock();
    bench.newRecord();
    bench.db.commit();
  }
}
BENCHMARK(BM_CommitSmallTransaction);

void BM_RollbackSmallTransaction(benchmark::State& state) {
  BenchDatabase bench;
  for (auto _ : state) {
    bench.db.lock();
    bench.newRecord();
    bench.db.rollback();
  }
}
BENCHMARK(BM_RollbackSmallTransaction);

// Begin and commit with nothing in between: the shared lock of a read
// (Arg 0) or the exclusive lock (Arg 1).
void BM_EmptyTransaction(benchmark::State& state) {
  BenchDatabase bench;
  auto type = state.range(0) == 0 ? dbDatabase::dbSharedLock : dbDatabase::dbExclusiveLock;
  for (auto _ : state) {
    if (!bench.db.beginTransaction(type)) abort();
    bench.db.commit();
  }
}
BENCHMARK(BM_EmptyTransaction)->Arg(0)->Arg(1);

void BM_AllocateAndFreeInOneTransaction(benchmark::State& state) {
  BenchDatabase bench;
  bench.db.lock();
  for (auto _ : state) {
    offs_t pos = dbInternals(bench.db).allocate(size_t(state.range(0)));
    dbInternals(bench.db).deallocate(pos, size_t(state.range(0)));
  }
  bench.db.rollback();
}
BENCHMARK(BM_AllocateAndFreeInOneTransaction)->Arg(64)->Arg(4096)->Arg(100000);

}  // namespace
