#pragma once
// The engine's generic file-system operations (libpellcore): the default of
// the table slot of the same name. Some tables hold them directly; the
// interface classes call them for operations a type does not override. Each
// has exactly the signature of its slot (funclist.h).
#include "common/engine/funclist.h"
#include "common/export.h"

extern "C" {
ENGINE_API fsops::InitFileSys_fn GEN_InitFileSys;                // slot 2
ENGINE_API fsops::FindDrives_fn GEN_FindDrives;                  // slot 3
ENGINE_API fsops::RemoveDLE_fn GEN_RemoveDLE;                    // slot 4
ENGINE_API fsops::DeInitFileSys_fn GEN_DeInitFileSys;            // slot 5
ENGINE_API fsops::DeviceDispName_fn GEN_DeviceDispName;          // slot 6
ENGINE_API fsops::GetVolName_fn GEN_GetVolName;                  // slot 7
ENGINE_API fsops::SizeofVolName_fn GEN_SizeofVolName;            // slot 8
ENGINE_API fsops::MakePath_fn GEN_MakePath;                      // slot 9
ENGINE_API fsops::IsBlkComplete_fn GEN_IsBlkComplete;            // slot 11
ENGINE_API fsops::CompleteBlk_fn GEN_CompleteBlk;                // slot 12
ENGINE_API fsops::DupBlk_fn GEN_DupBlk;                          // slot 13
ENGINE_API fsops::ReleaseBlk_fn GEN_ReleaseBlk;                  // slot 14
ENGINE_API fsops::ProcessDDB_fn GEN_ProcessDDB;                  // slot 17
ENGINE_API fsops::ModName_fn GEN_ModName;                        // slot 35
ENGINE_API fsops::GetOSName_fn GEN_GetOSName;                    // slot 36
ENGINE_API fsops::GetCdateDBLK_fn GEN_GetCdateDBLK;              // slot 37
ENGINE_API fsops::GetMdateDBLK_fn GEN_GetMdateDBLK;              // slot 38
ENGINE_API fsops::ModBdateDBLK_fn GEN_ModBdateDBLK;              // slot 39
ENGINE_API fsops::ModAdateDBLK_fn GEN_ModAdateDBLK;              // slot 40
ENGINE_API fsops::GetDisplaySizeDBLK_fn GEN_GetDisplaySizeDBLK;  // slot 41
ENGINE_API fsops::ModAttrib1DBLK_fn GEN_ModAttrib1DBLK;          // slot 42
ENGINE_API fsops::ModAttrib2DBLK_fn GEN_ModAttrib2DBLK;          // slot 43
ENGINE_API fsops::GetFileVerFDB_fn GEN_GetFileVerFDB;            // slot 44
ENGINE_API fsops::SizeofName_fn GEN_SizeofName;                  // slot 46
ENGINE_API fsops::SizeofOSName_fn GEN_SizeofOSName;              // slot 47
ENGINE_API fsops::SizeofOSInfo_fn GEN_SizeofOSInfo;              // slot 48
ENGINE_API fsops::GetOS_InfoDBLK_fn GEN_GetOS_InfoDBLK;          // slot 49
ENGINE_API fsops::GetActualSizeDBLK_fn GEN_GetActualSizeDBLK;    // slot 50
ENGINE_API fsops::CreateFDB_fn GEN_CreateFDB;                    // slot 52
ENGINE_API fsops::CreateDDB_fn GEN_CreateDDB;                    // slot 53
ENGINE_API fsops::CreateDBLK_fn GEN_CreateDBLK;                  // slot 54
ENGINE_API fsops::SpecExcludeObj_fn GEN_SpecExcludeObj;          // slot 56
ENGINE_API fsops::FindClose_fn GEN_FindClose;                    // slot 57
ENGINE_API fsops::GetExtendedErrorInfo_fn GEN_GetExtendedErrorInfo;  // slot 90
ENGINE_API fsops::GetVolb_fn GEN_GetVolb;                        // slot 93
}
