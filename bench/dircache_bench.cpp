// The directory cache built from the rows of 1,000,000 documents: 1,000 webs
// of the site list, each with its own row, and one document library of
// 100,000 folders of 10 documents each, in the builders' row order (site,
// directory name, leaf name: the library's folder rows first, then the
// documents folder by folder). Build inserts every row; Lookup finds every
// folder by its full path. The baseline inserts and finds the same full
// paths in a plain std::unordered_map. With the children searched one by one
// the library made the build quadratic; with the name hashes both should
// grow linearly and stay within a small factor of the map.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "itemfs/dircache.h"

namespace {

constexpr int kWebs = 1000;
constexpr int kFolders = 100000;
constexpr int kDocsPerFolder = 10;
constexpr const char16_t* kRoot = u"WSS_Content";
constexpr const char16_t* kList = u"{11570000-0000-0000-0000-00000000000A}";

wstr Number(int i) { return text::FromUtf8(std::to_string(i)); }

wstr SiteId(int web) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "{%08X-0000-4000-8000-000000000000}", web);
  return text::FromUtf8(buf);
}

struct Rows {
  std::vector<wstr> sites;         // site id of each web
  std::vector<wstr> webPaths;      // "/sites/wN"
  std::vector<wstr> webRows;       // "sites/wN/"
  std::vector<wstr> folderRows;    // "sites/w0/Lib/Fk/"
  std::vector<wstr> documentDirs;  // "sites/w0/Lib/Fk"
  std::vector<wstr> fullFolders;   // "WSS_Content/%sites%w0/Lib/Fk"
};

const Rows& TheRows() {
  static const Rows rows = [] {
    Rows r;
    for (int w = 0; w < kWebs; ++w) {
      r.sites.push_back(SiteId(w));
      r.webPaths.push_back(u"/sites/w" + Number(w));
      r.webRows.push_back(u"sites/w" + Number(w) + u"/");
    }
    for (int f = 0; f < kFolders; ++f) {
      wstr dir = u"sites/w0/Lib/F" + Number(f);
      r.folderRows.push_back(dir + u"/");
      r.fullFolders.push_back(wstr(kRoot) + u"/%sites%w0/Lib/F" + Number(f));
      r.documentDirs.push_back(std::move(dir));
    }
    return r;
  }();
  return rows;
}

std::unique_ptr<itemfs::DirCache> Build(const Rows& r) {
  auto c = std::make_unique<itemfs::DirCache>(u'/', kRoot, 0);
  for (int w = 0; w < kWebs; ++w) {
    const wchar* site = r.sites[w].c_str();
    c->Insert(r.webPaths[w].c_str(), site, site, site, nullptr, 0, 0, 0, 0, itemfs::kKindWeb, 0);
  }
  uint32_t page = 1;
  const wchar* site0 = r.sites[0].c_str();
  for (int w = 0; w < kWebs; ++w) {
    const wchar* site = r.sites[w].c_str();
    c->Insert(r.webRows[w].c_str(), site, u"{WEB}", u"{ROW}", nullptr, 0, 1, page++, 0, itemfs::kKindWeb, 0);
    if (w != 0) continue;
    c->Insert(u"sites/w0/Lib/", site0, kList, u"{ROW}", nullptr, 0, 1, page++, 0,
              static_cast<uint32_t>(itemfs::kKindLibraryRootNew), 101);
    for (const wstr& folder : r.folderRows) {
      c->Insert(folder.c_str(), site0, kList, u"{ROW}", nullptr, 0, 1, page++, 0,
                static_cast<uint32_t>(itemfs::kKindLibraryFolderNew), 101);
    }
    for (const wstr& dir : r.documentDirs) {
      for (int d = 0; d < kDocsPerFolder; ++d) {
        c->Insert(dir.c_str(), site0, kList, u"{ROW}", nullptr, 0, 1, page++, 0, 0, 101);
      }
    }
  }
  return c;
}

struct Position {
  uint16_t fileId;
  uint32_t page;
  uint16_t slot;
};

void BM_DirCacheBuildAndLookup(benchmark::State& state) {
  const Rows& r = TheRows();
  for (auto _ : state) {
    auto c = Build(r);
    size_t found = 0;
    for (const wstr& full : r.fullFolders) {
      Position p{};
      if (c->GetEntryNumbers(full, &p.fileId, &p.page, &p.slot) == 0) ++found;
    }
    if (found != r.fullFolders.size()) state.SkipWithError("a folder was not found");
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = kFolders * (kDocsPerFolder + 1) + kWebs * 2;
}

// The same full paths in a plain map: every web, the library, each folder
// row and each document row's folder.
void BM_UnorderedMapBaseline(benchmark::State& state) {
  const Rows& r = TheRows();
  for (auto _ : state) {
    std::unordered_map<wstr, Position> map;
    uint32_t page = 1;
    for (int w = 0; w < kWebs; ++w) map[wstr(kRoot) + u"/%sites%w" + Number(w)] = Position{0, 0, 0};
    for (int w = 0; w < kWebs; ++w) map[wstr(kRoot) + u"/%sites%w" + Number(w)] = Position{1, page++, 0};
    map[wstr(kRoot) + u"/%sites%w0/Lib"] = Position{1, page++, 0};
    for (const wstr& full : r.fullFolders) map[full] = Position{1, page++, 0};
    for (const wstr& full : r.fullFolders) {
      for (int d = 0; d < kDocsPerFolder; ++d) map[full] = Position{1, page++, 0};
    }
    size_t found = 0;
    for (const wstr& full : r.fullFolders) found += map.count(full);
    if (found != r.fullFolders.size()) state.SkipWithError("a folder was not found");
    benchmark::DoNotOptimize(found);
  }
  state.counters["rows"] = kFolders * (kDocsPerFolder + 1) + kWebs * 2;
}

BENCHMARK(BM_DirCacheBuildAndLookup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnorderedMapBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
