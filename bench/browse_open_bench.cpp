// Opening every document of a 50,000-document library of a staged 2013
// image, each with its list item, in table order, through the browse's
// open and close (the object memento assembled: the document row, its
// list item found from the row seek index's nearest checkpoint, the
// row-ordinal flag, the junctions, the site, web and list records), beside
// a bare walk that decodes the same document and item rows, in one run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browse/row_walk.h"
#include "common/engine/pellcore.h"
#include "common/guid.h"
#include "common/status.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "bench/support/browse_image.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace {

using namespace testsupport::content;

constexpr uint32_t kDocuments = 50000;

// What the open reads of a document's block, as the enumeration gave it.
struct DocumentBlock {
  // The strings are held here by the entry itself, because the block they are read from is
  // released before the next find.
  wstr siteId, webId, listId, rowId, dirName, leafName;
  uint32_t file, page, slot, docLibRowId, version;
  int16_t currentFlag;
};

Description Library() {
  Description d;
  d.schema = Schema::k2013;
  // The ids come from separate ranges: small numbers for the site, web, lists and folders, 1000001
  // upward for documents and 2000001 upward for items, so none collide.
  const Guid site = NumberedGuid(1), web = NumberedGuid(2), library = NumberedGuid(3), root = NumberedGuid(4);
  d.sites = {{site, u"/", web, 1, {}, {}}};
  d.webs = {{web, site, Guid{}, u"", u"Team", 1, NumberedGuid(5)}};
  d.lists = {{library, web, root, u"Documents", kDocumentLibrary, 1, {}, NumberedGuid(6), 0}};
  auto doc = [&](Guid id, Guid list, std::u16string dir, std::u16string leaf, bool folder, int32_t row) {
    Document x;
    x.id = id;
    x.siteId = site;
    x.webId = web;
    x.listId = list;
    x.dirName = std::move(dir);
    x.leafName = std::move(leaf);
    x.folder = folder;
    x.doclibRowId = row;
    // A few bytes are enough, since the benchmark opens and closes the documents without reading
    // their content.
    if (!folder) x.content = testsupport::Bytes(16, 7);
    d.documents.push_back(std::move(x));
  };
  // The web's root folder belongs to no list, so its list id is empty; the library's root folder
  // follows and uses the id the list names as its root.
  doc(NumberedGuid(7), Guid{}, u"", u"", true, 0);
  doc(root, library, u"", u"Shared Documents", true, 0);
  d.documents.reserve(kDocuments + 2);
  d.items.reserve(kDocuments);
  for (uint32_t n = 1; n <= kDocuments; ++n) {
    // Starting from 100000 gives every name six digits, from 100001 to 150000, so the names have
    // one length and sort in the order of their numbers.
    const std::u16string num = text::FromUtf8(std::to_string(100000 + n));
    doc(NumberedGuid(1000000 + n), library, u"Shared Documents", u"doc" + num + u".txt", false, int32_t(n));
    Item it;
    it.listId = library;
    it.siteId = site;
    it.guid = NumberedGuid(2000000 + n);
    // The same n as the document's doclibRowId: the pair of list and row number is what ties
    // document n to item n.
    it.id = int32_t(n);
    it.columns[u"nvarchar1"] = testsupport::Text(u"doc " + num);
    d.items.push_back(std::move(it));
  }
  return d;
}

struct Fixture {
  benchsupport::BrowseImage image;
  // A reference into image, so image has to be declared, and thereby constructed, before it.
  host::Handle& handle = image.handle();
  std::vector<DocumentBlock> blocks;
  bool ok = false;

  Fixture() {
    if (!image.Attach(Library(), "browse-open-bench")) return;
    // The library's documents as find next hands them out.
    if (handle.ChangeDir(std::u16string(u"WSS_Content\0/\0Shared Documents", 30)) != status::kOk) return;
    FSYS_HAND_STRUCT* h = handle.get();
    host::Block b = host::NewBlock();
    // One block serves the whole enumeration. It is released after each entry, once the fields
    // needed have been taken out of it.
    for (int32_t st = FS_FindFirstObj(h, b.get(), u"*", 0); st == status::kOk; st = FS_FindNextObj(h, b.get())) {
      if (b->blkType == kBlkFile) {
        using text::FromPtr;
        blocks.push_back({FromPtr(b->blkSiteId), FromPtr(b->blkWebId), FromPtr(b->blkListId), FromPtr(b->blkRowId),
                          FromPtr(b->blkDirName), FromPtr(b->blkBaseName), b->rowFileId, b->rowPage, b->rowSlot, b->docLibRowId, b->blkVersion,
                          b->currentFlag});
      }
      handle.ReleaseBlock(b.get());
    }
    FS_FindObjClose(h, b.get());
    // The count must match exactly; otherwise the benchmarks would divide their time by the wrong
    // number of documents.
    ok = blocks.size() == kDocuments;
  }
};

Fixture& Image() {
  static Fixture f;
  return f;
}

void OpenEveryDocumentWithSeekIndex(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging or listing failed");
  FSYS_HAND_STRUCT* h = f.handle.get();
  const _FUNC_LIST* t = h->table;
  // Both counters run over all passes, so the rate below uses opened as it stands, without
  // multiplying by the iterations.
  uint64_t opened = 0, withItem = 0;
  for (auto _ : state) {
    // Changing into the library resets the seek index.
    t->ChangeDir(h, u"WSS_Content\0/\0Shared Documents", 62);
    host::Block b = host::NewBlock();
    for (const DocumentBlock& d : f.blocks) {
      // The block is filled by hand from the saved entry, so the timed loop holds no enumeration.
      // File, page and slot say where the document's row lies.
      b->blkType = kBlkFile;
      b->blkSubType = 2;
      b->entryKind = 0;
      b->rowFileId = d.file;
      b->rowPage = d.page;
      b->rowSlot = d.slot;
      b->docLibRowId = d.docLibRowId;
      b->blkVersion = d.version;
      b->currentFlag = d.currentFlag;
      itemfs::SetDblkString(b.get(), &DBLK::blkSiteId, d.siteId);
      itemfs::SetDblkString(b.get(), &DBLK::blkWebId, d.webId);
      itemfs::SetDblkString(b.get(), &DBLK::blkListId, d.listId);
      itemfs::SetDblkString(b.get(), &DBLK::blkRowId, d.rowId);
      itemfs::SetDblkString(b.get(), &DBLK::blkDirName, d.dirName);
      itemfs::SetDblkString(b.get(), &DBLK::blkBaseName, d.leafName);
      _FILE_HAND_STRUCT* file = nullptr;
      if (t->OpenObj(h, &file, b.get(), 0) != status::kOk) return state.SkipWithError("an open failed");
      ++opened;
      // blkGuid is not among the fields set above, so a text in it after the open was put there by
      // the open, which shows that the list item was found.
      withItem += b->blkGuid && b->blkGuid[0] ? 1 : 0;
      t->CloseObj(file, nullptr, nullptr);
      // The strings set for this document are freed before the block is used for the next one.
      itemfs::FreeDblkStrings(b.get());
    }
  }
  // An open that finds no item does less work and would look faster, so a single miss, 49,999 of
  // 50,000, rejects the result.
  if (withItem != opened) state.SkipWithError("a document's item was not found");
  state.SetItemsProcessed(int64_t(opened));
}

// The same document rows and item rows decoded by two walks, their ids read.
void BareWalkOfTheSameRows(benchmark::State& state) {
  Fixture& f = Image();
  if (!f.ok) return state.SkipWithError("staging or listing failed");
  const itemfs::V2BContext* ctx = itemfs::V2BContextOf(f.handle.get());
  // Copies are walked, not the readers that the engine's context holds.
  image::FileOps docs(*ctx->documentsReader), items(*ctx->userDataReader);
  uint64_t sum = 0;
  for (auto _ : state) {
    // Documents first, then items. The comparison with &docs inside the walk picks the column
    // names for the table at hand.
    for (image::FileOps* ops : {&docs, &items}) {
      records::SqlData row(ops->Reader());
      if (browse::StartAtFirstDataPage(*ops) != status::kOk) return state.SkipWithError("no data page");
      browse::WalkRows(*ops, [&](const image::RowLocation&) {
        sum += browse::ColumnText(row, ops == &docs ? u"Id" : u"tp_GUID").size() +
               uint32_t(browse::ColumnInt(row, ops == &docs ? u"DoclibRowId" : u"tp_ID"));
        return false;
      });
    }
  }
  benchmark::DoNotOptimize(sum);
  // A document row and its item row count as one object, as one open does in the other benchmark.
  state.SetItemsProcessed(int64_t(state.iterations()) * kDocuments);
}

// One pass is already 50,000 opens, so the iteration count is fixed and not left to the library to
// raise.
BENCHMARK(OpenEveryDocumentWithSeekIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BareWalkOfTheSameRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
