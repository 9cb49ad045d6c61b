// Memento lookups as the record readers make them: groups shaped like list
// items (a lead entry and 39 fields of numbers, texts, a date and a binary
// value) are written, then walked group by group, every field found with a
// FindNext that starts after the group's lead and stops at the next lead.
// The baseline reads the same values, field by field, from a plain vector.
// "per_group" is the time per group; it should grow only slowly with the
// number of groups (lookups are indexed, never rescans).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/engine/memento.h"

namespace {

constexpr int kLead = 0x300B9;  // the list item's "tp_ID="
constexpr int kFields = 39;

enum class F { Num, Text, Date, Bin };

F KindOf(int k) {
  if (k == 0) return F::Date;
  if (k == 1) return F::Bin;
  return k % 3 == 0 ? F::Text : F::Num;
}

wstr TextFor(int g, int k) { return u"value " + text::FromUtf8(std::to_string(g * 100 + k)) + u" of the item"; }

std::unique_ptr<memento> Write(int groups) {
  auto m = std::make_unique<memento>(nullptr);
  m->OpenWrite(nullptr, 0, nullptr);
  const unsigned char blob[24] = {1, 2, 3};
  const _DATE_TIME date{1, 2013, 7, 1, 12, 30, 0, 1};
  for (int g = 0; g < groups; ++g) {
    m->AddEntry(kLead, uint64_t(g));
    ++m->groupDepth;
    for (int k = 0; k < kFields; ++k) {
      const int id = kLead + 1 + k;
      switch (KindOf(k)) {
        case F::Num: m->AddEntry(id, uint64_t(g) * 1000 + k); break;
        case F::Text: {
          const wstr t = TextFor(g, k);
          m->AddEntry(id, t.c_str(), int(t.size()));
          break;
        }
        case F::Date: m->AddEntry(id, date); break;
        case F::Bin: m->AddEntry(id, blob, int(sizeof blob)); break;
      }
    }
    --m->groupDepth;
  }
  return m;
}

void BM_MementoWriteGroups(benchmark::State& state) {
  const int groups = int(state.range(0));
  for (auto _ : state) {
    auto m = Write(groups);
    benchmark::DoNotOptimize(m.get());
  }
  state.counters["per_group"] =
      benchmark::Counter(double(groups), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MementoWalkGroups(benchmark::State& state) {
  const int groups = int(state.range(0));
  auto m = Write(groups);
  uint64_t sum = 0;
  for (auto _ : state) {
    uint64_t pos = 0;
    int walked = 0;
    for (uint64_t start = 0;; start = pos + 1, ++walked) {
      uint32_t lead = 0;
      if (m->FindNext(kLead, &lead, start, &pos, 0) != 0) break;
      for (int k = 0; k < kFields; ++k) {
        const int id = kLead + 1 + k;
        uint64_t at = 0;
        switch (KindOf(k)) {
          case F::Num: {
            uint32_t v = 0;
            m->FindNext(id, &v, pos + 1, &at, kLead);
            sum += v;
            break;
          }
          case F::Text: {
            wstr v;
            m->FindNext(id, &v, pos + 1, &at, kLead);
            sum += v.size();
            break;
          }
          case F::Date: {
            _DATE_TIME v{};
            m->FindNext(id, &v, pos + 1, &at, kLead);
            sum += v.year;
            break;
          }
          case F::Bin: {
            unsigned char* b = nullptr;
            int n = 0;
            if (m->FindNext(id, &b, &n, pos + 1, &at, kLead) == 0) {
              sum += b[0];
              memento::FreeMemory(b);
            }
            break;
          }
        }
      }
    }
    if (walked != groups) state.SkipWithError("walk lost groups");
  }
  benchmark::DoNotOptimize(sum);
  state.counters["per_group"] =
      benchmark::Counter(double(groups), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same number of lookups, with the same copies out, from a plain vector.
void BM_BaselineVectorLookups(benchmark::State& state) {
  const int groups = int(state.range(0));
  struct Field {
    uint64_t num;
    wstr text;
    _DATE_TIME date;
    std::vector<unsigned char> bin;
  };
  std::vector<Field> table(size_t(groups) * (kFields + 1));
  for (int g = 0; g < groups; ++g) {
    table[size_t(g) * (kFields + 1)].num = uint64_t(g);
    for (int k = 0; k < kFields; ++k) {
      Field& f = table[size_t(g) * (kFields + 1) + 1 + k];
      f.num = uint64_t(g) * 1000 + k;
      f.text = TextFor(g, k);
      f.date = _DATE_TIME{1, 2013, 7, 1, 12, 30, 0, 1};
      f.bin.assign(24, 1);
    }
  }
  uint64_t sum = 0;
  for (auto _ : state) {
    for (int g = 0; g < groups; ++g) {
      const size_t base = size_t(g) * (kFields + 1);
      sum += uint32_t(table[base].num);
      for (int k = 0; k < kFields; ++k) {
        const Field& f = table[base + 1 + k];
        switch (KindOf(k)) {
          case F::Num: sum += uint32_t(f.num); break;
          case F::Text: {
            wstr v = f.text;
            sum += v.size();
            break;
          }
          case F::Date: {
            _DATE_TIME v;
            std::memcpy(&v, &f.date, sizeof v);
            sum += v.year;
            break;
          }
          case F::Bin: {
            auto* b = static_cast<unsigned char*>(std::malloc(f.bin.size()));
            std::memcpy(b, f.bin.data(), f.bin.size());
            sum += b[0];
            std::free(b);
            break;
          }
        }
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["per_group"] =
      benchmark::Counter(double(groups), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_MementoWriteGroups)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MementoWalkGroups)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineVectorLookups)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
