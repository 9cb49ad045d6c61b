#pragma once
// Large values of a staged image: the text records that hold a column value
// too large for its row, and the reader that hands such a value out piece by
// piece.
//
// Text record at offset r of a text page (all little-endian):
//
//   r    r+2      r+4          r+12     r+14
//   +----+--------+------------+--------+--------------------------------
//   | st | u16 len| u64 id     | u16 typ| body
//   +----+--------+------------+--------+--------------------------------
//
//   type 0 small root   u16 data length at r+14, data from r+20
//   type 3 data         data from r+14, len - 14 bytes
//   type 2 internal     u16 max links r+14, i16 link count r+16, u16 level
//                       r+18; links of 16 bytes from r+20
//                       {u32 offset, 4 bytes, u32 page, u16 file, u16 slot}
//   type 4, 5 root      the same header; the first link as an internal
//                       one (16 bytes), every further link 12 bytes
//                       {u32 offset, u32 page, u16 file, u16 slot}
//   type 8              end of value
//
// A value is a tree: a root (types 0, 2, 4, 5, or a data record reached from
// a row's own pointer), internal records, data records at the leaves.
// `OpenBlob` reads the root and takes its links as the value's node list;
// `ReadBlob` walks that list in order, descending into an internal record
// when it reaches it, and copies from the record it has loaded, continuing a
// record a small buffer could not take whole. Each page is read once as the
// walk reaches it; records on the page already loaded are taken from it.
//
// Every record is checked against its page: a length, link count or link
// that leaves the page, a tree deeper than kMaxLevels or a walk of more
// than 2 x kMaxNodes records fails with kImagePageFailure (at the open for
// the root, at the read that reaches the record otherwise) and closes the
// value; nothing is read outside the page copy.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image/column_layout.h"
#include "image/dbpage.h"

namespace image {

namespace lobfmt {
constexpr size_t kOffStatus = 0;
constexpr size_t kOffLength = 2;
constexpr size_t kOffValueId = 4;
constexpr size_t kOffType = 12;
constexpr size_t kHeaderSize = 14;
static_assert(kOffType + 2 == kHeaderSize);
constexpr size_t kOffSmallLength = 14;
constexpr size_t kSmallDataStart = 20;
constexpr size_t kDataStart = 14;
constexpr size_t kOffMaxLinks = 14;
constexpr size_t kOffLinkCount = 16;
constexpr size_t kOffLevel = 18;
constexpr size_t kLinksStart = 20;
static_assert(kOffLevel + 2 == kLinksStart);
// Internal link (and the first link of a large root).
constexpr size_t kWideLinkSize = 16;
constexpr size_t kWideOffOffset = 0;
constexpr size_t kWideOffPage = 8;
constexpr size_t kWideOffFile = 12;
constexpr size_t kWideOffSlot = 14;
static_assert(kWideOffSlot + 2 == kWideLinkSize);
// Further links of a large root.
constexpr size_t kNarrowLinkSize = 12;
constexpr size_t kNarrowOffOffset = 0;
constexpr size_t kNarrowOffPage = 4;
constexpr size_t kNarrowOffFile = 8;
constexpr size_t kNarrowOffSlot = 10;
static_assert(kNarrowOffSlot + 2 == kNarrowLinkSize);

constexpr int16_t kSmallRoot = 0;
constexpr int16_t kInternal = 2;
constexpr int16_t kData = 3;
constexpr int16_t kLargeRootOld = 4;
constexpr int16_t kLargeRoot = 5;
constexpr int16_t kEndOfValue = 8;
}  // namespace lobfmt

// Where the reader gets its pages: the page (file, page) made current, its
// 8,192 bytes valid until the next call. 0 or kImagePageFailure.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual int32_t ReadPage(uint16_t file, uint32_t page, const uint8_t** data) = 0;
};

// One record of a value.
struct BlobLocation {
  uint32_t page = 0;
  uint16_t file = 0;
  uint16_t slot = 0;
};

// The header of an opened value: its root record's fields.
struct BlobHeader {
  uint16_t status = 0;
  uint16_t length = 0;  // data length of a small root
  int16_t type = 0;
  uint64_t valueId = 0;
  uint16_t maxLinks = 0;
  int16_t linkCount = 0;
  uint16_t level = 0;
};

class LargeValueReader {
 public:
  static constexpr unsigned kMaxLevels = 8;
  // 2^21 data records of up to 8,040 bytes: far beyond the 2 GB a value holds.
  static constexpr size_t kMaxNodes = size_t{1} << 21;
  // The marker word the decoder takes when both option bytes are set.
  static constexpr uint32_t kBothOptionsMarker = 77;

  explicit LargeValueReader(PageSource* pages);
  LargeValueReader(const LargeValueReader&) = delete;
  LargeValueReader& operator=(const LargeValueReader&) = delete;

  // Opens a value from its root record. `chain` (may be null) lists the
  // value's records when the root is a data record (the locations a row's
  // own pointer carries). 0 or kImagePageFailure.
  int32_t OpenBlob(uint16_t file, uint32_t page, uint16_t slot, const ValuePiece* chain);
  // Opens the large value of a decoded column (text pointer, in-row root or
  // row-overflow pointer). kImagePageFailure for a column without one.
  int32_t OpenColumnValue(const ColumnLayout& column);
  // Copies the next piece into buffer: 0 with *size the bytes copied,
  // kNoMoreObjects at the end of the value, kImagePageFailure on failure.
  int32_t ReadBlob(uint8_t* buffer, uint32_t* size, uint8_t optionA, uint8_t optionB);
  // Reads the rest of an open value into out (appending); 0 or the failure.
  int32_t ReadAll(std::vector<uint8_t>* out, size_t limit = SIZE_MAX);
  void Close();

  bool IsOpen() const { return open_; }
  const BlobHeader& Header() const { return header_; }
  const std::vector<BlobLocation>& Nodes() const { return nodes_; }
  uint64_t BytesRead() const { return bytesRead_; }
  uint32_t Marker() const { return marker_; }
  // A text record's data from a page: the span [*start, *start + *length).
  // False for a record that is not a data or small-root record or leaves
  // the page.
  static bool RecordData(const uint8_t* page, size_t pageSize, size_t r, size_t* start, size_t* length,
                         int16_t* type);

 private:
  // A record still to visit and its depth below the root.
  struct Pending {
    BlobLocation at;
    unsigned depth = 0;
  };
  // The record at (file, page, slot): its offset on the decoder's page,
  // which is read only when it is not the page already loaded.
  int32_t LoadRecord(const BlobLocation& at, size_t* r);
  // The links of the internal or root record at r, in link order.
  int32_t ReadLinks(size_t r, bool narrowAfterFirst, std::vector<BlobLocation>* links);
  // Puts the row's locations of the value in the walk, in order.
  int32_t PushChain(const ValuePiece* chain);
  // Makes the next data record current (descending through internal
  // records): 0, kNoMoreObjects when the walk is done, or the failure.
  int32_t NextRecord();

  PageSource* pages_;
  DbPage decoder_;
  bool pageLoaded_ = false;  // the decoder holds the page at loaded_
  BlobLocation loaded_;
  BlobHeader header_;
  std::vector<BlobLocation> nodes_;  // the root's node list
  std::vector<Pending> walk_;        // records still to visit, the next one last
  bool open_ = false;
  bool haveRecord_ = false;  // the data record [start_, start_ + length_) is current
  size_t start_ = 0;
  size_t length_ = 0;
  size_t partial_ = 0;  // bytes already copied from it
  size_t visits_ = 0;   // records loaded for this value
  uint64_t bytesRead_ = 0;
  uint8_t optionA_ = 0;
  uint8_t optionB_ = 0;
  uint32_t marker_ = 0;
};

}  // namespace image
