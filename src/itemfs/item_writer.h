#pragma once
// Writing an object of an item-restore (SPSV2B) handle (slot 26): the engine
// hands the object's item stream over buffer by buffer. The stream is cut
// into its named parts (item_stream.h); the memento parts rebuild the
// object's record, which is checked against the target's SharePoint version
// once per attached resource and handed to the restore of its type (list,
// site collection, web, or the item and document path of item_write_path.h);
// the Content and MetaData parts then go straight into the put statement
// that path left open, and the steps after the metadata write the document's
// list item, dependencies, versions and security.
//
// Every failure that the job log shows marks the object failed: later writes
// answer kNoMoreData until the close. A document added by this object is
// removed again when its content or metainfo cannot be written whole.
#include <cstdint>

#include "common/engine/funclist.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "common/wtext.h"

namespace sqlclient {
class ODBCClient;
}

namespace itemfs {

struct RestoreObjectContext;

// The write operation's statuses and job-log messages.
constexpr int32_t kObjectNotWritten = status::S(0xE0000373);     // message 16098, "%s/%s"
constexpr uint32_t kObjectNotWrittenMessage = 16098;
constexpr int32_t kVersionMismatch = status::S(0xE00003C9);      // message 16169
constexpr uint32_t kVersionMismatchMessage = 16169;
constexpr int32_t kListItemRetryFailed = status::S(0xE000034E);  // message 16062, "%s\%s"
constexpr uint32_t kListItemRetryMessage = 16062;
constexpr int32_t kItemSecurityFailed = status::S(0xA00002E8);   // message 16091
constexpr uint32_t kItemSecurityMessage = 16091;
constexpr uint32_t kActionFailObject = 2;
constexpr uint32_t kActionWarn = 0;

// The list templates and web template the write paths test.
constexpr uint16_t kTemplateDiscussionBoard = 108;
constexpr uint16_t kTemplateWikiLibrary = 119;
constexpr uint16_t kTemplateWikiPages = 1010;
constexpr uint16_t kTemplatePerformancePoint = 450;
constexpr uint16_t kTemplateHelpLibrary = 1100;
constexpr uint32_t kWebTemplateNoPages = 2764;
// A document this large always gets its metainfo through its own statement.
constexpr uint32_t kSeparateMetaInfoBytes = 50000000;

inline bool IsWikiTemplate(uint16_t t) { return t == kTemplateWikiLibrary || t == kTemplateWikiPages; }

// The descriptor block's metainfo flag: the item's list item is written
// from the document's metainfo, of which a copy is kept.
inline bool MetaInfoFlagOf(const DBLK* b) { return b && b->docLibMarker != 0; }

namespace writer {

// The item's names in messages and lookups: its list-item path on a 'G'
// resource, else its folder and leaf.
wstr MessageFolder(const _FILE_HAND_STRUCT* h, const RestoreObjectContext* ctx);
wstr MessageLeaf(const _FILE_HAND_STRUCT* h, const RestoreObjectContext* ctx);

// The job's security restore is on: the restore-target record exists and
// its security switch is set.
bool SecurityRestoreOn(const _FILE_HAND_STRUCT* h);

// The object failed to be written: a put statement still pending is
// abandoned, a document this object added (restore mode 1) is removed, and
// kObjectNotWritten is recorded with "folder/leaf"; answers the engine's
// answer.
int32_t FailDocument(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, const wstr& folder, const wstr& leaf);

// Destroys the object's memento (and the kept one) and clears the object's
// records: unless the target is 2013, the list-item writer's texts and
// buffers of the context.
void DropMemento(RestoreObjectContext* ctx);
void ClearObjectRecords(const _FILE_HAND_STRUCT* h, RestoreObjectContext* ctx);

}  // namespace writer
}  // namespace itemfs

extern "C" {
fsops::WriteObj_fn SPSV2B_WriteObj;  // slot 26
}
