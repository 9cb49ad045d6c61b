#pragma once
// The opening steps of the browse file system's find first (slot 30):
// the answers it gives before any directory is listed. The listing itself
// (the browse tree, find next) is built on top of this.
#include <cstdint>

#include "common/engine/records.h"

namespace browse {

// The sleep before a browse of an image still being staged is retried, in
// protocol milliseconds (scaled by platform::Sleep).
constexpr uint32_t kStagingRetrySleepMs = 10000;

// Runs find first's checks that may answer before the listing: the ended
// or empty enumeration, the hand-off root, the image still being staged
// and the refusals below the root. True, with the status in `*answer`,
// when find first answers here; false when the listing is to follow.
bool FindFirstAnswersEarly(FSYS_HAND_STRUCT* hand, DBLK* b, int32_t* answer);

}  // namespace browse
