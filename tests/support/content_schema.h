/*
 * Defines the database layout as constant data, so that one set of column arrays serves four
 * schemas. MaskOf turns a Schema into one bit; a table in kContentTables belongs to that schema if
 * its mask has the bit, and so does each column in the array the table points to. Filtering keeps
 * the order, and the key is counted on the columns that remain. The item tables continue with the
 * numbered ranges of kUserColumns. Column order, masks and key counts therefore depend on each
 * other and must be changed together.
 */
#pragma once
// The tables of a SharePoint content database as the content-image builder
// writes them (support/content_image.h), per schema: SharePoint 2003 (a
// version-611 file), 2007, 2010 and 2013. Each table lists its columns in
// stored order, the clustered key first; a column or a table carries the
// mask of the schemas that have it.
//
// Names that differ between the schemas: the documents table "Docs" (2003) or
// "AllDocs"; its version column "Version", "ETagVersion" on 2013; the document
// streams "AllDocStreams" by Level (2007) or by InternalVersion (2010, with
// "RbsId"), "DocStreams" by BSN with "DocsToStreams" (2013, "NextBSN" in the
// document row); "Webs"/"AllWebs", "Sites"/"AllSites" and
// "WebParts"/"AllWebParts" (the first name up to 2007, the second after).
//
// Column kinds: kLob is image up to 2007 and varbinary(max) after; the user
// columns of the item table (kUserColumns) are sparse on 2013.
#include <cstdint>
#include <span>

namespace testsupport::content {

// The order is part of the meaning: MaskOf uses the value as a bit number, and callers compare
// with >= for "this schema or later". A new schema goes at the end and needs its own bit in
// SchemaMask.
enum class Schema : uint8_t { k2003, k2007, k2010, k2013 };

// Unscoped on purpose of use: table entries combine values with | and store the result in a
// uint8_t, which a scoped enum would not allow without casts. The combined names come to kNewer
// 14, kAll 15, k10Up 12 and kUpTo07 3.
enum SchemaMask : uint8_t {
  k03 = 1,
  k07 = 2,
  k10 = 4,
  k13 = 8,
  kNewer = k07 | k10 | k13,
  kAll = k03 | kNewer,
  k10Up = k10 | k13,
  kUpTo07 = k03 | k07,
};
// Must agree with the single bits above: k2003 is 0 and gives 1, k2010 is 2 and gives 4, k2013 is
// 3 and gives 8.
constexpr uint8_t MaskOf(Schema s) { return uint8_t(1u << static_cast<unsigned>(s)); }

// The kinds are SQL Server column types, except kLob, which stands for one of two types and is
// settled only once the schema is known. Only kNVarChar and kVarBinary use a size.
enum class Kind : uint8_t {
  kInt,
  kSmallInt,
  kTinyInt,
  kBigInt,
  kBit,
  kGuid,
  kDateTime,
  kFloat,
  // Stored as UTF-16, so 255 characters take up to 510 bytes.
  kNVarChar,   // size: characters
  kVarBinary,  // size: bytes
  kNText,
  kImage,
  kVarBinaryMax,
  kLob,  // image up to 2007, varbinary(max) after
  kSqlVariant,
};

// One column of a table. The same name may appear twice in an array if the masks do not overlap,
// as tp_Fields does in kLists with a different kind for the older and the newer schemas.
struct SchemaColumn {
  const char16_t* name;
  Kind kind;
  // Zero for kinds without a length. It has to be written out whenever a mask follows, since the
  // members are filled by position.
  uint16_t size = 0;
  // Counts together with the table's mask: the default kAll means every schema the table itself is
  // in. The columns of kDocStreams say kAll, yet exist on 2013 only, because their table does.
  uint8_t schemas = kAll;
};

// A numbered range of user columns of the item table ("nvarchar1" ...):
// the count on 2003 and on the newer schemas.
struct UserColumnRange {
  // The column name is this prefix followed by a number that starts at 1, so the first range runs
  // from nvarchar1 to nvarchar64.
  const char16_t* prefix;
  Kind kind;
  uint16_t size;
  // Only float (32 and 12) and datetime (16 and 8) differ. Over all ranges that makes 185 user
  // columns on 2003 and 157 on the newer schemas.
  uint16_t count2003, countNewer;
};

// One table under the name it has on the schemas of its mask. A table that was renamed has one
// entry for each name, with masks that do not overlap, and both entries can point to the same
// column array.
struct SchemaTable {
  const char16_t* name;
  uint8_t schemas;
  // Counted after the columns of other schemas are dropped. AllDocStreams has 2: on 2007 that is
  // Id and Level, on 2010 Level is gone and it is Id and InternalVersion. Moving a column within
  // the first few of an array, or changing its mask, changes the key.
  uint8_t keyColumns;  // the leading columns that form the clustered key
  // Only a view: the arrays are inline constexpr and live as long as the program, so nothing is
  // copied or owned.
  std::span<const SchemaColumn> columns;
  // True for UserData and AllUserData, whose stored order is the system columns of kUserData first
  // and then the ranges.
  bool userColumns = false;  // followed by kUserColumns
};

// ---- documents ---------------------------------------------------------------------------------

inline constexpr SchemaColumn kDocs[] = {
    {u"SiteId", Kind::kGuid},
    {u"DirName", Kind::kNVarChar, 256},
    {u"LeafName", Kind::kNVarChar, 128},
    {u"Level", Kind::kTinyInt, 0, kNewer},
    {u"Id", Kind::kGuid},
    {u"WebId", Kind::kGuid},
    {u"ListId", Kind::kGuid},
    {u"DoclibRowId", Kind::kInt},
    {u"Type", Kind::kTinyInt},
    {u"Size", Kind::kInt},
    {u"MetaInfoSize", Kind::kInt},
    {u"Version", Kind::kInt, 0, k03 | k07 | k10},
    {u"ETagVersion", Kind::kInt, 0, k13},
    {u"UIVersion", Kind::kInt},
    {u"InternalVersion", Kind::kInt, 0, k10Up},
    {u"NextBSN", Kind::kBigInt, 0, k13},
    {u"StreamSchema", Kind::kTinyInt, 0, k13},
    {u"DocFlags", Kind::kInt},
    {u"IsCurrentVersion", Kind::kBit, 0, kNewer},
    {u"TimeCreated", Kind::kDateTime},
    {u"TimeLastModified", Kind::kDateTime},
    {u"SetupPath", Kind::kNVarChar, 255},
    {u"CheckoutUserId", Kind::kInt},
    {u"CharSet", Kind::kInt},
    {u"ScopeId", Kind::kGuid, 0, kNewer},
    {u"ParentId", Kind::kGuid, 0, kNewer},
    {u"Dirty", Kind::kBit},
    {u"CheckinComment", Kind::kNVarChar, 1023},
    {u"MetaInfoVersion", Kind::kInt, 0, kNewer},
    {u"BumpVersion", Kind::kTinyInt, 0, kNewer},
    {u"ContentVersion", Kind::kInt, 0, kNewer},
    {u"SetUpPathVersion", Kind::kTinyInt, 0, kNewer},
    {u"VirusVendorID", Kind::kInt},
    {u"VirusStatus", Kind::kInt},
    {u"MetaInfo", Kind::kLob},
    {u"BuildDependencySet", Kind::kLob, 0, kNewer},
    {u"Content", Kind::kImage, 0, k03},
};

// The older versions of a document. The key is SiteId, Id and UIVersion on every schema, so
// versions 512 and 1024 of one document are two rows. Content is in the row up to 2007, although
// 2007 already keeps the current content in AllDocStreams; from 2010 on the row has
// InternalVersion instead. Version and ETagVersion take the same place, and each schema has
// exactly one of them.
inline constexpr SchemaColumn kDocVersions[] = {
    {u"SiteId", Kind::kGuid},
    {u"Id", Kind::kGuid},
    {u"UIVersion", Kind::kInt},
    {u"Version", Kind::kInt, 0, k03 | k07 | k10},
    {u"ETagVersion", Kind::kInt, 0, k13},
    {u"InternalVersion", Kind::kInt, 0, k10Up},
    {u"Level", Kind::kTinyInt, 0, kNewer},
    {u"Size", Kind::kInt},
    {u"TimeCreated", Kind::kDateTime},
    {u"DocFlags", Kind::kInt},
    {u"MetaInfoSize", Kind::kInt},
    {u"CheckinComment", Kind::kNVarChar, 1023},
    {u"MetaInfo", Kind::kLob},
    {u"Content", Kind::kImage, 0, kUpTo07},
};

// 2007: one stream row per document and Level; 2010: per InternalVersion.
inline constexpr SchemaColumn kAllDocStreams[] = {
    {u"Id", Kind::kGuid},
    {u"Level", Kind::kTinyInt, 0, k07},
    {u"InternalVersion", Kind::kInt, 0, k10},
    {u"SiteId", Kind::kGuid},
    {u"ParentId", Kind::kGuid},
    {u"Size", Kind::kInt},
    {u"RbsId", Kind::kVarBinary, 800, k10},
    {u"Content", Kind::kLob},
};

// The key is SiteId, DocId and BSN, so one document can own several streams, as readme.txt of the
// sample does with three. The row does not say which version a stream belongs to; that is in
// kDocsToStreams. Content is plainly kVarBinaryMax since the table exists on 2013 only, where kLob
// would mean the same.
inline constexpr SchemaColumn kDocStreams[] = {
    {u"SiteId", Kind::kGuid},
    {u"DocId", Kind::kGuid},
    {u"BSN", Kind::kBigInt},
    {u"Size", Kind::kInt},
    {u"RbsId", Kind::kVarBinary, 800},
    {u"Content", Kind::kVarBinaryMax},
};

// Links a document's level and history version to its streams; SiteId, DocId and BSN together lead
// to the row in DocStreams. The key is the first five columns, up to Partition, so BSN and
// StreamId are the payload.
inline constexpr SchemaColumn kDocsToStreams[] = {
    {u"SiteId", Kind::kGuid},
    {u"DocId", Kind::kGuid},
    {u"Level", Kind::kTinyInt},
    {u"HistVersion", Kind::kInt},
    {u"Partition", Kind::kTinyInt},
    {u"BSN", Kind::kBigInt},
    {u"StreamId", Kind::kBigInt},
};

// ---- lists and items ---------------------------------------------------------------------------

inline constexpr SchemaColumn kLists[] = {
    {u"tp_WebId", Kind::kGuid},
    {u"tp_ID", Kind::kGuid},
    {u"tp_Title", Kind::kNVarChar, 255},
    {u"tp_ServerTemplate", Kind::kInt},
    {u"tp_BaseType", Kind::kInt},
    {u"tp_RootFolder", Kind::kGuid},
    {u"tp_Flags", Kind::kBigInt},
    {u"tp_ItemCount", Kind::kInt},
    {u"tp_NextAvailableId", Kind::kInt},
    {u"tp_MaxRowOrdinal", Kind::kInt, 0, kNewer},
    {u"tp_Version", Kind::kInt},
    {u"tp_Author", Kind::kInt},
    {u"tp_Created", Kind::kDateTime},
    {u"tp_Modified", Kind::kDateTime},
    {u"tp_ScopeId", Kind::kGuid, 0, kNewer},
    {u"tp_Direction", Kind::kInt},
    {u"tp_Template", Kind::kGuid},
    {u"tp_Description", Kind::kNText},
    {u"tp_ContentTypes", Kind::kLob, 0, kNewer},
    // Field XML: plain text up to 2007, a compressed field blob after.
    {u"tp_Fields", Kind::kNText, 0, kUpTo07},
    {u"tp_Fields", Kind::kVarBinaryMax, 0, k10Up},
};

// On 2003 the key is tp_ListId and tp_ID, one row for each item. The newer schemas add
// tp_RowOrdinal, tp_Version and tp_Level, so an item can have several rows, as the Ledger item of
// the samples does. tp_DocId starts with 2007 but tp_ParentId only with 2010, so a parent link set
// in a description has no column before that.
inline constexpr SchemaColumn kUserData[] = {
    {u"tp_ListId", Kind::kGuid},
    {u"tp_ID", Kind::kInt},
    {u"tp_RowOrdinal", Kind::kTinyInt, 0, kNewer},
    {u"tp_Version", Kind::kInt},
    {u"tp_Level", Kind::kTinyInt, 0, kNewer},
    {u"tp_IsCurrentVersion", Kind::kBit, 0, kNewer},
    {u"tp_UIVersion", Kind::kInt, 0, kNewer},
    {u"tp_SiteId", Kind::kGuid},
    {u"tp_GUID", Kind::kGuid},
    {u"tp_DirName", Kind::kNVarChar, 256, kNewer},
    {u"tp_LeafName", Kind::kNVarChar, 128, kNewer},
    {u"tp_Author", Kind::kInt},
    {u"tp_Editor", Kind::kInt},
    {u"tp_Modified", Kind::kDateTime},
    {u"tp_Created", Kind::kDateTime},
    {u"tp_HasAttachment", Kind::kBit},
    {u"tp_ModerationStatus", Kind::kInt},
    {u"tp_IsCurrent", Kind::kBit},
    {u"tp_ItemOrder", Kind::kFloat},
    {u"tp_InstanceID", Kind::kInt},
    {u"tp_Ordering", Kind::kVarBinary, 512},
    {u"tp_ThreadIndex", Kind::kVarBinary, 512, kNewer},
    {u"tp_ContentType", Kind::kNVarChar, 255, kNewer},
    {u"tp_ContentTypeId", Kind::kVarBinary, 512, kNewer},
    {u"tp_Size", Kind::kInt},
    {u"tp_DocId", Kind::kGuid, 0, kNewer},
    {u"tp_CalculatedVersion", Kind::kInt, 0, kNewer},
    {u"tp_ParentId", Kind::kGuid, 0, k10Up},
};

// The item table's user columns, after its system columns.
inline constexpr UserColumnRange kUserColumns[] = {
    {u"nvarchar", Kind::kNVarChar, 255, 64, 64},  {u"int", Kind::kInt, 0, 16, 16},
    {u"float", Kind::kFloat, 0, 32, 12},          {u"datetime", Kind::kDateTime, 0, 16, 8},
    {u"bit", Kind::kBit, 0, 16, 16},              {u"uniqueidentifier", Kind::kGuid, 0, 1, 1},
    {u"ntext", Kind::kNText, 0, 32, 32},          {u"sql_variant", Kind::kSqlVariant, 0, 8, 8},
};

// Rows that link an item to others through a field. The key is only the first three columns, so
// rows that differ just in tp_FieldId or tp_Ordinal share it, and code must not take the key for
// the identity of a row.
inline constexpr SchemaColumn kUserDataJunctions[] = {
    {u"tp_SiteId", Kind::kGuid},
    {u"tp_DirName", Kind::kNVarChar, 256},
    {u"tp_LeafName", Kind::kNVarChar, 128},
    {u"tp_FieldId", Kind::kGuid},
    {u"tp_Ordinal", Kind::kInt},
    {u"tp_Level", Kind::kTinyInt},
    {u"tp_UIVersion", Kind::kInt},
    {u"tp_Id", Kind::kInt},
    {u"tp_IsCurrentVersion", Kind::kBit},
    {u"tp_CalculatedVersion", Kind::kInt},
    {u"tp_DocId", Kind::kGuid},
    {u"tp_SourceListId", Kind::kGuid},
};

// More columns for a list, from 2010 on, keyed by SiteId and ListId. A list is found here by its
// id without the web, while the lists table itself has tp_WebId first in its key.
inline constexpr SchemaColumn kListsPlus[] = {
    {u"SiteId", Kind::kGuid},          {u"ListId", Kind::kGuid},
    {u"WebId", Kind::kGuid},           {u"DataSource", Kind::kNText},
    {u"ValidationFormula", Kind::kNText}, {u"ValidationMessage", Kind::kNVarChar, 1024},
};

// The key is the list that looks up and its field; the list looked up is outside it. Two fields
// that point to the same list are therefore two rows, as with Orders and Targets in the samples.
// The table exists from 2010 on, the same limit the samples use for lookups.
inline constexpr SchemaColumn kLookupRelationships[] = {
    {u"SiteId", Kind::kGuid},       {u"ListId", Kind::kGuid},       {u"FieldId", Kind::kGuid},
    {u"WebId", Kind::kGuid},        {u"LookupListId", Kind::kGuid}, {u"DeleteBehavior", Kind::kTinyInt},
};

// One value for each item, level and field, which is what the five key columns spell out. Value is
// a sql_variant because one column has to hold values of different types, so each value carries
// its own type.
inline constexpr SchemaColumn kNameValuePair[] = {
    {u"SiteId", Kind::kGuid},  {u"ListId", Kind::kGuid}, {u"ItemId", Kind::kInt},
    {u"Level", Kind::kTinyInt}, {u"FieldId", Kind::kGuid}, {u"WebId", Kind::kGuid},
    {u"Value", Kind::kSqlVariant},
};

// Only SiteId and Id form the key. What a receiver is attached to, HostId with HostType and
// ItemId, is ordinary data, so finding the receivers of one list means reading past the key.
inline constexpr SchemaColumn kEventReceivers[] = {
    {u"SiteId", Kind::kGuid},           {u"Id", Kind::kGuid},
    {u"WebId", Kind::kGuid},            {u"HostId", Kind::kGuid},
    {u"HostType", Kind::kInt},          {u"ItemId", Kind::kInt},
    {u"Name", Kind::kNVarChar, 256},    {u"Type", Kind::kInt},
    {u"SequenceNumber", Kind::kInt},    {u"Assembly", Kind::kNVarChar, 256},
    {u"Class", Kind::kNVarChar, 256},   {u"Data", Kind::kNVarChar, 256},
    {u"Filter", Kind::kNVarChar, 256},  {u"SourceId", Kind::kNVarChar, 64},
    {u"SourceType", Kind::kInt},        {u"Synchronization", Kind::kInt},
};

// ---- sites, webs, web parts, navigation, features -----------------------------------------------

inline constexpr SchemaColumn kSites[] = {
    {u"Id", Kind::kGuid},
    {u"FullUrl", Kind::kNVarChar, 255},
    {u"RootWebId", Kind::kGuid},
    {u"NextUserOrGroupId", Kind::kInt},
    {u"OwnerID", Kind::kInt},
    {u"SecondaryContactID", Kind::kInt},
    {u"PortalURL", Kind::kNVarChar, 260},
    {u"PortalName", Kind::kNVarChar, 255},
    {u"HostHeader", Kind::kNVarChar, 128, kNewer},
    {u"TimeCreated", Kind::kDateTime},
};

// On 2003 a web holds its permissions itself, in AnonymousPermMask and ACL. From 2007 on those two
// are gone and ScopeId leads to a row in Perms, so webs can share one, as the team web and its
// sub-web do in the samples. The key is Id alone, although SiteId follows it.
inline constexpr SchemaColumn kWebs[] = {
    {u"Id", Kind::kGuid},
    {u"SiteId", Kind::kGuid},
    {u"ParentWebId", Kind::kGuid},
    {u"FullUrl", Kind::kNVarChar, 256},
    {u"WebTemplate", Kind::kInt},
    {u"ProvisionConfig", Kind::kSmallInt},
    {u"Language", Kind::kInt},
    {u"Locale", Kind::kInt},
    {u"Collation", Kind::kSmallInt},
    {u"Title", Kind::kNVarChar, 255},
    {u"Description", Kind::kNText},
    {u"SiteLogoUrl", Kind::kNVarChar, 260},
    {u"SiteLogoDescription", Kind::kNVarChar, 255},
    {u"Author", Kind::kInt},
    {u"Flags", Kind::kInt},
    {u"DefTheme", Kind::kNVarChar, 64},
    {u"TimeCreated", Kind::kDateTime},
    {u"ScopeId", Kind::kGuid, 0, kNewer},
    {u"FirstUniqueAncestorWebId", Kind::kGuid},
    {u"AnonymousPermMask", Kind::kBigInt, 0, k03},
    {u"ACL", Kind::kImage, 0, k03},
};

// The key is tp_SiteId and tp_ID; the page a part is on, tp_PageUrlID, lies outside it. The
// properties are kLob and so change type after 2007, while tp_View stays ntext on every schema.
inline constexpr SchemaColumn kWebParts[] = {
    {u"tp_SiteId", Kind::kGuid},
    {u"tp_ID", Kind::kGuid},
    {u"tp_WebId", Kind::kGuid},
    {u"tp_ListId", Kind::kGuid},
    {u"tp_PageUrlID", Kind::kGuid},
    {u"tp_Type", Kind::kTinyInt},
    {u"tp_Flags", Kind::kInt},
    {u"tp_BaseViewID", Kind::kTinyInt},
    {u"tp_PartOrder", Kind::kInt},
    {u"tp_Level", Kind::kTinyInt},
    {u"tp_UserID", Kind::kInt},
    {u"tp_Version", Kind::kInt},
    {u"tp_IsIncluded", Kind::kBit},
    {u"tp_WebPartTypeId", Kind::kGuid},
    {u"tp_SolutionId", Kind::kGuid, 0, kNewer},
    {u"tp_ZoneID", Kind::kNVarChar, 64},
    {u"tp_DisplayName", Kind::kNVarChar, 255},
    {u"tp_Assembly", Kind::kNVarChar, 255},
    {u"tp_Class", Kind::kNVarChar, 255},
    {u"tp_WebPartIdProperty", Kind::kNVarChar, 255, kNewer},
    {u"tp_ContentTypeId", Kind::kVarBinary, 512, kNewer},
    {u"tp_AllUsersProperties", Kind::kLob},
    {u"tp_PerUserProperties", Kind::kLob},
    {u"tp_View", Kind::kNText},
};

// No column has a mask, so the layout is the same on all four schemas. The key pairs the site with
// tp_ID, so a user id means something only within its site: user 1 of another site is someone
// else.
inline constexpr SchemaColumn kUserInfo[] = {
    {u"tp_SiteID", Kind::kGuid},
    {u"tp_ID", Kind::kInt},
    {u"tp_GUID", Kind::kGuid},
    {u"tp_Deleted", Kind::kInt},
    {u"tp_DomainGroup", Kind::kBit},
    {u"tp_SiteAdmin", Kind::kBit},
    {u"tp_SystemID", Kind::kVarBinary, 512},
    {u"tp_Login", Kind::kNVarChar, 255},
    {u"tp_Title", Kind::kNVarChar, 255},
    {u"tp_Email", Kind::kNVarChar, 255},
    {u"tp_Notes", Kind::kNVarChar, 1023},
};

// Nodes form a tree within a web: EidParent names the Eid of the parent node, and both count only
// together with SiteId and WebId, the rest of the key. NameResource is missing on 2003, which
// moves the later columns up by one.
inline constexpr SchemaColumn kNavNodes[] = {
    {u"SiteId", Kind::kGuid},         {u"WebId", Kind::kGuid},
    {u"Eid", Kind::kInt},             {u"EidParent", Kind::kInt},
    {u"ElementType", Kind::kTinyInt}, {u"DocId", Kind::kGuid},
    {u"NameResource", Kind::kGuid, 0, kNewer},
    {u"NonNavPage", Kind::kBit},      {u"NavSequence", Kind::kBit},
    {u"RankChild", Kind::kInt},       {u"Url", Kind::kNVarChar, 260},
    {u"Name", Kind::kNVarChar, 256},  {u"NodeMetainfo", Kind::kLob},
};

// SolutionId stands right after the three key columns and exists from 2010 on, so on 2007
// TimeActivated is the fourth column and on later schemas the fifth.
inline constexpr SchemaColumn kFeatures[] = {
    {u"SiteId", Kind::kGuid},          {u"WebId", Kind::kGuid},
    {u"FeatureId", Kind::kGuid},       {u"SolutionId", Kind::kGuid, 0, k10Up},
    {u"TimeActivated", Kind::kDateTime}, {u"Version", Kind::kNVarChar, 64},
    {u"Properties", Kind::kNText},
};

// The key is SiteId alone, so a site has one row at most.
inline constexpr SchemaColumn kSiteDeletion[] = {
    {u"SiteId", Kind::kGuid},
    {u"Restorable", Kind::kBit},
    {u"InDeletion", Kind::kBit},
    {u"TimeDeleted", Kind::kDateTime},
};

// ---- security: 2007 and later ---------------------------------------------------------------------

inline constexpr SchemaColumn kPerms[] = {
    {u"SiteId", Kind::kGuid},     {u"ScopeId", Kind::kGuid},         {u"RoleDefWebId", Kind::kGuid},
    {u"WebId", Kind::kGuid},      {u"AnonymousPermMask", Kind::kBigInt}, {u"ScopeUrl", Kind::kNVarChar, 260},
    {u"ACL", Kind::kLob},
};

// Role ids repeat between webs, so WebId is part of the key. The masks are kBigInt because
// permission bits go above 32: the Read mask of the samples, 0x1000031041, needs 37 bits.
inline constexpr SchemaColumn kRoles[] = {
    {u"SiteId", Kind::kGuid},         {u"WebId", Kind::kGuid},
    {u"RoleId", Kind::kInt},          {u"PermMask", Kind::kBigInt},
    {u"PermMaskDeny", Kind::kBigInt}, {u"Type", Kind::kTinyInt},
    {u"WebGroupId", Kind::kInt},      {u"Title", Kind::kNVarChar, 255},
    {u"Description", Kind::kNVarChar, 512},
};

// All four columns are in the key, so the row as a whole is the fact and there is nothing to
// update in it. PrincipalId has no column beside it that tells a user from a group.
inline constexpr SchemaColumn kRoleAssignment[] = {
    {u"SiteId", Kind::kGuid}, {u"ScopeId", Kind::kGuid}, {u"RoleId", Kind::kInt}, {u"PrincipalId", Kind::kInt},
};

// Owner is read together with OwnerIsUser, which kSiteGroups of 2003 does not have.
inline constexpr SchemaColumn kGroups[] = {
    {u"SiteId", Kind::kGuid},    {u"ID", Kind::kInt},   {u"Owner", Kind::kInt},
    {u"OwnerIsUser", Kind::kBit}, {u"Flags", Kind::kInt}, {u"Title", Kind::kNVarChar, 255},
    {u"Description", Kind::kNVarChar, 512},
};

// One row for each member: a group with members 1 and 2 takes two rows. All columns are in the
// key.
inline constexpr SchemaColumn kGroupMembership[] = {
    {u"SiteId", Kind::kGuid}, {u"GroupId", Kind::kInt}, {u"MemberId", Kind::kInt},
};

// ---- security: 2003 ---------------------------------------------------------------------------------

inline constexpr SchemaColumn kSiteGroups[] = {
    {u"SiteID", Kind::kGuid},    {u"ID", Kind::kInt}, {u"Owner", Kind::kInt}, {u"Title", Kind::kNVarChar, 255},
    {u"Description", Kind::kNVarChar, 512},
};

// The 2003 tables for groups write SiteID and GroupID where the later ones write SiteId and
// GroupId. The names are data that ends up in the database, so keep the spelling of each array.
inline constexpr SchemaColumn kSiteGroupMembership[] = {
    {u"SiteID", Kind::kGuid}, {u"GroupID", Kind::kInt}, {u"MemberID", Kind::kInt},
};

// A group that belongs to one web, so WebID comes into the key between SiteID and ID; kSiteGroups
// has the site only.
inline constexpr SchemaColumn kWebGroups[] = {
    {u"SiteID", Kind::kGuid}, {u"WebID", Kind::kGuid},           {u"ID", Kind::kInt},
    {u"Type", Kind::kTinyInt}, {u"Title", Kind::kNVarChar, 255}, {u"Description", Kind::kNVarChar, 512},
};

// There is no SiteID here, unlike in the other membership tables: the web's GUID alone ties a row
// to its group.
inline constexpr SchemaColumn kWebGroupMembership[] = {
    {u"WebID", Kind::kGuid}, {u"GroupID", Kind::kInt}, {u"MemberID", Kind::kInt},
};

// Categories form a tree through ParentID, and only CatID is the key. Their permissions are not
// here but in the two tables that share kCatPerm, linked by CatID.
inline constexpr SchemaColumn kCatDef[] = {
    {u"CatID", Kind::kGuid},        {u"ParentID", Kind::kGuid},
    {u"InheritSecurity", Kind::kBit}, {u"CatName", Kind::kNVarChar, 255},
    {u"TemplateUrl", Kind::kNVarChar, 255}, {u"Description", Kind::kNText},
};

// CatPath and CatJoint: a category's permissions, by category.
inline constexpr SchemaColumn kCatPerm[] = {
    {u"CatID", Kind::kGuid},
    {u"PermID", Kind::kInt},
};

// The key is PermID and UserGroupID, so one permission can list several users or groups. The two
// flags are kInt and not kBit as in most other tables, which changes the stored row size.
inline constexpr SchemaColumn kPortalPerm[] = {
    {u"PermID", Kind::kInt},       {u"UserGroupID", Kind::kInt},   {u"PortalMask", Kind::kInt},
    {u"MemberIsUser", Kind::kInt}, {u"DomainGroup", Kind::kInt},
};

// One row for each PermID, with the text that would otherwise repeat in every PortalPerm row of
// that permission.
inline constexpr SchemaColumn kPortalPermInfo[] = {
    {u"PermID", Kind::kInt},
    {u"Description", Kind::kNVarChar, 255},
};

// ---- the tables, in the order they are written ----------------------------------------------------

inline constexpr SchemaTable kContentTables[] = {
    {u"Docs", k03, 3, kDocs},
    {u"AllDocs", kNewer, 4, kDocs},
    {u"DocVersions", k03, 3, kDocVersions},
    {u"AllDocVersions", kNewer, 3, kDocVersions},
    {u"AllDocStreams", k07 | k10, 2, kAllDocStreams},
    {u"DocStreams", k13, 3, kDocStreams},
    {u"DocsToStreams", k13, 5, kDocsToStreams},
    {u"Lists", k03, 2, kLists},
    {u"AllLists", kNewer, 2, kLists},
    {u"UserData", k03, 2, kUserData, true},
    {u"AllUserData", kNewer, 5, kUserData, true},
    {u"AllUserDataJunctions", kNewer, 3, kUserDataJunctions},
    {u"AllListsPlus", k10Up, 2, kListsPlus},
    {u"AllLookupRelationships", k10Up, 3, kLookupRelationships},
    {u"NameValuePair", kNewer, 5, kNameValuePair},
    {u"EventReceivers", k10Up, 2, kEventReceivers},
    {u"Sites", kUpTo07, 1, kSites},
    {u"AllSites", k10Up, 1, kSites},
    {u"Webs", kUpTo07, 1, kWebs},
    {u"AllWebs", k10Up, 1, kWebs},
    {u"WebParts", kUpTo07, 2, kWebParts},
    {u"AllWebParts", k10Up, 2, kWebParts},
    {u"UserInfo", kAll, 2, kUserInfo},
    {u"NavNodes", kAll, 3, kNavNodes},
    {u"Features", kNewer, 3, kFeatures},
    {u"SiteDeletion", k10Up, 1, kSiteDeletion},
    {u"Perms", kNewer, 2, kPerms},
    {u"Roles", kNewer, 3, kRoles},
    {u"RoleAssignment", kNewer, 4, kRoleAssignment},
    {u"Groups", kNewer, 2, kGroups},
    {u"GroupMembership", kNewer, 3, kGroupMembership},
    {u"SiteGroups", k03, 2, kSiteGroups},
    {u"SiteGroupMembership", k03, 3, kSiteGroupMembership},
    {u"WebGroups", k03, 3, kWebGroups},
    {u"WebGroupMembership", k03, 3, kWebGroupMembership},
    {u"CatDef", k03, 1, kCatDef},
    {u"CatPath", k03, 2, kCatPerm},
    {u"CatJoint", k03, 2, kCatPerm},
    {u"PortalPerm", k03, 2, kPortalPerm},
    {u"PortalPermInfo", k03, 1, kPortalPermInfo},
};

}  // namespace testsupport::content
