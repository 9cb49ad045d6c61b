// Writing the rows of a staged image into object mementos: the reading
// rules of each column kind, the entries each writer adds and their order,
// large values read through the browse context's readers (which are put
// back where they stood), sites, webs, web parts, the web-part XML and the
// XML escaping of texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/guid.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/fileops.h"
#include "itemfs/v2b_context.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"
#include "records/sqldata.h"
#include "support/browse_lookups.h"
#include "support/catalog_image.h"
#include "support/memento_rows.h"
#include "support/staged_image.h"
#include "support/staged_rows.h"

namespace {

using namespace testsupport;
using image::FileOps;
using records::SpsObject;
using records::SqlData;
namespace tok = records::tok;

// All sixteen bytes of this id differ, so a byte swapped or dropped on the way from the row to the
// text shows in the expected entry.
constexpr const char16_t* kSiteText = u"{0F0E0D0C-0B0A-0908-0706-050403020100}";
// Also the key under which the web test stores its list template code, because the staged web row
// uses it as its Id.
constexpr const char16_t* kWebText = u"{11111111-2222-3333-4444-555555555555}";

Bytes GuidValue(const char16_t* text) { return GuidBytes(text); }

Bytes Repeat(size_t n, uint8_t v) { return Bytes(n, v); }

// Gives the bytes 1, 2, 3 up to n, so Count(28) ends in 0x1c. None of them is zero while n stays
// below 256, which keeps the value apart from zero fill behind it; at n = 256 the last byte would
// wrap to 0.
Bytes Count(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i + 1);
  return b;
}

// One table of a staged image, walked row by row, with a browse context on
// the owner handle.
struct StagedTable {
  // Must stay the first member: ctx, owner and mem are references into it, and members are
  // initialised in the order they are declared.
  StagedRows rows;
  // ops and row are borrowed from the cursor, which owns them, so they hold only as long as rows
  // keeps that cursor. Both stay null when the table could not be opened.
  FileOps* ops = nullptr;
  SqlData* row = nullptr;
  itemfs::V2BContext& ctx = rows.ctx;
  FSYS_HAND_STRUCT& owner = rows.owner;
  memento& mem = rows.mem;

  // Opens the table but stands on no row yet: a test calls Next() before it hands row to a writer.
  // A failed open is recorded with EXPECT, since the ASSERT macros return from the function and
  // cannot be used in a constructor.
  StagedTable(const std::string& tag, const Bytes& file, std::u16string_view table) : rows(tag, file) {
    StagedRows::Cursor* c = rows.Open(table);
    EXPECT_NE(c, nullptr);
    if (!c) return;
    ops = c->ops.get();
    row = c->row.get();
    cursor = c;
  }
  // Returns false when there is no cursor, so the ASSERT_TRUE(t.Next()) in a test ends it before
  // the null row or ops is used.
  bool Next() const { return cursor && cursor->Next(); }
  StagedRows::Cursor* cursor = nullptr;
};

std::vector<std::string> Entries(memento& m) { return EntryLines(m); }
Bytes BinaryOf(memento& m, int id) { return BinaryEntry(m, id); }

// ---- the row writers, case by case ----------------------------------------------------------

struct RowCase {
  // Goes to SCOPED_TRACE, so a mismatch in the shared loop names the case it belongs to.
  const char* name;
  // Must add exactly what one Next() can reach: the loop reads a single row per case.
  std::function<void(CatalogImage::TableDef&)> table;  // columns and one row
  // Runs once the row is current. It may call several writers, whose entries then follow each
  // other in the order of the calls.
  std::function<void(SpsObject&, memento&)> write;
  std::vector<std::string> entries;  // the dump without positions
};

// Each expected line holds the entry's id, its key, its kind and its value. Numbers are dumped as
// unsigned 64-bit values, so a negative column comes out sign-extended: -1 reads
// 18446744073709551615. A NULL text still gives an entry, with an empty text.
std::vector<RowCase> RowCases() {
  using T = CatalogImage::TableDef;
  return {
      {"UserInfo: a 28-byte system id fills 128 bytes; I reads a bit",
       [](T& t) {
         // The columns stand in another order than the entries: tp_Email comes before
         // tp_DomainGroup here, yet its entry is the last. The writer sets the order, not the
         // table.
         t.Guid(u"tp_SiteID").Int(u"tp_ID").Guid(u"tp_GUID").VarBinary(u"tp_SystemID", 512).Bit(u"tp_Deleted");
         t.NVarChar(u"tp_Login", 50).NVarChar(u"tp_Title", 50).NVarChar(u"tp_Email", 50).Bit(u"tp_DomainGroup");
         t.Bit(u"tp_SiteAdmin");
         t.Row({GuidValue(kSiteText), Int32(70000), GuidValue(kWebText), Count(28), Bytes{0}, Text(u"dom\\kim"),
                Text(u"Kim"), std::nullopt, Bytes{1}, Bytes{1}});
       },
       [](SpsObject& o, memento& m) { o.WriteUserOrWebGroup(&m, 0, true); },
       {"0x301C5 tp_SiteID= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x301C6 tp_User_ID= number 70000",
        "0x301C7 tp_User_GUID= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x301C8 tp_SystemID= binary 128 bytes 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 ...",
        "0x301C9 tp_Deleted= number 0", "0x301CA tp_Login= text \"dom\\kim\"", "0x301CB tp_User_Title= text \"Kim\"",
        "0x301CC tp_IsDomainGroup= number 1", "0x301CD tp_SiteAdmin= number 1", "0x301CE tp_Email= text \"\""}},
      {"web group",
       [](T& t) {
         t.Guid(u"SiteID").Guid(u"WebID").Int(u"ID").NVarChar(u"Title", 50).NVarChar(u"Description", 50);
         t.SmallInt(u"Type");
         // The smallint -2 is widened with its sign, so its entry reads 2^64 - 2 =
         // 18446744073709551614. The 99 passed to the writer below appears in none of the entries.
         t.Row({GuidValue(kSiteText), GuidValue(kWebText), Int32(4), Text(u"Readers"), std::nullopt, Int16(-2)});
       },
       [](SpsObject& o, memento& m) { o.WriteUserOrWebGroup(&m, 99, false); },
       {"0x301CF WebGroups_SiteID= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x301D0 WebID= text \"{11111111-2222-3333-4444-555555555555}\"", "0x301D1 WebGroups_ID= number 4",
        "0x301D2 WebGroups_Title= text \"Readers\"", "0x301D3 WebGroups_Description= text \"\"",
        "0x301D4 WebGroups_Type= number 18446744073709551614"}},
      {"Perms: the ACL always 4,096 bytes",
       [](T& t) {
         t.Guid(u"SiteId").Guid(u"ScopeID").Guid(u"RoleDefWebId").Guid(u"WebId").VarBinary(u"ACL", 8000);
         // The NULL RoleDefWebId becomes the all-zero GUID instead of dropping out, so the number
         // of entries does not depend on which ids are set.
         t.Row({GuidValue(kSiteText), GuidValue(kWebText), std::nullopt, GuidValue(kWebText), Count(3)});
       },
       [](SpsObject& o, memento& m) { o.WritePerm(&m); },
       {"0x3006B PermsSiteId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x3006C ScopeID= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x3006D RoleDefWebId= text \"{00000000-0000-0000-0000-000000000000}\"",
        "0x3006E PermsWebId= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x3006F PermsACL= binary 4096 bytes 01 02 03 00 00 00 00 00 00 00 00 00 00 00 00 00 ..."}},
      {"Roles: a mask of all ones, a NULL deny mask",
       [](T& t) {
         // Both masks are 8-byte columns. Eight 0xFF bytes must come out as 2^64 - 1, and the NULL
         // mask as 0.
         t.Guid(u"SiteId").Guid(u"WebId").Int(u"RoleId").Add({u"PermMask", 127, 8}).Add({u"PermMaskDeny", 127, 8});
         t.Int(u"Type").Int(u"WebGroupId").NVarChar(u"Title", 50).NVarChar(u"Description", 50);
         t.Row({GuidValue(kSiteText), GuidValue(kWebText), Int32(1073741829), Repeat(8, 0xFF), std::nullopt,
                Int32(2), Int32(-1), Text(u"Full Control"), Text(u"all")});
       },
       [](SpsObject& o, memento& m) { o.WriteRole(&m); },
       {"0x3003F RolesSiteID= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x30040 RolesWebId= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x30041 RolesRoleId= number 1073741829", "0x30042 RolesPermMask= number 18446744073709551615",
        "0x30043 RolesPermMaskDeny= number 0", "0x30044 RolesType= number 2",
        "0x30045 RolesWebGroupId= number 18446744073709551615", "0x30046 RolesTitle= text \"Full Control\"",
        "0x30047 RolesDescription= text \"all\""}},
      {"DocsToStreams with a Partition column",
       [](T& t) {
         t.Int(u"HistVersion").Int(u"BSN").Int(u"Partition").SmallInt(u"Level").Add({u"StreamId", 127, 8});
         // The stream id is 2^40 = 1099511627776, whose low 32 bits are all zero: a read cut to 32
         // bits would give 0 and fail the case.
         t.Row({Int32(512), Int32(3), Int32(2), Int16(1), Money(int64_t(1) << 40)});
       },
       [](SpsObject& o, memento& m) { o.WriteDocsToStreams(&m); },
       {"0x3000A DocsToStreamsHistVersion= number 512", "0x3000B DocsToStreamLevel= number 1",
        "0x3000C DocsToStreamPartition= number 2", "0x3000D DocsToStreamBSN= number 3",
        "0x3000E DocsToStreamsID= number 1099511627776"}},
      {"DocsToStreams without a Partition column",
       [](T& t) {
         // The same table without Partition. The entry stays in its place with the value 0, so a
         // reader of the memento finds five entries either way.
         t.Int(u"HistVersion").Int(u"BSN").SmallInt(u"Level").Add({u"StreamId", 127, 8});
         t.Row({Int32(512), Int32(3), Int16(1), Money(9)});
       },
       [](SpsObject& o, memento& m) { o.WriteDocsToStreams(&m); },
       {"0x3000A DocsToStreamsHistVersion= number 512", "0x3000B DocsToStreamLevel= number 1",
        "0x3000C DocsToStreamPartition= number 0", "0x3000D DocsToStreamBSN= number 3",
        "0x3000E DocsToStreamsID= number 9"}},
      {"site-group membership, flag 1",
       [](T& t) {
         t.Guid(u"SiteID").Int(u"GroupID").Int(u"MemberID");
         t.Row({GuidValue(kSiteText), Int32(3), Int32(70001)});
       },
       [](SpsObject& o, memento& m) { o.WriteSiteGroupMembership(&m, 1); },
       {"0x30075 SiteGroupMembership_SiteID= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x30076 SiteGroup_ID= number 3", "0x30077 SiteMemeber_ID= number 70001"}},
      {"site-group membership, flag 0",
       [](T& t) {
         // The same row as in the case before. Flag 0 and flag 1 must give the same three entries,
         // so the flag has no effect on what is written here.
         t.Guid(u"SiteID").Int(u"GroupID").Int(u"MemberID");
         t.Row({GuidValue(kSiteText), Int32(3), Int32(70001)});
       },
       [](SpsObject& o, memento& m) { o.WriteSiteGroupMembership(&m, 0); },
       {"0x30075 SiteGroupMembership_SiteID= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x30076 SiteGroup_ID= number 3", "0x30077 SiteMemeber_ID= number 70001"}},
      {"web-group membership: the web id under its site-id key",
       [](T& t) {
         // There is no SiteID column in this table: the value under the key that speaks of a site
         // id can only come from WebID.
         t.Guid(u"WebID").Int(u"GroupID").Int(u"MemberID");
         t.Row({GuidValue(kWebText), Int32(5), Int32(6)});
       },
       [](SpsObject& o, memento& m) { o.WriteWebGroupMembership(&m); },
       {"0x30083 WebGroupsMemebership_SiteID= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x30084 WebGroup_ID= number 5", "0x30085 WebMemeber_ID= number 6"}},
      {"category: ParentID without =",
       [](T& t) {
         t.Guid(u"CatID").Guid(u"ParentID").NVarChar(u"CatName", 50).NVarChar(u"Description", 50);
         t.NVarChar(u"TemplateUrl", 50).Bit(u"InheritSecurity");
         t.Row({GuidValue(kWebText), GuidValue(kSiteText), Text(u"News"), Text(u"d"), Text(u"/t"), Bytes{1}});
       },
       [](SpsObject& o, memento& m) { o.WriteCategory(&m); },
       {"0x30039 CatID= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x3003A ParentID text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"", "0x3003B CatName= text \"News\"",
        "0x3003C Description= text \"d\"", "0x3003D TemplateUrl= text \"/t\"", "0x3003E InheritSecurity= number 1"}},
      {"category permission and parent web",
       [](T& t) {
         // One row carries the columns of two writers, CatID and PermID for the first and Id and
         // FullUrl for the second.
         t.Guid(u"CatID").Int(u"PermID").Guid(u"Id").NVarChar(u"FullUrl", 50);
         t.Row({GuidValue(kWebText), Int32(8), GuidValue(kSiteText), Text(u"/sites/a")});
       },
       [](SpsObject& o, memento& m) {
         o.WriteCatPerm(&m);
         // Works on the same current row as the call before it; its entries are appended behind
         // the two already in the memento.
         o.WriteCatParentWeb(&m);
       },
       {"0x3007D CatID= text \"{11111111-2222-3333-4444-555555555555}\"", "0x3007E CatPermID= number 8",
        "0x3007F CatParentWebId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x30080 CatParentsFullUrl= text \"/sites/a\""}},
      {"portal permission: DomainGroup under PermDomainGroup",
       [](T& t) {
         t.Int(u"PermID").Int(u"UserGroupID").Int(u"PortalMask").Bit(u"MemberIsUser").Bit(u"DomainGroup");
         // PortalMask is a signed int column, so -1 shows as all ones in 64 bits. The NULL
         // DomainGroup bit reads as 0.
         t.Row({Int32(1), Int32(2), Int32(-1), Bytes{1}, std::nullopt});
       },
       [](SpsObject& o, memento& m) { o.WritePortalPermission(&m); },
       {"0x30078 PermID= number 1", "0x30079 UserGroupID= number 2", "0x3007A PortalMask= number 18446744073709551615",
        "0x3007B MemberIsUser= number 1", "0x3007C PermDomainGroup= number 0"}},
      {"navigation node: an Eid of -1 is all ones, a NULL name empty",
       [](T& t) {
         t.Guid(u"SiteId").Guid(u"WebId").Int(u"Eid").Int(u"EidParent").Int(u"ElementType");
         t.NVarChar(u"Url", 50).Guid(u"DocId").NVarChar(u"Name", 50).NVarChar(u"NameResource", 50);
         t.NVarChar(u"NodeMetainfo", 50).Bit(u"NonNavPage").Int(u"NavSequence").Int(u"RankChild");
         // Three kinds of empty value meet in this row and its entries: the NULL DocId gives the
         // zero GUID, the NULL Name an empty text, and the bit 0 the number 0. All thirteen
         // entries are present.
         t.Row({GuidValue(kSiteText), GuidValue(kWebText), Int32(-1), Int32(1002), Int32(1), Text(u"/a.aspx"),
                std::nullopt, std::nullopt, Text(u"r"), Text(u"m"), Bytes{0}, Int32(3), Int32(4)});
       },
       [](SpsObject& o, memento& m) { o.WriteNavNode(&m); },
       {"0x30011 NavSiteId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x30012 NavWebId= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x30013 Eid= number 18446744073709551615", "0x30014 EidParent= number 1002", "0x30015 ElementType= number 1",
        "0x30016 NavUrl= text \"/a.aspx\"", "0x30017 NavDocId= text \"{00000000-0000-0000-0000-000000000000}\"",
        "0x30018 NavName= text \"\"", "0x30019 NavNameResource= text \"r\"", "0x3001A NodeMetaInfo= text \"m\"",
        "0x3001B NonNavPage= number 0", "0x3001C NavSequence= number 3", "0x3001D RankChild= number 4"}},
      {"junction: a missing tp_Level leaves 0",
       [](T& t) {
         // tp_Level is left out of the columns on purpose; its entry must still stand between
         // tp_Ordinal and tp_IsCurrentVersion, with 0.
         t.Guid(u"tp_SiteId").Guid(u"tp_FieldId").NVarChar(u"tp_DirName", 50).NVarChar(u"tp_LeafName", 50);
         t.Int(u"tp_UIVersion").Int(u"tp_Id").Int(u"tp_Ordinal").Bit(u"tp_IsCurrentVersion");
         t.Int(u"tp_CalculatedVersion").Guid(u"tp_DocId").Guid(u"tp_SourceListId");
         t.Row({GuidValue(kSiteText), GuidValue(kWebText), Text(u"Lists/a"), Text(u"1_.000"), Int32(512),
                Int32(70000), Int32(0), Bytes{1}, Int32(513), GuidValue(kWebText), GuidValue(kSiteText)});
       },
       [](SpsObject& o, memento& m) { o.WriteAudJunction(&m); },
       {"0x30029 tp_SiteId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x3002A tp_FieldId= text \"{11111111-2222-3333-4444-555555555555}\"", "0x3002B tp_DirName= text \"Lists/a\"",
        "0x3002C tp_LeafName= text \"1_.000\"", "0x3002D tp_UIVersion= number 512", "0x3002E tp_ID= number 70000",
        "0x3002F tp_Ordinal= number 0", "0x30030 tp_Level= number 0", "0x30031 tp_IsCurrentVersion= number 1",
        "0x30032 tp_CalculatedVersion= number 513",
        "0x30033 tp_AUDJunctions_DocID= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x30034 tp_AUDJunctions_SourceListId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\""}},
      {"site group and discussion thread",
       [](T& t) {
         t.Guid(u"SiteID").Int(u"ID").NVarChar(u"Title", 50).NVarChar(u"Description", 50).Int(u"Owner");
         t.NVarChar(u"DirName", 50);
         t.Row({GuidValue(kSiteText), Int32(9), Text(u"Owners"), Text(u"o"), Int32(1), Text(u"Lists/D/T")});
       },
       [](SpsObject& o, memento& m) {
         o.WriteSiteGroup(&m);
         // Its id, 0x30001, is lower than those of the site group, yet it is expected last: the
         // dump follows the order in which entries were added, not the order of their ids.
         o.WriteDiscussionThreadPath(&m);
       },
       {"0x30070 SiteGroups_SiteID= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x30071 SiteGroups_ID= number 9", "0x30072 SiteGroups_Title= text \"Owners\"",
        "0x30073 SiteGroups_Description= text \"o\"", "0x30074 SiteGroups_Owner= number 1",
        "0x30001 DiscussionThread_Path= text \"Lists/D/T\""}},
      {"role assignment",
       [](T& t) {
         t.Guid(u"SiteID").Guid(u"ScopeId").Int(u"RoleId").Int(u"PrincipalId");
         // The principal's entry has the id 0x3006A, well apart from the 0x30048 to 0x3004A of the
         // other three, so the ids of one writer need not be consecutive.
         t.Row({GuidValue(kSiteText), GuidValue(kWebText), Int32(1073741826), Int32(70000)});
       },
       [](SpsObject& o, memento& m) { o.WriteRoleAssignment(&m); },
       {"0x30048 RoleAssignmentSiteID= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x30049 RoleAssignmentScopeId= text \"{11111111-2222-3333-4444-555555555555}\"",
        "0x3004A RoleAssignmentRoleId= number 1073741826", "0x3006A PrincipalId= number 70000"}},
  };
}

TEST(ObjectWriters, RowsGiveTheirEntriesInOrder) {
  // Numbers the cases so that each staged image gets a tag of its own.
  int n = 0;
  for (const RowCase& c : RowCases()) {
    SCOPED_TRACE(c.name);
    CatalogImage ci;
    // The table has to be filled before ci.Build() turns the catalog into file bytes on the next
    // line.
    c.table(ci.Table(u"Rows"));
    StagedTable t("objwrite-row-" + std::to_string(n++), ci.Build(), u"Rows");
    ASSERT_TRUE(t.Next());
    SpsObject o(&t.owner, &t.mem, t.row);
    c.write(o, t.mem);
    // Comparing the whole list checks values, order and count together: an extra or missing entry
    // fails as well as a wrong one.
    EXPECT_EQ(Entries(t.mem), c.entries);
  }
}

// The dump lists only the first sixteen bytes of a binary entry, so the row cases cannot see the
// tail of these buffers. Here every byte is compared.
TEST(ObjectWriters, FixedBuffersAreZeroFilledBehindTheValue) {
  CatalogImage ci;
  // Only the two binary columns exist. Both writers run over the same row and take their other
  // columns as missing, which does not stop them.
  ci.Table(u"Rows").VarBinary(u"tp_SystemID", 512).VarBinary(u"ACL", 8000).Row({Count(28), Count(200)});
  StagedTable t("objwrite-fixed", ci.Build(), u"Rows");
  ASSERT_TRUE(t.Next());
  SpsObject o(&t.owner, &t.mem, t.row);
  o.WriteUserOrWebGroup(&t.mem, 0, true);
  o.WritePerm(&t.mem);
  Bytes sid = Count(28);
  // resize() appends zeros: 28 value bytes and 100 zeros make the 128 expected.
  sid.resize(128);
  EXPECT_EQ(BinaryOf(t.mem, tok::tp_SystemID), sid);
  Bytes acl = Count(200);
  // 200 value bytes followed by 3,896 zeros make the fixed 4,096.
  acl.resize(4096);
  EXPECT_EQ(BinaryOf(t.mem, tok::PermsACL), acl);
}

TEST(ObjectWriters, SingleValuesAndAMissingMemento) {
  memento m(nullptr);
  // Neither an owner nor a row is given: the single-value writers take their values from their
  // arguments alone.
  SpsObject o(nullptr, &m);
  EXPECT_EQ(o.WriteMultipleAttachments(&m, 1), 0);
  EXPECT_EQ(o.WriteMultipleStreams(&m, 2), 0);
  // Adds two entries, the 64-bit id and the BSN. With the type and size call below, which also
  // adds two, the six calls give eight entries.
  EXPECT_EQ(o.WriteMultipleStreamId(&m, uint64_t(1) << 40, 7), 0);
  // The type is signed, and -1 is written as all ones in 64 bits.
  EXPECT_EQ(o.WriteMultipleStreamTypeSize(&m, -1, 4096), 0);
  EXPECT_EQ(o.WriteRowOrdinalFlag(&m, 0), 0);
  EXPECT_EQ(o.WriteRelationshipFlag(&m, 1), 0);
  const std::vector<std::string> want = {
      "0x30003 MultipleAttachments= number 1",      "0x30004 MultipleStreams= number 2",
      "0x30005 MultipleStreamID= number 1099511627776", "0x30006 MultipleStreamBSN= number 7",
      "0x30007 MultipleStreamTYPE= number 18446744073709551615", "0x30008 MultipleStreamSize= number 4096",
      "0x3000F RowOrdinalFlag= number 0",           "0x30010 RowlationshipFlag= number 1"};
  EXPECT_EQ(Entries(m), want);
  // No row cursor: every column is missing, every entry still added.
  memento rowless(nullptr);
  // The object was built with m but writes into rowless: the memento passed to the call is the one
  // that receives the entries.
  EXPECT_EQ(o.WriteNavNode(&rowless), 0);
  EXPECT_EQ(Entries(rowless).size(), 13u);
  // A null memento is refused with a status code before anything is written; the memento the
  // object was built with does not step in for it.
  EXPECT_EQ(o.WriteRole(nullptr), status::kBadParameter);
}

// ---- large values through the browse context's readers ---------------------------------------

std::u16string LongText(size_t chars) {
  std::u16string s(chars, u'a');
  // The letters run from A to Z and start again, so most pieces read from the wrong place would
  // not match, which a text of one repeated letter could not show.
  for (size_t i = 0; i < chars; ++i) s[i] = char16_t(u'A' + i % 26);
  return s;
}

// Two rows: the first holds the text under test, the second shows where the cursor stands
// afterwards.
CatalogImage FeaturesImage(const std::u16string& properties) {
  CatalogImage ci;
  auto& t = ci.Table(u"Features");
  t.Guid(u"SiteId").Guid(u"WebId").Guid(u"FeatureId").Guid(u"SolutionId").Guid(u"SolutionWebId");
  t.Int(u"SolutionLevel").NText(u"Properties");
  t.Row({GuidValue(kSiteText), GuidValue(kWebText), GuidValue(kWebText), std::nullopt, std::nullopt, Int32(1),
         Text(properties)});
  // SolutionLevel 2 marks this row. Its short Properties text is not NULL, so a missing properties
  // entry for it can only come from the missing reader.
  t.Row({GuidValue(kSiteText), std::nullopt, GuidValue(kSiteText), std::nullopt, std::nullopt, Int32(2),
         Text(u"<p/>")});
  return ci;
}

// Turns the raw entry back into UTF-16 units by copying, since a byte buffer cannot be read as a
// string directly. The terminator the writer stores stays in the result, so callers compare with
// the text plus one zero character.
std::u16string PropertiesOf(memento& m) {
  Bytes b = BinaryOf(m, tok::tp_Features_Properties);
  std::u16string s(b.size() / 2, u'\0');
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

TEST(ObjectWriters, FeaturePropertiesAcrossThreePagesAndTheReaderPutBack) {
  const std::u16string props = LongText(9000);  // 18,000 bytes: three text records
  StagedTable t("objwrite-features", FeaturesImage(props).Build(), u"Features");
  // The writer reads the large value with the very reader the test walks with. Unless it puts that
  // reader back, the next Next() would go on from wherever the value ended.
  t.ctx.featuresReader = t.ops;
  ASSERT_TRUE(t.Next());
  {
    SpsObject o(&t.owner, &t.mem, t.row);
    EXPECT_EQ(o.WriteFeature(&t.mem), 0);
  }
  // 9,000 characters take 18,000 bytes, and the two bytes of the terminator make the entry 18,002
  // bytes long.
  EXPECT_EQ(PropertiesOf(t.mem), props + u'\0');
  // The walk goes on with the row after the one written.
  ASSERT_TRUE(t.Next());
  // Starts at 0, which neither row holds, so a read that leaves it untouched cannot pass for the
  // second row.
  int32_t level = 0;
  t.row->GetColumnAsInt(u"SolutionLevel", &level);
  EXPECT_EQ(level, 2);
  const std::vector<std::string> lines = Entries(t.mem);
  // Six entries for the plain columns and one for the properties.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "0x30023 tp_Features_SolutionLevel= number 1");
  // 47 characters reach just past the byte count, so the test pins the length here and leaves the
  // content to the comparison above.
  EXPECT_EQ(lines[6].substr(0, 47), "0x30024 tp_Features_Properties= binary 18002 by");

  // Without a Features reader there is no properties entry.
  memento plain(nullptr);
  // The walk stands on the second row now. With no reader the entry is left out altogether, not
  // added empty, so six entries remain.
  t.ctx.featuresReader = nullptr;
  SpsObject o(&t.owner, &plain, t.row);
  o.WriteFeature(&plain);
  EXPECT_EQ(Entries(plain).size(), 6u);
}

TEST(ObjectWriters, AFailedPropertiesReadGivesTheTerminatorAlone) {
  CatalogImage::BuildInfo info;
  Bytes file = FeaturesImage(LongText(9000)).Build(655, &info);
  // Guards the index 0 used below: without an out-of-row page there would be nothing to damage.
  ASSERT_FALSE(info.largeValuePages.empty());
  // The value's root record is lost: its page reads as another page.
  std::memset(file.data() + size_t(info.largeValuePages[0]) * 8192, 0, 8192);
  // The image is staged only after its page was wiped, so every read of the value meets the
  // damage.
  StagedTable t("objwrite-features-bad", file, u"Features");
  t.ctx.featuresReader = t.ops;
  ASSERT_TRUE(t.Next());
  SpsObject o(&t.owner, &t.mem, t.row);
  // A large value that cannot be read does not fail the row: the status stays 0, and the only
  // trace is an entry holding the two-byte terminator.
  EXPECT_EQ(o.WriteFeature(&t.mem), 0);
  EXPECT_EQ(BinaryOf(t.mem, tok::tp_Features_Properties), (Bytes{0, 0}));
  ASSERT_TRUE(t.Next());  // still the next row
}

TEST(ObjectWriters, NameValuePairValueOnlyWithBytes) {
  CatalogImage ci;
  auto& tab = ci.Table(u"NameValuePair");
  tab.Int(u"ItemId").SmallInt(u"Level").Guid(u"FieldId").SqlVariant(u"Value");
  // The six bytes must reach the entry exactly as stored: the writer does not interpret the
  // variant.
  tab.Row({Int32(70000), Int16(1), GuidValue(kWebText), Bytes{0x38, 0x01, 0x07, 0x00, 0x00, 0x00}});
  tab.Row({Int32(2), Int16(2), GuidValue(kWebText), std::nullopt});
  // Holds only an ItemId; its 3 tells whether the walk arrived here after two values were asked
  // for.
  tab.Row({Int32(3)});
  StagedTable t("objwrite-nvp", ci.Build(), u"NameValuePair");
  t.ctx.nameValuePairReader = t.ops;
  ASSERT_TRUE(t.Next());
  {
    SpsObject o(&t.owner, &t.mem, t.row);
    o.WriteNameValuePair(&t.mem);
    // The bytes are released from the object once the memento has its entry, so code that needs
    // them later must take them from the memento.
    EXPECT_TRUE(o.nameValue.tp_NameValuePair_Value.empty());  // freed after the entry
  }
  const std::vector<std::string> first = {
      "0x30025 NameValuePair_ItemId= number 70000", "0x30026 NameValuePair_Level= number 1",
      "0x30027 tp_NameValuePair_FieldId= text \"{11111111-2222-3333-4444-555555555555}\"",
      "0x30028 tp_NameValuePair_Value= binary 6 bytes 38 01 07 00 00 00"};
  EXPECT_EQ(Entries(t.mem), first);
  ASSERT_TRUE(t.Next());
  memento nullValue(nullptr);
  SpsObject o(&t.owner, &nullValue, t.row);
  o.WriteNameValuePair(&nullValue);
  // A NULL value adds no fourth entry, unlike a NULL text column, which would give an empty one.
  EXPECT_EQ(Entries(nullValue).size(), 3u);
  ASSERT_TRUE(t.Next());  // the reader was put back on the row after
  int32_t id = 0;
  t.row->GetColumnAsInt(u"ItemId", &id);
  EXPECT_EQ(id, 3);
}

// ---- sites, webs and web parts ---------------------------------------------------------------

CatalogImage SitesImage() {
  CatalogImage ci;
  auto& t = ci.Table(u"Sites");
  t.Guid(u"Id").NVarChar(u"FullUrl", 100).Int(u"NextUserOrGroupId").Int(u"OwnerID").Int(u"SecondaryContactID");
  t.NVarChar(u"PortalURL", 100).NVarChar(u"PortalName", 100).NVarChar(u"HostHeader", 100);
  // SecondaryContactID is NULL and must be written as 0. HostHeader has a value, so an empty entry
  // for it can only be the writer's choice.
  t.Row({GuidValue(kSiteText), Text(u"/sites/a"), Int32(70002), Int32(70000), std::nullopt, Text(u"http://p"),
         Text(u"Portal"), Text(u"host.example")});
  return ci;
}

TEST(ObjectWriters, SitesOfBothSchemas) {
  // Built once and staged twice: the two runs differ in nothing but the schema argument.
  const Bytes file = SitesImage().Build();
  for (uint8_t oldSchema : {uint8_t(1), uint8_t(0)}) {
    // The cast makes the trace print a digit; a uint8_t would be streamed as a character.
    SCOPED_TRACE(int(oldSchema));
    StagedTable t("objwrite-site-" + std::to_string(oldSchema), file, u"Sites");
    ASSERT_TRUE(t.Next());
    SpsObject o(&t.owner, &t.mem, t.row);
    EXPECT_EQ(o.WriteSite(&t.mem, oldSchema), 0);
    // The old schema keeps the HostHeader entry but leaves it empty, although the row holds
    // host.example. Both schemas thus give nine entries in the same places.
    const std::vector<std::string> want = {
        "0x30000 ItemType= text \"Site\"",
        "0x301A7 Id= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
        "0x301A8 FullUrl= text \"/sites/a\"",
        "0x301A9 NextUserOrGroupId= number 70002",
        "0x301AA OwnerID= number 70000",
        "0x301AB SecondaryContactID= number 0",
        "0x301AC PortalURL= text \"http://p\"",
        oldSchema ? "0x301AD HostHeader= text \"\"" : "0x301AD HostHeader= text \"host.example\"",
        "0x301AE PortalName= text \"Portal\""};
    EXPECT_EQ(Entries(t.mem), want);
  }
}

CatalogImage WebsImage() {
  CatalogImage ci;
  auto& t = ci.Table(u"AllWebs");
  t.Int(u"WebTemplate").NVarChar(u"FullUrl", 100).Int(u"Language").Int(u"Locale").Int(u"Collation");
  t.NVarChar(u"Title", 100).NVarChar(u"Description", 100).Int(u"ProvisionConfig").NVarChar(u"SiteLogoUrl", 100);
  t.NVarChar(u"SiteLogoDescription", 100).Int(u"Author").Int(u"Flags").NVarChar(u"DefTheme", 100).Guid(u"Id");
  t.VarBinary(u"ACL", 8000).Add({u"AnonymousPermMask", 127, 8}).Guid(u"ScopeId").Guid(u"FirstUniqueAncestorWebId");
  // ProvisionConfig is 9 here while the lookup answers 6, so the entry tells which source was
  // used. The mask 0x1234 reads 4660 in decimal.
  t.Row({Int32(2764), Text(u"/sites/a/w"), Int32(1033), Int32(1033), Int32(25), Text(u"Help"), Text(u"d"),
         Int32(9), Text(u"/logo.png"), Text(u"logo"), Int32(1), Int32(-1), Text(u"theme"), GuidValue(kWebText),
         Count(10), Money(0x1234), GuidValue(kSiteText), GuidValue(kWebText)});
  return ci;
}

// The entries of a web whose ProvisionConfig entry reads `config`: the
// old schema's ACL and mask in place of the scope id.
std::vector<std::string> WebEntries(bool oldSchema, int config) {
  std::vector<std::string> w = {
      "0x30000 ItemType= text \"WebSite\"", "0x301AF WebTemplate= number 2764",
      "0x301B0 FullUrl= text \"/sites/a/w\"", "0x301B1 Language= number 1033", "0x301B2 Locale= number 1033",
      "0x301B3 Collation= number 25", "0x301B4 Title= text \"Help\"", "0x301B5 Description= text \"d\""};
  // The old schema adds two entries where the new one adds one, so everything behind this point
  // shifts by one place between the two.
  if (oldSchema) {
    // The ACL column holds ten bytes; the rest of the fixed 4,096 is zero, of which the dump shows
    // six.
    w.push_back("0x301B7 WebsACL= binary 4096 bytes 01 02 03 04 05 06 07 08 09 0a 00 00 00 00 00 00 ...");
    w.push_back("0x301B8 AnonymousPermMask= number 4660");
  } else {
    w.push_back("0x301B6 WebsScopeId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"");
  }
  // These follow in the order the writer adds them, which is not the order of their ids: 0x301BA
  // stands before 0x301B9.
  for (const char* s : {"0x301BA FirstUniqueAncestorWebId= text \"{11111111-2222-3333-4444-555555555555}\"",
                        "0x301B9 WebSiteId= text \"{11111111-2222-3333-4444-555555555555}\"",
                        "0x301BC SiteLogUrl= text \"/logo.png\"", "0x301BD SiteLogoDescription= text \"logo\"",
                        "0x301BE Author= number 1"})
    w.push_back(s);
  w.push_back("0x301BF ProvisionConfig= number " + std::to_string(config));
  // DefTheme comes after ProvisionConfig although its id is lower; sorting this list would break
  // the comparison.
  w.push_back("0x301BB DefTheme= text \"theme\"");
  w.push_back("0x301C4 Flags= number 18446744073709551615");
  return w;
}

TEST(ObjectWriters, WebsByVersionSchemaAndListTemplateCode) {
  const Bytes file = WebsImage().Build();
  struct Case {
    const char* name;
    uint32_t sps2010, sps2013;
    bool listsReader;
    uint8_t oldSchema;
    int config;
  };
  // With a version flag set, ProvisionConfig holds the looked-up template code, 6. With the 2013
  // flag but no Lists reader it is 0, not the column's 9. With neither flag the column's 9 is
  // kept, whether or not a reader is there.
  const Case cases[] = {
      {"2013 with an Issues list", 0, 1, true, 0, 6},
      {"2010 with an Issues list", 1, 0, true, 0, 6},
      {"2007 keeps its column", 0, 0, true, 0, 9},
      {"2013 without a Lists reader", 0, 1, false, 0, 0},
      {"2003: ACL and mask, no scope id", 0, 0, true, 1, 9},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StagedTable t("objwrite-web-" + std::to_string(n++), file, u"AllWebs");
    FixtureLookups lookups;
    lookups.templateCodes[kWebText] = 6;
    // The context only points at the test's own lookups object, so it has to be set before the
    // writer runs.
    t.ctx.lookups = &lookups;
    t.ctx.isSps2010 = c.sps2010;
    t.ctx.isSps2013 = c.sps2013;
    if (c.listsReader) t.ctx.listsReader = t.ops;
    ASSERT_TRUE(t.Next());
    SpsObject o(&t.owner, &t.mem, t.row);
    EXPECT_EQ(o.WriteWebSite(&t.mem, c.oldSchema), 0);
    EXPECT_EQ(Entries(t.mem), WebEntries(c.oldSchema, c.config));
    // Only the cases that expect 6 need the lookup. It must be asked exactly once, and with the
    // context's Lists reader, which is t.ops here.
    if (c.config == 6) {
      ASSERT_EQ(lookups.calls.size(), 1u);
      EXPECT_EQ(lookups.calls[0].second, t.ops);
    }
  }
}

CatalogImage WebPartsImage(bool withType) {
  CatalogImage ci;
  auto& t = ci.Table(u"WebParts");
  t.Guid(u"tp_ID").Guid(u"tp_ListId");
  // When present it is the third column; the row helper below relies on that position.
  if (withType) t.Int(u"tp_Type");
  t.Int(u"tp_Flags").Int(u"tp_BaseViewID").Int(u"tp_PartOrder").NVarChar(u"tp_ZoneID", 50);
  t.NVarChar(u"tp_DisplayName", 50).NVarChar(u"tp_WebPartTypeId", 50).Guid(u"tp_PageUrlId").Int(u"tp_Level");
  t.Int(u"tp_UserId").NVarChar(u"tp_Assembly", 50).NVarChar(u"tp_Class", 50).Guid(u"tp_SolutionId");
  t.NVarChar(u"tp_WebPartIdProperty", 50).Int(u"tp_Version").Image(u"tp_AllUsersProperties");
  t.Image(u"tp_PerUserProperties").Image(u"tp_View").VarBinary(u"tp_ContentTypeId", 512).Bit(u"tp_IsIncluded");
  // Rows are always given with a type as third value. Without the column that value is removed, so
  // the ones behind it still line up with their columns. Every row must therefore have at least
  // three values.
  auto row = [&](std::vector<CatalogImage::Value> v) {
    if (!withType) v.erase(v.begin() + 2);
    t.Row(std::move(v));
  };
  // NULL type, flags 4, NULL base view; properties of 5,000 bytes (one
  // out-of-row record) and none; a 22-byte content-type id.
  row({GuidValue(kWebText), GuidValue(kSiteText), std::nullopt, Int32(4), std::nullopt, Int32(2), Text(u"Main"),
       Text(u"Part"), Text(u"T1"), GuidValue(kSiteText), Int32(1), Int32(70000), Text(u"asm"), Text(u"cls"),
       std::nullopt, Text(u"idprop"), Int32(3), Repeat(5000, 0xA5), std::nullopt, Count(20), Count(22), Bytes{1}});
  // Ends after the type, whose 7 marks the row for the check of the walk.
  row({GuidValue(kSiteText), std::nullopt, Int32(7)});
  return ci;
}

TEST(ObjectWriters, WebPartNumbersPropertiesAndContentTypeId) {
  StagedTable t("objwrite-webpart", WebPartsImage(true).Build(), u"WebParts");
  // The image columns and the content-type id are read through this reader, which is also the one
  // the test walks with.
  t.ctx.websReader = t.ops;
  ASSERT_TRUE(t.Next());
  {
    SpsObject o(&t.owner, &t.mem, t.row);
    // The second argument, 0xDEADBEEF, shows up in no entry; the title is written as given, under
    // tp_List_Title.
    EXPECT_EQ(o.WriteWebPart(&t.mem, 0xDEADBEEF, u"Shared Documents"), 0);
    EXPECT_TRUE(o.webPart.tp_AllUsersProperties.empty() && o.webPart.tp_PerUserProperties.empty());
    // Unlike the two property buffers, which are emptied once their entries are added, the view
    // can still be read from the object after the call.
    EXPECT_EQ(o.webPart.tp_View.size(), 20);  // the view stays with the record
  }
  std::string hex = "0x";
  for (int i = 1; i <= 22; ++i) {
    // Two hex digits and the terminating zero that snprintf writes.
    char b[3];
    std::snprintf(b, sizeof b, "%02x", i);
    hex += b;
  }
  // A NULL type and a NULL base view are written as -1, seen here as all ones, while a NULL
  // solution id becomes the zero GUID. The NULL tp_PerUserProperties gives no entry at all, so the
  // list goes straight from tp_AllUsersProperties to tp_PageUrlId.
  const std::vector<std::string> want = {
      "0x301D5 tp_web_part_ID= text \"{11111111-2222-3333-4444-555555555555}\"",
      "0x301E9 tp_ListId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
      "0x301D6 tp_web_part_Type= number 18446744073709551615",
      "0x301D7 tp_web_part_Flags= number 4",
      "0x301D8 tp_PartOrder= number 2",
      "0x301D9 tp_BaseViewID= number 18446744073709551615",
      "0x301DA tp_ZoneID= text \"Main\"",
      "0x301DB tp_DisplayName= text \"Part\"",
      "0x301DC tp_View= binary 20 bytes 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 ...",
      "0x301DD tp_AllUsersProperties= binary 5000 bytes a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 a5 ...",
      "0x301DF tp_PageUrlId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
      "0x301E0 tp_IsIncluded= number 1",
      "0x301E1 tp_Level= number 1",
      "0x301E2 tp_WebPartUserId= number 70000",
      "0x301E3 tp_WebPartVersion= number 3",
      "0x301E4 tp_Web_ContentTypeId= text \"" + hex + "\"",
      "0x301E5 tp_Assembly= text \"asm\"",
      "0x301E6 tp_WebPartClass= text \"cls\"",
      "0x301E7 tp_SolutionId= text \"{00000000-0000-0000-0000-000000000000}\"",
      "0x301E8 tp_WebPartIdProperty= text \"idprop\"",
      "0x301EA tp_List_Title= text \"Shared Documents\"",
      "0x301EB ? text \"T1\""};  // beyond the registered tokens: no key
  EXPECT_EQ(Entries(t.mem), want);
  wstr id;
  ASSERT_EQ(t.mem.FindNext(tok::tp_Web_ContentTypeId, &id, uint64_t(0), static_cast<uint64_t*>(nullptr), 0), 0);
  EXPECT_EQ(text::ToUtf8(id), hex);  // "0x" and 44 digits
  // The dump shows sixteen of the 5,000 bytes; this compares them all.
  EXPECT_EQ(BinaryOf(t.mem, tok::tp_AllUsersProperties), Repeat(5000, 0xA5));
  ASSERT_TRUE(t.Next());  // the Webs reader was put back after each value
  int32_t type = 0;
  t.row->GetColumnAsInt(u"tp_Type", &type);
  EXPECT_EQ(type, 7);
}

TEST(ObjectWriters, WebPartWithoutTypeColumnOrWebsReader) {
  StagedTable t("objwrite-webpart-plain", WebPartsImage(false).Build(), u"WebParts");
  ASSERT_TRUE(t.Next());
  SpsObject o(&t.owner, &t.mem, t.row);
  o.WriteWebPart(&t.mem, 0, u"");
  const std::vector<std::string> lines = Entries(t.mem);
  // The 22 entries of the test before, less the view and the properties for all users. The empty
  // list title still counts as an entry.
  ASSERT_EQ(lines.size(), 20u);  // no view, no properties
  // A missing column gives 0, whereas the NULL in an existing one gave -1 above: the two must not
  // be treated alike.
  EXPECT_EQ(lines[2], "0x301D6 tp_web_part_Type= number 0");
  EXPECT_EQ(lines[8], "0x301DF tp_PageUrlId= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"");
  // The row does hold a 22-byte id, but without the Webs reader it is not fetched, and the text is
  // left empty without even the 0x.
  EXPECT_EQ(lines[13], "0x301E4 tp_Web_ContentTypeId= text \"\"");
  EXPECT_EQ(lines.back(), "0x301EB ? text \"T1\"");
}

TEST(ObjectWriters, IsIncludedOfEachBitValue) {
  struct Case {
    CatalogImage::Value v;
    bool smallint;
    int want;
  };
  // The results fit a signed remainder by 2 that must equal 1: 3 gives 1, 2 gives 0, and -1 gives
  // -1 and so counts as not included. Testing the lowest bit instead would turn -1 into 1 and
  // fail.
  const Case cases[] = {{Bytes{1}, false, 1}, {std::nullopt, false, 0}, {Int16(-1), true, 0},
                        {Int16(3), true, 1},  {Int16(2), true, 0}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    CatalogImage ci;
    auto& tab = ci.Table(u"WebParts");
    // A bit column can hold only 0 or 1, so the values -1, 2 and 3 need a smallint under the same
    // name.
    if (c.smallint) tab.SmallInt(u"tp_IsIncluded");
    else tab.Bit(u"tp_IsIncluded");
    tab.Row({c.v});
    StagedTable t("objwrite-included-" + std::to_string(n++), ci.Build(), u"WebParts");
    ASSERT_TRUE(t.Next());
    SpsObject o(&t.owner, &t.mem, t.row);
    o.WriteWebPart(&t.mem, 0, u"");
    // Checks the field of the object itself; its other columns are missing from this table and
    // play no part.
    EXPECT_EQ(o.webPart.tp_IsIncluded, c.want);
  }
}

// ---- kinds, versions and XML ---------------------------------------------------------------

TEST(ObjectWriters, WebPartXmlRaisesTheDepthAndGoesToTheDataStream) {
  memento m(nullptr);
  SpsObject o(nullptr, &m);
  o.WriteItemType(&m, u"Site");
  EXPECT_EQ(o.WriteSourceVersion(&m, u"14.0.0.4762"), 0);
  // Taken after the first two entries, so the difference below comes from the XML call alone.
  const uint32_t depth = m.groupDepth;
  const wstr xml = u"<WebParts><WebPart id=\"1\"/></WebParts>";
  EXPECT_EQ(o.WriteWebPartXml(&m, xml), 0);
  EXPECT_EQ(m.groupDepth, depth + 1);
  // This XML goes into the entry itself as UTF-16 bytes: four characters give eight bytes, with no
  // terminator added, unlike the feature properties.
  EXPECT_EQ(o.WriteSiteCollMetadataXml(&m, u"<m/>"), 0);
  // The marker's line breaks split the dump's lines: compare the joined text.
  std::string joined;
  for (const std::string& s : Entries(m)) joined += s + "|";
  // The XML has 38 characters, hence the size 76, and starts at offset 0 because nothing was in
  // the data stream before it. The entries hold only this position and size, placed after the
  // start marker.
  EXPECT_EQ(joined, "0x30000 ItemType= text \"Site\"|0x30002 sps_SourceVersion= text \"14.0.0.4762\"|"
                    "0x301C2 XMLWebPartsStart= text \"\r|-- XML webparts start --\r|\"|"
                    "0x301C0 WebPartXmlOffSet= number 0|0x301C1 WebPartXmlSize= number 76|"
                    "0x301C3 SiteCollMetadataXml= binary 8 bytes 3c 00 6d 00 2f 00 3e 00|");
  // Reads the text back from the stream at the offset and length the entries gave, since no entry
  // contains the web-part XML.
  std::u16string back(xml.size(), u'\0');
  uint32_t got = 0;
  EXPECT_EQ(m.GetStrmData(back.data(), 0, uint32_t(xml.size() * 2), &got), 0);
  EXPECT_EQ(got, xml.size() * 2);
  EXPECT_EQ(back, xml);
}

// The ampersand of the input is escaped but those of the new entities are not, so a<b gives a&lt;b
// and not a&amp;lt;b. The apostrophe stays as it is.
TEST(ObjectWriters, EscapeXml) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a<b & \"c\"", u"a&lt;b &amp; &quot;c&quot;"},
      {u"it's > 1", u"it's &gt; 1"},
      {u"&amp;", u"&amp;amp;"},
      {u"", u""},
      {u"<<>>", u"&lt;&lt;&gt;&gt;"},
  };
  for (const auto& [in, out] : cases) {
    wstr s = in;
    // Works in place and does not recognise text that is already escaped: &amp; becomes &amp;amp;,
    // so it must run only once on each text.
    SpsObject::EscapeXml(&s);
    EXPECT_EQ(s, out);
  }
}

}  // namespace
