#pragma once
// Attach and detach of the browse file system SPS2GRB (slots 15 and 16): a
// staged content-database image opened for browsing.
//
// Attach hangs a V2BContext (itemfs/v2b_context.h) and a zeroed object
// block on the handle, then, by the handle's attach flags, either opens
// nothing, hands the image to the engine's worker queue while it is still
// being staged, or opens one FileOps cursor per table the browse and the
// item operations read, in the schema's order (SharePoint 2003, or the
// newer ones), with the attach-time indexes; a DLE without a device name
// gets one from the staging bookkeeping. Every failure runs the detach, so
// a failed attach leaves nothing on the handle.
//
// Detach saves the browse tree ("DirCache.mem", browse_tree.h), releases
// what attach and the enumeration made and, after a hand-off, reports the
// staging state to the engine.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

class memento;
namespace image {
class FileOps;
}
namespace itemfs {
struct V2BContext;
}

namespace browse {

// The handle's attach flags that the browse reads.
constexpr uint32_t kAttachOpenExisting = 0x1;  // attach-mode bit 1: browse the image
constexpr uint32_t kAttachRestore = 0x2;       // attach-mode bit 2: restore from it as well

// The job kind of a browse that the worker queue may stage first.
constexpr uint32_t kJobKindBrowse = 8;
// The job kind of a deep catalog, and the catalog options that ask for one.
constexpr uint32_t kJobKindDeepCatalog = 12;
constexpr uint32_t kCatalogOptionDeep1 = 22;
constexpr uint32_t kCatalogOptionDeep2 = 23;
// The virtual-application (catalog) modes.
constexpr uint32_t kVirtAppMode5 = 5;
constexpr uint32_t kVirtAppMode8 = 8;
// The operation object's entry that names an index table: the object
// carries the catalog memento of the staged database.
constexpr int kCatalogIndexTableEntry = 0x30001;
// The staging states detach reports.
constexpr uint32_t kPdiStateObjectsFound = 3;
constexpr uint32_t kPdiStateNothing = 0;

// The DLE's device-information block (its private record): the device
// name's pointer first, the name itself behind the block when attach made
// it (the DLE frees the block with the entry).
struct BrowseDeviceInfo {
  wchar* name;
  uint8_t reserved[616];
};
static_assert(sizeof(BrowseDeviceInfo) == 624);
// The longest device name taken from the staging bookkeeping, in characters.
constexpr size_t kMaxDeviceNameChars = 32767;

// The DLE's device name; empty when it has none.
wview DeviceName(const GENERIC_DLE* dle);

// Opens one table of the staged image on `ops` as attach opens its tables:
// with the catalog record, the context's key-first switch, catalogue and
// table-missing flag (cleared first), told to the opening observer (see
// testing). 0 or OpenTable's status.
int32_t OpenImageTable(itemfs::V2BContext* ctx, memento* record, image::FileOps& ops, wview table, uint32_t sps2003);

namespace testing {
// Sees every table opening of an attach: the table name and its status.
using OpenObserver = void (*)(void* arg, wview table, int32_t status);
void SetOpenObserver(OpenObserver observer, void* arg);
// Makes the attach's working texts fail to allocate.
void FailTextAllocation(bool fail);
}  // namespace testing

}  // namespace browse

extern "C" {
// Slot 15: 0, 0xE0008488 on failure, 0xE0008442 when a text of the context
// cannot be allocated. The account and password are not used.
int32_t grb_attach(FSYS_HAND_STRUCT* hand, GENERIC_DLE* dle, const char16_t* account, const char16_t* password);
// Slot 16: always 0.
int32_t SPSV2GRB_DetachDLE(FSYS_HAND_STRUCT* hand, void* arg, void** out);
}
