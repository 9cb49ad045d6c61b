// The engine's array of operation tables and the dispatch of the FS_
// functions to the table of a handle's type.
#include <cstdlib>
#include <cstring>

#include "common/engine/fsobject.h"
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "engine/pellcore/internal.h"

namespace {

constexpr const char* kSource = "engine/pellcore/dispatch.cpp";

// Handles keep pointers into this array, so a change to an entry reaches handles already attached
// through it.
_FUNC_LIST g_tables[kFsCodeCount];

// A handle counts as one use of the entry it is attached to, from the
// attach until the handle is freed; a file system that moves the handle to
// another entry moves the use with it.
void AddUse(GENERIC_DLE* d) {
  // The count stops at its maximum instead of wrapping to 0.
  if (d && d->use_count < UINT16_MAX) ++d->use_count;
}
void DropUse(GENERIC_DLE* d) {
  if (d && d->use_count) --d->use_count;
}

// The interface object goes first because its release still needs the handle. The handle came from
// calloc, so it ends with free and no destructor runs for its fields; what it owns has to be
// released here by hand.
void FreeHandle(FSYS_HAND_STRUCT* h) {
  DropUse(h->dle);
  if (h->handleObject) {
    // The slot owns the outermost object; releasing it with the handle clears
    // the slot and destroys the chain behind it.
    FsHandleObject* obj = h->handleObject;
    obj->ReleaseFshObject(h);
    h->handleObject = nullptr;
  }
  FS_FreeOSPathOrNameQueueInHand(h);
  std::free(h->curPath);
  std::free(h->lastError.text);
  delete h->restoreMetadata;
  std::free(h);
}

// After an attach: the type's slot 1 makes the handle's interface object.
void CreateHandleObject(FSYS_HAND_STRUCT* h) {
  // A type without this slot simply gets no object. A failing slot is logged and the attach still
  // stands, so later code can't assume that handleObject is set.
  if (!h->table || !h->table->CreateFshObject) return;
  int32_t st = h->table->CreateFshObject(h);
  if (st != status::kOk)
    QD_Zprintf_2(kSource, 0, "CreateFshObject of file system %u answered %08X", h->fsCode,
                 static_cast<uint32_t>(st));
}

const _FUNC_LIST* TableOfFile(_FILE_HAND_STRUCT* f) {
  return f && f->hand ? f->hand->table : nullptr;
}

}  // namespace

namespace pellcore {

// Copies the table, so the caller's own need not outlive the call. A second registration of the
// same code replaces the first.
bool RegisterFileSystem(uint32_t code, const _FUNC_LIST& table) {
  if (code >= kFsCodeCount) return false;
  std::memcpy(static_cast<void*>(&g_tables[code]), &table, sizeof(_FUNC_LIST));
  return true;
}

void UnregisterFileSystem(uint32_t code) {
  if (code < kFsCodeCount) g_tables[code] = _FUNC_LIST{};
}

// Answers an entry for a code in range even when nothing was registered there, so callers must
// also test the slot they want.
const _FUNC_LIST* TableOf(uint32_t code) { return code < kFsCodeCount ? &g_tables[code] : nullptr; }

}  // namespace pellcore

extern "C" {

// Hands out the live array, not a copy: what a caller writes there changes the dispatch.
int32_t get_func_tabs(_FUNC_LIST** tables) {
  if (!tables) return status::kBadParameter;
  *tables = g_tables;
  return status::kOk;
}

// On success the caller owns the handle and gives it back through FS_DetachDLE; on failure `*out`
// stays null.
int32_t FS_AttachToDLE(FSYS_HAND_STRUCT** out, GENERIC_DLE* dle, QD_CFG* cfg, const char16_t* account,
                       const char16_t* password, uint32_t flags, uint16_t access_mode, void* attach_context,
                       SnapshotVolume* snapshot, uint32_t /*reserved*/, _IPC_HAND* ipc) {
  if (out) *out = nullptr;
  if (!out || !dle) return status::kBadParameter;
  uint32_t code = dle->kind & kDleKindMask;
  const _FUNC_LIST* table = pellcore::TableOf(code);
  if (!table || !table->AttachToDLE) return status::kNotImplemented;

  // Zeroed memory matters: FreeHandle may run before the file system has filled the handle, and
  // then finds null pointers.
  auto* h = static_cast<FSYS_HAND_STRUCT*>(std::calloc(1, sizeof(FSYS_HAND_STRUCT)));
  if (!h) return status::kOutOfMemory;
  h->table = table;
  h->dle = dle;
  h->cfg = cfg;
  h->flags = flags;
  h->accessMode = access_mode;
  h->attachContext = attach_context;
  h->snapshot = snapshot;
  h->ipc = ipc;
  h->fsCode = code;
  // Counted before the type's attach runs, so that FreeHandle takes back exactly this use on
  // failure: 2 becomes 3, then 2 again.
  AddUse(dle);

  int32_t st = table->AttachToDLE(h, dle, account, password);
  // Only negative values are failures; a positive status returns together with a usable handle.
  // The type's DetachDLE is not called here, so a failing attach has to undo its own work.
  if (st < 0) {
    FreeHandle(h);
    return st;
  }
  // The attach may have handed the handle to another table; that table's
  // slot 1 makes the interface object.
  CreateHandleObject(h);
  *out = h;
  return st;
}

// Switches a live handle to another table and, if given, another entry. The handle is not freed on
// failure and keeps the new table and entry; it remains the caller's to detach.
int32_t FS_ReattachDLE(FSYS_HAND_STRUCT* hand, const _FUNC_LIST* table, GENERIC_DLE* dle, const char16_t* account,
                       const char16_t* password) {
  if (!hand || !table) return status::kBadParameter;
  hand->table = table;
  // A null or unchanged entry leaves the counts alone. Moving from an entry with count 1 to one
  // with count 0 leaves them at 0 and 1.
  if (dle && dle != hand->dle) {
    DropUse(hand->dle);
    AddUse(dle);
    hand->dle = dle;
  }
  if (!table->AttachToDLE) return status::kNotImplemented;
  int32_t st = table->AttachToDLE(hand, hand->dle, account, password);
  if (st >= 0) CreateHandleObject(hand);
  return st;
}

// The handle is freed whatever the type answers, even when it has no detach slot, so it must not
// be used after this call.
int32_t FS_DetachDLE(FSYS_HAND_STRUCT* hand, void* arg, void** out) {
  if (!hand) return status::kBadParameter;
  int32_t st = hand->table && hand->table->DetachDLE ? hand->table->DetachDLE(hand, arg, out)
                                                     : status::kNotImplemented;
  FreeHandle(hand);
  return st;
}

// Checks only the handle and the slot; the other arguments reach the file system as given. The
// object and find calls below follow the same pattern.
int32_t FS_OpenObj(FSYS_HAND_STRUCT* hand, _FILE_HAND_STRUCT** out, DBLK* dblk, uint32_t mode) {
  if (!hand) return status::kBadParameter;
  if (!hand->table || !hand->table->OpenObj) return status::kNotImplemented;
  return hand->table->OpenObj(hand, out, dblk, mode);
}

int32_t FS_ReadObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                   STREAM_INFO* header) {
  if (!file || !file->hand) return status::kBadParameter;
  // With the handle already checked, a null here means that it has no table, which is answered as
  // not implemented rather than as a bad parameter.
  const _FUNC_LIST* t = TableOfFile(file);
  if (!t || !t->ReadObj) return status::kNotImplemented;
  return t->ReadObj(file, buffer, size, needed, header);
}

int32_t FS_WriteObj(_FILE_HAND_STRUCT* file, uint8_t* buffer, uint32_t* size, uint32_t* needed,
                    STREAM_INFO* header) {
  if (!file || !file->hand) return status::kBadParameter;
  const _FUNC_LIST* t = TableOfFile(file);
  if (!t || !t->WriteObj) return status::kNotImplemented;
  return t->WriteObj(file, buffer, size, needed, header);
}

int32_t FS_SeekObj(_FILE_HAND_STRUCT* file, uint32_t* position) {
  if (!file || !file->hand) return status::kBadParameter;
  const _FUNC_LIST* t = TableOfFile(file);
  if (!t || !t->SeekObj) return status::kNotImplemented;
  return t->SeekObj(file, position);
}

int32_t FS_CloseObj(_FILE_HAND_STRUCT* file, void** out1, void** out2) {
  if (!file || !file->hand) return status::kBadParameter;
  const _FUNC_LIST* t = TableOfFile(file);
  if (!t || !t->CloseObj) return status::kNotImplemented;
  return t->CloseObj(file, out1, out2);
}

int32_t FS_FindFirstObj(FSYS_HAND_STRUCT* hand, DBLK* dblk, const char16_t* pattern, uint16_t attributes) {
  if (!hand) return status::kBadParameter;
  if (!hand->table || !hand->table->FindFirstObj) return status::kNotImplemented;
  return hand->table->FindFirstObj(hand, dblk, pattern, attributes);
}

int32_t FS_FindNextObj(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  if (!hand) return status::kBadParameter;
  if (!hand->table || !hand->table->FindNextObj) return status::kNotImplemented;
  return hand->table->FindNextObj(hand, dblk);
}

int32_t FS_FindObjClose(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  if (!hand) return status::kBadParameter;
  if (!hand->table || !hand->table->FindClose) return status::kNotImplemented;
  return hand->table->FindClose(hand, dblk);
}

// Returns a size, not a status, so it has no error path: a null handle or an empty slot falls back
// to the generic calculation.
int16_t FS_GetActualSizeDBLK(FSYS_HAND_STRUCT* hand, DBLK* dblk) {
  if (hand && hand->table && hand->table->GetActualSizeDBLK) return hand->table->GetActualSizeDBLK(hand, dblk);
  return GEN_GetActualSizeDBLK(hand, dblk);
}

}  // extern "C"
