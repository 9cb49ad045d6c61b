// Whole commands on large database files: `fshost stage` beside a plain copy
// of the same file (cp), and `fshost rows` beside the row decoder alone over
// the same table, each with the peak memory of the process, for a file of
// about 60 MB and one of at least 500 MB (MORVADINE_LARGE_IMAGE_MB, default
// 520). The files are built by the catalogue image builder
// (tests/support/catalog_image.h) under TMPDIR (or /tmp) and removed at the
// end.
//
// Tables (their share of the file's pages stays the same at both sizes):
//   Narrow  10 columns: int, int, smallint, two bits, money, nvarchar(24),
//           nvarchar(12), varbinary(8), int
//   Wide    200 columns: 140 int, 10 bits, 50 nvarchar(8)
//   Text    int and nvarchar(4000) holding 3,900 characters (a row a page)
//
// Each command runs once uncounted, then the pairs alternate (copy, stage;
// rows, decoder) so that a shared machine's drift weighs on both alike; the
// figures are medians. Peak memory is the finished process's maximum
// resident size (wait4); the decoder's is this process's growth while it
// runs (it holds the images it built, so only the figures of the commands
// compare across sizes). The start-up of fshost (its --version) is printed
// beside them: every rows run pays it, a small table's most of all.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/image_tables.h"
#include "image/dbpage.h"
#include "image/fileops.h"
#include "support/catalog_image.h"

namespace {

using testsupport::CatalogImage;
using Clock = std::chrono::steady_clock;
using Value = CatalogImage::Value;
using testsupport::Bytes;

constexpr int kPairs = 5;

struct Run {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs a program (standard output to `out`), timing it as a whole.
Run Command(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  Run r;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  rusage use{};
  if (pid > 0 && ::wait4(pid, &st, 0, &use) == pid) {
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.peakKiB = use.ru_maxrss;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0, resident = 0;
  if (f) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

Bytes Letters(uint64_t x, size_t chars) {
  std::u16string s(chars, u'a');
  for (size_t i = 0; i < chars; ++i) s[i] = static_cast<char16_t>(u'a' + (x >> (i % 40)) % 26);
  return testsupport::Text(s);
}

struct Counts {
  uint64_t narrow, wide, text;
};

// The database file for about `mb` megabytes: 15% narrow, 18% wide, the rest
// large text.
void Build(uint64_t mb, const std::string& path) {
  const Counts n{mb * 2500, mb * 170, mb * 80};
  CatalogImage img;
  auto& narrow = img.Table(u"Narrow");
  narrow.Int(u"Id").Int(u"A").SmallInt(u"B").Bit(u"C").Bit(u"D").Money(u"E").NVarChar(u"Name", 24)
      .NVarChar(u"Note", 12).VarBinary(u"Bin", 8).Int(u"F");
  for (uint64_t i = 0; i < n.narrow; ++i) {
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
    narrow.Row({testsupport::Int32(int32_t(i)), testsupport::Int32(int32_t(x)), testsupport::Int16(int16_t(x >> 9)),
                Bytes{uint8_t(x & 1)}, Bytes{uint8_t(x >> 1 & 1)}, testsupport::Money(int64_t(x >> 20)),
                Letters(x, 4 + x % 20), i % 7 ? Value(Letters(x >> 3, x % 12)) : Value(),
                Bytes(8, uint8_t(x)), testsupport::Int32(int32_t(x >> 32))});
  }
  auto& wide = img.Table(u"Wide");
  for (int c = 0; c < 140; ++c) wide.Int(u"I" + text::FromUtf8(std::to_string(c)));
  for (int c = 0; c < 10; ++c) wide.Bit(u"B" + text::FromUtf8(std::to_string(c)));
  for (int c = 0; c < 50; ++c) wide.NVarChar(u"S" + text::FromUtf8(std::to_string(c)), 8);
  for (uint64_t i = 0; i < n.wide; ++i) {
    std::vector<Value> row;
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 7;
    for (int c = 0; c < 140; ++c) row.push_back(testsupport::Int32(int32_t(x + uint64_t(c))));
    for (int c = 0; c < 10; ++c) row.push_back(Bytes{uint8_t(x >> c & 1)});
    for (int c = 0; c < 50; ++c) row.push_back(Letters(x + uint64_t(c), 1 + (x + uint64_t(c)) % 8));
    wide.Row(std::move(row));
  }
  auto& text = img.Table(u"Text");
  text.Int(u"Id").NVarChar(u"Body", 4000);
  for (uint64_t i = 0; i < n.text; ++i) text.Row({testsupport::Int32(int32_t(i)), Letters(i, 3900)});
  Bytes file = img.Build();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  if (f) std::fclose(f);
}

// The row decoder alone over a staged table: every row of every page decoded
// and every column's value read from the row (RowValue fills the column
// records, as the printer's reads do); nothing formatted, no large value
// followed.
uint64_t DecodeTable(const std::string& dir, const std::u16string& table, double* seconds, long* growthKiB) {
  const long before = ResidentKiB();
  const auto start = Clock::now();
  host::ImageReader reader;
  uint64_t rows = 0;
  unsigned sum = 0;
  std::unique_ptr<image::FileOps> ops;
  if (reader.Open(dir) == status::kOk && reader.OpenTable(table, &ops) == status::kOk && ops->RowDecoder()) {
    ops->SeekRow(1, image::FileOps::kFirstDataPage, 0);
    do {
      while (ops->RowDecoder()->GetRow(image::DbPage::kAllColumns) == status::kOk) {
        ++rows;
        for (const image::ColumnLayout* c = ops->Reader()->ColumnList(); c; c = c->next) {
          sum += image::RowValue(*c).isNull;
        }
      }
    } while (ops->NextDataPage() == status::kOk);
  }
  if (sum == ~0u) std::printf(" ");  // the values are read
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  *growthKiB = std::max(0L, ResidentKiB() - before);
  return rows;
}

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  std::string templ = std::string(t && *t ? t : "/tmp") + "/mvlarge-XXXXXX";
  char* r = ::mkdtemp(templ.data());
  return r ? r : "";
}

struct Figures {
  double fileMB = 0;
  double copyS = 0, stageS = 0;
  long copyKiB = 0, stageKiB = 0;
  std::map<std::string, double> rowsRate, decodeRate;
  std::map<std::string, long> rowsKiB;
  bool ok = true;
};

Figures Measure(const std::string& root, uint64_t mb) {
  Figures fig;
  const std::string fshost = std::string(MORVADINE_BIN_DIR) + "/fshost";
  const std::string file = root + "/large" + std::to_string(mb) + ".mdf";
  const std::string copy = root + "/copy.mdf";
  const std::string dir = root + "/img" + std::to_string(mb);
  std::printf("building a database file of about %llu MB ...\n", static_cast<unsigned long long>(mb));
  std::fflush(stdout);
  // Built in a child of its own, so that this process stays small: a child
  // started later counts the memory of the process it was forked from.
  Counts counts{mb * 2500, mb * 170, mb * 80};
  pid_t pid = fork();
  if (pid == 0) {
    Build(mb, file);
    _exit(0);
  }
  int built = 0;
  if (pid < 0 || ::waitpid(pid, &built, 0) != pid || !WIFEXITED(built) || WEXITSTATUS(built) != 0) fig.ok = false;
  std::error_code ec;
  fig.fileMB = static_cast<double>(std::filesystem::file_size(file, ec)) / 1e6;

  std::vector<double> copyS, stageS;
  std::vector<long> copyKiB, stageKiB;
  for (int pair = -1; pair < kPairs; ++pair) {
    std::filesystem::remove(copy, ec);
    Run c = Command({"/bin/cp", file, copy});
    std::filesystem::remove_all(dir, ec);
    Run s = Command({fshost, "stage", file, dir});
    if (c.status != 0 || s.status != 0) fig.ok = false;
    if (pair < 0) continue;
    copyS.push_back(c.seconds);
    stageS.push_back(s.seconds);
    copyKiB.push_back(c.peakKiB);
    stageKiB.push_back(s.peakKiB);
  }
  std::filesystem::remove(copy, ec);
  fig.copyS = Median(copyS);
  fig.stageS = Median(stageS);
  fig.copyKiB = *std::max_element(copyKiB.begin(), copyKiB.end());
  fig.stageKiB = *std::max_element(stageKiB.begin(), stageKiB.end());

  const std::pair<const char*, uint64_t> tables[] = {
      {"Narrow", counts.narrow}, {"Wide", counts.wide}, {"Text", counts.text}};
  for (const auto& [name, expected] : tables) {
    std::vector<double> rowsS, decodeS;
    long peak = 0;
    for (int pair = -1; pair < kPairs; ++pair) {
      Run r = Command({fshost, "rows", dir, name});
      double d = 0;
      long growth = 0;
      const uint64_t decoded = DecodeTable(dir, text::FromUtf8(name), &d, &growth);
      if (r.status != 0 || decoded != expected) fig.ok = false;
      if (pair < 0) continue;
      rowsS.push_back(r.seconds);
      decodeS.push_back(d);
      peak = std::max(peak, r.peakKiB);
    }
    fig.rowsRate[name] = static_cast<double>(expected) / Median(rowsS);
    fig.decodeRate[name] = static_cast<double>(expected) / Median(decodeS);
    fig.rowsKiB[name] = peak;
  }
  std::filesystem::remove_all(dir, ec);
  std::filesystem::remove(file, ec);
  return fig;
}

}  // namespace

int main() {
  const char* env = std::getenv("MORVADINE_LARGE_IMAGE_MB");
  const uint64_t large = env && std::strtoull(env, nullptr, 10) >= 60 ? std::strtoull(env, nullptr, 10) : 520;
  const std::string root = TempRoot();
  if (root.empty()) {
    std::fprintf(stderr, "no folder under TMPDIR\n");
    return 1;
  }
  // What any fshost run costs before it reads anything: the process and
  // the plug-in's loading. The small tables' rows runs carry it whole.
  std::vector<double> startS;
  for (int i = 0; i < 5; ++i) startS.push_back(Command({std::string(MORVADINE_BIN_DIR) + "/fshost", "--version"}).seconds);
  std::vector<std::pair<uint64_t, Figures>> all;
  for (uint64_t mb : {uint64_t{60}, large}) all.emplace_back(mb, Measure(root, mb));
  std::error_code ec;
  std::filesystem::remove_all(root, ec);

  std::printf("\nmedians of %d alternated runs after a warm-up; peak = largest resident size\n", kPairs);
  std::printf("%-9s %9s %9s %7s %12s %12s\n", "file MB", "copy s", "stage s", "ratio", "copy peak", "stage peak");
  for (const auto& [mb, f] : all) {
    (void)mb;
    std::printf("%-9.0f %9.3f %9.3f %7.2f %9ld KiB %9ld KiB%s\n", f.fileMB, f.copyS, f.stageS,
                f.stageS > 0 ? f.copyS / f.stageS : 0, f.copyKiB, f.stageKiB, f.ok ? "" : "  (a run failed)");
  }
  std::printf("\nfshost start-up (fshost --version, median of 5): %.1f ms\n", Median(startS) * 1e3);
  std::printf("%-9s %-7s %14s %14s %7s %12s\n", "file MB", "table", "rows rows/s", "decoder rows/s", "ratio",
              "rows peak");
  for (const auto& [mb, f] : all) {
    (void)mb;
    for (const char* t : {"Narrow", "Wide", "Text"}) {
      const double r = f.rowsRate.at(t), d = f.decodeRate.at(t);
      std::printf("%-9.0f %-7s %14.0f %14.0f %7.2f %9ld KiB\n", f.fileMB, t, r, d, d > 0 ? r / d : 0,
                  f.rowsKiB.at(t));
    }
  }
  return 0;
}
