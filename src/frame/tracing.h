#pragma once
// Call tracing through the trace library: the traced copies of the five
// tables, their thunks, and the loaders of the library's three adapters.
#include <cstdint>
#include <string>

#include "common/engine/funclist.h"
#include "common/engine/traceapi.h"
#include "frame/registration.h"

namespace frame {

// The traced copy of a type's table: slots 0 to 112 hold the type's thunk,
// 113 and 114 are null. A thunk reads its type's adapter pointer on every
// call and calls the adapter's method for the slot with the slot's own
// arguments, unchanged in width and order.
_FUNC_LIST* TracedTable(FsType type);

// Sets every traced slot whose plain slot is null to null (all 115 slots).
void ClearMissingTracedSlots(const FsTypeRegistration& registration, const _FUNC_LIST* plain,
                             _FUNC_LIST* traced);

// The thread's last Windows error as a status: 0x80070000 | (e & 0xFFFF)
// when e > 0, else e itself.
int32_t StatusFromLastError();

// The trace library, loaded beside the plug-in; null (with the last error set)
// when it cannot be loaded. Every call loads it again; it is never unloaded.
void* LoadTraceLibrary();

// A named export of the trace library; null (last error 127) when absent.
void* TraceExport(void* library, const char* name);

// The trace library's "version" export when present and 23; false otherwise.
bool TraceVersionMatches(void* library);

// Where the loaders' own lines come from.
inline constexpr const char* kDebugOutputSource = "engine\\inc\\FS_DebugOutput";

namespace testing {
// In-process tests: look for the trace library in `directory` (absolute)
// instead of beside the plug-in; empty restores the plug-in's folder.
void SetTraceLibraryDir(const std::string& directory);
}  // namespace testing

}  // namespace frame
