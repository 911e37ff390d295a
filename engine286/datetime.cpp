// dbDateTime: conversions between the int32 stamp and local time.
//
// All local-time work goes through two helpers: localTime() (localtime_r)
// and fromLocalTime() (mktime with tm_isdst = -1, range-checked), so the
// rule "outside the int32 range means no date" lives in one place.
#include "engine286/datetime.h"

#include <assert.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <string_view>

#include "platform/str_to_int.h"

namespace {

// mktime of a local date and time, full year and month 1-12; no date when a
// part does not fit struct tm or the result does not fit the stamp.
dbDateTime fromLocalTime(int year, int month, int day, int hour, int minute, int second) {
  const int64_t tmYear = static_cast<int64_t>(year) - 1900;
  const int64_t tmMonth = static_cast<int64_t>(month) - 1;
  if (!std::in_range<int>(tmYear) || !std::in_range<int>(tmMonth)) return dbDateTime();
  struct tm local;
  memset(&local, 0, sizeof local);
  local.tm_year = static_cast<int>(tmYear);
  local.tm_mon = static_cast<int>(tmMonth);
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // whether daylight saving applies is the C run time's to find
  const time_t t = mktime(&local);
  // mktime's failure value -1 is also the stamp of "no date".
  return t == static_cast<time_t>(-1) ? dbDateTime() : dbDateTime(t);
}

int32_t saturate(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

dbDateTime::dbDateTime(TDateTime value) : stamp(-1) {
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value, year, month, day);
  if (year == 0) return;  // not a date the calendar knows
  DecodeTime(value, hour, minute, second, msec);
  *this = fromLocalTime(year, month, day, hour, minute, second);
}

dbDateTime::dbDateTime(int year, int month, int day, int hour, int minute, int second)
    : stamp(fromLocalTime(year, month, day, hour, minute, second).stamp) {}

dbDateTime dbDateTime::current() { return dbDateTime(time(nullptr)); }

dbDateTime dbDateTime::currentDate() { return current().localMidnight(0); }

dbDateTime dbDateTime::nextMidnight() const { return localMidnight(1); }

dbDateTime dbDateTime::localMidnight(int days) const {
  if (isNoDate()) return dbDateTime();
  const struct tm local = localTime();
  // mktime carries day 32 into the next month and day 0 into the previous.
  return fromLocalTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday + days, 0, 0, 0);
}

struct tm dbDateTime::localTime() const {
  const time_t t = stamp;
  struct tm local;
  memset(&local, 0, sizeof local);
  // Every int32 stamp has a local time; localtime_r fails only beyond
  // the years an int can count.
  struct tm* converted = localtime_r(&t, &local);
  assert(converted != nullptr);
  (void)converted;
  return local;
}

int32_t dbDateTime::operator+(const dbDateTime& other) const {
  return saturate(static_cast<int64_t>(stamp) + other.stamp);
}

int32_t dbDateTime::operator-(const dbDateTime& other) const {
  return saturate(static_cast<int64_t>(stamp) - other.stamp);
}

int dbDateTime::second() const { return localTime().tm_sec; }
int dbDateTime::minute() const { return localTime().tm_min; }
int dbDateTime::hour() const { return localTime().tm_hour; }
int dbDateTime::dayOfWeek() const { return localTime().tm_wday + 1; }
int dbDateTime::dayOfYear() const { return localTime().tm_yday + 1; }
int dbDateTime::day() const { return localTime().tm_mday; }
int dbDateTime::month() const { return localTime().tm_mon + 1; }
int dbDateTime::year() const { return localTime().tm_year + 1900; }

TDateTime dbDateTime::toTDateTime() const {
  const struct tm local = localTime();
  // A leap second (zones that keep them) counts as the 59th.
  return ComposeDateTime(EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0));
}

std::string dbDateTime::dateText() const { return FormatShortDate(shortDateFormat, toTDateTime()); }

std::string dbDateTime::timeText() const {
  if (isNoDate()) return "00:00";
  const struct tm local = localTime();
  char text[16];
  snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

bool dbDateTime::setTime(const char* text) {
  if (text == nullptr) return false;
  const std::string_view time(text);
  if (time.size() < 3 || time[2] != ':') return false;
  int hour, minute;
  // substr stops at the end of the text: "12:3" has the minute "3", "12:"
  // has none.
  if (!TryStrToInt(time.substr(0, 2), hour) || !TryStrToInt(time.substr(3, 2), minute)) {
    return false;
  }
  if (isNoDate()) *this = current();
  const struct tm local = localTime();
  const int second = minute % 10 == 9 ? 59 : 0;
  *this = fromLocalTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, hour, minute,
                        second);
  // A day at the edge of the stamp's range can be carried out of it.
  return !isNoDate();
}

// ---------------------------------------------------------------------------
// Query helpers

dbQueryExpression dbDateTime::lessThan(char const* field, int32_t const* stamp) {
  dbQueryExpression expression(dbFieldPath{field, "stamp"});
  expression.addString("<").addIntParameter(stamp);
  return expression;
}

dbQueryExpression dbDateTime::greaterThan(char const* field, int32_t const* stamp) {
  dbQueryExpression expression(dbFieldPath{field, "stamp"});
  expression.addString(">").addIntParameter(stamp);
  return expression;
}

dbQueryExpression dbDateTime::between(char const* field, int32_t const* from, int32_t const* till) {
  dbQueryExpression expression(dbFieldPath{field, "stamp"});
  expression.addString(" between ").addIntParameter(from).addString(" and ").addIntParameter(till);
  return expression;
}

dbQueryExpression dbDateTime::ascending(char const* field) {
  return dbQueryExpression(dbFieldPath{field, "stamp"});
}

dbQueryExpression dbDateTime::descending(char const* field) {
  dbQueryExpression expression(dbFieldPath{field, "stamp"});
  expression.addString(" desc");
  return expression;
}
