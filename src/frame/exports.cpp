// The plug-in's boundary with the engine: GetTable and the exported data.
#include <cstring>

#include "common/export.h"
#include "frame/registration.h"

extern "C" {
MV_EXPORT extern const uint32_t version;
MV_EXPORT extern const uint32_t find_drive_order;
MV_EXPORT extern const uint32_t resolve_drive_order;
MV_EXPORT int32_t GetTable(int32_t selector, uint32_t flags, _FUNC_LIST* table, uint32_t* fs_code);
}

const uint32_t version = 23;
const uint32_t find_drive_order = 3;
const uint32_t resolve_drive_order = 1;

namespace {
constexpr uint32_t kGetTableFlag = 0x8000;
constexpr uint32_t kFarmFsCode = 21;  // the engine's code of the farm file system
}  // namespace

// Hands the engine the SPS2 table (the traced copy while SPS2 is traced).
// Only selector 0 with flag 0x8000 answers; anything else writes nothing.
int32_t GetTable(int32_t selector, uint32_t flags, _FUNC_LIST* table, uint32_t* fs_code) {
  if (selector != 0 || (flags & kGetTableFlag) == 0) return 0;
  std::memcpy(table, frame::GetSps2Table(), sizeof(_FUNC_LIST));
  *fs_code = kFarmFsCode;
  return 1;
}
