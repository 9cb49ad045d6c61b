#pragma once
// Files, with the semantics of the Windows calls that the staging writer, the
// engine's staging object and the image reader make: Windows-style paths,
// share modes, positional and overlapped I/O with completion, sparse files,
// events.
//
// Paths. Every wide path goes through PosixPath, the one translation: a
// "\\?\" prefix is dropped, "\\?\UNC\server\share" and "\\server\share"
// become "//server/share", and every backslash becomes '/'. A drive path
// ("C:\x", "C:x") has no meaning here and is refused (ERROR_INVALID_NAME), as
// is an empty path or one holding a NUL. Paths are UTF-8 on disk.
//
// Handles are numbers looked up in one table of this process, so a closed or
// foreign handle is refused (ERROR_INVALID_HANDLE), never followed. File and
// event handles share the table and CloseHandle closes either.
//
// Share modes are enforced between the open handles of this process with the
// Windows rules (an open is refused with ERROR_SHARING_VIOLATION when its
// access is not shared by a handle already open, or when its share mode does
// not allow that handle's access). A handle that writes without sharing write
// access also holds an exclusive lock (flock) on the file, so a writer in
// another process is refused the same way.
//
// Overlapped I/O: a file opened with FILE_FLAG_OVERLAPPED has a writer thread
// of its own. A write that extends the file (it ends past the file's end as
// the handle knows it) while no write of the file is pending completes at
// once, as the real platform completes writes past a file's valid end:
// WriteFile stores the status and count in the record, sets its event and
// answers true (false with the write's error when it failed). Any other
// WriteFile with an OVERLAPPED record answers false with
// ERROR_IO_PENDING, resets the record's event and queues the write at the
// record's offset; the thread writes (pwrite, repeated until done), stores
// the status and count in the record and sets the event. The thread, and a
// caller waiting for a result, spin briefly before they block. The caller's buffer
// must stay untouched until the write completes. Writes of one file complete
// in the order they were started. ReadFile with an OVERLAPPED record reads at
// the record's offset and completes at once. Writes past the end of a file
// leave holes, which read as zeros (sparse files).
//
// Error numbers are the Windows ones (lasterror.h): ENOSPC and EDQUOT give
// ERROR_DISK_FULL, ECANCELED and EINTR ERROR_OPERATION_ABORTED, a file system
// that went away (ESTALE, ENOTCONN, ENODEV, ENXIO, ESHUTDOWN, EHOSTDOWN)
// kFileSystemGone, EIO ERROR_IO_DEVICE.
#include <cstdint>
#include <string>

#include "common/wtext.h"
#include "platform/wait.h"

namespace platform {

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0));

inline bool IsValidHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// Access rights.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
// Share modes.
constexpr uint32_t FILE_SHARE_READ = 0x1;
constexpr uint32_t FILE_SHARE_WRITE = 0x2;
constexpr uint32_t FILE_SHARE_DELETE = 0x4;
// Dispositions.
constexpr uint32_t CREATE_NEW = 1;
constexpr uint32_t CREATE_ALWAYS = 2;
constexpr uint32_t OPEN_EXISTING = 3;
constexpr uint32_t OPEN_ALWAYS = 4;
constexpr uint32_t TRUNCATE_EXISTING = 5;
// Flags and attributes. FILE_FLAG_NO_BUFFERING and FILE_FLAG_WRITE_THROUGH
// are accepted; the page cache serves both. FILE_FLAG_OPEN_REPARSE_POINT
// refuses to follow a symbolic link in the last component.
constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr uint32_t FILE_FLAG_OVERLAPPED = 0x40000000u;
constexpr uint32_t FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr uint32_t FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
// Move methods of SetFilePointerEx.
constexpr uint32_t FILE_BEGIN = 0;
constexpr uint32_t FILE_CURRENT = 1;
constexpr uint32_t FILE_END = 2;

// Error numbers of these calls beyond common/status.h.
constexpr uint32_t ERROR_IO_DEVICE = 1117;
constexpr uint32_t ERROR_OPERATION_ABORTED = 995;
constexpr uint32_t ERROR_IO_INCOMPLETE = 996;
constexpr uint32_t ERROR_IO_PENDING = 997;
constexpr uint32_t ERROR_DIR_NOT_EMPTY = 145;
// The last error of a call whose file system has gone away (the engine's
// code for a dead staging store).
constexpr uint32_t kFileSystemGone = 0xE0000002u;

// The record of one overlapped operation. Internal holds the status (a
// Windows error number, kStatusPending while the operation runs) and
// InternalHigh the bytes transferred.
struct OVERLAPPED {
  uintptr_t Internal = 0;
  uintptr_t InternalHigh = 0;
  uint32_t Offset = 0;
  uint32_t OffsetHigh = 0;
  HANDLE hEvent = nullptr;
};
constexpr uintptr_t kStatusPending = 0x103;

inline void SetOverlappedOffset(OVERLAPPED* ov, uint64_t offset) {
  ov->Offset = static_cast<uint32_t>(offset);
  ov->OffsetHigh = static_cast<uint32_t>(offset >> 32);
}

// The POSIX path of a Windows-style path; empty (and the thread's last error
// ERROR_INVALID_NAME) when it is refused.
std::string PosixPath(wview windows_path);

// ---- files ----------------------------------------------------------------
// CreateFileW. `security` and `template_file` must be null. New files get
// mode 0600 and directories are never opened. INVALID_HANDLE_VALUE on
// failure, with the thread's last error (ERROR_FILE_EXISTS for CREATE_NEW on
// an existing file, ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND,
// ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_INVALID_NAME...).
// OPEN_ALWAYS and CREATE_ALWAYS set ERROR_ALREADY_EXISTS when the file was
// there (and 0 when they created it), as on Windows.
HANDLE CreateFileW(const wchar* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                   uint32_t flags, HANDLE template_file);
// ReadFile / WriteFile. Without an OVERLAPPED record they use and advance
// the handle's file pointer and complete before returning; a read at the end
// answers true with 0 bytes. With one, see the header comment; `done` may be
// null then. A handle needs the access right of the call (else
// ERROR_ACCESS_DENIED).
bool ReadFile(HANDLE file, void* buffer, uint32_t size, uint32_t* done, OVERLAPPED* ov);
bool WriteFile(HANDLE file, const void* buffer, uint32_t size, uint32_t* done, OVERLAPPED* ov);
// A positional write of all `size` bytes at `offset`, made by the calling
// thread before it returns (after the file's queued overlapped writes have
// completed); the file pointer is not moved. Works on any handle with write
// access.
bool WriteFileAt(HANDLE file, const void* buffer, uint32_t size, uint64_t offset, uint32_t* done);
// The result of an overlapped operation: with `wait` it waits for the
// operation to complete; without, a running operation answers false with
// ERROR_IO_INCOMPLETE. A failed operation answers false with its error
// number; `done` receives the bytes transferred either way.
bool GetOverlappedResult(HANDLE file, OVERLAPPED* ov, uint32_t* done, bool wait);
bool SetFilePointerEx(HANDLE file, int64_t distance, int64_t* new_position, uint32_t method);
bool GetFileSizeEx(HANDLE file, int64_t* size);
// Sets the end of the file at the file pointer (growing it leaves a hole).
bool SetEndOfFile(HANDLE file);
bool FlushFileBuffers(HANDLE file);
// Closes a file (after its queued writes have completed) or an event.
bool CloseHandle(HANDLE handle);

bool DeleteFileW(const wchar* path);
// Creates one directory (mode 0700); ERROR_ALREADY_EXISTS when it is there.
bool CreateDirectoryW(const wchar* path, void* security);
// Creates the directory and any missing parents; true when it exists after.
bool CreateDirectoryTree(const wchar* path);
// True when the path names an existing directory.
bool DirectoryExists(const wchar* path);
// The bytes free to the caller, the total size and the bytes free of the
// file system that holds `directory`.
bool GetDiskFreeSpaceExW(const wchar* directory, uint64_t* free_to_caller, uint64_t* total, uint64_t* total_free);

// ---- events ----------------------------------------------------------------
// CreateEventW (unnamed only: a name gives ERROR_NOT_SUPPORTED).
HANDLE CreateEventW(void* security, bool manual_reset, bool initial_state, const wchar* name);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
// Waits for an event (protocol milliseconds, scaled by the clock).
WaitResult WaitForSingleObject(HANDLE event, uint32_t ms);

// ---- faults, for tests ------------------------------------------------------
// Every write to a file whose POSIX path ends with `path_suffix` (all files
// when empty) fails with `error` (a Windows error number or kFileSystemGone)
// after writing nothing, or, with `error` 0, writes `short_by` bytes fewer
// than asked and reports success with the short count. `count` limits the
// number of writes it applies to (-1: all). One fault at a time.
void InjectWriteFault(const std::string& path_suffix, uint32_t error, int count = -1, uint32_t short_by = 0);
void ClearWriteFaults();

}  // namespace platform
