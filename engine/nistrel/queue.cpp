// Queue elements of the engine's records.
#include "common/engine/nistrel.h"
#include "common/engine/records.h"

extern "C" void InitQElem(Q_ELEM* element) {
  if (!element) return;
  element->next = nullptr;
  element->prev = nullptr;
  element->queue = nullptr;
}
