// Decodes arbitrary bytes as a page: every row in both modes, with plain,
// recorded and sparse layouts, and the boot and IAM helpers.
// fuzz-max-len: 8193
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/dbpage.h"

namespace {

// id int, two bits of one byte, score smallint, three variable columns, a
// sql_variant and two sparse columns.
class Reader : public fuzzsupport::ListReader {
 public:
  Reader() : ListReader(true) {
    struct Col {
      const char16_t* name;
      uint32_t type;
      int32_t offset, stored;
      uint32_t length, nullBit;
      uint16_t bitPos;
      uint32_t id;
    };
    const Col cols[] = {
        {u"id", 56, 4, 4, 4, 1, 0, 1},        {u"a", 104, 8, 8, 1, 2, 0, 2},
        {u"b", 104, 8, 8, 1, 3, 7, 3},        {u"score", 52, 9, 9, 2, 4, 0, 4},
        {u"name", 231, -1, -1, 0, 5, 0, 5},   {u"gap", 231, -2, -3, 0, 6, 0, 6},
        {u"data", 34, -3, -4, 0, 7, 0, 7},    {u"var", 98, -4, -5, 0, 8, 0, 8},
        {u"sparse1", 56, 0, 0, 4, 0, 0, 20},  {u"sparse2", 231, 0, 0, 0, 0, 0, 21},
    };
    bool first = true;
    for (const Col& c : cols) {
      auto* l = new image::ColumnLayout();
      std::copy(c.name, c.name + std::char_traits<char16_t>::length(c.name), l->columnName);
      l->typeId = l->type = c.type;
      l->inRowOffset = c.offset;
      l->storedOffset = c.stored;
      l->length = c.length;
      l->nullable = c.nullBit;
      l->leafBitPosition = c.bitPos;
      l->columnId = c.id;
      l->keyIndex = first;
      first = false;
      Append(l);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static Reader reader;
  const uint8_t options = data[0];
  std::vector<uint8_t> page(pagefmt::kPageSize, 0);
  std::memcpy(page.data(), data + 1, std::min(size - 1, page.size()));
  image::DbPage dp(&reader);
  dp.SetRecordedLayout(options & 1);
  dp.SetDatabaseVersion(options & 2 ? 655 : 539);
  dp.SetLargeValueOptions(options & 4, options & 8);
  // A buffer of the wrong size is refused.
  if (dp.SetPage(data, size)) {
    if (size != pagefmt::kPageSize) std::abort();
  }
  dp.SetPage(page.data(), page.size());
  for (int mode : {image::DbPage::kAllColumns, image::DbPage::kFixedColumnsOnly}) {
    dp.SetCurrentSlot(0);
    for (int i = 0; i < 70000 && dp.GetRow(mode) == 0; ++i) {
      for (image::ColumnLayout* c = reader.ColumnList(); c; c = c->next) {
        if (image::StoredLength(*c) > image::kColumnValueBytes) std::abort();
      }
    }
  }
  dp.ReadIamSinglePages();
  for (int i = -1; i <= 8; ++i) dp.GetIamSinglePage(i);
  dp.FirstExtentFromIam();
  dp.ReadDatabaseVersion(options & 16);
  return 0;
}
