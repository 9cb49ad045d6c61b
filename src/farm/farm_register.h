#pragma once
// Farm registration in the registry of the farm's SQL Server machines, the
// farm tables' name slots (6 display name, 69 DLE name, 105 database-path
// test) and the UTF-8 helpers of the attach, the SQL client and the item
// restore.
#include <cstdint>

#include "common/engine/quessel.h"
#include "common/engine/records.h"
#include "common/wtext.h"

// Parses the topology and writes, on every SQL Server machine that holds one
// of the farm's databases, the value "CONFIGSERVER\CONFIGDB" = "(S1,S2,...)"
// (the farm's servers in list order) under the product root's "Farms" key.
// Nothing is written when the topology names no server, or when it cannot be
// read whole (a partial server list would be stored as the farm's).
void SPS2_RegisterFarm(const wchar* topology);

// Slot 6: the entry's name, or for form 1 (when the product code is not 0)
// the part of it behind the parent's name. `size` is the buffer's size in
// bytes; 0xE000FE13 and nothing written when the text and its NUL do not fit.
int32_t SPS2_DeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t form);

// Slot 69: the entry's display text (empty when it has none). *size is in
// characters; when the buffer is null or too small it receives the length
// plus 1 and the answer is 0xE000FE13.
int32_t SPS2_GetDleName(GENERIC_DLE* dle, char16_t* buffer, uint32_t* size, uint32_t unused);

// Slot 105 of SPS2: (path, QD_CFG*, void** block, u32* block size, unused,
// u32* word). True for a content or team database path of an IPC restore (or
// any path in device-tree mode); then *block is a malloc'd u32 2 of size 4.
bool SPS2_ClassifyDbPath(const char16_t* path, void* cfg, void* block, void* block_size, uint32_t unused,
                         void* word);

// The narrow text of `s` in the code page, as a cstring whose code-page
// field is 0; WideToUtf8Copy converts in UTF-8 (65001).
cstring& WideToUtf8(const wcstring& s, cstring& out, uint32_t code_page);
cstring& WideToUtf8Copy(const wcstring& s, cstring& out);
