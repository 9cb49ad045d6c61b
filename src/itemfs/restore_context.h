#pragma once
// The context of an object that the item restore has open, and the job's
// restore settings, as the SQL client's lookups and version checks reach
// them from the object's file handle.
//
// The object block: one zeroed allocation of kObjectBlockBytes holds the
// engine's file handle (_FILE_HAND_STRUCT, the first 80 bytes) and, right
// behind it, the RestoreObjectContext; the file handle's objContext points at
// the context.
//
//      0 _FILE_HAND_STRUCT (hand, dblk, objContext -> 80)
//     80 RestoreObjectContext
//        ... up to 37,000 bytes
//
// The context is plain data: zero-filled memory is an empty context (texts
// empty, numbers 0, pointers null), so the item restore can reset a block by
// zeroing it. Texts are fixed, NUL-terminated UTF-16 buffers; write them with
// SetText, which never overruns a field.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace sqlclient {
class ODBCClient;
}

namespace itemfs {

constexpr size_t kObjectBlockBytes = 37000;
constexpr size_t kGuidTextChars = 39;    // a GUID text in braces and its terminator
constexpr size_t kParentPathChars = 2048;
constexpr size_t kLeafNameChars = 1024;
constexpr size_t kOpenObjTexts = 11;

// The eleven texts of an open object, all empty when made: 1 the content
// type id ("0x..."), 2 the item's tp_GUID, 3 tp_ThreadIndex, 4 tp_Ordering,
// 11 the check-in comment.
struct OpenObjStrings {
  wstr texts[kOpenObjTexts];
  const wstr& ItemGuid() const { return texts[1]; }
};

struct RestoreObjectContext {
  uint32_t failed;                       // the object's restore failed
  uint32_t reserved4;
  sqlclient::ODBCClient* client;         // the object's own SQL client
  OpenObjStrings* strings;               // the open object's texts, null when none
  // Where the object goes in the target.
  wchar siteId[kGuidTextChars];          // site collection id
  wchar webId[kGuidTextChars];
  wchar listId[kGuidTextChars];          // empty for an object outside a list
  wchar docId[kGuidTextChars];
  wchar parentPath[kParentPathChars];    // the object's folder (DirName)
  wchar leafName[kLeafNameChars];        // LeafName
  // The list item.
  uint32_t itemId;                       // tp_ID, written by GetItemOrderAndSize
  uint32_t itemSize;                     // tp_Size, likewise
  float itemOrder;                       // tp_ItemOrder, likewise
  uint32_t keepExisting;                 // the object's keep-existing mark, read by the version checks
  uint32_t existingHasAttachment;        // tp_HasAttachment of the item found in the target
  uint32_t deleteVersionArgument;        // handed on to DeleteItemVersion
};
static_assert(std::is_trivially_copyable_v<RestoreObjectContext>, "a zeroed block is an empty context");
static_assert(sizeof(_FILE_HAND_STRUCT) + sizeof(RestoreObjectContext) <= kObjectBlockBytes,
              "the context fits its object block");

// Copies `value` into a text field of the context, cut to the field.
template <size_t N>
inline bool SetText(wchar (&field)[N], wview value) {
  return text::CopyTo(field, N, value);
}
// The text of a field (up to its first NUL, never beyond the field).
template <size_t N>
inline wstr TextOf(const wchar (&field)[N]) {
  return wstr(field, text::LengthBounded(field, N));
}

// The context of an object block made by the item restore.
inline RestoreObjectContext* ContextOfBlock(void* block) {
  return block ? reinterpret_cast<RestoreObjectContext*>(static_cast<uint8_t*>(block) + sizeof(_FILE_HAND_STRUCT))
               : nullptr;
}

// The context of an open object; null for a null handle or a handle without
// a context.
inline RestoreObjectContext* ContextOf(const _FILE_HAND_STRUCT* handle) {
  return handle ? static_cast<RestoreObjectContext*>(handle->objContext) : nullptr;
}

// The job's version mode values.
constexpr uint32_t kVersionModeReplaceNewer = 1;  // restore the version and remove the newer ones
constexpr uint32_t kVersionModeAddVersion = 2;    // add the restored version whatever is present

// The job's restore settings, read through the object's file-system handle.
struct RestoreSettings {
  uint32_t overwrite = 0;    // non-zero: items already present are updated
  uint32_t versionMode = 0;  // kVersionMode...
};

// The settings of the job the object is restored by; both 0 when the handle,
// its file-system handle, the job configuration or its job record is absent.
inline RestoreSettings RestoreSettingsOf(const _FILE_HAND_STRUCT* handle) {
  RestoreSettings s;
  if (!handle || !handle->hand || !handle->hand->cfg || !handle->hand->cfg->jobRecord) return s;
  const QD_JOB_RECORD* job = handle->hand->cfg->jobRecord;
  s.overwrite = job->overwrite;
  s.versionMode = job->versionMode;
  return s;
}

}  // namespace itemfs
