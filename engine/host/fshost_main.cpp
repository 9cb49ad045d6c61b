// fshost: plays the backup engine against the plug-in library.
//
//   fshost info [--plugin PATH] [--demo DIR]
//       loads the plug-in with dlopen, reads its exported data, asks GetTable
//       for its table as the engine does and lists the table it got: the
//       file-system code, and every slot by number and name, filled or empty.
//   fshost drives [--plugin PATH] [--farm ENTRY]...
//       registers the plug-in's table with the engine, initialises the file
//       system, lets it find its drives into a fresh drive list and prints
//       the tree and the special objects it registered.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/engine/funclist.h"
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

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int Info(const std::string& plugin_path) {
  host::PluginLibrary lib;
  if (!lib.Load(plugin_path)) {
    std::fprintf(stderr, "fshost: cannot load %s: %s\n", plugin_path.c_str(), lib.error().c_str());
    return 1;
  }
  std::printf("plug-in                %s\n", plugin_path.c_str());
  for (const char* name : {"version", "find_drive_order", "resolve_drive_order"}) {
    uint32_t v = 0;
    if (lib.DataValue(name, &v)) std::printf("%-22s %u\n", name, v);
    else std::printf("%-22s (not exported)\n", name);
  }
  for (const char* name : {"SPS2_GetVolb", "SPS2_ResolveDeviceName"})
    std::printf("%-22s %s\n", name, lib.Symbol(name) ? "exported" : "(not exported)");
  std::string trace = Directory(plugin_path) + "/libsarnith.so";
  std::printf("trace library          %s\n",
              FileExists(trace) ? trace.c_str() : "none beside the plug-in (untraced)");

  // The engine's call, and one it must refuse.
  _FUNC_LIST table{};
  uint32_t code = 0;
  int32_t result = 0;
  if (!lib.GetTable(0, 0x8000, &table, &code, &result)) {
    std::printf("GetTable               (not exported)\n");
    return 1;
  }
  std::printf("GetTable(0, 0x8000)    returned %d, file-system code %u\n", result, code);
  _FUNC_LIST untouched{};
  uint32_t code2 = 0;
  int32_t refused = -1;
  lib.GetTable(1, 0x8000, &untouched, &code2, &refused);
  std::printf("GetTable(1, 0x8000)    returned %d\n", refused);
  if (result != 1) return 1;

  int filled = 0;
  std::string empty;
  std::printf("SPS2 table, filled slots:\n");
  for (int k = 0; k < fsops::kSlotCount; ++k) {
    if (fsops::SlotAddress(table, k)) {
      ++filled;
      std::printf("  %3d %s\n", k, fsops::kSlotNames[k]);
    } else {
      empty += (empty.empty() ? "" : " ") + std::to_string(k);
    }
  }
  std::printf("empty slots: %s\n", empty.c_str());
  std::printf("filled slots: %d of %d\n", filled, fsops::kSlotCount);
  return 0;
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
