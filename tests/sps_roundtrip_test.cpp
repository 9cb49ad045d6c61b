// Records written from the rows of a staged image, carried as an item stream
// carries a memento (its text and binary forms read out and received in
// chunks of 1 byte, 7 bytes and 64 KiB) and read back: each group's reader
// fills the same fields the writer filled.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"
#include "itemfs/v2b_context.h"
#include "records/spsobject.h"
#include "records/sqldata.h"
#include "support/browse_lookups.h"
#include "support/catalog_image.h"
#include "support/staged_image.h"
#include "support/staged_rows.h"

namespace {

using namespace testsupport;
using records::RecordBuffer;
using records::SpsObject;

// The tables below place these two ids in swapped columns from row to row, so a reader that fills
// one id field from another's entry produces a line that differs from the writer's.
constexpr const char16_t* kSite = u"{0F0E0D0C-0B0A-0908-0706-050403020100}";
constexpr const char16_t* kWeb = u"{11111111-2222-3333-4444-555555555555}";

// Dereferences the parse result unchecked, so the text must be a well-formed GUID in braces. The
// result is the id's byte form, ready to use as a column value.
Bytes GuidValue(const char16_t* t) {
  auto b = guid::ToBytes(*guid::Parse(t));
  return Bytes(b.begin(), b.end());
}
// Gives n bytes counting up from 1, so a shifted, cut or reordered value differs from the
// original. The cast wraps: index 254 holds 255, index 255 holds 0, and index 256 starts again at
// 1. Count(3) is 01 02 03.
Bytes Count(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i + 1);
  return b;
}

// The fields of a group as one line, to compare a writer's record with a
// reader's.
class Fields {
 public:
  // Wide text is compared in UTF-8, which lets a failed comparison print it readably next to the
  // numbers.
  Fields& operator()(const char* k, const wstr& v) { return Put(k, text::ToUtf8(v)); }
  Fields& operator()(const char* k, int64_t v) { return Put(k, std::to_string(v)); }
  // Unsigned 64-bit values have an overload of their own, so one with its top bit set prints as a
  // large positive number and not as a negative one.
  Fields& operator()(const char* k, uint64_t v) { return Put(k, std::to_string(v)); }
  // Without an exact match for 32-bit values, a call would be ambiguous between the signed and
  // unsigned 64-bit overloads. Smaller types such as bool promote to int and land here too.
  Fields& operator()(const char* k, int32_t v) { return (*this)(k, int64_t(v)); }
  Fields& operator()(const char* k, int16_t v) { return (*this)(k, int64_t(v)); }
  // Inside this class the name Bytes means the member function below, not the byte vector type
  // used by the tables.
  Fields& operator()(const char* k, const RecordBuffer& b) { return Bytes(k, b.data(), size_t(b.size())); }
  // Writes the length, a colon and two hex digits per byte, so values of different length never
  // look alike: 01 02 03 becomes "3:010203", and an empty value "0:". Callers that pass a fixed
  // array with its sizeof compare the whole array, including the bytes behind the value that was
  // stored.
  Fields& Bytes(const char* k, const uint8_t* p, size_t n) {
    std::string hex;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(two, sizeof two, "%02x", p[i]);
      hex += two;
    }
    return Put(k, std::to_string(n) + ":" + hex);
  }
  std::string str() const { return s_; }

 private:
  // Appends one "key=value|" piece, so ("id", 5) adds "id=5|". Keys need not be unique, since the
  // order of calls fixes what each piece means; writer and reader lines must therefore come from
  // the same function.
  Fields& Put(const char* k, const std::string& v) {
    s_ += std::string(k) + "=" + v + "|";
    return *this;
  }
  std::string s_;
};

// Carries a memento's forms in chunks of `chunk` bytes into `to`.
void Carry(memento& from, memento& to, size_t chunk) {
  using Read = int32_t (memento::*)(int, unsigned char*, uint64_t*);
  using Write = int32_t (memento::*)(int, const unsigned char*, uint64_t*);
  // Each form pairs the call that reads it out with the call that takes it in, so one loop carries
  // both. The text form goes first, then the binary form.
  const std::pair<Read, Write> forms[] = {{&memento::ReadAsStrm, &memento::WriteAsStrm},
                                          {&memento::ReadBinAsStrm, &memento::WriteBinAsStrm}};
  std::vector<unsigned char> buf(chunk);
  for (auto [read, write] : forms) {
    // Set for the first call of a form on both sides and cleared after it; the binary form starts
    // over with 1.
    int first = 1;
    for (;;) {
      // Passes the buffer's capacity in and holds the number of bytes delivered afterwards, so it
      // has to be set again before each read.
      uint64_t n = chunk;
      const int32_t rc = (from.*read)(first, buf.data(), &n);
      // Zero means that more may follow and kEndOfData marks the last chunk; another code is a
      // failure. The assertion leaves this function only: the caller goes on with a partly filled
      // memento, and the test is already marked as failed.
      ASSERT_TRUE(rc == 0 || rc == status::kEndOfData) << rc;
      uint64_t put = n;
      // An empty form still gets one write with the first flag set, so the receiver learns that
      // the form began. A later empty chunk is skipped: 14 bytes in chunks of 7 may end with a
      // read of 0 bytes, which needs no write.
      if (n || first) {
        ASSERT_EQ((to.*write)(first, buf.data(), &put), 0);
      }
      first = 0;
      // Tested after the write because the chunk that reports the end can still carry bytes. With
      // 10 bytes in chunks of 7, the last 3 may arrive together with kEndOfData.
      if (rc == status::kEndOfData) break;
    }
  }
}

// One record group under test. RoundTrip builds the table, calls write once per row and read once
// per expected group, and applies the same fields function to both records. That function may
// therefore name only values that the writer's record holds too; a value that the writer does not
// keep belongs in check.
struct Case {
  const char* name;
  std::function<void(CatalogImage::TableDef&)> table;  // columns and rows (empty: no row is needed)
  std::function<void(SpsObject&, memento&)> write;
  std::function<int32_t(SpsObject&, memento&, uint32_t*)> read;  // one group; the walk's position
  std::function<std::string(const SpsObject&)> fields;
  // Further checks of what the reader filled for group n (0-based).
  std::function<void(const SpsObject&, size_t)> check = nullptr;
};

// Returns the groups that fit on short tables; the test adds the web and the web part. Where read
// passes a position on, the table has two rows, so stepping to the next group is tested as well.
// Where read ignores the position, the table has one row.
std::vector<Case> Cases() {
  using T = CatalogImage::TableDef;
  using S = const SpsObject&;
  return {
      {"user",
       [](T& t) {
         // The columns are found by the writer under these names, and the values of each row below
         // follow the same order.
         t.Guid(u"tp_SiteID").Int(u"tp_ID").Guid(u"tp_GUID").VarBinary(u"tp_SystemID", 512).Bit(u"tp_Deleted");
         t.NVarChar(u"tp_Login", 50).NVarChar(u"tp_Title", 50).NVarChar(u"tp_Email", 50).Bit(u"tp_DomainGroup");
         t.Bit(u"tp_SiteAdmin");
         // 70000 does not fit in 16 bits: cut to its low half it would come back as 4464. The
         // missing e-mail tests a NULL text, which must read back as the writer's record shows it.
         t.Row({GuidValue(kSite), Int32(70000), GuidValue(kWeb), Count(28), Bytes{0}, Text(u"dom\\kim"), Text(u"Kim"),
                std::nullopt, Bytes{1}, Bytes{1}});
         t.Row({GuidValue(kWeb), Int32(2), GuidValue(kSite), Count(200), Bytes{1}, Text(u"dom\\lee"), Text(u"Lee"),
                Text(u"lee@x"), Bytes{0}, Bytes{0}});
       },
       [](SpsObject& o, memento& m) { o.WriteUserOrWebGroup(&m, 0, true); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadUserOrWebGroup(&m, 0, true, p); },
       [](S o) {
         const auto& u = o.user;
         // The system id is compared over its whole array, so the bytes behind the 28 or 200
         // stored ones have to agree between writer and reader as well.
         return Fields()("site", u.tp_SiteID)("id", u.tp_User_ID)("guid", u.tp_User_GUID)
             .Bytes("sid", u.tp_SystemID, sizeof u.tp_SystemID)("deleted", u.tp_Deleted)("login", u.tp_Login)(
                 "title", u.tp_User_Title)("email", u.tp_Email)("domain", u.tp_IsDomainGroup)("admin", u.tp_SiteAdmin)
             .str();
       }},
      {"web group",
       [](T& t) {
         t.Guid(u"SiteID").Guid(u"WebID").Int(u"ID").NVarChar(u"Title", 50).NVarChar(u"Description", 50);
         t.SmallInt(u"Type");
         // A negative type checks the sign: -2 carried as an unsigned 16-bit number would come
         // back as 65534.
         t.Row({GuidValue(kSite), GuidValue(kWeb), Int32(4), Text(u"Readers"), std::nullopt, Int16(-2)});
         t.Row({GuidValue(kWeb), GuidValue(kSite), Int32(70000), Text(u"Writers"), Text(u"w"), Int16(3)});
       },
       [](SpsObject& o, memento& m) { o.WriteUserOrWebGroup(&m, 0, false); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadUserOrWebGroup(&m, 0, false, p); },
       [](S o) {
         const auto& g = o.webGroup;
         return Fields()("site", g.WebGroups_SiteID)("web", g.WebID)("id", g.WebGroups_ID)("title", g.WebGroups_Title)(
                    "desc", g.WebGroups_Description)("type", g.WebGroups_Type)
             .str();
       }},
      {"permission scope",
       [](T& t) {
         t.Guid(u"SiteId").Guid(u"ScopeID").Guid(u"RoleDefWebId").Guid(u"WebId").VarBinary(u"ACL", 8000);
         t.Row({GuidValue(kSite), GuidValue(kWeb), std::nullopt, GuidValue(kWeb), Count(3)});
         // The ACL grows from 3 bytes in the first row to 5000 here, still within the column's
         // 8000. The NULL id moves from the role web to the web, so each of the two is seen with
         // and without a value.
         t.Row({GuidValue(kWeb), GuidValue(kSite), GuidValue(kSite), std::nullopt, Count(5000)});
       },
       [](SpsObject& o, memento& m) { o.WritePerm(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadPerm(&m, p); },
       [](S o) {
         const auto& p = o.permissionScope;
         return Fields()("site", p.PermsSiteId)("scope", p.ScopeID)("roleweb", p.RoleDefWebId)("web", p.PermsWebId)
             .Bytes("acl", p.PermsACL, sizeof p.PermsACL)
             .str();
       }},
      {"role definition",
       [](T& t) {
         // The two masks are 8-byte columns, added through Add with an explicit type and length.
         t.Guid(u"SiteId").Guid(u"WebId").Int(u"RoleId").Add({u"PermMask", 127, 8}).Add({u"PermMaskDeny", 127, 8});
         t.Int(u"Type").Int(u"WebGroupId").NVarChar(u"Title", 50).NVarChar(u"Description", 50);
         // A mask with its 64 bits set next to a NULL deny mask. The role id is 0x40000005, so a
         // 16-bit copy would leave only 5.
         t.Row({GuidValue(kSite), GuidValue(kWeb), Int32(1073741829), Bytes(8, 0xFF), std::nullopt, Int32(1),
                Int32(2), Text(u"Full"), Text(u"all")});
         // 1 << 40 has no bit in the low 32, so a mask carried as a 32-bit number would come back
         // as 0.
         t.Row({GuidValue(kWeb), GuidValue(kSite), Int32(3), Money(int64_t(1) << 40), Money(5), Int32(0),
                std::nullopt, Text(u"Read"), std::nullopt});
       },
       [](SpsObject& o, memento& m) { o.WriteRole(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadRole(&m, p); },
       [](S o) {
         const auto& r = o.role;
         return Fields()("site", r.RolesSiteID)("web", r.RolesWebId)("id", r.RolesRoleId)("mask", r.RolesPermMask)(
                    "deny", r.RolesPermMaskDeny)("type", r.RolesType)("group", r.RolesWebGroupId)("title", r.RolesTitle)(
                    "desc", r.RolesDescription)
             .str();
       }},
      {"role assignment",
       [](T& t) {
         t.Guid(u"SiteID").Guid(u"ScopeId").Int(u"RoleId").Int(u"PrincipalId");
         t.Row({GuidValue(kSite), GuidValue(kWeb), Int32(1073741826), Int32(70000)});
         // The NULL principal is compared without any adjustment: what the writer's record holds
         // for NULL must equal what the reader has when it meets the group.
         t.Row({GuidValue(kWeb), GuidValue(kSite), Int32(2), std::nullopt});
       },
       [](SpsObject& o, memento& m) { o.WriteRoleAssignment(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadRoleAssignment(&m, p); },
       [](S o) {
         const auto& r = o.roleAssignment;
         return Fields()("site", r.RoleAssignmentSiteID)("scope", r.RoleAssignmentScopeId)("role", r.RoleAssignmentRoleId)(
                    "principal", r.PrincipalId)
             .str();
       }},
      {"stream map",
       [](T& t) {
         t.Int(u"HistVersion").Int(u"BSN").Int(u"Partition").SmallInt(u"Level").Add({u"StreamId", 127, 8});
         // The stream id is above 32 bits and would come back as 0 if its upper half were lost.
         // The second row swaps the roles: a large version, a NULL BSN and a small id.
         t.Row({Int32(512), Int32(3), Int32(2), Int16(1), Money(int64_t(1) << 40)});
         t.Row({Int32(70000), std::nullopt, Int32(1), Int16(2), Money(9)});
       },
       [](SpsObject& o, memento& m) { o.WriteDocsToStreams(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadDocsToStreams(&m, p); },
       [](S o) {
         // These values sit directly on the record object and not in a nested struct as in the
         // other groups.
         return Fields()("hist", o.DocsToStreamsHistVersion)("level", o.DocsToStreamLevel)(
                    "partition", o.DocsToStreamPartition)("bsn", o.DocsToStreamBSN)("id", o.DocsToStreamsID)
             .str();
       }},
      {"site group membership",
       [](T& t) {
         t.Guid(u"SiteID").Int(u"GroupID").Int(u"MemberID");
         t.Row({GuidValue(kSite), Int32(3), Int32(70001)});
         t.Row({GuidValue(kWeb), Int32(4), std::nullopt});
       },
       [](SpsObject& o, memento& m) { o.WriteSiteGroupMembership(&m, 1); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadSiteGroupMembership(&m, p); },
       [](S o) {
         const auto& g = o.siteGroupMembership;
         return Fields()("site", g.SiteGroupMembership_SiteID)("group", g.SiteGroup_ID)("member", g.SiteMemeber_ID).str();
       }},
      {"web group membership",
       [](T& t) {
         // This table has no site column: the id compared below under "site" is the one from
         // WebID.
         t.Guid(u"WebID").Int(u"GroupID").Int(u"MemberID");
         t.Row({GuidValue(kWeb), Int32(5), Int32(6)});
         t.Row({GuidValue(kSite), Int32(70000), Int32(8)});
       },
       [](SpsObject& o, memento& m) { o.WriteWebGroupMembership(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadWebGroupMembership(&m, p); },
       [](S o) {
         const auto& g = o.webGroupMembership;
         return Fields()("site", g.WebGroupsMemebership_SiteID)("group", g.WebGroup_ID)("member", g.WebMemeber_ID).str();
       }},
      {"site group",
       [](T& t) {
         t.Guid(u"SiteID").Int(u"ID").NVarChar(u"Title", 50).NVarChar(u"Description", 50).Int(u"Owner");
         t.Row({GuidValue(kSite), Int32(9), Text(u"Owners"), Text(u"o"), Int32(1)});
         // The description and owner are set in the first row and NULL here. One record object
         // serves both rows on each side, so a value left over from the first row would show in
         // the comparison.
         t.Row({GuidValue(kWeb), Int32(70000), Text(u"Members"), std::nullopt, std::nullopt});
       },
       [](SpsObject& o, memento& m) { o.WriteSiteGroup(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadSiteGroup(&m, p); },
       [](S o) {
         const auto& g = o.siteGroup;
         return Fields()("site", g.SiteGroups_SiteID)("id", g.SiteGroups_ID)("title", g.SiteGroups_Title)(
                    "desc", g.SiteGroups_Description)("owner", g.SiteGroups_Owner)
             .str();
       }},
      {"portal permission",
       [](T& t) {
         t.Int(u"PermID").Int(u"UserGroupID").Int(u"PortalMask").Bit(u"MemberIsUser").Bit(u"DomainGroup");
         // -1 sets each bit of the 32-bit mask and has to keep its sign in the comparison line.
         // The NULL flag comes back as whatever the writer's record holds for it.
         t.Row({Int32(1), Int32(2), Int32(-1), Bytes{1}, std::nullopt});
         t.Row({Int32(3), Int32(70000), Int32(7), Bytes{0}, Bytes{1}});
       },
       [](SpsObject& o, memento& m) { o.WritePortalPermission(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadPortalPermission(&m, p); },
       [](S o) {
         const auto& p = o.portalPermission;
         return Fields()("perm", p.PermID)("group", p.UserGroupID)("mask", p.PortalMask)("user", p.MemberIsUser)(
                    "domain", p.PermDomainGroup)
             .str();
       }},
      {"navigation node",
       [](T& t) {
         t.Guid(u"SiteId").Guid(u"WebId").Int(u"Eid").Int(u"EidParent").Int(u"ElementType");
         t.NVarChar(u"Url", 50).Guid(u"DocId").NVarChar(u"Name", 50).NVarChar(u"NameResource", 50);
         t.NVarChar(u"NodeMetainfo", 50).Bit(u"NonNavPage").Int(u"NavSequence").Int(u"RankChild");
         // -1 is an ordinary stored value here, as the node's own id in this row and as its parent
         // in the next.
         t.Row({GuidValue(kSite), GuidValue(kWeb), Int32(-1), Int32(1002), Int32(1), Text(u"/a.aspx"),
                GuidValue(kSite), Text(u"A"), std::nullopt, Text(u"meta"), Bytes{1}, Int32(2), Int32(3)});
         // The columns that were NULL in the first row have values here and the other way round
         // for the address, the document id, the metainfo and the rank, so no text or id is tested
         // in one state only.
         t.Row({GuidValue(kWeb), GuidValue(kSite), Int32(1003), Int32(-1), Int32(0), std::nullopt, std::nullopt,
                Text(u"B"), Text(u"res"), std::nullopt, Bytes{0}, Int32(70000), std::nullopt});
       },
       [](SpsObject& o, memento& m) { o.WriteNavNode(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadNavNode(&m, p); },
       [](S o) {
         const auto& n = o.navNode;
         return Fields()("site", n.NavSiteId)("web", n.NavWebId)("eid", n.Eid)("parent", n.EidParent)(
                    "type", n.ElementType)("url", n.NavUrl)("doc", n.NavDocId)("name", n.NavName)(
                    "res", n.NavNameResource)("meta", n.NodeMetaInfo)("nonnav", n.NonNavPage)("seq", n.NavSequence)(
                    "rank", n.RankChild)
             .str();
       }},
      {"list-item junction",
       [](T& t) {
         t.Guid(u"tp_SiteId").Guid(u"tp_FieldId").NVarChar(u"tp_DirName", 50).NVarChar(u"tp_LeafName", 50);
         t.Int(u"tp_UIVersion").Int(u"tp_Id").Int(u"tp_Ordinal").Bit(u"tp_IsCurrentVersion");
         t.Int(u"tp_CalculatedVersion").Guid(u"tp_DocId").Guid(u"tp_SourceListId");
         t.Row({GuidValue(kSite), GuidValue(kWeb), Text(u"Lists/a"), Text(u"1_.000"), Int32(512), Int32(70000),
                Int32(1), Bytes{1}, Int32(512), GuidValue(kSite), std::nullopt});
         t.Row({GuidValue(kWeb), GuidValue(kSite), Text(u"Lists/b"), Text(u"2_.000"), Int32(32768), Int32(2),
                std::nullopt, Bytes{0}, std::nullopt, std::nullopt, GuidValue(kWeb)});
       },
       [](SpsObject& o, memento& m) { o.WriteAudJunction(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadAudJunction(&m, p); },
       [](S o) {
         const auto& j = o.junction;
         // The table has no level column, yet the level is compared: writer and reader must end up
         // with the same value for a column that is absent.
         return Fields()("site", j.tp_SiteId)("field", j.tp_FieldId)("dir", j.tp_DirName)("leaf", j.tp_LeafName)(
                    "ui", j.tp_UIVersion)("id", j.tp_ID)("ordinal", j.tp_Ordinal)("level", j.tp_Level)(
                    "current", j.tp_IsCurrentVersion)("calc", j.tp_CalculatedVersion)("doc", j.tp_AUDJunctions_DocID)(
                    "source", j.tp_AUDJunctions_SourceListId)
             .str();
       }},
      {"portal category",
       [](T& t) {
         t.Guid(u"CatID").Guid(u"ParentID").NVarChar(u"CatName", 50).NVarChar(u"Description", 50);
         t.NVarChar(u"TemplateUrl", 50).Bit(u"InheritSecurity");
         // One row is enough, as the read below takes no position and so has no way to step to a
         // second group.
         t.Row({GuidValue(kWeb), GuidValue(kSite), Text(u"News"), Text(u"d"), Text(u"/t"), Bytes{1}});
       },
       [](SpsObject& o, memento& m) { o.WriteCategory(&m); },
       [](SpsObject& o, memento& m, uint32_t*) { return o.ReadCategory(&m); },
       [](S o) {
         const auto& c = o.portalCategory;
         return Fields()("cat", c.CatID)("parent", c.ParentID)("name", c.CatName)("desc", c.Description)(
                    "template", c.TemplateUrl)("inherit", c.InheritSecurity)
             .str();
       }},
      {"parent web of a category",
       [](T& t) {
         t.Guid(u"Id").NVarChar(u"FullUrl", 50);
         t.Row({GuidValue(kSite), Text(u"/sites/a")});
       },
       [](SpsObject& o, memento& m) { o.WriteCatParentWeb(&m); },
       [](SpsObject& o, memento& m, uint32_t*) { return o.ReadCatParentWeb(&m); },
       [](S o) {
         return Fields()("web", o.categoryParentWeb.CatParentWebId)("url", o.categoryParentWeb.CatParentsFullUrl).str();
       }},
      {"feature",
       [](T& t) {
         t.Guid(u"SiteId").Guid(u"WebId").Guid(u"FeatureId").Guid(u"SolutionId").Guid(u"SolutionWebId");
         t.Int(u"SolutionLevel").NText(u"Properties");
         // 4500 characters are 9000 bytes in UTF-16, more than a single 8 KB page can hold, so the
         // writer has to follow the value across pages.
         t.Row({GuidValue(kSite), GuidValue(kWeb), GuidValue(kWeb), std::nullopt, std::nullopt, Int32(1),
                Text(std::u16string(4500, u'p'))});
         t.Row({GuidValue(kSite), std::nullopt, GuidValue(kSite), GuidValue(kWeb), GuidValue(kSite), Int32(70000),
                Text(u"<p/>")});
       },
       [](SpsObject& o, memento& m) { o.WriteFeature(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadFeature(&m, p); },
       [](S o) {
         const auto& f = o.feature;
         // The properties are missing from this line on purpose of the comparison's rule that both
         // records hold a value; their text is tested group by group in the check below.
         return Fields()("site", f.tp_Features_SiteId)("web", f.tp_Features_WebId)("feature", f.tp_Features_FeatureId)(
                    "sol", f.tp_Features_SolutionId)("solweb", f.tp_Features_SolutionWebId)(
                    "level", f.tp_Features_SolutionLevel)
             .str();
       },
       [](const SpsObject& o, size_t n) {
         // The first group must return the long text unbroken and the second the short one, which
         // also shows that nothing of the 4500 characters stays behind in the reused record.
         EXPECT_EQ(o.feature.tp_Features_Properties, n == 0 ? wstr(4500, u'p') : wstr(u"<p/>"));
       }},
      {"name-value pair",
       [](T& t) {
         t.Int(u"ItemId").SmallInt(u"Level").Guid(u"FieldId").Image(u"Value");
         // 6000 bytes exceed the 255 values of one byte many times over, so Count wraps here; the
         // check below looks at the length and not at the content.
         t.Row({Int32(70000), Int16(1), GuidValue(kSite), Count(6000)});
         t.Row({Int32(2), Int16(2), GuidValue(kWeb), std::nullopt});
       },
       [](SpsObject& o, memento& m) { o.WriteNameValuePair(&m); },
       [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadNameValuePair(&m, p); },
       [](S o) {
         const auto& v = o.nameValue;
         return Fields()("item", v.NameValuePair_ItemId)("level", v.NameValuePair_Level)(
                    "field", v.tp_NameValuePair_FieldId)
             .str();
       },
       // The value, read through the large-value chain, is not kept by the writer.
       [](const SpsObject& o, size_t n) { EXPECT_EQ(o.nameValue.tp_NameValuePair_Value.size(), n == 0 ? 6000 : 0); }},
      {"discussion thread path",
       [](T& t) {
         t.NVarChar(u"DirName", 100);
         t.Row({Text(u"Lists/Discussion/Thread 1")});
       },
       [](SpsObject& o, memento& m) { o.WriteDiscussionThreadPath(&m); },
       [](SpsObject& o, memento& m, uint32_t*) { return o.ReadDiscussionThreadPath(&m); },
       [](S o) { return Fields()("path", o.DiscussionThread_Path).str(); }},
      {"site collection",
       [](T& t) {
         t.Guid(u"Id").NVarChar(u"FullUrl", 100).Int(u"NextUserOrGroupId").Int(u"OwnerID").Int(u"SecondaryContactID");
         t.NVarChar(u"PortalURL", 100).NVarChar(u"PortalName", 100).NVarChar(u"HostHeader", 100);
         t.Row({GuidValue(kSite), Text(u"/sites/a"), Int32(70002), Int32(70000), std::nullopt, Text(u"http://p"),
                Text(u"Portal"), Text(u"host")});
       },
       [](SpsObject& o, memento& m) { o.WriteSite(&m, 0); },
       [](SpsObject& o, memento& m, uint32_t*) { return o.ReadSite(&m, false); },
       [](S o) {
         const auto& s = o.site;
         // The secondary contact is the NULL in this row; the other fields carry values, with both
         // user ids above 16 bits.
         return Fields()("id", s.Id)("url", s.FullUrl)("next", s.NextUserOrGroupId)("owner", s.OwnerID)(
                    "second", s.SecondaryContactID)("portal", s.PortalURL)("name", s.PortalName)("host", s.HostHeader)
             .str();
       }},
  };
}

// The web in both schemas, and the web part: rows that need more columns.
void WebTable(CatalogImage::TableDef& t) {
  // One table serves both schemas; what changes between the two runs is the flag handed to the
  // writer and the reader. Id is a column here but not one of the fields compared.
  t.Int(u"WebTemplate").NVarChar(u"FullUrl", 100).Int(u"Language").Int(u"Locale").Int(u"Collation");
  t.NVarChar(u"Title", 100).NVarChar(u"Description", 100).Int(u"ProvisionConfig").NVarChar(u"SiteLogoUrl", 100);
  t.NVarChar(u"SiteLogoDescription", 100).Int(u"Author").Int(u"Flags").NVarChar(u"DefTheme", 100).Guid(u"Id");
  t.VarBinary(u"ACL", 8000).Add({u"AnonymousPermMask", 127, 8}).Guid(u"ScopeId").Guid(u"FirstUniqueAncestorWebId");
  t.Guid(u"SiteId");
  // A single row, because the web's read takes no position. The flags are -1, so the sign has to
  // survive, and the anonymous mask needs more than 32 bits.
  t.Row({Int32(2764), Text(u"/sites/a/w"), Int32(1033), Int32(1033), Int32(25), Text(u"Help"), Text(u"d"), Int32(9),
         Text(u"/logo.png"), Text(u"logo"), Int32(70000), Int32(-1), Text(u"theme"), GuidValue(kWeb), Count(10),
         Money(int64_t(1) << 40), GuidValue(kSite), GuidValue(kWeb), GuidValue(kSite)});
}
// Used for both schemas, so the two forms must bring back the same set of fields. The ACL is
// compared over its whole array, not only its 10 stored bytes.
std::string WebFieldsOf(const SpsObject& o) {
  const auto& w = o.web;
  return Fields()("template", w.WebTemplate)("url", w.FullUrl)("lang", w.Language)("locale", w.Locale)(
             "coll", w.Collation)("title", w.Title)("desc", w.Description)("prov", w.ProvisionConfig)("flags", w.Flags)
      .Bytes("acl", w.WebsACL, sizeof w.WebsACL)("scope", w.WebsScopeId)("anon", w.AnonymousPermMask)(
          "site", w.WebSiteId)("ancestor", w.FirstUniqueAncestorWebId)("theme", w.DefTheme)("logo", w.SiteLogUrl)(
          "logodesc", w.SiteLogoDescription)("author", w.Author)
      .str();
}

// No column is NULL in both rows: the type, for example, is NULL in the first and 7 in the second,
// while the list id is set first and NULL after. Each nullable field is thus seen in both states,
// and a reader that kept the previous group's value would be noticed.
void WebPartTable(CatalogImage::TableDef& t) {
  t.Guid(u"tp_ID").Guid(u"tp_ListId").Int(u"tp_Type");
  t.Int(u"tp_Flags").Int(u"tp_BaseViewID").Int(u"tp_PartOrder").NVarChar(u"tp_ZoneID", 50);
  t.NVarChar(u"tp_DisplayName", 50).NVarChar(u"tp_WebPartTypeId", 50).Guid(u"tp_PageUrlId").Int(u"tp_Level");
  t.Int(u"tp_UserId").NVarChar(u"tp_Assembly", 50).NVarChar(u"tp_Class", 50).Guid(u"tp_SolutionId");
  t.NVarChar(u"tp_WebPartIdProperty", 50).Int(u"tp_Version").Image(u"tp_AllUsersProperties");
  t.Image(u"tp_PerUserProperties").Image(u"tp_View").VarBinary(u"tp_ContentTypeId", 512).Bit(u"tp_IsIncluded");
  t.Row({GuidValue(kWeb), GuidValue(kSite), std::nullopt, Int32(4), std::nullopt, Int32(2), Text(u"Main"),
         Text(u"Part"), Text(u"T1"), GuidValue(kSite), Int32(1), Int32(70000), Text(u"asm"), Text(u"cls"), std::nullopt,
         Text(u"idprop"), Int32(3), Bytes(5000, 0xA5), std::nullopt, Count(20), Count(22), Bytes{1}});
  t.Row({GuidValue(kSite), std::nullopt, Int32(7), Int32(1), Int32(2), Int32(3), Text(u"Left"), Text(u"Other"),
         std::nullopt, std::nullopt, Int32(2), std::nullopt, std::nullopt, std::nullopt, GuidValue(kWeb),
         std::nullopt, Int32(1), Count(3), Count(4), std::nullopt, std::nullopt, Bytes{0}});
}
// The list title has no column in the table; the test hands the writer u"Tasks" when it writes the
// part. The two property values are left to the check, by size.
std::string WebPartFieldsOf(const SpsObject& o) {
  const auto& w = o.webPart;
  return Fields()("list", w.tp_ListId)("id", w.tp_web_part_ID)("type", w.tp_web_part_Type)("flags", w.tp_web_part_Flags)(
             "order", w.tp_PartOrder)("view", w.tp_BaseViewID)("zone", w.tp_ZoneID)("name", w.tp_DisplayName)(
             "viewbytes", w.tp_View)("typeid", w.tp_WebPartTypeId)("page", w.tp_PageUrlId)("included", w.tp_IsIncluded)(
             "level", w.tp_Level)("listtitle", w.tp_List_Title)("user", w.tp_WebPartUserId)("version", w.tp_WebPartVersion)(
             "ct", w.tp_Web_ContentTypeId)("asm", w.tp_Assembly)("class", w.tp_WebPartClass)("sol", w.tp_SolutionId)(
             "prop", w.tp_WebPartIdProperty)
      .str();
}

// One table of a staged image with a browse context on the owner.
struct Staged {
  // Members are destroyed from the last to the first, so the row goes before the file operations
  // it reads through, and those before the image. Changing the order of the declarations changes
  // that.
  std::unique_ptr<StagedImage> img;
  std::unique_ptr<image::FileOps> ops;
  std::unique_ptr<records::SqlData> row;
  // The owner below points at this context, so an object of this type must stay where it was
  // built; a moved one would still point at the old context.
  itemfs::V2BContext ctx{};
  FSYS_HAND_STRUCT owner{};
  // Opens the image's catalogue, then the table "Rows", and places the cursor before its first
  // row. gtest's ASSERT macros cannot be used in a constructor, so failures are recorded with
  // EXPECT and the object stays usable without a table.
  Staged(const std::string& tag, const Bytes& file) {
    owner.fsContext = &ctx;
    img = std::make_unique<StagedImage>(tag, file, CatalogMemento({u"Webs"}));
    EXPECT_EQ(img->OpenCatalogue(), 0);
    EXPECT_EQ(img->Open(u"Rows", &ops), 0);
    // Without the table there is nothing to read: Next() then returns false, and RoundTrip stops
    // because no row was written.
    if (!ops) return;
    row = std::make_unique<records::SqlData>(ops->Reader());
    // Has to come before the first Next(), which decodes from the position set here.
    ops->SeekRow(1, image::FileOps::kFirstDataPage, 0);
    // The writers that read large values through the browse's readers.
    ctx.websReader = ctx.featuresReader = ctx.nameValuePairReader = ops.get();
  }
  // Moves to the next row, which the writer then sees through the row object. False stands for the
  // end of the table, for a row that fails to decode and for a table that never opened.
  bool Next() { return ops && ops->RowDecoder()->GetRow(image::DbPage::kAllColumns) == 0; }
};

// Writes every row, carries the memento and walks it back; the fields the
// writer filled for each row come back in the same order.
void RoundTrip(const Case& c, int tag) {
  // The image is built and written anew for each chunk size, so a run starts from untouched state.
  // Chunks of 1 and 7 bytes split numbers, characters and entries in the middle; 64 KiB lets a
  // short form pass in one call.
  for (size_t chunk : {size_t(1), size_t(7), size_t(64 * 1024)}) {
    SCOPED_TRACE(chunk);
    CatalogImage ci;
    c.table(ci.Table(u"Rows"));
    // The tag and the chunk size keep the staged images apart: case 3 in chunks of 7 is
    // "roundtrip-3-7".
    Staged t("roundtrip-" + std::to_string(tag) + "-" + std::to_string(chunk), ci.Build());
    memento written(nullptr);
    ASSERT_EQ(written.OpenWrite(nullptr, 0, nullptr), 0);
    SpsObject w(&t.owner, &written, t.row.get());
    std::vector<std::string> want;
    while (t.Next()) {
      c.write(w, written);
      // The fields are copied as text right after the write, since the next row overwrites the
      // same record.
      want.push_back(c.fields(w));
    }
    // Guards against an empty pass: with no rows, two empty lists would compare as equal.
    ASSERT_FALSE(want.empty());
    memento received(nullptr);
    Carry(written, received, chunk);
    // The reader gets neither an owner nor a row, so what it fills can come from the received
    // memento only.
    SpsObject r(nullptr, &received);
    std::vector<std::string> got;
    // Starts at 0 and is handed back unchanged from one read to the next, which lets each read
    // continue behind the group it found before.
    uint32_t pos = 0;
    // The size limit is needed for the reads that ignore the position: nothing moves them on, so
    // they cannot be relied on to report an end.
    while (got.size() < want.size() && c.read(r, received, &pos) == 0) {
      got.push_back(c.fields(r));
      // The group is already in the list at this point, so its 0-based number is the size minus
      // one.
      if (c.check) c.check(r, got.size() - 1);
    }
    // A read that fails early leaves the list short, so it appears here as a difference and needs
    // no assertion of its own.
    EXPECT_EQ(got, want);
  }
}

TEST(SpsRoundTrip, EveryGroupComesBackWithTheWritersFields) {
  std::vector<Case> cases = Cases();
  for (bool old : {false, true}) {
    // The lambdas copy the flag, as they run after this loop has ended. The writer takes the
    // schema as 1 or 0 and the reader as a bool, and the two must match.
    cases.push_back({old ? "web, 2003 schema" : "web", WebTable,
                     [old](SpsObject& o, memento& m) { o.WriteWebSite(&m, old ? 1 : 0); },
                     [old](SpsObject& o, memento& m, uint32_t*) { return o.ReadWebSite(&m, old); }, WebFieldsOf});
  }
  cases.push_back({"web part", WebPartTable, [](SpsObject& o, memento& m) { o.WriteWebPart(&m, 0, u"Tasks"); },
                   [](SpsObject& o, memento& m, uint32_t* p) { return o.ReadWebPart(&m, 0, p); }, WebPartFieldsOf,
                   // The properties, read through the large-value chain, are not kept by the writer.
                   [](const SpsObject& o, size_t n) {
                     // The lengths follow the two rows of the table: 5000 and 3 bytes of shared
                     // properties, then NULL and 4 bytes of per-user ones, with NULL read as size
                     // 0.
                     EXPECT_EQ(o.webPart.tp_AllUsersProperties.size(), n == 0 ? 5000 : 3);
                     EXPECT_EQ(o.webPart.tp_PerUserProperties.size(), n == 0 ? 0 : 4);
                   }});
  int tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The running number gives each case its own image names. An assertion that fails inside
    // returns from RoundTrip alone, so the remaining cases still run.
    RoundTrip(c, tag++);
  }
}

// Values that need no row: the object type, the source version, the single
// flags and the two XML documents.
TEST(SpsRoundTrip, SingleValuesAndDocuments) {
  const wstr xml = u"<WebParts><WebPart id=\"1\"/></WebParts>";
  for (size_t chunk : {size_t(1), size_t(7), size_t(64 * 1024)}) {
    SCOPED_TRACE(chunk);
    memento written(nullptr);
    ASSERT_EQ(written.OpenWrite(nullptr, 0, nullptr), 0);
    // No owner and no row are passed, because the values come in as arguments.
    SpsObject w(nullptr, &written);
    w.WriteItemType(&written, u"WebSite");
    w.WriteSourceVersion(&written, u"15.0.4569.1000");
    w.WriteMultipleAttachments(&written, 1);
    w.WriteMultipleStreams(&written, 2);
    // The id needs more than 32 bits and travels together with a small BSN, so a mix-up of the two
    // or a cut id is visible.
    w.WriteMultipleStreamId(&written, uint64_t(1) << 40, 7);
    // The type is negative and the size above 16 bits, which tests the sign of one and the width
    // of the other.
    w.WriteMultipleStreamTypeSize(&written, -1, 70000);
    w.WriteRowOrdinalFlag(&written, 1);
    w.WriteRelationshipFlag(&written, 1);
    w.WriteWebPartXml(&written, xml);
    w.WriteSiteCollMetadataXml(&written, u"<Metadata/>");
    memento received(nullptr);
    Carry(written, received, chunk);
    SpsObject r(nullptr, &received);
    // This one call fills the object type and the source version, both checked right after it. The
    // flags and documents below have to be asked for one by one.
    EXPECT_EQ(r.LoadFromMemento(&received, false), 0);
    EXPECT_EQ(r.ItemType, u"WebSite");
    EXPECT_EQ(r.sps_SourceVersion, u"15.0.4569.1000");
    // The results of these calls are not looked at; a value that was not found shows in the
    // comparisons that follow.
    r.ReadMultipleAttachments(&received);
    r.ReadMultipleStreams(&received);
    r.ReadMultipleStreamId(&received);
    r.ReadMultipleStreamTypeSize(&received);
    r.ReadRowOrdinalFlag(&received);
    r.ReadRelationshipFlag(&received);
    EXPECT_EQ(r.MultipleAttachments, 1);
    EXPECT_EQ(r.MultipleStreams, 2);
    EXPECT_EQ(r.MultipleStreamID, uint64_t(1) << 40);
    EXPECT_EQ(r.MultipleStreamBSN, 7u);
    EXPECT_EQ(r.MultipleStreamTYPE, -1);
    EXPECT_EQ(r.MultipleStreamSize, 70000);
    EXPECT_EQ(r.RowOrdinalFlag, 1);
    EXPECT_EQ(r.RelationshipFlag, 1);
    EXPECT_EQ(r.ReadWebPartXml(&received), 0);
    EXPECT_EQ(r.webPartXml, xml);
    r.ReadSiteCollMetadataXml(&received);
    EXPECT_EQ(r.SiteCollMetadataXml, u"<Metadata/>");
    // The size counts bytes and not characters: "<Metadata/>" has 11 UTF-16 characters of 2 bytes
    // each, without a terminator, which makes 22.
    EXPECT_EQ(r.SiteCollMetadataXmlSize, 22);
  }
}


// ---- list items and lists, whose writers read several tables ---------------------------------

// A date without its valid word set travels as no entry; so does a NULL
// datetime column, for which the writer's record holds day 0 (1900-01-01).
std::string DateOf(const _DATE_TIME& d) {
  // Only midnight of that day counts as day zero; 1900-01-01 with a time of day is still printed
  // as a date.
  const bool dayZero = d.year == 1900 && d.month == 1 && d.day == 1 && !d.hour && !d.minute && !d.second;
  if (!d.date_valid || dayZero) return "none";
  char b[40];
  // Prints without leading zeros and stops at whole seconds, so 3 April 2012 at one o'clock is
  // "2012-4-3 1:0:0" and a difference in fractions of a second goes unseen.
  std::snprintf(b, sizeof b, "%u-%u-%u %u:%u:%u", d.year, d.month, d.day, d.hour, d.minute, d.second);
  return b;
}

// The fields an item's memento carries in its form: the 2003 form has no
// metainfo size; the 2013 form's user columns are nvarchar1 and the column
// set; otherwise the user columns of the table. A NULL int travels as no
// entry: the writer's record holds 0 for it, a reader's the preset -1.
std::string ItemFieldsOf(const SpsObject& o, bool sps2003, bool sps2013) {
  // Applied to both records, so the two representations of NULL print alike. A stored -1, as in
  // int5 of the first row, prints as 0 too; these fields therefore cannot tell -1, 0 and NULL
  // apart.
  auto userInt = [](int32_t v) { return v == -1 ? 0 : v; };
  const auto& d = o.doc;
  const auto& i = o.item;
  const auto& c = o.columns;
  Fields f;
  // The 2003 form puts 0 in place of the metainfo size on both sides, because the writer's record
  // knows the size and the reader's cannot.
  f("docs", d.DocsId)("dir", d.DirName)("leaf", d.LeafName)("size", d.DocsSize)("web", d.DocsWebId)(
      "list", d.DocsListId)("site", d.SiteId)("metasize", sps2003 ? 0 : d.MetaInfoSize)("flags", d.DocsFlags)(
      "ui", d.UIVersion)("version", d.Version)("current", d.DocIsCurrentVersion)("row", d.DocLibRowId)(
      "level", d.Level)("type", d.Type)("hasstream", d.HasStream)("created", text::FromUtf8(DateOf(d.TimeCreated)))(
      "comment", o.list.CheckinComment);
  // The cast drops the fraction of the item order toward zero: 1024.75 prints as 1024 and -5.5 as
  // -5.
  f("id", i.tp_ID)("ilist", i.tp_ListId)("isite", i.tp_SiteId)("iversion", i.tp_Version)("author", i.tp_Author)(
      "isize", i.tp_Size)("guid", i.tp_GUID)("ct", i.tp_ContentTypeId)("idir", i.tp_DirName)("ileaf", i.tp_LeafName)(
      "order", int64_t(i.tp_ItemOrder))("nvarchar1", c.nvarchars[0]);
  // The 2013 form ends here, with the column set standing for the user columns that the other
  // forms list one by one.
  if (sps2013) return f("set", c.tp_ColumnSet).str();
  // The arrays count from 0 and the column names from 1, so nvarchar2 is element 1 and int5 is
  // element 4.
  f("nvarchar2", c.nvarchars[1])("int1", userInt(c.ints[0]))("int5", userInt(c.ints[4]));
  for (int n = 0; n < 16; ++n) f("bit", c.bits[n]);
  // Scaling by 1000 keeps three decimals in a whole number: 2.5 prints as 2500. The flag beside it
  // tells a float that was read from one that merely holds 0.
  for (int n = 0; n < 32; ++n) f("float", int64_t(c.floats[n] * 1000))("read", int32_t(c.floatRead[n]));
  for (int n = 0; n < 16; ++n) f("date", text::FromUtf8(DateOf(c.datetimes[n])));
  return f("ntext1", c.ntexts[0])("variant1", c.sqlVariants[0]).str();
}

// Builds documents and list items whose rows match one to one by directory and leaf name; the test
// steps through both tables together and depends on that order. The documents are the same in
// either layout, and the parameter changes the user columns only.
CatalogImage ItemsImage(bool sparse) {
  CatalogImage ci;
  auto& docs = ci.Table(u"AllDocs");
  docs.Guid(u"Id").Guid(u"SiteId").NVarChar(u"DirName", 100).NVarChar(u"LeafName", 100).Guid(u"WebId");
  docs.Guid(u"ListId").Int(u"DoclibRowId").Int(u"Size").Int(u"MetaInfoSize").Image(u"MetaInfo");
  docs.Int(u"UIVersion").SmallInt(u"Version").Int(u"DocFlags").SmallInt(u"Level").NVarChar(u"CheckinComment", 50);
  docs.DateTime(u"TimeCreated").Image(u"BuildDependencySet").Int(u"IsCurrentVersion");
  // The size column says 5000 while the stored metainfo has 4000 bytes, and the test expects 4000
  // back: the stream's length follows the value, not the column. The time counts 300 ticks a
  // second, so 300 * 3600 is one hour after midnight.
  docs.Row({GuidValue(kWeb), GuidValue(kSite), Text(u"Docs/Folder"), Text(u"a.docx"), GuidValue(kSite),
            GuidValue(kSite), Int32(70000), Int32(123456), Int32(5000), Count(4000), Int32(32768), Int16(3),
            Int32(0x41), Int16(1), Text(u"final"), DateTime(41000, 300u * 3600u), Count(10), Int32(1)});
  docs.Row({GuidValue(kSite), GuidValue(kSite), Text(u"Docs"), Text(u"b.txt"), GuidValue(kWeb), GuidValue(kWeb),
            Int32(2), Int32(99), Int32(30), Count(30), Int32(512), Int16(2), Int32(0), Int16(2), std::nullopt,
            DateTime(40000, 0), std::nullopt, Int32(0)});
  auto& items = ci.Table(u"AllUserData");
  items.Int(u"tp_ID").Guid(u"tp_ListId").Guid(u"tp_SiteId").Int(u"tp_Version").Int(u"tp_Author");
  items.Int(u"tp_Size").Float(u"tp_ItemOrder").NVarChar(u"tp_DirName", 100).NVarChar(u"tp_LeafName", 100);
  items.VarBinary(u"tp_ContentTypeId", 512).NVarChar(u"nvarchar1", 255);
  if (sparse) {
    // In this layout the user columns are sparse and gathered in a column set. That set is XML, so
    // the ampersand in "a&b" of the first row has to survive escaping.
    items.Int(u"int2").Sparse().NVarChar(u"nvarchar5", 255).Sparse().ColumnSet(u"tp_ColumnSet");
    items.Row({Int32(70000), GuidValue(kSite), GuidValue(kSite), Int32(32768), Int32(9), Int32(70001),
               Float64(1024.75), Text(u"Docs/Folder"), Text(u"a.docx"), Count(3), Text(u"Title"), Int32(7),
               Text(u"a&b")});
    // The row stops after nvarchar1 and gives no values for the sparse columns.
    items.Row({Int32(2), GuidValue(kWeb), std::nullopt, Int32(1), std::nullopt, std::nullopt, Float64(-5.5),
               Text(u"Docs"), Text(u"b.txt"), std::nullopt, std::nullopt});
    return ci;
  }
  items.NVarChar(u"nvarchar2", 255).Int(u"int1").Int(u"int5").Float(u"float1").Float(u"float13");
  items.DateTime(u"datetime1").DateTime(u"datetime9").Bit(u"bit1").SmallInt(u"bit4").NText(u"ntext1");
  items.SqlVariant(u"sql_variant1");
  // int1 is 0 and int5 is -1, the two values that also stand for NULL in the records. bit4 is a
  // smallint holding -1, while bit1 is a real bit column.
  items.Row({Int32(70000), GuidValue(kSite), GuidValue(kSite), Int32(32768), Int32(9), Int32(70001),
             Float64(1024.75), Text(u"Docs/Folder"), Text(u"a.docx"), Count(3), Text(u"Title"), std::nullopt,
             Int32(0), Int32(-1), Float64(2.5), Float64(13.0), DateTime(41002, 0), DateTime(41003, 0), Bytes{1},
             Int16(-1), Text(u"long text"), Bytes{0x38, 0x01, 0x07, 0x00, 0x00, 0x00}});
  // Ends at nvarchar2, leaving the later columns without a value; nvarchar1 before it is NULL, so
  // a reader that counted only filled columns would put "second" in the wrong place.
  items.Row({Int32(2), GuidValue(kWeb), std::nullopt, Int32(1), std::nullopt, std::nullopt, Float64(-5.5),
             Text(u"Docs"), Text(u"b.txt"), std::nullopt, std::nullopt, Text(u"second")});
  return ci;
}

TEST(SpsRoundTrip, ListItemsIn2003NewerAnd2013Forms) {
  struct Form {
    const char* name;
    bool sps2003;
    bool sps2013;
  };
  // The 2003 form is written from the same table layout as the 2010 one; the flag given to the
  // writer and the reader is what separates them.
  const Form forms[] = {{"2010", false, false}, {"2003", true, false}, {"2013", false, true}};
  int tag = 0;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    for (size_t chunk : {size_t(1), size_t(7), size_t(64 * 1024)}) {
      SCOPED_TRACE(chunk);
      StagedRows s("roundtrip-item-" + std::to_string(tag++), ItemsImage(form.sps2013).Build());
      // The source context is marked as 2010 for the 2003 form as well, and as 2013 only for the
      // sparse layout.
      s.ctx.isSps2010 = form.sps2013 ? 0 : 1;
      s.ctx.isSps2013 = form.sps2013 ? 1 : 0;
      StagedRows::Cursor* items = s.Open(u"AllUserData");
      StagedRows::Cursor* docs = s.Open(u"AllDocs");
      ASSERT_TRUE(items && docs);
      ASSERT_EQ(s.mem.OpenWrite(nullptr, 0, nullptr), 0);
      std::vector<std::string> want;
      std::vector<int32_t> metaSizes;
      // Both cursors advance together, so row n of the items meets row n of the documents. The
      // loop ends with the shorter table.
      while (items->Next() && docs->Next()) {
        // A new writer for each item, built on the rows the cursors point at now; the document row
        // fills two of its row arguments.
        SpsObject w(&s.owner, &s.mem, items->row.get(), docs->row.get(), docs->row.get(), items->ops.get(),
                    docs->ops.get());
        ASSERT_EQ(w.WriteListItem(&s.mem, form.sps2003 ? 1 : 0, 4), 0);
        want.push_back(ItemFieldsOf(w, form.sps2003, form.sps2013));
      }
      // Two items are needed for the walk below, so a failed row stops the test here and not in a
      // confusing comparison later.
      ASSERT_EQ(want.size(), 2u);
      memento received(nullptr);
      Carry(s.mem, received, chunk);
      // The restore side: a 2013 target reads the 2013 form.
      itemfs::V2BContext* target = itemfs::NewV2BContext();
      // Released by hand at the end of this pass. The readers live in the inner block, so they are
      // gone before the context they reach through the owner is released; the checks in between do
      // not return early, which would skip the release.
      target->targetIs2013 = form.sps2013 ? 1 : 0;
      FSYS_HAND_STRUCT owner{};
      owner.fsContext = target;
      {
        // Each item into a record of its own, as each was written from one:
        // a walk over one record keeps the texts a later item leaves out.
        std::vector<std::string> got;
        // The position belongs to the walk and not to a record, so it outlives the separate
        // readers and leads each to the next item.
        uint32_t pos = 0;
        for (size_t n = 0; n < want.size(); ++n) {
          SpsObject r(&owner, &received);
          // Leaves a shorter list on failure, which the comparison after the loop then reports.
          if (r.ReadListItem(&received, form.sps2003, &pos) != 0) break;
          got.push_back(ItemFieldsOf(r, form.sps2003, form.sps2013));
          // The metainfo comes whole through the item stream, unless the 2003 form leaves it out.
          EXPECT_EQ(r.doc.MetaInfoStream.size(), form.sps2003 ? 0 : n == 0 ? 4000 : 30);
        }
        EXPECT_EQ(got, want);
        SpsObject first(&owner, &received);
        // The general load must recognise the first item by itself. The test never writes an
        // object type, so "Item" comes from the writing of the list item.
        EXPECT_EQ(first.LoadFromMemento(&received, form.sps2003), 0);
        EXPECT_EQ(first.ItemType, u"Item");
        EXPECT_EQ(first.item.tp_ID, 70000);
      }
      itemfs::ReleaseV2BContext(target);
    }
  }
}

// One list and its root folder, each a single row in its own table. The item count of 40000 is
// beyond a signed 16-bit number, and the flags are beyond 32 bits.
CatalogImage ListsImage() {
  CatalogImage ci;
  auto& t = ci.Table(u"AllLists");
  t.Guid(u"tp_WebId").Guid(u"tp_ID").NVarChar(u"tp_Title", 100).Int(u"tp_ItemCount").Int(u"tp_Author");
  t.Add({u"tp_Flags", 127, 8}).NText(u"tp_Description").Image(u"tp_Fields").Image(u"tp_ContentTypes");
  t.VarBinary(u"tp_ACL", 8000).Guid(u"tp_ScopeId").SmallInt(u"tp_BaseType").SmallInt(u"tp_ServerTemplate");
  t.Row({GuidValue(kWeb), GuidValue(kSite), Text(u"Tasks"), Int32(40000), Int32(70000), Money(int64_t(1) << 40),
         Text(u"about"), Count(70), Count(50), Count(120), GuidValue(kWeb), Int16(1), Int16(107)});
  auto& root = ci.Table(u"AllDocs");
  root.NVarChar(u"DirName", 100).NVarChar(u"LeafName", 100).Guid(u"SiteId").NVarChar(u"SetupPath", 100);
  root.Row({Text(u"sites/a/Lists"), Text(u"Tasks"), GuidValue(kSite), Text(u"pages/form.aspx")});
  return ci;
}

// Joins values from the list and from its root folder, which the record keeps in its document
// part. The ACL size is compared apart from the array, since the array alone does not show where
// its 120 bytes end. The field and content type definitions are checked by size in the test.
std::string ListFieldsOf(const SpsObject& o) {
  const auto& l = o.list;
  return Fields()("web", l.tp_WebId)("id", l.tp_ID)("title", l.tp_Title)("count", l.tp_ItemCount)(
             "author", l.tp_Author)("flags", l.tp_Flags)("desc", l.description)("base", l.tp_BaseType)(
             "template", l.tp_ServerTemplate)("scope", l.tp_ScopeId)
      .Bytes("acl", l.tp_ACL, sizeof l.tp_ACL)("aclsize", l.tp_ACLSize)("quick", l.quicklaunchoption)(
          "dir", o.doc.DirName)("leaf", o.doc.LeafName)("site", o.doc.SiteId)("setup", o.doc.SetupPath)
      .str();
}

TEST(SpsRoundTrip, ListWithItsRootFolderAndEventReceivers) {
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "2003" : "2010");
    StagedRows s(std::string("roundtrip-list-") + (old ? "2003" : "2010"), ListsImage().Build());
    StagedRows::Cursor* lists = s.Open(u"AllLists");
    StagedRows::Cursor* root = s.Open(u"AllDocs");
    // Next() is called once on each cursor within the assertion, so both stand on their only row
    // when the writer is built.
    ASSERT_TRUE(lists && root && lists->Next() && root->Next());
    testsupport::FixtureLookups lookups;
    // The first receiver has an empty source id and the second one of 3 bytes; the second's
    // sequence number does not fit in 16 bits.
    testsupport::FixtureLookups::Receiver a{u"{A}", u"ItemAdded", u"asm", 10000, {}};
    testsupport::FixtureLookups::Receiver b{u"{B}", u"ItemDeleted", u"asm", 70000, {1, 2, 3}};
    // The id in the key is the list's own tp_ID, which the table sets to kSite; under another id
    // the receivers would not belong to this list.
    lookups.receivers[{kSite, 2}] = {a, b};
    // The context keeps a bare pointer, so the lookups must stay alive while the writer runs.
    s.ctx.lookups = &lookups;
    s.ctx.isSps2010 = old ? 0 : 1;
    s.ctx.listsReader = lists->ops.get();
    s.ctx.eventReceiversReader = lists->ops.get();
    ASSERT_EQ(s.mem.OpenWrite(nullptr, 0, nullptr), 0);
    std::string want;
    {
      SpsObject w(&s.owner, &s.mem, lists->row.get(), root->row.get());
      ASSERT_EQ(w.WriteList(&s.mem, old ? 1 : 0, 3), 0);
      // Taken before the writer goes out of scope. The list is written once, and the same memento
      // is then read out anew for each chunk size.
      want = ListFieldsOf(w);
    }
    for (size_t chunk : {size_t(1), size_t(7), size_t(64 * 1024)}) {
      SCOPED_TRACE(chunk);
      memento received(nullptr);
      Carry(s.mem, received, chunk);
      SpsObject r(nullptr, &received);
      // One load brings back the list together with its root folder, as the comparison below needs
      // both; the receivers are walked separately.
      ASSERT_EQ(r.LoadFromMemento(&received, old), 0);
      EXPECT_EQ(r.ItemType, u"List");
      EXPECT_EQ(ListFieldsOf(r), want);
      EXPECT_EQ(r.list.tp_Fields.size(), 70);
      EXPECT_EQ(r.list.contenttypes.size(), 50);
      std::vector<wstr> receivers;
      uint32_t pos = 0;
      // The walk has no limit of its own and ends when a read returns something other than 0.
      while (r.ReadEventReceiver(&received, &pos) == 0) {
        receivers.push_back(r.eventReceiver.EventReceiver_Id);
        // The receiver is already counted here, so a size of 1 means the first one, with its empty
        // source id.
        EXPECT_EQ(r.eventReceiver.EventReceiver_SourceId.size(), receivers.size() == 1 ? 0 : 3);
      }
      // The 2003 form carries no receivers, so the first read already ends the walk.
      EXPECT_EQ(receivers, old ? std::vector<wstr>{} : (std::vector<wstr>{u"{A}", u"{B}"}));
      if (!old) {
        // The read that ended the walk failed, and the record still holds the last receiver found,
        // {B} with 70000. This relies on a failing read leaving that field alone.
        EXPECT_EQ(r.eventReceiver.EventReceiver_SequenceNumber, 70000);
      }
    }
  }
}

}  // namespace
