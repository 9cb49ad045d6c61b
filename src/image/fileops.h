#pragma once
// FileOps: the reader of a staged image. One FileOps is a cursor over one
// table of the staged database: it opens the image's database files and their
// page maps (once per image, into the shared PageFileSet), reads pages through
// a 64 KiB extent cache, keeps the position of a walk through the table's page
// chain (page, previous and next page, cursor page) and hands each page to its
// row decoder (DbPage). Copies of a first FileOps (the master) are further
// cursors over the same image: they share its open files and its image lock.
//
// Reading a page (GetPage) runs wholly under the image lock: the choice of
// file, the extent mapping (whose lookup cursor the copies share), the read
// and the page-id check. A page whose header carries another page id is never
// returned. The page stays valid in the extent buffer until the next GetPage
// of the same FileOps.
//
// Every chain the reader follows (the backward walk to the first data page,
// the next links of the page walk, the IAM chain) is guarded against cycles,
// so a damaged image ends a walk with kImagePageFailure instead of looping.
// Every failure of the page layer is kImagePageFailure (0xE00003D2).
//
// The first-data-page cache "\ROOTS.TXT" of the image directory remembers,
// per table (by its catalogue first page), the first data page found.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"
#include "image/dbpage.h"
#include "image/record_helpers.h"
#include "image/walk_end.h"
#include "image/spspdi_mapping.h"
#include "sqlclient/layout_client.h"
#include "sqlclient/sqlrecords.h"

namespace itemfs {
struct V2BContext;
}

namespace image {

class GuidRowIndex;
struct GuidIndexStore;
struct RootWeb;
struct TableIndexes;

// The table reader of a FileOps: what the row decoder needs, the open table's
// index record (its catalogue first page and first IAM page), and a reader
// for a further cursor over the same table.
class ImageTableReader : public TableReader {
 public:
  // The index record, null when the table has none.
  virtual const sqlclient::IndexLayout* IndexRecord() const = 0;
  // A reader for a copy of the cursor; null when it cannot be made.
  virtual std::unique_ptr<ImageTableReader> Share() const = 0;
};

// The table reader over the SQL client that holds a table's layout (its
// column list, index record, variable-column switch and version flags, as
// the catalog memento or the image's catalogue gave them). Share makes the
// client's sharing copy with a column list of its own, so that two cursors
// never decode into the same columns; the source keeps its current values.
class ClientTableReader : public ImageTableReader {
 public:
  explicit ClientTableReader(std::unique_ptr<sqlclient::LayoutClient> client) : client_(std::move(client)) {}
  sqlclient::LayoutClient* Client() const { return client_.get(); }

  ColumnLayout* ColumnList() override { return client_ ? client_->columns : nullptr; }
  bool HasVariableColumns() const override { return client_ && client_->hasVariableColumns == 1; }
  bool IsSps2003() const override { return client_ && client_->isSps2003 != 0; }
  void ClearColumnValues() override;
  int32_t ReorderKeyColumnsFirst(bool enable) override;
  int32_t KeepStoredColumns(bool enable) override;
  bool AnySiteIsHostHeader() override { return client_ && client_->AnySiteIsHostHeader(); }
  const sqlclient::IndexLayout* IndexRecord() const override { return client_ ? client_->indexes : nullptr; }
  std::unique_ptr<ImageTableReader> Share() const override;

 private:
  std::unique_ptr<sqlclient::LayoutClient> client_;
};

// A page of a database file as one key: file id in bits 32..47.
constexpr uint64_t PageKey(uint16_t file, uint32_t page) { return uint64_t{file} << 32 | page; }

// Detects that a chain of pages followed one link at a time has come back to
// a page it passed (Brent's method: a saved page moved forward at powers of
// two). A chain that loops is found within about twice its length; one that
// does not is never refused.
class ChainGuard {
 public:
  void Reset(uint64_t start) {
    saved_ = start;
    power_ = 1;
    length_ = 0;
  }
  // False when `next` closes a cycle.
  bool Step(uint64_t next) {
    if (next == saved_) return false;
    if (++length_ == power_) {
      saved_ = next;
      power_ *= 2;
      length_ = 0;
    }
    return true;
  }

 private:
  uint64_t saved_ = ~uint64_t{0};
  uint64_t power_ = 1;
  uint64_t length_ = 0;
};

class FileOps {
 public:
  static constexpr size_t kExtentBytes = kExtentSize;
  static constexpr uint32_t kFirstDataPage = 0xFFFFFFFFu;  // SeekRow: the table's first data page
  static constexpr uint16_t kBootFile = 1;
  // The job operation whose image files are listed by the job communication
  // object rather than found in the image directory.
  static constexpr uint32_t kOpFromIpc = 28;
  static constexpr uint32_t kIpcBrowse = 2;

  // The master over an engine handle and the image's page-file set (owned by
  // the handle's file system, closed by it after the master is gone).
  FileOps(FSYS_HAND_STRUCT* owner, PageFileSet* files);
  // A further cursor over the same image and table: shares the owner, the
  // page-file set and the image lock; copies the cursor; has its own extent
  // buffer, table reader (the source reader's Share) and decoders; reads the
  // boot page.
  FileOps(const FileOps& source);
  FileOps& operator=(const FileOps&) = delete;
  ~FileOps();

  // ---- the image's files (fileops_files.cpp) ---------------------------------
  // Opens the database files of every set of the image and loads their maps,
  // once per image (nothing happens when a file id is already known). 0, or
  // kImagePageFailure when the handle array cannot be allocated.
  int32_t LoadPageFileSet(PageFileSet* files);
  // The paths of the candidate database files of one set directory.
  void OpenImageFiles(wview setDirectory, std::vector<wstr>* paths);
  // The path under which a recorded path can be read now: the longest leading
  // part (cut at '\') that the handle's path-remap object knows is replaced
  // by its answer. Without a remap object, or when nothing maps, the path
  // itself. `mappedPrefix` (may be null) receives the answer that was used.
  static void RemapPath(FSYS_HAND_STRUCT* hand, wview recorded, wstr* out, wstr* mappedPrefix);
  // "\ROOTS.TXT": the first data page recorded for a catalogue first page
  // (the input when none), and recording one (an existing entry is kept).
  void LookupRootsTxt(uint16_t file, uint32_t page, uint16_t* foundFile, uint32_t* foundPage) const;
  void AppendRootsTxt(uint16_t file, uint32_t page, uint16_t foundFile, uint32_t foundPage) const;
  // The image directory of the owner handle, empty when none.
  wstr ImageDirectory() const;

  // ---- pages and the walk (fileops.cpp) ----------------------------------------
  // Makes page p of file f current (CurrentPage). 0 or kImagePageFailure.
  int32_t GetPage(uint16_t f, uint32_t p);
  // GetPage, then the row decoder takes the page with `slot` as its current
  // row and the cursor takes the page's links.
  int32_t LoadPage(uint16_t f, uint32_t p, int32_t slot);
  // Positions the cursor on a row; page kFirstDataPage is the table's first
  // data page (and starts the walk from there). File or page 0 does nothing.
  void SeekRow(uint16_t f, uint32_t p, int32_t slot);
  // Page 9 of file 1 into the row decoder, then its database version.
  int32_t ReadBootPage(int mode);
  // Loads the table's first page from its index record (else its first IAM
  // page) and takes its allocation-unit id; 0 when that id is not 0.
  int32_t LoadFirstPage();
  // Finds the first data page of the open table (see fileops.cpp).
  int32_t FindFirstDataPage();
  // The next data page of the table (the first one when none is loaded yet):
  // decoded in the row decoder, rows from slot 0. kImagePageFailure at the end.
  int32_t NextDataPage();
  // One step of the page walk to (f, p). With `nonData`, a page that is not a
  // data page is taken and reported (*nonData = true); without, it fails.
  int32_t StepPage(uint16_t f, uint32_t p, bool* nonData);
  // Why the last NextDataPage or StepPage stopped (kNone after a success).
  // A page refused as damaged, a page that cannot be read or holds another
  // page, and a loop each end the walk; none is ever passed over.
  const WalkEnd& LastWalkEnd() const { return walkEnd_; }
  // What was wrong with the last page GetPage or the row decoder refused.
  PageProblem LastPageProblem() const { return pageProblem_; }

  // ---- the table -------------------------------------------------------------------
  // Gives the cursor its table reader and makes the two decoders over it
  // (recordedLayout: the decoders take layouts recorded at backup). 0, or
  // kImagePageFailure when a decoder cannot be made (nothing is kept).
  int32_t SetTableReader(std::unique_ptr<ImageTableReader> reader, bool recordedLayout);
  ImageTableReader* Reader() const { return reader_.get(); }
  DbPage* RowDecoder() const { return rowPage_.get(); }
  DbPage* BlobDecoder() const { return blobPage_.get(); }

  // ---- indexes (table_indexes.cpp) ------------------------------------------------
  // The GUID row index of a kind over column `column` of this table: loaded
  // from its ".mem" cache, or built by scanning the table and then cached.
  // 0 when it exists (already, loaded or built) or when the table has no
  // first data page; kImagePageFailure without a row decoder or column list,
  // or for a number that is no kind. Copies made later share the index.
  int32_t BuildGuidIndex(wview column, int kind);
  // The index of a kind, null when it was not built.
  const GuidRowIndex* GuidIndex(int kind) const;
  // The attach-time indexes of this table: each loader scans the table once
  // (a second call answers 0 at once); kImagePageFailure without a row
  // decoder or column list (no index is made).
  int32_t LoadWebPartIndex();
  int32_t LoadSiteDeletion();
  int32_t LoadDocsToStreams();
  int32_t LoadAllListsPlus();
  int32_t LoadNameValuePair();
  int32_t LoadLookupRelationships();
  // EventReceivers: every row's HostId text, HostType and location, by
  // HostId, equal keys in table order.
  int32_t LoadEventReceiverIndex();
  // Webs or AllWebs: the list of the table's root webs, scanned once per
  // cursor (an image without root webs is not scanned again). Always 0.
  int32_t LoadRootWebList();
  // That list (newest first), null before it was loaded.
  const std::deque<RootWeb>* RootWebs() const;
  // Frees this FileOps' table indexes and its GUID link lists; on the
  // master also the GUID row indexes of the image.
  void ReleaseIndexes();
  const TableIndexes* Indexes() const { return indexes_.get(); }
  // For the lists table: the code of the first list of the web (its tp_WebId,
  // exactly) in list-index order titled "Donors" (3), "Assets" (1),
  // "Contacts" (4), "Issues" (6) or "Projects" (5); 0 when it has none.
  int32_t GetWebListTemplateCode(wview webId);

  // ---- the browse's cursor state and link lists (record_helpers.cpp) -----------------
  // Copies the saved position out (kSavedPositionBytes), and back in:
  // kImagePageFailure for no input.
  void SavePosition(uint8_t* out) const;
  int32_t RestorePosition(const uint8_t* in);
  // The row at (f, p, slot) becomes the start of a forward walk: the page
  // is loaded as LoadPage loads it, and NextDataPage then follows the next
  // links from there to the end of the chain (no wrap to the first data
  // page). 0 or LoadPage's status.
  int32_t StartWalkAt(uint16_t f, uint32_t p, int32_t slot);
  BrowseCursorState& Browse() { return browse_; }
  const BrowseCursorState& Browse() const { return browse_; }
  GuidLinkLists& Links() { return links_; }
  // The first link of a list out: its location and its GUID as braced
  // upper-case text (any output may be null), the link freed.
  // kNoMoreObjects, every output unchanged, when the list is empty.
  static int32_t PopGuidLink(GuidLinkList& list, uint16_t* file, uint32_t* page, uint16_t* slot, wstr* guidText);
  int32_t NextThreadReplyLink(wstr* guidText, uint16_t* file, uint32_t* page, uint16_t* slot);
  int32_t NextListItemLink(uint16_t* file, uint32_t* page, uint16_t* slot);
  int32_t NextFolderDocumentLink(uint16_t* file, uint32_t* page, uint16_t* slot);
  int32_t NextRelationshipLink(uint16_t* file, uint32_t* page, uint16_t* slot, wstr* guidText);
  void FreeListItemLinks() { links_.listItems.Free(); }
  void FreeRelationshipLinks() { links_.relationships.Free(); }
  void FreeFolderDocumentLinks() { links_.folderDocuments.Free(); }
  // An upper-case copy (GUID keys).
  static wstr ToUpper(wview s);

  // ---- state ------------------------------------------------------------------------
  const uint8_t* CurrentPage() const { return currentPage_; }
  uint32_t CurrentPageId() const { return currentPageId_; }
  uint16_t FirstDataFile() const { return firstDataFile_; }
  uint32_t FirstDataPageId() const { return firstDataPage_; }
  void ClearFirstDataPage() {
    firstDataFile_ = 0;
    firstDataPage_ = 0;
  }
  uint32_t PrevPage() const { return prevPage_; }
  uint16_t PrevFile() const { return prevFile_; }
  uint32_t NextPage() const { return nextPage_; }
  uint16_t NextFile() const { return nextFile_; }
  uint32_t CursorPage() const { return cursorPage_; }
  bool PageLoaded() const { return pageLoaded_; }
  bool Restart() const { return restart_; }
  bool IsCopy() const { return copy_; }
  const FileOps* Master() const { return master_; }
  uint32_t AllocationUnit() const { return allocUnit_; }
  void SetAllocationUnit(uint32_t id) { allocUnit_ = id; }
  uint16_t DatabaseVersion() const { return dbVersion_; }
  bool IsSps2003() const { return sps2003_; }
  // The name of the table being opened or read.
  const wstr& TableName() const { return tableName_; }
  void SetTableName(wview name) { tableName_.assign(name); }
  void SetSps2003(bool on) { sps2003_ = on; }
  void SetLargeValueOptions(uint8_t a, uint8_t b);
  FSYS_HAND_STRUCT* Owner() const { return owner_; }
  PageFileSet* Files() const { return files_; }
  // How many FileOps share this one's image lock (tests).
  long ImageLockUsers() const { return imageLock_.use_count(); }

  // The catalog entry of the browse's current item into ctx->catalogText, by
  // its list's findListTemplate and findListBaseType (browse/catalog_xml.cpp;
  // called on a cursor, which it does not read). 0, kImagePageFailure when
  // the entry cannot be written, kOutOfMemory; the text stays empty on failure.
  static int32_t BuildCatalogEntry(itemfs::V2BContext* ctx);

 private:
  // The current page into the row decoder; false when it is refused.
  bool DecodeCurrent();
  // The page the row decoder holds becomes the cursor's position.
  void TakeDecodedLinks(uint16_t file);
  // The allocation-unit id of a page, 0 when it cannot be read.
  uint32_t UnitOf(uint16_t f, uint32_t p);
  bool BackWalk(uint16_t f, uint32_t p, uint32_t iamUnit);
  bool SearchIam(uint16_t f, uint32_t p, uint32_t iamUnit);
  int32_t StepForward(uint16_t f, uint32_t p, bool* nonData);
  int32_t StepBackPass(uint16_t f, uint32_t p, bool* nonData);
  // The stepped-to page in the row decoder: its type test and links.
  int32_t TakeStep(uint16_t f, uint32_t p, bool* nonData, bool backPass);
  // Records why the walk stopped and answers kImagePageFailure.
  int32_t StopWalk(WalkStop stop, PageProblem problem, uint16_t f, uint32_t p);

  FSYS_HAND_STRUCT* owner_ = nullptr;
  PageFileSet* files_ = nullptr;
  platform::HANDLE cachedFile_ = platform::INVALID_HANDLE_VALUE;
  std::shared_ptr<std::mutex> imageLock_;
  std::unique_ptr<ImageTableReader> reader_;
  std::unique_ptr<DbPage> rowPage_;
  std::unique_ptr<DbPage> blobPage_;
  const uint8_t* currentPage_ = nullptr;
  // On a page boundary of its own: the kernel copies into it at full speed.
  struct FreeBytes {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], FreeBytes> extent_;
  // Page ids held in the extent buffer; first = -1 when nothing is cached.
  int64_t firstHeld_ = -1;
  int64_t lastHeld_ = -1;
  uint32_t currentPageId_ = 0;
  uint16_t firstDataFile_ = 0;
  uint32_t firstDataPage_ = 0;
  uint32_t prevPage_ = 0;
  uint16_t prevFile_ = 0;
  uint32_t nextPage_ = 0;
  uint16_t nextFile_ = 0;
  uint32_t cursorPage_ = 0;
  uint16_t cursorFile_ = 0;
  bool pageLoaded_ = false;  // pass 1 of the walk: following next links
  bool restart_ = false;     // a position set by SeekRow or construction
  bool sps2003_ = false;
  bool copy_ = false;
  bool backPassStarted_ = false;  // pass 2 has walked back to the chain's head
  const FileOps* master_ = nullptr;
  uint32_t allocUnit_ = 0;
  uint16_t dbVersion_ = 0;
  wstr tableName_;
  uint8_t largeOptionA_ = 0;
  uint8_t largeOptionB_ = 0;
  ChainGuard walkGuard_;
  WalkEnd walkEnd_;
  WalkEnd searchBreak_;  // what broke the last first-data-page search
  PageProblem pageProblem_ = PageProblem::kNone;
  std::shared_ptr<GuidIndexStore> guidIndexes_;  // shared with the copies
  std::unique_ptr<TableIndexes> indexes_;
  BrowseCursorState browse_;
  GuidLinkLists links_;
};

}  // namespace image
