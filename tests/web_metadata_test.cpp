// Web-level statements of the item restore: web metadata, portal listings,
// web-part rows, event receivers, features and list content types, through
// unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status.h"
#include "itemfs/list_settings_records.h"
#include "itemfs/v2b_context.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"

namespace {

using testsupport::LoggedStatement;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

const wstr kSite = u"11111111-2222-3333-4444-555555555555";
const wstr kWeb = u"66666666-7777-8888-9999-000000000000";
const wstr kList = u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
// The form without braces. The event receiver test adds braces where it wants the id that is sent
// as NULL.
const wstr kZeroGuid = u"00000000-0000-0000-0000-000000000000";

// The string's memory as the driver receives it, two bytes a unit: "ab" gives 4 bytes, or 6 with
// the terminator, which c_str() guarantees is there to read.
std::string Bytes(const wstr& s, bool terminator = false) {
  return std::string(reinterpret_cast<const char*>(s.c_str()), (s.size() + (terminator ? 1 : 0)) * sizeof(wchar));
}

class WebMetadataTest : public testsupport::RestoreSqlTest {
 protected:
  // The arguments of an "exec proc ..." call, positional from 1, each ?
  // replaced by its bound value.
  static std::vector<wstr> Arguments(const LoggedStatement& s, const wstr& procedure) {
    std::vector<wstr> args{wstr()};  // position 0 unused
    const size_t at = s.text.find(procedure);
    // A statement without the procedure yields just the unused slot, so the callers' size checks
    // fail before any position is read.
    if (at == wstr::npos) return args;
    // The extra 1 skips the blank between the procedure name and its first argument.
    wstr rest = s.text.substr(at + procedure.size() + 1);
    size_t bound = 0;
    // Splits at ", " and fills in markers afterwards, so a comma inside a bound value does no harm
    // to the positions. "?, 0, ?" with values A and B becomes {"", A, 0, B}. A literal holding ",
    // " would be split in two.
    for (size_t from = 0; from <= rest.size();) {
      size_t comma = rest.find(u", ", from);
      wstr arg = rest.substr(from, comma == wstr::npos ? wstr::npos : comma - from);
      // Values are used up from left to right, one for each marker. A marker without a value
      // becomes a visible text instead of a read past the end.
      if (arg == u"?") arg = bound < s.params.size() ? s.params[bound++].value : u"(unbound)";
      args.push_back(arg);
      if (comma == wstr::npos) break;
      from = comma + 2;
    }
    return args;
  }
};

// ---- web metadata -----------------------------------------------------------------------------

TEST_F(WebMetadataTest, UpdateWebMetadataPlacesEachValueAtItsVersionsPosition) {
  // Positions count from 1 and count leaves out slot 0. 2013 has one more argument than 2010, at
  // position 22, so its theme, logo and version positions are each one higher.
  struct Case {
    Version v;
    size_t count;
    int theme, logo, uiVersion;  // positions; 0: absent
  } cases[] = {
      {Version::k2003, 33, 0, 29, 0},
      {Version::k2007, 33, 0, 29, 0},
      {Version::k2010, 42, 22, 30, 38},
      {Version::k2013, 43, 23, 31, 39},
  };
  // Only opens the connection; each case installs its own script and version through Rescript.
  Start(SqlScript());
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    const bool later = c.v == Version::k2010 || c.v == Version::k2013;
    SqlScript script;
    if (later) {
      // The three values differ so that each can be followed to its place: 7 to position 5, 3 to
      // the uiVersion position and 9 to the one after it.
      script.Statement().Match("select MetaInfoVersion, UIVersion, ClientTag from Webs where SiteId = ? and Id = ?")
          .Param(1, kSite).Param(2, kWeb).Result({"m:int", "u:int", "c:int"}).Row({7, 3, 9});
    } else {
      script.Statement().Match("select MetaInfoVersion from Webs where SiteId = ? and Id = ?").Result({"m:int"}).Row(
          {7});
    }
    script.Statement().Match("proc_UpdateTpWebMetadata").RowCount(1);
    Rescript(script, c.v);
    EXPECT_EQ(client.UpdateWebMetadata(kSite, kWeb, u"/logo.png", u"The logo", 0x20, 1073741823, u"Theme1"), 0);
    const std::vector<wstr> a = Arguments(Calls("proc_UpdateTpWebMetadata").at(0), u"proc_UpdateTpWebMetadata");
    ASSERT_EQ(a.size(), c.count + 1);
    EXPECT_EQ(a[1], kSite);
    EXPECT_EQ(a[2], kWeb);
    EXPECT_EQ(a[3], u"NULL");
    EXPECT_EQ(a[5], u"7") << "MetaInfoVersion";
    // The 14 constants at positions 6 to 19, which are the same in all four versions; the end
    // iterator at 20 is exclusive.
    const std::vector<wstr> fixed = {u"-1", u"0", u"0", u"25", u"-1", u"0", u"-1", u"NULL", u"0", u"0", u"62",
                                     u"480", u"1020", u"-1"};
    EXPECT_EQ(std::vector<wstr>(a.begin() + 6, a.begin() + 20), fixed);
    // The 0x20 passed in, written in decimal.
    EXPECT_EQ(a[20], u"32");
    EXPECT_EQ(a[21], u"1073741823") << "an author without a match is the system account";
    // Counting over the whole list also catches a theme at a wrong position, or one sent to a
    // version that has no place for it.
    EXPECT_EQ(std::count(a.begin(), a.end(), u"Theme1"), c.theme ? 1 : 0);
    if (c.theme) {
      EXPECT_EQ(a[size_t(c.theme)], u"Theme1");
    }
    if (c.v == Version::k2013) {
      EXPECT_EQ(a[22], u"0");
    }
    EXPECT_EQ(a[size_t(c.logo)], u"/logo.png");
    EXPECT_EQ(a[size_t(c.logo) + 1], u"The logo");
    if (c.uiVersion) {
      EXPECT_EQ(a[size_t(c.uiVersion)], u"3");
      EXPECT_EQ(a[size_t(c.uiVersion) + 1], u"9");
    } else {
      // In the older versions the logo and its description fill 29 and 30, and this constant
      // follows them directly.
      EXPECT_EQ(a[31], u"-1");
    }
  }
}

TEST_F(WebMetadataTest, UpdateWebMetadataWithoutAWebRowOrAfterAFailedRead) {
  SqlScript noRow;
  // Columns but no row: the read succeeds and finds nothing, so all three versions are sent as 0.
  noRow.Statement().Match("from Webs").Result({"m:int", "u:int", "c:int"});
  noRow.Statement().Match("proc_UpdateTpWebMetadata").Info("01000", 0, "note").RowCount(1);
  Start(noRow, Version::k2010);
  // The procedure's informational result is handed back as it is, not turned into 0.
  EXPECT_EQ(client.UpdateWebMetadata(kSite, kWeb, u"", u"", 0, 1, u""), SQL_SUCCESS_WITH_INFO);
  std::vector<wstr> a = Arguments(Calls("proc_UpdateTpWebMetadata").at(0), u"proc_UpdateTpWebMetadata");
  ASSERT_EQ(a.size(), 43u);
  EXPECT_EQ(a[5], u"0");
  EXPECT_EQ(a[38], u"0");
  EXPECT_EQ(a[39], u"0");

  SqlScript failed;
  // The update is still attempted after this error, with MetaInfoVersion 1 instead of the 0 of a
  // missing row. The return value checked below belongs to a run in which the procedure fails too.
  failed.Statement().Match("from Webs").Error("42S02", 208, "Invalid object name 'Webs'.");
  failed.Statement().Match("proc_UpdateTpWebMetadata").Error("42000", 201, "expects parameter");
  Rescript(failed, Version::k2007);
  EXPECT_EQ(client.UpdateWebMetadata(kSite, kWeb, u"", u"", 0, 1, u""), status::kSqlDiagUnreadable);
  a = Arguments(Calls("proc_UpdateTpWebMetadata").at(0), u"proc_UpdateTpWebMetadata");
  ASSERT_EQ(a.size(), 34u);
  EXPECT_EQ(a[5], u"1") << "a failed read is MetaInfoVersion 1";
  EXPECT_TRUE(Logged("Error - Updating WebMetadata for SiteID: " + text::ToUtf8(kSite)));
}

TEST_F(WebMetadataTest, PortalListingAndWebPartVersion) {
  SqlScript script;
  script.Statement().Match("sps_wSubmitListing").RowCount(1);
  script.Statement().Match("update AllWebParts set tp_Version").RowCount(1);
  Start(script, Version::k2003);
  EXPECT_EQ(client.SubmitPortalListing(u"{CAT}", u"{LISTING}", u"News", u"DOM\\author"), 0);
  LoggedStatement s = OnlyStatement();
  EXPECT_EQ(s.text, u"exec sps_wSubmitListing @CatID = ?, @ListingID = ?, @Title = ?, @CreatedBy = ?");
  ASSERT_EQ(s.params.size(), 4u);
  EXPECT_EQ(s.params[2].value, u"News");
  // The title is declared with a fixed size of 16384 although "News" has 4 characters, while the
  // author gets its actual length: DOM\author has 10.
  EXPECT_EQ(s.params[2].columnSize, 16384);
  EXPECT_EQ(s.params[3].columnSize, 10);

  // Rescript also restarts the statement log, so OnlyStatement sees the second call alone.
  Rescript(script, Version::k2013);
  // The numbers 2, 1 and 5 are part order, level and version. They are written into the text, and
  // only the three strings are bound.
  EXPECT_EQ(client.SetWebPartVersion(u"{WP}", u"{PAGE}", u"Main", 2, 1, 5), 0);
  s = OnlyStatement();
  EXPECT_EQ(s.text, u"update AllWebParts set tp_Version = 5 where tp_Id = ? and tp_PageUrlId = ? and tp_ZoneId = ? "
                    u"and tp_PartOrder = 2 and tp_Level = 1");
  ExpectTextParams(s, {u"{WP}", u"{PAGE}", u"Main"});
}

// ---- web parts ----------------------------------------------------------------------------------

TEST_F(WebMetadataTest, ViewPermissionsAnswerTheBitOrFive) {
  // The driver answers as the server would for the part of the case: the
  // batch selects 0 when the capability that the part's kind needs is there.
  struct Case {
    const char* name;
    int32_t bit;
    std::string rule;  // what the scripted server answers: "0", "5" or "error"
    int32_t expected;
  } cases[] = {
      {"a personal smart-page part of the user, bit 32", 32, "0", 32},
      {"the same part, bit 16", 16, "5", 5},
      {"a part that is not found, bit 64", 64, "0", 64},
      {"a part that is not found, bit 128", 128, "5", 5},
      {"a driver error", 48, "error", 5},
  };
  Start(SqlScript());
  // The test owns this context and releases it at the end, after the last call that can reach it
  // through the resource.
  itemfs::V2BContext* v = itemfs::NewV2BContext();
  ASSERT_NE(v, nullptr);
  FSYS_HAND_STRUCT resource{};
  resource.fsContext = v;
  for (Version version : {Version::k2010, Version::k2013}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << int(version) << " " << c.name);
      SqlScript script;
      // The blank after the number keeps a bit such as 16 from matching a longer number that
      // begins with the same digits. The reference lets the answer be added to the rule already
      // held by the script.
      auto& rule = script.Statement().Match("@Permission = " + std::to_string(c.bit) + " ");
      if (c.rule == "error") {
        rule.Error("08S01", 10054, "Communication link failure");
      } else {
        rule.Result({"r:int"}).Row({std::stoi(c.rule)});
      }
      Rescript(script, version);
      // An answer of 0 returns the requested bit, so 32 gives 32; an answer of 5 and a driver
      // error both give 5. The arguments 1 and 0 before the bit are the level and the user id
      // looked for in the text below.
      EXPECT_EQ(client.CheckWebPartViewPermissions(&resource, kSite, u"{WP}", 1, 0, c.bit), c.expected);
      const LoggedStatement s = OnlyStatement();
      ExpectTextParams(s, {kSite, u"{WP}"});
      const std::string t = text::ToUtf8(s.text);
      // User id 0 stands for no user: the batch itself turns it into NULL.
      EXPECT_NE(t.find("set @UserId = 0 if @UserId = 0 set @UserId = NULL"), std::string::npos);
      // The table differs by version: AllWebParts on 2013, WebParts on 2010.
      EXPECT_NE(t.find(version == Version::k2013 ? "from AllWebParts inner join Docs" : "from WebParts inner join Docs"),
                std::string::npos);
      EXPECT_NE(t.find("tp_Level = 1 "), std::string::npos);
      EXPECT_EQ(wstr(v->statement), s.text) << "the batch is built in the resource's statement buffer";
    }
  }
  EXPECT_EQ(client.CheckWebPartViewPermissions(nullptr, kSite, u"{WP}", 1, 0, 32), 5) << "no resource";
  itemfs::ReleaseV2BContext(v);
}

TEST_F(WebMetadataTest, FlagsAndViewBindViewNameSiteAndListInThatOrder) {
  SqlScript script;
  // Two affected rows still count as success; the update may touch more than one part.
  script.Statement().Match("update WebParts set tp_Flags").RowCount(2);
  Start(script, Version::k2007);
  const std::string view = "<View><Query/></View>";
  EXPECT_EQ(client.UpdateWebPartFlagsAndView(kSite, kList, u"Tasks", reinterpret_cast<const uint8_t*>(view.data()),
                                             int32_t(view.size()), 0x10),
            0);
  LoggedStatement s = OnlyStatement();
  EXPECT_EQ(s.text, u"update WebParts set tp_Flags = 16, tp_View = ? where tp_DisplayName = ? and tp_siteid = ? "
                    u"and tp_listid = ?");
  ASSERT_EQ(s.params.size(), 4u);
  // The view is sent while the statement executes, so its content appears in the driver's chunks
  // and not as a parameter value.
  EXPECT_EQ(s.params[0].kind, "dae");
  EXPECT_EQ(s.params[0].cType, SQL_C_BINARY);
  EXPECT_EQ(s.params[0].sqlType, SQL_WLONGVARCHAR);
  // The size is in bytes, here 21, taken from the length argument and not from a terminator.
  EXPECT_EQ(s.params[0].columnSize, (long long)view.size());
  EXPECT_EQ(s.params[1].value, u"Tasks");
  EXPECT_EQ(s.params[2].value, kSite);
  EXPECT_EQ(s.params[3].value, kList);
  EXPECT_EQ(odbc.Chunks(), std::vector<std::string>{view});

  Rescript(script, Version::k2013);
  // An empty display name drops its condition, which widens the update to every matching part of
  // the list, and a null view becomes a literal NULL. Only site and list remain bound.
  EXPECT_EQ(client.UpdateWebPartFlagsAndView(kSite, kList, u"", nullptr, 0, 0x10), 0);
  s = OnlyStatement();
  EXPECT_EQ(s.text, u"update WebParts set tp_Flags = 16, tp_View = NULL where tp_siteid = ? and tp_listid = ?");
  ExpectTextParams(s, {kSite, kList});
}

// ---- event receivers ------------------------------------------------------------------------------

TEST_F(WebMetadataTest, EventReceiversAreInsertedOnlyOn2010UnderANewId) {
  SqlScript script;
  script.Statement().Match("proc_InsertEventReceiver").RowCount(1);
  Start(script);
  // The record is reused and changed further down. Its {OLD} id and its directory and leaf names
  // are there to show that they do not reach the statement.
  itemfs::EventReceiverArgs r(u"{OLD}", u"ItemAdded", kSite, kList, 2, kWeb, 0, u"dir", u"leaf", 1, 10001, 10000,
                              u"{" + kZeroGuid + u"}", u"Asm, Version=1.0", u"Ns.Receiver", u"", u"", 0, 0);
  // On these versions the call reports success without sending anything, so 0 alone does not mean
  // that a receiver was inserted.
  for (Version v : {Version::k2007, Version::k2013}) {
    Rescript(script, v);
    EXPECT_EQ(client.InsertEventReceiver(r), 0);
    EXPECT_TRUE(Executed().empty());
  }
  // Makes the generated ids predictable, so the new id can be compared with SequenceText(5).
  testsupport::GuidSequence guids(5);
  Rescript(script, Version::k2010);
  EXPECT_EQ(client.InsertEventReceiver(r), 0);
  LoggedStatement s = OnlyStatement();
  // The braced zero GUID and the empty data and filter become NULL, and the two empty blobs become
  // 0.
  EXPECT_EQ(s.text,
            u"exec proc_InsertEventReceiver @Id = ?, @Name = ?, @SiteId = ?, @WebId = ?, @HostId = ?, @HostType = 2, "
            u"@ItemId = 0, @DirName = NULL, @LeafName = NULL, @Synchronization = 1, @Type = 10001, "
            u"@SequenceNumber = 10000, @Assembly = ?, @Class = ?, @SolutionId = NULL, @Data = NULL, @Filter = NULL, "
            u"@SourceId = 0, @SourceType = 0, @Credential = 0, @ContextType = NULL, @ContextEventType = NULL, "
            u"@ContextId = NULL, @ContextObjectId = NULL, @ContextCollectionId = NULL, @RequestGuid = NULL");
  // The host id is the list, since no separate host argument is given; it follows site and web in
  // marker order.
  ExpectTextParams(s, {testsupport::GuidSequence::SequenceText(5), u"ItemAdded", kSite, kWeb, kList,
                       u"Asm, Version=1.0", u"Ns.Receiver"});
  EXPECT_TRUE(Logged("Called proc_InsertEventReceiver SUCCESSFULLY"));

  // The bare zero GUID is a solution id like any other; blobs go at
  // execution in parameter order.
  r.solutionId = kZeroGuid;
  r.data = u"<data/>";
  const uint8_t source[] = {1, 2, 3}, context[] = {9, 8};
  // Assign takes an explicit length, so the blobs do not depend on a terminator.
  r.sourceId.Assign(source, sizeof source);
  r.contextId.Assign(context, sizeof context);
  Rescript(script, Version::k2010);
  EXPECT_EQ(client.InsertEventReceiver(r), 0);
  s = OnlyStatement();
  const std::string t = text::ToUtf8(s.text);
  EXPECT_NE(t.find("@SolutionId = ?, @Data = ?, @Filter = NULL, @SourceId = ?, @SourceType = 0, @Credential = 0, "
                   "@ContextType = NULL, @ContextEventType = NULL, @ContextId = ?, @ContextObjectId = NULL"),
            std::string::npos);
  // The seven text values from before, then solution id, data, source id and context id at indexes
  // 7 to 10.
  ASSERT_EQ(s.params.size(), 11u);
  EXPECT_EQ(s.params[7].value, kZeroGuid);
  EXPECT_EQ(s.params[8].value, u"<data/>");
  for (int i : {9, 10}) {
    EXPECT_EQ(s.params[size_t(i)].kind, "dae");
    EXPECT_EQ(s.params[size_t(i)].sqlType, SQL_LONGVARBINARY);
  }
  EXPECT_EQ(s.params[9].columnSize, 3);
  // One chunk for each blob, source before context, matching indexes 9 and 10.
  EXPECT_EQ(odbc.Chunks(), (std::vector<std::string>{"\x01\x02\x03", "\x09\x08"}));

  SqlScript failing;
  failing.Statement().Match("proc_InsertEventReceiver").Error("23000", 547, "The INSERT statement conflicted");
  Rescript(failing, Version::k2010);
  // The two successful inserts above logged the same word, which would make the last check fail if
  // their lines were kept.
  lines.clear();
  EXPECT_EQ(client.InsertEventReceiver(r), status::kSqlDiagUnreadable) << "a receiver not inserted is not reported";
  EXPECT_FALSE(Logged("SUCCESSFULLY"));
}

// ---- features ---------------------------------------------------------------------------------------

TEST_F(WebMetadataTest, FeaturesPerVersion) {
  SqlScript script;
  script.Statement().Match("proc_ActivateFeature").RowCount(1);
  Start(script);
  const wstr feature = u"{FEA7FEA7-0000-0000-0000-000000000001}";
  Rescript(script, Version::k2003);
  // 2003 has no statement for this: the call returns 0 and nothing is executed.
  EXPECT_EQ(client.ActivateFeature(kSite, kWeb, feature, u"", u"", 0), 0);
  EXPECT_TRUE(Executed().empty());
  // The solution web id reaches the statement on 2013 alone, bound when given and NULL when empty;
  // 2007 and 2010 get {SW} here to show that it is left out.
  struct Case {
    Version v;
    wstr solutionWebId;
    wstr text;
    std::vector<wstr> params;
  } cases[] = {
      {Version::k2007, u"{SW}", u"exec proc_ActivateFeature @SiteId = ?, @WebId = ?, @FeatureId = ?, @Properties = NULL",
       {kSite, kWeb, feature}},
      {Version::k2010, u"{SW}",
       u"exec proc_ActivateFeature @SiteId = ?, @WebId = ?, @FeatureId = ?, @SolutionId = NULL, @Flags = 0, "
       u"@Version = N'14.0.0.0', @Properties = default, @FeatureTitle = NULL, @FeatureDesc = NULL, "
       u"@FeatureFolder = NULL",
       {kSite, kWeb, feature}},
      {Version::k2013, u"",
       u"exec proc_ActivateFeature @SiteId = ?, @WebId = ?, @FeatureId = ?, @SolutionId = NULL, @Flags = 0, "
       u"@Version = N'14.0.0.0', @SolutionWebId = NULL, @SolutionLevel = 1, @Properties = default, "
       u"@FeatureTitle = NULL, @FeatureDesc = NULL, @FeatureFolder = NULL",
       {kSite, kWeb, feature}},
      {Version::k2013, u"{SW}",
       u"exec proc_ActivateFeature @SiteId = ?, @WebId = ?, @FeatureId = ?, @SolutionId = NULL, @Flags = 0, "
       u"@Version = N'14.0.0.0', @SolutionWebId = ?, @SolutionLevel = 1, @Properties = default, "
       u"@FeatureTitle = NULL, @FeatureDesc = NULL, @FeatureFolder = NULL",
       {kSite, kWeb, feature, u"{SW}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    Rescript(script, c.v);
    // The last argument is the solution level. It shows up as @SolutionLevel = 1 on 2013 and has
    // no counterpart in the other two texts.
    EXPECT_EQ(client.ActivateFeature(kSite, kWeb, feature, u"", c.solutionWebId, 1), 0);
    const LoggedStatement s = OnlyStatement();
    EXPECT_EQ(s.text, c.text);
    ExpectTextParams(s, c.params);
  }
  const wstr properties = u"<Properties><Property Key=\"k\" Value=\"v\"/></Properties>";
  Rescript(script, Version::k2010);
  // Empty properties were written as default or NULL above; text that is not empty is bound as the
  // fourth parameter and sent at execution.
  EXPECT_EQ(client.ActivateFeature(kSite, kWeb, feature, properties, u"", 0), 0);
  const LoggedStatement s = OnlyStatement();
  EXPECT_NE(s.text.find(u"@Properties = ?"), wstr::npos);
  ASSERT_EQ(s.params.size(), 4u);
  EXPECT_EQ(s.params[3].kind, "dae");
  EXPECT_EQ(s.params[3].cType, SQL_C_WCHAR);
  EXPECT_EQ(s.params[3].sqlType, SQL_WLONGVARCHAR);
  // A size in bytes including the terminator: 54 characters give 54 * 2 + 2 = 110.
  EXPECT_EQ(s.params[3].columnSize, (long long)(properties.size() * 2 + 2));
  EXPECT_EQ(odbc.Chunks(), std::vector<std::string>{Bytes(properties, true)}) << "sent with its NUL";
}

// ---- list content types --------------------------------------------------------------------------------

TEST_F(WebMetadataTest, ListContentTypesAtExecutionOrNull) {
  SqlScript script;
  script.Statement().Match("proc_UpdateListContentTypes").RowCount(1);
  Start(script);
  const std::string types = "<ContentTypes/>";
  const auto* bytes = reinterpret_cast<const uint8_t*>(types.data());
  // The list's current version is read into @ver and passed on within the same batch. The select
  // comes first, so its web and list ids are bound ahead of the procedure's site, web and list.
  const wstr head = u"declare @ver int select @ver = tp_Version from AllLists where tp_WebId = ? and tp_Id = ? "
                    u"exec proc_UpdateListContentTypes @SiteId = ?, @WebId = ?, @ListId = ?, @Version = @ver";
  // 2003 and 2007 take the content types as @val in wide characters, 2010 and 2013 as binary with
  // a separate size. The type fields stay 0 where nothing is bound.
  struct Case {
    Version v;
    bool empty;
    wstr tail;
    int cType, sqlType;
  } cases[] = {
      {Version::k2007, false, u", @val = ?", SQL_C_WCHAR, SQL_WLONGVARCHAR},
      {Version::k2003, true, u", @val = NULL", 0, 0},
      {Version::k2013, false, u", @ContentTypes = ?, @contentTypesSize = 15", SQL_C_BINARY, SQL_LONGVARBINARY},
      {Version::k2010, true, u", @ContentTypes = NULL, @contentTypesSize = 0", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    Rescript(script, c.v);
    // An empty case passes a null pointer together with length 0, which gives the NULL tails and
    // one parameter fewer.
    itemfs::ListSettingsRecord r(kSite, kWeb, kList, 0, 0, 0, 0, 0, 0, 1, u"", 0, 0, c.empty ? nullptr : bytes,
                                 c.empty ? 0 : uint32_t(types.size()), nullptr, 0);
    EXPECT_EQ(client.UpdateListContentTypes(r), 0);
    const LoggedStatement s = OnlyStatement();
    EXPECT_EQ(s.text, head + c.tail);
    ASSERT_EQ(s.params.size(), c.empty ? 5u : 6u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(s.params[i].value, (std::vector<wstr>{kWeb, kList, kSite, kWeb, kList}[i]));
    if (!c.empty) {
      EXPECT_EQ(s.params[5].kind, "dae");
      EXPECT_EQ(s.params[5].cType, c.cType);
      EXPECT_EQ(s.params[5].sqlType, c.sqlType);
      // "<ContentTypes/>" is 15 bytes long; the size is in bytes even where the parameter is bound
      // as wide characters.
      EXPECT_EQ(s.params[5].columnSize, 15);
      EXPECT_EQ(odbc.Chunks(), std::vector<std::string>{types});
    }
  }
}

}  // namespace
