/*
 * Answers lookups from maps that a test fills beforehand. Each method first logs its name and
 * reader, so misses are logged too, then searches by key; the reader pointer is stored but never
 * read through. Searching with find means a miss adds no entry to the map.
 */
#include "support/browse_lookups.h"

#include "common/status.h"

namespace testsupport {

int32_t FixtureLookups::GetWebListTemplateCode(image::FileOps* lists, wview webId) {
  calls.push_back({"GetWebListTemplateCode", lists});
  auto it = templateCodes.find(wstr(webId));
  return it == templateCodes.end() ? 0 : it->second;
}

bool FixtureLookups::GetExternalListInfo(image::FileOps* listsPlus, wview listId, wstr* dataSource,
                                         uint32_t* entityId) {
  calls.push_back({"GetExternalListInfo", listsPlus});
  auto it = externalLists.find(wstr(listId));
  // On a miss both outputs keep the caller's values.
  if (it == externalLists.end()) return false;
  *dataSource = it->second.dataSource;
  *entityId = it->second.entityId;
  return true;
}

int32_t FixtureLookups::PutEventReceivers(image::FileOps* readers, wview hostId, int32_t hostType,
                                          std::vector<records::EventReceiverRecord>* out) {
  calls.push_back({"PutEventReceivers", readers});
  auto it = receivers.find({wstr(hostId), hostType});
  if (it != receivers.end()) {
    for (const Receiver& r : it->second) {
      records::EventReceiverRecord rec;
      rec.Id = r.id;
      rec.HostId = wstr(hostId);
      rec.HostType = hostType;
      rec.EventName = r.eventName;
      rec.Assembly = r.assembly;
      rec.SequenceNumber = r.sequenceNumber;
      if (!r.sourceId.empty()) rec.SourceId.Assign(r.sourceId.data(), r.sourceId.size());
      out->push_back(std::move(rec));
    }
  }
  // The status is the same with or without matching rows, so it does not tell them apart; rows are
  // appended after whatever out already holds.
  return status::kNoMoreObjects;
}

}  // namespace testsupport
