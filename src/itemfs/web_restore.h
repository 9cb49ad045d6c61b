#pragma once
// The restore of a web ("WebSite" objects of the item stream): the previous
// web's pending fix-ups, a redirected restore's place for it, then the web
// found in the target or created by the SharePoint server through the
// request library (a portal area when the object carries a portal
// category), with its metadata, features, navigation and security. A web
// that exists is left as it is; a web of template 35 is not restored.
#include <cstdint>

#include "common/engine/records.h"
#include "common/status.h"

namespace records {
class SpsObject;
}

namespace itemfs {

struct RestoreObjectContext;

constexpr int32_t kWebAimedAtSiteCollection = status::S(0xE00003CC);  // message 16171
constexpr int32_t kWebNotCreated = status::S(0xE0000367);             // message 16086
constexpr int32_t kAreaNotCreated = status::S(0xE0000368);            // message 16087
constexpr uint32_t kMsgWebAimedAtSiteCollection = 16171;
constexpr uint32_t kMsgWebNotCreated = 16086;
constexpr uint32_t kMsgAreaNotCreated = 16087;
constexpr uint32_t kMsgWebSecurity = 16090;
constexpr int32_t kExcludedWebTemplate = 35;

// Restores a "WebSite" object. 0; or the answer of the record made on the
// handle: a failure (the context's failed flag set) or, after a creation,
// the device list's notice.
int32_t RestoreWeb(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

}  // namespace itemfs
