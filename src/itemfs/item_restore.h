#pragma once
// The restore of one list item or document: where it goes in the target
// (site, web and list ids, folder and leaf name), its document id, its
// versions, users, dates and column values, all put into the object's
// context for the write operation; and the writers the write operation
// calls at fixed points of an item: a document of several streams, a
// document without content, and the item's junction rows.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace records {
class SpsObject;
}

namespace itemfs {

struct RestoreObjectContext;

// One junction row of a restored item (a row of AllUserDataJunctions).
struct WriterItemRecord {
  wstr siteId;
  wstr fieldId;
  wstr dirName;
  wstr leafName;
  uint32_t uiVersion = 0;
  uint32_t itemId = 0;
  uint32_t ordinal = 0;
  uint16_t level = 0;
  uint16_t isCurrentVersion = 0;
  uint32_t calculatedVersion = 0;
  wstr docId;
  wstr listId;
};

// Prepares the context of an "Item" object. 0: the write goes on with the
// item; otherwise the answer of the failure recorded on the handle, with
// the context's failed flag set. The record's document blobs are copied
// into the context, which owns them.
int32_t RestoreListItem(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// One stream of a document stored as several streams (a non-zero count of
// RestoreListItem). Takes the record and destroys it before returning; the
// last status.
int32_t RestoreMultiStreamDocument(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx,
                                   records::SpsObject* object);

// Adds (state other than 2) or updates a document without content, with its
// list item; the version level and a version delete follow when the client
// asks for them.
int32_t RestoreEmptyDocument(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// Empties the context's junction rows; with a non-zero flag reads each
// junction group of the item's memento into them, with its document id in
// the target. Always 0.
int32_t CollectItemJunctions(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, uint32_t collect,
                             records::SpsObject* object);

// With a non-zero flag writes the junction rows: without a record the
// collected ones (then emptied), with a record its memento's groups that the
// target does not hold yet. Rows of the zero field id are never written.
// Always 0.
int32_t RestoreItemJunctions(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, uint32_t write,
                             records::SpsObject* object, wstr leafName);

// The full-size picture's leaf name of a rendition "name_ext.rext"
// ("photo_png.jpg" names "photo.png"); the name itself when it has no such
// form.
wstr PictureLeafName(wview renditionLeafName);

}  // namespace itemfs
