// Settings every test program starts with, unless the caller's environment
// already has them: protocol waits at 1/100 of their length, and a registry
// store and credential key of the build tree instead of the machine's.
// Linked into each test program (not into test_support), so it always runs
// before main.
#include <cstdlib>

namespace {

const bool kTestEnvironment = [] {
  ::setenv("MORVADINE_TIME_SCALE", "0.01", 0);
  ::setenv("MORVADINE_REGISTRY_DIR", MORVADINE_TEST_REGISTRY_DIR, 0);
  ::setenv("MORVADINE_KEY_FILE", MORVADINE_TEST_KEY_FILE, 0);
  return true;
}();

}  // namespace
