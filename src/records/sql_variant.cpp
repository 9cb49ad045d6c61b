// sql_variant values (sql_variant.h): the header taken off in place, and the
// number a decoded value holds.
#include "records/sql_variant.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace records {

using namespace variantfmt;

// Maps a base type id to the header length to strip, the ODBC code to report and whether a scale
// sits in the header.
VariantBase VariantBaseOf(uint8_t baseType) {
  using namespace sqltype;
  switch (baseType) {
    case kVarBinary:
    case kBinary:
    case kImage: return {kBinaryHeader, kOdbcBinary, false};
    case kVarChar: return {kCharacterHeader, kOdbcBinary, false};
    case kUniqueIdentifier: return {kFixedHeader, kOdbcWideChar, false};
    case kChar:
    case kNVarChar:
    case kNChar:
    case kText:
    case kNText:
    case kXml: return {kCharacterHeader, kOdbcWideChar, false};
    case kTinyInt:
    case kSmallInt:
    case kInt:
    case kBigInt:
    case kReal:
    case kFloat:
    case kMoney:
    case kSmallMoney: return {kFixedHeader, kOdbcDouble, false};
    case kDecimal:
    case kNumeric: return {kDecimalHeader, kOdbcDouble, true};
    case kSmallDateTime:
    case kDateTime:
    case kTimestamp: return {kFixedHeader, kOdbcTimestamp, false};
    case kBit: return {kFixedHeader, kOdbcBit, false};
    // No ODBC code is given, so DecodeSqlVariantValue leaves the caller's odbcType as it was.
    case kTime:
    case kDateTime2:
    case kDateTimeOffset: return {kScaledTimeHeader, std::nullopt, false};
    // kDate lands here along with unknown ids: a two-byte header and no ODBC code.
    default: return {kFixedHeader, std::nullopt, false};
  }
}

void DecodeSqlVariantValue(uint8_t* value, int32_t* count, int16_t* odbcType, int16_t* baseType, int16_t* scale) {
  if (!value || !count) return;
  const size_t old = *count > 0 ? size_t(*count) : 0;
  // Returns before the type and scale outputs are touched, so they keep the caller's values. A
  // negative count is treated like 0.
  if (old == 0) {
    *count = 0;
    return;
  }
  // The base type and the scale must be read now, because the move below overwrites the header
  // bytes.
  const uint8_t base = value[kOffBaseType];
  const VariantBase b = VariantBaseOf(base);
  if (baseType) *baseType = int16_t(base);
  if (odbcType && b.odbcType) *odbcType = *b.odbcType;
  // The length test is needed because the check for a short header comes later: a three-byte
  // decimal has no scale byte and reports 0.
  if (scale) *scale = int16_t(b.scaleInHeader && old > kOffScale ? value[kOffScale] : 0);
  if (old < b.headerBytes) {  // shorter than its header: nothing
    std::memset(value, 0, old);
    *count = 0;
    return;
  }
  const size_t n = std::min(old - b.headerBytes, kMaxValueBytes);
  // The ranges can overlap, hence memmove. An int 5 stored as 38 01 05 00 00 00 has a count of 6
  // and a header of 2: four bytes move to the front, the last two are cleared and the count
  // becomes 4.
  std::memmove(value, value + b.headerBytes, n);
  std::memset(value + n, 0, old - n);
  *count = int32_t(n);
}

namespace {

template <typename T>
bool Load(const uint8_t* v, size_t count, T* out) {
  // Demands the exact size, so a cut value is refused instead of being read partly. On false, out
  // stays unset, and the callers test the result before using it.
  if (count != sizeof(T)) return false;
  std::memcpy(out, v, sizeof(T));  // little-endian, as stored
  return true;
}

}  // namespace

std::optional<double> SqlVariantNumber(const uint8_t* value, size_t count, uint32_t baseType, uint32_t scale) {
  using namespace sqltype;
  if (!value) return std::nullopt;
  switch (baseType) {
    case kTinyInt: return count == 1 ? std::optional<double>(value[0]) : std::nullopt;
    case kSmallInt: {
      int16_t v;
      return Load(value, count, &v) ? std::optional<double>(v) : std::nullopt;
    }
    case kInt: {
      int32_t v;
      return Load(value, count, &v) ? std::optional<double>(v) : std::nullopt;
    }
    case kBigInt: {
      int64_t v;
      // A double holds integers exactly only up to 2^53, so larger bigint values may be rounded.
      return Load(value, count, &v) ? std::optional<double>(double(v)) : std::nullopt;
    }
    case kReal: {
      float v;
      return Load(value, count, &v) ? std::optional<double>(v) : std::nullopt;
    }
    case kFloat: {
      double v;
      return Load(value, count, &v) ? std::optional<double>(v) : std::nullopt;
    }
    case kMoney: {
      int64_t v;
      return Load(value, count, &v) ? std::optional<double>(double(v) / 10000.0) : std::nullopt;
    }
    case kSmallMoney: {
      int32_t v;
      return Load(value, count, &v) ? std::optional<double>(v / 10000.0) : std::nullopt;
    }
    case kDecimal:
    case kNumeric: {
      // A sign byte, then up to 16 bytes of magnitude; the scale at most 38.
      if (count < 2 || count > 17 || scale > 38) return std::nullopt;
      double magnitude = 0;
      // Goes from the most significant byte down and stops before the sign byte at 0. For 01 39 30
      // with scale 2: 48 * 256 + 57 = 12345, which gives 123.45.
      for (size_t i = count - 1; i >= 1; --i) magnitude = magnitude * 256.0 + value[i];
      const double v = magnitude / std::pow(10.0, double(scale));
      return value[0] ? v : -v;
    }
    default: return std::nullopt;
  }
}

}  // namespace records
