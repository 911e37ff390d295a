// A counting semaphore with a maximum count, in-process or shared between
// processes by name.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/shared_cell.h"
#include "platform/wait_result.h"

namespace platform {

// Contract: open() before use and close() after (waits on a closed
// semaphore fail). A named semaphore keeps its count while any process has
// it open; the first opener after all users have gone starts from its own
// initial count. Any thread may wait or post.
class Semaphore {
 public:
  Semaphore() = default;

  // Creates the semaphore, or joins the named one that others have open
  // (then `initial` and `maximum` are theirs). False when `initial` is
  // above `maximum` or the system fails.
  bool open(const char* name, uint32_t initial, uint32_t maximum);
  void close();
  bool isOpen() const { return cell_.get() != nullptr; }

  // Takes one count, waiting up to `msec` milliseconds (kWaitForever:
  // without limit) for one to be posted.
  WaitResult wait(uint32_t msec);
  // Takes one count if there is one, without waiting.
  bool tryWait();
  // Adds `n` counts. False, and the count unchanged, when that would pass
  // the maximum or the semaphore is not open.
  bool post(uint32_t n);

 private:
  // The state all users share; zero-filled means "not yet initialised".
  struct Cell {
    std::atomic<uint32_t> count;    // the futex word
    // Threads that may sleep on `count`; one killed while asleep leaves it
    // too high, which only costs wakers a needless system call.
    std::atomic<uint32_t> waiters;
    uint32_t maximum;
  };
  static_assert(std::atomic<uint32_t>::is_always_lock_free);

  SharedCell<Cell> cell_;
};

}  // namespace platform
