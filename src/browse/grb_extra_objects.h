#pragma once
// The further objects of one browse open: a list's items, a discussion
// item's replies, an item's attachment documents, the items related to an
// item, and the further BSN streams of a SharePoint 2013 document. Each
// opener takes the next link of its kind, loads that object's row, puts its
// names, sizes and versions into the object's block and context, and writes
// its records into a fresh object memento; the read then streams it like any
// other object. An exhausted kind turns its switch off and answers
// kNoMoreObjects.
#include <cstdint>

#include "common/engine/records.h"

namespace browse {

// The kinds, one of which a call names.
enum class ExtraKind { kThreadReplies, kListItems, kFolderDocuments, kRelatedItems, kStreams };

// A fresh memento, MultipleObjectMode set, then the kind's opener: 0 when a
// further object is ready, kNoMoreObjects when the kind is exhausted,
// kExtraObjectFailed (or the opener's failure) otherwise.
int32_t OpenMultipleObjects(_FILE_HAND_STRUCT* file, ExtraKind kind);

// The openers (OpenMultipleObjects made the memento).
int32_t OpenListItemObj(_FILE_HAND_STRUCT* file);
int32_t OpenThreadReplyObj(_FILE_HAND_STRUCT* file);
int32_t OpenAttachmentObj(_FILE_HAND_STRUCT* file);
int32_t OpenRelatedItemObj(_FILE_HAND_STRUCT* file);
int32_t OpenNextStreamObj(_FILE_HAND_STRUCT* file);

constexpr int32_t kExtraObjectFailed = int32_t(0xE00003D5u);

}  // namespace browse
