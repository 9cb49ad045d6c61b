#pragma once
// Creating objects on restore (slot 22 of SPS2).
//
// Before the engine writes a database's streams back, the farm file system
// checks the restore against the target farm: a database of that name that
// exists and belongs to another site (or, for a redirected restore, to a
// place the farm does not know) is refused with a job-log message (16128,
// 16129, 16130); a backup topology the live farm does not allow is refused
// (16026); otherwise the farm is told about the database and the nested file
// system (the SQL Server instance) creates it under its restore name. A
// volume block only records its name, the resource's site address for the
// later steps.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

// Message numbers of the engine's catalogue.
constexpr uint32_t kMsgTopologyRefused = 16026;
constexpr uint32_t kMsgLockFailed = 16028;
constexpr uint32_t kMsgRedirectedCreated = 16127;
constexpr uint32_t kMsgRedirectTargetUnknown = 16128;
constexpr uint32_t kMsgDatabaseOfNoSite = 16129;
constexpr uint32_t kMsgDatabaseOfOtherSite = 16130;

int32_t SPS2_CreateObj(FSYS_HAND_STRUCT* hand, DBLK* block, void* engine_arg, uint32_t unused);
// The component type of the farm list (topology text) for a resource kind.
uint32_t SPS2_DleTypeToComponentType(uint32_t dle_type);
// 1 when the main nested handle's root holds a file object of that name
// (case-insensitive) whose display size is not 0, else 0.
int32_t SPS2_FindChildByName(FSYS_HAND_STRUCT* hand, const wchar* name);
