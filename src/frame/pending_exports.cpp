// The two farm operations that are also exported by name. Until the farm file
// system builds them they give the generic default of their slot.
#include "frame/generic.h"
#include "frame/tables.h"

extern "C" int32_t SPS2_GetVolb(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  return frame::generic::kDefaults.GetVolb(hand, dblk);
}

extern "C" int32_t SPS2_ResolveDeviceName(QD_CFG* cfg, char16_t* device, char16_t* server, int32_t* kind,
                                          int32_t* flags, int32_t* owner_kind, int32_t* dle_type,
                                          uint32_t server_chars, uint32_t device_chars) {
  return frame::generic::kDefaults.ResolveDeviceName(cfg, device, server, kind, flags, owner_kind, dle_type,
                                                     server_chars, device_chars);
}
