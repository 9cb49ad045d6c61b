// 10,000 list items of a staged SharePoint 2013 image, each with 50 sparse
// user columns (ints, floats, bits and texts, half of them with a value),
// written into mementos by SpsObject::WriteListItem (the column-set form),
// beside the bare DbPage decode of the same rows in the same run: what the
// row cursor, the column-set text and the memento cost over decoding.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/engine/memento.h"
#include "common/status.h"
#include "image/fileops.h"
#include "records/spsobject.h"
#include "records/sqldata.h"
#include "support/catalog_image.h"
#include "support/staged_image.h"

namespace {

constexpr int kItems = 10000;
constexpr int kSparse = 50;

struct Fixture {
  std::unique_ptr<testsupport::StagedImage> img;
  std::unique_ptr<image::FileOps> ops;
  std::unique_ptr<records::SqlData> row;
  itemfs::V2BContext ctx{};
  FSYS_HAND_STRUCT owner{};
  bool ok = false;

  Fixture() {
    using namespace testsupport;
    CatalogImage db;
    auto& t = db.Table(u"AllUserData");
    t.Int(u"tp_ID").NVarChar(u"nvarchar1", 255);
    for (int i = 0; i < kSparse; ++i) {
      const std::u16string n = std::u16string(i % 4 == 0 ? u"int" : i % 4 == 1 ? u"float" : i % 4 == 2 ? u"bit" : u"nvarchar") +
                               char16_t(u'0' + (i / 4) / 10) + char16_t(u'0' + (i / 4) % 10);
      if (i % 4 == 0) t.Int(n).Sparse();
      else if (i % 4 == 1) t.Float(n).Sparse();
      else if (i % 4 == 2) t.Bit(n).Sparse();
      else t.NVarChar(n, 255).Sparse();
    }
    for (int r = 0; r < kItems; ++r) {
      std::vector<CatalogImage::Value> v = {Int32(r + 1), Text(u"Title")};
      for (int i = 0; i < kSparse; ++i) {
        if ((i + r) % 2) {
          v.push_back(std::nullopt);
          continue;
        }
        switch (i % 4) {
          case 0: v.push_back(Int32(r * i)); break;
          case 1: v.push_back(Float64(r + 0.5)); break;
          case 2: v.push_back(Bytes{1}); break;
          default: v.push_back(Text(u"a&b <c>")); break;
        }
      }
      t.Row(std::move(v));
    }
    owner.fsContext = &ctx;
    ctx.isSps2013 = 1;
    img = std::make_unique<StagedImage>("listitem-bench", db.Build(), CatalogMemento({u"Webs"}));
    if (img->OpenCatalogue() != status::kOk || img->Open(u"AllUserData", &ops) != status::kOk) return;
    row = std::make_unique<records::SqlData>(ops->Reader());
    ok = true;
  }
  // Each row of the table in turn; `each` runs on the decoded row.
  template <typename F>
  int Walk(F each) {
    int rows = 0;
    ops->SeekRow(1, image::FileOps::kFirstDataPage, 0);
    for (;;) {
      image::DbPage* page = ops->RowDecoder();
      while (page->CurrentSlot() < page->SlotCount() && page->GetRow(image::DbPage::kAllColumns) == status::kOk) {
        each();
        ++rows;
      }
      if (ops->NextDataPage() != status::kOk) break;
    }
    return rows;
  }
};

Fixture& Staged() {
  static Fixture f;
  return f;
}

void BM_WriteListItem2013(benchmark::State& state) {
  Fixture& f = Staged();
  if (!f.ok) return state.SkipWithError("staging failed");
  int64_t rows = 0;
  for (auto _ : state) {
    rows += f.Walk([&] {
      memento m(nullptr);
      records::SpsObject o(&f.owner, &m, f.row.get(), nullptr, nullptr, f.ops.get(), nullptr);
      o.WriteListItem(&m, 0, 0);
      benchmark::DoNotOptimize(o.columns.tp_ColumnSet.data());
    });
  }
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WriteListItem2013)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline: the same rows decoded by the page decoder alone.
void BM_DbPageDecode(benchmark::State& state) {
  Fixture& f = Staged();
  if (!f.ok) return state.SkipWithError("staging failed");
  int64_t rows = 0;
  for (auto _ : state) rows += f.Walk([] {});
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DbPageDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
