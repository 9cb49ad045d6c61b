#pragma once
// Run-time loading of our libraries. A Windows library name maps to the file
// of the same stem here ("sarnith.dll" -> "libsarnith.so"), and the file is
// loaded by absolute path from the directory of the module that asks for it,
// never through the library search path: whoever controls that path must not
// be able to put code into the engine's process.
#include <string>
#include <string_view>

namespace platform {

// "sarnith.dll" -> "libsarnith.so" (a name that already ends in ".so" stays).
std::string LibraryFileName(std::string_view windows_name);

// The directory of the shared object (or program) that holds `address`;
// empty when it cannot be told.
std::string ModuleDirectory(const void* address);

// Loads `windows_name` from the directory of the module holding `anchor`.
// Null on failure, with the last error set (126: module not found). A loaded
// library stays loaded; every call raises its reference count.
void* LoadLibraryBeside(const void* anchor, std::string_view windows_name);

// Loads `windows_name` from `directory`, which must be absolute. Null on
// failure, with the last error set.
void* LoadLibraryFrom(const std::string& directory, std::string_view windows_name);

// Drops one reference taken by a load; the library is unloaded with its
// last one (unless it was built to stay).
void FreeLibrary(void* library);

// A named export of a loaded library; null with the last error 127 when absent.
void* GetProcAddress(void* library, const char* name);

}  // namespace platform
