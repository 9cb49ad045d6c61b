// Rewriting the row of a document the target holds already
// (proc_UpdateDocument): with new content, with new content in stream rows
// (2010, 2013), without new content, and as a new version without content.
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "restoresql/document_statements.h"
#include "restoresql/prologues.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

using docstatements::LongStatementText;
using restoresql::RestoreStatement;
using restoresql::Target;
using restoresql::TargetOf;

namespace {

// Rewrites an existing document's row through proc_UpdateDocument in the form its target version
// takes. Each path fills the context and an UpdateValues from what the client found out about the
// existing document, builds the text after a @CharSet declaration, binds the markers in text order
// and executes. Small content on 2003 and 2007 travels with that statement; larger content, and
// content on 2010 and 2013, is opened afterwards by BeginBlobWrite. The client's existing version,
// level and list settings must therefore be known before any of these methods is called.
constexpr const wchar* kNowPrologue = u"declare @Now datetime set @Now = GETDATE() ";
// @CharSet is a variable of the batch, so AppendCharSetPrologue must have written its declaration
// ahead of this text.
constexpr const wchar* kVersion2003 =
    u"exec proc_UpdateDocument ?, ?, ?, ?, NULL, NULL, 0, 0, %i, %i, %i, NULL, 0, 0, %i, %i, 0, 1026, 1, @CharSet, 0, "
    u"NULL, NULL, NULL, NULL, 0, 0, 0, 0";
constexpr const wchar* kVersionPair = u", 4096, 0";
// Has a fifth marker, for the comment, which the other version forms lack.
constexpr const wchar* kVersion2007 =
    u"exec proc_UpdateDocument ?, ?, ?, ?, NULL, NULL, 0, 0, 0, %i, 268, NULL, @Now, 0, 0, %i, %i, %i, 0, 2, 0, "
    u"@CharSet, NULL, 1, 0, ?, 0, 0, 0, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, %i, NULL, NULL, NULL, NULL, "
    u"4096, NULL";
// Shared by 2010 and 2013, and ends inside the argument list: the matching tail must follow and
// brings the last number, the level.
constexpr const wchar* kVersion2010 =
    u"exec proc_UpdateDocument ?, ?, ?, ?, 0, NULL, 0, 0, NULL, 0, 0, %i, %i, %i, NULL, @Now, 0, 0, %i, %i, %i, 0, 2, "
    u"0, @CharSet, NULL, 1, 0, ";
constexpr const wchar* kVersionTail2010 =
    u"NULL, 0, 0, NULL, NULL, 0, 0, NULL, 0, 0, 0, 0, 0, NULL, 0, NULL, %i, NULL, NULL, NULL, NULL, NULL, NULL";
constexpr const wchar* kVersionTail2013 =
    u"N'', 0, 0, NULL, NULL, 0, 0, NULL, NULL, 0, 0, 0, 0, 0, NULL, NULL, 0, 0, 0, 0, NULL, %i, NULL, NULL, NULL, "
    u"NULL, NULL, NULL";

// What every update form of one document shares.
struct UpdateValues {
  wstr siteId, webId, dirName, leafName, comment;
  int32_t version;        // the version to write
  int32_t createVersion;  // the list keeps versions
  int32_t minorVersions;  // ... and minor versions
};

// Also changes the context: versionToWrite and level are taken from the client, and later
// statements read them there. Call it before anything that uses ctx.level.
UpdateValues ValuesOf(const ODBCClient& client, itemfs::RestoreObjectContext& ctx, bool thumbnailRule) {
  ctx.versionToWrite = int32_t(client.existingVersion);
  ctx.level = int32_t(client.versionLevel);
  UpdateValues v;
  v.siteId = itemfs::TextOf(ctx.siteId);
  v.webId = itemfs::TextOf(ctx.webId);
  v.dirName = itemfs::TextOf(ctx.parentPath);
  v.leafName = itemfs::TextOf(ctx.leafName);
  // Without a text table the comment is empty, which most forms below turn into NULL or leave out.
  v.comment = ctx.strings ? ctx.strings->texts[10] : wstr();
  v.version = ctx.versionToWrite;
  // Overwriting in place turns both version flags off, whatever the list keeps. 2003 has no minor
  // versions.
  v.createVersion = client.listVersioning && !client.overwriteInPlace ? 1 : 0;
  v.minorVersions = client.listKeepsMinorVersions && !client.isSps2003 && !client.overwriteInPlace ? 1 : 0;
  // With the rule on, a thumbnail is written as version 0 and makes no versions. For an existing
  // version 1024, v.version becomes 0 while ctx.versionToWrite stays 1024.
  if (thumbnailRule && ctx.thumbnail) v.version = v.createVersion = v.minorVersions = 0;
  return v;
}

// The check-in of the common start (not on 2003): its status.
int32_t CheckIn(ODBCClient& client, const itemfs::RestoreObjectContext& ctx, const UpdateValues& v) {
  // 2003, or an empty web or site id, counts as success without a statement, so success doesn't
  // prove that a check-in ran.
  if (TargetOf(client) == Target::k2003 || v.webId.empty() || v.siteId.empty()) return status::kOk;
  return client.UncheckoutDocument(v.siteId, v.webId, v.dirName, v.leafName, ctx.restoringUserId);
}

bool HasBuildDependencySet(const itemfs::RestoreObjectContext& ctx) {
  return ctx.buildDependencySet && ctx.buildDependencySetLength > 0;
}

// The set is stored for ctx.level, which ValuesOf has to have filled.
int32_t UpdateBuildDependencySet(ODBCClient& client, const itemfs::RestoreObjectContext& ctx,
                                 const UpdateValues& v) {
  return client.UpdateDocBuildDependencySet(v.siteId, v.dirName, v.leafName, ctx.level, ctx.buildDependencySet,
                                            int32_t(ctx.buildDependencySetLength));
}

// The document's current numbers into the context.
int32_t ReadVersionInfo(ODBCClient& client, itemfs::RestoreObjectContext& ctx, const UpdateValues& v) {
  uint32_t eTag = 0, metaVersion = 0, internal = 0, nextBsn = 0;
  wstr id;
  if (int32_t s = client.GetDocumentVersionInfo(v.dirName, v.leafName, eTag, metaVersion, internal, id, nextBsn)) {
    return s;
  }
  ctx.eTagVersion = int32_t(eTag);
  ctx.metaInfoVersion = int32_t(metaVersion);
  ctx.internalVersion = int32_t(internal);
  itemfs::SetText(ctx.docId, id);
  ctx.nextBsn = int32_t(nextBsn);
  return status::kOk;
}

}  // namespace

// Handles 2003 and 2007 and passes later targets on. Content that isn't large goes as two blobs of
// this statement, left pending for the caller's data; large content gets placeholders here and a
// second update for the real bytes.
int32_t ODBCClient::UpdateDocumentContent(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  if (restoresql::IsTarget2010OrLater(*this)) return UpdateDocumentWithStreams(handle);
  LongStatementText sql(handle);
  const UpdateValues v = ValuesOf(*this, *ctx, true);
  // The update goes on whatever the check-in answers; UpdateDocumentRow is the one that keeps that
  // status.
  CheckIn(*this, *ctx, v);
  const Target t = TargetOf(*this);
  const bool large = restoresql::IsLargeContent(ctx->contentSize, ctx->thumbnail);
  restoresql::AppendCharSetPrologue(sql, ctx->characterSet);
  if (large) restoresql::AppendPlaceholderPrologue(sql, *this, u" ");
  // The text chosen here and the two blob bindings below depend on the same `large`; changing one
  // without the other shifts the later markers.
  const wchar* content = large ? restoresql::PlaceholderArguments(*this) : u"?,?";
  const bool withComment = t == Target::k2007 && !v.comment.empty();
  if (t == Target::k2003) {
    // The 2003 forms take `dirty` but no minor version flag, comment or level, so the values can't
    // be shared with the 2007 row.
    sql.AppendRow(restoresql::UsesNewer2003UpdateForms(*this) ? SqlTemplates::kUpdateDocument2003Pair
                                                                : SqlTemplates::kUpdateDocument2003,
                  content, ctx->contentSize, ctx->metaInfoSize, ctx->dirty, v.version, ctx->docsFlags,
                  v.createVersion, ctx->restoringUserId);
  } else {
    sql.AppendRow(SqlTemplates::kUpdateDocument2007, content, ctx->contentSize, ctx->metaInfoSize, v.version,
                  ctx->docsFlags, v.createVersion, v.minorVersions, ctx->restoringUserId,
                  withComment ? u"?" : u"NULL", ctx->level);
  }
  int32_t s = status::kOk;
  {
    RestoreStatement st(*this);
    // Counting the markers keeps the numbers right when some are absent: on 2007 the comment is
    // number 7 after two blobs, but number 5 when the content is large.
    SQLUSMALLINT n = 0;
    s = st.BindText(++n, v.siteId);
    if (!s) s = st.BindText(++n, v.webId);
    if (!s) s = st.BindTextAtExec(++n, v.dirName);
    if (!s) s = st.BindTextAtExec(++n, v.leafName);
    if (!s && !large) s = st.BindBlobAtExec(++n, ctx->streamSize, &contentIndicator);
    if (!s && !large) s = st.BindBlobAtExec(++n, ctx->metaInfoSize, &metaInfoIndicator);
    if (!s && withComment) s = st.BindText(++n, v.comment);
    if (!s) s = st.Execute(sql);
    // Content and metainfo are both still to come, so their sizes are added. The cast makes the
    // sum 64-bit: 3,000,000,000 and 2,000,000,000 would not fit in 32 bits.
    if (!s && st.WaitingForBlobs()) s = st.LeavePending(int64_t(ctx->metaInfoSize) + ctx->streamSize);
  }
  if (s) return s;
  // The row holds placeholders now; this opens the update that takes the real content. The block
  // above has already ended the first statement object.
  if (large) BeginBlobWrite(handle, 0);
  return status::kOk;
}

// For 2013 the order is stream row, document row, attaching, stream number, and then the content;
// 2010 leaves out the stream steps. A failed stream row doesn't stop the row's update, but its
// status is the one returned.
int32_t ODBCClient::UpdateDocumentWithStreams(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  LongStatementText sql(handle);
  UpdateValues v = ValuesOf(*this, *ctx, true);
  CheckIn(*this, *ctx, v);
  const bool is2013 = TargetOf(*this) == Target::k2013;
  const bool large = restoresql::IsLargeContent(ctx->contentSize, ctx->thumbnail);
  const bool withFileFormat = ctx->fileFormatMetaInfo && ctx->fileFormatMetaInfoLength > 0;

  // Two stream numbers are in play. If the context holds 7 and the row has 5, the stream row is
  // written as 7, the update below passes 5, and 7 is put back before the stream is attached.
  const int32_t rememberedBsn = ctx->nextBsn;
  if (int32_t s = ReadVersionInfo(*this, *ctx, v)) return s;
  int32_t result = status::kOk;
  if (is2013) {
    const uint32_t contentSize = ctx->contentSize, streamSize = ctx->streamSize;
    // WriteDocStream takes its size from the context, so the total stands there for this call. The
    // old sizes come back because the row's update and the `large` decision belong to them.
    ctx->contentSize = ctx->streamSize = uint32_t(ctx->streamTotalSize);
    const int32_t s = WriteDocStream(handle, uint32_t(rememberedBsn));
    ctx->contentSize = contentSize;
    ctx->streamSize = streamSize;
    if (s != -1) result = s;  // a stream row already there is no failure
  }

  restoresql::AppendCharSetPrologue(sql, ctx->characterSet);
  if (large) restoresql::AppendPlaceholderPrologue(sql, *this, u" ");
  // @img1 is a variable that exists only when the placeholder prologue was added; otherwise the
  // argument must be NULL.
  const wchar* content = large ? u"@img1" : u"NULL";
  const wchar* fileFormat = withFileFormat ? u"?" : u"NULL";
  const uint32_t fileFormatLength = withFileFormat ? ctx->fileFormatMetaInfoLength : 0;
  const wchar* comment = v.comment.empty() ? u"NULL" : u"?";
  // The 2013 form takes two more values than 2010, the stream number and the stream schema, just
  // before the level.
  if (is2013) {
    sql.AppendRow(SqlTemplates::kUpdateDocument2013, content, ctx->contentSize, ctx->metaInfoSize, fileFormat,
                  fileFormatLength, ctx->eTagVersion, ctx->metaInfoVersion, ctx->docsFlags, v.createVersion,
                  v.minorVersions, ctx->restoringUserId, comment, ctx->contentVersion, ctx->nextBsn,
                  ctx->streamSchema, ctx->level);
  } else {
    sql.AppendRow(SqlTemplates::kUpdateDocument2010, content, ctx->contentSize, ctx->metaInfoSize, fileFormat,
                  fileFormatLength, ctx->eTagVersion, ctx->metaInfoVersion, ctx->docsFlags, v.createVersion,
                  v.minorVersions, ctx->restoringUserId, comment, ctx->contentVersion, ctx->level);
  }
  int32_t s = status::kOk;
  {
    RestoreStatement st(*this);
    SQLUSMALLINT n = 0;
    s = st.BindText(++n, v.siteId);
    if (!s) s = st.BindText(++n, v.webId);
    if (!s) s = st.BindText(++n, v.dirName);
    if (!s) s = st.BindText(++n, v.leafName);
    // Marker 5 is the file format metainfo if there is one, then the comment; a missing one was
    // written as NULL and must not be bound.
    if (!s && withFileFormat) {
      s = st.BindBytes(++n, ctx->fileFormatMetaInfo, ctx->fileFormatMetaInfoLength, SQL_LONGVARBINARY);
    }
    if (!s && !v.comment.empty()) s = st.BindText(++n, v.comment);
    if (!s) s = st.Execute(sql);
  }
  // The first failure is kept; later ones don't replace it.
  if (!result) result = s;
  if (is2013) {
    ctx->nextBsn = rememberedBsn;
    if (!s) {
      // This time the total stays in the context: BeginBlobWrite below announces streamSize as the
      // length of the content.
      ctx->contentSize = ctx->streamSize = uint32_t(ctx->streamTotalSize);
      const int32_t attached = SetStreamsToDocument(handle, 1);
      if (!result) result = attached;
      // BeginBlobWrite reads the document's numbers again and finds the 2013 content row by stream
      // number, so the number is stored on the document before that.
      SetNextBSN(handle);
    }
  }
  if (!s) {
    if (HasBuildDependencySet(*ctx)) UpdateBuildDependencySet(*this, *ctx, v);
    // This row update carries no metainfo bytes, so they are written by their own statement, under
    // these conditions.
    if (ctx->metaInfoSize > 0 && !ctx->thumbnail && listVersioning && ctx->hasStream == 0) {
      UpdateDocumentMetaInfo(handle);
    }
  }
  // Opens the content for the caller to fill; its status is returned when nothing failed earlier.
  const int32_t opened = BeginBlobWrite(handle, 0);
  return result ? result : opened;
}

// Updates the row without new content. A failed check-in doesn't stop the update, but is returned
// once the row is written, and the dependency set is skipped then.
int32_t ODBCClient::UpdateDocumentRow(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  LongStatementText sql(handle);
  // The thumbnail rule is off, so a thumbnail keeps the existing version and the list's version
  // flags here.
  const UpdateValues v = ValuesOf(*this, *ctx, false);
  const int32_t checkedIn = CheckIn(*this, *ctx, v);
  const Target t = TargetOf(*this);
  // The forms use @CharSet: it is declared like the other forms declare it.
  restoresql::AppendCharSetPrologue(sql, ctx->characterSet);
  switch (t) {
    case Target::k2003:
      sql.AppendRow(restoresql::UsesNewer2003UpdateForms(*this) ? SqlTemplates::kUpdateRow2003Pair
                                                                  : SqlTemplates::kUpdateRow2003,
                    ctx->contentSize, ctx->metaInfoSize, ctx->dirty, ctx->docsFlags, ctx->restoringUserId);
      break;
    case Target::k2007:
      sql.AppendRow(SqlTemplates::kUpdateRow2007, ctx->contentSize, ctx->metaInfoSize, ctx->dirty, v.version,
                    ctx->docsFlags, v.createVersion, v.minorVersions, ctx->restoringUserId, ctx->level);
      break;
    case Target::k2010:
      sql.AppendRow(SqlTemplates::kUpdateRow2010, ctx->contentSize, ctx->metaInfoSize, ctx->eTagVersion,
                    ctx->metaInfoVersion, ctx->docsFlags, v.createVersion, v.minorVersions, ctx->restoringUserId,
                    ctx->contentVersion, ctx->level);
      break;
    case Target::k2013:
      sql.AppendRow(SqlTemplates::kUpdateRow2013, ctx->contentSize, ctx->metaInfoSize, ctx->eTagVersion,
                    ctx->metaInfoVersion, ctx->docsFlags, v.createVersion, v.minorVersions, ctx->restoringUserId,
                    ctx->contentVersion, ctx->nextBsn, ctx->streamSchema, ctx->level);
      break;
  }
  // The 2003 and 2007 forms take the metainfo as marker 5; the 2010 and 2013 forms have four
  // markers, and a fifth binding would not fit them.
  const bool withMetaInfo = t == Target::k2003 || t == Target::k2007;
  int32_t s = status::kOk;
  {
    RestoreStatement st(*this);
    s = st.BindText(1, v.siteId);
    if (!s) s = st.BindText(2, v.webId);
    if (!s) s = st.BindText(3, v.dirName);
    if (!s) s = st.BindText(4, v.leafName);
    if (!s && withMetaInfo) s = st.BindBlobAtExec(5, ctx->metaInfoSize, &metaInfoIndicator);
    if (!s) s = st.Execute(sql);
    // Success here can mean that the statement still waits for the metainfo bytes, which the
    // caller has to send.
    if (!s && st.WaitingForBlobs()) s = st.LeavePending(int64_t(ctx->metaInfoSize));
  }
  if (s) return s;
  // 2003 needs its own test, because CheckIn reports success there without doing anything.
  if (t != Target::k2003 && checkedIn == status::kOk && HasBuildDependencySet(*ctx)) {
    return UpdateBuildDependencySet(*this, *ctx, v);
  }
  return checkedIn;
}

// Writes the document without content, using the formats at the top of the file and no check-in.
// The version is detected first, since the form, the markers and the later steps depend on it.
int32_t ODBCClient::UpdateDocumentVersion(_FILE_HAND_STRUCT* handle) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  LongStatementText sql(handle);
  DetectVersion();
  const UpdateValues v = ValuesOf(*this, *ctx, false);
  const Target t = TargetOf(*this);
  if (t == Target::k2010 || t == Target::k2013) {
    // The e-tag and metainfo version go into the text as numbers, so they must be current before
    // it is formatted; if they can't be read, nothing is written.
    if (int32_t s = ReadVersionInfo(*this, *ctx, v)) return s;
  }
  restoresql::AppendCharSetPrologue(sql, ctx->characterSet);
  switch (t) {
    case Target::k2003:
      sql.AppendFormat(kVersion2003, ctx->dirty, v.version, ctx->docsFlags, v.createVersion, ctx->restoringUserId);
      // The pair goes at the very end, as two more positional arguments.
      if (restoresql::UsesNewer2003UpdateForms(*this)) sql.Append(kVersionPair);
      break;
    case Target::k2007:
      sql.Append(kNowPrologue);
      sql.AppendFormat(kVersion2007, v.version, v.createVersion, v.minorVersions, ctx->restoringUserId, ctx->level);
      break;
    case Target::k2010:
    case Target::k2013:
      sql.Append(kNowPrologue);
      sql.AppendFormat(kVersion2010, ctx->eTagVersion, ctx->metaInfoVersion, ctx->docsFlags, v.createVersion,
                       v.minorVersions, ctx->restoringUserId);
      // Both tails take the level as their one number; they differ in the count and the values of
      // the fixed arguments.
      sql.AppendFormat(t == Target::k2013 ? kVersionTail2013 : kVersionTail2010, ctx->level);
      break;
  }
  int32_t s = status::kOk;
  {
    RestoreStatement st(*this);
    // The 2007 text has the comment's marker fixed in it, so the comment is bound even when empty;
    // the others have four markers.
    s = t == Target::k2007 ? st.Run(sql, {&v.siteId, &v.webId, &v.dirName, &v.leafName, &v.comment})
                           : st.Run(sql, {&v.siteId, &v.webId, &v.dirName, &v.leafName});
  }
  if (s) return s;
  int32_t result = status::kOk;
  if (t != Target::k2003 && HasBuildDependencySet(*ctx)) result = UpdateBuildDependencySet(*this, *ctx, v);
  // The 2010 and 2013 statement has no marker for the metainfo, so the copy in the context is
  // written separately.
  if ((t == Target::k2010 || t == Target::k2013) && ctx->metaInfoSize > 0 && !ctx->thumbnail) {
    result = UpdateDocumentMetaInfo(handle);
  }
  return result;
}

}  // namespace sqlclient
