#pragma once
// The on-disk format of a SQL Server database page and of the records on it,
// as the image reader decodes them. All numbers are little-endian.
//
// Page (8,192 bytes):
//
//   0                 96                                       8192 - 2n   8192
//   +-----------------+----------------------------------------+------------+
//   | header          | records ...              free space    | slot array |
//   +-----------------+----------------------------------------+------------+
//   the slot array grows downwards: slot i is the u16 at 8192 - 2(i + 1),
//   the offset of record i from the page start.
//
// Header fields read:
//    0 u8  header version (1)         22 u16 slot count
//    1 u8  page type                  24 u32 allocation-unit id (object id)
//    2 u8  type flag bits             32 u32 page id
//    4 u16 flag bits                  36 u16 file id
//    8 u32 previous page id           60 u32 torn bits
//   12 u16 previous file id
//   16 u32 next page id
//   20 u16 next file id
//
// Torn-page protection (flag 0x100): the page is written in 16 sectors of
// 512 bytes. The writer saves the low two bits of the last byte of sectors
// 1 to 15 in bits 2k and 2k + 1 of the torn-bits word and puts the same
// two-bit toggle value into each of those bytes and into bits 0-1 of the
// word. A page whose sectors all reached the disk shows one toggle value in
// all fifteen; the saved bits must be put back before the records are read.
// The last byte of sector 0 is plain data.
//
// Page checksum (flag 0x200): the word at 60 holds a checksum of the whole
// page taken with that word as 0. Each 512-byte sector is folded to one u32
// by XOR of its 128 little-endian words; sector k's fold is rotated left by
// 15 - k bits and the sixteen results are XORed together.
//
// Primary record at offset r:
//
//   r    r+1  r+2        r+4               r+f     r+f+2         r+f+2+b
//   +----+----+----------+-----------------+-------+-------------+---------
//   | A  | B  | u16 f    | fixed columns   | u16 n | null bitmap | var part
//   +----+----+----------+-----------------+-------+-------------+---------
//   A: status bits (record type 0x0E, null bitmap 0x10, variable part 0x20)
//   f: end of the fixed part, from r; n: column count; b = (n + 7) / 8
//
//   var part: u16 m, then m u16 end offsets (from r), then the data. An end
//   offset with bit 0x8000 marks a complex column (a large-value pointer, a
//   row-overflow pointer, a sparse vector); the offset proper is the low 15
//   bits, a length its low 13 bits.
//
// Complex columns begin with their kind: 0 text pointer (16 bytes), 1 or 2
// row-overflow pointer, 4 in-row large-value root, 5 sparse vector; 1024
// (0x0400) is the back pointer of a forwarded record.
//
// Sparse vector: u16 kind 5, u16 count c, c u16 column ids, c u16 end
// offsets (from the vector's start), then the data.
//
// Boot page (page 9 of file 1): u16 database version at 100, u16 creation
// version at 102, the first page of the allocation-unit table at 612 (u32
// page, u16 file).
//
// IAM page: the header record at 96 (its fixed-part length at 98) holds the
// eight single-page slots at 142 + 6i (u32 page, u16 file); the record of
// the last slot is the extent bitmap, its fixed part after the 4-byte record
// header, bit b of byte k = extent 8k + b of the IAM's interval.
//
// PFS page (page 1): one byte per page from offset 100; 0x40 = allocated.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pagefmt {

constexpr size_t kPageSize = 8192;
constexpr size_t kHeaderSize = 96;
constexpr size_t kSectorSize = 512;
constexpr size_t kSectorCount = kPageSize / kSectorSize;
static_assert(kSectorCount == 16);

// ---- header --------------------------------------------------------------------
constexpr size_t kOffHeaderVersion = 0;
constexpr size_t kOffType = 1;
constexpr size_t kOffTypeFlags = 2;
constexpr size_t kOffFlags = 4;
constexpr size_t kOffPrevPage = 8;
constexpr size_t kOffPrevFile = 12;
constexpr size_t kOffNextPage = 16;
constexpr size_t kOffNextFile = 20;
constexpr size_t kOffSlotCount = 22;
constexpr size_t kOffAllocUnit = 24;
constexpr size_t kOffPageId = 32;
constexpr size_t kOffFileId = 36;
constexpr size_t kOffTornBits = 60;
constexpr size_t kOffChecksum = kOffTornBits;  // the same word under the checksum flag
static_assert(kOffFlags + 2 <= kOffPrevPage && kOffPrevPage + 4 == kOffPrevFile);
static_assert(kOffNextPage + 4 == kOffNextFile && kOffNextFile + 2 == kOffSlotCount);
static_assert(kOffSlotCount + 2 == kOffAllocUnit && kOffPageId + 4 == kOffFileId);
static_assert(kOffTornBits + 4 <= kHeaderSize);

constexpr uint8_t kHeaderVersion = 1;
constexpr uint8_t kTypeData = 1;
constexpr uint8_t kTypeIndex = 2;
constexpr uint8_t kTypeTextMix = 3;
constexpr uint8_t kTypeTextTree = 4;
constexpr uint8_t kTypeIam = 10;
constexpr uint8_t kTypePfs = 11;
constexpr uint8_t kTypeBoot = 13;
constexpr uint8_t kTypeFileHeader = 15;  // page 0 of every database file
constexpr uint8_t kTypeRejected = 255;  // set on the copy of a page the reader refused
constexpr uint8_t kTypeFlagsNoRows = 3;

constexpr uint16_t kFlagTornPage = 0x100;
constexpr uint16_t kFlagChecksum = 0x200;

// The last byte of sector k, whose low two bits carry the toggle.
constexpr size_t SectorToggleByte(size_t k) { return kSectorSize * (k + 1) - 1; }
static_assert(SectorToggleByte(1) == 1023 && SectorToggleByte(15) == kPageSize - 1);

// The checksum of a page with the checksum flag (the word at kOffChecksum
// counts as 0).
inline uint32_t PageChecksum(const uint8_t* page) {
  constexpr size_t kWordsPerSector = kSectorSize / 4;
  constexpr size_t kChecksumWord = kOffChecksum / 4;
  static_assert(kOffChecksum % 4 == 0 && kChecksumWord < kWordsPerSector);
  uint32_t sum = 0;
  for (size_t k = 0; k < kSectorCount; ++k) {
    uint32_t fold = 0;
    for (size_t w = 0; w < kWordsPerSector; ++w) {
      if (k == 0 && w == kChecksumWord) continue;
      const uint8_t* b = page + k * kSectorSize + 4 * w;
      fold ^= uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    const unsigned r = static_cast<unsigned>(kSectorCount - 1 - k);
    sum ^= r == 0 ? fold : (fold << r | fold >> (32 - r));
  }
  return sum;
}

// ---- slot array ------------------------------------------------------------------
constexpr size_t kSlotSize = 2;
// The most slots that fit between the header and the page end.
constexpr size_t kMaxSlots = (kPageSize - kHeaderSize) / kSlotSize;
constexpr size_t SlotPos(size_t i) { return kPageSize - kSlotSize * (i + 1); }
static_assert(SlotPos(0) == 8190 && SlotPos(kMaxSlots - 1) == kHeaderSize);

// ---- records ----------------------------------------------------------------------
constexpr size_t kRecOffStatusA = 0;
constexpr size_t kRecOffStatusB = 1;
constexpr size_t kRecOffFixedEnd = 2;  // u16: end of the fixed part, from the record start
constexpr size_t kRecFixedStart = 4;   // first fixed column
static_assert(kRecOffFixedEnd + 2 == kRecFixedStart);
constexpr uint8_t kRecTypeMask = 0x0E;       // 0 = primary record
constexpr uint8_t kRecHasNullBitmap = 0x10;
constexpr uint8_t kRecHasVarColumns = 0x20;
constexpr uint8_t kRecTypeForwarded = 0x02;  // record type 1
constexpr uint8_t kRecTypeGhost = 0x0C;      // record type 6 (ghost data record)
constexpr size_t kMaxFixedEnd = 8096;        // a fixed part this long or longer is corrupt
constexpr uint16_t kComplexBit = 0x8000;
constexpr uint16_t kOffsetMask = 0x7FFF;
constexpr uint16_t kLengthMask = 0x1FFF;
constexpr size_t kMaxInRowValue = 8095;      // longest value copied from a row
constexpr size_t NullBitmapBytes(size_t columns) { return (columns + 7) / 8; }

// Kinds of complex columns (their first byte).
constexpr uint8_t kComplexTextPointer = 0;
constexpr uint8_t kComplexRowOverflow = 1;
constexpr uint8_t kComplexRowOverflowId = 2;  // the id SQL Server writes
constexpr uint8_t kComplexInRowRoot = 4;
constexpr uint8_t kComplexSparseVector = 5;
constexpr uint16_t kComplexBackPointer = 1024;

// Text pointer (kind 0, exactly 16 bytes).
constexpr size_t kTextPtrSize = 16;
constexpr size_t kTextPtrOffTimestamp = 0;  // u64, the value id
constexpr size_t kTextPtrOffPage = 8;
constexpr size_t kTextPtrOffFile = 12;
constexpr size_t kTextPtrOffSlot = 14;
static_assert(kTextPtrOffSlot + 2 == kTextPtrSize);

// In-row root (kind 4) and row-overflow pointer (kinds 1, 2): 24 bytes, then
// further locations of 12 bytes {u32 size, u32 page, u16 file, u16 slot}.
constexpr size_t kRootOffInRowId = 6;     // kind 4: u64 value id
constexpr size_t kRootOffOverflowId = 8;  // kinds 1, 2: u32 value id
constexpr size_t kRootOffSize = 12;
constexpr size_t kRootOffPage = 16;
constexpr size_t kRootOffFile = 20;
constexpr size_t kRootOffSlot = 22;
constexpr size_t kRootSize = 24;
constexpr size_t kLinkSize = 12;
constexpr size_t kLinkOffSize = 0;
constexpr size_t kLinkOffPage = 4;
constexpr size_t kLinkOffFile = 8;
constexpr size_t kLinkOffSlot = 10;
static_assert(kRootOffSlot + 2 == kRootSize && kLinkOffSlot + 2 == kLinkSize);
// A row-overflow pointer is taken only when it ends before this page offset.
constexpr size_t kOverflowPointerLimit = 8096;

// Sparse vector.
constexpr size_t kSparseOffCount = 2;
constexpr size_t kSparseOffIds = 4;

// ---- boot page ----------------------------------------------------------------------
constexpr uint32_t kBootPageId = 9;
constexpr size_t kOffDbVersion = 100;
constexpr size_t kOffDbCreateVersion = 102;
constexpr size_t kOffAllocUnitsPage = 612;
constexpr size_t kOffAllocUnitsFile = 616;
static_assert(kOffDbVersion + 2 == kOffDbCreateVersion);
constexpr uint16_t kVersionSql2000 = 539;
constexpr uint16_t kVersionCatalog = 611;  // system catalogue, sparse columns
constexpr uint16_t kVersionRsCols = 655;

// ---- IAM page ------------------------------------------------------------------------
constexpr size_t kOffIamHeaderFixedEnd = kHeaderSize + kRecOffFixedEnd;  // 98
constexpr size_t kOffIamSinglePages = 142;
constexpr size_t kIamSlotSize = 6;
constexpr size_t kIamSlotOffPage = 0;
constexpr size_t kIamSlotOffFile = 4;
constexpr size_t kIamSinglePageSlots = 8;
static_assert(kOffIamHeaderFixedEnd == 98);
static_assert(kOffIamSinglePages + kIamSlotSize * kIamSinglePageSlots <= kPageSize);
// Highest row offset - 1 and end of the bitmap's fixed part that are taken.
constexpr size_t kIamBitmapRowLimit = 8186;
constexpr size_t kPagesPerExtent = 8;

// ---- PFS page -----------------------------------------------------------------------
constexpr uint32_t kPfsPageId = 1;
constexpr size_t kOffPfsBytes = kHeaderSize + kRecFixedStart;  // 100
constexpr uint8_t kPfsAllocated = 0x40;

// ---- reading ------------------------------------------------------------------------
// Little-endian loads that check the buffer's length: false (and *out left
// alone) when the field does not lie wholly inside [0, n).
template <typename T>
inline bool Load(const uint8_t* buf, size_t n, size_t off, T* out) {
  if (off > n || n - off < sizeof(T)) return false;
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(T(buf[off + i]) << (8 * i));
  *out = v;
  return true;
}
// The same for a field known to lie inside the buffer, or 0 when it does not.
template <typename T>
inline T Get(const uint8_t* buf, size_t n, size_t off) {
  T v = 0;
  Load(buf, n, off, &v);
  return v;
}
template <typename T>
inline void Store(uint8_t* buf, size_t n, size_t off, T v) {
  if (off > n || n - off < sizeof(T)) return;
  for (size_t i = 0; i < sizeof(T); ++i) buf[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A page held in memory: the header fields by name.
struct PageView {
  const uint8_t* data;
  size_t size;
  uint8_t HeaderVersion() const { return Get<uint8_t>(data, size, kOffHeaderVersion); }
  uint8_t Type() const { return Get<uint8_t>(data, size, kOffType); }
  uint8_t TypeFlags() const { return Get<uint8_t>(data, size, kOffTypeFlags); }
  uint16_t Flags() const { return Get<uint16_t>(data, size, kOffFlags); }
  uint32_t PrevPage() const { return Get<uint32_t>(data, size, kOffPrevPage); }
  uint16_t PrevFile() const { return Get<uint16_t>(data, size, kOffPrevFile); }
  uint32_t NextPage() const { return Get<uint32_t>(data, size, kOffNextPage); }
  uint16_t NextFile() const { return Get<uint16_t>(data, size, kOffNextFile); }
  uint16_t SlotCount() const { return Get<uint16_t>(data, size, kOffSlotCount); }
  uint32_t AllocUnit() const { return Get<uint32_t>(data, size, kOffAllocUnit); }
  uint32_t PageId() const { return Get<uint32_t>(data, size, kOffPageId); }
  uint16_t FileId() const { return Get<uint16_t>(data, size, kOffFileId); }
  uint32_t TornBits() const { return Get<uint32_t>(data, size, kOffTornBits); }
  uint32_t Checksum() const { return Get<uint32_t>(data, size, kOffChecksum); }
};

}  // namespace pagefmt
