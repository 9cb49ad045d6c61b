#pragma once
// Two record writers of the browse's object open: the object memento of a
// folder inside a list (the folder's own row, its list's document
// template's setup path, the list record, the list's page web parts, the
// site and web records, the source version and, after SharePoint 2003, the
// list's security), and the description of a SharePoint 2013 document's
// content stream (its type, size, stream id and BSN, and whether further
// streams follow).
#include <cstdint>

#include "common/engine/records.h"

namespace itemfs {
struct RestoreObjectContext;
}

namespace browse {

// The folder named by the handle's current path, into obj->objectMemento.
// 0; kObjectRowUnreadable (the memento destroyed) when the folder's row
// cannot be decoded; else the web record's or the security writer's status.
int32_t GrbOpenDocumentObj(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block);

// The stream of the object's document (its BSN settled in the object's
// bsn): 0; 1 without the object's streams or items cursor or the
// context's DocsToStreams cursor; kNoMoreObjects when the document has no
// such stream (callers count it as 0); else the failing step's status.
int32_t GrbPutStreamInfo(_FILE_HAND_STRUCT* file, DBLK* block);
// The answer 1 of GrbPutStreamInfo: nothing to describe.
constexpr int32_t kNoStreamCursors = 1;

// A row that the directory tree or the item lookup names cannot be read.
constexpr int32_t kObjectRowUnreadable = int32_t(0xE0008492u);

}  // namespace browse
