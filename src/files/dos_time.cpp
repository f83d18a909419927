/*
 * Converts between seconds since the epoch and two packed 16-bit words, going through local time
 * both ways. Packing cannot fail: a moment the words cannot hold becomes the nearer end of their
 * range. Unpacking checks the fields first, since the bits can hold values no calendar has, which
 * mktime would roll over into another date.
 */
#include "files/dos_time.h"

#include <ctime>

namespace tandro {

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;

// The century rule counts within the packed range: 2100 is not a leap year.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

// For example, 13:45:31 packs as (13 << 11) | (45 << 5) | 15 = 0x6DAF and reads back as 13:45:30.
void to_dos_time(int64_t unix_seconds, uint16_t* dos_time, uint16_t* dos_date) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  int year = kFirstYear, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  if (localtime_r(&t, &local) != nullptr) {
    year = local.tm_year + 1900;
    month = local.tm_mon + 1;
    day = local.tm_mday;
    hour = local.tm_hour;
    minute = local.tm_min;
    second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  } else if (unix_seconds > 0) {
    year = kLastYear + 1;  // beyond what localtime can show: clamp to the end
  }
  if (year < kFirstYear) {
    year = kFirstYear, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  } else if (year > kLastYear) {
    year = kLastYear, month = 12, day = 31, hour = 23, minute = 59, second = 58;
  }
  *dos_time = static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  *dos_date = static_cast<uint16_t>(((year - kFirstYear) << 9) | (month << 5) | day);
}

bool from_dos_time(uint16_t dos_time, uint16_t dos_date, int64_t* unix_seconds) {
  const int year = kFirstYear + (dos_date >> 9);
  const int month = (dos_date >> 5) & 0x0F;
  const int day = dos_date & 0x1F;
  const int hour = dos_time >> 11;
  const int minute = (dos_time >> 5) & 0x3F;
  const int second = (dos_time & 0x1F) * 2;
  // The month is tested first because days_in_month uses it as an array index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  if (hour > 23 || minute > 59 || second > 58) return false;
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;  // let the time zone rules decide
  const time_t t = mktime(&local);
  // No date from 1980 on is the moment -1, so here it can only mean failure.
  if (t == static_cast<time_t>(-1)) return false;
  *unix_seconds = static_cast<int64_t>(t);
  return true;
}

}  // namespace tandro
