// fshost: plays the backup engine against the plug-in library.
//
//   fshost info [--plugin PATH] [--demo DIR]
//       loads the plug-in with dlopen, asks GetTable for its table and
//       reports the file-system code and which of the 115 slots are filled.
//   fshost drives [--plugin PATH] [--farm ENTRY]...
//       registers the plug-in's table with the engine, initialises the file
//       system, lets it find its drives into a fresh drive list and prints
//       the tree and the special objects it registered.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/plugin.h"
#include "engine/pellcore/inspect.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fshost info [--plugin PATH] [--demo DIR]\n"
               "       fshost drives [--plugin PATH] [--farm ENTRY]...\n");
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

int Drives(const std::string& plugin_path, const std::vector<std::string>& farms) {
  host::PluginLibrary lib;
  if (!lib.Load(plugin_path)) {
    std::fprintf(stderr, "fshost: cannot load %s: %s\n", plugin_path.c_str(), lib.error().c_str());
    return 1;
  }
  uint32_t code = 0;
  if (!host::RegisterPlugin(lib, &code)) {
    std::fprintf(stderr, "fshost: %s gives no table\n", plugin_path.c_str());
    return 1;
  }
  int rc = 0;
  {
    host::Job job;
    std::vector<std::u16string> entries;
    for (const auto& f : farms) entries.push_back(text::FromUtf8(f));
    if (!entries.empty()) job.SetFarmList(entries);
    host::DriveList list(job.cfg());
    const _FUNC_LIST* t = pellcore::TableOf(code);
    int32_t st = t->InitFileSys ? t->InitFileSys(job.cfg()) : GEN_InitFileSys(job.cfg());
    std::printf("InitFileSys          %08X\n", static_cast<uint32_t>(st));
    st = t->FindDrives ? t->FindDrives(list.head(), job.cfg()) : GEN_FindDrives(list.head(), job.cfg());
    std::printf("FindDrives           %08X\n", static_cast<uint32_t>(st));
    if (st < 0) rc = 1;
    for (GENERIC_DLE* d : list.Entries()) {
      int depth = 0;
      for (GENERIC_DLE* p = d->parent; p; p = p->parent) ++depth;
      std::printf("  %*s[kind %u type %u] %s\n", 2 * depth, "", static_cast<unsigned>(d->kind),
                  static_cast<unsigned>(d->type), text::ToUtf8(text::FromPtr(d->name)).c_str());
    }
    for (const auto& o : pellcore::RecordedObjects(list.head())) {
      std::printf("  %s object: %s kind %u flags %08X pattern %s\n", o.warning ? "warning" : "special",
                  text::ToUtf8(o.name).c_str(), static_cast<unsigned>(o.kind), o.flags,
                  text::ToUtf8(o.pattern).c_str());
    }
    if (t->DeInitFileSys) t->DeInitFileSys();
    else GEN_DeInitFileSys();
  }
  // The table points into the plug-in: drop it before the library goes.
  pellcore::UnregisterFileSystem(code);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  std::string plugin = host::PluginLibrary::DefaultPath();
  std::string demo;
  std::vector<std::string> farms;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--plugin" && i + 1 < argc) plugin = argv[++i];
    else if (a == "--demo" && i + 1 < argc) demo = argv[++i];
    else if (a == "--farm" && i + 1 < argc) farms.push_back(argv[++i]);
    else return Usage();
  }
  if (cmd == "info") return Info(plugin);
  if (cmd == "drives") return Drives(plugin, farms);
  return Usage();
}
