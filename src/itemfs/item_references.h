#pragma once
// Item references of PerformancePoint content: the column set (tp_ColumnSet)
// of such an item names the item it shows by URL, document id, list, web and
// site collection. After a restore into another place the relationship and
// dashboard fix-ups parse those references into a map (key text to value
// text: "ItemType", "ItemUrl", "ItemGuid", "DocId", "SpListGuid",
// "SpSiteGuid", "SpSiteCollectionGuid"), record the restored objects' values
// under the "New..." keys and rewrite the column set with them.
//
// Also the order in which the site-collection restore writes its records.
#include <cstdint>
#include <map>
#include <vector>

#include "common/status.h"
#include "common/wtext.h"

namespace itemfs {

struct RestoreObjectContext;
struct SiteCollectionRecord;

using ReferenceMap = std::map<wstr, wstr>;

constexpr int32_t kReferencesUnmatched = status::kNotOpenedHere;     // 0x2000FE38: another item
constexpr int32_t kReferencesIncomplete = status::kGeneralFailure;   // 0xE00084AF

// Records the restored item's new URL (under "NewItemUrl"), its document id
// without braces (under "DocId") and, for each of "SpSiteGuid",
// "SpListGuid" and "SpSiteCollectionGuid" that the map holds with a value
// other than the context's web, list or site id, that id under the key's
// "New..." form (the old value stays, so the rewrite finds it). 0 for an
// empty new URL (the map is untouched), else 1.
uint32_t CheckColumnSetItemType(const RestoreObjectContext* ctx, wstr newUrl, ReferenceMap& map);

// The document's current path in the target (through the context's client,
// by the map's site collection, list and item ids) as "NewItemUrl" when it
// differs from the map's "ItemUrl". True when it was added.
bool AddColumnSetNewUrl(const RestoreObjectContext* ctx, ReferenceMap& map);

// For two maps of one item (the same "ItemGuid"): the source's "NewItemUrl"
// and "DocId" go into the target map (an entry the target has keeps its
// value). 0, or kReferencesUnmatched with both maps unchanged.
int32_t MatchColumnSetItemGuid(ReferenceMap& target, const ReferenceMap& source);

// Rewrites the column set: every occurrence of each old value ("ItemUrl",
// "ItemGuid", "SpListGuid", "SpSiteGuid", "SpSiteCollectionGuid") becomes its
// new value ("NewItemUrl", "DocId", "NewSpListGuid", "NewSpSiteGuid",
// "NewSpSiteCollectionGuid"), for each pair the map holds both keys of; then
// "&quot;" becomes '"'. 0 when the site-collection pair was there, else
// kReferencesIncomplete (also when memory runs out).
int32_t RemapItemReferences(const ReferenceMap& map, wstr& columnSet);

// Replaces every "&quot;" by '"'.
void UnescapeQuotes(wstr& text);

// The site-collection restore's order of its records: by item id, ascending;
// null records last. A strict weak ordering.
bool SiteCollectionRecordBefore(const SiteCollectionRecord* a, const SiteCollectionRecord* b);
void SortSiteCollectionRecords(std::vector<SiteCollectionRecord*>* records);

}  // namespace itemfs
