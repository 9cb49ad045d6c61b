// SharePoint version detection and comparison with fixed builds.
#include "sqlclient/version.h"

#include <climits>
#include <cstring>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

namespace {

bool IsDigit(wchar c) { return c >= u'0' && c <= u'9'; }

// Stops at `capChars` even without a NUL, so a version that fills its whole buffer is not read
// past the end.
wview VersionView(const wchar* text, size_t capChars) {
  size_t n = 0;
  while (n < capChars && text[n]) ++n;
  return wview(text, n);
}

}  // namespace

void SetFlagsFromVersion(ODBCClient& c, wview version) {
  // Without a '.', find gives npos and substr takes the whole text. An empty version clears all
  // three flags.
  wview major = version.substr(0, version.find(u'.'));
  c.isSps2013 = text::EqualsI(major, u"15") ? 1 : 0;
  c.isSps2010 = text::EqualsI(major, u"14") ? 1 : 0;
  c.isSps2003 = text::EqualsI(major, u"6") ? 1 : 0;
}

void SetSharePoint2003(ODBCClient& client, bool is2003) {
  client.isSps2003 = is2003 ? 1 : 0;
  if (is2003) client.isSps2010 = client.isSps2013 = 0;
}

// The 2003 flag chooses the query, and the row read then sets that flag anew, so one detection
// decides which query the next one uses.
int32_t ODBCClient::DetectVersion() {
  Statement st(*this);
  if (!st.ok()) return st.status();
  wchar query[kStatementChars];
  int32_t s = SqlTemplates::Format(query, kStatementChars,
                                   isSps2003 ? SqlTemplates::kSystemVersion : SqlTemplates::kGetVersion);
  if (s != status::kOk) return s;
  s = st.Execute(query);
  if (s != status::kOk) return s;
  // The last row read decides; a detection without rows changes nothing.
  for (FetchResult r = st.Fetch(); r == FetchResult::kRow; r = st.Fetch()) {
    // Reading into a local row first leaves the stored version and flags untouched when the read
    // fails.
    wchar row[kVersionChars];
    SQLRETURN rc = st.GetText(1, row, kVersionChars);
    if (!SQL_SUCCEEDED(rc)) return LogSqlDiagnostics(SQL_HANDLE_STMT, st.handle());
    std::memcpy(versionText, row, sizeof versionText);
    SetFlagsFromVersion(*this, VersionView(versionText, kVersionChars));
  }
  return st.status();
}

// Reads one field and moves `index` past its separator: "14.0.6029.1000" gives 14, 0, 6029 and
// 1000, with the index going 3, 5, 10, 14. Past the end the result is 0.
int32_t ODBCClient::ReadVersionNumber(wview text, uint32_t* index) {
  if (!index) return 0;
  size_t at = *index;
  if (at >= text.size()) return 0;
  int64_t value = 0;
  size_t i = at;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Once the value exceeds INT32_MAX further digits are skipped but not added, so the 64-bit sum
    // cannot overflow.
    if (value <= INT32_MAX) value = value * 10 + (text[i] - u'0');
  }
  if (i < text.size()) ++i;  // the separator
  *index = static_cast<uint32_t>(i);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

int32_t ODBCClient::CompareVersion(const wchar* other) const {
  wview theirs = other ? wview(other) : wview();
  wview ours = VersionView(versionText, kVersionChars);
  uint32_t at = 0, atOurs = 0;
  for (int field = 0; field < 4; ++field) {
    int32_t a = ReadVersionNumber(ours, &atOurs);
    int32_t b = ReadVersionNumber(theirs, &at);
    if (a != b) return a > b ? 1 : -1;
  }
  return 0;
}

int32_t ODBCClient::RefreshVersion() {
  DetectVersion();
  return status::kSqlFailure;
}

bool ODBCClient::IsVersion14Build6029(bool is2003) {
  // Only the mark that chooses the query: the detection sets the others.
  isSps2003 = is2003 ? 1 : 0;
  // A detection without rows keeps the old text, so it is emptied first; otherwise an earlier
  // version could answer for this one.
  versionText[0] = 0;
  DetectVersion();
  wview v = VersionView(versionText, kVersionChars);
  if (v.find(u'.') == wview::npos) {
    DetectVersion();
    v = VersionView(versionText, kVersionChars);
    if (v.find(u'.') == wview::npos) {
      QD_Zprintf_2(__FILE__, 0, "Faled in getting the version");
      return false;
    }
  }
  return text::EqualsI(v, kBuild2010Sp6029);
}

}  // namespace sqlclient
