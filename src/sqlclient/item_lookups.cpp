// Document and item lookups of a live target content database: what the
// target already holds of a document or list item before the item restore
// writes it. One statement (or batch) each; every outside value is a bound
// parameter, only table names, index hints and conditions of our own are
// formatted in.
#include "sqlclient/item_lookups.h"

#include <cstdarg>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

namespace lookups {

// Binds the values in list order, numbered from 1, so the list must follow the order of the
// question marks in the statement. The first failing step's status is returned; on 0 the statement
// stands at its first result that has columns, ready for FirstRow.
int32_t Run(Statement& st, const wchar* sql, std::initializer_list<Value> values) {
  if (!st.ok()) return st.status();
  SQLUSMALLINT number = 0;
  for (const Value& v : values) {
    ++number;
    if (int32_t s = v.text ? st.BindText(number, *v.text) : st.BindInt32(number, v.number)) return s;
  }
  if (int32_t s = st.Execute(sql)) return s;
  // A batch answers a row count for each assignment before its rows.
  SQLSMALLINT columns = 0;
  while (SQL_SUCCEEDED(SQLNumResultCols(st.handle(), &columns)) && columns == 0) {
    // Running out of results still returns 0 here; the fetch that follows decides what a missing
    // row set means.
    if (!SQL_SUCCEEDED(SQLMoreResults(st.handle()))) break;
  }
  return status::kOk;
}

// LiveDocs below picks with the same four numbers, so its DeleteTransactionId condition is added
// exactly when this returns AllDocs. ItemsTable and LiveItems form the same kind of pair. Change
// both halves of a pair together, or a statement names a column on the wrong table.
const wchar* DocsTable(const ODBCClient& c) { return SqlTemplates::ByVersion(c, 0, 1, 1, 1) ? u"AllDocs" : u"Docs"; }
const wchar* DocsIndex(const ODBCClient& c) {
  static constexpr const wchar* kIndex[] = {u"Docs_PK", u"AllDocs_PK", u"AllDocs_ParentId"};
  // Entry 0 goes with table Docs, just as DocsTable picks it for the same case; entries 1 and 2 go
  // with AllDocs. SQL Server rejects a statement whose index hint names an index the table does
  // not have.
  return kIndex[SqlTemplates::ByVersion(c, 0, 1, 2, 2)];
}
const wchar* ItemsTable(const ODBCClient& c) {
  return SqlTemplates::ByVersion(c, 0, 1, 1, 1) ? u"AllUserData" : u"UserData";
}
// Starts with a space and "and" because it is pasted straight after the last condition of a where
// clause; the empty text leaves that clause as it is.
const wchar* LiveDocs(const ODBCClient& c) {
  return SqlTemplates::ByVersion(c, 0, 1, 1, 1) ? u" and DeleteTransactionId = 0x" : u"";
}
const wchar* LiveItems(const ODBCClient& c) {
  return SqlTemplates::ByVersion(c, 0, 1, 1, 1) ? u" and tp_DeleteTransactionId = 0x" : u"";
}

}  // namespace lookups

namespace {

using lookups::Run;

constexpr size_t kIdChars64 = 64;          // ids read with 128-byte buffers
constexpr size_t kLongIdChars = 16384;     // a document id of up to 16,383 characters
constexpr size_t kNameChars = 8192;        // folder and leaf names: 16,384-byte buffers
constexpr size_t kFindDocsFolderChars = 255;
constexpr size_t kFindDocsLeafChars = 127;
constexpr SQLLEN kDeleteMarkBytes = 39;

// ---- statement texts ------------------------------------------------------------------

constexpr wchar kDocumentExists[] =
    u"select count(*) from %s where SiteId = ? and WebId = ? and DirName = ? and LeafName = ?%s";
constexpr wchar kItemExists[] = u"select count(*) from AllUserData where tp_SiteId = ? and tp_ListId = ? and tp_ID = ?";
constexpr wchar kItemOrderAndSize[] = u"select tp_ID, tp_ItemOrder, tp_Size from UserData where tp_GUID = ? and tp_ListId = ?";
// The descending order puts the highest version in the first row, which is the one row
// GetLatestUIVersion fetches.
constexpr wchar kLatestUiVersion[] = u"Select UIVersion from docs where dirname = ? and leafname = ? order by UIVersion desc";
constexpr wchar kListDocumentUiVersion[] =
    u"select top 1 UIVersion from %s where DirName = ? and LeafName = ? and SiteId = ? and ListId = ?";
// A batch in two steps: the path gives the document id, the id gives the item. When no document
// matches, @DocId stays NULL, and under ODBC's default NULL rules the comparison then matches
// nothing, so the caller sees an empty row set and not an error.
constexpr wchar kItemIdOfDocument2010[] =
    u"declare @DocId uniqueidentifier "
    u"select @DocId = Id from AllDocs where DirName = ? and LeafName = ? and DeleteTransactionId = 0x "
    u"select tp_ID from AllUserData where tp_DocId = @DocId";
constexpr wchar kItemIdOfDocument[] = u"select tp_ID from %s where tp_DirName = ? and tp_LeafName = ?%s";
constexpr wchar kItemIdByGuid[] = u"select tp_ID from %s where tp_GUID = ? and tp_ListId = ?%s";
// The gap after Id takes an optional fifth column. Keeping it last leaves the numbers of columns 1
// to 4 the same whether or not it is present.
constexpr wchar kDocumentVersionInfo[] =
    u"select top 1 ETagVersion, MetaInfoVersion, InternalVersion, Id%s from AllDocs "
    u"where DirName = ? and LeafName = ? and DeleteTransactionId = 0x order by ETagVersion desc";
constexpr wchar kDocumentsInFolder[] = u"select count(*) from Docs where DirName = ?";
constexpr wchar kDocStreams[] =
    u"select count(*) from DocStreams where DocId = ? and SiteId = ? and BSN = ? and Partition = ?";
constexpr wchar kDocumentId2003[] =
    u"select Id from Docs with (nolock, index(Docs_PK)) where DirName = ? and LeafName = ? and WebId = ?";
// Level is the second column here, while kDocumentId2003 returns Id alone; GetDocumentIdAndLevel
// reads column 2 just for this statement.
constexpr wchar kDocumentIdAndLevel[] =
    u"select Id, Level from AllDocs with (nolock, index(%s)) where DirName = ? and LeafName = ? and WebId = ? "
    u"and IsCurrentVersion = 1 and DeleteTransactionId = 0x";
constexpr wchar kListOfWebByTitle[] = u"select tp_ID from Lists where tp_WebId = ? and tp_Title = ?";
constexpr wchar kDocumentOwnerIds[] = u"Select SiteId, WebId ,ListId from docs where dirname = ? and leafname = ?";
constexpr wchar kListIdOfFolder[] = u"select ListId from Docs where DirName = ?";
constexpr wchar kListIdOfPath[] = u"select ListId from Docs where DirName = ? and LeafName = ?";
constexpr wchar kDocumentPath[] = u"select DirName, LeafName from %s where SiteId = ? and ListId = ? and Id = ?%s";
// The first select fills both variables from a document in the folder, and the second looks up its
// list. If several documents match, the variables hold the values of one of them. With no match
// both stay NULL and no row comes back.
constexpr wchar kListTemplateByDocument[] =
    u"declare @WebId uniqueidentifier, @ListId uniqueidentifier "
    u"select @WebId = WebId, @ListId = ListId from docs where SiteId = ? and DirName = ? "
    u"select tp_ServerTemplate from Lists where tp_WebId = @WebId and tp_ID = @ListId";
// The flags travel as decimal text because the integer readers here stop at 32 bits; ParseFlags
// turns the text back into a 64-bit value.
constexpr wchar kListFlagsOfDocument[] =
    u"declare @WebId uniqueidentifier, @ListId uniqueidentifier "
    u"select @WebId = WebId, @ListId = ListId from docs where SiteId = ? and DirName = ? "
    u"select convert(nvarchar(32), tp_Flags) from Lists where tp_WebId = @WebId and tp_ID = @ListId";

// ---- helpers ------------------------------------------------------------------------------

// Formats a statement of our own into `sql`: 0, or 0xE00003D8 (logged) when it
// would not fit, so a cut statement is never run.
int32_t Compose(wchar (&sql)[kStatementChars], const wchar* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = text::FormatV(sql, kStatementChars, format, ap);
  va_end(ap);
  // A length equal to kStatementChars is already too long, since the terminating zero needs a
  // place as well.
  if (n < 0 || static_cast<size_t>(n) >= kStatementChars) {
    sql[0] = 0;
    QD_Zprintf_2(__FILE__, 0, "SQL statement does not fit its buffer.");
    return status::kSqlDiagUnreadable;
  }
  return status::kOk;
}

// The buffer starts as zeros and the result is cut at the first zero, so a column for which
// GetText writes nothing gives an empty string.
wstr ReadText(Statement& st, SQLUSMALLINT column, size_t chars) {
  wstr buffer(chars, u'\0');
  st.GetText(column, buffer.data(), chars);
  buffer.resize(text::Length(buffer.c_str()));
  return buffer;
}

// An integer column into `value`; false, value unchanged, when it cannot be
// read. NULL reads as 0.
bool ReadInt32(Statement& st, SQLUSMALLINT column, int32_t& value) {
  int32_t v = 0;
  int32_t ind = 0;
  if (!SQL_SUCCEEDED(st.GetInt32(column, &v, &ind))) return false;
  value = ind == SQL_NULL_DATA ? 0 : v;
  return true;
}
// Keeps the bit pattern of the signed column: -1 reads as 4294967295. As in ReadInt32, a failed
// read leaves the value alone, so callers that ignore the result keep whatever the variable held
// before.
bool ReadUInt32(Statement& st, SQLUSMALLINT column, uint32_t& value) {
  int32_t v = 0;
  if (!ReadInt32(st, column, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// Fetches the first row of an executed statement: 0 with `found` telling
// whether there was one, or the fetch's diagnostics status.
int32_t FirstRow(Statement& st, bool& found) {
  found = false;
  switch (st.Fetch()) {
    case FetchResult::kRow: found = true; return status::kOk;
    case FetchResult::kEnd: return status::kOk;
    case FetchResult::kError: break;
  }
  // A failed fetch may leave the statement's own status at 0. The substitute keeps such a failure
  // from looking like a successful fetch without a row.
  return st.status() ? st.status() : status::kSqlDiagUnreadable;
}

// A count of the first row above 0; false on any failure.
bool CountAboveZero(Statement& st) {
  bool found = false;
  int32_t count = 0;
  return FirstRow(st, found) == 0 && found && ReadInt32(st, 1, count) && count > 0;
}

// A decimal text (optional sign) as a 64-bit value; 0 when it holds no digits.
uint64_t ParseFlags(const wstr& t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == u' ' || t[i] == u'\t')) ++i;
  bool negative = i < t.size() && t[i] == u'-';
  if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) ++i;
  uint64_t v = 0;
  for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) v = v * 10 + static_cast<uint64_t>(t[i] - u'0');
  // Two's complement negation on an unsigned value: "-1" parses to 1, and ~1 + 1 gives all 64 bits
  // set. Digits beyond 64 bits wrap, and anything after the last digit is ignored.
  return negative ? ~v + 1 : v;
}

}  // namespace

// ---- existence -------------------------------------------------------------------------------

bool ODBCClient::DocumentExistsInList(const wstr& listId, const wstr& dirName, const wstr& leafName) {
  wchar sql[kStatementChars];
  if (SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kDocumentsInList, lookups::DocsTable(*this),
                           lookups::DocsIndex(*this))) {
    return false;
  }
  Statement st(*this);
  return Run(st, sql, {listId, dirName, leafName}) == 0 && CountAboveZero(st);
}

bool ODBCClient::DocumentExists(const wstr& siteId, const wstr& webId, const wstr& dirName, const wstr& leafName) {
  wchar sql[kStatementChars];
  if (Compose(sql, kDocumentExists, lookups::DocsTable(*this), lookups::LiveDocs(*this))) return false;
  Statement st(*this);
  return Run(st, sql, {siteId, webId, dirName, leafName}) == 0 && CountAboveZero(st);
}

bool ODBCClient::ItemExists(const wstr& siteId, const wstr& listId, int32_t itemId) {
  // kItemExists names AllUserData outright instead of going through ItemsTable, so for isSps2003
  // the answer is false without a query.
  if (isSps2003) return false;
  Statement st(*this);
  return Run(st, kItemExists, {siteId, listId, itemId}) == 0 && CountAboveZero(st);
}

// Returns whether the folder holds at least one document row, not how many; a failed query also
// gives false.
bool ODBCClient::CountDocumentsInFolder(const wstr& dirName) {
  Statement st(*this);
  return Run(st, kDocumentsInFolder, {dirName}) == 0 && CountAboveZero(st);
}

bool ODBCClient::CountDocStreams(const wstr& docId, const wstr& siteId, int32_t bsn, int32_t partition) {
  Statement st(*this);
  return Run(st, kDocStreams, {docId, siteId, bsn, partition}) == 0 && CountAboveZero(st);
}

bool ODBCClient::FindDocs(const wstr& siteId, const wstr& dirName, const wstr& leafName) {
  DetectVersion();
  wchar sql[kStatementChars];
  if (SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kFindDocs)) return false;
  // Names are cut before they are bound, so a leaf of 200 characters is looked up by its first
  // 127. Two long names that differ after the cut give the same answer.
  wstr folder = dirName.substr(0, kFindDocsFolderChars);
  wstr leaf = leafName.substr(0, kFindDocsLeafChars);
  Statement st(*this);
  bool found = false;
  return Run(st, sql, {siteId, folder, leaf}) == 0 && FirstRow(st, found) == 0 && found;
}

// ---- items -----------------------------------------------------------------------------------

int32_t ODBCClient::GetItemOrderAndSize(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const wstr listId = itemfs::TextOf(ctx->listId);
  if (listId.empty()) return status::kOk;
  const wstr guid = ctx->strings ? ctx->strings->ItemGuid() : wstr();
  Statement st(*this);
  if (int32_t s = Run(st, kItemOrderAndSize, {guid, listId})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  if (!found) return status::kOk;
  int32_t order = 0;
  ReadUInt32(st, 1, ctx->itemId);
  // The column is read as an integer and the context holds a float, hence the temporary; an
  // unreadable column keeps the old order.
  if (ReadInt32(st, 2, order)) ctx->itemOrder = static_cast<float>(order);
  ReadUInt32(st, 3, ctx->itemSize);
  return status::kOk;
}

// When no row matches, the result is 0 and id keeps its value. Callers must preset id to something
// they can recognise, or they cannot tell a missing item from a found one. GetItemIdByGuid and the
// UI version lookups follow the same rule.
int32_t ODBCClient::GetItemIdOfDocument(const wstr& dirName, const wstr& leafName, int32_t& id) {
  wchar sql[kStatementChars];
  // Points either at this constant or at the composed text in sql, which is declared outside the
  // branch so that it still exists when Run uses it.
  const wchar* statement = kItemIdOfDocument2010;
  if (!isSps2010 && !isSps2013) {
    if (int32_t s = Compose(sql, kItemIdOfDocument, lookups::ItemsTable(*this), lookups::LiveItems(*this))) return s;
    statement = sql;
  }
  Statement st(*this);
  if (int32_t s = Run(st, statement, {dirName, leafName})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  if (!found) return status::kOk;
  ReadInt32(st, 1, id);
  return status::kOk;
}

int32_t ODBCClient::GetItemIdByGuid(const wstr& guid, const wstr& listId, int32_t& id) {
  wchar sql[kStatementChars];
  // The table and its live condition come from the matching helper pair, so rows with a delete
  // transaction are left out wherever the table has that column.
  if (int32_t s = Compose(sql, kItemIdByGuid, lookups::ItemsTable(*this), lookups::LiveItems(*this))) return s;
  Statement st(*this);
  if (int32_t s = Run(st, sql, {guid, listId})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  if (!found) return status::kOk;
  ReadInt32(st, 1, id);
  return status::kOk;
}

// ---- document versions and ids ------------------------------------------------------------------

int32_t ODBCClient::GetLatestUIVersion(const wstr& dirName, const wstr& leafName, uint32_t& version) {
  Statement st(*this);
  if (int32_t s = Run(st, kLatestUiVersion, {dirName, leafName})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  if (!found) return status::kOk;
  ReadUInt32(st, 1, version);
  return status::kOk;
}

int32_t ODBCClient::GetListDocumentUIVersion(_FILE_HAND_STRUCT* handle, uint32_t& version) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  wchar sql[kStatementChars];
  if (int32_t s = Compose(sql, kListDocumentUiVersion, isSps2003 ? u"docs" : u"Alldocs")) return s;
  const wstr folder = itemfs::TextOf(ctx->parentPath), leaf = itemfs::TextOf(ctx->leafName);
  const wstr site = itemfs::TextOf(ctx->siteId), list = itemfs::TextOf(ctx->listId);
  Statement st(*this);
  // The order is folder, leaf, site, list, as in kListDocumentUiVersion. All four are texts, so a
  // swapped pair would still run and simply match nothing.
  if (int32_t s = Run(st, sql, {folder, leaf, site, list})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  if (!found) return status::kOk;
  ReadUInt32(st, 1, version);
  return status::kOk;
}

int32_t ODBCClient::GetDocumentVersionInfo(const wstr& dirName, const wstr& leafName, uint32_t& eTagVersion,
                                           uint32_t& metaInfoVersion, uint32_t& internalVersion, wstr& id,
                                           uint32_t& nextBsn) {
  // Unlike the lookups that leave their outputs alone, this one clears them first: 0 with an empty
  // id means no document was found. Failures of composing, running and fetching are all reported
  // as the same status.
  eTagVersion = metaInfoVersion = internalVersion = nextBsn = 0;
  id.clear();
  wchar sql[kStatementChars];
  if (Compose(sql, kDocumentVersionInfo, isSps2013 ? u", NextBSN" : u"")) return status::kSqlDiagUnreadable;
  Statement st(*this);
  if (Run(st, sql, {dirName, leafName})) return status::kSqlDiagUnreadable;
  bool found = false;
  if (FirstRow(st, found)) return status::kSqlDiagUnreadable;
  if (!found) return status::kOk;
  ReadUInt32(st, 1, eTagVersion);
  ReadUInt32(st, 2, metaInfoVersion);
  ReadUInt32(st, 3, internalVersion);
  id = ReadText(st, 4, kIdChars64);
  // Column 5 is in the statement just for isSps2013; otherwise nextBsn stays at the 0 set above.
  if (isSps2013) ReadUInt32(st, 5, nextBsn);
  return status::kOk;
}

int32_t ODBCClient::GetDocumentIdAndLevel(const wstr& dirName, const wstr& leafName, const wstr& webId,
                                          const wstr* title, wstr& listId, wstr& docId, uint32_t& level) {
  {
    // The enclosing block ends the first Statement's life before the title lookup creates its own.
    // A SQL Server connection without multiple active result sets cannot run a second statement
    // while the first still has rows pending.
    wchar sql[kStatementChars];
    const wchar* statement = kDocumentId2003;
    if (!isSps2003) {
      if (int32_t s = Compose(sql, kDocumentIdAndLevel, lookups::DocsIndex(*this))) return s;
      statement = sql;
    }
    Statement st(*this);
    if (int32_t s = Run(st, statement, {dirName, leafName, webId})) return s;
    bool found = false;
    if (int32_t s = FirstRow(st, found)) return s;
    // With no matching document, docId and level keep the caller's values and the title lookup
    // still runs.
    if (found) {
      docId = ReadText(st, 1, kLongIdChars);
      if (!isSps2003) ReadUInt32(st, 2, level);
    }
  }
  // A null title skips the list lookup and leaves listId as it was; so does a title that matches
  // no list of the web.
  if (title) {
    Statement st(*this);
    if (int32_t s = Run(st, kListOfWebByTitle, {webId, *title})) return s;
    bool found = false;
    if (int32_t s = FirstRow(st, found)) return s;
    if (found) listId = ReadText(st, 1, kIdChars64);
  }
  return status::kSqlFailure;
}

int32_t ODBCClient::GetDocumentOwnerIds(const wstr& dirName, const wstr& leafName, wstr& siteId, wstr& webId,
                                        wstr& listId) {
  Statement st(*this);
  if (int32_t s = Run(st, kDocumentOwnerIds, {dirName, leafName})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  // The three ids are set together or not at all: without a row each keeps the caller's value.
  if (!found) return status::kOk;
  siteId = ReadText(st, 1, kIdChars64);
  webId = ReadText(st, 2, kIdChars64);
  listId = ReadText(st, 3, kIdChars64);
  return status::kOk;
}

int32_t ODBCClient::GetListIdOfPath(const wstr& path, wstr& listId) {
  wstr folder = path, leaf;
  // "a/b/c.txt" splits into folder "a/b" and leaf "c.txt". A path without a slash is taken whole
  // as the folder, and "a/b/" leaves an empty leaf.
  size_t slash = path.rfind(u'/');
  if (slash != wstr::npos) {
    folder = path.substr(0, slash);
    leaf = path.substr(slash + 1);
  }
  Statement st(*this);
  // An empty leaf selects the statement that matches on the folder alone, so the list id then
  // comes from whichever document of that folder is returned first.
  int32_t s = leaf.empty() ? Run(st, kListIdOfFolder, {folder}) : Run(st, kListIdOfPath, {folder, leaf});
  if (s) return s;
  bool found = false;
  if (int32_t f = FirstRow(st, found)) return f;
  if (!found) return status::kOk;
  listId = ReadText(st, 1, kIdChars64);
  return status::kOk;
}

int32_t ODBCClient::GetDocumentPath(const wstr& siteId, const wstr& listId, const wstr& docId, wstr& path) {
  wchar sql[kStatementChars];
  if (int32_t s = Compose(sql, kDocumentPath, lookups::DocsTable(*this), lookups::LiveDocs(*this))) return s;
  Statement st(*this);
  if (int32_t s = Run(st, sql, {siteId, listId, docId})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  if (!found) return status::kOk;
  // Read in a statement of its own because two reads inside one expression could run in either
  // order, and ODBC drivers may demand that columns are fetched in ascending order.
  wstr folder = ReadText(st, 1, kNameChars);
  path = folder + u'/' + ReadText(st, 2, kNameChars);
  return status::kOk;
}

// Answers a yes or no question through its status and does not hand out the id: 0 when the
// document's row carries a non-empty mark, kSqlNotFound when there is no row or the mark is NULL,
// empty or unreadable. Other codes come from a missing context or a failed statement.
int32_t ODBCClient::GetDeleteTransactionId(_FILE_HAND_STRUCT* handle) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  wchar sql[kStatementChars];
  if (int32_t s = SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kDeleteTransactionId,
                                       lookups::DocsTable(*this), lookups::DocsIndex(*this))) {
    return s;
  }
  const wstr site = itemfs::TextOf(ctx->siteId), web = itemfs::TextOf(ctx->webId), doc = itemfs::TextOf(ctx->docId);
  Statement st(*this);
  if (int32_t s = Run(st, sql, {site, web, doc})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  if (!found) return status::kSqlNotFound;
  char mark[kDeleteMarkBytes] = {};
  int32_t ind = 0;
  SQLRETURN rc = GetData(st.handle(), 1, SQL_C_CHAR, mark, kDeleteMarkBytes, &ind);
  // ODBC turns binary data into hexadecimal text, so an empty binary value becomes an empty string
  // and counts as not deleted, in line with the "= 0x" test in LiveDocs. A mark cut to fit the
  // buffer still passes SQL_SUCCEEDED and counts as deleted.
  bool deleted = SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA && mark[0] != 0;
  return deleted ? status::kOk : status::kSqlNotFound;
}

// ---- the list of a document ---------------------------------------------------------------------

int32_t ODBCClient::GetListTemplateByDocument(const wstr& siteId, const wstr& dirName, uint32_t& serverTemplate) {
  Statement st(*this);
  if (int32_t s = Run(st, kListTemplateByDocument, {siteId, dirName})) return s;
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  // No row returns 0 and leaves serverTemplate as the caller set it.
  if (!found) return status::kOk;
  ReadUInt32(st, 1, serverTemplate);
  return status::kOk;
}

int32_t ODBCClient::GetListFlagsOfDocument(const wstr& siteId, const wstr& folder, uint64_t& flags) {
  // The flag tells "nothing remembered yet" from a remembered empty folder name, which could equal
  // a lastFolder that was never filled.
  if (!lastFolderAsked || folder != lastFolder) {
    Statement st(*this);
    if (int32_t s = Run(st, kListFlagsOfDocument, {siteId, folder})) return s;
    bool found = false;
    if (int32_t s = FirstRow(st, found)) return s;
    if (!found) return status::kOk;
    // The remembered flags, folder and marker change together, after the row has been fetched. A
    // failed query therefore cannot attach a new folder name to old flags.
    lastFolderFlags = ParseFlags(ReadText(st, 1, kIdChars64));
    lastFolder = folder;
    lastFolderAsked = true;
  }
  flags = lastFolderFlags;
  listVersioning = (flags & kListFlagVersioning) ? 1 : 0;
  // The conditional operator binds more loosely than &&, so the whole test picks between 1 and 0;
  // for isSps2003 the result is 0 whatever the flags say.
  listKeepsMinorVersions = !isSps2003 && (flags & kListFlagMinorVersions) ? 1 : 0;
  return status::kOk;
}

// ---- the existence check of a list item -------------------------------------------------------------

int32_t ODBCClient::CheckItemExists(_FILE_HAND_STRUCT* handle, const wstr& itemGuid) {
  // Set before anything can fail, so each early error return leaves the item marked as skip and
  // not with the state of the item checked before it.
  itemRestoreState = kItemSkip;
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const itemfs::RestoreSettings job = itemfs::RestoreSettingsOf(handle);
  wchar sql[kStatementChars];
  if (int32_t s = SqlTemplates::Format(sql, kStatementChars,
                                       isSps2003 ? SqlTemplates::kItemVersion2003 : SqlTemplates::kItemVersion)) {
    return s;
  }
  Statement st(*this);
  if (int32_t s = Run(st, sql, {itemGuid})) return s;
  // Reset once the query has run and before the fetch, so an absent item leaves existingVersion at
  // 0 and not at the previous item's version.
  versionLevel = 1;
  existingVersion = 0;
  // A row that cannot be fetched is not an absent item: adding it again
  // would duplicate it.
  bool found = false;
  if (int32_t s = FirstRow(st, found)) return s;
  if (!found) {
    itemRestoreState = kItemAbsent;
    return status::kOk;
  }
  uint32_t version = 0, current = 0, hasAttachment = 0;
  ReadUInt32(st, 1, version);
  ReadUInt32(st, 2, current);
  // For isSps2003 the third column is not read and hasAttachment stays 0, which is then what the
  // context receives.
  if (!isSps2003) ReadUInt32(st, 3, hasAttachment);
  // A row whose version is 0 or unreadable stays at kItemSkip; it is not reported as absent.
  if (version != 0) {
    existingVersion = version;
    // With version 512, overwrite off and keepExisting on, either policy gives kItemPresent. With
    // both policies off the state stays kItemSkip, although existingVersion is 512.
    if (job.overwrite || (ctx->keepExisting && (restorePolicy1 || restorePolicy2))) itemRestoreState = kItemPresent;
  }
  ctx->existingHasAttachment = hasAttachment;
  return status::kOk;
}

}  // namespace sqlclient
