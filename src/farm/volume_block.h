#pragma once
// The volume block of a farm resource (slot 93 of SPS2, SPS2SRCH and SPSV2B,
// also exported as SPS2_GetVolb): the generic volume block with a
// device-name tree in its variable area that places the resource under its
// machine, its farm and its site.
//
// Tree layout, node after node:
//   name       UTF-16 text with its terminating NUL
//   u16 class  7 the machine, 21 a resource-side node
//   u16 type   the node's kind (2 machine, 3 the resources root, 0 the farm,
//              the site's and the resource's DLE types)
//   u32 start  1 on the first node of each path, else 0
// The tree must end within the 4,184-byte block; one that would not is not
// written (the block keeps an empty tree) and the call fails.
//
// With the configuration's device-tree mode 3 the tree is also written to
// "<job folder>\<configuration folder>\feedback1.bin": a u32 little-endian
// length, then the tree bytes.
#include <cstdint>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace farm {

inline constexpr uint16_t kNodeClassMachine = 7;
inline constexpr uint16_t kNodeClassResource = 21;
inline constexpr uint32_t kDeviceTreeMode = 3;

// The tree bytes of the handle's entry; empty for a DLE type without tree.
std::vector<uint8_t> DeviceNameTree(const FSYS_HAND_STRUCT* hand);

}  // namespace farm
