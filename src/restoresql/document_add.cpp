// Adding the row of a restored document: with content (proc_AddDocument),
// as a new version of it, or ghosted on its setup file
// (proc_AddGhostDocument).
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "restoresql/document_statements.h"
#include "restoresql/prologues.h"
#include "restoresql/restore_statement.h"
#include "restoresql/seams.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/sql_templates.h"
#include "sqlclient/version.h"

namespace sqlclient {

using docstatements::LongStatementText;
using restoresql::LocalStatementText;
using restoresql::RestoreStatement;
using restoresql::Target;
using restoresql::TargetOf;

namespace {

// The discussion board's list template: its folders are not rebuilt.
constexpr uint16_t kDiscussionBoardTemplate = 108;
// A new document's flags on 2007 and later.
constexpr int32_t kNewDocumentFlags = 0x140;
// Row ids that mean "no library row".
constexpr int32_t kNoRowId = 65535;
constexpr int32_t kNoRowIdToo = -1;
constexpr wview kNoListText = u"null";

// The table name is formatted in, since a marker can't stand for a table; the id is bound.
constexpr const wchar* kDocumentsWithId = u"select count(*) from %s where Id = ?";

// Both 65535 and -1 count as no row, while 0 does not: the add methods treat 0 as a separate case
// with its own statement form.
bool NoLibraryRow(int32_t rowId) { return rowId == kNoRowId || rowId == kNoRowIdToo; }
bool IsAttachment(const itemfs::RestoreObjectContext& ctx) { return ctx.hasAttachment || ctx.multipleAttachments; }

// On 2003 a build up to 6.0.2.5530 takes the add forms without the closing
// "4096, 0" pair, a later one those with it.
bool AddFormsWithPair(const ODBCClient& client) { return client.CompareVersion(kBuild2003DocumentInsert) > 0; }

void LogDocument(const char* format, const wstr& dirName, const wstr& leafName) {
  QD_Zprintf_2(__FILE__, 0, format, text::ToUtf8(dirName).c_str(), text::ToUtf8(leafName).c_str());
}

// Selects how PrepareNewDocument works: with kGhost it leaves old streams, checkouts and the
// folder path alone, and on 2003 it also keeps the document id.
enum class NewDocument { kWithContent, kGhost };

}  // namespace

namespace docstatements {

// Whether a row of the target's documents carries the id; a failed count
// counts as one (nothing of an existing document is removed on a guess).
bool DocumentIdInUse(ODBCClient& client, const wstr& docId) {
  // The count starts at 1 so that a fetch that yields no value still reads as "in use"; a failed
  // run gives the same answer directly.
  LocalStatementText sql;
  sql.AppendFormat(kDocumentsWithId, restoresql::TablesOf(client).documents);
  RestoreStatement st(client);
  if (st.Run(sql, {&docId})) return true;
  int32_t count = 1;
  st.FetchOne(
      [&] {
        st.GetInt32(1, &count);
        return 0;
      },
      0);
  return count != 0;
}

}  // namespace docstatements

namespace {

// Prepares the context of a new document (item id, folder, id, flags and
// row ids) before its row is added.
void PrepareNewDocument(ODBCClient& client, _FILE_HAND_STRUCT* handle, itemfs::RestoreObjectContext& ctx,
                        NewDocument kind) {
  // The version is detected first because the target chosen on the next line, and with it most
  // branches below, depends on it.
  client.DetectVersion();
  const Target t = TargetOf(client);
  const wstr dirName = itemfs::TextOf(ctx.parentPath), leafName = itemfs::TextOf(ctx.leafName);
  LogDocument(kind == NewDocument::kGhost ? "Adding Empty document: %s/%s" : "Adding document: %s/%s", dirName,
              leafName);
  const wstr siteId = itemfs::TextOf(ctx.siteId), webId = itemfs::TextOf(ctx.webId),
             listId = itemfs::TextOf(ctx.listId);
  // An id is drawn once: a context that already has one keeps it, and a list id of "null" in
  // either case means there is no list to number in. The id must exist before the steps below,
  // which write it into the folder path and the row ids.
  if (ctx.newItemId == 0 && !text::EqualsI(listId, kNoListText)) {
    ctx.newItemId = client.GenerateNextId(webId, listId, siteId);
    if (itemfs::V2BContext* v2b = itemfs::V2BContextOf(handle->hand)) v2b->lastGeneratedItemId = ctx.newItemId;
  }
  if (kind == NewDocument::kWithContent) {
    // Several attachments with a known item id move to the folder of that item. A set without an
    // item id falls to the other branch and is treated like a plain document there.
    if (ctx.multipleAttachments && ctx.newItemId != 0) {
      // The old streams go only when no document of the target owns them.
      if (t != Target::k2003 && !docstatements::DocumentIdInUse(client, itemfs::TextOf(ctx.docId))) {
        client.DeleteDocumentStreams(handle);
      }
      // The last segment of the folder is replaced by the new item id: with id 12, a folder ending
      // in "Attachments/7" becomes one ending in "Attachments/12". When the path can't be split,
      // it stays as it was.
      wstr folder = dirName, last;
      if (ODBCClient::SplitAtLastSlash(folder, last) == status::kOk) {
        itemfs::SetText(ctx.parentPath, folder + u"/" + text::FormatW(u"%i", ctx.newItemId));
      }
    } else if (t != Target::k2003 && !webId.empty() && !siteId.empty()) {
      // A checkout of the document at this path is undone on behalf of the restoring user; it
      // needs both the site and the web id, so it is left out when one is empty.
      client.UncheckoutDocument(siteId, webId, dirName, leafName, ctx.restoringUserId);
    }
    // This comes after the folder change above, so the rebuild works on the new parent path.
    if (ctx.listTemplate != kDiscussionBoardTemplate) client.RebuildDocumentPath(handle);
  }
  // The new id is set after the stream cleanup, which needs the old one to look for an owner. A
  // ghost on 2003 keeps the id from the context.
  if (kind == NewDocument::kWithContent || t != Target::k2003) itemfs::SetText(ctx.docId, restoresql::NewGuidText());
  const bool attachment = IsAttachment(ctx);
  // Attachments, pages and documents on 2003 keep the flags they came with.
  if (t != Target::k2003 && !attachment && !ctx.isPage) ctx.docsFlags = kNewDocumentFlags;
  if (!attachment) {
    // A row id of 0 stays 0, which later selects the form without a row id; another value becomes
    // the new item id. With new id 12, row id 7 turns into 12 and row id 0 stays. A thumbnail
    // overrides both with -1, the mark for no library row.
    if (ctx.docLibRowId != 0) ctx.docLibRowId = ctx.newItemId;
    if (ctx.itemId != 0) ctx.itemId = uint32_t(ctx.newItemId);
    if (ctx.thumbnail) ctx.docLibRowId = -1;
  } else {
    // On 2003 an attachment gets -1 and so takes the no-row form; on later targets it carries the
    // item id and can reach the attachment form.
    ctx.docLibRowId = t == Target::k2003 ? -1 : ctx.newItemId;
  }
}

// Before an add with content: a new document is prepared; a version added to
// an existing one takes the new item id as its item and row id.
void PrepareDocument(ODBCClient& client, _FILE_HAND_STRUCT* handle, itemfs::RestoreObjectContext& ctx,
                     uint8_t addAsVersion) {
  // A version keeps the document id, path and flags of the context, because it has to land on the
  // existing document; just the item and row ids move to the new item. A row id that means "no
  // library row" is kept, since replacing it would claim a row.
  if (!addAsVersion) {
    PrepareNewDocument(client, handle, ctx, NewDocument::kWithContent);
  } else if (ctx.newItemId != 0) {
    ctx.itemId = uint32_t(ctx.newItemId);
    if (!NoLibraryRow(ctx.docLibRowId)) ctx.docLibRowId = ctx.newItemId;
  }
}

// The build dependency set of a version added to an existing document.
void AddedVersionFollowUp(ODBCClient& client, const itemfs::RestoreObjectContext& ctx, const wstr& siteId,
                          const wstr& dirName, const wstr& leafName) {
  if (ctx.buildDependencySet && ctx.buildDependencySetLength > 0) {
    client.UpdateDocBuildDependencySet(siteId, dirName, leafName, ctx.level, ctx.buildDependencySet,
                                       int32_t(ctx.buildDependencySetLength));
  }
}

// The date prologue, inside the placeholder declarations for large content.
bool AppendAddPrologue(restoresql::StatementText& sql, const ODBCClient& client,
                       const itemfs::RestoreObjectContext& ctx, bool large) {
  // The dates are built in a text of their own because the placeholder prologue takes them as a
  // finished piece to place among its declarations.
  LocalStatementText dates;
  restoresql::AppendDatePrologue(dates, restoresql::DateOf(ctx.created), restoresql::DateOf(ctx.modified),
                                 ctx.characterSet);
  return large ? restoresql::AppendPlaceholderPrologue(sql, client, dates.view()) : sql.Append(dates.view());
}

// The failure lines of an add, and the skip of a document already there.
int32_t AddFailed(ODBCClient& client, int32_t s, bool ghost, const wstr& dirName, const wstr& leafName) {
  LogDocument(ghost ? "Error - Adding Empty document: %s/%s" : "Error - Adding document: %s/%s", dirName, leafName);
  // A duplicate key means the document is already there. State 3 makes later AddDocument calls
  // return kOk at once, while this call still returns the error.
  if (s == status::kSqlDuplicateKey) {
    LogDocument(ghost ? "KEY_CONSTRANT - Adding Empty document: %s/%s" : "KEY_CONSTRANT - Adding document: %s/%s",
                dirName, leafName);
    client.itemRestoreState = 3;
  }
  return s;
}

}  // namespace

// State 3 skips the document and state 2 turns a plain add into a content update; both are settled
// before the hand-over to AddDocumentV14, which has no such checks. A version is added even in
// state 2.
int32_t ODBCClient::AddDocument(_FILE_HAND_STRUCT* handle, uint8_t addAsVersion) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  if (itemRestoreState == 3) return status::kOk;
  if (itemRestoreState == 2 && !addAsVersion) return UpdateDocumentContent(handle);
  if (restoresql::IsTarget2010OrLater(*this)) return AddDocumentV14(handle, addAsVersion);

  // Preparation may change the parent path, document id and row ids, so the local copies below are
  // taken after it.
  PrepareDocument(*this, handle, *ctx, addAsVersion);
  const Target t = TargetOf(*this);
  const bool large = restoresql::IsLargeContent(ctx->contentSize, ctx->thumbnail);
  // Inline content brings two markers, "?,?", for stream and meta info, and this flag later binds
  // exactly those two. The other forms of the content argument, such as "null,null" for a version,
  // are not given blobs here.
  const bool inline_ = !addAsVersion && !large;
  const wchar* content = addAsVersion ? u"null,null" : large ? restoresql::PlaceholderArguments(*this) : u"?,?";
  const wstr siteId = itemfs::TextOf(ctx->siteId), webId = itemfs::TextOf(ctx->webId),
             listId = itemfs::TextOf(ctx->listId), docId = itemfs::TextOf(ctx->docId),
             dirName = itemfs::TextOf(ctx->parentPath), leafName = itemfs::TextOf(ctx->leafName);
  const wstr comment = ctx->strings ? ctx->strings->texts[10] : wstr();
  const wchar* commentArg = comment.empty() ? u"NULL" : u"?";
  const int32_t rowId = ctx->docLibRowId;

  LongStatementText sql(handle);
  AppendAddPrologue(sql, *this, *ctx, !addAsVersion && large);
  bool withList = true, withComment = false;
  // On 2003 the row id is tested before the list, so a document without a library row still binds
  // its list id, even an empty one. The one form without a list marker is NoList, and withList
  // must match it or later markers would shift.
  if (t == Target::k2003) {
    int row = SqlTemplates::kAddDocument2003NoList;
    if (NoLibraryRow(rowId)) {
      row = AddFormsWithPair(*this) ? SqlTemplates::kAddDocument2003PairNoRow : SqlTemplates::kAddDocument2003NoRow;
    } else if (!listId.empty()) {
      row = AddFormsWithPair(*this) ? SqlTemplates::kAddDocument2003Pair : SqlTemplates::kAddDocument2003;
    } else {
      withList = false;
    }
    sql.AppendRow(row, ctx->restoringUserId, rowId, content, ctx->contentSize, ctx->metaInfoSize, ctx->dirty,
                  ctx->docsFlags);
  } else {
    // The comment has an argument in the 2007 forms but none in the 2003 ones, so it is bound in
    // this branch alone.
    withComment = !comment.empty();
    int row = SqlTemplates::kAddDocument2007;
    int32_t rowArg = rowId;
    // A version uses the general form whatever its row id or list, with the item id set during
    // preparation as the row argument.
    if (addAsVersion) {
      rowArg = int32_t(ctx->itemId);
    } else if (NoLibraryRow(rowId)) {
      row = SqlTemplates::kAddDocument2007NoRow;
    } else if (IsAttachment(*ctx)) {
      row = SqlTemplates::kAddAttachment2007;
    } else if (listId.empty()) {
      row = SqlTemplates::kAddDocument2007NoList;
      withList = false;
    } else if (rowId == 0) {
      row = SqlTemplates::kAddDocument2007NoRowId;
    }
    const int32_t user = ctx->restoringUserId, level = ctx->level, version = int32_t(highestVersionCopy);
    // These two forms have no place for a row id; passing one would push the content and sizes
    // after it into the wrong slots.
    if (row == SqlTemplates::kAddDocument2007NoRowId || row == SqlTemplates::kAddAttachment2007) {
      sql.AppendRow(row, user, user, level, version, content, ctx->contentSize, ctx->metaInfoSize, ctx->dirty,
                    ctx->docsFlags, commentArg);
    } else {
      sql.AppendRow(row, user, user, level, version, rowArg, content, ctx->contentSize, ctx->metaInfoSize,
                    ctx->dirty, ctx->docsFlags, commentArg);
    }
  }

  int32_t s = status::kOk;
  {
    // The block ends the statement's life before the follow-up calls below use the same client.
    RestoreStatement st(*this);
    // The counter goes up just for markers that are in the text, so the order here must follow the
    // order of the markers in the chosen form. Once a bind fails, the rest are skipped and the
    // status falls through.
    SQLUSMALLINT n = 0;
    s = st.BindText(++n, siteId);
    if (!s) s = st.BindText(++n, webId);
    if (!s) s = st.BindTextAtExec(++n, dirName);
    if (!s) s = st.BindTextAtExec(++n, leafName);
    if (!s) s = st.BindText(++n, docId);
    if (!s && withList) s = st.BindText(++n, listId);
    // The two indicators live outside this block because ODBC reads them at execution, after the
    // bind call has returned.
    if (!s && inline_) s = st.BindBlobAtExec(++n, ctx->streamSize, &contentIndicator);
    if (!s && inline_) s = st.BindBlobAtExec(++n, ctx->metaInfoSize, &metaInfoIndicator);
    if (!s && withComment) s = st.BindText(++n, comment);
    if (!s) s = st.Execute(sql);
    // Execution stops here when the driver still wants the blob data. The sum is made in 64 bits,
    // as two large 32-bit sizes could wrap: 4,000,000,000 plus 500,000,000 does not fit in 32.
    if (!s && st.WaitingForBlobs()) s = st.LeavePending(int64_t(ctx->streamSize) + ctx->metaInfoSize);
  }
  if (s) return AddFailed(*this, s, false, dirName, leafName);
  if (addAsVersion) {
    if (t == Target::k2007) AddedVersionFollowUp(*this, *ctx, siteId, dirName, leafName);
  } else if (large) {
    // Large content went in as a placeholder, so its real bytes are started now that the row
    // exists. Inline content has been handled with the statement above.
    BeginBlobWrite(handle, 0);
  }
  return status::kOk;
}

int32_t ODBCClient::AddDocumentV14(_FILE_HAND_STRUCT* handle, uint8_t addAsVersion) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  PrepareDocument(*this, handle, *ctx, addAsVersion);
  const Target t = TargetOf(*this);
  const bool is2013 = t == Target::k2013;
  // No content is bound in this method: the row gets NULL or the @img1 placeholder, and the
  // content follows after the insert. A version counts as not large, so it gets no placeholder
  // prologue either.
  const bool large = !addAsVersion && restoresql::IsLargeContent(ctx->contentSize, ctx->thumbnail);
  const wchar* content = large ? u"@img1" : u"NULL";
  const wstr siteId = itemfs::TextOf(ctx->siteId), webId = itemfs::TextOf(ctx->webId),
             listId = itemfs::TextOf(ctx->listId), docId = itemfs::TextOf(ctx->docId),
             dirName = itemfs::TextOf(ctx->parentPath), leafName = itemfs::TextOf(ctx->leafName);
  const wstr comment = ctx->strings ? ctx->strings->texts[10] : wstr();
  const wchar* commentArg = comment.empty() ? u"NULL" : u"?";
  const int32_t rowId = ctx->docLibRowId;

  int row = is2013 ? SqlTemplates::kAddDocument2013 : SqlTemplates::kAddDocument2010;
  bool withList = true;
  // The empty branch keeps the general form for a version, whatever its row id and list, so its
  // list id stays bound.
  if (addAsVersion) {
  } else if (NoLibraryRow(rowId)) {
    row = is2013 ? SqlTemplates::kAddDocument2013NoRow : SqlTemplates::kAddDocument2010NoRow;
  } else if (IsAttachment(*ctx)) {
    row = is2013 ? SqlTemplates::kAddAttachment2013 : SqlTemplates::kAddAttachment2010;
  } else if (listId.empty()) {
    // The forms without a list and without a row id are the 2010 ones on a 2013 target too.
    row = SqlTemplates::kAddDocument2010NoList;
    withList = false;
  } else if (rowId == 0) {
    row = SqlTemplates::kAddDocument2010NoRowId;
  }
  const bool noRowArg = row == SqlTemplates::kAddDocument2010NoRowId || row == SqlTemplates::kAddAttachment2010 ||
                        row == SqlTemplates::kAddAttachment2013;
  // The no-list form has no file format arguments, hence its exclusion. Marker, length and binding
  // all hang on this one flag; without it the text says NULL with length 0.
  const bool withFileFormat =
      row != SqlTemplates::kAddDocument2010NoList && ctx->fileFormatMetaInfo && ctx->fileFormatMetaInfoLength > 0;
  const wchar* fileFormatArg = withFileFormat ? u"?" : u"NULL";
  const uint32_t fileFormatLength = withFileFormat ? ctx->fileFormatMetaInfoLength : 0;
  // Taken from the chosen form and not from the target: a 2013 target with an empty list id uses a
  // 2010 form and must get the 2010 arguments.
  const bool as2013 = row == SqlTemplates::kAddDocument2013 || row == SqlTemplates::kAddDocument2013NoRow ||
                      row == SqlTemplates::kAddAttachment2013;
  const int32_t user = ctx->restoringUserId, level = ctx->level, version = int32_t(highestVersionCopy);

  LongStatementText sql(handle);
  AppendAddPrologue(sql, *this, *ctx, large);
  if (row == SqlTemplates::kAddDocument2010NoList) {
    sql.AppendRow(row, user, user, level, version, rowId, content, ctx->contentSize, ctx->metaInfoSize, ctx->dirty,
                  ctx->docsFlags, commentArg, ctx->contentVersion);
  } else if (as2013 && noRowArg) {
    // The 2013 forms take the user a third time and end with the next BSN and the stream schema,
    // which the 2010 forms lack.
    sql.AppendRow(row, user, user, user, level, version, content, ctx->contentSize, ctx->metaInfoSize,
                  fileFormatArg, fileFormatLength, ctx->dirty, ctx->docsFlags, commentArg, ctx->contentVersion,
                  ctx->nextBsn, ctx->streamSchema);
  } else if (as2013) {
    sql.AppendRow(row, user, user, user, level, version, rowId, content, ctx->contentSize, ctx->metaInfoSize,
                  fileFormatArg, fileFormatLength, ctx->dirty, ctx->docsFlags, commentArg, ctx->contentVersion,
                  ctx->nextBsn, ctx->streamSchema);
  } else if (noRowArg) {
    sql.AppendRow(row, user, user, level, version, content, ctx->contentSize, ctx->metaInfoSize, fileFormatArg,
                  fileFormatLength, ctx->dirty, ctx->docsFlags, commentArg, ctx->contentVersion);
  } else {
    sql.AppendRow(row, user, user, level, version, rowId, content, ctx->contentSize, ctx->metaInfoSize,
                  fileFormatArg, fileFormatLength, ctx->dirty, ctx->docsFlags, commentArg, ctx->contentVersion);
  }

  int32_t s = status::kOk;
  {
    RestoreStatement st(*this);
    SQLUSMALLINT n = 0;
    s = st.BindText(++n, siteId);
    if (!s) s = st.BindText(++n, webId);
    if (!s) s = st.BindText(++n, dirName);
    if (!s) s = st.BindText(++n, leafName);
    if (!s) s = st.BindText(++n, docId);
    if (!s && withList) s = st.BindText(++n, listId);
    // The file format bytes come before the comment because their marker stands earlier in the
    // statement.
    if (!s && withFileFormat) {
      s = st.BindBytes(++n, ctx->fileFormatMetaInfo, ctx->fileFormatMetaInfoLength, SQL_LONGVARBINARY);
    }
    if (!s && !comment.empty()) s = st.BindText(++n, comment);
    if (!s) s = st.Execute(sql);
  }
  if (s) return AddFailed(*this, s, false, dirName, leafName);
  if (addAsVersion) {
    if (t == Target::k2010) AddedVersionFollowUp(*this, *ctx, siteId, dirName, leafName);
    return status::kOk;
  }
  // The total stream size replaces the sizes in the context after the insert, so the row itself
  // was written with the earlier content size.
  if (is2013 && ctx->streamTotalSize > 0) {
    ctx->contentSize = uint32_t(ctx->streamTotalSize);
    ctx->streamSize = uint32_t(ctx->streamTotalSize);
    uint32_t eTag = 0, metaVersion = 0, internal = 0, nextBsn = 0;
    wstr id;
    // The versions and next BSN of the new row are read back for the stream write below. If the
    // read fails, the context keeps its own values, and the write uses its nextBsn.
    if (GetDocumentVersionInfo(dirName, leafName, eTag, metaVersion, internal, id, nextBsn) == status::kOk) {
      ctx->eTagVersion = int32_t(eTag);
      ctx->metaInfoVersion = int32_t(metaVersion);
      ctx->internalVersion = int32_t(internal);
      ctx->nextBsn = int32_t(nextBsn);
    }
    // The streams are attached to the document after they have been written, and not at all when
    // the write fails.
    if (WriteDocStream(handle, uint32_t(ctx->nextBsn)) == status::kOk) SetStreamsToDocument(handle, 1);
  }
  BeginBlobWrite(handle, 0);
  return status::kOk;
}

int32_t ODBCClient::AddEmptyDocument(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  PrepareNewDocument(*this, handle, *ctx, NewDocument::kGhost);
  const Target t = TargetOf(*this);
  const wstr siteId = itemfs::TextOf(ctx->siteId), webId = itemfs::TextOf(ctx->webId),
             listId = itemfs::TextOf(ctx->listId), docId = itemfs::TextOf(ctx->docId),
             dirName = itemfs::TextOf(ctx->parentPath), leafName = itemfs::TextOf(ctx->leafName),
             setupPath = itemfs::TextOf(ctx->setupPath), userName = itemfs::TextOf(ctx->logonAccount);
  // The 2003 form has a fixed list marker, so the list is bound there even when empty. Later forms
  // write NULL in its place when the list id is empty or "null".
  const bool withList = t == Target::k2003 || !(listId.empty() || text::EqualsI(listId, kNoListText));
  // The row id travels as text so that 0 can be written as NULL: 0 gives "NULL", 12 gives "12" and
  // -1 gives "-1".
  const wstr rowArg = ctx->docLibRowId == 0 ? wstr(u"NULL") : text::FormatW(u"%i", ctx->docLibRowId);
  const wchar* listArg = withList ? u"?" : u"NULL";
  const int32_t level = ctx->level, version = int32_t(highestVersionCopy), editor = ctx->editorId;

  LongStatementText sql(handle);
  // A ghost brings no content with it, so the placeholder declarations are left out.
  AppendAddPrologue(sql, *this, *ctx, false);
  switch (t) {
    case Target::k2003:
      sql.AppendRow(SqlTemplates::kAddGhost2003, ctx->contentSize, ctx->docsFlags, editor, int32_t(ctx->itemId));
      break;
    case Target::k2007:
    case Target::k2010:
      sql.AppendRow(t == Target::k2007 ? SqlTemplates::kAddGhost2007 : SqlTemplates::kAddGhost2010, level, version,
                    ctx->contentSize, ctx->docsFlags, editor, ctx->setUpPathVersion, listArg, rowArg.c_str());
      break;
    case Target::k2013:
      // The 2013 form takes the editor twice, otherwise its arguments match those of 2007 and
      // 2010.
      sql.AppendRow(SqlTemplates::kAddGhost2013, level, version, ctx->contentSize, ctx->docsFlags, editor, editor,
                    ctx->setUpPathVersion, listArg, rowArg.c_str());
      break;
  }
  int32_t s = status::kOk;
  {
    RestoreStatement st(*this);
    // The values are bound in list order. The list id comes last, so leaving it out doesn't
    // renumber the others; the logon account has a marker on 2007 and later.
    if (t == Target::k2003) {
      s = st.Run(sql, {&siteId, &webId, &docId, &dirName, &leafName, &setupPath, &listId});
    } else if (withList) {
      s = st.Run(sql, {&siteId, &webId, &docId, &dirName, &leafName, &setupPath, &userName, &listId});
    } else {
      s = st.Run(sql, {&siteId, &webId, &docId, &dirName, &leafName, &setupPath, &userName});
    }
  }
  if (s) return AddFailed(*this, s, true, dirName, leafName);
  int32_t result = status::kOk;
  // Both follow-ups update the row just added, so they run after the insert has succeeded. The
  // meta info needs a 2010 or later target and is left out for thumbnails.
  if (t != Target::k2003 && ctx->buildDependencySet && ctx->buildDependencySetLength > 0) {
    result = UpdateDocBuildDependencySet(siteId, dirName, leafName, ctx->level, ctx->buildDependencySet,
                                         int32_t(ctx->buildDependencySetLength));
  }
  if (restoresql::IsTarget2010OrLater(*this) && ctx->metaInfoSize > 0 && !ctx->thumbnail) {
    result = UpdateDocumentMetaInfo(handle);
  }
  return result;
}

}  // namespace sqlclient
