// Connecting: driver choice from the registry, the connection string, the
// trusted-then-credentials order, the retrying connect, the configuration
// database's id and hosted mode, and the content-database probe; through
// unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "platform/registry.h"
#include "sqlclient/connect_password.h"
#include "sqlclient/connect_string.h"
#include "sqlclient/odbcclient.h"
#include "support/paths.h"
#include "support/registry.h"
#include "support/sqlscript.h"

namespace {

using sqlclient::ODBCClient;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

// Drives a single client through connects against a scripted driver and judges it by the driver's
// own event log as well as by return codes. A fixture test writes registry settings, installs a
// script, connects, and then turns the log into one attribute map per attempt. Settings are read
// on each connect, so a test can change them between connects of the same client. The log keeps
// growing over several connects until ClearLog is called, which is why tests that count attempts
// clear it between steps. Two plain tests check the string and password helpers without a
// connection.
constexpr const wchar* kKeyOtherProduct = u"Software\\Quorvel\\Dravenholt For Windows\\Dravenholt\\Engine\\SharePoint";
// The settings key read under product code 1; code 0 reads the key above.
constexpr const wchar* kKeyProduct = u"Software\\Melquir\\Tollvane\\Varn\\Engine\\Logging";

// One SQLDriverConnect as the driver saw it: its attributes by name.
using Attempt = std::map<std::string, wstr>;

// Creates the key if it is absent and opens it otherwise, so callers can set several values in any
// order. The function returns void because the ASSERT macros need that; a failed assertion leaves
// only this helper, not the calling test.
void SetDword(const wchar* key, const wchar* name, uint32_t value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&value), sizeof value), 0);
  RegCloseKey(k);
}

// A key or value that does not exist counts as already deleted: the open failure returns quietly
// and the delete result is ignored. The "absent" case can therefore run before anything was
// written.
void DeleteValue(const wchar* key, const wchar* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &k) != 0) return;
  RegDeleteValueW(k, name);
  RegCloseKey(k);
}

// Members are destroyed in reverse order, so the client goes before the driver and the driver
// before the registry. The log hook holds a pointer to the fixture and writes to its line list, so
// TearDown has to remove it before that list is destroyed.
class ConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so no test runs its registry
    // writes without the temporary registry.
    ASSERT_TRUE(registry.ok());
    // Product 0 makes the client read the first of the two keys, where most settings in these
    // tests are written. The choice lives outside the fixture, so TearDown has to reset it.
    quessel::SetProduct(0);
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { lines.push_back(l.text); });
  }
  void TearDown() override {
    nistrel::SetLogHook(nullptr);
    quessel::SetProduct(-1);
  }

  // Rebuilds attempts from the flat event log: a "connect" event opens a new map and the "connkey"
  // events after it fill that map, the name in field 1 and the value in field 2. Keys seen before
  // the first connect are dropped, and a key logged without a value becomes an empty string, so
  // count() still tells it from an absent one.
  std::vector<Attempt> Attempts() const {
    std::vector<Attempt> out;
    for (const auto& e : odbc.Events()) {
      if (e.name == "connect") out.emplace_back();
      if (e.name == "connkey" && !out.empty()) out.back()[e.Field(1)] = e.fields.size() > 2 ? e.fields[2] : wstr();
    }
    return out;
  }
  // The final 0 means credentials are not asked for, so the trusted form goes first. The user and
  // password are still passed and are used if the trusted attempt fails.
  int32_t ConnectTrusted() { return client.Connect(u"sql1", u"WSS_Content", u"DOM\\svc", u"pw", 0); }
  // A statement can be allocated only on a connection.
  bool RunsStatements() { return sqlclient::Statement(client).ok(); }

  testsupport::TempRegistry registry{"sqlconnect"};
  ScriptedOdbc odbc;  // declared before the client: the client disconnects first
  ODBCClient client;
  std::vector<std::string> lines;
};

// ---- driver choice --------------------------------------------------------------------

TEST_F(ConnectTest, NewDriverSettingChoosesTheDriverTheDriverManagerLoads) {
  // Settings 1 and 2 each select a native client; an absent value and the numbers 0 and 3 all end
  // at the plain "SQL Server" driver. Setting 2 has no fixed name behind it: the driver comes from
  // a search of the installed list.
  struct Case {
    int setting;  // -1: absent
    const char16_t* driver;
  } cases[] = {
      {-1, u"SQL Server"},
      {1, u"SQL Native Client"},
      {2, u"SQL Server Native Client 11.0"},
      {0, u"SQL Server"},
      {3, u"SQL Server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    if (c.setting < 0) {
      DeleteValue(kKeyOtherProduct, u"NEW_DRIVER");
    } else {
      SetDword(kKeyOtherProduct, u"NEW_DRIVER", static_cast<uint32_t>(c.setting));
    }
    // Without this the attempts of earlier cases would still be in the log and the count of one
    // below would fail from the second case on.
    odbc.ClearLog();
    ASSERT_EQ(ConnectTrusted(), 0);
    auto attempts = Attempts();
    // A trusted connect that succeeds must not be followed by a second attempt.
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0]["DRIVER"], c.driver);
    EXPECT_EQ(attempts[0]["SERVER"], u"sql1");
    EXPECT_EQ(attempts[0]["DATABASE"], u"WSS_Content");
    EXPECT_EQ(attempts[0]["Trusted_Connection"], u"yes");
    // Uses count() because indexing would insert the key. The helper did pass a password, so this
    // shows that a trusted attempt leaves it out.
    EXPECT_EQ(attempts[0].count("Password"), 0u);
    EXPECT_TRUE(RunsStatements());
  }
}

TEST_F(ConnectTest, TheProductCodeChoosesTheSettingsKey) {
  // The two keys get different values so that the driver name reveals which one was read: product
  // 1 finds 2 and gets the 11.0 client, product 0 finds 1 and gets "SQL Native Client".
  SetDword(kKeyOtherProduct, u"NEW_DRIVER", 1);
  SetDword(kKeyProduct, u"NEW_DRIVER", 2);
  quessel::SetProduct(1);
  ASSERT_EQ(ConnectTrusted(), 0);
  quessel::SetProduct(0);
  ASSERT_EQ(ConnectTrusted(), 0);
  auto attempts = Attempts();
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0]["DRIVER"], u"SQL Server Native Client 11.0");
  EXPECT_EQ(attempts[1]["DRIVER"], u"SQL Native Client");
}

TEST_F(ConnectTest, NativeClientSearchTakesTheFirstListedAndKeepsTheBufferWithoutOne) {
  // The driver manager keeps what it read of its configuration, so the
  // test's own odbcinst.ini is rewritten in place and restored afterwards.
  const std::string ini = std::string(getenv("ODBCSYSINI")) + "/odbcinst.ini";
  std::string saved;
  {
    // The inner block closes the input stream before the same file is opened for truncation.
    std::ifstream in(ini);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Every listed name points to the same scripted library, so whichever name the client picks, the
  // same driver answers. The stream closes when the lambda returns, which flushes the list to disk
  // before the next search reads it.
  auto useDrivers = [&](std::initializer_list<const char*> names) {
    std::ofstream out(ini, std::ios::trunc);
    for (const char* n : names) out << "[" << n << "]\nDriver = " << ScriptedOdbc::DriverPath() << "\n\n";
  };

  // The lower-case entry comes first but is passed over. Of the two that qualify, 10.0 wins
  // because it is listed before 11.0: the search goes by position, not by the higher version.
  useDrivers({"SQL Server", "sql server native client 9", "SQL Server Native Client 10.0",
              "SQL Server Native Client 11.0"});
  // The buffer is both input and output: it holds the default driver name going in, and the search
  // overwrites it only when it finds a match.
  wchar buffer[sqlclient::kConnectionChars] = u"SQL Server";
  client.FindNativeClientDriver(buffer);
  EXPECT_EQ(wstr(buffer), u"SQL Server Native Client 10.0");

  // Near misses only: one name lacks "Server" and the other stops before "Client", so neither is
  // taken.
  useDrivers({"SQL Server", "SQL Native Client", "SQL Server Native"});
  // The first search replaced the default, so it is put back before checking that a search without
  // a match leaves it alone.
  text::CopyTo(buffer, std::size(buffer), u"SQL Server");
  client.FindNativeClientDriver(buffer);
  EXPECT_EQ(wstr(buffer), u"SQL Server");
  // Setting 2 runs the same search during a connect. With no match in the list the connect still
  // succeeds, using the default name.
  SetDword(kKeyOtherProduct, u"NEW_DRIVER", 2);
  EXPECT_EQ(ConnectTrusted(), 0);
  auto attempts = Attempts();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0]["DRIVER"], u"SQL Server");

  // The temporary stream is destroyed at the end of the statement, so the saved text is on disk
  // before the next test reads the driver list.
  std::ofstream(ini, std::ios::trunc) << saved;
}

// ---- connection attributes ---------------------------------------------------------------

TEST_F(ConnectTest, BulkCopyAndPacketSizeAreSetBeforeConnecting) {
  SetDword(kKeyOtherProduct, u"SQL_PACKET_SIZE", 8192);
  SqlScript script;
  // Makes only the reading back of the packet size fail; setting it still works.
  script.Refuse("getconnattr", SQL_ATTR_PACKET_SIZE);
  odbc.Use(script);
  ASSERT_EQ(ConnectTrusted(), 0) << "an unreadable packet size does not undo the connection";
  std::map<std::string, std::string> set;
  // Collects the attributes by number, both sides as the text found in the log; if one is set
  // twice, the later value stays.
  for (const auto& e : odbc.Events("setconnattr")) set[e.Field(1)] = e.Field(2);
  EXPECT_EQ(set["1219"], "1");
  EXPECT_EQ(set[std::to_string(SQL_ATTR_PACKET_SIZE)], "8192");
  // Comparing the whole list also proves that nothing else was logged during the connect.
  EXPECT_EQ(lines, std::vector<std::string>{"Could not retrieve packet size from driver"});
  EXPECT_TRUE(RunsStatements());

  // With the value gone, the attribute is not set at all, rather than set to zero or to the
  // earlier 8192.
  DeleteValue(kKeyOtherProduct, u"SQL_PACKET_SIZE");
  odbc.ClearLog();
  ASSERT_EQ(ConnectTrusted(), 0);
  for (const auto& e : odbc.Events("setconnattr")) EXPECT_NE(e.Field(1), std::to_string(SQL_ATTR_PACKET_SIZE));
}

// ---- attempts ---------------------------------------------------------------------------

TEST_F(ConnectTest, TrustedFirstThenExactlyOneAttemptWithCredentials) {
  // Each row says which forms the driver rejects and which attempts must follow. With
  // useCredentials at 1 the trusted form is skipped completely, so a failure there leaves one
  // attempt and no fallback.
  struct Case {
    const char* name;
    bool trustedFails, credentialsFail;
    uint8_t useCredentials;
    std::vector<std::string> forms;  // "trusted" or "credentials", in order
    int32_t result;
  } cases[] = {
      {"trusted works", false, false, 0, {"trusted"}, 0},
      {"trusted fails", true, false, 0, {"trusted", "credentials"}, 0},
      {"both fail", true, true, 0, {"trusted", "credentials"}, status::kSqlDiagUnreadable},
      {"credentials asked for and failing", true, true, 1, {"credentials"}, status::kSqlDiagUnreadable},
      {"duplicate-key diagnostics pass through", true, true, 1, {"credentials"}, status::kSqlDuplicateKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlScript script;
    // The two rules match on text that occurs in only one of the forms, so each form can fail
    // independently. A form without a rule connects normally.
    if (c.trustedFails) script.Connect().Match("Trusted_Connection=yes").Error("28000", 18452, "Login failed.");
    if (c.credentialsFail) {
      // The native error number decides the result: 2627 comes back as kSqlDuplicateKey, while
      // 18456 gives kSqlDiagUnreadable, although both carry the same SQLSTATE 28000.
      script.Connect().Match("User Id=").Error("28000", c.result == status::kSqlDuplicateKey ? 2627 : 18456,
                                                 "Login failed for user.");
    }
    odbc.Use(script);
    odbc.ClearLog();
    EXPECT_EQ(client.Connect(u"sql1", u"WSS_Content", u"DOM\\svc", u"pw", c.useCredentials), c.result);
    std::vector<std::string> forms;
    for (auto& a : Attempts()) {
      forms.push_back(a.count("Trusted_Connection") ? "trusted" : "credentials");
      if (!a.count("Trusted_Connection")) {
        EXPECT_EQ(a["User Id"], u"DOM\\svc");
        EXPECT_EQ(a["Password"], u"pw");
      }
    }
    EXPECT_EQ(forms, c.forms);
    // The "both fail" case runs on a client that the case before left connected. A failed connect
    // must therefore also give up the old connection, or statements would still run here.
    EXPECT_EQ(RunsStatements(), c.result == 0);
    // The server and database are saved even when the connect fails.
    EXPECT_EQ(client.savedServer, u"sql1");
    EXPECT_EQ(client.savedDatabase, u"WSS_Content");
  }
}

TEST_F(ConnectTest, OnlySuccessIsConnected) {
  SqlScript script;
  // SQL_NO_DATA is neither success nor an error. It has to count as a failed attempt, so the
  // credentials form is tried next and two results are logged.
  script.Connect().Match("Trusted_Connection").NoData();
  script.Connect().Match("User Id").Fail();
  odbc.Use(script);
  EXPECT_EQ(ConnectTrusted(), status::kSqlDiagUnreadable);
  auto results = odbc.Events("connresult");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Field(1), std::to_string(SQL_NO_DATA));
  EXPECT_FALSE(RunsStatements());
  // No completed string is kept when neither attempt connected.
  EXPECT_EQ(client.connectionStringLength, 0);
}

TEST_F(ConnectTest, AClientReusingItsSavedServerTriesItTrustedTwiceAtMost) {
  // This successful connect stores sql1 and WSS_Content as the saved target that the following
  // calls are expected to reuse.
  ASSERT_EQ(client.Connect(u"sql1", u"WSS_Content", u"u", u"pw", 0), 0);
  client.reuseSavedServer = 1;
  SqlScript script;
  // Has no Match, so it rejects every attempt whatever its form.
  script.Connect().Error("08001", 53, "Named Pipes Provider: Could not open a connection to SQL Server [53].");
  odbc.Use(script);
  odbc.ClearLog();
  // The server and database passed here are ignored in favour of the saved ones. The second
  // attempt is trusted again, so the credentials are not sent even after a failure.
  EXPECT_EQ(client.Connect(u"other", u"OtherDb", u"u", u"pw", 0), status::kSqlDiagUnreadable);
  auto attempts = Attempts();
  ASSERT_EQ(attempts.size(), 2u);
  for (auto& a : attempts) {
    EXPECT_EQ(a["SERVER"], u"sql1");
    EXPECT_EQ(a["DATABASE"], u"WSS_Content");
    EXPECT_EQ(a["Trusted_Connection"], u"yes");
  }
  odbc.ClearLog();
  // Asking for credentials cuts this down to a single attempt, and the failed calls leave the
  // saved server as it was.
  EXPECT_EQ(client.Connect(u"other", u"OtherDb", u"u", u"pw", 1), status::kSqlDiagUnreadable);
  EXPECT_EQ(Attempts().size(), 1u);
  EXPECT_EQ(client.savedServer, u"sql1");
}

TEST_F(ConnectTest, ASharingCopyNeverReleasesTheSourcesConnection) {
  ASSERT_EQ(ConnectTrusted(), 0);
  {
    // The copy holds the same connection handle as its source. Its own Connect is refused although
    // no script makes a connect fail, and the shared handle stays unchanged.
    ODBCClient copy(client);
    EXPECT_EQ(copy.Connect(u"sql1", u"WSS_Content", u"u", u"pw", 0), status::kSqlDiagUnreadable);
    EXPECT_EQ(copy.hdbc, client.hdbc);
  }
  // Runs after the copy's destructor, so it would fail if the copy had disconnected the shared
  // handle.
  EXPECT_TRUE(RunsStatements());
}

// ---- values and secrets --------------------------------------------------------------------

TEST_F(ConnectTest, ValuesReachTheDriverWholeAndThePasswordIsNeverLogged) {
  // Combines what could break the value on its way: outer spaces, separators, both braces, an
  // equals sign, accented and Chinese letters, and a character that takes two UTF-16 units.
  const wstr password = u" p;w}d={x}= \u00E9t\u00E9 \u4E2D\u6587 \U0001F600 ";
  const wstr user = u"DOM\\u=1;x";
  const wstr server = u"sql1\\INST";
  const wstr database = u"WSS_Content {2}";
  const std::string passwordUtf8 = text::ToUtf8(password);
  SqlScript script;
  script.Connect().Match("Trusted_Connection=yes").Error("28000", 18452, "Login failed. The login is untrusted.");
  // The driver's message quotes the password, so logging it unchanged would leak the secret.
  // Times(1) uses the rule up on the first call, letting the second call connect with its
  // credentials.
  script.Connect().Match("User Id").Times(1).Error("28000", 18456, "Login failed for user with password '" + passwordUtf8 + "'.");
  odbc.Use(script);

  EXPECT_EQ(client.Connect(server.c_str(), database.c_str(), user.c_str(), password.c_str(), 0),
            status::kSqlDiagUnreadable);
  EXPECT_EQ(client.Connect(server.c_str(), database.c_str(), user.c_str(), password.c_str(), 0), 0);

  auto attempts = Attempts();
  // Each call makes a trusted and then a credentials attempt, so the credentials are at positions
  // 1 and 3, the first rejected and the second accepted.
  ASSERT_EQ(attempts.size(), 4u);
  for (size_t i : {1u, 3u}) {
    EXPECT_EQ(attempts[i]["Password"], password);
    EXPECT_EQ(attempts[i]["User Id"], user);
    EXPECT_EQ(attempts[i]["SERVER"], server);
    EXPECT_EQ(attempts[i]["DATABASE"], database);
  }

  // The kept completed connection string has everything but the password.
  const wstr kept(client.connectionString, static_cast<size_t>(client.connectionStringLength));
  EXPECT_NE(kept.find(u"SERVER=sql1\\INST;"), wstr::npos) << text::ToUtf8(kept);
  EXPECT_EQ(kept.find(u"Password"), wstr::npos) << text::ToUtf8(kept);
  // Looks for a piece from the middle of the password, which would remain if removal had stopped
  // at the semicolon inside it.
  EXPECT_EQ(kept.find(u"\u4E2D\u6587"), wstr::npos);

  bool sawMasked = false;
  // An empty log would make the loop below pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) {
    EXPECT_EQ(l.find(passwordUtf8), std::string::npos) << l;
    // These bytes are the UTF-8 form of the password's two Chinese characters, so a partly masked
    // password is caught too.
    EXPECT_EQ(l.find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos) << l;
    if (l.find("********") != std::string::npos) sawMasked = true;
  }
  // Shows that the message was logged with a mask in it, not simply dropped.
  EXPECT_TRUE(sawMasked);
}

TEST(ConnectionString, AttributesAreBracedOnlyWhenNeededAndPasswordsDropOut) {
  // Braces are added for a semicolon, an equals sign, either brace or an outer space, but not for
  // letters beyond ASCII or an empty value. A closing brace inside is doubled: {x} becomes an
  // opening brace, then {x}}, then the final brace.
  struct Case {
    const char16_t* value;
    const char16_t* written;
  } cases[] = {
      {u"plain", u"K=plain;"},          {u"", u"K=;"},
      {u"a;b", u"K={a;b};"},            {u"a}b", u"K={a}}b};"},
      {u"{x}", u"K={{x}}};"},           {u"a=b", u"K={a=b};"},
      {u" lead", u"K={ lead};"},        {u"trail ", u"K={trail };"},
      {u"\u00E9\u4E2D", u"K=\u00E9\u4E2D;"},
  };
  for (const Case& c : cases) {
    wstr out;
    sqlclient::AppendConnectionAttribute(out, u"K", c.value);
    EXPECT_EQ(out, c.written) << text::ToUtf8(c.value);
  }
  // The doubled brace does not end the first value, so "c;Password=x" still belongs to PWD and
  // goes with it. The lower-case key with spaces around it is removed as well, and the last item
  // stays without a semicolon.
  EXPECT_EQ(sqlclient::WithoutPassword(u"DRIVER={SQL Server};SERVER=s;PWD={a;b}}c;Password=x};pwd = y ;UID=u;Trusted"),
            u"DRIVER={SQL Server};SERVER=s;UID=u;Trusted");
  // A brace that never closes takes in the rest of the string, so UID is lost with the password
  // instead of part of the secret being kept.
  EXPECT_EQ(sqlclient::WithoutPassword(u"SERVER=s;Password={unterminated;UID=u"), u"SERVER=s;");
}

// ---- passwords handed over as UTF-8 or stored ---------------------------------------------------

TEST(ConnectPassword, StoredPasswordsOfAnyLengthAndScriptComeBackWhole) {
  const std::string dir = testsupport::MakeTempDir("h13-key");
  // Has to be set before the first encryption, so that encrypting and deciphering use a key file
  // in the temporary directory.
  setenv("MORVADINE_KEY_FILE", (dir + "/credential.key").c_str(), 1);
  // The samples cover the empty password, a short one, one of 700 characters, and one mixing
  // scripts with connection string separators.
  const std::string plains[] = {"", "pw", std::string(700, 'x'), "\xC3\xA9t\xC3\xA9 \xE4\xB8\xAD;}= \xF0\x9F\x98\x80"};
  for (const std::string& plain : plains) {
    std::vector<char> stored(2048);
    ASSERT_EQ(EncryptAndAsciify(4, stored.data(), static_cast<uint32_t>(stored.size()), plain.data(),
                                static_cast<uint32_t>(plain.size())),
              0);
    wstr password;
    ASSERT_EQ(sqlclient::DecipherStoredPassword(stored.data(), &password), 0) << plain.size();
    EXPECT_EQ(password, text::FromUtf8(plain));
  }
  wstr password = u"old";
  // A failure must clear the output, so the earlier "old" cannot be mistaken for the deciphered
  // password.
  EXPECT_NE(sqlclient::DecipherStoredPassword("not a stored text", &password), 0);
  EXPECT_TRUE(password.empty());
  // C3 opens a two-byte UTF-8 sequence, but "(" cannot continue it, so the text is rejected rather
  // than converted in part.
  EXPECT_EQ(sqlclient::PasswordFromUtf8("\xC3(", &password), status::kCredentialRejected);
  EXPECT_TRUE(password.empty());
  EXPECT_EQ(sqlclient::DecipherStoredPassword(nullptr, &password), status::kCredentialBadArgument);
  std::filesystem::remove_all(dir);
}

// ---- retrying connect ----------------------------------------------------------------------

TEST_F(ConnectTest, RetryingConnectWaitsOnceThenDetectsTheVersion) {
  SqlScript script;
  // Two failures use up the first connect, trusted and then credentials. The second connect
  // succeeds on its trusted attempt, which makes three attempts in all.
  script.Connect().Times(2).Error("08001", 53, "Could not open a connection to SQL Server [53].");
  script.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({"15.0.4420.1017"});
  script.Statement().Match("SystemVersion").Result({"v:nvarchar"}).Row({"6.0.2.6568"});
  odbc.Use(script);
  client.ConnectWithRetry('2', u"sql1", u"WSS_Content", u"u", u"pw");
  EXPECT_EQ(Attempts().size(), 3u);
  EXPECT_TRUE(client.isSps2013);
  EXPECT_FALSE(client.isSps2003);
  EXPECT_EQ(wstr(client.versionText), u"15.0.4420.1017");

  // With '0' the version is taken from SystemVersion alone. The flag set by the first call must be
  // cleared, since the same client is used again.
  odbc.ClearLog();
  client.ConnectWithRetry('0', u"sql1", u"WSS_Content", u"u", u"pw");
  EXPECT_TRUE(client.isSps2003);
  EXPECT_FALSE(client.isSps2013);
  ASSERT_EQ(odbc.Statements().size(), 1u);
  EXPECT_EQ(odbc.Statements()[0].text, u"select * from SystemVersion");
}

TEST_F(ConnectTest, RetryingConnectGivesUpAfterTwoConnects) {
  SqlScript script;
  script.Connect().Error("08001", 53, "Could not open a connection to SQL Server [53].");
  odbc.Use(script);
  client.ConnectWithRetry('1', u"sql1", u"WSS_Content", u"u", u"pw");
  EXPECT_EQ(Attempts().size(), 4u) << "two connects, each trusted and then with credentials";
  // Without a connection no version query is sent, and the version flags are not set.
  EXPECT_TRUE(odbc.Statements().empty());
  EXPECT_FALSE(client.isSps2003);
  EXPECT_FALSE(RunsStatements());
}

// ---- configuration database -------------------------------------------------------------------

TEST_F(ConnectTest, ContentDatabaseIdComesOnlyFromARowNamingTheDatabase) {
  const wstr name = u"WSS_Content_O'Brien";
  SqlScript script;
  // The Times(1) rules are used up in order, so three identical calls get three different answers.
  // In this first one the lower-case row comes before the exact one, and its id starting with 2222
  // is expected: names are compared without regard to case and the first match wins.
  script.Statement()
      .Match("from objects")
      .Param(1, name)
      .Times(1)
      .Result({"Id:uniqueidentifier", "Name:nvarchar"})
      .Row({"{11111111-1111-1111-1111-111111111111}", "Other"})
      .Row({"{22222222-2222-2222-2222-222222222222}", "wss_content_o'brien"})
      .Row({"{33333333-3333-3333-3333-333333333333}", "WSS_Content_O'Brien"});
  script.Statement()
      .Match("from objects")
      .Times(1)
      .Result({"Id:uniqueidentifier", "Name:nvarchar"})
      .Row({"{11111111-1111-1111-1111-111111111111}", "Other"})
      .Row({"{44444444-4444-4444-4444-444444444444}", "Another"});
  script.Statement().Match("from objects").Times(1).Result({"Id:uniqueidentifier", "Name:nvarchar"});
  script.Statement()
      .Match("EXEC proc_getDatabases")
      .Result({"Id:uniqueidentifier", "Name:nvarchar"})
      .Row({"{55555555-5555-5555-5555-555555555555}", "WSS_Content_O'Brien"});
  odbc.Use(script);
  ASSERT_EQ(ConnectTrusted(), 0);
  client.isSps2003 = 0;

  ASSERT_EQ(client.FindContentDatabaseId(name.c_str()), 0);
  // Position 1 because the id text starts with a brace.
  EXPECT_EQ(text::ToLower(wstr(client.contentDatabaseId)).find(u"22222222"), 1u);
  EXPECT_EQ(client.FindContentDatabaseId(name.c_str()), status::kSqlDiagUnreadable) << "rows, none matching";
  // A failed search empties the id, so the one found by the previous call does not linger.
  EXPECT_EQ(client.contentDatabaseId[0], 0);
  EXPECT_EQ(client.FindContentDatabaseId(name.c_str()), status::kSqlDiagUnreadable) << "no row";

  // The 2003 flag switches to the stored procedure, which is called without the name as a
  // parameter.
  client.isSps2003 = 1;
  ASSERT_EQ(client.FindContentDatabaseId(name.c_str()), 0);
  EXPECT_EQ(text::ToLower(wstr(client.contentDatabaseId)).find(u"55555555"), 1u);

  auto st = odbc.Statements();
  ASSERT_EQ(st.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(st[i].text.find(u"O'Brien"), wstr::npos) << "the name is a parameter";
    EXPECT_NE(st[i].text.find(u"like N'<object type=_Microsoft.SharePoint.Administration.SPContentDatabase,%'"),
              wstr::npos);
  }
  EXPECT_TRUE(st[3].params.empty());
}

TEST_F(ConnectTest, HostHeaderIsReadOnSharePoint2003Only) {
  // Only the value 1 turns hosted mode on; 0, 2, NULL and a missing row all turn it off. In the
  // row field a nullptr cell is a database NULL, while an empty vector means the query returns no
  // row.
  struct Case {
    const char* name;
    bool sps2003;
    std::vector<testsupport::Cell> row;  // empty: no row
    uint8_t hosted;
  } cases[] = {
      {"2003, 1", true, {1}, 1}, {"2003, 0", true, {0}, 0}, {"2003, 2", true, {2}, 0},
      {"2003, NULL", true, {nullptr}, 0}, {"2003, no row", true, {}, 0}, {"2007", false, {1}, 0},
  };
  ASSERT_EQ(ConnectTrusted(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlScript script;
    auto& rule = script.Statement().Match("select UseHostHeader from Globals").Result({"UseHostHeader:smallint"});
    if (!c.row.empty()) rule.Row({c.row[0]});
    odbc.Use(script);
    odbc.ClearLog();
    client.isSps2003 = c.sps2003;
    // Starts at 1 so that an expected 0 proves the call wrote it, even for 2007, where no
    // statement is sent.
    client.hostedMode = 1;
    EXPECT_EQ(client.ReadUseHostHeader(), 0);
    EXPECT_EQ(client.hostedMode, c.hosted);
    EXPECT_EQ(odbc.Statements().size(), c.sps2003 ? 1u : 0u);
  }
  SqlScript failing;
  // Unlike a missing row, a failing statement is reported to the caller.
  failing.Statement().Match("Globals").Error("42S02", 208, "Invalid object name 'Globals'.");
  odbc.Use(failing);
  client.isSps2003 = 1;
  EXPECT_EQ(client.ReadUseHostHeader(), status::kSqlDiagUnreadable);
}

// ---- probe ------------------------------------------------------------------------------------

TEST_F(ConnectTest, ProbeAnswersZeroOnlyForAConnectedUnreadableOrEmptyTable) {
  // A verdict of 1 covers both a server that cannot be reached and a table with rows, so it does
  // not prove that content was found. 0 needs a connection and then either an empty table or a
  // query that fails.
  struct Case {
    const char* name;
    bool sps2003;
    std::string script;
    int32_t verdict;
  } cases[] = {
      {"unreachable", false, "connect\n error 08001 53 \"no server\"\nend\n", 1},
      {"rows", false, "statement\n match \"Select top 1 * from alldocs\"\n result Id:int\n row 1\nend\n", 1},
      {"empty", false, "statement\n match \"Select top 1 * from alldocs\"\n result Id:int\nend\n", 0},
      {"not a content database", false,
       "statement\n match \"from alldocs\"\n error 42S02 208 \"Invalid object name 'alldocs'.\"\nend\n", 0},
      {"2003 rows", true, "statement\n match \"Select top 1 * from docs\"\n result Id:int\n row 1\nend\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    odbc.UseText(c.script);
    // Set before the probe because it decides the table name: docs for 2003 and alldocs otherwise.
    client.isSps2003 = c.sps2003;
    EXPECT_EQ(client.ProbeContentDatabase(u"sql1", u"WSS_Content", u"u", u"pw"), c.verdict);
  }
}

}  // namespace
