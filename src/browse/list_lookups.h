#pragma once
// The list, web, site and item lookups of a staged image: a row found by
// its GUID through the cursor's GUID row index, then its column values, or
// the row handed to a record writer that appends it to a memento.
//
// GUID texts travel in braces; a lookup takes an upper-case copy first, and
// a text without braces, or one that is no GUID, is not found. Answers: 0,
// or kImagePageFailure when the row is not found or cannot be loaded, and
// for the writers when there is no memento or the writer fails.
#include <cstdint>

#include "common/wtext.h"
#include "image/fileops.h"
#include "image/guid_index.h"

class memento;
namespace records {
class SqlData;
}

namespace browse {

using image::FileOps;

// The site id is in the cursor's deleted-site set, compared without regard
// to case; false without a set.
bool IsSiteDeleted(FileOps& ops, wview siteId);
// The index node of a braced GUID text in the index of `kind`.
int32_t FindGuidInIndex(FileOps& ops, wview guidText, const image::GuidRowIndex::Node** node, int kind);
// The node's location (the row's own slot); the outs are written only when found.
int32_t GetRowLocationByGuid(FileOps& ops, wview guidText, uint16_t* file, uint32_t* page, uint16_t* slot, int kind);

// The lists cursor (kind 1).
// tp_Template of the list's row, when its tp_ID is the upper-cased list id.
int32_t GetListTemplate(FileOps& lists, wview listId, wstr* out);
// The list's record (WriteList), with `extraRow` as its root folder's row
// when given.
int32_t PutListRecord(FileOps& lists, wview listId, memento* m, uint64_t unused, records::SqlData* extraRow);
int32_t GetListScopeId(FileOps& lists, wstr* out, wview listId);
int32_t GetListTitle(FileOps& lists, wstr* out, wview listId);
// tp_RootFolder, tp_ServerTemplate, tp_MaxRowOrdinal and, for outs that are
// not null, tp_Flags, tp_BaseType and tp_Title; under one process-wide lock.
int32_t GetListInfo(FileOps& lists, wview listId, wstr* rootFolder, uint16_t* serverTemplate, uint16_t* maxRowOrdinal,
                    uint32_t* flags, uint32_t* baseType, wstr* title);
// The bytes of tp_Fields in a new block (calloc; the caller frees it), the
// whole stored value; null and 0 when empty. A value that cannot be read
// answers kImagePageFailure with no block.
int32_t GetListFields(FileOps& lists, wview listId, uint8_t** buffer, uint32_t* size);

// The web parts cursor with its web-part locations: every web part of the
// list (list id without regard to case) with its list's title from `lists`.
// 0 when there are none.
int32_t PutWebPartsOfList(FileOps& webParts, wview listId, memento* m, FileOps* lists);

// The webs cursor (kind 4).
// WebTemplate; 0 when not found or NULL.
int32_t GetWebTemplate(FileOps& webs, wview webId);
int32_t PutWebRecord(FileOps& webs, wview webId, memento* m);
int32_t GetWebScopeId(FileOps& webs, wstr* out, wview webId);
// The web's Id and FullUrl as a category's parent web.
int32_t PutCategoryParentWeb(FileOps& webs, wview webId, memento* m);

// The sites cursor (kind 5).
int32_t PutSiteRecord(FileOps& sites, wview siteId, memento* m);

// The user-data cursor: the row at (file, page, slot) (the row's own slot).
// Its tp_ID, or -1 when the row cannot be loaded; its tp_GUID and
// tp_Ordering and, unless the cursor is of a SharePoint 2003 image, its
// tp_Leafname, tp_DirName, tp_DocId and tp_ThreadIndex (as "0x" hex, at
// most 512 bytes). The row becomes the saved item position, with its
// has-attachment bit.
int32_t GetListItemInfo(FileOps& items, uint16_t file, uint32_t page, uint16_t slot, wstr* guidText, wstr* ordering,
                        wstr* threadIndex, wstr* leafName, wstr* folder, wstr* docId);

// The name-value pairs cursor with its entries: every pair of the item
// (list id without regard to case, item id) written with its writer. 0 at
// the end, with no entries and without a memento.
int32_t PutNameValuePairs(FileOps& pairs, wview listId, uint32_t itemId, memento* m);

}  // namespace browse
