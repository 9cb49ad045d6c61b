#include "support/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

std::string FixturesDir() {
  namespace fs = std::filesystem;
  if (const char* e = std::getenv("MORVADINE_FIXTURES"); e && *e) {
    return fs::is_directory(e) ? std::string(e) : std::string();
  }
  fs::path p = fs::path(MORVADINE_SOURCE_DIR) / ".." / "shared" / "fixtures";
  std::error_code ec;
  if (fs::is_directory(p, ec)) return fs::weakly_canonical(p, ec).string();
  return {};
}

std::string Fixture(const std::string& relative) {
  std::string dir = FixturesDir();
  if (dir.empty()) return {};
  std::string p = dir + "/" + relative;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? p : std::string();
}

std::string BinDir() { return MORVADINE_BIN_DIR; }
std::string LibDir() { return MORVADINE_LIB_DIR; }

std::string TempRoot() {
  const char* e = std::getenv("TMPDIR");
  return e && *e ? std::string(e) : std::string("/tmp");
}

std::string MakeTempDir(const std::string& tag) {
  std::string templ = TempRoot() + "/mvtest-" + tag + "-XXXXXX";
  // A folder that cannot be made ends the test: an empty answer would put
  // the test's files, and its clean-up, at the file system's root.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder " + templ);
  return templ;
}

}  // namespace testsupport
