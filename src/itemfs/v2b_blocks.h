#pragma once
// The descriptor-block, name and path operations of the item restore file
// system (SPSV2B); several of them also stand in the tables of the browse
// (SPS2GRB) and staging (SPSPDI) file systems.
//
// Paths and OS names of the item-level file systems are kept with '/'
// between components and a '/' inside a component written as '%'; the root
// is "/". The engine passes and gets paths with NUL between components.
#include <cstddef>
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/wtext.h"

namespace itemfs {

// Longest name a block is made from, and longest path a conversion takes,
// in bytes with the terminator.
constexpr size_t kMaxItemNameBytes = 2048;

// The eight owned texts of an item-level block (DBLK 152..208).
constexpr char16_t* DBLK::*kDblkStrings[] = {
    &DBLK::blkRowId,    &DBLK::blkSiteId,   &DBLK::blkWebId,     &DBLK::blkListId,
    &DBLK::blkDirName,  &DBLK::blkBaseName, &DBLK::blkSetupPath, &DBLK::blkGuid,
};

// Clears the block's first 312 bytes, sets its type code to 'M' and its
// subtype to 1, and gives it eight new empty texts; 0xE0008442 (all
// released) when one cannot be made.
int32_t ResetDblkStrings(DBLK* b);
// The first step of making a block from a creation record: the block reset
// with eight new texts, its type and subtype, the record's words, type code,
// attribute flags and size. False (nothing held) without memory.
bool FillCreatedBlock(DBLK* b, uint32_t type, const _CREATE_DBLK* data);
// Releases the block's eight texts and clears their pointers.
void FreeDblkStrings(DBLK* b);
// Replaces one owned text of the block; false without memory (the old text kept).
bool SetDblkString(DBLK* b, char16_t* DBLK::*field, wview value);

// The block's OS name without its terminator (empty when it has none).
wview OsNameOf(const DBLK* b);

// Conversions between the engine's NUL-separated form and the stored form,
// over the first `chars` characters (the terminator is not among them).
//   ToStoredPath:  NUL -> '/', '/' -> '%'
//   ToEnginePath:  '/' -> NUL, '%' -> '/'
void ToStoredPath(char16_t* s, size_t chars);
void ToEnginePath(char16_t* s, size_t chars);

// The engine path of `size` bytes as the stored form, converted on a copy;
// false for an odd size, one above kMaxItemNameBytes, or a null path with a
// size. `keepFirstSlash` keeps a '/' in the first component as it is.
bool StoredPathFrom(const char16_t* path, size_t size, bool keepFirstSlash, wstr* out);

}  // namespace itemfs

extern "C" {
fsops::DeviceDispName_fn SPSV2B_DeviceDispName;          // slot 6
fsops::GetVolName_fn SPSV2B_GetVolName;                  // slot 7
fsops::GetInfoCode_fn SPSV2B_GetInfoCode;                // slot 10 (also SPS2GRB, SPSPDI)
fsops::DupBlk_fn SPSV2B_DupBlk;                          // slot 13 (also SPS2GRB)
fsops::ReleaseBlk_fn SPSV2B_ReleaseBlk;                  // slot 14
fsops::GetCurrentPath_fn SPSV2B_GetCurrentPath;          // slot 19 (also SPS2GRB)
fsops::ChangeDir_fn SPSV2B_ChangeDir;                    // slot 20
fsops::UpperDir_fn SPSV2B_UpperDir;                      // slot 21 (also SPS2GRB)
fsops::CheckHandleMode_fn SPSV2B_CheckHandleMode;        // slot 29 (also SPS2GRB)
fsops::GetOSName_fn SPSV2B_GetOSName;                    // slot 36
fsops::GetMdateDBLK_fn SPSV2GRB_GetMdateDBLK;            // slots 37, 38 (also SPS2GRB 38)
fsops::GetDisplaySizeDBLK_fn SPSV2B_GetDisplaySizeDBLK;  // slot 41 (also SPS2GRB)
fsops::ModAttrib2DBLK_fn SPSV2B_ModAttrib2DBLK;          // slot 43
fsops::SizeofName_fn SPSV2GRB_SizeofName;                // slots 46, 47 (also SPS2GRB)
fsops::GetActualSizeDBLK_fn SPSV2GRB_GetActualSizeDBLK;  // slot 50 (also SPS2GRB)
fsops::CreateFDB_fn SPSV2B_CreateFDB;                    // slot 52
fsops::CreateDDB_fn SPSV2B_CreateDDB;                    // slot 53
fsops::CreateDBLK_fn SPSV2B_CreateDBLK;                  // slot 54
fsops::ChangeToDBLK_fn SPSV2B_ChangeToDBLK;              // slot 55
fsops::SpecExcludeObj_fn SPSV2GRB_SpecExcludeObj;        // slot 56 (also SPS2GRB)
fsops::GetDleName_fn SPSV2B_GetDleName;                  // slot 69 (also SPS2GRB)
}
