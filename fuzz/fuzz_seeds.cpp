// fuzz_seeds FIXTURES OUT: cuts seeds for the fuzz targets out of the real
// files in FIXTURES (SQL Server database files, a compressed field blob, a
// UTF-16 script) into OUT/<target>/. Pages of each kind, page runs, a real
// page stream staged through the staging writer and the image files that
// staging and reading it leave behind (bookkeeping, page map and flags,
// "ROOTS.TXT"), a backup file holding real bytes. The seeds are made at
// fuzzing time and never kept in the project.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/host/image_tables.h"
#include "image/page_format.h"
#include "image/staged_image_format.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using pagefmt::kPageSize;

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int g_written = 0;
void Seed(const fs::path& out, const std::string& target, const std::string& name, const Bytes& b) {
  fs::create_directories(out / target);
  std::ofstream f(out / target / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  ++g_written;
}

void Put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
void Put64(Bytes* b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}

const uint8_t* PageOf(const Bytes& file, size_t n) { return file.data() + n * kPageSize; }
bool Written(const Bytes& file, size_t n) {
  return pagefmt::PageView{PageOf(file, n), kPageSize}.PageId() == n &&
         PageOf(file, n)[pagefmt::kOffHeaderVersion] == pagefmt::kHeaderVersion;
}

void DatabaseSeeds(const fs::path& out, const std::string& stem, const Bytes& file) {
  const size_t pages = file.size() / kPageSize;
  std::map<uint8_t, int> taken;
  std::vector<size_t> text;
  for (size_t n = 0; n < pages; ++n) {
    if (!Written(file, n)) continue;
    const uint8_t type = PageOf(file, n)[pagefmt::kOffType];
    if (type == pagefmt::kTypeTextMix || type == pagefmt::kTypeTextTree) text.push_back(n);
    if (taken[type]++ >= 4) continue;
    const std::string name = stem + "-page" + std::to_string(n);
    // dbpage_fuzz: the options byte (database version 655), then the page.
    for (uint8_t options : {uint8_t{0x02}, uint8_t{0x03}}) {
      Bytes b{options};
      b.insert(b.end(), PageOf(file, n), PageOf(file, n) + kPageSize);
      Seed(out, "dbpage_fuzz", name + "-" + std::to_string(options), b);
    }
    // layout_page_fuzz: an int key, a bit and two variable columns over it.
    Bytes l{0x02, 4};
    const uint8_t cols[4][12] = {{2, 4, 0, 4, 0, 4, 0, 1, 0, 1, 1, 0},
                                 {4, 8, 0, 8, 0, 1, 0, 2, 0, 0, 2, 0},
                                 {13, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 3, 0, 0, 3, 0},
                                 {15, 0xFE, 0xFF, 0xFE, 0xFF, 0, 0, 4, 0, 0, 4, 0}};
    for (const auto& c : cols) l.insert(l.end(), c, c + 12);
    l.insert(l.end(), PageOf(file, n), PageOf(file, n) + kPageSize);
    Seed(out, "layout_page_fuzz", name, l);
  }
  // large_value_fuzz: a piece-size byte and up to four text pages in a row.
  for (size_t i = 0; i < text.size() && i < 16; i += 4) {
    Bytes b{static_cast<uint8_t>(i * 7)};
    for (size_t k = i; k < text.size() && k < i + 4; ++k) b.insert(b.end(), PageOf(file, text[k]), PageOf(file, text[k]) + kPageSize);
    Seed(out, "large_value_fuzz", stem + "-text" + std::to_string(i), b);
  }
  // fileops_fuzz: the first 64 pages as heads and tails, with the first
  // data page and IAM page among them.
  uint32_t firstData = 0, firstIam = 0;
  for (size_t n = 0; n < pages && n < 64; ++n) {
    if (!Written(file, n)) continue;
    uint8_t type = PageOf(file, n)[pagefmt::kOffType];
    if (type == pagefmt::kTypeData && !firstData) firstData = static_cast<uint32_t>(n);
    if (type == pagefmt::kTypeIam && !firstIam) firstIam = static_cast<uint32_t>(n);
  }
  Bytes f;
  Put16(&f, firstData);
  Put16(&f, firstIam);
  for (uint8_t b : {0, 0, 0, 0}) f.push_back(b);
  for (size_t n = 0; n < 64 && n < pages; ++n) {
    f.insert(f.end(), PageOf(file, n), PageOf(file, n) + 224);
    f.insert(f.end(), PageOf(file, n) + kPageSize - 32, PageOf(file, n) + kPageSize);
  }
  Seed(out, "fileops_fuzz", stem, f);
  // staging_writer_fuzz: the file's first seven pages as a page stream.
  Bytes w{0x10, 1};
  const size_t streamBytes = std::min<size_t>(7 * kPageSize, file.size());
  Put32(&w, static_cast<uint32_t>(streamBytes));
  Put16(&w, static_cast<uint32_t>(streamBytes));
  w.insert(w.end(), file.begin(), file.begin() + streamBytes);
  Seed(out, "staging_writer_fuzz", stem, w);
  // backup_file_fuzz: one object whose data stream holds real pages.
  Bytes k;
  const std::string object = "WSS_Content_" + stem;
  Put32(&k, static_cast<uint32_t>(object.size()));
  k.insert(k.end(), object.begin(), object.end());
  Put32(&k, 3);
  for (uint32_t id : {StreamId("SMET"), StreamId("DATA"), StreamId("EMET")}) {
    Put32(&k, id);
    const size_t n = id == StreamId("DATA") ? 2 * kPageSize : 16;
    Put64(&k, n);
    k.insert(k.end(), file.begin(), file.begin() + n);
  }
  Seed(out, "backup_file_fuzz", stem, k);
}

// Stages a database file and reads it back, as fshost stage / tables do;
// the files that leaves in the image directory become seeds.
void ImageSeeds(const fs::path& out, const std::string& stem, const fs::path& mdf, const fs::path& scratch) {
  const fs::path dir = scratch / stem;
  std::string error;
  if (host::StageDatabaseFiles({mdf.string()}, dir.string(), &error) != 0) {
    std::fprintf(stderr, "fuzz_seeds: staging %s failed: %s\n", mdf.c_str(), error.c_str());
    return;
  }
  {
    host::ImageReader reader;
    std::vector<image::CatalogTable> tables;
    if (reader.Open(dir.string()) == 0 && reader.Tables(&tables) == 0) {
      for (const image::CatalogTable& t : tables) {
        std::unique_ptr<image::FileOps> ops;
        reader.OpenTable(t.name, &ops);
      }
    }
  }
  Bytes pdi = ReadAll(dir / "staging.pdi");
  if (!pdi.empty()) Seed(out, "pdi_bookkeeping_fuzz", stem, pdi);
  Bytes roots = ReadAll(dir / "ROOTS.TXT");
  if (!roots.empty()) {
    for (uint32_t key : {1u, 9u, 0x20u}) {
      Bytes b;
      Put16(&b, 1);
      Put32(&b, key);
      b.insert(b.end(), roots.begin(), roots.end());
      Seed(out, "roots_txt_fuzz", stem + "-" + std::to_string(key), b);
    }
  }
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("PageFileFlags", 0) != 0) continue;
    const std::string id = name.substr(13);
    Bytes flags = ReadAll(e.path());
    Bytes map = ReadAll(dir / ("PageFileMap" + id));
    // Both grow in steps and end in zeros, which read the same when cut off
    // (the map in whole runs, with its closing zero run).
    while (!flags.empty() && flags.back() == 0) flags.pop_back();
    size_t runs = map.size() / image::kRunSize;
    while (runs > 1 && std::all_of(map.begin() + (runs - 2) * image::kRunSize, map.begin() + (runs - 1) * image::kRunSize,
                                   [](uint8_t b) { return b == 0; })) {
      --runs;
    }
    map.resize(std::min(map.size(), runs * image::kRunSize));
    if (flags.empty() || flags.size() + map.size() > 65535) continue;
    // The split byte gives the flags file about its size.
    Bytes b{static_cast<uint8_t>(flags.size() * 255 / (flags.size() + map.size()))};
    b.insert(b.end(), flags.begin(), flags.end());
    b.insert(b.end(), map.begin(), map.end());
    Seed(out, "page_map_fuzz", stem + "-" + id, b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds FIXTURES OUT\n");
    return 2;
  }
  const fs::path fixtures = argv[1], out = argv[2];
  fs::create_directories(out);
  const fs::path scratch = out / ".staging";
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(fixtures / "mdf", ec)) {
    if (e.path().extension() != ".mdf") continue;
    const std::string stem = e.path().stem().string();
    Bytes file = ReadAll(e.path());
    if (file.size() < 16 * kPageSize) continue;
    DatabaseSeeds(out, stem, file);
    ImageSeeds(out, stem, e.path(), scratch);
  }
  fs::remove_all(scratch, ec);
  // image_open_fuzz patches its own copies of the files: a clean read of
  // each, and a few pages of each given a damaged header.
  for (uint8_t base = 0; base < 5; ++base) {
    Seed(out, "image_open_fuzz", "clean-" + std::to_string(base), Bytes{base});
    for (uint16_t page : {9, 16, 20, 32, 80, 150}) {
      Bytes b{base};
      Put16(&b, page);
      Put16(&b, 0);
      b.push_back(64);
      b.insert(b.end(), 64, 0);
      Seed(out, "image_open_fuzz", "zeroed-" + std::to_string(base) + "-" + std::to_string(page), b);
    }
  }
  Bytes blob = ReadAll(fixtures / "blobs" / "fields-2013.bin");
  if (!blob.empty()) Seed(out, "blob_fuzz", "fields-2013", blob);
  Bytes script = ReadAll(fixtures / "mdf" / "northwind-2008.sql");
  for (size_t at = 0; at < script.size() && at < 5 * 4096; at += 4096) {
    Seed(out, "utf8_fuzz", "script-" + std::to_string(at),
         Bytes(script.begin() + at, script.begin() + std::min(script.size(), at + 4096)));
  }
  std::printf("fuzz_seeds: %d seeds cut from %s\n", g_written, fixtures.c_str());
  return 0;
}
