// Version lookups on a staged versions table of 200,000 rows: 10,000
// lookups of documents spread over the table, started at each document's
// first indexed row (the versions GUID row index), beside the same lookups
// walked from the table's first data page, in one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "browse/document_lookups.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "support/catalog_image.h"
#include "support/staged_image.h"

namespace {

constexpr uint32_t kDocuments = 50000;
constexpr int32_t kVersionsPerDocument = 4;  // 200,000 rows
constexpr size_t kLookups = 10000;

Guid DocumentGuid(uint32_t n) {
  Guid g{};
  g.data1 = n;  // rows in key order: the table is clustered by Id
  g.data2 = 0x4ABC;
  g.data4[0] = 0x80;
  return g;
}

struct Fixture {
  std::unique_ptr<testsupport::StagedImage> img;
  std::unique_ptr<image::FileOps> versions;
  std::vector<wstr> ids;
  std::vector<int32_t> wanted;
  bool ok = false;

  Fixture() {
    testsupport::CatalogImage db;
    auto& def = db.Table(u"AllDocVersions");
    def.Guid(u"Id").Int(u"UIVersion").Int(u"Version").NVarChar(u"CheckinComment", 64);
    for (uint32_t d = 0; d < kDocuments; ++d) {
      auto b = guid::ToBytes(DocumentGuid(d));
      for (int32_t v = 1; v <= kVersionsPerDocument; ++v)
        def.Row({testsupport::Bytes(b.begin(), b.end()), testsupport::Int32(v * 512), testsupport::Int32(v),
                 testsupport::Text(u"checked in")});
    }
    img = std::make_unique<testsupport::StagedImage>("version-lookup-bench", db.Build(706),
                                                     testsupport::CatalogMemento({u"Webs"}));
    ok = img->OpenCatalogue() == status::kOk && img->Open(u"AllDocVersions", &versions) == status::kOk;
    std::mt19937 random(52);
    for (size_t i = 0; i < kLookups; ++i) {
      ids.push_back(guid::ToText(DocumentGuid(uint32_t(random() % kDocuments))));
      wanted.push_back(int32_t(1 + random() % kVersionsPerDocument) * 512);
    }
  }
};

Fixture& Staged() {
  static Fixture f;
  return f;
}

void Lookups(benchmark::State& state, bool fromIndex) {
  Fixture& f = Staged();
  if (!f.ok) return state.SkipWithError("staging failed");
  image::FileOps& ops = *f.versions;
  ops.ReleaseIndexes();
  if (fromIndex && ops.BuildGuidIndex(u"Id", int(image::GuidIndexKind::Versions)) != status::kOk)
    return state.SkipWithError("index failed");
  for (auto _ : state) {
    for (size_t i = 0; i < kLookups; ++i)
      if (browse::FindDocumentVersion(ops, f.ids[i], f.wanted[i], true) != status::kOk)
        return state.SkipWithError("a version was not found");
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kLookups));
}

BENCHMARK_CAPTURE(Lookups, FromIndexStart, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Lookups, FromFirstDataPage, false)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
