// Users and principals of a live target and the object-id cache, through
// unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "support/registry.h"
#include "support/sqlscript.h"

namespace {

// Allocations of this size without exceptions fail while it is not 0.
size_t g_failNothrowSize = 0;

}  // namespace

// Replaces the global new that reports failure as null, for the whole test program. A request of
// exactly g_failNothrowSize bytes gets null; others go to the throwing form. Its exception is
// turned into null here, because one that left a noexcept function would end the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_failNothrowSize != 0 && n == g_failNothrowSize) return nullptr;
  try {
    return ::operator new(n);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using sqlclient::ODBCClient;
using sqlclient::PrincipalInfo;
using sqlclient::SiteGroupInfo;
using testsupport::Cell;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

const wstr kSite = u"{5D2E2B9A-0C3E-4F1B-9E0A-7A1B2C3D4E5F}";

// The principal row: id, then columns 2 to 8.
SqlScript::Rule& PrincipalResult(SqlScript::Rule& rule) {
  // Returns the rule so that a caller can chain Row. A rule left without a Row answers with an
  // empty result, which is how the tests stand for an unknown login.
  return rule.Result({"tp_ID:int", "tp_SiteID:uniqueidentifier", "tp_Login:nvarchar", "tp_Title:nvarchar",
                      "tp_Email:nvarchar", "tp_Notes:nvarchar", "tp_SiteAdmin:smallint", "tp_DomainGroup:smallint"});
}

// A test fills a script with rules, connects through Start, calls the client and then checks the
// outputs, the logged statements and the log lines. Tests that call GetUserInformation hand the
// script over with Use instead, since that method connects by itself. Where two rules match one
// procedure, the one for a certain login comes first and the general one after it.
class UsersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running; TearDown still runs.
    ASSERT_TRUE(registry.ok());
    quessel::SetProduct(0);
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { lines.push_back(l.text); });
  }
  void TearDown() override {
    // The hook captures this fixture, so it has to go before the members are destroyed. A line
    // logged while the client disconnects would otherwise be written to a vector that no longer
    // exists.
    nistrel::SetLogHook(nullptr);
    quessel::SetProduct(-1);
  }

  // Every operation detects the version first: both forms are answered.
  static SqlScript WithVersion() {
    // A new client is marked SharePoint 2003 and asks SystemVersion. The 14.0 answer moves the
    // mark to 2010, after which a detection asks proc_GetVersion. The rules have no Times limit,
    // so they go on answering however often the version is detected.
    SqlScript script;
    script.Statement().Match("SystemVersion").Result({"Version:nvarchar"}).Row({"14.0.7015.1000"});
    script.Statement().Match("proc_GetVersion").Result({"Version:nvarchar"}).Row({"14.0.7015.1000"});
    return script;
  }
  void Start(const SqlScript& script) {
    odbc.Use(script);
    // A failed assertion here leaves Start but not the test that called it. The log is cleared
    // after connecting, so the tests count just the statements of their own calls.
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.Connect(client)));
    odbc.ClearLog();
  }
  // The statements of the security procedures, without the version queries.
  std::vector<testsupport::LoggedStatement> Calls() const {
    // Filtering by the common start of the procedure names keeps the expected counts independent
    // of how many version queries ran in between.
    std::vector<testsupport::LoggedStatement> out;
    for (auto& s : odbc.Statements()) {
      if (s.text.find(u"proc_Sec") != wstr::npos) out.push_back(s);
    }
    return out;
  }

  testsupport::TempRegistry registry{"sqlusers"};
  ScriptedOdbc odbc;  // declared before the client: the client disconnects first
  ODBCClient client;
  std::vector<std::string> lines;
};

// ---- principal by login --------------------------------------------------------------

TEST_F(UsersTest, GetUserIdNormalisesADoubledBackslashOnly) {
  struct Case {
    const char16_t* login;
    const char16_t* sent;
  } cases[] = {
      {u"OTHER\\user", u"OTHER\\user"},
      {u"DOMAIN\\\\user", u"DOMAIN\\user"},        // two adjacent: one goes
      {u"a\\b\\c", u"a\\bc"},                      // two apart: the second goes
      {u"a\\b\\c\\d", u"a\\b\\c\\d"},              // three: unchanged
      {u"\\\\\\DOMAIN", u"\\\\\\DOMAIN"},
      {u"Contoso\\\\John.Smith", u"Contoso\\John.Smith"},  // case is kept
      {u"i:0#.w|contoso\\o'brien", u"i:0#.w|contoso\\o'brien"},
      {u"user", u"user"},
      {u"", u""},
  };
  SqlScript script = WithVersion();
  for (size_t i = 0; i < std::size(cases); ++i) {
    PrincipalResult(script.Statement()
                        .Match("exec proc_SecGetPrincipalByLogin ?, ?")
                        .Param(1, kSite)
                        .Param(2, cases[i].sent))
        .Row({static_cast<int>(100 + i), nullptr, cases[i].sent, "t", "e", nullptr, 0, 0});
  }
  Start(script);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(text::ToUtf8(cases[i].login));
    int32_t id = -1;
    EXPECT_EQ(client.GetUserId(cases[i].login, kSite, &id), 0);
    EXPECT_EQ(id, static_cast<int32_t>(100 + i));
  }
  auto calls = Calls();
  // One procedure call per lookup, in the order of the cases. Both size checks are fatal because
  // the indexing below relies on them; the login is the second parameter, at index 1.
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].params.size(), 2u);
    EXPECT_EQ(calls[i].params[1].value, cases[i].sent);
    EXPECT_EQ(calls[i].text.find(u"DOMAIN"), wstr::npos) << "logins are parameters";
  }
  EXPECT_TRUE(client.isSps2010) << "the version was detected";
}

TEST_F(UsersTest, GetUserIdOfAnUnknownLoginLeavesThePresetId) {
  SqlScript script = WithVersion();
  // Matches the login after normalising and returns no row. Had both backslashes been sent, the
  // general rule below would answer with an error, and the status would not be 0.
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin").Param(2, u"DOMAIN\\nobody"));
  script.Statement().Match("proc_SecGetPrincipalByLogin").Error("42000", 2812, "Could not find stored procedure");
  Start(script);
  int32_t id = -1;
  EXPECT_EQ(client.GetUserId(u"DOMAIN\\\\nobody", kSite, &id), 0);
  EXPECT_EQ(id, -1);

  // Drops the lines logged so far, so that the count below belongs to the failing lookup alone:
  // first the line naming the operation, then the diagnostic record.
  lines.clear();
  EXPECT_EQ(client.GetUserId(u"DOMAIN\\x", kSite, &id), status::kSqlDiagUnreadable);
  EXPECT_EQ(id, -1);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "GetUserId() - unable to get user information");
  EXPECT_NE(lines[1].find("Native Error(2812)"), std::string::npos);
  EXPECT_EQ(odbc.Events("alloc").size(), odbc.Events("free").size()) << "every statement is freed";
}

TEST_F(UsersTest, CheckForUserInfoReadsThePrincipalRowAsGiven) {
  // The login has 7 + 40 = 47 characters. A column of 64 bytes holds 32 UTF-16 units including the
  // terminator, so 31 remain: the domain with its backslash and 24 times x.
  const std::string longLogin = "DOMAIN\\" + std::string(40, 'x');
  SqlScript script = WithVersion();
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin").Param(2, u"DOMAIN\\\\user"))
      .Row({42, "{SITE}", longLogin, "User Title", "user@example.com", "notes", 1, 7});
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin"));
  Start(script);

  auto record = std::make_unique<PrincipalInfo>();
  // Presets the upper half to show how wide the write is. The smallint 1 changes the low 16 bits
  // and gives 0xABCD0001; a 32-bit write would have left 1.
  record->column7 = 0xABCD0000u;
  EXPECT_EQ(client.CheckForUserInfo(kSite, u"DOMAIN\\\\user", *record), 0) << "the login is not normalised";
  EXPECT_EQ(record->principalId, 42u);
  EXPECT_EQ(text::ToUtf8(record->column3), longLogin.substr(0, 31)) << "column 3 reads 64 bytes";
  EXPECT_EQ(wstr(record->column4), u"User Title");
  EXPECT_EQ(wstr(record->column5), u"user@example.com");
  EXPECT_EQ(record->column7, 0xABCD0001u) << "a 16-bit value into the low half";
  EXPECT_EQ(record->column8, 7u);

  // With a single backslash the login falls to the general rule, which has no row. Unlike
  // GetUserId, which answers 0 for this, CheckForUserInfo reports kSqlNotFound, and it leaves the
  // caller's record untouched.
  auto other = std::make_unique<PrincipalInfo>();
  other->principalId = 5;
  EXPECT_EQ(client.CheckForUserInfo(kSite, u"DOMAIN\\user", *other), status::kSqlNotFound);
  EXPECT_EQ(other->principalId, 5u);
}

TEST_F(UsersTest, SiteGroupByTitle) {
  const wstr longTitle = u"Quality Assurance Reviewers of O'Brien's Division";
  SqlScript script = WithVersion();
  script.Statement()
      .Match("exec proc_SecGetSiteGroupByTitle ?, ?")
      .Param(1, kSite)
      .Param(2, longTitle)
      .Result({"ID:int", "Title:nvarchar"})
      .Row({9, longTitle});
  script.Statement().Match("proc_SecGetSiteGroupByTitle").Result({"ID:int", "Title:nvarchar"});
  Start(script);

  auto group = std::make_unique<SiteGroupInfo>();
  EXPECT_EQ(client.GetSiteGroupByTitle(kSite, longTitle, *group), 0);
  EXPECT_EQ(group->groupId, 9u);
  EXPECT_EQ(wstr(group->title), longTitle.substr(0, 31));
  // Not found is a status of its own here, and the group filled by the call before keeps its id.
  EXPECT_EQ(client.GetSiteGroupByTitle(kSite, u"Nobody", *group), status::kSqlNotFound);
  EXPECT_EQ(group->groupId, 9u);
}

// ---- the client's own principal ---------------------------------------------------------

TEST_F(UsersTest, GetUserInformationKeepsThePrincipalOfTheLogin) {
  SqlScript script = WithVersion();
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin").Param(2, u"DOMAIN\\svc"))
      .Row({12, "{SITE}", "DOMAIN\\svc", "Service", "", "", 0, 0});
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin"));
  // No Connect here: GetUserInformation is given the server, database and credentials and opens
  // the connection itself.
  odbc.Use(script);

  EXPECT_EQ(client.GetUserInformation(u"sql1", u"WSS_Content", u"DOMAIN\\svc", kSite.c_str(), u"u", u"pw"), 0);
  ASSERT_NE(client.principal, nullptr);
  EXPECT_EQ(client.principal->principalId, 12u);
  EXPECT_EQ(wstr(client.principal->column4), u"Service");
  // Comparing the pointer afterwards shows that the principal was neither released nor replaced,
  // which equal contents alone would not prove.
  const PrincipalInfo* kept = client.principal;

  // An unknown login leaves the principal as it was.
  EXPECT_EQ(client.GetUserInformation(u"sql1", u"WSS_Content", u"DOMAIN\\other", kSite.c_str(), u"u", u"pw"), 0);
  EXPECT_EQ(client.principal, kept);

  // A second known login replaces it (the first is released: the sanitizer
  // pass reports a leak otherwise).
  EXPECT_EQ(client.GetUserInformation(u"sql1", u"WSS_Content", u"DOMAIN\\svc", kSite.c_str(), u"u", u"pw"), 0);
  // Checked by content and not by address, since the new principal may be allocated where the
  // released one was.
  ASSERT_NE(client.principal, nullptr);
  EXPECT_EQ(client.principal->principalId, 12u);
}

TEST_F(UsersTest, FailedLookupsSayWhichOperationFailed) {
  SqlScript script = WithVersion();
  script.Statement().Match("proc_SecGetPrincipalByLogin").Error("42000", 2812, "Could not find stored procedure");
  script.Statement().Match("proc_SecGetSiteGroupByTitle").Error("42000", 2812, "Could not find stored procedure");
  odbc.Use(script);
  struct Case {
    const char* name;
    std::function<int32_t()> run;
    const char* first;  // null: the diagnostic records only
  };
  // The cases capture these by reference, so they have to be declared before the array and outlive
  // the loop.
  auto record = std::make_unique<PrincipalInfo>();
  auto group = std::make_unique<SiteGroupInfo>();
  int32_t id = -1;
  const Case cases[] = {
      {"GetUserId", [&] { return client.GetUserId(u"D\\u", kSite, &id); },
       "GetUserId() - unable to get user information"},
      {"CheckForUserInfo", [&] { return client.CheckForUserInfo(kSite, u"D\\u", *record); },
       "CheckForUserInfo() - unable to get user information"},
      {"GetUserInformation",
       [&] { return client.GetUserInformation(u"sql1", u"WSS_Content", u"D\\u", kSite.c_str(), u"u", u"pw"); },
       "GetUserInformation() - unable to get user information"},
      {"GetSiteGroupByTitle", [&] { return client.GetSiteGroupByTitle(kSite, u"T", *group); }, nullptr},
  };
  // The lookups other than GetUserInformation take no connection data and need the client
  // connected beforehand.
  ASSERT_TRUE(SQL_SUCCEEDED(odbc.Connect(client)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    EXPECT_EQ(c.run(), status::kSqlDiagUnreadable);
    ASSERT_FALSE(lines.empty());
    // With a name expected, the log holds exactly that line and one diagnostic record.
    // GetSiteGroupByTitle has none, so just its last line is checked.
    if (c.first) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], c.first);
    }
    EXPECT_NE(lines.back().find("Native Error(2812)"), std::string::npos);
  }
}

TEST_F(UsersTest, APrincipalThatCannotBeAllocatedLeavesNone) {
  SqlScript script = WithVersion();
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin")).Row({12, "", "D\\svc", "", "", "", 0, 0});
  odbc.Use(script);
  ASSERT_EQ(client.GetUserInformation(u"sql1", u"WSS_Content", u"D\\svc", kSite.c_str(), u"u", u"pw"), 0);
  ASSERT_NE(client.principal, nullptr);
  // Set after the first lookup has stored a principal, and put back to 0 straight after the
  // second, so that no other allocation of this size fails. The call still answers 0, but the
  // pointer ends up null instead of keeping the earlier principal, unlike after an unknown login.
  g_failNothrowSize = sizeof(PrincipalInfo);
  EXPECT_EQ(client.GetUserInformation(u"sql1", u"WSS_Content", u"D\\svc", kSite.c_str(), u"u", u"pw"), 0);
  g_failNothrowSize = 0;
  EXPECT_EQ(client.principal, nullptr) << "the principal held before is released";
}

TEST_F(UsersTest, GetUserInformationAgainstAnUnreachableServer) {
  SqlScript script = WithVersion();
  script.Connect().Error("08001", 53, "Could not open a connection to SQL Server [53].");
  // This rule would yield a principal if a lookup got through, so the null pointer and the empty
  // call list show that none was sent. The status is 0 even without a connection: a caller has to
  // look at the principal to know whether there is one.
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin")).Row({12, "", "", "", "", "", 0, 0});
  odbc.Use(script);
  EXPECT_EQ(client.GetUserInformation(u"nowhere", u"WSS_Content", u"DOMAIN\\svc", kSite.c_str(), u"u", u"pw"), 0);
  EXPECT_EQ(client.principal, nullptr);
  EXPECT_TRUE(Calls().empty());
}

// ---- the object-id cache ---------------------------------------------------------------

TEST_F(UsersTest, CachedPrincipalsResolveToTheTargetsIds) {
  SqlScript script = WithVersion();
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin").Param(2, u"DOMAIN\\alice"))
      .Row({301, "", "DOMAIN\\alice", "Alice", "", "", 0, 0});
  PrincipalResult(script.Statement().Match("proc_SecGetPrincipalByLogin"));
  script.Statement()
      .Match("proc_SecGetSiteGroupByTitle")
      .Param(2, u"Site Owners")
      .Result({"ID:int", "Title:nvarchar"})
      .Row({44, "Site Owners"});
  script.Statement().Match("proc_SecGetSiteGroupByTitle").Result({"ID:int", "Title:nvarchar"});
  Start(script);

  uint8_t systemId[128];
  // The values 1 to 128 differ from each other and from zero, so a shortened or shifted copy fails
  // the comparison below.
  for (int i = 0; i < 128; ++i) systemId[i] = static_cast<uint8_t>(i + 1);
  // The third argument is the kind, 2 for a user and 1 for a site group. The kind decides which
  // fields are kept and whether the id is resolved by login or by title.
  client.CacheObject(7, u"DOMAIN\\alice", 2, u"", -1, u"alice@example.com", u"Alice", 0, 1, systemId);
  client.CacheObject(8, u"DOMAIN\\gone", 2, u"", -1, u"", u"Gone", 0, 0, nullptr);
  client.CacheObject(3, u"Site Owners", 1, u"Owners of the site", 7, u"", u"", 0, 0, nullptr);
  client.CacheObject(4, u"Deleted Group", 1, u"", 7, u"", u"", 0, 0, nullptr);
  // A site group with a user's id stays cached as the user.
  client.CacheObject(7, u"Visitors", 1, u"later", 3, u"", u"", 0, 0, nullptr);

  EXPECT_EQ(client.GetCachedObjectKind(7), 2);
  EXPECT_EQ(client.GetCachedObjectKind(3), 1);
  EXPECT_EQ(client.GetCachedObjectKind(99), -1);

  auto alice = client.GetCachedObject(7);
  EXPECT_EQ(alice.name, u"DOMAIN\\alice");
  EXPECT_EQ(alice.sourceId, 7);
  EXPECT_EQ(alice.email, u"alice@example.com");
  EXPECT_EQ(alice.siteAdmin, 1);
  EXPECT_EQ(alice.description, u"") << "group fields stay empty for a user";
  EXPECT_EQ(std::memcmp(alice.systemId, systemId, 128), 0);
  auto owners = client.GetCachedObject(3);
  EXPECT_EQ(owners.description, u"Owners of the site");
  EXPECT_EQ(owners.owner, 7);
  EXPECT_EQ(owners.email, u"");
  auto none = client.GetCachedObject(99);
  EXPECT_EQ(none.kind, -1);
  EXPECT_TRUE(none.name.empty() && none.title.empty() && none.description.empty());

  // The cached name is looked up on the target: source id 7 becomes alice's login and then 301,
  // source id 3 becomes the group title and then 44. A name without a row on the target gives -1,
  // the same as an id that was not cached.
  EXPECT_EQ(client.ResolveCachedPrincipalId(kSite, 7), 301);
  EXPECT_EQ(client.ResolveCachedPrincipalId(kSite, 3), 44) << "the target's id, not the source id";
  EXPECT_EQ(client.ResolveCachedPrincipalId(kSite, 8), -1) << "a login the target does not know";
  EXPECT_EQ(client.ResolveCachedPrincipalId(kSite, 4), -1);
  EXPECT_EQ(client.ResolveCachedPrincipalId(kSite, 99), -1);

  // Each resolution asks the target again; an unknown id asks nothing.
  auto calls = Calls();
  // Ids 7, 3, 8 and 4 make one call each, and 99 makes none. Resolving 7 once more adds a fifth
  // call, so the target's id is not remembered.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].params[1].value, u"DOMAIN\\alice");
  EXPECT_EQ(calls[1].params[1].value, u"Site Owners");
  EXPECT_EQ(client.ResolveCachedPrincipalId(kSite, 7), 301);
  EXPECT_EQ(Calls().size(), 5u);
}

}  // namespace
