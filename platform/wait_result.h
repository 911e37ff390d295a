// Outcome of a blocking wait on one of the platform's synchronisation
// objects, and the time-out value that means "wait without limit".
#pragma once

#include <cstdint>

namespace platform {

// A time-out in milliseconds of this value waits without limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFF;

enum class WaitResult {
  Signaled,  // the object was signalled (a count or the event was taken)
  TimedOut,  // the time-out ran out first
  Failed,    // the object is not open, or the system refused the wait
};

}  // namespace platform
