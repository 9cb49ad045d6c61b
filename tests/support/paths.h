#pragma once
// Where tests find the built programs and the fixtures made elsewhere.
#include <string>

namespace testsupport {

// Folder of the fixtures made by SQL Server and SharePoint (../shared/fixtures
// beside the project, or MORVADINE_FIXTURES). Empty when absent.
std::string FixturesDir();
// Path of a fixture file, or empty when the file is absent.
std::string Fixture(const std::string& relative);
std::string BinDir();
std::string LibDir();
// The temporary folder: TMPDIR, or /tmp when unset.
std::string TempRoot();
// A fresh private folder in TempRoot(), removed by the caller; throws when
// it cannot be made.
std::string MakeTempDir(const std::string& tag);

}  // namespace testsupport

// Skips the current test when a fixture file is absent.
#define REQUIRE_FIXTURE(var, rel)                                      \
  std::string var = ::testsupport::Fixture(rel);                       \
  if (var.empty()) GTEST_SKIP() << "fixture " << (rel) << " is absent"
