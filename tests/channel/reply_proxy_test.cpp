// The reply proxy against the helper stand-in (fenwarth): sessions and their
// watchdog, the mode rules, the topology cache, the farm lock in the database
// server's registry, the item calls and shutting down mid-exchange.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/engine/orbisk.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "farm/channel/data_channel.h"
#include "farm/channel/farm_component.h"
#include "farm/channel/helper_process.h"
#include "farm/channel/product_root.h"
#include "farm/channel/reply_proxy.h"
#include "farm/channel/restore_queue.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "support/eventlog.h"
#include "support/farm_fixture.h"

namespace {

namespace sps = status::sps;

constexpr wchar kConfigDb[] = u"SQL1\\SHAREPOINT\\SharePoint_Config";
// The registry value is named by what follows the first backslash of the database path, so SQL1
// picks the machine and the remaining two parts form the name.
constexpr wchar kLockName[] = u"SHAREPOINT\\SharePoint_Config";
constexpr wchar kAccount[] = u"DOMAIN\\backup";
constexpr char kCredential[] = "stored-credential";

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Polls every 5 ms in real time, not scaled time. The last call after the deadline catches a
// condition that came true during the final sleep. The condition runs on the test's own thread and
// may be called many times, so it should have no side effects.
bool Eventually(const std::function<bool()>& done, int real_ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A key of a machine's store below the product root, made when missing.
HKEY OpenRoot(const wchar* machine, const wchar* below = nullptr) {
  HKEY m = nullptr;
  if (RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &m) != 0) return nullptr;
  const wstr path = below ? sps2::ProductKey(below) : wstr(sps2::ProductRoot());
  HKEY k = nullptr;
  const uint32_t options = below ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE;
  // The root is made first as a lasting key and the volatile key is then made beneath it; the
  // registry does not allow a lasting key under a volatile one.
  if (below) {
    HKEY root = nullptr;
    RegCreateKeyExW(m, sps2::ProductRoot(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
    RegCreateKeyExW(root, below, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    RegCloseKey(root);
  } else {
    RegCreateKeyExW(m, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS, nullptr, &k, nullptr);
  }
  RegCloseKey(m);
  return k;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves this helper only, and
// the calling test goes on.
void SetU32(const wchar* machine, const wchar* name, uint32_t value) {
  HKEY k = OpenRoot(machine);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&value), 4), 0);
  RegCloseKey(k);
}

// The stored size counts bytes and includes the terminating null: WEB1 takes (4 + 1) * 2 = 10
// bytes, and an empty text still stores 2.
void SetText(HKEY k, const wchar* name, wview value) {
  wstr v(value);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(v.c_str()),
                           static_cast<uint32_t>((v.size() + 1) * 2)),
            0);
}

// A missing key and a missing value both read as nullopt, while a value that is present but empty
// reads as an empty string. The lock tests need that difference.
std::optional<wstr> LockValue(const wchar* name = kLockName, const wchar* machine = u"SQL1") {
  HKEY k = OpenRoot(machine, kVolatileKeyName);
  if (!k) return std::nullopt;
  // The buffer starts zeroed, so a short text ends in a null even if the stored bytes had none.
  std::vector<uint8_t> data(1024);
  uint32_t size = static_cast<uint32_t>(data.size());
  uint32_t type = 0;
  LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
  RegCloseKey(k);
  if (rc != 0) return std::nullopt;
  return wstr(reinterpret_cast<const wchar*>(data.data()));
}

class Proxy : public ::testing::Test {
 protected:
  Proxy() : farm_("proxy"), events_(farm_.Dir()) {
    farm_.SetTopology(testsupport::SampleTopology());
    // The name LockDatabase writes as holder when the caller passes no lock value of its own.
    orbisk::SetComputerName(u"WEB1");
    // The store has to exist before the settings below are written, since connecting to an unknown
    // machine fails.
    platform::registry::CreateMachineStore(u"SQL1");
    // A lock time-out of one minute, on the database server and here: a
    // watchdog period of 30 s (0.3 s in the tests).
    SetU32(u"SQL1", kLockTimeoutValue, 1);
    SetU32(nullptr, kLockTimeoutValue, 1);
  }
  ~Proxy() override { orbisk::SetComputerName(u""); }

  std::vector<int32_t> Codes() const { return farm_.RequestCodes(); }
  // The default age of 1440 is the ordinary case. An age of 1 is special: it lets a session of the
  // other mode in, as ModeRules shows.
  uint32_t Open(SpsReplyProxy& p, uint32_t flags, uint32_t age = 1440) {
    return p.OpenSession(kAccount, kCredential, flags, age);
  }

  // Must stay declared before events_, which is constructed from this farm's directory.
  testsupport::HelperFarm farm_;
  testsupport::EventLogFile events_;
};

// ---- sessions and the watchdog -------------------------------------------------------------

TEST_F(Proxy, TwoRestoreSessionsEndTwoPeriodsAfterTheLastCloses) {
  SpsReplyProxy p;
  wchar* holder = nullptr;
  ASSERT_EQ(p.LockDatabase(nullptr, kConfigDb, u"job-1", &holder), sps::kOk);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(wstr(holder), u"WEB1");
  p.FreeBuffer(holder);
  EXPECT_EQ(LockValue(), wstr(u"WEB1"));
  // One minute of lock time-out times 30000 ms; the lock is thus renewed at twice the rate at
  // which it would expire.
  EXPECT_EQ(p.WatchdogPeriod(), 30000u);

  ASSERT_EQ(Open(p, kSessionModeRestore | kSessionOption), sps::kOk);
  // The second open joins the running farm session: the count rises to 2, but no further begin
  // request goes out, as the codes below confirm.
  ASSERT_EQ(Open(p, kSessionModeRestore), sps::kOk);
  EXPECT_EQ(p.SessionCount(), 2u);
  EXPECT_EQ(p.SessionMode(), kSessionModeRestore);
  ASSERT_NE(p.Queue(), nullptr);
  // The configuration database was restored: the session is re-registered at
  // its end.
  EXPECT_EQ(p.UpdateComponent(u"SQL1\\SHAREPOINT", nullptr, nullptr, u"SharePoint_Config", kCompConfigDb, 0),
            sps::kOk);

  EXPECT_EQ(p.CloseSession(0, 0), sps::kOk);
  EXPECT_EQ(p.CloseSession(0, 0), sps::kOk);
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return !p.WatchdogRunning(); }));
  // The first period only marks the session; the second ends it.
  EXPECT_GE(std::chrono::steady_clock::now() - closed, platform::Scaled(30000));

  // Topology (its own helper), begin, option; then the teardown.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{1, 2, 17, 18, 2, 3}));
  const auto begins = farm_.Requests(2);
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_TRUE(Contains(begins[0], "level=1440"));
  EXPECT_TRUE(Contains(begins[1], "level=1"));
  EXPECT_FALSE(LockValue());
  EXPECT_FALSE(p.HasSessionHelper());
  EXPECT_EQ(p.SessionCount(), 0u);
  EXPECT_EQ(p.SessionMode(), 0u);
  EXPECT_EQ(p.Queue(), nullptr);
  // Both outputs start with junk so that the checks prove they are overwritten. The pointer is
  // never dereferenced.
  uint32_t mode = 9;
  wchar* owner = reinterpret_cast<wchar*>(1);
  EXPECT_EQ(p.GetSessionName(&mode, &owner), sps::kOk);
  EXPECT_EQ(mode, 0u);
  EXPECT_EQ(owner, nullptr);

  // The next session starts over.
  ASSERT_EQ(Open(p, kSessionModeBackup), sps::kOk);
  // The original begin, the re-registration and this new session make three.
  EXPECT_EQ(farm_.Requests(2).size(), 3u);
  EXPECT_TRUE(p.WatchdogRunning());
}

// Each row opens a session, may close it, then opens a second one and checks the answer, the count
// and the mode. An open session of the other mode is refused unless the second caller's lock age
// is 1. Once a backup is closed a restore may take over at once, but a closed restore keeps
// backups out until the watchdog has torn it down.
TEST_F(Proxy, ModeRules) {
  struct Case {
    const char* what;
    uint32_t first_flags;
    uint32_t second_flags;
    uint32_t second_age;
    bool close_first;  // the first session closed before the second opens
    uint32_t expected;
    uint32_t count_after;
    uint32_t mode_after;
  } cases[] = {
      {"backup open, restore asked", kSessionModeBackup, kSessionModeRestore, 1440, false, sps::kOtherModeActive2, 1,
       kSessionModeBackup},
      {"backup open, restore with lock age 1", kSessionModeBackup, kSessionModeRestore, 1, false, sps::kOk, 2,
       kSessionModeRestore},
      {"restore open, backup asked", kSessionModeRestore, kSessionModeBackup, 1440, false, sps::kOtherModeActive4, 1,
       kSessionModeRestore},
      {"restore open, backup with lock age 1", kSessionModeRestore, kSessionModeBackup, 1, false, sps::kOk, 2,
       kSessionModeBackup},
      {"backup closed, restore takes over", kSessionModeBackup, kSessionModeRestore, 1440, true, sps::kOk, 1,
       kSessionModeRestore},
      {"restore closed, backup still refused", kSessionModeRestore, kSessionModeBackup, 1440, true,
       sps::kOtherModeActive4, 0, kSessionModeRestore},
      {"flags 0 only pings", kSessionModeBackup, 0, 1440, false, sps::kOk, 1, kSessionModeBackup},
      {"a session without mode bits keeps the mode", kSessionModeRestore, kSessionNoFarmRequest, 1440, false,
       sps::kOk, 2, kSessionModeRestore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh proxy for each row, so no mode, count or queue carries over from the row before.
    SpsReplyProxy p;
    ASSERT_EQ(Open(p, c.first_flags), sps::kOk);
    if (c.close_first) p.CloseSession(0, 0);
    EXPECT_EQ(Open(p, c.second_flags, c.second_age), c.expected);
    // Read straight after the open. In the row with a closed restore the count is already 0 while
    // the mode still says restore, which holds only until the watchdog's second period.
    EXPECT_EQ(p.SessionCount(), c.count_after);
    EXPECT_EQ(p.SessionMode(), c.mode_after);
    if (c.first_flags == kSessionModeBackup && c.second_flags == kSessionModeRestore && c.close_first) {
      EXPECT_NE(p.Queue(), nullptr) << "a restore session that takes over gets a queue";
    }
  }
  // A session without mode bits does not open the door to another mode.
  SpsReplyProxy p;
  // The second open adds to the count but brings no mode, so the restore mode of the first still
  // decides and a backup with the default age is refused.
  ASSERT_EQ(Open(p, kSessionModeRestore), sps::kOk);
  ASSERT_EQ(Open(p, kSessionNoFarmRequest), sps::kOk);
  EXPECT_EQ(Open(p, kSessionModeBackup), sps::kOtherModeActive4);
}

TEST_F(Proxy, LockAgeOfTheDatabaseServerDecidesAndFirstSessionsNeedAnAccount) {
  SetU32(u"SQL1", kLockAgeValue, 1);
  SpsReplyProxy p;
  // Taking the lock is what ties the proxy to SQL1; the lock age set above is read from that
  // server's registry.
  ASSERT_EQ(p.LockDatabase(u"WEB1", kConfigDb, nullptr, nullptr), sps::kOk);
  // The first session needs both account and credential. Without either one the call fails before
  // anything is counted.
  EXPECT_EQ(p.OpenSession(kAccount, nullptr, kSessionModeBackup, 1440), sps::kMissing);
  EXPECT_EQ(p.OpenSession(nullptr, kCredential, kSessionModeBackup, 1440), sps::kMissing);
  EXPECT_EQ(p.SessionCount(), 0u);
  ASSERT_EQ(Open(p, kSessionModeBackup), sps::kOk);
  // The registry's lock age 1 wins over the caller's 1440: accepted.
  EXPECT_EQ(Open(p, kSessionModeRestore, 1440), sps::kOk);
  // Two sessions were accepted but just one begin was sent, and it carried the registry's 1
  // instead of the caller's 1440.
  ASSERT_EQ(farm_.Requests(2).size(), 1u);
  EXPECT_TRUE(Contains(farm_.Requests(2)[0], "level=1"));
}

TEST_F(Proxy, FailingSessionRequestIsTheAnswerAndCountsNothing) {
  farm_.SetScenario("status=2:3046");
  SpsReplyProxy p;
  EXPECT_EQ(Open(p, kSessionModeBackup), 3046u);
  EXPECT_EQ(p.SessionCount(), 0u);
  EXPECT_FALSE(p.WatchdogRunning());
  // Here the option request fails rather than the begin. The session is refused as a whole and,
  // again, not counted.
  farm_.SetScenario("status=17:3040");
  SpsReplyProxy q;
  EXPECT_EQ(Open(q, kSessionModeBackup | kSessionOption), sps::kNotReady);
  EXPECT_EQ(q.SessionCount(), 0u);
}

// The database server's minutes take precedence over the local ones: with 2 there and 5 here the
// period is 2 * 30000 = 60000 ms. The local value counts only when the server has none, and the
// default of 90000 ms equals three minutes of time-out.
TEST_F(Proxy, WatchdogPeriodSettings) {
  struct Case {
    std::optional<uint32_t> server_minutes, local_minutes;
    uint32_t period;
  } cases[] = {
      {2, 5, 60000},                        // half the database server's time-out
      {std::nullopt, 3, 90000},             // this machine's minutes times 30 s
      {std::nullopt, std::nullopt, 90000},  // the default
      {std::nullopt, 0, 90000},             // 0 would spin: the default
  };
  for (const Case& c : cases) {
    // The fixture stored 1 on both machines, so both values are deleted first; otherwise an unset
    // column would still read as 1.
    HKEY server = OpenRoot(u"SQL1");
    RegDeleteValueW(server, kLockTimeoutValue);
    RegCloseKey(server);
    HKEY local = OpenRoot(nullptr);
    RegDeleteValueW(local, kLockTimeoutValue);
    RegCloseKey(local);
    if (c.server_minutes) SetU32(u"SQL1", kLockTimeoutValue, *c.server_minutes);
    if (c.local_minutes) SetU32(nullptr, kLockTimeoutValue, *c.local_minutes);
    SpsReplyProxy p;
    // Must come before the period is read, because this call names the server whose time-out
    // applies.
    p.LockDatabase(nullptr, kConfigDb, nullptr, nullptr);
    EXPECT_EQ(p.WatchdogPeriod(), c.period);
  }
}

// ---- the topology cache ---------------------------------------------------------------------

TEST_F(Proxy, TopologyIsFetchedOncePerHourAndAccount) {
  SpsReplyProxy p;
  wchar* text = nullptr;
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 0, u"DOMAIN\\a", kCredential, &text), sps::kOk);
  ASSERT_NE(text, nullptr);
  // The expected text is built by parsing the sample topology and serializing it again, since the
  // proxy hands out the serialized list and not the text the helper sent.
  FarmComponentList expected;
  ASSERT_EQ(expected.Parse(expected.Generation(), testsupport::SampleTopology()), kFarmListOk);
  wchar* serialized = nullptr;
  ASSERT_EQ(expected.Serialize(&serialized), kFarmListOk);
  EXPECT_EQ(wstr(text), wstr(serialized));
  // This buffer comes straight from the list and is released with free; buffers handed out by the
  // proxy go back through its FreeBuffer.
  std::free(serialized);
  p.FreeBuffer(text);
  // The helper started for the fetch is gone once the topology has been read.
  EXPECT_FALSE(p.HasTopologyHelper());

  // Accounts are compared without regard to case. A null output is allowed and merely brings the
  // cache up to date.
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 0, u"domain\\A", kCredential, nullptr), sps::kOk);  // same account
  EXPECT_EQ(farm_.Requests(1).size(), 1u);
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 0, u"DOMAIN\\b", kCredential, nullptr), sps::kOk);
  EXPECT_EQ(farm_.Requests(1).size(), 2u);
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 0, u"DOMAIN\\b", kCredential, nullptr), sps::kOk);
  EXPECT_EQ(farm_.Requests(1).size(), 2u);
  // The cache holds one account at a time: fetching for b replaced the topology of a, so a has to
  // be fetched again.
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 0, u"DOMAIN\\a", kCredential, nullptr), sps::kOk);
  EXPECT_EQ(farm_.Requests(1).size(), 3u);
  // A topology serves an hour: fetched 59 min 30 s ago it is still served,
  // fetched an hour and a second ago it is fetched again; so it is on request.
  constexpr uint32_t kMinute = 60 * 1000;
  // 59 * 60000 + 30000 = 3570000 ms, just below the hour of 3600000 ms.
  p.SetTopologyFetchTimeForTests(platform::TickCount() - (59 * kMinute + 30 * 1000));
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 0, u"DOMAIN\\a", kCredential, nullptr), sps::kOk);
  EXPECT_EQ(farm_.Requests(1).size(), 3u);
  // 60 * 60000 + 1000 = 3601000 ms, just past the hour.
  p.SetTopologyFetchTimeForTests(platform::TickCount() - (60 * kMinute + 1000));
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 0, u"DOMAIN\\a", kCredential, nullptr), sps::kOk);
  EXPECT_EQ(farm_.Requests(1).size(), 4u);
  // A nonzero second argument asks for a refresh and bypasses the cache, however recent the
  // topology is.
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 1, u"DOMAIN\\a", kCredential, nullptr), sps::kOk);
  EXPECT_EQ(farm_.Requests(1).size(), 5u);
  // During a restore session even a refresh is served from the cache.
  ASSERT_EQ(Open(p, kSessionModeRestore), sps::kOk);
  ASSERT_EQ(p.GetFarmTopology(u"WEB1", 1, u"DOMAIN\\a", kCredential, nullptr), sps::kOk);
  // Still five: neither opening the restore session, although under another account, nor the
  // refresh sent a topology request.
  EXPECT_EQ(farm_.Requests(1).size(), 5u);
}

// First a topology split over three replies has to be joined before it is parsed; then one that
// cannot be parsed must leave neither a buffer nor a partly filled list.
TEST_F(Proxy, TopologyInPartsAndTopologyThatCannotBeRead) {
  farm_.SetScenario("parts=3");
  {
    SpsReplyProxy p;
    wchar* text = nullptr;
    ASSERT_EQ(p.GetFarmTopology(nullptr, 0, kAccount, kCredential, &text), sps::kOk);
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(Contains(text::ToUtf8(text), "DBN=Portal_SITE\t"));
    p.FreeBuffer(text);
    EXPECT_EQ(farm_.Requests(-2).size(), 3u);
  }
  farm_.SetScenario("");
  // A server name of 300 characters is more than the list accepts, so parsing fails although the
  // request itself succeeds.
  farm_.SetTopology(u"TYPE=00000000\tSERV=" + wstr(300, u'x') + u"\t");
  SpsReplyProxy p;
  wchar* text = reinterpret_cast<wchar*>(1);
  EXPECT_EQ(p.GetFarmTopology(nullptr, 0, kAccount, kCredential, &text), sps::kMissing);
  EXPECT_EQ(text, nullptr);
  wchar* left = nullptr;
  // Serializing an empty list succeeds and yields a null pointer, which is how the test sees that
  // nothing was kept.
  EXPECT_EQ(p.TopologyList()->Serialize(&left), kFarmListOk);
  EXPECT_EQ(left, nullptr) << "no half-read farm is kept";
}

// ---- the farm lock -----------------------------------------------------------------------

TEST_F(Proxy, LockDatabaseFindsOrWritesTheHolder) {
  struct Case {
    const char* what;
    std::optional<wstr> before;  // the value found in the registry
    const wchar* value;          // the caller's lock value
    const wchar* database;
    const wchar* name;           // the value's name
    uint32_t expected;
    const wchar* holder;
    const wchar* after;          // the value once locked
    const wchar* after_unlock;   // and once unlocked (null: gone)
  } cases[] = {
      {"another server holds it", wstr(u"OTHERSRV"), nullptr, kConfigDb, kLockName, sps::kOk, u"OTHERSRV",
       u"OTHERSRV", u"OTHERSRV"},
      {"an empty value is replaced", wstr(u""), nullptr, kConfigDb, kLockName, sps::kOk, u"WEB1", u"WEB1", nullptr},
      {"the caller's lock value", std::nullopt, u"WEB7", kConfigDb, kLockName, sps::kOk, u"WEB7", u"WEB7", nullptr},
      {"no backslash", std::nullopt, nullptr, u"SQL1", u"unknown db", sps::kOk, u"WEB1", u"WEB1", nullptr},
      {"unreachable server", std::nullopt, nullptr, u"NOSUCH\\db", u"db", sps::kMissing, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The registry outlives each proxy, so the row's value is cleared before its starting state is
    // set. For the unreachable server this also shows that nothing is written to SQL1 instead.
    HKEY k = OpenRoot(u"SQL1", kVolatileKeyName);
    RegDeleteValueW(k, c.name);
    if (c.before) SetText(k, c.name, *c.before);
    RegCloseKey(k);
    SpsReplyProxy p;
    wchar* holder = nullptr;
    EXPECT_EQ(p.LockDatabase(c.value, c.database, u"job", &holder), c.expected);
    // Comparing optionals lets a null holder be checked without building a string from a null
    // pointer.
    EXPECT_EQ(holder ? std::optional<wstr>(holder) : std::nullopt,
              c.holder ? std::optional<wstr>(c.holder) : std::nullopt);
    p.FreeBuffer(holder);
    EXPECT_EQ(LockValue(c.name), c.after ? std::optional<wstr>(c.after) : std::nullopt);
    // Unlocking removes the value only if this proxy's lock wrote it: OTHERSRV stays, WEB1 and
    // WEB7 go.
    p.UnlockDatabase();
    EXPECT_EQ(LockValue(c.name), c.after_unlock ? std::optional<wstr>(c.after_unlock) : std::nullopt);
  }
}

// The third argument names the lock's owner within this proxy, which is separate from the lock
// value in the registry. The same owner may lock again as a renewal; a different one is turned
// away.
TEST_F(Proxy, LockOwnersLockAgeAndRenewal) {
  SetU32(u"SQL1", kLockAgeValue, 30);
  SpsReplyProxy p;
  wchar* holder = nullptr;
  ASSERT_EQ(p.LockDatabase(u"WEB1", kConfigDb, u"job-1", &holder), sps::kOk);
  p.FreeBuffer(holder);
  // Another owner is refused but told the holder.
  EXPECT_EQ(p.LockDatabase(u"WEB2", kConfigDb, u"JOB-2", &holder), sps::kLockedByOther);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(wstr(holder), u"WEB1");
  p.FreeBuffer(holder);
  EXPECT_EQ(p.LockDatabase(u"WEB1", kConfigDb, u"JOB-1", nullptr), sps::kOk);  // the owner, any case
  // Without a database the lock taken before is renewed.
  EXPECT_EQ(p.LockDatabase(u"WEB1", nullptr, u"job-1", &holder), sps::kOk);
  EXPECT_EQ(wstr(holder), u"WEB1");
  p.FreeBuffer(holder);
  // A null database must mean the earlier lock. Were it treated as an empty path, a stray "unknown
  // db" value would appear on this machine.
  EXPECT_FALSE(LockValue(u"unknown db", nullptr));
  uint32_t mode = 0;
  wchar* owner = nullptr;
  // The owner comes from the lock alone; no session has been opened at this point.
  p.GetSessionName(&mode, &owner);
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(wstr(owner), u"job-1");
  p.FreeBuffer(owner);
  p.UnlockDatabase();
  EXPECT_FALSE(LockValue());
  // The server's lock age of 30 minutes is the session's.
  ASSERT_EQ(Open(p, kSessionModeBackup, 1440), sps::kOk);
  EXPECT_TRUE(Contains(farm_.Requests(2).at(0), "level=30"));
}

// Finding no holder and writing one must act as a single step across processes. Two children lock
// the same database with different values at nearly the same moment, and both must report the
// value that ended up in the registry.
TEST_F(Proxy, TwoProcessesRacingForTheLockGetOneHolder) {
  for (int round = 0; round < 5; ++round) {
    int go[2], results[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    pid_t children[2];
    const wchar* values[2] = {u"NODEA", u"NODEB"};
    for (int i = 0; i < 2; ++i) {
      children[i] = fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) {
        // Each child drops its own copy of the write end; its read then returns end of file if the
        // parent goes away, and the child leaves with 2 rather than waiting forever.
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(2);
        // Built after the fork, so each child has a proxy of its own and no threads are carried
        // across.
        SpsReplyProxy p;
        wchar* holder = nullptr;
        uint32_t r = p.LockDatabase(values[i], kConfigDb, nullptr, &holder);
        std::string line = std::to_string(r) + " " + (holder ? text::ToUtf8(holder) : std::string("-")) + "\n";
        // The line goes out in a single short write, which a pipe delivers whole, so the two
        // answers cannot mix.
        ssize_t w = write(results[1], line.data(), line.size());
        // Leaves without running destructors or the test framework's exit code, which would
        // otherwise tear down the fixture the parent is still using.
        _exit(w == static_cast<ssize_t>(line.size()) ? 0 : 3);
      }
    }
    close(go[0]);
    // Without this the parent would hold a write end itself and the read loop below would never
    // see end of file.
    close(results[1]);
    // One byte for each child; both are blocked in read until now, which starts them close
    // together.
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    close(go[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(results[0], buf, sizeof buf)) > 0) out.append(buf, n);
    close(results[0]);
    for (pid_t c : children) {
      int st = 0;
      waitpid(c, &st, 0);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    const std::optional<wstr> value = LockValue();
    ASSERT_TRUE(value);
    // Both lines must be the same, for example "0 NODEA" twice. The order in which the children
    // finish therefore does not matter.
    const std::string expected = "0 " + text::ToUtf8(*value) + "\n";
    EXPECT_EQ(out, expected + expected) << "round " << round;
    // Frees the lock for the next round; a holder left behind would decide the race in advance.
    HKEY k = OpenRoot(u"SQL1", kVolatileKeyName);
    RegDeleteValueW(k, kLockName);
    RegCloseKey(k);
  }
}

// ---- item calls ------------------------------------------------------------------------------

TEST_F(Proxy, ItemListsDataCountsAndDatabaseInformation) {
  farm_.SetItems({"a", "b"});
  farm_.SetItemData("http://web1/sites/t", {1, 2, 3});
  farm_.SetCounts("http://web1/sites/t", 4, 5);
  farm_.SetDatabaseInfo(7, 8, "first", "second", {0x0A, 0xFF, 0x00});
  SpsReplyProxy p;
  wchar* list = nullptr;
  // Unlike the restore calls further down, this one takes no account and so cannot start a helper
  // by itself; a session has to be open.
  EXPECT_EQ(p.GetItemList(nullptr, &list), sps::kNotReady) << "no session helper yet";
  ASSERT_EQ(Open(p, kSessionModeBackup), sps::kOk);
  ASSERT_EQ(p.GetItemList(nullptr, &list), sps::kOk);
  ASSERT_NE(list, nullptr);
  // Every item is followed by a tab and the list ends in two nulls: six units for a and b.
  // Comparing by length includes the nulls, where a plain string comparison would stop at the
  // first.
  EXPECT_EQ(wstr(list, 6), wstr(u"a\tb\t\0\0", 6));
  p.FreeBuffer(list);

  uint32_t length = 0;
  uint8_t* data = nullptr;
  ASSERT_EQ(p.GetItemData(u"http://web1/sites/t", &length, &data), sps::kOk);
  ASSERT_EQ(length, 3u);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 3), (std::vector<uint8_t>{1, 2, 3}));
  p.FreeBuffer(data);
  // An item the farm does not know gives kMissing and resets the pointer, which still held the
  // buffer freed above.
  EXPECT_EQ(p.GetItemData(u"http://web1/other", &length, &data), sps::kMissing);
  EXPECT_EQ(data, nullptr);

  uint32_t c1 = 0, c2 = 0;
  ASSERT_EQ(p.GetItemCounts(u"http://web1/sites/t", u"SQL1", u"WSS_Content", &c1, &c2), sps::kOk);
  EXPECT_EQ(c1, 4u);
  EXPECT_EQ(c2, 5u);
  // The queue is not reserved for restore sessions: after the counts it is present in this backup
  // session too.
  EXPECT_NE(p.Queue(), nullptr);

  uint32_t n1 = 0, n2 = 0;
  wchar *t1 = nullptr, *t2 = nullptr, *hex = nullptr;
  ASSERT_EQ(p.GetDatabaseInfo(nullptr, kAccount, kCredential, &n1, &n2, &t1, &t2, &hex), sps::kOk);
  EXPECT_EQ(n1, 7u);
  EXPECT_EQ(n2, 8u);
  EXPECT_EQ(wstr(t1), u"first");
  EXPECT_EQ(wstr(t2), u"second");
  // Bytes become two upper-case digits each, so 0A FF 00 gives six characters and the zero byte
  // does not cut the text short.
  EXPECT_EQ(wstr(hex), u"0AFF00");
  for (wchar* b : {t1, t2, hex}) p.FreeBuffer(b);
}

TEST_F(Proxy, EmptyItemListGivesNoBuffer) {
  SpsReplyProxy p;
  ASSERT_EQ(Open(p, kSessionModeBackup), sps::kOk);
  // A non-null start value shows that the call itself clears the pointer for an empty list.
  wchar* list = reinterpret_cast<wchar*>(1);
  ASSERT_EQ(p.GetItemList(nullptr, &list), sps::kOk);
  EXPECT_EQ(list, nullptr);
}

// The order of the parameters differs from the order of the fields in the request. Distinct
// letters and numbers make a swapped pair visible: Request27 takes its three numbers before the
// texts but sends them after the sixth. No session is opened; each call brings its own account and
// credential.
TEST_F(Proxy, ItemRestoreCallsCarryTheirFieldsInPlace) {
  SpsReplyProxy p;
  const uint8_t data[] = {0xDE, 0xAD};
  EXPECT_EQ(p.Request27(0, u"t", kAccount, kCredential, 1, 2, 3, u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h",
                        u"i"),
            sps::kOk);
  EXPECT_EQ(p.Request28(0, u"t", kAccount, kCredential, 1, 2, 3, 4, 5, u"a", u"b", u"c", u"d", u"e"), sps::kOk);
  EXPECT_EQ(p.Request29(0, u"t", kAccount, kCredential, 1, 2, 3, 4, 5, u"a", u"b", u"c", u"d"), sps::kOk);
  EXPECT_EQ(p.Request30(0, u"t", kAccount, kCredential, 1, 2, 3, 4, 5, 6, u"a", u"b", u"c", u"d", u"e", u"f", u"g",
                        u"h", u"i", u"j", 2, data),
            sps::kOk);
  EXPECT_EQ(p.Request32(0, u"t", kAccount, kCredential, u"a", u"b", u"c", u"d", u"e", u"f", 2, data), sps::kOk);
  // The middle number is the length of the data: 1, 2, 3 arrive as number1=1, length=2 and
  // number2=3.
  EXPECT_EQ(p.Request33(0, u"t", kAccount, kCredential, u"a", u"b", 1, 2, 3, data), sps::kOk);
  EXPECT_EQ(p.Request31(0, u"t", kAccount, kCredential, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, u"a", u"b", u"c", 2, data),
            sps::kOk);
  const std::pair<int, std::string> expected[] = {
      {27, "text1=\"a\" text2=\"b\" text3=\"c\" text4=\"d\" text5=\"e\" text6=\"f\" number1=1 number2=2 number3=3 "
           "text7=\"g\" text8=\"h\" text9=\"i\""},
      {28, "text1=\"a\" text2=\"b\" text3=\"c\" text4=\"d\" number1=1 number2=2 number3=3 number4=4 number5=5 "
           "text5=\"e\""},
      {29, "number1=1 number2=2 text1=\"a\" text2=\"b\" text3=\"c\" text4=\"d\" number3=3 number4=4 number5=5"},
      {30, "number5=5 text5=\"e\" text6=\"f\" text7=\"g\" text8=\"h\" text9=\"i\" text10=\"j\" number6=6 length=2 "
           "data=DEAD"},
      {32, "text1=\"a\" text2=\"b\" text3=\"c\" text4=\"d\" text5=\"e\" text6=\"f\" length=2 data=DEAD"},
      {33, "text1=\"a\" text2=\"b\" number1=1 number2=3 length=2 data=DEAD"},
      {31, "number1=1 text1=\"a\" text2=\"b\" text3=\"c\" number2=2 number3=3 number4=4 number5=5 number6=6 "
           "number7=7 number8=8 number9=9 number10=10 length=2 data=DEAD"},
  };
  // Exactly one request per code is expected, and the fields are matched as one continuous piece,
  // so their order counts as well as their values.
  for (const auto& [code, fields] : expected) {
    const auto lines = farm_.Requests(code);
    ASSERT_EQ(lines.size(), 1u) << code;
    EXPECT_TRUE(Contains(lines[0], fields)) << lines[0];
  }
}

TEST_F(Proxy, HelperStopKeyEndsBothHelpersAndNothingIsSent) {
  SpsReplyProxy p;
  // Sent just to get a session helper running, so that its end can be observed.
  ASSERT_EQ(p.Request29(0, nullptr, kAccount, kCredential, 1, 2, 3, 4, 5, u"a", u"b", u"c", u"d"), sps::kOk);
  ASSERT_TRUE(p.HasSessionHelper());
  // The second text of request 32 is compared with the stop key. On a match the proxy stops its
  // helpers and answers kOk by itself, so the request never reaches the log.
  EXPECT_EQ(p.Request32(0, nullptr, kAccount, kCredential, u"", u"spdhqg*iedbwfn*uhuaiyx", u"", u"", u"", u"", 0,
                        nullptr),
            sps::kOk);
  EXPECT_FALSE(p.HasSessionHelper());
  EXPECT_FALSE(p.HasTopologyHelper());
  EXPECT_TRUE(farm_.Requests(32).empty());

  // The key is a setting: another key replaces the shipped one.
  HKEY root = OpenRoot(nullptr);
  SetText(root, kHelperStopKeyValue, u"Other-Key");
  RegCloseKey(root);
  EXPECT_EQ(SpsHelperStopKey(), u"Other-Key");
  // The lower-case spelling matches too, as the key is compared without regard to case.
  ASSERT_EQ(p.Request32(0, nullptr, kAccount, kCredential, u"", u"other-key", u"", u"", u"", u"", 0, nullptr),
            sps::kOk);
  EXPECT_TRUE(farm_.Requests(32).empty());
  // Any other text is an ordinary request: a helper is started again and the request goes out.
  ASSERT_EQ(p.Request32(0, nullptr, kAccount, kCredential, u"", u"plain", u"", u"", u"", u"", 0, nullptr), sps::kOk);
  EXPECT_EQ(farm_.Requests(32).size(), 1u);
}

// A handle from BeginRestore or BeginBackup stands for a separate helper process and must be given
// back through EndTransfer, even when the begin reported a failure.
TEST_F(Proxy, TransfersHaveAHelperOfTheirOwn) {
  SpsReplyProxy p;
  SpsDataChannel channel;
  // Creates the semaphores and shared blocks first; the helper opens them by the names passed
  // along.
  ASSERT_TRUE(channel.Create());
  const DataChannelNames& n = channel.Names();
  SpsTransferHandle t = nullptr;
  ASSERT_EQ(p.BeginRestore(kAccount, kCredential, u"obj1", u"obj2", n.full_semaphore.c_str(),
                          n.empty_semaphore.c_str(), n.transfer_block.c_str(), n.status_block.c_str(), &t),
            sps::kOk);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(p.HasSessionHelper());
  const auto begins = farm_.Requests(8);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_TRUE(Contains(begins[0], "object1=\"obj1\" object2=\"obj2\" full=\"" + text::ToUtf8(n.full_semaphore) +
                                      "\" empty=\"" + text::ToUtf8(n.empty_semaphore) + "\""));
  EXPECT_EQ(p.EndTransfer(t), sps::kOk);
  EXPECT_EQ(farm_.Requests(-1).size(), 1u);
  EXPECT_EQ(p.EndTransfer(nullptr), sps::kMissing);
  // Names the helper cannot open: its status is the answer, the handle still
  // needs its end.
  ASSERT_EQ(p.BeginBackup(kAccount, kCredential, u"o", u"o", u"none1", u"none2", u"none3", u"none4", &t),
            sps::kMissing);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(p.EndTransfer(t), sps::kOk);
  EXPECT_EQ(farm_.Requests(-1).size(), 2u);
  // A transfer helper that stopped is started again to be told to quit.
  ASSERT_EQ(p.BeginRestore(kAccount, kCredential, u"obj1", u"obj2", n.full_semaphore.c_str(),
                          n.empty_semaphore.c_str(), n.transfer_block.c_str(), n.status_block.c_str(), &t),
            sps::kOk);
  // The handle is the helper process itself, which allows the test to stop it behind the proxy's
  // back.
  static_cast<SpsHelperProcess*>(t)->Stop();
  EXPECT_EQ(p.EndTransfer(t), sps::kOk);
  EXPECT_EQ(farm_.Requests(-1).size(), 3u);
}

TEST_F(Proxy, ComponentsOfAPortalSiteFillTheirOwnFieldsOfItsQueuedEntry) {
  SpsReplyProxy p;
  ASSERT_EQ(Open(p, kSessionModeRestore), sps::kOk);
  // Each component type names its database in the fields of its role; the
  // site's flag comes from attribute bit 4 of the component that made the entry.
  EXPECT_EQ(p.UpdateComponent(u"SQLP", u"http://portal/", u"vs1", u"Portal_Site", kCompPortalSite, 0x10), sps::kOk);
  EXPECT_EQ(p.UpdateComponent(u"SQLU", u"http://portal/", u"vs1", u"Portal_Prof", kCompUserProfileDb, 0), sps::kOk);
  EXPECT_EQ(p.UpdateComponent(u"SQLS", u"http://portal/", u"vs1", u"Portal_Serv", kCompServicesDb, 0), sps::kOk);
  EXPECT_EQ(p.UpdateComponent(u"SQLO", u"http://other/", u"vs2", u"Other_Prof", kCompUserProfileDb, 0), sps::kOk);
  // Type 6 has no role in a portal site: despite its attribute bit it adds no entry and changes
  // none of the fields checked below.
  EXPECT_EQ(p.UpdateComponent(u"SQLC", u"http://portal/", u"vs1", u"Content", 6, 0x10), sps::kOk);
  // The session stays open: the watchdog leaves the queue alone.
  ASSERT_NE(p.Queue(), nullptr);
  const auto& sites = p.Queue()->PortalSites();
  ASSERT_EQ(sites.size(), 2u);
  using Opt = std::optional<wstr>;
  // Listed in the order the entries were made. A field no component has named stays unset, which
  // is different from an empty text.
  struct Want {
    Opt site, portal_server, portal_db, profile_server, profile_db, services_server, services_db;
    uint8_t flag;
  } want[] = {{u"http://portal/", u"SQLP", u"Portal_Site", u"SQLU", u"Portal_Prof", u"SQLS", u"Portal_Serv", 1},
              {u"http://other/", {}, {}, u"SQLO", u"Other_Prof", {}, {}, 0}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const PortalSiteEntry& e = *sites[i];
    EXPECT_EQ(e.site_url, want[i].site);
    EXPECT_EQ(e.portal_server, want[i].portal_server);
    EXPECT_EQ(e.portal_database, want[i].portal_db);
    EXPECT_EQ(e.profile_server, want[i].profile_server);
    EXPECT_EQ(e.profile_database, want[i].profile_db);
    EXPECT_EQ(e.services_server, want[i].services_server);
    EXPECT_EQ(e.services_database, want[i].services_db);
    EXPECT_EQ(e.flag, want[i].flag);
  }
}

// A commit flushes the queue and leaves the farm session running unless the configuration database
// was updated in between; then the proxy registers once more with level 1 and ends the session.
TEST_F(Proxy, CommitWithAChangedConfigurationEndsTheFarmSession) {
  SpsReplyProxy p;
  ASSERT_EQ(Open(p, kSessionModeRestore), sps::kOk);
  EXPECT_EQ(p.CommitRestore(), sps::kOk);
  // The first commit sent nothing to the farm; only the topology and the begin are there.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{1, 2}));
  p.UpdateComponent(u"SQL1", nullptr, nullptr, u"SharePoint_Config", kCompConfigDb, 0);
  EXPECT_EQ(p.CommitRestore(), sps::kOk);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{1, 2, 2, 3}));
  EXPECT_TRUE(Contains(farm_.Requests(2).back(), "level=1"));
  // Two flushes of an empty queue.
  EXPECT_EQ(events_.Entries("Dravenholt"), (std::vector<std::string>{"2000E3C0 INFORMATION", "2000E3C1 INFORMATION",
                                                                      "2000E3C0 INFORMATION", "2000E3C1 INFORMATION"}));
}

// ---- shutting down ---------------------------------------------------------------------------

TEST_F(Proxy, ShutdownDuringAnExchangeCompletes) {
  farm_.SetScenario("late=4:50000");  // the reply to request 4 takes 0.5 s
  SpsReplyProxy p;
  ASSERT_EQ(Open(p, kSessionModeBackup | kSessionOption), sps::kOk);
  uint32_t result = 1;
  std::thread caller([&] { result = p.Request4(u"http://web1/"); });
  // Waits until the helper has logged the request, so Shutdown is certain to be called after the
  // exchange has started.
  ASSERT_TRUE(Eventually([&] { return !farm_.Requests(4).empty(); }));
  EXPECT_EQ(p.Shutdown(), sps::kOk);
  // The thread writes result, so it must be joined before the value is read.
  caller.join();
  EXPECT_EQ(result, sps::kOk);
  // 18 and 3 come after 4: Shutdown lets the running exchange finish before it takes the option
  // back and ends the farm session.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{1, 2, 17, 4, 18, 3}));
  EXPECT_FALSE(p.HasSessionHelper());
  EXPECT_FALSE(p.WatchdogRunning());
  EXPECT_EQ(p.TopologyList(), nullptr);
  // Shutdown is final. The proxy object still exists but refuses new sessions.
  EXPECT_EQ(Open(p, kSessionModeBackup), sps::kNoChannelObject);
}

// Here the watchdog is already ending the session when Shutdown arrives. Shutdown must wait for
// that teardown and not send an end request of its own.
TEST_F(Proxy, ShutdownDuringTheWatchdogsTeardownCompletes) {
  farm_.SetScenario("late=3:50000");
  SpsReplyProxy p;
  ASSERT_EQ(Open(p, kSessionModeBackup), sps::kOk);
  p.CloseSession(0, 0);
  // Request 3 can only come from the watchdog at this point, and its slow reply keeps the teardown
  // open while Shutdown is called.
  ASSERT_TRUE(Eventually([&] { return !farm_.Requests(3).empty(); }));
  EXPECT_EQ(p.Shutdown(), sps::kOk);
  EXPECT_EQ(farm_.Requests(3).size(), 1u) << "the farm session ends once";
  EXPECT_FALSE(p.WatchdogRunning());
}

// Needs no fixture, since none of these calls reaches a helper or the registry.
TEST(ProxyInstance, OneProxyPerProcess) {
  SpsReplyProxy* a = SpsReplyProxy::Instance();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SpsReplyProxy::Instance(), a);
  // The assignment compiles only while the proxy derives from the request interface; the calls
  // below then go through that interface.
  SpsRequest* as_interface = a;
  EXPECT_EQ(as_interface->Reserved10(), 0u);
  EXPECT_EQ(as_interface->ApplyUserProfile(nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(as_interface->Ping(), 0u);
}

}  // namespace
