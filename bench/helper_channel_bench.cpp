// Round trips through the helper's request channel, between this process and
// one real helper (fenwarth), against the bare semaphore ping-pong of the
// same two processes in the same run:
//   SemaphorePingPong   RequestReady released, ReplyReady awaited; nothing else
//   SmallRequest        request 3 (the code alone) and its reply
//   LargeRequest        request 27, a 304,656-byte block, and its reply
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/status.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/helper_process.h"
#include "platform/mapping.h"
#include "platform/registry.h"
#include "platform/semaphore.h"

namespace {

namespace ch = spschannel;

constexpr int32_t kPingCode = 0x474E4950;  // the helper's bare round trip ("pingpong")

std::unique_ptr<SpsHelperProcess> g_helper;

bool Exchange(int32_t code, const std::vector<uint8_t>& block) {
  ch::ReplyView reply;
  uint32_t r = g_helper->SendRequest(code, block, &reply);
  if (r != status::sps::kOk) return false;
  g_helper->ReleaseReply();
  return true;
}

void SemaphorePingPong(benchmark::State& state) {
  const wstr suffix = g_helper->Suffix();
  auto request_ready = platform::NamedSemaphore::Open(ch::kRequestReadyPrefix + suffix);
  auto reply_ready = platform::NamedSemaphore::Open(ch::kReplyReadyPrefix + suffix);
  auto mapping = platform::FileMapping::Open(ch::kMappingPrefix + suffix);
  auto view = mapping ? mapping->MapView() : nullptr;
  if (!request_ready || !reply_ready || !view) {
    state.SkipWithError("the channel's objects cannot be opened");
    return;
  }
  // Between two exchanges the view is the plug-in's side's to write.
  ch::BlockWriter(view->Data(), view->Size()).U32(ch::kCodeOffset, static_cast<uint32_t>(kPingCode));
  for (auto _ : state) {
    request_ready->Release();
    reply_ready->Wait(platform::kInfinite);
  }
  state.counters["round_trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
}

void RoundTrips(benchmark::State& state, int32_t code, const std::vector<uint8_t>& block) {
  for (auto _ : state) {
    if (!Exchange(code, block)) {
      state.SkipWithError("the exchange failed");
      return;
    }
  }
  state.counters["round_trips/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                       benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(block.empty() ? ch::kCodeBytes : block.size()));
}

void SmallRequest(benchmark::State& state) { RoundTrips(state, ch::kEndSession, {}); }

void LargeRequest(benchmark::State& state) {
  std::vector<uint8_t> block = ch::NewRequestBlock(ch::kRequest27);
  ch::BlockWriter w(block.data(), block.size());
  w.Text(ch::req27::kText1, u"http://web1/sites/a");
  w.Text(ch::req27::kText9, wstr(ch::req27::kText9.chars - 1, u'x'));
  RoundTrips(state, ch::kRequest27, block);
}

BENCHMARK(SemaphorePingPong)->UseRealTime();
BENCHMARK(SmallRequest)->UseRealTime();
BENCHMARK(LargeRequest)->UseRealTime();

// A private registry that says SharePoint is installed, and a quiet helper.
std::string PrepareEnvironment() {
  char templ[] = "/tmp/mvbench-helper-XXXXXX";
  const char* dir = mkdtemp(templ);
  if (!dir) return {};
  setenv("MORVADINE_REGISTRY_DIR", dir, 1);
  setenv("MORVADINE_FENWARTH_SCENARIO", "pingpong,quiet", 1);
  setenv("MORVADINE_FENWARTH_LOG", "/dev/null", 1);
  unsetenv("MORVADINE_FENWARTH_FARM");
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Services\\sptimer", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &k, nullptr) == 0)
    RegCloseKey(k);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string dir = PrepareEnvironment();
  g_helper = std::make_unique<SpsHelperProcess>(nullptr, nullptr);
  // The first exchange brings the helper up before anything is measured.
  if (dir.empty() || !Exchange(ch::kEndSession, {})) {
    std::fprintf(stderr, "the helper could not be started\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  ch::ReplyView none;
  g_helper->SendRequest(ch::kQuit, {}, &none);  // no reply to release
  g_helper.reset();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
