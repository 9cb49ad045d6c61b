// Descriptor blocks, names and paths of the item restore file system.
#include "itemfs/v2b_blocks.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/engine/gen.h"
#include "common/engine/pellcore.h"
#include "common/guid.h"
#include "common/status.h"
#include "farm/farm_register.h"
#include "itemfs/item_identity.h"

namespace itemfs {
namespace {

constexpr char16_t kRootPath[] = u"/";
constexpr uint16_t kRootPathBytes = sizeof kRootPath;  // "/" and its terminator: 4 bytes
constexpr uint32_t kHandleCreates = 0x4;                   // the handle's flag word: attached to create
constexpr uint32_t kAttribNotTopDir = 0x4000;
constexpr uint16_t kCreateRefused = 1;                     // slots 52 to 54: the block was not made

// Volume blocks stay out of this test because their copies and releases go through the GEN_ calls,
// which manage engine buffers that item blocks do not keep.
bool IsItemBlock(const DBLK* b) { return b->blkType == kBlkDirectory || b->blkType == kBlkFile; }

// The caller owns the result and releases it with delete[]. An empty view still yields a
// one-character buffer, so null means only that the allocation failed.
char16_t* NewText(wview s) {
  char16_t* p = new (std::nothrow) char16_t[s.size() + 1];
  if (!p) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(char16_t));
  p[s.size()] = 0;
  return p;
}

// Copies the block's OS name (its recorded bytes, terminator included) into
// `out`, turning a directory's stored path back into the engine's form.
void CopyOsNameOut(const DBLK* b, char16_t* out) {
  // Without an OS name the caller's buffer is left as it was, not even terminated.
  if (!b->osInfo || !b->osInfo->name) return;
  const size_t bytes = b->osInfo->size & ~size_t{1};
  std::memcpy(out, b->osInfo->name, bytes);
  // The last character is the terminator and stays out of the conversion. A stored "a/b%c" comes
  // out as "a", a zero, then "b/c".
  if (b->blkType == kBlkDirectory && bytes >= 2) ToEnginePath(out, bytes / 2 - 1);
}

// `text` with every ":major.minor" of the UIVersion removed.
wstr WithoutVersionSuffix(wview text, uint32_t uiVersion) {
  const std::string a = text::FormatA(":%i.%i", static_cast<int>(UiVersionMajor(uiVersion)),
                                      static_cast<int>(UiVersionMinor(uiVersion)));
  const wstr suffix(a.begin(), a.end());
  wstr out(text);
  // The search resumes at the same position because the text after the erased part has moved
  // there, so repeated suffixes go too. With version 2.0, "a.txt:2.0" becomes "a.txt".
  for (size_t at = out.find(suffix); at != wstr::npos; at = out.find(suffix, at)) out.erase(at, suffix.size());
  return out;
}

// Shared by the creation slots. The texts that FillCreatedBlock allocates belong to the block, so
// each later refusal frees them before it returns.
uint16_t CreateBlock(FSYS_HAND_STRUCT* hand, uint32_t type, const _CREATE_DBLK* data) {
  if (!data || !data->dblk) return kCreateRefused;
  // The name is refused, not cut, when it is too long: a cut name names another object.
  if (data->nameSize > kMaxItemNameBytes || (data->nameSize & 1) || (data->nameSize && !data->name))
    return kCreateRefused;
  DBLK* b = data->dblk;
  // This must come before the identity is read: it clears the item area and sets typeCode, which
  // would overwrite the values taken from the identity below.
  if (!FillCreatedBlock(b, type, data)) return kCreateRefused;

  // The name: up to its terminator within the given bytes; a directory in the stored form.
  const size_t chars = data->nameSize / 2;
  // The explicit length keeps zeros inside the name, which separate the components of a directory
  // path.
  wstr name = data->name ? wstr(data->name, chars) : wstr();
  // Conversion precedes the trim, or the name would end at its first separator. The four
  // characters "a", zero, "b", zero become "a/b" and a terminator, and the trim then leaves "a/b".
  if (type == kBlkDirectory && chars > 0) ToStoredPath(name.data(), chars - 1);
  name.resize(text::LengthBounded(name.c_str(), name.size()));

  ItemIdentity id;
  // Items without a readable identity keep the type code that FillCreatedBlock took from osBytes.
  // With one, only typeCode[1] survives from there.
  if (data->osInfo && ReadItemIdentity(data->osInfo, data->osInfoSize, &id)) {
    b->entryKind = static_cast<uint32_t>(static_cast<int32_t>(id.kind));
    b->blkVersion = id.uiVersion;
    b->oldImage = id.oldImage;
    b->typeCode[0] = 'M';
    b->typeCode[2] = 0;
    // Only files get a base name and a GUID text. The version suffix is dropped from the base name
    // alone; the OS name recorded below keeps it.
    if (type == kBlkFile &&
        (!SetDblkString(b, &DBLK::blkBaseName, WithoutVersionSuffix(name, id.uiVersion)) ||
         !SetDblkString(b, &DBLK::blkGuid, guid::ToText(id.guid)))) {
      FreeDblkStrings(b);
      return kCreateRefused;
    }
  }
  // Counted again after the trim, so it can differ from nameSize: smaller when text followed the
  // terminator, two bytes larger when the given name had none.
  const auto bytes = static_cast<uint16_t>((name.size() + 1) * sizeof(char16_t));
  if (FS_SetupOSPathOrNameInDBLK(hand, b, name.c_str(), bytes, 0) != status::kOk) {
    FreeDblkStrings(b);
    return kCreateRefused;
  }
  return 0;
}

uint16_t CreateDatedBlock(FSYS_HAND_STRUCT* hand, uint32_t type, _GEN_DBLK_DATA* data) {
  const uint16_t answer = CreateBlock(hand, type, data);
  if (answer != 0) return answer;
  DBLK* b = data->dblk;
  // Zeroed first, so a missing or invalid modification date leaves a time of all zeros.
  b->objTime = DBLK_TIME{};
  if (const _DATE_TIME* d = data->modifyDate; d && d->date_valid != 0)
    b->objTime = DBLK_TIME{d->year, d->month, d->day, d->hour, d->minute, d->second, 0};
  return 0;
}

}  // namespace

bool FillCreatedBlock(DBLK* b, uint32_t type, const _CREATE_DBLK* data) {
  if (ResetDblkStrings(b) != status::kOk) return false;
  b->blkType = static_cast<uint8_t>(type);
  b->blkSubType = type == kBlkDirectory ? 1 : 2;
  b->word12 = data->word52;
  b->word48 = data->word56;
  b->word64 = data->word64;
  b->word74 = data->word74;
  b->word76 = data->word72;
  // The first two codes are crossed: osBytes[1] goes to position 0 and osBytes[0] to position 1.
  b->typeCode[0] = static_cast<char>(data->osBytes[1]);
  b->typeCode[1] = static_cast<char>(data->osBytes[0]);
  b->typeCode[2] = static_cast<char>(data->osBytes[2]);
  if (data->attribValue) b->attribFlags |= 8;
  if (data->count92) b->attribFlags |= 16;
  if (data->count96) b->attribFlags |= 2048;
  b->objSize = type == kBlkDirectory ? 0 : data->objSize;
  return true;
}

// The text pointers are overwritten without being freed, so the block must own no texts on entry.
// On success every text field holds its own empty string rather than null.
int32_t ResetDblkStrings(DBLK* b) {
  if (!b) return status::kBadParameter;
  std::memset(static_cast<void*>(b), 0, kDblkItemAreaSize);
  b->typeCode[0] = 'M';
  b->typeCode[2] = 0;
  b->blkSubType = 1;
  for (auto field : kDblkStrings) {
    if (!(b->*field = NewText(wview()))) {
      FreeDblkStrings(b);
      return status::kOutOfMemory;
    }
  }
  return status::kOk;
}

// Pointers are nulled after the delete, so a second call on the same block does nothing.
void FreeDblkStrings(DBLK* b) {
  if (!b) return;
  for (auto field : kDblkStrings) {
    delete[] (b->*field);
    b->*field = nullptr;
  }
}

// The new text is allocated before the old one goes. A failure therefore keeps the old value, and
// `value` may even be a view of the text being replaced.
bool SetDblkString(DBLK* b, char16_t* DBLK::*field, wview value) {
  char16_t* p = NewText(value);
  if (!p) return false;
  delete[] (b->*field);
  b->*field = p;
  return true;
}

// The view points into the block's own OS record and is valid only as long as that record. It ends
// at the first zero or at the recorded size, whichever comes first.
wview OsNameOf(const DBLK* b) {
  if (!b || !b->osInfo || !b->osInfo->name) return {};
  const size_t chars = b->osInfo->size / 2;
  return wview(b->osInfo->name, text::LengthBounded(b->osInfo->name, chars));
}

// The engine separates components with zeros, the stored form with '/', so a slash inside a
// component is kept as '%': "a/b", zero, "c" becomes "a%b/c". `chars` must leave out the
// terminator, which would otherwise turn into a '/'.
void ToStoredPath(char16_t* s, size_t chars) {
  for (size_t k = 0; k < chars; ++k) {
    if (s[k] == u'/') s[k] = u'%';
    else if (s[k] == 0) s[k] = u'/';
  }
}

// Each character is tested once in a single pass, so a '/' just restored from '%' is not then
// taken for a separator.
void ToEnginePath(char16_t* s, size_t chars) {
  for (size_t k = 0; k < chars; ++k) {
    if (s[k] == u'/') s[k] = 0;
    else if (s[k] == u'%') s[k] = u'/';
  }
}

// The result has as many characters as the input, terminator included. A null path is accepted
// only with size 0 and gives an empty text.
bool StoredPathFrom(const char16_t* path, size_t size, bool keepFirstSlash, wstr* out) {
  if ((size & 1) || size > kMaxItemNameBytes || (size && !path)) return false;
  const size_t chars = size / 2;
  out->assign(path ? path : u"", chars);
  bool pastFirst = false;
  // The last character, the terminator, is skipped. With keepFirstSlash, slashes before the first
  // zero stay: "/a", zero, "b/c" becomes "/a/b%c"; without it, "%a/b%c".
  for (size_t k = 0; k + 1 < chars; ++k) {
    char16_t& c = (*out)[k];
    if (c == 0) {
      c = u'/';
      pastFirst = true;
    } else if (c == u'/' && (pastFirst || !keepFirstSlash)) {
      c = u'%';
    }
  }
  return true;
}

}  // namespace itemfs

using namespace itemfs;

int32_t SPSV2B_DeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t /*flags*/) {
  if (!dle || !buffer) return status::kBadParameter;
  const wview name = dle->name ? wview(dle->name) : wview();
  const size_t bytes = (name.size() + 1) * sizeof(char16_t);
  // `size` counts bytes with the terminator, so a four-character name needs 10. The negative test
  // comes first because the cast would turn such a size into a huge one.
  if (size < 0 || static_cast<size_t>(size) < bytes) return status::kBufferTooSmall;
  if (!name.empty()) std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
  return status::kOk;
}

// No size is passed, so the buffer must already have room for the whole name and its terminator.
void SPSV2B_GetVolName(GENERIC_DLE* dle, char16_t* buffer) {
  if (!dle || !buffer) return;
  const wview name = dle->name ? wview(dle->name) : wview();
  if (!name.empty()) std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = 0;
}

void SPSV2B_GetInfoCode(FSYS_HAND_STRUCT* /*hand*/, uint16_t /*code*/, void* record) {
  constexpr size_t kInfoCodeAt = 24;  // the record's three-byte code
  if (!record) return;
  // Three bytes are copied: two '0' characters and the terminating zero.
  std::memcpy(static_cast<char*>(record) + kInfoCodeAt, "00", 3);
}

int32_t SPSV2B_DupBlk(FSYS_HAND_STRUCT* hand, DBLK* source, DBLK* copy) {
  if (!source || !copy) return status::kBadParameter;
  if (source == copy) return status::kOk;
  // The copy owns nothing of the source's: its own OS record, its own engine
  // buffers (a volume block's are released with GEN_ReleaseBlk) and texts.
  int32_t st = GEN_DupBlk(hand, source, copy);
  // Done before the status is tested, so that even a failed copy never holds, and later frees,
  // texts belonging to the source.
  for (auto field : kDblkStrings) copy->*field = nullptr;
  if (st != status::kOk || source->blkType == kBlkVolume) return st;
  // Other blocks are released without their engine buffers: the copy keeps none.
  std::free(copy->osInfoBuf);
  std::free(copy->extInfoBuf);
  copy->osInfoBuf = copy->extInfoBuf = nullptr;
  copy->osInfoBufSize = copy->extInfoBufSize = 0;
  if (!IsItemBlock(source)) return st;
  for (auto field : kDblkStrings) {
    const char16_t* s = source->*field;
    // A null text in the source becomes an empty one in the copy. If an allocation fails, the
    // texts made so far and the copy's OS record are both released.
    if (!(copy->*field = NewText(s ? wview(s) : wview()))) {
      FreeDblkStrings(copy);
      FS_ReleaseOSPathOrNameInDBLK(hand, copy);
      return status::kOutOfMemory;
    }
  }
  return status::kOk;
}

// Mirrors the split in SPSV2B_DupBlk. Blocks of other types are left untouched.
void SPSV2B_ReleaseBlk(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!b) return;
  if (b->blkType == kBlkVolume) {
    GEN_ReleaseBlk(hand, b);
  } else if (IsItemBlock(b)) {
    if (b->osInfo) FS_ReleaseOSPathOrNameInDBLK(hand, b);
    FreeDblkStrings(b);
  }
}

// `size` carries the buffer's bytes in and the needed bytes out. A null or short buffer gets
// kBufferTooSmall with the needed size filled in: "/a/b" needs 10.
int32_t SPSV2B_GetCurrentPath(FSYS_HAND_STRUCT* hand, char16_t* buffer, int16_t* size) {
  if (!hand || !size) return status::kBadParameter;
  const wview path = hand->curPath ? wview(hand->curPath, text::LengthBounded(hand->curPath, hand->curPathSize / 2))
                                   : wview();
  const size_t bytes = (path.size() + 1) * sizeof(char16_t);
  if (bytes > INT16_MAX) return status::kBadParameter;
  if (!buffer || *size < 0 || static_cast<size_t>(*size) < bytes) {
    *size = static_cast<int16_t>(bytes);
    return status::kBufferTooSmall;
  }
  // Separators go out as zeros, so the text must be read by its returned size, not up to the first
  // zero.
  for (size_t k = 0; k < path.size(); ++k) buffer[k] = path[k] == u'/' ? char16_t{0} : path[k];
  buffer[path.size()] = 0;
  *size = static_cast<int16_t>(bytes);
  return status::kOk;
}

int32_t SPSV2B_ChangeDir(FSYS_HAND_STRUCT* hand, const char16_t* path, uint16_t size) {
  if (!hand) return status::kBadParameter;
  // Two bytes hold at most a terminator, so an empty path means the root.
  if (size <= 2) return FS_SavePath(hand, kRootPath, kRootPathBytes, 0);
  wstr stored;
  if (!StoredPathFrom(path, size, /*keepFirstSlash=*/true, &stored)) return status::kBadParameter;
  // This matters only for a zero as the single character, which StoredPathFrom would have turned
  // into '/'; a lone '/' was already kept.
  if (size == 2 * sizeof(char16_t)) stored.assign(path, 2);  // one character: as it is
  // The given size still fits because the conversion replaces characters one for one.
  return FS_SavePath(hand, stored.c_str(), size, 0);
}

int32_t SPSV2B_UpperDir(FSYS_HAND_STRUCT* hand) {
  if (!hand) return status::kBadParameter;
  const wview path = hand->curPath ? wview(hand->curPath, text::LengthBounded(hand->curPath, hand->curPathSize / 2))
                                   : wview();
  if (path.empty()) return status::kAlreadyAtRoot;
  if (path == kRootPath) return status::kOk;
  const size_t cut = path.rfind(u'/');
  // A path with no slash, or only a leading one, has the root as its parent: "/a" gives "/", while
  // "/a/b" is cut to "/a" below.
  if (cut == wview::npos || cut == 0) return FS_SavePath(hand, kRootPath, kRootPathBytes, 0);
  const wstr parent(path.substr(0, cut));
  return FS_SavePath(hand, parent.c_str(), static_cast<uint16_t>((parent.size() + 1) * sizeof(char16_t)), 0);
}

int32_t SPSV2B_CheckHandleMode(FSYS_HAND_STRUCT* hand, DBLK* /*b*/) {
  return hand && (hand->flags & kHandleCreates) ? status::kNoMoreObjects : status::kOk;
}

// The buffer must hold the byte count that SPSV2GRB_SizeofName reports. Blocks that are neither
// directory nor file leave it unchanged, and the answer is still kOk.
int32_t SPSV2B_GetOSName(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, char16_t* buffer, uint8_t /*flag*/) {
  if (!b || !buffer) return status::kBadParameter;
  if (IsItemBlock(b)) CopyOsNameOut(b, buffer);
  return status::kOk;
}

int32_t SPSV2GRB_GetMdateDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, _DATE_TIME* date) {
  if (!b || !date) return status::kBadParameter;
  date->date_valid = 1;
  date->year = b->objTime.year;
  date->month = b->objTime.month;
  date->day = b->objTime.day;
  date->hour = b->objTime.hour;
  date->minute = b->objTime.minute;
  date->second = b->objTime.second;
  return status::kOk;
}

uint64_t SPSV2B_GetDisplaySizeDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* b) {
  if (!b || b->blkType == kBlkDirectory) return 0;
  return b->objSize;
}

// Setting is accepted but changes nothing. Reading gives 0 only for a directory whose OS name has
// no '/': "a" gives 0, "a/b" gives kAttribNotTopDir, as do files and a null block.
int32_t SPSV2B_ModAttrib2DBLK(FSYS_HAND_STRUCT* /*hand*/, int32_t set, DBLK* b, uint32_t* attribute) {
  if (set || !attribute) return status::kOk;
  *attribute = b && b->blkType == kBlkDirectory && OsNameOf(b).find(u'/') == wview::npos ? 0 : kAttribNotTopDir;
  return status::kOk;
}

int16_t SPSV2GRB_SizeofName(FSYS_HAND_STRUCT* /*hand*/, DBLK* b, uint8_t /*flag*/) {
  if (!b || !IsItemBlock(b) || !b->osInfo) return 0;
  return static_cast<int16_t>(b->osInfo->size);
}

int16_t SPSV2GRB_GetActualSizeDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* /*b*/) {
  return static_cast<int16_t>(kDblkItemAreaSize);
}

uint16_t SPSV2B_CreateFDB(FSYS_HAND_STRUCT* hand, _GEN_DBLK_DATA* data) {
  return CreateDatedBlock(hand, kBlkFile, data);
}

uint16_t SPSV2B_CreateDDB(FSYS_HAND_STRUCT* hand, _GEN_DBLK_DATA* data) {
  return CreateDatedBlock(hand, kBlkDirectory, data);
}

uint16_t SPSV2B_CreateDBLK(FSYS_HAND_STRUCT* hand, uint32_t type, _CREATE_DBLK* data) {
  try {
    // String building can throw when memory runs out; the slot answers that with a refusal code
    // instead of letting the exception reach the engine.
    return CreateBlock(hand, type, data);
  } catch (const std::exception&) {
    return kCreateRefused;
  }
}

int32_t SPSV2B_ChangeToDBLK(FSYS_HAND_STRUCT* hand, DBLK* b) {
  if (!hand || !b || !b->osInfo || !b->osInfo->name) return status::kBadParameter;
  // A directory's OS name is already in the stored form, so it is saved without the conversion
  // that SPSV2B_ChangeDir makes.
  return FS_SavePath(hand, b->osInfo->name, b->osInfo->size, 0);
}

SPECEXCLRESULT SPSV2GRB_SpecExcludeObj(FSYS_HAND_STRUCT* hand, DBLK* first, DBLK* second, uint32_t flags) {
  return GEN_SpecExcludeObj(hand, first, second, flags);
}

int32_t SPSV2B_GetDleName(GENERIC_DLE* dle, char16_t* buffer, uint32_t* size, uint32_t unused) {
  return SPS2_GetDleName(dle, buffer, size, unused);
}
