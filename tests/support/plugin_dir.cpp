#include "support/plugin_dir.h"

#include <filesystem>
#include <stdexcept>

#include "support/paths.h"

namespace testsupport {
namespace fs = std::filesystem;

PluginDir::PluginDir(TraceLibrary trace) {
  dir_ = MakeTempDir("plugin");
  plugin_ = dir_ + "/libmorvadine.so";
  fs::copy_file(LibDir() + "/libmorvadine.so", plugin_);
  const char* folder = nullptr;
  switch (trace) {
    case TraceLibrary::kNone: break;
    case TraceLibrary::kWorking: folder = "trace"; break;
    case TraceLibrary::kWrongVersion: folder = "trace-v22"; break;
    case TraceLibrary::kNoAdapter: folder = "trace-noadapter"; break;
  }
  if (folder) fs::copy_file(LibDir() + "/" + folder + "/libsarnith.so", dir_ + "/libsarnith.so");
}

PluginDir::~PluginDir() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace testsupport
