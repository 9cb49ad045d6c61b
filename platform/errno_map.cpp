/*
 * Translates a POSIX errno into a Windows error number with one stateless switch. Callers whose
 * Windows call answers differently replace single numbers themselves, as FromErrno in
 * platform/file.cpp does for EEXIST.
 */
#include "platform/errno_map.h"

#include <cerrno>

#include "common/status.h"
#include "platform/file.h"

namespace platform {

uint32_t WinErrorFromErrno(int e) {
  using namespace status::win;
  switch (e) {
    case 0: return kSuccess;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EMFILE:
    case ENFILE: return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    // EAGAIN has the same value on Linux, so a second label for it would be a duplicate case and
    // not compile.
    case EWOULDBLOCK: return kSharingViolation;
    case EINVAL: return kInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case ELOOP: return kInvalidName;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EEXIST: return kAlreadyExists;
    case ENAMETOOLONG: return kFilenameExcedRange;
    case ECANCELED:
    case EINTR: return ERROR_OPERATION_ABORTED;
    case EIO: return ERROR_IO_DEVICE;
    case ETIMEDOUT: return kTimeout;
    case ESTALE:
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    case ESHUTDOWN:
    case EHOSTDOWN: return kFileSystemGone;
    default: return kErrnoUnmapped;
  }
}

}  // namespace platform
