// The monotonic clock: a millisecond tick and deadlines for timed waits.
// Wall-clock steps never move either.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform {

// Milliseconds of CLOCK_MONOTONIC, truncated to 32 bits (wraps after about
// 49.7 days); compare ticks only by unsigned subtraction.
uint32_t monotonicMillis();

// The CLOCK_MONOTONIC time `msec` milliseconds from now.
timespec monotonicDeadline(uint32_t msec);

}  // namespace platform
