// The statement table. Rows are filled in by the operations that run them.
#include "sqlclient/sql_templates.h"

#include <cstdarg>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"

namespace sqlclient {

namespace {

// One statement text under its row number. The text is raw: question marks are bound in order when
// the statement runs, while the conversions (%i, %u, %s) and doubled percent signs are meant for
// Format. kSiteIdByUrl has no conversions and can be run straight from Text; kDeleteItemRow has
// two markers and one %i, so it has to pass through Format before its two values are bound.
struct RowText {
  // Text searches by this number and not by position, so gaps in the table are allowed and a new
  // entry works wherever it is put. Of two entries with the same number the first would be found
  // and the second would have no effect.
  int row;
  // A string literal, valid for the whole run and not to be freed. Some texts are just part of a
  // batch: the kAddDocument and kUpdateDocument rows other than the attachment ones read @CharSet,
  // and the add rows also @Create and @Now, all declared by kDatePrologue. A T-SQL variable does
  // not outlive its batch, so the prologue has to be sent in front of them in the same batch; its
  // text ends in a space so that the next one can follow directly.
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
    // Document streams, folders, levels and item deletes.
    {SqlTemplates::kDirtyDependents, u"exec proc_DirtyDependents ?, 1, ?"},
    {SqlTemplates::kCreateDir2003, u"exec proc_CreateDir ?, ?, ?, ?, 32, NULL, NULL, NULL"},
    {SqlTemplates::kCreateDir2007, u"exec proc_CreateDir ?, ?, ?, ?, 1, 0, 0, 2048, NULL, NULL, NULL, %i, NULL, NULL"},
    {SqlTemplates::kCreateDir2010,
     u"exec proc_CreateDir ?, ?, ?, ?, 1, 0, 0, 16, 1073741823, N'', NULL, 0, NULL, %s, NULL, %i, 1"},
    {SqlTemplates::kCreateDir2013,
     u"exec proc_CreateDir ?, ?, ?, ?, 1, 0, 0, 16, 1073741823, 0, N'', NULL, 0, NULL, %s, NULL, %i, 1"},
    {SqlTemplates::kUncheckoutDocument, u"exec proc_UncheckoutDocument ?, ?, ?, ?, %i, %s"},
    {SqlTemplates::kDeleteItemRow, u"delete from AllUserData where tp_DirName = ? and tp_ListId = ? and tp_Id = %i"},
    {SqlTemplates::kDeleteRecycleBinRow, u"delete from RecycleBin where Dirname = ? and ListId = ? and ListItemId = %i"},
    {SqlTemplates::kDeleteAttachments2003,
     u"delete from Docs where ListId = ? and (DirName = ? or (DirName = ? and LeafName = '%i'))"},
    {SqlTemplates::kDeleteAttachments,
     u"delete from AllDocs where ListId = ? and (DirName = ? or (DirName = ? and LeafName = '%i'))%s"},
    {SqlTemplates::kUpdateBuildDependencySet, u"exec proc_UpdateDocBuildDependencySet ?, ?, ?, %i, ?"},
    // Document version resolution, adds and updates. The versions of a
    // document: its id by site, folder and leaf, then one row per version
    // and one for the current row (kind, UI version, [level,] version, id).
    {SqlTemplates::kDocVersions2003,
     u"declare @DocId uniqueidentifier select @DocId = Id from Docs with (nolock, index(Docs_PK)) "
     u"where SiteId = ? and DirName = ? and LeafName = ? "
     u"select 'V', Version, -1, Id from DocVersions with (nolock, index(DocVersions_PK)) where Id = @DocId "
     u"union all select 'C', UIVersion, Version, Id from Docs with (nolock, index(Docs_PK)) where Id = @DocId"},
    {SqlTemplates::kDocVersions2007,
     u"declare @DocId uniqueidentifier select @DocId = Id from AllDocs with (nolock, index(AllDocs_PK)) "
     u"where SiteId = ? and DirName = ? and LeafName = ? and DeleteTransactionId = 0x "
     u"select 'V', Version, Level, -1, Id from AllDocVersions with (nolock, index(AllDocVersions_PK)) "
     u"where Id = @DocId and DeleteTransactionId = 0x "
     u"union all select 'C', UIVersion, Level, Version, Id from AllDocs with (nolock, index(AllDocs_PK)) "
     u"where Id = @DocId and DeleteTransactionId = 0x"},
    {SqlTemplates::kDocVersions2010,
     u"declare @DocId uniqueidentifier select @DocId = Id from AllDocs with (nolock, index(AllDocs_ParentId)) "
     u"where SiteId = ? and DirName = ? and LeafName = ? and DeleteTransactionId = 0x "
     u"select 'V', UIVersion, Level, InternalVersion, Id from AllDocVersions with (nolock, index(AllDocVersions_PK)) "
     u"where Id = @DocId and DeleteTransactionId = 0x "
     u"union all select 'C', UIVersion, Level, InternalVersion, Id from AllDocs with (nolock, index(AllDocs_ParentId)) "
     u"where Id = @DocId and DeleteTransactionId = 0x"},
    // proc_AddDocument. 2003: user id, row id, content, content size,
    // metainfo size, dirty, flags.
    {SqlTemplates::kAddDocument2003,
     u"exec proc_AddDocument ?, ?, %i, ?, ?, ?, ?, %i, %s, %u, %u, %i, %i, @Create, @Now, 0, 1, 1, 1, 0, @CharSet, "
     u"1, NULL, NULL, NULL, @Create, 0"},
    {SqlTemplates::kAddDocument2003Pair,
     u"exec proc_AddDocument ?, ?, %i, ?, ?, ?, ?, %i, %s, %u, %u, %i, %i, @Create, @Now, 0, 1, 1, 1, 0, @CharSet, "
     u"1, NULL, NULL, NULL, @Create, 0, 4096, 0"},
    {SqlTemplates::kAddDocument2003NoList,
     u"exec proc_AddDocument ?, ?, %i, ?, ?, ?, NULL, %i, %s, %u, %u, %i, %i, @Create, @Now, 0, 1, 1, 1, 0, @CharSet, "
     u"1, NULL, NULL, NULL, @Create, 0, 4096, 0"},
    // 2007: user id twice, level, version, [row id,] content, content size,
    // metainfo size, dirty, flags, comment.
    {SqlTemplates::kAddDocument2007,
     u"exec proc_AddDocument ?, ?, %i, %i, ?, ?, %i, %i, ?, ?, %i, %s, %u, %u, 0, %i, %i, @Create, @Now, 0, 2097154, "
     u"1, 1, 0, @CharSet, NULL, 0, NULL, NULL, NULL, NULL, %s, @Create, 0, 4096, 0"},
    {SqlTemplates::kAddDocument2007NoRowId,
     u"exec proc_AddDocument ?, ?, %i, %i, ?, ?, %i, %i, ?, ?, NULL, %s, %u, %u, 0, %i, %i, @Create, @Now, 0, 2097154, "
     u"1, 1, 0, @CharSet, NULL, 0, NULL, NULL, NULL, NULL, %s, @Create, 0, 4096, 0"},
    {SqlTemplates::kAddDocument2007NoList,
     u"exec proc_AddDocument ?, ?, %i, %i, ?, ?, %i, %i, ?, NULL, %i, %s, %u, %u, 0, %i, %i, @Create, @Now, 0, 2097154, "
     u"1, 1, 0, @CharSet, NULL, 0, NULL, NULL, NULL, NULL, %s, @Create, 0, 4096, 0"},
    {SqlTemplates::kAddAttachment2007,
     u"exec proc_AddDocument ?, ?, %i, %i, ?, ?, %i, %i, ?, ?, NULL, %s, %u, %u, 0, %i, %i, @Create, @Now, 0, 2097154, "
     u"1, 1, 0, -2, NULL, 0, NULL, NULL, NULL, NULL, %s, @Create, 0, 4096, 0"},
    // 2010: user id twice, level, version, [row id,] content, content size,
    // metainfo size, file-format metainfo and its length, dirty, flags,
    // comment, content version.
    {SqlTemplates::kAddDocument2010,
     u"exec proc_AddDocument ?, ?, %i, %i, ?, ?, %i, %i, ?, ?, %i, 1, %s, %u, %u, %s, %u, 0, 0, %i, %i, @Create, @Now, "
     u"0, 2097154, 1, 1, 0, @CharSet, NULL, 0, 0, 0, NULL, 0, 0, %s, @Create, 0, %i, NULL, NULL"},
    {SqlTemplates::kAddDocument2010NoRowId,
     u"exec proc_AddDocument ?, ?, %i, %i, ?, ?, %i, %i, ?, ?, NULL, 1, %s, %u, %u, %s, %u, 0, 0, %i, %i, @Create, "
     u"@Now, 0, 2097154, 1, 1, 0, @CharSet, NULL, 0, 0, 0, NULL, 0, 0, %s, @Create, 0, %i, NULL, NULL"},
    {SqlTemplates::kAddDocument2010NoList,
     u"exec proc_AddDocument ?, ?, %i, %i, ?, ?, %i, %i, ?, NULL, %i, 0, %s, %u, %u, NULL, 0, 0, 0, %i, %i, @Create, "
     u"@Now, 0, 2097154, 1, 1, 0, @CharSet, NULL, 0, 0, 0, NULL, 0, 0, %s, @Create, 0, %i, NULL, NULL"},
    {SqlTemplates::kAddAttachment2010,
     u"exec proc_AddDocument ?, ?, %i, %i, ?, ?, %i, %i, ?, ?, NULL, 1, %s, %u, %u, %s, %u, 0, 0, %i, %i, @Create, "
     u"@Now, 0, 2097154, 1, 1, 0, -2, NULL, 0, 0, 0, NULL, 0, 0, %s, @Create, 0, %i, NULL, NULL"},
    // 2013: user id three times, as 2010, then content version, next BSN
    // and stream schema.
    {SqlTemplates::kAddDocument2013,
     u"exec proc_AddDocument ?, ?, %i, %i, %i, ?, ?, %i, %i, ?, ?, %i, 1, %s, %u, %u, %s, %u, 0, 0, %i, %i, @Create, "
     u"@Now, 0, 2097154, 1, 1, 0, @CharSet, NULL, 0, 0, 0, NULL, NULL, 0, 0, %s, @Create, 0, %i, %i, %i, NULL, NULL"},
    {SqlTemplates::kAddAttachment2013,
     u"exec proc_AddDocument ?, ?, %i, %i, %i, ?, ?, %i, %i, ?, ?, NULL, 1, %s, %u, %u, %s, %u, 0, 0, %i, %i, @Create, "
     u"@Now, 0, 2097154, 1, 1, 0, -2, NULL, 0, 0, 0, NULL, NULL, 0, 0, %s, @Create, 0, %i, %i, %i, NULL, NULL"},
    // proc_UpdateDocument with new content. 2003: content, content size,
    // metainfo size, dirty, version, flags, create-version, user id.
    {SqlTemplates::kUpdateDocument2003Pair,
     u"exec proc_UpdateDocument ?, ?, ?, ?, %s, %u, %u, %i, %i, %i, NULL, 0, 0, %i, %i, 0, 1026, 1, @CharSet, 0, "
     u"NULL, NULL, NULL, NULL, 0, 0, 0, 0, 4096, 0"},
    {SqlTemplates::kUpdateDocument2003,
     u"exec proc_UpdateDocument ?, ?, ?, ?, %s, %u, %u, %i, %i, %i, NULL, 0, 0, %i, %i, 0, 1026, 1, @CharSet, 0, "
     u"NULL, NULL, NULL, NULL, 0, 0, 0, 0"},
    // 2007: content, content size, metainfo size, version, flags,
    // create-version, minor-versions, user id, comment, level.
    {SqlTemplates::kUpdateDocument2007,
     u"exec proc_UpdateDocument ?, ?, ?, ?, %s, %u, %u, 0, %i, %i, NULL, NULL, 0, 0, %i, %i, %i, 0, 2097154, 1, "
     u"@CharSet, NULL, 1, 0, %s, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, %i, NULL, NULL, NULL, NULL, 4096, NULL"},
    // 2010 and 2013: content, content size, metainfo size, file-format
    // metainfo and its length, ETag and metainfo versions, flags,
    // create-version, minor-versions, user id, comment, content version,
    // [next BSN, stream schema,] level.
    {SqlTemplates::kUpdateDocument2010,
     u"exec proc_UpdateDocument ?, ?, ?, ?, 1, %s, %u, %u, %s, %u, 0, %i, %i, %i, NULL, NULL, 0, 0, %i, %i, %i, 0, "
     u"2097154, 1, @CharSet, NULL, 1, 0, %s, 0, 0, NULL, NULL, 0, 0, NULL, 0, 0, 0, 0, 0, NULL, %i, NULL, %i, NULL, NULL, NULL, NULL, NULL, NULL"},
    {SqlTemplates::kUpdateDocument2013,
     u"exec proc_UpdateDocument ?, ?, ?, ?, 1, %s, %u, %u, %s, %u, 0, %i, %i, %i, NULL, NULL, 0, 0, %i, %i, %i, 0, "
     u"2097154, 1, @CharSet, NULL, 1, 0, %s, 0, 0, NULL, NULL, 0, 0, NULL, NULL, 0, 0, 0, 0, 0, NULL, NULL, %i, %i, 0, "
     u"%i, NULL, %i, NULL, NULL, NULL, NULL, NULL, NULL"},
    // proc_AddGhostDocument. 2003: content size, flags, editor, item id.
    {SqlTemplates::kAddGhost2003,
     u"exec proc_AddGhostDocument ?, ?, ?, ?, ?, %u, %i, 0, %i, 0, ?, ?, %i, 0, NULL"},
    // 2007 and later: level, version, content size, flags, editor, setup
    // path version, list (a ? or NULL), row id (a number or NULL).
    {SqlTemplates::kAddGhost2007,
     u"exec proc_AddGhostDocument ?, ?, ?, ?, ?, %i, %i, 0, %u, %i, 0, 0, %i, 0, %i, ?, ?, %s, %s, 0, NULL"},
    {SqlTemplates::kAddGhost2010,
     u"exec proc_AddGhostDocument ?, ?, ?, ?, ?, %i, %i, 0, %u, %i, 0, 0, %i, 0, 0, %i, ?, ?, %s, %s, 0, 0, NULL, NULL"},
    {SqlTemplates::kAddGhost2013,
     u"exec proc_AddGhostDocument ?, ?, ?, ?, ?, %i, %i, 0, %u, %i, 0, 0, %i, %i, 0, 0, %i, ?, ?, %s, %s, 0, 0, NULL, "
     u"NULL"},
    // proc_UpdateDocument without new content (the metainfo a ?). 2003:
    // content size, metainfo size, dirty, flags, user id.
    {SqlTemplates::kUpdateRow2003Pair,
     u"exec proc_UpdateDocument ?, ?, ?, ?, NULL, ?, %u, %u, %i, 1, %i, NULL, 0, 0, 0, %i, 0, 1026, 1, @CharSet, 0, "
     u"NULL, NULL, NULL, NULL, 0, 0, 0, 0, 4096, 0"},
    {SqlTemplates::kUpdateRow2003,
     u"exec proc_UpdateDocument ?, ?, ?, ?, NULL, ?, %u, %u, %i, 1, %i, NULL, 0, 0, 0, %i, 0, 1026, 1, @CharSet, 0, "
     u"NULL, NULL, NULL, NULL, 0, 0, 0, 0"},
    // 2007: content size, metainfo size, dirty, version, flags,
    // create-version, minor-versions, user id, level.
    {SqlTemplates::kUpdateRow2007,
     u"exec proc_UpdateDocument ?, ?, ?, ?, NULL, ?, %u, %u, %i, %i, %i, NULL, NULL, 0, 0, %i, %i, %i, 0, 2097154, 1, "
     u"@CharSet, NULL, 1, 0, N'', 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, %i, NULL, NULL, NULL, NULL, 4096, NULL"},
    // 2010 and 2013: the content update's arguments with no content, no
    // file-format metainfo and no comment (content size, metainfo size,
    // ETag and metainfo versions, flags, create-version, minor-versions,
    // user id, content version, [next BSN, stream schema,] level).
    {SqlTemplates::kUpdateRow2010,
     u"exec proc_UpdateDocument ?, ?, ?, ?, 1, NULL, %u, %u, NULL, 0, 0, %i, %i, %i, NULL, NULL, 0, 0, %i, %i, %i, 0, "
     u"2097154, 1, @CharSet, NULL, 1, 0, NULL, 0, 0, NULL, NULL, 0, 0, NULL, 0, 0, 0, 0, 0, NULL, %i, NULL, %i, NULL, NULL, NULL, NULL, NULL, NULL"},
    {SqlTemplates::kUpdateRow2013,
     u"exec proc_UpdateDocument ?, ?, ?, ?, 1, NULL, %u, %u, NULL, 0, 0, %i, %i, %i, NULL, NULL, 0, 0, %i, %i, %i, 0, "
     u"2097154, 1, @CharSet, NULL, 1, 0, NULL, 0, 0, NULL, NULL, 0, 0, NULL, NULL, 0, 0, 0, 0, 0, NULL, NULL, %i, %i, "
     u"0, %i, NULL, %i, NULL, NULL, NULL, NULL, NULL, NULL"},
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
  // The number a caller asks for. It is replaced before kTexts is searched, so an entry for it in
  // kTexts would not be reached while the pair stands here. To give the row a statement of its
  // own, take out the pair and add the text.
  int row;
  // The row whose text is used instead. It needs an entry in kTexts, otherwise the lookup ends in
  // null. Both rows then have the same placeholders, so their callers pass the same kinds of
  // values in the same order, and an edit of the text affects both.
  int textOf;
};
// The numbers are written out and do not follow the SqlTemplates constants, so renumbering the
// rows means changing these pairs by hand. No number on the right also stands on the left, which
// means that one replacement settles a lookup: 40 becomes 33, and 33 is then searched in kTexts.
constexpr SharedRow kShared[] = {{22, 20}, {29, 28}, {32, 30}, {40, 33}, {41, 35}, {42, 36}};

}  // namespace

// Finds a text in two steps: a shared row is first turned into the row that holds its text, then
// kTexts is searched for that number. The result is the template itself with its conversions still
// in it, so a row that has any goes through Format instead. Null comes back both for a number out
// of range and for a row without a text; a caller whose row is not fixed has to check before
// running it.
const wchar* SqlTemplates::Text(int row) {
  // Valid numbers run from 0 to kRows - 1. The test is made on the number asked for, before
  // sharing, so a new constant at or above kRows stays unreachable even when a pair or a text
  // exists for it.
  if (row < 0 || row >= kRows) return nullptr;
  // The loop goes on after a replacement, so a later pair with the new number on its left would be
  // applied too, while an earlier one would not. With the present pairs this does not arise: 29
  // becomes 28 at the second pair, and none of the four after it starts with 28.
  for (const SharedRow& s : kShared) {
    if (s.row == row) row = s.textOf;
  }
  // A linear scan is enough here, as its cost is small beside the round trip to the server that
  // follows. It also means that the table need not be sorted for the lookup to work.
  for (const RowText& t : kTexts) {
    if (t.row == row) return t.text;
  }
  // Reached by a row in range for which neither table leads to a text, such as a constant added
  // before its statement. Format logs this case; a direct caller of Text gets just the null.
  return nullptr;
}

// Returns a row number, not a text, so that the result can go to Text or to Format. The rows of
// one family may differ in their placeholders: kCreateDir2003 has no conversion, kCreateDir2007
// one %i, and kCreateDir2010 and kCreateDir2013 a %s and a %i. The arguments therefore have to be
// chosen by the same flags as the row. Where versions share a statement, the same row can be
// passed more than once.
int SqlTemplates::ByVersion(const ODBCClient& client, int sps2003, int sps2007, int sps2010, int sps2013) {
  // The first flag that is set decides, so 2013 goes before 2010 and 2010 before 2003 should more
  // than one be set. The parameters are in version order instead, which is easy to mix up when a
  // case is added.
  if (client.isSps2013) return sps2013;
  if (client.isSps2010) return sps2010;
  if (client.isSps2003) return sps2003;
  // 2007 has no flag test here: it is the answer when the other three are unset. The flags must be
  // settled before a row is chosen, or a 2013 database would be given the 2007 statement with its
  // different argument list.
  return sps2007;
}

// Writes the finished text of a row, the extra arguments filling its conversions from left to
// right. Question marks are left in place for the values bound later. Given a usable buffer, the
// result is all or nothing: kOk with the whole statement, or kSqlDiagUnreadable with an empty
// string. The arguments must match the row in number and type, because varargs carry neither:
// kWebMetadata2003 takes three integers, kWebMetadata2010 takes five.
int32_t SqlTemplates::Format(wchar* buffer, size_t capChars, int row, ...) {
  // Must come first, since the next line already writes one character. capChars counts two-byte
  // characters, not bytes: for an array of 100 wchar it is 100, and passing its sizeof, 200, would
  // allow writing past the end.
  if (!buffer || capChars == 0) return status::kSqlDiagUnreadable;
  // Emptied before the row is looked up, so that a caller who ignores the status of an unknown row
  // does not run whatever statement the buffer held before.
  buffer[0] = 0;
  // Text takes the number by value, so row keeps what the caller passed even when the text is
  // shared. The messages below therefore name the row asked for: for row 22, which uses the text
  // of row 20, they say 22.
  const wchar* format = Text(row);
  // This exit lies before va_start, so there is no argument list to close on it.
  if (!format) {
    QD_Zprintf_2(__FILE__, 0, "SQL statement %d is not available.", row);
    return status::kSqlDiagUnreadable;
  }
  va_list ap;
  // row is the last named parameter, and the list starts right after it. A named parameter added
  // behind row has to be named here in its place.
  va_start(ap, row);
  // A %s takes UTF-16 text and brings in what a marker cannot stand for, such as table and index
  // names, since ODBC markers represent values. In kDocumentsInList, "AllDocs" and "AllDocs_PK"
  // give "from AllDocs with (nolock, index(AllDocs_PK))", and its three markers remain to be
  // bound.
  int n = text::FormatV(buffer, capChars, format, ap);
  // Closed before the result is examined, so that both the failing and the successful way out have
  // ended the list.
  va_end(ap);
  // n is the length without the terminating zero and so must stay below capChars: with room for
  // 100 characters a text of 99 fits, while one of 100 is refused. A negative n means that the
  // formatting itself failed.
  if (n < 0 || static_cast<size_t>(n) >= capChars) {
    // A cut statement must not get out, because it may still be valid SQL with another meaning.
    // kDeleteItemRow cut off before "and tp_Id" would delete the rows of all items in the folder
    // and list instead of one item's.
    buffer[0] = 0;
    QD_Zprintf_2(__FILE__, 0, "SQL statement %d does not fit its buffer.", row);
    return status::kSqlDiagUnreadable;
  }
  return status::kOk;
}

}  // namespace sqlclient
