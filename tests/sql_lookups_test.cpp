// Site, web and list lookups of a live target, through unixODBC and the
// scripted driver.
#include "itemfs/restore_context.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "support/sqlscript.h"

namespace {

using sqlclient::ODBCClient;
using testsupport::Cell;
using testsupport::LoggedStatement;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

// Runs each lookup against scripted result sets and checks the statement sent, the values bound to
// it and what reaches the output arguments. Start installs the script, connects the client through
// the test driver and sets the version flags by hand, so no version query takes part. Script rules
// are tried in order, which lets a narrow rule with parameters stand before a general one that
// answers everything else. Outputs are often filled with a marker such as "keep" first, because
// whether a lookup leaves, clears or replaces them differs between methods and is part of what
// callers see.
const wstr kSite = u"{5D2E2B9A-0C3E-4F1B-9E0A-7A1B2C3D4E5F}";

// There is no flag for 2007: it is the state in which the other three are all off.
enum class Version { k2003, k2007, k2010, k2013 };

// Connects the client without its own Connect, so registry settings and the
// trusted-then-credentials order play no part here. TearDown removes the log hook before the line
// list it writes to is destroyed.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { lines.push_back(l.text); });
  }
  void TearDown() override { nistrel::SetLogHook(nullptr); }

  // The script has to be in place before the connect. Clearing the log afterwards drops the
  // connect's own events, so statement counts and the comparison of allocations with frees cover
  // only the lookups.
  void Start(const SqlScript& script, Version v = Version::k2010) {
    odbc.Use(script);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.Connect(client)));
    odbc.ClearLog();
    SetVersion(v);
  }
  // Writes all three flags each time, so a test can move from one version to another without a
  // leftover flag from the last.
  void SetVersion(Version v) {
    client.isSps2003 = v == Version::k2003;
    client.isSps2010 = v == Version::k2010;
    client.isSps2013 = v == Version::k2013;
  }
  // Keeps the values in the order they were logged, so comparing the result also checks which
  // placeholder each value went to.
  std::vector<wstr> Params(const LoggedStatement& s) {
    std::vector<wstr> out;
    for (const auto& p : s.params) out.push_back(p.value);
    return out;
  }

  ScriptedOdbc odbc;  // declared first: the client disconnects before the driver's files go
  ODBCClient client;
  std::vector<std::string> lines;
};

// ---- the document library of a folder ------------------------------------------------

TEST_F(LookupTest, DocLibraryIsMatchedAtAFolderBoundaryOnly) {
  SqlScript script;
  // Library paths are built from the directory and leaf names, and a root library has an empty
  // directory and so no leading slash. The rows with an empty leaf or NULL names are there to show
  // that they match no folder.
  script.Statement()
      .Match("exec proc_GetDocLibrarySizes ?")
      .Param(1, kSite)
      .Result({"Size:bigint", "ListId:nvarchar", "WebId:nvarchar", "Items:int", "Title:nvarchar",
               "DirName:nvarchar", "LeafName:nvarchar"})
      .Row({100, "{L-ROOT}", "{W-ROOT}", 1, "Documents", "", "Shared Documents"})
      .Row({100, "{L-ROOT2}", "{W-ROOT}", 1, "Documents 2", "", "Shared Documents2"})
      .Row({100, "{L-NOLEAF}", "{W-SUB}", 1, "no leaf", "sites/a", ""})
      .Row({100, "{L-EMPTY}", "{W-ROOT}", 1, "nothing", nullptr, nullptr})
      .Row({100, "{L-SUB}", "{W-SUB}", 1, "Documents", "sites/a", "Shared Documents"});
  Start(script);

  // A folder matches when it equals the library path or continues it with a slash. "Shared
  // Documents2/x" therefore belongs to the second library although the first one's path is also a
  // prefix of it, and "Shared" matches nothing.
  struct Case {
    const char16_t* parent;
    const char* list;  // nullptr: no library holds the folder
    const char* web;
    const char16_t* path;
  } cases[] = {
      {u"Shared Documents", "{L-ROOT}", "{W-ROOT}", u"Shared Documents"},
      {u"Shared Documents/2020/May", "{L-ROOT}", "{W-ROOT}", u"Shared Documents"},
      {u"Shared Documents2", "{L-ROOT2}", "{W-ROOT}", u"Shared Documents2"},
      {u"Shared Documents2/x", "{L-ROOT2}", "{W-ROOT}", u"Shared Documents2"},
      {u"sites/a/Shared Documents", "{L-SUB}", "{W-SUB}", u"sites/a/Shared Documents"},
      {u"sites/a/Shared Documents/f", "{L-SUB}", "{W-SUB}", u"sites/a/Shared Documents"},
      {u"sites/a/Shared Documents2", nullptr, nullptr, nullptr},
      {u"sites/a", nullptr, nullptr, nullptr},   // empty library paths hold nothing
      {u"shared documents/x", nullptr, nullptr, nullptr},  // case counts
      {u"Shared", nullptr, nullptr, nullptr},
      {u"", nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.parent));
    // Markers instead of empty strings, so the cases without a library can show that none of the
    // three outputs was touched.
    wstr web = u"keep-web", list = u"keep-list", path = u"keep-path";
    int32_t s = client.GetDocLibrarySizes(kSite, c.parent, web, list, path);
    if (c.list) {
      EXPECT_EQ(s, 0);
      EXPECT_EQ(list, text::FromUtf8(c.list));
      EXPECT_EQ(web, text::FromUtf8(c.web));
      EXPECT_EQ(path, c.path);
    } else {
      EXPECT_EQ(s, status::kSqlNotFound);
      EXPECT_EQ(web, u"keep-web");
      EXPECT_EQ(list, u"keep-list");
      EXPECT_EQ(path, u"keep-path");
    }
  }
  for (const auto& st : odbc.Statements()) {
    EXPECT_TRUE(st.matched) << "the site id is bound, never in the text";
    EXPECT_EQ(st.text.find(kSite), wstr::npos);
  }
}

TEST_F(LookupTest, DocLibraryOfAnOpenObjectComesFromItsRestoreContext) {
  SqlScript script;
  script.Statement()
      .Match("exec proc_GetDocLibrarySizes ?")
      .Param(1, kSite)
      .Result({"Size:bigint", "ListId:nvarchar", "WebId:nvarchar", "Items:int", "Title:nvarchar",
               "DirName:nvarchar", "LeafName:nvarchar"})
      .Row({100, "{L-SUB}", "{W-SUB}", 1, "Documents", "sites/a", "Shared Documents"});
  Start(script);

  _FILE_HAND_STRUCT handle{};
  // The handle only points to this context, so the context must outlive the call. The lookup takes
  // both the site id and the folder path from it, and the folder 2021 inside the library resolves
  // to the library itself.
  itemfs::RestoreObjectContext ctx{};
  itemfs::SetText(ctx.siteId, kSite);
  itemfs::SetText(ctx.parentPath, u"sites/a/Shared Documents/2021");
  handle.objContext = &ctx;
  wstr web, list, path;
  ASSERT_EQ(client.GetDocLibrarySizes(&handle, web, list, path), 0);
  EXPECT_EQ(list, u"{L-SUB}");
  EXPECT_EQ(web, u"{W-SUB}");
  EXPECT_EQ(path, u"sites/a/Shared Documents");

  // A handle without a context is refused just like a null handle, since neither has a site or
  // path to ask with.
  _FILE_HAND_STRUCT bare{};
  EXPECT_EQ(client.GetDocLibrarySizes(&bare, web, list, path), status::kBadParameter);
  EXPECT_EQ(client.GetDocLibrarySizes(static_cast<const _FILE_HAND_STRUCT*>(nullptr), web, list, path),
            status::kBadParameter);
}

TEST_F(LookupTest, DocLibraryNotFoundWhenNoRowsOrAFetchFails) {
  SqlScript script;
  // A result set without rows, as opposed to one that breaks or a statement that fails.
  script.Statement().Match("proc_GetDocLibrarySizes").Param(1, u"{EMPTY}").Result({"a:int"});
  // The second fetch fails, and that is the one that would have brought the matching "Docs" row.
  // The first row belongs to another library, so the search ends without a match.
  script.Statement()
      .Match("proc_GetDocLibrarySizes")
      .Param(1, u"{BROKEN}")
      .Result({"Size:int", "ListId:nvarchar", "WebId:nvarchar", "a:int", "b:int", "DirName:nvarchar",
               "LeafName:nvarchar"})
      .Row({1, "{L1}", "{W1}", 0, 0, "", "Other"})
      .Row({1, "{L2}", "{W2}", 0, 0, "", "Docs"})
      .FetchError(2, "08S01", 10054, "Communication link failure");
  script.Statement().Match("proc_GetDocLibrarySizes").Param(1, u"{FAILS}").Error("42000", 2812, "no proc");
  Start(script);
  wstr web = u"w", list = u"l", path = u"p";
  EXPECT_EQ(client.GetDocLibrarySizes(u"{EMPTY}", u"Docs", web, list, path), status::kSqlNotFound);
  // A failed fetch is reported as not found here, while a statement that fails outright gives
  // kSqlDiagUnreadable. A caller cannot tell a broken result set from a missing library by this
  // code.
  EXPECT_EQ(client.GetDocLibrarySizes(u"{BROKEN}", u"Docs", web, list, path), status::kSqlNotFound);
  EXPECT_EQ(client.GetDocLibrarySizes(u"{FAILS}", u"Docs", web, list, path), status::kSqlDiagUnreadable);
  // Joining the three one-letter markers checks in one step that none of the failures changed an
  // output.
  EXPECT_EQ(web + list + path, u"wlp");
  EXPECT_EQ(odbc.Events("alloc").size(), odbc.Events("free").size()) << "every statement is freed";
}

// ---- web and taxonomy list -----------------------------------------------------------

TEST_F(LookupTest, WebIdAndTaxonomyList) {
  SqlScript script;
  // Answers only for sites/a; the general AllWebs rule after it returns no row for any other path.
  script.Statement()
      .Match("from AllWebs")
      .Param(1, kSite)
      .Param(2, u"sites/a")
      .Result({"Id:uniqueidentifier"})
      .Row({"5A1B2C3D-0000-0000-0000-000000000001"});
  script.Statement().Match("from AllWebs").Result({"Id:uniqueidentifier"});
  // Bound to the web id returned by the first statement, so this rule matches only if that id was
  // passed on to the second.
  script.Statement()
      .Match("from AllLists")
      .Match("like 'TaxonomyHiddenList'")
      .Param(1, u"5A1B2C3D-0000-0000-0000-000000000001")
      .Result({"tp_ID:uniqueidentifier"})
      .Row({"7C000000-0000-0000-0000-00000000000A"});
  script.Statement().Match("from AllLists").Param(1, u"{PASSED-IN}").Result({"tp_ID:uniqueidentifier"});
  Start(script);

  wstr web, list;
  EXPECT_TRUE(client.GetWebIdAndTaxonomyList(kSite, u"sites/a", web, list));
  EXPECT_EQ(web, u"5A1B2C3D-0000-0000-0000-000000000001");
  EXPECT_EQ(list, u"7C000000-0000-0000-0000-00000000000A");

  // No such web and no id passed in: one statement only.
  odbc.ClearLog();
  // The web id is cleared because a leftover value would be used for the list query, and a second
  // statement would be sent.
  web.clear();
  list = u"keep";
  EXPECT_FALSE(client.GetWebIdAndTaxonomyList(kSite, u"sites/none", web, list));
  EXPECT_EQ(odbc.Statements().size(), 1u);
  EXPECT_EQ(list, u"keep");

  // No such web, but the caller's id serves for the list.
  odbc.ClearLog();
  web = u"{PASSED-IN}";
  // Returns false because the list query finds no row, even though the caller's web id was good
  // enough to ask with and is left in place.
  EXPECT_FALSE(client.GetWebIdAndTaxonomyList(kSite, u"sites/none", web, list));
  auto statements = odbc.Statements();
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(Params(statements[1]), std::vector<wstr>{u"{PASSED-IN}"});
  EXPECT_EQ(web, u"{PASSED-IN}");

  // SharePoint 2003 sends nothing.
  odbc.ClearLog();
  SetVersion(Version::k2003);
  EXPECT_FALSE(client.GetWebIdAndTaxonomyList(kSite, u"sites/a", web, list));
  EXPECT_TRUE(odbc.Statements().empty());
}

// ---- web parts -------------------------------------------------------------------------

TEST_F(LookupTest, WebPartStatementByVersionZoneAndName) {
  SqlScript script;
  // Answers every variant with the same id, so the cases differ only in the text and parameters
  // they send.
  script.Statement().Match("select tp_ID from").Result({"tp_ID:uniqueidentifier"}).Row({"{PART}"});
  Start(script);
  // An empty zone drops the order and level conditions together with the zone itself. The level
  // appears only after 2003, and 2003 also ignores the name. 2013 reads another table through
  // another index. Order 3 and level 1 are written into the text as numbers, while the page, zone
  // and name are bound.
  struct Case {
    Version version;
    const char16_t* zone;
    const char16_t* name;
    const char16_t* text;
    std::vector<wstr> params;
  } cases[] = {
      {Version::k2003, u"Left", u"Tasks",
       u"select tp_ID from WebParts with (nolock, index(WebParts_PK)) "
       u"where tp_PageUrlId = ? and tp_ZoneId = ? and tp_PartOrder = 3",
       {u"{PAGE}", u"Left"}},
      {Version::k2003, u"", u"Tasks",
       u"select tp_ID from WebParts with (nolock, index(WebParts_PK)) where tp_PageUrlId = ?", {u"{PAGE}"}},
      {Version::k2007, u"Left", u"",
       u"select tp_ID from WebParts with (nolock, index(WebParts_PK)) "
       u"where tp_PageUrlId = ? and tp_ZoneId = ? and tp_PartOrder = 3 and tp_Level = 1",
       {u"{PAGE}", u"Left"}},
      {Version::k2010, u"Left", u"Tasks",
       u"select tp_ID from WebParts with (nolock, index(WebParts_PK)) "
       u"where tp_PageUrlId = ? and tp_ZoneId = ? and tp_PartOrder = 3 and tp_Level = 1 and tp_DisplayName = ?",
       {u"{PAGE}", u"Left", u"Tasks"}},
      {Version::k2010, u"", u"Tasks",
       u"select tp_ID from WebParts with (nolock, index(WebParts_PK)) where tp_PageUrlId = ? and tp_DisplayName = ?",
       {u"{PAGE}", u"Tasks"}},
      {Version::k2013, u"Left", u"O'Brien's list",
       u"select tp_ID from AllWebParts with (nolock, index(PageUrlID_FK)) "
       u"where tp_PageUrlId = ? and tp_ZoneId = ? and tp_PartOrder = 3 and tp_Level = 1 and tp_DisplayName = ?",
       {u"{PAGE}", u"Left", u"O'Brien's list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.text));
    SetVersion(c.version);
    odbc.ClearLog();
    wstr part;
    EXPECT_TRUE(client.GetWebPartIds(u"{PAGE}", c.zone, c.name, 3, 1, part));
    EXPECT_EQ(part, u"{PART}");
    auto statements = odbc.Statements();
    ASSERT_EQ(statements.size(), 1u);
    // Compares the full text, so a changed hint, condition order or space fails the test.
    EXPECT_EQ(statements[0].text, c.text);
    EXPECT_EQ(Params(statements[0]), c.params);
  }
}

TEST_F(LookupTest, WebPartNotFoundLeavesTheIdAlone) {
  SqlScript script;
  // Only {NONE} gets an empty result; any other page id falls through to the error rule below.
  script.Statement().Match("tp_PageUrlId").Param(1, u"{NONE}").Result({"tp_ID:nvarchar"});
  script.Statement().Match("tp_PageUrlId").Error("42S02", 208, "Invalid object name");
  Start(script);
  wstr part = u"keep";
  EXPECT_FALSE(client.GetWebPartIds(u"{NONE}", u"", u"", 0, 0, part));
  EXPECT_FALSE(client.GetWebPartIds(u"{FAILS}", u"Main", u"", 0, 0, part));
  EXPECT_EQ(part, u"keep");
  // Both calls return false, but only the failing statement is logged; finding no row is a normal
  // answer and stays silent.
  EXPECT_EQ(lines.size(), 1u) << "the failure is logged";
}

// ---- lists by title --------------------------------------------------------------------

TEST_F(LookupTest, ListIdAndVersion) {
  SqlScript script;
  script.Statement()
      .Match("select tp_Id, tp_Version from Lists where tp_webid = ? and tp_title = ?")
      .Param(1, u"{WEB}")
      .Param(2, u"Tasks")
      .Result({"tp_Id:uniqueidentifier", "tp_Version:int"})
      .Row({"{LIST}", 7});
  script.Statement().Match("from Lists").Param(2, u"Missing").Result({"tp_Id:uniqueidentifier", "tp_Version:int"});
  // The first fetch fails, so the row is never delivered even though the statement itself ran.
  script.Statement()
      .Match("from Lists")
      .Param(2, u"Broken")
      .Result({"tp_Id:uniqueidentifier", "tp_Version:int"})
      .Row({"{X}", 1})
      .FetchError(1, "08S01", 10054, "Communication link failure");
  Start(script);

  wstr list;
  uint32_t version = 99;
  EXPECT_EQ(client.GetListIdAndVersion(u"{WEB}", u"Tasks", list, &version), 0);
  EXPECT_EQ(list, u"{LIST}");
  EXPECT_EQ(version, 7u);
  // The version pointer is optional; with null the list id is still looked up and the call
  // succeeds.
  EXPECT_EQ(client.GetListIdAndVersion(u"{WEB}", u"Tasks", list, nullptr), 0);

  // A missing list counts as success, so callers must test for an empty id. The version is reset
  // to 0 along with it.
  EXPECT_EQ(client.GetListIdAndVersion(u"{WEB}", u"Missing", list, &version), 0);
  EXPECT_EQ(list, u"");
  EXPECT_EQ(version, 0u);

  // A fetch that fails is not a missing list.
  list = u"keep";
  version = 5;
  EXPECT_EQ(client.GetListIdAndVersion(u"{WEB}", u"Broken", list, &version), status::kSqlDiagUnreadable);
  EXPECT_EQ(list, u"keep");
  EXPECT_EQ(version, 5u);

  // An empty title asks nothing.
  odbc.ClearLog();
  EXPECT_EQ(client.GetListIdAndVersion(u"{WEB}", u"", list, &version), 0);
  EXPECT_EQ(list, u"");
  // The list id is cleared but the version keeps its earlier 5, unlike the case of a title that is
  // not found, where it becomes 0.
  EXPECT_EQ(version, 5u);
  EXPECT_TRUE(odbc.Statements().empty());
}

// ---- the web of a folder -----------------------------------------------------------------

TEST_F(LookupTest, WebOfDocumentAndItsUrl) {
  SqlScript script;
  // The site id is the first parameter and the folder the second. The URL lookup further down
  // binds the folder alone, so its rule expects it in first place.
  script.Statement()
      .Match("declare @WebId uniqueidentifier")
      .Match("from Alldocs where siteid = ? and dirname = ? and DeleteTransactionId = 0x")
      .Param(2, u"sites/a/Docs")
      .Result({"WebId:uniqueidentifier", "WebTemplate:int"})
      .Row({"{WEB-A}", 1});
  script.Statement().Match("from Alldocs").Result({"WebId:uniqueidentifier", "WebTemplate:int"});
  script.Statement()
      .Match(" Declare @webid  uniqueidentifier SELECT @webid=WebId From Docs where  DirName = ?  "
             "Select FullUrl From webs where Id = @webid")
      .Param(1, u"sites/a/Docs")
      .Result({"FullUrl:nvarchar"})
      .Row({"sites/a"});
  script.Statement().Match("Declare @webid").Result({"FullUrl:nvarchar"});
  Start(script);

  wstr web = u"keep";
  uint32_t templ = 77;
  EXPECT_EQ(client.GetWebOfDocument(kSite, u"sites/a/Docs", web, templ), 0);
  EXPECT_EQ(web, u"{WEB-A}");
  EXPECT_EQ(templ, 1u);
  web = u"keep";
  // No row is an error here, and both outputs keep their values: the template still holds the 1
  // from the call before.
  EXPECT_EQ(client.GetWebOfDocument(kSite, u"nowhere", web, templ), status::kSqlNotFound);
  EXPECT_EQ(web, u"keep");
  EXPECT_EQ(templ, 1u);

  wstr url = u"keep";
  EXPECT_TRUE(client.GetWebUrlOfDocument(u"sites/a/Docs", url));
  EXPECT_EQ(url, u"sites/a");
  url = u"keep";
  // Reports a missing web only through its return value; the marker shows that the URL is not
  // cleared.
  EXPECT_FALSE(client.GetWebUrlOfDocument(u"nowhere", url));
  EXPECT_EQ(url, u"keep");
}

TEST_F(LookupTest, WebsOfSiteReadsTheFirstWebOnly) {
  SqlScript script;
  // Two rows are offered and only the first may be used, so a template of 1 or the URL of the sub
  // web would mean that reading went on too far.
  script.Statement()
      .Match("select webtemplate, FullUrl from AllWebs where siteid = ?")
      .Param(1, kSite)
      .Result({"webtemplate:smallint", "FullUrl:nvarchar"})
      .Row({2, "sites/a"})
      .Row({1, "sites/a/sub"});
  script.Statement()
      .Match("select webtemplate, FullUrl from Webs where siteid = ?")
      .Result({"webtemplate:smallint", "FullUrl:nvarchar"});
  // Has no site parameter, so the first rule takes the known site and this one catches {BROKEN},
  // whose first fetch fails.
  script.Statement()
      .Match("from AllWebs")
      .Result({"webtemplate:smallint", "FullUrl:nvarchar"})
      .Row({1, "x"})
      .FetchError(1, "08S01", 10054, "Communication link failure");
  Start(script);

  uint16_t templ = 0;
  wstr url;
  // The last argument picks the table: 0 reads AllWebs and 1 reads Webs.
  EXPECT_EQ(client.GetWebsOfSite(kSite, templ, url, 0), 0);
  EXPECT_EQ(templ, 2u);
  EXPECT_EQ(url, u"sites/a");

  url = u"keep";
  // Since success also covers a site without webs, the unchanged URL is the only sign that nothing
  // was read. Callers should set it before the call.
  EXPECT_EQ(client.GetWebsOfSite(kSite, templ, url, 1), 0) << "a site without webs is not a failure";
  EXPECT_EQ(url, u"keep");

  EXPECT_EQ(client.GetWebsOfSite(u"{BROKEN}", templ, url, 0), status::kSqlDiagUnreadable);
  EXPECT_EQ(url, u"keep");
  EXPECT_EQ(templ, 2u);
}

// ---- procedures and content types --------------------------------------------------------

TEST_F(LookupTest, ProcedureHasParameter) {
  SqlScript script;
  // The statement returns a number, and the method turns 1 into true and 0 into false. The
  // procedure name is bound first and the parameter name second.
  script.Statement()
      .Match("from sys.procedures where name = ?")
      .Match("from sys.all_parameters where object_id = @Objectid and name = ?")
      .Param(1, u"proc_UpdateListSettings")
      .Param(2, u"@LCID")
      .Result({"n:int"})
      .Row({1});
  script.Statement().Match("sys.all_parameters").Param(1, u"").Result({"n:int"}).Row({0});
  script.Statement().Match("sys.all_parameters").Param(1, u"proc_Missing").Result({"n:int"}).Row({0});
  script.Statement().Match("sys.all_parameters").Error("42000", 229, "permission denied");
  Start(script);
  EXPECT_TRUE(client.ProcedureHasParameter(u"proc_UpdateListSettings", u"@LCID"));
  EXPECT_FALSE(client.ProcedureHasParameter(u"proc_Missing", u"@LCID"));
  EXPECT_FALSE(client.ProcedureHasParameter(u"", u"@LCID")) << "an empty name still asks";
  // The first rule wants @LCID, so this call falls through to the permission error. A failing
  // statement and an absent parameter both give false.
  EXPECT_FALSE(client.ProcedureHasParameter(u"proc_UpdateListSettings", u"@LastItemModifiedDate"));
  // Four calls and four statements: no answer is remembered between calls, and the empty name is
  // not filtered out beforehand.
  EXPECT_EQ(odbc.Statements().size(), 4u);
}

TEST_F(LookupTest, DashboardContentTypeId) {
  SqlScript script;
  script.Statement()
      .Match("declare @contentType varbinary(max)")
      .Match("ResourceDir = 'PerformancePoint Dashboard' and DeleteTransactionId = 0x and IsFromFeature = 1")
      .Match("convert(varchar(1024), @contentType, 2)")
      .Param(1, kSite)
      .Result({"id:varchar"})
      .Row({"0x0101"});
  // One row holding NULL, which is what the next call reads as "no such content type".
  script.Statement().Match("@contentType").Param(1, u"{NO-DASHBOARD}").Result({"id:varchar"}).Row({nullptr});
  script.Statement().Match("@contentType").Error("08S01", 10054, "Communication link failure");
  Start(script);
  wstr id;
  EXPECT_EQ(client.GetDashboardContentTypeId(kSite, id), 0);
  EXPECT_EQ(id, u"0x0101");
  // NULL becomes an empty id with a success code, replacing the value found by the call before. A
  // failed statement, in contrast, leaves the id alone.
  EXPECT_EQ(client.GetDashboardContentTypeId(u"{NO-DASHBOARD}", id), 0);
  EXPECT_EQ(id, u"");
  id = u"keep";
  EXPECT_NE(client.GetDashboardContentTypeId(u"{FAILS}", id), 0);
  EXPECT_EQ(id, u"keep");
}

// ---- failures ------------------------------------------------------------------------------

TEST_F(LookupTest, FailedStatementsReportDiagnosticsAndAreFreed) {
  SqlScript script;
  // Without a Match the rule applies to every statement, so each lookup below meets the same
  // error.
  script.Statement().Error("40001", 1205, "deadlock victim");
  Start(script, Version::k2013);
  wstr a = u"a", b = u"b", c = u"c";
  uint32_t u32 = 1;
  uint16_t u16 = 1;
  EXPECT_EQ(client.GetDocLibrarySizes(kSite, u"Docs", a, b, c), status::kSqlDiagUnreadable);
  // The web argument still holds "a", which counts as an id passed in. The list query is therefore
  // sent after the web query has failed, and this one call produces two failed statements.
  EXPECT_FALSE(client.GetWebIdAndTaxonomyList(kSite, u"x", a, b));
  EXPECT_FALSE(client.GetWebPartIds(u"{P}", u"z", u"n", 1, 1, a));
  EXPECT_EQ(client.GetListIdAndVersion(u"{W}", u"t", a, &u32), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.GetWebOfDocument(kSite, u"d", a, u32), status::kSqlDiagUnreadable);
  EXPECT_FALSE(client.GetWebUrlOfDocument(u"d", a));
  EXPECT_EQ(client.GetWebsOfSite(kSite, u16, a, 1), status::kSqlDiagUnreadable);
  EXPECT_FALSE(client.ProcedureHasParameter(u"p", u"@q"));
  EXPECT_EQ(client.GetDashboardContentTypeId(kSite, a), status::kSqlDiagUnreadable);
  EXPECT_EQ(a + b + c, u"abc");
  // Both numbers started at 1, so a sum of 2 shows that no failed lookup wrote to them.
  EXPECT_EQ(u32 + u16, 2u);
  // Nine calls give ten records because the web and taxonomy lookup sends two statements.
  EXPECT_EQ(lines.size(), 10u) << "one diagnostic record per failed statement";
  // Each error path must free its statement handle; an early return that skipped it would leave
  // more allocations than frees.
  EXPECT_EQ(odbc.Events("alloc").size(), odbc.Events("free").size());
}

}  // namespace
