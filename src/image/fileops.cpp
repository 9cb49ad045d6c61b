// FileOps: the extent cache, GetPage, the cursor and the page walk.
//
// The walk over a table's page chain has two passes. Pass 1 (page-loaded
// flag set) starts at the table's first data page and follows next links;
// the page with no next page clears the flag. NextDataPage ends there. Pass 2
// (reached through StepPage alone) covers the pages in front of the first
// data page: its first step walks back from the last previous link to the
// chain's head, later steps go forward from the head (each step leaves the
// page's next link in the previous-link fields) until the first data page is
// reached again.
#include "image/fileops.h"

#include <cstdlib>
#include <new>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "image/table_indexes.h"

namespace image {

namespace {

constexpr const char* kSource = "image\\FileOps";
using pagefmt::PageView;

// The extent buffer, on a page boundary (nullptr when memory runs out).
uint8_t* NewExtentBuffer() { return static_cast<uint8_t*>(std::aligned_alloc(4096, FileOps::kExtentBytes)); }

uint16_t FileIdOfRecord(uint32_t f) { return f <= 0xFFFF ? static_cast<uint16_t>(f) : 0; }

}  // namespace

void FileOps::FreeBytes::operator()(uint8_t* p) const { std::free(p); }

FileOps::FileOps(FSYS_HAND_STRUCT* owner, PageFileSet* files) : owner_(owner), files_(files), restart_(true) {
  try {
    imageLock_ = std::make_shared<std::mutex>();
    guidIndexes_ = std::make_shared<GuidIndexStore>();
  } catch (...) {
    imageLock_.reset();  // GetPage refuses every page without a lock
  }
  extent_.reset(NewExtentBuffer());
}

FileOps::FileOps(const FileOps& s)
    : owner_(s.owner_),
      files_(s.files_),
      imageLock_(s.imageLock_),
      firstDataFile_(s.firstDataFile_),
      firstDataPage_(s.firstDataPage_),
      prevPage_(s.prevPage_),
      prevFile_(s.prevFile_),
      nextPage_(s.nextPage_),
      nextFile_(s.nextFile_),
      cursorPage_(s.cursorPage_),
      cursorFile_(s.cursorFile_),
      pageLoaded_(true),
      restart_(true),
      sps2003_(s.sps2003_),
      copy_(true),
      master_(&s),
      allocUnit_(s.allocUnit_),
      dbVersion_(s.dbVersion_),
      tableName_(s.tableName_),
      largeOptionA_(s.largeOptionA_),
      largeOptionB_(s.largeOptionB_),
      guidIndexes_(s.guidIndexes_) {
  walkGuard_.Reset(PageKey(cursorFile_, cursorPage_));
  extent_.reset(NewExtentBuffer());
  if (s.reader_) {
    std::unique_ptr<ImageTableReader> reader = s.reader_->Share();
    // The decoders take the source's layout choice; layouts recorded at
    // backup when the source has no decoder.
    bool recorded = s.rowPage_ ? s.rowPage_->RecordedLayout() : true;
    if (reader) SetTableReader(std::move(reader), recorded);
  }
  ReadBootPage(0);
}

FileOps::~FileOps() {
  // The decoders free the value pieces they made in the reader's columns, so
  // they go first.
  blobPage_.reset();
  rowPage_.reset();
  reader_.reset();
}

int32_t FileOps::SetTableReader(std::unique_ptr<ImageTableReader> reader, bool recordedLayout) {
  blobPage_.reset();
  rowPage_.reset();
  reader_.reset();
  if (!reader) return status::kImagePageFailure;
  std::unique_ptr<DbPage> row(new (std::nothrow) DbPage(reader.get()));
  std::unique_ptr<DbPage> blob(row ? new (std::nothrow) DbPage(reader.get()) : nullptr);
  if (!row || !blob) return status::kImagePageFailure;  // reader and decoders are dropped
  for (DbPage* d : {row.get(), blob.get()}) {
    d->SetRecordedLayout(recordedLayout);
    d->SetLargeValueOptions(largeOptionA_, largeOptionB_);
    d->SetDatabaseVersion(dbVersion_);
  }
  reader_ = std::move(reader);
  rowPage_ = std::move(row);
  blobPage_ = std::move(blob);
  return status::kOk;
}

void FileOps::SetLargeValueOptions(uint8_t a, uint8_t b) {
  largeOptionA_ = a;
  largeOptionB_ = b;
  for (DbPage* d : {rowPage_.get(), blobPage_.get()})
    if (d) d->SetLargeValueOptions(a, b);
}

// ---- reading pages ------------------------------------------------------------------

int32_t FileOps::GetPage(uint16_t f, uint32_t p) {
  currentPage_ = nullptr;
  pageProblem_ = PageProblem::kUnreadable;
  if (!files_ || !extent_ || !imageLock_) return status::kImagePageFailure;
  std::lock_guard<std::mutex> lock(*imageLock_);
  platform::HANDLE h = files_->FindFileForPage(f, p);
  if (!platform::IsValidHandle(h)) return status::kImagePageFailure;
  if (firstHeld_ < 0 || h != cachedFile_ || p < firstHeld_ || p > lastHeld_) {
    // The row decoder reads its page in the extent buffer: it keeps a copy.
    if (rowPage_) rowPage_->DetachPage(extent_.get(), kExtentBytes);
    uint32_t first = p - p % kPagesPerExtent;
    uint32_t target = files_->MapExtent(first / kPagesPerExtent);
    uint64_t offset = uint64_t{target} * kExtentBytes;
    platform::OVERLAPPED at;
    platform::SetOverlappedOffset(&at, offset);
    uint32_t got = 0;
    if (platform::ReadFile(h, extent_.get(), kExtentBytes, &got, &at)) {
      cachedFile_ = h;
    } else {
      QD_Zprintf_2(kSource, 0, "OffSet is %I64d", static_cast<long long>(offset));
      QD_Zprintf_2(kSource, 0,
                   "ReadFile FAILED !!, NumberofBytesRead %d, CursorPos.LowPart %d CursorPos.HighPart %d",
                   static_cast<int>(got), static_cast<int>(static_cast<uint32_t>(offset)),
                   static_cast<int>(offset >> 32));
    }
    firstHeld_ = first;
    lastHeld_ = int64_t{first} + got / kPageSize - 1;
  }
  if (p < firstHeld_ || p > lastHeld_) return status::kImagePageFailure;
  const uint8_t* page = extent_.get() + (p - static_cast<uint32_t>(firstHeld_)) * size_t{kPageSize};
  uint32_t found = PageView{page, kPageSize}.PageId();
  if (found != p) {
    QD_Zprintf_2(kSource, 0, "GetPage got wrong page.  looking for %x, found %x", p, found);
    firstHeld_ = -1;  // read the extent again next time
    pageProblem_ = PageProblem::kWrongPage;
    return status::kImagePageFailure;
  }
  pageProblem_ = PageProblem::kNone;
  currentPage_ = page;
  currentPageId_ = p;
  return status::kOk;
}

bool FileOps::DecodeCurrent() {
  if (!rowPage_ || !currentPage_) return false;
  // The page is read in the extent buffer, which changes only in GetPage,
  // and GetPage has the decoder take a copy first.
  bool taken = rowPage_->BorrowPage(currentPage_);
  pageProblem_ = ProblemOf(rowPage_->PageFault());
  return taken;
}

int32_t FileOps::StopWalk(WalkStop stop, PageProblem problem, uint16_t f, uint32_t p) {
  walkEnd_ = {stop, problem, f, p};
  if (stop != WalkStop::kEndOfChain) {
    QD_Zprintf_2(kSource, 0, "The page walk stops at %04x:%08x: %s", f, p, WalkEndText(walkEnd_));
  }
  return status::kImagePageFailure;
}

void FileOps::TakeDecodedLinks(uint16_t file) {
  PageView h = rowPage_->Header();
  prevPage_ = h.PrevPage();
  prevFile_ = h.PrevFile();
  nextPage_ = h.NextPage();
  nextFile_ = h.NextFile();
  cursorPage_ = h.PageId();
  cursorFile_ = file;
}

uint32_t FileOps::UnitOf(uint16_t f, uint32_t p) {
  if (GetPage(f, p) != status::kOk) return 0;
  return PageView{currentPage_, kPageSize}.AllocUnit();
}

int32_t FileOps::LoadPage(uint16_t f, uint32_t p, int32_t slot) {
  int32_t st = GetPage(f, p);
  if (st != status::kOk) return st;
  if (!DecodeCurrent()) return status::kImagePageFailure;
  rowPage_->SetCurrentSlot(slot);
  TakeDecodedLinks(f);
  walkGuard_.Reset(PageKey(f, p));
  return status::kOk;
}

void FileOps::SeekRow(uint16_t f, uint32_t p, int32_t slot) {
  if (p == kFirstDataPage) {
    f = firstDataFile_;
    p = firstDataPage_;
    pageLoaded_ = true;
    backPassStarted_ = false;
  }
  if (f == 0 || p == 0) return;
  restart_ = true;
  if (GetPage(f, p) != status::kOk || !DecodeCurrent()) return;
  rowPage_->SetCurrentSlot(slot);
  TakeDecodedLinks(f);
  walkGuard_.Reset(PageKey(f, p));
}

int32_t FileOps::ReadBootPage(int mode) {
  int32_t st = GetPage(kBootFile, pagefmt::kBootPageId);
  if (st != status::kOk) return st;
  if (!DecodeCurrent()) return status::kImagePageFailure;
  rowPage_->ReadDatabaseVersion(mode);
  dbVersion_ = rowPage_->DatabaseVersion();
  if (blobPage_) blobPage_->SetDatabaseVersion(dbVersion_);
  return status::kOk;
}

int32_t FileOps::LoadFirstPage() {
  const sqlclient::IndexLayout* index = reader_ ? reader_->IndexRecord() : nullptr;
  if (!index) return status::kImagePageFailure;
  auto load = [this](uint32_t file, uint32_t page) {
    uint16_t f = FileIdOfRecord(file);
    if (page == 0 || GetPage(f, page) != status::kOk || !DecodeCurrent()) return false;
    TakeDecodedLinks(f);
    walkGuard_.Reset(PageKey(f, page));
    allocUnit_ = rowPage_->Header().AllocUnit();
    return allocUnit_ != 0;
  };
  if (load(index->firstFile, index->firstPage)) return status::kOk;
  if (load(index->firstIamFile, index->firstIamPage)) return status::kOk;
  return status::kImagePageFailure;
}

// ---- the first data page -------------------------------------------------------------
//
// The catalogue's first page of a table (or the page "\ROOTS.TXT" recorded
// for it) is a start; so are the single-page slots of the table's IAM pages
// and the first allocated extent of the first IAM page that has one. From a
// start the walk goes back through previous links: data pages make the
// result, the walk ends at the chain's head, at a page that cannot be read,
// and at a non-data page of another allocation unit (which never becomes the
// result).

bool FileOps::BackWalk(uint16_t f, uint32_t p, uint32_t iamUnit) {
  ChainGuard guard;
  guard.Reset(PageKey(f, p));
  bool found = false;
  // Page 0 is a file's header page, never a table's page (0 stands for
  // "none" in every link and in the first data page).
  for (bool start = true; p != 0; start = false) {
    if (GetPage(f, p) != status::kOk) {
      // A previous link to a page that is not there: the chain in front of
      // the result is broken, and the result is not the table's first page.
      if (!start && found) searchBreak_ = {WalkStop::kBadPage, pageProblem_, f, p};
      break;
    }
    PageView h{currentPage_, kPageSize};
    if (h.Type() == pagefmt::kTypeData) {
      found = true;
      firstDataFile_ = f;
      firstDataPage_ = p;
    } else if (h.AllocUnit() != iamUnit) {
      break;
    }
    uint32_t prev = h.PrevPage();
    uint16_t prevFile = h.PrevFile();
    if (prev == 0) break;
    if (!guard.Step(PageKey(prevFile, prev))) {
      QD_Zprintf_2(kSource, 0, "Previous links loop at %04x:%08x", prevFile, prev);
      if (found) searchBreak_ = {WalkStop::kLoop, PageProblem::kNone, prevFile, prev};
      break;
    }
    f = prevFile;
    p = prev;
  }
  return found;
}

bool FileOps::SearchIam(uint16_t f, uint32_t p, uint32_t iamUnit) {
  ChainGuard guard;
  guard.Reset(PageKey(f, p));
  uint64_t base = 0;  // pages covered by the IAM pages passed so far
  while (p != 0) {
    if (GetPage(f, p) != status::kOk || !DecodeCurrent()) {
      // An IAM page the chain names that cannot be taken.
      searchBreak_ = {WalkStop::kBadPage, pageProblem_, f, p};
      return false;
    }
    // The IAM page stays in the row decoder's copy while the walks read
    // other pages through the extent buffer.
    DbPage& iam = *rowPage_;
    iam.ReadIamSinglePages();
    for (int i = 0; i < static_cast<int>(pagefmt::kIamSinglePageSlots); ++i) {
      int64_t single = iam.GetIamSinglePage(i);
      if (single < 0) continue;
      if (BackWalk(f, static_cast<uint32_t>(single), iamUnit)) return true;
    }
    int32_t offset = iam.FirstExtentFromIam();
    if (offset >= 0) {
      uint64_t start = base + static_cast<uint64_t>(offset);
      return start <= UINT32_MAX && BackWalk(f, static_cast<uint32_t>(start), iamUnit);
    }
    base += static_cast<uint64_t>(-static_cast<int64_t>(offset));
    PageView h = iam.Header();
    uint16_t nextFile = h.NextFile();
    uint32_t next = h.NextPage();
    if (next == 0) return false;
    if (!guard.Step(PageKey(nextFile, next))) {
      QD_Zprintf_2(kSource, 0, "IAM chain loops at %04x:%08x", nextFile, next);
      return false;
    }
    f = nextFile;
    p = next;
  }
  return false;
}

int32_t FileOps::FindFirstDataPage() {
  const sqlclient::IndexLayout* index = reader_ ? reader_->IndexRecord() : nullptr;
  if (!index) return status::kImagePageFailure;
  const uint16_t catFile = FileIdOfRecord(index->firstFile);
  const uint32_t catPage = index->firstPage;
  const uint16_t iamFile = FileIdOfRecord(index->firstIamFile);
  const uint32_t iamPage = index->firstIamPage;

  searchBreak_ = {};
  uint16_t startFile = catFile;
  uint32_t startPage = catPage;
  LookupRootsTxt(catFile, catPage, &startFile, &startPage);
  firstDataFile_ = startFile;
  firstDataPage_ = startPage;

  // A start taken from "\ROOTS.TXT" is walked with an IAM id of 0; the
  // catalogue's own first page only when it belongs to the table's IAM.
  uint32_t iamUnit = 0;
  bool walk = true;
  if (startFile == catFile && startPage == catPage) {
    uint32_t startUnit = UnitOf(startFile, startPage);
    // The catalogue names this page as the table's first: it must be there.
    if (startPage != 0 && startUnit == 0 && pageProblem_ != PageProblem::kNone) {
      searchBreak_ = {WalkStop::kBadPage, pageProblem_, startFile, startPage};
    }
    iamUnit = UnitOf(iamFile, iamPage);
    walk = startUnit != 0 && startUnit == iamUnit;
  }
  bool found = walk && BackWalk(startFile, startPage, iamUnit);
  if (!found) {
    WalkEnd before = searchBreak_;
    found = SearchIam(iamFile, iamPage, iamUnit);
    if (searchBreak_.stop == WalkStop::kNone) searchBreak_ = before;
  }
  if (!found) ClearFirstDataPage();
  AppendRootsTxt(catFile, catPage, firstDataFile_, firstDataPage_);
  return found ? status::kOk : status::kImagePageFailure;
}

// ---- the page walk --------------------------------------------------------------------

int32_t FileOps::NextDataPage() {
  walkEnd_ = {};
  if (firstDataPage_ == 0) {
    int32_t st = FindFirstDataPage();
    // A damaged page or a loop in front of the first page found means that
    // the table's first rows cannot be read: the walk stops there.
    if (searchBreak_.stop != WalkStop::kNone) {
      return StopWalk(searchBreak_.stop, searchBreak_.problem, searchBreak_.file, searchBreak_.page);
    }
    if (st != status::kOk) return StopWalk(WalkStop::kEndOfChain, PageProblem::kNone, 0, 0);
    if (GetPage(firstDataFile_, firstDataPage_) != status::kOk || !DecodeCurrent()) {
      return StopWalk(WalkStop::kBadPage, pageProblem_, firstDataFile_, firstDataPage_);
    }
    rowPage_->SetCurrentSlot(0);
    TakeDecodedLinks(firstDataFile_);
    allocUnit_ = rowPage_->Header().AllocUnit();
    pageLoaded_ = true;
    backPassStarted_ = false;
    walkGuard_.Reset(PageKey(firstDataFile_, firstDataPage_));
    return status::kOk;
  }
  for (;;) {
    if (!rowPage_) return StopWalk(WalkStop::kBadPage, PageProblem::kUnreadable, 0, 0);
    PageView h = rowPage_->Header();
    nextPage_ = h.NextPage();
    nextFile_ = h.NextFile();
    prevPage_ = h.PrevPage();
    prevFile_ = h.PrevFile();
    allocUnit_ = h.AllocUnit();
    if (!pageLoaded_ || (nextPage_ == 0 && prevPage_ == 0)) {
      return StopWalk(WalkStop::kEndOfChain, PageProblem::kNone, 0, 0);
    }
    bool nonData = false;
    int32_t st = StepPage(nextFile_, nextPage_, &nonData);
    if (st != status::kOk) return st;
    if (!nonData) {
      rowPage_->SetCurrentSlot(0);
      return status::kOk;
    }
  }
}

int32_t FileOps::StepPage(uint16_t f, uint32_t p, bool* nonData) {
  if (nonData) *nonData = false;
  walkEnd_ = {};
  if (!rowPage_) return StopWalk(WalkStop::kBadPage, PageProblem::kUnreadable, f, p);
  return pageLoaded_ ? StepForward(f, p, nonData) : StepBackPass(f, p, nonData);
}

int32_t FileOps::StepForward(uint16_t f, uint32_t p, bool* nonData) {
  // A walk that starts on the last page wraps to the first data page, once;
  // a walk that stands on the first data page has nowhere to wrap to.
  bool onFirst = cursorFile_ == firstDataFile_ && cursorPage_ == firstDataPage_;
  if (p == 0 && restart_ && firstDataPage_ != 0 && !onFirst) {
    f = firstDataFile_;
    p = firstDataPage_;
    walkGuard_.Reset(PageKey(f, p));
  } else if (p == 0) {
    return StopWalk(WalkStop::kEndOfChain, PageProblem::kNone, 0, 0);  // no page: the end of the chain
  } else if (!walkGuard_.Step(PageKey(f, p))) {
    QD_Zprintf_2(kSource, 0, "Next links loop at %04x:%08x", f, p);
    return StopWalk(WalkStop::kLoop, PageProblem::kNone, f, p);
  }
  if (GetPage(f, p) != status::kOk) return StopWalk(WalkStop::kBadPage, pageProblem_, f, p);
  return TakeStep(f, p, nonData, false);
}

int32_t FileOps::StepBackPass(uint16_t f, uint32_t p, bool* nonData) {
  if (!backPassStarted_) {
    // Back from the last previous link to the head of the chain.
    f = prevFile_;
    p = prevPage_;
    if (p == 0) return StopWalk(WalkStop::kEndOfChain, PageProblem::kNone, 0, 0);
    ChainGuard guard;
    guard.Reset(PageKey(f, p));
    for (;;) {
      if (f == 0 || GetPage(f, p) != status::kOk) return StopWalk(WalkStop::kBadPage, pageProblem_, f, p);
      PageView h{currentPage_, kPageSize};
      uint32_t prev = h.PrevPage();
      uint16_t prevFile = h.PrevFile();
      if (prev == 0) break;
      if (!guard.Step(PageKey(prevFile, prev))) {
        QD_Zprintf_2(kSource, 0, "Previous links loop at %04x:%08x", prevFile, prev);
        return StopWalk(WalkStop::kLoop, PageProblem::kNone, prevFile, prev);
      }
      f = prevFile;
      p = prev;
    }
    backPassStarted_ = true;
    walkGuard_.Reset(PageKey(f, p));
  } else {
    if (f == 0 || p == 0) return StopWalk(WalkStop::kEndOfChain, PageProblem::kNone, 0, 0);
    if (p == cursorPage_ || !walkGuard_.Step(PageKey(f, p))) {
      QD_Zprintf_2(kSource, 0, "Next links loop at %04x:%08x", f, p);
      return StopWalk(WalkStop::kLoop, PageProblem::kNone, f, p);
    }
    if (GetPage(f, p) != status::kOk) return StopWalk(WalkStop::kBadPage, pageProblem_, f, p);
  }
  if (f == firstDataFile_ && p == firstDataPage_) {
    restart_ = false;  // every page in front of the first data page was covered
    return StopWalk(WalkStop::kEndOfChain, PageProblem::kNone, 0, 0);
  }
  return TakeStep(f, p, nonData, true);
}

int32_t FileOps::TakeStep(uint16_t f, uint32_t p, bool* nonData, bool backPass) {
  // A page the decoder refuses as damaged ends the walk: neither its rows
  // nor its links can be trusted.
  if (!DecodeCurrent()) return StopWalk(WalkStop::kBadPage, pageProblem_, f, p);
  PageView h = rowPage_->Header();
  if (h.Type() != pagefmt::kTypeData) {
    if (!nonData) return StopWalk(WalkStop::kBadPage, PageProblem::kNotData, f, p);
    *nonData = true;
  }
  TakeDecodedLinks(f);
  cursorPage_ = p;
  if (backPass) {
    prevPage_ = h.NextPage();
    prevFile_ = h.NextFile();
  } else if (h.NextPage() == 0) {
    pageLoaded_ = false;  // the end of the chain: pass 1 is over
  }
  restart_ = false;
  return status::kOk;
}

}  // namespace image
