// Reading a 50 MB large value (a root, 14 internal records, 6,500 data
// records of 8,040 bytes, one per text page) through the large-value reader,
// beside a plain read of the same pages that copies each data record's bytes
// out by its slot: what the tree walk, the page checks and the piece copies
// cost over the bare page reads. Both read from pages held in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/status.h"
#include "image/large_value.h"
#include "image/page_format.h"

namespace {

namespace lob = image::lobfmt;
constexpr size_t kPage = pagefmt::kPageSize;
constexpr size_t kDataBytes = 8040;
constexpr size_t kLinksPerInternal = 500;
// 50 MiB, or 52,428,800 bytes. Value() rounds up to whole records: 6,521 of 8,040 bytes, which is
// 52,428,840 bytes, 40 more than this.
constexpr size_t kValueBytes = 50u << 20;

void Put16(uint8_t* p, uint16_t v) { pagefmt::Store<uint16_t>(p, kPage, 0, v); }
void Put32(uint8_t* p, uint32_t v) { pagefmt::Store<uint32_t>(p, kPage, 0, v); }

// Pages of file 1 back to back in one vector, with the page number as index. Add may move the
// vector, so pointers from Add and ReadPage hold only until the next Add; Value() adds its pages
// before anything is read.
class Pages : public image::PageSource {
 public:
  int32_t ReadPage(uint16_t file, uint32_t page, const uint8_t** data) override {
    if (file != 1 || page >= count_) return status::kImagePageFailure;
    *data = bytes_.data() + size_t{page} * kPage;
    return status::kOk;
  }
  // A page holding one record in slot 0.
  uint8_t* Add(uint8_t type, size_t recordBytes, uint32_t* id) {
    *id = count_++;
    bytes_.resize(size_t{count_} * kPage, 0);
    uint8_t* p = bytes_.data() + size_t{*id} * kPage;
    p[pagefmt::kOffHeaderVersion] = 1;
    p[pagefmt::kOffType] = type;
    Put16(p + pagefmt::kOffSlotCount, 1);
    Put32(p + pagefmt::kOffPageId, *id);
    Put16(p + pagefmt::kOffFileId, 1);
    // Slot 0 points to the record directly behind the page header. Add fills in the record's
    // length; its type and content are left to the caller.
    Put16(p + pagefmt::SlotPos(0), pagefmt::kHeaderSize);
    uint8_t* r = p + pagefmt::kHeaderSize;
    Put16(r + lob::kOffLength, static_cast<uint16_t>(recordBytes));
    return r;
  }
  uint8_t* At(uint32_t page) { return bytes_.data() + size_t{page} * kPage + pagefmt::kHeaderSize; }
  std::vector<uint32_t> dataPages;
  uint32_t root = 0;

 private:
  std::vector<uint8_t> bytes_;
  uint32_t count_ = 1;  // page 0 stays empty
};

// Builds the value once, from the bottom up, because a link needs the page id of the record it
// points to: data records, then internal records, then the root. Page ids start at 1, so a root of
// 0 means not built yet.
Pages& Value() {
  static Pages pages;
  if (pages.root) return pages;
  size_t records = (kValueBytes + kDataBytes - 1) / kDataBytes;
  for (size_t i = 0; i < records; ++i) {
    uint32_t id;
    uint8_t* r = pages.Add(pagefmt::kTypeTextMix, lob::kDataStart + kDataBytes, &id);
    Put16(r + lob::kOffType, lob::kData);
    for (size_t k = 0; k < kDataBytes; ++k) r[lob::kDataStart + k] = static_cast<uint8_t>(i + k);
    pages.dataPages.push_back(id);
  }
  auto link = [](uint8_t* at, uint32_t page) {
    Put32(at + lob::kWideOffPage, page);
    Put16(at + lob::kWideOffFile, 1);
    Put16(at + lob::kWideOffSlot, 0);
  };
  std::vector<uint32_t> internals;
  for (size_t first = 0; first < records; first += kLinksPerInternal) {
    // With 6,521 records the first 13 internal records get 500 links each and the last gets the
    // remaining 21.
    size_t n = std::min(kLinksPerInternal, records - first);
    uint32_t id;
    uint8_t* r = pages.Add(pagefmt::kTypeTextTree, lob::kLinksStart + n * lob::kWideLinkSize, &id);
    Put16(r + lob::kOffType, lob::kInternal);
    Put16(r + lob::kOffLinkCount, static_cast<uint16_t>(n));
    Put16(r + lob::kOffLevel, 1);
    for (size_t k = 0; k < n; ++k) link(r + lob::kLinksStart + k * lob::kWideLinkSize, pages.dataPages[first + k]);
    internals.push_back(id);
  }
  uint32_t root;
  // Only the first link in the root is wide; the others are narrow and are given a page and a file
  // but no slot. With 14 internal records that is one wide link and 13 narrow ones.
  size_t rootBytes = lob::kLinksStart + lob::kWideLinkSize + (internals.size() - 1) * lob::kNarrowLinkSize;
  uint8_t* r = pages.Add(pagefmt::kTypeTextTree, rootBytes, &root);
  Put16(r + lob::kOffType, lob::kLargeRoot);
  Put16(r + lob::kOffLinkCount, static_cast<uint16_t>(internals.size()));
  Put16(r + lob::kOffLevel, 2);
  link(r + lob::kLinksStart, internals[0]);
  for (size_t k = 1; k < internals.size(); ++k) {
    uint8_t* at = r + lob::kLinksStart + lob::kWideLinkSize + (k - 1) * lob::kNarrowLinkSize;
    Put32(at + lob::kNarrowOffPage, internals[k]);
    Put16(at + lob::kNarrowOffFile, 1);
  }
  pages.root = root;
  return pages;
}

void BM_LargeValueRead(benchmark::State& state) {
  Pages& pages = Value();
  std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)));
  image::LargeValueReader reader(&pages);
  uint64_t total = 0;
  for (auto _ : state) {
    // Opening again puts the reader back at the start of the value, so it is part of the measured
    // time.
    if (reader.OpenBlob(1, pages.root, 0, nullptr) != status::kOk) {
      state.SkipWithError("open failed");
      return;
    }
    for (;;) {
      // n goes in as the buffer's capacity and comes back as the bytes read, so it is set anew for
      // each call.
      uint32_t n = static_cast<uint32_t>(buf.size());
      if (reader.ReadBlob(buf.data(), &n, 0, 0) != status::kOk) break;
      total += n;
      benchmark::DoNotOptimize(buf.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_LargeValueRead)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond);

// The baseline: the same data pages read in order, each record's bytes
// copied out through its slot, with no tree and no checks.
void BM_PlainPageRead(benchmark::State& state) {
  Pages& pages = Value();
  std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)));
  uint64_t total = 0;
  for (auto _ : state) {
    size_t used = 0;
    for (uint32_t id : pages.dataPages) {
      const uint8_t* p = nullptr;
      pages.ReadPage(1, id, &p);
      size_t r = pagefmt::Get<uint16_t>(p, kPage, pagefmt::SlotPos(0));
      size_t len = pagefmt::Get<uint16_t>(p, kPage, r + lob::kOffLength) - lob::kDataStart;
      const uint8_t* d = p + r + lob::kDataStart;
      // A record may straddle two buffers. With 8,192 bytes, the first record leaves 152 free; the
      // second fills those and puts its other 7,888 at the start again. The last 40 bytes of the
      // value do not fill a buffer but still count in total.
      while (len) {
        size_t n = std::min(len, buf.size() - used);
        std::memcpy(buf.data() + used, d, n);
        used += n;
        d += n;
        len -= n;
        total += n;
        if (used == buf.size()) {
          benchmark::DoNotOptimize(buf.data());
          used = 0;
        }
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_PlainPageRead)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
