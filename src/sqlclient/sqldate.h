#pragma once
// Dates of the SQL client: SQL Server datetime and smalldatetime values to
// ODBC timestamps, local times to UTC with the machine's time-zone rules, OLE
// Automation dates to and from broken-down time, and hex texts to bytes.
//
// The machine's zone is the system zone database's, chosen by TZ (or
// /etc/localtime): its rules for the current year are expressed as the
// Windows zone record below (a standard bias, a daylight bias and two
// transition rules), and conversions follow those rules.
#ifdef MORVADINE_WITHOUT_ODBC
#error "compiled without ODBC: use sqlclient/layout_client.h and sqlclient/sqlrecords.h"
#endif
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "common/wtext.h"

// The Windows date record; 16-bit fields, month 1-12, day of week 0 (Sunday)
// to 6.
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// The Windows zone record. UTC = local + Bias (minutes); during daylight time
// DaylightBias is added as well, otherwise StandardBias. A transition date
// with year 0 is a rule: month, day of week, and in wDay the week 1-5 of the
// month (5: the last such weekday), at the given time of day; DaylightDate is
// given in standard time, StandardDate in daylight time. StandardDate month 0:
// the zone has no daylight time.
struct TIME_ZONE_INFORMATION {
  int32_t Bias;
  wchar StandardName[32];
  SYSTEMTIME StandardDate;
  int32_t StandardBias;
  wchar DaylightName[32];
  SYSTEMTIME DaylightDate;
  int32_t DaylightBias;
};

// The ODBC timestamp the statements bind (buffer and SQL type 11, column
// size 22); the fraction is always 0 here.
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16);

// Size of a stored date value: u32 time part, then a 32-bit day count since
// 1900-01-01 (little-endian). The time part counts minutes for smalldatetime,
// 1/300-second ticks for datetime.
constexpr size_t kSqlDateValueSize = 8;

// The stored value (kSqlDateValueSize bytes) as year to second, rounded to
// the nearest second; a value that is no date gives 1901-01-01 12:00:00.
// typeId sqltype::kSmallDateTime reads smalldatetime, any other datetime.
// Always answers 0.
int32_t SqlDateTimeToSystemTime(const uint8_t* value, SQL_TIMESTAMP_STRUCT* timestamp,
                                int32_t typeId);
// The same value taken as local time and converted to UTC. A local time in
// the hour skipped at the start of daylight time leaves the timestamp all
// zero. Always answers 0.
int32_t SqlDateTimeToZoneTime(const uint8_t* value, SQL_TIMESTAMP_STRUCT* timestamp,
                              int32_t typeId);
// A local time of the machine's zone as UTC (milliseconds 0, day of week
// recomputed); an hour repeated at the end of daylight time is taken as
// standard time. When the time cannot be converted *utc is left unchanged.
void ConvertToZoneTime(const SYSTEMTIME* local, SYSTEMTIME* utc);

// Converts a hex text, two digits per byte in either case, into `bytes`
// (room for `capacity` bytes) and adds the number of bytes to *count. The
// text is not changed. A character that is no hex digit, an odd number of
// digits, or too little room fail with nothing written or counted.
bool HexTextToBytes(wview text, uint8_t* bytes, size_t capacity, uint32_t* count);

// An OLE Automation date (days since 1899-12-30; before it the fraction
// counts backwards) that holds a UTC time, valid only when non-zero.
class DateTimeValue {
 public:
  // `local` (machine zone) to UTC, ambiguous hours taken as standard time.
  bool SetSystemTime(const SYSTEMTIME& local);
  // The value as a SYSTEMTIME, no zone conversion; false and nothing written
  // when the value is not valid.
  bool GetSystemTime(SYSTEMTIME* out) const;
  double date() const { return date_; }
  bool valid() const { return valid_; }

 private:
  double date_ = 0.0;
  bool valid_ = false;
};

namespace sqldate {

// Field copies: year - 1900 and month - 1 one way, the reverse the other;
// milliseconds are dropped (0 on the way back).
void SystemTimeToTm(const SYSTEMTIME& st, std::tm* out);
void TmToSystemTime(const std::tm& tm, SYSTEMTIME* out);
// Broken-down time to an OLE date; false for a field out of range (year
// above 9999 or negative, month, day, hour, minute or second).
bool TmToOleDate(const std::tm& tm, double* out);
// OLE date (0100-01-01 to 9999-12-31, any time of day) to broken-down time,
// rounded to the nearest second; fills the day of week and of year.
bool OleDateToTm(double date, std::tm* out);
// The OLE date as a SYSTEMTIME (milliseconds 0).
bool VariantTimeToSystemTime(double date, SYSTEMTIME* out);

// 100-ns units since 1601-01-01 and back; the SYSTEMTIME must be a real
// date of 1601 to 30827 (the day of week is not checked and is recomputed on
// the way back).
bool SystemTimeToFileTime(const SYSTEMTIME& st, int64_t* out);
bool FileTimeToSystemTime(int64_t ft, SYSTEMTIME* out);

// A transition rule resolved in the year of `reference`: year of the
// reference, month, day of week and time of the rule, the day the rule's
// week-th such weekday (5: the last) of that month.
void ResolveTransitionDate(const SYSTEMTIME& reference, const SYSTEMTIME& rule, SYSTEMTIME* out);
// -1, 0, 1: `time` before, at or after the transition; months are compared
// first, within the same month the full times (a rule with a non-zero year
// is an absolute date, otherwise it is resolved in the time's year).
int CompareWithTransition(const SYSTEMTIME& time, const SYSTEMTIME& rule);
// Local time to UTC with the rules of `zone` (null: the machine's zone). The
// hour skipped at the start of daylight time fails; the repeated hour at its
// end is standard time unless `preferDaylight`.
bool ZoneTimeToUtc(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& local, SYSTEMTIME* utc,
                   bool preferDaylight);

// UTC to local time with the rules of `zone` (null: the machine's zone),
// as SystemTimeToTzSpecificLocalTime does: daylight time from its start (a
// local standard time) to its end (a local daylight time), both resolved in
// the year of `utc`. False, *local unchanged, for a time that is no date.
bool UtcToZoneTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME& utc, SYSTEMTIME* local);

// The machine's zone (TZ or /etc/localtime) as a zone record: its rules in
// the current year (CurrentTimeZone) or a given year. A zone without exactly
// one daylight period in that year is taken as having no daylight time, at
// the offset it has at the year's end.
TIME_ZONE_INFORMATION CurrentTimeZone();
TIME_ZONE_INFORMATION TimeZoneForYear(int year);

}  // namespace sqldate
