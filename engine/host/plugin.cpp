#include "engine/host/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>

namespace host {

PluginLibrary::~PluginLibrary() { Unload(); }

std::string PluginLibrary::DefaultPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};  // never a bare name: dlopen would search for it
  buf[n] = 0;
  std::filesystem::path exe(buf);
  return (exe.parent_path().parent_path() / "lib" / "libmorvadine.so").string();
}

bool PluginLibrary::Load(const std::string& path) {
  Unload();
  // Only an absolute path: a bare name would be looked up in the library
  // search path, a relative one against whatever directory the host runs in.
  if (path.empty() || path.front() != '/') {
    error_ = path.empty() ? "no plug-in path" : "the plug-in path is not absolute: " + path;
    return false;
  }
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = ::dlerror();
    error_ = e ? e : "dlopen failed";
    return false;
  }
  error_.clear();
  return true;
}

void PluginLibrary::Unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

void* PluginLibrary::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

bool PluginLibrary::DataValue(const char* name, uint32_t* value) const {
  auto p = static_cast<const uint32_t*>(Symbol(name));
  if (!p) return false;
  *value = *p;
  return true;
}

bool PluginLibrary::GetTable(int32_t selector, uint32_t flags, void* table, uint32_t* code, int32_t* result) const {
  using Fn = int32_t (*)(int32_t, uint32_t, void*, uint32_t*);
  auto fn = reinterpret_cast<Fn>(Symbol("GetTable"));
  if (!fn) return false;
  *result = fn(selector, flags, table, code);
  return true;
}

}  // namespace host
