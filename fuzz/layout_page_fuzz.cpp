// The row decoder with a column layout list and a page both taken from the
// input, as a damaged catalogue would give a layout that does not fit the
// rows: every offset, length, null bit and bit position of the layout is
// arbitrary, and no value may be stored past its buffer.
//
// Input: byte 0 the options (recorded layout, database version, large-value
// options, the table named "WebParts"), byte 1 the column count (up to 24),
// then 12 bytes per column {u8 type, i16 leaf offset, i16 stored offset,
// u16 length, u8 null bit, u8 bit position, u8 key index, u16 column id},
// then the page (zero-padded to 8,192 bytes).
// fuzz-max-len: 8482
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "bench/support/column_list_reader.h"
#include "common/sqltypes.h"
#include "image/dbpage.h"

namespace {

constexpr size_t kColumnBytes = 12;
constexpr size_t kMaxColumns = 24;
// Types the catalogue gives: fixed and variable, texts, large values, bit,
// sql_variant, and whatever a damaged row holds.
constexpr uint32_t kTypes[] = {sqltype::kTinyInt,  sqltype::kSmallInt,   sqltype::kInt,       sqltype::kBigInt,
                               sqltype::kBit,      sqltype::kMoney,      sqltype::kFloat,     sqltype::kDateTime,
                               sqltype::kUniqueIdentifier, sqltype::kDecimal, sqltype::kChar, sqltype::kNChar,
                               sqltype::kVarChar,  sqltype::kNVarChar,   sqltype::kVarBinary, sqltype::kImage,
                               sqltype::kText,     sqltype::kNText,      sqltype::kSqlVariant, sqltype::kBinary,
                               sqltype::kDate,     sqltype::kTime,       sqltype::kDateTime2, sqltype::kDateTimeOffset};

// The columns the input describes, over the decoder's table reader.
std::vector<benchsupport::ColumnSpec> Columns(const uint8_t* p, size_t columns) {
  std::vector<benchsupport::ColumnSpec> out;
  for (size_t i = 0; i < columns; ++i, p += kColumnBytes) {
    out.push_back({std::u16string{u'c', static_cast<char16_t>(u'a' + i)}, kTypes[p[0] % std::size(kTypes)],
                   static_cast<int16_t>(p[1] | p[2] << 8), static_cast<int16_t>(p[3] | p[4] << 8),
                   static_cast<uint16_t>(p[5] | p[6] << 8), p[7], p[8], static_cast<uint16_t>(p[10] | p[11] << 8)});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const size_t columns = std::min<size_t>(data[1] % (kMaxColumns + 1), (size - 2) / kColumnBytes);
  const uint8_t* page = data + 2 + columns * kColumnBytes;
  const size_t pageBytes = size - 2 - columns * kColumnBytes;
  benchsupport::ColumnListReader reader(Columns(data + 2, columns), false, false);
  // Key positions and the table name as the input gives them.
  const uint8_t* entry = data + 2;
  for (image::ColumnLayout* c = reader.ColumnList(); c; c = c->next, entry += kColumnBytes) {
    c->keyIndex = entry[9] & 3;
    if (options & 32) c->tableName = wview(u"WebParts");
  }
  std::vector<uint8_t> copy(pagefmt::kPageSize, 0);
  std::memcpy(copy.data(), page, std::min(pageBytes, copy.size()));
  image::DbPage dp(&reader);
  dp.SetRecordedLayout(options & 1);
  dp.SetDatabaseVersion(options & 2 ? (options & 64 ? 661 : 611) : 539);
  dp.SetLargeValueOptions(options & 4, options & 8);
  dp.SetPage(copy.data(), copy.size());
  for (int mode : {image::DbPage::kAllColumns, image::DbPage::kFixedColumnsOnly}) {
    dp.SetCurrentSlot(options & 16 ? 1 : 0);
    for (int i = 0; i < 70000 && dp.GetRow(mode) == 0; ++i) {
      for (image::ColumnLayout* c = reader.ColumnList(); c; c = c->next) {
        if (image::StoredLength(*c) > image::kColumnValueBytes) std::abort();
      }
    }
  }
  return 0;
}
