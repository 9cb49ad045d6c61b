/*
 * Holds slot signatures as preprocessor data, so that one three-argument macro supplied by a
 * caller can generate a declaration, a forwarding body or a type for whichever slot it is applied
 * to. Control runs inside out: the caller passes the name of its macro, the slot's entry invokes
 * it, and the result is whatever that macro builds from the three pieces. The second half uses
 * this route itself, turning each entry back into a function type and comparing it with the
 * matching _fn type. Nothing here produces code or storage; a mismatch stops the compile of any
 * source file that includes the header.
 */
#pragma once
// The parameter lists of the table slots, for code that must spell out a
// slot's signature (wrappers that forward every operation). FS_SIG_<slot>(M)
// expands to M(result type, (parameters a1..aN), (a1..aN)); each is checked
// against the slot's type in funclist.h below.
#include <type_traits>

#include "common/engine/funclist.h"

// The inner parentheses keep the commas of a list from splitting it, so M receives exactly three
// arguments however many parameters a slot has. A macro W(R, P, A) defined as "R wrap P { return
// next A; }" gives "FsDleObject* wrap (uint32_t a1) { return next (a1); }" here. The slot's name
// is not passed, so M must get it some other way. R is a pointer type in this entry, so a wrapper
// body that spells a default result as R() does not parse; it needs nullptr or a type alias.
#define FS_SIG_CreateDleObject(M) M(FsDleObject*, (uint32_t a1), (a1))
#define FS_SIG_CreateFshObject(M) M(int32_t, (FSYS_HAND_STRUCT* a1), (a1))
#define FS_SIG_InitFileSys(M) M(int32_t, (QD_CFG* a1), (a1))
#define FS_SIG_FindDrives(M) M(int32_t, (HEAD_DLE* a1, QD_CFG* a2), (a1, a2))
// The result type is void here and in a few later entries. A wrapper may still write "return next
// A;", since C++ lets a void function return a void expression, but "R r = next A;" does not
// compile. Wrappers that inspect the result after the call need a separate form for these slots.
#define FS_SIG_RemoveDLE(M) M(void, (GENERIC_DLE* a1), (a1))
// Both lists are empty yet keep their parentheses, so M still gets three arguments and "next A"
// becomes the call "next ()". There is no a1 to use, so a macro whose body mentions a1 cannot be
// applied to this slot.
#define FS_SIG_DeInitFileSys(M) M(void, (), ())
#define FS_SIG_DeviceDispName(M) M(int32_t, (GENERIC_DLE* a1, char16_t* a2, int16_t a3, int16_t a4), (a1, a2, a3, a4))
#define FS_SIG_GetVolName(M) M(void, (GENERIC_DLE* a1, char16_t* a2), (a1, a2))
// The size-like slots do not agree on signedness: this one, SizeofName, SizeofOSName, SizeofOSInfo
// and GetActualSizeDBLK return int16_t, while SizeofDleName and SizeofExtData return uint16_t.
// Forward the result as R rather than through one shared type. For example, 40000 returned as
// uint16_t becomes -25536 if it is passed on as int16_t.
#define FS_SIG_SizeofVolName(M) M(int16_t, (GENERIC_DLE* a1), (a1))
// The const on a4 and a6 qualifies the characters pointed to, so it is part of the slot's type and
// has to match exactly. a1 has no const, so a string literal can be passed for a4 or a6 but not
// for a1.
#define FS_SIG_MakePath(M) M(int32_t, (char16_t* a1, int16_t a2, GENERIC_DLE* a3, const char16_t* a4, int16_t a5, const char16_t* a6), (a1, a2, a3, a4, a5, a6))
#define FS_SIG_GetInfoCode(M) M(void, (FSYS_HAND_STRUCT* a1, uint16_t a2, void* a3), (a1, a2, a3))
#define FS_SIG_IsBlkComplete(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_CompleteBlk(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, uint8_t* a3, uint32_t* a4, STREAM_INFO* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_DupBlk(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, DBLK* a3), (a1, a2, a3))
#define FS_SIG_ReleaseBlk(M) M(void, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_AttachToDLE(M) M(int32_t, (FSYS_HAND_STRUCT* a1, GENERIC_DLE* a2, const char16_t* a3, const char16_t* a4), (a1, a2, a3, a4))
// A void* parameter accepts any object pointer, but void** does not accept a pointer to a typed
// pointer without a cast. A caller therefore needs a real void* variable to pass its address as
// a3; CloseObj and GetExtDataDBLK ask for the same.
#define FS_SIG_DetachDLE(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void** a3), (a1, a2, a3))
#define FS_SIG_ProcessDDB(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_GetCurrentDDB(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_GetCurrentPath(M) M(int32_t, (FSYS_HAND_STRUCT* a1, char16_t* a2, int16_t* a3), (a1, a2, a3))
#define FS_SIG_ChangeDir(M) M(int32_t, (FSYS_HAND_STRUCT* a1, const char16_t* a2, uint16_t a3), (a1, a2, a3))
#define FS_SIG_UpperDir(M) M(int32_t, (FSYS_HAND_STRUCT* a1), (a1))
#define FS_SIG_CreateObj(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, void* a3, uint32_t a4), (a1, a2, a3, a4))
// This entry mentions both handle types: a1 is the FSYS_HAND_STRUCT, and a2 is a pointer to a
// _FILE_HAND_STRUCT pointer. SeekObj, ReadObj, WriteObj and CloseObj then take a
// _FILE_HAND_STRUCT* as a1. A wrapper that reads fields through a1 cannot treat these slots like
// their neighbours.
#define FS_SIG_OpenObj(M) M(int32_t, (FSYS_HAND_STRUCT* a1, _FILE_HAND_STRUCT** a2, DBLK* a3, uint32_t a4), (a1, a2, a3, a4))
#define FS_SIG_SeekObj(M) M(int32_t, (_FILE_HAND_STRUCT* a1, uint32_t* a2), (a1, a2))
// a3 and a4 are pointers, so the called slot can change the caller's values through them. A
// wrapper that wants the values from before the call has to copy them first, and it must forward
// the original pointers, not the addresses of its own copies.
#define FS_SIG_ReadObj(M) M(int32_t, (_FILE_HAND_STRUCT* a1, uint8_t* a2, uint32_t* a3, uint32_t* a4, STREAM_INFO* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_WriteObj(M) M(int32_t, (_FILE_HAND_STRUCT* a1, uint8_t* a2, uint32_t* a3, uint32_t* a4, STREAM_INFO* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_CloseObj(M) M(int32_t, (_FILE_HAND_STRUCT* a1, void** a2, void** a3), (a1, a2, a3))
// The number in an Op name is the entry's position counted from 0 at CreateDleObject: this is the
// 29th entry, hence 28, and the last one, Op114, is the 115th. Keeping the entries in this order
// lets a reader find a slot by counting, although the preprocessor itself does not depend on it.
#define FS_SIG_Op28(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_CheckHandleMode(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_FindFirstObj(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, const char16_t* a3, uint16_t a4), (a1, a2, a3, a4))
#define FS_SIG_FindNextObj(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_Op32(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_Op33(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_Op34(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, uint32_t a3, uint32_t a4), (a1, a2, a3, a4))
// The DBLK* is a3 here because an int32_t comes before it, and the same holds for ModBdateDBLK,
// ModAdateDBLK, ModAttrib1DBLK and ModAttrib2DBLK. In the Get entries around them the DBLK* is a2.
// A wrapper body that picks out the block by parameter name must therefore use a3 for this group.
#define FS_SIG_ModName(M) M(int32_t, (FSYS_HAND_STRUCT* a1, int32_t a2, DBLK* a3, char16_t* a4, int16_t* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_GetOSName(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, char16_t* a3, uint8_t a4), (a1, a2, a3, a4))
#define FS_SIG_GetCdateDBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, _DATE_TIME* a3), (a1, a2, a3))
#define FS_SIG_GetMdateDBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, _DATE_TIME* a3), (a1, a2, a3))
#define FS_SIG_ModBdateDBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, int32_t a2, DBLK* a3, _DATE_TIME* a4), (a1, a2, a3, a4))
#define FS_SIG_ModAdateDBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, int32_t a2, DBLK* a3, _DATE_TIME* a4), (a1, a2, a3, a4))
// This is the only entry with a uint64_t result. A wrapper that keeps results in a common int32_t
// or uint32_t would drop the upper half: a size of 5,000,000,000 would come back as 705,032,704.
#define FS_SIG_GetDisplaySizeDBLK(M) M(uint64_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_ModAttrib1DBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, int32_t a2, DBLK* a3, uint32_t* a4), (a1, a2, a3, a4))
#define FS_SIG_ModAttrib2DBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, int32_t a2, DBLK* a3, uint32_t* a4), (a1, a2, a3, a4))
#define FS_SIG_GetFileVerFDB(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, uint32_t* a3), (a1, a2, a3))
#define FS_SIG_GetObjTypeDBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, OBJECT_TYPE* a3), (a1, a2, a3))
// a3 is a single byte, as is a4 in GetOSName, and wider integers convert to it implicitly. A flag
// value of 256 passed here arrives as 0, so hand-written code in front of the slot should keep the
// uint8_t type.
#define FS_SIG_SizeofName(M) M(int16_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, uint8_t a3), (a1, a2, a3))
#define FS_SIG_SizeofOSName(M) M(int16_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, uint8_t a3), (a1, a2, a3))
#define FS_SIG_SizeofOSInfo(M) M(int16_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_GetOS_InfoDBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, uint8_t* a3, int16_t* a4), (a1, a2, a3, a4))
#define FS_SIG_GetActualSizeDBLK(M) M(int16_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_Op51(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_CreateFDB(M) M(uint16_t, (FSYS_HAND_STRUCT* a1, _GEN_DBLK_DATA* a2), (a1, a2))
#define FS_SIG_CreateDDB(M) M(uint16_t, (FSYS_HAND_STRUCT* a1, _GEN_DBLK_DATA* a2), (a1, a2))
#define FS_SIG_CreateDBLK(M) M(uint16_t, (FSYS_HAND_STRUCT* a1, uint32_t a2, _CREATE_DBLK* a3), (a1, a2, a3))
#define FS_SIG_ChangeToDBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
// The result has its own type, SPECEXCLRESULT, instead of int32_t. A wrapper that makes up a
// result without calling the slot must produce a value of that type.
#define FS_SIG_SpecExcludeObj(M) M(SPECEXCLRESULT, (FSYS_HAND_STRUCT* a1, DBLK* a2, DBLK* a3, uint32_t a4), (a1, a2, a3, a4))
#define FS_SIG_FindClose(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_SizeofDleName(M) M(uint16_t, (GENERIC_DLE* a1), (a1))
#define FS_SIG_Op59(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, uint32_t a4, void* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_GetExtDataDBLK(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, void** a3), (a1, a2, a3))
#define FS_SIG_SizeofExtData(M) M(uint16_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_Op62(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2, void* a3), (a1, a2, a3))
#define FS_SIG_FindDLEByPath(M) M(int32_t, (QD_CFG* a1, const char16_t* a2, HEAD_DLE* a3, uint32_t a4, GENERIC_DLE** a5), (a1, a2, a3, a4, a5))
// Op64, Op65, Op79, Op81, Op91 and Op106 return intptr_t and take nothing but void* parameters.
// The result is as wide as a pointer, so storing it in an int32_t can cut it on a 64-bit target.
// With a1 untyped, a wrapper also gets no help from the compiler in telling which kind of object
// it was handed.
#define FS_SIG_Op64(M) M(intptr_t, (void* a1, void* a2), (a1, a2))
#define FS_SIG_Op65(M) M(intptr_t, (void* a1), (a1))
#define FS_SIG_Op66(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, void* a4), (a1, a2, a3, a4))
#define FS_SIG_ReleaseFshObject(M) M(int32_t, (FSYS_HAND_STRUCT* a1), (a1))
#define FS_SIG_SurrogateCalling(M) M(int32_t, (GENERIC_DLE* a1, QD_CFG* a2), (a1, a2))
#define FS_SIG_GetDleName(M) M(int32_t, (GENERIC_DLE* a1, char16_t* a2, uint32_t* a3, uint32_t a4), (a1, a2, a3, a4))
#define FS_SIG_Op70(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, uint32_t a3), (a1, a2, a3))
#define FS_SIG_Op71(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_Op72(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, void* a4, uint32_t a5, void* a6, uint32_t a7), (a1, a2, a3, a4, a5, a6, a7))
#define FS_SIG_Op73(M) M(int32_t, (FSYS_HAND_STRUCT* a1, uint32_t a2, uint32_t a3, void* a4, void* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_Op74(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3), (a1, a2, a3))
#define FS_SIG_Op75(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, void* a4, void* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_Op76(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_Op77(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3), (a1, a2, a3))
// Only this entry and Op105 return bool. Any nonzero number converts to true, so a numeric code
// returned from a wrapper body of these two loses its value.
#define FS_SIG_Op78(M) M(bool, (GENERIC_DLE* a1), (a1))
#define FS_SIG_Op79(M) M(intptr_t, (void* a1, void* a2, void* a3), (a1, a2, a3))
#define FS_SIG_Op80(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3), (a1, a2, a3))
#define FS_SIG_Op81(M) M(intptr_t, (void* a1, void* a2, void* a3), (a1, a2, a3))
#define FS_SIG_Op82(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_Op83(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, uint8_t a4, void* a5, void* a6, uint32_t a7), (a1, a2, a3, a4, a5, a6, a7))
#define FS_SIG_Op84(M) M(int32_t, (void* a1, void* a2), (a1, a2))
#define FS_SIG_Op85(M) M(int32_t, (void* a1), (a1))
#define FS_SIG_Op86(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, uint16_t* a4), (a1, a2, a3, a4))
#define FS_SIG_Op87(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_Op88(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3), (a1, a2, a3))
#define FS_SIG_Op89(M) M(int32_t, (FSYS_HAND_STRUCT* a1, uint32_t a2), (a1, a2))
#define FS_SIG_GetExtendedErrorInfo(M) M(int32_t, (FSYS_HAND_STRUCT* a1, FS_EXT_ERR_ACTION* a2, uint32_t* a3, char16_t** a4), (a1, a2, a3, a4))
#define FS_SIG_Op91(M) M(intptr_t, (void* a1, void* a2), (a1, a2))
#define FS_SIG_Op92(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_GetVolb(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_Op94(M) M(int32_t, (FSYS_HAND_STRUCT* a1, uint32_t a2, uint32_t a3, void* a4), (a1, a2, a3, a4))
#define FS_SIG_Op95(M) M(int32_t, (FSYS_HAND_STRUCT* a1, DBLK* a2), (a1, a2))
#define FS_SIG_Op96(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, uint32_t a4, void* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_Op97(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3), (a1, a2, a3))
#define FS_SIG_Op98(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3), (a1, a2, a3))
#define FS_SIG_Op99(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2), (a1, a2))
#define FS_SIG_Op100(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3), (a1, a2, a3))
// Four int32_t pointers stand in a row, followed by two uint32_t values, so swapping neighbours
// within either group still compiles. Forwarding through the third macro argument keeps the order,
// because a1 to a9 appear in the same sequence in both lists.
#define FS_SIG_ResolveDeviceName(M) M(int32_t, (QD_CFG* a1, char16_t* a2, char16_t* a3, int32_t* a4, int32_t* a5, int32_t* a6, int32_t* a7, uint32_t a8, uint32_t a9), (a1, a2, a3, a4, a5, a6, a7, a8, a9))
#define FS_SIG_Op102(M) M(int32_t, (_FILE_HAND_STRUCT* a1, void* a2, void* a3, void* a4, void* a5, void* a6, void* a7), (a1, a2, a3, a4, a5, a6, a7))
#define FS_SIG_Op103(M) M(int32_t, (_FILE_HAND_STRUCT* a1, uint32_t a2, uint32_t a3), (a1, a2, a3))
#define FS_SIG_Op104(M) M(int32_t, (FSYS_HAND_STRUCT* a1, uint32_t a2, void* a3, void* a4), (a1, a2, a3, a4))
// This entry starts with a string pointer, not with a handle, configuration or DLE pointer. A
// wrapper that looks up its state from a1 has to find it elsewhere for this slot.
#define FS_SIG_Op105(M) M(bool, (const char16_t* a1, void* a2, void* a3, void* a4, uint32_t a5, void* a6), (a1, a2, a3, a4, a5, a6))
#define FS_SIG_Op106(M) M(intptr_t, (void* a1), (a1))
#define FS_SIG_Op107(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, uint32_t a3, void* a4, void* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_Op108(M) M(int32_t, (void* a1, void* a2), (a1, a2))
#define FS_SIG_Op109(M) M(int32_t, (void* a1), (a1))
#define FS_SIG_Op110(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, uint32_t a3, void* a4, void* a5), (a1, a2, a3, a4, a5))
#define FS_SIG_GetVirtualVolumeDetails(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, void* a4), (a1, a2, a3, a4))
#define FS_SIG_Op112(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, uint32_t a3, void* a4), (a1, a2, a3, a4))
#define FS_SIG_Op113(M) M(int32_t, (void* a1, void* a2), (a1, a2))
// With ResolveDeviceName this is the longest list, reaching a9. Macro bodies share their scope
// with these parameters, so a local variable in a generated function should not be named a1 to a9:
// a redeclaration in the outermost block is an error, and in a nested block it hides the argument.
#define FS_SIG_Op114(M) M(int32_t, (FSYS_HAND_STRUCT* a1, void* a2, void* a3, uint32_t a4, uint32_t a5, void* a6, void* a7, void* a8, void* a9), (a1, a2, a3, a4, a5, a6, a7, a8, a9))

namespace fsops::detail {
// Drops the argument list and puts the result type beside the parameter list, which spells a
// function type. FS_SIG_UpperDir(FS_SIG_CHECK_TYPE) becomes "int32_t (FSYS_HAND_STRUCT* a1)". The
// macro name is passed without parentheses, so it is left alone as an argument and expands only
// once the entry has placed its own "(" after it. The helper is undefined after the last check,
// which keeps it from reaching code that includes this header; the FS_SIG_ entries stay defined,
// and the enclosing namespace does not limit them.
#define FS_SIG_CHECK_TYPE(R, P, A) R P
// The comparison is with a function type, so the _fn name must stand for the function itself and
// not for a pointer to it. Parameter names are not part of a type, so a1 here matches whatever
// name the declaration of CreateDleObject_fn uses, or none.
static_assert(std::is_same_v<CreateDleObject_fn, FS_SIG_CreateDleObject(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<CreateFshObject_fn, FS_SIG_CreateFshObject(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<InitFileSys_fn, FS_SIG_InitFileSys(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<FindDrives_fn, FS_SIG_FindDrives(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<RemoveDLE_fn, FS_SIG_RemoveDLE(FS_SIG_CHECK_TYPE)>);
// The expansion is "void ()", which could also be read as an expression. In a template argument
// C++ takes such text as a type, so this names a function without parameters.
static_assert(std::is_same_v<DeInitFileSys_fn, FS_SIG_DeInitFileSys(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<DeviceDispName_fn, FS_SIG_DeviceDispName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetVolName_fn, FS_SIG_GetVolName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SizeofVolName_fn, FS_SIG_SizeofVolName(FS_SIG_CHECK_TYPE)>);
// Removing const from a4 or a6 would make this check fail, since it changes the pointed-to type. A
// const on the parameter itself, as in "char16_t* const a1", would go unnoticed, because C++ drops
// it when it forms the function type.
static_assert(std::is_same_v<MakePath_fn, FS_SIG_MakePath(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetInfoCode_fn, FS_SIG_GetInfoCode(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<IsBlkComplete_fn, FS_SIG_IsBlkComplete(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<CompleteBlk_fn, FS_SIG_CompleteBlk(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<DupBlk_fn, FS_SIG_DupBlk(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ReleaseBlk_fn, FS_SIG_ReleaseBlk(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<AttachToDLE_fn, FS_SIG_AttachToDLE(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<DetachDLE_fn, FS_SIG_DetachDLE(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ProcessDDB_fn, FS_SIG_ProcessDDB(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetCurrentDDB_fn, FS_SIG_GetCurrentDDB(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetCurrentPath_fn, FS_SIG_GetCurrentPath(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ChangeDir_fn, FS_SIG_ChangeDir(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<UpperDir_fn, FS_SIG_UpperDir(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<CreateObj_fn, FS_SIG_CreateObj(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<OpenObj_fn, FS_SIG_OpenObj(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SeekObj_fn, FS_SIG_SeekObj(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ReadObj_fn, FS_SIG_ReadObj(FS_SIG_CHECK_TYPE)>);
// ReadObj and WriteObj have the same signature, so this check and the one before it would both
// still pass if their entries were exchanged. The checks compare types only; they say nothing
// about which operation a slot performs or what its arguments mean.
static_assert(std::is_same_v<WriteObj_fn, FS_SIG_WriteObj(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<CloseObj_fn, FS_SIG_CloseObj(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op28_fn, FS_SIG_Op28(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<CheckHandleMode_fn, FS_SIG_CheckHandleMode(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<FindFirstObj_fn, FS_SIG_FindFirstObj(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<FindNextObj_fn, FS_SIG_FindNextObj(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op32_fn, FS_SIG_Op32(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op33_fn, FS_SIG_Op33(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op34_fn, FS_SIG_Op34(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ModName_fn, FS_SIG_ModName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetOSName_fn, FS_SIG_GetOSName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetCdateDBLK_fn, FS_SIG_GetCdateDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetMdateDBLK_fn, FS_SIG_GetMdateDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ModBdateDBLK_fn, FS_SIG_ModBdateDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ModAdateDBLK_fn, FS_SIG_ModAdateDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetDisplaySizeDBLK_fn, FS_SIG_GetDisplaySizeDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ModAttrib1DBLK_fn, FS_SIG_ModAttrib1DBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ModAttrib2DBLK_fn, FS_SIG_ModAttrib2DBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetFileVerFDB_fn, FS_SIG_GetFileVerFDB(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetObjTypeDBLK_fn, FS_SIG_GetObjTypeDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SizeofName_fn, FS_SIG_SizeofName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SizeofOSName_fn, FS_SIG_SizeofOSName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SizeofOSInfo_fn, FS_SIG_SizeofOSInfo(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetOS_InfoDBLK_fn, FS_SIG_GetOS_InfoDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetActualSizeDBLK_fn, FS_SIG_GetActualSizeDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op51_fn, FS_SIG_Op51(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<CreateFDB_fn, FS_SIG_CreateFDB(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<CreateDDB_fn, FS_SIG_CreateDDB(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<CreateDBLK_fn, FS_SIG_CreateDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ChangeToDBLK_fn, FS_SIG_ChangeToDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SpecExcludeObj_fn, FS_SIG_SpecExcludeObj(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<FindClose_fn, FS_SIG_FindClose(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SizeofDleName_fn, FS_SIG_SizeofDleName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op59_fn, FS_SIG_Op59(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetExtDataDBLK_fn, FS_SIG_GetExtDataDBLK(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SizeofExtData_fn, FS_SIG_SizeofExtData(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op62_fn, FS_SIG_Op62(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<FindDLEByPath_fn, FS_SIG_FindDLEByPath(FS_SIG_CHECK_TYPE)>);
// How much this distinguishes depends on the target: where pointers are 32 bits wide, intptr_t and
// int32_t can be the same type, and a mix-up of the two would pass. On a 64-bit target they differ
// and the check catches it.
static_assert(std::is_same_v<Op64_fn, FS_SIG_Op64(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op65_fn, FS_SIG_Op65(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op66_fn, FS_SIG_Op66(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ReleaseFshObject_fn, FS_SIG_ReleaseFshObject(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<SurrogateCalling_fn, FS_SIG_SurrogateCalling(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetDleName_fn, FS_SIG_GetDleName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op70_fn, FS_SIG_Op70(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op71_fn, FS_SIG_Op71(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op72_fn, FS_SIG_Op72(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op73_fn, FS_SIG_Op73(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op74_fn, FS_SIG_Op74(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op75_fn, FS_SIG_Op75(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op76_fn, FS_SIG_Op76(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op77_fn, FS_SIG_Op77(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op78_fn, FS_SIG_Op78(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op79_fn, FS_SIG_Op79(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op80_fn, FS_SIG_Op80(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op81_fn, FS_SIG_Op81(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op82_fn, FS_SIG_Op82(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op83_fn, FS_SIG_Op83(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op84_fn, FS_SIG_Op84(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op85_fn, FS_SIG_Op85(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op86_fn, FS_SIG_Op86(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op87_fn, FS_SIG_Op87(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op88_fn, FS_SIG_Op88(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op89_fn, FS_SIG_Op89(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetExtendedErrorInfo_fn, FS_SIG_GetExtendedErrorInfo(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op91_fn, FS_SIG_Op91(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op92_fn, FS_SIG_Op92(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetVolb_fn, FS_SIG_GetVolb(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op94_fn, FS_SIG_Op94(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op95_fn, FS_SIG_Op95(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op96_fn, FS_SIG_Op96(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op97_fn, FS_SIG_Op97(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op98_fn, FS_SIG_Op98(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op99_fn, FS_SIG_Op99(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op100_fn, FS_SIG_Op100(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<ResolveDeviceName_fn, FS_SIG_ResolveDeviceName(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op102_fn, FS_SIG_Op102(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op103_fn, FS_SIG_Op103(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op104_fn, FS_SIG_Op104(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op105_fn, FS_SIG_Op105(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op106_fn, FS_SIG_Op106(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op107_fn, FS_SIG_Op107(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op108_fn, FS_SIG_Op108(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op109_fn, FS_SIG_Op109(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op110_fn, FS_SIG_Op110(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<GetVirtualVolumeDetails_fn, FS_SIG_GetVirtualVolumeDetails(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op112_fn, FS_SIG_Op112(FS_SIG_CHECK_TYPE)>);
static_assert(std::is_same_v<Op113_fn, FS_SIG_Op113(FS_SIG_CHECK_TYPE)>);
// The entries and the checks run in the same order, one check for each entry. An entry added
// without a check compiles silently, since the preprocessor does not examine a macro that is never
// expanded, so a new slot needs a line in both halves. A check has to stand before the helper is
// undefined.
static_assert(std::is_same_v<Op114_fn, FS_SIG_Op114(FS_SIG_CHECK_TYPE)>);
#undef FS_SIG_CHECK_TYPE
}  // namespace fsops::detail
