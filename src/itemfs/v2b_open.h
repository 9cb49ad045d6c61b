#pragma once
// Opening and closing an object of an item-restore (SPSV2B) handle (slots 23
// and 27). Open decides whether the object is to be restored here, takes an
// object block (the handle's preallocated one when it is free, else one of
// its own, each kObjectBlockBytes), and for writing connects the object's own
// SQL client to the target and runs the existence and version checks that
// decide whether the target already holds the object. Close releases what the
// block's context owns and gives the block back.
//
// Every failure after the block was taken gives the block back through the
// close's releases (the object's client disconnected and freed with its
// texts, memento and buffers), except kOpenKeepsBlock, which keeps the block
// for the close. The job's password is deciphered only for the connects and
// wiped afterwards; no log line carries it.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/status.h"

namespace itemfs {

constexpr int32_t kObjectSkipped = status::S(0xE000034F);      // the target holds the object already
constexpr int32_t kSiteNotInCache = status::kSqlFailure;       // 0xE0000351 (message 16063)
constexpr int32_t kObjectNotRestored = status::S(0xE0008485);  // recorded with message 16014
constexpr int32_t kTargetNotAttached = status::S(0xE0008492);
constexpr int32_t kOpenKeepsBlock = status::S(0xE000FE10);     // the block stays taken until the close
constexpr int32_t kOpenRefused = status::kNoPrivateRecord;     // 0xE0008488
constexpr uint32_t kSiteNotInCacheMessage = 16063;
constexpr uint32_t kObjectNotRestoredMessage = 16014;

// The end of an open that took `file`'s block: kObjectNotRestored is
// recorded in the job log, and any failure but kOpenKeepsBlock gives the
// block back (SPSV2B_CloseObj). Answers `result`.
int32_t FinishOpen(FSYS_HAND_STRUCT* handle, _FILE_HAND_STRUCT* file, int32_t result);

}  // namespace itemfs

extern "C" {
fsops::OpenObj_fn SPSV2B_OpenObj;    // slot 23
fsops::CloseObj_fn SPSV2B_CloseObj;  // slot 27
}
