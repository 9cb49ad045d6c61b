// Find next of the browse file system: one loop over the queue, children,
// rows, items and documents steps (grb_find.h).
#include <cstdio>
#include <cstring>
#include <new>

#include "browse/browse_tree.h"
#include "browse/document_lookups.h"
#include "browse/grb_attach.h"
#include "browse/grb_blocks.h"
#include "browse/grb_find.h"
#include "browse/grb_handle.h"
#include "browse/list_lookups.h"
#include "browse/row_walk.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/fileops.h"
#include "image/guid_index.h"
#include "itemfs/dircache.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "sqlclient/odbcclient.h"

namespace browse {

// The copy is needed because GiveName passes c_str(): a NUL inside the name would end it early for
// the engine. The four characters 'a', '/', 'b', NUL come out as the three characters "a%b".
// Directory paths from Children don't pass through here and keep their '/'.
wstr EngineFileName(wview name) {
  wstr out;
  out.reserve(name.size());
  for (wchar c : name) {
    if (c == 0) continue;
    out.push_back(c == u'/' ? u'%' : c);
  }
  return out;
}

// 1025 is 2 * 512 + 1 and gives ":2.1"; 512 gives ":1.0".
wstr VersionSuffix(uint32_t uiVersion) {
  char buf[32];
  std::snprintf(buf, sizeof buf, ":%u.%u", unsigned(uiVersion >> 9), unsigned(uiVersion & 0x1FF));
  return text::FromUtf8(buf);
}

namespace {

using itemfs::V2BContext;
using records::SqlData;

constexpr const char* kSource = "grb_find";
// Stands for "no id" in two places: a delete transaction with this value doesn't count as deleted,
// and a list id with this value is not looked up in the user data index.
constexpr wchar kZeroGuidText[] = u"{00000000-0000-0000-0000-000000000000}";
constexpr uint16_t kTemplateDiscussionBoard = 108;
constexpr uint16_t kTemplateCustomList = 100;
constexpr uint16_t kTemplateSurvey = 102;
constexpr uint16_t kTemplateWiki = 119;
constexpr uint16_t kTemplateKpi = 204;
constexpr uint32_t kTypeDocument = 0;
constexpr uint32_t kEntryKindItem = 1;
constexpr uint32_t kIpcKindCatalogued = 1;  // an operation object of a greater kind wants catalog entries

// The templates whose lists have no items of their own.
bool TemplateWithoutItems(uint16_t t) {
  // For these templates Items leaves at once for Documents, without reading a user data row.
  for (uint16_t n : {101, 109, 115, 119, 130, 433, 1300, 2002, 2003})
    if (t == n) return true;
  return false;
}

bool Contains(wview s, wview part) { return s.find(part) != wview::npos; }
bool StartsWithI(wview s, wview head) { return s.size() >= head.size() && text::EqualsI(s.substr(0, head.size()), head); }

// The text after the name's last '.', compared without regard to case.
bool ExtensionIs(wview name, wview ext) {
  // Only the last dot counts, so "a.b.ASPX" has the extension "aspx" and a name without a dot has
  // none.
  const size_t dot = name.rfind(u'.');
  return dot != wview::npos && text::EqualsI(name.substr(dot + 1), ext);
}
bool IsPageName(wview name) { return ExtensionIs(name, u"aspx") || ExtensionIs(name, u"css"); }
bool IsDotName(wview name) { return name == u"." || name == u".."; }
bool Recycled(wview deleteId) { return !deleteId.empty() && deleteId != kZeroGuidText; }

// What the loop in Run does next. kAgain gives the block back, clears it and dispatches by the
// phases kept in the context; the step values go straight to that step with the block as it is.
enum class Go { kAnswer, kAgain, kDispatch, kChildren, kRows, kItems, kDocuments };

// Lives for a single call. Whatever the next call needs (phases, resume position, list locations,
// list facts) must be written to the V2BContext, as the members here are gone by then.
class FindNext {
 public:
  // cur_ is a view of the handle's own path text, so that path must not change while this object
  // is in use.
  FindNext(FSYS_HAND_STRUCT* hand, V2BContext* ctx, DBLK* b)
      : hand_(hand), ctx_(ctx), b_(b), legacy_(itemfs::DleOsVersion(hand->dle) == kVersion2003),
        staged_(itemfs::DleOsId(hand->dle) == itemfs::kOsIdStaged), versionChar_(itemfs::DleOsVersion(hand->dle)),
        cur_(hand->curPath, CurrentPathChars(hand)), device_(TreeRootName(hand)) {}

  int32_t Run() {
    // Answered before Start, so the caller's block is left untouched here; the refusals further
    // down return it cleared and with its type code.
    if (ctx_->handOffMode || ctx_->enumerationEnded == 1) return status::kNoMoreObjects;
    Start();
    // Find first makes the two trees; without them nothing can be listed.
    if (!Usable(ctx_->documentsReader) || (!ctx_->userDataMissing && !Usable(ctx_->userDataReader)) ||
        !AllTextsMade() || !ctx_->dirCache || !ctx_->itemTree)
      return status::kNoMoreObjects;
    ctx_->rootNameLength = uint32_t(device_.size());
    Go go = Go::kDispatch;
    for (;;) {
      switch (go) {
        case Go::kAnswer:
          return answer_;
        case Go::kAgain:
          // The step moved on: the same block is filled afresh.
          ReleaseBlock();
          Start();
          go = Go::kDispatch;
          break;
        case Go::kDispatch:
          // The order matters: queued entries go out first, then child directories, then rows. As
          // each call enters here, queuePhase and findPhase alone decide where an interrupted
          // listing goes on.
          go = ctx_->queuePhase == 1 ? Queue() : ctx_->findPhase == 1 ? Children() : Rows();
          break;
        case Go::kChildren:
          go = Children();
          break;
        case Go::kRows:
          go = Rows();
          break;
        case Go::kItems:
          go = Items();
          break;
        case Go::kDocuments:
          go = Documents();
          break;
      }
    }
  }

 private:
  bool newer() const { return !legacy_; }
  bool keepsVersions() const { return (ctx_->findListFlags & kListKeepsVersions) != 0; }
  // A missing job record means that all versions are wanted. The legacy schema never limits itself
  // to current rows.
  bool currentOnly() const {
    const QD_JOB_RECORD* job = JobRecord(hand_);
    return newer() && !(hand_->flags & kAttachOpenExisting) && job && (job->optionByte & kOptionCurrentVersionsOnly);
  }
  // Reads the block's isPage, so it must be asked after that flag is set for the object at hand. A
  // list template of 0, as StartRows leaves it when no list facts are found, also rules catalog
  // entries out.
  bool wantsCatalog() const {
    return hand_->ipc && hand_->ipc->kind > kIpcKindCatalogued && ctx_->findListTemplate != 0 && b_->isPage == 0;
  }

  static bool Usable(const image::FileOps* ops) {
    if (!ops || !ops->Reader() || !ops->RowDecoder()) return false;
    return ops->Reader()->IndexRecord() && const_cast<image::ImageTableReader*>(ops->Reader())->ColumnList();
  }
  // The steps dereference these texts without a check of their own, so one missing text ends the
  // listing before any step runs.
  bool AllTextsMade() const {
    for (wstr* V2BContext::*t : itemfs::kEnumerationTexts)
      if (!(ctx_->*t)) return false;
    return true;
  }

  Go Answer(int32_t st) {
    answer_ = st;
    return Go::kAnswer;
  }

  // The cleared block of every call, with the DLE's type code.
  void Start() {
    // This overwrites without freeing, which is why kAgain calls ReleaseBlock first. Members from
    // reserved312 on keep their values.
    std::memset(b_, 0, offsetof(DBLK, reserved312));
    if (ctx_->catalogText) ctx_->catalogText->clear();
    SetTypeCode();
  }
  void SetTypeCode() {
    b_->typeCode[0] = 'M';
    b_->typeCode[1] = versionChar_;
    b_->typeCode[2] = 0;
  }
  // Gives back what the block holds (its name record and texts).
  void ReleaseBlock() {
    if (b_->osInfo) FS_ReleaseOSPathOrNameInDBLK(hand_, b_);
    itemfs::FreeDblkStrings(b_);
  }
  // The block's texts made anew (empty), the rest of its first 312 bytes
  // cleared; false without memory (nothing held).
  bool ResetTexts() {
    // Releasing first lets the loops call this for one object after another, including after an
    // object was passed over half filled. The type code is set again because the reset clears it.
    ReleaseBlock();
    if (itemfs::ResetDblkStrings(b_) != status::kOk) return false;
    SetTypeCode();
    return true;
  }
  bool SetText(char16_t* DBLK::*field, wview value) { return itemfs::SetDblkString(b_, field, value); }
  wview Text(char16_t* DBLK::*field) const { return b_->*field ? wview(b_->*field) : wview(); }

  int32_t GiveName(wview name) {
    wstr s(name);
    // The byte length goes to the engine in 16 bits and includes the closing NUL: 32766 characters
    // give 32767 * 2 = 65534, which fits, while one character more would give 65536 and wrap to 0.
    if (s.size() > 32766) s.resize(32766);
    return FS_SetupOSPathOrNameInDBLK(hand_, b_, s.c_str(), uint16_t((s.size() + 1) * sizeof(wchar)), 0);
  }
  void SetRow(const image::RowLocation& at) {
    b_->rowFileId = at.file;
    b_->rowPage = at.page;
    b_->rowSlot = at.slot;
  }
  void LogDotName(wview name) {
    QD_Zprintf_2(kSource, 0, "An object named \"%s\" in the directory %s is passed over: its row is damaged",
                 text::ToUtf8(name).c_str(), text::ToUtf8(cur_).c_str());
  }

  // ---- the queue ----------------------------------------------------------------------------------
  Go Queue() {
    // Hands out one queued entry per call and stays in this phase until the tree has no next node.
    // Entries passed over are followed by the next one within the same call.
    GrbItemTree* tree = ctx_->itemTree;
    for (;;) {
      if (!ResetTexts()) return Answer(status::kOutOfMemory);
      const GrbItemTree::Node* n = tree ? tree->Next() : nullptr;
      if (!n) {
        ReleaseBlock();
        // Emptied before the phase ends, since Items and Documents test the tree with Empty() to
        // decide whether something waits to be handed out.
        if (tree) tree->Clear();
        ctx_->queuePhase = 0;
        // A resume position means that the queue held a document and its versions. The documents
        // reader has since moved on, so it is set back and the directory's rows are read further
        // in this same call.
        if (ctx_->resumePage != 0) {
          StartAt(*ctx_->documentsReader, {ctx_->resumeFileId, ctx_->resumePage, ctx_->resumeSlot});
          return ctx_->findPhase ? Go::kChildren : Go::kRows;
        }
        // Without a resume position the queue held list items. With itemsDone set, the next round
        // passes through Rows to Documents; otherwise the enumeration is over.
        if (newer() && ctx_->itemsDone) return Go::kAgain;
        return Answer(status::kNoMoreObjects);
      }
      // An entry without a name of its own goes by the name of the document queued last.
      const wview plainName = n->name.empty() ? wview(*ctx_->versionDocName) : wview(n->name);
      b_->blkType = kBlkFile;
      b_->blkSubType = 2;
      if (!SetText(&DBLK::blkWebId, *ctx_->versionWebId) || !SetText(&DBLK::blkSiteId, *ctx_->findSiteId) ||
          !SetText(&DBLK::blkListId, *ctx_->findListId) || !SetText(&DBLK::blkRowId, n->idText) ||
          !SetText(&DBLK::blkBaseName, plainName)) {
        ReleaseBlock();
        return Answer(status::kOutOfMemory);
      }
      // Queued sizes come from 32-bit columns, so the narrower field loses nothing.
      b_->objSize = n->size;
      b_->objSize32 = uint32_t(n->size);
      std::memcpy(&b_->objTime, n->time, sizeof b_->objTime);
      b_->docLibRowId = n->docLibRowId;
      b_->blkVersion = n->key;
      b_->nextBsn = n->nextBsn;
      b_->listTemplate = n->listTemplate;
      b_->entryKind = n->kind;
      b_->rowFileId = n->rowFileId;
      b_->rowPage = n->rowPage;
      b_->rowSlot = n->rowSlot;
      b_->curRowFileId = tree->currentFile;
      b_->curRowPage = tree->currentPage;
      b_->curRowSlot = tree->currentSlot;
      const bool older = (n->flags & GrbItemTree::kOlderVersion) != 0;
      const bool current = (n->flags & GrbItemTree::kCurrentVersion) != 0;
      b_->historyFlag = older ? -1 : 0;
      wstr name(plainName);
      if (!ctx_->userDataMissing) {
        // Set before wantsCatalog is asked below, which turns down pages.
        b_->isPage = IsPageName(plainName) ? 1 : 0;
        if (b_->isPage && !SetText(&DBLK::blkSetupPath, u"")) return Answer(status::kOutOfMemory);
      }
      // A document "report.docx" with version 1025 is named "report.docx:2.1" here, so that
      // versions of one document don't share a name.
      if (keepsVersions()) {
        name += VersionSuffix(b_->blkVersion);
        if (!SetText(&DBLK::blkBaseName, name)) return Answer(status::kOutOfMemory);
      }
      b_->currentFlag = current ? -1 : 0;
      if (IsDotName(plainName)) {
        LogDotName(plainName);
        continue;
      }
      if (!current && !keepsVersions()) continue;  // an older row of a list without versions
      if (wantsCatalog()) image::FileOps::BuildCatalogEntry(ctx_);
      const int32_t st = GiveName(EngineFileName(name));
      // The current version keeps its plain name.
      if (current && !SetText(&DBLK::blkBaseName, plainName)) {
        ReleaseBlock();
        return Answer(status::kOutOfMemory);
      }
      return Answer(st);
    }
  }

  // ---- the child directories --------------------------------------------------------------------------
  Go Children() {
    DirCache* tree = ctx_->dirCache;
    if (!tree) return Answer(status::kNoMoreObjects);
    wstr child;
    int32_t st;
    // The tree keeps the position among the children between calls. FirstChild sets it for this
    // directory, so it must run exactly once, before the first NextChild.
    if (ctx_->findFirstChild) {
      ctx_->findFirstChild = 0;
      st = tree->FirstChild(cur_, child);
    } else {
      st = tree->NextChild(child);
    }
    if (st == status::kOk && Contains(child, u"Lists/TaxonomyHiddenList")) st = tree->NextChild(child);
    const bool discussion = newer() && tree->GetEntrySubKind(cur_) == kTemplateDiscussionBoard;
    for (; st == status::kOk; st = tree->NextChild(child)) {
      // Flagged entries and attachment folders are not listed as directories. Documents reads the
      // rows of a flagged directory too, but hands none out.
      if (tree->IsEntryFlagSet(child) || Contains(child, u"/Attachments")) continue;
      uint16_t file = 0, slot = 0;
      uint32_t page = 0;
      GrbGetDirEntryPosition(tree, child, &file, &page, &slot);
      // Page 0 means that the entry has no row position.
      const bool hasRow = page != 0;
      const int32_t kind = tree->GetEntryKind(child);
      if (!hasRow && kind == itemfs::kKindWeb) continue;  // a site without documents
      if (hasRow && discussion) continue;                 // a thread's folder
      if (!ResetTexts()) return Answer(status::kOutOfMemory);
      b_->blkType = kBlkDirectory;
      b_->blkSubType = 1;
      b_->entryKind = uint16_t(int16_t(kind));
      // Lengths are enough to tell the root, as Rows does with the current path too.
      b_->rootFlag = child.size() == device_.size() ? 1 : 0;
      if (legacy_ || !hasRow) ctx_->objectsFound = 1;
      // The child is a path, so its '/' must reach the engine as separators and EngineFileName is
      // not used.
      return Answer(GiveName(child));
    }
    // Any status other than kOk ends the children, and the rows follow in the same call.
    StartRows();
    return Go::kRows;
  }

  // ---- the directory's rows ------------------------------------------------------------------------------
  // Once per directory, when its child directories are done.
  void StartRows() {
    DirCache* tree = ctx_->dirCache;
    image::FileOps& docs = *ctx_->documentsReader;
    uint16_t file = 0, slot = 0;
    uint32_t page = 0;
    tree->GetEntryNumbers(cur_, &file, &page, &slot);
    // The start of the table is the fallback; a directory entry that knows its row position moves
    // the reader there next.
    docs.SeekRow(image::FileOps::kBootFile, image::FileOps::kFirstDataPage, 0);
    if (page != 0) StartAt(docs, {file, page, slot});
    // From now on a new call dispatches to Rows instead of Children, so this setup is not repeated
    // and the reader positions made here stay valid.
    ctx_->findPhase = 0;
    // Nothing of the directory listed before carries over.
    ctx_->resumePage = 0;
    // Equal null pointers tell Items that the list has no further locations.
    ctx_->nextListLocation = ctx_->listLocationsEnd = nullptr;
    // The empty findListId is also a signal: Rows takes it to mean that the list's items have not
    // been located yet.
    for (wstr* t : {ctx_->findListId, ctx_->versionDocId, ctx_->versionDocName, ctx_->versionWebId}) t->clear();
    tree->GetFirstInheritedId(cur_, *ctx_->findSiteId);
    wstr listId;
    tree->GetSecondInheritedId(cur_, listId);
    // Only the local id gets the zero GUID, for the lookup below. findListId must stay empty until
    // Rows fills it.
    if (listId.empty()) listId = kZeroGuidText;
    tree->GetThirdInheritedId(cur_, *ctx_->findDirId);
    // These zeros stay when there is no lists reader: no template, hence no catalog entries, and
    // no flags, hence no versions.
    ctx_->findListTemplate = 0;
    ctx_->findListMaxRowOrdinal = 0;
    ctx_->findListFlags = 0;
    ctx_->findListBaseType = 0;
    if (ctx_->listsReader) {
      wstr rootFolder;
      GetListInfo(*ctx_->listsReader, listId, &rootFolder, &ctx_->findListTemplate, &ctx_->findListMaxRowOrdinal,
                  &ctx_->findListFlags, &ctx_->findListBaseType, nullptr);
    }
  }

  Go Rows() {
    DirCache* tree = ctx_->dirCache;
    if (!tree) return Answer(status::kNoMoreObjects);
    // display_ is what the rows' directory columns are compared with, so it must be set before
    // Items or Documents runs. The root has no path of its own below the device name and gets "/".
    if (cur_.size() == device_.size()) display_ = u"/";
    else if (cur_.size() < device_.size()) return Answer(status::kNoMoreObjects);
    else tree->GetEntryDisplayPath(cur_, display_);
    uint32_t libraryLike = 0;
    dirKind_ = tree->GetEntryKind(cur_, &libraryLike);
    // Tested before the list id, since these directories go to their documents even when a list id
    // is known. For a newer schema, itemsDone makes the items step run only once.
    if (libraryLike || (newer() && ctx_->itemsDone) || ctx_->userDataMissing) return Go::kDocuments;
    // The list was located in an earlier round or call, and the user data reader still stands
    // where that one stopped. Locating it again would list the same items twice.
    if (!ctx_->findListId->empty()) return Go::kItems;
    tree->GetSecondInheritedId(cur_, *ctx_->findListId);
    const image::GuidRowIndex::Node* node = nullptr;
    image::FileOps& items = *ctx_->userDataReader;
    if (ctx_->findListId->empty() || *ctx_->findListId == kZeroGuidText ||
        FindGuidInIndex(items, *ctx_->findListId, &node, kUserDataListIndex) != status::kOk || !node ||
        StartAt(items, node->first) != status::kOk)
      return EndOfListItems();
    // These pointers into the index node are kept in the context across calls, so the node's list
    // of locations must not change or move during the enumeration.
    ctx_->nextListLocation = node->further.data();
    ctx_->listLocationsEnd = node->further.data() + node->further.size();
    return Go::kItems;
  }

  // The list has no (more) items to read.
  Go EndOfListItems() {
    // A legacy listing ends here. For newer schemas, the flag sends the next round through Rows to
    // Documents.
    if (legacy_) return Answer(status::kNoMoreObjects);
    ctx_->itemsDone = 1;
    return Go::kAgain;
  }

  // ---- list items --------------------------------------------------------------------------------------------
  // The item's name by the list's template: the named column, then the
  // number text, or the number text alone.
  wstr ItemName(SqlData& row, uint16_t tmpl, wview number) const {
    auto column = [&](wview c) { return ColumnText(row, c); };
    const bool is2010 = ctx_->isSps2010 != 0;
    wstr name;
    bool append = true;
    switch (tmpl) {
      case 103:
      case 1301:
        name = column(u"nvarchar3");
        break;
      case 1100:
        name = column(legacy_ ? u"nvarchar3" : u"nvarchar1");
        break;
      case 140:
        name = column(u"nvarchar8");
        break;
      case 200:
        name = column(u"nvarchar6");
        break;
      case kTemplateCustomList:
        name = column(u"nvarchar1");
        append = false;
        break;
      case kTemplateWiki:
        name = column(u"tp_Leafname");
        append = false;
        break;
      case kTemplateSurvey:
      case 207:
      case 210:
      case 430:
        // Drops the '-' with which the number text begins.
        return wstr(number.substr(1));
      case kTemplateKpi:
        if (!is2010) return wstr(number.substr(1));
        name = column(u"nvarchar1");
        break;
      default:
        name = column(u"nvarchar1");
        break;
    }
    if (append) name += number;
    return name;
  }

  // A discussion board's reply (its thread index or ordering is long).
  bool IsReply(SqlData& row) const {
    if (legacy_) return ColumnText(row, u"tp_Ordering").size() >= 15;
    uint8_t buf[64];
    return row.GetData(u"tp_ThreadIndex", buf, sizeof buf) >= 23;
  }

  Go Items() {
    // The two schema families part ways here. Legacy items are answered one per call, in row
    // order. Newer ones are all read and queued in a single call, then handed out by Queue.
    const uint16_t tmpl = ctx_->findListTemplate;
    if (TemplateWithoutItems(tmpl) || itemfs::IsSpecialFolderPath(cur_, legacy_ ? 1 : 0)) return Go::kDocuments;
    image::FileOps& items = *ctx_->userDataReader;
    image::DbPage* decoder = items.RowDecoder();
    SqlData row(items.Reader());
    const bool versioned = ctx_->isSps2010 || ctx_->isSps2013;
    for (;;) {
      if (decoder->GetRow(image::DbPage::kAllColumns) != status::kOk) {
        // A failed GetRow means that the page is used up. Only when there is no next page either
        // are the items at their end.
        if (items.NextDataPage() == status::kOk) continue;
        return EndOfItemRows();
      }
      // Starts at 1 so that legacy rows, for which the column is not read, count as current.
      int16_t isCurrent = 1;
      int32_t id = 0, size = 0, uiVersion = 0;
      int16_t rowOrdinal = 0;
      if (newer()) row.GetColumnAsShort(u"tp_IsCurrentVersion", &isCurrent);
      row.GetColumnAsInt(u"tp_ID", &id);
      row.GetColumnAsInt(u"tp_Size", &size);
      // Only one byte is read into the zeroed 16-bit value, and the test below masks the same
      // byte.
      row.GetColumnRaw(u"tp_RowOrdinal", &rowOrdinal, 1);
      row.GetColumnAsInt(u"tp_UIVersion", &uiVersion);
      wstr docId;
      if (versioned) row.GetColumnAsString(u"tp_DocId", &docId);
      char numberBuf[24];
      std::snprintf(numberBuf, sizeof numberBuf, "-%04d", id);
      const wstr number = text::FromUtf8(numberBuf);
      const bool current = (isCurrent & 1) != 0;
      if ((rowOrdinal & 0xFF) != 0) continue;  // a continuation row
      if (currentOnly() && !current) continue;
      wstr name = ItemName(row, tmpl, number);
      if (tmpl == kTemplateDiscussionBoard && IsReply(row)) continue;
      // A custom list item without a title gets "-0007" here and ends up as "0007" once the
      // leading dashes are removed.
      if (name.empty()) name = number;
      for (wchar& c : name)
        if (c == u'\\') c = u' ';
      const wstr listId = ColumnText(row, u"tp_ListId");
      const wstr guid = ColumnText(row, u"tp_GUID");
      if (newer()) {
        wstr deleteId;
        row.GetColumnAsString(u"tp_DeleteTransactionId", &deleteId);
        if (Recycled(deleteId)) continue;
      }
      wstr contentType;
      // The newer of these schemas hold the content type as bytes, which become hex text; the
      // others hold a name. The folder test below therefore checks both forms, "Folder" and the
      // prefix "0x0120".
      if (versioned) {
        uint8_t raw[512];
        const uint64_t n = row.GetData(u"tp_ContentTypeId", raw, sizeof raw);
        contentType = records::BytesToHexString(raw, int32_t(n));
      } else {
        contentType = ColumnText(row, u"tp_ContentType");
      }
      // Folders appear as directories through Children, so listing them here would show them
      // twice. A discussion board is the exception: its threads are listed as items, and Children
      // leaves their folders out.
      if (tmpl != kTemplateDiscussionBoard &&
          (text::EqualsI(contentType, u"Folder") || StartsWithI(contentType, u"0x0120")))
        continue;
      if (contentType == u"ResponsibilityAdoption") {
        const wstr path = wstr(cur_) + u"/" + ColumnText(row, u"nvarchar1");
        if (ctx_->dirCache->HasParentSecondId(path)) continue;
      }
      // One list's rows may lie in several places of the table. While the id matches, the row is
      // checked against this directory, by parent id or by directory name; the first row of
      // another list ends the current place.
      if (text::EqualsI(listId, *ctx_->findListId)) {
        if (versioned && !ctx_->findDirId->empty()) {
          if (!text::EqualsI(ColumnText(row, u"tp_ParentId"), *ctx_->findDirId)) continue;
          // The item already has a child directory with its id, so it is not listed a second time
          // as a file.
          if (tmpl != kTemplateDiscussionBoard && GrbDirHasChildWithId(ctx_->dirCache, cur_, docId)) continue;
        } else if (!versioned && newer() && !text::EqualsI(ColumnText(row, u"tp_DirName"), display_)) {
          continue;
        }
      } else {
        // The rows of this location are done: the list goes on at its next one.
        if (ctx_->nextListLocation == ctx_->listLocationsEnd || !ctx_->nextListLocation) return EndOfItemRows();
        // The pointer is stepped in the context itself, so a later call goes on after this
        // location.
        const image::RowLocation at = *ctx_->nextListLocation++;
        if (StartAt(items, at) != status::kOk) return EndOfItemRows();
        continue;
      }
      for (wchar& c : name)
        if (c == u'"') c = u'_';
      // Only dashes at the front go: "--Plan-0007" becomes "Plan-0007". A name made of dashes
      // alone is empty afterwards and the row is passed over.
      size_t lead = 0;
      while (lead < name.size() && name[lead] == u'-') ++lead;
      name.erase(0, lead);
      if (name.empty()) continue;
      if (IsDotName(name)) {
        LogDotName(name);
        continue;
      }
      // Taken while the decoder still stands on this row; the next GetRow would change it.
      const image::RowLocation at = image::DecodedRowLocation(*decoder);
      if (legacy_) {
        // The block is made ready only once a row has passed the filters, so rows passed over cost
        // no texts.
        if (!ResetTexts()) return Answer(status::kOutOfMemory);
        b_->blkType = kBlkFile;
        b_->blkSubType = 2;
        if (!SetText(&DBLK::blkListId, listId) || !SetText(&DBLK::blkGuid, guid) ||
            !SetText(&DBLK::blkBaseName, name) || !SetText(&DBLK::blkRowId, docId)) {
          ReleaseBlock();
          return Answer(status::kOutOfMemory);
        }
        b_->itemId = uint32_t(id);
        b_->listTemplate = tmpl;
        b_->blkVersion = uint32_t(uiVersion);
        // The cast keeps a negative column value from being sign-extended: -1 becomes 4294967295
        // in the 64-bit field, the same as in objSize32.
        b_->objSize = uint32_t(size);
        b_->objSize32 = uint32_t(size);
        b_->entryKind = kEntryKindItem;
        SetRow(at);
        if (wantsCatalog()) image::FileOps::BuildCatalogEntry(ctx_);
        return Answer(GiveName(EngineFileName(name)));
      }
      SQL_TIMESTAMP_STRUCT modified{};
      row.GetColumnAsDateTime(u"tp_Modified", &modified);
      // The tree keeps the time as raw bytes, and the block's objTime is later filled from them
      // with memcpy, so the sizes must agree.
      static_assert(sizeof modified == sizeof(GrbItemTree::Node::time));
      uint8_t time[sizeof modified];
      std::memcpy(time, &modified, sizeof time);
      // Nothing is answered yet: the loop reads on to the end of the list, and EndOfItemRows then
      // turns on the queue.
      if (ctx_->itemTree->Insert(uint32_t(uiVersion), current, kEntryKindItem, false, at.page, at.slot,
                                 uint64_t(uint32_t(size)), time, at.file, 1, guid.c_str(), 0, name.c_str(), tmpl,
                                 docId.c_str(), 0) != status::kOk) {
        ReleaseBlock();
        return Answer(status::kOutOfMemory);
      }
    }
  }

  Go EndOfItemRows() {
    ReleaseBlock();
    // Set even when queued items still wait. Queue looks at it once it is empty and then goes on
    // to the documents.
    if (newer()) ctx_->itemsDone = 1;
    if (!ctx_->itemTree->Empty()) ctx_->queuePhase = 1;
    if (legacy_ && !ctx_->queuePhase) return Answer(status::kNoMoreObjects);
    return Go::kAgain;
  }

  // ---- documents ------------------------------------------------------------------------------------------------
  Go Documents() {
    if (legacy_ && (dirKind_ == itemfs::kKindLibraryFolderNew || dirKind_ == itemfs::kKindLibraryRootNew) &&
        !ctx_->itemsDone)
      return Answer(status::kNoMoreObjects);
    if (!ResetTexts()) return Answer(status::kOutOfMemory);
    image::FileOps& docs = *ctx_->documentsReader;
    image::DbPage* decoder = docs.RowDecoder();
    SqlData row(docs.Reader());
    // Such a directory is read to its end like others, but its documents are passed over.
    const bool thumbnails = ctx_->dirCache->IsEntryFlagSet(cur_);
    const bool webDir = dirKind_ == itemfs::kKindWeb || dirKind_ == itemfs::kKindWebLike;
    // The web of the first row read in this run of the step. Documents of another web are passed
    // over.
    wstr firstWeb;
    bool firstRow = true;
    for (;;) {
      if (decoder->GetRow(image::DbPage::kAllColumns) != status::kOk) {
        // As with the items, a failed GetRow only ends the page; the table is at its end when no
        // page follows.
        if (docs.NextDataPage() == status::kOk) continue;
        return EndOfDocumentsTable();
      }
      wstr siteId, webId, dirName, leafName, setupPath, listId, id;
      row.GetColumnAsString(u"SiteId", &siteId);
      row.GetColumnAsString(u"WebId", &webId);
      row.GetColumnAsString(u"DirName", &dirName);
      row.GetColumnAsString(u"LeafName", &leafName);
      row.GetColumnAsString(u"SetupPath", &setupPath);
      row.GetColumnAsString(u"ListId", &listId);
      row.GetColumnAsString(u"Id", &id);
      uint32_t type = 0;
      row.GetColumnRaw(u"Type", &type, sizeof type);
      int32_t size = 0, docLibRowId = 0, uiVersion = 0;
      row.GetColumnAsInt(u"Size", &size);
      row.GetColumnAsInt(u"DoclibRowId", &docLibRowId);
      row.GetColumnAsInt(u"UIVersion", &uiVersion);
      SQL_TIMESTAMP_STRUCT modified{};
      row.GetColumnAsDateTime(u"TimeLastModified", &modified);
      int64_t nextBsn = 0;
      if (ctx_->isSps2013) row.GetColumnAsInt64(u"NextBSN", &nextBsn);
      if (firstRow) {
        firstWeb = webId;
        firstRow = false;
      }
      // Where the staged image's column is not read, each row counts as current.
      bool current = true;
      b_->currentFlag = 0;
      if (staged_) {
        int16_t isCurrent = 0;
        row.GetColumnAsShort(u"IsCurrentVersion", &isCurrent);
        current = (isCurrent & 1) != 0;
        b_->currentFlag = current ? -1 : 0;
      }
      bool passOver = false;
      if (newer()) {
        wstr deleteId;
        row.GetColumnAsString(u"DeleteTransactionId", &deleteId);
        passOver = Recycled(deleteId);
      }
      if (!ctx_->userDataMissing && itemfs::IsSpecialFolderPath(dirName, legacy_ ? 1 : 0)) passOver = true;
      // The blank stands for "no directory" in the comparison below, which accepts it for a web's
      // own directory although display_ holds a path or "/".
      if (dirName.empty()) dirName = u" ";
      // The end of the directory's rows.
      if (!text::EqualsI(siteId, *ctx_->findSiteId)) return EndOfDirectoryRows();
      // Rows of a directory are taken to lie together, so the first foreign one ends the listing.
      // This must come before passOver is acted on, or a passed-over row of the next directory
      // would let the loop run on past the end.
      if (dirName != display_) {
        if (!(webDir && dirName == u" ")) return EndOfDirectoryRows();
        if (leafName.empty()) return EndOfDirectoryRows();
      }
      bool isPage = false;
      if (!ctx_->userDataMissing) {
        isPage = IsPageName(leafName);
        // A row with a setup path is not taken as a document below. Clearing it here is what lets
        // pages through.
        if (isPage) setupPath.clear();
      }
      b_->isPage = isPage ? 1 : 0;
      // Once the list's items have been listed, only its pages are still to come from the
      // documents table.
      if (ctx_->itemsDone && !isPage) passOver = true;
      if (legacy_ && isPage && !text::EqualsI(leafName, u"default.aspx")) passOver = true;
      const bool document = setupPath.empty() && type == kTypeDocument && !passOver && text::EqualsI(webId, firstWeb);
      if (!document) continue;
      // versionDocId names the document in the queue. Further rows with that id join it; a row
      // with another id means that the queue is complete.
      if (!ctx_->itemTree->Empty() && !text::EqualsI(id, *ctx_->versionDocId)) {
        // The queued document and its versions go first; this row is read
        // again from the resume position.
        ctx_->queuePhase = 1;
        ctx_->itemsDone = 0;
        return Go::kAgain;
      }
      if (thumbnails) continue;
      if (IsDotName(leafName)) {
        LogDotName(leafName);
        continue;
      }
      const image::RowLocation at = image::DecodedRowLocation(*decoder);
      b_->blkType = kBlkFile;
      b_->blkSubType = 2;
      b_->entryKind = type;
      b_->objSize = uint32_t(size);
      b_->objSize32 = uint32_t(size);
      b_->docLibRowId = uint32_t(docLibRowId);
      b_->blkVersion = uint32_t(uiVersion);
      b_->nextBsn = uint64_t(nextBsn);
      std::memcpy(&b_->objTime, &modified, sizeof b_->objTime);
      SetRow(at);
      if (!SetText(&DBLK::blkSiteId, siteId) || !SetText(&DBLK::blkWebId, webId) ||
          !SetText(&DBLK::blkDirName, dirName) || !SetText(&DBLK::blkBaseName, leafName) ||
          !SetText(&DBLK::blkSetupPath, setupPath) || !SetText(&DBLK::blkListId, listId) ||
          !SetText(&DBLK::blkRowId, id)) {
        ReleaseBlock();
        return Answer(status::kOutOfMemory);
      }
      row.GetColumnAsString(u"ScopeId", ctx_->findScopeId);
      // Without user data there is no version queue: current documents are handed out directly and
      // older rows are passed over.
      if (ctx_->userDataMissing) {
        if (!current) continue;
        return HandOutDocument(leafName);
      }
      if (keepsVersions() && !currentOnly()) {
        if (!QueueDocument(row, at, current, uiVersion, size, modified, docLibRowId, nextBsn, siteId, webId, id,
                           leafName, listId))
          return Answer(status::kOutOfMemory);
        // The row is only queued, so the next round comes back through Rows and reads on. The
        // queue is handed out when another document or the end of the rows is met.
        return Go::kAgain;
      }
      if (!current) continue;
      return HandOutDocument(leafName);
    }
  }

  Go HandOutDocument(wview leafName) {
    // wantsCatalog turns down pages, so the flag is taken away while it is asked and put back for
    // the caller.
    const uint32_t page = b_->isPage;
    b_->isPage = 0;
    if (wantsCatalog()) image::FileOps::BuildCatalogEntry(ctx_);
    b_->isPage = page;
    return Answer(GiveName(EngineFileName(leafName)));
  }

  // The document of a list that keeps versions, and its older versions,
  // into the queue; false without memory (the block's texts freed).
  bool QueueDocument(SqlData&, const image::RowLocation& at, bool current, int32_t uiVersion, int32_t size,
                     const SQL_TIMESTAMP_STRUCT& modified, int32_t docLibRowId, int64_t nextBsn, const wstr& siteId,
                     const wstr& webId, const wstr& id, const wstr& leafName, const wstr& listId) {
    *ctx_->findListId = listId;
    *ctx_->findSiteId = siteId;
    *ctx_->versionWebId = webId;
    *ctx_->versionDocId = id;
    *ctx_->versionDocName = leafName;
    image::DbPage* decoder = ctx_->documentsReader->RowDecoder();
    ctx_->resumeFileId = at.file;
    ctx_->resumePage = at.page;
    // The slot comes from the decoder's own position, while the queued entry records the row's
    // location in `at`.
    ctx_->resumeSlot = uint16_t(decoder->CurrentSlot());
    uint8_t time[sizeof modified];
    std::memcpy(time, &modified, sizeof time);
    GrbItemTree& tree = *ctx_->itemTree;
    int32_t st = tree.Insert(uint32_t(uiVersion), current, 0, false, at.page, at.slot, uint64_t(uint32_t(size)), time,
                             at.file, 0, nullptr, uint32_t(docLibRowId), leafName.c_str(), ctx_->findListTemplate,
                             id.c_str(), uint64_t(nextBsn));
    image::FileOps* versions = ctx_->versionsReader;
    // Either cast gives null when the reader or its client is of another kind. Then only versions
    // found in the documents table are queued.
    const auto* reader = versions ? dynamic_cast<const image::ClientTableReader*>(versions->Reader()) : nullptr;
    const auto* client = reader ? dynamic_cast<const sqlclient::ODBCClient*>(reader->Client()) : nullptr;
    // Tied to the current row so that the versions table is read once per document, not once for
    // each of its rows.
    if (st == status::kOk && current && versions && versions->RowDecoder() && client &&
        !client->HasCatalogFromMemento()) {
      uint16_t file = 0, slot = 0;
      uint32_t page = 0;
      if (GetRowLocationByGuid(*versions, id, &file, &page, &slot, kVersionsDocumentIndex) == status::kOk) {
        SqlData vrow(versions->Reader());
        // True for the first read only, which starts at the position found by the index; later
        // reads go on from where the reader stands.
        bool fromPosition = true;
        uint32_t version = 0;
        // A failed read merely ends the versions. Only a failed Insert stays in st and makes the
        // method return false.
        while (st == status::kOk &&
               GetDocumentVersionAt(*versions, id, &version, fromPosition, file, page, slot, true) == status::kOk) {
          fromPosition = false;
          int32_t vsize = 0;
          vrow.GetColumnAsInt(u"Size", &vsize);
          SQL_TIMESTAMP_STRUCT created{};
          vrow.GetColumnAsDateTime(u"TimeCreated", &created);
          uint8_t vtime[sizeof created];
          std::memcpy(vtime, &created, sizeof vtime);
          const image::RowLocation vat = image::DecodedRowLocation(*versions->RowDecoder());
          // A version takes its name, row id in the library and document id from the document, and
          // is marked as older and never current.
          st = tree.Insert(version, false, 0, true, vat.page, vat.slot, uint64_t(uint32_t(vsize)), vtime, vat.file, 0,
                           nullptr, uint32_t(docLibRowId), leafName.c_str(), ctx_->findListTemplate, id.c_str(), 0);
        }
      }
    }
    // The queue now holds what is needed, so the block is given back on success as well as on
    // failure.
    ReleaseBlock();
    return st == status::kOk;
  }

  Go EndOfDirectoryRows() {
    ReleaseBlock();
    // The resume position is kept, so after the queue is empty the reading goes on there and meets
    // the directory's end again, this time with nothing queued.
    if (!ctx_->itemTree->Empty()) {
      ctx_->queuePhase = 1;
      return Go::kAgain;
    }
    return Answer(status::kNoMoreObjects);
  }

  Go EndOfDocumentsTable() {
    ReleaseBlock();
    if (!ctx_->itemTree->Empty()) {
      ctx_->queuePhase = 1;
      // Clearing itemsDone and the resume position makes Queue answer "no more objects" once it is
      // empty. Otherwise it would go back to a table that has been read to its end.
      ctx_->itemsDone = 0;
      ctx_->resumePage = 0;
      return Go::kAgain;
    }
    return Answer(status::kNoMoreObjects);
  }

  FSYS_HAND_STRUCT* hand_;
  V2BContext* ctx_;
  DBLK* b_;
  const bool legacy_;
  const bool staged_;
  const char versionChar_;
  const wview cur_;
  const wview device_;
  wstr display_;
  int32_t dirKind_ = 0;
  int32_t answer_ = status::kNoMoreObjects;
};

}  // namespace
}  // namespace browse

int32_t SPSV2GRB_FindNextObj(FSYS_HAND_STRUCT* hand, DBLK* b) {
  itemfs::V2BContext* ctx = itemfs::V2BContextOf(hand);
  if (!ctx || !b) return status::kNoMoreObjects;
  // The wide strings built during the listing may throw when memory runs out. The caller expects a
  // status from this C entry point, so the exception is turned into one here.
  try {
    return browse::FindNext(hand, ctx, b).Run();
  } catch (const std::bad_alloc&) {
    return status::kOutOfMemory;
  }
}
