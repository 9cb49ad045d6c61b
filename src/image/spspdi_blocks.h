#pragma once
// SPSPDI's enumeration, descriptor-block and volume-detail slots, and the
// virtual volume details that the browse file system shares.
#include <cstdint>

#include "common/engine/dorvel.h"
#include "common/engine/funclist.h"
#include "common/engine/records.h"

namespace image {

// Whether the job makes catalogs: catalog mode 8 or 5, or, on a handle
// attached with flag 2, a job communication object of non-zero kind.
bool CatalogsMade(const FSYS_HAND_STRUCT* hand);

// The details of the mounted image of the handle's DLE: a VirtualVolumeInfo
// (made with new) filled by the mounter and the device-name tree read from
// "\feedback1.bin" below the mount-point base (made with malloc), both handed
// to the caller with the tree's length. `fn` names the slot in the log lines.
// 0x2000FE07 when no catalogs are made; 0xE000FE49 without a DLE name, a
// mounter or a volume index; 0xE0008442 without memory; the error number of
// a failed open or read, ERROR_HANDLE_EOF (38) for a file shorter than its
// length word says. Nothing is handed out on failure.
int32_t GetVirtualVolumeDetails(const char* fn, FSYS_HAND_STRUCT* hand, VirtualVolumeInfo** info,
                                uint32_t* length, uint8_t** tree);

}  // namespace image

extern "C" {
fsops::DupBlk_fn SPS_PDI_DupBlk;                                    // slot 13
fsops::ReleaseBlk_fn SPS_PDI_ReleaseBlk;                            // slot 14
fsops::GetCurrentDDB_fn SPS_PDI_GetCurrentDDB;                      // slot 18
fsops::GetCurrentPath_fn SPS_PDI_GetCurrentPath;                    // slot 19
fsops::ChangeDir_fn SPS_PDI_ChangeDir;                              // slot 20
fsops::FindFirstObj_fn SPS_PDI_FindFirstObj;                        // slot 30
fsops::FindNextObj_fn SPS_PDI_FindNextObj;                          // slot 31
fsops::ModName_fn SPS_PDI_ModName;                                  // slot 35
fsops::GetOSName_fn SPS_PDI_GetOSName;                              // slot 36
fsops::GetMdateDBLK_fn SPS_PDI_GetMdateDBLK;                        // slot 38
fsops::ModBdateDBLK_fn SPS_PDI_ModBdateDBLK;                        // slots 39, 40
fsops::GetDisplaySizeDBLK_fn SPS_PDI_GetDisplaySizeDBLK;            // slot 41
fsops::ModAttrib1DBLK_fn SPS_PDI_ModAttrib1DBLK;                    // slot 42
fsops::ModAttrib2DBLK_fn SPS_PDI_ModAttrib2DBLK;                    // slot 43
fsops::SizeofName_fn SPS_PDI_SizeofName;                            // slots 46, 47
fsops::SizeofOSInfo_fn SPS_PDI_SizeofOSInfo;                        // slot 48
fsops::GetOS_InfoDBLK_fn SPS_PDI_GetOS_InfoDBLK;                    // slot 49
fsops::CreateDBLK_fn SPS_PDI_CreateDBLK;                            // slot 54
fsops::ChangeToDBLK_fn SPS_PDI_SavePathFromDBLK;                    // slot 55
fsops::SpecExcludeObj_fn SPS_PDI_SpecExcludeObj;                    // slot 56
fsops::GetExtDataDBLK_fn SPS_PDI_GetExtraInfoDBLK;                  // slot 60
fsops::SizeofExtData_fn SPS_PDI_SizeofExtraInfoDBLK;                // slot 61
fsops::GetVolb_fn SPS_PDI_GetVolb;                                  // slot 93
fsops::GetVirtualVolumeDetails_fn SPS_PDI_GetVirtualVolumeDetails;  // slot 111
}
