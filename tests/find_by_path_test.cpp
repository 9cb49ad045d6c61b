// Entries by path: lookups, placeholders of each kind with their parent and
// kind bit, the refused paths, the saved topology that moves a handle to the
// real entry, and the choice of a farm's server from the job's farm list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "farm/channel/helper_channel.h"
#include "farm/find_by_path.h"
#include "farm/find_drives.h"
#include "farm/handle_context.h"
#include "farm/resource_dle.h"
#include "farm/sps_client.h"
#include "support/farm_fixture.h"
#include "support/plugin_dir.h"
#include "support/registry.h"

namespace {

// The tests look up entries by path in an in-memory drive list and check both the returned entry
// and what the lookup left in the list. ByPath sets a database redirect, so no farm is asked and a
// recognised path that is missing becomes a placeholder. FarmVisitTest leaves that redirect off
// and lets a helper farm answer, counting its topology requests to show how many servers were
// asked. SavedTopologyTest starts from a ByPath placeholder and moves a handle from it to an entry
// rebuilt from saved text. The product setting is shared by the whole process, so both base
// fixtures set it before a test and reset it afterwards.
constexpr int32_t kRefused = status::kGeneralFailure;  // 0xE00084AF

wstr Txt(const wchar* s) { return text::FromPtr(s); }
// The cast is unchecked, so this is only for entries that carry a farm record. An entry without
// one gives null, which the caller must test before reading a field.
const FarmDlePrivate* Rec(const GENERIC_DLE* d) { return static_cast<const FarmDlePrivate*>(d->private_record); }

// A multi-string as its names.
std::vector<wstr> Names(const wchar* multi) {
  std::vector<wstr> out;
  // Steps over each name and its terminator until it meets an empty name. For "WEB1\0WEB2\0\0" it
  // moves 5 characters to WEB2, then 5 more to the empty name and stops. A null pointer gives an
  // empty vector, so callers cannot tell an absent list from an empty one.
  for (const wchar* p = multi; p && *p; p += text::Length(p) + 1) out.emplace_back(p);
  return out;
}

class ByPath : public ::testing::Test {
 protected:
  void SetUp() override {
    quessel::SetProduct(0);  // server and database joined by a backslash
    ASSERT_TRUE(registry_.ok());
    // No farm is asked: a database restore to another server.
    job_.redirect()->kind = kRedirectDatabase;
  }
  void TearDown() override { quessel::SetProduct(-1); }

  // Not part of SetUp, because some tests need a list without a root. Placeholders hang below this
  // entry when it exists and go to the top level when it does not.
  GENERIC_DLE* MakeRoot() {
    return SPS2_CreateResourceDle(list_.head(), nullptr, kDleSharePointRoot, 0, 0, nullptr, nullptr, job_.cfg(),
                                  kLocalRootSite, u"WEB1", nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  int32_t Find(const wchar* path, GENERIC_DLE** out, uint32_t kind = kDeviceKindFarm) {
    return SPS2_FindDLEByPath(job_.cfg(), path, list_.head(), kind, out);
  }

  testsupport::TempRegistry registry_{"bypath", "WEB1"};
  host::Job job_;
  // Built from job_.cfg(), so job_ has to stay declared above it: members are constructed in
  // declaration order and destroyed in reverse.
  host::DriveList list_{job_.cfg()};
};

TEST_F(ByPath, PlaceholdersTakeTheTypeAndParentOfTheirKind) {
  GENERIC_DLE* root = MakeRoot();
  ASSERT_NE(root, nullptr);
  struct Case {
    const wchar* path;
    uint16_t type;
    const wchar* parent;  // null: the top level
    // Set where the stored name differs from the path asked for: "sql1" is stored as "SQL1" in the
    // single sign-on case, and the index case drops its database, so "(WEB2\x)" becomes "(WEB2)".
    const wchar* name;    // the placeholder's name (null: the path)
    // The text in parentheses is split at its last backslash, so a named instance stays with the
    // server: SQL1\INST\SSO gives SQL1\INST and SSO.
    const wchar* sql;
    const wchar* database;
    const wchar* site;    // null: the path
  } cases[] = {
      {u"Configuration DB (SQL1\\SPS_Config)", kDleConfigDb, u"Microsoft SharePoint Resources", nullptr, u"SQL1",
       u"SPS_Config", nullptr},
      {u"Single Sign-on (sql1\\INST\\SSO)", kDleSsoDb, u"Microsoft SharePoint Resources",
       u"Single Sign-on (SQL1\\INST\\SSO)", u"SQL1\\INST", u"SSO", nullptr},
      {u"http://portal\\Content DB (SQL1\\Portal_Content)", kDleContentDb,
       u"Microsoft SharePoint Resources\\http://portal", nullptr, u"SQL1", u"Portal_Content", u"http://portal"},
      {u"http://portal\\User Profile DB (SQL1\\Portal_PROF)", kDleUserProfileDb,
       u"Microsoft SharePoint Resources\\http://portal", nullptr, u"SQL1", u"Portal_PROF", u"http://portal"},
      // The number of a team or index database is kept in the name.
      {u"https://team\\Team DB 2 (SQL1\\Team2)", kDleTeamDb, u"Microsoft SharePoint Resources\\https://team",
       nullptr, u"SQL1", u"Team2", u"https://team"},
      {u"http://portal\\Index DB 3 (WEB2\\x)", kDleIndexDb, u"Microsoft SharePoint Resources\\http://portal",
       u"http://portal\\Index DB 3 (WEB2)", u"WEB2", u"x", u"http://portal"},
      // Recognised after the backslash, but without a site URL the kind text
      // is the whole path: a resource of no known kind at the top level.
      {u"WEB1\\Services DB (SQL1\\Serv)", kDleUnknownPath, nullptr, nullptr, u"SQL1", u"Serv", nullptr},
  };
  // All cases share one list, so a site node made for one case is reused by later cases with the
  // same URL.
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.path));
    GENERIC_DLE* d = nullptr;
    ASSERT_EQ(Find(c.path, &d), 0);
    ASSERT_NE(d, nullptr);
    // The placeholder bit is added to the normal farm code; a real entry has the farm code alone.
    EXPECT_EQ(d->kind, kFarmFsCode | kDleKindPlaceholder);
    EXPECT_EQ(d->type, c.type);
    EXPECT_EQ(Txt(d->name), c.name ? c.name : c.path);
    if (c.parent) {
      ASSERT_NE(d->parent, nullptr);
      EXPECT_EQ(Txt(d->parent->name), c.parent);
    } else {
      EXPECT_EQ(d->parent, nullptr);
    }
    EXPECT_EQ(Txt(Rec(d)->sql_server), c.sql);
    EXPECT_EQ(Txt(Rec(d)->database_name), c.database);
    // A path with a site URL keeps just that URL here; the others keep the whole path as given,
    // before any change of case in the name.
    EXPECT_EQ(Txt(Rec(d)->site), c.site ? c.site : c.path);
    // No farm answered for this resource, so there is no farm to name.
    EXPECT_EQ(Rec(d)->farm_name, nullptr);

    // Asked again, the path finds its placeholder.
    GENERIC_DLE* again = nullptr;
    // Only placeholders stored under the very path are asked for again, since the lookup goes by
    // name.
    if (!c.name) {
      ASSERT_EQ(Find(c.path, &again), 0);
      EXPECT_EQ(again, d);
    }
  }
  // One site node for the portal, made below the root.
  GENERIC_DLE* site = list_.Find(u"Microsoft SharePoint Resources\\http://portal", kFarmFsCode);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->type, kDleSiteNode);
  EXPECT_EQ(site->parent, root);
  // The content, user profile and index cases each added one child. The repeated lookups of the
  // first two added none.
  EXPECT_EQ(site->children.count, 3u);
}

TEST_F(ByPath, WithoutARootEntryTheSiteNodeIsMadeAtTheTopAndStillTakesThePlaceholder) {
  GENERIC_DLE* d = nullptr;
  ASSERT_EQ(Find(u"http://portal\\Content DB (SQL1\\Portal_Content)", &d), 0);
  ASSERT_NE(d->parent, nullptr);
  // Without a root the node's name has no "Microsoft SharePoint Resources" prefix, so its full
  // name depends on whether the root existed when it was made.
  EXPECT_EQ(Txt(d->parent->name), u"http://portal");
  EXPECT_EQ(d->parent->parent, nullptr);
  GENERIC_DLE* config = nullptr;
  ASSERT_EQ(Find(u"Configuration DB (SQL1\\SPS_Config)", &config), 0);
  EXPECT_EQ(config->parent, nullptr);
}

TEST_F(ByPath, AnEntryAlreadyInTheListIsFoundAsItIs) {
  GENERIC_DLE* root = MakeRoot();
  GENERIC_DLE* real = SPS2_CreateResourceDle(list_.head(), root, kDleConfigDb, kCreateOnTarget, 0, u"Farm(WEB1)",
                                             nullptr, job_.cfg(), nullptr, u"SQL1", nullptr, u"SPS_Config", nullptr,
                                             nullptr, nullptr);
  ASSERT_NE(real, nullptr);
  // Taken after the root and the real entry are in place, so any growth later would come from the
  // lookup itself.
  const size_t before = list_.Entries().size();
  GENERIC_DLE* d = nullptr;
  // The path differs from the stored name only in letter case, which shows that names are compared
  // without regard to case.
  ASSERT_EQ(Find(u"configuration db (sql1\\sps_config)", &d), 0);
  EXPECT_EQ(d, real);
  EXPECT_EQ(d->kind, kFarmFsCode);
  EXPECT_EQ(list_.Entries().size(), before);
}

TEST_F(ByPath, PathsOfNoKnownFormAndOtherDeviceKindsAreRefused) {
  MakeRoot();
  // The separator decides which paths are recognised: with "/" the plain configuration path holds
  // no backslash and is refused, though the same resource is accepted with product 0.
  quessel::SetProduct(1);  // joined by "/": a configuration database path has no backslash
  struct Case {
    const wchar* path;
    // The last case has a path that is accepted further down with the farm kind, so there the
    // device kind alone causes the refusal.
    uint32_t kind;
  } cases[] = {
      {u"Configuration DB (SQL1/SPS_Config)", kDeviceKindFarm},
      {u"Document Library Store (WEB1)", kDeviceKindFarm},
      {u"http://portal", kDeviceKindFarm},
      {u"http://portal\\Site Collection (x)", kDeviceKindFarm},
      {u"", kDeviceKindFarm},
      {u"Configuration DB (SQL1\\INST/SPS_Config)", 45},
  };
  const size_t before = list_.Entries().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.path));
    // Starts as a non-null marker that is never dereferenced, so the null check below proves that
    // a refusal clears the output.
    GENERIC_DLE* d = reinterpret_cast<GENERIC_DLE*>(8);
    EXPECT_EQ(Find(c.path, &d, c.kind), kRefused);
    EXPECT_EQ(d, nullptr);
  }
  // A refused path must leave no site node or placeholder behind.
  EXPECT_EQ(list_.Entries().size(), before);
  GENERIC_DLE* d = nullptr;
  // A missing path, list head or output pointer is refused as well. The last two use a path of a
  // recognised form, so the null argument is the reason.
  EXPECT_EQ(SPS2_FindDLEByPath(job_.cfg(), nullptr, list_.head(), kDeviceKindFarm, &d), kRefused);
  EXPECT_EQ(SPS2_FindDLEByPath(job_.cfg(), u"x\\Team DB 1 (a)", nullptr, kDeviceKindFarm, &d), kRefused);
  EXPECT_EQ(SPS2_FindDLEByPath(job_.cfg(), u"x\\Team DB 1 (a)", list_.head(), kDeviceKindFarm, nullptr), kRefused);

  // Its instance keeps a backslash in a path written by hand.
  ASSERT_EQ(Find(u"Configuration DB (SQL1\\INST/SPS_Config)", &d), 0);
  EXPECT_EQ(Txt(Rec(d)->sql_server), u"SQL1\\INST");
  EXPECT_EQ(Txt(Rec(d)->database_name), u"SPS_Config");
  // The name is put together again with the product's separator, so the instance's backslash
  // becomes "/" too and the stored name differs from the path asked for.
  EXPECT_EQ(Txt(d->name), u"Configuration DB (SQL1/INST/SPS_Config)");
}

TEST_F(ByPath, APlaceholderCarriesTheServersOfTheFirstFarmEntry) {
  struct Case {
    // Only the first entry counts, and only a list in parentheses gives servers: a bare "WEB1"
    // yields none, and the following "Corp(WEB2)" is not used in its place.
    std::vector<std::u16string> farms;
    std::vector<wstr> servers;
  } cases[] = {
      {{u"Corp(WEB1,WEB2)", u"Other(WEB9)"}, {u"WEB1", u"WEB2"}},
      {{u"WEB1", u"Corp(WEB2)"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // A fresh job and list for each case; in a shared list the second lookup would find the first
    // placeholder with its old servers.
    host::Job job;
    job.redirect()->kind = kRedirectDatabase;
    job.SetFarmList(c.farms);
    host::DriveList list(job.cfg());
    GENERIC_DLE* d = nullptr;
    ASSERT_EQ(SPS2_FindDLEByPath(job.cfg(), u"Configuration DB (SQL1\\C)", list.head(), kDeviceKindFarm, &d), 0);
    EXPECT_EQ(Names(Rec(d)->server_list), c.servers);
  }
}

TEST_F(ByPath, ThePluginServesTheLookupThroughItsTable) {
  testsupport::LoadedPlugin plugin;
  ASSERT_TRUE(plugin.ok()) << plugin.error();
  const _FUNC_LIST& table = plugin.table();
  ASSERT_NE(table.FindDLEByPath, nullptr);
  GENERIC_DLE* d = nullptr;
  ASSERT_EQ(table.FindDLEByPath(job_.cfg(), u"Configuration DB (SQL1\\SPS_Config)", list_.head(), 48, &d), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, kFarmFsCode | kDleKindPlaceholder);
  // The kind text alone, with no server and database in parentheses, is not enough for a
  // placeholder.
  EXPECT_EQ(table.FindDLEByPath(job_.cfg(), u"Configuration DB", list_.head(), 48, &d), kRefused);
  ASSERT_NE(table.SurrogateCalling, nullptr);
  GENERIC_DLE* plain = list_.Add(kFarmFsCode, kDleServerNode, u"WEB1");
  EXPECT_EQ(table.SurrogateCalling(plain, job_.cfg()), 0);  // not flagged: nothing happens
  EXPECT_EQ(plain->children.count, 0u);
}

// ---- asking the job's farms, through the request library and the helper ----

// This computer is THISHOST and a server of the farm that the helper serves;
// WEB7 and WEB8 carry SharePoint, WEB9 does not.
class FarmVisitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quessel::SetProduct(0);
    ASSERT_TRUE(registry_.ok());
    for (const wchar* s : {u"WEB7", u"WEB8"}) farm_.AddServer(s);
    farm_.AddServer(u"WEB9", false);
    spsclient::testing::SetRequestLibraryDir("");
    farm_.SetTopology(u"TYPE=00000005\tSERV=SQL1\tDBN=SPS_Config\t"
                      u"TYPE=00000000\tSERV=THISHOST\t"
                      u"TYPE=00000000\tSERV=WEB7\t"
                      u"TYPE=00000002\tSERV=SQL1\tSITE=http://portal/\tDBN=Portal_Content\t");
  }
  void TearDown() override { quessel::SetProduct(-1); }
  int32_t Find(const wchar* path, GENERIC_DLE** out) {
    return SPS2_FindDLEByPath(job_.cfg(), path, list_.head(), kDeviceKindFarm, out);
  }
  // Counts the requests to all servers of the helper farm together, so a test learns how many were
  // asked but not which.
  size_t TopologyRequests() const { return farm_.Requests(spschannel::kTopology).size(); }

  testsupport::TempRegistry registry_{"visits", "THISHOST"};
  testsupport::HelperFarm farm_{"visits"};
  host::Job job_;
  // Declared after job_, whose configuration it needs when it is constructed.
  host::DriveList list_{job_.cfg()};
};

TEST_F(FarmVisitTest, APathTheFarmHoldsIsFoundInTheTreeItGives) {
  job_.SetFarmList({u"Corp(WEB7)", u"Other(WEB8)"});
  GENERIC_DLE* d = nullptr;
  ASSERT_EQ(Find(u"http://portal\\Content DB (SQL1\\Portal_Content)", &d), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, kFarmFsCode);  // a real entry, no placeholder
  EXPECT_EQ(d->type, kDleContentDb);
  ASSERT_NE(d->parent, nullptr);
  // No test here makes a root entry; the root and the site node both come with the tree built from
  // the farm's answer.
  EXPECT_EQ(Txt(d->parent->name), u"Microsoft SharePoint Resources\\http://portal");
  // The record names the farm as it is written in the job's list, which shows that the first entry
  // supplied the tree.
  EXPECT_EQ(Txt(Rec(d)->farm_name), u"Corp(WEB7)");
  EXPECT_EQ(TopologyRequests(), 1u);  // the first farm held it
}

TEST_F(FarmVisitTest, APathEqualToAFarmEntryAsksThatFarmAlone) {
  // The matching farm is second in the list. A single request therefore means that Other(WEB8) was
  // skipped, and that this computer was not asked after the failure either.
  job_.SetFarmList({u"Other(WEB8)", u"Corp(WEB7)"});
  GENERIC_DLE* d = nullptr;
  EXPECT_EQ(Find(u"corp(web7)", &d), kRefused);  // no tree holds a farm's own entry, and it has no backslash
  EXPECT_EQ(TopologyRequests(), 1u);
}

TEST_F(FarmVisitTest, UnreachableFarmsArePassedOverAndThePlaceholderKeepsTheLatestTopology) {
  job_.SetFarmList({u"Down(WEB9)"});
  GENERIC_DLE* d = nullptr;
  ASSERT_EQ(Find(u"http://gone\\Content DB (SQL1\\Gone)", &d), 0);
  EXPECT_EQ(d->kind, kFarmFsCode | kDleKindPlaceholder);
  // WEB9 without SharePoint is never asked; this computer is, last.
  EXPECT_EQ(TopologyRequests(), 1u);
  ASSERT_NE(Rec(d)->topology, nullptr);
  // Portal_Content comes from the topology that was fetched, not from the path. The answer is kept
  // although it did not hold the resource.
  EXPECT_NE(Txt(Rec(d)->topology).find(u"DBN=Portal_Content"), wstr::npos);
  ASSERT_NE(d->parent, nullptr);
  EXPECT_EQ(Txt(d->parent->name), u"Microsoft SharePoint Resources\\http://gone");
  // The site node made for the placeholder gets the topology as well.
  EXPECT_NE(Rec(d->parent)->topology, nullptr);
}

TEST_F(FarmVisitTest, TheRedirectTargetServerIsAskedAfterTheJobsFarms) {
  job_.SetFarmList({u"Down(WEB9)"});
  // Any kind other than the database redirect lets farms be asked; with that one the target server
  // would not be reached.
  job_.redirect()->kind = 1;
  const std::u16string target = u"WEB7";
  std::copy(target.begin(), target.end(), job_.redirect()->targetFarmServer);
  GENERIC_DLE* d = nullptr;
  ASSERT_EQ(Find(u"http://portal\\Content DB (SQL1\\Portal_Content)", &d), 0);
  EXPECT_EQ(d->kind, kFarmFsCode);  // a real entry of the target's tree
  // The target is not in the job's farm list, so its farm name is formed from the server as
  // Farm(WEB7).
  EXPECT_EQ(Txt(Rec(d)->farm_name), u"Farm(WEB7)");
  // WEB9 has no SharePoint and gets no request, and the search ends at the target, before this
  // computer.
  EXPECT_EQ(TopologyRequests(), 1u);
}

TEST_F(FarmVisitTest, SurrogateCallingRebuildsTheTreeBelowAFlaggedEntry) {
  job_.SetFarmList({u"Corp(WEB7)"});
  std::vector<std::string> lines;
  // The hook holds a reference to lines, so it has to be removed before lines goes out of scope.
  nistrel::SetLogHook([&](const nistrel::LogLine& l) { lines.push_back(l.text); });
  GENERIC_DLE* plain = list_.Add(kFarmFsCode, kDleServerNode, u"web7");
  EXPECT_EQ(SPS2_SurrogateCalling(plain, job_.cfg()), 0);
  EXPECT_EQ(TopologyRequests(), 0u);  // not flagged: nothing happens

  // The leading backslashes make this name different from the plain entry's, and the server is
  // still reached as WEB7.
  GENERIC_DLE* flagged = list_.Add(kFarmFsCode, kDleServerNode, u"\\\\web7");
  flagged->flags1 |= kDleFlagSurrogate;
  EXPECT_EQ(SPS2_SurrogateCalling(flagged, job_.cfg()), 0);
  EXPECT_EQ(TopologyRequests(), 1u);
  // The third argument limits the search to entries below the flagged one, so a tree built
  // elsewhere in the list would not satisfy it.
  EXPECT_NE(list_.Find(u"THISHOST(SQL1\\SPS_Config)", kFarmFsCode, flagged), nullptr);

  // A name that cannot be converted is traced; the tree is built for this computer.
  GENERIC_DLE* odd = list_.Add(kFarmFsCode, kDleServerNode, u"odd");
  odd->flags1 |= kDleFlagSurrogate;
  // Makes the next name conversions fail with 123, which is the 0x7B in the expected log line. The
  // setting outlives the call and is put back to 0 right after it.
  quessel::SetServerNameFailure(123);
  // The failed conversion is only logged; the call still reports success.
  EXPECT_EQ(SPS2_SurrogateCalling(odd, job_.cfg()), 0);
  quessel::SetServerNameFailure(0);
  nistrel::SetLogHook(nullptr);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Status 0x0000007B calling quessel::QDConvertServerNamePlus for server odd in "
                      "SPS2_SurrogateCalling("),
            lines.end());
  // This farm entry is named after WEB7, where the first tree had THISHOST, so the two trees
  // cannot be mistaken for each other.
  EXPECT_NE(list_.Find(u"WEB7(SQL1\\SPS_Config)", kFarmFsCode, odd), nullptr);
}

// ---- the saved topology ----------------------------------------------------

wstr SavedTopology() {
  // Both team records have the same server and site, so only the database name tells them apart.
  // V_SER appears in the portal record alone, which leaves the virtual server of a team database
  // empty.
  return u"TYPE=00000005\tSERV=SQL1\tDBN=SPS_Config\t"
         u"TYPE=00000000\tSERV=WEB7\t"
         u"TYPE=00000002\tSERV=SQL1\tV_SER=http://vs\tSITE=http://portal/\tDBN=Portal_Content\t"
         u"TYPE=00000009\tSERV=SQL2\tSITE=http://team\tDBN=Team1\t"
         u"TYPE=00000009\tSERV=SQL2\tSITE=http://team\tDBN=Team2\t";
}

// Inherits the database redirect of ByPath, so looking up a missing path gives a placeholder
// without asking a farm.
class SavedTopologyTest : public ByPath {
 protected:
  // A handle on the placeholder of `path`, counted as the engine counts it.
  GENERIC_DLE* Placeholder(const wchar* path) {
    GENERIC_DLE* d = nullptr;
    EXPECT_EQ(Find(path, &d), 0);
    hand_.dle = d;
    hand_.cfg = job_.cfg();
    // Starts at one so that a test can see the use leave the placeholder and arrive at the real
    // entry.
    if (d) d->use_count = 1;
    return d;
  }
  // Value-initialised, so fsContext is null until a test sets it.
  FSYS_HAND_STRUCT hand_{};
};

TEST_F(SavedTopologyTest, TheHandleMovesToTheRealEntryWithItsUseAndACopyOfItsRecord) {
  MakeRoot();
  GENERIC_DLE* p = Placeholder(u"http://team\\Team DB 2 (SQL2\\Team2)");
  ASSERT_NE(p, nullptr);
  // Changed only after the placeholder exists, because the lookup relied on the database redirect.
  // From here on the off-target bit of the real entry is expected to stay set.
  job_.redirect()->kind = 0;
  const wstr saved = SavedTopology();
  ASSERT_EQ(SPS2_RestoreTopology(&hand_, saved.c_str()), 0);

  GENERIC_DLE* real = hand_.dle;
  ASSERT_NE(real, p);
  EXPECT_EQ(real->kind, kFarmFsCode);
  EXPECT_EQ(Txt(real->name), Txt(p->name));
  // Team1 and Team2 share server and site, so a match on those alone would stop at the wrong
  // database.
  EXPECT_EQ(Txt(Rec(real)->database_name), u"Team2");  // the second team database, not the first
  // The rebuilt tree hangs below the restore node.
  GENERIC_DLE* node = list_.Find(u"RestoreSPS", kFarmFsCode);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->parent, nullptr);
  bool below = false;
  // Walks up through all parents, so the check does not depend on how many levels lie between the
  // database and the restore node.
  for (GENERIC_DLE* a = real->parent; a; a = a->parent) below |= a == node;
  EXPECT_TRUE(below);

  // The handle's single use moves with it: the real entry goes from 0 to 1 and the placeholder
  // from 1 to 0.
  EXPECT_EQ(real->use_count, 1);
  EXPECT_EQ(p->use_count, 0);
  EXPECT_EQ(p->type, kDleTeamDb);
  EXPECT_NE(real->flags1 & kDleFlagOffTarget, 0u) << "kept when the restore is not a database redirect";

  // The placeholder owns a copy of every text of the real record.
  EXPECT_EQ(p->private_owned, 1);
  const FarmDlePrivate* copy = Rec(p);
  const FarmDlePrivate* from = Rec(real);
  ASSERT_NE(copy, from);
  EXPECT_EQ(Txt(copy->farm_name), u"RestoreSPS");
  // Different addresses with equal text: the placeholder's record must stay valid on its own,
  // whatever happens to the real entry's record.
  EXPECT_NE(copy->topology, from->topology);
  EXPECT_EQ(Txt(copy->topology), saved);
  EXPECT_EQ(Names(copy->server_list), Names(from->server_list));
  EXPECT_EQ(Names(copy->server_list), std::vector<wstr>{u"WEB7"});
  EXPECT_EQ(Txt(copy->site), u"http://team");
  EXPECT_EQ(Txt(copy->sql_server), u"SQL2");
  // A field absent from the saved record is copied as an empty string, not as null, when the real
  // entry has a record.
  EXPECT_EQ(copy->virtual_server[0], 0);
  EXPECT_EQ(Txt(copy->database_name), u"Team2");
  EXPECT_EQ(Txt(copy->host), u"SQL2");
  // The entry's server field points into the copied record, so it has to be set again whenever
  // that record is replaced.
  EXPECT_EQ(p->server, copy->host);
  EXPECT_EQ(Txt(copy->config_server), u"SQL1");
  EXPECT_EQ(Txt(copy->config_database), u"SPS_Config");

  // A second saved topology replaces the copy (the first one is released).
  hand_.dle = p;
  ASSERT_EQ(SPS2_RestoreTopology(&hand_, saved.c_str()), 0);
  // The earlier copy has been released by now, so its address is compared but it must not be read.
  EXPECT_NE(Rec(p), copy);
  // The handle was set back to the placeholder by hand, without giving up its first use of the
  // real entry, so the second move adds another.
  EXPECT_EQ(real->use_count, 2);

  // A real entry without a record leaves every text of the copy absent, the
  // server list too.
  void* real_record = real->private_record;
  real->private_record = nullptr;
  hand_.dle = p;
  ASSERT_EQ(SPS2_RestoreTopology(&hand_, saved.c_str()), 0);
  // Put back at once, so that the list again holds the entry with the record it was created with.
  real->private_record = real_record;
  ASSERT_EQ(hand_.dle, real);
  ASSERT_NE(Rec(p), nullptr);
  EXPECT_EQ(Rec(p)->server_list, nullptr);
  EXPECT_EQ(Rec(p)->site, nullptr);
  EXPECT_EQ(Rec(p)->host, nullptr);
}

TEST_F(SavedTopologyTest, TheTopologyCollectedOnTheFarmHandleIsTheOneUsed) {
  GENERIC_DLE* p = Placeholder(u"http://portal\\Content DB (SQL1\\Portal_Content)");
  ASSERT_NE(p, nullptr);
  // The one-argument form takes the topology from the handle's context. Here fsContext is null,
  // which gives the same status as a resource missing from the topology.
  EXPECT_EQ(SPS2_RestoreTopology(&hand_), status::kNotInSavedTopology);  // no context: no topology
  Sps2HandleContext ctx;
  const wstr saved = SavedTopology();
  // Only borrows the buffer of saved, which must therefore stay alive and unchanged during the
  // call.
  ctx.restoredTopology = const_cast<wchar*>(saved.c_str());
  hand_.fsContext = &ctx;
  EXPECT_EQ(SPS2_RestoreTopology(&hand_), 0);
  EXPECT_NE(hand_.dle, p);
  EXPECT_EQ(Txt(Rec(hand_.dle)->database_name), u"Portal_Content");
  // saved is declared after ctx and so destroyed first; clearing the pointer keeps ctx from
  // holding the address of a freed buffer.
  ctx.restoredTopology = nullptr;
}

TEST_F(SavedTopologyTest, ADatabaseRedirectClearsTheOffTargetBitOfTheRealEntry) {
  GENERIC_DLE* p = Placeholder(u"http://portal\\Content DB (SQL1\\Portal_Content)");
  ASSERT_NE(p, nullptr);
  const wstr saved = SavedTopology();
  ASSERT_EQ(SPS2_RestoreTopology(&hand_, saved.c_str()), 0);
  ASSERT_NE(hand_.dle, p);
  EXPECT_EQ(hand_.dle->type, kDleContentDb);
  // The redirect from SetUp is still in force here, unlike in the test that sets it to 0 and
  // expects this bit to remain.
  EXPECT_EQ(hand_.dle->flags1 & kDleFlagOffTarget, 0u);
}

TEST_F(SavedTopologyTest, OtherEntriesAndConfigurationPlaceholdersAreLeftAlone) {
  GENERIC_DLE* root = MakeRoot();
  const wstr saved = SavedTopology();
  hand_.dle = root;
  hand_.cfg = job_.cfg();
  // The root is no placeholder, so the call succeeds and leaves the handle where it is.
  EXPECT_EQ(SPS2_RestoreTopology(&hand_, saved.c_str()), 0);
  EXPECT_EQ(hand_.dle, root);

  GENERIC_DLE* config = Placeholder(u"Configuration DB (SQL1\\SPS_Config)");
  ASSERT_NE(config, nullptr);
  // A configuration database has a placeholder too, but it is not exchanged: its use count stays
  // at 1 and it gets no copied record.
  EXPECT_EQ(SPS2_RestoreTopology(&hand_, saved.c_str()), 0);
  EXPECT_EQ(hand_.dle, config);
  EXPECT_EQ(config->use_count, 1);
  EXPECT_EQ(config->private_owned, 0);
  // Neither call rebuilt the tree; the decision to leave an entry alone comes before any work on
  // the topology.
  EXPECT_EQ(list_.Find(u"RestoreSPS", kFarmFsCode), nullptr);

  // A null handle counts as nothing to do, not as an error.
  EXPECT_EQ(SPS2_RestoreTopology(nullptr, saved.c_str()), 0);
}

TEST_F(SavedTopologyTest, AResourceTheSavedTreeLacksIsReportedAndTheTreeStays) {
  std::vector<std::string> lines;
  nistrel::SetLogHook([&](const nistrel::LogLine& l) { lines.push_back(l.text); });
  GENERIC_DLE* p = Placeholder(u"http://portal\\Content DB (SQL9\\Gone)");
  ASSERT_NE(p, nullptr);
  const wstr saved = SavedTopology();
  EXPECT_EQ(SPS2_RestoreTopology(&hand_, saved.c_str()), status::kNotInSavedTopology);
  // A null text with no context on the handle leaves no topology at all, and is reported with the
  // same status.
  EXPECT_EQ(SPS2_RestoreTopology(&hand_, nullptr), status::kNotInSavedTopology);
  nistrel::SetLogHook(nullptr);
  // On failure the handle, its use count and the placeholder's type stay as they were, so the
  // caller still holds a valid entry.
  EXPECT_EQ(hand_.dle, p);
  EXPECT_EQ(p->use_count, 1);
  EXPECT_EQ(p->type, kDleContentDb);
  // The restore node made by the first call stays in the list even though the resource was not
  // found below it.
  EXPECT_NE(list_.Find(u"RestoreSPS", kFarmFsCode), nullptr);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "could not find http://portal\\Content DB (SQL9\\Gone) in topology info gathered at backup time"),
            lines.end());
}

// ---- the farm list's servers ---------------------------------------------------

TEST(FarmListServer, TheFirstServerOfAnEntryIsChosen) {
  host::Job job;
  // Covers the three forms of an entry: a list in parentheses, a bare server name that stands for
  // itself, and empty parentheses that give no server.
  job.SetFarmList({u"Corp(WEB1,WEB2)", u"web5", u"Empty()"});
  struct Case {
    const wchar* server;
    // WEB2 is listed but comes second in its entry, so it gives 0. Corp is the farm's name and not
    // a server. WEB5 matches the bare "web5", since case is ignored.
    int32_t listed;
  } listed[] = {{u"WEB1", 1}, {u"web1", 1}, {u"WEB2", 0}, {u"WEB5", 1}, {u"", 0}, {u"Corp", 0}};
  for (const Case& c : listed) EXPECT_EQ(SPS2_IsFarmListServer(c.server, job.cfg()), c.listed) << text::ToUtf8(c.server);

  // The literal's own terminator follows the last \0 written here and supplies the empty name that
  // ends a multi-string.
  const wchar servers_a[] = u"WEB2\0WEB1\0";
  const wchar servers_b[] = u"WEB3\0WEB4\0";
  // WEB2 comes first in this list but is not the first server of a farm entry, so the search goes
  // on to WEB1.
  EXPECT_EQ(Txt(SPS2_FindServerEntry(servers_a, job.cfg())), u"WEB1");
  // With no match the start of the list comes back, which reads as its first name, WEB3. The
  // pointers are compared, so this is the caller's own buffer and not a copy.
  EXPECT_EQ(SPS2_FindServerEntry(servers_b, job.cfg()), servers_b);
  EXPECT_EQ(SPS2_FindServerEntry(nullptr, job.cfg()), nullptr);

  host::Job none;
  EXPECT_EQ(SPS2_IsFarmListServer(u"WEB1", none.cfg()), 0);
  EXPECT_EQ(SPS2_IsFarmListServer(u"WEB1", nullptr), 0);
  // Without a configuration nothing can match, so the first name is returned even though WEB1 is
  // in the list.
  EXPECT_EQ(SPS2_FindServerEntry(servers_a, nullptr), servers_a);
}

}  // namespace
