// The identifier remapping of a restored list's field definitions against
// one plain search pass over the same text: a 5 MB wide field text holding
// the old list id 1,000 times, written in another case than it is searched
// for. The remapping (restoresql::RemapFieldIds: web, site and list ids,
// then the taxonomy fields) builds each new text in one pass; the baseline
// is one case-insensitive search of the list id through the whole text.
#include <benchmark/benchmark.h>

#include <string>

#include "common/wtext.h"
#include "restoresql/field_text.h"

namespace {

constexpr size_t kTextChars = size_t{5} << 20;
constexpr size_t kOccurrences = 1000;
const wstr kOldList = u"0C0C0C0C-8888-9999-AAAA-BBBBBBBBBBBB";
const wstr kNewList = u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

const wstr& FieldText() {
  static const wstr text = [] {
    const wstr lookup = u"<Field Type=\"Lookup\" List=\"{" + text::ToLower(kOldList) + u"}\" Name=\"Ref\"/>";
    const wstr filler = u"<Field Type=\"Text\" Name=\"Column\" ColName=\"nvarchar1\" "
                        u"SourceID=\"http://schemas.microsoft.com/sharepoint/v3\"/>";
    const size_t stride = kTextChars / kOccurrences;
    wstr s;
    s.reserve(kTextChars + stride);
    for (size_t i = 0; i < kOccurrences; ++i) {
      s += lookup;
      while (s.size() < (i + 1) * stride) s += filler;
    }
    return s;
  }();
  return text;
}

void BM_PlainSearchPass(benchmark::State& state) {
  const wstr& text = FieldText();
  for (auto _ : state) {
    size_t found = 0;
    for (size_t at = text::FindI(text, kOldList); at != wview::npos; at = text::FindI(text, kOldList, at + 1))
      ++found;
    if (found != kOccurrences) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * sizeof(wchar)));
}

void BM_RemapFieldIds(benchmark::State& state) {
  restoresql::FieldIdRemap ids;
  ids.oldWebId = u"3B3B3B3B-4444-5555-6666-777777777777";
  ids.newWebId = u"66666666-7777-8888-9999-000000000000";
  ids.oldSiteId = u"5E5E5E5E-0000-1111-2222-333333333333";
  ids.newSiteId = u"11111111-2222-3333-4444-555555555555";
  ids.oldListId = kOldList;
  ids.newListId = kNewList;
  for (auto _ : state) {
    state.PauseTiming();
    wstr text = FieldText();
    state.ResumeTiming();
    const restoresql::FieldIdCounts counts = restoresql::RemapFieldIds(text, ids);
    if (counts.listIds != kOccurrences) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(FieldText().size() * sizeof(wchar)));
}

BENCHMARK(BM_PlainSearchPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemapFieldIds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
