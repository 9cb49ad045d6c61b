/*
 * Follows an opened item's lookups in both directions on one shared items cursor. The first walk
 * takes the ids in the item's own lookup columns and searches the looked-up lists for them, then
 * hands over to the second, which searches the referring lists for rows that hold the item's id. A
 * hit adds a link and turns on WantRelatedItems. Because the searches move the cursor that holds
 * the item's row, a walk saves the position, restores it and ends by loading the row again.
 */
#include "browse/grb_relationships.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "browse/list_lookups.h"
#include "browse/record_writers.h"
#include "browse/row_walk.h"
#include "browse/user_data_walks.h"
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "image/dbpage.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "image/record_helpers.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "sqlclient/zlib_blob.h"

namespace browse {
namespace {

using image::RowLocation;
using image::RowSeekIndex;
using itemfs::V2BContext;

constexpr const char* kSource = "src/browse/grb_relationships.cpp";

// The item's row as the block holds it (its slot one past the row).
RowLocation ItemRow(const DBLK* block) {
  // rowSlot 5 gives slot 4 and rowSlot 1 gives slot 0; a rowSlot of 0 also gives 0 instead of
  // wrapping round to 65535.
  return RowLocation{uint16_t(block->rowFileId), block->rowPage,
                     uint16_t(block->rowSlot ? block->rowSlot - 1 : 0)};
}

// The items cursor back on the item's row, decoded.
void ReloadItemRow(FileOps& items, const RowLocation& at) {
  items.SeekRow(1, FileOps::kFirstDataPage, 0);
  if (at.page != 0) LoadRow(items, at);
}

// The list's field definitions are a compressed field blob that expands to
// exactly the size its header claims, and not to nothing.
bool FieldDefinitionsExpand(FileOps* lists, wview listId) {
  uint8_t* blob = nullptr;
  uint32_t size = 0;
  if (lists) GetListFields(*lists, listId, &blob, &size);
  uint32_t claimed = 0;
  if (!fieldblob::ReadHeader(blob, size, &claimed) || claimed < 1) {
    std::free(blob);
    QD_Zprintf_2(kSource, 0, "RelationshipsForItem had an issue where zlib data will be bad.");
    return false;
  }
  uint8_t* text = nullptr;
  uint32_t expanded = 0;
  // The expanded text is wanted just for its length and is freed at once. With a header that
  // claims 400 bytes, an expansion to 399 is refused even if Expand reports success.
  const int32_t rc = fieldblob::Expand(blob, size, &text, &expanded);
  std::free(blob);
  std::free(text);
  if (rc != status::kOk || expanded != claimed) {
    QD_Zprintf_2(kSource, 0, "RelationshipsForItem: ZlibDecompress out size does not match the size in the header");
    return false;
  }
  return expanded != 0;
}

std::u16string LookupColumn(uint16_t i) { return u"int" + text::FromUtf8(std::to_string(i + 1)); }

void TraceMissing() { QD_Zprintf_2(kSource, 0, "SetUserDataById couldn't find the specified document"); }

// The context, object and items cursor a walk needs; null when one is missing.
V2BContext* WalkContext(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block) {
  V2BContext* ctx = itemfs::V2BContextOf(hand);
  return ctx && obj && block && obj->itemsCursor ? ctx : nullptr;
}

wstr ListIdOf(const DBLK* block) { return block->blkListId ? wstr(block->blkListId) : wstr(); }

}  // namespace

int32_t RelationshipsForItem(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block) {
  // The block is tested here because ItemRow reads its fields before the longer form can make its
  // own check.
  if (!block) return status::kImagePageFailure;
  return RelationshipsForItem(hand, obj, block, ItemRow(block));
}

int32_t RelationshipsForChildItem(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block,
                                  wstr listId) {
  if (!block) return status::kImagePageFailure;
  return RelationshipsForChildItem(hand, obj, block, std::move(listId), ItemRow(block));
}

int32_t RelationshipsForItem(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block,
                             const RowLocation& itemRow) {
  V2BContext* ctx = WalkContext(hand, obj, block);
  if (!ctx) return status::kImagePageFailure;
  // Cleared before the queue is consulted, so a value left by an earlier object does not survive
  // when this list has no relationships. The child walk can turn it on but does not clear it.
  ctx->WantRelatedItems = 0;
  FileOps& items = *obj->itemsCursor;
  const wstr listId = ListIdOf(block);
  // The queue calls take the key by pointer, so they get a copy, and listId stays as the block
  // named it for the field check and the child walk.
  wstr key = listId;
  FileOps* relationships = ctx->lookupRelationshipsReader;
  if (relationships && QueueItemRelationships(*relationships, &key, false)) {
    uint8_t saved[image::kSavedPositionBytes];
    items.SavePosition(saved);
    wstr lookupListId, fieldId;
    uint16_t n = 0;
    if (FieldDefinitionsExpand(ctx->listsReader, listId) &&
        NextItemRelationship(*relationships, &key, &lookupListId, &fieldId, &n, false) == status::kOk && n >= 1) {
      // Every lookup value is read once, whatever number a later
      // relationship brings.
      uint32_t values[kLookupColumns] = {};
      // The item's values must be read before the loop, since its searches move this same cursor
      // to rows of other lists.
      ReloadItemRow(items, itemRow);
      {
        records::SqlData row(items.Reader());
        for (uint16_t c = 0; c < kLookupColumns; ++c) values[c] = uint32_t(ColumnInt(row, LookupColumn(c)));
      }
      // With n at 3 and the values 7, 0 and 12, int1 leads to a search for id 7, int2 is skipped
      // and int3 leads to id 12, provided n still stands at 3.
      for (uint16_t i = 0; i < n && i < kLookupColumns; ++i) {
        if (values[i] == 0) continue;  // an empty lookup
        items.SeekRow(1, FileOps::kFirstDataPage, 0);
        RowSeekIndex::Checkpoint hint;
        if (ctx->seekIndex)
          ctx->seekIndex->Lookup(block->docLibRowId, block->currentFlag ? RowSeekIndex::B : RowSeekIndex::A, &hint);
        const RowLocation at{hint.file, hint.page, hint.slot};
        wstr guidText;
        const int32_t found =
            SetUserDataItemById(items, lookupListId, values[i], 0, &guidText, hint.Empty() ? nullptr : &at, true);
        if (found < 0 || !items.RowDecoder()) {
          TraceMissing();
          continue;
        }
        const RowLocation hit = image::DecodedRowLocation(*items.RowDecoder());
        if (ctx->seekIndex)
          ctx->seekIndex->Insert(values[i], block->currentFlag ? RowSeekIndex::B : RowSeekIndex::A, hit.file,
                                 hit.page, hit.slot);
        AddRelationshipLink(items, lookupListId, itemRow.file, hit.page);
        // Reached after a hit alone; a miss keeps the current relationship for the next column.
        // The call may bring another list and another n, and the loop tests n afresh on each turn.
        NextItemRelationship(*relationships, &key, &lookupListId, &fieldId, &n, false);
        ctx->WantRelatedItems = 1;
      }
      if (ctx->WantRelatedItems) PutRelationshipFlag(items, obj->objectMemento, 1);
    }
    items.RestorePosition(saved);
  }
  // Runs with or without relationships, so that the child walk saves a position that stands on the
  // item's row.
  ReloadItemRow(items, itemRow);
  return RelationshipsForChildItem(hand, obj, block, listId, itemRow);
}

// Passes true to the queue where the item walk passes false, and searches by column instead of by
// id: for docLibRowId 7 the first turn looks for a row whose int1 holds 7, the second for one
// whose int2 does. Finding nothing still gives 0.
int32_t RelationshipsForChildItem(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block,
                                  wstr listId, const RowLocation& itemRow) {
  V2BContext* ctx = WalkContext(hand, obj, block);
  if (!ctx) return status::kImagePageFailure;
  FileOps& items = *obj->itemsCursor;
  wstr key = listId;
  FileOps* relationships = ctx->lookupRelationshipsReader;
  if (relationships && QueueItemRelationships(*relationships, &key, true)) {
    uint8_t saved[image::kSavedPositionBytes];
    items.SavePosition(saved);
    wstr lookupListId, referringListId;
    uint16_t n = 0;
    // An id of 0 is no item: it would match every row whose lookup is empty.
    if (FieldDefinitionsExpand(ctx->listsReader, listId) && block->docLibRowId != 0 &&
        NextItemRelationship(*relationships, &key, &lookupListId, &referringListId, &n, true) == status::kOk) {
      bool flagged = false;
      for (uint16_t i = 0; i < n && i < kLookupColumns; ++i) {
        items.SeekRow(1, FileOps::kFirstDataPage, 0);
        wstr guidText;
        const int32_t found = SetUserDataParentRelationshipItemByIntField(items, referringListId, block->docLibRowId,
                                                                          0, &guidText, LookupColumn(i));
        if (found < 0 || !items.RowDecoder()) {
          TraceMissing();
        } else {
          AddRelationshipLink(items, referringListId, itemRow.file, image::DecodedRowLocation(*items.RowDecoder()).page);
          NextItemRelationship(*relationships, &key, &lookupListId, &referringListId, &n, true);
          ctx->WantRelatedItems = 1;
        }
        if (!flagged) PutRelationshipFlag(items, obj->objectMemento, 1);
        flagged = true;
      }
    }
    items.RestorePosition(saved);
  }
  ReloadItemRow(items, itemRow);
  return status::kOk;
}

}  // namespace browse
