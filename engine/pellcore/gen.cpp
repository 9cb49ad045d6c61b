// The generic operations: what the engine does for a slot that a type leaves
// to it. Each is deterministic and noted in the engine's record of generic
// calls (pellcore::GenCalls).
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/pellcore/internal.h"

namespace pellcore::internal {

namespace {
// Supplies default behaviour for file-system operations, working directly on the fields of a DBLK
// or drive-list entry. Operations first note their name in a shared, mutex-guarded log, which
// GenCalls copies out and ClearGenCalls empties. GEN_CreateDBLK and GEN_DupBlk give a block its
// own heap copies of its info buffers, and GEN_ReleaseBlk frees them. The getters copy values out,
// and those taking a size pointer report the bytes needed when the caller's buffer is too small.
struct GenLog {
  std::mutex mu;
  std::vector<std::string> calls;
};
// Built on first use, so a note can be taken at any point of start-up.
GenLog& TheGenLog() {
  static GenLog g;
  return g;
}
constexpr size_t kGenLogLimit = 4096;
}  // namespace

void NoteGen(const char* name) {
  GenLog& g = TheGenLog();
  std::lock_guard<std::mutex> lock(g.mu);
  // At 4096 notes the oldest 2048 are dropped before the new one is added, so a long run keeps its
  // latest calls and the log stays bounded.
  if (g.calls.size() >= kGenLogLimit) g.calls.erase(g.calls.begin(), g.calls.begin() + kGenLogLimit / 2);
  g.calls.emplace_back(name);
}

}  // namespace pellcore::internal

using pellcore::internal::NoteGen;

namespace {

constexpr uint16_t kOutOfMemory16 = 0x8442;     // low half of 0xE0008442, for 16-bit results
constexpr size_t kNameBufferChars = 260;        // ModName without a size pointer

// The DLE's name as text (empty when it has none).
wview DleName(const GENERIC_DLE* d) { return d && d->name ? wview(d->name, text::Length(d->name)) : wview(); }

// Bytes for the text with its terminator: 3 characters give 8.
int16_t ByteSize(size_t chars) { return static_cast<int16_t>((chars + 1) * sizeof(char16_t)); }

// Bytes of a block's OS name as recorded (at least the terminator's 2).
uint16_t OsNameSize(const DBLK* b) { return b->osInfo && b->osInfo->size >= 2 ? b->osInfo->size : 2; }

// Copies `bytes` bytes of the block's OS name and makes sure the text ends
// within `cap` characters.
void CopyOsName(const DBLK* b, char16_t* out, size_t cap_chars) {
  if (!cap_chars) return;
  size_t chars = 0;
  if (b->osInfo && b->osInfo->name) {
    // One character of the capacity is kept for the terminator. A 10-byte name with a capacity of
    // 4 copies min(5, 3) = 3 characters and ends at index 3.
    chars = std::min<size_t>(b->osInfo->size / 2, cap_chars - 1);
    std::memcpy(out, b->osInfo->name, chars * sizeof(char16_t));
  }
  out[chars] = 0;
}

// Null means either nothing to copy or no memory, so callers look at the source pointer and size
// to tell the two apart.
uint8_t* DupBytes(const uint8_t* src, size_t n) {
  if (!src || !n) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(n));
  if (p) std::memcpy(p, src, n);
  return p;
}

}  // namespace

extern "C" {

int32_t GEN_InitFileSys(QD_CFG*) {
  NoteGen("GEN_InitFileSys");
  return status::kOk;
}

// Adds no entries to the list and still reports success.
int32_t GEN_FindDrives(HEAD_DLE*, QD_CFG*) {
  NoteGen("GEN_FindDrives");
  return status::kOk;
}

void GEN_DeInitFileSys() { NoteGen("GEN_DeInitFileSys"); }

int32_t GEN_DeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t /*flags*/) {
  NoteGen("GEN_DeviceDispName");
  if (!dle || !buffer) return status::kBadParameter;
  // The display name wins over the entry's own name when both are set.
  wview name = dle->display_name ? wview(dle->display_name, text::Length(dle->display_name)) : DleName(dle);
  // The size is in bytes and must cover the terminator: "Data" needs 10. A negative size fails the
  // same test, and nothing is written.
  if (size < ByteSize(name.size())) return status::kBufferTooSmall;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  return status::kOk;
}

void GEN_GetVolName(GENERIC_DLE* dle, char16_t* buffer) {
  NoteGen("GEN_GetVolName");
  if (!dle || !buffer) return;
  // The caller sized the buffer with SizeofVolName.
  wview name = DleName(dle);
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
}

// Measures the same name that GEN_GetVolName copies, so the two must stay in step. An unnamed
// entry needs 2 bytes, and a null one answers 0.
int16_t GEN_SizeofVolName(GENERIC_DLE* dle) {
  NoteGen("GEN_SizeofVolName");
  return dle ? ByteSize(DleName(dle).size()) : 0;
}

int32_t GEN_MakePath(char16_t* out, int16_t size, GENERIC_DLE* dle, const char16_t* path, int16_t path_size,
                     const char16_t* name) {
  NoteGen("GEN_MakePath");
  if (!out || !dle || !path) return status::kBadParameter;
  // The entry's name, each component of the path (separated by NUL within
  // its byte size) and the name, joined by backslashes.
  wstr result(DleName(dle));
  // The path size is in bytes; zero or less means no components, leaving just the entry's name and
  // the final name.
  size_t units = path_size > 0 ? static_cast<size_t>(path_size) / 2 : 0;
  size_t i = 0;
  // Empty components are skipped, and the last one may end at the size limit without a NUL. Entry
  // "C:", path "a", NUL, "b", NUL (8 bytes) and name "f" give C:\a\b\f, which needs 18 bytes.
  while (i < units) {
    size_t j = i;
    while (j < units && path[j]) ++j;
    if (j > i) {
      result += u'\\';
      result.append(path + i, j - i);
    }
    i = j + 1;
  }
  if (name && *name) {
    result += u'\\';
    result += text::FromPtr(name);
  }
  // A negative size is ruled out before the cast, which would turn it into a huge one.
  if (size < 0 || static_cast<size_t>(size) < (result.size() + 1) * sizeof(char16_t)) {
    // An empty string is left on failure if there is room for the terminator.
    if (size >= 2) out[0] = 0;
    return status::kBufferTooSmall;
  }
  std::memcpy(out, result.c_str(), (result.size() + 1) * sizeof(char16_t));
  return status::kOk;
}

// Answers 1 without looking at the block; GEN_CompleteBlk accordingly reports zero bytes.
int32_t GEN_IsBlkComplete(FSYS_HAND_STRUCT*, DBLK*) {
  NoteGen("GEN_IsBlkComplete");
  return 1;
}

int32_t GEN_CompleteBlk(FSYS_HAND_STRUCT*, DBLK*, uint8_t*, uint32_t* size, STREAM_INFO*) {
  NoteGen("GEN_CompleteBlk");
  if (size) *size = 0;
  return status::kOk;
}

int32_t GEN_DupBlk(FSYS_HAND_STRUCT* hand, DBLK* source, DBLK* copy) {
  NoteGen("GEN_DupBlk");
  if (!source || !copy) return status::kBadParameter;
  // Copying a block onto itself must stop here, since the steps below would clear its OS name and
  // replace its buffers.
  if (source == copy) return status::kOk;
  // Overwrites the target's pointers without freeing them, so the target must not own buffers or a
  // name at this point.
  std::memcpy(static_cast<void*>(copy), source, sizeof(DBLK));
  // The raw copy shares the source's pointers. This one is cleared so that the name set up below
  // belongs to the copy alone.
  copy->osInfo = nullptr;
  copy->osInfoBuf = DupBytes(source->osInfoBuf, source->osInfoBufSize);
  copy->extInfoBuf = DupBytes(source->extInfoBuf, source->extInfoBufSize);
  // A null duplicate is a failure only when the source had bytes to copy. Both buffers are then
  // dropped, so the copy owns nothing.
  if ((source->osInfoBuf && source->osInfoBufSize && !copy->osInfoBuf) ||
      (source->extInfoBuf && source->extInfoBufSize && !copy->extInfoBuf)) {
    std::free(copy->osInfoBuf);
    std::free(copy->extInfoBuf);
    copy->osInfoBuf = copy->extInfoBuf = nullptr;
    return status::kOutOfMemory;
  }
  if (source->osInfo)
    return FS_SetupOSPathOrNameInDBLK(hand, copy, source->osInfo->name, source->osInfo->size, 0);
  return status::kOk;
}

// Frees what the block holds but not the block itself. Pointers and sizes are cleared, so
// releasing again finds no buffers to free.
void GEN_ReleaseBlk(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  NoteGen("GEN_ReleaseBlk");
  if (!dblk) return;
  FS_ReleaseOSPathOrNameInDBLK(hand, dblk);
  std::free(dblk->osInfoBuf);
  std::free(dblk->extInfoBuf);
  dblk->osInfoBuf = dblk->extInfoBuf = nullptr;
  dblk->osInfoBufSize = dblk->extInfoBufSize = 0;
  dblk->inUse = 0;
}

int32_t GEN_ProcessDDB(FSYS_HAND_STRUCT*, DBLK*) {
  NoteGen("GEN_ProcessDDB");
  return 1;
}

// A nonzero `set` stores the name in the block; zero reads it out. The size is in bytes both ways.
int32_t GEN_ModName(FSYS_HAND_STRUCT* hand, int32_t set, DBLK* dblk, char16_t* name, int16_t* size) {
  NoteGen("GEN_ModName");
  if (!dblk || !name) return status::kBadParameter;
  if (set) {
    // Without a positive size the name must be NUL-terminated, as its length is measured.
    uint16_t bytes = size && *size > 0 ? static_cast<uint16_t>(*size)
                                       : static_cast<uint16_t>(ByteSize(text::Length(name)));
    return FS_SetupOSPathOrNameInDBLK(hand, dblk, name, bytes, 0);
  }
  uint16_t need = OsNameSize(dblk);
  // With no size pointer the buffer is taken to hold 260 characters, and longer names are cut to
  // 259.
  if (!size) {
    CopyOsName(dblk, name, kNameBufferChars);
    return status::kOk;
  }
  // The sign is tested first because -1 would become 65535 as unsigned and pass. On failure the
  // needed size is handed back so the caller can retry.
  if (*size < 0 || static_cast<uint16_t>(*size) < need) {
    *size = static_cast<int16_t>(need);
    return status::kBufferTooSmall;
  }
  CopyOsName(dblk, name, static_cast<size_t>(*size) / 2);
  *size = static_cast<int16_t>(need);
  return status::kOk;
}

int32_t GEN_GetOSName(FSYS_HAND_STRUCT*, DBLK* dblk, char16_t* buffer, uint8_t /*flag*/) {
  NoteGen("GEN_GetOSName");
  if (!dblk || !buffer) return status::kBadParameter;
  // The caller sized the buffer with SizeofOSName.
  CopyOsName(dblk, buffer, OsNameSize(dblk) / 2 + 1);
  return status::kOk;
}

int32_t GEN_GetCdateDBLK(FSYS_HAND_STRUCT*, DBLK* dblk, _DATE_TIME* date) {
  NoteGen("GEN_GetCdateDBLK");
  if (!dblk || !date) return status::kBadParameter;
  *date = dblk->createDate;
  return status::kOk;
}

int32_t GEN_GetMdateDBLK(FSYS_HAND_STRUCT*, DBLK* dblk, _DATE_TIME* date) {
  NoteGen("GEN_GetMdateDBLK");
  if (!dblk || !date) return status::kBadParameter;
  *date = dblk->modifyDate;
  return status::kOk;
}

// The date is input when `set` is nonzero and output otherwise. The access date and both attribute
// operations follow the same pattern.
int32_t GEN_ModBdateDBLK(FSYS_HAND_STRUCT*, int32_t set, DBLK* dblk, _DATE_TIME* date) {
  NoteGen("GEN_ModBdateDBLK");
  if (!dblk || !date) return status::kBadParameter;
  if (set) dblk->backupDate = *date;
  else *date = dblk->backupDate;
  return status::kOk;
}

int32_t GEN_ModAdateDBLK(FSYS_HAND_STRUCT*, int32_t set, DBLK* dblk, _DATE_TIME* date) {
  NoteGen("GEN_ModAdateDBLK");
  if (!dblk || !date) return status::kBadParameter;
  if (set) dblk->accessDate = *date;
  else *date = dblk->accessDate;
  return status::kOk;
}

// A null block answers 0, the same as an empty object.
uint64_t GEN_GetDisplaySizeDBLK(FSYS_HAND_STRUCT*, DBLK* dblk) {
  NoteGen("GEN_GetDisplaySizeDBLK");
  return dblk ? dblk->objSize : 0;
}

int32_t GEN_ModAttrib1DBLK(FSYS_HAND_STRUCT*, int32_t set, DBLK* dblk, uint32_t* attrib) {
  NoteGen("GEN_ModAttrib1DBLK");
  if (!dblk || !attrib) return status::kBadParameter;
  if (set) dblk->attrib1 = *attrib;
  else *attrib = dblk->attrib1;
  return status::kOk;
}

int32_t GEN_ModAttrib2DBLK(FSYS_HAND_STRUCT*, int32_t set, DBLK* dblk, uint32_t* attrib) {
  NoteGen("GEN_ModAttrib2DBLK");
  if (!dblk || !attrib) return status::kBadParameter;
  if (set) dblk->attrib2 = *attrib;
  else *attrib = dblk->attrib2;
  return status::kOk;
}

int32_t GEN_GetFileVerFDB(FSYS_HAND_STRUCT*, DBLK* dblk, uint32_t* version) {
  NoteGen("GEN_GetFileVerFDB");
  if (!dblk || !version) return status::kBadParameter;
  *version = dblk->fileVersion;
  return status::kOk;
}

// Gives the same type whatever the block, which may even be null.
int32_t GEN_GetObjTypeDBLK(FSYS_HAND_STRUCT*, DBLK*, OBJECT_TYPE* type) {
  NoteGen("GEN_GetObjTypeDBLK");
  if (!type) return status::kBadParameter;
  *type = 8;
  return status::kOk;
}

// Answers the recorded OS name size, as GEN_SizeofOSName does; a block without a name gives 2.
int16_t GEN_SizeofName(FSYS_HAND_STRUCT*, DBLK* dblk, uint8_t) {
  NoteGen("GEN_SizeofName");
  return dblk ? static_cast<int16_t>(OsNameSize(dblk)) : 0;
}

int16_t GEN_SizeofOSName(FSYS_HAND_STRUCT*, DBLK* dblk, uint8_t) {
  NoteGen("GEN_SizeofOSName");
  return dblk ? static_cast<int16_t>(OsNameSize(dblk)) : 0;
}

int16_t GEN_SizeofOSInfo(FSYS_HAND_STRUCT*, DBLK* dblk) {
  NoteGen("GEN_SizeofOSInfo");
  return dblk ? static_cast<int16_t>(dblk->osInfoBufSize) : 0;
}

int32_t GEN_GetOS_InfoDBLK(FSYS_HAND_STRUCT*, DBLK* dblk, uint8_t* buffer, int16_t* size) {
  NoteGen("GEN_GetOS_InfoDBLK");
  if (!dblk || !buffer || !size) return status::kBadParameter;
  // A block without an info buffer needs 0 bytes, so any non-negative size succeeds. With 12 bytes
  // recorded and a size of 8, the call fails and sets the size to 12.
  uint16_t need = dblk->osInfoBuf ? dblk->osInfoBufSize : 0;
  if (*size < 0 || static_cast<uint16_t>(*size) < need) {
    *size = static_cast<int16_t>(need);
    return status::kBufferTooSmall;
  }
  if (need) std::memcpy(buffer, dblk->osInfoBuf, need);
  *size = static_cast<int16_t>(need);
  return status::kOk;
}

int16_t GEN_GetActualSizeDBLK(FSYS_HAND_STRUCT*, DBLK*) {
  NoteGen("GEN_GetActualSizeDBLK");
  return static_cast<int16_t>(kDblkSize);
}

uint16_t GEN_CreateDBLK(FSYS_HAND_STRUCT* hand, uint32_t type, _CREATE_DBLK* data) {
  NoteGen("GEN_CreateDBLK");
  if (!data || !data->dblk) return static_cast<uint16_t>(status::kBadParameter16);
  DBLK* b = data->dblk;
  // Old contents are discarded without being freed, so the block must not own anything yet. The
  // zeroed pointers also let GEN_ReleaseBlk clean up a half-built block.
  std::memset(static_cast<void*>(b), 0, sizeof(DBLK));
  // A type of 0 falls back to the one in the data.
  b->blkType = static_cast<uint8_t>(type ? type : data->blkType);
  b->routeCode = data->routeCode;
  std::memcpy(b->typeCode, data->osBytes, sizeof b->typeCode);
  // The counts are tested as signed values, so 0xFFFFFFFF reads as -1 and sets no flag, just like
  // 0.
  if (static_cast<int32_t>(data->attribValue) > 0) b->attribFlags |= 8;
  if (static_cast<int32_t>(data->count92) > 0) b->attribFlags |= 16;
  if (static_cast<int32_t>(data->count96) > 0) b->attribFlags |= 2048;
  b->attrib1 = data->attrib1;
  b->attrib2 = data->attrib2;
  b->objSize = data->objSize;
  b->fileVersion = data->fileVersion;
  b->osId = data->osId;
  // A date that is not supplied stays zero from the clearing above.
  if (data->createDate) b->createDate = *data->createDate;
  if (data->modifyDate) b->modifyDate = *data->modifyDate;
  if (data->accessDate) b->accessDate = *data->accessDate;
  if (data->backupDate) b->backupDate = *data->backupDate;
  b->osInfoBuf = DupBytes(data->osInfo, data->osInfoSize);
  b->extInfoBuf = DupBytes(data->extInfo, data->extInfoSize);
  // As in GEN_DupBlk, a null copy counts as failure only when there were bytes to copy.
  if ((data->osInfo && data->osInfoSize && !b->osInfoBuf) || (data->extInfo && data->extInfoSize && !b->extInfoBuf)) {
    GEN_ReleaseBlk(hand, b);
    return kOutOfMemory16;
  }
  // Sizes are recorded only for buffers that exist, so a size without data becomes 0.
  b->osInfoBufSize = b->osInfoBuf ? data->osInfoSize : 0;
  b->extInfoBufSize = b->extInfoBuf ? data->extInfoSize : 0;
  // Any failure to set up the name is reported as out of memory, whatever the status was.
  if (data->name && FS_SetupOSPathOrNameInDBLK(hand, b, data->name, data->nameSize, 0) != status::kOk) {
    GEN_ReleaseBlk(hand, b);
    return kOutOfMemory16;
  }
  return 0;
}

// Leaves two notes in the log, its own and that of GEN_CreateDBLK; GEN_CreateDDB does the same.
uint16_t GEN_CreateFDB(FSYS_HAND_STRUCT* hand, _GEN_DBLK_DATA* data) {
  NoteGen("GEN_CreateFDB");
  return GEN_CreateDBLK(hand, kBlkFile, data);
}

uint16_t GEN_CreateDDB(FSYS_HAND_STRUCT* hand, _GEN_DBLK_DATA* data) {
  NoteGen("GEN_CreateDDB");
  return GEN_CreateDBLK(hand, kBlkDirectory, data);
}

SPECEXCLRESULT GEN_SpecExcludeObj(FSYS_HAND_STRUCT*, DBLK* first, DBLK* second, uint32_t) {
  NoteGen("GEN_SpecExcludeObj");
  // One flagged block of the two is enough, and a null block counts as not excluded.
  bool excluded = (first && (first->flagWord & kDblkFlagExcluded)) || (second && (second->flagWord & kDblkFlagExcluded));
  return excluded ? 3 : 0;
}

int32_t GEN_FindClose(FSYS_HAND_STRUCT*, DBLK*) {
  NoteGen("GEN_FindClose");
  return status::kOk;
}

int32_t GEN_GetExtendedErrorInfo(FSYS_HAND_STRUCT* hand, FS_EXT_ERR_ACTION* action, uint32_t* number,
                                 char16_t** txt) {
  NoteGen("GEN_GetExtendedErrorInfo");
  if (!hand || !action || !number || !txt) return status::kBadParameter;
  FS_LAST_ERROR& e = hand->lastError;
  // Both fields must be zero for "nothing to report". A message number with status 0 is still
  // handed out and returns 0, so callers must look at the number as well.
  if (e.status == 0 && e.msgNumber == 0) {
    *action = 0;
    *number = 0;
    *txt = nullptr;
    return status::kOk;
  }
  // Reported once: the number and status are cleared, the text stays with
  // the handle (the caller gets the pointer, not a copy).
  *action = static_cast<FS_EXT_ERR_ACTION>(e.action);
  *number = e.msgNumber;
  *txt = e.text;
  // Saved before the fields are cleared, as it is the return value.
  int32_t st = e.status;
  e.status = 0;
  e.msgNumber = 0;
  return st;
}

int32_t GEN_GetVolbNoDevTree(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  NoteGen("GEN_GetVolbNoDevTree");
  if (!dblk) return status::kBadParameter;
  // The name must be released before the block is zeroed, or its pointer would be lost.
  FS_ReleaseOSPathOrNameInDBLK(hand, dblk);
  std::memset(static_cast<void*>(dblk), 0, sizeof(DBLK));
  dblk->blkType = kBlkVolume;
  std::memcpy(dblk->typeCode, "00", 3);
  // Must follow the clearing, which would wipe the offset. GEN_GetVolb reads it back afterwards.
  SetDblkVarAreaOffset(dblk, static_cast<uint16_t>(kDblkVarAreaStart));
  const GENERIC_DLE* dle = hand ? hand->dle : nullptr;
  if (dle && dle->name) {
    wview name = DleName(dle);
    return FS_SetupOSPathOrNameInDBLK(hand, dblk, dle->name, static_cast<uint16_t>(ByteSize(name.size())), 0);
  }
  // A missing handle, or an entry without a name, still gives a valid volume block with no OS
  // name.
  return status::kOk;
}

int32_t GEN_GetVolb(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  NoteGen("GEN_GetVolb");
  // Has to run first: it zeroes the block and sets the variable area offset that the device tree
  // offset is copied from.
  int32_t st = GEN_GetVolbNoDevTree(hand, dblk);
  if (st != status::kOk) return st;
  // The generic volume has no device-name tree: it starts and ends at the
  // beginning of the variable area.
  SetDblkDevTreeOffset(dblk, DblkVarAreaOffset(dblk));
  SetDblkDevTreeLength(dblk, 0);
  return status::kOk;
}

}  // extern "C"

namespace pellcore {

// The copy is made under the lock, so other threads can go on noting calls while the caller reads
// it.
std::vector<std::string> GenCalls() {
  auto& g = internal::TheGenLog();
  std::lock_guard<std::mutex> lock(g.mu);
  return g.calls;
}

void ClearGenCalls() {
  auto& g = internal::TheGenLog();
  std::lock_guard<std::mutex> lock(g.mu);
  g.calls.clear();
}

}  // namespace pellcore
