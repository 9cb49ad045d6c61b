/*
 * Carries out the log's file work with POSIX calls on paths converted to UTF-8. Ok and Fail turn
 * each outcome into the thread's last error, so a success clears an older error; Exists is the
 * exception and leaves the last error as it was.
 */
#include "debuglog/logfiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/status.h"
#include "platform/errno_map.h"
#include "platform/lasterror.h"

namespace debuglog::files {

namespace win = status::win;

// The table of platform/errno_map.h; a move onto a folder that is not empty
// answers as MoveFileW does.
uint32_t FromErrno(int e) { return e == ENOTEMPTY ? win::kAlreadyExists : platform::WinErrorFromErrno(e); }

namespace {
// Has to run directly after the failed call, because another library call in between may overwrite
// errno.
bool Fail() {
  platform::SetLastError(FromErrno(errno));
  return false;
}
bool Ok() {
  platform::SetLastError(win::kSuccess);
  return true;
}
}  // namespace

bool DeleteFileW(wview path) { return ::unlink(text::ToUtf8(path).c_str()) == 0 ? Ok() : Fail(); }

// RENAME_NOREPLACE makes the test for an existing target and the move one step in the kernel, so a
// file created at the last moment is not overwritten.
bool MoveFileW(wview from, wview to) {
  return ::renameat2(AT_FDCWD, text::ToUtf8(from).c_str(), AT_FDCWD, text::ToUtf8(to).c_str(), RENAME_NOREPLACE) ==
                 0
             ? Ok()
             : Fail();
}

bool CreateDirectoryW(wview path) {
  if (::mkdir(text::ToUtf8(path).c_str(), 0755) == 0 || errno == EEXIST) return Ok();
  return Fail();
}

bool Exists(wview path) {
  struct stat st;
  return ::stat(text::ToUtf8(path).c_str(), &st) == 0;
}

bool SizeOf(wview path, uint64_t* size) {
  struct stat st;
  if (::stat(text::ToUtf8(path).c_str(), &st) != 0) return Fail();
  *size = static_cast<uint64_t>(st.st_size);
  return Ok();
}

FILE* OpenAppend(wview path) {
  FILE* f = std::fopen(text::ToUtf8(path).c_str(), "a+");
  if (!f) {
    Fail();
    return nullptr;
  }
  Ok();
  return f;
}

// The order matters: fflush hands the stream's buffer to the kernel, and fdatasync can commit only
// what the kernel already has.
bool FlushCommit(FILE* f) {
  if (!f || std::fflush(f) != 0) return Fail();
  return ::fdatasync(fileno(f)) == 0 ? Ok() : Fail();
}

}  // namespace debuglog::files
