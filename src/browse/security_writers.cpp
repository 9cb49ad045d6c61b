/*
 * Copies permission, role, group, user, category, navigation and feature rows from staged tables
 * into a memento by scanning each table from its first data page. Nearly all of it runs through
 * WriteRows, to which each function gives a test for its rows, a record writer and a rule for
 * where the scan ends. PutCategories walks by itself because it wants one record and answers found
 * or not found instead of a status. Each call moves the table's cursor, and records written before
 * a failure are not taken back here.
 */
#include "browse/security_writers.h"

#include "browse/row_walk.h"
#include "common/status.h"
#include "records/spsobject.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using records::SpsObject;
using records::SqlData;

// Where a member's walk ends.
enum class End { TableEnd, AfterRun };

// Walks the table from its first data page: each row that `match` accepts
// gets a record through `write` (over an SpsObject made on that row); a
// failed record answers kImagePageFailure at once. With AfterRun the first
// row that does not match behind a matching one ends the walk.
template <class Match, class Write>
int32_t WriteRows(FileOps& ops, memento* m, End end, Match match, Write write) {
  if (!m) return status::kImagePageFailure;
  // A table whose first page cannot be reached counts as empty and answers 0.
  if (StartAtFirstDataPage(ops) != status::kOk) return status::kOk;  // no rows
  // Made once for the whole walk; it shows each row as the decoder reaches it.
  SqlData row(ops.Reader());
  bool matched = false;
  int32_t result = status::kOk;
  // The walk's status is dropped because running off the table's end is the usual finish; only a
  // failed record changes the result.
  WalkRows(ops, [&](const image::RowLocation&) {
    // With AfterRun and key B, the rows A, B, B, C give two records: A is passed over as nothing
    // has matched yet, and C stops the walk. This relies on matching rows lying together, as a B
    // behind C would not be reached.
    if (!match(row)) return matched && end == End::AfterRun;
    matched = true;
    SpsObject o(ops.Owner(), m, &row);
    if (write(o, row) != status::kOk) {
      result = status::kImagePageFailure;
      return true;
    }
    return false;
  });
  return result;
}

// An exact comparison, case included, so keys must be spelled as the column's text comes out. A
// missing column reads as "" and matches an empty key.
bool Is(SqlData& row, wview column, wview key) { return ColumnText(row, column) == key; }

// A 32-bit column of the row: false when absent or NULL.
bool U32Of(SqlData& row, wview column, uint32_t* out) {
  if (!row.FindColumn(column)) return false;
  int32_t v = 0;
  // The out is written only on success, so a NULL leaves the caller's value alone.
  if (row.GetColumnAsInt(column, &v) != status::kOk) return false;
  *out = uint32_t(v);
  return true;
}

// Both spellings are accepted as the zero GUID.
bool IsZeroGuid(wview t) { return t == kEveryRowKey || t == kZeroGuidText; }

}  // namespace

// The two outs are set from each matching row before its record is written, so the last match
// decides them; without a match they keep the caller's values.
int32_t PutPerms(FileOps& perms, wview siteId, wview scopeId, memento* m, uint32_t* sameWeb, wstr* roleDefWebId) {
  return WriteRows(
      perms, m, End::AfterRun, [&](SqlData& r) { return Is(r, u"SiteId", siteId) && Is(r, u"ScopeId", scopeId); },
      [&](SpsObject& o, SqlData& r) {
        *roleDefWebId = ColumnText(r, u"RoleDefWebId");
        *sameWeb = ColumnText(r, u"WebId") == *roleDefWebId ? 1 : 0;
        return o.WritePerm(m);
      });
}

int32_t PutRoles(FileOps& roles, wview webId, memento* m) {
  return WriteRows(
      roles, m, End::TableEnd, [&](SqlData& r) { return Is(r, u"WebId", webId); },
      [&](SpsObject& o, SqlData&) { return o.WriteRole(m); });
}

// The second argument is ignored: the scope id alone selects the rows.
int32_t PutRoleAssignments(FileOps& assignments, wview, wview scopeId, memento* m) {
  return WriteRows(
      assignments, m, End::TableEnd, [&](SqlData& r) { return Is(r, u"ScopeId", scopeId); },
      [&](SpsObject& o, SqlData&) { return o.WriteRoleAssignment(m); });
}

int32_t PutSiteGroups(FileOps& groups, wview siteId, memento* m) {
  return WriteRows(
      groups, m, End::TableEnd, [&](SqlData& r) { return Is(r, u"SiteID", siteId); },
      [&](SpsObject& o, SqlData&) { return o.WriteSiteGroup(m); });
}

// The spelling is handed to the record writer and plays no part in choosing rows.
int32_t PutSiteGroupMembership(FileOps& memberships, wview siteId, memento* m, int32_t spelling) {
  return WriteRows(
      memberships, m, End::TableEnd, [&](SqlData& r) { return Is(r, u"SiteID", siteId); },
      [&](SpsObject& o, SqlData&) { return o.WriteSiteGroupMembership(m, spelling); });
}

int32_t PutWebGroupMembership(FileOps& memberships, wview webId, memento* m) {
  return WriteRows(
      memberships, m, End::TableEnd, [&](SqlData& r) { return Is(r, u"WebID", webId); },
      [&](SpsObject& o, SqlData&) { return o.WriteWebGroupMembership(m); });
}

int32_t PutWebGroups(FileOps& webGroups, wview webId, memento* m) {
  // This key turns the filter off and writes the whole table.
  const bool every = webId == kEveryRowKey;
  const int32_t opened = webGroups.IsSps2003() ? 1 : 0;
  return WriteRows(
      webGroups, m, End::TableEnd, [&](SqlData& r) { return every || Is(r, u"WebID", webId); },
      [&](SpsObject& o, SqlData&) { return o.WriteUserOrWebGroup(m, opened, false); });
}

int32_t PutUsersOfSite(FileOps& users, wview siteId, memento* m) {
  const bool every = siteId == kEveryRowKey;
  const int32_t opened = users.IsSps2003() ? 1 : 0;
  // Shares its record writer with PutWebGroups; the last argument, true here and false there,
  // tells users from web groups.
  return WriteRows(
      users, m, End::TableEnd, [&](SqlData& r) { return every || Is(r, u"tp_SiteID", siteId); },
      [&](SpsObject& o, SqlData&) { return o.WriteUserOrWebGroup(m, opened, true); });
}

int32_t PutCategories(FileOps& categories, wview webId, memento* m, wstr* parentId) {
  // Without a memento nothing can be written: no row is read.
  if (!m || StartAtFirstDataPage(categories) != status::kOk) return 0;
  SqlData row(categories.Reader());
  int32_t found = 0;
  WalkRows(categories, [&](const image::RowLocation&) {
    // The id is compared with CatID, so the parameter named webId selects a category row.
    if (!Is(row, u"CatID", webId)) return false;
    *parentId = ColumnText(row, u"ParentID");
    SpsObject o(categories.Owner(), m, &row);
    // A failed record does not end the search, but the parent id has already been set from this
    // row.
    if (o.WriteCategory(m) != status::kOk) return false;  // go on with the next row
    found = 1;
    return true;
  });
  return found;
}

int32_t PutCategoryPermsByPerm(FileOps& paths, wview catId, memento* m, uint32_t* permId) {
  return WriteRows(
      paths, m, End::AfterRun, [&](SqlData& r) { return Is(r, u"CatID", catId); },
      [&](SpsObject& o, SqlData& r) {
        // A row without a readable PermID leaves the number of an earlier row in place; otherwise
        // the last match wins.
        U32Of(r, u"PermID", permId);
        return o.WriteCatPerm(m);
      });
}

int32_t PutCategoryPerms(FileOps& joints, wview catId, memento* m) {
  return WriteRows(
      joints, m, End::AfterRun, [&](SqlData& r) { return Is(r, u"CatID", catId); },
      [&](SpsObject& o, SqlData&) { return o.WriteCatPerm(m); });
}

int32_t PutPortalPerm(FileOps& portalPerms, uint32_t permId, memento* m) {
  return WriteRows(
      portalPerms, m, End::TableEnd,
      [&](SqlData& r) {
        // Starts at 0 for each row, so a row without a PermID is matched by permId 0 and by no
        // other.
        uint32_t v = 0;
        U32Of(r, u"PermID", &v);
        return v == permId;
      },
      [&](SpsObject& o, SqlData&) { return o.WritePortalPermission(m); });
}

int32_t PutNavNodes(FileOps& navNodes, wview siteId, wview webId, memento* m) {
  return WriteRows(
      navNodes, m, End::TableEnd, [&](SqlData& r) { return Is(r, u"SiteId", siteId) && Is(r, u"WebId", webId); },
      [&](SpsObject& o, SqlData&) { return o.WriteNavNode(m); });
}

int32_t PutFeatures(FileOps& features, wview siteId, wview webId, memento* m, bool rootWeb) {
  return WriteRows(
      features, m, End::TableEnd,
      [&](SqlData& r) {
        // The site is tested first, so the wider web test below cannot bring in rows of another
        // site.
        if (!Is(r, u"SiteId", siteId)) return false;
        const wstr web = ColumnText(r, u"WebId");
        // Rows with a zero WebId go to the root web alone: with rootWeb set both they and the
        // web's own rows are written, for a sub-web just its own.
        return web == webId || (rootWeb && IsZeroGuid(web));
      },
      [&](SpsObject& o, SqlData&) { return o.WriteFeature(m); });
}

}  // namespace browse
