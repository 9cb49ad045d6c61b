/*
 * Answers lookups over a staged image's tables from the indexes that a FileOps cursor holds. For
 * event receivers, the index entries of a host are walked, an entry of the wanted host type leads
 * to the row at its stored location, and the columns of that row become one record. The
 * external-list lookup reads no row, because the index entry already carries both answers.
 * ImageLookups offers the same functions through the itemfs interface and turns a null cursor into
 * the empty answer. The receiver index has to be built with LoadEventReceiverIndex first; without
 * it no receiver is found.
 */
#include "browse/event_receivers.h"

#include <cstdlib>

#include "browse/row_walk.h"
#include "common/status.h"
#include "image/table_indexes.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using records::EventReceiverRecord;
using records::SqlData;

// A byte column whole into a record buffer; empty when it cannot be read.
void ReadBytes(FileOps& ops, SqlData& row, wview column, records::RecordBuffer* out) {
  // ReadWholeValue hands over an allocated block, which is freed here once Assign has taken its
  // bytes.
  uint8_t* block = nullptr;
  uint32_t size = 0;
  if (ReadWholeValue(ops, row, column, &block, &size) != status::kOk || !block) return;
  out->Assign(block, size);
  std::free(block);
}

}  // namespace

int32_t LoadEventReceiverIndex(FileOps& receivers) { return receivers.LoadEventReceiverIndex(); }

int32_t PutEventReceivers(FileOps& receivers, wview hostId, uint32_t hostType, std::vector<EventReceiverRecord>* out) {
  const image::TableIndexes* ix = receivers.Indexes();
  if (!ix || !ix->eventReceivers || !out) return status::kNoMoreObjects;
  SqlData row(receivers.Reader());
  // One host can have several receivers, so the whole range of equal keys is walked. An unknown
  // host gives an empty range and leaves the output as it was.
  auto [first, last] = ix->eventReceivers->equal_range(wstr(hostId));
  for (auto it = first; it != last; ++it) {
    const image::EventReceiverEntry& e = it->second;
    // The entry carries its own host type, so a receiver of another type is passed over before its
    // row is read.
    if (e.hostType != hostType) continue;
    if (LoadRow(receivers, e.at) != status::kOk) continue;
    // LoadRow has placed the cursor on the row that the column reads below use. The cast makes the
    // signed column comparable: a stored -1 equals a wanted 0xFFFFFFFF.
    if (ColumnText(row, u"HostId") != hostId || uint32_t(ColumnInt(row, u"HostType")) != hostType) continue;
    EventReceiverRecord r;
    // The Id is taken from the index entry; the other fields come from the loaded row.
    r.Id = e.id;
    r.HostId = ColumnText(row, u"HostId");
    r.HostType = ColumnInt(row, u"HostType");
    r.EventName = ColumnText(row, u"Name");
    r.SiteId = ColumnText(row, u"SiteId");
    r.WebId = ColumnText(row, u"WebId");
    r.ItemId = ColumnText(row, u"ItemId");
    r.DirName = ColumnText(row, u"DirName");
    r.LeafName = ColumnText(row, u"LeafName");
    r.Synchronization = ColumnInt(row, u"Synchronization");
    r.EventType = ColumnInt(row, u"Type");
    r.SequenceNumber = ColumnInt(row, u"SequenceNumber");
    r.SolutionId = ColumnText(row, u"SolutionId");
    r.Assembly = ColumnText(row, u"Assembly");
    r.EventClass = ColumnText(row, u"Class");
    r.Data = ColumnText(row, u"Data");
    r.Filter = ColumnText(row, u"Filter");
    r.SourceType = ColumnInt(row, u"SourceType");
    r.Credential = ColumnInt(row, u"Credential");
    ReadBytes(receivers, row, u"SourceId", &r.SourceId);
    ReadBytes(receivers, row, u"ContextType", &r.ContextType);
    ReadBytes(receivers, row, u"ContextEventType", &r.ContextEventType);
    ReadBytes(receivers, row, u"ContextId", &r.ContextId);
    ReadBytes(receivers, row, u"ContextObjectId", &r.ContextObjectId);
    ReadBytes(receivers, row, u"ContextCollectionId", &r.ContextCollectionId);
    try {
      out->push_back(std::move(r));
    } catch (...) {
      break;  // no memory: the records so far
    }
  }
  return status::kNoMoreObjects;
}

bool GetExternalListInfo(FileOps& listsPlus, wview listId, wstr* dataSource, uint32_t* entityId) {
  const image::TableIndexes* ix = listsPlus.Indexes();
  if (!ix || !ix->externalLists) return false;
  auto it = ix->externalLists->find(wstr(listId));
  if (it == ix->externalLists->end()) return false;
  *dataSource = it->second.dataSource;
  *entityId = it->second.entityId;
  return true;
}

int32_t FindContentTypeUsage(FileOps&, wview, wstr*, wstr*, uint32_t*, uint32_t*) { return 0; }

int32_t ImageLookups::GetWebListTemplateCode(FileOps* lists, wview webId) {
  return lists ? lists->GetWebListTemplateCode(webId) : 0;
}

bool ImageLookups::GetExternalListInfo(FileOps* listsPlus, wview listId, wstr* dataSource, uint32_t* entityId) {
  return listsPlus && browse::GetExternalListInfo(*listsPlus, listId, dataSource, entityId);
}

int32_t ImageLookups::PutEventReceivers(FileOps* receivers, wview hostId, int32_t hostType,
                                        std::vector<EventReceiverRecord>* out) {
  if (!receivers) return status::kNoMoreObjects;
  return browse::PutEventReceivers(*receivers, hostId, uint32_t(hostType), out);
}

}  // namespace browse
