#pragma once
// The SQL Server databases and index files that belong to SharePoint, told to
// the engine while the farm tree is built, and the farm resource's DLE
// properties.
//
// A database is registered under its SQL Server instance ("HOST\INSTANCE",
// MSSQLSERVER for the default instance), an index database as the file
// pattern "<data path>\<index database>\**" under the drive of the
// SharePoint server's data path (HKLM "Software\Microsoft\Sharepoint Portal
// Server", value "DataPath"). Whether the engine gets special objects or
// agent-warning objects is the job's choice (option word bit 0x40000).
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

struct DlePropertyTree;

// Object kinds and flags passed to the engine.
constexpr uint16_t kObjKindSqlInstance = 16;      // a database of an SQL Server instance
constexpr uint16_t kObjKindFiles = 5;             // a file pattern on a drive
constexpr uint32_t kObjFlagsFarmDatabase = 0xC8000000;  // what the farm tree passes for its objects
constexpr uint32_t kObjFlagNotListed = 0x200;     // the database is not in the "Databases" list
constexpr uint32_t kAgentWarningMode = 2;

// Registers one database of the instance named by `server` (kind 16: the
// default instance added when the text has none, and the host taken from the
// parent's name when both name the same machine). Answers the engine's
// status of DLE_AddSpecObj, or 0 for the warning form.
int32_t SPS2_AddDatabaseObject(HEAD_DLE* head, GENERIC_DLE* parent, const wchar* server, int16_t kind,
                               GENERIC_DLE** result, uint32_t flags, int16_t name_size, const wchar* database,
                               QD_CFG* cfg);

// Registers the files of an index database: for the data path's drive (no
// parent) and, when `server` is given, for "\\server\D:" under `parent`.
// Answers 0; nothing is registered without a readable data path.
int32_t SPS2_AddIndexDataObjects(HEAD_DLE* head, GENERIC_DLE* parent, uint32_t flags, const wchar* server,
                                 int16_t unused, const wchar* index_database, QD_CFG* cfg);

// Fills the property tree of a farm resource: its SharePoint version (for a
// configuration database) and its configuration database. Throws the
// property-tree exceptions (farm/property_tree.h); Sps2Dle::GetDleProperties
// turns them into a status.
void SPS2_FillDleProperties(GENERIC_DLE* dle, DlePropertyTree* tree);

// Names the properties of the tree.
inline constexpr const wchar* kPropExtensions = u"SPS-SERVER-Extentions";
inline constexpr const wchar* kPropVersion = u"SPS-SERVER-Version";
inline constexpr const wchar* kPropConfigDbName = u"SPS-FARM-ConfigDbName";
