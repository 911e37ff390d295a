// Costs of the engine's synchronisation primitives on their hot paths, and
// the reason the thread pool exists: handing a job to an idle pooled thread
// must be cheaper than starting and joining a thread for it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "engine286/sync_w32.h"

namespace {

void noJob(void*) {}

void BM_MutexLockUnlock(benchmark::State& state) {
  dbMutex m;
  for (auto _ : state) {
    dbCriticalSection cs(m);
  }
}
BENCHMARK(BM_MutexLockUnlock);

// The monitor's section is entered around every lock-state change.
void BM_SharedCriticalSectionEnterLeave(benchmark::State& state) {
  std::string name = "bench" + std::to_string(getpid()) + ".cs";
  int counter = 0;
  dbSharedCriticalSection cs;
  if (!cs.create(name.c_str(), &counter)) {
    state.SkipWithError("cannot create the section");
    return;
  }
  for (auto _ : state) {
    cs.enter();
    cs.leave();
  }
  cs.close();
}
BENCHMARK(BM_SharedCriticalSectionEnterLeave);

void BM_SemaphoreSignalWait(benchmark::State& state) {
  dbSemaphore s;
  s.open();
  for (auto _ : state) {
    s.signal();
    s.wait();
  }
  s.close();
}
BENCHMARK(BM_SemaphoreSignalWait);

void BM_PooledThreadJob(benchmark::State& state) {
  dbThreadPool pool;
  for (auto _ : state) pool.join(pool.create(noJob, nullptr));
}
BENCHMARK(BM_PooledThreadJob);

void BM_FreshThreadJob(benchmark::State& state) {
  for (auto _ : state) {
    dbThread t;
    t.create(noJob, nullptr);
    t.join();
  }
}
BENCHMARK(BM_FreshThreadJob);

}  // namespace
