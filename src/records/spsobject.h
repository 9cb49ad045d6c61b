#pragma once
// SpsObject: the one record that carries any SharePoint object between the
// rows of a content database and the engine's memento: a list item or
// document with its versions, stream map and user columns, a list, a site
// collection, a web, users and groups, roles and their assignments,
// permission scopes, web parts, navigation nodes, features, event receivers,
// name-value pairs, list-item junctions, the portal's records and the XML
// documents of a site collection. Each object kind fills one group of fields;
// the other groups stay empty. The fields of a group are named by their
// memento keys (records/sps_tokens.h) without the final "=".
//
// Ownership: the record owns its texts and buffers (RecordBuffer: one owner,
// each block freed once). It owns nothing it points to through its frame
// (the memento, the row cursors, the image and list readers) or its owner
// handle.
//
// Widths: numbers are signed 16- or 32-bit fields as below, a few unsigned
// 64-bit ones; in a memento every number travels in the 64-bit form. Item
// ids, sizes and versions, document versions and library rows, the list's
// item count and author and the site's user ids are 32-bit: item ids above
// 32,767 are ordinary, and a document's 64th major version is UIVersion
// 32,768.
#include <cstddef>
#include <cstdint>

#include "common/engine/datetime.h"
#include "common/engine/records.h"
#include "common/wtext.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/record_buffer.h"

class memento;

namespace image {
class FileOps;
}

namespace records {

class SqlData;
namespace objwrite {
class Entries;
}

constexpr size_t kAclBytes = 4096;
constexpr size_t kSystemIdBytes = 128;
// A list item's user columns of each type, as the item restore's object
// context counts them.
using itemfs::kUserBits;
using itemfs::kUserDates;
using itemfs::kUserFloats;
using itemfs::kUserInts;
using itemfs::kUserNtexts;
using itemfs::kUserNvarchars;
using itemfs::kUserSqlVariants;

// A document's row of a list that has no library row.
constexpr int32_t kNoLibraryRow = 65535;
constexpr int32_t kNoLibraryRowAlt = -1;
inline bool IsNoLibraryRow(int32_t docLibRowId) {
  return docLibRowId == kNoLibraryRow || docLibRowId == kNoLibraryRowAlt;
}

class SpsObject {
 public:
  // ---- the groups, in declaration order ------------------------------------------------
  // 2. List.
  struct ListFields {
    wstr tp_WebId;
    wstr tp_ID;  // the list's id
    wstr tp_Title;
    int16_t tp_DeleteCount = 0;
    int16_t tp_Version = 0;
    int32_t tp_Author = 0;
    int16_t tp_BaseType = 0;
    int16_t tp_ServerTemplate = 0;
    wstr tp_RootFolder;
    wstr tp_Template;
    wstr tp_ImageUrl;
    int16_t tp_ReadSecurity = 0;
    int16_t tp_WriteSecurity = 0;
    wstr description;  // "toDescription="
    int16_t tp_Direction = 0;
    uint64_t tp_Flags = 0;
    int16_t tp_ThumbnailSize = 0;
    int16_t tp_WebImageWidth = 0;
    int16_t tp_WebImageHeight = 0;
    int32_t tp_ItemCount = 0;
    RecordBuffer tp_Fields;  // the field definitions as stored
    wstr tp_ScopeId;
    uint8_t tp_ACL[kAclBytes] = {};
    int32_t tp_ACLSize = 0;
    wstr featuried;
    RecordBuffer contenttypes;
    int32_t quicklaunchoption = 0;
    wstr CheckinComment;  // of the document
    wstr tp_SendToLocation;
    int32_t tp_MaxMajorVersionCount = 0;
    int32_t tp_MaxMajorwithMinorVersionCount = 0;
    RecordBuffer BuildDependencySet;  // of the document
    int32_t EntityId = 0;
    wstr DataSource;
  };

  // 3. List item (the item's row of AllUserData).
  struct ItemFields {
    int32_t tp_ID = 0;
    wstr tp_ListId;
    wstr tp_SiteId;
    int32_t tp_Version = 0;
    int32_t tp_Author = 0;
    int32_t tp_Editor = 0;
    wstr tp_Ordering;
    wstr tp_ThreadIndex;
    int16_t tp_HasAttachment = 0;
    int16_t tp_ModerationStatus = 0;
    int16_t tp_RowOrdinal = 0;
    int16_t tp_IsCurrent = 0;
    double tp_ItemOrder = 0;
    int32_t tp_InstanceID = 0;
    wstr tp_GUID;
    int32_t tp_Size = 0;
    wstr tp_ContentType;
    wstr tp_ContentTypeId;
    wstr tp_DirName;
    wstr tp_LeafName;
  };

  // 4. The item's user columns; index n - 1 holds column n ("int1=" in ints[0]).
  struct UserColumns {
    int32_t ints[kUserInts] = {};
    double floats[kUserFloats] = {};
    uint8_t floatRead[kUserFloats] = {};  // 1 when the float was read
    _DATE_TIME datetimes[kUserDates] = {};
    wstr nvarchars[kUserNvarchars];
    int16_t bits[kUserBits] = {};
    wstr uniqueidentifier1;
    wstr ntexts[kUserNtexts];
    RecordBuffer sqlVariants[kUserSqlVariants];  // the stored bytes, each with its size
    wstr tp_ColumnSet;  // on SharePoint 2013 the user columns travel in it
  };

  // 5. Document (the item's row of AllDocs).
  struct DocumentFields {
    wstr SiteId;
    wstr DatabaseId;
    wstr DocsId;
    wstr DocsWebId;
    wstr DocsListId;
    wstr VirusInfo;
    wstr UrlPath;
    wstr WebsFullUrl;
    wstr UserLogin;
    wstr DirName;
    wstr LeafName;
    wstr SetupPath;
    wstr Title;
    wstr Author;
    wstr Description;
    wstr Keywords;
    wstr ImgDate;
    _DATE_TIME TimeCreated = {};
    _DATE_TIME TimeLastModified = {};
    int32_t DocLibRowId = 0;  // kNoLibraryRow or -1: none
    int16_t Level = 0;
    int32_t DocsSize = 0;
    int32_t MetaInfoSize = 0;
    int16_t Dirty = 0;
    int32_t DocsFlags = 0;
    int32_t UIVersion = 0;
    int32_t Version = 0;
    int32_t DocIsCurrentVersion = 0;
    int32_t WebLanguage = 0;
    int16_t VirusVendorId = 0;
    int16_t VirusStatus = 0;
    int16_t UserProfile = 0;
    int16_t Type = 0;
    int16_t HasStream = 0;
    wstr ItemScopeId;
    RecordBuffer FileFormatMetaInfo;
    // The metainfo copy with its own byte count, kept beside MetaInfoSize
    // (the column's value), which a reset clears apart from the copy.
    RecordBuffer MetaInfoStream;
    int32_t InternalVersion = 0;
    int32_t BSN = 0;
    int32_t MetaInfoVersion = 0;
    int32_t ETagVersion = 0;
    int32_t EffectiveVersion = 0;
    int32_t BumpVersion = 0;
    int32_t ContentVersion = 0;
    int32_t SetUpPathVersion = 0;
  };

  // 6. Site collection.
  struct SiteFields {
    wstr Id;
    wstr FullUrl;
    int32_t NextUserOrGroupId = 0;
    int32_t OwnerID = 0;
    int32_t SecondaryContactID = 0;
    wstr PortalURL;
    wstr PortalName;
    wstr HostHeader;
  };

  // 7. Web.
  struct WebFields {
    int32_t WebTemplate = 0;
    wstr FullUrl;
    int32_t Language = 0;
    int32_t Locale = 0;
    int32_t Collation = 0;
    wstr Title;
    wstr Description;
    int32_t ProvisionConfig = 0;
    int32_t Flags = 0;
    uint8_t WebsACL[kAclBytes] = {};
    wstr WebsScopeId;
    uint64_t AnonymousPermMask = 0;
    wstr WebSiteId;
    wstr FirstUniqueAncestorWebId;
    wstr DefTheme;
    wstr SiteLogUrl;
    wstr SiteLogoDescription;
    int32_t Author = 0;
  };

  // 8. Web part.
  struct WebPartFields {
    wstr tp_ListId;
    wstr tp_web_part_ID;
    int32_t tp_web_part_Type = 0;
    int32_t tp_web_part_Flags = 0;
    int32_t tp_PartOrder = 0;
    int32_t tp_BaseViewID = 0;
    wstr tp_ZoneID;
    wstr tp_DisplayName;
    RecordBuffer tp_View;
    wstr tp_WebPartTypeId;
    wstr tp_PageUrlId;
    int16_t tp_IsIncluded = 0;
    int32_t tp_Level = 0;
    RecordBuffer tp_AllUsersProperties;
    RecordBuffer tp_PerUserProperties;
    wstr tp_List_Title;
    int32_t tp_WebPartUserId = 0;
    int32_t tp_WebPartVersion = 0;
    wstr tp_Web_ContentTypeId;
    wstr tp_Assembly;
    wstr tp_WebPartClass;
    wstr tp_SolutionId;
    wstr tp_WebPartIdProperty;
  };

  // 9. User.
  struct UserFields {
    wstr tp_SiteID;
    int32_t tp_User_ID = 0;
    wstr tp_User_GUID;
    uint8_t tp_SystemID[kSystemIdBytes] = {};
    int16_t tp_Deleted = 0;
    wstr tp_Login;
    wstr tp_User_Title;
    wstr tp_Email;
    int16_t tp_IsDomainGroup = 0;
    int32_t tp_SiteAdmin = 0;
  };

  // 10. Web group membership.
  struct WebGroupMembershipFields {
    wstr WebGroupsMemebership_SiteID;
    int32_t WebGroup_ID = 0;
    int32_t WebMemeber_ID = 0;
  };

  // 11. Web group.
  struct WebGroupFields {
    wstr WebGroups_SiteID;
    wstr WebID;
    int32_t WebGroups_ID = 0;
    wstr WebGroups_Title;
    wstr WebGroups_Description;
    int16_t WebGroups_Type = 0;
  };

  // 12. Site group.
  struct SiteGroupFields {
    wstr SiteGroups_SiteID;
    int32_t SiteGroups_ID = 0;
    wstr SiteGroups_Title;
    wstr SiteGroups_Description;
    int32_t SiteGroups_Owner = 0;
  };

  // 13. Site group membership.
  struct SiteGroupMembershipFields {
    wstr SiteGroupMembership_SiteID;
    int32_t SiteGroup_ID = 0;
    int32_t SiteMemeber_ID = 0;
  };

  // 14. Portal permission.
  struct PortalPermissionFields {
    int32_t PermID = 0;
    int32_t UserGroupID = 0;
    int32_t PortalMask = 0;
    int32_t MemberIsUser = 0;
    int32_t PermDomainGroup = 0;
  };

  // 15. Portal category permission.
  struct CategoryPermissionFields {
    wstr CatID;
    int32_t CatPermID = 0;
  };

  // 16. Parent web of a portal category.
  struct CategoryParentWebFields {
    wstr CatParentWebId;
    wstr CatParentsFullUrl;
  };

  // 17. Portal listing.
  struct PortalListingFields {
    wstr CatID;
    wstr ListingID;
    wstr Title;
    wstr CreatedBy;
  };

  // 18. Portal category.
  struct PortalCategoryFields {
    wstr CatID;
    wstr ParentID;
    wstr CatName;
    wstr Description;
    wstr TemplateUrl;
    int32_t InheritSecurity = 0;
  };

  // 19. Role definition.
  struct RoleFields {
    wstr RolesSiteID;
    wstr RolesWebId;
    int32_t RolesRoleId = 0;
    uint64_t RolesPermMask = 0;
    uint64_t RolesPermMaskDeny = 0;
    int32_t RolesType = 0;
    int32_t RolesWebGroupId = 0;
    wstr RolesTitle;
    wstr RolesDescription;
  };

  // 20. Role assignment.
  struct RoleAssignmentFields {
    wstr RoleAssignmentSiteID;
    wstr RoleAssignmentScopeId;
    int32_t RoleAssignmentRoleId = 0;
    int32_t PrincipalId = 0;
  };

  // 21. Permission scope.
  struct PermissionScopeFields {
    wstr PermsSiteId;
    wstr ScopeID;
    wstr RoleDefWebId;
    wstr PermsWebId;
    uint8_t PermsACL[kAclBytes] = {};
  };

  // 22. List-item junction (AllUserDataJunctions).
  struct JunctionFields {
    wstr tp_SiteId;
    wstr tp_FieldId;
    wstr tp_DirName;
    wstr tp_LeafName;
    int32_t tp_UIVersion = 0;
    int32_t tp_ID = 0;
    int32_t tp_Ordinal = 0;
    int16_t tp_Level = 0;
    int16_t tp_IsCurrentVersion = 0;
    int32_t tp_CalculatedVersion = 0;
    wstr tp_AUDJunctions_DocID;
    wstr tp_AUDJunctions_SourceListId;
  };

  // 23. Navigation node.
  struct NavNodeFields {
    wstr NavSiteId;
    wstr NavWebId;
    int32_t Eid = 0;
    int32_t EidParent = 0;
    int32_t ElementType = 0;
    wstr NavUrl;
    wstr NavDocId;
    wstr NavName;
    wstr NavNameResource;
    wstr NodeMetaInfo;
    int32_t NonNavPage = 0;
    int32_t NavSequence = 0;
    int32_t RankChild = 0;
  };

  // 24. Feature.
  struct FeatureFields {
    wstr tp_Features_SiteId;
    wstr tp_Features_WebId;
    wstr tp_Features_FeatureId;
    wstr tp_Features_SolutionId;
    wstr tp_Features_Properties;
    wstr tp_Features_SolutionWebId;
    int32_t tp_Features_SolutionLevel = 0;
  };

  // 25. Name-value pair.
  struct NameValueFields {
    int32_t NameValuePair_ItemId = 0;
    int16_t NameValuePair_Level = 0;
    wstr tp_NameValuePair_FieldId;
    RecordBuffer tp_NameValuePair_Value;
  };

  // 26. Event receiver.
  struct EventReceiverFields {
    wstr EventReceiver_Id;
    wstr EventReceiver_EventName;
    wstr EventReceiver_HostId;
    int32_t EventReceiver_HostType = 0;
    wstr EventReceiver_SiteId;
    wstr EventReceiver_WebId;
    int32_t EventReceiver_ItemId = 0;
    wstr EventReceiver_DirName;
    wstr EventReceiver_LeafName;
    int32_t EventReceiver_Synchronization = 0;
    int32_t EventReceiver_EventType = 0;
    int32_t EventReceiver_SequenceNumber = 0;
    wstr EventReceiver_SolutionId;
    wstr EventReceiver_Assembly;
    wstr EventReceiver_EventClass;
    wstr EventReceiver_Data;
    wstr EventReceiver_Filter;
    RecordBuffer EventReceiver_SourceId;
    int32_t EventReceiver_SourceType = 0;
    int32_t EventReceiver_Credential = 0;
    RecordBuffer EventReceiver_ContextType;
    RecordBuffer EventReceiver_ContextEventType;
    RecordBuffer EventReceiver_ContextId;
    RecordBuffer EventReceiver_ContextObjectId;
    RecordBuffer EventReceiver_ContextCollectionId;
  };

  // ---- making and ending ------------------------------------------------------------------
  // The restore side's record: no row cursor, no image or list reader.
  SpsObject(FSYS_HAND_STRUCT* owner, memento* record);
  // Over the current row of one table.
  SpsObject(FSYS_HAND_STRUCT* owner, memento* record, SqlData* currentRow);
  // The extra row is both the second and the alternate row.
  SpsObject(FSYS_HAND_STRUCT* owner, memento* record, SqlData* currentRow, SqlData* extraRow);
  SpsObject(FSYS_HAND_STRUCT* owner, memento* record, SqlData* currentRow, SqlData* extraRow,
            image::FileOps* listReader);
  // Every frame pointer given.
  SpsObject(FSYS_HAND_STRUCT* owner, memento* record, SqlData* currentRow, SqlData* secondRow,
            SqlData* alternateRow, image::FileOps* imageReader, image::FileOps* listReader);
  // Releases every buffer, then the texts; the frame objects are left alone.
  virtual ~SpsObject();
  SpsObject(const SpsObject&) = delete;
  SpsObject& operator=(const SpsObject&) = delete;

  // Clears, before the next list item is read into the record, the
  // document's numbers that an item may leave out and the buffers of the
  // document, list and web part: BuildDependencySet, FileFormatMetaInfo,
  // tp_AllUsersProperties and tp_PerUserProperties lose block and size;
  // MetaInfoStream, tp_Fields, contenttypes and tp_View lose only the block.
  // DocIsCurrentVersion, HasStream, ContentVersion, SetUpPathVersion and all
  // texts keep their values.
  void ResetBlobFields();

  // The browse's context, reached through the owner handle; null when the
  // owner has none.
  itemfs::V2BContext* BrowseContext() const { return itemfs::V2BContextOf(owner); }

  // ---- readers: the record back from its memento (spsobject_read.cpp) -----------------------
  // Each registers the token list, finds its group's lead entry (from 0 for
  // a single group, from *position for a repeated one) and looks each field
  // up from there, up to the group's end id. A missing number gets 0 (the
  // int user columns -1), a missing buffer is empty, a missing text keeps
  // what it held. A
  // field of a repeated group or of a list item counts only before the next
  // lead entry of its kind: one at or behind it belongs to the next group.
  // Entries beyond 32-bit positions count as absent. A repeated reader
  // stores the lead position + 1 into *position (0xFFFFFFFF, which searches
  // nothing further, for a lead at 0xFFFFFFFF) and answers 0, or
  // kEntryAbsent with *position unchanged when no further group is there; a
  // start of 0xFFFFFFFF stands for all ones. A null memento is an absent
  // group.
  //
  // By the object type (compared without regard to case): "Item" reads the
  // source version, web, site, list and the first list item (its answer);
  // "List" the same up to the list; "Site" source version, web, site;
  // "WebSite" source version, site, web; 0 for these three. No object type
  // or another one: kEntryAbsent. `sps2003` selects the SharePoint 2003
  // forms of web, list and item; the owner's context's targetIs2013 the
  // SharePoint 2013 form of the item.
  int32_t LoadFromMemento(memento* m, bool sps2003);
  // 0; kEntryAbsent without one; the memento's code of the value lookup;
  // kSizeNarrowing when the value lies beyond 32 bits.
  int32_t ReadItemType(memento* m);
  int32_t ReadSourceVersion(memento* m);  // "-1" when absent; always kEntryAbsent
  int32_t ReadSite(memento* m, bool unused);                // always 0
  int32_t ReadWebSite(memento* m, bool sps2003);            // always 0
  int32_t ReadList(memento* m, bool sps2003);               // always 0
  int32_t ReadListItem(memento* m, bool sps2003, uint32_t* position);
  int32_t ReadDiscussionThreadPath(memento* m);
  // Single flags, from the memento's start; always kEntryAbsent.
  int32_t ReadMultipleAttachments(memento* m);
  int32_t ReadMultipleStreams(memento* m);
  int32_t ReadMultipleStreamId(memento* m);
  int32_t ReadMultipleStreamTypeSize(memento* m);
  int32_t ReadRowOrdinalFlag(memento* m);
  int32_t ReadRelationshipFlag(memento* m);
  // The web-part XML from the data stream; kEntryAbsent on any failure,
  // the text then unchanged.
  int32_t ReadWebPartXml(memento* m);
  int32_t ReadSiteCollMetadataXml(memento* m);  // always kEntryAbsent
  int32_t ReadCategory(memento* m);
  int32_t ReadListing(memento* m);
  int32_t ReadCatParentWeb(memento* m);  // always 0
  // Repeated groups.
  int32_t ReadUserOrWebGroup(memento* m, uint32_t unused, bool user, uint32_t* position);
  int32_t ReadWebPart(memento* m, uint32_t unused, uint32_t* position);
  int32_t ReadDocsToStreams(memento* m, uint32_t* position);
  int32_t ReadPortalPermission(memento* m, uint32_t* position);
  int32_t ReadNameValuePair(memento* m, uint32_t* position);
  int32_t ReadSiteGroup(memento* m, uint32_t* position);
  int32_t ReadNavNode(memento* m, uint32_t* position);
  int32_t ReadEventReceiver(memento* m, uint32_t* position);
  int32_t ReadSiteGroupMembership(memento* m, uint32_t* position);
  int32_t ReadWebGroupMembership(memento* m, uint32_t* position);
  int32_t ReadRole(memento* m, uint32_t* position);
  int32_t ReadRoleAssignment(memento* m, uint32_t* position);
  int32_t ReadPerm(memento* m, uint32_t* position);
  int32_t ReadAudJunction(memento* m, uint32_t* position);
  int32_t ReadFeature(memento* m, uint32_t* position);

  // ---- large values of the current row (spsobject_large.cpp) --------------------------------
  // The row cursor large values are read from: the alternate row while
  // useAlternateRow is set, else the current row.
  SqlData* LargeValueRow() const { return useAlternateRow ? alternateRow : currentRow; }
  // A column's whole value as bytes in a malloc block the caller frees
  // (null and 0 when there is nothing): a large value stored out of the row
  // read through `reader`, else the bytes GetData gives. A missing column, a
  // damaged chain or memory running short give null and 0. Reading a large
  // value moves the reader: a caller that walks rows with it puts it back
  // with FileOps::SeekRow.
  void ReadLongColumnBytes(image::FileOps* reader, wview name, uint8_t** buffer, uint32_t* count);
  // The same as text (UTF-16, each piece up to its first NUL); a sql_variant
  // held in the row as hex text, low nibble first, without prefix; any other
  // column as GetColumnAsString gives it. Emptied first; empty on failure.
  void ReadLongColumnText(image::FileOps* reader, wview name, wstr* out);
  // A stored sql_variant value without its header (records/sql_variant.h).
  static void DecodeSqlVariant(uint8_t* value, int32_t* count, int16_t* odbcType, int16_t* baseType,
                               int16_t* scale);

  // ---- writers: the current row into a memento (spsobject_write.cpp) -----------------------
  // Each registers the token list on the memento first. The row writers
  // copy the columns of the current row into their group's fields and add
  // the group's entries in order, whatever the memento answers; a column the
  // table lacks gives an empty text or 0, so one writer serves the tables of
  // every SharePoint version. A null memento answers kBadParameter.
  // Single values; the memento's answer (0 where two entries are added).
  int32_t WriteMultipleAttachments(memento* m, int32_t value);
  int32_t WriteMultipleStreams(memento* m, int32_t value);
  int32_t WriteMultipleStreamId(memento* m, uint64_t streamId, uint64_t bsn);
  int32_t WriteMultipleStreamTypeSize(memento* m, int32_t type, int32_t size);
  int32_t WriteRowOrdinalFlag(memento* m, int32_t value);
  int32_t WriteRelationshipFlag(memento* m, int32_t value);
  // Rows of security, navigation, features, portal and stream maps.
  int32_t WriteDiscussionThreadPath(memento* m);
  int32_t WritePortalPermission(memento* m);
  int32_t WriteDocsToStreams(memento* m);
  // A UserInfo row (userForm), else a web-group row; `unused` is not read.
  int32_t WriteUserOrWebGroup(memento* m, int32_t unused, bool userForm);
  // The value through the browse context's NameValuePair reader, put back after.
  int32_t WriteNameValuePair(memento* m);
  int32_t WriteSiteGroup(memento* m);
  int32_t WriteNavNode(memento* m);
  // `spelling` 1: SiteId, GroupId, MemberId; else SiteID, GroupID, MemberID
  // (names are compared without regard to case: both find the same columns).
  int32_t WriteSiteGroupMembership(memento* m, int32_t spelling);
  int32_t WriteCategory(memento* m);
  int32_t WriteCatPerm(memento* m);
  int32_t WriteCatParentWeb(memento* m);
  int32_t WriteWebGroupMembership(memento* m);
  int32_t WriteRole(memento* m);
  int32_t WriteRoleAssignment(memento* m);
  int32_t WritePerm(memento* m);
  int32_t WriteAudJunction(memento* m);
  // Properties through the browse context's Features reader, put back after.
  int32_t WriteFeature(memento* m);

  // ---- writers of sites, webs and web parts (spsobject_write_site.cpp) ----------------------
  // "ItemType=": "Site", "WebSite", "List" or "Item".
  void WriteItemType(memento* m, wstr kind);
  int32_t WriteSourceVersion(memento* m, wstr version);
  // The marker entry, the group depth raised by one (and left raised), the
  // XML's UTF-16 characters into the data stream and where they lie.
  int32_t WriteWebPartXml(memento* m, const wstr& xml);
  // The XML's UTF-16 characters without a terminator; the memento's answer.
  int32_t WriteSiteCollMetadataXml(memento* m, const wstr& xml);
  // A Sites or Webs row; `oldSchema` for a SharePoint 2003 database.
  int32_t WriteSite(memento* m, uint8_t oldSchema);
  int32_t WriteWebSite(memento* m, uint8_t oldSchema);
  // A web-part row; `unused` is not read.
  int32_t WriteWebPart(memento* m, uint64_t unused, wstr listTitle);
  // Replaces " & < > by their entities, left to right; others stay.
  static void EscapeXml(wstr* text);

  // ---- writers of list items, documents and lists (spsobject_write_item.cpp) --------------
  // One item, document or version: the document row (second row) with the
  // version row (alternate row), the item row (current row) and its user
  // columns, each part only when its cursor is there. The document's large
  // values are read through the list reader, the item's through the image
  // reader, each put back after. `oldSchema` for a SharePoint 2003 database;
  // `type` goes to "Type=". On SharePoint 2013 the sparse user columns go
  // into one "tp_ColumnSet=" text.
  int32_t WriteListItem(memento* m, uint8_t oldSchema, int32_t type);
  // One list row (current row) with its root folder's document row (second
  // row, may be absent), its large values through the browse context's Lists
  // reader, external-list data and event receivers.
  int32_t WriteList(memento* m, uint8_t oldSchema, int32_t quickLaunchOption);

 private:
  // The sparse user columns of a SharePoint 2013 item as "tp_ColumnSet=".
  void WriteColumnSet(objwrite::Entries& e);

 public:

  // ---- 1. frame ---------------------------------------------------------------------------
  memento* objectMemento = nullptr;     // read from or written to; not owned
  SqlData* currentRow = nullptr;        // row cursors: not owned, may be null
  SqlData* secondRow = nullptr;
  SqlData* alternateRow = nullptr;
  image::FileOps* imageReader = nullptr;  // large values are read through it; not owned
  image::FileOps* listReader = nullptr;   // of the list-item writer; not owned
  wstr ItemType;                        // "Item", "List", "Site" or "WebSite"

  // ---- 2 to 26. the groups ----------------------------------------------------------------
  ListFields list;
  ItemFields item;
  UserColumns columns;
  DocumentFields doc;
  SiteFields site;
  WebFields web;
  WebPartFields webPart;
  UserFields user;
  WebGroupMembershipFields webGroupMembership;
  WebGroupFields webGroup;
  SiteGroupFields siteGroup;
  SiteGroupMembershipFields siteGroupMembership;
  PortalPermissionFields portalPermission;
  CategoryPermissionFields categoryPermission;
  CategoryParentWebFields categoryParentWeb;
  PortalListingFields portalListing;
  PortalCategoryFields portalCategory;
  RoleFields role;
  RoleAssignmentFields roleAssignment;
  PermissionScopeFields permissionScope;
  JunctionFields junction;
  NavNodeFields navNode;
  FeatureFields feature;
  NameValueFields nameValue;
  EventReceiverFields eventReceiver;

  // ---- 27. tail ---------------------------------------------------------------------------
  FSYS_HAND_STRUCT* owner = nullptr;  // the handle of the object's resource; not owned
  wstr DiscussionThread_Path;
  int16_t MultipleAttachments = 0;
  int16_t RowOrdinalFlag = 0;
  int16_t RelationshipFlag = 0;  // "RowlationshipFlag="
  int16_t MultipleStreams = 0;
  uint64_t MultipleStreamID = 0;
  uint64_t MultipleStreamBSN = 0;
  int32_t MultipleStreamTYPE = 0;
  int32_t MultipleStreamSize = 0;
  int32_t StreamSchema = 0;
  uint8_t useAlternateRow = 0;  // large values are read from the alternate row
  uint8_t oldSchemaRows = 0;    // the list-item writer's rows are of a SharePoint 2003 database
  wstr sps_SourceVersion;       // the SharePoint version of the backup
  int32_t DocsToStreamsHistVersion = 0;
  int32_t DocsToStreamLevel = 0;
  int32_t DocsToStreamPartition = 0;
  int32_t DocsToStreamBSN = 0;
  uint64_t DocsToStreamsID = 0;
  wstr webPartXml;  // the site collection's web-part document (the memento's data stream)
  wstr SiteCollMetadataXml;
  int32_t SiteCollMetadataXmlSize = 0;  // bytes
};

}  // namespace records
