// The monotonic clock: see clock.h.
#include "platform/clock.h"

namespace platform {
namespace {

timespec now() {
  timespec ts;
  // CLOCK_MONOTONIC cannot fail on Linux for a valid pointer.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

}  // namespace

uint32_t monotonicMillis() {
  timespec ts = now();
  uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
  return uint32_t(ms);  // wraps by design, like the tick it replaces
}

timespec monotonicDeadline(uint32_t msec) {
  timespec ts = now();
  ts.tv_sec += time_t(msec / 1000);
  ts.tv_nsec += long(msec % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

}  // namespace platform
