#pragma once
// COM start-up of a thread, as the code above calls it on its original
// platform. A thread is initialised in one apartment kind; every successful
// CoInitializeEx is counted and undone by one CoUninitialize, and the thread
// is free again when its count reaches 0.
#include <cstdint>

constexpr uint32_t COINIT_MULTITHREADED = 0x0;
constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

constexpr int32_t COM_S_OK = 0;
constexpr int32_t COM_S_FALSE = 1;                                       // already initialised in that kind
constexpr int32_t COM_RPC_E_CHANGED_MODE = static_cast<int32_t>(0x80010106u);  // initialised in the other kind
constexpr int32_t COM_E_INVALIDARG = static_cast<int32_t>(0x80070057u);

// S_OK for the first call on a thread, S_FALSE for a further call in the same
// kind (both counted), RPC_E_CHANGED_MODE for the other kind (not counted).
int32_t CoInitializeEx(void* reserved, uint32_t coinit);
// Undoes one counted initialisation; nothing when the thread has none.
void CoUninitialize();

namespace platform::com {

// The calling thread's count of initialisations and its apartment kind
// (meaningful while the count is above 0).
uint32_t InitCount();
uint32_t ApartmentKind();

// Makes this thread's next CoInitializeEx calls fail with `hr` (0: none), as
// when the system cannot set up an apartment; for the failure paths of tests.
void FailInitOnThisThread(int32_t hr, uint32_t calls);

}  // namespace platform::com
