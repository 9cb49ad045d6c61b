// The records of an opened web or item from a staged content image attached
// for browsing: a root web and a sub-web with their site, users,
// navigation, features, recorded XML and taxonomy items; the security of an
// object, its tables opened once and kept, the records each schema writes
// for a site, a sub-web and an object without a scope, and a missing table
// answered and tried again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "browse/grb_attach.h"
#include "browse/grb_security.h"
#include "browse/grb_web_obj.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "common/engine/memento.h"
#include "common/engine/pellcore.h"
#include "common/guid.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "itemfs/v2b_context.h"
#include "support/content_image.h"
#include "support/paths.h"
#include "support/staged_rows.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;

// Each test describes a small content database, stages it, attaches it with the browse flags and
// calls a record writer directly, giving it a memento to fill. Tokens and Values then turn the
// memento into counts and ordered values for comparison. Opening a web also needs the browse tree
// and the current path, so EnterRootWeb comes before OpenWeb; the security, list context and
// junction writers are called right after the attach. Table opens are counted by an observer
// through a global pointer to the fixture's map, and Attach clears the counts, so they cover just
// the calls under test.
constexpr uint32_t kBrowseFsCode = 30;

// The observer is a plain function and reaches the running test's map through this pointer, which
// is null between tests.
std::map<std::string, int>* g_opened = nullptr;
void Record(void*, wview table, int32_t) {
  if (g_opened) ++(*g_opened)[text::ToUtf8(table)];
}

// How many entries of each token the memento holds (a line is "id token value").
std::map<std::string, int> Tokens(memento& m) {
  std::map<std::string, int> n;
  for (const std::string& l : testsupport::EntryLines(m)) {
    // The token runs from after the first space up to and including the equals sign: "7 tp_ID=
    // number 1" gives "tp_ID=". Without a space, find returns npos, and adding 1 wraps it to 0,
    // the start of the line.
    const size_t a = l.find(' ') + 1, b = l.find('=', a);
    if (b != std::string::npos) ++n[l.substr(a, b + 1 - a)];
  }
  return n;
}

// Holds one attachment for the whole test. handle_ is declared last, so even without TearDown it
// would be destroyed before the drives and the job it uses.
class WebRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pellcore::RegisterFileSystem(kBrowseFsCode, *frame::GetSps2GrbTable()));
    // Set before the observer is installed, so the first reported open already has a map to go to.
    g_opened = &opened_;
    browse::testing::SetOpenObserver(Record, nullptr);
    dir_ = testsupport::MakeTempDir("grb-security");
  }
  void TearDown() override {
    browse::testing::SetOpenObserver(nullptr, nullptr);
    g_opened = nullptr;
    // The handle is released while its file system is still registered and its image directory
    // still exists. The observer is off by then, so nothing done during the detach is counted.
    handle_.reset();
    pellcore::UnregisterFileSystem(kBrowseFsCode);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Stages the description and attaches the browse to it.
  FSYS_HAND_STRUCT* Attach(const Description& d) {
    const std::string file = dir_ + "/WSS_Content.mdf", image = dir_ + "/img";
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a pointer.
    EXPECT_EQ(WriteContentDatabase(d, file), 0);
    std::string error;
    EXPECT_EQ(host::StageDatabaseFiles({file}, image, &error), 0) << error;
    image16_ = text::FromUtf8(image);
    GENERIC_DLE* dle = drives_.Add(kBrowseFsCode, 0, u"SPS\\WSS_Content");
    // Points into image16_, which must therefore stay unchanged for as long as the handle is
    // attached.
    dle->staging_location = image16_.data();
    dle->os_version = d.schema == Schema::k2003 ? '0' : 'G';
    handle_ = std::make_unique<host::Handle>();
    host::AttachOptions o;
    o.flags = host::kBrowseAttachFlags;
    o.ipc = job_.MakeIpc(2);
    EXPECT_EQ(handle_->Attach(dle, job_, o), 0);
    // Tables opened by the attach itself are forgotten here; the counts start at zero for the
    // calls that follow.
    opened_.clear();
    // Still owned by handle_, so the pointer is good until TearDown or another Attach.
    return handle_->get();
  }

  // The current path becomes the web of the root site, the browse tree built.
  void EnterRootWeb() {
    std::vector<host::Entry> entries;
    ASSERT_EQ(handle_->ChangeDir(u""), 0);
    // Listing the top level is what creates the browse tree, as the next line checks; the entries
    // themselves are not used.
    handle_->Enumerate(u"*", &entries);
    ASSERT_NE(itemfs::V2BContextOf(handle_->get())->dirCache, nullptr);
    // Path parts are separated by NUL characters, so the length has to be given: 11 for the name,
    // 1 for the NUL and 1 for "/" make 13. Without it the string would end at the first NUL.
    ASSERT_EQ(handle_->ChangeDir(std::u16string(u"WSS_Content\0/", 13)), 0);
  }
  // Opens a web container (entry kind 2 for a site) into `m`.
  int32_t OpenWeb(const Guid& site, const Guid& web, uint16_t kind, memento* m) {
    itemfs::V2BContext* ctx = itemfs::V2BContextOf(handle_->get());
    auto obj = std::make_unique<itemfs::RestoreObjectContext>();
    obj->objectMemento = m;
    std::unique_ptr<image::FileOps> docs;
    // The web gets its own copy of the documents reader, so moving its cursor does not move the
    // one in the context. Without such a reader the cursor stays null. The object borrows the
    // copy, which lives until this function returns.
    if (ctx->documentsReader) docs = std::make_unique<image::FileOps>(*ctx->documentsReader);
    obj->docsCursor = docs.get();
    // The block takes raw pointers to these strings, so they have to be named variables that
    // outlive the call.
    wstr siteText = guid::ToText(site), webText = guid::ToText(web);
    DBLK b{};
    b.blkSiteId = siteText.data();
    b.blkWebId = webText.data();
    b.entryKind = kind;
    return browse::GrbOpenWebObj(handle_->get(), obj.get(), &b);
  }

  std::map<std::string, int> opened_;
  std::string dir_;
  std::u16string image16_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  std::unique_ptr<host::Handle> handle_;
};

// Small numbers, distinct throughout the document's descriptions, make the expected GUID texts
// easy to rebuild with NumberedGuid.
const Guid kSite = NumberedGuid(1), kRoot = NumberedGuid(2), kSub = NumberedGuid(3), kOtherWeb = NumberedGuid(4);
const Guid kRootScope = NumberedGuid(10), kSubScope = NumberedGuid(11);
wstr T(const Guid& g) { return guid::ToText(g); }

Description Webs(Schema s) {
  Description d;
  d.schema = s;
  d.sites = {{kSite, u"/", kRoot, 1, {}, {}}};
  // The two sub-webs name the root web as parent. kOtherWeb has no scope id, which the security
  // tests use for the case without role assignments.
  d.webs = {{kRoot, kSite, Guid{}, u"", u"Root", 1, kRootScope}, {kSub, kSite, kRoot, u"sub", u"Sub", 1, kSubScope},
            {kOtherWeb, kSite, kRoot, u"other", u"Other", 1, {}}};
  // The root folder of the site: a folder row with empty directory and leaf names and no list.
  Document root;
  root.id = NumberedGuid(50);
  root.siteId = kSite;
  root.webId = kRoot;
  root.folder = true;
  d.documents.push_back(root);
  d.users = {{kSite, 1, u"a\\one", u"One", u"", true}, {kSite, 2, u"a\\two", u"Two", u"", false}};
  // One group with two members, which is where the later counts of 1 group record and 2 membership
  // records come from.
  d.groups = {{kSite, 5, u"Members", 1, {1, 2}}};
  return d;
}

// A 2013 root web with a sub-web, features of the web, of the site and of
// the sub-web, the XML recorded at backup and a TaxonomyHiddenList.
Description RootWeb2013() {
  Description d = Webs(Schema::k2013);
  d.sites[0].collectionXml = u"<Collection/>";
  d.sites[0].profileXml = u"<Profile/>";
  // Features has no typed description, so its rows are given column by column. A zero web id marks
  // a feature of the site.
  auto feature = [&](const Guid& web, uint32_t n) {
    d.rows.push_back({u"Features", {{u"SiteId", GuidValue(kSite)}, {u"WebId", GuidValue(web)},
                                    {u"FeatureId", GuidValue(NumberedGuid(n))}}});
  };
  feature(kRoot, 60);
  feature(Guid{}, 61);  // site-scoped
  feature(kSub, 62);
  const Guid hidden = NumberedGuid(70), hiddenRoot = NumberedGuid(71);
  d.lists.push_back({hidden, kRoot, hiddenRoot, u"TaxonomyHiddenList", kCustomList, 0, {}, {}, 0});
  auto doc = [&](const Guid& id, const Guid& list, std::u16string dir, std::u16string leaf, bool folder,
                 int32_t row) {
    Document x;
    x.id = id;
    x.siteId = kSite;
    x.webId = kRoot;
    x.listId = list;
    x.dirName = std::move(dir);
    x.leafName = std::move(leaf);
    x.folder = folder;
    x.doclibRowId = row;
    if (!folder) x.content = testsupport::Bytes(4, 1);
    d.documents.push_back(std::move(x));
  };
  // The three files differ in the row number that links them to a list item: 1, 0 for no link, and
  // 70000, which does not fit in 16 bits.
  doc(hiddenRoot, hidden, u"Lists", u"TaxonomyHiddenList", true, 0);
  doc(NumberedGuid(72), hidden, u"Lists/TaxonomyHiddenList", u"1_.000", false, 1);
  doc(NumberedGuid(73), hidden, u"Lists/TaxonomyHiddenList", u"2_.000", false, 0);
  doc(NumberedGuid(74), hidden, u"Lists/TaxonomyHiddenList", u"3_.000", false, 70000);
  // 4464 is 70000 minus 65536. If the row number were cut to 16 bits, the lookup for 70000 would
  // find this item, so it must not turn up in the output.
  for (int32_t id : {1, 4464, 70000}) {
    Item it;
    it.listId = hidden;
    it.siteId = kSite;
    // Gives 81, 144 and 80 for the three ids, so the item GUIDs differ from one another and from
    // the list's and documents' numbers.
    it.guid = NumberedGuid(uint32_t(80 + id % 100));
    it.id = id;
    it.columns[u"nvarchar1"] = testsupport::Text(u"term " + text::FromUtf8(std::to_string(id)));
    d.items.push_back(std::move(it));
  }
  return d;
}

// The values of a token's entries, in order.
std::vector<std::string> Values(memento& m, const std::string& token) {
  std::vector<std::string> v;
  for (const std::string& l : testsupport::EntryLines(m)) {
    const size_t a = l.find(' ') + 1;
    // The token passed in ends with "=", so the prefix test matches whole tokens. The value starts
    // one character later, after the space.
    if (l.compare(a, token.size(), token) == 0) v.push_back(l.substr(a + token.size() + 1));
  }
  return v;
}

TEST_F(WebRecords, ARootWebAndASubWeb) {
  Attach(RootWeb2013());
  // OpenWeb relies on the tree and the current path set here.
  EnterRootWeb();
  memento root(nullptr), sub(nullptr);
  ASSERT_EQ(OpenWeb(kSite, kRoot, 2, &root), 0);
  // Indexing the map with an absent token gives 0, so the checks for missing records need no
  // separate lookup. It also inserts the key, which is why tests that expect no tokens use empty()
  // on a fresh map.
  auto t = Tokens(root);
  EXPECT_EQ(Values(root, "ItemType="), (std::vector<std::string>{"text \"Site\"", "text \"WebSite\"", "text \"Item\"",
                                                                   "text \"Item\""}))
      << "the site before the web, then the taxonomy items";
  EXPECT_EQ(t["tp_User_ID="], 2) << "the site's users";
  EXPECT_EQ(t["NavSiteId="], 1);
  // The expected order is fixed: 61, the feature with the zero web id, and then 60. The sub-web's
  // 62 is missing.
  EXPECT_EQ(Values(root, "tp_Features_FeatureId="),
            (std::vector<std::string>{"text \"" + text::ToUtf8(T(NumberedGuid(61))) + "\"",
                                      "text \"" + text::ToUtf8(T(NumberedGuid(60))) + "\""}))
      << "the site-scoped feature and the web's own, not the sub-web's";
  EXPECT_EQ(Values(root, "sps_SourceVersion="), (std::vector<std::string>{"text \"15\""}));
  EXPECT_EQ(t["XMLWebPartsStart="], 1);
  // The size is in bytes of UTF-16: 13 characters make 26. The profile XML below has 10 characters
  // and gives 20 bytes in the same way.
  EXPECT_EQ(Values(root, "WebPartXmlSize="), (std::vector<std::string>{"number 26"})) << "<Collection/>";
  ASSERT_EQ(t["SiteCollMetadataXml="], 1);
  EXPECT_EQ(Values(root, "SiteCollMetadataXml=")[0].rfind("binary 20 bytes", 0), 0u) << "<Profile/>";
  // Items 1 and 70,000 (not 4,464); the row without DocLibRowId is skipped.
  EXPECT_EQ(Values(root, "tp_ID="), (std::vector<std::string>{"number 1", "number 70000"}));

  // The path moves to the sub-web before it is opened. 17 is the 13 of the root web's path plus a
  // NUL and the three letters of "sub".
  ASSERT_EQ(handle_->ChangeDir(std::u16string(u"WSS_Content\0/\0sub", 17)), 0);
  ASSERT_EQ(OpenWeb(kSite, kSub, 3, &sub), 0);
  t = Tokens(sub);
  // The reverse of the root web's order, where the site comes first.
  EXPECT_EQ(Values(sub, "ItemType="), (std::vector<std::string>{"text \"WebSite\"", "text \"Site\""}))
      << "the web first";
  EXPECT_EQ(t["tp_User_ID="], 0) << "no users";
  // Just feature 62; neither the site-scoped one nor the root web's is repeated for a sub-web.
  EXPECT_EQ(t["tp_Features_SiteId="], 1);
  EXPECT_EQ(t["XMLWebPartsStart="], 0);
  // The TaxonomyHiddenList belongs to the root web, so a sub-web writes no items from it.
  EXPECT_EQ(t["tp_ID="], 0);
}

TEST_F(WebRecords, AnItemsListContextAndJunctions) {
  Description d = Webs(Schema::k2013);
  const Guid list = NumberedGuid(90), doc = NumberedGuid(91), other = NumberedGuid(92);
  d.lists.push_back({list, kRoot, NumberedGuid(93), u"A", kCustomList, 0, {}, {}, 0});
  auto junction = [&](const Guid& docId, int32_t ordinal) {
    // The three rows share site, directory and leaf name and differ in document id and ordinal, so
    // a lookup by name would return all of them.
    d.rows.push_back({u"AllUserDataJunctions", {{u"tp_SiteId", GuidValue(kSite)},
                                                {u"tp_DirName", testsupport::Text(u"Lists/A")},
                                                {u"tp_LeafName", testsupport::Text(u"1_.000")},
                                                {u"tp_DocId", GuidValue(docId)},
                                                {u"tp_Ordinal", testsupport::Int32(ordinal)}}});
  };
  junction(doc, 1);
  junction(other, 2);
  junction(doc, 3);
  FSYS_HAND_STRUCT* hand = Attach(d);

  memento m(nullptr);
  itemfs::RestoreObjectContext obj{};
  obj.objectMemento = &m;
  wstr siteText = T(kSite), webText = T(kRoot), listText = T(list);
  DBLK b{};
  b.blkSiteId = siteText.data();
  b.blkWebId = webText.data();
  b.blkListId = listText.data();
  // Writes the list's surroundings from the outside in: site, web, list. The list is found by the
  // ids in the block, with no documents cursor and no browse tree.
  ASSERT_EQ(browse::GrbPutListContext(hand, &obj, &b), 0);
  EXPECT_EQ(Values(m, "ItemType="),
            (std::vector<std::string>{"text \"Site\"", "text \"WebSite\"", "text \"List\""}));
  EXPECT_EQ(Tokens(m)["sps_SourceVersion="], 1);

  // On 2013 the junctions are those of the document id, whatever the names.
  memento j(nullptr);
  // Neither name occurs in the table, so a match can come only from the document id. The records
  // go into j and not into the object's own memento.
  ASSERT_EQ(browse::GrbPutItemJunctions(hand, &obj, &b, &j, u"elsewhere", u"x", T(doc)), 0);
  EXPECT_EQ(Values(j, "tp_Ordinal="), (std::vector<std::string>{"number 1", "number 3"}));
}

TEST_F(WebRecords, ANewerImageWritesGroupsForASiteRolesByTheRoleDefinitionWebAndAssignmentsOfAScope) {
  Description d = Webs(Schema::k2013);
  // One role per web. The sub-web's own role serves as the counterexample: it must not be written,
  // because its scope points to the root web for role definitions.
  d.roles = {{kSite, kRoot, 1073741825, u"Full Control", -1}, {kSite, kSub, 1073741826, u"Sub role", 1}};
  // The sub-web's scope takes its role definitions from the root web.
  d.scopes = {{kSite, kRootScope, kRoot, kRoot, u"/", {}}, {kSite, kSubScope, kRoot, kSub, u"/sub", {}}};
  // One assignment in the root scope, to the group, and two in the sub-web's scope, to the two
  // users; hence 1 and 2 in the checks.
  d.assignments = {{kSite, kRootScope, 1073741825, 5}, {kSite, kSubScope, 1073741825, 2},
                   {kSite, kSubScope, 1073741825, 1}};
  FSYS_HAND_STRUCT* hand = Attach(d);

  memento site(nullptr), sub(nullptr), noScope(nullptr);
  // The 1 is the site flag, which adds the groups and their members to what is written.
  ASSERT_EQ(browse::GrbPutSecurity(hand, &site, T(kSite), T(kRoot), 1, T(kRootScope)), 0);
  auto t = Tokens(site);
  EXPECT_EQ(t["SiteGroups_SiteID="], 1);
  EXPECT_EQ(t["SiteGroupMembership_SiteID="], 2);
  EXPECT_EQ(t["PermsSiteId="], 1);
  EXPECT_EQ(t["RolesSiteID="], 1);
  EXPECT_EQ(t["RoleAssignmentSiteID="], 1);
  // A copy, so that the comparison after the second call sees whether that call opened a table
  // again or opened a new one.
  const std::map<std::string, int> first = opened_;
  EXPECT_EQ(first.count("Perms"), 1u);
  EXPECT_EQ(first.count("SiteGroups"), 0u) << "a newer image opens only its own tables";

  // With the flag at 0 the groups stay out, but the scope's permissions, roles and assignments are
  // still written.
  ASSERT_EQ(browse::GrbPutSecurity(hand, &sub, T(kSite), T(kSub), 0, T(kSubScope)), 0);
  t = Tokens(sub);
  EXPECT_EQ(t["SiteGroups_SiteID="], 0) << "no groups without the site flag";
  EXPECT_EQ(t["SiteGroupMembership_SiteID="], 0);
  EXPECT_EQ(t["PermsSiteId="], 1);
  EXPECT_EQ(t["RolesSiteID="], 1) << "the roles of the role-definition web, not the sub-web's own";
  EXPECT_EQ(t["RoleAssignmentSiteID="], 2);
  EXPECT_EQ(opened_, first) << "the tables stay open for the attachment";

  // kOtherWeb has no scope id, so the empty text is passed; the call still succeeds.
  ASSERT_EQ(browse::GrbPutSecurity(hand, &noScope, T(kSite), T(kOtherWeb), 0, u""), 0);
  t = Tokens(noScope);
  EXPECT_EQ(t["RoleAssignmentSiteID="], 0) << "no scope: no role assignments";
  EXPECT_EQ(t["PermsSiteId="], 0);
}

TEST_F(WebRecords, AMissingPermsTableIsAnsweredAndTriedAgain) {
  Description d = Webs(Schema::k2010);
  d.leftOut = {u"Perms"};
  FSYS_HAND_STRUCT* hand = Attach(d);
  memento m(nullptr);
  EXPECT_EQ(browse::GrbPutSecurity(hand, &m, T(kSite), T(kRoot), 1, T(kRootScope)), browse::kSecurityTableMissing);
  // The observer counts attempts, so a table that is missing is counted as well.
  EXPECT_EQ(opened_["Perms"], 1);
  EXPECT_EQ(opened_["Roles"], 1);
  // Perms is missing but Roles could be opened, and still no partial set of records is left
  // behind.
  EXPECT_TRUE(Tokens(m).empty()) << "no security is written in that call";
  EXPECT_EQ(browse::GrbPutSecurity(hand, &m, T(kSite), T(kRoot), 1, T(kRootScope)), browse::kSecurityTableMissing);
  EXPECT_EQ(opened_["Perms"], 2) << "opened again";
  EXPECT_EQ(opened_["Roles"], 1) << "kept from the first call";
  EXPECT_TRUE(Tokens(m).empty());

  // Without an image directory nothing is written.
  GENERIC_DLE* dle = hand->dle;
  // The pointer is kept and put back below, so that the detach in TearDown finds the drive as it
  // was attached.
  wchar* dir = dle->staging_location;
  dle->staging_location = nullptr;
  // The answer is 0 and not kSecurityTableMissing, although this image still lacks Perms.
  EXPECT_EQ(browse::GrbPutSecurity(hand, &m, T(kSite), T(kRoot), 1, T(kRootScope)), 0);
  dle->staging_location = dir;
}

TEST_F(WebRecords, A2003WebWithAPortalCategoryWritesItsCategoryPathOnce) {
  Description d = Webs(Schema::k2003);
  // The sub-web's category has the root web as its parent; the other web has none.
  d.categories = {{kSub, kRoot, u"Sub category", {7, 8}}};
  // The sub-web's group has two members and the other web's group one, which gives the membership
  // counts of 2 and 1 below.
  d.webGroups = {{kSite, kSub, 3, u"Readers", {1, 2}}, {kSite, kOtherWeb, 4, u"Others", {1}}};
  FSYS_HAND_STRUCT* hand = Attach(d);

  memento sub(nullptr), other(nullptr);
  // A 2003 image is asked without a scope id; its records come from the web's groups and its
  // portal category.
  ASSERT_EQ(browse::GrbPutSecurity(hand, &sub, T(kSite), T(kSub), 1, u""), 0);
  auto t = Tokens(sub);
  EXPECT_EQ(t["SiteGroups_SiteID="], 1);
  EXPECT_EQ(t["SiteGroupMembership_SiteID="], 2);
  EXPECT_EQ(t["InheritSecurity="], 1) << "the category";
  // Two permissions through CatPath and two through CatJoint: the path's
  // records once, although the first call opened the tables.
  EXPECT_EQ(t["CatPermID="], 4);
  // One parent record, for the root web, even though the category has two permissions.
  EXPECT_EQ(t["CatParentWebId="], 1);
  EXPECT_EQ(t["PermID="], 1) << "the portal permission of the path's perm id";
  EXPECT_EQ(t["WebGroupsMemebership_SiteID="], 2);
  EXPECT_EQ(t["WebGroups_SiteID="], 1);
  EXPECT_EQ(opened_["CatPath"], 1);

  // The web groups do not depend on the site flag: with 0 the site groups disappear, while this
  // web's own group and member are still written.
  ASSERT_EQ(browse::GrbPutSecurity(hand, &other, T(kSite), T(kOtherWeb), 0, u""), 0);
  t = Tokens(other);
  EXPECT_EQ(t["CatPermID="], 0) << "a web without a portal category";
  EXPECT_EQ(t["SiteGroups_SiteID="], 0);
  EXPECT_EQ(t["WebGroupsMemebership_SiteID="], 1);
  EXPECT_EQ(t["WebGroups_SiteID="], 1);
  EXPECT_EQ(opened_["CatPath"], 1) << "nothing opened again";
}

}  // namespace
