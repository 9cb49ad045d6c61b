// The deletes that clear the way for a restored item: items of the same name
// in the recycle bin, a recycled item, an item's attachments and a whole
// discussion thread; beside them a list item's leaf name and the list's item
// count.
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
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

// The markers take directory, leaf name and then the site id, which sits inside the loop. Several
// recycled items can share one name, so the cursor deletes them one by one, each by its own delete
// transaction.
constexpr const wchar* kDeleteRecycleBinItems =
    u"declare @deletedtransactionid varbinary(16) declare @deleteduserid int "
    u"declare deleteditem cursor for select DeleteTransactionId, DeleteUserId from RecycleBin "
    u"where DirName = ? and LeafName = ? "
    u"open deleteditem fetch next from deleteditem into @deletedtransactionid, @deleteduserid "
    u"while @@FETCH_STATUS = 0 begin "
    u"exec proc_DeleteRecycleBinItem ?, null, 0, @deletedtransactionid "
    u"fetch next from deleteditem into @deletedtransactionid, @deleteduserid end "
    u"close deleteditem deallocate deleteditem";
// Only the recycled rows of the document go.
constexpr const wchar* kDeleteRecycledItemRow =
    u"delete from AllUserData where tp_DocId = ? and tp_DeleteTransactionId <> 0x";

// Added to the attachment delete so that it spares live rows, whose transaction id is empty (0x).
constexpr const wchar* kRecycledOnly = u" and DeleteTransactionId <> 0x";

// The escape character must stay the one StartsWithPattern writes.
constexpr const wchar* kDeleteThread2003 = u"delete from UserData where tp_ListId = ? and tp_Ordering like ? escape '!'";
// Takes the thread's folder itself and the documents directly inside it, not those in deeper
// folders.
constexpr const wchar* kDeleteThreadDocuments2007 =
    u"delete from AllDocs where ListId = ? and ((DirName = ? and LeafName = ?) or DirName = ?)";
// One item's GUID leads to its list and to the first 22 bytes of its thread index, which are the
// key for the whole thread. The documents are found through the rows of AllUserData, so this has
// to run while those rows still exist.
constexpr const wchar* kDeleteThreadDocuments =
    u"declare @ListId uniqueidentifier declare @ThreadIndex varbinary(512) declare @DocId uniqueidentifier "
    u"select @ListId = tp_ListId, @ThreadIndex = SUBSTRING(tp_ThreadIndex, 1, 22) "
    u"from AllUserData with (nolock, index(AllUserData_PK)) where tp_GUID = ? "
    u"declare deleteditem cursor for select tp_DocId from AllUserData "
    u"where tp_ListId = @ListId and SUBSTRING(tp_ThreadIndex, 1, 22) = @ThreadIndex "
    u"open deleteditem fetch next from deleteditem into @DocId "
    u"while @@FETCH_STATUS = 0 begin "
    u"if (select count(*) from AllDocs with (nolock, index(AllDocs_ParentId)) where Id = @DocId) > 0 "
    u"delete from AllDocs where Id = @DocId "
    u"fetch next from deleteditem into @DocId end "
    u"close deleteditem deallocate deleteditem";
// The key is read into variables before the delete, since the item it comes from is deleted too.
// An unknown GUID leaves them null, and a comparison with null matches no row.
constexpr const wchar* kDeleteThreadItems =
    u"declare @ListId uniqueidentifier declare @ThreadIndex varbinary(512) "
    u"select @ListId = tp_ListId, @ThreadIndex = SUBSTRING(tp_ThreadIndex, 1, 22) from AllUserData where tp_GUID = ? "
    u"delete from AllUserData where tp_ListId = @ListId and SUBSTRING(tp_ThreadIndex, 1, 22) = @ThreadIndex";

// The placeholder takes the optional list condition, so the GUID is bound first and the list id
// second. Only a live row supplies the document id.
constexpr const wchar* kLeafNameByDocument =
    u"declare @DocId uniqueidentifier select @DocId = tp_DocId from AllUserData where tp_GUID = ?%s "
    u"and tp_DeleteTransactionId = 0x select LeafName from AllDocs where Id = @DocId";
// The placeholders take the table, the optional list condition and the condition for live items,
// in that order.
constexpr const wchar* kLeafNameOfItem = u"select tp_LeafName from %s where tp_GUID = ?%s%s";
constexpr const wchar* kAndListId = u" and tp_ListId = ?";
constexpr size_t kLeafNameChars = 16384;

constexpr const wchar* kUpdateListItemCount = u"exec proc_UpdateListItemCount ?, ?";

// The discussion board's list template.
constexpr uint16_t kDiscussionBoardTemplate = 108;
constexpr wview kAttachmentsFolder = u"/Attachments";

// A LIKE pattern that matches texts starting with `prefix`: '!' escapes
// the pattern's own characters.
wstr StartsWithPattern(const wstr& prefix) {
  // For example "a_1" becomes "a!_1%", so the underscore no longer stands for any character. An
  // empty prefix becomes "%", which matches every text; callers that delete by the pattern must
  // rule that out first.
  wstr out;
  for (wchar c : prefix) {
    if (c == u'!' || c == u'%' || c == u'_' || c == u'[') out += u'!';
    out += c;
  }
  return out + u"%";
}

}  // namespace

int32_t ODBCClient::DeleteRecycleBinItems(const wstr& dirName, const wstr& leafName, const wstr& siteId,
                                          const wstr& /*unused*/) {
  LocalStatementText sql;
  sql.Append(kDeleteRecycleBinItems);
  RestoreStatement st(*this);
  return st.Run(sql, {&dirName, &leafName, &siteId});
}

// Removes the item's recycled content first and its recycle bin row second. Nothing is touched
// unless the recycle bin holds the item.
int32_t ODBCClient::PurgeRecycledItem(const wstr& dirName, const wstr& listId, int32_t itemId, const wstr& docId) {
  if (!CountRecycleBinItem(dirName, listId, itemId)) return status::kOk;
  int32_t first = status::kOk;
  {
    LocalStatementText sql;
    RestoreStatement st(*this);
    // From 2010 on the rows are found by document id and limited to recycled ones; older targets
    // go by directory, list and item number.
    if (restoresql::IsTarget2010OrLater(*this)) {
      sql.Append(kDeleteRecycledItemRow);
      first = st.Run(sql, {&docId});
    } else {
      sql.AppendRow(SqlTemplates::kDeleteItemRow, itemId);
      first = st.Run(sql, {&dirName, &listId});
    }
  }
  LocalStatementText sql;
  sql.AppendRow(SqlTemplates::kDeleteRecycleBinRow, itemId);
  RestoreStatement st(*this);
  const int32_t second = st.Run(sql, {&dirName, &listId});
  // The second delete runs even when the first failed, and the earlier error is the one reported.
  return first ? first : second;
}

// The answer is kOk on every path, so it does not tell whether anything was deleted. Without a
// context, list id or item GUID there is nothing to search by, and the method ends early.
int32_t ODBCClient::DeleteItemAttachments(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kOk;
  const wstr listId = itemfs::TextOf(ctx->listId);
  const wstr guid = ctx->strings ? ctx->strings->ItemGuid() : wstr();
  if (listId.empty() || guid.empty()) return status::kOk;
  // The number from the backup is only the starting value; the attachment folder bears the item's
  // number on the target, which the GUID lookup supplies. A nonzero status ends the work before
  // any delete.
  int32_t id = int32_t(ctx->itemId);
  if (GetItemIdByGuid(guid, listId, id)) return status::kOk;
  // The target's number stays in the context for whatever reads it afterwards.
  ctx->itemId = uint32_t(id);
  const wstr itemNumber = text::FormatW(u"%i", id);

  if (TargetOf(*this) == Target::k2003) {
    wstr folder = itemfs::TextOf(ctx->parentPath), tail;
    SplitAtLastSlash(folder, tail);
    const wstr itemFolder = folder + u"/" + itemNumber;
    LocalStatementText sql;
    sql.AppendRow(SqlTemplates::kDeleteAttachments2003, id);
    RestoreStatement st(*this);
    st.Run(sql, {&listId, &itemFolder, &folder});
    return status::kOk;
  }

  wstr folder = itemfs::TextOf(ctx->altParentPath);
  if (ctx->listTemplate == kDiscussionBoardTemplate) {
    folder = itemfs::TextOf(ctx->parentPath);
    // The last occurrence is cut off, so "Lists/Board/Attachments/7" leaves "Lists/Board" and an
    // earlier folder of the same name survives. The flag set here also keeps
    // ResolveDocumentVersions from replacing the leaf name by the item's.
    const size_t at = folder.rfind(kAttachmentsFolder);
    if (at != wstr::npos) {
      folder.erase(at);
      ctx->multipleAttachments = 1;
    }
  }
  // When the item is added as a version, its recycle bin row is kept.
  if (!addAsVersion) {
    LocalStatementText sql;
    sql.AppendRow(SqlTemplates::kDeleteRecycleBinRow, id);
    RestoreStatement st(*this);
    st.Run(sql, {&folder, &listId});
  }
  const wstr attachments = folder + wstr(kAttachmentsFolder);
  // Item 7 in "Lists/Board" gives "Lists/Board/Attachments/7".
  const wstr itemFolder = attachments + u"/" + itemNumber;
  LocalStatementText sql;
  // In state 3 the item is left alone, so its live attachments must stay and only recycled ones
  // go. itemRestoreState therefore has to be decided before this call.
  sql.AppendRow(SqlTemplates::kDeleteAttachments, id, itemRestoreState == 3 ? kRecycledOnly : u"");
  RestoreStatement st(*this);
  st.Run(sql, {&listId, &itemFolder, &attachments});
  return status::kOk;
}

// Clears the whole thread and then sets itemRestoreState to 1, so that the item is added anew.
// Only a statement that could not be set up returns before the state changes; a failed delete
// still changes it and is reported through the result.
int32_t ODBCClient::DeleteThreadItems(const wstr& listId, const wstr& dirName, const wstr& leafName,
                                      const wstr& ordering, const wstr& threadGuid) {
  const Target t = TargetOf(*this);
  if (t == Target::k2003) {
    RestoreStatement st(*this);
    if (!st.ok()) return st.status();
    int32_t s = status::kOk;
    if (!ordering.empty()) {  // an empty ordering would match every item of the list
      LocalStatementText sql;
      sql.Append(kDeleteThread2003);
      const wstr pattern = StartsWithPattern(ordering);
      s = st.Run(sql, {&listId, &pattern});
    }
    itemRestoreState = 1;
    return s;
  }
  int32_t result = status::kOk;
  {
    RestoreStatement st(*this);
    if (!st.ok()) return st.status();
    LocalStatementText sql;
    // 2007 finds the documents by folder path, later targets by the thread key of the item's GUID.
    if (t == Target::k2007) {
      sql.Append(kDeleteThreadDocuments2007);
      const wstr itemFolder = dirName + u"/" + leafName;
      result = st.Run(sql, {&listId, &dirName, &leafName, &itemFolder});
    } else {
      sql.Append(kDeleteThreadDocuments);
      result = st.Run(sql, {&threadGuid});
    }
  }
  {
    LocalStatementText sql;
    // The items go after their documents, because the document delete above finds its rows through
    // them.
    sql.Append(kDeleteThreadItems);
    RestoreStatement st(*this);
    const int32_t s = st.Run(sql, {&threadGuid});
    // The error of the document delete takes precedence over this one.
    if (!result) result = s;
  }
  itemRestoreState = 1;
  return result;
}

// kOk can come with an empty name, so callers test for both, as ResolveDocumentVersions does.
int32_t ODBCClient::GetItemLeafName(const wstr& itemGuid, wstr& leafName, const wstr& listId) {
  const bool byList = !listId.empty();
  LocalStatementText sql;
  if (restoresql::IsTarget2010OrLater(*this)) {
    sql.AppendFormat(kLeafNameByDocument, byList ? kAndListId : u"");
  } else {
    const restoresql::VersionTables& tables = restoresql::TablesOf(*this);
    sql.AppendFormat(kLeafNameOfItem, tables.listItems, byList ? kAndListId : u"", tables.liveItems);
  }
  RestoreStatement st(*this);
  // The second marker exists only when the list condition was put in, so the values bound must
  // follow the same test.
  int32_t s = byList ? st.Run(sql, {&itemGuid, &listId}) : st.Run(sql, {&itemGuid});
  if (s) return s;
  wstr found;
  s = st.FetchOne(
      [&] {
        found = st.GetString(1, kLeafNameChars);
        return status::kOk;
      },
      status::kOk);
  if (s) return s;
  // The caller's name is written only after a successful read; a failure leaves it as it was.
  leafName = found;
  return status::kOk;
}

// The answer is false whether or not the procedure ran, so it says nothing about success. Only a
// 2013 target runs it.
bool ODBCClient::UpdateListItemCount(_FILE_HAND_STRUCT* /*handle*/, const wstr& siteId, const wstr& listId) {
  if (TargetOf(*this) != Target::k2013) return false;
  LocalStatementText sql;
  sql.Append(kUpdateListItemCount);
  RestoreStatement st(*this);
  st.Run(sql, {&siteId, &listId});
  return false;
}

}  // namespace sqlclient
