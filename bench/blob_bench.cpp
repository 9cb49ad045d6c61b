// Field-blob helpers against plain zlib on the same bytes: expanding (the
// header-bounded blob expander and the bare ZlibDecompress against
// uncompress) and compressing (ZlibCompress and the blob builder against
// compress2), for field texts of 1 KB, 1 MB and 50 MB. Each side allocates
// its output per call, as callers of the helpers do. A summary at the end
// puts each helper's MB/s beside plain zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sqlclient/zlib_blob.h"

namespace {

// A field-definition text of `n` bytes: field references with GUIDs and
// varying names, compressing about as well as real ones.
const std::string& FieldText(size_t n) {
  // One text per length, kept for the life of the process, so the repetitions and the benchmarks
  // that ask for one size share it and generate it once, before their timed loops. Nodes of a
  // std::map do not move, so a reference handed out earlier stays valid when another size is
  // added.
  static std::map<size_t, std::string> cache;
  std::string& s = cache[n];
  if (!s.empty()) return s;
  // A shift-and-xor generator from a fixed start, so every run builds the same text and a shorter
  // text is a prefix of a longer one. The start must not be zero: the three steps would then yield
  // zero forever.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  char guid[40];
  s = "15.0.0.4535.0.0";
  for (unsigned i = 0; s.size() < n; ++i) {
    // Two draws fill the 32 hex digits: a gives the first three groups (8, 4 and 4 digits), b's
    // top 16 bits the fourth and its low 48 bits the last. With four dashes and the terminator
    // that is 37 bytes, within guid's 40.
    uint64_t a = next(), b = next();
    std::snprintf(guid, sizeof guid, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32),
                  unsigned(a >> 16 & 0xFFFF), unsigned(a & 0xFFFF), unsigned(b >> 48),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    s += "<Field ID=\"{";
    s += guid;
    // The remainders vary the text in a regular way: columns 0, 3 and 6 are "Number" and the
    // others up to 6 are "Text", while column 64 shares "nvarchar0" with column 0.
    s += "}\" Name=\"Column" + std::to_string(i) + "\" Type=\"" +
         (i % 3 ? "Text" : "Number") + "\" ColName=\"nvarchar" + std::to_string(i % 64) +
         "\" SourceID=\"http://schemas.microsoft.com/sharepoint/v3\"/>";
  }
  // The loop stops at or past n, so the text is cut to exactly n, possibly in the middle of an
  // element. The benchmarks compare expanded lengths with n.
  s.resize(n);
  return s;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::vector<uint8_t> Stream(size_t n) {
  const std::string& text = FieldText(n);
  // len goes in as the room available and comes back as the bytes written. compressBound is the
  // worst case for n bytes, so the output cannot run short, and the vector is trimmed afterwards.
  uLongf len = compressBound(n);
  std::vector<uint8_t> out(len);
  compress2(out.data(), &len, Bytes(text), n, Z_DEFAULT_COMPRESSION);
  out.resize(len);
  return out;
}

// The stream that the plain side expands, with a header made from the uncompressed length in
// front, so both sides inflate identical compressed bytes.
std::vector<uint8_t> Blob(size_t n) {
  std::vector<uint8_t> s = Stream(n);
  uint8_t header[fieldblob::kHeaderSize];
  fieldblob::WriteHeader(header, static_cast<uint32_t>(n));
  s.insert(s.begin(), header, header + sizeof header);
  return s;
}

void BM_ExpandBlob(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> blob = Blob(n);
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t len = 0;
    if (fieldblob::Expand(blob.data(), blob.size(), &out, &len) != 0 || len != n) {
      state.SkipWithError("expand failed");
    }
    // Letting the pointer escape keeps the compiler from dropping the work whose result nobody
    // reads. The free stays inside the loop because the cost per call includes the allocation.
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  // Rates count uncompressed text, not compressed bytes, in both directions, so every benchmark
  // here has the same base.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_ZlibDecompress(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> stream = Stream(n);
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t len = 0;
    if (ZlibDecompress(stream.data(), uint32_t(stream.size()), &out, &len) != 0 || len != n) {
      state.SkipWithError("decompress failed");
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_PlainUncompress(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> stream = Stream(n);
  for (auto _ : state) {
    auto* out = static_cast<uint8_t*>(std::malloc(n + 1));
    // Set again on each pass because uncompress overwrites it. zlib is told of n bytes of room, so
    // it never writes the extra byte allocated above.
    uLongf len = n;
    if (uncompress(out, &len, stream.data(), stream.size()) != Z_OK || len != n) {
      state.SkipWithError("uncompress failed");
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_ZlibCompress(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  const std::string& text = FieldText(n);
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t len = 0;
    if (ZlibCompress(Bytes(text), uint32_t(n), &out, &len) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_BuildBlob(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  const std::string& text = FieldText(n);
  for (auto _ : state) {
    uint8_t* out = nullptr;
    uint32_t len = 0;
    if (fieldblob::Build(Bytes(text), uint32_t(n), &out, &len) != 0) state.SkipWithError("failed");
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_PlainCompress2(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  const std::string& text = FieldText(n);
  for (auto _ : state) {
    // The worst-case size is computed and allocated inside the loop, so the plain side also pays
    // for its output on each call.
    uLongf len = compressBound(n);
    auto* out = static_cast<uint8_t*>(std::malloc(len));
    if (compress2(out, &len, Bytes(text), n, Z_DEFAULT_COMPRESSION) != Z_OK) {
      state.SkipWithError("compress2 failed");
    }
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void Sizes(benchmark::internal::Benchmark* b) {
  // These come to 1024, 1048576 and 52428800, the strings main looks up; a size changed only here
  // would drop its row from the summary.
  b->Arg(1 << 10)->Arg(1 << 20)->Arg(50 << 20)->Unit(benchmark::kMicrosecond);
  // The machine may be shared: the summary compares medians of repetitions.
  b->Repetitions(5)->ReportAggregatesOnly(true);
}
BENCHMARK(BM_ExpandBlob)->Apply(Sizes);
BENCHMARK(BM_ZlibDecompress)->Apply(Sizes);
BENCHMARK(BM_PlainUncompress)->Apply(Sizes);
BENCHMARK(BM_BuildBlob)->Apply(Sizes);
BENCHMARK(BM_ZlibCompress)->Apply(Sizes);
BENCHMARK(BM_PlainCompress2)->Apply(Sizes);

// Collects the median MB/s per benchmark while the console reporter prints.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Keyed as "BM_ExpandBlob/1024": the function name and its argument, without the suffix for
  // repetitions.
  std::map<std::string, double> mbps;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // The counter exists because the benchmarks call SetBytesProcessed. The mean and deviation
      // rows carry other aggregate names and are passed over.
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && r.aggregate_name == "median") {
        mbps[r.run_name.function_name + "/" + r.run_name.args] = it->second / 1e6;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Collector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::pair<const char*, const char*> pairs[] = {
      {"BM_ExpandBlob", "BM_PlainUncompress"},
      {"BM_ZlibDecompress", "BM_PlainUncompress"},
      {"BM_BuildBlob", "BM_PlainCompress2"},
      {"BM_ZlibCompress", "BM_PlainCompress2"},
  };
  std::printf("\n%-20s %10s %12s %12s %8s\n", "helper", "size", "helper MB/s", "zlib MB/s",
              "ratio");
  std::printf("(medians of 5 runs; MB = 10^6 bytes of field text)\n");
  for (const auto& [helper, plain] : pairs) {
    for (const char* size : {"1024", "1048576", "52428800"}) {
      auto h = reporter.mbps.find(std::string(helper) + "/" + size);
      auto p = reporter.mbps.find(std::string(plain) + "/" + size);
      // A benchmark that was filtered out or skipped leaves no median, and its pair is left out of
      // the table.
      if (h == reporter.mbps.end() || p == reporter.mbps.end()) continue;
      // A ratio above 1 means the helper was faster than plain zlib.
      std::printf("%-20s %10s %12.1f %12.1f %8.3f\n", helper, size, h->second, p->second,
                  h->second / p->second);
    }
  }
  benchmark::Shutdown();
  return 0;
}
