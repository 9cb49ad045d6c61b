// A 100 MB image value of a staged table read whole through the record's
// large-value reader (SpsObject::ReadLongColumnBytes: the row cursor, the
// chain opened on the image reader's pages, a result that grows
// geometrically and is cut to size), beside LargeValueReader::ReadAll of the
// same value on the same reader in the same run: what the row cursor and the
// growing malloc block cost over reading the chain into a vector.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "common/status.h"
#include "image/large_value.h"
#include "image/open_table.h"
#include "records/spsobject.h"
#include "records/sqldata.h"
#include "support/catalog_image.h"
#include "support/staged_image.h"

namespace {

constexpr size_t kValueBytes = 100u << 20;

struct Fixture {
  std::unique_ptr<testsupport::StagedImage> img;
  std::unique_ptr<image::FileOps> ops;
  std::unique_ptr<records::SqlData> row;
  bool ok = false;

  Fixture() {
    testsupport::CatalogImage db;
    testsupport::Bytes value(kValueBytes);
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i * 131 + (i >> 13));
    db.Table(u"Docs").Int(u"Id").Image(u"Content").Row({testsupport::Int32(1), value});
    img = std::make_unique<testsupport::StagedImage>("sqldata-bench", db.Build(),
                                                     testsupport::CatalogMemento({u"Webs"}));
    if (img->OpenCatalogue() != status::kOk || img->Open(u"Docs", &ops) != status::kOk) return;
    row = std::make_unique<records::SqlData>(ops->Reader());
    ops->SeekRow(1, image::FileOps::kFirstDataPage, 0);
    ok = ops->RowDecoder()->GetRow(image::DbPage::kAllColumns) == status::kOk && row->FindColumn(u"Content");
  }
};

Fixture& Staged() {
  static Fixture f;
  return f;
}

void BM_ReadLongColumnBytes(benchmark::State& state) {
  Fixture& f = Staged();
  if (!f.ok) return state.SkipWithError("staging failed");
  records::SpsObject o(&f.img->hand, nullptr, f.row.get());
  uint64_t total = 0;
  for (auto _ : state) {
    uint8_t* p = nullptr;
    uint32_t n = 0;
    o.ReadLongColumnBytes(f.ops.get(), u"Content", &p, &n);
    if (n != kValueBytes) return state.SkipWithError("short read");
    benchmark::DoNotOptimize(p);
    std::free(p);
    total += n;
  }
  state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(BM_ReadLongColumnBytes)->Unit(benchmark::kMillisecond)->Iterations(5);

// The baseline: the same value's chain read into a vector.
void BM_LargeValueReadAll(benchmark::State& state) {
  Fixture& f = Staged();
  if (!f.ok) return state.SkipWithError("staging failed");
  image::FileOpsPages pages(f.ops.get());
  image::LargeValueReader lob(&pages);
  uint64_t total = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    if (lob.OpenColumnValue(*f.row->CurrentColumn()) != status::kOk || lob.ReadAll(&out) != status::kOk ||
        out.size() != kValueBytes) {
      return state.SkipWithError("read failed");
    }
    benchmark::DoNotOptimize(out.data());
    total += out.size();
  }
  state.SetBytesProcessed(int64_t(total));
}
BENCHMARK(BM_LargeValueReadAll)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
