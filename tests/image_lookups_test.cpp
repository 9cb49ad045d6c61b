// The browse's lookups over the tables of a staged image: the row position
// convention, the record helpers and link lists, the document, version and
// stream lookups, the list, web and item lookups and the event receivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "browse/document_lookups.h"
#include "browse/event_receivers.h"
#include "browse/list_lookups.h"
#include "browse/record_writers.h"
#include "browse/row_walk.h"
#include "common/engine/memento.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "image/record_helpers.h"
#include "image/table_indexes.h"
#include "records/event_receiver.h"
#include "records/sqldata.h"
#include "support/catalog_image.h"
#include "support/memento_rows.h"
#include "support/staged_rows.h"

namespace {

using namespace testsupport;
using image::FileOps;
using image::RowLocation;
namespace st = status;

// Every id of the tests comes from here, and data1 alone keeps them apart. The last byte holds
// just the low 8 bits of n: G(1000) is 0x3E8 and ends in E8, as G(2024), or 0x7E8, does. G(1)
// reads {00000001-4ABC-0000-8000-000000000001} as text.
Guid G(uint32_t n) {
  Guid g{};
  g.data1 = n;
  g.data2 = 0x4ABC;  // letters, so case tells texts apart
  g.data4[0] = 0x80;
  g.data4[7] = uint8_t(n);
  return g;
}
CatalogImage::Value V(const Guid& g) {
  auto b = guid::ToBytes(g);
  return Bytes(b.begin(), b.end());
}
wstr T(const Guid& g) { return guid::ToText(g); }
// Changes ASCII letters only, so the braces, digits and hyphens of a GUID text stay as they are.
// Since G puts ABC into every id, Lower(T(g)) differs from T(g), and a lookup that compares
// exactly must miss it.
wstr Lower(wstr s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  return s;
}
// Writes the value lowest byte first: 5 becomes 05 followed by seven zero bytes. The cast to
// uint64_t keeps the shifts free of sign extension.
Bytes Int64(int64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
  return b;
}
// The bytes run modulo 256, and because 31 is odd a stretch of 256 holds each byte value once.
// Seed 1 starts 1, 32, 63. Two seeds differ at every index, so a value read from the wrong row
// cannot compare equal.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 31 + seed);
  return b;
}

// The numbers must stay clear of those used directly in the rows and of the filler ranges that
// start at 1000 and 2000, since equal numbers give equal ids.
const Guid kSite = G(1), kDoc = G(2), kOtherDoc = G(3), kList1 = G(10), kList2 = G(11), kWeb = G(20);
// 39 characters, 78 bytes as UTF-16. It does nothing but widen filler rows until a table spills
// over its first page.
const wstr kPad = u"padding padding padding padding padding";
// More than two pages of 8192 bytes, so a value of this size has to be put together from several
// pages.
constexpr int32_t kFieldsBytes = 20000;

// One image with a small table of each kind the lookups read. The lists
// table comes first: its two tp_Fields are the image's first large values.
Bytes LookupImage(CatalogImage::BuildInfo* info) {
  CatalogImage img;
  auto& lists = img.Table(u"AllLists");
  lists.Guid(u"tp_WebId").Guid(u"tp_ID").NVarChar(u"tp_Title", 64).NVarChar(u"tp_Template", 64)
      .NVarChar(u"tp_RootFolder", 64).Int(u"tp_ServerTemplate").Int(u"tp_MaxRowOrdinal").Image(u"tp_Fields");
  // The row at slot 0. GetListInfo is expected to give back its 101 and 7, and GetListFields its
  // pattern of seed 1.
  lists.Row({V(kWeb), V(kList1), Text(u"Shared Documents"), Text(u"doclib"), Text(u"Shared Documents"),
             Int32(101), Int32(7), Pattern(kFieldsBytes, 1)});
  // Its tp_Fields is the second large value of the image, the one that Image overwrites by
  // default. Moving this row or adding a large value before it would damage something else.
  lists.Row({V(kWeb), V(kList2), Text(u"Damaged"), Text(u"custom"), Text(u"Lists/Damaged"), Int32(100), Int32(0),
             Pattern(kFieldsBytes, 2)});

  auto& docs = img.Table(u"AllDocs");
  docs.Guid(u"Id").Guid(u"ListId").NVarChar(u"DirName", 64).NVarChar(u"LeafName", 64);
  // Slots count from 0 in the order of these rows, and the tests expect them by number. This leaf
  // differs from the next row's in case only, so with case ignored it is the directory that tells
  // the two apart.
  docs.Row({V(G(30)), V(kList1), Text(u"Other"), Text(u"a.docx")});
  docs.Row({V(kDoc), V(kList1), Text(u"Shared Documents"), Text(u"A.docx")});
  // The default Value as leaf name has to match a search for an empty leaf, which the path test
  // expects to end at slot 2.
  docs.Row({V(G(31)), V(kList1), Text(u"Shared Documents/Folder"), CatalogImage::Value()});

  auto& versions = img.Table(u"AllDocVersions");
  versions.Guid(u"Id").Int(u"UIVersion").Int(u"Version").NVarChar(u"Pad", 64);
  // Each filler holds at least 16 + 4 + 4 + 78 = 102 bytes, so 300 of them take over 30000 bytes
  // and push the rows of kDoc off the first page. Row i carries G(1000 + i), which lets a test
  // work out the id from the slot on the first page.
  for (uint32_t i = 0; i < 300; ++i) versions.Row({V(G(1000 + i)), Int32(512), Int32(1), Text(kPad)});
  // UIVersion is 512 times Version plus a remainder, so these rows get Version 1, 2, 64 and 64.
  // The values 32768 and 32769 lie just above the signed 16-bit range and would be lost by a
  // lookup that narrows them. Their order matters, because the test steps from one row to the
  // next.
  for (int32_t v : {512, 1024, 32768, 32769})
    versions.Row({V(kDoc), Int32(v), Int32(v / 512), Text(kPad)});
  // Shares UIVersion 32768 with a row of kDoc, so a match on the number alone would stop at the
  // wrong document.
  versions.Row({V(kOtherDoc), Int32(32768), Int32(64), Text(kPad)});

  // Stream links: the first row (slot 0 of its page) is the entry of
  // (site, document, 0); a stream below its BSN follows.
  auto& links = img.Table(u"DocsToStreams");
  links.Guid(u"SiteId").Guid(u"DocId").Int(u"HistVersion").Add({u"BSN", 127, 8}).Add({u"StreamId", 127, 8});
  // StreamId 1 and BSN 5 make this the reference for the rows after it: BSN 3 lies below it and 9
  // above. The row of HistVersion 4 also has StreamId 1, so the history version must take part in
  // the match.
  links.Row({V(kSite), V(kDoc), Int32(0), Int64(5), Int64(1)});
  links.Row({V(kSite), V(kDoc), Int32(0), Int64(3), Int64(7)});
  links.Row({V(kSite), V(kDoc), Int32(0), Int64(9), Int64(2)});
  links.Row({V(kSite), V(kDoc), Int32(4), Int64(12), Int64(1)});

  auto& streams = img.Table(u"DocStreams");
  streams.Guid(u"DocId").Add({u"BSN", 127, 8}).Int(u"Size").Int(u"Type");
  // Has BSN 5 like the last row, but for another document. A lookup by BSN alone would stop here
  // and report size 1 instead of 500.
  streams.Row({V(kOtherDoc), Int64(5), Int32(1), Int32(1)});
  streams.Row({V(kDoc), Int64(3), Int32(300), Int32(2)});
  streams.Row({V(kDoc), Int64(5), Int32(500), Int32(3)});

  auto& items = img.Table(u"AllUserData");
  items.Guid(u"tp_ListId").Int(u"tp_ID").Guid(u"tp_GUID").NVarChar(u"tp_Ordering", 32).Bit(u"tp_hasAttachment")
      .NVarChar(u"tp_Leafname", 64).NVarChar(u"tp_DirName", 64).Guid(u"tp_DocId").VarBinary(u"tp_ThreadIndex", 64);
  items.Row({V(kList1), Int32(1), V(G(40)), Text(u"a"), Bytes{0}, Text(u"1_.000"), Text(u"Lists/L"), V(G(41)),
             CatalogImage::Value()});
  // The id 70000 does not fit into 16 bits, where it would turn into 4464. The thread index bytes
  // AB 01 are expected back as the text 0xab01.
  items.Row({V(kList1), Int32(70000), V(G(42)), Text(u"b"), Bytes{1}, Text(u"70000_.000"), Text(u"Lists/L"),
             V(G(43)), Bytes{0xAB, 0x01}});

  auto& receivers = img.Table(u"EventReceivers");
  receivers.Guid(u"HostId").Int(u"HostType").NVarChar(u"Name", 64).Int(u"SequenceNumber").Image(u"SourceId")
      .Image(u"ContextType");
  receivers.Row({V(kList1), Int32(2), Text(u"ItemAdded"), Int32(1), Bytes{1, 2, 3}, CatalogImage::Value()});
  // Same host as the row before but host type 1, so a search by host alone would return one
  // receiver too many.
  receivers.Row({V(kList1), Int32(1), Text(u"WebDeleting"), Int32(2), Bytes{4}, CatalogImage::Value()});
  // Receivers of other hosts, so that the next one of the list lies on a
  // later page than the one of host type 1.
  for (uint32_t i = 0; i < 120; ++i)
    receivers.Row({V(G(2000 + i)), Int32(2), Text(kPad), Int32(0), CatalogImage::Value(), CatalogImage::Value()});
  // The third receiver of kList1. Its SourceId spans several pages, so the test sees whether large
  // values come back in full and not just their first part.
  receivers.Row({V(kList1), Int32(2), Text(u"ItemUpdated"), Int32(3), Pattern(kFieldsBytes, 3), Bytes{9, 9}});
  receivers.Row({V(kList2), Int32(2), Text(u"ItemDeleted"), Int32(4), CatalogImage::Value(), CatalogImage::Value()});

  auto& plus = img.Table(u"AllListsPlus");
  plus.Guid(u"ListId").Int(u"EntityId").NVarChar(u"DataSource", 64);
  plus.Row({V(kList1), Int32(7), Text(u"bcs source")});

  auto& deleted = img.Table(u"SiteDeletion");
  deleted.Guid(u"SiteId");
  deleted.Row({V(kSite)});

  auto& webs = img.Table(u"AllWebs");
  webs.Guid(u"Id").NVarChar(u"FullUrl", 64).Int(u"WebTemplate").Guid(u"ScopeId");
  webs.Row({V(kWeb), Text(u"sites/team"), Int32(53), V(G(21))});

  auto& parts = img.Table(u"AllWebParts");
  parts.Guid(u"tp_SiteId").Guid(u"tp_ID").Guid(u"tp_ListId").Guid(u"tp_PageUrlID");
  // Two web parts share site and list but sit on the different pages G(61) and G(63). The search
  // by list should give both, the search by page one.
  parts.Row({V(kSite), V(G(60)), V(kList1), V(G(61))});
  parts.Row({V(kSite), V(G(62)), V(kList1), V(G(63))});

  auto& pairs = img.Table(u"NameValuePair");
  pairs.Guid(u"ListId").Int(u"ItemId").Guid(u"FieldId");
  pairs.Row({V(kList1), Int32(1), V(G(50))});
  return img.Build(706, info);
}

// Builds the image, damages it if asked and stages it under a tag. The order is fixed: info is
// filled by the build, the damage needs info, and it must be in the bytes before StagedRows takes
// them.
struct Image {
  CatalogImage::BuildInfo info;
  std::unique_ptr<StagedRows> s;
  // Each test passes a tag of its own. The damage is on by default, and just the tests that read
  // AllLists by GUID and its fields keep it; the others pass false.
  explicit Image(const std::string& tag, bool damageSecondFields = true) {
    Bytes file = LookupImage(&info);
    if (damageSecondFields) {
      // The second list's tp_Fields: its first record's page overwritten.
      const size_t at = size_t(info.largeValuePages.at(1)) * 8192;
      std::fill(file.begin() + at, file.begin() + at + 8192, uint8_t{0xCD});
    }
    s = std::make_unique<StagedRows>(tag, file);
    // Ties the image's hand to the context of the same StagedRows. The list record test fills in
    // that context later to give the writers their readers and lookups.
    s->img->hand.fsContext = &s->ctx;
  }
  // Tests hold the results for several tables side by side, such as AllWebs, AllLists and
  // AllWebParts, so opening a table must leave the references handed out before usable. The
  // versions test also opens one table twice.
  FileOps& Open(std::u16string_view table) {
    StagedRows::Cursor* c = s->Open(table);
    EXPECT_NE(c, nullptr) << text::ToUtf8(table);
    return *c->ops;
  }
};

// ---- row positions --------------------------------------------------------------------------

TEST(RowPositions, TheStoredSlotIsTheRowsOwnAtSlotZeroAndAtAPagesLastSlot) {
  Image img("lookups-positions", false);
  FileOps& ops = img.Open(u"AllDocVersions");
  ASSERT_EQ(browse::StartAtFirstDataPage(ops), st::kOk);
  std::vector<RowLocation> firstPage;
  const uint32_t page = ops.RowDecoder()->Header().PageId();
  // The visitor returns true to stop and false to go on. Rows of the first page are collected, and
  // the first row of another page ends the walk without being added.
  browse::WalkRows(ops, [&](const RowLocation& at) {
    if (at.page != page) return true;
    firstPage.push_back(at);
    return false;
  });
  // With more than two rows, the first and last slot are different and the last one has a row
  // before it, so the two branches below are both reached.
  ASSERT_GT(firstPage.size(), 2u) << "the table takes several pages";
  const uint16_t last = uint16_t(firstPage.size() - 1);
  EXPECT_EQ(firstPage.front().slot, 0);
  EXPECT_EQ(firstPage.back().slot, last);
  // One row object serves both rounds, since it reads whatever row the reader has decoded last.
  records::SqlData row(ops.Reader());
  for (const RowLocation& at : {firstPage.front(), firstPage.back()}) {
    SCOPED_TRACE(at.slot);
    // Loading the stored location decodes that very row ...
    ASSERT_EQ(browse::LoadRow(ops, at), st::kOk);
    EXPECT_EQ(image::DecodedRowLocation(*ops.RowDecoder()), at);
    const wstr id = browse::ColumnText(row, u"Id");
    // Holds because the first page contains just filler rows in the order they were added: slot 0
    // is G(1000), slot 1 is G(1001).
    EXPECT_EQ(id, T(G(1000 + at.slot)));
    // ... and a found position (slot + 1) stands behind it.
    EXPECT_EQ(image::RowSlotOfFound(image::FoundSlotOf(at.slot)), at.slot);
    // Loads the page at slot + 1 and lets GetRow decode from there. From slot 0 the found position
    // is 1 and yields G(1001); from the last slot it points past the page's rows, so GetRow must
    // not report success.
    ASSERT_EQ(ops.LoadPage(at.file, at.page, image::FoundSlotOf(at.slot)), st::kOk);
    const int32_t next = ops.RowDecoder()->GetRow(image::DbPage::kAllColumns);
    if (at.slot == last) {
      EXPECT_NE(next, st::kOk) << "nothing behind a page's last slot";
    } else {
      ASSERT_EQ(next, st::kOk);
      EXPECT_EQ(browse::ColumnText(row, u"Id"), T(G(1000 + at.slot + 1)));
    }
  }
}

// ---- record helpers -----------------------------------------------------------------------------

TEST(RecordHelpers, LinkListsPopInOrderAndAnEmptyListLeavesTheOutputsAlone) {
  Image img("lookups-links", false);
  FileOps& ops = img.Open(u"AllDocs");
  // Values that no link below carries, so any write by a call on an empty list would show.
  uint16_t file = 77, slot = 78;
  uint32_t page = 79;
  wstr text = u"kept";
  EXPECT_EQ(ops.NextThreadReplyLink(&text, &file, &page, &slot), st::kNoMoreObjects);
  EXPECT_EQ(ops.NextListItemLink(&file, &page, &slot), st::kNoMoreObjects);
  EXPECT_EQ(ops.NextFolderDocumentLink(&file, &page, &slot), st::kNoMoreObjects);
  EXPECT_EQ(ops.NextRelationshipLink(&file, &page, &slot, &text), st::kNoMoreObjects);
  EXPECT_EQ(file, 77);
  EXPECT_EQ(page, 79u);
  EXPECT_EQ(slot, 78);
  EXPECT_EQ(text, u"kept");

  const Guid lower = *guid::Parse(u"{0a0b0c0d-0e0f-4000-8000-0000000000ab}");
  // A link is the GUID's bytes followed by file, page and slot, here 1, 300 and 4.
  image::GuidLink a{guid::ToBytes(lower), {1, 300, 4}};
  image::GuidLink b{{}, {1, 301, 0}};
  ops.Links().threadReplies.PushBack(a);
  // Added second but at the front, so b with page 301 must come out before a with page 300.
  // Popping removes the link, which is why the third call finds nothing.
  ops.Links().threadReplies.PushFront(b);
  EXPECT_EQ(ops.NextThreadReplyLink(&text, &file, &page, &slot), st::kOk);
  EXPECT_EQ(text, u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(page, 301u);
  EXPECT_EQ(ops.NextThreadReplyLink(&text, &file, &page, &slot), st::kOk);
  EXPECT_EQ(text, u"{0A0B0C0D-0E0F-4000-8000-0000000000AB}") << "registry form: braces, upper case";
  EXPECT_EQ(file, 1);
  EXPECT_EQ(page, 300u);
  EXPECT_EQ(slot, 4);
  EXPECT_EQ(ops.NextThreadReplyLink(&text, &file, &page, &slot), st::kNoMoreObjects);

  // The free operations and the release of the indexes empty the lists.
  ops.Links().listItems.PushBack(a);
  ops.Links().relationships.PushBack(a);
  ops.Links().folderDocuments.PushBack(a);
  ops.FreeListItemLinks();
  EXPECT_TRUE(ops.Links().listItems.Empty());
  // FreeListItemLinks has just emptied this list, so it is filled again. Otherwise its check after
  // ReleaseIndexes would pass without ReleaseIndexes doing anything.
  ops.Links().listItems.PushBack(a);
  ops.ReleaseIndexes();
  for (auto* l : {&ops.Links().listItems, &ops.Links().relationships, &ops.Links().folderDocuments})
    EXPECT_TRUE(l->Empty());
}

TEST(RecordHelpers, SavedPositionTextsAndCase) {
  Image img("lookups-saved", false);
  FileOps& ops = img.Open(u"AllDocs");
  EXPECT_EQ(ops.RestorePosition(nullptr), st::kImagePageFailure);
  uint8_t in[image::kSavedPositionBytes];
  // Every byte holds its own index, so the numbers expected below show which offsets each field is
  // read from.
  for (size_t i = 0; i < sizeof in; ++i) in[i] = uint8_t(i);
  ASSERT_EQ(ops.RestorePosition(in), st::kOk);
  uint8_t out[image::kSavedPositionBytes] = {};
  ops.SavePosition(out);
  // The whole block must survive, including the bytes that belong to none of the three fields
  // checked below.
  EXPECT_EQ(0, std::memcmp(in, out, sizeof in));
  // Little-endian reads: file from bytes 16 and 17 (10 11), page from 20 to 23 (14 15 16 17), slot
  // from 24 and 25 (18 19). Bytes 18 and 19 lie between file and page, so the fields are not
  // packed.
  EXPECT_EQ(ops.Browse().saved.file, 0x1110);
  EXPECT_EQ(ops.Browse().saved.page, 0x17161514u);
  EXPECT_EQ(ops.Browse().saved.slot, 0x1918);

  EXPECT_EQ(FileOps::ToUpper(u"{ab-cd}"), u"{AB-CD}");
  struct Case {
    std::u16string text, search, replacement;
    size_t start;
    std::u16string want;
  };
  // The second case has a replacement that contains the search text, so the scan must go on behind
  // what it inserted or it would never end. Start 2 leaves the slash at index 1 alone. An empty
  // search changes nothing. In aaa the match at 0 is used up, and the single a left over gives ba.
  for (const Case& c : std::vector<Case>{{u"a/b/c", u"/", u"%2F", 0, u"a%2Fb%2Fc"},
                                         {u"a/b/c", u"/", u"//", 0, u"a//b//c"},
                                         {u"a/b/c", u"/", u"", 2, u"a/bc"},
                                         {u"abc", u"", u"x", 0, u"abc"},
                                         {u"aaa", u"aa", u"b", 0, u"ba"}}) {
    EXPECT_EQ(browse::WideStringReplaceAll(c.text, c.search.data(), c.search.size(), c.replacement.data(),
                                           c.replacement.size(), c.start),
              c.want)
        << text::ToUtf8(c.text);
  }
}

TEST(RecordHelpers, MarkerWritersPutTheirEntriesAndRefuseNoMemento) {
  Image img("lookups-markers", false);
  FileOps& ops = img.Open(u"AllDocs");
  memento& m = img.s->mem;
  EXPECT_EQ(browse::PutRelationshipFlag(ops, &m, 1), st::kOk);
  EXPECT_EQ(browse::PutRowOrdinalFlag(ops, &m, 2), st::kOk);
  EXPECT_EQ(browse::PutMultipleAttachments(ops, &m, 3), st::kOk);
  EXPECT_EQ(browse::PutMultipleStreams(ops, &m, 4), st::kOk);
  // The id is 4294967298, one that needs more than 32 bits; cut to 32 bits it would show up as 2
  // in the entry.
  EXPECT_EQ(browse::PutMultipleStreamIdBsn(ops, &m, 0x100000002ull, 6), st::kOk);
  EXPECT_EQ(browse::PutMultipleStreamTypeSize(ops, &m, 7, 8), st::kOk);
  EXPECT_EQ(browse::PutSiteCollectionMetadataXml(ops, &m, u"<x/>"), st::kOk);
  // Compares the full list, so number, name, kind and order of the entries all count.
  // RowlationshipFlag is the spelling the entry carries. The XML is stored as UTF-16 bytes without
  // a terminator: 4 characters, 8 bytes.
  EXPECT_EQ(EntryLines(m), (std::vector<std::string>{
                               "0x30010 RowlationshipFlag= number 1",
                               "0x3000F RowOrdinalFlag= number 2",
                               "0x30003 MultipleAttachments= number 3",
                               "0x30004 MultipleStreams= number 4",
                               "0x30005 MultipleStreamID= number 4294967298",
                               "0x30006 MultipleStreamBSN= number 6",
                               "0x30007 MultipleStreamTYPE= number 7",
                               "0x30008 MultipleStreamSize= number 8",
                               "0x301C3 SiteCollMetadataXml= binary 8 bytes 3c 00 78 00 2f 00 3e 00",
                           }));
  // No memento: the lookups' failure for the first writers, the writer's own
  // answer for the markers.
  EXPECT_EQ(browse::PutRelationshipFlag(ops, nullptr, 1), st::kImagePageFailure);
  EXPECT_EQ(browse::PutWebPartsXml(ops, nullptr, u"<x/>"), st::kImagePageFailure);
  EXPECT_EQ(browse::PutSiteCollectionMetadataXml(ops, nullptr, u"<x/>"), st::kImagePageFailure);
  EXPECT_EQ(browse::PutItemRecord(ops, nullptr, nullptr, 0), st::kImagePageFailure);
  // The one writer in this group that answers kBadParameter, so a caller cannot test for a single
  // code to recognize an absent memento.
  EXPECT_EQ(browse::PutMultipleStreams(ops, nullptr, 1), st::kBadParameter);
  EXPECT_EQ(browse::PutSourceVersion(ops, nullptr, u"15.0"), st::kImagePageFailure);
}

TEST(RecordHelpers, AListItemFromASavedRowThatCannotBeLoadedWritesNothing) {
  Image img("lookups-savedrow", false);
  FileOps& items = img.Open(u"AllUserData");
  memento& m = img.s->mem;
  items.Browse().saved.file = 1;
  items.Browse().saved.page = 0x7FFFFFF0;  // beyond the image
  records::SqlData row(items.Reader());
  // The row comes from Browse().saved, not from an argument, which is why the test sets that state
  // first. The load has to succeed before the first entry is written, or the memento would keep
  // half an item.
  EXPECT_EQ(browse::PutListItemFromSavedRow(items, &m, &row, nullptr, nullptr, 0, nullptr), st::kImagePageFailure);
  EXPECT_TRUE(EntryLines(m).empty());
}

// ---- documents, versions and streams ---------------------------------------------------------

TEST(DocumentLookups, PathsAndFoldersCompareNamesWithoutCaseAndIdsExactly) {
  Image img("lookups-docs", false);
  FileOps& docs = img.Open(u"AllDocs");
  ASSERT_EQ(browse::StartAtFirstDataPage(docs), st::kOk);
  const uint16_t file0 = docs.FirstDataFile();
  const uint32_t page0 = docs.FirstDataPageId();
  struct Case {
    std::u16string dir, leaf;
    int32_t want;
    // Compared for found rows only; the 0 in the failing case is a filler.
    uint16_t slot;
  };
  for (const Case& c : std::vector<Case>{{u"shared documents", u"a.DOCX", st::kOk, 1},
                                         {u"Shared Documents", u"A.docx", st::kOk, 1},
                                         {u"Shared Document", u"A.docx", st::kImagePageFailure, 0},
                                         {u"Shared Documents/Folder", u"", st::kOk, 2}}) {
    SCOPED_TRACE(text::ToUtf8(c.dir));
    // File and page go in as the start of the search and come back as the place of the match, so
    // each case sets them anew. Otherwise it would start where the one before ended.
    uint16_t file = file0, slot = 0;
    uint32_t page = page0;
    EXPECT_EQ(browse::FindDocumentByPath(docs, c.dir, c.leaf, &file, &page, &slot), c.want);
    if (c.want == st::kOk) {
      EXPECT_EQ(slot, c.slot);
    }
  }
  uint16_t file = file0, slot = 0;
  uint32_t page = 0;
  // The path does exist, at slot 0 of the first data page, so the failure comes from the start
  // page and not from the names.
  EXPECT_EQ(browse::FindDocumentByPath(docs, u"Other", u"a.docx", &file, &page, &slot), st::kImagePageFailure)
      << "page 0 answers at once";
  // Folders in a list: the list id compares as a name too.
  page = page0;
  EXPECT_EQ(browse::FindFolderInList(docs, u"SHARED DOCUMENTS", &file, &page, &slot, Lower(T(kList1))), st::kOk);
  EXPECT_EQ(slot, 1);
  file = 0;
  EXPECT_EQ(browse::FindFolderInList(docs, u"Other", &file, &page, &slot, T(kList1)), st::kImagePageFailure);
}

TEST(DocumentLookups, VersionsAreFoundBy32BitNumbersWithAndWithoutTheIndex) {
  Image img("lookups-versions", false);
  // Both rounds expect the same answers; the index may change how a row is found but not which
  // one.
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "from the index" : "from the first data page");
    FileOps& v = img.Open(u"AllDocVersions");
    if (indexed) {
      ASSERT_EQ(v.BuildGuidIndex(u"Id", int(image::GuidIndexKind::Versions)), st::kOk);
    }
    struct Case {
      wstr id;
      int32_t version;
      bool ui;
      int32_t want;
    };
    // The flag picks the column: true compares UIVersion, false compares Version. For Version 64
    // two rows of kDoc qualify and either would pass the checks. 1536 is a number no row has. The
    // lower-case id fails, since ids here compare exactly, unlike the names of a path.
    for (const Case& c : std::vector<Case>{{T(kDoc), 32768, true, st::kOk},    // 64.0
                                           {T(kDoc), 32769, true, st::kOk},
                                           {T(kDoc), 64, false, st::kOk},
                                           {T(kDoc), 1536, true, st::kImagePageFailure},
                                           {Lower(T(kDoc)), 512, true, st::kImagePageFailure},
                                           {T(kOtherDoc), 32768, true, st::kOk}}) {
      SCOPED_TRACE(c.version);
      // Clears what the case before left, so that the row loaded below comes from this search.
      v.Browse().foundPage = 0;
      ASSERT_EQ(browse::FindDocumentVersion(v, c.id, c.version, c.ui), c.want);
      if (c.want != st::kOk) continue;
      // The found position (slot + 1) comes back to the row behind the match.
      const image::BrowseCursorState& b = v.Browse();
      // foundSlot is one more than the row's slot, so it is converted back first. Used as it is,
      // it would load the row after the match.
      ASSERT_EQ(browse::LoadRow(v, {b.foundFile, b.foundPage, image::RowSlotOfFound(b.foundSlot)}), st::kOk);
      records::SqlData row(v.Reader());
      EXPECT_EQ(browse::ColumnText(row, u"Id"), c.id);
      EXPECT_EQ(browse::ColumnInt(row, c.ui ? u"UIVersion" : u"Version"), c.version);
    }
    // The next version of the document from the found position, then only
    // the next row.
    ASSERT_EQ(browse::FindDocumentVersion(v, T(kDoc), 512, true), st::kOk);
    // A copy, not a reference as in the loop above, so the position stays the same even if later
    // calls write to Browse().
    const image::BrowseCursorState b = v.Browse();
    uint32_t version = 0;
    // The found slot already points one past the row of 512, so starting exactly there gives the
    // next row, 1024. Passing the matched row's own slot would give 512 again.
    ASSERT_EQ(browse::GetDocumentVersionAt(v, T(kDoc), &version, true, b.foundFile, b.foundPage, b.foundSlot, true),
              st::kOk);
    EXPECT_EQ(version, 1024u);
    // With the first flag false the position arguments do not count and the cursor moves on one
    // row, from 1024 to 32768. The row after that is 32769 of kDoc, so the request for kOtherDoc
    // below fails although that document has a row further on.
    EXPECT_EQ(browse::GetDocumentVersionAt(v, T(kDoc), &version, false, 0, 0, 0, true), st::kOk);
    EXPECT_EQ(version, 32768u);
    EXPECT_EQ(browse::GetDocumentVersionAt(v, T(kOtherDoc), &version, false, 0, 0, 0, true), st::kImagePageFailure)
        << "only the row after the current one is tested";
    // With the flag true the call walks on until the document matches. kFirstDataPage stands for
    // the table's start, so no real page number is needed.
    EXPECT_EQ(browse::GetDocumentVersionAt(v, T(kOtherDoc), &version, true, 0, FileOps::kFirstDataPage, 0, true),
              st::kOk);
    EXPECT_EQ(version, 32768u);
    // A walk from a given row goes on over the next pages, also on a cursor
    // whose last walk (the index's scan) ran to the table's end.
    ASSERT_EQ(browse::GetDocumentVersionAt(v, T(kDoc), &version, true, v.FirstDataFile(), v.FirstDataPageId(), 0, true),
              st::kOk);
    EXPECT_EQ(version, 512u);
    EXPECT_NE(v.Browse().foundPage, v.FirstDataPageId()) << "the document's rows lie on a later page";
  }
}

TEST(DocumentLookups, StreamsByLinkEntryHistoryVersionAndRememberedStream) {
  Image img("lookups-streams", false);
  FileOps& links = img.Open(u"DocsToStreams");
  ASSERT_EQ(links.LoadDocsToStreams(), st::kOk);
  const wstr site = T(kSite), doc = T(kDoc);
  image::DocStreamEntry e;
  // The entry is the row that the BSN searches below measure against: BSN 5, StreamId 1. History
  // version 1 has no row, hence no entry.
  ASSERT_TRUE(browse::FindDocsToStreamsRow(links, site, doc, 0, &e));
  EXPECT_EQ(e.at.slot, 0) << "the entry is the table's first row";
  EXPECT_FALSE(browse::FindDocsToStreamsRow(links, site, doc, 1, &e));

  // The entry at slot 0 gives its own stream.
  uint64_t bsn = 5, stream = 0;
  // bsn is input and output. A BSN that some row of the history version has gives that row's
  // StreamId: 5 gives 1, and 9 gives 2.
  EXPECT_EQ(browse::GetMultipleStreamIds(links, site, doc, &bsn, &stream, 0), st::kOk);
  EXPECT_EQ(stream, 1u);
  bsn = 9;
  EXPECT_EQ(browse::GetMultipleStreamIds(links, site, doc, &bsn, &stream, 0), st::kOk);
  EXPECT_EQ(stream, 2u);
  // A BSN that no row has remembers the stream below the entry's BSN; a BSN
  // below the entry's gets it once, then no more.
  bsn = 6;
  // This failing call matters for the next one: while looking for 6 it passes the row with BSN 3
  // and keeps it. Asking with 1, below the entry's 5, then hands out BSN 3 and stream 7 and uses
  // them up, so the order of these calls must not change.
  EXPECT_EQ(browse::GetMultipleStreamIds(links, site, doc, &bsn, &stream, 0), st::kNoMoreObjects);
  bsn = 1;
  stream = 0;
  EXPECT_EQ(browse::GetMultipleStreamIds(links, site, doc, &bsn, &stream, 0), st::kOk);
  EXPECT_EQ(bsn, 3u);
  EXPECT_EQ(stream, 7u);
  bsn = 1;
  EXPECT_EQ(browse::GetMultipleStreamIds(links, site, doc, &bsn, &stream, 0), st::kNoMoreObjects);
  EXPECT_EQ(browse::GetMultipleStreamIds(links, site, T(kOtherDoc), &bsn, &stream, 0), st::kNoMoreObjects);

  // The stream of StreamId 1: same BSN, or the next one.
  bool same = false;
  bsn = 5;
  EXPECT_EQ(browse::GetDocStreamByHistVersion(links, site, doc, 0, &bsn, &same), st::kOk);
  EXPECT_TRUE(same);
  EXPECT_EQ(bsn, 5u);
  bsn = 4;
  // The entry's BSN is 5, not 4, so same turns false and bsn comes back as 6, one above the
  // entry's.
  EXPECT_EQ(browse::GetDocStreamByHistVersion(links, site, doc, 0, &bsn, &same), st::kOk);
  EXPECT_FALSE(same);
  EXPECT_EQ(bsn, 6u);
  // A plain 1, not one of the named status codes, so callers must compare for it separately.
  EXPECT_EQ(browse::GetDocStreamByHistVersion(links, site, doc, 2, &bsn, &same), 1) << "no entry";

  // The largest BSN of a history version; the end of the table answers.
  bsn = 0;
  // Of 5, 3 and 9 the largest is 9. The walk has to read to the end to know that, so
  // kNoMoreObjects is the answer of a successful search here, while a history version without rows
  // gives kImagePageFailure.
  EXPECT_EQ(browse::FindDocStreamByHistVersion(links, site, 0, doc, &bsn), st::kNoMoreObjects);
  EXPECT_EQ(bsn, 9u);
  EXPECT_EQ(browse::FindDocStreamByHistVersion(links, site, 3, doc, &bsn), st::kImagePageFailure);

  // Every row of a history version into the memento.
  memento& m = img.s->mem;
  EXPECT_EQ(browse::PutDocsToStreamsHistory(links, nullptr, site, doc, 0), st::kImagePageFailure);
  EXPECT_EQ(browse::PutDocsToStreamsHistory(links, &m, site, doc, 4), st::kOk);
  const std::vector<std::string> lines = EntryLines(m);
  // Looks for one line rather than comparing the list, because a row writes more than its BSN. 12
  // occurs in history version 4 only, so it also shows that the right row was picked.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "0x3000D DocsToStreamBSN= number 12"), lines.end())
      << ::testing::PrintToString(lines);
}

TEST(DocumentLookups, StreamInfoByDocumentAndBsn) {
  Image img("lookups-streaminfo", false);
  for (bool indexed : {false, true}) {
    FileOps& s = img.Open(u"DocStreams");
    if (indexed) {
      ASSERT_EQ(s.BuildGuidIndex(u"DocId", int(image::GuidIndexKind::Documents)), st::kOk);
    }
    int32_t size = 0, type = 0;
    EXPECT_EQ(browse::GetDocStreamInfo(s, T(kDoc), 5, &size, &type), st::kOk);
    EXPECT_EQ(size, 500);
    EXPECT_EQ(type, 3);
    // BSN 4 lies between the two streams of kDoc, so the search must match exactly and not settle
    // for a neighbour. The answer is kNoMoreObjects, not kImagePageFailure.
    EXPECT_EQ(browse::GetDocStreamInfo(s, T(kDoc), 4, &size, &type), st::kNoMoreObjects);
  }
}

// ---- lists, webs and items ---------------------------------------------------------------------

TEST(ListLookups, RowsByGuidInBracesAnyCase) {
  Image img("lookups-lists");
  FileOps& lists = img.Open(u"AllLists");
  ASSERT_EQ(lists.BuildGuidIndex(u"tp_ID", int(image::GuidIndexKind::Lists)), st::kOk);
  const wstr id = T(kList1);
  struct Case {
    wstr text;
    int kind;
    int32_t want;
  };
  // Case does not matter but the braces do: substr(1, 36) is the same id without them and fails.
  // The last two cases use an id that exists and fail by the kind alone, because the index was
  // built for lists, which kind 1 asks for.
  for (const Case& c : std::vector<Case>{{id, 1, st::kOk},
                                         {Lower(id), 1, st::kOk},
                                         {id.substr(1, 36), 1, st::kImagePageFailure},
                                         {u"{not-a-guid-at-all-not-a-guid-at-all}", 1, st::kImagePageFailure},
                                         {T(G(99)), 1, st::kImagePageFailure},
                                         {id, 4, st::kImagePageFailure},
                                         {id, 2, st::kImagePageFailure}}) {
    SCOPED_TRACE(text::ToUtf8(c.text));
    // Start values that are no answer: page must still be 9 after a failure, and slot must have
    // become 0 after a success.
    uint16_t file = 9, slot = 9;
    uint32_t page = 9;
    EXPECT_EQ(browse::GetRowLocationByGuid(lists, c.text, &file, &page, &slot, c.kind), c.want);
    if (c.want == st::kOk) {
      EXPECT_EQ(slot, 0);
    } else {
      EXPECT_EQ(page, 9u) << "outputs only when found";
    }
  }
  wstr text;
  EXPECT_EQ(browse::GetListTitle(lists, &text, Lower(id)), st::kOk);
  EXPECT_EQ(text, u"Shared Documents");
  EXPECT_EQ(browse::GetListTemplate(lists, Lower(id), &text), st::kOk);
  EXPECT_EQ(text, u"doclib");
  wstr root, title;
  uint16_t tmpl = 0, ordinal = 0;
  // Set to 5 so that the 0 expected for flags has to be written by the call and cannot be a
  // leftover.
  uint32_t flags = 5, base = 5;
  // The outputs for flags, base and title are optional. This call leaves out the first two, the
  // next one the title.
  EXPECT_EQ(browse::GetListInfo(lists, id, &root, &tmpl, &ordinal, nullptr, nullptr, &title), st::kOk);
  EXPECT_EQ(root, u"Shared Documents");
  EXPECT_EQ(tmpl, 101);
  EXPECT_EQ(ordinal, 7);
  EXPECT_EQ(title, u"Shared Documents");
  EXPECT_EQ(browse::GetListInfo(lists, id, &root, &tmpl, &ordinal, &flags, &base, nullptr), st::kOk);
  EXPECT_EQ(flags, 0u) << "a missing column reads 0";
  EXPECT_EQ(browse::GetListInfo(lists, T(G(99)), &root, &tmpl, &ordinal, nullptr, nullptr, nullptr),
            st::kImagePageFailure);
}

TEST(ListLookups, ListFieldsComeBackWholeOrNotAtAll) {
  Image img("lookups-fields");
  FileOps& lists = img.Open(u"AllLists");
  ASSERT_EQ(lists.BuildGuidIndex(u"tp_ID", int(image::GuidIndexKind::Lists)), st::kOk);
  uint8_t* fields = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(browse::GetListFields(lists, T(kList1), &fields, &size), st::kOk);
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(size, uint32_t(kFieldsBytes));
  EXPECT_EQ(Bytes(fields, fields + size), Pattern(kFieldsBytes, 1));
  // The buffer belongs to the caller and is released with free, so GetListFields must allocate it
  // to match.
  std::free(fields);
  // A pointer that is not null but never read or freed. The failing call must replace it by null,
  // and size by 0, so that a caller who frees afterwards does no harm.
  fields = reinterpret_cast<uint8_t*>(1);
  size = 1;
  EXPECT_EQ(browse::GetListFields(lists, T(kList2), &fields, &size), st::kImagePageFailure) << "a damaged value";
  EXPECT_EQ(fields, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(ListLookups, ItemInfoSiteDeletionAndNameValuePairs) {
  Image img("lookups-items", false);
  FileOps& items = img.Open(u"AllUserData");
  ASSERT_EQ(browse::StartAtFirstDataPage(items), st::kOk);
  const RowLocation second{items.FirstDataFile(), items.FirstDataPageId(), 1};
  wstr guidText, ordering, thread, leaf, folder, docId;
  // The result is the item's tp_ID itself, with -1 for failure, instead of a status code. As a
  // side effect the row's position and its attachment flag stay in Browse().
  EXPECT_EQ(browse::GetListItemInfo(items, second.file, second.page, second.slot, &guidText, &ordering, &thread, &leaf,
                                    &folder, &docId),
            70000);
  EXPECT_EQ(guidText, T(G(42)));
  EXPECT_EQ(ordering, u"b");
  EXPECT_EQ(thread, u"0xab01");
  EXPECT_EQ(leaf, u"70000_.000");
  EXPECT_EQ(folder, u"Lists/L");
  EXPECT_EQ(docId, T(G(43)));
  EXPECT_EQ(items.Browse().saved.page, second.page);
  EXPECT_EQ(items.Browse().saved.slot, 1);
  EXPECT_EQ(items.Browse().hasAttachment, 1);
  EXPECT_EQ(browse::GetListItemInfo(items, 1, 0x7FFFFFF0, 0, &guidText, &ordering, &thread, &leaf, &folder, &docId),
            -1);
  EXPECT_EQ(items.Browse().saved.page, 0u) << "cleared by every search";

  FileOps& deleted = img.Open(u"SiteDeletion");
  // False covers both a site that is not deleted and a set that has not been loaded, so
  // LoadSiteDeletion must run before the answer means anything.
  EXPECT_FALSE(browse::IsSiteDeleted(deleted, T(kSite))) << "no set yet";
  ASSERT_EQ(deleted.LoadSiteDeletion(), st::kOk);
  EXPECT_TRUE(browse::IsSiteDeleted(deleted, T(kSite)));
  EXPECT_TRUE(browse::IsSiteDeleted(deleted, Lower(T(kSite))));
  EXPECT_FALSE(browse::IsSiteDeleted(deleted, T(G(99))));

  FileOps& pairs = img.Open(u"NameValuePair");
  ASSERT_EQ(pairs.LoadNameValuePair(), st::kOk);
  EXPECT_EQ(browse::PutNameValuePairs(pairs, Lower(T(kList1)), 1, nullptr), st::kOk) << "no memento";
  // Item 2 has no pair, which counts as success with nothing written. The pair of item 1 went
  // nowhere because that call had no memento, so the memento must still be empty.
  EXPECT_EQ(browse::PutNameValuePairs(pairs, T(kList1), 2, &img.s->mem), st::kOk);
  EXPECT_TRUE(EntryLines(img.s->mem).empty());
}

TEST(ListLookups, WebsAndTheWebPartsOfAListOrAPage) {
  Image img("lookups-webs", false);
  FileOps& webs = img.Open(u"AllWebs");
  // The result is the template number and not a status, so 0 is what a caller sees when the web
  // cannot be looked up.
  EXPECT_EQ(browse::GetWebTemplate(webs, T(kWeb)), 0) << "no index yet";
  ASSERT_EQ(webs.BuildGuidIndex(u"Id", int(image::GuidIndexKind::Webs)), st::kOk);
  EXPECT_EQ(browse::GetWebTemplate(webs, Lower(T(kWeb))), 53);
  wstr scope;
  EXPECT_EQ(browse::GetWebScopeId(webs, &scope, T(kWeb)), st::kOk);
  EXPECT_EQ(scope, T(G(21)));
  memento& m = img.s->mem;
  EXPECT_EQ(browse::PutCategoryParentWeb(webs, T(kWeb), nullptr), st::kImagePageFailure);
  EXPECT_EQ(browse::PutCategoryParentWeb(webs, T(G(99)), &m), st::kImagePageFailure);
  ASSERT_EQ(browse::PutCategoryParentWeb(webs, T(kWeb), &m), st::kOk);
  EXPECT_EQ(EntryLines(m), (std::vector<std::string>{"0x3007F CatParentWebId= text \"" + text::ToUtf8(T(kWeb)) + "\"",
                                                     "0x30080 CatParentsFullUrl= text \"sites/team\""}));

  FileOps& lists = img.Open(u"AllLists");
  ASSERT_EQ(lists.BuildGuidIndex(u"tp_ID", int(image::GuidIndexKind::Lists)), st::kOk);
  FileOps& parts = img.Open(u"AllWebParts");
  ASSERT_EQ(parts.LoadWebPartIndex(), st::kOk);
  // Each search gets a fresh memento, so the counts below belong to a single call and not to
  // img.s->mem, which already holds the entries of the parent web.
  memento none(nullptr);
  EXPECT_EQ(browse::PutWebPartsOfList(parts, T(kList2), &none, &lists), st::kOk);
  EXPECT_TRUE(EntryLines(none).empty()) << "a list without web parts";
  EXPECT_EQ(browse::PutWebPartsOfList(parts, T(kList1), nullptr, &lists), st::kImagePageFailure);
  // Keeps the lines that start with this entry number. The trailing space belongs to the prefix,
  // so a longer number that begins alike would not count.
  auto webPartIds = [](memento& mm) {
    std::vector<std::string> ids;
    for (const std::string& l : EntryLines(mm))
      if (l.rfind("0x301D5 ", 0) == 0) ids.push_back(l);
    return ids;
  };
  memento both(nullptr);
  EXPECT_EQ(browse::PutWebPartsOfList(parts, Lower(T(kList1)), &both, &lists), st::kOk);
  EXPECT_EQ(webPartIds(both).size(), 2u);
  memento one(nullptr);
  // Page G(63) carries just the second web part, G(62). A search by site alone would return both.
  EXPECT_EQ(browse::PutWebPartsOfPage(parts, T(kSite), T(G(63)), &one), st::kOk);
  ASSERT_EQ(webPartIds(one).size(), 1u);
  EXPECT_NE(webPartIds(one)[0].find(text::ToUtf8(T(G(62)))), std::string::npos);
  EXPECT_EQ(browse::PutWebPartsOfPage(parts, T(kSite), T(G(63)), nullptr), st::kImagePageFailure);
  // The memento is needed only once there is something to write: without a match null is accepted,
  // while the call before, with a match, fails.
  EXPECT_EQ(browse::PutWebPartsOfPage(parts, T(kSite), T(G(99)), nullptr), st::kOk) << "no web part of the page";
}

// ---- event receivers and side records -----------------------------------------------------------

TEST(EventReceivers, AHostsReceiversOfOneTypeOnceEachInRowOrderWithWholeBytes) {
  Image img("lookups-receivers", false);
  FileOps& receivers = img.Open(u"EventReceivers");
  std::vector<records::EventReceiverRecord> out;
  // This status comes back in every case here, also after receivers were delivered. Callers have
  // to look at the output vector to tell whether any were found.
  EXPECT_EQ(browse::PutEventReceivers(receivers, T(kList1), 2, &out), st::kNoMoreObjects);
  EXPECT_TRUE(out.empty()) << "no index yet";
  ASSERT_EQ(browse::LoadEventReceiverIndex(receivers), st::kOk);
  {
    auto [b, e] = receivers.Indexes()->eventReceivers->equal_range(T(kList1));
    // Three, because the index is keyed by host id alone and includes the receiver of host type 1.
    // The type is applied later, when the receivers are put out.
    ASSERT_EQ(std::distance(b, e), 3);
    EXPECT_LT(b->second.at.page, std::prev(e)->second.at.page) << "the list's receivers span two pages";
  }
  EXPECT_EQ(browse::PutEventReceivers(receivers, T(kList1), 2, &out), st::kNoMoreObjects);
  // The match of host type 1 is left out, and moving between the two pages must neither repeat nor
  // lose a receiver.
  ASSERT_EQ(out.size(), 2u) << "each receiver once";
  EXPECT_EQ(out[0].EventName, u"ItemAdded");
  EXPECT_EQ(out[1].EventName, u"ItemUpdated");
  EXPECT_EQ(out[0].SequenceNumber, 1);
  EXPECT_EQ(out[0].HostType, 2);
  EXPECT_EQ(out[0].HostId, T(kList1));
  EXPECT_TRUE(out[0].Id.empty());
  EXPECT_EQ(Bytes(out[0].SourceId.data(), out[0].SourceId.data() + out[0].SourceId.size()), (Bytes{1, 2, 3}));
  EXPECT_EQ(out[0].ContextType.size(), 0u);
  EXPECT_EQ(Bytes(out[1].SourceId.data(), out[1].SourceId.data() + out[1].SourceId.size()),
            Pattern(kFieldsBytes, 3));
  EXPECT_EQ(out[1].ContextType.size(), 2u);
  EXPECT_EQ(out[1].ContextId.size(), 0u) << "a column the table lacks stays empty";
  // Emptied by hand so that the next count covers just one call, whether or not the function
  // appends.
  out.clear();
  EXPECT_EQ(browse::PutEventReceivers(receivers, T(kList1), 1, &out), st::kNoMoreObjects);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].EventName, u"WebDeleting");
  out.clear();
  EXPECT_EQ(browse::PutEventReceivers(receivers, Lower(T(kList1)), 2, &out), st::kNoMoreObjects);
  EXPECT_TRUE(out.empty()) << "host ids compare exactly";

  wstr source = u"kept";
  uint32_t entity = 3;
  FileOps& plus = img.Open(u"AllListsPlus");
  ASSERT_EQ(plus.LoadAllListsPlus(), st::kOk);
  EXPECT_TRUE(browse::GetExternalListInfo(plus, T(kList1), &source, &entity));
  EXPECT_EQ(source, u"bcs source");
  EXPECT_EQ(entity, 7u);
  // kList2 has no row in this table. The values of kList1 stay in the outputs, so callers must go
  // by the returned bool.
  EXPECT_FALSE(browse::GetExternalListInfo(plus, T(kList2), &source, &entity));
  EXPECT_EQ(entity, 7u) << "outputs untouched";
  wstr a, b;
  uint32_t x = 1, y = 2;
  EXPECT_EQ(browse::FindContentTypeUsage(plus, T(kList1), &a, &b, &x, &y), 0);
}

TEST(EventReceivers, TheListRecordCarriesReceiversAndTheExternalBindingThroughTheLookups) {
  // Built without damage, since the record written below is that of kList2, whose tp_Fields would
  // otherwise be overwritten.
  Image img("lookups-listrecord", false);
  FileOps& lists = img.Open(u"AllLists");
  ASSERT_EQ(lists.BuildGuidIndex(u"tp_ID", int(image::GuidIndexKind::Lists)), st::kOk);
  FileOps& receivers = img.Open(u"EventReceivers");
  ASSERT_EQ(browse::LoadEventReceiverIndex(receivers), st::kOk);
  FileOps& plus = img.Open(u"AllListsPlus");
  ASSERT_EQ(plus.LoadAllListsPlus(), st::kOk);
  // A local that the context merely points to, so it has to live as long as PutListRecord is
  // called. The three readers are wired in after their indexes are loaded, because the lookups
  // find nothing without them.
  browse::ImageLookups lookups;
  itemfs::V2BContext& ctx = img.s->ctx;
  ctx.lookups = &lookups;
  ctx.isSps2010 = 1;
  ctx.listsReader = &lists;
  ctx.allListsPlusReader = &plus;
  ctx.eventReceiversReader = &receivers;
  memento& m = img.s->mem;
  // kList2 has one event receiver but no external binding, so the record shows both paths: a
  // receiver entry with its name, and the binding's entries written with 0 and an empty text
  // rather than left out.
  ASSERT_EQ(browse::PutListRecord(lists, T(kList2), &m, 0, nullptr), st::kOk);
  const std::vector<std::string> lines = EntryLines(m);
  // Counts lines by their beginning and expects exactly one of each, so an entry written twice
  // fails as well as one not written.
  auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("0x3019B EntityId= number 0"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(count("0x3019C DataSource= text \"\""), 1);
  EXPECT_EQ(count("0x30052 EventReceiver_EventName= text \"ItemDeleted\""), 1);
  EXPECT_EQ(browse::PutListRecord(lists, T(kList2), nullptr, 0, nullptr), st::kImagePageFailure);
}

}  // namespace
