// Takes the header off arbitrary bytes as a stored sql_variant value and
// reads the number the rest holds: nothing is read or written outside the
// value, and what is left is the value's tail.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "records/sql_variant.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::vector<uint8_t> area(data, data + size);
  int32_t count = int32_t(size);
  int16_t odbc = 0, base = 0, scale = 0;
  records::DecodeSqlVariantValue(area.data(), &count, &odbc, &base, &scale);
  size_t want = 0;
  if (size > 0) {
    const size_t header = records::VariantBaseOf(data[0]).headerBytes;
    if (size >= header) want = std::min(size - header, records::variantfmt::kMaxValueBytes);
    if (size_t(count) != want || std::memcmp(area.data(), data + (size - want >= header ? header : 0), want) != 0)
      std::abort();
  } else if (count != 0) {
    std::abort();
  }
  for (size_t i = size_t(count); i < size; ++i)
    if (area[i] != 0) std::abort();
  (void)records::SqlVariantNumber(area.data(), size_t(count), uint32_t(uint16_t(base)), uint32_t(uint16_t(scale)));
  return 0;
}
