#pragma once
// Device-name resolution: which machine a backed-up resource belongs to and
// what kind of resource it is, from the display name of its entry (table slot
// 101 of SPS2 and SPSPDI, also exported by name).
//
//   form               device name                                   answers
//   machine            \\WEB1\Microsoft SharePoint Resources         WEB1, kind 48
//   document libraries Document Libraries (http://site)  [kind 45]   http://site, owner 17, type 1
//   resource           Configuration DB (SQL1\SPS_Config)            SQL1, kind 48, flags 0, type 5
//                      http://portal\Content DB (SQL1\Portal)        SQL1, kind 48, flags 0, type 6
//
// A redirected restore names a target farm: its topology is asked for, the
// component that corresponds to the backed-up one (same kind, the wanted
// site; the n-th team or index database of that site for "Team DB n" and
// "Index DB n"; a team database of the site for a content database the site
// lacks) is found, and the device name is rewritten to that component's.
// A name that does not fit the caller's device buffer is refused
// (0xE000FE13) and the buffer is left as it was.
#include <cstdint>
#include <memory>

#include "common/engine/funclist.h"
#include "common/export.h"
#include "common/wtext.h"

class FarmComponentList;

// Device and owner kinds answered.
constexpr int32_t kDeviceKindDocLibraries = 45;  // the device kind that asks for the document-libraries form
constexpr int32_t kDeviceKindResource = 48;
constexpr int32_t kOwnerKindDocLibraries = 17;
constexpr int32_t kDleTypeDocLibrary = 1;

// The new device name is built in a buffer of this many characters.
constexpr size_t kDeviceNameChars = 4096;

extern "C" {
MV_EXPORT fsops::ResolveDeviceName_fn SPS2_ResolveDeviceName;
}

// The component of a target farm that a backed-up resource corresponds to.
struct RedirectMatch {
  bool matched = false;
  uint32_t type = 0;  // the component's type
  wstr device;        // the new device name; empty when none is built (types 5 and 8)
  wstr server;        // the component's server, upper case (cut at the separator for 2, 3, 4, 9)
};

// Walks `list` for the component of `wanted_type` (a topology component type)
// that a device name denotes: `device_rest` is the name's text after its first
// backslash (the whole name without one), `wanted_site` the site of the target
// URL. A walk that times out, sees the list cleared or meets an over-long text
// ends without a match.
RedirectMatch FindRedirectComponent(FarmComponentList& list, wview device_rest, uint32_t wanted_type,
                                    wview wanted_site);

// The components of a redirected restore's target farm, read through a
// session client over `server` and the job's logon fields (connected without
// refresh). Null when the farm cannot be reached.
std::unique_ptr<FarmComponentList> AskRedirectTargetFarm(const wchar* server, QD_CFG* cfg);
