/*
 * Supplies the numbers by which SqlData chooses how to read a column's bytes and by which
 * VariantBaseOf and SqlVariantNumber choose a value's layout; they are compared with ids found in
 * stored data, so they cannot be renumbered.
 */
#pragma once
// SQL Server's system type ids (sys.types.system_type_id) that the row
// cursor and the sql_variant decoder tell apart.
#include <cstdint>

namespace records::sqltype {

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
// A value of this type names its own base type in its first byte, using the ids of this same list.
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

}  // namespace records::sqltype
