#pragma once
// Named kernel objects of this machine (semaphores, file mappings) live as
// POSIX shared-memory objects. Every object is created exclusively and is
// readable and writable only by its creating user (0600); an object that
// exists already, belongs to someone else or is open to others is refused, so
// another local user can neither pre-create nor read nor forge one.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/wtext.h"

namespace platform::ipc {

// The POSIX name ("/" and the UTF-8 text) of a named object. False (last
// error ERROR_INVALID_NAME or ERROR_FILENAME_EXCED_RANGE) for an empty name,
// one holding a slash, backslash or NUL, or one longer than 200 bytes.
bool PosixObjectName(wview name, std::string* out);

// Creates a new object of `size` bytes, exclusively and private to the user.
// Returns its descriptor, or -1 with the thread's last error set
// (ERROR_ALREADY_EXISTS when the name is taken).
int CreatePrivateObject(const std::string& posix_name, size_t size);

// Opens an existing object for reading and writing when it is a regular
// object of the current user, closed to group and others, of at least
// `min_size` bytes. Returns its descriptor, or -1 with the last error set
// (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE).
int OpenPrivateObject(const std::string& posix_name, size_t min_size);

// True when an open file is a regular file of the current user, closed to
// group and others, of at least `min_size` bytes; else sets the last error.
bool IsPrivateFile(int fd, uint64_t min_size);

// Removes the name of an object (the object lives on while it is mapped).
void RemoveObjectName(const std::string& posix_name);

}  // namespace platform::ipc
