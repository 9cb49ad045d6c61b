/*
 * Parses the first record of a file header page by hand, after a temporary DbPage has checked the
 * page and repaired its copy. Control runs through the record in stored order, and the first
 * failed check returns false.
 */
#include "image/file_header.h"

#include <algorithm>
#include <memory>

#include "image/dbpage.h"
#include "image/page_format.h"

namespace image {

namespace {

using namespace pagefmt;

constexpr size_t kColBindingId = 0;
constexpr size_t kColFileId = 2;
constexpr size_t kColFileGroup = 3;
constexpr size_t kColSize = 4;
constexpr size_t kColumnsRead = 5;
constexpr size_t kGuidBytes = 16;

}  // namespace

bool ReadFileHeader(const uint8_t* page, size_t size, FileHeader* out) {
  if (!page || size != kPageSize) return false;
  // No row is decoded, so no table reader is needed; the decoder goes on the heap because it
  // embeds several page-sized arrays.
  auto decoder = std::make_unique<DbPage>(nullptr);
  if (!decoder->SetPage(page, size)) return false;  // a torn page
  const uint8_t* p = decoder->Page();
  const PageView h{p, kPageSize};
  if (p[kOffHeaderVersion] != kHeaderVersion || p[kOffType] != kTypeFileHeader || h.SlotCount() < 1) return false;
  const size_t r = Get<uint16_t>(p, kPageSize, kPageSize - kSlotSize);
  if (r < kHeaderSize || r + kRecFixedStart > kPageSize) return false;
  const uint8_t statusA = p[r + kRecOffStatusA];
  if ((statusA & kRecTypeMask) != 0 || !(statusA & kRecHasVarColumns)) return false;
  const size_t fixedEnd = Get<uint16_t>(p, kPageSize, r + kRecOffFixedEnd);
  uint16_t columns = 0, vars = 0;
  if (fixedEnd < kRecFixedStart || !Load<uint16_t>(p, kPageSize, r + fixedEnd, &columns)) return false;
  // Skips the two-byte column count and the null bitmap, rounded up to whole bytes: 9 columns take
  // 2.
  const size_t varCountPos = r + fixedEnd + 2 + (size_t{columns} + 7) / 8;
  if (!Load<uint16_t>(p, kPageSize, varCountPos, &vars) || vars < kColumnsRead) return false;
  // Relative to the record, like the stored end offsets.
  size_t start = varCountPos + 2 + size_t{vars} * 2 - r;
  size_t ends[kColumnsRead];
  for (size_t i = 0; i < kColumnsRead; ++i) {
    uint16_t e = 0;
    if (!Load<uint16_t>(p, kPageSize, varCountPos + 2 + 2 * i, &e)) return false;
    ends[i] = e & kOffsetMask;
  }
  // A value runs from the previous column's end to its own: ends of 120, 120, 122 put column 2 at
  // 120 to 122. Testing the order first keeps the unsigned subtraction from wrapping.
  auto column = [&](size_t i, size_t want, const uint8_t** at) {
    const size_t from = i == 0 ? start : ends[i - 1];
    if (ends[i] < from || ends[i] - from != want || r + ends[i] > kPageSize) return false;
    *at = p + r + from;
    return true;
  };
  const uint8_t* v = nullptr;
  // Filled locally so that a failure leaves `*out` untouched.
  FileHeader fh;
  if (!column(kColBindingId, kGuidBytes, &v)) return false;
  std::copy(v, v + kGuidBytes, fh.bindingId.begin());
  if (!column(kColFileId, 2, &v)) return false;
  fh.fileId = Get<uint16_t>(v, 2, 0);
  if (!column(kColFileGroup, 2, &v)) return false;
  fh.fileGroup = Get<uint16_t>(v, 2, 0);
  if (!column(kColSize, 4, &v)) return false;
  fh.sizePages = Get<uint32_t>(v, 4, 0);
  *out = fh;
  return true;
}

}  // namespace image
