// Tests of the monotonic clock.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// One signed 64-bit nanosecond count, so two clock readings compare by plain subtraction.
int64_t nanos(const timespec& ts) { return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

TEST(MonotonicDeadline, LiesMsecAheadOfNowAndIsNormalised) {
  // The values 999 and 1001 make the added nanoseconds carry into tv_sec for most starting times.
  for (uint32_t msec : {0u, 1u, 999u, 1000u, 1001u, 123456u, 0xFFFFFFFEu}) {
    SCOPED_TRACE(msec);
    timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    timespec deadline = platform::monotonicDeadline(msec);
    timespec after;
    clock_gettime(CLOCK_MONOTONIC, &after);
    EXPECT_GE(deadline.tv_nsec, 0);
    EXPECT_LT(deadline.tv_nsec, 1000000000);
    // The deadline is taken between `before` and `after`, so it lies at least `msec` past the
    // first and at most `msec` past the second.
    EXPECT_GE(nanos(deadline) - nanos(before), int64_t(msec) * 1000000);
    EXPECT_LE(nanos(deadline) - nanos(after), int64_t(msec) * 1000000);
  }
}

TEST(MonotonicMillis, FollowsTheMonotonicClockModulo32Bits) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint32_t expected = uint32_t(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
  uint32_t tick = platform::monotonicMillis();
  EXPECT_LE(uint32_t(tick - expected), 1000u);  // unsigned: also right across a wrap

  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A 20 ms sleep must advance the tick by at least 20.
  EXPECT_GE(uint32_t(platform::monotonicMillis() - tick), 20u);
}

}  // namespace
