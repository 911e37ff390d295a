// Tests of the TDateTime calendar arithmetic: encoding, decoding (also of
// values before 1899-12-30), day of the week and short date texts.
#include "platform/tdatetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

// One row of the known-day table: the date, its expected encoding and its expected weekday.
struct CalendarDay {
  int year, month, day;
  double value;   // TDateTime of the day at 00:00
  int dayOfWeek;  // 1 = Sunday
};

// Values checked against an independent calendar.
const CalendarDay kDays[] = {
    {1, 1, 1, -693593, 2},         // first encodable day, a Monday
    {1582, 10, 15, -115858, 6},    // proleptic Gregorian throughout
    {1899, 12, 29, -1, 6},         // the "no date" of birth dates
    {1899, 12, 30, 0, 7},
    {1900, 1, 1, 2, 2},
    {1900, 3, 1, 61, 5},           // 1900 is not a leap year
    {2000, 1, 1, 36526, 7},
    {2024, 2, 29, 45351, 5},
    {2024, 3, 3, 45354, 1},
    {2024, 3, 5, 45356, 3},
    {9999, 12, 31, 2958465, 6},    // last encodable day
};

// Each known day must encode to its value, decode back to the same date, and give the expected
// weekday.
TEST(TDateTimeTest, EncodesDecodesAndNamesTheWeekdayOfKnownDays) {
  for (const CalendarDay& c : kDays) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.value);
    int year, month, day;
    DecodeDate(c.value, year, month, day);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(DayOfWeek(c.value), c.dayOfWeek);
  }
}

TEST(TDateTimeTest, EveryDayOfFourCenturiesRoundTrips) {
  // Crosses 1900 (no leap day) and 2000 (a leap day) and every month end.
  TDateTime previous = EncodeDate(1800, 1, 1) - 1;
  for (int year = 1800; year < 2200; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        TDateTime value;
        // Impossible dates such as 31 February are skipped, so consecutive valid dates must differ
        // by exactly one day.
        if (!TryEncodeDate(year, month, day, value)) continue;
        ASSERT_EQ(value, previous + 1) << year << "-" << month << "-" << day;
        int y, m, d;
        // Composing with 0.75 (18:00) checks that the time never moves the date, also for the
        // negative values of 1800..1899, where ComposeDateTime subtracts the time.
        DecodeDate(ComposeDateTime(value, 0.75), y, m, d);
        ASSERT_TRUE(y == year && m == month && d == day) << year << "-" << month << "-" << day;
        previous = value;
      }
    }
  }
  // Confirms the loop ran through to the last day of 2199.
  EXPECT_EQ(previous, EncodeDate(2199, 12, 31));
}

TEST(TDateTimeTest, RefusesDatesThatDoNotExist) {
  // 1900-02-29 is refused because 1900 is divisible by 100 but not by 400; years 0 and 10000 lie
  // outside 1..9999.
  const int invalid[][3] = {{2023, 2, 29}, {1900, 2, 29}, {2024, 4, 31}, {2024, 13, 1},
                            {2024, 0, 1},  {2024, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& d : invalid) {
    SCOPED_TRACE(testing::Message() << d[0] << "-" << d[1] << "-" << d[2]);
    // The preset 123.0 must survive a refused encoding.
    TDateTime value = 123.0;
    EXPECT_FALSE(TryEncodeDate(d[0], d[1], d[2], value));
    EXPECT_EQ(value, 123.0);
    EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), std::invalid_argument);
  }
}

TEST(TDateTimeTest, EncodesAndDecodesTimesOfDay) {
  EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0.0);
  // 6 hours is 21600000 ms, exactly a quarter of 86400000, so the comparison with 0.25 is exact.
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);

  int hour, minute, second, msec;
  DecodeTime(EncodeDate(2024, 3, 5) + EncodeTime(13, 14, 15, 678), hour, minute, second, msec);
  EXPECT_EQ(hour, 13);
  EXPECT_EQ(minute, 14);
  EXPECT_EQ(second, 15);
  EXPECT_EQ(msec, 678);

  const int invalid[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0},
                            {0, 0, 0, 1000}, {-1, 0, 0, 0}, {0, 0, 0, -1}};
  for (const auto& t : invalid) {
    TDateTime value = 7.0;
    EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], value));
    EXPECT_EQ(value, 7.0);
    EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), std::invalid_argument);
  }
}

TEST(TDateTimeTest, DecodingRoundsToTheMillisecond) {
  // Half a millisecond before midnight is already the next day.
  const TDateTime almostMidnight = EncodeDate(2024, 3, 5) + 1.0 - 0.4 / 86400000.0;
  int year, month, day, hour, minute, second, msec;
  DecodeDate(almostMidnight, year, month, day);
  DecodeTime(almostMidnight, hour, minute, second, msec);
  EXPECT_EQ(day, 6);
  EXPECT_EQ(hour + minute + second + msec, 0);
}

struct NegativeValue {
  double value;
  int year, month, day, hour, minute;
};

TEST(TDateTimeTest, NegativeValuesCarryTheTimeInTheirFraction) {
  // Before 1899-12-30 the whole part is the day and the fraction, whatever
  // its sign, the time since that day's midnight.
  const NegativeValue cases[] = {
      {-0.5, 1899, 12, 30, 12, 0},  // between -1 and 0 the day is still day 0
      {-1.0, 1899, 12, 29, 0, 0},
      {-1.25, 1899, 12, 29, 6, 0},
      {-1.75, 1899, 12, 29, 18, 0},
      {-367.5, 1898, 12, 28, 12, 0},
  };
  for (const NegativeValue& c : cases) {
    SCOPED_TRACE(c.value);
    int year, month, day, hour, minute, second, msec;
    DecodeDate(c.value, year, month, day);
    DecodeTime(c.value, hour, minute, second, msec);
    EXPECT_EQ(year, c.year);
    EXPECT_EQ(month, c.month);
    EXPECT_EQ(day, c.day);
    EXPECT_EQ(hour, c.hour);
    EXPECT_EQ(minute, c.minute);
  }
  // Day number 693593 % 7 is 5, so the weekday is 6, Friday, the same as for -1.0.
  EXPECT_EQ(DayOfWeek(-1.75), 6);  // still Friday 29 December
}

// For 1899-12-29 the date is -1 and the time 0.25, and subtracting gives -1.25, which decodes as
// 06:00; for 1899-12-30 the date is 0, not negative, so the two are added.
TEST(TDateTimeTest, ComposingADateAndATimeDecodesAsThatDayAndTime) {
  const struct {
    int year, month, day, hour, minute;
  } cases[] = {
      {1899, 12, 29, 6, 0}, {1850, 7, 14, 20, 15}, {1899, 12, 30, 18, 0}, {2024, 3, 5, 7, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
    const TDateTime value =
        ComposeDateTime(EncodeDate(c.year, c.month, c.day), EncodeTime(c.hour, c.minute, 0, 0));
    int year, month, day, hour, minute, second, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, second, msec);
    EXPECT_TRUE(year == c.year && month == c.month && day == c.day);
    EXPECT_TRUE(hour == c.hour && minute == c.minute);
  }
  EXPECT_EQ(ComposeDateTime(-1.0, 0.25), -1.25);
  EXPECT_EQ(ComposeDateTime(2.0, 0.25), 2.25);
}

TEST(TDateTimeTest, ValuesOutsideTheCalendarDecodeAsZeros) {
  const double outside[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e300,
                            -1e300,
                            EncodeDate(9999, 12, 31) + 1.0,
                            EncodeDate(1, 1, 1) - 1.0};
  for (double value : outside) {
    SCOPED_TRACE(value);
    int year = -1, month = -1, day = -1;
    DecodeDate(value, year, month, day);
    EXPECT_TRUE(year == 0 && month == 0 && day == 0);
    EXPECT_EQ(DayOfWeek(value), 0);
  }
  // Only undecodable values reach this check: 1e300 days in milliseconds exceeds 2^62, so
  // toTimeStamp leaves the stamp invalid and the time is zero.
  for (double value : {std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    int hour = -1, minute = -1, second = -1, msec = -1;
    DecodeTime(value, hour, minute, second, msec);
    EXPECT_TRUE(hour == 0 && minute == 0 && second == 0 && msec == 0);
  }
}

TEST(TDateTimeTest, FormatsShortDatesByPicture) {
  // The 0.9 fraction shows that the time of day plays no part in the text.
  const TDateTime march5 = EncodeDate(2024, 3, 5) + 0.9;
  const TDateTime december25 = EncodeDate(2009, 12, 25);
  const struct {
    const char* picture;
    TDateTime value;
    const char* text;
  } cases[] = {
      {"yyyy/M/d", march5, "2024/3/5"},
      {"yyyy/M/d", december25, "2009/12/25"},
      {"yyyy/MM/dd", march5, "2024/03/05"},
      {"dd.MM.yy", december25, "25.12.09"},
      {"d-M-y", december25, "25-12-9"},
      {"yyyy年M月d日", march5, "2024年3月5日"},
      {"yyyy/M/d", EncodeDate(987, 6, 1), "0987/6/1"},
      {"yyyy/M/d", std::numeric_limits<double>::quiet_NaN(), "0000/0/0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatShortDate(c.picture, c.value), c.text) << c.picture;
  }
}

}  // namespace
