#pragma once
// SQL Server's type ids: the xtype of sys.types / syscolumns, the system type
// a column record carries. The page decoder, the catalogue, the table opener,
// the SQL client and the host's value printer all name a type by these, and
// nothing else writes one as a number.
#include <cstdint>

namespace sqltype {

constexpr uint32_t kImage = 34;
constexpr uint32_t kText = 35;
constexpr uint32_t kUniqueIdentifier = 36;
constexpr uint32_t kDate = 40;
constexpr uint32_t kTime = 41;
constexpr uint32_t kDateTime2 = 42;
constexpr uint32_t kDateTimeOffset = 43;
constexpr uint32_t kTinyInt = 48;
constexpr uint32_t kSmallInt = 52;
constexpr uint32_t kInt = 56;
constexpr uint32_t kSmallDateTime = 58;
constexpr uint32_t kReal = 59;
constexpr uint32_t kMoney = 60;
constexpr uint32_t kDateTime = 61;
constexpr uint32_t kFloat = 62;
constexpr uint32_t kSqlVariant = 98;
constexpr uint32_t kNText = 99;
constexpr uint32_t kBit = 104;
constexpr uint32_t kDecimal = 106;
constexpr uint32_t kNumeric = 108;
constexpr uint32_t kSmallMoney = 122;
constexpr uint32_t kBigInt = 127;
constexpr uint32_t kVarBinary = 165;
constexpr uint32_t kVarChar = 167;
constexpr uint32_t kBinary = 173;
constexpr uint32_t kChar = 175;
constexpr uint32_t kTimestamp = 189;
constexpr uint32_t kNVarChar = 231;
constexpr uint32_t kNChar = 239;
constexpr uint32_t kXml = 241;

// The ids the catalogue's built-in layouts of the hidden system tables give
// their 8-byte columns (row-set ids, page counts, 6-byte page pointers) and
// their name columns: the old wire ids of numeric and varchar. The decoder
// reads both by their offset and length alone.
constexpr uint32_t kSystemEightByte = 63;
constexpr uint32_t kSystemName = 39;

}  // namespace sqltype
