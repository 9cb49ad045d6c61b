/*
 * Saves a farm's content database to one flat file and writes such a file back, using a nested SQL
 * file system and a scripted ODBC driver in place of a real server. Both directions set up the
 * driver, register the instance, find the database in the drive list, attach, move the streams and
 * detach. Backup gathers the whole file in memory and writes it last; restore decodes and judges
 * the whole file before any setup. The two pre-job checks touch only the disk, and CheckBackupFile
 * walks the same layout as the decoder without loading stream contents.
 */
#include "engine/host/demo_backup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/wtext.h"
#include "engine/host/nested_fs.h"
#include "engine/host/status_names.h"
#include "platform/registry.h"

namespace host {
namespace {

constexpr uint16_t kFarmCode = 21;
constexpr uint16_t kContentDbType = 6;
constexpr const char16_t* kInstance = u"SQL1\\SHAREPOINT";
// A stream announced larger than this is refused before anything is read.
constexpr uint64_t kMaxStream = 1ull << 30;

// Falls back to the current folder when the link cannot be read, so the driver path is then
// relative to it.
std::string ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : exe.parent_path().string();
}

// The driver manager's configuration and the scripted driver's settings for
// the run, in a temporary folder removed at the end.
class DemoSql {
 public:
  // The settings go into the process environment, so an instance has to exist before a handle is
  // attached. Callers declare it first, which also makes it the last local destroyed, after the
  // handle has detached.
  explicit DemoSql(const std::string& demo_dir) {
    const std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = base + "/fshost-sql-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // success. On failure dir_ stays empty, which makes ok() false and keeps the destructor from
    // removing anything.
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    const std::string driver = ProgramFolder() + "/../lib/libodbcscript.so";
    std::ofstream ini(dir_ + "/odbcinst.ini");
    // All three driver names lead to the same library, so a connection string may use any of them.
    for (const char* name : {"SQL Server", "SQL Native Client", "SQL Server Native Client 11.0"})
      ini << "[" << name << "]\nDriver = " << driver << "\n\n";
    std::ofstream(dir_ + "/odbc.ini").flush();
    ::setenv("ODBCSYSINI", dir_.c_str(), 1);
    ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
    ::setenv("ODBCSCRIPT_SCRIPT", std::filesystem::absolute(demo_dir + "/catalog.sql").c_str(), 1);
    ::setenv("ODBCSCRIPT_LOG", (dir_ + "/odbc.log").c_str(), 1);
  }
  ~DemoSql() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
};

// Returns the first entry that matches both codes, or null when the list has none. The list keeps
// ownership.
GENERIC_DLE* ContentDatabase(DriveList& list) {
  for (GENERIC_DLE* d : list.Entries()) {
    if (d->kind == kFarmCode && d->type == kContentDbType) return d;
  }
  return nullptr;
}

void PrintStream(const char* verb, const Stream& s) {
  std::printf("  %s %s %llu bytes\n", verb, StreamIdText(s.id).c_str(), static_cast<unsigned long long>(s.size));
}

// Writes the lowest byte first whatever the machine's byte order: 0x0102 becomes 02 01 00 00.
void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}
void Put64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// CheckBackupFile spells these two limits out as 1024 and 64, so a change here has to be made
// there too.
constexpr uint64_t kMaxNameBytes = 1024;
constexpr uint64_t kMaxStreams = 64;

// Reads a whole file; false when it cannot be read (or is not a plain file).
bool ReadWholeFile(const std::string& file, std::vector<uint8_t>* out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff n = in.tellg();
  if (n < 0) return false;
  in.seekg(0);
  out->resize(static_cast<size_t>(n));
  // An empty file counts as read and leaves an empty vector; a short read is a failure.
  return n == 0 || static_cast<bool>(in.read(reinterpret_cast<char*>(out->data()), n));
}

// A file block naming the database object, as the engine keeps it.
Block ObjectBlock(Handle& h, const std::string& name) {
  Block b = NewBlock();
  b->blkType = 9;
  const wstr w = text::FromUtf8(name);
  // The length is in bytes and includes the terminator: "Portal_SITE" has 11 characters and gives
  // (11 + 1) * 2 = 24. Names from a decoded file have at most 1,024 bytes, so the product fits 16
  // bits.
  if (FS_SetupOSPathOrNameInDBLK(h.get(), b.get(), w.c_str(), static_cast<uint16_t>((w.size() + 1) * 2), 0) != 0)
    return nullptr;
  return b;
}

// A status of -1 stands for a failure that has no status name to print. The result is always 1, so
// callers can return it directly as the exit code.
int Failed(const char* what, int32_t st) {
  if (st == -1) std::fprintf(stderr, "fshost: %s failed\n", what);
  else std::fprintf(stderr, "fshost: %s failed (%s)\n", what, StatusName(st).c_str());
  return 1;
}

// The database's own name: the part of the entry's name behind the
// instance, "...(SQL1\SHAREPOINT\Portal_SITE)".
std::string DatabaseName(const GENERIC_DLE* d) {
  std::u16string name = text::FromPtr(d->name);
  // The closing parenthesis goes first, since it would otherwise end up in the database name. A
  // name without a backslash is then used whole.
  if (!name.empty() && name.back() == u')') name.pop_back();
  const size_t slash = name.rfind(u'\\');
  return text::ToUtf8(slash == std::u16string::npos ? name : name.substr(slash + 1));
}

}  // namespace

bool DecodeBackupFile(const uint8_t* data, size_t size, std::vector<BackupObject>* objects, std::string* error) {
  objects->clear();
  size_t at = 0;
  auto get = [&](uint64_t* v, size_t bytes) {
    // at never passes size, so the subtraction cannot wrap. A refused read leaves at where it was,
    // so a truncation message gives the offset at which the field starts.
    if (size - at < bytes) return false;
    *v = 0;
    for (size_t i = bytes; i-- > 0;) *v = (*v << 8) | data[at + i];
    at += bytes;
    return true;
  };
  // Drops the objects decoded so far, so a caller never sees part of a file.
  auto fail = [&](std::string what) {
    objects->clear();
    *error = what + " at byte " + std::to_string(at);
    return false;
  };
  // An object "ab" with one stream of 5 bytes moves at through 4, 6, 10, 22 and 27. Ending exactly
  // at size is the only success; leftover bytes are taken as another object and have to decode as
  // one.
  while (at < size) {
    uint64_t length = 0, count = 0;
    if (!get(&length, 4)) return fail("a truncated object name length");
    if (length == 0 || length > kMaxNameBytes || length > size - at) return fail("an object name length of " + std::to_string(length));
    BackupObject o;
    o.name.assign(reinterpret_cast<const char*>(data + at), static_cast<size_t>(length));
    wstr wide;
    // The wide text serves only as proof that the name converts; the object keeps the UTF-8 bytes.
    if (o.name.find('\0') != std::string::npos || !text::FromUtf8Strict(o.name, wide)) {
      return fail("an object name that is not UTF-8 text without NUL");
    }
    at += static_cast<size_t>(length);
    if (!get(&count, 4)) return fail("a truncated stream count");
    // A count of zero passes here; DemoRestore later refuses such an object for having no data
    // stream.
    if (count > kMaxStreams) return fail("a stream count of " + std::to_string(count));
    for (uint64_t i = 0; i < count; ++i) {
      Stream s;
      uint64_t id = 0;
      if (!get(&id, 4) || !get(&s.size, 8)) return fail("a truncated stream header");
      // The announced size is checked against what the file holds before
      // anything is allocated.
      if (s.size > size - at || s.size > kMaxStream) {
        return fail("a stream of " + std::to_string(s.size) + " bytes where " + std::to_string(size - at) + " are left");
      }
      s.id = static_cast<uint32_t>(id);
      // The data ends up exactly as long as the announced size, so the header and the payload
      // agree when WriteObject sends them.
      s.data.assign(data + at, data + at + s.size);
      at += static_cast<size_t>(s.size);
      o.streams.push_back(std::move(s));
    }
    objects->push_back(std::move(o));
  }
  error->clear();
  return true;
}

bool CheckBackupTarget(const std::string& file, std::string* why) {
  struct stat st;
  // Has to be asked before the open, which creates a missing file; the answer decides whether the
  // file is removed again below.
  const bool existed = ::stat(file.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    *why = "cannot create the backup file '" + file + "': it is a folder";
    return false;
  }
  // Without O_TRUNC an existing backup keeps its contents through this check.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = "cannot create the backup file '" + file + "': " + std::strerror(errno);
    return false;
  }
  ::close(fd);
  if (!existed) ::unlink(file.c_str());
  return true;
}

bool CheckBackupFile(const std::string& file, std::string* why) {
  std::ifstream in(file, std::ios::binary);
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !in) {
    *why = "cannot read the backup file '" + file + "': " + std::strerror(errno ? errno : ENOENT);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *why = "'" + file + "' is a folder, not a backup file";
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const std::string notOurs = "'" + file + "' is not a backup file of fshost backup";
  const std::string truncated = "the backup file '" + file + "' is truncated";
  uint64_t at = 0;
  auto get = [&](uint64_t* v, int bytes) {
    uint8_t b[8];
    if (!in.read(reinterpret_cast<char*>(b), bytes)) return false;
    at += static_cast<uint64_t>(bytes);
    *v = 0;
    // Builds the value from the highest byte down, so the bytes 02 01 00 00 give 0x0102.
    for (int i = bytes - 1; i >= 0; --i) *v = (*v << 8) | b[i];
    return true;
  };
  // The layout of the first object decides whether it is ours at all; once
  // it is, a short read is a truncated file.
  for (int object = 0;; ++object) {
    // The end of the file is valid only between objects and after at least one of them.
    if (at == size) {
      if (object > 0) return true;
      *why = "'" + file + "' is empty, not a backup file";
      return false;
    }
    uint64_t length = 0, count = 0;
    // Three stray bytes alone are reported as a foreign file, but the same three bytes behind a
    // complete first object as a truncated one.
    if (!get(&length, 4)) {
      *why = object ? truncated : notOurs;
      return false;
    }
    if (length == 0 || length > 1024) {
      *why = notOurs;
      return false;
    }
    std::string name(length, '\0');
    if (!in.read(name.data(), static_cast<std::streamsize>(length)) || !get(&count, 4)) {
      *why = object ? truncated : notOurs;
      return false;
    }
    at += length;
    for (char c : name) {
      // The cast matters where char is signed: bytes of 0x80 and above, which UTF-8 uses for
      // non-ASCII letters, would be negative and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) {
        *why = notOurs;
        return false;
      }
    }
    if (count == 0 || count > 64) {
      *why = notOurs;
      return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t id = 0, bytes = 0;
      if (!get(&id, 4) || !get(&bytes, 8)) {
        *why = truncated;
        return false;
      }
      if (bytes > kMaxStream) {
        *why = notOurs;
        return false;
      }
      // Compared with the file size because seeking past the end need not fail, so the skip below
      // would not notice missing bytes.
      if (size - at < bytes) {
        *why = truncated;
        return false;
      }
      // Steps over the payload unread, so even a very large backup is checked with little memory.
      at += bytes;
      in.seekg(static_cast<std::streamoff>(at));
    }
  }
}

int DemoBackup(Job& job, DriveList& list, const std::string& demo_dir, const std::string& file) {
  DemoSql sql(demo_dir);
  if (!sql.ok()) return Failed("setting up the SQL driver", -1);
  NestedFileSystems nested;
  nested.AddSqlInstance(kInstance, demo_dir + "/sql");
  list.Add(kSqlInstanceFsCode, 0, kInstance);
  GENERIC_DLE* db = ContentDatabase(list);
  if (!db) return Failed("finding the content database", -1);
  std::printf("backup of %s\n", text::ToUtf8(text::FromPtr(db->name)).c_str());

  Handle h;
  int32_t st = h.Attach(db, job);
  if (st < 0) return Failed("attach", st);
  const std::string name = DatabaseName(db);
  Block b = ObjectBlock(h, name);
  if (!b) return Failed("naming the object", -1);
  std::vector<Stream> streams;
  st = h.ReadObject(b.get(), &streams);
  // Comes before the status check so that the block is released after a failed read too, while the
  // handle is still attached.
  h.ReleaseBlock(b.get());
  if (st < 0) return Failed("reading the object", st);

  std::string out;
  Put32(&out, static_cast<uint32_t>(name.size()));
  out += name;
  Put32(&out, static_cast<uint32_t>(streams.size()));
  for (const Stream& s : streams) {
    PrintStream("stream", s);
    Put32(&out, s.id);
    // Records the bytes actually read rather than the announced size, because the decoder takes
    // exactly this many bytes before it expects the next header.
    Put64(&out, s.data.size());
    out.append(reinterpret_cast<const char*>(s.data.data()), s.data.size());
  }
  // Detached by hand because the destructor would discard the status. The destructor then finds no
  // handle and does nothing.
  st = h.Detach();
  if (st < 0) return Failed("detach", st);
  // Opened only now, so a failed read or detach leaves an earlier backup file untouched.
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(out.data(), static_cast<std::streamsize>(out.size()));
  // A failed open or write leaves the stream in a failed state, so this one test covers both as
  // well as the flush.
  if (!f.flush()) {
    std::fprintf(stderr, "fshost: cannot write the backup file '%s': %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("%zu streams, %zu bytes written to %s\n", streams.size(), out.size(), file.c_str());
  return 0;
}

int DemoRestore(Job& job, DriveList& list, const std::string& demo_dir, const std::string& file,
                const std::string& into) {
  std::vector<BackupObject> objects;
  {
    // The raw bytes live only in this inner scope; the decoded objects hold their own copies.
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadWholeFile(file, &bytes)) {
      std::fprintf(stderr, "fshost: %s cannot be read\n", file.c_str());
      return 1;
    }
    if (!DecodeBackupFile(bytes.data(), bytes.size(), &objects, &error)) {
      std::fprintf(stderr, "fshost: %s is not a readable backup file: %s\n", file.c_str(), error.c_str());
      return 1;
    }
  }
  // Nothing to restore is a failure, not a restore of nothing: every object
  // must carry its database's bytes.
  if (objects.empty()) {
    std::fprintf(stderr, "fshost: %s holds no object\n", file.c_str());
    return 1;
  }
  for (const BackupObject& o : objects) {
    uint64_t data = 0;
    bool found = false;
    for (const Stream& s : o.streams) {
      // Only DATA streams count, and their sizes are added up, so one empty DATA stream is
      // accepted beside a filled one.
      if (s.id != StreamId("DATA")) continue;
      found = true;
      data += s.size;
    }
    if (!found || data == 0) {
      std::fprintf(stderr, "fshost: %s: object %s has %s\n", file.c_str(), o.name.c_str(),
                   found ? "an empty data stream" : "no data stream");
      return 1;
    }
  }
  DemoSql sql(demo_dir);
  if (!sql.ok()) return Failed("setting up the SQL driver", -1);
  std::error_code ec;
  std::filesystem::create_directories(into, ec);
  NestedFileSystems nested;
  nested.AddSqlInstance(kInstance, into);
  list.Add(kSqlInstanceFsCode, 0, kInstance);
  GENERIC_DLE* db = ContentDatabase(list);
  if (!db) return Failed("finding the content database", -1);
  std::printf("restore of %s into %s\n", text::ToUtf8(text::FromPtr(db->name)).c_str(), into.c_str());

  // The restore locks the database in the registry of the configuration
  // database's server.
  if (platform::registry::CreateMachineStore(u"SQL1") != 0) return Failed("setting up machine SQL1", -1);
  Handle h;
  // 0x2 is the restore flag, here without the browse bit that kBrowseAttachFlags adds.
  int32_t st = h.Attach(db, job, AttachOptions{.flags = 0x2});
  if (st < 0) return Failed("attach", st);
  // Each object gets a block of its own. The first failure ends the run with the handle detached
  // by its destructor, and objects already written are not rolled back here.
  for (const BackupObject& o : objects) {
    Block b = ObjectBlock(h, o.name);
    if (!b) return Failed("naming the object", -1);
    for (const Stream& s : o.streams) PrintStream("stream", s);
    st = h.WriteObject(b.get(), o.streams);
    h.ReleaseBlock(b.get());
    if (st < 0) return Failed("writing the object", st);
  }
  st = h.Detach();
  if (st < 0) return Failed("detach", st);
  std::printf("%zu object(s) restored\n", objects.size());
  return 0;
}

}  // namespace host
