/*
 * Fills an object's memento with the records that surround it: a full set for a web, a shorter one
 * for a list and the junctions for an item. GrbOpenWebObj is the main path and calls on the XML
 * readers, the hidden taxonomy list's walk and the security writer. The work goes through table
 * cursors kept on the context or the object, and a missing cursor skips its record instead of
 * failing the open. The list walk borrows cursors already in use, so it puts them back afterwards.
 */
#include "browse/grb_web_obj.h"

#include <memory>
#include <new>

#include "browse/browse_tree.h"
#include "browse/document_lookups.h"
#include "browse/grb_handle.h"
#include "browse/grb_security.h"
#include "browse/list_lookups.h"
#include "browse/record_writers.h"
#include "browse/row_walk.h"
#include "browse/security_writers.h"
#include "browse/user_data_walks.h"
#include "common/engine/memento.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/fileops.h"
#include "image/record_helpers.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "sqlclient/catalog_memento.h"

namespace browse {

namespace {

using image::FileOps;
using image::RowLocation;
using itemfs::V2BContext;
using records::SqlData;

constexpr const wchar* kTableInfoFile = u"sps_table_info.txt";
constexpr wview kTaxonomyList = u"/Lists/TaxonomyHiddenList";
constexpr int16_t kEntrySite = 2;
constexpr int16_t kEntryList = 1;
constexpr uint32_t kIpcBrowse = 2;

// Just the low 16 bits carry the kind: 0x00010002 gives 2. A null block gives 0, which is neither
// kEntrySite nor kEntryList.
int16_t EntryKind(const DBLK* b) { return b ? int16_t(b->entryKind & 0xFFFF) : 0; }

wview CurrentPath(const FSYS_HAND_STRUCT* hand) { return wview(hand->curPath ? hand->curPath : u"", CurrentPathChars(hand)); }

wview SkipSeparators(wview p) {
  while (!p.empty() && p.front() == u'/') p.remove_prefix(1);
  return p;
}

// Security restore on: the restore options exist and carry the switch.
bool SecurityOn(const FSYS_HAND_STRUCT* hand) {
  const SPS_JOB_INFO* job = hand->cfg ? hand->cfg->spsRecord : nullptr;
  return job && job->redirect && job->redirect->securitySwitch != 0;
}

const wstr& TargetVersion(const V2BContext* ctx) {
  static const wstr none;
  return ctx->targetVersion ? *ctx->targetVersion : none;
}

// The record and reading position of one of the two XML readers.
using XmlReader = int32_t (*)(memento*, uint64_t*, const wchar*, wstr&);

// The context's fields come in as member pointers, so that each of the two texts has its own
// record and position. `record` refers to the context's field itself, so what is opened here is
// found again by the next call, and the reader is handed the kept position.
int32_t ReadRecordedXml(FSYS_HAND_STRUCT* hand, memento* V2BContext::*recordField,
                        uint64_t V2BContext::*positionField, XmlReader read, wview sitePath, wstr* out) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!ctx) return status::kGeneralFailure;
  memento*& record = ctx->*recordField;
  if (!record) {
    const wview imageDir = ImageDirectoryOf(hand->dle);
    if (imageDir.empty() && hand->ipc && hand->ipc->kind == kIpcBrowse && hand->ipc->record) {
      record = hand->ipc->record;  // stays the operation object's
    } else {
      const wstr dir(imageDir);
      record = new (std::nothrow) memento(dir.c_str());
      // Kept even when the file does not open: the reader then answers.
      if (record) record->OpenRead(kTableInfoFile, 0);
    }
  }
  if (!record) return status::kGeneralFailure;
  const wstr site(sitePath);
  return read(record, &(ctx->*positionField), site.c_str(), *out);
}

// Where a cursor's row decoder stands: its last decoded row.
RowLocation Standing(const FileOps* ops) {
  return ops && ops->RowDecoder() ? image::DecodedRowLocation(*ops->RowDecoder()) : RowLocation{};
}
void PutBack(FileOps* ops, const RowLocation& at) {
  if (ops) ops->SeekRow(at.file, at.page, at.slot);
}

// DirName begins with the folder: equal, or the folder and a '/'.
bool InFolder(wview dirName, wview folder) {
  // The character after the match has to be a '/', or a neighbour would pass: the folder "a/Lists"
  // takes "A/lists/x" but not "a/Lists2". Case is ignored.
  if (dirName.size() < folder.size() || !text::EqualsI(dirName.substr(0, folder.size()), folder)) return false;
  return dirName.size() == folder.size() || dirName[folder.size()] == u'/';
}

}  // namespace

int32_t GrbPutSiteCollectionXml(FSYS_HAND_STRUCT* hand, wview sitePath, wstr* out) {
  return ReadRecordedXml(hand, &V2BContext::tableOffsetRecord, &V2BContext::tableOffsetPosition,
                         sqlclient::ReadSiteCollectionXml, sitePath, out);
}

int32_t GrbPutUserProfileXml(FSYS_HAND_STRUCT* hand, wview sitePath, wstr* out) {
  return ReadRecordedXml(hand, &V2BContext::profileOffsetRecord, &V2BContext::profileOffsetPosition,
                         sqlclient::ReadUserProfileXml, sitePath, out);
}

// Starts at the list's directory entry and walks the document rows from there, looking up each
// item's user data row by its id and writing the item from both rows. In the callback, true ends
// the walk and false goes on to the next row. The walk ends at a row of another site or, once the
// list has begun, at one outside its folder. Finding nothing still gives 0.
int32_t GrbOpenListItems(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!ctx || !obj || !ctx->dirCache) return status::kOk;
  FileOps* docs = obj->docsCursor;
  FileOps* items = ctx->userDataReader;
  const RowLocation docsAt = Standing(docs), itemsAt = Standing(items);
  if (!docs || !docs->RowDecoder() || !items || !items->RowDecoder()) return status::kOk;

  const wstr listPath = wstr(CurrentPath(hand)) + wstr(kTaxonomyList);
  wstr listId;
  ctx->dirCache->GetSecondInheritedId(listPath, listId);
  uint16_t file = 0, slot = 0;
  uint32_t page = 0;
  ctx->dirCache->GetEntryNumbers(SkipSeparators(listPath), &file, &page, &slot);
  docs->SeekRow(FileOps::kBootFile, FileOps::kFirstDataPage, 0);
  if (docs->LoadPage(file, page, slot) == status::kOk) {
    SqlData row(docs->Reader());
    SqlData itemRow(items->Reader());
    wstr siteId, folder, work;
    bool first = true, listBegan = false;
    WalkRows(*docs, [&](const RowLocation& at) {
      const wstr rowSite = ColumnText(row, u"SiteId");
      const wstr dirName = ColumnText(row, u"DirName");
      if (first) {
        first = false;
        siteId = rowSite;
      }
      if (rowSite != siteId) return true;
      if (listBegan && !InFolder(dirName, folder)) return true;
      if (!text::EqualsI(ColumnText(row, u"ListId"), listId)) return false;  // one row of another list is passed over
      if (!listBegan) {
        // The list's folder: its root folder's path, or the folder of its first item.
        listBegan = true;
        const wstr leaf = ColumnText(row, u"LeafName");
        // A root folder row with DirName "a/Lists" gives the folder "a/Lists/TaxonomyHiddenList".
        // With an empty DirName the leaf is used alone, so that no leading '/' gets in.
        folder = text::EqualsI(leaf, kTaxonomyList.substr(kTaxonomyList.rfind(u'/') + 1))
                     ? (dirName.empty() ? leaf : dirName + u"/" + leaf)
                     : dirName;
      }
      uint32_t rowId = 0;
      if (row.FindColumn(u"DocLibRowId")) rowId = uint32_t(ColumnInt(row, u"DocLibRowId"));
      if (rowId == 0) return false;
      int16_t version = 0;
      row.GetColumnAsShort(u"Version", &version);
      if (SetUserDataItemById(*items, listId, rowId, uint16_t(version), &work, nullptr, true) == -1) return false;
      PutListItemFromSavedRow(*items, obj->objectMemento, &itemRow, &row, nullptr, 1, docs);
      // The writer may read large values through the documents cursor:
      // stand behind this row again.
      docs->SeekRow(at.file, at.page, image::FoundSlotOf(at.slot));
      return false;
    });
  }
  PutBack(docs, docsAt);
  PutBack(items, itemsAt);
  return status::kOk;
}

// The answer comes from the security step alone. What the other steps return is not looked at, so
// a failure in one of them does not stop the open.
int32_t GrbOpenWebObj(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!ctx || !obj || !block) return status::kOk;
  memento* m = obj->objectMemento;
  const bool sps2003 = itemfs::DleOsVersion(hand->dle) == kVersion2003;
  const wview siteId = text::ViewOf(block->blkSiteId), webId = text::ViewOf(block->blkWebId);
  // The entry kind is a first answer that stands when there is no image directory or no web
  // reader; otherwise IsRootWeb decides, after the root web list has been loaded.
  bool root = EntryKind(block) == kEntrySite;
  wstr scopeId;
  if (!ImageDirectoryOf(hand->dle).empty()) {
    if (ctx->websReader) {
      ctx->websReader->LoadRootWebList();
      root = IsRootWeb(*ctx->websReader, webId);
      if (!sps2003) GetWebScopeId(*ctx->websReader, &scopeId, webId);
    }
    auto site = [&] {
      if (ctx->sitesReader) PutSiteRecord(*ctx->sitesReader, siteId, m);
    };
    auto web = [&] {
      if (ctx->websReader) PutWebRecord(*ctx->websReader, webId, m);
    };
    // The site record goes first for a root web and second for another web, and the site's users
    // are added for a root web alone.
    if (root) {
      site();
      web();
      if (ctx->userInfoReader) PutUsersOfSite(*ctx->userInfoReader, siteId, m);
    } else {
      web();
      site();
    }
    if (ctx->navNodesReader) PutNavNodes(*ctx->navNodesReader, siteId, webId, m);
    if (!sps2003 && ctx->featuresReader) PutFeatures(*ctx->featuresReader, siteId, webId, m, root);
  }
  // Stands outside the image directory test, so the source version is also written for an open
  // without one.
  if (ctx->websReader) PutSourceVersion(*ctx->websReader, m, TargetVersion(ctx));

  const wview path = CurrentPath(hand);
  if (ctx->isSps2013 && root && ctx->sitesReader) {
    wstr sitePath;
    if (ctx->dirCache) ctx->dirCache->GetEntryDisplayPath(path, sitePath);
    if (sitePath == u" ") sitePath = u"/";
    // A reader that fails leaves its text empty; the records are written.
    wstr collection, profile;
    GrbPutSiteCollectionXml(hand, sitePath, &collection);
    PutWebPartsXml(*ctx->sitesReader, m, collection);
    GrbPutUserProfileXml(hand, sitePath, &profile);
    PutSiteCollectionMetadataXml(*ctx->sitesReader, m, profile);
  }

  if (ctx->dirCache) {
    // The list's own entry is looked up before the call because GrbOpenListItems relies on it
    // being there and does not test for it.
    const int32_t kind = ctx->dirCache->GetEntryKind(SkipSeparators(path));
    uint16_t file = 0;
    if ((kind == 2 || kind == 4) &&
        ctx->dirCache->GetEntryNumbers(SkipSeparators(wstr(path) + wstr(kTaxonomyList)), &file, nullptr, nullptr) ==
            0)
      GrbOpenListItems(hand, obj);
  }

  // A list entry gets no security from here. `root` becomes the site flag, which lets the site's
  // groups be written, and on a newer image an empty scopeId leaves out the role assignments.
  if (EntryKind(block) != kEntryList && SecurityOn(hand))
    return GrbPutSecurity(hand, m, siteId, webId, root ? 1 : 0, scopeId);
  return status::kOk;
}

// Gives a list's object its site, web and list records in that order, then the source version.
// Without an image directory nothing is written, and the answer is 0 either way.
int32_t GrbPutListContext(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!ctx || !obj || !block || ImageDirectoryOf(hand->dle).empty()) return status::kOk;
  memento* m = obj->objectMemento;
  if (ctx->sitesReader) PutSiteRecord(*ctx->sitesReader, text::ViewOf(block->blkSiteId), m);
  if (ctx->websReader) PutWebRecord(*ctx->websReader, text::ViewOf(block->blkWebId), m);
  if (ctx->listsReader) PutListRecord(*ctx->listsReader, text::ViewOf(block->blkListId), m, 1, nullptr);
  if (ctx->websReader) PutSourceVersion(*ctx->websReader, m, TargetVersion(ctx));
  return status::kOk;
}

int32_t GrbPutItemJunctions(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext*, DBLK*, memento* m, wview folder,
                            wview leafName, wview docId) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  FileOps* junctions = ctx ? ctx->junctionsReader : nullptr;
  if (!junctions || !junctions->RowDecoder()) return status::kOk;
  if (StartAtFirstDataPage(*junctions) != status::kOk) return status::kOk;  // no rows
  // ctx needs no test here, since a null one would have left junctions null and returned above.
  // The status of PutJunctions is passed on, while a table without rows has already given 0.
  return PutJunctions(*junctions, folder, leafName, m, docId, ctx->isSps2010 || ctx->isSps2013);
}

}  // namespace browse
