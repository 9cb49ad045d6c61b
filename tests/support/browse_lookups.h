#pragma once
// The browse context's lookups answered from fixtures: template codes by web
// id, external lists by list id, event receivers by host id and type. Each
// call is recorded with the reader it was given.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "itemfs/v2b_context.h"
#include "records/event_receiver.h"

namespace testsupport {

class FixtureLookups : public itemfs::BrowseLookups {
 public:
  struct ExternalList {
    std::u16string dataSource;
    uint32_t entityId = 0;
  };
  // One receiver row as the fixture holds it (its byte fields as vectors).
  struct Receiver {
    std::u16string id, eventName, assembly;
    int32_t sequenceNumber = 0;
    std::vector<uint8_t> sourceId;
  };

  std::map<std::u16string, int32_t> templateCodes;
  std::map<std::u16string, ExternalList> externalLists;
  std::map<std::pair<std::u16string, int32_t>, std::vector<Receiver>> receivers;
  std::vector<std::pair<std::string, const image::FileOps*>> calls;  // name, reader

  int32_t GetWebListTemplateCode(image::FileOps* lists, wview webId) override;
  bool GetExternalListInfo(image::FileOps* listsPlus, wview listId, wstr* dataSource, uint32_t* entityId) override;
  int32_t PutEventReceivers(image::FileOps* readers, wview hostId, int32_t hostType,
                            std::vector<records::EventReceiverRecord>* out) override;
};

}  // namespace testsupport
