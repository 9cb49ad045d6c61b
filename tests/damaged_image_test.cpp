// Damaged copies of real database files, staged and read with fshost as the
// user runs it: each either reads back exactly as the clean file does, or
// fshost exits non-zero naming the file id, the page and the reason. None
// reads back different rows with exit 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/status.h"
#include "engine/host/image_tables.h"
#include "image/page_format.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;
using pagefmt::kPageSize;

struct Outcome {
  int rc = -1;
  std::string out, err;
};

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Outcome Fshost(const std::string& args, const std::string& scratch) {
  const std::string err = scratch + "/stderr.txt";
  const std::string command = "MORVADINE_ENGINE_LOG=/dev/null " + std::string(MORVADINE_BIN_DIR) + "/fshost " + args +
                              " 2>" + err;
  Outcome r;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
  const int st = ::pclose(p);
  r.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 100;
  r.err = ReadAll(err);
  return r;
}

// The pages of a table's chain in a staged image, in walk order.
std::vector<uint32_t> ChainOf(const std::string& image, const std::u16string& table) {
  host::ImageReader reader;
  std::vector<uint32_t> pages;
  if (reader.Open(image) != status::kOk) return pages;
  std::unique_ptr<image::FileOps> ops;
  if (reader.OpenTable(table, &ops) != status::kOk) return pages;
  pages.push_back(ops->CursorPage());
  while (ops->NextDataPage() == status::kOk) pages.push_back(ops->CursorPage());
  return pages;
}

TEST(DamagedImages, ADamagedFileReadsBackWholeOrFailsSayingWhereAndWhy) {
  REQUIRE_FIXTURE(mdf, "mdf/northwind-2008.mdf");
  const std::string dir = testsupport::MakeTempDir("damaged-images");
  const Bytes clean = ReadAll(mdf);
  ASSERT_EQ(clean.size() % kPageSize, 0u);

  // The clean file, and the pages of "Orders" and the catalogue to damage.
  ASSERT_EQ(Fshost("stage " + mdf + " " + dir + "/clean", dir).rc, 0);
  const Outcome tables = Fshost("tables " + dir + "/clean", dir);
  const Outcome orders = Fshost("rows " + dir + "/clean Orders", dir);
  const Outcome categories = Fshost("rows " + dir + "/clean Categories", dir);
  ASSERT_EQ(tables.rc, 0) << tables.err;
  ASSERT_EQ(orders.rc, 0) << orders.err;
  ASSERT_EQ(categories.rc, 0) << categories.err;
  ASSERT_NE(tables.out.find("Orders\t830\n"), std::string::npos) << tables.out;
  const std::vector<uint32_t> chain = ChainOf(dir + "/clean", u"Orders");
  ASSERT_GE(chain.size(), 3u);
  const uint32_t middle = chain[chain.size() / 2];
  const uint32_t allocUnits = pagefmt::Get<uint32_t>(reinterpret_cast<const uint8_t*>(clean.data()) +
                                                          pagefmt::kBootPageId * kPageSize,
                                                      kPageSize, pagefmt::kOffAllocUnitsPage);
  ASSERT_NE(allocUnits, 0u);
  // The first large-value page (an image or ntext value of Categories or
  // Employees).
  uint32_t textPage = 0;
  for (size_t n = 16; n < clean.size() / kPageSize && !textPage; ++n) {
    const pagefmt::PageView h{reinterpret_cast<const uint8_t*>(clean.data()) + n * kPageSize, kPageSize};
    if (h.PageId() == n && h.Type() == pagefmt::kTypeTextMix) textPage = static_cast<uint32_t>(n);
  }
  ASSERT_NE(textPage, 0u);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string page;        // the page a failure must name ("" when any)
    bool mustFail;           // tables or rows must exit non-zero
    const char* table = "Orders";  // the table `rows` reads
  };
  auto zero = [](uint32_t page) { return [page](Bytes& b) { b.replace(size_t{page} * kPageSize, kPageSize, kPageSize, '\0'); }; };
  const Case cases[] = {
      {"a zeroed data page in the middle of Orders", zero(middle), "file 1, page " + std::to_string(middle), true},
      {"a flipped byte inside a checksummed page",
       [&](Bytes& b) { b[size_t{middle} * kPageSize + 4000] ^= 0x10; }, "file 1, page " + std::to_string(middle), true},
      {"a zeroed catalogue page", zero(allocUnits), "file 1, page " + std::to_string(allocUnits), true},
      {"a flipped byte in a large-value page", [&](Bytes& b) { b[size_t{textPage} * kPageSize + 3000] ^= 0x04; }, "",
       true, "Categories"},
      {"a file cut short behind Orders' first pages",
       [&](Bytes& b) { b.resize(size_t{chain[1] + 1} * kPageSize); }, "", false},
      {"a flipped byte in an unused page", [&](Bytes& b) { b[(b.size() / kPageSize - 1) * kPageSize + 100] ^= 1; }, "",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = clean;
    c.damage(damaged);
    const std::string file = dir + "/damaged.mdf", image = dir + "/damaged";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
    std::error_code ec;
    fs::remove_all(image, ec);
    const Outcome staged = Fshost("stage " + file + " " + image, dir);
    if (staged.rc != 0) {
      // Refused at staging, saying why (a file shorter than its header says).
      EXPECT_EQ(staged.rc, 1);
      EXPECT_NE(staged.err.find("fshost: "), std::string::npos) << staged.err;
      EXPECT_TRUE(c.page.empty()) << staged.err;
      continue;
    }
    bool failed = false;
    const bool lobs = std::string(c.table) == "Categories";
    for (bool rows : {false, true}) {
      const Outcome got = Fshost(rows ? "rows " + image + " " + c.table : "tables " + image, dir);
      const Outcome& want = rows ? (lobs ? categories : orders) : tables;
      if (got.rc == 0) {
        EXPECT_EQ(got.out, want.out) << "exit 0 must mean the clean file's rows";
        continue;
      }
      failed = true;
      EXPECT_EQ(got.rc, 1);
      EXPECT_NE(got.err.find("fshost: "), std::string::npos) << got.err;
      if (!c.page.empty()) {
        EXPECT_NE(got.err.find(c.page + ": "), std::string::npos) << got.err;
      }
      if (rows) {
        // The rows printed are the clean file's first rows: those it could read.
        EXPECT_EQ(want.out.compare(0, got.out.size(), got.out), 0) << got.out;
      } else {
        // Every table counted is counted as in the clean file.
        std::istringstream in(got.out);
        for (std::string line; std::getline(in, line);) EXPECT_NE(want.out.find(line + "\n"), std::string::npos) << line;
      }
    }
    if (c.mustFail) {
      EXPECT_TRUE(failed);
    }
  }
  fs::remove_all(dir);
}

// Links in a staging target, named like the files staging writes, are never
// followed: the files they point at keep their bytes.
TEST(DamagedImages, StagingNeverWritesThroughALink) {
  const std::string dir = testsupport::MakeTempDir("staging-links");
  const std::string mdf = std::string(MORVADINE_SOURCE_DIR) + "/demo/bookshop.mdf";
  for (const char* name : {"sps_table_info.txt", "staging.pdi", "PageFileMap0001.bin", "PageFileFlags0001.bin",
                           "bookshop.mdf", "ROOTS.TXT", "catalog.mem"}) {
    SCOPED_TRACE(name);
    const std::string victim = dir + "/victim", image = dir + "/img";
    std::error_code ec;
    fs::remove_all(image, ec);
    fs::create_directories(image);
    std::ofstream(victim, std::ios::trunc) << "keep me";
    fs::create_symlink(victim, image + "/" + name);
    const Outcome staged = Fshost("stage " + mdf + " " + image, dir);
    const Outcome listed = Fshost("tables " + image, dir);
    EXPECT_EQ(ReadAll(victim), "keep me") << staged.err << listed.err;
  }
  fs::remove_all(dir);
}

}  // namespace
