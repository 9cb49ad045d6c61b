/*
 * Checks the platform's registry calls, which keep each machine's keys in a store file under a
 * temporary folder, and the per-thread counting of COM initialisation. The fixture gives each
 * registry test a folder of its own, and its helpers open keys, remember them for closing and move
 * strings in and out with sizes in bytes. The tests start with values, errors, enumeration and
 * rights, then turn to the 32-bit view, volatile keys and other machines. The last registry tests
 * fork child processes, because the store on disk is state that processes share and races must be
 * settled there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "support/registry.h"

namespace {

namespace win = status::win;
using platform::registry::CreateMachineStore;
using platform::registry::RestartMachine;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(registry_.ok()); }
  // Some of these handles may belong to keys that a test has deleted or lost to a restart, so what
  // closing them answers is not checked. Keys that a test opens without the helpers are its own to
  // close.
  void TearDown() override {
    for (HKEY k : open_) RegCloseKey(k);
  }
  // For keys that must come into being: a failure is reported here and null returned. The handle
  // belongs to the fixture, so the caller must not close it as well.
  HKEY Create(HKEY root, const wchar* path, uint32_t options = REG_OPTION_NON_VOLATILE,
              REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, options, sam, nullptr, &k, nullptr), 0);
    if (k) open_.push_back(k);
    return k;
  }
  // Failure is a normal outcome here: it gives null, with the reason in `rc` if asked for, and the
  // caller decides what was expected.
  HKEY Open(HKEY root, const wchar* path, REGSAM sam, LSTATUS* rc = nullptr) {
    HKEY k = nullptr;
    LSTATUS r = RegOpenKeyExW(root, path, 0, sam, &k);
    if (rc) *rc = r;
    if (k) open_.push_back(k);
    return k;
  }
  testsupport::TempRegistry registry_{"registry"};
  std::vector<HKEY> open_;
};

LSTATUS SetSz(HKEY k, const wchar* name, wview v) {
  // A view need not end in a NUL, so it is copied into a string that does. The size counts bytes
  // with the NUL: "hello" is stored as 12.
  wstr s(v);
  return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(s.c_str()),
                        static_cast<uint32_t>((s.size() + 1) * 2));
}

// The string value as stored, or "<error N>".
wstr GetSz(HKEY k, const wchar* name) {
  wchar buf[256] = {};
  // The last character of the zeroed buffer is held back, so the text is terminated even if the
  // stored data has no NUL. Values above 510 bytes come back as an error text.
  uint32_t size = sizeof buf - 2, type = 0;
  LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<uint8_t*>(buf), &size);
  // Putting the error into the text lets one comparison check both success and content, as in
  // "<error 1018>".
  if (rc != 0) return u"<error " + text::FromUtf8(std::to_string(rc)) + u">";
  return wstr(buf, text::LengthBounded(buf, size / 2));
}

TEST_F(Registry, ValuesOfEachTypeRoundTripUnderNamesOfAnyCase) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Test\\Values");
  // The number 0x12345678, lowest byte first.
  const uint8_t dword[4] = {0x78, 0x56, 0x34, 0x12};
  const char16_t multi[] = u"one\0two\0";  // two strings and the list's end
  const uint8_t binary[] = {0, 1, 2, 0xFF, 0};
  // Each value is written under one spelling of its name and read under another. The last row
  // writes the default value with an empty name and reads it with a null one; both must mean the
  // same value. The sizes include the terminators: the list is 9 characters with the literal's own
  // NUL, 18 bytes.
  struct Case {
    const wchar* set_as;
    const wchar* read_as;
    uint32_t type;
    const void* data;
    uint32_t size;
  } cases[] = {
      {u"Text", u"TEXT", REG_SZ, u"hello", 12},
      {u"List", u"list", REG_MULTI_SZ, multi, sizeof multi},
      {u"Number", u"nUmBeR", REG_DWORD, dword, 4},
      {u"Bytes", u"bytes", REG_BINARY, binary, sizeof binary},
      {u"Empty", u"EMPTY", REG_BINARY, nullptr, 0},
      {u"", nullptr, REG_SZ, u"default", 16},  // the key's default value
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExW(k, c.set_as, 0, c.type, static_cast<const uint8_t*>(c.data), c.size), 0);
  }
  // A second handle, opened through a path in different case, shows that the values belong to the
  // key and not to the handle that set them.
  HKEY again = Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\test\\VALUES", KEY_READ);
  ASSERT_NE(again, nullptr);
  for (const Case& c : cases) {
    // 99 is none of the types used, so a match proves that the call wrote the type.
    uint32_t type = 99, size = 0;
    ASSERT_EQ(RegQueryValueExW(again, c.read_as, nullptr, &type, nullptr, &size), 0);  // size only
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.size);
    // The spare byte must still be 0xEE afterwards, or the read went past the value's size. It
    // also keeps data() from being null for the empty value, which would turn the read into
    // another size query.
    std::vector<uint8_t> buf(size + 1, 0xEE);
    ASSERT_EQ(RegQueryValueExW(again, c.read_as, nullptr, &type, buf.data(), &size), 0);
    if (c.size) {
      EXPECT_EQ(std::memcmp(buf.data(), c.data, c.size), 0);
    }
    EXPECT_EQ(buf[c.size], 0xEE);
  }
  // Setting again replaces, whatever the case of the name.
  ASSERT_EQ(SetSz(k, u"text", u"bye"), 0);
  EXPECT_EQ(GetSz(again, u"Text"), u"bye");
}

TEST_F(Registry, SmallBuffersMissingValuesAndBadArguments) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Test");
  ASSERT_EQ(SetSz(k, u"Long", u"0123456789"), 0);  // 22 bytes
  uint8_t buf[8];
  std::memset(buf, 0xEE, sizeof buf);
  // The size passed in counts, not the real room: 6 is offered of 8 bytes while 22 are needed. The
  // call fails, reports 22 and leaves the buffer alone.
  uint32_t size = 6;
  EXPECT_EQ(RegQueryValueExW(k, u"Long", nullptr, nullptr, buf, &size), static_cast<LSTATUS>(win::kMoreData));
  EXPECT_EQ(size, 22u);
  for (uint8_t b : buf) EXPECT_EQ(b, 0xEE) << "nothing is written into a buffer that is too small";
  // `size` now holds 22 from the failed call and has to be set back before it is used again.
  size = sizeof buf;
  EXPECT_EQ(RegQueryValueExW(k, u"Absent", nullptr, nullptr, buf, &size), static_cast<LSTATUS>(win::kFileNotFound));
  EXPECT_EQ(RegQueryValueExW(k, u"Long", nullptr, nullptr, buf, nullptr),
            static_cast<LSTATUS>(win::kInvalidParameter));
  EXPECT_EQ(RegDeleteValueW(k, u"LONG"), 0);
  // The first delete, made in another case, really removed the value, so the second finds nothing.
  EXPECT_EQ(RegDeleteValueW(k, u"Long"), static_cast<LSTATUS>(win::kFileNotFound));

  LSTATUS rc = 0;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Nothing", KEY_READ, &rc), nullptr);
  EXPECT_EQ(rc, static_cast<LSTATUS>(win::kFileNotFound));
  // An empty part at the start or in the middle makes a path malformed, which is reported
  // differently from a key that doesn't exist.
  for (const wchar* bad : {u"\\Software", u"Software\\\\Test"}) {
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, bad, KEY_READ, &rc), nullptr);
    EXPECT_EQ(rc, static_cast<LSTATUS>(regerr::kBadPathname)) << text::ToUtf8(bad);
  }
  EXPECT_NE(Open(HKEY_LOCAL_MACHINE, u"Software\\Test\\", KEY_READ), nullptr);  // trailing '\' is fine

  // A pointer to ordinary memory that was never given out as a handle. It must be recognised as
  // such, as must a handle that has already been closed. Closing a predefined root is simply
  // accepted.
  HKEY forged = reinterpret_cast<HKEY>(buf);
  EXPECT_EQ(SetSz(forged, u"x", u"y"), static_cast<LSTATUS>(win::kInvalidHandle));
  HKEY closed = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &closed), 0);
  ASSERT_EQ(RegCloseKey(closed), 0);
  EXPECT_EQ(RegCloseKey(closed), static_cast<LSTATUS>(win::kInvalidHandle));
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), 0);
}

TEST_F(Registry, EnumeratesValuesInOrderOfCreationAndKeysByName) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Enum");
  for (const wchar* n : {u"zeta", u"Alpha", u"mid"}) ASSERT_EQ(SetSz(k, n, n), 0);
  // Writing under another spelling changes the data but keeps both the position and the name as
  // first written, hence "zeta" in the list below.
  ASSERT_EQ(SetSz(k, u"ZETA", u"changed"), 0);  // keeps its place
  // Made out of order and in mixed case: they come back sorted without regard to case. By
  // character code "Charlie" would come first.
  for (const wchar* n : {u"beta", u"Charlie", u"alpha"}) Create(k, n);

  std::vector<wstr> names;
  for (uint32_t i = 0;; ++i) {
    wchar name[64];
    // `chars` goes in as the room with the NUL and comes out as the length without it, so it must
    // be set anew on each turn.
    uint32_t chars = 64, type = 0, size = 0;
    LSTATUS rc = RegEnumValueW(k, i, name, &chars, nullptr, &type, nullptr, &size);
    if (rc == static_cast<LSTATUS>(win::kNoMoreItems)) break;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(chars, text::Length(name));
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<wstr>{u"zeta", u"Alpha", u"mid"}));

  names.clear();
  for (uint32_t i = 0;; ++i) {
    wchar name[64];
    uint32_t chars = 64;
    LSTATUS rc = RegEnumKeyExW(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == static_cast<LSTATUS>(win::kNoMoreItems)) break;
    ASSERT_EQ(rc, 0);
    names.emplace_back(name);
  }
  EXPECT_EQ(names, (std::vector<wstr>{u"alpha", u"beta", u"Charlie"}));

  // A name buffer without room for the NUL, and a data buffer too small.
  wchar name[4];
  // "zeta" needs 5 characters with its NUL, so 4 are too few. With 5 the name fits and the same
  // error now comes from the data: 2 bytes offered, 16 needed.
  uint32_t chars = 4, size = 2;
  uint8_t data[2];
  EXPECT_EQ(RegEnumValueW(k, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
            static_cast<LSTATUS>(win::kMoreData));
  chars = 5;
  wchar name5[5];
  EXPECT_EQ(RegEnumValueW(k, 0, name5, &chars, nullptr, nullptr, data, &size), static_cast<LSTATUS>(win::kMoreData));
  EXPECT_EQ(size, 16u);  // "changed" and its NUL

  uint32_t sub_keys = 0, values = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, &max_name,
                             &max_data, nullptr, nullptr),
            0);
  EXPECT_EQ(sub_keys, 3u);
  EXPECT_EQ(values, 3u);
  // The longest name is counted in characters without its NUL, 5 for "Alpha"; the largest data in
  // bytes with it, 16 for "changed".
  EXPECT_EQ(max_name, 5u);
  EXPECT_EQ(max_data, 16u);
}

TEST_F(Registry, AHandleDoesOnlyWhatItsRightsAllow) {
  Create(HKEY_LOCAL_MACHINE, u"Software\\Rights\\Sub");
  // KEY_READ covers both reading values and listing subkeys, while KEY_QUERY_VALUE alone doesn't
  // cover listing, which the two enumerations below tell apart.
  HKEY read = Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_READ);
  HKEY query = Open(HKEY_LOCAL_MACHINE, u"Software\\Rights", KEY_QUERY_VALUE);
  ASSERT_TRUE(read && query);
  const auto denied = static_cast<LSTATUS>(win::kAccessDenied);
  EXPECT_EQ(SetSz(read, u"v", u"x"), denied);
  EXPECT_EQ(RegDeleteValueW(read, u"v"), denied);
  HKEY sub = nullptr;
  // The right to create is looked for on the parent's handle; asking for full access to the new
  // key doesn't help.
  EXPECT_EQ(RegCreateKeyExW(read, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), denied);
  // Opening an existing key through a create is no creation.
  EXPECT_EQ(RegCreateKeyExW(read, u"Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), 0);
  RegCloseKey(sub);
  wchar name[16];
  uint32_t chars = 16;
  EXPECT_EQ(RegEnumKeyExW(query, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), denied);
  EXPECT_EQ(RegEnumKeyExW(read, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), 0);

  // A key with subkeys is not deleted; the tree is.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Rights"), denied);
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Rights"), 0);
  // The handle opened earlier outlives its key. Using it gives 1018, the Windows error for a key
  // marked for deletion, not "file not found".
  EXPECT_EQ(GetSz(read, u"v"), u"<error 1018>") << "a handle on a deleted key";
}

TEST_F(Registry, TheThirtyTwoBitViewLivesUnderWow6432Node) {
  HKEY k32 = Create(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Farms", REG_OPTION_NON_VOLATILE,
                    KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  // The value's name holds a backslash, which is allowed: only key paths are split at it.
  ASSERT_EQ(SetSz(k32, u"SQL1\\Config", u"(WEB1)"), 0);
  LSTATUS rc = 0;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Farms", KEY_READ, &rc), nullptr);
  EXPECT_EQ(rc, static_cast<LSTATUS>(win::kFileNotFound));
  // Asking for the 64-bit view outright gives the same as asking for none.
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Vendor\\Farms", KEY_READ | KEY_WOW64_64KEY, &rc), nullptr);
  HKEY raw = Open(HKEY_LOCAL_MACHINE, u"Software\\Wow6432Node\\Vendor\\Farms", KEY_READ);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(GetSz(raw, u"SQL1\\Config"), u"(WEB1)");
  // A handle on Software opened natively, then a subkey in the 32-bit view.
  HKEY software = Open(HKEY_LOCAL_MACHINE, u"Software", KEY_READ);
  // The view is chosen by the flag on this call, not by the handle it starts from, so the step
  // from Software down to Vendor is still led through Wow6432Node.
  HKEY via = Open(software, u"Vendor\\Farms", KEY_READ | KEY_WOW64_32KEY);
  ASSERT_NE(via, nullptr);
  EXPECT_EQ(GetSz(via, u"SQL1\\Config"), u"(WEB1)");
  // Keys outside Software are shared by both views.
  HKEY sys = Create(HKEY_LOCAL_MACHINE, u"System\\Shared");
  ASSERT_EQ(SetSz(sys, u"v", u"one"), 0);
  EXPECT_NE(Open(HKEY_LOCAL_MACHINE, u"System\\Shared", KEY_READ | KEY_WOW64_32KEY), nullptr);
}

TEST_F(Registry, VolatileKeysAreGoneAfterARestart) {
  HKEY keep = Create(HKEY_LOCAL_MACHINE, u"Software\\Product\\Kept");
  HKEY vol = Create(HKEY_LOCAL_MACHINE, u"Software\\Product\\Volatile", REG_OPTION_VOLATILE);
  ASSERT_EQ(SetSz(vol, u"Config", u"WEB1"), 0);
  ASSERT_EQ(SetSz(keep, u"Config", u"stays"), 0);
  HKEY child = nullptr;
  // A lasting key under a volatile one would lose its parent at the restart, so its creation is
  // refused.
  EXPECT_EQ(RegCreateKeyExW(vol, u"Durable", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &child,
                            nullptr),
            static_cast<LSTATUS>(regerr::kChildMustBeVolatile));
  // Asking for a volatile key that exists opens it as it is.
  uint32_t disposition = 0;
  HKEY again = nullptr;
  // The disposition tells the caller that nothing was created, and the path in lower case finds
  // the same key.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"software\\product\\volatile", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &again, &disposition),
            0);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(again);

  // Handles stay open across the restart on purpose: the one on the volatile key must then report
  // a deleted key, while the one on the kept key goes on working.
  ASSERT_EQ(RestartMachine(u""), 0u);
  EXPECT_EQ(GetSz(vol, u"Config"), u"<error 1018>");
  LSTATUS rc = 0;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Product\\Volatile", KEY_READ, &rc), nullptr);
  EXPECT_EQ(rc, static_cast<LSTATUS>(win::kFileNotFound));
  EXPECT_EQ(GetSz(keep, u"Config"), u"stays");
}

TEST_F(Registry, OtherMachinesAreReachedOnlyWhenTheyHaveAStore) {
  HKEY remote = nullptr;
  // A machine without a store looks like one that can't be reached, and the output handle is left
  // null.
  EXPECT_EQ(RegConnectRegistryW(u"\\\\SQLBOX", HKEY_LOCAL_MACHINE, &remote), static_cast<LSTATUS>(win::kBadNetPath));
  EXPECT_EQ(remote, nullptr);
  // Names that would reach outside the folder of the stores are no machines.
  for (const wchar* bad : {u"../etc", u"a/b", u".hidden", u"x y"}) {
    EXPECT_EQ(RegConnectRegistryW(bad, HKEY_LOCAL_MACHINE, &remote), static_cast<LSTATUS>(win::kBadNetPath));
  }

  ASSERT_EQ(CreateMachineStore(u"SqlBox"), 0u);
  // Made as "SqlBox" and reached as "\\sqlbox": neither case nor the leading backslashes matter.
  ASSERT_EQ(RegConnectRegistryW(u"\\\\sqlbox", HKEY_LOCAL_MACHINE, &remote), 0);
  HKEY farms = nullptr;
  ASSERT_EQ(RegCreateKeyExW(remote, u"Software\\P\\Farms", 0, nullptr, 0, 0x2001F, nullptr, &farms, nullptr), 0);
  ASSERT_EQ(SetSz(farms, u"cfg", u"(WEB1)"), 0);
  RegCloseKey(farms);
  RegCloseKey(remote);
  LSTATUS rc = 0;
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\P\\Farms", KEY_READ, &rc), nullptr) << "not this machine's";

  // This machine by its name is HKEY_LOCAL_MACHINE.
  HKEY local_k = Create(HKEY_LOCAL_MACHINE, u"Software\\Here");
  ASSERT_EQ(SetSz(local_k, u"v", u"local"), 0);
  HKEY self = nullptr;
  // TestHost is this computer's name in the fixture's registry. Connecting to it must lead to the
  // local keys, not to a separate store.
  ASSERT_EQ(RegConnectRegistryW(u"TestHost", HKEY_LOCAL_MACHINE, &self), 0);
  open_.push_back(self);
  EXPECT_EQ(GetSz(Open(self, u"Software\\Here", KEY_READ), u"v"), u"local");

  ASSERT_EQ(platform::registry::SetRemoteAccess(u"SQLBOX", false), 0u);
  // The store still exists, so the answer is "access denied" and not "bad network path".
  EXPECT_EQ(RegConnectRegistryW(u"SQLBOX", HKEY_LOCAL_MACHINE, &remote), static_cast<LSTATUS>(win::kAccessDenied));
}

// A store is made readable by its owner alone from the start, whatever the
// umask lets through, and a link where a store belongs is never followed.
TEST_F(Registry, StoresAreMadeOwnerOnlyAndNeverThroughALink) {
  const std::string stores = registry_.dir() + "/registry";
  // With an umask of 0 nothing is masked out, so the 0600 found below must have been asked for
  // when the file was made. The umask belongs to the whole process, so it is put back before the
  // first assertion that could leave the test.
  const mode_t old = ::umask(0);
  uint32_t made = CreateMachineStore(u"Fresh");
  HKEY remote = nullptr;
  LSTATUS connected = RegConnectRegistryW(u"FRESH", HKEY_LOCAL_MACHINE, &remote);
  ::umask(old);
  ASSERT_EQ(made, 0u);
  ASSERT_EQ(connected, 0);
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(remote, u"Software\\P", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  ASSERT_EQ(SetSz(k, u"v", u"x"), 0);
  RegCloseKey(k);
  RegCloseKey(remote);
  struct stat st;
  // The file is named after the machine in upper case, which is how names of any case meet in one
  // store. It is examined after a key and a value were written, so the mode also has to survive
  // use.
  ASSERT_EQ(::stat((stores + "/FRESH.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const std::string victim = registry_.dir() + "/victim";
  { FILE* f = std::fopen(victim.c_str(), "w"); ASSERT_NE(f, nullptr); std::fputs("keep", f); std::fclose(f); }
  // One link leads to an existing file and one to a path that doesn't exist. Following the first
  // could overwrite the file; following the second would create one outside the folder.
  ASSERT_EQ(::symlink(victim.c_str(), (stores + "/LINKED.db").c_str()), 0);
  ASSERT_EQ(::symlink((registry_.dir() + "/nothing").c_str(), (stores + "/DANGLING.db").c_str()), 0);
  EXPECT_NE(CreateMachineStore(u"Linked"), 0u);
  EXPECT_NE(CreateMachineStore(u"Dangling"), 0u);
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  // "keep" is 4 bytes, so the file behind the link wasn't touched; the check after it shows that
  // nothing appeared behind the dangling one.
  EXPECT_EQ(st.st_size, 4);
  EXPECT_NE(::access((registry_.dir() + "/nothing").c_str(), F_OK), 0);
}

// Runs `body` in a child process and answers its exit code.
template <typename F>
int InChild(F body) {
  pid_t pid = fork();
  // _exit leaves at once without running destructors or exit handlers, so the child doesn't tear
  // down the fixture and its folder while the parent still uses them.
  if (pid == 0) _exit(body());
  int st = 0;
  waitpid(pid, &st, 0);
  // 100 stands for a child that didn't end normally, for instance by a signal; the bodies here
  // return smaller numbers, one for each step that can fail.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST_F(Registry, TwoProcessesSeeEachOthersWrites) {
  // The child makes the key and value through a handle of its own and ends without closing it, so
  // the write must have reached the store by itself.
  int rc = InChild([] {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != 0)
      return 1;
    return SetSz(k, u"FromChild", u"child wrote this") == 0 ? 0 : 2;
  });
  ASSERT_EQ(rc, 0);
  HKEY k = Open(HKEY_LOCAL_MACHINE, u"Software\\Shared", KEY_ALL_ACCESS);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GetSz(k, u"FromChild"), u"child wrote this");
  ASSERT_EQ(SetSz(k, u"FromParent", u"parent wrote this"), 0);
  // The other direction: the parent's handle is still open, and a new process must already see
  // what was set through it.
  rc = InChild([] {
    HKEY c = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, &c) != 0) return 1;
    return GetSz(c, u"FromParent") == u"parent wrote this" ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(Registry, SetValueIfEmptyWritesOnlyOnce) {
  HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\Locks", REG_OPTION_VOLATILE);
  const wstr first = u"WEB1", second = u"WEB2";
  auto set = [&](const wstr& v, std::vector<uint8_t>* existing) {
    // Sizes are in bytes with the NUL, so "WEB1" goes in, and comes back in `existing`, as 10
    // bytes.
    return platform::registry::SetValueIfEmpty(k, u"cfgdb", REG_SZ, reinterpret_cast<const uint8_t*>(v.c_str()),
                                               static_cast<uint32_t>((v.size() + 1) * 2), existing, nullptr);
  };
  ASSERT_EQ(SetSz(k, u"cfgdb", u""), 0);  // an empty value counts as absent
  std::vector<uint8_t> existing;
  EXPECT_EQ(set(first, &existing), 0u);
  // A refused write hands back the data that stands, so the caller learns who was first without a
  // second read that could race.
  EXPECT_EQ(set(second, &existing), win::kAlreadyExists);
  ASSERT_EQ(existing.size(), 10u);
  EXPECT_EQ(std::memcmp(existing.data(), u"WEB1", 10), 0);
  EXPECT_EQ(GetSz(k, u"cfgdb"), u"WEB1");
}

// Several processes, released at once, race to set the same empty value, a
// fresh value each round: each round has exactly one writer, whose data
// stands, and every other process is told of that data.
TEST_F(Registry, SetValueIfEmptyHasOneWinnerAmongRacingProcesses) {
  constexpr int kProcesses = 6, kRounds = 12;
  ASSERT_NE(Create(HKEY_LOCAL_MACHINE, u"Software\\Race"), nullptr);
  auto writer = [](int p) { return u"writer" + text::FromUtf8(std::to_string(p)); };
  for (int round = 0; round < kRounds; ++round) {
    const wstr name = u"v" + text::FromUtf8(std::to_string(round));
    // `start` holds the children back until all have been forked, and `results` carries the
    // winner's number to the parent.
    int start[2], results[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
      const pid_t pid = fork();
      if (pid == 0) {
        // The child inherited the write end too. As long as any process holds it open, the read
        // below would not see the end of the pipe and the children would wait for ever.
        close(start[1]);
        close(results[0]);
        char go;
        if (read(start[0], &go, 1) < 0) _exit(1);  // returns at the parent's close
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Race", 0, KEY_ALL_ACCESS, &k) != 0) _exit(2);
        const wstr mine = writer(p);
        std::vector<uint8_t> existing;
        const uint32_t rc = platform::registry::SetValueIfEmpty(
            k, name.c_str(), REG_SZ, reinterpret_cast<const uint8_t*>(mine.c_str()),
            static_cast<uint32_t>((mine.size() + 1) * 2), &existing, nullptr);
        RegCloseKey(k);
        if (rc == 0) {
          // One byte for each winner: writes this small to a pipe can't mix, so two wrong winners
          // would show up as two bytes.
          const char won = static_cast<char>(p);
          _exit(write(results[1], &won, 1) == 1 ? 0 : 3);
        }
        // A loser told of its own text would mean that its write had gone in although it was
        // refused.
        const bool toldOwn = existing.size() == (mine.size() + 1) * 2 &&
                             std::memcmp(existing.data(), mine.c_str(), existing.size()) == 0;
        _exit(rc == win::kAlreadyExists && existing.size() >= 2 && !toldOwn ? 0 : 4);
      }
      ASSERT_GT(pid, 0);
      children.push_back(pid);
    }
    close(start[0]);
    // The parent must give up its write end, or the loop reading the winners would never come to
    // an end; with it closed, reading stops once the last child has gone.
    close(results[1]);
    close(start[1]);  // all go
    std::vector<int> winners;
    char won;
    while (read(results[0], &won, 1) == 1) winners.push_back(won);
    close(results[0]);
    for (pid_t pid : children) {
      int st = 0;
      waitpid(pid, &st, 0);
      // A child's exit code names the step that failed: 1 the start signal, 2 opening the key, 3
      // reporting a win, 4 a wrong answer to a loser.
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "round " << round << ": a racing process failed: " << st;
    }
    ASSERT_EQ(winners.size(), 1u) << "round " << round << ": the value was written by " << winners.size();
    HKEY k = Open(HKEY_LOCAL_MACHINE, u"Software\\Race", KEY_READ);
    ASSERT_NE(k, nullptr);
    // The reported winner is checked against the stored data, since a single claim of success
    // wouldn't show whose text stands.
    EXPECT_EQ(GetSz(k, name.c_str()), writer(winners[0])) << "round " << round;
  }
}

// The count belongs to the thread, so it must be 0 at the start and is brought back to 0 at the
// end for later tests on this thread.
TEST(Com, InitialisationIsCountedPerThreadAndKind) {
  ASSERT_EQ(platform::com::InitCount(), 0u);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), COM_S_OK);
  // A repeat of the same kind answers S_FALSE, which is still a success and needs its own
  // CoUninitialize. The other kind is refused and not counted, so the count is 2 after three
  // calls.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), COM_S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), COM_RPC_E_CHANGED_MODE);
  EXPECT_EQ(platform::com::InitCount(), 2u);
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many does nothing
  EXPECT_EQ(platform::com::InitCount(), 0u);
  // With the count back at 0 the thread is free to choose the other kind, which was refused
  // before.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), COM_S_OK);
  CoUninitialize();
}

}  // namespace
