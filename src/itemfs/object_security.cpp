// The security restore: principals, memberships and permissions of restored
// objects, handed to the request library.
#include "itemfs/object_security.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "farm/channel/sps_request.h"
#include "itemfs/restore_context.h"
#include "itemfs/security_blocks.h"
#include "itemfs/v2b_context.h"
#include "records/spsobject.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

namespace {

namespace sb = secblock;
using records::SpsObject;
using sqlclient::kCachedSiteGroup;
using sqlclient::kCachedUser;
using sqlclient::kNotCached;
using sqlclient::ObjectIdCacheEntry;
using sqlclient::ODBCClient;

constexpr const char* kSource = "spsv2b_wtobj";
// Written into the notes slot of a user's block; a site group's block carries its description in
// the same slot.
constexpr wchar kNotesText[] = u"notes";

std::string U8(wview t) { return text::ToUtf8(t); }

// Null is passed on rather than followed, here and in DleOf, so the helpers below can be called
// with a handle that has no file system part.
FSYS_HAND_STRUCT* FsHandleOf(const _FILE_HAND_STRUCT* h) { return h ? h->hand : nullptr; }
const GENERIC_DLE* DleOf(const _FILE_HAND_STRUCT* h) {
  const FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  return fs ? fs->dle : nullptr;
}
bool IsStagedSource(const _FILE_HAND_STRUCT* h) { return DleOsId(DleOf(h)) == kOsIdStaged; }
// Becomes the first argument of Request31: 1 for a 'G' source and 0 for a 2003 source.
uint32_t StagedFlag(const _FILE_HAND_STRUCT* h) { return IsStagedSource(h) ? 1u : 0u; }

// The client that the object's lookups use: its own, else the handle's.
ODBCClient* ClientOf(const _FILE_HAND_STRUCT* h, const RestoreObjectContext* ctx) {
  // The context's client wins over the handle's; null comes back when neither is there, and
  // callers must test for it before any lookup.
  if (ctx && ctx->client) return ctx->client;
  const V2BContext* v = V2BContextOf(FsHandleOf(h));
  return v ? v->client : nullptr;
}

// The nine words of Request31 after the operation code, 1-based as named.
struct Words {
  // The words start at zero, so one that a caller does not set is sent as 0. The operator takes 1
  // to 9 and does not check: w[8] fills the array element 7.
  uint32_t w[9] = {};
  uint32_t& operator[](int n) { return w[n - 1]; }
};

// The request object of the handle with the texts every request carries:
// the DLE's request target, the job's account and its stored credential.
struct JobRequest {
  SpsRequest* request = nullptr;  // null: no request object
  wstr target, account;
  std::string credential;
};
// The texts are filled only when there is a request object; callers therefore test request first
// and do not read the other fields when it is null.
JobRequest JobRequestOf(const _FILE_HAND_STRUCT* h) {
  JobRequest r;
  const FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  const V2BContext* v = V2BContextOf(fs);
  if (!v || !v->request) return r;
  r.request = v->request;
  r.target = wstr(DeviceOf(DleOf(h)).requestTarget);
  r.account = wstr(LogonAccount(fs));
  r.credential = std::string(StoredPassword(fs));
  return r;
}
// An empty block is sent as a null pointer with size 0, so the request does not depend on what
// data() gives for an empty vector.
const uint8_t* DataOf(const std::vector<uint8_t>& block) { return block.empty() ? nullptr : block.data(); }

// One Request31 with the job's texts. No request object: kNoRequestObject.
int32_t Send31(_FILE_HAND_STRUCT* h, uint32_t flag, uint32_t code, Words words, const wstr& t1, const wstr& t2,
               const wstr& t3, const std::vector<uint8_t>& block) {
  // The texts are fetched anew for each request, and j must live until the call returns because
  // the request gets pointers into its strings.
  const JobRequest j = JobRequestOf(h);
  if (!j.request) return kNoRequestObject;
  const uint32_t* w = words.w;
  return static_cast<int32_t>(j.request->Request31(flag, j.target.c_str(), j.account.c_str(), j.credential.c_str(),
                                                   code, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8],
                                                   t1.c_str(), t2.c_str(), t3.c_str(),
                                                   static_cast<uint32_t>(block.size()), DataOf(block)));
}

// The principal block of a user or of a site group.
std::vector<uint8_t> UserBlock(const wstr& siteUrl, const ObjectIdCacheEntry& user) {
  // One record of principal::kBytes. Of the cache entry just the name, email and title are read,
  // so a caller may pass an entry with no more than these filled.
  std::vector<uint8_t> b;
  sb::RecordWriter r(b, sb::principal::kBytes);
  r.U32(sb::principal::kMarker, 1);
  r.Text(sb::principal::kSiteUrl, siteUrl);
  r.Text(sb::principal::kLogin, user.name);
  r.Text(sb::principal::kEmail, user.email);
  r.Text(sb::principal::kTitle, user.title);
  r.Text(sb::principal::kNotes, kNotesText);
  return b;
}
// The same record layout as a user's block, but with no login or email and with the owner added.
// The last word says how to read the owner id: 1 for a user, 0 otherwise.
std::vector<uint8_t> GroupBlock(const wstr& siteUrl, const wstr& title, const wstr& description, int32_t owner,
                                bool ownerIsUser) {
  std::vector<uint8_t> b;
  sb::RecordWriter r(b, sb::principal::kBytes);
  r.U32(sb::principal::kMarker, 1);
  r.Text(sb::principal::kSiteUrl, siteUrl);
  r.Text(sb::principal::kTitle, title);
  r.Text(sb::principal::kNotes, description);
  r.U32(sb::principal::kOwnerId, static_cast<uint32_t>(owner));
  r.U32(sb::principal::kOwnerIsUser, ownerIsUser ? 1 : 0);
  return b;
}

// Adds one record to the end of the block, so a caller can gather many members for a single
// request; it must count them itself, since the count travels in a separate word.
void AppendMember(std::vector<uint8_t>& block, const wstr& siteUrl, int32_t groupId, int32_t memberId) {
  sb::RecordWriter r(block, sb::member::kBytes);
  r.Text(sb::member::kSiteUrl, siteUrl);
  r.U32(sb::member::kGroupId, static_cast<uint32_t>(groupId));
  r.U32(sb::member::kMemberId, static_cast<uint32_t>(memberId));
}

// The last id is a role in the 'G' model and a web group in the 2003 model. The second text is
// written for site groups alone, from the description.
void AppendGrant(std::vector<uint8_t>& block, const ObjectIdCacheEntry& principal, int32_t targetId,
                 int32_t roleOrGroupId) {
  sb::RecordWriter r(block, sb::grant::kBytes);
  r.U32(sb::grant::kKind, static_cast<uint32_t>(principal.kind));
  r.U32(sb::grant::kTargetId, static_cast<uint32_t>(targetId));
  r.U32(sb::grant::kRoleOrGroupId, static_cast<uint32_t>(roleOrGroupId));
  r.Text(sb::grant::kName, principal.name);
  if (principal.kind == kCachedSiteGroup) r.Text(sb::grant::kSecondText, principal.description);
}

// The object's lookups of principals at the target. The records carry
// fixed text buffers: kept off the stack.
bool FindUser(ODBCClient& c, const wstr& siteId, const wstr& login, int32_t* id) {
  // A record that cannot be allocated counts as not found. On failure *id is left alone, so the
  // value the caller put there before the call is what it sees afterwards; FindGroup keeps the
  // same rule.
  std::unique_ptr<sqlclient::PrincipalInfo> p(new (std::nothrow) sqlclient::PrincipalInfo());
  if (!p || c.CheckForUserInfo(siteId, login, *p) != 0) return false;
  *id = static_cast<int32_t>(p->principalId);
  return true;
}
bool FindGroup(ODBCClient& c, const wstr& siteId, const wstr& title, int32_t* id) {
  std::unique_ptr<sqlclient::SiteGroupInfo> g(new (std::nothrow) sqlclient::SiteGroupInfo());
  if (!g || c.GetSiteGroupByTitle(siteId, title, *g) != 0) return false;
  *id = static_cast<int32_t>(g->groupId);
  return true;
}

// A folder is known by its content type's name or by the first six characters of the content type
// id. A type derived from Folder, such as 0x012001, matches by the prefix even under another name,
// while a document's 0x0101 does not. The size is tested first, so a shorter or empty id is no
// match.
bool IsFolder(const SpsObject& o) {
  static constexpr wchar kFolderCt[] = u"0x0120";
  const wstr& id = o.item.tp_ContentTypeId;
  return text::EqualsI(o.item.tp_ContentType, u"Folder") ||
         (id.size() >= 6 && text::EqualsI(wview(id).substr(0, 6), kFolderCt));
}

// The web inherits its permissions when its first unique ancestor is
// another web.
bool WebInherits(const SpsObject& o) { return !text::EqualsI(o.web.WebSiteId, o.web.FirstUniqueAncestorWebId); }

// The target principal of a cached backup principal, created at the target
// first when it is not there. kNotCached when it is not cached; an id of 0
// or -1 when it could not be made.
int32_t EnsurePrincipal(_FILE_HAND_STRUCT* h, ODBCClient& c, const SecurityTexts& t, int32_t sourceId,
                        ObjectIdCacheEntry* entry) {
  *entry = c.GetCachedObject(sourceId);
  // The entry is filled before the first return, since callers read its kind even when no id was
  // found. The kNotCached returned here is a kind and not an id, so they must test the kind as
  // well as the number.
  if (entry->kind == kNotCached) return kNotCached;
  // An id other than -1 means that the target already has the principal, and no request is sent
  // for it.
  int32_t id = c.ResolveCachedPrincipalId(t.siteId, sourceId);
  if (id != -1) return id;
  if (entry->kind == kCachedSiteGroup)
    return AddSiteGroups(h, c, sourceId, entry->owner, entry->name, entry->description, t, nullptr);
  // Both creators look the principal up again at the target, so what comes back is the target's id
  // or their own failure value: 0 for a user, -1 for a site group.
  return AddUserToTopLevelSite(h, c, t, wstr(), *entry);
}

// Rejects both failure values: AddUserToTopLevelSite answers 0, while AddSiteGroups and an
// unresolved principal answer -1.
bool ValidTargetId(int32_t id) { return id != -1 && id != 0; }

}  // namespace

// ---- the principal cache ----------------------------------------------------------------

int32_t PrepareSiteRestore(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, SpsObject* object) {
  // Must run before the grants and memberships of a site are restored, because those look
  // principals up by their backup id in the cache filled here. With no client or no object it
  // answers 0 and leaves the cache as it was.
  ODBCClient* c = ClientOf(handle, ctx);
  if (!c || !object) return 0;
  // Backup ids are unique only inside one site collection: id 7 of the last site may be someone
  // else in this one, so what was gathered before is dropped.
  c->objectIdCache.clear();
  c->groupMemberMap.clear();
  memento* m = object->objectMemento;
  uint32_t pos = 0;
  // The record is reset before each read so that a field missing in one record does not keep the
  // value of the record before it. The argument true selects the users; ReadSecurityData passes
  // false to read the web groups.
  for (object->user = {}; object->ReadUserOrWebGroup(m, 0, true, &pos) == 0; object->user = {}) {
    const SpsObject::UserFields& u = object->user;
    c->CacheObject(u.tp_User_ID, u.tp_Login, kCachedUser, wstr(), 0, u.tp_Email, u.tp_User_Title,
                   u.tp_IsDomainGroup, u.tp_SiteAdmin, u.tp_SystemID);
  }
  // Each kind of record is read in its own walk of the same memento, so the position goes back to
  // the start before the next one.
  pos = 0;
  // Site groups go into the same cache as users, under their own ids; the kind stored with the
  // entry is what tells the two apart later.
  for (object->siteGroup = {}; object->ReadSiteGroup(m, &pos) == 0; object->siteGroup = {}) {
    const SpsObject::SiteGroupFields& g = object->siteGroup;
    c->CacheObject(g.SiteGroups_ID, g.SiteGroups_Title, kCachedSiteGroup, g.SiteGroups_Description,
                   g.SiteGroups_Owner, wstr(), wstr(), 0, 0, nullptr);
  }
  pos = 0;
  // One pair is kept per membership, with the group's id as the key, so a group with three members
  // has three entries. AddSiteGroups reads them back with equal_range.
  for (object->siteGroupMembership = {}; object->ReadSiteGroupMembership(m, &pos) == 0;
       object->siteGroupMembership = {})
    c->groupMemberMap.emplace(object->siteGroupMembership.SiteGroup_ID, object->siteGroupMembership.SiteMemeber_ID);
  return 0;
}

// ---- principals at the top-level site -------------------------------------------------------

int32_t AddUserToTopLevelSite(_FILE_HAND_STRUCT* handle, ODBCClient& client, const SecurityTexts& site,
                              const wstr& /*unused*/, const ObjectIdCacheEntry& user) {
  // The answer of the request is not looked at; the lookup that follows decides. A user who was
  // there before is therefore a success as well, and the id returned is the one found at the
  // target.
  QD_Zprintf_2(kSource, 0, "Adding user(%s) to the top level site.", U8(user.name).c_str());
  Send31(handle, StagedFlag(handle), kOpAddUser, Words{}, wstr(), wstr(), wstr(), UserBlock(site.siteUrl, user));
  int32_t id = 0;
  if (!FindUser(client, site.siteId, user.name, &id)) {
    QD_Zprintf_2(kSource, 0, "Failed to add user(%s) to the top level site.", U8(user.name).c_str());
    return 0;
  }
  return id;
}

int32_t AddSiteGroups(_FILE_HAND_STRUCT* handle, ODBCClient& client, int32_t groupId, int32_t ownerId,
                      const wstr& title, const wstr& description, const SecurityTexts& site,
                      std::vector<int32_t>* path) {
  // An owner that is not in the cache is sent as not being a user, just like an owner that is a
  // site group.
  const bool ownerIsUser = client.GetCachedObjectKind(ownerId) == kCachedUser;
  Send31(handle, StagedFlag(handle), kOpAddSiteGroup, Words{}, wstr(), wstr(), wstr(),
         GroupBlock(site.siteUrl, title, description, ownerId, ownerIsUser));
  int32_t targetId = -1;
  // The group must be found by its title before its members are handled, because each member
  // record needs the group's target id.
  if (!FindGroup(client, site.siteId, title, &targetId)) {
    QD_Zprintf_2(kSource, 0, "Failed to add Site Group(%s)", U8(title).c_str());
    return -1;
  }
  std::vector<int32_t> ownPath;
  // An outer call passes null and gets a fresh path; nested calls share the path of the outermost
  // one.
  if (!path) path = &ownPath;
  // The path holds the groups being expanded, so that groups containing each other cannot recurse
  // without end. If 5 contains 6 and 6 contains 5, then on expanding 6 group 5 is normally found
  // at the target, as it was created before its members. Should that lookup fail, 5 is on the path
  // and is skipped.
  path->push_back(groupId);
  // The ids are copied out first, so no iterator into the shared map is held while the loop below
  // recurses and sends requests.
  std::vector<int32_t> members;
  auto range = client.groupMemberMap.equal_range(groupId);
  for (auto it = range.first; it != range.second; ++it) members.push_back(it->second);
  std::vector<uint8_t> block;
  uint32_t count = 0;
  for (int32_t member : members) {
    const ObjectIdCacheEntry entry = client.GetCachedObject(member);
    // Stays -1 for a member that is not cached or that would close a cycle, and ValidTargetId then
    // drops it from the block.
    int32_t memberId = -1;
    if (entry.kind == kCachedSiteGroup) {
      if (FindGroup(client, site.siteId, entry.name, &memberId)) {
        QD_Zprintf_2(kSource, 0, "Site Group(%s) at the top level site already exists.", U8(entry.name).c_str());
      } else if (std::find(path->begin(), path->end(), member) == path->end()) {
        // The nested group is created together with its own members before it is added here, since
        // its target id does not exist until then.
        memberId = AddSiteGroups(handle, client, member, entry.owner, entry.name, entry.description, site, path);
      }
    } else if (entry.kind == kCachedUser) {
      memberId = AddUserToTopLevelSite(handle, client, site, wstr(), entry);
    }
    if (!ValidTargetId(memberId)) continue;
    AppendMember(block, site.siteUrl, targetId, memberId);
    ++count;
  }
  // Taken off again so that a sibling branch may still expand this group: the path records the
  // ancestors, not the groups seen so far. The early return above comes before the push, which
  // keeps the two in balance.
  path->pop_back();
  if (count) {
    Words w;
    // Word 8 tells how many member records the block holds. Without a valid member no request is
    // sent.
    w[8] = count;
    const int32_t r = Send31(handle, StagedFlag(handle), kOpAddGroupMembers, w, site.siteUrl, wstr(), wstr(), block);
    // The answer is traced and not returned: the group exists at this point, and its id is still
    // useful to the caller when the members failed.
    QD_Zprintf_2(kSource, 0, "retval from Setting Members %d Members in SharePoint Groups ", r);
  }
  return targetId;
}

// ---- the 2003 model ---------------------------------------------------------------------

namespace SPSecurity {

int32_t ReadSecurityData(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, SpsObject* object,
                         const wstr& siteUrl, const wstr& siteId, const wstr& webUrl) {
  if (!object) return status::kBadParameter;
  // A web that inherits is sent with zero words and no block; word 5, set to 1 further down, is
  // what marks permissions of its own.
  if (WebInherits(*object)) return Send31(handle, 0, kOpWebPermissions, Words{}, siteUrl, webUrl, wstr(), {});
  memento* m = object->objectMemento;
  // The block is built in a fixed order: web groups, then grants, then the ACL. The records carry
  // no separators, so the counts in the words must match what was appended.
  std::vector<uint8_t> block;
  uint32_t groups = 0;
  uint32_t pos = 0;
  for (object->webGroup = {}; object->ReadUserOrWebGroup(m, 0, false, &pos) == 0; object->webGroup = {}) {
    const SpsObject::WebGroupFields& g = object->webGroup;
    sb::RecordWriter r(block, sb::webgroup::kBytes);
    r.Text(sb::webgroup::kDescription, g.WebGroups_Description);
    r.Text(sb::webgroup::kTitle, g.WebGroups_Title);
    r.U32(sb::webgroup::kId, static_cast<uint32_t>(g.WebGroups_ID));
    ++groups;
  }
  // Without a web group nothing is sent, and the answer 0 lets the caller carry on with the site.
  if (!groups) {
    QD_Zprintf_2(kSource, 0,
                 "SPSecurity :: Error Data Corruption in reading Security Data , Not trying to set security");
    return 0;
  }
  uint32_t grants = 0;
  // The client is needed for the grants alone; without one the groups and the ACL are still sent,
  // with a grant count of 0.
  if (ODBCClient* c = ClientOf(handle, ctx)) {
    pos = 0;
    for (object->webGroupMembership = {}; object->ReadWebGroupMembership(m, &pos) == 0;
         object->webGroupMembership = {}) {
      const SpsObject::WebGroupMembershipFields& ms = object->webGroupMembership;
      const ObjectIdCacheEntry entry = c->GetCachedObject(ms.WebMemeber_ID);
      if (entry.kind == kNotCached) continue;
      // The member is named by its target id, while the web group keeps its backup id, which is
      // the id written into the group records at the front of the block.
      AppendGrant(block, entry, c->ResolveCachedPrincipalId(siteId, ms.WebMemeber_ID), ms.WebGroup_ID);
      ++grants;
    }
  }
  // The ACL is a fixed run of kAclBytes, appended after the records with no principal mapped in
  // it.
  block.insert(block.end(), object->web.WebsACL, object->web.WebsACL + sb::kAclBytes);
  Words w;
  w[5] = 1;
  w[7] = groups;
  w[8] = grants;
  w[9] = sb::kAclBytes;
  return Send31(handle, 0, kOpWebPermissions, w, siteUrl, webUrl, wstr(), block);
}

}  // namespace SPSecurity

// ---- the 'G' model ------------------------------------------------------------------------

int32_t RestoreItemPermissions(uint32_t code, _FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx,
                               SpsObject* object, const SecurityTexts& texts, uint32_t idWord, bool defer) {
  ODBCClient* c = ClientOf(handle, ctx);
  if (!c || !object || !ctx) return status::kBadParameter;
  // The item's key and its container's: leaf name, folder, and the three
  // texts that name the target list.
  const wstr dirName = TextOf(ctx->parentPath);
  const wstr leafName = TextOf(ctx->leafName);
  // The split works in place: for "Docs/A" parentDir becomes "Docs" and parentLeaf "A". When there
  // is nothing to split, as with "Docs", the whole path is the leaf and the folder is empty.
  wstr parentDir = dirName, parentLeaf;
  if (ODBCClient::SplitAtLastSlash(parentDir, parentLeaf) != 0) {
    parentLeaf = dirName;
    parentDir.clear();
  }
  const sqlclient::SixStringRecord ownKey(leafName, dirName, texts.siteUrl, texts.webUrl, texts.listId);
  // The container's key is built as if the container were the item itself, so it equals the ownKey
  // stored when that folder was restored. Folder A in Docs is stored under (A, Docs); for Docs/A/x
  // the container splits into the same pair.
  const sqlclient::SixStringRecord parentKey(parentLeaf, parentDir, texts.siteUrl, texts.webUrl, texts.listId);
  const wstr& itemScope = object->doc.ItemScopeId;

  // A folder is the state of its container: the one restored last is kept.
  if (IsFolder(*object)) {
    // Stored before the parent is looked up and before anything is sent, so the items of this
    // folder find its scope even if its own request fails.
    c->permissionMap[ownKey.s6] = sqlclient::ItemPermissionEntry{ownKey, itemScope};
    for (auto it = c->permissionMap.begin(); it != c->permissionMap.end();) {
      const sqlclient::SixStringRecord& k = it->second.key;
      // Drops the other folders of the same directory, site, web and list. After Docs/A, restoring
      // Docs/B removes A, while Docs/A/C stays because its directory is Docs/A. This counts on a
      // folder's items coming before the next folder beside it.
      if (k.s2 == ownKey.s2 && k.s3 == ownKey.s3 && k.s4 == ownKey.s4 && k.s5 == ownKey.s5 && k.s1 != ownKey.s1) {
        QD_Zprintf_2(kSource, 0, "Removing item %s/%s from container.", U8(k.s2).c_str(), U8(k.s1).c_str());
        // erase returns the next element; advancing a removed iterator would be undefined.
        it = c->permissionMap.erase(it);
      } else {
        ++it;
      }
    }
  }
  auto parent = c->permissionMap.find(parentKey.s6);
  // A container that is not in the map, such as the list's root, is taken to have the list's own
  // scope.
  const wstr parentScope = parent != c->permissionMap.end() ? parent->second.scope : object->list.tp_ScopeId;

  bool inherits = false;
  // Each level is compared with the one above it: the web with its first unique ancestor, the
  // list's scope with the web's scope, and an item's scope with that of its container. Equal ids
  // mean that the permissions are inherited.
  switch (code) {
    case kOpWebPermissions: inherits = WebInherits(*object); break;
    case kOpListPermissions: inherits = text::EqualsI(object->list.tp_ScopeId, object->web.WebsScopeId); break;
    default: inherits = text::EqualsI(itemScope, parentScope); break;
  }
  const wstr itemPath = dirName + u"/" + leafName;
  QD_Zprintf_2(kSource, 0,
               inherits ? "Restoring permission of item %s, which inherits permission from its parent %s."
                        : "Restoring permission of item %s, which has its own unique permissions from parent %s.",
               U8(itemPath).c_str(), U8(dirName).c_str());

  std::vector<uint8_t> block;
  uint32_t roles = 0, grants = 0;
  // An inheriting object sends neither roles nor assignments; its block stays empty and both
  // counts stay 0.
  if (!inherits) {
    memento* m = object->objectMemento;
    uint32_t pos = 0;
    for (object->role = {}; object->ReadRole(m, &pos) == 0; object->role = {}) {
      const SpsObject::RoleFields& r = object->role;
      // The library's role record carries 32 bits of mask: say so when more
      // is lost.
      if ((r.RolesPermMask >> 32) != 0 || r.RolesPermMaskDeny != 0)
        QD_Zprintf_2(kSource, 0, "Role %s: permission bits beyond 32 (mask %llX, deny %llX) are not restored.",
                     U8(r.RolesTitle).c_str(), static_cast<unsigned long long>(r.RolesPermMask),
                     static_cast<unsigned long long>(r.RolesPermMaskDeny));
      sb::RecordWriter w(block, sb::role::kBytes);
      w.U32(sb::role::kPermMask, static_cast<uint32_t>(r.RolesPermMask));
      w.Text(sb::role::kDescription, r.RolesDescription);
      w.Text(sb::role::kTitle, r.RolesTitle);
      w.U32(sb::role::kRoleId, static_cast<uint32_t>(r.RolesRoleId));
      ++roles;
    }
    // The assignments are read first: creating a principal reads nothing
    // of the memento, but keeps the walk apart from the requests.
    std::vector<std::pair<int32_t, int32_t>> assignments;  // principal, role
    pos = 0;
    for (object->roleAssignment = {}; object->ReadRoleAssignment(m, &pos) == 0; object->roleAssignment = {})
      assignments.emplace_back(object->roleAssignment.PrincipalId, object->roleAssignment.RoleAssignmentRoleId);
    for (const auto& [principalId, roleId] : assignments) {
      ObjectIdCacheEntry entry;
      // May send requests of its own to create the principal, and for a group its members too, so
      // it has to come before this object's permission request.
      const int32_t id = EnsurePrincipal(handle, *c, texts, principalId, &entry);
      // The kind is tested beside the id because EnsurePrincipal answers kNotCached in place of an
      // id, and that number need not be one that ValidTargetId rejects.
      if (entry.kind == kNotCached || !ValidTargetId(id)) continue;
      // The role id is the backup's, the same number that the role records earlier in this block
      // carry, so the two can be matched inside the request.
      AppendGrant(block, entry, id, roleId);
      ++grants;
    }
  }

  // Nothing is sent for the object itself here: the finished block and its counts are parked on
  // the handle's context. Principals created above have already been sent.
  if (defer) {
    V2BContext* v = V2BContextOf(FsHandleOf(handle));
    if (!v) return status::kBadParameter;
    auto* p = new (std::nothrow) PendingItemPermission();
    if (!p) return status::kOutOfMemory;
    p->unique = inherits ? 0 : 1;
    p->inheritance = inherits ? 1 : 0;
    p->count = roles;
    p->secondCount = grants;
    // The fields hold other things than their names say: the site URL, the web URL and the list
    // id, in the order in which the direct request passes them.
    p->itemKey = texts.siteUrl;
    p->secondText = texts.webUrl;
    p->itemPath = texts.listId;
    if (!block.empty()) {
      p->block = static_cast<uint8_t*>(std::malloc(block.size()));
      if (!p->block) {
        // The record is not yet attached to the context, so it is freed here, and a pending
        // permission from before stays in place.
        delete p;
        return status::kOutOfMemory;
      }
      std::memcpy(p->block, block.data(), block.size());
      p->blockSize = static_cast<uint32_t>(block.size());
    }
    // The context owns one pending permission at a time. The old one goes only after the new one
    // is complete, so a failed allocation cannot leave a dangling pointer.
    delete v->pendingPermission;
    v->pendingPermission = p;
    return 0;
  }
  Words w;
  // The word places differ from the 2003 request: here the roles are in word 6 and the grants in
  // word 7, while ReadSecurityData puts groups in 7 and grants in 8.
  w[1] = idWord;
  w[5] = inherits ? 0 : 1;
  w[6] = roles;
  w[7] = grants;
  return Send31(handle, StagedFlag(handle), code, w, texts.siteUrl, texts.webUrl, texts.listId, block);
}

// ---- the entry point ----------------------------------------------------------------------

namespace {

// The 2003 list ACL with its principals mapped to the target; a principal
// that cannot be mapped keeps its backup id. The entry count is bounded by
// what the ACL's bytes hold.
void MapListAcl(ODBCClient& c, const wstr& siteId, uint8_t* acl) {
  uint32_t count = sb::ReadU32({acl, sb::kAclBytes}, sb::kAclCountOffset);
  // The count comes from the backup's bytes, so it is limited before it drives the pointer below;
  // a larger number would walk past the end of the ACL.
  count = std::min(count, sb::kAclMaxEntries);
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* entry = acl + sb::kAclEntriesOffset + k * sb::kAclEntryBytes;
    int32_t source = 0;
    // An entry begins with its four-byte principal id. It is copied with memcpy because the offset
    // need not be aligned for an int32_t, and the rest of the entry is left as it is.
    std::memcpy(&source, entry, 4);
    const int32_t mapped = c.ResolveCachedPrincipalId(siteId, source);
    if (mapped != -1 && mapped != source) std::memcpy(entry, &mapped, 4);
  }
}

int32_t PortalAreaSecurity(_FILE_HAND_STRUCT* h, SpsObject* o, const SecurityTexts& t) {
  memento* m = o->objectMemento;
  o->portalCategory = {};
  o->ReadCategory(m);
  const uint32_t inherit = static_cast<uint32_t>(o->portalCategory.InheritSecurity);
  std::vector<uint8_t> block;
  uint32_t entries = 0;
  // The permissions are read only for an area that does not inherit; otherwise the request carries
  // the inherit word with no block and an entry count of 0.
  if (!inherit) {
    uint32_t pos = 0;
    for (o->portalPermission = {}; o->ReadPortalPermission(m, &pos) == 0; o->portalPermission = {}) {
      const SpsObject::PortalPermissionFields& p = o->portalPermission;
      sb::RecordWriter w(block, sb::portal::kBytes);
      // Exactly 1 means a user; any other value is sent as a group.
      w.U32(sb::portal::kKind, p.MemberIsUser == 1 ? sb::kPortalMemberUser : sb::kPortalMemberGroup);
      w.U32(sb::portal::kUserGroupId, static_cast<uint32_t>(p.UserGroupID));
      w.U32(sb::portal::kMask, static_cast<uint32_t>(p.PortalMask));
      ++entries;
    }
  }
  const JobRequest j = JobRequestOf(h);
  if (!j.request) return kNoRequestObject;
  // Size and entry count are passed separately: the first is in bytes, the second in records.
  return static_cast<int32_t>(j.request->Request33(0, j.target.c_str(), j.account.c_str(), j.credential.c_str(),
                                                   t.siteUrl.c_str(), t.webUrl.c_str(), inherit,
                                                   static_cast<uint32_t>(block.size()), entries, DataOf(block)));
}

}  // namespace

int32_t SetObjectSecurity(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, SpsObject* object, uint8_t portal,
                          uint8_t /*last*/) {
  if (!handle || !ctx || !object) return status::kBadParameter;
  ODBCClient* c = ClientOf(handle, ctx);
  if (!c) return status::kBadParameter;
  const bool staged = IsStagedSource(handle);
  const DleDevice dev = DeviceOf(DleOf(handle));
  // The two kinds of source keep their target address in different fields of the device.
  const wstr address(staged ? dev.addressStaged : dev.address2003);

  SecurityTexts t;
  // The address goes in as the site URL before the resolution, which takes the site and web texts
  // of t. The list id is not part of it and is looked up below where it is needed.
  t.siteUrl = address;
  c->ResolveUrl(object->site.FullUrl, object->web.FullUrl, t.siteUrl, t.webUrl, t.siteId, t.webId, staged ? 1 : 0,
                object->site.HostHeader);

  const bool file = handle->dblk && handle->dblk->blkType == kBlkFile;
  // Files and folders of a 'G' source are handled before the switch, because objectKind tells
  // sites and lists apart but not the items inside a list.
  if (staged && (IsFolder(*object) || file)) {
    if (ctx->objectKind != 0 && ctx->objectKind != 1) return 0;
    // The title in the context, when set, wins over the backup's, so a list restored under another
    // name is looked up by the name it has at the target.
    const wstr title = ctx->listTitle[0] ? TextOf(ctx->listTitle) : object->list.tp_Title;
    // The lookups build on each other: the list id needs the resolved web id, and the item id
    // needs the list id. The item id starts at 0.
    c->GetListIdAndVersion(t.webId, title, t.listId, nullptr);
    int32_t itemId = 0;
    c->GetItemIdByGuid(object->item.tp_GUID, t.listId, itemId);
    const int32_t r = RestoreItemPermissions(kOpItemPermissions, handle, ctx, object, t,
                                             static_cast<uint32_t>(itemId), false);
    if (r != 0)
      QD_Zprintf_2(kSource, 0, "Failed setting security on list: %s->%s", U8(t.webUrl).c_str(),
                   U8(t.siteUrl).c_str());
    return r;
  }

  switch (ctx->objectKind) {
    // The order matters: users first, then groups, then memberships, then permissions. Each later
    // step refers to principals by target ids, which exist only once the earlier requests have
    // created them.
    case kKindTopLevelSite: {
      memento* m = object->objectMemento;
      uint32_t pos = 0;
      for (object->user = {}; object->ReadUserOrWebGroup(m, 0, true, &pos) == 0; object->user = {}) {
        // A temporary entry is enough, since AddUserToTopLevelSite reads just the name, email and
        // title; the cache is not changed.
        ObjectIdCacheEntry u;
        u.kind = kCachedUser;
        u.name = object->user.tp_Login;
        u.email = object->user.tp_Email;
        u.title = object->user.tp_User_Title;
        AddUserToTopLevelSite(handle, *c, t, wstr(), u);
      }
      pos = 0;
      for (object->siteGroup = {}; object->ReadSiteGroup(m, &pos) == 0; object->siteGroup = {}) {
        const SpsObject::SiteGroupFields& g = object->siteGroup;
        const bool ownerIsUser = c->GetCachedObjectKind(g.SiteGroups_Owner) == kCachedUser;
        Send31(handle, StagedFlag(handle), kOpAddSiteGroup, Words{}, wstr(), wstr(), wstr(),
               GroupBlock(t.siteUrl, g.SiteGroups_Title, g.SiteGroups_Description, g.SiteGroups_Owner,
                          ownerIsUser));
        int32_t id = 0;
        // The lookup serves the trace alone: a group that is missing is reported and the walk goes
        // on to the next one.
        if (!FindGroup(*c, t.siteId, g.SiteGroups_Title, &id))
          QD_Zprintf_2(kSource, 0, "Failed to add Site Group(%s) to the top level site.",
                       U8(g.SiteGroups_Title).c_str());
      }
      std::vector<uint8_t> members;
      uint32_t count = 0;
      pos = 0;
      for (object->siteGroupMembership = {}; object->ReadSiteGroupMembership(m, &pos) == 0;
           object->siteGroupMembership = {}) {
        const SpsObject::SiteGroupMembershipFields& ms = object->siteGroupMembership;
        // Resolved only now, after users and groups were sent, so that principals just created can
        // be found.
        AppendMember(members, t.siteUrl, c->ResolveCachedPrincipalId(t.siteId, ms.SiteGroup_ID),
                     c->ResolveCachedPrincipalId(t.siteId, ms.SiteMemeber_ID));
        ++count;
      }
      // The memberships of the whole site travel in one request, with their number in word 8; a
      // site without any sends none.
      if (count) {
        Words w;
        w[8] = count;
        if (Send31(handle, StagedFlag(handle), kOpAddGroupMembers, w, t.siteUrl, wstr(), wstr(), members) != 0)
          QD_Zprintf_2(kSource, 0, "Failed to add User to Site Group(%s) to the top level site.",
                       U8(t.siteUrl).c_str());
      }
      // The answer of the case rests on this step alone. Failures with users, groups or
      // memberships above are traced and do not fail the site.
      const int32_t r = staged ? RestoreItemPermissions(kOpWebPermissions, handle, ctx, object, t, 0, false)
                               : SPSecurity::ReadSecurityData(handle, ctx, object, t.siteUrl, t.siteId, t.webUrl);
      if (r != 0) {
        QD_Zprintf_2(kSource, 0, "Failed setting security on top level site: %s - > %s", U8(t.webUrl).c_str(),
                     U8(t.siteUrl).c_str());
        return kTopLevelSiteSecurityFailed;
      }
      return 0;
    }
    case kKindSite: {
      // The portal flag plays no part for a 'G' source; it is looked at further down, for 2003
      // sources.
      if (staged) {
        if (RestoreItemPermissions(kOpWebPermissions, handle, ctx, object, t, 0, false) != 0) {
          QD_Zprintf_2(kSource, 0, "Failed setting security on site: %s -> %s ", U8(t.webUrl).c_str(),
                       U8(t.siteUrl).c_str());
          return kSiteSecurityFailed;
        }
        return 0;
      }
      if (!portal) {
        if (SPSecurity::ReadSecurityData(handle, ctx, object, t.siteUrl, t.siteId, t.webUrl) != 0) {
          QD_Zprintf_2(kSource, 0, "Failed setting security on the site: %s\n%s", U8(t.webUrl).c_str(),
                       U8(t.siteUrl).c_str());
          return kSiteSecurityFailed;
        }
        return 0;
      }
      // A portal area takes Request33 with its own permission records instead of the web groups
      // and ACL of an ordinary 2003 site.
      if (PortalAreaSecurity(handle, object, t) != 0) {
        QD_Zprintf_2(kSource, 0, "Failed setting security on area: %s -> %s ", U8(t.webUrl).c_str(),
                     U8(t.siteUrl).c_str());
        return kSiteSecurityFailed;
      }
      return 0;
    }
    case kKindList: {
      c->GetListIdAndVersion(t.webId, object->list.tp_Title, t.listId, nullptr);
      int32_t r = 0;
      if (staged) {
        r = RestoreItemPermissions(kOpListPermissions, handle, ctx, object, t, 0, false);
      } else {
        uint16_t first = 0;
        std::memcpy(&first, object->list.tp_ACL, sizeof first);
        // The ACL counts as present when its first two bytes are not both zero and its recorded
        // size is at least 1; otherwise an empty block is sent.
        const bool hasAcl = first != 0 && object->list.tp_ACLSize >= 1;
        std::vector<uint8_t> block;
        if (hasAcl) {
          // The principals are mapped in a copy, so the object's own record keeps its backup ids.
          block.assign(object->list.tp_ACL, object->list.tp_ACL + sb::kAclBytes);
          MapListAcl(*c, t.siteId, block.data());
        }
        Words w;
        // The value passes through a signed 32-bit number, so that -1 goes out as 0xFFFFFFFF.
        w[2] = static_cast<uint32_t>(static_cast<int32_t>(object->list.tp_ReadSecurity));
        w[3] = static_cast<uint32_t>(static_cast<int32_t>(object->list.tp_WriteSecurity));
        w[4] = static_cast<uint32_t>(object->web.AnonymousPermMask);
        // Word 5 says whether the block holds an ACL; word 9 is its fixed size and is set in both
        // cases.
        w[5] = hasAcl ? 1 : 0;
        w[9] = sb::kAclBytes;
        r = Send31(handle, 0, kOpListPermissions, w, address, t.webUrl, t.listId, block);
      }
      if (r != 0)
        QD_Zprintf_2(kSource, 0, "Failed setting security on list: %s->%s", U8(t.webUrl).c_str(),
                     U8(t.siteUrl).c_str());
      // The request's own answer is returned, while the site cases above turn a failure into a
      // code of their own.
      return r;
    }
    default:
      // Nothing is sent for a kind not handled above; the caller gets a distinct code instead of
      // 0, so the object does not pass as restored.
      QD_Zprintf_2(kSource, 0, "Failed to set the security on an unkown type %i", static_cast<int>(ctx->objectKind));
      return kUnknownSecurityObject;
  }
}

}  // namespace itemfs
