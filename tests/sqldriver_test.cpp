// The scripted ODBC driver itself, through unixODBC: what later tests of the
// SQL client rely on it for.
#include <gtest/gtest.h>

#include <cstring>

#include "sqlclient/odbcclient.h"
#include "support/sqlscript.h"

namespace {

using sqlclient::ODBCClient;
using testsupport::Cell;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

// One diagnostic record, with both texts already converted to UTF-8 so that tests can compare them
// with plain string literals.
struct Diag {
  std::string state;
  int32_t native = 0;
  std::string message;
};

// Reads records from number 1 upwards until the driver manager has no more, so a handle without
// diagnostics gives an empty vector. Call it straight after the failing call: the next ODBC
// function on the same handle, other than the diagnostic ones, discards the records.
std::vector<Diag> Diags(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<Diag> out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    // Room for 512 characters and a terminator. A longer message is cut and answered with
    // SQL_SUCCESS_WITH_INFO, which SQL_SUCCEEDED accepts, so the record is still kept.
    SQLWCHAR msg[513] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, state, &native, msg, 513, &len))) break;
    out.push_back({text::ToUtf8(reinterpret_cast<char16_t*>(state)), native,
                   text::ToUtf8(reinterpret_cast<char16_t*>(msg))});
  }
  return out;
}

class DriverTest : public ::testing::Test {
 protected:
  // The script has to be in place before the connection is made, and the statement handle can only
  // be allocated once the connection is open.
  void Start(const SqlScript& s) {
    odbc.Use(s);
    ASSERT_EQ(odbc.Connect(client), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, client.hdbc, &stmt), SQL_SUCCESS);
  }
  // Runs before the members are destroyed, so the statement is freed while its connection still
  // exists. Tests that never call Start leave stmt null.
  void TearDown() override {
    if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  // ODBC declares the text as a non-const pointer, hence the const_cast; SQL_NTS makes the
  // terminator of the string mark its end.
  SQLRETURN Exec(const wstr& text) {
    return SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<wchar*>(text.c_str())), SQL_NTS);
  }
  ScriptedOdbc odbc;
  ODBCClient client;
  SQLHSTMT stmt = nullptr;
};

TEST_F(DriverTest, ScriptMistakesFailEveryConnectionLoudly) {
  odbc.UseText("statement\n  match \"x\"\n  row 1\nend\n");
  EXPECT_EQ(odbc.Connect(client), SQL_ERROR);
  auto d = Diags(SQL_HANDLE_DBC, client.hdbc);
  ASSERT_FALSE(d.empty());
  EXPECT_NE(d[0].message.find("script line 3: row outside a result"), std::string::npos) << d[0].message;
  EXPECT_EQ(odbc.Events("scripterror").size(), 1u);
}

TEST_F(DriverTest, RegisteredUnderTheClientsDriverNames) {
  for (const char* name : {"SQL Server", "SQL Native Client", "SQL Server Native Client 11.0"}) {
    ODBCClient c;
    wstr cs = text::FromUtf8(std::string("DRIVER={") + name + "};SERVER=sql1;DATABASE=db;Trusted_Connection=yes;");
    EXPECT_EQ(odbc.Connect(c, cs), SQL_SUCCESS) << name;
  }
  EXPECT_EQ(odbc.Events("connresult").size(), 3u);
}

TEST_F(DriverTest, ConnectRulesAttributesAndConnectionString) {
  SqlScript s;
  // A refused attribute is tested in both phases: set before connecting, where the call itself
  // succeeds, and set again on the open connection, where it fails.
  s.Refuse("setconnattr", 1219);
  s.Connect().Match("Trusted_Connection=yes").Times(1).Error("28000", 18456, "Login failed for user.");
  odbc.Use(s);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &client.henv), SQL_SUCCESS);
  // The ODBC version has to be declared before a connection handle can be allocated from the
  // environment. The handles are made by hand here because the attributes below must be set before
  // the connection opens.
  SQLSetEnvAttr(client.henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, client.henv, &client.hdbc), SQL_SUCCESS);
  // unixODBC keeps attributes set before connecting and hands them over at
  // the connection, where a refusal does not reach the application.
  EXPECT_EQ(SQLSetConnectAttrW(client.hdbc, 1219, reinterpret_cast<SQLPOINTER>(1), SQL_IS_INTEGER), SQL_SUCCESS);
  EXPECT_EQ(SQLSetConnectAttrW(client.hdbc, SQL_ATTR_PACKET_SIZE, reinterpret_cast<SQLPOINTER>(8192), SQL_IS_INTEGER),
            SQL_SUCCESS);

  wstr cs = ScriptedOdbc::ConnectionString("SERVER=sql1;DATABASE=db;Trusted_Connection=yes;");
  // Leaves the completed connection string in client.connectionString, which is compared with the
  // input after the successful attempt.
  auto connect = [&](const wstr& c) {
    SQLSMALLINT len = 0;
    return SQLDriverConnectW(client.hdbc, nullptr, reinterpret_cast<SQLWCHAR*>(const_cast<wchar*>(c.c_str())),
                             SQL_NTS, reinterpret_cast<SQLWCHAR*>(client.connectionString), 16384, &len,
                             SQL_DRIVER_NOPROMPT);
  };
  EXPECT_EQ(connect(cs), SQL_ERROR);
  auto d = Diags(SQL_HANDLE_DBC, client.hdbc);
  // Exactly one record: the login failure stands alone, without a trace of the attribute refused
  // during the same attempt.
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].state, "28000");
  EXPECT_EQ(d[0].native, 18456);

  // The rule was good for one use; braces keep ; } = inside one value.
  wstr braced = ScriptedOdbc::ConnectionString("SERVER=sql1;User Id=u;Password={p;w}}d=1};");
  ASSERT_EQ(connect(braced), SQL_SUCCESS);
  EXPECT_EQ(wstr(client.connectionString), braced);
  SQLUINTEGER packet = 0;
  EXPECT_EQ(SQLGetConnectAttrW(client.hdbc, SQL_ATTR_PACKET_SIZE, &packet, sizeof packet, nullptr), SQL_SUCCESS);
  // The packet size was set once, before the failed attempt, and is still in force after the
  // successful one.
  EXPECT_EQ(packet, 8192u);
  EXPECT_EQ(SQLSetConnectAttrW(client.hdbc, 1219, reinterpret_cast<SQLPOINTER>(1), SQL_IS_INTEGER), SQL_ERROR);
  EXPECT_EQ(Diags(SQL_HANDLE_DBC, client.hdbc).at(0).state, "HY092");

  bool sawPassword = false;
  for (const auto& e : odbc.Events("connkey")) {
    if (e.Field(1) == "Password") {
      // In {p;w}}d=1} the outer braces delimit the value, the semicolon and equals sign are
      // literal, and the doubled brace stands for one, which leaves p;w}d=1.
      EXPECT_EQ(e.Field(2), "p;w}d=1");
      sawPassword = true;
    }
  }
  EXPECT_TRUE(sawPassword);
  int refused = 0;
  // The condition adds 1 for a refused 1219 event and 0 for others, such as those of the packet
  // size.
  for (const auto& e : odbc.Events("setconnattr")) refused += e.Field(1) == "1219" && e.Field(3) == "refused";
  EXPECT_EQ(refused, 3) << "at each of the two connections, and once connected";
}

TEST_F(DriverTest, RulesAreChosenByFragmentsParametersAndUses) {
  SqlScript s;
  // Rules are tried in the order written, so the narrow ones must precede the general one. The
  // first call takes rule one and gets 1. The second finds it used up, fails the NULL condition of
  // rule two and gets 2 from rule three. The third sends NULL and gets 3 from rule two.
  s.Statement().Match("from Sites").Absent("Deleted").Param(1, u"{S1}").Times(1).Result({"n:int"}).Row({1});
  s.Statement().Match("from Sites").Param(1, nullptr).Result({"n:int"}).Row({3});
  s.Statement().Match("from Sites").Result({"n:int"}).Row({2});
  Start(s);
  wstr s1 = u"{S1}";
  auto run = [&](const wstr& text, SQLLEN* ind) {
    // Closes the cursor left by the previous run; executing again with it open would be an invalid
    // cursor state. Bindings survive this.
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The driver reads the buffer and the indicator at execution, so both must outlive this call.
    // A null indicator pointer means a null-terminated text; one pointing at SQL_NULL_DATA sends
    // NULL whatever the buffer holds.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WCHAR, 4, 0, s1.data(), 0, ind);
    EXPECT_EQ(Exec(text), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    int32_t n = 0;
    SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, nullptr);
    return n;
  };
  SQLLEN null = SQL_NULL_DATA;
  EXPECT_EQ(run(u"select 1 from Sites where Id = ?", nullptr), 1);
  EXPECT_EQ(run(u"select 1 from Sites where Id = ?", nullptr), 2) << "the first rule was used up";
  EXPECT_EQ(run(u"select 1 from Sites where Id = ?", &null), 3);
  EXPECT_EQ(run(u"select 1 from Sites where Deleted = 0 and Id = ?", nullptr), 2);

  // A marker without a bound parameter is refused; quoted question marks are no markers.
  SQLFreeStmt(stmt, SQL_CLOSE);
  // Closing the cursor keeps parameter 1 bound from the runs above, so it must be unbound
  // separately for the single real marker to lack a value.
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  EXPECT_EQ(Exec(u"select 1 from Sites where Title = '?' and Id = ?"), SQL_ERROR);
  EXPECT_EQ(Diags(SQL_HANDLE_STMT, stmt).at(0).state, "07002");
}

TEST_F(DriverTest, BatchesAnswerSeveralResults) {
  SqlScript s;
  // Each result, row count or error is one step for SQLMoreResults. The info written before the
  // second result arrives with that result as SQL_SUCCESS_WITH_INFO, while the info after the
  // error becomes the second record of the error.
  s.Statement()
      .Match("exec proc_Batch")
      .Result({"a:int", "b:nvarchar"})
      .Row({1, "x"})
      .RowCount(2)
      .Info("01000", 0, "note")
      .Result({"c:int"})
      .Error("23000", 2627, "duplicate")
      .Info("01000", 3621, "The statement has been terminated.");
  Start(s);
  ASSERT_EQ(Exec(u"exec proc_Batch"), SQL_SUCCESS);
  SQLSMALLINT cols = 0;
  SQLNumResultCols(stmt, &cols);
  EXPECT_EQ(cols, 2);
  EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_SUCCESS);
  SQLLEN count = 0;
  SQLRowCount(stmt, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << "an empty result set";
  EXPECT_EQ(SQLMoreResults(stmt), SQL_ERROR);
  auto d = Diags(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].native, 2627);
  EXPECT_EQ(d[1].native, 3621);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
}

TEST_F(DriverTest, KeysetCursorsScrollForwardOnlyCursorsDoNot) {
  SqlScript s;
  s.Statement().Match("from AllDocs").Result({"n:int"}).Row({10}).Row({20}).Row({30});
  Start(s);
  ASSERT_EQ(Exec(u"select n from AllDocs"), SQL_SUCCESS);
  // A statement has a forward-only cursor by default, which can move to the next row but not to a
  // position.
  EXPECT_EQ(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2), SQL_ERROR);
  EXPECT_EQ(Diags(SQL_HANDLE_STMT, stmt).at(0).state, "HY106");

  SQLFreeStmt(stmt, SQL_CLOSE);
  // Cursor type, concurrency and name must be set while no cursor is open and before execution,
  // which is why the statement was closed first.
  SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_ROWVER), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
  wstr name = u"C1";
  EXPECT_EQ(SQLSetCursorNameW(stmt, reinterpret_cast<SQLWCHAR*>(name.data()), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(Exec(u"select n from AllDocs"), SQL_SUCCESS);
  // Steps depend on the position the previous one left, so their order matters. From row 3,
  // RELATIVE -1 gives 20 and PRIOR then gives 10. ABSOLUTE 4 lies past the three rows, and
  // ABSOLUTE -1 counts from the end, giving 30.
  struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    int32_t value;
  } steps[] = {
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 10},     {SQL_FETCH_LAST, 0, SQL_SUCCESS, 30},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 10},    {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 30},
      {SQL_FETCH_RELATIVE, -1, SQL_SUCCESS, 20}, {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 10},
      {SQL_FETCH_ABSOLUTE, 4, SQL_NO_DATA, 0},  {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 30},
  };
  for (const auto& st : steps) {
    ASSERT_EQ(SQLFetchScroll(stmt, st.orientation, st.offset), st.rc) << st.orientation << " " << st.offset;
    // A step without a row has nothing to read; its value in the table is a filler.
    if (st.rc != SQL_SUCCESS) continue;
    int32_t v = 0;
    SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr);
    EXPECT_EQ(v, st.value);
  }
  auto names = odbc.Events("cursorname");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].Field(1), "C1");
}

TEST_F(DriverTest, TypedColumnsConvertToTheCTypesAsked) {
  SqlScript s;
  s.Statement()
      .Match("from Typed")
      .Result({"i:int", "t:nvarchar", "b:varbinary", "d:datetime", "g:uniqueidentifier", "s:smallint", "n:int"})
      .Row({70000, "-12", Cell::Bare("0x0A1B"), "2013-05-06 07:08:09.250", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
            -3, nullptr});
  Start(s);
  ASSERT_EQ(Exec(u"select * from Typed"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);

  wchar w[64];
  SQLLEN ind = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_WCHAR, w, sizeof w, &ind), SQL_SUCCESS);
  EXPECT_EQ(wstr(w), u"70000");
  // The indicator counts bytes without the terminator: five characters of two bytes each make 10.
  EXPECT_EQ(ind, 10);
  int16_t small = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SSHORT, &small, 0, nullptr), SQL_NO_DATA) << "column 1 was read whole";
  // Column 6 is read ahead of columns 2 to 5: the driver does not insist on ascending order.
  EXPECT_EQ(SQLGetData(stmt, 6, SQL_C_SSHORT, &small, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(small, -3);
  int32_t n = 0;
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(n, -12);
  uint8_t bytes[8] = {};
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_BINARY, bytes, sizeof bytes, &ind), SQL_SUCCESS);
  EXPECT_EQ(ind, 2);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0x1B);
  SQL_TIMESTAMP_STRUCT ts{};
  EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_SUCCESS);
  EXPECT_EQ(ts.year, 2013);
  EXPECT_EQ(ts.second, 9);
  // The fraction is in nanoseconds, so .250 seconds becomes 250000000.
  EXPECT_EQ(ts.fraction, 250000000u);
  SQLGUID g{};
  EXPECT_EQ(SQLGetData(stmt, 5, SQL_C_GUID, &g, sizeof g, &ind), SQL_SUCCESS);
  EXPECT_EQ(g.Data1, 0x6F9619FFu);
  EXPECT_EQ(g.Data4[7], 0xFF);
  EXPECT_EQ(SQLGetData(stmt, 7, SQL_C_SLONG, &n, 0, nullptr), SQL_ERROR) << "NULL needs an indicator";
  EXPECT_EQ(Diags(SQL_HANDLE_STMT, stmt).at(0).state, "22002");

  // Out of range and impossible conversions are errors.
  SQLFreeStmt(stmt, SQL_CLOSE);
  // A fresh row makes column 1 readable again. Without it the next read would answer SQL_NO_DATA
  // instead of failing because 70000 exceeds the 16-bit maximum of 32767.
  ASSERT_EQ(Exec(u"select * from Typed"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SSHORT, &small, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(Diags(SQL_HANDLE_STMT, stmt).at(0).state, "22003");
  // Binary data has no conversion to an integer at all, which is a different state from a number
  // that does not fit.
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_SLONG, &n, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(Diags(SQL_HANDLE_STMT, stmt).at(0).state, "07006");
}

}  // namespace
