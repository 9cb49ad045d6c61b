#pragma once
// The rows of one security, navigation or feature table of a staged image
// that belong to a site, web, scope or category, copied into an object
// memento one record a row. Each writer rewinds its cursor to the table's
// first data page and walks it; a member that reads a run ordered by its
// leading key stops at the first row behind the run.
//
// Keys compare exactly with the column's text (a uniqueidentifier reads as
// "{...}"). Answers: 0, or kImagePageFailure without a memento (before any
// row is read) or when a record writer fails; the records written before
// that stay in the memento.
#include <cstdint>

#include "common/wtext.h"
#include "image/fileops.h"

class memento;

namespace browse {

using image::FileOps;

// As a site or web key of the users and web groups writers: every row.
inline constexpr wview kEveryRowKey = u"00000000-0000-0000-0000-000000000000";
inline constexpr wview kZeroGuidText = u"{00000000-0000-0000-0000-000000000000}";

// "Perms": the rows of the site and scope. *roleDefWebId gets RoleDefWebId
// of the last matching row (left as it is when none matches); *sameWeb is 1
// when that row's WebId is its RoleDefWebId.
int32_t PutPerms(FileOps& perms, wview siteId, wview scopeId, memento* m, uint32_t* sameWeb, wstr* roleDefWebId);
// "Roles" by WebId.
int32_t PutRoles(FileOps& roles, wview webId, memento* m);
// "RoleAssignment" by ScopeId; the site id is not compared.
int32_t PutRoleAssignments(FileOps& assignments, wview siteId, wview scopeId, memento* m);
// "SiteGroups" (2003) or "Groups" by SiteID.
int32_t PutSiteGroups(FileOps& groups, wview siteId, memento* m);
// "SiteGroupMembership" (2003) or "GroupMembership" by SiteID; `spelling`
// goes to the writer (0 on 2003, 1 newer).
int32_t PutSiteGroupMembership(FileOps& memberships, wview siteId, memento* m, int32_t spelling);
// "WebGroupMembership" by WebID.
int32_t PutWebGroupMembership(FileOps& memberships, wview webId, memento* m);
// "WebGroups" by WebID, every row for kEveryRowKey.
int32_t PutWebGroups(FileOps& webGroups, wview webId, memento* m);
// "UserInfo" by tp_SiteID, every row for kEveryRowKey.
int32_t PutUsersOfSite(FileOps& users, wview siteId, memento* m);
// "CatDef": the category whose CatID is the web id, its ParentID out. 1 when
// its record was written, else 0 (also without a memento, before any row is
// read); a failed record goes on with the next row.
int32_t PutCategories(FileOps& categories, wview webId, memento* m, wstr* parentId);
// "CatPath" by CatID; *permId gets the PermID of a matching row (when the
// table has the column and it is not NULL).
int32_t PutCategoryPermsByPerm(FileOps& paths, wview catId, memento* m, uint32_t* permId);
// "CatJoint" by CatID.
int32_t PutCategoryPerms(FileOps& joints, wview catId, memento* m);
// "PortalPerm": the rows whose PermID (0 when absent or NULL) is `permId`.
int32_t PutPortalPerm(FileOps& portalPerms, uint32_t permId, memento* m);
// "NavNodes" by SiteId and WebId.
int32_t PutNavNodes(FileOps& navNodes, wview siteId, wview webId, memento* m);
// "Features" by SiteId and WebId; for a root web also the site-scoped rows
// (WebId the zero GUID, with or without braces).
int32_t PutFeatures(FileOps& features, wview siteId, wview webId, memento* m, bool rootWeb);

}  // namespace browse
