// Large values: a value is read back whole from its root record however its
// records are spread (small root, data links of a large root, a tree of
// internal records, a row's own chain), in pieces of any size, and damaged
// trees fail cleanly without reading outside a page.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "common/status.h"
#include "image/large_value.h"
#include "support/mdf_pages.h"
#include "support/page_builder.h"

namespace {

using image::LargeValueReader;
using namespace testsupport;
namespace lob = image::lobfmt;

// Record fields are little-endian, so the low byte goes first; Put32 keeps the same order by
// writing its low half first.
void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, uint16_t(v));
  Put16(b, uint16_t(v >> 16));
}

// Builds the 14 bytes that start every record here: two fixed bytes, a two-byte length, an
// eight-byte id and a two-byte type. The length stays zero until Finish fills it in.
Bytes Header(int16_t type, uint64_t id = 77) {
  Bytes r;
  Put16(r, 0x0008);
  Put16(r, 0);  // length, set by Finish
  for (int i = 0; i < 8; ++i) r.push_back(uint8_t(id >> (8 * i)));
  Put16(r, uint16_t(type));
  return r;
}
// Stores the record's total size, header included, in bytes 2 and 3, so it has to run after the
// last byte is appended. For ten data bytes the size is 14 + 10 = 24, stored as 24, 0. Tests that
// need a false length patch these bytes afterwards.
Bytes Finish(Bytes r) {
  r[2] = uint8_t(r.size());
  r[3] = uint8_t(r.size() >> 8);
  return r;
}
Bytes DataRecord(const Bytes& data) {
  Bytes r = Header(lob::kData);
  r.insert(r.end(), data.begin(), data.end());
  return Finish(r);
}
Bytes SmallRoot(const Bytes& data) {
  Bytes r = Header(lob::kSmallRoot);
  Put16(r, uint16_t(data.size()));
  // Pads with zeros from the end of the length field up to the place where the data of a small
  // root starts.
  r.resize(lob::kSmallDataStart);
  r.insert(r.end(), data.begin(), data.end());
  return Finish(r);
}
struct Link {
  uint32_t page;
  uint16_t slot;
};
// Internal record (every link 16 bytes) or large root (the first link 16
// bytes, the others 12).
Bytes LinkRecord(int16_t type, uint16_t level, const std::vector<Link>& links, int16_t count = -1) {
  Bytes r = Header(type);
  Put16(r, 500);
  // A negative count means the real number of links. A count of zero or more is written as given,
  // which lets a test claim 400 links in a record that holds one.
  Put16(r, uint16_t(count >= 0 ? count : int16_t(links.size())));
  Put16(r, level);
  // The running offsets 100, 200, 300 are made up and do not match the data lengths. The tests
  // still expect whole values back, so reading must go by the records themselves.
  uint32_t offset = 0;
  for (size_t i = 0; i < links.size(); ++i) {
    offset += 100;
    Put32(r, offset);
    if (type == lob::kInternal || i == 0) Put32(r, 0);
    Put32(r, links[i].page);
    Put16(r, 1);
    Put16(r, links[i].slot);
  }
  return Finish(r);
}

class MapPages : public PageMap {
 public:
  // A text page holding the records in slots 0, 1, ...
  void Put(uint32_t page, const std::vector<Bytes>& records) {
    // The position of a record in the vector is its slot number, which links refer to. An empty
    // vector gives a page with no slots, and a second Put for the same page number replaces the
    // first page.
    PageBuilder b(page, pagefmt::kTypeTextMix);
    for (const Bytes& r : records) b.Add(r);
    pages[page] = b.Build();
  }
};

// Byte i is seed + 7 * i modulo 256, so Pattern(3, 0) is 0, 7, 14. Different seeds differ at every
// position, which exposes records read in the wrong order.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
  return b;
}

// Reads until a call returns something other than kOk, and hands that status back in last, so the
// caller can tell a normal end from a failure. Bytes gathered before a failure are still returned.
Bytes ReadInPieces(LargeValueReader& r, uint32_t piece, int32_t* last, int* calls = nullptr) {
  Bytes out;
  // The bound keeps a reader that never reports an end from hanging the test. Running out of it
  // leaves last at 0, which fails the callers' check for kNoMoreObjects.
  for (int guard = 0; guard < 1000000; ++guard) {
    Bytes buf(piece);
    // The count goes in as the buffer's capacity and comes back as the bytes delivered, so it is
    // set again for every call.
    uint32_t n = piece;
    int32_t s = r.ReadBlob(buf.data(), &n, 0, 0);
    if (s != status::kOk) {
      *last = s;
      return out;
    }
    if (calls) ++*calls;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  *last = 0;
  return out;
}

TEST(LargeValue, SmallRootWholeOrInPiecesThenEnd) {
  MapPages pages;
  Bytes data = Pattern(300, 1);
  pages.Put(10, {SmallRoot(data)});
  for (uint32_t piece : {4096u, 100u, 1u}) {
    SCOPED_TRACE(piece);
    LargeValueReader r(&pages);
    ASSERT_EQ(r.OpenBlob(1, 10, 0, nullptr), 0);
    int32_t last = 0;
    int calls = 0;
    EXPECT_EQ(ReadInPieces(r, piece, &last, &calls), data);
    EXPECT_EQ(last, status::kNoMoreObjects);
    // Rounds up: 300 bytes take 1 call at 4096, 3 at 100 and 300 at 1. The end is reported by a
    // further call that carries no data and is not counted.
    EXPECT_EQ(calls, int((data.size() + piece - 1) / piece));
    EXPECT_EQ(r.BytesRead(), data.size());
    uint32_t n = 8;
    uint8_t b[8];
    // Reading again after the end repeats the end status instead of turning into a failure.
    EXPECT_EQ(r.ReadBlob(b, &n, 0, 0), status::kNoMoreObjects);
  }
}

TEST(LargeValue, LargeRootWithThreeDataLinksInLinkOrder) {
  MapPages pages;
  Bytes a = Pattern(4000, 1), b = Pattern(5, 2), c = Pattern(3000, 3);
  // The links leave page 21 for page 22 and come back, so following page or slot order instead of
  // link order would give a wrong value.
  pages.Put(20, {LinkRecord(lob::kLargeRoot, 0, {{21, 0}, {22, 1}, {21, 1}})});
  pages.Put(21, {DataRecord(a), DataRecord(c)});
  // Slot 0 holds a record that no link names; its nine bytes must not show up in the result.
  pages.Put(22, {DataRecord(Pattern(9, 9)), DataRecord(b)});
  LargeValueReader r(&pages);
  ASSERT_EQ(r.OpenBlob(1, 20, 0, nullptr), 0);
  EXPECT_EQ(r.Header().type, lob::kLargeRoot);
  EXPECT_EQ(r.Nodes().size(), 3u);
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), c.begin(), c.end());
  for (uint32_t piece : {65536u, 1000u, 1u}) {
    // Opening again on the same reader starts the value from its first byte, even after the
    // previous round read it to the end.
    ASSERT_EQ(r.OpenBlob(1, 20, 0, nullptr), 0);
    int32_t last = 0;
    EXPECT_EQ(ReadInPieces(r, piece, &last), want) << piece;
    EXPECT_EQ(last, status::kNoMoreObjects);
  }
}

TEST(LargeValue, ThreeLevelTreeReadBackWhole) {
  // root (level 2) -> two internal records (level 1) -> three data records each.
  MapPages pages;
  Bytes want;
  std::vector<Link> mids;
  for (uint32_t m = 0; m < 2; ++m) {
    std::vector<Link> leaves;
    std::vector<Bytes> records;
    for (uint16_t k = 0; k < 3; ++k) {
      // The lengths 2333, 2334 and 2335 and the seeds 0 to 5 make each leaf distinct, so a swapped
      // or repeated leaf changes the result.
      Bytes d = Pattern(7000 / 3 + k, uint8_t(m * 3 + k));
      want.insert(want.end(), d.begin(), d.end());
      records.push_back(DataRecord(d));
      leaves.push_back({40 + m, k});
    }
    pages.Put(40 + m, records);
    pages.Put(50 + m, {LinkRecord(lob::kInternal, 1, leaves)});
    mids.push_back({50 + m, 0});
  }
  pages.Put(30, {LinkRecord(lob::kLargeRoot, 2, mids)});
  LargeValueReader r(&pages);
  ASSERT_EQ(r.OpenBlob(1, 30, 0, nullptr), 0);
  EXPECT_EQ(r.Header().level, 2);
  Bytes out;
  EXPECT_EQ(r.ReadAll(&out), 0);
  EXPECT_EQ(out, want);
  // The root, two internal records and two data pages, each read once.
  EXPECT_EQ(pages.reads, 5);
}

TEST(LargeValue, ColumnPointersOpenTheirValue) {
  MapPages pages;
  Bytes a = Pattern(3000, 4), b = Pattern(2000, 5);
  pages.Put(60, {DataRecord(a), DataRecord(b)});
  pages.Put(61, {SmallRoot(b)});
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());

  auto column = std::make_unique<image::ColumnLayout>();
  // Row-overflow pointer: the root location, then the further ones.
  image::LargeValueRoot root{5, 3000, 60, 1, 0};
  image::SetLargeValueRoot(*column, root);
  image::SetValueKind(*column, image::kValueRowOverflow);
  // Length 2000, page 60 and slot 1 locate the second record. The column keeps a plain pointer to
  // this local, so it must stay in scope while the column refers to it.
  image::ValuePiece further{2000, 60, 1, 1, nullptr};
  column->pieces = &further;
  LargeValueReader r(&pages);
  Bytes out;
  ASSERT_EQ(r.OpenColumnValue(*column), 0);
  ASSERT_EQ(r.ReadAll(&out), 0);
  EXPECT_EQ(out, ab);

  // In-row root: the chain holds every location.
  image::ValuePiece second{2000, 60, 1, 1, nullptr};
  image::ValuePiece first{3000, 60, 1, 0, &second};
  column->pieces = &first;
  // The root location set earlier is still in the column. For this kind only the chain counts;
  // reading the root as well would deliver the first 3000 bytes twice.
  image::SetValueKind(*column, image::kValueInRowRoot);
  out.clear();
  ASSERT_EQ(r.OpenColumnValue(*column), 0);
  ASSERT_EQ(r.ReadAll(&out), 0);
  EXPECT_EQ(out, ab);

  // Text pointer to a small root.
  column->pieces = nullptr;
  // The length given here is 0, yet all 2000 bytes are expected, so the size has to come from the
  // small root record on page 61.
  image::SetLargeValueRoot(*column, {9, 0, 61, 1, 0});
  image::SetValueKind(*column, image::kValueTextPointer);
  out.clear();
  ASSERT_EQ(r.OpenColumnValue(*column), 0);
  ASSERT_EQ(r.ReadAll(&out), 0);
  EXPECT_EQ(out, b);

  // A value of this kind lies in the row itself and has no records to follow, so the open is
  // refused.
  image::SetValueKind(*column, image::kValueInRow);
  EXPECT_EQ(r.OpenColumnValue(*column), status::kImagePageFailure);
  column->pieces = nullptr;
}

TEST(LargeValue, CorruptTreesFailCleanly) {
  // One damaged tree. The root is always page 70, slot 0, and the pages below it are 71 and 72.
  // The field rootIsSound says whether the open should succeed and leave the fault for the first
  // read.
  struct Case {
    const char* name;
    bool rootIsSound;
    std::function<void(MapPages&)> build;
  };
  auto big = [](int16_t type) { return LinkRecord(type, 0, {{71, 0}}); };
  std::vector<Case> cases = {
      {"missing root page", false, [](MapPages&) {}},
      {"slot beyond the slot array", false, [](MapPages& p) { p.Put(70, {}); }},
      {"unknown root type", false, [](MapPages& p) { p.Put(70, {Finish(Header(9))}); }},
      {"link to a missing page", true, [&](MapPages& p) { p.Put(70, {big(lob::kLargeRoot)}); }},
      {"link count beyond the record", false,
       [](MapPages& p) { p.Put(70, {LinkRecord(lob::kLargeRoot, 0, {{71, 0}}, 400)}); }},
      {"negative link count", false,
       [](MapPages& p) {
         // The count is patched in by hand because LinkRecord takes a negative count to mean the
         // number of links. The bytes FD FF are -3 as a signed 16-bit value.
         Bytes r = LinkRecord(lob::kLargeRoot, 0, {{71, 0}});
         r[lob::kOffLinkCount] = 0xFD;  // -3
         r[lob::kOffLinkCount + 1] = 0xFF;
         p.Put(70, {r});
       }},
      {"data length beyond the page", true,
       [](MapPages& p) {
         // The true length of 24 is overwritten with 0x7FFF, or 32767, after Finish has run, so
         // the record claims far more bytes than it has.
         Bytes d = DataRecord(Pattern(10, 1));
         d[2] = 0xFF;
         d[3] = 0x7F;
         p.Put(70, {LinkRecord(lob::kLargeRoot, 0, {{71, 0}})});
         p.Put(71, {d});
       }},
      {"small root longer than its page", false,
       [](MapPages& p) {
         // Only the small root's own data length becomes 0xFFFF; the record length in the header
         // stays correct, so checking that one alone would not catch this.
         Bytes d = SmallRoot(Pattern(10, 1));
         d[lob::kOffSmallLength] = 0xFF;
         d[lob::kOffSmallLength + 1] = 0xFF;
         p.Put(70, {d});
       }},
      {"internal record linking to itself", true,
       [](MapPages& p) {
         // The root is well formed and opens. The loop shows only when the read descends, and
         // without a limit on depth that descent would never reach data.
         p.Put(70, {LinkRecord(lob::kLargeRoot, 1, {{71, 0}})});
         p.Put(71, {LinkRecord(lob::kInternal, 1, {{71, 0}})});
       }},
      {"cycle through two internal records", true,
       [](MapPages& p) {
         p.Put(70, {LinkRecord(lob::kLargeRoot, 2, {{71, 0}})});
         p.Put(71, {LinkRecord(lob::kInternal, 1, {{72, 0}})});
         p.Put(72, {LinkRecord(lob::kInternal, 1, {{71, 0}})});
       }},
      {"end-of-value record as a leaf", true,
       [](MapPages& p) {
         // This record type is accepted as a root, where it means an empty value, but not beneath
         // a link that should lead to data.
         p.Put(70, {LinkRecord(lob::kLargeRoot, 0, {{71, 0}})});
         p.Put(71, {Finish(Header(lob::kEndOfValue))});
       }},
  };
  // A fault in the root fails the open; one further down fails the read that
  // reaches it and closes the value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapPages pages;
    c.build(pages);
    LargeValueReader r(&pages);
    int32_t opened = r.OpenBlob(1, 70, 0, nullptr);
    EXPECT_EQ(opened == status::kOk, c.rootIsSound);
    uint8_t b[16];
    uint32_t n = sizeof b;
    if (opened == status::kOk) {
      EXPECT_EQ(r.ReadBlob(b, &n, 0, 0), status::kImagePageFailure);
      EXPECT_EQ(n, 0u);
      // The failed read set n to 0. Restoring it makes the last check prove that a read on a
      // closed reader clears the count too.
      n = sizeof b;
    } else {
      EXPECT_EQ(opened, status::kImagePageFailure);
    }
    EXPECT_FALSE(r.IsOpen());
    // A closed reader answers with a failure, not with kNoMoreObjects, so a damaged value cannot
    // be mistaken for one that ended normally.
    EXPECT_EQ(r.ReadBlob(b, &n, 0, 0), status::kImagePageFailure);
    EXPECT_EQ(n, 0u);
  }
}

TEST(LargeValue, DeepTreeIsRefused) {
  // A chain of internal records deeper than any real value.
  MapPages pages;
  pages.Put(100, {LinkRecord(lob::kLargeRoot, 9, {{101, 0}})});
  // Builds kMaxLevels + 2 internal records, each on its own page and linking to the next. No page
  // repeats, so this exercises depth without a cycle.
  for (uint32_t p = 101; p < 101 + LargeValueReader::kMaxLevels + 2; ++p) {
    pages.Put(p, {LinkRecord(lob::kInternal, 1, {{p + 1, 0}})});
  }
  LargeValueReader r(&pages);
  ASSERT_EQ(r.OpenBlob(1, 100, 0, nullptr), 0);
  Bytes out;
  EXPECT_EQ(r.ReadAll(&out), status::kImagePageFailure);
  EXPECT_FALSE(r.IsOpen());
}

TEST(LargeValue, EachPageIsReadOnce) {
  // Ten data records of 8,000 bytes, one a page, under a large root; read
  // through a 1,000-byte buffer.
  MapPages pages;
  Bytes want;
  std::vector<Link> links;
  for (uint32_t k = 0; k < 10; ++k) {
    Bytes d = Pattern(8000, uint8_t(k));
    want.insert(want.end(), d.begin(), d.end());
    pages.Put(201 + k, {DataRecord(d)});
    links.push_back({201 + k, 0});
  }
  pages.Put(200, {LinkRecord(lob::kLargeRoot, 0, links)});
  LargeValueReader r(&pages);
  ASSERT_EQ(r.OpenBlob(1, 200, 0, nullptr), 0);
  EXPECT_EQ(pages.reads, 1) << "the open reads the root alone";
  int32_t last = 0;
  EXPECT_EQ(ReadInPieces(r, 1000, &last), want);
  EXPECT_EQ(last, status::kNoMoreObjects);
  // One read for the root and one for each of the ten data pages. Each 8,000-byte record takes
  // eight calls to drain, so its page has to be kept between calls.
  EXPECT_EQ(pages.reads, 11);

  // A small root is read from the page the open loaded.
  pages.Put(220, {SmallRoot(Pattern(300, 1))});
  pages.reads = 0;
  ASSERT_EQ(r.OpenBlob(1, 220, 0, nullptr), 0);
  // At 7 bytes a call, 300 bytes take 43 calls, all served from the single page read made by the
  // open.
  EXPECT_EQ(ReadInPieces(r, 7, &last), Pattern(300, 1));
  EXPECT_EQ(pages.reads, 1);
}

TEST(LargeValue, EndOfValueRootIsEmptyAndOptionsSetTheMarker) {
  MapPages pages;
  // Slot 0 is a root that ends at once and slot 1 a three-byte value, so both opens below use the
  // same page.
  pages.Put(80, {Finish(Header(lob::kEndOfValue)), SmallRoot(Pattern(3, 0))});
  LargeValueReader r(&pages);
  ASSERT_EQ(r.OpenBlob(1, 80, 0, nullptr), 0);
  uint8_t b[4];
  uint32_t n = sizeof b;
  EXPECT_EQ(r.ReadBlob(b, &n, 0, 0), status::kNoMoreObjects);
  // Opens the second root on a reader that has already reported its end; that state must not carry
  // over to the new value.
  ASSERT_EQ(r.OpenBlob(1, 80, 1, nullptr), 0);
  n = sizeof b;
  EXPECT_EQ(r.ReadBlob(b, &n, 1, 1), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(r.Marker(), LargeValueReader::kBothOptionsMarker);
}

}  // namespace
