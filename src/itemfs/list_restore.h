#pragma once
// The restore of a list: found in the target web by its title (by its path
// in a restore to a named location), else created through the request
// library with its settings, views or event receivers, content types and
// security; the ids of a created list of a 'G' source are kept in the
// ListIdCache for the web-part fix-ups at detach.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace records {
class SpsObject;
}

namespace itemfs {

struct RestoreObjectContext;

// 0 when the list is there or was created and completed; otherwise the
// answer of the failure recorded on the handle, with the context's failed
// flag set. The caller destroys the record.
int32_t RestoreList(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// Re-creates the list's views (web parts of type 0 or 1 with a display name)
// through the request library and writes their flags and view definitions.
int32_t RestoreListViews(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// The web URL of a 'G' source's list path: the text before the path's last
// '/', without a last segment "Lists" (compared without case); empty for
// "Lists/x" and for a path without '/'.
wstr StagedListWebUrl(wview listPath);

}  // namespace itemfs
