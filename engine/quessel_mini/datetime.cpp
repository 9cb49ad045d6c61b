// Dates of the class library: the engine's date record, DateTime and Windows
// file times (100-ns ticks since 1601-01-01 00:00 UTC).
#include "common/engine/quessel.h"

namespace {

// Converts between the date record, DateTime and file time, with DateTime as the middle form whose
// IsValid gates every conversion. DaysFromCivil and CivilFromDays are inverses that carry the
// calendar part, while the time of day is plain arithmetic on seconds. The DateTimeConvert
// overloads write their output only on success; GetDateTime instead zeroes the record first.
constexpr uint64_t kTicksPerMs = 10'000;
constexpr uint64_t kTicksPerSecond = 10'000'000;
constexpr uint64_t kSecondsPerDay = 86'400;
// The range a Windows file time can express as a calendar date.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;
constexpr int kMinYear = 1601;
constexpr int kMaxYear = 30828;

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Needs m in 1 to 12, which is why IsValid tests the month before the day.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the previous year, which puts the leap day at the end
  // of the shifted year.
  y -= m <= 2;
  int64_t era = y / 400;
  int64_t yoe = y - era * 400;
  // Day within a year starting on 1 March: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 =
  // 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146,097 days. For 1601-01-01, era is 4 and doe 306, giving -134,774
  // here and 0 after the shift below.
  int64_t days_from_1970 = era * 146097 + doe - 719468;
  return days_from_1970 + 134774;  // 1601-01-01 is 134,774 days before 1970-01-01
}

void CivilFromDays(int64_t days_from_1601, int64_t& y, int64_t& m, int64_t& d) {
  int64_t z = days_from_1601 - 134774 + 719468;
  int64_t era = z / 146097;
  int64_t doe = z - era * 146097;
  // The corrections take out leap days so that the last day of an era stays in year 399: (146096 -
  // 100 + 4 - 1) / 365 = 399.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

}  // namespace

DateTime::DateTime(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s, uint16_t ms)
    : year(y), month(mo), day(d), hour(h), minute(mi), second(s), millisecond(ms) {}

bool DateTime::IsValid() const {
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  return hour < 24 && minute < 60 && second < 60 && millisecond < 1000;
}

void DateTime::GetDateTime(_DATE_TIME* out) const {
  if (!out) return;
  *out = _DATE_TIME{};
  // An invalid date leaves both valid flags at zero. Milliseconds have no place in the record and
  // are dropped.
  if (!IsValid()) return;
  out->date_valid = 1;
  out->year = year;
  out->month = month;
  out->day = day;
  out->hour = hour;
  out->minute = minute;
  out->second = second;
  out->time_valid = 1;
}

bool DateTimeConvert(const _DATE_TIME& in, DateTime& out) {
  if (in.date_valid == 0) return false;
  DateTime dt(in.year, in.month, in.day, in.hour, in.minute, in.second);
  if (!dt.IsValid()) return false;
  out = dt;
  return true;
}

bool DateTimeConvert(const DateTime& in, uint64_t& file_time) {
  if (!in.IsValid()) return false;
  int64_t days = DaysFromCivil(in.year, in.month, in.day);
  uint64_t seconds = static_cast<uint64_t>(days) * kSecondsPerDay + in.hour * 3600u + in.minute * 60u + in.second;
  uint64_t ticks = seconds * kTicksPerSecond + in.millisecond * kTicksPerMs;
  // The last valid year runs past the file time limit, so IsValid alone is not enough.
  if (ticks > kMaxFileTime) return false;
  file_time = ticks;
  return true;
}

bool DateTimeConvert(uint64_t file_time, DateTime& out) {
  if (file_time > kMaxFileTime) return false;
  uint64_t seconds = file_time / kTicksPerSecond;
  // Ticks below a millisecond are cut off: a remainder of 12,345 gives 1 ms.
  uint64_t ms = (file_time % kTicksPerSecond) / kTicksPerMs;
  int64_t y, m, d;
  CivilFromDays(static_cast<int64_t>(seconds / kSecondsPerDay), y, m, d);
  uint64_t sod = seconds % kSecondsPerDay;
  DateTime dt(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d),
              static_cast<uint16_t>(sod / 3600), static_cast<uint16_t>(sod / 60 % 60), static_cast<uint16_t>(sod % 60),
              static_cast<uint16_t>(ms));
  if (!dt.IsValid()) return false;
  out = dt;
  return true;
}
