// The site-collection and web objects of the write operation.
#include "itemfs/item_writer_sites.h"

#include "itemfs/object_security.h"
#include "itemfs/site_restore.h"
#include "itemfs/web_restore.h"

namespace itemfs {

int32_t WriteSiteObject(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object) {
  PrepareSiteRestore(handle, ctx, object);
  return RestoreSiteCollection(handle, ctx, object);
}

int32_t WriteWebObject(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object) {
  return RestoreWeb(handle, ctx, object);
}

}  // namespace itemfs
