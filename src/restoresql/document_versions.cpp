// Document version resolution: what the target holds of a document decides
// whether its row is added, updated, added as a new version or left alone,
// and which version and level it is to carry.
#include <algorithm>
#include <iterator>

#include "common/engine/records.h"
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

// The markers take directory, leaf name, page document id and site id in that order. The site id
// comes last because its marker stands inside the loop, where one bound value serves each pass.
// The cursor hands the procedure one web part at a time with that part's own level and user.
constexpr const wchar* kDeletePageWebParts =
    u"declare @DirName nvarchar(256) declare @LeafName nvarchar(128) declare @WebPartId uniqueidentifier "
    u"declare @Level tinyint declare @UserId int set @DirName = ? set @LeafName = ? "
    u"declare cwebparts cursor for select tp_Id, tp_Level, tp_userid from AllWebParts where tp_pageurlid = ? "
    u"open cwebparts fetch next from cwebparts into @WebPartId, @Level, @UserId "
    u"while @@FETCH_STATUS = 0 begin "
    u"exec proc_DeleteWebPart ?, @DirName, @LeafName, @Level, @UserId, @WebPartId "
    u"fetch next from cwebparts into @WebPartId, @Level, @UserId end "
    u"close cwebparts deallocate cwebparts";

// The lists whose pages at the site's own URL path are never rewritten.
constexpr uint16_t kPageListTemplates[] = {21, 22};
constexpr wview kSocialFolder = u"/Social";
constexpr wview kPageExtension = u".aspx";
constexpr size_t kDocIdChars = 64;

// A missing link anywhere in the chain answers kind 0, so the caller needs no null tests of its
// own.
uint32_t RedirectKindOf(const _FILE_HAND_STRUCT* handle) {
  if (!handle || !handle->hand || !handle->hand->cfg || !handle->hand->cfg->spsRecord ||
      !handle->hand->cfg->spsRecord->redirect) {
    return 0;
  }
  return handle->hand->cfg->spsRecord->redirect->kind;
}

uint32_t DocLibMarkerOf(const _FILE_HAND_STRUCT* handle) {
  return handle && handle->dblk ? handle->dblk->docLibMarker : 0;
}

}  // namespace

// The verdict is left in itemRestoreState: 1 adds the document, 2 changes what is there, 3 leaves
// it alone. The order of steps is fixed: the names are settled first because the version query
// searches by them, then the rows decide the verdict, and last the page rules may turn it into 3.
// dirName and leafName are changed in the caller's own strings.
int32_t ODBCClient::ResolveDocumentVersions(_FILE_HAND_STRUCT* handle, const wstr& siteId, wstr& dirName,
                                            wstr& leafName, int32_t uiVersion, uint8_t keepsVersions,
                                            uint8_t levelFollowsVersion, const wstr& itemGuid) {
  const itemfs::RestoreObjectContext* ctx = itemfs::ContextOf(handle);
  if (!ctx) return status::kBadParameter;
  const Target t = TargetOf(*this);
  const bool is2003 = t == Target::k2003;
  const bool follows = levelFollowsVersion != 0, keeps = keepsVersions != 0;
  const itemfs::RestoreSettings job = itemfs::RestoreSettingsOf(handle);
  const uint32_t marker = DocLibMarkerOf(handle);
  const bool containerPage = ctx->isPage && (webRestore || listRestore);

  // Despite its name this follows the version column, not the UI version; starting at 1 keeps it
  // from ever falling below 1.
  highestUiVersion = 1;
  if (dirName == u"/") dirName.clear();
  if (!is2003 || hostedMode) {
    wstr siteUrl;
    // The site's own URL given as a directory means the root, which is searched as an empty
    // directory name, just like "/".
    if (GetSiteUrlAndHostHeader(siteId, siteUrl) && !siteUrl.empty() && text::EqualsI(dirName, siteUrl)) {
      dirName.clear();
    }
  }
  majorVersion = follows && docstatements::IsMajorUiVersion(uint32_t(uiVersion)) ? 1 : 0;
  // The GUID finds the name the item bears on the target, whatever the list. An empty name can
  // come with kOk and must not wipe the one passed in.
  if (!is2003 && !itemGuid.empty() && !ctx->multipleAttachments && !ctx->hasAttachment) {
    wstr found;
    if (GetItemLeafName(itemGuid, found, u"") == status::kOk && !found.empty()) leafName = found;
  }

  // This stays 3 when the query below fails, and when the document exists but neither version
  // keeping, overwriting nor a container page calls for a change.
  itemRestoreState = 3;
  int32_t highestUi = 0;
  bool present = false, backedUpPresent = false;
  wstr docId;
  {
    LocalStatementText sql;
    sql.AppendRow(SqlTemplates::ByVersion(*this, SqlTemplates::kDocVersions2003, SqlTemplates::kDocVersions2007,
                                          SqlTemplates::kDocVersions2010, SqlTemplates::kDocVersions2010));
    RestoreStatement st(*this);
    if (int32_t s = st.Run(sql, {&siteId, &dirName, &leafName})) return s;
    versionLevel = 1;
    existingVersion = 0;
    // Rows of a 2003 target carry no level, so version and id each stand one column earlier.
    const SQLUSMALLINT versionColumn = is2003 ? 3 : 4, idColumn = is2003 ? 4 : 5;
    while (st.Fetch() == FetchResult::kRow) {
      int32_t ui = 0, level = 0, version = 0;
      st.GetInt32(2, &ui);
      if (!is2003) st.GetInt32(3, &level);
      st.GetInt32(versionColumn, &version);
      docId = st.GetString(idColumn, kDocIdChars);
      // The highest starts at 0, so only a row with a UI version above 0 marks the document as
      // present.
      if (ui > highestUi) {
        highestUi = ui;
        present = true;
      }
      if (!is2003 && !keeps) versionLevel = uint32_t(level);
      if (version > int32_t(highestUiVersion)) highestUiVersion = uint32_t(version);
      if (ui == uiVersion) backedUpPresent = true;
    }
  }
  highestUiVersionPresent[0] = highestUiVersionPresent[1] = highestUi;
  // This overrides the level taken from the rows. If no row was found, the branch for an absent
  // document sets the level again.
  if (!is2003 && follows) {
    versionLevel = docstatements::IsMajorUiVersion(uint32_t(highestUi)) && marker == 0 ? 1 : 2;
  }

  int32_t result = status::kOk;
  auto replaceInPlace = [&] {
    existingVersion = highestUiVersion;
    if (follows) highestVersionCopy = highestUiVersion;
  };
  if (!present) {
    itemRestoreState = 1;
    existingVersion = 0;
    versionLevel = 1;
    if (!is2003 && keeps && follows) {
      highestUiVersion = highestVersionCopy = 1;
      versionLevel = 2;
    }
  } else if (keeps) {
    // This value lasts only where the backed-up version is already on the target; the other
    // branches put highestUiVersion in its place.
    existingVersion = uint32_t(uiVersion);
    itemRestoreState = 2;
    overwriteInPlace = 0;
    if (job.versionMode == docstatements::kDocVersionOptionReplaceInPlace || marker) {
      replaceInPlace();
    } else if (job.versionMode == docstatements::kDocVersionOptionAddAsVersion || containerPage) {
      existingVersion = highestUiVersion;
      // A failed delete is kept in result and returned at the end, while the remaining fields are
      // still set.
      if (uiVersion < highestUi) result = DeleteDocumentVersion(handle, siteId, dirName, leafName, uiVersion);
      if (follows) highestVersionCopy = highestUiVersion;
      // With 1024 as the highest UI version on the target, a backed-up 1024 is marked for
      // replacement, a lower one only if it is major and levels follow versions, and 1536 leaves
      // uiVersionToReplace as it was.
      if (uiVersion == highestUi ||
          (uiVersion < highestUi && docstatements::IsMajorUiVersion(uint32_t(uiVersion)) && follows)) {
        uiVersionToReplace = uiVersion;
      }
    } else if (backedUpPresent) {
      itemRestoreState = 3;
    } else {
      replaceInPlace();
    }
  } else if (job.overwrite || containerPage) {
    itemRestoreState = 2;
    overwriteInPlace = 1;
    existingVersion = highestUiVersion;
  }

  if (t == Target::k2013 &&
      std::find(std::begin(kPageListTemplates), std::end(kPageListTemplates), ctx->listTemplate) !=
          std::end(kPageListTemplates)) {
    const wstr urlPath = itemfs::TextOf(ctx->urlPath);
    const bool page = leafName.find(kPageExtension) != wstr::npos;
    // Without the test for an empty path, a root page, whose dirName was cleared above, would
    // match it.
    if (!urlPath.empty() && urlPath == dirName && page) itemRestoreState = 3;
    if (page && dirName == urlPath + wstr(kSocialFolder)) itemRestoreState = 3;
  }
  // A list restore clears the web parts even of a page in state 3. A page redirected to another
  // place keeps its web parts and is not restored.
  if (!is2003 && ctx->isPage && !docId.empty() && (itemRestoreState != 3 || listRestore)) {
    if (RedirectKindOf(handle) == docstatements::kRedirectToOtherPlace) {
      itemRestoreState = 3;
    } else {
      DeletePageWebParts(siteId, docId, dirName, leafName);
    }
  }
  return result;
}

// Targets other than 2013 answer kOk with nothing deleted.
int32_t ODBCClient::DeletePageWebParts(const wstr& siteId, const wstr& pageDocId, const wstr& dirName,
                                       const wstr& leafName) {
  if (TargetOf(*this) != Target::k2013) return status::kOk;
  LocalStatementText sql;
  sql.Append(kDeletePageWebParts);
  RestoreStatement st(*this);
  return st.Run(sql, {&dirName, &leafName, &pageDocId, &siteId});
}

}  // namespace sqlclient
