#pragma once
// The files of a staged image: every file that the staging writer leaves in
// an image directory and that the image reader opens again. All numbers are
// little-endian.
//
//   <image directory>/
//     <db>.MDF, <db>_<n>.NDF    database page files, one per SQL Server file id
//     PageFileMap%04x.bin       extent runs of file id %04x (lower-case hex)
//     PageFileFlags%04x.bin     extent bitmap of the same file id
//     sps_table_info.txt        the "SPDT" stream: the catalog memento
//     sps_table_info_strm.bin   the "SPDB" stream
//     ROOTS.TXT                 the reader's first-data-page cache
//     AllDocs.mem ...           the reader's GUID row index caches
//     <name>                    a stream named by a file header or its object
//
// A page is 8,192 bytes; eight pages form an extent of 65,536 bytes.
// Extent e of a database file holds pages 8e .. 8e + 7.
//
// Page file, page-image layout: page p at byte p x 8,192; ranges no page
// reached are holes. Sequential layout: the stream's bytes from offset 0, the
// page map says where each extent lies.
//
// Page header (the fields the writer and the file check look at):
//    0 u8 header version (1)   1 u8 page type   2 u8 type flag bits (< 8)
//   24 u64 allocation-unit id  32 u32 page id   36 u16 file id
//
// Page map: runs of 12 bytes
//    0 u32 first extent   4 u32 extent count   8 u32 target extent
// extents first .. first + count - 1 lie at target .. target + count - 1 of
// the page file. The table is allocated in steps of 4,096 runs (49,152
// bytes) and always ends with at least one all-zero run; readers stop at the
// first run whose count is 0.
//
// Page flags: bit (e mod 8) of byte (e / 8) is set for every stored extent
// e; the file grows in steps of 65,536 bytes.
//
// File header stream ("EFIL" / "SFIL" of fewer than 4,096 bytes): the name of
// the stream that follows it:
//   86 u32 offset of the name field   90 u32 name bytes (< 520)
//   the name (UTF-16) starts 2 bytes after the offset field's value.
//
// ROOTS.TXT: UTF-16LE, no byte-order mark, ended by one zero character; each
// entry " %04x:%08x=%04x:%08x" (catalogue first page = found data page).
//
// Row location of a ".mem" cache: u64 = file id << 48 | slot << 32 | page id.
#include <cstddef>
#include <cstdint>

#include "common/engine/records.h"
#include "image/page_format.h"

namespace image {

// ---- pages and extents ------------------------------------------------------
// The page header's fields are those of page_format.h.
constexpr uint32_t kPageSize = static_cast<uint32_t>(pagefmt::kPageSize);
constexpr uint32_t kPagesPerExtent = 8;
constexpr uint32_t kExtentSize = kPageSize * kPagesPerExtent;
static_assert(kExtentSize == 65536);

constexpr size_t kPageHeaderVersionAt = pagefmt::kOffHeaderVersion;
constexpr size_t kPageTypeAt = pagefmt::kOffType;
constexpr size_t kPageTypeFlagsAt = pagefmt::kOffTypeFlags;
constexpr size_t kPageAllocUnitAt = pagefmt::kOffAllocUnit;
constexpr size_t kPageIdAt = pagefmt::kOffPageId;
constexpr size_t kPageFileIdAt = pagefmt::kOffFileId;
constexpr size_t kPageHeaderSize = pagefmt::kHeaderSize;
static_assert(kPageFileIdAt + 2 <= kPageHeaderSize);

constexpr uint8_t kPageHeaderVersion = pagefmt::kHeaderVersion;
constexpr uint8_t kMinPageType = 1;
constexpr uint8_t kMaxPageType = 102;
constexpr uint8_t kTypeFlagsLimit = 8;     // type flag bits are below this
constexpr uint8_t kRawBlockTypeFirst = 100;  // types 100..102 open a raw (non-page) block
constexpr uint8_t kRawBlockTypeLast = 102;

// The largest page id the writer places: a SQL Server data file declares at
// most 16 TiB (2^31 pages), so a page id above it is not a page of a file.
constexpr uint32_t kMaxPageId = 0x7FFFFFFFu;

// Block sizes of the staging writer: a gather half holds one extent; a block
// that ends short is padded to a multiple of the padding unit.
constexpr uint32_t kGatherSize = kExtentSize;
constexpr uint32_t kPadUnit = 16384;
// The smallest page stream staged as pages, and the size from which a page
// stream is taken as one without an earlier one in the object.
constexpr uint64_t kMinPageStream = kPageSize + 1;
constexpr uint64_t kPageStreamThreshold = kExtentSize;

// ---- database files -----------------------------------------------------------
// The reader's test of a stream file: its first 8,256 bytes are read; byte
// 8,192 (the second page's header version) must be 1 and the file id of the
// first page must lie in 1..1,023.
constexpr size_t kDbFileProbeSize = 8256;
constexpr uint16_t kMinFileId = 1;
constexpr uint16_t kMaxFileId = 1023;
constexpr uint32_t kFileIdSlots = 1024;  // file ids 0..1,023 of one set

// ---- page map -------------------------------------------------------------------
constexpr size_t kRunSize = 12;
constexpr size_t kRunFirstAt = 0;
constexpr size_t kRunCountAt = 4;
constexpr size_t kRunTargetAt = 8;
constexpr size_t kRunsPerStep = 4096;
constexpr size_t kRunTableStep = kRunsPerStep * kRunSize;
static_assert(kRunTableStep == 49152);
constexpr uint32_t kIdentityTarget = 0xFFFFFFFFu;  // AddExtent: target = the extent itself

// ---- page flags -------------------------------------------------------------------
constexpr size_t kFlagsStep = 65536;

// ---- names (formats take the file id) ------------------------------------------------
constexpr const char16_t* kPageFileMapFormat = u"\\PageFileMap%04x.bin";
constexpr const char16_t* kPageFileFlagsFormat = u"\\PageFileFlags%04x.bin";
constexpr const char16_t* kTableInfoName = u"sps_table_info.txt";
constexpr const char16_t* kTableInfoStreamName = u"sps_table_info_strm.bin";
constexpr const char16_t* kRootsName = u"\\ROOTS.TXT";
constexpr const char16_t* kFeedbackName = u"\\feedback1.bin";
constexpr const char16_t* kMdfSuffix = u".MDF";
constexpr const char16_t* kNdfFormat = u"_%d.NDF";  // file id - 1
constexpr size_t kMaxObjectNameChars = 255;

// The ".mem" caches by index kind.
struct MemCacheName {
  uint32_t kind;
  const char16_t* name;
};
constexpr MemCacheName kMemCaches[] = {
    {0, u"AllDocs.mem"}, {1, u"AllLists.mem"}, {3, u"NavNode.mem"}, {4, u"AllWebs.mem"},
    {5, u"AllSites.mem"}, {9, u"AllVer.mem"},  {10, u"UserData.mem"},
};

// ---- file header stream --------------------------------------------------------------
constexpr uint64_t kSmallFileHeaderLimit = 4096;  // "EFIL"/"SFIL" below this size are file headers
constexpr size_t kFileHeaderNameOffsetAt = 86;
constexpr size_t kFileHeaderNameBytesAt = 90;
constexpr size_t kFileHeaderNameSkip = 2;
constexpr uint32_t kFileHeaderNameBytesLimit = 520;
static_assert(kFileHeaderNameOffsetAt + 4 == kFileHeaderNameBytesAt);

// ---- ROOTS.TXT --------------------------------------------------------------------------
constexpr size_t kRootsReadBytes = 8192;
constexpr size_t kRootsTextChars = 4095;
constexpr size_t kRootsAppendBelow = 4000;

// ---- row locations ------------------------------------------------------------------------
constexpr uint64_t PackRowLocation(uint16_t file_id, uint16_t slot, uint32_t page_id) {
  return static_cast<uint64_t>(file_id) << 48 | static_cast<uint64_t>(slot) << 32 | page_id;
}
static_assert(PackRowLocation(1, 5, 0x1234) == 0x0001000500001234ull);

// ---- stream identifiers ---------------------------------------------------------------------
constexpr uint32_t kStreamEfil = StreamId("EFIL");
constexpr uint32_t kStreamSfil = StreamId("SFIL");
constexpr uint32_t kStreamStan = StreamId("STAN");
constexpr uint32_t kStreamSqid = StreamId("SQID");
constexpr uint32_t kStreamGmpd = StreamId("GMPD");
constexpr uint32_t kStreamSpdt = StreamId("SPDT");
constexpr uint32_t kStreamSpdb = StreamId("SPDB");
constexpr uint32_t kStreamCsum = StreamId("CSUM");
static_assert(kStreamEfil == 0x4C494645 && kStreamSfil == 0x4C494653 && kStreamStan == 0x4E415453 &&
              kStreamSqid == 0x44495153 && kStreamGmpd == 0x44504D47 && kStreamSpdt == 0x54445053 &&
              kStreamSpdb == 0x42445053 && kStreamCsum == 0x4D555343);
// A stream header whose seventh byte has this bit has an unknown size.
constexpr size_t kStreamUnknownSizeByte = 6;
constexpr uint8_t kStreamUnknownSizeBit = 0x02;

// ---- little-endian access, bounded by the caller's length ----------------------------------------
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The header fields of the page at `page` (kPageHeaderSize bytes must be there).
inline uint32_t PageIdOf(const uint8_t* page) { return Le32(page + kPageIdAt); }
inline uint16_t FileIdOf(const uint8_t* page) { return Le16(page + kPageFileIdAt); }
inline bool IsValidPageHeader(const uint8_t* page) {
  return page[kPageHeaderVersionAt] == kPageHeaderVersion && page[kPageTypeAt] >= kMinPageType &&
         page[kPageTypeAt] <= kMaxPageType && page[kPageTypeFlagsAt] < kTypeFlagsLimit;
}
inline bool IsRawBlockType(uint8_t type) { return type >= kRawBlockTypeFirst && type <= kRawBlockTypeLast; }

}  // namespace image
