// The site catalog (its tree, lookups by id and URL, enumeration), opening a
// client through the configuration database, and the live site lookups of a
// target database, through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/site_map.h"
#include "support/sql_fixture.h"

namespace {

using sqlclient::CompareSiteKeys;
using sqlclient::ODBCClient;
using sqlclient::SiteMapEntry;
using testsupport::LoggedStatement;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

// Builds an entry for InsertSite, which takes over the pointer: the tests do not free it, not even
// for a duplicate, where InsertSite also returns 0. The ids are copied into fixed buffers of
// kIdChars characters.
SiteMapEntry* NewSite(const wstr& id, const wstr& url, uint32_t hostHeader = 0, const wstr& app = u"{APP}") {
  auto* e = new SiteMapEntry();
  text::CopyTo(e->siteId, sqlclient::kIdChars, id);
  text::CopyTo(e->applicationId, sqlclient::kIdChars, app);
  text::CopyTo(e->databaseId, sqlclient::kIdChars, u"{DB}");
  e->urlPath = url;
  e->hostHeaderIsSiteName = hostHeader;
  return e;
}

// Passing 1 as the last argument restarts the cursor at the first site and 0 moves it on. The keys
// come back in the order the sites were inserted, not in key order.
std::vector<wstr> Enumerate(ODBCClient& c) {
  std::vector<wstr> keys;
  wstr key, url;
  for (bool more = c.GetNextSite(key, url, 1); more; more = c.GetNextSite(key, url, 0)) keys.push_back(key);
  return keys;
}

// FindSiteForUrl returns 0 when it finds a site. On any other result the key it may have left is
// dropped in favour of the "(none)" mark.
wstr KeyFor(ODBCClient& c, const wchar* url) {
  wstr key = u"(none)";
  return c.FindSiteForUrl(url, key) == 0 ? key : u"(none)";
}

// ---- the catalog ------------------------------------------------------------------------

class SiteCatalogTest : public ::testing::Test {
 protected:
  ODBCClient client;
  // With the flag off, an entry's key is its site id. The 2003 test turns it on, and the key
  // becomes the application id.
  void SetUp() override { client.isSps2003 = 0; }
  // A failed ASSERT here leaves just this helper, so the calling test still runs on.
  void Add(const wstr& id, const wstr& url, uint32_t hostHeader = 0) {
    ASSERT_EQ(client.InsertSite(NewSite(id, url, hostHeader)), 0);
  }
};

TEST_F(SiteCatalogTest, KeysFoldCaseFromTheSecondCharacterOnly) {
  Add(u"{aaa}", u"one");
  Add(u"{AAA}", u"two");    // same key from the second character on: dropped, the first wins
  Add(u"[aaa}", u"three");  // another first character: another key
  Add(u"{aab}", u"four");
  // The dropped {AAA} leaves three keys, listed in insertion order.
  EXPECT_EQ(Enumerate(client), (std::vector<wstr>{u"{aaa}", u"[aaa}", u"{aab}"}));
  ASSERT_NE(client.FindSiteById(u"{AaA}"), nullptr);
  EXPECT_EQ(client.FindSiteById(u"{AaA}")->urlPath, u"one");
  EXPECT_EQ(client.FindSiteById(u"[AAA}")->urlPath, u"three");
  EXPECT_EQ(client.FindSiteById(u"(aaa}"), nullptr);
  EXPECT_EQ(client.FindSiteById(nullptr), nullptr);
  EXPECT_LT(CompareSiteKeys(u"", u"a"), 0) << "an empty key orders first and reads nothing past its end";
}

TEST_F(SiteCatalogTest, SharePoint2003KeysAreTheApplicationIdText) {
  client.isSps2003 = 1;
  ASSERT_EQ(client.InsertSite(NewSite(u"{S1}", u"a", 0, u"first")), 0);
  ASSERT_EQ(client.InsertSite(NewSite(u"{S2}", u"b", 0, u"second")), 0);
  // The site id {S3} is new, but the application id "first" is already a key, so the entry is
  // dropped and the call still succeeds.
  ASSERT_EQ(client.InsertSite(NewSite(u"{S3}", u"c", 0, u"first")), 0);  // the same key
  EXPECT_EQ(Enumerate(client), (std::vector<wstr>{u"first", u"second"}));
  EXPECT_EQ(KeyFor(client, u"b"), u"second");
}

// The tree is the plain insertion tree whatever order the ids come in: every
// entry hangs where a walk down from the root would put it.
TEST_F(SiteCatalogTest, TreeShapeIsThatOfPlainInsertion) {
  // A fixed seed gives the same ids on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Few letters, in both cases, and short ids make equal keys frequent, so the duplicate path is
  // exercised along with the insertion of new entries.
  const wchar letters[] = u"abAB{}";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    ODBCClient c;
    c.isSps2003 = 0;
    std::vector<wstr> ids;
    for (int i = 0; i < 300; ++i) {
      wstr id;
      for (int n = 1 + int(rng() % 4); n > 0; --n) id += letters[rng() % 6];
      ids.push_back(id);
    }
    // Ascending input makes each new key hang on the greater side of the last one, and descending
    // input in round 2 does the same on the lesser side. These chains are the deepest trees a
    // plain insertion can give. Rounds 0 and 3 keep the random order.
    if (round == 1) std::sort(ids.begin(), ids.end(), [](const wstr& a, const wstr& b) { return CompareSiteKeys(a, b) < 0; });
    if (round == 2) std::sort(ids.begin(), ids.end(), [](const wstr& a, const wstr& b) { return CompareSiteKeys(a, b) > 0; });
    // The reference: a walk down from the root for each id.
    struct Node {
      wstr id;
      // Children are positions in ref, with -1 for none. Pointers would not survive the vector
      // growing.
      int greater = -1, lesser = -1;
    };
    std::vector<Node> ref;
    for (const wstr& id : ids) {
      ASSERT_EQ(c.InsertSite(NewSite(id, u"p")), 0);
      if (ref.empty()) {
        ref.push_back({id});
        continue;
      }
      for (int at = 0;;) {
        int cmp = CompareSiteKeys(id, ref[at].id);
        if (cmp == 0) break;
        // This reference points into ref, so it must not be used after a push_back, which may move
        // the elements. The new position is therefore stored first: with five nodes present, child
        // becomes 5 and the node is then appended at position 5.
        int& child = cmp > 0 ? ref[at].greater : ref[at].lesser;
        if (child < 0) {
          child = int(ref.size());
          ref.push_back({id});
          break;
        }
        at = child;
      }
    }
    // siteTree is both the root of the tree and the head of the next chain. Numbering the entries
    // along the chain gives positions comparable with ref, which grew in insertion order, so the
    // chain's order is checked as well as the tree's links.
    std::map<const SiteMapEntry*, int> index;
    int n = 0;
    for (const SiteMapEntry* e = c.siteTree; e; e = e->next) index[e] = n++;
    // The loop below reads ref[n] for each entry of the chain, so a difference in length has to
    // end the test here.
    ASSERT_EQ(n, int(ref.size()));
    n = 0;
    for (const SiteMapEntry* e = c.siteTree; e; e = e->next, ++n) {
      EXPECT_EQ(wstr(e->siteId), ref[n].id);
      EXPECT_EQ(e->greater ? index[e->greater] : -1, ref[n].greater) << n;
      EXPECT_EQ(e->lesser ? index[e->lesser] : -1, ref[n].lesser) << n;
    }
  }
}

TEST_F(SiteCatalogTest, UrlSearchAnswersTheFirstEntryOfTheTreeWalk) {
  // Root {M}; {Z} and {Q} on the greater side, {B} on the lesser: the walk
  // meets {M}, {Z}, {Q}, {B}.
  Add(u"{M}", u"x");
  Add(u"{B}", u"same");
  Add(u"{Z}", u"other");
  // {Q} is greater than {M} and less than {Z}, so it hangs under {Z} and is met before {B},
  // although {B} was inserted earlier. Its upper-case path also shows that the search ignores
  // case.
  Add(u"{Q}", u"SAME");
  SiteMapEntry* found = client.FindSiteByUrl(client.siteTree, u"same");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(wstr(found->siteId), u"{Q}");
  EXPECT_EQ(wstr(client.FindSiteByUrl(client.siteTree->lesser, u"same")->siteId), u"{B}") << "a subtree";
  EXPECT_EQ(wstr(client.FindSiteByUrl(client.siteTree, u"/x")->siteId), u"{M}") << "a leading '/' of the path";
  // One leading '/' is dropped and no more: "//x" becomes "/x", which is not the stored "x".
  EXPECT_EQ(client.FindSiteByUrl(client.siteTree, u"//x"), nullptr);
  EXPECT_EQ(client.FindSiteByUrl(nullptr, u"x"), nullptr);
}

TEST_F(SiteCatalogTest, SiteForUrlTriesEachParentPathAndTheRootLast) {
  struct Case {
    std::vector<std::pair<wstr, wstr>> sites;  // id, path
    const wchar* url;
    // The key KeyFor should give, with "(none)" where no site matches.
    wstr key;
  } cases[] = {
      {{{u"{R}", u""}, {u"{S}", u"sites"}, {u"{H}", u"sites/hr"}, {u"{D}", u"sites/hr/docs"}}, u"sites/hr/docs", u"{D}"},
      {{{u"{R}", u""}, {u"{S}", u"sites"}, {u"{H}", u"sites/hr"}}, u"sites/hr/docs", u"{H}"},
      {{{u"{R}", u""}, {u"{S}", u"sites"}}, u"sites/hr/docs", u"{S}"},
      {{{u"{R}", u""}}, u"sites/hr/docs", u"{R}"},
      {{{u"{H}", u"sites/hr"}}, u"/sites/hr", u"{H}"},
      {{{u"{H}", u"Sites/HR"}}, u"sites/hr/", u"{H}"},
      {{{u"{R}", u"/"}}, u"/sites/hr", u"{R}"},
      {{{u"{H}", u"sites/hr"}}, u"sites/hrx", u"(none)"},
      {{{u"{H}", u"sites/hr"}}, u"", u"(none)"},
      {{}, u"sites", u"(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.url));
    ODBCClient cl;
    cl.isSps2003 = 0;
    // Sites go in as listed, with the root first where there is one, so a deeper site must win by
    // its path and not by its place. For "sites/hr/docs" without {D}, the full path fails and
    // "sites/hr" gives {H}. Cuts fall at a '/', so "sites/hrx" does not reach "sites/hr".
    for (const auto& [id, path] : c.sites) ASSERT_EQ(cl.InsertSite(NewSite(id, path)), 0);
    EXPECT_EQ(KeyFor(cl, c.url), c.key);
  }
}

TEST_F(SiteCatalogTest, HostNamedSitesAreSelectedByBracedKeyOrUrl) {
  Add(u"{11111111-0000-0000-0000-000000000001}", u"sites/plain");
  Add(u"{22222222-0000-0000-0000-000000000002}", u"teams", 1);
  EXPECT_TRUE(client.AnySiteIsHostHeader());

  // The key is taken from the braces, and the characters around them are ignored.
  EXPECT_TRUE(client.SelectSite(u"x{22222222-0000-0000-0000-000000000002}y"));
  EXPECT_EQ(client.currentSiteKey, u"{22222222-0000-0000-0000-000000000002}");
  // A marker value, to show that the refused selections below leave the current key alone.
  client.currentSiteKey = u"kept";
  EXPECT_FALSE(client.SelectSite(u"{11111111-0000-0000-0000-000000000001}")) << "not host-named";
  EXPECT_FALSE(client.SelectSite(u"22222222-0000-0000-0000-000000000002")) << "no braces";
  EXPECT_FALSE(client.SelectSite(u"}{"));
  EXPECT_EQ(client.currentSiteKey, u"kept");

  // The last site loaded is selectable like any other.
  EXPECT_TRUE(client.SelectSiteByUrl(u"teams/docs/a.txt"));
  EXPECT_FALSE(client.SelectSiteByUrl(u"sites/plain/docs"));
  EXPECT_FALSE(client.SelectSiteByUrl(u"elsewhere"));
  // The length leaves out the leading '/', so "/teams" gives 5. This lookup needs the whole path
  // to match and does not climb to parents, which is why "teams/docs" gives 0.
  EXPECT_EQ(client.GetSiteUrlLength(u"/teams"), 5u);
  EXPECT_EQ(client.GetSiteUrlLength(u"teams/docs"), 0u);
  EXPECT_EQ(client.GetSiteUrlLength(nullptr), 0u);
}

TEST_F(SiteCatalogTest, SharingCopyEnumeratesTheSameSitesAfterARestart) {
  Add(u"{B}", u"b");
  Add(u"{A}", u"a");
  auto copy = std::make_unique<ODBCClient>(client);
  wstr key, url;
  EXPECT_FALSE(copy->GetNextSite(key, url, 0)) << "a copy's cursor starts nowhere";
  EXPECT_EQ(Enumerate(*copy), (std::vector<wstr>{u"{B}", u"{A}"}));
  EXPECT_NE(copy->FindSiteById(u"{A}"), nullptr);
  // Destroying the copy must leave the entries usable for the original, which is enumerated once
  // more right after.
  copy.reset();
  EXPECT_EQ(Enumerate(client), (std::vector<wstr>{u"{B}", u"{A}"}));
}

// ---- statements --------------------------------------------------------------------------

using Version = testsupport::SpsVersion;

class SiteSqlTest : public testsupport::ConnectingSqlTest {
 protected:
  SiteSqlTest() : ConnectingSqlTest("sitemap") {}
  // The statements run, matched or not, with their parameters.
  std::vector<std::pair<wstr, std::vector<wstr>>> Ran() const {
    std::vector<std::pair<wstr, std::vector<wstr>>> out;
    for (const LoggedStatement& s : odbc.Statements()) {
      std::vector<wstr> params;
      for (const auto& p : s.params) params.push_back(p.value);
      out.emplace_back(s.text, params);
    }
    return out;
  }
  // Counts statements that contain the fragment. The comparison is case-sensitive, so a fragment
  // has to be spelled as the client writes its SQL.
  size_t CountRan(const std::string& fragment) const {
    size_t n = 0;
    for (const auto& [textRun, params] : Ran()) n += text::ToUtf8(textRun).find(fragment) != std::string::npos;
    return n;
  }

};

SqlScript& ContentDatabaseRows(SqlScript& s) {
  // The listed database is matched by its name as the first parameter. The statement after it has
  // no parameter condition and gives other names an empty result, which is how a database unknown
  // to the farm looks.
  s.Statement().Match("from objects").Param(1, u"WSS_Content_HR").Result({"Id:nvarchar", "Name:nvarchar"}).Row({"{DB-HR}", "WSS_Content_HR"});
  s.Statement().Match("from objects").Result({"Id:nvarchar", "Name:nvarchar"});
  return s;
}

TEST_F(SiteSqlTest, ConfigDatabaseLoadsTheSitesOfTheContentDatabaseInLoadOrder) {
  SqlScript s;
  ContentDatabaseRows(s);
  s.Statement()
      .Match("from siteMap where DatabaseId = ?")
      .Absent("DeleteTransactionId")
      .Param(1, u"{DB-HR}")
      .Result({"ApplicationId:nvarchar", "Id:nvarchar", "Path:nvarchar", "DatabaseId:nvarchar", "HostHeaderIsSiteName:bit"})
      .Row({"{APP}", "{M}", "sites/hr", "{DB-HR}", 0})
      .Row({"{APP}", "{C}", "", "{DB-HR}", 0})
      .Row({"{APP}", "{X}", "teams", "{DB-HR}", 1})
      .Row({"{APP}", "{m}", "duplicate", "{DB-HR}", 0});
  odbc.Use(s);
  SetVersion(Version::k2010);
  ASSERT_EQ(client.OpenConfigDatabase(u"sql1", u"SharePoint_Config", u"WSS_Content_HR", u"DOM\\svc", u"pw"), 0);
  EXPECT_EQ(client.openedViaConfig, 1);
  EXPECT_EQ(client.serverName, u"sql1");
  EXPECT_EQ(client.configDatabaseName, u"SharePoint_Config");
  EXPECT_EQ(client.contentDatabaseName, u"WSS_Content_HR");
  // {m} folds to the same key as {M} and is dropped, so its path "duplicate" must not appear. The
  // others keep the order of the rows, where key order would put {C} first.
  EXPECT_EQ(Enumerate(client), (std::vector<wstr>{u"{M}", u"{C}", u"{X}"}));
  const SiteMapEntry* x = client.FindSiteById(u"{X}");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->hostHeaderIsSiteName, 1u);
  EXPECT_EQ(wstr(x->applicationId), u"{APP}");
  EXPECT_EQ(wstr(x->databaseId), u"{DB-HR}");
  EXPECT_EQ(x->urlPath, u"teams");
  EXPECT_EQ(CountRan("from siteMap"), 1u) << "no fall-back when the database has sites";
}

TEST_F(SiteSqlTest, UnlistedContentDatabaseFailsAndLeavesTheClientUnopened) {
  SqlScript s;
  ContentDatabaseRows(s);
  odbc.Use(s);
  SetVersion(Version::k2010);
  // The lookup of the database name returns no row, and that ends the opening with this status
  // before any siteMap statement runs, as the checks below confirm.
  EXPECT_EQ(client.OpenConfigDatabase(u"sql1", u"SharePoint_Config", u"WSS_Content_Other", u"u", u"p"),
            status::kSqlDiagUnreadable);
  EXPECT_EQ(client.openedViaConfig, 0);
  EXPECT_EQ(client.siteTree, nullptr);
  EXPECT_EQ(CountRan("siteMap"), 0u);
}

TEST_F(SiteSqlTest, DatabaseWithoutSitesLoadsTheFarmsSitesExceptOn2003) {
  for (Version v : {Version::k2007, Version::k2013, Version::k2003}) {
    SCOPED_TRACE(int(v));
    SqlScript s;
    // Both statements limited to one database answer with no rows, so the loader has to decide
    // whether to go on to the farm-wide select.
    s.Statement().Match("from siteMap where DatabaseId = ?").Result({"ApplicationId:nvarchar", "Id:nvarchar"});
    s.Statement().Match("EXEC proc_getSites ?").Param(1, u"{DB}").Result({"ApplicationId:nvarchar", "Id:nvarchar"});
    s.Statement()
        .Match("select Id, ApplicationId, Path, DatabaseId, HostHeaderIsSiteName from siteMap")
        .Result({"Id:nvarchar", "ApplicationId:nvarchar", "Path:nvarchar", "DatabaseId:nvarchar", "HostHeaderIsSiteName:bit"})
        .Row({"{A}", "{APP}", "a", "{DB1}", 0})
        .Row({"{B}", "{APP}", "b", "{DB2}", 1});
    ODBCClient c;
    odbc.Use(s);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.Connect(c)));
    // Connecting may log statements of its own. Clearing them makes the counts below cover just
    // the load.
    odbc.ClearLog();
    c.isSps2003 = v == Version::k2003;
    c.isSps2013 = v == Version::k2013;
    text::CopyTo(c.contentDatabaseId, sqlclient::kIdChars, u"{DB}");
    EXPECT_EQ(c.LoadSitesOfDatabase(), 0);
    auto ran = Ran();
    // On 2003 the empty answer is final: one statement, no sites, and still a result of 0.
    if (v == Version::k2003) {
      ASSERT_EQ(ran.size(), 1u);
      EXPECT_EQ(c.siteTree, nullptr);
      continue;
    }
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].second, std::vector<wstr>{u"{DB}"});
    // The second statement is the farm-wide one. On 2013 it also filters on DeleteTransactionId,
    // and on 2007 it must not name that column.
    const bool deletedFilter = text::ToUtf8(ran[1].first).find("DeleteTransactionId = 0x") != std::string::npos;
    EXPECT_EQ(deletedFilter, v == Version::k2013);
    EXPECT_EQ(Enumerate(c), (std::vector<wstr>{u"{A}", u"{B}"}));
    // The farm-wide select returns Id before ApplicationId, while the per-database statements have
    // them the other way round. These checks would catch a loader that mixed up the two orders.
    EXPECT_EQ(wstr(c.FindSiteById(u"{A}")->applicationId), u"{APP}");
    EXPECT_EQ(wstr(c.FindSiteById(u"{B}")->databaseId), u"{DB2}");
    EXPECT_TRUE(c.AnySiteIsHostHeader());
  }
}

// ---- live lookups ---------------------------------------------------------------------------

TEST_F(SiteSqlTest, ResolveUrlCutsTheSitePathOffTheFrontOfTheWebPathOnly) {
  SqlScript s;
  s.Statement().Match("select Id from Sites where FullUrl = ?").Result({"Id:nvarchar"}).Row({"{SITE}"});
  // The second parameter must be the {SITE} found by the statement above, so a web id comes back
  // only if the site id was passed on.
  s.Statement().Match("select Id from Webs where FullUrl = ? and SiteId = ?").Param(2, u"{SITE}").Result({"Id:nvarchar"}).Row({"{WEB}"});
  Start(s, Version::k2010);
  struct Case {
    const wchar* siteUrl;
    const wchar* webUrl;
    uint8_t hosted;
    const wchar* targetUrl;
    const wchar* webPath;
  } cases[] = {
      {u"http://host/sites/a", u"sites/a/team", 0, u"http://new/sites/a", u"team"},
      {u"http://host/a", u"a/banana/a", 0, u"http://new/a", u"banana/a"},
      {u"http://host/a", u"ab/team", 0, u"http://new/a", u"ab/team"},
      {u"http://host/Sites/A", u"sites/a", 0, u"http://new/Sites/A", u""},
      {u"http://host", u"sites/a/team", 0, u"http://new/", u"sites/a/team"},
      {u"http://host/sites/a", u"/sites/a/x", 1, u"http://host/sites/a", u"sites/a/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.webUrl));
    client.hostedMode = c.hosted;
    wstr target = u"http://new/", webPath, siteId, webId;
    EXPECT_EQ(client.ResolveUrl(c.siteUrl, c.webUrl, target, webPath, siteId, webId, 0, u""), 0);
    EXPECT_EQ(target, c.targetUrl);
    EXPECT_EQ(webPath, c.webPath);
    EXPECT_EQ(siteId, u"{SITE}");
    EXPECT_EQ(webId, u"{WEB}");
  }
  auto ran = Ran();
  ASSERT_GE(ran.size(), 2u);
  // Entries 0 and 1 belong to the first case. The site is looked up by its full URL and the web by
  // its uncut path, so the cutting affects the outputs and not the queries.
  EXPECT_EQ(ran[0].second, std::vector<wstr>{u"http://host/sites/a"});
  EXPECT_EQ(ran[1].second, (std::vector<wstr>{u"sites/a/team", u"{SITE}"}));
}

TEST_F(SiteSqlTest, ResolveUrlInHostHeaderModes) {
  SqlScript s;
  s.Statement().Match("where HostHeader = ?").Param(1, u"hr.example.com").Result({"Id:nvarchar"}).Row({"{HOSTED}"});
  // "sites/hrx" comes before "sites/hr", so a match by bare characters or by the first row would
  // be noticed in the second call.
  s.Statement().Match("parentWebid is null").Result({"FullUrl:nvarchar", "SiteId:nvarchar"})
      .Row({"sites/hrx", "{HRX}"}).Row({"sites/hr", "{HR}"}).Row({"", "{ROOT}"});
  s.Statement().Match("from Webs where FullUrl = ? and SiteId = ?").Result({"Id:nvarchar"}).Row({"{WEB}"});
  Start(s, Version::k2010);
  wstr target, webPath, siteId, webId;
  // With a host name given, the target is built from that name and the web path stays whole. The
  // first argument plays no part in either result.
  EXPECT_EQ(client.ResolveUrl(u"ignored", u"docs", target, webPath, siteId, webId, 1, u"hr.example.com"), 0);
  EXPECT_EQ(target, u"http://hr.example.com");
  EXPECT_EQ(siteId, u"{HOSTED}");
  EXPECT_EQ(webPath, u"docs");

  // The call before overwrote target, so the base address has to be put back.
  target = u"http://new/";
  // An empty host name makes the client look among the root webs instead. "sites/hr" is the
  // longest one that fits "sites/hr/team", so it goes onto the target and "team" remains.
  EXPECT_EQ(client.ResolveUrl(u"ignored", u"sites/hr/team", target, webPath, siteId, webId, 1, u""), 0);
  EXPECT_EQ(target, u"http://new/sites/hr");
  EXPECT_EQ(siteId, u"{HR}");
  EXPECT_EQ(webPath, u"team");
  EXPECT_EQ(webId, u"{WEB}");
}

TEST_F(SiteSqlTest, RootWebOfAUrlIsTheLongestWholeSegmentPrefix) {
  SqlScript s;
  s.Statement().Match("parentWebid is null").Result({"FullUrl:nvarchar", "SiteId:nvarchar"})
      .Row({"sites/hr/team", "{TEAM}"}).Row({"sites/hr", "{HR}"}).Row({"", "{ROOT}"}).Row({"x", "{X}"});
  Start(s, Version::k2010);
  struct Case {
    const wchar* url;
    const wchar* site;
    const wchar* root;
  } cases[] = {
      {u"sites/hr/team/a", u"{TEAM}", u"sites/hr/team"},
      {u"SITES/HR/docs", u"{HR}", u"sites/hr"},
      {u"sites/hr", u"{HR}", u"sites/hr"},
      {u"sites/hrx", u"{ROOT}", u""},
      {u"", u"{ROOT}", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.url));
    // Both outputs start with old text, because the root web's path is empty and an output left
    // untouched could otherwise pass for it.
    wstr site = u"old", root = u"old";
    // For "SITES/HR/docs" case is ignored and "sites/hr" wins over the empty root path.
    // "sites/hrx" shares its letters but not a whole segment, so it falls back to the root.
    EXPECT_EQ(client.FindRootWebForUrl(c.url, site, root), 0);
    EXPECT_EQ(site, c.site);
    EXPECT_EQ(root, c.root);
  }
}

TEST_F(SiteSqlTest, HostNameOfASite) {
  SqlScript s;
  s.Statement().Match("select FullUrl from Sites where ID = ?").Param(1, u"{S}").Result({"FullUrl:nvarchar"}).Row({"http://portal.example:80/sites/s"});
  s.Statement().Match("select FullUrl from Sites where ID = ?").Param(1, u"{NONE}").Result({"FullUrl:nvarchar"});
  // Answers the ids not named above, such as {FAIL}, with an error. The HostHeader statements
  // below are arranged in the same way.
  s.Statement().Match("select FullUrl from Sites where ID = ?").Error("42S02", 208, "Invalid object name 'Sites'.");
  s.Statement().Match("select HostHeader from Sites where Id = ?").Param(1, u"{S}").Result({"HostHeader:nvarchar"}).Row({"hr.example"});
  s.Statement().Match("select HostHeader from Sites where Id = ?").Param(1, u"{NULL}").Result({"HostHeader:nvarchar"}).Row({nullptr});
  s.Statement().Match("select HostHeader from Sites where Id = ?").Error("08S01", 0, "link failure");
  Start(s, Version::k2003);
  wstr host = u"old";
  EXPECT_TRUE(client.GetSiteUrlAndHostHeader(u"{S}", host));
  EXPECT_EQ(host, u"portal.example:80");
  // No row counts as an answer with an empty host, while a failed statement returns false. Both
  // clear the old text.
  EXPECT_TRUE(client.GetSiteUrlAndHostHeader(u"{NONE}", host));
  EXPECT_EQ(host, u"");
  host = u"old";
  EXPECT_FALSE(client.GetSiteUrlAndHostHeader(u"{FAIL}", host)) << "a failed statement is not an answer";
  EXPECT_EQ(host, u"");

  // From here the host comes from the HostHeader column, and a NULL there returns false.
  SetVersion(Version::k2010);
  EXPECT_TRUE(client.GetSiteUrlAndHostHeader(u"{S}", host));
  EXPECT_EQ(host, u"hr.example");
  EXPECT_FALSE(client.GetSiteUrlAndHostHeader(u"{NULL}", host));
  EXPECT_FALSE(client.GetSiteUrlAndHostHeader(u"{FAIL}", host));
}

TEST_F(SiteSqlTest, SitesWaitingForDeletionAreDeletedAndNotAnswered) {
  SqlScript s;
  s.Statement().Match("select siteid from Webs where FullUrl = ?").Param(1, u"sites/old").Result({"siteid:nvarchar"}).Row({"{GONE}"});
  s.Statement().Match("select siteid from Webs where FullUrl = ?").Param(1, u"sites/both").Result({"siteid:nvarchar"})
      .Row({"{GONE}"}).Row({"{LIVE}"});
  // {GONE} is listed for deletion, and the statement after this one reports other ids as not
  // listed.
  s.Statement().Match("from SiteDeletion where SiteId = ?").Param(1, u"{GONE}").Result({"siteid:nvarchar"}).Row({"{GONE}"});
  s.Statement().Match("from SiteDeletion where SiteId = ?").Result({"siteid:nvarchar"});
  s.Statement().Match("exec proc_DeleteSite ?").RowCount(1);
  s.Statement().Match("select SiteId from Webs where FullUrl = ?").Param(1, u"sites/old").Result({"SiteId:nvarchar"}).Row({"{GONE}"});
  s.Statement().Match("FullUrl = '' and ParentWebId is null").Result({"SiteId:nvarchar"}).Row({"{ROOT}"});
  Start(s, Version::k2010);

  // The URL's one site is waiting for deletion, so the query itself deletes it and then answers
  // that nothing is there. Callers should expect this lookup to change the database.
  EXPECT_FALSE(client.SiteUrlExists(u"sites/old", 1, u""));
  auto ran = Ran();
  ASSERT_FALSE(ran.empty());
  EXPECT_EQ(ran.back().first, u"exec proc_DeleteSite ?");
  EXPECT_EQ(ran.back().second, std::vector<wstr>{u"{GONE}"});

  odbc.ClearLog();
  wstr site = u"old";
  // Two webs share the URL. The first row's site is deleted and the search goes on to {LIVE},
  // which overwrites the old text.
  EXPECT_EQ(client.FindSiteIdForUrl(u"sites/both", site, u""), 0);
  EXPECT_EQ(site, u"{LIVE}");
  EXPECT_EQ(CountRan("proc_DeleteSite"), 1u);
  EXPECT_TRUE(client.SiteUrlExists(u"sites/both", 1, u""));

  odbc.ClearLog();
  EXPECT_FALSE(client.GetSiteIdByWebUrl(u"sites/old"));
  EXPECT_EQ(CountRan("proc_DeleteSite"), 1u);
  // An empty URL takes another statement, which asks for the root web by its missing parent.
  EXPECT_TRUE(client.GetSiteIdByWebUrl(u""));
  EXPECT_EQ(CountRan("SELECT SiteId From Webs where FullUrl = '' and ParentWebId is null"), 1u);

  // SharePoint 2007 takes the first row and deletes nothing.
  SetVersion(Version::k2007);
  odbc.ClearLog();
  EXPECT_EQ(client.FindSiteIdForUrl(u"sites/both", site, u""), 0);
  EXPECT_EQ(site, u"{GONE}");
  EXPECT_EQ(CountRan("SiteDeletion"), 0u);
}

TEST_F(SiteSqlTest, SiteUrlExistsCountsRowsOn2003AndForWebs) {
  SqlScript s;
  s.Statement().Match("select siteid from Webs where FullUrl = ?").Result({"siteid:nvarchar"}).Row({"{S}"});
  s.Statement().Match("select count(*) from Sites where FullUrl = ?").Param(1, u"sites/a").Result({"n:int"}).Row({1});
  s.Statement().Match("select count(*) from Webs where FullUrl = ?").Param(1, u"sites/a").Result({"n:int"}).Row({0});
  s.Statement().Match("from sites where hostheader = ?").Param(1, u"h.example").Result({"id:nvarchar"});
  Start(s, Version::k2003);
  // The second argument picks the table: 1 counts in Sites and 0 in Webs. The script gives 1 and 0
  // for the same URL, so a mix-up would turn both answers round.
  EXPECT_TRUE(client.SiteUrlExists(u"sites/a", 1, u""));
  EXPECT_FALSE(client.SiteUrlExists(u"sites/a", 0, u""));
  SetVersion(Version::k2007);
  EXPECT_TRUE(client.SiteUrlExists(u"sites/a", 1, u"")) << "a site id answers for a site collection";
  EXPECT_FALSE(client.SiteUrlExists(u"sites/a", 1, u"h.example"));
  // The one count over Sites is from the 2003 call. The 2007 calls look for a site id instead.
  EXPECT_EQ(CountRan("count(*) from Sites"), 1u);
  bool exists = false;
  // This overload returns the status and puts the answer in exists, so a missing site gives 0 with
  // false, apart from a query that failed.
  EXPECT_EQ(client.SiteUrlExists(u"sites/a", 1, u"", &exists), 0);
  EXPECT_TRUE(exists);
  EXPECT_EQ(client.SiteUrlExists(u"sites/a", 1, u"h.example", &exists), 0) << "no site of the host header";
  EXPECT_FALSE(exists);
}

TEST_F(SiteSqlTest, DeleteStatementsBindEveryText) {
  SqlScript s;
  s.Statement().Match("proc_DeleteSite").RowCount(1);
  s.Statement().Match("proc_DeleteItemVersion").RowCount(1);
  Start(s, Version::k2013);
  // The quote and semicolon would change the statement if the text were pasted into it. The checks
  // below find the text unchanged among the parameters and not in the SQL.
  const wstr hostile = u"{S}'; drop table Sites;--";
  EXPECT_EQ(client.DeleteSite(hostile), 0);
  EXPECT_EQ(client.DeleteItemVersion(u"{SITE}", hostile, 12, 1025, 99), 0);
  SetVersion(Version::k2010);
  EXPECT_EQ(client.DeleteSite(u"{S}"), 0);
  auto ran = Ran();
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0].first, u"exec proc_DeleteSite ?, 0, 0");
  EXPECT_EQ(ran[0].second, std::vector<wstr>{hostile});
  EXPECT_NE(text::ToUtf8(ran[1].first).find("from AllLists where tp_ID = ? exec proc_DeleteItemVersion ?, @WebId, ?, 12, 1025, 0, 4"),
            std::string::npos);
  // The same text is bound twice, once to look up the web in AllLists and once for the procedure,
  // with the site id between them. The numbers 12 and 1025 are written into the statement itself.
  EXPECT_EQ(ran[1].second, (std::vector<wstr>{hostile, u"{SITE}", hostile}));
  EXPECT_EQ(ran[2].first, u"exec proc_DeleteSite ?");
}

TEST_F(SiteSqlTest, FailedStatementsGiveTheirDiagnosticsStatus) {
  SqlScript s;
  // With no Match, this answers each statement with native error 2627, which SQL Server uses for a
  // primary key violation, so the calls below see the same failure.
  s.Statement().Error("42000", 2627, "Violation of PRIMARY KEY constraint");
  Start(s, Version::k2010);
  wstr id = u"kept";
  EXPECT_EQ(client.GetSiteOrWebIdByUrl(u"u", id, 1, u""), status::kSqlDuplicateKey);
  EXPECT_EQ(id, u"kept");
  EXPECT_EQ(client.GetSiteIdByHostHeader(u"h", id), status::kSqlDuplicateKey);
  EXPECT_EQ(client.FindSiteIdForUrl(u"u", id, u""), status::kSqlDuplicateKey);
  EXPECT_EQ(client.DeleteSite(u"{S}"), status::kSqlDuplicateKey);
  // Functions that return a bool cannot pass the status on, so a failure reads as false here. Use
  // the overload with the exists output where the difference matters.
  EXPECT_FALSE(client.IsSitePendingDeletion(u"{S}"));
  EXPECT_FALSE(client.SiteUrlExists(u"u", 0, u""));
  // Starts as true, so the false expected after the failure must have been written by the call.
  bool exists = true;
  EXPECT_EQ(client.SiteUrlExists(u"u", 1, u"", &exists), status::kSqlDuplicateKey) << "a failed query is not absence";
  EXPECT_FALSE(exists);
  EXPECT_EQ(client.LoadAllSites(), status::kSqlDuplicateKey);
}

}  // namespace
