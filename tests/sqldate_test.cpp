// SQL Server dates, zone conversion with daylight rules, OLE dates and hex
// texts. Zones come from the system zone database, chosen per test by TZ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <unistd.h>
#include <string>
#include <vector>

#include "common/sqltypes.h"
#include "sqlclient/sqldate.h"

namespace {

// Sets TZ for one test and restores it afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    // Copied into a string at once, because setenv may make the pointer from getenv invalid.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // localtime_r is not required to look at TZ by itself, so the zone is loaded here, before any
    // conversion in the test.
    tzset();
  }
  // Runs when the test leaves its scope early too, so a failed ASSERT does not leave the zone
  // changed for the tests after it.
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty if TZ was unset before; the destructor then removes the variable instead of setting it
  // to an empty text.
  std::optional<std::string> old_;
};

// Whether the zone database holds `name` (TZDIR, else /usr/share/zoneinfo).
// scripts/deps.sh installs tzdata: a missing zone fails the test.
bool HaveZone(const char* name) {
  const char* dir = std::getenv("TZDIR");
  // An empty TZDIR is treated like an unset one, so the path falls back to the system directory
  // and not to "/" plus the name.
  const std::string path = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + name;
  return access(path.c_str(), R_OK) == 0;
}
// A macro and not a function, because ASSERT_TRUE returns from the function it stands in. Here
// that has to be the test itself.
#define REQUIRE_ZONE(name) \
  ASSERT_TRUE(HaveZone(name)) << "zone " << name << " is not installed (tzdata, see scripts/deps.sh)"

// A time reduced to whole seconds for comparing and printing. Milliseconds, fractions and the day
// of the week are not part of it, so tests that care about them check them separately.
struct Ymdhms {
  int y, mo, d, h, mi, s;
  bool operator==(const Ymdhms&) const = default;
};
// googletest finds this operator when it prints a failed comparison or a trace, so the message
// shows a readable time instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Ymdhms& t) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.y, t.mo, t.d, t.h, t.mi, t.s);
  return o << buf;
}
Ymdhms Of(const SQL_TIMESTAMP_STRUCT& t) {
  return {t.year, t.month, t.day, t.hour, t.minute, t.second};
}
Ymdhms Of(const SYSTEMTIME& t) {
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}
// Does not check its input, so impossible dates such as month 13 can be passed on to the functions
// that must refuse them. Milliseconds and the day of the week stay 0.
SYSTEMTIME St(const Ymdhms& t) {
  SYSTEMTIME s{};
  s.wYear = static_cast<uint16_t>(t.y);
  s.wMonth = static_cast<uint16_t>(t.mo);
  s.wDay = static_cast<uint16_t>(t.d);
  s.wHour = static_cast<uint16_t>(t.h);
  s.wMinute = static_cast<uint16_t>(t.mi);
  s.wSecond = static_cast<uint16_t>(t.s);
  return s;
}

// Writes the eight-byte form these tests feed to the converters: the time part in bytes 0 to 3 and
// the days in bytes 4 to 7, each with the low byte first. Value(90, 1, v) gives 5A 00 00 00 01 00
// 00 00. Negative days go through uint32_t, so -1 becomes four FF bytes.
void Value(uint32_t timePart, int32_t days, uint8_t (&v)[kSqlDateValueSize]) {
  uint32_t d = static_cast<uint32_t>(days);
  for (int i = 0; i < 4; ++i) {
    v[i] = static_cast<uint8_t>(timePart >> (8 * i));
    v[4 + i] = static_cast<uint8_t>(d >> (8 * i));
  }
}

constexpr int32_t kDateTime = sqltype::kDateTime;
constexpr int32_t kSmallDateTime = sqltype::kSmallDateTime;

// The time part is in minutes for a smalldatetime and in 300ths of a second for a datetime, so 90
// is 01:30 in the first and less than a second in the second.
TEST(SqlDate, StoredValuesToTimestamps) {
  struct Case {
    const char* name;
    uint32_t timePart;
    int32_t days;
    int32_t type;
    Ymdhms want;
  };
  // 45296 seconds are 12:34:56, and 150 further ticks are the half second that rounds up to 57.
  // The last tick of a day, 25919999, rounds to midnight and can carry into the next year, but on
  // 9999-12-31 it stays at 23:59:59. Days outside the range give 1901-01-01 12:00 as a fixed
  // stand-by value.
  const Case cases[] = {
      {"day 0", 0, 0, kDateTime, {1900, 1, 1, 0, 0, 0}},
      {"smalldatetime 1900-01-02 01:30", 90, 1, kSmallDateTime, {1900, 1, 2, 1, 30, 0}},
      {"smalldatetime last", 1439, 65535, kSmallDateTime, {2079, 6, 6, 23, 59, 0}},
      {"datetime first (before day 0)", 0, -53690, kDateTime, {1753, 1, 1, 0, 0, 0}},
      {"datetime first, noon", 300 * 43200, -53690, kDateTime, {1753, 1, 1, 12, 0, 0}},
      {"datetime last 23:59:59.997", 25919999, 2958463, kDateTime, {9999, 12, 31, 23, 59, 59}},
      {"half a second rounds up", 300 * 45296 + 150, 45349, kDateTime, {2024, 2, 29, 12, 34, 57}},
      {"just below half rounds down", 300 * 45296 + 149, 45349, kDateTime, {2024, 2, 29, 12, 34, 56}},
      {".998 at year end rounds into the next year", 25919999, 36889, kDateTime, {2001, 1, 1, 0, 0, 0}},
      {"no date at all", 0, 0x7FFFFFFF, kDateTime, {1901, 1, 1, 12, 0, 0}},
      {"before year 100", 0, -700000, kDateTime, {1901, 1, 1, 12, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t v[kSqlDateValueSize];
    Value(c.timePart, c.days, v);
    SQL_TIMESTAMP_STRUCT ts;
    std::memset(&ts, 0xAB, sizeof ts);
    // The result is 0 even for the cases that end in the fixed date, so the return value does not
    // reveal an unusable input.
    EXPECT_EQ(SqlDateTimeToSystemTime(v, &ts, c.type), 0);
    EXPECT_EQ(Of(ts), c.want);
    EXPECT_EQ(ts.fraction, 0u);
  }
}

// A local time, and its UTC or nothing when the local time does not exist.
struct ZoneCase {
  const char* zone;
  Ymdhms local;
  // Empty for a local time that the clocks skip, such as 02:30 in New York on 2024-03-10.
  std::optional<Ymdhms> utc;
};

TEST(SqlDate, LocalTimesToUtcAcrossDaylightChanges) {
  // In New York, 01:30 on 2024-11-03 occurs twice, at 05:30 and at 06:30 UTC. The standard-time
  // reading is expected, so 06:30. The rows at the edges, such as 01:59:59 and 03:00:00 in March,
  // fix on which side of the change a time falls.
  const ZoneCase cases[] = {
      // Fixed offset of one hour east (bias -60), no daylight time.
      {"Etc/GMT-1", {2024, 7, 1, 12, 0, 0}, Ymdhms{2024, 7, 1, 11, 0, 0}},
      // Northern: clocks go 02:00 -> 03:00 on 2024-03-10 and 02:00 -> 01:00
      // on 2024-11-03.
      {"America/New_York", {2024, 1, 15, 12, 0, 0}, Ymdhms{2024, 1, 15, 17, 0, 0}},
      {"America/New_York", {2024, 3, 10, 1, 59, 59}, Ymdhms{2024, 3, 10, 6, 59, 59}},
      {"America/New_York", {2024, 3, 10, 2, 0, 0}, std::nullopt},
      {"America/New_York", {2024, 3, 10, 2, 30, 0}, std::nullopt},
      {"America/New_York", {2024, 3, 10, 3, 0, 0}, Ymdhms{2024, 3, 10, 7, 0, 0}},
      {"America/New_York", {2024, 7, 1, 12, 0, 0}, Ymdhms{2024, 7, 1, 16, 0, 0}},
      {"America/New_York", {2024, 11, 3, 0, 59, 0}, Ymdhms{2024, 11, 3, 4, 59, 0}},
      {"America/New_York", {2024, 11, 3, 1, 30, 0}, Ymdhms{2024, 11, 3, 6, 30, 0}},  // repeated: standard
      {"America/New_York", {2024, 11, 3, 2, 0, 0}, Ymdhms{2024, 11, 3, 7, 0, 0}},
      // Southern: clocks go 03:00 -> 02:00 on 2024-04-07 and 02:00 -> 03:00
      // on 2024-10-06; daylight time spans the turn of the year.
      {"Australia/Sydney", {2024, 1, 15, 12, 0, 0}, Ymdhms{2024, 1, 15, 1, 0, 0}},
      {"Australia/Sydney", {2024, 4, 7, 1, 59, 0}, Ymdhms{2024, 4, 6, 14, 59, 0}},
      {"Australia/Sydney", {2024, 4, 7, 2, 30, 0}, Ymdhms{2024, 4, 6, 16, 30, 0}},  // repeated: standard
      {"Australia/Sydney", {2024, 4, 7, 3, 0, 0}, Ymdhms{2024, 4, 6, 17, 0, 0}},
      {"Australia/Sydney", {2024, 7, 1, 12, 0, 0}, Ymdhms{2024, 7, 1, 2, 0, 0}},
      {"Australia/Sydney", {2024, 10, 6, 1, 59, 0}, Ymdhms{2024, 10, 5, 15, 59, 0}},
      {"Australia/Sydney", {2024, 10, 6, 2, 30, 0}, std::nullopt},
      {"Australia/Sydney", {2024, 10, 6, 3, 0, 0}, Ymdhms{2024, 10, 5, 16, 0, 0}},
      {"Australia/Sydney", {2024, 12, 31, 23, 0, 0}, Ymdhms{2024, 12, 31, 12, 0, 0}},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + ::testing::PrintToString(c.local));
    REQUIRE_ZONE(c.zone);
    ScopedTz tz(c.zone);
    const SYSTEMTIME local = St(c.local);
    // The output starts as a recognisable date with 321 milliseconds, so a failed conversion can
    // be seen to leave the whole record alone. A successful one has to clear the milliseconds.
    SYSTEMTIME utc = St({1234, 5, 6, 7, 8, 9});
    utc.wMilliseconds = 321;
    ConvertToZoneTime(&local, &utc);
    if (!c.utc) {
      EXPECT_EQ(Of(utc), (Ymdhms{1234, 5, 6, 7, 8, 9})) << "output left unchanged";
      EXPECT_EQ(utc.wMilliseconds, 321);
      continue;
    }
    EXPECT_EQ(Of(utc), *c.utc);
    EXPECT_EQ(utc.wMilliseconds, 0);
    std::tm check{};
    check.tm_year = utc.wYear - 1900;
    check.tm_mon = utc.wMonth - 1;
    check.tm_mday = utc.wDay;
    // timegm and gmtime_r work in UTC whatever TZ says, so they give an independent weekday for
    // the converted date. Only the date is filled in, as the hour has no effect on it.
    time_t t = timegm(&check);
    std::tm back{};
    gmtime_r(&t, &back);
    EXPECT_EQ(utc.wDayOfWeek, back.tm_wday) << "day of week recomputed";
  }
}

TEST(SqlDate, StoredLocalValuesToUtcTimestamps) {
  REQUIRE_ZONE("America/New_York");
  ScopedTz tz("America/New_York");
  struct Case {
    uint32_t minutes;
    int32_t days;
    Ymdhms want;
  };
  const Case cases[] = {
      {12 * 60, 45349, {2024, 2, 29, 17, 0, 0}},  // winter, +5 h
      {12 * 60, 45472, {2024, 7, 1, 16, 0, 0}},   // summer, +4 h
      {150, 45359, {0, 0, 0, 0, 0, 0}},           // 02:30 on 2024-03-10 does not exist
  };
  for (const Case& c : cases) {
    uint8_t v[kSqlDateValueSize];
    Value(c.minutes, c.days, v);
    SQL_TIMESTAMP_STRUCT ts;
    // With this fill, the zeros expected for the skipped 02:30 must have been written on purpose.
    // The call still returns 0 in that case, so a caller can recognise it only by the empty
    // timestamp.
    std::memset(&ts, 0xAB, sizeof ts);
    EXPECT_EQ(SqlDateTimeToZoneTime(v, &ts, kSmallDateTime), 0);
    EXPECT_EQ(Of(ts), c.want);
    EXPECT_EQ(ts.fraction, 0u);
  }
}

// Every half hour of the current year, in zones of both hemispheres, with
// half-hour daylight time, negative daylight saving and midnight changes,
// agrees with the zone database itself: a local time that exists once maps
// to its one instant, one that exists twice to the later (standard) one, and
// one that never exists fails.
TEST(SqlDate, ZoneRulesAgreeWithTheZoneDatabase) {
  const char* zones[] = {"America/New_York", "Australia/Sydney", "Europe/London",
                         "Europe/Dublin",    "Australia/Lord_Howe", "America/Santiago",
                         "Asia/Tokyo",       "UTC"};
  time_t now = time(nullptr);
  std::tm nowTm{};
  gmtime_r(&now, &nowTm);
  // The year under test is the current one, matching the zone record from CurrentTimeZone.
  // Transition dates differ between years, so the two have to belong together.
  const int year = nowTm.tm_year + 1900;
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    // A zone that is not installed is passed over here, while the tests using REQUIRE_ZONE fail on
    // it.
    if (!HaveZone(zone)) continue;
    ScopedTz tz(zone);
    TIME_ZONE_INFORMATION z = sqldate::CurrentTimeZone();
    std::tm first{};
    first.tm_year = year - 1900;
    first.tm_mday = 1;
    std::tm next = first;
    next.tm_year += 1;
    // Stops a zone after five failures; a wrong rule could otherwise print thousands of half
    // hours.
    int failures = 0;
    // Holds a local clock reading encoded as if it were UTC, so adding 1800 always moves the clock
    // by half an hour, even across a change.
    for (time_t wall = timegm(&first); wall < timegm(&next) && failures < 5; wall += 1800) {
      // The instants whose local clock reads `wall`.
      std::vector<time_t> instants;
      // The two offsets a zone can have, in seconds east of UTC. For New York, with Bias 300 and
      // DaylightBias -60, these are -18000 and -14400.
      for (long off : {-z.Bias * 60L, (-z.Bias - z.DaylightBias) * 60L}) {
        time_t t = wall - off;
        std::tm lt{};
        localtime_r(&t, &lt);
        // A candidate counts only if the zone database uses that same offset at that instant. No
        // match means the clock skipped this time, and two mean it was repeated. Without daylight
        // time both offsets are equal, and the second, identical instant is left out.
        if (lt.tm_gmtoff == off &&
            (instants.empty() || instants.back() != t)) {
          instants.push_back(t);
        }
      }
      std::tm w{};
      gmtime_r(&wall, &w);
      SYSTEMTIME local = St({w.tm_year + 1900, w.tm_mon + 1, w.tm_mday, w.tm_hour, w.tm_min, 0});
      SYSTEMTIME utc{};
      bool ok = sqldate::ZoneTimeToUtc(&z, local, &utc, false);
      if (instants.empty()) {
        if (ok) {
          ADD_FAILURE() << "skipped local time converted: " << Of(local);
          ++failures;
        }
        continue;
      }
      time_t want = instants[0];
      // For a repeated time the later instant is the one after the clocks went back, which is the
      // standard-time reading.
      for (time_t t : instants) want = std::max(want, t);
      std::tm u{};
      gmtime_r(&want, &u);
      Ymdhms expect{u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec};
      if (!ok || Of(utc) != expect) {
        ADD_FAILURE() << "local " << Of(local) << " gave " << (ok ? "" : "failure ") << Of(utc)
                      << ", zone database says " << expect;
        ++failures;
      }
    }
  }
}

// UTC to local time: every half hour of the current year as the zone
// database's localtime gives it.
TEST(SqlDate, UtcToLocalAgreesWithTheZoneDatabase) {
  const char* zones[] = {"America/New_York", "Australia/Sydney", "Europe/Berlin", "Australia/Lord_Howe",
                         "Asia/Tokyo", "UTC"};
  time_t now = time(nullptr);
  std::tm nowTm{};
  gmtime_r(&now, &nowTm);
  for (const char* zone : zones) {
    SCOPED_TRACE(zone);
    if (!HaveZone(zone)) continue;
    ScopedTz tz(zone);
    const TIME_ZONE_INFORMATION z = sqldate::CurrentTimeZone();
    std::tm first{};
    first.tm_year = nowTm.tm_year;
    first.tm_mday = 1;
    std::tm next = first;
    next.tm_year += 1;
    int failures = 0;
    // Here t is a real instant, and each instant has exactly one local time. No skipped or
    // repeated cases have to be sorted out, unlike in the opposite direction.
    for (time_t t = timegm(&first); t < timegm(&next) && failures < 5; t += 1800) {
      std::tm u{}, l{};
      gmtime_r(&t, &u);
      localtime_r(&t, &l);
      SYSTEMTIME local{};
      const bool ok = sqldate::UtcToZoneTime(&z, St({u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, 0}),
                                             &local);
      const Ymdhms want{l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec};
      if (!ok || Of(local) != want) {
        ADD_FAILURE() << "UTC " << Of(St({u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, 0}))
                      << " gave " << (ok ? "" : "failure ") << Of(local) << ", zone database says " << want;
        ++failures;
      }
    }
  }
  SYSTEMTIME out = St({1, 2, 3, 4, 5, 6});
  // Month 13 is refused before anything is written, so the output keeps its earlier value.
  EXPECT_FALSE(sqldate::UtcToZoneTime(nullptr, St({2024, 13, 1, 0, 0, 0}), &out));  // no such date
  EXPECT_EQ(Of(out), (Ymdhms{1, 2, 3, 4, 5, 6}));
}

// Bias is in minutes and is added to local time to get UTC, so zones east of Greenwich have
// negative values. Week 5 stands for the last one in the month, and the hour is read on the clock
// in force before the change: London goes forward at 1 and back at 2.
TEST(SqlDate, ZoneRecordsFromTheDatabase) {
  struct Case {
    const char* zone;
    int bias, daylightBias;
    int dstMonth, dstWeek, dstHour, stdMonth, stdWeek, stdHour;
  };
  const Case cases[] = {
      {"America/New_York", 300, -60, 3, 2, 2, 11, 1, 2},
      {"Europe/London", 0, -60, 3, 5, 1, 10, 5, 2},
      {"Australia/Sydney", -600, -60, 10, 1, 2, 4, 1, 3},
      {"Australia/Lord_Howe", -630, -30, 10, 1, 2, 4, 1, 2},
      {"Asia/Tokyo", -540, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    if (!HaveZone(c.zone)) continue;
    ScopedTz tz(c.zone);
    // Asks for a fixed year, so the expected rules don't depend on when the test runs.
    TIME_ZONE_INFORMATION z = sqldate::TimeZoneForYear(2024);
    EXPECT_EQ(z.Bias, c.bias);
    EXPECT_EQ(z.StandardBias, 0);
    EXPECT_EQ(z.DaylightBias, c.daylightBias);
    EXPECT_EQ(z.DaylightDate.wMonth, c.dstMonth);
    EXPECT_EQ(z.StandardDate.wMonth, c.stdMonth);
    // Month 0 marks a zone without daylight time, and its remaining rule fields have no meaning.
    if (c.stdMonth == 0) continue;
    // Year 0 marks a rule that recurs every year by month, week and weekday, as opposed to one
    // fixed date.
    EXPECT_EQ(z.DaylightDate.wYear, 0);
    EXPECT_EQ(z.DaylightDate.wDayOfWeek, 0);  // Sunday
    EXPECT_EQ(z.DaylightDate.wDay, c.dstWeek);
    EXPECT_EQ(z.DaylightDate.wHour, c.dstHour);
    EXPECT_EQ(z.StandardDate.wDay, c.stdWeek);
    EXPECT_EQ(z.StandardDate.wHour, c.stdHour);
  }
}

TEST(SqlDate, TheStandardBiasAppliesOnlyWhereTheRulesSaySo) {
  // Zones whose standard bias is not 0, to show where it is added.
  auto rule = [](uint16_t month, uint16_t week, uint16_t hour) {
    SYSTEMTIME r{};
    r.wMonth = month;
    r.wDay = week;
    r.wHour = hour;
    return r;
  };
  // Without transition rules the standard bias of 30 is ignored: 12:00 with a bias of -60 gives
  // 11:00.
  TIME_ZONE_INFORMATION plain{};
  plain.Bias = -60;
  plain.StandardBias = 30;
  // Takes over Bias -60 and StandardBias 30 from plain. In winter both count, -60 + 30 = -30, so
  // 12:00 becomes 11:30. In summer the daylight bias takes the place of the standard one, -60 - 60
  // = -120, which gives 10:00.
  TIME_ZONE_INFORMATION north = plain;
  north.DaylightDate = rule(3, 5, 2);
  north.StandardDate = rule(10, 5, 3);
  north.DaylightBias = -60;
  // Daylight time begins in October and ends in April, so it spans the turn of the year. In its
  // winter the 30 is not added: 12:00 less 600 minutes is 02:00. In January 660 minutes come off,
  // which gives 01:00.
  TIME_ZONE_INFORMATION south{};
  south.Bias = -600;
  south.StandardBias = 30;
  south.DaylightDate = rule(10, 1, 2);
  south.StandardDate = rule(4, 1, 3);
  south.DaylightBias = -60;
  struct Case {
    const char* name;
    const TIME_ZONE_INFORMATION* zone;
    Ymdhms local, utc;
  } cases[] = {
      {"no daylight time: the bias alone", &plain, {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 11, 0, 0}},
      {"northern winter: standard bias", &north, {2024, 1, 10, 12, 0, 0}, {2024, 1, 10, 11, 30, 0}},
      {"northern summer: daylight bias", &north, {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 10, 0, 0}},
      {"southern winter: the bias alone", &south, {2024, 7, 1, 12, 0, 0}, {2024, 7, 1, 2, 0, 0}},
      {"southern summer: daylight bias", &south, {2024, 1, 10, 12, 0, 0}, {2024, 1, 10, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SYSTEMTIME utc{};
    ASSERT_TRUE(sqldate::ZoneTimeToUtc(c.zone, St(c.local), &utc, false));
    EXPECT_EQ(Of(utc), c.utc);
  }
}

TEST(SqlDate, TransitionRulesResolveInAnyYear) {
  SYSTEMTIME lastSundayOfMarch{};
  lastSundayOfMarch.wMonth = 3;
  // Week 5 means the last Sunday even in a month with only four of them. February 2003 ends with
  // the 23rd as its last Sunday, while February 2004 has a fifth on the 29th.
  lastSundayOfMarch.wDay = 5;
  lastSundayOfMarch.wHour = 1;
  SYSTEMTIME lastSundayOfFeb = lastSundayOfMarch;
  lastSundayOfFeb.wMonth = 2;
  struct Case {
    SYSTEMTIME rule;
    int year, day;
  };
  const Case cases[] = {{lastSundayOfMarch, 2024, 31}, {lastSundayOfMarch, 2025, 30},
                        {lastSundayOfFeb, 2004, 29},   {lastSundayOfFeb, 2003, 23}};
  for (const Case& c : cases) {
    // The rule itself carries no year; it is taken from this reference date.
    SYSTEMTIME ref = St({c.year, c.rule.wMonth, 1, 0, 0, 0});
    SYSTEMTIME out{};
    sqldate::ResolveTransitionDate(ref, c.rule, &out);
    EXPECT_EQ(Of(out), (Ymdhms{c.year, c.rule.wMonth, c.day, 1, 0, 0}));
    // The comparison is exact to the second: 0 at the moment of the change and 1 a second later.
    // It resolves the rule in the year of the first argument.
    EXPECT_EQ(sqldate::CompareWithTransition(out, c.rule), 0);
    SYSTEMTIME later = out;
    later.wSecond = 1;
    EXPECT_EQ(sqldate::CompareWithTransition(later, c.rule), 1);
  }
}

TEST(SqlDate, OleDates) {
  struct Case {
    Ymdhms t;
    double ole;
  };
  // Day 0 is 1899-12-30. The fraction is the time of day and points away from zero for negative
  // values too, so -1.25 is one day before day 0 at 06:00, not 18:00 two days before.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0}, 0.0},
      {{1899, 12, 29, 6, 0, 0}, -1.25},  // before day 0 the time counts backwards
      {{1899, 12, 30, 12, 0, 0}, 0.5},
      {{1900, 1, 1, 0, 0, 0}, 2.0},
      {{2024, 2, 29, 18, 0, 0}, 45351.75},
      {{100, 1, 1, 0, 0, 0}, -657434.0},
      {{100, 1, 1, 12, 0, 0}, -657434.5},
      {{9999, 12, 31, 0, 0, 0}, 2958465.0},
      {{9999, 12, 31, 23, 59, 59}, 2958465.0 + 86399.0 / 86400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.t));
    std::tm tm{};
    sqldate::SystemTimeToTm(St(c.t), &tm);
    double ole = 0;
    ASSERT_TRUE(sqldate::TmToOleDate(tm, &ole));
    // The tolerance of 1e-9 days is under a tenth of a millisecond, far less than the one-second
    // steps of the cases.
    EXPECT_NEAR(ole, c.ole, 1e-9);
    std::tm back{};
    // Starts from the expected number and not from the one just computed, so an error in one
    // direction can't cancel out in the other.
    ASSERT_TRUE(sqldate::OleDateToTm(c.ole, &back));
    SYSTEMTIME st{};
    sqldate::TmToSystemTime(back, &st);
    EXPECT_EQ(Of(st), c.t);
  }
  // A hair below a second still reads as that second.
  std::tm t{};
  // Fractions of a day are seldom exact in binary, so the seconds have to be rounded, not cut off.
  // 59.9999 seconds read as one full minute.
  ASSERT_TRUE(sqldate::OleDateToTm(2.0 + 59.9999 / 86400.0, &t));
  EXPECT_EQ(t.tm_min, 1);
  EXPECT_EQ(t.tm_sec, 0);
  EXPECT_EQ(t.tm_wday, 1);  // 1900-01-01 was a Monday

  // The first two lie one day outside the range at either end. The huge number and the NaN have to
  // be refused before a conversion to an integer, which C++ leaves undefined for them.
  for (double bad : {-657435.0, 2958466.0, 1e300, std::nan("")}) {
    EXPECT_FALSE(sqldate::OleDateToTm(bad, &t)) << bad;
  }
  const Ymdhms badTimes[] = {{2023, 2, 29, 0, 0, 0}, {1900, 2, 29, 0, 0, 0}, {2024, 13, 1, 0, 0, 0},
                             {2024, 1, 0, 0, 0, 0},  {2024, 1, 1, 24, 0, 0}, {2024, 1, 1, 0, 60, 0},
                             {10000, 1, 1, 0, 0, 0}};
  // SystemTimeToTm passes the impossible fields on, and TmToOleDate has to refuse them. It must
  // not shift them into a neighbouring date as timegm would, so 2023-02-29 does not become 1
  // March.
  for (const Ymdhms& b : badTimes) {
    std::tm tm{};
    sqldate::SystemTimeToTm(St(b), &tm);
    double ole = 0;
    EXPECT_FALSE(sqldate::TmToOleDate(tm, &ole)) << b;
  }
}

// A value that was never set is invalid, and reading it gives false without touching the output. A
// refused date leaves it invalid.
TEST(SqlDate, InvalidDateValueWritesNothing) {
  DateTimeValue v;
  SYSTEMTIME out = St({1234, 5, 6, 7, 8, 9});
  EXPECT_FALSE(v.GetSystemTime(&out));
  EXPECT_EQ(Of(out), (Ymdhms{1234, 5, 6, 7, 8, 9}));
  EXPECT_FALSE(v.SetSystemTime(St({2024, 2, 30, 0, 0, 0})));  // no such day
  EXPECT_FALSE(v.valid());
}

TEST(HexText, ConvertsPairsWithoutTouchingTheText) {
  struct Case {
    std::u16string text;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {u"0a1B", true, {0x0A, 0x1B}},
      {u"", true, {}},
      {u"FFff00", true, {0xFF, 0xFF, 0x00}},
      {u"0G", false, {}},
      {u"0x1B", false, {}},
      {u"abc", false, {}},  // odd number of digits
      {u"12 4", false, {}},
      {u"\uFF11\uFF12", false, {}},  // full-width digits are no hex digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    std::u16string text = c.text;
    uint8_t buf[8] = {};
    // The converter adds to this counter instead of setting it: two bytes turn the 5 into 7. The
    // bytes themselves still go to the start of the buffer, so the caller has to advance the
    // pointer.
    uint32_t count = 5;
    EXPECT_EQ(HexTextToBytes(text, buf, sizeof buf, &count), c.ok);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(count, 5 + c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + c.bytes.size()), c.bytes);
    // A failure leaves the buffer untouched even when the text starts with good digits, as "12 4"
    // does. The whole text has to be checked before the first byte is stored.
    if (!c.ok) {
      EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), std::vector<uint8_t>(8, 0));
    }
  }
  uint8_t small[1] = {};
  uint32_t count = 0;
  // Four digits need two bytes and there is room for one. The text is refused as a whole instead
  // of being cut to the first byte.
  EXPECT_FALSE(HexTextToBytes(u"0A0B", small, sizeof small, &count));
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(count, 0u);
}

}  // namespace
