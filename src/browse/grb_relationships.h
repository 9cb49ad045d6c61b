#pragma once
// The related items of an opened list item (SharePoint 2010 and 2013): the
// items of other lists that the item's lookup columns ("int1" to "int16")
// point at, and the items of other lists whose lookup columns point at the
// item. Each found item becomes a relationship link on the object's items
// cursor, which the read streams as an extra object after the item; the
// context's WantRelatedItems is turned on and the object's memento gets the
// relationship flag.
//
// The relationships come from the queues of the staged
// "AllLookupRelationships" table. A list's relationships are followed only
// when its field definitions (tp_Fields) are a compressed field blob that
// expands to the size its header claims. Either walk leaves the items
// cursor loaded on the item's row again (the block's rowFileId, rowPage and
// rowSlot, the slot being one past the row).
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"
#include "image/guid_index.h"

namespace itemfs {
struct RestoreObjectContext;
}

namespace browse {

// The lookup columns, in order; a relationship's number selects the first
// n of them, at most this many.
constexpr uint16_t kLookupColumns = 16;

// The items the block's item looks up, then RelationshipsForChildItem for
// the block's list: the latter's answer. WantRelatedItems starts at 0.
int32_t RelationshipsForItem(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block);
// The items of the lists that look `listId` up whose lookup columns hold
// the block's item id (docLibRowId). 0; kImagePageFailure without a
// context, object, block or items cursor.
int32_t RelationshipsForChildItem(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block,
                                  wstr listId);
// The same with the item's row in the items cursor given (its own slot):
// the object open's form, whose block may name a documents row.
int32_t RelationshipsForItem(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block,
                             const image::RowLocation& itemRow);
int32_t RelationshipsForChildItem(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block,
                                  wstr listId, const image::RowLocation& itemRow);

}  // namespace browse
