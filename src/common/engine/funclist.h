/*
 * Fixes a binary contract between the engine and the file-system types as a struct of function
 * pointers. The aliases in fsops give each slot its signature, and the _FUNC_LIST member of the
 * same position points to a function of that signature. A table starts out all null; whoever fills
 * it assigns the operations it has, and a caller then goes through a member by name or walks the
 * slots with SlotAddress. Member order, the assertions and kSlotNames all spell out one numbering,
 * so they change together. The assertions stop the build when a member moves, while the order of
 * kSlotNames is kept by hand.
 */
#pragma once
// The engine's operation table, `_FUNC_LIST`: 115 plain functions in a fixed
// order, slot k at byte offset 8 * k, 920 bytes in all. The engine reads this
// layout; every file-system type of the plug-in fills one. A null slot means
// the type does not offer the operation.
//
// Abbreviations in the comments: H the attached resource's handle
// (FSYS_HAND_STRUCT), F an open object's handle (_FILE_HAND_STRUCT), L a drive
// list entry (GENERIC_DLE), B a descriptor block (DBLK).
//
// The engine's 32-bit `long` is int32_t here, its wide text char16_t.
#include <cstddef>
#include <cstdint>

// Declarations are enough here because the signatures use these types only through pointers. Code
// that looks inside one of them has to include its definition as well.
struct GENERIC_DLE;
struct HEAD_DLE;
struct FSYS_HAND_STRUCT;
struct _FILE_HAND_STRUCT;
struct DBLK;
struct _CREATE_DBLK;
struct _GEN_DBLK_DATA;
struct STREAM_INFO;
struct QD_CFG;
struct _DATE_TIME;
class FsDleObject;  // the DLE-interface object of slot 0 (fsobject.h)

// Small value types of the table's signatures.
using OBJECT_TYPE = uint32_t;          // the object kind slot 45 answers (8: the generic kind)
using SPECEXCLRESULT = int32_t;        // slot 56's verdict (3: excluded as special)
using FS_EXT_ERR_ACTION = int32_t;     // slot 90's extended action

namespace fsops {

// One signature per slot, in slot order.
using CreateDleObject_fn = FsDleObject*(uint32_t fs_code);                                       // 0
using CreateFshObject_fn = int32_t(FSYS_HAND_STRUCT*);                                          // 1
using InitFileSys_fn = int32_t(QD_CFG*);                                                        // 2
using FindDrives_fn = int32_t(HEAD_DLE*, QD_CFG*);                                              // 3
using RemoveDLE_fn = void(GENERIC_DLE*);                                                        // 4
using DeInitFileSys_fn = void();                                                                // 5
using DeviceDispName_fn = int32_t(GENERIC_DLE*, char16_t* buffer, int16_t size, int16_t flags); // 6
using GetVolName_fn = void(GENERIC_DLE*, char16_t* buffer);                                     // 7
using SizeofVolName_fn = int16_t(GENERIC_DLE*);                                                 // 8
using MakePath_fn = int32_t(char16_t* out, int16_t size, GENERIC_DLE*, const char16_t* path,
                            int16_t path_size, const char16_t* name);                           // 9
using GetInfoCode_fn = void(FSYS_HAND_STRUCT*, uint16_t code, void* record);                    // 10
using IsBlkComplete_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                     // 11
using CompleteBlk_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, uint8_t* buffer, uint32_t* size,
                               STREAM_INFO*);                                                   // 12
using DupBlk_fn = int32_t(FSYS_HAND_STRUCT*, DBLK* source, DBLK* copy);                         // 13
using ReleaseBlk_fn = void(FSYS_HAND_STRUCT*, DBLK*);                                           // 14
using AttachToDLE_fn = int32_t(FSYS_HAND_STRUCT*, GENERIC_DLE*, const char16_t* account,
                               const char16_t* password);                                      // 15
using DetachDLE_fn = int32_t(FSYS_HAND_STRUCT*, void*, void** out);                             // 16
using ProcessDDB_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                        // 17
using GetCurrentDDB_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                     // 18
using GetCurrentPath_fn = int32_t(FSYS_HAND_STRUCT*, char16_t* buffer, int16_t* size);          // 19
using ChangeDir_fn = int32_t(FSYS_HAND_STRUCT*, const char16_t* path, uint16_t size);           // 20
using UpperDir_fn = int32_t(FSYS_HAND_STRUCT*);                                                 // 21
using CreateObj_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, void*, uint32_t);                        // 22
using OpenObj_fn = int32_t(FSYS_HAND_STRUCT*, _FILE_HAND_STRUCT** out, DBLK*, uint32_t mode);   // 23
using SeekObj_fn = int32_t(_FILE_HAND_STRUCT*, uint32_t* position);                             // 24
using ReadObj_fn = int32_t(_FILE_HAND_STRUCT*, uint8_t* buffer, uint32_t* size, uint32_t* done,
                           STREAM_INFO*);                                                       // 25
using WriteObj_fn = int32_t(_FILE_HAND_STRUCT*, uint8_t* buffer, uint32_t* size, uint32_t* done,
                            STREAM_INFO*);                                                      // 26
using CloseObj_fn = int32_t(_FILE_HAND_STRUCT*, void** out1, void** out2);                      // 27
using Op28_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 28
using CheckHandleMode_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                   // 29
using FindFirstObj_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, const char16_t* pattern, uint16_t);   // 30
using FindNextObj_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                       // 31
using Op32_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 32
using Op33_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 33
using Op34_fn = int32_t(FSYS_HAND_STRUCT*, void*, uint32_t, uint32_t);                          // 34
using ModName_fn = int32_t(FSYS_HAND_STRUCT*, int32_t set, DBLK*, char16_t* name, int16_t* size); // 35
using GetOSName_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, char16_t* buffer, uint8_t flag);         // 36
using GetCdateDBLK_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, _DATE_TIME*);                         // 37
using GetMdateDBLK_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, _DATE_TIME*);                         // 38
using ModBdateDBLK_fn = int32_t(FSYS_HAND_STRUCT*, int32_t set, DBLK*, _DATE_TIME*);            // 39
using ModAdateDBLK_fn = int32_t(FSYS_HAND_STRUCT*, int32_t set, DBLK*, _DATE_TIME*);            // 40
using GetDisplaySizeDBLK_fn = uint64_t(FSYS_HAND_STRUCT*, DBLK*);                               // 41
using ModAttrib1DBLK_fn = int32_t(FSYS_HAND_STRUCT*, int32_t set, DBLK*, uint32_t* attrib);     // 42
using ModAttrib2DBLK_fn = int32_t(FSYS_HAND_STRUCT*, int32_t set, DBLK*, uint32_t* attrib);     // 43
using GetFileVerFDB_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, uint32_t* version);                  // 44
using GetObjTypeDBLK_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, OBJECT_TYPE* type);                 // 45
using SizeofName_fn = int16_t(FSYS_HAND_STRUCT*, DBLK*, uint8_t flag);                          // 46
using SizeofOSName_fn = int16_t(FSYS_HAND_STRUCT*, DBLK*, uint8_t flag);                        // 47
using SizeofOSInfo_fn = int16_t(FSYS_HAND_STRUCT*, DBLK*);                                      // 48
using GetOS_InfoDBLK_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, uint8_t* buffer, int16_t* size);    // 49
using GetActualSizeDBLK_fn = int16_t(FSYS_HAND_STRUCT*, DBLK*);                                 // 50
using Op51_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 51
using CreateFDB_fn = uint16_t(FSYS_HAND_STRUCT*, _GEN_DBLK_DATA*);                              // 52
using CreateDDB_fn = uint16_t(FSYS_HAND_STRUCT*, _GEN_DBLK_DATA*);                              // 53
using CreateDBLK_fn = uint16_t(FSYS_HAND_STRUCT*, uint32_t type, _CREATE_DBLK*);                // 54
using ChangeToDBLK_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                      // 55
using SpecExcludeObj_fn = SPECEXCLRESULT(FSYS_HAND_STRUCT*, DBLK*, DBLK*, uint32_t);            // 56
using FindClose_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                         // 57
using SizeofDleName_fn = uint16_t(GENERIC_DLE*);                                                // 58
using Op59_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, uint32_t, void*);                      // 59
using GetExtDataDBLK_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, void** out);                        // 60
using SizeofExtData_fn = uint16_t(FSYS_HAND_STRUCT*, DBLK*);                                    // 61
using Op62_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*, void*);                                       // 62
using FindDLEByPath_fn = int32_t(QD_CFG*, const char16_t* path, HEAD_DLE*, uint32_t kind,
                                 GENERIC_DLE** out);                                            // 63
using Op64_fn = intptr_t(void*, void*);                                                         // 64
using Op65_fn = intptr_t(void*);                                                                // 65
using Op66_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, void*);                                // 66
using ReleaseFshObject_fn = int32_t(FSYS_HAND_STRUCT*);                                         // 67
using SurrogateCalling_fn = int32_t(GENERIC_DLE*, QD_CFG*);                                     // 68
using GetDleName_fn = int32_t(GENERIC_DLE*, char16_t* buffer, uint32_t* size, uint32_t);        // 69
using Op70_fn = int32_t(FSYS_HAND_STRUCT*, void*, uint32_t);                                    // 70
using Op71_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 71
using Op72_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, void*, uint32_t, void*, uint32_t);     // 72
using Op73_fn = int32_t(FSYS_HAND_STRUCT*, uint32_t, uint32_t, void*, void*);                   // 73
using Op74_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*);                                       // 74
using Op75_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, void*, void*);                         // 75
using Op76_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 76
using Op77_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*);                                       // 77
using Op78_fn = bool(GENERIC_DLE*);                                                             // 78
using Op79_fn = intptr_t(void*, void*, void*);                                                  // 79
using Op80_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*);                                       // 80
using Op81_fn = intptr_t(void*, void*, void*);                                                  // 81
using Op82_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 82
using Op83_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, uint8_t, void*, void*, uint32_t);      // 83
using Op84_fn = int32_t(void*, void*);                                                          // 84
using Op85_fn = int32_t(void*);                                                                 // 85
using Op86_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, uint16_t* value);                      // 86
using Op87_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 87
using Op88_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*);                                       // 88
using Op89_fn = int32_t(FSYS_HAND_STRUCT*, uint32_t);                                           // 89
using GetExtendedErrorInfo_fn = int32_t(FSYS_HAND_STRUCT*, FS_EXT_ERR_ACTION* action,
                                        uint32_t* number, char16_t** text);                     // 90
using Op91_fn = intptr_t(void*, void*);                                                         // 91
using Op92_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 92
using GetVolb_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                           // 93
using Op94_fn = int32_t(FSYS_HAND_STRUCT*, uint32_t, uint32_t, void*);                          // 94
using Op95_fn = int32_t(FSYS_HAND_STRUCT*, DBLK*);                                              // 95
using Op96_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, uint32_t, void*);                      // 96
using Op97_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*);                                       // 97
using Op98_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*);                                       // 98
using Op99_fn = int32_t(FSYS_HAND_STRUCT*, void*);                                              // 99
using Op100_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*);                                      // 100
// `device` holds `device_chars` characters with its NUL; a rewritten name is
// written only within them.
using ResolveDeviceName_fn = int32_t(QD_CFG*, char16_t* device, char16_t* server,
                                     int32_t* kind, int32_t* flags, int32_t* owner_kind,
                                     int32_t* dle_type, uint32_t server_chars,
                                     uint32_t device_chars);                                    // 101
using Op102_fn = int32_t(_FILE_HAND_STRUCT*, void*, void*, void*, void*, void*, void*);         // 102
using Op103_fn = int32_t(_FILE_HAND_STRUCT*, uint32_t, uint32_t);                               // 103
using Op104_fn = int32_t(FSYS_HAND_STRUCT*, uint32_t, void*, void*);                            // 104
using Op105_fn = bool(const char16_t* path, void*, void*, void*, uint32_t, void*);              // 105
using Op106_fn = intptr_t(void*);                                                               // 106
using Op107_fn = int32_t(FSYS_HAND_STRUCT*, void*, uint32_t, void*, void*);                     // 107
using Op108_fn = int32_t(void*, void*);                                                         // 108
using Op109_fn = int32_t(void*);                                                                // 109
using Op110_fn = int32_t(FSYS_HAND_STRUCT*, void*, uint32_t, void*, void*);                     // 110
using GetVirtualVolumeDetails_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, void*);             // 111
using Op112_fn = int32_t(FSYS_HAND_STRUCT*, void*, uint32_t, void*);                            // 112
using Op113_fn = int32_t(void*, void*);                                                         // 113
using Op114_fn = int32_t(FSYS_HAND_STRUCT*, void*, void*, uint32_t, uint32_t, void*, void*,
                         void*, void*);                                                         // 114

}  // namespace fsops

// Holds nothing but public pointers, with no base class and no virtual function, so the first
// member sits at offset 0 and offsetof is well defined. A virtual function would put a hidden
// pointer in front and shift every slot. The null initialisers make a default-made table empty, so
// a filler needs to assign only what it offers. Assigning by member name is the sturdier way: in a
// positional list, two neighbours with the same signature can be exchanged without a compiler
// error.
struct _FUNC_LIST {
  // Runs before there is a drive entry or handle to pass: it gets a number only and answers with
  // the object itself, so there is no separate status.
  fsops::CreateDleObject_fn* CreateDleObject = nullptr;
  // Answers a status and not an object, so whatever it sets up has to be reached through the
  // handle it was given. ReleaseFshObject in slot 67 has the same signature and is its
  // counterpart.
  fsops::CreateFshObject_fn* CreateFshObject = nullptr;
  // The QD_CFG passed here is also the type that FindDrives, FindDLEByPath, SurrogateCalling and
  // ResolveDeviceName take; none of these five needs an attached handle.
  fsops::InitFileSys_fn* InitFileSys = nullptr;
  // The list head comes first and the configuration second; FindDLEByPath has them the other way
  // round, with the path between.
  fsops::FindDrives_fn* FindDrives = nullptr;
  // Returns nothing, so a caller cannot learn of a failure. The same holds for DeInitFileSys,
  // GetVolName, GetInfoCode and ReleaseBlk.
  fsops::RemoveDLE_fn* RemoveDLE = nullptr;
  // Has neither arguments nor a result, so it can only act on state that the type keeps for itself
  // outside any handle or drive entry.
  fsops::DeInitFileSys_fn* DeInitFileSys = nullptr;
  // The size goes in by value as a signed 16-bit number, so it is at most 32767 and cannot be used
  // to report a needed length back.
  fsops::DeviceDispName_fn* DeviceDispName = nullptr;
  // The callee is not told how large the buffer is, so the caller must size it beforehand.
  // SizeofVolName takes the same entry for that purpose.
  fsops::GetVolName_fn* GetVolName = nullptr;
  fsops::SizeofVolName_fn* SizeofVolName = nullptr;
  // The output buffer and its size come first, ahead of the drive entry. The path has a size of
  // its own, but the name has none, so its end must be marked by a NUL.
  fsops::MakePath_fn* MakePath = nullptr;
  // The code decides what the untyped record points to, so caller and callee must agree on one
  // layout for each code. With no result, an unknown code cannot be reported through the return
  // value.
  fsops::GetInfoCode_fn* GetInfoCode = nullptr;
  // Shares its signature with ProcessDDB, GetCurrentDDB, CheckHandleMode, FindNextObj,
  // ChangeToDBLK, FindClose, GetVolb and Op95. The compiler therefore accepts any of these
  // functions in the place of another, and only the member name in the assignment keeps them
  // apart.
  fsops::IsBlkComplete_fn* IsBlkComplete = nullptr;
  // The size is passed by pointer next to the buffer, so the operation can change it; a caller
  // that loops has to set it again before each call.
  fsops::CompleteBlk_fn* CompleteBlk = nullptr;
  // The source comes before the copy. Both have the same non-const type, so reversed arguments
  // compile and would turn the source into the target.
  fsops::DupBlk_fn* DupBlk = nullptr;
  fsops::ReleaseBlk_fn* ReleaseBlk = nullptr;
  // The handle comes before the drive entry. Account and password are neighbours of one type, so
  // their order is not checked by the compiler.
  fsops::AttachToDLE_fn* AttachToDLE = nullptr;
  // The second argument is void*, unlike the GENERIC_DLE* of AttachToDLE, so any object pointer is
  // accepted here without a diagnostic.
  fsops::DetachDLE_fn* DetachDLE = nullptr;
  fsops::ProcessDDB_fn* ProcessDDB = nullptr;
  fsops::GetCurrentDDB_fn* GetCurrentDDB = nullptr;
  // The size goes by pointer and is signed, so a length can come back through it. ChangeDir takes
  // an unsigned size by value: 40000 fits there but not here.
  fsops::GetCurrentPath_fn* GetCurrentPath = nullptr;
  fsops::ChangeDir_fn* ChangeDir = nullptr;
  // Gets the handle alone, so the current directory that it moves away from has to be found
  // through that handle, as it does for GetCurrentPath and ChangeDir.
  fsops::UpperDir_fn* UpperDir = nullptr;
  // Unlike OpenObj, this signature has no output for an open object's handle; the third argument
  // is untyped, so its meaning is a matter between caller and implementation.
  fsops::CreateObj_fn* CreateObj = nullptr;
  // The step from a resource handle to an object handle: this is the only signature with a
  // _FILE_HAND_STRUCT as output. SeekObj, ReadObj, WriteObj, CloseObj, Op102 and Op103 all need
  // such a handle, so a successful open has to come before them.
  fsops::OpenObj_fn* OpenObj = nullptr;
  // The position is one 32-bit number, so 4294967295 is the largest that can be passed. It goes by
  // pointer, which lets the operation store a value back.
  fsops::SeekObj_fn* SeekObj = nullptr;
  // Two uint32_t pointers follow the buffer, first the size and then the count done. They are
  // separate from the status in the result, so both have to be looked at after a call.
  fsops::ReadObj_fn* ReadObj = nullptr;
  // Has the signature of ReadObj exactly. The buffer is therefore not const although data flows
  // out of it, and a caller holding const data cannot pass it without a cast.
  fsops::WriteObj_fn* WriteObj = nullptr;
  // Ends the sequence of open, seek, read or write, and close. It takes the object's handle and
  // not the resource's, and has two untyped outputs.
  fsops::CloseObj_fn* CloseObj = nullptr;
  // A member named Op and a number stands in the slot of that number, here at byte 8 * 28 = 224.
  // Most of their parameters are void*, so the compiler does not check what is passed. Op28, Op32,
  // Op33, Op51, Op71, Op76, Op82, Op87, Op92 and Op99 even have one and the same signature.
  fsops::Op28_fn* Op28 = nullptr;
  fsops::CheckHandleMode_fn* CheckHandleMode = nullptr;
  // Begins a search and is the only one of the three search calls that gets the pattern.
  // FindNextObj receives just the handle and a block, so what it needs to go on must have been
  // kept from here; FindClose ends the search.
  fsops::FindFirstObj_fn* FindFirstObj = nullptr;
  fsops::FindNextObj_fn* FindNextObj = nullptr;
  fsops::Op32_fn* Op32 = nullptr;
  fsops::Op33_fn* Op33 = nullptr;
  fsops::Op34_fn* Op34 = nullptr;
  // One function serves both directions, chosen by the set argument, which is why the name is
  // writable and the size a pointer. ModBdateDBLK, ModAdateDBLK, ModAttrib1DBLK and ModAttrib2DBLK
  // follow the same pattern, with set placed before the block in each.
  fsops::ModName_fn* ModName = nullptr;
  // No buffer size is passed. SizeofOSName takes the same handle, block and flag, so a caller
  // sizing the buffer with it should pass the same flag to both.
  fsops::GetOSName_fn* GetOSName = nullptr;
  // This slot and GetMdateDBLK have no set argument, so they can only deliver a date, while the
  // two Mod date slots can also store one.
  fsops::GetCdateDBLK_fn* GetCdateDBLK = nullptr;
  fsops::GetMdateDBLK_fn* GetMdateDBLK = nullptr;
  fsops::ModBdateDBLK_fn* ModBdateDBLK = nullptr;
  fsops::ModAdateDBLK_fn* ModAdateDBLK = nullptr;
  // Returns the size itself as a 64-bit number, so there is no status beside it. GetActualSizeDBLK
  // answers in a signed 16-bit number, and the two results must not share a narrow variable.
  fsops::GetDisplaySizeDBLK_fn* GetDisplaySizeDBLK = nullptr;
  // The two attribute slots have the same signature but each handles a 32-bit value of its own, so
  // a value fetched through one belongs back in the same one.
  fsops::ModAttrib1DBLK_fn* ModAttrib1DBLK = nullptr;
  fsops::ModAttrib2DBLK_fn* ModAttrib2DBLK = nullptr;
  fsops::GetFileVerFDB_fn* GetFileVerFDB = nullptr;
  // The kind comes through the pointer and the status through the result. OBJECT_TYPE is only
  // another name for uint32_t, so to the compiler this slot has the same signature as
  // GetFileVerFDB.
  fsops::GetObjTypeDBLK_fn* GetObjTypeDBLK = nullptr;
  fsops::SizeofName_fn* SizeofName = nullptr;
  fsops::SizeofOSName_fn* SizeofOSName = nullptr;
  fsops::SizeofOSInfo_fn* SizeofOSInfo = nullptr;
  // The size is an int16_t passed by pointer, the type SizeofOSInfo returns, so its answer can be
  // stored in a variable and that variable's address passed here without a conversion.
  fsops::GetOS_InfoDBLK_fn* GetOS_InfoDBLK = nullptr;
  fsops::GetActualSizeDBLK_fn* GetActualSizeDBLK = nullptr;
  fsops::Op51_fn* Op51 = nullptr;
  // Returns an unsigned 16-bit number, as CreateDDB and CreateDBLK do, unlike the int32_t of most
  // slots. A negative status does not survive this type: -1 would arrive as 65535.
  fsops::CreateFDB_fn* CreateFDB = nullptr;
  fsops::CreateDDB_fn* CreateDDB = nullptr;
  // The kind of block is an argument here, and the input is a _CREATE_DBLK; CreateFDB and
  // CreateDDB each stand for one kind and take a _GEN_DBLK_DATA.
  fsops::CreateDBLK_fn* CreateDBLK = nullptr;
  fsops::ChangeToDBLK_fn* ChangeToDBLK = nullptr;
  // The result is a verdict and not a status. Since SPECEXCLRESULT is a plain int32_t, nothing
  // stops a caller from treating 3 as an error code, though it means that the object is excluded.
  fsops::SpecExcludeObj_fn* SpecExcludeObj = nullptr;
  fsops::FindClose_fn* FindClose = nullptr;
  // Unsigned, whereas SizeofVolName is signed. Stored in an int16_t, an answer of 40000 would turn
  // into -25536.
  fsops::SizeofDleName_fn* SizeofDleName = nullptr;
  fsops::Op59_fn* Op59 = nullptr;
  // Hands out a pointer and does not fill a buffer of the caller's. It gives no length;
  // SizeofExtData takes the same handle and block and can answer at most 65535.
  fsops::GetExtDataDBLK_fn* GetExtDataDBLK = nullptr;
  fsops::SizeofExtData_fn* SizeofExtData = nullptr;
  fsops::Op62_fn* Op62 = nullptr;
  // Works on a drive list without a handle. The entry found comes back through the last argument,
  // so the result is free to carry the status.
  fsops::FindDLEByPath_fn* FindDLEByPath = nullptr;
  // Returns an intptr_t, as wide as a pointer, as do Op65, Op79, Op81, Op91 and Op106. Keeping the
  // answer in an int32_t would drop its upper half.
  fsops::Op64_fn* Op64 = nullptr;
  fsops::Op65_fn* Op65 = nullptr;
  fsops::Op66_fn* Op66 = nullptr;
  fsops::ReleaseFshObject_fn* ReleaseFshObject = nullptr;
  fsops::SurrogateCalling_fn* SurrogateCalling = nullptr;
  // The size is a 32-bit number passed by pointer here, while SizeofDleName returns 16 bits, so
  // its answer has to be widened into a variable of its own first.
  fsops::GetDleName_fn* GetDleName = nullptr;
  fsops::Op70_fn* Op70 = nullptr;
  fsops::Op71_fn* Op71 = nullptr;
  fsops::Op72_fn* Op72 = nullptr;
  fsops::Op73_fn* Op73 = nullptr;
  fsops::Op74_fn* Op74 = nullptr;
  fsops::Op75_fn* Op75 = nullptr;
  fsops::Op76_fn* Op76 = nullptr;
  fsops::Op77_fn* Op77 = nullptr;
  // Returns bool, as Op105 does. A call through a pointer type returning int32_t would be
  // undefined and could read bits that the callee never set.
  fsops::Op78_fn* Op78 = nullptr;
  fsops::Op79_fn* Op79 = nullptr;
  fsops::Op80_fn* Op80 = nullptr;
  fsops::Op81_fn* Op81 = nullptr;
  fsops::Op82_fn* Op82 = nullptr;
  // The fourth argument is a single byte between pointers, so a larger number is cut without an
  // error: 256 arrives as 0.
  fsops::Op83_fn* Op83 = nullptr;
  fsops::Op84_fn* Op84 = nullptr;
  fsops::Op85_fn* Op85 = nullptr;
  fsops::Op86_fn* Op86 = nullptr;
  fsops::Op87_fn* Op87 = nullptr;
  fsops::Op88_fn* Op88 = nullptr;
  fsops::Op89_fn* Op89 = nullptr;
  // Has three outputs: an action, a number and a text. The text is a char16_t**, so the caller
  // receives a pointer and supplies no buffer or size for it.
  fsops::GetExtendedErrorInfo_fn* GetExtendedErrorInfo = nullptr;
  fsops::Op91_fn* Op91 = nullptr;
  fsops::Op92_fn* Op92 = nullptr;
  fsops::GetVolb_fn* GetVolb = nullptr;
  fsops::Op94_fn* Op94 = nullptr;
  fsops::Op95_fn* Op95 = nullptr;
  fsops::Op96_fn* Op96 = nullptr;
  fsops::Op97_fn* Op97 = nullptr;
  fsops::Op98_fn* Op98 = nullptr;
  fsops::Op99_fn* Op99 = nullptr;
  fsops::Op100_fn* Op100 = nullptr;
  // The two lengths at the end come in the opposite order to the texts: device precedes server,
  // but server_chars precedes device_chars. As both are uint32_t, a mix-up compiles. With
  // device_chars at 64, a rewritten device name has room for 63 characters and its NUL. The four
  // int32_t pointers between them are likewise told apart by position only.
  fsops::ResolveDeviceName_fn* ResolveDeviceName = nullptr;
  // This slot and Op103 take an object's handle although they stand far from slots 24 to 27, so
  // they too can be called only between OpenObj and CloseObj.
  fsops::Op102_fn* Op102 = nullptr;
  fsops::Op103_fn* Op103 = nullptr;
  fsops::Op104_fn* Op104 = nullptr;
  // Begins with a path and has no handle or drive entry, so it can be asked before anything is
  // attached.
  fsops::Op105_fn* Op105 = nullptr;
  fsops::Op106_fn* Op106 = nullptr;
  // Has the same signature as Op110, so the compiler does not tell the two apart.
  fsops::Op107_fn* Op107 = nullptr;
  fsops::Op108_fn* Op108 = nullptr;
  fsops::Op109_fn* Op109 = nullptr;
  fsops::Op110_fn* Op110 = nullptr;
  fsops::GetVirtualVolumeDetails_fn* GetVirtualVolumeDetails = nullptr;
  fsops::Op112_fn* Op112 = nullptr;
  fsops::Op113_fn* Op113 = nullptr;
  // The last slot, at byte 912, which ends the table at 920. A member added after it also needs
  // new values of kSlotCount and kTableBytes, an assertion and a name in kSlotNames.
  fsops::Op114_fn* Op114 = nullptr;
};

namespace fsops {
// Sizes kSlotNames and bounds the index of SlotAddress. It is an int like that index, so a loop
// from 0 up to it compares equal types.
constexpr int kSlotCount = 115;
// This is 115 * 8. Being written as a number and not taken from sizeof, it gives the assertion on
// the table's size something independent to compare with.
constexpr size_t kTableBytes = 920;
}  // namespace fsops

// Catches a member added or removed: with 114 pointers the size would be 912. Two exchanged
// members leave it unchanged, which is what the offset assertions are for.
static_assert(sizeof(_FUNC_LIST) == fsops::kTableBytes);
// The table holds only for 8-byte function pointers. With 4-byte ones it would take 460 bytes, and
// the fixed step of 8 in SlotAddress would skip every second slot.
static_assert(sizeof(void (*)()) == 8);
// From here on each member is tied to its slot number. A member inserted at slot 28 would move
// Op28 and everything after it by 8 bytes, and all assertions from Op28 onward would fail, the
// first of them showing where the shift begins.
static_assert(offsetof(_FUNC_LIST, CreateDleObject) == 8 * 0);
static_assert(offsetof(_FUNC_LIST, CreateFshObject) == 8 * 1);
static_assert(offsetof(_FUNC_LIST, InitFileSys) == 8 * 2);
static_assert(offsetof(_FUNC_LIST, FindDrives) == 8 * 3);
static_assert(offsetof(_FUNC_LIST, RemoveDLE) == 8 * 4);
static_assert(offsetof(_FUNC_LIST, DeInitFileSys) == 8 * 5);
static_assert(offsetof(_FUNC_LIST, DeviceDispName) == 8 * 6);
static_assert(offsetof(_FUNC_LIST, GetVolName) == 8 * 7);
static_assert(offsetof(_FUNC_LIST, SizeofVolName) == 8 * 8);
static_assert(offsetof(_FUNC_LIST, MakePath) == 8 * 9);
static_assert(offsetof(_FUNC_LIST, GetInfoCode) == 8 * 10);
static_assert(offsetof(_FUNC_LIST, IsBlkComplete) == 8 * 11);
static_assert(offsetof(_FUNC_LIST, CompleteBlk) == 8 * 12);
static_assert(offsetof(_FUNC_LIST, DupBlk) == 8 * 13);
static_assert(offsetof(_FUNC_LIST, ReleaseBlk) == 8 * 14);
static_assert(offsetof(_FUNC_LIST, AttachToDLE) == 8 * 15);
static_assert(offsetof(_FUNC_LIST, DetachDLE) == 8 * 16);
static_assert(offsetof(_FUNC_LIST, ProcessDDB) == 8 * 17);
static_assert(offsetof(_FUNC_LIST, GetCurrentDDB) == 8 * 18);
static_assert(offsetof(_FUNC_LIST, GetCurrentPath) == 8 * 19);
static_assert(offsetof(_FUNC_LIST, ChangeDir) == 8 * 20);
static_assert(offsetof(_FUNC_LIST, UpperDir) == 8 * 21);
static_assert(offsetof(_FUNC_LIST, CreateObj) == 8 * 22);
static_assert(offsetof(_FUNC_LIST, OpenObj) == 8 * 23);
static_assert(offsetof(_FUNC_LIST, SeekObj) == 8 * 24);
static_assert(offsetof(_FUNC_LIST, ReadObj) == 8 * 25);
static_assert(offsetof(_FUNC_LIST, WriteObj) == 8 * 26);
static_assert(offsetof(_FUNC_LIST, CloseObj) == 8 * 27);
static_assert(offsetof(_FUNC_LIST, Op28) == 8 * 28);
static_assert(offsetof(_FUNC_LIST, CheckHandleMode) == 8 * 29);
static_assert(offsetof(_FUNC_LIST, FindFirstObj) == 8 * 30);
static_assert(offsetof(_FUNC_LIST, FindNextObj) == 8 * 31);
static_assert(offsetof(_FUNC_LIST, Op32) == 8 * 32);
static_assert(offsetof(_FUNC_LIST, Op33) == 8 * 33);
static_assert(offsetof(_FUNC_LIST, Op34) == 8 * 34);
static_assert(offsetof(_FUNC_LIST, ModName) == 8 * 35);
static_assert(offsetof(_FUNC_LIST, GetOSName) == 8 * 36);
static_assert(offsetof(_FUNC_LIST, GetCdateDBLK) == 8 * 37);
static_assert(offsetof(_FUNC_LIST, GetMdateDBLK) == 8 * 38);
static_assert(offsetof(_FUNC_LIST, ModBdateDBLK) == 8 * 39);
static_assert(offsetof(_FUNC_LIST, ModAdateDBLK) == 8 * 40);
static_assert(offsetof(_FUNC_LIST, GetDisplaySizeDBLK) == 8 * 41);
static_assert(offsetof(_FUNC_LIST, ModAttrib1DBLK) == 8 * 42);
static_assert(offsetof(_FUNC_LIST, ModAttrib2DBLK) == 8 * 43);
static_assert(offsetof(_FUNC_LIST, GetFileVerFDB) == 8 * 44);
// For pairs such as this one and GetFileVerFDB, whose pointer types are identical, these offsets
// are what reveals an exchange of the two members; neither the size nor the types would.
static_assert(offsetof(_FUNC_LIST, GetObjTypeDBLK) == 8 * 45);
static_assert(offsetof(_FUNC_LIST, SizeofName) == 8 * 46);
static_assert(offsetof(_FUNC_LIST, SizeofOSName) == 8 * 47);
static_assert(offsetof(_FUNC_LIST, SizeofOSInfo) == 8 * 48);
static_assert(offsetof(_FUNC_LIST, GetOS_InfoDBLK) == 8 * 49);
static_assert(offsetof(_FUNC_LIST, GetActualSizeDBLK) == 8 * 50);
static_assert(offsetof(_FUNC_LIST, Op51) == 8 * 51);
static_assert(offsetof(_FUNC_LIST, CreateFDB) == 8 * 52);
static_assert(offsetof(_FUNC_LIST, CreateDDB) == 8 * 53);
static_assert(offsetof(_FUNC_LIST, CreateDBLK) == 8 * 54);
static_assert(offsetof(_FUNC_LIST, ChangeToDBLK) == 8 * 55);
static_assert(offsetof(_FUNC_LIST, SpecExcludeObj) == 8 * 56);
static_assert(offsetof(_FUNC_LIST, FindClose) == 8 * 57);
static_assert(offsetof(_FUNC_LIST, SizeofDleName) == 8 * 58);
static_assert(offsetof(_FUNC_LIST, Op59) == 8 * 59);
static_assert(offsetof(_FUNC_LIST, GetExtDataDBLK) == 8 * 60);
static_assert(offsetof(_FUNC_LIST, SizeofExtData) == 8 * 61);
static_assert(offsetof(_FUNC_LIST, Op62) == 8 * 62);
static_assert(offsetof(_FUNC_LIST, FindDLEByPath) == 8 * 63);
static_assert(offsetof(_FUNC_LIST, Op64) == 8 * 64);
static_assert(offsetof(_FUNC_LIST, Op65) == 8 * 65);
static_assert(offsetof(_FUNC_LIST, Op66) == 8 * 66);
static_assert(offsetof(_FUNC_LIST, ReleaseFshObject) == 8 * 67);
static_assert(offsetof(_FUNC_LIST, SurrogateCalling) == 8 * 68);
static_assert(offsetof(_FUNC_LIST, GetDleName) == 8 * 69);
static_assert(offsetof(_FUNC_LIST, Op70) == 8 * 70);
static_assert(offsetof(_FUNC_LIST, Op71) == 8 * 71);
static_assert(offsetof(_FUNC_LIST, Op72) == 8 * 72);
static_assert(offsetof(_FUNC_LIST, Op73) == 8 * 73);
static_assert(offsetof(_FUNC_LIST, Op74) == 8 * 74);
static_assert(offsetof(_FUNC_LIST, Op75) == 8 * 75);
static_assert(offsetof(_FUNC_LIST, Op76) == 8 * 76);
static_assert(offsetof(_FUNC_LIST, Op77) == 8 * 77);
static_assert(offsetof(_FUNC_LIST, Op78) == 8 * 78);
static_assert(offsetof(_FUNC_LIST, Op79) == 8 * 79);
static_assert(offsetof(_FUNC_LIST, Op80) == 8 * 80);
static_assert(offsetof(_FUNC_LIST, Op81) == 8 * 81);
static_assert(offsetof(_FUNC_LIST, Op82) == 8 * 82);
static_assert(offsetof(_FUNC_LIST, Op83) == 8 * 83);
static_assert(offsetof(_FUNC_LIST, Op84) == 8 * 84);
static_assert(offsetof(_FUNC_LIST, Op85) == 8 * 85);
static_assert(offsetof(_FUNC_LIST, Op86) == 8 * 86);
static_assert(offsetof(_FUNC_LIST, Op87) == 8 * 87);
static_assert(offsetof(_FUNC_LIST, Op88) == 8 * 88);
static_assert(offsetof(_FUNC_LIST, Op89) == 8 * 89);
static_assert(offsetof(_FUNC_LIST, GetExtendedErrorInfo) == 8 * 90);
static_assert(offsetof(_FUNC_LIST, Op91) == 8 * 91);
static_assert(offsetof(_FUNC_LIST, Op92) == 8 * 92);
static_assert(offsetof(_FUNC_LIST, GetVolb) == 8 * 93);
static_assert(offsetof(_FUNC_LIST, Op94) == 8 * 94);
static_assert(offsetof(_FUNC_LIST, Op95) == 8 * 95);
static_assert(offsetof(_FUNC_LIST, Op96) == 8 * 96);
static_assert(offsetof(_FUNC_LIST, Op97) == 8 * 97);
static_assert(offsetof(_FUNC_LIST, Op98) == 8 * 98);
static_assert(offsetof(_FUNC_LIST, Op99) == 8 * 99);
static_assert(offsetof(_FUNC_LIST, Op100) == 8 * 100);
static_assert(offsetof(_FUNC_LIST, ResolveDeviceName) == 8 * 101);
static_assert(offsetof(_FUNC_LIST, Op102) == 8 * 102);
static_assert(offsetof(_FUNC_LIST, Op103) == 8 * 103);
static_assert(offsetof(_FUNC_LIST, Op104) == 8 * 104);
static_assert(offsetof(_FUNC_LIST, Op105) == 8 * 105);
static_assert(offsetof(_FUNC_LIST, Op106) == 8 * 106);
static_assert(offsetof(_FUNC_LIST, Op107) == 8 * 107);
static_assert(offsetof(_FUNC_LIST, Op108) == 8 * 108);
static_assert(offsetof(_FUNC_LIST, Op109) == 8 * 109);
static_assert(offsetof(_FUNC_LIST, Op110) == 8 * 110);
static_assert(offsetof(_FUNC_LIST, GetVirtualVolumeDetails) == 8 * 111);
static_assert(offsetof(_FUNC_LIST, Op112) == 8 * 112);
static_assert(offsetof(_FUNC_LIST, Op113) == 8 * 113);
// Together with the size check this closes the table: the last pointer starts at 912, takes 8
// bytes and leaves no room for padding or a further member before 920.
static_assert(offsetof(_FUNC_LIST, Op114) == 8 * 114);

namespace fsops {
// The slot names in slot order, as logs and reports print them.
inline constexpr const char* kSlotNames[kSlotCount] = {
    "CreateDleObject",
    "CreateFshObject",
    "InitFileSys",
    "FindDrives",
    "RemoveDLE",
    "DeInitFileSys",
    "DeviceDispName",
    "GetVolName",
    "SizeofVolName",
    "MakePath",
    "GetInfoCode",
    "IsBlkComplete",
    "CompleteBlk",
    "DupBlk",
    "ReleaseBlk",
    "AttachToDLE",
    "DetachDLE",
    "ProcessDDB",
    "GetCurrentDDB",
    "GetCurrentPath",
    "ChangeDir",
    "UpperDir",
    "CreateObj",
    "OpenObj",
    "SeekObj",
    "ReadObj",
    "WriteObj",
    "CloseObj",
    "Op28",
    "CheckHandleMode",
    "FindFirstObj",
    "FindNextObj",
    "Op32",
    "Op33",
    "Op34",
    "ModName",
    "GetOSName",
    "GetCdateDBLK",
    "GetMdateDBLK",
    "ModBdateDBLK",
    "ModAdateDBLK",
    "GetDisplaySizeDBLK",
    "ModAttrib1DBLK",
    "ModAttrib2DBLK",
    "GetFileVerFDB",
    "GetObjTypeDBLK",
    "SizeofName",
    "SizeofOSName",
    "SizeofOSInfo",
    "GetOS_InfoDBLK",
    "GetActualSizeDBLK",
    "Op51",
    "CreateFDB",
    "CreateDDB",
    "CreateDBLK",
    "ChangeToDBLK",
    "SpecExcludeObj",
    "FindClose",
    "SizeofDleName",
    "Op59",
    "GetExtDataDBLK",
    "SizeofExtData",
    "Op62",
    "FindDLEByPath",
    "Op64",
    "Op65",
    "Op66",
    "ReleaseFshObject",
    "SurrogateCalling",
    "GetDleName",
    "Op70",
    "Op71",
    "Op72",
    "Op73",
    "Op74",
    "Op75",
    "Op76",
    "Op77",
    "Op78",
    "Op79",
    "Op80",
    "Op81",
    "Op82",
    "Op83",
    "Op84",
    "Op85",
    "Op86",
    "Op87",
    "Op88",
    "Op89",
    "GetExtendedErrorInfo",
    "Op91",
    "Op92",
    "GetVolb",
    "Op94",
    "Op95",
    "Op96",
    "Op97",
    "Op98",
    "Op99",
    "Op100",
    "ResolveDeviceName",
    "Op102",
    "Op103",
    "Op104",
    "Op105",
    "Op106",
    "Op107",
    "Op108",
    "Op109",
    "Op110",
    "GetVirtualVolumeDetails",
    "Op112",
    "Op113",
    "Op114",
};

// The raw address in slot k (0 <= k < kSlotCount), for code that walks a
// table by index (reports, tests, the engine's dispatch by number).
inline const void* SlotAddress(const _FUNC_LIST& table, int k) {
  // An empty slot is copied out as null, so a null answer means that the table does not offer the
  // operation.
  const void* p = nullptr;
  // Copies the bytes of the pointer, because reading the slot through a pointer to another type
  // would break the aliasing rules; the cast to unsigned char makes 8 * k count in bytes. For k =
  // 23 it reads bytes 184 to 191, the OpenObj member. The index is not tested here, so the caller
  // keeps it in range; 114 reaches the last 8 bytes.
  __builtin_memcpy(&p, reinterpret_cast<const unsigned char*>(&table) + 8 * k, sizeof p);
  // The address has lost its signature, so it serves for comparing and printing as it is. To call
  // the function, it must first be converted back to the exact type that fsops gives for slot k.
  return p;
}
}  // namespace fsops
