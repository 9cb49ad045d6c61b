/*
 * Keeps the apartment count and kind in thread_local state, so threads neither share it nor need a
 * lock.
 */
#include "platform/com.h"

namespace {
struct ThreadCom {
  uint32_t count = 0;
  uint32_t kind = 0;
  int32_t fail_hr = 0;
  uint32_t fail_calls = 0;
};
thread_local ThreadCom t_com;
}  // namespace

int32_t CoInitializeEx(void* /*reserved*/, uint32_t coinit) {
  ThreadCom& c = t_com;
  // Injected failures come before every check and leave the count alone, so they need no
  // CoUninitialize.
  if (c.fail_calls > 0) {
    --c.fail_calls;
    return c.fail_hr;
  }
  const uint32_t kind = coinit & COINIT_APARTMENTTHREADED;
  if ((coinit & ~static_cast<uint32_t>(0xF)) != 0) return COM_E_INVALIDARG;
  // At count 0 the old kind is overwritten, so a released thread may change kinds.
  if (c.count == 0) {
    c.kind = kind;
    c.count = 1;
    return COM_S_OK;
  }
  if (c.kind != kind) return COM_RPC_E_CHANGED_MODE;
  ++c.count;
  return COM_S_FALSE;
}

void CoUninitialize() {
  if (t_com.count > 0) --t_com.count;
}

namespace platform::com {
uint32_t InitCount() { return t_com.count; }
uint32_t ApartmentKind() { return t_com.kind; }
void FailInitOnThisThread(int32_t hr, uint32_t calls) {
  t_com.fail_hr = hr;
  t_com.fail_calls = hr == 0 ? 0 : calls;
}
}  // namespace platform::com
