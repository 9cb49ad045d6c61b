#pragma once
// ODBCClient: the plug-in's client of one SharePoint configuration or content
// database. One instance holds one ODBC environment and connection, the
// SharePoint version of the database, the catalogs it has read, one pending
// blob stream, three kept scroll cursors and the bookkeeping of an item
// restore. Each group of its operations lives in its own source file of
// src/sqlclient; the members below are in the order of the client's record.
//
// The table layout, the site catalog and the version flags are the
// LayoutClient part (layout_client.h), which the staged-image reader uses
// without ODBC headers.
//
// A client is used by one thread at a time and holds no lock. A sharing copy
// (the copy constructor) borrows the source's ODBC handles, cursors, trees and
// layout lists; the source must outlive it.
#ifdef MORVADINE_WITHOUT_ODBC
#error "compiled without ODBC: use sqlclient/layout_client.h and sqlclient/sqlrecords.h"
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/wtext.h"
#include "sqlclient/layout_client.h"
#include "sqlclient/sqlrecords.h"

struct _FILE_HAND_STRUCT;
struct FSYS_HAND_STRUCT;
namespace itemfs {
struct ListSettingsRecord;
struct EventReceiverArgs;
}
namespace restoresql {
struct ListItemParams;
}
namespace records {
class RecordBuffer;
}

namespace sqlclient {

struct DocumentCursorRow;

// The client's one pending data-at-execution statement.
struct BlobStreamState {
  SQLHSTMT statement = nullptr;  // null when no stream is open
  uint16_t column = 0;           // unused by writing streams; 0xFFFF after a stream ends
  uint16_t bufferType = 0;
  uint32_t direction = 0;        // 0 writing; every stream of the system writes
  int64_t remaining = 0;         // content bytes still to send; -1 after the stream ends
  std::deque<wstr> boundTexts;   // the statement's other parameters, alive until it executes
};

class Statement;
class SiteIndex;

constexpr size_t kStatementChars = 16384;   // statement texts are built in buffers of this size
constexpr size_t kConnectionChars = 16384;
constexpr size_t kVersionChars = 32;
constexpr SQLLEN kDataAtExec = SQL_LEN_DATA_AT_EXEC(0);  // -100: data at execution, length not given

class ODBCClient : public LayoutClient {
 public:
  ODBCClient();
  // The sharing copy: see the file comment.
  ODBCClient(const ODBCClient& other);
  ODBCClient& operator=(const ODBCClient&) = delete;
  ~ODBCClient() override;
  LayoutClient* NewSharingCopy() const override { return new ODBCClient(*this); }

  // ---- records: release and copy --------------------------------------------
  static void FreeSiteTree(SiteMapEntry* node);
  static void FreeListTree(ListNode* node);
  // FreeIndexLayouts, FreeKeyColumns, FreeColumnLayouts: layout_client.h.
  // Replaces borrowed column layouts by a private copy; 0, or 0xE00003D8 when
  // memory runs out (the part copied so far stays).
  int32_t UnshareColumnLayouts() override;
  bool IsTableMissingFromCatalog() const { return tableMissing != 0; }
  // Whether the catalog was rebuilt from a catalog memento.
  bool HasCatalogFromMemento() const { return catalogFromMemento != 0; }

  // ---- site catalog (site_map.cpp) ---------------------------------------------
  // Texts may be null (read as empty). Keys are SiteIds, or ApplicationId
  // texts while the SharePoint 2003 flag is set (site_map.h).

  // Keeps the three names, connects to the configuration database, finds the
  // content database's id and loads its sites, then reads the hosted mode.
  // The status of the first failing step; the opened-via-configuration flag
  // is set once the database's id was found.
  int32_t OpenConfigDatabase(const wchar* server, const wchar* configDatabase, const wchar* contentDatabase,
                             const wchar* user, const wchar* password);
  // The sites of contentDatabaseId; every site of the farm when none is
  // listed (not on SharePoint 2003).
  int32_t LoadSitesOfDatabase();
  int32_t LoadAllSites();
  // Links a filled entry (allocated with new) into the catalog, or frees it
  // when its key is present. 0, also for a dropped duplicate; 0xE00003D8 when
  // memory runs out (the entry is freed).
  int32_t InsertSite(SiteMapEntry* entry);
  SiteMapEntry* FindSiteById(const wchar* key) const override;
  // The first entry of node's subtree (node, greater, lesser) whose UrlPath
  // answers path (SitePathMatches).
  SiteMapEntry* FindSiteByUrl(SiteMapEntry* node, const wchar* path) const;
  // The key of the site whose path is url or its nearest parent path ("/"
  // last); 0xE00003D8 when none.
  int32_t FindSiteForUrl(const wchar* url, wstr& key) const;
  uint64_t GetSiteUrlLength(const wchar* url) const;
  // Selects a host-named site by a key holding its braced id.
  bool SelectSite(wstr key);
  bool SelectSiteByUrl(const wchar* url);
  // The next site in load order (from the first when restart is set).
  bool GetNextSite(wstr& key, wstr& url, uint8_t restart);
  bool AnySiteIsHostHeader() const override;

  // ---- live site lookups of a target database (site_map_live.cpp) -----------------
  // Every outside value is a bound parameter. Status lookups answer 0 or the
  // diagnostics status of a statement that cannot be run; boolean ones log
  // and answer false.
  int32_t GetSiteOrWebIdByUrl(const wstr& url, wstr& id, uint8_t isSite, const wstr& siteId);
  int32_t GetSiteIdByHostHeader(const wstr& hostHeader, wstr& id);
  // The longest root web (of the sites without a host header) whose URL is a
  // whole-segment prefix of url; else the root site's root web.
  int32_t FindRootWebForUrl(const wstr& url, wstr& siteId, wstr& rootWebUrl);
  // Maps a backed-up object's site and web URLs onto the target; the status
  // of the web's lookup.
  int32_t ResolveUrl(const wstr& siteUrl, const wstr& webUrl, wstr& targetUrl, wstr& webPath, wstr& siteId,
                     wstr& webId, uint32_t hostHeaderMode, const wstr& hostHeader);
  bool GetSiteUrlAndHostHeader(const wstr& siteId, wstr& hostName);
  bool IsSitePendingDeletion(const wstr& siteId);
  // Whether a web of that URL exists in a site that is not waiting for
  // deletion (one that is, is deleted on SharePoint 2010 and 2013).
  bool GetSiteIdByWebUrl(const wstr& webUrl);
  int32_t FindSiteIdForUrl(const wstr& url, wstr& siteId, const wstr& hostHeader);
  bool SiteUrlExists(const wstr& url, uint8_t isSite, const wstr& hostHeader);
  // The same as a status: 0 with *exists set (may be null), or the
  // diagnostics status of a lookup that could not run (*exists false), so a
  // failed query is told apart from an absent site.
  int32_t SiteUrlExists(const wstr& url, uint8_t isSite, const wstr& hostHeader, bool* exists);
  // proc_DeleteSite of one site collection: 0 or the diagnostics status.
  int32_t DeleteSite(const wstr& siteId);
  // proc_DeleteItemVersion of one version of a list item (the list's web is
  // read in the same batch); `unused` is not looked at.
  int32_t DeleteItemVersion(const wstr& siteId, const wstr& listId, int32_t itemId, int32_t uiVersion,
                            int32_t unused);

  // ---- table layout from the system tables (table_layout.cpp) ----------------------
  // Table names are the system's own SharePoint table names; any other text
  // (not letters, digits and '_') is refused with 0xE00003D8.

  // Connects, detects the version and appends the table's columns, indexes
  // and clustered key to the lists.
  int32_t LoadTableLayout(const wchar* server, const wchar* database, const wchar* table, const wchar* user,
                          const wchar* password);
  // 0 when the table has an index row with all three page pointers set.
  int32_t CheckTableIndexes(const wchar* table);
  int32_t ReadColumns(const wchar* table);
  int32_t ReadIndexes(const wchar* table);
  int32_t ReadIndexKeys(const wchar* table);
  // CopyColumnLayout, AppendColumnLayoutCopy: layout_client.h.
  // Appends a copy of the client's column with that key index; 0xE00003D8
  // when no column has it.
  int32_t AppendKeyColumn(uint32_t newId, uint32_t keyOrdinal, ColumnLayout** listHead);
  int32_t ReorderKeyColumnsFirst(uint8_t enable) override;
  int32_t KeepStoredColumns(uint8_t enable) override;
  // The in-row offsets of the record format (fixed data after the 4-byte
  // header; -1, -2, ... for variable columns).
  int32_t AssignColumnOffsets();
  // Zeroes each value's used bytes and its value state.
  int32_t ClearColumnValues() override;
  uint32_t CountKeyColumns() const;

  // ---- catalog memento (catalog_memento.cpp) ----------------------------------------
  // Writes the index, column and site groups (and, for a client opened through
  // the configuration database, the flags group). 0, or 0xE00003D8 when the
  // version cannot be detected or the memento refuses an entry.
  int32_t SaveCatalogToMemento(memento* m);
  // Rebuilds one table's indexes and columns (table null or empty: "Docs"),
  // its key columns, the sites and the version into a client with empty
  // lists. 0 or 0xE00003D8 (a malformed record; what was loaded before it
  // stays). idGap (may be null) is set to 1 when the column ids are not 1, 2, ...
  int32_t LoadCatalogFromMemento(memento* m, const wchar* table, uint8_t* idGap) override;

  // ---- statements and diagnostics -------------------------------------------
  // SQLGetData through a 32-bit length indicator (may be null), initialised
  // from and written back to the caller's. Answers the ODBC result, so a caller
  // tells a value (SQL_SUCCEEDED), the end of a value read in parts
  // (SQL_NO_DATA) and a failure apart.
  SQLRETURN GetData(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT bufferType, SQLPOINTER buffer,
                    SQLLEN bufferLength, int32_t* indicator);
  // SQLBindParameter with these arguments; answers the ODBC result.
  SQLRETURN BindParameter(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT bufferType,
                          SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value,
                          SQLLEN bufferLength, SQLLEN* indicator);
  // Logs every diagnostic record of the handle; 0xE00003D8, or -100 when a
  // record carries native error 2627 (duplicate key). Nothing is logged when
  // the first record cannot be read.
  int32_t LogSqlDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

  // ---- the writing blob stream ----------------------------------------------
  // Binds parameter `number` of a document statement as binary data sent at
  // execution (total length in bytes), its length indicator set to -100; the
  // value pointer is the parameter token on SharePoint 2010 and 2013.
  SQLRETURN BindStreamParameter(SQLHSTMT statement, SQLUSMALLINT number, uint64_t totalLength, SQLLEN* indicator);
  // Makes `statement` (executed, waiting for data) the pending stream: the
  // stream takes its handle and its bound texts. 0, or 0xE00003D8 when the
  // stream state cannot be allocated (the statement is left as it was).
  int32_t OpenBlobStream(Statement& statement, int64_t totalLength);
  int32_t NextParamData();
  int32_t TransferBlobData(const void* buffer, uint32_t* length);
  // Finishes the pending stream: the statement executes and is freed. Answers
  // the status of the last SQLParamData (0 when the statement executed).
  int32_t EndBlobStream();
  // Finishes a pending stream whose value is empty: no bytes, then the
  // statement executes as EndBlobStream has it.
  int32_t FinishEmptyBlobStream();
  // Cancels the pending stream without executing its statement (what was
  // sent of its values is dropped), so that the connection is free again.
  void AbandonBlobStream();

  // ---- site, web and list lookups of a live target (lookups_web.cpp) ---------
  // Statuses are 0, 0xE00003D8 where a lookup finds nothing (as each says), or
  // the diagnostics status of a statement that fails. Boolean lookups log
  // their failures and answer false. Outputs are left as they were unless a
  // lookup says it assigns them.

  // The document library that holds a folder of the site: the first row of
  // the site's libraries whose path ("folder/leaf", or the leaf of a root-web
  // library) is the folder or one of its parent folders. 0xE00003D8 when none.
  int32_t GetDocLibrarySizes(const wstr& siteId, const wstr& parentPath, wstr& webId, wstr& listId,
                             wstr& libraryPath);
  // The same for an open object of the item restore: its site id and folder
  // come from the object's restore context. 0xE000FE49 without a context.
  int32_t GetDocLibrarySizes(const _FILE_HAND_STRUCT* handle, wstr& webId, wstr& listId, wstr& libraryPath);
  // The web of a full URL and its hidden taxonomy list; a web id passed in is
  // kept when the URL names no web. False on SharePoint 2003.
  bool GetWebIdAndTaxonomyList(const wstr& siteId, const wstr& fullUrl, wstr& webId, wstr& listId);
  // The id of the web part at a page, zone, order and level (the page's first
  // web part when zoneId is empty); displayName narrows the search except on
  // SharePoint 2003.
  bool GetWebPartIds(const wstr& pageUrlId, const wstr& zoneId, const wstr& displayName, uint32_t partOrder,
                     uint32_t level, wstr& webPartId);
  // A list of a web by title: its id and version (`version` may be null). No
  // such list: 0 with an empty id and version 0. An empty title answers 0 and
  // an empty id without asking.
  int32_t GetListIdAndVersion(const wstr& webId, const wstr& title, wstr& listId, uint32_t* version);
  // The web (and its template) that holds the folder of a site.
  int32_t GetWebOfDocument(const wstr& siteId, const wstr& dirName, wstr& webId, uint32_t& webTemplate);
  bool GetWebUrlOfDocument(const wstr& dirName, wstr& fullUrl);
  // Template and full URL of the first web of a site (from Webs when useWebs
  // is set, else AllWebs); 0 with the outputs unchanged when it has none.
  int32_t GetWebsOfSite(const wstr& siteId, uint16_t& webTemplate, wstr& fullUrl, uint8_t useWebs);
  // Whether the stored procedure takes the parameter (names carry their '@').
  bool ProcedureHasParameter(const wstr& procedureName, const wstr& parameterName);
  // The hexadecimal id of the site's dashboard content type; empty when the
  // site has none.
  int32_t GetDashboardContentTypeId(const wstr& siteId, wstr& contentTypeId);

  // ---- users and principals of a live target (users.cpp) -----------------------
  // Each detects the version first (its result is not needed). A failed
  // execution or fetch answers the diagnostics status.

  // The principal id of a login (a doubled backslash in "DOMAIN\\user" is
  // made single); 0 with *principalId unchanged when the site has no such
  // principal.
  int32_t GetUserId(const wstr& login, const wstr& siteId, int32_t* principalId);
  // The principal row of a login as given; 0xE00003D8, record unchanged, when
  // there is none.
  int32_t CheckForUserInfo(wstr siteId, wstr login, PrincipalInfo& record);
  // The id and title (cut to 31 characters) of a site group; 0xE00003D8 when
  // there is none.
  int32_t GetSiteGroupByTitle(wstr siteId, wstr title, SiteGroupInfo& record);
  // Connects (trusted first, then with the user and password), and keeps the
  // principal of the login as the client's principal. 0 also when the
  // connection fails or the login is unknown: the principal is then left
  // as it was.
  int32_t GetUserInformation(const wchar* server, const wchar* database, const wchar* login, const wchar* siteId,
                             const wchar* user, const wchar* password);

  // ---- the object-id cache (object_cache.cpp) -----------------------------------
  // Caches a principal of the backup under its source id: a site group (kind
  // 1: name, description, owner) or a user (kind 2: name, e-mail, title, the
  // two flags and 128 bytes of system id, zeros when systemId is null). An id
  // already cached keeps its entry.
  void CacheObject(int32_t sourceId, wstr name, int32_t kind, wstr description, int32_t owner, wstr email,
                   wstr title, int16_t domainGroup, int32_t siteAdmin, const uint8_t* systemId);
  // A copy of the entry; the empty entry (kind -1) when the id is not cached.
  ObjectIdCacheEntry GetCachedObject(int32_t sourceId) const;
  int32_t GetCachedObjectKind(int32_t sourceId) const;
  // The id that the cached principal has in the target site, found by login
  // or title each time; -1 when it is not cached or not found.
  int32_t ResolveCachedPrincipalId(wstr siteId, int32_t sourceId);

  // ---- records and string helpers (client_records.cpp) ------------------------
  // A new registry-form GUID text ("{...}", upper case) into newGuid.
  void NewGuidString();
  // Splits "a/b/c" into path "a/b" and tail "c"; 0xE00003D8, both unchanged,
  // when the path has no '/'.
  static int32_t SplitAtLastSlash(wstr& path, wstr& tail);

  // ---- browse cursors (browse_cursors.cpp, browse_cursors.h) ------------------
  // The document and version cursors open once (a second open while one is
  // there answers 0 and changes nothing); the list-item cursor is opened
  // afresh by every call. An execution failure answers the diagnostics
  // status and leaves the cursor counted as open. Fetches take an ODBC fetch
  // orientation: 5 and 6 re-position at savedRow; any other is used with the
  // cursor's row number as the offset.
  int32_t OpenDocumentCursor();
  int32_t FetchDocumentRow(DocumentCursorRow& row, SQLSMALLINT orientation);
  int32_t CloseDocumentCursor();
  int32_t OpenVersionCursor(const wstr& documentId);
  int32_t FetchVersionRow(uint32_t& version, SQL_TIMESTAMP_STRUCT& timeCreated, uint32_t& size,
                          SQLSMALLINT orientation);
  int32_t CloseVersionCursor();
  // folderPattern is the folder's own name: it is matched literally.
  // parentId is not used.
  int32_t OpenItemCursor(const wstr& listId, const wstr& folderPattern, const wstr& parentId);
  // The object name of the next list item by the list's server template
  // ("News-0042"); with withVersions 1 every version is listed with its
  // ":major.minor" suffix, else only the newest. The cursor is freed at the
  // end of its rows. `title` may be null.
  int32_t FetchItemRow(wstr& name, SQLSMALLINT orientation, uint16_t serverTemplate, uint8_t withVersions,
                       wstr* title);
  int32_t CloseItemCursor();
  // The server template and base type of a list from the list tree (loaded
  // once); 1 when rootFolder is the list's root folder, else 0. An unknown
  // list answers 0 with serverTemplate 0 and baseType unchanged.
  int32_t LookupList(const wstr& listId, const wstr& rootFolder, uint32_t& serverTemplate, uint32_t& baseType);

  // ---- document and item lookups of a live target (item_lookups.cpp) ----------
  // One statement (or batch) each, every outside value bound. Statuses are 0
  // or the diagnostics status of a failing allocation, execution or fetch;
  // outputs keep their value when there is no row. Boolean lookups answer
  // false on any failure. `handle` is the open object's file handle, whose
  // context is the item restore's RestoreObjectContext.
  bool DocumentExistsInList(const wstr& listId, const wstr& dirName, const wstr& leafName);
  bool DocumentExists(const wstr& siteId, const wstr& webId, const wstr& dirName, const wstr& leafName);
  // Always false on SharePoint 2003.
  bool ItemExists(const wstr& siteId, const wstr& listId, int32_t itemId);
  // Item id, size and order of the object's list item into its context; 0
  // without asking when the object has no list id.
  int32_t GetItemOrderAndSize(_FILE_HAND_STRUCT* handle);
  int32_t GetLatestUIVersion(const wstr& dirName, const wstr& leafName, uint32_t& version);
  int32_t GetListDocumentUIVersion(_FILE_HAND_STRUCT* handle, uint32_t& version);
  int32_t GetItemIdOfDocument(const wstr& dirName, const wstr& leafName, int32_t& id);
  int32_t GetItemIdByGuid(const wstr& guid, const wstr& listId, int32_t& id);
  // The version counters of the live row with the largest ETagVersion;
  // nextBsn only on SharePoint 2013. No row: 0, zero values, empty id. Any
  // failure: 0xE00003D8.
  int32_t GetDocumentVersionInfo(const wstr& dirName, const wstr& leafName, uint32_t& eTagVersion,
                                 uint32_t& metaInfoVersion, uint32_t& internalVersion, wstr& id, uint32_t& nextBsn);
  bool CountDocumentsInFolder(const wstr& dirName);
  bool CountDocStreams(const wstr& docId, const wstr& siteId, int32_t bsn, int32_t partition);
  // The current document's id and level, and with a title (may be null) the
  // id of the web's list of that title. 0xE0000351 whenever the statements
  // ran, found or not.
  int32_t GetDocumentIdAndLevel(const wstr& dirName, const wstr& leafName, const wstr& webId, const wstr* title,
                                wstr& listId, wstr& docId, uint32_t& level);
  int32_t GetDocumentOwnerIds(const wstr& dirName, const wstr& leafName, wstr& siteId, wstr& webId, wstr& listId);
  // The list of a "folder/leaf" path (a path without '/' is a folder).
  int32_t GetListIdOfPath(const wstr& path, wstr& listId);
  int32_t GetDocumentPath(const wstr& siteId, const wstr& listId, const wstr& docId, wstr& path);
  // 0 when the object's document carries a delete transaction id (it waits
  // in the recycle bin); 0xE00003D8 when it does not or there is no row.
  int32_t GetDeleteTransactionId(_FILE_HAND_STRUCT* handle);
  int32_t GetListTemplateByDocument(const wstr& siteId, const wstr& dirName, uint32_t& serverTemplate);
  // The flags of the list that holds the folder; the last folder's flags are
  // remembered. Sets listVersioning (0x80) and listKeepsMinorVersions
  // (0x80000, never on SharePoint 2003).
  int32_t GetListFlagsOfDocument(const wstr& siteId, const wstr& folder, uint64_t& flags);
  bool FindDocs(const wstr& siteId, const wstr& dirName, const wstr& leafName);

  // The version checks: they decide the item-restore state (1 add, 2 update or
  // add as a version, 3 skip) and the version members for one list item.
  // Every check starts by setting state 3; a failing check leaves it there.
  int32_t CheckItemExists(_FILE_HAND_STRUCT* handle, const wstr& itemGuid);
  // The versions of the item in the target against the one to restore
  // (wantedUIVersion, with versions or not), by the job's version mode;
  // versions above the wanted one are deleted first in version mode 1 (and
  // with the keep-existing mark and a restore-policy switch).
  int32_t CheckItemVersions(_FILE_HAND_STRUCT* handle, const wstr& siteId, const wstr& itemGuid,
                            uint32_t wantedUIVersion, uint8_t withVersions);
  // The same for the list item of a document of folder dirName; versions are
  // deleted in the site deleteSiteId.
  int32_t CheckDocumentItemVersions(_FILE_HAND_STRUCT* handle, const wstr& itemGuid, const wstr& dirName,
                                    const wstr& siteId, const wstr& deleteSiteId, uint32_t wantedUIVersion,
                                    uint8_t withVersions);

  // ---- list settings and the view-field fix-ups (src/restoresql/list_settings.cpp,
  // view_fields.cpp) --------------------------------------------------------------
  // Statuses: 0, or the diagnostics status of a statement that cannot be
  // allocated or run.

  // proc_UpdateListSettings for a restored list, its field definitions
  // remapped first (unless skipRemapping) from the old web, site and list
  // ids (braces allowed) to the record's. The three context ids may be
  // absent (null).
  int32_t UpdateListSettings(itemfs::ListSettingsRecord& record, const wstr& oldWebId, const wstr& oldSiteId,
                             const wstr& oldListId, const wstr* sourceRootWebId, const wstr* targetRootWebId,
                             const wstr* sourceTaxonomyHiddenListId, uint8_t skipRemapping);
  // Rewrites a compressed tp_Fields value in place: the old ids (their
  // braces taken off) become the new ones, and taxonomy fields name the
  // target's TaxonomyHiddenList and root web. A value that is not a
  // compressed blob, cannot be expanded or holds no old id stays byte for
  // byte. Answers the status of the TaxonomyHiddenList lookup (0 when it
  // found nothing or did not run).
  int32_t UpdatettpFieldsProperty(const wstr& newWebId, wstr oldWebId, const wstr& newSiteId, wstr oldSiteId,
                                  const wstr& newListId, wstr oldListId, records::RecordBuffer& fields,
                                  const wstr* sourceRootWebId, const wstr* targetRootWebId,
                                  const wstr* sourceTaxonomyHiddenListId);
  // Appends a restored list view web part to restoredLists (made when
  // absent): the record's texts and numbers, and copies of the three blobs
  // (the record's own blocks are not read).
  using ByteSpan = std::span<const uint8_t>;
  void AddRestoredList(ListRecord record, ByteSpan view, ByteSpan allUsersProperties, ByteSpan perUserProperties);

  // The lookup columns of the lists of every web that restoredLists names
  // (each web once): the backup ids of the restored lists become their new
  // ids, and the lists whose text changed are written back.
  void FixUpAllViewFields();
  // Replaces listFieldTexts with the lists of the web whose field
  // definitions name a lookup list (List="{...}).
  void GetAllViewFields(const wstr& webId);
  // A restored list's id in the backup (no braces) and in the target.
  struct RestoredListId {
    wstr backupId;
    wstr newId;
  };
  // One lookup per record of restoredLists; records whose list is not found,
  // or whose ids differ in length, give no pair.
  std::vector<RestoredListId> RestoredListIds();
  void ReplaceListIdsInViewFields(const std::vector<RestoredListId>& ids);
  // Writes the changed texts of listFieldTexts.
  void SetViewFields();
  // The restored item's content type mapped onto the list's content types,
  // as bytes into buffer (capacity bytes) at *count, which is raised by
  // their number. 0 also when the list's content types are missing or not
  // usable (buffer and count untouched); 0xE00003D8 when the XML has no
  // content type reference or none could be mapped.
  int32_t FixUpViewFields(const wstr& listId, uint8_t* buffer, size_t capacity, uint32_t* count,
                          const wstr& itemContentTypeId);
  // "0x" and the hex digits of the list's ContentTypeUsage row that derives
  // from the item's parent content type and occurs in the XML; else the
  // result of ParseContentTypeRefs.
  void MapContentTypeRefs(wstr& result, wview xml, const wstr& itemContentTypeId, const wstr& listId);
  // The first ContentTypeRef of the XML that holds the longest of its
  // content types found within the item's content type id; empty when none.
  static void ParseContentTypeRefs(wstr& result, wview xml, const wstr& itemContentTypeId);
  // Appends the current items of the list whose content type derives from
  // the site's dashboard content type (tp_GUID, tp_DocId and tp_ColumnSet
  // as the fourth to sixth texts).
  int32_t GetDashboardItems(std::vector<SixStringRecord>& items, const wstr& siteId, const wstr& listId);

  // ---- web metadata, event receivers and features (src/restoresql/web_metadata.cpp,
  // receivers_features.cpp) -----------------------------------------------------------
  // Statuses: 0, or the diagnostics status of a statement that cannot be
  // allocated or run.

  // proc_UpdateTpWebMetadata with the web's current MetaInfoVersion (and,
  // from 2010, UIVersion and ClientTag; 0 without a row or a statement, a
  // MetaInfoVersion of 1 after a failed read). SQL_SUCCESS_WITH_INFO (1)
  // when the call succeeded with information.
  int32_t UpdateWebMetadata(const wstr& siteId, const wstr& webId, const wstr& logoUrl, const wstr& logoDescription,
                            uint32_t flags, uint32_t author, const wstr& theme);
  // sps_wSubmitListing of a SharePoint 2003 portal listing.
  int32_t SubmitPortalListing(const wstr& categoryId, const wstr& listingId, const wstr& title,
                              const wstr& createdBy);
  int32_t SetWebPartVersion(wstr webPartId, wstr pageUrlId, wstr zoneId, uint32_t partOrder, uint32_t level,
                            uint32_t version);
  // The permission bit when the user may edit the web part's view (a batch
  // in the statement buffer of the attached resource's context), else 5;
  // every failure answers 5.
  int32_t CheckWebPartViewPermissions(const FSYS_HAND_STRUCT* resource, const wstr& siteId, const wstr& webPartId,
                                      uint32_t level, uint32_t userId, int32_t permission);
  // The flags and view of the list's web parts (those of the display name
  // when it is not empty); a view length of 0 sets the view NULL.
  int32_t UpdateWebPartFlagsAndView(wstr siteId, wstr listId, wstr displayName, const uint8_t* view,
                                    int32_t viewLength, uint32_t flags);
  // proc_InsertEventReceiver under a new id; SharePoint 2010 only (0 on
  // the others, nothing written).
  int32_t InsertEventReceiver(const itemfs::EventReceiverArgs& receiver);
  // proc_ActivateFeature; SharePoint 2007 and later (0 on 2003).
  int32_t ActivateFeature(const wstr& siteId, const wstr& webId, const wstr& featureId, const wstr& properties,
                          const wstr& solutionWebId, int32_t solutionLevel);
  // proc_UpdateListContentTypes with the list's current version.
  int32_t UpdateListContentTypes(const itemfs::ListSettingsRecord& record);

  // ---- list view web parts and navigation after a restore
  // (src/restoresql/list_view_web_parts.cpp, navigation.cpp) ------------------------
  // Re-creates the web part of every restoredLists record on its page in the
  // target (found: update; else a list-view part or an added part), then its
  // view, view properties and, on 2010 and 2013, its version. A record whose
  // page is not found keeps its blobs; the others' blobs are released.
  // `resource` is the attached resource whose V2BContext lends the statement
  // buffer.
  void RestoreListViewWebParts(const FSYS_HAND_STRUCT* resource);
  // Rebuilds the navigation of every web of restoredWebKeys from
  // restoredNavNodes: cleared, created, an element-id block allocated, the
  // nodes added parents first. The caller empties the map and keys after.
  void RestoreNavigation();

  // One web part of a restored page (the record's fields, the list found by
  // title, the page's document id and level). The main call (applyView and
  // viewProperties 0) updates the part when `found`, creates a list-view
  // part when a list was found by title and the base view id is not -1,
  // else adds it, then applies the view, the view properties and, on 2010
  // and 2013, the version, each while the status is 0. With applyView or
  // viewProperties 1 only that step runs. Non-empty property blobs are
  // rewritten in place (ReplaceListIdsInWebPartProperties). 0 or the status
  // of the first failing step.
  int32_t AddListViewWebPart(const FSYS_HAND_STRUCT* resource, wstr listIdByTitle, wstr siteId, wstr webId,
                             wstr dirName, wstr leafName, wstr webPartId, uint32_t flags, uint32_t partOrder,
                             uint32_t baseViewId, wstr zoneId, wstr displayName, const uint8_t* view,
                             uint32_t viewLength, wstr webPartTypeId, uint32_t level, uint8_t* allUsers,
                             uint32_t allUsersLength, uint8_t* perUser, uint32_t perUserLength, wstr listTitle,
                             wstr backupListId, uint32_t userId, wstr pageDocId, uint32_t webPartType,
                             uint32_t included, uint32_t pageLevel, uint32_t found, uint32_t applyView,
                             uint32_t viewProperties, wstr contentTypeId, wstr assembly, wstr webPartClass,
                             wstr solutionId, wstr webPartIdProperty, uint32_t webPartVersion);
  // Rewrites, in the 8-bit text of a property blob, every backup list id of
  // restoredLists (braces taken off) by its list's id in the target, where
  // both have the same length; the length never changes.
  void ReplaceListIdsInWebPartProperties(uint8_t* bytes, uint32_t length);
  // The list ids that ReplaceListIdsInWebPartProperties uses, looked up once
  // for one RestoreListViewWebParts call (keepWebPartListIds).
  bool keepWebPartListIds = false;
  std::optional<std::vector<RestoredListId>> webPartListIds;

  // The nodes of one web by Eid, and the Eids added so far.
  using NavNodesByEid = std::map<int32_t, NavNodeRecord>;
  // Adds the node (unless added) and then the subtree below it, children in
  // GetNavChildren order; a node already on the walk's path is not entered
  // again, so parent links that form a cycle end the walk.
  void AddNavNodeTree(const NavNodeRecord& node, const NavNodesByEid& nodes, std::set<int32_t>& added,
                      int32_t eidBase);
  // The Eids of the node's children: one per RankChild (the last in Eid
  // order), in descending RankChild order.
  static void GetNavChildren(int32_t parentEid, const NavNodesByEid& nodes, std::vector<int32_t>& children);
  // The target's document id of the page of the first restoredLists record
  // whose tp_PageUrlId is documentId, and that record's page; empty when
  // none.
  wstr ResolveNavNodeUrl(const wstr& documentId, wstr& dirName, wstr& leafName);
  int32_t AddNavNodeRecord(const NavNodeRecord& node, int32_t eidBase);
  // proc_NavStructAddNewNodeByDocId (element type 0 before 2013) or
  // proc_NavStructAddNewNodeByUrl; on 2013 the URL of a document id comes
  // from Alldocs. 0, the add's status, or the status of a failed Alldocs read.
  int32_t AddNavNode(wstr siteId, wstr webId, int32_t eid, int32_t eidParent, int32_t elementType, wstr url,
                     wstr docId, wstr name, wstr nameResource, wstr nodeMetaInfo, int32_t nonNavPage,
                     int32_t navSequence, int32_t eidBase);
  int32_t ClearNavigation(wstr siteId, wstr webId);
  int32_t CreateWebNavStruct(wstr siteId, wstr webId);
  // The selected block start into *eidBase: 0 (also without a row, *eidBase
  // then unchanged), -1 when the fetch fails, or the statement's status.
  int32_t AllocateNavEidBlock(wstr webId, int32_t first, int32_t second, int32_t* eidBase);

  // ---- list item extras (src/restoresql/list_item_extras.cpp) ----------------
  // Restore statements of the item restore (src/restoresql: texts, bindings
  // and version choices). Statuses: 0, or the diagnostics status of a
  // statement that cannot be allocated or run; boolean ones log their
  // failures and answer false.

  // proc_GenerateNextId: the next item id of the list, or -1 on failure.
  // Inputs: web and list id (2003, 2007), list id (2010), site and list id
  // (2013).
  int32_t GenerateNextId(const wstr& webId, const wstr& listId, const wstr& siteId);
  // tp_HasAttachment = 1 on every row of the item.
  int32_t SetItemHasAttachment(const wstr& listId, int32_t itemId);
  // The context's tp_InstanceID on the item's live rows; nothing on 2003.
  int32_t SetItemInstanceId(const _FILE_HAND_STRUCT* handle);
  // Whether the junction row is there; false without a field id.
  bool JunctionExists(const wstr& dirName, const wstr& leafName, const wstr& fieldId, int32_t uiVersion,
                      int32_t itemId, const wstr& docId, const wstr& sourceListId, int32_t ordinal);
  // proc_InsertJunction; 0xE00003D8 without a field id. docId is not used.
  int32_t InsertJunction(const wstr& siteId, const wstr& dirName, const wstr& leafName, const wstr& fieldId,
                         int32_t itemId, int32_t ordinal, int32_t level, int32_t uiVersion, int32_t isCurrentVersion,
                         int32_t calculatedVersion, const wstr& docId);
  bool CountRecycleBinItem(const wstr& dirName, const wstr& listId, int32_t itemId);
  // tp_ColumnSet of the document's current live row; nothing for an empty set.
  int32_t UpdateColumnSet(const wstr& siteId, const wstr& listId, const wstr& docId, const wstr& columnSet);
  // proc_UpdateItemInNameValuePair for one pair; `value` holds the pair's
  // stored sql_variant bytes. 0 also when the value cannot be sent.
  int32_t UpdateItemInNameValuePair(const _FILE_HAND_STRUCT* handle, const wstr& siteId, const wstr& webId,
                                    const wstr& listId, int32_t itemId, int16_t level, const wstr& fieldId,
                                    const uint8_t* value, int32_t valueLength);
  // Takes the header off a stored sql_variant value in place and reports its
  // value type (an ODBC SQL type; left as it was for a base type of no
  // kind), base type and scale (records::DecodeSqlVariantValue).
  static void DecodeSqlVariantValue(uint8_t* value, int16_t* valueType, int16_t* baseType, int16_t* scale,
                                    int32_t* valueLength);

  // ---- document streams, folders, levels and item deletes -----------------------
  // Restore statements of src/restoresql (document_streams.cpp,
  // document_folders.cpp, item_levels.cpp, item_deletes.cpp). Statuses: 0, or
  // the diagnostics status of the statement that failed; `handle` is the open
  // object's file handle (0xE000FE49 without a context).

  // Opens the write of the document's metainfo (metaInfo set) or content
  // column as the pending blob stream; an open metainfo stream first ends a
  // pending stream. On 2010 and 2013 the document's numbers are read first.
  int32_t BeginBlobWrite(_FILE_HAND_STRUCT* handle, uint8_t metaInfo);
  // The document's stream row of BSN bsn (0: the context's) on 2013; -1 when
  // the row is there already.
  int32_t WriteDocStream(_FILE_HAND_STRUCT* handle, uint32_t bsn);
  int32_t SetStreamsToDocument(_FILE_HAND_STRUCT* handle, int32_t flag);
  int32_t SetNextBSN(_FILE_HAND_STRUCT* handle);
  int32_t DeleteDocumentStreams(_FILE_HAND_STRUCT* handle);
  int32_t UpdateDocBuildDependencySet(const wstr& siteId, const wstr& dirName, const wstr& leafName, int32_t level,
                                      const uint8_t* blob, int32_t length);
  // MetaInfo, CharSet and MetaInfoSize of the document's current live row,
  // from the context's metainfo copy.
  int32_t UpdateDocumentMetaInfo(_FILE_HAND_STRUCT* handle);

  int32_t CreateFolder(const wstr& siteId, const wstr& webId, wstr dirName, wstr folderName, int32_t itemId,
                       int32_t docFlags, _FILE_HAND_STRUCT* handle, wstr folderDocId);
  // Creates the missing folders of the document's directory.
  int32_t RebuildDocumentPath(_FILE_HAND_STRUCT* handle);
  int32_t UncheckoutDocument(const wstr& siteId, const wstr& webId, wstr dirName, wstr leafName, int32_t userId);
  int32_t ChangeDocumentLevel(_FILE_HAND_STRUCT* handle, int32_t docRowId);
  int32_t DirtyDependents(_FILE_HAND_STRUCT* handle);
  int32_t DeleteDocumentVersion(_FILE_HAND_STRUCT* handle, wstr siteId, wstr dirName, wstr leafName,
                                int32_t uiVersion);
  // Removes a document just added whose content could not be written.
  int32_t DeleteDocumentById(_FILE_HAND_STRUCT* handle);
  // Values of a metainfo text, searched within its own bytes: the picture's
  // height and width into the context (only while 0), and one key's value
  // (one space when absent).
  static void ReadPictureSize(std::string_view metaInfo, _FILE_HAND_STRUCT* handle);
  static void ReadMetaInfoValue(std::string_view metaInfo, wstr& value, wstr key);

  // Levels and authorship of a restored version.
  int32_t RestoreVersionLevel(_FILE_HAND_STRUCT* handle);
  int32_t ChangeListItemLevel(_FILE_HAND_STRUCT* handle, int32_t itemId);
  int32_t RestoreItemAuthorship(_FILE_HAND_STRUCT* handle);

  // Item and thread deletes. `unused` is not looked at.
  int32_t DeleteRecycleBinItems(const wstr& dirName, const wstr& leafName, const wstr& siteId, const wstr& unused);
  int32_t PurgeRecycledItem(const wstr& dirName, const wstr& listId, int32_t itemId, const wstr& docId);
  // Always 0: failures are only logged.
  int32_t DeleteItemAttachments(_FILE_HAND_STRUCT* handle);
  // Sets the item-restore state to 1 once the deletes were sent.
  int32_t DeleteThreadItems(const wstr& listId, const wstr& dirName, const wstr& leafName, const wstr& ordering,
                            const wstr& threadGuid);
  int32_t GetItemLeafName(const wstr& itemGuid, wstr& leafName, const wstr& listId);
  // proc_UpdateListItemCount on 2013; always false.
  bool UpdateListItemCount(_FILE_HAND_STRUCT* handle, const wstr& siteId, const wstr& listId);

  // ---- document version resolution, adds and updates -----------------------------
  // src/restoresql/document_versions.cpp, document_add.cpp,
  // document_update.cpp. `handle` is the open object's file handle.

  // Decides the item-restore state of a document and the version and level
  // its row is to carry (see document_statements.h for the job's version
  // option). dirName may be set to the empty text and leafName replaced.
  int32_t ResolveDocumentVersions(_FILE_HAND_STRUCT* handle, const wstr& siteId, wstr& dirName, wstr& leafName,
                                  int32_t uiVersion, uint8_t keepsVersions, uint8_t levelFollowsVersion,
                                  const wstr& itemGuid);
  // The web parts of a page on 2013 (0 elsewhere, nothing sent).
  int32_t DeletePageWebParts(const wstr& siteId, const wstr& pageDocId, const wstr& dirName, const wstr& leafName);
  // Adds the document's row: state 1 adds, state 2 updates
  // (UpdateDocumentContent) unless addAsVersion, state 3 writes nothing.
  int32_t AddDocument(_FILE_HAND_STRUCT* handle, uint8_t addAsVersion);
  int32_t AddDocumentV14(_FILE_HAND_STRUCT* handle, uint8_t addAsVersion);
  int32_t AddEmptyDocument(_FILE_HAND_STRUCT* handle);
  int32_t UpdateDocumentContent(_FILE_HAND_STRUCT* handle);
  int32_t UpdateDocumentWithStreams(_FILE_HAND_STRUCT* handle);
  int32_t UpdateDocumentRow(_FILE_HAND_STRUCT* handle);
  int32_t UpdateDocumentVersion(_FILE_HAND_STRUCT* handle);

  // ---- list items (src/restoresql/list_item_builder.cpp, list_item_add.cpp) -----
  // Builds the batch of form `form` (restoresql::ListItemForm) into params:
  // settles the item's id and user ids in the context first. Always 0; an
  // unknown form is logged and leaves only the trailing parameters.
  int32_t BuildPropQueryString(_FILE_HAND_STRUCT* handle, restoresql::ListItemParams& params, int form);
  // The path before its last '/'-separated part equal to the segment's first
  // part: 0, or 0xE00003D8 (out untouched) for a blank segment or no match.
  static int32_t CutPathAtSegment(wstr& out, const wstr& path, const wstr& segment);
  // The list item of the object from its metadata stream, and of a document
  // from its metainfo: 0, 0x2000FE38 (nothing written), 0xE00003D8 (a
  // document without metainfo) or the status of the failing statement.
  int32_t AddOrUpdateListItem(_FILE_HAND_STRUCT* handle);
  int32_t AddOrUpdateDocumentItem(_FILE_HAND_STRUCT* handle);
  // The list item of the object's record, with what comes along with it:
  // the old attachments replaced, the item's folder or its own document row,
  // its attachment and thread folders, its attachment mark and instance id.
  // documentItem is kept as the document-item flag. 0, 0x2000FE38 (state 3,
  // or an item of the TaxonomyHiddenList already there: nothing written) or
  // the status of the first failing step.
  int32_t RestoreItemRecord(_FILE_HAND_STRUCT* handle, uint8_t documentItem);

  // ---- connection and driver choice (connect.cpp) -----------------------------
  // Texts may be null (read as empty). 0 connected, else the diagnostics
  // status of the last attempt. A trusted connection is tried first unless
  // useCredentials is set, then once with the user and password.
  int32_t Connect(const wchar* server, const wchar* database, const wchar* user, const wchar* password,
                  uint8_t useCredentials);
  // Marks the client SharePoint 2003 for version character '0', connects
  // (one more time after 2,000 ms) and detects the version.
  void ConnectWithRetry(char versionCharacter, const wchar* server, const wchar* database, const wchar* user,
                        const wchar* password);
  // 0 when connected but the document table cannot be read or is empty;
  // 1 otherwise, a failed connection included.
  int32_t ProbeContentDatabase(const wchar* server, const wchar* database, const wchar* user, const wchar* password);
  // The configuration database's Id of a content database into
  // contentDatabaseId: 0, or 0xE00003D8 when no row names the database.
  int32_t FindContentDatabaseId(const wchar* contentDatabase);
  // Hosted mode from the configuration database (SharePoint 2003 only).
  int32_t ReadUseHostHeader();
  // Replaces `buffer` with the first installed driver named "SQL Server
  // Native Client..."; unchanged when there is none.
  void FindNativeClientDriver(wchar* buffer, size_t capChars = kConnectionChars);

  // ---- SharePoint version (version.cpp) ---------------------------------------
  int32_t DetectVersion();
  // The decimal field of `text` at *index (0 when none or at the end); moves
  // *index past its digits and one separator.
  static int32_t ReadVersionNumber(wview text, uint32_t* index);
  // 0 when the connected version equals `versionText`, -1 when lower, 1 when higher.
  int32_t CompareVersion(const wchar* versionText) const;
  // Detects again; always 0xE0000351.
  int32_t RefreshVersion();
  bool IsVersion14Build6029(bool is2003);

  // ---- members, in the order of the client's record (the layout part,
  // siteTree, the version flags and the layout lists, is LayoutClient's) ----

  // Restore bookkeeping of the restore statements and the item restore.
  std::vector<ListRecord>* restoredLists = nullptr;      // released by the item restore, not here
  std::vector<ListFieldsPair>* listFieldTexts = nullptr; // likewise
  std::multimap<wstr, NavNodeRecord> restoredNavNodes;   // key: site id, U+000A, web id
  std::vector<wstr> restoredWebKeys;
  std::map<wstr, ItemPermissionEntry> permissionMap;     // by the key's sixth text
  std::multimap<int32_t, int32_t> groupMemberMap;        // site group id to each member id
  std::vector<TwoStringRecord> pairRecords;

  // Kept cursors and the connection.
  SQLHSTMT documentCursor = nullptr;
  SQLHSTMT versionCursor = nullptr;
  SQLHSTMT itemCursor = nullptr;
  SQLHENV henv = nullptr;
  SQLHDBC hdbc = nullptr;
  wchar connectionString[kConnectionChars] = {};
  int16_t connectionStringLength = 0;

  // Blob stream and catalogs.
  SQLPOINTER paramToken = nullptr;
  ListNode* listTree = nullptr;
  SiteMapEntry* siteCursor = nullptr;
  SiteIndex* siteIndex = nullptr;  // finds entries of siteTree (site_map.h); shared like the tree
  PrincipalInfo* principal = nullptr;
  BlobStreamState* blobStream = nullptr;
  wstr currentSiteKey;
  uint32_t writing = 0;
  SQLLEN contentIndicator = 0;
  SQLLEN metaInfoIndicator = 0;
  wstr newGuid;
  std::map<int32_t, ObjectIdCacheEntry> objectIdCache;
  uint8_t addAsVersion = 0;
  uint8_t handlesBorrowed = 0;
  uint8_t layoutsBorrowed = 0;
  wchar contentDatabaseId[kIdChars] = {};

  // SharePoint version and item-restore state.
  wchar versionText[kVersionChars] = {};
  uint32_t itemRestoreState = 1;  // 1 absent (add), 2 present (update or add a version), 3 skip
  uint8_t listVersioning = 0;
  uint32_t existingVersion = 0;
  uint32_t versionLevel = 1;
  uint8_t hostedMode = 0;
  wstr selectedSite;
  uint8_t forceUpdate = 0;
  uint32_t documentCursorRow = 1;
  uint32_t versionCursorRow = 0;
  uint32_t itemCursorRow = 0;
  uint32_t savedRow = 0;
  uint8_t documentCursorOpen = 0;
  uint8_t versionCursorOpen = 0;
  uint8_t itemCursorOpen = 0;
  uint8_t openedViaConfig = 0;
  uint32_t itemFound = 0;
  wstr serverName;
  wstr configDatabaseName;
  wstr contentDatabaseName;
  wstr itemCursorText;
  wstr lastFolder;
  bool lastFolderAsked = false;  // lastFolder holds a folder whose flags were read
  uint64_t lastFolderFlags = 0;
  uint8_t restoreItemArgument = 0;
  uint8_t tableMissing = 0;
  uint8_t catalogFromMemento = 0;
  uint8_t restorePolicy1 = 0;
  uint8_t restorePolicy2 = 0;
  uint8_t reuseSavedServer = 0;
  wstr savedServer;
  wstr savedDatabase;

  // Version planning of the item restore (a UIVersion is major * 512 + minor).
  uint32_t uiVersionToWrite = 512;
  uint32_t highestUiVersion = 1;
  uint8_t listKeepsMinorVersions = 0;  // bit 0x80000 of the list flags; never set on SharePoint 2003
  uint8_t itemRestoreFlag = 0;
  uint32_t latestVersion = 0;
  int32_t uiVersionToReplace = -1;
  uint32_t furtherUiVersion = 512;

  // The rest of the item-restore state the restore statements share. The
  // fields above that carry it: itemRestoreState; existingVersion (the
  // version to write); versionLevel (the level to write); highestUiVersion
  // (the highest version present, 1 when none); uiVersionToReplace (the
  // restored major version); addAsVersion (the version-restore flag);
  // forceUpdate (the force flag); restoreItemArgument (the document-item
  // flag); listVersioning and listKeepsMinorVersions.
  uint32_t highestVersionCopy = 1;        // the highest version taken over for the current restore
  int32_t highestUiVersionPresent[2] = {};  // the highest UIVersion of the document's rows, 0 when none
  uint8_t overwriteInPlace = 0;           // an existing document is overwritten without a new version
  uint8_t majorVersion = 0;               // the backed-up version is major and the level follows it
  uint8_t webRestore = 0;                 // a whole site collection or web is being restored
  uint8_t listRestore = 0;                // a whole list is being restored
  uint8_t listItemMode = 0;
  uint32_t checkedOut = 0;                // the checked-out word and its companion byte
  uint8_t checkedOutByte = 0;
  uint32_t deleteVersion = 0xFFFFFFFF;    // 0xFFFFFFFF: none
  uint8_t listCreated = 0;

  // The first diagnostic record of the latest failure that LogSqlDiagnostics
  // read ("SQLSTATE(...) - Native Error(...): message"); empty before any.
  wstr lastDiagnostic;

 private:
  void ReleaseBlobStream();
};

// ---- the statement pattern -----------------------------------------------------

enum class FetchResult { kRow, kEnd, kError };

// One statement of the pattern every operation follows: allocated on the
// client's connection, freed on every path (the destructor). Failures are
// turned into the client's diagnostics status, which status() keeps.
class Statement {
 public:
  explicit Statement(ODBCClient& client);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return handle_ != nullptr; }
  SQLHSTMT handle() const { return handle_; }
  // 0, or the status of the first failure (LogSqlDiagnostics).
  int32_t status() const { return status_; }
  // Gives the handle and the bound texts up, for a statement that outlives
  // the operation (the pending blob stream, a kept cursor); the caller frees
  // the handle and keeps the texts until the statement has executed.
  SQLHSTMT Release(std::deque<wstr>* boundTexts = nullptr) {
    if (boundTexts) *boundTexts = std::move(boundTexts_);
    SQLHSTMT h = handle_;
    handle_ = nullptr;
    return h;
  }

  // Binds an outside value as input wide text (SQL_C_WCHAR / SQL_WCHAR),
  // column size its length, 1 when empty. The statement keeps its own copy of
  // the text until it is freed. Answers 0 or the diagnostics status.
  int32_t BindText(SQLUSMALLINT number, const wstr& value);
  // Binds a 32-bit integer (SQL_C_SLONG / SQL_INTEGER) from a copy the
  // statement keeps. Answers 0 or the diagnostics status.
  int32_t BindInt32(SQLUSMALLINT number, int32_t value);
  // SQLExecDirectW. Success, success with information, need-data and no-data
  // count as executed (0); an error answers the diagnostics status.
  int32_t Execute(const wchar* statementText);
  // One SQLFetch: a row, the end of the rows (SQL_NO_DATA) or a failure, whose
  // diagnostics are logged and kept as status().
  FetchResult Fetch();
  // Fetches the one row an operation reads: a row goes to readRow, whose
  // answer is returned; the end of the rows answers atEnd (a status, or what
  // a callable gives); a failed fetch answers status().
  template <class ReadRow, class AtEnd>
  int32_t FetchOne(ReadRow&& readRow, AtEnd&& atEnd) {
    switch (Fetch()) {
      case FetchResult::kRow:
        return readRow();
      case FetchResult::kEnd:
        if constexpr (std::is_invocable_v<AtEnd>) {
          return atEnd();
        } else {
          return atEnd;
        }
      case FetchResult::kError:
        break;
    }
    return status();
  }
  // Reads a wide-text column into `buffer` of `capChars` characters (always
  // terminated). Answers the ODBC result; a NULL value reads as empty text.
  SQLRETURN GetText(SQLUSMALLINT column, wchar* buffer, size_t capChars, int32_t* indicator = nullptr);
  SQLRETURN GetInt32(SQLUSMALLINT column, int32_t* value, int32_t* indicator = nullptr);
  // Binds the texts to markers 1, 2, ... in order and executes: 0, or the
  // status of the failing step (allocation, binding or execution).
  int32_t Run(const wchar* statementText, std::initializer_list<const wstr*> values = {});
  // A wide-text column of at most capChars - 1 characters; empty for NULL and
  // for a column that cannot be read.
  wstr GetString(SQLUSMALLINT column, size_t capChars);

 protected:
  // Logs the handle's diagnostics and keeps the first failure as status().
  int32_t Fail(SQLSMALLINT handleType, SQLHANDLE handle);
  ODBCClient& client_;

 private:
  SQLHSTMT handle_ = nullptr;
  int32_t status_ = 0;
  std::deque<wstr> boundTexts_;  // a deque: bound addresses stay put
  std::deque<int32_t> boundNumbers_;
};

}  // namespace sqlclient
