#pragma once
// Small entries that several types' tables share (the farm tables take them
// from the other file systems), with their behaviour fixed here.
#include <cstdint>

#include "common/engine/funclist.h"

namespace frame {
// The byte size of an entry's name, the NUL-terminated wide text its name
// field points to, counting the NUL: 2 * (n + 1). 0 without an entry or name.
uint16_t DleNameBytes(const GENERIC_DLE* dle);
}  // namespace frame

// Slot 8 of SPSV2B (a 16-bit signed size) and slot 58 of all five tables
// (unsigned): one function, typed for the slot it is put in.
template <class Size>
Size SPSV2B_SizeofVolName(GENERIC_DLE* dle) {
  return static_cast<Size>(frame::DleNameBytes(dle));
}

// Slot 29 of SPS2SRCH and SPSPDI: 0xE00084AF on a handle whose flag word has
// bit 0x4 (the handle creates), else 0; it looks at nothing else.
fsops::CheckHandleMode_fn SPS_PDI_CheckNotCreating;

// Slot 38 of SPS2SRCH, slot 37 of SPSPDI and SPS2GRB: no date (first word 0), 0.
fsops::GetCdateDBLK_fn SPS_PDI_GetCdateDBLK;

// Slots 42 and 43 of SPS2SRCH, slot 42 of SPSV2B: a get request stores 0 in
// the attribute word, a set request changes nothing; 0.
fsops::ModAttrib1DBLK_fn SPSV2B_ModAttrib1DBLK;
