#pragma once
// The engine's two kinds of interface object beside the operation tables:
//  - the DLE-interface object that table slot 0 returns (DLE-level operations);
//  - the handle object that sits in a handle's object slot (handle-level
//    operations).
// Both are C++ objects whose virtual operations stand in a fixed order; the
// trace library's wrappers and the forwarding code rely on that order. Each
// operation takes the arguments of the table slot it stands for.
#include <cstdint>

#include "common/engine/funclist.h"

struct DlePropertyTree;  // the engine's tree of DLE properties

// The handle-level operations in method order: X(method name, slot name).
// Method k stands for the slot named beside it; 0 to 85 are also the primary
// positions of the table trace adapter (traceapi.h).
#define FS_HANDLE_SLOT_OPS(X)                                                           \
  X(Initialize, CreateFshObject) X(AttachToDLE, AttachToDLE) X(DetachDLE, DetachDLE)     \
  X(ReleaseFshObject, ReleaseFshObject) X(GetInfoCode, GetInfoCode)                      \
  X(IsBlkComplete, IsBlkComplete) X(CompleteBlk, CompleteBlk) X(DupBlk, DupBlk)          \
  X(ReleaseBlk, ReleaseBlk) X(ProcessDDB, ProcessDDB) X(GetCurrentDDB, GetCurrentDDB)    \
  X(GetCurrentPath, GetCurrentPath) X(ChangeDir, ChangeDir) X(UpperDir, UpperDir)        \
  X(CreateObj, CreateObj) X(OpenObj, OpenObj) X(SeekObj, SeekObj) X(ReadObj, ReadObj)    \
  X(WriteObj, WriteObj) X(CloseObj, CloseObj) X(Op28, Op28)                              \
  X(CheckHandleMode, CheckHandleMode) X(FindFirstObj, FindFirstObj)                      \
  X(FindNextObj, FindNextObj) X(Op32, Op32) X(Op66, Op66) X(Op33, Op33) X(Op34, Op34)    \
  X(ModName, ModName) X(GetOSName, GetOSName) X(GetCdateDBLK, GetCdateDBLK)              \
  X(GetMdateDBLK, GetMdateDBLK) X(ModBdateDBLK, ModBdateDBLK)                            \
  X(ModAdateDBLK, ModAdateDBLK) X(GetDisplaySizeDBLK, GetDisplaySizeDBLK)                \
  X(ModAttrib1DBLK, ModAttrib1DBLK) X(ModAttrib2DBLK, ModAttrib2DBLK)                    \
  X(GetFileVerFDB, GetFileVerFDB) X(GetObjTypeDBLK, GetObjTypeDBLK)                      \
  X(SizeofName, SizeofName) X(SizeofOSName, SizeofOSName) X(SizeofOSInfo, SizeofOSInfo)  \
  X(GetOS_InfoDBLK, GetOS_InfoDBLK) X(GetActualSizeDBLK, GetActualSizeDBLK)              \
  X(Op51, Op51) X(CreateFDB, CreateFDB) X(CreateDDB, CreateDDB) X(CreateDBLK, CreateDBLK) \
  X(ChangeToDBLK, ChangeToDBLK) X(SpecExcludeObj, SpecExcludeObj) X(FindClose, FindClose) \
  X(Op59, Op59) X(GetExtDataDBLK, GetExtDataDBLK) X(SizeofExtData, SizeofExtData)        \
  X(Op62, Op62) X(Op70, Op70) X(Op71, Op71) X(Op72, Op72) X(Op73, Op73) X(Op74, Op74)    \
  X(Op75, Op75) X(Op76, Op76) X(Op77, Op77) X(Op80, Op80) X(Op82, Op82) X(Op83, Op83)    \
  X(Op86, Op86) X(Op87, Op87) X(Op88, Op88) X(Op89, Op89)                                \
  X(GetExtendedErrorInfo, GetExtendedErrorInfo) X(Op92, Op92) X(GetVolb, GetVolb)        \
  X(Op94, Op94) X(Op96, Op96) X(Op97, Op97) X(Op98, Op98) X(Op99, Op99) X(Op100, Op100)  \
  X(Op102, Op102) X(Op103, Op103) X(Op104, Op104) X(Op107, Op107) X(Op110, Op110)        \
  X(GetVirtualVolumeDetails, GetVirtualVolumeDetails) X(Op112, Op112)
// Method 86 (slot 114) follows them; it has no trace position.

// The DLE-level operations in method order (0 to 18 are also the secondary
// positions of the table trace adapter); method 19 (slot 113) follows them.
#define FS_DLE_SLOT_OPS(X)                                                               \
  X(InitFileSys) X(DeInitFileSys) X(FindDrives) X(RemoveDLE) X(DeviceDispName)           \
  X(GetVolName) X(SizeofVolName) X(MakePath) X(SizeofDleName) X(FindDLEByPath)           \
  X(SurrogateCalling) X(GetDleName) X(Op78) X(Op84) X(Op85) X(ResolveDeviceName)         \
  X(Op105) X(Op108) X(Op109)

// The slots that neither object has a method for, in the order of the table
// trace adapter's primary positions 94 to 101.
#define FS_EXTRA_SLOTS(X) \
  X(CreateDleObject) X(Op64) X(Op65) X(Op79) X(Op81) X(Op95) X(Op106) X(Op91)

// The DLE-interface object (operations 0 to 21).
class FsDleObject {
 public:
#define FS_DECLARE_DLE_OP(Name) virtual fsops::Name##_fn Name = 0;
  FS_DLE_SLOT_OPS(FS_DECLARE_DLE_OP)
#undef FS_DECLARE_DLE_OP
  virtual fsops::Op113_fn Op113 = 0;                                              // 19
  virtual int32_t GetDleProperties(GENERIC_DLE* dle, DlePropertyTree* tree) = 0;  // 20
  virtual ~FsDleObject() = default;                                               // 21
};

// The handle object (operations 0 to 93).
class FsHandleObject {
 public:
#define FS_DECLARE_HANDLE_OP(Name, Slot) virtual fsops::Slot##_fn Name = 0;
  FS_HANDLE_SLOT_OPS(FS_DECLARE_HANDLE_OP)
#undef FS_DECLARE_HANDLE_OP
  virtual fsops::Op114_fn Op114 = 0;                                                  // 86
  // The catalog XML of the open object, as narrow text; *size is the buffer's
  // byte size in and the text's size out.
  virtual int32_t GetCatalogXml(_FILE_HAND_STRUCT* fh, char* buffer, uint32_t* size) = 0;  // 87
  virtual int32_t FshOp88(void* a, void* b) = 0;                                      // 88
  virtual int32_t FshOp89(void* a, void* b) = 0;                                      // 89
  virtual const char16_t* FshOp90() = 0;                                              // 90
  virtual int32_t FshOp91() = 0;                                                      // 91
  virtual int32_t FshOp92() = 0;                                                      // 92
  virtual ~FsHandleObject() = default;                                                // 93
};
