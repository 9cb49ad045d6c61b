// The site-collection and web objects of the write operation.
#include "itemfs/item_writer_sites.h"

#include "common/status.h"

namespace itemfs {

int32_t WriteSiteObject(_FILE_HAND_STRUCT*, RestoreObjectContext*, records::SpsObject*) {
  return status::kNotImplemented;
}

int32_t WriteWebObject(_FILE_HAND_STRUCT*, RestoreObjectContext*, records::SpsObject*) {
  return status::kNotImplemented;
}

}  // namespace itemfs
