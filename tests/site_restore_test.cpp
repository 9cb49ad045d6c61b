// The site-collection and web restores: found in the scripted target or
// created through the request library, the previous site's pending web
// parts and profiles, themes, navigation, redirected refusals, portal areas
// and the one-time report of the device list.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "farm/channel/sps_request.h"
#include "farm/resource_dle.h"
#include "itemfs/item_writer.h"
#include "itemfs/object_security.h"
#include "itemfs/restore_writer_support.h"
#include "itemfs/site_restore.h"
#include "itemfs/site_web_parts.h"
#include "itemfs/v2b_attach.h"
#include "itemfs/web_restore.h"
#include "platform/dynload.h"
#include "support/paths.h"
#include "support/item_restore_fixture.h"
#include "support/item_stream.h"

namespace {

namespace tok = records::tok;
using testsupport::SpsVersion;
using testsupport::SqlScript;
using Call = testsupport::RequestRecorder::Call;

constexpr int32_t kNotice = status::kLastErrorExtensible;  // what a recorded notice or failure answers
constexpr const char16_t* kTaxonomyList = u"7A1B2C3D-0000-4000-8000-0000000000CC";

// Runs the restores against a scripted database and a request library that hands its calls to a
// recorder. A test sees the outcome in three places: recorder.calls for creation requests by slot,
// Executed and Calls for SQL, and the handle's last error for notices and refusals. The context v
// is shared by all restores in a test, so what one site leaves there is seen by the next.
class SiteRestoreTest : public testsupport::ItemRestoreTest {
 protected:
  void SetUp() override {
    ItemRestoreTest::SetUp();
    // The requests go through the request library's stand-in to the recorder.
    void* library = platform::LoadLibraryFrom(testsupport::LibDir() + "/lorquin-scripted", "lorquin.dll");
    ASSERT_TRUE(library);
    // Kept in a member because TearDown has to take the recorder out of the library again.
    setTarget_ = reinterpret_cast<void (*)(SpsRequest*)>(platform::GetProcAddress(library, "LorquinSetTarget"));
    auto get = reinterpret_cast<GetSpsReqFn>(platform::GetProcAddress(library, "GetSpsReq"));
    auto del = reinterpret_cast<DeleteSpsReqFn>(platform::GetProcAddress(library, "DeleteSpsReq"));
    ASSERT_TRUE(setTarget_ && get && del);
    setTarget_(&recorder);
    // The request object and the function that deletes it belong together: the context needs both
    // to free the request on release, so whoever moves one to another context must move the other.
    v->request = get(u"job-9");
    v->deleteSpsReq = del;
    FarmDlePrivate* farm = static_cast<FarmDlePrivate*>(fh->hand->dle->private_record);
    // The farm record points at the fixture's own arrays. Text written into them later, as
    // DeviceUrl does, is seen by the restore without setting these pointers again.
    farm->server_list = deviceList_;
    farm->sql_server = sqlServer_;
    farm->site = deviceUrl_;
  }
  void TearDown() override {
    ItemRestoreTest::TearDown();  // the library's request object goes with the context
    // The pointer is still null when SetUp stopped at an assertion before looking it up.
    if (setTarget_) setTarget_(nullptr);
  }
  // A freshly attached resource (the same client and request object), the
  // object's context emptied and the job's settings back to their defaults.
  void FreshResource() {
    ResetRun();
    recorder.answers.clear();
    lines.clear();
    Target(0, 0);
    SetSource('G');
    DeviceUrl(u"http://web1/");
    client.hostedMode = 0;
    client.restoredNavNodes.clear();
    client.restoredWebKeys.clear();
    // The client is a member of the fixture, not something the context may dispose of. It is taken
    // out before the release and put back afterwards, so that its connection and cached principals
    // outlive the context's contents.
    ctx->client = nullptr;
    itemfs::ReleaseObjectContext(ctx);
    ctx->client = &client;
    SpsRequest* request = v->request;
    DeleteSpsReqFn deleteRequest = v->deleteSpsReq;
    // Without clearing these two, the release would take the request and client along, and the new
    // context would be left with dangling pointers. The locals above carry the request over.
    v->request = nullptr;
    v->client = nullptr;
    itemfs::ReleaseV2BContext(v);
    v = itemfs::NewV2BContext();
    v->request = request;
    v->deleteSpsReq = deleteRequest;
    v->client = &client;
    // The old context has been freed, so the handle must be turned to the new one before any
    // restore runs.
    fh->hand->fsContext = v;
  }
  // Overwrites the array in place; 64 is the full length of deviceUrl_.
  void DeviceUrl(const wstr& url) { text::CopyTo(deviceUrl_, 64, url); }

  // The target: the site collection there or not; the web there, or missing
  // until it has been created.
  SqlScript Farm(bool siteThere, bool webThere = true, bool webAtFirst = false) {
    SqlScript s;
    // Matches nothing the restore sends. The running number makes each script of a test differ
    // from the ones before it.
    s.Statement().Match("never sent " + std::to_string(++scripts_));
    auto& exists = s.Statement().Match("select siteid from Webs where FullUrl = ?").Result({"siteid:nvarchar"});
    // This row alone says whether the site collection is there. The later lookups in Sites answer
    // kSite in either case, so a site that had to be created is found afterwards.
    if (siteThere) exists.Row({kSite});
    s.Statement().Match("from SiteDeletion").Result({"siteid:nvarchar"});
    s.Statement().Match("from sites where hostheader = ?").Result({"id:nvarchar"});
    s.Statement().Match("from Sites where HostHeader = ?").Result({"Id:uniqueidentifier"}).Row({kSite});
    s.Statement().Match("from Webs,Sites").Result({"FullUrl:nvarchar", "SiteId:uniqueidentifier"}).Row({"", kSite});
    s.Statement().Match("from Sites where FullUrl").Result({"Id:uniqueidentifier"}).Row({kSite});
    // Used up after one lookup: the first question about the web gets no row and the next ones
    // fall through to the statement below. That plays a web which appears once it has been
    // created. With webAtFirst the first lookup already finds it.
    if (!webAtFirst) s.Statement().Match("from Webs where FullUrl").Times(1).Result({"Id:uniqueidentifier"});
    auto& web = s.Statement().Match("from Webs where FullUrl").Result({"Id:uniqueidentifier"});
    if (webThere) web.Row({kWeb});
    return s;
  }

  // A site collection (or a web) at sites/a with its fields, over a memento
  // of these rows.
  std::unique_ptr<records::SpsObject> Site(const std::vector<testsupport::MementoRow>& rows = {}) {
    auto o = Object(rows);
    o->site.FullUrl = u"http://old/sites/a";
    o->site.PortalName = u"Portal";
    o->site.PortalURL = u"http://portal/";
    o->site.OwnerID = 5;
    o->site.SecondaryContactID = 6;
    o->web.FullUrl = u"sites/a";
    o->web.Title = u"Team";
    o->web.Description = u"Our team";
    o->web.WebTemplate = 1;
    o->web.ProvisionConfig = 2;
    o->web.Locale = 1033;
    o->web.Language = 1031;
    o->web.DefTheme = u"Theme1 7";
    // Set on the object context and not on the object, and set at each call. A test that wants
    // another folder must therefore change it after calling Site.
    itemfs::SetText(ctx->parentPath, u"sites/a");
    return o;
  }
  // One navigation node and one web feature, all under the source's ids. They let a test see
  // whether those steps ran, through restoredNavNodes and proc_ActivateFeature.
  static std::vector<testsupport::MementoRow> NavAndFeature() {
    return {Txt(tok::NavSiteId, u"{OLD-S}"), Num(tok::Eid, 1002), Txt(tok::NavUrl, u"/sites/a/x.aspx"),
            Txt(tok::NavName, u"X"),         Txt(tok::tp_Features_SiteId, u"{OLD-S}"),
            Txt(tok::tp_Features_WebId, u"{OLD-W}"), Txt(tok::tp_Features_FeatureId, u"{F1}")};
  }
  std::vector<Call> Slot(uint32_t slot) const { return recorder.OfSlot(slot); }
  // Clears what a single restore leaves behind but not the context v. State meant to last over
  // several restores, such as the mark that the device list was reported, stays; so do the log
  // lines and the client's navigation nodes.
  void ResetRun() {
    recorder.calls.clear();
    std::free(fh->hand->lastError.text);
    // Resetting the whole struct also drops the pointer just freed, which the next reset would
    // otherwise free again.
    fh->hand->lastError = {};
    ctx->failed = 0;
  }
  // The site (or web) restore ends with a failure of action 1 recorded on
  // the handle and the object marked failed.
  void ExpectRefused(bool site, records::SpsObject* o, uint32_t status, uint32_t message, const wstr& text) {
    // A refusal and a plain notice both answer kNotice, so the answer alone proves little. The
    // status, the action and the failed mark below tell them apart.
    const int32_t answer = site ? itemfs::RestoreSiteCollection(fh, ctx, o) : itemfs::RestoreWeb(fh, ctx, o);
    EXPECT_EQ(answer, kNotice);
    EXPECT_EQ(uint32_t(LastError().status), status);
    EXPECT_EQ(LastError().action, 1u);
    EXPECT_EQ(LastError().msgNumber, message);
    EXPECT_EQ(LastText(), text);
    EXPECT_EQ(ctx->failed, 1u);
  }
  bool LoggedTheme() const {
    // The first text is logged when no theme is found for the web, the second when one is found
    // but can't be parsed.
    return Logged("Failed finding WebTheme metadata") || Logged("is not readable XML");
  }
  wstr LastText() const { return LastError().text ? wstr(LastError().text) : wstr(); }
  static wstr DataText(const Call& c) {
    // The block is raw bytes without a terminator, so the length comes from its size; an odd byte
    // at the end would be dropped.
    return wstr(reinterpret_cast<const wchar*>(c.block.data()), c.block.size() / sizeof(wchar));
  }

  // Names end with a zero and an empty name ends the list: web1, 0, web2, 0, 0. The notice shows
  // the same two names joined by a tab.
  wchar deviceList_[16] = {u'w', u'e', u'b', u'1', 0, u'w', u'e', u'b', u'2', 0, 0};
  wchar sqlServer_[32] = u"SQL1\\SHAREPOINT";
  wchar deviceUrl_[64] = u"http://web1/";
  int scripts_ = 0;
  void (*setTarget_)(SpsRequest*) = nullptr;
};

// The cases of the site and web restores, each on a fresh attached resource:
// the creation requests and their arguments, what an existing site or web is
// spared, the previous site's pending pages and profiles, themes, the
// device list, redirected refusals and portal areas.
TEST_F(SiteRestoreTest, TheSiteAndWebRestores) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"a created site collection: operation 32 for 'G' with and without a host header and for '0', the device list once",
       [this] {
        struct Case {
          char source;
          wstr hostHeader;
          uint8_t hostedMode;
          uint32_t flag;
          wstr creationUrl;
          uint32_t hostHeaderFlag;
        };
        const Case cases[] = {
            {'G', u"", 1, 1, u"sites/a", 0},
            {'G', u"team.example", 0, 1, u"http://team.example", 1},
            {'0', u"", 1, 0, u"http://old/sites/a", 1},
            {'0', u"", 0, 0, u"http://old/sites/a", 0},
        };
        // Ids 5 and 6 are the owner and secondary contact that Site sets. Cached here, they come
        // out as DOM\owner and DOM\second in the request's texts.
        client.CacheObject(5, u"DOM\\owner", 2, u"", 0, u"", u"", 0, 0, nullptr);
        client.CacheObject(6, u"DOM\\second", 2, u"", 0, u"", u"", 0, 0, nullptr);
        bool first = true;
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(1, c.source) + " " + text::ToUtf8(c.hostHeader));
          SetSource(c.source);
          StartWith(Farm(false), SpsVersion::k2010);
          client.hostedMode = c.hostedMode;
          ResetRun();
          auto o = Site();
          o->site.HostHeader = c.hostHeader;
          const int32_t answer = itemfs::RestoreSiteCollection(fh, ctx, o.get());
          const auto made = Slot(30);
          ASSERT_EQ(made.size(), 1u);
          EXPECT_EQ(made[0].flag, c.flag);
          EXPECT_EQ(made[0].target, u"web1");
          EXPECT_EQ(made[0].account, u"DOM\\restorer");
          EXPECT_EQ(made[0].credential, "enciphered-text");
          // Template 1, configuration 2 and the locale 1033; the web's language 1031 is not among
          // them.
          EXPECT_EQ(made[0].words, (std::vector<uint32_t>{1, 2, 1033, 0, 0, c.hostHeaderFlag}));
          EXPECT_EQ(made[0].texts, (std::vector<wstr>{u"http://web1/", c.creationUrl, u"Team", u"Our team", u"DOM\\owner",
                                                      u"", u"", u"DOM\\second", u"", u""}));
          // Four lines: portal name, portal address, theme and SQL instance. "Theme1 7" is cut at
          // the blank, and "SQL1\SHAREPOINT" gives only the part after the backslash.
          EXPECT_EQ(DataText(made[0]), u"Portal\nhttp://portal/\nTheme1\nSHAREPOINT");
          EXPECT_EQ(o->web.DefTheme, u"Theme1");
          EXPECT_EQ(v->webCreated, 1u);
          EXPECT_EQ(v->listCreated, 1u);
          EXPECT_EQ(client.listCreated, 1u);
          // All rounds share one context and ResetRun leaves it alone, so only the first round may
          // report the list.
          if (first) {
            EXPECT_EQ(answer, kNotice);
            EXPECT_EQ(uint32_t(LastError().status), 0xE000FF09u);
            EXPECT_EQ(LastError().msgNumber, itemfs::kMsgDeviceList);
            EXPECT_EQ(LastText(), u"web1\tweb2");
          } else {
            EXPECT_EQ(answer, 0) << "the device list is reported once per attached handle";
            EXPECT_EQ(LastError().status, 0);
          }
          first = false;
        }
       }},
      {"an existing site collection: no security, features, navigation, taxonomy or device list",
       [this] {
        Target(0, 1);
        StartWith(Farm(true, true, /*webAtFirst=*/true), SpsVersion::k2010);
        auto rows = NavAndFeature();
        // A taxonomy item is added so that the null siteCollectionRecords below shows items being
        // dropped, not a memento that had none.
        rows.push_back(Txt(tok::DocsId, u"{D1}"));
        rows.push_back(Txt(tok::DocsListId, u"{TAXONOMY}"));
        auto o = Site(rows);
        o->list.tp_WebId = u"{OLD-ROOT}";
        EXPECT_EQ(itemfs::RestoreSiteCollection(fh, ctx, o.get()), 0);
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_FALSE(Executed("proc_ActivateFeature"));
        EXPECT_FALSE(Executed("proc_UpdateTpWebMetadata"));
        EXPECT_TRUE(client.restoredNavNodes.empty());
        EXPECT_EQ(v->siteCollectionRecords, nullptr) << "the items of a site that exists are not kept for the next";
        EXPECT_EQ(LastError().status, 0);
        EXPECT_EQ(v->webCreated, 0u);
        EXPECT_EQ(v->listCreated, 0u);
        // Both root web ids are noted even though nothing is created: the target's comes from the
        // lookup, the source's from the object's tp_WebId.
        ASSERT_TRUE(v->targetRootWebId && v->sourceRootWebId);
        EXPECT_EQ(*v->targetRootWebId, kWeb);
        EXPECT_EQ(*v->sourceRootWebId, u"{OLD-ROOT}");
       }},
      {"2013 pages, themes and profiles reach the next site's requests, every old list id swapped",
       [this] {
        // The path kept for the page is what follows the '#', here /sites/a/Pages/home.aspx. The
        // old list id occurs twice, because replacing only the first would pass unnoticed with
        // one.
        const wstr pageBlock =
            u"<QDContentType><ASPXPath>http://x#/sites/a/Pages/home.aspx</ASPXPath>"
            u"<DravenholtWebGuid>{OLD-WEB}</DravenholtWebGuid><List>{OLD-L}</List><Of>{OLD-L}</Of>";
        // Of the two theme entries only the first has a WebUrl and becomes a map entry, with the
        // address as key and the remaining elements as value. The second has nothing to be keyed
        // by and is left out.
        const wstr xmlA = u"<DravenholtSiteCollectionWebParts>" + pageBlock +
                          u"<DravenholtSiteThemes><DravenholtSiteThemeProps><WebUrl>http://web1/sub</WebUrl>"
                          u"<Color>red</Color></DravenholtSiteThemeProps><DravenholtSiteThemeProps><Name>x</Name>"
                          u"</DravenholtSiteThemeProps></DravenholtSiteThemes></DravenholtSiteCollectionWebParts>";
        const wstr profile = u"<UserProfileAccount>DOM\\jo</UserProfileAccount><UserProfileProps><P>1</P></UserProfileProps>";
        StartWith(Farm(false), SpsVersion::k2013);
        auto a = Site();
        a->WriteWebPartXml(a->objectMemento, xmlA);
        a->WriteSiteCollMetadataXml(a->objectMemento, u"<Meta>" + profile + u"</Meta>");
        // This restore takes the site's documents into the context and queues its profile. The
        // queued work goes out when the next site collection is restored, so the test needs two
        // sites.
        EXPECT_EQ(itemfs::RestoreSiteCollection(fh, ctx, a.get()), kNotice);
        ASSERT_TRUE(v->webPartPagePaths && v->webThemes && v->userProfileAccount && v->userProfileRecords);
        EXPECT_EQ(*v->webPartPagePaths, std::vector<wstr>{u"/sites/a/Pages/home.aspx"});
        EXPECT_EQ(*v->webThemes, (std::map<wstr, wstr>{{u"http://web1/sub", u"<Color>red</Color>"}}));
        EXPECT_EQ(*v->userProfileAccount, u"DOM\\jo");
        ASSERT_EQ(v->userProfileRecords->size(), 1u);
        // Profiles are queued in the same record type as pages: here pagePath holds the device
        // address and newWebId the account name.
        EXPECT_EQ((*v->userProfileRecords)[0]->pagePath, u"http://web1/");
        EXPECT_EQ((*v->userProfileRecords)[0]->newWebId, u"DOM\\jo");

        // What the item restore queues for the page, and the list it re-created.
        v->webPartPageRecords = new std::vector<itemfs::PendingPageRecord*>{new itemfs::PendingPageRecord()};
        (*v->webPartPageRecords)[0]->Assign(u"/sites/a/Pages/home.aspx", u"{NEW-WEB}", u"{WEB-SITE}", u"{SITE-A}");
        v->listIdCache = new std::vector<itemfs::ListIdPair*>{new itemfs::ListIdPair(u"{OLD-L}", u"{NEW-L}")};

        // The next site collection brings documents of its own.
        StartWith(Farm(true, true, /*webAtFirst=*/true), SpsVersion::k2013);
        ResetRun();
        auto b = Site();
        b->site.FullUrl = u"http://old/sites/b";
        b->web.FullUrl = u"sites/b";
        b->WriteWebPartXml(b->objectMemento, u"<DravenholtSiteCollectionWebParts><QDContentType><ASPXPath>/sites/b/p.aspx"
                                             u"</ASPXPath></QDContentType></DravenholtSiteCollectionWebParts>");
        b->WriteSiteCollMetadataXml(b->objectMemento, u"<Meta><UserProfileAccount>DOM\\al</UserProfileAccount></Meta>");
        EXPECT_EQ(itemfs::RestoreSiteCollection(fh, ctx, b.get()), 0) << "the device list was reported by the first";
        // The queue is sent in the same call that reads b's documents. It has to go first, as the
        // page's block is cut from a's document, which b's then replaces.
        const auto pages = Slot(38);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].texts[0], u"{SITE-A}");
        EXPECT_EQ(pages[0].target, u"web1");
        // The page's block runs to the closing root tag; its old web id and every
        // occurrence of the old list id are replaced.
        wstr block = xmlA.substr(xmlA.find(u"<QDContentType>"));
        block.resize(block.find(u"</DravenholtSiteCollectionWebParts>"));
        itemfs::ReplaceAll(block, u"{OLD-WEB}", u"{NEW-WEB}");
        itemfs::ReplaceAll(block, u"{OLD-L}", u"{NEW-L}");
        EXPECT_NE(block.find(u"<List>{NEW-L}</List><Of>{NEW-L}</Of>"), wstr::npos);
        EXPECT_EQ(pages[0].texts[1], block);
        EXPECT_TRUE(Logged("ListIdCache Swapped oldListId {OLD-L} with new ListId {NEW-L} references in WebParts"));
        const auto profiles = Slot(40);
        ASSERT_EQ(profiles.size(), 1u);
        EXPECT_EQ(profiles[0].texts, (std::vector<wstr>{u"http://web1/", profile}));
        // Queues are emptied to null once sent; otherwise the following site would send the same
        // pages and swap the same list ids again.
        EXPECT_EQ(v->webPartPageRecords, nullptr);
        EXPECT_EQ(v->listIdCache, nullptr);
        EXPECT_EQ(v->userProfileRecords, nullptr) << "an existing site queues no profile";
        // The page list and account now come from b's documents alone, with nothing of a's left in
        // them.
        EXPECT_EQ(*v->webPartPagePaths, std::vector<wstr>{u"/sites/b/p.aspx"});
        EXPECT_EQ(*v->userProfileAccount, u"DOM\\al");
       }},
      {"an existing site that sent pending pages reports the device list",
       [this] {
        StartWith(Farm(true), SpsVersion::k2013);
        // The page must be known in three places for a request to go out: its block in the
        // document, its path in webPartPagePaths, and a queued record with the new ids.
        v->siteCollectionWebPartsXml = new wstr(u"<QDContentType><ASPXPath>p.aspx</ASPXPath></DravenholtSiteCollectionWebParts>");
        v->webPartPagePaths = new std::vector<wstr>{u"p.aspx"};
        v->webPartPageRecords = new std::vector<itemfs::PendingPageRecord*>{new itemfs::PendingPageRecord()};
        (*v->webPartPageRecords)[0]->Assign(u"p.aspx", u"{W}", u"", u"{S}");
        auto o = Site();
        // An existing site with nothing queued answers 0. Here a request is sent for the earlier
        // page, and that is enough to bring the device-list notice although no site is created.
        EXPECT_EQ(itemfs::RestoreSiteCollection(fh, ctx, o.get()), kNotice);
        EXPECT_EQ(Slot(38).size(), 1u);
        EXPECT_EQ(uint32_t(LastError().status), 0xE000FF09u);
       }},
      {"a created web: operation 31 with its theme (the 2013 keys, no case)",
       [this] {
        struct Case {
          SpsVersion version;
          wstr deviceUrl, webUrl;
          std::map<wstr, wstr> themes;
          wstr defTheme, dataText, keptTheme;
          bool logged;  // a theme that is not found or not read is logged
        };
        const Case cases[] = {
            {SpsVersion::k2013, u"http://web1", u"sub", {{u"HTTP://WEB1/SUB", u"<Color> red </Color><Font>A</Font>"}},
             u"T 1", u"sub\nColor=red\tFont=A", u"T 1", false},
            {SpsVersion::k2013, u"http://web1/", u"", {{u"http://web1", u"<Color>blue</Color>"}}, u"T 1", u"\nColor=blue",
             u"T 1", false},
            {SpsVersion::k2013, u"http://web1/", u"sub", {{u"http://web1/sub", u"<Color>red"}}, u"T 1", u"sub\n", u"T 1",
             true},
            {SpsVersion::k2013, u"http://web1/", u"sub", {}, u"T 1", u"sub\n", u"T 1", true},
            {SpsVersion::k2010, u"http://web1/", u"sub", {}, u"Theme1 7", u"sub\nTheme1", u"Theme1", false},
            {SpsVersion::k2007, u"http://web1/", u"sub", {}, u"Theme1", u"sub\nnone", u"none", false},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(text::ToUtf8(c.deviceUrl + u" " + c.webUrl + u" " + c.defTheme));
          StartWith(Farm(true, true), c.version);
          ResetRun();
          lines.clear();
          DeviceUrl(c.deviceUrl);
          // The context holds this map through a plain pointer, so the map from the round before
          // is deleted before it is replaced; on the first round the pointer may be null, which
          // delete accepts.
          delete v->webThemes;
          v->webThemes = new std::map<wstr, wstr>(c.themes);
          auto o = Site(NavAndFeature());
          o->web.FullUrl = c.webUrl;
          o->web.DefTheme = c.defTheme;
          itemfs::RestoreWeb(fh, ctx, o.get());
          const auto made = Slot(29);
          ASSERT_EQ(made.size(), 1u);
          EXPECT_EQ(made[0].flag, 1u);
          // Here the third word is the web's language 1031, where a site collection sends the
          // locale 1033.
          EXPECT_EQ(made[0].words, (std::vector<uint32_t>{1, 2, 1031, 1, 0}));
          EXPECT_EQ(made[0].texts, (std::vector<wstr>{c.deviceUrl, c.dataText, u"Team", u"Our team"}));
          EXPECT_EQ(o->web.DefTheme, c.keptTheme);
          EXPECT_EQ(LoggedTheme(), c.logged);
          EXPECT_EQ(v->webCreated, 1u);
          EXPECT_EQ(ctx->objectKind, 2u);
          EXPECT_TRUE(Executed("proc_ActivateFeature"));
          EXPECT_EQ(client.restoredNavNodes.size(), 1u);
          // The client outlives a round, and ResetRun doesn't touch it. Left in place, this node
          // would let a later round's count pass without that round having restored one.
          client.restoredNavNodes.clear();
          client.restoredWebKeys.clear();
        }
       }},
      {"an existing web, and a web of template 35, untouched",
       [this] {
        for (int32_t webTemplate : {1, 35}) {
          SCOPED_TRACE(webTemplate);
          StartWith(Farm(true, true, /*webAtFirst=*/true), SpsVersion::k2010);
          ResetRun();
          // Stands for navigation left pending by an earlier web, under a key of site id, newline
          // and web id. Whether it is gone afterwards shows if the restore began by finishing the
          // previous web.
          client.restoredNavNodes.emplace(u"{S}\n{W}", sqlclient::NavNodeRecord{});
          auto o = Site(NavAndFeature());
          o->web.WebTemplate = webTemplate;
          EXPECT_EQ(itemfs::RestoreWeb(fh, ctx, o.get()), 0);
          EXPECT_TRUE(recorder.calls.empty());
          EXPECT_FALSE(Executed("proc_ActivateFeature"));
          if (webTemplate == 35) {
            EXPECT_TRUE(Executed().empty()) << "not even the previous web's fix-ups run";
            EXPECT_EQ(client.restoredNavNodes.size(), 1u);
          } else {
            EXPECT_TRUE(client.restoredNavNodes.empty()) << "the previous web's navigation was rebuilt";
          }
          client.restoredNavNodes.clear();
        }
       }},
      {"redirected restores refuse sites and webs outside their target",
       [this] {
        struct Case {
          bool site;
          uint8_t matched, containerMode, toSite;
          wstr list;
          uint32_t status, message;
          wstr text;
        };
        // In the first two rows the redirect matched but names a list, so neither a site
        // collection nor a web may take its place; the text gives the path and the list. In the
        // third the web didn't match a redirect to a site, and the text gives the path and the
        // target site collection.
        const Case cases[] = {
            {true, 1, 0, 0, u"Docs", 0xE00003CF, 16174, u"sites/a\nDocs"},
            {false, 1, 0, 0, u"Docs", 0xE00003CF, 16174, u"sites/a\nDocs"},
            {false, 0, 1, 1, u"", 0xE00003CC, 16171, u"sites/a\nsites/target"},
        };
        Target(6);
        for (const Case& c : cases) {
          SCOPED_TRACE(c.status);
          StartWith(Farm(false), SpsVersion::k2010);
          ResetRun();
          itemfs::writer::SetOwned(v->targetList, c.list);
          itemfs::writer::SetOwned(v->targetSiteCollection, u"sites/target");
          itemfs::writer::SetOwned(v->targetSite, u"web");
          v->redirectMatched = c.matched;
          v->redirectContainerMode = c.containerMode;
          v->redirectToSite = c.toSite;
          auto o = Site();
          itemfs::SetText(ctx->parentPath, u"sites/a");
          ExpectRefused(c.site, o.get(), c.status, c.message, c.text);
          // The refusal comes before any creation request, so the target is left unchanged.
          EXPECT_TRUE(recorder.calls.empty());
        }
        // Log lines pile up over the rounds, as ResetRun doesn't clear them, so one look after the
        // loop is enough.
        EXPECT_TRUE(Logged("In cross site restore Subsite :: sites/a is being targeted to a sitecollection :: sites/target"));
       }},
      {"a portal area through operation 33, with and without a listing",
       [this] {
        for (bool listing : {true, false}) {
          SCOPED_TRACE(listing);
          SetSource('0');
          StartWith(Farm(true, true), SpsVersion::k2010);
          ResetRun();
          // Both rounds use the same context. Without this the second would find the list already
          // reported and answer 0 instead of the notice.
          v->deviceListReported = 0;
          std::vector<testsupport::MementoRow> rows = {
              Txt(tok::CatID_Category, u"{CAT}"), Txt(tok::CatName, u"News"), Txt(tok::TemplateUrl, u"tmpl.aspx"),
              Txt(tok::CatParentWebId, u"{PARENT}"), Txt(tok::CatParentsFullUrl, u"sites/a/parent")};
          // The listing belongs to the area because CatID_Listing carries the same {CAT} as the
          // category row.
          if (listing)
            for (auto r : {Txt(tok::CatID_Listing, u"{CAT}"), Txt(tok::ListingID, u"{L1}"), Txt(tok::Title_Listing, u"Item"),
                           Txt(tok::CreatedBy, u"DOM\\jo")})
              rows.push_back(r);
          auto o = Site(rows);
          EXPECT_EQ(itemfs::RestoreWeb(fh, ctx, o.get()), kNotice);
          const auto made = Slot(32);
          ASSERT_EQ(made.size(), 1u);
          EXPECT_EQ(made[0].flag, 0u);
          // The area's name comes from the category row, News, and the title from the web, Team.
          // The address is the device's with the web's path added, not the parent path given in
          // the rows.
          EXPECT_EQ(made[0].texts, (std::vector<wstr>{u"http://web1/sites/a", kWeb, u"News", u"Team", u"tmpl.aspx", u""}));
          // An area must not also be created as an ordinary web, which would go through slot 29.
          EXPECT_TRUE(Slot(29).empty());
          EXPECT_EQ(Executed("sps_wSubmitListing"), listing);
          EXPECT_EQ(uint32_t(LastError().status), 0xE000FF09u) << "an area reports the device list as a web does";
          EXPECT_EQ(ctx->failed, 0u);
        }
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case starts by throwing away the context of the
    // one before. Cases can then be reordered or run alone.
    FreshResource();
    c.run();
  }
}


// The counterpart of the existing site: the same kinds of rows, but since the site is created
// here, metadata, feature, navigation and permissions all have to be applied.
TEST_F(SiteRestoreTest, ACreatedSiteCollectionGetsItsMetadataFeaturesNavigationAndSecurity) {
  Target(0, 1);
  StartWith(Farm(false), SpsVersion::k2010);
  auto o = Site(NavAndFeature());
  EXPECT_EQ(itemfs::RestoreSiteCollection(fh, ctx, o.get()), kNotice);
  EXPECT_EQ(uint32_t(LastError().status), 0xE000FF09u);
  EXPECT_EQ(Slot(30).size(), 1u);
  ASSERT_FALSE(Slot(31).empty());
  // Only the first call on this slot is looked at; further security requests may follow it.
  EXPECT_EQ(Slot(31)[0].code, uint32_t(itemfs::kOpWebPermissions));
  EXPECT_TRUE(Executed("proc_UpdateTpWebMetadata"));
  EXPECT_TRUE(Executed("proc_ActivateFeature"));
  // The node arrived under {OLD-S} but is filed under the target's site and web ids, joined by a
  // newline. The web's key is noted once in restoredWebKeys under the same text.
  const wstr key = wstr(kSite) + u"\n" + kWeb;
  ASSERT_EQ(client.restoredNavNodes.count(key), 1u);
  EXPECT_EQ(client.restoredNavNodes.find(key)->second.elementId, 1002);
  EXPECT_EQ(client.restoredNavNodes.find(key)->second.url, u"/sites/a/x.aspx");
  EXPECT_EQ(client.restoredWebKeys, std::vector<wstr>{key});
}







TEST_F(SiteRestoreTest, ARedirectedWebMatchedAtTheRootGoesToTheGivenLeafOnce) {
  Target(6);
  StartWith(Farm(false, true), SpsVersion::k2010);
  wstr leaf = u"NewWeb";
  // The context borrows a pointer to this local string, which is why it is set to null before the
  // test ends.
  v->redirectLeafOut = &leaf;
  v->redirectMatched = 1;
  auto o = Site();
  // Has to come after Site, which sets the path to sites/a. The root path with a matched redirect
  // is what makes the given leaf name the web.
  itemfs::SetText(ctx->parentPath, u"/");
  itemfs::RestoreWeb(fh, ctx, o.get());
  EXPECT_EQ(o->web.FullUrl, u"NewWeb");
  ASSERT_TRUE(v->targetSite && v->redirectTargetWeb);
  // The new name is also written to the context, where later objects of the redirected web can
  // find their target.
  EXPECT_EQ(*v->targetSite, u"NewWeb");
  EXPECT_EQ(*v->redirectTargetWeb, u"NewWeb");
  EXPECT_EQ(v->appendWeb, 1u);
  ASSERT_EQ(Slot(29).size(), 1u);
  // The path line of the request already carries the new name, so the renaming happens before the
  // web is created.
  EXPECT_EQ(Slot(29)[0].texts[1], u"NewWeb\nTheme1");

  // A later web keeps its own folder.
  ResetRun();
  // The leaf pointer is still set here, so the match alone decides: without it the web takes the
  // folder NewWeb/sub and is not renamed.
  v->redirectMatched = 0;
  auto later = Site();
  itemfs::SetText(ctx->parentPath, u"NewWeb/sub");
  itemfs::RestoreWeb(fh, ctx, later.get());
  EXPECT_EQ(later->web.FullUrl, u"NewWeb/sub");
  v->redirectLeafOut = nullptr;
}

TEST_F(SiteRestoreTest, AFailedLookupOrCreationEndsTheRestoreWithItsStatus) {
  struct Case {
    bool site;
    bool lookupFails;
    uint32_t answerSlot;  // the creation request that fails, 0: none
    uint32_t status, message;
    wstr text;
    std::string logged;
  };
  // A failed lookup and a failed creation give the same status, message and text; only the log
  // line tells them apart. A site collection is named by title and path, a web by its title alone.
  const Case cases[] = {
      {true, true, 0, 0xE0000369, 16088, u"Team\nsites/a", "Failed finding out whether top level site sites/a"},
      {true, false, 30, 0xE0000369, 16088, u"Team\nsites/a", "Failed creating top level site Team"},
      {false, true, 0, 0xE0000367, 16086, u"Team", "Failed finding out whether web site sites/a"},
      {false, false, 29, 0xE0000367, 16086, u"Team", "Failed creating web site Team"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // With both arguments false the web is never found, so the creation rows depend only on what
    // the recorder answers.
    SqlScript s = Farm(false, false);
    if (c.lookupFails) {
      SqlScript failing;
      failing.Statement().Match("never sent " + std::to_string(++scripts_));
      // The existence lookup itself fails with a lost connection. That must not be taken for "not
      // there", or the restore would go on to create something that may already exist.
      failing.Statement().Match(c.site ? "select siteid from Webs" : "from Webs where FullUrl").Error("08S01", 10054, "link");
      failing.Statement().Match("from Webs,Sites").Result({"FullUrl:nvarchar", "SiteId:uniqueidentifier"}).Row({"", kSite});
      failing.Statement().Match("from Sites where FullUrl").Result({"Id:uniqueidentifier"}).Row({kSite});
      s = failing;
    }
    StartWith(s, SpsVersion::k2010);
    ResetRun();
    lines.clear();
    recorder.answers = {};
    // Any answer other than 0 makes the creation request fail; the map was emptied above so that
    // no earlier round's answer remains.
    if (c.answerSlot) recorder.answers[c.answerSlot] = 7;
    auto o = Site();
    ExpectRefused(c.site, o.get(), c.status, c.message, c.text);
    EXPECT_TRUE(Logged(c.logged));
    // With a failed creation exactly one request was sent: no permissions or other follow-up
    // requests come after it.
    EXPECT_EQ(recorder.calls.size(), c.answerSlot ? 1u : 0u) << "nothing is created after a failed lookup";
  }
}

TEST_F(SiteRestoreTest, TaxonomyItemsAreWrittenInItemOrderAndTheFirstFailureIsAnswered) {
  SqlScript s = Farm(false);
  s.Statement().Match("from AllWebs where SiteId").Result({"Id:uniqueidentifier"}).Row({kWeb});
  // The target's own hidden list is found by name, as its id differs from the source's {TAX}.
  s.Statement().Match("TaxonomyHiddenList'").Result({"tp_ID:uniqueidentifier"}).Row({kTaxonomyList});
  // Serves a single insert. SQL Server's error 2627 is a primary key violation and becomes
  // kSqlDuplicateKey; the second insert no longer matches this statement and fails in another way,
  // so the two failures can be told apart.
  s.Statement().Match("DECLARE @Now").Times(1).Error("23000", 2627, "Violation of PRIMARY KEY constraint");
  StartWith(s, SpsVersion::k2010);
  // The items arrive as 9 and then 3 but have to be written as 3 and then 9, so memento order
  // alone would not pass.
  auto o = Site({Txt(tok::DocsId, u"{D9}"), Txt(tok::DocsListId, u"{TAX}"), Num(tok::tp_ID_Item, 9),
                 Txt(tok::tp_GUID, u"{G9}"), Txt(tok::DocsId, u"{D3}"), Txt(tok::DocsListId, u"{TAX}"),
                 Num(tok::tp_ID_Item, 3), Txt(tok::tp_GUID, u"{G3}")});
  // The first item (tp_ID 3) fails as a duplicate, the second otherwise:
  // the first failure is answered, both are logged with their positions.
  EXPECT_EQ(itemfs::RestoreSiteCollection(fh, ctx, o.get()), status::kSqlDuplicateKey);
  std::vector<wstr> order;
  // Each item is first looked up by its tp_GUID, so the order of these lookups is the order of
  // writing. That {G9} appears at all shows that the loop went on after the first failure.
  for (const auto& st : Calls("from AllUserData where tp_GUID = ?")) order.push_back(st.params.at(0).value);
  EXPECT_EQ(order, (std::vector<wstr>{u"{G3}", u"{G9}"}));
  EXPECT_TRUE(Logged("Failed TaxonomyHiddenList for position 0"));
  EXPECT_TRUE(Logged("Failed TaxonomyHiddenList for position 1"));
  // The records are released even though both items failed, so the next site collection doesn't
  // meet them again.
  EXPECT_EQ(v->siteCollectionRecords, nullptr);
  // The object context ends up on the target's list, not on the source's list id.
  EXPECT_EQ(itemfs::TextOf(ctx->listId), kTaxonomyList);
  EXPECT_EQ(LastError().status, 0) << "a failed taxonomy item skips the device list";
}

// The write operation hands a streamed "Site" object (after caching its
// principals) and a streamed "WebSite" object to these restores.
TEST_F(SiteRestoreTest, SiteAndWebObjectsStreamedThroughTheWriteOperationAreRestored) {
  struct Case {
    wstr type;
    uint32_t slot;  // the creation request
    wstr data;      // its data text: the site's, or the web's second text
  };
  // The site's text is the request's data block, the web's is its second text. The slot tells the
  // check below where to look.
  const Case cases[] = {{u"Site", 30, u"Portal\nhttp://portal/\nTheme1\nSHAREPOINT"}, {u"WebSite", 29, u"sites/a\nTheme1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.type));
    FreshResource();
    StartWith(Farm(false), SpsVersion::k2010);
    fh->dblk->blkType = kBlkDirectory;
    ctx->mementoRestart = 1;
    itemfs::SetText(ctx->parentPath, u"sites/a");
    // Both types use the same rows, and only ItemType decides which restore is called. The user
    // row has id 5 like OwnerID, so the owner's account can be resolved only if principals are
    // cached before the site is restored.
    const testsupport::Bytes text = testsupport::MementoTextForm(
        {Txt(tok::ItemType, c.type), Txt(tok::sps_SourceVersion, u"14"), Txt(tok::Id, u"{OLD-S}"),
         Txt(tok::FullUrl_Site, u"http://old/sites/a"), Num(tok::OwnerID, 5), Txt(tok::PortalURL, u"http://portal/"),
         Txt(tok::PortalName, u"Portal"), Num(tok::WebTemplate, 1), Txt(tok::FullUrl_Web, u"sites/a"),
         Num(tok::Locale, 1033), Txt(tok::Title_Web, u"Team"), Txt(tok::DefTheme, u"Theme1 7"),
         Txt(tok::tp_SiteID, u"{OLD-S}"), Num(tok::tp_User_ID, 5), Txt(tok::tp_Login, u"DOM\\owner")});
    ASSERT_FALSE(text.empty());
    testsupport::ItemStreamBuilder b;
    b.Part(u"Memento_Buf", text);
    // One header call, then the whole part in one buffer.
    const host::Stream& part = b.streams().at(0);
    STREAM_INFO header{};
    header.id = part.id;
    header.size = part.data.size();
    uint32_t size = 0, want = 0;
    uint8_t none = 0;
    // This call only announces the stream by its id and size. It brings no bytes, so size is 0 and
    // the buffer is a dummy.
    ASSERT_EQ(SPSV2B_WriteObj(fh, &none, &size, &want, &header), 0);
    int32_t answer = 0;
    // On return size holds how many bytes were taken, and the next round offers the rest from
    // there. Any answer but 0 ends the loop, which is how the notice gets out of it.
    for (size_t at = 0; at < part.data.size() && answer == 0;) {
      testsupport::Bytes buffer(part.data.begin() + long(at), part.data.end());
      size = uint32_t(buffer.size());
      // An empty header marks the buffer as more data of the stream announced before.
      STREAM_INFO data{};
      answer = SPSV2B_WriteObj(fh, buffer.data(), &size, &want, &data);
      // A call that takes nothing would repeat for ever with the same bytes, so it fails the test
      // here.
      ASSERT_GT(size, 0u);
      at += size;
    }
    EXPECT_EQ(answer, kNotice) << "the device list, reported after the creation";
    const auto made = Slot(c.slot);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].texts[2], u"Team");
    // Since these values come from the streamed rows and not from Site, a match shows that the
    // memento was read in full before the creation request was sent.
    EXPECT_EQ(c.slot == 30 ? DataText(made[0]) : made[0].texts[1], c.data);
    if (c.slot == 30) {
      EXPECT_EQ(made[0].texts[4], u"DOM\\owner") << "the owner cached from the site's memento";
    }
    EXPECT_EQ(uint32_t(LastError().status), 0xE000FF09u);
  }
}

}  // namespace
