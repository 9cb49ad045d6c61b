// Descriptor blocks, paths and the volume of the browse file system.
#include "browse/grb_blocks.h"
#include "browse/grb_handle.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "browse/browse_tree.h"
#include "browse/grb_attach.h"
#include "common/engine/gen.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/guid.h"
#include "common/status.h"
#include "common/wtext.h"
#include "farm/forward.h"
#include "image/guid_index.h"
#include "image/spspdi_blocks.h"
#include "itemfs/item_identity.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"

namespace browse {
namespace {

using itemfs::V2BContext;

constexpr char16_t kRootPath[] = u"/";
// Counts the terminator: 2 characters of 2 bytes make 4.
constexpr uint16_t kRootPathBytes = sizeof kRootPath;
constexpr uint16_t kCreateRefused = 1;
constexpr uint32_t kPdiHelperMode = 1;
constexpr uint32_t kOpenExistingMode = 1;
// A volume block shown as a directory: the engine's words at 72 and 76.
constexpr uint16_t kVolumeDirWord72 = 0;
constexpr uint16_t kVolumeDirWord76 = 2;

bool InVirtAppMode(const FSYS_HAND_STRUCT* hand) {
  const uint32_t m = VirtAppMode(hand);
  return m == kVirtAppMode5 || m == kVirtAppMode8;
}
bool HasOperationKind(const FSYS_HAND_STRUCT* hand) { return hand && hand->ipc && hand->ipc->kind != 0; }


// Marks whether the directory now current has a thumbnail sub-folder.
void NoteRenditions(FSYS_HAND_STRUCT* hand, wview path) {
  // The flag comes from the browse tree, so without a tree the earlier value stays. Only the low
  // byte of the answer is kept.
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!ctx || !ctx->dirCache) return;
  ctx->WantPictureRenditions = static_cast<uint32_t>(GrbGetDirFlag(ctx->dirCache, path)) & 0xFF;
}

// Lists the directory just entered into a block of its own, which is given
// back before the answer is returned.
int32_t ListIntoScratchBlock(FSYS_HAND_STRUCT* hand) {
  if (!hand->table || !hand->table->FindFirstObj) return status::kNoMoreObjects;
  // The block starts zeroed and is released whatever the listing answers, since the caller wants
  // the status and not the entry.
  std::unique_ptr<DBLK> scratch(new (std::nothrow) DBLK{});
  if (!scratch) return status::kOutOfMemory;
  const int32_t st = hand->table->FindFirstObj(hand, scratch.get(), nullptr, 0);
  SPSV2GRB_ReleaseBlk(hand, scratch.get());
  return st;
}

// Copies the block's OS name (`bytes` of it at most) into `out`, giving a
// directory's stored path back in the engine's NUL-separated form.
void CopyOsName(const DBLK* b, char16_t* out, size_t bytes) {
  // Rounding down to an even count keeps a character from being cut in half: with 7 bytes of room,
  // 6 are copied. The path conversion then counts characters, hence n / 2.
  const size_t n = std::min<size_t>(bytes, b->osInfo->size) & ~size_t{1};
  std::memcpy(out, b->osInfo->name, n);
  if (b->blkType == kBlkDirectory && n >= 2) itemfs::ToEnginePath(out, n / 2);
}

}  // namespace
}  // namespace browse

using namespace browse;

void SPSV2GRB_ReleaseBlk(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!b) return;
  // The owner of a block decides how it is released. Volume blocks go to the engine's generic
  // release. With a linked file system, blocks other than subtypes 1 and 2 are passed on to it,
  // and the rest give up their name and strings here. The type is tested first, so a volume is
  // never passed on.
  if (b->blkType == kBlkVolume) {
    GEN_ReleaseBlk(hand, b);
    return;
  }
  if (hand && hand->linked && b->blkSubType != 1 && b->blkSubType != 2) {
    NestedReleaseBlk(hand->linked, b);
    return;
  }
  if (b->osInfo) FS_ReleaseOSPathOrNameInDBLK(hand, b);
  itemfs::FreeDblkStrings(b);
}

int32_t SPSV2GRB_ChangeDir(FSYS_HAND_STRUCT* hand, const char16_t* path, uint16_t size) {
  if (!hand) return status::kBadParameter;
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (ctx) {
    // The seek index is made at the first directory change and reset at each one, so row positions
    // from the previous directory are not used in the new one. Detach deletes it.
    if (!ctx->seekIndex) ctx->seekIndex = new (std::nothrow) image::RowSeekIndex();
    if (!ctx->seekIndex) return status::kOutOfMemory;
    ctx->seekIndex->Reset();
  }
  int32_t st;
  // The size is in bytes with the terminator, so 2 or less means an empty path, which selects the
  // root.
  if (size <= sizeof(char16_t)) {
    st = FS_SavePath(hand, kRootPath, kRootPathBytes, 0);
    if (st == status::kOk) NoteRenditions(hand, kRootPath);
  } else {
    // The engine's path is converted on a copy: the caller's stays as it is.
    wstr stored;
    try {
      if (!itemfs::StoredPathFrom(path, size, /*keepFirstSlash=*/false, &stored)) return status::kBadParameter;
    } catch (const std::exception&) {
      return status::kOutOfMemory;
    }
    // Four bytes are one character and its terminator, such as "/". Both are copied unchanged in
    // place of the converted form.
    if (size == 2 * sizeof(char16_t)) stored.assign(path, 2);  // one character: as it is
    st = FS_SavePath(hand, stored.c_str(), size, 0);
    // The stored text may include its terminator, so the view for the tree lookup is cut at the
    // first zero character.
    if (st == status::kOk) NoteRenditions(hand, wview(stored.c_str(), text::LengthBounded(stored.c_str(), stored.size())));
  }
  // For this job kind the change also lists the directory, and the listing's status is the answer.
  if (const QD_JOB_RECORD* job = JobRecord(hand); job && job->opKind == kJobKindListOnChange)
    return ListIntoScratchBlock(hand);
  return st;
}

int32_t SPSV2GRB_ChangeToDBLK(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!hand || !b || !b->osInfo || !b->osInfo->name) return status::kBadParameter;
  // The block's name is already in stored form, so it is saved without the conversion that
  // ChangeDir makes.
  const int32_t st = FS_SavePath(hand, b->osInfo->name, b->osInfo->size, 0);
  if (st == status::kOk && CMS_GetProd() != 0) NoteRenditions(hand, itemfs::OsNameOf(b));
  return st;
}

// Setting a name is accepted and ignored. A block without a name leaves the buffer untouched and
// still succeeds.
int32_t SPSV2GRB_ModName(FSYS_HAND_STRUCT* /*hand*/, int32_t set, DBLK* b, char16_t* buffer, int16_t* size) {
  if (set) return status::kOk;
  if (!b || !buffer) return status::kBadParameter;
  if (!b->osInfo || !b->osInfo->name) return status::kOk;
  // Up to and including the terminator, within the caller's buffer when it says how large it is.
  size_t bytes = (itemfs::OsNameOf(b).size() + 1) * sizeof(char16_t);
  // A four-character name needs (4 + 1) * 2 = 10 bytes; a caller's size of 8 limits the copy to 8.
  // A null, zero or negative size sets no limit, so the buffer must then hold the whole name. The
  // size is not written back.
  if (size && *size > 0) bytes = std::min<size_t>(bytes, static_cast<size_t>(*size));
  CopyOsName(b, buffer, bytes);
  return status::kOk;
}

int32_t SPSV2GRB_GetOSName(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, char16_t* buffer, uint8_t /*flag*/) {
  if (!b || !buffer) return status::kBadParameter;
  // No buffer size is passed in, so the caller must provide room for osInfo->size bytes. A volume
  // leaves the buffer untouched.
  if (b->blkType != kBlkVolume && b->osInfo && b->osInfo->name) CopyOsName(b, buffer, b->osInfo->size);
  return status::kOk;
}

int32_t SPSV2GRB_ModAttrib1DBLK(FSYS_HAND_STRUCT* /*hand*/, int32_t set, DBLK* b, uint32_t* attribute) {
  if (!b || !attribute) return status::kBadParameter;
  // A get starts from zero, while a set keeps the caller's bits; in both cases a root block has
  // the root bit added.
  if (!set) *attribute = 0;
  if (b->virtAppRoot || b->rootFlag) *attribute |= kAttrib1Root;
  return status::kOk;
}

int32_t SPSV2GRB_ModAttrib2DBLK(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* b, uint32_t* attribute) {
  if (set) return status::kOk;
  if (!b || !attribute) return status::kBadParameter;
  uint32_t a = b->virtAppDir ? kAttrib2VirtualDir : 0;
  const bool dir = b->blkType == kBlkDirectory;
  const wview name = itemfs::OsNameOf(b);
  // Files get the bit, and so does a directory that has no name or lies deeper: "Lists/Tasks" has
  // it, "Lists" does not.
  if (b->blkType == kBlkFile || (dir && (!b->osInfo || !b->osInfo->name || name.find(u'/') != wview::npos)))
    a |= kAttrib2NotTopDir;
  const QD_JOB_RECORD* job = JobRecord(hand);
  if (dir) {
    // Two separate grounds make a directory browsable: an operation below the root whose job does
    // not have bit 0 set, or a handle attached for browsing.
    if (CurrentPathChars(hand) >= 2 && HasOperationKind(hand) && (!job || !(job->optionByte & 1)))
      a |= kAttrib2Browsable;
    if (hand && (hand->flags & kAttachOpenExisting)) a |= kAttrib2Browsable;
  }
  // The withdrawals follow the grants so that they win: catalog option 22 within an operation, and
  // either virtual-application mode, clear the bit again.
  if (job && job->catalogOption == kCatalogOptionDeep1 && HasOperationKind(hand)) a &= ~kAttrib2Browsable;
  if (InVirtAppMode(hand)) a &= ~kAttrib2Browsable;
  *attribute = a;
  return status::kOk;
}

int16_t SPSV2GRB_SizeofOSInfo(FSYS_HAND_STRUCT* /*hand*/, DBLK* /*b*/) {
  // Tells callers how large a buffer GetOS_InfoDBLK fills, so the two must use the same constant.
  return static_cast<int16_t>(itemfs::kIdentityRecordSize);
}

int32_t SPSV2GRB_GetOS_InfoDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, uint8_t* buffer, int16_t* size) {
  if (!b || !buffer) return status::kBadParameter;
  itemfs::ItemIdentity id;
  // Only the low 16 bits of the kind go into the record: 0x10002 is stored as 2.
  id.kind = static_cast<int16_t>(b->entryKind & 0xFFFF);
  id.uiVersion = static_cast<uint16_t>(b->blkVersion);
  // A GUID text that does not parse gives the zero GUID.
  if (b->blkGuid)
    if (auto g = guid::Parse(wview(b->blkGuid))) id.guid = *g;
  const V2BContext* ctx = itemfs::V2BContextOf(hand);
  id.oldImage = ctx && ctx->userDataMissing ? 1 : 0;
  itemfs::WriteItemIdentity(id, buffer);
  // The size is an output alone and does not limit the write, so the buffer must hold a full
  // identity record beforehand.
  if (size) *size = static_cast<int16_t>(itemfs::kIdentityRecordSize);
  return status::kOk;
}

uint16_t SPSV2GRB_CreateDBLK(FSYS_HAND_STRUCT* hand, uint32_t type, _CREATE_DBLK* data) {
  if (!data || !data->dblk) return kCreateRefused;
  // A name longer than a block takes, or of an odd size, is refused rather than cut.
  if (data->nameSize > itemfs::kMaxItemNameBytes || (data->nameSize & 1) || (data->nameSize && !data->name))
    return kCreateRefused;
  DBLK* b = data->dblk;
  if (!itemfs::FillCreatedBlock(b, type, data)) return kCreateRefused;
  const char16_t* name = data->name ? data->name : u"";
  // Without a name the block gets an empty one, whose size is the 2 bytes of its terminator.
  const uint16_t bytes = data->name ? data->nameSize : sizeof(char16_t);
  if (FS_SetupOSPathOrNameInDBLK(hand, b, name, bytes, 0) != status::kOk) {
    // The block already owns the strings that FillCreatedBlock made, so they are freed before the
    // refusal.
    itemfs::FreeDblkStrings(b);
    return kCreateRefused;
  }
  return 0;
}

uint16_t SPSV2GRB_CreateFDB(FSYS_HAND_STRUCT* hand, _GEN_DBLK_DATA* data) {
  return SPSV2GRB_CreateDBLK(hand, kBlkFile, data);
}

uint16_t SPSV2GRB_CreateDDB(FSYS_HAND_STRUCT* hand, _GEN_DBLK_DATA* data) {
  return SPSV2GRB_CreateDBLK(hand, kBlkDirectory, data);
}

int32_t SPSV2GRB_GetVolb(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!hand || !b) return status::kBadParameter;
  // With a DLE, the volume is the first block stored in the image's bookkeeping. Without one, the
  // block is judged as the caller passed it.
  if (GENERIC_DLE* dle = hand->dle) {
    const char16_t* imageDir = dle->staging_location ? dle->staging_location : u"";
    std::unique_ptr<pdiHelper> helper(new (std::nothrow) pdiHelper(imageDir, kPdiHelperMode));
    if (!helper) return status::kOutOfMemory;
    int32_t st = helper->OpenExisting(kOpenExistingMode);
    uint64_t first = 0;  // from the first stored block
    if (st == status::kOk) st = helper->GetNextDBLK(hand, b, &first);
    if (st != status::kOk) return st;
  }
  // Another kind of block cannot stand for the volume, so it is released before the failure is
  // returned.
  if (b->blkType != kBlkVolume) {
    SPSV2GRB_ReleaseBlk(hand, b);
    return status::kNoPrivateRecord;
  }
  if (!InVirtAppMode(hand)) return status::kOk;
  // In the virtual-application modes the volume is shown as a directory named after the DLE.
  char type[3];
  // The type code is the one thing carried over. It is saved before the release, and the release
  // comes before the memset, which would wipe the pointers it needs.
  std::memcpy(type, b->typeCode, sizeof type);
  GEN_ReleaseBlk(hand, b);
  std::memset(static_cast<void*>(b), 0, sizeof(DBLK));
  std::memcpy(b->typeCode, type, sizeof type);
  b->blkType = kBlkDirectory;
  b->blkSubType = 1;
  b->word72 = kVolumeDirWord72;
  b->word76 = kVolumeDirWord76;
  b->attribFlags = 0;
  b->virtAppRoot = 1;
  b->virtAppDir = 1;
  if (!hand->dle || !hand->dle->name) return status::kBadParameter;
  // One character is held back for the terminator, so the byte count passed on stays within
  // kMaxItemNameBytes.
  const size_t chars = text::LengthBounded(hand->dle->name, itemfs::kMaxItemNameBytes / 2 - 1);
  return FS_SetupOSPathOrNameInDBLK(hand, b, hand->dle->name, static_cast<uint16_t>((chars + 1) * sizeof(char16_t)),
                                    0);
}

int32_t SPSV2GRB_GetVirtualVolumeDetails(FSYS_HAND_STRUCT* hand, void* info, void* length, void* tree) {
  try {
    return image::GetVirtualVolumeDetails("SPSV2GRB_GetVirtualVolumeDetails", hand,
                                          static_cast<VirtualVolumeInfo**>(info), static_cast<uint32_t*>(length),
                                          static_cast<uint8_t**>(tree));
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}
