// The engine's cluster library stand-in liborbisk.so; its interface is
// src/common/engine/orbisk.h.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "common/engine/orbisk.h"
#include "common/status.h"

namespace {

std::mutex& NameMutex() {
  static std::mutex m;
  return m;
}

// Callers hold NameMutex for as long as they use the reference.
wstr& NameOverride() {
  static wstr name;
  return name;
}

// An override wins, then the environment variable, both taken as given; a host name is cut at its
// first dot and upper-cased, so "db01.example.org" gives "DB01".
wstr ComputerName() {
  {
    std::lock_guard<std::mutex> lock(NameMutex());
    if (!NameOverride().empty()) return NameOverride();
  }
  if (const char* s = std::getenv("MORVADINE_COMPUTER_NAME"); s && *s) return text::FromUtf8(s);
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return u"LOCALHOST";
  std::string_view h(host);
  h = h.substr(0, h.find('.'));
  return text::ToUpper(text::FromUtf8(h));
}

}  // namespace

namespace orbisk {
void SetComputerName(wview name) {
  std::lock_guard<std::mutex> lock(NameMutex());
  NameOverride() = wstr(name);
}
}  // namespace orbisk

// `size` counts characters: on overflow it returns the need with the terminator, on success the
// length without it. "DB01" with size 4 answers 5, then 4 on retry.
extern "C" uint32_t QDGetComputerName(wchar* buffer, uint32_t* size) {
  if (!buffer || !size) return status::win::kInvalidParameter;
  wstr name = ComputerName();
  if (name.size() + 1 > *size) {
    *size = static_cast<uint32_t>(name.size() + 1);
    return status::win::kBufferOverflow;
  }
  text::CopyTo(buffer, *size, name);
  *size = static_cast<uint32_t>(name.size());
  return 0;
}
