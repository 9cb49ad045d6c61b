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
    {SqlTemplates::kTableIndexes,
     u"DECLARE @DB_ID int select @DB_ID = id from sysobjects  where name = '%s' "
     u"select FirstIAM, first, root, indid, dpages, groupid, keys, keycnt from sysindexes  "
     u"where sysindexes.id = @DB_ID AND FirstIAM <> 0 AND first <> 0 AND root <> 0"},
    {SqlTemplates::kTableIndexCount,
     u"DECLARE @Cnt int DECLARE @DB_ID int select @DB_ID = id from sysobjects where name = '%s'  "
     u"Set @Cnt = 0 select @Cnt = COUNT(*) from sysindexes   "
     u"where sysindexes.id = @DB_ID AND FirstIAM <> 0 AND first <> 0 AND root <> 0 "
     u"IF @Cnt <> 0 BEGIN SELECT @Cnt END ELSE BEGIN SELECT @Cnt END "},
    {SqlTemplates::kTableKeyColumns,
     u"DECLARE @DB_ID int select @DB_ID = id from sysobjects  where name = '%s' "
     u"select * from sysindexkeys where sysindexkeys.id = @DB_ID and indid = 1 order by keyno asc"},
    {SqlTemplates::kTableColumnsSparse,
     u"DECLARE @DB_ID int select @DB_ID = id from sysobjects where name = '%s' "
     u"select colid, name, colorder, xoffset, status, type, isNullable, length, offset, xtype, iscomputed, "
     u"(select is_sparse from sys.columns where sys.columns.name = syscolumns.name "
     u"and sys.columns.object_id = @DB_ID) as is_sparse "
     u"from syscolumns where id = @DB_ID order by colid"},
    {SqlTemplates::kTableColumns,
     u"DECLARE @DB_ID int select @DB_ID = id from sysobjects where name = '%s' "
     u"select colid, name, colorder, xoffset, status, type, isNullable, length, offset, xtype, iscomputed "
     u"from syscolumns where id = @DB_ID order by colid"},
    {SqlTemplates::kSystemVersion, u"select * from SystemVersion"},
    {SqlTemplates::kGetVersion,
     u"declare @Version nvarchar(64); "
     u"exec proc_GetVersion '00000000-0000-0000-0000-000000000000', @Version output; "
     u"select @Version"},
    {SqlTemplates::kUseHostHeader, u"select UseHostHeader from Globals"},
    {SqlTemplates::kDatePrologue,
     u"DECLARE @Now DATETIME DECLARE @Create DATETIME DECLARE @Mod DATETIME DECLARE @CharSet int "
     u"select @Now=CONVERT(DATETIME,'%i-%i-%i %i:%i:%i',101), @Create=CONVERT(DATETIME,'%i-%i-%i %i:%i:%i',101), "
     u"@Mod=CONVERT(DATETIME,'%i-%i-%i %i:%i:%i',101),@CharSet = %i IF @CharSet = 0 BEGIN SET @CharSet = null END "},
    // The document cursor leaves out the catalog and private folders: a
    // folder name containing one of them, or a leaf that is one of them.
    {SqlTemplates::kDocumentCursor,
     u"select ISNULL(Size,0), TimeLastModified, Id, DirName, LeafName, Size, SetupPath, 0, 0, "
     u"ISNULL(DoclibRowId,-1), WebId, SiteId, ISNULL(ListId,'00000000-0000-0000-0000-000000000000'), '', 0, 0, "
     u"Type, %s, UIVersion%s from %s with (nolock, index(%s)) "
     u"where DirName not like '%%!_catalogs%%' escape '!' and DirName not like '%%!_private%%' escape '!' "
     u"and DirName not like '%%!_vti!_pvt%%' escape '!' and LeafName not like '!_catalogs' escape '!' "
     u"and LeafName not like '!_private' escape '!' and LeafName not like '!_vti!_pvt' escape '!' "
     u"order by SiteId, DirName, LeafName"},
    {SqlTemplates::kVersionCursor, u"select %s, TimeCreated, Size from %s with (nolock, index(%s)) where Id = ?"},
    {SqlTemplates::kAllLists, u"select tp_ID, tp_RootFolder, tp_ServerTemplate, tp_BaseType from %s with (nolock)"},
    {SqlTemplates::kItemCursor,
     u"select tp_ID, nvarchar1, nvarchar3, nvarchar6%s from %s with (nolock, index(%s)) where tp_ListId = ?%s"},
    {SqlTemplates::kContentDatabaseId,
     u"select Id, Name from objects where Name = ? and Properties like "
     u"N'<object type=_Microsoft.SharePoint.Administration.SPContentDatabase,%%'"},
    {SqlTemplates::kSitesOfDatabase,
     u"select ApplicationId, Id, Path, DatabaseId, HostHeaderIsSiteName from siteMap where DatabaseId = ?"},
    {SqlTemplates::kSitesOfDatabase2013,
     u"select ApplicationId, Id, Path, DatabaseId, HostHeaderIsSiteName from siteMap "
     u"where DatabaseId = ? and DeleteTransactionId = 0x"},
    {SqlTemplates::kAllSites, u"select Id, ApplicationId, Path, DatabaseId, HostHeaderIsSiteName from siteMap"},
    {SqlTemplates::kAllSites2013,
     u"select Id, ApplicationId, Path, DatabaseId, HostHeaderIsSiteName from siteMap where DeleteTransactionId = 0x"},
    {SqlTemplates::kDocLibrarySizes, u"exec proc_GetDocLibrarySizes ?"},
    {SqlTemplates::kNextId2003, u"{?=call proc_GenerateNextId(?,?)}"},
    {SqlTemplates::kNextId2010, u"{?=call proc_GenerateNextId(?)}"},
    {SqlTemplates::kGetDatabases, u"EXEC proc_getDatabases"},
    {SqlTemplates::kGetSites, u"EXEC proc_getSites ?"},
    {SqlTemplates::kPrincipalByLogin, u"exec proc_SecGetPrincipalByLogin ?, ?"},
    {SqlTemplates::kItemVersion2003,
     u"select tp_Version, tp_IsCurrent from UserData with (nolock, index(UserData_PK)) where tp_GUID = ?"},
    {SqlTemplates::kItemVersion,
     u"select tp_Version, tp_IsCurrentVersion, tp_HasAttachment from AllUserData "
     u"with (nolock, index(AllUserData_PK)) where tp_GUID = ? and tp_DeleteTransactionId = 0x"},
    {SqlTemplates::kFindDocs, u"exec proc_FindDocs ?, ?, ?"},
    {SqlTemplates::kDeleteTransactionId,
     u"select DeleteTransactionId from %s with (nolock, index(%s)) where SiteId = ? and WebId = ? and Id = ?"},
    {SqlTemplates::kSiteCountByUrl, u"select count(*) from Sites where FullUrl = ?"},
    {SqlTemplates::kWebCountByUrl, u"select count(*) from Webs where FullUrl = ?"},
    {SqlTemplates::kSiteIdByUrl, u"select Id from Sites where FullUrl = ?"},
    {SqlTemplates::kWebIdByUrl, u"select Id from Webs where FullUrl = ? and SiteId = ?"},
    {SqlTemplates::kSiteGroupByTitle, u"exec proc_SecGetSiteGroupByTitle ?, ?"},
    {SqlTemplates::kRootWebs,
     u"select  Webs.FullUrl,Webs.siteId from Webs,Sites Where Webs.SiteId = Sites.id and Webs.parentWebid is null "
     u"and Sites.HostHeader is null order by len(Webs.FullUrl) desc"},
    {SqlTemplates::kSetHasAttachment, u"update %s set tp_hasAttachment = 1 where tp_ListId = ? and tp_ID = %i"},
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
    {SqlTemplates::kInsertJunction, u"exec proc_InsertJunction ?, ?, ?, ?, %i, %i, %i, %i, %i, %i"},
    {SqlTemplates::kJunctionBySource,
     u"select count(*) from AllUserDataJunctions where tp_DocId = ? and tp_SourceListId = ? and tp_FieldId = ? "
     u"and tp_UIVersion = %i and tp_Id = %i and tp_Ordinal = %i and tp_DeleteTransactionId = 0x"},
    {SqlTemplates::kJunctionByDocument,
     u"select count(*) from AllUserDataJunctions where tp_DocId = ? and tp_FieldId = ? "
     u"and tp_UIVersion = %i and tp_Id = %i and tp_Ordinal = %i and tp_DeleteTransactionId = 0x"},
    {SqlTemplates::kJunctionByPath,
     u"select count(*) from AllUserDataJunctions where tp_DirName = ? and tp_Leafname = ? and tp_FieldId = ? "
     u"and tp_UIVersion = %i and tp_DeleteTransactionId = 0x"},
    {SqlTemplates::kRecycleBinItem,
     u"select count(*) from RecycleBin where Dirname = ? and ListId = ? and ListItemId = %i"},
    {SqlTemplates::kDocumentsInList,
     u"select count(*) from %s with (nolock, index(%s)) where ListId = ? and DirName = ? and LeafName = ?"},
    // Web metadata and portal listings. proc_UpdateTpWebMetadata: site and
    // web id, MetaInfoVersion, the procedure's fixed values, the web's flags
    // and author; then by version the theme, logo URL and description (all
    // bound) and, from 2010, UIVersion and ClientTag.
    {SqlTemplates::kSubmitListing, u"exec sps_wSubmitListing @CatID = ?, @ListingID = ?, @Title = ?, @CreatedBy = ?"},
    {SqlTemplates::kWebMetadata2003,
     u"exec proc_UpdateTpWebMetadata ?, ?, NULL, NULL, %i, -1, 0, 0, 25, -1, 0, -1, NULL, 0, 0, 62, 480, 1020, -1, "
     u"%i, %i, NULL, NULL, NULL, NULL, NULL, NULL, NULL, ?, ?, -1, NULL, NULL"},
    {SqlTemplates::kWebMetadata2010,
     u"exec proc_UpdateTpWebMetadata ?, ?, NULL, NULL, %i, -1, 0, 0, 25, -1, 0, -1, NULL, 0, 0, 62, 480, 1020, -1, "
     u"%i, %i, ?, NULL, NULL, NULL, NULL, NULL, NULL, NULL, ?, ?, 0, NULL, NULL, NULL, 0, -1, %i, %i, NULL, NULL, "
     u"NULL"},
    {SqlTemplates::kWebMetadata2013,
     u"exec proc_UpdateTpWebMetadata ?, ?, NULL, NULL, %i, -1, 0, 0, 25, -1, 0, -1, NULL, 0, 0, 62, 480, 1020, -1, "
     u"%i, %i, 0, ?, NULL, NULL, NULL, NULL, NULL, NULL, NULL, ?, ?, 0, NULL, NULL, NULL, 0, -1, %i, %i, NULL, NULL, "
     u"NULL"},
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
