#pragma once
// A private registry for one test: a fresh folder of machine stores
// (MORVADINE_REGISTRY_DIR) and this machine's name (MORVADINE_COMPUTER_NAME),
// the folder removed at the end.
#include <string>

namespace testsupport {

class TempRegistry {
 public:
  explicit TempRegistry(const std::string& tag, const char* computer_name = "testhost");
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  // The test's folder (the stores are in its "registry" folder).
  const std::string& dir() const { return dir_; }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
};

}  // namespace testsupport
