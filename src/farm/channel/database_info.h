#pragma once
// DatabaseInfoRecord: the packed database information that the farm file
// system stores at backup (from the session client's GetDatabaseInfo) and
// hands back at restore (to QueueItemA). Little-endian, packed:
//
//   offset  field
//   0       u32 number 1
//   4       u32 number 2
//   8       u16 length 1: bytes of text 1 with its NUL, 0 when absent
//   10      text 1 (UTF-16, NUL-terminated)
//   ..      u16 length 2, text 2
//   ..      u16 length 3, the byte run as upper-case hexadecimal text
//
// The record is kFixedBytes + length 1 + length 2 + length 3 bytes. A text
// whose length does not fit 16 bits is refused when the record is built,
// never cut; a stored record is read back only within its span.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/wtext.h"

namespace dbinfo {
constexpr size_t kNumber1 = 0;
constexpr size_t kNumber2 = 4;
constexpr size_t kLength1 = 8;  // the first length; each text follows its length
constexpr size_t kLengthBytes = 2;
constexpr size_t kTexts = 3;
constexpr size_t kFixedBytes = 14;
static_assert(kNumber2 + 4 == kLength1 && kLength1 + kTexts * kLengthBytes == kFixedBytes);
// The longest text a 16-bit length holds, in UTF-16 units without the NUL.
constexpr size_t kTextMaxChars = 0xFFFF / 2 - 1;
}  // namespace dbinfo

struct DatabaseInfoFields {
  uint32_t number1 = 0;
  uint32_t number2 = 0;
  std::optional<wstr> text1;
  std::optional<wstr> text2;
  std::optional<wstr> hex;  // the byte run as upper-case hexadecimal text
};

// Builds a record in a buffer allocated with malloc (the caller frees it).
// 0, or 3048 with nothing allocated when a text is longer than
// dbinfo::kTextMaxChars units or memory fails.
uint32_t EncodeDatabaseInfo(const DatabaseInfoFields& fields, uint8_t** record, uint32_t* size);

// Reads a record of at most `size` bytes (bytes after its end are ignored).
// 0, or 3051 when the record is shorter than its lengths say, a length is odd
// or a present text does not end with its NUL (a text reads up to its first
// NUL).
uint32_t DecodeDatabaseInfo(const uint8_t* record, size_t size, DatabaseInfoFields* fields);
