// The counting semaphore: see semaphore.h. The count itself is the futex
// word; waiters sleep while it is 0.
#include "platform/semaphore.h"

#include "platform/futex.h"

namespace platform {
namespace {

// How often a sleeper looks at the count unwoken: a post wakes only as
// many sleepers as it adds counts, and one of them may die (its process
// killed) before it takes its count.
constexpr uint32_t recheckMs = 1000;

}  // namespace

bool Semaphore::open(const char* name, uint32_t initial, uint32_t maximum) {
  close();
  if (initial > maximum) return false;
  return cell_.open(name, "semaphore", [=](Cell& cell) {
    cell.maximum = maximum;
    cell.count.store(initial);
  });
}

void Semaphore::close() { cell_.close(); }

bool Semaphore::tryWait() {
  Cell* cell = cell_.get();
  if (cell == nullptr) return false;
  uint32_t count = cell->count.load();
  while (count > 0) {
    if (cell->count.compare_exchange_weak(count, count - 1)) return true;
  }
  return false;
}

WaitResult Semaphore::wait(uint32_t msec) {
  Cell* cell = cell_.get();
  if (cell == nullptr) return WaitResult::Failed;
  return futexWaitFor(
      cell->count, cell->waiters, msec,
      [this](uint32_t& seen) {
        seen = 0;  // sleep while the count is 0
        return tryWait();
      },
      recheckMs);
}

bool Semaphore::post(uint32_t n) {
  Cell* cell = cell_.get();
  if (cell == nullptr) return false;
  if (n == 0) return true;
  uint32_t count = cell->count.load();
  do {
    if (n > cell->maximum || count > cell->maximum - n) return false;
  } while (!cell->count.compare_exchange_weak(count, count + n));
  // One sleeper per count posted: a lock handed over wakes its next
  // holder only, not every waiter.
  wakeSleepersFor(cell->count, cell->waiters, n);
  return true;
}

}  // namespace platform
