/*
 * Converts dates between SQL Server's stored day and time pairs, SYSTEMTIME, std::tm, OLE day
 * numbers and file times, and moves them between local time and UTC. The conversions meet in a
 * signed count of days from 1970-01-01, which DaysFromCivil and CivilFromDays translate to and
 * from calendar dates. SqlDateTimeToZoneTime takes the stored value as local time and hands it to
 * DateTimeValue, which holds the UTC moment as an OLE date. Where no zone is passed, the rules
 * come from TimeZoneForYear, which derives them by probing localtime_r and keeps the last result
 * behind a mutex. A helper that decodes hex text to bytes sits beside the date code.
 */
#include "sqlclient/sqldate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/sqltypes.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kTicksPerSecond = 10'000'000;  // file-time units (100 ns)
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kSqlTicksPerSecond = 300;     // datetime counts 1/300 s

// ---- the proleptic Gregorian calendar, days counted from 1970-01-01 ----------
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked; callers check or clamp it
// first.
int DaysInMonth(int64_t y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Counts years from March, so that the leap day falls at the end of a year and month lengths
// follow one formula. For 1970-01-01 the year becomes 1969 (era 4, year 369 of the era), the day
// of the year 306 and the day of the era 135080; 4 * 146097 + 135080 - 719468 gives 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, by the same March-based 400-year eras. Day 0 gives era 4, day
// 135080 of it, year 369 and March-based month 10, which maps back to January; January and
// February then add one to the year, giving 1970.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// 0 Sunday .. 6 Saturday (1970-01-01 was a Thursday).
int Weekday(int64_t z) { return static_cast<int>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6); }

// Rounds toward minus infinity where plain division rounds toward zero. Second -1 thus belongs to
// day -1 with 86399 seconds into it, not to day 0 with a negative time.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The epochs are -25569, -25567 and -134774 days from 1970-01-01. kOleEpoch must stay above the
// two OLE limits, because variables at namespace scope are initialized in order of definition.
const int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);    // OLE day 0
const int64_t kSqlEpoch = DaysFromCivil(1900, 1, 1);      // SQL Server day 0
const int64_t kFileEpoch = DaysFromCivil(1601, 1, 1);     // file time 0
const int64_t kOleFirstDay = DaysFromCivil(100, 1, 1) - kOleEpoch;     // -657,434
const int64_t kOleLastDay = DaysFromCivil(9999, 12, 31) - kOleEpoch;   // 2,958,465

// Civil seconds (since 1970, no zone) to a SYSTEMTIME of year 1..9999.
bool SecondsToSystemTime(int64_t secs, SYSTEMTIME* st) {
  int64_t days = FloorDiv(secs, kSecondsPerDay);
  int64_t sod = secs - days * kSecondsPerDay;
  int64_t y;
  int m, d;
  CivilFromDays(days, &y, &m, &d);
  // The accepted years run up to 30827, the same limit as in SystemTimeToFileTime. On failure the
  // output is left untouched.
  if (y < 1 || y > 30827) return false;
  st->wYear = static_cast<uint16_t>(y);
  st->wMonth = static_cast<uint16_t>(m);
  st->wDay = static_cast<uint16_t>(d);
  st->wDayOfWeek = static_cast<uint16_t>(Weekday(days));
  st->wHour = static_cast<uint16_t>(sod / 3600);
  st->wMinute = static_cast<uint16_t>(sod / 60 % 60);
  st->wSecond = static_cast<uint16_t>(sod % 60);
  st->wMilliseconds = 0;
  return true;
}

// Reads the bytes as little-endian whatever the host's order or the pointer's alignment. Each byte
// is widened to unsigned before the shift, so a high top byte cannot overflow a signed int.
uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A stored SQL Server date as a SYSTEMTIME, to the nearest second. The day
// count is signed: datetime reaches back to 1753, before SQL Server's day 0.
// The range is that of OLE dates (0100-01-01 to 9999-12-31); a value that
// rounds up past the last second of 9999 keeps that last second.
bool SqlValueToSystemTime(const uint8_t* value, int32_t typeId, SYSTEMTIME* st) {
  // The value must have eight readable bytes: the time part comes first, the day count second, for
  // both types. The time part counts minutes for smalldatetime and 1/300 seconds otherwise.
  uint32_t timePart = LoadU32(value);
  int32_t days = static_cast<int32_t>(LoadU32(value + 4));
  int64_t secs;
  if (typeId == static_cast<int32_t>(sqltype::kSmallDateTime)) {
    secs = int64_t{timePart} * 60;
  } else {
    // Adding half a second's worth of ticks before the division rounds to nearest: 449 ticks give
    // 599 / 300 = 1 second, 450 ticks give 600 / 300 = 2.
    secs = (int64_t{timePart} + kSqlTicksPerSecond / 2) / kSqlTicksPerSecond;
  }
  int64_t civilDay = kSqlEpoch + days;
  int64_t first = (kOleEpoch + kOleFirstDay) * kSecondsPerDay;
  int64_t last = (kOleEpoch + kOleLastDay + 1) * kSecondsPerDay - 1;
  int64_t total = civilDay * kSecondsPerDay + secs;
  // The unrounded time tells a value that only rounding pushed out of range from one that was out
  // of range already. On 9999-12-31, 25,919,999 ticks round to 86400 seconds but truncate to
  // 86399, so the value is kept at 23:59:59.
  int64_t unrounded = civilDay * kSecondsPerDay +
                      (typeId == static_cast<int32_t>(sqltype::kSmallDateTime) ? secs : timePart / kSqlTicksPerSecond);
  if (total > last && unrounded <= last) total = last;
  if (total < first || total > last) return false;
  return SecondsToSystemTime(total, st);
}

void CopyToTimestamp(const SYSTEMTIME& st, SQL_TIMESTAMP_STRUCT* ts) {
  ts->year = static_cast<SQLSMALLINT>(st.wYear);
  ts->month = st.wMonth;
  ts->day = st.wDay;
  ts->hour = st.wHour;
  ts->minute = st.wMinute;
  ts->second = st.wSecond;
  ts->fraction = 0;
}

// Stands for a missing or unusable date: 1901-01-01 12:00. Minute, second and fraction are not set
// here, so the caller must have zeroed the structure.
void SetFallback(SQL_TIMESTAMP_STRUCT* ts) {
  ts->year = 1901;
  ts->month = 1;
  ts->day = 1;
  ts->hour = 12;
}

int HexValue(wchar c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// ---- the zone record from the system zone database ---------------------------
long OffsetAt(int64_t t) {
  // Gives seconds east of UTC. localtime_r need not read TZ itself, so TimeZoneForYear calls tzset
  // before any probing starts.
  time_t tt = static_cast<time_t>(t);
  std::tm r{};
  localtime_r(&tt, &r);
  return r.tm_gmtoff;
}

void NameAt(int64_t t, wchar (&name)[32]) {
  time_t tt = static_cast<time_t>(t);
  std::tm r{};
  localtime_r(&tt, &r);
  std::memset(name, 0, sizeof name);
  if (r.tm_zone) text::CopyTo(name, 32, text::FromUtf8(r.tm_zone));
}

// The wall-clock moment `wall` (civil seconds) as a transition rule.
SYSTEMTIME RuleAt(int64_t wall) {
  SYSTEMTIME st{};
  SecondsToSystemTime(wall, &st);
  int dim = DaysInMonth(st.wYear, st.wMonth);
  // A day in the last seven of its month is coded as week 5, meaning the last such weekday. In a
  // 31-day month, day 10 gives week 2 and day 25 gives week 5, since 25 + 7 exceeds 31.
  uint16_t week = st.wDay + 7 > dim ? 5 : static_cast<uint16_t>((st.wDay - 1) / 7 + 1);
  // Year 0 marks a rule that recurs every year; TransitionIn tests for it.
  st.wYear = 0;
  st.wDay = week;
  return st;
}

// Finds the year's offset changes by comparing the offset day by day, then narrows each change
// down to the second. The year's limits are taken in UTC.
TIME_ZONE_INFORMATION ZoneFromDatabase(int year) {
  TIME_ZONE_INFORMATION z{};
  const int64_t start = DaysFromCivil(year, 1, 1) * kSecondsPerDay;
  const int64_t end = DaysFromCivil(year + 1, 1, 1) * kSecondsPerDay - 1;
  struct Change {
    int64_t at;
    long from, to;
  };
  std::vector<Change> changes;
  long prev = OffsetAt(start);
  for (int64_t t = start; t < end;) {
    int64_t next = std::min(t + kSecondsPerDay, end);
    long o = OffsetAt(next);
    if (o != prev) {
      // The halving ends with hi as the first second of the new offset, so both the new offset and
      // its name can be read at that moment.
      int64_t lo = t, hi = next;  // offset(lo) == prev, offset(hi) != prev
      while (hi - lo > 1) {
        int64_t mid = lo + (hi - lo) / 2;
        (OffsetAt(mid) == prev ? lo : hi) = mid;
      }
      long to = OffsetAt(hi);
      changes.push_back({hi, prev, to});
      prev = to;
    }
    t = next;
  }
  // Only a year with two changes, the second undoing the first, can be expressed as a daylight
  // rule pair. Any other year gets the fixed offset in force at its end, with both transition
  // dates left at month 0 so that HasDaylight answers false.
  if (changes.size() != 2 || changes[0].from != changes[1].to || changes[0].to == changes[0].from) {
    z.Bias = static_cast<int32_t>(-OffsetAt(end) / 60);
    NameAt(end, z.StandardName);
    return z;
  }
  long stdOff = std::min(changes[0].from, changes[0].to);
  long dstOff = std::max(changes[0].from, changes[0].to);
  // Bias is in minutes and has the opposite sign to the offset, because it is added to local time
  // to reach UTC: an offset of -18000 seconds gives 300, and 3600 gives -60.
  z.Bias = static_cast<int32_t>(-stdOff / 60);
  z.StandardBias = 0;
  z.DaylightBias = static_cast<int32_t>(-(dstOff - stdOff) / 60);
  // The offset before the change turns its UTC moment into wall-clock time: a change at 07:00 UTC
  // from an offset of -18000 seconds becomes a 02:00 rule.
  for (const Change& c : changes) {
    // The rule is the wall-clock time at which the clock is changed.
    SYSTEMTIME rule = RuleAt(c.at + c.from);
    if (c.to == dstOff) {
      z.DaylightDate = rule;
      NameAt(c.at, z.DaylightName);
    } else {
      z.StandardDate = rule;
      NameAt(c.at, z.StandardName);
    }
  }
  return z;
}

// Both transitions need a valid month, and the months must differ, because ZoneTimeToUtc tells
// northern from southern zones by comparing them.
bool HasDaylight(const TIME_ZONE_INFORMATION& z) {
  auto ok = [](const SYSTEMTIME& r) { return r.wMonth >= 1 && r.wMonth <= 12; };
  return z.StandardDate.wMonth != 0 && ok(z.StandardDate) && ok(z.DaylightDate) &&
         z.StandardDate.wMonth != z.DaylightDate.wMonth;
}

int CompareFields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  // The order runs from the most to the least significant field, so the first difference decides.
  // The day of the week is left out, as it has no part in the order.
  const uint16_t SYSTEMTIME::*fields[] = {&SYSTEMTIME::wYear,   &SYSTEMTIME::wMonth,
                                          &SYSTEMTIME::wDay,    &SYSTEMTIME::wHour,
                                          &SYSTEMTIME::wMinute, &SYSTEMTIME::wSecond,
                                          &SYSTEMTIME::wMilliseconds};
  for (auto f : fields) {
    if (a.*f != b.*f) return a.*f < b.*f ? -1 : 1;
  }
  return 0;
}

// The transition as an absolute date in the year of `time`.
SYSTEMTIME TransitionIn(const SYSTEMTIME& time, const SYSTEMTIME& rule) {
  // A rule with a year is already an absolute date and is used as it stands.
  if (rule.wYear != 0) return rule;
  SYSTEMTIME out;
  sqldate::ResolveTransitionDate(time, rule, &out);
  return out;
}

}  // namespace

// ---- SQL Server values -------------------------------------------------------

int32_t SqlDateTimeToSystemTime(const uint8_t* value, SQL_TIMESTAMP_STRUCT* timestamp,
                                int32_t typeId) {
  // The result is 0 on every path, so a caller can recognize a null or out-of-range value only by
  // the fallback date in the timestamp.
  if (!timestamp) return 0;
  std::memset(timestamp, 0, sizeof *timestamp);
  SYSTEMTIME st{};
  if (value && SqlValueToSystemTime(value, typeId, &st)) {
    CopyToTimestamp(st, timestamp);
  } else {
    SetFallback(timestamp);
  }
  return 0;
}

int32_t SqlDateTimeToZoneTime(const uint8_t* value, SQL_TIMESTAMP_STRUCT* timestamp,
                              int32_t typeId) {
  if (!timestamp) return 0;
  std::memset(timestamp, 0, sizeof *timestamp);
  SYSTEMTIME local{};
  if (!value || !SqlValueToSystemTime(value, typeId, &local)) {
    SetFallback(timestamp);
    return 0;
  }
  DateTimeValue v;
  SYSTEMTIME utc{};
  // If the value was decoded but cannot be converted, for instance a local time skipped when the
  // clock goes forward or a date before 1601, the timestamp stays all zero and does not get the
  // fallback.
  if (v.SetSystemTime(local) && v.GetSystemTime(&utc)) CopyToTimestamp(utc, timestamp);
  return 0;
}

void ConvertToZoneTime(const SYSTEMTIME* local, SYSTEMTIME* utc) {
  if (!local || !utc) return;
  DateTimeValue v;
  // Converting into a separate variable leaves the caller's utc unchanged on failure and lets both
  // pointers name the same object.
  SYSTEMTIME out{};
  if (v.SetSystemTime(*local) && v.GetSystemTime(&out)) *utc = out;
}

// Adds the number of decoded bytes to *count and does not overwrite it, so the caller must
// initialize it. Empty text succeeds and adds nothing.
bool HexTextToBytes(wview text, uint8_t* bytes, size_t capacity, uint32_t* count) {
  if (!count || text.size() % 2 != 0) return false;
  size_t n = text.size() / 2;
  if (n > capacity || (n > 0 && !bytes)) return false;
  // All digits are checked before the first byte is written, so a bad character leaves the output
  // and the count untouched.
  for (wchar c : text) {
    if (HexValue(c) < 0) return false;
  }
  for (size_t i = 0; i < n; ++i) {
    bytes[i] = static_cast<uint8_t>(HexValue(text[2 * i]) << 4 | HexValue(text[2 * i + 1]));
  }
  *count += static_cast<uint32_t>(n);
  return true;
}

// ---- DateTimeValue ------------------------------------------------------------

bool DateTimeValue::SetSystemTime(const SYSTEMTIME& local) {
  // The old value is cleared first, so a failed call leaves the object invalid. The current zone's
  // rules are applied, and milliseconds are lost on the way through std::tm.
  date_ = 0.0;
  valid_ = false;
  SYSTEMTIME utc{};
  if (!sqldate::ZoneTimeToUtc(nullptr, local, &utc, false)) return false;
  std::tm t{};
  sqldate::SystemTimeToTm(utc, &t);
  double d = 0.0;
  if (!sqldate::TmToOleDate(t, &d)) return false;
  date_ = d;
  // An OLE date of exactly 0, which is 1899-12-30 00:00 UTC, counts as no value.
  valid_ = d != 0.0;
  return valid_;
}

bool DateTimeValue::GetSystemTime(SYSTEMTIME* out) const {
  if (!valid_ || !out) return false;
  std::tm t{};
  if (!sqldate::OleDateToTm(date_, &t)) return false;
  sqldate::TmToSystemTime(t, out);
  return true;
}

namespace sqldate {

void SystemTimeToTm(const SYSTEMTIME& st, std::tm* out) {
  *out = std::tm{};
  out->tm_year = st.wYear - 1900;
  out->tm_mon = st.wMonth - 1;
  out->tm_mday = st.wDay;
  out->tm_hour = st.wHour;
  out->tm_min = st.wMinute;
  out->tm_sec = st.wSecond;
  out->tm_wday = st.wDayOfWeek;
}

void TmToSystemTime(const std::tm& tm, SYSTEMTIME* out) {
  out->wYear = static_cast<uint16_t>(tm.tm_year + 1900);
  out->wMonth = static_cast<uint16_t>(tm.tm_mon + 1);
  out->wDayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out->wDay = static_cast<uint16_t>(tm.tm_mday);
  out->wHour = static_cast<uint16_t>(tm.tm_hour);
  out->wMinute = static_cast<uint16_t>(tm.tm_min);
  out->wSecond = static_cast<uint16_t>(tm.tm_sec);
  out->wMilliseconds = 0;
}

bool TmToOleDate(const std::tm& tm, double* out) {
  int64_t year = int64_t{tm.tm_year} + 1900;
  if (year < 0 || year > 9999 || tm.tm_mon < 0 || tm.tm_mon > 11) return false;
  if (tm.tm_mday < 1 || tm.tm_mday > DaysInMonth(year, tm.tm_mon + 1)) return false;
  if (tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 ||
      tm.tm_sec > 59) {
    return false;
  }
  int64_t days = DaysFromCivil(year, tm.tm_mon + 1, tm.tm_mday) - kOleEpoch;
  // The time of day is added to the size of the day number, so it is subtracted before day 0:
  // 1899-12-29 06:00 is day -1 with fraction 0.25 and becomes -1.25.
  double fraction = (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / double(kSecondsPerDay);
  *out = double(days) + (days >= 0 ? fraction : -fraction);
  return true;
}

bool OleDateToTm(double date, std::tm* out) {
  // Whole days of 0100-01-01 to 9999-12-31; before day 0 the fraction counts
  // backwards, so the first day's times lie below its whole number.
  if (!(date > double(kOleFirstDay - 1) && date < double(kOleLastDay + 1))) return false;
  // Half a second, in days, is added away from zero because the cast below truncates toward zero.
  // For -1.25 this keeps day -1, and the fraction of the magnitude gives 21600 seconds, or 06:00.
  constexpr double kHalfSecond = 1.0 / (2.0 * kSecondsPerDay);
  double rounded = date + (date > 0 ? kHalfSecond : -kHalfSecond);
  int64_t days = static_cast<int64_t>(rounded);  // toward zero
  double magnitude = std::fabs(rounded);
  int64_t sod = static_cast<int64_t>((magnitude - std::floor(magnitude)) * kSecondsPerDay);
  // Holds the second of the day to 0 to 86399, so the hour can never come out as 24.
  sod = std::clamp<int64_t>(sod, 0, kSecondsPerDay - 1);
  if (days > kOleLastDay) {  // rounded up past the last second of 9999
    days = kOleLastDay;
    sod = kSecondsPerDay - 1;
  }
  // Rounding can also carry a time in the last half second of the first day past that day; such a
  // value is refused, whereas the upper end is held at its last second.
  if (days < kOleFirstDay) return false;
  int64_t civil = days + kOleEpoch;
  int64_t y;
  int m, d;
  CivilFromDays(civil, &y, &m, &d);
  *out = std::tm{};
  out->tm_year = static_cast<int>(y - 1900);
  out->tm_mon = m - 1;
  out->tm_mday = d;
  out->tm_hour = static_cast<int>(sod / 3600);
  out->tm_min = static_cast<int>(sod / 60 % 60);
  out->tm_sec = static_cast<int>(sod % 60);
  out->tm_wday = Weekday(civil);
  out->tm_yday = static_cast<int>(civil - DaysFromCivil(y, 1, 1));
  return true;
}

bool VariantTimeToSystemTime(double date, SYSTEMTIME* out) {
  std::tm t{};
  if (!out || !OleDateToTm(date, &t)) return false;
  TmToSystemTime(t, out);
  return true;
}

bool SystemTimeToFileTime(const SYSTEMTIME& st, int64_t* out) {
  // The checks keep the month within DaysInMonth's table, and the year limit keeps the tick count
  // within int64_t. The day of the week is ignored.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999) {
    return false;
  }
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kFileEpoch;
  int64_t secs = days * kSecondsPerDay + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  *out = secs * kTicksPerSecond + int64_t{st.wMilliseconds} * 10'000;
  return true;
}

bool FileTimeToSystemTime(int64_t ft, SYSTEMTIME* out) {
  if (ft < 0) return false;
  int64_t secs = ft / kTicksPerSecond;
  SYSTEMTIME st{};
  if (!SecondsToSystemTime(secs + kFileEpoch * kSecondsPerDay, &st)) return false;
  // SecondsToSystemTime zeroes the milliseconds, so they are put back from the remainder:
  // 12,345,678 ticks are 1 second and 234 milliseconds.
  st.wMilliseconds = static_cast<uint16_t>(ft % kTicksPerSecond / 10'000);
  *out = st;
  return true;
}

void ResolveTransitionDate(const SYSTEMTIME& reference, const SYSTEMTIME& rule, SYSTEMTIME* out) {
  *out = rule;
  out->wYear = reference.wYear;
  int month = std::clamp<int>(rule.wMonth, 1, 12);
  int week = std::clamp<int>(rule.wDay, 1, 5);
  int firstWeekday = Weekday(DaysFromCivil(reference.wYear, month, 1));
  // Takes the first matching weekday of the month, then adds whole weeks. March 2024 starts on a
  // Friday (5), so its second Sunday is 2 + 1 + 7 = 10. For the last Sunday of October 2024 the
  // sum is 34, and the loop below steps back to 27.
  int day = (rule.wDayOfWeek % 7 - firstWeekday + 7) % 7 + 1 + 7 * (week - 1);
  while (day > DaysInMonth(reference.wYear, month)) day -= 7;
  out->wMonth = static_cast<uint16_t>(month);
  out->wDay = static_cast<uint16_t>(day);
}

int CompareWithTransition(const SYSTEMTIME& time, const SYSTEMTIME& rule) {
  // Different months settle the order without resolving the rule to a date.
  if (time.wMonth != rule.wMonth) return time.wMonth < rule.wMonth ? -1 : 1;
  return CompareFields(time, TransitionIn(time, rule));
}

bool ZoneTimeToUtc(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& local, SYSTEMTIME* utc,
                   bool preferDaylight) {
  if (!utc) return false;
  TIME_ZONE_INFORMATION current;
  if (!zone) {
    current = CurrentTimeZone();
    zone = &current;
  }
  int64_t lt = 0;
  SYSTEMTIME norm{};
  // The round trip refuses impossible dates, such as 30 February, before any rule is resolved
  // against them.
  if (!SystemTimeToFileTime(local, &lt) || !FileTimeToSystemTime(lt, &norm)) return false;
  int64_t u = lt + int64_t{zone->Bias} * kTicksPerMinute;
  if (HasDaylight(*zone)) {
    const int64_t daylightShift = int64_t{zone->DaylightBias} * kTicksPerMinute;
    const int64_t standardShift = int64_t{zone->StandardBias} * kTicksPerMinute;
    int64_t start = 0, end = 0;
    if (!SystemTimeToFileTime(TransitionIn(norm, zone->DaylightDate), &start) ||
        !SystemTimeToFileTime(TransitionIn(norm, zone->StandardDate), &end)) {
      return false;
    }
    // With a start at 02:00 and a DaylightBias of -60, local 02:30 on that day is at or after the
    // start but before 03:00, so the conversion fails.
    bool atOrAfterStart = CompareWithTransition(norm, zone->DaylightDate) >= 0;
    bool beforeEnd = CompareWithTransition(norm, zone->StandardDate) < 0;
    // The clock jumps over [start, start - DaylightBias): no such local time.
    if (atOrAfterStart && lt < start - daylightShift) return false;
    // [end + DaylightBias, end) happens twice: standard time unless asked.
    bool beforeRepeat = lt < end + daylightShift;
    if (zone->DaylightDate.wMonth < zone->StandardDate.wMonth) {  // northern
      bool daylight = atOrAfterStart && beforeEnd && (beforeRepeat || preferDaylight);
      // With Bias 300, DaylightBias -60 and an end at 02:00, local 01:30 on the last day is in the
      // repeated hour: it becomes 06:30 UTC as standard time, or 05:30 UTC when daylight time is
      // preferred.
      u += daylight ? daylightShift : standardShift;
    } else if (beforeEnd || atOrAfterStart) {
      // Southern: daylight time spans the turn of the year; outside it the
      // zone's bias alone applies.
      bool daylight = beforeRepeat || atOrAfterStart || preferDaylight;
      // With a negative DaylightBias, standard time is chosen here only inside the repeated hour,
      // when daylight time was not asked for.
      u += daylight ? daylightShift : standardShift;
    }
  }
  return FileTimeToSystemTime(u, utc);
}

bool UtcToZoneTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& utc, SYSTEMTIME* local) {
  if (!local) return false;
  TIME_ZONE_INFORMATION current;
  if (!zone) {
    current = CurrentTimeZone();
    zone = &current;
  }
  int64_t u = 0;
  SYSTEMTIME norm{};
  if (!SystemTimeToFileTime(utc, &u) || !FileTimeToSystemTime(u, &norm)) return false;
  const int64_t standard = int64_t{zone->Bias} + zone->StandardBias;
  const int64_t daylightBias = int64_t{zone->Bias} + zone->DaylightBias;
  int64_t bias = standard;
  if (HasDaylight(*zone)) {
    // The transitions as UTC: daylight time starts at a local standard time
    // and ends at a local daylight time.
    int64_t start = 0, end = 0;
    if (!SystemTimeToFileTime(TransitionIn(norm, zone->DaylightDate), &start) ||
        !SystemTimeToFileTime(TransitionIn(norm, zone->StandardDate), &end)) {
      return false;
    }
    // With Bias 300 and DaylightBias -60, a start at 02:00 is 07:00 UTC and an end at 02:00 is
    // 06:00 UTC.
    start += standard * kTicksPerMinute;
    end += daylightBias * kTicksPerMinute;
    // When the start comes after the end, daylight time wraps around the turn of the year, so the
    // test becomes an either-or. The start belongs to daylight time, the end does not.
    const bool daylight = start < end ? (u >= start && u < end) : (u >= start || u < end);
    if (daylight) bias = daylightBias;
  }
  return FileTimeToSystemTime(u - bias * kTicksPerMinute, local);
}

TIME_ZONE_INFORMATION TimeZoneForYear(int year) {
  static std::mutex mu;
  static std::string cachedKey;
  static int cachedYear = 0;
  static TIME_ZONE_INFORMATION cached{};
  const char* tz = std::getenv("TZ");
  // The prefix keeps a TZ that is set but empty apart from one that is not set.
  std::string key = tz ? std::string("=") + tz : std::string();
  std::lock_guard<std::mutex> lock(mu);
  // One result is kept, so asking for another year or changing TZ means probing a whole year
  // again. The lock covers the probing too, and the caller gets a copy.
  if (cachedYear == year && key == cachedKey) return cached;
  tzset();
  cached = ZoneFromDatabase(year);
  cachedKey = key;
  cachedYear = year;
  return cached;
}

TIME_ZONE_INFORMATION CurrentTimeZone() {
  int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t y;
  int m, d;
  // The year is that of the UTC clock, which around New Year can differ from the local one.
  CivilFromDays(FloorDiv(now, kSecondsPerDay), &y, &m, &d);
  return TimeZoneForYear(static_cast<int>(y));
}

}  // namespace sqldate
