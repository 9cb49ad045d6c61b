// Attaching farm handles through the host: the dispatch to the staging,
// browse and item-restore tables, the farm attach of databases, document
// library stores and index databases with their nested handles, the session
// client's lock and commit, and what a failed attach leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/orbisk.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/nested_fs.h"
#include "engine/pellcore/engine_side.h"
#include "farm/attach.h"
#include "farm/channel/sps_request.h"
#include "farm/resource_dle.h"
#include "farm/sps2_init.h"
#include "farm/sps_client.h"
#include "frame/generic.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "platform/dynload.h"
#include "platform/registry.h"
#include "support/answering_request.h"
#include "support/paths.h"
#include "support/registry.h"

namespace {

// The head is plain ASCII and the tail is not, so TearDown can search the log twice: for the whole
// byte string, and for the head alone, which would still match if a conversion had changed the
// tail.
constexpr char kSecret[] = "Pa55-w\xC3\xB6rd-\xE2\x82\xAC";  // non-ASCII on purpose
const std::u16string kSecretW = text::FromUtf8(kSecret);

// ---- a session client that records what the attach asks of it ----------------------------
struct SessionLog {
  // Both directions of the conversation go through this record: the fakes write down what the
  // attach asked, and read their answers from it at the moment of the call. A test can therefore
  // change an answer between attach and detach.
  std::vector<std::string> calls;
  std::u16string servers, owner, account;
  std::string credential;
  // The flags start at a value that no expectation uses, so a database that was never opened
  // cannot pass for one opened with flags 0.
  uint32_t open_flags = 0xFFFFFFFF, lock_age = 0;
  // The information record is refused by default; a test that wants it read has to set info_answer
  // to 0.
  uint32_t open_answer = 0, commit_answer = 0, connect_answer = 0, info_answer = 3040;
  std::u16string job_server;
  std::u16string topology;  // empty: none
  // Raised by the fake's constructor and lowered by its destructor, so 0 after an attach or detach
  // shows that each session made was also destroyed.
  int live = 0;
};
// SetUp points this at the running fixture's log. FakeSession uses it unchecked, even in its
// destructor, so a session has to end before its fixture does.
SessionLog* g_log = nullptr;

class FakeSession : public Sps2Session {
 public:
  FakeSession() { ++g_log->live; }
  ~FakeSession() override { --g_log->live; }
  uint32_t CreateRequest() override { return 0; }
  uint32_t Connect(uint32_t) override {
    g_log->calls.push_back("Connect");
    return g_log->connect_answer;
  }
  uint32_t OpenDatabase(uint32_t flags, uint32_t lock_age) override {
    g_log->calls.push_back("OpenDatabase");
    g_log->open_flags = flags;
    g_log->lock_age = lock_age;
    return g_log->open_answer;
  }
  uint32_t GetDatabaseInfo(uint32_t* size, uint8_t** record) override {
    g_log->calls.push_back("GetDatabaseInfo");
    // On any other answer both outputs stay untouched. On 0 the fake keeps no pointer to the
    // malloc block it hands out, so the receiver owns it.
    if (g_log->info_answer == 0) {
      *record = static_cast<uint8_t*>(std::malloc(14));
      *size = 14;
    }
    return g_log->info_answer;
  }
  uint32_t CommitRestore() override {
    g_log->calls.push_back("CommitRestore");
    return g_log->commit_answer;
  }
  uint32_t Stop(uint32_t, uint32_t) override {
    g_log->calls.push_back("Stop");
    return 0;
  }
  int32_t SerializeTopology(wchar** text) override {
    // An empty text means failure, and the caller's pointer is not set. Otherwise the zeroed block
    // has one character more than the text, which supplies the terminator that copy() does not
    // write.
    if (g_log->topology.empty()) return 1;
    *text = static_cast<wchar*>(std::calloc(g_log->topology.size() + 1, sizeof(wchar)));
    g_log->topology.copy(*text, g_log->topology.size());
    return 0;
  }
  wstr JobServerName() override { return g_log->job_server; }
};

// Stands where the attach gets its sessions from and notes the arguments of each call over those
// of the one before. After an attach that opens two sessions the log therefore shows the second
// one's servers. A null credential is noted as an empty string.
std::unique_ptr<Sps2Session> MakeFake(const wchar* servers, const wchar* owner, const wchar* account,
                                      const char* credential) {
  g_log->servers = text::FromPtr(servers);
  g_log->owner = text::FromPtr(owner);
  g_log->account = text::FromPtr(account);
  g_log->credential = credential ? credential : "";
  return std::make_unique<FakeSession>();
}

// ---- a table standing in for a receiving file system -------------------------------------
struct HandOff {
  int calls = 0;
  const _FUNC_LIST* table_seen = nullptr;
  std::u16string account, password;
  int32_t answer = 0;
};
HandOff g_hand_off;
// Reads the table from the handle at the moment of the call, which proves that the dispatch had
// switched the handle before it called the receiving side. Account and password are copied, so the
// test can compare them after the attach has returned.
int32_t RecordingAttach(FSYS_HAND_STRUCT* h, GENERIC_DLE*, const char16_t* account, const char16_t* password) {
  ++g_hand_off.calls;
  g_hand_off.table_seen = h->table;
  g_hand_off.account = text::FromPtr(account);
  g_hand_off.password = text::FromPtr(password);
  return g_hand_off.answer;
}
int32_t RecordingDetach(FSYS_HAND_STRUCT*, void*, void**) { return 0; }
// Only attach and detach are filled in, so tests that hand a handle to this table must not go on
// to find, open or read objects with it.
const _FUNC_LIST kReceiving = {.AttachToDLE = RecordingAttach, .DetachDLE = RecordingDetach};

// The document-library component.
int32_t g_notify_answer = 0;
// The notifier object belongs to the attach, so its calls are counted outside it and can still be
// read after the detach has ended its life.
int g_notified = 0;
class FakeNotifier : public DocLibRestoreNotifier {
 public:
  int32_t OnRestoreComplete() override {
    ++g_notified;
    return g_notify_answer;
  }
};
int32_t MakeNotifier(std::unique_ptr<DocLibRestoreNotifier>* out) {
  *out = std::make_unique<FakeNotifier>();
  return 0;
}

// Gives a password the form in which the job configuration stores it. The length passed excludes
// the terminator, and the result is cut at its first NUL, so it compares equal to the text read
// back from the configuration.
std::string StoredText(const std::string& plain) {
  std::string out(1024, '\0');
  EXPECT_EQ(EncryptAndAsciify(4, out.data(), 1024, plain.data(), static_cast<uint32_t>(plain.size())), 0);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Builds a job with a stored logon, an empty drive list and one known SQL instance, and puts the
// recording session and notifier behind the farm's attach. The hooks it sets are global to the
// process, so whatever SetUp installs TearDown has to take out again, or the next test inherits
// it.
class Attach : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    quessel::SetProduct(0);
    // Comes before the factory is installed, because a fake session needs the log from its
    // constructor on.
    g_log = &log_;
    g_hand_off = HandOff{};
    g_notified = 0;
    g_notify_answer = 0;
    SetSps2SessionFactory(MakeFake);
    SetDocLibNotifierFactory(MakeNotifier);
    // The hook captures this fixture, so it has to be removed before the fixture is destroyed;
    // TearDown does that ahead of its search through the collected lines.
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { log_lines_.push_back(l.text); });
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    folder_ = testsupport::MakeTempDir("attach");
    // The file name is the database name the tests attach, and its eight bytes are what the stream
    // test at the nested handle expects to read back.
    std::ofstream(folder_ + "/Portal_Content.mdf") << "PAGEDATA";
    nested_.AddSqlInstance(u"SQL1\\MSSQLSERVER", folder_);
    // This logon is what an attach falls back on when its options give no account; the tests
    // compare the account and credential that reach the session or the receiving table with it.
    job_.SetLogonAccount(u"DOM\\backup");
    job_.SetSessionOwner(u"job-7");
    job_.SetStoredPassword(StoredText(kSecret));
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a folder that cannot be deleted does not
    // keep the global hooks below from being reset.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    // Clears all four slots, whichever of them the test had set, so that the next test dispatches
    // to the real tables unless it sets its own.
    for (int i = 0; i < 4; ++i) farm::testing::SetHandOffTable(i, nullptr);
    SetSps2SessionFactory(nullptr);
    SetDocLibNotifierFactory(nullptr);
    nistrel::SetLogHook(nullptr);
    pellcore::UnregisterFileSystem(kFarmFsCode);
    quessel::SetProduct(-1);
    // Nothing may contain the password, in any form the attach had it.
    for (const std::string& l : log_lines_) {
      EXPECT_EQ(l.find(kSecret), std::string::npos) << l;
      EXPECT_EQ(l.find("Pa55"), std::string::npos) << l;
    }
  }

  // Makes a farm entry in the drive list. The server list ends with two NULs: the one pushed here
  // and the one c_str() adds, so WEB1 becomes WEB1, NUL, NUL. Passing null for the servers hands
  // over a null pointer, not an empty list, and gives an entry that needs no session.
  GENERIC_DLE* Resource(uint32_t type, const wchar* sql, const wchar* database, const wchar* servers = u"WEB1") {
    wstr list = servers ? wstr(servers) : wstr();
    list.push_back(0);
    return SPS2_CreateResourceDle(drives_.head(), nullptr, type, 0, 0, nullptr, nullptr, job_.cfg(), u"http://portal",
                                  sql, u"http://vs", database, servers ? list.c_str() : nullptr, nullptr, nullptr);
  }
  // Writes a 32-bit value under the product's root key. The value stays for the rest of the test,
  // as nothing here deletes it. An ASSERT that fails in this helper ends the helper, not the test
  // that called it.
  void SetSetting(const wchar* name, uint32_t value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductRoot(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              0);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&value), 4), 0);
    RegCloseKey(k);
  }
  Sps2HandleContext* Ctx(host::Handle& h) { return Sps2Context(h.get()); }

  // The order of these members matters: drives_ takes the configuration of job_ in its
  // initialiser, so job_ has to be declared first. Handles are locals of the test bodies and are
  // gone before TearDown runs and before any of these members is destroyed.
  testsupport::TempRegistry registry_{"attach", "testhost"};
  SessionLog log_;
  std::vector<std::string> log_lines_;
  host::NestedFileSystems nested_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  std::string folder_;
};

// ---- databases --------------------------------------------------------------------------------

TEST_F(Attach, ContentDatabaseAttachesTheInstanceWithTheMappedAccessMode) {
  // Access 2 asks the instance for mode 5 and 3 for mode 3. 4 and 129 ask for 8, and 130 for 9,
  // but only if the snapshot is ready; without it all three fall back to 3. Modes outside these,
  // here 1 and 7, become 0.
  struct Case {
    uint16_t access;
    bool snapshot_ready;
    uint16_t nested_mode;
  } cases[] = {{1, false, 0}, {2, false, 5}, {3, false, 3}, {4, false, 3}, {4, true, 8},
               {129, true, 8}, {130, true, 9}, {130, false, 3}, {7, false, 0}};
  // The instance is already in the drive list, so no machine entry has to be attached first and
  // each case sees exactly one nested attach.
  GENERIC_DLE* sql = drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* db = Resource(kDleContentDb, u"SQL1", u"Portal_Content");
  job_.sps()->switch4 = 7;
  job_.sps()->switch8 = 1;
  job_.sps()->switch12 = 2;
  int snapshot_token = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.access);
    // Readiness is a bit on the instance's own entry, not on the farm database. Each case passes a
    // snapshot, so this bit alone decides between mode 8 or 9 and the fallback to 3.
    sql->flags2 = c.snapshot_ready ? 0x1000 : 0;
    nested_.ClearCalls();
    log_.calls.clear();
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x100;  // a restore that leaves the configuration's mode alone
    o.access_mode = c.access;
    // Any address but null will do, because the test only asks whether a snapshot was passed on.
    // Nothing may read through it.
    o.snapshot = reinterpret_cast<SnapshotVolume*>(&snapshot_token);
    // No case maps to 77, so finding it after the attach proves that the configuration was not
    // written.
    job_.cfg()->nestedAccessMode = 77;
    ASSERT_EQ(h.Attach(db, job_, o), 0);
    auto attaches = nested_.Calls("attach");
    ASSERT_EQ(attaches.size(), 1u);
    EXPECT_EQ(attaches[0].dle, u"SQL1\\MSSQLSERVER");
    EXPECT_EQ(attaches[0].access_mode, c.nested_mode);
    EXPECT_EQ(attaches[0].flags, 0x100u);
    EXPECT_FALSE(attaches[0].account_given);
    EXPECT_FALSE(attaches[0].password_given);
    EXPECT_TRUE(attaches[0].snapshot);
    // Flag 0x100 keeps the configuration's mode, except where the snapshot is missing.
    const bool forced_to_3 = (c.access == 4 || c.access == 129 || c.access == 130) && !c.snapshot_ready;
    // Access 3 and an unready 130 both ask the instance for mode 3, yet they differ here: the
    // first leaves 77 in place, the second overwrites it with 3.
    EXPECT_EQ(job_.cfg()->nestedAccessMode, forced_to_3 ? 3u : 77u);
    ASSERT_NE(Ctx(h), nullptr);
    EXPECT_NE(Ctx(h)->mainNested, nullptr);
    EXPECT_EQ(Ctx(h)->lockAge, kDefaultLockAge);
    EXPECT_EQ(log_.calls, (std::vector<std::string>{"OpenDatabase"}));
    EXPECT_EQ(log_.open_flags, 4u);
  }
  QD_CFG* cfg = job_.cfg();
  EXPECT_EQ(cfg->w37864, 1u);
  EXPECT_EQ(cfg->w19144, 1u);
  EXPECT_EQ(cfg->w19108, 0u);
  EXPECT_EQ(cfg->w8380, 3u);
  EXPECT_EQ(cfg->w8384, 1u);
  EXPECT_EQ(cfg->w8388, 2u);
  // The handles were never detached by hand. Both counts at 0 show that a handle going out of
  // scope gives back its nested handle and its session.
  EXPECT_EQ(nested_.Attached(), 0);
  EXPECT_EQ(log_.live, 0);
}

TEST_F(Attach, BackupWritesTheNestedModeAndTheSessionCredentialIsTheJobs) {
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* db = Resource(kDleContentDb, u"SQL1", u"Portal_Content");
  host::Handle h;
  host::AttachOptions o;
  o.flags = 0x80;
  o.access_mode = 2;
  ASSERT_EQ(h.Attach(db, job_, o), 0);
  // 0x80 is a backup flag: the configuration keeps its mode, the open asks mode 2.
  EXPECT_EQ(job_.cfg()->nestedAccessMode, 0u);
  EXPECT_EQ(log_.open_flags, 2u);
  EXPECT_EQ(log_.servers, u"WEB1");
  EXPECT_EQ(log_.owner, u"job-7");
  EXPECT_EQ(log_.account, u"DOM\\backup");
  // The stored text goes to the session exactly as the configuration holds it, still enciphered.
  EXPECT_EQ(log_.credential, std::string(job_.cfg()->storedPassword));

  // The first handle is still attached, so this is a second attach of the same entry. With flag
  // 0x1 the mapped mode is written to the configuration: access 2 gives 5.
  host::Handle g;
  o.flags = 0x1;
  ASSERT_EQ(g.Attach(db, job_, o), 0);
  EXPECT_EQ(job_.cfg()->nestedAccessMode, 5u);
}

TEST_F(Attach, AGivenPasswordReachesTheSessionEncipheredNeverInTheClear) {
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* db = Resource(kDleContentDb, u"SQL1", u"Portal_Content");
  host::Handle h;
  host::AttachOptions o;
  o.account = u"DOM\\other";
  o.password = kSecretW.c_str();
  o.flags = 0x82;
  ASSERT_EQ(h.Attach(db, job_, o), 0);
  EXPECT_EQ(log_.account, u"DOM\\other");
  EXPECT_EQ(log_.credential.find(kSecret), std::string::npos);
  std::string plain(1024, '\0');
  // The enciphered text is checked by deciphering it, not by comparing it with an expected text.
  // The password went in as UTF-16 and has to come back as the same UTF-8 bytes, including the
  // non-ASCII ones.
  ASSERT_EQ(DeasciifyAndDecrypt(4, plain.data(), 1024, log_.credential.c_str()), 0);
  EXPECT_STREQ(plain.c_str(), kSecret);
  // The nested instance gets no credential of the farm's.
  EXPECT_FALSE(nested_.Calls("attach")[0].password_given);
}

TEST_F(Attach, InstanceNamesAndTheMachineEntryOfAnUnknownInstance) {
  nested_.AddSqlInstance(u"SQL1\\SHAREPOINT", folder_);
  // A bare host name means the default instance, so SQL1 becomes SQL1\\MSSQLSERVER. The order of
  // the cases counts: the first one attaches the machine entry, which makes both instances known,
  // and so the second finds its instance in the drive list and needs a single attach.
  struct Case {
    const wchar* sql;
    const wchar* database;
    const wchar* instance;
    bool via_machine_entry;
  } cases[] = {{u"SQL1", u"Portal_Content", u"SQL1\\MSSQLSERVER", true},
               {u"SQL1\\SHAREPOINT", u"Portal_Content", u"SQL1\\SHAREPOINT", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.instance));
    nested_.ClearCalls();
    GENERIC_DLE* db = Resource(kDleContentDb, c.sql, c.database);
    host::Handle h;
    ASSERT_EQ(h.Attach(db, job_), 0);
    // Not in the drive list yet: the host's machine entry made the host's
    // instances known, and is detached only when the attach ends, after the
    // instance's own attach.
    auto calls = nested_.Calls();
    if (!c.via_machine_entry) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].dle, c.instance);
      continue;
    }
    std::vector<std::pair<std::string, std::u16string>> seen;
    // The handle is still attached while the calls are compared, which is why the list has a
    // detach for the machine entry but none for the instance.
    for (const auto& call : calls) seen.emplace_back(call.op, call.dle);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::u16string>>{
                        {"attach", u"\\\\SQL1"}, {"attach", c.instance}, {"detach", u"\\\\SQL1"}}));
    EXPECT_NE(drives_.Find(c.instance, 16), nullptr);
  }
}

TEST_F(Attach, AFailedAttachLeavesNoContextSessionOrNestedHandle) {
  // Each case stops the attach for a different reason: the instance cannot be found, its own
  // attach fails, or the database open reports 3057. A nested failure is returned unchanged, so
  // kBadParameter comes back as kBadParameter.
  struct Case {
    const char* name;
    const wchar* sql;
    std::vector<int32_t> nested_failures;
    uint32_t open_answer;
    int32_t expected;
  } cases[] = {
      {"unknown host", u"NOSUCH", {}, 0, status::kGeneralFailure},
      {"empty instance", u"", {}, 0, status::kGeneralFailure},
      {"nested attach fails", u"SQL1", {status::kBadParameter}, 0, status::kBadParameter},
      {"farm without topology", u"SQL1", {}, 3057, status::kNotAFarmServer},
  };
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nested_.FailAttach(16, c.nested_failures);
    log_.open_answer = c.open_answer;
    log_.calls.clear();
    GENERIC_DLE* db = Resource(kDleContentDb, c.sql, u"Portal_Content");
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x2;
    EXPECT_EQ(h.Attach(db, job_, o), c.expected);
    EXPECT_FALSE(h.attached());
    EXPECT_EQ(log_.live, 0);
    // In the last case the instance itself attaches without error and the session refuses, so a
    // nested handle that had been opened must have been closed again.
    EXPECT_EQ(nested_.Attached(), 0);
    EXPECT_EQ(db->use_count, 0);
  }
  bool logged = false;
  // The lines of all the cases are searched together, as the log is not cleared between them. The
  // text is compared exactly, spelling included.
  for (const std::string& l : log_lines_) logged |= l == "SPS cannont get farm topology so lets just restore the db";
  EXPECT_TRUE(logged);
}

TEST_F(Attach, WhenNoSessionCanBeMadeTheAttachFailsCleanly) {
  // The factory returns an empty pointer here, which is not the same as a session whose calls
  // fail: the attach has nothing to ask and ends with kOutOfMemory.
  SetSps2SessionFactory([](const wchar*, const wchar*, const wchar*, const char*) {
    return std::unique_ptr<Sps2Session>();
  });
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  host::Handle h;
  EXPECT_EQ(h.Attach(Resource(kDleContentDb, u"SQL1", u"Portal_Content"), job_), status::kOutOfMemory);
  EXPECT_EQ(log_lines_.back(), "can't initialize spsClient");
  // An entry without servers needs no session.
  host::Handle g;
  EXPECT_EQ(g.Attach(Resource(kDleContentDb, u"SQL1", u"Other", nullptr), job_), 0);
}

TEST_F(Attach, LockAgeFromTheRegistryAndTheNoLockSwitch) {
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* db = Resource(kDleContentDb, u"SQL1", u"Portal_Content");
  // A stored 0 counts as no setting and gives the default of 1440, 60 is taken as it is, and the
  // no-lock switch beats both with 1.
  struct Case {
    int64_t setting;  // -1: absent
    uint32_t no_lock;
    uint32_t expected;
  } cases[] = {{-1, 0, 1440}, {0, 0, 1440}, {60, 0, 60}, {60, 1, 1}, {-1, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    // An absent setting is merely not written; nothing is deleted. The first case therefore has to
    // stay first, and the last one runs with 60 still in the registry, which the switch overrides.
    if (c.setting >= 0) SetSetting(kLockAgeValue, static_cast<uint32_t>(c.setting));
    job_.sps()->noLockSwitch = c.no_lock;
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x2;
    ASSERT_EQ(h.Attach(db, job_, o), 0);
    EXPECT_EQ(Ctx(h)->lockAge, c.expected);
    EXPECT_EQ(log_.lock_age, c.expected);
  }
}

TEST_F(Attach, OpenFailuresOfTheDatabase) {
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* db = Resource(kDleContentDb, u"SQL1", u"Portal_Content");
  // The same answer is met twice: with flags 0x2 the attach succeeds and only marks the context,
  // with flags 0x21 it fails. The inner braces end the first handle before the second attach
  // begins.
  log_.open_answer = 3042;
  {
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x2;
    ASSERT_EQ(h.Attach(db, job_, o), 0);  // the attach goes on, object opens fail later
    EXPECT_EQ(Ctx(h)->lockFailed, 1u);
  }
  host::Handle h;
  host::AttachOptions o;
  o.flags = 0x21;
  EXPECT_EQ(h.Attach(db, job_, o), status::kDatabaseOpenFailed);
  EXPECT_FALSE(h.attached());
}

TEST_F(Attach, SingleSignOnOpensASecondSessionOnTheJobServer) {
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* sso = Resource(kDleSsoDb, u"SQL1", u"SSO");
  // The information record is asked for with flags 0x2 but not with 0x104, so the last case
  // succeeds with the very answer, 3040, that fails the second one. While attached there are two
  // sessions, one on the entry's servers and one on the job server.
  struct Case {
    const char* name;
    const char16_t* job_server;
    uint32_t flags;
    uint32_t info_answer;
    int32_t expected;
    const char* logged;  // null: nothing of the single sign-on
    int sessions;        // live while attached
  } cases[] = {
      {"no job server", u"", 0x2, 0, status::kFarmUnreachable,
       "Failed to get SSO info -- there was NO job server in the topology", 0},
      {"information unreadable", u"JOB1", 0x2, 3040, status::kFarmUnreachable, "Failed to get SSO info", 0},
      {"information read", u"JOB1", 0x2, 0, 0, nullptr, 2},
      {"restore does not ask", u"JOB1", 0x104, 3040, 0, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.job_server = c.job_server;
    log_.info_answer = c.info_answer;
    log_.calls.clear();
    // Emptied for each case, so that the last line can only come from the attach under test.
    log_lines_.clear();
    host::Handle h;
    host::AttachOptions o;
    o.flags = c.flags;
    EXPECT_EQ(h.Attach(sso, job_, o), c.expected);
    EXPECT_EQ(log_.live, c.sessions);
    if (c.logged) {
      ASSERT_FALSE(log_lines_.empty());
      EXPECT_EQ(log_lines_.back(), c.logged);
    }
    if (c.expected == 0) {
      EXPECT_EQ(log_.servers, u"JOB1");  // the second session's server list
      EXPECT_NE(Ctx(h)->ssoSession, nullptr);
      EXPECT_NE(Ctx(h)->mainNested, nullptr);
    }
  }
}

TEST_F(Attach, AFarmNodeWithoutTopology) {
  // The attach compares the server list with this computer's name, so the name is fixed here and
  // reset at the end of the test; TearDown does not do it.
  orbisk::SetComputerName(u"WEB1");
  // The last two cases get the same answer, 3057, and differ only in the list: if it names this
  // computer the result is kNotAFarmServer with a log line, otherwise a general failure.
  struct Case {
    const char* name;
    const char16_t* servers;
    uint32_t connect_answer;
    int32_t expected;
    const char* logged;
  } cases[] = {
      {"no lock holder", u"WEB1", 3111, status::kNotAFarmServer,
       "This server is NOT an SPS webserver, according to WEB1"},
      {"this computer listed, no SharePoint", u"OTHER,WEB1", 3057, status::kNotAFarmServer,
       "This server is NOT an SPS webserver"},
      {"this computer not listed", u"OTHER", 3057, status::kGeneralFailure, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.connect_answer = c.connect_answer;
    log_lines_.clear();
    // A farm node is named by its site text; each case has its own entry.
    const std::u16string name = text::FromUtf8(c.name);
    // Several servers stand in one string with commas between them, and the whole list again ends
    // with two NULs.
    wstr list(c.servers);
    list.push_back(0);
    GENERIC_DLE* farm = SPS2_CreateResourceDle(drives_.head(), nullptr, kDleFarm, 0, 0, nullptr, nullptr, job_.cfg(),
                                               name.c_str(), nullptr, nullptr, nullptr, list.c_str(), nullptr,
                                               nullptr);
    host::Handle h;
    EXPECT_EQ(h.Attach(farm, job_), c.expected);
    if (c.logged) {
      ASSERT_FALSE(log_lines_.empty());
      EXPECT_EQ(log_lines_.back(), c.logged);
    }
    EXPECT_EQ(log_.live, 0);
  }
  orbisk::SetComputerName(u"");
}

// ---- detach -----------------------------------------------------------------------------------

TEST_F(Attach, DetachCommitsARestoreOnlyWhenTheJobAsks) {
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* db = Resource(kDleContentDb, u"SQL1", u"Portal_Content");
  // Four characters are copied without a terminator, so the rest of the field must already be
  // zero. The target host equals the entry's own, which leaves the redirect kind as the only
  // difference between the cases.
  std::u16string(u"SQL1").copy(job_.redirect()->targetSqlHost, 4);
  // A commit needs three things at once: flag 0x100, the commit switch, and a redirect kind other
  // than 5. The last three cases each take away one of them, and the detach then returns 0 without
  // a commit.
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t commit_switch;
    uint32_t redirect_kind;
    uint32_t commit_answer;
    bool commits;
    int32_t detach;
  } cases[] = {
      {"restore committed", 0x102, 1, 0, 0, true, 0},
      {"commit fails", 0x102, 1, 0, 3040, true, status::kCommitFailed},
      {"no commit switch", 0x102, 0, 0, 0, false, 0},
      {"not a committing restore", 0x2, 1, 0, 0, false, 0},
      {"redirected database", 0x102, 1, 5, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job_.sps()->commitSwitch = c.commit_switch;
    job_.redirect()->kind = c.redirect_kind;
    log_.commit_answer = c.commit_answer;
    host::Handle h;
    host::AttachOptions o;
    o.flags = c.flags;
    ASSERT_EQ(h.Attach(db, job_, o), 0);
    // Drops the calls made by the attach, so that the comparison below covers the detach alone.
    log_.calls.clear();
    EXPECT_EQ(h.Detach(), c.detach);
    std::vector<std::string> expected;
    if (c.commits) expected.push_back("CommitRestore");
    // Stop comes after the commit and is expected even when the commit has failed; a failed detach
    // also gives up its session and its nested handle.
    expected.push_back("Stop");
    EXPECT_EQ(log_.calls, expected);
    EXPECT_EQ(log_.live, 0);
    EXPECT_EQ(nested_.Attached(), 0);
  }
}

// ---- document library stores ------------------------------------------------------------------

TEST_F(Attach, DocumentLibraryStoreAttachesTheInformationStoreAndNotifiesAtDetach) {
  drives_.Add(19, 0, u"\\\\SQL1\\Microsoft Information Store\\SharePoint Portal Server Group");
  GENERIC_DLE* store = Resource(kDleDocLibraryStore, u"SQL1", u"Store");
  job_.sps()->commitSwitch = 1;
  // The first nested attach is answered with the request to retry in mode 1, so two attaches are
  // recorded, the second with mode 1, and the context remembers the retry.
  nested_.FailAttach(19, {status::kNestedRetryMode1});
  host::Handle h;
  host::AttachOptions o;
  o.flags = 0x4;
  o.access_mode = 2;
  ASSERT_EQ(h.Attach(store, job_, o), 0);
  auto attaches = nested_.Calls("attach");
  ASSERT_EQ(attaches.size(), 2u);
  // Access 2 leads to mode 3 for the information store, where a database with the same access asks
  // its SQL instance for 5.
  EXPECT_EQ(attaches[0].access_mode, 3);
  EXPECT_EQ(attaches[1].access_mode, 1);
  EXPECT_EQ(Ctx(h)->retriedAttach, 1u);
  EXPECT_EQ(job_.cfg()->w39968, 1u);
  EXPECT_EQ(job_.cfg()->w29632, 1u);
  EXPECT_EQ(log_.open_flags, 4u);
  // The top bit makes this negative as an int32_t, and the log line has to show the same eight hex
  // digits. The detach does not return the value itself but kCommitFailed.
  g_notify_answer = static_cast<int32_t>(0x80004005);
  EXPECT_EQ(h.Detach(), status::kCommitFailed);
  EXPECT_EQ(g_notified, 1);
  EXPECT_EQ(log_lines_.back(), "sps-doclib OnRestoreComplete returned 80004005");

  // No such store in the drive list.
  host::Handle g;
  EXPECT_EQ(g.Attach(Resource(kDleDocLibraryStore, u"OTHER", u"Store2"), job_), status::kGeneralFailure);
}

// ---- index databases --------------------------------------------------------------------------

TEST_F(Attach, IndexDatabaseMovesToTheSearchTableWithItsTimeOut) {
  // The case without a setting runs first, because the value written by the second stays. 30
  // seconds have to arrive in the context as 30000 milliseconds.
  for (int64_t seconds : {int64_t{-1}, int64_t{30}}) {
    if (seconds > 0) SetSetting(kSearchTimeoutValue, static_cast<uint32_t>(seconds));
    host::Handle h;
    host::AttachOptions o;
    o.access_mode = 3;
    ASSERT_EQ(h.Attach(Resource(kDleIndexDb, u"WEB2", u"Portal_Idx"), job_, o), 0);
    EXPECT_EQ(h.get()->table, frame::GetSps2SrchTable());
    EXPECT_EQ(Ctx(h)->indexTimeoutMs, seconds > 0 ? 30000u : kDefaultIndexTimeoutMs);
    // The options asked for access mode 3; on the search table the handle ends up with 1.
    EXPECT_EQ(h.get()->accessMode, 1);
    EXPECT_EQ(job_.sps()->searchMarker, 1u);
    EXPECT_EQ(log_.open_flags, 8u);
  }
  log_.open_answer = 3042;
  host::Handle h;
  host::AttachOptions o;
  o.flags = 0x104;
  job_.sps()->commitSwitch = 1;
  ASSERT_EQ(h.Attach(Resource(kDleIndexDb, u"WEB2", u"Portal_Idx"), job_, o), 0);
  // 12 is the 8 of the plain attach above plus the 4 with which a restore opens a database. The
  // refused lock does not stop the attach: it sets lockFailed and logs a line.
  EXPECT_EQ(log_.open_flags, 12u);
  EXPECT_EQ(Ctx(h)->lockFailed, 1u);
  EXPECT_EQ(log_lines_.back(), "Search lock failed in spsv2");
}

// ---- the dispatch -----------------------------------------------------------------------------

TEST_F(Attach, AStagedEntryGoesToTheStagingTableWhateverItsType) {
  farm::testing::SetHandOffTable(0, &kReceiving);
  // The three types would otherwise take different paths. The staging location is looked at first,
  // so all of them end at the table in slot 0, and the farm makes no context of its own.
  for (uint32_t type : {kDleContentDb, kDleIndexDb, kDleItemRestoreTarget}) {
    GENERIC_DLE* db = Resource(type, u"SQL1", type == kDleContentDb ? u"A" : type == kDleIndexDb ? u"B" : u"C");
    // The entry's field is not const, hence the cast; the text is a literal and must not be
    // written or freed through the entry.
    db->staging_location = const_cast<char16_t*>(u"/tmp/image");
    g_hand_off = HandOff{};
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x1002;
    ASSERT_EQ(h.Attach(db, job_, o), 0);
    EXPECT_EQ(g_hand_off.calls, 1);
    EXPECT_EQ(g_hand_off.table_seen, &kReceiving);
    EXPECT_EQ(h.get()->fsContext, nullptr);
    db->staging_location = nullptr;
  }
}

TEST_F(Attach, AnItemRestoreTargetGetsTheDecipheredStoredPassword) {
  farm::testing::SetHandOffTable(1, &kReceiving);
  GENERIC_DLE* target = Resource(kDleItemRestoreTarget, u"SQL1", u"Portal_Content");
  // A null account and an empty one both count as not given, and then the job's account and its
  // deciphered password are used. The case with a given account has to stay last, since it
  // replaces the job's account that the first two expect.
  struct Case {
    const char16_t* account;
    const char16_t* password;
    std::u16string expected_account, expected_password;
  } cases[] = {{nullptr, nullptr, u"DOM\\backup", kSecretW},
               {u"", nullptr, u"DOM\\backup", kSecretW},
               {u"DOM\\given", u"given-pw", u"DOM\\given", u"given-pw"}};
  for (const Case& c : cases) {
    g_hand_off = HandOff{};
    host::Handle h;
    host::AttachOptions o;
    o.account = c.account;
    o.password = c.password;
    o.flags = 0x4000;
    ASSERT_EQ(h.Attach(target, job_, o), 0);
    EXPECT_EQ(g_hand_off.table_seen, &kReceiving);
    EXPECT_EQ(g_hand_off.account, c.expected_account);
    EXPECT_EQ(g_hand_off.password, c.expected_password);
    // The flag steers the dispatch and is gone from the handle once the attach is done.
    EXPECT_EQ(h.get()->flags & 0x4000, 0u);
  }
  // A given account also becomes the job's.
  EXPECT_EQ(text::FromPtr(job_.cfg()->logonAccount), u"DOM\\given");
}

TEST_F(Attach, AnItemRestoreTargetWithoutItsConfigurationDatabaseIsRefusedWithoutLeavingAHandle) {
  // The entry names no configuration database: the item restore's target
  // step cannot run, and its attach refuses the entry.
  GENERIC_DLE* target = Resource(kDleItemRestoreTarget, u"SQL1", u"Portal_Content");
  // No recording table is set in this test, so the entry reaches the real item-restore attach,
  // whose refusal has to come back through the host unchanged.
  host::Handle h;
  EXPECT_EQ(h.Attach(target, job_), status::kNoPrivateRecord);
  EXPECT_FALSE(h.attached());
}

TEST_F(Attach, ARestoreIntoAPreparedTargetReattachesThroughTheStagingWriter) {
  // This operation kind, together with the flags below, sends an ordinary content database to the
  // item restore instead of the farm attach.
  job_.record()->opKind = 14;
  GENERIC_DLE* real = Resource(kDleContentDb, u"SQL1", u"Prepared");
  GENERIC_DLE* placeholder = Resource(kDleContentDb, u"SQL1", u"PreparedGhost");
  placeholder->kind |= kDleKindPlaceholder;
  for (GENERIC_DLE* d : {real, placeholder}) {
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x40004;  // the item restore receives it
    // The entries name no configuration database: the item restore refuses
    // them and leaves no handle.
    EXPECT_EQ(h.Attach(d, job_, o), status::kNoPrivateRecord);
    EXPECT_FALSE(h.attached());
    EXPECT_EQ(log_.live, 0);
    // The refusal comes before any SQL instance is touched. For the placeholder kNoPrivateRecord
    // also shows the path taken, as the normal dispatch refuses such an entry with
    // kGeneralFailure.
    EXPECT_TRUE(nested_.Calls("attach").empty());
  }
}

TEST_F(Attach, BrowseAndIpcRestoreOfTheDispatch) {
  farm::testing::SetHandOffTable(2, &kReceiving);
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* team = Resource(kDleTeamDb, u"SQL1", u"Team1");
  {
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x2;
    // Operation 2 goes to the browse table in slot 2. The slot stays filled for the rest of the
    // test, so the contexts checked below also show that operation 1 does not go there.
    o.ipc = job_.MakeIpc(2);
    ASSERT_EQ(h.Attach(team, job_, o), 0);
    EXPECT_EQ(g_hand_off.calls, 1);
  }
  job_.cfg()->ipcRestoreSwitch = 1;
  // Flag 0x4000 changes the second word from 2 to 1 and the third from 0x1E to 0x1F, and is then
  // cleared from the handle. The first word is 2 either way.
  struct Case {
    uint32_t flags;
    uint32_t w1, w2, w3;
  } cases[] = {{0x1000, 2, 2, 0x1E}, {0x1000 | 0x4000, 2, 1, 0x1F}};
  for (const Case& c : cases) {
    host::Handle h;
    host::AttachOptions o;
    o.flags = c.flags;
    o.ipc = job_.MakeIpc(1);
    ASSERT_EQ(h.Attach(team, job_, o), 0);
    EXPECT_EQ(h.get()->opWord, c.w1);
    EXPECT_EQ(h.get()->opWord2, c.w2);
    EXPECT_EQ(h.get()->opWord3, c.w3);
    EXPECT_EQ(h.get()->flags & 0x4000, 0u);
    EXPECT_EQ(Ctx(h)->operationMode, 2u);
    EXPECT_EQ(Ctx(h)->ipcOperation, 1u);
    auto ops = pellcore::IpcOperations(o.ipc);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].operation, 1u);
  }
  // A placeholder that is not browsed is refused.
  GENERIC_DLE* placeholder = Resource(kDleContentDb, u"SQL1", u"Ghost");
  placeholder->kind |= kDleKindPlaceholder;
  host::Handle h;
  host::AttachOptions o;
  o.flags = 0x2;
  EXPECT_EQ(h.Attach(placeholder, job_, o), status::kGeneralFailure);
  EXPECT_EQ(SPS2_AttachToDLE(nullptr, nullptr, nullptr, nullptr), status::kNoHandle);
}

TEST_F(Attach, ALogonRecordStoresTheAccountAndTheEncipheredPassword) {
  GENERIC_DLE* logon = Resource(kDleUnknownPath, u"SQL1", u"Logon", nullptr);
  host::Handle h;
  host::AttachOptions o;
  o.account = u"DOM\\new";
  o.password = kSecretW.c_str();
  ASSERT_EQ(h.Attach(logon, job_, o), 0);
  EXPECT_EQ(text::FromPtr(job_.cfg()->logonAccount), u"DOM\\new");
  const std::string stored = job_.cfg()->storedPassword;
  EXPECT_EQ(stored.find("Pa55"), std::string::npos);
  std::string plain(1024, '\0');
  ASSERT_EQ(DeasciifyAndDecrypt(4, plain.data(), 1024, stored.c_str()), 0);
  EXPECT_STREQ(plain.c_str(), kSecret);
  host::Handle g;
  // The account and password are the same as before; flag 0x2 alone turns the attach of the logon
  // record into a failure.
  o.flags = 0x2;
  EXPECT_EQ(g.Attach(logon, job_, o), status::kGeneralFailure);
}

TEST_F(Attach, TheNestedInstanceServesItsDatabaseStreams) {
  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  host::Handle h;
  ASSERT_EQ(h.Attach(Resource(kDleContentDb, u"SQL1", u"Portal_Content"), job_), 0);
  // The nested handle belongs to the attached farm handle and is used here directly through the
  // generic calls, so h has to stay attached until the last of them.
  FSYS_HAND_STRUCT* nested = Ctx(h)->mainNested;
  host::Block b = host::NewBlock();
  ASSERT_EQ(FS_FindFirstObj(nested, b.get(), u"*"), 0);
  EXPECT_EQ(text::FromPtr(b->osInfo->name), u"Portal_Content");
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(FS_OpenObj(nested, &f, b.get(), 0), 0);
  std::vector<std::string> ids;
  std::string data;
  uint8_t buf[64];
  for (;;) {
    uint32_t size = sizeof buf, needed = 0;
    // Both are set anew for each read: size goes in as the room in the buffer and comes back as
    // the bytes read, and a cleared header keeps an old stream id from being counted twice.
    STREAM_INFO hdr{};
    const int32_t st = FS_ReadObj(f, buf, &size, &needed, &hdr);
    if (st == status::kNoMoreData) break;
    ASSERT_EQ(st, 0);
    // An id marks the start of a stream; a read without one continues the stream before it. So the
    // last id collected names the stream the bytes belong to, and the first read has to carry one.
    if (hdr.id) ids.push_back(host::StreamIdText(hdr.id));
    if (ids.back() == "DATA") data.append(reinterpret_cast<char*>(buf), size);
  }
  FS_CloseObj(f, nullptr, nullptr);
  EXPECT_EQ(ids, (std::vector<std::string>{"SMET", "DATA", "EMET"}));
  EXPECT_EQ(data, "PAGEDATA");
  EXPECT_EQ(FS_FindNextObj(nested, b.get()), status::kNoMoreObjects);
}

// ---- the session client over the scripted request library ------------------------------------
// A request object that answers 0, refuses the database-info, item and
// transfer slots with 3040, and records the calls the detach makes.
class CommitRequest final : public testsupport::AnsweringRequest {
 public:
  std::vector<std::string> calls;
  uint32_t commit_answer = 0;
  uint32_t GetFarmTopology(const wchar*, uint32_t, const wchar*, const char*, wchar** t) override {
    calls.push_back("GetFarmTopology");
    return Empty(t);
  }
  // Matches the allocation of the buffers given out by this request, which therefore have to come
  // from malloc or calloc.
  void FreeBuffer(void* b) override { std::free(b); }
  uint32_t LockDatabase(const wchar*, const wchar*, const wchar*, wchar** holder) override {
    calls.push_back("LockDatabase");
    return Empty(holder);
  }
  uint32_t CommitRestore() override {
    calls.push_back("CommitRestore");
    return commit_answer;
  }
  uint32_t GetDatabaseInfo(const wchar*, const wchar*, const char*, uint32_t*, uint32_t*, wchar**, wchar**,
                           wchar**) override {
    return kRefused;
  }
  uint32_t GetItemList(const wchar*, wchar**) override { return kRefused; }
  uint32_t GetItemData(const wchar*, uint32_t*, uint8_t**) override { return kRefused; }
  uint32_t GetItemCounts(const wchar*, const wchar*, const wchar*, uint32_t*, uint32_t*) override { return kRefused; }
  uint32_t BeginBackup(const wchar*, const char*, const wchar*, const wchar*, const wchar*, const wchar*,
                       const wchar*, const wchar*, SpsTransferHandle*) override {
    return kRefused;
  }
  uint32_t BeginRestore(const wchar*, const char*, const wchar*, const wchar*, const wchar*, const wchar*,
                        const wchar*, const wchar*, SpsTransferHandle*) override {
    return kRefused;
  }

 private:
  static constexpr uint32_t kRefused = 3040;
};

TEST_F(Attach, DetachCommitReachesTheRequestLibraryThroughTheSessionClient) {
  const std::string scripted = testsupport::LibDir() + "/lorquin-scripted";
  void* library = platform::LoadLibraryFrom(scripted, "lorquin.dll");
  ASSERT_TRUE(library);
  auto set_target = reinterpret_cast<void (*)(SpsRequest*)>(platform::GetProcAddress(library, "LorquinSetTarget"));
  ASSERT_TRUE(set_target);
  CommitRequest request;
  set_target(&request);
  // The directory has to be set before the attach, because the session client loads its request
  // library from there; the same library was loaded above to receive the target.
  spsclient::testing::SetRequestLibraryDir(scripted);
  SetSps2SessionFactory(nullptr);  // the plug-in's session client
  // WEB1 carries SharePoint.
  platform::registry::CreateMachineStore(u"WEB1");
  HKEY machine = nullptr, key = nullptr;
  ASSERT_EQ(RegConnectRegistryW(u"WEB1", HKEY_LOCAL_MACHINE, &machine), 0);
  // The key's presence is enough to mark the server, so it is created without any values.
  ASSERT_EQ(RegCreateKeyExW(machine, u"System\\CurrentControlSet\\Services\\sptimer", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  RegCloseKey(key);
  RegCloseKey(machine);

  drives_.Add(16, 0, u"SQL1\\MSSQLSERVER");
  GENERIC_DLE* db = Resource(kDleContentDb, u"SQL1", u"Portal_Content");
  job_.sps()->commitSwitch = 1;
  for (uint32_t answer : {0u, 5u}) {
    request.calls.clear();
    request.commit_answer = answer;
    host::Handle h;
    host::AttachOptions o;
    o.flags = 0x102;
    ASSERT_EQ(h.Attach(db, job_, o), 0);
    ASSERT_NE(Ctx(h)->session->Client(), nullptr);
    EXPECT_EQ(h.Detach(), answer == 0 ? 0 : status::kCommitFailed);
    ASSERT_FALSE(request.calls.empty());
    // The calls of the attach stand in front of it in the same list, so the test looks at the last
    // one: the commit has to reach the library whether it answers 0 or 5.
    EXPECT_EQ(request.calls.back(), "CommitRestore");
  }
  // The library holds a plain pointer to a local of this test, so it is taken back before the
  // request object goes out of scope.
  set_target(nullptr);
  spsclient::testing::SetRequestLibraryDir("");
}

}  // namespace
