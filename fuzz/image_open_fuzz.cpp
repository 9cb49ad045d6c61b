// The system catalogue, table opening and the row walk over a damaged image:
// a database file (the demo's own, or one of the shared fixtures when they
// are there) is patched with bytes from the input, then its catalogue is
// opened, every user table listed, opened through the catalogue and read row
// by row with its large values, as `fshost tables` and `rows` do. Every walk
// must end, and nothing may be read outside the pages.
//
// Input: byte 0 picks the database file; then patches {u16 page, u16 offset,
// u8 length, `length` bytes}, each written into that page of the file.
// fuzz-max-len: 4096
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "common/wtext.h"
#include "engine/host/image_tables.h"
#include "image/fileops.h"
#include "image/large_value.h"
#include "image/open_table.h"
#include "image/page_format.h"
#include "sqlclient/catalog_memento.h"

namespace {

using pagefmt::kPageSize;

struct Base {
  std::vector<uint8_t> bytes;
  size_t pages = 0;
};

struct State {
  std::vector<Base> bases;
  std::string path;
  int fd = -1;
  size_t current = SIZE_MAX;
  std::unique_ptr<memento> catalog;  // one site, no index groups: the catalogue gives them
};
State g;

std::vector<uint8_t> ReadAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AddBase(const std::string& p) {
  Base b;
  b.bytes = ReadAll(p);
  b.pages = b.bytes.size() / kPageSize;
  if (b.pages > pagefmt::kBootPageId) g.bases.push_back(std::move(b));
}

void WriteAt(const uint8_t* p, size_t n, size_t at) {
  if (::pwrite(g.fd, p, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  namespace fs = std::filesystem;
  AddBase(std::string(MORVADINE_SOURCE_DIR) + "/demo/bookshop.mdf");
  std::string fixtures;
  if (const char* e = std::getenv("MORVADINE_FIXTURES"); e && *e) fixtures = e;
  else fixtures = std::string(MORVADINE_SOURCE_DIR) + "/../shared/fixtures";
  for (const char* f : {"bookshop-2008r2.mdf", "pubs-2008.mdf", "pubs-2005-torn.mdf", "northwind-2008.mdf"}) {
    std::error_code ec;
    if (fs::is_regular_file(fixtures + "/mdf/" + f, ec)) AddBase(fixtures + "/mdf/" + f);
  }
  if (g.bases.empty()) std::abort();
  char templ[] = "/tmp/image-open-fuzz-XXXXXX";
  g.fd = ::mkstemp(templ);
  if (g.fd < 0) std::abort();
  g.path = templ;

  g.catalog = std::make_unique<memento>(nullptr);
  memento& m = *g.catalog;
  sqlclient::RegisterCatalogTokens(m);
  m.AddEntry(sqlclient::kIdSiteStart, uint64_t{0});
  ++m.groupDepth;
  m.AddEntry(sqlclient::kIdSiteApplicationId, u"", 0);
  m.AddEntry(sqlclient::kIdSiteDatabaseId, u"", 0);
  m.AddEntry(sqlclient::kIdSiteId, u"00000000-0000-0000-0000-000000000001", -1);
  m.AddEntry(sqlclient::kIdSiteUrlPath, u"/", -1);
  m.AddEntry(sqlclient::kIdSiteHostHeader, uint64_t{0});
  --m.groupDepth;
  m.AddEntry(sqlclient::kIdSiteEnd, uint64_t{0});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pick = data[0] % g.bases.size();
  const Base& base = g.bases[pick];
  if (g.current != pick) {
    if (::ftruncate(g.fd, 0) != 0) std::abort();
    WriteAt(base.bytes.data(), base.pages * kPageSize, 0);
    g.current = pick;
  }
  std::vector<size_t> patched;
  for (size_t at = 1; at + 5 <= size && patched.size() < 64;) {
    const size_t p = (size_t{data[at]} | size_t{data[at + 1]} << 8) % base.pages;
    const size_t off = (size_t{data[at + 2]} | size_t{data[at + 3]} << 8) % kPageSize;
    size_t n = data[at + 4];
    at += 5;
    n = std::min({n, size - at, kPageSize - off});
    WriteAt(data + at, n, p * kPageSize + off);
    at += n;
    patched.push_back(p);
  }

  {
    GENERIC_DLE dle{};
    QD_CFG cfg{};
    QD_JOB_RECORD job{};
    cfg.jobRecord = &job;
    FSYS_HAND_STRUCT hand{};
    hand.dle = &dle;
    hand.cfg = &cfg;
    image::PageFileSet set;
    set.handles.assign(image::kFileIdSlots, nullptr);
    set.handles[1] = platform::CreateFileW(text::FromUtf8(g.path).c_str(), platform::GENERIC_READ,
                                           platform::FILE_SHARE_READ, nullptr, platform::OPEN_EXISTING, 0, nullptr);
    if (!platform::IsValidHandle(set.handles[1])) std::abort();
    set.highest_file_id = 1;
    {
      image::FileOps catalogOps(&hand, &set);
      std::unique_ptr<image::ImageCatalog> catalog;
      uint32_t keyFirst = 0;
      image::OpenTableArgs a;
      a.tableName = image::kCatalogTableName;
      a.keyFirst = &keyFirst;
      a.catalogOut = &catalog;
      image::OpenTable(catalogOps, a);
      std::vector<image::CatalogTable> tables;
      if (catalog) catalog->Catalog().ListUserTables(&tables);
      const size_t bound = 4 * base.pages + 16;
      for (size_t t = 0; t < tables.size() && t < 16; ++t) {
        image::FileOps ops(&hand, &set);
        image::OpenTableArgs o;
        o.catalogMemento = g.catalog.get();
        o.tableName = tables[t].name;
        o.keyFirst = &keyFirst;
        o.catalog = catalog.get();
        if (image::OpenTable(ops, o) != 0) continue;
        sqlclient::LayoutClient* client = image::TableClient(ops);
        if (!client || !ops.RowDecoder()) std::abort();
        image::FileOpsPages pages(&ops);
        image::LargeValueReader lob(&pages);
        ops.SeekRow(1, image::FileOps::kFirstDataPage, 0);
        size_t walked = 0, rows = 0;
        for (;;) {
          while (rows < 20000 && ops.RowDecoder()->GetRow(image::DbPage::kAllColumns) == 0) {
            for (const image::ColumnLayout* c = client->columns; c; c = c->next) host::FormatValue(*c, 2, &lob);
            ++rows;
          }
          if (ops.NextDataPage() != 0) break;
          if (++walked > bound) std::abort();
        }
        if (ops.LastWalkEnd().stop == image::WalkStop::kNone) std::abort();
      }
    }
    set.Close();
  }
  // Put the patched pages back.
  for (size_t p : patched) WriteAt(base.bytes.data() + p * kPageSize, kPageSize, p * kPageSize);
  return 0;
}
