/*
 * Stateless table entries that work only on what their arguments point to, each accepting null for
 * the pointer it uses.
 */
#include "frame/shared_entries.h"

#include "common/engine/records.h"
#include "common/status.h"
#include "common/wtext.h"

namespace frame {
uint16_t DleNameBytes(const GENERIC_DLE* dle) {
  if (!dle || !dle->name) return 0;
  // The size wraps at 16 bits: three units give 8, but 32767 units make 65536, which returns as 0.
  return static_cast<uint16_t>(2 * (text::Length(dle->name) + 1));
}
}  // namespace frame

namespace {
constexpr uint32_t kHandleCreating = 0x4;
}

int32_t SPS_PDI_CheckNotCreating(FSYS_HAND_STRUCT* hand, DBLK*) {
  if (!hand) return status::kBadParameter;
  if (hand->flags & kHandleCreating) return status::kGeneralFailure;
  return status::kOk;
}

int32_t SPS_PDI_GetCdateDBLK(FSYS_HAND_STRUCT*, DBLK*, _DATE_TIME* date) {
  if (date) date->date_valid = 0;
  return status::kOk;
}

int32_t SPSV2B_ModAttrib1DBLK(FSYS_HAND_STRUCT*, int32_t set, DBLK*, uint32_t* attrib) {
  if (set == 0 && attrib) *attrib = 0;
  return status::kOk;
}
