#pragma once
// The descriptor-block, path and volume operations of the browse file
// system (SPS2GRB) that are its own; the ones it shares with the item
// restore are in itemfs/v2b_blocks.h.
//
// A browse handle keeps its current path in the stored form of the
// item-level file systems: components joined by '/', a '/' inside a
// component written as '%', the root "/". Directory blocks carry their
// path in that form as their OS name; the engine gets it back with NUL
// between components.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"

namespace browse {

// The job kind whose change of directory lists the directory at once.
constexpr uint32_t kJobKindListOnChange = 29;
// Attribute word 1: the block is a root (the volume, or its stand-in).
constexpr uint32_t kAttrib1Root = 0x100000;
// Attribute word 2 of ModAttrib2DBLK.
constexpr uint32_t kAttrib2VirtualDir = 0x20000;
constexpr uint32_t kAttrib2NotTopDir = 0x4000;
constexpr uint32_t kAttrib2Browsable = 0x100;

}  // namespace browse

extern "C" {
fsops::ReleaseBlk_fn SPSV2GRB_ReleaseBlk;                             // slot 14
fsops::ChangeDir_fn SPSV2GRB_ChangeDir;                               // slot 20
fsops::ModName_fn SPSV2GRB_ModName;                                   // slot 35
fsops::GetOSName_fn SPSV2GRB_GetOSName;                               // slot 36
fsops::ModAttrib1DBLK_fn SPSV2GRB_ModAttrib1DBLK;                     // slot 42
fsops::ModAttrib2DBLK_fn SPSV2GRB_ModAttrib2DBLK;                     // slot 43
fsops::SizeofOSInfo_fn SPSV2GRB_SizeofOSInfo;                         // slot 48
fsops::GetOS_InfoDBLK_fn SPSV2GRB_GetOS_InfoDBLK;                     // slot 49
fsops::CreateFDB_fn SPSV2GRB_CreateFDB;                               // slot 52
fsops::CreateDDB_fn SPSV2GRB_CreateDDB;                               // slot 53
fsops::CreateDBLK_fn SPSV2GRB_CreateDBLK;                             // slot 54
fsops::ChangeToDBLK_fn SPSV2GRB_ChangeToDBLK;                         // slot 55
fsops::GetVolb_fn SPSV2GRB_GetVolb;                                   // slot 93
fsops::GetVirtualVolumeDetails_fn SPSV2GRB_GetVirtualVolumeDetails;   // slot 111
}
