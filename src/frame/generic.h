#pragma once
// The generic default of every table slot: what a slot answers when its type
// has nothing more specific. Most are the engine's GEN_ function of the slot
// or a fixed answer; a few small functions below give the answers that need a
// look at the arguments. A slot whose generic default is "none" is null here.
//
// The tables take these defaults for the operations whose own implementation
// is not built yet (PENDING in tables.cpp).
#include "common/engine/funclist.h"
#include "common/engine/gen.h"
#include "frame/answers.h"

namespace frame::generic {

// Slot 45: object type 8, status 0 (0xE000FE49 for a null type pointer).
fsops::GetObjTypeDBLK_fn GetObjTypeDBLK;
// Slot 48: GEN_SizeofOSInfo for directory and file blocks, else 0.
fsops::SizeofOSInfo_fn SizeofOSInfo;
// Slot 56: 3 when either block carries the exclusion flag, else GEN_SpecExcludeObj.
fsops::SpecExcludeObj_fn SpecExcludeObj;
// Slot 58: the byte size of the entry's name with its NUL (0 for no entry).
fsops::SizeofDleName_fn SizeofDleName;
// Slot 67: clears the handle's object slot, destroys the object and its chain, 0.
fsops::ReleaseFshObject_fn ReleaseFshObject;
// Slot 69: stores size 0 and answers 0.
fsops::GetDleName_fn GetDleName;
// Slot 86: stores 0 in the 16-bit output and answers 0.
fsops::Op86_fn Op86;
// Slot 0: no DLE-interface object.
fsops::CreateDleObject_fn CreateDleObject;

inline constexpr _FUNC_LIST kDefaults = {
    .CreateDleObject = CreateDleObject,
    .CreateFshObject = ReturnZero,
    .InitFileSys = GEN_InitFileSys,
    .FindDrives = GEN_FindDrives,
    .RemoveDLE = GEN_RemoveDLE,
    .DeInitFileSys = GEN_DeInitFileSys,
    .DeviceDispName = GEN_DeviceDispName,
    .GetVolName = GEN_GetVolName,
    .SizeofVolName = GEN_SizeofVolName,
    .MakePath = GEN_MakePath,
    .GetInfoCode = ReturnNothing,
    .IsBlkComplete = GEN_IsBlkComplete,
    .CompleteBlk = GEN_CompleteBlk,
    .DupBlk = GEN_DupBlk,
    .ReleaseBlk = GEN_ReleaseBlk,
    .AttachToDLE = ReturnNotImplemented,
    .DetachDLE = ReturnNotImplemented,
    .ProcessDDB = GEN_ProcessDDB,
    .GetCurrentDDB = ReturnNotImplemented,
    .GetCurrentPath = ReturnNotImplemented,
    .ChangeDir = ReturnNotImplemented,
    .UpperDir = ReturnNotImplemented,
    .CreateObj = ReturnNotImplemented,
    .OpenObj = ReturnNotImplemented,
    .SeekObj = ReturnNotImplemented,
    .ReadObj = ReturnNotImplemented,
    .WriteObj = ReturnNotImplemented,
    .CloseObj = ReturnNotImplemented,
    .Op28 = ReturnNotImplemented,
    .CheckHandleMode = ReturnNotImplemented,
    .FindFirstObj = ReturnNotImplemented,
    .FindNextObj = ReturnNotImplemented,
    .Op32 = ReturnNotImplemented,
    .Op33 = ReturnNotImplemented,
    .Op34 = ReturnNoMoreObjects,
    .ModName = GEN_ModName,
    .GetOSName = GEN_GetOSName,
    .GetCdateDBLK = GEN_GetCdateDBLK,
    .GetMdateDBLK = GEN_GetMdateDBLK,
    .ModBdateDBLK = GEN_ModBdateDBLK,
    .ModAdateDBLK = GEN_ModAdateDBLK,
    .GetDisplaySizeDBLK = GEN_GetDisplaySizeDBLK,
    .ModAttrib1DBLK = GEN_ModAttrib1DBLK,
    .ModAttrib2DBLK = GEN_ModAttrib2DBLK,
    .GetFileVerFDB = GEN_GetFileVerFDB,
    .GetObjTypeDBLK = GetObjTypeDBLK,
    .SizeofName = GEN_SizeofName,
    .SizeofOSName = GEN_SizeofOSName,
    .SizeofOSInfo = SizeofOSInfo,
    .GetOS_InfoDBLK = GEN_GetOS_InfoDBLK,
    .GetActualSizeDBLK = GEN_GetActualSizeDBLK,
    .Op51 = ReturnZero,
    .CreateFDB = GEN_CreateFDB,
    .CreateDDB = GEN_CreateDDB,
    .CreateDBLK = GEN_CreateDBLK,
    .ChangeToDBLK = ReturnNotImplemented,
    .SpecExcludeObj = SpecExcludeObj,
    .FindClose = GEN_FindClose,
    .SizeofDleName = SizeofDleName,
    .Op59 = ReturnNotImplemented,
    .GetExtDataDBLK = ReturnZero,
    .SizeofExtData = ReturnZero,
    .Op62 = ReturnZero,
    .FindDLEByPath = ReturnOne,
    .Op66 = ReturnNotImplemented,
    .ReleaseFshObject = ReleaseFshObject,
    .SurrogateCalling = ReturnGeneralFailure,
    .GetDleName = GetDleName,
    .Op70 = ReturnNotImplemented,
    .Op71 = ReturnNotImplemented,
    .Op72 = ReturnNotImplemented,
    .Op73 = ReturnNotImplemented,
    .Op74 = ReturnOne,
    .Op75 = ReturnNoMoreObjects,
    .Op76 = ReturnZero,
    .Op77 = ReturnZero,
    .Op78 = ReturnFalse,
    .Op80 = ReturnZero,
    .Op82 = ReturnZero,
    .Op83 = ReturnNoMoreObjects,
    .Op84 = ReturnNotImplemented,
    .Op85 = ReturnZero,
    .Op86 = Op86,
    .Op87 = ReturnNotImplemented,
    .Op88 = ReturnNotImplemented,
    .Op89 = ReturnNotImplemented,
    .GetExtendedErrorInfo = GEN_GetExtendedErrorInfo,
    .Op92 = ReturnZero,
    .GetVolb = GEN_GetVolb,
    .Op94 = ReturnNotImplemented,
    .Op95 = ReturnNotImplemented,  // no generic answer: an own operation not built answers "not implemented"
    .Op96 = ReturnNotImplemented,
    .Op97 = ReturnNotImplemented,
    .Op98 = ReturnNotImplemented,
    .Op99 = ReturnNotImplemented,
    .Op100 = ReturnNotImplemented,
    .ResolveDeviceName = ReturnOne,
    .Op102 = ReturnNotImplemented,
    .Op103 = ReturnNotImplemented,
    .Op104 = ReturnNotImplemented,
    .Op105 = ReturnFalse,
    .Op107 = ReturnNotImplemented,
    .Op108 = ReturnNotImplemented,
    .Op109 = ReturnNotImplemented,
    .Op110 = ReturnNotImplemented,
    .GetVirtualVolumeDetails = ReturnNotImplemented,
    .Op112 = ReturnNotImplemented,
    .Op113 = ReturnNotImplemented,
    .Op114 = ReturnNotImplemented,
};

}  // namespace frame::generic
