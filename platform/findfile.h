#pragma once
// Enumerating files by a wildcard pattern (FindFirstFileW / FindNextFileW),
// with the Windows path forms the farm's servers are reached by:
//
//   "\\SERVER\SHARE\rest"  the share of a server: <shares>/SERVER/SHARE/rest
//   "X:\rest"             this machine's drive:  <shares>/<this machine>/X$/rest
//
// <shares> is the folder named by MORVADINE_SHARES_DIR (read at every call;
// default /var/lib/morvadine/shares): each machine is a folder of its name,
// each of its shares a folder below (administrative shares are "C$", "D$"...).
// Any other path, and any path with a "." or ".." component, is refused
// (ERROR_INVALID_NAME), so a search never leaves the share it names.
//
// The last component may hold the wildcards '*' and '?'; names match without
// regard to case, as on the original platform. "." and ".." are never
// reported. A search that matches nothing answers INVALID_HANDLE_VALUE with
// ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when the folder is missing).
#include <cstdint>
#include <string>

#include "common/wtext.h"
#include "platform/file.h"

namespace platform {

constexpr uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr size_t kMaxFindName = 260;

struct WIN32_FIND_DATAW {
  uint32_t dwFileAttributes;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  wchar cFileName[kMaxFindName];
};

// INVALID_HANDLE_VALUE and the thread's last error when nothing matches.
HANDLE FindFirstFileW(const wchar* pattern, WIN32_FIND_DATAW* data);
// False with ERROR_NO_MORE_FILES at the end.
bool FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
bool FindClose(HANDLE find);

// The folder of a Windows share path or drive path (see above); empty when
// refused.
std::string SharePath(wview windows_path);
// The folder of the shares.
std::string SharesDirectory();

constexpr uint32_t ERROR_NO_MORE_FILES = 18;

}  // namespace platform
