// fshost backup and restore of the demo farm's content database, run as the
// user runs them: the streams each prints, and the database's bytes written
// back.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/paths.h"

namespace {

std::string Fshost(const std::string& args, int* rc) {
  const std::string command = std::string("MORVADINE_ENGINE_LOG=/dev/null ") + MORVADINE_BIN_DIR + "/fshost " + args +
                              " --demo " + MORVADINE_SOURCE_DIR + "/demo 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), p)) > 0;) out.append(buffer, n);
  *rc = ::pclose(p);
  return out;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(FshostBackup, TheDemoContentDatabaseGoesToAFileAndBack) {
  const std::string dir = testsupport::MakeTempDir("demobackup");
  const std::string file = dir + "/portal.bak";
  int rc = -1;
  std::string out = Fshost("backup " + file, &rc);
  ASSERT_EQ(rc, 0) << out;
  const std::string original = ReadAll(std::string(MORVADINE_SOURCE_DIR) + "/demo/sql/Portal_SITE.mdf");
  ASSERT_FALSE(original.empty());
  const std::string meta = std::to_string((std::string("C:\\SQLData\\Portal_SITE.mdf").size() + 1) * 2);
  // The catalog stream first, then the instance's streams unchanged.
  const std::string data = "  stream DATA " + std::to_string(original.size()) + " bytes\n";
  for (const std::string& line : {std::string("  stream SPDT "), "  stream SMET " + meta + " bytes\n", data,
                                  "  stream EMET " + meta + " bytes\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  EXPECT_LT(out.find("stream SPDT"), out.find("stream SMET")) << out;
  EXPECT_EQ(out.find("no rule"), std::string::npos) << out;  // every statement was answered
  const std::string backup = ReadAll(file);
  EXPECT_NE(backup.find(original), std::string::npos);

  const std::string into = dir + "/restored";
  out = Fshost("restore --into " + into + " " + file, &rc);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(data), std::string::npos) << out;
  EXPECT_NE(out.find("1 object(s) restored"), std::string::npos) << out;
  EXPECT_EQ(ReadAll(into + "/Portal_SITE.mdf"), original);

  // A damaged backup file is refused with a message; nothing is written.
  const std::string damaged = dir + "/damaged.bak";
  std::ofstream(damaged, std::ios::binary) << backup.substr(0, backup.size() / 2);
  out = Fshost("restore --into " + dir + "/none " + damaged, &rc);
  EXPECT_NE(rc, 0);
  EXPECT_NE(out.find("the backup file '" + damaged + "' is truncated"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/none"));
  std::filesystem::remove_all(dir);
}

}  // namespace
