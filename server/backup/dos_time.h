// DOS date-times, the file dates stored in backup archives.
//
// A DOS date-time is a 32-bit value in local time: the date in the high 16
// bits (bits 9-15 the year since 1980, 5-8 the month, 0-4 the day) and the
// time in the low 16 bits (bits 11-15 the hour, 5-10 the minute, 0-4 the
// seconds divided by 2). It therefore keeps a file time to 2 seconds.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace backup {

// The DOS date-time of `t` in the machine's local time zone, the seconds
// rounded down to even. Times before 1980 give 1 January 1980 00:00:00 and
// times after 2107 give 31 December 2107 23:59:58, the format's limits.
uint32_t dosDateTimeFromTime(time_t t);

// The moment a DOS date-time names in local time, or nothing when its fields
// are no date (month 0, day 0, hour 24 ...).
std::optional<time_t> timeFromDosDateTime(uint32_t dosDateTime);

}  // namespace backup
