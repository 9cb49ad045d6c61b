#pragma once
// Calling an operation of a farm handle's nested handle: through its handle
// object when it has one, else through its table slot, or only through the
// slot. A missing handle or an empty slot is never called; the caller's
// `empty` answer stands for it.
#include "common/engine/fsobject.h"
#include "common/engine/funclist.h"
#include "common/engine/records.h"

namespace farm {

template <auto Method, auto Slot, typename R, typename... A>
R NestedObjOrSlot(FSYS_HAND_STRUCT* n, R empty, A... a) {
  if (!n) return empty;
  if (n->handleObject) return (n->handleObject->*Method)(n, a...);
  auto f = n->table ? n->table->*Slot : nullptr;
  return f ? f(n, a...) : empty;
}

template <auto Slot, typename R, typename... A>
R NestedSlot(FSYS_HAND_STRUCT* n, R empty, A... a) {
  if (!n) return empty;
  auto f = n->table ? n->table->*Slot : nullptr;
  return f ? f(n, a...) : empty;
}

// The same for slots without an answer.
template <auto Slot, typename... A>
void NestedSlotVoid(FSYS_HAND_STRUCT* n, A... a) {
  if (!n) return;
  auto f = n->table ? n->table->*Slot : nullptr;
  if (f) f(n, a...);
}

}  // namespace farm
