// The index-database file system through the host: the one database object
// and its size from the server's share, backup and restore of its bytes
// through the bulk-data channel of a real helper (fenwarth), the stream
// header, refused streams, an early close, and the forwarded SPS2 slots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/attach.h"
#include "farm/farm_register.h"
#include "farm/resource_dle.h"
#include "farm/search/search_fs.h"
#include "farm/sps2_init.h"
#include "farm/sps_client.h"
#include "frame/registration.h"
#include "platform/clock.h"
#include "platform/findfile.h"
#include "platform/registry.h"
#include "support/farm_fixture.h"
#include "support/paths.h"

namespace {

namespace sps = status::sps;

// The session of an index handle: the farm lock is taken for granted, the
// bulk-data operations are the session client's against the helper.
struct SessionLog {
  std::vector<uint32_t> transfer_statuses;
  // Calls of WaitForCompletion; a restore is expected to make one.
  int waits = 0;
  uint32_t topology_answer = 0;  // non-zero: CheckRestoreTopology answers it
  uint32_t read_answer = 0;      // non-zero: ReadData answers it with nothing read
  uint32_t write_answer = 0;     // non-zero: WriteData answers it
  // An empty name and no value differ: the empty name is handed to the caller as the answer, while
  // no value sends the question on to the session client.
  std::optional<wstr> first_server;  // set: GetFirstServer gives it
  std::u16string site_url;
};
// The session factory's signature has no room for a log, so sessions reach it through this
// pointer. SetUp must set it before a session is used.
SessionLog* g_log = nullptr;

// Runs f with the time scale at 1 and puts the former scale back before returning f's answer.
template <typename F>
uint32_t Unscaled(F f) {
  const double scale = platform::TimeScale();
  platform::SetTimeScale(1);
  const uint32_t r = f();
  platform::SetTimeScale(scale);
  return r;
}

// Plays both session roles. The farm-lock side gives fixed answers without contacting anything,
// while the transfer side goes through client_ to the helper. The log can replace selected
// answers, which lets a test fail one call and keep the rest real.
class IndexClientSession : public Sps2Session, public Sps2IndexSession {
 public:
  IndexClientSession(const wchar* servers, const wchar* owner, const wchar* account, const char* credential)
      : client_(servers, owner, account, credential) {}
  uint32_t CreateRequest() override { return 0; }
  uint32_t Connect(uint32_t) override { return 0; }
  uint32_t OpenDatabase(uint32_t, uint32_t) override { return 0; }
  uint32_t GetDatabaseInfo(uint32_t*, uint8_t**) override { return sps::kNotReady; }
  uint32_t CommitRestore() override { return 0; }
  uint32_t Stop(uint32_t, uint32_t) override { return 0; }
  // Answers 1 and leaves the output alone, so no topology comes from the session. The volume test
  // passes its own through Index().
  int32_t SerializeTopology(wchar**) override { return 1; }
  wstr JobServerName() override { return {}; }

  uint32_t CheckRestoreTopology(const wchar* saved, const wchar* site_url, const wchar* site,
                                uint32_t type) override {
    // Recorded before the prepared answer is looked at, so a test can refuse the topology and
    // still see the URL it was asked about.
    g_log->site_url = text::FromPtr(site_url);
    if (g_log->topology_answer) return g_log->topology_answer;
    return client_.CheckRestoreTopology(saved, site_url, site, type);
  }
  uint32_t GetFirstServer(std::optional<wstr>* server) override {
    if (g_log->first_server) {
      *server = g_log->first_server;
      return 0;
    }
    return client_.GetFirstServer(server);
  }
  // A helper started for the transfer gets its real time to come up (an
  // instrumented build starts slowly); the waits that follow stay scaled.
  uint32_t BeginBackup(const wchar* a, const wchar* b) override {
    return Unscaled([&] { return client_.BeginBackup(a, b); });
  }
  uint32_t BeginRestore(const wchar* a, const wchar* b) override {
    return Unscaled([&] { return client_.BeginRestore(a, b); });
  }
  uint32_t ReadData(uint8_t* buffer, uint32_t* length) override {
    // The length is cleared as well, because it still holds the buffer's capacity and would
    // otherwise pass for bytes read.
    if (g_log->read_answer) {
      *length = 0;
      return g_log->read_answer;
    }
    return client_.ReadData(buffer, length);
  }
  uint32_t WriteData(const uint8_t* buffer, uint32_t length) override {
    return g_log->write_answer ? g_log->write_answer : client_.WriteData(buffer, length);
  }
  // Shares the prepared answer with WriteData, so a test need not know which of the two the file
  // system uses. The difference is that more is handed on to the client.
  uint32_t WriteDataPart(const uint8_t* buffer, uint32_t length, bool more) override {
    return g_log->write_answer ? g_log->write_answer : client_.WriteData(buffer, length, more);
  }
  uint32_t SetTransferStatus(uint32_t s) override {
    // Recorded before the call is forwarded, so an abort shows in the log whatever the client
    // answers.
    g_log->transfer_statuses.push_back(s);
    return client_.SetTransferStatus(s);
  }
  uint32_t WaitForCompletion(const wchar* a, const wchar* b, const wchar* c) override {
    ++g_log->waits;
    return client_.WaitForCompletion(a, b, c);
  }

 private:
  SpsClient client_;
};

// Has the signature the session factory expects. The caller owns the new session.
std::unique_ptr<Sps2Session> MakeSession(const wchar* servers, const wchar* owner, const wchar* account,
                                         const char* credential) {
  return std::make_unique<IndexClientSession>(servers, owner, account, credential);
}

// Byte k is (31k + 7) mod 256: 7, 38, 69 and so on, with 255 at k = 8 and 30 at k = 9. The backup
// test compares the helper's bytes with it, so the formula has to agree with the helper's own. A
// byte depends on its position alone, so Pattern(100) is also the start of any longer pattern.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>((k * 31 + 7) % 256);
  return v;
}

// 32-bit FNV-1a: xor the byte in first, then multiply, letting the product wrap at 32 bits. It
// must agree with the hash the helper writes to its log; empty input gives 811C9DC5.
uint32_t Fnv1a(const std::vector<uint8_t>& v) {
  uint32_t h = 2166136261u;
  for (uint8_t b : v) h = (h ^ b) * 16777619u;
  return h;
}

// Puts the pieces of a farm in place for one test: a helper with its log, a folder standing for
// the servers' shares, the session factory and the registered file system. Tests get a resource
// from Index(), attach a handle to it and then work through the engine's calls.
class SearchFs : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    pellcore::ClearJobLog();
    // Network paths are looked up below this folder, so \\SQL1\C$\Search becomes
    // shares/SQL1/C$/Search under the farm's directory.
    setenv("MORVADINE_SHARES_DIR", (farm_.Dir() + "/shares").c_str(), 1);
    spsclient::testing::SetRequestLibraryDir("");
    SetSps2SessionFactory(MakeSession);
    // Both this registration and the factory must be in place before the first attach, which looks
    // the table up by the entry's code.
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    job_.SetLogonAccount(u"DOM\\backup");
    job_.SetSessionOwner(u"job-9");
    // Lets the job restore the database. With 0, opening the object for writing answers
    // kNotOpenedHere.
    job_.sps()->commitSwitch = 1;
    farm_.SetTopology(testsupport::SampleTopology());
  }
  // The factory, the registration and the variable belong to the process, not to the fixture, so
  // they are taken back for the tests that follow.
  void TearDown() override {
    SetSps2SessionFactory(nullptr);
    pellcore::UnregisterFileSystem(kFarmFsCode);
    unsetenv("MORVADINE_SHARES_DIR");
  }

  GENERIC_DLE* Index(const wchar* topology = nullptr) {
    wstr list = u"WEB1";
    // Adds a zero inside the string; with the one from c_str() the list ends in two zeros, as a
    // list of several strings does.
    list.push_back(0);
    return SPS2_CreateResourceDle(drives_.head(), nullptr, kDleIndexDb, 0, 0, nullptr, topology, job_.cfg(),
                                  u"http://portal", u"SQL1", u"http://vs", u"IndexDb", list.c_str(), nullptr,
                                  nullptr);
  }
  void Attach(host::Handle& h, GENERIC_DLE* dle) {
    // A failed ASSERT in this helper leaves the helper only; the calling test goes on.
    ASSERT_EQ(h.Attach(dle, job_, {}), 0);
    // The entry is registered under the farm's general table, so this checks that attaching an
    // index database moves the handle to the search table.
    ASSERT_EQ(h.get()->table, frame::GetSps2SrchTable());
  }
  // The database object as the enumeration hands it out.
  host::Block DatabaseBlock(host::Handle& h) {
    host::Block b = host::NewBlock();
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(FS_FindFirstObj(h.get(), b.get(), u"*", 0), 0);
    return b;
  }
  // FS_OpenObj as the engine takes it: a recorded notice is not a failure.
  static int32_t Open(host::Handle& h, _FILE_HAND_STRUCT** f, DBLK* b, uint32_t mode) {
    const int32_t st = FS_OpenObj(h.get(), f, b, mode);
    // The notice status is turned into 0 only when a file handle was really given. The same status
    // without a handle, and any other status, passes through unchanged.
    return st == status::kLastErrorExtensible && *f ? 0 : st;
  }
  static int Messages(uint32_t number) {
    int n = 0;
    // Adds the comparison's result, 0 or 1, for each entry.
    for (const pellcore::JobLogEntry& e : pellcore::JobLog()) n += e.msg_number == number;
    return n;
  }
  std::vector<std::string> Lines(const std::string& prefix) {
    std::vector<std::string> out;
    // rfind at position 0 can match nowhere but the start, so these are the lines that begin with
    // the prefix, in log order.
    for (const std::string& l : farm_.LogLines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  // A file of `size` bytes below the shares folder.
  void ShareFile(const std::string& rel, size_t size) {
    const std::string path = farm_.Dir() + "/shares/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  void SetDataPath(const wchar* machine, const wchar* value) {
    // The machine's store has to exist before the connect below can succeed.
    platform::registry::CreateMachineStore(machine);
    HKEY m = nullptr, k = nullptr;
    ASSERT_EQ(RegConnectRegistryW(machine, HKEY_LOCAL_MACHINE, &m), 0);
    ASSERT_EQ(RegCreateKeyExW(m, u"Software\\Microsoft\\SharePoint Portal Server", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &k, nullptr),
              0);
    RegSetValueExW(k, u"DataPath", 0, REG_SZ, reinterpret_cast<const uint8_t*>(value),
                   static_cast<uint32_t>((text::Length(value) + 1) * 2));
    RegCloseKey(k);
    RegCloseKey(m);
  }

  // Members are destroyed in reverse order, so the drives and the job go before the farm. The
  // drive list is built from job_ and must stay below it.
  testsupport::HelperFarm farm_{"searchfs"};
  SessionLog log_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
};

// ---- the object and its size --------------------------------------------------------------

TEST_F(SearchFs, TheResourceShowsOneDatabaseFileSizedByItsIndexFilesOnTheServersShare) {
  // With the database name added, the folder is C:\Search\IndexDb on SQL1, which is where the
  // files below are placed.
  SetDataPath(u"SQL1", u"C:\\Search\\");
  ShareFile("SQL1/C$/Search/IndexDb/MS00001.log", 100);
  ShareFile("SQL1/C$/Search/IndexDb/ms00002.LOG", 50);  // names match without regard to case
  ShareFile("SQL1/C$/Search/IndexDb/sps.edb", 1000);
  ShareFile("SQL1/C$/Search/IndexDb/other.txt", 7);
  ShareFile("SQL1/C$/Search/IndexDb/MSsub.log/inner", 9);  // a directory is not summed
  GENERIC_DLE* dle = Index();
  host::Handle h;
  Attach(h, dle);
  std::vector<host::Entry> entries;
  ASSERT_EQ(h.Enumerate(u"*", &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, kBlkFile);
  EXPECT_EQ(entries[0].name, text::FromPtr(dle->name));
  // 100 + 50 + 1000 from the two logs and sps.edb; other.txt matches neither pattern.
  EXPECT_EQ(entries[0].size, 1150u);

  host::Block b = DatabaseBlock(h);
  EXPECT_EQ(b->blkSubType, kIndexFileSubtype);
  EXPECT_STREQ(b->typeCode, "00");

  // A DataPath that cannot be read gives 0.
  HKEY m = nullptr;
  ASSERT_EQ(RegConnectRegistryW(u"SQL1", HKEY_LOCAL_MACHINE, &m), 0);
  RegDeleteTreeW(m, u"Software\\Microsoft\\SharePoint Portal Server");
  RegCloseKey(m);
  // The files are still there, so the 0 comes from the missing setting and not from an empty
  // folder.
  EXPECT_EQ(SPS2SRCH_GetIndexDataSize(h.get(), b.get()), 0u);
}

TEST(SearchFsPaths, SearchPathsGoThroughTheAdministrativeShareAndStayWithinTheirBounds) {
  // The drive's colon becomes the $ of the administrative share.
  EXPECT_EQ(IndexSearchPath(u"sql1", u"C:\\Data\\idx", u"\\sps.edb"), u"\\\\sql1\\C$\\Data\\idx\\sps.edb");
  // A server that already starts with two backslashes does not get another pair.
  EXPECT_EQ(IndexSearchPath(u"\\\\sql1", u"D:\\x", u"\\MS*.log"), u"\\\\sql1\\D$\\x\\MS*.log");
  // Without a server the path stays local and keeps its drive letter.
  EXPECT_EQ(IndexSearchPath(nullptr, u"C:\\Data", u"\\sps.edb"), u"C:\\Data\\sps.edb");
  // 4103 characters. A path too long gives an empty string and not a shortened one, which could
  // name some other file; the sum then is 0.
  const wstr long_folder = u"C:\\" + wstr(4100, u'a');
  EXPECT_EQ(IndexSearchPath(u"sql1", long_folder.c_str(), u"\\sps.edb"), u"");
  EXPECT_EQ(SumFileSizes(u"sql1", long_folder.c_str(), u"\\sps.edb", false), 0u);

  setenv("MORVADINE_SHARES_DIR", "/srv/shares", 1);
  EXPECT_EQ(platform::SharePath(u"\\\\sql1\\C$\\Data\\idx"), "/srv/shares/sql1/C$/Data/idx");
  // A database name or DataPath that climbs out of the share is refused.
  for (const wchar* bad : {u"\\\\sql1\\C$\\Data\\..\\..\\etc", u"\\\\sql1\\C$\\.\\x", u"\\\\sql1", u"relative\\x"})
    EXPECT_EQ(platform::SharePath(bad), "") << text::ToUtf8(bad);
  unsetenv("MORVADINE_SHARES_DIR");
}

TEST(SearchFsPaths, BoundedFormattingAnswersAsTheWindowsCall) {
  wchar buf[8];
  EXPECT_EQ(SPS2SRCH_FormatBounded(buf, 8, u"%s-%d", u"ab", 42), 0);
  EXPECT_EQ(wstr(buf), u"ab-42");
  // The count includes the terminator: 4 leaves room for "abc". The text is cut and terminated,
  // and the answer still reports that the buffer was too small.
  EXPECT_EQ(SPS2SRCH_FormatBounded(buf, 4, u"%s", u"abcdef"), static_cast<int32_t>(0x8007007A));
  EXPECT_EQ(wstr(buf), u"abc");
  // A count of 0 leaves no room even for the terminator, and 0x80000000 is past the largest signed
  // 32-bit value. Both are refused as invalid arguments.
  EXPECT_EQ(SPS2SRCH_FormatBounded(buf, 0, u"x"), static_cast<int32_t>(0x80070057));
  EXPECT_EQ(SPS2SRCH_FormatBounded(buf, 0x80000000u, u"x"), static_cast<int32_t>(0x80070057));
}

// ---- backup and restore through the helper ------------------------------------------------

TEST_F(SearchFs, AnIndexDatabaseBacksUpAsItsHeaderAndBytesAndRestores) {
  // 3,145,851 bytes: with the block size set below, three full blocks and 123 bytes over, so the
  // last block is a partial one.
  const size_t n = 3 * (1u << 20) + 123;  // more than one block of a small helper
  farm_.SetIndexPattern("SQL1", "IndexDb", n);
  farm_.SetTransferSwitches("block=1048576");
  host::Handle h;
  Attach(h, Index());
  host::Block b = DatabaseBlock(h);

  std::vector<host::Stream> streams;
  ASSERT_EQ(h.ReadObject(b.get(), &streams, 256 * 1024), 0);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].id, kIndexStreamId);
  // The backup header announces no length, although the stream then carries n bytes; the end comes
  // from the transfer itself.
  EXPECT_EQ(streams[0].size, 0u);
  EXPECT_EQ(streams[0].data, Pattern(n));
  EXPECT_TRUE(log_.transfer_statuses.empty());  // the end was delivered: no abort
  // The first open names the session's server in the job log, once.
  EXPECT_EQ(Messages(kMsgServerNotice), 1);

  // Restore the same bytes; the helper counts and hashes them.
  host::Block r = DatabaseBlock(h);
  ASSERT_EQ(h.WriteObject(r.get(), streams, 1u << 20), 0);
  // The restore waits for the helper once, after all the data and not after each buffer.
  EXPECT_EQ(log_.waits, 1);
  EXPECT_EQ(h.Detach(), 0);
  // The engine's four buffers of the announced stream fill one block.
  char expected[80];
  // %zu and %08X must match the helper's log text exactly, including the eight upper-case hex
  // digits.
  std::snprintf(expected, sizeof expected, "blocks=1 bytes=%zu fnv1a=%08X", n, Fnv1a(Pattern(n)));
  const std::vector<std::string> ends = Lines("transfer end");
  ASSERT_FALSE(ends.empty());
  // The last such line is the restore's, because the backup ran earlier against the same farm.
  EXPECT_NE(ends.back().find(expected), std::string::npos) << ends.back();
  EXPECT_EQ(Lines("transfer abort").size(), 0u);
}

TEST_F(SearchFs, AStreamShorterThanItsHeaderStillReachesTheHelperWhole) {
  const size_t n = 5000;
  farm_.SetIndexPattern("SQL1", "IndexDb", n);
  host::Handle h;
  Attach(h, Index());
  std::vector<host::Stream> streams(1);
  streams[0].id = kIndexStreamId;
  // 5010 bytes announced, 5000 written in pieces of 1024: four full ones and one of 904. The
  // announced total is never reached, so the tail must be sent without waiting for it.
  streams[0].size = n + 10;  // announces more than the engine then writes
  streams[0].data = Pattern(n);
  host::Block r = DatabaseBlock(h);
  ASSERT_EQ(h.WriteObject(r.get(), streams, 1024), 0);
  EXPECT_EQ(h.Detach(), 0);
  char expected[80];
  std::snprintf(expected, sizeof expected, "bytes=%zu fnv1a=%08X", n, Fnv1a(Pattern(n)));
  const std::vector<std::string> ends = Lines("transfer end");
  ASSERT_FALSE(ends.empty());
  EXPECT_NE(ends.back().find(expected), std::string::npos) << ends.back();
}

TEST_F(SearchFs, HeaderComesAloneThenDataWithIdZeroAndACloseBeforeTheEndAborts) {
  farm_.SetIndexPattern("SQL1", "IndexDb", 1000);
  host::Handle h;
  Attach(h, Index());
  host::Block b = DatabaseBlock(h);
  _FILE_HAND_STRUCT* f = nullptr;
  // Mode 0 opens for reading and mode 1 for writing, here and in the tests below.
  ASSERT_EQ(Open(h, &f, b.get(), 0), 0);
  uint8_t buf[100];
  // size goes in as the buffer's capacity and comes back as the bytes delivered, so it has to be
  // set again before each read.
  uint32_t size = sizeof buf, want = 0;
  STREAM_INFO hdr{};
  ASSERT_EQ(FS_ReadObj(f, buf, &size, &want, &hdr), 0);
  STREAM_INFO expected{};
  expected.id = kIndexStreamId;
  expected.kind = 2;
  // Compares the whole structure, so the fields not set above must be zero too, the length among
  // them.
  EXPECT_EQ(std::memcmp(&hdr, &expected, sizeof hdr), 0);
  EXPECT_EQ(size, 0u);
  // No bytes came with the header; the non-zero value asks for more.
  EXPECT_EQ(want, 1u);
  // The stream cannot seek: the request is recorded on the object and refused.
  auto* c = static_cast<SearchObjectContext*>(f->objContext);
  EXPECT_EQ(c->seekWord, 0u);
  uint32_t position = 10;
  EXPECT_EQ(FS_SeekObj(f, &position), status::kNotImplemented);
  EXPECT_EQ(c->seekWord, 1u);
  // With no object there is nowhere to record the request, and the answer is the same.
  EXPECT_EQ(h.get()->table->SeekObj(nullptr, &position), status::kNotImplemented);
  size = sizeof buf;
  ASSERT_EQ(FS_ReadObj(f, buf, &size, &want, &hdr), 0);
  // Id 0 marks data that continues the stream whose header was given before.
  EXPECT_EQ(hdr.id, 0u);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 100), std::vector<uint8_t>(Pattern(100)));
  EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), 0);
  // 900 of the 1000 bytes were not read, so closing tells the helper to abort, once.
  EXPECT_EQ(log_.transfer_statuses, std::vector<uint32_t>{sps::kAbort});
  EXPECT_EQ(h.get()->spareInUse, 0u);  // the ready block is free again
}

TEST_F(SearchFs, HelperFailuresReachTheEngine) {
  farm_.SetIndexPattern("SQL1", "IndexDb", 1000);
  host::Handle h;
  Attach(h, Index());
  host::Block b = DatabaseBlock(h);
  // Reading: a helper error or time-out is a failure, the end of data the end.
  struct Case {
    uint32_t answer;
    int32_t result;
  } cases[] = {{sps::kMissing, status::kIndexTransferFailed},
               {sps::kNotReady, status::kIndexTransferFailed},
               {sps::kEndOfData, status::kEndOfData}};
  for (const Case& c : cases) {
    _FILE_HAND_STRUCT* f = nullptr;
    ASSERT_EQ(Open(h, &f, b.get(), 0), 0);
    uint8_t buf[100];
    uint32_t size = sizeof buf, want = 0;
    STREAM_INFO hdr{};
    ASSERT_EQ(FS_ReadObj(f, buf, &size, &want, &hdr), 0);  // the header
    // Set after the header was read, so that the first data read is the call that fails.
    log_.read_answer = c.answer;
    size = sizeof buf;
    // Given a value beforehand, so the 0 expected below shows that the id is cleared on failure
    // too.
    hdr.id = 1;
    EXPECT_EQ(FS_ReadObj(f, buf, &size, &want, &hdr), c.result) << c.answer;
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(hdr.id, 0u);
    // Cleared before the close, which then runs against the real helper.
    log_.read_answer = 0;
    FS_CloseObj(f, nullptr, nullptr);
  }
  // Writing: the helper's failure is the answer.
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(Open(h, &f, b.get(), 1), 0);
  uint32_t size = 0, want = 0;
  STREAM_INFO spsx{};
  spsx.id = kIndexStreamId;
  // A header is written with no data: size 0 and a null buffer are accepted.
  ASSERT_EQ(FS_WriteObj(f, nullptr, &size, &want, &spsx), 0);
  log_.write_answer = sps::kNotReady;
  std::vector<uint8_t> data = Pattern(100);
  STREAM_INFO none{};
  size = static_cast<uint32_t>(data.size());
  // Unlike reading, writing hands the helper's own status on without changing it to
  // kIndexTransferFailed.
  EXPECT_EQ(FS_WriteObj(f, data.data(), &size, &want, &none), static_cast<int32_t>(sps::kNotReady));
  log_.write_answer = 0;
  FS_CloseObj(f, nullptr, nullptr);
}

TEST_F(SearchFs, TheServerNoticeNamesTheSessionsServerElseTheResources) {
  farm_.SetIndexPattern("SQL1", "IndexDb", 10);
  // A name from the session is used as it is, and an empty one gives way to the resource's server
  // SQL1. With no prepared value the client answers, and WEB1, the one name in the list Index()
  // builds, is expected.
  struct Case {
    std::optional<wstr> session_server;
    const char16_t* text;
  } cases[] = {{u"WEB7", u"WEB7"}, {u"", u"SQL1"}, {std::nullopt, u"WEB1"}};
  for (const Case& c : cases) {
    // A new handle for each row, because a handle records the notice at its first open and not
    // again.
    host::Handle h;
    Attach(h, Index());
    host::Block b = DatabaseBlock(h);
    log_.first_server = c.session_server;
    // Cleared after the attach, so the single entry expected below can only come from the open.
    pellcore::ClearJobLog();
    _FILE_HAND_STRUCT* f = nullptr;
    ASSERT_EQ(Open(h, &f, b.get(), 0), 0);
    std::vector<pellcore::JobLogEntry> log = pellcore::JobLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].msg_number, kMsgServerNotice);
    EXPECT_EQ(log[0].status, 0);
    EXPECT_EQ(log[0].text, c.text);
    FS_CloseObj(f, nullptr, nullptr);
    EXPECT_EQ(h.Detach(), 0);
  }
}

TEST_F(SearchFs, RestoreRefusesOtherStreamsAndWhatTheJobOrTheFarmDoesNotAllow) {
  host::Handle h;
  Attach(h, Index());
  host::Block b = DatabaseBlock(h);

  // Another stream id is skipped; nothing reaches the helper.
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(Open(h, &f, b.get(), 1), 0);
  uint32_t size = 0, want = 0;
  STREAM_INFO other{};
  other.id = StreamId("SPDT");
  // Skipping is not a failure of the object: the same open handle then accepts the right stream.
  EXPECT_EQ(FS_WriteObj(f, nullptr, &size, &want, &other), status::kSkipStream);
  STREAM_INFO spsx{};
  spsx.id = kIndexStreamId;
  EXPECT_EQ(FS_WriteObj(f, nullptr, &size, &want, &spsx), 0);
  EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), 0);
  EXPECT_TRUE(log_.transfer_statuses.empty());  // a restore is not aborted at close

  // The job does not want the database restored.
  job_.sps()->commitSwitch = 0;
  f = nullptr;
  // Called directly and not through Open(), because the exact status matters here.
  EXPECT_EQ(FS_OpenObj(h.get(), &f, b.get(), 1), status::kNotOpenedHere);
  EXPECT_EQ(f, nullptr);
  job_.sps()->commitSwitch = 1;

  // The live farm refuses the saved topology: the two passed-back answers,
  // and another one recorded with its message.
  for (uint32_t answer : {0xE0008488u, 0xE000FED6u}) {
    // The session answers the topology check with this, in place of the client.
    log_.topology_answer = answer;
    EXPECT_EQ(FS_OpenObj(h.get(), &f, b.get(), 1), static_cast<int32_t>(answer));
    // A refused open must give back the handle's ready block, or it would stay marked as in use.
    EXPECT_EQ(h.get()->spareInUse, 0u);
  }
  log_.topology_answer = 0xE000FE49u;
  pellcore::ClearJobLog();
  f = nullptr;
  // The status is not compared, only the recorded message. The open may still yield an object,
  // hence the conditional close.
  FS_OpenObj(h.get(), &f, b.get(), 1);
  EXPECT_EQ(Messages(kMsgTopologyRefused), 1);
  if (f) FS_CloseObj(f, nullptr, nullptr);

  // A failed farm lock lets only the volume open.
  Sps2Context(h.get())->lockFailed = 1;
  pellcore::ClearJobLog();
  EXPECT_EQ(FS_OpenObj(h.get(), &f, b.get(), 0), status::kFarmLockFailed);
  EXPECT_EQ(Messages(kMsgLockFailed), 1);
  // The failure is left on the handle as well as in the job log.
  EXPECT_EQ(h.get()->lastError.status, status::kFarmLockFailed);
  host::Block vol = host::NewBlock();
  ASSERT_EQ(h.GetVolume(vol.get()), 0);
  // The lock is still marked as failed here; the volume opens all the same.
  ASSERT_EQ(Open(h, &f, vol.get(), 0), 0);
  EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), 0);
}

TEST_F(SearchFs, TheSiteUrlOfTheTopologyCheckIsTheVolumeNameUpToItsBackslash) {
  host::Handle h;
  Attach(h, Index());
  host::Block vol = host::NewBlock();
  // The length is in bytes with the terminator: 14 characters and a zero make 30.
  ASSERT_EQ(FS_SetupOSPathOrNameInDBLK(h.get(), vol.get(), u"portal\\IndexDb", 30, 0), 0);
  vol->blkType = kBlkVolume;
  // Creating the volume is what makes its name known to the handle, so it comes before the
  // database object is opened.
  ASSERT_EQ(SPS2SRCH_CreateObj(h.get(), vol.get(), nullptr, 0), 0);
  host::Block b = DatabaseBlock(h);
  // Refusing the check ends the open there; the session has already recorded the URL by then.
  log_.topology_answer = 0xE000FED6u;
  _FILE_HAND_STRUCT* f = nullptr;
  FS_OpenObj(h.get(), &f, b.get(), 1);
  // The part before the backslash, "portal", with a slash added; the database name is dropped.
  EXPECT_EQ(log_.site_url, u"portal/");
}

TEST_F(SearchFs, TheVolumeCarriesTheTopologyStreamAndTakesItBackOnRestore) {
  const wstr topo = testsupport::SampleTopology();
  host::Handle h;
  Attach(h, Index(topo.c_str()));
  host::Block vol = host::NewBlock();
  ASSERT_EQ(h.GetVolume(vol.get()), 0);
  std::vector<host::Stream> streams;
  // Reads of 7 bytes, an odd number, split 16-bit characters across buffers, so the stream must
  // keep its position in bytes.
  ASSERT_EQ(h.ReadObject(vol.get(), &streams, 7), 0);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].id, kTopologyStreamId);
  // The length counts the terminator, which is why the text compared below ends in a zero.
  EXPECT_EQ(streams[0].size, (topo.size() + 1) * 2);
  wstr got(reinterpret_cast<const wchar*>(streams[0].data.data()), streams[0].data.size() / 2);
  EXPECT_EQ(got, topo + wstr(1, u'\0'));

  ASSERT_EQ(h.WriteObject(vol.get(), streams), 0);
  ASSERT_NE(Sps2Context(h.get())->restoredTopology, nullptr);
  // FromPtr stops at the terminator, so it does not show up in this comparison.
  EXPECT_EQ(text::FromPtr(Sps2Context(h.get())->restoredTopology), topo);

  // Other data of the volume goes to the helper, before the topology and
  // after its end (the topology is restored once).
  log_.write_answer = sps::kMissing;
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(Open(h, &f, vol.get(), 1), 0);
  uint8_t byte = 1;
  uint32_t size = 1, want = 0;
  STREAM_INFO none{};
  // The prepared answer serves as a marker: a write that returns kMissing has reached the session.
  EXPECT_EQ(FS_WriteObj(f, &byte, &size, &want, &none), static_cast<int32_t>(sps::kMissing));
  STREAM_INFO spst{};
  spst.id = kTopologyStreamId;
  spst.size = streams[0].size;
  size = 0;
  ASSERT_EQ(FS_WriteObj(f, nullptr, &size, &want, &spst), 0);
  size = static_cast<uint32_t>(streams[0].data.size());
  // Returns 0 while the session would answer kMissing, so these bytes were kept as the topology
  // and not sent on.
  EXPECT_EQ(FS_WriteObj(f, streams[0].data.data(), &size, &want, &none), 0);
  size = 1;
  // The announced length is used up, so this byte counts as other data again and goes to the
  // session.
  EXPECT_EQ(FS_WriteObj(f, &byte, &size, &want, &none), static_cast<int32_t>(sps::kMissing));
  log_.write_answer = 0;
  FS_CloseObj(f, nullptr, nullptr);
}

// ---- descriptor blocks and the current path --------------------------------------------------

TEST(SearchFsPaths, ARecursiveSumCountsTheFilesOfSubfolders) {
  const std::string dir = testsupport::MakeTempDir("sumfiles");
  setenv("MORVADINE_SHARES_DIR", dir.c_str(), 1);
  for (auto [rel, size] : {std::pair{"SQL1/C$/Data/idx/a.bin", 10}, {"SQL1/C$/Data/idx/sub/b.bin", 20},
                           {"SQL1/C$/Data/idx/sub/deeper/c.bin", 40}}) {
    const std::string path = dir + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  // 10 + 20 + 40 over three levels. Without recursion only a.bin in the folder itself counts.
  EXPECT_EQ(SumFileSizes(u"SQL1", u"C:\\Data\\idx", u"\\*", true), 70u);
  EXPECT_EQ(SumFileSizes(u"SQL1", u"C:\\Data\\idx", u"\\*", false), 10u);
  unsetenv("MORVADINE_SHARES_DIR");
  std::filesystem::remove_all(dir);
}

TEST_F(SearchFs, BlocksAndTheCurrentPath) {
  host::Handle h;
  Attach(h, Index());
  FSYS_HAND_STRUCT* hand = h.get();
  const _FUNC_LIST* t = hand->table;

  // 10 bytes: the four characters of \a\b and the terminator.
  ASSERT_EQ(FS_SavePath(hand, u"\\a\\b", 10, 0), 0);
  wchar buf[8] = {};
  int16_t size = 4;
  // The size is in bytes. When too small it is replaced by the size needed, so the caller can try
  // again with that.
  EXPECT_EQ(t->GetCurrentPath(hand, buf, &size), status::kBufferTooSmall);
  EXPECT_EQ(size, 10);
  size = 10;
  ASSERT_EQ(t->GetCurrentPath(hand, buf, &size), 0);
  // The leading backslash is gone and each part ends in a zero, so the path reads as a list of
  // names.
  EXPECT_EQ(wstr(buf, 4), (wstr{u'a', 0, u'b', 0}));

  host::Block d = host::NewBlock();
  ASSERT_EQ(t->GetCurrentDDB(hand, d.get()), 0);
  EXPECT_EQ(d->blkType, kBlkDirectory);
  // The current directory's block carries no name of its own, even with a path saved above.
  EXPECT_EQ(h.OsName(d.get()), u"");

  _DATE_TIME created{};
  created.year = 2024;
  _GEN_DBLK_DATA rec{};
  host::Block c = host::NewBlock();
  rec.dblk = c.get();
  rec.name = u"IndexDb";
  // Bytes again: seven characters and the terminator.
  rec.nameSize = 16;
  rec.objSize = 77;
  rec.attribValue = 1;
  rec.count92 = 3;
  rec.count96 = 2;
  rec.createDate = &created;
  // Copies the two digits and their terminator.
  std::memcpy(rec.osBytes, "00", 3);
  EXPECT_EQ(t->CreateDDB(hand, &rec), 0);
  EXPECT_EQ(c->blkType, kBlkFile);
  EXPECT_EQ(c->blkSubType, kIndexFileSubtype);
  EXPECT_EQ(c->objSize, 77u);
  EXPECT_EQ(c->attribFlags, 0x818u);
  EXPECT_EQ(c->createDate.year, 2024);
  EXPECT_EQ(h.OsName(c.get()), u"IndexDb");
  t->ReleaseBlk(hand, c.get());
  // Releasing drops the name data attached to the block and clears the pointer; the block itself
  // still belongs to c.
  EXPECT_EQ(c->osInfo, nullptr);

  DBLK code{};
  t->GetInfoCode(hand, 0, &code);
  EXPECT_STREQ(code.typeCode, "00");
  // An item-restore resource keeps the record's code as it stands.
  const uint16_t type = hand->dle->type;
  hand->dle->type = 32;
  DBLK untouched{};
  t->GetInfoCode(hand, 0, &untouched);
  EXPECT_STREQ(untouched.typeCode, "");
  hand->dle->type = type;
}

// ---- forwarded SPS2 slots ---------------------------------------------------------------------

int g_nested_calls = 0;
int32_t NestedOp88(FSYS_HAND_STRUCT*, void*, void*) { return ++g_nested_calls, 7; }
int32_t NestedOp89(FSYS_HAND_STRUCT*, uint32_t v) { return ++g_nested_calls, static_cast<int32_t>(v); }
int32_t NestedOp102(_FILE_HAND_STRUCT*, void*, void*, void*, void*, void*, void*) { return ++g_nested_calls, 9; }

TEST(SearchFsForward, Op88Op89AndOp102GoToTheNestedHandle) {
  // The slots not named here are null, as are all those of the empty table.
  const _FUNC_LIST full = {.Op88 = NestedOp88, .Op89 = NestedOp89, .Op102 = NestedOp102};
  const _FUNC_LIST empty = {};
  GENERIC_DLE nested_dle{};
  FSYS_HAND_STRUCT nested{};
  nested.table = &full;
  nested.dle = &nested_dle;
  Sps2HandleContext ctx;
  FSYS_HAND_STRUCT hand{};
  hand.fsContext = &ctx;

  // A farm handle without a nested one answers success, because there is nothing to forward to.
  EXPECT_EQ(SPS2_Op88(&hand, nullptr, nullptr), 0);  // no nested handle
  EXPECT_EQ(SPS2_Op89(&hand, 5), 0);
  ctx.mainNested = &nested;
  EXPECT_EQ(SPS2_Op88(&hand, nullptr, nullptr), 7);
  EXPECT_EQ(SPS2_Op89(&hand, 5), 5);
  // In these access modes slot 88 is refused while the nested resource's flag is not set.
  for (uint16_t mode : {4, 129, 130}) {
    hand.accessMode = mode;
    EXPECT_EQ(SPS2_Op88(&hand, nullptr, nullptr), static_cast<int32_t>(0x2000FFB8));
  }
  nested_dle.flags2 = 0x1000;  // the nested resource has its snapshot
  // The access mode is still 130 from the loop, so it is the flag alone that lets the call
  // through.
  EXPECT_EQ(SPS2_Op88(&hand, nullptr, nullptr), 7);
  nested.table = &empty;
  // A nested handle whose table lacks the slot is told apart from having no nested handle, which
  // gave 0 above.
  EXPECT_EQ(SPS2_Op88(&hand, nullptr, nullptr), status::kNotImplemented);

  // Slot 102: the nested object of the farm object's context.
  uint8_t block[kObjectBlockSize] = {};
  auto* file = reinterpret_cast<_FILE_HAND_STRUCT*>(block);
  // The context lies in the second half of the object block, and its first field is the pointer to
  // the nested object. The block is zeroed, so the first call finds none.
  file->objContext = block + kObjectBlockSize / 2;
  EXPECT_EQ(SPS2_Op102(file, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), status::kNotImplemented);
  _FILE_HAND_STRUCT nested_file{};
  nested_file.hand = &nested;
  // Slot 102 finds its function through the nested object's handle, so the full table must be put
  // back after the empty one used above.
  nested.table = &full;
  *static_cast<_FILE_HAND_STRUCT**>(file->objContext) = &nested_file;
  // Earlier forwarded calls were counted too; starting from 0 shows that this one is forwarded
  // exactly once.
  g_nested_calls = 0;
  EXPECT_EQ(SPS2_Op102(file, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 9);
  EXPECT_EQ(g_nested_calls, 1);
}

}  // namespace
