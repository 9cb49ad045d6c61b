/*
 * Keeps one error number per thread, starting at 0, unaffected by other threads.
 */
#include "platform/lasterror.h"

namespace platform {
namespace {
thread_local uint32_t t_last_error = 0;
}
uint32_t GetLastError() { return t_last_error; }
void SetLastError(uint32_t e) { t_last_error = e; }
}  // namespace platform
