/*
 * Answers queries about the running process and passes debug lines to a hook, a log file or
 * standard error. The program-path override and the hook are heap objects replaced under g_mu,
 * while the count of event sources is atomic and needs no lock.
 */
#include "platform/debugsvc.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "common/status.h"
#include "platform/lasterror.h"

namespace platform {
namespace {

std::mutex g_mu;
wstr* g_program_override = nullptr;
std::function<void(wview)>* g_debug_hook = nullptr;
std::atomic<uint32_t> g_sources{0};

struct EventSource {
  wstr name;
};

// The override wins over the environment variable, which wins over /proc/self/exe; an empty result
// means the link could not be read.
wstr ProgramPath() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    if (g_program_override) return *g_program_override;
  }
  if (const char* e = std::getenv("MORVADINE_PROGRAM_PATH"); e && *e) return text::FromUtf8(e);
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return wstr();
  // readlink adds no NUL, so its result alone gives the length.
  buf.resize(static_cast<size_t>(n));
  return text::FromUtf8(buf);
}

}  // namespace

uint32_t GetModuleFileNameW(void* module, wchar* buffer, uint32_t size) {
  if (module != nullptr) {
    SetLastError(status::win::kModNotFound);
    return 0;
  }
  wstr path = ProgramPath();
  if (path.empty()) {
    SetLastError(status::win::kFileNotFound);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(status::win::kInsufficientBuffer);
    return 0;
  }
  // A 10-character path needs size 11 for its NUL. Sizes 10 and 11 both return 10, so a caller
  // detects a cut path by comparing the answer with size.
  if (path.size() >= size) {
    text::CopyTo(buffer, size, path);
    SetLastError(status::win::kInsufficientBuffer);
    return size;
  }
  text::CopyTo(buffer, size, path);
  SetLastError(status::win::kSuccess);
  return static_cast<uint32_t>(path.size());
}

void SetProgramPathForTests(wview path) {
  std::lock_guard<std::mutex> lock(g_mu);
  delete g_program_override;
  g_program_override = path.empty() ? nullptr : new wstr(path);
}

uint32_t GetConsoleCP() { return ::isatty(STDIN_FILENO) ? 65001u : 0u; }

void OutputDebugStringW(const wchar* text) {
  // Saved first because the hook and the file calls below may change it.
  const uint32_t saved = GetLastError();
  wstr line = text::FromPtr(text);
  std::function<void(wview)> hook;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Copied under the lock and called after its release, so a hook may call SetDebugOutputHook or
    // print again without deadlocking. A replaced hook may therefore still be running in another
    // thread.
    if (g_debug_hook) hook = *g_debug_hook;
  }
  if (hook) hook(line);
  if (const char* e = std::getenv("MORVADINE_DEBUG_OUTPUT"); e && *e) {
    std::string u = text::ToUtf8(line);
    if (u.empty() || u.back() != '\n') u.push_back('\n');
    // Beside the engine's log when that goes to a file.
    FILE* out = stderr;
    if (const char* log = std::getenv("MORVADINE_ENGINE_LOG"); log && *log) out = std::fopen(log, "a");
    // If the log cannot be opened, the line is dropped, not sent to standard error.
    if (out) {
      std::fputs(u.c_str(), out);
      if (out != stderr) std::fclose(out);
    }
  }
  SetLastError(saved);
}

void SetDebugOutputHook(std::function<void(wview)> hook) {
  std::lock_guard<std::mutex> lock(g_mu);
  delete g_debug_hook;
  g_debug_hook = hook ? new std::function<void(wview)>(std::move(hook)) : nullptr;
}

// The caller owns the returned handle until it passes it to DeregisterEventSource, which frees it.
EventSourceHandle RegisterEventSourceW(const wchar* server, const wchar* source) {
  if (server && *server) {
    SetLastError(status::win::kNotSupported);
    return nullptr;
  }
  if (!source || !*source) {
    SetLastError(status::win::kInvalidParameter);
    return nullptr;
  }
  auto* s = new (std::nothrow) EventSource{wstr(source)};
  if (!s) {
    SetLastError(status::win::kNotEnoughMemory);
    return nullptr;
  }
  ++g_sources;
  SetLastError(status::win::kSuccess);
  return s;
}

// Takes a handle from RegisterEventSourceW, once: it is deleted and the count lowered with no
// lookup. Success leaves the last error as it was.
bool DeregisterEventSource(EventSourceHandle handle) {
  if (!handle) {
    SetLastError(status::win::kInvalidHandle);
    return false;
  }
  delete static_cast<EventSource*>(handle);
  --g_sources;
  return true;
}

uint32_t RegisteredEventSources() { return g_sources.load(); }

}  // namespace platform
