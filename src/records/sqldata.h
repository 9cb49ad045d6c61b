#pragma once
// SqlData: the cursor on the current row of one table of a staged image.
// The row decoder fills the table reader's column list for every row it
// decodes; the cursor finds a column by name (without regard to case) and
// hands its value out as a number, a date, raw bytes or a text, read in
// place from the column record in SQL Server's storage form. The cursor owns
// nothing; many records and loaders share one.
//
// Every getter searches the column first; a column the table lacks answers
// kColumnMissing (0xE00003D7), GetData 0.
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

#include "common/wtext.h"
#include "image/column_layout.h"
#include "image/dbpage.h"

namespace records {

// GetColumnAsDouble's answer for a NULL value (the out value is 0.0).
constexpr int32_t kNullDouble = 232;
// The longest text GetColumnAsString gives, in characters.
constexpr size_t kMaxColumnTextChars = 16383;

class SqlData {
 public:
  explicit SqlData(image::TableReader* reader) : reader_(reader) {}

  // Finds the column; true when found. Sets the current column (null when
  // not found) and the found flag.
  bool FindColumn(wview name);

  // Out value 0, then a value that is not NULL copied byte for byte, at most
  // 8 bytes (its length).
  int32_t GetColumnAsInt64(wview name, int64_t* out);
  // Out value 0, then the first 32 bits of a value that is not NULL.
  int32_t GetColumnAsInt(wview name, int32_t* out);
  // Out value untouched for a missing column; else 0, then the first 16
  // bits (of a bit column only when it is not NULL).
  int32_t GetColumnAsShort(wview name, int16_t* out);
  // Out value 0.0; kNullDouble for NULL; else the value's first 8 bytes (or
  // fewer, zero-padded) as an IEEE double.
  int32_t GetColumnAsDouble(wview name, double* out);
  // A datetime (1/300-second ticks, then the day count since 1900-01-01) or
  // smalldatetime (minutes, then days) taken as UTC and given in local time
  // by the machine's zone rules; the fraction stays 0. The null flag is not
  // consulted: a NULL value reads as 1900-01-01 00:00:00 UTC in local time.
  // Out value untouched for a missing column.
  int32_t GetColumnAsDateTime(wview name, SQL_TIMESTAMP_STRUCT* out);
  // The stored bytes of a value as they are (a 1-byte tinyint, a 32-bit
  // number): the first min(size, 4) bytes of `out` are zeroed, then a value
  // that is not NULL is copied, its stored length but never more than
  // `size` bytes. 0, or kColumnMissing.
  int32_t GetColumnRaw(wview name, void* out, size_t size);
  // The raw bytes of an image, varbinary, sql_variant or ntext value into
  // `buffer` (never more than `size` bytes); the count placed, 0 for none.
  // Another type traces "GetData failed: Image Data." and gives 0.
  uint64_t GetData(wview name, void* buffer, uint64_t size);
  // The value as a text, replacing *out: a uniqueidentifier or varbinary as
  // a GUID text in braces (its first 16 bytes, zero-padded), a varchar one
  // character per byte, anything else as UTF-16; the text ends at its first
  // NUL and at kMaxColumnTextChars characters.
  int32_t GetColumnAsString(wview name, wstr* out);

  image::ColumnLayout* CurrentColumn() const { return current_; }
  image::TableReader* Reader() const { return reader_; }
  bool Found() const { return found_ != 0; }

 private:
  image::ColumnLayout* current_ = nullptr;
  image::TableReader* reader_;
  uint8_t found_ = 0;
};

// "0x" and two lower-case hex digits per byte, high nibble first; a count
// below 1 gives "0x".
wstr BytesToHexString(const uint8_t* bytes, int32_t count);

}  // namespace records
