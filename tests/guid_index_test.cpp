// GUID row indexes over staged tables and their ".mem" caches, the seek
// checkpoints, the attach-time table indexes and the web list template
// codes, on images staged through the staging file system.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "image/table_indexes.h"
#include "records/sqldata.h"
#include "support/catalog_image.h"
#include "support/memento_rows.h"
#include "support/page_builder.h"
#include "support/paths.h"
#include "support/staged_image.h"

namespace {

using namespace testsupport;
using image::FileOps;
using image::GuidKey;
using image::GuidRowIndex;
using image::RowLocation;
using image::RowSeekIndex;
namespace fs = std::filesystem;

constexpr uint32_t kCreate = 0x4;

// A GUID made from a number (and a table tag, so tables differ).
Guid G(uint32_t n, uint8_t tag = 0) {
  // data1 carries n itself, so two numbers under one tag never give the same GUID. For G(100, 1),
  // data2 is 12 and data4[0] is 700 cut to a byte, 188. The tag sits in the last byte and keeps
  // equal numbers in different tables apart.
  Guid g;
  g.data1 = n;
  g.data2 = uint16_t(n >> 3);
  g.data4[7] = tag;
  g.data4[0] = uint8_t(n * 7);
  return g;
}
CatalogImage::Value V(const Guid& g) {
  // The column value holds the same bytes that K uses as an index key, so a stored key and a
  // looked-up key agree byte for byte.
  auto b = guid::ToBytes(g);
  return Bytes(b.begin(), b.end());
}
GuidKey K(const Guid& g) { return guid::ToBytes(g); }
wstr T(const Guid& g) { return guid::ToText(g); }

// The keys of a table's rows: two zero keys first, a GUID on two
// neighbouring rows (one node, no further location), the same GUID again
// after another (a further location), a zero key after a non-zero one, then
// enough rows to fill several pages.
std::vector<Guid> KeysOf(uint8_t tag, size_t extra) {
  // Rows 0 and 1 are zero, rows 2 and 3 hold G(1), row 4 holds G(2), row 5 holds G(1) again and
  // row 6 is zero. The extra keys start at 100, so they never repeat 1 or 2. With 400 of them
  // there are 407 rows but 403 different indexed keys.
  std::vector<Guid> k = {Guid{}, Guid{}, G(1, tag), G(1, tag), G(2, tag), G(1, tag), Guid{}};
  for (size_t i = 0; i < extra; ++i) k.push_back(G(uint32_t(100 + i), tag));
  return k;
}

struct KindTable {
  int kind;
  std::u16string table, column;
};
// The position in this list sets the table's GUID tag, position plus one, and the kind number does
// not. AllDocs must stay first, because the cache test looks for its keys under tag 1.
const std::vector<KindTable> kKinds = {
    {0, u"AllDocs", u"Id"},       {1, u"AllLists", u"tp_ID"},      {3, u"NavNodes", u"Eid"},
    {4, u"AllWebs", u"Id"},       {10, u"AllUserData", u"tp_GUID"}, {5, u"AllSites", u"Id"},
    {9, u"AllDocVersions", u"Id"},
};

// An image with one table per kind: the key column between a number and a
// text, so rows are a little wide and the tables take several pages.
Bytes KindImage(uint16_t version, uint8_t generation, size_t extra = 400) {
  CatalogImage img;
  for (size_t t = 0; t < kKinds.size(); ++t) {
    auto& def = img.Table(kKinds[t].table);
    def.Int(u"Row").Guid(kKinds[t].column).NVarChar(u"Pad", 40);
    // Generation 0 gives the tables tags 1 to 7 and generation 1 gives 17 to 23, so a second image
    // of the same shape shares no GUID with the first except the zero one.
    const auto keys = KeysOf(uint8_t(t + 1 + 16 * generation), extra);
    // The zero keys of rows 0 and 1 are stored as NULL, while the zero key of row 6 is stored as
    // sixteen zero bytes, so both forms occur in each table.
    for (size_t i = 0; i < keys.size(); ++i)
      def.Row({Int32(int32_t(i)), keys[i] == Guid{} && i < 2 ? CatalogImage::Value() : V(keys[i]),
               Text(u"padding padding padding")});
  }
  return img.Build(version);
}

// The GUID of the row at a location, read back through LoadPage.
std::optional<Guid> GuidAt(FileOps& ops, const std::u16string& column, const RowLocation& at) {
  // The order matters: LoadPage moves the cursor to the row, GetRow decodes its columns, and then
  // the text can be fetched by name. Any failure gives nullopt, which equals no GUID. The cursor
  // stays on this row afterwards.
  if (ops.LoadPage(at.file, at.page, at.slot) != 0) return std::nullopt;
  if (ops.RowDecoder()->GetRow(image::DbPage::kAllColumns) != 0) return std::nullopt;
  records::SqlData row(ops.Reader());
  wstr text;
  row.GetColumnAsString(column, &text);
  return guid::Parse(text);
}

std::string MemPath(const StagedImage& img, const char16_t* name) {
  return text::ToUtf8(img.dir16) + "/" + text::ToUtf8(name);
}

// The parameter is the version number that KindImage passes on to the image builder.
class GuidIndexVersions : public ::testing::TestWithParam<uint16_t> {};

TEST_P(GuidIndexVersions, EachKindFindsEveryRowOfItsKeyAndCachesIt) {
  StagedImage img("guididx-kinds", KindImage(GetParam(), 0), CatalogMemento({u"Webs"}));
  ASSERT_EQ(img.OpenCatalogue(), 0);
  for (size_t t = 0; t < kKinds.size(); ++t) {
    SCOPED_TRACE(text::ToUtf8(kKinds[t].table));
    const KindTable& k = kKinds[t];
    std::unique_ptr<FileOps> ops;
    ASSERT_EQ(img.Open(k.table, &ops), 0);
    ASSERT_EQ(ops->BuildGuidIndex(k.column, k.kind), 0);
    const GuidRowIndex* index = ops->GuidIndex(k.kind);
    ASSERT_NE(index, nullptr);
    const uint8_t tag = uint8_t(t + 1);
    const auto keys = KeysOf(tag, 400);
    // The zero keys before the first GUID are not indexed; the one after is.
    ASSERT_EQ(index->Size(), 3u + 400u);
    // Nodes stand in the order in which their GUIDs are first met: G(1) from row 2, G(2) from row
    // 4, the zero key from row 6, then the extra keys.
    EXPECT_EQ(index->Nodes()[0].guid, K(G(1, tag)));
    EXPECT_EQ(index->Nodes()[1].guid, K(G(2, tag)));
    EXPECT_EQ(index->Nodes()[2].guid, K(Guid{}));
    // Every node's rows carry its GUID; the repeated one has one further row.
    size_t rows = 0;
    // Each recorded location is followed back to its row, so an index with right keys but wrong
    // places would fail here.
    for (const GuidRowIndex::Node& n : index->Nodes()) {
      EXPECT_EQ(GuidAt(*ops, k.column, n.first), guid::FromBytes(n.guid.data()));
      for (const RowLocation& l : n.further) EXPECT_EQ(GuidAt(*ops, k.column, l), guid::FromBytes(n.guid.data()));
      rows += 1 + n.further.size();
    }
    // 407 rows less 3 gives 404, that is 403 first locations and the one further location of G(1).
    // The rows passed over are 0, 1 and 3.
    EXPECT_EQ(rows, keys.size() - 3) << "two zero keys and one neighbour passed over";
    const GuidRowIndex::Node* one = index->Find(T(G(1, tag)));
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->further.size(), 1u);
    // The first location is row 2 and the further one row 5, three slots on in the same page. Row
    // 3 holds the same GUID but follows row 2 directly, so it has no location of its own.
    EXPECT_EQ(one->first.slot + 3, one->further[0].slot);
    // Steps of 97 sample five of the 400 extra keys, the numbers 100, 197, 294, 391 and 488.
    for (size_t i = 0; i < 400; i += 97) EXPECT_NE(index->Find(K(G(uint32_t(100 + i), tag))), nullptr);
    // The first and the last key must lie on different pages, or the scan's step from page to page
    // would not be tested.
    EXPECT_GT(index->Nodes().back().first.page, index->Nodes().front().first.page) << "several pages";
    // A second build on the same cursor, and a copy made afterwards, keep it.
    EXPECT_EQ(ops->BuildGuidIndex(k.column, k.kind), 0);
    FileOps copy(*ops);
    // The addresses are compared: a copied cursor hands out the same index object and neither
    // scans again nor duplicates it.
    EXPECT_EQ(copy.GuidIndex(k.kind), index);

    // The cache: one "ID=" per GUID in first-met order, then its "PR="s.
    memento m(img.dir16.c_str());
    ASSERT_EQ(m.OpenRead(image::GuidIndexFileName(k.kind), 0), 0);
    uint64_t pos = 0, value = 0;
    wstr first;
    // FindNext searches from the given position and reports where it found the token. The file
    // starts with ID= at 0, PR= at 1 and 2, and the next ID= at 3, so each search below begins
    // just after the entry found before it.
    ASSERT_EQ(m.FindNext(image::kTokenId, &first, uint64_t{0}, &pos, 0), 0);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(first, T(G(1, tag)));
    ASSERT_EQ(m.FindNext(image::kTokenPr, &value, uint64_t{1}, &pos, 0), 0);
    EXPECT_EQ(value, image::PackRowLocation(one->first));
    ASSERT_EQ(m.FindNext(image::kTokenPr, &value, uint64_t{2}, &pos, 0), 0);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(value, image::PackRowLocation(one->further[0]));
    wstr second;
    ASSERT_EQ(m.FindNext(image::kTokenId, &second, uint64_t{1}, &pos, 0), 0);
    EXPECT_EQ(pos, 3u) << "one ID= and two PR= for the repeated GUID";
    EXPECT_EQ(second, T(G(2, tag)));
  }
}

// Runs the test once for each of the two image versions, so both page layouts must give the same
// index.
INSTANTIATE_TEST_SUITE_P(Images2010And2013, GuidIndexVersions, ::testing::Values(uint16_t{661}, uint16_t{706}));

TEST(GuidIndex, LocationsPackFileSlotAndPage) {
  // The file id takes the bits from 48 up, the slot the 16 bits from 32, and the page the low 32.
  // File 1, slot 5 and page 0x1234 thus become 0x0001, 0x0005 and 0x00001234 side by side.
  EXPECT_EQ(image::PackRowLocation({1, 0x1234, 5}), 0x0001000500001234ull);
  const RowLocation back = image::UnpackRowLocation(0x0000000500001234ull);
  EXPECT_EQ(back, (RowLocation{1, 0x1234, 5})) << "file id 0 is read as file 1";
  EXPECT_EQ(image::UnpackRowLocation(0x0003FFFF00ABCDEFull), (RowLocation{3, 0xABCDEF, 0xFFFF}));
  // A kind without a cache name gives a null pointer, so the result has to be checked before it is
  // made into a string. The next test shows that building an index of this kind fails.
  EXPECT_EQ(image::GuidIndexFileName(2), nullptr);
  EXPECT_EQ(std::u16string(image::GuidIndexFileName(10)), u"UserData.mem");
}

TEST(GuidIndex, EachKindOnOneCursorAndTheFailures) {
  StagedImage img("guididx-fail", KindImage(661, 0, 2), CatalogMemento({u"Webs"}));
  ASSERT_EQ(img.OpenCatalogue(), 0);
  std::unique_ptr<FileOps> ops;
  ASSERT_EQ(img.Open(u"AllDocs", &ops), 0);
  // Kinds 2 and 11 are refused with a status even though the table and the column exist.
  EXPECT_EQ(ops->BuildGuidIndex(u"Id", 2), status::kImagePageFailure);
  EXPECT_EQ(ops->BuildGuidIndex(u"Id", 11), status::kImagePageFailure);
  // The kind asked for decides: a second kind on the same cursor is built.
  ASSERT_EQ(ops->BuildGuidIndex(u"Id", 0), 0);
  ASSERT_EQ(ops->BuildGuidIndex(u"Id", 9), 0);
  ASSERT_NE(ops->GuidIndex(9), nullptr);
  // The two kinds have separate index objects of equal size, since both were built from the same
  // column of the same table.
  EXPECT_NE(ops->GuidIndex(9), ops->GuidIndex(0));
  EXPECT_EQ(ops->GuidIndex(9)->Size(), ops->GuidIndex(0)->Size());
  FileOps bare(&img.hand, &img.set);
  // A result of 0 does not promise an index. On a cursor with no table opened nothing is built, so
  // a caller must still test GuidIndex for null. LoadSiteDeletion reports a failure in the same
  // state.
  EXPECT_EQ(bare.BuildGuidIndex(u"Id", 0), 0) << "no first data page: nothing to do";
  EXPECT_EQ(bare.GuidIndex(0), nullptr);
  EXPECT_EQ(bare.LoadSiteDeletion(), status::kImagePageFailure);
  EXPECT_EQ(bare.Indexes(), nullptr);
}

// A second attach on the same directory: the table opened again on a new
// cursor over a page-file set loaded again.
void Reattach(StagedImage& img) {
  // The catalogue and its cursor go first because they work on the page-file set, which is then
  // closed and replaced by an empty one. An ASSERT that fails here ends this helper alone and not
  // the test that called it.
  img.catalog.reset();
  img.catalogOps.reset();
  img.set.Close();
  img.set = image::PageFileSet{};
  ASSERT_EQ(img.OpenCatalogue(), 0);
}

TEST(GuidIndex, LaterAttachesLoadTheCacheUnlessItIsDamagedOrOlderThanTheImage) {
  StagedImage img("guididx-cache", KindImage(661, 0, 40), CatalogMemento({u"Webs"}));
  ASSERT_EQ(img.OpenCatalogue(), 0);
  std::unique_ptr<FileOps> ops;
  ASSERT_EQ(img.Open(u"AllDocs", &ops), 0);
  ASSERT_EQ(ops->BuildGuidIndex(u"Id", 0), 0);
  const std::string path = MemPath(img, u"AllDocs.mem");
  ASSERT_TRUE(fs::exists(path));

  // A cache naming a row the table does not have proves that it was read
  // and the table was not: a cache newer than the image is taken as it is.
  {
    // The inner block destroys this writer before the file is read back and before the next attach
    // uses it.
    memento m(img.dir16.c_str());
    ASSERT_EQ(m.OpenWrite(u"AllDocs.mem", 0, nullptr), 0);
    ASSERT_EQ(m.AddEntry(image::kTokenId, T(G(77)).c_str(), -1), 0);
    // The high 16 bits are 0, which is read as file 1; slot 3 and page 0x999 follow. The next
    // entry spells out file 1, with slot 4 and page 0x998.
    ASSERT_EQ(m.AddEntry(image::kTokenPr, uint64_t{0x0000000300000999}), 0);
    ASSERT_EQ(m.AddEntry(image::kTokenPr, uint64_t{0x0001000400000998}), 0);
    ASSERT_EQ(m.AddEntry(image::kTokenId, T(G(77)).c_str(), -1), 0);  // named twice: the first wins
    ASSERT_EQ(m.AddEntry(image::kTokenPr, uint64_t{0x0001000100000001}), 0);
  }
  const std::vector<uint8_t> handWritten = ReadFileBytes(path);
  Reattach(img);
  ASSERT_EQ(img.Open(u"AllDocs", &ops), 0);
  ASSERT_EQ(ops->BuildGuidIndex(u"Id", 0), 0);
  const GuidRowIndex* loaded = ops->GuidIndex(0);
  ASSERT_NE(loaded, nullptr);
  // The repeated ID= is kept as a second node, so the size is 2, but Find returns the first node
  // with its two locations.
  ASSERT_EQ(loaded->Size(), 2u);
  const GuidRowIndex::Node* n = loaded->Find(K(G(77)));
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->first, (RowLocation{1, 0x999, 3}));
  EXPECT_EQ(n->further, (std::vector<RowLocation>{{1, 0x998, 4}}));
  EXPECT_EQ(loaded->Nodes()[1].first, (RowLocation{1, 1, 1}));
  // Equal bytes show that loading left the file alone; a scan would have replaced the invented
  // rows with real ones.
  EXPECT_EQ(ReadFileBytes(path), handWritten) << "a newer cache is never rewritten";

  // Truncated: replaced by a scan.
  fs::resize_file(path, fs::file_size(path) / 2);
  Reattach(img);
  ASSERT_EQ(img.Open(u"AllDocs", &ops), 0);
  ASSERT_EQ(ops->BuildGuidIndex(u"Id", 0), 0);
  // The scan finds the 40 extra keys and the three fixed ones: G(1), G(2) and the later zero key.
  ASSERT_EQ(ops->GuidIndex(0)->Size(), 3u + 40u);
  std::unique_ptr<GuidRowIndex> reread;
  // Read straight from the file, this shows that the scan also replaced the damaged cache and did
  // not just build an index in memory.
  ASSERT_EQ(image::LoadGuidIndexCache(img.dir16, u"AllDocs.mem", &reread), 0);
  EXPECT_EQ(reread->Size(), 3u + 40u);

  // The image staged again into the directory, with other GUIDs: the cache
  // is older than its page files, so the next attach scans and rewrites it.
  ops.reset();
  // Everything opened on the old page files is let go before new ones are written into the same
  // folder.
  img.catalog.reset();
  img.catalogOps.reset();
  img.set.Close();
  ASSERT_EQ(img.job.Attach(kCreate), 0);
  ASSERT_EQ(img.job.Create(), 0);
  // Writes the image of generation 1 over the old one and leaves AllDocs.mem in place, now older
  // than the page files around it.
  ASSERT_EQ(img.job.Write({MakeStream(image::kStreamSpdt, CatalogMemento({u"Webs"})),
                           MakeStream(image::kStreamGmpd, KindImage(661, 1, 40))}),
            0);
  Reattach(img);
  ASSERT_EQ(img.Open(u"AllDocs", &ops), 0);
  ASSERT_EQ(ops->BuildGuidIndex(u"Id", 0), 0);
  const uint8_t tag = 1 + 16;
  EXPECT_NE(ops->GuidIndex(0)->Find(K(G(1, tag))), nullptr) << "the new image's rows";
  // A key of the old image must be gone. If the stale cache had been loaded, it would still be
  // found, with a location that belongs to the earlier rows.
  EXPECT_EQ(ops->GuidIndex(0)->Find(K(G(1, 1))), nullptr);
  ASSERT_EQ(image::LoadGuidIndexCache(img.dir16, u"AllDocs.mem", &reread), 0);
  EXPECT_NE(reread->Find(K(G(1, tag))), nullptr);
  // The rewrite must leave no second file beside the cache, and the new cache must count as
  // current, or each attach would scan again.
  EXPECT_FALSE(fs::exists(path + ".new"));
  EXPECT_FALSE(image::GuidIndexCacheIsStale(img.dir16, u"AllDocs.mem"));

  // Releasing the master's indexes frees the GUID indexes too.
  ops->ReleaseIndexes();
  EXPECT_EQ(ops->GuidIndex(0), nullptr);
}

TEST(GuidIndex, SavingSkipsAFurtherLocationEqualToTheNodesOwnAndKeepsAnExistingFile) {
  const std::string dir = MakeTempDir("guididx-save");
  const wstr dir16 = text::FromUtf8(dir);
  GuidRowIndex index;
  index.Add(K(G(5)), {1, 0x1234, 5});
  index.Add(K(G(5)), {1, 0x1234, 5});  // same page and slot
  index.Add(K(G(5)), {1, 0x1235, 5});
  index.Add(K(G(6)), {2, 7, 0});
  // With false as the last argument an existing file is kept and the call returns false. Here the
  // folder is new, so the file is written.
  ASSERT_TRUE(image::SaveGuidIndexCache(dir16, u"AllDocs.mem", index, false));
  memento m(dir16.c_str());
  // Registers the token names so that the dump can show ID= and PR=. They are numbered from the
  // base in list order, which gives 0x50000 and 0x50001.
  m.AddParseList(image::kDirCacheTokenBase, image::kDirCacheTokens, 6);
  ASSERT_EQ(m.OpenRead(u"AllDocs.mem", 0), 0);
  // Three locations were added for G(5) but only two PR= entries are written, as the second equals
  // the node's own. The last number is file 2, slot 0 and page 7: 2 times 2^48, plus 7.
  EXPECT_EQ(DumpMemento(m),
            "0 0x50000 ID= text \"" + text::ToUtf8(T(G(5))) + "\"\n"
            "1 0x50001 PR= number 281496451551796\n"  // 0x0001000500001234
            "2 0x50001 PR= number 281496451551797\n"
            "3 0x50000 ID= text \"" + text::ToUtf8(T(G(6))) + "\"\n"
            "4 0x50001 PR= number 562949953421319\n");
  GuidRowIndex other;
  other.Add(K(G(9)), {1, 1, 1});
  EXPECT_FALSE(image::SaveGuidIndexCache(dir16, u"AllDocs.mem", other, false)) << "kept";
  std::unique_ptr<GuidRowIndex> back;
  ASSERT_EQ(image::LoadGuidIndexCache(dir16, u"AllDocs.mem", &back), 0);
  EXPECT_NE(back->Find(K(G(5))), nullptr);
  // A cache with an "ID=" that is no GUID, or without its "PR=", is refused.
  std::unique_ptr<GuidRowIndex> none;
  // Round 0 writes a text that is no GUID, followed by a valid PR=. Round 1 writes a valid GUID
  // with no PR= after it. Each file therefore has one thing wrong.
  for (int bad = 0; bad < 2; ++bad) {
    {
      memento w(dir16.c_str());
      ASSERT_EQ(w.OpenWrite(u"Bad.mem", 0, nullptr), 0);
      ASSERT_EQ(w.AddEntry(image::kTokenId, bad ? T(G(1)).c_str() : u"{not-a-guid}", -1), 0);
      if (!bad) {
        ASSERT_EQ(w.AddEntry(image::kTokenPr, uint64_t{1}), 0);
      }
    }
    EXPECT_EQ(image::LoadGuidIndexCache(dir16, u"Bad.mem", &none), 1) << bad;
  }
  EXPECT_EQ(image::LoadGuidIndexCache(dir16, u"Missing.mem", &none), 1);
  // The pointer is still null after three failed loads, so a refused cache hands back no partly
  // filled index.
  EXPECT_EQ(none, nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// ---- seek checkpoints --------------------------------------------------------------

TEST(RowSeekIndex, RebucketsLooksDownwardAndNeverUsesBucketZero) {
  // A checkpoint's bucket is its key divided by the width, which starts at 2. Two keys in one
  // bucket share a single place, so the later insert wins, as 11 does over 10.
  RowSeekIndex s;
  EXPECT_EQ(s.Width(), 2u);
  s.Insert(10, RowSeekIndex::A, 1, 100, 3);   // bucket 5
  s.Insert(11, RowSeekIndex::A, 1, 101, 4);   // bucket 5 again: replaces
  s.Insert(40, RowSeekIndex::A, 1, 140, 0);   // bucket 20
  s.Insert(1, RowSeekIndex::A, 1, 99, 0);     // bucket 0: never found
  s.Insert(30, RowSeekIndex::B, 2, 230, 1);   // bucket 15 of B
  RowSeekIndex::Checkpoint c;
  // Key 45 belongs to bucket 22, which is empty, so the search goes down to bucket 20 and finds
  // key 40.
  s.Lookup(45, RowSeekIndex::A, &c);
  EXPECT_EQ(c.key, 40u);
  s.Lookup(40, RowSeekIndex::A, &c);
  EXPECT_EQ(c.key, 11u) << "a checkpoint below the key, not at it";
  EXPECT_EQ(c.page, 101u);
  s.Lookup(35, RowSeekIndex::A, &c);
  EXPECT_EQ(c.key, 11u);
  // Key 1 was inserted and is below 9, but it lies in bucket 0, which is never used. The answer is
  // therefore zeros and not key 1.
  s.Lookup(9, RowSeekIndex::A, &c);
  EXPECT_EQ(c.key, 0u) << "below every stored key: zeros";
  EXPECT_EQ(c.page, 0u);
  s.Lookup(35, RowSeekIndex::B, &c);
  // Key 35 gave 11 a moment ago and gives the checkpoint of file 2 here, since checkpoints stored
  // under one selector are not seen under the other.
  EXPECT_EQ(c.file, 2u);

  // Key 5,000 at width 2 makes width 8 and moves the checkpoints.
  s.Insert(5000, RowSeekIndex::A, 1, 500, 2);
  // At width 4 key 5000 would need bucket 1250, which is too high for the table. At width 8 it
  // needs 625, which fits.
  EXPECT_EQ(s.Width(), 8u);
  EXPECT_EQ(s.At(RowSeekIndex::A, 625).key, 5000u);
  EXPECT_EQ(s.At(RowSeekIndex::A, 5).key, 40u) << "40 / 8";
  EXPECT_EQ(s.At(RowSeekIndex::A, 1).key, 11u) << "11 / 8";
  // Key 40 moved from bucket 20 to bucket 5, so its old place must be empty, or a later lookup
  // would find it under the wrong range of keys.
  EXPECT_TRUE(s.At(RowSeekIndex::A, 20).Empty());
  EXPECT_EQ(s.At(RowSeekIndex::B, 3).key, 30u);
  s.Lookup(4999, RowSeekIndex::A, &c);
  EXPECT_EQ(c.key, 40u);
  s.Lookup(9000, RowSeekIndex::A, &c);  // widens again, to 16
  // A lookup can widen the buckets too, so it changes the index. Key 9000 would need bucket 1125
  // at width 8 and needs 562 at width 16.
  EXPECT_EQ(s.Width(), 16u);
  EXPECT_EQ(c.key, 5000u);
  s.Reset();
  EXPECT_EQ(s.Width(), 2u);
  // 312 is where key 5000 stood at width 16, so its emptiness shows that Reset clears the
  // checkpoints as well as the width.
  EXPECT_TRUE(s.At(RowSeekIndex::A, 312).Empty());
}

// ---- attach-time indexes ---------------------------------------------------------------

const Guid kSite = G(1000), kDoc = G(1001), kList1 = G(2001), kList2 = G(2002), kList3 = G(2003);

// The order of the rows is part of the data: several tests below expect the first row of a key, or
// the first matching title, to win. Changing or moving a row changes what they expect.
Bytes TablesImage() {
  CatalogImage img;
  auto& d = img.Table(u"DocsToStreams");
  d.Guid(u"SiteId").Guid(u"DocId").Int(u"HistVersion").Int(u"StreamId").Int(u"Level").Int(u"Partition").Int(u"BSN");
  d.Row({V(kSite), V(kDoc), Int32(12), Int32(1), Int32(1), Int32(0), Int32(7)});
  d.Row({V(kSite), V(kDoc), Int32(1), Int32(1), Int32(2), Int32(3), Int32(8)});
  d.Row({V(kSite), V(kDoc), Int32(1), Int32(1), Int32(9), Int32(9), Int32(9)});  // same key: dropped
  // This row and the next must not be indexed, since their StreamId is 2 and NULL. The last row
  // has stream 1 and a NULL HistVersion, which counts as 0.
  d.Row({V(kSite), V(kDoc), Int32(5), Int32(2), Int32(1), Int32(0), Int32(1)});  // stream 2
  d.Row({V(kSite), V(kDoc), Int32(6), std::nullopt, Int32(1), Int32(0), Int32(1)});
  d.Row({V(kSite), V(kDoc), std::nullopt, Int32(1), std::nullopt, std::nullopt, std::nullopt});
  auto& s = img.Table(u"SiteDeletion");
  s.Guid(u"SiteId").Int(u"DeletionTime");
  s.Row({V(kSite), Int32(1)}).Row({V(kSite), Int32(2)}).Row({V(G(1002)), Int32(3)});
  auto& l = img.Table(u"AllLookupRelationships");
  l.Guid(u"ListId").Guid(u"FieldId").Guid(u"LookupListId").SmallInt(u"DeleteBehavior");
  // The three rows make kList1 the owning list twice and the looked-up list once, so a mix-up of
  // the two directions would show.
  l.Row({V(kList1), V(G(1)), V(kList2), Int16(1)});
  l.Row({V(kList3), V(G(2)), V(kList1), Int16(2)});
  l.Row({V(kList1), V(G(3)), V(kList3), Int16(3)});
  auto& p = img.Table(u"AllListsPlus");
  p.Guid(u"ListId").Int(u"EntityId").NVarChar(u"DataSource", 100);
  p.Row({V(kList1), Int32(4), Text(u"first")}).Row({V(kList1), Int32(5), Text(u"second")});
  // NULL in both columns must read as entity id 0 and an empty data source, and the list must
  // still be entered.
  p.Row({V(kList2), std::nullopt, std::nullopt});
  auto& n = img.Table(u"NameValuePair");
  n.Guid(u"ListId").Guid(u"FieldId").Int(u"ItemId").NVarChar(u"Value", 20);
  n.Row({V(kList1), V(G(7)), Int32(3), Text(u"a")}).Row({V(kList1), V(G(7)), Int32(3), Text(u"b")});
  auto& w = img.Table(u"AllWebParts");
  w.Guid(u"tp_SiteId").Guid(u"tp_ID").Guid(u"tp_ListId").Guid(u"tp_PageUrlID");
  // The second web part has no list id and must be kept in the index all the same.
  w.Row({V(kSite), V(G(8)), V(kList1), V(G(9))}).Row({V(kSite), V(G(10)), std::nullopt, V(G(9))});
  auto& lists = img.Table(u"AllLists");
  lists.Guid(u"tp_WebId").Guid(u"tp_ID").NVarChar(u"tp_Title", 255);
  const Guid webA = G(3001), webB = G(3002), webC = G(3003);
  // The first web has an uncounted title before two counted ones, the second has a wrongly cased
  // title before a counted one, and the third has no title that counts.
  lists.Row({V(webA), V(G(4001)), Text(u"Shared Documents")});
  lists.Row({V(webA), V(G(4002)), Text(u"Issues")});
  lists.Row({V(webA), V(G(4003)), Text(u"Donors")});
  lists.Row({V(webB), V(G(4004)), Text(u"donors")});
  lists.Row({V(webB), V(G(4005)), Text(u"Projects")});
  lists.Row({V(webC), V(G(4006)), Text(u"donors")});
  return img.Build(706);
}

// The image is staged by the member's initializer, so it is ready when the constructor opens the
// catalogue. The cursors returned by Open work on this image, so a Tables object must outlive
// them; declaring it first in each test ensures that.
struct Tables {
  StagedImage img{"guididx-tables", TablesImage(), CatalogMemento({u"Webs"})};
  Tables() { EXPECT_EQ(img.OpenCatalogue(), 0); }
  std::unique_ptr<FileOps> Open(std::u16string_view name) {
    std::unique_ptr<FileOps> ops;
    EXPECT_EQ(img.Open(name, &ops), 0);
    return ops;
  }
};

TEST(TableIndexes, DocsToStreamsKeysStreamOneByHistoryVersionFirstRowWins) {
  Tables t;
  auto ops = t.Open(u"DocsToStreams");
  ASSERT_EQ(ops->LoadDocsToStreams(), 0);
  const auto& m = *ops->Indexes()->docStreams;
  const wstr prefix = T(kSite) + T(kDoc);
  // The keys come out in text order and not in row order: the rows were written with versions 12,
  // 1 and NULL.
  std::vector<wstr> keys;
  for (const auto& [k, e] : m) keys.push_back(k);
  // HistVersion 0 (NULL), 1 and 12, each with the stream id 1 behind it.
  EXPECT_EQ(keys, (std::vector<wstr>{prefix + u"01", prefix + u"11", prefix + u"121"}));
  // Two rows share this key. The later one holds 9 in Level, Partition and BSN, so any 9 here
  // would mean that it had replaced the first.
  const image::DocStreamEntry& one = m.at(prefix + u"11");
  EXPECT_EQ(one.level, 2u);
  EXPECT_EQ(one.partition, 3u);
  EXPECT_EQ(one.bsn, 8u) << "the first row of a key wins";
  EXPECT_EQ(one.present, 1u);
  EXPECT_EQ(one.siteId, T(kSite));
  EXPECT_EQ(m.at(prefix + u"01").level, 0u) << "NULL reads as 0";
  EXPECT_EQ(image::DocStreamKey(u"s", u"d", 5, 1), u"sd51");
  // Back to the row: the entry's location holds its BSN.
  records::SqlData row(ops->Reader());
  // The row object was made before the page was loaded and still reads the right row, because it
  // takes its values from the cursor's reader after GetRow has filled it.
  ASSERT_EQ(ops->LoadPage(one.at.file, one.at.page, one.at.slot), 0);
  ASSERT_EQ(ops->RowDecoder()->GetRow(image::DbPage::kAllColumns), 0);
  int32_t bsn = 0;
  ASSERT_EQ(row.GetColumnAsInt(u"BSN", &bsn), 0);
  EXPECT_EQ(bsn, 8);
  // Loading twice scans once: the map is the same object.
  const auto* before = ops->Indexes()->docStreams.get();
  ASSERT_EQ(ops->LoadDocsToStreams(), 0);
  EXPECT_EQ(ops->Indexes()->docStreams.get(), before);
}

TEST(TableIndexes, SiteDeletionListsPlusNameValuePairsAndWebParts) {
  Tables t;
  auto sites = t.Open(u"SiteDeletion");
  ASSERT_EQ(sites->LoadSiteDeletion(), 0);
  // Three rows give two entries, as the set holds a site once however many deletions it has.
  EXPECT_EQ(*sites->Indexes()->deletedSites, (std::set<wstr>{T(kSite), T(G(1002))}));

  auto plus = t.Open(u"AllListsPlus");
  ASSERT_EQ(plus->LoadAllListsPlus(), 0);
  const auto& lists = *plus->Indexes()->externalLists;
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists.at(T(kList1)).dataSource, u"first");
  // Entity id 4 comes from the first of the two rows for this list; the second row, with 5, is
  // passed over.
  EXPECT_EQ(lists.at(T(kList1)).entityId, 4u);
  EXPECT_EQ(lists.at(T(kList2)).dataSource, u"");
  EXPECT_EQ(lists.at(T(kList2)).entityId, 0u);

  auto pairs = t.Open(u"NameValuePair");
  ASSERT_EQ(pairs->LoadNameValuePair(), 0);
  const auto& nv = *pairs->Indexes()->nameValuePairs;
  ASSERT_EQ(nv.size(), 2u) << "every row, in table order";
  EXPECT_EQ(nv[0].itemId, 3u);
  EXPECT_EQ(nv[0].fieldId, T(G(7)));
  // The two rows agree in list, field and item, and differ in their value. Both are kept, at
  // neighbouring slots.
  EXPECT_EQ(nv[1].at.slot, nv[0].at.slot + 1);

  auto parts = t.Open(u"AllWebParts");
  ASSERT_EQ(parts->LoadWebPartIndex(), 0);
  const auto& wp = *parts->Indexes()->webParts;
  ASSERT_EQ(wp.size(), 2u);
  EXPECT_EQ(wp[0].listId, T(kList1));
  EXPECT_EQ(wp[0].id, T(G(8)));
  EXPECT_EQ(wp[0].pageUrlId, T(G(9)));
  EXPECT_EQ(wp[1].siteId, T(kSite));
  // Release drops them; a later load builds them again.
  parts->ReleaseIndexes();
  // From here on wp must not be used, because it refers into the released index. The check below
  // goes through Indexes() again for that reason.
  EXPECT_EQ(parts->Indexes(), nullptr);
  ASSERT_EQ(parts->LoadWebPartIndex(), 0);
  EXPECT_EQ(parts->Indexes()->webParts->size(), 2u);
}

TEST(TableIndexes, LookupRelationshipsAreFoundUnderBothIdsInTableOrder) {
  Tables t;
  auto ops = t.Open(u"AllLookupRelationships");
  ASSERT_EQ(ops->LoadLookupRelationships(), 0);
  const auto& byList = *ops->Indexes()->lookupsByList;
  const auto& byLookup = *ops->Indexes()->lookupsByLookupList;
  auto behaviours = [](const auto& map, const Guid& id) {
    std::vector<uint16_t> out;
    // equal_range takes in each row stored under the id, and the order within it is the order of
    // the table.
    auto [b, e] = map.equal_range(T(id));
    for (auto it = b; it != e; ++it) out.push_back(it->second.deleteBehavior);
    return out;
  };
  EXPECT_EQ(behaviours(byList, kList1), (std::vector<uint16_t>{1, 3}));
  EXPECT_EQ(behaviours(byList, kList3), (std::vector<uint16_t>{2}));
  EXPECT_EQ(behaviours(byLookup, kList2), (std::vector<uint16_t>{1}));
  EXPECT_EQ(behaviours(byLookup, kList1), (std::vector<uint16_t>{2}));
  EXPECT_EQ(behaviours(byLookup, kList3), (std::vector<uint16_t>{3}));
  const auto* before = &byList;
  ASSERT_EQ(ops->LoadLookupRelationships(), 0);
  // Holding on to the address shows that a second load keeps the first map, so references into it
  // stay good.
  EXPECT_EQ(ops->Indexes()->lookupsByList.get(), before);
}

TEST(WebListTemplates, FirstWellKnownTitleInIndexOrderExactly) {
  Tables t;
  auto lists = t.Open(u"AllLists");
  // The lists index has to be built first. Without it the answer is 0, the same as for a web with
  // no matching title, so a caller cannot tell the two apart.
  EXPECT_EQ(lists->GetWebListTemplateCode(T(G(3001))), 0) << "no list index yet";
  ASSERT_EQ(lists->BuildGuidIndex(u"tp_ID", int(image::GuidIndexKind::Lists)), 0);
  // "Shared Documents" stands first in this web but does not count, so the search goes on to
  // "Issues", which gives 6.
  EXPECT_EQ(lists->GetWebListTemplateCode(T(G(3001))), 6) << "Issues before Donors";
  // "donors" differs from the known title by its first letter, so it is passed over and "Projects"
  // gives 5.
  EXPECT_EQ(lists->GetWebListTemplateCode(T(G(3002))), 5) << "\"donors\" does not count";
  EXPECT_EQ(lists->GetWebListTemplateCode(T(G(3003))), 0);
  EXPECT_EQ(lists->GetWebListTemplateCode(text::FromUtf8("{not a web}")), 0);
  wstr lower = T(G(3001));
  // 3001 is 0xBB9, so the GUID's text has letters to change. A web id made of digits alone would
  // stay the same and prove nothing.
  for (auto& ch : lower) ch = char16_t(std::tolower(ch));
  EXPECT_EQ(lists->GetWebListTemplateCode(lower), 0) << "the web id compares exactly";
}

}  // namespace
