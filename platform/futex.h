// The Linux futex: sleep while a 32-bit word in (possibly shared) memory
// holds a value, and wake the sleepers. The building block of Semaphore and
// Event; callers always re-check their word after a wake-up.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>

#include "platform/clock.h"
#include "platform/wait_result.h"

namespace platform {

// Sleeps while `word` holds `expected`, until woken or until `deadline`
// (absolute CLOCK_MONOTONIC; null = no limit). Returns Signaled for any
// wake-up (including a changed word, an interrupting signal or a spurious
// wake-up), TimedOut when the deadline passed, Failed otherwise. Works on
// memory shared between processes.
WaitResult futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline);

// Wakes every thread, of any process, sleeping on `word`.
void futexWakeAll(std::atomic<uint32_t>& word);

// Wakes at most `count` threads, of any process, sleeping on `word`.
void futexWake(std::atomic<uint32_t>& word, uint32_t count);

// The wait loop of the objects built on a futex word. `tryAcquire(seen)`
// returns true when the caller got what it waits for; otherwise it stores
// in `seen` the value of `word` it decided on, and the loop sleeps until
// the word differs from it. `sleepers` counts the threads that may sleep,
// so that wakers can skip the system call when it is 0 (see
// wakeSleepers). Waits up to `msec` milliseconds; kWaitForever = no limit.
// With `recheckMs` (kWaitForever: never) a sleeper also looks again that
// often unwoken: objects whose wakers wake only as many sleepers as they
// hand out turns set it, so that a turn whose woken sleeper died before it
// took it is found by another.
template <class TryAcquire>
WaitResult futexWaitFor(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleepers,
                        uint32_t msec, TryAcquire tryAcquire, uint32_t recheckMs = kWaitForever) {
  uint32_t seen = 0;
  if (tryAcquire(seen)) return WaitResult::Signaled;
  if (msec == 0) return WaitResult::TimedOut;
  timespec deadline{};
  const timespec* limit = nullptr;
  if (msec != kWaitForever) {
    deadline = monotonicDeadline(msec);
    limit = &deadline;
  }
  // Counted before the word is read again: a waker that changes the word
  // after this then sees the sleeper (both are sequentially consistent).
  sleepers.fetch_add(1);
  WaitResult result;
  for (;;) {
    if (tryAcquire(seen)) {
      result = WaitResult::Signaled;
      break;
    }
    const timespec* until = limit;
    timespec recheck{};
    if (recheckMs != kWaitForever) {
      recheck = monotonicDeadline(recheckMs);
      if (limit == nullptr || recheck.tv_sec < limit->tv_sec ||
          (recheck.tv_sec == limit->tv_sec && recheck.tv_nsec < limit->tv_nsec)) {
        until = &recheck;
      }
    }
    result = futexWait(word, seen, until);
    if (result == WaitResult::Signaled) continue;  // woken: look again
    if (result == WaitResult::TimedOut && until != limit) continue;  // time to look again
    if (result == WaitResult::TimedOut && tryAcquire(seen)) result = WaitResult::Signaled;
    break;
  }
  sleepers.fetch_sub(1);
  return result;
}

// Call after changing `word`: wakes its sleepers, if any. Every sleeper
// wakes and re-checks; waking them all means none stays asleep when a
// woken one is gone (its process killed) before it could take its turn.
inline void wakeSleepers(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleepers) {
  if (sleepers.load() > 0) futexWakeAll(word);
}

// Call after handing out `turns` on `word` (a semaphore's posts): wakes as
// many sleepers, not all of them, so that a lock handed to one waiter
// among many costs one wake-up, not one per waiter. Their waits must set a
// `recheckMs` (see futexWaitFor) for the case of a woken sleeper that dies
// before it takes its turn.
inline void wakeSleepersFor(std::atomic<uint32_t>& word, std::atomic<uint32_t>& sleepers,
                            uint32_t turns) {
  if (sleepers.load() > 0) futexWake(word, turns);
}

}  // namespace platform
