#include "browse/grb_content.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "browse/browse_tree.h"
#include "browse/document_lookups.h"
#include "browse/list_lookups.h"
#include "browse/row_walk.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/column_layout.h"
#include "image/guid_index.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using image::FileOps;
using image::RowLocation;
using itemfs::RestoreObjectContext;
using itemfs::V2BContext;
using records::SqlData;

constexpr const char* kSource = "src/browse/grb_content.cpp";
constexpr uint8_t kFileBlock = 9;
constexpr int32_t kDocLevelAny = 1;

void FreeReadState(void* p) { delete static_cast<ObjectReadState*>(p); }

bool Is2003(const FSYS_HAND_STRUCT* hand) { return itemfs::DleOsVersion(hand->dle) == kVersion2003; }
bool IsStaged(const FSYS_HAND_STRUCT* hand) { return itemfs::DleOsId(hand->dle) == itemfs::kOsIdStaged; }

int64_t ColumnInt64Of(SqlData& row, wview column) {
  int64_t v = 0;
  row.GetColumnAsInt64(column, &v);
  return v;
}

// "dir\leaf (id)" of the block, for the messages.
std::string DocumentName(const DBLK* b, bool withId) {
  std::string s = text::ToUtf8(text::FromPtr(b->blkDirName)) + "\\" + text::ToUtf8(text::FromPtr(b->blkBaseName));
  if (withId) s += " (" + text::ToUtf8(text::FromPtr(b->blkRowId)) + ")";
  return s;
}

// The block's own row (the row's own slot).
RowLocation BlockRow(const DBLK* b) { return {uint16_t(b->rowFileId), b->rowPage, uint16_t(b->rowSlot)}; }

// The value of "Content" in the current row: its kind (-1 when missing), its
// large-value root and its in-row length.
struct ContentRef {
  int64_t kind = -1;
  image::LargeValueRoot root;
  uint32_t inRowLength = 0;
};
ContentRef ContentOf(FileOps& ops) {
  ContentRef r;
  SqlData row(ops.Reader());
  if (!row.FindColumn(u"Content") || !row.CurrentColumn()) return r;
  const image::ColumnLayout& c = image::RowValue(*row.CurrentColumn());
  if (c.isNull) return r;
  r.kind = image::ValueKind(c);
  r.root = image::GetLargeValueRoot(c);
  if (r.kind == image::kValueInRow) r.inRowLength = image::StoredLength(c);
  return r;
}

// The stream row of the document in the current row's table, from `start`
// on (2013 by BSN, 2010 by InternalVersion, older by Level). 0, or
// kContentUnreadable at the table's end.
int32_t ScanStreamRow(FSYS_HAND_STRUCT* hand, const V2BContext* ctx, FileOps& ops, const RestoreObjectContext& obj,
                      const DBLK* b, const RowLocation& start, uint64_t bsn) {
  const bool is2013 = ctx->isSps2013, is2010 = ctx->isSps2010;
  const wstr id = text::FromPtr(b->blkRowId);
  SqlData row(ops.Reader());
  int32_t st = StartAt(ops, start);
  if (st == status::kOk) {
    st = WalkRows(ops, [&](const RowLocation&) {
      if (is2010) {
        uint8_t rbs[16];
        if (row.GetData(u"RbsId", rbs, sizeof rbs) > 0)
          QD_Zprintf_2(kSource, 0, "Item %s may have a broken link upon restore", DocumentName(b, false).c_str());
      }
      if (ColumnText(row, is2013 ? u"DocId" : u"Id") != id) return false;
      if (is2013) {
        int64_t v = 0;
        if (row.FindColumn(u"BSN") && row.CurrentColumn() && !image::RowValue(*row.CurrentColumn()).isNull &&
            row.GetColumnAsInt64(u"BSN", &v) == status::kOk && uint64_t(v) != bsn)
          return false;
      } else if (is2010) {
        if (ColumnInt(row, u"InternalVersion") != obj.browseInternalVersion) return false;
      } else if (obj.docLevel != kDocLevelAny) {
        int32_t level = 0;
        row.GetColumnRaw(u"Level", &level, 1);
        if (level != obj.docLevel) return false;
      }
      return true;
    });
  }
  if (st == status::kOk) return status::kOk;
  QD_Zprintf_2(kSource, 0, "Could not find the document stream for: %s", DocumentName(b, true).c_str());
  (void)hand;
  return kContentUnreadable;
}

// The document has a stream row with that BSN (2013), from `start` on.
bool HasStreamRow(FileOps& ops, const DBLK* b, const RowLocation& start, uint64_t bsn) {
  const wstr id = text::FromPtr(b->blkRowId);
  SqlData row(ops.Reader());
  if (StartAt(ops, start) != status::kOk) return false;
  return WalkRows(ops, [&](const RowLocation&) {
           return ColumnText(row, u"DocId") == id && uint64_t(ColumnInt64Of(row, u"BSN")) == bsn;
         }) == status::kOk;
}

// Places the content cursor on the row that holds the object's content
// (for a BSN stream: the stream `bsn`). 0 or the failure, traced.
int32_t FindContentRow(FSYS_HAND_STRUCT* hand, RestoreObjectContext& obj, const DBLK* b, FileOps& ops,
                       uint64_t bsn) {
  const V2BContext* ctx = itemfs::V2BContextOf(hand);
  const bool is2013 = ctx->isSps2013;
  RowLocation at = BlockRow(b);
  const bool streamTable = &ops == obj.streamsCursor;
  if (IsStaged(hand) && streamTable) {
    if (GetRowLocationByGuid(ops, text::FromPtr(b->blkRowId), &at.file, &at.page, &at.slot,
                             int(image::GuidIndexKind::Documents)) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "Find record in list failed in getting page and row for content data.");
      return kReadFailed;
    }
  }
  if (!ops.RowDecoder() || ops.LoadPage(at.file, at.page, at.slot) != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Fetch Documet: failed in reading content data.");
    return kReadFailed;
  }
  const bool rendition = obj.thumbnailSent || obj.webRenditionSent;
  const bool scan = streamTable && (is2013 || (!rendition && (ctx->isSps2010 || b->historyFlag == 0)));
  if (!scan) {
    if (LoadRow(ops, at) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "Fetch Documet: failed in reading content data.");
      return kReadFailed;
    }
    return status::kOk;
  }
  // A document's NextBSN names the stream to be written next: when the open
  // starts there, the newest stream is the one below it.
  if (is2013 && bsn == b->nextBsn && bsn > 1 && !HasStreamRow(ops, b, at, bsn)) {
    --bsn;
    if (&ops == obj.streamsCursor && obj.bsn == bsn + 1) obj.bsn = uint32_t(bsn);
  }
  return ScanStreamRow(hand, ctx, ops, obj, b, at, bsn);
  if (LoadRow(ops, at) != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Fetch Documet: failed in reading content data.");
    return kReadFailed;
  }
  return status::kOk;
}

// The history version the object's streams are filed under.
uint32_t HistoryVersion(const RestoreObjectContext& obj, const DBLK* b) {
  return b->currentFlag != 0 || obj.isAttachment ? 0 : b->blkVersion;
}

// The Size of stream `bsn` of the document, -1 when there is none.
int64_t StreamSize(FileOps& ops, wview docId, uint64_t bsn) {
  int32_t size = 0, type = 0;
  if (bsn > UINT32_MAX || GetDocStreamInfo(ops, docId, uint32_t(bsn), &size, &type) != status::kOk) return -1;
  return size < 0 ? 0 : size;
}

// Bytes of a stream that remain once its header and trailer are stripped.
uint64_t StrippedSize(uint64_t streamSize) {
  constexpr uint64_t kFrame = kBsnStreamHeaderBytes + kBsnStreamTrailerBytes;
  return streamSize > kFrame ? streamSize - kFrame : 0;
}

// Opens the content of the stream row the cursor stands on: a large value
// into the reader, a value held in the row copied whole.
int32_t OpenStreamValue(ObjectReadState& s, FileOps& ops) {
  const ContentRef ref = ContentOf(ops);
  s.inRowStream.clear();
  s.streamLarge = false;
  s.streamOffset = 0;
  SqlData row(ops.Reader());
  if (ref.root.pageId != 0 && ref.kind != image::kValueInRow) {
    row.FindColumn(u"Content");
    s.contentPages = image::FileOpsPages(&ops);
    if (s.content.OpenColumnValue(*row.CurrentColumn()) != status::kOk) return kContentUnreadable;
    s.streamLarge = true;
  } else if (ref.kind == image::kValueInRow && ref.inRowLength > 0) {
    s.inRowStream.resize(ref.inRowLength);
    s.inRowStream.resize(size_t(row.GetData(u"Content", s.inRowStream.data(), s.inRowStream.size())));
  }
  return status::kOk;
}

// Positions stream `bsn` of the document: its row, its size and its value.
int32_t PositionStream(FSYS_HAND_STRUCT* hand, RestoreObjectContext& obj, const DBLK* b, FileOps& ops,
                       ObjectReadState& s, uint64_t bsn) {
  const int64_t size = StreamSize(ops, text::FromPtr(b->blkRowId), bsn);
  if (size < 0) return kContentUnreadable;
  int32_t st = FindContentRow(hand, obj, b, ops, bsn);
  if (st != status::kOk) return st;
  st = OpenStreamValue(s, ops);
  if (st != status::kOk) return st;
  s.bsn = bsn;
  s.streamSize = uint64_t(size);
  obj.streamBytesLeft = int32_t(std::min<uint64_t>(uint64_t(size), INT32_MAX));
  return status::kOk;
}

// File-system target mode: the document's first stream (by its history
// version's DocsToStreams row when there is one), the sizes of its
// consecutive streams, and the first one positioned. *size the document.
int32_t FetchStreams(FSYS_HAND_STRUCT* hand, RestoreObjectContext& obj, DBLK* b, FileOps& ops, ObjectReadState& s,
                     uint32_t* size) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  const wstr id = text::FromPtr(b->blkRowId);
  uint64_t first = obj.bsn;
  if (ctx->docsToStreamsReader) {
    uint64_t found = first;
    bool same = true;
    if (GetDocStreamByHistVersion(*ctx->docsToStreamsReader, text::FromPtr(b->blkSiteId), id, HistoryVersion(obj, b),
                                  &found, &same) == status::kOk &&
        !same)
      first = found - 1;  // the lookup answers the row's BSN plus one when it differs
  }
  uint64_t total = 0, last = 0;
  bool any = false;
  constexpr uint64_t kMaxStreams = uint64_t{1} << 20;
  for (uint64_t n = first; n - first < kMaxStreams; ++n) {
    const int64_t streamSize = StreamSize(ops, id, n);
    if (streamSize < 0) break;
    total += StrippedSize(uint64_t(streamSize));
    last = n;
    any = true;
  }
  if (!any || total > UINT32_MAX) {
    QD_Zprintf_2(kSource, 0, "Failed to get the documents content data actual size and type from stream table.");
    return kContentUnreadable;
  }
  s.streamMode = true;
  s.lastBsn = last;
  const int32_t st = PositionStream(hand, obj, b, ops, s, first);
  if (st != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to get the documents content data.");
    return st;
  }
  obj.bsn = uint32_t(first);
  obj.contentSize = uint32_t(total);
  b->objSize32 = uint32_t(total);
  *size = uint32_t(total);
  return status::kOk;
}

// File-system target mode: the next bytes of the document, each stream
// stripped of its header and trailer wherever the pieces fall. *got the
// bytes placed (at most `want`); 0 or kContentUnreadable.
int32_t ReadStreams(FSYS_HAND_STRUCT* hand, RestoreObjectContext& obj, const DBLK* b, FileOps& ops,
                    ObjectReadState& s, uint8_t* buffer, uint32_t want, uint32_t* got) {
  *got = 0;
  while (*got < want) {
    if (s.streamOffset >= s.streamSize) {
      if (s.bsn >= s.lastBsn) break;
      const int32_t st = PositionStream(hand, obj, b, ops, s, s.bsn + 1);
      if (st != status::kOk) return st;
      continue;
    }
    // Raw bytes of the stream into the free part of the buffer.
    uint32_t n = uint32_t(std::min<uint64_t>(want - *got, s.streamSize - s.streamOffset));
    uint8_t* at = buffer + *got;
    if (s.streamLarge) {
      const int32_t st = s.content.ReadBlob(at, &n, 0, 0);
      if (st != status::kOk && st != status::kNoMoreObjects) return kContentUnreadable;
    } else {
      n = uint32_t(std::min<uint64_t>(n, s.inRowStream.size() > s.streamOffset ? s.inRowStream.size() - s.streamOffset : 0));
      if (n) std::memcpy(at, s.inRowStream.data() + s.streamOffset, n);
    }
    if (n == 0) return kContentUnreadable;  // the stream is shorter than its size
    // Keep the stream offsets [header, size - trailer) of [offset, offset + n).
    const uint64_t from = s.streamOffset, to = s.streamOffset + n;
    const uint64_t keepFrom = std::max<uint64_t>(from, kBsnStreamHeaderBytes);
    const uint64_t keepTo = s.streamSize > kBsnStreamTrailerBytes
                                ? std::min<uint64_t>(to, s.streamSize - kBsnStreamTrailerBytes)
                                : 0;
    const uint32_t kept = keepTo > keepFrom ? uint32_t(keepTo - keepFrom) : 0;
    if (kept) std::memmove(at, at + (keepFrom - from), kept);
    *got += kept;
    s.streamOffset = to;
    obj.streamBytesLeft = int32_t(std::min<uint64_t>(s.streamSize - to, INT32_MAX));
  }
  return status::kOk;
}

}  // namespace

ObjectReadState* ReadStateOf(RestoreObjectContext* obj) {
  if (!obj) return nullptr;
  if (!obj->browseReadState) {
    obj->browseReadState = new (std::nothrow) ObjectReadState();
    obj->freeBrowseReadState = FreeReadState;
  }
  return static_cast<ObjectReadState*>(obj->browseReadState);
}

bool FileSystemTargetMode(FSYS_HAND_STRUCT* hand) {
  const V2BContext* ctx = itemfs::V2BContextOf(hand);
  const SPS_REDIRECT_INFO* t = itemfs::RestoreTarget(hand);
  return ctx && ctx->isSps2013 && t && t->kind == kFileSystemTargetKind;
}

FileOps* ContentCursor(const FSYS_HAND_STRUCT* hand, const RestoreObjectContext* obj) {
  const V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!ctx || !obj) return nullptr;
  if (ctx->isSps2010 || ctx->isSps2013) return obj->streamsCursor;
  if (IsStaged(hand)) return obj->streamsCursor ? obj->streamsCursor : obj->docsCursor;
  return obj->docsCursor;
}

int32_t FetchDocument(_FILE_HAND_STRUCT* file, uint32_t* size) {
  *size = 0;
  FSYS_HAND_STRUCT* hand = file ? file->hand : nullptr;
  RestoreObjectContext* obj = itemfs::ContextOf(file);
  DBLK* b = file ? file->dblk : nullptr;
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!obj || !b || !ctx) return kReadFailed;
  obj->contentComplete = 0;
  if (b->blkType != kFileBlock || b->listTemplate == kWikiPageTemplate) {
    ++obj->partIndex;  // no Content part
    return status::kOk;
  }
  FileOps* ops = ContentCursor(hand, obj);
  if (!ops) return status::kOk;
  ObjectReadState* s = ReadStateOf(obj);
  if (!s) return status::kOutOfMemory;
  s->content.Close();
  s->streamMode = false;
  obj->valueInRow = 0;
  if (FileSystemTargetMode(hand)) return FetchStreams(hand, *obj, b, *ops, *s, size);

  const int32_t st = FindContentRow(hand, *obj, b, *ops, obj->bsn);
  if (st != status::kOk) return st;
  const ContentRef ref = ContentOf(*ops);
  const bool is2013 = ctx->isSps2013;
  if (is2013 && ref.kind == image::kValueInRow) {
    // Held in the row: its own length is the content's size.
    obj->valueInRow = 1;
    obj->contentSize = b->objSize32 = *size = ref.inRowLength;
    return status::kOk;
  }
  if (ref.root.pageId == 0 && b->objSize32 != 0) {
    if (b->objSize32 < kInRowLimit) {
      obj->valueInRow = 1;
    } else {
      QD_Zprintf_2(kSource, 0, "trying to read %d bytes from %s, but page was 0, leaf name = %ls", int(b->objSize32),
                   DocumentName(b, true).c_str(), text::FromPtr(b->blkBaseName).c_str());
    }
    *size = b->objSize32;
    return status::kOk;
  }
  uint32_t contentSize = b->objSize32;
  if (is2013) {
    const bool rooted = ref.kind == image::kValueTextPointer || ref.kind == image::kValueRowOverflow ||
                        ref.kind == image::kValueInRowRoot;
    SqlData row(ops->Reader());
    contentSize = rooted ? uint32_t(std::max(0, ColumnInt(row, u"Size"))) : ref.root.size;
    obj->contentSize = b->objSize32 = contentSize;
  }
  if (ref.root.pageId == 0) {
    if (contentSize == 0) return status::kOk;  // an empty value
    QD_Zprintf_2(kSource, 0, "Failed to get the documents content data.");
    return kContentUnreadable;
  }
  SqlData row(ops->Reader());
  row.FindColumn(u"Content");
  s->contentPages = image::FileOpsPages(ops);
  if (s->content.OpenColumnValue(*row.CurrentColumn()) != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to get the documents content data.");
    return kContentUnreadable;
  }
  *size = contentSize;
  return status::kOk;
}

int32_t GrbReadContentPages(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* blockSize,
                            uint64_t* delivered) {
  *delivered = 0;
  FSYS_HAND_STRUCT* hand = file ? file->hand : nullptr;
  RestoreObjectContext* obj = itemfs::ContextOf(file);
  DBLK* b = file ? file->dblk : nullptr;
  if (!obj || !b || !itemfs::V2BContextOf(hand)) return kReadFailed;
  const uint32_t room = buffer ? *size : 0;
  if (buffer) std::memset(buffer, 0, room);
  FileOps* ops = ContentCursor(hand, obj);
  if (!ops) return kReadFailed;
  const bool pageWithoutContent =
      obj->hasStream == 0 && ((IsStaged(hand) && obj->pageHandled == 1) || (Is2003(hand) && obj->pageHandled != 0));
  if (b->listTemplate == kWikiPageTemplate || pageWithoutContent) {
    obj->contentComplete = 1;
    return status::kOk;
  }
  const uint64_t partSize = obj->remaining;
  const uint64_t left = partSize > obj->partOffset ? partSize - obj->partOffset : 0;
  if (obj->valueInRow) {
    if (room < partSize) {  // the whole value goes in one call
      *blockSize = uint32_t(partSize);
      *size = 0;
      return status::kOk;
    }
    if (!ops->RowDecoder()) {
      QD_Zprintf_2(kSource, 0, "No content when reading the data pages");
      return kContentUnreadable;
    }
    SqlData row(ops->Reader());
    const uint64_t n = row.GetData(u"Content", buffer, partSize);
    if (n < partSize) {
      QD_Zprintf_2(kSource, 0,
                   "Retriveing content error becasue the read was too short; asked for = %d and got = %d.",
                   int(partSize), int(n));
      return kContentUnreadable;
    }
    *delivered = n;
    obj->contentComplete = 1;
    return status::kOk;
  }
  if (!ops->RowDecoder()) {
    QD_Zprintf_2(kSource, 0, "Failed to get page pointer for content: %s", DocumentName(b, true).c_str());
    return kContentUnreadable;
  }
  ObjectReadState* s = ReadStateOf(obj);
  if (!s) return status::kOutOfMemory;
  const uint32_t want = uint32_t(std::min<uint64_t>(room, left));
  uint32_t got = 0;
  int32_t st = status::kOk;
  if (want > 0) {
    if (s->streamMode) {
      st = ReadStreams(hand, *obj, b, *ops, *s, buffer, want, &got);
    } else {
      got = want;
      st = s->content.ReadBlob(buffer, &got, 0, 0);
      if (st == status::kNoMoreObjects) st = status::kOk;
    }
    // A value that ends before the part's size is as broken as one that fails.
    if (st == status::kOk && got == 0) st = kContentUnreadable;
  }
  if (st != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Getting content failed for: %s", DocumentName(b, true).c_str());
    *size = 0;
    return kContentUnreadable;
  }
  *delivered = got;
  if (obj->partOffset + got >= partSize) obj->contentComplete = 1;
  return status::kOk;
}

}  // namespace browse
