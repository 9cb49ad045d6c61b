// The row decoder on a synthetic table of 1,000,000 rows, of 10 columns and
// of 200 columns: every row decoded (DbPage::BorrowPage per page, as the
// image reader hands its pages over; GetRow with every column per row), and
// decoded with every column's value read, beside a bare walk of the same pages' slot arrays
// (each slot's offset and its row's status byte). The pages lie in memory, a
// pool of 2,048 distinct pages (16 MiB, more than a cache holds) taken in
// turn. A summary at the end puts the decoder's rows/s beside the walk's and
// beside the least any decode into the column list costs: the same slot walk
// that also reads one field of each column's record for every row. The
// benchmarks' passes are interleaved at random.
//
// Row shapes (one row of each table fills the fixed part, then the null
// bitmap and the variable columns as SQL Server stores them):
//   10 columns:  int, int, bigint, smallint, two bits; nvarchar(4..24),
//                nvarchar(0..12), varbinary(8), nvarchar(2..10)
//   200 columns: 140 int and 10 bits; 50 nvarchar(1..8)
// Every 7th row has a NULL in its second column.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/column_list_reader.h"
#include "bench/support/interleaved.h"
#include "common/sqltypes.h"
#include "image/column_layout.h"
#include "image/dbpage.h"
#include "image/page_format.h"

namespace {

using namespace pagefmt;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kRows = 1000000;
constexpr size_t kPoolPages = 2048;

constexpr uint32_t kInt = sqltype::kInt, kBigint = sqltype::kBigInt, kSmallint = sqltype::kSmallInt, kBit = sqltype::kBit,
                   kNvarchar = sqltype::kNVarChar, kVarbinary = sqltype::kVarBinary;

struct Column {
  uint32_t type;
  uint32_t length;  // fixed columns
  uint32_t minVar, maxVar;  // variable columns: bytes of a value
};

std::vector<Column> Shape(int columns) {
  if (columns == 10) {
    return {{kInt, 4, 0, 0},       {kInt, 4, 0, 0},        {kBigint, 8, 0, 0},       {kSmallint, 2, 0, 0},
            {kBit, 1, 0, 0},       {kBit, 1, 0, 0},        {kNvarchar, 0, 8, 48},    {kNvarchar, 0, 0, 24},
            {kVarbinary, 0, 8, 8}, {kNvarchar, 0, 4, 20}};
  }
  std::vector<Column> s;
  for (int i = 0; i < 140; ++i) s.push_back({kInt, 4, 0, 0});
  for (int i = 0; i < 10; ++i) s.push_back({kBit, 1, 0, 0});
  for (int i = 0; i < 50; ++i) s.push_back({kNvarchar, 0, 2, 16});
  return s;
}

bool IsVariable(const Column& c) { return c.type == kNvarchar || c.type == kVarbinary; }

// The table reader: the column layout list of the shape, with the offsets
// the record format gives (bits share bytes of eight).
std::vector<benchsupport::ColumnSpec> Layout(const std::vector<Column>& shape) {
  std::vector<benchsupport::ColumnSpec> specs;
  int32_t offset = kRecFixedStart, var = 0;
  uint16_t bit = 8;
  int32_t bitByte = 0;
  uint32_t order = 0;
  for (const Column& c : shape) {
    ++order;
    benchsupport::ColumnSpec l{u"", c.type, 0, 0, 0, order, 0, order};
    if (IsVariable(c)) {
      l.inRowOffset = l.storedOffset = --var;
    } else if (c.type == kBit) {
      if (bit == 8) {
        bitByte = offset++;
        bit = 0;
      }
      l.inRowOffset = l.storedOffset = bitByte;
      l.bitPosition = bit++;
      l.length = 1;
    } else {
      l.inRowOffset = l.storedOffset = offset;
      l.length = c.length;
      offset += static_cast<int32_t>(c.length);
    }
    specs.push_back(l);
  }
  return specs;
}

void Put16(Bytes& b, size_t at, uint16_t v) { Store(b.data(), b.size(), at, v); }

// Row n of the table, in the record format.
Bytes Row(const std::vector<Column>& shape, uint64_t n) {
  Bytes fixed, vars;
  std::vector<uint16_t> ends;
  uint64_t x = n * 0x9E3779B97F4A7C15ull + 1;
  unsigned bits = 8;
  for (const Column& c : shape) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    if (IsVariable(c)) {
      uint32_t len = c.minVar + static_cast<uint32_t>(x % (c.maxVar - c.minVar + 1));
      len &= ~1u;
      for (uint32_t i = 0; i < len; ++i) vars.push_back(static_cast<uint8_t>('a' + (x >> (i % 48)) % 26));
      ends.push_back(static_cast<uint16_t>(vars.size()));
    } else if (c.type == kBit) {
      if (bits == 8) {
        fixed.push_back(0);
        bits = 0;
      }
      fixed.back() = static_cast<uint8_t>(fixed.back() | ((x & 1) << bits++));
    } else {
      for (uint32_t i = 0; i < c.length; ++i) fixed.push_back(static_cast<uint8_t>(x >> (8 * (i % 8))));
    }
  }
  const size_t columns = shape.size();
  const size_t bitmap = NullBitmapBytes(columns);
  Bytes r(kRecFixedStart + fixed.size() + 2 + bitmap + 2 + 2 * ends.size());
  r[kRecOffStatusA] = kRecHasNullBitmap | kRecHasVarColumns;
  Put16(r, kRecOffFixedEnd, static_cast<uint16_t>(kRecFixedStart + fixed.size()));
  std::memcpy(r.data() + kRecFixedStart, fixed.data(), fixed.size());
  size_t at = kRecFixedStart + fixed.size();
  Put16(r, at, static_cast<uint16_t>(columns));
  if (n % 7 == 0) r[at + 2] |= 0x02;  // column 2 is NULL
  at += 2 + bitmap;
  Put16(r, at, static_cast<uint16_t>(ends.size()));
  at += 2;
  const size_t dataStart = r.size();
  for (uint16_t e : ends) {
    Put16(r, at, static_cast<uint16_t>(dataStart + e));
    at += 2;
  }
  r.insert(r.end(), vars.begin(), vars.end());
  return r;
}

// The table: `pages` pages, taken in turn from a pool, the last one holding
// the rows that are left.
struct Table {
  std::vector<Bytes> pool;
  Bytes last;
  uint64_t pages = 0;
  const uint8_t* Page(uint64_t i) const { return i + 1 == pages ? last.data() : pool[i % pool.size()].data(); }
};

// A page filled with rows from row *row on (moved past them), at most `limit`.
Bytes FillPage(const std::vector<Column>& shape, uint32_t id, uint64_t* row, uint64_t limit) {
  Bytes p(kPageSize, 0);
  p[kOffHeaderVersion] = kHeaderVersion;
  p[kOffType] = kTypeData;
  Store<uint32_t>(p.data(), p.size(), kOffPageId, id);
  size_t next = kHeaderSize;
  uint16_t slots = 0;
  for (uint64_t taken = 0; taken < limit; ++taken) {
    Bytes r = Row(shape, *row);
    if (next + r.size() > SlotPos(slots)) break;
    std::memcpy(p.data() + next, r.data(), r.size());
    Store<uint16_t>(p.data(), p.size(), SlotPos(slots), static_cast<uint16_t>(next));
    next += r.size();
    ++slots;
    ++*row;
  }
  Store<uint16_t>(p.data(), p.size(), kOffSlotCount, slots);
  return p;
}

const Table& MakeTable(int columns) {
  static std::map<int, Table> cache;
  Table& t = cache[columns];
  if (!t.pool.empty()) return t;
  std::vector<Column> shape = Shape(columns);
  uint64_t row = 0;
  std::vector<uint64_t> firstRow;
  for (uint32_t i = 0; i < kPoolPages; ++i) {
    firstRow.push_back(row);
    t.pool.push_back(FillPage(shape, 100 + i, &row, kRows));
  }
  // Whole pages of the pool in turn while they fit, then the rows left.
  uint64_t total = 0, i = 0;
  for (;; ++i) {
    uint64_t n = PageView{t.pool[i % kPoolPages].data(), kPageSize}.SlotCount();
    if (total + n >= kRows) break;
    total += n;
  }
  t.pages = i + 1;
  uint64_t from = firstRow[i % kPoolPages];
  t.last = FillPage(shape, 99, &from, kRows - total);
  return t;
}

// Every row decoded; with `readAll`, every column's value of every row is
// read as well (RowValue fills the column records), as a reader that takes
// the whole row does.
void DecodeRows(benchmark::State& state, bool readAll) {
  const int columns = static_cast<int>(state.range(0));
  const Table& t = MakeTable(columns);
  benchsupport::ColumnListReader reader(Layout(Shape(columns)), /*firstIsKey=*/false, /*anySiteIsHostHeader=*/false);
  image::DbPage page(&reader);
  uint64_t rows = 0;
  unsigned sum = 0;
  for (auto _ : state) {
    rows = 0;
    for (uint64_t i = 0; i < t.pages; ++i) {
      if (!page.BorrowPage(t.Page(i))) state.SkipWithError("page refused");
      page.SetCurrentSlot(0);
      while (page.GetRow(image::DbPage::kAllColumns) == 0) {
        ++rows;
        if (!readAll) continue;
        for (const image::ColumnLayout* c = reader.ColumnList(); c; c = c->next) {
          const image::ColumnLayout& v = image::RowValue(*c);
          sum += v.isNull + v.value[0];
        }
      }
    }
    benchmark::DoNotOptimize(sum);
    benchmark::DoNotOptimize(reader.ColumnList()->value);
  }
  if (rows != kRows) state.SkipWithError("not every row decoded");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_DecodeRows(benchmark::State& state) { DecodeRows(state, false); }
void BM_DecodeAndReadRows(benchmark::State& state) { DecodeRows(state, true); }

// Walks the slot arrays of every page (each slot's offset and its row's
// status byte); `perRow` adds what else a row costs.
template <typename PerRow>
void WalkSlots(benchmark::State& state, const Table& t, PerRow perRow) {
  uint64_t rows = 0;
  for (auto _ : state) {
    rows = 0;
    unsigned sum = 0;
    for (uint64_t i = 0; i < t.pages; ++i) {
      const uint8_t* p = t.Page(i);
      uint16_t n = Get<uint16_t>(p, kPageSize, kOffSlotCount);
      for (uint16_t s = 0; s < n; ++s) {
        uint16_t off = Get<uint16_t>(p, kPageSize, SlotPos(s));
        sum += Get<uint8_t>(p, kPageSize, off);
        sum += perRow();
        ++rows;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  if (rows != kRows) state.SkipWithError("not every slot walked");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_WalkSlots(benchmark::State& state) {
  WalkSlots(state, MakeTable(static_cast<int>(state.range(0))), [] { return 0u; });
}

// The slot walk, reading one field of each column's record for each row
// (the records as the decoder's reader holds them).
void BM_WalkColumns(benchmark::State& state) {
  const int columns = static_cast<int>(state.range(0));
  benchsupport::ColumnListReader reader(Layout(Shape(columns)), /*firstIsKey=*/false, /*anySiteIsHostHeader=*/false);
  WalkSlots(state, MakeTable(columns), [&reader] {
    unsigned nulls = 0;
    for (const image::ColumnLayout* c = reader.ColumnList(); c; c = c->next) nulls += c->isNull;
    benchmark::ClobberMemory();  // each row reads the records again
    return nulls;
  });
}

void Shapes(benchmark::internal::Benchmark* b) {
  // One pass over the million rows is timed, five times over: the bare walk
  // takes a few milliseconds, so a single pass says more of the machine than
  // of the walk. The summary takes each one's median.
  b->Arg(10)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_DecodeRows)->Apply(Shapes);
BENCHMARK(BM_DecodeAndReadRows)->Apply(Shapes);
BENCHMARK(BM_WalkSlots)->Apply(Shapes);
BENCHMARK(BM_WalkColumns)->Apply(Shapes);

// Collects the rows/s of each benchmark while the console reporter prints.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rate;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end() && r.aggregate_name == "median") {
        rate[r.run_name.function_name + "/" + r.run_name.args] = it->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchsupport::InitializeInterleaved(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-8s %16s %16s %8s %18s %8s %20s %8s\n", "columns", "decode rows/s", "slot walk rows/s", "ratio",
              "column walk rows/s", "ratio", "decode+read rows/s", "ratio");
  std::printf("(medians of five interleaved passes over %llu rows each; the last ratio against the column walk)\n",
              static_cast<unsigned long long>(kRows));
  for (const char* columns : {"10", "200"}) {
    auto d = reporter.rate.find(std::string("BM_DecodeRows/") + columns);
    auto w = reporter.rate.find(std::string("BM_WalkSlots/") + columns);
    auto c = reporter.rate.find(std::string("BM_WalkColumns/") + columns);
    auto r = reporter.rate.find(std::string("BM_DecodeAndReadRows/") + columns);
    if (d == reporter.rate.end() || w == reporter.rate.end() || c == reporter.rate.end() || r == reporter.rate.end()) {
      continue;
    }
    std::printf("%-8s %16.0f %16.0f %8.4f %18.0f %8.4f %20.0f %8.4f\n", columns, d->second, w->second,
                d->second / w->second, c->second, d->second / c->second, r->second, r->second / c->second);
  }
  benchmark::Shutdown();
  return 0;
}
