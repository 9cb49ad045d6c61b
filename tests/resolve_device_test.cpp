// Device-name resolution: the machine, document-library and resource forms,
// the database redirect, the component a target farm offers for a backed-up
// resource (the n-th team database, a team database for a missing content
// database), and a rewritten name that does not fit the caller's buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "farm/channel/farm_component.h"
#include "farm/channel/helper_channel.h"
#include "farm/find_by_path.h"
#include "farm/resolve_device.h"
#include "farm/resource_dle.h"
#include "farm/sps_client.h"
#include "support/farm_fixture.h"
#include "support/plugin_dir.h"
#include "support/registry.h"

namespace {

// This one status covers both names that match no form and names that parse but whose target
// component cannot be found. A test that expects it therefore also checks the outputs to tell how
// far the call got.
constexpr int32_t kUnresolved = status::kDeviceNotResolved;
constexpr int32_t kUntouched = -7;  // what the outputs hold before a call

wstr Txt(const wchar* s) { return text::FromPtr(s); }

// One call with every output preset, as the engine makes it.
struct Call {
  // The default sizes leave ample room, so a test passes its own only when the limit itself is
  // under test. The sizes given here are what the function is told, not how large the vectors are.
  explicit Call(const wchar* name, int32_t device_kind = 0, uint32_t server_chars = 260,
                uint32_t device_chars = 4096)
      : kind(device_kind), server_chars(server_chars), device_chars(device_chars) {
    // The device buffer has a fixed size whatever device_chars says, and everything after the
    // name's terminator stays '#'. A write past the announced size therefore lands in owned memory
    // and shows up as a changed mark.
    device.assign(4096 + 16, u'#');
    text::CopyTo(device.data(), device.size(), text::FromPtr(name));
    // Sixteen units beyond the announced size act as a guard zone. Nothing here is a terminator,
    // so Server() may be read only after the function has written a server; a test for an
    // untouched buffer looks at server[0] instead.
    server.assign(server_chars + 16, u'#');
  }
  int32_t Run(QD_CFG* cfg) {
    // The function gets pointers to this object's own members, so the results are read from the
    // same Call afterwards. The value of kind goes in as the device kind and may come back
    // changed; the other three are outputs preset to kUntouched.
    return SPS2_ResolveDeviceName(cfg, device.data(), server.data(), &kind, &flags, &owner, &type, server_chars,
                                  device_chars);
  }
  wstr Device() const { return Txt(device.data()); }
  wstr Server() const { return Txt(server.data()); }

  std::vector<wchar> device, server;
  int32_t kind, flags = kUntouched, owner = kUntouched, type = kUntouched;
  uint32_t server_chars, device_chars;
};

// The product setting is process-wide and decides which character separates server and database
// inside the parentheses. It is set to 0 before each test and back to -1 afterwards, so that a
// test which switches it cannot affect the next one.
class ResolveTest : public ::testing::Test {
 protected:
  void SetUp() override { quessel::SetProduct(0); }
  void TearDown() override { quessel::SetProduct(-1); }
  host::Job job_;
};

// The table fixes which outputs each form writes. A machine name sets only the server and kind 48,
// a database form also sets flags to 0 and a type, and a document library keeps kind 45 and sets
// owner 17 and type 1. The same library name with kind 48 on entry is not resolved, so the
// incoming kind takes part in the choice.
TEST_F(ResolveTest, EachFormGivesItsServerAndKinds) {
  struct Case {
    const wchar* name;
    int32_t kind_in;
    int32_t status;
    const wchar* server;  // null: left as it was
    int32_t kind, flags, owner, type;
  } cases[] = {
      {u"\\\\WEB1\\Microsoft SharePoint Resources", 0, 0, u"WEB1", 48, kUntouched, kUntouched, kUntouched},
      {u"\\\\WEB1\\Farm(WEB1)\\Microsoft SharePoint Resources", 0, 0, u"WEB1", 48, kUntouched, kUntouched,
       kUntouched},
      {u"\\WEB1\\Microsoft SharePoint Resources", 0, kUnresolved, nullptr, 0, kUntouched, kUntouched, kUntouched},
      {u"Configuration DB (SQL1\\SPS_Config)", 0, 0, u"SQL1", 48, 0, kUntouched, kDleConfigDb},
      {u"configuration db (SQL1\\INST\\SPS_Config)", 0, 0, u"SQL1", 48, 0, kUntouched, kDleConfigDb},
      {u"Single Sign-on (SQL1\\SSO)", 0, 0, u"SQL1", 48, 0, kUntouched, kDleSsoDb},
      {u"http://portal\\Content DB (SQL1\\Portal_Content)", 0, 0, u"SQL1", 48, 0, kUntouched, kDleContentDb},
      {u"http://portal\\User Profile DB (SQL1\\Prof)", 0, 0, u"SQL1", 48, 0, kUntouched, kDleUserProfileDb},
      {u"http://portal\\Services DB (SQL1\\Serv)", 0, 0, u"SQL1", 48, 0, kUntouched, kDleServicesDb},
      {u"http://portal\\Index DB 1 (WEB2)", 0, 0, u"WEB2", 48, 0, kUntouched, kDleIndexDb},
      {u"http://team\\Team DB 2 (SQL1\\Team2)", 0, 0, u"SQL1", 48, 0, kUntouched, kDleTeamDb},
      {u"Document Library Store (WEB1)", 0, 0, u"WEB1", 48, 0, kUntouched, kDleDocLibraryStore},
      {u"Document Libraries (http://site/x)", 45, 0, u"http://site/x", 45, kUntouched, 17, 1},
      {u"Document Libraries", 45, 0, u"Document Libraries", 45, kUntouched, 17, 1},
      {u"Document Libraries (http://site/x)", 48, kUnresolved, nullptr, 48, kUntouched, kUntouched, kUntouched},
      {u"Site Collection (SQL1\\X)", 0, kUnresolved, nullptr, 0, kUntouched, kUntouched, kUntouched},
      {u"", 0, kUnresolved, nullptr, 0, kUntouched, kUntouched, kUntouched},
      // A resource without a server part and no target farm: the outputs
      // written on the way keep their values.
      {u"http://portal\\Content DB", 0, kUnresolved, nullptr, 48, 0, kUntouched, kDleContentDb},
  };
  // No redirect is set on the job, so each server must come from the name itself. Under product 0
  // the server ends at the first backslash: SQL1\INST\SPS_Config gives SQL1, without the instance.
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.name));
    Call call(c.name, c.kind_in);
    EXPECT_EQ(call.Run(job_.cfg()), c.status);
    // When no server is expected, only the first unit is checked, because the buffer still holds
    // nothing but marks and has no terminator to stop a string read.
    if (c.server) EXPECT_EQ(call.Server(), c.server);
    else EXPECT_EQ(call.server[0], u'#');
    // Resolution without a redirect must not alter the device name, whether it succeeds or fails.
    EXPECT_EQ(call.Device(), c.name);
    EXPECT_EQ(call.kind, c.kind);
    EXPECT_EQ(call.flags, c.flags);
    EXPECT_EQ(call.owner, c.owner);
    EXPECT_EQ(call.type, c.type);
  }
  // With null for every buffer and output and sizes of zero, the call must return the unresolved
  // status without writing through any of them.
  EXPECT_EQ(SPS2_ResolveDeviceName(job_.cfg(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
            kUnresolved);
}

// Product 1 separates the database with a slash, so a backslash inside the server part belongs to
// the instance: SQL1\INST/SPS_Config yields SQL1\INST. These calls pass a null configuration,
// which is enough as long as no redirect is involved.
TEST_F(ResolveTest, ServersAreCutAtTheSeparatorAndTheCallersBuffer) {
  quessel::SetProduct(1);
  Call slash(u"Configuration DB (SQL1\\INST/SPS_Config)");
  EXPECT_EQ(slash.Run(nullptr), 0);
  EXPECT_EQ(slash.Server(), u"SQL1\\INST");

  // A size of 4 holds three characters and the terminator, so WEBSERVER1 is cut to WEB and the
  // call still succeeds. Unit 4, the first one past the announced size, must keep its mark.
  Call small(u"\\\\WEBSERVER1\\Microsoft SharePoint Resources", 0, 4);
  EXPECT_EQ(small.Run(nullptr), 0);
  EXPECT_EQ(small.Server(), u"WEB");
  EXPECT_EQ(small.server[4], u'#');

  // No server buffer at all: nothing is written, the kinds still are.
  int32_t kind = 0, flags = kUntouched, owner = kUntouched, type = kUntouched;
  // The array holds 25 characters and a terminator, which is the 26 passed as the device size
  // below.
  wchar device[] = u"Single Sign-on (SQL1/SSO)";
  EXPECT_EQ(SPS2_ResolveDeviceName(nullptr, device, nullptr, &kind, &flags, &owner, &type, 0, 26), 0);
  EXPECT_EQ(type, kDleSsoDb);
  EXPECT_EQ(kind, 48);
}

// The farm server named here does not exist, so success shows that a database redirect is settled
// before any farm is contacted. Only the server changes, from SQL1 to SQL2; the device name keeps
// its old server part, and the type still comes from the name.
TEST_F(ResolveTest, ADatabaseRedirectNamesItsServerWithoutAskingAFarm) {
  SPS_REDIRECT_INFO* r = job_.redirect();
  r->kind = kRedirectDatabase;
  text::CopyTo(r->targetSqlHost, 260, u"SQL2");
  text::CopyTo(r->targetFarmServer, 260, u"\\\\NOSUCHFARM");
  Call call(u"Configuration DB (SQL1\\SPS_Config)");
  EXPECT_EQ(call.Run(job_.cfg()), 0);
  EXPECT_EQ(call.Server(), u"SQL2");
  EXPECT_EQ(call.type, kDleConfigDb);
  EXPECT_EQ(call.Device(), u"Configuration DB (SQL1\\SPS_Config)");
}

// The function can be reached through the plugin's function table or by its exported name, and
// both must give the same answer. The Call members are passed one by one because Run() would use
// the function linked into the test instead.
TEST_F(ResolveTest, ThePluginAnswersThroughItsTableAndItsExport) {
  testsupport::LoadedPlugin plugin;
  ASSERT_TRUE(plugin.ok()) << plugin.error();
  const _FUNC_LIST& table = plugin.table();
  auto* exported =
      reinterpret_cast<fsops::ResolveDeviceName_fn*>(plugin.library().Symbol("SPS2_ResolveDeviceName"));
  ASSERT_NE(exported, nullptr);
  for (fsops::ResolveDeviceName_fn* fn : {table.ResolveDeviceName, exported}) {
    ASSERT_NE(fn, nullptr);
    Call call(u"Single Sign-on (SQL1\\SSO)");
    EXPECT_EQ(fn(job_.cfg(), call.device.data(), call.server.data(), &call.kind, &call.flags, &call.owner,
                 &call.type, call.server_chars, call.device_chars),
              0);
    EXPECT_EQ(call.Server(), u"SQL1");
    EXPECT_EQ(call.type, kDleSsoDb);
    EXPECT_EQ(call.kind, kDeviceKindResource);
  }
}

// ---- the component of a target farm --------------------------------------------

wstr TargetTopology() {
  // The order of the records matters, since team databases are numbered by their position within a
  // run of one site. NewTeam1 and NewTeam2 are numbers 1 and 2, then Other1 breaks the run and
  // NewTeam3 starts again at 1. A team database also stands before the store record, to catch a
  // search that takes the first near match.
  return u"TYPE=00000005\tSERV=sql3\tDBN=Config3\t"
         u"TYPE=00000000\tSERV=web3\t"
         u"TYPE=00000009\tSERV=sql4\\inst\tSITE=http://store/\tDBN=StoreSiteTeam\t"
         u"TYPE=00000007\tSERV=web3\t"
         u"TYPE=00000002\tSERV=sql3\\inst\tSITE=http://newportal/\tDBN=NewPortal_SITE\t"
         u"TYPE=00000006\tSERV=web3\tSITE=http://newportal/\tDBN=Idx1\t"
         u"TYPE=00000006\tSERV=web4\tSITE=http://newportal/\tDBN=Idx2\t"
         u"TYPE=00000009\tSERV=sql3\tSITE=http://newteam\tDBN=NewTeam1\t"
         u"TYPE=00000009\tSERV=sql3\tSITE=http://newteam\tDBN=NewTeam2\t"
         u"TYPE=00000009\tSERV=sql5\tSITE=http://other\tDBN=Other1\t"
         u"TYPE=00000009\tSERV=sql3\tSITE=http://newteam\tDBN=NewTeam3\t";
}

// The component walk is tested here on a parsed list alone, with no helper or farm. Sites compare
// without regard to case or trailing slashes, while the resulting name takes the site from the
// list without its slash and the server in capitals. Product 1 puts a slash before the database
// name.
TEST(RedirectComponent, TheTargetFarmOffersTheCorrespondingComponent) {
  quessel::SetProduct(1);
  FarmComponentList list;
  const wstr topology = TargetTopology();
  ASSERT_EQ(list.Parse(list.Generation(), wview(topology)), 0);
  struct Case {
    const wchar* rest;  // the device name after its first backslash
    uint32_t wanted;
    const wchar* site;
    bool matched;
    uint32_t type;
    const wchar* device;
    const wchar* server;
  } cases[] = {
      {u"Content DB (SQL1/Portal_SITE)", kCompPortalSite, u"http://newportal//", true, kCompPortalSite,
       u"http://newportal\\Content DB (SQL3\\INST/NewPortal_SITE)", u"SQL3\\INST"},
      // The second team database of the site, not the first.
      {u"Team DB 2 (SQL1/Team2)", kCompTeamDb, u"HTTP://NEWTEAM", true, kCompTeamDb,
       u"http://newteam\\Team DB 2 (SQL3/NewTeam2)", u"SQL3"},
      // Counted per run of one site, as the tree is numbered: the last team
      // database of http://newteam follows another site's and is number 1 again.
      {u"Team DB 3 (SQL1/Team3)", kCompTeamDb, u"http://newteam", false, 0, u"", u""},
      // A site with team databases only: its first team database.
      {u"Content DB (SQL1/Portal_SITE)", kCompPortalSite, u"http://newteam", true, kCompTeamDb,
       u"http://newteam\\Team DB 1 (SQL3/NewTeam1)", u"SQL3"},
      {u"Index DB 2 (WEB2)", kCompIndexDb, u"http://newportal", true, kCompIndexDb,
       u"http://newportal\\Index DB 2 (WEB4)", u"WEB4"},
      // The store: the farm's own, never a team database listed before it.
      {u"Document Library Store (WEB1)", kCompWebstore, u"http://newportal", true, kCompWebstore,
       u"Document Library Store (WEB3)", u"WEB3"},
      // Site-less kinds are not redirected: matched, no name.
      {u"Configuration DB (SQL1/Config)", kCompConfigDb, u"", true, kCompConfigDb, u"", u""},
      {u"Configuration DB (SQL1/Config)", kCompConfigDb, u"http://newteam", false, 0, u"", u""},
      {u"Services DB (SQL1/Serv)", kCompServicesDb, u"http://nosuchsite", false, 0, u"", u""},
  };
  // A match and a name are separate results: a configuration database with an empty site is
  // matched but leaves device and server empty. Callers have to check for an empty name before
  // they replace the old one.
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.rest) + " @ " + text::ToUtf8(c.site));
    const RedirectMatch m = FindRedirectComponent(list, c.rest, c.wanted, c.site);
    EXPECT_EQ(m.matched, c.matched);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.device, c.device);
    EXPECT_EQ(m.server, c.server);
  }
  quessel::SetProduct(-1);
}

TEST(RedirectComponent, AWalkThatCannotTakeTheListMatchesNothing) {
  FarmComponentList list;
  const wstr topology = TargetTopology();
  ASSERT_EQ(list.Parse(list.Generation(), wview(topology)), 0);
  // One failed wait is consumed by the next walk. The name asked for would otherwise match
  // NewTeam1, so the false result comes from the wait alone, and the later calls on the same list
  // work again.
  list.FailNextWaits(1);
  EXPECT_FALSE(FindRedirectComponent(list, u"Team DB 1 (x)", kCompTeamDb, u"http://newteam").matched);
  std::vector<std::string> lines;
  nistrel::SetLogHook([&](const nistrel::LogLine& l) { lines.push_back(l.text); });
  EXPECT_TRUE(FindRedirectComponent(list, u"Single Sign-on (x)", kCompSsoDb, u"").matched == false);
  EXPECT_TRUE(FindRedirectComponent(list, u"Configuration DB (x)", kCompConfigDb, u"").matched);
  // The hook captures the local vector by reference, so it is removed before that vector goes out
  // of scope.
  nistrel::SetLogHook(nullptr);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SPS redir restore - unsupported database type 5"), lines.end());
}

// ---- a redirected restore, through the request library and the helper ----------

// The helper serves the target farm on WEB3; WEB9 carries no SharePoint.
class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quessel::SetProduct(0);
    ASSERT_TRUE(registry_.ok());
    farm_.AddServer(u"WEB3");
    farm_.AddServer(u"WEB9", false);
    spsclient::testing::SetRequestLibraryDir("");
    farm_.SetTopology(TargetTopology());
  }
  void TearDown() override { quessel::SetProduct(-1); }
  // Only the three redirect fields used here are written, and a later call replaces them, which
  // lets one job serve a whole table of cases.
  void Target(uint32_t kind, const wchar* farm, const wchar* site) {
    SPS_REDIRECT_INFO* r = job_.redirect();
    r->kind = kind;
    text::CopyTo(r->targetFarmServer, 260, text::FromPtr(farm));
    text::CopyTo(r->targetSiteUrl, 1024, text::FromPtr(site));
  }

  // Members are destroyed in reverse order, so the job goes first, then the helper farm, and the
  // registry last. Keep the registry above the farm if either has to move.
  testsupport::TempRegistry registry_{"redirect", "THISHOST"};
  testsupport::HelperFarm farm_{"redirect"};
  host::Job job_;
};

// Under product 0 the new name uses a backslash before the database, and the server output stops
// at the first one: SQL3\INST\NewPortal_SITE gives SQL3. The type output still describes the name
// that was passed in, so a content database replaced by a team database stays kDleContentDb. In
// the failing case the server from the old name, SQL1, has already been written.
TEST_F(RedirectTest, TheNameBecomesThatOfTheTargetFarmsComponent) {
  struct Case {
    uint32_t redirect_kind;
    const wchar* site;
    const wchar* name;
    int32_t status;
    const wchar* device;
    const wchar* server;
    int32_t type;
  } cases[] = {
      {kRedirectSite, u"http://newportal/sites/a", u"http://portal\\Content DB (SQL1\\Portal_SITE)", 0,
       u"http://newportal\\Content DB (SQL3\\INST\\NewPortal_SITE)", u"SQL3", kDleContentDb},
      {0, u"http://newteam/", u"http://team\\Team DB 2 (SQL1\\Team2)", 0,
       u"http://newteam\\Team DB 2 (SQL3\\NewTeam2)", u"SQL3", kDleTeamDb},
      // The target site has team databases only: its first one.
      {0, u"http://newteam", u"http://portal\\Content DB (SQL1\\Portal_SITE)", 0,
       u"http://newteam\\Team DB 1 (SQL3\\NewTeam1)", u"SQL3", kDleContentDb},
      // Not redirected: the name stays, the server is the one it names.
      {0, u"", u"Configuration DB (SQL1\\SPS_Config)", 0, u"Configuration DB (SQL1\\SPS_Config)", u"SQL1",
       kDleConfigDb},
      {0, u"http://nosuchsite", u"http://portal\\Services DB (SQL1\\Serv)", kUnresolved,
       u"http://portal\\Services DB (SQL1\\Serv)", u"SQL1", kDleServicesDb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.name) + " @ " + text::ToUtf8(c.site));
    // The farm server is given with leading backslashes here and without them in the next test;
    // both spellings must reach the same helper.
    Target(c.redirect_kind, u"\\\\WEB3", c.site);
    Call call(c.name);
    EXPECT_EQ(call.Run(job_.cfg()), c.status);
    EXPECT_EQ(call.Device(), c.device);
    EXPECT_EQ(call.Server(), c.server);
    EXPECT_EQ(call.type, c.type);
    EXPECT_EQ(call.kind, kDeviceKindResource);
    EXPECT_EQ(call.flags, 0);
  }
}

// The old name has 34 characters and the new one 40, so the two sizes tried are 35 and 41 units
// with the terminator. The first must return its own status rather than a shortened name, which
// would point the restore at a different database.
TEST_F(RedirectTest, ANameLongerThanTheCallersBufferIsRefusedUntouched) {
  Target(0, u"WEB3", u"http://newteam");
  const wchar* old_name = u"http://team\\Team DB 2 (SQL1\\Team2)";
  const wstr new_name = u"http://newteam\\Team DB 2 (SQL3\\NewTeam2)";
  // Room for the old name only, then for the new one exactly.
  Call tight(old_name, 0, 260, static_cast<uint32_t>(text::Length(old_name) + 1));
  EXPECT_EQ(tight.Run(job_.cfg()), status::kBufferTooSmall);
  EXPECT_EQ(tight.Device(), old_name);
  for (size_t i = text::Length(old_name) + 1; i < tight.device.size(); ++i) ASSERT_EQ(tight.device[i], u'#') << i;
  EXPECT_EQ(tight.Server(), u"SQL1");  // as the name gave it

  Call exact(old_name, 0, 260, static_cast<uint32_t>(new_name.size() + 1));
  EXPECT_EQ(exact.Run(job_.cfg()), 0);
  EXPECT_EQ(exact.Device(), new_name);
  // This is the first unit after the terminator, so an exact fit must end there and write nothing
  // further.
  EXPECT_EQ(exact.device[new_name.size() + 1], u'#');
}

TEST_F(RedirectTest, AFarmThatCannotBeReachedResolvesNothing) {
  Target(0, u"WEB9", u"http://newteam");
  Call call(u"http://team\\Team DB 2 (SQL1\\Team2)");
  EXPECT_EQ(call.Run(job_.cfg()), kUnresolved);
  EXPECT_EQ(call.Device(), u"http://team\\Team DB 2 (SQL1\\Team2)");
  EXPECT_EQ(call.Server(), u"SQL1");
  // The failure has to come before the topology is requested. Name and server stay as the original
  // name gave them.
  EXPECT_TRUE(farm_.Requests(spschannel::kTopology).empty());
}

}  // namespace
