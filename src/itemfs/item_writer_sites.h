#pragma once
// The site-collection ("Site") and web ("WebSite") objects of the write
// operation: the one place where the writer hands them to their restores
// (site_restore.h, web_restore.h).
#include <cstdint>

#include "common/engine/records.h"

namespace records {
class SpsObject;
}

namespace itemfs {

struct RestoreObjectContext;

// A "Site" object: the site collection's principals cached, then the site
// collection restored.
int32_t WriteSiteObject(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);
// A "WebSite" object: the web restored.
int32_t WriteWebObject(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

}  // namespace itemfs
