// The image reader's page layer: the extent cache and its page-id check, the
// image's database files and maps, path remapping, "\ROOTS.TXT", the search
// for a table's first data page, the page walk and its cycle guards, cursor
// copies, and the data pages of real SQL Server files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "engine/pellcore/engine_side.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/staged_image_format.h"
#include "platform/file.h"
#include "sqlclient/odbcclient.h"
#include "support/log_capture.h"
#include "support/page_builder.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using image::FileOps;
using namespace testsupport;
using namespace pagefmt;

constexpr int32_t kD2 = status::kImagePageFailure;
constexpr uint32_t kUnit = 0x10F;  // the allocation unit of the test table
constexpr uint32_t kCreate = 0x4;

using Log = testsupport::LogCapture;

// The table reader of the tests: one column (id int), the index record, and
// a count of the readers made for copies.
struct TableState {
  LayoutReader layout;
  sqlclient::IndexLayout index{};
  bool hasIndex = true;
  int shares = 0;
  TableState() { layout.AddFixed(u"id", sqltype::kInt, 4, 4, 0); }
  void Index(uint32_t firstPage, uint32_t firstIam) {
    index.firstFile = firstPage ? 1 : 0;
    index.firstPage = firstPage;
    index.firstIamFile = firstIam ? 1 : 0;
    index.firstIamPage = firstIam;
  }
  int32_t Id() {
    Bytes v = layout.Value(u"id");
    return v.size() == 4 ? static_cast<int32_t>(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24) : -1;
  }
};

class TestReader : public image::ImageTableReader {
 public:
  explicit TestReader(std::shared_ptr<TableState> s) : s_(std::move(s)) {}
  image::ColumnLayout* ColumnList() override { return s_->layout.ColumnList(); }
  bool HasVariableColumns() const override { return s_->layout.HasVariableColumns(); }
  bool IsSps2003() const override { return s_->layout.IsSps2003(); }
  void ClearColumnValues() override { s_->layout.ClearColumnValues(); }
  int32_t ReorderKeyColumnsFirst(bool on) override { return s_->layout.ReorderKeyColumnsFirst(on); }
  int32_t KeepStoredColumns(bool on) override { return s_->layout.KeepStoredColumns(on); }
  bool AnySiteIsHostHeader() override { return s_->layout.AnySiteIsHostHeader(); }
  const sqlclient::IndexLayout* IndexRecord() const override { return s_->hasIndex ? &s_->index : nullptr; }
  std::unique_ptr<image::ImageTableReader> Share() const override {
    ++s_->shares;
    return std::make_unique<TestReader>(s_);
  }

 private:
  std::shared_ptr<TableState> s_;
};

// A data page of the test table with `rows` rows (ids id*100, id*100+1...)
// and its chain links, or a page of another type.
Bytes ChainPage(uint32_t id, uint32_t prev, uint32_t next, uint8_t type = kTypeData, uint32_t unit = kUnit,
                int rows = 2) {
  PageBuilder b(id, type);
  for (int r = 0; r < rows; ++r) b.Add(RecordBuilder().Fixed<int32_t>(static_cast<int32_t>(id * 100 + r)).Columns(1).Build());
  b.Set32(kOffPrevPage, prev).Set16(kOffPrevFile, prev ? 1 : 0);
  b.Set32(kOffNextPage, next).Set16(kOffNextFile, next ? 1 : 0);
  b.Set32(kOffAllocUnit, unit);
  return b.Build();
}

// An IAM page: its single-page slots and the extent bitmap of its interval.
Bytes IamPage(uint32_t id, uint32_t unit, const std::vector<uint32_t>& singles, const Bytes& bitmap,
              uint32_t next = 0) {
  PageBuilder b(id, kTypeIam);
  b.Add(RecordBuilder().FixedBytes(Bytes(90, 0)).Columns(0).Build());  // header record, fixed part 94
  for (size_t i = 0; i < singles.size(); ++i) {
    b.Set32(kOffIamSinglePages + kIamSlotSize * i, singles[i]);
    b.Set16(kOffIamSinglePages + kIamSlotSize * i + kIamSlotOffFile, singles[i] ? 1 : 0);
  }
  b.Add(RecordBuilder().FixedBytes(bitmap).Columns(0).Build());
  b.Set32(kOffAllocUnit, unit).Set32(kOffNextPage, next).Set16(kOffNextFile, next ? 1 : 0);
  return b.Build();
}

// A staged image of one database file (file id 1) in the page-image layout,
// in a fresh directory, opened as the reader's page-file set with the
// identity map. The owner handle names the directory as the image directory.
class Image {
 public:
  explicit Image(const std::string& tag) : dir_(MakeTempDir(tag)), path_(dir_ + "/db.MDF") {
    dir16_ = text::FromUtf8(dir_);
    dle_.staging_location = dir16_.data();
    hand_.dle = &dle_;
    Put(BootPage(655, 655));
  }
  ~Image() {
    set_.Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Writes a page at its own id's place, or at page position `at`.
  void Put(const Bytes& page, int64_t at = -1) {
    uint64_t pos = at >= 0 ? static_cast<uint64_t>(at) : PageView{page.data(), page.size()}.PageId();
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, page.data(), page.size(), static_cast<off_t>(pos * kPageSize)),
              static_cast<ssize_t>(page.size()));
    ::close(fd);
  }
  void Truncate(uint64_t bytes) { std::filesystem::resize_file(path_, bytes); }
  image::PageFileSet* Open() {
    if (!set_.handles.empty()) return &set_;
    set_.handles.assign(image::kFileIdSlots, nullptr);
    set_.handles[1] = platform::CreateFileW(text::FromUtf8(path_).c_str(), platform::GENERIC_READ,
                                            platform::FILE_SHARE_READ, nullptr, platform::OPEN_EXISTING, 0, nullptr);
    set_.highest_file_id = 1;
    return &set_;
  }
  // A master over the image with the test table open.
  std::unique_ptr<FileOps> Table(const std::shared_ptr<TableState>& table, bool recorded = true) {
    auto ops = std::make_unique<FileOps>(&hand_, Open());
    EXPECT_EQ(ops->SetTableReader(std::make_unique<TestReader>(table), recorded), status::kOk);
    return ops;
  }
  std::string Roots() const {
    std::ifstream f(dir_ + "/ROOTS.TXT", std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::u16string t;
    for (size_t i = 0; i + 1 < b.size(); i += 2) t.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
    return text::ToUtf8(t);
  }
  void WriteRoots(std::u16string_view t) {
    std::ofstream f(dir_ + "/ROOTS.TXT", std::ios::binary);
    for (char16_t c : t) f.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    f.put(0).put(0);
  }
  FSYS_HAND_STRUCT* hand() { return &hand_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, path_;
  std::u16string dir16_;
  GENERIC_DLE dle_{};
  FSYS_HAND_STRUCT hand_{};
  image::PageFileSet set_;
};

PageView View(const FileOps& ops) { return PageView{ops.CurrentPage(), kPageSize}; }

// The ids of the rows of the current page, from the row decoder.
std::vector<int32_t> Rows(FileOps& ops, TableState& t) {
  std::vector<int32_t> ids;
  while (ops.RowDecoder()->GetRow(image::DbPage::kAllColumns) == status::kOk) ids.push_back(t.Id());
  return ids;
}

// Walks the table with NextDataPage: the pages visited, in order.
std::vector<uint32_t> Walk(FileOps& ops, size_t limit = 100) {
  std::vector<uint32_t> pages;
  while (pages.size() < limit && ops.NextDataPage() == status::kOk) pages.push_back(ops.CursorPage());
  return pages;
}

// ---- reading pages ------------------------------------------------------------------

TEST(FileOpsPages, AWholeExtentIsReadOnceAndServedFromTheCache) {
  Image img("fo-cache");
  for (uint32_t p = 8; p < 24; ++p) img.Put(ChainPage(p, 0, 0));
  FileOps ops(img.hand(), img.Open());
  // Page 9 lies in the extent at offset 65,536, as its second page.
  ASSERT_EQ(ops.GetPage(1, 9), status::kOk);
  EXPECT_EQ(ops.CurrentPageId(), 9u);
  EXPECT_EQ(View(ops).PageId(), 9u);
  Bytes page9 = ChainPage(9, 0, 0);
  EXPECT_TRUE(std::equal(page9.begin(), page9.end(), ops.CurrentPage()));
  // Pages of the same extent come from the buffer: a change on disk is not seen.
  img.Put(ChainPage(10, 0, 0, kTypeIndex));
  ASSERT_EQ(ops.GetPage(1, 10), status::kOk);
  EXPECT_EQ(View(ops).Type(), kTypeData);
  // The next extent is read when asked for.
  img.Put(ChainPage(17, 0, 0, kTypeIndex));
  ASSERT_EQ(ops.GetPage(1, 17), status::kOk);
  EXPECT_EQ(View(ops).Type(), kTypeIndex);
  // Unknown files and pages outside the file are refused.
  EXPECT_EQ(ops.GetPage(2, 9), kD2);
  EXPECT_EQ(ops.GetPage(0, 9), kD2);
  EXPECT_EQ(ops.GetPage(1, 4000), kD2);
  EXPECT_EQ(ops.CurrentPage(), nullptr);
}

TEST(FileOpsPages, AShortLastExtentServesOnlyItsWholePages) {
  Image img("fo-short");
  for (uint32_t p = 8; p < 16; ++p) img.Put(ChainPage(p, 0, 0));
  img.Truncate(8 * kPageSize + 24576 + 100);  // three whole pages and a piece of the fourth
  FileOps ops(img.hand(), img.Open());
  for (uint32_t p = 8; p < 16; ++p) EXPECT_EQ(ops.GetPage(1, p), p <= 10 ? status::kOk : kD2) << "page " << p;
}

TEST(FileOpsPages, APageWithAnotherIdIsRefusedAndReadAgainNextTime) {
  Image img("fo-wrong");
  for (uint32_t p = 8; p < 16; ++p) img.Put(ChainPage(p, 0, 0));
  img.Put(ChainPage(0x63, 0, 0), 12);  // an unwritten region holds another page
  FileOps ops(img.hand(), img.Open());
  Log log;
  EXPECT_EQ(ops.GetPage(1, 12), kD2);
  EXPECT_TRUE(log.Has("GetPage got wrong page.  looking for c, found 63"));
  img.Put(ChainPage(12, 0, 0));
  EXPECT_EQ(ops.GetPage(1, 12), status::kOk) << "the extent is read again";
}

// ---- the image's files -----------------------------------------------------------------

// Owner records of a browse handle over staged images.
struct Owner {
  GENERIC_DLE dle{};
  std::unique_ptr<QD_CFG> cfg = std::make_unique<QD_CFG>();
  QD_JOB_RECORD job{};
  FSYS_HAND_STRUCT hand{};
  std::u16string imageDir;
  explicit Owner(const std::string& dir) : imageDir(text::FromUtf8(dir)) {
    dle.staging_location = imageDir.data();
    cfg->jobRecord = &job;
    hand.dle = &dle;
    hand.cfg = cfg.get();
  }
};

Bytes Pages(std::initializer_list<Bytes> pages) {
  Bytes out;
  for (const Bytes& p : pages) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Pages first..first+count-1 of file 1, each marked with `mark` at offset 200.
Bytes Marked(uint32_t first, uint32_t count, uint8_t mark, uint16_t file = 1) {
  Bytes out;
  for (uint32_t p = first; p < first + count; ++p) {
    Bytes page = PageBuilder(p, kTypeData, file).Build();
    page[200] = mark;
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

class FileOpsImage : public ::testing::Test {
 protected:
  static void Stage(StagingJob& job, const std::vector<host::Stream>& streams) {
    ASSERT_EQ(job.Attach(kCreate), status::kOk);
    ASSERT_EQ(job.Create(), status::kOk);
    ASSERT_EQ(job.Write(streams), status::kOk);
  }
  static uint8_t Mark(FileOps& ops, uint32_t page) {
    return ops.GetPage(1, page) == status::kOk ? ops.CurrentPage()[200] : 0;
  }
};

TEST_F(FileOpsImage, TheStagedDatabaseFilesOpenWithTheirMaps) {
  StagingJob job("fo-staged");
  // The catalog memento (named first; its bytes look like a database file
  // of id 1), a page stream (page-image layout) of file 1, a sequential
  // stream of file 3 named by its file header (extents 0 and 5 with a block
  // of other bytes between them), and a stream that is no database file.
  Bytes seq = Pages({Marked(0, 8, 0x30, 3), Bytes(65536, 0xEE), Marked(40, 8, 0x33, 3)});
  Stage(job, {MakeStream(image::kStreamSpdt, Marked(0, 2, 0x44)), MakeStream(image::kStreamGmpd, Marked(0, 16, 0x11)),
              MakeStream(image::kStreamEfil, FileHeader(u"content_2.ndf")), MakeStream(image::kStreamSqid, seq),
              MakeStream(image::kStreamEfil, FileHeader(u"notes.txt")),
              MakeStream(image::kStreamStan, Bytes(20000, 2))});
  Owner owner(job.dir());
  image::PageFileSet set;
  FileOps ops(&owner.hand, &set);
  ASSERT_EQ(ops.LoadPageFileSet(&set), status::kOk);
  EXPECT_EQ(set.highest_file_id, 3);
  EXPECT_EQ(set.set_count, 1);
  EXPECT_TRUE(platform::IsValidHandle(set.handles[1]));
  EXPECT_TRUE(platform::IsValidHandle(set.handles[3]));
  size_t open = std::count_if(set.handles.begin(), set.handles.end(), platform::IsValidHandle);
  EXPECT_EQ(open, 2u) << "only database files are kept open";
  ASSERT_TRUE(set.mappings[3]);
  EXPECT_FALSE(set.mappings[3]->runs.empty());

  EXPECT_EQ(Mark(ops, 9), 0x11);
  // Extent 5 of file 3 lies at extent 1 of its page file.
  ASSERT_EQ(ops.GetPage(3, 43), status::kOk);
  EXPECT_EQ(ops.CurrentPage()[200], 0x33);
  EXPECT_EQ(ops.GetPage(3, 9), kD2) << "an extent the flags do not hold";
  // A second load changes nothing.
  ASSERT_EQ(ops.LoadPageFileSet(&set), status::kOk);
  EXPECT_EQ(std::count_if(set.handles.begin(), set.handles.end(), platform::IsValidHandle), 2);
  set.Close();
}

TEST_F(FileOpsImage, TwoSetsOfOneFileIdServeEachExtentFromTheFirstSetThatStoredIt) {
  StagingJob first("fo-set0"), second("fo-set1");
  Stage(first, {MakeStream(image::kStreamGmpd, Marked(0, 16, 0xA1))});
  Stage(second, {MakeStream(image::kStreamGmpd, Pages({Marked(0, 16, 0xB2), Marked(32, 8, 0xB2)}))});
  Owner owner(first.dir());
  // The job's further image directories: the image directory itself again
  // (not a second set) and the other image.
  std::u16string list = text::FromUtf8(second.dir()) + u"\t" + text::FromUtf8(first.dir());
  std::copy(list.begin(), list.end(), owner.job.imageDirs);
  image::PageFileSet set;
  FileOps ops(&owner.hand, &set);
  ASSERT_EQ(ops.LoadPageFileSet(&set), status::kOk);
  EXPECT_EQ(set.set_count, 2);
  EXPECT_EQ(Mark(ops, 3), 0xA1);
  EXPECT_EQ(Mark(ops, 35), 0xB2);
  EXPECT_EQ(Mark(ops, 3), 0xA1);
  set.Close();
}

TEST_F(FileOpsImage, TheFilesComeFromTheIpcListOrTheDirectoryOfTheOneDatabaseFile) {
  StagingJob job("fo-ipc");
  Stage(job, {MakeStream(image::kStreamGmpd, Marked(0, 16, 0xC3))});
  {
    // No image directory: the databases of the job communication object, at
    // the paths the remap object gives for them.
    struct Remap : FS_PATH_REMAP {
      std::u16string dir;
    } remap;
    remap.dir = text::FromUtf8(job.dir());
    remap.lookup = [](FS_PATH_REMAP* self, const char16_t* prefix) -> const char16_t* {
      return std::u16string_view(prefix) == u"\\\\?\\X:\\sql" ? static_cast<Remap*>(self)->dir.c_str() : nullptr;
    };
    _IPC_HAND* ipc = pellcore::NewIpc(FileOps::kIpcBrowse);
    ASSERT_EQ(FS_AddDbToIPC(ipc, u"Site\\Content", u"WSS_Content", u"", u"",
                            {u"X:\\sql\\WSS_Content.MDF", u"X:\\sql\\WSS_Content_log.LDF"}),
              status::kOk);
    GENERIC_DLE dle{};
    FSYS_HAND_STRUCT hand{};
    hand.dle = &dle;
    hand.ipc = ipc;
    hand.pathRemap = &remap;
    image::PageFileSet set;
    FileOps ops(&hand, &set);
    ASSERT_EQ(ops.LoadPageFileSet(&set), status::kOk);
    EXPECT_EQ(set.highest_file_id, 1);
    EXPECT_TRUE(set.mappings.empty()) << "no image directory, no maps";
    EXPECT_EQ(Mark(ops, 9), 0xC3);
    set.Close();
    pellcore::FreeIpc(ipc);
  }
  {
    // The one database file that the entry names: its directory is the set.
    Owner owner("/nonexistent/image");
    std::u16string single = text::FromUtf8(job.dir()) + u"\\WSS_Content.MDF";
    owner.dle.single_db_file = single.data();
    image::PageFileSet set;
    FileOps ops(&owner.hand, &set);
    ASSERT_EQ(ops.LoadPageFileSet(&set), status::kOk);
    EXPECT_EQ(set.set_count, 1);
    ASSERT_FALSE(set.mappings.empty());
    EXPECT_EQ(Mark(ops, 9), 0xC3);
    set.Close();
  }
}

TEST(FileOpsPaths, RemapPathReplacesTheLongestKnownPrefix) {
  struct Remap : FS_PATH_REMAP {
    std::map<std::u16string, std::u16string> known;
  };
  Remap remap;
  remap.lookup = [](FS_PATH_REMAP* self, const char16_t* prefix) -> const char16_t* {
    auto& known = static_cast<Remap*>(self)->known;
    auto it = known.find(prefix);
    return it == known.end() ? nullptr : it->second.c_str();
  };
  remap.known = {{u"\\\\?\\C:", u"/mnt/c"}, {u"\\\\?\\D:\\data", u"/mnt/data"}, {u"\\\\?\\D:", u"/mnt/d"},
                 {u"\\\\?\\E:\\x", u"/mnt/e"}, {u"\\\\?\\E:", u"/mnt/e"}};
  FSYS_HAND_STRUCT hand{};
  hand.pathRemap = &remap;
  struct Case {
    std::u16string in, out, prefix;
  } cases[] = {
      {u"C:\\sql\\db.mdf", u"/mnt/c\\sql\\db.mdf", u"/mnt/c"},
      {u"\\\\?\\C:\\sql\\db.mdf", u"/mnt/c\\sql\\db.mdf", u"/mnt/c"},
      // The folder's prefix maps, the shorter drive prefix maps elsewhere.
      {u"D:\\data\\db.mdf", u"/mnt/data\\db.mdf", u"/mnt/data"},
      // A shorter prefix with the same answer moves the cut further left.
      {u"E:\\x\\db.mdf", u"/mnt/e\\x\\db.mdf", u"/mnt/e"},
      {u"F:\\db.mdf", u"F:\\db.mdf", u""},
      {u"\\\\?\\GLOBALROOT\\Device\\x\\db.mdf", u"\\\\?\\GLOBALROOT\\Device\\x\\db.mdf", u""},
  };
  Log log;
  for (const Case& c : cases) {
    std::u16string out, prefix;
    FileOps::RemapPath(&hand, c.in, &out, &prefix);
    EXPECT_EQ(out, c.out) << text::ToUtf8(c.in);
    EXPECT_EQ(prefix, c.prefix) << text::ToUtf8(c.in);
  }
  EXPECT_EQ(log.Size(), std::size(cases) - 1) << "a GLOBALROOT path is not logged";
  EXPECT_TRUE(log.Has("RemapPath in = C:\\sql\\db.mdf\n\t\tout =/mnt/c\\sql\\db.mdf"));
  std::u16string out;
  FileOps::RemapPath(nullptr, u"C:\\a", &out, nullptr);
  EXPECT_EQ(out, u"C:\\a") << "no remap object";
}

// ---- the first data page ---------------------------------------------------------------------

// A table of four data pages 20 -> 21 -> 22 -> 23 and its IAM page 30.
void PutChain(Image& img, const std::vector<uint32_t>& singles = {21}) {
  img.Put(ChainPage(20, 0, 21));
  img.Put(ChainPage(21, 20, 22));
  img.Put(ChainPage(22, 21, 23));
  img.Put(ChainPage(23, 22, 0));
  img.Put(IamPage(30, kUnit, singles, Bytes(100, 0)));
}

TEST(FileOpsFirstPage, TheWalkBackFromTheCatalogueFirstPageFindsTheChainsHead) {
  Image img("fo-first");
  PutChain(img);
  auto table = std::make_shared<TableState>();
  table->Index(22, 30);
  auto ops = img.Table(table);
  ASSERT_EQ(ops->FindFirstDataPage(), status::kOk);
  EXPECT_EQ(ops->FirstDataFile(), 1);
  EXPECT_EQ(ops->FirstDataPageId(), 20u);
  EXPECT_EQ(img.Roots(), std::string(" 0001:00000016=0001:00000014") + '\0');

  // The recorded page is the start from now on, without the IAM.
  img.Put(ChainPage(30, 0, 0, kTypeIndex, 0));
  ops->ClearFirstDataPage();
  ASSERT_EQ(ops->FindFirstDataPage(), status::kOk);
  EXPECT_EQ(ops->FirstDataPageId(), 20u);
}

TEST(FileOpsFirstPage, TheIamChainGivesTheStartsWhenTheCatalogueFirstPageDoesNot) {
  struct Case {
    const char* what;
    uint32_t first;                  // the catalogue's first page
    std::vector<uint32_t> singles;   // single-page slots of IAM 30
    Bytes bitmap;                    // extent bitmap of IAM 30
    bool secondIam;                  // IAM 30 is empty and links to IAM 31
    uint32_t expect;
  } cases[] = {
      {"catalogue page of another unit", 40, {0, 22}, Bytes(100, 0), false, 20},
      {"no catalogue page", 0, {23}, Bytes(100, 0), false, 20},
      {"first allocated extent", 0, {}, Bytes{0, 0x08}, false, 20},  // extent 11: pages 88..95
      {"next IAM page", 0, {}, Bytes(2, 0), true, 20},
      {"no data page at all", 0, {5}, Bytes(100, 0), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image img("fo-iam");
    PutChain(img, c.singles);
    img.Put(ChainPage(40, 0, 0, kTypeData, 0x999));
    img.Put(ChainPage(5, 0, 0, kTypeIndex, 0x999));
    if (c.bitmap.size() == 2) {
      // Page 88 leads back to the chain (an index page of the same unit).
      img.Put(ChainPage(88, 23, 0, kTypeIndex));
      img.Put(IamPage(30, kUnit, c.singles, c.secondIam ? Bytes(2, 0) : c.bitmap, c.secondIam ? 31 : 0));
      // The second IAM's interval starts behind the 128 pages of the first.
      if (c.secondIam) img.Put(IamPage(31, kUnit, {}, Bytes{0x00, 0x20}));  // extent 13: page 128 + 104
      if (c.secondIam) img.Put(ChainPage(232, 22, 0, kTypeIndex));
    }
    auto table = std::make_shared<TableState>();
    table->Index(c.first, 30);
    auto ops = img.Table(table);
    EXPECT_EQ(ops->FindFirstDataPage(), c.expect ? status::kOk : kD2);
    EXPECT_EQ(ops->FirstDataPageId(), c.expect);
    if (!c.expect) {
      EXPECT_EQ(Walk(*ops), std::vector<uint32_t>{});
      EXPECT_NE(img.Roots().find("=0000:00000000"), std::string::npos);
    }
  }
}

TEST(FileOpsFirstPage, DamagedChainsEndTheSearch) {
  Image img("fo-loops");
  // Previous links that loop: 50 -> 51 -> 52 -> 50 (data pages).
  img.Put(ChainPage(50, 52, 51));
  img.Put(ChainPage(51, 50, 52));
  img.Put(ChainPage(52, 51, 50));
  // An IAM chain that loops (60 <-> 61), every bitmap empty, no slots.
  img.Put(IamPage(60, kUnit, {}, Bytes(4, 0), 61));
  img.Put(IamPage(61, kUnit, {}, Bytes(4, 0), 60));
  // A head whose previous link leads to another unit's index page.
  img.Put(ChainPage(70, 0, 0, kTypeIndex, 0x999));
  img.Put(ChainPage(71, 70, 72));
  img.Put(ChainPage(72, 71, 0));
  img.Put(IamPage(73, kUnit, {}, Bytes(4, 0)));
  auto table = std::make_shared<TableState>();
  Log log;
  table->Index(51, 60);
  auto ops = img.Table(table);
  EXPECT_EQ(ops->FindFirstDataPage(), status::kOk) << "the loop holds data pages";
  EXPECT_TRUE(log.HasPrefix("Previous links loop at 0001:0000003"));
  table->Index(0, 60);
  ops->ClearFirstDataPage();
  EXPECT_EQ(ops->FindFirstDataPage(), kD2);
  EXPECT_TRUE(log.HasPrefix("IAM chain loops at 0001:0000003"));
  table->Index(72, 73);
  ops->ClearFirstDataPage();
  ASSERT_EQ(ops->FindFirstDataPage(), status::kOk);
  EXPECT_EQ(ops->FirstDataPageId(), 71u) << "the other unit's page is never the first data page";
  // Page 0, a file's header page, is never taken for a table's page, even
  // when it looks like one: 0 stands for "none".
  img.Put(ChainPage(0, 0, 0));
  table->index = {};
  table->index.firstFile = table->index.firstIamFile = 1;
  table->index.firstIamPage = 73;
  ops->ClearFirstDataPage();
  EXPECT_EQ(ops->FindFirstDataPage(), kD2);
  EXPECT_EQ(Walk(*ops), std::vector<uint32_t>{});
}

TEST(FileOpsFirstPage, LoadFirstPageTakesTheAllocationUnitOfTheFirstPageOrTheIam) {
  Image img("fo-load");
  PutChain(img);
  img.Put(ChainPage(40, 0, 0, kTypeData, 0));
  auto table = std::make_shared<TableState>();
  auto ops = img.Table(table);
  struct Case {
    uint32_t first, iam;
    int32_t status;
    uint32_t unit, cursor;
  } cases[] = {{21, 30, status::kOk, kUnit, 21}, {40, 30, status::kOk, kUnit, 30}, {0, 30, status::kOk, kUnit, 30},
               {40, 0, kD2, 0, 40}, {0, 0, kD2, 0, 40}};
  for (const Case& c : cases) {
    table->Index(c.first, c.iam);
    EXPECT_EQ(ops->LoadFirstPage(), c.status) << c.first << "/" << c.iam;
    EXPECT_EQ(ops->AllocationUnit(), c.unit) << c.first << "/" << c.iam;
    EXPECT_EQ(ops->CursorPage(), c.cursor) << c.first << "/" << c.iam;
  }
  table->hasIndex = false;
  EXPECT_EQ(ops->LoadFirstPage(), kD2);
  EXPECT_EQ(ops->FindFirstDataPage(), kD2);
}

// ---- the walk ------------------------------------------------------------------------------------

TEST(FileOpsWalk, NextDataPageVisitsTheChainOnceAndReadsEachPageFromItsFirstRow) {
  Image img("fo-walk");
  PutChain(img);
  // A page that is not a data page inside the chain is passed over.
  img.Put(ChainPage(21, 20, 24));
  img.Put(ChainPage(24, 21, 22, kTypeIndex));
  img.Put(ChainPage(22, 24, 23));
  auto table = std::make_shared<TableState>();
  table->Index(20, 30);
  auto ops = img.Table(table);
  ASSERT_EQ(ops->NextDataPage(), status::kOk);
  EXPECT_EQ(ops->CursorPage(), 20u);
  EXPECT_TRUE(ops->PageLoaded());
  // Stop inside the page: the next page still starts at its first row.
  ASSERT_EQ(ops->RowDecoder()->GetRow(image::DbPage::kAllColumns), status::kOk);
  EXPECT_EQ(table->Id(), 2000);
  ASSERT_EQ(ops->NextDataPage(), status::kOk);
  EXPECT_EQ(Rows(*ops, *table), (std::vector<int32_t>{2100, 2101}));
  EXPECT_EQ(Walk(*ops), (std::vector<uint32_t>{22, 23}));
  EXPECT_FALSE(ops->PageLoaded()) << "pass 1 ends on the page without next page";
  EXPECT_EQ(ops->NextDataPage(), kD2);
  EXPECT_EQ(ops->LastWalkEnd().stop, image::WalkStop::kEndOfChain);

  // SeekRow on the first data page starts again with the given row.
  ops->SeekRow(1, FileOps::kFirstDataPage, 1);
  EXPECT_TRUE(ops->PageLoaded());
  EXPECT_EQ(Rows(*ops, *table), (std::vector<int32_t>{2001}));
  EXPECT_EQ(Walk(*ops), (std::vector<uint32_t>{21, 22, 23}));
  // A walk set on the last page wraps to the first data page, once.
  ops->SeekRow(1, FileOps::kFirstDataPage, 0);
  ops->SeekRow(1, 23, 1);
  EXPECT_EQ(Rows(*ops, *table), (std::vector<int32_t>{2301}));
  EXPECT_EQ(Walk(*ops), (std::vector<uint32_t>{20, 21, 22, 23}));
  // LoadPage takes the page with its slot and links; file or page 0 leaves
  // the cursor where it was.
  ASSERT_EQ(ops->LoadPage(1, 22, 1), status::kOk);
  EXPECT_EQ(ops->PrevPage(), 24u);
  EXPECT_EQ(ops->NextPage(), 23u);
  ops->SeekRow(0, 21, 0);
  ops->SeekRow(1, 0, 0);
  EXPECT_EQ(ops->CursorPage(), 22u);
  EXPECT_EQ(ops->LoadPage(1, 26, 0), kD2);
}

// A walk ends at the chain's end, at a page it cannot take and at a loop, and
// tells which; a damaged page is never passed over, its rows never read.
TEST(FileOpsWalk, TheWalkSaysWhyItStopped) {
  Bytes torn = PageBuilder(22, kTypeData).Torn(1).Set32(kOffPrevPage, 21).Set16(kOffPrevFile, 1)
                   .Set32(kOffNextPage, 23).Set16(kOffNextFile, 1).Set32(kOffAllocUnit, kUnit).Build();
  torn[SectorToggleByte(7)] ^= 3;
  Bytes summed = PageBuilder(22, kTypeData).Add(RecordBuilder().Fixed<int32_t>(2200).Columns(1).Build())
                     .Set32(kOffPrevPage, 21).Set16(kOffPrevFile, 1).Set32(kOffNextPage, 23).Set16(kOffNextFile, 1)
                     .Set32(kOffAllocUnit, kUnit).Checksummed().Build();
  Bytes flipped = summed;
  flipped[kPageSize - 400] ^= 0x20;
  using image::PageProblem;
  using image::WalkStop;
  struct Case {
    const char* what;
    std::vector<Bytes> pages;  // besides 20 -> 21 -> 22 -> 23
    std::vector<uint32_t> walked;
    WalkStop stop;
    PageProblem problem;
    uint32_t at;
  } cases[] = {
      {"whole chain", {}, {20, 21, 22, 23}, WalkStop::kEndOfChain, PageProblem::kNone, 0},
      {"a checksummed page that verifies", {summed}, {20, 21, 22, 23}, WalkStop::kEndOfChain, PageProblem::kNone, 0},
      {"a flipped bit under the checksum", {flipped}, {20, 21}, WalkStop::kBadPage, PageProblem::kChecksum, 22},
      {"a torn page", {torn}, {20, 21}, WalkStop::kBadPage, PageProblem::kTorn, 22},
      {"a zeroed page", {Bytes(kPageSize, 0)}, {20, 21}, WalkStop::kBadPage, PageProblem::kWrongPage, 22},
      {"a link beyond the file", {ChainPage(21, 20, 900)}, {20, 21}, WalkStop::kBadPage, PageProblem::kUnreadable, 900},
      {"a loop back to the head", {ChainPage(23, 22, 20)}, {20, 21, 22, 23}, WalkStop::kLoop, PageProblem::kNone, 0},
      {"a damaged first page", {Bytes(kPageSize, 0)}, {}, WalkStop::kBadPage, PageProblem::kWrongPage, 22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image img("fo-stops");
    PutChain(img);
    bool firstDamaged = std::string(c.what) == "a damaged first page";
    for (const Bytes& p : c.pages) {
      // A zeroed page stands where page 22 belongs (its id says 0).
      if (p == Bytes(kPageSize, 0)) img.Put(p, 22);
      else img.Put(p);
    }
    auto table = std::make_shared<TableState>();
    table->Index(firstDamaged ? 22 : 20, 30);
    auto ops = img.Table(table);
    std::vector<uint32_t> walked = Walk(*ops);
    const image::WalkEnd& end = ops->LastWalkEnd();
    EXPECT_EQ(end.stop, c.stop);
    EXPECT_EQ(end.problem, c.problem);
    if (c.stop == WalkStop::kLoop) {
      // A loop may be passed once more before it is seen.
      ASSERT_GE(walked.size(), c.walked.size());
      EXPECT_TRUE(std::equal(c.walked.begin(), c.walked.end(), walked.begin()));
      EXPECT_LE(walked.size(), 2 * c.walked.size());
      continue;
    }
    EXPECT_EQ(walked, c.walked);
    EXPECT_EQ(end.page, c.at);
    EXPECT_EQ(end.file, c.at ? 1 : 0);
  }
}

TEST(FileOpsWalk, OnePageTablesAndLoopingNextLinksEnd) {
  struct Case {
    const char* what;
    std::vector<Bytes> pages;
    std::vector<uint32_t> expect;
  } cases[] = {
      {"one page", {ChainPage(20, 0, 0)}, {20}},
      {"one page with a previous link", {ChainPage(20, 19, 0), ChainPage(19, 0, 0, kTypeIndex, 0x999)}, {20}},
      {"a page that loops to itself", {ChainPage(20, 0, 20)}, {20}},
      {"a loop of three", {ChainPage(20, 0, 21), ChainPage(21, 20, 22), ChainPage(22, 21, 20)}, {20, 21, 22}},
      {"a loop behind the head", {ChainPage(20, 0, 21), ChainPage(21, 20, 22), ChainPage(22, 21, 21)}, {20, 21, 22}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image img("fo-loop");
    for (const Bytes& p : c.pages) img.Put(p);
    img.Put(IamPage(30, kUnit, {20}, Bytes(4, 0)));
    auto table = std::make_shared<TableState>();
    table->Index(20, 30);
    auto ops = img.Table(table);
    std::vector<uint32_t> walked = Walk(*ops, 1000);
    if (std::string(c.what).find("loop") == std::string::npos) {
      EXPECT_EQ(walked, c.expect);
      continue;
    }
    // A loop may be passed once more before it is seen, never endlessly.
    ASSERT_GE(walked.size(), c.expect.size());
    EXPECT_LE(walked.size(), 3 * c.expect.size() + 2);
    EXPECT_TRUE(std::equal(c.expect.begin(), c.expect.end(), walked.begin()));
  }
}

TEST(FileOpsWalk, PassTwoCoversThePagesInFrontOfTheFirstDataPage) {
  Image img("fo-pass2");
  PutChain(img);
  img.Put(ChainPage(21, 20, 22, kTypeIndex));
  // "\ROOTS.TXT" sends the table (catalogue page 23) to page 22; the walk
  // back from there stops at the index page of the table's own unit.
  img.WriteRoots(u" 0001:00000017=0001:00000016");
  auto table = std::make_shared<TableState>();
  table->Index(23, 30);
  auto ops = img.Table(table);
  EXPECT_EQ(Walk(*ops), (std::vector<uint32_t>{22, 23}));
  bool nonData = true;
  ASSERT_EQ(ops->StepPage(0, 0, &nonData), status::kOk);
  EXPECT_FALSE(nonData);
  EXPECT_EQ(ops->CursorPage(), 20u) << "back to the chain's head";
  EXPECT_EQ(ops->PrevPage(), 21u) << "the next link is kept in the previous-link fields";
  ASSERT_EQ(ops->StepPage(ops->PrevFile(), ops->PrevPage(), &nonData), status::kOk);
  EXPECT_EQ(ops->CursorPage(), 21u);
  EXPECT_TRUE(nonData);
  EXPECT_EQ(ops->StepPage(ops->PrevFile(), ops->PrevPage(), nullptr), kD2) << "the first data page ends pass 2";
  EXPECT_FALSE(ops->Restart());
}

// ---- copies and the boot page ---------------------------------------------------------------------

TEST(FileOpsCopies, ACopySharesTheImageAndLockAndHasItsOwnCursorAndDecoders) {
  Image img("fo-copy");
  PutChain(img);
  img.Put(BootPage(611, 539));
  auto table = std::make_shared<TableState>();
  table->Index(20, 30);
  auto master = img.Table(table, false);
  master->SetLargeValueOptions(1, 2);
  ASSERT_EQ(master->ReadBootPage(0), status::kOk);
  EXPECT_EQ(master->DatabaseVersion(), 611);
  ASSERT_EQ(master->NextDataPage(), status::kOk);
  ASSERT_EQ(master->NextDataPage(), status::kOk);
  {
    FileOps copy(*master);
    EXPECT_TRUE(copy.IsCopy());
    EXPECT_EQ(copy.Master(), master.get());
    EXPECT_EQ(master->ImageLockUsers(), 2);
    EXPECT_EQ(table->shares, 1);
    ASSERT_NE(copy.RowDecoder(), nullptr);
    EXPECT_NE(copy.RowDecoder(), master->RowDecoder());
    EXPECT_FALSE(copy.RowDecoder()->RecordedLayout());
    EXPECT_EQ(copy.DatabaseVersion(), 611);
    EXPECT_EQ(copy.FirstDataPageId(), 20u);
    EXPECT_EQ(copy.CursorPage(), 21u);
    // The copy walks on its own; the master's page stays.
    ASSERT_EQ(copy.LoadPage(1, 21, 0), status::kOk);
    EXPECT_EQ(Walk(copy), (std::vector<uint32_t>{22, 23}));
    EXPECT_EQ(master->RowDecoder()->Header().PageId(), 21u);
    EXPECT_EQ(Walk(*master), (std::vector<uint32_t>{22, 23}));
  }
  EXPECT_EQ(master->ImageLockUsers(), 1);
  // A copy of a master without a table has no reader and no decoders.
  FileOps bare(img.hand(), img.Open());
  FileOps copy(bare);
  EXPECT_EQ(copy.Reader(), nullptr);
  EXPECT_EQ(copy.RowDecoder(), nullptr);
  EXPECT_EQ(copy.ReadBootPage(0), kD2);
}

TEST(FileOpsCopies, OverTheSqlClientEachCopyDecodesIntoColumnsOfItsOwn) {
  Image img("fo-client");
  PutChain(img);
  auto client = std::make_unique<sqlclient::ODBCClient>();
  auto* id = new image::ColumnLayout();
  id->columnName = u"id";
  id->typeId = id->type = sqltype::kInt;
  id->inRowOffset = id->storedOffset = 4;
  id->length = 4;
  client->columns = id;
  client->indexes = new sqlclient::IndexLayout();
  client->indexes->firstFile = client->indexes->firstIamFile = 1;
  client->indexes->firstPage = 21;
  client->indexes->firstIamPage = 30;
  auto value = [](image::ColumnLayout* c) { return pagefmt::Get<int32_t>(image::RowValue(*c).value, 4, 0); };

  FileOps master(img.hand(), img.Open());
  ASSERT_EQ(master.SetTableReader(std::make_unique<image::ClientTableReader>(std::move(client)), true), status::kOk);
  ASSERT_EQ(master.NextDataPage(), status::kOk);
  ASSERT_EQ(master.RowDecoder()->GetRow(image::DbPage::kAllColumns), status::kOk);
  image::ColumnLayout* mine = master.Reader()->ColumnList();
  EXPECT_EQ(value(mine), 2000);
  auto* piece = new sqlclient::ValuePiece{};  // a large value's piece of the current row
  mine->pieces = piece;
  {
    FileOps copy(master);
    ASSERT_NE(copy.Reader(), nullptr);
    image::ColumnLayout* theirs = copy.Reader()->ColumnList();
    ASSERT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(copy.Reader()->IndexRecord(), master.Reader()->IndexRecord());
    EXPECT_EQ(mine->pieces, piece) << "the source keeps its row's pieces";
    ASSERT_EQ(copy.LoadPage(1, 22, 1), status::kOk);
    ASSERT_EQ(copy.RowDecoder()->GetRow(image::DbPage::kAllColumns), status::kOk);
    EXPECT_EQ(value(theirs), 2201);
  }
  EXPECT_EQ(value(mine), 2000);
  EXPECT_EQ(mine->pieces, piece);
  // The row decoder reads its page where the extent buffer holds it; a read
  // of another extent leaves it a copy, so the page's next row is intact.
  ASSERT_EQ(master.GetPage(1, 30), status::kOk);
  ASSERT_EQ(master.RowDecoder()->GetRow(image::DbPage::kAllColumns), status::kOk);
  EXPECT_EQ(value(mine), 2001);
  EXPECT_EQ(master.RowDecoder()->Header().PageId(), 20u);
}

// ---- real database files -----------------------------------------------------------------------

struct RealPage {
  uint8_t type;
  uint32_t unit, prev, next;
};

TEST(FileOpsFiles, EveryLinkedTableOfARealFileIsWalkedPageByPage) {
  std::string dir = FixturesDir();
  if (dir.empty() || !std::filesystem::exists(dir + "/mdf")) GTEST_SKIP() << "fixtures are absent";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/mdf")) {
    if (entry.path().extension() != ".mdf") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++files;
    std::string path = entry.path().string();
    // Every page's header, read directly.
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RealPage> pages;
    for (size_t n = 0; n + kPageSize <= bytes.size(); n += kPageSize) {
      PageView h{bytes.data() + n, kPageSize};
      pages.push_back({h.PageId() == n / kPageSize ? h.Type() : uint8_t{0}, h.AllocUnit(), h.PrevPage(), h.NextPage()});
    }
    std::map<uint32_t, std::vector<uint32_t>> dataPages, iams;
    for (uint32_t n = 0; n < pages.size(); ++n) {
      if (pages[n].type == kTypeData) dataPages[pages[n].unit].push_back(n);
      if (pages[n].type == kTypeIam) iams[pages[n].unit].push_back(n);
    }
    // The IAM page of a table's data: the u32 at header offset 24 is shared
    // by the rowsets of one object, so take the IAM page whose single-page
    // slots hold one of the data pages.
    auto iamOf = [&](uint32_t unit, const std::vector<uint32_t>& data) -> uint32_t {
      for (uint32_t iam : iams[unit]) {
        for (size_t i = 0; i < kIamSinglePageSlots; ++i) {
          uint32_t single = pagefmt::Get<uint32_t>(bytes.data() + size_t{iam} * kPageSize, kPageSize,
                                                   kOffIamSinglePages + kIamSlotSize * i);
          if (single && std::count(data.begin(), data.end(), single)) return iam;
        }
      }
      return 0;
    };
    // The page-image layout with the identity map: the file as file 1.
    image::PageFileSet set;
    set.handles.assign(image::kFileIdSlots, nullptr);
    set.handles[1] = platform::CreateFileW(text::FromUtf8(path).c_str(), platform::GENERIC_READ,
                                           platform::FILE_SHARE_READ, nullptr, platform::OPEN_EXISTING, 0, nullptr);
    ASSERT_TRUE(platform::IsValidHandle(set.handles[1]));
    set.highest_file_id = 1;
    FSYS_HAND_STRUCT hand{};
    auto table = std::make_shared<TableState>();
    FileOps ops(&hand, &set);
    ASSERT_EQ(ops.SetTableReader(std::make_unique<TestReader>(table), true), status::kOk);
    ASSERT_EQ(ops.ReadBootPage(0), status::kOk);
    EXPECT_EQ(ops.DatabaseVersion(), entry.path().filename() == "pubs-2005-torn.mdf" ? 611
                                     : entry.path().filename() == "bookshop-2008r2.mdf" ? 661 : 655);
    size_t linked = 0;
    for (const auto& [unit, list] : dataPages) {
      // The chain from its head, as the file links it.
      std::vector<uint32_t> heads;
      for (uint32_t n : list)
        if (pages[n].prev == 0) heads.push_back(n);
      uint32_t iam = iamOf(unit, list);
      if (heads.size() != 1 || iam == 0) continue;
      std::vector<uint32_t> chain;
      for (uint32_t n = heads[0]; n != 0 && n < pages.size() && chain.size() <= list.size(); n = pages[n].next)
        chain.push_back(n);
      if (chain.size() != list.size() || list.size() < 2) continue;
      ++linked;
      // From the catalogue's first page (here the chain's last) and from the
      // IAM alone.
      for (uint32_t first : {chain.back(), 0u}) {
        table->Index(first, iam);
        ops.ClearFirstDataPage();
        std::vector<uint32_t> walked = Walk(ops, list.size() + 5);
        EXPECT_EQ(walked, chain) << "unit " << unit << " from page " << first;
      }
    }
    EXPECT_GT(linked, 2u);
    set.Close();
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
