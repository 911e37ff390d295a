// The Linux futex: see futex.h.
#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace platform {
namespace {

uint32_t* address(std::atomic<uint32_t>& word) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return reinterpret_cast<uint32_t*>(&word);
}

}  // namespace

WaitResult futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline) {
  // FUTEX_WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so a
  // retry after EINTR keeps the original deadline. No FUTEX_PRIVATE_FLAG:
  // the word may live in memory shared with other processes.
  long rc = syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET, expected, deadline, nullptr,
                    FUTEX_BITSET_MATCH_ANY);
  if (rc == 0) return WaitResult::Signaled;
  switch (errno) {
    case EAGAIN:  // the word changed before we slept
    case EINTR:
      return WaitResult::Signaled;
    case ETIMEDOUT:
      return WaitResult::TimedOut;
    default:
      return WaitResult::Failed;
  }
}

void futexWakeAll(std::atomic<uint32_t>& word) { futexWake(word, INT_MAX); }

void futexWake(std::atomic<uint32_t>& word, uint32_t count) {
  int n = count > uint32_t(INT_MAX) ? INT_MAX : int(count);
  syscall(SYS_futex, address(word), FUTEX_WAKE, n, nullptr, nullptr, 0);
}

}  // namespace platform
