#pragma once
// A list's event receivers and side records from a staged image: the
// receivers of a host read into records through the EventReceivers
// cursor's index, the external-list binding from the AllListsPlus cursor,
// the content-type usage lookup, and the browse context's lookups over
// them (itemfs::BrowseLookups).
#include <cstdint>
#include <vector>

#include "common/wtext.h"
#include "image/fileops.h"
#include "itemfs/v2b_context.h"
#include "records/event_receiver.h"

namespace browse {

using image::FileOps;

// Builds the cursor's EventReceiverIndex once; 0, or kImagePageFailure
// without a row decoder or column list.
int32_t LoadEventReceiverIndex(FileOps& receivers);
// Appends one record per receiver row of the host (HostId exactly) whose
// HostType is the wanted one, in row order: entries of another host type
// are passed over, and only the row at an entry's location is read (a row
// that no longer matches gives no record). A byte column that cannot be
// read stays empty. Always kNoMoreObjects.
int32_t PutEventReceivers(FileOps& receivers, wview hostId, uint32_t hostType,
                          std::vector<records::EventReceiverRecord>* out);
// The list's DataSource and EntityId; false, outputs untouched, without an
// entry.
bool GetExternalListInfo(FileOps& listsPlus, wview listId, wstr* dataSource, uint32_t* entityId);
// Nothing fills a content-type-usage map: always 0, outputs untouched.
int32_t FindContentTypeUsage(FileOps& reader, wview key, wstr* firstText, wstr* keyText, uint32_t* first,
                             uint32_t* second);

// The browse context's lookups over the staged tables' cursors.
class ImageLookups : public itemfs::BrowseLookups {
 public:
  int32_t GetWebListTemplateCode(FileOps* lists, wview webId) override;
  bool GetExternalListInfo(FileOps* listsPlus, wview listId, wstr* dataSource, uint32_t* entityId) override;
  int32_t PutEventReceivers(FileOps* receivers, wview hostId, int32_t hostType,
                            std::vector<records::EventReceiverRecord>* out) override;
};

}  // namespace browse
