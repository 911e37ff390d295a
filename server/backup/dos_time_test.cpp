// Tests of DOS date-times: field layout, the 2-second step and the limits.
#include "server/backup/dos_time.h"

#include <gtest/gtest.h>

#include "tests/support/local_time.h"

namespace {

using halvenor_test::localTime;

// Packs the whole 32-bit value in one step, separately from the code under test, so the date
// fields sit 16 bits higher than in a date word. For example, 2021-03-04 05:06:09 gives
// (41<<25)|(3<<21)|(4<<16)|(5<<11)|(6<<5)|4.
uint32_t dos(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
                               (minute << 5) | (second / 2));
}

TEST(DosTimeTest, LocalTimeGoesIntoItsFields) {
  struct Case {
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0}, {2000, 2, 29, 23, 59, 58}, {2021, 3, 4, 5, 6, 9}, {2107, 12, 31, 12, 0, 1},
  };
  for (const Case& c : cases) {
    time_t t = localTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    uint32_t expected = dos(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(backup::dosDateTimeFromTime(t), expected) << c.year;
    // Back again, the odd second is lost.
    EXPECT_EQ(backup::timeFromDosDateTime(expected), t - c.second % 2) << c.year;
  }
}

// 1975 falls to the lowest value, 1 January 1980. 2150 rises to the highest, whose seconds read 58
// because only even seconds can be stored.
TEST(DosTimeTest, TimesOutsideTheFormatAreClamped) {
  EXPECT_EQ(backup::dosDateTimeFromTime(localTime(1975, 6, 1, 12, 0, 0)), dos(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(backup::dosDateTimeFromTime(localTime(2150, 6, 1, 12, 0, 0)),
            dos(2107, 12, 31, 23, 59, 58));
}

TEST(DosTimeTest, FieldsThatNameNoDateGiveNothing) {
  // 0 holds month 0 and day 0. 31 February is caught only after mktime carries it into March. Hour
  // 24 and minute 60 fit their bit fields but not a clock.
  for (uint32_t value : {0u, dos(2020, 13, 1, 0, 0, 0), dos(2020, 2, 31, 0, 0, 0),
                         dos(2020, 1, 1, 24, 0, 0), dos(2020, 1, 1, 0, 60, 0)}) {
    EXPECT_FALSE(backup::timeFromDosDateTime(value).has_value()) << value;
  }
}

}  // namespace
