// Target resolution of the item restore and the steps built on it: a page's
// web parts kept for the list-view fix-ups, a web's features activated
// again, the target's version named, a page record filled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "farm/resource_dle.h"
#include "itemfs/restore_context.h"
#include "itemfs/target_resolution.h"
#include "itemfs/v2b_context.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"
#include "support/memento_rows.h"
#include "support/restore_sql.h"

namespace {

namespace tok = records::tok;
using records::SpsObject;
using testsupport::LoggedStatement;
using testsupport::MementoRow;
using testsupport::SqlScript;
using Rows = std::vector<MementoRow>;
using Version = testsupport::SpsVersion;

// The site and web ids carry braces and the list id does not. They are compared as text with what
// the code under test stores, so the form matters as much as the digits.
const wstr kTargetSite = u"{7A1B2C3D-0000-4000-8000-000000000001}";
const wstr kTargetWeb = u"{7A1B2C3D-0000-4000-8000-000000000002}";
const wstr kTargetList = u"7A1B2C3D-0000-4000-8000-000000000003";

MementoRow Num(int id, uint64_t v) { return MementoRow::Number(uint32_t(id), v); }
MementoRow Txt(int id, wstr v) { return MementoRow::Text(uint32_t(id), std::move(v)); }
MementoRow Bin(int id, std::vector<uint8_t> v) { return MementoRow::Binary(uint32_t(id), std::move(v)); }

// Sets up an open restore object whose handle leads to a farm resource, a job record and a browse
// context, with the scripted SQL client behind them. Tests call Start with a script, build an
// object from memento rows, and then run one restore step on `fh` and `ctx`.
class TargetResolutionTest : public testsupport::RestoreSqlTest {
 protected:
  void SetUp() override {
    RestoreSqlTest::SetUp();
    v = itemfs::NewV2BContext();
    ASSERT_NE(v, nullptr);
    // The context only borrows the client, which belongs to the fixture; TearDown takes it out
    // again before the context is released.
    v->client = &client;
    object_.cfg->spsRecord = &job_;
    farm_.site = site_;
    dle_.private_record = &farm_;
    // 'G' is the kind of source for which a redirected restore takes the page folder from the
    // parent path.
    dle_.os_id = 'G';
    object_.fsys.dle = &dle_;
    object_.fsys.fsContext = v;
    fh = object_.file();
    ctx = object_.ctx();
  }
  void TearDown() override {
    // The view copy is released with free and the list vector with delete, so whatever fills them
    // has to allocate in the matching way. The base class comes last because the client is still
    // needed until then.
    std::free(ctx->viewCopy);
    v->client = nullptr;
    itemfs::ReleaseV2BContext(v);
    delete client.restoredLists;
    client.restoredLists = nullptr;
    RestoreSqlTest::TearDown();
  }
  // The target's site collection, web and list, and its users.
  static SqlScript Target() {
    // Answers for a SharePoint 2010 target: the web and site ids, a list titled Tasks, and user
    // lookups. Each lookup matches on part of the statement text.
    SqlScript s;
    s.Statement().Match("proc_GetVersion").Result({"Version:nvarchar"}).Row({"14.0.7015.1000"});
    s.Statement().Match("from Webs,Sites").Result({"FullUrl:nvarchar", "SiteId:uniqueidentifier"}).Row(
        {"sites/a", kTargetSite});
    s.Statement().Match("from Sites where FullUrl").Result({"Id:uniqueidentifier"}).Row({kTargetSite});
    s.Statement().Match("from Webs where FullUrl").Result({"Id:uniqueidentifier"}).Row({kTargetWeb});
    s.Statement().Match("from Lists where tp_webid = ? and tp_title = ?").Param(2, u"Tasks").Result(
        {"tp_Id:nvarchar", "tp_Version:int"}).Row({kTargetList, 3});
    // The login DOM\known has id 41 at the target. Other logins fall through to the next entry,
    // which returns no row and so stands for a user the target does not have.
    s.Statement()
        .Match("proc_SecGetPrincipalByLogin")
        .Param(2, u"DOM\\known")
        .Result({"tp_ID:int", "tp_SiteID:uniqueidentifier", "tp_Login:nvarchar", "tp_Title:nvarchar",
                 "tp_Email:nvarchar", "tp_Notes:nvarchar", "tp_SiteAdmin:smallint", "tp_DomainGroup:smallint"})
        .Row({41, kTargetSite, u"DOM\\known", "t", "e", nullptr, 0, 0});
    s.Statement().Match("proc_SecGetPrincipalByLogin").Result({"tp_ID:int"});
    s.Statement().Match("proc_ActivateFeature").RowCount(1);
    return s;
  }
  // The object reads its rows from the fixture's memento, so one test can have one set of rows at
  // a time. The URLs, list title and page name are filled in by hand because the resolution looks
  // the target up by them.
  std::unique_ptr<SpsObject> Object(const Rows& rows) {
    EXPECT_EQ(testsupport::BuildMemento(memento_, rows), 0);
    auto o = std::make_unique<SpsObject>(&object_.fsys, &memento_);
    o->site.FullUrl = u"http://srv/sites/a";
    o->web.FullUrl = u"sites/a/team";
    o->list.tp_Title = u"Tasks";
    o->doc.DirName = u"sites/a/team/Pages";
    o->doc.LeafName = u"default.aspx";
    return o;
  }
  // Call this before the step under test: without a redirect record in the job, a page keeps its
  // own folder.
  void RestoreToAnotherPlace() {
    redirect_.kind = itemfs::kRestoreTargetLocation;
    job_.redirect = &redirect_;
  }

  itemfs::V2BContext* v = nullptr;
  _FILE_HAND_STRUCT* fh = nullptr;
  itemfs::RestoreObjectContext* ctx = nullptr;

 private:
  testsupport::OpenObject object_;
  memento memento_{nullptr};
  wchar site_[32] = u"http://target";
  FarmDlePrivate farm_{};
  GENERIC_DLE dle_{};
  SPS_REDIRECT_INFO redirect_{};
  SPS_JOB_INFO job_{};
};

// ---- page web parts ----------------------------------------------------------------------------

Rows ThreeWebParts() {
  Rows rows;
  // Users 8, 9 and 7 are used with the cache in different ways: 8 is in no cache, 9 may be cached
  // but is unknown to the target, and 7 can be found there.
  const int users[] = {8, 9, 7};
  for (int n = 0; n < 3; ++n) {
    // Each web part is seven entries, beginning with its id. Sizes and bytes differ so that no
    // value can be taken for another: for n = 2 the view is three bytes of 0x12, the shared
    // properties four of 0x22 and the personal ones two of 0x32.
    rows.push_back(Txt(tok::tp_web_part_ID, u"{part" + wstr(1, wchar(u'0' + n)) + u"}"));
    rows.push_back(Num(tok::tp_PartOrder, uint64_t(n + 1)));
    rows.push_back(Bin(tok::tp_View, std::vector<uint8_t>(size_t(n + 1), uint8_t(0x10 + n))));
    rows.push_back(Bin(tok::tp_AllUsersProperties, std::vector<uint8_t>(4, uint8_t(0x20 + n))));
    rows.push_back(Bin(tok::tp_PerUserProperties, std::vector<uint8_t>(2, uint8_t(0x30 + n))));
    rows.push_back(Num(tok::tp_WebPartUserId, uint64_t(users[n])));
    rows.push_back(Txt(tok::tp_ListId_WebPart, u"{OLD-LIST-" + wstr(1, wchar(u'0' + n)) + u"}"));
  }
  return rows;
}

TEST_F(TargetResolutionTest, PageWebPartsBecomeListRecordsInOrderWithTheirBlobs) {
  Start(Target(), Version::k2010);
  // Users are found in two steps, from the source id to a login in this cache and from the login
  // to the target's id. 7 leads to DOM\known and then to 41, while 9 stops at a login the target
  // lacks.
  client.CacheObject(7, u"DOM\\known", sqlclient::kCachedUser, u"", 0, u"", u"", 0, 0, nullptr);
  client.CacheObject(9, u"DOM\\gone", sqlclient::kCachedUser, u"", 0, u"", u"", 0, 0, nullptr);
  RestoreToAnotherPlace();
  // Differs from the page's own folder, so the records show which of the two was used.
  itemfs::SetText(ctx->parentPath, u"sites/new/Pages");
  auto object = Object(ThreeWebParts());
  EXPECT_EQ(itemfs::CollectPageWebParts(fh, ctx, object.get()), 0);

  ASSERT_NE(client.restoredLists, nullptr);
  const auto& lists = *client.restoredLists;
  // The size is asserted before indexing, since the loop would otherwise read past the end of a
  // shorter vector.
  ASSERT_EQ(lists.size(), 3u);
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const sqlclient::ListRecord& r = lists[n];
    EXPECT_EQ(r.webPartId, u"{part" + wstr(1, wchar(u'0' + n)) + u"}");
    EXPECT_EQ(r.siteId, kTargetSite);
    EXPECT_EQ(r.webId, kTargetWeb);
    EXPECT_EQ(r.pageFolder, u"sites/new/Pages") << "a 'G' source restored to another place";
    EXPECT_EQ(r.pageLeafName, u"default.aspx");
    EXPECT_EQ(r.partOrder, n + 1);
    EXPECT_EQ(r.sourceListId, u"{OLD-LIST-" + wstr(1, wchar(u'0' + n)) + u"}");
    ASSERT_EQ(r.view.size(), n + 1);
    // View n holds n + 1 bytes of 0x10 + n, so size and content together show that each record
    // kept the blob of its own web part.
    EXPECT_EQ(r.view.data()[0], 0x10 + n);
    ASSERT_EQ(r.allUsersProperties.size(), 4u);
    EXPECT_EQ(r.allUsersProperties.data()[3], 0x20 + n);
    ASSERT_EQ(r.perUserProperties.size(), 2u);
    EXPECT_EQ(r.perUserProperties.data()[1], 0x30 + n);
  }
  EXPECT_TRUE(object->webPart.tp_View.empty()) << "the record's buffers are freed after each web part";
  EXPECT_TRUE(object->webPart.tp_AllUsersProperties.empty());
  EXPECT_TRUE(object->webPart.tp_PerUserProperties.empty());
  // The old list ids remain in the records as sourceListId, while the object's item now points at
  // the list found by its title at the target.
  EXPECT_EQ(object->item.tp_ListId, kTargetList);
  EXPECT_EQ(ctx->viewUserId, 41) << "the last web part's user, found again at the target";
  ASSERT_EQ(ctx->viewLength, 3u);
  // The context keeps a separate copy of the last view, three bytes of 0x12, which still exists
  // after the object's own buffer has been emptied.
  EXPECT_EQ(ctx->viewCopy[2], 0x12);
}

TEST_F(TargetResolutionTest, UnknownUsersAreZeroAndAnUnredirectedPageKeepsItsFolder) {
  Start(Target(), Version::k2010);
  client.CacheObject(9, u"DOM\\gone", sqlclient::kCachedUser, u"", 0, u"", u"", 0, 0, nullptr);
  Rows rows = ThreeWebParts();
  rows.resize(2 * 7);  // the first two: users 8 (not cached) and 9 (not at the target)
  auto object = Object(rows);
  EXPECT_EQ(itemfs::CollectPageWebParts(fh, ctx, object.get()), 0);
  ASSERT_EQ(client.restoredLists->size(), 2u);
  // No redirect was set up, so the folder is the page's DirName and not the parent path.
  EXPECT_EQ((*client.restoredLists)[1].pageFolder, u"sites/a/team/Pages");
  EXPECT_EQ(ctx->viewUserId, 0);
}

TEST_F(TargetResolutionTest, APageWithoutWebPartsLeavesAnEmptyVector) {
  Start(Target(), Version::k2010);
  auto object = Object({Txt(tok::tp_Features_SiteId, u"{SITE}")});
  EXPECT_EQ(itemfs::CollectPageWebParts(fh, ctx, object.get()), 0);
  // The vector has to exist even when it is empty, so that "no web parts" can be told from "not
  // collected yet".
  ASSERT_NE(client.restoredLists, nullptr);
  EXPECT_TRUE(client.restoredLists->empty());
  EXPECT_TRUE(Executed("from Webs where FullUrl")) << "the ids were resolved";
}

// ---- features -----------------------------------------------------------------------------------

TEST_F(TargetResolutionTest, ZeroWebIdFeaturesAreSiteScopedAndTheOthersGoToTheTargetWeb) {
  Start(Target(), Version::k2010);
  // The zero id is given with and without braces, as both spellings mark a site-scoped feature.
  const wstr ids[] = {u"{00000000-0000-0000-0000-000000000000}", u"00000000-0000-0000-0000-000000000000",
                      u"{3B3B3B3B-4444-5555-6666-777777777777}"};
  Rows rows;
  for (int n = 0; n < 3; ++n) {
    rows.push_back(Txt(tok::tp_Features_SiteId, u"{OLD-SITE}"));
    rows.push_back(Txt(tok::tp_Features_WebId, ids[n]));
    rows.push_back(Txt(tok::tp_Features_FeatureId, u"{FEATURE-" + wstr(1, wchar(u'0' + n)) + u"}"));
  }
  auto object = Object(rows);
  // Unlike the web part step, this one is given its client through the restore context. The
  // pointer is taken out again afterwards because the fixture owns the client.
  ctx->client = &client;
  EXPECT_EQ(itemfs::RestoreWebFeatures(fh, ctx, object.get()), 0);
  ctx->client = nullptr;
  std::vector<LoggedStatement> calls;
  // The log also holds the statements that resolve the target, so only the activations are picked
  // out, in the order they were sent.
  for (const LoggedStatement& s : Executed()) {
    if (s.text.find(u"proc_ActivateFeature") != wstr::npos) calls.push_back(s);
  }
  ASSERT_EQ(calls.size(), 3u);
  // Zero ids are passed on as they were written, braces or not. Only the third id, a real web of
  // the source, is replaced by the target's web.
  const wstr expectedWeb[] = {ids[0], ids[1], kTargetWeb};
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_GE(calls[n].params.size(), 3u);
    EXPECT_EQ(calls[n].params[0].value, kTargetSite);
    EXPECT_EQ(calls[n].params[1].value, expectedWeb[n]);
    EXPECT_EQ(calls[n].params[2].value, u"{FEATURE-" + wstr(1, wchar(u'0' + n)) + u"}");
  }
}

// ---- the target's version and page records ---------------------------------------------------------

TEST_F(TargetResolutionTest, ProbeTargetVersionNamesTheMajorVersionAndBuild6029) {
  struct Case {
    Version v;
    bool noFlag;
    const char16_t* text;
    const char16_t* expected;
    uint8_t build;
  } cases[] = {
      {Version::k2007, true, u"12.0.0.6421", u"12", 0},
      {Version::k2010, false, u"14.0.6029.1000", u"14", 1},
      {Version::k2010, false, u"14.0.6029.1001", u"14", 0},
      {Version::k2013, false, u"15.0.4420.1017", u"15", 0},
      {Version::k2003, false, u"6.0.2.8165", u"6", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.text));
    SetVersion(c.v);
    // The text is set after SetVersion so that the exact build of the case is the one probed.
    text::CopyTo(client.versionText, sqlclient::kVersionChars, c.text);
    // Starting from 7 shows that the probe writes the flag in both directions. It is 1 for
    // 14.0.6029.1000 alone; 14.0.6029.1001 differs in the last part and gives 0.
    uint8_t build = 7;
    EXPECT_EQ(wstr(itemfs::ProbeTargetVersion(&client, &build)), c.expected);
    EXPECT_EQ(build, c.build);
  }
}

TEST(PendingPageRecords, AssignTakesThePageTheWebTheWebSiteIdAndTheSite) {
  itemfs::PendingPageRecord r;
  // Four different texts make a swap of arguments visible. The third one goes to the field named
  // `unused`, and the fourth, the site, to targetAddress.
  r.Assign(u"sites/a/Pages/default.aspx", u"{WEB}", u"{WEBSITE}", u"{SITE}");
  EXPECT_EQ(r.pagePath, u"sites/a/Pages/default.aspx");
  EXPECT_EQ(r.newWebId, u"{WEB}");
  EXPECT_EQ(r.unused, u"{WEBSITE}");
  EXPECT_EQ(r.targetAddress, u"{SITE}");
}

}  // namespace
