#pragma once
// The security of an object opened by the browse, written into its object
// memento from the security tables of the staged content database, so that
// the item restore can re-create users, groups, roles and permissions with
// the item.
//
// The tables are opened on first use, each on a cursor of the context's
// security slots, and kept there until detach; a table that did not open
// leaves its slot empty and is tried again by the next call. A SharePoint
// 2003 image (version character '0') reads site groups and memberships,
// portal categories and permissions and web groups; a newer image reads
// permission scopes, role definitions, role assignments, groups and
// memberships.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

class memento;

namespace browse {

// The context's security slots.
enum SecuritySlot : int {
  // SharePoint 2003.
  kSecSiteGroups = 0,
  kSecSiteGroupMembership,
  kSecCatDef,
  kSecCatPath,
  kSecWebs,
  kSecCatJoint,
  kSecPortalPerm,
  kSecWebGroupMembership,
  kSecWebGroups,
  // The newer schemas.
  kSecPerms,
  kSecRoles,
  kSecRoleAssignment,
  kSecGroups,
  kSecGroupMembership,
  kSecuritySlots
};

// A required security table cannot be opened.
constexpr int32_t kSecurityTableMissing = int32_t(0xE00003D4u);

// Writes the security of the object (site id and web id of its block; the
// site flag for a site or root-web container; the scope id of the list,
// web or enumeration) into `m`. 0 without an image directory; 0,
// kSecurityTableMissing, or the status of the first writer that fails.
int32_t GrbPutSecurity(FSYS_HAND_STRUCT* hand, memento* m, wview siteId, wview webId, uint32_t siteFlag,
                       wview scopeId);

}  // namespace browse
