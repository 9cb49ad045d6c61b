// List and web metadata that the backup carries beside the objects: the
// event receivers of a restored list, the activated features of a restored
// site or web, and a restored list's content types.
#include <iterator>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/list_settings_records.h"
#include "restoresql/restore_statement.h"
#include "restoresql/seams.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"

namespace sqlclient {

using restoresql::LocalStatementText;
using restoresql::RestoreStatement;
using restoresql::Target;

namespace {

constexpr const wchar* kZeroGuidBraced = u"{00000000-0000-0000-0000-000000000000}";

// A blob sent at execution as bytes to SQL_LONGVARBINARY.
int32_t BindBlob(RestoreStatement& st, SQLUSMALLINT number, const records::RecordBuffer& blob) {
  const size_t n = size_t(blob.size());
  return st.BindBytesAtExec(number, blob.data(), n, SQL_C_BINARY, SQL_LONGVARBINARY, n);
}

// ", @Name = ?" binding `value` as the next parameter, or ", @Name = NULL"
// (`absent`) when it is empty.
// Answers whether the binding (if any) succeeded; a refused text is
// answered by the execution.
bool AppendOptionalText(LocalStatementText& sql, RestoreStatement& st, SQLUSMALLINT& number, const wchar* name,
                        const wstr& value, bool send) {
  // The number advances only when a "?" was written, which keeps the bindings in step with the
  // text. A NULL uses up no number.
  sql.AppendFormat(u", %s = %s", name, send ? u"?" : u"NULL");
  return !send || st.BindText(++number, value) == status::kOk;
}

}  // namespace

// Sends the call on 2010 only; on other versions it answers kOk without sending anything. Text and
// bindings grow together, and `number` always holds the count of parameters used so far.
int32_t ODBCClient::InsertEventReceiver(const itemfs::EventReceiverArgs& r) {
  RestoreStatement st(*this);
  if (!st.ok()) return st.status();
  if (restoresql::TargetOf(*this) != Target::k2010) return status::kOk;
  // A new id is made on every call, so repeating a call with the same arguments does not repeat
  // the id.
  const wstr id = restoresql::NewGuidText();

  LocalStatementText sql;
  SQLUSMALLINT number = 0;
  sql.Append(u"exec proc_InsertEventReceiver @Id = ?, @Name = ?, @SiteId = ?, @WebId = ?, @HostId = ?");
  // A status other than zero counts as failure, and the chain stops at the first one. After
  // success `number` is 5, so @Assembly and @Class become 6 and 7.
  bool ok = !(st.BindText(++number, id) || st.BindText(++number, r.name) || st.BindText(++number, r.siteId) ||
              st.BindText(++number, r.webId) || st.BindText(++number, r.hostId));
  sql.AppendFormat(u", @HostType = %i, @ItemId = %i, @DirName = NULL, @LeafName = NULL, @Synchronization = %i, "
                   u"@Type = %i, @SequenceNumber = %i, @Assembly = ?, @Class = ?",
                   r.hostType, r.itemId, r.synchronization, r.type, r.sequenceNumber);
  ok = ok && !(st.BindText(++number, r.assembly) || st.BindText(++number, r.className));
  // An all-zero solution id in braces is sent as NULL, like an empty one. With a solution id and
  // data but no filter, these take 8 and 9, and the first blob present gets 10.
  ok = ok && AppendOptionalText(sql, st, number, u"@SolutionId", r.solutionId,
                                !r.solutionId.empty() && r.solutionId != kZeroGuidBraced);
  ok = ok && AppendOptionalText(sql, st, number, u"@Data", r.data, !r.data.empty());
  ok = ok && AppendOptionalText(sql, st, number, u"@Filter", r.filter, !r.filter.empty());
  // The rows refer to the caller's buffers and are bound in this order. A missing @SourceId is
  // written as 0, the other missing blobs as NULL.
  const struct {
    const wchar* name;
    const records::RecordBuffer& blob;
    const wchar* absent;
  } blobs[] = {
      {u"@SourceId", r.sourceId, u"0"},
      {u"@ContextType", r.contextType, u"NULL"},
      {u"@ContextEventType", r.contextEventType, u"NULL"},
      {u"@ContextId", r.contextId, u"NULL"},
      {u"@ContextObjectId", r.contextObjectId, u"NULL"},
      {u"@ContextCollectionId", r.contextCollectionId, u"NULL"},
  };
  for (size_t i = 0; i < std::size(blobs); ++i) {
    const auto& b = blobs[i];
    // These constants hold no "?", so the numbering of the blobs around them is unaffected.
    if (i == 1) sql.Append(u", @SourceType = 0, @Credential = 0");
    sql.AppendFormat(u", %s = %s", b.name, b.blob.size() > 0 ? u"?" : b.absent);
    // After a failed binding the text still grows, but nothing more is bound and the statement is
    // not executed.
    if (b.blob.size() > 0) ok = ok && BindBlob(st, ++number, b.blob) == status::kOk;
  }
  sql.Append(u", @RequestGuid = NULL");
  if (!ok) return st.status();
  const int32_t s = st.Execute(sql);
  if (s == status::kOk) QD_Zprintf_2(__FILE__, 0, "Called proc_InsertEventReceiver SUCCESSFULLY ");
  return s;
}

// Features are not sent to 2003, which answers kOk. 2007 gets the basic call, 2010 adds fixed
// arguments, and 2013 also adds the solution's web and level.
int32_t ODBCClient::ActivateFeature(const wstr& siteId, const wstr& webId, const wstr& featureId,
                                    const wstr& properties, const wstr& solutionWebId, int32_t solutionLevel) {
  RestoreStatement st(*this);
  if (!st.ok()) return st.status();
  const Target t = restoresql::TargetOf(*this);
  if (t == Target::k2003) return status::kOk;
  const bool later = t == Target::k2010 || t == Target::k2013;

  LocalStatementText sql;
  SQLUSMALLINT number = 0;
  sql.Append(u"exec proc_ActivateFeature @SiteId = ?, @WebId = ?, @FeatureId = ?");
  bool ok = !(st.BindText(++number, siteId) || st.BindText(++number, webId) || st.BindText(++number, featureId));
  if (later) sql.Append(u", @SolutionId = NULL, @Flags = 0, @Version = N'14.0.0.0'");
  if (t == Target::k2013) {
    ok = ok && AppendOptionalText(sql, st, number, u"@SolutionWebId", solutionWebId, !solutionWebId.empty());
    sql.AppendFormat(u", @SolutionLevel = %i", solutionLevel);
  }
  if (properties.empty()) {
    // The keyword `default` makes the procedure use the default it declares for the parameter,
    // which need not be NULL.
    sql.Append(later ? u", @Properties = default" : u", @Properties = NULL");
  } else {
    sql.Append(u", @Properties = ?");
    // The text with its terminating NUL.
    const size_t bytes = (properties.size() + 1) * sizeof(wchar);
    // Three characters give (3 + 1) * 2 = 8 bytes. The number is 5 on 2013 when a solution web id
    // was bound and 4 otherwise, so it must come from the counter.
    ok = ok && st.BindBytesAtExec(++number, properties.c_str(), bytes, SQL_C_WCHAR, SQL_WLONGVARCHAR, bytes) ==
                   status::kOk;
  }
  if (later) sql.Append(u", @FeatureTitle = NULL, @FeatureDesc = NULL, @FeatureFolder = NULL");
  if (!ok) return st.status();
  return st.Execute(sql);
}

// Reads the list's current version in the same batch and passes it to the procedure. If no row
// matches, @ver stays NULL.
int32_t ODBCClient::UpdateListContentTypes(const itemfs::ListSettingsRecord& r) {
  RestoreStatement st(*this);
  if (!st.ok()) return st.status();
  const bool later = restoresql::IsTarget2010OrLater(*this);
  const records::RecordBuffer& types = r.contentTypes;
  const size_t n = size_t(types.size());
  LocalStatementText sql;
  sql.Append(u"declare @ver int select @ver = tp_Version from AllLists where tp_WebId = ? and tp_Id = ? "
             u"exec proc_UpdateListContentTypes @SiteId = ?, @WebId = ?, @ListId = ?, @Version = @ver");
  // 2010 and later take the content types as binary together with their size; earlier versions
  // take the same bytes as wide text without one. An empty buffer becomes NULL, with size 0 where
  // a size is passed.
  if (later) {
    sql.Append(n ? u", @ContentTypes = ?, @contentTypesSize = " : u", @ContentTypes = NULL, @contentTypesSize = ");
    sql.AppendInt(int64_t(n));
  } else {
    sql.Append(n ? u", @val = ?" : u", @val = NULL");
  }
  // Each "?" is a parameter of its own, so the web and list ids are bound twice: 1 and 2 for the
  // select, 4 and 5 for the procedure.
  if (st.BindText(1, r.webId) || st.BindText(2, r.listId) || st.BindText(3, r.siteId) || st.BindText(4, r.webId) ||
      st.BindText(5, r.listId))
    return st.status();
  // Number 6 exists only when the text above received its "?", so both places test `n`.
  if (n && (later ? BindBlob(st, 6, types) : st.BindBytesAtExec(6, types.data(), n, SQL_C_WCHAR, SQL_WLONGVARCHAR, n)))
    return st.status();
  return st.Execute(sql);
}

}  // namespace sqlclient
