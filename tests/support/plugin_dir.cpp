/*
 * Copies the built plug-in, and a trace library if one is chosen, into a temporary folder that
 * lasts as long as its owner, then loads it from there.
 */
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
  // Each variant is copied under the same file name; only its source folder differs.
  if (folder) fs::copy_file(LibDir() + "/" + folder + "/libsarnith.so", dir_ + "/libsarnith.so");
}

PluginDir::~PluginDir() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

LoadedPlugin::LoadedPlugin() {
  uint32_t code = 0;
  int32_t answer = 0;
  // GetTable runs only after a successful load.
  ok_ = lib_.Load(dir_.plugin_path()) && lib_.GetTable(0, 0x8000, &table_, &code, &answer) && answer == 1;
}

}  // namespace testsupport
