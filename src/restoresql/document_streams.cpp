// The large binary parts of a restored document: its content and metainfo
// columns streamed in pieces, the stream rows of SharePoint 2013 and their
// numbering, the build dependency set and the metainfo row values.
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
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

// Writes the binary columns and stream rows of a document and the numbers that tie them together.
// BeginBlobWrite starts an update whose blob is supplied later in pieces and leaves it pending,
// while the dependency set and the copied metainfo are sent whole through PutWholeBlob before
// their methods return. For 2013 a stream row is written, attached to the document and its number
// stored, in that order, by WriteDocStream, SetStreamsToDocument and SetNextBSN. They share the
// sizes, ids and nextBsn in the handle's context, so callers must set these first.
constexpr const wchar* kWriteStream =
    u"exec proc_WriteStreamToSQL ?, ?, 0, %i, %i, %i, NULL, 0x, %i, 0";
// One of the seven groups that close proc_WriteStreamToSQL's arguments.
constexpr const wchar* kWriteStreamGroup = u", NULL, 0, 0";
// Ten values lead the call and seven groups of three follow, 31 positional arguments in all; one
// group too few or too many breaks the call.
constexpr int kWriteStreamGroups = 7;

constexpr const wchar* kSetStreams = u"exec proc_SetStreamsToDocNoTVP ";
// The procedure's arguments are positional, so SetStreamsToDocument writes all 103 places, NULL
// included.
constexpr int kSetStreamsArguments = 103;

constexpr const wchar* kSetNextBsn =
    u"update AllDocs set NextBSN = %i where SiteId = ? and Id = ? and DeleteTransactionId = 0x and Level = %i";
constexpr const wchar* kDeleteStream2013 = u"exec proc_DeleteStream ?, ?, 0, 1";
constexpr const wchar* kDeleteStreams = u"delete from AllDocStreams where Id = ?";

// This piece, the optional version numbers and the row condition form one update in that order.
// The version piece starts with a comma so that it can be left out.
constexpr const wchar* kUpdateMetaInfo = u"update AllDocs set CharSet = %i, MetaInfoSize = %i";
constexpr const wchar* kUpdateMetaInfoVersions = u", InternalVersion = %i, MetaInfoVersion = %i";
constexpr const wchar* kUpdateMetaInfoRow =
    u", MetaInfo = ? where DirName = ? and LeafName = ? and WebId = ? and IsCurrentVersion = 1"
    u" and DeleteTransactionId = 0x";

}  // namespace

namespace docstatements {

// The statement must have been executed with one blob bound for sending at execution. In ODBC the
// first SQLParamData asks for the data, and the second says there is no more and runs the
// statement.
int32_t PutWholeBlob(ODBCClient& client, RestoreStatement& st, const uint8_t* bytes, size_t count) {
  if (!st.WaitingForBlobs()) return status::kOk;  // the statement ran without asking
  SQLRETURN rc = SQLParamData(st.handle(), &client.paramToken);
  if (rc == SQL_NEED_DATA) {
    // Zero bytes still have to be sent, and `bytes` may be null then; this gives SQLPutData a real
    // address with length 0.
    static const uint8_t kNoBytes = 0;
    rc = SQLPutData(st.handle(), const_cast<uint8_t*>(count ? bytes : &kNoBytes), SQLLEN(count));
    if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return client.LogSqlDiagnostics(SQL_HANDLE_STMT, st.handle());
    // Errors of the update itself show up here, not at SQLPutData.
    rc = SQLParamData(st.handle(), &client.paramToken);
  }
  if (rc == SQL_ERROR || rc == SQL_INVALID_HANDLE) return client.LogSqlDiagnostics(SQL_HANDLE_STMT, st.handle());
  return status::kOk;
}

}  // namespace docstatements

// Starts the update of the content column, or of metainfo when `metaInfo` is not 0, and returns
// with the statement waiting for its data. The blob is marker 1 and the document id marker 2 in
// every form.
int32_t ODBCClient::BeginBlobWrite(_FILE_HAND_STRUCT* handle, uint8_t metaInfo) {
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  // A blob statement still open on the client is ended before the metainfo update begins.
  if (metaInfo && blobStream && blobStream->statement) EndBlobStream();
  const Target t = TargetOf(*this);
  const wstr dirName = itemfs::TextOf(ctx->parentPath), leafName = itemfs::TextOf(ctx->leafName);
  // The 2010 and 2013 conditions name the row by its internal version or stream number, so the
  // current numbers are read first; stale ones would match no row. 2003 and 2007 use the id
  // already in the context.
  if (t == Target::k2010 || t == Target::k2013) {
    uint32_t eTag = 0, metaVersion = 0, internal = 0, nextBsn = 0;
    wstr id;
    if (int32_t s = GetDocumentVersionInfo(dirName, leafName, eTag, metaVersion, internal, id, nextBsn)) return s;
    ctx->eTagVersion = int32_t(eTag);
    ctx->metaInfoVersion = int32_t(metaVersion);
    ctx->internalVersion = int32_t(internal);
    itemfs::SetText(ctx->docId, id);
    const itemfs::V2BContext* v2b = itemfs::V2BContextOf(handle->hand);
    // With metadataDropped set, the context keeps the stream number it had, and the 2013
    // conditions below use that one.
    if (!v2b || !v2b->metadataDropped) ctx->nextBsn = int32_t(nextBsn);
  }
  const wchar* column = metaInfo ? u"metainfo" : u"content";
  LocalStatementText sql;
  // Content and metainfo share the table Docs in 2003. Later targets keep metainfo in AllDocs and
  // content in a stream table, which for 2013 is found by stream number.
  switch (t) {
    case Target::k2003: sql.AppendFormat(u"update Docs set %s = ? where id = ?", column); break;
    case Target::k2007:
      sql.AppendFormat(u"update %s set %s = ? where Id = ? and DeleteTransactionId = 0x",
                       metaInfo ? u"AllDocs" : u"AllDocStreams", column);
      break;
    case Target::k2010:
      sql.AppendFormat(u"update %s set %s = ? where Id = ? and InternalVersion = %i",
                       metaInfo ? u"AllDocs" : u"AllDocStreams", column, ctx->internalVersion);
      break;
    case Target::k2013:
      if (metaInfo) {
        sql.AppendFormat(u"update AllDocs set metainfo = ? where NextBSN = %i and Id = ?", ctx->nextBsn);
      } else {
        sql.AppendFormat(u"update DocStreams set content = ? where BSN = %i and DocId = ?", ctx->nextBsn);
      }
      break;
  }
  // The same count is announced to the driver and handed to LeavePending, so both agree on how
  // many bytes are still to come.
  ctx->remaining = metaInfo ? ctx->metaInfoSize : ctx->streamSize;
  const wstr docId = itemfs::TextOf(ctx->docId);
  RestoreStatement st(*this);
  // ODBC reads the indicator again while the data is sent, after this method has returned, so it
  // must be a member of the client and not a local.
  int32_t s = st.BindBlobAtExec(1, ctx->remaining, metaInfo ? &metaInfoIndicator : &contentIndicator);
  if (!s) s = st.BindText(2, docId);
  if (!s) s = st.Execute(sql);
  if (s) return s;
  if (!st.WaitingForBlobs()) return status::kOk;
  return st.LeavePending(int64_t(ctx->remaining));
}

// Creates a 2013 stream row numbered `bsn`, or ctx->nextBsn when `bsn` is 0. The size comes from
// ctx->contentSize, which the caller may set for this call.
int32_t ODBCClient::WriteDocStream(_FILE_HAND_STRUCT* handle, uint32_t bsn) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const int32_t number = bsn ? int32_t(bsn) : ctx->nextBsn;
  const wstr siteId = itemfs::TextOf(ctx->siteId), docId = itemfs::TextOf(ctx->docId);
  // -1 tells the caller that a row of this number exists; UpdateDocumentWithStreams doesn't take
  // it for a failure.
  if (CountDocStreams(docId, siteId, number, 0)) return -1;
  const int32_t size = int32_t(ctx->contentSize);
  LocalStatementText sql;
  sql.AppendFormat(kWriteStream, number, size, ctx->streamType, size);
  for (int i = 0; i < kWriteStreamGroups; ++i) sql.Append(kWriteStreamGroup);
  RestoreStatement st(*this);
  return st.Run(sql, {&siteId, &docId});
}

// Attaches the stream to the document. The list starts "?, ?, 0, level, 0, nextBsn, streamId"; 0
// at place 70, `flag` at 102 and 94 NULLs fill the rest.
int32_t ODBCClient::SetStreamsToDocument(_FILE_HAND_STRUCT* handle, int32_t flag) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  LocalStatementText sql;
  sql.Append(kSetStreams);
  for (int argument = 1; argument <= kSetStreamsArguments; ++argument) {
    if (argument > 1) sql.Append(u", ");
    switch (argument) {
      case 1:
      case 2: sql.Append(u"?"); break;
      case 3:
      case 5:
      case 70: sql.Append(u"0"); break;
      case 4: sql.AppendInt(ctx->level); break;
      case 6: sql.AppendInt(ctx->nextBsn); break;
      case 7: sql.AppendInt(int32_t(ctx->streamId)); break;
      case 102: sql.AppendInt(flag); break;
      default: sql.Append(u"NULL"); break;
    }
  }
  const wstr siteId = itemfs::TextOf(ctx->siteId), docId = itemfs::TextOf(ctx->docId);
  RestoreStatement st(*this);
  return st.Run(sql, {&siteId, &docId});
}

int32_t ODBCClient::SetNextBSN(_FILE_HAND_STRUCT* handle) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  // Other targets return success without a statement, so callers need no version test.
  if (TargetOf(*this) != Target::k2013) return status::kOk;
  LocalStatementText sql;
  sql.AppendFormat(kSetNextBsn, ctx->nextBsn, ctx->level);
  const wstr siteId = itemfs::TextOf(ctx->siteId), docId = itemfs::TextOf(ctx->docId);
  RestoreStatement st(*this);
  return st.Run(sql, {&siteId, &docId});
}

// 2013 deletes through a procedure that takes site and document id, the others straight from the
// table by document id. The two texts have two markers and one, hence the separate Run calls.
int32_t ODBCClient::DeleteDocumentStreams(_FILE_HAND_STRUCT* handle) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const wstr siteId = itemfs::TextOf(ctx->siteId), docId = itemfs::TextOf(ctx->docId);
  LocalStatementText sql;
  RestoreStatement st(*this);
  if (TargetOf(*this) == Target::k2013) {
    sql.Append(kDeleteStream2013);
    return st.Run(sql, {&siteId, &docId});
  }
  sql.Append(kDeleteStreams);
  return st.Run(sql, {&docId});
}

int32_t ODBCClient::UpdateDocBuildDependencySet(const wstr& siteId, const wstr& dirName, const wstr& leafName,
                                                int32_t level, const uint8_t* blob, int32_t length) {
  // A null blob is accepted with length 0, which writes an empty set; a negative length would turn
  // into a huge size when cast below.
  if (length < 0 || (length > 0 && !blob)) return status::kBadParameter;
  LocalStatementText sql;
  sql.AppendRow(SqlTemplates::kUpdateBuildDependencySet, level);
  // A local indicator is enough here, because PutWholeBlob finishes the statement before this
  // method returns.
  SQLLEN indicator = 0;
  RestoreStatement st(*this);
  int32_t s = st.BindText(1, siteId);
  if (!s) s = st.BindText(2, dirName);
  if (!s) s = st.BindText(3, leafName);
  if (!s) s = st.BindBlobAtExec(4, uint64_t(length), &indicator);
  if (!s) s = st.Execute(sql);
  if (!s) s = docstatements::PutWholeBlob(*this, st, blob, size_t(length));
  return s;
}

// Writes the metainfo held in the context's copy to the current, undeleted row. Without a copy the
// count is 0, and an empty metainfo with size 0 is written.
int32_t ODBCClient::UpdateDocumentMetaInfo(_FILE_HAND_STRUCT* handle) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  // The copy's own count is what is sent and recorded, whatever size the
  // part announced.
  const size_t count = ctx->metaCopy ? ctx->metaCopyFill : 0;
  LocalStatementText sql;
  sql.AppendFormat(kUpdateMetaInfo, ctx->characterSet, int32_t(count));
  // The two version columns are set from the context as it stands, for 2010 and later.
  if (restoresql::IsTarget2010OrLater(*this)) {
    sql.AppendFormat(kUpdateMetaInfoVersions, ctx->internalVersion, ctx->metaInfoVersion);
  }
  sql.Append(kUpdateMetaInfoRow);
  const wstr dirName = itemfs::TextOf(ctx->parentPath), leafName = itemfs::TextOf(ctx->leafName),
             webId = itemfs::TextOf(ctx->webId);
  SQLLEN indicator = 0;
  RestoreStatement st(*this);
  // The blob is marker 1 because "MetaInfo = ?" comes before the conditions in the text.
  int32_t s = st.BindBlobAtExec(1, count, &indicator);
  if (!s) s = st.BindText(2, dirName);
  if (!s) s = st.BindText(3, leafName);
  if (!s) s = st.BindText(4, webId);
  if (!s) s = st.Execute(sql);
  if (!s) s = docstatements::PutWholeBlob(*this, st, ctx->metaCopy, count);
  return s;
}

}  // namespace sqlclient
