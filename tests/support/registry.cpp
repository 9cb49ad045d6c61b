/*
 * Points two process-wide environment variables at a fresh folder and a machine name; the
 * destructor deletes the folder but leaves both variables set.
 */
#include "support/registry.h"

#include <cstdlib>
#include <filesystem>

#include "support/paths.h"

namespace testsupport {

TempRegistry::TempRegistry(const std::string& tag, const char* computer_name) : dir_(MakeTempDir(tag)) {
  if (dir_.empty()) return;
  setenv("MORVADINE_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
  setenv("MORVADINE_COMPUTER_NAME", computer_name, 1);
}

TempRegistry::~TempRegistry() {
  if (dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace testsupport
