// The browse's listing of a staged 2013 image (fshost browse): a library of
// 100,000 versioned documents and a list of 100,000 items, each listed from
// its directory by find first and find next, beside a bare walk that decodes
// the same rows' columns and keeps nothing, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/image_browse.h"
#include "engine/host/image_tables.h"
#include "image/fileops.h"
#include "records/sqldata.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;

constexpr uint32_t kDocuments = 100000;
constexpr uint32_t kItems = 100000;
constexpr uint32_t kListKeepsVersions = 0x80;

struct Fixture {
  std::string dir, image;
  bool ok = false;

  Fixture() {
    // Any step that fails returns with ok still false, and the benchmarks then report a skip. The
    // constructor has completed even so, and the destructor still clears the directory.
    dir = testsupport::MakeTempDir("browse-listing-bench");
    image = dir + "/img";
    Description d = GeneratedDescription(Schema::k2013, kDocuments, 0, kItems, 1);
    d.sites[0].urlPath.assign(1, u'/');  // the root site, server-relative
    d.lists[0].flags = kListKeepsVersions;
    // Items are listed from their list's directory, so each row names that list's root folder as
    // its parent.
    for (Item& it : d.items) it.columns[u"tp_ParentId"] = GuidValue(d.lists[1].rootFolder);
    AddRootWebRow(d);  // the web's own row
    const std::string file = dir + "/WSS_Content.mdf";
    if (WriteContentDatabase(d, file) != status::kOk) return;
    std::string error;
    if (host::StageDatabaseFiles({file}, image, &error) != status::kOk) return;
    fs::remove(file);
    ok = true;
  }
  ~Fixture() {
    std::error_code ec;
    // The overload with an error code does not throw; an exception leaving a destructor would end
    // the program.
    fs::remove_all(dir, ec);
  }
};

Fixture& Image() {
  // Built by the first benchmark that asks, before its timed loop, then shared by the rest and
  // destroyed at exit.
  static Fixture f;
  return f;
}

void List(benchmark::State& state, const char* path, uint32_t objects) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging failed");
  // The listing is formatted and written as usual, but the sink discards it, so no disk speed
  // enters the result.
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink) return state.SkipWithError("no /dev/null");
  for (auto _ : state) {
    std::string error;
    if (host::BrowseImage(f.image, path, sink, &error) != status::kOk) {
      std::fclose(sink);
      return state.SkipWithError(error.c_str());
    }
  }
  std::fclose(sink);
  // The count comes from the caller, not from the listing: BrowseImage is checked by its status
  // only.
  state.SetItemsProcessed(int64_t(state.iterations()) * objects);
}

void ListLibrary(benchmark::State& state) { List(state, "WSS_Content/%/Documents", kDocuments); }
void ListItems(benchmark::State& state) { List(state, "WSS_Content/%/Lists/Items", kItems); }

// The rows of one table decoded with the columns the listing reads.
void Walk(benchmark::State& state, const char16_t* table, std::initializer_list<const char16_t*> texts,
          std::initializer_list<const char16_t*> numbers, uint32_t objects) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging failed");
  host::ImageReader reader;
  std::unique_ptr<image::FileOps> ops;
  if (reader.Open(f.image) != status::kOk || reader.OpenTable(table, &ops) != status::kOk)
    return state.SkipWithError("the table cannot be opened");
  // Summed over all passes and handed to DoNotOptimize at the end, so the decoded values count as
  // used and the reads cannot be removed.
  size_t chars = 0;
  for (auto _ : state) {
    // Each pass walks its own copy of the opened table. The row and the decoder below belong to
    // this copy, so they have to be made anew with it.
    image::FileOps cursor(*ops);
    records::SqlData row(cursor.Reader());
    image::DbPage* decoder = cursor.RowDecoder();
    cursor.SeekRow(image::FileOps::kBootFile, image::FileOps::kFirstDataPage, 0);
    // The seek may leave no page loaded; the walk then moves on to the next data page before it
    // asks for a row.
    if (!cursor.PageLoaded() && cursor.NextDataPage() != status::kOk) return state.SkipWithError("no data page");
    do {
      // GetRow advances through the rows of the loaded page until it returns something other than
      // kOk; the outer loop then loads the next page.
      while (decoder->GetRow(image::DbPage::kAllColumns) == status::kOk) {
        wstr t;
        for (const char16_t* c : texts) {
          row.GetColumnAsString(c, &t);
          chars += t.size();
        }
        int32_t n = 0;
        for (const char16_t* c : numbers) {
          row.GetColumnAsInt(c, &n);
          chars += size_t(n & 1);
        }
      }
    } while (cursor.NextDataPage() == status::kOk);
  }
  benchmark::DoNotOptimize(chars);
  state.SetItemsProcessed(int64_t(state.iterations()) * objects);
}

void BareWalkDocuments(benchmark::State& state) {
  // The divisor is the same as in ListLibrary, so the two rates can be set side by side even if
  // the table also holds rows that are not documents.
  Walk(state, u"AllDocs", {u"SiteId", u"WebId", u"DirName", u"LeafName", u"SetupPath", u"ListId", u"Id", u"ScopeId"},
       {u"Type", u"Size", u"DoclibRowId", u"UIVersion", u"IsCurrentVersion"}, kDocuments);
}
void BareWalkItems(benchmark::State& state) {
  Walk(state, u"AllUserData", {u"tp_DocId", u"nvarchar1", u"tp_ListId", u"tp_GUID", u"tp_ParentId", u"tp_ContentType"},
       {u"tp_IsCurrentVersion", u"tp_ID", u"tp_Size", u"tp_RowOrdinal", u"tp_UIVersion"}, kItems);
}

// Each listing runs right before the walk of its own table, in the same unit.
BENCHMARK(ListLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(BareWalkDocuments)->Unit(benchmark::kMillisecond);
BENCHMARK(ListItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BareWalkItems)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
