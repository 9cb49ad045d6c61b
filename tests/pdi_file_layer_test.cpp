// The file layer under the staging writer: Windows-style paths, share modes,
// positional, sparse and overlapped writes, and their errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/status.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/lasterror.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using namespace platform;
namespace win = status::win;

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::MakeTempDir("filelayer"); }
  void TearDown() override {
    ClearWriteFaults();
    std::filesystem::remove_all(dir_);
  }
  std::u16string Wide(const std::string& name) const { return text::FromUtf8(dir_ + "/" + name); }
  HANDLE Open(const std::string& name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags = 0) {
    return CreateFileW(Wide(name).c_str(), access, share, nullptr, disposition, flags, nullptr);
  }
  std::string dir_;
};

TEST(FilePaths, WindowsFormsBecomePosixPaths) {
  struct Case {
    std::u16string in;
    std::string out;  // empty: refused
  } cases[] = {
      {u"\\\\?\\/tmp/img\\PageFileMap0001.bin", "/tmp/img/PageFileMap0001.bin"},
      {u"\\\\?\\UNC\\server\\share\\x", "//server/share/x"},
      {u"\\\\server\\share\\x", "//server/share/x"},
      {u"\\\\.\\/dev/zero", "/dev/zero"},
      {u"/tmp\\a\\b", "/tmp/a/b"},
      {u"relative\\name", "relative/name"},
      {u"C:\\staging", ""},
      {u"c:x", ""},
      {u"\\\\?\\D:\\x", ""},
      {u"", ""},
      {std::u16string(u"/tmp/a\0b", 8), ""},
      {u"/tmp/\xD800", ""},  // a lone surrogate has no UTF-8 form
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(PosixPath(c.in), c.out) << text::ToUtf8(c.in);
    if (c.out.empty()) {
      EXPECT_EQ(GetLastError(), win::kInvalidName);
    }
  }
}

TEST_F(FileLayer, ShareModesFollowTheWindowsRules) {
  struct Case {
    uint32_t access1, share1, access2, share2;
    bool second_opens;
  } cases[] = {
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, false},  // second writer
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},    // a reader
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // reader denies the writer
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},  // writer the reader denies
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE,
       FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
  };
  for (const Case& c : cases) {
    HANDLE a = Open("shared.bin", c.access1, c.share1, OPEN_ALWAYS);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    HANDLE b = Open("shared.bin", c.access2, c.share2, OPEN_EXISTING);
    EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second_opens) << c.access1 << "/" << c.share1 << " then " << c.access2
                                                         << "/" << c.share2;
    if (b == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), win::kSharingViolation);
    } else {
      CloseHandle(b);
    }
    CloseHandle(a);
  }
  // Once the first handle is closed, a second writer opens.
  HANDLE w = Open("shared.bin", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(w, INVALID_HANDLE_VALUE);
  CloseHandle(w);
}

TEST_F(FileLayer, DispositionsAndTheirErrors) {
  HANDLE h = Open("a.bin", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  uint32_t n = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  CloseHandle(h);

  EXPECT_EQ(Open("a.bin", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), win::kFileExists);
  EXPECT_EQ(Open("missing.bin", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), win::kFileNotFound);
  EXPECT_EQ(Open("nodir/x.bin", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), win::kPathNotFound);

  h = Open("a.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  EXPECT_EQ(GetLastError(), win::kAlreadyExists);
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 3);  // OPEN_ALWAYS keeps the bytes
  CloseHandle(h);
  h = Open("a.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 0);  // CREATE_ALWAYS empties the file
  CloseHandle(h);

  // A closed handle is refused, never reused.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), win::kInvalidHandle);
  EXPECT_FALSE(CloseHandle(h));

  // A symbolic link is not followed when the caller says so.
  std::filesystem::create_symlink(dir_ + "/a.bin", dir_ + "/link.bin");
  EXPECT_EQ(Open("link.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT),
            INVALID_HANDLE_VALUE);
}

TEST_F(FileLayer, PositionalWritesLeaveHolesThatReadAsZeros) {
  HANDLE h = Open("sparse.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<uint8_t> block(4096, 0x5A);
  OVERLAPPED ov;
  SetOverlappedOffset(&ov, uint64_t{6} << 30);  // 6 GiB: past any 32-bit offset
  uint32_t n = 0;
  ASSERT_TRUE(WriteFile(h, block.data(), 4096, &n, &ov));  // a plain handle completes at once
  EXPECT_EQ(n, 4096u);
  int64_t size = 0;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, (int64_t{6} << 30) + 4096);

  std::vector<uint8_t> got(4096, 1);
  OVERLAPPED at0;
  ASSERT_TRUE(ReadFile(h, got.data(), 4096, &n, &at0));
  EXPECT_EQ(got, std::vector<uint8_t>(4096, 0));
  OVERLAPPED at6;
  SetOverlappedOffset(&at6, uint64_t{6} << 30);
  ASSERT_TRUE(ReadFile(h, got.data(), 4096, &n, &at6));
  EXPECT_EQ(got, block);
  CloseHandle(h);
}

TEST_F(FileLayer, OverlappedWritesCompleteInOrderAndSignalTheirEvent) {
  HANDLE h = Open("ovl.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_FLAG_OVERLAPPED);
  HANDLE ev = CreateEventW(nullptr, true, false, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_NE(ev, nullptr);
  std::vector<std::vector<uint8_t>> blocks;
  for (int i = 0; i < 3; ++i) blocks.emplace_back(65536, static_cast<uint8_t>(i + 1));
  // Written out of order, each completed before the next: the first extends
  // the file and completes at once; the others lie inside it and are queued.
  for (int i = 2; i >= 0; --i) {
    OVERLAPPED ov;
    ov.hEvent = ev;
    SetOverlappedOffset(&ov, uint64_t(i) * 65536);
    uint32_t at_once = 0;
    if (i == 2) {
      EXPECT_TRUE(WriteFile(h, blocks[i].data(), 65536, &at_once, &ov));
      EXPECT_EQ(at_once, 65536u);
    } else {
      EXPECT_FALSE(WriteFile(h, blocks[i].data(), 65536, &at_once, &ov));
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    EXPECT_EQ(WaitForSingleObject(ev, kInfinite), WaitResult::kSignaled);
    uint32_t done = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &ov, &done, true));
    EXPECT_EQ(done, 65536u);
  }
  // With a write pending, a write past the end is queued behind it.
  OVERLAPPED first, second;
  SetOverlappedOffset(&first, 0);
  SetOverlappedOffset(&second, 3 * 65536);
  EXPECT_FALSE(WriteFile(h, blocks[0].data(), 65536, nullptr, &first));
  bool second_at_once = WriteFile(h, blocks[1].data(), 65536, nullptr, &second);
  uint32_t done = 0;
  EXPECT_TRUE(GetOverlappedResult(h, &first, &done, true));
  if (!second_at_once) {
    EXPECT_TRUE(GetOverlappedResult(h, &second, &done, true));
  }
  EXPECT_EQ(done, 65536u);
  CloseHandle(h);
  CloseHandle(ev);
  std::vector<uint8_t> all = testsupport::ReadFileBytes(dir_ + "/ovl.bin");
  ASSERT_EQ(all.size(), 4u * 65536);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i * 65536], i + 1);
  EXPECT_EQ(all[3 * 65536], 2);
}

TEST_F(FileLayer, FailedAndShortWritesAreReported) {
  HANDLE h = Open("fault.bin", GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, FILE_FLAG_OVERLAPPED);
  std::vector<uint8_t> block(65536, 7);
  uint32_t done = 1;
  // A write that extends the file fails at once, and its record says so.
  InjectWriteFault("fault.bin", win::kDiskFull, 1);
  OVERLAPPED ov;
  EXPECT_FALSE(WriteFile(h, block.data(), 65536, &done, &ov));
  EXPECT_EQ(GetLastError(), win::kDiskFull);
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &done, true));
  EXPECT_EQ(GetLastError(), win::kDiskFull);
  EXPECT_EQ(done, 0u);
  // A short write that extends the file completes at once with its count.
  InjectWriteFault("fault.bin", 0, 1, 100);
  OVERLAPPED ov2;
  EXPECT_TRUE(WriteFile(h, block.data(), 65536, &done, &ov2));
  EXPECT_EQ(done, 65436u);
  // Inside the file a write is queued: its failure and its short count
  // arrive at completion.
  InjectWriteFault("fault.bin", win::kDiskFull, 1);
  OVERLAPPED ov3;
  EXPECT_FALSE(WriteFile(h, block.data(), 4096, nullptr, &ov3));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_FALSE(GetOverlappedResult(h, &ov3, &done, true));
  EXPECT_EQ(GetLastError(), win::kDiskFull);
  InjectWriteFault("fault.bin", 0, 1, 100);
  OVERLAPPED ov4;
  EXPECT_FALSE(WriteFile(h, block.data(), 4096, nullptr, &ov4));
  EXPECT_TRUE(GetOverlappedResult(h, &ov4, &done, true));
  EXPECT_EQ(done, 3996u);
  // A synchronous write gives the error at once.
  InjectWriteFault("fault.bin", kFileSystemGone, 1);
  EXPECT_FALSE(WriteFile(h, block.data(), 10, &done, nullptr));
  EXPECT_EQ(GetLastError(), kFileSystemGone);
  CloseHandle(h);
}

}  // namespace
