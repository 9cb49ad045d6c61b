// The documents and list-item GUID row indexes of a staged image of 500,000
// rows per table: built by scanning the table (the cache removed before
// each build), beside a bare walk of the same pages that decodes only the
// key column, and loaded from their ".mem" caches, all in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "records/sqldata.h"
#include "support/catalog_image.h"
#include "support/staged_image.h"

namespace {

constexpr size_t kRows = 500000;

// kind is passed to BuildGuidIndex, selects the index to fetch and names the cache file.
// Fixture::Of tells the tables apart by address, so pass kDocs or kItems themselves; a copy of
// kDocs would be taken for the list items.
struct Table {
  const char16_t* name;
  const char16_t* column;
  int kind;
};
constexpr Table kDocs{u"AllDocs", u"Id", 0};
constexpr Table kItems{u"AllUserData", u"tp_GUID", 10};

// Holds the staged image for the whole run. If a staging step fails, ok stays false and docs or
// items may be null, so the benchmarks test ok before they call Of.
struct Fixture {
  std::unique_ptr<testsupport::StagedImage> img;
  std::unique_ptr<image::FileOps> docs, items;
  bool ok = false;

  Fixture() {
    testsupport::CatalogImage db;
    for (const Table* t : {&kDocs, &kItems}) {
      auto& def = db.Table(t->name);
      def.Int(u"Row").Guid(t->column).NVarChar(u"LeafName", 64);
      for (size_t i = 0; i < kRows; ++i) {
        Guid g;
        // Every tenth row carries the GUID of a row far before it.
        const size_t n = i % 10 == 9 ? i / 2 : i;
        // The multiplier is odd, so different n give different data1 within 32 bits. Row 9 takes n
        // = 4 and so repeats row 4, and row 29 repeats row 14; row 19 takes n = 9, which row 9
        // itself does not hold.
        g.data1 = uint32_t(n * 2654435761u);
        g.data2 = uint16_t(n);
        // Gives 1 for the documents and 11 for the list items, so no GUID occurs in both tables.
        g.data4[7] = uint8_t(t->kind + 1);
        auto b = guid::ToBytes(g);
        def.Row({testsupport::Int32(int32_t(i)), testsupport::Bytes(b.begin(), b.end()),
                 testsupport::Text(u"document name.docx")});
      }
    }
    img = std::make_unique<testsupport::StagedImage>("guididx-bench", db.Build(706),
                                                     testsupport::CatalogMemento({u"Webs"}));
    ok = img->OpenCatalogue() == status::kOk && img->Open(kDocs.name, &docs) == status::kOk &&
         img->Open(kItems.name, &items) == status::kOk;
  }
  image::FileOps* Of(const Table& t) { return &t == &kDocs ? docs.get() : items.get(); }
  std::string CachePath(const Table& t) {
    return text::ToUtf8(img->dir16) + "/" + text::ToUtf8(image::GuidIndexFileName(t.kind));
  }
};

// Staged on the first call and shared from then on. The benchmarks call it before their timed
// loops, so the staging is in no figure.
Fixture& Staged() {
  static Fixture f;
  return f;
}

void Build(benchmark::State& state, const Table& t) {
  Fixture& f = Staged();
  if (!f.ok) return state.SkipWithError("staging failed");
  image::FileOps* ops = f.Of(t);
  size_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Both the index in memory and the cache file have to go. With the file left in place
    // BuildGuidIndex could load it, which is what Load measures.
    ops->ReleaseIndexes();
    std::error_code ec;
    std::filesystem::remove(f.CachePath(t), ec);
    state.ResumeTiming();
    if (ops->BuildGuidIndex(t.column, t.kind) != status::kOk || !ops->GuidIndex(t.kind))
      return state.SkipWithError("build failed");
    nodes = ops->GuidIndex(t.kind)->Size();
  }
  state.counters["nodes"] = double(nodes);
  state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

void Load(benchmark::State& state, const Table& t) {
  Fixture& f = Staged();
  if (!f.ok) return state.SkipWithError("staging failed");
  image::FileOps* ops = f.Of(t);
  ops->ReleaseIndexes();
  // Makes sure the cache file exists before timing starts. The loop then drops only the index in
  // memory, so each timed call finds the file.
  if (ops->BuildGuidIndex(t.column, t.kind) != status::kOk) return state.SkipWithError("build failed");
  for (auto _ : state) {
    state.PauseTiming();
    ops->ReleaseIndexes();
    state.ResumeTiming();
    if (ops->BuildGuidIndex(t.column, t.kind) != status::kOk || !ops->GuidIndex(t.kind))
      return state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

// The baseline: the page walk and the key column's bytes, nothing kept.
void BareWalk(benchmark::State& state, const Table& t) {
  Fixture& f = Staged();
  if (!f.ok) return state.SkipWithError("staging failed");
  image::FileOps* ops = f.Of(t);
  records::SqlData finder(ops->Reader());
  if (!finder.FindColumn(t.column)) return state.SkipWithError("no key column");
  const auto* column = finder.CurrentColumn();
  for (auto _ : state) {
    size_t rows = 0;
    uint8_t key[16];
    uint64_t mix = 0;
    // Goes back to the first data page, since the previous iteration ended on the last one.
    ops->SeekRow(1, image::FileOps::kFirstDataPage, 0);
    do {
      // GetRow steps through the current page until it returns something other than kOk. The key
      // is a fixed-width GUID, so decoding the fixed columns is enough to read it.
      while (ops->RowDecoder()->GetRow(image::DbPage::kFixedColumnsOnly) == status::kOk) {
        std::memcpy(key, image::RowValue(*column).value, sizeof key);
        mix += key[0];
        ++rows;
      }
    } while (ops->NextDataPage() == status::kOk);
    benchmark::DoNotOptimize(mix);
    if (rows != kRows) return state.SkipWithError("short walk");
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kRows));
}

BENCHMARK_CAPTURE(Build, Documents, kDocs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BareWalk, Documents, kDocs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Load, Documents, kDocs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Build, ListItems, kItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BareWalk, ListItems, kItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Load, ListItems, kItems)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
