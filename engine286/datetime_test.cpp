// Tests of dbDateTime and vexlaTDateTime, pinned to known time zones:
// Asia/Taipei (UTC+8, no daylight saving since 1979) and America/New_York
// and Europe/Berlin (with daylight saving).
#include "engine286/datetime.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine286/vexla_datetime.h"
#include "tests/support/scoped_timezone.h"

namespace {

// Sets the process's time zone for one test and restores the previous one;
// the zone's file must be installed for the test to mean anything.
class TimeZone : public halvenor_test::ScopedTimeZone {
 public:
  // The zone file is checked with EXPECT rather than ASSERT, so a missing file is reported as a
  // failure while the test still runs under whatever zone the C run time falls back to.
  explicit TimeZone(const char* zone) : ScopedTimeZone(zone) {
    const std::string file = std::string("/usr/share/zoneinfo/") + zone;
    EXPECT_EQ(access(file.c_str(), R_OK), 0) << file << " is missing: the tzdata package is needed";
  }
};

// Each test of this fixture runs with zone_ alive, so Asia/Taipei is set before the test body and
// the previous zone comes back when the fixture is destroyed.
class TaipeiTest : public testing::Test {
  TimeZone zone_{"Asia/Taipei"};
};

// Full year and month 1-12, the same form the six-part dbDateTime constructor takes.
struct Parts {
  int year, month, day, hour, minute, second;
};

// Each getter calls localTime on its own, so this also checks that the separate conversions agree
// with one another.
void expectParts(const dbDateTime& date, const Parts& p) {
  EXPECT_EQ(date.year(), p.year);
  EXPECT_EQ(date.month(), p.month);
  EXPECT_EQ(date.day(), p.day);
  EXPECT_EQ(date.hour(), p.hour);
  EXPECT_EQ(date.minute(), p.minute);
  EXPECT_EQ(date.second(), p.second);
}

// ---------------------------------------------------------------- dbDateTime

TEST_F(TaipeiTest, ConvertsBetweenLocalTimeAndStamp) {
  // Taipei is UTC+8, so 14:00 local is 06:00 UTC.
  const dbDateTime date(2024, 3, 5, 14, 0, 0);
  EXPECT_EQ(date.getStamp(), 1709618400);  // 2024-03-05 06:00:00 UTC
  expectParts(date, {2024, 3, 5, 14, 0, 0});
  // 2024 is a leap year: 31 days of January plus 29 of February make 60, and the 5th of March is
  // day 65.
  EXPECT_EQ(date.dayOfYear(), 65);
  EXPECT_EQ(date.dayOfWeek(), 3);  // a Tuesday

  // dayOfWeek is tm_wday + 1, so Sunday (tm_wday 0) reads as 1 and Saturday (6) as 7.
  EXPECT_EQ(dbDateTime(2024, 3, 3, 12, 0, 0).dayOfWeek(), 1);  // Sunday
  EXPECT_EQ(dbDateTime(2024, 3, 9, 12, 0, 0).dayOfWeek(), 7);  // Saturday
  EXPECT_EQ(dbDateTime(2024, 1, 31, 0, 0, 0).month(), 1);
  EXPECT_EQ(dbDateTime(2024, 12, 31, 23, 0, 0).dayOfYear(), 366);
  // A time_t that fits in int32 passes through the template constructor unchanged.
  EXPECT_EQ(dbDateTime(static_cast<time_t>(1709618400)).getStamp(), 1709618400);
}

// At 12:00 UTC on 1 July, Taipei (+8) reads 20:00, New York on daylight time (-4) reads 8:00 and
// Berlin on summer time (+2) reads 14:00.
TEST(DateTimeZoneTest, TheSameStampReadsAsTheLocalTimeOfEachZone) {
  const int32_t july1NoonUtc = 1719835200;
  const struct {
    const char* zone;
    int hour;
  } zones[] = {{"Asia/Taipei", 20}, {"America/New_York", 8}, {"Europe/Berlin", 14}};
  for (const auto& z : zones) {
    TimeZone zone(z.zone);
    SCOPED_TRACE(z.zone);
    // Brace initialisation from an int32_t picks the template constructor with Seconds = int32_t.
    const dbDateTime date{july1NoonUtc};
    EXPECT_EQ(date.hour(), z.hour);
    // And back: the local parts give the same stamp.
    EXPECT_EQ(dbDateTime(2024, 7, 1, z.hour, 0, 0).getStamp(), july1NoonUtc);
  }
  // Winter time in New York is UTC-5.
  TimeZone zone("America/New_York");
  // 12:00 EST is 17:00 UTC.
  EXPECT_EQ(dbDateTime(2024, 1, 15, 12, 0, 0).getStamp(), 1705338000);
}

TEST_F(TaipeiTest, DefaultIsNoDate) {
  const dbDateTime none;
  EXPECT_EQ(none.getStamp(), -1);
  EXPECT_TRUE(none.isNoDate());
  EXPECT_FALSE(dbDateTime(2024, 3, 5, 0, 0, 0).isNoDate());
}

// Two paths lead to no date: a year or month that does not fit struct tm is refused before mktime,
// and a mktime result outside int32 is refused by the in_range check of the template constructor.
TEST_F(TaipeiTest, DatesOutsideTheStampRangeBecomeNoDate) {
  // The last second an int32 stamp holds is 2038-01-19 03:14:07 UTC, the
  // first 1901-12-13 20:45:52 UTC.
  EXPECT_EQ(dbDateTime(2038, 1, 19, 11, 14, 7).getStamp(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(dbDateTime(1902, 1, 1, 0, 0, 0).getStamp(), -2145945600);
  const Parts outside[] = {
      {2038, 1, 19, 11, 14, 8},        // one second too late
      {2039, 1, 1, 0, 0, 0},
      {1901, 12, 14, 0, 0, 0},         // 1901-12-13 16:00 UTC, too early
      {1900, 1, 1, 0, 0, 0},
      {1899, 12, 30, 0, 0, 0},
      {124, 3, 5, 0, 0, 0},            // years count in full: 124 is not 2024
      {99, 1, 1, 0, 0, 0},
      {1, 1, 1, 0, 0, 0},
      {std::numeric_limits<int>::max(), 1, 1, 0, 0, 0},
      {std::numeric_limits<int>::min(), 1, 1, 0, 0, 0},
      {2024, std::numeric_limits<int>::min(), 1, 0, 0, 0},
      {2024, 1, std::numeric_limits<int>::max(), 0, 0, 0},
      {2024, 1, 1, std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), 0},
  };
  for (const Parts& p : outside) {
    SCOPED_TRACE(testing::Message() << p.year << "-" << p.month << "-" << p.day << " " << p.hour);
    EXPECT_TRUE(dbDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second).isNoDate());
  }
  // 2^40 seconds does not fit int32, so in_range refuses it.
  EXPECT_TRUE(dbDateTime(static_cast<time_t>(1) << 40).isNoDate());
  // Only -1 stands for no date; INT32_MIN itself is a valid stamp, while one below it is refused.
  EXPECT_TRUE(dbDateTime(static_cast<int64_t>(std::numeric_limits<int32_t>::min()) - 1).isNoDate());
  EXPECT_EQ(dbDateTime(static_cast<int64_t>(std::numeric_limits<int32_t>::min())).getStamp(),
            std::numeric_limits<int32_t>::min());
  // std::in_range compares unsigned values correctly, so the largest uint64_t is refused rather
  // than wrapped to -1.
  EXPECT_TRUE(dbDateTime(std::numeric_limits<uint64_t>::max()).isNoDate());
}

// mktime normalises each part: hour 25 of 29 February becomes 01:00 on 1 March, 32 January becomes
// 1 February and month 13 becomes January of the next year.
TEST_F(TaipeiTest, PartsOutOfRangeCarryOver) {
  expectParts(dbDateTime(2024, 2, 29, 25, 0, 0), {2024, 3, 1, 1, 0, 0});
  expectParts(dbDateTime(2024, 1, 32, 0, 0, 0), {2024, 2, 1, 0, 0, 0});
  expectParts(dbDateTime(2024, 13, 1, 0, 0, 0), {2025, 1, 1, 0, 0, 0});
}

TEST_F(TaipeiTest, ConvertsFromTDateTimeDroppingMilliseconds) {
  const TDateTime withMsecs = EncodeDate(2024, 3, 5) + EncodeTime(14, 0, 7, 600);
  // DecodeTime yields 600 ms, which the constructor drops, so the stamp and its read-back
  // TDateTime both hold 14:00:07.000.
  const dbDateTime date(withMsecs);
  expectParts(date, {2024, 3, 5, 14, 0, 7});
  EXPECT_EQ(date.toTDateTime(), EncodeDate(2024, 3, 5) + EncodeTime(14, 0, 7, 0));
}

TEST_F(TaipeiTest, TDateTimesWithoutAStampBecomeNoDate) {
  // 1900 and 2040 decode to real calendar dates but fall outside the stamp's range; the other
  // values are not finite or lie far past any year.
  const TDateTime outside[] = {-1.0,  // the birth dates' "no date", 1899-12-29
                               EncodeDate(1900, 6, 1), EncodeDate(2040, 1, 1),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), 1e300};
  for (TDateTime value : outside) {
    EXPECT_TRUE(dbDateTime(value).isNoDate()) << value;
  }
}

TEST(DateTimeZoneTest, ToTDateTimeGivesTheLocalDateAndTime) {
  const dbDateTime date{1709618400};  // 2024-03-05 06:00:00 UTC
  {
    TimeZone zone("Asia/Taipei");
    EXPECT_EQ(date.toTDateTime(), EncodeDate(2024, 3, 5) + EncodeTime(14, 0, 0, 0));
  }
  {
    TimeZone zone("America/New_York");
    // On 5 March 2024 New York is still on standard time (UTC-5), so 06:00 UTC is 01:00.
    EXPECT_EQ(date.toTDateTime(), EncodeDate(2024, 3, 5) + EncodeTime(1, 0, 0, 0));
    // Converting back through the local time gives the same stamp.
    EXPECT_EQ(dbDateTime(date.toTDateTime()).getStamp(), date.getStamp());
  }
}

TEST_F(TaipeiTest, WritesDatesAndTimes) {
  const dbDateTime morning(2024, 3, 5, 7, 5, 30);
  EXPECT_EQ(morning.dateText(), "2024/3/5");
  // timeText shows only hour and minute, so the 30 seconds are dropped.
  EXPECT_EQ(morning.timeText(), "07:05");
  EXPECT_EQ(dbDateTime(2009, 12, 25, 23, 59, 59).dateText(), "2009/12/25");
  EXPECT_EQ(dbDateTime(2009, 12, 25, 23, 59, 59).timeText(), "23:59");
  EXPECT_EQ(dbDateTime().timeText(), "00:00");
  // A date before 1970 has a negative stamp but is a date all the same.
  const dbDateTime before1970(1960, 6, 1, 9, 41, 0);
  ASSERT_LT(before1970.getStamp(), 0);
  EXPECT_EQ(before1970.timeText(), "09:41");
  EXPECT_EQ(before1970.dateText(), "1960/6/1");
}

TEST_F(TaipeiTest, DateTextIsSafeFromManyThreads) {
  // Each thread writes its own date many times; a shared result buffer or
  // a shared broken-down time would mix them up.
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      // Each thread gets a different year, month and day, so output from a shared buffer would
      // show up as a wrong value.
      const dbDateTime date(2020 + t, t + 1, t + 10, 12, 0, 0);
      const std::string expected =
          std::to_string(2020 + t) + "/" + std::to_string(t + 1) + "/" + std::to_string(t + 10);
      for (int i = 0; i < 2000; ++i) {
        // Each thread writes only its own element of wrong, so the counters need no lock; they are
        // read only after every thread has joined.
        if (date.dateText() != expected || date.day() != t + 10) ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST_F(TaipeiTest, AddsAndSubtractsStampsWithoutOverflow) {
  const dbDateTime a(2024, 3, 5, 14, 0, 0), b(2024, 3, 5, 8, 30, 0);
  // 14:00 minus 08:30 is 5.5 hours, which is 19800 seconds.
  EXPECT_EQ(a - b, 19800);
  EXPECT_EQ(b - a, -19800);
  EXPECT_EQ(dbDateTime{100} + dbDateTime{23}, 123);
  const dbDateTime latest{std::numeric_limits<int32_t>::max()};
  const dbDateTime earliest{std::numeric_limits<int32_t>::min()};
  // The 64-bit sum 2 * INT32_MAX is clamped back to INT32_MAX.
  EXPECT_EQ(latest + latest, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(earliest + earliest, std::numeric_limits<int32_t>::min());
  // INT32_MAX minus INT32_MIN is 2^32 - 1, which is clamped to INT32_MAX.
  EXPECT_EQ(latest - earliest, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(earliest - latest, std::numeric_limits<int32_t>::min());
}

struct SetTimeCase {
  const char* text;
  Parts after;  // from 2024-03-05 14:00:00
};

TEST_F(TaipeiTest, SetTimeSetsTheTimeOfDayAndKeepsTheDate) {
  // The second is 59 only when minute % 10 == 9: "12:345" reads minute 34 and gets second 0, and
  // "10:75" carries to 11:15 with second 0 because 75 % 10 is 5.
  const SetTimeCase cases[] = {
      {"23:59", {2024, 3, 5, 23, 59, 59}},  // a minute ending in 9 takes second 59
      {"08:30", {2024, 3, 5, 8, 30, 0}},
      {"10:49", {2024, 3, 5, 10, 49, 59}},
      {"00:00", {2024, 3, 5, 0, 0, 0}},
      {"12:345", {2024, 3, 5, 12, 34, 0}},  // only characters 4-5 are the minute
      {"12:3", {2024, 3, 5, 12, 3, 0}},     // as far as the text goes
      {" 7:05", {2024, 3, 5, 7, 5, 0}},
      {"25:00", {2024, 3, 6, 1, 0, 0}},     // not range-checked: carried over
      {"10:75", {2024, 3, 5, 11, 15, 0}},
  };
  for (const SetTimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh date for every case keeps one case's result from feeding into the next.
    dbDateTime date(2024, 3, 5, 14, 0, 0);
    EXPECT_TRUE(date.setTime(c.text));
    expectParts(date, c.after);
  }
}

TEST_F(TaipeiTest, SetTimeRefusesOtherTextsAndChangesNothing) {
  // "9:30" fails the third-character check; "12:" leaves an empty minute and "12:5 " a minute of
  // "5 ", and both fail the strict conversion, even though " 7:05" in the accepted cases converts
  // its hour.
  const char* refused[] = {"9:30", "12:3x", "ab:cd", "12-30", "12:", "12", "", "1", " :30",
                           "12:5 ", "1x:00"};
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    dbDateTime date(2024, 3, 5, 14, 0, 0);
    const int32_t before = date.getStamp();
    EXPECT_FALSE(date.setTime(text));
    EXPECT_EQ(date.getStamp(), before);

    // Every refusal returns before no date is replaced by now, so no date stays no date.
    dbDateTime none;
    EXPECT_FALSE(none.setTime(text));
    EXPECT_TRUE(none.isNoDate());
  }
  dbDateTime date(2024, 3, 5, 14, 0, 0);
  EXPECT_FALSE(date.setTime(nullptr));
  EXPECT_EQ(date.getStamp(), dbDateTime(2024, 3, 5, 14, 0, 0).getStamp());
}

TEST_F(TaipeiTest, SetTimeOnNoDateUsesToday) {
  // Retried when midnight passes between reading today and setting the time.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const dbDateTime today = dbDateTime::currentDate();
    dbDateTime date;
    ASSERT_TRUE(date.setTime("10:45"));
    // If midnight passed between the two calls, today no longer matches and the attempt is
    // repeated.
    if (dbDateTime::currentDate().getStamp() != today.getStamp()) continue;
    // The minute 45 does not end in 9, so the second is 0.
    expectParts(date, {today.year(), today.month(), today.day(), 10, 45, 0});
    return;
  }
  FAIL() << "the date kept changing";
}

TEST_F(TaipeiTest, SetTimeCarriedOutOfTheStampRangeGivesNoDate) {
  dbDateTime lastDay(2038, 1, 19, 8, 0, 0);
  // 23:59:59 on 19 January 2038 in Taipei is 15:59:59 UTC, past the int32 limit, so setTime
  // returns false and leaves no date.
  EXPECT_FALSE(lastDay.setTime("23:59"));
  EXPECT_TRUE(lastDay.isNoDate());
}

TEST_F(TaipeiTest, CurrentDateIsTodayAtMidnight) {
  const dbDateTime before = dbDateTime::current();
  const dbDateTime today = dbDateTime::currentDate();
  const dbDateTime after = dbDateTime::current();
  EXPECT_EQ(today.hour() + today.minute() + today.second(), 0);
  EXPECT_LE(today.getStamp(), after.getStamp());
  // Together with the line above, this puts today's midnight within the 24 hours before the moment
  // it was taken.
  EXPECT_GT(today.getStamp() + 86400, before.getStamp());
  // Taipei has no daylight saving, so every day is 86400 seconds long.
  EXPECT_EQ(today.nextMidnight() - today, 86400);
}

struct MidnightCase {
  const char* zone;
  Parts during;      // a moment of the day
  int dayLength;     // seconds from that day's midnight to the next
};

// In 2024 New York clocks move on 10 March and 3 November and Berlin's on 31 March and 27 October;
// 9 March is an ordinary day even at 23:59:59.
TEST(DateTimeZoneTest, NextMidnightFollowsTheCalendarAcrossDaylightSaving) {
  const MidnightCase cases[] = {
      {"America/New_York", {2024, 3, 10, 12, 0, 0}, 23 * 3600},  // clocks go forward
      {"America/New_York", {2024, 11, 3, 0, 30, 0}, 25 * 3600},  // clocks go back
      {"America/New_York", {2024, 3, 9, 23, 59, 59}, 24 * 3600},
      {"Europe/Berlin", {2024, 3, 31, 1, 0, 0}, 23 * 3600},
      {"Europe/Berlin", {2024, 10, 27, 22, 0, 0}, 25 * 3600},
      {"Asia/Taipei", {2024, 12, 31, 18, 0, 0}, 24 * 3600},      // into the next year
  };
  for (const MidnightCase& c : cases) {
    TimeZone zone(c.zone);
    SCOPED_TRACE(testing::Message() << c.zone << " " << c.during.month << "-" << c.during.day);
    const Parts& d = c.during;
    const dbDateTime moment(d.year, d.month, d.day, d.hour, d.minute, d.second);
    const dbDateTime midnight = moment.nextMidnight();
    // The start of the day is built from the calendar date on its own, so the day length does not
    // depend on the moment inside the day.
    const dbDateTime startOfDay(d.year, d.month, d.day, 0, 0, 0);
    EXPECT_EQ(midnight - startOfDay, c.dayLength);
    EXPECT_EQ(midnight.hour() + midnight.minute() + midnight.second(), 0);
    // mktime carries day + 1 over month and year ends, so 32 December reads as 1 January, matching
    // the Taipei case into 2025.
    EXPECT_EQ(midnight.dayOfYear(), dbDateTime(d.year, d.month, d.day + 1, 12, 0, 0).dayOfYear());
    EXPECT_GT(midnight.getStamp(), moment.getStamp());
  }
}

TEST_F(TaipeiTest, NextMidnightOfNoDateOrBeyondTheRangeIsNoDate) {
  EXPECT_TRUE(dbDateTime().nextMidnight().isNoDate());
  // The next midnight, 20 January 2038 00:00 in Taipei, is 19 January 16:00 UTC, past the range,
  // so it is no date.
  EXPECT_TRUE(dbDateTime(2038, 1, 19, 8, 0, 0).nextMidnight().isNoDate());
}

// ------------------------------------------------------------ vexlaTDateTime

TEST(VexlaTDateTimeTest, ReadsTheComponentsOfItsStamp) {
  const vexlaTDateTime birth(EncodeDate(1975, 8, 17) + EncodeTime(6, 30, 15, 0));
  EXPECT_EQ(birth.year(), 1975);
  EXPECT_EQ(birth.month(), 8);
  EXPECT_EQ(birth.day(), 17);
  EXPECT_EQ(birth.hour(), 6);
  EXPECT_EQ(birth.minute(), 30);
  EXPECT_EQ(birth.second(), 15);
  // Day-of-week numbering is also 1 = Sunday here, and 17 August 1975 was a Sunday.
  EXPECT_EQ(birth.dayOfWeek(), 1);  // a Sunday
  // 1975 is not a leap year: January through July make 212 days, and adding 17 gives 229.
  EXPECT_EQ(birth.dayOfYear(), 229);
}

TEST(VexlaTDateTimeTest, DoesNotDependOnTheTimeZone) {
  const vexlaTDateTime birth(EncodeDate(1975, 8, 17) + EncodeTime(23, 0, 0, 0));
  // The components are asserted to stay the same across zones whose UTC offsets differ by hours.
  for (const char* name : {"Asia/Taipei", "America/New_York"}) {
    TimeZone zone(name);
    EXPECT_EQ(birth.day(), 17) << name;
    EXPECT_EQ(birth.hour(), 23) << name;
  }
}

TEST(VexlaTDateTimeTest, NoDateIsMinusOneAndReadsAsTheDayBefore1899_12_30) {
  const vexlaTDateTime none;
  EXPECT_EQ(none.stamp, -1.0);
  EXPECT_TRUE(none.isNoDate());
  EXPECT_EQ(none.year(), 1899);
  EXPECT_EQ(none.month(), 12);
  EXPECT_EQ(none.day(), 29);
  // In the 1 = Sunday count, 6 is Friday.
  EXPECT_EQ(none.dayOfWeek(), 6);
}

struct DayOfYearCase {
  int year, month, day, hour;
  int dayOfYear;
};

TEST(VexlaTDateTimeTest, DayOfYearCountsAnAfternoonAsTheNextDay) {
  // The asserted rule is that an hour of 12 or later counts as the following day: 31 December 2024
  // at 13:00 reads as day 367, and 1 March is day 61 in 2024 but 60 in 2023.
  const DayOfYearCase cases[] = {
      {2024, 1, 1, 9, 1},    {2024, 1, 1, 18, 2},    {2024, 1, 1, 12, 2},  // noon rounds up
      {2024, 1, 1, 11, 1},   {2024, 3, 1, 0, 61},    {2023, 3, 1, 0, 60},
      {2024, 12, 31, 0, 366}, {2024, 12, 31, 13, 367},
      {1899, 12, 29, 6, 363}, {1899, 12, 29, 18, 364},  // before 1899-12-30 alike
      {1850, 1, 1, 9, 1},    {1850, 1, 1, 15, 2},
  };
  for (const DayOfYearCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour);
    const vexlaTDateTime date(
        ComposeDateTime(EncodeDate(c.year, c.month, c.day), EncodeTime(c.hour, 0, 0, 0)));
    EXPECT_EQ(date.dayOfYear(), c.dayOfYear);
  }
}

TEST(VexlaTDateTimeTest, StampsThatCannotBeDecodedReadAsZeros) {
  for (double value : {std::numeric_limits<double>::quiet_NaN(), 1e300, -1e7}) {
    SCOPED_TRACE(value);
    const vexlaTDateTime date(value);
    // The components are checked through their sum, which is 0 when every one reads 0.
    EXPECT_EQ(date.year() + date.month() + date.day() + date.dayOfWeek() + date.dayOfYear(), 0);
  }
}

}  // namespace
