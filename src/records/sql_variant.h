#pragma once
// The stored form of a sql_variant value, as SQL Server keeps it in a row:
//
//    0 base type id   1 version (1)   2 properties ...   header end: the value
//
//   properties by base type (header length):
//     fixed-size types: integers, real, float, money, smallmoney, bit,
//     smalldatetime, datetime, date, uniqueidentifier        none   (2)
//     time, datetime2, datetimeoffset                         scale  (3)
//     binary, varbinary                                       u16 max length (4)
//     decimal, numeric                                        precision, scale (4)
//     char, varchar, nchar, nvarchar                          u16 max length, 4-byte collation (8)
//
// The value bytes are the base type's own storage form (decimal and numeric:
// a sign byte, 1 positive, then the magnitude little-endian).
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/sqltypes.h"

namespace records {

namespace variantfmt {
constexpr size_t kOffBaseType = 0;
constexpr size_t kOffVersion = 1;
constexpr size_t kOffProperties = 2;
constexpr size_t kOffScale = 3;  // decimal and numeric (byte 2 is the precision)
constexpr size_t kFixedHeader = 2;
constexpr size_t kScaledTimeHeader = 3;
constexpr size_t kBinaryHeader = 4;
constexpr size_t kDecimalHeader = 4;
constexpr size_t kCharacterHeader = 8;
static_assert(kOffProperties == kFixedHeader && kOffScale + 1 == kDecimalHeader);
// The most value bytes kept after the header.
constexpr size_t kMaxValueBytes = 8000;
}  // namespace variantfmt

// ODBC SQL type codes that the decoder reports.
constexpr int16_t kOdbcBinary = -2;
constexpr int16_t kOdbcWideChar = -8;
constexpr int16_t kOdbcDouble = 8;
constexpr int16_t kOdbcTimestamp = 11;
constexpr int16_t kOdbcBit = -7;

// How a base type is decoded: its header length and, when it has one, its
// ODBC type code (none: the caller's value stays).
struct VariantBase {
  size_t headerBytes;
  std::optional<int16_t> odbcType;
  bool scaleInHeader;  // decimal and numeric
};
VariantBase VariantBaseOf(uint8_t baseType);

// Takes the header off a stored value in place: the value bytes move to the
// start of `value`, the rest of its old `*count` bytes is cleared, and
// *count becomes the value's length (at most kMaxValueBytes). A value
// shorter than its header, or none, decodes to nothing (*count 0, the bytes
// cleared). *baseType and *scale receive the base type id and, for decimal
// and numeric, the scale (else 0); *odbcType the base type's ODBC type code
// when it has one. Any pointer may be null except value and count.
void DecodeSqlVariantValue(uint8_t* value, int32_t* count, int16_t* odbcType, int16_t* baseType, int16_t* scale);

// The number a decoded sql_variant value holds: tinyint unsigned; smallint,
// int and bigint signed by their size; real; float; money and smallmoney in
// ten-thousandths; decimal and numeric from the sign byte and the magnitude
// divided by 10^scale. None for another base type or a value of the wrong
// size.
std::optional<double> SqlVariantNumber(const uint8_t* value, size_t count, uint32_t baseType, uint32_t scale);

}  // namespace records
