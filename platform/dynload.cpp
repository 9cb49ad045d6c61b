/*
 * Turns a Windows library name into a local file name, finds the directory of the asking module
 * and loads the file from there with dlopen. Handles are dlopen's own pointers, and failed loads
 * and symbol lookups set a Windows error number.
 */
#include "platform/dynload.h"

#include <dlfcn.h>

#include "platform/lasterror.h"

namespace platform {
namespace {
constexpr uint32_t kModNotFound = 126;
constexpr uint32_t kProcNotFound = 127;

// Only `s` is folded to lower case, so `tail` must be given in lower case.
bool EndsWithNoCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char a = s[s.size() - tail.size() + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != tail[i]) return false;
  }
  return true;
}
}  // namespace

std::string LibraryFileName(std::string_view windows_name) {
  if (EndsWithNoCase(windows_name, ".so")) return std::string(windows_name);
  std::string_view stem = windows_name;
  if (EndsWithNoCase(stem, ".dll")) stem.remove_suffix(4);
  std::string out = "lib";
  for (char c : stem) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out + ".so";
}

std::string ModuleDirectory(const void* address) {
  Dl_info info{};
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // A slash at index 0 is the root and is kept: "/a.so" gives "/", not an empty string, which
  // would mean failure.
  return path.substr(0, slash == 0 ? 1 : slash);
}

void* LoadLibraryBeside(const void* anchor, std::string_view windows_name) {
  // An unknown directory arrives as an empty string, which LoadLibraryFrom refuses.
  return LoadLibraryFrom(ModuleDirectory(anchor), windows_name);
}

void* LoadLibraryFrom(const std::string& dir, std::string_view windows_name) {
  std::string name = LibraryFileName(windows_name);
  // Only a plain file name is looked up, and only in an absolute directory.
  if (dir.empty() || dir[0] != '/' || name.find('/') != std::string::npos) {
    SetLastError(kModNotFound);
    return nullptr;
  }
  std::string path = dir == "/" ? "/" + name : dir + "/" + name;
  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) SetLastError(kModNotFound);
  return handle;
}

void FreeLibrary(void* library) {
  if (library) ::dlclose(library);
}

void* GetProcAddress(void* library, const char* name) {
  void* p = library && name ? ::dlsym(library, name) : nullptr;
  if (!p) SetLastError(kProcNotFound);
  return p;
}

}  // namespace platform
