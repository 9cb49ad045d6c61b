#pragma once
// Naming objects of the item restore: the engine's question for an object's
// current name, and in a redirected restore the name it is to take in the
// target, from which the object's target URL is worked out.
#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/wtext.h"

namespace itemfs {
struct V2BContext;

// Works out the target URL of an object whose stored OS name is `osName`
// when the engine names `given` (stored form) for it, into the context's
// redirect settings (see SPSV2B_ModName). `listTextEmpty`: the job's
// restore-target record names no list.
void NameRedirectedObject(V2BContext* ctx, wview osName, wview given, bool listTextEmpty);
}  // namespace itemfs

extern "C" {
// Slot 35. A get copies the block's OS name (a directory's in the engine's
// form) with its terminator; 0xE000FE13 with the needed size when the buffer
// is smaller. A set does something only in a redirected restore. The
// context's match flags and append flags are cleared at every call.
fsops::ModName_fn SPSV2B_ModName;
// Slot 22: 0x2000FE38 for an object that lies outside the redirected source
// of a redirected restore, else 0; 0x2000FE07 for a block of an unknown type.
fsops::CreateObj_fn SPSV2B_CreateObj;
}
