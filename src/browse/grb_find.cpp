// Find first's opening checks of the browse file system.
#include "browse/grb_find.h"
#include "browse/grb_handle.h"

#include <cstring>

#include "browse/grb_attach.h"
#include "browse/grb_blocks.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "itemfs/v2b_context.h"
#include "platform/clock.h"

namespace browse {
namespace {

constexpr uint32_t kPdiStateQueued = 1;
constexpr uint32_t kPdiStateStaging = 2;


// The root block of a hand-off: the device name, for a 'G' DLE only the
// text after its last '\'.
int32_t HandOffRoot(FSYS_HAND_STRUCT* hand, itemfs::V2BContext* ctx, DBLK* b) {
  std::memset(b, 0, sizeof *b);
  b->blkType = kBlkDirectory;
  b->blkSubType = 1;
  b->typeCode[0] = 'M';
  b->rootFlag = 1;
  wview name = DeviceName(hand->dle);
  if (itemfs::DleOsId(hand->dle) == itemfs::kOsIdStaged) {
    const size_t slash = name.rfind(u'\\');
    if (slash != wview::npos) name = name.substr(slash + 1);
  }
  ctx->rootNameLength = static_cast<uint32_t>(name.size());
  const wstr owned(name);
  return FS_SetupOSPathOrNameInDBLK(hand, b, owned.c_str(), static_cast<uint16_t>((owned.size() + 1) * 2), 0);
}

}  // namespace

bool FindFirstAnswersEarly(FSYS_HAND_STRUCT* hand, DBLK* b, int32_t* answer) {
  itemfs::V2BContext* ctx = hand ? itemfs::V2BContextOf(hand) : nullptr;
  if (!ctx || !b) {
    *answer = status::kNoMoreObjects;
    return true;
  }
  if (ctx->enumerationEnded == 1 || ctx->imageEmpty) {
    *answer = status::kNoMoreObjects;
    return true;
  }
  if (ctx->handOffMode) {
    *answer = CurrentPathChars(hand) > 1 ? status::kNoMoreObjects : HandOffRoot(hand, ctx, b);
    return true;
  }
  const QD_JOB_RECORD* job = JobRecord(hand);
  const wview imageDir = ImageDirectoryOf(hand->dle);
  if (!imageDir.empty() && (!job || job->opKind != kJobKindListOnChange)) {
    const wstr dir(imageDir);
    const uint32_t state = FS_GetPdiState(dir.c_str());
    if (state == kPdiStateQueued) {
      if (FsWorkerQueueManager* queue = FsWorkerQueueManager::GetInstance()) queue->WakeImage(dir.c_str());
    }
    if (state == kPdiStateQueued || state == kPdiStateStaging) {
      if (hand->waitRefusal != 0) {
        *answer = status::kGeneralFailure;
      } else {
        platform::Sleep(kStagingRetrySleepMs);
        *answer = status::kRetryLater;
      }
      return true;
    }
  }
  if (CurrentPathChars(hand) >= 2 && !(job && ((job->optionByte & 1u) || job->catalogOption == kCatalogOptionDeep1))) {
    const uint32_t mode = hand->cfg ? hand->cfg->catalogMode : 0;
    if (hand->ipc && hand->ipc->kind != 0 && !(hand->flags & kAttachOpenExisting) && mode != kVirtAppMode5) {
      *answer = status::kNoMoreObjects;
      return true;
    }
  }
  return false;
}

}  // namespace browse
