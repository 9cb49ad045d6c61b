#pragma once
// What the transfer benchmarks share: the timed loop that moves one stream
// per iteration and keeps its rate, and the summary that sets each rate
// beside the baseline measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

// GB/s of each pass by (kind, engine buffer size), filled by TimedTransfer.
using Rates = std::map<std::pair<std::string, uint32_t>, std::vector<double>>;

inline double GBs(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e9 : 0; }

// The timed part of one iteration: the transfer calls Start() and Stop()
// around what is measured.
class Span {
 public:
  void Start() { start_ = Clock::now(); }
  void Stop() { seconds_ = std::chrono::duration<double>(Clock::now() - start_).count(); }
  double seconds() const { return seconds_; }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point start_{};
  double seconds_ = 0;
};

// Runs `transfer(span)` once per iteration (manual time): it answers the bytes
// it moved, or a negative number after state.SkipWithError. Each pass's rate
// goes to rates[{kind, state.range(0)}].
template <class Transfer>
void TimedTransfer(benchmark::State& state, Rates& rates, const std::string& kind, Transfer&& transfer) {
  uint64_t total = 0;
  for (auto _ : state) {
    Span span;
    const int64_t moved = transfer(span);
    if (moved < 0) return;
    state.SetIterationTime(span.seconds());
    total += static_cast<uint64_t>(moved);
    rates[{kind, static_cast<uint32_t>(state.range(0))}].push_back(GBs(static_cast<uint64_t>(moved), span.seconds()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}

// "64 KiB", "1 MiB".
inline std::string BufferLabel(uint32_t size) {
  return size >= (1u << 20) ? std::to_string(size >> 20) + " MiB" : std::to_string(size >> 10) + " KiB";
}

// The summary: after `title`, one line per buffer size with the rate of
// each kind (the median of its passes), then each of `against` as a
// percentage of `baseline`.
inline void PrintRates(const std::string& title, const Rates& rates, const std::vector<uint32_t>& sizes,
                       const std::vector<std::string>& kinds, const std::string& baseline,
                       const std::vector<std::string>& against) {
  auto rate = [&](const std::string& kind, uint32_t size) {
    auto it = rates.find({kind, size});
    if (it == rates.end() || it->second.empty()) return 0.0;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  auto width = [](const std::string& name) { return static_cast<int>(std::max<size_t>(8, name.size())); };
  std::printf("\n%s\n%-8s", title.c_str(), "buffer");
  for (const std::string& k : kinds) std::printf(" %*s", width(k), k.c_str());
  for (const std::string& k : against) std::printf(" %*s", width(k + "%"), (k + "%").c_str());
  std::printf("\n");
  for (uint32_t size : sizes) {
    std::printf("%-8s", BufferLabel(size).c_str());
    for (const std::string& k : kinds) std::printf(" %*.2f", width(k), rate(k, size));
    const double base = rate(baseline, size);
    for (const std::string& k : against)
      std::printf(" %*.0f%%", width(k + "%") - 1, base > 0 ? 100 * rate(k, size) / base : 0);
    std::printf("\n");
  }
}

}  // namespace benchsupport
