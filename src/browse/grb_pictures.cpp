/*
 * Points an open object at one of its image's two generated pictures, so that the reader can
 * stream it as a further object. A lookup in the directory tree leads to the picture's row, whose
 * sizes, id and location go into the block and whose item record goes into a new memento. The read
 * state is then rewound to the first part.
 */
#include "browse/grb_pictures.h"

#include <new>

#include "browse/document_lookups.h"
#include "browse/grb_content.h"
#include "browse/grb_document_obj.h"
#include "browse/grb_extra_objects.h"
#include "browse/grb_handle.h"
#include "browse/record_writers.h"
#include "browse/row_walk.h"
#include "common/engine/memento.h"
#include "common/status.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using image::FileOps;
using image::RowLocation;
using records::SqlData;

// The folder form is appended to the directory name for the row search, the path form to the
// current path for the tree lookup.
struct Suffixes {
  wview folder, path;
};
// Indexed by RenditionKind, so the order must stay thumbnail, then web rendition.
constexpr Suffixes kSuffixes[] = {{u"/_t", u"/_t/"}, {u"/_w", u"/_w/"}};

}  // namespace

// Only the last dot is folded: "a.b.png:2.0" loses ":2.0" and becomes "a.b_png.jpg".
wstr RenditionName(wview leaf) {
  if (const size_t colon = leaf.rfind(u':'); colon != wview::npos) leaf = leaf.substr(0, colon);
  const size_t dot = leaf.rfind(u'.');
  if (dot == wview::npos) return {};
  return wstr(leaf.substr(0, dot)) + u"_" + wstr(leaf.substr(dot + 1)) + u".jpg";
}

int32_t OpenPictureRenditions(_FILE_HAND_STRUCT* file, int32_t picture, int32_t which) {
  FSYS_HAND_STRUCT* hand = file ? file->hand : nullptr;
  itemfs::RestoreObjectContext* obj = itemfs::ContextOf(file);
  DBLK* b = file ? file->dblk : nullptr;
  itemfs::V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!obj || !b || !ctx || which < kThumbnail || which > kWebRendition) return kExtraObjectFailed;
  const wstr current(hand->curPath, CurrentPathChars(hand));
  const wstr dirName = b->blkDirName ? wstr(b->blkDirName) : wstr();
  const wstr leaf = b->blkBaseName ? wstr(b->blkBaseName) : wstr();

  delete obj->objectMemento;
  obj->objectMemento = new (std::nothrow) memento();
  if (!obj->objectMemento || obj->objectMemento->OpenWrite(nullptr, 0, nullptr) != status::kOk) {
    delete obj->objectMemento;
    obj->objectMemento = nullptr;
    return kExtraObjectFailed;
  }
  FileOps* docs = obj->docsCursor;
  if (docs) PutMultipleAttachments(*docs, obj->objectMemento, 0);

  const wstr name = RenditionName(leaf);
  wstr path = current;
  while (!path.empty() && path.back() == u'/') path.pop_back();
  path += kSuffixes[which].path;
  // Stays at this failure until the row is loaded; answer holds the other failures and wins at the
  // return.
  int32_t result = status::kImagePageFailure;
  int32_t answer = status::kOk;
  if (!ctx->documentsReader || !docs || !docs->RowDecoder()) {
    answer = kExtraObjectFailed;
  } else if (!name.empty() && ctx->dirCache) {
    // The search starts at the rendition folder's latest row in the tree.
    const wview treePath = wview(path).substr(0, path.size() - 1);
    itemfs::DirCacheEntry* e = nullptr;
    uint64_t position = ctx->dirCache ? ctx->dirCache->rootPath.size() : 0;  // below the tree's root
    if (ctx->dirCache->Lookup(treePath, &e, &position) == 0 && e && e->page != 0) {
      // Goes into the search as the folder's location and comes back as the picture's, which
      // LoadRow then decodes.
      RowLocation at{e->fileId ? e->fileId : uint16_t(1), e->page, e->slot};
      const wstr folder = dirName + wstr(kSuffixes[which].folder);
      if (FindDocumentByPath(*docs, folder, name, &at.file, &at.page, &at.slot) == status::kOk &&
          LoadRow(*docs, at) == status::kOk) {
        SqlData row(docs->Reader());
        b->objSize32 = uint32_t(ColumnInt(row, u"Size"));
        b->metaInfoSize = uint32_t(ColumnInt(row, u"MetaInfoSize"));
        itemfs::SetDblkString(b, &DBLK::blkRowId, ColumnText(row, u"Id"));
        // The reader's MetaCursor loads the row again from these three fields.
        b->rowFileId = at.file;
        b->rowPage = at.page;
        b->rowSlot = at.slot;
        obj->hasStream = b->objSize32 != 0 ? 1 : 0;
        result = status::kOk;
        if (ctx->isSps2013) {
          row.GetColumnRaw(u"InternalVersion", &obj->browseInternalVersion, sizeof obj->browseInternalVersion);
          int64_t next = 0;
          row.GetColumnAsInt64(u"NextBSN", &next);
          obj->bsn = uint32_t(next);
          const int32_t st = GrbPutStreamInfo(file, b);
          if (st != status::kOk && st != status::kNoMoreObjects && st != kNoStreamCursors) answer = st;
          // Decodes the picture's row again after the stream lookup, because the item record below
          // is read through the same cursor.
          LoadRow(*docs, at);
        }
        if (ctx->userDataReader) {
          SqlData docRow(docs->Reader());
          PutItemRecord(*ctx->userDataReader, obj->objectMemento, &docRow, 1);
        }
      }
    }
  }
  obj->partIndex = 0;
  obj->nextPartPending = 1;
  obj->nameHeaderPending = 0;
  obj->payloadPending = 0;
  // Both marks are written even when no rendition was found, so a missing picture is not tried
  // again: the reader's thumbnail call leaves 1 and 0, its web rendition call 1 and 1.
  obj->thumbnailSent = uint32_t(picture);
  obj->webRenditionSent = uint32_t(which);
  obj->firstBuffer = 1;
  return answer != status::kOk ? answer : result;
}

}  // namespace browse
