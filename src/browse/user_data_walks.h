#pragma once
// The walks over the list-item table of a staged image ("UserData" or
// "AllUserData") that the browse's opens and reads need: an item found by
// list and id or by list and an integer column, the locations of an item's
// rows, of a folder's documents and of a discussion's replies collected into
// the cursor's link lists, the junction rows of a document, the relationship
// links and the queues of lookup relationships, and the root-web test.
//
// Every walk over list items starts from the list's entry in the cursor's
// user data GUID index (kind 10, by tp_ListId): the location of the list's
// first row, and the further locations where later runs of its rows begin.
// List ids compare without regard to case and must have equal lengths.
//
// Item ids are 32-bit throughout: an id is compared whole and answered whole.
#include <cstdint>

#include "common/wtext.h"
#include "image/fileops.h"
#include "image/guid_index.h"

class memento;

namespace browse {

using image::FileOps;
using image::RowLocation;

// What a text that is no GUID answers where a GUID is parsed (the class
// string error).
constexpr int32_t kNotAGuidText = int32_t(0x800401F3u);

// The item row of a list by its tp_ID and, unless `uiVersion` is 0, its
// tp_UIVersion. With `at` (file id not 0) and `startThere` the search starts
// at that row; with `at` and not `startThere` it starts at the list's first
// row and stops when it reaches `at`. Not found from a given start, the
// list is searched again from its first row up to that start; not found
// for an asked version, again for any version; not found at all, two lines
// go to the trace log. The found row's tp_GUID goes to *guidText and its
// location with its has-attachment bit becomes the cursor's saved item
// position (cleared at the start of each search). The item id, or -1.
int32_t SetUserDataItemById(FileOps& items, wview listId, uint32_t itemId, uint32_t uiVersion, wstr* guidText,
                            const RowLocation* at, bool startThere);
// The first item row of the list whose integer column `column` (missing or
// NULL read as 0) holds `value`, with the version rule above; its tp_ID, or
// -1 (with the two trace lines).
int32_t SetUserDataParentRelationshipItemByIntField(FileOps& items, wview listId, uint32_t value, uint32_t uiVersion,
                                                    wstr* guidText, wview column);

// The collectors. Each list is built once: a list already holding links
// answers 0 without a walk. Page 0 answers kImagePageFailure; a start page
// that cannot be loaded, its loader's status.
//
// The item's consecutive rows from (file, page, slot) on (tp_ListId,
// tp_GUID and tp_ID all equal), in table order; then the cursor moves to the
// next data page and that move's status is the answer.
int32_t CollectListItemLinks(FileOps& items, wview listId, wview guidText, uint32_t itemId, uint16_t file,
                             uint32_t page, uint16_t slot);
// The folder's consecutive document rows (DirName equal) from (file, page,
// slot) on, in reverse table order; the answer as above.
int32_t CollectFolderDocumentLinks(FileOps& docs, wview folder, uint16_t file, uint32_t page, uint16_t slot);
// The replies of a discussion item: the list's rows whose thread key (the
// tp_Ordering text on a 2003 image, else tp_ThreadIndex as "0x" hex, empty
// beyond 512 bytes) begins with `threadKey` and is longer, each with its
// tp_GUID, most recent first. Rows of other lists are never taken; an empty
// key collects nothing. Always 0.
int32_t CollectThreadReplyLinks(FileOps& items, wview listId, wview threadKey);

// The junction rows from the cursor's current row to the table's end that
// match tp_DocId (byDocId) or tp_DirName and tp_LeafName, each written
// into the memento as a junction record. 0; kImagePageFailure without a
// memento or a row decoder.
int32_t PutJunctions(FileOps& junctions, wview folder, wview leafName, memento* m, wview docId, bool byDocId);

// A link for the row just decoded (the decoder's current page and slot less
// one, file id `file`) with the GUID of `guidText` at the end of the
// relationship list: 0; kImagePageFailure for page 0; kNotAGuidText for a
// text that is no GUID (nothing is added).
int32_t AddRelationshipLink(FileOps& ops, wview guidText, uint16_t file, uint32_t page);

// The lookup relationships of a list (the cursor's AllLookupRelationships
// indexes): by LookupListId (lookupSide) or by ListId. Queueing answers
// false, the key emptied, when no relationship has the key; the queue
// holds until the next queueing of the same side.
bool QueueItemRelationships(FileOps& relationships, wstr* key, bool lookupSide);
// The next queued relationship: its LookupListId, then its ListId (lookup
// side) or FieldId, and its DeleteBehavior. kImagePageFailure, the key
// emptied, when the queue is exhausted.
int32_t NextItemRelationship(FileOps& relationships, wstr* key, wstr* lookupListId, wstr* other,
                             uint16_t* deleteBehavior, bool lookupSide);

// The web id is one of the cursor's root webs (exactly); false before the
// list is loaded.
bool IsRootWeb(const FileOps& webs, wview webId);

}  // namespace browse
