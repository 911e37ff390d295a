// Conversions between time_t and DOS date-times; see dos_time.h.
#include "server/backup/dos_time.h"

namespace backup {

namespace {

uint32_t pack(int year, int month, int day, int hour, int minute, int second) {
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  uint32_t time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

}  // namespace

uint32_t dosDateTimeFromTime(time_t t) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return pack(1980, 1, 1, 0, 0, 0);
  int year = local.tm_year + 1900;
  if (year < 1980) return pack(1980, 1, 1, 0, 0, 0);
  if (year > 2107) return pack(2107, 12, 31, 23, 59, 58);
  // A leap second (60) would overflow the 5-bit field.
  int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  return pack(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, second);
}

std::optional<time_t> timeFromDosDateTime(uint32_t dosDateTime) {
  uint32_t date = dosDateTime >> 16;
  uint32_t time = dosDateTime & 0xFFFF;
  int year = static_cast<int>(date >> 9) + 1980;
  int month = static_cast<int>((date >> 5) & 0x0F);
  int day = static_cast<int>(date & 0x1F);
  int hour = static_cast<int>(time >> 11);
  int minute = static_cast<int>((time >> 5) & 0x3F);
  int second = static_cast<int>(time & 0x1F) * 2;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // let the zone say whether summer time applies
  time_t t = mktime(&local);
  // mktime rolls 31 February over into March; such a field is no date.
  if (t == static_cast<time_t>(-1) || local.tm_mday != day || local.tm_mon != month - 1) {
    return std::nullopt;
  }
  return t;
}

}  // namespace backup
