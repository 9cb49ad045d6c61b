#pragma once
// The engine's cluster library (orbisk): this computer's name.
#include <cstdint>

#include "common/export.h"
#include "common/wtext.h"

extern "C" {
// Writes this computer's name and a NUL into `buffer`; `*size` is its room in
// characters on entry and the name's length without the NUL on success.
// When the room is too small nothing is written, `*size` becomes the room
// needed with the NUL and the answer is 111 (buffer overflow); 87 for a null
// argument; 0 on success.
// The name is MORVADINE_COMPUTER_NAME when set (or orbisk::SetComputerName),
// else the host name up to its first dot, in upper case, as the NetBIOS
// computer name is.
ENGINE_API uint32_t QDGetComputerName(wchar* buffer, uint32_t* size);
}

namespace orbisk {
// For tests: the name QDGetComputerName answers (empty returns to the setting).
ENGINE_API void SetComputerName(wview name);
}  // namespace orbisk
