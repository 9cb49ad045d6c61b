// The page map and page flags of a staged image: recording extents, mapping
// them back, the two files, and choosing the file that holds a page.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "image/spspdi_mapping.h"
#include "platform/file.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using image::ExtentRun;
using image::PageFileMapping;

std::vector<ExtentRun> Runs(const PageFileMapping& m) {
  std::vector<ExtentRun> out;
  for (size_t i = 0; i < m.RunCapacity() && m.Run(i).count != 0; ++i) out.push_back(m.Run(i));
  return out;
}

TEST(PageMap, RunsGrowOnlyWhenExtentAndTargetBothFollowOn) {
  PageFileMapping m;
  m.AddExtent(0);
  m.AddExtent(1);
  m.AddExtent(2, 2);
  m.AddExtent(3, 7);   // the extent follows on, its target does not
  m.AddExtent(4, 8);
  m.AddExtent(10, 9);  // the target follows on, the extent does not
  EXPECT_EQ(Runs(m), (std::vector<ExtentRun>{{0, 3, 0}, {3, 2, 7}, {10, 1, 9}}));
  EXPECT_EQ(m.runs.size(), image::kRunTableStep);
  EXPECT_TRUE(m.IsStored(4));
  EXPECT_FALSE(m.IsStored(5));
}

TEST(PageMap, TablesAndBitmapsGrowInTheirSteps) {
  PageFileMapping one;
  one.AddExtent(5);
  EXPECT_EQ(one.runs.size(), 49152u);
  EXPECT_EQ(std::vector<uint8_t>(one.runs.begin() + 12, one.runs.end()), std::vector<uint8_t>(49140, 0));
  EXPECT_EQ(one.bitmap.size(), 65536u);

  // 4,096 runs need a second step, so that a zero run still ends the table.
  PageFileMapping many;
  for (uint32_t i = 0; i < 4095; ++i) many.AddExtent(2 * i);
  EXPECT_EQ(many.runs.size(), 49152u);
  many.AddExtent(2 * 4095);
  EXPECT_EQ(many.runs.size(), 98304u);
  EXPECT_EQ(many.Run(4096).count, 0u);

  PageFileMapping bits;
  bits.MarkExtent(0);
  EXPECT_EQ(bits.bitmap[0], 1);
  bits.MarkExtent(524288);
  EXPECT_EQ(bits.bitmap.size(), 131072u);
  EXPECT_EQ(bits.bitmap[65536], 1);
}

TEST(PageMap, FindRunTargetMapsEveryExtentOfEveryRun) {
  PageFileMapping m;
  for (uint32_t e = 0; e < 4; ++e) m.AddExtent(e, 10 + e);   // {0,4,10}
  for (uint32_t e = 4; e < 8; ++e) m.AddExtent(e, 20 + e);   // {4,4,24}
  for (uint32_t e = 20; e < 22; ++e) m.AddExtent(e, e - 19); // {20,2,1}
  // In order, then backwards and jumping, as a reader's cursor moves.
  struct Case {
    uint32_t extent, target;
  } cases[] = {{0, 10}, {3, 13}, {4, 24}, {7, 27}, {20, 1}, {21, 2}, {4, 24}, {0, 10}, {21, 2}, {5, 25}};
  for (const Case& c : cases) EXPECT_EQ(image::FindRunTarget(m, c.extent), c.target) << "extent " << c.extent;

  PageFileMapping empty;
  EXPECT_EQ(image::FindRunTarget(empty, 77), 77u);
}

TEST(PageMap, FindRunTargetStaysInsideATableFromDisk) {
  // A table of whole runs without the zero run at its end, and a cursor
  // left beyond it.
  PageFileMapping m;
  m.runs.resize(2 * image::kRunSize);
  image::PutLe32(m.runs.data() + 4, 2);
  image::PutLe32(m.runs.data() + 12, 2);
  image::PutLe32(m.runs.data() + 16, 3);
  image::PutLe32(m.runs.data() + 20, 100);
  m.cursor = 99;
  EXPECT_EQ(image::FindRunTarget(m, 3), 101u);
  EXPECT_EQ(image::FindRunTarget(m, 1000000), 100u - 2 + 1000000);
  EXPECT_EQ(m.cursor, 1u);
}

TEST(ImagePaths, TheLongPathPrefixFollowsTheDirectory) {
  struct Case {
    std::u16string dir, out;
  } cases[] = {
      {u"/tmp/img", u"\\\\?\\/tmp/img\\ROOTS.TXT"},
      {u"/tmp/img\\\\", u"\\\\?\\/tmp/img\\ROOTS.TXT"},
      {u"\\\\server\\share\\img", u"\\\\?\\UNC\\server\\share\\img\\ROOTS.TXT"},
      {u"\\\\?\\/tmp/img", u"\\\\?\\/tmp/img\\ROOTS.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(image::ImageFilePath(c.dir, u"\\ROOTS.TXT"), c.out);
  EXPECT_EQ(image::PageFileMapPath(u"/d", 0x1a), u"\\\\?\\/d\\PageFileMap001a.bin");
  EXPECT_EQ(image::PageFileFlagsPath(u"/d", 3), u"\\\\?\\/d\\PageFileFlags0003.bin");
}

class PageMapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTempDir("pagemap");
    dir_ = text::FromUtf8(root_);
  }
  void TearDown() override {
    platform::ClearWriteFaults();
    std::filesystem::remove_all(root_);
  }
  std::string root_;
  std::u16string dir_;
};

TEST_F(PageMapFiles, TheFirstWriterOfAFileIdWins) {
  PageFileMapping first, second;
  first.AddExtent(1);
  second.AddExtent(9);
  ASSERT_EQ(image::WriteMapFile(first, dir_, 1), status::kOk);
  EXPECT_EQ(image::WriteMapFile(second, dir_, 1), status::kOk);

  PageFileMapping back;
  ASSERT_EQ(image::ReadPageFileMap(&back, dir_, 1), status::kOk);
  EXPECT_EQ(Runs(back), (std::vector<ExtentRun>{{1, 1, 1}}));
  EXPECT_TRUE(back.IsStored(1));
  EXPECT_FALSE(back.IsStored(9));
  EXPECT_EQ(image::ReadPageFileMap(&back, dir_, 2), status::kPageMapIo);
  EXPECT_TRUE(back.runs.empty());
}

TEST_F(PageMapFiles, WriteFailuresAreReportedAndTheFlagsComeFirst) {
  PageFileMapping m;
  m.AddExtent(0);
  platform::InjectWriteFault("PageFileFlags0004.bin", status::win::kDiskFull, 1);
  EXPECT_EQ(image::WriteMapFile(m, dir_, 4), status::kPageMapIo);
  EXPECT_FALSE(testsupport::FileExists(root_ + "/PageFileMap0004.bin"));
  platform::InjectWriteFault("PageFileMap0005.bin", 0, 1, 12);  // short
  EXPECT_EQ(image::WriteMapFile(m, dir_, 5), status::kPageMapIo);
  // A folder that is not there.
  EXPECT_EQ(image::WriteFlagsFile(m, dir_ + u"/missing", 1), status::kPageMapIo);
}

TEST(PageFileSets, TheFirstSetWhoseBitmapHoldsTheExtentWins) {
  image::PageFileSet set;
  set.set_count = 2;
  set.highest_file_id = 1;
  set.handles.assign(2 * image::kFileIdSlots, nullptr);
  set.mappings.resize(2 * image::kFileIdSlots);
  platform::HANDLE h0 = reinterpret_cast<platform::HANDLE>(uintptr_t{0x10});
  platform::HANDLE h1 = reinterpret_cast<platform::HANDLE>(uintptr_t{0x20});
  set.handles[1] = h0;
  set.handles[image::kFileIdSlots + 1] = h1;
  set.mappings[1] = std::make_unique<PageFileMapping>();
  set.mappings[1]->AddExtent(0);
  set.mappings[image::kFileIdSlots + 1] = std::make_unique<PageFileMapping>();
  set.mappings[image::kFileIdSlots + 1]->AddExtent(3, 0);

  EXPECT_EQ(set.FindFileForPage(1, 7), h0);   // extent 0: set 0
  EXPECT_EQ(set.FindFileForPage(1, 25), h1);  // extent 3: only set 1 has it
  EXPECT_EQ(set.MapExtent(3), 0u);
  EXPECT_EQ(set.FindFileForPage(1, 800), platform::INVALID_HANDLE_VALUE);  // in no set
  EXPECT_EQ(set.FindFileForPage(2, 0), platform::INVALID_HANDLE_VALUE);    // beyond the highest file id
  // A file without a bitmap holds every page.
  set.mappings[1]->bitmap.clear();
  EXPECT_EQ(set.FindFileForPage(1, 800), h0);
  set.handles.clear();  // the handles above are not open files
  set.Close();
}

}  // namespace
