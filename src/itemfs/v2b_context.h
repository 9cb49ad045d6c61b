#pragma once
// V2BContext: the context block of an item-restore (SPSV2B) or browse
// (SPS2GRB) handle, one block type for both file systems. It is one zeroed
// heap block (calloc), kept in the handle's fsContext from attach to detach
// and released with free; zero-filled memory is an empty context (pointers
// null, flags 0), so the block holds plain data only.
//
// The browse's fields come first: the staged tables' readers (each null
// when its table was not opened; AllListsPlus and EventReceivers are opened
// only for a SharePoint 2010 or 2013 image), the image's version flags (at
// most one set) and the lookups over those readers. The item restore's
// fields follow them.
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace image {
class FileOps;
}
namespace records {
struct EventReceiverRecord;
}

namespace itemfs {

// Lookups over the browse's table readers that the object writers use.
class BrowseLookups {
 public:
  virtual ~BrowseLookups() = default;
  // For the first list of the web (by its tp_WebId, exactly) titled
  // "Donors", "Assets", "Contacts", "Issues" or "Projects": 3, 1, 4, 6 or
  // 5; 0 when the web has none. `lists` reads Lists or AllLists.
  virtual int32_t GetWebListTemplateCode(image::FileOps* lists, wview webId) = 0;
  // The list's DataSource and EntityId from AllListsPlus; false, outputs
  // untouched, when the list has no entry.
  virtual bool GetExternalListInfo(image::FileOps* listsPlus, wview listId, wstr* dataSource,
                                   uint32_t* entityId) = 0;
  // Appends one record per EventReceivers row of the host with that host
  // type; the records belong to the caller. The answer is informative.
  virtual int32_t PutEventReceivers(image::FileOps* receivers, wview hostId, int32_t hostType,
                                    std::vector<records::EventReceiverRecord>* out) = 0;
};

struct V2BContext {
  // ---- the browse file system (SPS2GRB) ----------------------------------------------
  image::FileOps* listsReader;           // Lists, or AllLists
  image::FileOps* websReader;            // Webs, or AllWebs
  image::FileOps* featuresReader;        // Features
  image::FileOps* nameValuePairReader;   // NameValuePair
  image::FileOps* allListsPlusReader;    // AllListsPlus (2010 and 2013 only)
  image::FileOps* eventReceiversReader;  // EventReceivers (2010 and 2013 only)
  uint32_t isSps2010;                    // the image is of a SharePoint 2010 database
  uint32_t isSps2013;                    // ... of a SharePoint 2013 database
  BrowseLookups* lookups;                // over the readers above; not owned by the block
  // ---- the item restore file system (SPSV2B) follows ----------------------------------
};
static_assert(std::is_trivially_copyable_v<V2BContext>, "a zeroed block is an empty context");

// The context of a handle, null when the handle has none.
inline V2BContext* V2BContextOf(const FSYS_HAND_STRUCT* handle) {
  return handle ? static_cast<V2BContext*>(handle->fsContext) : nullptr;
}

}  // namespace itemfs
