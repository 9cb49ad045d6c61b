// "\ROOTS.TXT": the first-data-page cache of a staged image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/spspdi_roots.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using image::PageRef;

// Each test gets a temporary directory of its own and calls AppendRootsTxt and LookupRootsTxt on
// the ROOTS.TXT in it. The file is UTF-16 text whose entries lead from a file and page to another
// file and page. A lookup without a matching entry answers with its own key, so a miss shows as
// the key coming back. WriteRaw puts a file in place first where a test needs one.
class RootsTxt : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testsupport::MakeTempDir("roots");
    dir_ = text::FromUtf8(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void WriteRaw(const std::u16string& t) {
    std::ofstream out(root_ + "/ROOTS.TXT", std::ios::binary | std::ios::trunc);
    // Low byte first, then a two-byte zero at the end, the same form the first test finds in a
    // file that appends have made.
    for (char16_t c : t) out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    out.put(0).put(0);
  }
  static void ExpectRef(PageRef got, uint16_t file, uint32_t page) {
    EXPECT_EQ(got.file, file);
    EXPECT_EQ(got.page, page);
  }
  std::string root_;
  std::u16string dir_;
};

TEST_F(RootsTxt, EntriesAreAppendedOnceAndFoundAgain) {
  ExpectRef(image::LookupRootsTxt(dir_, {1, 0x99}), 1, 0x99);  // no file: the key itself
  image::AppendRootsTxt(dir_, {1, 0x99}, {3, 0xabc});
  image::AppendRootsTxt(dir_, {1, 0x99}, {4, 0xdef});  // the first result stays
  image::AppendRootsTxt(dir_, {2, 0x10}, {0, 0});
  ExpectRef(image::LookupRootsTxt(dir_, {1, 0x99}), 3, 0xabc);
  ExpectRef(image::LookupRootsTxt(dir_, {2, 0x10}), 0, 0);
  ExpectRef(image::LookupRootsTxt(dir_, {1, 0x98}), 1, 0x98);

  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(root_ + "/ROOTS.TXT");
  std::u16string t;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) t.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  EXPECT_EQ(t, std::u16string(u" 0001:00000099=0003:00000abc 0002:00000010=0000:00000000") + u'\0');
}

TEST_F(RootsTxt, TheOldFormAnswersByPageIdAlone) {
  WriteRaw(u"00000010=00000077 00000020=00000088");
  // The old entry carries no file number, so the result takes the file of the key: {5, 0x20} gives
  // {5, 0x88}.
  ExpectRef(image::LookupRootsTxt(dir_, {5, 0x20}), 5, 0x88);
  image::AppendRootsTxt(dir_, {5, 0x30}, {5, 0x99});
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(root_ + "/ROOTS.TXT");
  ASSERT_GT(bytes.size(), 30u);
  ExpectRef(image::LookupRootsTxt(dir_, {5, 0x30}), 5, 0x99);
}

TEST_F(RootsTxt, NothingIsAppendedFrom4000Characters) {
  std::u16string t;
  // An entry is 28 characters, so the loop stops after 143 of them, at 4,004.
  for (uint32_t i = 0; t.size() < 4000; ++i)
    t += text::FormatW(u" %04x:%08x=%04x:%08x", 1u, i, 1u, i + 1);
  WriteRaw(t);
  image::AppendRootsTxt(dir_, {9, 9}, {9, 10});
  ExpectRef(image::LookupRootsTxt(dir_, {9, 9}), 9, 9);
  ExpectRef(image::LookupRootsTxt(dir_, {1, 3}), 1, 4);
}

}  // namespace
