// Find first of the browse file system: its opening checks, then the
// browse tree (loaded, or built from the sites and the documents table) and
// the two GUID row indexes of the listing; find next does the rest.
#include "browse/grb_find.h"
#include "browse/grb_handle.h"

#include <cstring>
#include <new>

#include "browse/browse_tree.h"
#include "browse/grb_attach.h"
#include "browse/grb_blocks.h"
#include "browse/list_lookups.h"
#include "image/fileops.h"
#include "sqlclient/odbcclient.h"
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

// The device name as find first roots the tree at it: for a newer schema
// the text after its last '\'.
wview TreeRootName(const FSYS_HAND_STRUCT* hand) {
  wview name = DeviceName(hand->dle);
  if (itemfs::DleOsVersion(hand->dle) != kVersion2003) {
    const size_t slash = name.rfind(u'\\');
    if (slash != wview::npos) name = name.substr(slash + 1);
  }
  return name;
}

namespace {

// The SQL client that holds the documents table's layout and site list;
// null when the cursor has none.
sqlclient::ODBCClient* ClientOf(const image::FileOps* ops) {
  const auto* reader = ops ? dynamic_cast<const image::ClientTableReader*>(ops->Reader()) : nullptr;
  return reader ? dynamic_cast<sqlclient::ODBCClient*>(reader->Client()) : nullptr;
}

// The webs of the site list, one per site not deleted: 0, or
// kDirCacheNoMemory.
int32_t InsertSites(itemfs::V2BContext* ctx, sqlclient::ODBCClient* client) {
  wstr key, url;
  for (uint8_t restart = 1; client->GetNextSite(key, url, restart); restart = 0) {
    // A key that already stands in braces keeps them.
    const wstr braced = !key.empty() && key.front() == u'{' ? key : u"{" + key + u"}";
    if (ctx->isSps2010 && ctx->siteDeletionReader && IsSiteDeleted(*ctx->siteDeletionReader, braced)) continue;
    if (ctx->userDataMissing && !url.empty() && url[0] == u'/') continue;
    // An empty URL path names the root site collection, whose server-relative
    // path is "/": a web named "" would stand for the tree's root itself, so
    // the root would be listed as its own child and the site's rows, placed
    // under that web, could not be reached by any path.
    const wchar* path = url.empty() ? u"/" : url.c_str();
    if (ctx->dirCache->Insert(path, braced.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, 0,
                              uint32_t(itemfs::kKindWeb), 0) == status::kDirCacheNoMemory)
      return status::kDirCacheNoMemory;
  }
  return status::kOk;
}

int32_t FindFirst(FSYS_HAND_STRUCT* hand, DBLK* b) {
  itemfs::V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (ctx) {
    ctx->findPhase = 1;
    ctx->itemsDone = 0;
  }
  int32_t answer = status::kNoMoreObjects;
  if (FindFirstAnswersEarly(hand, b, &answer)) return answer;

  // Each directory starts with an empty queue: what an enumeration left
  // behind when the engine stopped it early is not handed out here.
  ctx->queuePhase = 0;
  ctx->resumePage = 0;
  if (ctx->itemTree) ctx->itemTree->Clear();

  image::FileOps* docs = ctx->documentsReader;
  const image::ImageTableReader* reader = docs ? docs->Reader() : nullptr;
  sqlclient::ODBCClient* client = ClientOf(docs);
  if (!reader || !docs->RowDecoder() || !reader->IndexRecord() || !const_cast<image::ImageTableReader*>(reader)->ColumnList() ||
      !client || !client->siteTree)
    return status::kNoMoreObjects;

  if (!ctx->dirCache) {
    const wstr root(TreeRootName(hand));
    const bool legacy = itemfs::DleOsVersion(hand->dle) == kVersion2003;
    ctx->dirCache = new (std::nothrow) DirCache(u'/', root.c_str(), legacy ? 1 : 0);
    if (!ctx->itemTree) ctx->itemTree = new (std::nothrow) GrbItemTree();
    if (!ctx->dirCache || !ctx->itemTree) return status::kOutOfMemory;
    if (GrbLoadDirCache(ctx->dirCache, ImageDirectoryOf(hand->dle)) != status::kOk) {
      if (InsertSites(ctx, client) != status::kOk) return status::kOutOfMemory;
      GrbBuildDirCache(hand);
    }
    // What the listing looks up: a list's user data rows, a document's versions.
    if (ctx->userDataReader) ctx->userDataReader->BuildGuidIndex(u"tp_ListId", kUserDataListIndex);
    if (ctx->versionsReader) ctx->versionsReader->BuildGuidIndex(u"Id", kVersionsDocumentIndex);
  } else if (!ctx->itemTree) {
    ctx->itemTree = new (std::nothrow) GrbItemTree();
    if (!ctx->itemTree) return status::kOutOfMemory;
  }
  ctx->findFirstChild = 1;
  return SPSV2GRB_FindNextObj(hand, b);
}

}  // namespace
}  // namespace browse

int32_t SPSV2GRB_FindFirstObj(FSYS_HAND_STRUCT* hand, DBLK* b, const char16_t*, uint16_t) {
  if (!hand || !b) return status::kNoMoreObjects;
  try {
    return browse::FindFirst(hand, b);
  } catch (const std::bad_alloc&) {
    return status::kOutOfMemory;
  }
}
