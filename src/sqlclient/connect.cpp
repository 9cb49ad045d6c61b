// Connecting: the choice of the ODBC driver, the connection attributes, a
// trusted connection first and then one with the user name and password, the
// retrying variant, the configuration database's id and hosted mode of a
// content database, and the probe of a content database.
#include <string.h>

#include <algorithm>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "farm/sps2_init.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "sqlclient/client_records.h"
#include "sqlclient/connect_password.h"
#include "sqlclient/connect_string.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"
#include "sqlclient/version.h"

namespace sqlclient {

namespace {

// The key of the driver settings: the engine's logging key when CMS_GetProd
// answers non-zero, else the product's SharePoint key.
constexpr const wchar* kSettingsKeyProduct = u"Software\\Melquir\\Tollvane\\Varn\\Engine\\Logging";
constexpr const wchar* kNewDriverValue = u"NEW_DRIVER";
constexpr const wchar* kPacketSizeValue = u"SQL_PACKET_SIZE";

constexpr const wchar* kDefaultDriver = u"SQL Server";
constexpr const wchar* kNativeClientDriver = u"SQL Native Client";
constexpr wview kNativeClientPrefix = u"SQL Server Native Client";

constexpr SQLINTEGER kBulkCopyAttribute = 1219;  // the SQL Server driver's bulk-copy switch
constexpr uint32_t kRetryWaitMs = 2000;
constexpr size_t kNameChars = 130;  // a database name (128) with room to see a longer one
constexpr size_t kDriverDataBytes = 16384;

constexpr SQLSMALLINT kStateChars = 6;
constexpr SQLSMALLINT kMessageChars = 513;
constexpr int32_t kDuplicateKeyNative = 2627;

SQLWCHAR* SqlW(const wchar* p) { return reinterpret_cast<SQLWCHAR*>(const_cast<wchar*>(p)); }
wview View(const wchar* p) { return p ? wview(p) : wview(); }

const wchar* SettingsKey() { return CMS_GetProd() != 0 ? kSettingsKeyProduct : sps2::kProductRootOther; }

// A DWORD setting of the driver key; false when the key or value is absent
// or the value is not four bytes.
bool ReadSetting(const wchar* name, uint32_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SettingsKey(), 0, KEY_READ, &key) != 0) return false;
  uint32_t type = 0, data = 0, size = sizeof data;
  LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<uint8_t*>(&data), &size);
  RegCloseKey(key);
  if (rc != 0 || size != sizeof data || (type != REG_DWORD && type != REG_BINARY)) return false;
  *value = data;
  return true;
}

void ReleaseConnection(ODBCClient& c) {
  if (c.hdbc) {
    SQLDisconnect(c.hdbc);
    SQLFreeHandle(SQL_HANDLE_DBC, c.hdbc);
    c.hdbc = nullptr;
  }
  if (c.henv) {
    SQLFreeHandle(SQL_HANDLE_ENV, c.henv);
    c.henv = nullptr;
  }
}

// The diagnostics of a failed connection, logged as LogSqlDiagnostics logs
// them, with the password put out of sight should a driver's message echo
// it. 0xE00003D8, or -100 for a duplicate key.
int32_t LogConnectDiagnostics(SQLHDBC dbc, wview password) {
  int32_t result = status::kSqlDiagUnreadable;
  for (SQLSMALLINT record = 1; record > 0; ++record) {
    wchar state[kStateChars] = {};
    wchar message[kMessageChars] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_DBC, dbc, record, SqlW(state), &native, SqlW(message), kMessageChars,
                                  &length);
    if (!SQL_SUCCEEDED(rc)) break;
    wstr shown(message);
    constexpr wview kHidden = u"********";
    ReplaceAll(shown, password.data(), password.size(), kHidden.data(), kHidden.size(), 0);
    QD_Zprintf_2(__FILE__, 0, "SQLSTATE(%ls) - Native Error(%ld)\nMessage: %ls\n", state,
                 static_cast<int32_t>(native), shown.c_str());
    WipeSecret(shown);
    explicit_bzero(message, sizeof message);
    if (native == kDuplicateKeyNative) result = status::kSqlDuplicateKey;
  }
  return result;
}

// Keeps the completed connection string without its password.
void KeepCompletedString(ODBCClient& c, SQLSMALLINT length) {
  wview got(c.connectionString, std::min<size_t>(length > 0 ? static_cast<size_t>(length) : 0, kConnectionChars - 1));
  wstr kept = WithoutPassword(got.substr(0, got.find(u'\0')));
  explicit_bzero(c.connectionString, sizeof c.connectionString);
  std::copy(kept.begin(), kept.end(), c.connectionString);
  c.connectionStringLength = static_cast<int16_t>(kept.size());
}

// The driver: "SQL Server", or as the NEW_DRIVER setting says.
wstr ChooseDriver(ODBCClient& c) {
  std::vector<wchar> name(kConnectionChars, 0);
  std::copy_n(kDefaultDriver, wview(kDefaultDriver).size(), name.begin());
  uint32_t choice = 0;
  if (ReadSetting(kNewDriverValue, &choice)) {
    if (choice == 1) return kNativeClientDriver;
    if (choice == 2) c.FindNativeClientDriver(name.data(), name.size());
  }
  return wstr(name.data());
}

// One connection attempt. Trusted unless `withCredentials`; the saved server
// and database, trusted, when the client reuses them.
int32_t ConnectOnce(ODBCClient& c, const wchar* server, const wchar* database, const wchar* user,
                    const wchar* password, bool withCredentials) {
  const wstr driver = ChooseDriver(c);
  const bool reuse = c.reuseSavedServer != 0;
  const wstr targetServer = reuse ? c.savedServer : wstr(View(server));
  const wstr targetDatabase = reuse ? c.savedDatabase : wstr(View(database));
  const bool trusted = reuse || !withCredentials;

  wstr connection;
  AppendDriverAttribute(connection, driver);
  AppendConnectionAttribute(connection, u"SERVER", targetServer);
  AppendConnectionAttribute(connection, u"DATABASE", targetDatabase);
  if (trusted) {
    AppendConnectionAttribute(connection, u"Trusted_Connection", u"yes");
  } else {
    AppendConnectionAttribute(connection, u"User Id", View(user));
    AppendConnectionAttribute(connection, u"Password", View(password));
  }
  c.savedServer = targetServer;
  c.savedDatabase = targetDatabase;
  c.connectionString[0] = 0;
  c.connectionStringLength = 0;

  ReleaseConnection(c);
  int32_t result = status::kSqlDiagUnreadable;
  if (connection.size() >= kConnectionChars) {
    // Beyond what the driver interface carries; a cut string would name
    // another server, database or password.
    QD_Zprintf_2(__FILE__, 0, "Connection string too long.");
  } else if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.henv))) {
    c.henv = nullptr;
  } else {
    SQLSetEnvAttr(c.henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, c.henv, &c.hdbc))) {
      c.hdbc = nullptr;
      QD_Zprintf_2(__FILE__, 0, "AllocHandle on DB Client failed.");
    } else {
      if (!SQL_SUCCEEDED(SQLSetConnectAttrW(c.hdbc, kBulkCopyAttribute, reinterpret_cast<SQLPOINTER>(1),
                                            SQL_IS_INTEGER))) {
        QD_Zprintf_2(__FILE__, 0, "Bulk copy operations are not set up.");
      }
      uint32_t packetSize = 0;
      if (ReadSetting(kPacketSizeValue, &packetSize) &&
          !SQL_SUCCEEDED(SQLSetConnectAttrW(c.hdbc, SQL_ATTR_PACKET_SIZE,
                                            reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(packetSize)),
                                            SQL_IS_UINTEGER))) {
        QD_Zprintf_2(__FILE__, 0, "Cannot set up Packet Size.");
      }
      SQLSMALLINT length = 0;
      SQLRETURN rc = SQLDriverConnectW(c.hdbc, nullptr, SqlW(connection.c_str()), SQL_NTS, SqlW(c.connectionString),
                                       static_cast<SQLSMALLINT>(kConnectionChars), &length, SQL_DRIVER_NOPROMPT);
      // Only success is a connection: SQL_INVALID_HANDLE or SQL_NO_DATA
      // leave the client unconnected as an error does.
      if (SQL_SUCCEEDED(rc)) {
        KeepCompletedString(c, length);
        SQLUINTEGER used = 0;
        if (!SQL_SUCCEEDED(SQLGetConnectAttrW(c.hdbc, SQL_ATTR_PACKET_SIZE, &used, sizeof used, nullptr))) {
          QD_Zprintf_2(__FILE__, 0, "Could not retrieve packet size from driver");
        }
        result = status::kOk;
      } else {
        explicit_bzero(c.connectionString, sizeof c.connectionString);
        c.connectionStringLength = 0;
        result = LogConnectDiagnostics(c.hdbc, trusted ? wview() : View(password));
      }
    }
  }
  WipeSecret(connection);
  return result;
}

}  // namespace

int32_t ODBCClient::Connect(const wchar* server, const wchar* database, const wchar* user, const wchar* password,
                            uint8_t useCredentials) {
  if (handlesBorrowed) {
    // A sharing copy's handles are its source's: releasing them here would
    // pull the connection from under the source.
    QD_Zprintf_2(__FILE__, 0, "A shared client cannot connect.");
    return status::kSqlDiagUnreadable;
  }
  int32_t s = ConnectOnce(*this, server, database, user, password, useCredentials != 0);
  // A trusted attempt that fails is followed by exactly one with the
  // credentials (still trusted, to the saved target, when the client reuses
  // it); an attempt with credentials is never repeated.
  if (s == status::kOk || useCredentials) return s;
  return ConnectOnce(*this, server, database, user, password, true);
}

void ODBCClient::ConnectWithRetry(char versionCharacter, const wchar* server, const wchar* database,
                                  const wchar* user, const wchar* password) {
  SetSharePoint2003(*this, versionCharacter == '0');
  if (Connect(server, database, user, password, 0) != status::kOk) {
    platform::Sleep(kRetryWaitMs);
    if (Connect(server, database, user, password, 0) != status::kOk) return;
  }
  DetectVersion();
}

int32_t ODBCClient::FindContentDatabaseId(const wchar* contentDatabase) {
  const wview name = View(contentDatabase);
  contentDatabaseId[0] = 0;
  Statement st(*this);
  if (!st.ok()) return st.status();
  wchar query[kStatementChars];
  int32_t s = SqlTemplates::Format(query, kStatementChars,
                                   isSps2003 ? SqlTemplates::kGetDatabases : SqlTemplates::kContentDatabaseId);
  if (s == status::kOk && !isSps2003) s = st.BindText(1, wstr(name));
  if (s == status::kOk) s = st.Execute(query);
  if (s != status::kOk) return s;
  // Only a row that names the database gives its id.
  for (FetchResult r = st.Fetch(); r == FetchResult::kRow; r = st.Fetch()) {
    wchar id[kIdChars];
    wchar rowName[kNameChars];
    st.GetText(1, id, kIdChars);
    st.GetText(2, rowName, kNameChars);
    if (text::EqualsI(rowName, name)) {
      std::copy_n(id, kIdChars, contentDatabaseId);
      return status::kOk;
    }
  }
  return st.status() != status::kOk ? st.status() : status::kSqlDiagUnreadable;
}

int32_t ODBCClient::ReadUseHostHeader() {
  hostedMode = 0;
  if (!isSps2003) return status::kOk;
  Statement st(*this);
  if (!st.ok()) return st.status();
  wchar query[kStatementChars];
  int32_t s = SqlTemplates::Format(query, kStatementChars, SqlTemplates::kUseHostHeader);
  if (s == status::kOk) s = st.Execute(query);
  if (s != status::kOk) return s;
  FetchResult r = st.Fetch();
  if (r != FetchResult::kRow) return st.status();
  int16_t value = 0;
  int32_t indicator = 0;
  SQLRETURN rc = GetData(st.handle(), 1, SQL_C_SSHORT, &value, sizeof value, &indicator);
  if (!SQL_SUCCEEDED(rc)) return LogSqlDiagnostics(SQL_HANDLE_STMT, st.handle());
  if (indicator != SQL_NULL_DATA && value == 1) hostedMode = 1;
  return status::kOk;
}

void ODBCClient::FindNativeClientDriver(wchar* buffer, size_t capChars) {
  if (!buffer || capChars == 0) return;
  // The installed drivers, in the order the driver manager lists them.
  SQLHENV env = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  std::vector<wchar> name(kConnectionChars, 0);
  std::vector<wchar> attributes(kDriverDataBytes / sizeof(wchar), 0);
  for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
    SQLSMALLINT nameLength = 0, attributesLength = 0;
    SQLRETURN rc = SQLDriversW(env, direction, SqlW(name.data()), static_cast<SQLSMALLINT>(name.size()), &nameLength,
                               SqlW(attributes.data()), static_cast<SQLSMALLINT>(attributes.size()),
                               &attributesLength);
    if (!SQL_SUCCEEDED(rc)) break;
    name.back() = 0;
    wview found(name.data());
    if (found.substr(0, kNativeClientPrefix.size()) == kNativeClientPrefix && found.size() < capChars) {
      std::copy(found.begin(), found.end(), buffer);
      buffer[found.size()] = 0;
      break;
    }
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

int32_t ODBCClient::ProbeContentDatabase(const wchar* server, const wchar* database, const wchar* user,
                                         const wchar* password) {
  if (Connect(server, database, user, password, 0) != status::kOk) return 1;
  Statement st(*this);
  if (!st.ok()) return 1;
  if (st.Execute(isSps2003 ? u"Select top 1 * from docs" : u"Select top 1 * from alldocs") != status::kOk) return 0;
  return st.Fetch() == FetchResult::kEnd ? 0 : 1;
}

}  // namespace sqlclient
