// The frame every restore statement stands on: texts in fixed buffers,
// bindings, execution and failures, pieces at execution, the version table,
// the prologues and the clock and GUID seams, through unixODBC and the
// scripted driver.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/status.h"
#include "restoresql/prologues.h"
#include "restoresql/restore_statement.h"
#include "restoresql/seams.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/sql_templates.h"
#include "support/restore_sql.h"

namespace {

using restoresql::LocalStatementText;
using restoresql::RestoreStatement;
using restoresql::StatementText;
using testsupport::LoggedStatement;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

// The base fixture supplies the client, the scripted driver and the log of executed statements. A
// test usually describes the expected statements in an SqlScript, passes it to Start(), runs a
// RestoreStatement and then reads the log.
class RestoreFrameTest : public testsupport::RestoreSqlTest {};

// ---- bindings and execution -------------------------------------------------------------

TEST_F(RestoreFrameTest, TextsAreBoundEmptyOnesAsSizeOneAndInformationSucceeds) {
  SqlScript script;
  // An 01000 record makes the driver report success with information rather than plain success.
  // Run() must treat that as 0, or an ordinary server message would stop a restore.
  script.Statement().Match("update Lists").Info("01000", 0, "Changed database context.").RowCount(1);
  Start(script);
  LocalStatementText sql;
  sql.Append(u"update Lists set tp_Title = ? where tp_ID = ? and tp_Flags = ");
  // The number is written into the text itself, while the title and the id travel as parameters.
  // The two pointers passed to Run() therefore match the two question marks, in order.
  sql.AppendInt(4096);
  RestoreStatement st(client);
  const wstr title, id = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
  EXPECT_EQ(st.Run(sql, {&title, &id}), 0);
  LoggedStatement s = OnlyStatement();
  EXPECT_EQ(s.text, u"update Lists set tp_Title = ? where tp_ID = ? and tp_Flags = 4096");
  EXPECT_TRUE(s.matched);
  ExpectTextParams(s, {title, id});
}

// The duplicate key is recognised by native error 2627, wherever it stands among the records, so
// reading only the first record would miss the case with 3621 in front. Error 2601 shares SQLSTATE
// 23000 but counts as a general failure, so the SQLSTATE alone cannot decide.
TEST_F(RestoreFrameTest, OnlyAnErrorFailsAndADuplicateKeyInAnyRecordIsMinus100) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> records;  // SQLSTATE, native error; empty: success
    int32_t expected;
  } cases[] = {
      {"success", {}, 0},
      {"2627 second", {{"01000", 3621}, {"23000", 2627}}, status::kSqlDuplicateKey},
      {"2627 first", {{"23000", 2627}, {"01000", 3621}}, status::kSqlDuplicateKey},
      {"another error", {{"42S02", 208}}, status::kSqlDiagUnreadable},
      {"a unique index", {{"23000", 2601}}, status::kSqlDiagUnreadable},
  };
  Start(SqlScript());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlScript script;
    auto& rule = script.Statement().Match("proc_Something");
    for (const auto& [state, native] : c.records) rule.Error(state, native, "failed");
    if (c.records.empty()) rule.RowCount(1);
    // The connection is opened once before the loop, and each case only swaps the script behind
    // it.
    Rescript(script, Version::k2010);
    LocalStatementText sql;
    sql.Append(u"exec proc_Something ?");
    RestoreStatement st(client);
    const wstr v = u"x";
    EXPECT_EQ(st.Run(sql, {&v}), c.expected);
    // The statement also keeps the result of its last run, so a caller may ask for it later.
    EXPECT_EQ(st.status(), c.expected);
  }
}

// The first two pieces leave 13 units of kShortStatementChars, and the formatted piece needs 33.
// After that refusal even a single character that would fit is turned down. Otherwise a statement
// could lose its where clause in the middle and still be executed with what follows.
TEST_F(RestoreFrameTest, ATextTooLongForItsBufferIsRefusedWholeAndNeverExecuted) {
  SqlScript script;
  script.Statement().Match("select").Result({"n:int"}).Row({1});
  Start(script);
  const wstr piece(restoresql::kShortStatementChars - 20, u'x');
  LocalStatementText sql;
  EXPECT_TRUE(sql.Append(u"select "));
  EXPECT_TRUE(sql.Append(piece));
  EXPECT_TRUE(sql.ok());
  EXPECT_FALSE(sql.AppendFormat(u" where a = %i and b = %i", 123456, 7890123));
  EXPECT_FALSE(sql.ok());
  EXPECT_EQ(sql.size(), 7 + piece.size()) << "the refused piece is not written in part";
  EXPECT_FALSE(sql.Append(u"1")) << "a refused text takes nothing more";
  RestoreStatement st(client);
  // Execute() checks the state of the text itself, so callers may append without testing each
  // result and still cannot send a damaged statement. The empty log shows that nothing reached the
  // driver.
  EXPECT_EQ(st.Execute(sql), status::kSqlDiagUnreadable);
  EXPECT_TRUE(Executed().empty());

  // Exactly full: the text and its terminator fill the buffer.
  wchar small[8];
  // Eight units hold seven characters and the terminator, so 1234567 fits and one more digit does
  // not.
  StatementText exact(small, 8);
  EXPECT_TRUE(exact.Append(u"1234567"));
  EXPECT_FALSE(exact.Append(u"8"));
  // A second text over the same buffer starts empty. Refusing the template row must leave the
  // terminator in the first unit, not the beginning of the row or the earlier digits.
  StatementText row(small, 8);
  EXPECT_FALSE(row.AppendRow(sqlclient::SqlTemplates::kSystemVersion));
  EXPECT_EQ(small[0], 0);
}

// ---- pieces at execution ----------------------------------------------------------------

TEST_F(RestoreFrameTest, TextsInPiecesGoAtExecutionAndBlobsWaitForTheWriteOperation) {
  SqlScript script;
  script.Statement().Match("proc_AddDocument").RowCount(1);
  Start(script);
  for (Version v : {Version::k2007, Version::k2013}) {
    SCOPED_TRACE(int(v));
    Rescript(script, v);
    LocalStatementText sql;
    sql.Append(u"exec proc_AddDocument ?, ?, ?");
    const wstr id = u"{11111111-2222-3333-4444-555555555555}";
    const wstr meta = u"vti_title:SW|Long \u00E9 text";
    RestoreStatement st(client);
    EXPECT_EQ(st.BindText(1, id), 0);
    EXPECT_EQ(st.BindTextAtExec(2, meta), 0);
    // The indicator belongs to the client, not to the statement object, because the driver still
    // reads it after Execute() has returned.
    EXPECT_EQ(st.BindBlobAtExec(3, 5, &client.contentIndicator), 0);
    ASSERT_EQ(st.Execute(sql), 0);
    EXPECT_TRUE(st.WaitingForBlobs());
    ASSERT_EQ(st.LeavePending(5), 0);
    EXPECT_EQ(client.NextParamData(), 0);
    uint32_t n = 5;
    EXPECT_EQ(client.TransferBlobData("hello", &n), 0);
    EXPECT_EQ(client.EndBlobStream(), 0);

    LoggedStatement s = OnlyStatement();
    ASSERT_EQ(s.params.size(), 3u);
    EXPECT_EQ(s.params[1].cType, SQL_C_WCHAR);
    EXPECT_EQ(s.params[1].sqlType, SQL_WVARCHAR);
    // The column size counts characters, while the chunk checked below is twice as long because
    // each UTF-16 unit takes two bytes. For the binary parameter the size is the 5 bytes of the
    // blob.
    EXPECT_EQ(s.params[1].columnSize, (long long)meta.size());
    EXPECT_EQ(s.params[1].kind, "dae");
    EXPECT_EQ(s.params[2].cType, SQL_C_BINARY);
    EXPECT_EQ(s.params[2].sqlType, SQL_LONGVARBINARY);
    EXPECT_EQ(s.params[2].columnSize, 5);
    auto chunks = odbc.Chunks();
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], std::string(reinterpret_cast<const char*>(meta.data()), meta.size() * 2));
    EXPECT_EQ(chunks[1], "hello");
    // One rule event means that the statement ran once, although its data arrived in two parts.
    EXPECT_EQ(odbc.Events("rule").size(), 1u);
  }
}

// With no blob bound there is nothing to wait for, so Execute() sends the pieces and completes the
// statement itself. An error raised while a piece is sent must come back from Execute() too and
// leave nothing pending.
TEST_F(RestoreFrameTest, AStatementWithTextsInPiecesOnlyRunsAtOnce) {
  SqlScript script;
  script.Statement().Match("proc_UpdateView").PutError(1, "22001", 8152, "String or binary data would be truncated.");
  script.Statement().Match("proc_CreateView").RowCount(1);
  Start(script, Version::k2003);
  for (const char* proc : {"proc_CreateView", "proc_UpdateView"}) {
    SCOPED_TRACE(proc);
    LocalStatementText sql;
    sql.Append(u"exec ");
    sql.Append(text::FromUtf8(proc));
    sql.Append(u" ?");
    RestoreStatement st(client);
    EXPECT_EQ(st.BindTextAtExec(1, u"<View/>"), 0);
    const int32_t expected = std::string(proc) == "proc_CreateView" ? 0 : status::kSqlDiagUnreadable;
    EXPECT_EQ(st.Execute(sql), expected);
    EXPECT_FALSE(st.WaitingForBlobs());
  }
  // The statement that runs asks once for the parameter that needs data and once more to finish.
  // The other fails while sending its piece, so the finishing call is not made.
  EXPECT_EQ(odbc.Events("paramdata").size(), 3u) << "two for the one that ran, one for the failed piece";
}

// ---- output parameters of the scripted driver ---------------------------------------------

TEST_F(RestoreFrameTest, TheDriverWritesScriptedOutputsOnlyIntoOutputParameters) {
  SqlScript script;
  // The script offers a value for both parameters, but only the first is bound as output. The
  // second must be logged as notoutput and dropped, which keeps a wrong script from changing an
  // input value unnoticed.
  script.Statement().Match("proc_Out").Output(1, "int", 41).Output(2, "int", 99);
  Start(script);
  LocalStatementText sql;
  // The leading question mark is the return value of the procedure and takes number 1, so the
  // argument in parentheses is number 2.
  sql.Append(u"{?=call proc_Out(?)}");
  int32_t out = -1;
  RestoreStatement st(client);
  ASSERT_EQ(st.BindOutputInt32(1, &out), 0);
  ASSERT_EQ(st.BindInt32(2, 7), 0);
  ASSERT_EQ(st.Execute(sql), 0);
  EXPECT_EQ(out, 41);
  EXPECT_EQ(st.outputIndicator(1), SQLLEN(sizeof out));
  auto outputs = odbc.Events("output");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].Field(2), "41");
  EXPECT_EQ(outputs[1].Field(2), "notoutput");
  ASSERT_EQ(OnlyStatement().params.size(), 2u);
  EXPECT_EQ(OnlyStatement().params[1].value, u"7") << "the input parameter keeps its value";
}

// ---- version table and thresholds ------------------------------------------------------

TEST_F(RestoreFrameTest, VersionTableFollowsTheFlagsAndNoFlagIs2007) {
  struct Case {
    Version v;
    const char16_t *documents, *streams, *items, *docsIndex, *live;
  } cases[] = {
      {Version::k2003, u"Docs", u"Docs", u"UserData", u"Docs_PK", u""},
      {Version::k2007, u"AllDocs", u"AllDocStreams", u"AllUserData", u"AllDocs_PK", u" and DeleteTransactionId = 0x"},
      {Version::k2010, u"AllDocs", u"AllDocStreams", u"AllUserData", u"AllDocs_ParentId",
       u" and DeleteTransactionId = 0x"},
      {Version::k2013, u"AllDocs", u"DocStreams", u"AllUserData", u"AllDocs_ParentId",
       u" and DeleteTransactionId = 0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    SetVersion(c.v);
    const auto& t = restoresql::TablesOf(client);
    EXPECT_EQ(wstr(t.documents), c.documents);
    EXPECT_EQ(wstr(t.docStreams), c.streams);
    EXPECT_EQ(wstr(t.listItems), c.items);
    EXPECT_EQ(wstr(t.documentsIndex), c.docsIndex);
    // The fragment begins with " and ", so it can only be added after an existing condition. For
    // 2003 it is empty, and the same statement text works without it.
    EXPECT_EQ(wstr(t.liveDocuments), c.live);
    EXPECT_EQ(wstr(t.docVersions), c.v == Version::k2003 ? u"DocVersions" : u"AllDocVersions");
  }
}

TEST_F(RestoreFrameTest, BuildThresholdsChooseTheNewerFormFromTheThresholdOn) {
  struct Case {
    const char16_t* version;
    bool update, add;
  } cases[] = {
      {u"6.0.2.5529", false, false},
      {u"6.0.2.5530", false, true},
      {u"6.0.2.6567", false, true},
      {u"6.0.2.6568", true, true},
      {u"6.0.3.1", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.version));
    text::CopyTo(client.versionText, sqlclient::kVersionChars, c.version);
    EXPECT_EQ(restoresql::UsesNewer2003UpdateForms(client), c.update);
    EXPECT_EQ(restoresql::UsesNewer2003AddForms(client), c.add);
  }
  // The limit itself still counts as ordinary content; one byte more is large. When the second
  // argument is true, the size no longer matters, as the 10 shows.
  EXPECT_FALSE(restoresql::IsLargeContent(50000000, false));
  EXPECT_TRUE(restoresql::IsLargeContent(50000001, false));
  EXPECT_TRUE(restoresql::IsLargeContent(10, true));
}

// ---- prologues --------------------------------------------------------------------------

TEST_F(RestoreFrameTest, DatePrologueWithAFrozenClockAndCharacterSetZero) {
  testsupport::FrozenUtcClock clock(testsupport::UtcTime(2024, 3, 9, 17, 5, 59));
  LocalStatementText sql;
  ASSERT_TRUE(restoresql::AppendDatePrologue(sql, {2001, 12, 31, 23, 59, 58}, {2002, 1, 2, 3, 4, 5}, 0));
  EXPECT_EQ(wstr(sql.view()),
            u"DECLARE @Now DATETIME DECLARE @Create DATETIME DECLARE @Mod DATETIME DECLARE @CharSet int "
            u"select @Now=CONVERT(DATETIME,'2024-3-9 17:5:59',101), @Create=CONVERT(DATETIME,'2001-12-31 23:59:58',101), "
            u"@Mod=CONVERT(DATETIME,'2002-1-2 3:4:5',101),@CharSet = 0 IF @CharSet = 0 BEGIN SET @CharSet = null END ");
}

TEST_F(RestoreFrameTest, CharacterSetAndPlaceholderPrologues) {
  LocalStatementText charSet;
  ASSERT_TRUE(restoresql::AppendCharSetPrologue(charSet, 65001));
  EXPECT_EQ(wstr(charSet.view()),
            u"Declare @CharSet int Set @CharSet = 65001 IF @CharSet = 0 BEGIN SET @CharSet = null END ");
  for (Version v : {Version::k2003, Version::k2007, Version::k2010, Version::k2013}) {
    SCOPED_TRACE(int(v));
    SetVersion(v);
    LocalStatementText sql;
    ASSERT_TRUE(restoresql::AppendPlaceholderPrologue(sql, client, u" "));
    const bool later = v == Version::k2010 || v == Version::k2013;
    EXPECT_EQ(wstr(sql.view()),
              later ? u"DECLARE @img1 varbinary(2)   set @img1 = CONVERT(varbinary(2),0x000)  "
                    : u"DECLARE @img1 varbinary(2) DECLARE @img2 varbinary(2)   set @img1 = CONVERT(varbinary(2),0x000)"
                      u"   set @img2 = CONVERT(varbinary(2),0x000)  ");
    // The argument list must name exactly the variables that the prologue declared for the same
    // version: one from 2010 on, two before. A mismatch would leave the statement with an
    // undeclared variable.
    EXPECT_EQ(wstr(restoresql::PlaceholderArguments(client)), later ? u"@img1" : u"@img1,@img2");
  }
}

// ---- numbers in the C locale ---------------------------------------------------------------

TEST(RestoreNumbers, FloatsAreWrittenInTheCLocaleAndNonFiniteOnesRefused) {
  // The numeric locale belongs to the whole process. The guard restores it on every way out,
  // including the skip and a failed assertion, so later tests do not inherit the German setting.
  struct LocaleGuard {
    ~LocaleGuard() { std::setlocale(LC_NUMERIC, "C"); }
  } guard;
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  LocalStatementText sql;
  // The German locale writes 1.5 with a comma, which SQL would read as a separator between two
  // values. The point must therefore come from the formatting code and not from the current
  // locale.
  ASSERT_TRUE(sql.AppendFixed(1.5, 6));
  EXPECT_EQ(wstr(sql.view()), u"1.500000");
  EXPECT_EQ(text::FormatW(u"%f|%.2f|%g", 1.5, -2.25, 0.5), u"1.500000|-2.25|0.5") << "text::Format as well";
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // Each value gets a fresh text, because a refusal is kept and the second value would otherwise
    // fail for the first one's reason.
    LocalStatementText t;
    EXPECT_FALSE(t.AppendFixed(bad, 6));
    EXPECT_FALSE(t.ok());
    EXPECT_EQ(t.status(), status::kSqlDiagUnreadable);
  }
}

// ---- seams --------------------------------------------------------------------------------

TEST_F(RestoreFrameTest, NewGuidsComeFromTheSequenceWhileOneIsSet) {
  {
    // The sequence replaces real GUIDs only while this object lives, hence the inner block. The
    // client and the free function draw from the same counter, so the first takes number 1 and the
    // second number 2.
    testsupport::GuidSequence sequence(1);
    client.NewGuidString();
    EXPECT_EQ(client.newGuid, u"{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(restoresql::NewGuidText(), testsupport::GuidSequence::SequenceText(2));
  }
  client.NewGuidString();
  // If the sequence were still active, the next value would be number 3, so a different one shows
  // that the real source is back.
  EXPECT_NE(client.newGuid, u"{00000000-0000-0000-0000-000000000003}");
  const SYSTEMTIME now = restoresql::UtcNow();
  EXPECT_GE(now.wYear, 2024);
}

}  // namespace
