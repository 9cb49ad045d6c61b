// Object streams of a farm handle: the own streams in front of the nested
// database's streams on backup (through the host, the nested SQL Server
// instance and the scripted SQL driver), the metadata scan, and on restore
// the own streams taken whole, the topology stream with its bounds, and the
// object blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/nested_fs.h"
#include "engine/pellcore/engine_side.h"
#include "farm/attach.h"
#include "farm/find_by_path.h"
#include "farm/find_drives.h"
#include "farm/object_streams.h"
#include "farm/resource_dle.h"
#include "frame/registration.h"
#include "sqlclient/catalog_memento.h"
#include "sqlclient/odbcclient.h"
#include "support/object_session_fake.h"
#include "support/paths.h"
#include "support/registry.h"
#include "support/sqlscript.h"

namespace {

using testsupport::Cell;
using testsupport::FakeObjectSession;
using testsupport::SqlScript;

// The session the farm attach makes: one fake per test, handed over once.
FakeObjectSession* g_next_session = nullptr;
// Installed as the session factory by the fixtures that attach through the host. It takes
// ownership of the pointer a test left in g_next_session and clears it, so the same fake cannot be
// handed out twice. A further call gets a default fake, so the result is never null.
std::unique_ptr<Sps2Session> TakeSession(const wchar*, const wchar*, const wchar*, const char*) {
  auto s = std::unique_ptr<FakeObjectSession>(g_next_session);
  g_next_session = nullptr;
  if (!s) s = std::make_unique<FakeObjectSession>();
  return s;
}

// Every table of the catalog stream answers with the same small layout.
SqlScript CatalogScript() {
  // The rules stand in for the statements the catalog read makes. The objects row and the siteMap
  // row share the id {DB}, which ties the site to the Portal_Content database.
  SqlScript s;
  s.Statement().Match("from objects").Result({"Id:nvarchar", "Name:nvarchar"}).Row({"{DB}", "Portal_Content"});
  s.Statement()
      .Match("from siteMap where DatabaseId = ?")
      .Result({"ApplicationId:nvarchar", "Id:nvarchar", "Path:nvarchar", "DatabaseId:nvarchar",
               "HostHeaderIsSiteName:bit"})
      .Row({"{APP}", "{S-A}", "", "{DB}", 0});
  s.Statement().Match("from SystemVersion").Result({"Version:nvarchar", "Other:int"}).Row({"6.0.2.8165", 1});
  s.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({"14.0.4762.1000"});
  s.Statement()
      .Match("is_sparse")
      .Result({"colid:smallint", "name:nvarchar", "colorder:smallint", "xoffset:smallint", "status:tinyint",
               "type:tinyint", "isNullable:int", "length:smallint", "offset:smallint", "xtype:tinyint",
               "iscomputed:int", "is_sparse:bit"})
      .Row({1, "Id", 1, 4, 8, 37, 0, 16, 4, 36, 0, 0});
  s.Statement()
      .Match("select FirstIAM, first, root")
      .Result({"FirstIAM:varbinary", "first:varbinary", "root:varbinary", "indid:smallint", "dpages:int",
               "groupid:smallint", "keys:varbinary", "keycnt:smallint"})
      .Row({Cell::Bare("0x9A0000000100"), Cell::Bare("0x780000000100"), Cell::Bare("0x0F0100000200"), 1, 42, 1,
            nullptr, 1});
  s.Statement().Match("from sysindexkeys").Result({"id:int", "indid:smallint", "colid:smallint", "keyno:smallint"})
      .Row({5, 1, 1, 1});
  return s;
}

// Turns the ids into text, so that a test can compare both the set of streams and their order in
// one assertion with a readable failure.
std::vector<std::string> Ids(const std::vector<host::Stream>& streams) {
  std::vector<std::string> ids;
  for (const auto& s : streams) ids.push_back(host::StreamIdText(s.id));
  return ids;
}

// Runs backups through host::Handle, so the registered farm file system, the nested SQL Server
// instance and the scripted SQL driver all take part. Tests build an entry with Resource() and
// read its database object with Backup().
class ObjectStreamsHost : public ::testing::Test {
 protected:
  // The session factory and the farm file system must be in place before a test attaches; TearDown
  // takes both out again because they are global to the process.
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    quessel::SetProduct(0);
    SetSps2SessionFactory(TakeSession);
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    folder_ = testsupport::MakeTempDir("objstreams");
    // The file's content is what the nested instance serves as the "DATA" stream, which the first
    // test compares with PAGEDATA.
    std::ofstream(folder_ + "/Portal_Content.mdf") << "PAGEDATA";
    // The files lie in the temporary folder, while the metadata names them under E:\SQLData. That
    // is why the tests expect drive E and not the path of the temporary folder.
    nested_.AddSqlInstance(u"SQL1\\MSSQLSERVER", folder_, u"E:\\SQLData");
    drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
    odbc_.Use(CatalogScript());
    pellcore::ClearJobLog();
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown, so the global
    // state below is still reset.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    // Still set only if no attach took the session; after a normal attach the pointer is null and
    // the delete does nothing.
    delete g_next_session;
    g_next_session = nullptr;
    SetSps2SessionFactory(nullptr);
    pellcore::UnregisterFileSystem(kFarmFsCode);
    quessel::SetProduct(-1);
  }
  // Creates an entry on the nested instance's drive. Entries are told apart by site, and the last
  // two arguments record a configuration database with the entry; the defaults record none.
  GENERIC_DLE* Resource(uint32_t type, const wchar* site = u"http://portal", const wchar* config_server = nullptr,
                        const wchar* config_db = nullptr) {
    wstr list = u"WEB1";
    // The added zero together with the string's own terminator makes a list that ends in two
    // zeros: WEB1, 0, 0.
    list.push_back(0);
    return SPS2_CreateResourceDle(drives_.head(), nullptr, type, 0, 0, nullptr, nullptr, job_.cfg(), site, u"SQL1",
                                  u"http://vs", u"Portal_Content", list.c_str(), config_server, config_db);
  }
  // Backs the database object up through the farm handle.
  std::vector<host::Stream> Backup(GENERIC_DLE* dle, FakeObjectSession* session, host::Handle& h,
                                   int32_t* answer = nullptr) {
    // Ownership of the session passes to TakeSession here, so callers create it with new and must
    // not delete it.
    g_next_session = session;
    host::AttachOptions o;
    o.ipc = ipc_;
    EXPECT_EQ(h.Attach(dle, job_, o), 0);
    std::vector<host::Stream> streams;
    // A failed attach is only an EXPECT failure and does not stop the test, so leave before
    // h.get() is used.
    if (!h.attached()) return streams;
    host::Block b = host::NewBlock();
    // The name comes from the nested file system's own search; the same block is then read through
    // the farm handle, as a backup job would do it.
    EXPECT_EQ(FS_FindFirstObj(Sps2Context(h.get())->mainNested, b.get(), u"*"), 0);
    const int32_t st = h.ReadObject(b.get(), &streams, 64);
    // A caller that passes answer expects a particular status and checks it itself; for the others
    // anything but 0 is a failure.
    if (answer)
      *answer = st;
    else
      EXPECT_EQ(st, 0);
    // The name in the block was set by the nested find, so it is released through the nested
    // handle as well.
    FS_ReleaseOSPathOrNameInDBLK(Sps2Context(h.get())->mainNested, b.get());
    return streams;
  }

  // The order of the members matters: drives_ and ipc_ are initialized from job_, so job_ has to
  // be declared before them.
  testsupport::TempRegistry registry_{"objstreams", "testhost"};
  testsupport::ScriptedOdbc odbc_;
  host::NestedFileSystems nested_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  _IPC_HAND* ipc_ = job_.MakeIpc(1);
  std::string folder_;
};

// Reads the catalog stream back as a memento, then checks that the nested streams behind it are
// unchanged and that their metadata left its marks on the handle, the IPC record and the job log.
TEST_F(ObjectStreamsHost, ContentDatabaseBacksUpItsCatalogBeforeTheNestedStreams) {
  host::Handle h;
  auto* session = new FakeObjectSession();
  session->firstServer = u"WEB1";
  auto streams = Backup(Resource(kDleContentDb), session, h);
  ASSERT_EQ(Ids(streams), (std::vector<std::string>{"SPDT", "SMET", "DATA", "EMET"}));

  // The catalog is a memento holding the tables' layouts.
  const host::Stream& catalog = streams[0];
  // A fatal check, because everything below loads these bytes; an empty catalog would only give
  // misleading failures later.
  ASSERT_GT(catalog.size, 0u);
  EXPECT_EQ(catalog.data.size(), catalog.size);
  // OpenRead takes a path and not a buffer, so the stream goes through a file in the temporary
  // folder, which TearDown removes.
  const std::string file = folder_ + "/catalog.mem";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(catalog.data.data()),
                                              static_cast<std::streamsize>(catalog.data.size()));
  memento m(nullptr);
  ASSERT_EQ(m.OpenRead(text::FromUtf8(file).c_str(), 0), 0);
  sqlclient::ODBCClient loaded;
  EXPECT_EQ(loaded.LoadCatalogFromMemento(&m, u"CatJoint", nullptr), 0);
  // Every table's index and columns, in the order the restore expects them.
  const std::vector<wstr> tables = {u"Docs",        u"Lists",      u"WebParts",           u"Webs",
                                    u"NavNodes",    u"UserData",   u"UserInfo",           u"Sites",
                                    u"DocVersions", u"WebGroups",  u"SiteGroups",         u"SiteGroupMembership",
                                    u"PortalPerm",  u"CatPath",    u"PortalPermInfo",     u"WebGroupMembership",
                                    u"CatDef",      u"CatJoint"};
  for (int id : {sqlclient::kIdIndexTableName, sqlclient::kIdColumnTableName}) {
    SCOPED_TRACE(id);
    std::vector<wstr> named;
    // Walks the records with this id by position: each hit is stored in at, and the next search
    // starts one behind it. The loop ends when FindNext finds no more.
    for (uint64_t from = 0;;) {
      wstr name;
      uint64_t at = 0;
      if (m.FindNext(id, &name, from, &at, 0) != 0) break;
      // A table can have several records in a row, which count as one name. A table that turned up
      // again after another one would be added a second time and fail the comparison, so the order
      // is checked too.
      if (named.empty() || named.back() != name) named.push_back(name);
      from = at + 1;
    }
    EXPECT_EQ(named, tables);
  }

  // The nested streams pass unchanged; the metadata's drive and path are reported.
  EXPECT_EQ(std::string(streams[2].data.begin(), streams[2].data.end()), "PAGEDATA");
  const wstr path = u"E:\\SQLData\\Portal_Content.mdf";
  // The metadata is the path in UTF-16 with its terminator: 29 characters plus one, times 2, is 60
  // bytes.
  EXPECT_EQ(streams[1].data.size(), (path.size() + 1) * 2);
  // The array is indexed by letter, so E is entry 4. Drive C holds none of the files and must stay
  // unmarked.
  EXPECT_EQ(Sps2Context(h.get())->driveLetters['E' - 'A'], 1u);
  EXPECT_EQ(Sps2Context(h.get())->driveLetters['C' - 'A'], 0u);
  auto dbs = pellcore::IpcDatabases(ipc_);
  ASSERT_EQ(dbs.size(), 2u);  // once for "SMET", once for "EMET"
  EXPECT_EQ(dbs[0].db_name, u"Portal_Content");
  EXPECT_EQ(dbs[0].paths, (std::vector<wstr>{path}));

  // The first open tells the job which server serves the session.
  auto log = pellcore::JobLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].msg_number, 16023u);
  EXPECT_EQ(log[0].text, u"WEB1");
}

// Both runs give the session the same site data, so the presence of the two extra streams depends
// on configDb alone. They belong between the catalog and the nested streams.
TEST_F(ObjectStreamsHost, TeamDatabaseAddsItsSiteBlocksOnlyWithAConfigurationDatabase) {
  for (bool config : {true, false}) {
    SCOPED_TRACE(config);
    host::Handle h;
    auto* session = new FakeObjectSession();
    if (config) session->configDb = u"SQL1\\SharePoint_Config";
    session->itemData = {1, 2, 3, 4, 5};
    session->itemCounts = {7, 0, 0, 0, 9, 0, 0, 0};
    auto streams = Backup(Resource(kDleTeamDb), session, h);
    if (config) {
      ASSERT_EQ(Ids(streams), (std::vector<std::string>{"SPDT", "SPTS", "SPTD", "SMET", "DATA", "EMET"}));
      // The session's itemData and itemCounts must arrive byte for byte, the first as "SPTS" and
      // the second as "SPTD".
      EXPECT_EQ(streams[1].data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
      EXPECT_EQ(streams[2].data, (std::vector<uint8_t>{7, 0, 0, 0, 9, 0, 0, 0}));
    } else {
      EXPECT_EQ(Ids(streams), (std::vector<std::string>{"SPDT", "SMET", "DATA", "EMET"}));
    }
  }
}

// Entry and session name different configuration databases, and the log of connects shows which
// one was opened. With none recorded in the entry, neither may be opened: the session's value is
// no fallback.
TEST_F(ObjectStreamsHost, TheCatalogReadsTheConfigurationDatabaseTheEntryRecords) {
  struct Case {
    const char* name;
    const wchar* config_server;
    const wchar* config_db;
    bool connects;
  } cases[] = {{"recorded", u"SQL1", u"Farm_Config", true}, {"none recorded", nullptr, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the connects of the case before; otherwise the second case would still find
    // Farm_Config in the log.
    odbc_.ClearLog();
    auto* session = new FakeObjectSession();
    session->configDb = u"SQL9\\Session_Config";  // the session's farm is not asked
    // Each case an entry of its own: named by its site.
    const wstr site = text::FromUtf8(c.name);
    host::Handle h;
    auto streams = Backup(Resource(kDleContentDb, site.c_str(), c.config_server, c.config_db), session, h);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(Ids(streams)[0], "SPDT");
    bool config = false, session_config = false;
    // There may be several connects, so both flags collect over all of them: one hit is enough to
    // set a flag.
    for (const auto& e : odbc_.Events("connect")) {
      config |= e.Field(1).find("Farm_Config") != std::string::npos;
      session_config |= e.Field(1).find("Session_Config") != std::string::npos;
    }
    EXPECT_EQ(config, c.connects);
    EXPECT_FALSE(session_config);
  }
}

// A catalog that fails must fail the whole read, and not merely be left out while the nested
// streams go on.
TEST_F(ObjectStreamsHost, CatalogThatCannotBeReadFailsTheRead) {
  SqlScript broken;
  // Both statements that would describe the columns answer with error 208, so neither can supply
  // the layout.
  broken.Statement().Match("is_sparse").Error("42S02", 208, "Invalid object name");
  broken.Statement().Match("from syscolumns").Error("42S02", 208, "Invalid object name");
  odbc_.Use(broken);
  host::Handle h;
  int32_t st = 0;
  auto streams = Backup(Resource(kDleContentDb), new FakeObjectSession(), h, &st);
  EXPECT_EQ(st, status::kNoPrivateRecord);
  EXPECT_TRUE(streams.empty());
  // The failed read must also leave the handle's opWord at 0.
  EXPECT_EQ(h.get()->opWord, 0u);
}

// ---- one object on a hand-made farm handle -------------------------------------------------
// A nested object that serves scripted streams and records what is written.
struct NestedStreams {
  std::vector<host::Stream> out;   // served on read
  std::vector<host::Stream> in;    // received on write
  // The read position: next is the stream being served and offset the bytes of it already handed
  // out. headerSent tells whether its header has gone out; all three change together when a stream
  // ends.
  size_t next = 0, offset = 0;
  bool headerSent = false;
  // 0 opens normally. kLastErrorExtensible opens the object but reports openMessage with it; any
  // other negative value refuses the open without an object.
  int32_t openAnswer = 0;
  uint32_t openMessage = 0;
  int opens = 0, closes = 0;
};
// The functions of the table have no parameter for test data, so they reach the running test's
// streams through this pointer. The fixture sets it in SetUp and clears it in TearDown.
NestedStreams* g_streams = nullptr;

// Refused opens are counted too, so a test can tell an open that failed here from one that never
// got here.
int32_t NestedOpen(FSYS_HAND_STRUCT* h, _FILE_HAND_STRUCT** out, DBLK* b, uint32_t) {
  ++g_streams->opens;
  if (g_streams->openAnswer < 0 && g_streams->openAnswer != status::kLastErrorExtensible) return g_streams->openAnswer;
  // Zeroed and of the full object block size; NestedClose frees it, so each successful open needs
  // its close.
  auto* f = static_cast<_FILE_HAND_STRUCT*>(std::calloc(1, kObjectBlockSize));
  f->hand = h;
  f->dblk = b;
  *out = f;
  // The object has already been handed out at this point, so the caller gets an error status and
  // still has an object to close.
  if (g_streams->openAnswer == status::kLastErrorExtensible)
    return FS_SetLastError(h, status::kGeneralFailure, 1, g_streams->openMessage, nullptr);
  return 0;
}
// Serves each stream as one call with the header and no data, followed by calls with data only.
// For the stream {5, 6} and a 4-byte buffer that is a header with size 2, then two bytes, then
// kNoMoreData if nothing follows.
int32_t NestedRead(_FILE_HAND_STRUCT*, uint8_t* buf, uint32_t* size, uint32_t* needed, STREAM_INFO* hdr) {
  NestedStreams& s = *g_streams;
  if (needed) *needed = 1;
  *hdr = STREAM_INFO{};
  if (s.next >= s.out.size()) {
    *size = 0;
    return status::kNoMoreData;
  }
  const host::Stream& cur = s.out[s.next];
  if (!s.headerSent) {
    s.headerSent = true;
    hdr->id = cur.id;
    // The size comes from the data itself, so the tests can leave the size of a scripted stream at
    // 0.
    hdr->size = cur.data.size();
    *size = 0;
    return 0;
  }
  const size_t n = std::min<size_t>(*size, cur.data.size() - s.offset);
  std::memcpy(buf, cur.data.data() + s.offset, n);
  s.offset += n;
  *size = static_cast<uint32_t>(n);
  // The last byte moves on to the next stream, whose header goes out with the next call. An empty
  // stream also passes here: its data call returns 0 bytes and ends it.
  if (s.offset == cur.data.size()) {
    ++s.next;
    s.offset = 0;
    s.headerSent = false;
  }
  return 0;
}
// A header with an id starts a new record, and later calls without one append to it. Data that
// comes before any header is accepted but not recorded.
int32_t NestedWrite(_FILE_HAND_STRUCT*, uint8_t* buf, uint32_t* size, uint32_t*, STREAM_INFO* hdr) {
  if (hdr && hdr->id) {
    g_streams->in.push_back({hdr->id, hdr->size, {}});
  } else if (!g_streams->in.empty()) {
    g_streams->in.back().data.insert(g_streams->in.back().data.end(), buf, buf + *size);
  }
  return 0;
}
// Frees the block made by NestedOpen; the count lets a test check that each farm object closed its
// nested one.
int32_t NestedClose(_FILE_HAND_STRUCT* f, void**, void**) {
  ++g_streams->closes;
  std::free(f);
  return 0;
}
// Only these four entries are set; the rest stay null, so the nested handle supports nothing but
// open, read, write and close.
const _FUNC_LIST kStreamsTable{.OpenObj = NestedOpen,
                               .ReadObj = NestedRead,
                               .WriteObj = NestedWrite,
                               .CloseObj = NestedClose};

// Lays the paths out one after the other, each with its terminator and with nothing after the
// last. C:\Data\a.mdf takes (13 + 1) * 2 = 28 bytes and e:\Logs\a_log.ldf takes 36, together 64.
std::vector<uint8_t> Utf16(std::initializer_list<const char16_t*> paths) {
  std::vector<uint8_t> out;
  for (const char16_t* p : paths) {
    const size_t n = (text::Length(p) + 1) * 2;
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  return out;
}

// Calls the SPS2 object functions directly on a handle filled by hand, with no attach and no host
// in between. The nested handle points at the scripted functions above, so a test sees exactly
// what passes through.
class ObjectStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    g_streams = &streams_;
    pellcore::ClearJobLog();
    nestedHand_.table = &kStreamsTable;
    dle_ = SPS2_CreateResourceDle(list_.head(), nullptr, kDleContentDb, 0, 0, nullptr, nullptr, job_.cfg(),
                                  u"http://portal", u"SQL1", u"http://vs", u"Content", nullptr, nullptr, nullptr);
    // The type is changed only after creation, so the entry keeps the private record it was made
    // with.
    dle_->type = kDleUserProfileDb;  // no catalog stream: the nested streams come first
    hand_.dle = dle_;
    hand_.cfg = job_.cfg();
    hand_.fsContext = &ctx_;
    hand_.ipc = job_.MakeIpc(1);
    // One object block kept with the handle, allocated in the same size as the others;
    // ObjectBlocksAndOpenNotices checks how it is reused.
    hand_.spareBlock = std::calloc(1, kObjectBlockSize);
    ctx_.mainNested = &nestedHand_;
    auto s = std::make_unique<FakeObjectSession>();
    // The context owns the session after the move; the raw pointer stays valid as long as ctx_
    // holds it and lets a test script answers and look up calls.
    session_ = s.get();
    ctx_.session = std::move(s);
    ctx_.serverNotice = 1;
  }
  void TearDown() override {
    // No detach runs on this handle, so what the calls left in it is released here: malloc memory
    // with free, the metadata string with delete. Each may still be null.
    std::free(hand_.spareBlock);
    std::free(hand_.lastError.text);
    std::free(nestedHand_.lastError.text);
    std::free(ctx_.restoredTopology);
    delete hand_.restoreMetadata;
    g_streams = nullptr;
  }
  // A failed open is only an EXPECT failure and gives null, so callers check the pointer before
  // they use it.
  _FILE_HAND_STRUCT* Open(DBLK* b) {
    _FILE_HAND_STRUCT* f = nullptr;
    EXPECT_EQ(SPS2_OpenObj(&hand_, &f, b, 1), 0);
    return f;
  }
  // One helper for both kinds of write call: an id with no data announces a stream, and id 0 with
  // data delivers its bytes. out_size goes in as the number of bytes offered and comes back as the
  // number taken; needed starts at 0 each time.
  int32_t Write(_FILE_HAND_STRUCT* f, uint32_t id, uint64_t size, std::vector<uint8_t> data, uint32_t* out_size,
                uint32_t* needed) {
    STREAM_INFO hdr{};
    hdr.id = id;
    hdr.size = size;
    *out_size = static_cast<uint32_t>(data.size());
    *needed = 0;
    return SPS2_WriteObj(f, data.empty() ? nullptr : data.data(), out_size, needed, &hdr);
  }

  NestedStreams streams_;
  host::Job job_;
  host::DriveList list_{job_.cfg()};
  GENERIC_DLE* dle_ = nullptr;
  FSYS_HAND_STRUCT nestedHand_{};
  FSYS_HAND_STRUCT hand_{};
  Sps2HandleContext ctx_;
  FakeObjectSession* session_ = nullptr;
  host::Block file_ = host::NewBlock();
};

// Reads the same metadata three ways: the header, then with a buffer that is too small, then
// whole. Drives and paths may be recorded only once the metadata has been read in full.
TEST_F(ObjectStreams, MetadataPathsMarkTheirDrivesAndReachTheIpcRecord) {
  file_->blkType = kBlkFile;
  streams_.out = {{StreamId("SMET"), 0, Utf16({u"C:\\Data\\a.mdf", u"e:\\Logs\\a_log.ldf"})},
                  {StreamId("DATA"), 0, {9, 9}}};
  _FILE_HAND_STRUCT* f = Open(file_.get());
  ASSERT_NE(f, nullptr);
  uint8_t buf[256];
  uint32_t size = sizeof buf, needed = 0;
  STREAM_INFO hdr{};
  ASSERT_EQ(SPS2_ReadObj(f, buf, &size, &needed, &hdr), 0);
  EXPECT_EQ(host::StreamIdText(hdr.id), "SMET");
  // The 64 bytes of the two paths, which the 16-byte buffer below cannot hold and the 256-byte one
  // can.
  const uint32_t meta = static_cast<uint32_t>(hdr.size);

  // A buffer smaller than the metadata: nothing is read, the size is asked for.
  size = 16;
  ASSERT_EQ(SPS2_ReadObj(f, buf, &size, &needed, &hdr), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(needed, meta);
  // The refused read must leave no trace; a partial path in the IPC record would name a file that
  // does not exist.
  EXPECT_TRUE(pellcore::IpcDatabases(hand_.ipc).empty());

  // The refusal consumed nothing, so the same metadata is offered again from its first byte.
  size = sizeof buf;
  ASSERT_EQ(SPS2_ReadObj(f, buf, &size, &needed, &hdr), 0);
  EXPECT_EQ(size, meta);
  EXPECT_EQ(ctx_.driveLetters['C' - 'A'], 1u);
  // The path is written with a small e, yet it marks the entry of drive E, while the IPC record
  // below keeps the path as written.
  EXPECT_EQ(ctx_.driveLetters['E' - 'A'], 1u);
  EXPECT_EQ(ctx_.driveLetters['D' - 'A'], 0u);
  auto dbs = pellcore::IpcDatabases(hand_.ipc);
  ASSERT_EQ(dbs.size(), 1u);
  EXPECT_EQ(dbs[0].db_name, u"Content");
  EXPECT_EQ(dbs[0].paths, (std::vector<wstr>{u"C:\\Data\\a.mdf", u"e:\\Logs\\a_log.ldf"}));
  EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);
}

// Reads the whole object through a 4-byte buffer (growing when asked):
// stream ids and data, and the first failure.
struct ReadResult {
  std::vector<std::string> ids;
  std::vector<std::vector<uint8_t>> data;
  int32_t failure = 0;
};
ReadResult ReadAll(_FILE_HAND_STRUCT* f) {
  ReadResult r;
  std::vector<uint8_t> buf(4);
  // The limit ends the test if reads keep succeeding without reaching the end of the data.
  for (int i = 0; i < 200; ++i) {
    uint32_t size = static_cast<uint32_t>(buf.size()), needed = 0;
    STREAM_INFO hdr{};
    const int32_t st = SPS2_ReadObj(f, buf.data(), &size, &needed, &hdr);
    if (st == status::kNoMoreData) break;
    if (st != 0) {
      r.failure = st;
      break;
    }
    if (hdr.id) {
      r.ids.push_back(host::StreamIdText(hdr.id));
      r.data.emplace_back();
    }
    if (size && !r.data.empty()) r.data.back().insert(r.data.back().end(), buf.begin(), buf.begin() + size);
    // Grow only when a call gave neither data nor a header and asked for more than the buffer
    // holds; the next round repeats the read with enough room.
    if (!size && !hdr.id && needed > buf.size()) buf.resize(needed);
  }
  return r;
}

// Each case opens one object and reads it to its end or first failure. Where a helper block cannot
// be built, no stream at all may come out, not even the nested one, and the job log gets one
// message.
TEST_F(ObjectStreams, StoresAndSingleSignOnPutTheirHelperBlocksFirst) {
  struct Case {
    const char* what;
    uint16_t type;
    std::vector<wstr> list;      // the store's workspace list
    uint32_t answer;             // of the helper's call
    bool sso;                    // a single-sign-on session exists
    std::vector<std::string> ids;
    int32_t failure;
    uint32_t msg;
  } cases[] = {
      {"store with workspaces", kDleDocLibraryStore, {u"ws1", u"ws22"}, 0, false, {"SPWN", "DATA"}, 0, 0},
      {"store without workspaces", kDleDocLibraryStore, {}, 0, false, {"DATA"}, 0, 0},
      {"store list unavailable", kDleDocLibraryStore, {}, 3040, false, {}, status::kLastErrorExtensible, 16030},
      {"single sign-on", kDleSsoDb, {}, 0, true, {"SPSO", "DATA"}, 0, 0},
      {"single sign-on without its session", kDleSsoDb, {}, 0, false, {}, status::kLastErrorExtensible, 16024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dle_->type = c.type;
    // Resets the read position and the counters as well as the streams, so each case starts at the
    // first stream.
    streams_ = NestedStreams{};
    streams_.out = {{StreamId("DATA"), 0, {5, 6}}};
    pellcore::ClearJobLog();
    session_->itemList = c.list;
    session_->answers["GetItemList"] = c.answer;
    const std::vector<uint8_t> ssoBlock = {1, 0, 0, 0, 2, 0, 0, 0};
    // Takes away the session of the case before; otherwise the case without a session could find
    // one left over.
    ctx_.ssoSession.reset();
    if (c.sso) {
      auto sso = std::make_unique<FakeObjectSession>();
      sso->databaseInfo = ssoBlock;
      ctx_.ssoSession = std::move(sso);
    }
    file_->blkType = kBlkFile;
    _FILE_HAND_STRUCT* f = Open(file_.get());
    ASSERT_NE(f, nullptr);
    ReadResult r = ReadAll(f);
    EXPECT_EQ(r.ids, c.ids);
    EXPECT_EQ(r.failure, c.failure);
    if (c.msg) {
      ASSERT_EQ(pellcore::JobLog().size(), 1u);
      EXPECT_EQ(pellcore::JobLog()[0].msg_number, c.msg);
    }
    if (!c.ids.empty() && c.ids[0] == "SPWN") {
      // The expected block is ws1 with its terminator, 4 characters of 2 bytes, so 8 bytes; ws22
      // does not appear in it.
      EXPECT_EQ(r.data[0], (std::vector<uint8_t>{'w', 0, 's', 0, '1', 0, 0, 0}));
    }
    if (!c.ids.empty() && c.ids[0] == "SPSO") {
      EXPECT_EQ(r.data[0], ssoBlock);
    }
    EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);
  }
}

// Follows one object through its streams in turn: an own stream is asked for in one piece, the
// catalog is skipped, and nested data goes on to the nested instance.
TEST_F(ObjectStreams, OwnStreamsAreTakenWholeOnRestore) {
  file_->blkType = kBlkFile;
  _FILE_HAND_STRUCT* f = Open(file_.get());
  ASSERT_NE(f, nullptr);
  uint32_t size = 0, needed = 0;
  std::vector<uint8_t> payload(100);
  // Each byte holds its own index, so a lost or shifted byte shows up in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);

  ASSERT_EQ(Write(f, StreamId("SPTS"), 100, {}, &size, &needed), 0);
  EXPECT_EQ(needed, 100u);
  // Offered 40 bytes: nothing taken, the whole size asked for.
  ASSERT_EQ(Write(f, 0, 0, std::vector<uint8_t>(payload.begin(), payload.begin() + 40), &size, &needed), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(needed, 100u);
  // The partial offer must not reach the session; the call is made once, with the complete block.
  EXPECT_EQ(session_->Find("QueueItemB"), nullptr);
  ASSERT_EQ(Write(f, 0, 0, payload, &size, &needed), 0);
  EXPECT_EQ(size, 100u);
  ASSERT_NE(session_->Find("QueueItemB"), nullptr);
  EXPECT_EQ(session_->Find("QueueItemB")->data, payload);
  EXPECT_EQ(session_->Find("QueueItemB")->texts, (std::vector<wstr>{u"http://portal"}));

  // The catalog is skipped; the nested streams pass through.
  EXPECT_EQ(Write(f, StreamId("SPDT"), 5, {}, &size, &needed), status::kSkipStream);
  ASSERT_EQ(Write(f, StreamId("DATA"), 2, {}, &size, &needed), 0);
  ASSERT_EQ(Write(f, 0, 0, {4, 2}, &size, &needed), 0);
  // One stream only: neither "SPTS" nor "SPDT" may have been passed on to the nested instance.
  ASSERT_EQ(streams_.in.size(), 1u);
  EXPECT_EQ(streams_.in[0].data, (std::vector<uint8_t>{4, 2}));

  // A damaged header never makes the engine allocate its claim.
  needed = 0;
  // The claim of 2^40 bytes is refused at the header, and needed stays 0 so that the engine is not
  // asked for a buffer of that size.
  EXPECT_EQ(Write(f, StreamId("SPTD"), 1ull << 40, {}, &size, &needed), status::kNoPrivateRecord);
  EXPECT_EQ(needed, 0u);

  // Without farm work the stream is consumed and dropped.
  ctx_.topologyLess = 1;
  ASSERT_EQ(Write(f, StreamId("SPWN"), 4, {}, &size, &needed), 0);
  ASSERT_EQ(Write(f, 0, 0, {'a', 0, 0, 0}, &size, &needed), 0);
  // All 4 bytes count as taken, so the engine moves on, although no call is made on the session.
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(session_->Find("QueueItemList"), nullptr);
  EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);
}

// A size that is too large or odd already fails at the header. A missing terminator can only be
// seen once the data is complete, so that case passes the header and fails with the last byte.
TEST_F(ObjectStreams, TopologyStreamIsBoundedAndMustEndWithinItsSize) {
  file_->blkType = kBlkVolume;
  struct Case {
    const char* what;
    uint64_t claimed;
    std::vector<uint8_t> data;
    int32_t header, last;
  } cases[] = {
      {"2^40 bytes claimed", 1ull << 40, {}, status::kFarmUpdateFailed, 0},
      {"odd size", 3, {}, status::kFarmUpdateFailed, 0},
      {"no terminator inside", 4, {'A', 0, 'B', 0}, 0, status::kFarmUpdateFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    _FILE_HAND_STRUCT* f = Open(file_.get());
    ASSERT_NE(f, nullptr);
    uint32_t size = 0, needed = 0;
    EXPECT_EQ(Write(f, StreamId("SPST"), c.claimed, {}, &size, &needed), c.header);
    if (c.header == 0) {
      EXPECT_EQ(Write(f, 0, 0, c.data, &size, &needed), c.last);
      // The bytes count as taken even though the call fails: the 4 bytes hold A and B and leave no
      // room for a terminator.
      EXPECT_EQ(size, c.data.size());
    } else {
      // A refused header must not leave a buffer behind in the context.
      EXPECT_EQ(ctx_.restoredTopology, nullptr);
    }
    EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);
  }
}

TEST_F(ObjectStreams, VolumeBlockReadsTheTopologyThenTheNestedStreamsAndLeavesTheDocument) {
  // A topology of three characters: "SPST" of 8 bytes, then the nested streams.
  static wchar topology[] = u"T=1";
  static_cast<FarmDlePrivate*>(dle_->private_record)->topology = topology;
  file_->blkType = kBlkVolume;
  streams_.out = {{StreamId("DATA"), 0, {1}}};
  // Marked by hand because the script has no "SMET" stream to do it; the document checked at the
  // end must then name drive C.
  ctx_.driveLetters['C' - 'A'] = 1;
  _FILE_HAND_STRUCT* f = Open(file_.get());
  ASSERT_NE(f, nullptr);
  std::vector<std::string> ids;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 20; ++i) {
    // Three bytes cannot hold the 8-byte topology, so it has to arrive in pieces, and a piece may
    // end in the middle of a character.
    uint8_t buf[3];
    uint32_t size = sizeof buf, needed = 0;
    STREAM_INFO hdr{};
    const int32_t st = SPS2_ReadObj(f, buf, &size, &needed, &hdr);
    if (st == status::kNoMoreData) break;
    ASSERT_EQ(st, 0);
    if (hdr.id) {
      ids.push_back(host::StreamIdText(hdr.id));
      if (ids.size() == 1) {
        EXPECT_EQ(hdr.size, 8u);
      }
    }
    // While only one id has been seen, the data belongs to "SPST"; the header of "DATA" makes it
    // two, and later bytes are left out.
    if (ids.size() == 1) bytes.insert(bytes.end(), buf, buf + size);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"SPST", "DATA"}));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'T', 0, '=', 0, '1', 0, 0, 0}));
  ASSERT_NE(hand_.restoreMetadata, nullptr);
  EXPECT_NE(text::ToUtf8(*hand_.restoreMetadata).find("<Resource Name=\"C:\""), std::string::npos);
  EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);
  // The topology is a static array, so the record must not keep the pointer beyond this test.
  static_cast<FarmDlePrivate*>(dle_->private_record)->topology = nullptr;
}

// A restored object's name from the backup reaches the nested instance only
// as one plain name; the farm file system refuses any other itself.
TEST_F(ObjectStreams, ARestoredObjectNameMustBeOnePlainName) {
  file_->blkType = kBlkFile;
  for (const char16_t* bad : {u"..", u".", u"../Portal", u"a\\b", u"a/b", u"C:Portal", u"Portal:stream", u"",
                              u"tab\tname"}) {
    SCOPED_TRACE(text::ToUtf8(bad));
    // The size is in bytes and includes the terminator: ".." gives (2 + 1) * 2 = 6, and the empty
    // name gives 2.
    FS_SetupOSPathOrNameInDBLK(nullptr, file_.get(), bad, static_cast<uint16_t>((wstr(bad).size() + 1) * 2), 0);
    const int opens = streams_.opens;
    _FILE_HAND_STRUCT* f = nullptr;
    EXPECT_EQ(SPS2_OpenObj(&hand_, &f, file_.get(), 1), status::kBadParameter);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(streams_.opens, opens) << "the nested instance never sees it";
    // A refused name must not leave the spare block marked as taken, or later opens could not use
    // it.
    EXPECT_EQ(hand_.spareInUse, 0u);
    FS_ReleaseOSPathOrNameInDBLK(nullptr, file_.get());
  }
  // The accepted counterpart: 11 characters and the terminator, times 2, is 24 bytes.
  FS_SetupOSPathOrNameInDBLK(nullptr, file_.get(), u"Portal_SITE", 24, 0);
  _FILE_HAND_STRUCT* f = Open(file_.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);
  FS_ReleaseOSPathOrNameInDBLK(nullptr, file_.get());
}

// The parts build on each other: f, the scripted open answer and the context's flags carry over
// from one step to the next, so the order of the steps matters.
TEST_F(ObjectStreams, ObjectBlocksAndOpenNotices) {
  file_->blkType = kBlkFile;
  // The spare block serves the first object and, after its close, the next.
  _FILE_HAND_STRUCT* first = Open(file_.get());
  _FILE_HAND_STRUCT* second = Open(file_.get());
  EXPECT_EQ(static_cast<void*>(first), hand_.spareBlock);
  EXPECT_NE(static_cast<void*>(second), hand_.spareBlock);
  EXPECT_EQ(SPS2_CloseObj(first, nullptr, nullptr), 0);
  EXPECT_EQ(hand_.spareInUse, 0u);
  _FILE_HAND_STRUCT* third = Open(file_.get());
  EXPECT_EQ(static_cast<void*>(third), hand_.spareBlock);
  EXPECT_EQ(SPS2_CloseObj(second, nullptr, nullptr), 0);
  EXPECT_EQ(SPS2_CloseObj(third, nullptr, nullptr), 0);
  // Each of the three farm objects closed its own nested object, whichever block it was using.
  EXPECT_EQ(streams_.closes, 3);

  // The nested instance's "no database" message becomes the farm's.
  streams_.openAnswer = status::kLastErrorExtensible;
  streams_.openMessage = 18099;
  _FILE_HAND_STRUCT* f = nullptr;
  // The open reports an error but still hands out an object, which is why f is checked and closed
  // below.
  EXPECT_EQ(SPS2_OpenObj(&hand_, &f, file_.get(), 0), status::kLastErrorExtensible);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(nestedHand_.lastError.msgNumber, 16167u);
  EXPECT_EQ(static_cast<uint32_t>(nestedHand_.lastError.status), 0xA0009430u);
  EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);

  // A failed nested open releases the block; a lock failure refuses the open.
  streams_.openAnswer = status::kGeneralFailure;
  EXPECT_EQ(SPS2_OpenObj(&hand_, &f, file_.get(), 0), status::kGeneralFailure);
  // f still held the pointer of the object closed above, so null shows that the failed open
  // cleared it.
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(hand_.spareInUse, 0u);
  ctx_.lockFailed = 1;
  pellcore::ClearJobLog();
  // The nested open is still set to answer kGeneralFailure; the different status shows that the
  // refusal comes from the lock.
  EXPECT_EQ(SPS2_OpenObj(&hand_, &f, file_.get(), 0), status::kLastErrorExtensible);
  ASSERT_EQ(pellcore::JobLog().size(), 1u);
  EXPECT_EQ(pellcore::JobLog()[0].msg_number, 16028u);

  // Seek and read without a nested object.
  ctx_.lockFailed = 0;
  ctx_.mainNested = nullptr;
  // Without a nested handle the open itself succeeds; only the calls that need nested data report
  // kNoNestedObject.
  ASSERT_EQ(SPS2_OpenObj(&hand_, &f, file_.get(), 0), 0);
  uint32_t pos = 0, size = 8, needed = 0;
  uint8_t buf[8];
  STREAM_INFO hdr{};
  EXPECT_EQ(SPS2_SeekObj(f, &pos), status::kNoNestedObject);
  EXPECT_EQ(SPS2_ReadObj(f, buf, &size, &needed, &hdr), status::kNoNestedObject);
  EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);
  // Closing a null object is allowed and answers 0.
  EXPECT_EQ(SPS2_CloseObj(nullptr, nullptr, nullptr), 0);
}

}  // namespace

namespace {

// ---- the topology written back -----------------------------------------------------------------
class TopologyRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    quessel::SetProduct(0);
    SetSps2SessionFactory(TakeSession);
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    folder_ = testsupport::MakeTempDir("topologyrestore");
    // Only Team2 has a file; it is the database the restored topology has to lead to.
    std::ofstream(folder_ + "/Team2.mdf") << "TEAM";
    nested_.AddSqlInstance(u"SQL2\\MSSQLSERVER", folder_);
    drives_.Add(16, 0, u"SQL2\\MSSQLSERVER");
    // A root entry must be in the list, because the test below searches from the head of this list
    // for the place of its placeholder.
    SPS2_CreateResourceDle(drives_.head(), nullptr, kDleSharePointRoot, 0, 0, nullptr, nullptr, job_.cfg(),
                           kLocalRootSite, u"WEB1", nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    // g_next_session needs no cleanup here: this fixture never sets it, so TakeSession makes a
    // default fake for any attach.
    SetSps2SessionFactory(nullptr);
    pellcore::UnregisterFileSystem(kFarmFsCode);
    quessel::SetProduct(-1);
  }

  testsupport::TempRegistry registry_{"topologyrestore", "WEB1"};
  host::NestedFileSystems nested_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  std::string folder_;
};

// Writes a saved topology into the volume object of a handle that still points at a placeholder.
// The complete stream must move the handle to the Team2 entry and attach the nested instance
// there.
TEST_F(TopologyRestore, TopologyStreamMovesTheHandleToItsEntryAndAttachesIt) {
  // The handle of a placeholder: no nested handle until the topology is back.
  GENERIC_DLE* placeholder = nullptr;
  job_.redirect()->kind = kRedirectDatabase;  // the placeholder is made without asking a farm
  ASSERT_EQ(SPS2_FindDLEByPath(job_.cfg(), u"http://team\\Team DB 2 (SQL2\\Team2)", drives_.head(), 48,
                               &placeholder),
            0);
  // Set back before the stream is written, so the redirection serves only to create the
  // placeholder.
  job_.redirect()->kind = 0;
  FSYS_HAND_STRUCT hand{};
  hand.dle = placeholder;
  hand.cfg = job_.cfg();
  // The handle is built by hand, so its use of the placeholder is counted by hand as well.
  placeholder->use_count = 1;
  auto* owned = new Sps2HandleContext();  // released by the detach
  // A reference into owned, valid only until the detach releases it; nothing below the detach may
  // use ctx.
  Sps2HandleContext& ctx = *owned;
  hand.fsContext = owned;
  ctx.session = std::make_unique<FakeObjectSession>();

  host::Block volume = host::NewBlock();
  volume->blkType = kBlkVolume;
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(SPS2_OpenObj(&hand, &f, volume.get(), 1), 0);
  // Fields end in tabs, and each TYPE starts a new entry. The last two entries share type, server
  // and site and differ only in DBN, so the right one can be found only by the database name.
  const wstr saved =
      u"TYPE=00000005\tSERV=SQL1\tDBN=SPS_Config\tTYPE=00000000\tSERV=WEB7\t"
      u"TYPE=00000009\tSERV=SQL2\tSITE=http://team\tDBN=Team1\t"
      u"TYPE=00000009\tSERV=SQL2\tSITE=http://team\tDBN=Team2\t";
  // The terminator is part of the stream; TopologyStreamIsBoundedAndMustEndWithinItsSize shows
  // that one without it is refused.
  const uint32_t bytes = static_cast<uint32_t>((saved.size() + 1) * 2);
  STREAM_INFO hdr{};
  hdr.id = StreamId("SPST");
  hdr.size = bytes;
  uint32_t size = 0, needed = 0;
  ASSERT_EQ(SPS2_WriteObj(f, nullptr, &size, &needed, &hdr), 0);
  std::vector<uint8_t> data(bytes);
  std::memcpy(data.data(), saved.c_str(), bytes);
  // In two pieces, as the engine may offer it.
  STREAM_INFO none{};
  // 40 bytes are 20 characters, which cuts the text inside the first server name, after "SERV=S".
  size = 40;
  ASSERT_EQ(SPS2_WriteObj(f, data.data(), &size, &needed, &none), 0);
  EXPECT_EQ(size, 40u);
  // The first piece is taken, but nothing may be attached while the topology is incomplete.
  EXPECT_EQ(ctx.mainNested, nullptr);
  size = bytes - 40;
  EXPECT_EQ(SPS2_WriteObj(f, data.data() + 40, &size, &needed, &none), 0);

  EXPECT_NE(hand.dle, placeholder);
  // Team1 comes first in the saved text with the same server and site, so this shows that the
  // entry was not chosen by position.
  EXPECT_EQ(text::FromPtr(static_cast<FarmDlePrivate*>(hand.dle->private_record)->database_name), u"Team2");
  ASSERT_NE(ctx.mainNested, nullptr);
  // Exactly one attach of the nested instance, although the stream came in two writes.
  EXPECT_EQ(nested_.Calls("attach").size(), 1u);
  EXPECT_EQ(SPS2_CloseObj(f, nullptr, nullptr), 0);
  // The object is closed before the handle is detached, as the detach releases the context that
  // holds the nested handle.
  EXPECT_EQ(SPS2_DetachDLE(&hand, nullptr, nullptr), 0);
  // The handle is a local struct, so what it still holds after the detach is freed by hand.
  FS_FreeOSPathOrNameQueueInHand(&hand);
  std::free(hand.lastError.text);
}

}  // namespace
