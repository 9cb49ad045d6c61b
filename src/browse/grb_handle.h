// What the browse's slots read off a handle and its DLE: the job record,
// the current path's length, the staged image's folder, the catalog mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace browse {

inline const QD_JOB_RECORD* JobRecord(const FSYS_HAND_STRUCT* hand) {
  return hand && hand->cfg ? hand->cfg->jobRecord : nullptr;
}

// Characters of the handle's current path.
inline size_t CurrentPathChars(const FSYS_HAND_STRUCT* hand) {
  return hand && hand->curPath ? text::LengthBounded(hand->curPath, hand->curPathSize / 2) : 0;
}

// The folder of the DLE's staged image; empty when it names none.
inline wview ImageDirectoryOf(const GENERIC_DLE* dle) {
  return dle && dle->staging_location ? wview(dle->staging_location, text::Length(dle->staging_location)) : wview();
}

inline uint32_t VirtAppMode(const FSYS_HAND_STRUCT* hand) { return hand && hand->cfg ? hand->cfg->catalogMode : 0; }

}  // namespace browse
