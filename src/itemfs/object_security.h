#pragma once
// The security restore of the item restore: after an item, list, site or
// site collection has been written, the users and site groups it names are
// created at the target's top-level site, group memberships filled in and
// the object's permissions applied, all through the request library (slot
// Request31, Request33 for a portal area); the plug-in writes no security
// row itself.
//
// Two models: a 'G' source carries roles, role assignments and permission
// scopes (RestoreItemPermissions); a SharePoint 2003 source carries web
// groups, memberships and ACL blobs (SPSecurity::ReadSecurityData and the
// list ACL of SetObjectSecurity), and portal permission entries.
//
// Principals of the backup are found again through the client's object-id
// cache, which PrepareSiteRestore fills from the site collection's memento.
// The texts that name the target (`SecurityTexts`) come from the object's
// URLs resolved against the target.
#include <cstdint>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"
#include "sqlclient/sqlrecords.h"

namespace records {
class SpsObject;
}
namespace sqlclient {
class ODBCClient;
}

namespace itemfs {

struct RestoreObjectContext;

// Statuses of the security restore.
constexpr int32_t kTopLevelSiteSecurityFailed = static_cast<int32_t>(0xE000036Cu);
constexpr int32_t kSiteSecurityFailed = static_cast<int32_t>(0xE000036Bu);
constexpr int32_t kUnknownSecurityObject = static_cast<int32_t>(0xE00003DAu);
constexpr int32_t kNoRequestObject = static_cast<int32_t>(0xE000FE49u);  // no request library object

// The operation codes of Request31.
enum SecurityOperation : uint32_t {
  kOpWebPermissions = 1,
  kOpListPermissions = 2,
  kOpItemPermissions = 3,
  kOpAddUser = 4,
  kOpAddSiteGroup = 5,
  kOpAddGroupMembers = 6,
};

// The object kinds of the item restore's context that the security restore
// serves.
constexpr uint32_t kKindList = 1;
constexpr uint32_t kKindSite = 2;
constexpr uint32_t kKindTopLevelSite = 4;

// The five texts that RestoreItemPermissions takes: the first, fourth and
// fifth are sent with the request and, with the item's path, key the item's
// permission state; the site id finds the principals at the target.
struct SecurityTexts {
  wstr siteUrl;  // 1: the top-level site URL at the target
  wstr siteId;   // 2: the target site collection's id
  wstr webId;    // 3: the target web's id
  wstr webUrl;   // 4: the web's URL relative to the site collection
  wstr listId;   // 5: the target list's id; empty for a site
};

// Empties the client's object-id cache and membership map, then caches the
// memento's users (kind 2), site groups (kind 1) and site-group memberships.
// Always 0.
int32_t PrepareSiteRestore(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// The entry point, by the context's object kind (1 list, 2 site, 4 top-level
// site; folders and files of a 'G' source as items). `portal` marks a
// SharePoint 2003 portal area; `last` is not read. 0 or a failure status;
// kBadParameter without a handle, context or object.
int32_t SetObjectSecurity(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object,
                          uint8_t portal, uint8_t last);

namespace SPSecurity {
// A SharePoint 2003 web's security: code 1 with unique flag 0 for an
// inheriting web, else its web groups, the memberships of cached principals
// and its ACL. A unique web without web groups sends nothing and answers 0.
// Texts: site URL, site id, web URL (the first and third are sent).
int32_t ReadSecurityData(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object,
                         const wstr& siteUrl, const wstr& siteId, const wstr& webUrl);
}  // namespace SPSecurity

// The 'G' model's permissions of a site (code 1), list (2) or item (3).
// `idWord` goes as the first word; with `defer` the request is parked in the
// handle's V2BContext (pending permission) until the item exists. The
// request's answer, 0 when parked.
int32_t RestoreItemPermissions(uint32_t code, _FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx,
                               records::SpsObject* object, const SecurityTexts& texts, uint32_t idWord,
                               bool defer);

// Code 4 for a cached user, then the user's id at the target; 0 when it is
// not found after the request. `unused` is not read.
int32_t AddUserToTopLevelSite(_FILE_HAND_STRUCT* handle, sqlclient::ODBCClient& client, const SecurityTexts& site,
                              const wstr& unused, const sqlclient::ObjectIdCacheEntry& user);

// Code 5 for a site group, then its members (site groups present at the
// target by title reused, missing ones added the same way, users through
// AddUserToTopLevelSite) with code 6. The group's id at the target, -1 when
// it cannot be found after its request. `path` holds the groups being added
// further up (may be null): a group met again on it is not added twice, so a
// cycle of memberships ends.
int32_t AddSiteGroups(_FILE_HAND_STRUCT* handle, sqlclient::ODBCClient& client, int32_t groupId, int32_t ownerId,
                      const wstr& title, const wstr& description, const SecurityTexts& site,
                      std::vector<int32_t>* path);

}  // namespace itemfs
