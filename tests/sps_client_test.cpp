// The session client: its server list, topology, lock and session, the
// keep-alive thread, the restore's topology check, the request wrappers and
// the bulk-data operations; its database-information record.
//
// Two request libraries: the scripted variant (lib/lorquin-scripted), whose
// object forwards every slot to a FakeRequest of the test, and the working
// one (bin/liblorquin.so), which forwards to the reply proxy and so to a real
// helper process (fenwarth).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "farm/channel/database_info.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/reply_proxy.h"
#include "farm/channel/sps_request.h"
#include "farm/sps2_init.h"
#include "farm/sps_client.h"
#include "platform/clock.h"
#include "platform/dynload.h"
#include "platform/registry.h"
#include "support/farm_fixture.h"
#include "support/log_capture.h"
#include "support/paths.h"

namespace {

namespace sps = status::sps;
namespace ch = spschannel;

// Returns the encoded bytes as a vector and frees the encoder's malloc block. When encoding fails
// the record is null and the size 0, which gives an empty vector, so a caller that expects success
// should pass rc and check it.
std::vector<uint8_t> Encoded(const DatabaseInfoFields& f, uint32_t* rc = nullptr) {
  uint8_t* record = nullptr;
  uint32_t size = 0;
  const uint32_t r = EncodeDatabaseInfo(f, &record, &size);
  if (rc) *rc = r;
  std::vector<uint8_t> out(record, record + size);
  std::free(record);
  return out;
}

// The cast lets a list mix numbers and character literals without a narrowing error.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// Each text is preceded by a two-byte length that counts bytes, its NUL included. So "ab" has
// length 6, an empty text has length 2, and length 0 means that the text is absent. The fixed part
// is 14 bytes: two four-byte numbers and three lengths. With 6 + 0 + 2 bytes of text the record is
// 22 bytes long.
TEST(DatabaseInfoRecord, PacksNumbersAndThreeLengthPrefixedTexts) {
  DatabaseInfoFields f;
  f.number1 = 0x04030201;
  f.number2 = 7;
  f.text1 = u"ab";
  f.hex = u"";
  const std::vector<uint8_t> expected = Bytes({1, 2, 3, 4, 7, 0, 0, 0,  // numbers
                                               6, 0, 'a', 0, 'b', 0, 0, 0,  // text 1 with its NUL
                                               0, 0,                        // text 2 absent
                                               2, 0, 0, 0});                // an empty hex text
  EXPECT_EQ(Encoded(f), expected);
  EXPECT_EQ(expected.size(), dbinfo::kFixedBytes + 6 + 0 + 2);

  // Decoding must keep the absent second text apart from the empty third one.
  DatabaseInfoFields back;
  ASSERT_EQ(DecodeDatabaseInfo(expected.data(), expected.size(), &back), sps::kOk);
  EXPECT_EQ(back.number1, f.number1);
  EXPECT_EQ(back.number2, f.number2);
  EXPECT_EQ(back.text1, f.text1);
  EXPECT_EQ(back.text2, std::nullopt);
  EXPECT_EQ(back.hex, std::optional<wstr>(u""));
}

TEST(DatabaseInfoRecord, AFieldTooLongForItsLengthIsRefusedNotCut) {
  DatabaseInfoFields f;
  // One character more would need 65,536 bytes, which does not fit in 16 bits: cut to its low half
  // the length would be 0, and the text would read back as absent.
  f.hex = wstr(dbinfo::kTextMaxChars, u'F');  // 65,534 bytes with the NUL: the most a length holds
  uint32_t rc = 0;
  std::vector<uint8_t> record = Encoded(f, &rc);
  ASSERT_EQ(rc, sps::kOk);
  DatabaseInfoFields back;
  ASSERT_EQ(DecodeDatabaseInfo(record.data(), record.size(), &back), sps::kOk);
  EXPECT_EQ(back.hex, f.hex);

  // Each turn makes a different one of the three texts too long, so the limit is shown to hold for
  // all of them.
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    DatabaseInfoFields g;
    (k == 0 ? g.text1 : k == 1 ? g.text2 : g.hex) = wstr(dbinfo::kTextMaxChars + 1, u'A');
    // Both outputs start with junk, so the checks below prove that a refusal clears them and that
    // a caller may free the pointer afterwards.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 99;
    EXPECT_EQ(EncodeDatabaseInfo(g, &out, &size), sps::kNoChannelObject);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 0u);
  }
}

TEST(DatabaseInfoRecord, AStoredRecordIsReadOnlyWithinItsSpan) {
  DatabaseInfoFields f;
  f.number1 = 1;
  f.text1 = u"SQL1";
  f.text2 = u"Index";
  f.hex = u"0A1B";
  const std::vector<uint8_t> good = Encoded(f);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t status;
  };
  std::vector<uint8_t> odd = good;
  // Offset 8 is the low byte of the first length, just after the two numbers. "SQL1" with its NUL
  // gives 10 there; 9 cannot be a whole number of two-byte characters.
  odd[8] = 9;  // text 1's length made odd
  std::vector<uint8_t> unterminated = good;
  // Eight bytes of numbers, two of length and eight for the four letters of "SQL1" lead to the low
  // byte of its NUL.
  unterminated[8 + 2 + 8] = 'x';  // text 1's NUL overwritten
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0xEE);
  // The length says 6 bytes, which hold 'a' and two NULs. The record is well formed, but the text
  // ends at the first NUL, so it decodes as one character.
  std::vector<uint8_t> inner_nul = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 6, 0, 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Case cases[] = {
      {"whole", good, sps::kOk},
      {"bytes after its end are ignored", trailing, sps::kOk},
      {"a text reads up to its first NUL", inner_nul, sps::kOk},
      {"shorter than the fixed part", std::vector<uint8_t>(good.begin(), good.begin() + 13), sps::kMissing},
      {"the last text cut", std::vector<uint8_t>(good.begin(), good.end() - 1), sps::kMissing},
      {"an odd length", odd, sps::kMissing},
      {"a text without its NUL", unterminated, sps::kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An exact-size copy, so that a read past it is caught by the sanitizers.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[c.bytes.size()]);
    std::memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    DatabaseInfoFields back;
    // A value the decoder has to wipe: on failure the caller must find zeroed fields and not what
    // an earlier decode left behind.
    back.number1 = 42;
    EXPECT_EQ(DecodeDatabaseInfo(exact.get(), c.bytes.size(), &back), c.status);
    if (c.status != sps::kOk) {
      EXPECT_EQ(back.number1, 0u);
    }
  }
  DatabaseInfoFields back;
  ASSERT_EQ(DecodeDatabaseInfo(inner_nul.data(), inner_nul.size(), &back), sps::kOk);
  EXPECT_EQ(back.text1, std::optional<wstr>(u"a"));
  // A null record of size 0 is refused by its size, as any record below the 14 fixed bytes is.
  EXPECT_EQ(DecodeDatabaseInfo(nullptr, 0, &back), sps::kMissing);
}


// ---- the session client over a scripted request library -------------------------------

std::string U8(const wchar* s) { return s ? text::ToUtf8(s) : std::string("(none)"); }

// Uses malloc because FakeRequest::FreeBuffer releases with free. The copy goes by the view's
// length, so NULs inside the text survive; GetItemList relies on that for its double ending.
wchar* MallocText(wview t) {
  auto* p = static_cast<wchar*>(std::malloc((t.size() + 1) * sizeof(wchar)));
  std::memcpy(p, t.data(), t.size() * sizeof(wchar));
  p[t.size()] = 0;
  return p;
}

using testsupport::LogCapture;

// The test's side of the scripted request library: every slot is recorded,
// and the slots the client uses answer from a script.
class FakeRequest final : public SpsRequest {
 public:
  std::map<std::string, std::string> topology;  // server -> text (absent: no text)
  std::map<std::string, uint32_t> topology_answer;
  // LockDatabase: the answer, and whether the lock value is written (as the
  // proxy does: only when empty) into the database server's registry.
  uint32_t lock_answer = 0;
  bool lock_writes = true;
  std::optional<wstr> lock_holder;  // set: LockDatabase names it as the holder, the registry untouched
  uint32_t open_answer = 0;
  uint32_t commit_answer = 0;
  uint32_t item_answer = 0;
  // Atomic because the keep-alive thread raises it while the test thread polls it.
  std::atomic<uint32_t> pings{0};
  DatabaseInfoFields info;
  // When this is unset GetItemList leaves its output untouched, which is different from an empty
  // list.
  std::optional<wstr> item_list;
  std::vector<uint8_t> item_data;
  uint32_t counts[2] = {0, 0};

  // Returns a copy made under the lock, so a test can walk it while another thread is still
  // recording.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  // The space after the slot name keeps slots apart whose names begin alike. A call recorded
  // without arguments, such as CommitRestore, is matched by equality instead.
  std::vector<std::string> Calls(const std::string& slot) {
    std::vector<std::string> out;
    for (const std::string& c : Calls())
      if (c.rfind(slot + " ", 0) == 0 || c == slot) out.push_back(c);
    return out;
  }
  // Counts the buffers that went out through Give and have not come back through FreeBuffer. Zero
  // at the end of a test shows that the client released what it was given.
  size_t Outstanding() {
    std::lock_guard<std::mutex> g(m_);
    return given_.size();
  }

  uint32_t Shutdown() override { return Note("Shutdown"); }
  uint32_t GetFarmTopology(const wchar* server, uint32_t refresh, const wchar* account, const char* credential,
                           wchar** out) override {
    Note("GetFarmTopology " + U8(server) + " refresh=" + std::to_string(refresh) + " account=" + U8(account) +
         " credential=" + (credential ? credential : "(none)"));
    auto t = topology.find(U8(server));
    // Text and answer are scripted separately, so a server can answer 0 and still give no text.
    // Connect has to treat that as "ask the next one".
    if (t != topology.end()) *out = Give(MallocText(text::FromUtf8(t->second)));
    auto a = topology_answer.find(U8(server));
    return a == topology_answer.end() ? 0 : a->second;
  }
  void FreeBuffer(void* buffer) override {
    std::lock_guard<std::mutex> g(m_);
    // The block is struck off before it is freed. Erasing an unknown pointer does nothing, so a
    // wrong release would show up as a count that stays above zero.
    given_.erase(buffer);
    std::free(buffer);
  }
  // Plays the proxy's part in taking a lock. It tries to write the value, then reads back what is
  // stored and names that as the holder. A caller that came second therefore learns who was first.
  // The answer itself is scripted and does not depend on who won.
  uint32_t LockDatabase(const wchar* value, const wchar* database, const wchar* owner, wchar** holder) override {
    Note("LockDatabase " + U8(value) + " " + U8(database) + " owner=" + U8(owner));
    if (lock_holder) {
      *holder = Give(MallocText(*lock_holder));
      return lock_answer;
    }
    // The client passes no database when it locks with its current server, and then there is no
    // registry value to touch.
    if (!database) return lock_answer;
    wstr server, name;
    const wview db(database);
    // The first backslash divides server from value name: "SQL1\SHAREPOINT\SharePoint_Config"
    // gives the server SQL1 and the value "SHAREPOINT\SharePoint_Config", the same value that
    // SetLockValue writes.
    const size_t cut = db.find(u'\\');
    server = wstr(db.substr(0, cut));
    name = wstr(db.substr(cut + 1));
    HKEY machine = nullptr, key = nullptr;
    // An unreachable server overrides the scripted answer.
    if (RegConnectRegistryW(server.c_str(), HKEY_LOCAL_MACHINE, &machine) != 0) return sps::kMissing;
    if (RegCreateKeyExW(machine, sps2::ProductKey(u"Volatile").c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) == 0) {
      std::vector<uint8_t> existing;
      uint32_t type = 0;
      const wstr v(value);
      if (lock_writes)
        platform::registry::SetValueIfEmpty(key, name.c_str(), REG_SZ, reinterpret_cast<const uint8_t*>(v.c_str()),
                                            static_cast<uint32_t>((v.size() + 1) * 2), &existing, &type);
      wchar buffer[300] = {};
      // Two bytes are held back from the zeroed buffer, so the text ends in a NUL even if the
      // stored value has none.
      uint32_t size = sizeof(buffer) - 2;
      if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer), &size) == 0 &&
          buffer[0])
        *holder = Give(MallocText(buffer));
      RegCloseKey(key);
    }
    RegCloseKey(machine);
    return lock_answer;
  }
  void UnlockDatabase() override { Note("UnlockDatabase"); }
  uint32_t OpenSession(const wchar* account, const char* credential, uint32_t flags, uint32_t lock_age) override {
    Note("OpenSession account=" + U8(account) + " credential=" + (credential ? credential : "(none)") +
         " flags=" + std::to_string(flags) + " age=" + std::to_string(lock_age));
    return open_answer;
  }
  uint32_t CloseSession(uint32_t a, uint32_t b) override {
    return Note("CloseSession " + std::to_string(a) + " " + std::to_string(b));
  }
  uint32_t GetSessionName(uint32_t*, wchar**) override { return Note("GetSessionName"); }
  uint32_t UpdateComponent(const wchar* server, const wchar* site, const wchar* vs, const wchar* db, uint32_t type,
                           uint32_t attributes) override {
    Note("UpdateComponent " + U8(server) + " " + U8(site) + " " + U8(vs) + " " + U8(db) + " " +
         std::to_string(type) + " " + std::to_string(attributes));
    return item_answer;
  }
  uint32_t Request4(const wchar* site) override {
    Note("Request4 " + U8(site));
    // A non-zero answer that the client must not pass on; the wrapper test expects kOk from it.
    return 3049;
  }
  uint32_t CommitRestore() override {
    Note("CommitRestore");
    return commit_answer;
  }
  uint32_t GetDatabaseInfo(const wchar* server, const wchar* account, const char* credential, uint32_t* n1,
                           uint32_t* n2, wchar** t1, wchar** t2, wchar** hex) override {
    // The credential is joined without a null check, unlike in OpenSession, so the client has to
    // hold one when it calls this slot.
    Note("GetDatabaseInfo " + U8(server) + " account=" + U8(account) + " credential=" + credential);
    *n1 = info.number1;
    *n2 = info.number2;
    // The outputs are filled even when item_answer is a failure. That lets the wrapper test check
    // that the client hands back buffers it received from a failed call.
    if (info.text1) *t1 = Give(MallocText(*info.text1));
    if (info.text2) *t2 = Give(MallocText(*info.text2));
    if (info.hex) *hex = Give(MallocText(*info.hex));
    return item_answer;
  }
  uint32_t QueueItemA(const wchar* account, const char* credential, uint32_t n1, uint32_t n2, const wchar* server,
                      const wchar* target, const wchar* t1, const wchar* t2, const wchar* hex) override {
    Note("QueueItemA account=" + U8(account) + " credential=" + credential + " " + std::to_string(n1) + " " +
         std::to_string(n2) + " server=" + U8(server) + " target=" + U8(target) + " " + U8(t1) + " " + U8(t2) +
         " " + U8(hex));
    return item_answer;
  }
  uint32_t QueueItemList(const wchar* server, const wchar* list) override {
    Note("QueueItemList " + U8(server) + " " + U8(list));
    return item_answer;
  }
  uint32_t GetItemList(const wchar* server, wchar** list) override {
    Note("GetItemList " + U8(server));
    if (item_list) {
      // Items each followed by a TAB, then two NULs.
      wstr t = *item_list + u'\0';
      *list = Give(MallocText(t));
    }
    return item_answer;
  }
  uint32_t QueueItemB(const wchar* site, uint32_t length, const uint8_t*) override {
    Note("QueueItemB " + U8(site) + " " + std::to_string(length));
    return item_answer;
  }
  uint32_t GetItemData(const wchar* site, uint32_t* length, uint8_t** data) override {
    Note("GetItemData " + U8(site));
    *length = static_cast<uint32_t>(item_data.size());
    // The extra byte keeps the request above zero, since malloc(0) may return null and an empty
    // answer should still be a real block.
    auto* p = static_cast<uint8_t*>(std::malloc(item_data.size() + 1));
    std::memcpy(p, item_data.data(), item_data.size());
    *data = Give(p);
    return item_answer;
  }
  uint32_t QueueItemEntry(const wchar* site, const wchar* server, const wchar* db, uint32_t n1,
                          uint32_t n2) override {
    Note("QueueItemEntry " + U8(site) + " " + U8(server) + " " + U8(db) + " " + std::to_string(n1) + " " +
         std::to_string(n2));
    return item_answer;
  }
  uint32_t GetItemCounts(const wchar* site, const wchar* server, const wchar* db, uint32_t* c1,
                         uint32_t* c2) override {
    Note("GetItemCounts " + U8(site) + " " + U8(server) + " " + U8(db));
    *c1 = counts[0];
    *c2 = counts[1];
    return item_answer;
  }
  // The transfer slots record their name and answer 0 without giving a handle. Bulk transfers are
  // therefore tested through the real proxy, in SessionClientChannelTest.
  uint32_t BeginBackup(const wchar*, const char*, const wchar*, const wchar*, const wchar*, const wchar*,
                       const wchar*, const wchar*, SpsTransferHandle*) override {
    return Note("BeginBackup");
  }
  uint32_t BeginRestore(const wchar*, const char*, const wchar*, const wchar*, const wchar*, const wchar*,
                        const wchar*, const wchar*, SpsTransferHandle*) override {
    return Note("BeginRestore");
  }
  uint32_t EndTransfer(SpsTransferHandle) override { return Note("EndTransfer"); }
  uint32_t WaitForCompletion(const wchar* a, const wchar* b, const wchar* c) override {
    Note("WaitForCompletion " + U8(a) + " " + U8(b) + " " + U8(c));
    return 3049;
  }
  // The numbered requests from here on are recorded by name alone, as the tests make no use of
  // their arguments.
  uint32_t Request27(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, const wchar*,
                     const wchar*, const wchar*, const wchar*, const wchar*, const wchar*, const wchar*,
                     const wchar*, const wchar*) override {
    return Note("Request27");
  }
  uint32_t Request28(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, const wchar*, const wchar*, const wchar*, const wchar*, const wchar*) override {
    return Note("Request28");
  }
  uint32_t Request29(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, const wchar*, const wchar*, const wchar*, const wchar*) override {
    return Note("Request29");
  }
  uint32_t Request30(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, uint32_t, const wchar*, const wchar*, const wchar*, const wchar*, const wchar*,
                     const wchar*, const wchar*, const wchar*, const wchar*, const wchar*, uint32_t,
                     const uint8_t*) override {
    return Note("Request30");
  }
  uint32_t Request32(uint32_t, const wchar*, const wchar*, const char*, const wchar*, const wchar*, const wchar*,
                     const wchar*, const wchar*, const wchar*, uint32_t, const uint8_t*) override {
    return Note("Request32");
  }
  uint32_t Request33(uint32_t, const wchar*, const wchar*, const char*, const wchar*, const wchar*, uint32_t,
                     uint32_t, uint32_t, const uint8_t*) override {
    return Note("Request33");
  }
  uint32_t Request31(uint32_t, const wchar*, const wchar*, const char*, uint32_t, uint32_t, uint32_t, uint32_t,
                     uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const wchar*, const wchar*,
                     const wchar*, uint32_t, const uint8_t*) override {
    return Note("Request31");
  }
  // Pings are counted and kept out of the call list, so the lists that tests compare do not depend
  // on the timing of the keep-alive thread.
  uint32_t Ping() override {
    pings.fetch_add(1);
    return 0;
  }

 private:
  // Answers 0 so that a slot without a script can record and return in one statement.
  uint32_t Note(const std::string& call) {
    std::lock_guard<std::mutex> g(m_);
    calls_.push_back(call);
    return 0;
  }
  // Hands the buffer over to the client and remembers its address until FreeBuffer gets it back.
  // The pointer must come from malloc.
  template <typename T>
  T* Give(T* p) {
    std::lock_guard<std::mutex> g(m_);
    given_.insert(p);
    return p;
  }
  // Guards calls_ and given_. It is not recursive, so a method that holds it must not call Note,
  // Give or Calls.
  std::mutex m_;
  std::vector<std::string> calls_;
  std::set<void*> given_;
};

const std::string kScriptedDir = testsupport::LibDir() + "/lorquin-scripted";
// Every field ends with a TAB, the last one too. The type 5 entry is the configuration database:
// its SERV and DBN are joined with a backslash to "SQL1\SHAREPOINT\SharePoint_Config", the name
// that Connect is expected to find.
constexpr char kTopology[] =
    "TYPE=00000005\tSERV=SQL1\\SHAREPOINT\tDBN=SharePoint_Config\t"
    "TYPE=00000000\tSERV=WEB1\t";

// This computer is THISHOST; the farm's other servers alpha and beta carry
// SharePoint; the scripted library forwards to the fake.
class SessionClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old name is kept as an optional, because a variable that was unset must be removed again
    // afterwards and not set to an empty text.
    const char* name = std::getenv("MORVADINE_COMPUTER_NAME");
    saved_name_ = name ? std::optional<std::string>(name) : std::nullopt;
    // The name has to change before the next call, which writes to the store of whichever computer
    // this process claims to be.
    setenv("MORVADINE_COMPUTER_NAME", "THISHOST", 1);
    farm_.SetSharePointInstalled(true);  // in THISHOST's store
    for (const wchar* server : {u"alpha", u"beta", u"SQL1"}) AddMachine(server, true);
    spsclient::testing::SetRequestLibraryDir(kScriptedDir);
    // The test loads the library from the directory the client was just pointed at, so both work
    // with the same loaded copy and a target set here receives the client's calls. The two
    // function pointers are used as late as TearDown, so the library has to stay loaded until
    // then.
    void* library = platform::LoadLibraryFrom(kScriptedDir, "lorquin.dll");
    ASSERT_TRUE(library);
    set_target_ = reinterpret_cast<void (*)(SpsRequest*)>(platform::GetProcAddress(library, "LorquinSetTarget"));
    last_owner_ = reinterpret_cast<const wchar* (*)()>(platform::GetProcAddress(library, "LorquinLastOwner"));
    ASSERT_TRUE(set_target_ && last_owner_);
    set_target_(&fake_);
  }
  void TearDown() override {
    // An assertion in SetUp can end it before the pointer is found, hence the check. The target is
    // cleared because fake_ is destroyed right after this.
    if (set_target_) set_target_(nullptr);
    spsclient::testing::SetRequestLibraryDir("");
    if (saved_name_)
      setenv("MORVADINE_COMPUTER_NAME", saved_name_->c_str(), 1);
    else
      unsetenv("MORVADINE_COMPUTER_NAME");
  }

  // A machine's store, with or without the SharePoint timer-service key.
  static void AddMachine(const wchar* name, bool sharepoint) {
    platform::registry::CreateMachineStore(name);
    HKEY machine = nullptr, key = nullptr;
    ASSERT_EQ(RegConnectRegistryW(name, HKEY_LOCAL_MACHINE, &machine), 0);
    if (sharepoint) {
      ASSERT_EQ(RegCreateKeyExW(machine, u"System\\CurrentControlSet\\Services\\sptimer", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
                0);
      RegCloseKey(key);
    } else {
      // The result is not checked, because a key that was absent already is the state wanted here.
      RegDeleteTreeW(machine, u"System\\CurrentControlSet\\Services\\sptimer");
    }
    RegCloseKey(machine);
  }
  // The lock value of the farm's configuration database on SQL1.
  static void SetLockValue(const wstr& value) {
    HKEY machine = nullptr, key = nullptr;
    ASSERT_EQ(RegConnectRegistryW(u"SQL1", HKEY_LOCAL_MACHINE, &machine), 0);
    ASSERT_EQ(RegCreateKeyExW(machine, sps2::ProductKey(u"Volatile").c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    RegSetValueExW(key, u"SHAREPOINT\\SharePoint_Config", 0, REG_SZ, reinterpret_cast<const uint8_t*>(value.c_str()),
                   static_cast<uint32_t>((value.size() + 1) * 2));
    RegCloseKey(key);
    RegCloseKey(machine);
  }
  // The default list puts THISHOST second, so a client that failed to move its own computer to the
  // front would show up in the order of the calls. "job-42" comes back in them as the owner.
  std::unique_ptr<SpsClient> Client(const wchar* servers = u"alpha,THISHOST,beta") {
    return std::make_unique<SpsClient>(servers, u"job-42", u"DOM\\backup", "stored-credential");
  }

  testsupport::HelperFarm farm_{"spsclient"};
  FakeRequest fake_;
  void (*set_target_)(SpsRequest*) = nullptr;
  const wchar* (*last_owner_)() = nullptr;
  std::optional<std::string> saved_name_;
};

TEST_F(SessionClientTest, ServerListPutsThisComputerFirstAndEndsAtAParenthesis) {
  struct Case {
    const wchar* text;
    std::vector<wstr> servers;
  };
  // A name of kServerNameMax characters leaves no room for its NUL. It is dropped whole and not
  // shortened, and the names after it are still read; one character less fits.
  const wstr long_name(kServerNameMax, u'x');
  const wstr longest(kServerNameMax - 1, u'y');
  const wstr with_long = u"a," + long_name + u"," + longest;
  // The computer's own entry moves to the front in the spelling of the list, and the others keep
  // their order. Empty entries vanish, and what follows a ')' is not read, so ")alpha" gives no
  // server.
  const Case cases[] = {
      {u"alpha,THISHOST,beta)gamma", {u"THISHOST", u"alpha", u"beta"}},
      {u"alpha,thishost", {u"thishost", u"alpha"}},
      {u"one", {u"one"}},
      {u"a,,b,", {u"a", u"b"}},
      {u")alpha", {}},
      {u"", {}},
      {nullptr, {}},
      {with_long.c_str(), {u"a", longest}},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters to keep the long names out of the trace; the null case needs its own
    // text.
    SCOPED_TRACE(c.text ? text::ToUtf8(c.text).substr(0, 40) : "null");
    SpsClient client(c.text, nullptr, nullptr, nullptr);
    EXPECT_EQ(client.Servers(), c.servers);
    EXPECT_EQ(client.Server(), c.servers.empty() ? std::nullopt : std::optional<wstr>(c.servers.front()));
  }
  SpsClient client(u"alpha,THISHOST", nullptr, nullptr, nullptr);
  // A null name counts as being in the list, and the comparison ignores case.
  EXPECT_TRUE(client.IsServerInList(nullptr));
  EXPECT_TRUE(client.IsServerInList(u"ALPHA"));
  EXPECT_FALSE(client.IsServerInList(u"beta"));
}

TEST_F(SessionClientTest, ConnectAsksTheServersInOrderUntilOneGivesATopology) {
  {
    SCOPED_TRACE("no server gives a text");
    // THISHOST and alpha answer 0 but give no text, so the search goes on to beta, whose failure
    // then becomes the result.
    fake_.topology_answer["beta"] = sps::kNoReply;
    auto client = Client(u"alpha,THISHOST,beta)gamma");
    EXPECT_EQ(client->Connect(1), sps::kNoReply);  // the last server's answer
    EXPECT_EQ(client->Connect(0), sps::kNoReply);
    const std::vector<std::string> asked = fake_.Calls("GetFarmTopology");
    // Three servers are asked in each of the two Connect calls. gamma stands behind the
    // parenthesis and gets no request.
    ASSERT_EQ(asked.size(), 6u);
    EXPECT_EQ(asked[0], "GetFarmTopology THISHOST refresh=1 account=DOM\\backup credential=stored-credential");
    EXPECT_EQ(asked[1].substr(0, 22), "GetFarmTopology alpha ");
    EXPECT_EQ(asked[2].substr(0, 21), "GetFarmTopology beta ");
    EXPECT_TRUE(client->ConfigDatabaseName().empty());
    // The owner is not an argument of the slot. It reaches the library when the request object is
    // made, so the library is asked for it.
    EXPECT_EQ(text::ToUtf8(last_owner_()), "job-42");
  }
  {
    SCOPED_TRACE("the second server's text is parsed");
    // Declared before the client, so it is destroyed after it. The target goes back to fake_ at
    // the end of the block, before this object is gone. The later tests with a fake of their own
    // follow the same order.
    FakeRequest fake;
    set_target_(&fake);
    fake.topology["alpha"] = kTopology;
    auto client = Client(u"alpha,THISHOST,beta");
    EXPECT_EQ(client->Connect(0), sps::kOk);
    // THISHOST had no text and alpha had one, so beta is left alone.
    EXPECT_EQ(fake.Calls("GetFarmTopology").size(), 2u);
    EXPECT_EQ(client->ConfigDatabaseName(), u"SQL1\\SHAREPOINT\\SharePoint_Config");
    EXPECT_EQ(fake.Outstanding(), 0u);  // the text went back through FreeBuffer
    set_target_(&fake_);
  }
}

TEST_F(SessionClientTest, ConnectFailures) {
  LogCapture log;
  // Without the timer-service key alpha does not count as a SharePoint server. The order is
  // THISHOST, alpha, beta: THISHOST gives no text, and the failure at alpha ends the search,
  // although beta could have answered.
  AddMachine(u"alpha", false);
  fake_.topology["beta"] = kTopology;
  auto client = Client(u"alpha,THISHOST,beta");
  EXPECT_EQ(client->Connect(0), sps::kNoServer);
  EXPECT_TRUE(log.Has("ERROR: Could not connect to server alpha"));
  EXPECT_EQ(fake_.Calls("GetFarmTopology").size(), 1u);  // THISHOST only: beta is never asked

  // With no server to ask there is nothing that can fail.
  auto empty = Client(u"");
  EXPECT_EQ(empty->Connect(0), sps::kOk);

  // Without the request library (or without its exports) nothing is asked.
  const std::string none = testsupport::MakeTempDir("nolorquin");
  spsclient::testing::SetRequestLibraryDir(none);
  // The client is made after the directory changed, so it looks for the library in the empty one.
  // CreateRequest reports the missing library itself, while Connect turns it into "no server".
  auto orphan = Client();
  EXPECT_EQ(orphan->CreateRequest(), sps::kNotReady);
  EXPECT_EQ(orphan->Connect(0), sps::kNoServer);
  void* module = nullptr;
  GetSpsReqFn get = nullptr;
  DeleteSpsReqFn del = nullptr;
  // A library of that name without the two exports.
  std::filesystem::copy_file(testsupport::LibDir() + "/trace/libsarnith.so", none + "/liblorquin.so");
  // Loading has two stages that fail separately. Here the file opens but the exports are not
  // found, so the result is false while the module is set. The caller then has to free the module,
  // as the test does below.
  EXPECT_FALSE(LoadSpsRequestLibrary(&module, &get, &del));
  EXPECT_NE(module, nullptr);  // handed out all the same
  EXPECT_EQ(get, nullptr);
  platform::FreeLibrary(module);
  std::filesystem::remove_all(none);
}

// Follows the search for the server that holds the farm's lock. OpenDatabase first looks at the
// stored value. If it is empty the servers try in list order; if it names a listed server, that
// one alone tries; a holder from outside the list is accepted without any attempt.
TEST_F(SessionClientTest, OpenDatabaseTakesTheLockHolderFromTheRegistry) {
  struct Case {
    const char* name;
    std::optional<wstr> value;  // the lock value found
    uint32_t lock_answer;
    bool lock_writes;
    std::vector<std::string> tried;
    uint32_t answer;
    // Expected in the spelling of the registry and not of the list: "alpha" makes the request, but
    // Server() becomes "ALPHA".
    std::optional<wstr> server;
    std::optional<wstr> holder = std::nullopt;
  };
  const std::string db = "SQL1\\SHAREPOINT\\SharePoint_Config owner=job-42";
  // In the last case THISHOST is told that BETA holds the lock, so alpha is passed over and beta
  // is tried. The fake returns before it touches the registry, so the value stays empty and the
  // search ends with no holder and no current server.
  const Case cases[] = {
      {"no value: the first server takes it", std::nullopt, 0, true, {"THISHOST " + db}, 0, u"THISHOST"},
      {"the second server holds it", u"ALPHA", 0, true, {"alpha " + db}, 0, u"ALPHA"},
      {"a server outside the list holds it", u"gamma", 0, true, {}, 0, u"gamma"},
      {"nobody can take it",
       std::nullopt,
       sps::kLockedByOther,
       false,
       {"THISHOST " + db, "alpha " + db, "beta " + db},
       sps::kNoLockHolder,
       std::nullopt},
      {"a named holder is the only server tried after",
       std::nullopt,
       sps::kLockedByOther,
       false,
       {"THISHOST " + db, "beta " + db},
       sps::kNoLockHolder,
       std::nullopt,
       u"BETA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRequest fake;
    set_target_(&fake);
    fake.topology["THISHOST"] = kTopology;
    fake.lock_answer = c.lock_answer;
    fake.lock_writes = c.lock_writes;
    fake.lock_holder = c.holder;
    SetLockValue(c.value ? *c.value : wstr());
    auto client = Client();
    EXPECT_EQ(client->OpenDatabase(kOpenBackup, 1440), c.answer);
    std::vector<std::string> tried;
    // Thirteen characters are the slot name and its space, which leaves the server, the database
    // and the owner.
    for (const std::string& call : fake.Calls("LockDatabase")) tried.push_back(call.substr(13));
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(client->Server(), c.server);
    // A session is opened only under a lock; the keep-alive runs either way.
    EXPECT_EQ(fake.Calls("OpenSession").size(), c.answer == 0 ? 1u : 0u);
    EXPECT_EQ(client->SessionOpen(), c.answer == 0);
    EXPECT_TRUE(client->KeepAliveRunning());
    // Ends the keep-alive thread, which pings through this fake, before the buffers are counted
    // and the fake goes out of scope.
    client->Stop(0, 0);
    EXPECT_FALSE(client->KeepAliveRunning());
    EXPECT_EQ(fake.Outstanding(), 0u);
  }
  set_target_(&fake_);
}

TEST_F(SessionClientTest, OpenDatabaseModesAndFailures) {
  fake_.topology["THISHOST"] = kTopology;
  {
    SCOPED_TRACE("session refused");
    SetLockValue(u"");
    // The lock succeeds and the session does not. Whatever code the slot gave, the caller sees
    // kSessionRefused, and no keep-alive thread is left behind.
    fake_.open_answer = 3099;
    auto client = Client();
    EXPECT_EQ(client->OpenDatabase(kOpenRestore, 7), sps::kSessionRefused);
    EXPECT_FALSE(client->SessionOpen());
    EXPECT_FALSE(client->KeepAliveRunning());
    fake_.open_answer = 0;
  }
  {
    SCOPED_TRACE("no session wanted");
    auto client = Client();
    // Without a mode bit there is no session to keep open, hence no thread.
    EXPECT_EQ(client->OpenDatabase(0, 7), sps::kOk);
    EXPECT_FALSE(client->KeepAliveRunning());
  }
  {
    SCOPED_TRACE("0x10: the current server locks, without a search");
    FakeRequest fake;
    set_target_(&fake);
    fake.topology["THISHOST"] = kTopology;
    auto client = Client();
    EXPECT_EQ(client->OpenDatabase(kOpenSessionOnly, 7), sps::kOk);
    // "(none)" shows that no database was passed, so the registry plays no part in this mode. The
    // current server is the first of the list.
    EXPECT_EQ(fake.Calls("LockDatabase"), std::vector<std::string>{"LockDatabase THISHOST (none) owner=job-42"});
    EXPECT_EQ(fake.Calls("OpenSession"),
              std::vector<std::string>{
                  "OpenSession account=DOM\\backup credential=stored-credential flags=16 age=7"});
    // kOpenSessionOnly is 0x10 and appears as flags=16 in the call above. The lock age is passed
    // on unchanged as well.
    client->Stop(0, 0);
    set_target_(&fake_);
  }
  {
    SCOPED_TRACE("0x20: lock again and reopen");
    FakeRequest fake;
    set_target_(&fake);
    // This fake has no topology and Connect is not called first: reopening needs just the current
    // server. It takes the lock, opens one session and starts no thread.
    auto client = Client();
    EXPECT_EQ(client->OpenDatabase(kOpenReopen | kOpenBackup, 9), sps::kOk);
    EXPECT_EQ(fake.Calls("LockDatabase"), std::vector<std::string>{"LockDatabase THISHOST (none) owner=job-42"});
    EXPECT_EQ(fake.Calls("OpenSession").size(), 1u);
    EXPECT_FALSE(client->KeepAliveRunning());
    set_target_(&fake_);
  }
  {
    SCOPED_TRACE("the database server cannot be reached");
    LogCapture log;
    FakeRequest fake;
    set_target_(&fake);
    // No store was made for NOWHERE, so the connection fails before a lock is tried. The log
    // writes the code in hexadecimal: 0x35 is 53.
    fake.topology["THISHOST"] = "TYPE=00000005\tSERV=NOWHERE\tDBN=Config\t";
    auto client = Client();
    EXPECT_EQ(client->OpenDatabase(kOpenBackup, 7), sps::kMissing);
    EXPECT_TRUE(log.Has("sps cfg server connectto NOWHERE returned 35"));  // ERROR_BAD_NETPATH
    EXPECT_TRUE(fake.Calls("LockDatabase").empty());
    EXPECT_EQ(client->Server(), std::nullopt);

    // The server exists but refuses the connection. The answer is the same as for an unknown
    // server, and the silent log is the one difference.
    platform::registry::SetRemoteAccess(u"SQL1", false);
    FakeRequest denied;
    set_target_(&denied);
    denied.topology["THISHOST"] = kTopology;
    auto other = Client();
    EXPECT_EQ(other->OpenDatabase(kOpenBackup, 7), sps::kMissing);
    EXPECT_EQ(log.Count("sps cfg server connectto SQL1"), 0u);  // access denied is not logged
    platform::registry::SetRemoteAccess(u"SQL1", true);
    set_target_(&fake_);
  }
}

// Covers both ways to end the keep-alive thread, Stop and the destructor, and both of its phases.
// For the first minute it sleeps in short steps and sends nothing; after that it pings.
TEST_F(SessionClientTest, KeepAliveStopsAtOnceInItsFirstMinuteAndPingsAfterIt) {
  fake_.topology["THISHOST"] = kTopology;
  SetLockValue(u"");
  {
    auto client = Client();
    ASSERT_EQ(client->OpenDatabase(kOpenBackup, 7), sps::kOk);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->Stop(3, 4), sps::kOk);
    // Within one of the first minute's one-second sleeps, far from the ten
    // seconds of the later ones.
    EXPECT_LT(std::chrono::steady_clock::now() - start, platform::Scaled(5000));
    EXPECT_EQ(fake_.pings.load(), 0u);
    // The two arguments of Stop travel unchanged to CloseSession.
    EXPECT_EQ(fake_.Calls("CloseSession"), std::vector<std::string>{"CloseSession 3 4"});
  }
  {
    auto client = Client();
    // The first client left its own name as the lock value, so it is emptied to let this one start
    // from a free lock.
    SetLockValue(u"");
    ASSERT_EQ(client->OpenDatabase(kOpenBackup, 7), sps::kOk);
    // About three times as long as the first ping should take, so a slow machine does not fail the
    // test. The counter is still 0 from the block above, so the loop really waits for a ping.
    const platform::Deadline give_up(3 * 61000);
    while (fake_.pings.load() == 0 && !give_up.Expired()) std::this_thread::sleep_for(platform::Scaled(1000));
    EXPECT_GE(fake_.pings.load(), 1u);
    const auto start = std::chrono::steady_clock::now();
    client.reset();  // the destructor stops it too
    EXPECT_LT(std::chrono::steady_clock::now() - start, platform::Scaled(kKeepAliveStopWaitMs));
  }
}

// Compares the topology of the running farm with the saved one. Attributes are looked up by site
// and component type, and a row that does not exist counts as 0. In this data 2 marks a farm that
// uses another's shared services, 4 one with its own, and 8 a child portal.
TEST_F(SessionClientTest, RestoreTopologyCheck) {
  // The live farm: an index database whose farm uses another farm's shared
  // services, a portal holding an id, and components of every kind.
  const wstr live =
      u"TYPE=00000002\tATTR=00000004\tSITE=http://live/\tDBN=P\tDBID={AA}\t"
      u"TYPE=00000006\tATTR=00000002\tSITE=http://fed/\tDBN=I\t"
      u"TYPE=00000007\tATTR=00000002\tSITE=http://fed/\tDBN=W\t"
      u"TYPE=00000008\tATTR=00000002\tSITE=http://fed/\tDBN=S\t"
      u"TYPE=00000006\tATTR=00000004\tSITE=http://own/\tDBN=I\t"
      u"TYPE=00000002\tATTR=00000004\tSITE=http://own/\tDBN=P3\t"
      u"TYPE=00000002\tATTR=00000002\tSITE=http://fed/\tDBN=P2\t";
  const wstr saved =
      u"TYPE=00000002\tSITE=http://old/\tDBN=P\tDBID={AA}\t"
      u"TYPE=00000002\tATTR=00000008\tSITE=http://own/\tDBN=C\t"
      u"TYPE=00000002\tATTR=00000008\tSITE=http://child/\tDBN=C\t";
  struct Case {
    const char* name;
    const wchar* site_url;
    const wchar* component_site;
    uint32_t type;
    uint32_t answer;
    std::string message;
  };
  // The shared end of three messages, which differ in the name of the component.
  const std::string federated = " in a federated farm (its a shared service ). live=00000002, tape=00000000";
  const Case cases[] = {
      {"portal id held by another site", u"http://old/", u"http://new/", 2,
       static_cast<uint32_t>(status::kPortalIdInUse), "ERROR - the portal ID already exists and is in use by another URL."},
      {"portal id held by the same site", u"http://old/", u"http://live/", 2, 0, ""},
      {"index database", nullptr, u"http://fed/", 6, static_cast<uint32_t>(status::kTopologyRefused),
       "ERROR - Don't restore indexdb" + federated},
      {"WEBSTORE", nullptr, u"http://fed/", 7, static_cast<uint32_t>(status::kTopologyRefused),
       "ERROR - Don't restore WEBSTORE" + federated},
      {"SSO", nullptr, u"http://fed/", 8, static_cast<uint32_t>(status::kTopologyRefused),
       "ERROR - Don't restore SSO" + federated},
      {"a portal of a federated farm", nullptr, u"http://fed/", 2, 0, ""},
      {"child portal without shared services", u"http://x/", u"http://child/", 2,
       static_cast<uint32_t>(status::kTopologyRefused),
       "ERROR - Cannot restore a child portal to a farm without Shared Services configured. live = 00000000, tape= "
       "00000008"},
      {"child portal on a farm with its own", nullptr, u"http://own/", 2, 0, ""},
      {"index database of a farm with its own", nullptr, u"http://own/", 6, 0, ""},
  };
  auto client = Client();
  // The text goes straight into the parser, so no request is made. The generation is read in the
  // same statement and is therefore the current one.
  ASSERT_EQ(client->Parse(client->Generation(), live), kFarmListOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so the count of errors below starts at zero.
    LogCapture log;
    EXPECT_EQ(client->CheckRestoreTopology(saved.c_str(), c.site_url, c.component_site, c.type), c.answer);
    if (!c.message.empty()) {
      EXPECT_TRUE(log.Has(c.message));
    }
    EXPECT_EQ(log.Count("ERROR"), c.message.empty() ? 0u : 1u);
  }
  wstr id;
  // Site addresses are compared without regard to case.
  EXPECT_EQ(client->GetPortalId(u"HTTP://LIVE/", &id), sps::kOk);
  EXPECT_EQ(id, u"{AA}");
  EXPECT_EQ(client->GetComponentAttributes(u"http://own/", 6), 4u);
  // An unknown site and a component without attributes both give 0, so a caller cannot tell them
  // apart.
  EXPECT_EQ(client->GetComponentAttributes(u"http://none/", 6), 0u);
  // An id that its own site holds counts as free, so a portal can be restored over itself. The
  // next check shows that ids are compared without regard to case.
  EXPECT_EQ(client->IsPortalIdFree(u"{AA}", u"http://live/"), 1u);
  EXPECT_EQ(client->IsPortalIdFree(u"{aa}", u"http://other/"), 0u);
  // Makes the next wait fail, once. {BB} is used nowhere, yet the answer is 0: when the list
  // cannot be examined the id counts as taken. The failure is used up by that call and is set
  // again for GetPortalId.
  client->FailNextWaits(1);
  EXPECT_EQ(client->IsPortalIdFree(u"{BB}", u"http://live/"), 0u);  // no answer without looking
  client->FailNextWaits(1);
  EXPECT_EQ(client->GetPortalId(u"http://live/", &id), static_cast<uint32_t>(kFarmListFailed));
}

TEST_F(SessionClientTest, RemoveLockDeletesThisMachinesValue) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, sps2::ProductKey(u"Volatile").c_str(), 0, nullptr,
                            REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            0);
  const wstr v = u"THISHOST";
  // 18 bytes are the eight letters of THISHOST and the NUL. The value is in the local registry
  // under server and database joined by a backslash, not in a store of SQL1.
  RegSetValueExW(key, u"SQL1\\Content_1", 0, REG_SZ, reinterpret_cast<const uint8_t*>(v.c_str()), 18);
  RegCloseKey(key);
  auto client = Client();
  EXPECT_EQ(client->RemoveLock(u"SQL1", u"Content_1"), sps::kOk);
  // The first call deleted the value, so a second one finds nothing and reports it.
  EXPECT_EQ(client->RemoveLock(u"SQL1", u"Content_1"), sps::kNotReady);
}

TEST_F(SessionClientTest, WrappersCopyWhatTheSlotsReturnAndReleaseTheirBuffers) {
  fake_.topology["THISHOST"] = kTopology;
  auto client = Client();
  ASSERT_EQ(client->Connect(0), sps::kOk);
  fake_.counts[0] = 7;
  // Above the signed range, so a count that passed through a signed number would come out negative
  // in the recorded call.
  fake_.counts[1] = 0xFFFFFFFE;
  uint32_t size = 0;
  uint8_t* block = nullptr;
  // The two counts come back as one block of eight bytes, which QueueItemEntry takes apart again.
  // The block belongs to the caller and is released with free.
  ASSERT_EQ(client->GetItemCounts(u"http://web1/", u"SQL1", u"Team", &size, &block), sps::kOk);
  ASSERT_EQ(size, 8u);
  EXPECT_EQ(client->QueueItemEntry(u"http://web1/", u"SQL2", u"Team", size, block), sps::kOk);
  EXPECT_EQ(fake_.Calls("QueueItemEntry"),
            std::vector<std::string>{"QueueItemEntry http://web1/ SQL2 Team 7 4294967294"});
  EXPECT_EQ(client->QueueItemEntry(u"http://web1/", u"SQL2", u"Team", 7, block), sps::kMissing);  // short block
  std::free(block);

  fake_.item_list = u"a\tb\t";
  wchar* list = nullptr;
  uint32_t list_size = 0;
  ASSERT_EQ(client->GetItemList(u"WEB1", &list, &list_size), sps::kOk);
  EXPECT_EQ(wstr(list), u"a\tb\t");
  EXPECT_EQ(list_size, 2u * 6);  // the text and its two NULs
  EXPECT_EQ(client->QueueItemList(u"WEB1", list, list_size), sps::kOk);
  // Eight bytes cover just the four characters "a", TAB, "b", TAB. The check must not look further
  // for the NUL that does follow in memory.
  EXPECT_EQ(client->QueueItemList(u"WEB1", list, 8), sps::kMissing);  // no NUL within the size
  std::free(list);

  fake_.item_data = {1, 2, 3};
  uint32_t length = 0;
  uint8_t* data = nullptr;
  ASSERT_EQ(client->GetItemData(u"http://web1/", &length, &data), sps::kOk);
  EXPECT_EQ(std::vector<uint8_t>(data, data + length), fake_.item_data);
  EXPECT_EQ(client->QueueItemB(u"http://web1/", length, data), sps::kOk);
  std::free(data);

  fake_.info.number1 = 5;
  fake_.info.number2 = 6;
  // text2 stays unset. It has to pass through the record as absent and reach QueueItemA as null,
  // shown there as "(none)".
  fake_.info.text1 = u"SSO";
  fake_.info.hex = u"0A0B";
  uint8_t* record = nullptr;
  uint32_t record_size = 0;
  ASSERT_EQ(client->GetDatabaseInfo(&record_size, &record), sps::kOk);
  EXPECT_EQ(fake_.Calls("GetDatabaseInfo"),
            std::vector<std::string>{"GetDatabaseInfo THISHOST account=DOM\\backup credential=stored-credential"});
  // The record supplies the numbers and texts, the client its own server and account, and the two
  // arguments are joined to the target "SQL2\SSO_DB".
  EXPECT_EQ(client->QueueItemA(u"SQL2", u"SSO_DB", record_size, record), sps::kOk);
  EXPECT_EQ(fake_.Calls("QueueItemA"),
            std::vector<std::string>{"QueueItemA account=DOM\\backup credential=stored-credential 5 6 "
                                     "server=THISHOST target=SQL2\\SSO_DB SSO (none) 0A0B"});
  // One byte less cuts into the NUL of the last text, so decoding fails.
  EXPECT_EQ(client->QueueItemA(u"SQL2", u"SSO_DB", record_size - 1, record), sps::kMissing);
  std::free(record);
  // The slot succeeds here and the encoding fails, because the text is one character above the
  // limit. The buffers still have to go back, which the count further down includes.
  fake_.info.hex = wstr(dbinfo::kTextMaxChars + 1, u'F');
  EXPECT_EQ(client->GetDatabaseInfo(&record_size, &record), sps::kNoChannelObject);
  EXPECT_EQ(record, nullptr);

  EXPECT_EQ(client->UpdateComponent(u"SQL1", u"http://web1/", u"vs", u"P", 2, 0), sps::kOk);
  EXPECT_EQ(client->Request4(u"http://web1/"), sps::kOk);  // its answer is not passed on
  EXPECT_EQ(client->WaitForCompletion(u"a", u"b", u"c"), sps::kOk);

  // A failing slot is 3040, and nothing is copied; what it returned goes back.
  fake_.item_answer = 3099;
  // list, data and block still hold addresses that were freed above. The failed calls have to set
  // them to null, or a caller could free them twice.
  EXPECT_EQ(client->GetItemList(u"WEB1", &list, &list_size), sps::kNotReady);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(client->GetItemData(u"http://web1/", &length, &data), sps::kNotReady);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(client->GetItemCounts(u"http://web1/", u"SQL1", u"Team", &size, &block), sps::kNotReady);
  EXPECT_EQ(block, nullptr);
  // info.hex is still too long, but the result is that of the failed slot: its answer is checked
  // before anything is encoded.
  EXPECT_EQ(client->GetDatabaseInfo(&record_size, &record), sps::kNotReady);
  EXPECT_EQ(client->UpdateComponent(u"SQL1", u"http://web1/", u"vs", u"P", 2, 0), sps::kNotReady);
  // Covers every buffer given to this client, those from failed calls included.
  EXPECT_EQ(fake_.Outstanding(), 0u);

  // Without a configuration database nothing is updated.
  FakeRequest fake;
  set_target_(&fake);
  auto bare = Client();
  // Makes the request object without Connect, so the client knows no configuration database. The
  // update then succeeds without a call.
  ASSERT_EQ(bare->CreateRequest(), sps::kOk);
  EXPECT_EQ(bare->UpdateComponent(u"SQL1", u"s", u"v", u"d", 2, 0), sps::kOk);
  EXPECT_TRUE(fake.Calls("UpdateComponent").empty());
  set_target_(&fake_);
}

TEST_F(SessionClientTest, CommitRestoreRenewsTheLockThenCommits) {
  LogCapture log;
  auto client = Client();
  ASSERT_EQ(client->CreateRequest(), sps::kOk);
  EXPECT_EQ(client->CommitRestore(), sps::kOk);
  // The lock is renewed with the current server and no database, so the registry is not involved.
  EXPECT_EQ(fake_.Calls("LockDatabase"), std::vector<std::string>{"LockDatabase THISHOST (none) owner=job-42"});
  fake_.commit_answer = 0xBEEF;
  // Any failure of the commit becomes kNotReady. The original code is kept in the log alone, in
  // hexadecimal without leading zeros.
  EXPECT_EQ(client->CommitRestore(), sps::kNotReady);
  EXPECT_TRUE(log.Has("SPS commit restore failed with beef"));
  EXPECT_EQ(fake_.Calls("CommitRestore").size(), 2u);
}

// ---- the session client end to end: the request library, the proxy and fenwarth -------------

class SessionClientChannelTest : public SessionClientTest {
 protected:
  void SetUp() override {
    // The base sets up the machines and the computer name first and also selects the scripted
    // library, so the directory has to be changed after it.
    SessionClientTest::SetUp();
    spsclient::testing::SetRequestLibraryDir("");  // bin/liblorquin.so, beside the test program
    farm_.SetTopology(testsupport::SampleTopology());
  }
};

TEST_F(SessionClientChannelTest, ConnectAndOpenDatabaseThroughTheHelper) {
  // beta is last in the client's order, so finding it as the server later shows that the registry
  // decided and not the list.
  SetLockValue(u"beta");
  auto client = Client(u"alpha,THISHOST,beta");
  ASSERT_EQ(client->Connect(0), sps::kOk);
  EXPECT_EQ(client->ConfigDatabaseName(), u"SQL1\\SHAREPOINT\\SharePoint_Config");
  EXPECT_EQ(client->OpenDatabase(kOpenBackup, 1), sps::kOk);
  EXPECT_EQ(client->Server(), std::optional<wstr>(u"beta"));  // the holder the registry names
  EXPECT_TRUE(client->SessionOpen());
  EXPECT_EQ(client->Stop(0, 0), sps::kOk);
  // Shows that the session request got through to the helper process and was not answered on the
  // way.
  EXPECT_FALSE(farm_.Requests(ch::kBeginSession).empty());
}

TEST_F(SessionClientChannelTest, BulkTransfersThroughTheProxyAndASecondOneOnTheSameClient) {
  // The letters a to y are 25 bytes, which a buffer of ten turns into pieces of 10, 10 and 5.
  farm_.SetIndexData("SQL1", "IndexDb", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm',
                                         'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y'});
  auto client = Client();
  ASSERT_EQ(client->BeginBackup(u"SQL1", u"IndexDb"), sps::kOk);
  std::vector<uint32_t> pieces;
  uint8_t buffer[10];
  for (;;) {
    // The length goes in as the room available and comes out as the bytes read, so it must be set
    // again for each call. The end is reported by a call of its own, after the short last piece.
    uint32_t length = sizeof(buffer);
    const uint32_t r = client->ReadData(buffer, &length);
    if (r != sps::kOk) {
      EXPECT_EQ(r, sps::kEndOfData);
      break;
    }
    pieces.push_back(length);
  }
  EXPECT_EQ(pieces, (std::vector<uint32_t>{10, 10, 5}));
  // Closing the first transfer leaves the client itself usable, which the restore below depends
  // on.
  client->CloseDataChannel();
  EXPECT_FALSE(client->DataChannel().IsOpen());

  // The same client, a second transfer: the wait is 60 s again.
  ASSERT_EQ(client->BeginRestore(u"SQL1", u"IndexDb"), sps::kOk);
  EXPECT_EQ(client->DataChannel().WaitMs(), spsbulk::kDefaultWaitMs);
  const uint8_t data[3] = {1, 2, 3};
  EXPECT_EQ(client->WriteData(data, 3), sps::kOk);
  // From here each block carries the abort status. Data is still accepted, so the second block
  // arrives with status 3055, and closing the channel then ends the transfer with an abort.
  client->SetTransferStatus(sps::kAbort);
  EXPECT_EQ(client->WriteData(data, 3), sps::kOk);
  client->CloseDataChannel();

  std::vector<std::string> lines;
  // The helper logs other things as well; just the lines about blocks and aborts are compared, in
  // order.
  for (const std::string& l : farm_.LogLines())
    if (l.rfind("transfer block", 0) == 0 || l.rfind("transfer abort", 0) == 0) lines.push_back(l);
  EXPECT_EQ(lines, (std::vector<std::string>{"transfer block status=0 length=3 data=010203",
                                             "transfer block status=3055 length=3 data=010203",
                                             "transfer abort status=3055"}));
  // A begin the helper refuses leaves no channel.
  EXPECT_EQ(client->BeginBackup(u"SQL1", u"NoSuchDb"), sps::kMissing);
  EXPECT_FALSE(client->DataChannel().IsOpen());
}

}  // namespace
