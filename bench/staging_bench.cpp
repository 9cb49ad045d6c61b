// Staging pages through SPSPDI's write slot, against a plain loop of 64 KiB
// pwrite calls that puts the same bytes at the same offsets of a file on the
// same file system, in the same run:
//   InOrder     a page stream whose pages follow on (page-image layout)
//   HalfHoles   a page stream that skips every other extent (page-image layout)
//   Sequential  a file header and an "SQID" stream (sequential layout, mapped)
// Each case stages MORVADINE_STAGING_BENCH_MIB (default 1,024) MiB of pages
// into a fresh directory under TMPDIR (or /tmp) and reports GiB/s. Each case
// first runs both once uncounted (a warm-up of the file system and the page
// cache), then alternates staging and its pwrite loop, so that a shared
// machine's drift weighs on both alike; the summary puts the medians side by
// side.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <algorithm>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/status.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "image/staged_image_format.h"

namespace {

constexpr uint16_t kCode = 47;
constexpr uint32_t kBlock = image::kExtentSize;

enum class Layout { kInOrder, kHalfHoles, kSequential };

// Seconds of the timed part of the runs (summed; reset by each counted run).
double g_seconds = 0;

uint64_t Bytes() {
  const char* mib = std::getenv("MORVADINE_STAGING_BENCH_MIB");
  uint64_t m = mib ? std::strtoull(mib, nullptr, 10) : 1024;
  return (m ? m : 1024) << 20;
}

std::string TempRoot() {
  const char* t = std::getenv("TMPDIR");
  std::string templ = std::string(t && *t ? t : "/tmp") + "/mvstaging-XXXXXX";
  char* r = ::mkdtemp(templ.data());
  return r ? r : "";
}

// Block b of the stream: eight pages of file 1 whose ids follow the layout.
// Only the page headers change from block to block.
struct Blocks {
  std::vector<uint8_t> block = std::vector<uint8_t>(kBlock);
  Blocks() {
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 131);
  }
  uint32_t FirstPage(Layout l, uint64_t b) const {
    return static_cast<uint32_t>((l == Layout::kHalfHoles ? 2 * b : b) * image::kPagesPerExtent);
  }
  const uint8_t* Make(Layout l, uint64_t b) {
    uint32_t first = FirstPage(l, b);
    for (uint32_t p = 0; p < image::kPagesPerExtent; ++p) {
      uint8_t* page = block.data() + size_t{p} * image::kPageSize;
      page[image::kPageHeaderVersionAt] = image::kPageHeaderVersion;
      page[image::kPageTypeAt] = 1;
      page[image::kPageTypeFlagsAt] = 0;
      image::PutLe32(page + image::kPageIdAt, first + p);
      page[image::kPageFileIdAt] = 1;
      page[image::kPageFileIdAt + 1] = 0;
    }
    return block.data();
  }
  // Where the plain loop puts block b: at its pages' offset, or in arrival
  // order for the sequential layout.
  uint64_t Offset(Layout l, uint64_t b) const {
    return l == Layout::kSequential ? b * kBlock : uint64_t{FirstPage(l, b)} * image::kPageSize;
  }
};

bool WriteStream(_FILE_HAND_STRUCT* f, uint32_t id, uint64_t size) {
  STREAM_INFO h{};
  h.id = id;
  h.size = size;
  uint8_t none = 0;
  uint32_t n = 0, needed = 0;
  return FS_WriteObj(f, &none, &n, &needed, &h) == status::kOk;
}

bool WriteAll(_FILE_HAND_STRUCT* f, const uint8_t* data, uint32_t size) {
  uint32_t done = 0;
  while (done < size) {
    uint32_t n = size - done, needed = 0;
    STREAM_INFO none{};
    if (FS_WriteObj(f, const_cast<uint8_t*>(data + done), &n, &needed, &none) != status::kOk || n == 0)
      return false;
    done += n;
  }
  return true;
}

void Stage(benchmark::State& state, Layout layout) {
  const uint64_t total = Bytes();
  const uint64_t blocks = total / kBlock;
  pellcore::RegisterFileSystem(kCode, *frame::GetSpsPdiTable());
  Blocks gen;
  for (auto _ : state) {
    state.PauseTiming();
    std::string root = TempRoot();
    std::u16string dir = text::FromUtf8(root + "/img");
    host::Job job;
    host::DriveList drives(job.cfg());
    GENERIC_DLE* dle = drives.Add(kCode, 16, u"\\\\SQLHOST\\Bench");
    dle->staging_location = dir.data();
    host::Handle hand;
    host::AttachOptions o;
    o.flags = 0x4;
    host::Block blk = host::NewBlock();
    blk->blkType = kBlkFile;
    const std::u16string name = u"Bench";
    FS_SetupOSPathOrNameInDBLK(nullptr, blk.get(), name.c_str(), static_cast<uint16_t>((name.size() + 1) * 2), 0);
    _FILE_HAND_STRUCT* f = nullptr;
    bool ok = hand.Attach(dle, job, o) == status::kOk &&
              hand.get()->table->CreateObj(hand.get(), blk.get(), nullptr, 0) == status::kOk &&
              FS_OpenObj(hand.get(), &f, blk.get(), 1) == status::kOk;
    if (ok && layout == Layout::kSequential) {
      std::vector<uint8_t> header(600, 0);
      image::PutLe32(header.data() + image::kFileHeaderNameOffsetAt, 100);
      image::PutLe32(header.data() + image::kFileHeaderNameBytesAt, 10);
      const char16_t* n = u"b.mdf";
      std::memcpy(header.data() + 102, n, 10);
      ok = WriteStream(f, image::kStreamEfil, header.size()) && WriteAll(f, header.data(), 600) &&
           WriteStream(f, image::kStreamSqid, total);
    } else if (ok) {
      ok = WriteStream(f, image::kStreamGmpd, total);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();

    for (uint64_t b = 0; ok && b < blocks; ++b) ok = WriteAll(f, gen.Make(layout, b), kBlock);
    if (f && FS_CloseObj(f, nullptr, nullptr) != status::kOk) ok = false;
    hand.Detach();
    g_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    state.PauseTiming();
    FS_ReleaseOSPathOrNameInDBLK(nullptr, blk.get());
    std::filesystem::remove_all(root);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("staging failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlock));
  state.counters["GiB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * blocks * kBlock) / (1 << 30),
                                               benchmark::Counter::kIsRate);
}

void PlainPwrite(benchmark::State& state, Layout layout) {
  const uint64_t blocks = Bytes() / kBlock;
  Blocks gen;
  for (auto _ : state) {
    state.PauseTiming();
    std::string root = TempRoot();
    std::string path = root + "/plain.bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    bool ok = fd >= 0;
    for (uint64_t b = 0; ok && b < blocks; ++b) {
      const uint8_t* data = gen.Make(layout, b);
      ok = ::pwrite(fd, data, kBlock, static_cast<off_t>(gen.Offset(layout, b))) == static_cast<ssize_t>(kBlock);
    }
    if (fd >= 0) ::close(fd);
    g_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("pwrite failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks * kBlock));
  state.counters["GiB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * blocks * kBlock) / (1 << 30),
                                               benchmark::Counter::kIsRate);
}

// GiB/s of each counted run, by case and kind.
std::map<std::string, std::vector<double>> g_runs;

void Counted(benchmark::State& state, void (*run)(benchmark::State&, Layout), Layout layout, std::string key) {
  g_seconds = 0;
  run(state, layout);
  if (!key.empty() && state.iterations() > 0 && g_seconds > 0 && !state.error_occurred()) {
    g_runs[key].push_back(static_cast<double>(state.iterations() * (Bytes() / kBlock) * kBlock) / (1 << 30) /
                          g_seconds);
  }
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

constexpr int kPairs = 5;
const std::pair<const char*, Layout> kCases[] = {
    {"InOrder", Layout::kInOrder}, {"HalfHoles", Layout::kHalfHoles}, {"Sequential", Layout::kSequential}};

void Register() {
  for (const auto& [name, layout] : kCases) {
    const std::string n = name;
    for (int pair = -1; pair < kPairs; ++pair) {
      const bool warm = pair < 0;
      const std::string suffix = warm ? "/warmup" : "/" + std::to_string(pair + 1);
      benchmark::RegisterBenchmark(("Stage/" + n + suffix).c_str(), Counted, &Stage, layout,
                                   warm ? std::string() : n + "/stage")
          ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("PlainPwrite/" + n + suffix).c_str(), Counted, &PlainPwrite, layout,
                                   warm ? std::string() : n + "/pwrite")
          ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nmedian GiB/s of %d alternated runs after a warm-up\n", kPairs);
  std::printf("%-12s %10s %10s %8s\n", "case", "staging", "pwrite", "ratio");
  for (const auto& [name, layout] : kCases) {
    (void)layout;
    const double st = Median(g_runs[std::string(name) + "/stage"]);
    const double pw = Median(g_runs[std::string(name) + "/pwrite"]);
    std::printf("%-12s %10.2f %10.2f %8.2f\n", name, st, pw, pw > 0 ? st / pw : 0);
  }
  return 0;
}
