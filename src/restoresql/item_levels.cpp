// The level and authorship of a restored version of a document or list
// item: a minor version's document and item levels, its dependents, its
// author, editor and dates, and its check-in comment.
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "restoresql/document_statements.h"
#include "restoresql/prologues.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"

namespace sqlclient {

using restoresql::LocalStatementText;
using restoresql::RestoreStatement;

namespace {

// The text stops at "@Size = " because ChangeListItemLevel appends that number itself; a further
// parameter has to go in front of it. The time is taken on the server, so no date has to be bound.
constexpr const wchar* kChangeItemLevel =
    u"declare @Now datetime set @Now = GETDATE() exec proc_UpdateListItem @SiteId = ?, @WebId = ?, @ListID = ?, "
    u"@RowOrdinal = 0, @ItemId = %i, @UserId = %i, @TimeNow = @Now, @Level = 2, @ChangeLevel = 1, "
    u"@ReturnRowSet = 1, @NewUIVersion = 512, @Size = ";
// The second %s follows the last marker without a space, so a condition put there has to bring its
// own leading space and "and".
constexpr const wchar* kTopUiVersion =
    u"select top 1 UIVersion from %s where dirname = ? and leafname = ? and SiteId = ? and listid = ?%s "
    u"order by UIVersion desc";
// @Mod and @Create are variables, not markers: this text has to stand behind the date prologue in
// one batch, or the server does not know them.
constexpr const wchar* kAuthorship =
    u"update %s set tp_Modified = @Mod, tp_Created = @Create, tp_Author = %i, tp_Editor = %i "
    u"where tp_ID = %i and tp_ListId = ? and tp_SiteId = ? and tp_UIVersion = %i%s";
constexpr const wchar* kCheckinComment =
    u"Update %s set CheckinComment = ? where dirname = ? and leafname = ? and UIVersion = %i%s";

// The check-in comment among the open object's texts.
constexpr size_t kCheckinCommentText = 10;

// The list item of the object's document: by tp_GUID on 2003, by folder and
// leaf otherwise; -1 when it is not found.
int32_t ItemIdOf(ODBCClient& client, const itemfs::RestoreObjectContext& ctx) {
  int32_t id = -1;
  const wstr guid = ctx.strings ? ctx.strings->ItemGuid() : wstr();
  if (client.isSps2003) {
    client.GetItemIdByGuid(guid, itemfs::TextOf(ctx.listId), id);
  } else {
    client.GetItemIdOfDocument(itemfs::TextOf(ctx.parentPath), itemfs::TextOf(ctx.leafName), id);
  }
  return id;
}

}  // namespace

// Works on a minor version only. The document's level goes first, then its dependents, then the
// list item; authorship comes last because the item's level change passes the current time and the
// restoring user, which the authorship update then follows with the object's dates.
int32_t ODBCClient::RestoreVersionLevel(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  uint32_t uiVersion = docstatements::kUiVersionsPerMajor;
  const int32_t looked =
      GetLatestUIVersion(itemfs::TextOf(ctx->parentPath), itemfs::TextOf(ctx->leafName), uiVersion);
  const int32_t itemId = ItemIdOf(*this, *ctx);
  // A major version needs no level change, so nothing is written. uiVersion starts at one whole
  // major version for the same reason.
  if (docstatements::IsMajorUiVersion(uiVersion)) return status::kOk;
  ChangeDocumentLevel(handle, itemId);
  if (looked) return looked;
  if (int32_t s = DirtyDependents(handle)) return s;
  const int32_t s = ChangeListItemLevel(handle, itemId);
  // Runs even when the level change failed. The answer is still that of the level change, not of
  // this step.
  RestoreItemAuthorship(handle);
  return s;
}

int32_t ODBCClient::ChangeListItemLevel(_FILE_HAND_STRUCT* handle, int32_t itemId) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  LocalStatementText sql;
  sql.AppendFormat(kChangeItemLevel, itemId, ctx->restoringUserId);
  sql.AppendInt(ctx->contentSize);
  const wstr siteId = itemfs::TextOf(ctx->siteId), webId = itemfs::TextOf(ctx->webId),
             listId = itemfs::TextOf(ctx->listId);
  RestoreStatement st(*this);
  // The values go to the markers from left to right: site, web, list. Many statements of the item
  // builder begin with the web instead, so the order cannot be carried over from there.
  return st.Run(sql, {&siteId, &webId, &listId});
}

// Runs up to three statements, each in a block of its own so that its statement object is gone
// before the next one starts. The version found by the first one selects the row in the other two.
// A failure does not stop the later ones.
int32_t ODBCClient::RestoreItemAuthorship(_FILE_HAND_STRUCT* handle) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const restoresql::VersionTables& tables = restoresql::TablesOf(*this);
  const wstr siteId = itemfs::TextOf(ctx->siteId), listId = itemfs::TextOf(ctx->listId),
             dirName = itemfs::TextOf(ctx->parentPath), leafName = itemfs::TextOf(ctx->leafName);
  const wchar* docsTable = isSps2003 ? u"docs" : u"Alldocs";
  int32_t result = status::kOk;
  // Keeps the latest failure and lets a success change nothing: statuses 5, 0, 7 give 7, and 5, 0,
  // 0 give 5.
  auto keep = [&result](int32_t s) {
    if (s) result = s;
  };

  const int32_t itemId = ItemIdOf(*this, *ctx);
  // Stays 0 when no row is read; both updates then look for version 0.
  int32_t uiVersion = 0;
  {
    LocalStatementText sql;
    sql.AppendFormat(kTopUiVersion, docsTable, tables.liveDocuments);
    RestoreStatement st(*this);
    int32_t s = st.Run(sql, {&dirName, &leafName, &siteId, &listId});
    if (!s) {
      s = st.FetchOne(
          [&] {
            st.GetInt32(1, &uiVersion);
            return status::kOk;
          },
          status::kOk);
    }
    keep(s);
  }
  {
    LocalStatementText sql;
    restoresql::AppendDatePrologue(sql, restoresql::DateOf(ctx->created), restoresql::DateOf(ctx->modified),
                                   ctx->characterSet);
    // On 2003 the restoring user stands for both author and editor, and the row is the document
    // library's row id; the other targets use the object's own users and the item id looked up
    // above.
    const int32_t author = isSps2003 ? ctx->restoringUserId : ctx->authorId;
    const int32_t editor = isSps2003 ? ctx->restoringUserId : ctx->editorId;
    const int32_t row = isSps2003 ? ctx->docLibRowId : itemId;
    sql.AppendFormat(kAuthorship, tables.listItems, author, editor, row, uiVersion, tables.liveItems);
    RestoreStatement st(*this);
    keep(st.Run(sql, {&listId, &siteId}));
  }
  const wstr comment = ctx->strings ? ctx->strings->texts[kCheckinCommentText] : wstr();
  // Without a comment no statement is sent, so the one in the table stays as it is.
  if (!comment.empty()) {
    LocalStatementText sql;
    sql.AppendFormat(kCheckinComment, isSps2003 ? u"Docs" : u"AllDocs", uiVersion, tables.liveDocuments);
    RestoreStatement st(*this);
    keep(st.Run(sql, {&comment, &dirName, &leafName}));
  }
  return result;
}

}  // namespace sqlclient
