// The statement table. Rows are filled in by the operations that run them.
#include "sqlclient/sql_templates.h"

#include <cstdarg>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"

namespace sqlclient {

namespace {

struct RowText {
  int row;
  const wchar* text;
};

// The written rows, in row order.
constexpr RowText kTexts[] = {
    {SqlTemplates::kSystemVersion, u"select * from SystemVersion"},
    {SqlTemplates::kGetVersion,
     u"declare @Version nvarchar(64); "
     u"exec proc_GetVersion '00000000-0000-0000-0000-000000000000', @Version output; "
     u"select @Version"},
    {SqlTemplates::kUseHostHeader, u"select UseHostHeader from Globals"},
    {SqlTemplates::kContentDatabaseId,
     u"select Id, Name from objects where Name = ? and Properties like "
     u"N'<object type=_Microsoft.SharePoint.Administration.SPContentDatabase,%%'"},
    {SqlTemplates::kDocLibrarySizes, u"exec proc_GetDocLibrarySizes ?"},
    {SqlTemplates::kGetDatabases, u"EXEC proc_getDatabases"},
    {SqlTemplates::kPrincipalByLogin, u"exec proc_SecGetPrincipalByLogin ?, ?"},
    {SqlTemplates::kSiteGroupByTitle, u"exec proc_SecGetSiteGroupByTitle ?, ?"},
    {SqlTemplates::kWebPartAtZone2003,
     u"select tp_ID from WebParts with (nolock, index(WebParts_PK)) "
     u"where tp_PageUrlId = ? and tp_ZoneId = ? and tp_PartOrder = %i"},
    {SqlTemplates::kWebPartAtZone2013,
     u"select tp_ID from AllWebParts with (nolock, index(PageUrlID_FK)) "
     u"where tp_PageUrlId = ? and tp_ZoneId = ? and tp_PartOrder = %i and tp_Level = %i"},
    {SqlTemplates::kWebPartAtZone,
     u"select tp_ID from WebParts with (nolock, index(WebParts_PK)) "
     u"where tp_PageUrlId = ? and tp_ZoneId = ? and tp_PartOrder = %i and tp_Level = %i"},
    {SqlTemplates::kWebPartsOfPage,
     u"select tp_ID from WebParts with (nolock, index(WebParts_PK)) where tp_PageUrlId = ?"},
};

// Rows that run the text of an earlier row.
struct SharedRow {
  int row;
  int textOf;
};
constexpr SharedRow kShared[] = {{22, 20}, {29, 28}, {32, 30}, {40, 33}, {41, 35}, {42, 36}};

}  // namespace

const wchar* SqlTemplates::Text(int row) {
  if (row < 0 || row >= kRows) return nullptr;
  for (const SharedRow& s : kShared) {
    if (s.row == row) row = s.textOf;
  }
  for (const RowText& t : kTexts) {
    if (t.row == row) return t.text;
  }
  return nullptr;
}

int SqlTemplates::ByVersion(const ODBCClient& client, int sps2003, int sps2007, int sps2010, int sps2013) {
  if (client.isSps2013) return sps2013;
  if (client.isSps2010) return sps2010;
  if (client.isSps2003) return sps2003;
  return sps2007;
}

int32_t SqlTemplates::Format(wchar* buffer, size_t capChars, int row, ...) {
  if (!buffer || capChars == 0) return status::kSqlDiagUnreadable;
  buffer[0] = 0;
  const wchar* format = Text(row);
  if (!format) {
    QD_Zprintf_2(__FILE__, 0, "SQL statement %d is not available.", row);
    return status::kSqlDiagUnreadable;
  }
  va_list ap;
  va_start(ap, row);
  int n = text::FormatV(buffer, capChars, format, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= capChars) {
    buffer[0] = 0;
    QD_Zprintf_2(__FILE__, 0, "SQL statement %d does not fit its buffer.", row);
    return status::kSqlDiagUnreadable;
  }
  return status::kOk;
}

}  // namespace sqlclient
