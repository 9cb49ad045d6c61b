#pragma once
// Entries by path and the saved topology.
//
// Before a restore the engine asks for the entry of a device name (table slot
// 63). The drive list is searched first, then the job's farms are asked for
// their trees, and as a last resort a placeholder entry is made for a path of
// a known form: kind word 21 | kDleKindPlaceholder, type from the path's kind
// text, below its site node or the "Microsoft SharePoint Resources" entry.
//
//   path                                               placeholder
//   Configuration DB (SQL1\SPS_Config)                 type 5 below the root entry
//   http://portal\Content DB (SQL1\Portal_Content)     type 6 below the site node
//                                                      (made when missing)
//
// When the backup's topology reaches the handle of a placeholder,
// SPS2_RestoreTopology rebuilds the backup-time tree below a "RestoreSPS"
// node, gives the placeholder the real entry's type and a copy of its record,
// and moves the handle (and its use) to the real entry.
#include <cstdint>
#include <memory>

#include "common/engine/records.h"
#include "common/wtext.h"

class SpsClient;

// The device kind that SPS2_ResolveDeviceName answers for farm resources and
// the only one SPS2_FindDLEByPath serves.
constexpr uint32_t kDeviceKindFarm = 48;
// First flag word: the engine asks for surrogate calling of the entry.
constexpr uint32_t kDleFlagSurrogate = 0x100000;
// First flag word: cleared on the real entry of a database restored to
// another SQL Server (redirect kind 5).
constexpr uint32_t kDleFlagOffTarget = 0x80;
// The redirect kinds read here.
constexpr uint32_t kRedirectDatabase = 5;  // a database restored to another SQL Server
constexpr uint32_t kRedirectSite = 6;      // into the SharePoint location of the target URLs

// Table slot 63: the entry of `path` in `head`'s drive list (found, found
// after the job's farms were asked, or a placeholder). 0 with *out set, or
// 0xE00084AF with *out null: a device kind other than 48, a path of no known
// form (a path without a backslash among them), no memory.
int32_t SPS2_FindDLEByPath(QD_CFG* cfg, const wchar* path, HEAD_DLE* head, uint32_t device_kind, GENERIC_DLE** out);

// Table slot 68: rebuilds the farm tree below an entry that the engine flagged
// for it (kDleFlagSurrogate), for the server the entry names. Answers 0.
int32_t SPS2_SurrogateCalling(GENERIC_DLE* dle, QD_CFG* cfg);

// Moves the handle of a placeholder entry (not a configuration database) to
// the real entry that `saved_topology`, the farm topology saved at backup,
// holds under the same name. Any other entry: 0, nothing changes. 0,
// 0xE000FE30 (the saved tree has no such entry; traced), 0xE0008442.
int32_t SPS2_RestoreTopology(FSYS_HAND_STRUCT* hand, const wchar* saved_topology);
// The same with the topology that the topology-stream write collected on
// the farm handle's context (none when the handle has no context).
int32_t SPS2_RestoreTopology(FSYS_HAND_STRUCT* hand);

// The text of the server multi-string `servers` that the job's farm list
// names first in one of its entries, else the list's first text; null for a
// null list.
const wchar* SPS2_FindServerEntry(const wchar* servers, QD_CFG* cfg);

// 1 when `server` is the first server of an entry of the job's farm list
// (case-insensitive), else 0.
int32_t SPS2_IsFarmListServer(const wchar* server, QD_CFG* cfg);

// A session client over `servers` (names separated by commas) with the job's
// session owner, logon account and stored credential.
std::unique_ptr<SpsClient> NewJobSessionClient(const wchar* servers, QD_CFG* cfg);
