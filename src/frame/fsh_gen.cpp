// FS_FshGen: the generic handle object, and the loader of the trace
// library's handle wrapper.
#include <atomic>
#include <new>

#include "common/engine/gen.h"
#include "common/engine/nistrel.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "frame/fsh_objects.h"
#include "frame/tracing.h"
#include "common/wtext.h"

namespace {

using frame::kFshGenSource;

// Returns void so that callers can fold it into one return: "return Bad(159), 0" logs and then
// answers 0, and a void method writes "return Bad(209)". The number is a literal that identifies
// the check in the log, so it stays the same when code moves.
void Bad(int line) { QD_Zprintf_2(kFshGenSource, 0, "FS_FshGen: Bad Parameter at line number %d", line); }

// Logs the call and answers kNotImplemented in one expression. Operations below that return
// status::kNotImplemented directly give the same answer without a log line, so swapping the two
// forms changes what the log shows.
int32_t Unimplemented(int line) {
  QD_Zprintf_2(kFshGenSource, 0, "FS_FshGen: Unimplemented function called at line number %d", line);
  return status::kNotImplemented;
}

// GetObjTypeDBLK answers this for each block it is asked about. FS_FshLegacy answers the same 8
// when its table has no slot for the operation, so the two have to change together.
constexpr uint8_t kObjectTypeGeneric = 8;

}  // namespace

// Goes through three gates in order: the library, its version, its export. Failing one answers a
// status made from the last Windows error, and *slot is left as the caller set it. Only the
// library's own create function may replace *slot, and its status is then passed back unchanged.
int32_t LoadFshTraceAdapter(const char16_t* source_path, const char16_t* type_name, FsHandleObject* object,
                            FsHandleObject** slot) {
  void* library = frame::LoadTraceLibrary();
  if (!library) return frame::StatusFromLastError();
  if (!frame::TraceVersionMatches(library)) {
    QD_Zprintf_2(frame::kDebugOutputSource, 0, "[%s] ... Invalid trace dll version.",
                 text::ToUtf8(text::FromPtr(type_name)).c_str());
    return frame::StatusFromLastError();
  }
  // The export is looked up by its plain name and cast to the expected signature. The compiler
  // can't check that cast, so the version test has to come before it.
  auto* create = reinterpret_cast<trace::CreateFshTraceAdapter_fn*>(
      frame::TraceExport(library, "CreateFshTraceAdapter"));
  if (!create) return frame::StatusFromLastError();
  return create(source_path, type_name, object, slot);
}

// Pushes the object on the front of the handle's chain. If the handle held object A, next_ becomes
// A and handleObject becomes this object, or whatever the trace library then puts there. With a
// null handle the object is still constructed, but it is linked to nothing.
FS_FshGen::FS_FshGen(FSYS_HAND_STRUCT* handle, const char16_t* type_name) {
  next_ = nullptr;
  if (!handle) {
    Bad(67);
    return;
  }
  // The old head must be saved before the next line overwrites it, or the objects already on the
  // handle could no longer be reached or released.
  next_ = handle->handleObject;
  handle->handleObject = this;
  // Runs after the object is installed, because the library is given the address of handleObject
  // and may replace what it finds there. A negative status is only logged, so tracing trouble
  // doesn't stop the handle object from being made.
  if (LoadFshTraceAdapter(frame::kFshGenSourceW, type_name, this, &handle->handleObject) < 0)
    QD_Zprintf_2(kFshGenSource, 0, "FS_FshGen: Failure to create debug trace object at line number %d", 84);
}

// Releases the next object in the chain, whose own destructor can do the same for the one after
// it, so deleting the head takes down the whole chain. Null is passed as the handle because the
// inner objects must not touch handleObject; the head's release deals with that.
FS_FshGen::~FS_FshGen() {
  FsHandleObject* next = next_;
  next_ = nullptr;
  if (next) next->ReleaseFshObject(nullptr);
}

// Succeeds without doing anything, so a type with no setup of its own needs no override.
int32_t FS_FshGen::Initialize(FSYS_HAND_STRUCT*) { return status::kOk; }
int32_t FS_FshGen::AttachToDLE(FSYS_HAND_STRUCT*, GENERIC_DLE*, const char16_t*, const char16_t*) {
  return Unimplemented(109);
}
int32_t FS_FshGen::DetachDLE(FSYS_HAND_STRUCT*, void*, void**) { return Unimplemented(116); }

// Clears the handle's pointer before deleting, so the handle isn't left pointing at freed memory.
// The object is gone on return and the caller must not use it again. A null handle is allowed: the
// destructor passes one when it releases the rest of the chain.
int32_t FS_FshGen::ReleaseFshObject(FSYS_HAND_STRUCT* handle) {
  if (handle) handle->handleObject = nullptr;
  delete this;
  return status::kOk;
}

// Only checks and logs its arguments. The record is never written, so a caller that reads it
// afterwards sees what it put there itself.
void FS_FshGen::GetInfoCode(FSYS_HAND_STRUCT* handle, uint16_t, void* record) {
  if (!handle || !record) Bad(145);
}

// A null argument answers 0 here, not kBadParameter, so only the log tells it apart from a 0 that
// GEN_IsBlkComplete answers.
int32_t FS_FshGen::IsBlkComplete(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(159), 0;
  return GEN_IsBlkComplete(handle, dblk);
}

// The buffer and size are not checked here and go on to GEN_CompleteBlk as they came; the handle,
// block and stream header are required.
int32_t FS_FshGen::CompleteBlk(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint8_t* buffer, uint32_t* size,
                               STREAM_INFO* header) {
  if (!handle || !dblk || !header) return Bad(175), status::kBadParameter;
  return GEN_CompleteBlk(handle, dblk, buffer, size, header);
}

int32_t FS_FshGen::DupBlk(FSYS_HAND_STRUCT* handle, DBLK* source, DBLK* copy) {
  if (!handle || !source || !copy) return Bad(192), status::kBadParameter;
  return GEN_DupBlk(handle, source, copy);
}

void FS_FshGen::ReleaseBlk(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(209);
  GEN_ReleaseBlk(handle, dblk);
}

// Passes both pointers on without a null check or a log line, as GetFileVerFDB, GetActualSizeDBLK
// and FindClose also do.
int32_t FS_FshGen::ProcessDDB(FSYS_HAND_STRUCT* handle, DBLK* dblk) { return GEN_ProcessDDB(handle, dblk); }

// The arguments are checked before the operation is refused, so a null one answers kBadParameter
// and good ones answer kNotImplemented. Each case logs its own number.
int32_t FS_FshGen::GetCurrentDDB(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(229), status::kBadParameter;
  return Unimplemented(232);
}

int32_t FS_FshGen::GetCurrentPath(FSYS_HAND_STRUCT* handle, char16_t* buffer, int16_t*) {
  if (!handle || !buffer) return Bad(245), status::kBadParameter;
  return Unimplemented(248);
}

int32_t FS_FshGen::ChangeDir(FSYS_HAND_STRUCT*, const char16_t*, uint16_t) { return Unimplemented(255); }
int32_t FS_FshGen::UpperDir(FSYS_HAND_STRUCT*) { return Unimplemented(262); }
int32_t FS_FshGen::CreateObj(FSYS_HAND_STRUCT*, DBLK*, void*, uint32_t) { return Unimplemented(269); }
int32_t FS_FshGen::OpenObj(FSYS_HAND_STRUCT*, _FILE_HAND_STRUCT**, DBLK*, uint32_t) { return Unimplemented(277); }
int32_t FS_FshGen::SeekObj(_FILE_HAND_STRUCT*, uint32_t*) { return Unimplemented(284); }
int32_t FS_FshGen::ReadObj(_FILE_HAND_STRUCT*, uint8_t*, uint32_t*, uint32_t*, STREAM_INFO*) {
  return Unimplemented(292);
}
int32_t FS_FshGen::WriteObj(_FILE_HAND_STRUCT*, uint8_t*, uint32_t*, uint32_t*, STREAM_INFO*) {
  return Unimplemented(300);
}
int32_t FS_FshGen::CloseObj(_FILE_HAND_STRUCT*, void**, void**) { return Unimplemented(307); }
int32_t FS_FshGen::Op28(FSYS_HAND_STRUCT*, void*) { return Unimplemented(314); }
int32_t FS_FshGen::CheckHandleMode(FSYS_HAND_STRUCT*, DBLK*) { return Unimplemented(321); }
int32_t FS_FshGen::FindFirstObj(FSYS_HAND_STRUCT*, DBLK*, const char16_t*, uint16_t) { return Unimplemented(329); }
int32_t FS_FshGen::FindNextObj(FSYS_HAND_STRUCT*, DBLK*) { return Unimplemented(337); }
int32_t FS_FshGen::Op32(FSYS_HAND_STRUCT*, void*) { return Unimplemented(344); }
int32_t FS_FshGen::Op66(FSYS_HAND_STRUCT*, void*, void*, void*) { return Unimplemented(351); }
int32_t FS_FshGen::Op33(FSYS_HAND_STRUCT*, void*) { return Unimplemented(358); }
// Answers the end of a listing without logging, so a caller that loops until kNoMoreObjects stops
// at once.
int32_t FS_FshGen::Op34(FSYS_HAND_STRUCT*, void*, uint32_t, uint32_t) { return status::kNoMoreObjects; }

// The name is required, but size is handed on unchecked.
int32_t FS_FshGen::ModName(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, char16_t* name, int16_t* size) {
  if (!handle || !dblk || !name) return Bad(378), status::kBadParameter;
  return GEN_ModName(handle, set, dblk, name, size);
}

int32_t FS_FshGen::GetOSName(FSYS_HAND_STRUCT* handle, DBLK* dblk, char16_t* buffer, uint8_t flag) {
  if (!handle || !dblk) return Bad(393), status::kBadParameter;
  return GEN_GetOSName(handle, dblk, buffer, flag);
}

// The valid mark is cleared before the call, so if GEN_GetCdateDBLK leaves the date alone the
// caller doesn't take old contents for a real date.
int32_t FS_FshGen::GetCdateDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk, _DATE_TIME* date) {
  if (!handle || !dblk || !date) return Bad(409), status::kBadParameter;
  date->date_valid = 0;
  return GEN_GetCdateDBLK(handle, dblk, date);
}

int32_t FS_FshGen::GetMdateDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk, _DATE_TIME* date) {
  if (!handle || !dblk || !date) return Bad(426), status::kBadParameter;
  date->date_valid = 0;
  return GEN_GetMdateDBLK(handle, dblk, date);
}

// With set 0 the date is an output, so its valid mark is cleared first. With any other value the
// caller's date is passed on untouched: a date_valid of 1 is still 1 when GEN_ModBdateDBLK sees
// it. Clearing it in both cases would spoil the date being set.
int32_t FS_FshGen::ModBdateDBLK(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, _DATE_TIME* date) {
  if (!handle || !dblk || !date) return Bad(443), status::kBadParameter;
  if (set == 0) date->date_valid = 0;
  return GEN_ModBdateDBLK(handle, set, dblk, date);
}

int32_t FS_FshGen::ModAdateDBLK(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, _DATE_TIME* date) {
  if (!handle || !dblk || !date) return Bad(463), status::kBadParameter;
  if (set == 0) date->date_valid = 0;
  return GEN_ModAdateDBLK(handle, set, dblk, date);
}

uint64_t FS_FshGen::GetDisplaySizeDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(482), 0;
  return GEN_GetDisplaySizeDBLK(handle, dblk);
}

int32_t FS_FshGen::ModAttrib1DBLK(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, uint32_t* attrib) {
  if (!handle || !attrib || !dblk) return Bad(500), status::kBadParameter;
  return GEN_ModAttrib1DBLK(handle, set, dblk, attrib);
}

int32_t FS_FshGen::ModAttrib2DBLK(FSYS_HAND_STRUCT* handle, int32_t set, DBLK* dblk, uint32_t* attrib) {
  if (!handle || !attrib || !dblk) return Bad(516), status::kBadParameter;
  return GEN_ModAttrib2DBLK(handle, set, dblk, attrib);
}

int32_t FS_FshGen::GetFileVerFDB(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint32_t* version) {
  return GEN_GetFileVerFDB(handle, dblk, version);
}

// Only the output pointer is needed. The handle and block are ignored, so null is accepted for
// both.
int32_t FS_FshGen::GetObjTypeDBLK(FSYS_HAND_STRUCT*, DBLK*, OBJECT_TYPE* type) {
  if (!type) return Bad(533), status::kBadParameter;
  *type = kObjectTypeGeneric;
  return status::kOk;
}

int16_t FS_FshGen::SizeofName(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint8_t flag) {
  if (!handle || !dblk) return Bad(548), 0;
  return GEN_SizeofName(handle, dblk, flag);
}

int16_t FS_FshGen::SizeofOSName(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint8_t flag) {
  if (!handle || !dblk) return Bad(563), 0;
  return GEN_SizeofOSName(handle, dblk, flag);
}

// Blocks that are neither a directory nor a file answer 0 without a log line and without reaching
// GEN_SizeofOSInfo. Null arguments also answer 0, but are logged.
int16_t FS_FshGen::SizeofOSInfo(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(578), 0;
  if (dblk->blkType != kBlkDirectory && dblk->blkType != kBlkFile) return 0;
  return GEN_SizeofOSInfo(handle, dblk);
}

int32_t FS_FshGen::GetOS_InfoDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk, uint8_t* buffer, int16_t* size) {
  if (!handle || !dblk || !buffer || !size) return Bad(604), status::kBadParameter;
  return GEN_GetOS_InfoDBLK(handle, dblk, buffer, size);
}

int16_t FS_FshGen::GetActualSizeDBLK(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  return GEN_GetActualSizeDBLK(handle, dblk);
}

int32_t FS_FshGen::Op51(FSYS_HAND_STRUCT*, void*) { return status::kOk; }

// The answer is 16 bits wide, so errors use kBadParameter16; the 32-bit status constants don't
// belong in this return type. CreateDDB and CreateDBLK follow the same rule.
uint16_t FS_FshGen::CreateFDB(FSYS_HAND_STRUCT* handle, _GEN_DBLK_DATA* data) {
  if (!handle || !data) return Bad(630), status::kBadParameter16;
  return GEN_CreateFDB(handle, data);
}

uint16_t FS_FshGen::CreateDDB(FSYS_HAND_STRUCT* handle, _GEN_DBLK_DATA* data) {
  if (!handle || !data) return Bad(645), status::kBadParameter16;
  return GEN_CreateDDB(handle, data);
}

uint16_t FS_FshGen::CreateDBLK(FSYS_HAND_STRUCT* handle, uint32_t type, _CREATE_DBLK* create) {
  if (!handle || !create) return Bad(660), status::kBadParameter16;
  return GEN_CreateDBLK(handle, type, create);
}

int32_t FS_FshGen::ChangeToDBLK(FSYS_HAND_STRUCT*, DBLK*) { return Unimplemented(668); }

// Answers 3 as soon as either block carries the excluded flag, and GEN_SpecExcludeObj is then not
// asked. Null arguments answer 0, so a caller can't tell them from an ordinary 0 except by the
// log.
SPECEXCLRESULT FS_FshGen::SpecExcludeObj(FSYS_HAND_STRUCT* handle, DBLK* first, DBLK* second, uint32_t flags) {
  if (!handle || !first || !second) return Bad(683), 0;
  if ((second->flagWord & kDblkFlagExcluded) || (first->flagWord & kDblkFlagExcluded)) return 3;
  return GEN_SpecExcludeObj(handle, first, second, flags);
}

int32_t FS_FshGen::FindClose(FSYS_HAND_STRUCT* handle, DBLK* dblk) { return GEN_FindClose(handle, dblk); }
int32_t FS_FshGen::Op59(FSYS_HAND_STRUCT*, void*, void*, uint32_t, void*) { return status::kNotImplemented; }
// Reports success but doesn't write the output pointer, so the caller has to initialise it.
// SizeofExtData goes with it and answers 0 bytes.
int32_t FS_FshGen::GetExtDataDBLK(FSYS_HAND_STRUCT*, DBLK*, void**) { return status::kOk; }
uint16_t FS_FshGen::SizeofExtData(FSYS_HAND_STRUCT*, DBLK*) { return 0; }
int32_t FS_FshGen::Op62(FSYS_HAND_STRUCT*, DBLK*, void*) { return status::kOk; }
int32_t FS_FshGen::Op70(FSYS_HAND_STRUCT*, void*, uint32_t) { return status::kNotImplemented; }
int32_t FS_FshGen::Op71(FSYS_HAND_STRUCT*, void*) { return Unimplemented(743); }
int32_t FS_FshGen::Op72(FSYS_HAND_STRUCT*, void*, void*, void*, uint32_t, void*, uint32_t) {
  return status::kNotImplemented;
}
int32_t FS_FshGen::Op73(FSYS_HAND_STRUCT*, uint32_t, uint32_t, void*, void*) { return status::kNotImplemented; }
// Answers a plain 1, not one of the status constants; FS_FshLegacy gives the same for an empty
// slot.
int32_t FS_FshGen::Op74(FSYS_HAND_STRUCT*, void*, void*) { return 1; }
int32_t FS_FshGen::Op75(FSYS_HAND_STRUCT*, void*, void*, void*, void*) { return status::kNoMoreObjects; }
int32_t FS_FshGen::Op76(FSYS_HAND_STRUCT*, void*) { return status::kOk; }
int32_t FS_FshGen::Op77(FSYS_HAND_STRUCT*, void*, void*) { return status::kOk; }
int32_t FS_FshGen::Op80(FSYS_HAND_STRUCT*, void*, void*) { return status::kOk; }
int32_t FS_FshGen::Op82(FSYS_HAND_STRUCT*, void*) { return status::kOk; }
int32_t FS_FshGen::Op83(FSYS_HAND_STRUCT*, void*, void*, uint8_t, void*, void*, uint32_t) {
  return status::kNoMoreObjects;
}

// Success always comes with a written result: the value is set to 0, and the other arguments are
// ignored.
int32_t FS_FshGen::Op86(FSYS_HAND_STRUCT*, void*, void*, uint16_t* value) {
  if (!value) return Bad(798), status::kBadParameter;
  *value = 0;
  return status::kOk;
}

int32_t FS_FshGen::Op87(FSYS_HAND_STRUCT*, void*) { return status::kNotImplemented; }
int32_t FS_FshGen::Op88(FSYS_HAND_STRUCT*, void*, void*) { return status::kNotImplemented; }
int32_t FS_FshGen::Op89(FSYS_HAND_STRUCT*, uint32_t) { return status::kNotImplemented; }

// All four pointers are required, the outputs included; if one is null nothing is written and
// GEN_GetExtendedErrorInfo isn't called.
int32_t FS_FshGen::GetExtendedErrorInfo(FSYS_HAND_STRUCT* handle, FS_EXT_ERR_ACTION* action, uint32_t* number,
                                        char16_t** text) {
  if (!handle || !action || !number || !text) return Bad(832), status::kBadParameter;
  return GEN_GetExtendedErrorInfo(handle, action, number, text);
}

int32_t FS_FshGen::Op92(FSYS_HAND_STRUCT*, void*) { return status::kOk; }

int32_t FS_FshGen::GetVolb(FSYS_HAND_STRUCT* handle, DBLK* dblk) {
  if (!handle || !dblk) return Bad(851), status::kBadParameter;
  return GEN_GetVolb(handle, dblk);
}

int32_t FS_FshGen::Op94(FSYS_HAND_STRUCT*, uint32_t, uint32_t, void*) { return status::kNotImplemented; }
int32_t FS_FshGen::Op96(FSYS_HAND_STRUCT*, void*, void*, uint32_t, void*) { return Unimplemented(864); }
int32_t FS_FshGen::Op97(FSYS_HAND_STRUCT*, void*, void*) { return status::kNotImplemented; }
int32_t FS_FshGen::Op98(FSYS_HAND_STRUCT*, void*, void*) { return status::kNotImplemented; }
int32_t FS_FshGen::Op99(FSYS_HAND_STRUCT*, void*) { return status::kNotImplemented; }
int32_t FS_FshGen::Op100(FSYS_HAND_STRUCT*, void*, void*) { return Unimplemented(886); }
int32_t FS_FshGen::Op102(_FILE_HAND_STRUCT*, void*, void*, void*, void*, void*, void*) {
  return status::kNotImplemented;
}
int32_t FS_FshGen::Op103(_FILE_HAND_STRUCT*, uint32_t, uint32_t) { return Unimplemented(901); }
int32_t FS_FshGen::Op104(FSYS_HAND_STRUCT*, uint32_t, void*, void*) { return Unimplemented(908); }
int32_t FS_FshGen::Op107(FSYS_HAND_STRUCT*, void*, uint32_t, void*, void*) { return status::kNotImplemented; }
int32_t FS_FshGen::Op110(FSYS_HAND_STRUCT*, void*, uint32_t, void*, void*) { return status::kNotImplemented; }
int32_t FS_FshGen::GetVirtualVolumeDetails(FSYS_HAND_STRUCT*, void*, void*, void*) { return Unimplemented(925); }
int32_t FS_FshGen::Op112(FSYS_HAND_STRUCT*, void*, uint32_t, void*) { return Unimplemented(932); }
int32_t FS_FshGen::Op114(FSYS_HAND_STRUCT*, void*, void*, uint32_t, uint32_t, void*, void*, void*, void*) {
  return status::kNotImplemented;
}

// The generic answer touches neither the buffer nor the size. Sps2GrbFsh has the version that
// copies out text.
int32_t FS_FshGen::GetCatalogXml(_FILE_HAND_STRUCT*, char*, uint32_t*) { return status::kNotImplemented; }
int32_t FS_FshGen::FshOp88(void*, void*) { return Unimplemented(944); }
int32_t FS_FshGen::FshOp89(void*, void*) { return Unimplemented(951); }
// The result is a string literal with static lifetime, so callers may keep the pointer but must
// not free it.
const char16_t* FS_FshGen::FshOp90() { return u""; }
int32_t FS_FshGen::FshOp91() { return status::kOk; }
int32_t FS_FshGen::FshOp92() { return status::kNotImplemented; }
