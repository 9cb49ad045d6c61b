// Looking up every item of a 100,000-item list of a staged 2013 image by its
// id, in table order: with the row seek index (each found item becomes a
// checkpoint, each search starts at the nearest checkpoint below its id),
// and without it (each search starts at the list's first row), beside a
// bare walk that decodes the same rows' ids, in one run. A search without
// the index walks from the list's start, so a sweep of every item would
// decode about 5 x 10^9 rows: that case looks up every 1,000th item and
// reports the time of one lookup.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "browse/row_walk.h"
#include "browse/user_data_walks.h"
#include "common/guid.h"
#include "common/status.h"
#include "engine/host/image_tables.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "records/sqldata.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;

constexpr uint32_t kItems = 100000;
constexpr uint32_t kSparseStride = 1000;

struct Fixture {
  std::string dir, image;
  wstr listId;
  host::ImageReader reader;
  std::unique_ptr<image::FileOps> items;
  bool ok = false;

  Fixture() {
    dir = testsupport::MakeTempDir("user-data-lookup-bench");
    image = dir + "/img";
    Description d = GeneratedDescription(Schema::k2013, 1, 0, kItems, 0);
    listId = guid::ToText(d.items.front().listId);
    const std::string file = dir + "/WSS_Content.mdf";
    if (WriteContentDatabase(d, file) != status::kOk) return;
    std::string error;
    if (host::StageDatabaseFiles({file}, image, &error) != status::kOk) return;
    fs::remove(file);
    if (reader.Open(image) != status::kOk || reader.OpenTable(u"AllUserData", &items) != status::kOk) return;
    ok = items->BuildGuidIndex(u"tp_ListId", int(image::GuidIndexKind::ListItems)) == status::kOk;
  }
  ~Fixture() {
    items.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& Image() {
  static Fixture f;
  return f;
}

void LookUpWithSeekIndex(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging failed");
  uint32_t found = 0;
  for (auto _ : state) {
    image::RowSeekIndex seek;
    wstr g;
    for (uint32_t id = 1; id <= kItems; ++id) {
      image::RowSeekIndex::Checkpoint cp;
      seek.Lookup(id, image::RowSeekIndex::A, &cp);
      const image::RowLocation at{cp.file, cp.page, cp.slot};
      if (browse::SetUserDataItemById(*f.items, f.listId, id, 0, &g, cp.Empty() ? nullptr : &at, true) < 0) continue;
      ++found;
      const image::SavedPosition& s = f.items->Browse().saved;
      seek.Insert(id, image::RowSeekIndex::A, s.file, s.page, s.slot);
    }
  }
  if (found != kItems * state.iterations()) state.SkipWithError("an item was not found");
  state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}

void LookUpFromTheListsStart(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging failed");
  uint32_t found = 0, asked = 0;
  for (auto _ : state) {
    wstr g;
    for (uint32_t id = kSparseStride; id <= kItems; id += kSparseStride, ++asked)
      found += browse::SetUserDataItemById(*f.items, f.listId, id, 0, &g, nullptr, true) >= 0;
  }
  if (found != asked) state.SkipWithError("an item was not found");
  state.SetItemsProcessed(int64_t(asked));
}

void BareWalk(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging failed");
  uint64_t sum = 0;
  for (auto _ : state) {
    records::SqlData row(f.items->Reader());
    if (browse::StartAtFirstDataPage(*f.items) != status::kOk) return state.SkipWithError("no data page");
    browse::WalkRows(*f.items, [&](const image::RowLocation&) {
      sum += uint32_t(browse::ColumnInt(row, u"tp_ID")) + browse::ColumnText(row, u"tp_ListId").size();
      return false;
    });
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(int64_t(state.iterations()) * kItems);
}

BENCHMARK(LookUpWithSeekIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(LookUpFromTheListsStart)->Unit(benchmark::kMillisecond);
BENCHMARK(BareWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
