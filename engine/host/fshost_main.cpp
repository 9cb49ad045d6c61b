// fshost: plays the backup engine against the plug-in library.
//
//   fshost info [--plugin PATH] [--demo DIR]
//       loads the plug-in with dlopen, asks GetTable for its table and
//       reports the file-system code and which of the 115 slots are filled.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/host/plugin.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: fshost info [--plugin PATH] [--demo DIR]\n");
  return 2;
}

int Info(const std::string& plugin_path) {
  host::PluginLibrary lib;
  if (!lib.Load(plugin_path)) {
    std::fprintf(stderr, "fshost: cannot load %s: %s\n", plugin_path.c_str(), lib.error().c_str());
    return 1;
  }
  std::printf("plug-in: %s\n", plugin_path.c_str());
  for (const char* name : {"version", "find_drive_order", "resolve_drive_order"}) {
    uint32_t v = 0;
    if (lib.DataValue(name, &v)) std::printf("%-20s %u\n", name, v);
    else std::printf("%-20s (not exported)\n", name);
  }
  std::vector<void*> table(host::kSlotCount, nullptr);
  uint32_t code = 0;
  int32_t result = 0;
  if (!lib.GetTable(0, 0x8000, table.data(), &code, &result)) {
    std::printf("GetTable             (not exported)\n");
    return 1;
  }
  std::printf("GetTable(0, 0x8000)  returned %d, file-system code %u\n", result, code);
  int filled = 0;
  std::string row;
  for (int i = 0; i < host::kSlotCount; ++i) {
    if (table[i]) ++filled;
    row += table[i] ? '#' : '.';
    if (i % 10 == 9 || i == host::kSlotCount - 1) {
      std::printf("  slots %3d-%3d  %s\n", i - static_cast<int>(row.size()) + 1, i, row.c_str());
      row.clear();
    }
  }
  std::printf("filled slots: %d of %d\n", filled, host::kSlotCount);
  return result == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  std::string plugin = host::PluginLibrary::DefaultPath();
  std::string demo;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) plugin = argv[++i];
    else if (a == "--demo" && i + 1 < argc) demo = argv[++i];
    else return Usage();
  }
  if (cmd == "info") return Info(plugin);
  return Usage();
}
