// The browse tree of a staged 2013 image of 500,000 documents (100 folders
// of one library): built from the documents table by GrbBuildDirCache,
// beside a bare walk that decodes the same rows and columns and keeps
// nothing, and loaded back from its "DirCache.mem", in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "browse/browse_tree.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "farm/resource_dle.h"
#include "frame/registration.h"
#include "image/fileops.h"
#include "itemfs/dircache.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;

constexpr uint32_t kDocuments = 500000;
constexpr uint32_t kFolders = 100;
const std::u16string kDevice = u"WSS_Content";

struct Fixture {
  std::string dir;
  // A member, not a local, because the drive entry keeps a pointer into its characters. It is
  // declared before job and drives, so it outlives both.
  std::u16string image16;
  host::Job job;
  host::DriveList drives{job.cfg()};
  host::Handle handle;
  bool ok = false;

  Fixture() {
    // Registered under the same code that the drive is added with below.
    pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table());
    dir = testsupport::MakeTempDir("browse-tree-bench");
    const std::string file = dir + "/big.mdf";
    {
      // The inner block frees the generated pages before staging begins, so the whole database is
      // not held in memory during it.
      const testsupport::Bytes pages = ContentImage(GeneratedDescription(Schema::k2013, kDocuments, kFolders, 0, 0)).Build(false);
      std::FILE* f = std::fopen(file.c_str(), "wb");
      if (!f) return;
      const bool written = std::fwrite(pages.data(), 1, pages.size(), f) == pages.size();
      // Closed before the result is tested, so both outcomes release the file.
      std::fclose(f);
      if (!written) return;
    }
    std::string error;
    if (host::StageDatabaseFiles({file}, dir + "/img", &error) != status::kOk) return;
    fs::remove(file);
    image16 = text::FromUtf8(dir + "/img");
    GENERIC_DLE* dle = drives.Add(kFarmFsCode, 0, kDevice);
    dle->staging_location = image16.data();
    // The order of the conditions matters: the context is asked for only after a successful
    // attach, and each pointer is tested before the next step goes through it.
    ok = handle.Attach(dle, job, host::BrowseAttachOptions(job)) == status::kOk && Ctx() && Ctx()->documentsReader &&
         Ctx()->documentsReader->Reader();
  }
  ~Fixture() {
    // The handle works on the image inside dir, so it is detached before the directory is removed.
    handle.Detach();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  itemfs::V2BContext* Ctx() { return itemfs::V2BContextOf(handle.get()); }
};

Fixture& Image() {
  static Fixture f;
  return f;
}

size_t Entries(const itemfs::DirCache& t) {
  size_t n = 0;
  // Follows the chain through all entries, so its time grows with the tree; an empty tree gives 0.
  // Build and LoadFromFile call it inside their timed loops.
  for (const itemfs::DirCacheEntry* e = t.chainHead; e; e = e->nextInChain) ++n;
  return n;
}

void Build(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging failed");
  size_t entries = 0;
  for (auto _ : state) {
    itemfs::V2BContext* ctx = f.Ctx();
    // Each pass starts from an empty tree. The context holds a raw pointer, so the new tree is put
    // in place at once; deleting null on a first pass does nothing.
    delete ctx->dirCache;
    ctx->dirCache = new itemfs::DirCache(u'/', kDevice.c_str(), 0);
    browse::GrbBuildDirCache(f.handle.get());
    // A tree from a walk that stopped early would be built faster, so it is rejected and not
    // reported as a time.
    if (!ctx->dirCacheComplete) return state.SkipWithError("the walk did not reach the table's end");
    entries = Entries(*ctx->dirCache);
  }
  state.counters["entries"] = double(entries);
  // 500,100 per pass: the documents and their folders. BareWalk uses the same number.
  state.SetItemsProcessed(int64_t(state.iterations()) * (kDocuments + kFolders));
}

// The same rows and columns decoded, nothing kept.
void BareWalk(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging failed");
  for (auto _ : state) {
    // Walks a copy of the context's reader, with a row and decoder that belong to that copy.
    image::FileOps docs(*f.Ctx()->documentsReader);
    records::SqlData row(docs.Reader());
    image::DbPage* decoder = docs.RowDecoder();
    docs.SeekRow(image::FileOps::kBootFile, image::FileOps::kFirstDataPage, 0);
    // If the seek left no page loaded, the walk first moves on to a data page.
    if (!docs.PageLoaded() && docs.NextDataPage() != status::kOk) return state.SkipWithError("no data page");
    size_t chars = 0;
    do {
      while (decoder->GetRow(image::DbPage::kAllColumns) == status::kOk) {
        wstr t;
        for (const char16_t* c : {u"Id", u"LeafName", u"SiteID", u"DirName", u"SetupPath", u"ListId", u"WebId"}) {
          row.GetColumnAsString(c, &t);
          chars += t.size();
        }
        uint32_t type = 0;
        int32_t size = 0;
        int16_t flags = 0;
        row.GetColumnRaw(u"Type", &type, sizeof type);
        row.GetColumnAsInt(u"Size", &size);
        row.GetColumnAsShort(u"DocFlags", &flags);
        // Uses the numbers so that their decoding is not removed, as the character count does for
        // the texts.
        benchmark::DoNotOptimize(type + uint32_t(size) + uint32_t(flags));
      }
    } while (docs.NextDataPage() == status::kOk);
    benchmark::DoNotOptimize(chars);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * (kDocuments + kFolders));
}

void LoadFromFile(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging failed");
  itemfs::V2BContext* ctx = f.Ctx();
  // Works on the tree that the last pass of Build left in the context, so it is skipped when Build
  // was filtered out or failed.
  if (!ctx->dirCache || !ctx->dirCacheComplete) return state.SkipWithError("no tree was built");
  // An earlier file is removed first, so the load below reads what this save wrote.
  fs::remove(text::ToUtf8(f.image16) + "/DirCache.mem");
  browse::GrbSaveDirCache(ctx->dirCache, f.image16);
  size_t entries = 0;
  for (auto _ : state) {
    // A new tree for each pass; its destruction at the end of the pass is part of the time.
    itemfs::DirCache t(u'/', kDevice.c_str(), 0);
    if (browse::GrbLoadDirCache(&t, f.image16) != 0) return state.SkipWithError("the file did not load whole");
    entries = Entries(t);
  }
  state.counters["entries"] = double(entries);
}

// Benchmarks run in the order they are registered, and LoadFromFile needs Build's tree, so Build
// comes first.
BENCHMARK(Build)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BareWalk)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(LoadFromFile)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
