#pragma once
// Process services that a diagnostic library reads: the running program's
// file name, whether a console is attached, the debugger output channel, and
// event-source registration.
#include <cstdint>
#include <functional>

#include "common/wtext.h"

namespace platform {

// The running program's path (module null: the executable), like
// GetModuleFileNameW: at most size - 1 characters and a NUL; the answer is
// the length copied, `size` when the path was cut (the buffer then ends in a
// NUL and the last error is ERROR_INSUFFICIENT_BUFFER), 0 on failure.
// The path is /proc/self/exe unless MORVADINE_PROGRAM_PATH or
// SetProgramPathForTests says otherwise.
uint32_t GetModuleFileNameW(void* module, wchar* buffer, uint32_t size);
void SetProgramPathForTests(wview path);  // empty: back to the real one

// The input code page of the attached console, 0 when there is none (no
// terminal on standard input).
uint32_t GetConsoleCP();

// Debugger output: one line when MORVADINE_DEBUG_OUTPUT is set (to the file
// of MORVADINE_ENGINE_LOG when that names one, else to standard error), else
// nowhere, as with no debugger attached; and to the hook when one is set
// (tests). Does not change the last error.
void OutputDebugStringW(const wchar* text);
void SetDebugOutputHook(std::function<void(wview)> hook);

// Event sources. Only this machine's event log is reachable: another server
// gives null and ERROR_NOT_SUPPORTED; an empty source name ERROR_INVALID_PARAMETER.
using EventSourceHandle = void*;
EventSourceHandle RegisterEventSourceW(const wchar* server, const wchar* source);
bool DeregisterEventSource(EventSourceHandle handle);
// Sources registered and not yet deregistered in this process.
uint32_t RegisteredEventSources();

}  // namespace platform
