// sql_variant values: the header of SQL Server's stored form taken off in
// place (its length by base type), the type code and scale reported, and the
// number a decoded value holds.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

#include "records/spsobject.h"
#include "records/sql_variant.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Lowest byte first: Le(12345, 4) gives 39 30 00 00. Negative numbers are cast to the unsigned
// type of their width before the call. n may be at most 8, as a shift by 64 bits is undefined.
Bytes Le(uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
Bytes DoubleBytes(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return Le(bits, 8);
}

const Bytes kCollation = {0x09, 0x04, 0xD0, 0x00};  // a collation's four bytes

// The header starts with the type code and a 0x01 byte, and its length depends on the type. For
// decimal(10,2) it has 4 bytes, the fourth being the scale: 13 stored bytes become 9, the sign
// byte and eight bytes of digits. For nvarchar it has 8 bytes, so 12 become 4.
TEST(SqlVariant, HeadersByBaseTypeAreTakenOffInPlace) {
  struct Case {
    const char* what;
    Bytes stored;
    Bytes value;
    int16_t odbcType, baseType, scale;
  } cases[] = {
      {"int", {0x38, 0x01, 0x07, 0x00, 0x00, 0x00}, {0x07, 0x00, 0x00, 0x00}, 8, 56, 0},
      {"float", Cat({0x3E, 0x01}, DoubleBytes(2.5)), DoubleBytes(2.5), 8, 62, 0},
      {"decimal(10,2)", Cat({0x6A, 0x01, 0x0A, 0x02, 0x01}, Le(12345, 8)), Cat({0x01}, Le(12345, 8)), 8, 106, 2},
      {"nvarchar", Cat(Cat({0xE7, 0x01, 0x40, 0x1F}, kCollation),
                       {'h', 0, 'i', 0}),
       {'h', 0, 'i', 0}, -8, 231, 0},
      {"varbinary", {0xA5, 0x01, 0x40, 0x1F, 0xAA, 0xBB}, {0xAA, 0xBB}, -2, 165, 0},
      {"datetime", Cat({0x3D, 0x01}, Le(0x0000A1B2000C0D0Eull, 8)), Le(0x0000A1B2000C0D0Eull, 8), 11, 61, 0},
      {"bit", {0x68, 0x01, 0x01}, {0x01}, -7, 104, 0},
      {"uniqueidentifier", Cat({0x24, 0x01}, Bytes(16, 0x5A)), Bytes(16, 0x5A), -8, 36, 0},
      {"datetime2 (no type code)", Cat({0x2A, 0x01, 0x07}, Le(0x1122334455667788ull, 8)),
       Le(0x1122334455667788ull, 8), 99, 42, 0},
      {"shorter than its header", {0xE7, 0x01, 0x40}, {}, -8, 231, 0},
      {"header alone", {0xA5, 0x01, 0x40, 0x1F}, {}, -2, 165, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes area = c.stored;
    area.resize(area.size() + 8, 0xEE);  // what lies behind the value stays
    int32_t count = int32_t(c.stored.size());
    // The presets differ from real results. The datetime2 case expects 99 because its ODBC type is
    // left untouched.
    int16_t odbc = 99, base = -1, scale = -1;
    records::SpsObject::DecodeSqlVariant(area.data(), &count, &odbc, &base, &scale);
    // Fatal, because count bounds the ranges built below. The value moves to the front, so for the
    // decimal the 4 bytes behind it have to be zero.
    ASSERT_EQ(count, int32_t(c.value.size()));
    EXPECT_EQ(Bytes(area.begin(), area.begin() + count), c.value);
    EXPECT_EQ(Bytes(area.begin() + count, area.begin() + ptrdiff_t(c.stored.size())),
              Bytes(c.stored.size() - size_t(count), 0));  // the rest of the old value is cleared
    EXPECT_EQ(Bytes(area.end() - 8, area.end()), Bytes(8, 0xEE));
    EXPECT_EQ(odbc, c.odbcType);
    EXPECT_EQ(base, c.baseType);
    EXPECT_EQ(scale, c.scale);
  }
}

TEST(SqlVariant, AtMost8000ValueBytesAndNothingForNoBytes) {
  // 8014 bytes less the 4 of the header leave 8010, which is cut to 8000. Byte 8000, the first
  // behind the value, is cleared.
  Bytes area = Cat({0xA5, 0x01, 0x40, 0x1F}, Bytes(8010, 0x11));
  int32_t count = int32_t(area.size());
  int16_t odbc = 0, base = 0, scale = 0;
  records::SpsObject::DecodeSqlVariant(area.data(), &count, &odbc, &base, &scale);
  EXPECT_EQ(count, 8000);
  EXPECT_EQ(area[7999], 0x11);
  EXPECT_EQ(area[8000], 0x00);
  count = 0;
  records::SpsObject::DecodeSqlVariant(area.data(), &count, &odbc, &base, &scale);
  EXPECT_EQ(count, 0);
}

TEST(SqlVariant, NumbersOfDecodedValues) {
  struct Case {
    uint32_t base;
    Bytes value;
    uint32_t scale;
    std::optional<double> want;
  } cases[] = {
      {48, {0xFF}, 0, 255.0},
      {52, Le(uint16_t(-2), 2), 0, -2.0},
      {56, Le(uint32_t(-7), 4), 0, -7.0},
      {127, Le(uint64_t(1) << 40, 8), 0, 1099511627776.0},
      {59, Le(0x3FC00000, 4), 0, 1.5},
      {62, DoubleBytes(-2.25), 0, -2.25},
      {60, Le(12345678, 8), 0, 1234.5678},
      {122, Le(uint32_t(-10000), 4), 0, -1.0},
      {106, Cat({0x01}, Le(12345, 8)), 2, 123.45},
      {108, Cat({0x00}, Le(5, 4)), 1, -0.5},
      {106, Cat({0x01}, Bytes(16, 0)), 38, 0.0},
      {56, Le(7, 2), 0, std::nullopt},  // the wrong size
      {231, {'1', 0}, 0, std::nullopt},
      {106, {0x01}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const std::optional<double> got = records::SqlVariantNumber(c.value.data(), c.value.size(), c.base, c.scale);
    // Fatal, so that an empty expected value is not read below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
  }
}

}  // namespace
