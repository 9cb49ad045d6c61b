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
//   fshost find [--plugin PATH] [--demo DIR]
//       the same against the demo farm of DIR (default "demo"): sets up this
//       machine and the farm's servers as DIR/find.txt says (in a registry of
//       its own, removed afterwards), lets fenwarth serve DIR/farm, finds the
//       drives and prints the tree and, for each configuration database, the
//       DLE properties the plug-in reports.
//   fshost backup [--plugin PATH] [--demo DIR] FILE
//   fshost restore [--plugin PATH] [--demo DIR] [--into SQLDIR] FILE
//       backs the demo farm's content database up into the backup file FILE,
//       or writes it back into the scripted farm (its instance's files into
//       SQLDIR, default FILE.sql), printing each stream (demo_backup.h).
//   fshost stage FILE.mdf... DIR
//       streams the database files' pages through the staging file system's
//       write slots into the image directory DIR, as a backup would, with the
//       catalog memento found beside the main file (FILE.mdf.sps_table_info),
//       else one made from the files' own catalogue.
//   fshost tables DIR
//       the user tables of the staged image: name, a tab, the row count.
//   fshost rows DIR TABLE
//       the rows of one table as tab-separated text (image_tables.h).
//   fshost browse DIR [PATH]
//       attaches to the staged image as a browse job and lists it as the
//       engine would, from PATH (default the root) depth first: one line per
//       directory and file with its size and catalog entry (image_browse.h).
//   fshost read DIR PATH [--content FILE]
//       reads one object of the staged image as the engine does (PATH as
//       fshost browse prints it): one line per part and further object
//       (object number, part name, bytes); --content writes the first
//       object's content to FILE.
//
// Everywhere: --log FILE sends the engine's log (its own lines, the debug
// trace and the plug-in's trace) to FILE, as MORVADINE_ENGINE_LOG does; -v
// shows it on standard error; by default it is dropped, and what a run
// prints is its result. --help, -h and "help [CMD]" print the usage,
// --version the version.
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <iterator>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/engine/fsobject.h"
#include "common/engine/funclist.h"
#include "common/wtext.h"
#include "engine/host/demo_backup.h"
#include "engine/host/engine.h"
#include "engine/host/image_browse.h"
#include "engine/host/image_tables.h"
#include "engine/host/plugin.h"
#include "engine/host/status_names.h"
#include "engine/pellcore/engine_side.h"
#include "platform/registry.h"

namespace {

constexpr const char* kVersion = "1.0";

struct CommandUsage {
  const char* name;
  const char* usage;
};
constexpr CommandUsage kCommands[] = {
    {"info", "fshost info [--plugin PATH] [--demo DIR]"},
    {"drives", "fshost drives [--plugin PATH] [--farm ENTRY]..."},
    {"find", "fshost find [--plugin PATH] [--demo DIR]"},
    {"backup", "fshost backup [--plugin PATH] [--demo DIR] FILE"},
    {"restore", "fshost restore [--plugin PATH] [--demo DIR] [--into SQLDIR] FILE"},
    {"stage", "fshost stage FILE.mdf [FILE.ndf]... DIR"},
    {"tables", "fshost tables DIR"},
    {"rows", "fshost rows DIR TABLE"},
    {"browse", "fshost browse DIR [PATH]"},
    {"read", "fshost read DIR PATH [--content FILE]"},
};

const CommandUsage* FindCommand(const std::string& name) {
  for (const CommandUsage& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

void PrintUsage(FILE* out) {
  for (size_t i = 0; i < std::size(kCommands); ++i)
    std::fprintf(out, "%s%s\n", i == 0 ? "usage: " : "       ", kCommands[i].usage);
  std::fprintf(out,
               "       fshost --help | --version\n"
               "options of every command: --log FILE (the engine's log into FILE), -v (the log on the terminal)\n");
}

// The usage on standard error: exit code 2.
int Usage() {
  PrintUsage(stderr);
  return 2;
}
int Usage(const std::string& cmd) {
  if (const CommandUsage* c = FindCommand(cmd)) std::fprintf(stderr, "usage: %s\n", c->usage);
  else PrintUsage(stderr);
  return 2;
}

// A status with its name beside its number.
std::string StatusText(int32_t st) { return host::StatusName(st); }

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

// What a find prints beyond the tree.
struct FindOutput {
  bool properties = false;  // the DLE properties of each configuration database
  bool tree = true;
  // Run on the drives found, its answer the exit code.
  std::function<int(host::Job&, host::DriveList&)> then;
};

void PrintTree(host::DriveList& list) {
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
}

// The properties the plug-in's DLE object reports for the configuration
// databases of the list, as the engine asks for them.
void PrintProperties(const _FUNC_LIST* t, uint32_t code, host::DriveList& list) {
  if (!t->CreateDleObject) return;
  FsDleObject* object = t->CreateDleObject(code);
  if (!object) return;
  for (GENERIC_DLE* d : list.Entries()) {
    if (d->kind != code || d->type != 5) continue;
    DlePropertyTree* tree = pellcore::NewPropertyTree();
    if (!tree) break;
    int32_t st = object->GetDleProperties(d, tree);
    std::printf("properties of %s: %08X\n", text::ToUtf8(text::FromPtr(d->name)).c_str(),
                static_cast<uint32_t>(st));
    std::istringstream lines(pellcore::DumpPropertyTree(tree));
    for (std::string line; std::getline(lines, line);) std::printf("  %s\n", line.c_str());
    pellcore::FreePropertyTree(tree);
  }
  object->DeInitFileSys();
}

int Drives(const std::string& plugin_path, const std::vector<std::string>& farms, const FindOutput& output = {}) {
  host::PluginLibrary lib;
  if (!lib.Load(plugin_path)) {
    std::fprintf(stderr, "fshost: cannot load %s: %s\n", plugin_path.c_str(), lib.error().c_str());
    return 1;
  }
  uint32_t code = 0;
  if (!host::RegisterPlugin(lib, &code)) {
    std::fprintf(stderr, "fshost: %s gives no table (GetTable refused)\n", plugin_path.c_str());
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
    if (output.tree) PrintTree(list);
    if (output.properties) PrintProperties(t, code, list);
    if (output.then && rc == 0) rc = output.then(job, list);
    if (t->DeInitFileSys) t->DeInitFileSys();
    else GEN_DeInitFileSys();
  }
  // The table points into the plug-in: drop it before the library goes.
  pellcore::UnregisterFileSystem(code);
  return rc;
}

// ---- the demo farm -----------------------------------------------------------------
// DIR/find.txt, one setting a line ("#" starts a comment):
//   computer NAME      this machine's name
//   sharepoint NAME    a machine with SharePoint installed (its timer service)
//   datapath PATH      this machine's SharePoint data path
//   farm ENTRY         an entry of the job's farm list
struct DemoSettings {
  std::string computer;
  std::vector<std::string> sharepoint;
  std::string data_path;
  std::vector<std::string> farms;
};

bool ReadDemoSettings(const std::string& file, DemoSettings* s) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "fshost: cannot read the demo settings '%s': %s\n", file.c_str(), std::strerror(errno));
    return false;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key)) continue;
    std::getline(words >> std::ws, value);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    if (value.empty()) {
      std::fprintf(stderr, "fshost: %s:%d: %s without a value\n", file.c_str(), number, key.c_str());
      return false;
    }
    if (key == "computer") s->computer = value;
    else if (key == "sharepoint") s->sharepoint.push_back(value);
    else if (key == "datapath") s->data_path = value;
    else if (key == "farm") s->farms.push_back(value);
    else {
      std::fprintf(stderr, "fshost: %s:%d: unknown setting %s\n", file.c_str(), number, key.c_str());
      return false;
    }
  }
  return true;
}

bool CreateKey(HKEY machine, const wchar* path, HKEY* out) {
  return RegCreateKeyExW(machine, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, out,
                         nullptr) == 0;
}

// Puts the demo's machines into the registry of MORVADINE_REGISTRY_DIR.
bool SetUpDemoMachines(const DemoSettings& s) {
  for (const std::string& m : s.sharepoint) {
    const wstr name = text::FromUtf8(m);
    HKEY machine = HKEY_LOCAL_MACHINE;
    const bool local = text::EqualsI(name, text::FromUtf8(s.computer));
    if (!local && (platform::registry::CreateMachineStore(name) != 0 ||
                   RegConnectRegistryW(name.c_str(), HKEY_LOCAL_MACHINE, &machine) != 0)) {
      std::fprintf(stderr, "fshost: cannot set up machine %s\n", m.c_str());
      return false;
    }
    HKEY key = nullptr;
    const bool ok = CreateKey(machine, u"System\\CurrentControlSet\\Services\\sptimer", &key);
    if (ok) RegCloseKey(key);
    if (!local) RegCloseKey(machine);
    if (!ok) return false;
  }
  if (!s.data_path.empty()) {
    HKEY key = nullptr;
    if (!CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Sharepoint Portal Server", &key)) return false;
    const wstr path = text::FromUtf8(s.data_path);
    RegSetValueExW(key, u"DataPath", 0, REG_SZ, reinterpret_cast<const uint8_t*>(path.c_str()),
                   static_cast<uint32_t>((path.size() + 1) * sizeof(wchar)));
    RegCloseKey(key);
  }
  return true;
}

int Find(const std::string& plugin_path, const std::string& demo_dir,
         FindOutput output = FindOutput{.properties = true, .tree = true, .then = {}}) {
  DemoSettings settings;
  if (!ReadDemoSettings(demo_dir + "/find.txt", &settings)) return 1;
  const std::string farm = std::filesystem::absolute(demo_dir + "/farm").string();

  // A registry of the run's own, removed at the end.
  std::string base = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  std::string pattern = base + "/fshost-find-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    std::fprintf(stderr, "fshost: cannot make a temporary folder under %s: %s\n", base.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string scratch = pattern;
  ::setenv("MORVADINE_REGISTRY_DIR", (scratch + "/registry").c_str(), 1);
  ::setenv("MORVADINE_FENWARTH_FARM", farm.c_str(), 1);
  // The helper's request log stays with the run, unless one is asked for.
  ::setenv("MORVADINE_FENWARTH_LOG", (scratch + "/fenwarth.log").c_str(), 0);
  if (!settings.computer.empty()) ::setenv("MORVADINE_COMPUTER_NAME", settings.computer.c_str(), 1);

  int rc = 1;
  if (SetUpDemoMachines(settings)) {
    std::printf("demo farm            %s\n", farm.c_str());
    rc = Drives(plugin_path, settings.farms, output);
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return rc;
}

int Stage(const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("stage");
  std::vector<std::string> files(args.begin(), args.end() - 1);
  std::string error;
  int32_t s = host::StageDatabaseFiles(files, args.back(), &error);
  if (s != 0) {
    std::fprintf(stderr, "fshost: staging failed: %s (%s)\n", error.c_str(), StatusText(s).c_str());
    return 1;
  }
  std::printf("staged %zu file(s) into %s\n", files.size(), args.back().c_str());
  return 0;
}

// Opens an image folder for tables and rows; false (with the message
// printed) when it is none.
bool OpenImage(const std::string& dir, host::ImageReader* reader) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) std::fprintf(stderr, "fshost: the folder '%s' does not exist\n", dir.c_str());
    else std::fprintf(stderr, "fshost: '%s': %s\n", dir.c_str(), std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "fshost: '%s' is not a folder (an image is the folder fshost stage made)\n", dir.c_str());
    return false;
  }
  int32_t s = reader->Open(dir);
  std::vector<image::CatalogTable> tables;
  if (s == 0) s = reader->Tables(&tables);
  if (s != 0) {
    std::fprintf(stderr, "fshost: '%s' holds no staged image with a readable system catalogue (%s)%s%s\n",
                 dir.c_str(), StatusText(s).c_str(), reader->Problem().empty() ? "" : ": ", reader->Problem().c_str());
    return false;
  }
  return true;
}

int Tables(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage("tables");
  host::ImageReader reader;
  if (!OpenImage(args[0], &reader)) return 1;
  std::vector<image::CatalogTable> tables;
  reader.Tables(&tables);
  int rc = 0;
  for (const image::CatalogTable& t : tables) {
    // The rows the reader reads, not a stored count that may be stale.
    uint64_t rows = 0;
    int32_t s = reader.ReadTable(t, nullptr, &rows);
    const std::string name = host::EscapeText(text::ToUtf8(t.name));
    // A table that cannot be opened or read to its end is named with where
    // and why, never counted as if it were whole.
    if (s != 0) {
      if (reader.Problem().empty()) {
        std::fprintf(stderr, "fshost: table '%s' cannot be read (%s)\n", name.c_str(), StatusText(s).c_str());
      } else {
        std::fprintf(stderr, "fshost: table '%s' cannot be read after %llu rows: %s\n", name.c_str(),
                     static_cast<unsigned long long>(rows), reader.Problem().c_str());
      }
      rc = 1;
      continue;
    }
    std::printf("%s\t%llu\n", name.c_str(), static_cast<unsigned long long>(rows));
  }
  return rc;
}

int Rows(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage("rows");
  host::ImageReader reader;
  if (!OpenImage(args[0], &reader)) return 1;
  image::CatalogTable table;
  if (reader.FindTable(args[1], &table) != 0) {
    std::fprintf(stderr, "fshost: no table '%s' in %s (see fshost tables %s)\n", args[1].c_str(), args[0].c_str(),
                 args[0].c_str());
    return 1;
  }
  std::string text;
  uint64_t rows = 0;
  int32_t s = reader.ReadTable(table, &text, &rows, stdout);
  // The rows that could be read are printed; a walk that stopped short of
  // the table's end is a failure, with where and why.
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (s != 0) {
    std::fflush(stdout);
    if (reader.Problem().empty()) {
      std::fprintf(stderr, "fshost: table '%s' in %s cannot be read (%s)\n", text::ToUtf8(table.name).c_str(),
                   args[0].c_str(), StatusText(s).c_str());
    } else {
      std::fprintf(stderr, "fshost: table '%s' in %s cannot be read after %llu rows: %s\n",
                   text::ToUtf8(table.name).c_str(), args[0].c_str(), static_cast<unsigned long long>(rows),
                   reader.Problem().c_str());
    }
    return 1;
  }
  return 0;
}

int Browse(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return Usage("browse");
  host::ImageReader reader;
  if (!OpenImage(args[0], &reader)) return 1;
  std::string error;
  const int32_t s = host::BrowseImage(args[0], args.size() > 1 ? args[1] : "/", stdout, &error);
  if (s != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "fshost: browse of %s failed: %s\n", args[0].c_str(), error.c_str());
    return 1;
  }
  return 0;
}

int Read(const std::vector<std::string>& args) {
  std::vector<std::string> plain;
  std::string content;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--content") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "fshost: option --content needs a file\n");
        return Usage("read");
      }
      content = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      std::fprintf(stderr, "fshost: read takes no option '%s'\n", args[i].c_str());
      return Usage("read");
    } else {
      plain.push_back(args[i]);
    }
  }
  if (plain.size() != 2) return Usage("read");
  host::ImageReader reader;
  if (!OpenImage(plain[0], &reader)) return 1;
  std::string error;
  const int32_t s = host::ReadImageObject(plain[0], plain[1], content, stdout, &error);
  if (s != 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "fshost: read of %s failed: %s\n", plain[1].c_str(), error.c_str());
    return 1;
  }
  return 0;
}

// The demo folder beside the program (build/bin/fshost: ../../demo), else
// "demo" in the current folder.
std::string DefaultDemoFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const char* rel : {"../../demo", "../demo", "../share/morvadine/demo"}) {
      const std::filesystem::path d = exe.parent_path() / rel;
      if (std::filesystem::exists(d / "find.txt", ec)) return std::filesystem::weakly_canonical(d, ec).string();
    }
  }
  return "demo";
}

// Where the engine's log goes: --log FILE, else MORVADINE_ENGINE_LOG, else
// nowhere; -v without a file puts it on standard error.
void RouteEngineLog(const std::string& file, bool verbose) {
  if (!file.empty()) {
    ::setenv("MORVADINE_ENGINE_LOG", file.c_str(), 1);
  } else if (verbose) {
    ::unsetenv("MORVADINE_ENGINE_LOG");
  } else {
    const char* e = std::getenv("MORVADINE_ENGINE_LOG");
    if (!e || !*e) ::setenv("MORVADINE_ENGINE_LOG", "/dev/null", 1);
  }
}

int Run(int argc, char** argv) {
  // The options every command takes, wherever they stand.
  std::vector<std::string> args;
  std::string log;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--log") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "fshost: option --log needs a file\n");
        return 2;
      }
      log = argv[++i];
    } else if (a.rfind("--log=", 0) == 0) {
      log = a.substr(6);
    } else if (a == "-v" || a == "--verbose") {
      verbose = true;
    } else {
      args.push_back(a);
    }
  }
  if (!log.empty()) {
    FILE* f = std::fopen(log.c_str(), "a");
    if (!f) {
      std::fprintf(stderr, "fshost: cannot write the log file '%s': %s\n", log.c_str(), std::strerror(errno));
      return 1;
    }
    std::fclose(f);
  }
  RouteEngineLog(log, verbose);
  if (args.empty()) return Usage();
  const std::string cmd = args[0];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    if (args.size() > 1 && FindCommand(args[1])) std::printf("usage: %s\n", FindCommand(args[1])->usage);
    else PrintUsage(stdout);
    return 0;
  }
  if (cmd == "--version") {
    std::printf("fshost %s (plug-in %s)\n", kVersion, host::PluginLibrary::DefaultPath().c_str());
    return 0;
  }
  const CommandUsage* command = FindCommand(cmd);
  if (!command) {
    std::fprintf(stderr, "fshost: unknown command '%s'\n", cmd.c_str());
    return Usage();
  }
  args.erase(args.begin());
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf("usage: %s\n", command->usage);
      return 0;
    }
  }
  if (cmd == "read") return Read(args);
  if (cmd == "stage" || cmd == "tables" || cmd == "rows" || cmd == "browse") {
    for (const std::string& a : args) {
      if (a.size() > 1 && a[0] == '-') {
        std::fprintf(stderr, "fshost: %s takes no option '%s'\n", cmd.c_str(), a.c_str());
        return Usage(cmd);
      }
    }
    if (cmd == "stage") return Stage(args);
    if (cmd == "tables") return Tables(args);
    if (cmd == "browse") return Browse(args);
    return Rows(args);
  }
  std::string plugin = host::PluginLibrary::DefaultPath();
  std::string demo;
  std::vector<std::string> farms;
  std::string into;
  std::vector<std::string> files;
  // The options of each of the other commands.
  auto takes = [&](const std::string& option) {
    if (option == "--plugin") return true;
    if (option == "--demo") return cmd != "drives";
    if (option == "--farm") return cmd == "drives";
    if (option == "--into") return cmd == "restore";
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() > 1 && a[0] == '-') {
      if (!takes(a)) {
        std::fprintf(stderr, "fshost: %s takes no option '%s'\n", cmd.c_str(), a.c_str());
        return Usage(cmd);
      }
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "fshost: option %s needs a value\n", a.c_str());
        return Usage(cmd);
      }
      const std::string& v = args[++i];
      if (a == "--plugin") plugin = std::filesystem::absolute(v).string();  // never a bare library name
      else if (a == "--demo") demo = v;
      else if (a == "--farm") farms.push_back(v);
      else into = v;
    } else if (cmd == "backup" || cmd == "restore") {
      files.push_back(a);
    } else {
      std::fprintf(stderr, "fshost: %s takes no argument '%s'\n", cmd.c_str(), a.c_str());
      return Usage(cmd);
    }
  }
  if (demo.empty()) demo = DefaultDemoFolder();
  if (cmd == "backup" || cmd == "restore") {
    if (files.size() != 1) return Usage(cmd);
    const std::string file = files[0];
    std::string why;
    // Checked before the job starts the helper.
    if (cmd == "backup" ? !host::CheckBackupTarget(file, &why) : !host::CheckBackupFile(file, &why)) {
      std::fprintf(stderr, "fshost: %s\n", why.c_str());
      return 1;
    }
    if (into.empty()) into = file + ".sql";
    FindOutput output{.properties = false, .tree = false, .then = {}};
    if (cmd == "backup")
      output.then = [&](host::Job& j, host::DriveList& l) { return host::DemoBackup(j, l, demo, file); };
    else
      output.then = [&](host::Job& j, host::DriveList& l) { return host::DemoRestore(j, l, demo, file, into); };
    return Find(plugin, demo, output);
  }
  if (cmd == "info") return Info(plugin);
  if (cmd == "drives") return Drives(plugin, farms);
  return Find(plugin, demo);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // in step with the engine's log on standard error
  // Reading a damaged input never ends the program with an exception.
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fshost: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "fshost: unexpected failure\n");
  }
  return 1;
}
