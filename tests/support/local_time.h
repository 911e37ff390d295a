// The time_t of a wall-clock time in the process's own time zone (TZ), for
// tests that build file times or dates from their calendar fields. Daylight
// saving is left to the zone's rules.
#pragma once

#include <time.h>

namespace halvenor_test {

// The calendar fields of a wall-clock time, daylight saving left open.
inline struct tm calendarFields(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

inline time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = calendarFields(year, month, day, hour, minute, second);
  return mktime(&t);
}

}  // namespace halvenor_test
