// The SharePoint object record read back from its memento: the object type
// and its single groups, the list item in its 2003, newer and 2013 forms,
// the walks over repeated groups and what a group may take from the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/status.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"
#include "support/memento_rows.h"

namespace {

namespace tok = records::tok;
using records::SpsObject;
using testsupport::BuildMemento;
using testsupport::MementoRow;
using Rows = std::vector<MementoRow>;

// The token ids are ints while a row takes uint32_t, so these helpers hold the cast and keep the
// row lists below readable.
MementoRow Num(int id, uint64_t v) { return MementoRow::Number(uint32_t(id), v); }
MementoRow Txt(int id, wstr v) { return MementoRow::Text(uint32_t(id), std::move(v)); }
MementoRow Bin(int id, std::vector<uint8_t> v) { return MementoRow::Binary(uint32_t(id), std::move(v)); }
// A wide text as bytes with its terminator.
MementoRow WideBytes(int id, wview v) {
  // The buffer is zero-filled and one character longer than the text, so its last two bytes form
  // the terminator: "about" takes 12 bytes.
  std::vector<uint8_t> b((v.size() + 1) * 2, 0);
  std::memcpy(b.data(), v.data(), v.size() * 2);
  return Bin(id, std::move(b));
}
// Copies the double's own bytes, so the value read back is bit for bit the same and can be
// compared exactly.
std::vector<uint8_t> DoubleBytes(double d) {
  std::vector<uint8_t> b(sizeof d);
  std::memcpy(b.data(), &d, sizeof d);
  return b;
}
// Only the year and the day vary. ItemRows puts the column number in the day, so a date read back
// shows which column it came from.
_DATE_TIME Day(uint16_t year, uint16_t day) { return {1, year, 1, day, 12, 0, 0, 1}; }

constexpr int32_t kAbsent = status::kEntryAbsent;

// An owner handle whose item-restore context says whether the target is 2013.
struct Owner {
  // The record reaches targetIs2013 through the handle's fsContext, so an Owner has to outlive the
  // records built on its handle.
  explicit Owner(bool target2013) {
    ctx = itemfs::NewV2BContext();
    ctx->targetIs2013 = target2013 ? 1 : 0;
    hand.fsContext = ctx;
  }
  ~Owner() { itemfs::ReleaseV2BContext(ctx); }
  FSYS_HAND_STRUCT hand{};
  itemfs::V2BContext* ctx;
};

// ---- the object type -------------------------------------------------------------------------

TEST(SpsReader, ObjectTypeByNameWithoutRegardToCase) {
  struct Case {
    const char* name;
    bool present;
    wstr type;
    int32_t want;
  };
  // "longer" shows that the whole name must match, as "Items" merely begins with an accepted type.
  // "empty" and "none" tell an empty type row from a missing one, though both give kAbsent.
  const Case cases[] = {
      {"item", true, u"item", 0},
      {"WEBSITE", true, u"WEBSITE", 0},
      {"List", true, u"List", 0},
      {"site", true, u"site", 0},
      {"longer", true, u"Items", kAbsent},
      {"empty", true, u"", kAbsent},
      {"none", false, u"", kAbsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memento m(nullptr);
    Rows rows;
    if (c.present) rows.push_back(Txt(tok::ItemType, c.type));
    rows.push_back(Txt(tok::Id, u"{site}"));
    rows.push_back(Txt(tok::FullUrl_Site, u"sites/a"));
    rows.push_back(Num(tok::WebTemplate, 1));
    rows.push_back(Txt(tok::FullUrl_Web, u"sites/a/web"));
    rows.push_back(Num(tok::Flags, 4));
    rows.push_back(Txt(tok::DocsId, u"{doc}"));
    ASSERT_EQ(BuildMemento(m, rows), 0);
    // The record has no owner here, and so no context to consult; the reading form comes from the
    // flag passed to LoadFromMemento.
    SpsObject o(nullptr, &m);
    EXPECT_EQ(o.LoadFromMemento(&m, false), c.want);
    // The text is kept as stored, even when the type is refused: "WEBSITE" keeps its capitals and
    // "Items" stays in the record although the load fails.
    EXPECT_EQ(o.ItemType, c.type);
    // Every accepted type reads the site and the web; none is read otherwise.
    const bool read = c.want == 0;
    EXPECT_EQ(o.site.Id, read ? u"{site}" : u"");
    EXPECT_EQ(o.web.FullUrl, read ? u"sites/a/web" : u"");
    EXPECT_EQ(o.site.FullUrl, read ? u"sites/a" : u"");
    // No version row is in the memento. An accepted type then gets "-1" as its version, while a
    // refused one leaves the text empty.
    EXPECT_EQ(o.sps_SourceVersion, read ? u"-1" : u"");
  }
}

TEST(SpsReader, AbsentItemOrSingleGroups) {
  memento m(nullptr);
  ASSERT_EQ(BuildMemento(m, {Txt(tok::ItemType, u"Item"), Txt(tok::sps_SourceVersion, u"15.0")}), 0);
  SpsObject o(nullptr, &m);
  EXPECT_EQ(o.LoadFromMemento(&m, false), kAbsent);  // no list item
  // The version has been stored although the load as a whole returned kAbsent, so a failed load
  // does not leave the record as it was.
  EXPECT_EQ(o.sps_SourceVersion, u"15.0");
  EXPECT_EQ(o.ReadCategory(&m), kAbsent);
  EXPECT_EQ(o.ReadListing(&m), kAbsent);
  EXPECT_EQ(o.ReadDiscussionThreadPath(&m), kAbsent);
  // Unlike the readers above it, this one returns 0 when its rows are missing, so its result does
  // not tell whether anything was found.
  EXPECT_EQ(o.ReadCatParentWeb(&m), 0);
  // A null memento is answered with kAbsent, as if the entry were missing.
  EXPECT_EQ(o.ReadItemType(nullptr), kAbsent);
  uint32_t pos = 0;
  EXPECT_EQ(o.ReadRole(nullptr, &pos), kAbsent);
}

// ---- site collection, web and list ------------------------------------------------------------

TEST(SpsReader, WebIn2003AndNewerForms) {
  memento m(nullptr);
  std::vector<uint8_t> acl(5000, 0xAB);
  ASSERT_EQ(BuildMemento(m, {Num(tok::WebTemplate, 1), Txt(tok::WebsScopeId, u"{scope}"), Bin(tok::WebsACL, acl),
                             Num(tok::AnonymousPermMask, uint64_t(1) << 40), Num(tok::Author_Web, 70000),
                             Num(tok::Flags, 8)}),
            0);
  // Both forms read the same memento, so a field left empty below was skipped by the form and not
  // missing from the rows. The newer form takes the scope id; the 2003 form takes the ACL and the
  // anonymous mask instead.
  SpsObject newer(nullptr, &m);
  newer.ReadWebSite(&m, false);
  EXPECT_EQ(newer.web.WebsScopeId, u"{scope}");
  EXPECT_EQ(newer.web.WebsACL[0], 0);
  EXPECT_EQ(newer.web.AnonymousPermMask, 0u);
  EXPECT_EQ(newer.web.Author, 70000);

  // A fresh record is used, since the scope id read by the newer form could otherwise still be
  // there and hide what the 2003 form does.
  SpsObject old(nullptr, &m);
  old.ReadWebSite(&m, true);
  EXPECT_EQ(old.web.WebsScopeId, u"");
  EXPECT_EQ(old.web.WebsACL[0], 0xAB);
  EXPECT_EQ(old.web.WebsACL[records::kAclBytes - 1], 0xAB);  // at most the array's bytes
  // Bit 40 is lost in any 32-bit step on the way, so the mask has to stay 64 bits wide from the
  // row to the field.
  EXPECT_EQ(old.web.AnonymousPermMask, uint64_t(1) << 40);
  EXPECT_EQ(old.web.Flags, 8);
}

TEST(SpsReader, ListWithItsRootFolderAndWideFields) {
  memento m(nullptr);
  ASSERT_EQ(BuildMemento(m, {Txt(tok::tp_WebId, u"{web}"), Txt(tok::tp_ID_List, u"{list}"), Num(tok::tp_ItemCount, 70000),
                             Num(tok::tp_Author_List, 40000), Num(tok::tp_Flags, uint64_t(1) << 33),
                             WideBytes(tok::toDescription, u"about"), Bin(tok::tp_Fields, {1, 2, 3}),
                             Txt(tok::tp_ScopeId, u"{scope}"), Num(tok::quicklaunchoption, 1),
                             Bin(tok::tp_ACL, {9, 9}), Num(tok::tp_ACLSize, 2), Num(tok::Flags, 0),
                             Txt(tok::DirName, u"Lists"), Txt(tok::LeafName, u"Tasks")}),
            0);
  SpsObject o(nullptr, &m);
  EXPECT_EQ(o.ReadList(&m, false), 0);
  EXPECT_EQ(o.list.tp_ID, u"{list}");
  EXPECT_EQ(o.list.tp_ItemCount, 70000);
  EXPECT_EQ(o.list.tp_Author, 40000);
  EXPECT_EQ(o.list.tp_Flags, uint64_t(1) << 33);
  // The description is stored as bytes with a terminator and arrives as a text of five characters,
  // without the terminator.
  EXPECT_EQ(o.list.description, u"about");
  ASSERT_EQ(o.list.tp_Fields.size(), 3);
  EXPECT_EQ(o.list.tp_Fields.data()[2], 3);
  EXPECT_EQ(o.list.tp_ScopeId, u"{scope}");
  EXPECT_EQ(o.list.tp_ACL[1], 9);
  EXPECT_EQ(o.list.tp_ACLSize, 2);
  // The names of the list's root folder go into the document fields, so reading a list also
  // overwrites doc.DirName and doc.LeafName.
  EXPECT_EQ(o.doc.DirName, u"Lists");
  EXPECT_EQ(o.doc.LeafName, u"Tasks");

  SpsObject old(nullptr, &m);
  old.ReadList(&m, true);
  // The scope id row is present, but the 2003 form skips it, just as it skips the scope id of a
  // web.
  EXPECT_EQ(old.list.tp_ScopeId, u"");
}

// ---- the list item --------------------------------------------------------------------------

Rows ItemRows() {
  // DocsId comes first because it is the lead row that opens an item. MetaInfoSize says 6 while
  // the stream has only 4 bytes, a mismatch that ListItemByForm relies on.
  Rows r = {Txt(tok::DocsId, u"{doc}"),
            Num(tok::tp_ID_Item, 70000),
            Num(tok::UIVersion, 32768),
            Num(tok::DocLibRowId, 65535),
            Num(tok::MetaInfoSize, 6),
            Bin(tok::MetaInfoStream, {1, 2, 3, 4}),
            Bin(tok::BuildDependencySet, {7}),
            Num(tok::HasStream, 1),
            Txt(tok::tp_ContentTypeId, u"0x0101"),
            Num(tok::StreamSchema, 3),
            Num(tok::BSN, 12),
            WideBytes(tok::tp_ColumnSet, u"<cols/>"),
            Num(tok::MultipleStreams, 2),
            Num(tok::MultipleStreamID, uint64_t(5) << 32),
            Num(tok::kInt.Id(1), 11),
            Num(tok::kBit.Id(1), 1)};
  for (int n = 1; n <= 2; ++n) r.push_back(WideBytes(tok::kNvarchar.Id(n), n == 1 ? u"first" : u"second"));
  // Every float and date column gets a row whatever the form, so the limits checked later come
  // from the reader. Each value carries its column number, and n + 0.5 is exact in a double.
  for (int n = 1; n <= 32; ++n) r.push_back(Bin(tok::kFloat.Id(n), DoubleBytes(n + 0.5)));
  for (int n = 1; n <= 16; ++n) r.push_back(MementoRow::Date(uint32_t(tok::kDatetime.Id(n)), Day(2000, uint16_t(n))));
  return r;
}

TEST(SpsReader, ListItemByForm) {
  struct Case {
    const char* name;
    bool sps2003;
    bool target2013;
    int floats;  // floats and dates read
    int dates;
  };
  // The 2003 form is chosen by the sps2003 argument and the 2013 form by the owner's context. From
  // the same rows they take 32, 12 or no floats and 16, 8 or no dates.
  const Case cases[] = {{"2003", true, false, 32, 16}, {"newer", false, false, 12, 8}, {"2013", false, true, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memento m(nullptr);
    ASSERT_EQ(BuildMemento(m, ItemRows()), 0);
    Owner owner(c.target2013);
    SpsObject o(&owner.hand, &m);
    // These values differ from both the constructor's and the stored ones, so a field that was not
    // read can be told from one read as 0 or empty.
    o.doc.HasStream = 9;
    o.item.tp_ContentTypeId = u"kept";
    uint32_t pos = 0;
    ASSERT_EQ(o.ReadListItem(&m, c.sps2003, &pos), 0);
    // The lead is at position 0, and the reader leaves pos one past it, where the search for the
    // next item starts.
    EXPECT_EQ(pos, 1u);
    // Widened fields arrive whole.
    EXPECT_EQ(o.item.tp_ID, 70000);
    EXPECT_EQ(o.doc.UIVersion, 32768);
    EXPECT_TRUE(records::IsNoLibraryRow(o.doc.DocLibRowId));
    // The 2003 form reads no buffers, no stream flag and no content type.
    EXPECT_EQ(o.list.BuildDependencySet.empty(), c.sps2003);
    EXPECT_EQ(o.doc.HasStream, c.sps2003 ? 9 : 1);
    EXPECT_EQ(o.item.tp_ContentTypeId, c.sps2003 ? u"kept" : u"0x0101");
    // Stream schema, BSN and the multiple streams only for a 2013 target.
    EXPECT_EQ(o.StreamSchema, c.target2013 ? 3 : 0);
    EXPECT_EQ(o.doc.BSN, c.target2013 ? 12 : 0);
    EXPECT_EQ(o.MultipleStreams, c.target2013 ? 2 : 0);
    // The low 32 bits of this id are all zero, so an id cut to 32 bits would show up as 0.
    EXPECT_EQ(o.MultipleStreamID, c.target2013 ? uint64_t(5) << 32 : 0u);
    // User columns: 2013 fills nvarchar1 and the column set only.
    EXPECT_EQ(o.columns.nvarchars[0], u"first");
    EXPECT_EQ(o.columns.nvarchars[1], c.target2013 ? u"" : u"second");
    EXPECT_EQ(o.columns.tp_ColumnSet, c.target2013 ? u"<cols/>" : u"");
    for (int n = 1; n <= 32; ++n) {
      const bool read = n <= c.floats;
      // floatRead tells a stored 0.0 from a column that was not read. In the newer form float12
      // gives 12.5 with its flag set, while float13 stays 0.0 with the flag clear.
      EXPECT_EQ(o.columns.floatRead[n - 1], read ? 1 : 0) << n;
      EXPECT_EQ(o.columns.floats[n - 1], read ? n + 0.5 : 0.0) << n;
    }
    for (int n = 1; n <= 16; ++n) EXPECT_EQ(o.columns.datetimes[n - 1].day, n <= c.dates ? n : 0) << n;
    if (!c.target2013) {
      EXPECT_EQ(o.columns.ints[0], 11);
      // The constructor leaves the ints at 0, so this -1 is written by the read itself. An absent
      // int can thus be told from a stored 0, which is not so for an absent bit.
      EXPECT_EQ(o.columns.ints[2], -1);  // absent int3
      EXPECT_EQ(o.columns.bits[0], 1);
      EXPECT_EQ(o.columns.bits[2], 0);  // absent bit3
    }
    // The metainfo copy holds no more than its entry, with its own count and a NUL behind.
    if (c.sps2003) {
      EXPECT_TRUE(o.doc.MetaInfoStream.empty());
    } else {
      ASSERT_FALSE(o.doc.MetaInfoStream.empty());
      // The copy goes by the 4 bytes of the entry and not by the 6 of MetaInfoSize, which would
      // run past the entry. Index 4 below may be read only because of the extra NUL.
      EXPECT_EQ(o.doc.MetaInfoStream.size(), 4);
      EXPECT_EQ(o.doc.MetaInfoStream.data()[4], 0);
    }
    EXPECT_EQ(o.doc.MetaInfoSize, 6);
    // The search starts behind the only lead and finds no other. A failed call leaves pos alone,
    // so repeating it gives the same answer.
    EXPECT_EQ(o.ReadListItem(&m, c.sps2003, &pos), kAbsent);
    EXPECT_EQ(pos, 1u);
  }
}

TEST(SpsReader, AnItemTakesNothingOfTheNext) {
  memento m(nullptr);
  // The second lead at position 2 ends the first item. A search for nvarchar3 without that limit
  // would run on to position 3 and give {one} the text of {two}.
  ASSERT_EQ(BuildMemento(m, {Txt(tok::DocsId, u"{one}"), WideBytes(tok::kNvarchar.Id(1), u"a"),
                             Txt(tok::DocsId, u"{two}"), WideBytes(tok::kNvarchar.Id(3), u"c2"),
                             Num(tok::kInt.Id(3), 5), Bin(tok::kSqlVariant.Id(1), {1})}),
            0);
  SpsObject o(nullptr, &m);
  uint32_t pos = 0;
  ASSERT_EQ(o.ReadListItem(&m, false, &pos), 0);
  EXPECT_EQ(o.doc.DocsId, u"{one}");
  EXPECT_EQ(o.columns.nvarchars[2], u"");
  // Columns are numbered from 1 and the arrays from 0, so index 2 is int3, which only the second
  // item has.
  EXPECT_EQ(o.columns.ints[2], -1);
  EXPECT_TRUE(o.columns.sqlVariants[0].empty());
  ASSERT_EQ(o.ReadListItem(&m, false, &pos), 0);
  EXPECT_EQ(o.doc.DocsId, u"{two}");
  EXPECT_EQ(o.columns.nvarchars[2], u"c2");
  EXPECT_EQ(o.columns.nvarchars[0], u"a");  // an absent text keeps its value
  // Numbers and texts differ when the record is reused: an absent int is set to -1, but an absent
  // text keeps what the item before left in it.
  EXPECT_EQ(o.columns.ints[2], 5);
  EXPECT_EQ(o.columns.sqlVariants[0].size(), 1);
}

// ---- repeated groups ----------------------------------------------------------------------

TEST(SpsReader, WebPartsWalkToTheirEnd) {
  memento m(nullptr);
  Rows rows;
  // Four rows for each part put the leads at 0, 4 and 8. The views are 1, 2 and 3 bytes long, so a
  // view taken from a neighbouring part has the wrong size.
  for (int n = 0; n < 3; ++n) {
    rows.push_back(Txt(tok::tp_web_part_ID, u"{part" + wstr(1, wchar(u'0' + n)) + u"}"));
    rows.push_back(Num(tok::tp_PartOrder, uint64_t(n)));
    rows.push_back(Bin(tok::tp_View, std::vector<uint8_t>(size_t(n + 1), uint8_t(n))));
    rows.push_back(Txt(tok::tp_WebPartTypeId, u"type"));
  }
  ASSERT_EQ(BuildMemento(m, rows), 0);
  SpsObject o(nullptr, &m);
  uint32_t pos = 0;
  std::vector<wstr> ids;
  // Each success moves pos past the lead it found, and the first nonzero result ends the walk. The
  // same record is refilled on every turn.
  while (o.ReadWebPart(&m, 0, &pos) == 0) {
    ids.push_back(o.webPart.tp_web_part_ID);
    // The id has just been added, so the count is one more than the part's index: the second part
    // has order 1 and a view of 2 bytes.
    EXPECT_EQ(o.webPart.tp_PartOrder, int32_t(ids.size() - 1));
    EXPECT_EQ(o.webPart.tp_View.size(), int32_t(ids.size()));
    EXPECT_EQ(o.webPart.tp_WebPartTypeId, u"type");
  }
  EXPECT_EQ(ids, (std::vector<wstr>{u"{part0}", u"{part1}", u"{part2}"}));
  EXPECT_EQ(pos, 9u);  // one past the third lead (at 8)
}

TEST(SpsReader, UsersAndWebGroupsWalkApart) {
  memento m(nullptr);
  // Users lead at 0 and 6 and groups at 3 and 10, so each walk has to pass over the rows of the
  // other kind.
  ASSERT_EQ(BuildMemento(m, {Txt(tok::tp_SiteID, u"{s}"), Num(tok::tp_User_ID, 1), Txt(tok::tp_Email, u"a@x"),
                             Txt(tok::WebGroups_SiteID, u"{s}"), Num(tok::WebGroups_ID, 10), Num(tok::WebGroups_Type, 2),
                             Txt(tok::tp_SiteID, u"{s}"), Num(tok::tp_User_ID, 2), Bin(tok::tp_SystemID, std::vector<uint8_t>(200, 7)),
                             Txt(tok::tp_Email, u"b@x"), Txt(tok::WebGroups_SiteID, u"{s}"), Num(tok::WebGroups_ID, 11),
                             Num(tok::WebGroups_Type, 3)}),
            0);
  SpsObject o(nullptr, &m);
  // Each kind has its own position. With a shared one, finding the group at 3 would move past rows
  // that the user walk had not searched yet.
  uint32_t users = 0, groups = 0;
  std::vector<int32_t> userIds, groupIds;
  for (;;) {
    const bool u = o.ReadUserOrWebGroup(&m, 0, true, &users) == 0;
    if (u) userIds.push_back(o.user.tp_User_ID);
    const bool g = o.ReadUserOrWebGroup(&m, 0, false, &groups) == 0;
    if (g) groupIds.push_back(o.webGroup.WebGroups_ID);
    // Stopping when only one walk fails would lose the rest of the other. A finished walk keeps
    // its position and simply fails again until both are done.
    if (!u && !g) break;
  }
  EXPECT_EQ(userIds, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(groupIds, (std::vector<int32_t>{10, 11}));
  // The last turn found no user, yet the fields still hold the second one: a failed search does
  // not clear them.
  EXPECT_EQ(o.user.tp_Email, u"b@x");
  EXPECT_EQ(o.user.tp_SystemID[records::kSystemIdBytes - 1], 7);
  EXPECT_EQ(o.webGroup.WebGroups_Type, 3);
}

TEST(SpsReader, GroupsTakeNothingOfTheNext) {
  memento m(nullptr);
  // The leads of the pairs are at 0 and 2, so the value at 4 belongs to the second pair alone. The
  // receivers lead at 5 and 7, and the context rows belong to the second of them.
  ASSERT_EQ(BuildMemento(m, {Num(tok::NameValuePair_ItemId, 1), Txt(tok::tp_NameValuePair_FieldId, u"{f1}"),
                             Num(tok::NameValuePair_ItemId, 2), Txt(tok::tp_NameValuePair_FieldId, u"{f2}"),
                             Bin(tok::tp_NameValuePair_Value, {5, 6}),
                             Txt(tok::EventReceiver_Id, u"{r1}"), Txt(tok::EventReceiver_Assembly, u"A1"),
                             Txt(tok::EventReceiver_Id, u"{r2}"), Bin(tok::EventReceiver_ContextType, {1}),
                             Bin(tok::EventReceiver_ContextId, {2}), Txt(tok::EventReceiver_ItemId, u"70000")}),
            0);
  SpsObject o(nullptr, &m);
  uint32_t pos = 0;
  ASSERT_EQ(o.ReadNameValuePair(&m, &pos), 0);
  EXPECT_EQ(o.nameValue.tp_NameValuePair_FieldId, u"{f1}");
  EXPECT_TRUE(o.nameValue.tp_NameValuePair_Value.empty());
  ASSERT_EQ(o.ReadNameValuePair(&m, &pos), 0);
  EXPECT_EQ(o.nameValue.NameValuePair_ItemId, 2);
  EXPECT_EQ(o.nameValue.tp_NameValuePair_Value.size(), 2);
  EXPECT_EQ(o.ReadNameValuePair(&m, &pos), kAbsent);
  EXPECT_TRUE(o.nameValue.tp_NameValuePair_Value.empty());  // cleared before the search

  // The position starts again at 0, in front of the name and value pairs, and the search passes
  // over them to the first receiver.
  SpsObject r(nullptr, &m);
  pos = 0;
  ASSERT_EQ(r.ReadEventReceiver(&m, &pos), 0);
  EXPECT_EQ(r.eventReceiver.EventReceiver_Assembly, u"A1");
  EXPECT_TRUE(r.eventReceiver.EventReceiver_ContextType.empty());
  EXPECT_TRUE(r.eventReceiver.EventReceiver_ContextId.empty());
  EXPECT_EQ(r.eventReceiver.EventReceiver_ItemId, 0);
  ASSERT_EQ(r.ReadEventReceiver(&m, &pos), 0);
  EXPECT_EQ(r.eventReceiver.EventReceiver_ContextType.size(), 1);
  // The item id is stored as text and converted on reading: "70000" becomes the number 70000, and
  // the missing row of the first receiver gives 0.
  EXPECT_EQ(r.eventReceiver.EventReceiver_ItemId, 70000);
}

TEST(SpsReader, PositionsBeyond32Bits) {
  // This is 4294967297, which becomes 1 when cut to 32 bits. A reader that narrowed positions
  // would take the far rows for rows at the start of the memento.
  const uint64_t far = (uint64_t(1) << 32) + 1;
  memento m(nullptr);
  ASSERT_EQ(BuildMemento(m, {Txt(tok::RolesSiteID, u"{s}"), Num(tok::RolesPermMask, uint64_t(1) << 40),
                             Txt(tok::RolesTitle, u"far").At(far - 1), Txt(tok::RolesSiteID, u"{t}").At(far),
                             Txt(tok::ItemType, u"Item").At(far + 1)}),
            0);
  SpsObject o(nullptr, &m);
  uint32_t pos = 0;
  // The title at 2^32 still lies before the next lead, so it belongs to this role, but its
  // position does not fit in 32 bits and the text stays empty.
  ASSERT_EQ(o.ReadRole(&m, &pos), 0);
  EXPECT_EQ(o.role.RolesPermMask, uint64_t(1) << 40);
  EXPECT_EQ(o.role.RolesTitle, u"");  // beyond 32 bits: absent
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(o.ReadRole(&m, &pos), kAbsent);  // the lead at 2^32 + 1
  EXPECT_EQ(pos, 1u);
  // A single entry reports a position that is too large with its own status, whereas the walk over
  // roles treats such a lead as the end.
  EXPECT_EQ(o.ReadItemType(&m), status::kSizeNarrowing);
  // A walk that has already reached the highest position has nowhere further to search and ends at
  // once.
  uint32_t allOnes = 0xFFFFFFFFu;
  EXPECT_EQ(o.ReadRole(&m, &allOnes), kAbsent);

  // A lead at the last 32-bit position: the walk ends there, never wrapping to 0.
  memento last(nullptr);
  ASSERT_EQ(BuildMemento(last, {Txt(tok::RolesSiteID, u"{a}"), Txt(tok::RolesSiteID, u"{b}").At(0xFFFFFFFFull)}), 0);
  SpsObject w(nullptr, &last);
  pos = 0;
  std::vector<wstr> sites;
  // The limit of four turns keeps the test finite: if pos wrapped to 0 after {b}, the walk would
  // start over and never end.
  for (int n = 0; n < 4 && w.ReadRole(&last, &pos) == 0; ++n) sites.push_back(w.role.RolesSiteID);
  EXPECT_EQ(sites, (std::vector<wstr>{u"{a}", u"{b}"}));
  // One past this lead does not fit in 32 bits, so pos stays on the lead itself. The next call
  // must end there and not return {b} a second time.
  EXPECT_EQ(pos, 0xFFFFFFFFu);
}

TEST(SpsReader, WebPartXmlFromTheDataStream) {
  const wstr xml = u"<WebParts/>";
  struct Case {
    const char* name;
    uint32_t size;
    int32_t want;
    wstr text;
  };
  // The text has 11 characters, so 22 bytes are asked for and found in the first case. The second
  // asks for 24, two more than the stream holds.
  const Case cases[] = {{"whole", uint32_t(xml.size() * 2), 0, xml},
                        {"past the stream", uint32_t(xml.size() * 2 + 2), kAbsent, u"before"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    memento m(nullptr);
    // The rows hold only the offset and the size; the XML itself lies in the memento's data
    // stream. The offset row says 0, so the XML has to be the first data written there.
    ASSERT_EQ(BuildMemento(m, {Txt(tok::XMLWebPartsStart, u""), Num(tok::WebPartXmlOffSet, 0),
                               Num(tok::WebPartXmlSize, c.size)}),
              0);
    uint64_t offset = 0;
    uint32_t written = 0;
    ASSERT_EQ(m.PutStrmData(reinterpret_cast<const unsigned char*>(xml.data()), &offset, uint32_t(xml.size() * 2),
                            &written),
              0);
    SpsObject o(nullptr, &m);
    // A failed read must leave the earlier text whole, without replacing it by a part of the XML.
    o.webPartXml = u"before";
    EXPECT_EQ(o.ReadWebPartXml(&m), c.want);
    EXPECT_EQ(o.webPartXml, c.text);
  }
}

// ---- the context block -----------------------------------------------------------------------

TEST(V2BContextBlock, ReleaseFreesEveryOwnedField) {
  itemfs::V2BContext* ctx = itemfs::NewV2BContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->targetIs2013, 0u);
  EXPECT_EQ(ctx->statement[itemfs::kStatementChars - 1], 0);
  // Each owned field gets a heap object, so one that the release forgets is reported as a leak. A
  // new owning field in the context needs a line here as well.
  ctx->workText[0] = new wstr(u"a");
  ctx->savedDiscussionFolderPath = new wstr(u"Lists/Discussion");
  // The context owns the records as well as the vector of pointers to them; deleting the vector
  // alone would leave the records behind.
  ctx->webPartPageRecords = new std::vector<itemfs::PendingPageRecord*>{new itemfs::PendingPageRecord{u"p", u"w", u"", u"t"}};
  ctx->listIdCache = new std::vector<itemfs::ListIdPair*>{new itemfs::ListIdPair(u"{old}", u"{new}")};
  ctx->webThemes = new std::map<wstr, wstr>{{u"{web}", u"theme"}};
  ctx->pendingPermission = new itemfs::PendingItemPermission;
  // The structure comes from new but its block from malloc, so the release has to pair them with
  // delete and free.
  ctx->pendingPermission->block = static_cast<uint8_t*>(std::malloc(12));
  itemfs::ReleaseV2BContext(ctx);  // the sanitizer build finds what is left
  itemfs::ReleaseV2BContext(nullptr);
}

TEST(ObjectContextBlock, ReleaseFreesOwnedTextsAndBuffers) {
  // The file handle and the context share one block of fixed size. If a new field makes them too
  // large, the build stops here and no write passes the end of the block at run time.
  static_assert(sizeof(_FILE_HAND_STRUCT) + sizeof(itemfs::RestoreObjectContext) <= itemfs::kObjectBlockBytes);
  void* block = std::calloc(1, itemfs::kObjectBlockBytes);
  ASSERT_NE(block, nullptr);
  itemfs::RestoreObjectContext* ctx = itemfs::ContextOfBlock(block);
  // Filling the last nvarchar and the first ntext shows whether the release covers its arrays from
  // end to end.
  ctx->nvarchars[63] = new wstr(u"last");
  ctx->ntexts[0] = new wstr(u"first");
  ctx->sqlVariants[7] = static_cast<uint8_t*>(std::calloc(4, 1));
  ctx->sqlVariantLengths[7] = 4;
  ctx->metaCopy = static_cast<uint8_t*>(std::calloc(8, 1));
  ctx->metaCopyFill = 8;
  ctx->description = new wstr(u"about");
  ctx->strings = new itemfs::OpenObjStrings;
  ctx->strings->DocsListId = u"{list}";
  ctx->objectMemento = new memento(nullptr);
  // Frees what the fields point to but not the context, which lies inside the block. That is why
  // its fields can still be read below and the block is freed separately.
  itemfs::ReleaseObjectContext(ctx);
  EXPECT_EQ(ctx->nvarchars[63], nullptr);
  EXPECT_EQ(ctx->metaCopyFill, 0u);
  EXPECT_EQ(ctx->strings, nullptr);
  // The first release set the pointers to null, so a second one finds nothing to free twice.
  itemfs::ReleaseObjectContext(ctx);  // a zeroed context releases nothing
  std::free(block);
}

TEST(V2BContextBlock, EngineRecordsThroughTheirAccessors) {
  QD_CFG* cfg = static_cast<QD_CFG*>(std::calloc(1, sizeof(QD_CFG)));
  ASSERT_NE(cfg, nullptr);
  text::CopyTo(cfg->sessionOwner, 1024, u"requests");
  text::CopyTo(cfg->logonAccount, 1024, u"DOM\\user");
  // The field is filled to its last byte, so the accessor has to stop at the field's size and not
  // search on for a terminator.
  std::memset(cfg->storedPassword, 'x', sizeof cfg->storedPassword);  // no NUL: kept within the field
  SPS_REDIRECT_INFO target{};
  target.kind = itemfs::kRestoreTargetLocation;
  SPS_JOB_INFO job{};
  // RestoresToLocation starts at the handle and follows cfg, spsRecord and redirect to the kind,
  // so each link must be set. The two records are locals, and only cfg is freed at the end.
  job.redirect = &target;
  cfg->spsRecord = &job;
  wchar server[] = u"SQL1\\";
  wchar db[] = u"WSS_Content";
  wchar host[] = u"SQL1";
  // The list is a run of texts, each ended by a NUL, with an empty one closing it. DeviceOf takes
  // the first as its request target, here WEB1.
  wchar servers[] = u"WEB1\0WEB2\0";
  wchar site[] = u"http://portal";
  FarmDlePrivate farm{};
  farm.sql_server = server;
  farm.database_name = db;
  farm.host = host;
  farm.server_list = servers;
  farm.site = site;
  GENERIC_DLE dle{};
  // The placeholder flag is or-ed onto the type, and DleTypeByte has to give back 21 without it.
  dle.kind = 21 | kDleKindPlaceholder;
  dle.os_id = 'G';
  dle.private_record = &farm;
  FSYS_HAND_STRUCT h{};
  h.cfg = cfg;
  h.dle = &dle;
  h.flags = itemfs::kHandleEndsHelper;

  EXPECT_TRUE(itemfs::EndsHelperAtDetach(&h));
  EXPECT_EQ(itemfs::DleTypeByte(&dle), 21);
  EXPECT_FALSE(itemfs::IsSps2003Source(&dle));
  // Only os_id changes between the two checks, so it alone turns this same element into a 2003
  // source.
  dle.os_id = '0';
  EXPECT_TRUE(itemfs::IsSps2003Source(&dle));
  EXPECT_EQ(itemfs::RequestServerText(&h), u"requests");
  EXPECT_EQ(itemfs::LogonAccount(&h), u"DOM\\user");
  EXPECT_EQ(itemfs::StoredPassword(&h).size(), sizeof cfg->storedPassword);
  EXPECT_TRUE(itemfs::RestoresToLocation(&h));
  const itemfs::DleDevice dev = itemfs::DeviceOf(&dle);
  EXPECT_EQ(dev.databaseServer, u"SQL1\\");
  EXPECT_EQ(dev.contentDatabase, u"WSS_Content");
  EXPECT_TRUE(dev.hasMachine);
  EXPECT_EQ(dev.requestTarget, u"WEB1");
  EXPECT_EQ(dev.addressStaged, u"http://portal");
  // The farm record was zeroed and no configuration server was set; the device then gives an empty
  // text. A null element or handle is accepted in the same way below.
  EXPECT_EQ(dev.configServer, u"");
  EXPECT_FALSE(itemfs::DeviceOf(nullptr).hasMachine);
  EXPECT_EQ(itemfs::RequestServerText(nullptr), u"");
  std::free(cfg);
}

}  // namespace
