// The end of a socket operation's time-out, measured on the monotonic clock
// so that setting the wall clock neither shortens nor stretches a wait.
#pragma once

#include <time.h>

#include <chrono>

class dbSocketDeadline {
 public:
  // `seconds` from now; a negative value (socket_t::WAIT_FOREVER) means no
  // deadline at all.
  explicit dbSocketDeadline(time_t seconds)
      : unlimited(seconds < 0),
        end(std::chrono::steady_clock::now() +
            std::chrono::seconds(unlimited ? 0 : seconds > MAX_SECONDS ? MAX_SECONDS : seconds)) {}

  bool is_unlimited() const { return unlimited; }

  // Milliseconds left, 0 once the deadline has passed, -1 when unlimited
  // (the "no limit" value of poll()).
  int remaining_msec() const {
    if (unlimited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    // Round up so that a wait never ends just before the deadline.
    return left.count() >= 0x7FFFFFFF ? 0x7FFFFFFF : int(left.count()) + 1;
  }

 private:
  // Longer time-outs are cut to this (about 100 years), keeping the clock
  // arithmetic from overflowing.
  static constexpr time_t MAX_SECONDS = time_t(100) * 365 * 24 * 3600;

  bool unlimited;
  std::chrono::steady_clock::time_point end;
};
