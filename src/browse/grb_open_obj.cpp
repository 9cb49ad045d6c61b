// Opening and closing an object of the browse file system (grb_open_obj.h).
#include "browse/grb_open_obj.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>

#include "browse/browse_tree.h"
#include "browse/document_lookups.h"
#include "browse/grb_attach.h"
#include "browse/grb_document_obj.h"
#include "browse/grb_find.h"
#include "browse/grb_handle.h"
#include "browse/grb_relationships.h"
#include "browse/grb_security.h"
#include "browse/grb_web_obj.h"
#include "browse/list_lookups.h"
#include "browse/record_writers.h"
#include "browse/row_walk.h"
#include "browse/security_writers.h"
#include "browse/user_data_walks.h"
#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/guid.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"

namespace browse {
namespace {

using image::RowLocation;
using image::RowSeekIndex;
using itemfs::RestoreObjectContext;
using itemfs::V2BContext;
using records::SqlData;

// Tag passed as the first argument of the QD_Zprintf_2 calls here.
constexpr const char* kSource = "grb_open";
constexpr uint32_t kModeRead = 0;
constexpr uint32_t kIpcKindRestoreAsIs = 2;  // an operation object of this kind or above: no data
constexpr uint32_t kLastErrorRefusal = 1;
constexpr uint32_t kLastErrorObject = 2;
constexpr int32_t kAttachmentsWithoutTable = int32_t(0xE00003D4u);
constexpr uint16_t kTemplateDiscussion = 108;
constexpr uint16_t kTemplateWiki = 119;
constexpr uint16_t kDocFlagHasStream = 0x40;

// Kinds are signed 16-bit values, while DBLK::entryKind is an unsigned 32-bit field, so code here
// compares them through Kind() and stores them through SetKind(). Comparing the raw field with a
// negative kind would miss: -2 is stored as 0x0000FFFE.
constexpr int16_t kKindDocument = 0;
constexpr int16_t kKindItem = 1;
constexpr int16_t kKindSite = 2;
constexpr int16_t kKindEmpty = 3;
constexpr int16_t kKindWeb = 4;
constexpr int16_t kKindItemAsFolder = 10;
constexpr int16_t kKindItemFolderEntry = 11;
constexpr int16_t kKindFolderA = -2;
constexpr int16_t kKindFolderB = -3;
constexpr int16_t kKindFurtherItemA = -4;
constexpr int16_t kKindFurtherItemB = -5;
constexpr wview kListsOfRootWeb = u"WSS_Content/%/Lists";
constexpr wview kTeamDb = u"\\Team DB ";
// Where a search of the documents table starts when the directory tree has no position for the
// item's folder: the walk then begins at the first data page instead of near the folder.
constexpr RowLocation kNoFolder{FileOps::kBootFile, FileOps::kFirstDataPage, 0};

// Reads only the low 16 bits, so an entryKind of 0x0000FFFC comes back as -4, whatever the upper
// half holds.
int16_t Kind(const DBLK* b) { return int16_t(b->entryKind & 0xFFFF); }
// Goes through uint16_t first so that a negative kind is not sign-extended: -2 becomes 0x0000FFFE,
// and the upper half is always zero.
void SetKind(DBLK* b, int16_t k) { b->entryKind = uint32_t(uint16_t(k)); }

// The view points into the handle's own path buffer and lives no longer than that text.
// Opener::Open and SPSV2GRB_GetCurrentDDB copy it into a wstr before they work with it.
wview CurrentPath(const FSYS_HAND_STRUCT* h) { return wview(h->curPath ? h->curPath : u"", CurrentPathChars(h)); }

// Tree lookups that want a path without leading separators go through here: "//a/b" becomes "a/b",
// and "/" becomes empty. Only the view is narrowed; the caller's text is unchanged.
wview SkipSeparators(wview p) {
  while (!p.empty() && p.front() == u'/') p.remove_prefix(1);
  return p;
}

// Compares the exact text, unlike NamesAList, which parses it. Another spelling of the zero GUID
// does not match here.
bool IsZeroGuid(wview t) { return t == kZeroGuidText; }

// The list id text names a list: it parses to a GUID that is not all zero.
bool NamesAList(wview t) {
  const auto g = guid::Parse(t);
  return g && !g->IsNull();
}

// A missing cfg, spsRecord or redirect record counts as security switched off, so the security
// step is then skipped.
bool SecurityOn(const FSYS_HAND_STRUCT* h) {
  const SPS_REDIRECT_INFO* t = h->cfg && h->cfg->spsRecord ? h->cfg->spsRecord->redirect : nullptr;
  return t && t->securitySwitch != 0;
}
const SPS_REDIRECT_INFO* RestoreTargetOf(const FSYS_HAND_STRUCT* h) {
  return h->cfg && h->cfg->spsRecord ? h->cfg->spsRecord->redirect : nullptr;
}

// "\Team DB " followed by digits and blanks, then '(' (a 2003 resource of a
// numbered team database).
bool NamesTeamDatabase(const GENERIC_DLE* dle) {
  const wview name = dle && dle->name ? wview(dle->name) : wview();
  // Each occurrence is tried, because the first may fail where a later one fits. In "\Team DB
  // x\Team DB 12 (y" the first stops at 'x'; the second runs over "12 " and stops at '(', which
  // gives true. Digits are not required: "\Team DB (" matches too.
  for (size_t at = name.find(kTeamDb); at != wview::npos; at = name.find(kTeamDb, at + 1)) {
    size_t i = at + kTeamDb.size();
    while (i < name.size() && ((name[i] >= u'0' && name[i] <= u'9') || name[i] == u' ')) ++i;
    if (i < name.size() && name[i] == u'(') return true;
  }
  return false;
}

void SetBlockText(DBLK* b, char16_t* DBLK::*field, wview value) { itemfs::SetDblkString(b, field, value); }

// Columns of the current row into the block's texts.
struct RowText {
  // Pairs a text member of the block with the column that fills it, so that one call can copy a
  // whole set from a row.
  char16_t* DBLK::*field;
  const char16_t* column;
};
// Reads whatever row the cursor behind the SqlData stands on at the time of the call, so the row
// must be loaded first. Texts already in the listed fields are replaced.
void CopyRowTexts(DBLK* b, SqlData& row, std::initializer_list<RowText> texts) {
  for (const RowText& t : texts) SetBlockText(b, t.field, ColumnText(row, t.column));
}

// The object's own cursors and memento, then the rest of its context;
// then the block goes back to the handle (its own) or is freed.
void GiveBack(_FILE_HAND_STRUCT* file) {
  RestoreObjectContext* obj = itemfs::ContextOf(file);
  if (obj) {
    // The cursors are deleted and nulled before ReleaseObjectContext runs, so that the release
    // finds no cursor left in these four members.
    for (image::FileOps** c : {&obj->docsCursor, &obj->streamsCursor, &obj->versionsCursor, &obj->itemsCursor}) {
      delete *c;
      *c = nullptr;
    }
    itemfs::ReleaseObjectContext(obj);
  }
  FSYS_HAND_STRUCT* h = file->hand;
  // The spare block belongs to the handle and must never reach free(). Only its header is zeroed
  // here; TakeBlock zeroes the context part at the next use. Clearing spareInUse is what lets the
  // next open take it again.
  if (h && file == h->spareBlock) {
    std::memset(static_cast<void*>(file), 0, sizeof(_FILE_HAND_STRUCT));
    h->spareInUse = 0;
  } else {
    std::free(file);
  }
}

// The object block: the handle's own when it is free, else a new one.
_FILE_HAND_STRUCT* TakeBlock(FSYS_HAND_STRUCT* h) {
  void* block;
  // One object at a time can use the spare block; a second open while it is taken gets a heap
  // block. GiveBack tells the two apart by comparing the pointer with h->spareBlock.
  if (h->spareBlock && !h->spareInUse) {
    block = h->spareBlock;
    h->spareInUse = 1;
  } else {
    block = std::calloc(1, itemfs::kObjectBlockBytes);
    if (!block) return nullptr;
  }
  auto* file = static_cast<_FILE_HAND_STRUCT*>(block);
  file->size = uint32_t(itemfs::kObjectBlockBytes);
  file->objContext = itemfs::ContextOfBlock(block);
  // Clears all that follows the header. A reused spare block still holds the last object's context
  // bytes, and the code below relies on null cursors, a null memento and zero flags at the start.
  std::memset(file->objContext, 0, itemfs::kObjectBlockBytes - sizeof(_FILE_HAND_STRUCT));
  return file;
}

// The text of "%s/Attachments/%i".
wstr AttachmentsOf(wview folder, uint32_t itemId) {
  // Item 7 of the folder "hr/Lists/Tasks" gives "hr/Lists/Tasks/Attachments/7".
  wstr s(folder);
  s += u"/Attachments/";
  s += text::FromUtf8(std::to_string(itemId));
  return s;
}

// Does one open and is then discarded; what must outlive it is stored in the object block, the
// DBLK or the V2BContext. Open checks the request and takes the block, Assemble chooses the steps,
// and Document or ListItem positions the cursors and writes the records into the object's memento.
// The members carry results from one step to a later one. The hand, context and block are
// borrowed, and the file block passes to the caller through Open's out pointer.
struct Opener {
  Opener(FSYS_HAND_STRUCT* hand, V2BContext* context, DBLK* block, uint32_t openMode)
      : h(hand), v(context), b(block), mode(openMode) {}
  FSYS_HAND_STRUCT* h;
  V2BContext* v;
  DBLK* b;
  uint32_t mode;
  _FILE_HAND_STRUCT* file = nullptr;
  RestoreObjectContext* obj = nullptr;
  bool sps2003 = false;
  // Taken from the block's kind when the open begins, because later steps overwrite that kind. It
  // is handed to GrbPutSecurity.
  bool siteFlag = false;
  // Set when RewriteKind turned a folder-like kind into an item. FindListItem then reaches the
  // item through the path and its document row instead of through the block's row numbers.
  bool rewritten = false;
  // Set once the object is far enough along for step 14 to write the list context. Without it,
  // step 14 runs only for a block whose isPage is 1.
  bool listContext = false;
  bool skipWholeRecords = false;  // an unknown kind: steps 14 and 15 do not run
  wstr path;
  // Scope handed to GrbPutSecurity. A document takes it from the context's findScopeId, an item or
  // wiki page from the ScopeId of its document row; for 2003 it stays empty.
  wstr scopeId;

  bool newer() const { return v->isSps2010 || v->isSps2013; }
  memento* m() const { return obj->objectMemento; }
  // Nulls the pointer as well, so that m() reports no memento and the later release of the object
  // does not delete it twice.
  void DropMemento() {
    delete obj->objectMemento;
    obj->objectMemento = nullptr;
  }
  // Current and other versions of an item share its id, so each has a table of its own in the
  // index; a hint for one is not used for the other.
  RowSeekIndex::Table SeekTable() const { return b->currentFlag ? RowSeekIndex::B : RowSeekIndex::A; }

  // The item of the list by id, from the seek index's hint; a hit is
  // recorded in the index. The item id (all 32 bits), or -1.
  int32_t FindItem(wview listId, uint32_t itemId, uint32_t uiVersion, wstr* guidText) {
    FileOps& items = *obj->itemsCursor;
    RowSeekIndex::Checkpoint hint;
    // Without an index or an earlier entry the hint stays empty, and the lookup gets a null start
    // position instead of a row to begin at.
    if (v->seekIndex) v->seekIndex->Lookup(itemId, SeekTable(), &hint);
    const RowLocation at{hint.file, hint.page, hint.slot};
    const int32_t found = SetUserDataItemById(items, listId, itemId, uiVersion, guidText, hint.Empty() ? nullptr : &at, true);
    // Only a hit is stored. After a miss the saved position does not describe this item, and
    // recording it would send the next lookup to the wrong row.
    if (found >= 0 && v->seekIndex) {
      const image::SavedPosition& s = items.Browse().saved;
      v->seekIndex->Insert(itemId, SeekTable(), s.file, s.page, s.slot);
    }
    return found;
  }
  // Where the last item lookup found the item (its own slot).
  RowLocation FoundItem() const {
    // Returned by value because the next lookup through the items cursor changes the saved
    // position. Callers fetch it right after the lookup and keep their copy.
    const image::SavedPosition& s = obj->itemsCursor->Browse().saved;
    return {s.file, s.page, s.slot};
  }

  // The list's further rows of the item (row ordinal 2 on) when the list
  // has them; the items cursor ends on the item's row.
  void FurtherRows(const RowLocation& item, wview guidText, uint32_t itemId) {
    FileOps& items = *obj->itemsCursor;
    const wview listId = text::ViewOf(b->blkListId);
    uint16_t maxRowOrdinal = 0, serverTemplate = 0;
    wstr rootFolder;
    if (v->listsReader)
      GetListInfo(*v->listsReader, listId, &rootFolder, &serverTemplate, &maxRowOrdinal, nullptr, nullptr, nullptr);
    // Stays 0 when there is no lists reader, and the item is then treated as having a single row.
    // A list value of 1 or more means that items may spread over further rows.
    b->maxRowOrdinal = int16_t(maxRowOrdinal);
    if (sps2003 || b->maxRowOrdinal < 1) {
      // The context belongs to the handle and serves one object after another, so the flag has to
      // be cleared here; otherwise a value from an earlier item would remain.
      v->WantListItems = 0;
      PutRowOrdinalFlag(items, m(), 0);
      return;
    }
    v->WantListItems = 1;
    CollectListItemLinks(items, listId, guidText, itemId, item.file, item.page, image::FoundSlotOf(item.slot));
    PutRowOrdinalFlag(items, m(), 1);
    // Collecting the links moves the cursor off the item. The item's own row is loaded again
    // because the record writers read the row the cursor stands on.
    LoadRow(items, item);
  }

  // Puts the object's read progress back to the beginning: part 0, a next part pending, and
  // neither thumbnail nor web rendition sent. The status is passed through unchanged.
  int32_t ReadState(int32_t st) {
    obj->partIndex = 0;
    obj->nextPartPending = 1;
    obj->nameHeaderPending = 0;
    obj->payloadPending = 0;
    obj->thumbnailSent = 0;
    obj->webRenditionSent = 0;
    return st;
  }

  // A 2013 document's stream; "no stream" and "nothing to describe" are no failure.
  int32_t StreamInfo() {
    const int32_t st = GrbPutStreamInfo(file, b);
    return st == status::kNoMoreObjects || st == kNoStreamCursors ? status::kOk : st;
  }

  // The Bsn of a 2013 document row: from DocsToStreams when the list keeps
  // versions, else the block's next BSN.
  void SettleBsn() {
    // Other versions leave obj->bsn alone. The lookup needs blkSiteId and blkRowId in the block,
    // so they must be filled before this call. A current document is looked up as history version
    // 0, an older one by its blkVersion: a non-current block with blkVersion 512 asks for 512.
    if (!v->isSps2013) return;
    if ((v->findListFlags & kListKeepsVersions) && v->docsToStreamsReader) {
      uint64_t bsn = 0;
      const uint32_t hist = b->currentFlag ? 0 : b->blkVersion;
      FindDocStreamByHistVersion(*v->docsToStreamsReader, text::ViewOf(b->blkSiteId), hist, text::ViewOf(b->blkRowId), &bsn);
      obj->bsn = uint32_t(bsn);
    } else {
      obj->bsn = uint32_t(b->nextBsn);
    }
  }
  void ReadLevels(SqlData& row, bool level) {
    // Document passes false for a row of the versions table, so docLevel then keeps the zero it
    // got when the block was taken.
    if (level) row.GetColumnRaw(u"Level", &obj->docLevel, sizeof obj->docLevel);
    if (newer()) row.GetColumnRaw(u"InternalVersion", &obj->browseInternalVersion, sizeof obj->browseInternalVersion);
  }

  // ---- step 9: directories -----------------------------------------------------------------------------
  int32_t Directory() {
    int32_t st = m()->OpenWrite(nullptr, 0, nullptr);
    if (st != status::kOk) return status::kOk;  // the open goes on with the next step
    // A cursor of the object's own, so moving it does not disturb the shared documentsReader.
    // MakeCursors sees that it exists and keeps it for the later steps.
    obj->docsCursor = new FileOps(*v->documentsReader);
    SetBlockText(b, &DBLK::blkDirName, path);
    // The tree's answer replaces the kind the caller put in the block. Without a tree the kind
    // becomes 0, which leads to Folder, and that returns at once. Kinds handled by neither
    // Container nor Folder pass on to step 10 with the new value.
    const int16_t kind = int16_t(v->dirCache ? v->dirCache->GetEntryKind(SkipSeparators(path)) : 0);
    SetKind(b, kind);
    v->MultipleObjectMode = uint16_t(kind);
    if (kind == kKindSite || kind == kKindWeb) return Container();
    if (kind == kKindDocument || kind == kKindItem || kind == kKindFolderA || kind == kKindFolderB) return Folder();
    return status::kOk;
  }

  int32_t Container() {
    // Finds the container's row in three stages: the position the tree gives for the entry, then
    // the entry's own numbers if that position names no real row, and finally the start of the
    // table if the tree does not know the path.
    RowLocation at{FileOps::kBootFile, FileOps::kFirstDataPage, 0};
    if (v->dirCache) {
      const wview entry = SkipSeparators(path);
      if (GrbGetDirEntryPosition(v->dirCache, entry, &at.file, &at.page, &at.slot) == status::kOk) {
        // No folder row (the tree keeps page 0 for none): the entry's own row.
        if (at.page == FileOps::kFirstDataPage || at.page == 0)
          v->dirCache->GetEntryNumbers(entry, &at.file, &at.page, &at.slot);
        // File number 0 stands for an entry without one; the row is then looked for in the boot
        // file.
        if (at.file == 0) at.file = FileOps::kBootFile;
      } else {
        // All three numbers are set again, since the failed lookup was given pointers to them and
        // may have changed some.
        at = {FileOps::kBootFile, FileOps::kFirstDataPage, 0};
      }
    }
    FileOps& docs = *obj->docsCursor;
    // Page 0 still means "no row" after both lookups, so it is refused without trying to load it.
    if (at.page == 0 || LoadRow(docs, at) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "On open failed to get the row");
      DropMemento();
      return kObjectRowUnreadable;
    }
    SqlData row(docs.Reader());
    CopyRowTexts(b, row, {{&DBLK::blkSiteId, u"SiteId"},
                          {&DBLK::blkDirName, u"DirName"},
                          {&DBLK::blkBaseName, u"LeafName"},
                          {&DBLK::blkSetupPath, u"SetupPath"},
                          {&DBLK::blkListId, u"ListId"},
                          {&DBLK::blkRowId, u"Id"},
                          {&DBLK::blkWebId, u"WebId"}});
    uint32_t type = 0;
    row.GetColumnRaw(u"Type", &type, sizeof type);
    // The row's Type now takes the place of the kind the tree gave, so step 10 and RewriteKind
    // judge the value from the table.
    b->entryKind = type;
    wstr display;
    if (v->dirCache) v->dirCache->GetEntryDisplayPath(path, display);
    // A 2003 root web is opened only as the web of a numbered team database.
    if (sps2003 && display.size() < 2 && !NamesTeamDatabase(h->dle)) return status::kOk;
    return GrbOpenWebObj(h, obj, b);
  }

  int32_t Folder() {
    if (!v->dirCache) return status::kOk;
    RowLocation at{};
    v->dirCache->GetEntryNumbers(path, &at.file, &at.page, &at.slot);
    // Kept in the context, not in this object: a later open of an item reads these numbers and the
    // display path in Attachments, as the place to start looking for the attachment folder.
    v->openFolderFileId = at.file;
    v->openFolderPage = at.page;
    v->openFolderSlot = at.slot;
    wstr display, listId;
    v->dirCache->GetEntryDisplayPath(path, display);
    // Allocated at the first folder open and then reused, so there is one string per context and
    // the assignment replaces the previous folder's path.
    if (!v->openFolderDisplayPath) v->openFolderDisplayPath = new wstr();
    *v->openFolderDisplayPath = display;
    v->dirCache->GetSecondInheritedId(path, listId);
    SetBlockText(b, &DBLK::blkListId, listId);
    // Only a folder that belongs to a list has a document object to open. An empty or zero list id
    // ends the step with success and the block's texts as they are.
    if (!obj->noData && !listId.empty() && !IsZeroGuid(listId)) return GrbOpenDocumentObj(h, obj, b);
    return status::kOk;
  }

  // ---- steps 10 to 12 ---------------------------------------------------------------------------------------
  bool GoesOn() const {
    // False ends the open successfully with only what step 9 produced. Files always go on. A
    // directory goes on if it stands for an item: kinds 11, -4 and -5, or kind 10 when its list id
    // is not zero and the data is not plain 2003.
    if (b->blkType == kBlkFile) return true;
    const int16_t k = Kind(b);
    if (k == kKindItemFolderEntry || k == kKindFurtherItemA || k == kKindFurtherItemB) return true;
    return k == kKindItemAsFolder && !IsZeroGuid(text::ViewOf(b->blkListId)) && (!sps2003 || newer());
  }

  void MakeCursors() {
    // A null cursor afterwards means that the table is not available, and Document and ListItem
    // test for that. The docs cursor from step 9 is kept if there is one; versions and streams
    // also need a row decoder.
    if (v->documentsReader && !obj->docsCursor) obj->docsCursor = new FileOps(*v->documentsReader);
    if (v->versionsReader && v->versionsReader->RowDecoder() && !obj->versionsCursor)
      obj->versionsCursor = new FileOps(*v->versionsReader);
    if (!sps2003 && v->docStreamsReader && v->docStreamsReader->RowDecoder() && !obj->streamsCursor)
      obj->streamsCursor = new FileOps(*v->docStreamsReader);
    // Unlike the other cursors this one is always replaced, so the item steps start from a fresh
    // copy of the user data reader. It becomes null when there is no reader.
    delete obj->itemsCursor;
    obj->itemsCursor = v->userDataReader ? new FileOps(*v->userDataReader) : nullptr;
  }

  void RewriteKind() {
    // Folds the item-like kinds that GoesOn lets through into kKindItem, so the switch in Assemble
    // needs only two cases. It has to run after GoesOn, which tests the original kinds.
    const int16_t k = Kind(b);
    bool to = false;
    if (k == kKindItemFolderEntry) to = true;
    else if (k == kKindItemAsFolder && (!sps2003 || newer()) && !IsZeroGuid(text::ViewOf(b->blkListId))) to = true;
    else if (k == kKindFurtherItemA || k == kKindFurtherItemB) to = true;
    if (!to) return;
    SetKind(b, kKindItem);
    // The Lists folder of the root web also becomes an item but keeps rewritten false, so
    // FindListItem uses the block's row numbers for it.
    rewritten = !text::EqualsI(path, kListsOfRootWeb);
  }

  // ---- 13.1: a document -------------------------------------------------------------------------------------
  int32_t Document() {
    v->MultipleObjectMode = 0;
    FileOps* docs = obj->docsCursor;
    if (docs) PutMultipleAttachments(*docs, m(), 0);
    // Rows of older versions live in the versions table, and the block's row numbers refer to
    // whichever table applies. Using the other cursor would read an unrelated row.
    FileOps* rowCursor = b->historyFlag ? obj->versionsCursor : obj->docsCursor;
    const RowLocation at{uint16_t(b->rowFileId), b->rowPage, uint16_t(b->rowSlot)};
    // A missing cursor or a start position that cannot be reached is not a failure: the records
    // from the row are skipped and the open still ends with read state and list context. Only a
    // row that is reached but cannot be read fails the open.
    if (rowCursor && rowCursor->RowDecoder() && StartAt(*rowCursor, at) == status::kOk) {
      if (rowCursor->RowDecoder()->GetRow(image::DbPage::kAllColumns) != status::kOk) {
        QD_Zprintf_2(kSource, 0, "On open failed to get the row");
        DropMemento();
        return kObjectRowUnreadable;
      }
      SqlData objectRow(rowCursor->Reader());
      int32_t size = 0, metaInfoSize = 0;
      objectRow.GetColumnAsInt(u"Size", &size);
      objectRow.GetColumnAsInt(u"MetaInfoSize", &metaInfoSize);
      b->objSize32 = uint32_t(size);
      b->metaInfoSize = uint32_t(metaInfoSize);
      SetBlockText(b, &DBLK::blkListId, ColumnText(objectRow, u"ListId"));
      int16_t docFlags = 0;
      objectRow.GetColumnAsShort(u"DocFlags", &docFlags);
      // The cast to unsigned keeps the bit test free of sign extension. Flags of 0x0044 have bit
      // 0x40 set and give 1; 0x0004 gives 0.
      if (!sps2003) obj->hasStream = (uint16_t(docFlags) & kDocFlagHasStream) ? 1 : 0;
      ReadLevels(objectRow, !b->historyFlag);
      SettleBsn();
      if (!sps2003 && v->findScopeId) scopeId = *v->findScopeId;

      // This return leaves listContext false, so step 14 runs only if isPage is 1.
      if (!ListItemOfDocument()) return status::kOk;  // step 14 with what was written

      // The list item record, over the current version's row for an older version.
      if (FileOps* items = obj->itemsCursor) {
        SqlData itemRow(items->Reader());
        SqlData currentRow(docs ? docs->Reader() : nullptr);
        SqlData* first = &objectRow;
        if (b->historyFlag) {
          // For an older version rowCursor is the versions cursor, so loading the current row into
          // the docs cursor leaves objectRow readable. If the current row cannot be loaded, the
          // record is written without it. For a current document both arguments are objectRow.
          first = docs && LoadRow(*docs, {uint16_t(b->curRowFileId), b->curRowPage, uint16_t(b->curRowSlot)}) ==
                              status::kOk
                      ? &currentRow
                      : nullptr;
        }
        PutListItemFromSavedRow(*items, m(), &itemRow, first, &objectRow, 1, rowCursor);
      }
      int32_t st = status::kOk;
      // Same rule as in SettleBsn: 0 stands for the current version.
      const uint32_t hist = b->currentFlag ? 0 : b->blkVersion;
      if (v->isSps2013 && obj->hasStream) {
        st = StreamInfo();
        if ((v->findListFlags & kListKeepsVersions) && v->docsToStreamsReader)
          PutDocsToStreamsHistory(*v->docsToStreamsReader, m(), text::ViewOf(b->blkSiteId), text::ViewOf(b->blkRowId), hist);
      }
      if (b->isPage == 1) {
        // For 2003 the DocFlags bit was not consulted above, so a page counts as having a stream
        // when its row reports at least one byte of meta info.
        if (sps2003 && b->metaInfoSize >= 1) obj->hasStream = 1;
        obj->pageHandled = 1;
        if (v->webPartsReader) PutWebPartsOfList(*v->webPartsReader, text::ViewOf(b->blkListId), m(), v->listsReader);
      }
      if (st != status::kOk) return st;
    }
    ReadState(status::kOk);
    if (!sps2003)
      GrbPutItemJunctions(h, obj, b, m(), text::ViewOf(b->blkDirName), text::ViewOf(b->blkBaseName), text::ViewOf(b->blkRowId));
    listContext = true;
    return status::kOk;
  }

  // 13.1.5: false when the item was looked up and is missing.
  bool ListItemOfDocument() {
    const wview listId = text::ViewOf(b->blkListId);
    // True here means "nothing to look up", which is no obstacle: the document may be outside a
    // list, have no item id, or the user data table may be absent. The items cursor then stands on
    // no particular item.
    if (!NamesAList(listId) || v->userDataMissing || b->docLibRowId == 0 || !obj->itemsCursor) return true;
    wstr guidText;
    const int32_t found = FindItem(listId, b->docLibRowId, sps2003 ? 0 : b->blkVersion, &guidText);
    if (found < 0) {
      QD_Zprintf_2(kSource, 0,
                   "Could not find the specified document:%s/%s, metadata. However, the document will still be "
                   "restored.",
                   text::ToUtf8(text::ViewOf(b->blkDirName)).c_str(), text::ToUtf8(text::ViewOf(b->blkBaseName)).c_str());
      return false;
    }
    SetBlockText(b, &DBLK::blkGuid, guidText);
    // FoundItem has to be read before anything else moves the items cursor, and FurtherRows uses
    // that position to return to the item at the end.
    FurtherRows(FoundItem(), guidText, b->docLibRowId);
    return true;
  }

  // ---- 13.2: a list item ------------------------------------------------------------------------------------
  struct ItemTexts {
    // Texts gathered for one item: guid goes into blkGuid and docId into blkRowId, folder and leaf
    // identify the document row, and ordering or threadIndex selects the replies of a discussion.
    wstr guid, ordering, threadIndex, leaf, folder, docId;
  };

  // 13.2.1: the item's row in the items cursor; its id, or a status (< 0).
  int32_t FindListItem(ItemTexts* t, wstr* docFolder, wstr* docLeaf) {
    FileOps& items = *obj->itemsCursor;
    // The block's numbers address the user data row directly, so one read gives everything. On the
    // rewritten path below, the route is path, document row, DocLibRowId, then the item by that
    // id.
    if (!rewritten) {
      const int32_t id = GetListItemInfo(items, uint16_t(b->rowFileId), b->rowPage, uint16_t(b->rowSlot), &t->guid,
                                         &t->ordering, &t->threadIndex, &t->leaf, &t->folder, &t->docId);
      if (id < 0) {
        QD_Zprintf_2(kSource, 0, "GetRow couldn't find the specified document");
        return kObjectRowUnreadable;
      }
      SetBlockText(b, &DBLK::blkGuid, t->guid);
      SetBlockText(b, &DBLK::blkRowId, t->docId);
      *docFolder = t->folder;
      *docLeaf = t->leaf;
      return id;
    }
    FileOps* rowCursor = b->historyFlag ? obj->versionsCursor : obj->docsCursor;
    if (!rowCursor || !rowCursor->RowDecoder()) {
      QD_Zprintf_2(kSource, 0, "GetPage couldn't find the specified document");
      return kObjectRowUnreadable;
    }
    RowLocation at{};
    rowCursor->SeekRow(FileOps::kBootFile, FileOps::kFirstDataPage, 0);
    GrbGetDirEntryPosition(v->dirCache, path, &at.file, &at.page, &at.slot);
    // From here on the block names the document's row instead of the one the enumeration stored.
    // ListItem saves and restores these numbers around its second call.
    b->rowFileId = at.file;
    b->rowPage = at.page;
    b->rowSlot = at.slot;
    if (StartAt(*rowCursor, at) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "GetPage couldn't find the specified document");
      return kObjectRowUnreadable;
    }
    if (rowCursor->RowDecoder()->GetRow(image::DbPage::kAllColumns) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "GetRow couldn't find the specified document");
      return kObjectRowUnreadable;
    }
    if (!rowCursor->Reader()) {
      QD_Zprintf_2(kSource, 0, "GetSqlData couldn't find the specified document");
      return kObjectRowUnreadable;
    }
    SqlData row(rowCursor->Reader());
    uint32_t docLibRowId = 0;
    row.GetColumnRaw(u"DocLibRowId", &docLibRowId, sizeof docLibRowId);
    b->docLibRowId = docLibRowId;
    SetBlockText(b, &DBLK::blkListId, ColumnText(row, u"ListId"));
    *docFolder = ColumnText(row, u"DirName");
    *docLeaf = ColumnText(row, u"LeafName");
    SetBlockText(b, &DBLK::blkRowId, ColumnText(row, u"Id"));
    // A document row without an item id has no user data row. ListItem recognizes the 0 through
    // docLibRowId and ends the open there with success.
    if (docLibRowId == 0) return 0;
    const int32_t found = FindItem(text::ViewOf(b->blkListId), docLibRowId, 0, &t->guid);
    if (found < 0) {
      QD_Zprintf_2(kSource, 0, "SetUserDataById couldn't find the specified document");
      return kObjectRowUnreadable;
    }
    SetBlockText(b, &DBLK::blkGuid, t->guid);
    // The item's thread texts, for the replies of a discussion item.
    const RowLocation item = FoundItem();
    // Takes the values that are not wanted. The guid, folder and leaf already found must stay, so
    // only ordering and threadIndex are written into t.
    ItemTexts more;
    GetListItemInfo(items, item.file, item.page, item.slot, &more.guid, &t->ordering, &t->threadIndex, &more.leaf,
                    &more.folder, &more.docId);
    return found;
  }

  int32_t ListItem() {
    // Without user data there is no item record to write; the open still succeeds and step 14 adds
    // the list context.
    if (v->userDataMissing || !obj->itemsCursor) {
      listContext = true;
      return status::kOk;
    }
    FileOps& items = *obj->itemsCursor;
    ItemTexts t;
    wstr docFolder, docLeaf;
    int32_t id = FindListItem(&t, &docFolder, &docLeaf);
    if (id < 0) return id;
    if (rewritten && b->docLibRowId == 0) return status::kOk;  // step 14 without the list context
    // Copied now, because the relationship and link walks that follow can move the cursor and its
    // saved position.
    RowLocation item = FoundItem();

    v->MultipleObjectMode = 1;
    if (newer()) {
      b->docLibRowId = uint32_t(id);
      RelationshipsForItem(h, obj, b, item);
      ItemTexts again;
      wstr f, l;
      const uint32_t rowSlot = b->rowSlot, rowPage = b->rowPage, rowFile = b->rowFileId;
      // The item is looked up a second time so that the items cursor and the saved position are
      // back on its row after the relationship walk. The texts go into throwaway variables, since
      // t already holds them.
      id = FindListItem(&again, &f, &l);
      b->rowFileId = rowFile;
      b->rowPage = rowPage;
      b->rowSlot = rowSlot;
      if (id < 0) return id;
      item = FoundItem();
    }
    b->docLibRowId = uint32_t(id);
    FurtherRows(item, t.guid, b->docLibRowId);

    const wview listId = text::ViewOf(b->blkListId);
    if (b->listTemplate == kTemplateDiscussion) {
      // Replies are matched by ordering for 2003 and by thread index for later data. The walk
      // leaves the item's row, hence the reload two lines down.
      CollectThreadReplyLinks(items, listId, sps2003 ? wview(t.ordering) : wview(t.threadIndex));
      v->WantThreadReplies = 1;
      LoadRow(items, item);
    }

    // The item's folder, or for a discussion item its thread's folder.
    RowLocation folder = kNoFolder;
    if (v->dirCache) {
      RowLocation at = kNoFolder;
      // The two kinds of item ask the tree differently: a rewritten one for the position kept for
      // the path, another for the entry's own numbers. If the call fails, the search starts from
      // kNoFolder.
      const int32_t st = rewritten ? GrbGetDirEntryPosition(v->dirCache, path, &at.file, &at.page, &at.slot)
                                   : v->dirCache->GetEntryNumbers(path, &at.file, &at.page, &at.slot);
      if (st == status::kOk) folder = at;
    }
    const wview base = text::ViewOf(b->blkBaseName);
    if (b->listTemplate == kTemplateDiscussion && !sps2003 && base.find(u'-') != wview::npos) {
      // Cuts at the last hyphen, so a base name of "Q-A-7" under "x/Lists/Talk" gives the thread
      // "x/Lists/Talk/Q-A".
      const wstr thread = path + u"/" + wstr(base.substr(0, base.rfind(u'-')));
      // The thread folder's own row: the topic's document row is that row.
      RowLocation at = folder;
      // Page 0 means the tree has no folder row for the thread, and its entry numbers are tried
      // instead. If that fails too, the folder found before stays in use.
      if (v->dirCache && GrbGetDirEntryPosition(v->dirCache, thread, &at.file, &at.page, &at.slot) == status::kOk &&
          (at.page != 0 || v->dirCache->GetEntryNumbers(thread, &at.file, &at.page, &at.slot) == status::kOk))
        folder = at;
      delete obj->threadPath;
      // Owned by the object context, so an earlier string is deleted before the new one is stored.
      obj->threadPath = new wstr(thread);
    }

    int32_t st = status::kOk;
    if (b->listTemplate != kTemplateWiki) {
      // A wiki page is itself a document and is written as one by WikiPage; the items of the other
      // templates go through ItemDocument, which also handles their attachments.
      st = ItemDocument(folder, docFolder, docLeaf, item);
      if (st != status::kOk) return st;
    } else {
      st = WikiPage(folder);
      if (st != status::kOk) return st;
    }
    if (!sps2003) {
      // An item has no file name of its own, so the leaf is built from its id: item 7 is passed as
      // "7_.000".
      GrbPutItemJunctions(h, obj, b, m(), text::ViewOf(b->blkDirName),
                          text::FromUtf8(std::to_string(b->docLibRowId)) + u"_.000", text::ViewOf(b->blkRowId));
      if (v->nameValuePairReader && v->nameValuePairReader->RowDecoder())
        PutNameValuePairs(*v->nameValuePairReader, listId, b->docLibRowId, m());
    }
    if (b->isPage == 1) {
      obj->pageHandled = 1;
      if (v->webPartsReader) PutWebPartsOfList(*v->webPartsReader, listId, m(), v->listsReader);
    }
    listContext = true;
    return status::kOk;
  }

  // 13.2.6 and 13.2.7: the item's document row, then the item record and its attachments.
  int32_t ItemDocument(const RowLocation& folder, wview docFolder, wview docLeaf, const RowLocation& item) {
    FileOps* docs = obj->docsCursor;
    FileOps& items = *obj->itemsCursor;
    bool found = false;
    // Walks the documents table from the folder's position until the item's row is met. What
    // counts as a match depends on the version: 2003 takes the first row, 2010 and 2013 compare
    // the row Id, and the versions between compare folder and leaf name without regard to case.
    if (docs && docs->RowDecoder() && StartAt(*docs, folder) == status::kOk) {
      SqlData row(docs->Reader());
      const wview rowId = text::ViewOf(b->blkRowId);
      WalkRows(*docs, [&](const RowLocation& at) {
        bool match = sps2003;
        if (!sps2003) {
          if (newer()) match = ColumnText(row, u"Id") == rowId;
          else
            match = text::EqualsI(ColumnText(row, u"DirName"), docFolder) &&
                    text::EqualsI(ColumnText(row, u"LeafName"), docLeaf);
        }
        if (!match) return false;
        if (!sps2003) scopeId = ColumnText(row, u"ScopeId");
        SetBlockText(b, &DBLK::blkDirName, ColumnText(row, u"DirName"));
        // The block now points at the document row, and the cursor stays on it, because returning
        // true ends the walk. docRow below reads that same row.
        b->rowFileId = at.file;
        b->rowPage = at.page;
        b->rowSlot = at.slot;
        CopyRowTexts(b, row, {{&DBLK::blkWebId, u"WebId"}, {&DBLK::blkSiteId, u"SiteId"}});
        found = true;
        return true;
      });
    }
    if (!found) {
      // The table ended before the item's row: its web and site stay unknown.
      SetBlockText(b, &DBLK::blkWebId, u"");
      SetBlockText(b, &DBLK::blkSiteId, u"");
      QD_Zprintf_2(kSource, 0, "The document row of item %u of list %s was not found: its web and site are not known",
                   unsigned(b->docLibRowId), text::ToUtf8(text::ViewOf(b->blkListId)).c_str());
    }
    SqlData docRow(docs ? docs->Reader() : nullptr);
    SqlData itemRow(items.Reader());
    obj->isAttachment = items.Browse().hasAttachment & 1;
    if (!obj->isAttachment) {
      // The item's row is loaded again before writing, as the record is taken from the cursor's
      // current row. The document row is passed only if the walk found it.
      LoadRow(items, item);
      PutListItemFromSavedRow(items, m(), &itemRow, found ? &docRow : nullptr, found ? &docRow : nullptr, 1, docs);
      if (docs) PutMultipleAttachments(*docs, m(), 0);
      return status::kOk;
    }
    // Replaces the 1 set by ListItem: an item with attachments is delivered through its attachment
    // documents. Attachments sets it back to 1 if it finds none.
    v->MultipleObjectMode = 0;
    if (!docs || !docs->Reader()) {
      DropMemento();
      return kAttachmentsWithoutTable;
    }
    return Attachments(item);
  }

  int32_t Attachments(const RowLocation& item) {
    FileOps& docs = *obj->docsCursor;
    FileOps& items = *obj->itemsCursor;
    // The display path the last folder open kept; the current path's when
    // no folder was opened.
    wstr display = v->openFolderDisplayPath ? *v->openFolderDisplayPath : wstr();
    if (display.empty() && v->dirCache) v->dirCache->GetEntryDisplayPath(path, display);
    const wstr folderText = AttachmentsOf(display, b->docLibRowId);
    // The folder's path in the tree: the current path with its part behind
    // the last '%' put in the display form.
    wstr part = path;
    // Example: path "DB/%/Lists/tasks" and display "hr/Lists/Tasks". The part is "Lists/tasks",
    // its first name "Lists" is found at 3 in the display path, so the shown text is "Lists/Tasks"
    // and the tree path becomes "DB/%/Lists/Tasks". If the first name does not occur, the whole
    // display path is put in.
    if (const size_t pct = path.rfind(u'%'); pct != wstr::npos) part = path.substr(pct + 1);
    if (!part.empty() && part.front() == u'/') part.erase(0, 1);
    wstr treePath = path;
    if (!part.empty()) {
      const wstr first = part.substr(0, part.find(u'/'));
      const size_t from = display.find(first);
      const wstr shown(from == wview::npos ? display : display.substr(from));
      treePath = WideStringReplaceAll(path, part.data(), part.size(), shown.data(), shown.size(), 0);
    }
    treePath = AttachmentsOf(treePath, b->docLibRowId);
    // The search starts at the last opened folder unless the tree knows the attachment folder
    // itself, whose numbers then win.
    RowLocation at{uint16_t(v->openFolderFileId), v->openFolderPage, uint16_t(v->openFolderSlot)};
    if (v->dirCache) {
      RowLocation e{};
      if (v->dirCache->GetEntryNumbers(treePath, &e.file, &e.page, &e.slot) == status::kOk) at = e;
    }
    RowLocation first = at;
    const bool found = FindFolderInList(docs, folderText, &first.file, &first.page, &first.slot,
                                        text::ViewOf(b->blkListId)) == status::kOk;
    SqlData row(docs.Reader());
    SqlData itemRow(items.Reader());
    if (found) {
      // The block now describes the attachment row found, no longer the item's document row: row
      // id, sizes, level and stream flag all come from here.
      SetBlockText(b, &DBLK::blkRowId, ColumnText(row, u"Id"));
      b->objSize32 = uint32_t(ColumnInt(row, u"Size"));
      b->metaInfoSize = uint32_t(ColumnInt(row, u"MetaInfoSize"));
      int16_t docFlags = 0;
      row.GetColumnAsShort(u"DocFlags", &docFlags);
      row.GetColumnRaw(u"Level", &obj->docLevel, sizeof obj->docLevel);
      if (newer()) {
        int64_t next = 0;
        row.GetColumnAsInt64(u"NextBSN", &next);
        b->nextBsn = uint64_t(next);
        row.GetColumnRaw(u"InternalVersion", &obj->browseInternalVersion, sizeof obj->browseInternalVersion);
      }
      // Taken straight from NextBSN just read, without the DocsToStreams lookup that SettleBsn
      // makes for lists that keep versions.
      if (v->isSps2013) obj->bsn = uint32_t(b->nextBsn);
      if (!sps2003) obj->hasStream = (uint16_t(docFlags) & kDocFlagHasStream) ? 1 : 0;
    }
    // Both cursors are set on their rows again so that the record combines this item with its
    // first attachment row.
    LoadRow(items, item);
    if (found) LoadRow(docs, first);
    PutListItemFromSavedRow(items, m(), &itemRow, found ? &row : nullptr, found ? &row : nullptr, 1, &docs);
    if (!found || StartAt(docs, first) != status::kOk) {
      // No attachment row was reached, so the item is finished as one without attachments.
      PutMultipleAttachments(docs, m(), 0);
      v->MultipleObjectMode = 1;
      return status::kOk;
    }
    CollectFolderDocumentLinks(docs, folderText, first.file, first.page, first.slot);
    int32_t st = status::kOk;
    if (!docs.Links().folderDocuments.Empty()) {
      // Set only when at least one document was collected, so the reader is not told to expect a
      // set that is empty.
      v->WantFolderDocuments = 1;
      PutMultipleAttachments(docs, m(), 1);
    }
    if (v->isSps2013 && obj->hasStream) st = StreamInfo();
    // Collecting the links moved the docs cursor; it goes back to the first attachment row before
    // the object is handed over.
    LoadRow(docs, first);
    return st;
  }

  // 13.2.8: a page of a wiki library.
  int32_t WikiPage(const RowLocation& folder) {
    v->MultipleObjectMode = 0;
    FileOps* docs = obj->docsCursor;
    if (!docs) return status::kOk;
    wstr display;
    if (v->dirCache) v->dirCache->GetEntryDisplayPath(path, display);
    const wview base = text::ViewOf(b->blkBaseName);
    // Drops everything from the last ':' on: "Home.aspx:3" gives "Home.aspx", and a name without
    // ':' is kept whole. The view points into blkBaseName, which CopyRowTexts replaces further
    // down, so it must be used before that.
    const wview leaf = base.substr(0, base.rfind(u':'));
    RowLocation at = folder;
    // A page that is not found or cannot be loaded is no failure: the item goes on without page
    // records, and the block keeps its earlier row numbers.
    if (FindDocumentByPath(*docs, display, leaf, &at.file, &at.page, &at.slot) != status::kOk) return status::kOk;
    if (LoadRow(*docs, at) != status::kOk) return status::kOk;
    b->rowFileId = at.file;
    b->rowPage = at.page;
    b->rowSlot = at.slot;
    SqlData row(docs->Reader());
    CopyRowTexts(b, row, {{&DBLK::blkDirName, u"DirName"},
                          {&DBLK::blkBaseName, u"LeafName"},
                          {&DBLK::blkWebId, u"WebId"},
                          {&DBLK::blkSiteId, u"SiteId"}});
    b->objSize32 = uint32_t(ColumnInt(row, u"Size"));
    b->metaInfoSize = uint32_t(ColumnInt(row, u"MetaInfoSize"));
    ReadLevels(row, true);
    // Has to follow CopyRowTexts, because the stream lookup uses the blkSiteId just copied from
    // this row.
    SettleBsn();
    if (!sps2003) scopeId = ColumnText(row, u"ScopeId");
    FileOps& items = *obj->itemsCursor;
    SqlData itemRow(items.Reader());
    PutListItemFromSavedRow(items, m(), &itemRow, &row, &row, 1, docs);
    int32_t st = status::kOk;
    if (v->isSps2013) st = StreamInfo();
    if (st != status::kOk) return st;
    return GrbOpenWebObj(h, obj, b);
  }

  // ---- the whole ------------------------------------------------------------------------------------------------
  int32_t Assemble() {
    int32_t st = status::kOk;
    // Step 9.
    if (b->blkType == kBlkDirectory && !v->userDataMissing && Kind(b) != kKindItemFolderEntry && path != u"/" && m()) {
      st = Directory();
      if (st != status::kOk) return st;
    }
    // Step 10.
    if (!GoesOn()) return st;
    // Step 11.
    if (!m()) return status::kOutOfMemory;
    // Unlike in step 9, a failure here ends the open, because the records of the following steps
    // have nowhere to go without an open memento.
    st = m()->OpenWrite(nullptr, 0, nullptr);
    if (st != status::kOk) return st;
    MakeCursors();
    RewriteKind();
    // Step 13.
    switch (Kind(b)) {
      case kKindDocument:
        st = Document();
        break;
      case kKindItem:
        st = ListItem();
        break;
      default:
        // The block's texts are released, yet the open reports success. skipWholeRecords makes
        // Open return before the status handling, so the caller keeps an object block without
        // records.
        itemfs::FreeDblkStrings(b);
        QD_Zprintf_2(kSource, 0, "Unknow object type: %i", int(Kind(b)));
        skipWholeRecords = true;
        return status::kOk;
    }
    // Step 14.
    if (st == status::kOk && (listContext || b->isPage == 1)) {
      // Runs after the object's own records, because it uses the block's site, web and list ids
      // and the scope that those steps fill in.
      GrbPutListContext(h, obj, b);
      if (SecurityOn(h) && !sps2003 && !v->userDataMissing)
        st = GrbPutSecurity(h, m(), text::ViewOf(b->blkSiteId), text::ViewOf(b->blkWebId), siteFlag ? 1 : 0, scopeId);
    }
    return st;
  }

  int32_t Open(_FILE_HAND_STRUCT** out) {
    sps2003 = itemfs::DleOsVersion(h->dle) == kVersion2003;
    siteFlag = Kind(b) == kKindSite;
    const bool volume = b->blkType == kBlkVolume;
    // A linked handle takes over the opening of volumes completely, so no block is taken from this
    // handle.
    if (h->linked && volume) return FS_OpenObj(h->linked, out, b, mode);
    if (v->enumerationEnded == 1) return status::kNotOpenedHere;
    if (!volume) {
      const SPS_REDIRECT_INFO* target = RestoreTargetOf(h);
      if (target && target->kind == kTargetFileSystem && v->isSps2013) {
        QD_Zprintf_2(kSource, 0, " grb_open, Can't redirect SPSV5 to filesystem target ");
        return FS_SetLastError(h, kRedirectRefused, kLastErrorRefusal, kRedirectRefusedMessage, nullptr);
      }
      const QD_JOB_RECORD* job = JobRecord(h);
      // An attach for restore is refused when nothing redirects it, no operation object of a
      // nonzero kind is present, and the job record exists and reports both a major and a minor
      // compatibility number at or above the minimum only if the open is to pass. A missing job
      // record is therefore refused too.
      if ((h->flags & kAttachRestore) && (!target || target->kind == 0) && !(h->ipc && h->ipc->kind != 0) &&
          (!job || job->compatMajor < kCompatMajorRestore || job->compatMinor < kCompatMinorRestore))
        return FS_SetLastError(h, kRestoreRefused, kLastErrorRefusal, 0, nullptr);
      if (!v->documentsReader) {
        QD_Zprintf_2(kSource, 0, " grb_open, the fileops is NULL.  we were unable to open the mdb at attach time");
        return Result(kImageNotOpened);
      }
    }
    // Step 5.
    file = TakeBlock(h);
    if (!file) return status::kOutOfMemory;
    obj = itemfs::ContextOf(file);
    *out = file;
    // Set straight after the block is taken, since GiveBack needs the handle to decide between
    // returning the spare block and freeing a heap block.
    file->hand = h;
    file->openMode = uint16_t(mode);
    file->dblk = b;
    // Steps 6 and 7.
    if ((h->ipc && h->ipc->kind >= kIpcKindRestoreAsIs) || volume) {
      obj->noData = 1;
      return status::kOk;
    }
    // Any other mode gets the bare block: no memento is created and no row is read.
    if (mode != kModeRead) return status::kOk;
    // Step 8.
    obj->nextPartPending = 1;
    // A failed allocation leaves a null memento and does not throw. Assemble then skips step 9 and
    // reports out of memory if the object goes on to step 11.
    obj->objectMemento = new (std::nothrow) memento(nullptr);
    path = wstr(CurrentPath(h));
    int32_t st;
    try {
      // Exceptions are turned into a status here, so that an open that fails partway still reaches
      // GiveBack below with its cursors and memento.
      st = Assemble();
    } catch (const std::exception&) {
      st = status::kOutOfMemory;
    }
    if (skipWholeRecords) return status::kOk;
    st = Result(st);
    // kOpenKeepsBlock is the one status other than success that leaves the block with the caller,
    // who then has to close it. For the rest the block is returned and the out pointer cleared.
    if (st != status::kOk && st != kOpenKeepsBlock) {
      GiveBack(file);
      *out = nullptr;
    }
    return st;
  }

  // Step 15: the job log of an image that was not opened.
  int32_t Result(int32_t st) {
    // Other statuses pass through untouched. Only an image that was not opened is reported through
    // FS_SetLastError, with the resource's name or an empty text when the DLE has none.
    if (st != kImageNotOpened) return st;
    const wstr name = h->dle && h->dle->name ? wstr(h->dle->name) : wstr();
    return FS_SetLastError(h, kImageNotOpened, kLastErrorObject, kImageNotOpenedMessage, name.c_str());
  }
};

}  // namespace
}  // namespace browse

using namespace browse;

int32_t SPSV2GRB_OpenObj(FSYS_HAND_STRUCT* h, _FILE_HAND_STRUCT** out, DBLK* b, uint32_t mode) {
  if (!h || !out || !b) return status::kBadParameter;
  *out = nullptr;
  V2BContext* v = itemfs::V2BContextOf(h);
  if (!v) return status::kBadParameter;
  try {
    Opener opener(h, v, b, mode);
    // The catch keeps exceptions from leaving this function, whose callers expect a status.
    return opener.Open(out);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}

int32_t SPSV2GRB_CloseObj(_FILE_HAND_STRUCT* file, void**, void**) {
  // A block without a handle is left as it is and reported as success. The two further arguments
  // are not used.
  if (!file || !file->hand) return status::kOk;
  GiveBack(file);
  return status::kOk;
}

int32_t SPSV2GRB_CreateObj(FSYS_HAND_STRUCT*, DBLK* b, void*, uint32_t) {
  if (!b) return status::kBadParameter;
  // Nothing is created in this file system: the three known block types are accepted with no
  // action, and another type is logged and answered with kNoMoreObjects.
  if (b->blkType == kBlkVolume || b->blkType == kBlkDirectory || b->blkType == kBlkFile) return status::kOk;
  QD_Zprintf_2(kSource, 0, "Status: unknown object type:%d subtype:%d", int(b->blkType), int(b->blkSubType));
  return status::kNoMoreObjects;
}

int32_t SPSV2GRB_GetCurrentDDB(FSYS_HAND_STRUCT* h, DBLK* b) {
  if (!h || !b) return status::kBadParameter;
  // The block may still carry texts from an earlier use; they are reset before the fields are
  // filled, so values the row does not supply are not left over.
  if (itemfs::ResetDblkStrings(b) != status::kOk) return status::kOutOfMemory;
  b->blkType = kBlkDirectory;
  b->blkSubType = 1;
  const GENERIC_DLE* d = h->dle;
  b->typeCode[0] = d ? d->os_version : 0;
  b->typeCode[1] = d ? d->os_id : 0;
  b->typeCode[2] = d ? char(d->reserved129[0]) : 0;
  try {
    const wstr path(CurrentPath(h));
    V2BContext* v = itemfs::V2BContextOf(h);
    if (v && v->dirCache) {
      SetKind(b, int16_t(v->dirCache->GetEntryKind(path)));
      if (v->documentsReader && v->documentsReader->RowDecoder()) {
        // Page 0 serves as the mark for "no row". If the tree has no position, the block is still
        // completed below, just without the row's ids and names.
        RowLocation at{FileOps::kBootFile, 0, 0};
        if (GrbGetDirEntryPosition(v->dirCache, SkipSeparators(path), &at.file, &at.page, &at.slot) != status::kOk)
          at = {FileOps::kBootFile, 0, 0};
        // A cursor of its own: the enumeration's stays where it stands.
        FileOps docs(*v->documentsReader);
        if (at.page != 0 && LoadRow(docs, at) == status::kOk) {
          SqlData row(docs.Reader());
          CopyRowTexts(b, row, {{&DBLK::blkRowId, u"Id"},
                                {&DBLK::blkListId, u"ListId"},
                                {&DBLK::blkDirName, u"DirName"},
                                {&DBLK::blkBaseName, u"LeafName"},
                                {&DBLK::blkWebId, u"WebId"}});
          uint32_t docLibRowId = 0;
          row.GetColumnRaw(u"DoclibRowId", &docLibRowId, sizeof docLibRowId);
          b->docLibRowId = docLibRowId;
          b->rowPage = at.page;
          b->rowSlot = at.slot;
        }
      }
    }
    // The root is recognized by length alone: the current path is as long as the root name.
    if (v && path.size() == v->rootNameLength) b->rootFlag = 1;
    // The size is in bytes and includes the terminating zero: a path of 10 characters is passed as
    // 22.
    return FS_SetupOSPathOrNameInDBLK(h, b, path.c_str(), uint16_t((path.size() + 1) * sizeof(char16_t)), 0);
  } catch (const std::exception&) {
    return status::kOutOfMemory;
  }
}
