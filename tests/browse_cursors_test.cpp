// The kept scroll cursors and the list tree of the SQL client, through
// unixODBC and the scripted driver. The driver cannot evaluate a WHERE
// clause, so the tests that check which rows a cursor selects read the LIKE
// conditions off the executed statement and its bound pattern, evaluate them
// with SQL Server's LIKE rules (SqlLike below) over candidate rows, and let
// the driver answer only the rows a server would return.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/browse_cursors.h"
#include "sqlclient/odbcclient.h"
#include "support/sql_fixture.h"
#include "support/sqlscript.h"

namespace {

using sqlclient::DocumentCursorRow;
using sqlclient::kFetchNoMoreRows;
using sqlclient::ODBCClient;
using testsupport::Cell;
using testsupport::DriverEvent;
using testsupport::LoggedStatement;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

using Version = testsupport::SpsVersion;

// ---- SQL Server's LIKE, case-insensitive as the content databases' collation ----

bool SqlLike(wview s, wview p, wchar escape) {
  // Each call matches the first pattern element and recurses on the rest of both strings. An empty
  // pattern accepts only an empty rest, so the whole value must match, not a part of it. The
  // escape is tested before the wildcards: with !, the pattern a!_b takes a_b and refuses axb.
  if (p.empty()) return s.empty();
  wchar c = p[0];
  if (c == escape && p.size() > 1) {
    return !s.empty() && text::CompareCharI(s[0], p[1]) == 0 && SqlLike(s.substr(1), p.substr(2), escape);
  }
  if (c == u'%') {
    // The bound is inclusive so that % can also stand for nothing: the last try leaves an empty
    // rest, which lets a% match a.
    for (size_t i = 0; i <= s.size(); ++i) {
      if (SqlLike(s.substr(i), p.substr(1), escape)) return true;
    }
    return false;
  }
  // From here on every element takes exactly one character of the text, so an exhausted text
  // cannot match; the accesses to s[0] below rely on this test.
  if (s.empty()) return false;
  if (c == u'_') return SqlLike(s.substr(1), p.substr(1), escape);
  if (c == u'[') {
    // The search starts at 2, so a ] right after the [ belongs to the set, as in []]. Without a
    // closing bracket the [ falls through to the plain comparison at the end.
    size_t close = p.find(u']', 2);
    if (close != wview::npos) {
      wview set = p.substr(1, close - 1);
      bool negate = !set.empty() && set[0] == u'^';
      if (negate) set.remove_prefix(1);
      bool in = false;
      for (size_t i = 0; i < set.size(); ++i) {
        // A range needs a character on both sides of the hyphen, so a hyphen at the end of the set
        // stands for itself. For a-f at i = 0 the test is 2 < 3; i then moves past all three
        // characters with the loop's own step.
        if (i + 2 < set.size() && set[i + 1] == u'-') {
          in |= text::ToLower(s[0]) >= text::ToLower(set[i]) && text::ToLower(s[0]) <= text::ToLower(set[i + 2]);
          i += 2;
        } else {
          in |= text::CompareCharI(s[0], set[i]) == 0;
        }
      }
      return in != negate && SqlLike(s.substr(1), p.substr(close + 1), escape);
    }
  }
  return text::CompareCharI(s[0], c) == 0 && SqlLike(s.substr(1), p.substr(1), escape);
}

TEST(SqlLikeTest, FollowsTheServersRules) {
  EXPECT_TRUE(SqlLike(u"a_b", u"a!_b", u'!'));
  EXPECT_FALSE(SqlLike(u"axb", u"a!_b", u'!'));
  EXPECT_TRUE(SqlLike(u"axb", u"a_b", u'!'));
  EXPECT_TRUE(SqlLike(u"x/_CATALOGS/y", u"%!_catalogs%", u'!'));
  EXPECT_TRUE(SqlLike(u"off1", u"off[1]", u'!'));
  // Unescaped, [1] is a set that stands for the single character 1, so a name that really contains
  // brackets is missed. The folder test further down depends on this rule.
  EXPECT_FALSE(SqlLike(u"off[1]", u"off[1]", u'!'));
  EXPECT_TRUE(SqlLike(u"off[1]", u"off![1]", u'!'));
}

// ---- fixture ---------------------------------------------------------------------------

class CursorTest : public testsupport::ScriptedClientTest {
 protected:
  LoggedStatement Last() {
    auto all = odbc.Statements();
    return all.empty() ? LoggedStatement{} : all.back();
  }
  // The names of the list items of the open list-item cursor, in order.
  std::vector<std::string> Items(uint16_t serverTemplate, uint8_t withVersions, int32_t* end = nullptr) {
    std::vector<std::string> names;
    // The loop is bounded so that a cursor that never reports its end cannot hang the test. Each
    // non-zero status stops it, an error as well as the end of the rows; callers that must tell
    // them apart pass end.
    for (int guard = 0; guard < 100; ++guard) {
      wstr name;
      int32_t s = client.FetchItemRow(name, SQL_FETCH_NEXT, serverTemplate, withVersions, nullptr);
      if (s != 0) {
        if (end) *end = s;
        break;
      }
      names.push_back(text::ToUtf8(name));
    }
    return names;
  }

};

// The 24 columns of a document row of SharePoint 2010 and 2013.
const std::initializer_list<std::string> kDocColumns2010 = {
    "Size0:int", "TimeLastModified:datetime", "Id:nvarchar", "DirName:nvarchar", "LeafName:nvarchar",
    "Size:int", "SetupPath:nvarchar", "z1:int", "z2:int", "DoclibRowId:int", "WebId:nvarchar",
    "SiteId:nvarchar", "ListId:nvarchar", "e:nvarchar", "z3:smallint", "z4:smallint", "Type:int",
    "ETagVersion:int", "UIVersion:int", "DocFlags:int", "IsCurrentVersion:int", "Level:int",
    "DeleteTransactionId:varbinary", "ParentId:nvarchar"};

SqlScript::Rule& DocRow(SqlScript::Rule& r, const std::string& id, const std::string& dir, const std::string& leaf) {
  return r.Row({10, "2024-03-01 10:20:30.000", id, dir, leaf, 10, nullptr, 0, 0, -1, "{W}", "{S}",
                "00000000-0000-0000-0000-000000000000", "", 0, 0, 0, 3, 512, 0, 1, 1, Cell::Bare("0x"),
                "{P-" + id + "}"});
}

// ---- the document cursor ------------------------------------------------------------------

TEST_F(CursorTest, DocumentCursorNeverListsCatalogOrPrivateFolders) {
  // Each entry states whether a document must be listed, independently of the statement. The
  // entries with X in place of an underscore catch an unescaped _, which would stand for any
  // character and hide ordinary folders.
  struct Doc {
    const char* dir;
    const char* leaf;
    bool listed;
  } docs[] = {
      {"sites/a/_catalogs/masterpage", "default.master", false},
      {"sites/a", "_catalogs", false},
      {"sites/a/_catalogsX", "f.doc", false},  // a folder name that merely contains it
      {"_private", "a.txt", false},
      {"sites/a/_PRIVATE", "b.txt", false},
      {"sites/a/_vti_pvt", "service.cnf", false},
      {"sites/a", "_vti_pvt", false},
      {"sites/a/Shared Documents", "report.doc", true},
      {"sites/a/Xcatalogs", "f.doc", true},       // '_' is no wildcard there
      {"sites/a/_vtiXpvt", "g.doc", true},
      {"sites/a", "_catalogs.txt", true},         // a leaf must be the name itself
      {"sites/a/private", "h.doc", true},
  };
  for (Version v : {Version::k2003, Version::k2007, Version::k2010}) {
    SCOPED_TRACE(static_cast<int>(v));
    SqlScript probe;
    probe.Statement().Match("TimeLastModified").Result({"a:int"});
    Start(probe, v);
    ASSERT_EQ(client.OpenDocumentCursor(), 0);
    const std::string sql = text::ToUtf8(Last().text);
    client.CloseDocumentCursor();

    // The conditions the statement carries, as a server evaluates them.
    std::regex condition("(DirName|LeafName) not like '([^']*)' escape '!'");
    std::vector<std::pair<std::string, wstr>> conditions;
    for (std::sregex_iterator it(sql.begin(), sql.end(), condition), end; it != end; ++it) {
      conditions.emplace_back((*it)[1], text::FromUtf8((*it)[2].str()));
    }
    // The number is fixed so that a condition the expression above cannot read makes the test fail
    // rather than drop out of the evaluation unseen.
    ASSERT_EQ(conditions.size(), 6u) << sql;
    SqlScript script;
    auto& rule = script.Statement().Match("TimeLastModified").Result(kDocColumns2010);
    std::vector<std::string> expected;
    int n = 0;
    for (const Doc& d : docs) {
      bool passes = true;
      for (const auto& [column, pattern] : conditions) {
        wstr value = text::FromUtf8(column == "DirName" ? d.dir : d.leaf);
        // The conditions are negative and taken together, so one match is enough to exclude the
        // document. For sites/a/_vti_pvt and service.cnf the folder condition matches while the
        // leaf conditions do not.
        if (SqlLike(value, pattern, u'!')) passes = false;
      }
      EXPECT_EQ(passes, d.listed) << d.dir << " / " << d.leaf;
      if (passes) {
        DocRow(rule, std::to_string(++n), d.dir, d.leaf);
        expected.push_back(std::string(d.dir) + "/" + d.leaf);
      }
    }
    // The probe's cursor was closed above; left open, it would make the next open return at once
    // and keep the rowless first result.
    odbc.Use(script);
    ASSERT_EQ(client.OpenDocumentCursor(), 0);
    auto row = std::make_unique<DocumentCursorRow>();
    std::vector<std::string> seen;
    while (client.FetchDocumentRow(*row, SQL_FETCH_NEXT) == 0) {
      seen.push_back(text::ToUtf8(row->dirName) + "/" + text::ToUtf8(row->leafName));
    }
    EXPECT_EQ(seen, expected);
    client.CloseDocumentCursor();
  }
}

TEST_F(CursorTest, DocumentCursorStatementByVersion) {
  struct Case {
    Version version;
    const char* fragment;
  } cases[] = {
      {Version::k2003, "Type, version, UIVersion from Docs with (nolock, index(Docs_PK)) where"},
      {Version::k2007,
       "Type, version, UIVersion, DocFlags, IsCurrentVersion, Level, ISNULL(DeleteTransactionId,0x00000000) "
       "from AllDocs with (nolock, index(AllDocs_PK)) where"},
      {Version::k2010,
       "Type, ETagVersion, UIVersion, DocFlags, IsCurrentVersion, Level, ISNULL(DeleteTransactionId,0x00000000), "
       "ParentId from AllDocs with (nolock, index(AllDocs_ParentId)) where"},
      {Version::k2013, "ParentId from AllDocs with (nolock, index(AllDocs_ParentId)) where"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    SqlScript script;
    script.Statement().Match(c.fragment).Match("order by SiteId, DirName, LeafName").Result({"a:int"});
    Start(script, c.version);
    EXPECT_EQ(client.OpenDocumentCursor(), 0);
    EXPECT_TRUE(Last().matched) << text::ToUtf8(Last().text);
    client.CloseDocumentCursor();
  }
  // A keyset cursor with row versioning, named C1.
  auto attrs = odbc.Events("setstmtattr");
  ASSERT_GE(attrs.size(), 2u);
  // The first two attributes set are compared by position, so the concurrency has to be set before
  // the cursor type.
  EXPECT_EQ(attrs[0].Field(1), std::to_string(SQL_ATTR_CONCURRENCY));
  EXPECT_EQ(attrs[0].Field(2), std::to_string(SQL_CONCUR_ROWVER));
  EXPECT_EQ(attrs[1].Field(1), std::to_string(SQL_ATTR_CURSOR_TYPE));
  EXPECT_EQ(attrs[1].Field(2), std::to_string(SQL_CURSOR_KEYSET_DRIVEN));
  EXPECT_EQ(odbc.Events("cursorname").at(0).Field(1), "C1");
}

TEST_F(CursorTest, DocumentRowFieldsByVersion) {
  SqlScript script;
  // Two rules let one client read both layouts. The text "from Docs" does not occur in "from
  // AllDocs", so each statement finds its own rule.
  script.Statement()
      .Match("from AllDocs")
      .Result(kDocColumns2010)
      .Row({123, "2024-03-01 10:20:30.000", "{D1}", "sites/a/Docs", "a.doc", nullptr, "/_layouts/x", 0, 0, 7, "{W1}",
            "{S1}", "{L1}", "", 0, 0, 1, 5, 1025, 0x40, 0, 255, Cell::Bare("0x0102030405"), "{P1}"});
  script.Statement()
      .Match("from Docs")
      .Result({"Size0:int", "TimeLastModified:datetime", "Id:nvarchar", "DirName:nvarchar", "LeafName:nvarchar",
               "Size:int", "SetupPath:nvarchar", "z1:int", "z2:int", "DoclibRowId:int", "WebId:nvarchar",
               "SiteId:nvarchar", "ListId:nvarchar", "e:nvarchar", "z3:smallint", "z4:smallint", "Type:int",
               "version:int", "UIVersion:int"})
      .Row({9, "2003-05-06 07:08:09.000", "{D2}", "Docs", "b.doc", 9, nullptr, 0, 0, -1, "{W2}", "{S2}",
            "00000000-0000-0000-0000-000000000000", "", 0, 0, 0, 2, 512});
  Start(script, Version::k2010);

  auto row = std::make_unique<DocumentCursorRow>();
  // The fill shows which fields a fetch writes. Without it a field that was left alone could pass
  // as a zero or an empty string.
  std::memset(row.get(), 0x55, sizeof *row);  // the caller's record is not cleared
  ASSERT_EQ(client.OpenDocumentCursor(), 0);
  ASSERT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), 0);
  EXPECT_EQ(row->size, 123u);
  EXPECT_EQ(row->timeLastModified.year, 2024);
  EXPECT_EQ(row->timeLastModified.second, 30);
  EXPECT_EQ(text::FromPtr(row->id), u"{D1}");
  EXPECT_EQ(text::FromPtr(row->dirName), u"sites/a/Docs");
  EXPECT_EQ(text::FromPtr(row->leafName), u"a.doc");
  EXPECT_EQ(row->rawSize, 0u);  // NULL
  EXPECT_EQ(text::FromPtr(row->setupPath), u"/_layouts/x");
  EXPECT_EQ(row->docLibRowId, 7);
  EXPECT_EQ(text::FromPtr(row->listId), u"{L1}");
  EXPECT_EQ(row->type, 1u);
  EXPECT_EQ(row->version, 5u);
  EXPECT_EQ(row->uiVersion, 1025u);
  EXPECT_EQ(row->docFlags, 0x40u);
  EXPECT_EQ(row->isCurrentVersion, 0u);
  EXPECT_EQ(row->level, 255u);
  EXPECT_EQ(row->deleteTransactionId[0], 1);
  EXPECT_EQ(row->deleteTransactionId[4], 5);
  EXPECT_EQ(text::FromPtr(row->parentId), u"{P1}");
  client.CloseDocumentCursor();

  // The version flags are switched on the running client, and the same row record is used again,
  // so what the 2010 row left in it is still there where the 2003 read writes nothing: level stays
  // 255.
  client.isSps2003 = 1;
  client.isSps2010 = 0;
  ASSERT_EQ(client.OpenDocumentCursor(), 0);
  ASSERT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), 0);
  EXPECT_EQ(text::FromPtr(row->id), u"{D2}");
  EXPECT_EQ(text::FromPtr(row->setupPath), u"");
  EXPECT_EQ(text::FromPtr(row->listId), u"00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(row->isCurrentVersion, 1u);  // every 2003 document is current
  EXPECT_EQ(row->deleteTransactionId[0], 0);
  EXPECT_EQ(text::FromPtr(row->parentId), u"");
  EXPECT_EQ(row->level, 255u);  // not a 2003 column: as it was
}

TEST_F(CursorTest, DocumentCursorOpensOnceAndRepositionsAtTheSavedRow) {
  SqlScript script;
  auto& rule = script.Statement().Match("from AllDocs").Result(kDocColumns2010);
  for (const char* id : {"1", "2", "3", "4"}) DocRow(rule, id, "Docs", std::string("f") + id);
  Start(script);

  auto row = std::make_unique<DocumentCursorRow>();
  ASSERT_EQ(client.OpenDocumentCursor(), 0);
  ASSERT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), 0);
  ASSERT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), 0);
  // A second open keeps the first cursor and its position.
  EXPECT_EQ(client.OpenDocumentCursor(), 0);
  EXPECT_EQ(odbc.Statements().size(), 1u);
  ASSERT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), 0);
  EXPECT_EQ(text::FromPtr(row->id), u"3");

  // savedRow is the 1-based position that SQL_FETCH_ABSOLUTE goes to, so 2 gives the second row,
  // f2.
  client.savedRow = 2;
  ASSERT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_ABSOLUTE), 0);
  EXPECT_EQ(text::FromPtr(row->id), u"2");
  EXPECT_EQ(text::FromPtr(row->leafName), u"f2");
  // Positioned at the saved row, the walk goes on after it.
  ASSERT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), 0);
  EXPECT_EQ(text::FromPtr(row->id), u"3");
  auto fetches = odbc.Events("fetch");
  ASSERT_GE(fetches.size(), 5u);
  // An absolute fetch takes two driver calls. Events 0 to 2 are the three plain fetches, 3 is the
  // rewind to the first row and 4 the jump to row 2.
  EXPECT_EQ(fetches[3].Field(1), std::to_string(SQL_FETCH_FIRST));
  EXPECT_EQ(fetches[4].Field(1), std::to_string(SQL_FETCH_ABSOLUTE));
  EXPECT_EQ(fetches[4].Field(2), "2");

  ASSERT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), 0);
  // Row 4 was the last, so this is the regular end of the rows; after the close the same call
  // gives an error status instead, so a closed cursor cannot pass for an empty one.
  EXPECT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), kFetchNoMoreRows);
  EXPECT_EQ(client.CloseDocumentCursor(), 0);
  EXPECT_EQ(client.documentCursor, nullptr);
  EXPECT_EQ(client.documentCursorOpen, 0);
  EXPECT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), status::kSqlDiagUnreadable);
}

TEST_F(CursorTest, AFetchErrorIsAnErrorNotTheEndOfTheRows) {
  SqlScript script;
  auto& rule = script.Statement().Match("from AllDocs").Result(kDocColumns2010);
  DocRow(rule, "1", "Docs", "a");
  DocRow(rule, "2", "Docs", "b");
  // The second fetch fails although a second row is scripted, so the client cannot have run out of
  // rows.
  rule.FetchError(2, "08S01", 10054, "Communication link failure");
  Start(script);

  auto row = std::make_unique<DocumentCursorRow>();
  ASSERT_EQ(client.OpenDocumentCursor(), 0);
  EXPECT_EQ(client.FetchDocumentRow(*row, SQL_FETCH_NEXT), 0);
  int32_t s = client.FetchDocumentRow(*row, SQL_FETCH_NEXT);
  EXPECT_NE(s, 0);
  // A caller that loops until kFetchNoMoreRows would take an error reported as that for a complete
  // listing and lose the remaining rows without notice.
  EXPECT_NE(s, kFetchNoMoreRows);
  EXPECT_EQ(s, status::kSqlDiagUnreadable);
  EXPECT_TRUE(Logged("08S01"));
}

TEST_F(CursorTest, AFailedExecutionLeavesTheCursorOpen) {
  SqlScript script;
  script.Statement().Match("from AllDocs").Error("42S02", 208, "Invalid object name 'AllDocs'.");
  Start(script);
  EXPECT_EQ(client.OpenDocumentCursor(), status::kSqlDiagUnreadable);
  // A failed open still leaves the handle and the open flag set. The caller has to close the
  // cursor before trying again, as a second open returns 0 without running the statement.
  EXPECT_NE(client.documentCursor, nullptr);
  EXPECT_EQ(client.documentCursorOpen, 1);
  EXPECT_EQ(client.OpenDocumentCursor(), 0);  // counts as open: not run again
  EXPECT_EQ(odbc.Statements().size(), 1u);
  EXPECT_EQ(client.CloseDocumentCursor(), 0);
  EXPECT_EQ(client.documentCursorOpen, 0);
}

// ---- the version cursor ----------------------------------------------------------------------

TEST_F(CursorTest, VersionCursorBindsTheDocumentAndReadsEachVersion) {
  // The quote and the SQL behind the identifier show that it travels as a bound parameter: the
  // driver receives it whole, and the statement text holds only a question mark.
  const wstr doc = u"{0C1D2E3F-aaaa-bbbb-cccc-000000000001}' or 1=1 --";
  SqlScript script;
  script.Statement()
      .Match("select UIVersion, TimeCreated, Size from AllDocVersions with (nolock, index(AllDocVersions_PK)) "
             "where Id = ?")
      .Param(1, doc)
      .Result({"UIVersion:int", "TimeCreated:datetime", "Size:int"})
      .Row({512, "2020-01-02 03:04:05.000", 100})
      .Row({513, "2020-02-03 04:05:06.000", 200});
  script.Statement()
      .Match("select Version, TimeCreated, Size from DocVersions with (nolock, index(DocVersions_PK))")
      .Result({"Version:int", "TimeCreated:datetime", "Size:int"})
      .Row({3, "2003-01-01 00:00:00.000", 7});
  script.Statement()
      .Match("select Version, TimeCreated, Size from AllDocVersions with (nolock, index(AllDocVersions_PK))")
      .Result({"Version:int", "TimeCreated:datetime", "Size:int"});
  Start(script, Version::k2013);

  ASSERT_EQ(client.OpenVersionCursor(doc), 0);
  // The second identifier is ignored while a cursor is open, so moving to another document takes a
  // close first; otherwise the versions of the former document are read.
  EXPECT_EQ(client.OpenVersionCursor(u"{other}"), 0);  // open once
  EXPECT_EQ(odbc.Statements().size(), 1u);
  EXPECT_EQ(Last().text.find(doc), wstr::npos);
  uint32_t version = 0, size = 0;
  SQL_TIMESTAMP_STRUCT created{};
  ASSERT_EQ(client.FetchVersionRow(version, created, size, SQL_FETCH_NEXT), 0);
  EXPECT_EQ(version, 512u);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(created.month, 1);
  ASSERT_EQ(client.FetchVersionRow(version, created, size, SQL_FETCH_NEXT), 0);
  EXPECT_EQ(version, 513u);
  EXPECT_EQ(created.minute, 5);
  EXPECT_EQ(client.FetchVersionRow(version, created, size, SQL_FETCH_NEXT), kFetchNoMoreRows);
  EXPECT_EQ(client.CloseVersionCursor(), 0);
  EXPECT_EQ(client.FetchVersionRow(version, created, size, SQL_FETCH_NEXT), status::kSqlDiagUnreadable);

  // The cursor is opened again with other version flags on the same client. 2003 reads the Version
  // column of DocVersions, 2007 the Version column of AllDocVersions and 2013 above its UIVersion
  // column; only the statement text is checked, since the 2007 rule has no rows.
  for (Version v : {Version::k2003, Version::k2007}) {
    client.isSps2003 = v == Version::k2003;
    client.isSps2013 = 0;
    ASSERT_EQ(client.OpenVersionCursor(doc), 0);
    EXPECT_TRUE(Last().matched) << text::ToUtf8(Last().text);
    client.CloseVersionCursor();
  }
}

// ---- the list-item cursor ----------------------------------------------------------------------

const std::initializer_list<std::string> kItemColumns = {
    "tp_ID:nvarchar",       "nvarchar1:nvarchar",          "nvarchar3:nvarchar",  "nvarchar6:nvarchar",
    "tp_LeafName:nvarchar", "tp_iscurrentVersion:int",     "tp_uiversion:int",    "tp_ThreadIndex:varbinary",
    "nvarchar8:nvarchar"};

TEST_F(CursorTest, ItemNamesByServerTemplate) {
  // Every text column of the one row holds a different word, so the name shows which column a
  // template picks: 104 takes nvarchar1, 103 takes nvarchar3, 140 takes nvarchar8 and 200 takes
  // nvarchar6. The id is padded to four digits, 42 to 0042; for 119 the leaf name stands without
  // it.
  SqlScript script;
  script.Statement()
      .Match("from AllUserData")
      .Result(kItemColumns)
      .Row({"42", "News", "Three", "Six", "leaf.txt", 1, 512, Cell::Bare("0x01"), "Eight"});
  Start(script);
  struct Case {
    uint16_t serverTemplate;
    const char* name;
  } cases[] = {
      {104, "News-0042"}, {100, "News-0042"},     {103, "Three-0042"}, {1100, "Three-0042"}, {1301, "Three-0042"},
      {119, "leaf.txt"},  {140, "Eight-0042"},    {102, "-0042"},      {207, "-0042"},       {430, "-0042"},
      {210, "-0042-0042"}, {200, "Six-0042"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverTemplate);
    ASSERT_EQ(client.OpenItemCursor(u"{L}", u"Lists/Ann", u""), 0);
    wstr name, title = u"unset";
    ASSERT_EQ(client.FetchItemRow(name, SQL_FETCH_NEXT, c.serverTemplate, 0, &title), 0);
    EXPECT_EQ(text::ToUtf8(name), c.name);
    // Template 430 gives an empty name part and hands the text of nvarchar1 back as the title; for
    // the others the caller's title stays untouched.
    EXPECT_EQ(title, c.serverTemplate == 430 ? u"News" : u"unset");
  }
}

TEST_F(CursorTest, AnItemWithThreeVersionsIsListedOnceOrWithEachVersion) {
  SqlScript script;
  script.Statement()
      .Match("from AllUserData")
      .Result(kItemColumns)  // by leaf name, newest version first
      .Row({"7", "Alpha", "", "", "7_.000", 1, 1024, nullptr, ""})
      .Row({"7", "Alpha", "", "", "7_.000", 0, 513, nullptr, ""})
      .Row({"7", "ALPHA", "", "", "7_.000", 0, 512, nullptr, ""})
      .Row({"8", "Beta", "", "", "8_.000", 1, nullptr, nullptr, ""});
  Start(script);

  ASSERT_EQ(client.OpenItemCursor(u"{L}", u"Lists/Tasks", u""), 0);
  int32_t end = 0;
  // Without versions the rows of one item collapse to the first, the newest. The third row must be
  // dropped too although its title is spelled ALPHA.
  EXPECT_EQ(Items(100, 0, &end), (std::vector<std::string>{"Alpha-0007", "Beta-0008"}));
  EXPECT_EQ(end, kFetchNoMoreRows);
  EXPECT_EQ(client.itemCursor, nullptr);  // freed at the end of its rows

  ASSERT_EQ(client.OpenItemCursor(u"{L}", u"Lists/Tasks", u""), 0);
  // The suffix is the UI version divided by 512 and its remainder: 1024 gives 2.0, 513 gives 1.1
  // and 512 gives 1.0. The NULL of item 8 also reads as 1.0, and each row keeps its own spelling.
  EXPECT_EQ(Items(100, 1),
            (std::vector<std::string>{"Alpha-0007:2.0", "Alpha-0007:1.1", "ALPHA-0007:1.0", "Beta-0008:1.0"}));
}

TEST_F(CursorTest, DiscussionRepliesAreSkipped) {
  const std::string first = "0x" + std::string(44, 'A');   // 22 bytes: a thread's first message
  const std::string reply = "0x" + std::string(46, 'B');   // 23 bytes: a reply
  SqlScript script;
  script.Statement()
      .Match("from AllUserData")
      .Result(kItemColumns)
      .Row({"1", "Topic", "", "", "1_.000", 1, 512, Cell::Bare(first), ""})
      .Row({"2", "Re: Topic", "", "", "2_.000", 1, 512, Cell::Bare(reply), ""})
      .Row({"3", "Other", "", "", "3_.000", 1, 512, nullptr, ""});
  // The 2003 layout has no thread index, and a reply shows by its ordering: one group of 14 digits
  // for a first message, two groups for the reply. An item with an empty ordering is listed as
  // well.
  script.Statement()
      .Match("from UserData")
      .Result({"tp_ID:nvarchar", "nvarchar1:nvarchar", "nvarchar3:nvarchar", "nvarchar6:nvarchar",
               "tp_Ordering:nvarchar"})
      .Row({"1", "Topic", "", "", "20030101000000"})
      .Row({"2", "Re: Topic", "", "", "2003010100000020030102000000"})
      .Row({"3", "Other", "", "", ""});
  Start(script);
  ASSERT_EQ(client.OpenItemCursor(u"{L}", u"Lists/Talk", u""), 0);
  EXPECT_EQ(Items(108, 0), (std::vector<std::string>{"Topic-0001", "Other-0003"}));

  client.isSps2003 = 1;
  client.isSps2010 = 0;
  ASSERT_EQ(client.OpenItemCursor(u"{L}", u"Lists/Talk", u""), 0);
  EXPECT_EQ(Items(108, 0), (std::vector<std::string>{"Topic-0001", "Other-0003"}));
  const wstr sql = Last().text;
  EXPECT_NE(sql.find(u", tp_Ordering from UserData with (nolock, index(UserData_PK)) where tp_ListId = ?"),
            wstr::npos);
  EXPECT_EQ(sql.find(u"tp_dirName"), wstr::npos);
  EXPECT_EQ(Last().params.size(), 1u);
}

TEST_F(CursorTest, AFolderNameIsMatchedLiterally) {
  // The folder name holds three characters that LIKE treats as special. Bound as it is, % and _
  // would match other text and [1] would match a plain 1, so the client has to escape them, giving
  // 50!%!_off![1] at the end.
  const wstr folder = u"Lists/Deals/50%_off[1]";
  struct Item {
    const char* id;
    const char* dir;
    bool own;
  } items[] = {
      {"1", "Lists/Deals/50%_off[1]", true},
      {"2", "Lists/Deals/50 big off1", false},  // what the unescaped pattern would take
      {"3", "Lists/Deals/50%Xoff1", false},
      {"4", "Lists/Deals/50%_off[1]", true},
      {"5", "Lists/Deals/50%_off[1]/sub", false},
      {"6", "Lists/Deals/50!_off[1]", false},
  };
  // The pattern the client binds, then the rows a server selects with it.
  SqlScript probe;
  probe.Statement().Match("from AllUserData").Result(kItemColumns);
  Start(probe);
  ASSERT_EQ(client.OpenItemCursor(u"{L}", folder, u""), 0);
  const LoggedStatement opened = Last();
  ASSERT_EQ(opened.params.size(), 2u);
  const wstr pattern = opened.params[1].value;
  EXPECT_NE(opened.text.find(u"tp_dirName like ? escape '!'"), wstr::npos);
  EXPECT_EQ(opened.text.find(u"50"), wstr::npos);

  SqlScript script;
  // The rule answers only if the second open binds the same two values as the probe, so the rows
  // below belong to the pattern that was evaluated.
  auto& rule = script.Statement().Match("from AllUserData").Param(1, u"{L}").Param(2, pattern).Result(kItemColumns);
  for (const Item& it : items) {
    EXPECT_EQ(SqlLike(text::FromUtf8(it.dir), pattern, u'!'), it.own) << it.dir;
    if (SqlLike(text::FromUtf8(it.dir), pattern, u'!')) {
      rule.Row({it.id, std::string("Deal ") + it.id, "", "", "", 1, 512, nullptr, ""});
    }
  }
  odbc.Use(script);
  ASSERT_EQ(client.OpenItemCursor(u"{L}", folder, u""), 0);
  EXPECT_EQ(Items(100, 0), (std::vector<std::string>{"Deal 1-0001", "Deal 4-0004"}));
  // The escape character itself is doubled, or the ! would swallow the character after it. The ]
  // needs nothing, since it has no meaning without an open set.
  EXPECT_EQ(sqlclient::EscapeLikePattern(u"a!b%c_d[e]f"), u"a!!b!%c!_d![e]f");
}

TEST_F(CursorTest, ItemCursorReopensOnEveryCallAndEndsOnAFetchError) {
  SqlScript script;
  script.Statement()
      .Match("from AllUserData")
      .Param(1, u"{A}")
      .Result(kItemColumns)
      .Row({"1", "One", "", "", "", 1, 512, nullptr, ""})
      .Row({"2", "Two", "", "", "", 1, 512, nullptr, ""})
      .FetchError(2, "08S01", 10054, "Communication link failure");
  script.Statement()
      .Match("from AllUserData")
      .Param(1, u"{B}")
      .Result(kItemColumns)
      .Row({"1", "One", "", "", "", 1, 512, nullptr, ""});
  Start(script);

  ASSERT_EQ(client.OpenItemCursor(u"{A}", u"Lists/X", u""), 0);
  wstr name;
  ASSERT_EQ(client.FetchItemRow(name, SQL_FETCH_NEXT, 100, 0, nullptr), 0);
  EXPECT_EQ(client.itemCursorText, u"One-0001");
  int32_t s = client.FetchItemRow(name, SQL_FETCH_NEXT, 100, 0, nullptr);
  EXPECT_EQ(s, status::kSqlDiagUnreadable);
  // After an error the caller's name is not touched, and the statement handle stays allocated,
  // unlike at the end of the rows, where it is freed.
  EXPECT_EQ(name, u"One-0001");

  SQLHSTMT first = client.itemCursor;
  ASSERT_NE(first, nullptr);
  // Another open without a close runs a new statement, here for list {B}, and clears the last
  // name. If the name were kept, the first row would look like an older version of One-0001 and be
  // skipped.
  ASSERT_EQ(client.OpenItemCursor(u"{B}", u"Lists/X", u""), 0);
  EXPECT_TRUE(client.itemCursorText.empty());
  // The same item name after a reopen is a new item, not an older version.
  ASSERT_EQ(client.FetchItemRow(name, SQL_FETCH_NEXT, 100, 0, nullptr), 0);
  EXPECT_EQ(name, u"One-0001");
  // The end of the rows frees the cursor by itself, so the next fetch finds none and reports an
  // error, and a close with nothing open still succeeds.
  EXPECT_EQ(client.FetchItemRow(name, SQL_FETCH_NEXT, 100, 0, nullptr), kFetchNoMoreRows);
  EXPECT_EQ(client.FetchItemRow(name, SQL_FETCH_NEXT, 100, 0, nullptr), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.CloseItemCursor(), 0);
}

TEST_F(CursorTest, CursorsShareTheNameC1OnOneConnection) {
  SqlScript script;
  script.Statement().Match("from AllDocs").Result(kDocColumns2010);
  script.Statement()
      .Match("from AllUserData")
      .Result(kItemColumns)
      .Row({"5", "Five", "", "", "", 1, 512, nullptr, ""});
  Start(script);
  // The document cursor stays open while the item cursor is opened and read, so both hold the name
  // C1 at the same time.
  ASSERT_EQ(client.OpenDocumentCursor(), 0);
  ASSERT_EQ(client.OpenItemCursor(u"{L}", u"Lists/X", u""), 0);
  wstr name;
  EXPECT_EQ(client.FetchItemRow(name, SQL_FETCH_NEXT, 100, 0, nullptr), 0);
  EXPECT_EQ(name, u"Five-0005");
  auto names = odbc.Events("cursorname");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1].Field(1), "C1");
}

TEST_F(CursorTest, ARepositionedItemRowIsReturnedAsItIs) {
  SqlScript script;
  script.Statement()
      .Match("from AllUserData")
      .Result(kItemColumns)
      .Row({"1", "A", "", "", "", 1, 1024, nullptr, ""})
      .Row({"1", "A", "", "", "", 0, 512, Cell::Bare("0x" + std::string(48, 'C')), ""})
      .Row({"2", "B", "", "", "", 1, 512, nullptr, ""});
  Start(script);
  ASSERT_EQ(client.OpenItemCursor(u"{L}", u"Lists/X", u""), 0);
  wstr name;
  ASSERT_EQ(client.FetchItemRow(name, SQL_FETCH_NEXT, 108, 0, nullptr), 0);
  // A plain fetch would pass over row 2 on two counts: its item was already listed with the newer
  // version, and its thread index of 24 bytes is longer than the 22 of a first message. An
  // absolute fetch applies neither filter.
  client.savedRow = 2;  // an older version and a reply: listed when asked for by position
  ASSERT_EQ(client.FetchItemRow(name, SQL_FETCH_ABSOLUTE, 108, 0, nullptr), 0);
  EXPECT_EQ(name, u"A-0001");
  ASSERT_EQ(client.FetchItemRow(name, SQL_FETCH_NEXT, 108, 0, nullptr), 0);
  EXPECT_EQ(name, u"B-0002");
}

// ---- the list tree ---------------------------------------------------------------------------------

TEST_F(CursorTest, LookupListReadsTheListTableOnce) {
  SqlScript script;
  script.Statement()
      .Match("select tp_ID, tp_RootFolder, tp_ServerTemplate, tp_BaseType from Lists")
      .Times(1)
      .Error("08S01", 10054, "Communication link failure");
  script.Statement()
      .Match("select tp_ID, tp_RootFolder, tp_ServerTemplate, tp_BaseType from Lists")
      .Result({"tp_ID:nvarchar", "tp_RootFolder:nvarchar", "tp_ServerTemplate:int", "tp_BaseType:int"})
      .Row({"{BBBB}", "{ROOT-B}", 101, 1})
      .Row({"{AAAA}", "{ROOT-A}", 100, 0})
      .Row({"{CCCC}", "{ROOT-C}", 108, 0})
      .Row({"{bbbb}", "{ROOT-DUP}", 999, 9});  // already present: not linked
  Start(script);

  uint32_t tmpl = 77, base = 77;
  // The first read fails: the tree stays empty and the next call reads again.
  EXPECT_EQ(client.LookupList(u"{AAAA}", u"{ROOT-A}", tmpl, base), 0);
  EXPECT_EQ(tmpl, 0u);
  EXPECT_EQ(base, 77u);
  EXPECT_EQ(client.listTree, nullptr);

  // The keys are compared without regard to case, and the result says whether both the list and
  // its root folder agree. With {BBBB} and {OTHER} the list is found, so its template 101 and base
  // type 1 are given although the result is 0. The duplicate {bbbb} must not replace them with 999
  // and 9.
  struct Case {
    const char16_t* list;
    const char16_t* root;
    int32_t result;
    uint32_t tmpl, base;
  } cases[] = {
      {u"{AAAA}", u"{ROOT-A}", 1, 100, 0},  {u"{aaaa}", u"{root-a}", 1, 100, 0}, {u"{BBBB}", u"{ROOT-B}", 1, 101, 1},
      {u"{BBBB}", u"{OTHER}", 0, 101, 1},   {u"{CCCC}", u"{ROOT-C}", 1, 108, 0},
      {u"{DDDD}", u"{ROOT-D}", 0, 0, 55},  // unknown: template 0, base type unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.list));
    tmpl = 77;
    base = 55;
    EXPECT_EQ(client.LookupList(c.list, c.root, tmpl, base), c.result);
    EXPECT_EQ(tmpl, c.tmpl);
    EXPECT_EQ(base, c.base);
  }
  EXPECT_EQ(odbc.Statements().size(), 2u);  // the failed read and one more
}

}  // namespace
