// Runs a stretch of a test in another time zone: sets TZ for the process
// and puts the previous value (or its absence) back on destruction. Local
// times in the C library follow at once (tzset). Not thread-safe: no other
// thread may read the time zone meanwhile.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace halvenor_test {

class ScopedTimeZone {
 public:
  // `zone` is a TZ value: a zoneinfo name ("Europe/Berlin") or a POSIX
  // rule ("HKT-8").
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace halvenor_test
