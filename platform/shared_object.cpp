/*
 * Turns wide names into shared-memory names and creates or opens the objects behind them as
 * owner-only files. Failures are reported through the thread's last error, which each function
 * sets before it returns. A descriptor that is handed back belongs to the caller.
 */
#include "platform/shared_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/status.h"
#include "platform/errno_map.h"
#include "platform/lasterror.h"

namespace platform::ipc {

namespace win = status::win;



bool PosixObjectName(wview name, std::string* out) {
  if (name.empty()) {
    SetLastError(win::kInvalidName);
    return false;
  }
  for (wchar c : name) {
    if (c == u'/' || c == u'\\' || c == 0) {
      SetLastError(win::kInvalidName);
      return false;
    }
  }
  std::string utf8;
  if (!text::ToUtf8Strict(name, utf8)) {
    SetLastError(win::kInvalidName);
    return false;
  }
  // The limit counts UTF-8 bytes, not characters: 100 characters of three bytes each make 300 and
  // are refused.
  if (utf8.size() > 200) {
    SetLastError(win::kFilenameExcedRange);
    return false;
  }
  *out = "/" + utf8;
  return true;
}

bool IsPrivateFile(int fd, uint64_t min_size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    return false;
  }
  // The mask 077 covers every group and other permission bit, so 0600 passes and 0640 does not.
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(win::kAccessDenied);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) < min_size) {
    SetLastError(win::kInvalidHandle);
    return false;
  }
  return true;
}

int CreatePrivateObject(const std::string& posix_name, size_t size) {
  int fd = shm_open(posix_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return -1;
  }
  // The mode asked for can only have been narrowed by the umask; make it
  // exactly 0600 all the same, then give the object its size.
  if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // The error is kept first because the cleanup calls may overwrite errno. The name is removed
    // so that a failed creation does not leave it taken.
    int e = errno;
    close(fd);
    shm_unlink(posix_name.c_str());
    SetLastError(WinErrorFromErrno(e));
    return -1;
  }
  return fd;
}

int OpenPrivateObject(const std::string& posix_name, size_t min_size) {
  int fd = shm_open(posix_name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return -1;
  }
  if (!IsPrivateFile(fd, min_size)) {
    uint32_t e = GetLastError();
    close(fd);
    SetLastError(e);
    return -1;
  }
  return fd;
}

void RemoveObjectName(const std::string& posix_name) { shm_unlink(posix_name.c_str()); }

}  // namespace platform::ipc
