// Reading a 200 MB document of a staged 2010 image through the browse's
// open and read (the engine's calls with a 64 KiB buffer: the parts, the
// stream row found through the GUID index, the content handed out piece by
// piece), beside the large-value reader reading the same stream row's value
// into the same buffer, in one run: what the item stream costs over the
// bare value read.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "image/fileops.h"
#include "image/large_value.h"
#include "image/open_table.h"
#include "itemfs/item_stream.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "bench/support/browse_image.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace {

using namespace testsupport::content;

// 209,715,200 bytes, which is 3,200 full buffers of 64 KiB.
constexpr size_t kDocumentBytes = 200u << 20;
constexpr uint32_t kBuffer = 64 * 1024;

struct Fixture {
  benchsupport::BrowseImage image;
  // Bound to the handle inside image, which must therefore be declared first.
  host::Handle& handle = image.handle();
  bool ok = false;

  Fixture() {
    Description d;
    d.schema = Schema::k2010;
    const Guid site = NumberedGuid(1), web = NumberedGuid(2), list = NumberedGuid(3);
    d.sites = {{site, u"", web, 1, {}, {}}};
    d.webs = {{web, site, Guid{}, u"", u"Root", 1, {}}};
    List l;
    l.id = list;
    l.webId = web;
    l.rootFolder = NumberedGuid(4);
    l.title = u"Docs";
    l.serverTemplate = kDocumentLibrary;
    l.baseType = 1;
    d.lists = {l};
    Document doc;
    doc.id = NumberedGuid(5);
    doc.siteId = site;
    doc.webId = web;
    doc.listId = list;
    doc.dirName = u"Docs";
    doc.leafName = u"big.bin";
    doc.content.resize(kDocumentBytes);
    // The product alone would repeat every 256 bytes; the shifted term adds one every 8,192 bytes.
    // Byte 0 is 0, while byte 8192 is 1, because its product is a multiple of 256.
    for (size_t i = 0; i < doc.content.size(); ++i) doc.content[i] = uint8_t(i * 131 + (i >> 13));
    d.documents = {std::move(doc)};
    ok = image.Attach(d, "browse-read-bench");
  }
};

Fixture& Image() {
  static Fixture f;
  return f;
}

// The document's block, found by listing its library.
bool FindDocument(Fixture& f, DBLK* b) {
  FSYS_HAND_STRUCT* hand = f.handle.get();
  // The path holds embedded zeros, so its length must be given: 11 + 1 + 1 + 1 + 4 = 18
  // characters. Without it the string would end after the device name.
  const std::u16string library(u"WSS_Content\0/\0Docs", 18);
  if (f.handle.ChangeDir(library) != status::kOk) return false;
  for (int32_t st = FS_FindFirstObj(hand, b, u"*", 0); st == status::kOk; st = FS_FindNextObj(hand, b)) {
    // On a match the block stays filled and the caller has to release it; entries that do not
    // match are released here.
    if (b->blkType == 9 && f.handle.OsName(b) == u"big.bin") return true;
    f.handle.ReleaseBlock(b);
  }
  return false;
}

void ReadThroughTheBrowse(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging or attach failed");
  // The document is looked up once, outside the timed loop, and the same block serves every open.
  host::Block b = host::NewBlock();
  if (!FindDocument(f, b.get())) return state.SkipWithError("document not listed");
  std::vector<uint8_t> buffer(kBuffer);
  uint64_t content = 0;
  for (auto _ : state) {
    _FILE_HAND_STRUCT* file = nullptr;
    if (FS_OpenObj(f.handle.get(), &file, b.get(), 0) != status::kOk || !file)
      return state.SkipWithError("open failed");
    // Cleared on each pass, so the check after the loop speaks for the last one.
    content = 0;
    for (;;) {
      // Passed by address, so it is set back to the whole buffer before every call.
      uint32_t size = kBuffer, need = 0;
      STREAM_INFO h{};
      const int32_t st = FS_ReadObj(file, buffer.data(), &size, &need, &h);
      // The size is taken from the stream header of the content part, not by adding up pieces;
      // headers of other parts leave it alone.
      if (h.id == itemfs::kStreamStandardData) content = h.size;
      // The ordinary end of the item, so it is tested before the general failure check.
      if (st == status::kNoMoreData) break;
      if (st != status::kOk) {
        FS_CloseObj(file, nullptr, nullptr);
        return state.SkipWithError("read failed");
      }
      benchmark::DoNotOptimize(buffer.data());
    }
    FS_CloseObj(file, nullptr, nullptr);
  }
  f.handle.ReleaseBlock(b.get());
  if (content != kDocumentBytes) return state.SkipWithError("the content part has another size");
  // Only the content counts, although the other parts pass through the buffer too; that makes the
  // rate comparable with the bare value read.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDocumentBytes));
}

void LargeValueReaderBaseline(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging or attach failed");
  itemfs::V2BContext* ctx = itemfs::V2BContextOf(f.handle.get());
  if (!ctx || !ctx->docStreamsReader) return state.SkipWithError("no stream table");
  image::FileOps streams(*ctx->docStreamsReader);
  std::vector<uint8_t> buffer(kBuffer);
  uint64_t total = 0;
  for (auto _ : state) {
    // The stream row, then its value read to the end.
    streams.SeekRow(image::FileOps::kBootFile, image::FileOps::kFirstDataPage, 0);
    // The fixture has one document, so the first row is the one wanted. The decoder is tested for
    // null before it is used.
    if (!streams.RowDecoder() || streams.RowDecoder()->GetRow(image::DbPage::kAllColumns) != status::kOk)
      return state.SkipWithError("no stream row");
    records::SqlData row(streams.Reader());
    // FindColumn also makes the column current, which is what CurrentColumn returns below, so this
    // order must be kept.
    if (!row.FindColumn(u"Content")) return state.SkipWithError("no content column");
    // The reader uses this adapter and the adapter uses streams, so they are declared in that
    // order and destroyed in reverse.
    image::FileOpsPages pages(&streams);
    image::LargeValueReader lob(&pages);
    if (lob.OpenColumnValue(*row.CurrentColumn()) != status::kOk) return state.SkipWithError("open failed");
    total = 0;
    for (;;) {
      uint32_t n = kBuffer;
      const int32_t st = lob.ReadBlob(buffer.data(), &n, 0, 0);
      // Added before the status is looked at, so bytes delivered together with the closing status
      // are counted.
      total += n;
      if (st != status::kOk) break;
      benchmark::DoNotOptimize(buffer.data());
    }
  }
  // Any status but kOk ends the loop; the total tells a value read to its end from one that
  // stopped early.
  if (total != kDocumentBytes) return state.SkipWithError("the value has another size");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kDocumentBytes));
}

BENCHMARK(ReadThroughTheBrowse)->Unit(benchmark::kMillisecond);
BENCHMARK(LargeValueReaderBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
