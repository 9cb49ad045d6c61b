// Writers of single values and of the security, navigation, feature, portal,
// junction and stream-map rows of a staged image into an object's memento
// (spsobject.h). Columns are read in the order listed, the entries added in
// the order the restore side's readers expect.
#include <cstdlib>

#include "common/status.h"
#include "records/object_writer.h"
#include "records/spsobject.h"

namespace records {

using objwrite::Begin;
using objwrite::Columns;
using objwrite::Entries;
using objwrite::ReaderPosition;

// ---- single values ----------------------------------------------------------------------

int32_t SpsObject::WriteMultipleAttachments(memento* m, int32_t value) {
  // A null memento is refused before the member is touched, so a failed call leaves the object as
  // it was. The same test opens the writers that follow.
  if (!m) return status::kBadParameter;
  // The member keeps the low 16 bits while the entry below takes the full 32-bit argument. With
  // 70000 the member holds 4464 (70000 - 65536) and the entry still carries 70000.
  MultipleAttachments = int16_t(value);
  return Begin(*m).Number(tok::MultipleAttachments, value);
}

int32_t SpsObject::WriteMultipleStreams(memento* m, int32_t value) {
  if (!m) return status::kBadParameter;
  MultipleStreams = int16_t(value);
  // The status returned is that of adding the entry. The writers that add several entries don't
  // pass it on and return kOk once they have run through.
  return Begin(*m).Number(tok::MultipleStreams, value);
}

// Adds two 64-bit entries, the stream id first and its BSN second. Both values come from the
// caller, so no row needs to be current.
int32_t SpsObject::WriteMultipleStreamId(memento* m, uint64_t streamId, uint64_t bsn) {
  if (!m) return status::kBadParameter;
  MultipleStreamID = streamId;
  MultipleStreamBSN = bsn;
  Entries e = Begin(*m);
  e.Number64(tok::MultipleStreamID, streamId);
  e.Number64(tok::MultipleStreamBSN, bsn);
  return status::kOk;
}

int32_t SpsObject::WriteMultipleStreamTypeSize(memento* m, int32_t type, int32_t size) {
  if (!m) return status::kBadParameter;
  MultipleStreamTYPE = type;
  MultipleStreamSize = size;
  Entries e = Begin(*m);
  e.Number(tok::MultipleStreamTYPE, type);
  e.Number(tok::MultipleStreamSize, size);
  return status::kOk;
}

int32_t SpsObject::WriteRowOrdinalFlag(memento* m, int32_t value) {
  if (!m) return status::kBadParameter;
  // Narrowed like the other flags of this group: 65537 would be held as 1 in the member, but
  // written as 65537.
  RowOrdinalFlag = int16_t(value);
  return Begin(*m).Number(tok::RowOrdinalFlag, value);
}

int32_t SpsObject::WriteRelationshipFlag(memento* m, int32_t value) {
  if (!m) return status::kBadParameter;
  RelationshipFlag = int16_t(value);
  // The member and the token are spelt differently. The entry goes out under the token's spelling,
  // so a search for one name won't find the other.
  return Begin(*m).Number(tok::RowlationshipFlag, value);
}

// ---- rows ---------------------------------------------------------------------------------

int32_t SpsObject::WriteDiscussionThreadPath(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  // The DirName column is copied into the object first and the entry is made from the member, so
  // the path stays available there after the call.
  Columns(currentRow).T(u"DirName", &DiscussionThread_Path);
  e.Text(tok::DiscussionThread_Path, DiscussionThread_Path);
  return status::kOk;
}

// Shows the pattern of the row writers below: the columns of currentRow are read into a record
// that is a member of the object, then the entries are added from that record. The record is
// overwritten by the next row of the same kind, so a caller that needs the values must take them
// before that.
int32_t SpsObject::WritePortalPermission(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  PortalPermissionFields& f = portalPermission;
  c.I(u"PermID", &f.PermID);
  c.I(u"UserGroupID", &f.UserGroupID);
  c.I(u"PortalMask", &f.PortalMask);
  c.I(u"MemberIsUser", &f.MemberIsUser);
  // The column is called DomainGroup, while the field and the token carry the Perm prefix. The
  // column name has to stay as the table spells it.
  c.I(u"DomainGroup", &f.PermDomainGroup);
  e.Number(tok::PermID, f.PermID);
  e.Number(tok::UserGroupID, f.UserGroupID);
  e.Number(tok::PortalMask, f.PortalMask);
  e.Number(tok::MemberIsUser, f.MemberIsUser);
  e.Number(tok::PermDomainGroup, f.PermDomainGroup);
  return status::kOk;
}

int32_t SpsObject::WriteDocsToStreams(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  c.I(u"HistVersion", &DocsToStreamsHistVersion);
  c.I(u"BSN", &DocsToStreamBSN);
  c.I(u"Partition", &DocsToStreamPartition);
  c.I(u"Level", &DocsToStreamLevel);
  c.Q(u"StreamId", &DocsToStreamsID);
  // The entries don't follow the read order: level, partition and BSN are written in the reverse
  // of the order in which they were read. Sorting one block to match the other would change the
  // sequence in the memento.
  e.Number(tok::DocsToStreamsHistVersion, DocsToStreamsHistVersion);
  e.Number(tok::DocsToStreamLevel, DocsToStreamLevel);
  e.Number(tok::DocsToStreamPartition, DocsToStreamPartition);
  e.Number(tok::DocsToStreamBSN, DocsToStreamBSN);
  // The stream id is read with Q and written with Number64 because it takes 64 bits. The plain
  // Number used for its neighbours would cut it.
  e.Number64(tok::DocsToStreamsID, DocsToStreamsID);
  return status::kOk;
}

// Fills one of two unrelated records from the same row pointer: the user record when userForm is
// true, otherwise the web group record. The flag must fit the table that currentRow belongs to,
// since the two forms ask for different column names.
int32_t SpsObject::WriteUserOrWebGroup(memento* m, int32_t /*unused*/, bool userForm) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  if (userForm) {
    UserFields& f = user;
    c.T(u"tp_SiteID", &f.tp_SiteID);
    c.I(u"tp_ID", &f.tp_User_ID);
    c.T(u"tp_GUID", &f.tp_User_GUID);
    // A binary column goes into a fixed area inside the record, so the size passed is the area's
    // and limits what can be copied in.
    c.B(u"tp_SystemID", f.tp_SystemID, sizeof f.tp_SystemID);
    c.S(u"tp_Deleted", &f.tp_Deleted);
    c.T(u"tp_Login", &f.tp_Login);
    c.T(u"tp_Title", &f.tp_User_Title);
    c.T(u"tp_Email", &f.tp_Email);
    c.S(u"tp_DomainGroup", &f.tp_IsDomainGroup);
    c.I(u"tp_SiteAdmin", &f.tp_SiteAdmin);
    e.Text(tok::tp_SiteID, f.tp_SiteID);
    e.Number(tok::tp_User_ID, f.tp_User_ID);
    e.Text(tok::tp_User_GUID, f.tp_User_GUID);
    // The whole area is written whatever the length of the stored id. No entry gives the number of
    // bytes that were read.
    e.Bytes(tok::tp_SystemID, f.tp_SystemID, sizeof f.tp_SystemID);
    e.Number(tok::tp_Deleted, f.tp_Deleted);
    e.Text(tok::tp_Login, f.tp_Login);
    e.Text(tok::tp_User_Title, f.tp_User_Title);
    e.Number(tok::tp_IsDomainGroup, f.tp_IsDomainGroup);
    // The site admin flag goes before the e-mail address, although the columns were read the other
    // way round. The written order is the one to keep.
    e.Number(tok::tp_SiteAdmin, f.tp_SiteAdmin);
    e.Text(tok::tp_Email, f.tp_Email);
    return status::kOk;
  }
  // The user form has returned by now, so a call adds entries of one kind and never a mixture of
  // both.
  WebGroupFields& f = webGroup;
  c.T(u"SiteID", &f.WebGroups_SiteID);
  c.T(u"WebID", &f.WebID);
  c.I(u"ID", &f.WebGroups_ID);
  c.T(u"Title", &f.WebGroups_Title);
  c.T(u"Description", &f.WebGroups_Description);
  c.S(u"Type", &f.WebGroups_Type);
  e.Text(tok::WebGroups_SiteID, f.WebGroups_SiteID);
  e.Text(tok::WebID, f.WebID);
  e.Number(tok::WebGroups_ID, f.WebGroups_ID);
  e.Text(tok::WebGroups_Title, f.WebGroups_Title);
  e.Text(tok::WebGroups_Description, f.WebGroups_Description);
  e.Number(tok::WebGroups_Type, f.WebGroups_Type);
  return status::kOk;
}

// Takes the keys from currentRow but the value from a separate reader, because the value is a
// large column. The value is written last and isn't kept in the object.
int32_t SpsObject::WriteNameValuePair(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  NameValueFields& f = nameValue;
  c.I(u"ItemId", &f.NameValuePair_ItemId);
  c.S(u"Level", &f.NameValuePair_Level);
  c.T(u"FieldId", &f.tp_NameValuePair_FieldId);
  itemfs::V2BContext* ctx = BrowseContext();
  // Without a browse context, or without a reader in it, the pair is written with its three keys
  // and no value, and the call still returns kOk.
  image::FileOps* reader = ctx ? ctx->nameValuePairReader : nullptr;
  e.Number(tok::NameValuePair_ItemId, f.NameValuePair_ItemId);
  e.Number(tok::NameValuePair_Level, f.NameValuePair_Level);
  e.Text(tok::tp_NameValuePair_FieldId, f.tp_NameValuePair_FieldId);
  if (reader) {
    // Remembers where the reader stands. The read moves it, and a caller that is walking rows with
    // the same reader would lose its place if Restore were left out.
    const ReaderPosition at(reader);
    uint8_t* value = nullptr;
    uint32_t count = 0;
    ReadLongColumnBytes(reader, u"Value", &value, &count);
    at.Restore();
    // The field takes over the block, so there is no free here. The local pointer stays usable
    // until the field is reset.
    f.tp_NameValuePair_Value.Adopt(value, int32_t(count));
    // An absent value and one of zero length look the same in the memento: neither gets an entry.
    if (value && count > 0) e.Bytes(tok::tp_NameValuePair_Value, value, count);
    // Has to come after the entry, which reads from the very block that is given up here.
    f.tp_NameValuePair_Value.Reset();
  }
  return status::kOk;
}

// Stores the group's id and its owner as plain 32-bit numbers, and the site's id as text. The
// columns and the entries run in the same order.
int32_t SpsObject::WriteSiteGroup(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  SiteGroupFields& f = siteGroup;
  c.T(u"SiteID", &f.SiteGroups_SiteID);
  c.I(u"ID", &f.SiteGroups_ID);
  c.T(u"Title", &f.SiteGroups_Title);
  c.T(u"Description", &f.SiteGroups_Description);
  c.I(u"Owner", &f.SiteGroups_Owner);
  e.Text(tok::SiteGroups_SiteID, f.SiteGroups_SiteID);
  e.Number(tok::SiteGroups_ID, f.SiteGroups_ID);
  e.Text(tok::SiteGroups_Title, f.SiteGroups_Title);
  e.Text(tok::SiteGroups_Description, f.SiteGroups_Description);
  e.Number(tok::SiteGroups_Owner, f.SiteGroups_Owner);
  return status::kOk;
}

// The tree is flattened to one row per node: Eid names the node and EidParent the node above it.
// The ids are written as they stand in the row, with no lookup of the parent, so the tree can be
// put together again only when its other rows are at hand.
int32_t SpsObject::WriteNavNode(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  NavNodeFields& f = navNode;
  c.T(u"SiteId", &f.NavSiteId);
  c.T(u"WebId", &f.NavWebId);
  c.I(u"Eid", &f.Eid);
  c.I(u"EidParent", &f.EidParent);
  c.I(u"ElementType", &f.ElementType);
  c.T(u"Url", &f.NavUrl);
  c.T(u"DocId", &f.NavDocId);
  c.T(u"Name", &f.NavName);
  c.T(u"NameResource", &f.NavNameResource);
  // The column name and the field differ in the case of one letter. The string has to follow the
  // table.
  c.T(u"NodeMetainfo", &f.NodeMetaInfo);
  c.I(u"NonNavPage", &f.NonNavPage);
  c.I(u"NavSequence", &f.NavSequence);
  c.I(u"RankChild", &f.RankChild);
  e.Text(tok::NavSiteId, f.NavSiteId);
  e.Text(tok::NavWebId, f.NavWebId);
  e.Number(tok::Eid, f.Eid);
  e.Number(tok::EidParent, f.EidParent);
  e.Number(tok::ElementType, f.ElementType);
  e.Text(tok::NavUrl, f.NavUrl);
  e.Text(tok::NavDocId, f.NavDocId);
  e.Text(tok::NavName, f.NavName);
  e.Text(tok::NavNameResource, f.NavNameResource);
  e.Text(tok::NodeMetaInfo, f.NodeMetaInfo);
  e.Number(tok::NonNavPage, f.NonNavPage);
  e.Number(tok::NavSequence, f.NavSequence);
  e.Number(tok::RankChild, f.RankChild);
  return status::kOk;
}

// The same membership row occurs with two spellings of its column names. A spelling of 1 asks for
// SiteId, GroupId and MemberId, and any other value for SiteID, GroupID and MemberID. Both end in
// the same fields and tokens, so a reader of the memento can't see which one was used.
int32_t SpsObject::WriteSiteGroupMembership(memento* m, int32_t spelling) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  SiteGroupMembershipFields& f = siteGroupMembership;
  const bool mixed = spelling == 1;
  c.T(mixed ? u"SiteId" : u"SiteID", &f.SiteGroupMembership_SiteID);
  c.I(mixed ? u"GroupId" : u"GroupID", &f.SiteGroup_ID);
  c.I(mixed ? u"MemberId" : u"MemberID", &f.SiteMemeber_ID);
  e.Text(tok::SiteGroupMembership_SiteID, f.SiteGroupMembership_SiteID);
  e.Number(tok::SiteGroup_ID, f.SiteGroup_ID);
  e.Number(tok::SiteMemeber_ID, f.SiteMemeber_ID);
  return status::kOk;
}

int32_t SpsObject::WriteCategory(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  PortalCategoryFields& f = portalCategory;
  c.T(u"CatID", &f.CatID);
  c.T(u"ParentID", &f.ParentID);
  c.T(u"CatName", &f.CatName);
  c.T(u"Description", &f.Description);
  c.T(u"TemplateUrl", &f.TemplateUrl);
  c.I(u"InheritSecurity", &f.InheritSecurity);
  // CatID is also a column of the permission rows written by WriteCatPerm. Each of the two has a
  // token of its own, which keeps the entries apart. The description is kept apart in the same
  // way.
  e.Text(tok::CatID_Category, f.CatID);
  e.Text(tok::ParentID, f.ParentID);
  e.Text(tok::CatName, f.CatName);
  e.Text(tok::Description_Category, f.Description);
  e.Text(tok::TemplateUrl, f.TemplateUrl);
  e.Number(tok::InheritSecurity, f.InheritSecurity);
  return status::kOk;
}

// Links a category to a permission id. The mask behind that id isn't in this row;
// WritePortalPermission writes it along with the same PermID column.
int32_t SpsObject::WriteCatPerm(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  CategoryPermissionFields& f = categoryPermission;
  c.T(u"CatID", &f.CatID);
  c.I(u"PermID", &f.CatPermID);
  e.Text(tok::CatID_CatPerm, f.CatID);
  e.Number(tok::CatPermID, f.CatPermID);
  return status::kOk;
}

// Holds no category id: the row gives the web's id and its full URL, nothing more.
int32_t SpsObject::WriteCatParentWeb(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  CategoryParentWebFields& f = categoryParentWeb;
  c.T(u"Id", &f.CatParentWebId);
  c.T(u"FullUrl", &f.CatParentsFullUrl);
  e.Text(tok::CatParentWebId, f.CatParentWebId);
  e.Text(tok::CatParentsFullUrl, f.CatParentsFullUrl);
  return status::kOk;
}

int32_t SpsObject::WriteWebGroupMembership(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  WebGroupMembershipFields& f = webGroupMembership;
  // The value kept here is the row's WebID, whatever the field name suggests. The token has the
  // same name as the field, so its entry carries the web's id too.
  c.T(u"WebID", &f.WebGroupsMemebership_SiteID);
  c.I(u"GroupID", &f.WebGroup_ID);
  c.I(u"MemberID", &f.WebMemeber_ID);
  e.Text(tok::WebGroupsMemebership_SiteID, f.WebGroupsMemebership_SiteID);
  e.Number(tok::WebGroup_ID, f.WebGroup_ID);
  e.Number(tok::WebMemeber_ID, f.WebMemeber_ID);
  return status::kOk;
}

int32_t SpsObject::WriteRole(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  RoleFields& f = role;
  c.T(u"SiteId", &f.RolesSiteID);
  c.T(u"WebId", &f.RolesWebId);
  c.I(u"RoleId", &f.RolesRoleId);
  // The allow and deny masks are 64 bits wide and need Q and Number64 together. Going through a
  // 32-bit call on either side would drop the rights in the upper half, for example bit 40.
  c.Q(u"PermMask", &f.RolesPermMask);
  c.Q(u"PermMaskDeny", &f.RolesPermMaskDeny);
  c.I(u"Type", &f.RolesType);
  c.I(u"WebGroupId", &f.RolesWebGroupId);
  c.T(u"Title", &f.RolesTitle);
  c.T(u"Description", &f.RolesDescription);
  e.Text(tok::RolesSiteID, f.RolesSiteID);
  e.Text(tok::RolesWebId, f.RolesWebId);
  e.Number(tok::RolesRoleId, f.RolesRoleId);
  e.Number64(tok::RolesPermMask, f.RolesPermMask);
  e.Number64(tok::RolesPermMaskDeny, f.RolesPermMaskDeny);
  e.Number(tok::RolesType, f.RolesType);
  e.Number(tok::RolesWebGroupId, f.RolesWebGroupId);
  e.Text(tok::RolesTitle, f.RolesTitle);
  e.Text(tok::RolesDescription, f.RolesDescription);
  return status::kOk;
}

// Ties a principal to a role within a scope, by ids alone. The role's title and masks are written
// by WriteRole, and the scope's ACL by WritePerm.
int32_t SpsObject::WriteRoleAssignment(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  RoleAssignmentFields& f = roleAssignment;
  c.T(u"SiteID", &f.RoleAssignmentSiteID);
  c.T(u"ScopeId", &f.RoleAssignmentScopeId);
  c.I(u"RoleId", &f.RoleAssignmentRoleId);
  c.I(u"PrincipalId", &f.PrincipalId);
  e.Text(tok::RoleAssignmentSiteID, f.RoleAssignmentSiteID);
  e.Text(tok::RoleAssignmentScopeId, f.RoleAssignmentScopeId);
  e.Number(tok::RoleAssignmentRoleId, f.RoleAssignmentRoleId);
  e.Number(tok::PrincipalId, f.PrincipalId);
  return status::kOk;
}

int32_t SpsObject::WritePerm(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  PermissionScopeFields& f = permissionScope;
  c.T(u"SiteId", &f.PermsSiteId);
  c.T(u"ScopeID", &f.ScopeID);
  c.T(u"RoleDefWebId", &f.RoleDefWebId);
  c.T(u"WebId", &f.PermsWebId);
  c.B(u"ACL", f.PermsACL, sizeof f.PermsACL);
  e.Text(tok::PermsSiteId, f.PermsSiteId);
  e.Text(tok::ScopeID, f.ScopeID);
  e.Text(tok::RoleDefWebId, f.RoleDefWebId);
  e.Text(tok::PermsWebId, f.PermsWebId);
  // The full area is written, with no entry for the length. WriteList treats its ACL differently
  // and adds the size.
  e.Bytes(tok::PermsACL, f.PermsACL, sizeof f.PermsACL);
  return status::kOk;
}

int32_t SpsObject::WriteAudJunction(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  JunctionFields& f = junction;
  c.T(u"tp_SiteId", &f.tp_SiteId);
  c.T(u"tp_FieldId", &f.tp_FieldId);
  c.T(u"tp_DirName", &f.tp_DirName);
  c.T(u"tp_LeafName", &f.tp_LeafName);
  c.I(u"tp_UIVersion", &f.tp_UIVersion);
  c.I(u"tp_Id", &f.tp_ID);
  c.I(u"tp_Ordinal", &f.tp_Ordinal);
  c.S(u"tp_Level", &f.tp_Level);
  c.S(u"tp_IsCurrentVersion", &f.tp_IsCurrentVersion);
  c.I(u"tp_CalculatedVersion", &f.tp_CalculatedVersion);
  c.T(u"tp_DocId", &f.tp_AUDJunctions_DocID);
  c.T(u"tp_SourceListId", &f.tp_AUDJunctions_SourceListId);
  // Site id, directory, leaf name, id and level have tokens ending in _Junction, because items and
  // documents use columns of the same names. Using the plain tokens here would mix up the two
  // kinds.
  e.Text(tok::tp_SiteId_Junction, f.tp_SiteId);
  e.Text(tok::tp_FieldId, f.tp_FieldId);
  e.Text(tok::tp_DirName_Junction, f.tp_DirName);
  e.Text(tok::tp_LeafName_Junction, f.tp_LeafName);
  e.Number(tok::tp_UIVersion, f.tp_UIVersion);
  e.Number(tok::tp_ID_Junction, f.tp_ID);
  e.Number(tok::tp_Ordinal, f.tp_Ordinal);
  e.Number(tok::tp_Level_Junction, f.tp_Level);
  e.Number(tok::tp_IsCurrentVersion, f.tp_IsCurrentVersion);
  e.Number(tok::tp_CalculatedVersion, f.tp_CalculatedVersion);
  e.Text(tok::tp_AUDJunctions_DocID, f.tp_AUDJunctions_DocID);
  e.Text(tok::tp_AUDJunctions_SourceListId, f.tp_AUDJunctions_SourceListId);
  return status::kOk;
}

// Reads the short columns from currentRow and the long Properties text through the features
// reader, then adds the entries in one go.
int32_t SpsObject::WriteFeature(memento* m) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  FeatureFields& f = feature;
  c.T(u"SiteId", &f.tp_Features_SiteId);
  c.T(u"WebId", &f.tp_Features_WebId);
  c.T(u"FeatureId", &f.tp_Features_FeatureId);
  c.T(u"SolutionId", &f.tp_Features_SolutionId);
  c.T(u"SolutionWebId", &f.tp_Features_SolutionWebId);
  c.I(u"SolutionLevel", &f.tp_Features_SolutionLevel);
  itemfs::V2BContext* ctx = BrowseContext();
  image::FileOps* reader = ctx ? ctx->featuresReader : nullptr;
  // With no reader the Properties entry is left out altogether, which differs from a read that
  // fails: there an entry is still made.
  if (reader) {
    const ReaderPosition at(reader);
    ReadLongColumnText(reader, u"Properties", &f.tp_Features_Properties);
    // Puts the reader back on the row it came from, so that the caller's walk over the features
    // can go on.
    at.Restore();
  }
  e.Text(tok::tp_Features_SiteId, f.tp_Features_SiteId);
  e.Text(tok::tp_Features_WebId, f.tp_Features_WebId);
  e.Text(tok::tp_Features_FeatureId, f.tp_Features_FeatureId);
  e.Text(tok::tp_Features_SolutionId, f.tp_Features_SolutionId);
  e.Text(tok::tp_Features_SolutionWebId, f.tp_Features_SolutionWebId);
  e.Number(tok::tp_Features_SolutionLevel, f.tp_Features_SolutionLevel);
  // A failed read leaves the text empty: the terminator alone.
  if (reader) e.TerminatedBytes(tok::tp_Features_Properties, f.tp_Features_Properties);
  return status::kOk;
}

}  // namespace records
