#pragma once
// The memento keys of a SharePoint object record (`SpsObjectTokens`): the
// stored format that the staging and browse side writes and the item restore
// reads back, so both sides take every id, key and value form from here.
//
// 492 tokens, token n has the id 0x30000 + n, without a gap up to 0x301EB.
// Readers and writers register the list with the count 491
// (RegisterSpsObjectTokens), so the registered ids end at 0x301EA; the last
// token, 0x301EB "tp_WebPartTypeId=", lies beyond the registered count: the
// web part carries it, and most lookups name it as their end id.
//
// Groups: each group of an object is written as a run of entries that begins
// with its lead entry; a reader finds the lead entry first, then every field
// from the lead entry's position up to the group's end id.
#include <array>
#include <cstddef>
#include <cstdint>

#include "common/engine/memento.h"
#include "records/sps_token_list.h"

namespace records {

// How a token's value travels.
enum class TokenForm : uint8_t {
  None,        // registered, carried by neither side
  Text,        // a terminated wide text (written with length -1)
  NumberText,  // written as a text, read in the 32-bit number form
  Number,      // the 64-bit form, a 16- or 32-bit field sign-extended; read in the 32-bit form
  Number64,    // the 64-bit form, read in the 64-bit form
  Binary,      // bytes with a byte count
  WideText,    // bytes: a wide text with its terminator
  Utf16,       // bytes: a wide text without a terminator
  Date,        // the engine's _DATE_TIME
};

// Which side uses a token.
enum class TokenUse : uint8_t {
  Both,
  WrittenOnly,  // added by a writer, looked up by no reader of the records
  ReadOnly,     // looked up by a reader, added by no writer
  NotCarried,
};

namespace tok {

enum : int {
#define MORVADINE_SPS_TOKEN_ID(name, id, key, form, use) name = id,
  MORVADINE_SPS_TOKENS(MORVADINE_SPS_TOKEN_ID)
#undef MORVADINE_SPS_TOKEN_ID
};

constexpr int kBase = 0x30000;
constexpr int kCount = 492;
constexpr int kRegisteredCount = 491;
constexpr int kFirst = kBase;
constexpr int kLast = kBase + kCount - 1;
static_assert(kLast == tp_WebPartTypeId);
static_assert(kFirst == ItemType);

// ---- the user columns of a list item, by rule --------------------------------------
// Column n (1-based) of a range has the id first + n - 1 and the key
// stem + n + "=".
struct UserRange {
  const char16_t* stem;
  int first;
  int count;
  TokenForm form;
  constexpr int Id(int n) const { return first + n - 1; }
  constexpr int Last() const { return first + count - 1; }
  constexpr bool Holds(int id) const { return id >= first && id <= Last(); }
};
constexpr UserRange kNvarchar{u"nvarchar", 0x300CD, 64, TokenForm::WideText};
constexpr UserRange kInt{u"int", 0x3010D, 16, TokenForm::Number};
constexpr UserRange kFloat{u"float", 0x3011D, 32, TokenForm::Binary};  // the 8 bytes of a double
constexpr UserRange kDatetime{u"datetime", 0x3013D, 16, TokenForm::Date};
constexpr UserRange kBit{u"bit", 0x3014D, 16, TokenForm::Number};
constexpr UserRange kUniqueidentifier{u"uniqueidentifier", 0x3015D, 1, TokenForm::Text};
constexpr UserRange kNtext{u"ntext", 0x3015E, 32, TokenForm::WideText};
constexpr UserRange kSqlVariant{u"sql_variant", 0x3017E, 8, TokenForm::Binary};  // the stored bytes
constexpr UserRange kUserRanges[] = {kNvarchar, kInt, kFloat, kDatetime, kBit, kUniqueidentifier, kNtext, kSqlVariant};
static_assert(kNvarchar.first == tp_LeafName_Item + 1);
static_assert(kSqlVariant.Last() + 1 == tp_ColumnSet);
static_assert(kNvarchar.Last() + 1 == kInt.first && kInt.Last() + 1 == kFloat.first &&
              kFloat.Last() + 1 == kDatetime.first && kDatetime.Last() + 1 == kBit.first &&
              kBit.Last() + 1 == kUniqueidentifier.first && kUniqueidentifier.Last() + 1 == kNtext.first &&
              kNtext.Last() + 1 == kSqlVariant.first);

// ---- groups: lead entries and the end ids of their field lookups ---------------------
// Most lookups end at the last token.
constexpr int kEndAll = tp_WebPartTypeId;

struct Group {
  int lead;
  int end;
};
// The object type, discussion thread path, source version and each single
// flag are their own lead, ending at kEndAll.
constexpr Group kGroupStreamMap{DocsToStreamsHistVersion, kEndAll};
constexpr Group kGroupNavNode{NavSiteId, kEndAll};
constexpr Group kGroupFeature{tp_Features_SiteId, kEndAll};
constexpr Group kGroupNameValue{NameValuePair_ItemId, kEndAll};
constexpr Group kGroupJunction{tp_SiteId_Junction, kEndAll};
constexpr Group kGroupPortalListing{CatID_Listing, kEndAll};
constexpr Group kGroupPortalCategory{CatID_Category, kEndAll};
constexpr Group kGroupRoleDefinition{RolesSiteID, kEndAll};
constexpr Group kGroupRoleAssignment{RoleAssignmentSiteID, kEndAll};
constexpr Group kGroupEventReceiver{EventReceiver_Id, kEndAll};
constexpr Group kGroupPermissionScope{PermsSiteId, kEndAll};
constexpr Group kGroupSiteGroup{SiteGroups_SiteID, kEndAll};
constexpr Group kGroupSiteGroupMembership{SiteGroupMembership_SiteID, kEndAll};
constexpr Group kGroupPortalPermission{PermID, kEndAll};
constexpr Group kGroupCategoryParentWeb{CatParentWebId, kEndAll};
constexpr Group kGroupWebGroupMembership{WebGroupsMemebership_SiteID, kEndAll};
// The list item (document, item, user columns, column set, stream schema) is
// led by "DocsId=", not by its lowest id.
constexpr Group kGroupListItem{DocsId, kEndAll};
constexpr Group kGroupList{tp_WebId, quicklaunchoption};
constexpr Group kGroupSiteCollection{Id, PortalName};
constexpr Group kGroupWeb{WebTemplate, Flags};
constexpr Group kGroupWebPartXml{XMLWebPartsStart, kEndAll};
constexpr Group kGroupSiteCollMetadata{SiteCollMetadataXml, kEndAll};
constexpr Group kGroupUser{tp_SiteID, tp_Email};
constexpr Group kGroupWebGroup{WebGroups_SiteID, WebGroups_Type};
constexpr Group kGroupWebPart{tp_web_part_ID, kEndAll};

// Lookups with an end id of their own.
constexpr int kEndNameValueValue = tp_NameValuePair_FieldId;  // the value, from the entry after its field id
constexpr int kEndPermsAcl = Flags;                           // PermsACL
constexpr int kEndListAcl = Flags;                            // tp_ACL
constexpr int kEndListScope = kEndAll;                        // tp_ACLSize and tp_ScopeId

}  // namespace tok

// The token list: entry n has the id 0x30000 + n (ids widened to 64 bits with
// zeros), keys as stored.
extern const std::array<MEMENTO_TOKEN, tok::kCount> SpsObjectTokens;

// The value form and use of a token id; TokenForm::None and
// TokenUse::NotCarried for an id outside the list.
TokenForm FormOf(int id);
TokenUse UseOf(int id);
// The key of a token id, null outside the list.
const wchar* KeyOf(int id);

// Registers the list on a memento (base 0x30000, count 491); registering
// again is harmless. The memento's answer.
int32_t RegisterSpsObjectTokens(memento& m);

}  // namespace records
