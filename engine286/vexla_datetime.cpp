// vexlaTDateTime: the components of a TDateTime stamp.
#include "engine286/vexla_datetime.h"

namespace {

struct DecodedTime {
  int hour = 0, minute = 0, second = 0, msec = 0;
};

DecodedTime decodeTime(TDateTime stamp) {
  DecodedTime t;
  DecodeTime(stamp, t.hour, t.minute, t.second, t.msec);
  return t;
}

struct DecodedDate {
  int year = 0, month = 0, day = 0;
};

DecodedDate decodeDate(TDateTime stamp) {
  DecodedDate d;
  DecodeDate(stamp, d.year, d.month, d.day);
  return d;
}

}  // namespace

int vexlaTDateTime::second() const { return decodeTime(stamp).second; }
int vexlaTDateTime::minute() const { return decodeTime(stamp).minute; }
int vexlaTDateTime::hour() const { return decodeTime(stamp).hour; }
int vexlaTDateTime::day() const { return decodeDate(stamp).day; }
int vexlaTDateTime::month() const { return decodeDate(stamp).month; }
int vexlaTDateTime::year() const { return decodeDate(stamp).year; }
int vexlaTDateTime::dayOfWeek() const { return DayOfWeek(stamp); }

int vexlaTDateTime::dayOfYear() const {
  const DecodedDate date = decodeDate(stamp);
  TDateTime newYear, today;
  if (!TryEncodeDate(date.year, 1, 1, newYear) ||
      !TryEncodeDate(date.year, date.month, date.day, today)) {
    return 0;  // not a date the calendar knows
  }
  // Whole days since 1 January, from the decoded day rather than from the
  // stamp itself: before 1899-12-30 the fraction runs the other way.
  const int days = static_cast<int>(today - newYear) + 1;
  const DecodedTime time = decodeTime(stamp);
  const bool afternoon = time.hour >= 12;
  return afternoon ? days + 1 : days;
}
