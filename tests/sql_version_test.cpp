// SharePoint version detection, version comparison and the statement table,
// through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"
#include "sqlclient/version.h"
#include "support/sqlscript.h"

namespace {

using sqlclient::ODBCClient;
using sqlclient::SqlTemplates;
using testsupport::Cell;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

// Gathers the three marks into one value, so that a single comparison also proves which marks are
// not set. The stream operator below lets a failed check print them by name.
struct Flags {
  uint32_t sps2003, sps2010, sps2013;
  bool operator==(const Flags&) const = default;
};
Flags FlagsOf(const ODBCClient& c) { return {c.isSps2003, c.isSps2010, c.isSps2013}; }
std::ostream& operator<<(std::ostream& o, const Flags& f) {
  return o << "{2003:" << f.sps2003 << " 2010:" << f.sps2010 << " 2013:" << f.sps2013 << "}";
}

// The client's marks both choose the version query and receive its outcome, so the tests here set
// them by hand before a detection or rely on what the last one left. The log hook collects into
// lines, and Start clears the statement log after connecting.
class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { lines.push_back(l.text); });
  }
  // The hook captures this fixture and must not outlive it.
  void TearDown() override { nistrel::SetLogHook(nullptr); }

  void Start(const SqlScript& script) {
    odbc.Use(script);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.Connect(client)));
    odbc.ClearLog();
  }
  wstr Version() const { return wstr(client.versionText); }

  // Declared before the client, so that the client is destroyed first and can still disconnect
  // through the driver.
  ScriptedOdbc odbc;
  ODBCClient client;
  std::vector<std::string> lines;
};

// ---- detection ---------------------------------------------------------------------

TEST_F(VersionTest, MajorNumberSetsAtMostOneFlag) {
  // The whole first field has to match: 140 and 1 set no mark although they begin like 14 or 15.
  // 06 sets none either, so a leading zero is not ignored. 12 is a version without a mark.
  struct Case {
    const char* text;
    Flags flags;
  } cases[] = {
      {"14.0.4762.1000", {0, 1, 0}},  {"12.0.0.6421", {0, 0, 0}},  {"6.0.2.8165", {1, 0, 0}},
      {"140.0.1.1", {0, 0, 0}},       {"15.0.4420.1017", {0, 0, 1}}, {"15", {0, 0, 1}},
      {"1.4.0", {0, 0, 0}},           {"6", {1, 0, 0}},             {"", {0, 0, 0}},
      {"06.0.2.1", {0, 0, 0}},
  };
  SqlScript script;
  for (const Case& c : cases) {
    // Times(1) uses each rule up after one answer, so the detections below receive the texts in
    // the order of the cases.
    script.Statement().Match("proc_GetVersion").Times(1).Result({"Version:nvarchar"}).Row({c.text});
  }
  Start(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Has to be cleared in each round. A version 6 case sets it, and the next detection would then
    // ask SystemVersion, for which this script has no rule.
    client.isSps2003 = 0;
    client.isSps2010 = 1;  // a detection replaces every flag
    client.isSps2013 = 1;
    ASSERT_EQ(client.DetectVersion(), 0);
    EXPECT_EQ(Version(), text::FromUtf8(c.text));
    EXPECT_EQ(FlagsOf(client), c.flags);
  }
}

TEST_F(VersionTest, TheSharePoint2003FlagChoosesTheQuery) {
  SqlScript script;
  // The second column shows that just the first one of the row is read as the version.
  script.Statement().Match("from SystemVersion").Result({"Version:nvarchar", "Other:int"}).Row({"6.0.2.8165", 1});
  script.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({"14.0.6029.1000"});
  Start(script);
  ASSERT_TRUE(client.isSps2003) << "a new client is SharePoint 2003 until detected";
  ASSERT_EQ(client.DetectVersion(), 0);
  EXPECT_EQ(Version(), u"6.0.2.8165");
  // The answer 6.0.2.8165 has left the mark set, so it is cleared by hand to reach the other
  // query.
  client.isSps2003 = 0;
  ASSERT_EQ(client.DetectVersion(), 0);
  EXPECT_EQ(Version(), u"14.0.6029.1000");
  EXPECT_EQ(FlagsOf(client), (Flags{0, 1, 0}));

  auto st = odbc.Statements();
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].text, u"select * from SystemVersion");
  EXPECT_NE(st[1].text.find(u"declare @Version nvarchar(64)"), wstr::npos);
  EXPECT_NE(st[1].text.find(u"proc_GetVersion '00000000-0000-0000-0000-000000000000', @Version output"), wstr::npos);
  EXPECT_NE(st[1].text.find(u"select @Version"), wstr::npos);
  EXPECT_TRUE(st[1].params.empty());
}

TEST_F(VersionTest, LastRowDecidesAndNoRowOrAFailureChangesNothing) {
  SqlScript script;
  // The rules are used up in order, one per detection. The first has two rows and the later one,
  // 6.0.2.6568, wins. That keeps the SharePoint 2003 mark set, so the next three detections ask
  // SystemVersion again.
  script.Statement().Match("SystemVersion").Times(1).Result({"v:nvarchar"}).Row({"14.0.1.1"}).Row({"6.0.2.6568"});
  script.Statement().Match("SystemVersion").Times(1).Result({"v:nvarchar"});
  script.Statement().Match("SystemVersion").Times(1).Error("42S02", 208, "Invalid object name 'SystemVersion'.");
  script.Statement()
      .Match("SystemVersion")
      .Times(1)
      .Result({"v:nvarchar"})
      .Row({"15.0.1.1"})
      .Row({"12.0.0.1"})
      .FetchError(2, "08S01", 10054, "Communication link failure");
  Start(script);

  ASSERT_EQ(client.DetectVersion(), 0);
  EXPECT_EQ(Version(), u"6.0.2.6568");
  EXPECT_EQ(FlagsOf(client), (Flags{1, 0, 0}));

  EXPECT_EQ(client.DetectVersion(), 0) << "no row";
  EXPECT_EQ(Version(), u"6.0.2.6568");
  EXPECT_EQ(FlagsOf(client), (Flags{1, 0, 0}));

  EXPECT_EQ(client.DetectVersion(), status::kSqlDiagUnreadable);
  EXPECT_EQ(Version(), u"6.0.2.6568");
  EXPECT_EQ(FlagsOf(client), (Flags{1, 0, 0}));

  // The rows read before a failing fetch count; the failure is reported.
  EXPECT_EQ(client.DetectVersion(), status::kSqlDiagUnreadable);
  EXPECT_EQ(Version(), u"15.0.1.1");
  EXPECT_EQ(FlagsOf(client), (Flags{0, 0, 1}));
}

TEST_F(VersionTest, ANullOrOverlongVersionStaysWithinTheText) {
  SqlScript script;
  // A null value is still a row: it empties the text and clears the marks, whereas a result
  // without rows leaves both alone.
  script.Statement().Match("proc_GetVersion").Times(1).Result({"v:nvarchar"}).Row({nullptr});
  script.Statement().Match("proc_GetVersion").Times(1).Result({"v:nvarchar"}).Row({"14." + std::string(100, '9')});
  Start(script);
  client.isSps2003 = 0;
  ASSERT_EQ(client.DetectVersion(), 0);
  EXPECT_EQ(Version(), u"");
  EXPECT_EQ(FlagsOf(client), (Flags{0, 0, 0}));
  ASSERT_EQ(client.DetectVersion(), 0);
  // The 103 characters are cut to leave room for the terminator. The first field survives the cut,
  // so the 2010 mark is set all the same.
  EXPECT_EQ(Version().size(), sqlclient::kVersionChars - 1);
  EXPECT_EQ(FlagsOf(client), (Flags{0, 1, 0}));
}

// ---- comparison ----------------------------------------------------------------------

TEST(VersionCompare, FieldByFieldWithMissingFieldsAsZero) {
  struct Case {
    const char16_t* connected;
    const char16_t* other;
    int32_t expected;
  } cases[] = {
      {u"6.0.2.5530", sqlclient::kBuild2003NewForms, -1},
      {u"6.0.2.8165", sqlclient::kBuild2003NewForms, 1},
      {u"6.0.2.6568", sqlclient::kBuild2003NewForms, 0},
      {u"6.0.2.5530", sqlclient::kBuild2003DocumentInsert, 0},
      {u"6.0.2.5529", sqlclient::kBuild2003DocumentInsert, -1},
      {u"14.0", u"14.0.0.0", 0},
      {u"14.0.0.0", u"14", 0},
      {u"14", u"14.0.0.1", -1},
      {u"14.0.6029.1000", sqlclient::kBuild2010Sp6029, 0},
      {u"14.0.6029.1001", sqlclient::kBuild2010Sp6029, 1},
      {u"14.0.6028.9999", sqlclient::kBuild2010Sp6029, -1},
      {u"15.0", u"14.9.9.9", 1},
      {u"12.0.0.6421", u"14.0.0.0", -1},
      {u"", u"0.0.0.0", 0},
      {u"", u"6.0.2.6568", -1},
      {u"6.0.2.6568.1", u"6.0.2.6568", 0},        // a fifth field is not read
      {u"99999999999.0", u"2147483647", 0},       // a field too large reads as the largest
      {u"14.0.6029.1000", nullptr, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.connected) + " vs " + (c.other ? text::ToUtf8(c.other) : "null"));
    // Comparing needs no connection: a new client per case gets its text written directly.
    ODBCClient client;
    text::CopyTo(client.versionText, sqlclient::kVersionChars, c.connected);
    EXPECT_EQ(client.CompareVersion(c.other), c.expected);
  }
}

TEST(VersionCompare, ReadVersionNumberSkipsDigitsAndOneSeparator) {
  // Reading 14 steps over the dot at index 2 to 3. The next field is empty, so it gives 0 and
  // steps over the dot at 3. Then 2 is read, and x is skipped like a dot, which leads to 6, the
  // end.
  const wstr t = u"14..2x";
  uint32_t at = 0;
  EXPECT_EQ(ODBCClient::ReadVersionNumber(t, &at), 14);
  EXPECT_EQ(at, 3u);
  EXPECT_EQ(ODBCClient::ReadVersionNumber(t, &at), 0);  // an empty field
  EXPECT_EQ(at, 4u);
  EXPECT_EQ(ODBCClient::ReadVersionNumber(t, &at), 2);  // 'x' is the separator
  EXPECT_EQ(at, 6u);
  EXPECT_EQ(ODBCClient::ReadVersionNumber(t, &at), 0);  // at the end: stays
  EXPECT_EQ(at, 6u);
  // A position behind the end gives 0 and is not moved.
  at = 100;
  EXPECT_EQ(ODBCClient::ReadVersionNumber(t, &at), 0);
  EXPECT_EQ(at, 100u);
}

// ---- the 14.0.6029.1000 check and refresh ------------------------------------------------

TEST_F(VersionTest, Build6029CheckDetectsAgainOnceBeforeGivingUp) {
  SqlScript script;
  script.Statement().Match("proc_GetVersion").Times(1).Result({"v:nvarchar"}).Row({"14.0.6029.1000"});
  script.Statement().Match("proc_GetVersion").Times(1).Result({"v:nvarchar"}).Row({"14.0.6029.1001"});
  // No row, then the version: the second detection answers.
  script.Statement().Match("proc_GetVersion").Times(1).Result({"v:nvarchar"});
  script.Statement().Match("proc_GetVersion").Times(1).Result({"v:nvarchar"}).Row({"14.0.6029.1000"});
  // No version at all: two detections, then false with a message.
  script.Statement().Match("proc_GetVersion").Times(2).Result({"v:nvarchar"}).Row({"14"});
  script.Statement().Match("SystemVersion").Result({"v:nvarchar"}).Row({"6.0.2.6568"});
  Start(script);

  // The statements add up to 1, 2, 4 and 6 over the four calls. The first two need one detection
  // each, as a different build is an answer too. The third repeats after a result without rows,
  // and the fourth gives up after two.
  EXPECT_TRUE(client.IsVersion14Build6029(false));
  EXPECT_EQ(odbc.Statements().size(), 1u);
  EXPECT_FALSE(client.IsVersion14Build6029(false));
  EXPECT_TRUE(client.IsVersion14Build6029(false));
  EXPECT_EQ(odbc.Statements().size(), 4u);
  EXPECT_TRUE(lines.empty());

  EXPECT_FALSE(client.IsVersion14Build6029(false));
  EXPECT_EQ(odbc.Statements().size(), 6u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Faled in getting the version");

  // The argument is the SharePoint 2003 mark that chooses the query.
  client.isSps2010 = 1;
  EXPECT_FALSE(client.IsVersion14Build6029(true));
  EXPECT_EQ(odbc.Statements().back().text, u"select * from SystemVersion");
  EXPECT_EQ(FlagsOf(client), (Flags{1, 0, 0}));
}

TEST_F(VersionTest, Build6029CheckSetsOnlyTheMarkThatChoosesTheQuery) {
  SqlScript script;
  script.Statement().Match("SystemVersion").Result({"v:nvarchar"});  // no row: the flags stay
  Start(script);
  client.isSps2010 = 1;
  EXPECT_FALSE(client.IsVersion14Build6029(true));
  // The argument set the 2003 mark before the query. Without a row nothing replaced the marks, so
  // the 2010 mark stays beside it.
  EXPECT_EQ(FlagsOf(client), (Flags{1, 1, 0}));
}

TEST_F(VersionTest, RefreshDetectsAndAlwaysAnswersFailure) {
  SqlScript script;
  script.Statement().Match("proc_GetVersion").Times(1).Result({"v:nvarchar"}).Row({"15.0.4420.1017"});
  script.Statement().Match("proc_GetVersion").Error("08S01", 10054, "Communication link failure");
  Start(script);
  client.isSps2003 = 0;
  // The status is the same whether the detection worked or not, so the outcome has to be read from
  // the marks and the version text. After the failed second refresh both still come from the
  // first.
  EXPECT_EQ(client.RefreshVersion(), status::kSqlFailure);
  EXPECT_EQ(FlagsOf(client), (Flags{0, 0, 1}));
  EXPECT_EQ(client.RefreshVersion(), status::kSqlFailure);
  EXPECT_EQ(Version(), u"15.0.4420.1017");
}

// ---- the statement table -----------------------------------------------------------------

TEST(SqlTemplatesTable, RowsByVersionAndSharedTexts) {
  ODBCClient fresh;  // never detected: the SharePoint 2003 form
  // The four rows stand for SharePoint 2003, no mark, 2010 and 2013, in this order. At the end
  // both the 2010 and 2013 marks are set, and the row for 2013 wins.
  EXPECT_EQ(SqlTemplates::ByVersion(fresh, 20, 20, 21, 22), 20);
  EXPECT_EQ(SqlTemplates::ByVersion(fresh, 66, 67, 68, 69), 66);
  fresh.isSps2003 = 0;
  EXPECT_EQ(SqlTemplates::ByVersion(fresh, 66, 67, 68, 69), 67);
  fresh.isSps2010 = 1;
  EXPECT_EQ(SqlTemplates::ByVersion(fresh, 66, 67, 68, 69), 68);
  fresh.isSps2013 = 1;
  EXPECT_EQ(SqlTemplates::ByVersion(fresh, 66, 67, 68, 69), 69);

  const std::pair<int, int> shared[] = {{20, 22}, {28, 29}, {30, 32}, {33, 40}, {35, 41}, {36, 42}};
  for (auto [a, b] : shared) EXPECT_EQ(SqlTemplates::Text(a), SqlTemplates::Text(b)) << a << " " << b;
  // These are the rows just outside either end of the table; kRows is one past the last.
  EXPECT_EQ(SqlTemplates::Text(-1), nullptr);
  EXPECT_EQ(SqlTemplates::Text(SqlTemplates::kRows), nullptr);
  for (int row : {5, 6, 7, 14, 23}) EXPECT_NE(SqlTemplates::Text(row), nullptr) << row;
}

TEST(SqlTemplatesTable, FormatNeverRunsACutOrMissingStatement) {
  std::vector<std::string> lines;
  nistrel::SetLogHook([&](const nistrel::LogLine& l) { lines.push_back(l.text); });
  wchar buffer[sqlclient::kStatementChars];
  ASSERT_EQ(SqlTemplates::Format(buffer, std::size(buffer), SqlTemplates::kContentDatabaseId), 0);
  const wstr row14(buffer);
  EXPECT_NE(row14.find(u"Name = ?"), wstr::npos);
  EXPECT_NE(row14.find(u"SPContentDatabase,%'"), wstr::npos) << "%% is one percent sign";

  // Ten characters cannot hold the statement. The buffer comes back empty and not with the part
  // that fits, so that a cut statement cannot be sent.
  wchar small[10];
  EXPECT_EQ(SqlTemplates::Format(small, std::size(small), SqlTemplates::kSystemVersion), status::kSqlDiagUnreadable);
  EXPECT_EQ(small[0], 0);
  // Looks for the first row without a text; if the table has none, the check below is skipped.
  int unwritten = -1;
  for (int row = 0; row < SqlTemplates::kRows && unwritten < 0; ++row) {
    if (!SqlTemplates::Text(row)) unwritten = row;
  }
  if (unwritten >= 0) {
    EXPECT_EQ(SqlTemplates::Format(buffer, std::size(buffer), unwritten), status::kSqlDiagUnreadable);
    EXPECT_EQ(buffer[0], 0);
  }
  EXPECT_EQ(SqlTemplates::Format(buffer, std::size(buffer), 999), status::kSqlDiagUnreadable);
  // The hook refers to a local vector, so it has to be removed before the test returns.
  nistrel::SetLogHook(nullptr);
  // The small buffer and row 999 fail in every run, a row without text only if there is one, hence
  // a lower bound.
  EXPECT_GE(lines.size(), 2u);
}

}  // namespace
