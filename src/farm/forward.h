#pragma once
// Forwarding the handle-level slots of a farm handle to its nested handles.
//
// A farm handle stores nothing itself: its Sps2HandleContext holds the main
// nested handle (the engine file system that stores the resource) and may
// hold a second one. A slot chooses one of them
//   by route      route code 1 or 2 of the block: the second, else the main;
//   by directory  the context's second-directory flag: the second, else main;
//   second first  the second when there is one, else the main;
// and calls the nested handle's object operation when it has an object, else
// its table slot. A nested slot that is empty is never called: the entry
// answers the neutral value of its slot instead.
//
// After a forwarded call fails, SPS2_FilterForwardStatus clears the farm
// handle's operation word unless the status is one the engine goes on with.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"

// The five dispatchers: the nested handle's object operation, else its slot.
int32_t NestedGetObjTypeDBLK(FSYS_HAND_STRUCT* nested, DBLK* dblk, OBJECT_TYPE* type);
void NestedReleaseBlk(FSYS_HAND_STRUCT* nested, DBLK* dblk);  // then clears the block's in-use word
int32_t NestedOp59(FSYS_HAND_STRUCT* nested, void* a, void* b, uint32_t c, void* d);
int32_t NestedGetExtendedErrorInfo(FSYS_HAND_STRUCT* nested, FS_EXT_ERR_ACTION* action, uint32_t* code,
                                   char16_t** text);
int32_t NestedOp72(FSYS_HAND_STRUCT* nested, void* a, void* b, void* c, uint32_t d, void* e, uint32_t f);

// The status rule: clears hand->opWord unless the status is 0, 0x2000FE38,
// 0x2000FE0C, 0x2000FFB1, or 0xE000FEA9 while the handle's last-error action
// is 0 or 6.
void SPS2_FilterForwardStatus(FSYS_HAND_STRUCT* hand, int32_t status);

// SPS2 entries.
fsops::IsBlkComplete_fn SPS2_IsBlkComplete;          // 11
fsops::DupBlk_fn SPS2_DupBlk;                        // 13
fsops::ReleaseBlk_fn SPS2_ReleaseBlk;                // 14
fsops::ProcessDDB_fn SPS2_ProcessDDB;                // 17
fsops::GetCurrentDDB_fn SPS2_GetCurrentDDB;          // 18
fsops::GetCurrentPath_fn SPS2_GetCurrentPath;        // 19
fsops::UpperDir_fn SPS2_UpperDir;                    // 21
fsops::CheckHandleMode_fn SPS2_CheckHandleMode;      // 29
fsops::ModName_fn SPS2_ModName;                      // 35
fsops::GetOSName_fn SPS2_GetOSName;                  // 36
fsops::GetCdateDBLK_fn SPS2_GetCdateDBLK;            // 37
fsops::GetMdateDBLK_fn SPS2_GetMdateDBLK;            // 38
fsops::ModBdateDBLK_fn SPS2_ModBdateDBLK;            // 39
fsops::ModAdateDBLK_fn SPS2_ModAdateDBLK;            // 40
fsops::GetDisplaySizeDBLK_fn SPS2_GetDisplaySizeDBLK;  // 41
fsops::ModAttrib1DBLK_fn SPS2_ModAttrib1DBLK;        // 42
fsops::ModAttrib2DBLK_fn SPS2_ModAttrib2DBLK;        // 43
fsops::GetObjTypeDBLK_fn SPS2_GetObjTypeDBLK;        // 45
fsops::SizeofName_fn SPS2_SizeofName;                // 46
fsops::SizeofOSName_fn SPS2_SizeofOSName;            // 47
fsops::SizeofOSInfo_fn SPS2_SizeofOSInfo;            // 48
fsops::GetOS_InfoDBLK_fn SPS2_GetOS_InfoDBLK;        // 49
fsops::GetActualSizeDBLK_fn SPS2_GetActualSizeDBLK;  // 50
fsops::ChangeToDBLK_fn SPS2_ChangeToDBLK;            // 55
fsops::Op59_fn SPS2_Op59;                            // 59
fsops::GetExtDataDBLK_fn SPS2_GetExtDataDBLK;        // 60
fsops::SizeofExtData_fn SPS2_SizeofExtData;          // 61
fsops::Op62_fn SPS2_Op62;                            // 62 (also SPS2SRCH)
fsops::Op70_fn SPS2_Op70;                            // 70 (also SPS2SRCH)
fsops::Op72_fn SPS2_Op72;                            // 72 (also SPS2SRCH)
fsops::GetExtendedErrorInfo_fn SPS2_GetExtendedErrorInfo;  // 90 (also SPS2SRCH)
fsops::Op95_fn SPS2_Op95;                            // 95

// SPS2SRCH entries of their own.
fsops::IsBlkComplete_fn SPS2SRCH_IsBlkComplete;      // 11
fsops::DupBlk_fn SPS2SRCH_DupBlk;                    // 13
fsops::ModName_fn SPS2SRCH_ModName;                  // 35
fsops::GetOSName_fn SPS2SRCH_GetOSName;              // 36
fsops::GetCdateDBLK_fn SPS2SRCH_GetCdateDBLK;        // 37
// Slots 39, 40 (the date's first word) and 49 (the size): set the 16-bit word
// of the fourth argument to 0 and answer 0.
fsops::ModBdateDBLK_fn SPS2SRCH_ClearOut;
fsops::GetOS_InfoDBLK_fn SPS2SRCH_ClearOut;
fsops::GetDisplaySizeDBLK_fn SPS2SRCH_GetDisplaySizeDBLK;  // 41
fsops::GetObjTypeDBLK_fn SPS2SRCH_GetObjTypeDBLK;    // 45
fsops::SizeofName_fn SPS2SRCH_SizeofName;            // 46
fsops::SizeofOSName_fn SPS2SRCH_SizeofOSName;        // 47
fsops::GetActualSizeDBLK_fn SPS2SRCH_GetActualSizeDBLK;  // 50

// The content-database probe of slot 42 runs through this; tests replace it.
// Answers what ODBCClient::ProbeContentDatabase answers (0: connected, but
// the document table is unreadable or empty).
using ContentProbeFn = int32_t (*)(const char16_t* server, const char16_t* database, const char16_t* account,
                                   const char16_t* password);
namespace farm::testing {
void SetContentProbe(ContentProbeFn probe);  // null: the SQL client's probe
}  // namespace farm::testing
