#pragma once
// Enumeration, directories and descriptor blocks of a farm handle (SPS2).
//
// The objects are those of the main nested handle, filtered to the entry's
// own database: only the file block whose name equals the part of the DLE's
// database name after its last backslash (the target database of a
// redirected database restore) is shown, without regard to case; every
// other block is released. After the main handle's objects the enumeration
// goes on with the second nested handle, when there is one, unfiltered.
//
// A change of directory of a browse or item-restore handle (operation flags
// 0x1002 with an IPC record of kind 2 or more) moves the handle to the
// granular browse table (a staged entry, or a snapshot with IPC kind 2) or
// to the item-restore table; the farm context is released first.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"

fsops::FindFirstObj_fn SPS2_FindFirstObj;  // 30
fsops::FindNextObj_fn SPS2_FindNextObj;    // 31
fsops::FindClose_fn SPS2_FindClose;        // 57
fsops::Op34_fn SPS2_Op34;                  // 34
fsops::ChangeDir_fn SPS2_ChangeDir;        // 20
fsops::GetInfoCode_fn SPS2_GetInfoCode;    // 10
fsops::CreateDDB_fn SPS2_CreateDDB;        // 53
uint16_t SPS2_CreateDBLK(FSYS_HAND_STRUCT* hand, uint32_t type, _CREATE_DBLK* record);  // 54

// Builds the block on the nested handle; for types 8 and 9 on a nested entry
// whose dates are UTC (local-date word 0) the record's dates are handed over
// as local times and put back afterwards.
uint16_t SPS2_FillDateFields(FSYS_HAND_STRUCT* nested, uint32_t type, _CREATE_DBLK* record);
// A UTC date as the current time zone's local time; no date stays no date.
void SPS2_UtcDateToLocal(const _DATE_TIME* in, _DATE_TIME* out);

namespace farm::testing {
// The tables a change of directory hands a handle to; null returns to the
// registered ones.
void SetItemLevelTables(const _FUNC_LIST* browse, const _FUNC_LIST* item_restore);
}  // namespace farm::testing
