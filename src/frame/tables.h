#pragma once
// The five file-system types' plain operation tables (tables.cpp), constant
// after load. The rest of the plug-in reaches a type's table through the
// accessors of registration.h, which hand out the traced copy when the type
// is traced.
#include "common/engine/funclist.h"
#include "common/export.h"

namespace frame {
extern const _FUNC_LIST kSps2Table;
extern const _FUNC_LIST kSps2SrchTable;
extern const _FUNC_LIST kSpsPdiTable;
extern const _FUNC_LIST kSpsV2bTable;
extern const _FUNC_LIST kSps2GrbTable;
}  // namespace frame

// Exported by name and also table slots 93 and 101 (the farm file system's
// volume block and device-name resolution).
extern "C" {
MV_EXPORT fsops::GetVolb_fn SPS2_GetVolb;
MV_EXPORT fsops::ResolveDeviceName_fn SPS2_ResolveDeviceName;
}
