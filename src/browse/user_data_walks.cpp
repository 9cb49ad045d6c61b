/*
 * Finds and gathers rows of a staged image by moving a shared cursor, the FileOps, whose decoder
 * holds the current row. Item searches and the reply collector start at the list's index node and
 * hop from run to run of its rows; the item and folder collectors start where the caller says.
 * Results stay in the cursor as a saved item position, link lists and relationship queues. SqlData
 * reads whatever row the decoder holds, so a found row must be read before the cursor moves again.
 * The relationship queues and the root-web test use lists in memory and move nothing.
 */
#include "browse/user_data_walks.h"

#include <iterator>
#include <map>
#include <string>

#include "browse/list_lookups.h"
#include "browse/row_walk.h"
#include "common/engine/nistrel.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/record_helpers.h"
#include "image/table_indexes.h"
#include "records/spsobject.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using records::SqlData;

constexpr const char* kSource = "src/browse/user_data_walks.cpp";
constexpr int kListItems = int(image::GuidIndexKind::ListItems);
constexpr size_t kMaxThreadIndexBytes = 512;

// A column's value as u32; a missing column or NULL gives 0.
uint32_t U32(SqlData& row, wview column) { return uint32_t(ColumnInt(row, column)); }

// What one pass of an item search looks for, and what it met.
struct ItemSearch {
  // A view of the caller's upper-case string, which must outlive the search.
  wview listId;  // upper case
  // 0 accepts a row of whatever version.
  uint32_t uiVersion = 0;
  // The row matches on tp_ID, or on this integer column.
  uint32_t wanted = 0;
  wview column = u"tp_ID";
  // The first row read, for the trace.
  bool sawFirst = false;
  // Set once and kept through the retries, since one ItemSearch serves all passes of a call.
  wstr firstListId;
  uint32_t firstId = 0;
};

// NotFound also covers a start that cannot be loaded and the end of the table.
enum class PassEnd { Found, NotFound };

// One pass over the list's runs: from `start` (the node's first location
// when null) through the node's further locations, stopping before the row
// at `stop` when given. On a match the decoder holds the matching row.
PassEnd SearchPass(FileOps& items, const image::GuidRowIndex::Node& node, ItemSearch& s, const RowLocation* start,
                   const RowLocation* stop) {
  SqlData row(items.Reader());
  bool found = false;
  // Returning true stops the walk for three different reasons (stop row, end of run, match); only
  // `found` marks a match.
  auto visit = [&](const RowLocation& at) {
    // The stop row itself is not tested. In the retry after a given start this loses nothing, as
    // the first pass began with that row.
    if (stop && at == *stop) return true;
    const uint32_t key = U32(row, s.column);
    const wstr list = ColumnText(row, u"tp_ListId");
    if (!s.sawFirst) {
      s.sawFirst = true;
      s.firstListId = list;
      s.firstId = U32(row, u"tp_ID");
    }
    if (!text::EqualsI(list, s.listId)) return true;  // the run has ended
    if (key != s.wanted) return false;
    // Another version of the wanted item does not end the search; a later row may hold the asked
    // one.
    if (s.uiVersion != 0 && U32(row, u"tp_UIVersion") != s.uiVersion) return false;
    found = true;
    return true;
  };
  RowLocation from = start ? *start : node.first;
  size_t next = 0;
  for (;;) {
    if (StartAt(items, from) != status::kOk) return PassEnd::NotFound;
    if (WalkRows(items, visit) != status::kOk) return PassEnd::NotFound;  // the table ran out
    if (found) return PassEnd::Found;
    // The decoder still holds the row that ended the walk, so its location tells the stop row from
    // a row of another list. Without this test the pass would go on into runs behind the stop.
    if (stop && image::DecodedRowLocation(*items.RowDecoder()) == *stop) return PassEnd::NotFound;
    // Each further location is used once, which bounds the loop: with one of them, the first run's
    // end takes it and sets next to 1, and the second run's end answers NotFound.
    if (next >= node.further.size()) return PassEnd::NotFound;
    from = node.further[next++];
  }
}

// Runs before the index is consulted, so that a failed search cannot leave the previous item's
// position behind.
void ClearSaved(FileOps& items) {
  image::BrowseCursorState& b = items.Browse();
  b.saved = {};
  b.hasAttachment = 0;
}

// The matching row the decoder holds becomes the saved item position; its
// tp_GUID and tp_ID out.
int32_t TakeFound(FileOps& items, wstr* guidText) {
  // Valid only straight after a pass answered Found, while the decoder is still on the matching
  // row.
  SqlData row(items.Reader());
  const RowLocation at = image::DecodedRowLocation(*items.RowDecoder());
  if (guidText) row.GetColumnAsString(u"tp_GUID", guidText);
  image::BrowseCursorState& b = items.Browse();
  b.saved.file = at.file;
  b.saved.page = at.page;
  b.saved.slot = at.slot;
  b.hasAttachment = uint8_t(U32(row, u"tp_hasAttachment") & 1);
  return ColumnInt(row, u"tp_ID");
}

void TraceNotFound(const char* what, wview listId, uint32_t key, const wstr* guidText, const ItemSearch& s,
                   const image::GuidRowIndex::Node* node) {
  const std::string out = guidText ? text::ToUtf8(*guidText) : std::string();
  QD_Zprintf_2(kSource, 0, "%s failed with %s, %x, %x, %s", what, text::ToUtf8(listId).c_str(), key, 0u,
               out.c_str());
  QD_Zprintf_2(kSource, 0, "  first keys found: %s, %x; page %x, %x", text::ToUtf8(s.firstListId).c_str(),
               s.firstId, node ? node->first.page : 0u, node ? unsigned(node->first.slot) : 0u);
}

// The walk's start for the thread replies and the item searches: the list's
// index node, null when the list is not in the index.
const image::GuidRowIndex::Node* ListNode(FileOps& items, wview upperListId) {
  // A cursor without this index is treated like a list that the index does not hold.
  const image::GuidRowIndex* index = items.GuidIndex(kListItems);
  return index ? index->Find(upperListId) : nullptr;
}

}  // namespace

int32_t SetUserDataItemById(FileOps& items, wview listId, uint32_t itemId, uint32_t uiVersion, wstr* guidText,
                            const RowLocation* at, bool startThere) {
  const wstr upper = FileOps::ToUpper(listId);
  ClearSaved(items);
  // A location with file id 0 counts as not given, so the search covers the whole list.
  const RowLocation* given = at && at->file != 0 ? at : nullptr;
  const image::GuidRowIndex::Node* node = items.RowDecoder() ? ListNode(items, upper) : nullptr;
  ItemSearch s;
  s.listId = upper;
  s.wanted = itemId;
  // The passes of the search and of its two retries.
  struct Pass {
    uint32_t version;
    const RowLocation* start;
    const RowLocation* stop;
  };
  // For version 512 with a start given, the passes are: 512 from the start on, 512 from the list's
  // first row up to the start, then any version over the whole list. Version 0 drops the last one.
  Pass passes[3];
  size_t count = 0;
  passes[count++] = {uiVersion, given && startThere ? given : nullptr, given && !startThere ? given : nullptr};
  if (given && startThere) passes[count++] = {uiVersion, nullptr, given};
  // This pass has neither start nor stop, so it also reaches rows behind `at` that a stopped first
  // pass left out.
  if (uiVersion != 0) passes[count++] = {0, nullptr, nullptr};
  // Without a node no pass runs, and the trace shows empty first keys and page 0.
  for (size_t i = 0; node && i < count; ++i) {
    s.uiVersion = passes[i].version;
    if (SearchPass(items, *node, s, passes[i].start, passes[i].stop) == PassEnd::Found) {
      TakeFound(items, guidText);
      return int32_t(itemId);
    }
  }
  TraceNotFound("SetUserDataItemById", listId, itemId, guidText, s, node);
  return -1;
}

int32_t SetUserDataParentRelationshipItemByIntField(FileOps& items, wview listId, uint32_t value, uint32_t uiVersion,
                                                    wstr* guidText, wview column) {
  const wstr upper = FileOps::ToUpper(listId);
  ClearSaved(items);
  const image::GuidRowIndex::Node* node = items.RowDecoder() ? ListNode(items, upper) : nullptr;
  ItemSearch s;
  s.listId = upper;
  s.wanted = value;
  s.column = column;
  const uint32_t versions[2] = {uiVersion, 0};
  for (size_t i = 0; node && i < (uiVersion != 0 ? 2u : 1u); ++i) {
    s.uiVersion = versions[i];
    // The answer is the row's own tp_ID, not the value searched for: a value of 12 found in item
    // 40 gives 40.
    if (SearchPass(items, *node, s, nullptr, nullptr) == PassEnd::Found) return TakeFound(items, guidText);
  }
  TraceNotFound("SetUserDataParentRelationshipItemByIntField", listId, value, guidText, s, node);
  return -1;
}

namespace {

// A collector's walk from (file, page, slot): the rows that `same` accepts
// go to `take`; at the first other row the cursor moves on to the next data
// page, whose status is the answer (as is that of the move that finds the
// table's end).
template <class Same, class Take>
int32_t CollectRun(FileOps& ops, uint16_t file, uint32_t page, uint16_t slot, Same same, Take take) {
  if (page == 0) return status::kImagePageFailure;
  const int32_t st = StartAt(ops, {file, page, slot});
  if (st != status::kOk) return st;
  bool ended = false;
  const int32_t walked = WalkRows(ops, [&](const RowLocation& at) {
    // The assignment both stops the walk and records that a foreign row, not the table's end,
    // stopped it.
    if (!same()) return ended = true;
    take(at);
    return false;
  });
  // The rest of the current page is passed over: if the run fills slots 4 to 6 and slot 7 differs,
  // three links are taken and slot 8 is not read.
  return ended ? ops.NextDataPage() : walked;
}

}  // namespace

int32_t CollectListItemLinks(FileOps& items, wview listId, wview guidText, uint32_t itemId, uint16_t file,
                             uint32_t page, uint16_t slot) {
  if (page == 0) return status::kImagePageFailure;
  image::GuidLinkList& links = items.Links().listItems;
  // The arguments are not compared with what the links were built for, so the list must be emptied
  // before another item is collected.
  if (!links.Empty()) return status::kOk;
  SqlData row(items.Reader());
  return CollectRun(
      items, file, page, slot,
      [&] {
        // A row without tp_ID is never the item.
        if (!row.FindColumn(u"tp_ID")) return false;
        // All three must match; a row with the same tp_ID but another tp_GUID ends the run.
        return U32(row, u"tp_ID") == itemId && text::EqualsI(ColumnText(row, u"tp_ListId"), listId) &&
               text::EqualsI(ColumnText(row, u"tp_GUID"), guidText);
      },
      [&](const RowLocation& at) { links.PushBack({{}, at}); });
}

int32_t CollectFolderDocumentLinks(FileOps& docs, wview folder, uint16_t file, uint32_t page, uint16_t slot) {
  if (page == 0) return status::kImagePageFailure;
  image::GuidLinkList& links = docs.Links().folderDocuments;
  if (!links.Empty()) return status::kOk;
  SqlData row(docs.Reader());
  // PushFront reverses the order: rows A, B, C become the links C, B, A.
  return CollectRun(
      docs, file, page, slot, [&] { return text::EqualsI(ColumnText(row, u"DirName"), folder); },
      [&](const RowLocation& at) { links.PushFront({{}, at}); });
}

int32_t CollectThreadReplyLinks(FileOps& items, wview listId, wview threadKey) {
  image::GuidLinkList& links = items.Links().threadReplies;
  if (!links.Empty() || threadKey.empty() || !items.RowDecoder()) return status::kOk;
  const wstr upper = FileOps::ToUpper(listId);
  const image::GuidRowIndex::Node* node = ListNode(items, upper);
  if (!node || StartAt(items, node->first) != status::kOk) return status::kOk;
  image::DbPage& decoder = *items.RowDecoder();
  SqlData row(items.Reader());
  size_t next = 0;
  for (;;) {
    // Holds for the last row read on this page, and decides below whether to follow the page chain
    // or jump to the list's next run. A page without rows leaves it false and the chain is
    // followed.
    bool lastOfOtherList = false;
    while (decoder.GetRow(image::DbPage::kAllColumns) == status::kOk) {
      const RowLocation at = image::DecodedRowLocation(decoder);
      lastOfOtherList = !text::EqualsI(ColumnText(row, u"tp_ListId"), upper);
      // The page is still read to its end, because rows of the list may follow on it.
      if (lastOfOtherList) continue;  // only the list's own rows are replies
      wstr key;
      if (items.IsSps2003()) {
        row.GetColumnAsString(u"tp_Ordering", &key);
      } else {
        // One byte more than the limit, so that a value too long is not mistaken for one of
        // exactly 512 bytes. Its key stays empty and the row is dropped below.
        uint8_t bytes[kMaxThreadIndexBytes + 1];
        const uint64_t n = row.GetData(u"tp_ThreadIndex", bytes, sizeof bytes);
        if (n > 0 && n <= kMaxThreadIndexBytes) key = records::BytesToHexString(bytes, int32_t(n));
      }
      // For the thread key "0x01AB", "0x01AB02" is a reply, while "0x01AB" (the item itself) and
      // "0x01AC02" are not. The comparison is exact, including case.
      if (key.size() <= threadKey.size() || wview(key).substr(0, threadKey.size()) != threadKey) continue;
      const auto g = guid::Parse(ColumnText(row, u"tp_GUID"));
      if (g) links.PushFront({guid::ToBytes(*g), at});
    }
    if (lastOfOtherList) {
      if (next >= node->further.size()) return status::kOk;
      // A failed move ends the collection but keeps the links gathered so far.
      if (StartAt(items, node->further[next++]) != status::kOk) return status::kOk;
    } else if (items.NextDataPage() != status::kOk) {
      return status::kOk;
    }
  }
}

int32_t PutJunctions(FileOps& junctions, wview folder, wview leafName, memento* m, wview docId, bool byDocId) {
  if (!m || !junctions.RowDecoder()) return status::kImagePageFailure;
  SqlData row(junctions.Reader());
  // The visitor never stops the walk, so it runs until no row is left; its status is dropped and
  // the records already written count as success.
  WalkRows(junctions, [&](const RowLocation&) {
    const bool match = byDocId ? text::EqualsI(ColumnText(row, u"tp_DocId"), docId)
                               : text::EqualsI(ColumnText(row, u"tp_DirName"), folder) &&
                                     text::EqualsI(ColumnText(row, u"tp_LeafName"), leafName);
    if (match) {
      records::SpsObject o(junctions.Owner(), m, &row);
      o.WriteAudJunction(m);
    }
    return false;
  });
  return status::kOk;
}

int32_t AddRelationshipLink(FileOps& ops, wview guidText, uint16_t file, uint32_t page) {
  if (page == 0) return status::kImagePageFailure;
  const auto g = guid::Parse(guidText);
  if (!g) return kNotAGuidText;
  // Page and slot stay 0 when the decoder holds no page. The `page` argument is only checked
  // against 0 and is not stored.
  RowLocation at{file, 0, 0};
  if (const image::DbPage* d = ops.RowDecoder(); d && d->Page()) {
    at.page = d->Header().PageId();
    // The decoder's slot is already one past the row it decoded: current slot 5 means the row in
    // slot 4.
    at.slot = uint16_t(d->CurrentSlot() - 1);
  }
  ops.Links().relationships.PushBack({guid::ToBytes(*g), at});
  return status::kOk;
}

namespace {

using Relationships = std::multimap<wstr, image::LookupRelationship>;

// Null until the indexes are loaded, which both callers treat as no relationships.
const Relationships* Side(const FileOps& ops, bool lookupSide) {
  const image::TableIndexes* ix = ops.Indexes();
  if (!ix) return nullptr;
  return lookupSide ? ix->lookupsByLookupList.get() : ix->lookupsByList.get();
}

}  // namespace

bool QueueItemRelationships(FileOps& relationships, wstr* key, bool lookupSide) {
  const Relationships* map = Side(relationships, lookupSide);
  // Each side has its own queue, so a walk of one does not disturb the other.
  auto& queue = relationships.Browse().relationshipQueues[lookupSide ? 1 : 0];
  const size_t count = map ? map->count(*key) : 0;
  if (count == 0) {
    key->clear();
    return false;
  }
  // The queue keeps the key and a position, not an iterator, so each read looks the key up again.
  queue.key = *key;
  queue.next = 0;
  queue.end = count;
  return true;
}

int32_t NextItemRelationship(FileOps& relationships, wstr* key, wstr* lookupListId, wstr* other,
                             uint16_t* deleteBehavior, bool lookupSide) {
  const Relationships* map = Side(relationships, lookupSide);
  auto& queue = relationships.Browse().relationshipQueues[lookupSide ? 1 : 0];
  if (!map || queue.next >= queue.end) {
    key->clear();
    return status::kImagePageFailure;
  }
  // The lookup goes by the queued key; *key is not read here, only emptied at the end.
  auto range = map->equal_range(queue.key);
  auto it = range.first;
  // Steps over those already handed out. With three queued, calls read positions 0, 1 and 2, and
  // the fourth fails the test above as next equals end.
  for (size_t i = 0; i < queue.next && it != range.second; ++i) ++it;
  // Guards against a map that now holds fewer entries for the key than were counted at queueing.
  if (it == range.second) {
    key->clear();
    return status::kImagePageFailure;
  }
  const image::LookupRelationship& r = it->second;
  *lookupListId = r.lookupListId;
  *other = lookupSide ? r.listId : r.fieldId;
  *deleteBehavior = r.deleteBehavior;
  ++queue.next;
  return status::kOk;
}

bool IsRootWeb(const FileOps& webs, wview webId) {
  const auto* list = webs.RootWebs();
  if (!list) return false;
  // Unlike the list ids above, the id must match in case too.
  for (const image::RootWeb& w : *list)
    if (w.id == webId) return true;
  return false;
}

}  // namespace browse
