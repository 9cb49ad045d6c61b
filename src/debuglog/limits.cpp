/*
 * Keeps a log file within a configured size. The manager reads the mode number from the settings
 * key, builds the matching mode object and lets it read its own limits; later enforcement calls go
 * straight to that object. Mode 1 moves the newest bytes to the front of the open file, while
 * modes 2 and 3 close the debug log, rename or delete it on disk and reopen it. That close and
 * reopen must stay paired, because the file lock is held between them.
 */
#include "debuglog/limits.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "common/status.h"
#include "debuglog/debuglog.h"
#include "debuglog/logfiles.h"
#include "debuglog/regkey.h"
#include "platform/debugsvc.h"
#include "platform/lasterror.h"

namespace TykLogLimits {

namespace files = debuglog::files;
using debuglog::RegKey;

int32_t FromWin32(uint32_t e) { return status::FromWin32(e); }

namespace {

constexpr uint32_t kNotFound = status::win::kFileNotFound;
// The largest size in MB whose byte count fits 32 bits.
constexpr uint32_t kMaxWrapMB = 4095;
// Upper bound for modes 2 and 3; below 4095, so multiplying by kMB cannot overflow 32 bits.
constexpr uint32_t kMaxMB = 4000;

// A DWORD setting; its default when it can be neither read nor written.
uint32_t Setting(RegKey& key, const wchar* name, uint32_t fallback) {
  uint32_t v = fallback;
  return key.ReadDword(name, &v, fallback) ? v : fallback;
}

// Write access is requested along with read because a setting's default may have to be written to
// the key.
bool OpenSettings(RegKey& key, const LimitSettings& s) {
  return key.Open(s.key_path.c_str(), true, RegKey::kRead | RegKey::kWrite | RegKey::kView64);
}

// Reports a file-system failure of a mode through the debugger output and
// answers the HRESULT of the last error read after it (E_FAIL when none).
int32_t Report(const wchar* fmt, wview name, uint32_t error) {
  // A view need not end in NUL, which %s requires, so the name is copied first.
  wstr n(name);
  platform::OutputDebugStringW(text::FormatW(fmt, n.c_str(), static_cast<int>(error)).c_str());
  uint32_t after = platform::GetLastError();
  return after ? FromWin32(after) : kFail;
}

// read may deliver fewer bytes than asked, so it loops until n have arrived and retries after a
// signal. End of file before that counts as failure.
bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int TargetFd(uint32_t kind, const LimitTarget& t) {
  if (kind == kTargetHandle) return t.fd;
  return t.stream ? fileno(t.stream) : -1;
}

}  // namespace

// ---- the base ---------------------------------------------------------------------

bool LimitMode::IsOpen(const LimitTarget& t) const {
  if (settings_.target_kind == kTargetHandle) return t.fd >= 0;
  if (settings_.target_kind == kTargetStream) return t.stream != nullptr;
  return false;
}

// A handle is measured by its descriptor, the owned stream by the debug log's path, so text still
// in the stream's buffer is not counted. A stream that is not owned has no size here, which makes
// Enforce fail.
bool LimitMode::Size(const LimitTarget& t, uint64_t* size) const {
  if (settings_.target_kind == kTargetHandle) {
    struct stat st;
    if (t.fd < 0 || ::fstat(t.fd, &st) != 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  if (settings_.target_kind == kTargetStream && t.owned) return files::SizeOf(debuglog::LogPath(), size);
  return false;
}

// Only the debug log's own stream can be closed. Other targets get false with no lock taken, and
// the caller must then not call ReopenAfterMode.
bool LimitMode::CloseForMode(const LimitTarget& t) const {
  if (settings_.file_owner != kOwnerDebugLog || settings_.target_kind != kTargetStream || !t.owned) return false;
  return debuglog::CloseForMode();
}

bool LimitMode::ReopenAfterMode(const LimitTarget& t) const {
  if (settings_.file_owner != kOwnerDebugLog || settings_.target_kind != kTargetStream || !t.owned) return false;
  return debuglog::ReopenAfterMode();
}

// ---- mode 1: wrap in place --------------------------------------------------------

int32_t MaxRetention::ReadSettings() {
  RegKey key;
  OpenSettings(key, settings_);
  const uint32_t size = Setting(key, u"MaxDebugFile Size In MB", 4);
  const uint32_t retention = Setting(key, u"MaxDebugFile Retention Size In MB", 1);
  const uint32_t msg = Setting(key, u"MaxDebugFile Msg", 0);
  // A size whose byte count would not fit 32 bits counts as invalid.
  if (size != 0 && size <= kMaxWrapMB && size > retention) {
    max_size_ = size * kMB;
    retention_ = retention * kMB;
  } else {
    max_size_ = 4 * kMB;
    retention_ = 1 * kMB;
  }
  wrap_message_ = msg == 1;
  return kOk;
}

// kFail also covers having nothing to do: a file still below max_size_ gets it, just like a target
// that is not open.
int32_t MaxRetention::Enforce(LimitTarget& target) {
  uint64_t size = 0;
  if (!IsOpen(target) || !Size(target, &size) || size < max_size_) return kFail;
  const int fd = TargetFd(settings_.target_kind, target);
  if (fd < 0) return kFail;
  // The wrap writes at chosen places: an append-only descriptor would put
  // every write at the end, so appending is switched off around it.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return kFail;
  std::vector<uint8_t> buffer(chunk_);
  bool ok = WrapLogFile(target, buffer.data(), chunk_);
  if (ok) {
    // The file ends where the moved bytes end. After a failed wrap the file is
    // left at its length, so the newest lines are not cut away.
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    // WrapLogFile leaves the descriptor just behind its last write, so that offset is the new
    // length: a 4 MB file with 1 MB retention ends at 1 MB.
    ok = end >= 0 && ::ftruncate(fd, end) == 0;
  }
  ::fcntl(fd, F_SETFL, flags);
  // The descriptor was moved underneath the stream, so the stream is repositioned at the new end
  // before anyone writes through it.
  if (target.stream) std::fseek(target.stream, 0, SEEK_END);
  return ok ? kOk : kFail;
}

// Copies the last retention_ bytes to the start of the same file, chunk by chunk. The read offset
// is never behind the write offset, so no byte is overwritten before it has been read.
bool MaxRetention::WrapLogFile(LimitTarget& target, uint8_t* buffer, uint32_t buffer_size) {
  const int fd = TargetFd(settings_.target_kind, target);
  // A chunk is buffer_size - 2 bytes, so fewer than 3 would give an empty step and the loop would
  // not advance.
  if (fd < 0 || !buffer || buffer_size < 3) return false;
  // Buffered text must reach the file before fstat, or the newest lines would be missing from the
  // total.
  if (target.stream) std::fflush(target.stream);
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  const uint64_t total = static_cast<uint64_t>(st.st_size);
  uint64_t source = total > retention_ ? total - retention_ : 0;
  uint64_t destination = 0;
  const uint32_t step = buffer_size - 2;
  for (bool first = true;; first = false) {
    if (::lseek(fd, static_cast<off_t>(source), SEEK_SET) < 0) return false;
    const uint64_t remaining = total - source;
    // With a step of 8 and 20 bytes to move, the chunks are 8, 8 and 4, and the third ends the
    // loop.
    const bool last = remaining <= step;
    const uint32_t n = last ? static_cast<uint32_t>(remaining) : step;
    if (!ReadAll(fd, buffer, n)) return false;
    buffer[n] = 0;
    if (first && wrap_message_) {
      // The marker overwrites the start of the kept text instead of being inserted, so the byte
      // count is unchanged. A chunk shorter than the marker gets only the part that fits.
      std::memcpy(buffer, kWrapMarker, n < kWrapMarkerLen ? n : kWrapMarkerLen);
      // Blank the rest of the cut line; lines here end in '\n' (or "\r\n").
      for (uint32_t i = kWrapMarkerLen; i < n; ++i) {
        if (buffer[i] == '\r' || buffer[i] == '\n') {
          std::memset(buffer + kWrapMarkerLen, ' ', i - kWrapMarkerLen);
          break;
        }
      }
    }
    if (::lseek(fd, static_cast<off_t>(destination), SEEK_SET) < 0) return false;
    if (!WriteAll(fd, buffer, n)) return false;
    destination += n;
    source += n;
    if (last) return true;
  }
}

// ---- mode 3: delete ---------------------------------------------------------------

int32_t DeleteWhenMaxSizeReached::ReadSettings() {
  RegKey key;
  OpenSettings(key, settings_);
  const uint32_t size = Setting(key, u"MaxDebugFile Size In MB", 4);
  if (size < 1 || size > kMaxMB) return kInvalidArg;
  max_size_ = size * kMB;
  return kOk;
}

int32_t DeleteWhenMaxSizeReached::Enforce(LimitTarget& target) {
  uint64_t size = 0;
  if (!IsOpen(target) || !Size(target, &size)) return kFail;
  if (size < max_size_) return kOk;
  // A target that cannot be closed, such as a bare handle, is left as it is and the call still
  // answers kOk.
  if (!CloseForMode(target)) return kOk;
  int32_t result = kOk;
  if (!files::DeleteFileW(target.path)) {
    result = Report(u"DeleteWhenMaxSizeReached::Enforce - Unable to delete file: %s\t GetLastError reported error code: %d",
                    target.path, platform::GetLastError());
  }
  // Must run whether or not the delete worked, since it releases the file lock. A delete error is
  // reported in preference to a failed reopen.
  const bool reopened = ReopenAfterMode(target);
  return reopened || result < 0 ? result : kFail;
}

// ---- mode 2: rolling rename -------------------------------------------------------

int32_t RenameWhenMaxSizeReached::ReadSettings() {
  RegKey key;
  OpenSettings(key, settings_);
  const uint32_t count = Setting(key, u"MaxDebugFile Count", 1);
  if (count < 1 || count > 200) return kInvalidArg;
  debuglog::mstring ext;
  if (!key.ReadString(u"MaxDebugFile Ext", &ext, u".bak", 260)) ext = u".bak";
  bool valid = ext.view() == u".bak";
  // Accepts one to four ASCII letters, digits or dots. Anything else falls back to ".bak", whereas
  // a bad count or size refuses the whole mode.
  if (!valid && ext.length() >= 1 && ext.length() <= 4) {
    valid = true;
    for (wchar c : ext.view()) {
      const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.';
      if (!ok) valid = false;
    }
  }
  const uint32_t size = Setting(key, u"MaxDebugFile Size In MB", 4);
  if (size < 1 || size > kMaxMB) return kInvalidArg;
  // Members are stored only after count and size have passed, so a refusal leaves the object
  // unchanged.
  count_ = count;
  ext_ = valid ? wstr(ext.view()) : wstr(u".bak");
  max_size_ = size * kMB;
  return kOk;
}

// Path "log_gantrel.txt", extension ".bak" and n = 3 give "log_gantrel.txt.bak3".
wstr RenameWhenMaxSizeReached::CopyName(wview path, uint32_t n) const {
  return wstr(path) + ext_ + text::FormatW(u"%u", n);
}

int32_t RenameWhenMaxSizeReached::Enforce(LimitTarget& target) {
  uint64_t size = 0;
  if (!IsOpen(target) || !Size(target, &size) || count_ == 0) return kFail;
  // The limit is shared among the copies: 4 MB with a count of 4 rolls the log at 1 MB.
  if (size < max_size_ / count_) return kOk;
  if (first_run_) {
    // Copies left over from a larger count go first, oldest first.
    first_run_ = false;
    // Each pass drops copy 1 and shifts the others down. With a count of 3 and copies 1 to 5 on
    // disk, n = 5 leaves 1 to 4 and n = 4 leaves 1 to 3.
    for (uint32_t n = count_ + 20; n >= count_ + 1; --n) {
      if (files::Exists(CopyName(target.path, n))) RenameFiles(target.path, n);
    }
  }
  return RollingRename(target);
}

// Copy 1 is the oldest and copy n the newest. Deletes copy 1 and moves each later one down a
// number, which frees slot n for the caller.
int32_t RenameWhenMaxSizeReached::RenameFiles(wview path, uint32_t n) {
  if (n == 0) return kInvalidArg;
  int32_t result = kOk;
  const wstr first = CopyName(path, 1);
  if (!files::DeleteFileW(first)) {
    const uint32_t e = platform::GetLastError();
    if (e != kNotFound) {
      platform::OutputDebugStringW(
          text::FormatW(u"RenameWhenMaxSizeReached::RenameFiles - Unable to delete files: %s\t GetLastError reported "
                        u"error code: %d",
                        first.c_str(), static_cast<int>(e))
              .c_str());
      result = FromWin32(e) < 0 ? FromWin32(e) : kFail;
    }
  }
  // If copy 1 could not be removed, nothing is shifted, because the first move would land on it.
  if (result != kOk || n < 2) return result;
  // Ascending order matters: each move goes into the number the step before has just vacated. A
  // gap in the numbering is skipped, not treated as an error.
  for (uint32_t k = 2; k <= n; ++k) {
    const wstr to = CopyName(path, k - 1);
    if (files::MoveFileW(CopyName(path, k), to)) continue;
    const uint32_t e = platform::GetLastError();
    if (e == kNotFound) continue;
    platform::OutputDebugStringW(
        text::FormatW(u"RenameWhenMaxSizeReached::RenameFiles - Unable to move file: %s\t GetLastError reported error "
                      u"code: %d",
                      to.c_str(), static_cast<int>(e))
            .c_str());
    // Forced to be negative so a failed move cannot pass for success. The loop carries on, and the
    // last failure is the one returned.
    result = FromWin32(e) < 0 ? FromWin32(e) : kFail;
  }
  return result;
}

// With a count of 3, copy 1 is deleted, 2 becomes 1, 3 becomes 2 and the live log becomes 3. The
// live log is moved even if shifting the copies failed.
int32_t RenameWhenMaxSizeReached::RollingRename(LimitTarget& target) {
  if (!IsOpen(target)) return kOk;
  if (!CloseForMode(target)) return kFail;
  int32_t result = RenameFiles(target.path, count_);
  const wstr newest = CopyName(target.path, count_);
  if (!files::MoveFileW(target.path, newest)) {
    result = Report(u"RenameWhenMaxSizeReached::RollingRename - Unable to move file: %s\t GetLastError reported error "
                    u"code: %d",
                    newest, platform::GetLastError());
  }
  // The reopen is attempted on every path after the close, because it releases the file lock; if
  // it fails, kFail replaces any earlier result.
  return ReopenAfterMode(target) ? result : kFail;
}

// ---- the manager ------------------------------------------------------------------

ModeManager::~ModeManager() { Drop(); }

void ModeManager::Drop() {
  if (active_) active_->Stop();
  active_.reset();
}

// Only the value 1 enables limiting. When disabled it answers kOk without creating a mode, and
// Enforce then answers kInvalidArg.
int32_t ModeManager::Init(const LimitSettings& settings) {
  settings_ = settings;
  if (settings.target_kind == 0 || settings.file_owner == 0) return kInvalidArg;
  RegKey key;
  if (!OpenSettings(key, settings_)) return FromWin32(static_cast<uint32_t>(key.last_error()));
  uint32_t enabled = 0;
  if (!key.ReadDword(u"MaxDebugFile Enabled", &enabled, 0)) return kFail;
  enabled_ = enabled == 1;
  if (!enabled_) return kOk;
  const uint32_t mode = Setting(key, u"MaxDebugFile LimitMode", 0);
  key.Close();
  return SelectMode(mode);
}

int32_t ModeManager::SelectMode(uint32_t mode) {
  if (mode == 0) return kFail;
  std::unique_ptr<LimitMode> next;
  switch (mode) {
    case 1: next.reset(new (std::nothrow) MaxRetention(settings_)); break;
    case 2: next.reset(new (std::nothrow) RenameWhenMaxSizeReached(settings_)); break;
    case 3: next.reset(new (std::nothrow) DeleteWhenMaxSizeReached(settings_)); break;
    default: return kInvalidArg;
  }
  if (!next) return kOutOfMemory;
  // The old mode goes only once the new object exists, so an unknown number or failed allocation
  // leaves it running. If the new mode then refuses its settings, none is active and its error is
  // reported as kFail.
  Drop();
  const int32_t r = next->ReadSettings();
  if (r < 0) {
    next->Stop();
    return kFail;
  }
  active_ = std::move(next);
  return r;
}

int32_t ModeManager::Enforce(LimitTarget& target) {
  if (!active_ || !enabled_ || settings_.target_kind == 0 || settings_.file_owner == 0) return kInvalidArg;
  return active_->Enforce(target);
}

}  // namespace TykLogLimits
