// The engine's staging object: streams with their files and segments, the
// bookkeeping that keeps them across objects, the stored descriptor blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "engine/pellcore/engine_side.h"
#include "platform/file.h"
#include "platform/lasterror.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using platform::HANDLE;

// Gives each test a temporary root and an image path one level below it. The image directory is
// not made here: creating the staging object makes it, and opening before that fails. The level
// between also lets a test see whether a file got out of the image into the root.
class StagingObject : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTempDir("pdihelper");
    dir_ = text::FromUtf8(root_ + "/image");
  }
  void TearDown() override {
    // Free space and the overlapped requirement are settings of the engine, not of one pdiHelper,
    // so they would carry over into later tests.
    pellcore::ClearStagingFreeSpace();
    pellcore::SetStagingRequiresOverlapped(false);
    std::filesystem::remove_all(root_);
  }
  static STREAM_INFO Header(uint32_t id, uint64_t size) {
    STREAM_INFO h{};
    h.id = id;
    h.size = size;
    return h;
  }
  // Works whether the write completes at once or is queued. On an overlapped handle a false return
  // with ERROR_IO_PENDING is no failure; the byte count then comes from GetOverlappedResult, which
  // waits. The record and the buffer have to outlive that wait.
  static void Write(HANDLE h, const std::vector<uint8_t>& bytes, uint64_t offset) {
    platform::OVERLAPPED ov;
    platform::SetOverlappedOffset(&ov, offset);
    uint32_t n = 0;
    if (!platform::WriteFile(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &n, &ov)) {
      ASSERT_EQ(platform::GetLastError(), platform::ERROR_IO_PENDING);
      ASSERT_TRUE(platform::GetOverlappedResult(h, &ov, &n, true));
    }
    ASSERT_EQ(n, bytes.size());
  }
  // Every byte of the next stream, read back as a file system replays it.
  static std::vector<uint8_t> Replay(pdiHelper& p, uint64_t* offset, STREAM_INFO* hdr, int32_t* st) {
    // The offset is both input and output: each call moves it past the stream it read, so repeated
    // calls give the streams in order. The status is handed back separately because an empty
    // result alone does not tell an empty stream from the end.
    std::vector<uint8_t> out;
    HANDLE file;
    uint32_t segmented = 0;
    uint64_t stored = 0;
    wstr name;
    *st = p.GetNextStream(*offset, hdr, &name, &file, &segmented, offset, &stored);
    if (*st != status::kOk) return out;
    if (!segmented) {
      out.resize(stored);
      uint32_t n = 0;
      platform::ReadFile(file, out.data(), static_cast<uint32_t>(stored), &n, nullptr);
      // Cuts the buffer to the bytes really read, so a short read shows up as a difference instead
      // of as trailing zeros.
      out.resize(n);
      return out;
    }
    // The cursor starts at 0 and is moved on by each call. Every segment comes with its own file
    // handle and file offset, so one stream can be gathered from several files.
    uint64_t cursor = 0, size = 0, at = 0;
    uint32_t hole = 0;
    HANDLE f;
    while (p.GetNextStreamSeg(&cursor, &size, &hole, &at, &f) == status::kOk) {
      // The part starts as zeros, which is already the content of a hole; no file is read for one.
      std::vector<uint8_t> part(size, 0);
      if (!hole) {
        platform::OVERLAPPED ov;
        platform::SetOverlappedOffset(&ov, at);
        uint32_t n = 0;
        platform::ReadFile(f, part.data(), static_cast<uint32_t>(size), &n, &ov);
      }
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
  std::string root_;
  wstr dir_;
};

TEST_F(StagingObject, StreamsAndTheirSegmentsComeBackAfterReopening) {
  std::vector<uint8_t> named(5000, 0x11), a(8192, 0xA1), b(8192, 0xB2);
  {
    // The scope ends the writing object before the image is opened again, so what follows is read
    // from the stored bookkeeping.
    pdiHelper p(dir_.c_str(), 1);
    ASSERT_EQ(p.CreateNewPdi('0', u"\\\\SQL\\WSS_Content", 0), status::kOk);
    // A named stream written in one piece.
    HANDLE h;
    STREAM_INFO spdt = Header(StreamId("SPDT"), named.size());
    ASSERT_EQ(p.AddStream(&spdt, 0, nullptr, &h, 0, u"sps_table_info.txt", 0), status::kOk);
    uint32_t n = 0;
    ASSERT_TRUE(platform::WriteFile(h, named.data(), 5000, &n, nullptr));
    ASSERT_EQ(p.CloseStream(h, 0), status::kOk);
    // A stream in segments over two files, with a hole between.
    STREAM_INFO gmpd = Header(StreamId("GMPD"), 3 * 8192);
    HANDLE f1, f2;
    ASSERT_EQ(p.AddStream(&gmpd, 0, nullptr, &f1, 1, u"db.MDF", 1), status::kOk);
    // The place in the file is independent of the place in the stream: these bytes lie at 40,960
    // in the file but are the stream's first 8,192. The segment added next records that link.
    Write(f1, a, 40960);
    ASSERT_EQ(p.AddStreamSeg(8192, 0, 40960, f1), status::kOk);
    // A segment with the hole flag takes up 8,192 bytes of the stream and has no data in the file.
    ASSERT_EQ(p.AddStreamSeg(8192, 1, 0, f1), status::kOk);
    // Joining passes no header, since the stream already has one; f1 says which stream the second
    // file belongs to. Its segments follow those of f1, and f1 is still open at this point.
    ASSERT_EQ(p.AddStream(nullptr, kPdiStreamJoin, nullptr, &f2, 1, u"db_2.NDF", 1, f1), status::kOk);
    Write(f2, b, 0);
    ASSERT_EQ(p.AddStreamSeg(8192, 0, 0, f2), status::kOk);
    ASSERT_EQ(p.CloseStream(f1, 0), status::kOk);
    ASSERT_EQ(p.CloseStream(f2, 0), status::kOk);
  }

  pdiHelper p(dir_.c_str(), 1);
  ASSERT_EQ(p.OpenExisting(1), status::kOk);
  uint32_t os_id = 0;
  wstr device;
  EXPECT_EQ(p.FindNext(kPdiEntryOsId, &os_id, uint64_t{0}, static_cast<uint64_t*>(nullptr), 0), status::kOk);
  EXPECT_EQ(os_id, uint32_t('0'));
  EXPECT_EQ(p.FindNext(kPdiEntryDeviceName, &device, 0, nullptr, 0), status::kOk);
  EXPECT_EQ(device, u"\\\\SQL\\WSS_Content");
  // Entry 2 names every named file once.
  std::vector<wstr> names;
  // The call stores the position of the entry it found, and the next search starts one past it;
  // starting at the same position would find the same name again.
  for (uint64_t start = 0, pos = 0;; start = pos + 1) {
    wstr n;
    if (p.FindNext(kPdiEntryStreamName, &n, start, &pos, 0) != status::kOk) break;
    names.push_back(n);
  }
  EXPECT_EQ(names, (std::vector<wstr>{u"sps_table_info.txt", u"db.MDF", u"db_2.NDF"}));

  uint64_t offset = 0;
  STREAM_INFO hdr{};
  int32_t st = 0;
  EXPECT_EQ(Replay(p, &offset, &hdr, &st), named);
  EXPECT_EQ(hdr.id, StreamId("SPDT"));
  std::vector<uint8_t> expect = a;
  // The replayed hole has to stand between the two blocks as 8,192 zeros, or b would come too
  // early in the stream.
  expect.insert(expect.end(), 8192, 0);
  expect.insert(expect.end(), b.begin(), b.end());
  EXPECT_EQ(Replay(p, &offset, &hdr, &st), expect);
  EXPECT_EQ(hdr.id, StreamId("GMPD"));
  // A third call goes past the last stream, and kFsNotFound is how the end is told.
  Replay(p, &offset, &hdr, &st);
  EXPECT_EQ(st, kFsNotFound);
}

TEST_F(StagingObject, NamesThatLeaveTheDirectoryAreRefused) {
  pdiHelper p(dir_.c_str(), 1);
  ASSERT_EQ(p.CreateNewPdi('G', u"x", 0), status::kOk);
  STREAM_INFO h = Header(StreamId("STAN"), 10);
  // The names cover separate rules: parent steps, absolute paths, both separators, a drive, a
  // colon, a control character and the staging object's own record names, which are matched
  // without regard to case.
  for (const char16_t* bad : {u"..\\x", u"/etc/x", u"a/b", u"..", u".", u"C:x", u"name:stream", u"tab\tname",
                              u"staging.pdi", u"STAGING.PDI.D"}) {
    HANDLE f;
    EXPECT_EQ(p.AddStream(&h, 0, nullptr, &f, 0, bad, 0), status::kStreamNameInvalid) << text::ToUtf8(bad);
    // The handle is not initialised by the test, so the refused call itself has to set it to the
    // invalid value.
    EXPECT_EQ(f, platform::INVALID_HANDLE_VALUE);
  }
  EXPECT_FALSE(testsupport::FileExists(root_ + "/x"));
  // An unnamed stream is kept by the staging object itself.
  HANDLE f;
  ASSERT_EQ(p.AddStream(&h, 0, nullptr, &f, 0, nullptr, 0), status::kOk);
  EXPECT_EQ(p.CloseStream(f, 0), status::kOk);
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/image/staging.pdi.d"));
}

TEST_F(StagingObject, EngineSettingsRefuseSpaceAndAskForOverlappedWrites) {
  pdiHelper p(dir_.c_str(), 1);
  ASSERT_EQ(p.CreateNewPdi('G', u"x", 0), status::kOk);
  EXPECT_EQ(p.CheckDiskSpace(1 << 20, 0), 0u);
  pellcore::SetStagingFreeSpace(1000);
  // The limit is inclusive: 1000 bytes fit into 1000 free, 1001 do not. A result of 0 means there
  // is enough space.
  EXPECT_EQ(p.CheckDiskSpace(1000, 0), 0u);
  EXPECT_NE(p.CheckDiskSpace(1001, 0), 0u);

  pellcore::SetStagingRequiresOverlapped(true);
  STREAM_INFO h = Header(StreamId("STAN"), 10);
  HANDLE f;
  // The last argument asks for an overlapped handle. The refusal comes before the file is created,
  // so the same name can be used right after with the flag set.
  EXPECT_EQ(p.AddStream(&h, 0, nullptr, &f, 0, u"a.bin", 0), status::kPdiNeedsOverlapped);
  EXPECT_FALSE(testsupport::FileExists(root_ + "/image/a.bin"));
  EXPECT_EQ(p.AddStream(&h, 0, nullptr, &f, 0, u"a.bin", 1), status::kOk);
  p.CloseStream(f, 0);
}

TEST_F(StagingObject, OpeningFailsForMissingOrDamagedImages) {
  {
    pdiHelper p(dir_.c_str(), 1);
    EXPECT_EQ(p.OpenExisting(1), status::FromWin32(status::win::kFileNotFound));
    pdiHelper drive(u"C:\\staging", 1);
    EXPECT_EQ(drive.CreateNewPdi('0', u"x", 0), status::FromWin32(status::win::kInvalidName));
  }
  {
    pdiHelper p(dir_.c_str(), 1);
    ASSERT_EQ(p.CreateNewPdi('0', u"x", 0), status::kOk);
    STREAM_INFO h = Header(StreamId("STAN"), 4);
    HANDLE f;
    ASSERT_EQ(p.AddStream(&h, 0, nullptr, &f, 0, u"a.bin", 0), status::kOk);
    ASSERT_EQ(p.CloseStream(f, 4), status::kOk);
  }
  std::string record = root_ + "/image/staging.pdi";
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(record);
  ASSERT_GT(bytes.size(), 64u);
  // Cut short; a stream record that is not one; one that claims more files
  // than it holds.
  std::string magic = "PSR1";
  auto at = std::search(bytes.begin(), bytes.end(), magic.begin(), magic.end()) - bytes.begin();
  // A failed search gives the size of the file as the position, so this also catches a missing
  // marker. It keeps the two patched bytes below inside the buffer as well.
  ASSERT_LT(static_cast<size_t>(at) + 64, bytes.size());
  for (int damage = 0; damage < 3; ++damage) {
    // Each round damages a fresh copy of the good record, so just one fault is present at a time.
    std::vector<uint8_t> bad = bytes;
    if (damage == 0) bad.resize(bad.size() - 7);
    if (damage == 1) bad[at] = 'X';
    // The count is little-endian and this is its highest byte, which turns 1 into 0x7F000001.
    if (damage == 2) bad[at + 51] = 0x7F;  // file count 0x7F000001
    // The stream is a temporary and is closed at the end of this statement, so the damaged bytes
    // are on disk before the image is opened.
    std::ofstream(record, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bad.data()),
                                                                    static_cast<std::streamsize>(bad.size()));
    pdiHelper p(dir_.c_str(), 1);
    EXPECT_NE(p.OpenExisting(1), status::kOk) << "damage " << damage;
    EXPECT_FALSE(p.IsOpen());
  }
}

TEST_F(StagingObject, FindExistingLooksInTheSubdirectories) {
  wstr inner = dir_ + u"/job42";
  {
    pdiHelper p(inner.c_str(), 1);
    ASSERT_EQ(p.CreateNewPdi('0', u"x", 0), status::kOk);
  }
  pdiHelper p(dir_.c_str(), 1);
  // Opening looks just in the directory it was given; searching one level down is left to
  // FindExisting.
  EXPECT_NE(p.OpenExisting(1), status::kOk);
  wstr found;
  ASSERT_EQ(p.FindExisting(dir_.c_str(), &found), status::kOk);
  // The found path is joined with a backslash, even though the directory was given with forward
  // slashes.
  EXPECT_EQ(found, dir_ + u"\\job42");
  EXPECT_TRUE(p.IsOpen());
}

TEST_F(StagingObject, StoredBlocksFormATreeOfDirectories) {
  auto block = [](uint8_t kind, const char16_t* name) {
    host::Block b = host::NewBlock();
    b->blkType = kind;
    FS_SetupOSPathOrNameInDBLK(nullptr, b.get(), name, static_cast<uint16_t>((text::Length(name) + 1) * 2), 0);
    return b;
  };
  {
    pdiHelper p(dir_.c_str(), 1);
    ASSERT_EQ(p.CreateNewPdi('0', u"x", 0), status::kOk);
    const std::pair<uint8_t, const char16_t*> blocks[] = {
        {kBlkVolume, u"VOL"}, {kBlkFile, u"top.txt"}, {kBlkDirectory, u"a"},  {kBlkFile, u"a1.txt"},
        {kBlkDirectory, u"a\\b"}, {kBlkFile, u"b1.txt"}, {kBlkDirectory, u"c"},
    };
    // Blocks are numbered from 1 in the order they are stored: VOL 1, top.txt 2, a 3, a1.txt 4,
    // a\b 5, b1.txt 6, c 7. The offsets checked below are these numbers.
    uint32_t expected = 1;
    for (auto [kind, name] : blocks) {
      host::Block b = block(kind, name);
      ASSERT_EQ(p.AddDBLK(nullptr, b.get()), status::kOk);
      EXPECT_EQ(b->stagingOffset, expected++);
      FS_ReleaseOSPathOrNameInDBLK(nullptr, b.get());
    }
  }
  pdiHelper p(dir_.c_str(), 1);
  ASSERT_EQ(p.OpenExisting(1), status::kOk);
  uint64_t a = 0, ab = 0, root = 0;
  // Case is ignored and a leading backslash is optional. The sizes count the terminator here, (2 +
  // 1) * 2 = 6 for \A.
  ASSERT_EQ(p.ChangeDir(u"\\A", 6, &a), status::kOk);
  ASSERT_EQ(p.ChangeDir(u"a\\B", 8, &ab), status::kOk);
  ASSERT_EQ(p.ChangeDir(u"\\", 4, &root), status::kOk);
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(ab, 5u);
  EXPECT_EQ(root, 1u);
  EXPECT_EQ(p.ChangeDir(u"missing", 14, &a), kFsNotFound);

  std::vector<std::u16string> seen;
  host::Block b = host::NewBlock();
  // Starts at a's own number and gives that block first. The call moves the offset on through the
  // blocks in stored order, whatever their depth, and fails after the last one.
  for (uint64_t off = 3; p.GetNextDBLK(nullptr, b.get(), &off) == status::kOk;) {
    seen.push_back(text::FromPtr(b->osInfo ? b->osInfo->name : nullptr));
    FS_ReleaseOSPathOrNameInDBLK(nullptr, b.get());
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"a", u"a1.txt", u"a\\b", u"b1.txt", u"c"}));

  // The second argument is the child found before, 0 for the first. From a (3) the search skips
  // a\b (5), which is a child of a, and gives c (7). A result of 0 means no more children and
  // cannot be mistaken for a block, as the numbers start at 1.
  EXPECT_EQ(p.GetNextChildDirOffset(root, 0), 3u);  // a
  EXPECT_EQ(p.GetNextChildDirOffset(root, 3), 7u);  // c
  EXPECT_EQ(p.GetNextChildDirOffset(root, 7), 0u);
  EXPECT_EQ(p.GetNextChildDirOffset(3, 0), 5u);  // a\b
  EXPECT_EQ(p.GetNextChildDirOffset(5, 0), 0u);
}

}  // namespace
