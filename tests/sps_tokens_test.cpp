// The memento keys of a SharePoint object record: the whole token list as
// stored (ids, keys, the user-column rules), its registration, and the test
// helpers that build and list mementos.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/status.h"
#include "records/sps_tokens.h"
#include "support/memento_rows.h"

namespace {

using records::SpsObjectTokens;
using testsupport::MementoRow;
namespace tok = records::tok;

// One expected token: the id and the exact key text stored for it. The rows are written out by
// hand, not derived from SpsObjectTokens, so that an accidental change in that table shows up as a
// mismatch.
struct Row {
  // The ids run from 0x30000 to 0x301EB, with a gap at 0x300CD to 0x30185 for the user columns.
  int id;
  // Compared character for character, including case, spelling and the trailing "=" where there is
  // one. An odd spelling such as "SiteMemeber_ID=" is part of the stored format and must stay.
  const char16_t* key;
};

// Every named token, as the stored format has it.
const Row kNamed[] = {
    {0x30000, u"ItemType="}, {0x30001, u"DiscussionThread_Path="}, {0x30002, u"sps_SourceVersion="},
    {0x30003, u"MultipleAttachments="}, {0x30004, u"MultipleStreams="}, {0x30005, u"MultipleStreamID="},
    {0x30006, u"MultipleStreamBSN="}, {0x30007, u"MultipleStreamTYPE="}, {0x30008, u"MultipleStreamSize="},
    {0x30009, u"StreamSchema="}, {0x3000A, u"DocsToStreamsHistVersion="}, {0x3000B, u"DocsToStreamLevel="},
    {0x3000C, u"DocsToStreamPartition="}, {0x3000D, u"DocsToStreamBSN="}, {0x3000E, u"DocsToStreamsID="},
    {0x3000F, u"RowOrdinalFlag="}, {0x30010, u"RowlationshipFlag="}, {0x30011, u"NavSiteId="},
    {0x30012, u"NavWebId="}, {0x30013, u"Eid="}, {0x30014, u"EidParent="}, {0x30015, u"ElementType="},
    {0x30016, u"NavUrl="}, {0x30017, u"NavDocId="}, {0x30018, u"NavName="}, {0x30019, u"NavNameResource="},
    {0x3001A, u"NodeMetaInfo="}, {0x3001B, u"NonNavPage="}, {0x3001C, u"NavSequence="},
    {0x3001D, u"RankChild="}, {0x3001E, u"tp_Features_SiteId="}, {0x3001F, u"tp_Features_WebId="},
    {0x30020, u"tp_Features_FeatureId="}, {0x30021, u"tp_Features_SolutionId="},
    {0x30022, u"tp_Features_SolutionWebId="}, {0x30023, u"tp_Features_SolutionLevel="},
    {0x30024, u"tp_Features_Properties="}, {0x30025, u"NameValuePair_ItemId="},
    {0x30026, u"NameValuePair_Level="}, {0x30027, u"tp_NameValuePair_FieldId="},
    {0x30028, u"tp_NameValuePair_Value="}, {0x30029, u"tp_SiteId="}, {0x3002A, u"tp_FieldId="},
    {0x3002B, u"tp_DirName="}, {0x3002C, u"tp_LeafName="}, {0x3002D, u"tp_UIVersion="}, {0x3002E, u"tp_ID="},
    {0x3002F, u"tp_Ordinal="}, {0x30030, u"tp_Level="}, {0x30031, u"tp_IsCurrentVersion="},
    {0x30032, u"tp_CalculatedVersion="}, {0x30033, u"tp_AUDJunctions_DocID="},
    {0x30034, u"tp_AUDJunctions_SourceListId="}, {0x30035, u"CatID="}, {0x30036, u"ListingID="},
    {0x30037, u"Title="}, {0x30038, u"CreatedBy="}, {0x30039, u"CatID="}, {0x3003A, u"ParentID"},
    {0x3003B, u"CatName="}, {0x3003C, u"Description="}, {0x3003D, u"TemplateUrl="},
    {0x3003E, u"InheritSecurity="}, {0x3003F, u"RolesSiteID="}, {0x30040, u"RolesWebId="},
    {0x30041, u"RolesRoleId="}, {0x30042, u"RolesPermMask="}, {0x30043, u"RolesPermMaskDeny="},
    {0x30044, u"RolesType="}, {0x30045, u"RolesWebGroupId="}, {0x30046, u"RolesTitle="},
    {0x30047, u"RolesDescription="}, {0x30048, u"RoleAssignmentSiteID="},
    {0x30049, u"RoleAssignmentScopeId="}, {0x3004A, u"RoleAssignmentRoleId="},
    {0x3004B, u"ContentTypeUsage_SiteId="}, {0x3004C, u"ContentTypeUsage_ContentTypeId="},
    {0x3004D, u"ContentTypeUsage_WebId="}, {0x3004E, u"ContentTypeUsage_ListId="},
    {0x3004F, u"ContentTypeUsage_IsFieldId="}, {0x30050, u"ContentTypeUsage_Class="},
    {0x30051, u"EventReceiver_Id="}, {0x30052, u"EventReceiver_EventName="},
    {0x30053, u"EventReceiver_SiteId="}, {0x30054, u"EventReceiver_WebId="},
    {0x30055, u"EventReceiver_HostId="}, {0x30056, u"EventReceiver_HostType="},
    {0x30057, u"EventReceiver_ItemId="}, {0x30058, u"EventReceiver_DirName="},
    {0x30059, u"EventReceiver_LeafName="}, {0x3005A, u"EventReceiver_Synchronization="},
    {0x3005B, u"EventReceiver_EventType="}, {0x3005C, u"EventReceiver_SequenceNumber="},
    {0x3005D, u"EventReceiver_SolutionId="}, {0x3005E, u"EventReceiver_Assembly="},
    {0x3005F, u"EventReceiver_EventClass="}, {0x30060, u"EventReceiver_Data="},
    {0x30061, u"EventReceiver_Filter="}, {0x30062, u"EventReceiver_SourceId="},
    {0x30063, u"EventReceiver_SourceType="}, {0x30064, u"EventReceiver_Credential="},
    {0x30065, u"EventReceiver_ContextType="}, {0x30066, u"EventReceiver_ContextEventType="},
    {0x30067, u"EventReceiver_ContextId="}, {0x30068, u"EventReceiver_ContextObjectId="},
    {0x30069, u"EventReceiver_ContextCollectionId="}, {0x3006A, u"PrincipalId="}, {0x3006B, u"PermsSiteId="},
    {0x3006C, u"ScopeID="}, {0x3006D, u"RoleDefWebId="}, {0x3006E, u"PermsWebId="}, {0x3006F, u"PermsACL="},
    {0x30070, u"SiteGroups_SiteID="}, {0x30071, u"SiteGroups_ID="}, {0x30072, u"SiteGroups_Title="},
    {0x30073, u"SiteGroups_Description="}, {0x30074, u"SiteGroups_Owner="},
    {0x30075, u"SiteGroupMembership_SiteID="}, {0x30076, u"SiteGroup_ID="}, {0x30077, u"SiteMemeber_ID="},
    {0x30078, u"PermID="}, {0x30079, u"UserGroupID="}, {0x3007A, u"PortalMask="}, {0x3007B, u"MemberIsUser="},
    {0x3007C, u"PermDomainGroup="}, {0x3007D, u"CatID="}, {0x3007E, u"CatPermID="},
    {0x3007F, u"CatParentWebId="}, {0x30080, u"CatParentsFullUrl="}, {0x30081, u"PortalPermID="},
    {0x30082, u"PortalVersion="}, {0x30083, u"WebGroupsMemebership_SiteID="}, {0x30084, u"WebGroup_ID="},
    {0x30085, u"WebMemeber_ID="}, {0x30086, u"SiteId="}, {0x30087, u"DatabaseId="}, {0x30088, u"DocsId="},
    {0x30089, u"DocsWebId="}, {0x3008A, u"DocsListId="}, {0x3008B, u"VirusInfo="}, {0x3008C, u"UrlPath="},
    {0x3008D, u"WebsFullUrl="}, {0x3008E, u"UserLogin="}, {0x3008F, u"DirName="}, {0x30090, u"LeafName="},
    {0x30091, u"SetupPath="}, {0x30092, u"Title="}, {0x30093, u"Author="}, {0x30094, u"Description="},
    {0x30095, u"Keywords="}, {0x30096, u"ImgDate="}, {0x30097, u"DeleteTransactionId="},
    {0x30098, u"TimeCreated="}, {0x30099, u"TimeLastModified="}, {0x3009A, u"DocLibRowId="},
    {0x3009B, u"DocsSize="}, {0x3009C, u"Level="}, {0x3009D, u"ContentSize="}, {0x3009E, u"MetaInfoSize="},
    {0x3009F, u"Dirty="}, {0x300A0, u"DocsFlags="}, {0x300A1, u"UIVersion="}, {0x300A2, u"Version="},
    {0x300A3, u"DocIsCurrentVersion="}, {0x300A4, u"WebLanguage="}, {0x300A5, u"VirusVendorId="},
    {0x300A6, u"VirusStatus="}, {0x300A7, u"ItemScopeId="}, {0x300A8, u"CheckinComment="},
    {0x300A9, u"BuildDependencySet="}, {0x300AA, u"BuildDependencySetSize="},
    {0x300AB, u"FileFormatMetaInfo="}, {0x300AC, u"FileFormatMetaInfoSize="}, {0x300AD, u"InternalVersion="},
    {0x300AE, u"BSN="}, {0x300AF, u"MetaInfoVersion="}, {0x300B0, u"MetaInfoStream="},
    {0x300B1, u"ETagVersion="}, {0x300B2, u"EffectiveVersion="}, {0x300B3, u"BumpVersion="},
    {0x300B4, u"ContentVersion="}, {0x300B5, u"SetUpPathVersion="}, {0x300B6, u"Type="},
    {0x300B7, u"HasStream="}, {0x300B8, u"UserProfile="}, {0x300B9, u"tp_ID="}, {0x300BA, u"tp_ListId="},
    {0x300BB, u"tp_SiteId="}, {0x300BC, u"tp_Version="}, {0x300BD, u"tp_Author="}, {0x300BE, u"tp_Editor="},
    {0x300BF, u"tp_Ordering="}, {0x300C0, u"tp_ThreadIndex="}, {0x300C1, u"tp_HasAttachment="},
    {0x300C2, u"tp_ModerationStatus="}, {0x300C3, u"tp_RowOrdinal="}, {0x300C4, u"tp_IsCurrent="},
    {0x300C5, u"tp_ItemOrder="}, {0x300C6, u"tp_InstanceID="}, {0x300C7, u"tp_GUID="}, {0x300C8, u"tp_Size="},
    {0x300C9, u"tp_ContentType="}, {0x300CA, u"tp_ContentTypeId="}, {0x300CB, u"tp_DirName="},
    {0x300CC, u"tp_LeafName="}, {0x30186, u"tp_ColumnSet="}, {0x30187, u"tp_WebId="}, {0x30188, u"tp_ID="},
    {0x30189, u"tp_Title="}, {0x3018A, u"tp_DeleteCount="}, {0x3018B, u"tp_Version="},
    {0x3018C, u"tp_Author="}, {0x3018D, u"tp_BaseType="}, {0x3018E, u"tp_ServerTemplate="},
    {0x3018F, u"tp_RootFolder="}, {0x30190, u"tp_Template="}, {0x30191, u"tp_ImageUrl="},
    {0x30192, u"tp_ReadSecurity="}, {0x30193, u"tp_WriteSecurity="}, {0x30194, u"toDescription="},
    {0x30195, u"tp_Direction="}, {0x30196, u"tp_Flags="}, {0x30197, u"tp_ThumbnailSize="},
    {0x30198, u"tp_WebImageWidth="}, {0x30199, u"tp_WebImageHeight="}, {0x3019A, u"tp_ItemCount="},
    {0x3019B, u"EntityId="}, {0x3019C, u"DataSource="}, {0x3019D, u"tp_Fields="}, {0x3019E, u"tp_ScopeId="},
    {0x3019F, u"tp_ACL"}, {0x301A0, u"tp_ACLSize"}, {0x301A1, u"featuried="},
    {0x301A2, u"tp_SendToLocation="}, {0x301A3, u"tp_MaxMajorVersionCount="},
    {0x301A4, u"tp_MaxMajorwithMinorVersionCount="}, {0x301A5, u"contenttypes="},
    {0x301A6, u"quicklaunchoption="}, {0x301A7, u"Id="}, {0x301A8, u"FullUrl="},
    {0x301A9, u"NextUserOrGroupId="}, {0x301AA, u"OwnerID="}, {0x301AB, u"SecondaryContactID="},
    {0x301AC, u"PortalURL="}, {0x301AD, u"HostHeader="}, {0x301AE, u"PortalName="},
    {0x301AF, u"WebTemplate="}, {0x301B0, u"FullUrl="}, {0x301B1, u"Language="}, {0x301B2, u"Locale="},
    {0x301B3, u"Collation="}, {0x301B4, u"Title="}, {0x301B5, u"Description="}, {0x301B6, u"WebsScopeId="},
    {0x301B7, u"WebsACL="}, {0x301B8, u"AnonymousPermMask="}, {0x301B9, u"WebSiteId="},
    {0x301BA, u"FirstUniqueAncestorWebId="}, {0x301BB, u"DefTheme="}, {0x301BC, u"SiteLogUrl="},
    {0x301BD, u"SiteLogoDescription="}, {0x301BE, u"Author="}, {0x301BF, u"ProvisionConfig="},
    {0x301C0, u"WebPartXmlOffSet="}, {0x301C1, u"WebPartXmlSize="}, {0x301C2, u"XMLWebPartsStart="},
    {0x301C3, u"SiteCollMetadataXml="}, {0x301C4, u"Flags="}, {0x301C5, u"tp_SiteID="},
    {0x301C6, u"tp_User_ID="}, {0x301C7, u"tp_User_GUID="}, {0x301C8, u"tp_SystemID="},
    {0x301C9, u"tp_Deleted="}, {0x301CA, u"tp_Login="}, {0x301CB, u"tp_User_Title="},
    {0x301CC, u"tp_IsDomainGroup="}, {0x301CD, u"tp_SiteAdmin="}, {0x301CE, u"tp_Email="},
    {0x301CF, u"WebGroups_SiteID="}, {0x301D0, u"WebID="}, {0x301D1, u"WebGroups_ID="},
    {0x301D2, u"WebGroups_Title="}, {0x301D3, u"WebGroups_Description="}, {0x301D4, u"WebGroups_Type="},
    {0x301D5, u"tp_web_part_ID="}, {0x301D6, u"tp_web_part_Type="}, {0x301D7, u"tp_web_part_Flags="},
    {0x301D8, u"tp_PartOrder="}, {0x301D9, u"tp_BaseViewID="}, {0x301DA, u"tp_ZoneID="},
    {0x301DB, u"tp_DisplayName="}, {0x301DC, u"tp_View="}, {0x301DD, u"tp_AllUsersProperties="},
    {0x301DE, u"tp_PerUserProperties="}, {0x301DF, u"tp_PageUrlId="}, {0x301E0, u"tp_IsIncluded="},
    {0x301E1, u"tp_Level="}, {0x301E2, u"tp_WebPartUserId="}, {0x301E3, u"tp_WebPartVersion="},
    {0x301E4, u"tp_Web_ContentTypeId="}, {0x301E5, u"tp_Assembly="}, {0x301E6, u"tp_WebPartClass="},
    {0x301E7, u"tp_SolutionId="}, {0x301E8, u"tp_WebPartIdProperty="}, {0x301E9, u"tp_ListId="},
    {0x301EA, u"tp_List_Title="}, {0x301EB, u"tp_WebPartTypeId="},
};

// Turns an id into an array index by subtracting the first id, so 0x300D6 reads element 214. This
// holds only while the ids are dense and in order, which the first test checks. There is no range
// check: an id below 0x30000 wraps to a huge index. The result is a wstr, so comparisons look at
// the text and not at the pointer.
wstr KeyAt(int id) { return SpsObjectTokens[size_t(id - 0x30000)].key; }

// Checks the table in both directions: each slot holds the id its index implies, and each
// hand-written row finds its key.
TEST(SpsObjectTokens, EveryIdInOrderWithItsStoredKey) {
  // 492 is 0x1EC, the number of ids from 0x30000 through 0x301EB. It is an ASSERT because KeyAt
  // indexes without a check, and a shorter table would be read past its end further down.
  ASSERT_EQ(SpsObjectTokens.size(), 492u);
  for (size_t n = 0; n < SpsObjectTokens.size(); ++n) {
    // An inserted or dropped row shifts all ids after it, so the first failing n points at the
    // place of the change.
    EXPECT_EQ(SpsObjectTokens[n].id, 0x30000u + n);
    // Stops the test on a null key, since KeyAt builds a string from this pointer in the next
    // loop.
    ASSERT_NE(SpsObjectTokens[n].key, nullptr) << n;
  }
  // 492 ids less the 185 user columns (0x300CD through 0x30185) leaves 307 named tokens.
  EXPECT_EQ(std::size(kNamed), 307u);
  std::set<int> named;
  for (const Row& r : kNamed) {
    named.insert(r.id);
    // Keys are not unique: "CatID=" stands at 0x30035, 0x30039 and 0x3007D. The comparison
    // therefore goes from id to key; a key alone does not identify a token.
    EXPECT_EQ(KeyAt(r.id), wstr(r.key)) << std::hex << r.id;
    // The same key again, this time through the lookup by id instead of the array index, so the
    // two ways of reading the table must agree.
    EXPECT_EQ(wstr(records::KeyOf(r.id)), wstr(r.key));
  }
  // The set drops repeated ids, so a size equal to the row count proves that no id is listed twice
  // in kNamed.
  EXPECT_EQ(named.size(), 307u);
  // The ids the named tokens leave free are the user columns, by rule.
  for (int id = 0x30000; id <= 0x301EB; ++id)
    EXPECT_EQ(named.count(id) == 0, id >= 0x300CD && id <= 0x30185) << std::hex << id;
}

// The user columns have numbered keys in consecutive blocks, so checking both ends of a block pins
// its start, its length and its numbering.
TEST(SpsObjectTokens, UserColumnRangesByRule) {
  // One block of columns, with both ends inclusive. The nvarchar block has 64 columns, so its last
  // id is 0x300CD + 63 = 0x3010C, and int1 follows at 0x3010D. The uniqueidentifier block has a
  // single column, which is why its first and last entries are the same.
  struct Case {
    const char16_t* firstKey;
    int first;
    const char16_t* lastKey;
    int last;
  } cases[] = {
      {u"nvarchar1=", 0x300CD, u"nvarchar64=", 0x3010C},
      {u"int1=", 0x3010D, u"int16=", 0x3011C},
      {u"float1=", 0x3011D, u"float32=", 0x3013C},
      {u"datetime1=", 0x3013D, u"datetime16=", 0x3014C},
      {u"bit1=", 0x3014D, u"bit16=", 0x3015C},
      {u"uniqueidentifier1=", 0x3015D, u"uniqueidentifier1=", 0x3015D},
      {u"ntext1=", 0x3015E, u"ntext32=", 0x3017D},
      {u"sql_variant1=", 0x3017E, u"sql_variant8=", 0x30185},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyAt(c.first), wstr(c.firstKey));
    EXPECT_EQ(KeyAt(c.last), wstr(c.lastKey));
  }
  // Column numbers start at 1 and ids at the block's first id, so column 10 sits 9 past the start.
  // It also shows that the number is written without padding.
  EXPECT_EQ(KeyAt(0x300CD + 9), u"nvarchar10=");
  // Id takes the 1-based column number: 0x300CD + 36 = 0x300F1 for column 37.
  EXPECT_EQ(tok::kNvarchar.Id(37), 0x300F1);
  EXPECT_EQ(KeyAt(tok::kNvarchar.Id(37)), u"nvarchar37=");
  // The form belongs to the block, so it is sampled at the first, last and an inner column of
  // three different blocks. A float column is carried as Binary, not as one of the number forms.
  EXPECT_EQ(records::FormOf(tok::kFloat.Id(1)), records::TokenForm::Binary);
  EXPECT_EQ(records::FormOf(tok::kDatetime.Id(16)), records::TokenForm::Date);
  EXPECT_EQ(records::FormOf(tok::kNtext.Id(3)), records::TokenForm::WideText);
}

// The ids are spelled in hex here, so the form and use checks do not depend on the constants in
// tok.
TEST(SpsObjectTokens, FormsLeadsAndEndIds) {
  for (int id : {0x30005, 0x30006, 0x3000E, 0x30042, 0x30043, 0x30196, 0x301B8, 0x301C0})
    EXPECT_EQ(records::FormOf(id), records::TokenForm::Number64) << std::hex << id;
  // EventReceiver_ItemId= has a number form of its own, distinct from Number64.
  EXPECT_EQ(records::FormOf(0x30057), records::TokenForm::NumberText);
  // SiteCollMetadataXml= is Utf16, which is a separate form from the WideText of the ntext
  // columns.
  EXPECT_EQ(records::FormOf(0x301C3), records::TokenForm::Utf16);
  // DatabaseId= has an id and a key but no form. Its row has to stay in the table all the same,
  // because removing it would shift the index of each later token.
  EXPECT_EQ(records::FormOf(0x30087), records::TokenForm::None);
  EXPECT_EQ(records::UseOf(0x30087), records::TokenUse::NotCarried);
  // Use is more than carried or not carried: BuildDependencySetSize= is WrittenOnly, and
  // UserProfile= below is ReadOnly.
  EXPECT_EQ(records::UseOf(0x300AA), records::TokenUse::WrittenOnly);
  EXPECT_EQ(records::UseOf(0x300B8), records::TokenUse::ReadOnly);
  // One past the last id. The answer is None, the same as for DatabaseId=, so None by itself does
  // not tell an unknown id from a token that is not carried.
  EXPECT_EQ(records::FormOf(0x301EC), records::TokenForm::None);
  // One below the first id. KeyOf answers null for it, whereas KeyAt would index out of bounds.
  EXPECT_EQ(records::KeyOf(0x2FFFF), nullptr);
  // The three keys without "=", and keys that differ only in case.
  EXPECT_EQ(KeyAt(tok::ParentID), u"ParentID");
  // "tp_ACL" is also the beginning of "tp_ACLSize", and neither has a "=" to end it, so these keys
  // can only be told apart by comparing them whole.
  EXPECT_EQ(KeyAt(tok::tp_ACL), u"tp_ACL");
  EXPECT_EQ(KeyAt(tok::tp_ACLSize), u"tp_ACLSize");
  EXPECT_EQ(KeyAt(tok::tp_SiteID), u"tp_SiteID=");
  EXPECT_EQ(KeyAt(tok::tp_SiteId_Item), u"tp_SiteId=");
  // Leads and ends.
  EXPECT_EQ(tok::kGroupListItem.lead, 0x30088);
  // The list group starts at tp_WebId=, one id after tp_ColumnSet=, which follows the user
  // columns.
  EXPECT_EQ(tok::kGroupList.lead, 0x30187);
  // An end is the group's last id, not one past it: 0x301A6 is quicklaunchoption=, and 0x301A7
  // already holds the next key, Id=. The ends below follow the same pattern, for example
  // PortalName= at 0x301AE.
  EXPECT_EQ(tok::kGroupList.end, 0x301A6);
  EXPECT_EQ(tok::kGroupSiteCollection.end, 0x301AE);
  EXPECT_EQ(tok::kGroupWeb.end, 0x301C4);
  EXPECT_EQ(tok::kGroupUser.end, 0x301CE);
  EXPECT_EQ(tok::kGroupWebGroup.end, 0x301D4);
  EXPECT_EQ(tok::kGroupNameValue.lead, 0x30025);
  EXPECT_EQ(tok::kEndNameValueValue, 0x30027);
  // The same id as the web group's end, Flags=, and far from PermsACL= at 0x3006F, so it cannot be
  // worked out from the neighbouring ids.
  EXPECT_EQ(tok::kEndPermsAcl, 0x301C4);
  // The last id in the table, 0x30000 + 491, again inclusive.
  EXPECT_EQ(tok::kEndAll, 0x301EB);
}

TEST(SpsObjectTokens, RegisteredTwiceOnOneMementoAndTheLastIdBeyondTheCount) {
  memento m;
  EXPECT_EQ(records::RegisterSpsObjectTokens(m), status::kOk);
  // Registering again on the same memento must succeed too, so callers need not track whether it
  // was done before.
  EXPECT_EQ(records::RegisterSpsObjectTokens(m), status::kOk);
  EXPECT_EQ(wstr(m.KeyOf(0x300B9)), u"tp_ID=");
  // The highest id the memento can name: 491 of the table's 492 rows are registered.
  EXPECT_EQ(wstr(m.KeyOf(0x301EA)), u"tp_List_Title=");
  EXPECT_EQ(m.KeyOf(0x301EB), nullptr);  // beyond the registered count

  // Takes position 0, so that the entry searched for below lands on position 1 and cannot be
  // confused with the initial value of pos.
  ASSERT_EQ(m.AddEntry(tok::tp_web_part_ID, u"{part}", -1), status::kOk);
  // The id has no registered key, yet the entry is stored and found, because entries are matched
  // by id and registration only supplies the key.
  ASSERT_EQ(m.AddEntry(tok::tp_WebPartTypeId, u"type-7", -1), status::kOk);
  uint64_t pos = 0;
  wstr value;
  // The third argument is where the search starts; the position found comes back through pos.
  ASSERT_EQ(m.FindNext(tok::tp_WebPartTypeId, &value, uint64_t(0), &pos, 0), status::kOk);
  EXPECT_EQ(value, u"type-7");
  EXPECT_EQ(pos, 1u);
  // The list item's and the list's "tp_ID=" are two entries.
  ASSERT_EQ(m.AddEntry(tok::tp_ID_Item, uint64_t(70000)), status::kOk);
  // Both ids carry the key "tp_ID=", one with a number and one with text, so a search by key would
  // mix them up.
  ASSERT_EQ(m.AddEntry(tok::tp_ID_List, u"{list}", -1), status::kOk);
  // The entry is added as a 64-bit value and read into 32 bits. 70000 is above 65535, so a cut to
  // 16 bits would show.
  uint32_t itemId = 0;
  EXPECT_EQ(m.FindNext(tok::tp_ID_Item, &itemId, uint64_t(0), &pos, 0), status::kOk);
  EXPECT_EQ(itemId, 70000u);
  // value still holds "type-7" from the earlier search, so the check below also proves that it was
  // replaced.
  EXPECT_EQ(m.FindNext(tok::tp_ID_List, &value, uint64_t(0), &pos, 0), status::kOk);
  EXPECT_EQ(value, u"{list}");
}

// ---- the test helpers ---------------------------------------------------------------

TEST(MementoRows, DumpListsEntriesInPositionOrderWithTheirKeys) {
  memento m;
  // Has to come before the dump, which prints each entry's key beside its id.
  records::RegisterSpsObjectTokens(m);
  // The dump prints the date and time down to the second, so two of the eight members do not
  // appear in it.
  const _DATE_TIME when{1, 2013, 7, 1, 0, 0, 0, 1};
  // The rows get positions 0 to 4 in the order given. Their ids are deliberately not ascending
  // (0x3019D comes before 0x30098), so a dump sorted by id would fail.
  ASSERT_EQ(testsupport::BuildMemento(m, {MementoRow::Text(tok::DocsId, u"{d}"), MementoRow::Number(tok::tp_ID_Item, 5),
                                          MementoRow::Binary(tok::tp_Fields, {0x01, 0xAB}),
                                          MementoRow::Date(tok::TimeCreated, when),
                                          MementoRow::Text(tok::tp_Title, wstr(60, u'x'))}),
            status::kOk);
  // Covers the layout of each kind: text in quotes, binary as a byte count and two-digit hex, and
  // long text cut, here from 60 characters to 48 plus "...". The id is printed because a key such
  // as "tp_ID=" is ambiguous.
  EXPECT_EQ(testsupport::DumpMemento(m),
            "0 0x30088 DocsId= text \"{d}\"\n"
            "1 0x300B9 tp_ID= number 5\n"
            "2 0x3019D tp_Fields= binary 2 bytes 01 ab\n"
            "3 0x30098 TimeCreated= date 2013-07-01 00:00:00\n"
            "4 0x30189 tp_Title= text \"" + std::string(48, 'x') + "...\"\n");
}

TEST(MementoRows, PositionsAbove32BitsThroughTheReceivedForms) {
  memento m;
  records::RegisterSpsObjectTokens(m);
  // 4294967297. The cast comes before the shift because shifting a 32-bit int by 32 is undefined.
  // Cut to 32 bits this would be 1, the position right after ItemType=, so a lost upper half would
  // look plausible in the dump unless the full number is compared.
  const uint64_t lead = (uint64_t(1) << 32) + 1;
  // At places one row explicitly, and the rows after it carry on from there: DocsId= at lead,
  // MetaInfoStream= at lead + 1 and tp_ID= at lead + 2.
  ASSERT_EQ(testsupport::BuildMemento(m, {MementoRow::Text(tok::ItemType, u"Item"),
                                          MementoRow::Text(tok::DocsId, u"{d}").At(lead),
                                          MementoRow::Binary(tok::MetaInfoStream, {7}),
                                          MementoRow::Number(tok::tp_ID_Item, 9)}),
            status::kOk);
  EXPECT_EQ(testsupport::DumpMemento(m),
            "0 0x30000 ItemType= text \"Item\"\n"
            "4294967297 0x30088 DocsId= text \"{d}\"\n"
            "4294967298 0x300B0 MetaInfoStream= binary 1 bytes 07\n"
            "4294967299 0x300B9 tp_ID= number 9\n");
  uint64_t pos = 0, v = 0;
  // The search starts from a position above 32 bits as well, at the DocsId= entry, and has to pass
  // two entries with other ids.
  ASSERT_EQ(m.FindNext(tok::tp_ID_Item, &v, lead, &pos, 0), status::kOk);
  // Checks the full 64-bit position, 4294967299; a result cut to 32 bits would be 3.
  EXPECT_EQ(pos, lead + 2);
}

}  // namespace
