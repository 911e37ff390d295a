// The desktop framework's date-time arithmetic: encoding and decoding of
// TDateTime values on the proleptic Gregorian calendar.
//
// Decoding goes through a "time stamp" as the framework does: the value is
// rounded to whole milliseconds, then split into a day number (1 =
// 0001-01-01) and the milliseconds since that day's midnight. The split
// takes the absolute value of the milliseconds for the time, which is what
// makes the fraction of a negative value count forward from midnight.
#include "platform/tdatetime.h"

#include <math.h>
#include <stdint.h>

#include <stdexcept>

namespace {

const int64_t kMSecsPerDay = 86400000;
// Day number of 1899-12-30 (TDateTime 0) when 0001-01-01 is day 1.
const int64_t kDateDelta = 693594;
// Day number of 9999-12-31, the last encodable day.
const int64_t kLastDay = 3652059;
// TDateTime 0 counted in days since 1970-01-01.
const int64_t kTDateTimeToUnixDays = -25569;

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// algorithm: years are counted from March so that the leap day comes last).
int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil.
void civilFromDays(int64_t days, int& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// A TDateTime split into a day number (1 = 0001-01-01) and milliseconds
// since that day's midnight.
struct TimeStamp {
  bool valid = false;  // false for NaN, infinity and values too large to round
  int64_t date = 0;
  int64_t time = 0;

  bool dateInRange() const { return valid && date >= 1 && date <= kLastDay; }
};

TimeStamp toTimeStamp(TDateTime value) {
  TimeStamp stamp;
  const double msecs = value * static_cast<double>(kMSecsPerDay);
  // Far beyond the encodable range, but still exact in int64 after rounding.
  if (!isfinite(msecs) || fabs(msecs) >= 0x1p62) return stamp;
  // Round half to even, as the framework's floating-point unit does.
  const int64_t rounded = static_cast<int64_t>(nearbyint(msecs));
  const int64_t magnitude = rounded < 0 ? -rounded : rounded;
  stamp.valid = true;
  stamp.date = kDateDelta + (rounded < 0 ? -(magnitude / kMSecsPerDay) : magnitude / kMSecsPerDay);
  stamp.time = magnitude % kMSecsPerDay;
  return stamp;
}

[[noreturn]] void throwEncodeError(const char* what) { throw std::invalid_argument(what); }

// Appends `value` (never negative here) in decimal, with leading zeros up to
// `width` digits.
void appendNumber(std::string& out, int value, int width) {
  const std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > daysInMonth(year, month)) return false;
  result = static_cast<TDateTime>(daysFromCivil(year, month, day) - kTDateTimeToUnixDays);
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) {
    throwEncodeError("Invalid argument to date encode");
  }
  return result;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 ||
      msec > 999) {
    return false;
  }
  const int64_t msecs = hour * 3600000LL + min * 60000LL + sec * 1000LL + msec;
  result = static_cast<double>(msecs) / static_cast<double>(kMSecsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, min, sec, msec, result)) {
    throwEncodeError("Invalid argument to time encode");
  }
  return result;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  const TimeStamp stamp = toTimeStamp(value);
  if (!stamp.dateInRange()) {
    year = month = day = 0;
    return;
  }
  civilFromDays(stamp.date - kDateDelta + kTDateTimeToUnixDays, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  const TimeStamp stamp = toTimeStamp(value);
  const int64_t t = stamp.valid ? stamp.time : 0;
  hour = static_cast<int>(t / 3600000);
  min = static_cast<int>(t / 60000 % 60);
  sec = static_cast<int>(t / 1000 % 60);
  msec = static_cast<int>(t % 1000);
}

int DayOfWeek(TDateTime value) {
  const TimeStamp stamp = toTimeStamp(value);
  if (!stamp.dateInRange()) return 0;
  // Day 1, 0001-01-01, was a Monday.
  return static_cast<int>(stamp.date % 7 + 1);
}

std::string FormatShortDate(const char* picture, TDateTime value) {
  int year, month, day;
  DecodeDate(value, year, month, day);
  std::string out;
  for (const char* p = picture; *p != '\0';) {
    const char letter = *p;
    if (letter != 'd' && letter != 'M' && letter != 'y') {
      out += *p++;
      continue;
    }
    int run = 0;
    while (*p == letter) ++p, ++run;
    if (letter == 'd') {
      appendNumber(out, day, run >= 2 ? 2 : 1);
    } else if (letter == 'M') {
      appendNumber(out, month, run >= 2 ? 2 : 1);
    } else if (run >= 3) {
      appendNumber(out, year, 4);
    } else {
      appendNumber(out, year % 100, run);
    }
  }
  return out;
}
