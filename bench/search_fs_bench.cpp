// Backs up a 256 MiB index database through the index-database file system
// as the engine does (open, reads into the engine's buffer until the end,
// close) from a real helper (fenwarth), with engine buffers of 64 KiB and
// 1 MiB, beside a memcpy of the same bytes through a buffer of the same size
// in the same run. Attaching, opening and the close's wait are not timed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/transfer.h"
#include "common/status.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/attach.h"
#include "farm/resource_dle.h"
#include "farm/search/search_fs.h"
#include "farm/sps_client.h"
#include "frame/registration.h"
#include "platform/clock.h"
#include "platform/registry.h"

namespace {

using benchsupport::Span;
// 256 << 20 is 268,435,456 bytes. Both buffer sizes divide it evenly, so the memcpy loop makes
// 4,096 copies of 64 KiB or 256 copies of 1 MiB, with no short last piece.
constexpr uint64_t kStreamBytes = 256ull << 20;
const std::vector<uint32_t> kBuffers = {64u << 10, 1u << 20};
// Filled through TimedTransfer under the labels "memcpy" and "backup"; main prints from it once
// the runs are over, so the labels given there must match these.
benchsupport::Rates g_rates;

// A skipped iteration: the error goes to the state, the loop ends.
int64_t Skip(benchmark::State& state, const char* error) {
  state.SkipWithError(error);
  // A byte count is never negative, so -1 can't be mistaken for a transfer, and callers can report
  // and leave in one return statement.
  return -1;
}

// The farm lock is taken for granted; the transfer is the session client's.
class BenchSession final : public Sps2Session {
 public:
  BenchSession(const wchar* servers, const wchar* owner, const wchar* account, const char* credential)
      : client_(servers, owner, account, credential) {}
  uint32_t CreateRequest() override { return 0; }
  uint32_t Connect(uint32_t) override { return 0; }
  uint32_t OpenDatabase(uint32_t, uint32_t) override { return 0; }
  uint32_t GetDatabaseInfo(uint32_t*, uint8_t**) override { return status::sps::kNotReady; }
  uint32_t CommitRestore() override { return 0; }
  uint32_t Stop(uint32_t, uint32_t) override { return 0; }
  int32_t SerializeTopology(wchar**) override { return 1; }
  wstr JobServerName() override { return {}; }
  // The pointer is to a member, so it is valid only as long as this session lives.
  SpsClient* Client() override { return &client_; }

 private:
  SpsClient client_;
};

std::unique_ptr<Sps2Session> MakeSession(const wchar* servers, const wchar* owner, const wchar* account,
                                         const char* credential) {
  return std::make_unique<BenchSession>(servers, owner, account, credential);
}

void IndexBackup(benchmark::State& state) {
  const uint32_t buffer_size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> buffer(buffer_size);
  benchsupport::TimedTransfer(state, g_rates, "backup", [&](Span& span) -> int64_t {
    // Everything is built anew in each call. Locals are destroyed in reverse order, so the handle
    // goes before the drive list and the job it was attached with.
    host::Job job;
    host::DriveList drives(job.cfg());
    wstr list = u"WEB1";
    // The pushed null and the one c_str() supplies end the list with two nulls: "WEB1", 0, 0.
    list.push_back(0);
    GENERIC_DLE* dle = SPS2_CreateResourceDle(drives.head(), nullptr, kDleIndexDb, 0, 0, nullptr, nullptr, job.cfg(),
                                              u"http://portal", u"SQL1", u"http://vs", u"IndexDb", list.c_str(),
                                              nullptr, nullptr);
    host::Handle h;
    if (h.Attach(dle, job, {}) != 0) return Skip(state, "no attach");
    host::Block b = host::NewBlock();
    if (FS_FindFirstObj(h.get(), b.get(), u"*", 0) != 0) return Skip(state, "no object");
    _FILE_HAND_STRUCT* f = nullptr;
    const int32_t open = FS_OpenObj(h.get(), &f, b.get(), 0);
    // An extensible last error still counts as opened, but only if a file handle was delivered.
    if (!f || (open != 0 && open != status::kLastErrorExtensible)) return Skip(state, "no open");
    uint64_t got = 0;
    span.Start();
    for (;;) {
      // The size goes in as the buffer's capacity and comes back as the bytes delivered, so it has
      // to be reset before each read.
      uint32_t size = buffer_size, want = 0;
      STREAM_INFO hdr{};
      const int32_t st = FS_ReadObj(f, buffer.data(), &size, &want, &hdr);
      // The end of data is also a nonzero status, so it is tested before the failure check;
      // otherwise each complete backup would be reported as a failed read.
      if (st == status::kNoMoreData) break;
      if (st != 0) return Skip(state, "a read failed");
      got += size;
    }
    span.Stop();
    platform::SetTimeScale(0.001);  // the close's 60 s wait is not what is measured
    FS_CloseObj(f, nullptr, nullptr);
    // The normal scale is restored before the byte check can return, so a short transfer doesn't
    // leave later iterations on the shortened clock.
    platform::SetTimeScale(1);
    if (got != kStreamBytes) return Skip(state, "bytes missing");
    return static_cast<int64_t>(got);
  });
}

void Memcpy(benchmark::State& state) {
  const uint32_t buffer_size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> source(kStreamBytes), buffer(buffer_size);
  // Filling the source here keeps the first touch of its pages out of the timed span. The bytes
  // wrap at 256: k = 0 gives 7, k = 8 gives 255, k = 9 gives 30.
  for (size_t k = 0; k < source.size(); ++k) source[k] = static_cast<uint8_t>(k * 31 + 7);
  benchsupport::TimedTransfer(state, g_rates, "memcpy", [&](Span& span) -> int64_t {
    span.Start();
    for (uint64_t at = 0; at < kStreamBytes; at += buffer_size) {
      std::memcpy(buffer.data(), source.data() + at, std::min<uint64_t>(buffer_size, kStreamBytes - at));
      // Makes the copied bytes count as used, so that the compiler can't drop the copies.
      benchmark::DoNotOptimize(buffer.data());
    }
    span.Stop();
    return static_cast<int64_t>(kStreamBytes);
  });
}

std::string PrepareEnvironment() {
  // mkdtemp writes the final name over the X's, so this must be a writable array; the returned
  // string copies it before the array goes out of scope.
  char templ[] = "/tmp/mvbench-index-XXXXXX";
  const char* dir = mkdtemp(templ);
  if (!dir) return {};
  setenv("MORVADINE_REGISTRY_DIR", dir, 1);
  setenv("MORVADINE_FENWARTH_FARM", dir, 1);
  setenv("MORVADINE_FENWARTH_SCENARIO", "quiet", 1);
  setenv("MORVADINE_FENWARTH_TRANSFER", "nohash", 1);
  setenv("MORVADINE_FENWARTH_LOG", "/dev/null", 1);
  setenv("MORVADINE_SHARES_DIR", dir, 1);
  // The temporary stream is flushed and closed at the end of this statement. SQL1 and IndexDb are
  // the names IndexBackup passes when it creates its resource, and the size is the total it checks
  // for.
  std::ofstream(std::string(dir) + "/indexdata.txt") << "SQL1\tIndexDb\tpattern:" << kStreamBytes << "\n";
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\sptimer", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &k, nullptr) == 0)
    RegCloseKey(k);
  spsclient::testing::SetRequestLibraryDir(MORVADINE_BIN_DIR);
  SetSps2SessionFactory(MakeSession);
  pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table());
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (uint32_t size : kBuffers) {
    // Registering runs nothing yet, so the environment can still be prepared afterwards. Manual
    // time makes the reported figure the span's rather than the whole iteration's.
    benchmark::RegisterBenchmark("memcpy", Memcpy)->Arg(size)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("index_backup", IndexBackup)
        ->Arg(size)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
  }
  const std::string dir = PrepareEnvironment();
  if (dir.empty()) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  benchsupport::PrintRates("GB/s of a 256 MiB index backup beside memcpy of the same bytes", g_rates, kBuffers,
                           {"memcpy", "backup"}, "memcpy", {"backup"});
  SetSps2SessionFactory(nullptr);
  // With an error code, a failed removal doesn't throw and the exit code stays 0.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
