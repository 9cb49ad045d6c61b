/*
 * Streams an object to the caller as a sequence of parts, one step per call. Opening a part only
 * fills the stream header; then its name header is written, except for standard content; then its
 * payload goes out in as many calls as the buffer needs. A Reader lives for one call, so progress
 * is kept in the object context: the part index, the offset and the pending flags. When a file
 * block reaches the column-count part, further objects are looked for, and each one found restarts
 * the sequence.
 */
#include "browse/grb_read_obj.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "browse/browse_tree.h"
#include "browse/grb_content.h"
#include "browse/grb_extra_objects.h"
#include "browse/grb_pictures.h"
#include "browse/row_walk.h"
#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "image/column_layout.h"
#include "itemfs/dircache.h"
#include "itemfs/item_stream.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using image::FileOps;
using itemfs::RestoreObjectContext;
using itemfs::V2BContext;
using records::SqlData;

constexpr const char* kSource = "src/browse/grb_read_obj.cpp";
constexpr uint8_t kDirectoryBlock = 8;
constexpr uint8_t kFileBlock = 9;
constexpr int16_t kKindNothingToRead = -1;
constexpr int16_t kKindItemEntry = -4;
constexpr uint32_t kLastErrorAction = 1;

// Bytes of a UTF-16 text with its NUL.
uint32_t TextBytes(wview t) { return uint32_t((t.size() + 1) * sizeof(wchar)); }

__attribute__((format(printf, 1, 2))) std::string Printf(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  return text;
}

wview LeafOf(const DBLK* b) { return b->blkBaseName ? wview(b->blkBaseName) : wview(); }

class Reader {
 public:
  Reader(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* blockSize, STREAM_INFO* header)
      : file_(file), hand_(file->hand), obj_(*itemfs::ContextOf(file)), b_(file->dblk),
        ctx_(*itemfs::V2BContextOf(file->hand)), buffer_(buffer), size_(size), blockSize_(blockSize),
        header_(header) {}

  int32_t Run() {
    *blockSize_ = 1;
    // Cleared ahead of the early returns below, so that a call that ends the read leaves no old
    // stream id behind.
    header_->id = 0;
    const int16_t kind = int16_t(b_->entryKind);
    if (b_->blkType == kDirectoryBlock && (kind == kKindItemEntry || kind == kKindNothingToRead)) {
      *size_ = 0;
      return status::kNoMoreData;
    }
    if (obj_.noData) {
      *size_ = 0;
      return status::kNoMoreData;
    }
    if (b_->blkType == kFileBlock && obj_.partIndex == itemfs::kPartColumnCount) {
      int32_t answer = 0;
      if (ExtraObjects(&answer)) return answer;
    }
    std::memset(header_, 0, sizeof *header_);
    if (obj_.partIndex >= itemfs::kItemPartCount) {  // past the last part name: nothing more to read
      *size_ = 0;
      return status::kNoMoreData;
    }
    // OpenPart clears nextPartPending and raises one of the other two flags, and NameHeader hands
    // over to payloadPending, so a part passes through these tests from top to bottom.
    if (obj_.nextPartPending) return OpenPart();
    if (obj_.nameHeaderPending) return NameHeader();
    if (!obj_.payloadPending) {
      *size_ = 0;
      return status::kOk;
    }
    return Payload();
  }

 private:
  bool Is2003() const { return itemfs::DleOsVersion(hand_->dle) == kVersion2003; }
  // A Content part that carries the leaf name after its part name.
  bool NamedContent() const {
    // The two marks tell a rendition from the image itself: a rendition's content goes out as a
    // part without the leaf name, even for an attachment.
    return obj_.partIndex == itemfs::kPartContent && obj_.isAttachment && !obj_.thumbnailSent &&
           !obj_.webRenditionSent;
  }
  bool StandardContent() const {
    return obj_.partIndex == itemfs::kPartContent && !obj_.isAttachment && !obj_.thumbnailSent &&
           !obj_.webRenditionSent;
  }
  uint32_t NameFieldBytes() const {
    // Counted in bytes with the NULs: a part name of 7 characters takes 16, and a leaf "a.txt"
    // would add 12.
    uint32_t n = TextBytes(itemfs::kWriteObjPartNames[obj_.partIndex]);
    if (NamedContent()) n += TextBytes(LeafOf(b_));
    return n;
  }

  // Traces the failure and records it on the handle; the engine's answer.
  int32_t Fail(int32_t status, const std::string& message) {
    // The message goes through "%s" because it can contain a leaf name, and a percent sign in that
    // must not be taken as a format.
    QD_Zprintf_2(kSource, 0, "%s", message.c_str());
    *size_ = 0;
    const wstr text = text::FromUtf8(message);
    return FS_SetLastError(hand_, status, kLastErrorAction, 0, text.c_str());
  }

  // ---- the further objects ----------------------------------------------------------
  // Restarts the part sequence for the object an opener made ready.
  bool Restart(int32_t* answer) {
    // The caller gets success with no bytes and calls again. Only the index is reset here; the
    // pending flags are the opener's work, as OpenPictureRenditions shows.
    obj_.partIndex = 0;
    *size_ = 0;
    *answer = status::kOk;
    return true;
  }
  // Asks the dispatcher for a further object of a kind: true (and the answer
  // 0) when one is ready; false when the kind is exhausted.
  bool Next(ExtraKind kind, int32_t* answer) {
    if (OpenMultipleObjects(file_, kind) == status::kOk) return Restart(answer);
    // Drops the tree's child cursor once a kind has run out, so that a later search does not go on
    // from it.
    if (ctx_.dirCache) ctx_.dirCache->childCursor = nullptr;
    return false;
  }
  bool End(int32_t* answer) {
    *size_ = 0;
    *answer = status::kNoMoreData;
    return true;
  }
  // The checks at the end of an object, in their order: true when the call
  // is answered here.
  bool ExtraObjects(int32_t* answer) {
    // The kinds are tried in a fixed order, and the first with an object ready answers the call. A
    // kind that has run out ends the read unless one of the switches tested after it is on.
    if (ctx_.WantListItems) {
      if (!obj_.listItemsDone && Next(ExtraKind::kListItems, answer)) return true;
      *size_ = 0;
      if (!ctx_.WantPictureRenditions && !ctx_.WantFolderDocuments && !ctx_.WantThreadReplies) return End(answer);
    }
    // Taken before the streams are tried, so the picture and folder branches below go by the
    // switch as it stood on entry.
    const bool streams = ctx_.WantDocumentStreams != 0;
    if (streams) {
      if (!obj_.hasMultipleStreams && Next(ExtraKind::kStreams, answer)) return true;
      *size_ = 0;
      if (!ctx_.WantPictureRenditions && !ctx_.WantFolderDocuments && !ctx_.WantThreadReplies) return End(answer);
    }
    if (ctx_.WantPictureRenditions && !streams) {
      // A rendition's row is found through the documents cursor. With the history flag left set,
      // MetaCursor would look up that location through the versions cursor.
      if (!ctx_.isSps2013) b_->historyFlag = 0;
      // A missing thumbnail falls through to the web rendition in the same call; once both marks
      // are set, the read ends.
      if (!obj_.thumbnailSent && OpenPictureRenditions(file_, 1, kThumbnail) == status::kOk) return Restart(answer);
      if (!obj_.webRenditionSent && OpenPictureRenditions(file_, 1, kWebRendition) == status::kOk)
        return Restart(answer);
      return End(answer);
    }
    if (ctx_.WantFolderDocuments && !streams) {
      // No done flag guards this kind, so the dispatcher is asked again after each folder document
      // until it has none left.
      if (Next(ExtraKind::kFolderDocuments, answer)) return true;
      *size_ = 0;
      if (!ctx_.WantThreadReplies) return End(answer);
    }
    if (ctx_.WantThreadReplies) {
      if (!obj_.threadRepliesDone && Next(ExtraKind::kThreadReplies, answer)) return true;
      *size_ = 0;
      if (!ctx_.WantFolderDocuments) return End(answer);
    }
    if (ctx_.WantRelatedItems) {
      if (!obj_.hasRelationships && Next(ExtraKind::kRelatedItems, answer)) return true;
      *size_ = 0;
      if (!ctx_.WantFolderDocuments) return End(answer);
    }
    return false;
  }

  // ---- opening a part --------------------------------------------------------------
  // The cursor of the MetaData part, with the object's row decoded.
  FileOps* MetaCursor() {
    FileOps* ops = b_->historyFlag ? obj_.versionsCursor : obj_.docsCursor;
    if (!ops || !ops->RowDecoder()) return nullptr;
    const image::RowLocation at{uint16_t(b_->rowFileId), b_->rowPage, uint16_t(b_->rowSlot)};
    return LoadRow(*ops, at) == status::kOk ? ops : nullptr;
  }
  // Prepares the value for MetaDataPayload and reports its size. A missing cursor or column, or a
  // size of 0, gives an empty part and not an error.
  int32_t OpenMetaData(uint64_t* payload) {
    *payload = 0;
    obj_.valueInRow = 0;
    const int32_t metaSize = int32_t(b_->metaInfoSize);
    if (metaSize <= 0) return status::kOk;
    FileOps* ops = MetaCursor();
    if (!ops) return status::kOk;
    ObjectReadState* s = ReadStateOf(&obj_);
    if (!s) return status::kOutOfMemory;
    SqlData row(ops->Reader());
    if (!row.FindColumn(u"MetaInfo") || !row.CurrentColumn()) return status::kOk;
    const image::ColumnLayout& c = image::RowValue(*row.CurrentColumn());
    const uint32_t kind = image::ValueKind(c);
    const image::LargeValueRoot root = image::GetLargeValueRoot(c);
    const bool rooted = kind == image::kValueTextPointer || kind == image::kValueRowOverflow ||
                        kind == image::kValueInRowRoot;
    // A value kept outside the row is opened here and read in pieces later. Any other, including a
    // root with page 0, must be smaller than kInRowLimit to count as held in the row.
    if (rooted && root.pageId != 0) {
      s->metaPages = image::FileOpsPages(ops);
      if (s->meta.OpenColumnValue(c) != status::kOk)
        return Fail(kReadFailed, Printf("Failed to get the documents MetaInfo data, page = %d, size = %d",
                                              int(root.pageId), metaSize));
    } else if (metaSize < int32_t(kInRowLimit)) {
      // MetaDataPayload copies the value from the row this cursor has decoded and does not load it
      // again, so the cursor must stay here until then.
      obj_.valueInRow = 1;
    } else {
      return Fail(kReadFailed, Printf("Failed to get the documents MetaInfo data, page = %d, size = %d",
                                            int(root.pageId), metaSize));
    }
    *payload = uint32_t(metaSize);
    return status::kOk;
  }

  int32_t OpenPart() {
    uint64_t payload = 0;
    memento* m = obj_.objectMemento;
    switch (obj_.partIndex) {
      case itemfs::kPartBinaryMemento:
        payload = m ? m->GetCurBinSize() : 0;
        // An empty binary form is passed over within the call, so no header is sent for it and the
        // text form is opened instead.
        if (payload == 0) {
          obj_.partIndex = itemfs::kPartMemento;
          payload = m ? m->GetCurSize() : 0;
        }
        break;
      case itemfs::kPartMemento:
      case itemfs::kPartThumbnailMemento:
      case itemfs::kPartWebMemento:
        payload = m ? m->GetCurSize() : 0;
        break;
      case itemfs::kPartContent:
        if (obj_.hasStream) {
          uint32_t contentSize = 0;
          const int32_t st = FetchDocument(file_, &contentSize);
          if (st != status::kOk) return Fail(kContentUnreadable, "The content of " + text::ToUtf8(LeafOf(b_)) +
                                                                     " could not be found.");
          // FetchDocument can move the part index itself. This return leaves nextPartPending as it
          // is, so the header is not filled for a part that will not come.
          if (obj_.partIndex != itemfs::kPartContent) {  // the object has no Content part
            *size_ = 0;
            return status::kOk;
          }
          payload = contentSize;
        }
        break;
      case itemfs::kPartMetaData: {
        const int32_t st = OpenMetaData(&payload);
        if (st != status::kOk) return st;
        break;
      }
      default:
        break;
    }
    // The part's full size. The payload steps here do not count it down; partOffset runs up to it.
    obj_.remaining = payload;
    if (StandardContent()) {
      header_->id = itemfs::kStreamStandardData;
      header_->size = payload;
      obj_.nameHeaderPending = 0;
      obj_.payloadPending = 1;
    } else {
      header_->id = itemfs::kStreamPartData;
      // A payload of 100 bytes under a part name of 7 characters is announced as 100 + 4 + 16 =
      // 120.
      header_->size = payload + sizeof(uint32_t) + NameFieldBytes();
      // The block size asked for next covers the count and the part name only; for a named
      // attachment NameHeader asks again with the leaf name included.
      obj_.nameHeaderPending = 1;
      *blockSize_ = uint32_t(sizeof(uint32_t) + TextBytes(itemfs::kWriteObjPartNames[obj_.partIndex]));
    }
    obj_.partOffset = 0;
    obj_.nextPartPending = 0;
    *size_ = 0;
    return status::kOk;
  }

  int32_t NameHeader() {
    const uint32_t field = NameFieldBytes();
    const uint32_t needed = uint32_t(sizeof(uint32_t)) + field;
    // Nothing is written until the whole header fits. The flag stays set, so the caller can repeat
    // the step with a buffer of the reported size.
    if (*size_ < needed || !buffer_) {
      *blockSize_ = needed;
      *size_ = 0;
      return status::kOk;
    }
    // The count covers the names that follow, not its own four bytes.
    std::memcpy(buffer_, &field, sizeof field);
    uint8_t* at = buffer_ + sizeof field;
    auto put = [&](wview t) {
      for (wchar c : t) {
        std::memcpy(at, &c, sizeof c);
        at += sizeof c;
      }
      std::memset(at, 0, sizeof(wchar));
      at += sizeof(wchar);
    };
    put(itemfs::kWriteObjPartNames[obj_.partIndex]);
    if (NamedContent()) put(LeafOf(b_));
    *size_ = needed;
    obj_.payloadPending = 1;
    obj_.partOffset = 0;
    obj_.nameHeaderPending = 0;
    *blockSize_ = obj_.partIndex == itemfs::kPartColumnCount ? uint32_t(obj_.remaining) : 1;
    return status::kOk;
  }

  // ---- payloads -----------------------------------------------------------------------
  // The part after a memento part, as the next-part rules choose it.
  uint32_t AfterMemento(uint32_t index) const {
    // The binary form is always followed by the text form: together they are
    // the object's record.
    if (index == itemfs::kPartBinaryMemento) return itemfs::kPartMemento;
    const bool extra = ctx_.MultipleObjectMode != 0 && b_->blkType != kDirectoryBlock;
    if (!extra && obj_.pageHandled != 1) return index + 1;
    if (obj_.isAttachment) return index + 1;
    if (obj_.pageHandled == 1 && obj_.hasStream == 1) return itemfs::kPartContent;
    if (ctx_.isSps2013 && ctx_.WantPictureRenditions && b_->blkType == kFileBlock && obj_.hasMultipleStreams)
      return index + 1;
    // Jumps to the part at which Run looks for the next further object.
    return itemfs::kPartColumnCount;
  }

  int32_t MementoPayload(uint32_t* delivered, bool* complete) {
    const uint32_t room = buffer_ ? *size_ : 0;
    if (buffer_) std::memset(buffer_, 0, room);
    memento* m = obj_.objectMemento;
    const bool binary = obj_.partIndex == itemfs::kPartBinaryMemento;
    if (obj_.partOffset == 0 && m) obj_.remaining = binary ? m->GetCurBinSize() : m->GetCurSize();
    if (!m || obj_.partOffset >= obj_.remaining) {
      *complete = true;
      return status::kOk;
    }
    uint64_t n = std::min<uint64_t>(room, obj_.remaining - obj_.partOffset);
    if (n == 0) return status::kOk;
    // Tells the memento to start from its beginning. With 250 bytes and a buffer of 100, the calls
    // deliver 100, 100 and 50, and only the first passes 1; the last completes the part because
    // 200 + 50 reaches 250.
    const int first = obj_.partOffset == 0 ? 1 : 0;
    const int32_t st = binary ? m->ReadBinAsStrm(first, buffer_, &n) : m->ReadAsStrm(first, buffer_, &n);
    // Zero bytes count as a failure whatever the status, since the offset would not advance and
    // the caller would repeat the call without end.
    if ((st != status::kOk && st != status::kEndOfData) || n == 0)
      return Fail(kReadFailed, "Reading data from buffer failed.");
    n = std::min<uint64_t>(n, obj_.remaining - obj_.partOffset);
    *delivered = uint32_t(n);
    *complete = st == status::kEndOfData || obj_.partOffset + n >= obj_.remaining;
    return status::kOk;
  }

  int32_t ContentPayload(uint32_t* delivered, bool* complete) {
    if (!obj_.hasStream || obj_.partOffset >= obj_.remaining) {
      *complete = true;
      return status::kOk;
    }
    uint64_t n = 0;
    // The end of the content is told by contentComplete, not by the byte count; the count is only
    // capped at the size the header announced.
    const int32_t st = GrbReadContentPages(file_, buffer_, size_, blockSize_, &n);
    if (st != status::kOk) return Fail(st, "The content of " + text::ToUtf8(LeafOf(b_)) + " could not be read.");
    *delivered = uint32_t(std::min<uint64_t>(n, obj_.remaining - obj_.partOffset));
    *complete = obj_.contentComplete != 0;
    return status::kOk;
  }

  int32_t MetaDataPayload(uint32_t* delivered, bool* complete) {
    const uint32_t room = buffer_ ? *size_ : 0;
    if (buffer_) std::memset(buffer_, 0, room);
    const uint64_t partSize = obj_.remaining;
    if (partSize == 0 || obj_.partOffset >= partSize) {
      *complete = true;
      return status::kOk;
    }
    if (obj_.valueInRow) {
      if (room < partSize) {  // the whole value goes in one call
        *blockSize_ = uint32_t(partSize);
        return status::kOk;
      }
      FileOps* ops = b_->historyFlag ? obj_.versionsCursor : obj_.docsCursor;
      if (!ops || !ops->RowDecoder()) return Fail(kContentUnreadable, "no pPage when reading MetaInfo ");
      SqlData row(ops->Reader());
      const uint64_t n = row.GetData(u"MetaInfo", buffer_, partSize);
      // The header has already promised partSize bytes, so a shorter value cannot be passed on.
      if (n < partSize)
        return Fail(kContentUnreadable,
                    Printf("read metadata too short, ask=%d, got = %d", int(partSize), int(n)));
      *delivered = uint32_t(n);
      *complete = true;
      return status::kOk;
    }
    ObjectReadState* s = ReadStateOf(&obj_);
    uint32_t n = uint32_t(std::min<uint64_t>(room, partSize - obj_.partOffset));
    int32_t st = s && n ? s->meta.ReadBlob(buffer_, &n, 0, 0) : status::kOk;
    // Running out of blob data is left to the count test below: zero bytes is a failure when the
    // buffer had room, but not when it had none.
    if (st == status::kNoMoreObjects) st = status::kOk;
    if (!s || st != status::kOk || (n == 0 && room != 0)) return Fail(kReadFailed, "Get metadata blob data failed");
    *delivered = n;
    *complete = obj_.partOffset + n >= partSize;
    return status::kOk;
  }

  int32_t Payload() {
    if (obj_.partIndex >= itemfs::kItemPartCount) {
      *size_ = 0;
      return status::kNoMoreData;
    }
    uint32_t delivered = 0;
    bool complete = false;
    int32_t st = status::kOk;
    // Kept so that the step to the next part is worked out from the part just read, whatever the
    // payload call does to the index.
    const uint32_t index = obj_.partIndex;
    switch (index) {
      case itemfs::kPartContent:
        st = ContentPayload(&delivered, &complete);
        break;
      case itemfs::kPartMetaData:
        st = MetaDataPayload(&delivered, &complete);
        // Raises the switch that ExtraObjects tests once the sequence reaches the column-count
        // part, and clears the done mark so that the dispatcher is asked. In multiple-object mode
        // this happens only for an object with a stream.
        if (complete && ctx_.isSps2013 && (ctx_.MultipleObjectMode == 0 || obj_.hasStream == 1)) {
          ctx_.WantDocumentStreams = 1;  // the document's further streams follow
          obj_.hasMultipleStreams = 0;
        }
        break;
      case itemfs::kPartColumnCount:
        *size_ = 0;
        return status::kNoMoreData;
      default:
        st = MementoPayload(&delivered, &complete);
        break;
    }
    if (st != status::kOk) return st;
    *size_ = delivered;
    obj_.partOffset += delivered;
    if (complete) {
      // Memento parts choose their successor by rule; the others simply go on to the next index.
      obj_.partIndex = itemfs::IsMementoPart(index) ? AfterMemento(index) : index + 1;
      obj_.nextPartPending = 1;
      obj_.payloadPending = 0;
    }
    return status::kOk;
  }

  _FILE_HAND_STRUCT* file_;
  FSYS_HAND_STRUCT* hand_;
  RestoreObjectContext& obj_;
  DBLK* b_;
  V2BContext& ctx_;
  uint8_t* buffer_;
  // On entry the room in the buffer, on return the bytes delivered.
  uint32_t* size_;
  uint32_t* blockSize_;
  STREAM_INFO* header_;
};

}  // namespace

}  // namespace browse

extern "C" int32_t SPSV2GRB_ReadObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* blockSize,
                                    STREAM_INFO* header) {
  // Covers what the Reader's constructor dereferences unchecked. The buffer may be null, since
  // opening a part writes nothing to it.
  if (!file || !size || !blockSize || !header || !file->dblk || !itemfs::ContextOf(file) ||
      !itemfs::V2BContextOf(file->hand))
    return status::kBadParameter;
  // Exceptions, such as a failed string allocation, are turned into statuses here and do not cross
  // the C interface.
  try {
    return browse::Reader(file, buffer, size, blockSize, header).Run();
  } catch (const std::bad_alloc&) {
    *size = 0;
    return status::kOutOfMemory;
  } catch (...) {
    *size = 0;
    return status::kGeneralFailure;
  }
}
