#pragma once
// The engine's utility library (nistrel): the trace logger and queue elements.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "common/export.h"

struct Q_ELEM;  // common/engine/records.h

extern "C" {
// Writes one trace line to the engine's log: the source path of the calling
// module, a message class and a printf-style narrow format (wide texts with
// %S / %ls). Nothing is returned.
ENGINE_API void QD_Zprintf_2(const char* source_path, uint16_t message_class, const char* format, ...);
ENGINE_API void QD_Vzprintf_2(const char* source_path, uint16_t message_class, const char* format, va_list ap);

// Prepares the queue element of a new record (a drive list entry): it is in no
// queue and links nothing.
ENGINE_API void InitQElem(Q_ELEM* element);
}

namespace nistrel {
// One formatted log line as the engine receives it.
struct LogLine {
  std::string source;
  uint16_t message_class = 0;
  std::string text;
};
// Tests capture every line; the hook replaces the default output while set.
using LogHook = std::function<void(const LogLine&)>;
ENGINE_API void SetLogHook(LogHook hook);
}  // namespace nistrel

struct _DATE_TIME;  // common/engine/datetime.h

extern "C" {
// A date and time of the machine's zone (TZ, else /etc/localtime) as UTC:
// the six fields of `local` converted, its first and last words copied. A
// local time repeated at the end of daylight time is standard time. 0, or -1
// with *utc a copy of *local for fields that are no date and for a local
// time skipped at the start of daylight time.
ENGINE_API int32_t LocalDateTimeToDateTime(const _DATE_TIME* local, _DATE_TIME* utc);
}
