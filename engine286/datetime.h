// dbDateTime: the date and time of a record field, as a C time stamp.
//
// Transaction, registration, message and backup dates are stored as one
// int32 `stamp`, seconds since 1970-01-01 00:00:00 UTC; -1 means "no date".
// The int32 covers 1901-12-13 20:45:52 UTC to 2038-01-19 03:14:07 UTC: a
// date outside it is never wrapped into the stamp but becomes "no date".
//
// Every conversion goes through the local time zone of the machine it runs
// on (localtime_r and mktime, daylight saving left to the C run time), so
// the same stamp reads as different hours on machines in different zones.
// Nothing here changes process-wide state; all operations are safe to call
// from any thread.
#pragma once

#include <stdint.h>
#include <time.h>

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include "engine286/query.h"
#include "platform/tdatetime.h"

class dbFieldDescriptor;

class dbDateTime {
 public:
  // The short date picture of dateText: "yyyy/M/d" (for example
  // "2024/3/5"), fixed rather than taken from the machine's settings so
  // that every machine writes dates alike. Change it here only.
  static constexpr const char* shortDateFormat = "yyyy/M/d";

  // No date.
  dbDateTime() : stamp(-1) {}

  // The instant `seconds` after 1970-01-01 00:00:00 UTC (a time_t or any
  // other integer); no date when it does not fit the int32 stamp.
  template <std::integral Seconds>
  explicit dbDateTime(Seconds seconds)
      : stamp(std::in_range<int32_t>(seconds) ? static_cast<int32_t>(seconds) : -1) {}

  // The local time whose date and time of day `value` carries (its
  // milliseconds dropped); no date when the value cannot be decoded or the
  // local time lies outside the stamp's range.
  explicit dbDateTime(TDateTime value);

  // The local time year-month-day hour:minute:second, year counted in full
  // (2024). Parts out of their usual range carry over as mktime does
  // (hour 25 is 01:00 of the next day). No date when the result lies
  // outside the stamp's range.
  dbDateTime(int year, int month, int day, int hour, int minute, int second);

  // Now; no date once now no longer fits the stamp.
  static dbDateTime current();
  // Today at 00:00:00 local time.
  static dbDateTime currentDate();

  // The local midnight that begins the day after this stamp's local day,
  // found by the calendar, so that the day between is 23 or 25 hours long
  // where daylight saving starts or ends. No date for no date. The time to
  // wait for the next midnight is `now.nextMidnight() - now`.
  dbDateTime nextMidnight() const;

  int32_t getStamp() const { return stamp; }
  bool isNoDate() const { return stamp == -1; }

  // The sum or difference of the two stamps in seconds, saturated at the
  // int32 limits instead of overflowing.
  int32_t operator+(const dbDateTime& other) const;
  int32_t operator-(const dbDateTime& other) const;

  // Components of the stamp's local time. "No date" reads as the instant
  // one second before 1970-01-01 00:00 UTC, as the C run time sees stamp -1.
  int second() const;     // 0-59 (60 only in zones that keep leap seconds)
  int minute() const;     // 0-59
  int hour() const;       // 0-23
  int dayOfWeek() const;  // 1 = Sunday .. 7 = Saturday
  int dayOfYear() const;  // 1 = 1 January
  int day() const;        // 1-31
  int month() const;      // 1 = January
  int year() const;       // in full, e.g. 2024

  // The stamp's local date and time of day to the whole second.
  TDateTime toTDateTime() const;

  // The local date written by shortDateFormat, e.g. "2024/3/5".
  std::string dateText() const;

  // The local hour and minute as "HH:MM", e.g. "07:05"; "00:00" for no
  // date.
  std::string timeText() const;

  // Sets the local time of day from a text "HH:MM" and keeps the local
  // date. The third character must be ":", characters 1-2 and 4-5 (as far
  // as the text goes) must each convert as a whole with the framework's
  // strict integer conversion; otherwise nothing changes and the result is
  // false. No date becomes today first. The seconds become 59 when the
  // minute ends in 9 and 0 otherwise, so "23:59" is the last second of the
  // day. Hours and minutes are not range-checked but carry over ("25:00"
  // is 01:00 of the next day). `text` may be null (false). When the result
  // falls outside the stamp's range the value becomes no date and the
  // result is false.
  bool setTime(const char* text);

  // The components a record field of this type is stored as: `stamp`
  // (int4, hashed and indexed as far as the field's own flags allow) and
  // the query methods year, month, day, dayOfYear, dayOfWeek, hour, minute
  // and second. Defined with the field descriptions (record_class.cpp).
  static dbFieldDescriptor* describeComponents();

  // Conditions and sort keys on a date field's stamp, to be added to a
  // query with dbQuery::addExpression (which puts them in parentheses).
  // The variables are bound by address: they must hold the stamps whenever
  // the query runs.
  //   lessThan("transDate", &t)        transDate.stamp < t
  //   greaterThan("transDate", &t)     transDate.stamp > t
  //   between("transDate", &a, &b)     transDate.stamp between a and b
  //   ascending("transDate")           transDate.stamp
  //   descending("transDate")          transDate.stamp desc
  static dbQueryExpression lessThan(char const* field, int32_t const* stamp);
  static dbQueryExpression greaterThan(char const* field, int32_t const* stamp);
  static dbQueryExpression between(char const* field, int32_t const* from, int32_t const* till);
  static dbQueryExpression ascending(char const* field);
  static dbQueryExpression descending(char const* field);

 private:
  // The local midnight `days` days after the local day of this stamp.
  dbDateTime localMidnight(int days) const;
  // The stamp's local time, broken down.
  struct tm localTime() const;

  int32_t stamp;
};

// The stored form is the structure {int4 stamp}.
static_assert(sizeof(dbDateTime) == 4 && std::is_standard_layout_v<dbDateTime>);
