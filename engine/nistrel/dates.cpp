// Dates of the engine's records (nistrel.h): local time to UTC by the C
// library's rules of the machine's zone.
#include <ctime>

#include "common/engine/datetime.h"
#include "common/engine/nistrel.h"

extern "C" int32_t LocalDateTimeToDateTime(const _DATE_TIME* local, _DATE_TIME* utc) {
  if (!local || !utc) return -1;
  const _DATE_TIME in = *local;
  *utc = in;
  if (in.month < 1 || in.month > 12 || in.day < 1 || in.day > 31 || in.hour > 23 || in.minute > 59 ||
      in.second > 59)
    return -1;
  std::tm tm{};
  tm.tm_year = int(in.year) - 1900;
  tm.tm_mon = int(in.month) - 1;
  tm.tm_mday = int(in.day);
  tm.tm_hour = int(in.hour);
  tm.tm_min = int(in.minute);
  tm.tm_sec = int(in.second);
  tm.tm_isdst = -1;
  ::tzset();
  const std::time_t t = std::mktime(&tm);
  std::tm out{};
  if (t == std::time_t(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) return -1;
  if (!::gmtime_r(&t, &out) || out.tm_year + 1900 < 0 || out.tm_year + 1900 > 0xFFFF) return -1;
  utc->year = uint16_t(out.tm_year + 1900);
  utc->month = uint16_t(out.tm_mon + 1);
  utc->day = uint16_t(out.tm_mday);
  utc->hour = uint16_t(out.tm_hour);
  utc->minute = uint16_t(out.tm_min);
  utc->second = uint16_t(out.tm_sec);
  return 0;
}
