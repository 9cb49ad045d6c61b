// Reading and writing topology text. Figures: bytes per second of text read
// (Parse) and written (Serialize) for 10,000 components, against a baseline
// that only scans the same text for its TABs; and the reading time over
// growing texts, which must stay linear in the text's size (Complexity oN).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "farm/channel/farm_component.h"

namespace {

// A farm of `count` components of every type, as the helper reports it.
wstr MakeTopology(int64_t count) {
  FarmComponentList list;
  for (int64_t i = 0; i < count; ++i) {
    wstr n = text::FromUtf8(std::to_string(i));
    uint32_t type = static_cast<uint32_t>(i % 11);
    wstr server = u"SQLSERVER" + n + u"\\SHAREPOINT";
    wstr vs = u"http://webapp" + n;
    wstr site = u"http://portal.example.com/sites/team" + n;
    wstr db = u"WSS_Content_" + n;
    wstr id = u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
    list.AddComponent(0, type, i % 7 == 0 ? kCompAttrChildPortal : 0, server.c_str(), vs.c_str(), site.c_str(),
                      db.c_str(), type == kCompPortalSite ? id.c_str() : nullptr);
  }
  wchar* out = nullptr;
  list.Serialize(&out);
  wstr text = out ? wstr(out) : wstr();
  std::free(out);
  return text;
}

void BM_ParseTopology(benchmark::State& state) {
  const wstr text = MakeTopology(state.range(0));
  for (auto _ : state) {
    FarmComponentList list;
    benchmark::DoNotOptimize(list.Parse(0, text.c_str(), text.size() + 1));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseTopology)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseTopology)->RangeMultiplier(4)->Range(1000, 64000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_SerializeTopology(benchmark::State& state) {
  const wstr text = MakeTopology(state.range(0));
  FarmComponentList list;
  list.Parse(0, text.c_str(), text.size() + 1);
  for (auto _ : state) {
    wchar* out = nullptr;
    benchmark::DoNotOptimize(list.Serialize(&out));
    std::free(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_SerializeTopology)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: one pass over the same text that only counts its fields.
void BM_ScanBaseline(benchmark::State& state) {
  const wstr text = MakeTopology(state.range(0));
  for (auto _ : state) {
    size_t tabs = 0;
    for (wchar c : text) tabs += c == u'\t';
    benchmark::DoNotOptimize(tabs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() * 2));
}
BENCHMARK(BM_ScanBaseline)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
