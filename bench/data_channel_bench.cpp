// Streams 512 MiB through the bulk-data channel between this process and a
// real transfer helper (fenwarth), as backup (helper fills, plug-in empties
// into the engine's buffer) and as restore (the engine's buffer is written,
// the helper empties), with engine buffers of 64 KiB, 1 MiB and 10 MiB, beside
// a single-thread memcpy of the same bytes through a buffer of the same size
// in the same run (and of the same bytes in pieces of the channel's size,
// the ratios' baseline). Every byte crosses the channel with two copies (one
// on each side), the two sides taking turns, so the ideal is half of memcpy;
// "turns" shows what two threads taking turns on one block reach without any
// channel at all.
//
// Only the streaming is timed; starting the helper and making the channel
// are not.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/interleaved.h"
#include "bench/support/transfer.h"
#include "common/status.h"
#include "farm/channel/data_channel.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/helper_process.h"
#include "platform/registry.h"

namespace {

namespace ch = spschannel;
namespace sps = status::sps;
using benchsupport::Span;

constexpr uint64_t kStreamBytes = 512ull << 20;
const std::vector<uint32_t> kBuffers = {64u << 10, 1u << 20, 10u << 20};

benchsupport::Rates g_rates;

// A transfer helper told the channel's names, as the reply proxy does.
class Transfer {
 public:
  Transfer(int32_t code, const SpsDataChannel& channel) : helper_(u"DOM\\bench", "credential") {
    std::vector<uint8_t> block = ch::NewRequestBlock(code);
    ch::BlockWriter w(block.data(), block.size());
    w.Text(ch::req7::kObject1, u"SQL1");
    w.Text(ch::req7::kObject2, u"IndexDb");
    w.Text(ch::req7::kFullSemaphore, channel.Names().full_semaphore);
    w.Text(ch::req7::kEmptySemaphore, channel.Names().empty_semaphore);
    w.Text(ch::req7::kTransferBuffer, channel.Names().transfer_block);
    w.Text(ch::req7::kStatusBuffer, channel.Names().status_block);
    ch::ReplyView reply;
    ok_ = helper_.SendRequest(code, block, &reply) == sps::kOk;
    if (ok_) {
      ok_ = reply.Status() == sps::kOk;
      helper_.ReleaseReply();
    }
  }
  ~Transfer() {
    helper_.SendRequest(ch::kQuit, {}, nullptr);
    helper_.Stop();
  }
  bool ok() const { return ok_; }

 private:
  SpsHelperProcess helper_;
  bool ok_ = false;
};

// Bytes at a chosen place relative to a page, the same in every pass and
// every copy of a run, filled with one value.
class PlacedBytes {
 public:
  PlacedBytes(size_t size, size_t offset, uint8_t fill)
      : base_(static_cast<uint8_t*>(std::aligned_alloc(4096, (size + offset + 4095) / 4096 * 4096))),
        offset_(offset),
        size_(size) {
    if (base_) std::memset(base_ + offset_, fill, size_);
  }
  ~PlacedBytes() { std::free(base_); }
  PlacedBytes(const PlacedBytes&) = delete;
  PlacedBytes& operator=(const PlacedBytes&) = delete;
  uint8_t* data() const { return base_ + offset_; }
  size_t size() const { return size_; }
  uint8_t& operator[](size_t i) { return data()[i]; }

 private:
  uint8_t* base_;
  size_t offset_, size_;
};

// The engine's buffer: half a page past a page's start. Where a small
// buffer lands would otherwise change from pass to pass, and a buffer a few
// bytes past the block's page offset slows a 64 KiB copy tenfold on this C
// library (its loads wait on the stores just before them).
PlacedBytes EngineBuffer(uint32_t size) { return PlacedBytes(size, 2048, 0); }

// A block of the channel's size, page-aligned as the channel's mapped block
// is.
PlacedBytes PageBlock() { return PlacedBytes(spsbulk::kTransferSize, 0, 0x5A); }

// A skipped iteration: the error goes to the state, the loop ends.
int64_t Skip(benchmark::State& state, const char* error) {
  state.SkipWithError(error);
  return -1;
}

void Backup(benchmark::State& state) {
  const uint32_t buffer_size = static_cast<uint32_t>(state.range(0));
  PlacedBytes buffer = EngineBuffer(buffer_size);
  benchsupport::TimedTransfer(state, g_rates, "backup", [&](Span& span) -> int64_t {
    SpsDataChannel channel;
    if (!channel.Create()) return Skip(state, "no channel");
    Transfer t(ch::kBeginBackup, channel);
    if (!t.ok()) return Skip(state, "the transfer did not begin");
    uint64_t got = 0;
    span.Start();
    for (;;) {
      uint32_t length = buffer_size;
      const uint32_t r = channel.Read(buffer.data(), &length);
      if (r == sps::kEndOfData) break;
      if (r != sps::kOk) return Skip(state, "a read failed");
      got += length;
    }
    span.Stop();
    benchmark::DoNotOptimize(buffer.data());
    if (got != kStreamBytes) return Skip(state, "bytes missing");
    return static_cast<int64_t>(got);
  });
}

void Restore(benchmark::State& state) {
  const uint32_t buffer_size = static_cast<uint32_t>(state.range(0));
  PlacedBytes buffer = EngineBuffer(buffer_size);
  for (size_t k = 0; k < buffer.size(); ++k) buffer[k] = static_cast<uint8_t>(k * 31 + 7);
  benchsupport::TimedTransfer(state, g_rates, "restore", [&](Span& span) -> int64_t {
    SpsDataChannel channel;
    if (!channel.Create()) return Skip(state, "no channel");
    Transfer t(ch::kBeginRestore, channel);
    if (!t.ok()) return Skip(state, "the transfer did not begin");
    span.Start();
    // As the index-database file system writes a stream of known size: every
    // buffer but the last is a part with more to follow.
    for (uint64_t sent = 0; sent < kStreamBytes;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(buffer_size, kStreamBytes - sent));
      const bool more = sent + n < kStreamBytes;
      if (channel.Write(buffer.data(), n, more) != sps::kOk) return Skip(state, "a write failed");
      sent += n;
    }
    span.Stop();
    return static_cast<int64_t>(kStreamBytes);
  });
}

// The baselines: the same bytes copied once by one thread, from a block of
// the channel's size into a buffer of the channel's size ("memcpy", the one
// the ratios are taken against) or of the engine's size ("memcpy_engine",
// whose small buffers stay in the first-level caches).
// The block and the engine's buffer lie as the channel's do, so the copy
// sees the same relative alignment as the channel's copies.

void CopyOnce(benchmark::State& state, const char* kind, uint32_t buffer_size) {
  PlacedBytes source = PageBlock();
  PlacedBytes buffer = EngineBuffer(buffer_size);
  benchsupport::TimedTransfer(state, g_rates, kind, [&](Span& span) -> int64_t {
    span.Start();
    uint64_t done = 0;
    size_t at = 0;
    while (done < kStreamBytes) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer_size, kStreamBytes - done));
      if (at + n > source.size()) at = 0;
      std::memcpy(buffer.data(), source.data() + at, n);
      benchmark::ClobberMemory();
      at += n;
      done += n;
    }
    span.Stop();
    return static_cast<int64_t>(done);
  });
}

void Memcpy(benchmark::State& state) { CopyOnce(state, "memcpy", spsbulk::kTransferSize); }

// The ceiling of any channel with one block: two threads of this process
// taking turns on a 10 MiB block through an atomic flag (no processes, no
// semaphores), one filling it from a 10 MiB source, the other emptying it
// into the engine's buffer piece by piece.
void Turns(benchmark::State& state) {
  const uint32_t buffer_size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> source(spsbulk::kTransferSize, 0x5A);
  PlacedBytes block = PageBlock();
  PlacedBytes buffer = EngineBuffer(buffer_size);
  benchsupport::TimedTransfer(state, g_rates, "turns", [&](Span& span) -> int64_t {
    std::atomic<int> turn{0};  // 0: the filler's, 1: the emptier's, 2: done
    span.Start();
    std::thread emptier([&] {
      for (;;) {
        int t;
        while ((t = turn.load(std::memory_order_acquire)) == 0) {
        }
        if (t == 2) return;
        for (uint32_t at = 0; at < block.size(); at += buffer_size)
          std::memcpy(buffer.data(), block.data() + at, std::min<size_t>(buffer_size, block.size() - at));
        turn.store(0, std::memory_order_release);
      }
    });
    for (uint64_t done = 0; done < kStreamBytes; done += block.size()) {
      while (turn.load(std::memory_order_acquire) != 0) {
      }
      std::memcpy(block.data(), source.data(), block.size());
      turn.store(1, std::memory_order_release);
    }
    while (turn.load(std::memory_order_acquire) != 0) {
    }
    turn.store(2, std::memory_order_release);
    emptier.join();
    span.Stop();
    benchmark::DoNotOptimize(buffer.data());
    return static_cast<int64_t>(kStreamBytes);
  });
}
void MemcpyEngine(benchmark::State& state) {
  CopyOnce(state, "memcpy_engine", static_cast<uint32_t>(state.range(0)));
}

// Five passes of each, one stream a pass; the passes of all of them are
// interleaved at random (see main), so that the load of a shared machine
// weighs on the baselines and the channel alike.
void Register() {
  for (uint32_t size : kBuffers) {
    for (auto [name, fn] : {std::pair{"Memcpy", &Memcpy}, std::pair{"MemcpyEngine", &MemcpyEngine},
                            std::pair{"Turns", &Turns}, std::pair{"Backup", &Backup}, std::pair{"Restore", &Restore}}) {
      benchmark::RegisterBenchmark(name, fn)
          ->Arg(size)
          ->Iterations(1)
          ->Repetitions(5)
          ->ReportAggregatesOnly(true)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// A private registry that says SharePoint is installed, and a farm whose
// index database is a generated 512 MiB stream.
std::string PrepareEnvironment() {
  char templ[] = "/tmp/mvbench-bulk-XXXXXX";
  const char* dir = mkdtemp(templ);
  if (!dir) return {};
  setenv("MORVADINE_REGISTRY_DIR", dir, 1);
  setenv("MORVADINE_FENWARTH_FARM", dir, 1);
  setenv("MORVADINE_FENWARTH_SCENARIO", "quiet", 1);
  setenv("MORVADINE_FENWARTH_TRANSFER", "nohash", 1);
  setenv("MORVADINE_FENWARTH_LOG", "/dev/null", 1);
  std::ofstream(std::string(dir) + "/indexdata.txt") << "SQL1\tIndexDb\tpattern:" << kStreamBytes << "\n";
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\sptimer", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &k, nullptr) == 0)
    RegCloseKey(k);
  return dir;
}

void PrintSummary() {
  benchsupport::PrintRates("GB/s (medians of five interleaved passes); % of memcpy of the stream in 10 MiB pieces",
                           g_rates, kBuffers, {"memcpy", "memcpy_engine", "turns", "backup", "restore"}, "memcpy",
                           {"backup", "restore", "turns"});
  benchsupport::PrintRates("% of the two threads taking turns on one block", g_rates, kBuffers, {}, "turns",
                           {"backup", "restore"});
}

}  // namespace

int main(int argc, char** argv) {
  benchsupport::InitializeInterleaved(&argc, argv);
  Register();
  const std::string dir = PrepareEnvironment();
  if (dir.empty()) {
    std::fprintf(stderr, "no private folder\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
