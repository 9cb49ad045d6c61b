/*
 * Copies an object's groups, roles and permissions from the staged security tables into its
 * memento, along one of two paths chosen by the image's version. GrbPutSecurity first fills the
 * context's empty table slots through a catalog record, then passes the resulting status to the
 * writing path. The cursors stay in the context for later calls, while the catalog record lives
 * just for the opening. A failing status stops the later writes but does not undo those already
 * made.
 */
#include "browse/grb_security.h"

#include <memory>
#include <new>
#include <utility>

#include "browse/browse_tree.h"
#include "browse/grb_attach.h"
#include "browse/grb_handle.h"
#include "browse/list_lookups.h"
#include "browse/security_writers.h"
#include "common/engine/memento.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "itemfs/v2b_context.h"

namespace browse {

namespace {

using image::FileOps;
using itemfs::V2BContext;

constexpr const wchar* kTableInfoFile = u"sps_table_info.txt";
constexpr uint32_t kNoPermId = 0xFFFFFFFFu;

static_assert(kSecuritySlots == sizeof(V2BContext::securityReaders) / sizeof(FileOps*));

// The catalog record of the openings: a memento on the image directory
// with "sps_table_info.txt" open for reading; null when it cannot be had.
std::unique_ptr<memento> CatalogRecord(wview imageDir) {
  const wstr dir(imageDir);
  std::unique_ptr<memento> m(new (std::nothrow) memento(dir.c_str()));
  if (m && m->OpenRead(kTableInfoFile, 0) != status::kOk) m.reset();
  return m;
}

class SecurityTables {
 public:
  SecurityTables(FSYS_HAND_STRUCT* hand, V2BContext* ctx, memento* record)
      : hand_(hand), ctx_(ctx), record_(record) {}

  FileOps*& Slot(int s) { return ctx_->securityReaders[s]; }

  // Opens `table` into an empty slot: 0, or the opening's status with the
  // slot left empty.
  int32_t Open(int slot, wview table, uint32_t sps2003) {
    FileOps*& ops = Slot(slot);
    if (ops) return status::kOk;
    // The cursor belongs to the unique_ptr until the table has opened. release then passes it to
    // the slot; on failure it is freed and the slot stays null, so a later call can try again.
    std::unique_ptr<FileOps> made(new (std::nothrow) FileOps(hand_, ctx_->pageFiles));
    if (!made) return status::kOutOfMemory;
    const int32_t st = OpenImageTable(ctx_, record_, *made, table, sps2003);
    if (st == status::kOk) ops = made.release();
    return st;
  }

  // Failures of the site group, category and portal tables are ignored, as the writer skips an
  // empty slot. WebGroupMembership and WebGroups are required.
  int32_t Open2003() {
    int32_t st = status::kOk;
    Open(kSecSiteGroups, u"SiteGroups", 1);
    Open(kSecSiteGroupMembership, u"SiteGroupMembership", 1);
    Open(kSecCatDef, u"CatDef", 1);
    // The category path records are written by the walk, once.
    Open(kSecCatPath, u"CatPath", 1);
    // AllWebs stands in when Webs does not open. If neither opens, this step leaves a failing
    // status, and Write2003 then writes nothing.
    if (!Slot(kSecWebs)) {
      const int32_t webs = Open(kSecWebs, u"Webs", 1);
      if (webs != status::kOk) st = Open(kSecWebs, u"AllWebs", 1);
    }
    Open(kSecCatJoint, u"CatJoint", 1);
    Open(kSecPortalPerm, u"PortalPerm", 1);
    if (Open(kSecWebGroupMembership, u"WebGroupMembership", 1) != status::kOk) st = kSecurityTableMissing;
    if (Open(kSecWebGroups, u"WebGroups", 1) != status::kOk) st = kSecurityTableMissing;
    return st;
  }

  int32_t OpenNewer() {
    int32_t st = status::kOk;
    for (auto [slot, name] : {std::pair<int, wview>{kSecPerms, u"Perms"}, {kSecRoles, u"Roles"},
                              {kSecRoleAssignment, u"RoleAssignment"}})
      if (Open(slot, name, 0) != status::kOk) st = kSecurityTableMissing;
    Open(kSecGroups, u"Groups", 0);
    Open(kSecGroupMembership, u"GroupMembership", 0);
    return st;
  }

 private:
  FSYS_HAND_STRUCT* hand_;
  V2BContext* ctx_;
  memento* record_;
};

bool All(V2BContext* ctx, int from, int to) {
  for (int s = from; s < to; ++s)
    if (!ctx->securityReaders[s]) return false;
  return true;
}

// The writing steps: each runs only while the status is 0.
class Steps {
 public:
  explicit Steps(int32_t st) : st_(st) {}
  template <class F>
  Steps& Then(F f) {
    if (st_ == status::kOk) st_ = f();
    return *this;
  }
  int32_t Status() const { return st_; }

 private:
  int32_t st_;
};

// PutPerms must come before PutRoles, as it fills in the web id whose role definitions are then
// written. Groups and memberships need siteFlag 1, and role assignments need a scope id. The
// required slots are used without a null test because the status is already failing when one is
// empty.
int32_t WriteNewer(V2BContext* ctx, memento* m, wview siteId, uint32_t siteFlag, wview scopeId, int32_t st) {
  FileOps** c = ctx->securityReaders;
  wstr roleDefWebId;
  uint32_t sameWeb = 0;
  return Steps(st)
      .Then([&] { return siteFlag == 1 && c[kSecGroups] ? PutSiteGroups(*c[kSecGroups], siteId, m) : 0; })
      .Then([&] {
        return siteFlag == 1 && c[kSecGroupMembership] ? PutSiteGroupMembership(*c[kSecGroupMembership], siteId, m, 1)
                                                       : 0;
      })
      .Then([&] { return PutPerms(*c[kSecPerms], siteId, scopeId, m, &sameWeb, &roleDefWebId); })
      .Then([&] { return PutRoles(*c[kSecRoles], roleDefWebId, m); })
      .Then([&] { return scopeId.empty() ? 0 : PutRoleAssignments(*c[kSecRoleAssignment], siteId, scopeId, m); })
      .Status();
}

int32_t Write2003(V2BContext* ctx, memento* m, wview siteId, wview webId, uint32_t siteFlag, int32_t st) {
  FileOps** c = ctx->securityReaders;
  Steps steps(st);
  steps.Then([&] { return siteFlag == 1 && c[kSecSiteGroups] ? PutSiteGroups(*c[kSecSiteGroups], siteId, m) : 0; })
      .Then([&] {
        return siteFlag == 1 && c[kSecSiteGroupMembership]
                   ? PutSiteGroupMembership(*c[kSecSiteGroupMembership], siteId, m, 0)
                   : 0;
      });
  // The portal category of the web, with its permissions and parent web.
  wstr parentId;
  // PutCategories is called outside Then, so the status has to be tested by hand. An answer other
  // than 1 skips the category part but is not kept as a failure, and the web groups below are
  // still written.
  if (steps.Status() == status::kOk && c[kSecCatDef] && PutCategories(*c[kSecCatDef], webId, m, &parentId) == 1) {
    // This starting value goes to PutPortalPerm as it stands when there is no CatPath table to
    // supply a permission id.
    uint32_t permId = kNoPermId;
    steps.Then([&] { return c[kSecCatPath] ? PutCategoryPermsByPerm(*c[kSecCatPath], webId, m, &permId) : 0; })
        .Then([&] {
          if (!c[kSecWebs]) return status::kOk;
          const int32_t built = c[kSecWebs]->BuildGuidIndex(u"Id", int(image::GuidIndexKind::Webs));
          // One return serves two cases: a failed index build ends the steps, while a parent id
          // equal to kZeroGuidText skips the parent web with status 0.
          if (built != status::kOk || parentId == kZeroGuidText) return built;
          PutCategoryParentWeb(*c[kSecWebs], parentId, m);
          return status::kOk;
        })
        .Then([&] { return c[kSecCatJoint] ? PutCategoryPerms(*c[kSecCatJoint], webId, m) : 0; })
        .Then([&] { return c[kSecPortalPerm] ? PutPortalPerm(*c[kSecPortalPerm], permId, m) : 0; });
  }
  steps.Then([&] { return PutWebGroupMembership(*c[kSecWebGroupMembership], webId, m); }).Then([&] {
    PutWebGroups(*c[kSecWebGroups], webId, m);
    return status::kOk;
  });
  return steps.Status();
}

}  // namespace

int32_t GrbPutSecurity(FSYS_HAND_STRUCT* hand, memento* m, wview siteId, wview webId, uint32_t siteFlag,
                       wview scopeId) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  const wview imageDir = ImageDirectoryOf(hand ? hand->dle : nullptr);
  if (!ctx || imageDir.empty()) return status::kOk;
  const bool sps2003 = itemfs::DleOsVersion(hand->dle) == kVersion2003;
  const int first = sps2003 ? kSecSiteGroups : kSecPerms;
  // On a 2003 image any empty slot of its range brings on the opening. On a newer one just Perms,
  // Roles and RoleAssignment count, so a missing Groups or GroupMembership does not cause it by
  // itself.
  const int end = sps2003 ? kSecPerms : kSecGroups;  // the slots that decide the opening
  int32_t st = status::kOk;
  if (!All(ctx, first, end)) {
    std::unique_ptr<memento> record = CatalogRecord(imageDir);
    if (record) {
      SecurityTables tables(hand, ctx, record.get());
      st = sps2003 ? tables.Open2003() : tables.OpenNewer();
    }
  }
  // Without the tables every write needs, nothing can be written.
  if (st == status::kOk && !All(ctx, sps2003 ? kSecWebGroupMembership : kSecPerms, end))
    st = kSecurityTableMissing;
  // A failing status is passed on instead of being returned here: the writing steps are all
  // skipped and it comes back unchanged.
  return sps2003 ? Write2003(ctx, m, siteId, webId, siteFlag, st) : WriteNewer(ctx, m, siteId, siteFlag, scopeId, st);
}

}  // namespace browse
