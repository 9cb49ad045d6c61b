/*
 * Builds a traced operation table for each file-system type at compile time, with thunks that
 * forward a call to the type's trace adapter. The thunks look the adapter up in the type's state
 * when called, so it must be set there before a call goes through a traced table.
 * LoadLegacyTraceAdapter obtains such an adapter from the trace library, and
 * ClearMissingTracedSlots blanks the thunks that have no plain function behind them.
 */
#include "frame/tracing.h"

#include <cstddef>
#include <cstring>
#include <mutex>

#include "common/engine/nistrel.h"
#include "platform/dynload.h"
#include "platform/lasterror.h"

namespace frame {
namespace {

// A thunk of a primary-interface slot: the adapter itself is the interface.
template <int Type, auto Method>
struct PrimaryThunk;
// The specialisation takes R and A from the method's own signature, so Call is a plain function of
// the slot's type. Type is a template argument because a slot's arguments do not say which table
// the call came through.
template <int Type, class R, class... A, R (trace::LegacyTracePrimary::*Method)(A...)>
struct PrimaryThunk<Type, Method> {
  static R Call(A... args) {
    trace::LegacyTracePrimary* adapter = TypeState(static_cast<FsType>(Type)).adapter;
    return (adapter->*Method)(args...);
  }
};

// A thunk of a secondary-interface slot: the interface is the adapter's second word.
template <int Type, auto Method>
struct SecondaryThunk;
template <int Type, class R, class... A, R (trace::LegacyTraceSecondary::*Method)(A...)>
struct SecondaryThunk<Type, Method> {
  static R Call(A... args) {
    trace::LegacyTraceSecondary* iface = trace::Secondary(TypeState(static_cast<FsType>(Type)).adapter);
    return (iface->*Method)(args...);
  }
};

template <int Type>
constexpr _FUNC_LIST MakeTracedTable() {
  _FUNC_LIST t{};
#define FRAME_PRIMARY_SLOT(Name, Slot) t.Slot = PrimaryThunk<Type, &trace::LegacyTracePrimary::Name>::Call;
#define FRAME_EXTRA_SLOT(Slot) t.Slot = PrimaryThunk<Type, &trace::LegacyTracePrimary::Slot>::Call;
#define FRAME_SECONDARY_SLOT(Name) t.Name = SecondaryThunk<Type, &trace::LegacyTraceSecondary::Name>::Call;
  FS_HANDLE_SLOT_OPS(FRAME_PRIMARY_SLOT)
  FS_EXTRA_SLOTS(FRAME_EXTRA_SLOT)
  FS_DLE_SLOT_OPS(FRAME_SECONDARY_SLOT)
#undef FRAME_PRIMARY_SLOT
#undef FRAME_EXTRA_SLOT
#undef FRAME_SECONDARY_SLOT
  return t;
}

// Built as constants, so no start-up order matters, yet writable because slots are nulled in
// place. The entries must stand in the order of the FsType values, which index the array.
constinit _FUNC_LIST g_traced[kFsTypeCount] = {
    MakeTracedTable<kSps2>(),   MakeTracedTable<kSps2Srch>(), MakeTracedTable<kSpsPdi>(),
    MakeTracedTable<kSpsV2b>(), MakeTracedTable<kSps2Grb>(),
};

// Every slot but 113 and 114 has its thunk, each slot exactly one.
constexpr bool ThunksCoverSlots0To112() {
  bool seen[fsops::kSlotCount] = {};
  int count = 0;
  auto mark = [&](size_t offset) {
    size_t k = offset / 8;
    // Only distinct slots count, so 113 of them with 113 and 114 unseen leave no gap below.
    if (!seen[k]) ++count;
    seen[k] = true;
  };
#define FRAME_MARK2(Name, Slot) mark(offsetof(_FUNC_LIST, Slot));
#define FRAME_MARK1(Slot) mark(offsetof(_FUNC_LIST, Slot));
  FS_HANDLE_SLOT_OPS(FRAME_MARK2)
  FS_EXTRA_SLOTS(FRAME_MARK1)
  FS_DLE_SLOT_OPS(FRAME_MARK1)
#undef FRAME_MARK1
#undef FRAME_MARK2
  return count == 113 && !seen[113] && !seen[114];
}
static_assert(ThunksCoverSlots0To112());

}  // namespace

_FUNC_LIST* TracedTable(FsType type) { return &g_traced[type]; }

void ClearMissingTracedSlots(const FsTypeRegistration&, const _FUNC_LIST* plain, _FUNC_LIST* traced) {
  if (!plain || !traced) return;
  auto* out = reinterpret_cast<unsigned char*>(traced);
  for (int k = 0; k < fsops::kSlotCount; ++k) {
    // Clearing is one-way: nothing here puts a thunk back if the plain slot is filled later.
    if (fsops::SlotAddress(*plain, k) == nullptr) std::memset(out + 8 * k, 0, 8);
  }
}

int32_t StatusFromLastError() {
  auto e = static_cast<int32_t>(platform::GetLastError());
  // Error 126 becomes 0x8007007E; 0 stays 0, and a value with the top bit set is already negative
  // and passes through.
  if (e > 0) return static_cast<int32_t>(0x80070000u | (static_cast<uint32_t>(e) & 0xFFFFu));
  return e;
}

namespace {
std::mutex g_dir_mutex;
std::string g_test_dir;
}  // namespace

void* LoadTraceLibrary() {
  static const char anchor = 0;  // any address inside the plug-in
  {
    // The lock is held through a load from the test directory, so the string cannot change while
    // in use; the usual load runs after its release.
    std::lock_guard<std::mutex> g(g_dir_mutex);
    if (!g_test_dir.empty()) return platform::LoadLibraryFrom(g_test_dir, "sarnith.dll");
  }
  return platform::LoadLibraryBeside(&anchor, "sarnith.dll");
}

void testing::SetTraceLibraryDir(const std::string& directory) {
  std::lock_guard<std::mutex> g(g_dir_mutex);
  g_test_dir = directory;
}

void* TraceExport(void* library, const char* name) { return platform::GetProcAddress(library, name); }

bool TraceVersionMatches(void* library) {
  // The export is data, not a function: its address is read as a 32-bit number.
  auto* version = static_cast<const uint32_t*>(platform::GetProcAddress(library, "version"));
  return version && *version == trace::kInterfaceVersion;
}

// The early returns leave *adapter untouched; past them the factory's status is returned
// unchanged.
int32_t LoadLegacyTraceAdapter(const char16_t* source_path, const char16_t* type_name, const _FUNC_LIST* plain,
                               trace::LegacyTracePrimary** adapter) {
  void* library = LoadTraceLibrary();
  if (!library) return StatusFromLastError();
  if (!TraceVersionMatches(library)) {
    QD_Zprintf_2(kDebugOutputSource, 0, "[%s] ... Invalid trace dll version.",
                 text::ToUtf8(text::FromPtr(type_name)).c_str());
    return StatusFromLastError();
  }
  auto* create =
      reinterpret_cast<trace::CreateLegacyTraceAdapter_fn*>(TraceExport(library, "CreateLegacyTraceAdapter"));
  if (!create) return StatusFromLastError();
  return create(source_path, type_name, plain, adapter);
}

}  // namespace frame
