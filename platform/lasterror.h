#pragma once
// The thread's last Windows error number, set by the platform wrappers.
#include <cstdint>

namespace platform {
uint32_t GetLastError();
void SetLastError(uint32_t e);
}  // namespace platform
