// fshost read: one object of the demo's staged content database read as the
// engine reads it, its parts listed and its content written out; a path
// that names nothing fails with the listing's status.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/host/image_browse.h"
#include "engine/host/image_tables.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;

// Splits at tabs with getline, which keeps an empty field between two tabs but gives none after a
// final tab: "1\tContent\t" yields two fields, and an empty line yields none.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream s(line);
  for (std::string x; std::getline(s, x, '\t');) f.push_back(x);
  return f;
}

class FshostRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("fshost-read");
    const std::string mdf = std::string(MORVADINE_SOURCE_DIR) + "/demo/sql/Portal_SITE.mdf";
    std::string error;
    // A fatal failure in SetUp makes the framework skip the test body, so no read runs on an image
    // that was not staged; TearDown still removes the folder.
    ASSERT_EQ(host::StageDatabaseFiles({mdf}, dir_ + "/img", &error), 0) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The lines of one read, split into their fields.
  int32_t Read(const std::string& path, const std::string& content, std::vector<std::vector<std::string>>* lines,
               std::string* error) {
    const std::string listing = dir_ + "/out.txt";
    FILE* out = std::fopen(listing.c_str(), "w");
    if (!out) return -1;
    const int32_t st = host::ReadImageObject(dir_ + "/img", path, content, out, error);
    // The listing goes through stdio's buffer, so it must be closed before the file is opened
    // again, or its last lines could be missing.
    std::fclose(out);
    std::ifstream in(listing);
    // Lines are appended to whatever the caller passes in, so a second read with the same vector
    // needs a clear() first.
    for (std::string l; std::getline(in, l);) lines->push_back(Fields(l));
    return st;
  }
  std::string dir_;
};

TEST_F(FshostRead, ADocumentsPartsAndItsContent) {
  std::vector<std::vector<std::string>> lines;
  std::string error;
  const std::string content = dir_ + "/welcome.txt";
  ASSERT_EQ(Read("Portal_SITE/%/Shared Documents/welcome.txt", content, &lines, &error), 0) << error;
  std::vector<std::string> names;
  for (const auto& l : lines) {
    // Guards the index l[1] below and shows that the last field was not empty, since Fields would
    // have dropped it.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0], "1");
    names.push_back(l[1]);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Memento_Bin_Buf", "Memento_Buf", "Content", "MetaData"}));
  // The demo's document as its generator wrote it (tests/tools/make_demo_content.cpp).
  const std::string welcome = "Welcome to the portal.\n";
  ASSERT_EQ(lines.size(), 4u);
  // The third field is the part's size in bytes, 23 for this text with its newline.
  EXPECT_EQ(lines[2][2], std::to_string(welcome.size()));
  std::ifstream in(content, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), welcome);
}

TEST_F(FshostRead, AListItemIsItsMementoAndAPathOfNothingFails) {
  std::vector<std::vector<std::string>> lines;
  std::string error;
  ASSERT_EQ(Read("Portal_SITE/%/Lists/News/Portal opened", "", &lines, &error), 0) << error;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0][1], "Memento_Bin_Buf");
  lines.clear();
  EXPECT_NE(Read("Portal_SITE/%/Shared Documents/none.txt", "", &lines, &error), 0);
  EXPECT_NE(error.find("none.txt"), std::string::npos) << error;
  EXPECT_TRUE(lines.empty());
}

}  // namespace
