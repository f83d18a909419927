// The DOS packed file time and date, as the file header carries them, to and from a moment.
//
// Time word: hours in bits 15-11, minutes in 10-5, seconds / 2 in 4-0. Date word: year - 1980
// in bits 15-9, month in 8-5, day in 4-0. The words are local time; the conversion goes
// through localtime_r and mktime, so it follows the process's time zone.
#pragma once

#include <cstdint>

namespace tandro {

// The packed time and date of a moment (seconds since the epoch) in local time. Years are
// clamped to 1980..2107: earlier moments give 1980-01-01 00:00:00, later ones
// 2107-12-31 23:59:58. Odd seconds round down.
void to_dos_time(int64_t unix_seconds, uint16_t* dos_time, uint16_t* dos_date);

// The moment of a packed time and date taken as local time; false when the date or the time
// is not a valid one (month 0 or above 12, day 0 or past the month's end, hour above 23,
// minute above 59, seconds above 58).
bool from_dos_time(uint16_t dos_time, uint16_t dos_date, int64_t* unix_seconds);

}  // namespace tandro
