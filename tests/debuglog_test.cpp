/*
 * Exercises a registry-driven debug log, the three modes that limit its size, and the UTF-16
 * string class `mstring`. A fixture test writes settings to a temporary registry, calls
 * `StartDebugLog` or builds a limit mode directly, then compares status codes, files on disk and
 * values read back. The log is state of the whole process, so settings go in before the start, and
 * the log is closed before another start is expected to have any effect. Size-limit tests pad the
 * open log through a second file handle and then call `EnforceSizeLimit`. The `mstring` and
 * path-building tests need neither registry nor log.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "common/status.h"
#include "debuglog/debuglog.h"
#include "debuglog/limits.h"
#include "debuglog/mstring.h"
#include "platform/debugsvc.h"
#include "platform/registry.h"
#include "support/paths.h"
#include "support/registry.h"

namespace {

namespace fs = std::filesystem;
using namespace TykLogLimits;

// Returns an empty string for a missing file as well as for an empty one, so tests that care about
// the difference ask `fs::exists`. Binary mode keeps byte counts exact.
std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The stream closes on return, so the bytes are on disk before the next size check. With `append`
// they go to the current end of the file, even while the logger holds it open.
void Write(const std::string& path, const std::string& bytes, bool append = false) {
  std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  f << bytes;
}

// Numbered lines of about 40 bytes until `size` bytes.
std::string Lines(size_t size) {
  // The last line is cut wherever `size` falls, so the text may end without a newline. The running
  // number makes the lines differ, which lets a comparison catch a tail kept from the wrong
  // offset.
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += "0101:120000:line " + std::to_string(i) + " of the engine's log\n";
  out.resize(size);
  return out;
}

// Overlapping matches count too, because the search resumes one character further: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// Gives each test its own `registry_` and a log folder below that registry's directory. The log's
// file name follows from the program path set in `SetUp`: gantrel.exe gives log_gantrel.txt.
class DebugLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(registry_.ok());
    dir_ = registry_.dir();
    platform::SetProgramPathForTests(u"/opt/engine/bin/gantrel.exe");
    logs_ = dir_ + "/logs";
    log_ = logs_ + "/log_gantrel.txt";
  }
  void TearDown() override {
    // Starting takes effect once per process, so a log left open here would turn the next test's
    // `StartDebugLog` into a no-op.
    debuglog::CloseDebugLog();
    platform::SetProgramPathForTests(u"");
    // The hook is global as well; left in place it would go on receiving output from later tests.
    platform::SetDebugOutputHook(nullptr);
  }
  // Creates the key if it is absent, and the caller must close the handle. A failure is only
  // recorded with EXPECT, since gtest's ASSERT macros cannot be used in a function that returns a
  // value.
  HKEY Key(const wchar* path = debuglog::kDebugKey) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    return k;
  }
  // A failed ASSERT in here leaves only this helper; the calling test carries on.
  void SetDword(const wchar* name, uint32_t v, const wchar* path = debuglog::kDebugKey) {
    HKEY k = Key(path);
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const uint8_t*>(&v), 4), 0);
    RegCloseKey(k);
  }
  void SetString(const wchar* name, const wstr& v, const wchar* path = debuglog::kDebugKey) {
    HKEY k = Key(path);
    // The size is in bytes and includes the terminator: a two-character string is stored as (2 +
    // 1) * 2 = 6 bytes.
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const uint8_t*>(v.c_str()),
                             static_cast<uint32_t>((v.size() + 1) * 2)),
              0);
    RegCloseKey(k);
  }
  // A key value as read back, or ~0u when absent.
  uint32_t GetDword(const wchar* name, const wchar* path = debuglog::kDebugKey) {
    // Reading goes through `Key`, so it creates a missing key as a side effect. That matters to a
    // test that depends on the key being gone.
    HKEY k = Key(path);
    uint32_t v = ~0u, size = 4;
    if (RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<uint8_t*>(&v), &size) != 0) v = ~0u;
    RegCloseKey(k);
    return v;
  }
  // Logging on, into logs_, and the size-limit settings given.
  void LogOn(uint32_t mode = 0, std::vector<std::pair<const wchar*, uint32_t>> limits = {}) {
    // Call this before `StartDebugLog`. With `mode` 0 no size-limit value is written except those
    // in `limits`, and `limits` comes last, so it can override what was set above it.
    SetDword(u"TYKSDKLog", 1);
    SetString(u"Path", text::FromUtf8(logs_));
    if (mode) {
      SetDword(u"MaxDebugFile Enabled", 1);
      SetDword(u"MaxDebugFile LimitMode", mode);
    }
    for (auto& [name, v] : limits) SetDword(name, v);
  }
  testsupport::TempRegistry registry_{"debuglog"};
  std::string dir_, logs_, log_;
};

TEST_F(DebugLog, StartWritesTheStartAndLevelLinesOnce) {
  LogOn();
  SetDword(u"TYKSDKLevel", 0x5);
  // The count belongs to the process, so the test compares against this starting value instead of
  // assuming zero.
  const uint32_t sources = platform::RegisteredEventSources();
  ASSERT_EQ(debuglog::StartDebugLog(), 0u);
  EXPECT_EQ(platform::RegisteredEventSources(), sources + 1);
  EXPECT_EQ(debuglog::LogPath(), text::FromUtf8(log_));
  EXPECT_EQ(debuglog::Level(), 0x5u);
  // `regex_match` must cover the whole file, so any extra line fails the test. The file opens with
  // a line break, and each line carries a stamp of four and six digits.
  const std::regex start("\n\\d{4}:\\d{6}:Log Started\n\\d{4}:\\d{6}:'TYKSDKLevel' is set to 0x5h\n");
  EXPECT_TRUE(std::regex_match(Read(log_), start)) << Read(log_);

  EXPECT_EQ(debuglog::StartDebugLog(), 0u);  // once per process
  EXPECT_EQ(platform::RegisteredEventSources(), sources + 1);

  // A reread of the same path adds only the level line.
  SetDword(u"TYKSDKLevel", 0x7);
  // `OpenDebugLog` reads the settings again even though the log is already started, which is how
  // the new level 0x7 gets in.
  ASSERT_EQ(debuglog::OpenDebugLog(), 0u);
  const std::string text = Read(log_);
  EXPECT_EQ(Count(text, "Log Started"), 1u);
  EXPECT_EQ(Count(text, "'TYKSDKLevel' is set to 0x7h\n"), 1u);

  debuglog::CloseDebugLog();
  EXPECT_EQ(platform::RegisteredEventSources(), sources);
  EXPECT_FALSE(debuglog::IsStarted());
}

TEST_F(DebugLog, APathOfAnotherCaseIsTheSameLogAndAFileThatWillNotOpenIsTheStatus) {
  LogOn();
  fs::create_directories(logs_);
  SetString(u"Path", text::FromUtf8(logs_ + "/Case"));
  ASSERT_EQ(debuglog::StartDebugLog(), 0u);
  EXPECT_EQ(Count(Read(logs_ + "/Case/log_gantrel.txt"), "Log Started"), 1u);
  // The paths compare as the original platform's do, without regard to case.
  SetString(u"Path", text::FromUtf8(logs_ + "/CASE"));
  ASSERT_EQ(debuglog::OpenDebugLog(), 0u);
  // On a case-sensitive file system this is a second file in a second folder. It still lacks the
  // start line, because that line depends on the path comparison and not on whether the file is
  // new.
  const std::string reread = Read(logs_ + "/CASE/log_gantrel.txt");
  EXPECT_EQ(Count(reread, "Log Started"), 0u);
  EXPECT_EQ(Count(reread, "'TYKSDKLevel' is set to"), 1u);

  // The log file's name taken by a folder: the open's error is the answer.
  fs::create_directories(logs_ + "/Taken/log_gantrel.txt");
  SetString(u"Path", text::FromUtf8(logs_ + "/Taken"));
  EXPECT_NE(debuglog::OpenDebugLog(), 0u);
}

TEST_F(DebugLog, ThePlugInStartsItsLogWhenLoadedAndClosesItWhenUnloaded) {
  LogOn();
  const uint32_t sources = platform::RegisteredEventSources();
  // The library's load-time code runs before `dlopen` returns, so the settings must already be in
  // the registry, and the log can be read straight afterwards.
  void* plugin = dlopen((testsupport::LibDir() + "/libmorvadine.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  EXPECT_EQ(Count(Read(log_), "Log Started"), 1u);
  EXPECT_EQ(platform::RegisteredEventSources(), sources + 1);
  dlclose(plugin);
  // The plug-in gives back its event source while unloading, so the count is at its old value as
  // soon as `dlclose` returns.
  EXPECT_EQ(platform::RegisteredEventSources(), sources);
}

// A pure function of two strings, so no fixture is needed. A '/' is added only when the folder
// ends in neither '/' nor '\\', and the name is cut at its last dot: prog.v2.bin becomes prog.v2.
TEST(DebugLogPath, IsTheFolderLogAndTheProgramNameWithoutItsExtension) {
  struct Case {
    const wchar* path_value;
    const wchar* program;
    const wchar* log;
  } cases[] = {
      {u"C:\\Logs", u"C:\\Engine\\gantrel.exe", u"C:\\Logs/log_gantrel.txt"},
      {u"D:\\Dbg\\", u"C:\\Engine\\gantrel.exe", u"D:\\Dbg\\log_gantrel.txt"},  // no second separator
      {u"/var/log/", u"/opt/engine/other.exe", u"/var/log/log_other.txt"},
      {u"/var/log", u"/usr/bin/fshost", u"/var/log/log_fshost.txt"},  // nothing to cut
      // A '.' in a folder is no extension: the folder stays whole.
      {u"/srv/logs.d", u"/usr/bin/fshost", u"/srv/logs.d/log_fshost.txt"},
      {u"/a.b/c", u"/x.y/prog.v2.bin", u"/a.b/c/log_prog.v2.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(debuglog::LogPathFor(c.path_value, c.program), wstr(c.log)) << text::ToUtf8(c.log);
  }
}

// A log needs three things together: `TYKSDKLog` on, a `Path` value, and either the server's
// program name or bit 0x10 in the level. In the fourth case 0x11 is 0x10 | 0x1, which lets
// other.exe in. A refused log is still a successful start with status 0.
TEST_F(DebugLog, OnlyTheServerGetsALogUnlessTheLevelSaysAny) {
  struct Case {
    const char* name;
    const wchar* program;
    uint32_t level;
    uint32_t log_on;
    bool with_path;
    const char* log;  // under logs_, or null for none
  } cases[] = {
      {"server", u"/opt/engine/bin/gantrel.exe", 1, 1, true, "log_gantrel.txt"},
      {"server, Linux name", u"/opt/engine/bin/GANTREL", 1, 1, true, "log_GANTREL.txt"},
      {"other program", u"/opt/engine/bin/other.exe", 1, 1, true, nullptr},
      {"other program, any-program bit", u"/opt/engine/bin/other.exe", 0x11, 1, true, "log_other.txt"},
      {"logging off", u"/opt/engine/bin/gantrel.exe", 1, 0, true, nullptr},
      {"no Path", u"/opt/engine/bin/gantrel.exe", 1, 1, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Clears the previous case's output; otherwise an old file could satisfy the `exists` check or
    // break the "nothing is written" one.
    fs::remove_all(logs_, ec);
    HKEY k = Key();
    // The value is absent in the first round, so the result is not checked.
    RegDeleteValueW(k, u"Path");
    RegCloseKey(k);
    platform::SetProgramPathForTests(c.program);
    SetDword(u"TYKSDKLevel", c.level);
    SetDword(u"TYKSDKLog", c.log_on);
    if (c.with_path) SetString(u"Path", text::FromUtf8(logs_));
    EXPECT_EQ(debuglog::StartDebugLog(), 0u);
    if (c.log) {
      EXPECT_EQ(debuglog::LogPath(), text::FromUtf8(logs_ + "/" + c.log));
      EXPECT_TRUE(fs::exists(logs_ + "/" + c.log));
    } else {
      EXPECT_EQ(debuglog::LogPath(), u"");
      EXPECT_FALSE(fs::exists(logs_)) << "nothing is written";
    }
    // Without this the next round's start would do nothing and the case would be judged on the old
    // log.
    debuglog::CloseDebugLog();
  }
}

TEST_F(DebugLog, APathValueTooLongOrAMissingKeyGivesNoFile) {
  LogOn();
  // The 140 letters alone take 280 bytes in UTF-16, so the value is over the limit however short
  // `dir_` is.
  SetString(u"Path", text::FromUtf8(dir_) + u"/" + wstr(140, u'x'));  // more than 260 bytes
  EXPECT_EQ(debuglog::StartDebugLog(), 0u);
  EXPECT_EQ(debuglog::LogPath(), u"");
  debuglog::CloseDebugLog();

  // The parent is opened by its own path on purpose. Calling a helper with the default key between
  // the delete and the start would create that key again, and kFileNotFound would not be returned.
  HKEY root = Key(u"Software\\Quorvel");
  ASSERT_EQ(RegDeleteTreeW(root, nullptr), 0);
  RegCloseKey(root);
  EXPECT_EQ(debuglog::StartDebugLog(), status::win::kFileNotFound);
  // A failed start still counts as started, so `CloseDebugLog` is needed before another attempt.
  EXPECT_TRUE(debuglog::IsStarted()) << "the load goes on";
  EXPECT_EQ(debuglog::LogFile(), nullptr);
}

// The manager on a key of its own, straight from the registry.
TEST_F(DebugLog, ModeSettingsAreCheckedAndDefaultsWrittenBack) {
  const wchar* key = u"Software\\Test\\Limits";
  LimitSettings settings{kTargetStream, kOwnerDebugLog, key, u""};
  // `init` is the expected result of `Init`, and `active` the mode number then in force, 0 when
  // there is none. The rows sit on the edges: 4000 MB is accepted while 0 and 4001 are refused,
  // and so is a count of 201.
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar*, uint32_t>> values;
    int32_t init;
    uint32_t active;
  } cases[] = {
      {"no mode", {{u"MaxDebugFile LimitMode", 0}}, kFail, 0},
      {"unknown mode", {{u"MaxDebugFile LimitMode", 4}}, kInvalidArg, 0},
      {"delete, size 0", {{u"MaxDebugFile LimitMode", 3}, {u"MaxDebugFile Size In MB", 0}}, kFail, 0},
      {"delete, size 4001", {{u"MaxDebugFile LimitMode", 3}, {u"MaxDebugFile Size In MB", 4001}}, kFail, 0},
      {"rename, count 201", {{u"MaxDebugFile LimitMode", 2}, {u"MaxDebugFile Count", 201}}, kFail, 0},
      {"delete, 4000", {{u"MaxDebugFile LimitMode", 3}, {u"MaxDebugFile Size In MB", 4000}}, kOk, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HKEY k = Key(key);
    // Empties the key so that a size or count from the row before cannot decide this one.
    RegDeleteTreeW(k, nullptr);
    RegCloseKey(k);
    SetDword(u"MaxDebugFile Enabled", 1, key);
    for (auto& [name, v] : c.values) SetDword(name, v, key);
    ModeManager m;
    EXPECT_EQ(m.Init(settings), c.init);
    EXPECT_EQ(m.active() ? m.active()->mode() : 0u, c.active);
  }

  // Mode 1: a size not above the retention, or one whose bytes do not fit
  // 32 bits, gives 4 MB and 1 MB.
  for (auto [size, retention] : {std::pair{2u, 3u}, std::pair{5000u, 1u}, std::pair{0xFFFFFFFFu, 1u}}) {
    SetDword(u"MaxDebugFile Size In MB", size, key);
    SetDword(u"MaxDebugFile Retention Size In MB", retention, key);
    // Built directly and not through `ModeManager`, so the `LimitMode` of 3 left in the key by the
    // last row has no say.
    MaxRetention wrap(settings);
    ASSERT_EQ(wrap.ReadSettings(), kOk);
    EXPECT_EQ(wrap.max_size(), 4u * kMB) << size;
    EXPECT_EQ(wrap.retention(), 1u * kMB);
  }

  // Mode 2 on an empty key: its defaults are written back.
  HKEY k = Key(key);
  RegDeleteTreeW(k, nullptr);
  RegCloseKey(k);
  RenameWhenMaxSizeReached roll(settings);
  ASSERT_EQ(roll.ReadSettings(), kOk);
  EXPECT_EQ(GetDword(u"MaxDebugFile Count", key), 1u);
  EXPECT_EQ(GetDword(u"MaxDebugFile Size In MB", key), 4u);
  EXPECT_EQ(roll.max_size(), 4u * kMB);
  HKEY read = Key(key);
  wchar ext[16] = {};
  // The registry call takes the buffer size in bytes, not characters. The zeroed array keeps the
  // text terminated.
  uint32_t size = sizeof ext;
  ASSERT_EQ(RegQueryValueExW(read, u"MaxDebugFile Ext", nullptr, nullptr, reinterpret_cast<uint8_t*>(ext), &size), 0);
  RegCloseKey(read);
  EXPECT_EQ(wstr(ext), u".bak");
  // An unusable extension is replaced by the default, while an accepted one is used as given, with
  // no dot put in front.
  for (auto [given, used] : {std::pair{u"~a", u".bak"}, std::pair{u"abcde", u".bak"}, std::pair{u"abc9", u"abc9"}}) {
    SetString(u"MaxDebugFile Ext", given, key);
    RenameWhenMaxSizeReached r(settings);
    ASSERT_EQ(r.ReadSettings(), kOk);
    EXPECT_EQ(r.extension(), wstr(used));
  }
}

TEST_F(DebugLog, WrapKeepsTheNewestRetentionBytesUnderTheMarker) {
  LogOn(1, {{u"MaxDebugFile Size In MB", 4}, {u"MaxDebugFile Retention Size In MB", 1}, {u"MaxDebugFile Msg", 1}});
  ASSERT_EQ(debuglog::StartDebugLog(), 0u);
  ASSERT_EQ(debuglog::ActiveLimitMode(), 1u);
  // This mode answers kFail when there is nothing to do; the rename and delete modes answer kOk in
  // the same situation.
  EXPECT_EQ(debuglog::EnforceSizeLimit(), kFail) << "below the limit nothing changes";

  // The start lines are already in the file, so only the difference is appended, giving exactly
  // 5,000,000 bytes, above the limit of 4 * 1,048,576 = 4,194,304.
  Write(log_, Lines(5000000 - fs::file_size(log_)), true);
  const std::string before = Read(log_);
  ASSERT_EQ(before.size(), 5000000u);
  ASSERT_EQ(debuglog::EnforceSizeLimit(), kOk);
  const std::string after = Read(log_);
  // The marker overwrites the beginning of the kept tail instead of being added before it, so the
  // result is exactly the 1 MB retention.
  ASSERT_EQ(after.size(), 1048576u);
  ASSERT_EQ(after.compare(0, kWrapMarkerLen, kWrapMarker), 0);
  const size_t eol = after.find('\n');
  ASSERT_NE(eol, std::string::npos);
  EXPECT_EQ(after.find_first_not_of(' ', kWrapMarkerLen), eol) << "blanks up to the end of the cut line";
  // The kept tail begins at 5,000,000 - 1,048,576 = 3,951,424 in the old file, so offset `eol` in
  // the new file matches 3,951,424 + `eol` in the old. From there on the bytes must be identical.
  EXPECT_EQ(after.substr(eol), before.substr(before.size() - 1048576 + eol));

  // The log goes on at its new end.
  FILE* f = debuglog::LogFile();
  ASSERT_NE(f, nullptr);
  std::fputs("next line\n", f);
  // `Read` uses a handle of its own and sees the line only once it has left the stdio buffer.
  std::fflush(f);
  EXPECT_EQ(Read(log_), after + "next line\n");
}

TEST_F(DebugLog, RollingRenameTidiesLeftoverCopiesThenRolls) {
  LogOn(2, {{u"MaxDebugFile Count", 3}, {u"MaxDebugFile Size In MB", 3}});
  ASSERT_EQ(debuglog::StartDebugLog(), 0u);
  ASSERT_EQ(debuglog::ActiveLimitMode(), 2u);
  // Five copies against a count of 3 make two leftovers. The highest number is the newest copy.
  for (int n = 1; n <= 5; ++n) Write(log_ + ".bak" + std::to_string(n), "copy " + std::to_string(n));
  EXPECT_EQ(debuglog::EnforceSizeLimit(), kOk) << "below 3 MB / 3";
  EXPECT_EQ(Read(log_ + ".bak1"), "copy 1");

  // The limit applies per file: 3 MB shared among 3 copies is 1 MB. The start lines plus `kMB`
  // bytes go just past it.
  Write(log_, Lines(kMB), true);  // past 1 MB
  const std::string old_log = Read(log_);
  ASSERT_EQ(debuglog::EnforceSizeLimit(), kOk);
  // The leftovers 4 and 5 moved down past the two oldest; then the roll.
  EXPECT_EQ(Read(log_ + ".bak1"), "copy 4");
  EXPECT_EQ(Read(log_ + ".bak2"), "copy 5");
  EXPECT_EQ(Read(log_ + ".bak3"), old_log);
  EXPECT_FALSE(fs::exists(log_ + ".bak4"));
  EXPECT_FALSE(fs::exists(log_ + ".bak5"));
  EXPECT_EQ(fs::file_size(log_), 0u) << "a new, empty log";
  ASSERT_NE(debuglog::LogFile(), nullptr);

  // The next roll: the oldest copy goes.
  Write(log_, Lines(kMB), true);
  const std::string second = Read(log_);
  ASSERT_EQ(debuglog::EnforceSizeLimit(), kOk);
  EXPECT_EQ(Read(log_ + ".bak1"), "copy 5");
  EXPECT_EQ(Read(log_ + ".bak2"), old_log);
  EXPECT_EQ(Read(log_ + ".bak3"), second);
}

TEST_F(DebugLog, RenameFilesReportsWhatItCannotMove) {
  std::vector<wstr> output;
  // The lambda refers to the local `output`, and the view it gets is copied into a string so that
  // the line can be compared later.
  platform::SetDebugOutputHook([&](wview line) { output.emplace_back(line); });
  LimitSettings settings{kTargetStream, kOwnerDebugLog, u"Software\\Test\\Limits", u""};
  RenameWhenMaxSizeReached roll(settings);
  ASSERT_EQ(roll.ReadSettings(), kOk);
  const wstr base = text::FromUtf8(dir_ + "/log.txt");
  EXPECT_EQ(roll.RenameFiles(base, 3), kOk) << "copies that do not exist are no error";
  EXPECT_EQ(roll.RenameFiles(base, 0), kInvalidArg);
  EXPECT_TRUE(output.empty());

  // Copy 1 is a folder that holds a file: it cannot be deleted.
  fs::create_directories(dir_ + "/log.txt.bak1/inside");
  // Windows error 5, access denied, wrapped as an HRESULT: 0x80070000 | 5. The cast is needed
  // because the status is signed and this value is negative.
  EXPECT_EQ(roll.RenameFiles(base, 2), static_cast<int32_t>(0x80070005u));
  ASSERT_EQ(output.size(), 1u);
  EXPECT_EQ(output[0], u"RenameWhenMaxSizeReached::RenameFiles - Unable to delete files: " + base +
                           u".bak1\t GetLastError reported error code: 5");
}

TEST_F(DebugLog, DeleteModeStartsANewLog) {
  LogOn(3, {{u"MaxDebugFile Size In MB", 1}});
  ASSERT_EQ(debuglog::StartDebugLog(), 0u);
  ASSERT_EQ(debuglog::ActiveLimitMode(), 3u);
  EXPECT_EQ(debuglog::EnforceSizeLimit(), kOk);
  EXPECT_GT(fs::file_size(log_), 0u) << "below the limit the log stays";
  Write(log_, Lines(kMB), true);
  ASSERT_EQ(debuglog::EnforceSizeLimit(), kOk);
  // The new log is completely empty; the start line is not written again.
  EXPECT_EQ(fs::file_size(log_), 0u);
  ASSERT_NE(debuglog::LogFile(), nullptr);
}

TEST_F(DebugLog, WithoutSizeLimitsThereIsNoManager) {
  LogOn();
  ASSERT_EQ(debuglog::StartDebugLog(), 0u);
  EXPECT_FALSE(debuglog::HasModeManager());
  // With no mode configured, enforcing a limit is reported as kInvalidArg, unlike the kFail of a
  // wrap log that is still below its limit.
  EXPECT_EQ(debuglog::EnforceSizeLimit(), kInvalidArg);
}

TEST(Mstring, GrowsInStepsAndEditsWithinItsBounds) {
  debuglog::mstring s;
  struct Step {
    size_t length;
    uint32_t capacity;
  } steps[] = {{1, 32}, {31, 32}, {32, 64}, {100, 128}, {300, 512}, {511, 512}, {600, 601}};
  for (const Step& st : steps) {
    s.assign(wstr(st.length, u'a'));
    EXPECT_EQ(s.capacity(), st.capacity) << st.length;
    EXPECT_EQ(s.c_str()[st.length], 0);
  }

  s = u"alpha beta alpha";
  EXPECT_EQ(s.find(u"alpha", 1), 11);
  EXPECT_EQ(s.find(u"gamma"), -1);
  EXPECT_EQ(s.find(u"a", 99), -1);
  EXPECT_EQ(s.rfind_any(u"bt"), 8);
  // If the search resumed inside the replacement it would find "alpha" again and never end.
  EXPECT_TRUE(s.replace_all(u"alpha", u"alphaalpha"));  // searching goes on after each replacement
  EXPECT_EQ(s.view(), u"alphaalpha beta alphaalpha");
  EXPECT_FALSE(s.replace_all(u"zeta", u"x"));
  // Counts and positions past the end are clamped: this erases to the end, and inserting at 99
  // appends.
  s.erase(5, 1000);
  EXPECT_EQ(s.view(), u"alpha");
  s.insert(99, u"!");
  s.insert(0, u"<");
  EXPECT_EQ(s.view(), u"<alpha!");
  EXPECT_EQ(s.left(0).view(), u"");
  EXPECT_EQ(s.left(3).view(), u"<al");
  EXPECT_EQ(s.left(50).view(), u"<alpha!");
  EXPECT_EQ(s.compare_i(u"<ALPHA!"), 0);
  EXPECT_EQ(s.compare_ni(u"<ALx", 3), 0);
  // Seven characters and the terminator, two bytes each: 8 * 2 = 16.
  EXPECT_EQ(s.ByteSize(), 16u);
  s = u"a<b>&'\"";
  EXPECT_EQ(s.XmlEscaped(), u"a&lt;b&gt;&amp;&apos;&quot;");
  EXPECT_EQ(debuglog::mstring(u"x").Persist(), u"<mstring>x</mstring>");
  // `%I64d` takes a 64-bit integer, here 2 to the 40th, and `%*d` takes its width from the
  // arguments, so 7 is padded to five columns.
  s.format(u"%s-%I64d-%*d", u"w", static_cast<long long>(1) << 40, 5, 7);
  EXPECT_EQ(s.view(), u"w-1099511627776-    7");
}

TEST(Mstring, LoadsOnlyWhatItSaved) {
  // An in-memory archive: writes append to `data`, and reads move `at` forward or fail without
  // moving it.
  struct Bytes : debuglog::MstringArchive {
    std::string data;
    size_t at = 0;
    bool Write(const void* p, size_t n) override {
      data.append(static_cast<const char*>(p), n);
      return true;
    }
    bool Read(void* p, size_t n) override {
      // The subtraction is unsigned and relies on `at` not being past the end. Whoever shortens
      // `data` must therefore reset `at`, as the test does below.
      if (data.size() - at < n) return false;
      std::memcpy(p, data.data() + at, n);
      at += n;
      return true;
    }
  } ar;
  ASSERT_TRUE(debuglog::mstring(u"Zürich").Save(ar));
  debuglog::mstring back(u"old");
  ASSERT_TRUE(back.Load(ar));
  EXPECT_EQ(back.view(), u"Zürich");
  ar.data.resize(ar.data.size() - 1);  // truncated
  ar.at = 0;
  EXPECT_FALSE(back.Load(ar));
  // A failed load leaves the previous value untouched.
  EXPECT_EQ(back.view(), u"Zürich");
  ar.data = std::string("\xFF\xFF\xFF\xFF", 4);  // a length beyond any buffer
  ar.at = 0;
  EXPECT_FALSE(back.Load(ar));
}

}  // namespace
