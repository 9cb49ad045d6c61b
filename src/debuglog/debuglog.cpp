/*
 * Keeps one process-wide log state behind three recursive locks. Starting the log opens it once
 * and registers the event source; opening it again rereads the settings and rebuilds the file, the
 * path and the size-limit manager under all three locks. A size check passes the open stream to
 * the manager, whose mode may call back into the close and reopen pair here on the same thread
 * while the file lock is already held.
 */
#include "debuglog/debuglog.h"

#include <ctime>
#include <memory>
#include <mutex>

#include "common/status.h"
#include "debuglog/limits.h"
#include "debuglog/logfiles.h"
#include "debuglog/mstring.h"
#include "debuglog/regkey.h"
#include "platform/debugsvc.h"
#include "platform/lasterror.h"

namespace debuglog {
namespace {

constexpr uint32_t kModuleChars = 260;
// Counts bytes, not characters: the buffer OpenLocked reads "Path" into has 260 / 2 = 130 UTF-16
// units.
constexpr uint32_t kPathBytes = 260;

// The process-wide state. Its locks are recursive, as the system's critical
// sections are: a size-limit mode closes and reopens the log while the code
// that called it holds the file lock.
struct State {
  std::recursive_mutex file_lock;
  std::recursive_mutex level_lock;
  std::recursive_mutex event_lock;
  FILE* file = nullptr;
  platform::EventSourceHandle event_source = nullptr;
  bool started = false;
  std::unique_ptr<TykLogLimits::ModeManager> manager;
  mstring log_path;
  uint32_t level = 1;
  // Both flags start on. StartDebugLog clears the second, and the first only when there is no
  // console code page; ConsoleOutput answers from the first.
  uint8_t console[2] = {1, 1};
};

State& S() {
  // Built on the first call, and C++ makes that construction thread-safe, so callers need no
  // set-up before taking a lock.
  static State state;
  return state;
}

void CloseFile(State& s) {
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
}

bool IsServerProgram(wview base) {
  // Programs here carry no ".exe"; the server's Linux name counts the same.
  return text::EqualsI(base, kServerProgram) || text::EqualsI(base, u"gantrel");
}

// Cuts at the last separator of either kind: "/opt/bin/gantrel" gives "gantrel", and a path
// without a separator comes back whole.
wview BaseName(wview path) {
  size_t cut = path.find_last_of(u"/\\");
  return cut == wview::npos ? path : path.substr(cut + 1);
}

void WriteStartLines(State& s, bool new_path) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // The leading newline sets a new start apart from text already in the appended file. The stamp
  // is month, day, then time: 7 March 14:05:09 prints as "0307:140509".
  if (new_path) {
    std::fprintf(s.file, "\n%02d%02d:%02d%02d%02d:Log Started\n", t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                 t.tm_sec);
    files::FlushCommit(s.file);
  }
  std::fprintf(s.file, "%02d%02d:%02d%02d%02d:'TYKSDKLevel' is set to 0x%xh\n", t.tm_mon + 1, t.tm_mday, t.tm_hour,
               t.tm_min, t.tm_sec, s.level);
  files::FlushCommit(s.file);
}

// OpenDebugLog with all three locks held.
uint32_t OpenLocked(State& s) {
  // Copied before the path is cleared, because the last step compares old and new path to decide
  // whether "Log Started" is written.
  const wstr previous(s.log_path.view());
  CloseFile(s);
  s.log_path = u"";
  s.manager.reset();

  RegKey key;
  // Failing here leaves the log closed with no path and no manager, while the level keeps its
  // earlier value.
  if (!key.Open(kDebugKey, false, RegKey::kRead)) return static_cast<uint32_t>(key.last_error());
  uint32_t v = 0;
  if (key.ReadDword(u"TYKSDKLevel", &v)) s.level = v;
  if (key.ReadDword(u"MaxDebugFile Enabled", &v) && v == 1) {
    auto manager = std::make_unique<TykLogLimits::ModeManager>();
    TykLogLimits::LimitSettings settings{TykLogLimits::kTargetStream, TykLogLimits::kOwnerDebugLog, kDebugKey, u""};
    // The result is not examined: a manager that ended up without a mode is kept, and its Enforce
    // then answers kInvalidArg.
    manager->Init(settings);
    s.manager = std::move(manager);
  }
  wstr folder;
  if (key.ReadDword(u"TYKSDKLog", &v) && v != 0) {
    wchar module[kModuleChars] = {};
    platform::GetModuleFileNameW(nullptr, module, kModuleChars);
    const wstr program = text::FromPtr(module);
    if ((s.level & kAnyProgramBit) || IsServerProgram(BaseName(program))) {
      wchar value[kPathBytes / 2] = {};
      if (key.ReadString(u"Path", value, kPathBytes)) {
        folder = value;
        s.log_path.assign(LogPathFor(folder, program));
      }
    }
  }
  key.Close();

  // Having no log to keep is a normal outcome, so it answers 0 with the file left null.
  if (s.log_path.empty()) return 0;
  files::CreateDirectoryW(folder);
  s.file = files::OpenAppend(s.log_path.view());
  if (!s.file) return platform::GetLastError();
  WriteStartLines(s, !text::EqualsI(s.log_path.view(), previous));
  return 0;
}

}  // namespace

// For example, "/var/log" and "/opt/bin/gantrel.exe" give "/var/log/log_gantrel.txt".
wstr LogPathFor(wview path_value, wview program_path) {
  wstr path(path_value);
  if (path.empty() || (path.back() != u'/' && path.back() != u'\\')) path.push_back(u'/');
  wstr name = u"log_" + wstr(BaseName(program_path));
  if (size_t dot = name.rfind(u'.'); dot != wstr::npos) name.resize(dot);
  return path + name + u".txt";
}

void LockAll() {
  State& s = S();
  s.file_lock.lock();
  s.level_lock.lock();
  s.event_lock.lock();
}

void UnlockAll() {
  State& s = S();
  s.event_lock.unlock();
  s.level_lock.unlock();
  s.file_lock.unlock();
}

uint32_t OpenDebugLog() {
  State& s = S();
  LockAll();
  uint32_t result;
  // The locks were taken by hand, so an exception must be caught here or UnlockAll would be
  // skipped.
  try {
    result = OpenLocked(s);
  } catch (...) {
    result = status::win::kNotEnoughMemory;
  }
  UnlockAll();
  return result;
}

uint32_t StartDebugLog() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.file_lock);
  if (s.started) return 0;
  if (platform::GetConsoleCP() == 0) s.console[0] = 0;
  s.console[1] = 0;
  uint32_t result = OpenDebugLog();
  {
    std::lock_guard<std::recursive_mutex> event(s.event_lock);
    s.event_source = platform::RegisterEventSourceW(nullptr, kEventSource);
    // This error replaces the result of opening the file. The log counts as started either way, so
    // a second StartDebugLog does not retry.
    if (!s.event_source) result = platform::GetLastError();
  }
  s.started = true;
  return result;
}

// The path and level outlive the close, so a later start on the same path writes the level line
// without "Log Started".
void CloseDebugLog() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.file_lock);
  if (!s.started) return;
  CloseFile(s);
  s.manager.reset();
  {
    std::lock_guard<std::recursive_mutex> event(s.event_lock);
    if (s.event_source) platform::DeregisterEventSource(s.event_source);
    s.event_source = nullptr;
  }
  s.started = false;
}

void SetLevel(uint32_t* level_word, uint32_t value) {
  if (!level_word) return;
  State& s = S();
  std::lock_guard<std::recursive_mutex> file(s.file_lock);
  std::lock_guard<std::recursive_mutex> level(s.level_lock);
  *level_word = value;
}

// Locks by hand instead of with a guard because a successful close must return with the lock held;
// both failure paths release it.
bool CloseForMode() {
  State& s = S();
  s.file_lock.lock();
  if (!s.started || !s.file) {
    s.file_lock.unlock();
    return false;
  }
  const int rc = std::fclose(s.file);
  // fclose ends the stream even when it reports an error, so the pointer must be cleared before
  // the result is looked at.
  s.file = nullptr;
  if (rc != 0) {
    s.file_lock.unlock();
    return false;
  }
  return true;  // the file lock stays held until ReopenAfterMode
}

// Call only after CloseForMode answered true, and on the same thread: it releases a lock it did
// not take. The release happens even if opening fails.
bool ReopenAfterMode() {
  State& s = S();
  bool opened = false;
  if (s.started && !s.file && !s.log_path.empty()) {
    s.file = files::OpenAppend(s.log_path.view());
    opened = s.file != nullptr;
  }
  s.file_lock.unlock();
  return opened;
}

int32_t EnforceSizeLimit() {
  State& s = S();
  std::lock_guard<std::recursive_mutex> guard(s.file_lock);
  if (!s.manager) return TykLogLimits::kInvalidArg;
  try {
    TykLogLimits::LimitTarget target;
    // A copy of the pointer: once a mode has closed and reopened the log, only s.file is current.
    target.stream = s.file;
    target.owned = true;
    target.path = wstr(s.log_path.view());
    return s.manager->Enforce(target);
  } catch (...) {
    return TykLogLimits::kOutOfMemory;
  }
}

bool IsStarted() {
  std::lock_guard<std::recursive_mutex> guard(S().file_lock);
  return S().started;
}

wstr LogPath() {
  std::lock_guard<std::recursive_mutex> guard(S().file_lock);
  return wstr(S().log_path.view());
}

uint32_t Level() {
  std::lock_guard<std::recursive_mutex> guard(S().level_lock);
  return S().level;
}

uint32_t* LevelWord() { return &S().level; }

FILE* LogFile() { return S().file; }

bool HasModeManager() {
  std::lock_guard<std::recursive_mutex> guard(S().file_lock);
  return S().manager != nullptr;
}

uint32_t ActiveLimitMode() {
  std::lock_guard<std::recursive_mutex> guard(S().file_lock);
  const auto* m = S().manager.get();
  // A manager can exist without an active mode, so both are checked before asking for the number.
  return m && m->active() ? m->active()->mode() : 0;
}

bool ConsoleOutput() { return S().console[0] != 0; }

}  // namespace debuglog
