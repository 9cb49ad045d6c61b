// The folder object and the stream description of the browse's open
// (grb_document_obj.h).
#include "browse/grb_document_obj.h"

#include "browse/browse_tree.h"
#include "browse/document_lookups.h"
#include "browse/grb_handle.h"
#include "browse/grb_security.h"
#include "browse/list_lookups.h"
#include "browse/record_writers.h"
#include "browse/row_walk.h"
#include "browse/security_writers.h"
#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/fileops.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using image::RowLocation;
using itemfs::V2BContext;
using records::SqlData;

constexpr const char* kSource = "grb_open";

// A null configuration, job record or redirect block counts as security being off.
bool SecurityOn(const FSYS_HAND_STRUCT* hand) {
  const SPS_JOB_INFO* job = hand->cfg ? hand->cfg->spsRecord : nullptr;
  return job && job->redirect && job->redirect->securitySwitch != 0;
}

wview CurrentPath(const FSYS_HAND_STRUCT* hand) {
  return wview(hand->curPath ? hand->curPath : u"", CurrentPathChars(hand));
}

// The entry row of the current path (leading separators skipped); the
// table's first data page of file 1 when the tree has no such entry.
RowLocation EntryRow(const V2BContext* ctx, wview path) {
  RowLocation at{FileOps::kBootFile, FileOps::kFirstDataPage, 0};
  // A failed lookup resets all three fields, so a half-filled location is not used as the start
  // row.
  if (ctx->dirCache && ctx->dirCache->GetEntryNumbers(path, &at.file, &at.page, &at.slot) != 0)
    at = {FileOps::kBootFile, FileOps::kFirstDataPage, 0};
  return at;
}

void SetText(DBLK* b, char16_t* DBLK::*field, SqlData& row, wview column) {
  itemfs::SetDblkString(b, field, ColumnText(row, column));
}

}  // namespace

// The folder row is decoded first because the later writers look up by ids taken from it:
// blkSiteId and blkWebId must be in the block before the web part, site and web records are
// written. Without an image directory that whole part is skipped, while the source version and,
// where it applies, the security are still written.
int32_t GrbOpenDocumentObj(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* b) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  // This exit shares its code with the unreadable row below but leaves the memento in place.
  if (!ctx || !obj || !b) return kObjectRowUnreadable;
  const bool sps2003 = itemfs::DleOsVersion(hand->dle) == kVersion2003;
  memento* m = obj->objectMemento;
  int32_t st = status::kOk;
  wstr scopeId;
  if (!ImageDirectoryOf(hand->dle).empty()) {
    const wstr listId(text::ViewOf(b->blkListId));
    FileOps* docs = obj->docsCursor;
    wstr templateId;
    // Stays false unless the documents cursor ends up on the folder's own row; the list record is
    // then written without folder values.
    bool folderRow = false;
    // When the list's template cannot be read, the folder row is not looked up and the block keeps
    // the ids it came with.
    if (ctx->listsReader && GetListTemplate(*ctx->listsReader, listId, &templateId) == status::kOk && docs &&
        docs->RowDecoder()) {
      const RowLocation at = EntryRow(ctx, CurrentPath(hand));
      if (StartAt(*docs, at) == status::kOk) {
        if (docs->RowDecoder()->GetRow(image::DbPage::kAllColumns) != status::kOk) {
          QD_Zprintf_2(kSource, 0, "On open failed to get the row");
          // The local m still points at the destroyed memento, so the return has to follow before
          // any writer uses it.
          delete obj->objectMemento;
          obj->objectMemento = nullptr;
          return kObjectRowUnreadable;
        }
        // Taken before the template search moves the cursor: it is both the place where that
        // search starts and the row reloaded after it.
        const RowLocation folder = image::DecodedRowLocation(*docs->RowDecoder());
        SqlData row(docs->Reader());
        SetText(b, &DBLK::blkRowId, row, u"Id");
        SetText(b, &DBLK::blkSiteId, row, u"SiteId");
        SetText(b, &DBLK::blkDirName, row, u"DirName");
        SetText(b, &DBLK::blkBaseName, row, u"LeafName");
        SetText(b, &DBLK::blkWebId, row, u"WebId");
        if (templateId != kZeroGuidText) {
          // The document template is a row further on in the table.
          if (StartAt(*docs, {folder.file, folder.page, image::FoundSlotOf(folder.slot)}) == status::kOk)
            WalkRows(*docs, [&](const RowLocation&) {
            if (ColumnText(row, u"Id") != templateId) return false;
            itemfs::SetDblkString(b, &DBLK::blkSetupPath, ColumnText(row, u"SetupPath"));
            return true;
          });
          // The list record takes the folder's own row, not the row the
          // search ended on.
          folderRow = LoadRow(*docs, folder) == status::kOk;
        } else {
          folderRow = true;
        }
      }
    }
    SqlData folderValues(docs ? docs->Reader() : nullptr);
    if (ctx->listsReader) PutListRecord(*ctx->listsReader, listId, m, 1, folderRow ? &folderValues : nullptr);
    if (!sps2003 && ctx->listsReader) GetListScopeId(*ctx->listsReader, &scopeId, listId);
    if (ctx->webPartsReader) PutWebPartsOfPage(*ctx->webPartsReader, text::ViewOf(b->blkSiteId), listId, m);
    if (ctx->sitesReader) PutSiteRecord(*ctx->sitesReader, text::ViewOf(b->blkSiteId), m);
    // Only this status is kept; those of the list, web part and site writers do not reach the
    // caller.
    if (ctx->websReader) st = PutWebRecord(*ctx->websReader, text::ViewOf(b->blkWebId), m);
  }
  static const wstr kNoVersion;
  if (ctx->websReader) PutSourceVersion(*ctx->websReader, m, ctx->targetVersion ? *ctx->targetVersion : kNoVersion);
  // When security is written, its status takes the place of the web record's.
  if (!sps2003 && SecurityOn(hand))
    st = GrbPutSecurity(hand, m, text::ViewOf(b->blkSiteId), text::ViewOf(b->blkWebId), 0, scopeId);
  return st;
}

int32_t GrbPutStreamInfo(_FILE_HAND_STRUCT* file, DBLK* b) {
  itemfs::RestoreObjectContext* obj = itemfs::ContextOf(file);
  V2BContext* ctx = file ? itemfs::V2BContextOf(file->hand) : nullptr;
  if (!obj || !ctx || !b) return kNoStreamCursors;
  // A current document or an attachment is looked up with version 0, any other with its own
  // version: blkVersion 512 with both flags clear asks for 512.
  const uint32_t histVersion = b->currentFlag || obj->isAttachment ? 0 : b->blkVersion;
  if (!obj->streamsCursor || !obj->itemsCursor || !ctx->docsToStreamsReader) return kNoStreamCursors;
  const wview siteId = text::ViewOf(b->blkSiteId), docId = text::ViewOf(b->blkRowId);
  uint64_t bsn = obj->bsn, streamId = 0;
  int32_t st = GetMultipleStreamIds(*ctx->docsToStreamsReader, siteId, docId, &bsn, &streamId, histVersion);
  // A document's NextBSN names the stream to be written next: when the open
  // starts there, the newest stream is the one below it (as the content
  // fetch has it).
  if (st != status::kOk && bsn == b->nextBsn && bsn > 1) {
    uint64_t below = bsn - 1;
    if (GetMultipleStreamIds(*ctx->docsToStreamsReader, siteId, docId, &below, &streamId, histVersion) ==
        status::kOk) {
      bsn = below;
      st = status::kOk;
    }
  }
  if (st != status::kOk) return st;
  // Settled before the type and size are read. OpenNextStreamObj counts down from this value, so 4
  // here makes its next try 3.
  obj->bsn = uint32_t(bsn);
  int32_t size = 0, type = 0;
  st = GetDocStreamInfo(*obj->streamsCursor, docId, uint32_t(bsn), &size, &type);
  if (st != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to get stream type and size");
    return st;
  }
  memento* m = obj->objectMemento;
  FileOps& items = *obj->itemsCursor;
  st = PutMultipleStreamTypeSize(items, m, type, size);
  if (st != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to set stream type and size in memento");
    return st;
  }
  // The flag is the switch as it stands on entry; OpenNextStreamObj sets WantDocumentStreams only
  // after this function has returned.
  st = PutMultipleStreams(items, m, ctx->WantDocumentStreams ? 1 : 0);
  if (st != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to setting multiple stream flag");
    return st;
  }
  st = PutMultipleStreamIdBsn(items, m, streamId, bsn);
  if (st != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to set stream ID in memento");
    return st;
  }
  return status::kOk;
}

}  // namespace browse
