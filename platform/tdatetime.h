// The desktop framework's date-time value and its calendar arithmetic.
//
// The clinic's programs carry dates of birth and date pickers' values as a
// TDateTime: a double counting days since 1899-12-30 00:00, whose fraction
// is the time of day. Before 1899-12-30 the value is negative and the
// fraction still counts forward from midnight regardless of the sign:
// -1.25 is 1899-12-29 06:00, not 1899-12-28 18:00. Every decoding first
// rounds the value to whole milliseconds.
//
// The calendar is the proleptic Gregorian one. Dates from 0001-01-01 to
// 9999-12-31 can be encoded; a value outside that range, NaN or infinity
// decodes as zeros. None of these functions uses the time zone or any other
// process-wide state, so all are safe to call from any thread.
#pragma once

#include <string>

typedef double TDateTime;

// Date encoding: the TDateTime of year-month-day 00:00. TryEncodeDate
// returns false (and leaves `result` alone) when the date does not exist or
// lies outside 0001-01-01 .. 9999-12-31; EncodeDate throws
// std::invalid_argument instead.
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);

// Time encoding: the fraction of a day for hour 0-23, min 0-59, sec 0-59,
// msec 0-999. Out-of-range parts make TryEncodeTime return false (leaving
// `result` alone) and EncodeTime throw std::invalid_argument.
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int min, int sec, int msec);

// A day's encoded date joined with an encoded time of day. For days on or
// after 1899-12-30 this is their sum; before it the time is subtracted, so
// that the result decodes as that day and that time.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Date decoding. A value outside the encodable range gives 0, 0, 0.
void DecodeDate(TDateTime value, int& year, int& month, int& day);

// Time-of-day decoding (0-23, 0-59, 0-59, 0-999). A value that cannot be
// decoded (NaN, infinity, far beyond the encodable range) gives zeros.
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);

// The day of the week, 1 = Sunday .. 7 = Saturday; 0 outside the encodable
// range.
int DayOfWeek(TDateTime value);

// The date of `value` written by a short date picture in the manner of the
// system's regional settings: "d" / "dd" the day, "M" / "MM" the month (the
// two-letter forms with a leading zero), "y" / "yy" the last two digits of
// the year (the second with a leading zero), "yyy" or longer the full year
// (at least four digits); every other character is copied as it stands.
// Longer runs of "d" or "M" are read as their two-letter form. So
// "yyyy/M/d" gives "2024/3/5". A value outside the encodable range is
// written as the date 0-0-0.
std::string FormatShortDate(const char* picture, TDateTime value);
