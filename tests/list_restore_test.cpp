// The list restore: lists found or created through the request library,
// their settings, receivers, content types, ListIdCache pair, views and
// security, with the target's lookups answered by the scripted driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status.h"
#include "itemfs/list_restore.h"
#include "itemfs/v2b_attach.h"
#include "support/item_restore_fixture.h"

namespace {

namespace tok = records::tok;
using testsupport::SpsVersion;
using testsupport::SqlScript;

// The scripted lookup gives kFound for a list that was there from the start and kNewList for one
// that appears after creation, so the id found in a record tells which of the two it refers to.
const wstr kFound = u"7A1B2C3D-0000-4000-8000-0000000000AA";
const wstr kNewList = u"7A1B2C3D-0000-4000-8000-0000000000BB";
// These values have the top bit set, so the tests cast LastError().status to uint32_t before
// comparing.
constexpr uint32_t kListNotCreated = 0xE0000366;
constexpr uint32_t kViewNotCreated = 0xE0000371;
constexpr uint32_t kRedirectListPresent = 0xE00003DE;

// A test builds the target's answers with Script and the source with List, runs RestoreList, then
// reads the outcome from the recorder's calls, the executed statements, LastError and ctx->failed.
class ListRestoreTest : public testsupport::ItemRestoreTest {
 protected:
  // The target's site and web; the list by title: missing at first, then
  // (once created) kNewList; or there from the start.
  SqlScript Script(bool listThere = false) {
    SqlScript s = TargetScript();
    // One use only, with columns but no row: the first lookup finds nothing, which is what makes
    // the restore create the list. The next lookup then falls to the answer below.
    if (!listThere)
      s.Statement().Match("from Lists where tp_webid").Times(1).Result({"tp_Id:uniqueidentifier", "tp_Version:int"});
    s.Statement().Match("from Lists where tp_webid").Result({"tp_Id:uniqueidentifier", "tp_Version:int"}).Row(
        {listThere ? kFound : kNewList, 3});
    return s;
  }
  // A list of a 'G' source at `path`, with two event receivers.
  std::unique_ptr<records::SpsObject> List(const wstr& path, uint64_t flags = 0, int16_t serverTemplate = 100) {
    // Each id is followed by its event name, so the flat token sequence describes two receivers;
    // the 2010 case counts on exactly two inserts.
    auto o = Object({Txt(tok::EventReceiver_Id, u"{R1}"), Txt(tok::EventReceiver_EventName, u"one"),
                     Txt(tok::EventReceiver_Id, u"{R2}"), Txt(tok::EventReceiver_EventName, u"two")});
    itemfs::SetText(ctx->parentPath, path);
    o->list.tp_Title = u"Tasks";
    o->list.tp_ID = u"{OLD-LIST}";
    o->list.tp_WebId = u"{OLD-WEB}";
    o->list.tp_Flags = flags;
    o->list.tp_ServerTemplate = serverTemplate;
    // Set for every template, so that the tests can show when it is passed on and when it is left
    // out.
    o->list.DataSource = u"<ds/>";
    o->doc.DirName = path;
    o->web.Title = u"Team";
    o->site.FullUrl = u"http://old/";
    return o;
  }
  // Reduces the executed statements to the names of the three procedures of interest, in execution
  // order. A procedure called twice appears twice, and other statements such as the lookups are
  // dropped, so a test can compare order and count at once.
  std::vector<std::string> Procedures() const {
    std::vector<std::string> out;
    for (const auto& st : Executed()) {
      const std::string t = text::ToUtf8(st.text);
      for (const char* p : {"proc_InsertEventReceiver", "proc_UpdateListSettings", "proc_UpdateListContentTypes"})
        if (t.find(p) != std::string::npos) out.push_back(p);
    }
    return out;
  }
};

// The last segment goes first, then a Lists folder at the end, in either case: a/lists/Tasks gives
// a, while a/b/Documents loses only Documents. A list directly under the root gives an empty text.
TEST(StagedListWebUrl, IsTheTextBeforeTheListWithoutItsListsFolder) {
  const std::vector<std::pair<wstr, wstr>> cases = {{u"Lists/Tasks", u""},       {u"sub/Lists/Tasks", u"sub"},
                                                    {u"sub/Documents", u"sub"},  {u"a/b/Documents", u"a/b"},
                                                    {u"a/lists/Tasks", u"a"},    {u"Documents", u""},
                                                    {u"a/b/Lists/Tasks", u"a/b"}};
  for (const auto& [path, web] : cases) EXPECT_EQ(itemfs::StagedListWebUrl(path), web) << text::ToUtf8(path);
}

TEST_F(ListRestoreTest, CreatesTheListWithItsFlagsAndRootFolder) {
  struct Case {
    uint64_t flags;
    wstr path, rootFolder, webUrl;
    uint32_t listFlags;
  };
  // Source flag 0x80 yields list flag 1. With 0x80000 added the result is 2, not 3, so the second
  // bit replaces the value instead of adding to it. The root folder is the path relative to the
  // web: sub/Lists/Tasks becomes Lists/Tasks in web sub.
  const Case cases[] = {{0, u"Lists/Tasks", u"Lists/Tasks", u"", 0},
                        {0x80, u"sub/Lists/Tasks", u"Lists/Tasks", u"sub", 1},
                        {0x80 | 0x80000, u"sub/Documents", u"Documents", u"sub", 2}};
  for (const Case& c : cases) {
    // Restarted for each case because the empty lookup answer is good for one use; without a new
    // script the second case would find the list present and create nothing.
    StartWith(Script(), SpsVersion::k2010);
    recorder.calls.clear();
    auto o = List(c.path, c.flags);
    ASSERT_EQ(itemfs::RestoreList(fh, ctx, o.get()), 0) << text::ToUtf8(c.path);
    const auto made = recorder.OfSlot(27);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].flag, 1u);
    // The words are the server template, the re-create mark (0 for a plain creation) and the list
    // flags.
    EXPECT_EQ(made[0].words, (std::vector<uint32_t>{100, 0, c.listFlags}));
    EXPECT_EQ(made[0].texts[2], u"Tasks");
    EXPECT_EQ(made[0].texts[4], c.rootFolder);
    EXPECT_EQ(made[0].texts[8], u"");  // a data source only for template 600
    EXPECT_EQ(made[0].account, u"DOM\\restorer");
    EXPECT_EQ(made[0].credential, "enciphered-text");
    // List leaves web.FullUrl unset, so this value was written by the restore itself, from the
    // path. The same text must also land in listWorkText3.
    EXPECT_EQ(o->web.FullUrl, c.webUrl);
    ASSERT_TRUE(v->listWorkText3);
    EXPECT_EQ(*v->listWorkText3, c.webUrl);
  }
}

TEST_F(ListRestoreTest, ACreatedListGetsReceiversSettingsContentTypesItsIdPairAndSecurity) {
  struct Case {
    SpsVersion version;
    std::vector<std::string> procedures;
    wstr dataSource;
  };
  // What follows a creation depends on the version: separate receiver inserts are expected for
  // 2010 only, the content type update for 2007 and 2010 but not 2013, and the data source is
  // blank for 2007 even with template 600.
  const Case cases[] = {
      {SpsVersion::k2007, {"proc_UpdateListSettings", "proc_UpdateListContentTypes"}, u""},
      {SpsVersion::k2010,
       {"proc_InsertEventReceiver", "proc_InsertEventReceiver", "proc_UpdateListSettings",
        "proc_UpdateListContentTypes"},
       u"<ds/>"},
      {SpsVersion::k2013, {"proc_UpdateListSettings"}, u"<ds/>"},
  };
  for (const Case& c : cases) {
    Target(0, 1);
    StartWith(Script(), c.version);
    recorder.calls.clear();
    // The cache outlives a single restore. Each round expects exactly one pair, so the pair of the
    // previous round has to go first.
    itemfs::FreeListIdCache(v->listIdCache);
    auto o = List(u"Lists/Tasks", 0, 600);
    ASSERT_EQ(itemfs::RestoreList(fh, ctx, o.get()), 0);
    EXPECT_EQ(Procedures(), c.procedures);
    // Exactly two calls, in this order: the creation, then the permissions, which need an existing
    // list.
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].slot, 27u);
    EXPECT_EQ(recorder.calls[0].texts[8], c.dataSource);
    EXPECT_EQ(recorder.calls[1].slot, 31u);
    EXPECT_EQ(recorder.calls[1].code, 2u);  // the list's permissions
    ASSERT_TRUE(v->listIdCache);
    ASSERT_EQ(v->listIdCache->size(), 1u);
    // The pair maps the source's id, braces kept as the backup wrote them, to the id the target's
    // lookup returned after the creation.
    EXPECT_EQ((*v->listIdCache)[0]->first, u"{OLD-LIST}");
    EXPECT_EQ((*v->listIdCache)[0]->second, kNewList);
    EXPECT_EQ(v->listCreated, 1u);
    EXPECT_EQ(client.listCreated, 1u);
    for (const auto& st : Executed()) {
      const std::string t = text::ToUtf8(st.text);
      if (t.find("proc_UpdateListSettings") != std::string::npos) {
        // The source's template is 600, yet the settings call must carry -1 so that the list keeps
        // the template it was created with.
        EXPECT_NE(t.find("@ServerTemplate = -1,"), std::string::npos);
      }
    }
  }
}

// Finding the list is a success, not a failure: nothing is created, no procedure runs, and no id
// pair is recorded.
TEST_F(ListRestoreTest, AListAlreadyThereIsLeftAlone) {
  StartWith(Script(true), SpsVersion::k2010);
  auto o = List(u"Lists/Tasks");
  EXPECT_EQ(itemfs::RestoreList(fh, ctx, o.get()), 0);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(Procedures().empty());
  EXPECT_EQ(ctx->failed, 0u);
  EXPECT_FALSE(v->listIdCache);
}

// Uses the same script as the test before; only the restore target location flag differs, and it
// turns a list that is already present into an error before any call is made.
TEST_F(ListRestoreTest, ARedirectedListAlreadyThereAborts) {
  Target(itemfs::kRestoreTargetLocation);
  StartWith(Script(true), SpsVersion::k2010);
  auto o = List(u"Lists/Tasks");
  EXPECT_EQ(itemfs::RestoreList(fh, ctx, o.get()), status::kLastErrorExtensible);
  EXPECT_EQ(uint32_t(LastError().status), kRedirectListPresent);
  EXPECT_EQ(LastError().msgNumber, 16203u);
  EXPECT_EQ(ctx->failed, 1u);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(Logged("KVT-DEBUG: the new list is NOT EMPTY!!! ABORTING!!!"));
}

TEST_F(ListRestoreTest, AFailedCreationOrViewIsRecorded) {
  StartWith(Script(), SpsVersion::k2010);
  // Answers are keyed by slot here, so the creation call returns 5, and a nonzero answer counts as
  // failure. Nothing may follow it, hence the empty procedure list below.
  recorder.answers[27] = 5;
  auto o = List(u"Lists/Tasks");
  EXPECT_EQ(itemfs::RestoreList(fh, ctx, o.get()), status::kLastErrorExtensible);
  EXPECT_EQ(uint32_t(LastError().status), kListNotCreated);
  EXPECT_EQ(LastError().action, 2u);
  EXPECT_EQ(LastError().msgNumber, 16085u);
  EXPECT_EQ(wstr(LastError().text), u"Tasks\n");  // the list's title and its web's URL
  EXPECT_EQ(ctx->failed, 1u);
  EXPECT_TRUE(Logged("Failed creating list Team:"));
  EXPECT_TRUE(Procedures().empty());

  // A source of the 2003 model re-creates its views; one that fails ends it.
  ctx->failed = 0;
  // The failing answer for slot 27 must be removed, or this half would stop at the creation and
  // never reach the views.
  recorder.answers.clear();
  recorder.answers[28] = 7;
  recorder.calls.clear();
  SetSource('0');
  StartWith(Script(), SpsVersion::k2010);
  // Two web parts, of which only the one with type 0 is a view to create. Type 2 is passed over,
  // so the single slot 28 call is for All Tasks.
  auto o2 = Object({Txt(tok::tp_web_part_ID, u"{P1}"), Num(tok::tp_web_part_Type, 2),
                    Txt(tok::tp_DisplayName, u"Skipped"), Txt(tok::tp_web_part_ID, u"{P2}"),
                    Num(tok::tp_web_part_Type, 0), Txt(tok::tp_DisplayName, u"All Tasks")});
  o2->list.tp_Title = u"Tasks";
  EXPECT_EQ(itemfs::RestoreList(fh, ctx, o2.get()), status::kLastErrorExtensible);
  const auto views = recorder.OfSlot(28);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].texts[3], u"All Tasks");
  EXPECT_EQ(views[0].texts[2], kNewList);
  EXPECT_EQ(uint32_t(LastError().status), kViewNotCreated);
  EXPECT_EQ(LastError().msgNumber, 16096u);
  EXPECT_EQ(ctx->failed, 1u);
}

TEST_F(ListRestoreTest, ANewWebsDefaultListIsCreatedAgainUnlessItsTemplateKeepsIt) {
  // The list is present in every round and the web is marked as newly created. Template 1 creates
  // the list again; 2764 and 21 keep it, and so does 0 through the web id set below.
  for (int32_t webTemplate : {1, 2764, 21, 0}) {
    StartWith(Script(true), SpsVersion::k2010);
    recorder.calls.clear();
    v->webCreated = 1;
    auto o = List(u"Lists/Tasks");
    o->web.WebTemplate = webTemplate;
    // Template 0 here: the list belongs to the web itself, its id carried in
    // braces and lower case.
    if (webTemplate == 0) o->list.tp_WebId = u"{" + text::ToLower(kWeb) + u"}";
    EXPECT_EQ(itemfs::RestoreList(fh, ctx, o.get()), 0);
    const auto made = recorder.OfSlot(27);
    if (webTemplate == 1) {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(made[0].words[1], 1u);  // re-create
    } else {
      EXPECT_TRUE(made.empty()) << webTemplate;
    }
  }
}

}  // namespace

namespace {

TEST_F(ListRestoreTest, AMissingRedirectedTargetOrFailedSecurityIsRecorded) {
  // The redirected target's site collection is not there.
  Target(itemfs::kRestoreTargetLocation);
  StartWith(Script(), SpsVersion::k2010);
  // These three values together describe a redirect whose site collection does not exist. The
  // restore must stop before creating anything, which the empty call list confirms.
  v->redirectMode = 1;
  v->siteCollectionMissing = 1;
  v->targetSiteCollection = new wstr(u"sites/x");
  auto o = List(u"Lists/Tasks");
  EXPECT_EQ(itemfs::RestoreList(fh, ctx, o.get()), status::kLastErrorExtensible);
  EXPECT_EQ(uint32_t(LastError().status), 0xE00003CBu);
  EXPECT_EQ(LastError().msgNumber, 16170u);
  EXPECT_EQ(wstr(LastError().text), u"Tasks\nsites/x");
  EXPECT_EQ(ctx->failed, 1u);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(Logged("In cross site restore list :: Tasks is being target to a sitecollection :: sites/x"));

  // The created list's security fails.
  ctx->failed = 0;
  Target(0, 1);
  StartWith(Script(), SpsVersion::k2010);
  // The key is 2, the code carried by the list's permissions call, not its slot 31. The creation
  // in slot 27 therefore still succeeds and only the security step fails.
  recorder.answers[2] = 9;
  auto o2 = List(u"Lists/Tasks");
  EXPECT_EQ(itemfs::RestoreList(fh, ctx, o2.get()), status::kLastErrorExtensible);
  EXPECT_EQ(uint32_t(LastError().status), 0xE000036Au);
  EXPECT_EQ(LastError().action, 2u);
  EXPECT_EQ(LastError().msgNumber, 16089u);
  EXPECT_EQ(wstr(LastError().text), u"Team\n");
  EXPECT_EQ(ctx->failed, 1u);

  // A list of template 117 gets no security.
  ctx->failed = 0;
  recorder.calls.clear();
  StartWith(Script(), SpsVersion::k2010);
  // The failing answer for the permissions call is not removed by this test; the result is 0
  // because template 117 skips that call altogether.
  auto o3 = List(u"Lists/Tasks", 0, 117);
  EXPECT_EQ(itemfs::RestoreList(fh, ctx, o3.get()), 0);
  EXPECT_TRUE(recorder.OfSlot(31).empty());
}

}  // namespace
