// The smaller document statements of the restore: folders and the folder
// path of a document, check-in, publishing a draft, dirty dependents, one
// version's delete, removing a document just added, and two readers of a
// document's metainfo text.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "restoresql/document_statements.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

using restoresql::LocalStatementText;
using restoresql::RestoreStatement;
using restoresql::Target;
using restoresql::TargetOf;

namespace {

// Runs short SQL statements for the folders and documents a restore touches, and reads single
// values out of metainfo text. Methods given a handle take their values from its restore context
// and stop early when there is none. RebuildDocumentPath climbs from the document's folder to the
// first level present, then calls CreateFolder downwards, so a parent exists before its child. The
// target version picks the statement's form, and the values passed to Run must match that form's
// "?" markers in number and order. The metainfo readers share ValueOfKey and ask the database
// nothing.
constexpr const wchar* kSetFolderFlags =
    u"update AllDocs set DocFlags = %i where SiteId = ? and WebId = ? and DirName = ? and LeafName = ?";

// Ends in an open argument list: one of the tails below must follow, or the statement is
// incomplete. The three "?" take site id, directory and leaf name in that order.
constexpr const wchar* kChangeLevel =
    u"declare @Now datetime set @Now = GetDate() exec proc_ChangeLevelForDoc @SiteId = ?, @DirName = ?, "
    u"@LeafName = ?, @Level = 2, @NewLevel = 1, @ModerationStatus = 1, @EnableMinorVersions = 1, @Moderated = 0, "
    u"@CreateVersion = -1, @UserId = %i, @Comment = NULL, @bUpdateModified = 1, ";
constexpr const wchar* kChangeLevelTail2007 = u"@@DoclibRowId = %i, @@DocUIVersion = -1, @@DocFlagsOut = -1";
constexpr const wchar* kChangeLevelTail2010 =
    u"@@DoclibRowId = %i, @@DocUIVersion = -1, @@DocFlagsOut = -1, @@DocVersionOut = -1, @RequestGuid = NULL";
// Named arguments must match the procedure's own parameter names, so the 2013 tail writes one "@"
// where the older tails write two.
constexpr const wchar* kChangeLevelTail2013 =
    u"@DoclibRowId = %i, @DocUIVersion = -1, @DocFlagsOut = -1, @DocVersionOut = -1, @RequestGuid = NULL";

// The arguments are positional. 2003 gets these four, 2007 gets six with the user suffix, and 2010
// and 2013 get a seventh, NULL.
constexpr const wchar* kDeleteVersion = u"exec proc_DeleteDocumentVersion ?, ?, ?, %i";
constexpr const wchar* kDeleteVersionUser = u", %i, 4";
constexpr const wchar* kDeleteById = u"delete from %s where Id = ?";

// The folder levels a document path may have: the path's parts are kept in a
// table of this many entries.
constexpr size_t kPathLevels = 255;

// The key runs up to and including the "|", so that the text after a match starts with the number
// itself.
constexpr char kHeightKey[] = "vti_lastheight:IX|";
constexpr char kWidthKey[] = "vti_lastwidth:IX|";
constexpr std::string_view kLineEnd = "\r\n";

// Works on its own copy and takes off a whole run of `c`: "Lib//" becomes "Lib", and a text of
// nothing but `c` becomes empty.
wstr TrimTrailing(wstr s, wchar c) {
  while (!s.empty() && s.back() == c) s.pop_back();
  return s;
}

// The text between `key` and the CR LF after it; none when either is
// missing.
std::optional<std::string_view> ValueOfKey(std::string_view metaInfo, std::string_view key) {
  // An empty key would match at position 0 and return the first line as its value.
  if (key.empty()) return std::nullopt;
  const size_t at = metaInfo.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + key.size();
  const size_t end = metaInfo.find(kLineEnd, from);
  // A value whose line end is missing may be cut short: "vti_lastheight:IX|48" could be the start
  // of 480, so it counts as not found.
  if (end == std::string_view::npos) return std::nullopt;
  // The result is a view into metaInfo, not a copy; it is valid no longer than the caller's text.
  return metaInfo.substr(from, end - from);
}

// The leading decimal number of a value (as atoi reads it, without
// overflowing: a number too large stays at the largest).
uint32_t LeadingNumber(std::string_view value) {
  // Reading stops at the first character that is no digit: " 640px" gives 640, while "-5" and an
  // empty value give 0.
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  uint64_t n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + uint64_t(value[i] - '0');
    // Testing after each digit keeps n far from the 64-bit limit. For 9999999999 the ninth digit
    // still passes and the tenth exceeds 2147483647, which is then returned.
    if (n > INT32_MAX) return INT32_MAX;
  }
  return uint32_t(n);
}

}  // namespace

// Makes one folder row unless the name exists already; an existing folder is success, so a
// repeated call does no harm to a rebuild. The order is recycle bin, folder row, flags, metainfo,
// and the first failure ends it with the earlier steps kept.
int32_t ODBCClient::CreateFolder(const wstr& siteId, const wstr& webId, wstr dirName, wstr folderName, int32_t itemId,
                                 int32_t docFlags, _FILE_HAND_STRUCT* handle, wstr folderDocId) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const bool updateMetaInfo = ctx->metaInfoSize > 0 && !ctx->thumbnail;
  if (DocumentExists(siteId, webId, dirName, folderName)) {
    if (restoresql::IsTarget2010OrLater(*this) && updateMetaInfo) UpdateDocumentMetaInfo(handle);
    return status::kOk;
  }
  DetectVersion();
  const Target t = TargetOf(*this);
  if (t != Target::k2003) {
    // Recycled items of the same name go first; if that fails, no folder is created.
    if (int32_t s = DeleteRecycleBinItems(dirName, folderName, siteId, webId)) return s;
  }
  {
    const bool withDocId = !folderDocId.empty();
    LocalStatementText sql;
    switch (t) {
      case Target::k2003: sql.AppendRow(SqlTemplates::kCreateDir2003); break;
      case Target::k2007: sql.AppendRow(SqlTemplates::kCreateDir2007, itemId); break;
      case Target::k2010:
        sql.AppendRow(SqlTemplates::kCreateDir2010, withDocId ? u"?" : u"NULL", itemId);
        break;
      case Target::k2013:
        sql.AppendRow(SqlTemplates::kCreateDir2013, withDocId ? u"?" : u"NULL", itemId);
        break;
    }
    RestoreStatement st(*this);
    // The folder's id has a marker in the 2010 and 2013 forms alone. Binding it for 2003 or 2007,
    // or leaving it out where "?" was written, would make markers and values disagree.
    const bool docIdBound = withDocId && (t == Target::k2010 || t == Target::k2013);
    int32_t s = docIdBound ? st.Run(sql, {&siteId, &webId, &dirName, &folderName, &folderDocId})
                           : st.Run(sql, {&siteId, &webId, &dirName, &folderName});
    if (s) return s;
  }
  // The folder's flags are set by a second statement, addressed by site, web, directory and name,
  // once the row exists. 2003 skips it.
  if (t != Target::k2003) {
    LocalStatementText sql;
    sql.AppendFormat(kSetFolderFlags, docFlags);
    RestoreStatement st(*this);
    if (int32_t s = st.Run(sql, {&siteId, &webId, &dirName, &folderName})) return s;
  }
  if ((t == Target::k2010 || t == Target::k2013) && updateMetaInfo) return UpdateDocumentMetaInfo(handle);
  return status::kOk;
}

// Makes the missing levels of the document's directory when two or more are missing. Take
// "Lib/A/B/C" with "Lib/A" present: the climb collects C, then B, and stops at A with `remaining`
// "Lib/A". The way down creates B in "Lib/A", then C in "Lib/A/B".
int32_t ODBCClient::RebuildDocumentPath(_FILE_HAND_STRUCT* handle) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  // Levels are the slashes plus one: 254 slashes make 255 levels and pass, 255 slashes make 256
  // and are refused.
  wstr directory = itemfs::TextOf(ctx->parentPath);
  // Every level's name is kept; a deeper path is refused before anything is
  // asked or written.
  if (size_t(std::count(directory.begin(), directory.end(), u'/')) + 1 > kPathLevels) {
    QD_Zprintf_2(__FILE__, 0, "The document's path has more than %u levels.", unsigned(kPathLevels));
    return status::kSqlDiagUnreadable;
  }
  DetectVersion();
  if (directory.empty()) return status::kOk;
  wstr parent = directory, folder;
  if (SplitAtLastSlash(parent, folder)) return status::kOk;  // a top folder counts as present
  // A directory ending in one of these two names returns success with no lookup and no folder
  // made.
  if (text::EqualsI(folder, u"_t") || text::EqualsI(folder, u"_w")) return status::kOk;
  const wstr siteId = itemfs::TextOf(ctx->siteId);
  if (FindDocs(siteId, parent, folder)) return status::kOk;
  directory = docstatements::TrimTrailingSpaces(directory);

  // parts[0] is the document's own folder, parts[i] its i-th parent; the
  // walk stops at the first level present. A top part without a '/', and an
  // empty name (a leading or doubled '/'), count as present: no folder of
  // an empty name is made.
  std::vector<wstr> parts{docstatements::TrimTrailingSpaces(folder)};
  wstr remaining = docstatements::TrimTrailingSpaces(parent);
  for (;;) {
    // The split works on copies, so that a break leaves `remaining` as the full path of the level
    // that counts as present. The loop ends because every further round has one slash less to
    // split at.
    wstr above = remaining, name;
    if (SplitAtLastSlash(above, name)) break;
    above = docstatements::TrimTrailingSpaces(above);
    name = docstatements::TrimTrailingSpaces(name);
    if (name.empty() || FindDocs(siteId, above, name)) break;
    parts.push_back(name);
    remaining = above;
  }
  if (parts.size() == 1) return status::kOk;  // the parent is there
  QD_Zprintf_2(__FILE__, 0, "Rebuilding document library/list path");
  const wstr webId = itemfs::TextOf(ctx->webId), listId = itemfs::TextOf(ctx->listId);
  // When the list id is the text "null", no ids are generated and all new levels get the context's
  // item id; otherwise each level asks for a new one.
  const bool noList = text::EqualsI(listId, u"null");
  wstr dirText = remaining;
  // The parts were collected from the bottom up, so they are taken from the back. Testing before
  // the decrement lets the unsigned index reach 0 without wrapping.
  for (size_t i = parts.size(); i-- > 0;) {
    // Removes a slash left at the end, so that the join below doesn't produce "Lib//B".
    dirText = TrimTrailing(docstatements::TrimTrailingSpaces(dirText), u'/');
    const int32_t itemId = noList ? int32_t(ctx->itemId) : GenerateNextId(webId, listId, siteId);
    // A failure leaves the higher levels in place; a later run finds them and starts below.
    if (int32_t s = CreateFolder(siteId, webId, dirText, parts[i], itemId, ctx->docsFlags, handle, wstr())) return s;
    dirText = dirText + u"/" + parts[i];
  }
  return status::kOk;
}

// Checks the document in for the given user. The last two arguments of the row differ between
// targets before 2010 and later ones, so the version must be known before the text is built.
int32_t ODBCClient::UncheckoutDocument(const wstr& siteId, const wstr& webId, wstr dirName, wstr leafName,
                                       int32_t userId) {
  DetectVersion();
  LocalStatementText sql;
  sql.AppendRow(SqlTemplates::kUncheckoutDocument, userId, restoresql::IsTarget2010OrLater(*this) ? u"1, NULL" : u"0, 1");
  RestoreStatement st(*this);
  return st.Run(sql, {&siteId, &webId, &dirName, &leafName});
}

// Publishes by moving the document from level 2 to level 1, the numbers fixed in kChangeLevel.
// 2003 shares the 2007 tail, and docRowId goes into whichever tail is chosen.
int32_t ODBCClient::ChangeDocumentLevel(_FILE_HAND_STRUCT* handle, int32_t docRowId) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  LocalStatementText sql;
  sql.AppendFormat(kChangeLevel, ctx->restoringUserId);
  switch (TargetOf(*this)) {
    case Target::k2003:
    case Target::k2007: sql.AppendFormat(kChangeLevelTail2007, docRowId); break;
    case Target::k2010: sql.AppendFormat(kChangeLevelTail2010, docRowId); break;
    case Target::k2013: sql.AppendFormat(kChangeLevelTail2013, docRowId); break;
  }
  const wstr siteId = itemfs::TextOf(ctx->siteId), dirName = itemfs::TextOf(ctx->parentPath),
             leafName = itemfs::TextOf(ctx->leafName);
  RestoreStatement st(*this);
  return st.Run(sql, {&siteId, &dirName, &leafName});
}

int32_t ODBCClient::DirtyDependents(_FILE_HAND_STRUCT* handle) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const wstr siteId = itemfs::TextOf(ctx->siteId);
  // The statement takes the document as one "folder/leaf" text, not as two columns.
  const wstr url = docstatements::DocumentUrl(itemfs::TextOf(ctx->parentPath), itemfs::TextOf(ctx->leafName));
  LocalStatementText sql;
  sql.AppendRow(SqlTemplates::kDirtyDependents);
  RestoreStatement st(*this);
  return st.Run(sql, {&siteId, &url});
}

// The document is named by the arguments; the handle supplies just the restoring user's id.
// Appending in this order matters, since the procedure tells its arguments apart by position.
int32_t ODBCClient::DeleteDocumentVersion(_FILE_HAND_STRUCT* handle, wstr siteId, wstr dirName, wstr leafName,
                                          int32_t uiVersion) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const Target t = TargetOf(*this);
  LocalStatementText sql;
  sql.AppendFormat(kDeleteVersion, uiVersion);
  if (t != Target::k2003) sql.AppendFormat(kDeleteVersionUser, ctx->restoringUserId);
  if (t == Target::k2010 || t == Target::k2013) sql.Append(u", NULL");
  RestoreStatement st(*this);
  return st.Run(sql, {&siteId, &dirName, &leafName});
}

int32_t ODBCClient::DeleteDocumentById(_FILE_HAND_STRUCT* handle) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  // This and every later connect of the client go to the saved server and
  // database, trusted.
  reuseSavedServer = 1;
  Connect(nullptr, nullptr, nullptr, nullptr, 0);
  const wstr dirName = itemfs::TextOf(ctx->parentPath), leafName = itemfs::TextOf(ctx->leafName),
             webId = itemfs::TextOf(ctx->webId);
  wstr listId, docId;
  uint32_t level = 0;
  GetDocumentIdAndLevel(dirName, leafName, webId, nullptr, listId, docId, level);
  // No id means there is no such document, and removing it counts as done.
  if (docId.empty()) {
    QD_Zprintf_2(__FILE__, 0, "No document to remove: %s/%s", text::ToUtf8(dirName).c_str(),
                 text::ToUtf8(leafName).c_str());
    return status::kOk;
  }
  {
    LocalStatementText sql;
    // The table's name can't be a bound value in SQL, so it is put into the text; the id is bound.
    sql.AppendFormat(kDeleteById, isSps2003 ? u"docs" : u"Alldocs");
    RestoreStatement st(*this);
    if (int32_t s = st.Run(sql, {&docId})) return s;
  }
  // Reached only after the row's delete succeeded, which alone decides the result.
  DeleteDocumentStreams(handle);
  return status::kOk;
}

// Fills height and width independently. A missing or unfinished value leaves its field at 0, so a
// later call with more text can still fill it.
void ODBCClient::ReadPictureSize(std::string_view metaInfo, _FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return;
  struct {
    std::string_view key;
    uint32_t* field;
  } sizes[] = {{kHeightKey, &ctx->pictureHeight}, {kWidthKey, &ctx->pictureWidth}};
  for (const auto& size : sizes) {
    // A size known already wins over the text.
    if (*size.field != 0) continue;
    if (auto value = ValueOfKey(metaInfo, size.key)) *size.field = LeadingNumber(*value);
  }
}

void ODBCClient::ReadMetaInfoValue(std::string_view metaInfo, wstr& value, wstr key) {
  // A missing key is answered with one space, not with an empty text; a key that is present with
  // nothing before its CR LF gives the converted empty value instead.
  value.assign(1, u' ');
  if (auto found = ValueOfKey(metaInfo, text::ToUtf8(key))) value = text::FromUtf8(*found);
}

}  // namespace sqlclient
