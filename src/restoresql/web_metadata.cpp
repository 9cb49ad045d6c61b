// Web-level statements of the item restore: a restored web's metadata, a
// portal listing, and single web-part rows (version, view permission, flags
// and view).
#include <string>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/v2b_context.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

using restoresql::LocalStatementText;
using restoresql::RestoreStatement;
using restoresql::StatementText;

namespace {

// One column only: targets before 2010 are asked for the metadata version alone, and the other two
// numbers stay 0 in UpdateWebMetadata.
constexpr const wchar* kWebNumbers = u"select MetaInfoVersion from Webs where SiteId = ? and Id = ?";
// The column order is what UpdateWebMetadata relies on when it reads columns 1, 2 and 3.
constexpr const wchar* kWebNumbers2010 =
    u"select MetaInfoVersion, UIVersion, ClientTag from Webs where SiteId = ? and Id = ?";
// The three numbers are formatted into the text in the order version, part order, level, while the
// ids are bound to the markers as part, page, zone. All five conditions must hold for a row to
// change.
constexpr const wchar* kSetWebPartVersion =
    u"update AllWebParts set tp_Version = %i where tp_Id = ? and tp_PageUrlId = ? and tp_ZoneId = ? "
    u"and tp_PartOrder = %i and tp_Level = %i";
// The view permission of a web part: 5 when the user's capabilities (the
// permission bits 16 personal list view, 32 personal smart-page view, 64
// shared list view, 128 shared smart-page view) lack the one the part's
// kind needs, else 0. A part that is not found is a shared list view; a
// part is personal when its user is the given one (0: none), a smart-page
// view when its flags hold 8.
constexpr const wchar* kViewPermission =
    u"declare @UserId int set @UserId = %i if @UserId = 0 set @UserId = NULL "
    u"declare @Permission int set @Permission = %i "
    u"declare @PersonalList bit, @PersonalSmart bit, @SharedList bit, @SharedSmart bit "
    u"set @PersonalList = case when (@Permission & 16) <> 0 then 1 else 0 end "
    u"set @PersonalSmart = case when (@Permission & 32) <> 0 then 1 else 0 end "
    u"set @SharedList = case when (@Permission & 64) <> 0 then 1 else 0 end "
    u"set @SharedSmart = case when (@Permission & 128) <> 0 then 1 else 0 end "
    u"declare @Found bit, @PartUser int, @PartFlags int set @Found = 0 "
    u"select @Found = 1, @PartUser = %s.tp_UserId, @PartFlags = %s.tp_Flags from %s inner join Docs "
    u"on %s.tp_SiteId = Docs.SiteId and %s.tp_PageUrlID = Docs.Id "
    u"where %s.tp_SiteID = ? and %s.tp_ID = ? and %s.tp_Level = %i "
    u"declare @Personal bit, @Smart bit "
    u"set @Personal = case when @Found = 1 and @PartUser is not null and @PartUser = @UserId then 1 else 0 end "
    u"set @Smart = case when @Found = 1 and (@PartFlags & 8) <> 0 then 1 else 0 end "
    u"select case when (@Personal = 1 and @Smart = 1 and @PersonalSmart = 0) "
    u"or (@Personal = 1 and @Smart = 0 and @PersonalList = 0) "
    u"or (@Personal = 0 and @Smart = 1 and @SharedSmart = 0) "
    u"or (@Personal = 0 and @Smart = 0 and @SharedList = 0) then 5 else 0 end";
// The title of a portal listing is bound as a text of this many characters.
constexpr SQLULEN kListingTitleChars = 16384;
// What CheckWebPartViewPermissions answers for a refused or unknown
// permission.
constexpr int32_t kPermissionRefused = 5;

std::string U8(wview s) { return text::ToUtf8(s); }

}  // namespace

// Works in two steps: reads the web's current numbers, then formats them with the flags and author
// into the version's update row and binds the texts. The theme is bound only for 2010 or later;
// for earlier targets it is ignored.
int32_t ODBCClient::UpdateWebMetadata(const wstr& siteId, const wstr& webId, const wstr& logoUrl,
                                      const wstr& logoDescription, uint32_t flags, uint32_t author,
                                      const wstr& theme) {
  // Decides the select, the columns read and the marker list together, so the three must keep
  // testing the same value.
  const bool later = restoresql::IsTarget2010OrLater(*this);
  int32_t metaInfoVersion = 0, uiVersion = 0, clientTag = 0;
  {
    // The inner scope destroys this statement before the one for the update is created on the same
    // client.
    RestoreStatement read(*this);
    if (read.ok()) {
      LocalStatementText sql;
      sql.Append(later ? kWebNumbers2010 : kWebNumbers);
      if (read.Run(sql, {&siteId, &webId}) != status::kOk) {
        // A failed query does not stop the update, which goes on with version 1. A web without a
        // row keeps the 0 set above.
        metaInfoVersion = 1;
      } else {
        read.FetchOne(
            [&] {
              read.GetInt32(1, &metaInfoVersion);
              if (later) {
                read.GetInt32(2, &uiVersion);
                read.GetInt32(3, &clientTag);
              }
              return 0;
            },
            0);
      }
    }
  }
  LocalStatementText sql;
  // The first two version slots share the 2003 row, which fits the four-marker binding below; the
  // 2010 and 2013 rows go with five.
  const int row = SqlTemplates::ByVersion(*this, SqlTemplates::kWebMetadata2003, SqlTemplates::kWebMetadata2003,
                                          SqlTemplates::kWebMetadata2010, SqlTemplates::kWebMetadata2013);
  sql.AppendRow(row, metaInfoVersion, int32_t(flags), int32_t(author), uiVersion, clientTag);
  RestoreStatement st(*this);
  // Marker order matters: the theme takes marker 3 and moves the logo texts to 4 and 5; without it
  // they are 3 and 4.
  const int32_t s = later ? st.Run(sql, {&siteId, &webId, &theme, &logoUrl, &logoDescription})
                          : st.Run(sql, {&siteId, &webId, &logoUrl, &logoDescription});
  if (s != status::kOk) {
    QD_Zprintf_2(__FILE__, 0, "Error - Updating WebMetadata for SiteID: %s", U8(siteId).c_str());
    return s;
  }
  // Success with diagnostics is passed on as its own code, so a caller that compares with kOk
  // alone would take it for a failure.
  return st.lastExecute() == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS_WITH_INFO : status::kOk;
}

int32_t ODBCClient::SubmitPortalListing(const wstr& categoryId, const wstr& listingId, const wstr& title,
                                        const wstr& createdBy) {
  LocalStatementText sql;
  sql.AppendRow(SqlTemplates::kSubmitListing);
  RestoreStatement st(*this);
  // The chain stops at the first bind that reports an error, and the statement is then not
  // executed.
  if (st.BindText(1, categoryId) || st.BindText(2, listingId) ||
      st.BindTextAs(3, title, SQL_WCHAR, kListingTitleChars) || st.BindText(4, createdBy))
    return st.status();
  return st.Execute(sql);
}

int32_t ODBCClient::SetWebPartVersion(wstr webPartId, wstr pageUrlId, wstr zoneId, uint32_t partOrder,
                                      uint32_t level, uint32_t version) {
  LocalStatementText sql;
  // The unsigned values are cast for %i, so one above 2147483647 would appear in the text as a
  // negative number.
  sql.AppendFormat(kSetWebPartVersion, int32_t(version), int32_t(partOrder), int32_t(level));
  RestoreStatement st(*this);
  return st.Run(sql, {&webPartId, &pageUrlId, &zoneId});
}

// Returns the given permission when the part may be viewed, else 5. With permission 64, a shared
// list view yields 0 from the query and 64 here; a shared smart-page view yields 5. A granted
// answer cannot be mistaken for a refusal, since the value 5 holds none of the bits 16, 32, 64 and
// 128 and is itself refused.
int32_t ODBCClient::CheckWebPartViewPermissions(const FSYS_HAND_STRUCT* resource, const wstr& siteId,
                                                const wstr& webPartId, uint32_t level, uint32_t userId,
                                                int32_t permission) {
  itemfs::V2BContext* v = itemfs::V2BContextOf(resource);
  if (!v) return kPermissionRefused;
  const wchar* parts = isSps2013 ? u"AllWebParts" : u"WebParts";
  // The text is built in the context's own statement buffer, so whatever that buffer held before
  // is replaced.
  StatementText sql(v->statement, itemfs::kStatementChars);
  // The table name fills eight %s places, between the two leading numbers and the level; a change
  // to the query's places must be matched here.
  sql.AppendFormat(kViewPermission, int32_t(userId), permission, parts, parts, parts, parts, parts, parts, parts,
                   parts, int32_t(level));
  RestoreStatement st(*this);
  if (st.Run(sql, {&siteId, &webPartId}) != status::kOk) return kPermissionRefused;
  // Starts as refused, so a fetch that delivers no row refuses too.
  int32_t result = kPermissionRefused;
  st.FetchOne(
      [&] {
        int32_t indicator = 0;
        // An unreadable or NULL answer is set back to refused, whatever the read left in the
        // variable.
        if (!SQL_SUCCEEDED(st.GetInt32(1, &result, &indicator)) || indicator == SQL_NULL_DATA)
          result = kPermissionRefused;
        return 0;
      },
      0);
  return result == 0 ? permission : kPermissionRefused;
}

// The statement text grows with the arguments, and the markers are numbered to match. An empty
// display name drops its condition, so the list's parts are updated whatever their name.
int32_t ODBCClient::UpdateWebPartFlagsAndView(wstr siteId, wstr listId, wstr displayName, const uint8_t* view,
                                              int32_t viewLength, uint32_t flags) {
  // Checked before the length is cast to an unsigned size, where a negative one would become huge.
  // Without a view, tp_View is set to NULL rather than left alone.
  const bool hasView = view && viewLength > 0;
  LocalStatementText sql;
  sql.AppendFormat(u"update WebParts set tp_Flags = %i, tp_View = %s where ", int32_t(flags),
                   hasView ? u"?" : u"NULL");
  if (!displayName.empty()) sql.Append(u"tp_DisplayName = ? and ");
  sql.Append(u"tp_siteid = ? and tp_listid = ?");
  RestoreStatement st(*this);
  // Counts up only for markers present in the text, in text order: view, name, site, list. With
  // view and name the site is marker 3 and the list 4; with neither they are 1 and 2.
  SQLUSMALLINT number = 0;
  if (hasView &&
      st.BindBytesAtExec(++number, view, size_t(viewLength), SQL_C_BINARY, SQL_WLONGVARCHAR, SQLULEN(viewLength)))
    return st.status();
  if (!displayName.empty() && st.BindText(++number, displayName)) return st.status();
  if (st.BindText(++number, siteId) || st.BindText(++number, listId)) return st.status();
  return st.Execute(sql);
}

}  // namespace sqlclient
