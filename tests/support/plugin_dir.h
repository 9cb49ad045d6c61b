#pragma once
// A private copy of the plug-in in a folder of its own, with or without a
// trace library beside it, so that tests decide what the plug-in finds at
// load. The copy is a separate file: loading it never reuses another load.
#include <string>

#include "common/engine/funclist.h"
#include "engine/host/plugin.h"

namespace testsupport {

enum class TraceLibrary {
  kNone,       // no trace library beside the plug-in
  kWorking,    // version 23 (lib/trace)
  kWrongVersion,  // version 22 (lib/trace-v22)
  kNoAdapter,  // version 23 without CreateLegacyTraceAdapter (lib/trace-noadapter)
};

class PluginDir {
 public:
  explicit PluginDir(TraceLibrary trace);
  ~PluginDir();
  PluginDir(const PluginDir&) = delete;
  PluginDir& operator=(const PluginDir&) = delete;

  const std::string& plugin_path() const { return plugin_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string plugin_;
};

// A private copy of the plug-in, loaded, with the farm file system's table
// that its GetTable hands out.
class LoadedPlugin {
 public:
  LoadedPlugin();
  bool ok() const { return ok_; }
  const std::string& error() const { return lib_.error(); }
  const _FUNC_LIST& table() const { return table_; }
  const host::PluginLibrary& library() const { return lib_; }

 private:
  PluginDir dir_{TraceLibrary::kNone};
  host::PluginLibrary lib_;
  _FUNC_LIST table_{};
  bool ok_ = false;
};

}  // namespace testsupport
