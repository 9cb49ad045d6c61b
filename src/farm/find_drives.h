#pragma once
// Finding the farm's resources: the find-drives slot (3) of SPS2 and
// SPS2SRCH, and the tree builder that turns a farm's topology into drive list
// entries.
//
// Every resource can appear twice: under a farm node (the entry of a farm of
// the job's farm list, written "name(server1,server2)"; the copy carries the
// farm-copy bit) and under the local root ("Microsoft SharePoint Resources",
// site text "Local Microsoft SharePoint Resources"), which gathers what lies
// on the target server (this computer or the caller's server). Portal-site
// databases hang below site nodes (type 23), team databases below team-site
// nodes (type 24), numbered per site.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

// The site text of a local root.
inline constexpr const wchar* kLocalRootSite = u"Local Microsoft SharePoint Resources";

// Table slot 3: finds the resources of every farm of the job into the drive
// list. Answers 0.
int32_t SPS2_FindDrives(HEAD_DLE* head, QD_CFG* cfg);

// Finds the farms of the job's farm list (or this computer's, or the
// redirect target's farm) for the target server `server` (null: this
// computer) below `parent` (null: the top level). `refresh` is handed to the
// session client's Connect (1 whatever is asked when the job's refresh flag
// is set). Answers 0.
uint32_t SPS2_FindFarmDrives(const wchar* server, HEAD_DLE* head, GENERIC_DLE* parent, QD_CFG* cfg,
                             uint32_t refresh);

// Rebuilds the tree for the server that `dle` names (its NetBIOS form), below
// `dle`, refreshing the topology. Answers 0.
int32_t SPS2_ReFindDrives(HEAD_DLE* head, GENERIC_DLE* dle, QD_CFG* cfg);

// Turns one farm's topology text into entries: server nodes below `parent`
// and the farm node, the farm's resources below `farm_node` (when given) and
// below the local root `*local_root` (made when a component lies on the
// target server and none exists yet; shared by every farm of one find). The
// entries made stay when the text cannot be read whole. Answers 0.
int32_t SPS2_BuildFarmDleTree(HEAD_DLE* head, const wchar* server, GENERIC_DLE* parent, GENERIC_DLE** local_root,
                              GENERIC_DLE* farm_node, const wchar* farm_node_name, const wchar* topology,
                              QD_CFG* cfg);
