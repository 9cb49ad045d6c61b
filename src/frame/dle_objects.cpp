/*
 * Implements the objects through which callers reach a file system's DLE operations. FS_DleGen
 * answers with the engine's GEN_ functions or with fixed values, while FS_DleLegacy forwards each
 * call to a slot of a function table and has a fallback for an empty slot. The two factories at
 * the end find the table for a file-system code, build the object and return what its constructor
 * stored in the result pointer, which the trace library may have been given to fill. DeInitFileSys
 * deletes the object, so it must be the last call on it.
 */
#include "frame/dle_objects.h"

#include <atomic>
#include <new>

#include "common/engine/gen.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "frame/shared_entries.h"
#include "frame/tracing.h"

namespace {

using frame::kDleGenSource;
using frame::kDleLegacySource;

// Each caller passes its own fixed number, so the logged message tells which check failed.
void BadGen(int line) { QD_Zprintf_2(kDleGenSource, 0, "FS_DleGen: Bad Parameter at line number %d", line); }
void BadLegacy(int line) {
  QD_Zprintf_2(kDleLegacySource, 0, "FS_DleLegacy: Bad Parameter at line number %d", line);
}

}  // namespace

// ---------------------------------------------------------------------------
// FS_DleGen

FS_DleGen::FS_DleGen(uint32_t agent_id, FsDleObject** result) {
  // Without a result pointer the object is still constructed, but it is not handed out and no
  // trace adapter is tried.
  if (!result) {
    QD_Zprintf_2(kDleGenSource, 0, "FS_DleGen: Invalid parameter at line number %d", 67);
    return;
  }
  *result = this;
  // The plain object is already in the result at this point, so tracing is optional: a failure is
  // logged and construction goes on. The adapter's creator gets the same result pointer and can
  // put its own object there.
  if (LoadDleTraceAdapter(frame::kDleGenSourceW, agent_id, this, result) < 0)
    QD_Zprintf_2(kDleGenSource, 0, "FS_DleGen: Failure to create debug trace object at line number %d", 76);
}

int32_t FS_DleGen::InitFileSys(QD_CFG* cfg) { return GEN_InitFileSys(cfg); }

void FS_DleGen::DeInitFileSys() {
  GEN_DeInitFileSys();
  // Needs an object from operator new, as the factories make it; one on the stack or inside
  // another object must not get here.
  delete this;
}

int32_t FS_DleGen::FindDrives(HEAD_DLE* head, QD_CFG* cfg) { return GEN_FindDrives(head, cfg); }

void FS_DleGen::RemoveDLE(GENERIC_DLE* dle) {
  if (!dle) return BadGen(111);
  GEN_RemoveDLE(dle);
}

int32_t FS_DleGen::DeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t flags) {
  // The comma expression logs first and then yields the status as the return value.
  if (!dle || !buffer) return BadGen(126), status::kBadParameter;
  return GEN_DeviceDispName(dle, buffer, size, flags);
}

void FS_DleGen::GetVolName(GENERIC_DLE* dle, char16_t* buffer) {
  if (!dle || !buffer) return BadGen(137);
  GEN_GetVolName(dle, buffer);
}

int16_t FS_DleGen::SizeofVolName(GENERIC_DLE* dle) {
  // The result is 16 bits wide, so the error is the 16-bit form of the status.
  if (!dle) return BadGen(149), status::kBadParameter16;
  return GEN_SizeofVolName(dle);
}

int32_t FS_DleGen::MakePath(char16_t* out, int16_t size, GENERIC_DLE* dle, const char16_t* path,
                            int16_t path_size, const char16_t* name) {
  // The name is not tested here and reaches the engine as it came, null included.
  if (!out || !dle || !path) return BadGen(166), status::kBadParameter;
  return GEN_MakePath(out, size, dle, path, path_size, name);
}

uint16_t FS_DleGen::SizeofDleName(GENERIC_DLE* dle) {
  if (!dle) return BadGen(178), 0;
  return frame::DleNameBytes(dle);
}

// Answers 1 without writing the output pointer, so a caller must not read an entry from it.
int32_t FS_DleGen::FindDLEByPath(QD_CFG*, const char16_t*, HEAD_DLE*, uint32_t, GENERIC_DLE**) { return 1; }
int32_t FS_DleGen::SurrogateCalling(GENERIC_DLE*, QD_CFG*) { return status::kGeneralFailure; }

int32_t FS_DleGen::GetDleName(GENERIC_DLE* dle, char16_t* buffer, uint32_t* size, uint32_t) {
  // Success with a size of 0 means that no name was given; the buffer is left unwritten, so
  // callers must go by the size.
  if (!dle || !buffer || !size) return BadGen(207), status::kBadParameter;
  *size = 0;
  return status::kOk;
}

bool FS_DleGen::Op78(GENERIC_DLE*) { return false; }
int32_t FS_DleGen::Op84(void*, void*) { return status::kNotImplemented; }
int32_t FS_DleGen::Op85(void*) { return status::kOk; }
// Answers 1 and writes none of the output arguments.
int32_t FS_DleGen::ResolveDeviceName(QD_CFG*, char16_t*, char16_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                                     uint32_t, uint32_t) {
  return 1;
}
bool FS_DleGen::Op105(const char16_t*, void*, void*, void*, uint32_t, void*) { return false; }
int32_t FS_DleGen::Op108(void*, void*) { return status::kNotImplemented; }
int32_t FS_DleGen::Op109(void*) { return status::kNotImplemented; }
int32_t FS_DleGen::Op113(void*, void*) { return status::kNotImplemented; }
int32_t FS_DleGen::GetDleProperties(GENERIC_DLE*, DlePropertyTree*) { return status::kNotImplemented; }

// ---------------------------------------------------------------------------
// FS_DleLegacy. "Direct" operations (4 to 8) are meant for tables that fill
// their slot; with an empty slot they give FS_DleGen's generic answer.

FS_DleLegacy::FS_DleLegacy(const _FUNC_LIST* table, uint32_t agent_id, FsDleObject** result)
    : FS_DleGen(agent_id, result), table_(table) {
  // table_ is set only after FS_DleGen's constructor has run, so the trace adapter is created
  // before the table is in place. A null table, which EngineTable gives for a code out of range,
  // is logged and the object is still built.
  if (!table) BadLegacy(48);
}

int32_t FS_DleLegacy::InitFileSys(QD_CFG* cfg) {
  auto fn = SlotOf<&_FUNC_LIST::InitFileSys>();
  // An empty slot counts as success and does not fall back to GEN_InitFileSys, unlike the
  // display-name and path operations below.
  return fn ? fn(cfg) : status::kOk;
}

void FS_DleLegacy::DeInitFileSys() {
  // The slot runs while the object still exists; nothing may touch a member after the delete.
  if (auto fn = SlotOf<&_FUNC_LIST::DeInitFileSys>()) fn();
  delete this;
}

int32_t FS_DleLegacy::FindDrives(HEAD_DLE* head, QD_CFG* cfg) {
  auto fn = SlotOf<&_FUNC_LIST::FindDrives>();
  // With an empty slot the list stays as it was and the caller still sees success.
  return fn ? fn(head, cfg) : status::kOk;
}

void FS_DleLegacy::RemoveDLE(GENERIC_DLE* dle) {
  if (!dle) return BadLegacy(125);
  // There is no generic fallback: with an empty slot the entry is not removed.
  if (auto fn = SlotOf<&_FUNC_LIST::RemoveDLE>()) fn(dle);
}

int32_t FS_DleLegacy::DeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t flags) {
  // Tested here as well as in FS_DleGen, so that a table's function does not receive these nulls
  // and the message names this class.
  if (!dle || !buffer) return BadLegacy(144), status::kBadParameter;
  auto fn = SlotOf<&_FUNC_LIST::DeviceDispName>();
  return fn ? fn(dle, buffer, size, flags) : FS_DleGen::DeviceDispName(dle, buffer, size, flags);
}

void FS_DleLegacy::GetVolName(GENERIC_DLE* dle, char16_t* buffer) {
  if (!dle || !buffer) return BadLegacy(156);
  if (auto fn = SlotOf<&_FUNC_LIST::GetVolName>()) return fn(dle, buffer);
  FS_DleGen::GetVolName(dle, buffer);
}

int16_t FS_DleLegacy::SizeofVolName(GENERIC_DLE* dle) {
  if (!dle) return BadLegacy(169), status::kBadParameter16;
  auto fn = SlotOf<&_FUNC_LIST::SizeofVolName>();
  return fn ? fn(dle) : FS_DleGen::SizeofVolName(dle);
}

int32_t FS_DleLegacy::MakePath(char16_t* out, int16_t size, GENERIC_DLE* dle, const char16_t* path,
                               int16_t path_size, const char16_t* name) {
  if (!out || !dle || !path) return BadLegacy(187), status::kBadParameter;
  auto fn = SlotOf<&_FUNC_LIST::MakePath>();
  return fn ? fn(out, size, dle, path, path_size, name) : FS_DleGen::MakePath(out, size, dle, path, path_size, name);
}

uint16_t FS_DleLegacy::SizeofDleName(GENERIC_DLE* dle) {
  // 0 stands for the error because the result is an unsigned size and carries no status.
  if (!dle) return BadLegacy(200), 0;
  auto fn = SlotOf<&_FUNC_LIST::SizeofDleName>();
  return fn ? fn(dle) : FS_DleGen::SizeofDleName(dle);
}

int32_t FS_DleLegacy::FindDLEByPath(QD_CFG* cfg, const char16_t* path, HEAD_DLE* head, uint32_t kind,
                                    GENERIC_DLE** out) {
  auto fn = SlotOf<&_FUNC_LIST::FindDLEByPath>();
  // The arguments reach the slot untested, so its function has to cope with nulls; 1 is also
  // FS_DleGen's answer.
  return fn ? fn(cfg, path, head, kind, out) : 1;
}

int32_t FS_DleLegacy::SurrogateCalling(GENERIC_DLE* dle, QD_CFG* cfg) {
  // Null arguments are refused before the slot is looked up, so they give a bad parameter even
  // where the slot is empty.
  if (!dle || !cfg) return BadLegacy(226), status::kBadParameter;
  auto fn = SlotOf<&_FUNC_LIST::SurrogateCalling>();
  if (!fn) return status::kGeneralFailure;
  fn(dle, cfg);  // its result is not used
  // Success says only that the slot was called, not that its work succeeded.
  return status::kOk;
}

int32_t FS_DleLegacy::GetDleName(GENERIC_DLE* dle, char16_t* buffer, uint32_t* size, uint32_t flags) {
  if (!dle || !buffer || !size) return BadLegacy(249), status::kBadParameter;
  if (auto fn = SlotOf<&_FUNC_LIST::GetDleName>()) return fn(dle, buffer, size, flags);
  *size = 0;
  return status::kOk;
}

bool FS_DleLegacy::Op78(GENERIC_DLE* dle) {
  auto fn = SlotOf<&_FUNC_LIST::Op78>();
  return fn ? fn(dle) : false;
}

int32_t FS_DleLegacy::Op84(void* a, void* b) {
  auto fn = SlotOf<&_FUNC_LIST::Op84>();
  return fn ? fn(a, b) : status::kNotImplemented;
}

int32_t FS_DleLegacy::Op85(void* a) {
  auto fn = SlotOf<&_FUNC_LIST::Op85>();
  // An empty slot is a success here, whereas Op84, Op108 and Op113 answer that they are not
  // implemented.
  return fn ? fn(a) : status::kOk;
}

int32_t FS_DleLegacy::ResolveDeviceName(QD_CFG* cfg, char16_t* device, char16_t* server, int32_t* kind,
                                        int32_t* flags, int32_t* owner_kind, int32_t* dle_type,
                                        uint32_t server_chars, uint32_t device_chars) {
  auto fn = SlotOf<&_FUNC_LIST::ResolveDeviceName>();
  // The counts keep the order received, server_chars before device_chars, although device comes
  // before server among the buffers; swapping them would compile without complaint.
  return fn ? fn(cfg, device, server, kind, flags, owner_kind, dle_type, server_chars, device_chars) : 1;
}

bool FS_DleLegacy::Op105(const char16_t* path, void* a, void* b, void* c, uint32_t d, void* e) {
  auto fn = SlotOf<&_FUNC_LIST::Op105>();
  return fn ? fn(path, a, b, c, d, e) : false;
}

int32_t FS_DleLegacy::Op108(void* a, void* b) {
  auto fn = SlotOf<&_FUNC_LIST::Op108>();
  return fn ? fn(a, b) : status::kNotImplemented;
}

int32_t FS_DleLegacy::Op109(void* a) {
  if (auto fn = SlotOf<&_FUNC_LIST::Op109>()) fn(a);  // its result is not used
  // The answer is the same whether or not the slot ran, so a caller cannot learn from it that work
  // was done.
  return status::kNotImplemented;
}

int32_t FS_DleLegacy::Op113(void* a, void* b) {
  auto fn = SlotOf<&_FUNC_LIST::Op113>();
  return fn ? fn(a, b) : status::kNotImplemented;
}

// ---------------------------------------------------------------------------
// The trace library's DLE wrapper.

int32_t LoadDleTraceAdapter(const char16_t* source_path, uint32_t agent_id, FsDleObject* object,
                            FsDleObject** result) {
  // Four steps must succeed in turn: load, version check, export lookup, creation. The first three
  // return early on failure and leave the result pointer as the caller set it.
  void* library = frame::LoadTraceLibrary();
  if (!library) {
    QD_Zprintf_2(frame::kDebugOutputSource, 0, "[AgentID:%x] ... failed to load sarnith.dll.", agent_id);
    return frame::StatusFromLastError();
  }
  // Checked before the export is looked up, so no creator from a library of another version is
  // called.
  if (!frame::TraceVersionMatches(library)) return frame::StatusFromLastError();
  auto* create = reinterpret_cast<trace::CreateDleTraceAdapter_fn*>(
      frame::TraceExport(library, "CreateDleTraceAdapter"));
  if (!create) return frame::StatusFromLastError();
  return create(source_path, agent_id, object, result);
}

// ---------------------------------------------------------------------------
// The slot-0 factories.

namespace {

std::atomic<bool> g_fail_allocations{false};

// Gives null instead of throwing, which the factory tests for; the plain operator new matches the
// later "delete this".
void* Allocate(size_t size) { return g_fail_allocations.load() ? nullptr : ::operator new(size, std::nothrow); }

// The engine's table of file-system code `index`, through the factory's
// cached pointer to the engine's array; null for a code outside the array.
const _FUNC_LIST* EngineTable(std::atomic<_FUNC_LIST*>& cache, uint32_t index) {
  _FUNC_LIST* tables = cache.load();
  // A null answer from the engine is not kept as final: the next call finds the cache empty and
  // asks again. Threads that meet an empty cache together each ask and store.
  if (!tables) {
    get_func_tabs(&tables);
    cache.store(tables);
  }
  // Valid codes run from 0 to kFsCodeCount - 1; the test comes before the address is formed, so
  // none is computed outside the array.
  if (!tables || index >= kFsCodeCount) return nullptr;
  // The offset is counted in bytes: code 3 lies three table sizes after the start.
  return reinterpret_cast<const _FUNC_LIST*>(reinterpret_cast<const unsigned char*>(tables) +
                                             static_cast<size_t>(index) * sizeof(_FUNC_LIST));
}

std::atomic<_FUNC_LIST*> g_sps2_tables{nullptr};
std::atomic<_FUNC_LIST*> g_grb_tables{nullptr};

template <class Object>
FsDleObject* CreateDleObject(std::atomic<_FUNC_LIST*>& cache, uint32_t index) {
  void* memory = Allocate(sizeof(Object));
  // Returning before the table lookup leaves the factory's cache untouched when memory fails.
  if (!memory) return nullptr;
  const _FUNC_LIST* table = EngineTable(cache, index);
  FsDleObject* result = nullptr;
  // The code doubles as the agent id. The constructor fills the result, which may be a trace
  // wrapper rather than this memory, so the result is what must be returned.
  new (memory) Object(table, index, &result);
  return result;
}

}  // namespace

// Each factory has its own cache, so using one does not fill the other's.
FsDleObject* SPS2_CreateDleObject(uint32_t index) { return CreateDleObject<Sps2Dle>(g_sps2_tables, index); }

FsDleObject* SPSV2GRB_CreateDleObject(uint32_t index) {
  return CreateDleObject<FS_DleLegacy>(g_grb_tables, index);
}

namespace frame::testing {
// Applies to both factories and lasts until it is called again with false.
void FailDleAllocations(bool fail) { g_fail_allocations.store(fail); }
bool Sps2FactoryHasTables() { return g_sps2_tables.load() != nullptr; }
bool GrbFactoryHasTables() { return g_grb_tables.load() != nullptr; }
}  // namespace frame::testing
