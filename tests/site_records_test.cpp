// Site-collection item records, user-profile fragments, the web parts of
// restored pages and the recorded page paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/engine/memento.h"
#include "common/status.h"
#include "farm/resource_dle.h"
#include "itemfs/site_collection_records.h"
#include "itemfs/site_web_parts.h"
#include "itemfs/target_resolution.h"
#include "itemfs/v2b_context.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"
#include "support/memento_rows.h"

namespace {

namespace tok = records::tok;
using records::SpsObject;
using testsupport::MementoRow;

// Ids come from the token tables as int and are widened here. Values travel as unsigned 64-bit
// numbers, so a negative integer is passed as its two's complement, such as uint64_t(-7), and has
// to come back as -7 when read into a 32-bit column.
MementoRow Num(int id, uint64_t v) { return MementoRow::Number(uint32_t(id), v); }
MementoRow Txt(int id, wstr v) { return MementoRow::Text(uint32_t(id), std::move(v)); }
MementoRow Bin(int id, std::vector<uint8_t> v) { return MementoRow::Binary(uint32_t(id), std::move(v)); }
// Copies the eight bytes of the double in the machine's own order. The memcpy keeps the exact bit
// pattern, so the tests can compare floats with plain equality.
std::vector<uint8_t> DoubleBytes(double d) {
  std::vector<uint8_t> b(sizeof d);
  std::memcpy(b.data(), &d, sizeof d);
  return b;
}

// A staged source's handle with its item-restore context.
struct Handle {
  // Links the file handle to the object handle and that to the resource and the context, the chain
  // the functions under test follow. The links point at members of this object, so a Handle must
  // not be copied or moved.
  Handle() {
    ctx = itemfs::NewV2BContext();
    dle.os_id = 'G';
    hand.dle = &dle;
    hand.fsContext = ctx;
    file.hand = &hand;
  }
  // Tests hang strings and vectors made with new on the context and delete none of them, so they
  // are left to this release.
  ~Handle() { itemfs::ReleaseV2BContext(ctx); }
  itemfs::V2BContext* ctx;
  GENERIC_DLE dle{};
  FSYS_HAND_STRUCT hand{};
  _FILE_HAND_STRUCT file{};
};

// ---- site-collection item records ------------------------------------------------------------

TEST(SiteCollectionRecords, TwoItemsComeBackAsTheyWereRead) {
  Handle h;
  memento m(nullptr);
  const std::vector<uint8_t> meta(100, 0x4D);
  // The rows are one flat sequence with no separator: the second DocsId is where the second item
  // begins. The items differ on purpose in which columns they carry, so a value leaking from one
  // into the other would show.
  ASSERT_EQ(testsupport::BuildMemento(
                m, {Txt(tok::DocsId, u"{D1}"), Txt(tok::DirName, u"sites/a/Lists/TaxonomyHiddenList"),
                    Txt(tok::LeafName, u"1_.000"), Txt(tok::DocsListId, u"{TAXONOMY}"), Num(tok::MetaInfoSize, 1 << 20),
                    Bin(tok::MetaInfoStream, meta), Num(tok::kInt.Id(1), uint64_t(-1)), Num(tok::kInt.Id(2), 0),
                    Num(tok::kInt.Id(3), uint64_t(-7)), Bin(tok::kFloat.Id(1), DoubleBytes(0.0)),
                    Num(tok::tp_ItemOrder, 1200), Txt(tok::tp_GUID, u"{G1}"),
                    Txt(tok::DocsId, u"{D2}"), Txt(tok::LeafName, u"2_.000"), Txt(tok::DocsListId, u"{OTHER}"),
                    Num(tok::kInt.Id(1), 0), Bin(tok::kFloat.Id(2), DoubleBytes(2.5)), Txt(tok::tp_GUID, u"{G2}")}),
            0);
  SpsObject reader(&h.hand, &m);
  reader.list.tp_ACLSize = 10000;  // more than the ACL holds
  reader.list.tp_ACL[4095] = 0xAC;
  reader.web.Title = u"Root";
  ASSERT_EQ(itemfs::SaveSiteCollectionRecords(&h.file, &reader), 0);
  ASSERT_NE(h.ctx->siteCollectionRecords, nullptr);
  ASSERT_EQ(h.ctx->siteCollectionRecords->size(), 2u);
  ASSERT_NE(h.ctx->sourceTaxonomyHiddenListId, nullptr);
  EXPECT_EQ(*h.ctx->sourceTaxonomyHiddenListId, u"{TAXONOMY}");

  const itemfs::SiteCollectionRecord& first = *(*h.ctx->siteCollectionRecords)[0];
  // The recorded size stays 10000 as read, while the copied bytes stop at 4096, the room in the
  // array. Byte 4095 is the last one copied, which is why the marker 0xAC sits there.
  EXPECT_EQ(first.tp_ACLSize, 10000);
  EXPECT_EQ(first.listAcl.size(), 4096u);
  // The declared size of 1048576 and the 100 bytes really present are kept apart. Code that copies
  // the stream must go by the byte count, not by MetaInfoSize.
  EXPECT_EQ(first.MetaInfoSize, 1 << 20);
  EXPECT_EQ(first.metaInfo.bytes.size(), 100u);

  // Each record into a fresh object equals the item as the reader read it.
  uint32_t pos = 0;
  // A second reader walks the same memento from position 0. ReadListItem moves pos on to the next
  // item, so the records must lie in the vector in memento order for the comparison to hold.
  SpsObject expected(&h.hand, &m);
  for (const itemfs::SiteCollectionRecord* r : *h.ctx->siteCollectionRecords) {
    SCOPED_TRACE(text::ToUtf8(r->DocsId));
    ASSERT_EQ(expected.ReadListItem(&m, false, &pos), 0);
    // This object has no memento, so whatever it holds after the load came from the record.
    SpsObject o(&h.hand, nullptr);
    ASSERT_EQ(itemfs::LoadSiteCollectionRecord(r, nullptr, &o), 0);
    EXPECT_EQ(o.doc.DocsId, expected.doc.DocsId);
    EXPECT_EQ(o.doc.LeafName, expected.doc.LeafName);
    EXPECT_EQ(o.item.tp_GUID, expected.item.tp_GUID);
    EXPECT_EQ(o.web.Title, u"Root");
    for (size_t k = 0; k < records::kUserInts; ++k) EXPECT_EQ(o.columns.ints[k], expected.columns.ints[k]) << k;
    // The value alone can't tell a float sent as 0.0 from one that was never sent, so the read
    // flag is compared with it.
    for (size_t k = 0; k < records::kUserFloats; ++k) {
      EXPECT_EQ(o.columns.floats[k], expected.columns.floats[k]) << k;
      EXPECT_EQ(o.columns.floatRead[k], expected.columns.floatRead[k]) << k;
    }
    EXPECT_EQ(o.item.tp_ItemOrder, expected.item.tp_ItemOrder);
    EXPECT_EQ(o.doc.MetaInfoSize, expected.doc.MetaInfoSize);
    // The second item has no copy of its own (the reader keeps only the first one's count).
    ASSERT_EQ(o.doc.MetaInfoStream.empty(), expected.doc.MetaInfoStream.empty());
    if (!o.doc.MetaInfoStream.empty()) {
      ASSERT_EQ(o.doc.MetaInfoStream.size(), 100);
      EXPECT_EQ(std::memcmp(o.doc.MetaInfoStream.data(), expected.doc.MetaInfoStream.data(), 100), 0);
    }
    EXPECT_EQ(o.list.tp_ACLSize, 10000);
    EXPECT_EQ(o.list.tp_ACL[4095], 0xAC);
  }
  // The first item's integers: absent -1, 0 and -7 kept; its float 0.0 present.
  const auto& ints = first.item->ints;
  // Column 1 was sent as -1 and column 4 was not sent at all, yet both hold -1: for integers a
  // stored -1 and an absent value look the same. Floats have a presence flag instead.
  EXPECT_EQ((std::vector<int32_t>{ints[0], ints[1], ints[2], ints[3]}), (std::vector<int32_t>{-1, 0, -7, -1}));
  EXPECT_EQ(first.item->floatPresent[0], 1);
  EXPECT_EQ(first.item->floats[0], 0.0);
  EXPECT_EQ(first.item->tp_ItemOrder, 1200);
}

TEST(SiteCollectionRecords, EmptyMementoLeavesAnEmptyVectorAndTheItemOrderIsCut) {
  Handle h;
  memento m(nullptr);
  SpsObject reader(&h.hand, &m);
  ASSERT_EQ(itemfs::SaveSiteCollectionRecords(&h.file, &reader), 0);
  // A memento without items still succeeds and leaves an empty vector, not null. Null therefore
  // means that nothing was saved, and the list id stays null because no item supplied one.
  ASSERT_NE(h.ctx->siteCollectionRecords, nullptr);
  EXPECT_TRUE(h.ctx->siteCollectionRecords->empty());
  EXPECT_EQ(h.ctx->sourceTaxonomyHiddenListId, nullptr);
  // The fraction is cut towards zero, so -3.5 gives -3 where rounding down would give -4. 1e300 is
  // held at the largest int32 and NaN becomes 0, because a plain cast of either is undefined in
  // C++.
  EXPECT_EQ(itemfs::RecordedItemOrder(12.75), 12);
  EXPECT_EQ(itemfs::RecordedItemOrder(-3.5), -3);
  EXPECT_EQ(itemfs::RecordedItemOrder(1e300), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(itemfs::RecordedItemOrder(std::nan("")), 0);
  EXPECT_EQ(itemfs::SaveSiteCollectionRecords(nullptr, &reader), status::kBadParameter);
}

// ---- user profiles -----------------------------------------------------------------------------

TEST(UserProfiles, EachAccountGetsItsOwnBlock) {
  Handle h;
  const wstr first = u"<UserProfileAccount>DOM\\ann</UserProfileAccount><UserProfileProps>a</UserProfileProps>";
  const wstr second = u"<UserProfileAccount>DOM\\bob</UserProfileAccount><UserProfileProps>b</UserProfileProps>";
  h.ctx->userProfileXml = new wstr(u"<Profiles>" + first + second + u"</Profiles>");
  struct Case {
    const char16_t* account;
    wstr want;
  };
  // The result is the account element together with its properties, found without regard to case.
  // The unknown account answers true with empty text, so a caller must test the text and not the
  // return value to learn whether a profile was found.
  for (const Case& c : {Case{u"DOM\\ann", first}, Case{u"DOM\\bob", second}, Case{u"dom\\BOB", second},
                        Case{u"DOM\\carl", u""}}) {
    wstr out;
    EXPECT_TRUE(itemfs::ExtractUserProfile(&h.hand, c.account, &out));
    EXPECT_EQ(out, c.want) << text::ToUtf8(c.account);
  }
  *h.ctx->userProfileXml = u"<UserProfileProps>x</UserProfileProps>";
  wstr out;
  // Properties with no account element in front belong to nobody: the call still succeeds and
  // gives no text.
  EXPECT_TRUE(itemfs::ExtractUserProfile(&h.hand, u"DOM\\ann", &out));
  EXPECT_TRUE(out.empty());
}

// ---- page web parts ----------------------------------------------------------------------------

const wstr kOldWeb = u"{0D0D0D0D-1111-2222-3333-444444444444}";
const wstr kNewWeb = u"{NEW}";

// Each block carries the old web id once in its own element. The extra text goes inside the same
// block, after that element, so a test can plant further ids or other pages' paths there.
wstr PageBlock(const wstr& path, const wstr& extra = u"") {
  return u"<QDContentType><ASPXPath>" + path + u"</ASPXPath><DravenholtWebGuid>" + kOldWeb +
         u"</DravenholtWebGuid>" + extra + u"</QDContentType>";
}

TEST(PageWebParts, BlocksAreCutAroundThePageAndTheWebIdReplaced) {
  Handle h;
  // The note names b's path ahead of b's own block, so a search for Pages/b.aspx meets this
  // mention first. It also holds a second old web id, which has to be replaced too.
  const wstr a = PageBlock(u"Pages/a.aspx", u"<Note>see Pages/b.aspx and " + kOldWeb + u"</Note>");
  const wstr b = PageBlock(u"Pages/b.aspx");
  const wstr c = PageBlock(u"Pages/c.aspx", u"<Part web=\"" + kOldWeb + u"\"/>");
  h.ctx->siteCollectionWebPartsXml = new wstr(u"<DravenholtSiteCollectionWebParts>" + a + b + c +
                                              u"</DravenholtSiteCollectionWebParts>");
  // The first entry differs from its block in case and by a leading slash. This list decides which
  // pages may be looked up in the document at all.
  h.ctx->webPartPagePaths = new std::vector<wstr>{u"/pages/A.aspx", u"Pages/b.aspx", u"Pages/c.aspx"};
  auto replaced = [](wstr s) {
    itemfs::ReplaceAll(s, kOldWeb, kNewWeb);
    return s;
  };
  wstr out;
  // The last block ends before the closing root tag; its web id is replaced everywhere.
  ASSERT_TRUE(itemfs::ApplySiteCollectionWebParts(&h.hand, u"Pages/c.aspx", kNewWeb, u"", &out));
  EXPECT_EQ(out, replaced(c));
  EXPECT_EQ(out.find(kOldWeb), wstr::npos);
  // A path named inside an earlier block: the cut starts at that block and
  // runs to the end of the block whose path element follows the occurrence.
  ASSERT_TRUE(itemfs::ApplySiteCollectionWebParts(&h.hand, u"Pages/b.aspx", kNewWeb, u"", &out));
  EXPECT_EQ(out, replaced(a + b));
  // A page the context does not list answers false, the text untouched.
  out = u"kept";
  EXPECT_FALSE(itemfs::ApplySiteCollectionWebParts(&h.hand, u"Pages/d.aspx", kNewWeb, u"", &out));
  (*h.ctx->siteCollectionWebPartsXml) += PageBlock(u"Pages/e.aspx");
  // The block for e is now in the document, but its path is not in webPartPagePaths, so the call
  // answers false before any text is cut.
  EXPECT_FALSE(itemfs::ApplySiteCollectionWebParts(&h.hand, u"Pages/e.aspx", kNewWeb, u"", &out));
  EXPECT_EQ(out, u"kept");
  // A recorded page that the document does not hold.
  h.ctx->webPartPagePaths->push_back(u"Pages/z.aspx");
  EXPECT_FALSE(itemfs::ApplySiteCollectionWebParts(&h.hand, u"Pages/z.aspx", kNewWeb, u"", &out));
}

TEST(PageWebParts, ReplaceAllResumesAfterWhatItPutIn) {
  // Traced: "ab" at 0 becomes "xaby" and the search goes on at 4, where the second "ab" begins.
  // Going on at 1 would find the "ab" inside the inserted text and never end.
  wstr s = u"abab";
  itemfs::ReplaceAll(s, u"ab", u"xaby");
  EXPECT_EQ(s, u"xabyxaby");
  // Empty search text would match at every position, so it leaves the string as it is.
  itemfs::ReplaceAll(s, u"", u"q");
  EXPECT_EQ(s, u"xabyxaby");
}

TEST(RecordedPages, PathsCompareWithoutCaseOrLeadingSlash) {
  Handle h;
  // No page list has been set yet, and a null list counts as one without pages.
  EXPECT_FALSE(itemfs::IsRecordedPageUrl(h.ctx, u"Pages/default.aspx"));
  h.ctx->webPartPagePaths = new std::vector<wstr>{u"/pages/default.aspx"};
  EXPECT_TRUE(itemfs::IsRecordedPageUrl(h.ctx, u"Pages/default.aspx"));
  EXPECT_TRUE(itemfs::IsRecordedPageUrl(h.ctx, u"/PAGES/DEFAULT.ASPX"));
  // The whole path must be equal: a recorded path that is only the beginning of the one asked for
  // doesn't count.
  EXPECT_FALSE(itemfs::IsRecordedPageUrl(h.ctx, u"Pages/default.aspx.bak"));
  EXPECT_FALSE(itemfs::IsRecordedPageUrl(nullptr, u"Pages/default.aspx"));
}

}  // namespace
