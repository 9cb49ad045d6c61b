// The farm operation that is also exported by name. Until the farm file
// system builds it it gives the generic default of its slot.
#include "frame/generic.h"
#include "frame/tables.h"

extern "C" int32_t SPS2_GetVolb(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  return frame::generic::kDefaults.GetVolb(hand, dblk);
}
