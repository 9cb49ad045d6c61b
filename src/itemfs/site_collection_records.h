#pragma once
// Site-collection item records: the list items that travel inside a site
// collection's memento (its TaxonomyHiddenList) are kept, one heap record
// each, until SharePoint has made the site collection and its lists, then
// turned back into an SpsObject and written. Also the user-profile fragments
// of a site collection restored into SharePoint 2013.
//
// A record owns its texts and byte copies. Copies are bounded by what the
// object holds, whatever its size fields claim: at most 4,096 ACL bytes and
// the meta-information copy's own bytes; the size fields are kept as read.
// User columns are kept as they are (an absent integer stays -1, every float
// keeps its presence byte).
#include <cstdint>
#include <memory>
#include <vector>

#include "common/engine/datetime.h"
#include "common/engine/records.h"
#include "common/wtext.h"

namespace records {
class SpsObject;
}

namespace itemfs {

constexpr int32_t kRecordsOutOfMemory = static_cast<int32_t>(0x8007000Eu);

constexpr size_t kRecordUserInts = 16;
constexpr size_t kRecordUserFloats = 32;
constexpr size_t kRecordUserBits = 16;
constexpr size_t kRecordUserDates = 16;
constexpr size_t kRecordUserNvarchars = 64;
constexpr size_t kRecordUserNtexts = 32;
constexpr size_t kRecordUserVariants = 8;

// The list item's own part of a record, with its typed user columns.
struct SiteCollectionItemPart {
  int32_t tp_ID = 0;
  wstr tp_ListId, tp_SiteId, tp_Ordering, tp_ThreadIndex, tp_GUID, tp_ContentType, tp_ContentTypeId, tp_DirName,
      tp_LeafName;
  int32_t tp_Version = 0, tp_Author = 0, tp_Editor = 0;
  int16_t tp_HasAttachment = 0, tp_ModerationStatus = 0, tp_RowOrdinal = 0, tp_IsCurrent = 0;
  int32_t tp_InstanceID = 0;
  int32_t tp_ItemOrder = 0;  // the stored value cut to an integer
  int32_t tp_Size = 0;
  // User columns, each type in its own array.
  std::vector<wstr> nvarchars = std::vector<wstr>(kRecordUserNvarchars);
  std::vector<int32_t> ints = std::vector<int32_t>(kRecordUserInts);
  std::vector<double> floats = std::vector<double>(kRecordUserFloats);
  std::vector<uint8_t> floatPresent = std::vector<uint8_t>(kRecordUserFloats);
  std::vector<int16_t> bits = std::vector<int16_t>(kRecordUserBits);
  std::vector<_DATE_TIME> dates = std::vector<_DATE_TIME>(kRecordUserDates);
  std::vector<wstr> ntexts = std::vector<wstr>(kRecordUserNtexts);
  std::vector<std::vector<uint8_t>> variants = std::vector<std::vector<uint8_t>>(kRecordUserVariants);
  wstr uniqueidentifier1;
  wstr tp_ColumnSet;
};

// A byte copy that may be absent.
struct RecordBlob {
  bool present = false;
  std::vector<uint8_t> bytes;
};

struct SiteCollectionRecord {
  wstr sps_SourceVersion;
  // Web.
  int32_t WebTemplate = 0, Language = 0, Locale = 0, Collation = 0, ProvisionConfig = 0, Flags = 0, WebAuthor = 0;
  wstr WebFullUrl, WebTitle, WebDescription, WebsScopeId, FirstUniqueAncestorWebId, WebSiteId, DefTheme, SiteLogUrl,
      SiteLogoDescription;
  std::vector<uint8_t> WebsACL;  // 4,096 bytes
  uint64_t AnonymousPermMask = 0;
  // Site.
  wstr SiteIdText, SiteFullUrl, PortalURL, PortalName, HostHeader;
  int32_t NextUserOrGroupId = 0, OwnerID = 0, SecondaryContactID = 0;
  // List.
  wstr tp_WebId, tp_ID, tp_Title, tp_RootFolder, tp_Template, tp_ImageUrl, toDescription, featuried, DataSource,
      tp_SendToLocation, tp_ScopeId;
  int32_t tp_DeleteCount = 0, tp_Version = 0, tp_Author = 0, tp_BaseType = 0, tp_ServerTemplate = 0,
          tp_ReadSecurity = 0, tp_WriteSecurity = 0, tp_Direction = 0, tp_ThumbnailSize = 0, tp_WebImageWidth = 0,
          tp_WebImageHeight = 0, tp_ItemCount = 0, quicklaunchoption = 0, tp_MaxMajorVersionCount = 0,
          EntityId = 0, tp_MaxMajorwithMinorVersionCount = 0;
  uint64_t tp_Flags = 0;
  int32_t tp_ACLSize = 0;          // as read
  std::vector<uint8_t> listAcl;    // at most 4,096 bytes, none when the size is below 1
  RecordBlob tp_Fields, contenttypes, BuildDependencySet;
  // Document.
  wstr SiteId, DatabaseId, DocsId, DocsWebId, DocsListId, VirusInfo, UrlPath, WebsFullUrl, UserLogin, DirName,
      LeafName, SetupPath, DocTitle, DocAuthor, DocDescription, Keywords, ImgDate, ItemScopeId, CheckinComment;
  int32_t DocsSize = 0, MetaInfoSize = 0, DocsFlags = 0, UIVersion = 0, DocVersion = 0, DocIsCurrentVersion = 0,
          WebLanguage = 0, DocLibRowId = 0, InternalVersion = 0, BSN = 0, MetaInfoVersion = 0, ETagVersion = 0,
          EffectiveVersion = 0, BumpVersion = 0, ContentVersion = 0, SetUpPathVersion = 0;
  int16_t Dirty = 0, VirusVendorId = 0, VirusStatus = 0, Type = 0, Level = 0, HasStream = 0, UserProfile = 0;
  _DATE_TIME TimeCreated = {}, TimeLastModified = {};
  RecordBlob metaInfo;            // the entry's bytes, with their own count
  RecordBlob FileFormatMetaInfo;  // the second blob
  // List item.
  std::unique_ptr<SiteCollectionItemPart> item = std::make_unique<SiteCollectionItemPart>();
  int16_t MultipleAttachments = 0, RowOrdinalFlag = 0, RelationshipFlag = 0;
};

// Appends one record per list item of the object's memento to the handle's
// V2BContext vector (made when absent); the first item's DocsListId becomes
// the source TaxonomyHiddenList id. 0, or 0x8007000E when memory runs out
// (the records made so far stay); kBadParameter without a context.
int32_t SaveSiteCollectionRecords(_FILE_HAND_STRUCT* handle, records::SpsObject* object);
// The record back into the object, blobs in fresh blocks the object owns.
// `unused` is not read. 0, or 0x8007000E when memory runs out.
int32_t LoadSiteCollectionRecord(const SiteCollectionRecord* record, void* unused, records::SpsObject* object);
// Kept where the heap consistency check stood; there is no such check to
// run on this platform, so it does nothing.
void ValidateProcessHeaps();
// A list item's stored floating-point order as the record keeps it: cut
// toward zero, within the 32-bit range (0 for a NaN).
int32_t RecordedItemOrder(double order);

// The profile fragment of `account` from the context's user-profile XML:
// from its "<UserProfileAccount>" to the end of the first "</UserProfileProps>"
// after it. `out` stays empty when the account has no fragment. True.
bool ExtractUserProfile(const FSYS_HAND_STRUCT* handle, const wstr& account, wstr* out);

}  // namespace itemfs
