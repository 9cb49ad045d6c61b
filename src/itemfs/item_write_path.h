#pragma once
// The list-item and document write path of the write operation: an "Item"
// object (a document, page, folder, list item or attachment) rebuilt from
// its memento is written as a list item only, as a page, or as a document
// whose Content and MetaData parts follow; the path leaves the put
// statement open that the writer's content and metadata states fill.
#include <cstdint>
#include <memory>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace records {
class SpsObject;
}

namespace itemfs {

struct RestoreObjectContext;

// Writes the object. The path releases the object when it is done with it;
// an object whose content follows stays kept in the context (KeepObject)
// for the steps after its metadata. Answers the write's answer; its own
// failures are recorded on the handle.
int32_t WriteItemObject(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx,
                        std::unique_ptr<records::SpsObject>& object);

// Keeps the object and its memento in the context until the object is
// closed or a later object replaces it.
void KeepObject(RestoreObjectContext* ctx, std::unique_ptr<records::SpsObject> object);

// Sends the file system's pending item-permission request for the item
// `itemId` to the helper process (operation 35, code 3) and frees it.
// Answers the reply's status (0 success); kBadParameter when none is
// pending, kNoRequestObject without a request object.
int32_t SendPendingItemPermission(_FILE_HAND_STRUCT* handle, int32_t itemId);

// The attachment folder of an item of the list titled `listTitle`:
// "%s/Attachments/%i" of `folder` up to the end of the title's last
// occurrence as whole path segments, and the item id; empty when the title
// is no run of segments of the folder.
wstr AttachmentFolder(wview folder, wview listTitle, int32_t itemId);

}  // namespace itemfs
