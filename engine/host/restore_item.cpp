/*
 * Restores one object of a staged image into a scripted SQL Server target and checks that its
 * content arrived. The object's streams are read from the image, a temporary folder and
 * environment variables point ODBC at a script-driven driver, and the farm file system is attached
 * and writes the object. The driver's log is then read back, and the bytes it shows as streamed
 * are compared with the content read at the start. The driver must be set up before the attach,
 * and the log read before the temporary folder goes.
 */
#include "engine/host/restore_item.h"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_browse.h"
#include "engine/host/status_names.h"
#include "engine/pellcore/engine_side.h"
#include "farm/resource_dle.h"
#include "frame/registration.h"
#include "itemfs/item_stream.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_open.h"

namespace host {
namespace {

// The target: the demo farm's content database on its SQL Server, the site
// the restore writes into and the configuration database that names it.
constexpr const char16_t* kSqlServer = u"SQL1\\SHAREPOINT";
constexpr const char16_t* kDatabase = u"Portal_SITE";
constexpr const char16_t* kConfigDatabase = u"SharePoint_Config";
// A statement that no answer of the script takes is done, with one row.
constexpr const char* kEveryOtherStatement = "statement\n  rowcount 1\nend\n";

// When the link cannot be read this is ".", and the driver is then looked for relative to the
// working directory.
std::string ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// The flag tells a file that could not be opened from an empty one, which is read successfully as
// an empty text.
std::string ReadText(const std::string& file, bool* ok) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  *ok = static_cast<bool>(in) || in.eof();
  return s.str();
}

// The run's own registry, driver configuration, script and driver log, in a
// temporary folder removed at the end.
class Scratch {
 public:
  Scratch() {
    const std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = base + "/fshost-item-XXXXXX";
    // mkdtemp writes the final name into the buffer in place. On failure the folder name stays
    // empty, which the caller has to check.
    if (::mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~Scratch() {
    // With an error code the removal reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

// Writes the files the driver manager and the driver read, then points the environment at them. It
// has to run before the first ODBC connection of the run.
bool SetUpDriver(const std::string& dir, const std::string& script) {
  const std::string driver = ProgramFolder() + "/../lib/libodbcscript.so";
  {
    std::ofstream ini(dir + "/odbcinst.ini");
    // The same library is registered under each name, so a connection string naming any of the
    // three reaches the scripted driver.
    for (const char* name : {"SQL Server", "SQL Native Client", "SQL Server Native Client 11.0"})
      ini << "[" << name << "]\nDriver = " << driver << "\n\n";
    std::ofstream(dir + "/odbc.ini").flush();
    std::ofstream s(dir + "/script.sql", std::ios::binary);
    s << script;
    if (!ini || !s) return false;
  }
  // Creates the log empty, so there is a file to read back even when no statement arrives.
  std::ofstream(dir + "/odbc.log").flush();
  ::setenv("ODBCSYSINI", dir.c_str(), 1);
  ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
  ::setenv("ODBCSCRIPT_SCRIPT", (dir + "/script.sql").c_str(), 1);
  ::setenv("ODBCSCRIPT_LOG", (dir + "/odbc.log").c_str(), 1);
  ::setenv("MORVADINE_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
  // The engine's credential key: the run's own, made fresh, unless the
  // engine's account names one.
  ::setenv("MORVADINE_KEY_FILE", (dir + "/credential.key").c_str(), 0);
  return true;
}

// The driver's log fields: TAB-separated, the escapes kept as they stand.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::string field;
  std::istringstream ls(line);
  while (std::getline(ls, field, '\t')) f.push_back(field);
  return f;
}

// The digit's value from 0 to 15, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every statement the target received, in order: its text, then the bytes
// streamed to it (parameter and count). Answers the bytes streamed in all;
// those of a statement cancelled before it ran are never stored, and do not
// count.
std::string PrintStatements(const std::string& log, FILE* out, size_t* statements) {
  std::vector<std::vector<std::string>> lines;
  std::set<std::string> cancelled;
  {
    std::ifstream in(log, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(Fields(line));
      if (lines.back().size() > 1 && lines.back()[0] == "cancel") cancelled.insert(lines.back()[1]);
    }
  }
  std::string streamed;
  *statements = 0;
  for (const std::vector<std::string>& f : lines) {
    if (f.empty()) continue;
    if (f[0] == "exec" && f.size() > 2) {
      ++*statements;
      std::fprintf(out, "  statement %s\n", f[2].c_str());
    } else if (f[0] == "unmatched" && f.size() > 1) {
      std::fprintf(out, "    (no answer of the script)\n");
    } else if (f[0] == "put" && f.size() > 5 && f[5] == "0") {
      std::string bytes;
      const std::string& hex = f[4];
      // Two digits make a byte: "4A6F" gives 4A and 6F. An odd last digit is left out, and a
      // character that is no hex digit ends the value with the bytes read so far.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes.push_back(static_cast<char>(hi << 4 | lo));
      }
      if (cancelled.count(f[1])) {
        std::fprintf(out, "    streamed %zu bytes to parameter %s, cancelled before the statement ran\n",
                     bytes.size(), f[2].c_str());
        continue;
      }
      // Bytes of all statements are joined in log order; the final check relies on the content
      // coming first.
      streamed += bytes;
      std::fprintf(out, "    streamed %zu bytes to parameter %s\n", bytes.size(), f[2].c_str());
    }
  }
  return streamed;
}

// The content part of an item stream.
std::string ContentOf(const std::vector<Stream>& streams) {
  for (const Stream& s : streams) {
    if (s.id != itemfs::kStreamPartData) return std::string(s.data.begin(), s.data.end());
  }
  return {};
}

// The folder of a browse path "database/%/folder.../leaf" (empty when the
// path has no folder).
std::u16string FolderOfPath(const std::string& path) {
  std::vector<std::string> parts;
  std::istringstream in(path);
  for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
  std::string folder;
  // Skips the database and the "%" in front and the leaf at the end: "db/%/Docs/Sub/a.txt" gives
  // "Docs/Sub", while "db/%/a.txt" gives an empty folder.
  for (size_t i = 2; i + 1 < parts.size(); ++i) folder += (folder.empty() ? "" : "/") + parts[i];
  return text::FromUtf8(folder);
}

}  // namespace

// Returns 0 when the object was restored, 1 on a failure or when the content did not arrive whole,
// and 3 when the target skipped the object. Both answer files are read before the driver is set
// up, so a missing one ends the run early.
int DemoRestoreItem(const std::string& demoDir, const std::string& imageDir, const std::string& path,
                    const std::string& answers, FILE* out) {
  BrowsedObject object;
  std::string error;
  if (ReadImageStreams(imageDir, path, &object, &error) != status::kOk) {
    std::fprintf(stderr, "fshost: %s\n", error.c_str());
    return 1;
  }
  // A block found by its version names no folder: the path does.
  if (object.dirName.empty()) object.dirName = FolderOfPath(path);
  std::fprintf(out, "read %s from %s\n", path.c_str(), imageDir.c_str());
  for (const Stream& s : object.streams) {
    std::fprintf(out, "  stream %s %llu bytes\n", StreamIdText(s.id).c_str(), static_cast<unsigned long long>(s.size));
  }

  bool ok = false;
  const std::string answerText = ReadText(answers, &ok);
  if (!ok) {
    std::fprintf(stderr, "fshost: cannot read the target's answers '%s': %s\n", answers.c_str(), std::strerror(errno));
    return 1;
  }
  const std::string farmText = ReadText(demoDir + "/catalog.sql", &ok);
  if (!ok) {
    std::fprintf(stderr, "fshost: cannot read the demo farm's answers '%s/catalog.sql'\n", demoDir.c_str());
    return 1;
  }
  Scratch scratch;
  // The script is the caller's answers, then the farm's, with the catch-all statement at the very
  // end.
  if (scratch.dir().empty() || !SetUpDriver(scratch.dir(), answerText + farmText + kEveryOtherStatement)) {
    std::fprintf(stderr, "fshost: cannot set up the scripted driver\n");
    return 1;
  }

  quessel::SetProduct(0);
  // The entry and the handle below use this registration. The inner block ends before it is
  // withdrawn, so the handle, drive list and job are gone by then.
  pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table());
  int32_t st = status::kOk;
  std::string step;
  {
    Job job;
    job.SetLogonAccount(u"DEMO\\restore");
    job.SetSessionOwner(u"fshost");
    DriveList drives(job.cfg());
    std::u16string servers = u"WEB1";
    // Together with the terminator of c_str this ends the list with two NULs: "WEB1", NUL, NUL.
    servers.push_back(0);
    const std::u16string site = std::u16string(u"SQL1\\") + kDatabase;
    GENERIC_DLE* d = SPS2_CreateResourceDle(drives.head(), nullptr, kDleItemRestoreTarget, 0, 0, nullptr, nullptr,
                                            job.cfg(), site.c_str(), kSqlServer, u"http://portal", kDatabase,
                                            servers.c_str(), kSqlServer, kConfigDatabase);
    if (!d) {
      std::fprintf(stderr, "fshost: cannot make the item-restore entry\n");
      pellcore::UnregisterFileSystem(kFarmFsCode);
      return 1;
    }
    d->os_id = 'G';
    d->os_version = '3';
    Handle h;
    st = h.Attach(d, job);
    // Names the step last tried. Each later step runs only while the status is not negative, so
    // after a failure this still names the step that failed.
    step = "attach";
    if (st >= 0) {
      // The folder the document is written into, as changing to its block
      // sets the path: the database, the site, the document's folder.
      const std::u16string folder = std::u16string(kDatabase) + u"/%sites%a/" + object.dirName;
      st = FS_SavePath(h.get(), folder.c_str(), static_cast<uint16_t>((folder.size() + 1) * 2), 0);
      step = "changing to the folder";
    }
    // Made outside the conditions, because the release below runs whether or not the block was
    // filled.
    Block b = NewBlock();
    if (st >= 0) {
      // Resets the block's strings before the name, base name and guid are set.
      st = itemfs::ResetDblkStrings(b.get());
      b->blkType = kBlkFile;
      b->blkSubType = 2;
      const std::u16string& n = object.osName;
      if (st == status::kOk)
        st = FS_SetupOSPathOrNameInDBLK(h.get(), b.get(), n.c_str(), static_cast<uint16_t>((n.size() + 1) * 2), 0);
      if (st == status::kOk && !(itemfs::SetDblkString(b.get(), &DBLK::blkBaseName, n) &&
                                 itemfs::SetDblkString(b.get(), &DBLK::blkGuid, object.guid))) {
        st = status::kOutOfMemory;
      }
      b->blkVersion = object.version;
      step = "making the object's block";
    }
    if (st >= 0) {
      std::fprintf(out, "restore of %s into %s of %s\n", text::ToUtf8(object.osName).c_str(),
                   text::ToUtf8(std::u16string(kDatabase) + u"/sites/a/" + object.dirName).c_str(),
                   text::ToUtf8(kSqlServer).c_str());
      st = h.WriteObject(b.get(), object.streams);
      step = "writing the object";
    }
    // The block is released while the handle is still attached, and both are given back after a
    // failure too.
    h.ReleaseBlock(b.get());
    const int32_t detached = h.Detach();
    // An earlier failure is kept; the detach status counts only when everything before it
    // succeeded.
    if (st >= 0 && detached < 0) {
      st = detached;
      step = "detach";
    }
  }
  pellcore::UnregisterFileSystem(kFarmFsCode);
  quessel::SetProduct(-1);

  size_t statements = 0;
  // Read after the detach, so that statements sent while detaching are in the log as well.
  const std::string streamed = PrintStatements(scratch.dir() + "/odbc.log", out, &statements);
  std::fprintf(out, "%zu statements reached the target, %zu bytes streamed\n", statements, streamed.size());
  // Tested ahead of the failure check, since a skipped object has its own exit code.
  if (st == itemfs::kObjectSkipped) {
    std::fprintf(out, "skipped: the target holds that version (%s)\n", StatusName(st).c_str());
    return 3;
  }
  if (st < 0) {
    std::fprintf(stderr, "fshost: %s failed (%s)\n", step.c_str(), StatusName(st).c_str());
    return 1;
  }
  // An object with nothing but kStreamPartData streams has no content to compare, so reaching this
  // point is enough.
  const bool hasContent = std::any_of(object.streams.begin(), object.streams.end(),
                                      [](const Stream& s) { return s.id != itemfs::kStreamPartData; });
  if (!hasContent) {
    std::fprintf(out, "restored: a list item, without content of its own\n");
    return 0;
  }
  const std::string content = ContentOf(object.streams);
  // Only the beginning has to match: with 10 bytes of content, 14 streamed bytes pass if the first
  // 10 are equal, and 9 never do.
  const bool whole = streamed.compare(0, content.size(), content) == 0;
  if (!whole) {
    std::fprintf(out, "not restored whole: the content (%zu bytes) did not reach the target as it was read\n",
                 content.size());
    return 1;
  }
  std::fprintf(out, "restored: the content (%zu bytes) streamed whole\n", content.size());
  return 0;
}

}  // namespace host

namespace host {

// Options and plain arguments may come in any order, and a repeated option takes its last value.
// Wrong usage returns 2, apart from the results of the restore itself.
int RunRestoreItem(const std::vector<std::string>& args, const std::string& defaultDemo) {
  constexpr const char* kUsage = "usage: fshost restore-item [--demo DIR] [--answers FILE] IMAGE PATH\n";
  std::string demo, answers;
  std::vector<std::string> plain;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--demo" || a == "--answers") {
      // The next argument is taken as the value whatever it looks like, even when it starts with a
      // dash.
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "fshost: option %s needs a value\n%s", a.c_str(), kUsage);
        return 2;
      }
      (a == "--demo" ? demo : answers) = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "fshost: restore-item takes no option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      plain.push_back(a);
    }
  }
  if (plain.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Settled before the answers file, whose default lies in this folder: "--demo /d" alone gives
  // "/d/restore.sql".
  if (demo.empty()) demo = defaultDemo;
  if (answers.empty()) answers = demo + "/restore.sql";
  return DemoRestoreItem(demo, plain[0], plain[1], answers, stdout);
}

}  // namespace host
