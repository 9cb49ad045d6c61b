#pragma once
// The one table from POSIX errno values to Windows error numbers, for every
// layer that stands in for a Windows call (platform/, engine/, the plug-in).
//
//   errno                                              Windows error number
//   0                                                  0 ERROR_SUCCESS
//   ENOENT                                             2 ERROR_FILE_NOT_FOUND
//   ENOTDIR                                            3 ERROR_PATH_NOT_FOUND
//   EMFILE, ENFILE                                     4 ERROR_TOO_MANY_OPEN_FILES
//   EACCES, EPERM, EISDIR, EROFS                       5 ERROR_ACCESS_DENIED
//   EBADF                                              6 ERROR_INVALID_HANDLE
//   ENOMEM                                             8 ERROR_NOT_ENOUGH_MEMORY
//   EWOULDBLOCK (EAGAIN)                              32 ERROR_SHARING_VIOLATION
//   EINVAL                                            87 ERROR_INVALID_PARAMETER
//   ENOSPC, EDQUOT, EFBIG                            112 ERROR_DISK_FULL
//   ELOOP                                            123 ERROR_INVALID_NAME
//   ENOTEMPTY                                        145 ERROR_DIR_NOT_EMPTY
//   EEXIST                                           183 ERROR_ALREADY_EXISTS
//   ENAMETOOLONG                                     206 ERROR_FILENAME_EXCED_RANGE
//   ECANCELED, EINTR                                 995 ERROR_OPERATION_ABORTED
//   EIO                                             1117 ERROR_IO_DEVICE
//   ETIMEDOUT                                       1460 ERROR_TIMEOUT
//   ESTALE, ENOTCONN, ENODEV, ENXIO, ESHUTDOWN,
//   EHOSTDOWN (the file system went away)     0xE0000002 kFileSystemGone
//   any other                                         31 ERROR_GEN_FAILURE
//
// Exceptions, where the Windows call that a function stands for answers
// otherwise (each is written at its call, naming this table):
//   - creating or opening a file (platform/file.h, the memento's files):
//     EEXIST is 80 ERROR_FILE_EXISTS, as CreateFileW answers;
//   - CreateDirectoryW: ENOENT is 3 ERROR_PATH_NOT_FOUND (a parent is missing);
//   - GetDiskFreeSpaceExW: ENOENT is 3 ERROR_PATH_NOT_FOUND;
//   - SetFilePointerEx: EINVAL is 131 ERROR_NEGATIVE_SEEK;
//   - the debug log's moves (MoveFileW): ENOTEMPTY is 183 ERROR_ALREADY_EXISTS;
//   - the engine's event log: ENOENT is 3 ERROR_PATH_NOT_FOUND (its folder is
//     missing) and any number outside the table 87 ERROR_INVALID_PARAMETER;
//   - the memento's file operations answer statuses: ENOMEM is the engine's
//     out-of-memory status, a number outside the table its general failure,
//     every other number the table's, in the status form.
#include <cstdint>

#include "common/status.h"

namespace platform {

// The answer for any errno outside the table.
inline constexpr uint32_t kErrnoUnmapped = status::win::kGenFailure;

// The Windows error number of `e`, from the table above.
uint32_t WinErrorFromErrno(int e);

}  // namespace platform
