// FS_FshLegacy: each operation calls its slot in the handle's own table (for
// the operations on an open object, the table of the handle the object was
// opened on). "Direct" operations, meant for slots the type fills, give the
// slot's generic default when the slot is empty; none calls through a null
// slot. Also Sps2GrbFsh's factory and SPS2GRB's slot 1.
#include <atomic>
#include <cstring>
#include <new>
#include <string_view>

#include "common/engine/nistrel.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "frame/fsh_objects.h"
#include "frame/generic.h"
#include "itemfs/v2b_context.h"

namespace {

using frame::generic::kDefaults;

// Returns void so it can stand before the comma in "return Bad(139), 0" or be returned directly
// from a void method. The numbers are fixed literals that name the check in the log.
void Bad(int line) {
  QD_Zprintf_2(frame::kFshLegacySource, 0, "FS_FshLegacy: Bad Parameter at line number %d", line);
}

// The handle's table's slot, or null (no handle, no table, empty slot).
template <auto Slot>
auto SlotOf(const FSYS_HAND_STRUCT* handle) {
  // Each step is tested before the next is followed, so a null handle, a handle without a table
  // and an empty slot all end as a null function pointer. Callers need just one test.
  return handle && handle->table ? handle->table->*Slot : nullptr;
}
// The same for the handle an open object was opened on.
template <auto Slot>
auto FileSlotOf(const _FILE_HAND_STRUCT* fh) {
  // fh->hand needs no test here, because SlotOf accepts a null handle.
  return fh ? SlotOf<Slot>(fh->hand) : nullptr;
}

// Narrowed to the return type of GetActualSizeDBLK, which answers it for an empty slot. The block
// size therefore has to stay within 32767.
constexpr int16_t kDblkBytes = static_cast<int16_t>(kDblkSize);

}  // namespace

// Calls the slot when filled, else answers `empty`.
#define FSH_CALL_OR(Slot, empty, ...)                              \
  do {                                                             \
    if (auto fn = SlotOf<&_FUNC_LIST::Slot>(handle)) return fn(__VA_ARGS__); \
    return empty;                                                  \
  } while (0)
// Calls the slot, or its generic default when the slot is empty.
#define FSH_DIRECT(Slot, ...) FSH_CALL_OR(Slot, kDefaults.Slot(__VA_ARGS__), __VA_ARGS__)
// Relies on a parameter named fh in the method that uses it, just as FSH_CALL_OR relies on one
// named handle. These macros return on both paths, so code placed after them in a method would
// never run.
#define FSH_FILE_DIRECT(Slot, ...)                                 \
  do {                                                             \
    if (auto fn = FileSlotOf<&_FUNC_LIST::Slot>(fh)) return fn(__VA_ARGS__); \
    return kDefaults.Slot(__VA_ARGS__);                            \
  } while (0)

// Answers without looking at the handle's table, unlike nearly all the operations that follow.
int32_t FS_FshLegacy::Initialize(FSYS_HAND_STRUCT*) { return status::kOk; }

// Arguments aren't checked or logged here. A null handle simply has no slot and answers
// kNotImplemented, while a null dle, account or password is passed to the slot as it is.
int32_t FS_FshLegacy::AttachToDLE(FSYS_HAND_STRUCT* handle, GENERIC_DLE* dle, const char16_t* account,
                                  const char16_t* password) {
  FSH_CALL_OR(AttachToDLE, status::kNotImplemented, handle, dle, account, password);
}

int32_t FS_FshLegacy::DetachDLE(FSYS_HAND_STRUCT* handle, void* arg, void** out) {
  FSH_CALL_OR(DetachDLE, status::kNotImplemented, handle, arg, out);
}

// The table's slot runs first, while handleObject still points at this object; then the pointer is
// cleared and the object deletes itself. With a null handle no slot is called and the answer is
// kOk, which is the case when FS_FshGen's destructor releases a chained object.
int32_t FS_FshLegacy::ReleaseFshObject(FSYS_HAND_STRUCT* handle) {
  // Kept in a local because the object's members are gone after the delete. A failing status from
  // the slot is reported, but doesn't stop the object from being destroyed.
  int32_t answer = status::kOk;
  if (handle) {
    if (auto fn = SlotOf<&_FUNC_LIST::ReleaseFshObject>(handle)) answer = fn(handle);
    handle->handleObject = nullptr;
  }
  delete this;
  return answer;
}

// Nothing is answered, so an empty slot can't be noticed by the caller: the record just keeps its
// old contents.
void FS_FshLegacy::GetInfoCode(FSYS_HAND_STRUCT* handle, uint16_t code, void* record) {
  if (!handle || !record) return Bad(119);
  if (auto fn = SlotOf<&_FUNC_LIST::GetInfoCode>(handle)) fn(handle, code, record);
}

// Null arguments are stopped before the table is looked at, so neither the slot nor the generic
// default sees them. They answer 0, not a status.
int32_t FS_FshLegacy::IsBlkComplete(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(139), 0;
  FSH_DIRECT(IsBlkComplete, handle, dblk);
}

int32_t FS_FshLegacy::CompleteBlk(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint8_t* buffer, uint32_t* size,
                                  STREAM_INFO* header) {
  if (!handle || !dblk || !header) return Bad(156), status::kBadParameter;
  FSH_DIRECT(CompleteBlk, handle, dblk, buffer, size, header);
}

int32_t FS_FshLegacy::DupBlk(FSYS_HAND_STRUCT* handle, DBLK* source, DBLK* copy) {
  if (!handle || !source || !copy) return Bad(173), status::kBadParameter;
  FSH_DIRECT(DupBlk, handle, source, copy);
}

// The macro's return statements also work in this void method, since C++ lets a void function
// return a void expression.
void FS_FshLegacy::ReleaseBlk(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(188);
  FSH_DIRECT(ReleaseBlk, handle, dblk);
}

// An empty slot answers a plain 1 here. The generic default in kDefaults isn't consulted, unlike
// with the neighbouring block operations.
int32_t FS_FshLegacy::ProcessDDB(FSYS_HAND_STRUCT* handle, DBLK* dblk) { FSH_CALL_OR(ProcessDDB, 1, handle, dblk); }

int32_t FS_FshLegacy::GetCurrentDDB(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(217), status::kBadParameter;
  FSH_DIRECT(GetCurrentDDB, handle, dblk);
}

int32_t FS_FshLegacy::GetCurrentPath(FSYS_HAND_STRUCT* handle, char16_t* buffer, int16_t* size) {
  if (!handle || !buffer) return Bad(232), status::kBadParameter;
  FSH_DIRECT(GetCurrentPath, handle, buffer, size);
}

// No null checks: with a null handle the lookup finds no slot and the call goes to
// kDefaults.ChangeDir with that null handle. The same holds for the other unchecked operations
// built on FSH_DIRECT, such as OpenObj and FindNextObj.
int32_t FS_FshLegacy::ChangeDir(FSYS_HAND_STRUCT* handle, const char16_t* path, uint16_t size) {
  FSH_DIRECT(ChangeDir, handle, path, size);
}
int32_t FS_FshLegacy::UpperDir(FSYS_HAND_STRUCT* handle) { FSH_DIRECT(UpperDir, handle); }
int32_t FS_FshLegacy::CreateObj(FSYS_HAND_STRUCT* handle, DBLK* dblk, void* p, uint32_t n) {
  FSH_DIRECT(CreateObj, handle, dblk, p, n);
}
int32_t FS_FshLegacy::OpenObj(FSYS_HAND_STRUCT* handle, _FILE_HAND_STRUCT** out, DBLK* dblk, uint32_t mode) {
  FSH_DIRECT(OpenObj, handle, out, dblk, mode);
}
// The table is reached through fh->hand, so an open object keeps being served by the table of the
// handle it was opened on. A null fh finds no slot and goes to the generic default.
int32_t FS_FshLegacy::SeekObj(_FILE_HAND_STRUCT* fh, uint32_t* position) { FSH_FILE_DIRECT(SeekObj, fh, position); }
int32_t FS_FshLegacy::ReadObj(_FILE_HAND_STRUCT* fh, uint8_t* buffer, uint32_t* size, uint32_t* done,
                              STREAM_INFO* header) {
  FSH_FILE_DIRECT(ReadObj, fh, buffer, size, done, header);
}
int32_t FS_FshLegacy::WriteObj(_FILE_HAND_STRUCT* fh, uint8_t* buffer, uint32_t* size, uint32_t* done,
                               STREAM_INFO* header) {
  FSH_FILE_DIRECT(WriteObj, fh, buffer, size, done, header);
}
// Closing takes the same route as reading and writing, so fh and its hand pointer must still be
// valid when this is called; both are read before the slot runs.
int32_t FS_FshLegacy::CloseObj(_FILE_HAND_STRUCT* fh, void** out1, void** out2) {
  FSH_FILE_DIRECT(CloseObj, fh, out1, out2);
}

// The slot is tested before the argument: an empty slot answers kNotImplemented even when p is
// null, and a null p answers kBadParameter only when there is a slot to call. Neither case is
// logged.
int32_t FS_FshLegacy::Op28(FSYS_HAND_STRUCT* handle, void* p) {
  auto fn = SlotOf<&_FUNC_LIST::Op28>(handle);
  if (!fn) return status::kNotImplemented;
  if (!p) return status::kBadParameter;
  return fn(handle, p);
}

int32_t FS_FshLegacy::CheckHandleMode(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  FSH_DIRECT(CheckHandleMode, handle, dblk);
}
int32_t FS_FshLegacy::FindFirstObj(FSYS_HAND_STRUCT* handle, DBLK* dblk, const char16_t* pattern, uint16_t n) {
  FSH_DIRECT(FindFirstObj, handle, dblk, pattern, n);
}
int32_t FS_FshLegacy::FindNextObj(FSYS_HAND_STRUCT* handle, DBLK* dblk) { FSH_DIRECT(FindNextObj, handle, dblk); }
int32_t FS_FshLegacy::Op32(FSYS_HAND_STRUCT* handle, void* p) { FSH_DIRECT(Op32, handle, p); }
int32_t FS_FshLegacy::Op66(FSYS_HAND_STRUCT* handle, void* a, void* b, void* c) {
  FSH_DIRECT(Op66, handle, a, b, c);
}
int32_t FS_FshLegacy::Op33(FSYS_HAND_STRUCT* handle, void* p) { FSH_DIRECT(Op33, handle, p); }
// An empty slot looks like a finished listing, so a loop that runs until kNoMoreObjects ends
// cleanly.
int32_t FS_FshLegacy::Op34(FSYS_HAND_STRUCT* handle, void* p, uint32_t a, uint32_t b) {
  FSH_CALL_OR(Op34, status::kNoMoreObjects, handle, p, a, b);
}

int32_t FS_FshLegacy::ModName(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, char16_t* name, int16_t* size) {
  if (!handle || !dblk || !name) return Bad(382), status::kBadParameter;
  FSH_DIRECT(ModName, handle, set, dblk, name, size);
}

int32_t FS_FshLegacy::GetOSName(FSYS_HAND_STRUCT* handle, DBLK* dblk, char16_t* buffer, uint8_t flag) {
  if (!handle || !dblk) return Bad(398), status::kBadParameter;
  FSH_DIRECT(GetOSName, handle, dblk, buffer, flag);
}

// The valid mark is cleared before the dispatch, so it covers the slot and the generic default
// alike: a date neither of them fills in stays marked invalid.
int32_t FS_FshLegacy::GetCdateDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk, _DATE_TIME* date) {
  if (!handle || !dblk || !date) return Bad(415), status::kBadParameter;
  date->date_valid = 0;
  FSH_DIRECT(GetCdateDBLK, handle, dblk, date);
}

int32_t FS_FshLegacy::GetMdateDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk, _DATE_TIME* date) {
  if (!handle || !dblk || !date) return Bad(434), status::kBadParameter;
  date->date_valid = 0;
  FSH_DIRECT(GetMdateDBLK, handle, dblk, date);
}

// An empty slot answers kOk. When reading (set 0) the caller then gets success with date_valid 0,
// meaning no date; when setting, it gets success although nothing was stored. ModAdateDBLK behaves
// the same way.
int32_t FS_FshLegacy::ModBdateDBLK(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, _DATE_TIME* date) {
  if (!handle || !dblk || !date) return Bad(453), status::kBadParameter;
  if (set == 0) date->date_valid = 0;
  FSH_CALL_OR(ModBdateDBLK, status::kOk, handle, set, dblk, date);
}

int32_t FS_FshLegacy::ModAdateDBLK(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, _DATE_TIME* date) {
  if (!handle || !dblk || !date) return Bad(480), status::kBadParameter;
  if (set == 0) date->date_valid = 0;
  FSH_CALL_OR(ModAdateDBLK, status::kOk, handle, set, dblk, date);
}

uint64_t FS_FshLegacy::GetDisplaySizeDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(507), 0;
  FSH_DIRECT(GetDisplaySizeDBLK, handle, dblk);
}

int32_t FS_FshLegacy::ModAttrib1DBLK(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, uint32_t* attrib) {
  if (!handle || !attrib || !dblk) return Bad(526), status::kBadParameter;
  FSH_DIRECT(ModAttrib1DBLK, handle, set, dblk, attrib);
}

int32_t FS_FshLegacy::ModAttrib2DBLK(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, uint32_t* attrib) {
  if (!handle || !attrib || !dblk) return Bad(543), status::kBadParameter;
  FSH_DIRECT(ModAttrib2DBLK, handle, set, dblk, attrib);
}

int32_t FS_FshLegacy::GetFileVerFDB(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint32_t* version) {
  FSH_DIRECT(GetFileVerFDB, handle, dblk, version);
}

// Only the output pointer is required. A null handle or an empty slot still succeeds, with the
// type set to 8 as FS_FshGen does.
int32_t FS_FshLegacy::GetObjTypeDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk, OBJECT_TYPE* type) {
  if (!type) return Bad(565), status::kBadParameter;
  if (auto fn = SlotOf<&_FUNC_LIST::GetObjTypeDBLK>(handle)) return fn(handle, dblk, type);
  *type = 8;
  return status::kOk;
}

int16_t FS_FshLegacy::SizeofName(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint8_t flag) {
  if (!handle || !dblk) return Bad(589), 0;
  FSH_DIRECT(SizeofName, handle, dblk, flag);
}

int16_t FS_FshLegacy::SizeofOSName(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint8_t flag) {
  if (!handle || !dblk) return Bad(605), 0;
  FSH_DIRECT(SizeofOSName, handle, dblk, flag);
}

// The block type is tested before the dispatch, so a slot is only ever asked about directories and
// files. Other block types answer 0 without a log line.
int16_t FS_FshLegacy::SizeofOSInfo(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(621), 0;
  if (dblk->blkType != kBlkDirectory && dblk->blkType != kBlkFile) return 0;
  FSH_DIRECT(SizeofOSInfo, handle, dblk);
}

int32_t FS_FshLegacy::GetOS_InfoDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint8_t* buffer, int16_t* size) {
  if (!handle || !dblk || !buffer || !size) return Bad(648), status::kBadParameter;
  FSH_DIRECT(GetOS_InfoDBLK, handle, dblk, buffer, size);
}

// Without a slot the answer is the fixed block size, and the block itself isn't looked at, so a
// null one makes no difference then.
int16_t FS_FshLegacy::GetActualSizeDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  FSH_CALL_OR(GetActualSizeDBLK, kDblkBytes, handle, dblk);
}

int32_t FS_FshLegacy::Op51(FSYS_HAND_STRUCT* handle, void* p) { FSH_CALL_OR(Op51, status::kOk, handle, p); }

// The fallback is a macro argument, so CreateDBLK is called only when the CreateFDB slot is empty.
// It then tries the table's CreateDBLK slot with the file type, and after that the generic
// default. A table that fills just CreateDBLK therefore serves files and, through CreateDDB,
// directories.
uint16_t FS_FshLegacy::CreateFDB(FSYS_HAND_STRUCT* handle, _GEN_DBLK_DATA* data) {
  if (!handle || !data) return Bad(688), status::kBadParameter16;
  FSH_CALL_OR(CreateFDB, CreateDBLK(handle, kBlkFile, data), handle, data);
}

uint16_t FS_FshLegacy::CreateDDB(FSYS_HAND_STRUCT* handle, _GEN_DBLK_DATA* data) {
  if (!handle || !data) return Bad(710), status::kBadParameter16;
  FSH_CALL_OR(CreateDDB, CreateDBLK(handle, kBlkDirectory, data), handle, data);
}

// Also the fallback of CreateFDB and CreateDDB, so a change here reaches their empty-slot cases
// too. It must not call either of them back, or two empty slots would recurse without end.
uint16_t FS_FshLegacy::CreateDBLK(FSYS_HAND_STRUCT* handle, uint32_t type, _CREATE_DBLK* create) {
  if (!handle || !create) return Bad(732), status::kBadParameter16;
  FSH_DIRECT(CreateDBLK, handle, type, create);
}

int32_t FS_FshLegacy::ChangeToDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk) { FSH_DIRECT(ChangeToDBLK, handle, dblk); }

// Only the handle is required. Either block may be null and is then skipped by the flag tests and
// passed on as null, whereas FS_FshGen refuses it. A flagged block answers 3 before the slot is
// asked, so a table can't override the flag.
SPECEXCLRESULT FS_FshLegacy::SpecExcludeObj(FSYS_HAND_STRUCT* handle, DBLK* first, DBLK* second, uint32_t flags) {
  if (!handle) return Bad(755), 0;
  if (second && (second->flagWord & kDblkFlagExcluded)) return 3;
  if (first && (first->flagWord & kDblkFlagExcluded)) return 3;
  FSH_DIRECT(SpecExcludeObj, handle, first, second, flags);
}

int32_t FS_FshLegacy::FindClose(FSYS_HAND_STRUCT* handle, DBLK* dblk) { FSH_DIRECT(FindClose, handle, dblk); }
int32_t FS_FshLegacy::Op59(FSYS_HAND_STRUCT* handle, void* a, void* b, uint32_t n, void* c) {
  FSH_CALL_OR(Op59, status::kNotImplemented, handle, a, b, n, c);
}
// An empty slot answers kOk without writing *out, so callers must initialise it. SizeofExtData
// answers 0 in the same case.
int32_t FS_FshLegacy::GetExtDataDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk, void** out) {
  FSH_CALL_OR(GetExtDataDBLK, status::kOk, handle, dblk, out);
}
uint16_t FS_FshLegacy::SizeofExtData(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  FSH_CALL_OR(SizeofExtData, 0, handle, dblk);
}
int32_t FS_FshLegacy::Op62(FSYS_HAND_STRUCT* handle, DBLK* dblk, void* p) {
  FSH_CALL_OR(Op62, status::kOk, handle, dblk, p);
}
int32_t FS_FshLegacy::Op70(FSYS_HAND_STRUCT* handle, void* p, uint32_t n) {
  FSH_CALL_OR(Op70, status::kNotImplemented, handle, p, n);
}
int32_t FS_FshLegacy::Op71(FSYS_HAND_STRUCT* handle, void* p) {
  FSH_CALL_OR(Op71, status::kNotImplemented, handle, p);
}
int32_t FS_FshLegacy::Op72(FSYS_HAND_STRUCT* handle, void* a, void* b, void* c, uint32_t n, void* d, uint32_t m) {
  FSH_CALL_OR(Op72, status::kNotImplemented, handle, a, b, c, n, d, m);
}
int32_t FS_FshLegacy::Op73(FSYS_HAND_STRUCT* handle, uint32_t a, uint32_t b, void* c, void* d) {
  FSH_CALL_OR(Op73, status::kNotImplemented, handle, a, b, c, d);
}
int32_t FS_FshLegacy::Op74(FSYS_HAND_STRUCT* handle, void* a, void* b) { FSH_CALL_OR(Op74, 1, handle, a, b); }
int32_t FS_FshLegacy::Op75(FSYS_HAND_STRUCT* handle, void* a, void* b, void* c, void* d) {
  FSH_CALL_OR(Op75, status::kNoMoreObjects, handle, a, b, c, d);
}
int32_t FS_FshLegacy::Op76(FSYS_HAND_STRUCT* handle, void* p) { FSH_CALL_OR(Op76, status::kOk, handle, p); }
int32_t FS_FshLegacy::Op77(FSYS_HAND_STRUCT* handle, void* a, void* b) {
  FSH_CALL_OR(Op77, status::kOk, handle, a, b);
}
int32_t FS_FshLegacy::Op80(FSYS_HAND_STRUCT* handle, void* a, void* b) {
  FSH_CALL_OR(Op80, status::kOk, handle, a, b);
}
int32_t FS_FshLegacy::Op82(FSYS_HAND_STRUCT* handle, void* p) { FSH_CALL_OR(Op82, status::kOk, handle, p); }
int32_t FS_FshLegacy::Op83(FSYS_HAND_STRUCT* handle, void* a, void* b, uint8_t f, void* c, void* d, uint32_t n) {
  FSH_CALL_OR(Op83, status::kNoMoreObjects, handle, a, b, f, c, d, n);
}

// The slot receives the caller's value as it stands; it is set to 0 only when there is no slot. A
// filled slot therefore has to write the result itself.
int32_t FS_FshLegacy::Op86(FSYS_HAND_STRUCT* handle, void* a, void* b, uint16_t* value) {
  if (!value) return Bad(929), status::kBadParameter;
  if (auto fn = SlotOf<&_FUNC_LIST::Op86>(handle)) return fn(handle, a, b, value);
  *value = 0;
  return status::kOk;
}

int32_t FS_FshLegacy::Op87(FSYS_HAND_STRUCT* handle, void* p) {
  FSH_CALL_OR(Op87, status::kNotImplemented, handle, p);
}
int32_t FS_FshLegacy::Op88(FSYS_HAND_STRUCT* handle, void* a, void* b) {
  FSH_CALL_OR(Op88, status::kNotImplemented, handle, a, b);
}
int32_t FS_FshLegacy::Op89(FSYS_HAND_STRUCT* handle, uint32_t n) {
  FSH_CALL_OR(Op89, status::kNotImplemented, handle, n);
}

// With no slot, the outputs are cleared here and the answer is kOk, so the caller sees a null text
// and zero number and action instead of leftovers. FS_FshGen calls GEN_GetExtendedErrorInfo for
// this operation instead.
int32_t FS_FshLegacy::GetExtendedErrorInfo(FSYS_HAND_STRUCT* handle, FS_EXT_ERR_ACTION* action, uint32_t* number,
                                           char16_t** text) {
  if (!handle || !action || !number || !text) return Bad(983), status::kBadParameter;
  if (auto fn = SlotOf<&_FUNC_LIST::GetExtendedErrorInfo>(handle)) return fn(handle, action, number, text);
  *text = nullptr;
  *number = 0;
  *action = 0;
  return status::kOk;
}

// An empty slot answers kNotImplemented, while FS_FshGen answers kOk for the same operation, so
// moving a type between the two classes changes what its callers see.
int32_t FS_FshLegacy::Op92(FSYS_HAND_STRUCT* handle, void* p) {
  FSH_CALL_OR(Op92, status::kNotImplemented, handle, p);
}

int32_t FS_FshLegacy::GetVolb(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(1017), status::kBadParameter;
  FSH_CALL_OR(GetVolb, status::kNotImplemented, handle, dblk);
}

int32_t FS_FshLegacy::Op94(FSYS_HAND_STRUCT* handle, uint32_t a, uint32_t b, void* p) {
  FSH_CALL_OR(Op94, status::kNotImplemented, handle, a, b, p);
}
int32_t FS_FshLegacy::Op96(FSYS_HAND_STRUCT* handle, void* a, void* b, uint32_t n, void* c) {
  FSH_CALL_OR(Op96, status::kNotImplemented, handle, a, b, n, c);
}
int32_t FS_FshLegacy::Op97(FSYS_HAND_STRUCT* handle, void* a, void* b) {
  FSH_CALL_OR(Op97, status::kNotImplemented, handle, a, b);
}
int32_t FS_FshLegacy::Op98(FSYS_HAND_STRUCT* handle, void* a, void* b) {
  FSH_CALL_OR(Op98, status::kNotImplemented, handle, a, b);
}
int32_t FS_FshLegacy::Op99(FSYS_HAND_STRUCT* handle, void* p) {
  FSH_CALL_OR(Op99, status::kNotImplemented, handle, p);
}
int32_t FS_FshLegacy::Op100(FSYS_HAND_STRUCT* handle, void* a, void* b) {
  FSH_CALL_OR(Op100, status::kNotImplemented, handle, a, b);
}

// Looks the slot up through the open object's handle but answers a fixed status when it is empty,
// so FSH_FILE_DIRECT, which would call the generic default, doesn't fit. A null fh gives the same
// answer.
int32_t FS_FshLegacy::Op102(_FILE_HAND_STRUCT* fh, void* a, void* b, void* c, void* d, void* e, void* f) {
  auto fn = FileSlotOf<&_FUNC_LIST::Op102>(fh);
  return fn ? fn(fh, a, b, c, d, e, f) : status::kNotImplemented;
}
int32_t FS_FshLegacy::Op103(_FILE_HAND_STRUCT* fh, uint32_t a, uint32_t b) {
  auto fn = FileSlotOf<&_FUNC_LIST::Op103>(fh);
  return fn ? fn(fh, a, b) : status::kNotImplemented;
}

int32_t FS_FshLegacy::Op104(FSYS_HAND_STRUCT* handle, uint32_t n, void* a, void* b) {
  FSH_CALL_OR(Op104, status::kNotImplemented, handle, n, a, b);
}
int32_t FS_FshLegacy::Op107(FSYS_HAND_STRUCT* handle, void* a, uint32_t n, void* b, void* c) {
  FSH_CALL_OR(Op107, status::kNotImplemented, handle, a, n, b, c);
}
int32_t FS_FshLegacy::Op110(FSYS_HAND_STRUCT* handle, void* a, uint32_t n, void* b, void* c) {
  FSH_CALL_OR(Op110, status::kNotImplemented, handle, a, n, b, c);
}
int32_t FS_FshLegacy::GetVirtualVolumeDetails(FSYS_HAND_STRUCT* handle, void* a, void* b, void* c) {
  FSH_CALL_OR(GetVirtualVolumeDetails, status::kNotImplemented, handle, a, b, c);
}
int32_t FS_FshLegacy::Op112(FSYS_HAND_STRUCT* handle, void* a, uint32_t n, void* b) {
  FSH_CALL_OR(Op112, status::kNotImplemented, handle, a, n, b);
}
int32_t FS_FshLegacy::Op114(FSYS_HAND_STRUCT* handle, void* a, void* b, uint32_t n, uint32_t m, void* c, void* d,
                            void* e, void* f) {
  FSH_CALL_OR(Op114, status::kNotImplemented, handle, a, b, n, m, c, d, e, f);
}

#undef FSH_FILE_DIRECT
#undef FSH_DIRECT
#undef FSH_CALL_OR

// ---------------------------------------------------------------------------

int32_t Sps2GrbFsh::GetCatalogXml(_FILE_HAND_STRUCT* fh, char* buffer, uint32_t* size) {
  // size works both ways: on entry it is the buffer's capacity in bytes, on success the length of
  // the text without its terminator. Null arguments are refused without a log line.
  if (!fh || !buffer || !size) return status::kBadParameter;
  // The browse keeps the catalog entry of the object it handed out last.
  const itemfs::V2BContext* ctx = itemfs::V2BContextOf(fh->hand);
  // The view only borrows the context's text and is copied out before returning. A missing context
  // or a missing text both give an empty view, which ends as success with an empty string and a
  // size of 0.
  const std::string_view xml = ctx && ctx->catalogText ? std::string_view(*ctx->catalogText) : std::string_view();
  // The extra byte is for the terminator: a text of 10 bytes needs a capacity of 11, and a
  // capacity of 10 is refused. On refusal both the buffer and *size are left unchanged.
  if (*size < xml.size() + 1) return status::kBufferTooSmall;
  // A default string_view has a null data pointer, and memcpy must not be given null even for zero
  // bytes.
  if (!xml.empty()) std::memcpy(buffer, xml.data(), xml.size());
  buffer[xml.size()] = '\0';
  *size = static_cast<uint32_t>(xml.size());
  return status::kOk;
}

namespace {
// Makes CreateSps2GrbFsh act as if memory had run out. It is atomic, so it can be switched while
// another thread is creating objects.
std::atomic<bool> g_fail_allocations{false};
}

// The non-throwing form of new is used so that running out of memory becomes a status; it shares
// kBadParameter with a null handle in the function below. The new object's address isn't returned,
// so callers find the object through handle->handleObject.
int32_t CreateSps2GrbFsh(FSYS_HAND_STRUCT* handle, const char16_t* type_name) {
  void* memory = g_fail_allocations.load() ? nullptr : ::operator new(sizeof(Sps2GrbFsh), std::nothrow);
  if (!memory) return status::kBadParameter;
  new (memory) Sps2GrbFsh(handle, type_name);
  return status::kOk;
}

// Creates the object and then initialises it, giving back the status of the step that ended the
// work. The type name is fixed, as this serves one table only.
int32_t SPSV2GRB_CreateFshObject(FSYS_HAND_STRUCT* handle) {
  if (!handle) return status::kBadParameter;
  int32_t st = CreateSps2GrbFsh(handle, u"SPS2GRB");
  // If creation succeeded but the handle holds no object, the kOk is passed back and Initialize is
  // skipped. Otherwise the call below goes through handleObject, so a trace wrapper installed
  // there sees Initialize as well.
  if (st != status::kOk || !handle->handleObject) return st;
  return handle->handleObject->Initialize(handle);
}

namespace frame::testing {
// Stays in force until it is called again with false, so a test has to reset it before other tests
// create objects.
void FailFshAllocations(bool fail) { g_fail_allocations.store(fail); }
}  // namespace frame::testing
