// The object record's readers over a memento of many groups: list items (a
// document and item of 40 entries with user columns, a metainfo blob and
// dates) and users, walked group by group with ReadListItem and
// ReadUserOrWebGroup, each at N and 4N groups in one run. "per_group" is the
// time per group: it should stay about the same at 4N (each field lookup is
// indexed and ends before the next group, never a rescan). The baseline
// finds only the lead entries of the same memento.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "common/engine/memento.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"

namespace {

namespace tok = records::tok;

wstr Numbered(const char16_t* stem, int n) { return stem + text::FromUtf8(std::to_string(n)); }

void AddText(memento& m, int id, const wstr& t) { m.AddEntry(id, t.c_str(), -1); }
void AddWide(memento& m, int id, const wstr& t) {
  m.AddEntry(id, reinterpret_cast<const unsigned char*>(t.c_str()), int((t.size() + 1) * sizeof(wchar)));
}

std::unique_ptr<memento> WriteItems(int items) {
  auto m = std::make_unique<memento>(nullptr);
  m->OpenWrite(nullptr, 0, nullptr);
  records::RegisterSpsObjectTokens(*m);
  const unsigned char meta[64] = {1, 2, 3};
  const _DATE_TIME date{1, 2013, 7, 1, 12, 30, 0, 1};
  for (int i = 0; i < items; ++i) {
    AddText(*m, tok::DocsId, Numbered(u"{doc-", i));
    AddText(*m, tok::DirName, u"sites/a/Shared Documents");
    AddText(*m, tok::LeafName, Numbered(u"file-", i));
    m->AddEntry(tok::DocsSize, uint64_t(1000 + i));
    AddText(*m, tok::DocsListId, u"{list}");
    AddText(*m, tok::SiteId, u"{site}");
    m->AddEntry(tok::MetaInfoSize, uint64_t(sizeof meta));
    m->AddEntry(tok::MetaInfoStream, meta, int(sizeof meta));
    m->AddEntry(tok::UIVersion, uint64_t(512));
    m->AddEntry(tok::Level, uint64_t(1));
    m->AddEntry(tok::TimeCreated, date);
    m->AddEntry(tok::TimeLastModified, date);
    m->AddEntry(tok::tp_ID_Item, uint64_t(i + 1));
    AddText(*m, tok::tp_ListId_Item, u"{list}");
    m->AddEntry(tok::tp_Author_Item, uint64_t(7));
    AddText(*m, tok::tp_GUID, Numbered(u"{guid-", i));
    AddText(*m, tok::tp_ContentTypeId, u"0x0101");
    for (int n = 1; n <= 8; ++n) AddWide(*m, tok::kNvarchar.Id(n), Numbered(u"text ", i * 10 + n));
    for (int n = 1; n <= 4; ++n) m->AddEntry(tok::kInt.Id(n), uint64_t(n));
    m->AddEntry(tok::kDatetime.Id(1), date);
  }
  return m;
}

std::unique_ptr<memento> WriteUsers(int users) {
  auto m = std::make_unique<memento>(nullptr);
  m->OpenWrite(nullptr, 0, nullptr);
  records::RegisterSpsObjectTokens(*m);
  const unsigned char sid[28] = {1, 5};
  for (int u = 0; u < users; ++u) {
    AddText(*m, tok::tp_SiteID, u"{site}");
    m->AddEntry(tok::tp_User_ID, uint64_t(u + 1));
    AddText(*m, tok::tp_User_GUID, Numbered(u"{user-", u));
    m->AddEntry(tok::tp_SystemID, sid, int(sizeof sid));
    AddText(*m, tok::tp_Login, Numbered(u"DOM\\user", u));
    AddText(*m, tok::tp_User_Title, Numbered(u"User ", u));
    m->AddEntry(tok::tp_IsDomainGroup, uint64_t(0));
    m->AddEntry(tok::tp_SiteAdmin, uint64_t(0));
    AddText(*m, tok::tp_Email, Numbered(u"user", u) + u"@example.com");
  }
  return m;
}

void PerGroup(benchmark::State& state, int groups) {
  state.counters["per_group"] =
      benchmark::Counter(double(groups), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReadListItems(benchmark::State& state) {
  const int items = int(state.range(0));
  auto m = WriteItems(items);
  for (auto _ : state) {
    records::SpsObject o(nullptr, m.get());
    uint32_t pos = 0;
    int read = 0;
    while (o.ReadListItem(m.get(), false, &pos) == 0) ++read;
    if (read != items) state.SkipWithError("walk lost items");
    benchmark::DoNotOptimize(o.item.tp_ID);
  }
  PerGroup(state, items);
}

void BM_ReadUsers(benchmark::State& state) {
  const int users = int(state.range(0));
  auto m = WriteUsers(users);
  for (auto _ : state) {
    records::SpsObject o(nullptr, m.get());
    uint32_t pos = 0;
    int read = 0;
    while (o.ReadUserOrWebGroup(m.get(), 0, true, &pos) == 0) ++read;
    if (read != users) state.SkipWithError("walk lost users");
    benchmark::DoNotOptimize(o.user.tp_User_ID);
  }
  PerGroup(state, users);
}

// Only the lead entries of the items' memento.
void BM_BaselineLeadsOnly(benchmark::State& state) {
  const int items = int(state.range(0));
  auto m = WriteItems(items);
  for (auto _ : state) {
    uint64_t pos = 0;
    int found = 0;
    uint32_t v = 0;
    for (uint64_t start = 0; m->FindNext(tok::DocsId, &v, start, &pos, 0) == 0; start = pos + 1) ++found;
    if (found != items) state.SkipWithError("walk lost items");
  }
  PerGroup(state, items);
}

BENCHMARK(BM_ReadListItems)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadUsers)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineLeadsOnly)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
