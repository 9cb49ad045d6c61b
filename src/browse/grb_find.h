#pragma once
// Find first and find next of the browse file system (slots 30 and 31):
// the directory in which a browse handle stands, one descriptor block per
// call, from the staged image alone.
//
// The child directories come from the browse tree (browse_tree.h), the
// documents and pages from the documents table, the list items from the
// user data table and older versions from the versions table. What must be
// handed out in an order of its own (list items of the newer schemas,
// versioned documents) is first queued in the item tree and then handed out
// one entry per call. The enumeration's state lives in the handle's
// V2BContext between the calls.
//
// Find next is one loop over its steps (queue, children, rows, items,
// documents): an object passed over, or a step that moves on to a later
// one, never costs a nested call. A name handed to the engine carries no
// NUL, and a '/' in it is written '%'; a file name "." or ".." (only a
// damaged row holds one) is passed over with a job-log line.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/wtext.h"

namespace browse {

// The sleep before a browse of an image still being staged is retried, in
// protocol milliseconds (scaled by platform::Sleep).
constexpr uint32_t kStagingRetrySleepMs = 10000;

// tp_Flags of a list that keeps versions.
constexpr uint32_t kListKeepsVersions = 0x80;
// The GUID row indexes find first builds: user data by "tp_ListId", versions by "Id".
constexpr int kUserDataListIndex = 10;
constexpr int kVersionsDocumentIndex = 9;
// The job record's option bit that asks for the current versions only.
constexpr uint8_t kOptionCurrentVersionsOnly = 0x2;

// Runs find first's checks that may answer before the listing: the ended
// or empty enumeration, the hand-off root, the image still being staged
// and the refusals below the root. True, with the status in `*answer`,
// when find first answers here; false when the listing is to follow.
bool FindFirstAnswersEarly(FSYS_HAND_STRUCT* hand, DBLK* b, int32_t* answer);

// The device name at which the browse tree is rooted: for a newer schema
// the text after its last '\'.
wview TreeRootName(const FSYS_HAND_STRUCT* hand);

// The name of a file handed to the engine: without NUL characters, a '/'
// written '%'.
wstr EngineFileName(wview name);
// ":major.minor" of a UI version (major = version >> 9, minor its low 9 bits).
wstr VersionSuffix(uint32_t uiVersion);

}  // namespace browse

extern "C" {
fsops::FindFirstObj_fn SPSV2GRB_FindFirstObj;  // slot 30
fsops::FindNextObj_fn SPSV2GRB_FindNextObj;    // slot 31
}
