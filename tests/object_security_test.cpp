// The security restore: the principals, memberships and permissions of a
// restored object as the request library receives them (through the scripted
// request library), with the target's lookups answered by the scripted ODBC
// driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/status.h"
#include "farm/channel/sps_request.h"
#include "farm/resource_dle.h"
#include "itemfs/object_security.h"
#include "itemfs/restore_context.h"
#include "itemfs/security_blocks.h"
#include "itemfs/v2b_context.h"
#include "platform/dynload.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"
#include "support/memento_rows.h"
#include "support/paths.h"
#include "support/request_recorder.h"
#include "support/sql_fixture.h"

namespace {

namespace tok = records::tok;
namespace sb = itemfs::secblock;
using itemfs::SecurityTexts;
using itemfs::SetText;
using records::SpsObject;
using testsupport::MementoRow;
using testsupport::RequestRecorder;
using testsupport::SqlScript;
using Rows = std::vector<MementoRow>;

// The value is kept at 64 bits because a role's permission mask can be wider than 32, as in (1 <<
// 40) | 7 below; just the token id is narrowed.
MementoRow Num(int id, uint64_t v) { return MementoRow::Number(uint32_t(id), v); }
MementoRow Txt(int id, wstr v) { return MementoRow::Text(uint32_t(id), std::move(v)); }

// These are the target's ids, which the scripted Sites and Webs lookups answer. The backup rows
// use the short text "{S}" for their site, so the two sides cannot be mistaken for each other.
const wstr kTargetSite = u"{7A1B2C3D-0000-4000-8000-000000000001}";
const wstr kTargetWeb = u"{7A1B2C3D-0000-4000-8000-000000000002}";

// Rows added to the returned rule must give their eight values in this column order. A caller that
// adds no row leaves an empty result, which Nothing uses to say that the login is unknown.
SqlScript::Rule& PrincipalResult(SqlScript::Rule& rule) {
  return rule.Result({"tp_ID:int", "tp_SiteID:uniqueidentifier", "tp_Login:nvarchar", "tp_Title:nvarchar",
                      "tp_Email:nvarchar", "tp_Notes:nvarchar", "tp_SiteAdmin:smallint", "tp_DomainGroup:smallint"});
}

// The records of a block, record by record.
std::vector<std::span<const uint8_t>> Split(const std::vector<uint8_t>& block, size_t offset, size_t bytes,
                                            size_t count) {
  // The spans point into the caller's block and copy nothing, so the block must outlive them.
  std::vector<std::span<const uint8_t>> out;
  // Stops before a record that would run past the end of the block. A short block therefore gives
  // fewer than count spans, and the size check in the test fails before anything is read out of
  // range.
  for (size_t k = 0; k < count && offset + (k + 1) * bytes <= block.size(); ++k)
    out.emplace_back(block.data() + offset + k * bytes, bytes);
  return out;
}

// Builds by hand the chain of structures the restore code walks: fh leads to hand_, which holds
// the device (dle_), the configuration and the V2B context, while ctx leads to the scripted SQL
// client. Requests made through the scripted library end in recorder. A test adds its SQL rules,
// calls Start, may switch the source model with SetSource, and then calls the code under test.
class SecurityTest : public testsupport::ScriptedClientTest {
 protected:
  void SetUp() override {
    ScriptedClientTest::SetUp();
    library_ = platform::LoadLibraryFrom(testsupport::LibDir() + "/lorquin-scripted", "lorquin.dll");
    ASSERT_TRUE(library_);
    // The library is loaded at run time, so its functions are found by export name. The casts must
    // agree with the real signatures, as the compiler cannot check them.
    setTarget_ = reinterpret_cast<void (*)(SpsRequest*)>(platform::GetProcAddress(library_, "LorquinSetTarget"));
    auto get = reinterpret_cast<GetSpsReqFn>(platform::GetProcAddress(library_, "GetSpsReq"));
    auto del = reinterpret_cast<DeleteSpsReqFn>(platform::GetProcAddress(library_, "DeleteSpsReq"));
    ASSERT_TRUE(setTarget_ && get && del);
    // The recorder is a member of the fixture, while the library holds a bare pointer to it.
    // TearDown takes the pointer back first, before the recorder is destroyed.
    setTarget_(&recorder);
    v = itemfs::NewV2BContext();
    v->request = get(u"job-7");
    v->deleteSpsReq = del;
    // Allocated zeroed with calloc, hence the free in TearDown. The account and credential set
    // here are expected unchanged in the recorded calls.
    cfg_ = static_cast<QD_CFG*>(std::calloc(1, sizeof(QD_CFG)));
    text::CopyTo(cfg_->logonAccount, 1024, u"DOM\\restorer");
    std::strcpy(cfg_->storedPassword, "enciphered-text");
    farm_.server_list = serverList_;
    farm_.site = site_;
    // 'G' is the default source and leads to the model with roles and role assignments; tests of
    // the 2003 model switch to '0' through SetSource.
    dle_.os_id = 'G';
    dle_.private_record = &farm_;
    hand_.dle = &dle_;
    hand_.cfg = cfg_;
    hand_.fsContext = v;
    // One allocation serves both fh and ctx: fh is its start and ctx is what ContextOfBlock
    // answers for the same pointer. Neither may be used once block_ is freed, so TearDown releases
    // the context before the block.
    block_ = std::calloc(1, itemfs::kObjectBlockBytes);
    fh = static_cast<_FILE_HAND_STRUCT*>(block_);
    ctx = itemfs::ContextOfBlock(block_);
    fh->hand = &hand_;
    fh->dblk = &dblk_;
    fh->objContext = ctx;
    ctx->client = &client;
  }
  void TearDown() override {
    // googletest runs TearDown even when an ASSERT in SetUp has ended it early, so setTarget_ and
    // ctx can still be null here.
    if (setTarget_) setTarget_(nullptr);
    // The client belongs to the fixture, not to the context, so it is detached before the context
    // is released.
    if (ctx) ctx->client = nullptr;
    itemfs::ReleaseObjectContext(ctx);
    std::free(block_);
    itemfs::ReleaseV2BContext(v);
    std::free(cfg_);
    ScriptedClientTest::TearDown();
  }

  // The lookups the tests have in common. Each test adds its own users and groups to the returned
  // script before handing it to Start.
  static SqlScript Base() {
    SqlScript s;
    s.Statement().Match("proc_GetVersion").Result({"Version:nvarchar"}).Row({"14.0.7015.1000"});
    s.Statement().Match("SystemVersion").Result({"Version:nvarchar"}).Row({"6.0.2.8165"});
    // The site collection and its root web, for both source models.
    s.Statement().Match("from Webs,Sites").Result({"FullUrl:nvarchar", "SiteId:uniqueidentifier"}).Row(
        {"sites/a", kTargetSite});
    s.Statement().Match("from Sites where FullUrl").Result({"Id:uniqueidentifier"}).Row({kTargetSite});
    s.Statement().Match("from Webs where FullUrl").Result({"Id:uniqueidentifier"}).Row({kTargetWeb});
    return s;
  }
  static void User(SqlScript& s, const wstr& login, int id) {
    // The rule answers just for this login as the second parameter. It is what turns a backup id
    // into a target id: with User(s, u"DOM\\ann", 101), ann's backup id 1 becomes 101 in members
    // and grants.
    PrincipalResult(s.Statement().Match("proc_SecGetPrincipalByLogin").Param(2, login))
        .Row({id, kTargetSite, login, "t", "e", nullptr, 0, 0});
  }
  static void Group(SqlScript& s, const wstr& title, int id, int missingTimes = 0) {
    // Plays a group that does not exist until a request has created it. With missingTimes 1, the
    // first lookup of the title gets an empty result and the next one gets the row with the id.
    if (missingTimes)
      s.Statement().Match("proc_SecGetSiteGroupByTitle").Param(2, title).Times(missingTimes).Result(
          {"ID:int", "Title:nvarchar"});
    s.Statement().Match("proc_SecGetSiteGroupByTitle").Param(2, title).Result({"ID:int", "Title:nvarchar"}).Row(
        {id, title});
  }
  // Whatever no rule answers is not there.
  static void Nothing(SqlScript& s) {
    // Neither rule names a parameter, so they fit any login and any title. They have to be added
    // after the User and Group rules, which would otherwise not get their turn.
    PrincipalResult(s.Statement().Match("proc_SecGetPrincipalByLogin"));
    s.Statement().Match("proc_SecGetSiteGroupByTitle").Result({"ID:int", "Title:nvarchar"});
  }

  // An object over the memento, its web unique unless told.
  std::unique_ptr<SpsObject> Object(memento& m, const Rows& rows, bool inherits = false) {
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. The
    // object is given the address of m, so the tests declare the memento before the object and it
    // is destroyed after it.
    EXPECT_EQ(testsupport::BuildMemento(m, rows), 0);
    auto o = std::make_unique<SpsObject>(&hand_, &m);
    o->site.FullUrl = u"http://srv/sites/a";
    o->web.FullUrl = u"sites/a";
    o->web.WebSiteId = u"{W}";
    // A web has its own permissions when its first unique ancestor is itself: "{W}" equals
    // WebSiteId and means unique, "{P}" differs and means inherited.
    o->web.FirstUniqueAncestorWebId = inherits ? u"{P}" : u"{W}";
    return o;
  }

  RequestRecorder recorder;
  itemfs::V2BContext* v = nullptr;
  _FILE_HAND_STRUCT* fh = nullptr;
  itemfs::RestoreObjectContext* ctx = nullptr;

 private:
  void* library_ = nullptr;
  void (*setTarget_)(SpsRequest*) = nullptr;
  QD_CFG* cfg_ = nullptr;
  // One name followed by zeros to the end of the array, so that a reader walking the list name by
  // name meets an empty one after web1.
  wchar serverList_[8] = {u'w', u'e', u'b', u'1', 0, 0};
  wchar site_[16] = u"http://web1/";
  FarmDlePrivate farm_{};
  GENERIC_DLE dle_{};
  FSYS_HAND_STRUCT hand_{};
  DBLK dblk_{};
  void* block_ = nullptr;

 protected:
  void SetSource(char osId) { dle_.os_id = osId; }
  void SetFile() { dblk_.blkType = kBlkFile; }
};

// Two users, two site groups, their memberships, two roles and three
// assignments (one of a principal the backup does not list).
Rows TopLevelSiteRows() {
  // Each record opens with its site id row, which separates it from the one before. The ids are
  // chosen for the checks: owner 1 is a user and owner 10 a group, role 6 has a bit above the low
  // 32, and principal 99 occurs in no user or group row.
  return {Txt(tok::tp_SiteID, u"{S}"), Num(tok::tp_User_ID, 1), Txt(tok::tp_Login, u"DOM\\ann"),
          Txt(tok::tp_User_Title, u"Ann"), Txt(tok::tp_Email, u"ann@x"),
          Txt(tok::tp_SiteID, u"{S}"), Num(tok::tp_User_ID, 2), Txt(tok::tp_Login, u"DOM\\bob"),
          Txt(tok::tp_User_Title, u"Bob"), Txt(tok::tp_Email, u"bob@x"),
          Txt(tok::SiteGroups_SiteID, u"{S}"), Num(tok::SiteGroups_ID, 10), Txt(tok::SiteGroups_Title, u"Owners"),
          Txt(tok::SiteGroups_Description, u"They own it"), Num(tok::SiteGroups_Owner, 1),
          Txt(tok::SiteGroups_SiteID, u"{S}"), Num(tok::SiteGroups_ID, 11), Txt(tok::SiteGroups_Title, u"Readers"),
          Txt(tok::SiteGroups_Description, u"They read"), Num(tok::SiteGroups_Owner, 10),
          Txt(tok::SiteGroupMembership_SiteID, u"{S}"), Num(tok::SiteGroup_ID, 10), Num(tok::SiteMemeber_ID, 1),
          Txt(tok::SiteGroupMembership_SiteID, u"{S}"), Num(tok::SiteGroup_ID, 11), Num(tok::SiteMemeber_ID, 2),
          Txt(tok::RolesSiteID, u"{S}"), Num(tok::RolesRoleId, 5), Num(tok::RolesPermMask, 0x21),
          Txt(tok::RolesTitle, u"Read"), Txt(tok::RolesDescription, u"Can read"),
          Txt(tok::RolesSiteID, u"{S}"), Num(tok::RolesRoleId, 6), Num(tok::RolesPermMask, (uint64_t(1) << 40) | 7),
          Txt(tok::RolesTitle, u"Wide"), Txt(tok::RolesDescription, u"Beyond 32 bits"),
          Txt(tok::RoleAssignmentSiteID, u"{S}"), Num(tok::RoleAssignmentRoleId, 5), Num(tok::PrincipalId, 1),
          Txt(tok::RoleAssignmentSiteID, u"{S}"), Num(tok::RoleAssignmentRoleId, 6), Num(tok::PrincipalId, 11),
          Txt(tok::RoleAssignmentSiteID, u"{S}"), Num(tok::RoleAssignmentRoleId, 5), Num(tok::PrincipalId, 99)};
}

// Follows the backup's ids to the target's: users 1 and 2 become 101 and 102, groups 10 and 11
// become 210 and 211. Role ids stay as they were.
TEST_F(SecurityTest, StagedTopLevelSiteSendsPrincipalsMembersThenItsPermissions) {
  SqlScript s = Base();
  User(s, u"DOM\\ann", 101);
  User(s, u"DOM\\bob", 102);
  Group(s, u"Owners", 210);
  Group(s, u"Readers", 211);
  Nothing(s);
  Start(s);
  memento m(nullptr);
  auto o = Object(m, TopLevelSiteRows());
  // Must come before SetObjectSecurity, since it fills the client's caches from the memento: two
  // users and two groups make four objects, and the two membership rows make two map entries.
  ASSERT_EQ(itemfs::PrepareSiteRestore(fh, ctx, o.get()), 0);
  EXPECT_EQ(client.objectIdCache.size(), 4u);
  EXPECT_EQ(client.groupMemberMap.size(), 2u);
  ctx->objectKind = itemfs::kKindTopLevelSite;
  ASSERT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), 0);

  // Users (4) and groups (5) go before members (6), because a member record carries the target ids
  // of both sides. The web permissions (1) come last, as their grants name the same principals.
  EXPECT_EQ(recorder.Codes(), (std::vector<uint32_t>{4, 4, 5, 5, 6, 1}));
  for (const auto& c : recorder.calls) {
    EXPECT_EQ(c.flag, 1u);
    EXPECT_EQ(c.target, u"web1");
    EXPECT_EQ(c.account, u"DOM\\restorer");
    EXPECT_EQ(c.credential, "enciphered-text");
  }
  const auto users = recorder.OfCode(itemfs::kOpAddUser);
  ASSERT_EQ(users.size(), 2u);
  ASSERT_EQ(users[1].block.size(), sb::principal::kBytes);
  EXPECT_EQ(sb::ReadU32(users[1].block, sb::principal::kMarker), 1u);
  EXPECT_EQ(sb::ReadText(users[1].block, sb::principal::kSiteUrl), u"http://web1/sites/a");
  EXPECT_EQ(sb::ReadText(users[1].block, sb::principal::kLogin), u"DOM\\bob");
  EXPECT_EQ(sb::ReadText(users[1].block, sb::principal::kEmail), u"bob@x");
  EXPECT_EQ(sb::ReadText(users[1].block, sb::principal::kTitle), u"Bob");
  // Bob's rows hold no notes and the target's answer has a null in that column, so this text comes
  // from neither of them.
  EXPECT_EQ(sb::ReadText(users[1].block, sb::principal::kNotes), u"notes");
  const auto groups = recorder.OfCode(itemfs::kOpAddSiteGroup);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(sb::ReadText(groups[1].block, sb::principal::kTitle), u"Readers");
  EXPECT_EQ(sb::ReadText(groups[1].block, sb::principal::kNotes), u"They read");
  // The owner is sent with its backup id, 1 and not 101. The flag beside it tells whether that id
  // is a user's or a group's.
  EXPECT_EQ(sb::ReadU32(groups[0].block, sb::principal::kOwnerId), 1u);
  EXPECT_EQ(sb::ReadU32(groups[0].block, sb::principal::kOwnerIsUser), 1u);  // owner 1 is a user
  EXPECT_EQ(sb::ReadU32(groups[1].block, sb::principal::kOwnerIsUser), 0u);  // owner 10 is a group

  const auto members = recorder.OfCode(itemfs::kOpAddGroupMembers);
  ASSERT_EQ(members.size(), 1u);
  // Word 7 counts the member records. Both memberships travel in one request although they belong
  // to different groups.
  EXPECT_EQ(members[0].words[7], 2u);
  EXPECT_EQ(members[0].texts[0], u"http://web1/sites/a");
  const auto records = Split(members[0].block, 0, sb::member::kBytes, 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(members[0].block.size(), 2 * sb::member::kBytes);
  EXPECT_EQ(sb::ReadU32(records[0], sb::member::kGroupId), 210u);
  EXPECT_EQ(sb::ReadU32(records[0], sb::member::kMemberId), 101u);
  EXPECT_EQ(sb::ReadU32(records[1], sb::member::kGroupId), 211u);
  EXPECT_EQ(sb::ReadU32(records[1], sb::member::kMemberId), 102u);

  const auto web = recorder.OfCode(itemfs::kOpWebPermissions);
  ASSERT_EQ(web.size(), 1u);
  const auto& w = web[0].words;
  EXPECT_EQ(w[4], 1u);  // unique
  ASSERT_EQ(w[5], 2u);  // roles
  ASSERT_EQ(w[6], 2u);  // grants: the principal the backup does not list is left out
  EXPECT_EQ(web[0].texts, (std::vector<wstr>{u"http://web1/sites/a", u"", u""}));
  // The roles come first and the grants follow directly, with no header between them. A reader
  // needs the counts in words 5 and 6 to find where the grants begin, here at 2 * role::kBytes.
  ASSERT_EQ(web[0].block.size(), 2 * sb::role::kBytes + 2 * sb::grant::kBytes);
  const auto roles = Split(web[0].block, 0, sb::role::kBytes, 2);
  EXPECT_EQ(sb::ReadU32(roles[0], sb::role::kPermMask), 0x21u);
  EXPECT_EQ(sb::ReadText(roles[0], sb::role::kTitle), u"Read");
  EXPECT_EQ(sb::ReadText(roles[0], sb::role::kDescription), u"Can read");
  EXPECT_EQ(sb::ReadU32(roles[0], sb::role::kRoleId), 5u);
  // The mask (1 << 40) | 7 does not fit the 32-bit field: bit 40 is dropped, 7 is left, and the
  // loss is logged without failing the restore.
  EXPECT_EQ(sb::ReadU32(roles[1], sb::role::kPermMask), 7u);  // the low 32 bits
  EXPECT_TRUE(Logged("permission bits beyond 32"));
  const auto grants = Split(web[0].block, 2 * sb::role::kBytes, sb::grant::kBytes, 2);
  // Kind 2 is a grant to a user and kind 1 a grant to a group. The name is the login for a user
  // and the title for a group, and just the group fills the second text, with its description.
  EXPECT_EQ(sb::ReadU32(grants[0], sb::grant::kKind), 2u);
  EXPECT_EQ(sb::ReadU32(grants[0], sb::grant::kTargetId), 101u);
  EXPECT_EQ(sb::ReadU32(grants[0], sb::grant::kRoleOrGroupId), 5u);
  EXPECT_EQ(sb::ReadText(grants[0], sb::grant::kName), u"DOM\\ann");
  EXPECT_EQ(sb::ReadText(grants[0], sb::grant::kSecondText), u"");
  EXPECT_EQ(sb::ReadU32(grants[1], sb::grant::kKind), 1u);
  EXPECT_EQ(sb::ReadU32(grants[1], sb::grant::kTargetId), 211u);
  EXPECT_EQ(sb::ReadU32(grants[1], sb::grant::kRoleOrGroupId), 6u);
  EXPECT_EQ(sb::ReadText(grants[1], sb::grant::kName), u"Readers");
  EXPECT_EQ(sb::ReadText(grants[1], sb::grant::kSecondText), u"They read");
}

TEST_F(SecurityTest, AMissingGroupAndItsMissingMemberGroupAreCreatedFirst) {
  SqlScript s = Base();
  // Each title is missing once and then found, so the expected course is: Lost is not there, gets
  // its request and is found as 320; its member Lost too goes the same way and becomes 321.
  Group(s, u"Lost", 320, 1);
  Group(s, u"Lost too", 321, 1);
  Nothing(s);
  Start(s);
  // The cache is filled by hand here in place of PrepareSiteRestore. It holds backup ids, so the
  // assignment to principal 20 leads to the title Lost, and the map entry 20 to 21 leads on to its
  // member.
  client.CacheObject(20, u"Lost", sqlclient::kCachedSiteGroup, u"first", 1, u"", u"", 0, 0, nullptr);
  client.CacheObject(21, u"Lost too", sqlclient::kCachedSiteGroup, u"second", 1, u"", u"", 0, 0, nullptr);
  client.groupMemberMap.emplace(20, 21);
  memento m(nullptr);
  auto o = Object(m, {Txt(tok::RoleAssignmentSiteID, u"{S}"), Num(tok::RoleAssignmentRoleId, 5),
                      Num(tok::PrincipalId, 20)});
  SecurityTexts t{u"http://web1/sites/a", kTargetSite, kTargetWeb, u"", u""};
  ASSERT_EQ(itemfs::RestoreItemPermissions(itemfs::kOpWebPermissions, fh, ctx, o.get(), t, 0, false), 0);
  // The membership can go out once both groups have target ids, thus after both group requests.
  // The grant needs 320 as well, which puts the web permissions at the end.
  EXPECT_EQ(recorder.Codes(), (std::vector<uint32_t>{5, 5, 6, 1}));
  EXPECT_EQ(sb::ReadText(recorder.calls[0].block, sb::principal::kTitle), u"Lost");
  EXPECT_EQ(sb::ReadText(recorder.calls[1].block, sb::principal::kTitle), u"Lost too");
  const auto& member = recorder.calls[2].block;
  EXPECT_EQ(sb::ReadU32(member, sb::member::kGroupId), 320u);
  EXPECT_EQ(sb::ReadU32(member, sb::member::kMemberId), 321u);
  EXPECT_EQ(sb::ReadU32(recorder.calls[3].block, sb::grant::kTargetId), 320u);
}

TEST_F(SecurityTest, AGroupPresentByTitleIsReusedAndACycleOfGroupsEnds) {
  SqlScript s = Base();
  Group(s, u"Here", 400);
  // A is found after its request, then missing when B's members are looked at.
  s.Statement().Match("proc_SecGetSiteGroupByTitle").Param(2, u"A").Times(1).Result({"ID:int", "Title:nvarchar"}).Row(
      {401, u"A"});
  // A's second lookup is empty on purpose. Were A found again, reuse by title alone would end the
  // cycle, and the test would not show that a group already being worked on is left alone.
  Group(s, u"A", 401, 1);
  Group(s, u"B", 402, 1);
  Nothing(s);
  Start(s);
  client.CacheObject(30, u"A", sqlclient::kCachedSiteGroup, u"", 1, u"", u"", 0, 0, nullptr);
  client.CacheObject(31, u"B", sqlclient::kCachedSiteGroup, u"", 1, u"", u"", 0, 0, nullptr);
  client.CacheObject(32, u"Here", sqlclient::kCachedSiteGroup, u"", 1, u"", u"", 0, 0, nullptr);
  client.groupMemberMap.emplace(30, 31);
  client.groupMemberMap.emplace(31, 30);  // B holds A again
  client.groupMemberMap.emplace(30, 32);
  SecurityTexts t{u"http://web1/sites/a", kTargetSite, kTargetWeb, u"", u""};
  // The answer is the target's id for A, 401, not the backup id 30 that was passed in.
  EXPECT_EQ(itemfs::AddSiteGroups(fh, client, 30, 1, u"A", u"", t, nullptr), 401);
  EXPECT_EQ(recorder.Codes(), (std::vector<uint32_t>{5, 5, 6}));  // A, B; B's member A is on the path
  EXPECT_TRUE(Logged("Site Group(Here) at the top level site already exists."));
  // There is a single member request, for A, with B (402) and the existing group Here (400). B's
  // one member was A, which is skipped, so B has nothing to send.
  ASSERT_EQ(recorder.calls[2].words[7], 2u);
  EXPECT_EQ(sb::ReadU32(recorder.calls[2].block, sb::member::kMemberId), 402u);
  EXPECT_EQ(sb::ReadU32(std::span(recorder.calls[2].block).subspan(sb::member::kBytes), sb::member::kMemberId),
            400u);
}

// Kind 3 is an error for a '0' source but not for a 'G' source, where a folder item and a document
// with a file block both answer 0 without sending a request.
TEST_F(SecurityTest, ObjectKindsOutsideTheModel) {
  Start(Base());
  memento m(nullptr);
  auto o = Object(m, {});
  ctx->objectKind = 3;
  SetSource('0');
  EXPECT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), itemfs::kUnknownSecurityObject);
  EXPECT_TRUE(Logged("Failed to set the security on an unkown type 3"));
  SetSource('G');
  o->item.tp_ContentType = u"Folder";
  EXPECT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), 0);
  o->item.tp_ContentType = u"Document";
  SetFile();
  EXPECT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), 0);
  EXPECT_TRUE(recorder.calls.empty());
  // A null file handle is refused with its own status, distinct from the one for an unknown kind.
  EXPECT_EQ(itemfs::SetObjectSecurity(nullptr, ctx, o.get(), 0, 0), status::kBadParameter);
}

TEST_F(SecurityTest, FailingWebPermissionsAnswerBySiteKind) {
  Start(Base());
  SetSource('0');
  // The recorder answers 5 to web permission requests. The caller does not get that 5: it is
  // replaced by a code chosen by object kind, top-level site or site, and for a site the code is
  // the same in both source models.
  recorder.answers[itemfs::kOpWebPermissions] = 5;
  memento m(nullptr);
  auto o = Object(m, {}, true);
  ctx->objectKind = itemfs::kKindTopLevelSite;
  EXPECT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), itemfs::kTopLevelSiteSecurityFailed);
  ctx->objectKind = itemfs::kKindSite;
  EXPECT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), itemfs::kSiteSecurityFailed);
  SetSource('G');
  EXPECT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), itemfs::kSiteSecurityFailed);
  // With the scripted answer gone, the same call on the same objects succeeds, so an earlier
  // failure leaves nothing behind that blocks a retry.
  recorder.answers.clear();
  EXPECT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), 0);
}

// ---- the 2003 model ----------------------------------------------------------------------

TEST_F(SecurityTest, An2003WebInheritsOrHasNoWebGroups) {
  Start(Base());
  SetSource('0');
  memento m(nullptr);
  auto inheriting = Object(m, {}, true);
  EXPECT_EQ(itemfs::SPSecurity::ReadSecurityData(fh, ctx, inheriting.get(), u"http://web1/sites/a", kTargetSite,
                                                  u"sub"),
            0);
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].code, 1u);
  EXPECT_EQ(recorder.calls[0].flag, 0u);
  EXPECT_EQ(recorder.calls[0].words, std::vector<uint32_t>(9, 0));
  EXPECT_TRUE(recorder.calls[0].block.empty());
  EXPECT_EQ(recorder.calls[0].texts, (std::vector<wstr>{u"http://web1/sites/a", u"sub", u""}));

  recorder.calls.clear();
  memento m2(nullptr);
  auto unique = Object(m2, {Txt(tok::tp_SiteID, u"{S}"), Num(tok::tp_User_ID, 1)});
  EXPECT_EQ(itemfs::SPSecurity::ReadSecurityData(fh, ctx, unique.get(), u"u", kTargetSite, u"w"), 0);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(Logged("SPSecurity :: Error Data Corruption in reading Security Data , Not trying to set security"));
}

TEST_F(SecurityTest, An2003WebSendsItsGroupsCachedMembersAndAcl) {
  SqlScript s = Base();
  User(s, u"DOM\\ann", 101);
  Nothing(s);
  Start(s);
  SetSource('0');
  client.CacheObject(1, u"DOM\\ann", sqlclient::kCachedUser, u"", 0, u"a@x", u"Ann", 0, 0, nullptr);
  memento m(nullptr);
  // Two memberships of web group 3: member 1 is cached as ann, member 77 is not cached. The second
  // is dropped, which is why one grant is expected below.
  auto o = Object(m, {Txt(tok::WebGroups_SiteID, u"{S}"), Num(tok::WebGroups_ID, 3),
                      Txt(tok::WebGroups_Title, wstr(300, u't')), Txt(tok::WebGroups_Description, u"d"),
                      Txt(tok::WebGroupsMemebership_SiteID, u"{S}"), Num(tok::WebGroup_ID, 3),
                      Num(tok::WebMemeber_ID, 1), Txt(tok::WebGroupsMemebership_SiteID, u"{S}"),
                      Num(tok::WebGroup_ID, 3), Num(tok::WebMemeber_ID, 77)});
  // A marker byte inside the ACL. It is looked for again at the same offset behind the web group
  // and the grant, which proves where the ACL starts in the block.
  o->web.WebsACL[100] = 0x5A;
  ASSERT_EQ(itemfs::SPSecurity::ReadSecurityData(fh, ctx, o.get(), u"http://web1/sites/a", kTargetSite, u"w"), 0);
  ASSERT_EQ(recorder.calls.size(), 1u);
  const auto& c = recorder.calls[0];
  // Words 6 and 7 agree with the one grant and the one web group in the block, and word 8 is the
  // length of the ACL that closes it.
  EXPECT_EQ(c.words, (std::vector<uint32_t>{0, 0, 0, 0, 1, 0, 1, 1, 4096}));
  ASSERT_EQ(c.block.size(), sb::webgroup::kBytes + sb::grant::kBytes + 4096);
  EXPECT_EQ(sb::ReadText(c.block, sb::webgroup::kTitle), wstr(255, u't'));  // cut to its field
  // The web group keeps its backup id 3, and the grant refers to it by that id. Just the member's
  // id is replaced, 1 by 101.
  EXPECT_EQ(sb::ReadU32(c.block, sb::webgroup::kId), 3u);
  std::span<const uint8_t> grant(c.block.data() + sb::webgroup::kBytes, sb::grant::kBytes);
  EXPECT_EQ(sb::ReadU32(grant, sb::grant::kTargetId), 101u);
  EXPECT_EQ(sb::ReadU32(grant, sb::grant::kRoleOrGroupId), 3u);
  EXPECT_EQ(c.block[sb::webgroup::kBytes + sb::grant::kBytes + 100], 0x5A);
}

TEST_F(SecurityTest, An2003ListAclIsMappedWithinItsBytes) {
  SqlScript s = Base();
  User(s, u"DOM\\ann", 101);
  Nothing(s);
  Start(s);
  SetSource('0');
  client.CacheObject(1, u"DOM\\ann", sqlclient::kCachedUser, u"", 0, u"", u"", 0, 0, nullptr);
  memento m(nullptr);
  auto o = Object(m, {});
  ctx->objectKind = itemfs::kKindList;
  o->list.tp_ReadSecurity = 1;
  o->list.tp_WriteSecurity = 2;
  o->list.tp_ACLSize = 4096;
  o->web.AnonymousPermMask = 0x1234;
  uint8_t* acl = o->list.tp_ACL;
  // The first byte decides whether there is an ACL at all. The second half of the test clears it
  // and leaves tp_ACLSize at 4096, yet no block is sent and word 4 becomes 0.
  acl[0] = 1;
  const uint32_t claimed = 600;
  std::memcpy(acl + sb::kAclCountOffset, &claimed, 4);
  // Writes the principal id into the first four bytes of an entry. memcpy is used since the ACL is
  // a plain byte array with no promise of alignment for an int32_t.
  auto put = [&](uint32_t entry, int32_t principal) {
    std::memcpy(acl + sb::kAclEntriesOffset + entry * sb::kAclEntryBytes, &principal, 4);
  };
  put(0, 1);
  put(1, 7);  // not cached: keeps its backup id
  // The last slot that may be mapped. The count stored in the ACL is the data's own claim, so the
  // mapping has to be bounded by kAclMaxEntries as well; this entry checks that the bound does not
  // stop one short.
  put(sb::kAclMaxEntries - 1, 1);
  ASSERT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), 0);
  ASSERT_EQ(recorder.calls.size(), 1u);
  const auto& c = recorder.calls[0];
  EXPECT_EQ(c.code, 2u);
  EXPECT_EQ(c.flag, 0u);
  // Words 1 and 2 are the list's read and write security, word 3 the web's anonymous mask, word 4
  // tells that an ACL is present, and word 8 gives its size.
  EXPECT_EQ(c.words, (std::vector<uint32_t>{0, 1, 2, 0x1234, 1, 0, 0, 0, 4096}));
  EXPECT_EQ(c.texts[0], u"http://web1/");
  ASSERT_EQ(c.block.size(), 4096u);
  auto at = [&](uint32_t entry) { return sb::ReadU32(c.block, sb::kAclEntriesOffset + entry * sb::kAclEntryBytes); };
  EXPECT_EQ(at(0), 101u);
  EXPECT_EQ(at(1), 7u);
  EXPECT_EQ(at(sb::kAclMaxEntries - 1), 101u);
  EXPECT_EQ(sb::ReadU32(c.block, sb::kAclCountOffset), 600u);  // the ACL travels as it was read

  // Without an ACL nothing follows.
  recorder.calls.clear();
  acl[0] = 0;
  ASSERT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 0, 0), 0);
  EXPECT_TRUE(recorder.calls[0].block.empty());
  EXPECT_EQ(recorder.calls[0].words[4], 0u);
}

TEST_F(SecurityTest, APortalAreaSendsItsEntriesUnlessItInherits) {
  Start(Base());
  SetSource('0');
  memento m(nullptr);
  // The category and its inherit flag come once, and each PermID row then opens a new entry. Here
  // there are two, one for a user and one for a group.
  auto o = Object(m, {Txt(tok::CatID_Category, u"{C}"), Num(tok::InheritSecurity, 0), Num(tok::PermID, 1),
                      Num(tok::UserGroupID, 44), Num(tok::PortalMask, 9), Num(tok::MemberIsUser, 1),
                      Num(tok::PermID, 2), Num(tok::UserGroupID, 45), Num(tok::PortalMask, 3),
                      Num(tok::MemberIsUser, 0)});
  ctx->objectKind = itemfs::kKindSite;
  // The 1 as fourth argument selects the portal area: the same kind of object now gives request 33
  // instead of web permissions.
  ASSERT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 1, 0), 0);
  ASSERT_EQ(recorder.Codes(), std::vector<uint32_t>{33});
  const auto& c = recorder.calls[0];
  EXPECT_EQ(c.flag, 0u);
  // The second word counts the entries. The ids 44 and 45 are not looked up on the target; 44 is
  // expected in the block just as the backup had it.
  EXPECT_EQ(c.words, (std::vector<uint32_t>{0, 2}));
  ASSERT_EQ(c.block.size(), 2 * sb::portal::kBytes);
  EXPECT_EQ(sb::ReadU32(c.block, sb::portal::kKind), sb::kPortalMemberUser);
  EXPECT_EQ(sb::ReadU32(c.block, sb::portal::kUserGroupId), 44u);
  EXPECT_EQ(sb::ReadU32(c.block, sb::portal::kMask), 9u);
  EXPECT_EQ(sb::ReadU32(c.block, sb::portal::kBytes + sb::portal::kKind), sb::kPortalMemberGroup);
  recorder.answers[33] = 1;
  EXPECT_EQ(itemfs::SetObjectSecurity(fh, ctx, o.get(), 1, 0), itemfs::kSiteSecurityFailed);
}

// ---- item permissions and folders --------------------------------------------------------------

TEST_F(SecurityTest, TheFolderRestoredLastIsTheStateOfItsContainer) {
  Start(Base());
  memento m(nullptr);
  auto o = Object(m, {});
  SecurityTexts t{u"http://web1/sites/a", kTargetSite, kTargetWeb, u"docs", u"{L}"};
  o->list.tp_ScopeId = u"{LIST-SCOPE}";
  // SharePoint content type ids build on their parent's: 0x0120 is a folder and 0x0101 a document,
  // so this item counts as a folder.
  o->item.tp_ContentTypeId = u"0x012000AB";
  for (const char16_t* leaf : {u"F1", u"F2"}) {
    SetText(ctx->parentPath, u"sites/a/Docs");
    SetText(ctx->leafName, leaf);
    // Each folder gets a scope of its own, different from the list's. Items restored later are
    // compared with the scope remembered for their folder.
    o->doc.ItemScopeId = wstr(u"{SCOPE-") + leaf + u"}";
    ASSERT_EQ(itemfs::RestoreItemPermissions(itemfs::kOpItemPermissions, fh, ctx, o.get(), t, 8, false), 0);
  }
  EXPECT_TRUE(Logged("Removing item sites/a/Docs/F1 from container."));
  // Both folders lie in the same container, so F2 takes the place of F1 and does not stand beside
  // it. The map holds one entry for the container.
  ASSERT_EQ(client.permissionMap.size(), 1u);
  EXPECT_EQ(client.permissionMap.begin()->second.key.s1, u"F2");
  EXPECT_EQ(client.permissionMap.begin()->second.scope, u"{SCOPE-F2}");

  // An item of F2 with F2's scope inherits; one with the first folder's has its own.
  recorder.calls.clear();
  o->item.tp_ContentTypeId = u"0x0101";
  SetText(ctx->parentPath, u"sites/a/Docs/F2");
  SetText(ctx->leafName, u"a.doc");
  o->doc.ItemScopeId = u"{SCOPE-F2}";
  ASSERT_EQ(itemfs::RestoreItemPermissions(itemfs::kOpItemPermissions, fh, ctx, o.get(), t, 9, false), 0);
  o->doc.ItemScopeId = u"{SCOPE-F1}";
  ASSERT_EQ(itemfs::RestoreItemPermissions(itemfs::kOpItemPermissions, fh, ctx, o.get(), t, 9, false), 0);
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0].words[0], 9u);
  // Word 4 is the unique flag: 0 where the item's scope equals the remembered {SCOPE-F2}, 1 where
  // it is {SCOPE-F1}. Word 0 is the item id passed in.
  EXPECT_EQ(recorder.calls[0].words[4], 0u);
  EXPECT_EQ(recorder.calls[1].words[4], 1u);
  EXPECT_EQ(recorder.calls[0].texts, (std::vector<wstr>{u"http://web1/sites/a", u"docs", u"{L}"}));

  // Deferred: parked in the context, nothing sent.
  recorder.calls.clear();
  // The last argument defers the request. The item still has {SCOPE-F1} from the step before,
  // which is why the parked record is marked unique.
  ASSERT_EQ(itemfs::RestoreItemPermissions(itemfs::kOpItemPermissions, fh, ctx, o.get(), t, 0, true), 0);
  EXPECT_TRUE(recorder.calls.empty());
  ASSERT_NE(v->pendingPermission, nullptr);
  EXPECT_EQ(v->pendingPermission->unique, 1u);
}

// Five different digits make the order readable from the result: the fourth text comes first,
// followed by the third, fifth, second and first.
TEST(SixStringRecord, TheSixthJoinsTheOthersFourthFirst) {
  const sqlclient::SixStringRecord r(u"1", u"2", u"3", u"4", u"5");
  EXPECT_EQ(r.s6, u"43521");
}

}  // namespace
