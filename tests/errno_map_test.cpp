// The one errno table of platform/errno_map.h and the exceptions of the
// calls that answer otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/status.h"
#include "platform/errno_map.h"
#include "platform/file.h"
#include "platform/lasterror.h"

namespace {

// Compares the errno mapping with a list of Windows error numbers, then checks one call that
// departs from it: creating a file that exists.
TEST(ErrnoMap, TableAnswersTheWindowsNumbers) {
  struct Case {
    int e;
    uint32_t win;
  };
  // Several errno values may share one number, as EACCES and EISDIR share 5, so the mapping cannot
  // be reversed.
  const Case cases[] = {{0, 0},          {ENOENT, 2},        {ENOTDIR, 3},     {EMFILE, 4},   {EACCES, 5},
                        {EISDIR, 5},     {EBADF, 6},         {ENOMEM, 8},      {EAGAIN, 32},  {EINVAL, 87},
                        {ENOSPC, 112},   {ELOOP, 123},       {ENOTEMPTY, 145}, {EEXIST, 183}, {ENAMETOOLONG, 206},
                        {EINTR, 995},    {EIO, 1117},        {ETIMEDOUT, 1460},
                        {ESTALE, platform::kFileSystemGone}, {EXDEV, 31}};
  for (const Case& c : cases) EXPECT_EQ(platform::WinErrorFromErrno(c.e), c.win) << "errno " << c.e;
}

// The table gives 183 for EEXIST, but CREATE_NEW must answer kFileExists instead.
TEST(ErrnoMap, CreatingAnExistingFileAnswersFileExists) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, and the process id keeps parallel runs apart.
  const std::filesystem::path dir =
      std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("errno_map_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::u16string path = text::FromUtf8((dir / "f").string());
  platform::HANDLE h = platform::CreateFileW(path.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, platform::INVALID_HANDLE_VALUE);
  // Closed first, so the second call fails because the file exists and not because a handle opened
  // without sharing is still in use.
  platform::CloseHandle(h);
  EXPECT_EQ(platform::CreateFileW(path.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_NEW, 0, nullptr),
            platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), status::win::kFileExists);
  std::filesystem::remove_all(dir);
}

}  // namespace
