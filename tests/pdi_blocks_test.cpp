// The staging file system's walk over a staged image's objects, its
// descriptor blocks, the current directory and the volume details of a
// mounted image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/engine/dorvel.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "image/spspdi_blocks.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using testsupport::StagingJob;

// Builds a block whose name length is given in bytes with the terminator: (length + 1) * 2, so
// u"d" passes 4. The name is allocated into the block, so the caller has to release it once the
// block has been used.
host::Block NamedBlock(uint8_t kind, const char16_t* name) {
  host::Block b = host::NewBlock();
  b->blkType = kind;
  FS_SetupOSPathOrNameInDBLK(nullptr, b.get(), name, static_cast<uint16_t>((text::Length(name) + 1) * 2), 0);
  return b;
}

// A staged image of a volume, a directory with two files and a
// subdirectory, and a file in the subdirectory; a handle on it attached to
// restore (flag 2).
class StagedWalk : public ::testing::Test {
 protected:
  // Attaches twice. The first attach makes the image and is detached at once, so that a separate
  // pdiHelper can add blocks to it. That helper lives in an inner scope and is gone before the
  // second attach opens the same directory.
  void SetUp() override {
    ASSERT_EQ(job_.Attach(0x4), status::kOk);
    job_.handle().Detach();
    {
      pdiHelper p(text::FromUtf8(job_.dir()).c_str(), 1);
      ASSERT_EQ(p.OpenExisting(1), status::kOk);
      // The order is the tree: a file belongs to the last directory stored before it, so one.txt
      // and two.txt are in d and deep.txt is in d\sub. Directories carry their path from the root,
      // files just their own name. Moving an entry changes what the walks below expect.
      const std::pair<uint8_t, const char16_t*> blocks[] = {
          {kBlkVolume, u"VOL"},   {kBlkDirectory, u"d"}, {kBlkFile, u"one.txt"},
          {kBlkFile, u"two.txt"}, {kBlkDirectory, u"d\\sub"}, {kBlkFile, u"deep.txt"},
      };
      for (auto [kind, name] : blocks) {
        host::Block b = NamedBlock(kind, name);
        ASSERT_EQ(p.AddDBLK(nullptr, b.get()), status::kOk);
        FS_ReleaseOSPathOrNameInDBLK(nullptr, b.get());
      }
    }
    ASSERT_EQ(job_.Attach(0x2), status::kOk);
    hand_ = job_.handle().get();
  }
  // The mount base and the application volumes are process-wide, not part of the job, so they are
  // cleared here to keep one test's values out of the next.
  void TearDown() override {
    dorvel::SetMountPointBase(u"");
    dorvel::ClearAppVolumes();
  }
  // The name of each answer of find first, then find next, until two ends.
  std::vector<std::u16string> Walk() {
    std::vector<std::u16string> seen;
    host::Block b = host::NewBlock();
    int32_t st = SPS_PDI_FindFirstObj(hand_, b.get(), u"*", 0);
    // The first end closes the files and the next call goes on with the subdirectories, hence two
    // ends. The size limit stops a walk that would otherwise go round forever.
    for (int ends = 0; ends < 2 && seen.size() < 10; st = SPS_PDI_FindNextObj(hand_, b.get())) {
      if (st == status::kNoMoreObjects) {
        seen.push_back(u"<end>");
        ++ends;
        // The loop's step still runs after this, so the walk moves on past the end marker.
        continue;
      }
      EXPECT_EQ(st, status::kOk);
      if (st != status::kOk) break;
      seen.push_back(text::FromPtr(b->osInfo ? b->osInfo->name : nullptr));
      // The same block takes the next answer, so its name is released first.
      SPS_PDI_ReleaseBlk(hand_, b.get());
    }
    return seen;
  }

  StagingJob job_{"pdi-walk"};
  FSYS_HAND_STRUCT* hand_ = nullptr;
};

TEST_F(StagedWalk, FindNextGivesTheFilesThenTheSubdirectories) {
  // The size here is in bytes without the terminator: u"d" is 2, and u"d\\sub" further down is 10.
  ASSERT_EQ(SPS_PDI_ChangeDir(hand_, u"d", 2), status::kOk);
  EXPECT_EQ(Walk(), (std::vector<std::u16string>{u"one.txt", u"two.txt", u"<end>", u"d\\sub", u"<end>"}));
  // A directory without files answers its first subdirectory at once.
  ASSERT_EQ(SPS_PDI_ChangeDir(hand_, u"\\", 2), status::kOk);
  // Just the direct child d is listed; d\sub lies one level deeper and is left out. With no files
  // at the root, the end of the files is not reported before d, so both ends come after it.
  EXPECT_EQ(Walk(), (std::vector<std::u16string>{u"d", u"<end>", u"<end>"}));
  EXPECT_EQ(SPS_PDI_ChangeDir(hand_, u"nothere", 14), kFsNotFound);
}

TEST_F(StagedWalk, TheCurrentDirectoryBlockComesFromTheBookkeeping) {
  ASSERT_EQ(SPS_PDI_ChangeDir(hand_, u"d\\sub", 10), status::kOk);
  host::Block b = host::NewBlock();
  ASSERT_EQ(SPS_PDI_GetCurrentDDB(hand_, b.get()), status::kOk);
  EXPECT_EQ(b->blkType, kBlkDirectory);
  EXPECT_EQ(std::u16string(b->osInfo->name), u"d\\sub");
  // NamedBlock sets no date, so a valid one here was not supplied by the test.
  EXPECT_EQ(b->modifyDate.date_valid, 1);
  EXPECT_GE(b->modifyDate.year, 2024);
  _DATE_TIME got{};
  ASSERT_EQ(SPS_PDI_GetMdateDBLK(hand_, b.get(), &got), status::kOk);
  EXPECT_EQ(got.year, b->modifyDate.year);
  char16_t name[16];
  // Sizes are in bytes. Four is too small, and the failed call stores the size needed: five
  // characters and the terminator, 12. The second call passes that value back as the capacity.
  int16_t size = 4;
  EXPECT_EQ(SPS_PDI_ModName(hand_, 0, b.get(), name, &size), status::kBufferTooSmall);
  EXPECT_EQ(size, 12);
  ASSERT_EQ(SPS_PDI_ModName(hand_, 0, b.get(), name, &size), status::kOk);
  EXPECT_EQ(std::u16string(name), u"d\\sub");
  EXPECT_EQ(SPS_PDI_SizeofName(hand_, b.get(), 0), 12);
  SPS_PDI_ReleaseBlk(hand_, b.get());
  EXPECT_EQ(b->osInfo, nullptr);

  host::Block vol = host::NewBlock();
  vol->blkType = kBlkVolume;
  // The cast turns the unsigned literal into the negative int32_t that the function returns.
  EXPECT_EQ(SPS_PDI_ModName(hand_, 0, vol.get(), name, &size), static_cast<int32_t>(0xE000FE02));
  // Unlike ModName, this call leaves the size as it was passed when the buffer is too small: 2
  // goes in and 2 comes out, so it does not tell the caller how much to allocate.
  int16_t pathSize = 2;
  EXPECT_EQ(SPS_PDI_GetCurrentPath(hand_, name, &pathSize), status::kBufferTooSmall);
  EXPECT_EQ(pathSize, 2);
}

TEST_F(StagedWalk, TheVolumeBlockBecomesADirectoryInTheCatalogModes) {
  host::Block b = host::NewBlock();
  ASSERT_EQ(SPS_PDI_GetVolb(hand_, b.get()), status::kOk);
  EXPECT_EQ(b->blkType, kBlkVolume);
  SPS_PDI_ReleaseBlk(hand_, b.get());
  // The mode is read at the time of the call: the same attached handle gives another kind of block
  // without a new attach.
  job_.job().cfg()->catalogMode = 8;
  ASSERT_EQ(SPS_PDI_GetVolb(hand_, b.get()), status::kOk);
  EXPECT_EQ(b->blkType, kBlkDirectory);
  // The name is now that of the job's dle and no longer the stored VOL.
  EXPECT_EQ(std::u16string(b->osInfo->name), std::u16string(job_.dle()->name));
  uint32_t a1 = 0, a2 = 0;
  SPS_PDI_ModAttrib1DBLK(hand_, 0, b.get(), &a1);
  SPS_PDI_ModAttrib2DBLK(hand_, 0, b.get(), &a2);
  EXPECT_EQ(a1, 0x100000u);
  EXPECT_EQ(a2, 0x20000u);
  SPS_PDI_ReleaseBlk(hand_, b.get());
}

// Each step takes away one cause of failure, in the order the function meets them: catalog mode,
// mount base, volume index, feedback file, file contents. A step moved up would stop at an earlier
// error.
TEST_F(StagedWalk, VolumeDetailsReadTheMountedImagesTreeAndRefuseABadFeedbackFile) {
  VirtualVolumeInfo* info = nullptr;
  uint32_t length = 0;
  uint8_t* tree = nullptr;
  // No catalogs: nothing asked of the mounter (none is even configured).
  EXPECT_EQ(SPS_PDI_GetVirtualVolumeDetails(hand_, &info, &length, &tree), status::kNoMoreObjects);
  EXPECT_EQ(info, nullptr);

  job_.job().cfg()->catalogMode = 8;
  EXPECT_EQ(SPS_PDI_GetVirtualVolumeDetails(hand_, &info, &length, &tree), status::kBadParameter);  // no mounter
  const std::string base = testsupport::MakeTempDir("pdi-mount");
  dorvel::SetMountPointBase(text::FromUtf8(base));
  EXPECT_EQ(SPS_PDI_GetVirtualVolumeDetails(hand_, &info, &length, &tree), status::kBadParameter);  // index 0
  // The volume is registered under the dle's own name, which is how it is found. As the first one
  // it gets index 1, so the file read is feedback1.bin; its 4096 comes back as totalBytes.
  dorvel::AddAppVolume(job_.dle()->name, 4096);

  // Writes a little-endian 32-bit length and then the bytes. The claimed length is separate from
  // the real one so that a file can promise more than it holds.
  auto feedback = [&](uint32_t claimed, const std::string& bytes) {
    std::ofstream f(base + "/feedback1.bin", std::ios::binary | std::ios::trunc);
    const char word[4] = {static_cast<char>(claimed), static_cast<char>(claimed >> 8),
                          static_cast<char>(claimed >> 16), static_cast<char>(claimed >> 24)};
    f.write(word, 4);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  EXPECT_EQ(SPS_PDI_GetVirtualVolumeDetails(hand_, &info, &length, &tree), 2);  // ERROR_FILE_NOT_FOUND
  struct Bad {
    const char* what;
    uint32_t claimed;
    std::string bytes;
  } bad[] = {{"truncated", 10, "short"}, {"claims 4 GiB", 0xFFFFFFFFu, "tree"}};
  // The first file claims 10 bytes and holds 5, the second claims 4,294,967,295 and holds 4. Both
  // outputs must stay null, which leaves the caller nothing to free.
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.what);
    feedback(c.claimed, c.bytes);
    EXPECT_EQ(SPS_PDI_GetVirtualVolumeDetails(hand_, &info, &length, &tree), 38);  // ERROR_HANDLE_EOF
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(tree, nullptr);
  }
  {
    std::ofstream f(base + "/feedback1.bin", std::ios::binary | std::ios::trunc);
    f.write("\x01\x00", 2);  // not even a length word
  }
  EXPECT_EQ(SPS_PDI_GetVirtualVolumeDetails(hand_, &info, &length, &tree), 38);

  feedback(5, "trees");
  ASSERT_EQ(SPS_PDI_GetVirtualVolumeDetails(hand_, &info, &length, &tree), status::kOk);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tree), length), "trees");
  EXPECT_EQ(info->dleName, std::u16string(job_.dle()->name));
  EXPECT_EQ(info->totalBytes, 4096u);
  EXPECT_EQ(info->type[0], job_.dle()->os_id == '0' ? '0' : 'G');
  // The two results are released differently: the info object with delete, the tree buffer with
  // free.
  delete info;
  std::free(tree);
  std::filesystem::remove_all(base);
}

TEST(PdiBlocks, CreatedBlocksAndCopiesOwnTheirBuffers) {
  FSYS_HAND_STRUCT hand{};
  const uint8_t os[] = {1, 2, 3};
  const uint8_t extra[] = {9, 8};
  _DATE_TIME when{1, 2013, 1, 2, 3, 4, 5, 1};
  host::Block b = host::NewBlock();
  _CREATE_DBLK d{};
  d.dblk = b.get();
  d.name = u"f.mdf";
  // Five characters and the terminator make 12 bytes. The full name has the same size, so the name
  // is the whole path.
  d.nameSize = 12;
  d.fullNameSize = 12;
  d.attribValue = 1;
  d.count96 = 1;
  d.osInfo = os;
  d.osInfoSize = sizeof os;
  d.extInfo = extra;
  d.extInfoSize = sizeof extra;
  d.createDate = &when;
  d.objSize = 1234;
  ASSERT_EQ(SPS_PDI_CreateDBLK(&hand, kBlkFile, &d), 0);
  EXPECT_EQ(b->attribFlags, 8u | 2048u);
  EXPECT_EQ(b->createDate.year, 2013);
  EXPECT_EQ(SPS_PDI_GetDisplaySizeDBLK(&hand, b.get()), 1234u);
  EXPECT_EQ(SPS_PDI_SizeofOSInfo(&hand, b.get()), 3);
  EXPECT_EQ(SPS_PDI_SizeofExtraInfoDBLK(&hand, b.get()), 2);

  host::Block copy = host::NewBlock();
  ASSERT_EQ(SPS_PDI_DupBlk(&hand, b.get(), copy.get()), status::kOk);
  // Both blocks are released separately below, so a shared pointer would be freed twice.
  EXPECT_NE(copy->osInfoBuf, b->osInfoBuf);
  EXPECT_NE(copy->extInfoBuf, b->extInfoBuf);
  EXPECT_NE(copy->osInfo, b->osInfo);
  uint8_t got[3] = {};
  // A capacity of 2 is below the 3 bytes stored; the refused call sets n to 3, which the retry
  // then uses.
  int16_t n = 2;
  EXPECT_EQ(SPS_PDI_GetOS_InfoDBLK(&hand, copy.get(), got, &n), status::kBufferTooSmall);
  EXPECT_EQ(n, 3);
  ASSERT_EQ(SPS_PDI_GetOS_InfoDBLK(&hand, copy.get(), got, &n), status::kOk);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(std::memcmp(got, os, 3), 0);
  SPS_PDI_ReleaseBlk(&hand, b.get());
  SPS_PDI_ReleaseBlk(&hand, copy.get());

  // A directory named by its whole path gets attribute bit 0x100; a name over 2,048 bytes is refused.
  d.dblk = b.get();
  ASSERT_EQ(SPS_PDI_CreateDBLK(&hand, kBlkDirectory, &d), 0);
  EXPECT_EQ(b->attribFlags & 0x100u, 0x100u);
  // The request still carries osInfo, but a directory block gets no buffer for it.
  EXPECT_EQ(b->osInfoBuf, nullptr);
  SPS_PDI_ReleaseBlk(&hand, b.get());
  const std::u16string big(1100, u'n');
  d.name = big.c_str();
  // (1100 + 1) * 2 = 2202 bytes: over the limit, yet still within the 16-bit size field.
  d.nameSize = static_cast<uint16_t>((big.size() + 1) * 2);
  EXPECT_EQ(SPS_PDI_CreateDBLK(&hand, kBlkFile, &d), 1);
  // The refusal leaves no name in the block, so there is nothing to release.
  EXPECT_EQ(b->osInfo, nullptr);
  EXPECT_EQ(SPS_PDI_SpecExcludeObj(&hand, b.get(), nullptr, 0), 2);
  FS_FreeOSPathOrNameQueueInHand(&hand);
}

}  // namespace
