// SPSPDI: walking a staged image's objects through the staging bookkeeping,
// its descriptor blocks, the current directory and the volume details of a
// mounted image.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "common/engine/dorvel.h"
#include "common/engine/fsobject.h"
#include "common/engine/gen.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/spspdi.h"
#include "image/spspdi_blocks.h"
#include "platform/file.h"
#include "platform/lasterror.h"

namespace image {
namespace {

// Shows a staged image to the engine as directories and files. Find-first locates the current
// directory through the staging helper, and find-next goes on from offsets kept in the handle's
// context: files in stored order first, then, once a directory block is met, the child directories
// one by one. Other entry points build, copy, release and query the DBLK descriptors these calls
// fill. Changing directory can hand the handle to another table, which releases the context used
// here. Volume details are put together from the mounter and a length-prefixed file.
constexpr const char* kSource = "src/image/spspdi_blocks.cpp";
constexpr int32_t kNotAnObjectBlock = status::S(0xE000FE02);  // the block is not a directory or file
constexpr uint16_t kStagedDatabaseDle = 16;                   // DLE type of a staged SQL Server database
constexpr uint32_t kAttachOpen = 0x1, kAttachRestore = 0x2;
// The low five bits of opWord3: attach sets them for some restore operations, ChangeDir clears
// them before a hand-off.
constexpr uint32_t kCommStateMask = 0x1F;                     // the handle's communication state bits
constexpr uint32_t kAttribRoot = 0x100000, kAttribVirtDir = 0x20000;
constexpr uint32_t kAttribWholePath = 0x100;
constexpr uint16_t kVolumeAsDirOsKind = 2;
constexpr uint16_t kCreateRefused = 1;
// Counted in bytes, so 1024 UTF-16 units.
constexpr size_t kMaxNameBytes = 2048;

bool IsObjectBlock(const DBLK* b) { return b->blkType == kBlkDirectory || b->blkType == kBlkFile; }

// Null means either nothing to copy or no memory; a caller must look at its source again to tell
// them apart.
uint8_t* DupBytes(const uint8_t* p, size_t n) {
  if (!p || !n) return nullptr;
  auto* q = static_cast<uint8_t*>(std::malloc(n));
  if (q) std::memcpy(q, p, n);
  return q;
}

// Releases a block read from the bookkeeping through the handle's interface
// object when it has one, else through the table's slot 14.
void ReleaseRead(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (hand->handleObject) hand->handleObject->ReleaseBlk(hand, b);
  else if (hand->table && hand->table->ReleaseBlk) hand->table->ReleaseBlk(hand, b);
  else SPS_PDI_ReleaseBlk(hand, b);
}

// A staging position kept in 32 bits.
int32_t Narrow(uint64_t offset, uint32_t* out) {
  // The helper works with 64-bit offsets, the context keeps 32: 0xFFFFFFFF passes, 0x100000000 is
  // refused and leaves *out as it was.
  if (offset > UINT32_MAX) return status::kSizeNarrowing;
  *out = static_cast<uint32_t>(offset);
  return status::kOk;
}

wview CurrentPath(const FSYS_HAND_STRUCT* hand) {
  // curPathSize is in bytes, so half of it bounds the search for the terminator. No path gives an
  // empty view.
  return hand->curPath ? wview(hand->curPath, text::LengthBounded(hand->curPath, hand->curPathSize / 2)) : wview();
}

// The position of the current directory's own block.
int32_t CurrentDirOffset(FSYS_HAND_STRUCT* hand, PdiContext* ctx, uint64_t* offset) {
  const wview path = CurrentPath(hand);
  // The view need not end in a terminator, so a copy supplies one. The length handed on is in
  // bytes and leaves it out.
  const wstr p(path);
  return ctx->helper->ChangeDir(p.c_str(), static_cast<uint32_t>(p.size() * sizeof(char16_t)), offset);
}

// Find next in descend mode: the next child directory of the walked one.
int32_t NextChildDir(FSYS_HAND_STRUCT* hand, PdiContext* ctx, DBLK* b) {
  // The search goes on after childOffset, the last child handed out; 0 there starts with the
  // first. An answer of 0 means no child is left.
  const uint64_t next = ctx->helper->GetNextChildDirOffset(ctx->dirOffset, ctx->childOffset);
  if (next == 0) return status::kNoMoreObjects;
  // GetNextDBLK moves the offset it is given, so it works on a copy: the child's own offset stays
  // in `next`, which the following search needs.
  uint64_t at = next;
  int32_t st = ctx->helper->GetNextDBLK(hand, b, &at);
  if (st != status::kOk) return st;
  // Recorded only after a good read, so a child that could not be read is tried again by the next
  // call. If its offset does not fit, the block just filled must be released.
  if ((st = Narrow(next, &ctx->childOffset)) != status::kOk) {
    ReleaseRead(hand, b);
    return st;
  }
  return status::kOk;
}

// Find next in order: files are answered, volume blocks and objects not for
// here passed over; the first directory ends the files and starts descend mode.
int32_t NextInOrder(FSYS_HAND_STRUCT* hand, PdiContext* ctx, DBLK* b) {
  for (;;) {
    uint64_t at = ctx->enumOffset;
    int32_t st = ctx->helper->GetNextDBLK(hand, b, &at);
    if (st == status::kOk || st == status::kNotOpenedHere) {
      // The position advances for a passed-over object too; otherwise the loop would read the same
      // object again and again.
      if (int32_t n = Narrow(at, &ctx->enumOffset); n != status::kOk) {
        // Only kOk brought a block that needs releasing.
        if (st == status::kOk) ReleaseRead(hand, b);
        return n;
      }
    }
    if (st == status::kNotOpenedHere) continue;
    if (st != status::kOk) return st;
    if (b->blkType == kBlkVolume) {
      ReleaseRead(hand, b);
      continue;
    }
    if (b->blkType == kBlkDirectory) {
      // This block is dropped because NextChildDir reads the child again by its own offset.
      // descendFlag tells this end of the files from the end of the image, since both return
      // kNoMoreObjects.
      ReleaseRead(hand, b);
      ctx->descendFlag = 1;
      ctx->childOffset = 0;
      return status::kNoMoreObjects;
    }
    return status::kOk;
  }
}

void SetLocalDate(_DATE_TIME* d) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The tm fields count years from 1900 and months and weekdays from 0, while _DATE_TIME gets full
  // years and counts from 1: month 0 becomes 1, and Sunday 0 becomes 1.
  localtime_r(&now, &tm);
  *d = _DATE_TIME{1,
                  static_cast<uint16_t>(tm.tm_year + 1900),
                  static_cast<uint16_t>(tm.tm_mon + 1),
                  static_cast<uint16_t>(tm.tm_mday),
                  static_cast<uint16_t>(tm.tm_hour),
                  static_cast<uint16_t>(tm.tm_min),
                  static_cast<uint16_t>(tm.tm_sec),
                  static_cast<uint16_t>(tm.tm_wday + 1)};
}

// Copies `bytes` of the block's OS name into `out`; false when the name does
// not fit in `room` bytes.
bool CopyOsName(const DBLK* b, char16_t* out, size_t room) {
  // A missing name counts as empty and still needs room for its terminator.
  if (!b->osInfo || !b->osInfo->name) {
    if (room < sizeof(char16_t)) return false;
    out[0] = 0;
    return true;
  }
  // An odd size is cut to whole UTF-16 units, 7 to 6. No terminator is added: the copy has one
  // only if the stored size counts it.
  const size_t bytes = b->osInfo->size & ~size_t{1};
  if (bytes > room) return false;
  std::memcpy(out, b->osInfo->name, bytes);
  return true;
}

// The short name of a volume: inside the DLE name's parentheses, without
// leading backslashes, up to the next backslash.
wstr ShortNameOf(wview name) {
  // App(\\HOST\INST) gives \\HOST\INST inside the parentheses, then HOST. Without an opening
  // parenthesis the whole name is used; without a closing one, all that follows the opening.
  size_t open = name.find(u'(');
  wview inner = name;
  if (open != wview::npos) {
    inner = name.substr(open + 1);
    inner = inner.substr(0, inner.find(u')'));
  }
  while (!inner.empty() && inner.front() == u'\\') inner.remove_prefix(1);
  return wstr(inner.substr(0, inner.find(u'\\')));
}

// Closes the file on whichever return leaves the scope; a handle that was never opened is skipped.
struct FileCloser {
  platform::HANDLE h;
  ~FileCloser() {
    if (platform::IsValidHandle(h)) platform::CloseHandle(h);
  }
};

}  // namespace

// True in catalog modes 5 and 8, or for a restore attach whose ipc has a nonzero kind.
bool CatalogsMade(const FSYS_HAND_STRUCT* hand) {
  const uint32_t mode = hand->cfg ? hand->cfg->catalogMode : 0;
  if (mode == 8 || mode == 5) return true;
  return (hand->flags & kAttachRestore) && hand->ipc && hand->ipc->kind != 0;
}

// The outputs are written only at the very end, so a failure leaves them untouched. On success the
// caller owns both results: the info was made with new, the tree with malloc. A failed file access
// returns the platform's error code instead of an engine status.
int32_t GetVirtualVolumeDetails(const char* fn, FSYS_HAND_STRUCT* hand, VirtualVolumeInfo** outInfo,
                                uint32_t* outLength, uint8_t** outTree) {
  if (!hand || !outInfo || !outLength || !outTree) return status::kBadParameter;
  if (!CatalogsMade(hand)) {
    QD_Zprintf_2(kSource, 0, "%s: no virtual volume details as we are not doing catalogs", fn);
    return status::kNoMoreObjects;
  }
  if (!hand->dle || !hand->dle->name) return status::kBadParameter;
  CommonMounter* cm = GlobalMounters::GetMounter();
  if (!cm) {
    QD_Zprintf_2(kSource, 0, "%s: CM is NULL", fn);
    return status::kBadParameter;
  }
  const uint32_t index = cm->GetAppVolumeIndex(hand->dle->name);
  if (index == 0) {
    QD_Zprintf_2(kSource, 0, "%s: Mounter Index is zero", fn);
    return status::kBadParameter;
  }
  // Freed by the unique_ptr on the early returns below, until release() hands it to the caller.
  std::unique_ptr<VirtualVolumeInfo> info(new (std::nothrow) VirtualVolumeInfo());
  if (!info) {
    QD_Zprintf_2(kSource, 0, "%s: Failed to allocate volume information structure", fn);
    return status::kOutOfMemory;
  }
  const wview dleName(hand->dle->name);
  info->shortName = ShortNameOf(dleName);
  info->dleName = wstr(dleName);
  info->type[0] = hand->dle->os_id == '0' ? '0' : 'G';
  info->type[1] = 0;
  if (int32_t st = cm->UpdateVirtVolInfo(index, info.get()); st != status::kOk) return st;

  // Trailing backslashes are stripped next, so that the appended file name follows exactly one.
  wstr path = cm->GetMountPointBase();
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  path += u"\\feedback1.bin";
  FileCloser f{platform::CreateFileW(path.c_str(), platform::GENERIC_READ, platform::FILE_SHARE_READ, nullptr,
                                     platform::OPEN_EXISTING, 0, nullptr)};
  if (!platform::IsValidHandle(f.h)) {
    // Fetched before logging, as a later call may replace the last error.
    const uint32_t err = platform::GetLastError();
    QD_Zprintf_2(kSource, 0, "%s: failed to create file: \"%s\" - err: %d", fn, text::ToUtf8(path).c_str(),
                 static_cast<int>(err));
    return static_cast<int32_t>(err);
  }
  // The length word is the file's own: it is bounded by what the file holds.
  int64_t fileSize = 0;
  uint8_t word[4] = {};
  uint32_t got = 0;
  const bool sized = platform::GetFileSizeEx(f.h, &fileSize);
  if (!platform::ReadFile(f.h, word, sizeof word, &got, nullptr) || got != sizeof word || !sized) {
    // A short read can succeed without setting an error: a 3-byte file gives got = 3. End of file
    // is reported for it instead.
    const uint32_t err = got != sizeof word && sized ? status::win::kHandleEof : platform::GetLastError();
    QD_Zprintf_2(kSource, 0, "%s: failed to read length - err: %d", fn, static_cast<int>(err));
    return static_cast<int32_t>(err);
  }
  // The length is stored lowest byte first: 10 02 00 00 in hex is 0x0210, or 528.
  const uint32_t length = static_cast<uint32_t>(word[0]) | (static_cast<uint32_t>(word[1]) << 8) |
                          (static_cast<uint32_t>(word[2]) << 16) | (static_cast<uint32_t>(word[3]) << 24);
  // Four bytes have been read, so the subtraction does not go below zero. A file of 100 bytes
  // admits lengths up to 96.
  if (static_cast<uint64_t>(length) > static_cast<uint64_t>(fileSize) - sizeof word) {
    QD_Zprintf_2(kSource, 0, "%s: failed to read data - err: %d", fn, static_cast<int>(status::win::kHandleEof));
    return static_cast<int32_t>(status::win::kHandleEof);
  }
  // malloc(0) may return null, which would pass for a lack of memory, so an empty tree gets one
  // byte.
  uint8_t* tree = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  if (!tree) {
    QD_Zprintf_2(kSource, 0, "%s: Failed to allocate device name tree buffer", fn);
    return status::kOutOfMemory;
  }
  if (!platform::ReadFile(f.h, tree, length, &got, nullptr) || got != length) {
    // The error is taken before the tree is freed and the message logged.
    const uint32_t err = got != length ? status::win::kHandleEof : platform::GetLastError();
    std::free(tree);
    QD_Zprintf_2(kSource, 0, "%s: failed to read data - err: %d", fn, static_cast<int>(err));
    return static_cast<int32_t>(err);
  }
  *outLength = length;
  *outTree = tree;
  *outInfo = info.release();
  return status::kOk;
}

}  // namespace image

using namespace image;

int32_t SPS_PDI_DupBlk(FSYS_HAND_STRUCT* hand, DBLK* source, DBLK* copy) {
  // The copy gets its own OS-info and extra-info buffers and OS record.
  return GEN_DupBlk(hand, source, copy);
}

// Volume blocks go to the generic release. Directories and files free their own two buffers and
// the OS name, and are then zeroed so that no freed pointer stays behind. Blocks of other types
// are left as they are.
void SPS_PDI_ReleaseBlk(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!b) return;
  if (b->blkType == kBlkVolume) {
    GEN_ReleaseBlk(hand, b);
  } else if (IsObjectBlock(b)) {
    std::free(b->osInfoBuf);
    std::free(b->extInfoBuf);
    b->osInfoBuf = b->extInfoBuf = nullptr;
    FS_ReleaseOSPathOrNameInDBLK(hand, b);
    std::memset(static_cast<void*>(b), 0, sizeof(DBLK));
  }
}

int32_t SPS_PDI_GetCurrentDDB(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!hand || !b) return status::kBadParameter;
  PdiContext* ctx = ContextOf(hand);
  std::memset(static_cast<void*>(b), 0, sizeof(DBLK));
  int32_t st = status::kOk;
  // Only a staged database attached for opening or restore has a directory block to read from the
  // image; other handles get a block with an empty name.
  if (ctx && hand->dle && hand->dle->type == kStagedDatabaseDle && (hand->flags & (kAttachOpen | kAttachRestore))) {
    uint64_t at = 0;
    st = CurrentDirOffset(hand, ctx, &at);
    if (st == status::kOk) st = ctx->helper->GetNextDBLK(hand, b, &at);
    if (st != status::kOk) return st;
  } else {
    st = FS_SetupOSPathOrNameInDBLK(hand, b, u"", sizeof(char16_t), 0);
    if (st != status::kOk) return st;
  }
  // Set on both routes, so a block read from the image also carries the current local time instead
  // of its stored date.
  b->blkType = kBlkDirectory;
  std::memcpy(b->typeCode, "00", 3);
  SetLocalDate(&b->modifyDate);
  return status::kOk;
}

int32_t SPS_PDI_GetCurrentPath(FSYS_HAND_STRUCT* /*hand*/, char16_t* buffer, int16_t* size) {
  if (!size) return status::kBadParameter;
  // Worked out before *size is overwritten with 2, the bytes of an empty path's terminator.
  const bool fits = *size >= 3 && buffer;
  *size = 2;
  if (!fits) return status::kBufferTooSmall;
  buffer[0] = 0;
  return status::kOk;
}

int32_t SPS_PDI_ChangeDir(FSYS_HAND_STRUCT* hand, const char16_t* path, uint16_t length) {
  if (!hand) return status::kBadParameter;
  // The length is in bytes without a terminator, so it must be even, and the 2 added below must
  // still fit 16 bits: 65532 passes, while 65534 would wrap to 0.
  if ((length & 1) || length > UINT16_MAX - 2 || (length && !path)) return status::kBadParameter;
  // The given bytes with a terminator of our own.
  wstr saved(path ? path : u"", length / 2);
  int32_t st = FS_SavePath(hand, saved.c_str(), static_cast<uint16_t>(length + 2), 0);
  PdiContext* ctx = ContextOf(hand);
  // With even lengths, 3 or more means at least two characters, so an image opened as existing
  // stays here for the root alone. An ipc of kind 2 hands off for any path.
  const bool handOff = (hand->ipc && hand->ipc->kind == 2) || (length >= 3 && ctx && ctx->openMode == 1);
  if (st == status::kOk && handOff) {
    hand->opWord = 0;
    hand->opWord2 = 0;
    hand->opWord3 &= ~kCommStateMask;
    // This releases the context, so `ctx` must not be used afterwards. The change of directory is
    // then repeated on whatever the handle now points to, using the local copy of the path.
    st = SPS_PDI_ReattachDLE(hand);
    if (st != status::kOk) return st;
    if (hand->handleObject) return hand->handleObject->ChangeDir(hand, saved.c_str(), length);
    if (hand->table && hand->table->ChangeDir) return hand->table->ChangeDir(hand, saved.c_str(), length);
    return status::kNotImplemented;
  }
  if (st == status::kOk && ctx && hand->dle && hand->dle->type == kStagedDatabaseDle) {
    uint64_t at = 0;
    st = ctx->helper->ChangeDir(saved.c_str(), length, &at);
    if (st == status::kOk) st = Narrow(at, &ctx->enumOffset);
    return st;
  }
  // Reached without a staged database or context, or when saving the path failed. Up to one
  // character returns the save's status; anything longer is a failure.
  return length > 2 ? status::kGeneralFailure : st;
}

int32_t SPS_PDI_FindFirstObj(FSYS_HAND_STRUCT* hand, DBLK* b, const char16_t* /*pattern*/, uint16_t /*attributes*/) {
  if (!hand || !b) return status::kBadParameter;
  PdiContext* ctx = ContextOf(hand);
  if (!ctx || !ctx->helper) return status::kBadParameter;
  // The walk starts afresh: a descend mode left from an earlier listing would make FindNextObj
  // answer directories at once.
  ctx->descendFlag = 0;
  ctx->enumOffset = 0;
  if (ctx->endFlag) return status::kNoMoreObjects;
  uint64_t at = 0;
  int32_t st = CurrentDirOffset(hand, ctx, &at);
  if (st != status::kOk) return st;
  // Kept before the read below moves `at`; NextChildDir looks for children by this offset.
  if ((st = Narrow(at, &ctx->dirOffset)) != status::kOk) return st;
  // The directory's own block, then its first object: a file, or, when it
  // holds no files, its first child directory.
  st = ctx->helper->GetNextDBLK(hand, b, &at);
  if (st != status::kOk) return st;
  // The directory's own block was read only to step over it.
  ReleaseRead(hand, b);
  if ((st = Narrow(at, &ctx->enumOffset)) != status::kOk) return st;
  st = NextInOrder(hand, ctx, b);
  // When the directory has no files, its first child is answered in this same call. Without
  // descendFlag the image itself has ended.
  if (st == status::kNoMoreObjects && ctx->descendFlag) return NextChildDir(hand, ctx, b);
  return st;
}

int32_t SPS_PDI_FindNextObj(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!hand || !b) return status::kBadParameter;
  PdiContext* ctx = ContextOf(hand);
  if (!ctx || !ctx->helper) return status::kBadParameter;
  // When the files run out during this call it answers kNoMoreObjects; the call after that starts
  // on the child directories.
  return ctx->descendFlag ? NextChildDir(hand, ctx, b) : NextInOrder(hand, ctx, b);
}

int32_t SPS_PDI_ModName(FSYS_HAND_STRUCT* /*hand*/, int32_t /*set*/, DBLK* b, char16_t* buffer, int16_t* size) {
  if (!b || !buffer) return status::kBadParameter;
  if (!IsObjectBlock(b)) return kNotAnObjectBlock;
  // In whole UTF-16 units; a block without OS info needs one, for the terminator.
  const size_t need = b->osInfo ? b->osInfo->size & ~size_t{1} : sizeof(char16_t);
  // A negative size is caught first because it would become huge as size_t. With a null size
  // nothing is checked, and the buffer must hold the whole name.
  if (size && (*size < 0 || static_cast<size_t>(*size) < need)) {
    *size = static_cast<int16_t>(need);
    return status::kBufferTooSmall;
  }
  CopyOsName(b, buffer, need);
  return status::kOk;
}

int32_t SPS_PDI_GetOSName(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, char16_t* buffer, uint8_t /*flag*/) {
  if (!b || !buffer) return status::kBadParameter;
  // No limit is applied, so the caller must bring a buffer large enough for the name. For other
  // block types the buffer is left unwritten.
  if (IsObjectBlock(b)) CopyOsName(b, buffer, SIZE_MAX);
  return status::kOk;
}

int32_t SPS_PDI_GetMdateDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, _DATE_TIME* date) {
  if (!b || !date) return status::kBadParameter;
  *date = b->modifyDate;
  return status::kOk;
}

int32_t SPS_PDI_ModBdateDBLK(FSYS_HAND_STRUCT* /*hand*/, int32_t selector, DBLK* /*b*/, _DATE_TIME* date) {
  // Selector 0 answers an all-zero date; other selectors change nothing and still succeed.
  if (selector == 0 && date) *date = _DATE_TIME{};
  return status::kOk;
}

uint64_t SPS_PDI_GetDisplaySizeDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* b) { return b ? b->objSize : 0; }

// The set argument is ignored: the attribute is only read out, also when the caller asks to set
// it. The same holds for the second attribute below.
int32_t SPS_PDI_ModAttrib1DBLK(FSYS_HAND_STRUCT* /*hand*/, int32_t /*set*/, DBLK* b, uint32_t* attribute) {
  if (!b || !attribute) return status::kBadParameter;
  *attribute = b->attrib1;
  return status::kOk;
}

int32_t SPS_PDI_ModAttrib2DBLK(FSYS_HAND_STRUCT* /*hand*/, int32_t /*set*/, DBLK* b, uint32_t* attribute) {
  if (!b || !attribute) return status::kBadParameter;
  *attribute = b->attrib2;
  return status::kOk;
}

int16_t SPS_PDI_SizeofName(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, uint8_t /*flag*/) {
  if (!b || !IsObjectBlock(b) || !b->osInfo) return 0;
  // The stored byte count as it is, without the rounding to whole units that ModName does.
  return static_cast<int16_t>(b->osInfo->size);
}

int16_t SPS_PDI_SizeofOSInfo(FSYS_HAND_STRUCT* /*hand*/, DBLK* b) {
  return b && b->osInfoBuf ? static_cast<int16_t>(b->osInfoBufSize) : 0;
}

int32_t SPS_PDI_GetOS_InfoDBLK(FSYS_HAND_STRUCT* hand, DBLK* b, uint8_t* buffer, int16_t* size) {
  // The buffer's room in *size; 0xE000FE13 with the size needed when it is smaller.
  return GEN_GetOS_InfoDBLK(hand, b, buffer, size);
}

// Returns 0 for success and kCreateRefused otherwise. Directories and files are built here from
// copies of the caller's data; other kinds go to the generic code. A failure after the block was
// begun releases it, so the caller has nothing to free.
uint16_t SPS_PDI_CreateDBLK(FSYS_HAND_STRUCT* hand, uint32_t kind, _CREATE_DBLK* data) {
  if (!data || !data->dblk) return kCreateRefused;
  if (kind != kBlkDirectory && kind != kBlkFile) return GEN_CreateDBLK(hand, kind, data);
  // A name too long is refused, not cut: a cut name names another object.
  if (data->nameSize > kMaxNameBytes || (data->nameSize && !data->name)) return kCreateRefused;
  DBLK* b = data->dblk;
  // Zeroed first, so that a release after a failure finds null for what was not made yet.
  std::memset(static_cast<void*>(b), 0, sizeof(DBLK));
  b->blkType = static_cast<uint8_t>(kind);
  b->routeCode = data->routeCode;
  std::memcpy(b->typeCode, data->osBytes, sizeof b->typeCode);
  b->osId = data->osId;
  b->attrib1 = data->attrib1;
  b->attrib2 = data->attrib2;
  b->objSize = data->objSize;
  b->fileVersion = data->fileVersion;
  // The cast makes the test signed: 0 and values from 0x80000000 up set no flag.
  if (static_cast<int32_t>(data->attribValue) > 0) b->attribFlags |= 8;
  if (static_cast<int32_t>(data->count92) > 0) b->attribFlags |= 16;
  if (static_cast<int32_t>(data->count96) > 0) b->attribFlags |= 2048;
  if (data->modifyDate) b->modifyDate = *data->modifyDate;
  // Equal sizes mean the given name is already the full one.
  if (kind == kBlkDirectory && data->nameSize == data->fullNameSize) b->attribFlags |= kAttribWholePath;
  if (kind == kBlkFile) {
    if (data->createDate) b->createDate = *data->createDate;
    if (data->accessDate) b->accessDate = *data->accessDate;
    if (data->backupDate) b->backupDate = *data->backupDate;
    b->osInfoBuf = DupBytes(data->osInfo, data->osInfoSize);
    b->extInfoBuf = DupBytes(data->extInfo, data->extInfoSize);
    // A null copy is a failure only where there was something to copy. The release then frees
    // whichever of the two buffers was made.
    if ((data->osInfo && data->osInfoSize && !b->osInfoBuf) || (data->extInfo && data->extInfoSize && !b->extInfoBuf)) {
      SPS_PDI_ReleaseBlk(hand, b);
      return kCreateRefused;
    }
    // The size follows the buffer, so a size is never recorded without one.
    b->osInfoBufSize = b->osInfoBuf ? data->osInfoSize : 0;
    b->extInfoBufSize = b->extInfoBuf ? data->extInfoSize : 0;
  }
  const char16_t* name = data->name ? data->name : u"";
  // A missing name becomes an empty one of 2 bytes, its terminator.
  const uint16_t bytes = data->name ? data->nameSize : sizeof(char16_t);
  if (FS_SetupOSPathOrNameInDBLK(hand, b, name, bytes, 0) != status::kOk) {
    SPS_PDI_ReleaseBlk(hand, b);
    return kCreateRefused;
  }
  return 0;
}

int32_t SPS_PDI_SavePathFromDBLK(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!hand || !b || !b->osInfo || !b->osInfo->name) return status::kBadParameter;
  // The block's size goes on unchanged because names set up here count their terminator, as
  // FS_SavePath is given elsewhere.
  return FS_SavePath(hand, b->osInfo->name, b->osInfo->size, 0);
}

// A fixed answer: neither the handle nor the blocks are looked at.
SPECEXCLRESULT SPS_PDI_SpecExcludeObj(FSYS_HAND_STRUCT*, DBLK*, DBLK*, uint32_t) { return 2; }

// Hands out the block's own buffer, not a copy: it ends with the block's release. Blocks other
// than files give null and still succeed.
int32_t SPS_PDI_GetExtraInfoDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, void** out) {
  if (!b || !out) return status::kBadParameter;
  *out = b->blkType == kBlkFile ? b->extInfoBuf : nullptr;
  return status::kOk;
}

uint16_t SPS_PDI_SizeofExtraInfoDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* b) {
  return b && b->blkType == kBlkFile && b->extInfoBuf ? b->extInfoBufSize : 0;
}

int32_t SPS_PDI_GetVolb(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!hand || !b) return status::kBadParameter;
  PdiContext* ctx = ContextOf(hand);
  if (!ctx || !ctx->helper) return status::kBadParameter;
  // Offset 0 is the start of the image, where the volume block is expected; a block of another
  // type is released and answered with kNoPrivateRecord.
  uint64_t at = 0;
  int32_t st = ctx->helper->GetNextDBLK(hand, b, &at);
  if (st != status::kOk) return st;
  if (b->blkType != kBlkVolume) {
    SPS_PDI_ReleaseBlk(hand, b);
    return status::kNoPrivateRecord;
  }
  const uint32_t mode = hand->cfg ? hand->cfg->catalogMode : 0;
  if (mode != 5 && mode != 8) return status::kOk;
  // In the catalog modes the volume is shown as a directory named after the DLE.
  char os[3];
  // Saved on the side because the release and the zeroing below wipe the block it stands in.
  std::memcpy(os, b->typeCode, sizeof os);
  GEN_ReleaseBlk(hand, b);
  std::memset(static_cast<void*>(b), 0, sizeof(DBLK));
  std::memcpy(b->typeCode, os, sizeof os);
  b->blkType = kBlkDirectory;
  b->word76 = kVolumeAsDirOsKind;
  b->attrib1 = kAttribRoot;
  b->attrib2 = kAttribVirtDir;
  if (!hand->dle || !hand->dle->name) return status::kBadParameter;
  const wview name(hand->dle->name);
  // The size counts the terminator: a name of 5 characters gives (5 + 1) * 2 = 12 bytes.
  return FS_SetupOSPathOrNameInDBLK(hand, b, hand->dle->name,
                                    static_cast<uint16_t>((name.size() + 1) * sizeof(char16_t)), 0);
}

int32_t SPS_PDI_GetVirtualVolumeDetails(FSYS_HAND_STRUCT* hand, void* info, void* length, void* tree) {
  try {
    // The work builds strings, which can throw when memory runs out; the catch turns that into a
    // status, so the engine sees no exception.
    return GetVirtualVolumeDetails("SPS_PDI_GetVirtualVolumeDetails", hand, static_cast<VirtualVolumeInfo**>(info),
                                   static_cast<uint32_t*>(length), static_cast<uint8_t**>(tree));
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}
