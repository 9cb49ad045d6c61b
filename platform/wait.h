#pragma once
// Results of a wait on a kernel object, with the values of WaitForSingleObject.
#include <cstdint>

namespace platform {

enum class WaitResult : uint32_t {
  kSignaled = 0,           // WAIT_OBJECT_0
  kTimeout = 258,          // WAIT_TIMEOUT
  kFailed = 0xFFFFFFFFu,   // WAIT_FAILED; the thread's last error says why
};

}  // namespace platform
