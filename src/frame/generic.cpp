/*
 * Supplies the slot defaults that look at their arguments before answering, for use in kDefaults.
 * They either settle the answer here or pass the call on to the engine's GEN_ function, and they
 * keep no state of their own.
 */
#include "frame/generic.h"

#include "common/engine/fsobject.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "frame/shared_entries.h"

namespace frame::generic {

int32_t GetObjTypeDBLK(FSYS_HAND_STRUCT*, DBLK*, OBJECT_TYPE* type) {
  if (!type) return status::kBadParameter;
  *type = 8;
  return status::kOk;
}

int16_t SizeofOSInfo(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  if (!dblk) return 0;
  if (dblk->blkType != kBlkDirectory && dblk->blkType != kBlkFile) return 0;
  return GEN_SizeofOSInfo(hand, dblk);
}

SPECEXCLRESULT SpecExcludeObj(FSYS_HAND_STRUCT* hand, DBLK* first, DBLK* second, uint32_t flags) {
  // A flag on one block is enough, and a null block counts as unflagged; the engine is asked only
  // when neither is flagged.
  if ((first && (first->flagWord & kDblkFlagExcluded)) || (second && (second->flagWord & kDblkFlagExcluded)))
    return 3;
  return GEN_SpecExcludeObj(hand, first, second, flags);
}

uint16_t SizeofDleName(GENERIC_DLE* dle) { return DleNameBytes(dle); }

int32_t ReleaseFshObject(FSYS_HAND_STRUCT* hand) {
  if (!hand) return status::kOk;
  FsHandleObject* object = hand->handleObject;
  // The slot is emptied before the delete, so destructors that look at the handle find no object
  // instead of one half destroyed.
  hand->handleObject = nullptr;
  delete object;
  return status::kOk;
}

int32_t GetDleName(GENERIC_DLE*, char16_t*, uint32_t* size, uint32_t) {
  if (size) *size = 0;
  return status::kOk;
}

int32_t Op86(FSYS_HAND_STRUCT*, void*, void*, uint16_t* value) {
  if (value) *value = 0;
  return status::kOk;
}

FsDleObject* CreateDleObject(uint32_t) { return nullptr; }

}  // namespace frame::generic
