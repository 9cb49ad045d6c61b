// Item references of PerformancePoint items: the restored item's new values
// recorded in a reference map, the map matched against another item's, the
// column set rewritten from it; and the order of site-collection records.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "common/status.h"
#include "common/wtext.h"
#include "itemfs/item_references.h"
#include "itemfs/restore_context.h"
#include "itemfs/site_collection_records.h"
#include "support/restore_sql.h"

namespace {

using itemfs::ReferenceMap;

// The fixture gives the context these three ids as the restored item's containers. A map value
// equal to one of them counts as not moved, so the tests use them for both the equal and the
// changed cases.
constexpr wview kSite = u"{5A000000-0000-0000-0000-000000000001}";
constexpr wview kWeb = u"{5A000000-0000-0000-0000-000000000002}";
constexpr wview kList = u"{5A000000-0000-0000-0000-000000000003}";

class ItemReferences : public testsupport::RestoreSqlTest {
 protected:
  void SetUp() override {
    RestoreSqlTest::SetUp();
    itemfs::RestoreObjectContext* c = object.ctx();
    itemfs::SetText(c->siteId, kSite);
    itemfs::SetText(c->webId, kWeb);
    itemfs::SetText(c->listId, kList);
    // The braces matter: the first test expects this id to reach the map without them.
    itemfs::SetText(c->docId, u"{D0C00000-0000-0000-0000-00000000000A}");
  }
  void TearDown() override {
    object.ctx()->client = nullptr;  // the fixture's client is not the context's
    RestoreSqlTest::TearDown();
  }
  testsupport::OpenObject object;
};

// A container that moved gets its new id under a second key, "New" plus the old key, while DocId
// is overwritten in place. The map therefore holds both halves of a pair for RemapItemReferences
// to work from later.
TEST_F(ItemReferences, CheckRecordsTheNewUrlTheBareDocIdAndTheContainersThatMoved) {
  ReferenceMap map{{u"ItemType", u"Dashboard"},
                   {u"DocId", u"{OLD-DOC}"},
                   {u"SpSiteGuid", wstr(kWeb)},             // equal: left alone
                   {u"SpListGuid", u"{OLD-LIST}"},
                   {u"SpSiteCollectionGuid", u"{OLD-SITE}"},
                   {u"NewSpSiteCollectionGuid", u"{KEPT}"}};  // present: keeps its value
  EXPECT_EQ(itemfs::CheckColumnSetItemType(object.ctx(), u"/sites/a/Dash/new.aspx", map), 1u);
  EXPECT_EQ(map[u"NewItemUrl"], u"/sites/a/Dash/new.aspx");
  EXPECT_EQ(map[u"DocId"], u"D0C00000-0000-0000-0000-00000000000A");
  // Checked with count because operator[] would insert the missing key and then find an empty
  // value.
  EXPECT_EQ(map.count(u"NewSpSiteGuid"), 0u);
  EXPECT_EQ(map[u"SpSiteGuid"], kWeb);
  EXPECT_EQ(map[u"NewSpListGuid"], kList);
  EXPECT_EQ(map[u"SpListGuid"], u"{OLD-LIST}") << "the old value stays for the rewrite to find";
  EXPECT_EQ(map[u"NewSpSiteCollectionGuid"], u"{KEPT}");

  // An empty new URL changes nothing.
  ReferenceMap untouched{{u"SpListGuid", u"{OLD-LIST}"}};
  EXPECT_EQ(itemfs::CheckColumnSetItemType(object.ctx(), u"", untouched), 0u);
  // The list id in this map differs from the context's, yet no NewSpListGuid appears: with an
  // empty URL the container comparison has no effect either.
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_TRUE(Logged("TRACE: tp_ColumnSet Cheking ItemType Dashboard listid on hand"));
}

// The target path is the looked-up DirName and LeafName joined by a slash. For {ITEM-MOVED} that
// gives sites/b/Dash/a.aspx against an ItemUrl of sites/a/Dash/a.aspx, so NewItemUrl is added; for
// {ITEM-SAME} both are equal and the map stays as it was.
TEST_F(ItemReferences, AddNewUrlOnlyWhenTheTargetPathDiffers) {
  testsupport::SqlScript s;
  s.Statement()
      .Match("select DirName, LeafName from AllDocs where SiteId = ? and ListId = ? and Id = ?")
      .Param(3, u"{ITEM-MOVED}")
      .Result({"DirName:nvarchar", "LeafName:nvarchar"})
      .Row({"sites/b/Dash", "a.aspx"});
  s.Statement()
      .Match("select DirName, LeafName from AllDocs")
      .Param(3, u"{ITEM-SAME}")
      .Result({"DirName:nvarchar", "LeafName:nvarchar"})
      .Row({"sites/a/Dash", "a.aspx"});
  // Has no parameter condition and no row, so it answers for {ITEM-GONE}: an item the target does
  // not hold gets no new URL.
  s.Statement().Match("select DirName, LeafName from AllDocs").Result({"DirName:nvarchar", "LeafName:nvarchar"});
  Start(s, testsupport::SpsVersion::k2013);
  // Set only after Start, and taken out again by TearDown.
  object.ctx()->client = &client;
  struct Case {
    const char16_t* guid;
    // False leaves ItemUrl out of the map; nothing is added then, even for the item whose path did
    // change.
    bool hasUrl;
    bool added;
  } cases[] = {{u"{ITEM-MOVED}", true, true},
               {u"{ITEM-SAME}", true, false},
               {u"{ITEM-MOVED}", false, false},
               {u"{ITEM-GONE}", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.guid));
    ReferenceMap map{{u"ItemGuid", c.guid}, {u"SpListGuid", wstr(kList)}, {u"SpSiteCollectionGuid", wstr(kSite)}};
    if (c.hasUrl) map[u"ItemUrl"] = u"sites/a/Dash/a.aspx";
    EXPECT_EQ(itemfs::AddColumnSetNewUrl(object.ctx(), map), c.added);
    EXPECT_EQ(map.count(u"NewItemUrl"), c.added ? 1u : 0u);
    if (c.added) {
      EXPECT_EQ(map[u"NewItemUrl"], u"sites/b/Dash/a.aspx");
    }
  }
  const auto ran = Executed();
  // Stops the test here when nothing ran, since the next line reads the first statement.
  ASSERT_FALSE(ran.empty());
  // Fixes the order site, list, item, which the scripted Param(3, ...) conditions also rely on.
  // The map and the context hold the same site and list ids, so this does not tell which of them
  // supplied the values.
  EXPECT_EQ(ParamValues(ran[0]), (std::vector<wstr>{wstr(kSite), wstr(kList), u"{ITEM-MOVED}"}));
}

// The first map is the one changed, the second is only read. Differing ItemGuid values give a
// non-zero status and leave the first map untouched; equal ones give 0 and fill in what the first
// map lacks.
TEST_F(ItemReferences, MatchTakesTheSourcesNewValuesOnlyForTheSameItem) {
  const ReferenceMap source{{u"ItemGuid", u"{A}"}, {u"NewItemUrl", u"new/url"}, {u"DocId", u"NEWDOC"}};
  ReferenceMap other{{u"ItemGuid", u"{B}"}, {u"ItemUrl", u"old/url"}};
  const ReferenceMap otherBefore = other;
  EXPECT_EQ(itemfs::MatchColumnSetItemGuid(other, source), status::S(0x2000FE38));
  EXPECT_EQ(other, otherBefore);
  EXPECT_TRUE(Logged("TRACE: Skipping Unmatched ItemGuid {A} OrigGuid {B}"));

  // DocId is present in both maps and NewItemUrl only in the source, so one call shows both rules:
  // an existing value stays, an absent one is taken over.
  ReferenceMap same{{u"ItemGuid", u"{A}"}, {u"DocId", u"KEPT"}};
  EXPECT_EQ(itemfs::MatchColumnSetItemGuid(same, source), 0);
  EXPECT_EQ(same[u"NewItemUrl"], u"new/url");
  EXPECT_EQ(same[u"DocId"], u"KEPT");
}

TEST_F(ItemReferences, RemapReplacesEveryOccurrenceOfEachPairThenUnescapesQuotes) {
  // Four pairs run from X to NewX, but the item's own id goes from ItemGuid to DocId, and its
  // trace is logged under the name DocId.
  const ReferenceMap map{{u"ItemUrl", u"old/a.aspx"},       {u"NewItemUrl", u"new/a.aspx"},
                         {u"ItemGuid", u"OLDDOC"},          {u"DocId", u"NEWDOC"},
                         {u"SpListGuid", u"OLDLIST"},       {u"NewSpListGuid", u"NEWLIST"},
                         {u"SpSiteGuid", u"OLDWEB"},        {u"NewSpSiteGuid", u"NEWWEB"},
                         {u"SpSiteCollectionGuid", u"OLDSITE"}, {u"NewSpSiteCollectionGuid", u"NEWSITE"}};
  // The URL, the list and the site collection each occur twice, so replacing only the first
  // occurrence would fail the comparison.
  wstr set = u"&quot;u&quot;:old/a.aspx;d:OLDDOC;l:OLDLIST;w:OLDWEB;s:OLDSITE;again:OLDLIST,old/a.aspx,OLDSITE";
  EXPECT_EQ(itemfs::RemapItemReferences(map, set), 0);
  EXPECT_EQ(set, u"\"u\":new/a.aspx;d:NEWDOC;l:NEWLIST;w:NEWWEB;s:NEWSITE;again:NEWLIST,new/a.aspx,NEWSITE");
  for (const char* t : {"TRACE: Replaced ItemUrl old/a.aspx with new/a.aspx", "TRACE: Replaced DocId OLDDOC with NEWDOC",
                        "TRACE: Replaced SpListGuid OLDLIST with NEWLIST", "TRACE: Replaced SpSiteGuid OLDWEB with NEWWEB",
                        "TRACE: Replaced SpSiteCollectionGuid OLDSITE with NEWSITE"}) {
    EXPECT_TRUE(Logged(t)) << t;
  }

  // Without the site-collection pair the other pairs are still replaced.
  for (const char16_t* missing : {u"SpSiteCollectionGuid", u"NewSpSiteCollectionGuid"}) {
    // Dropping either half of the pair gives the same result, since a replacement needs both the
    // old and the new value.
    ReferenceMap partial = map;
    partial.erase(missing);
    wstr text = u"OLDLIST OLDSITE";
    // A non-zero status does not mean the text is unchanged: OLDLIST has already been replaced
    // when it is returned.
    EXPECT_EQ(itemfs::RemapItemReferences(partial, text), status::S(0xE00084AF));
    EXPECT_EQ(text, u"NEWLIST OLDSITE");
  }
}

// In the fourth case the first ampersand starts no entity but the second does, so &&quot;quot;
// becomes &"quot; and the leftover quot; stays. The third case holds no complete &quot; and is
// left alone, so &amp; is not decoded on the way.
TEST_F(ItemReferences, UnescapeQuotesTurnsEachEntityIntoOneQuote) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {{u"&quot;a&quot;", u"\"a\""}, {u"&quot;&quot;", u"\"\""}, {u"&amp;quot;", u"&amp;quot;"},
               {u"&&quot;quot;", u"&\"quot;"}, {u"", u""}};
  for (const Case& c : cases) {
    wstr t = c.in;
    itemfs::UnescapeQuotes(t);
    EXPECT_EQ(t, c.out) << text::ToUtf8(c.in);
  }
}

TEST(SiteCollectionRecordOrder, SortsByItemIdWithNullsLast) {
  std::vector<std::unique_ptr<itemfs::SiteCollectionRecord>> owned;
  // Plain pointers into the records that owned keeps alive. Growth of owned moves the unique_ptrs
  // but not the records, so the pointers stay valid.
  std::vector<itemfs::SiteCollectionRecord*> v;
  // Twenty ids, with 3 in there twice. A null follows every third record from the first on, which
  // makes seven nulls and 27 entries; after the sort, indexes 0 to 19 hold records and 20 to 26
  // nulls.
  const int ids[] = {7, 3, 9, 3, 1, 12, 5, 8, 2, 11, 4, 10, 6, 0, 13, 14, 15, 16, 17, 18};
  for (size_t i = 0; i < std::size(ids); ++i) {
    owned.push_back(std::make_unique<itemfs::SiteCollectionRecord>());
    owned.back()->item->tp_ID = ids[i];
    v.push_back(owned.back().get());
    if (i % 3 == 0) v.push_back(nullptr);  // enough nulls for the sort's inner loops to meet them
  }
  const size_t nulls = std::count(v.begin(), v.end(), nullptr);
  itemfs::SortSiteCollectionRecords(&v);
  const size_t records = v.size() - nulls;
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i] == nullptr, i >= records) << i;
  // Less-or-equal because of the duplicate id.
  for (size_t i = 1; i < records; ++i) EXPECT_LE(v[i - 1]->item->tp_ID, v[i]->item->tp_ID);
  // Two nulls must compare as equivalent: a comparison that puts an element before itself breaks
  // the strict weak ordering that standard sorting requires.
  EXPECT_FALSE(itemfs::SiteCollectionRecordBefore(nullptr, nullptr));
  EXPECT_FALSE(itemfs::SiteCollectionRecordBefore(nullptr, v[0]));
  EXPECT_TRUE(itemfs::SiteCollectionRecordBefore(v[0], nullptr));
  // A null vector pointer is accepted, and the test passes by returning from the call.
  itemfs::SortSiteCollectionRecords(nullptr);
}

}  // namespace
