/*
 * Reads a large column value, stored as a tree of records across pages, as one run of bytes. An
 * open call finds the root record, lists the locations below it and puts them on a stack; each
 * read then takes records off that stack, replaces link records by their children and copies data
 * bytes until the buffer is full. The decoder holds one page at a time, and the current record is
 * known only by its offsets in that page. A value must be opened before it is read, and a failed
 * open or a failed step of the walk closes the reader.
 */
#include "image/large_value.h"

#include <algorithm>
#include <cstring>

#include "common/engine/nistrel.h"
#include "common/status.h"

namespace image {

namespace {

using pagefmt::Get;
constexpr size_t kPage = pagefmt::kPageSize;
constexpr const char* kSource = "image\\FileOps";

}  // namespace

// The page source is kept as a plain pointer and used by later opens and reads, so it must outlive
// them.
LargeValueReader::LargeValueReader(PageSource* pages) : pages_(pages), decoder_(nullptr) {}

void LargeValueReader::Close() {
  nodes_.clear();
  walk_.clear();
  header_ = {};
  // Dropping the page mark makes the next open ask the page source again, even for the same page.
  open_ = haveRecord_ = pageLoaded_ = false;
  start_ = length_ = partial_ = 0;
}

bool LargeValueReader::RecordData(const uint8_t* page, size_t pageSize, size_t r, size_t* start,
                                  size_t* length, int16_t* type) {
  using namespace lobfmt;
  // The first test keeps the record out of the page header, the second makes sure that its own
  // header fits, before type and length are read from it.
  if (r < pagefmt::kHeaderSize || r + kHeaderSize > pageSize) return false;
  *type = static_cast<int16_t>(Get<uint16_t>(page, pageSize, r + kOffType));
  size_t recLen = Get<uint16_t>(page, pageSize, r + kOffLength);
  if (*type == kData) {
    // A record shorter than its fixed part would make the unsigned subtraction below wrap to a
    // huge length. One of exactly kDataStart bytes is valid and holds no data.
    if (recLen < kDataStart || r + recLen > pageSize) return false;
    *start = r + kDataStart;
    *length = recLen - kDataStart;
    return true;
  }
  if (*type == kSmallRoot) {
    // A small root carries its data length in a field of its own; the general record length is not
    // consulted.
    size_t n = Get<uint16_t>(page, pageSize, r + kOffSmallLength);
    if (r + kSmallDataStart + n > pageSize) return false;
    *start = r + kSmallDataStart;
    *length = n;
    return true;
  }
  return false;
}

int32_t LargeValueReader::LoadRecord(const BlobLocation& at, size_t* r) {
  // Every record load counts, the root's included, so links that lead back to an earlier record
  // end in a failure and not in an endless walk.
  if (++visits_ > 2 * kMaxNodes) return status::kImagePageFailure;
  // Records on the page already held cost no new read. The slot plays no part in the comparison,
  // as it is looked up afresh below.
  if (!pageLoaded_ || at.file != loaded_.file || at.page != loaded_.page) {
    // The mark is cleared first so that a failed read cannot leave the reader believing it still
    // holds the earlier page.
    pageLoaded_ = false;
    const uint8_t* data = nullptr;
    if (!pages_ || at.file == 0 || pages_->ReadPage(at.file, at.page, &data) != status::kOk || !data) {
      QD_Zprintf_2(kSource, 0, "Get page failed.");
      return status::kImagePageFailure;
    }
    if (!decoder_.SetPage(data, kPage)) return status::kImagePageFailure;
    pageLoaded_ = true;
    loaded_ = at;
  }
  // The offset is signed and is checked against the lower bound before the cast, so a negative one
  // cannot turn into a large size.
  int32_t off = decoder_.GetSlotOffset(at.slot);
  if (off < static_cast<int32_t>(pagefmt::kHeaderSize) ||
      static_cast<size_t>(off) + lobfmt::kHeaderSize > kPage) {
    QD_Zprintf_2(kSource, 0, "RowOffset not found!!!");
    return status::kImagePageFailure;
  }
  *r = static_cast<size_t>(off);
  return status::kOk;
}

int32_t LargeValueReader::ReadLinks(size_t r, bool narrowAfterFirst, std::vector<BlobLocation>* links) {
  using namespace lobfmt;
  const uint8_t* p = decoder_.Page();
  int16_t count = static_cast<int16_t>(Get<uint16_t>(p, kPage, r + kOffLinkCount));
  size_t recLen = Get<uint16_t>(p, kPage, r + kOffLength);
  // The end lies no earlier than the start of the links and no later than the page end. A record
  // with too small a length may thus still have zero links, but one link already fails.
  size_t recEnd = std::min(kPage, r + std::max<size_t>(recLen, kLinksStart));
  if (count < 0) return status::kImagePageFailure;
  size_t at = r + kLinksStart;
  for (int16_t i = 0; i < count; ++i) {
    // With narrowAfterFirst, three links take one wide and two narrow entries; without it all are
    // wide. A failure midway leaves the earlier links in the vector, and the callers discard them.
    bool narrow = narrowAfterFirst && i > 0;
    size_t size = narrow ? kNarrowLinkSize : kWideLinkSize;
    if (at + size > recEnd) return status::kImagePageFailure;
    BlobLocation l;
    l.page = Get<uint32_t>(p, kPage, at + (narrow ? kNarrowOffPage : kWideOffPage));
    l.file = Get<uint16_t>(p, kPage, at + (narrow ? kNarrowOffFile : kWideOffFile));
    l.slot = Get<uint16_t>(p, kPage, at + (narrow ? kNarrowOffSlot : kWideOffSlot));
    links->push_back(l);
    at += size;
  }
  return status::kOk;
}

int32_t LargeValueReader::NextRecord() {
  using namespace lobfmt;
  std::vector<BlobLocation> links;
  while (!walk_.empty()) {
    // The entry is copied before it is popped; a reference would dangle after the pop and the
    // pushes below.
    Pending next = walk_.back();
    walk_.pop_back();
    size_t r = 0;
    int32_t s = LoadRecord(next.at, &r);
    if (s != status::kOk) return s;
    int16_t type = static_cast<int16_t>(Get<uint16_t>(decoder_.Page(), kPage, r + kOffType));
    switch (type) {
      case kData:
      case kSmallRoot:
        // The offsets stored here point into the decoder's page, so no other record may be loaded
        // until this one is used up.
        if (!RecordData(decoder_.Page(), kPage, r, &start_, &length_, &type)) return status::kImagePageFailure;
        haveRecord_ = true;
        partial_ = 0;
        return status::kOk;
      case kInternal:
      case kLargeRootOld:
      case kLargeRoot:
        // Its links take its place in the walk, the first one next.
        if (next.depth >= kMaxLevels) return status::kImagePageFailure;
        links.clear();
        s = ReadLinks(r, type != kInternal, &links);
        if (s != status::kOk) return s;
        if (walk_.size() + links.size() > kMaxNodes) return status::kImagePageFailure;
        // Pushing in reverse keeps the value's byte order: links A, B, C go on as C, B, A, and A
        // is taken off first, with its own children read before B.
        for (size_t i = links.size(); i-- > 0;) walk_.push_back({links[i], next.depth + 1});
        break;
      default:
        QD_Zprintf_2(kSource, 0, "Page--> Unknow Type: %i", static_cast<int>(type));
        return status::kImagePageFailure;
    }
  }
  return status::kNoMoreObjects;
}

int32_t LargeValueReader::PushChain(const ValuePiece* chain) {
  for (const ValuePiece* c = chain; c; c = c->next) {
    // The cap also stops a chain whose next pointers form a loop.
    if (nodes_.size() >= kMaxNodes) return status::kImagePageFailure;
    nodes_.push_back({c->pageId, c->fileId, c->slot});
  }
  return status::kOk;
}

int32_t LargeValueReader::OpenBlob(uint16_t file, uint32_t page, uint16_t slot, const ValuePiece* chain) {
  using namespace lobfmt;
  Close();
  // Close leaves the visit count alone, so each open has to start it afresh.
  visits_ = 0;
  if (!pages_) {
    QD_Zprintf_2(kSource, 0, "Failed to one of the Blob page pointer!");
    return status::kImagePageFailure;
  }
  BlobLocation root{page, file, slot};
  size_t r = 0;
  if (LoadRecord(root, &r) != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed to one of the Blob page pointer!");
    return status::kImagePageFailure;
  }
  const uint8_t* p = decoder_.Page();
  header_.status = Get<uint16_t>(p, kPage, r + kOffStatus);
  header_.valueId = Get<uint64_t>(p, kPage, r + kOffValueId);
  header_.type = static_cast<int16_t>(Get<uint16_t>(p, kPage, r + kOffType));
  header_.length = Get<uint16_t>(p, kPage, r + kOffLength);
  int32_t s = status::kOk;
  size_t start = 0, length = 0;
  int16_t type = 0;
  switch (header_.type) {
    case kSmallRoot:
      header_.length = Get<uint16_t>(p, kPage, r + kOffSmallLength);
      // This call only validates the root, and its results are dropped. NextRecord meets the same
      // record again through the stack and sets the offsets used for copying.
      if (!RecordData(p, kPage, r, &start, &length, &type)) s = status::kImagePageFailure;
      nodes_.push_back(root);
      break;
    case kInternal:
      // Reached from a row, each of the row's locations is a record of the
      // value, an internal record or a data record: the walk expands them
      // in order.
      if (chain) {
        s = PushChain(chain);
        break;
      }
      [[fallthrough]];
    case kLargeRootOld:
    case kLargeRoot:
      header_.maxLinks = Get<uint16_t>(p, kPage, r + kOffMaxLinks);
      header_.linkCount = static_cast<int16_t>(Get<uint16_t>(p, kPage, r + kOffLinkCount));
      header_.level = Get<uint16_t>(p, kPage, r + kOffLevel);
      // The links stand in for the root, which is therefore not queued itself. Internal records
      // have wide links throughout, the two large root types only a wide first one.
      s = ReadLinks(r, header_.type != kInternal, &nodes_);
      break;
    case kData:
      // A data record reached from a row: the row's locations are the value.
      if (!chain) {
        nodes_.push_back(root);
        break;
      }
      s = PushChain(chain);
      break;
    // Nothing is queued, so the open succeeds and the first read reports the end.
    case kEndOfValue:
      break;  // an empty value
    default:
      QD_Zprintf_2(kSource, 0, "Invalid Root Type: %i", static_cast<int>(header_.type));
      s = status::kImagePageFailure;
      break;
  }
  if (s != status::kOk) {
    Close();
    return s;
  }
  // The count becomes the number of locations queued, so it also covers chains and single records:
  // a small root gives 1.
  header_.linkCount = static_cast<int16_t>(std::min<size_t>(nodes_.size(), INT16_MAX));
  for (size_t i = nodes_.size(); i-- > 0;) walk_.push_back({nodes_[i], 1});
  open_ = true;
  bytesRead_ = 0;
  return status::kOk;
}

int32_t LargeValueReader::OpenColumnValue(const ColumnLayout& c) {
  const ColumnLayout& column = RowValue(c);
  LargeValueRoot root = GetLargeValueRoot(column);
  switch (ValueKind(column)) {
    case kValueTextPointer:
      // Page 0 means there is no value to follow; the break leads to the common failure at the
      // end, which also closes a value opened before.
      if (root.pageId == 0) break;
      return OpenBlob(root.fileId, root.pageId, root.slot, nullptr);
    case kValueInRowRoot:
      if (!column.pieces) break;
      // The first piece serves twice, as the root whose type is examined and as the head of the
      // chain.
      return OpenBlob(column.pieces->fileId, column.pieces->pageId, column.pieces->slot, column.pieces);
    case kValueRowOverflow: {
      // The root location first, then the further ones.
      ValuePiece first{root.size, root.pageId, root.fileId, root.slot, column.pieces};
      return OpenBlob(root.fileId, root.pageId, root.slot, &first);
    }
    default:
      break;
  }
  Close();
  return status::kImagePageFailure;
}

int32_t LargeValueReader::ReadBlob(uint8_t* buffer, uint32_t* size, uint8_t optionA, uint8_t optionB) {
  optionA_ = optionA;
  optionB_ = optionB;
  if (!size) return status::kImagePageFailure;
  if (!open_) {
    QD_Zprintf_2(kSource, 0, "No Blob header.");
    *size = 0;
    return status::kImagePageFailure;
  }
  if (optionA_ && optionB_) {
    marker_ = kBothOptionsMarker;
    optionB_ = 0;
  }
  // *size is the room on entry and the byte count on return. It is zeroed here so that the early
  // returns report no bytes, even when some were copied before a failure.
  const uint32_t room = *size;
  *size = 0;
  // The end is reported before the buffer is checked. A null buffer is accepted with zero room,
  // which reads nothing and returns kOk while data may remain.
  if (header_.type == lobfmt::kEndOfValue || (!haveRecord_ && walk_.empty())) return status::kNoMoreObjects;
  if (!buffer && room) return status::kImagePageFailure;
  uint32_t copied = 0;
  // Fill the buffer from as many records as it takes.
  while (copied < room) {
    if (!haveRecord_) {
      int32_t s = NextRecord();
      if (s == status::kNoMoreObjects) break;
      if (s != status::kOk) {
        Close();
        return s;
      }
    }
    // A record may span several calls. With 8000 bytes in the record and room for 3000, the calls
    // take 3000, 3000 and 2000 bytes, the last filled up from the next record.
    size_t n = std::min<size_t>(length_ - partial_, room - copied);
    std::memcpy(buffer + copied, decoder_.Page() + start_ + partial_, n);
    copied += static_cast<uint32_t>(n);
    partial_ += n;
    // An empty data record copies nothing and is finished at once, so the loop goes on to the next
    // one.
    if (partial_ >= length_) haveRecord_ = false;
  }
  *size = copied;
  bytesRead_ += copied;
  // This covers a walk whose remaining records were all empty: the caller gets the end and not a
  // success with no bytes.
  if (copied == 0 && !haveRecord_ && walk_.empty()) return status::kNoMoreObjects;
  return status::kOk;
}

int32_t LargeValueReader::ReadAll(std::vector<uint8_t>* out, size_t limit) {
  uint8_t chunk[8192];
  for (;;) {
    // ReadBlob overwrites the size, so the room is set again on each pass.
    uint32_t n = sizeof chunk;
    int32_t s = ReadBlob(chunk, &n, optionA_, optionB_);
    if (s == status::kNoMoreObjects) return status::kOk;
    if (s != status::kOk) return s;
    // The limit counts bytes already in the vector before the call. With an empty vector and a
    // limit of 10000, a first chunk of 8192 is kept and a second full one fails, leaving 8192
    // bytes behind.
    if (out->size() + n > limit) return status::kImagePageFailure;
    out->insert(out->end(), chunk, chunk + n);
  }
}

}  // namespace image
