// The related items of an opened list item: the items its lookup columns
// point at, the items of other lists pointing at it, and the field
// definitions that must expand before either is followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "browse/grb_relationships.h"
#include "browse/row_walk.h"
#include "common/engine/memento.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "sqlclient/zlib_blob.h"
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

// A: the opened items' list, looking B up (two lookup columns) and looked
// up by R (one column). C's field definitions are no compressed blob; D's
// relationship selects no column.
const Guid kA = G(10), kB = G(11), kC = G(12), kD = G(13), kR = G(14);

// The blob is allocated by Build and released with free, so it is copied into a vector that cleans
// up after itself.
Bytes FieldsBlob() {
  const std::string payload = "<Fields><Field Type=\"Lookup\"/></Fields>";
  uint8_t* blob = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(fieldblob::Build(reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size()), &blob, &size),
            st::kOk);
  Bytes out(blob, blob + size);
  std::free(blob);
  return out;
}

// Builds the three tables the lookup needs: the items, the lists with their field definitions, and
// the relationships between lists. An item's int1 and int2 hold the ids of the items it points at.
Bytes RelationshipImage() {
  CatalogImage img;
  auto& items = img.Table(u"AllUserData");
  items.Guid(u"tp_ListId").Int(u"tp_ID").Int(u"tp_UIVersion").Guid(u"tp_GUID").Bit(u"tp_hasAttachment")
      .Int(u"int1").Int(u"int2").NVarChar(u"Pad", 64);
  // An int2 left out becomes 0, which counts as no lookup. The row's GUID is derived from its id,
  // so ids have to differ over all lists.
  auto item = [&](const Guid& list, uint32_t id, uint32_t int1, uint32_t int2 = 0) {
    items.Row({Gv(list), Int32(int32_t(id)), Int32(512), Gv(G(0x100000 + id)), Bytes{0}, Int32(int32_t(int1)),
               Int32(int32_t(int2)), Text(wstr(60, u'p'))});
  };
  item(kA, 5, 70001, 4465);
  item(kA, 8, 0, 70001);
  // 4,465 is 70,001's low 16 bits.
  item(kB, 4465, 0);
  // Filler between items 4465 and 70001. Each row carries 60 characters of padding, 120 bytes, so
  // the 120 rows need more than one 8 KB page and the two targets do not share one.
  for (uint32_t i = 0; i < 120; ++i) item(kB, 1000 + i, 0);
  item(kB, 70001, 0);
  item(kC, 6, 70001);
  item(kD, 7, 70001);
  item(kR, 900, 5);
  // Item 901 points at 6, which is an item of C, while R's relationship leads to A. It must not
  // turn up in any case.
  item(kR, 901, 6);

  auto& lists = img.Table(u"AllLists");
  lists.Guid(u"tp_ID").Image(u"tp_Fields");
  const Bytes good = FieldsBlob();
  for (const Guid& g : {kA, kB, kD, kR}) lists.Row({Gv(g), good});
  // Plain text instead of a compressed blob. C's item and relationship are otherwise usable, so
  // the blob alone decides that no link is followed.
  lists.Row({Gv(kC), Bytes{'<', 'F', 'i', 'e', 'l', 'd', 's', '/', '>'}});

  auto& lookups = img.Table(u"AllLookupRelationships");
  // In these rows the last value agrees with the number of int columns that give links: 2 for A
  // (int1 and int2), 1 for R (int1) and 0 for D, whose int1 of 70001 is therefore not followed.
  lookups.Guid(u"ListId").Guid(u"FieldId").Guid(u"LookupListId").SmallInt(u"DeleteBehavior");
  lookups.Row({Gv(kA), Gv(G(80)), Gv(kB), Bytes{2, 0}});
  lookups.Row({Gv(kC), Gv(G(81)), Gv(kB), Bytes{1, 0}});
  lookups.Row({Gv(kD), Gv(G(82)), Gv(kB), Bytes{0, 0}});
  lookups.Row({Gv(kR), Gv(G(83)), Gv(kA), Bytes{1, 0}});
  return img.Build(706);
}

class Relationships : public ::testing::Test {
 protected:
  void SetUp() override {
    rows_ = std::make_unique<StagedRows>("browse-relationships", RelationshipImage());
    items_ = Open(u"AllUserData");
    FileOps* lists = Open(u"AllLists");
    FileOps* lookups = Open(u"AllLookupRelationships");
    ASSERT_TRUE(items_ && lists && lookups);
    // The indexes and the relationships are loaded before the context gets the readers, because
    // RelationshipsForItem is called on them as they stand.
    ASSERT_EQ(items_->BuildGuidIndex(u"tp_ListId", int(image::GuidIndexKind::ListItems)), st::kOk);
    ASSERT_EQ(lists->BuildGuidIndex(u"tp_ID", int(image::GuidIndexKind::Lists)), st::kOk);
    ASSERT_EQ(lookups->LoadLookupRelationships(), st::kOk);
    ctx_ = itemfs::NewV2BContext();
    ASSERT_NE(ctx_, nullptr);
    ctx_->listsReader = lists;
    ctx_->lookupRelationshipsReader = lookups;
    hand_.fsContext = ctx_;
  }
  // The readers belong to rows_, so they are taken out of the context before it is released. The
  // seek index was made by the test and is deleted here.
  void TearDown() override {
    delete ctx_->seekIndex;
    ctx_->seekIndex = nullptr;
    ctx_->listsReader = nullptr;
    ctx_->lookupRelationshipsReader = nullptr;
    itemfs::ReleaseV2BContext(ctx_);
  }
  // The returned pointer stays owned by rows_; null means that the table could not be opened.
  FileOps* Open(std::u16string_view table) {
    StagedRows::Cursor* c = rows_->Open(table);
    return c ? c->ops.get() : nullptr;
  }
  // Item ids are unique over the lists here.
  RowLocation Where(const Guid&, uint32_t id) {
    records::SqlData row(items_->Reader());
    RowLocation found;
    browse::StartAtFirstDataPage(*items_);
    browse::WalkRows(*items_, [&](const RowLocation& at) {
      if (browse::ColumnInt(row, u"tp_ID") != int32_t(id)) return false;
      found = at;
      return true;
    });
    return found;
  }
  std::unique_ptr<StagedRows> rows_;
  FileOps* items_ = nullptr;
  itemfs::V2BContext* ctx_ = nullptr;
  FSYS_HAND_STRUCT hand_{};
};

// Compares list and place together, so a right item id found under the wrong list does not pass.
struct Link {
  wstr list;
  RowLocation at;
  bool operator==(const Link&) const = default;
};

TEST_F(Relationships, LookupsBothWaysOnlyOverExpandingFieldDefinitions) {
  struct Case {
    const char* name;
    Guid list;
    uint32_t id;
    bool seekIndex;
    std::vector<std::pair<Guid, uint32_t>> links;  // list and item of each link, in order
    bool flagged;
    const char* trace;
  };
  const std::vector<Case> cases = {
      // "int1" 70,001 and "int2" 4,465, both whole, then R's item 900 whose
      // "int1" is 5.
      {"both ways", kA, 5, false, {{kB, 70001}, {kB, 4465}, {kR, 900}}, true, nullptr},
      {"both ways with the seek index", kA, 5, true, {{kB, 70001}, {kB, 4465}, {kR, 900}}, true, nullptr},
      // "int1" 0 is no lookup; nobody in R points at 8.
      {"an empty lookup", kA, 8, false, {{kB, 70001}}, true, "SetUserDataById couldn't find the specified document"},
      {"field definitions not compressed", kC, 6, false, {}, false,
       "RelationshipsForItem had an issue where zlib data will be bad."},
      {"a relationship of no columns", kD, 7, false, {}, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one items_ cursor, and the links hang on it. Without this the links of one
    // case would still be there in the next.
    items_->Links().relationships.Free();
    delete ctx_->seekIndex;
    ctx_->seekIndex = c.seekIndex ? new image::RowSeekIndex() : nullptr;
    // A start value that is neither 0 nor 1, so the check at the end proves that the call wrote
    // the switch in both outcomes.
    ctx_->WantRelatedItems = 7;
    const RowLocation row = Where(c.list, c.id);
    ASSERT_NE(row.page, 0u);
    const wstr listId = T(c.list);
    // The block takes a pointer to writable text ending in NUL, so the id is copied into a vector
    // that lives as long as the block.
    std::vector<char16_t> listText(listId.begin(), listId.end());
    listText.push_back(0);
    DBLK block{};
    block.blkListId = listText.data();
    block.docLibRowId = c.id;
    block.rowFileId = row.file;
    block.rowPage = row.page;
    // The slot goes into the block one higher than the walk reported it, while the check after the
    // call expects the cursor on the walk's own slot.
    block.rowSlot = row.slot + 1u;
    memento m(nullptr);
    itemfs::RestoreObjectContext obj{};
    obj.itemsCursor = items_;
    obj.objectMemento = &m;
    LogCapture log;

    EXPECT_EQ(browse::RelationshipsForItem(&hand_, &obj, &block), st::kOk);
    ASSERT_NE(items_->RowDecoder(), nullptr);
    // Has to come before the expected links are built, as Where moves the same cursor.
    EXPECT_EQ(image::DecodedRowLocation(*items_->RowDecoder()), row) << "the cursor is back on the item";

    std::vector<Link> want, got;
    // The expected places are looked up in the image rather than written down, so the test does
    // not depend on how rows fall on pages. The order of the links counts.
    for (const auto& [list, id] : c.links) want.push_back({T(list), Where(list, id)});
    uint16_t file = 0, slot = 0;
    uint32_t page = 0;
    wstr g;
    while (items_->NextRelationshipLink(&file, &page, &slot, &g) == st::kOk) got.push_back({g, {file, page, slot}});
    EXPECT_EQ(got, want);
    EXPECT_EQ(ctx_->WantRelatedItems, c.links.empty() ? 0u : 1u);
    bool flag = false;
    // The search text has to match the entry's name letter for letter, in this spelling. The entry
    // is expected in exactly the cases that yield links.
    for (const std::string& l : EntryLines(m)) flag = flag || l.find("RowlationshipFlag") != std::string::npos;
    EXPECT_EQ(flag, c.flagged);
    if (c.trace) {
      EXPECT_TRUE(log.Has(c.trace));
    }
  }
}

TEST_F(Relationships, NothingWithoutAContextOrRelationships) {
  DBLK block{};
  itemfs::RestoreObjectContext obj{};
  // A missing items cursor and a missing handle are both failures, unlike missing relationships,
  // which further down count as nothing to do.
  EXPECT_EQ(browse::RelationshipsForItem(&hand_, &obj, &block), st::kImagePageFailure) << "no items cursor";
  EXPECT_EQ(browse::RelationshipsForItem(nullptr, &obj, &block), st::kImagePageFailure);
  obj.itemsCursor = items_;
  ctx_->lookupRelationshipsReader = nullptr;
  // Set to 1 beforehand so the check below shows that the call clears the switch even when it
  // returns early with success.
  ctx_->WantRelatedItems = 1;
  EXPECT_EQ(browse::RelationshipsForItem(&hand_, &obj, &block), st::kOk) << "no list id, no relationships cursor";
  EXPECT_EQ(ctx_->WantRelatedItems, 0u);
  EXPECT_TRUE(items_->Links().relationships.Empty());
}

}  // namespace
