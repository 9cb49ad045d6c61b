// Users and principals of a live target: the principal of a login and the
// site group of a title, through the target's security procedures. The site
// id, login and title are always bound parameters.
#include <memory>
#include <new>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

namespace {

constexpr size_t kShortTextChars = 32;  // 64-byte column buffers: 31 characters and the NUL
constexpr size_t kLongTextChars = 8192; // 16,384-byte column buffers

// Binds the site id and the name and executes. When the execution fails,
// `message` (if any) is logged before the diagnostic records.
int32_t RunByName(ODBCClient& client, Statement& st, int row, const wstr& siteId, const wstr& name,
                  const char* message) {
  if (!st.ok()) return st.status();
  wchar sql[kStatementChars];
  if (int32_t s = SqlTemplates::Format(sql, kStatementChars, row)) return s;
  if (int32_t s = st.BindText(1, siteId)) return s;
  if (int32_t s = st.BindText(2, name)) return s;
  SQLRETURN rc = SQLExecDirectW(st.handle(), reinterpret_cast<SQLWCHAR*>(sql), SQL_NTS);
  if (rc != SQL_ERROR && rc != SQL_INVALID_HANDLE) return status::kOk;
  if (message) QD_Zprintf_2(__FILE__, 0, "%s", message);
  return client.LogSqlDiagnostics(SQL_HANDLE_STMT, st.handle());
}

// A 16-bit column into the low half of a 32-bit field.
void ReadLowHalf(ODBCClient& client, Statement& st, SQLUSMALLINT column, uint32_t& field) {
  int16_t v = 0;
  client.GetData(st.handle(), column, SQL_C_SSHORT, &v, sizeof v, nullptr);
  field = (field & 0xFFFF0000u) | static_cast<uint16_t>(v);
}

// Columns 1, 3, 4, 5, 7 and 8 of the principal row.
void ReadPrincipal(ODBCClient& client, Statement& st, PrincipalInfo& record) {
  int32_t id = 0;
  st.GetInt32(1, &id);
  record.principalId = static_cast<uint32_t>(id);
  st.GetText(3, record.column3, kShortTextChars);
  st.GetText(4, record.column4, kLongTextChars);
  st.GetText(5, record.column5, kLongTextChars);
  ReadLowHalf(client, st, 7, record.column7);
  ReadLowHalf(client, st, 8, record.column8);
}

// Two backslashes: the last one goes ("DOMAIN\\\\user" becomes
// "DOMAIN\\user"). Any other login stays as it is.
wstr NormaliseLogin(const wstr& login) {
  size_t count = 0;
  for (wchar c : login) count += c == u'\\';
  if (count != 2) return login;
  wstr out = login;
  out.erase(out.rfind(u'\\'), 1);
  return out;
}

}  // namespace

int32_t ODBCClient::GetUserId(const wstr& login, const wstr& siteId, int32_t* principalId) {
  DetectVersion();
  Statement st(*this);
  if (int32_t s = RunByName(*this, st, SqlTemplates::kPrincipalByLogin, siteId, NormaliseLogin(login),
                            "GetUserId() - unable to get user information")) {
    return s;
  }
  return st.FetchOne(
      [&] {
        int32_t id = 0;
        st.GetInt32(1, &id);
        if (principalId) *principalId = id;
        return status::kOk;
      },
      status::kOk);
}

int32_t ODBCClient::CheckForUserInfo(wstr siteId, wstr login, PrincipalInfo& record) {
  DetectVersion();
  Statement st(*this);
  if (int32_t s = RunByName(*this, st, SqlTemplates::kPrincipalByLogin, siteId, login,
                            "CheckForUserInfo() - unable to get user information")) {
    return s;
  }
  return st.FetchOne(
      [&] {
        ReadPrincipal(*this, st, record);
        return status::kOk;
      },
      status::kSqlNotFound);
}

int32_t ODBCClient::GetSiteGroupByTitle(wstr siteId, wstr title, SiteGroupInfo& record) {
  DetectVersion();
  Statement st(*this);
  if (int32_t s = RunByName(*this, st, SqlTemplates::kSiteGroupByTitle, siteId, title, nullptr)) return s;
  return st.FetchOne(
      [&] {
        int32_t id = 0;
        st.GetInt32(1, &id);
        record.groupId = static_cast<uint32_t>(id);
        st.GetText(2, record.title, kShortTextChars);
        return status::kOk;
      },
      status::kSqlNotFound);
}

int32_t ODBCClient::GetUserInformation(const wchar* server, const wchar* database, const wchar* login,
                                       const wchar* siteId, const wchar* user, const wchar* password) {
  // A target that cannot be reached leaves the client without a new
  // principal; the caller tells by the principal.
  if (Connect(server, database, user, password, 0) != status::kOk) return status::kOk;
  DetectVersion();
  Statement st(*this);
  if (int32_t s = RunByName(*this, st, SqlTemplates::kPrincipalByLogin, text::FromPtr(siteId), text::FromPtr(login),
                            "GetUserInformation() - unable to get user information")) {
    return s;
  }
  return st.FetchOne(
      [&] {
        std::unique_ptr<PrincipalInfo> record(new (std::nothrow) PrincipalInfo());
        if (record) ReadPrincipal(*this, st, *record);
        delete principal;
        principal = record.release();
        return status::kOk;
      },
      status::kOk);
}

}  // namespace sqlclient
