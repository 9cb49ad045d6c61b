#pragma once
// Three steps of the item write path around an item's row: a wiki page
// written without content, the item's junction rows collected before its
// document is added, and, once the item exists, those rows written under
// the item's final name with the item's permissions.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace records {
class SpsObject;
}

namespace itemfs {

struct RestoreObjectContext;

// A wiki page: its empty document row and list item (in update mode its
// document version), its version level and a held version deleted
// (RestoreEmptyDocument). 0, or the failing statement's status.
int32_t RestoreWikiPage(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// On a 'G' source (`staged` non-zero) collects the item's junction rows for
// SetItemSecurityRecord; otherwise empties them. Always 0.
int32_t RestoreItemParts(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, uint32_t staged,
                         records::SpsObject* object);

// After the item `name` (in the context's parent path) has been written, on
// a 'G' source: writes its collected junction rows under that name, and,
// when the job restores security and the restore is not redirected, its
// permissions (code 3). An item that the target holds already gets them at
// once; one not found yet gets them parked in the file system until its
// document's list item is written. `object` may be null (no permissions).
// The permission request's answer, else 0.
int32_t SetItemSecurityRecord(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, uint32_t staged,
                              records::SpsObject* object, const wstr& name);

}  // namespace itemfs
