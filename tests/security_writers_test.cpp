// The security, navigation and feature writers over tables of a staged
// image: which rows of a key each writes, where each walk ends, and the
// outputs they give.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browse/security_writers.h"
#include "common/engine/memento.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"
#include "support/catalog_image.h"
#include "support/guid_values.h"
#include "support/staged_rows.h"

namespace {

using namespace testsupport;
using namespace testsupport::guids;
using image::FileOps;
namespace st = status;
using V = CatalogImage::Value;


// kKey is the key the writers are asked for, kOther marks rows they have to skip or stop at, and
// kSite fills the site column. The three must differ, or the record counts below would no longer
// tell the rows apart.
const Guid kKey = G(1), kOther = G(2), kSite = G(3);

// Each table: two rows of the key, one of another key, one more of the key;
// the second column numbers the rows 1 to 4.
struct TableCase {
  const char* table;
  std::u16string keyColumn;
  // Called three times per case: once with a null memento, then twice with a real one over the
  // same cursor.
  std::function<int32_t(FileOps&, memento*)> write;
  const char* lead;  // the record's first entry
  // The test compares just the size of this list, so {1, 2, 4} asks for three records and {1, 2}
  // for two. The numbers tell the reader which rows are meant.
  std::vector<int> written;  // the rows written, by number
};

// The expected rows show how a walk ends. {1, 2, 4} means the writer passes over the foreign row 3
// and goes on, {1, 2} means it stops there, and {1, 2, 3, 4} belongs to kEveryRowKey, which takes
// rows of both keys. The lambdas capture by value because k and s are gone once this function
// returns.
std::vector<TableCase> Cases() {
  const wstr k = T(kKey), s = T(kSite);
  return {
      {"Roles", u"WebId", [=](FileOps& o, memento* m) { return browse::PutRoles(o, k, m); }, "RolesSiteID=",
       {1, 2, 4}},
      {"RoleAssignment", u"ScopeId",
       [=](FileOps& o, memento* m) { return browse::PutRoleAssignments(o, T(G(77)), k, m); },
       "RoleAssignmentSiteID=", {1, 2, 4}},
      {"Groups", u"SiteID", [=](FileOps& o, memento* m) { return browse::PutSiteGroups(o, k, m); },
       "SiteGroups_SiteID=", {1, 2, 4}},
      {"GroupMembership", u"SiteId",
       [=](FileOps& o, memento* m) { return browse::PutSiteGroupMembership(o, k, m, 1); },
       "SiteGroupMembership_SiteID=", {1, 2, 4}},
      {"WebGroupMembership", u"WebID", [=](FileOps& o, memento* m) { return browse::PutWebGroupMembership(o, k, m); },
       "WebGroupsMemebership_SiteID=", {1, 2, 4}},
      {"WebGroups", u"WebID", [=](FileOps& o, memento* m) { return browse::PutWebGroups(o, k, m); },
       "WebGroups_SiteID=", {1, 2, 4}},
      {"WebGroups", u"WebID",
       [=](FileOps& o, memento* m) { return browse::PutWebGroups(o, browse::kEveryRowKey, m); }, "WebGroups_SiteID=",
       {1, 2, 3, 4}},
      {"UserInfo", u"tp_SiteID", [=](FileOps& o, memento* m) { return browse::PutUsersOfSite(o, k, m); },
       "tp_SiteID=", {1, 2, 4}},
      {"UserInfo", u"tp_SiteID",
       [=](FileOps& o, memento* m) { return browse::PutUsersOfSite(o, browse::kEveryRowKey, m); }, "tp_SiteID=",
       {1, 2, 3, 4}},
      {"CatJoint", u"CatID", [=](FileOps& o, memento* m) { return browse::PutCategoryPerms(o, k, m); }, "CatID=",
       {1, 2}},
      {"CatPath", u"CatID",
       [=](FileOps& o, memento* m) {
         // Starts at a number no row holds, so the 2 expected below has to come from the writer.
         // PermID numbers the rows and the walk ends at row 3, which leaves row 2 as the last
         // match.
         uint32_t perm = 0xFFFFFFFF;
         const int32_t r = browse::PutCategoryPermsByPerm(o, k, m, &perm);
         // The call without a memento is expected to fail, so its perm is not examined.
         if (m) {
           EXPECT_EQ(perm, 2u) << "the last matching row's PermID";
         }
         return r;
       },
       "CatID=", {1, 2}},
      {"NavNodes", u"WebId", [=](FileOps& o, memento* m) { return browse::PutNavNodes(o, s, k, m); }, "NavSiteId=",
       {1, 2, 4}},
  };
}

// The table of a case: the key column, a number column (named for the
// writer that reads it), SiteId and PermID.
Bytes CaseImage(const TableCase& c) {
  CatalogImage img;
  auto& t = img.Table(std::u16string(text::FromUtf8(c.table)));
  // The comparison is case-sensitive, hence both spellings. When the key column is itself the site
  // column, the extra SiteId column is left out, so the table does not get two columns of that
  // name.
  const bool keyIsSite = c.keyColumn == u"SiteID" || c.keyColumn == u"SiteId" || c.keyColumn == u"tp_SiteID";
  t.Guid(c.keyColumn).Int(u"PermID");
  if (!keyIsSite) t.Guid(u"SiteId");
  const Guid keys[] = {kKey, kKey, kOther, kKey};
  for (int i = 0; i < 4; ++i) {
    // Values go in the order the columns were declared: key, PermID, then SiteId if there is one.
    // A change to the columns above needs the same change here.
    std::vector<V> row{Gv(keys[i]), Int32(i + 1)};
    if (!keyIsSite) row.push_back(Gv(kSite));
    t.Row(std::move(row));
  }
  return img.Build(706);
}

// How many records the memento holds: the entries of their lead token
// (a line is "id token value").
int Records(memento& m, const std::string& lead) {
  int n = 0;
  // The text after the first space is compared over the length of the lead. In "12 CatID= x" the
  // space is at 2, so the comparison starts at 3. The '=' closing each lead keeps a longer token
  // with the same beginning from counting.
  for (const std::string& l : EntryLines(m)) n += l.compare(l.find(' ') + 1, lead.size(), lead) == 0;
  return n;
}

TEST(SecurityWriters, EachMemberWritesTheRowsOfItsKeyAndEndsItsWalkAsItMust) {
  int tag = 0;
  for (const TableCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.table) + " " + std::to_string(c.written.size()));
    // The running number gives each case a name of its own, since WebGroups and UserInfo both
    // appear twice in the list.
    StagedRows rows("security-writers-" + std::to_string(tag++), CaseImage(c));
    StagedRows::Cursor* cursor = rows.Open(text::FromUtf8(c.table));
    ASSERT_NE(cursor, nullptr);
    // This runs first on the cursor that the later calls share, so a refused call must not cost
    // them any rows.
    EXPECT_EQ(c.write(*cursor->ops, nullptr), st::kImagePageFailure) << "no memento";
    memento m(nullptr);
    ASSERT_EQ(c.write(*cursor->ops, &m), st::kOk);
    EXPECT_EQ(Records(m, c.lead), int(c.written.size()));
    // A second call walks again from the first row.
    memento again(nullptr);
    ASSERT_EQ(c.write(*cursor->ops, &again), st::kOk);
    EXPECT_EQ(Records(again, c.lead), int(c.written.size()));
  }
}

TEST(SecurityWriters, PermsCategoriesPortalPermsAndFeatures) {
  CatalogImage img;
  auto& perms = img.Table(u"Perms");
  perms.Guid(u"SiteId").Guid(u"ScopeId").Guid(u"RoleDefWebId").Guid(u"WebId");
  // Rows 1 and 2 form the run for kKey and row 3 ends it. Row 4 has the key again, and reading it
  // would give three records and G(14) as the role definition web.
  perms.Row({Gv(kSite), Gv(kKey), Gv(G(10)), Gv(G(11))});
  perms.Row({Gv(kSite), Gv(kKey), Gv(G(12)), Gv(G(12))});
  perms.Row({Gv(kSite), Gv(kOther), Gv(G(13)), Gv(G(13))});
  perms.Row({Gv(kSite), Gv(kKey), Gv(G(14)), Gv(G(15))});
  auto& cats = img.Table(u"CatDef");
  cats.Guid(u"CatID").Guid(u"ParentID").NVarChar(u"CatName", 32);
  // A foreign row comes first, so the writer has to search past it, unlike a run that ends at the
  // first other key.
  cats.Row({Gv(kOther), Gv(G(20)), Text(u"other")});
  cats.Row({Gv(kKey), Gv(G(21)), Text(u"first")});
  cats.Row({Gv(kKey), Gv(G(22)), Text(u"second")});
  auto& portal = img.Table(u"PortalPerm");
  portal.Int(u"PermID").Int(u"UserGroupID");
  portal.Row({Int32(5), Int32(1)});
  // The NULL row stands between the two rows with 5, so finding both shows that a mismatch does
  // not end this walk.
  portal.Row({V(), Int32(2)});
  portal.Row({Int32(5), Int32(3)});
  auto& features = img.Table(u"Features");
  // WebId as text, so that the zero GUID can come with and without braces.
  features.Guid(u"SiteId").NVarChar(u"WebId", 40).Guid(u"FeatureId");
  features.Row({Gv(kSite), Text(T(kKey)), Gv(G(30))});
  features.Row({Gv(kSite), Text(browse::kZeroGuidText), Gv(G(31))});
  features.Row({Gv(kSite), Text(T(kOther)), Gv(G(32))});
  features.Row({Gv(kSite), Text(browse::kEveryRowKey), Gv(G(33))});
  features.Row({Gv(kOther), Text(browse::kZeroGuidText), Gv(G(34))});
  StagedRows rows("security-writers-more", img.Build(706));

  FileOps& p = *rows.Open(u"Perms")->ops;
  memento m(nullptr);
  // Starts at 7 so that the 1 expected below must have been written. In row 2, the last of the
  // run, RoleDefWebId and WebId are both G(12).
  uint32_t same = 7;
  wstr roleDefWeb;
  ASSERT_EQ(browse::PutPerms(p, T(kSite), T(kKey), &m, &same, &roleDefWeb), st::kOk);
  EXPECT_EQ(Records(m, "PermsSiteId="), 2) << "the run ends at the first other scope";
  EXPECT_EQ(roleDefWeb, T(G(12)));
  EXPECT_EQ(same, 1u);
  roleDefWeb.clear();
  ASSERT_EQ(browse::PutPerms(p, T(kSite), T(G(99)), &m, &same, &roleDefWeb), st::kOk);
  EXPECT_TRUE(roleDefWeb.empty()) << "no matching row";

  FileOps& c = *rows.Open(u"CatDef")->ops;
  wstr parent;
  EXPECT_EQ(browse::PutCategories(c, T(kKey), nullptr, &parent), 0);
  EXPECT_TRUE(parent.empty()) << "without a memento no row is read";
  memento cm(nullptr);
  EXPECT_EQ(browse::PutCategories(c, T(kKey), &cm, &parent), 1);
  EXPECT_EQ(parent, T(G(21))) << "the first category written ends the walk";
  EXPECT_EQ(Records(cm, "CatID="), 1);
  EXPECT_EQ(browse::PutCategories(c, T(G(99)), &cm, &parent), 0);

  FileOps& pp = *rows.Open(u"PortalPerm")->ops;
  memento pm(nullptr);
  ASSERT_EQ(browse::PutPortalPerm(pp, 5, &pm), st::kOk);
  EXPECT_EQ(Records(pm, "PermID="), 2);
  memento none(nullptr);
  ASSERT_EQ(browse::PutPortalPerm(pp, 0xFFFFFFFF, &none), st::kOk);
  EXPECT_EQ(Records(none, "PermID="), 0);
  // The memento still holds nothing from the call before, so the one record counted next is the
  // NULL row's.
  ASSERT_EQ(browse::PutPortalPerm(pp, 0, &none), st::kOk);
  EXPECT_EQ(Records(none, "PermID="), 1) << "a NULL PermID reads as 0";

  FileOps& f = *rows.Open(u"Features")->ops;
  memento root(nullptr), sub(nullptr);
  // With true, rows 1, 2 and 4 count: the web's own and the two spellings of the zero GUID. Row 3
  // belongs to another web and row 5 to another site. With false, row 1 alone is left.
  ASSERT_EQ(browse::PutFeatures(f, T(kSite), T(kKey), &root, true), st::kOk);
  ASSERT_EQ(browse::PutFeatures(f, T(kSite), T(kKey), &sub, false), st::kOk);
  EXPECT_EQ(Records(root, "tp_Features_SiteId="), 3) << "the web's own and the site's two site-scoped ones";
  EXPECT_EQ(Records(sub, "tp_Features_SiteId="), 1);
}

}  // namespace
