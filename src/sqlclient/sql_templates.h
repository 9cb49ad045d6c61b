#pragma once
// SqlTemplates: the one table of T-SQL statement formats that the SQL client
// and the restore statements share, rows 0 to 157. Statements that differ
// between SharePoint versions or builds sit in neighbouring rows, and an
// operation picks its form by row number from the client's version flags
// (ByVersion). Some rows share one text (20 and 22, 28 and 29, 30 and 32,
// 33 and 40, 35 and 41, 36 and 42).
//
// A format uses %s (wide text), %i (32-bit integer), %f (double) and %% (a
// literal percent sign), and ? markers for bound parameters. Every value
// that comes from outside the program (a name, URL, title, login or GUID
// text from the backup, a memento, the engine or the user) is a ? marker
// bound as a parameter; placeholders are only for table and index names,
// numbers and texts the program itself produced.
//
// Each row's statement is written together with the operation that runs it;
// a row whose operation is not built yet has no text (Text answers null and
// Format refuses it).
#include <cstddef>
#include <cstdint>

#include "common/wtext.h"

namespace sqlclient {

class ODBCClient;

class SqlTemplates {
 public:
  static constexpr int kRows = 158;

  // Rows named by the operations built so far.
  enum Row : int {
    kTableIndexes = 0,         // index rows of a table from sysindexes (table name)
    kTableIndexCount = 1,      // number of a table's index rows (table name)
    kTableKeyColumns = 2,      // clustered-key columns from sysindexkeys (table name)
    kTableColumnsSparse = 3,   // columns of a table from syscolumns with the sparse flag (table name)
    kTableColumns = 4,         // the same without it
    kSystemVersion = 5,        // version of a SharePoint 2003 database
    kGetVersion = 6,           // version through proc_GetVersion
    kUseHostHeader = 7,        // UseHostHeader from Globals (SharePoint 2003)
    kDatePrologue = 8,         // declares @Now, @Create, @Mod and @CharSet (19 numbers)
    kDocumentCursor = 9,       // the document cursor (version column, extra columns, table, index)
    kVersionCursor = 10,       // the version cursor (version column, table, index)
    kAllLists = 12,            // every list with root folder, server template and base type (table)
    kItemCursor = 13,          // the list-item cursor (extra columns, table, index, conditions)
    kContentDatabaseId = 14,   // content-database id by name in the configuration database
    kSitesOfDatabase = 15,     // site-map rows of a content database
    kSitesOfDatabase2013 = 16, // the same, rows not marked deleted (SharePoint 2013)
    kAllSites = 17,            // every site-map row
    kAllSites2013 = 18,        // the same, rows not marked deleted (SharePoint 2013)
    kDocLibrarySizes = 19,     // proc_GetDocLibrarySizes of a site
    kNextId2003 = 20,          // proc_GenerateNextId (web id, list id; 2003 and 2007)
    kNextId2010 = 21,          // proc_GenerateNextId (list id)
    kNextId2013 = 22,          // proc_GenerateNextId (site id, list id)
    kGetDatabases = 23,        // proc_getDatabases (SharePoint 2003)
    kGetSites = 24,            // proc_getSites of a content database (SharePoint 2003)
    kPrincipalByLogin = 25,    // proc_SecGetPrincipalByLogin (site id, login)
    kItemVersion2003 = 52,     // version of an item by its GUID (SharePoint 2003)
    kItemVersion = 53,         // version of an item by its GUID (later versions)
    kFindDocs = 70,            // proc_FindDocs (site id, folder, leaf)
    kDeleteTransactionId = 75, // deletion mark of a document (table, index)
    kSiteCountByUrl = 77,      // count of sites by full URL
    kWebCountByUrl = 78,       // count of webs by full URL
    kSiteIdByUrl = 79,         // id of a site by full URL
    kWebIdByUrl = 80,          // id of a web by full URL and site
    kSiteGroupByTitle = 97,    // proc_SecGetSiteGroupByTitle (site id, title)
    kRootWebs = 100,           // root webs of the sites without a host header, longest URL first
    kSetHasAttachment = 102,   // mark an item as having attachments (table; list id; item id)
    kWebPartAtZone2003 = 123,  // web-part id by page, zone and order (SharePoint 2003)
    kWebPartAtZone2013 = 127,  // web-part id by page, zone, order and level (SharePoint 2013)
    kWebPartAtZone = 128,      // the same on SharePoint 2007 and 2010
    kWebPartsOfPage = 129,     // web-part ids of a page
    kInsertJunction = 131,     // proc_InsertJunction (site id, folder, leaf, field id; six numbers)
    kJunctionBySource = 133,   // junction count with a source list (2010, 2013)
    kJunctionByDocument = 134, // junction count without one (2010, 2013)
    kJunctionByPath = 135,     // junction count by folder and leaf (2003, 2007)
    kRecycleBinItem = 136,     // count of an item's recycle-bin rows (folder, list id; item id)
    kDocumentsInList = 145,    // count of a list's documents by folder and leaf (table, index)
    // Document streams, folders, levels and item deletes.
    kDirtyDependents = 27,     // proc_DirtyDependents (site id, URL)
    kCreateDir2003 = 66,       // proc_CreateDir (site id, web id, folder, name)
    kCreateDir2007 = 67,       // ... (item id)
    kCreateDir2010 = 68,       // ... (document id or NULL; item id)
    kCreateDir2013 = 69,       // ... (document id or NULL; item id)
    kUncheckoutDocument = 71,  // proc_UncheckoutDocument (site id, web id, folder, leaf; user id, tail)
    kDeleteItemRow = 137,      // an item's user-data row (folder, list id; item id)
    kDeleteRecycleBinRow = 138,  // an item's recycle-bin rows (folder, list id; item id)
    kDeleteAttachments2003 = 142,  // an item's attachment documents (list id, folders; item id)
    kDeleteAttachments = 143,  // the same on later versions (list id, folders; item id, condition)
    kUpdateBuildDependencySet = 148,  // proc_UpdateDocBuildDependencySet (site id, folder, leaf; level; blob)
    // Document version resolution, adds and updates.
    kDocVersions2003 = 49,     // a document's versions and current row (site id, folder, leaf)
    kDocVersions2007 = 50,
    kDocVersions2010 = 51,     // 2010 and 2013
    kAddDocument2003 = 28,     // proc_AddDocument; 29 shares it (no 4096 pair)
    kAddDocument2003Pair = 30, // the same with 4096, 0; 32 shares it
    kAddDocument2003NoList = 31,
    kAddDocument2007 = 33,     // 40 shares it
    kAddDocument2007NoRowId = 34,
    kAddDocument2010 = 35,     // 41 shares it
    kAddDocument2013 = 36,     // 42 shares it
    kAddDocument2010NoRowId = 37,
    kAddDocument2007NoList = 38,
    kAddDocument2010NoList = 39,
    kAddDocument2003NoRow = 29,
    kAddDocument2003PairNoRow = 32,
    kAddDocument2007NoRow = 40,
    kAddDocument2010NoRow = 41,
    kAddDocument2013NoRow = 42,
    kUpdateDocument2003Pair = 54,  // proc_UpdateDocument with new content
    kUpdateDocument2003 = 55,
    kUpdateDocument2007 = 56,
    kUpdateDocument2010 = 57,
    kUpdateDocument2013 = 58,
    kAddGhost2003 = 103,       // proc_AddGhostDocument
    kAddGhost2007 = 104,
    kAddGhost2010 = 105,
    kAddGhost2013 = 106,
    kUpdateRow2003Pair = 107,  // proc_UpdateDocument without new content
    kUpdateRow2003 = 108,
    kUpdateRow2007 = 109,
    kUpdateRow2010 = 110,
    kUpdateRow2013 = 111,
    kAddAttachment2007 = 139,  // proc_AddDocument of an attachment (character set -2)
    kAddAttachment2010 = 140,
    kAddAttachment2013 = 141,
    // Web metadata and portal listings.
    kSubmitListing = 94,       // sps_wSubmitListing (category, listing, title, created-by)
    kWebMetadata2003 = 124,    // proc_UpdateTpWebMetadata, 33 arguments (2003 and 2007)
    kWebMetadata2010 = 125,    // the same, 42 arguments
    kWebMetadata2013 = 126,    // the same, 43 arguments
  };

  // The format of a row (a row sharing another's text answers that text);
  // null for a row out of range or without a statement yet.
  static const wchar* Text(int row);

  // One of four rows by the client's version flags: the SharePoint 2013
  // flag, else the 2010 flag, else the 2003 flag, else SharePoint 2007.
  static int ByVersion(const ODBCClient& client, int sps2003, int sps2007, int sps2010, int sps2013);

  // Formats a row into `buffer` of `capChars` characters. 0, or 0xE00003D8
  // (logged) when the row has no text or the statement would not fit: a
  // statement is never run cut.
  static int32_t Format(wchar* buffer, size_t capChars, int row, ...);
};

}  // namespace sqlclient
