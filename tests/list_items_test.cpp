// The list-item statement builder (the nine forms, the property list, the
// item's id) and adding or updating list items, through unixODBC and the
// scripted driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/sqltypes.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "restoresql/list_item_builder.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"

namespace {

using restoresql::ItemValue;
using restoresql::ListItemParams;
using testsupport::LoggedStatement;
using testsupport::OpenObject;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

const wstr kSite = u"{11111111-2222-3333-4444-555555555555}";
const wstr kWeb = u"{66666666-7777-8888-9999-000000000000}";
const wstr kList = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const wstr kItemGuid = u"{0F0F0F0F-1111-2222-3333-444444444444}";
const wstr kDocId = u"{D0D0D0D0-1111-2222-3333-444444444444}";
const wstr kDir = u"sites/a/Lists/Tasks";
// The leading 5 is the item id that Fill sets; other tests expect the item's document row to be
// written under this same leaf name.
const wstr kLeaf = u"5_.000";

// Adds the answers that version detection reads. A test passes `build` to put a chosen build text
// in place of the usual one, as the folder case on 14.0.6029.1000 does. These rules go in first,
// so a catch-all rule added afterwards does not stand before them.
void AddVersionRules(SqlScript& script, Version v, const char* build = nullptr) {
  script.Statement().Match("SystemVersion").Result({"v:nvarchar"}).Row({"6.0.2.6568"});
  // 2003 and 2007 both fall through to the 12.0 text.
  const char* text = v == Version::k2013 ? "15.0.4569.1000" : v == Version::k2010 ? "14.0.7015.1000" : "12.0.0.6421";
  script.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({build ? build : text});
}

// A binding as the golden table writes it: a builder text in braces of its
// own ("'...'"), a caller value by its name and slot.
std::string Shown(const restoresql::ItemBinding& b) {
  // Slots are counted from zero in a binding and from one in the SQL names, so a binding with slot
  // 0 shows as nvarchar1, the name used in the statement beside it.
  switch (b.kind) {
    case ItemValue::kText: return "'" + text::ToUtf8(b.text) + "'";
    case ItemValue::kItemName: return "ItemName";
    case ItemValue::kDocFullUrl: return "DocFullUrl";
    case ItemValue::kItemDirName: return "ItemDirName";
    case ItemValue::kItemLeafName: return "ItemLeafName";
    case ItemValue::kContentType: return "ContentType";
    case ItemValue::kContentTypeId: return "ContentTypeId";
    case ItemValue::kThreadIndex: return "ThreadIndex";
    case ItemValue::kNvarchar: return "nvarchar" + std::to_string(b.slot + 1);
    case ItemValue::kNtext: return "ntext" + std::to_string(b.slot + 1);
    case ItemValue::kSqlVariant: return "sql_variant" + std::to_string(b.slot + 1);
    case ItemValue::kColumnSet: return "ColumnSet";
  }
  // Reached only for a kind outside the switch. No golden list holds a bare "?", so such a binding
  // makes the comparison fail.
  return "?";
}

// Counts every question mark in the text, with no regard for quotes. That works here because
// caller texts are bound and not written into the statement. The tests compare the result with the
// number of bindings, and MarkerParam uses it on a prefix to turn a marker into a parameter index.
size_t CountMarkers(wview s) {
  size_t n = 0;
  for (wchar c : s) n += c == u'?';
  return n;
}

// Writes a date field in its stored form: six 16-bit numbers from year to second, 12 bytes in all.
// The copy goes through memcpy because the slot is a plain byte array with no promise of
// alignment.
void PutDate(uint8_t* slot, int y, int mo, int d, int h, int mi, int s) {
  const uint16_t f[6] = {uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi), uint16_t(s)};
  std::memcpy(slot, f, sizeof f);
}

// An int sql_variant as a row stores it: base type, version, the value.
std::vector<uint8_t> IntVariant(int32_t v) {
  // The type and version bytes come first and the value starts at offset 2, in the machine's byte
  // order. On a little-endian machine 7 gives the type byte, 1, 7, 0, 0, 0: six bytes, which Fill
  // also records as the variant's length.
  std::vector<uint8_t> out = {uint8_t(sqltype::kInt), 1, 0, 0, 0, 0};
  std::memcpy(out.data() + 2, &v, sizeof v);
  return out;
}

// Fixture for the list item tests. The context inside `o` holds bare pointers to strings and bytes
// that are members here, so they must stay alive while the client works on it. A test calls Start
// once; table tests then call Fill and Rescript for each case, so that no case sees what the one
// before changed.
class ListItemsTest : public testsupport::RestoreSqlTest {
 protected:
  void SetUp() override {
    RestoreSqlTest::SetUp();
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned. hadTz keeps an unset variable apart from an empty one, so TearDown
    // can put back either.
    const char* tz = std::getenv("TZ");
    savedTz = tz ? tz : "";
    hadTz = tz != nullptr;
    // With local time equal to UTC, the time texts in the golden statements do not depend on the
    // machine's zone. tzset makes the C library take up the change.
    setenv("TZ", "UTC0", 1);
    tzset();
    Fill();
  }
  void TearDown() override {
    // The context is emptied of the fixture's pointers before the base class tears down, so no
    // cleanup there can reach memory that the context does not own.
    itemfs::RestoreObjectContext* c = o.ctx();
    for (auto& p : c->nvarchars) p = nullptr;  // owned by the test
    for (auto& p : c->ntexts) p = nullptr;
    for (auto& p : c->sqlVariants) p = nullptr;
    c->columnSet = nullptr;
    c->contentTypeName = nullptr;
    c->metaCopy = nullptr;
    if (hadTz) {
      setenv("TZ", savedTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    RestoreSqlTest::TearDown();
  }
  // The object is a folder when its descriptor block is a directory.
  void SetFolder(bool folder) {
    // The block is a member because the file keeps its address after this call. A null dblk is
    // what makes the object a plain item.
    folderBlock.blkType = kBlkDirectory;
    o.file()->dblk = folder ? &folderBlock : nullptr;
  }
  // The standard item: a task with a field of each kind, not a folder.
  void Fill() {
    SetFolder(false);
    itemfs::RestoreObjectContext* c = o.Reset(kSite, kWeb, kList, kDocId, kDir, kLeaf);
    c->itemId = 5;
    c->relationshipFlag = 1;  // keeps its id: no generation
    c->listTemplate = 100;
    c->itemSize = 40;
    c->restoringUserId = 3;
    c->authorId = 21;
    c->editorId = 22;
    c->level = 1;
    c->uiVersion = 512;
    c->docLibRowId = 9;
    c->isCurrent = 1;
    // 2.5 has an exact binary form, so it prints as 2.500000 in @tp_ItemOrder with no rounding
    // noise.
    c->itemOrder = 2.5f;
    c->created = {2001, 2, 3, 4, 5, 6, 1};
    c->modified = {2002, 3, 4, 5, 6, 7, 1};
    // The slots of `texts` are told apart by index: 0 is bound as the content type id, 1 as the
    // item's @tp_GUID and 3 as @tp_Ordering. Slot 2 is filled by the discussion test with a thread
    // index.
    o.strings.texts[0] = u"0x0108AB";
    o.strings.texts[1] = kItemGuid;
    o.strings.texts[3] = u"ord";
    // Every slot is first marked absent, since zero is a real value for an int or a bit. Only the
    // slots set below then reach the statement: ints[0] as @int1=7, ints[2] as @int3=9 and bits[0]
    // as @bit1=1, with no @int2 between them.
    for (auto& i : c->ints) i = itemfs::kUserIntAbsent;
    for (auto& b : c->bits) b = itemfs::kUserBitAbsent;
    c->ints[0] = 7;
    c->ints[2] = 9;
    // A float needs its value and its presence flag. Slot 1 becomes @float2=1.500000, while the
    // float slots without a flag are written as null.
    c->floats[1] = 1.5;
    c->floatPresent[1] = 1;
    c->bits[0] = 1;
    // The spaces are there on purpose: the title must come out trimmed, and the blank text must
    // give no parameter at all. The builder changes both strings in place, so they have to be set
    // anew for every round.
    title = u"  Title  ";
    blank = u"   ";
    body = u"Body";
    columnSet = u"<cs/>";
    contentType = u"Task";
    c->nvarchars[0] = &title;
    c->nvarchars[1] = &blank;
    c->ntexts[0] = &body;
    c->columnSet = &columnSet;
    c->contentTypeName = &contentType;
    variant = IntVariant(7);
    // The context keeps the address of the vector's buffer, so `variant` must not be resized or
    // reassigned without setting this pointer again.
    c->sqlVariants[0] = variant.data();
    c->sqlVariantLengths[0] = uint32_t(variant.size());
    // The first date becomes @d1 and then @datetime1. The second, 1900-1-1, is expected to leave
    // no trace: the golden statements have neither a @d2 nor a @datetime2.
    PutDate(c->dates[0], 2010, 6, 1, 12, 0, 0);
    PutDate(c->dates[1], 1900, 1, 1, 0, 0, 0);
  }
  // The answers that building an item statement can need. The standard item keeps its id 5, so a
  // 57 in a statement would show that an id was generated where none should be.
  static SqlScript Answers(Version v) {
    SqlScript script;
    AddVersionRules(script, v);
    script.Statement().Match("proc_GenerateNextId").Output(1, "int", 57);
    return script;
  }

  // The same for writing an item with its rows and folders: the list's
  // folders are there, every write succeeds.
  static SqlScript Writing(Version v) {
    SqlScript script = Answers(v);
    script.Statement().Match("proc_FindDocs").Result({"id:int"}).Row({1});
    // This rule has no Match and so fits any statement. It comes last to leave the specific
    // answers above it in force.
    script.Statement().RowCount(1);
    return script;
  }

  OpenObject o;
  DBLK folderBlock{};
  wstr title, blank, body, columnSet, contentType, subject;
  std::vector<uint8_t> variant;
  std::string savedTz;
  bool hadTz = false;
};

// The parts every golden statement shares.
std::u16string Prologue(Version v) {
  // Builds the expected opening, whose date parts carry no leading zeros: the clock frozen at
  // 2020-01-02 03:04:05 gives '2020-1-2 3:4:5'. @Create and @Mod come from the created and
  // modified values in Fill.
  std::u16string s = u"DECLARE @Now DATETIME DECLARE @Create DATETIME DECLARE @Mod DATETIME ";
  // The declaration, the assignment below and the @datetime1=@d1 at the end of the property list
  // belong together. 2013 has none of the three.
  if (v != Version::k2013) s += u"DECLARE @d1 DATETIME ";
  s += u"select @Now=CONVERT(DATETIME,'2020-1-2 3:4:5',101), @Create=CONVERT(DATETIME,'2001-2-3 4:5:6',101), "
       u"@Mod=CONVERT(DATETIME,'2002-3-4 5:6:7',101)";
  if (v != Version::k2013) s += u",@d1=CONVERT(DATETIME,'2010-6-1 12:0:0',101)";
  return s + u" ";
}
std::u16string Properties(Version v) {
  // On 2013 the list is down to the level, the first nvarchar and the column set; ints, floats,
  // bits, ntext, variants and dates do not appear as parameters of their own.
  if (v == Version::k2013) return u",@Level=1,@nvarchar1=?,@tp_ColumnSet=?";
  std::u16string s = u",@uniqueidentifier1=?";
  // 2003 gets no @Level, though the context holds one.
  if (v != Version::k2003) s += u",@Level=1";
  s += u",@int1=7,@int3=9";
  // Every float slot of the version is written, present or not: 32 of them on 2003 and 12 on 2007
  // and 2010. Number 2 is the slot with index 1, the one Fill gives a value.
  const int floats = v == Version::k2003 ? 32 : 12;
  for (int i = 1; i <= floats; ++i) {
    s += text::FormatW(u",@float%i=%s", i, i == 2 ? u"1.500000" : u"null");
  }
  return s + u",@bit1=1,@nvarchar1=?,@ntext1=?,@sql_variant1=?,@datetime1=@d1";
}
// Must list the bindings in the order of the question marks in Properties. Ints, floats and bits
// stand in the statement as literals and have no entry; the leading '' belongs to
// @uniqueidentifier1.
std::vector<std::string> PropertyBindings(Version v) {
  if (v == Version::k2013) return {"nvarchar1", "ColumnSet"};
  return {"''", "nvarchar1", "ntext1", "sql_variant1"};
}

// Compares the whole statement text and the whole list of bindings, for each form on each version
// it serves. The expected text is put together in the order the builder writes it: prologue, call,
// content type, property list and last @DocIdAdded.
TEST_F(ListItemsTest, TheNineFormsMatchTheirGoldenStatementsAndBindingsOnEveryVersion) {
  testsupport::FrozenUtcClock clock(testsupport::UtcTime(2020, 1, 2, 3, 4, 5));
  testsupport::GuidSequence guids;
  const std::string site = "'" + text::ToUtf8(kSite) + "'", web = "'" + text::ToUtf8(kWeb) + "'",
                    list = "'" + text::ToUtf8(kList) + "'", guid = "'" + text::ToUtf8(kItemGuid) + "'",
                    docId = "'" + text::ToUtf8(kDocId) + "'";
  // The sequence starts again at 1 before every build, so the first GUID a form draws is this one
  // whatever ran before.
  const std::string newGuid = "'" + text::ToUtf8(testsupport::GuidSequence::SequenceText(1)) + "'";
  const std::vector<Version> only2003 = {Version::k2003};
  const std::vector<Version> later = {Version::k2007, Version::k2010, Version::k2013};
  // Each form on the versions it is written for. The content type follows
  // the call on 2007 and later (name and id on 2007, the id alone after);
  // `docIdAdded` is the value of @DocIdAdded, written after the property list
  // on 2010 and 2013.
  struct Case {
    int form;
    // In the table, state 1 goes with the forms that add an item and state 2 with those that
    // update one.
    uint32_t state;
    std::vector<Version> versions;
    std::u16string call;  // between the prologue and the content type
    std::vector<std::string> callBindings;
    std::string docIdAdded = "";
  };
  // Most numbers trace back to Fill: @Size=40 is itemSize, @UserID is 22 from the editor or 3 from
  // the restoring user, and @ItemId is 9 from docLibRowId or 5 from the item. @tp_Version=4 is the
  // existingVersion set in the loop. Forms 24 and 25 bind a new GUID as @tp_GUID, while 62 and 63
  // bind the item's own.
  const std::vector<Case> cases = {
      {24, 1, only2003,
       u"EXEC proc_AddListItem @WebId=?, @SiteId=?, @ListID=?, @ItemId=9, @Size=40, @ItemName=?, @DocFullUrl=?, "
       u"@UserID=22, @tp_Author=21, @tp_Editor=22, @TimeNow=@Now, @tp_ModerationStatus=0, @tp_GUID=?, "
       u"@tp_Modified=@Mod, @tp_Created=@Create",
       {web, site, list, "ItemName", "DocFullUrl", newGuid}},
      {40, 2, only2003,
       u"EXEC proc_UpdateListItem @WebId=?, @SiteId=?, @ListID=?, @ItemId=9, @Size=0, @ItemName=?, @DocFullUrl=?, "
       u"@UserID=22, @TimeNow=@Now, @tp_ModerationStatus=0",
       {web, site, list, "ItemName", "DocFullUrl"}},
      {62, 1, only2003,
       u"EXEC proc_AddListItem @SiteId=?, @WebId=?, @ListID=?, @UserID=3, @tp_HasAttachment=0, @ItemId=NULL, "
       u"@TimeNow=@Now, @ServerTemplate=100, @BaseType=0, @tp_ID=5, @tp_ModerationStatus=0, @Size=40, "
       u"@tp_Ordering=?, @tp_GUID=?, @tp_Modified=@Mod, @tp_Created=@Create",
       {site, web, list, "'ord'", guid}},
      {64, 2, only2003,
       u"EXEC proc_UpdateListItem @WebId=?, @SiteId=?, @ListID=?, @ItemId=5, @Size=40, @ItemName=?, @UserID=3, "
       u"@TimeNow=@Now, @tp_ModerationStatus=0, @PreserveVersion=0, @IsMeetingsList=0, @IsIssueList=0, "
       u"@tp_HasAttachment=0, @tp_IsCurrent=1, @tp_ItemOrder=2.500000, @tp_Version=4, @tp_Ordering=?",
       {web, site, list, "ItemName", "'ord'"}},
      {25, 1, later,
       u"EXEC proc_AddListItem @WebId=?, @SiteId=?, @ListID=?, @RowOrdinal=0, @tp_ModerationStatus=0, @ItemId=9, "
       u"@Size=40, @ItemName=?, @ItemDirName=?, @ItemLeafName=?, @UIVersion=512, @UserID=22, @tp_Author=21, "
       u"@tp_Editor=22, @TimeNow=@Now, @tp_GUID=?, @tp_Modified=@Mod, @tp_Created=@Create",
       {web, site, list, "ItemName", "ItemDirName", "ItemLeafName", newGuid}, docId},
      {41, 2, later,
       u"EXEC proc_UpdateListItem @WebId=?, @SiteId=?, @ListID=?, @ItemId=-1, @RowOrdinal=0, @Size=NULL, "
       u"@ReturnRowSet=1, @IsDocLib=1, @tp_ModerationStatus=0, @ItemName=?, @ItemDirName=?, @ItemLeafName=?, "
       u"@UserID=22, @TimeNow=@Now, @NewUIVersion=512, @tp_Modified=@Mod, @tp_Created=@Create",
       {web, site, list, "ItemName", "ItemDirName", "ItemLeafName"}},
      {63, 1, later,
       u"EXEC proc_AddListItem @SiteId=?, @WebId=?, @ListID=?, @UserID=3, @RowOrdinal=0, @tp_HasAttachment=0, "
       u"@ItemId=5, @TimeNow=@Now, @ServerTemplate=100, @BaseType=0, @tp_ID=5, @tp_ModerationStatus=0, @Size=40, "
       u"@tp_GUID=?, @UiVersion=512, @tp_Modified=@Mod, @tp_Created=@Create, @tp_Author=21, @tp_Editor=22",
       {site, web, list, guid}, newGuid},
      {65, 2, later,
       u"EXEC proc_UpdateListItem @WebId=?, @SiteId=?, @ListID=?, @ItemId=5, @RowOrdinal=0, @tp_ModerationStatus=0, "
       u"@Size=40, @UserID=3, @TimeNow=@Now, @PreserveVersion=0, @IsMeetingsList=0, @IsIssueList=0, @IsDocLib=0, "
       u"@tp_Ordering=?, @tp_HasAttachment=0, @tp_IsCurrent=1, @tp_ItemOrder=2.500000, @tp_Version=4, "
       u"@tp_Author=21, @tp_Editor=22, @tp_Modified=@Mod, @tp_Created=@Create",
       {web, site, list, "'ord'"}},
      {97, 2, later,
       u"EXEC proc_UpdateListItem @WebId=?, @SiteId=?, @ListID=?, @ItemId=5, @RowOrdinal=0, @Size=40, "
       u"@UserID=1073741823, @TimeNow=@Now, @IsDocLib=0, @tp_ItemOrder=2.500000, @tp_Version=4, "
       u"@tp_HasAttachment=0, @tp_ModerationStatus=0, @NewUIVersion=512, @MajorVersionsLimit=0, "
       u"@MajorMinorVersionsLimit=0, @CreateItemVersion=1, @ExtraItemSize=0, @ReturnRowset=1, @tp_Modified=@Mod, "
       u"@tp_Created=@Create",
       {web, site, list}},
  };
  SqlScript script;
  Start(script);
  for (const Case& form : cases) {
    for (const Version v : form.versions) {
      SCOPED_TRACE("version " + std::to_string(int(v)) + " form " + std::to_string(form.form));
      Fill();
      restoresql::SetGuidSequenceForTests(1);
      Rescript(Answers(v), v);
      client.itemRestoreState = form.state;
      client.existingVersion = 4;
      o.ctx()->newItemId = 5;
      ListItemParams params;
      params.Clear();
      EXPECT_EQ(client.BuildPropQueryString(o.file(), params, form.form), 0);
      // Stops the test here when the build did not finish, since comparing an incomplete statement
      // would only add noise.
      ASSERT_TRUE(params.complete);
      std::u16string want = Prologue(v) + form.call;
      std::vector<std::string> wantBindings = form.callBindings, got;
      // 2007 takes the content type's name and id, 2010 and 2013 the id alone, and 2003 neither.
      // The name is pushed before the id because bindings are matched to question marks by
      // position.
      if (v == Version::k2007) {
        want += u",@tp_ContentType=?,@tp_ContentTypeId=?";
        wantBindings.push_back("ContentType");
      } else if (v != Version::k2003) {
        want += u",@tp_ContentTypeId=?";
      }
      if (v != Version::k2003) wantBindings.push_back("ContentTypeId");
      want += Properties(v);
      for (const auto& b : PropertyBindings(v)) wantBindings.push_back(b);
      // @DocIdAdded is expected on 2010 and 2013 alone. Forms 25 and 63 also run on 2007, where
      // their statement ends with the property list.
      if (!form.docIdAdded.empty() && (v == Version::k2010 || v == Version::k2013)) {
        want += u",@DocIdAdded=?";
        wantBindings.push_back(form.docIdAdded);
      }
      EXPECT_EQ(params.statement(), want);
      for (const auto& b : params.bindings) got.push_back(Shown(b));
      EXPECT_EQ(got, wantBindings);
      // Each question mark takes one binding. A surplus on either side would shift later values
      // onto the wrong parameters.
      EXPECT_EQ(CountMarkers(params.statement()), params.bindings.size());
      // On 2013 no slot is marked as written, although @nvarchar1 is in the statement. On the
      // other versions a marked slot is one that gave a parameter.
      if (v == Version::k2013) {
        for (uint16_t m : params.nvarcharMarkers) EXPECT_EQ(m, 0);
        for (uint16_t m : params.ntextMarkers) EXPECT_EQ(m, 0);
        for (uint16_t m : params.sqlVariantMarkers) EXPECT_EQ(m, 0);
      } else {
        EXPECT_EQ(params.nvarcharMarkers[0], restoresql::kSlotWritten);
        EXPECT_EQ(params.nvarcharMarkers[1], 0) << "a blank text gives no parameter";
        EXPECT_EQ(params.ntextMarkers[0], restoresql::kSlotWritten);
        EXPECT_EQ(params.sqlVariantMarkers[0], restoresql::kSlotWritten);
        EXPECT_EQ(title, u"Title") << "trimmed in place";
        EXPECT_EQ(blank, u"") << "left empty in the context";
      }
    }
  }
}

// Shows that a float can be written as null even when its presence flag is set. With template 433
// a present 0.0 comes out as null, as does a NaN, while -0.25 in the next slot is written as it
// is.
TEST_F(ListItemsTest, FloatSlotsOfTemplate433AndNonFiniteValuesAreNull) {
  testsupport::FrozenUtcClock clock(testsupport::UtcTime(2020, 1, 2, 3, 4, 5));
  Start(Answers(Version::k2007), Version::k2007);
  Rescript(Answers(Version::k2007), Version::k2007);
  itemfs::RestoreObjectContext* c = o.ctx();
  c->listTemplate = 433;
  c->floatPresent[0] = 1;
  c->floats[0] = 0.0;
  // Fill has already set the presence flag of this slot, so the null expected for it comes from
  // the value and not from a missing flag.
  c->floats[1] = std::nan("");
  c->floatPresent[2] = 1;
  c->floats[2] = -0.25;
  ListItemParams params;
  params.Clear();
  client.BuildPropQueryString(o.file(), params, restoresql::kFormAddRecord);
  const std::string s = text::ToUtf8(params.statement());
  // The commas at both ends make this an exact check of three neighbouring slots.
  EXPECT_NE(s.find(",@float1=null,@float2=null,@float3=-0.250000,"), std::string::npos) << s;
  EXPECT_EQ(s.find("nan"), std::string::npos);
}

// ---- the item's id --------------------------------------------------------------------

TEST_F(ListItemsTest, TheItemIdIsResolvedByStateAndList) {
  struct Case {
    const char* name;
    uint32_t state;
    uint16_t templ;
    wstr dir;
    uint8_t documentItem;
    uint8_t redirected;
    int32_t lastGenerated;
    int32_t itemId;
    bool documentInList;
    bool generationFails;
    // The id the item ends up with. The lookups answer 33 and 44 and generation counts up from
    // lastGenerated, so the number tells which way was taken.
    int32_t wantItemId;
    // Zero means the value is not checked for that case.
    int32_t wantNewItemId;
    size_t wantGenerated;
  };
  // In the issue list cases ids are drawn until the item's own is reached: from 3 to 7 that takes
  // the four ids 4, 5, 6 and 7, and from 40000 to 40005 it takes five. When generation fails there
  // is one attempt, and the item still keeps its id 7.
  const std::vector<Case> cases = {
      {"present document, flag clear", 2, 100, kDir, 0, 0, 0, 5, true, false, 44, 0, 0},
      {"present document, flag set", 2, 100, kDir, 1, 0, 0, 5, true, false, 5, 1, 1},
      {"redirected list", 2, 100, kDir, 0, 1, 0, 5, false, false, 33, 0, 0},
      {"present item", 2, 100, kDir, 0, 0, 0, 5, false, false, 5, 5, 0},
      {"issue list catch-up", 1, 1100, kDir, 0, 0, 3, 7, false, false, 7, 0, 4},
      {"issue list, generation fails", 1, 1100, kDir, 0, 0, 3, 7, false, true, 7, 0, 1},
      {"issue list above 32,767", 1, 1100, kDir, 0, 0, 40000, 40005, false, false, 40005, 0, 5},
      {"taxonomy hidden list", 1, 171, u"sites/a/Lists/TaxonomyHiddenList", 0, 0, 0, 5, false, false, 1, 1, 1},
      {"new item", 1, 100, kDir, 0, 0, 0, 5, false, false, 1, 1, 1},
  };
  SqlScript empty;
  Start(empty, Version::k2010);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill();
    itemfs::RestoreObjectContext* ctx = o.ctx();
    // Undoes the flag from Fill, with which the item would keep its id and nothing would be
    // generated.
    ctx->relationshipFlag = 0;
    ctx->listTemplate = c.templ;
    ctx->itemId = uint32_t(c.itemId);
    itemfs::SetText(ctx->parentPath, c.dir);
    // calloc leaves the fields that are not set here at zero. The block belongs to the test, which
    // takes it off the file system object before freeing it at the end of the round.
    auto* v2b = static_cast<itemfs::V2BContext*>(std::calloc(1, sizeof(itemfs::V2BContext)));
    v2b->listRedirected = c.redirected;
    v2b->lastGeneratedItemId = c.lastGenerated;
    o.fsys.fsContext = v2b;
    SqlScript script;
    AddVersionRules(script, Version::k2010);
    script.Statement().Match(c.name).RowCount(0);  // each case's own script: the counted rules start anew
    script.Statement().Match("count").Result({"n:int"}).Row({c.documentInList ? 1 : 0});
    script.Statement().Match("tp_GUID").Result({"id:int"}).Row({33});
    // Scripted beside the tp_GUID lookup with a different id, so a result of 44 proves the lookup
    // by document and 33 the one by GUID.
    script.Statement().Match("tp_DocId").Result({"id:int"}).Row({44});
    if (c.generationFails) {
      script.Statement().Match("proc_GenerateNextId").Output(1, "int", 0).Error("42000", 201, "failed");
    } else {
      // Each rule answers once, so repeated calls get rising ids the way a real counter would give
      // them. Ten are enough, as no case expects more than five calls.
      for (int32_t id = c.lastGenerated + 1; id <= c.lastGenerated + 10; ++id) {
        script.Statement().Match("proc_GenerateNextId").Output(1, "int", id).Times(1);
      }
    }
    Rescript(script, Version::k2010);
    client.itemRestoreState = c.state;
    client.restoreItemArgument = c.documentItem;
    ListItemParams params;
    params.Clear();
    client.BuildPropQueryString(o.file(), params, restoresql::kFormAddRecord);
    size_t generated = 0;
    for (const auto& s : Executed()) generated += text::ToUtf8(s.text).find("proc_GenerateNextId") != std::string::npos;
    EXPECT_EQ(generated, c.wantGenerated);
    EXPECT_EQ(int32_t(ctx->itemId), c.wantItemId);
    if (c.wantNewItemId) {
      EXPECT_EQ(ctx->newItemId, c.wantNewItemId);
    }
    o.fsys.fsContext = nullptr;
    std::free(v2b);
  }
}

// ---- the path cut at a segment -----------------------------------------------------------

TEST(CutPathAtSegment, CutsAtTheLastMatchingPart) {
  // The rows show the rules at the edges. Trailing spaces on the path are dropped, and of a
  // segment such as "Attachments/x " only the part before the slash is looked for. An empty
  // segment returns the whole path, but one made of spaces, or starting with a slash, is an error.
  // So is a path with nothing before the matching part.
  struct Case {
    wstr path, segment;
    int32_t status;
    wstr out;
  } cases[] = {
      {u"sites/a/Lists/Tasks/Attachments/5", u"Attachments", 0, u"sites/a/Lists/Tasks"},
      {u"sites/a/Lists/Tasks/Attachments/5  ", u"Attachments/x ", 0, u"sites/a/Lists/Tasks"},
      {u"sites/a", u"", 0, u"sites/a"},
      {u"/Lists/Tasks", u"Attachments", int32_t(0xE00003D8), u"untouched"},
      {u"sites/a/Attachments", u"   ", int32_t(0xE00003D8), u"untouched"},
      {u"sites/a/Attachments", u"/x", int32_t(0xE00003D8), u"untouched"},
      {u"Attachments", u"Attachments", int32_t(0xE00003D8), u"untouched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.path + u" | " + c.segment));
    // A marker text, so that the failing rows also prove that the output is not touched on an
    // error.
    wstr out = u"untouched";
    EXPECT_EQ(sqlclient::ODBCClient::CutPathAtSegment(out, c.path, c.segment), c.status);
    EXPECT_EQ(out, c.out);
  }
}

// ---- adding and updating through the driver ----------------------------------------------

// The statements other than the version detection and the lookups.
std::vector<LoggedStatement> ItemCalls(const std::vector<LoggedStatement>& all) {
  std::vector<LoggedStatement> out;
  for (const auto& s : all) {
    const std::string t = text::ToUtf8(s.text);
    // Only calls of these two procedures are kept, in the order they ran. Document rows, folders
    // and attachment marks are dropped as well; Writes is the helper that sees those.
    if (t.find("proc_AddListItem") != std::string::npos || t.find("proc_UpdateListItem") != std::string::npos) {
      out.push_back(s);
    }
  }
  return out;
}

// State 1 would add the item, but forceUpdate turns the call into an update without changing the
// state. With the force off, state 3 returns 0x2000FE38 and sends no item statement.
TEST_F(ListItemsTest, AForcedCallUpdatesAndLeavesTheStateAsItWas) {
  SqlScript script = Answers(Version::k2010);
  script.Statement().Match("proc_UpdateListItem").RowCount(1);
  Start(script, Version::k2010);
  Rescript(script, Version::k2010);
  client.itemRestoreState = 1;
  client.forceUpdate = 1;
  EXPECT_EQ(client.AddOrUpdateListItem(o.file()), 0);
  EXPECT_EQ(client.itemRestoreState, 1u);
  auto calls = ItemCalls(Executed());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(text::ToUtf8(calls[0].text).find("EXEC proc_UpdateListItem"), std::string::npos);
  client.forceUpdate = 0;
  client.itemRestoreState = 3;
  // Without this the update from the first half would still be in the log and the emptiness check
  // below would fail.
  odbc.ClearLog();
  EXPECT_EQ(client.AddOrUpdateListItem(o.file()), int32_t(0x2000FE38));
  EXPECT_TRUE(ItemCalls(Executed()).empty());
}

TEST_F(ListItemsTest, ContentWithoutADocumentRowWritesNothing) {
  Start(Answers(Version::k2010), Version::k2010);
  Rescript(Answers(Version::k2010), Version::k2010);
  o.ctx()->contentPartSize = 10;
  // A content part with no document row to belong to: the call reports success, and the check on
  // Executed covers every statement, lookups included.
  o.ctx()->docLibRowId = 0;
  EXPECT_EQ(client.AddOrUpdateListItem(o.file()), 0);
  EXPECT_TRUE(Executed().empty());
}

TEST_F(ListItemsTest, AnItemBindsItsMarkersInOrderWithSqlVariantsByBaseType) {
  SqlScript script = Answers(Version::k2007);
  script.Statement().Match("proc_AddListItem").RowCount(1);
  Start(script, Version::k2007);
  Rescript(script, Version::k2007);
  client.itemRestoreState = 1;
  EXPECT_EQ(client.AddOrUpdateListItem(o.file()), 0);
  auto calls = ItemCalls(Executed());
  ASSERT_EQ(calls.size(), 1u);
  const LoggedStatement& s = calls[0];
  // web, site, list, the three names, tp_GUID, content type name and id,
  // uniqueidentifier1, nvarchar1, ntext1, sql_variant1.
  ASSERT_EQ(s.params.size(), 13u);
  EXPECT_EQ(s.params[0].value, kWeb);
  EXPECT_EQ(s.params[3].value, kLeaf);
  // The directory and leaf names are bound as input-output parameters, unlike a plain value, so
  // their direction is checked along with the text.
  EXPECT_EQ(s.params[4].io, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(s.params[4].value, kDir);
  EXPECT_EQ(s.params[5].io, SQL_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(s.params[5].value, kLeaf);
  EXPECT_EQ(s.params[7].sqlType, SQL_WVARCHAR);
  // The content type id is held as hex text but bound as bytes: 0x0108AB becomes 01, 08 and AB,
  // hence a column size of 3.
  EXPECT_EQ(s.params[8].sqlType, SQL_LONGVARBINARY);
  EXPECT_EQ(s.params[8].columnSize, 3) << "0x0108AB: three bytes";
  EXPECT_EQ(s.params[10].value, u"Title");
  EXPECT_EQ(s.params[11].sqlType, SQL_WLONGVARCHAR);
  EXPECT_EQ(s.params[11].value, u"Body");
  // The variant's base type decides how it is bound. An int goes through a 64-bit C type, yet the
  // driver still logs it as an int of value 7.
  EXPECT_EQ(s.params[12].cType, SQL_C_SBIGINT);
  EXPECT_EQ(s.params[12].kind, "int");
  EXPECT_EQ(s.params[12].value, u"7");
}

TEST_F(ListItemsTest, ADocumentItemBindsItsNamesByVersionAndDatesAPictureOnlyWithItsImageDate) {
  struct Case {
    Version v;
    std::string meta;
    std::vector<std::string> kinds;  // the parameters after web, site and list
    bool datetime1;
  };
  // Metainfo lines have the shape name:type|value and end in CR LF. The author named here, ann,
  // must not appear in the result: both login parameters are expected to hold the logon account
  // set below.
  const std::string plain = "vti_title:SW|Report\r\nvti_author:SR|DOMAIN\\ann\r\n";
  // With a height and a width the item counts as a picture and gets two more parameters,
  // description and keywords. The image date in the last case is what adds @datetime1.
  const std::string picture = plain + "vti_lastheight:IX|30\r\nvti_lastwidth:IX|40\r\n";
  const std::vector<Case> cases = {
      {Version::k2003, plain, {"ItemName", "DocFullUrl", "login", "login", "type", "title"}, false},
      {Version::k2007, plain,
       {"ItemName", "ItemDirName", "ItemLeafName", "login", "login", "type", "title", "ContentType", "ContentTypeId"},
       false},
      {Version::k2010, picture,
       {"ItemName", "ItemDirName", "ItemLeafName", "login", "login", "type", "title", "description", "keywords",
        "ContentTypeId"},
       false},
      {Version::k2010, picture + "vti_imagdate:SW|2010-01-01\r\n",
       {"ItemName", "ItemDirName", "ItemLeafName", "login", "login", "type", "title", "description", "keywords",
        "ContentTypeId"},
       true},
  };
  Start(Answers(Version::k2010), Version::k2010);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    Fill();
    itemfs::SetText(o.ctx()->leafName, u"report.docx");
    itemfs::SetText(o.ctx()->logonAccount, u"DOMAIN\\job");
    // The context receives the address of this local copy and its length, with no terminating
    // zero. The pointer is cleared at the end of the round, before the vector goes away.
    std::vector<uint8_t> meta(c.meta.begin(), c.meta.end());
    o.ctx()->metaCopy = meta.data();
    o.ctx()->metaCopyFill = uint32_t(meta.size());
    SqlScript script = Answers(c.v);
    script.Statement().Match("proc_AddListItem").RowCount(1);
    Rescript(script, c.v);
    client.itemRestoreState = 1;
    EXPECT_EQ(client.AddOrUpdateDocumentItem(o.file()), 0);
    auto calls = ItemCalls(Executed());
    ASSERT_EQ(calls.size(), 1u);
    const LoggedStatement& s = calls[0];
    const std::string t = text::ToUtf8(s.text);
    EXPECT_EQ(t.find("@datetime1=@Create") != std::string::npos, c.datetime1) << t;
    // The three extra parameters are web, site and list, which come first in the statement; the
    // loop below skips them with i + 3.
    ASSERT_EQ(s.params.size(), c.kinds.size() + 3) << t;
    // Expected values by kind. The type is the extension of the leaf name, and description and
    // keywords are a single space because the metainfo has no such entries.
    const std::map<std::string, wstr> values = {{"ItemName", u"report.docx"},
                                                {"DocFullUrl", kDir + u"/report.docx"},
                                                {"ItemDirName", kDir},
                                                {"ItemLeafName", u"report.docx"},
                                                {"login", u"DOMAIN\\job"},
                                                {"type", u"docx"},
                                                {"title", u"Report"},
                                                {"description", u" "},
                                                {"keywords", u" "}};
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      SCOPED_TRACE(c.kinds[i]);
      const testsupport::LoggedParam& p = s.params[i + 3];
      auto found = values.find(c.kinds[i]);
      if (found != values.end()) {
        EXPECT_EQ(p.value, found->second);
      } else {
        // The content type's name and id are not in the map, so they are checked by how they are
        // bound: the name as wide text, the id as binary.
        EXPECT_EQ(p.sqlType, c.kinds[i] == "ContentType" ? SQL_WVARCHAR : SQL_LONGVARBINARY);
      }
    }
    o.ctx()->metaCopy = nullptr;
  }
  Fill();
  EXPECT_EQ(client.AddOrUpdateDocumentItem(o.file()), int32_t(0xE00003D8)) << "no metainfo";
}

// ---- an item restored from its record ------------------------------------------------------

// The executed statements that write: the item, document rows, folders and
// the item's marks.
std::vector<std::string> Writes(const std::vector<LoggedStatement>& all) {
  std::vector<std::string> out;
  for (const auto& s : all) {
    const std::string t = text::ToUtf8(s.text);
    // The search is case-sensitive and spaces count. "tp_hasAttachment = 1" therefore finds the
    // statement that marks the item and not the @tp_HasAttachment=0 inside an item call.
    for (const char* w : {"proc_AddListItem", "proc_UpdateListItem", "proc_AddDocument", "proc_AddGhostDocument",
                          "proc_CreateDir", "tp_hasAttachment = 1", "tp_InstanceID"}) {
      if (t.find(w) != std::string::npos) out.push_back(w);
    }
  }
  return out;
}

// The value bound to the marker that follows `name` in the statement.
const testsupport::LoggedParam* MarkerParam(const LoggedStatement& s, const std::u16string& name) {
  const size_t at = s.text.find(name);
  if (at == wstr::npos) return nullptr;
  // `name` has to include its own question mark, since the markers are counted up to the end of
  // it. With "@ItemDirName=?" as the fifth marker the count is 5 and the result is params[4]. A
  // name that is missing, or a marker without a bound parameter, gives null.
  const size_t n = CountMarkers(wview(s.text).substr(0, at + name.size()));
  return n >= 1 && n <= s.params.size() ? &s.params[n - 1] : nullptr;
}

// An item of the taxonomy hidden list is added only when the target's count says it is not there
// yet. State 3 writes nothing whatever the count is. Both refusals return 0x2000FE38.
TEST_F(ListItemsTest, ARecordItemThatIsNotToBeWrittenWritesNothing) {
  struct Case {
    const char* name;
    uint32_t state;
    bool present;  // the target's count of the item
    int32_t status;
    std::vector<std::string> writes;
  };
  const std::vector<Case> cases = {
      {"taxonomy item present", 1, true, int32_t(0x2000FE38), {}},
      {"taxonomy item missing", 1, false, 0, {"proc_AddListItem", "proc_CreateDir"}},
      {"state 3", 3, true, int32_t(0x2000FE38), {}},
  };
  Start(Answers(Version::k2010), Version::k2010);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill();
    // The object is a folder here, which is why the case that does write expects a proc_CreateDir
    // after the item.
    SetFolder(true);
    itemfs::SetText(o.ctx()->parentPath, u"sites/a/Lists/TaxonomyHiddenList");
    itemfs::SetText(o.ctx()->leafName, u"12_.000");
    itemfs::SetText(o.ctx()->altParentPath, u"sites/a/Lists/TaxonomyHiddenList");
    o.ctx()->itemId = 12;
    // Cleared so that the 12 checked at the end can only have been set by the call.
    o.ctx()->newItemId = 0;
    SqlScript script = Answers(Version::k2010);
    script.Statement().Match("tp_SiteId = ? and tp_ListId = ? and tp_ID = ?").Result({"n:int"}).Row({c.present ? 1 : 0});
    script.Statement().RowCount(1);  // every write succeeds
    Rescript(script, Version::k2010);
    client.itemRestoreState = c.state;
    EXPECT_EQ(client.RestoreItemRecord(o.file(), 0), c.status);
    EXPECT_EQ(Writes(Executed()), c.writes);
    if (c.present && c.state == 1) {
      EXPECT_EQ(o.ctx()->newItemId, 12) << "the item keeps the id the target holds";
    }
  }
}

// Follows one item through all its writes: the list item, its document row, the folder for its
// attachments and last the mark that it has attachments. Afterwards the context must describe the
// item again, since the later steps work with other names and sizes.
TEST_F(ListItemsTest, ARecordItemWithAttachmentsBringsItsRowItsAttachmentFolderAndItsMarkInOrder) {
  const SqlScript script = Writing(Version::k2010);
  Start(script, Version::k2010);
  Rescript(script, Version::k2010);
  itemfs::RestoreObjectContext* c = o.ctx();
  c->attachmentState = 1;
  c->contentSize = 70;
  c->streamSize = 70;
  itemfs::SetText(c->altParentPath, kDir);
  itemfs::SetText(c->altLeafName, kLeaf);
  client.itemRestoreState = 1;
  EXPECT_EQ(client.RestoreItemRecord(o.file(), 0), 0);
  const std::vector<std::string> order = {"proc_AddListItem", "proc_AddDocument", "proc_CreateDir",
                                          "tp_hasAttachment = 1"};
  EXPECT_EQ(Writes(Executed()), order);

  const auto documents = Calls("proc_AddDocument");
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].params[2].value, kDir);
  EXPECT_EQ(documents[0].params[3].value, u"5_.000");
  const std::string document = text::ToUtf8(documents[0].text);
  EXPECT_NE(document.find("?, ?, 5, 1, NULL, 0, "), std::string::npos) << "row id 5, no content: " << document;
  const auto folders = Calls("proc_CreateDir");
  ASSERT_EQ(folders.size(), 1u);
  // The attachment folder is made under the list's Attachments folder and named after the item id,
  // so item 5 gets Attachments/5.
  EXPECT_EQ(folders[0].params[2].value, kDir + u"/Attachments");
  EXPECT_EQ(folders[0].params[3].value, u"5");
  const auto marks = Calls("tp_hasAttachment = 1");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_NE(text::ToUtf8(marks[0].text).find("tp_ID = 5"), std::string::npos);
  EXPECT_EQ(marks[0].params[0].value, kList);

  // The item's own names, id and numbers are its own again.
  EXPECT_EQ(itemfs::TextOf(c->parentPath), kDir);
  EXPECT_EQ(itemfs::TextOf(c->leafName), kLeaf);
  const auto items = Calls("proc_AddListItem");
  ASSERT_EQ(items.size(), 1u);
  // The last parameter of the add call is @DocIdAdded on this version, so the document row and the
  // list item are tied together by the same id.
  EXPECT_EQ(itemfs::TextOf(c->docId), items[0].params.back().value) << "the id the item was added with";
  const testsupport::LoggedParam* type = MarkerParam(items[0], u"@tp_ContentTypeId=?");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->columnSize, 3) << "the list maps no content type: the item keeps its 0x0108AB";
  // The document row above was written without content, so these checks show that the sizes, the
  // row id and the version are put back after it.
  EXPECT_EQ(c->contentSize, 70u);
  EXPECT_EQ(c->streamSize, 70u);
  EXPECT_EQ(c->docLibRowId, 9);
  EXPECT_EQ(c->uiVersion, 512);
}


TEST_F(ListItemsTest, ARecordItemIsNamedByItsListPathAndReplacesTheAttachmentsItFinds) {
  struct Case {
    const char* name;
    Version v;
    const char* build;  // the target's version text, when not the usual one
    uint32_t state;
    bool directory;
    uint16_t templ;
    uint32_t existingAttachments;
    const char16_t* wantItemName;  // the value of @ItemName; null: not looked at
    bool wantDirName;  // @ItemDirName, input-output, with the list path
    bool wantFolderParams;
    uint32_t wantState;
  };
  const wstr altDir = u"Lists/Tasks";
  const char16_t* altLeaf = u"Folder A";
  // The two folder cases differ in the build: with 14.0.7015.1000 the folder parameters are sent,
  // with 14.0.6029.1000 they are not. A 2003 update takes its name from nvarchars[2], but template
  // 200 gives an empty one. In the last case the old attachments are deleted, and the state goes
  // from 2 to 1.
  const std::vector<Case> cases = {
      {"folder, update", Version::k2010, nullptr, 2, true, 100, 0, altLeaf, true, true, 2},
      {"folder on 14.0.6029.1000", Version::k2010, "14.0.6029.1000", 1, true, 100, 0, altLeaf, true, false, 1},
      {"2003 update named by its field", Version::k2003, nullptr, 2, false, 100, 0, u"Subject", false, false, 2},
      {"2003 update of a meeting series", Version::k2003, nullptr, 2, false, 200, 0, u"", false, false, 2},
      {"attachments present are replaced", Version::k2010, nullptr, 2, false, 100, 1, nullptr, false, false, 1},
  };
  Start(Answers(Version::k2010), Version::k2010);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill();
    SetFolder(c.directory);
    itemfs::RestoreObjectContext* ctx = o.ctx();
    ctx->listTemplate = c.templ;
    ctx->existingHasAttachment = c.existingAttachments;
    itemfs::SetText(ctx->altParentPath, altDir);
    itemfs::SetText(ctx->altLeafName, altLeaf);
    subject = u"Subject";
    ctx->nvarchars[2] = &subject;
    if (c.directory) contentType = u"Folder";
    SqlScript script;
    AddVersionRules(script, c.v, c.build);
    script.Statement().Match("proc_GenerateNextId").Output(1, "int", 57);
    // The id the target holds for the item's GUID. The replacing case needs it to attach the new
    // files to the existing item 5.
    script.Statement().Match("tp_GUID = ? and tp_ListId = ?").Result({"id:int"}).Row({5});
    script.Statement().RowCount(1);
    Rescript(script, c.v);
    client.itemRestoreState = c.state;
    EXPECT_EQ(client.RestoreItemRecord(o.file(), 0), 0);
    auto items = ItemCalls(Executed());
    ASSERT_EQ(items.size(), 1u);
    const LoggedStatement& s = items[0];
    EXPECT_EQ(CountMarkers(s.text), s.params.size()) << "every marker bound";
    if (c.wantItemName) {
      const testsupport::LoggedParam* name = MarkerParam(s, u"@ItemName=?");
      ASSERT_NE(name, nullptr) << text::ToUtf8(s.text);
      EXPECT_EQ(name->value, c.wantItemName);
    }
    // The commas without spaces matter. The builder's own forms write ", @ItemDirName=?", with a
    // space, so this text finds only the parameter that is added for a folder.
    const testsupport::LoggedParam* dir = MarkerParam(s, u",@ItemDirName=?,");
    EXPECT_EQ(dir != nullptr, c.wantDirName) << text::ToUtf8(s.text);
    if (dir) {
      EXPECT_EQ(dir->io, SQL_PARAM_INPUT_OUTPUT);
      EXPECT_EQ(dir->value, altDir);
    }
    EXPECT_EQ(text::ToUtf8(s.text).find(",@AddNameSpace = 1,@ItemDocType = 1") != std::string::npos, c.wantFolderParams);
    EXPECT_EQ(Executed("delete from AllDocs where ListId = ?"), c.existingAttachments != 0);
    EXPECT_EQ(client.itemRestoreState, c.wantState);
    if (c.existingAttachments) {
      EXPECT_EQ(ctx->newItemId, 5) << "the attachments are added to the item's id";
    }
    // Fill does not set this slot, so it is emptied by hand before the next case.
    ctx->nvarchars[2] = nullptr;
  }
}

// The length of the thread index decides what the message is: 46 characters make it the start of a
// thread, 56 a reply. The start is named by the thread, gets a document row in the list's folder
// and a second folder for the thread. The reply takes the attachment folder as its directory and
// binds no leaf name.
TEST_F(ListItemsTest, ADiscussionMessageWithAttachmentsIsNamedByItsThreadOrItsOwnRow) {
  struct Case {
    const char* name;
    size_t threadIndexChars;
    wstr wantDirName, wantLeafName;  // the item's names in its statement; an empty leaf: not bound
    std::vector<std::string> writes;
    wstr rowDir, rowLeaf;  // where the item's own document row goes
    bool threadFolder;
  };
  const wstr attachmentFolder = u"sites/a/Lists/Disc/Attachments/5";
  const std::vector<Case> cases = {
      {"thread start", 46, u"sites/a/Lists/Disc", u"Topic",
       {"proc_AddListItem", "proc_AddDocument", "proc_CreateDir", "proc_CreateDir", "tp_hasAttachment = 1"}, kDir,
       u"5_.000", true},
      {"reply", 56, attachmentFolder, u"",
       {"proc_AddListItem", "proc_AddGhostDocument", "proc_CreateDir", "tp_hasAttachment = 1"}, attachmentFolder,
       u"5_.000", false},
  };
  // One script serves both cases because none of its rules is limited to a number of uses.
  const SqlScript script = Writing(Version::k2010);
  Start(script, Version::k2010);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill();
    itemfs::RestoreObjectContext* ctx = o.ctx();
    ctx->listTemplate = 108;
    ctx->attachmentState = 1;
    o.strings.texts[2] = std::u16string(c.threadIndexChars, u'A');
    itemfs::SetText(ctx->altParentPath, u"sites/a/Lists/Disc/Attachments/5");
    itemfs::SetText(ctx->altLeafName, u"Topic.000");
    title = u"Topic";
    wstr folder = attachmentFolder;
    // The context borrows the address of a local string. It is cleared right after the call,
    // before a failing ASSERT could leave the test with the pointer still set.
    ctx->attachmentFolder = &folder;
    Rescript(script, Version::k2010);
    client.itemRestoreState = 1;
    EXPECT_EQ(client.RestoreItemRecord(o.file(), 0), 0);
    ctx->attachmentFolder = nullptr;
    EXPECT_EQ(Writes(Executed()), c.writes);
    auto items = ItemCalls(Executed());
    ASSERT_EQ(items.size(), 1u);
    const testsupport::LoggedParam* dir = MarkerParam(items[0], u"@ItemDirName=?");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->value, c.wantDirName);
    const testsupport::LoggedParam* leaf = MarkerParam(items[0], u"@ItemLeafName=?");
    // A statement without this marker reads as an empty name, which is what the reply expects.
    EXPECT_EQ(leaf ? leaf->value : wstr(), c.wantLeafName);
    // A row without content (the reply's) is a ghost: its folder is its
    // fourth parameter, the third of an added document.
    auto rows = Calls(c.threadFolder ? "proc_AddDocument" : "proc_AddGhostDocument");
    ASSERT_EQ(rows.size(), 1u);
    const size_t dirParam = c.threadFolder ? 2 : 3;
    EXPECT_EQ(rows[0].params[dirParam].value, c.rowDir);
    EXPECT_EQ(rows[0].params[dirParam + 1].value, c.rowLeaf);
    if (c.threadFolder) {
      auto folders = Calls("proc_CreateDir");
      ASSERT_EQ(folders.size(), 2u);
      // Index 1 because the thread's folder is the second one created. Its parent is the list's
      // folder, not the Attachments folder.
      EXPECT_EQ(folders[1].params[2].value, u"sites/a/Lists/Disc") << "the thread's folder";
      EXPECT_EQ(folders[1].params[3].value, u"Topic");
    }
  }
}

}  // namespace
