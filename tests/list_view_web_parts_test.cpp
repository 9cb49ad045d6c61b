// The list view web parts of restored pages put back in the target: the
// choice of update, list-view create or add, the arguments per version,
// the view, view-property and version follow-ups, and the list ids in the
// property blobs, through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status.h"
#include "itemfs/v2b_context.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"

namespace {

using sqlclient::ByteBlock;
using sqlclient::ListRecord;
using testsupport::GuidSequence;
using testsupport::LoggedStatement;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

const wstr kSite = u"11111111-2222-3333-4444-555555555555";
const wstr kWeb = u"66666666-7777-8888-9999-000000000000";
const wstr kPage = u"AAAAAAAA-0000-0000-0000-00000000000A";
const wstr kTargetList = u"BBBBBBBB-0000-0000-0000-00000000000B";
const wstr kFoundPart = u"CCCCCCCC-0000-0000-0000-00000000000C";
// Braces are part of the recorded form. They stay on when this id is passed to proc_AddWebPart,
// but the search in the property blobs works on the id without them, as the `{DDDD}` case in the
// last test shows.
const wstr kBackupList = u"{DDDDDDDD-0000-0000-0000-00000000000D}";
// A solution id of all zeros stands for no solution: the update and add calls are expected to
// carry NULL in its place.
const wstr kZeroSolution = u"{00000000-0000-0000-0000-000000000000}";
// Stands in for a value whose bytes are streamed while the statement runs, so the tests can tell
// such an argument from one bound up front. The bytes themselves are checked through
// odbc.Chunks().
const std::string kDae = "<at exec>";

std::vector<uint8_t> BytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Fixture for the whole suite. It owns the context behind `resource` and the list of kept records,
// scripts the database's answers, and turns logged statements back into argument lists. Tests
// either run RestoreListViewWebParts over kept records, lookups included, or call Add to exercise
// one write with the lookup results given by hand.
class ListViewWebPartsTest : public testsupport::RestoreSqlTest {
 protected:
  // The base fixture is set up first. The context is then created and hung on `resource`, which is
  // the argument every restore call here receives.
  void SetUp() override {
    RestoreSqlTest::SetUp();
    v = itemfs::NewV2BContext();
    ASSERT_NE(v, nullptr);
    resource.fsContext = v;
  }
  // Frees what the test made before the base fixture is torn down. The pointer is cleared after
  // the delete so that nothing later can reach the freed vector through `client`.
  void TearDown() override {
    delete client.restoredLists;
    client.restoredLists = nullptr;
    itemfs::ReleaseV2BContext(v);
    RestoreSqlTest::TearDown();
  }

  // A complete record that differs only by page and zone, the two values the scripted lookups are
  // keyed on. The view, both property blobs, the user and webPartIdProperty are left at their
  // defaults, so a test that needs one of them sets it. The id, list and solution carry braces,
  // while site and web do not.
  static ListRecord Record(const wstr& leaf, const wstr& zone) {
    ListRecord r;
    r.siteId = kSite;
    r.webId = kWeb;
    r.pageFolder = u"sites/a/Lists/Tasks";
    r.pageLeafName = leaf;
    r.webPartId = u"{EEEEEEEE-0000-0000-0000-00000000000E}";
    r.webPartFlags = 0x10;
    r.partOrder = 3;
    r.baseViewId = 1;
    r.zoneId = zone;
    r.displayName = u"Tasks view";
    r.webPartTypeId = u"type-id";
    r.level = 1;
    r.listTitle = u"Tasks";
    r.sourceListId = kBackupList;
    r.webPartType = 2;
    r.included = 1;
    r.pageUrlId = u"{F0000000-0000-0000-0000-00000000000F}";
    r.contentTypeId = u"0x";
    r.assembly = u"asm";
    r.webPartClass = u"cls";
    r.solutionId = u"{12345678-0000-0000-0000-000000000001}";
    r.webPartVersion = 4;
    return r;
  }
  // The vector is made on first use and belongs to the fixture, which deletes it in TearDown. A
  // test that wants a fresh list must delete it and null the pointer first, because otherwise
  // records add up.
  void Keep(ListRecord r) {
    if (!client.restoredLists) client.restoredLists = new std::vector<ListRecord>();
    client.restoredLists->push_back(std::move(r));
  }

  // The page, list and web-part lookups and every write answered; `page`
  // empty: the page is not found, `list` empty: no list of that title,
  // `part` empty: no web part.
  static void ScriptLookups(SqlScript& s, const wstr& leaf, const wstr& page, const wstr& list, const wstr& zone,
                            const wstr& part, int pageLevel = 2) {
    auto& p = s.Statement().Match("select Id").Param(2, leaf).Result({"Id:nvarchar", "Level:int"});
    // Without a row the statement still succeeds and has its columns, so the client sees an empty
    // result and not an error. The web part and list lookups use the same device.
    if (!page.empty()) p.Row({page, pageLevel});
    (void)list;
    // The zone is the key here, so records in one script need different zones as well as different
    // leaf names to get their own answers.
    auto& w = s.Statement().Match("select tp_ID from").Match("WebParts").Param(2, zone).Result({"tp_ID:nvarchar"});
    if (!part.empty()) w.Row({part});
  }
  static void ScriptList(SqlScript& s, const wstr& title, const wstr& list) {
    auto& l = s.Statement().Match("from Lists").Param(2, title).Result({"tp_ID:nvarchar"});
    if (!list.empty()) l.Row({list});
  }
  // Answers for the version reads, the permission checks and the writes. A permission result of 0
  // means granted; another value, such as 5, makes the client try the next bit. Statements
  // registered earlier win, so a test that wants a failure must script it before calling this.
  static void ScriptWrites(SqlScript& s, int permission128 = 0) {
    s.Statement().Match("proc_GetVersion").Result({"v:nvarchar"});
    s.Statement().Match("from SystemVersion").Result({"v:nvarchar"});
    // Has to come before the general permission answer below, which would match 128 too. The
    // trailing space keeps the match to exactly this number.
    s.Statement().Match("@Permission = 128 ").Result({"r:int"}).Row({permission128});
    s.Statement().Match("@Permission = ").Result({"r:int"}).Row({0});
    s.Statement().Match("exec proc_").RowCount(1);
    s.Statement().Match("set tp_Version").RowCount(1);
  }

  // The arguments of the statement's procedure call from 1, each ? replaced
  // by its bound value (kDae for a value sent at execution).
  static std::vector<std::string> Arguments(const LoggedStatement& s, const std::string& procedure) {
    // The empty first element shifts the list so that args[1] is the first argument. Sizes are
    // therefore one more than the number of arguments.
    std::vector<std::string> args{""};
    const std::string t = text::ToUtf8(s.text);
    const size_t at = t.find("exec " + procedure + " ");
    if (at == std::string::npos) return {};
    // A batch may bind values in `set` lines ahead of the call, so the parameters before it are
    // skipped. With one `set @DisplayName = ?` in front, the first ? of the call belongs to
    // params[1], not params[0].
    size_t bound = size_t(std::count(t.begin(), t.begin() + at, '?'));
    // The 6 covers "exec " and the space after the procedure name.
    const std::string rest = t.substr(at + procedure.size() + 6);
    // Cuts at ", " and takes all that remains as the last argument, so this works for a call that
    // ends its batch. Bound values are filled in after the cut, which means a comma inside one
    // does no harm; a comma inside a literal would split it.
    for (size_t from = 0;;) {
      const size_t comma = rest.find(", ", from);
      std::string arg = rest.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
      if (arg == "?") {
        const auto& p = s.params.at(bound++);
        arg = p.kind == "dae" ? kDae : text::ToUtf8(p.value);
      }
      args.push_back(arg);
      if (comma == std::string::npos) break;
      from = comma + 2;
    }
    return args;
  }
  // One main call of AddListViewWebPart with the record's values.
  int32_t Add(ListRecord& r, const wstr& listByTitle, uint32_t found, uint32_t pageLevel = 2) {
    // `found` plays the result of the web part lookup: nonzero passes kFoundPart and leads to an
    // update, zero passes the recorded id and leads to a create or add under a new id. The page id
    // is fixed, so no lookup is needed.
    return client.AddListViewWebPart(
        &resource, listByTitle, r.siteId, r.webId, r.pageFolder, r.pageLeafName, found ? kFoundPart : r.webPartId,
        r.webPartFlags, r.partOrder, r.baseViewId, r.zoneId, r.displayName, r.view.data(), r.view.size(),
        r.webPartTypeId, r.level, r.allUsersProperties.data(), r.allUsersProperties.size(),
        r.perUserProperties.data(), r.perUserProperties.size(), r.listTitle, r.sourceListId, r.webPartUserId, kPage,
        r.webPartType, r.included, pageLevel, found, 0, 0, r.contentTypeId, r.assembly, r.webPartClass,
        r.solutionId, r.webPartIdProperty, r.webPartVersion);
  }

  itemfs::V2BContext* v = nullptr;
  FSYS_HAND_STRUCT resource{};
};

// Five records take the five ways through the restore: part found, list found, no list, base view
// id -1, and page not found. Leaf names and zones differ so that one script can answer them all.
TEST_F(ListViewWebPartsTest, EachRecordIsUpdatedCreatedOrAddedAndAPagelessRecordKeepsItsBlobs) {
  // Makes new ids predictable. The update takes none, so the create gets number 1 and the two adds
  // get 2 and 3, in the order of the records.
  GuidSequence guids;
  SqlScript s;
  ScriptLookups(s, u"found.aspx", kPage, kTargetList, u"Z1", kFoundPart);
  ScriptLookups(s, u"create.aspx", kPage, kTargetList, u"Z2", u"");
  ScriptLookups(s, u"add.aspx", kPage, u"", u"Z3", u"");
  ScriptLookups(s, u"minus.aspx", kPage, kTargetList, u"Z4", u"");
  ScriptLookups(s, u"gone.aspx", u"", u"", u"Z5", u"");
  ScriptList(s, u"Tasks", kTargetList);
  ScriptList(s, u"NoList", u"");
  ScriptWrites(s);
  Start(s, Version::k2010);

  Keep(Record(u"found.aspx", u"Z1"));
  Keep(Record(u"create.aspx", u"Z2"));
  ListRecord add = Record(u"add.aspx", u"Z3");
  add.listTitle = u"NoList";
  Keep(add);
  ListRecord minus = Record(u"minus.aspx", u"Z4");
  // With this value the part is added by proc_AddWebPart even though the list title is found in
  // the target.
  minus.baseViewId = uint32_t(-1);
  Keep(minus);
  ListRecord gone = Record(u"gone.aspx", u"Z5");
  const std::string viewText = "<View/>";
  // The blobs have known sizes of 7, 3 and 3 bytes, so the end of the test can tell whether they
  // were left alone.
  gone.view = ByteBlock::CopyOf(viewText.data(), uint32_t(viewText.size()));
  gone.allUsersProperties = ByteBlock::CopyOf("all", 3);
  gone.perUserProperties = ByteBlock::CopyOf("per", 3);
  Keep(gone);
  // The view follow-up is skipped when there is no view, so the first four records get one byte
  // each. The last record already has its view and keeps it.
  for (ListRecord& r : *client.restoredLists) {
    if (r.view.empty()) r.view = ByteBlock::CopyOf("v", 1);
  }

  client.RestoreListViewWebParts(&resource);

  const auto updates = Calls("exec proc_UpdateWebPart ");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(Arguments(updates[0], "proc_UpdateWebPart").at(7), text::ToUtf8(kFoundPart));
  const auto creates = Calls("exec proc_CreateListViewPart ");
  ASSERT_EQ(creates.size(), 1u);
  const auto created = Arguments(creates[0], "proc_CreateListViewPart");
  EXPECT_EQ(created.at(7), text::ToUtf8(GuidSequence::SequenceText(1)));
  EXPECT_EQ(created.at(13), text::ToUtf8(kTargetList));
  const auto adds = Calls("exec proc_AddWebPart ");
  ASSERT_EQ(adds.size(), 2u) << "no list, and base view id -1";
  EXPECT_EQ(Arguments(adds[0], "proc_AddWebPart").at(7), text::ToUtf8(GuidSequence::SequenceText(2)));
  EXPECT_EQ(Arguments(adds[1], "proc_AddWebPart").at(7), text::ToUtf8(GuidSequence::SequenceText(3)));
  // Lookups are the statements that begin with "select". In anything else, a bound "gone.aspx"
  // would mean a write was attempted for a page that does not exist.
  for (const auto& c : Executed()) {
    if (text::ToUtf8(c.text).rfind("select", 0) == 0) continue;
    for (const auto& p : c.params) EXPECT_NE(p.value, u"gone.aspx") << "only lookups name the lost page";
  }
  // The follow-ups use the id each part was written under.
  EXPECT_EQ(Calls("exec proc_ApplyViewToListWebPart ").size(), 4u);
  EXPECT_EQ(Calls("set tp_Version = 4").size(), 4u);

  const auto& lists = *client.restoredLists;
  // Once a record has been written, its three blobs are released.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(lists[i].view.empty() && lists[i].allUsersProperties.empty() && lists[i].perUserProperties.empty());
  }
  EXPECT_EQ(lists[4].view.size(), viewText.size()) << "a record whose page is not found keeps its blobs";
  EXPECT_EQ(lists[4].allUsersProperties.size(), 3u);
  EXPECT_EQ(lists[4].perUserProperties.size(), 3u);
}

// One record is sent through update, create and add with a recorded level of 255 and a page level
// of 2, so the arguments show which of the two levels each call uses.
TEST_F(ListViewWebPartsTest, PageLevelUserAndSolutionReachTheirPlaces) {
  GuidSequence guids;
  SqlScript s;
  ScriptList(s, u"Tasks", kTargetList);
  ScriptWrites(s);
  Start(s, Version::k2010);
  ListRecord r = Record(u"p.aspx", u"Z1");
  r.level = 255;
  r.solutionId = kZeroSolution;
  r.view = ByteBlock::CopyOf("v", 1);

  // update: the page's level, level-known 0
  ASSERT_EQ(Add(r, kTargetList, 1, 2), 0);
  auto a = Arguments(Calls("exec proc_UpdateWebPart ").at(0), "proc_UpdateWebPart");
  ASSERT_EQ(a.size(), 24u);
  EXPECT_EQ(a[4], "2");
  EXPECT_EQ(a[5], "@bAllUser");
  EXPECT_EQ(a[11], "NULL") << "the zero solution id";
  EXPECT_EQ(a[12], "0") << "level-known";
  EXPECT_EQ(std::vector<std::string>(a.begin() + 20, a.end()), (std::vector<std::string>{"NULL", "NULL", "NULL", "NULL"}))
      << "empty pair, empty web part id property, NULL";
  // apply view and version with 255
  auto apply = Arguments(Calls("exec proc_ApplyViewToListWebPart ").at(0), "proc_ApplyViewToListWebPart");
  ASSERT_EQ(apply.size(), 13u);
  // The follow-ups take the recorded level, unlike the update itself, which was sent the page's 2.
  EXPECT_EQ(apply[4], "255");
  EXPECT_EQ(apply[5], text::ToUtf8(kFoundPart));
  EXPECT_EQ(apply[8], "128");
  EXPECT_EQ(apply[9], kDae);
  EXPECT_EQ(apply[11], "1") << "base view id";
  EXPECT_TRUE(Executed("tp_Level = 255"));
  EXPECT_TRUE(Executed("set @UserId = NULL"));
  EXPECT_TRUE(Executed("set @bAllUser = 1"));

  // create: 255 as recorded; add: the page's level
  odbc.ClearLog();
  ASSERT_EQ(Add(r, kTargetList, 0, 2), 0);
  auto c = Arguments(Calls("exec proc_CreateListViewPart ").at(0), "proc_CreateListViewPart");
  EXPECT_EQ(c.at(6), "255");
  EXPECT_EQ(c.at(15), "16") << "no user";
  odbc.ClearLog();
  // Setting a user turns @bAllUser from 1 to 0 and supplies @userid. The base view id of -1
  // switches from create to add and is sent as a NULL @BaseID.
  r.webPartUserId = 7;
  r.baseViewId = uint32_t(-1);
  ASSERT_EQ(Add(r, kTargetList, 0, 2), 0);
  auto add = Arguments(Calls("exec proc_AddWebPart ").at(0), "proc_AddWebPart");
  ASSERT_EQ(add.size(), 25u);
  EXPECT_EQ(add[4], "2");
  EXPECT_EQ(add[6], "@userid");
  EXPECT_EQ(add[11], "NULL");
  // The add call gets the list id from the backup as recorded, although a target list was passed
  // in.
  EXPECT_EQ(add[12], text::ToUtf8(kBackupList));
  EXPECT_EQ(add[13], "0");
  EXPECT_TRUE(Executed("set @userid = 7"));
  EXPECT_TRUE(Executed("set @bAllUser = 0"));
  EXPECT_TRUE(Executed("set @BaseID = NULL"));
  apply = Arguments(Calls("exec proc_ApplyViewToListWebPart ").at(0), "proc_ApplyViewToListWebPart");
  EXPECT_EQ(apply[8], "32") << "a user asks for 32 first";
}

// Counts the arguments of the three procedures for different versions. The number of trailing
// NULLs is checked as well, because 2010 and 2013 both add with 24 arguments and differ only in
// what these hold.
TEST_F(ListViewWebPartsTest, StatementShapesByVersion) {
  struct Case {
    Version v;
    uint32_t found;
    wstr list;
    std::string procedure;
    // The true number of arguments, without the empty element Arguments puts in front.
    size_t count;
    size_t nulls;  // trailing NULLs with both blobs empty and no web part id property
  } cases[] = {
      {Version::k2003, 1, kTargetList, "proc_UpdateWebPart", 12, 2},
      {Version::k2007, 1, kTargetList, "proc_UpdateWebPart", 15, 2},
      {Version::k2013, 1, kTargetList, "proc_UpdateWebPart", 24, 4},
      {Version::k2003, 0, u"", "proc_AddWebPart", 12, 2},
      {Version::k2007, 0, u"", "proc_AddWebPart", 15, 2},
      {Version::k2010, 0, u"", "proc_AddWebPart", 24, 4},
      {Version::k2013, 0, u"", "proc_AddWebPart", 24, 3},
      {Version::k2003, 0, kTargetList, "proc_CreateListViewPart", 17, 0},  // the display name last
      {Version::k2007, 0, kTargetList, "proc_CreateListViewPart", 20, 0},
      {Version::k2010, 0, kTargetList, "proc_CreateListViewPart", 22, 7},
  };
  SqlScript s;
  ScriptWrites(s);
  Start(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.v) << " " << c.procedure);
    Rescript(s, c.v);
    // Renewed for every case, so the first id handed out is always number 1.
    GuidSequence guids;
    ListRecord r = Record(u"p.aspx", u"Z1");
    // Any value but -1 keeps the choice between create and add dependent on the list alone.
    r.baseViewId = 5;
    ASSERT_EQ(Add(r, c.list, c.found), 0);
    const auto a = Arguments(Calls("exec " + c.procedure + " ").at(0), c.procedure);
    ASSERT_EQ(a.size(), c.count + 1);
    EXPECT_EQ(a[1], text::ToUtf8(kSite));
    size_t nulls = 0;
    // Counts back from the end and stops at the first argument that is not NULL, so NULLs in the
    // middle are left out.
    for (size_t i = a.size() - 1; i > 0 && a[i] == "NULL"; --i) ++nulls;
    EXPECT_EQ(nulls, c.nulls);
    if (c.v == Version::k2013 && c.procedure == "proc_AddWebPart") {
      EXPECT_EQ(a[12], "NULL");
      EXPECT_EQ(a[13], "NULL") << "no list found by title";
      EXPECT_EQ(a[14], "1") << "level-known";
      EXPECT_TRUE(Executed("set @BaseID = 5"));
    }
    // An update writes under the id that was found. A create or add must carry its new id in
    // exactly one argument.
    if (c.procedure != "proc_UpdateWebPart") {
      EXPECT_EQ(std::count(a.begin(), a.end(), text::ToUtf8(GuidSequence::SequenceText(1))), 1);
    }
    // no follow-up view step without a view; the version on 2010 and 2013 only
    EXPECT_TRUE(Calls("exec proc_ApplyViewToListWebPart").empty());
    EXPECT_EQ(Calls("set tp_Version").size(), (c.v == Version::k2010 || c.v == Version::k2013) ? 1u : 0u);
  }
}

// There is no view and no list here, so no follow-up streams anything and the two property blobs
// are the first chunks in the log.
TEST_F(ListViewWebPartsTest, ThePairIsSentAtExecutionAllUsersFirst) {
  SqlScript s;
  ScriptWrites(s);
  Start(s, Version::k2013);
  GuidSequence guids;
  ListRecord r = Record(u"p.aspx", u"Z1");
  r.allUsersProperties = ByteBlock::CopyOf("ALL", 3);
  r.perUserProperties = ByteBlock::CopyOf("PERUSER", 7);
  ASSERT_EQ(Add(r, u"", 0), 0);
  const LoggedStatement add = Calls("exec proc_AddWebPart ").at(0);
  const auto a = Arguments(add, "proc_AddWebPart");
  ASSERT_EQ(a.size(), 24u);
  EXPECT_EQ(a[22], kDae);
  EXPECT_EQ(a[23], kDae);
  // The pair is bound last, all-users properties before per-user ones. The column size gives the
  // length in bytes, 3 for "ALL" and 7 for "PERUSER".
  const auto& all = add.params.at(add.params.size() - 2);
  EXPECT_EQ(all.cType, SQL_C_BINARY);
  EXPECT_EQ(all.sqlType, SQL_LONGVARBINARY);
  EXPECT_EQ(all.columnSize, 3);
  EXPECT_EQ(add.params.back().columnSize, 7);
  const auto chunks = odbc.Chunks();
  ASSERT_GE(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], "ALL");
  EXPECT_EQ(chunks[1], "PERUSER");
}

// The view properties follow-up runs after an update when a target list is known. A content type
// id made of hex digit pairs is streamed as bytes, so "0x0101" becomes two bytes of value 1; an id
// with no digits or a malformed one becomes the literal 0x.
TEST_F(ListViewWebPartsTest, ViewPropertiesContentTypeIdAndThe2003Form) {
  struct Case {
    Version v;
    wstr contentType;
    std::string sent;  // the argument; kDae with `bytes` sent
    std::string bytes;
  } cases[] = {
      {Version::k2010, u"0x", "0x", ""},
      {Version::k2010, u"0", "0x", ""},
      {Version::k2013, u"0x0101", kDae, std::string("\x01\x01", 2)},
      {Version::k2007, u"0x01Z", "0x", ""},  // not hex digit pairs
  };
  SqlScript s;
  ScriptWrites(s);
  Start(s);
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.contentType));
    Rescript(s, c.v);
    ListRecord r = Record(u"p.aspx", u"Z1");
    r.contentTypeId = c.contentType;
    ASSERT_EQ(Add(r, kTargetList, 1), 0);
    const LoggedStatement st = Calls("exec proc_UpdateViewProperties ").at(0);
    const auto a = Arguments(st, "proc_UpdateViewProperties");
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a[2], text::ToUtf8(kTargetList));
    EXPECT_EQ(a[3], "@UserId");
    EXPECT_EQ(a[4], text::ToUtf8(kFoundPart));
    EXPECT_EQ(a[5], "Tasks view");
    EXPECT_EQ(a[6], c.sent);
    EXPECT_EQ(std::vector<std::string>(a.begin() + 7, a.end()),
              (std::vector<std::string>{"@Type", "@Flags", "@BaseID"}));
    if (!c.bytes.empty()) {
      // The arguments after the content type id are variables, so it is the last value bound.
      EXPECT_EQ(st.params.back().columnSize, (long long)c.bytes.size());
      EXPECT_EQ(odbc.Chunks().back(), c.bytes);
    }
  }
  Rescript(s, Version::k2003);
  ListRecord r = Record(u"p.aspx", u"Z1");
  ASSERT_EQ(Add(r, kTargetList, 1), 0);
  const LoggedStatement st = Calls("exec proc_UpdateViewProperties ").at(0);
  const auto a = Arguments(st, "proc_UpdateViewProperties");
  // The 2003 call has eight arguments: there is no content type id, and the display name goes
  // through a variable set earlier in the batch. That is why the name is the first bound parameter
  // below.
  EXPECT_EQ(a, (std::vector<std::string>{"", text::ToUtf8(kSite), text::ToUtf8(kTargetList), "@UserId",
                                         text::ToUtf8(kFoundPart), "@DisplayName", "@Type", "@Flags", "@BaseID"}));
  EXPECT_NE(text::ToUtf8(st.text).find("set @DisplayName = ?"), std::string::npos);
  EXPECT_EQ(st.params.at(0).value, u"Tasks view");
  // without a list found by title nothing is set
  odbc.ClearLog();
  Rescript(s, Version::k2010);
  ASSERT_EQ(Add(r, u"", 1), 0);
  EXPECT_TRUE(Calls("proc_UpdateViewProperties").empty());
}

// Three scripts in turn: a refused permission bit, which is not an error; a failing view
// follow-up, which stops the later steps; and a failing main call, which stops them all.
TEST_F(ListViewWebPartsTest, FollowUpsRunOnlyWhileTheStatusIsZeroAndRefusedBitsFallBack) {
  SqlScript s;
  ScriptWrites(s, 5);  // 128 refused
  Start(s, Version::k2010);
  ListRecord r = Record(u"p.aspx", u"Z1");
  r.view = ByteBlock::CopyOf("v", 1);
  ASSERT_EQ(Add(r, kTargetList, 1), 0);
  auto apply = Arguments(Calls("exec proc_ApplyViewToListWebPart ").at(0), "proc_ApplyViewToListWebPart");
  EXPECT_EQ(apply.at(8), "64");
  // One check for 128, which is refused, and one for 64, which is granted.
  EXPECT_EQ(Calls("@Permission = ").size(), 2u);
  EXPECT_EQ(Calls("set tp_Version").size(), 1u);

  SqlScript failing;
  // Registered ahead of ScriptWrites so that these answers win over its general ones.
  failing.Statement().Match("@Permission = ").Result({"r:int"}).Row({5});
  failing.Statement().Match("proc_ApplyViewToListWebPart").Error("42000", 201, "expects parameter");
  ScriptWrites(failing);
  Rescript(failing, Version::k2010);
  // With a user the checks start at 32 and go on to 16. As both are refused here, the call ends up
  // with 5.
  r.webPartUserId = 9;
  EXPECT_EQ(Add(r, kTargetList, 1), status::kSqlDiagUnreadable);
  apply = Arguments(Calls("exec proc_ApplyViewToListWebPart ").at(0), "proc_ApplyViewToListWebPart");
  EXPECT_EQ(apply.at(8), "5") << "32 and 16 refused";
  EXPECT_EQ(Calls("@Permission = 32 ").size(), 1u);
  EXPECT_EQ(Calls("@Permission = 16 ").size(), 1u);
  // The failed view step gives Add its return status, and neither the view properties nor the
  // version is written after it.
  EXPECT_TRUE(Calls("proc_UpdateViewProperties").empty());
  EXPECT_TRUE(Calls("set tp_Version").empty());

  SqlScript mainFails;
  mainFails.Statement().Match("proc_UpdateWebPart").Error("42000", 201, "expects parameter");
  ScriptWrites(mainFails);
  Rescript(mainFails, Version::k2010);
  EXPECT_EQ(Add(r, kTargetList, 1), status::kSqlDiagUnreadable);
  EXPECT_TRUE(Logged("Error - Adding List WebPart at the end for: sites/a/Lists/Tasks/p.aspx"));
  EXPECT_EQ(Executed().size(), 2u) << "the version read and the failed update";
}

// The replacement works in place on a buffer of fixed size, so it happens only when both ids are
// equally long without braces. Eight D's in a row hold two occurrences of the four-letter id and
// both change, while the lower-case "dddd" stays because the match is by exact case.
TEST_F(ListViewWebPartsTest, ListIdsInPropertiesAreReplacedKeepingTheLength) {
  struct Case {
    const char* name;
    wstr backupId;
    wstr targetId;
    std::string before, after;
  } cases[] = {
      {"every occurrence", u"{DDDD}", u"EEEE", "a=DDDD;b=DDDDDDDD;c=dddd", "a=EEEE;b=EEEEEEEE;c=dddd"},
      {"an empty backup id", u"{}", u"EEEE", "{}DDDD", "{}DDDD"},
      {"another length", u"DDDD", u"EEEEE", "DDDD", "DDDD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlScript s;
    s.Statement().Match("select Id").Result({"Id:nvarchar", "Level:int"}).Row({kPage, 1});
    s.Statement().Match("from Lists").Result({"tp_ID:nvarchar"}).Row({c.targetId});
    Start(s);
    ListRecord r = Record(u"p.aspx", u"Z1");
    r.sourceListId = c.backupId;
    // The list is rebuilt for every case, so the ids come from this case's record and not from one
    // kept earlier.
    delete client.restoredLists;
    client.restoredLists = nullptr;
    Keep(r);
    std::vector<uint8_t> bytes = BytesOf(c.before);
    client.ReplaceListIdsInWebPartProperties(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.after);
  }
}

}  // namespace
