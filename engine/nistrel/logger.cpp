#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/engine/nistrel.h"
#include "common/wtext.h"

// The engine's log: one line per call, "[source] (class) text", to the file
// named by MORVADINE_ENGINE_LOG or to stderr.
namespace {

std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}

nistrel::LogHook& Hook() {
  static nistrel::LogHook hook;
  return hook;
}

FILE* Output() {
  static FILE* out = [] {
    const char* path = std::getenv("MORVADINE_ENGINE_LOG");
    if (path && *path) {
      if (FILE* f = std::fopen(path, "a")) return f;
    }
    return stderr;
  }();
  return out;
}

}  // namespace

namespace nistrel {
void SetLogHook(LogHook hook) {
  std::lock_guard<std::mutex> lock(LogMutex());
  Hook() = std::move(hook);
}
}  // namespace nistrel

extern "C" void QD_Vzprintf_2(const char* source_path, uint16_t message_class, const char* format, va_list ap) {
  nistrel::LogLine line;
  line.source = source_path ? source_path : "";
  line.message_class = message_class;
  line.text = text::FormatAV(format ? format : "", ap);
  while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
  nistrel::LogHook hook;
  {
    std::lock_guard<std::mutex> lock(LogMutex());
    hook = Hook();
  }
  // The hook runs outside the lock, so that it may log itself.
  if (hook) {
    hook(line);
    return;
  }
  // One line per call: line breaks inside the text are written as \n, \r.
  std::string out;
  out.reserve(line.source.size() + line.text.size() + 16);
  out += '[';
  out += line.source;
  out += "] (";
  out += std::to_string(message_class);
  out += ") ";
  for (char c : line.text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  out += '\n';
  std::lock_guard<std::mutex> lock(LogMutex());
  std::fwrite(out.data(), 1, out.size(), Output());
  std::fflush(Output());
}

extern "C" void QD_Zprintf_2(const char* source_path, uint16_t message_class, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  QD_Vzprintf_2(source_path, message_class, format, ap);
  va_end(ap);
}
