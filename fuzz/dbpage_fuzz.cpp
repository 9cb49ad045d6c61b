// Decodes arbitrary bytes as a page: every row in both modes, with plain,
// recorded and sparse layouts, and the boot and IAM helpers.
// fuzz-max-len: 8193
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/support/column_list_reader.h"
#include "common/sqltypes.h"
#include "image/dbpage.h"

namespace {

// Plain, bit, variable and sparse columns (offset 0: stored elsewhere).
benchsupport::ColumnListReader& Reader() {
  static benchsupport::ColumnListReader reader(
      {
          {u"id", sqltype::kInt, 4, 4, 4, 1, 0, 1},         {u"a", sqltype::kBit, 8, 8, 1, 2, 0, 2},
          {u"b", sqltype::kBit, 8, 8, 1, 3, 7, 3},          {u"score", sqltype::kSmallInt, 9, 9, 2, 4, 0, 4},
          {u"name", sqltype::kNVarChar, -1, -1, 0, 5, 0, 5}, {u"gap", sqltype::kNVarChar, -2, -3, 0, 6, 0, 6},
          {u"data", sqltype::kImage, -3, -4, 0, 7, 0, 7},   {u"var", sqltype::kSqlVariant, -4, -5, 0, 8, 0, 8},
          {u"sparse1", sqltype::kInt, 0, 0, 4, 0, 0, 20},   {u"sparse2", sqltype::kNVarChar, 0, 0, 0, 0, 0, 21},
      },
      /*firstIsKey=*/true, /*anySiteIsHostHeader=*/true);
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  benchsupport::ColumnListReader& reader = Reader();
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
