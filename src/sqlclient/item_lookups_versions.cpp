// The version checks of the item restore: what the restore statements do with
// a list item whose versions the target may hold already. The rows of the
// item come ordered by UIVersion; the decision sets the item-restore state
// and the version members of the client for that one item.
#include <algorithm>
#include <vector>

#include "common/status.h"
#include "itemfs/restore_context.h"
#include "sqlclient/item_lookups.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sql_templates.h"

namespace sqlclient {

namespace {

constexpr size_t kListIdChars = 64;

constexpr wchar kItemVersionRows[] =
    u"select 'V', tp_UIVersion, tp_Level, tp_Version, tp_ListId, tp_ID, tp_HasAttachment from %s "
    u"where tp_GUID = ? and tp_SiteId = ?%s order by tp_UIVersion";
constexpr wchar kDocumentItemVersionRows[] =
    u"select 'V', tp_UIVersion, tp_Level, tp_Version, tp_ListId, tp_ID, tp_HasAttachment "
    u"from AllDocs with (nolock, index(%s)) left join AllUserData with (nolock, index(%s)) %s "
    u"where tp_GUID = ? and tp_SiteId = ? and DirName = ? and tp_DeleteTransactionId = 0x order by tp_UIVersion";
constexpr wchar kJoinByName[] = u"ON (DirName = tp_DirName AND LeafName = tp_LeafName)";
constexpr wchar kJoinByDocId[] = u"ON ID = tp_DocId";

// What the target holds of the item.
struct ItemVersions {
  uint32_t maxUiVersion = 0;
  bool wantedPresent = false;
  wstr listId;
  int32_t itemId = 0;
  std::vector<int32_t> newer;  // UIVersions above the wanted one
};

int32_t ReadInt(Statement& st, SQLUSMALLINT column) {
  int32_t v = 0, ind = 0;
  if (!SQL_SUCCEEDED(st.GetInt32(column, &v, &ind)) || ind == SQL_NULL_DATA) return 0;
  return v;
}

// Reads the executed statement's rows: the largest UIVersion, whether the
// wanted one is there, the item's list and id, and the versions above the
// wanted one; raises the client's highest UIVersion seen to the largest
// tp_Version and copies the last row's attachment value into the context.
int32_t ReadVersions(ODBCClient& c, Statement& st, itemfs::RestoreObjectContext& ctx, uint32_t wanted,
                     ItemVersions& out) {
  bool any = false;
  uint32_t hasAttachment = 0;
  for (;;) {
    FetchResult r = st.Fetch();
    if (r == FetchResult::kEnd) break;
    if (r == FetchResult::kError) return st.status() ? st.status() : status::kSqlDiagUnreadable;
    any = true;
    const uint32_t ui = static_cast<uint32_t>(ReadInt(st, 2));
    const uint32_t version = static_cast<uint32_t>(ReadInt(st, 4));
    wchar list[kListIdChars] = {};
    st.GetText(5, list, kListIdChars);
    out.listId = list;
    out.itemId = ReadInt(st, 6);
    hasAttachment = static_cast<uint32_t>(ReadInt(st, 7));
    out.maxUiVersion = std::max(out.maxUiVersion, ui);
    c.highestUiVersion = std::max(c.highestUiVersion, version);
    if (ui == wanted) out.wantedPresent = true;
    if (ui > wanted) out.newer.push_back(static_cast<int32_t>(ui));
  }
  if (any) ctx.existingHasAttachment = hasAttachment;
  return status::kOk;
}

// The decision, once the rows are read.
int32_t Decide(ODBCClient& c, _FILE_HAND_STRUCT* handle, itemfs::RestoreObjectContext& ctx, const ItemVersions& v,
               const wstr& deleteSiteId, uint32_t wanted, uint8_t withVersions) {
  if (v.maxUiVersion == 0) {
    c.itemRestoreState = kItemAbsent;
    c.existingVersion = 0;
    return status::kOk;
  }
  const itemfs::RestoreSettings job = itemfs::RestoreSettingsOf(handle);
  const bool keepWithPolicy = ctx.keepExisting && (c.restorePolicy1 || c.restorePolicy2);
  if (!withVersions) {
    if (!job.overwrite && !keepWithPolicy) return status::kOk;
    c.existingVersion = c.highestUiVersion;
    c.itemRestoreState = kItemPresent;
    c.addAsVersion = 1;
    return status::kOk;
  }
  c.existingVersion = wanted;
  c.itemFound = 1;
  if (job.versionMode == itemfs::kVersionModeAddVersion) {
    // add whatever is present
  } else if (job.versionMode != itemfs::kVersionModeReplaceNewer && !keepWithPolicy) {
    if (v.wantedPresent) return status::kOk;
  } else if (wanted >= v.maxUiVersion) {
    if (wanted == v.maxUiVersion) c.uiVersionToReplace = static_cast<int32_t>(wanted);
  } else {
    // Older than the newest present: the newer versions go first, newest
    // first. A delete that fails leaves the item skipped, so no version is
    // written below versions that should be gone.
    std::vector<int32_t> newer = v.newer;
    std::sort(newer.rbegin(), newer.rend());
    newer.erase(std::unique(newer.begin(), newer.end()), newer.end());
    for (int32_t ui : newer) {
      if (int32_t s = c.DeleteItemVersion(deleteSiteId, v.listId, v.itemId, ui,
                                          static_cast<int32_t>(ctx.deleteVersionArgument))) {
        return s;
      }
    }
  }
  c.itemRestoreState = kItemPresent;
  c.addAsVersion = 0;
  c.existingVersion = c.isSps2003 ? v.maxUiVersion : v.maxUiVersion / 512;
  return status::kOk;
}

int32_t CheckVersions(ODBCClient& c, _FILE_HAND_STRUCT* handle, const wchar* sql,
                      std::initializer_list<lookups::Value> values, const wstr& deleteSiteId, uint32_t wanted,
                      uint8_t withVersions) {
  c.highestUiVersion = 1;
  c.itemRestoreState = kItemSkip;
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  Statement st(c);
  if (int32_t s = lookups::Run(st, sql, values)) return s;
  c.versionLevel = 1;
  c.existingVersion = 0;
  ItemVersions found;
  if (int32_t s = ReadVersions(c, st, *ctx, wanted, found)) return s;
  return Decide(c, handle, *ctx, found, deleteSiteId, wanted, withVersions);
}

}  // namespace

int32_t ODBCClient::CheckItemVersions(_FILE_HAND_STRUCT* handle, const wstr& siteId, const wstr& itemGuid,
                                      uint32_t wantedUIVersion, uint8_t withVersions) {
  wchar sql[kStatementChars];
  text::Format(sql, kStatementChars, kItemVersionRows, lookups::ItemsTable(*this), lookups::LiveItems(*this));
  return CheckVersions(*this, handle, sql, {itemGuid, siteId}, siteId, wantedUIVersion, withVersions);
}

int32_t ODBCClient::CheckDocumentItemVersions(_FILE_HAND_STRUCT* handle, const wstr& itemGuid, const wstr& dirName,
                                              const wstr& siteId, const wstr& deleteSiteId, uint32_t wantedUIVersion,
                                              uint8_t withVersions) {
  const bool byDocId = isSps2010 || isSps2013;
  wchar sql[kStatementChars];
  text::Format(sql, kStatementChars, kDocumentItemVersionRows, byDocId ? u"AllDocs_ParentId" : u"AllDocs_PK",
               byDocId ? u"AllUserData_ParentId" : u"AllUserData_PK", byDocId ? kJoinByDocId : kJoinByName);
  return CheckVersions(*this, handle, sql, {itemGuid, siteId, dirName}, deleteSiteId, wantedUIVersion,
                       withVersions);
}

}  // namespace sqlclient
