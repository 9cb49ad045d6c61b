// Site, web and list lookups of a live target content database: the ids that
// the target gives to the containers an item, list, web or site collection is
// restored into. One statement (or batch) each; every outside value is a
// bound parameter, only table names and numbers of our own are formatted in.
#include <initializer_list>

#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "itemfs/restore_context.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

namespace {

constexpr size_t kColumnChars = 8192;       // 16,384-byte column buffers
constexpr size_t kLongColumnChars = 16384;  // 32,768-byte column buffers

// ---- statement texts -------------------------------------------------------------

constexpr wchar kWebIdByFullUrl[] = u"select Id from AllWebs where SiteId = ? and FullUrl = ?";
constexpr wchar kTaxonomyListOfWeb[] =
    u"select tp_ID from AllLists where tp_WebId = ? and tp_Title like 'TaxonomyHiddenList'";

constexpr wchar kAndDisplayName[] = u" and tp_DisplayName = ?";

constexpr wchar kListIdAndVersion[] = u"select tp_Id, tp_Version from Lists where tp_webid = ? and tp_title = ?";

constexpr wchar kWebOfDocument[] =
    u"declare @WebId uniqueidentifier "
    u"select @WebId = WebId from Alldocs where siteid = ? and dirname = ? and DeleteTransactionId = 0x "
    u"select @WebId, WebTemplate from Webs where id = @WebId";

constexpr wchar kWebUrlOfDocument[] =
    u" Declare @webid  uniqueidentifier SELECT @webid=WebId From %s where  DirName = ?  "
    u"Select FullUrl From webs where Id = @webid";

constexpr wchar kWebsOfSite[] = u"select webtemplate, FullUrl from %s where siteid = ?";

constexpr wchar kProcedureHasParameter[] =
    u"declare @Objectid int "
    u"select @Objectid = object_id from sys.procedures where name = ? "
    u"select count(*) from sys.all_parameters where object_id = @Objectid and name = ?";

constexpr wchar kDashboardContentType[] =
    u"declare @contentType varbinary(max) "
    u"select @contentType = ContentTypeId from ContentTypes where SiteId = ? "
    u"and ResourceDir = 'PerformancePoint Dashboard' and DeleteTransactionId = 0x and IsFromFeature = 1 "
    u"select convert(varchar(1024), @contentType, 2)";

// ---- helpers ---------------------------------------------------------------------

// Binds the texts to markers 1, 2, ... in order and executes: 0, or the
// status of the failing step (allocation, binding or execution).
int32_t Run(Statement& st, const wchar* sql, std::initializer_list<const wstr*> values) {
  if (!st.ok()) return st.status();
  SQLUSMALLINT number = 0;
  for (const wstr* v : values) {
    if (int32_t s = st.BindText(++number, *v)) return s;
  }
  return st.Execute(sql);
}

// A wide-text column read into a buffer of `chars` characters.
wstr ReadText(Statement& st, SQLUSMALLINT column, size_t chars) {
  wstr buffer(chars, u'\0');
  st.GetText(column, buffer.data(), chars);
  buffer.resize(text::Length(buffer.c_str()));
  return buffer;
}

int32_t ReadInt32(Statement& st, SQLUSMALLINT column) {
  int32_t value = 0;
  st.GetInt32(column, &value);
  return value;
}

// "folder/leaf", the leaf alone for a library of the root web (empty folder),
// and the empty text when the leaf is empty.
wstr LibraryPath(const wstr& folder, const wstr& leaf) {
  if (leaf.empty()) return wstr();
  if (folder.empty()) return leaf;
  return folder + u'/' + leaf;
}

// Whether the folder lies in the library: the library path is the folder or
// one of its parent folders, compared case-sensitively and only at a segment
// boundary, so that "Shared Documents" never takes "Shared Documents2/x". An
// empty library path holds nothing.
bool LibraryHolds(const wstr& library, const wstr& folder) {
  if (library.empty() || folder.compare(0, library.size(), library) != 0) return false;
  return folder.size() == library.size() || folder[library.size()] == u'/';
}

}  // namespace

int32_t ODBCClient::GetDocLibrarySizes(const _FILE_HAND_STRUCT* handle, wstr& webId, wstr& listId,
                                       wstr& libraryPath) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  return GetDocLibrarySizes(itemfs::TextOf(ctx->siteId), itemfs::TextOf(ctx->parentPath), webId, listId,
                            libraryPath);
}

int32_t ODBCClient::GetDocLibrarySizes(const wstr& siteId, const wstr& parentPath, wstr& webId, wstr& listId,
                                       wstr& libraryPath) {
  wchar sql[kStatementChars];
  if (int32_t s = SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kDocLibrarySizes)) return s;
  Statement st(*this);
  if (int32_t s = Run(st, sql, {&siteId})) return s;
  while (st.Fetch() == FetchResult::kRow) {
    wstr rowList = ReadText(st, 2, kColumnChars);
    wstr rowWeb = ReadText(st, 3, kColumnChars);
    wstr folder = ReadText(st, 6, kColumnChars);
    wstr leaf = ReadText(st, 7, kColumnChars);
    wstr path = LibraryPath(folder, leaf);
    if (LibraryHolds(path, parentPath)) {
      webId = std::move(rowWeb);
      listId = std::move(rowList);
      libraryPath = std::move(path);
      return status::kOk;
    }
  }
  return status::kSqlNotFound;
}

bool ODBCClient::GetWebIdAndTaxonomyList(const wstr& siteId, const wstr& fullUrl, wstr& webId, wstr& listId) {
  if (isSps2003) return false;
  {
    // A failure here is logged; a web id that the caller passed still serves.
    Statement st(*this);
    if (Run(st, kWebIdByFullUrl, {&siteId, &fullUrl}) == 0 && st.Fetch() == FetchResult::kRow) {
      webId = ReadText(st, 1, kColumnChars);
    }
  }
  if (webId.empty()) return false;
  Statement st(*this);
  if (Run(st, kTaxonomyListOfWeb, {&webId}) != 0 || st.Fetch() != FetchResult::kRow) return false;
  listId = ReadText(st, 1, kColumnChars);
  return true;
}

bool ODBCClient::GetWebPartIds(const wstr& pageUrlId, const wstr& zoneId, const wstr& displayName,
                               uint32_t partOrder, uint32_t level, wstr& webPartId) {
  wchar sql[kStatementChars];
  int32_t formatted;
  if (zoneId.empty()) {
    formatted = SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kWebPartsOfPage);
  } else if (isSps2003) {
    formatted = SqlTemplates::Format(sql, kStatementChars, SqlTemplates::kWebPartAtZone2003,
                                     static_cast<int32_t>(partOrder));
  } else {
    formatted = SqlTemplates::Format(sql, kStatementChars,
                                     isSps2013 ? SqlTemplates::kWebPartAtZone2013 : SqlTemplates::kWebPartAtZone,
                                     static_cast<int32_t>(partOrder), static_cast<int32_t>(level));
  }
  if (formatted != status::kOk) return false;
  const bool byName = !isSps2003 && !displayName.empty();
  wstr statement = sql;
  if (byName) statement += kAndDisplayName;

  Statement st(*this);
  int32_t s;
  if (zoneId.empty()) {
    s = byName ? Run(st, statement.c_str(), {&pageUrlId, &displayName}) : Run(st, statement.c_str(), {&pageUrlId});
  } else {
    s = byName ? Run(st, statement.c_str(), {&pageUrlId, &zoneId, &displayName})
               : Run(st, statement.c_str(), {&pageUrlId, &zoneId});
  }
  if (s != 0 || st.Fetch() != FetchResult::kRow) return false;
  webPartId = ReadText(st, 1, kColumnChars);
  return true;
}

int32_t ODBCClient::GetListIdAndVersion(const wstr& webId, const wstr& title, wstr& listId, uint32_t* version) {
  if (title.empty()) {
    listId.clear();
    return status::kOk;
  }
  Statement st(*this);
  if (int32_t s = Run(st, kListIdAndVersion, {&webId, &title})) return s;
  // A failed fetch is not a missing list: the caller would create it again.
  return st.FetchOne(
      [&] {
        wstr id = ReadText(st, 1, kLongColumnChars);
        int32_t v = ReadInt32(st, 2);
        listId = std::move(id);
        if (version) *version = static_cast<uint32_t>(v);
        return status::kOk;
      },
      [&] {
        listId.clear();
        if (version) *version = 0;
        return status::kOk;
      });
}

int32_t ODBCClient::GetWebOfDocument(const wstr& siteId, const wstr& dirName, wstr& webId, uint32_t& webTemplate) {
  Statement st(*this);
  if (int32_t s = Run(st, kWebOfDocument, {&siteId, &dirName})) return s;
  if (st.Fetch() != FetchResult::kRow) return status::kSqlNotFound;
  webId = ReadText(st, 1, kLongColumnChars);
  webTemplate = static_cast<uint32_t>(ReadInt32(st, 2));
  return status::kOk;
}

bool ODBCClient::GetWebUrlOfDocument(const wstr& dirName, wstr& fullUrl) {
  wstr sql = text::FormatW(kWebUrlOfDocument, u"Docs");
  Statement st(*this);
  if (Run(st, sql.c_str(), {&dirName}) != 0 || st.Fetch() != FetchResult::kRow) return false;
  fullUrl = ReadText(st, 1, kLongColumnChars);
  return true;
}

int32_t ODBCClient::GetWebsOfSite(const wstr& siteId, uint16_t& webTemplate, wstr& fullUrl, uint8_t useWebs) {
  wstr sql = text::FormatW(kWebsOfSite, useWebs ? u"Webs" : u"AllWebs");
  Statement st(*this);
  if (int32_t s = Run(st, sql.c_str(), {&siteId})) return s;
  return st.FetchOne(
      [&] {
        int16_t templ = 0;
        GetData(st.handle(), 1, SQL_C_SSHORT, &templ, sizeof templ, nullptr);
        webTemplate = static_cast<uint16_t>(templ);
        fullUrl = ReadText(st, 2, kColumnChars);
        return status::kOk;
      },
      status::kOk);
}

bool ODBCClient::ProcedureHasParameter(const wstr& procedureName, const wstr& parameterName) {
  Statement st(*this);
  if (Run(st, kProcedureHasParameter, {&procedureName, &parameterName}) != 0) return false;
  if (st.Fetch() != FetchResult::kRow) return false;
  int32_t count = 0;
  if (!SQL_SUCCEEDED(st.GetInt32(1, &count))) return false;
  return count > 0;
}

int32_t ODBCClient::GetDashboardContentTypeId(const wstr& siteId, wstr& contentTypeId) {
  Statement st(*this);
  if (int32_t s = Run(st, kDashboardContentType, {&siteId})) return s;
  return st.FetchOne(
      [&] {
        contentTypeId = ReadText(st, 1, kColumnChars);
        return status::kOk;
      },
      [&] {
        contentTypeId.clear();
        return status::kOk;
      });
}

}  // namespace sqlclient
