/*
 * Moves one browse open on to its next further object, be it a list item, reply, attachment,
 * related item or older stream. OpenMultipleObjects replaces the object memento and hands over to
 * the opener of the kind, which takes a link (or counts the BSN down), places the documents and
 * items cursors on the matching rows and writes the records from them. The openers share their
 * state through the file's restore context, its block and the V2B context, gathered in Open.
 * Because the record writers read whatever row a cursor stands on, a search that moves a cursor is
 * followed by a reload before the next record is written. The row location saved in the block is
 * what later calls use to get back to the document.
 */
#include "browse/grb_extra_objects.h"

#include <functional>
#include <new>
#include <string>

#include "browse/document_lookups.h"
#include "browse/grb_content.h"
#include "browse/grb_document_obj.h"
#include "browse/grb_handle.h"
#include "browse/grb_pictures.h"
#include "browse/list_lookups.h"
#include "browse/record_writers.h"
#include "browse/row_walk.h"
#include "browse/user_data_walks.h"
#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using image::FileOps;
using image::RowLocation;
using itemfs::RestoreObjectContext;
using itemfs::V2BContext;
using records::SqlData;

constexpr const char* kSource = "src/browse/grb_extra_objects.cpp";
constexpr uint16_t kDocFlagHasStream = 0x40;

// What every opener works on.
struct Open {
  // ctx is derived from hand, which works because members are initialised in declaration order and
  // hand is declared before ctx.
  explicit Open(_FILE_HAND_STRUCT* f)
      : file(f), hand(f ? f->hand : nullptr), obj(itemfs::ContextOf(f)), b(f ? f->dblk : nullptr),
        ctx(itemfs::V2BContextOf(hand)) {}
  // Has to hold before the other methods are used, as they dereference obj, b and ctx without a
  // check.
  bool Valid() const { return obj && b && ctx; }
  bool Is2003() const { return itemfs::DleOsVersion(hand->dle) == '0'; }
  bool Newer() const { return ctx->isSps2010 || ctx->isSps2013; }
  memento* m() const { return obj->objectMemento; }
  void Set(char16_t* DBLK::*field, wview v) { itemfs::SetDblkString(b, field, v); }
  wstr CurrentPath() const { return wstr(hand->curPath, CurrentPathChars(hand)); }
  // The saved location is read back by Attachments, OpenNextStreamObj and the fallback in
  // OpenListItemObj, so it must name the row the block's other fields came from.
  void SetRow(const RowLocation& at) {
    b->rowFileId = at.file;
    b->rowPage = at.page;
    b->rowSlot = at.slot;
  }
  // The current path's row in the directory tree: its folder row, or its
  // latest row when it has no folder row.
  RowLocation TreeRow() const {
    RowLocation at{1, FileOps::kFirstDataPage, 0};
    itemfs::DirCacheEntry* e = nullptr;
    uint64_t position = ctx->dirCache ? ctx->dirCache->rootPath.size() : 0;  // below the tree's root
    if (ctx->dirCache && ctx->dirCache->Lookup(CurrentPath(), &e, &position) == 0 && e) {
      // A folder page of 0 or 0xFFFFFFFF means the entry has no folder row. With folderPage 0 and
      // page 120, the location becomes page 120 with the entry's own file and slot.
      if (e->folderPage != 0xFFFFFFFFu && e->folderPage != 0) at = {e->folderFileId, e->folderPage, e->folderSlot};
      else at = {e->fileId, e->page, e->slot};
      // An entry that carries file number 0 is read from file 1.
      if (at.file == 0) at.file = 1;
    }
    return at;
  }
  // The document row's names, sizes and ids into the block.
  void TakeDocumentRow(SqlData& row, const RowLocation& at) {
    Set(&DBLK::blkDirName, ColumnText(row, u"DirName"));
    Set(&DBLK::blkBaseName, ColumnText(row, u"LeafName"));
    Set(&DBLK::blkRowId, ColumnText(row, u"Id"));
    Set(&DBLK::blkWebId, ColumnText(row, u"WebId"));
    Set(&DBLK::blkSiteId, ColumnText(row, u"SiteId"));
    // On the 2003 version TakeVersions derives the stream flag from this size, so this method has
    // to run before it.
    b->objSize32 = uint32_t(ColumnInt(row, u"Size"));
    b->metaInfoSize = uint32_t(ColumnInt(row, u"MetaInfoSize"));
    SetRow(at);
  }
  // The version fields and the stream flag of the document row.
  void TakeVersions(SqlData& row) {
    // Cleared first because the raw read below fills at most one byte of the field.
    obj->docLevel = 0;
    row.GetColumnRaw(u"Level", &obj->docLevel, 1);
    if (Newer()) row.GetColumnRaw(u"InternalVersion", &obj->browseInternalVersion, sizeof obj->browseInternalVersion);
    if (ctx->isSps2013) {
      // A missing NextBSN leaves 0, which OpenNextStreamObj treats as no stream left. A value of 7
      // puts 7 in both fields; GrbPutStreamInfo then falls back to 6 when no stream is found at 7.
      int64_t next = 0;
      row.GetColumnAsInt64(u"NextBSN", &next);
      b->nextBsn = uint64_t(next);
      obj->bsn = uint32_t(next);
    }
    if (!Is2003()) {
      int16_t flags = 0;
      row.GetColumnAsShort(u"DocFlags", &flags);
      obj->hasStream = (uint16_t(flags) & kDocFlagHasStream) ? 1 : 0;
    } else {
      obj->hasStream = b->objSize32 != 0 ? 1 : 0;
    }
  }
  // The site, web and list records of the object.
  void ContextRecords() {
    // Each record is written only if its cursor exists, and the writers' statuses are not passed
    // on. The ids come from the block, so the document row must have been taken into it before.
    if (ctx->sitesReader) PutSiteRecord(*ctx->sitesReader, text::FromPtr(b->blkSiteId), m());
    if (ctx->websReader) PutWebRecord(*ctx->websReader, text::FromPtr(b->blkWebId), m());
    if (ctx->listsReader) PutListRecord(*ctx->listsReader, text::FromPtr(b->blkListId), m(), 1, nullptr);
  }
  // Clears the pointer along with the delete, so the context does not keep a destroyed memento,
  // and returns the failure code for the caller to pass on.
  int32_t DropMemento() {
    delete obj->objectMemento;
    obj->objectMemento = nullptr;
    return kExtraObjectFailed;
  }
  int32_t NotFound() {
    QD_Zprintf_2(kSource, 0, "FetchDocument failed for %s", text::ToUtf8(text::FromPtr(b->blkBaseName)).c_str());
    return kExtraObjectFailed;
  }

  // The item at the link: its fields from the items cursor, its document row
  // from the tree's row of the current path on (the first row when `match`
  // is null). 0 or kExtraObjectFailed.
  struct Item {
    wstr guid, ordering, threadIndex, leaf, folder, docId;
    // Stays at -1 until the item is read; the users of the id act only on values above 0.
    int32_t id = -1;
  };
  // Reads the item first, since match may compare against the ids and names that this fills in,
  // then walks the documents from the tree's row until match accepts one. On success the docs
  // cursor stands on the accepted row and the block and context describe it.
  int32_t LoadItem(const RowLocation& link, Item* it, const std::function<bool(SqlData&)>& match) {
    FileOps* items = obj->itemsCursor;
    FileOps* docs = obj->docsCursor;
    if (!items || !docs || !docs->RowDecoder()) return NotFound();
    it->id = GetListItemInfo(*items, link.file, link.page, link.slot, &it->guid, &it->ordering, &it->threadIndex,
                             &it->leaf, &it->folder, &it->docId);
    // Set before the search so that the message in NotFound names this item; a document that is
    // found replaces it with its own LeafName.
    if (!it->leaf.empty()) Set(&DBLK::blkBaseName, it->leaf);
    const RowLocation start = TreeRow();
    // Reads through the cursor's reader, so the same object shows each row in turn as the walk
    // advances.
    SqlData row(docs->Reader());
    bool found = false;
    RowLocation at{};
    if (StartAt(*docs, start) == status::kOk) {
      WalkRows(*docs, [&](const RowLocation& here) {
        if (match && !match(row)) return false;
        at = here;
        return found = true;
      });
    }
    // The accepted row is loaded again, so what follows does not depend on where the walk left the
    // cursor.
    if (!found || LoadRow(*docs, at) != status::kOk) return NotFound();
    TakeDocumentRow(row, at);
    TakeVersions(row);
    if (it->id > 0) b->docLibRowId = uint32_t(it->id);
    return status::kOk;
  }

  // The item record over the document row the docs cursor holds.
  void ItemRecord() {
    SqlData itemRow(obj->itemsCursor->Reader());
    SqlData docRow(obj->docsCursor->Reader());
    PutListItemFromSavedRow(*obj->itemsCursor, m(), &itemRow, &docRow, &docRow, 1, obj->docsCursor);
  }

  // The records of a reply or related item whose document row the docs
  // cursor holds: the item, no attachments of its own (a discussion reply
  // also its thread path), its attachment documents, the site, web and list
  // and its name-value pairs. The item row at the link is read again, as
  // the walk to the document moved the items cursor.
  void ItemRecords(const RowLocation& link, Item* it, bool threadPath) {
    FileOps& items = *obj->itemsCursor;
    // Here the flag says whether the item has attachments, and it decides below whether
    // Attachments runs.
    obj->isAttachment = items.Browse().hasAttachment & 1;
    GetListItemInfo(items, link.file, link.page, link.slot, &it->guid, &it->ordering, &it->threadIndex, &it->leaf,
                    &it->folder, &it->docId);
    ItemRecord();
    // Written as 0 first; Attachments writes it again as 1 if it collects any links, so it has to
    // come later.
    PutMultipleAttachments(*obj->docsCursor, m(), 0);
    if (threadPath) {
      SqlData docRow(obj->docsCursor->Reader());
      PutDiscussionThreadPath(*obj->docsCursor, &docRow, m());
    }
    ctx->MultipleObjectMode = 0;
    if (obj->isAttachment) Attachments(*it);
    ContextRecords();
    if (ctx->nameValuePairReader && ctx->nameValuePairReader->RowDecoder() && it->id > 0)
      PutNameValuePairs(*ctx->nameValuePairReader, text::FromPtr(b->blkListId), uint32_t(it->id), m());
  }

  // The attachment documents of the item ("<list folder>/Attachments/<id>"):
  // collected into the folder-document links, WantFolderDocuments set when
  // there are any.
  void Attachments(const Item& it) {
    // The search and the link collection both move the docs cursor, so the item's document row is
    // noted first and reloaded on either way out. Callers go on to use that cursor.
    FileOps& docs = *obj->docsCursor;
    wstr display;
    if (ctx->dirCache) ctx->dirCache->GetEntryDisplayPath(CurrentPath(), display);
    // With a display path of "sites/a/Lists/Tasks" and item id 7 this gives
    // "sites/a/Lists/Tasks/Attachments/7".
    const wstr folder = display + u"/Attachments/" + text::FromUtf8(std::to_string(it.id));
    RowLocation at = TreeRow();
    const RowLocation docRow{uint16_t(b->rowFileId), b->rowPage, uint16_t(b->rowSlot)};
    if (FindFolderInList(docs, folder, &at.file, &at.page, &at.slot, text::FromPtr(b->blkListId)) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "Attachment Document %s was not found.", text::ToUtf8(folder).c_str());
      LoadRow(docs, docRow);
      return;
    }
    // Links left from an earlier item are dropped, so the emptiness test below speaks for this
    // item alone.
    docs.Links().folderDocuments.Free();
    CollectFolderDocumentLinks(docs, folder, at.file, at.page, at.slot);
    if (!docs.Links().folderDocuments.Empty()) {
      ctx->WantFolderDocuments = 1;
      PutMultipleAttachments(docs, m(), 1);
    }
    LoadRow(docs, docRow);
  }

  _FILE_HAND_STRUCT* file;
  FSYS_HAND_STRUCT* hand;
  RestoreObjectContext* obj;
  DBLK* b;
  V2BContext* ctx;
};

}  // namespace

int32_t OpenMultipleObjects(_FILE_HAND_STRUCT* file, ExtraKind kind) {
  Open o(file);
  if (!o.Valid()) return kExtraObjectFailed;
  delete o.obj->objectMemento;
  o.obj->objectMemento = new (std::nothrow) memento();
  // Covers both a failed allocation, where the pointer is null, and a memento that cannot be
  // opened for writing.
  if (!o.obj->objectMemento || o.obj->objectMemento->OpenWrite(nullptr, 0, nullptr) != status::kOk)
    return o.DropMemento();
  // Set before the opener runs. The openers for replies, related items, attachments and streams
  // put it back to 0 once they have an object; OpenListItemObj leaves it at 1, and so does a kind
  // that is exhausted.
  o.ctx->MultipleObjectMode = 1;
  switch (kind) {
    case ExtraKind::kThreadReplies: return OpenThreadReplyObj(file);
    case ExtraKind::kListItems: return OpenListItemObj(file);
    case ExtraKind::kFolderDocuments: return OpenAttachmentObj(file);
    case ExtraKind::kRelatedItems: return OpenRelatedItemObj(file);
    case ExtraKind::kStreams: return OpenNextStreamObj(file);
  }
  // Reached only for a value outside the enumeration, since each case returns.
  QD_Zprintf_2(kSource, 0, "Granular file system Open Multiple Objects failed with unkown type.");
  return kExtraObjectFailed;
}

// Unlike the reply and related item openers, this one does not walk the table for a matching
// document: it pairs the item at the link with the current path's own row. The version and stream
// fields of the context are left as they were.
int32_t OpenListItemObj(_FILE_HAND_STRUCT* file) {
  Open o(file);
  if (!o.Valid() || !o.obj->itemsCursor) return kExtraObjectFailed;
  FileOps& items = *o.obj->itemsCursor;
  RowLocation link;
  if (items.NextListItemLink(&link.file, &link.page, &link.slot) != status::kOk) {
    o.obj->listItemsDone = 1;
    o.ctx->WantListItems = 0;
    items.FreeListItemLinks();
    return status::kNoMoreObjects;
  }
  o.obj->listItemsDone = 0;
  o.ctx->WantListItems = 1;
  Open::Item it;
  // The item's own row of the directory tree.
  FileOps* docs = o.obj->docsCursor;
  if (!docs || !docs->RowDecoder()) return o.NotFound();
  // The item's fields are not used further here; the call is what reads the item row at the link
  // that ItemRecord then writes from.
  it.id = GetListItemInfo(items, link.file, link.page, link.slot, &it.guid, &it.ordering, &it.threadIndex, &it.leaf,
                          &it.folder, &it.docId);
  // The directory's row as the tree holds it; the object's own row when the
  // tree has none that can be read.
  RowLocation at = o.TreeRow();
  if (LoadRow(*docs, at) != status::kOk) {
    at = {uint16_t(o.b->rowFileId), o.b->rowPage, uint16_t(o.b->rowSlot)};
    if (LoadRow(*docs, at) != status::kOk) return o.NotFound();
  }
  SqlData row(docs->Reader());
  o.TakeDocumentRow(row, at);
  o.ItemRecord();
  o.ContextRecords();
  return status::kOk;
}

int32_t OpenThreadReplyObj(_FILE_HAND_STRUCT* file) {
  Open o(file);
  if (!o.Valid() || !o.obj->itemsCursor) return kExtraObjectFailed;
  FileOps& items = *o.obj->itemsCursor;
  RowLocation link;
  wstr guid;
  if (items.NextThreadReplyLink(&guid, &link.file, &link.page, &link.slot) != status::kOk) {
    o.obj->threadRepliesDone = 1;
    o.ctx->WantThreadReplies = 0;
    return status::kNoMoreObjects;
  }
  o.obj->threadRepliesDone = 0;
  o.ctx->WantThreadReplies = 1;
  Open::Item it;
  const wstr dirName = text::FromPtr(o.b->blkDirName);
  const bool byId = o.Newer();
  // The matcher is built while the item is still empty. It reads docId and leaf through this
  // pointer when the walk runs, by which time LoadItem has filled them.
  Open::Item* p = &it;
  // With the newer schemas the document id decides; otherwise the leaf name must match within the
  // directory the block named on entry.
  const int32_t st = o.LoadItem(link, &it, [&](SqlData& row) {
    if (byId) return ColumnText(row, u"Id") == p->docId;
    return ColumnText(row, u"LeafName") == p->leaf && ColumnText(row, u"DirName") == dirName;
  });
  if (st != status::kOk) return st;
  o.ItemRecords(link, &it, /*threadPath=*/true);
  return status::kOk;
}

int32_t OpenAttachmentObj(_FILE_HAND_STRUCT* file) {
  Open o(file);
  if (!o.Valid()) return kExtraObjectFailed;
  if (!o.obj->docsCursor) return status::kNoHandle;
  FileOps& docs = *o.obj->docsCursor;
  RowLocation at;
  // A row that cannot be loaded is passed over and the next link taken.
  for (;;) {
    // Each turn takes another link, so rows that cannot be loaded do not hold the loop up.
    if (docs.NextFolderDocumentLink(&at.file, &at.page, &at.slot) != status::kOk) {
      // Here 1 marks the kind as used up and 0 that a document is ready, the same sense as
      // listItemsDone.
      o.obj->hasMultipleAttachments = 1;
      o.ctx->WantFolderDocuments = 0;
      o.ctx->FolderDocumentActive = 0;
      docs.FreeFolderDocumentLinks();
      return status::kNoMoreObjects;
    }
    if (LoadRow(docs, at) == status::kOk) break;
    QD_Zprintf_2(kSource, 0, "FetchDocument failed for %s", text::ToUtf8(text::FromPtr(o.b->blkBaseName)).c_str());
  }
  o.obj->hasMultipleAttachments = 0;
  o.ctx->WantFolderDocuments = 1;
  o.ctx->FolderDocumentActive = 1;
  o.ctx->StreamOfFolderDocument = 1;
  PutMultipleAttachments(docs, o.m(), 1);
  o.ctx->MultipleObjectMode = 0;
  SqlData row(docs.Reader());
  o.TakeDocumentRow(row, at);
  int32_t libraryRow = 0;
  if (row.GetColumnAsInt(u"DoclibRowId", &libraryRow) == status::kOk && libraryRow > 0)
    o.b->docLibRowId = uint32_t(libraryRow);
  o.TakeVersions(row);
  // Must precede GrbPutStreamInfo, which looks an attachment up with version 0 whatever blkVersion
  // holds.
  o.obj->isAttachment = 1;
  // For a file system target the open ends here, with the block and context filled but no stream,
  // item, site, web or list records written.
  if (FileSystemTargetMode(o.hand)) {
    if (ObjectReadState* s = ReadStateOf(o.obj)) s->streamMode = false;
    return status::kOk;
  }
  int32_t st = status::kOk;
  if (o.ctx->isSps2013) {
    st = GrbPutStreamInfo(file, o.b);
    // An attachment without a stream is still a valid object. Any other failure is kept and
    // returned at the end, after the remaining records have been written.
    if (st == status::kNoMoreObjects || st == kNoStreamCursors) st = status::kOk;
  }
  if (libraryRow > 0 && o.obj->itemsCursor) {
    wstr guid;
    if (SetUserDataItemById(*o.obj->itemsCursor, text::FromPtr(o.b->blkListId), uint32_t(libraryRow), 0, &guid, nullptr,
                            false) < 0)
      QD_Zprintf_2(kSource, 0, " SetUserDataItemByID in OpenAttachmentObj");
    // ItemRecord takes its document values from the docs cursor, so the attachment's row is loaded
    // again before it.
    LoadRow(docs, at);
    o.ItemRecord();
  }
  o.ContextRecords();
  return st;
}

int32_t OpenRelatedItemObj(_FILE_HAND_STRUCT* file) {
  Open o(file);
  if (!o.Valid() || !o.obj->itemsCursor) return kExtraObjectFailed;
  FileOps& items = *o.obj->itemsCursor;
  RowLocation link;
  wstr guid;
  if (items.NextRelationshipLink(&link.file, &link.page, &link.slot, &guid) != status::kOk) {
    o.obj->hasRelationships = 1;
    o.ctx->WantRelatedItems = 0;
    items.FreeRelationshipLinks();
    return status::kNoMoreObjects;
  }
  o.obj->hasRelationships = 0;
  o.ctx->WantRelatedItems = 1;
  Open::Item it;
  Open::Item* p = &it;
  const int32_t st = o.LoadItem(link, &it, [&](SqlData& row) { return ColumnText(row, u"Id") == p->docId; });
  if (st != status::kOk) return st;
  o.ItemRecords(link, &it, /*threadPath=*/false);
  // The docs cursor needs no check here, because LoadItem fails without one.
  PutRelationshipFlag(*o.obj->docsCursor, o.m(), 1);
  return status::kOk;
}

int32_t OpenNextStreamObj(_FILE_HAND_STRUCT* file) {
  Open o(file);
  if (!o.Valid()) return kExtraObjectFailed;
  if (!o.obj->docsCursor) return status::kNoHandle;
  auto exhausted = [&] {
    o.obj->hasMultipleStreams = 1;
    o.ctx->WantDocumentStreams = 0;
    o.ctx->StreamOfFolderDocument = 0;
    return status::kNoMoreObjects;
  };
  // The counter is unsigned: taking 1 from 0 would wrap to 0xFFFFFFFF instead of ending the
  // sequence.
  if (o.obj->bsn == 0) return exhausted();  // no stream below the first
  --o.obj->bsn;
  int32_t st = GrbPutStreamInfo(file, o.b);
  // A gap ends the sequence too: if 3 has no stream, 2 is not tried in this call.
  if (st == status::kNoMoreObjects || st == kNoStreamCursors) return exhausted();
  if (st != status::kOk) return st;
  o.obj->hasMultipleStreams = 0;
  o.ctx->WantDocumentStreams = 1;
  if (o.ctx->FolderDocumentActive) o.ctx->StreamOfFolderDocument = 0;
  o.ctx->MultipleObjectMode = 0;
  FileOps& docs = *o.obj->docsCursor;
  // The document row stays the same from stream to stream, so it is found again through the
  // location saved when the document was opened.
  const RowLocation at{uint16_t(o.b->rowFileId), o.b->rowPage, uint16_t(o.b->rowSlot)};
  if (LoadRow(docs, at) != status::kOk) {
    QD_Zprintf_2(kSource, 0, "VESK send next stream for %s failed in getting page and row for content data.",
                 text::ToUtf8(text::FromPtr(o.b->blkBaseName)).c_str());
    return kReadFailed;
  }
  SqlData row(docs.Reader());
  int32_t libraryRow = 0;
  // The status is not needed: if the column cannot be read, libraryRow stays 0 and the item record
  // is skipped.
  row.GetColumnAsInt(u"DoclibRowId", &libraryRow);
  if (o.obj->itemsCursor && libraryRow > 0) {
    wstr guid;
    if (SetUserDataItemById(*o.obj->itemsCursor, text::FromPtr(o.b->blkListId), uint32_t(libraryRow), 0, &guid, nullptr,
                            false) < 0) {
      QD_Zprintf_2(kSource, 0, "VESK send next stream failed in SetUserDataItemByID");
      return kExtraObjectFailed;
    }
    LoadRow(docs, at);
    o.ItemRecord();
  }
  o.ContextRecords();
  return status::kOk;
}

}  // namespace browse
