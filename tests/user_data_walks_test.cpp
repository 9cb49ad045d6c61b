// The walks over the list-item table of a staged image: item searches by id
// and by an integer column with their retries, the collectors of item rows,
// folder documents and discussion replies, junction rows, relationship links
// and queues, and the root-web test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browse/row_walk.h"
#include "browse/user_data_walks.h"
#include "common/engine/memento.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "support/catalog_image.h"
#include "support/guid_values.h"
#include "support/log_capture.h"
#include "support/staged_rows.h"

namespace {

using namespace testsupport;
using namespace testsupport::guids;
using image::FileOps;
using image::RowLocation;
namespace st = status;
using V = CatalogImage::Value;


// The numbers keep lists, boards and webs distinct from each other and from the item guids, which
// start at 0x100000, so a search that picks the wrong row returns a visibly wrong guid.
const Guid kListA = G(10), kListB = G(11), kBoard = G(12), kOtherBoard = G(13), kWeb = G(20), kSubWeb = G(21);
// Sixty UTF-16 characters take 120 bytes, so the 150 rows of list B hold at least 18,000 bytes of
// padding alone and cannot fit one 8 KB page.
const wstr kPad(60, u'p');

// The item's tp_GUID, the same in each of its version rows.
Guid ItemGuid(uint32_t id) { return G(0x100000 + id); }

// The order of the Row calls matters: the tests expect walks to meet the rows in this order, and
// they rely on which rows lie next to each other and which lie between two runs.
Bytes UserDataImage() {
  CatalogImage img;
  auto& items = img.Table(u"AllUserData");
  items.Guid(u"tp_ListId").Int(u"tp_ID").Int(u"tp_UIVersion").Guid(u"tp_GUID").Bit(u"tp_hasAttachment")
      .Int(u"int1").VarBinary(u"tp_ThreadIndex", 64).NVarChar(u"Pad", 64);
  // The attachment bit is set for item 2 alone, so the search test can tell a flag read from the
  // found row from one left behind by an earlier search.
  auto item = [&](const Guid& list, uint32_t id, int32_t version, V thread = V(), int32_t int1 = 0) {
    items.Row({Gv(list), Int32(int32_t(id)), Int32(version), Gv(ItemGuid(id)), Bytes{uint8_t(id == 2)},
               Int32(int1), std::move(thread), Text(kPad)});
  };
  // List A's first run: item 1 in three versions, item 2 only in version 2
  // (1024), items 4,464 and 70,000 (whose low 16 bits are 4,464).
  item(kListA, 1, 512);
  // The versions of item 1 share one tp_GUID, so only the row location shows which of them a
  // search has found.
  item(kListA, 1, 1024);
  item(kListA, 1, 1536);
  // Within list A the value 77 occurs in this row only, and 78 only in item 9, so a search by int1
  // has a single right answer.
  item(kListA, 2, 1024, V(), 77);
  item(kListA, 4464, 512);
  // 70,000 - 65,536 = 4,464, so an id cut to 16 bits anywhere in the search would confuse this row
  // with the one before it.
  item(kListA, 70000, 512);
  // Rows of list B between the runs, over more than one page.
  for (uint32_t i = 0; i < 150; ++i) item(kListB, 500 + i, 512);
  // List A's second run.
  item(kListA, 9, 512, V(), 78);
  // A discussion and its replies; another board's row with the same key
  // prefix lies between them.
  item(kBoard, 30, 512, Bytes{0xAB, 0xCD});
  item(kBoard, 31, 512, Bytes{0xAB, 0xCD, 0x01});
  // The key 0xABCD02 extends the asked key 0xABCD, so comparing keys alone would count this row as
  // a reply; the list id has to be compared too.
  item(kOtherBoard, 40, 512, Bytes{0xAB, 0xCD, 0x02});
  item(kBoard, 32, 512, Bytes{0xAB, 0xCD});
  item(kBoard, 33, 512, Bytes{0xAB, 0xCD, 0x01, 0x05});
  // A key shorter than the asked one must not match on the bytes it does have.
  item(kBoard, 34, 512, Bytes{0xAB});

  auto& docs = img.Table(u"AllDocs");
  docs.Guid(u"Id").NVarChar(u"DirName", 64).NVarChar(u"LeafName", 64);
  docs.Row({Gv(G(60)), Text(u"Docs"), Text(u"Folder")});
  docs.Row({Gv(G(61)), Text(u"Docs/Folder"), Text(u"a.txt")});
  docs.Row({Gv(G(62)), Text(u"DOCS/folder"), Text(u"b.txt")});
  // The subfolder row splits the rows of Docs/Folder: two lie before it and one behind, which the
  // collector is expected not to reach.
  docs.Row({Gv(G(63)), Text(u"Docs/Folder/Sub"), Text(u"c.txt")});
  docs.Row({Gv(G(64)), Text(u"Docs/Folder"), Text(u"d.txt")});

  auto& junctions = img.Table(u"AllUserDataJunctions");
  junctions.Guid(u"tp_DocId").NVarChar(u"tp_DirName", 64).NVarChar(u"tp_LeafName", 64).Int(u"tp_FieldId");
  junctions.Row({Gv(G(70)), Text(u"Lists/A"), Text(u"1_.000"), Int32(1)});
  junctions.Row({Gv(G(71)), Text(u"Lists/A"), Text(u"2_.000"), Int32(2)});
  // The same document and item as the first row, with the folder in another case, so a lookup by
  // name must ignore case to find both.
  junctions.Row({Gv(G(70)), Text(u"lists/a"), Text(u"1_.000"), Int32(3)});

  auto& lookups = img.Table(u"AllLookupRelationships");
  lookups.Guid(u"ListId").Guid(u"FieldId").Guid(u"LookupListId").SmallInt(u"DeleteBehavior");
  // A smallint is stored low byte first, so {1, 0} is 1 and {2, 0} in the next row is 2.
  lookups.Row({Gv(kListA), Gv(G(80)), Gv(kListB), Bytes{1, 0}});
  lookups.Row({Gv(kBoard), Gv(G(81)), Gv(kListB), Bytes{2, 0}});

  auto& webs = img.Table(u"AllWebs");
  webs.Guid(u"Id").Guid(u"ParentWebId").NVarChar(u"FullUrl", 64);
  webs.Row({Gv(kWeb), Gv(Guid{}), Text(u"sites/team")});
  // This web names kWeb as its parent, so it must fail the root-web test that kWeb passes.
  webs.Row({Gv(kSubWeb), Gv(kWeb), Text(u"sites/team/sub")});
  return img.Build(706);
}

// Every test stages its own image, so the positions, link lists and queues that one test leaves in
// a FileOps do not reach the next.
class UserDataWalks : public ::testing::Test {
 protected:
  void SetUp() override {
    rows_ = std::make_unique<StagedRows>("user-data-walks", UserDataImage());
    items_ = Open(u"AllUserData");
    // The pointer is checked before the index is built on it. A fatal failure here also keeps the
    // test body from running with a null items_.
    ASSERT_NE(items_, nullptr);
    ASSERT_EQ(items_->BuildGuidIndex(u"tp_ListId", int(image::GuidIndexKind::ListItems)), st::kOk);
  }
  // The returned pointer is borrowed from the cursor, so callers must not delete it. It is null if
  // the table could not be opened.
  FileOps* Open(std::u16string_view table) {
    StagedRows::Cursor* c = rows_->Open(table);
    return c ? c->ops.get() : nullptr;
  }
  // The location of the row of an item version, from a walk.
  RowLocation Where(uint32_t id, int32_t version) {
    // The walk compares id and version but not the list, which works because no id in the image is
    // used by two lists. It moves the position of items_, so a test that depends on the current
    // row must set it after calling this. If nothing matches, the default location is returned.
    records::SqlData row(items_->Reader());
    RowLocation found;
    browse::StartAtFirstDataPage(*items_);
    browse::WalkRows(*items_, [&](const RowLocation& at) {
      if (browse::ColumnInt(row, u"tp_ID") != int32_t(id) || browse::ColumnInt(row, u"tp_UIVersion") != version)
        return false;
      found = at;
      // Returning true ends the walk at this row; false goes on to the next.
      return true;
    });
    return found;
  }
  std::unique_ptr<StagedRows> rows_;
  FileOps* items_ = nullptr;
};

// The cases run one after another on the same FileOps, so each search must also cope with the
// position and the flags left by the one before.
TEST_F(UserDataWalks, ItemSearchesFindEachItemAsItself) {
  const RowLocation after = Where(4464, 512);
  const RowLocation second = Where(1, 1024);
  ASSERT_NE(after.page, 0u);
  const auto* node = items_->GuidIndex(int(image::GuidIndexKind::ListItems))->Find(wview(T(kListA)));
  ASSERT_NE(node, nullptr);
  // Without a second run, the search for item 9 would not exercise the further locations of the
  // index node.
  ASSERT_EQ(node->further.size(), 1u) << "list A lies in two runs";
  struct Case {
    const char* name;
    std::u16string listId;
    uint32_t id;
    // Version 0 asks for any version. A version that the item does not have falls back to any
    // version, as for item 2: 1536 is asked and 1024 found.
    uint32_t version;
    const RowLocation* at;
    // When a location is given, true starts the search there and false makes the location a stop.
    // The cases without a location pass true.
    bool startThere;
    int32_t expected;
    // Names the row whose location is compared; it is 0 in the cases that find nothing.
    int32_t foundVersion;
  };
  const wstr a = T(kListA);
  const Case cases[] = {
      {"any version: the first row", a, 1, 0, nullptr, true, 1, 512},
      {"an asked version", a, 1, 1536, nullptr, true, 1, 1536},
      {"version 3 asked, only version 2 there: the any-version retry", a, 2, 1536, nullptr, true, 2, 1024},
      {"a start behind the item: the search wraps to the list's first row", a, 1, 0, &after, true, 1, 512},
      {"a start on a later version finds that one", a, 1, 0, &second, true, 1, 1024},
      {"a stop before the item, any version asked: no retry", a, 4464, 0, &second, false, -1, 0},
      {"the second run, through the further locations", a, 9, 0, nullptr, true, 9, 512},
      {"a list id in lower case", Lower(a), 9, 512, nullptr, true, 9, 512},
      {"item 4,464", a, 4464, 0, nullptr, true, 4464, 512},
      {"item 70,000 is not item 4,464", a, 70000, 0, nullptr, true, 70000, 512},
      {"an id only another list has", a, 500, 0, nullptr, true, -1, 0},
      {"a list not in the index", T(G(99)), 1, 0, nullptr, true, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // A value that no item has, so a successful search that forgets to write the guid fails the
    // comparison below.
    wstr guidText = u"before";
    const int32_t got = browse::SetUserDataItemById(*items_, c.listId, c.id, c.version, &guidText, c.at, c.startThere);
    EXPECT_EQ(got, c.expected);
    const image::SavedPosition& saved = items_->Browse().saved;
    if (c.expected < 0) {
      EXPECT_EQ(saved.page, 0u) << "the saved position is cleared";
      EXPECT_TRUE(log.HasPrefix("SetUserDataItemById failed with " + text::ToUtf8(c.listId)));
      EXPECT_TRUE(log.HasPrefix("  first keys found: "));
      continue;
    }
    EXPECT_EQ(guidText, T(ItemGuid(c.id)));
    EXPECT_FALSE(log.Contains("failed"));
    // The saved item position is the row of the found version.
    const RowLocation at{saved.file, saved.page, saved.slot};
    // The guid is the same for all versions of an item, so the location is what proves that the
    // right version was chosen.
    EXPECT_EQ(at, Where(c.id, c.foundVersion));
    // The case that finds item 2 sets the flag, and the next successful case expects 0 again, so
    // each search has to write it anew.
    EXPECT_EQ(items_->Browse().hasAttachment, c.expected == 2 ? 1 : 0);
  }
}

// The value picks the row here and the item id is the result: 77 gives item 2 and 78 gives item 9.
TEST_F(UserDataWalks, SearchByAnIntegerColumn) {
  wstr guidText;
  EXPECT_EQ(browse::SetUserDataParentRelationshipItemByIntField(*items_, T(kListA), 77, 0, &guidText, u"int1"), 2);
  EXPECT_EQ(guidText, T(ItemGuid(2)));
  EXPECT_EQ(browse::SetUserDataParentRelationshipItemByIntField(*items_, T(kListA), 78, 512, &guidText, u"int1"), 9)
      << "in the second run";
  // Item 2 exists only in version 1024, so asking for 512 finds nothing at first and succeeds when
  // the version is ignored.
  EXPECT_EQ(browse::SetUserDataParentRelationshipItemByIntField(*items_, T(kListA), 77, 512, &guidText, u"int1"), 2)
      << "the any-version retry";
  LogCapture log;
  EXPECT_EQ(browse::SetUserDataParentRelationshipItemByIntField(*items_, T(kListA), 79, 0, &guidText, u"int1"), -1);
  EXPECT_TRUE(log.HasPrefix("SetUserDataParentRelationshipItemByIntField failed with "));
  // Since a missing column reads as 0, asking for 0 matches the very first row of the list, which
  // belongs to item 1.
  EXPECT_EQ(browse::SetUserDataParentRelationshipItemByIntField(*items_, T(kListA), 0, 0, &guidText, u"absent"), 1)
      << "a missing column reads as 0";
}

// A collector fills its list once and the Next calls then take links from it. While links remain,
// a further call leaves the list alone even if it asks for something else.
TEST_F(UserDataWalks, CollectorsKeepTableOrderOrItsReverseAndWalkOnce) {
  const RowLocation first = Where(1, 512);
  // Page 0 is refused as a start. The list stays empty, so the valid call that follows still does
  // its walk.
  EXPECT_EQ(browse::CollectListItemLinks(*items_, T(kListA), T(ItemGuid(1)), 1, first.file, 0, first.slot),
            st::kImagePageFailure);
  // The item's three version rows, in table order; item 2 behind them ends the run.
  EXPECT_EQ(browse::CollectListItemLinks(*items_, Lower(T(kListA)), Lower(T(ItemGuid(1))), 1, first.file, first.page,
                                         first.slot),
            st::kOk);
  ASSERT_EQ(items_->Links().listItems.Size(), 3u);
  const RowLocation third = Where(1, 1536);
  // Other arguments are passed on purpose: item 2 has one row, so a second walk would change the
  // size of the list.
  EXPECT_EQ(browse::CollectListItemLinks(*items_, T(kListA), T(ItemGuid(2)), 2, third.file, third.page, third.slot),
            st::kOk);
  EXPECT_EQ(items_->Links().listItems.Size(), 3u) << "asked again: no second walk";
  uint16_t file = 0, slot = 0;
  uint32_t page = 0;
  for (int32_t v : {512, 1024, 1536}) {
    EXPECT_EQ(items_->NextListItemLink(&file, &page, &slot), st::kOk);
    EXPECT_EQ((RowLocation{file, page, slot}), Where(1, v));
  }

  FileOps* docs = Open(u"AllDocs");
  ASSERT_NE(docs, nullptr);
  records::SqlData row(docs->Reader());
  std::vector<RowLocation> folder;
  browse::StartAtFirstDataPage(*docs);
  browse::WalkRows(*docs, [&](const RowLocation& at) {
    // Ignoring case, this matches a.txt, b.txt and d.txt, but not c.txt in the subfolder.
    if (text::EqualsI(browse::ColumnText(row, u"DirName"), u"Docs/Folder")) folder.push_back(at);
    return false;
  });
  ASSERT_EQ(folder.size(), 3u);
  // The call reports a failure and has still collected the links that it met before, so this
  // status does not mean an empty list.
  EXPECT_EQ(browse::CollectFolderDocumentLinks(*docs, u"docs/folder", folder[0].file, folder[0].page, folder[0].slot),
            st::kImagePageFailure)
      << "the run ends at the last page: the move to a next page fails";
  // From a.txt the run takes b.txt and stops at the subfolder's row; d.txt behind it is left out
  // although its folder matches.
  ASSERT_EQ(docs->Links().folderDocuments.Size(), 2u) << "the run ends at the first other folder";
  // Asking again walks nothing: the list stays as it is.
  EXPECT_EQ(browse::CollectFolderDocumentLinks(*docs, u"Docs/Folder/Sub", folder[2].file, folder[2].page,
                                               folder[2].slot),
            st::kOk);
  ASSERT_EQ(docs->Links().folderDocuments.Size(), 2u);
  EXPECT_EQ(docs->NextFolderDocumentLink(&file, &page, &slot), st::kOk);
  EXPECT_EQ((RowLocation{file, page, slot}), folder[1]) << "reverse table order";
  EXPECT_EQ(docs->NextFolderDocumentLink(&file, &page, &slot), st::kOk);
  EXPECT_EQ((RowLocation{file, page, slot}), folder[0]);
}

TEST_F(UserDataWalks, ThreadRepliesAreTheListsOwnRowsWithALongerKey) {
  EXPECT_EQ(browse::CollectThreadReplyLinks(*items_, T(kBoard), u""), st::kOk);
  EXPECT_TRUE(items_->Links().threadReplies.Empty()) << "an empty key collects nothing";
  // Lower-case list id and hex text must both match. Items 31 (0xABCD01) and 33 (0xABCD0105) carry
  // longer keys on this board and are expected; 30 and 32 have the key itself.
  EXPECT_EQ(browse::CollectThreadReplyLinks(*items_, Lower(T(kBoard)), u"0xabcd"), st::kOk);
  std::vector<wstr> replies;
  wstr g;
  uint16_t file = 0, slot = 0;
  uint32_t page = 0;
  while (items_->NextThreadReplyLink(&g, &file, &page, &slot) == st::kOk) replies.push_back(g);
  // Most recent first; the parents (key equal), the other board's row and a
  // shorter key are not replies.
  EXPECT_EQ(replies, (std::vector<wstr>{T(ItemGuid(33)), T(ItemGuid(31))}));
}

TEST_F(UserDataWalks, JunctionsRelationshipLinksQueuesAndRootWebs) {
  FileOps* junctions = Open(u"AllUserDataJunctions");
  ASSERT_NE(junctions, nullptr);
  // Without a memento to write to, the call fails instead of walking the rows.
  EXPECT_EQ(browse::PutJunctions(*junctions, u"Lists/A", u"1_.000", nullptr, u"", false), st::kImagePageFailure);
  memento byName(nullptr), byDoc(nullptr);
  ASSERT_EQ(browse::PutJunctions(*junctions, u"LISTS/A", u"1_.000", &byName, u"", false), st::kOk);
  // The search by name walked this same cursor, so it is rewound before the search by document.
  ASSERT_EQ(browse::StartAtFirstDataPage(*junctions), st::kOk);
  ASSERT_EQ(browse::PutJunctions(*junctions, u"", u"", &byDoc, T(G(71)), true), st::kOk);
  // Counts the FieldId entries, one for each junction row written: fields 1 and 3 by name, field 2
  // by document.
  auto fieldIds = [](memento& m) {
    std::vector<std::string> ids;
    for (const std::string& l : EntryLines(m))
      if (l.find("FieldId") != std::string::npos) ids.push_back(l);
    return ids;
  };
  EXPECT_EQ(fieldIds(byName).size(), 2u) << "both rows of the item, whatever the case";
  EXPECT_EQ(fieldIds(byDoc).size(), 1u);

  // Relationship links: the row just decoded.
  ASSERT_EQ(browse::StartAtFirstDataPage(*items_), st::kOk);
  // A link takes its location from the row decoder, so a row has to be decoded before one is
  // added.
  ASSERT_EQ(items_->RowDecoder()->GetRow(image::DbPage::kAllColumns), st::kOk);
  const RowLocation decoded = image::DecodedRowLocation(*items_->RowDecoder());
  EXPECT_EQ(browse::AddRelationshipLink(*items_, T(G(5)), 1, 0), st::kImagePageFailure);
  EXPECT_EQ(browse::AddRelationshipLink(*items_, u"not a guid", 1, decoded.page), browse::kNotAGuidText);
  EXPECT_TRUE(items_->Links().relationships.Empty());
  // Page 12345 only has to differ from 0 to be accepted. The guid is given in lower case and comes
  // back in the form that T writes.
  EXPECT_EQ(browse::AddRelationshipLink(*items_, Lower(T(G(5))), 1, 12345), st::kOk);
  uint16_t file = 0, slot = 0;
  uint32_t page = 0;
  wstr g;
  ASSERT_EQ(items_->NextRelationshipLink(&file, &page, &slot, &g), st::kOk);
  EXPECT_EQ(g, T(G(5)));
  EXPECT_EQ((RowLocation{file, page, slot}), decoded) << "the decoder's page, not the given one";

  // Queues of lookup relationships.
  FileOps* lookups = Open(u"AllLookupRelationships");
  ASSERT_NE(lookups, nullptr);
  ASSERT_EQ(lookups->LoadLookupRelationships(), st::kOk);
  wstr key = T(kListA);
  EXPECT_FALSE(browse::QueueItemRelationships(*lookups, &key, true)) << "nobody looks list A up";
  EXPECT_TRUE(key.empty());
  key = T(kListB);
  // With true the key is the list being looked up: list A and the board both refer to list B, so
  // two entries are queued, in table order.
  ASSERT_TRUE(browse::QueueItemRelationships(*lookups, &key, true));
  wstr one, two;
  uint16_t behavior = 0;
  std::vector<std::pair<wstr, uint16_t>> popped;
  while (browse::NextItemRelationship(*lookups, &key, &one, &two, &behavior, true) == st::kOk) {
    EXPECT_EQ(one, T(kListB));
    popped.emplace_back(two, behavior);
  }
  EXPECT_EQ(popped, (std::vector<std::pair<wstr, uint16_t>>{{T(kListA), 1}, {T(kBoard), 2}}));
  EXPECT_TRUE(key.empty()) << "the exhausted queue clears the key";
  // The key was cleared when the queue ran dry, so asking once more fails rather than starting
  // over.
  EXPECT_EQ(browse::NextItemRelationship(*lookups, &key, &one, &two, &behavior, true), st::kImagePageFailure);
  key = T(kBoard);
  // With false the key is the list that holds the lookup, and the second text is then the field's
  // guid instead of a list's.
  ASSERT_TRUE(browse::QueueItemRelationships(*lookups, &key, false));
  ASSERT_EQ(browse::NextItemRelationship(*lookups, &key, &one, &two, &behavior, false), st::kOk);
  EXPECT_EQ(two, T(G(81))) << "the list side gives the field";

  FileOps* webs = Open(u"AllWebs");
  ASSERT_NE(webs, nullptr);
  EXPECT_FALSE(browse::IsRootWeb(*webs, T(kWeb))) << "before the list is loaded";
  ASSERT_EQ(webs->LoadRootWebList(), st::kOk);
  EXPECT_TRUE(browse::IsRootWeb(*webs, T(kWeb)));
  EXPECT_FALSE(browse::IsRootWeb(*webs, Lower(T(kWeb)))) << "exactly";
  EXPECT_FALSE(browse::IsRootWeb(*webs, T(kSubWeb)));
}

}  // namespace
