// Enumeration of a farm handle through the host (only the entry's database
// of the nested SQL Server instance), the change of directory with its
// hand-over to the item-level tables, block creation and its dates, slot 34.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/nested_fs.h"
#include "engine/pellcore/engine_side.h"
#include "farm/enumerate.h"
#include "farm/handle_context.h"
#include "farm/resource_dle.h"
#include "farm/sps2_init.h"
#include "frame/registration.h"
#include "support/paths.h"
#include "support/registry.h"

namespace {

// Drives the farm handle's table functions in two ways. The first fixture publishes a temporary
// folder of .mdf files as a SQL Server instance, builds a farm entry for one database, and lets
// the host attach a handle, enumerate and change directory. The second one skips the host and
// links a handle by hand to a nested handle whose table holds stubs. The stubs report through
// file-level variables, which must be reset before each use. Product code, log hook, file system
// registration and item-level tables lie outside the fixture, so TearDown puts them back.
class Enumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    quessel::SetProduct(0);
    // The hook captures this fixture, so TearDown has to clear it before the object is gone.
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { log_.push_back(l.text); });
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    folder_ = testsupport::MakeTempDir("enumerate");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the folder is handed to the instance below.
    for (const char* f : {"Alpha.mdf", "Portal_Content.mdf", "Zeta.mdf"}) std::ofstream(folder_ + "/" + f) << "PAGE";
    nested_.AddSqlInstance(u"SQL1\\MSSQLSERVER", folder_);
    drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing, so the resets after it still
    // run.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    farm::testing::SetItemLevelTables(nullptr, nullptr);
    nistrel::SetLogHook(nullptr);
    pellcore::UnregisterFileSystem(kFarmFsCode);
    quessel::SetProduct(-1);
  }
  // Site, server and virtual server are fixed; an entry differs from another one here only by
  // database and type.
  GENERIC_DLE* Database(const wchar* database, uint32_t type = kDleContentDb) {
    return SPS2_CreateResourceDle(drives_.head(), nullptr, type, 0, 0, nullptr, nullptr, job_.cfg(), u"http://portal",
                                  u"SQL1", u"http://vs", database, nullptr, nullptr, nullptr);
  }
  // Keeps the order of the enumeration. A failing status is recorded but does not stop the test,
  // which then compares whatever entries arrived.
  std::vector<std::u16string> Names(host::Handle& h) {
    std::vector<host::Entry> entries;
    EXPECT_EQ(h.Enumerate(u"*", &entries), 0);
    std::vector<std::u16string> names;
    for (const host::Entry& e : entries) names.push_back(e.name);
    return names;
  }

  testsupport::TempRegistry registry_{"enumerate", "testhost"};
  std::vector<std::string> log_;
  host::NestedFileSystems nested_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  std::string folder_;
};

TEST_F(Enumeration, OnlyTheEntrysDatabaseIsShownWithoutRegardToCase) {
  struct Case {
    const wchar* database;
    std::vector<std::u16string> shown;
  } cases[] = {{u"PORTAL_CONTENT", {u"Portal_Content"}},
               {u"portal_content", {u"Portal_Content"}},
               {u"Missing", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.database));
    host::Handle h;
    ASSERT_EQ(h.Attach(Database(c.database), job_, {}), 0);
    EXPECT_EQ(Names(h), c.shown);
  }
}

TEST_F(Enumeration, ARedirectedRestoreShowsTheTargetDatabaseAndFlagsOneShowNothing) {
  host::Handle h;
  ASSERT_EQ(h.Attach(Database(u"Portal_Content"), job_, {}), 0);
  SPS_REDIRECT_INFO* r = job_.redirect();
  r->kind = 5;
  text::CopyTo(r->targetDbName, 260, u"zeta");
  // The redirect record takes effect only together with this bit: with it "zeta" finds Zeta, and
  // once it is cleared the still filled record is ignored.
  h.get()->flags |= 0x100;
  EXPECT_EQ(Names(h), std::vector<std::u16string>{u"Zeta"});
  h.get()->flags &= ~0x100u;  // without the flag the entry's own name holds
  EXPECT_EQ(Names(h), std::vector<std::u16string>{u"Portal_Content"});

  nested_.ClearCalls();
  // A plain assignment, so the other flag bits go too. The search must end before the nested file
  // system is asked, which the empty call list proves.
  h.get()->flags = 0x1;
  host::Block b = host::NewBlock();
  EXPECT_EQ(FS_FindFirstObj(h.get(), b.get(), u"*", 0), status::kNoMoreObjects);
  EXPECT_TRUE(nested_.Calls().empty());
}

// ---- change of directory ------------------------------------------------------------

struct ReattachLog {
  const _FUNC_LIST* table = nullptr;
  int attaches = 0, changes = 0;
};
// Function tables hold plain function pointers without user data, so the stubs can report only
// through a global.
ReattachLog g_re;
// Notes the table the handle carries at the moment of the call, which shows that the new table is
// in place before its attach runs.
int32_t ReAttach(FSYS_HAND_STRUCT* h, GENERIC_DLE*, const char16_t*, const char16_t*) {
  ++g_re.attaches;
  g_re.table = h->table;
  return 0;
}
int32_t ReChangeDir(FSYS_HAND_STRUCT*, const char16_t*, uint16_t) { return ++g_re.changes, 0; }
int32_t ReDetach(FSYS_HAND_STRUCT*, void*, void**) { return 0; }
// Both tables hold the same functions, so only their addresses tell which one was chosen. Slots
// not named here are null.
const _FUNC_LIST kBrowse = {.AttachToDLE = ReAttach, .DetachDLE = ReDetach, .ChangeDir = ReChangeDir};
const _FUNC_LIST kItem = {.AttachToDLE = ReAttach, .DetachDLE = ReDetach, .ChangeDir = ReChangeDir};

// The target depends on IPC kind and snapshot together: kind 2 with a snapshot goes to the browse
// table, kind 1 with one stays, and kind 2 without one or kind 3 with one goes to the item table.
TEST_F(Enumeration, ABrowseHandleLeavesTheFarmTableAtItsFirstChangeOfDirectory) {
  farm::testing::SetItemLevelTables(&kBrowse, &kItem);
  int snapshot = 0;
  struct Case {
    uint32_t ipc_kind;
    bool snapshot;
    const _FUNC_LIST* target;  // null: stays on the farm table
  } cases[] = {{2, true, &kBrowse}, {1, true, nullptr}, {2, false, &kItem}, {3, true, &kItem}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ipc_kind);
    // The log outlives a pass, so without this reset the counts of the previous case would add up.
    g_re = {};
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x1000;
    ASSERT_EQ(h.Attach(Database(u"Portal_Content"), job_, o), 0);
    // Set after the attach, so the choice of table has to be made in the change of directory.
    h.get()->ipc = job_.MakeIpc(c.ipc_kind);
    h.get()->snapshot = c.snapshot ? reinterpret_cast<SnapshotVolume*>(&snapshot) : nullptr;
    // A value other than 0 makes the reset by the hand-over visible.
    h.get()->opWord = 7;
    EXPECT_EQ(h.ChangeDir(u""), 0);
    if (c.target) {
      EXPECT_EQ(g_re.table, c.target);
      EXPECT_EQ(h.get()->table, c.target);
      EXPECT_EQ(g_re.changes, 1);  // the change is repeated on the new table
      EXPECT_EQ(h.get()->opWord, 0u);
      EXPECT_EQ(nested_.Attached(), 0);  // the farm's nested handle went with its context
      EXPECT_NE(h.get()->restoreMetadata, nullptr);
    } else {
      EXPECT_EQ(g_re.attaches, 0);
      EXPECT_EQ(h.get()->table->ChangeDir, &SPS2_ChangeDir);  // still the farm table
    }
  }
}

// The path size counts bytes with the terminator: u"x" has 4 and the empty root path 2. A size of
// 2 therefore means root whatever the text says.
TEST_F(Enumeration, DirectoriesOtherThanTheRootNeedASecondNestedHandle) {
  host::Handle h;
  ASSERT_EQ(h.Attach(Database(u"Portal_Content"), job_, {}), 0);
  EXPECT_EQ(SPS2_ChangeDir(h.get(), u"x", 4), status::kNoHandle);
  EXPECT_EQ(log_.back(), "spsv2 change dir called with non root path");
  EXPECT_EQ(SPS2_ChangeDir(h.get(), u"anything", 2), 0);  // the size alone makes the root

  Sps2HandleContext empty;
  // This handle has a context but no nested handle, and the three calls each answer that in their
  // own way. The null create request must not be read.
  FSYS_HAND_STRUCT bare{};
  bare.fsContext = &empty;
  EXPECT_EQ(SPS2_ChangeDir(&bare, u"", 2), status::kNoNestedHandle);
  EXPECT_EQ(SPS2_Op34(&bare, nullptr, 0, 0), status::kNoMoreObjects);
  EXPECT_EQ(SPS2_CreateDBLK(&bare, 9, nullptr), 1);
}

// ---- blocks and dates ------------------------------------------------------------------

struct CreateLog {
  int calls = 0;
  // Held by value, because the date passed down may be a converted one that lives only during the
  // call.
  _DATE_TIME seen_create{};
  bool saw_null_modify = false;
} g_create;
uint16_t NestedCreate(FSYS_HAND_STRUCT*, uint32_t, _CREATE_DBLK* r) {
  ++g_create.calls;
  if (r->createDate) g_create.seen_create = *r->createDate;
  g_create.saw_null_modify = r->modifyDate == nullptr;
  return 0;
}
// The sum shows that both numbers arrive: 3 and 4 give 7.
int32_t NestedOp34(FSYS_HAND_STRUCT*, void*, uint32_t a, uint32_t b) { return static_cast<int32_t>(a + b); }
const _FUNC_LIST kNested = {.Op34 = NestedOp34, .CreateDBLK = NestedCreate};

class Blocks : public ::testing::Test {
 protected:
  void SetUp() override {
    nested_.table = &kNested;
    nested_.dle = &nested_dle_;
    // The calls under test follow this chain: outer handle, context, nested handle, then its table
    // and entry.
    ctx_.mainNested = &nested_;
    hand_.fsContext = &ctx_;
    g_create = {};
    const char* tz = std::getenv("TZ");
    // Copied at once, since the pointer from getenv may not survive the setenv below.
    saved_tz_ = tz ? tz : "";
    // POSIX counts the offset westward, so minus 2 lies east. No summer time rule is given, which
    // keeps the shift at two hours all year.
    setenv("TZ", "XXX-2", 1);  // two hours east of UTC
    tzset();
  }
  void TearDown() override {
    // An empty saved text stands for both unset and empty, and either is restored as unset.
    if (saved_tz_.empty()) unsetenv("TZ");
    else setenv("TZ", saved_tz_.c_str(), 1);
    tzset();
  }
  GENERIC_DLE nested_dle_{};
  FSYS_HAND_STRUCT nested_{};
  Sps2HandleContext ctx_;
  FSYS_HAND_STRUCT hand_{};
  std::string saved_tz_;
};

TEST_F(Blocks, RouteTwoGivesASkipBlockWithoutAskingTheNestedFileSystem) {
  host::Block b = host::NewBlock();
  // Prefilled so that the 0 expected below must have been written by the call.
  b->objSize = 99;
  _CREATE_DBLK r{};
  r.dblk = b.get();
  r.blkType = 9;
  r.routeCode = 2;
  // The type argument is 8 but the request says 9; the block must take the request's.
  EXPECT_EQ(SPS2_CreateDBLK(&hand_, 8, &r), 0);
  EXPECT_EQ(g_create.calls, 0);
  EXPECT_EQ(b->blkType, 9);
  EXPECT_EQ(b->routeCode, 2u);
  EXPECT_EQ(b->objSize, 0u);
  ASSERT_NE(b->osInfo, nullptr);
  EXPECT_EQ(std::u16string(b->osInfo->name), u"SKIP_ME");
  // Bytes with the terminator: (7 + 1) * 2 = 16.
  EXPECT_EQ(b->osInfo->size, 16);
  // The name record is separate from the block and is released through the handle stored in it.
  FS_ReleaseOSPathOrNameInDBLK(b->osInfo->hand, b.get());
}

TEST_F(Blocks, UtcDatesReachTheNestedFileSystemAsLocalTimeAndArePutBack) {
  // 23:30:05 on 31 March plus two hours is 01:30:05 on 1 April, so the conversion has to carry
  // into day and month.
  _DATE_TIME created{1, 2024, 3, 31, 23, 30, 5, 1};
  _DATE_TIME none{};
  _CREATE_DBLK r{};
  r.createDate = &created;
  r.modifyDate = nullptr;
  r.accessDate = &none;
  EXPECT_EQ(SPS2_CreateDBLK(&hand_, 9, &r), 0);
  EXPECT_EQ(g_create.seen_create.year, 2024);
  EXPECT_EQ(g_create.seen_create.month, 4);
  EXPECT_EQ(g_create.seen_create.day, 1);
  EXPECT_EQ(g_create.seen_create.hour, 1);
  EXPECT_EQ(g_create.seen_create.second, 5);
  EXPECT_TRUE(g_create.saw_null_modify);
  // Comparing addresses shows that the converted dates were only lent to the call; the hour 23
  // shows that the caller's date was not changed in place.
  EXPECT_EQ(r.createDate, &created);  // the caller's pointers are back
  EXPECT_EQ(created.hour, 23);
  EXPECT_EQ(r.accessDate, &none);

  nested_dle_.local_date = 1;  // the nested file system keeps local dates already
  EXPECT_EQ(SPS2_CreateDBLK(&hand_, 9, &r), 0);
  EXPECT_EQ(g_create.seen_create.hour, 23);

  // Filled with 7 so that the cleared valid mark can be seen.
  _DATE_TIME out{7, 7, 7, 7, 7, 7, 7, 7};
  SPS2_UtcDateToLocal(&none, &out);
  EXPECT_EQ(out.date_valid, 0);
}

TEST_F(Blocks, Op34GoesToTheNestedTable) {
  EXPECT_EQ(SPS2_Op34(&hand_, nullptr, 3, 4), 7);
  // A nested table without this slot gets the same answer as a missing nested handle.
  const _FUNC_LIST empty = {};
  nested_.table = &empty;
  EXPECT_EQ(SPS2_Op34(&hand_, nullptr, 3, 4), status::kNoMoreObjects);
}

}  // namespace
