#pragma once
// Opening and closing an object of the browse file system (SPS2GRB), and
// the two small block operations of an open object's life.
//
// Open finds the object's rows in the staged image and writes its records
// into a fresh in-memory memento (the object memento): for a site or web
// container its site and web records; for a folder of a list the folder's
// list context; for a document its list item, further rows and stream
// records; for a list item its related items, further rows, discussion
// replies, attachments, wiki page, junctions and name-value pairs; then
// the list context and the security of the object. It leaves the object's
// own cursors (copies of the context's, over the same page files) on the
// rows the read needs, and turns on the switches that make the read
// stream the extra objects (further rows, replies, folder documents,
// related items) after the object.
//
// The object block is the handle's own block (made at attach) when it is
// free, else one of its own. Every failure but kOpenKeepsBlock gives the
// block back; close gives it back after the read.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"

namespace browse {

// The statuses of the open.
constexpr int32_t kRedirectRefused = int32_t(0xE000FF23u);       // a 2013 object to a file-system target
constexpr uint32_t kRedirectRefusedMessage = 16194;
constexpr int32_t kRestoreRefused = int32_t(0xE00002EBu);        // the job cannot restore into a target
constexpr int32_t kImageNotOpened = int32_t(0xE0008485u);        // the image could not be opened at attach
constexpr uint32_t kImageNotOpenedMessage = 16014;
constexpr int32_t kOpenKeepsBlock = int32_t(0xE000FE10u);        // the block stays taken until the close
// The restore-target kind of a file-system target.
constexpr uint32_t kTargetFileSystem = 4;
// The job's compatibility numbers from which a restore needs no operation object.
constexpr uint32_t kCompatMajorRestore = 4;
constexpr uint32_t kCompatMinorRestore = 2;

}  // namespace browse

extern "C" {
fsops::GetCurrentDDB_fn SPSV2GRB_GetCurrentDDB;  // slot 18
fsops::CreateObj_fn SPSV2GRB_CreateObj;          // slot 22
fsops::OpenObj_fn SPSV2GRB_OpenObj;              // slot 23
fsops::CloseObj_fn SPSV2GRB_CloseObj;            // slot 27
}
