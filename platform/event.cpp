// The manual-reset event: see event.h.
#include "platform/event.h"

#include "platform/futex.h"

namespace platform {

bool Event::open(const char* name, bool signaled) {
  close();
  return cell_.open(name, "event",
                    [signaled](Cell& cell) { cell.word.store(signaled ? kSetBit : 0); });
}

void Event::close() { cell_.close(); }

WaitResult Event::wait(uint32_t msec) {
  Cell* cell = cell_.get();
  if (cell == nullptr) return WaitResult::Failed;
  const uint32_t start = cell->word.load();
  return futexWaitFor(cell->word, cell->waiters, msec, [cell, start](uint32_t& seen) {
    seen = cell->word.load();
    // Set now, or set (and maybe reset) since this wait began.
    return (seen & kSetBit) != 0 || (seen & ~kSetBit) != (start & ~kSetBit);
  });
}

void Event::set() {
  Cell* cell = cell_.get();
  if (cell == nullptr) return;
  uint32_t word = cell->word.load();
  do {
    if (word & kSetBit) return;  // already set: nobody sleeps on it
  } while (!cell->word.compare_exchange_weak(word, (word + kGeneration) | kSetBit));
  wakeSleepers(cell->word, cell->waiters);
}

void Event::reset() {
  Cell* cell = cell_.get();
  if (cell != nullptr) cell->word.fetch_and(~kSetBit);
}

uint32_t Event::sleepers() const {
  const Cell* cell = cell_.get();
  return cell == nullptr ? 0 : cell->waiters.load();
}

}  // namespace platform
