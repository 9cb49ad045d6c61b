#pragma once
// The farm file system's initialise, remove-DLE and de-initialise slots
// (slots 2, 4 and 5 of SPS2 and SPS2SRCH), and the two lists the plug-in
// keeps in the registry of the machines it works on:
//
//   <product root>\Farms      value: "<server>[\<instance>]\<config database>"
//                             REG_SZ: "(WEB1,WEB2)", the farm's servers
//   <product root>\Databases  value: "<server>\<instance>" (MSSQLSERVER for
//                             the default instance)
//                             REG_MULTI_SZ: the farm databases handled there,
//                             each once (compared without regard to case)
//
// The product root (farm/channel/product_root.h) lies under
// HKEY_LOCAL_MACHINE and is chosen by CMS_GetProd at every access.
#include <cstdint>

#include "common/wtext.h"
#include "farm/channel/product_root.h"

struct GENERIC_DLE;
struct QD_CFG;

// Initialises COM on the calling thread (multithreaded, else
// single-threaded): 0, or 0xE000FE46 when neither works.
int32_t SPS2_InitFileSys(QD_CFG* cfg);
// Hands the DLE to the engine's GEN_RemoveDLE.
void SPS2_RemoveDLE(GENERIC_DLE* dle);
// Undoes the thread's COM initialisation once.
void SPS2_DeInitFileSys();

// True when the farm belongs to this computer: this computer is one of the
// servers of `servers` (a multi-string: names each ended by a NUL, the list by
// an empty name), or a Farms value, in the native or the 32-bit registry view,
// names the list's first server between '(' or ',' and ')' or ','. The first
// server name is upper-cased in place.
bool SPS2_ReadFarmList(const wchar* computer_name, wchar* servers);

// Records `database` in the Databases value `value_name`, once.
void SPS2_ReadDatabaseList(const wchar* value_name, const wchar* database);
