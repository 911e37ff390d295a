// A manual-reset event: once set, every wait returns at once until it is
// reset. In-process or shared between processes by name.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/shared_cell.h"
#include "platform/wait_result.h"

namespace platform {

// Contract: open() before use and close() after (waits on a closed event
// fail). A waiter that was already waiting when the event was set returns
// Signaled even if the event is reset again before it runs. A named event
// keeps its state while any process has it open; the first opener after all
// users have gone starts from its own initial state.
class Event {
 public:
  Event() = default;

  bool open(const char* name, bool signaled);
  void close();
  bool isOpen() const { return cell_.get() != nullptr; }

  // Waits up to `msec` milliseconds (kWaitForever: without limit) for the
  // event to be set.
  WaitResult wait(uint32_t msec);
  void set();
  void reset();
  // Threads of any process now inside wait() past its first look at the
  // event: each of them will see a set() that comes after this count.
  // For tests, which must know that their waiters wait before they set.
  uint32_t sleepers() const;

 private:
  // The futex word holds a generation count above a "set" bit: a set
  // starts a new generation, so sleepers can tell they were released.
  struct Cell {
    std::atomic<uint32_t> word;
    std::atomic<uint32_t> waiters;  // as for Semaphore
  };
  static constexpr uint32_t kSetBit = 1;
  static constexpr uint32_t kGeneration = 2;

  SharedCell<Cell> cell_;
};

}  // namespace platform
