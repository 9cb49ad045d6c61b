// The site catalog with 100,000 sites (a farm's site map) loaded in sorted id
// order, which makes the plain insertion tree a list, against the same sites
// loaded in shuffled order. Load is the time to insert all of them; the
// lookups find sites by id and by URL (a document path three levels below
// its site) in a catalog loaded either way. Both orders should cost about the
// same, and a lookup should stay in the microseconds: the index beside the
// tree keeps every step O(log n).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sqlclient/odbcclient.h"

namespace {

using sqlclient::ODBCClient;
using sqlclient::SiteMapEntry;

constexpr int kSites = 100000;

wstr IdOf(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-0000-4000-8000-%012X}", i, i * 7);
  return text::FromUtf8(buf);
}

wstr PathOf(int i) { return u"sites/s" + text::FromUtf8(std::to_string(i)); }

std::vector<int> Order(bool sorted) {
  std::vector<int> order(kSites);
  for (int i = 0; i < kSites; ++i) order[i] = i;
  if (!sorted) std::shuffle(order.begin(), order.end(), std::mt19937(42));
  return order;
}

void Load(ODBCClient& c, const std::vector<int>& order) {
  for (int i : order) {
    auto* e = new SiteMapEntry();
    wstr id = IdOf(i);
    text::CopyTo(e->siteId, sqlclient::kIdChars, id);
    text::CopyTo(e->applicationId, sqlclient::kIdChars, u"{APP}");
    e->urlPath = PathOf(i);
    c.InsertSite(e);
  }
}

std::unique_ptr<ODBCClient> Loaded(bool sorted) {
  auto c = std::make_unique<ODBCClient>();
  c->isSps2003 = 0;
  Load(*c, Order(sorted));
  return c;
}

void BM_LoadSites(benchmark::State& state) {
  const std::vector<int> order = Order(state.range(0) != 0);
  for (auto _ : state) {
    auto c = std::make_unique<ODBCClient>();
    c->isSps2003 = 0;
    Load(*c, order);
    benchmark::DoNotOptimize(c->siteTree);
    state.PauseTiming();
    c.reset();
    state.ResumeTiming();
  }
  state.counters["per_site"] = benchmark::Counter(double(kSites), benchmark::Counter::kIsIterationInvariantRate |
                                                                      benchmark::Counter::kInvert);
  state.SetLabel(state.range(0) ? "sorted" : "shuffled");
}

void BM_FindSiteById(benchmark::State& state) {
  auto c = Loaded(state.range(0) != 0);
  std::vector<wstr> keys;
  std::mt19937 rng(1);
  for (int i = 0; i < 1024; ++i) keys.push_back(IdOf(int(rng() % kSites)));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c->FindSiteById(keys[k++ & 1023].c_str()));
  }
  state.SetLabel(state.range(0) ? "sorted" : "shuffled");
}

void BM_FindSiteForUrl(benchmark::State& state) {
  auto c = Loaded(state.range(0) != 0);
  std::vector<wstr> urls;
  std::mt19937 rng(2);
  for (int i = 0; i < 1024; ++i) urls.push_back(PathOf(int(rng() % kSites)) + u"/docs/folder/file.txt");
  size_t k = 0;
  wstr key;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c->FindSiteForUrl(urls[k++ & 1023].c_str(), key));
  }
  state.SetLabel(state.range(0) ? "sorted" : "shuffled");
}

BENCHMARK(BM_LoadSites)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSiteById)->Arg(1)->Arg(0);
BENCHMARK(BM_FindSiteForUrl)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
