#pragma once
// Listing the live content database of an item-restore (SPSV2B) handle as
// directories and files: the directory cache built from the database's
// sites and document rows, find first and find next (slots 30 and 31) and the
// current directory's block (slot 18).
//
// One directory is listed in three phases, each call handing out one block:
// its child folders (from the cache), its list items (a list directory
// only, from the second client's list-item cursor) and its documents (from
// the content client's document cursor, positioned at the directory's first
// row), each versioned document followed by its older versions. Outside
// input reaches the SQL client only as bound values.
//
// A cursor or lookup that fails (any answer but the end of its rows) ends the
// listing with kListingFailed and a job-log entry carrying the client's
// diagnostics, so a dropped connection never passes for a complete
// directory. The end of a directory answers 0x2000FE07.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "common/wtext.h"

namespace itemfs {

constexpr int32_t kListingFailed = status::kNoPrivateRecord;  // 0xE0008488
// The handle's flag bit under which only webs are listed.
constexpr uint32_t kHandleListsWebsOnly = 0x40000;

// Replaces the handle context's directory cache by a new one rooted at the
// web of the handle's entry and filled from the content client's sites and
// document rows. 0 (also when the context has no content client: the cache
// then stays empty); or the status of the document cursor that failed, the
// context then left without a cache.
int32_t SPSV2B_LoadDirCache(FSYS_HAND_STRUCT* handle);

// The root text of the entry's cache: its web path, for a 'G' entry only the
// text after the last '\'.
wstr DirCacheRootOf(const GENERIC_DLE* dle);

}  // namespace itemfs

extern "C" {
fsops::GetCurrentDDB_fn SPSV2B_GetCurrentDDB;  // slot 18
fsops::FindFirstObj_fn SPSV2B_FindFirstObj;    // slot 30
fsops::FindNextObj_fn SPSV2B_FindNextObj;      // slot 31
}
