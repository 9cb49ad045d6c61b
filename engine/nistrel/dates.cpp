// Dates of the engine's records (nistrel.h): local time to UTC by the rules
// of the machine's zone as the C library reads them (TZ, else
// /etc/localtime), taken as the SQL client's zone conversion takes them: a
// local time repeated at the end of daylight time is standard time, one
// skipped at its start is no time.
#include <ctime>

#include "common/engine/datetime.h"
#include "common/engine/nistrel.h"

namespace {

bool SameWallClock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The instant whose local time is `wall` in standard (isdst 0) or daylight
// (isdst 1) time; false when that reading gives another local time.
bool InstantOf(const std::tm& wall, int isdst, std::time_t* out) {
  std::tm t = wall;
  t.tm_isdst = isdst;
  const std::time_t r = std::mktime(&t);
  std::tm back{};
  if (!::localtime_r(&r, &back) || !SameWallClock(back, wall)) return false;
  *out = r;
  return true;
}

}  // namespace

extern "C" int32_t LocalDateTimeToDateTime(const _DATE_TIME* local, _DATE_TIME* utc) {
  if (!local || !utc) return -1;
  const _DATE_TIME in = *local;
  *utc = in;
  if (in.month < 1 || in.month > 12 || in.day < 1 || in.day > 31 || in.hour > 23 || in.minute > 59 ||
      in.second > 59)
    return -1;
  std::tm wall{};
  wall.tm_year = int(in.year) - 1900;
  wall.tm_mon = int(in.month) - 1;
  wall.tm_mday = int(in.day);
  wall.tm_hour = int(in.hour);
  wall.tm_min = int(in.minute);
  wall.tm_sec = int(in.second);
  ::tzset();
  std::time_t t = 0;
  if (!InstantOf(wall, 0, &t) && !InstantOf(wall, 1, &t)) return -1;  // no such day, or a skipped hour
  std::tm out{};
  if (!::gmtime_r(&t, &out) || out.tm_year + 1900 < 0 || out.tm_year + 1900 > 0xFFFF) return -1;
  utc->year = uint16_t(out.tm_year + 1900);
  utc->month = uint16_t(out.tm_mon + 1);
  utc->day = uint16_t(out.tm_mday);
  utc->hour = uint16_t(out.tm_hour);
  utc->minute = uint16_t(out.tm_min);
  utc->second = uint16_t(out.tm_sec);
  return 0;
}
