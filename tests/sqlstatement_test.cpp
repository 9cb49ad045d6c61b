// The statement pattern, the diagnostics logger and the writing blob stream,
// through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "support/sqlscript.h"

namespace {

using sqlclient::FetchResult;
using sqlclient::ODBCClient;
using sqlclient::Statement;
using testsupport::Cell;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

// Collects what the code under test logs into lines, so that tests can check both the status a
// call returns and exactly which log lines it wrote.
class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { lines.push_back(l.text); });
  }
  // The hook holds a pointer to this fixture, so it must be removed before the fixture is
  // destroyed. Whatever the client logs while being destroyed is therefore not collected.
  void TearDown() override { nistrel::SetLogHook(nullptr); }

  void Start(const SqlScript& script) {
    odbc.Use(script);
    ASSERT_TRUE(SQL_SUCCEEDED(odbc.Connect(client)));
    // Drops the events of connecting, so that event counts in the tests start from zero.
    odbc.ClearLog();
  }

  ScriptedOdbc odbc;  // declared first: the client disconnects before the driver's files go
  ODBCClient client;
  std::vector<std::string> lines;
};

// ---- outside values are parameters ------------------------------------------------

TEST_F(SqlTest, OutsideValuesArriveAsParametersNeverInTheText) {
  // The first value would end a quoted literal and start a new command if it were pasted into the
  // text. The second mixes scripts and ends in a character that takes two UTF-16 units. The third
  // is empty.
  const wstr values[] = {
      u"DOMAIN\\O'Brien; DROP TABLE Docs;--",
      u"Zo\u00EB \"\u03A9\u03BC\u03AD\u03B3\u03B1\" \u674E; x='1' \U0001F600",
      u"",
  };
  const wstr query = u"select tp_ID from UserInfo where tp_Login = ?";
  SqlScript script;
  for (size_t i = 0; i < std::size(values); ++i) {
    // Each rule answers one value only and returns its own id, 10, 11 or 12. The id fetched thus
    // proves which value arrived, and a value altered on the way would find no rule.
    script.Statement().Match("from UserInfo").Param(1, values[i]).Result({"id:int"}).Row({static_cast<int>(i + 10)});
  }
  Start(script);
  for (size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(i);
    Statement st(client);
    ASSERT_TRUE(st.ok());
    EXPECT_EQ(st.BindText(1, values[i]), 0);
    ASSERT_EQ(st.Execute(query.c_str()), 0);
    ASSERT_EQ(st.Fetch(), FetchResult::kRow);
    int32_t id = 0;
    EXPECT_EQ(st.GetInt32(1, &id), SQL_SUCCESS);
    EXPECT_EQ(id, static_cast<int32_t>(i + 10));
    EXPECT_EQ(st.Fetch(), FetchResult::kEnd);
  }
  // The log lists statements in the order they ran, so entry i belongs to values[i].
  auto statements = odbc.Statements();
  ASSERT_EQ(statements.size(), std::size(values));
  for (size_t i = 0; i < std::size(values); ++i) {
    const auto& s = statements[i];
    EXPECT_EQ(s.text, query);
    EXPECT_TRUE(s.matched);
    ASSERT_EQ(s.params.size(), 1u);
    const auto& p = s.params[0];
    EXPECT_EQ(p.io, SQL_PARAM_INPUT);
    EXPECT_EQ(p.cType, SQL_C_WCHAR);
    EXPECT_EQ(p.sqlType, SQL_WCHAR);
    // The size is counted in UTF-16 units, so the last character of the second value counts as
    // two. An empty text is declared with size 1, not 0.
    EXPECT_EQ(p.columnSize, values[i].empty() ? 1 : static_cast<long long>(values[i].size()));
    EXPECT_EQ(p.digits, 0);
    EXPECT_EQ(p.indicator, "none");
    EXPECT_EQ(p.kind, "text") << "an empty text is a text, not NULL";
    EXPECT_EQ(p.value, values[i]);
  }
  EXPECT_TRUE(lines.empty());
}

// ---- diagnostics -------------------------------------------------------------------

TEST_F(SqlTest, DuplicateKeyInAnyDiagnosticRecordGivesMinus100) {
  struct Record {
    const char* state;
    int32_t native;
    bool error;
  };
  // The duplicate key is found whether its record comes first, in the middle or last. The final
  // case shares SQLSTATE 23000 but has native error 2601 and does not count, so the native number
  // decides, not the state.
  struct Case {
    std::vector<Record> records;
    int32_t expected;
  } cases[] = {
      {{{"23000", 2627, true}}, status::kSqlDuplicateKey},
      {{{"01000", 3621, false}, {"23000", 2627, true}}, status::kSqlDuplicateKey},
      {{{"42000", 8152, true}, {"23000", 2627, true}, {"01000", 3621, true}}, status::kSqlDuplicateKey},
      {{{"42S02", 208, true}}, status::kSqlDiagUnreadable},
      {{{"23000", 2601, true}, {"01000", 3621, true}}, status::kSqlDiagUnreadable},
  };
  SqlScript script;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The trailing space closes the number, so the fragment for Case1 could not also match a
    // Case10.
    auto& rule = script.Statement().Match("insert into Case" + std::to_string(i) + " ");
    for (const auto& r : cases[i].records) {
      std::string message = "record " + std::string(r.state);
      // Records reach the diagnostics in the order they are added to the rule, with errors and
      // infos mixed, and the log is compared in that same order.
      if (r.error) {
        rule.Error(r.state, r.native, message);
      } else {
        rule.Info(r.state, r.native, message);
      }
    }
  }
  Start(script);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    lines.clear();
    Statement st(client);
    wstr text = text::FromUtf8("insert into Case" + std::to_string(i) + " values (1)");
    EXPECT_EQ(st.Execute(text.c_str()), cases[i].expected);
    EXPECT_EQ(st.status(), cases[i].expected);
    // Logging goes on after the duplicate key has been found. The equal sizes also make the
    // indexing in the loop below valid.
    ASSERT_EQ(lines.size(), cases[i].records.size()) << "every record is logged";
    for (size_t k = 0; k < lines.size(); ++k) {
      const auto& r = cases[i].records[k];
      EXPECT_EQ(lines[k], text::FormatA("SQLSTATE(%s) - Native Error(%d)\nMessage: record %s", r.state, r.native,
                                        r.state));
    }
  }
}

TEST_F(SqlTest, UnreadableFirstRecordGivesStatusWithoutLogLine) {
  SqlScript script;
  // The rule makes execution fail without leaving a diagnostic record behind.
  script.Statement().Match("exec proc_Silent").Fail();
  Start(script);
  Statement st(client);
  EXPECT_EQ(st.Execute(u"exec proc_Silent"), status::kSqlDiagUnreadable);
  // A null handle and a connection without diagnostics end the same way as the silent failure:
  // there is no first record to read, so the status is returned and nothing is logged.
  EXPECT_EQ(client.LogSqlDiagnostics(SQL_HANDLE_STMT, nullptr), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.LogSqlDiagnostics(SQL_HANDLE_DBC, client.hdbc), status::kSqlDiagUnreadable);
  EXPECT_TRUE(lines.empty());
}

TEST_F(SqlTest, StatementThatCannotBeAllocatedReportsTheConnection) {
  // An environment and a connection handle, never connected.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &client.henv), SQL_SUCCESS);
  SQLSetEnvAttr(client.henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, client.henv, &client.hdbc), SQL_SUCCESS);
  // Allocating a statement on an unconnected handle fails, and as there is no statement handle to
  // ask, the diagnostics come from the connection: state 08003.
  Statement st(client);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.status(), status::kSqlDiagUnreadable);
  // Later calls on the failed statement report the failure again without logging it again, which
  // the single line below proves.
  EXPECT_EQ(st.Execute(u"select 1"), status::kSqlDiagUnreadable);
  EXPECT_EQ(st.Fetch(), FetchResult::kError);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("SQLSTATE(08003) - Native Error(0)", 0), 0u) << lines[0];
}

// ---- execution, fetching and reading -------------------------------------------------

TEST_F(SqlTest, ExecutionOutcomes) {
  SqlScript script;
  // SQL_NO_DATA is what ODBC answers for an update that touches no row. It counts as success here,
  // and so does success with information.
  script.Statement().Match("update Nothing").NoData();
  script.Statement().Match("print").Info("01000", 0, "just a note");
  script.Statement().Match("update Docs").RowCount(3);
  Start(script);
  for (const char16_t* text : {u"update Nothing set x = 1", u"print 'x'", u"update Docs set x = 1"}) {
    Statement st(client);
    EXPECT_EQ(st.Execute(text), 0) << text::ToUtf8(text);
  }
  Statement st(client);
  EXPECT_EQ(st.Execute(u"select * from NoRuleForThis"), status::kSqlDiagUnreadable);
  EXPECT_EQ(odbc.Events("unmatched").size(), 1u) << "a statement no rule answers fails loudly";
  // Lines were not cleared since the start, so the three successful statements, the one with the
  // note included, logged nothing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no rule of the script matches"), std::string::npos);
}

TEST_F(SqlTest, FetchErrorIsNotTheEndOfRows) {
  SqlScript script;
  script.Statement()
      .Match("from AllDocs")
      .Result({"id:int"})
      .Row({1})
      .Row({2})
      .Row({3})
      .FetchError(2, "08S01", 10054, "Communication link failure");
  Start(script);
  Statement st(client);
  ASSERT_EQ(st.Execute(u"select Id from AllDocs"), 0);
  EXPECT_EQ(st.Fetch(), FetchResult::kRow);
  EXPECT_EQ(st.Fetch(), FetchResult::kError);
  EXPECT_EQ(st.status(), status::kSqlDiagUnreadable);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("SQLSTATE(08S01) - Native Error(10054)"), std::string::npos);

  // The end of the rows is not a failure.
  Statement all(client);
  script = SqlScript();
  script.Statement().Match("from AllDocs").Result({"id:int"}).Row({1});
  // The new script takes effect on the open connection, with no reconnect.
  odbc.Use(script);
  ASSERT_EQ(all.Execute(u"select Id from AllDocs"), 0);
  EXPECT_EQ(all.Fetch(), FetchResult::kRow);
  EXPECT_EQ(all.Fetch(), FetchResult::kEnd);
  EXPECT_EQ(all.status(), 0);
}

TEST_F(SqlTest, GetDataAnswersTheOdbcResult) {
  SqlScript script;
  script.Statement().Match("from Webs").Result({"title:nvarchar", "missing:nvarchar", "n:int"}).Row({"abc", nullptr, 42});
  Start(script);
  Statement st(client);
  ASSERT_EQ(st.Execute(u"select Title, Missing, N from Webs"), 0);
  ASSERT_EQ(st.Fetch(), FetchResult::kRow);

  int32_t n = 0;
  EXPECT_EQ(st.GetInt32(1, &n), SQL_ERROR) << "a text that is no number is an error, not 0";
  lines.clear();

  wchar buf[8];
  int32_t ind = 0;
  EXPECT_EQ(st.GetText(2, buf, 8, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  // The buffer starts uninitialised, so its zero must have been written by the call. A caller that
  // ignores the indicator reads an empty text for NULL.
  EXPECT_EQ(buf[0], 0);

  // A value read in parts: each part, then SQL_NO_DATA at its end.
  wchar part[2];
  std::vector<SQLRETURN> results;
  wstr got;
  for (int i = 0; i < 4; ++i) {
    results.push_back(client.GetData(st.handle(), 3, SQL_C_WCHAR, part, sizeof part, &ind));
    // After SQL_NO_DATA the buffer still holds the last part, which would be appended again
    // without this condition.
    if (SQL_SUCCEEDED(results.back())) got += part;
  }
  EXPECT_EQ(got, u"42");
  EXPECT_EQ(results, (std::vector<SQLRETURN>{SQL_SUCCESS_WITH_INFO, SQL_SUCCESS, SQL_NO_DATA, SQL_NO_DATA}));

  // The result has three columns, so column 9 does not exist.
  EXPECT_EQ(client.GetData(st.handle(), 9, SQL_C_SLONG, &n, sizeof n, nullptr), SQL_ERROR);
}

// ---- the writing blob stream --------------------------------------------------------

class BlobStreamTest : public SqlTest {
 protected:
  // Opens the content stream of a document statement as the restore
  // statements do; answers the statement's result.
  int32_t OpenStream(uint64_t total, const char16_t* text = u"insert into AllDocStreams (Id, Content) values (?, ?)") {
    // The statement is local, yet the stream survives this function because OpenBlobStream takes
    // its handle over. If execution fails first, the handle stays with this object.
    Statement st(client);
    EXPECT_EQ(st.BindText(1, u"{DOC}"), 0);
    // The driver reads the indicator at execution, so it lives in the client and not on the stack.
    // The value -100 is the ODBC marker for data supplied at execution with a length of 0; the
    // real total travels as the column size instead.
    EXPECT_EQ(client.BindStreamParameter(st.handle(), 2, total, &client.contentIndicator), SQL_SUCCESS);
    EXPECT_EQ(client.contentIndicator, -100);
    // With a parameter still to be supplied ODBC answers SQL_NEED_DATA, which Execute reports as
    // 0.
    int32_t rc = st.Execute(text);
    if (rc != 0) return rc;
    return client.OpenBlobStream(st, static_cast<int64_t>(total));
  }
  int32_t Send(const std::string& chunk) {
    // The length comes from the string and not from a terminator, so zero bytes inside a chunk are
    // sent too.
    uint32_t len = static_cast<uint32_t>(chunk.size());
    return client.TransferBlobData(chunk.data(), &len);
  }
};

TEST_F(BlobStreamTest, ChunksArriveInOrderAndCompleteAtPutData) {
  SqlScript script;
  script.Statement().Match("insert into AllDocStreams").Param(1, u"{DOC}").RowCount(1);
  Start(script);
  client.isSps2003 = 0;
  client.isSps2010 = 1;
  ASSERT_EQ(OpenStream(11), 0);
  EXPECT_EQ(client.writing, 1u);
  ASSERT_NE(client.blobStream, nullptr);
  EXPECT_EQ(client.blobStream->remaining, 11);

  // Must come before the first chunk: this SQLParamData call selects the parameter that the
  // following data belongs to.
  ASSERT_EQ(client.NextParamData(), 0);
  // SQLParamData hands back the pointer the parameter was bound with. That pointer is the address
  // of paramToken itself, so the variable ends up holding its own address.
  EXPECT_EQ(client.paramToken, static_cast<SQLPOINTER>(&client.paramToken)) << "the driver names the parameter it needs";

  // The explicit length 8 keeps the embedded zero byte, where a plain literal would stop after
  // "de". The lengths 3, 0 and 8 add up to the 11 announced, leaving 8, 8 and 0.
  const std::vector<std::string> chunks = {"abc", "", std::string("de\0fghij", 8)};
  const int64_t remaining[] = {8, 8, 0};
  for (size_t i = 0; i < chunks.size(); ++i) {
    ASSERT_EQ(Send(chunks[i]), 0);
    EXPECT_EQ(client.blobStream->remaining, remaining[i]);
    EXPECT_EQ(odbc.Chunks().size(), i + 1) << "each chunk reaches the driver at once";
  }
  EXPECT_TRUE(odbc.Events("moreresults").empty());

  EXPECT_EQ(client.EndBlobStream(), 0);
  EXPECT_EQ(odbc.Chunks(), chunks);
  auto pd = odbc.Events("paramdata");
  // One call came from NextParamData and one from EndBlobStream.
  ASSERT_EQ(pd.size(), 2u);
  EXPECT_EQ(pd[0].Field(1), "2");  // parameter 2 asked for first
  EXPECT_EQ(pd[1].Field(2), "0");  // the last SQLParamData executes the statement
  auto params = odbc.Statements().at(0).params;
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[1].kind, "dae");
  EXPECT_EQ(params[1].cType, SQL_C_BINARY);
  EXPECT_EQ(params[1].sqlType, SQL_LONGVARBINARY);
  EXPECT_EQ(params[1].columnSize, 11);
  EXPECT_EQ(params[1].indicator, "-100");
  EXPECT_FALSE(odbc.Events("free").empty());
  EXPECT_TRUE(odbc.Events("paramchanged").empty()) << "the document id stayed bound until the statement ran";

  ASSERT_NE(client.blobStream, nullptr) << "the state stays for the next stream";
  // Ending the stream gives up the statement and puts the fields back to their idle values, but
  // keeps the object and leaves the writing flag set.
  EXPECT_EQ(client.blobStream->statement, nullptr);
  EXPECT_EQ(client.blobStream->column, 0xFFFF);
  EXPECT_EQ(client.blobStream->bufferType, 0xFFFF);
  EXPECT_EQ(client.blobStream->remaining, -1);
  EXPECT_EQ(client.paramToken, nullptr);
  EXPECT_EQ(client.writing, 1u);
  EXPECT_TRUE(lines.empty());
}

TEST_F(BlobStreamTest, TokenIsBoundOnlyFromSharePoint2010) {
  SqlScript script;
  script.Statement().Match("insert into AllDocStreams").RowCount(1);
  Start(script);
  // With all three flags clear there is no token either, so the absence of 2003 is not enough: the
  // flag of 2010 or 2013 has to be set.
  struct Case {
    uint32_t v2003, v2010, v2013;
    bool token;
  } cases[] = {{1, 0, 0, false}, {0, 0, 0, false}, {0, 1, 0, true}, {0, 0, 1, true}};
  for (const auto& c : cases) {
    client.isSps2003 = c.v2003;
    client.isSps2010 = c.v2010;
    client.isSps2013 = c.v2013;
    // Starts from a value that is neither null nor the expected address, so either outcome shows
    // that NextParamData wrote the token.
    client.paramToken = reinterpret_cast<SQLPOINTER>(1);
    ASSERT_EQ(OpenStream(3), 0);
    ASSERT_EQ(client.NextParamData(), 0);
    EXPECT_EQ(client.paramToken, c.token ? static_cast<SQLPOINTER>(&client.paramToken) : nullptr);
    ASSERT_EQ(Send("xyz"), 0);
    EXPECT_EQ(client.EndBlobStream(), 0);
  }
}

TEST_F(BlobStreamTest, MisuseIsRefused) {
  // No rules are needed, as nothing in this test executes a statement.
  Start(SqlScript());
  uint32_t len = 3;
  struct Case {
    const char* what;
    int32_t result;
    const char* line;  // null: nothing logged
  };
  // The call under test has already run when check is entered, as its result is an argument.
  // Clearing the lines at the end means the next call is judged by its own output alone.
  auto check = [&](const Case& c, int32_t got) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(got, c.result);
    if (c.line) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.line);
    } else {
      EXPECT_TRUE(lines.empty());
    }
    lines.clear();
  };
  check({"no length", status::kSqlDiagUnreadable, "Buffer lenght was null."}, client.TransferBlobData("abc", nullptr));
  check({"no stream", status::kSqlDiagUnreadable, nullptr}, client.TransferBlobData("abc", &len));
  check({"next without stream", status::kSqlDiagUnreadable, "Unable to change parameter."}, client.NextParamData());
  // Silent here because no stream was ever opened. Ending a stream that has already been finished
  // logs a line instead.
  check({"end without stream", status::kSqlDiagUnreadable, nullptr}, client.EndBlobStream());

  // A stream whose writing flag is clear is not fed.
  Statement st(client);
  ASSERT_TRUE(st.ok());
  // Opening sets the writing flag, so the flag has to be cleared afterwards to reach this case.
  ASSERT_EQ(client.OpenBlobStream(st, 3), 0);
  EXPECT_EQ(st.handle(), nullptr) << "the stream took the statement";
  client.writing = 0;
  check({"writing clear", status::kSqlDiagUnreadable, nullptr}, client.TransferBlobData("abc", &len));
  check({"end while writing clear", status::kSqlDiagUnreadable, nullptr}, client.EndBlobStream());
  // Both calls were turned away before anything reached the driver.
  EXPECT_TRUE(odbc.Events("put").empty());
  EXPECT_TRUE(odbc.Events("paramdata").empty());
}

TEST_F(BlobStreamTest, DriverFailuresAreDiagnosed) {
  SqlScript script;
  // The 2 selects the second chunk: "abc" is accepted and brings the remaining count from 6 to 3,
  // then "def" fails.
  script.Statement().Match("into Broken").PutError(2, "08S01", 10054, "Communication link failure");
  script.Statement().Match("into Dup").Error("23000", 2627, "Violation of PRIMARY KEY constraint 'AllDocs_PK'.");
  Start(script);
  client.isSps2003 = 0;
  client.isSps2013 = 1;

  ASSERT_EQ(OpenStream(6, u"insert into Broken values (?, ?)"), 0);
  ASSERT_EQ(client.NextParamData(), 0);
  EXPECT_EQ(Send("abc"), 0);
  EXPECT_EQ(Send("def"), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.blobStream->remaining, 3) << "a chunk that failed is not counted";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("SQLSTATE(08S01) - Native Error(10054)"), std::string::npos);
  // The result does not matter here; the call finishes the broken stream before another one is
  // opened on the same client.
  client.EndBlobStream();

  lines.clear();
  ASSERT_EQ(OpenStream(3, u"insert into Dup values (?, ?)"), 0);
  ASSERT_EQ(client.NextParamData(), 0);
  ASSERT_EQ(Send("abc"), 0);
  EXPECT_EQ(client.EndBlobStream(), status::kSqlDuplicateKey) << "the statement runs at the last SQLParamData";
  // The statement is given up even though executing it failed.
  EXPECT_EQ(client.blobStream->statement, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Native Error(2627)"), std::string::npos);

  // Finishing it again: the stream has no statement left to change.
  lines.clear();
  EXPECT_EQ(client.EndBlobStream(), status::kSqlDiagUnreadable);
  EXPECT_EQ(lines, std::vector<std::string>{"Unable to change parameter."});
}

TEST_F(BlobStreamTest, ClientDestroyedWithAnOpenStreamReleasesItsStatement) {
  SqlScript script;
  script.Statement().Match("insert into AllDocStreams").RowCount(1);
  Start(script);
  {
    // The copy uses the same connection without owning it, so its destruction must clean up its
    // own stream and leave the connection open.
    ODBCClient copy(client);
    // The copy streams on the borrowed connection and is destroyed mid-stream.
    Statement st(copy);
    ASSERT_EQ(st.BindText(1, u"{DOC}"), 0);
    ASSERT_EQ(copy.BindStreamParameter(st.handle(), 2, 5, &copy.contentIndicator), SQL_SUCCESS);
    ASSERT_EQ(st.Execute(u"insert into AllDocStreams (Id, Content) values (?, ?)"), 0);
    ASSERT_EQ(copy.OpenBlobStream(st, 5), 0);
    ASSERT_EQ(copy.NextParamData(), 0);
  }
  // A statement still waiting for data has to be cancelled before it can be released, and this
  // happens exactly once.
  EXPECT_EQ(odbc.Events("cancel").size(), 1u);
  // The connection is free for the next statement.
  Statement next(client);
  // Allocating and running a statement through the first client shows that its connection survived
  // the copy.
  ASSERT_TRUE(next.ok());
  SqlScript more;
  more.Statement().Match("select 1").Result({"one:int"}).Row({1});
  odbc.Use(more);
  EXPECT_EQ(next.Execute(u"select 1"), 0);
  EXPECT_EQ(next.Fetch(), FetchResult::kRow);
}

}  // namespace
