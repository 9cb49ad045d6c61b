#pragma once
// The farm's resource entries: every SharePoint resource shown to the engine
// is a drive list entry (GENERIC_DLE) of kind word 21 whose type word is the
// resource kind below, made by SPS2_CreateResourceDle, with a FarmDlePrivate
// record in the same block.
//
// One calloc block per entry (the engine frees it whole with free):
//
//   GENERIC_DLE | FarmDlePrivate | name | farm name | topology | server list |
//   site | SQL server | virtual server | database | host | config server |
//   config database
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

// The engine's code of this file system (the kind word of its entries).
constexpr uint16_t kFarmFsCode = 21;
// The kind word of document-library entries listed by another file system.
constexpr uint16_t kDocLibFsCode = 17;

// Resource kinds (the entry's type word).
enum FarmDleKind : uint32_t {
  kDleFarm = 0,
  kDleSharePointRoot = 3,
  kDleDocLibraryStore = 4,
  kDleConfigDb = 5,
  kDleContentDb = 6,
  kDleUserProfileDb = 7,
  kDleServicesDb = 8,
  kDleIndexDb = 9,
  kDleSsoDb = 10,
  kDleTeamDb = 12,
  kDleServerNode = 13,
  kDleNamedResource = 14,
  kDleDocLibraries = 22,
  kDleSiteNode = 23,
  kDleTeamSiteNode = 24,
  kDleUnknownPath = 25,
  kDleItemRestoreTarget = 32,
};

// Creation flags of SPS2_CreateResourceDle.
constexpr uint32_t kCreateOnTarget = 0x80000000;  // the resource lies on the target server
constexpr uint32_t kCreateFarmCopy = 0x40000000;  // the copy placed under a farm node

// Flag words of a resource entry.
constexpr uint32_t kDleFlagContainer = 0x2;        // first flag word: has children
constexpr uint32_t kDleFlag2SameServer = 0x2000000;
constexpr uint32_t kDleFlag2SameServerPair = 0x2000000 | 0x4000000;
constexpr uint32_t kCfgOptionSpecialObjects = 0x40000;  // QD_CFG option word: special objects, not warnings

// Special-object flags.
constexpr uint32_t kSpecObjLocal = 0x98000000;  // neither on the target nor a farm copy
constexpr uint32_t kSpecObjServerNode = 0x8000000;

// The private record of every farm resource entry. Texts live in the entry's
// block; a null text is one the caller did not give (farm name, topology) or
// an empty host.
struct FarmDlePrivate {
  wchar* farm_name;        // the farm node's name, null when none
  wchar* topology;         // the farm's topology text, null when none
  wchar* server_list;      // multi-string: names each ended by NUL, an empty name ends it
  wchar* site;             // as given
  wchar* sql_server;       // upper-cased, with its backslash
  wchar* virtual_server;
  wchar* database_name;
  wchar* host;             // the SQL Server's host, upper-cased; null when empty
  wchar* config_server;    // kind 5: its own SQL server
  wchar* config_database;  // kind 5: its own database name
};

// The private record of a document-library entry made by SPS2_SplitServerUrlNames.
struct DocLibraryDlePrivate {
  wchar* unc_server;  // "\\" and the server
  wchar* address;     // "http://server/library"
  uint32_t on_target; // bit 0x80 of the "Document Libraries" entry's first flag word
};

// Makes the entry of one resource below `parent` (top-level when null), or
// answers the existing entry of the same name (case-insensitive) among the
// siblings, unchanged. Absent texts are empty, but farm name and topology
// stay absent. Null when memory is short (nothing is added).
GENERIC_DLE* SPS2_CreateResourceDle(HEAD_DLE* head, GENERIC_DLE* parent, uint32_t kind, uint32_t flags,
                                    int32_t number, const wchar* farm_name, const wchar* topology, QD_CFG* cfg,
                                    const wchar* site, const wchar* sql_server, const wchar* virtual_server,
                                    const wchar* database_name, const wchar* server_list,
                                    const wchar* config_server, const wchar* config_database);

// Fills a "Document Libraries" entry with one entry per document library of
// the source list (kind word 17, type word 1) that another file system made.
// True when the source was found and had at least one entry.
bool SPS2_SplitServerUrlNames(GENERIC_DLE* entry);

// The separator of server and database in resource names: "/" when the
// product code is not 0, else a backslash.
wchar FarmNameSeparator();
