// Item references of PerformancePoint content, and the order of the
// site-collection records.
#include "itemfs/item_references.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/engine/nistrel.h"
#include "itemfs/restore_context.h"
#include "itemfs/site_collection_records.h"
#include "itemfs/site_web_parts.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

namespace {

constexpr const char* kSource = "src/itemfs/item_references.cpp";

// The result is a temporary that lives to the end of the full expression, so its c_str() may go
// straight into a trace call but must not be kept.
std::string U8(wview s) { return text::ToUtf8(s); }

// Uses find because operator[] would add the key, and the remap goes by which keys are present. A
// missing key and an empty value read the same here.
wstr ValueOf(const ReferenceMap& map, const wchar* key) {
  auto it = map.find(key);
  return it == map.end() ? wstr() : it->second;
}

// Strips every brace at either end, matched or not: "{ab}" gives "ab", "{}" an empty text.
wstr WithoutBraces(wview id) {
  while (!id.empty() && id.front() == u'{') id.remove_prefix(1);
  while (!id.empty() && id.back() == u'}') id.remove_suffix(1);
  return wstr(id);
}

struct RemapPair {
  const wchar* newKey;
  const wchar* oldKey;
  const char* trace;
};
constexpr RemapPair kRemapPairs[] = {
    {u"NewItemUrl", u"ItemUrl", "TRACE: Replaced ItemUrl %s with %s"},
    {u"DocId", u"ItemGuid", "TRACE: Replaced DocId %s with %s"},
    {u"NewSpListGuid", u"SpListGuid", "TRACE: Replaced SpListGuid %s with %s"},
    {u"NewSpSiteGuid", u"SpSiteGuid", "TRACE: Replaced SpSiteGuid %s with %s"},
    {u"NewSpSiteCollectionGuid", u"SpSiteCollectionGuid", "TRACE: Replaced SpSiteCollectionGuid %s with %s"},
};
// Bound by position: a pair inserted ahead of the last one must move this index, or
// RemapItemReferences judges its result by another pair.
constexpr const RemapPair& kSiteCollectionPair = kRemapPairs[4];

}  // namespace

uint32_t CheckColumnSetItemType(const RestoreObjectContext* ctx, wstr newUrl, ReferenceMap& map) {
  if (newUrl.empty() || !ctx) return 0;
  const wstr siteId = TextOf(ctx->siteId), webId = TextOf(ctx->webId), listId = TextOf(ctx->listId);
  QD_Zprintf_2(kSource, 0,
               "TRACE: tp_ColumnSet Cheking ItemType %s listid on hand %s webid on hand %s siteid on hand %s",
               U8(ValueOf(map, u"ItemType")).c_str(), U8(listId).c_str(), U8(webId).c_str(), U8(siteId).c_str());
  map[u"NewItemUrl"] = std::move(newUrl);
  map[u"DocId"] = WithoutBraces(TextOf(ctx->docId));
  const std::pair<const wchar*, const wchar*> containers[] = {
      {u"SpSiteGuid", u"NewSpSiteGuid"}, {u"SpListGuid", u"NewSpListGuid"},
      {u"SpSiteCollectionGuid", u"NewSpSiteCollectionGuid"}};
  // Parallel to containers, index by index: "SpSiteGuid" is compared with the web id and
  // "SpSiteCollectionGuid" with the site id.
  const wstr* ids[] = {&webId, &listId, &siteId};
  for (size_t i = 0; i < std::size(containers); ++i) {
    auto it = map.find(containers[i].first);
    // emplace keeps a "New..." id the map already has, whereas the two assignments above overwrite
    // theirs. An equal id adds no key here.
    if (it != map.end() && it->second != *ids[i]) map.emplace(containers[i].second, *ids[i]);
  }
  return 1;
}

bool AddColumnSetNewUrl(const RestoreObjectContext* ctx, ReferenceMap& map) {
  if (!ctx || !ctx->client) return false;
  const wstr itemType = ValueOf(map, u"ItemType"), itemGuid = ValueOf(map, u"ItemGuid");
  const wstr listId = ValueOf(map, u"SpListGuid"), siteId = ValueOf(map, u"SpSiteCollectionGuid");
  wstr path;
  // An empty path counts as a failure too; otherwise it would be stored as the new URL.
  if (ctx->client->GetDocumentPath(siteId, listId, itemGuid, path) != status::kOk || path.empty()) return false;
  auto url = map.find(u"ItemUrl");
  if (url == map.end() || url->second == path) return false;
  map[u"NewItemUrl"] = path;
  QD_Zprintf_2(kSource, 0, "TRACE: tp_ColumnSet added NewUrl %s for ItemType %s for %s", U8(path).c_str(),
               U8(itemType).c_str(), U8(itemGuid).c_str());
  return true;
}

int32_t MatchColumnSetItemGuid(ReferenceMap& target, const ReferenceMap& source) {
  // A missing guid reads as empty, so it matches only a guid that is also missing or empty.
  const wstr targetGuid = ValueOf(target, u"ItemGuid"), sourceGuid = ValueOf(source, u"ItemGuid");
  if (targetGuid != sourceGuid) {
    QD_Zprintf_2(kSource, 0, "TRACE: Skipping Unmatched ItemGuid %s OrigGuid %s", U8(sourceGuid).c_str(),
                 U8(targetGuid).c_str());
    return kReferencesUnmatched;
  }
  for (const wchar* key : {u"NewItemUrl", u"DocId"}) {
    if (auto it = source.find(key); it != source.end()) target.emplace(it->first, it->second);
  }
  return status::kOk;
}

int32_t RemapItemReferences(const ReferenceMap& map, wstr& columnSet) {
  try {
    for (const RemapPair& p : kRemapPairs) {
      auto newer = map.find(p.newKey), older = map.find(p.oldKey);
      if (newer == map.end() || older == map.end()) continue;
      ReplaceAll(columnSet, older->second, newer->second);
      QD_Zprintf_2(kSource, 0, p.trace, U8(older->second).c_str(), U8(newer->second).c_str());
    }
    UnescapeQuotes(columnSet);
    // Only this pair decides the result: without it the other pairs have still been replaced, yet
    // the caller gets kReferencesIncomplete.
    const bool siteCollection =
        map.count(kSiteCollectionPair.newKey) != 0 && map.count(kSiteCollectionPair.oldKey) != 0;
    return siteCollection ? status::kOk : kReferencesIncomplete;
  } catch (const std::exception&) {
    // Replacements made before the exception stay in columnSet.
    return kReferencesIncomplete;
  }
}

void UnescapeQuotes(wstr& text) { ReplaceAll(text, u"&quot;", u"\""); }

bool SiteCollectionRecordBefore(const SiteCollectionRecord* a, const SiteCollectionRecord* b) {
  // Testing a first makes two nulls equal; with b tested first, null would come before null, which
  // std::sort does not allow.
  if (!a) return false;  // a null record is never before anything
  if (!b) return true;   // ... and every record is before it
  // A record without an item counts as id 0, so it sorts ahead of ids 3 and 7.
  const int32_t ia = a->item ? a->item->tp_ID : 0;
  const int32_t ib = b->item ? b->item->tp_ID : 0;
  return ia < ib;
}

void SortSiteCollectionRecords(std::vector<SiteCollectionRecord*>* records) {
  // std::sort is not stable: records with equal ids may change places.
  if (records) std::sort(records->begin(), records->end(), SiteCollectionRecordBefore);
}

}  // namespace itemfs
