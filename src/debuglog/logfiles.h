#pragma once
// The file operations of the debug log and its size-limit modes, with the
// Windows error numbers of their failures in the thread's last error.
#include <cstdint>
#include <cstdio>

#include "common/wtext.h"

namespace debuglog::files {

// Deletes a file.
bool DeleteFileW(wview path);
// Moves a file; fails with ERROR_ALREADY_EXISTS when `to` exists, never
// replacing it.
bool MoveFileW(wview from, wview to);
// Creates one directory; an existing one is no error here.
bool CreateDirectoryW(wview path);
bool Exists(wview path);
// The size of the file at `path`; false when it cannot be read.
bool SizeOf(wview path, uint64_t* size);
// Opens for appending (the log's "a+" with commit on every flush).
FILE* OpenAppend(wview path);
// Flushes a stream and commits it to the disk.
bool FlushCommit(FILE* f);

// The Windows error number for an errno value.
uint32_t FromErrno(int e);

}  // namespace debuglog::files
