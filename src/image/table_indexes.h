#pragma once
// The in-memory indexes of a staged image's tables, kept on the FileOps of
// the table they were read from (loaded once per attach, right after the
// table is opened), and the GUID row indexes that the FileOps of one image
// share (built or loaded from their ".mem" caches; see guid_index.h).
//
// Every entry carries its row's location, so that a consumer can go back to
// the full row (FileOps::LoadPage). Keys compare as wide texts by code
// value, case-sensitively; GUID columns are read as braced GUID texts.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/wtext.h"
#include "image/guid_index.h"

namespace image {

// The GUID row indexes by kind, shared by a master FileOps and its copies.
struct GuidIndexStore {
  std::array<std::shared_ptr<const GuidRowIndex>, kGuidIndexKindCount> roots;
};

struct WebPartLocation {
  wstr listId, id, siteId, pageUrlId;
  RowLocation at;
};
struct DocStreamEntry {
  wstr siteId, docId;
  uint32_t histVersion = 0, level = 0, partition = 0, bsn = 0;
  uint32_t present = 1;
  RowLocation at;
};
struct ExternalListEntry {
  wstr listId;
  uint32_t entityId = 0;
  wstr dataSource;
  RowLocation at;
};
struct NameValuePairEntry {
  wstr listId, fieldId;
  uint32_t itemId = 0;
  RowLocation at;
};
struct LookupRelationship {
  wstr listId, fieldId, lookupListId;
  uint16_t deleteBehavior = 0;
  RowLocation at;
};

// A row of EventReceivers: its host, the host's type and where it lies.
struct EventReceiverEntry {
  wstr id;  // always empty
  wstr hostId;
  uint32_t hostType = 0;
  RowLocation at;
};

// A root web of the webs table: its Id and FullUrl texts.
struct RootWeb {
  wstr id, fullUrl;
};

// The key of a document stream: SiteId, DocId, the history version and the
// stream id in decimal, as one text.
wstr DocStreamKey(wview siteId, wview docId, uint32_t histVersion, uint32_t streamId);

// The indexes of one FileOps; each is null until its loader has run.
struct TableIndexes {
  std::unique_ptr<std::vector<WebPartLocation>> webParts;         // WebParts / AllWebParts
  std::unique_ptr<std::set<wstr>> deletedSites;                   // SiteDeletion
  std::unique_ptr<std::map<wstr, DocStreamEntry>> docStreams;     // DocsToStreams
  std::unique_ptr<std::map<wstr, ExternalListEntry>> externalLists;  // AllListsPlus
  std::unique_ptr<std::vector<NameValuePairEntry>> nameValuePairs;   // NameValuePair
  // AllLookupRelationships: by ListId and by LookupListId, equal keys in
  // table order.
  std::unique_ptr<std::multimap<wstr, LookupRelationship>> lookupsByList;
  std::unique_ptr<std::multimap<wstr, LookupRelationship>> lookupsByLookupList;
  // EventReceivers by HostId text, equal keys in table order.
  std::unique_ptr<std::multimap<wstr, EventReceiverEntry>> eventReceivers;
  // Webs / AllWebs: the root webs (ParentWebId the zero GUID), the last
  // row read first. Made once, also when the table has none.
  std::unique_ptr<std::deque<RootWeb>> rootWebs;
  // The web list template codes by web id, from one walk of the list index
  // (`codesOf` names the index they were read from).
  std::unique_ptr<std::unordered_map<wstr, int32_t>> webTemplateCodes;
  const GuidRowIndex* codesOf = nullptr;
};

}  // namespace image
