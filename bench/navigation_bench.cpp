// The navigation rebuild of one web of 500 and of 2,000 nodes through the
// scripted ODBC driver: the web's navigation cleared, created, an element-id
// block allocated and every node added, parents first. The nodes form an
// 8-ary tree with ranks reversed against Eid order, as a quick launch with
// headings and links does. The time per node of both sizes is the figure:
// the walk finds children through one index of the web and enters each
// subtree once, so the two should be about equal (no growth with the size);
// what remains per node is one statement.
#include <benchmark/benchmark.h>

#include <string>

#include "sqlclient/odbcclient.h"
#include "support/sqlscript.h"

namespace {

using sqlclient::NavNodeRecord;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

const wstr kSite = u"11111111-2222-3333-4444-555555555555";
const wstr kWeb = u"66666666-7777-8888-9999-000000000000";

void Fill(sqlclient::ODBCClient& client, int count) {
  client.restoredNavNodes.clear();
  client.restoredWebKeys.clear();
  const wstr key = kSite + u"\n" + kWeb;
  client.restoredWebKeys.push_back(key);
  for (int i = 1; i <= count; ++i) {
    NavNodeRecord n;
    n.siteId = kSite;
    n.webId = kWeb;
    n.elementId = 1000 + i;
    n.parentElementId = i <= 8 ? 0 : 1000 + (i - 1) / 8;
    n.elementType = 1;
    n.url = u"/sites/a/page" + text::FromUtf8(std::to_string(i)) + u".aspx";
    n.name = u"Node " + text::FromUtf8(std::to_string(i));
    n.childRank = count - i;
    client.restoredNavNodes.emplace(key, n);
  }
}

void BM_RebuildNavigation(benchmark::State& state) {
  const int count = int(state.range(0));
  ScriptedOdbc odbc;
  SqlScript script;
  script.Statement().Match("proc_NavStructAllocateEidBlockWebId").Result({"out:int"}).Row({3000});
  script.Statement().Match("exec proc_").RowCount(1);
  odbc.Use(script);
  sqlclient::ODBCClient client;
  if (!SQL_SUCCEEDED(odbc.Connect(client))) {
    state.SkipWithError("the scripted driver did not connect");
    return;
  }
  client.isSps2003 = 0;
  client.isSps2010 = 1;
  Fill(client, count);
  for (auto _ : state) {
    client.RestoreNavigation();
    state.PauseTiming();
    odbc.ClearLog();
    state.ResumeTiming();
  }
  state.counters["per_node"] =
      benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_RebuildNavigation)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
