// The settings of a restored list (proc_UpdateListSettings), the remapping of
// the identifiers in its field definitions, and the records of the restored
// list view web parts that the fix-ups at the end of a restore use.
#include <cstdlib>
#include <new>
#include <string>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/list_settings_records.h"
#include "restoresql/field_text.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/zlib_blob.h"

namespace sqlclient {

using restoresql::LocalStatementText;
using restoresql::RestoreStatement;
using restoresql::Target;

namespace {

// Used only to ask the target which parameters the procedure has. AppendUpdateListSettings spells
// the name again in its own text, so a change here has to be made there too.
constexpr const wchar* kProcedure = u"proc_UpdateListSettings";
// The title is a fixed literal, so the single marker is the web id; UpdatettpFieldsProperty binds
// the target's root web to it.
constexpr const wchar* kTaxonomyHiddenList =
    u"select tp_ID from AllLists where tp_Webid = ? and tp_Title = 'TaxonomyHiddenList'";
// A list id read back: 16,384 bytes of wide text.
constexpr size_t kListIdReadChars = 8192;
// The flags of a list as the later procedures take them: wide text of 256
// characters.
constexpr SQLULEN kFlagsTextChars = 256;
// Sent as @LCID whatever the list's own language is, and only when UpdateListSettings found that
// parameter on a 2013 target.
constexpr int32_t kLcidEnglish = 1033;

std::string U8(wview s) { return text::ToUtf8(s); }

// Folds a null pointer and an empty string into one "absent" case, so that callers test a single
// pointer. The result is the caller's own string, not a copy.
const wstr* Present(const wstr* s) { return s && !s->empty() ? s : nullptr; }

// The call of proc_UpdateListSettings for the target's version; every text
// value a ? marker, in the order ids, flags (2007 and later), send-to
// location (when not empty), fields (when not empty).
void AppendUpdateListSettings(LocalStatementText& sql, Target t, const itemfs::ListSettingsRecord& r,
                              bool lastItemModified, bool lcid) {
  const bool v2003 = t == Target::k2003, v2007 = t == Target::k2007, later = t == Target::k2010 || t == Target::k2013;
  // An argument of exec cannot be a function call, so the time goes through a variable. It is
  // declared on 2007 and later even when @LastItemModifiedDate is left out, which is harmless;
  // 2003 never names it.
  if (!v2003) sql.Append(u"declare @now datetime set @now = GETDATE() ");
  sql.Append(u"exec proc_UpdateListSettings @SiteId = ?, @WebId = ?, @ListId = ?, @BaseType = ");
  // Numbers are written into the text itself. They take no marker and so do not shift the
  // numbering that UpdateListSettings binds by.
  sql.AppendInt(r.baseType);
  sql.Append(u", @ServerTemplate = ");
  sql.AppendInt(r.serverTemplate);
  sql.Append(u", @Title = NULL, @ReadSecurity = ");
  sql.AppendInt(r.readSecurity);
  sql.Append(u", @WriteSecurity = ");
  sql.AppendInt(r.writeSecurity);
  sql.Append(u", @NewDefaultView = NULL, @Description = NULL, @TemplateDirName = NULL, @TemplateLeafName = NULL"
             u", @Direction = ");
  sql.AppendInt(r.direction);
  sql.Append(u", @EventSinkAssembly = NULL, @EventSinkClass = NULL, @EventSinkData = NULL, @Flags = ");
  // Flags are a literal on 2003 and a marker elsewhere. UpdateListSettings binds them under the
  // same version test; the two must change together.
  if (v2003) {
    sql.AppendInt(r.flags);
  } else {
    sql.Append(u"?");
  }
  sql.Append(u", @ImageUrl = NULL, @ThumbNailSize = NULL, @WebImageWidth = NULL, @WebImageHeight = NULL"
             u", @Version = ");
  sql.AppendInt(r.version);
  sql.Append(u", @ConvertToGlobalMtgDataList = NULL");
  if (v2003 || v2007) sql.Append(u", @EmailInsertsFolder = NULL, @EmailInsertsLastSyncTime = NULL");
  if (!v2003) sql.Append(u", @EmailAlias = NULL");
  sql.Append(u", @NavBarEid = NULL");
  if (v2003) {
    sql.Append(u", @AddToNavBar = NULL");
  } else {
    sql.Append(u", @AddOrRemoveFromNavBar = NULL, @UseRootFolderForNav = NULL, @MajorVersionCount = ");
    sql.AppendInt(r.majorVersionCount);
    sql.Append(u", @MajorMinorVersionCount = ");
    sql.AppendInt(r.majorMinorVersionCount);
    sql.Append(u", @WorkFlowId = NULL, @RemoveSystemAlerts = NULL");
  }
  if (later) sql.Append(u", @ValidationFormula = NULL, @ValidationMessage = NULL");
  if (t == Target::k2013) sql.Append(u", @Followable = 0");
  if (later) sql.Append(u", @RequestGuid = NULL");
  if (lastItemModified) sql.Append(u", @LastItemModifiedDate = @now");
  if (lcid) {
    sql.Append(u", @LCID = ");
    sql.AppendInt(kLcidEnglish);
  }
  // The marker exists only for a non-empty location on 2007 and later. The binding code repeats
  // both conditions, and a mismatch would put the fields into the wrong marker.
  if (!v2003) sql.Append(r.sendToLocation.empty() ? u", @SendToLocation = NULL" : u", @SendToLocation = ?");
  // Kept last, so that the fields have the highest marker number whichever optional values come
  // before them.
  sql.Append(r.fields.size() > 0 ? u", @Fields = ?" : u", @Fields = NULL");
}

// @Fields at execution, typed as each version's procedure takes it.
int32_t BindFields(RestoreStatement& st, SQLUSMALLINT number, Target t, const records::RecordBuffer& fields) {
  // A count of bytes, also where the value is declared as wide text below.
  const size_t n = size_t(fields.size());
  switch (t) {
    case Target::k2010:
    case Target::k2013: return st.BindBytesAtExec(number, fields.data(), n, SQL_C_BINARY, SQL_LONGVARBINARY, n);
    case Target::k2007: return st.BindBytesAtExec(number, fields.data(), n, SQL_C_WCHAR, SQL_WLONGVARCHAR, n);
    case Target::k2003: break;
  }
  // 2003 gives the length indicator explicitly: the ODBC macro announces the byte count before the
  // data is sent, so 500 bytes become -600.
  return st.BindBytesAtExec(number, fields.data(), n, SQL_C_BINARY, SQL_WLONGVARCHAR, n,
                            SQL_LEN_DATA_AT_EXEC(SQLLEN(n)));
}

}  // namespace

// Remaps the field definitions, builds the call for the target's version, binds its markers in
// order and runs it. The remapping comes first because it may replace the buffer of r.fields,
// whose address and size are bound afterwards. Its status does not stop the update: definitions
// that cannot be read or rebuilt are sent as they were.
int32_t ODBCClient::UpdateListSettings(itemfs::ListSettingsRecord& r, const wstr& oldWebId, const wstr& oldSiteId,
                                       const wstr& oldListId, const wstr* sourceRootWebId, const wstr* targetRootWebId,
                                       const wstr* sourceTaxonomyHiddenListId, uint8_t skipRemapping) {
  if (!skipRemapping) {
    UpdatettpFieldsProperty(r.webId, oldWebId, r.siteId, oldSiteId, r.listId, oldListId, r.fields, sourceRootWebId,
                            targetRootWebId, sourceTaxonomyHiddenListId);
  }
  RestoreStatement st(*this);
  if (!st.ok()) return st.status();
  const Target t = restoresql::TargetOf(*this);
  // SQL Server rejects a call that names a parameter the procedure lacks, so the target is asked
  // first. 2003 is left out, as its text declares no @now.
  const bool lastItemModified = t != Target::k2003 && ProcedureHasParameter(kProcedure, u"@LastItemModifiedDate");
  const bool lcid = t == Target::k2013 && ProcedureHasParameter(kProcedure, u"@LCID");

  LocalStatementText sql;
  AppendUpdateListSettings(sql, t, r, lastItemModified, lcid);
  // Raised before each use, so markers count from 1. On 2010 with a send-to location the order is
  // site 1, web 2, list 3, flags 4, location 5, fields 6; without the location the fields are 5,
  // and on 2003 they are 4.
  SQLUSMALLINT number = 0;
  // The chain stops at the first binding that fails, and st keeps the status that is returned
  // below. It relies on kOk being zero.
  bool failed = st.BindText(++number, r.siteId) || st.BindText(++number, r.webId) || st.BindText(++number, r.listId);
  if (!failed && t != Target::k2003) {
    // Flags are formatted as 64-bit decimal text, so 4096 is sent as "4096".
    const wstr flags = text::FormatW(u"%lld", static_cast<long long>(r.flags));
    failed = st.BindTextAs(++number, flags, SQL_WCHAR, kFlagsTextChars) != status::kOk;
    if (!failed && !r.sendToLocation.empty()) failed = st.BindText(++number, r.sendToLocation) != status::kOk;
  }
  const bool fieldsSent = r.fields.size() > 0;
  if (!failed && fieldsSent) failed = BindFields(st, ++number, t, r.fields) != status::kOk;
  if (failed) return st.status();
  const int32_t s = st.Execute(sql);
  // Without fields nothing is sent during execution, so there is no final code to log. With them
  // it is logged after success or when sending the data itself ended in an error; the returned
  // status is not affected.
  if (fieldsSent && (s == status::kOk || st.lastParamData() == SQL_ERROR)) {
    QD_Zprintf_2(__FILE__, 0, "UpdateListSettings: Final retcode %d", int(st.lastParamData()));
  }
  return s;
}

// Expands the definitions to text, swaps old ids for new ones and packs the text again, replacing
// the buffer only when at least one id was changed. The old ids come by value because their braces
// are stripped here. The returned status is that of the taxonomy list query alone; trouble with
// reading or packing is only logged.
int32_t ODBCClient::UpdatettpFieldsProperty(const wstr& newWebId, wstr oldWebId, const wstr& newSiteId, wstr oldSiteId,
                                            const wstr& newListId, wstr oldListId, records::RecordBuffer& fields,
                                            const wstr* sourceRootWebId, const wstr* targetRootWebId,
                                            const wstr* sourceTaxonomyHiddenListId) {
  using restoresql::FieldText;
  wstr text;
  const FieldText found = restoresql::ExpandFieldText(fields.data(), size_t(fields.size()), text);
  if (found == FieldText::kSizeMismatch) {
    QD_Zprintf_2(__FILE__, 0, "UpdatettpFieldsProperty: ZlibDecompress out size does not match the size in the header");
  } else if (found == FieldText::kDamaged || found == FieldText::kNotUtf8) {
    QD_Zprintf_2(__FILE__, 0, "UpdatettpFieldsProperty: the field definitions cannot be read; they are kept as they are");
  }
  // The text decides whether work goes on, not the result code: a size mismatch is logged above,
  // and whatever text was expanded is still remapped.
  if (text.empty()) return status::kOk;

  oldWebId = wstr(restoresql::WithoutBraces(oldWebId));
  oldSiteId = wstr(restoresql::WithoutBraces(oldSiteId));
  oldListId = wstr(restoresql::WithoutBraces(oldListId));

  // The target's taxonomy hidden list, in its root web.
  int32_t result = status::kOk;
  // Stays empty when no root web is given, the query fails or it returns no row.
  wstr targetTaxonomyList;
  if (const wstr* root = Present(targetRootWebId)) {
    RestoreStatement st(*this);
    LocalStatementText sql;
    sql.Append(kTaxonomyHiddenList);
    result = st.Run(sql, {root});
    if (result == status::kOk) {
      st.FetchOne(
          [&] {
            targetTaxonomyList = st.GetString(1, kListIdReadChars);
            return 0;
          },
          0);
    }
  }

  restoresql::FieldIdRemap ids;
  ids.oldWebId = oldWebId;
  ids.newWebId = newWebId;
  ids.oldSiteId = oldSiteId;
  ids.newSiteId = newSiteId;
  ids.oldListId = oldListId;
  ids.newListId = newListId;
  const wstr* sourceTaxonomy = Present(sourceTaxonomyHiddenListId);
  // Compared after the old ids lost their braces, as exact text, so a difference in letter case
  // counts as a different site or web.
  const bool sameSiteAndWeb = oldSiteId == newSiteId && newWebId == oldWebId;
  // Taxonomy ids are remapped only when the list moves to another site or web and the source's
  // hidden list is known. The same site with a different web is enough.
  ids.taxonomy = !sameSiteAndWeb && sourceTaxonomy;
  if (sourceTaxonomy) ids.sourceTaxonomyListId = restoresql::WithoutBraces(*sourceTaxonomy);
  ids.targetTaxonomyListId = targetTaxonomyList;
  if (sourceRootWebId) ids.sourceRootWebId = *sourceRootWebId;
  if (targetRootWebId) ids.targetRootWebId = *targetRootWebId;
  const restoresql::FieldIdCounts counts = restoresql::RemapFieldIds(text, ids);

  if (counts.webIds)
    QD_Zprintf_2(__FILE__, 0, "Replaced %d oldWebId %s in tpField With WebId %s", int(counts.webIds),
                 U8(oldWebId).c_str(), U8(newWebId).c_str());
  if (counts.siteIds)
    QD_Zprintf_2(__FILE__, 0, "Replaced %d oldSiteId %s in tpField With SiteId %s", int(counts.siteIds),
                 U8(oldSiteId).c_str(), U8(newSiteId).c_str());
  if (counts.listIds)
    QD_Zprintf_2(__FILE__, 0, "Replaced %d oldListId %s in tpField With ListId %s", int(counts.listIds),
                 U8(oldListId).c_str(), U8(newListId).c_str());
  if (counts.taxonomyLists)
    QD_Zprintf_2(__FILE__, 0, "Replaced %d oldTaxonomyHiddenListId %s in tpField With TaxonomyHiddenListId %s",
                 int(counts.taxonomyLists), U8(ids.sourceTaxonomyListId).c_str(), U8(targetTaxonomyList).c_str());
  // With nothing replaced the original bytes stay in place and are not packed again.
  if (counts.total() == 0) return result;

  uint8_t* blob = nullptr;
  uint32_t size = 0;
  // The old bytes go in beside the new text, and fields is not touched until this has succeeded,
  // so a failure leaves the old definitions usable.
  if (restoresql::BuildFieldText(text, fields.data(), &blob, &size) != status::kOk) {
    // Starts at 0, the value logged when the header cannot be read.
    uint32_t claim = 0;
    fieldblob::ReadHeader(fields.data(), size_t(fields.size()), &claim);
    QD_Zprintf_2(__FILE__, 0, "ZlibCompress returned E_ENGINE_OUT_OF_MEMORY");
    QD_Zprintf_2(__FILE__, 0, "Fields 0x%4x ''%s'' ", unsigned(claim), U8(text).c_str());
    return result;
  }
  // Read before Adopt, which puts the new buffer and size in place of the old.
  const int32_t oldSize = fields.size();
  fields.Adopt(blob, int32_t(size));
  QD_Zprintf_2(__FILE__, 0, "Remapped tp_Fieldsize %d old tp_FieldSize %d", int(size - fieldblob::kHeaderSize),
               int(oldSize));
  return result;
}

// Takes its own copies of the three byte ranges, so the caller's buffers need not outlive the
// call. RestoreListViewWebParts later works through the records and drops these copies.
void ODBCClient::AddRestoredList(ListRecord record, ByteSpan view, ByteSpan allUsersProperties,
                                 ByteSpan perUserProperties) {
  record.view = ByteBlock::CopyOf(view.data(), static_cast<uint32_t>(view.size()));
  record.allUsersProperties =
      ByteBlock::CopyOf(allUsersProperties.data(), static_cast<uint32_t>(allUsersProperties.size()));
  record.perUserProperties =
      ByteBlock::CopyOf(perUserProperties.data(), static_cast<uint32_t>(perUserProperties.size()));
  try {
    // Created with the first record, so a null list means that there is nothing to put back.
    if (!restoredLists) restoredLists = new std::vector<ListRecord>();
    restoredLists->push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    // The record's id can still be read here: when the vector cannot grow, it fails before the
    // record is moved from. Only this web part is lost and the restore goes on.
    QD_Zprintf_2(__FILE__, 0, "AddRestoredList: no memory for the record of web part %s",
                 U8(record.webPartId).c_str());
  }
}

}  // namespace sqlclient
