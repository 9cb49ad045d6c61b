/*
 * Implements the Windows registry calls on SQLite databases, one file per machine name, in which
 * keys form a tree of rows and values hang off their key's row. A call on a key turns its handle
 * into a store, a row id and access rights, takes the store's mutex, opens a transaction and then
 * works on the rows; OnKey holds that sequence, and its callers supply the step in the middle.
 * Subkey paths go through Locate, which picks the starting key and applies the 32-bit view, and
 * then down the tree one name at a time. Open stores and live handles sit in process-wide tables
 * that are replaced after a fork. Errors travel as Windows codes, and a transaction that is not
 * committed is undone when it goes out of scope.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/status.h"
#include "platform/errno_map.h"

namespace win = status::win;

// A key handle handed out by RegOpenKeyExW, RegCreateKeyExW and
// RegConnectRegistryW. Its key is a row id of its machine's store; ids are
// never reused, so a handle on a deleted key finds nothing.
struct Store;
struct RegKeyObject {
  // Shared with the table of open stores, so the connection stays usable by this handle even after
  // OpenStore drops a store whose file was removed.
  std::shared_ptr<Store> store;
  int64_t id = 0;
  REGSAM access = 0;
};

// Held by shared_ptr from the store table, from key handles and from running operations; the
// connection closes when the last of them lets go.
struct Store {
  std::string path;
  sqlite3* db = nullptr;
  std::mutex mu;  // one operation of this process at a time on the connection
  ~Store() {
    // SQLite usually hands back a connection object even when opening fails, so this also cleans
    // up after a failed sqlite3_open_v2.
    if (db) sqlite3_close_v2(db);
  }
};

namespace {

// The schema inserts this row with parent 0. It has an empty name, stands for HKEY_LOCAL_MACHINE
// itself, and is where KeyPath stops climbing.
constexpr int64_t kRootId = 1;
constexpr REGSAM kAllRights = KEY_ALL_ACCESS;
// How long a statement waits for another process's lock. After that SQLite reports busy, which
// FromSqlite turns into kIoFailed.
constexpr int kBusyTimeoutMs = 15000;

// ---- texts in the store ---------------------------------------------------------
// Names are kept as UTF-16LE bytes exactly as given; lookups and the order of
// subkeys use the upper-case form in big-endian bytes, so that the store's
// byte order is the order of the code units.

std::string NameBlob(wview s) {
  std::string b(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = static_cast<char>(s[i] & 0xFF);
    b[2 * i + 1] = static_cast<char>(s[i] >> 8);
  }
  return b;
}

// The form that lookups compare. High byte first makes SQLite's bytewise order match the code
// units: 0x0041 gives 00 41 and 0x0100 gives 01 00, which sort correctly, while low byte first
// would give 41 00 and 00 01 and reverse them.
std::string FoldBlob(wview s) {
  std::string b(s.size() * 2, '\0');
  for (size_t i = 0; i < s.size(); ++i) {
    wchar c = text::ToUpper(s[i]);
    b[2 * i] = static_cast<char>(c >> 8);
    b[2 * i + 1] = static_cast<char>(c & 0xFF);
  }
  return b;
}

// Reverses NameBlob. SQLite returns a null pointer for an empty blob, which becomes an empty name
// here; an odd last byte is dropped, so 5 bytes give 2 characters.
wstr NameFromBlob(const void* p, int n) {
  wstr s;
  if (!p || n <= 0) return s;
  const auto* b = static_cast<const unsigned char*>(p);
  s.resize(static_cast<size_t>(n) / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<wchar>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

uint64_t FileTimeNow() {
  using namespace std::chrono;
  // 100 ns intervals since 1601-01-01.
  auto since_1970 = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  // Microseconds times ten are 100 ns units, and the constant is the distance from 1601 to 1970.
  // One second after the start of 1970 gives 10000000 + 116444736000000000 = 116444736010000000.
  return static_cast<uint64_t>(since_1970) * 10u + 116444736000000000ull;
}

uint32_t FromSqlite(int rc) {
  // Extended SQLite codes keep the primary code in their low byte, so 266 (a read error) is
  // handled as 10, the general I/O error. Codes without a case of their own, busy included, end up
  // as kIoFailed.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return win::kSuccess;
    case SQLITE_NOMEM:
      return win::kNotEnoughMemory;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return win::kAccessDenied;
    case SQLITE_FULL:
      return win::kDiskFull;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return regerr::kBadDb;
    default:
      return regerr::kIoFailed;
  }
}

// ---- statements and transactions -----------------------------------------------

class Stmt {
 public:
  // A failed prepare is kept in rc_. The bind calls then do nothing and Step returns the error, so
  // callers can chain everything and check once at the end.
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Int(int i, int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& Blob(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as
    // FoldBlob(name), which are gone before the statement runs.
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Blob(int i, const void* p, uint32_t n) {
    // Binding a null pointer would store NULL and break the NOT NULL rule on vals.data. With no
    // bytes to store, this gives SQLite a real address and length 0, which makes an empty blob.
    static const char kEmpty = 0;
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_blob(st_, i, n ? p : &kEmpty, static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Text(int i, const std::string& v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    // After a failed prepare, bind or step the statement is not run again; the first error is
    // reported each time.
    if (rc_ != SQLITE_OK && rc_ != SQLITE_ROW && rc_ != SQLITE_DONE) return rc_;
    rc_ = sqlite3_step(st_);
    return rc_;
  }
  // Runs a statement that returns no row: a Windows error.
  uint32_t Run() {
    int rc = Step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? win::kSuccess : FromSqlite(rc);
  }
  // The column readers are valid only after Step returned SQLITE_ROW, and a ColBlob pointer only
  // until the next step or the end of the Stmt. Copy the bytes out before either happens.
  int64_t ColInt(int c) { return sqlite3_column_int64(st_, c); }
  const void* ColBlob(int c) { return sqlite3_column_blob(st_, c); }
  int ColBytes(int c) { return sqlite3_column_bytes(st_, c); }
  std::string ColText(int c) {
    // The text is fetched before its length because the fetch may convert the value, and the byte
    // count must describe the converted form. NULL reads as an empty string.
    const unsigned char* t = sqlite3_column_text(st_, c);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st_, c)))
             : std::string();
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  int rc_ = SQLITE_OK;
};

uint32_t Exec(sqlite3* db, const char* sql) {
  return FromSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

// A transaction on a store, rolled back unless committed. Writers take the
// write lock at the start, so two processes never interleave a change.
class Tx {
 public:
  // A plain BEGIN takes no lock until the first read. If either form fails there is no
  // transaction, so callers must look at error() before doing any work.
  Tx(sqlite3* db, bool write) : db_(db) { err_ = Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  ~Tx() {
    // Early returns on errors end here, which undoes partial changes. Read transactions also
    // finish this way, since they have nothing to commit.
    if (err_ == win::kSuccess && !done_) Exec(db_, "ROLLBACK");
  }
  uint32_t error() const { return err_; }
  uint32_t Commit() {
    // Set before the attempt so that the destructor does not roll back a second time. A failed
    // COMMIT can leave the transaction open, and the next BEGIN on this connection would then
    // fail, hence the rollback below.
    done_ = true;
    uint32_t e = Exec(db_, "COMMIT");
    if (e != win::kSuccess) Exec(db_, "ROLLBACK");
    return e;
  }

 private:
  sqlite3* db_;
  uint32_t err_;
  bool done_ = false;
};

// ---- stores ---------------------------------------------------------------------

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  volatile INTEGER NOT NULL DEFAULT 0,"
    "  written INTEGER NOT NULL DEFAULT 0,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  PRIMARY KEY(key, fold));"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES (1, 0, x'', x'');"
    "INSERT OR IGNORE INTO meta(name, value) VALUES ('format', '1');";

// The kernel makes a new id at each start of the computer, which lets Prepare tell a restart from
// another process opening the same store. An unreadable file gives an empty string.
std::string BootId() {
  std::ifstream f("/proc/sys/kernel/random/boot_id");
  std::string s;
  std::getline(f, s);
  return s;
}

// A missing row counts as success with an empty value, so callers cannot tell it from a stored
// empty text. The check of "remote_access" relies on this: a store without the row admits
// connections.
uint32_t GetMeta(sqlite3* db, const char* name, std::string* value) {
  Stmt st(db, "SELECT value FROM meta WHERE name = ?");
  st.Text(1, name);
  int rc = st.Step();
  if (rc == SQLITE_ROW) {
    *value = st.ColText(0);
    return win::kSuccess;
  }
  value->clear();
  return rc == SQLITE_DONE ? win::kSuccess : FromSqlite(rc);
}

uint32_t SetMeta(sqlite3* db, const char* name, const std::string& value) {
  Stmt st(db, "INSERT INTO meta(name, value) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  return st.Text(1, name).Text(2, value).Run();
}

// Values go with their keys through the cascade on vals.key. No lasting key loses its parent here,
// because RegCreateKeyExW refuses to make one under a volatile key.
uint32_t PurgeVolatile(sqlite3* db) {
  return Stmt(db, "DELETE FROM keys WHERE volatile = 1").Run();
}

// Prepares a newly opened connection: schema, and the volatile keys of an
// earlier boot of this computer removed.
uint32_t Prepare(sqlite3* db) {
  // Comes first so that the statements below already wait for other processes instead of failing
  // at once.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The result is ignored on purpose: where WAL cannot be turned on, the store works with the
  // journal mode it has.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // These settings belong to the connection, not the file, and foreign_keys cannot be changed
  // inside a transaction, so they precede Tx. Without foreign_keys the cascade that removes a
  // deleted key's values would not run.
  if (uint32_t e = Exec(db, "PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL")) return e;
  // The write lock makes processes that open a new store together set it up one after the other;
  // the later one finds the tables and rows present and its inserts are ignored.
  Tx tx(db, true);
  if (tx.error()) return tx.error();
  if (uint32_t e = Exec(db, kSchema)) return e;
  std::string format;
  if (uint32_t e = GetMeta(db, "format", &format)) return e;
  if (format != "1") return regerr::kBadDb;
  std::string seen, now = BootId();
  if (uint32_t e = GetMeta(db, "boot", &seen)) return e;
  // Only the first opening after a restart purges. Later openings in the same boot find the id
  // already stored and leave volatile keys alone; purge and new id are committed together.
  if (seen != now) {
    if (uint32_t e = PurgeVolatile(db)) return e;
    if (uint32_t e = SetMeta(db, "boot", now)) return e;
  }
  return tx.Commit();
}

// The process's open stores (by file path, kept for the life of the process)
// and its live handles. A child made by fork starts with none of them: a
// connection must not be shared across a fork, and a registry handle is not
// inherited by a new process. What the parent had stays reachable through
// `earlier`, never used again.
struct Globals {
  std::mutex stores_mu;
  std::map<std::string, std::shared_ptr<Store>> stores;
  std::mutex handles_mu;
  std::unordered_set<RegKeyObject*> handles;
  Globals* earlier = nullptr;
};
std::atomic<Globals*> g_globals{nullptr};

// Builds new tables instead of clearing the old ones, because another thread of the parent may
// have held a mutex at the fork and nobody in the child would ever unlock it.
void AfterForkInChild() {
  auto* fresh = new Globals;
  fresh->earlier = g_globals.load();
  g_globals.store(fresh);
}

Globals& G() {
  // The flag remains set in a forked child, so the child does not run the block again and uses the
  // Globals made by AfterForkInChild. Access must go through G() each time; a reference kept
  // across a fork would point to the parent's tables.
  static std::once_flag once;
  std::call_once(once, [] {
    g_globals.store(new Globals);
    pthread_atfork(nullptr, nullptr, AfterForkInChild);
  });
  return *g_globals.load();
}

std::mutex& StoresMutex() { return G().stores_mu; }
std::map<std::string, std::shared_ptr<Store>>& Stores() { return G().stores; }

// Creates each folder on the path in turn. For "/a/b" the search starts after the first character,
// so cur is "/a" and then "/a/b".
bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    cur = dir.substr(0, pos);
    if (cur.empty()) continue;
    // EEXIST is also reported when a plain file has that name, so the final stat checks that the
    // result really is a folder.
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens (create: making it when absent) the store at `path`.
uint32_t OpenStore(const std::string& path, bool create, std::shared_ptr<Store>* out) {
  // Held for the whole opening, so two threads asking for the same path end up with one connection
  // and Prepare runs once for it.
  std::lock_guard<std::mutex> lock(StoresMutex());
  auto& stores = Stores();
  struct stat st;
  // Checked even for a store that is already open, so that a deleted file is noticed and not
  // served from the old connection.
  bool exists = ::stat(path.c_str(), &st) == 0;
  auto it = stores.find(path);
  if (it != stores.end()) {
    if (exists) {
      *out = it->second;
      return win::kSuccess;
    }
    stores.erase(it);  // the file was removed: this store is gone
  }
  // For a remote machine an absent file means the machine cannot be reached; only callers that
  // pass create bring one into being.
  if (!exists && !create) return win::kBadNetPath;
  if (!exists && !MakeDirs(path.substr(0, path.rfind('/')))) return win::kAccessDenied;
  if (!exists) {
    // The store is made readable by its owner alone from its first moment
    // (SQLite gives its journal the database file's mode); a link where the
    // store belongs is never followed.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // EEXIST means something appeared at the path since the stat above, such as a store another
    // process just made. It is accepted here and examined by the lstat below.
    if (fd < 0 && errno != EEXIST) return platform::WinErrorFromErrno(errno);
    if (fd >= 0) ::close(fd);
  }
  // lstat looks at the path itself, so a symbolic link is refused like a folder or a device. A
  // dangling link gets this far because stat reports it as absent and O_EXCL then fails with
  // EEXIST.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return win::kAccessDenied;
  auto store = std::make_shared<Store>();
  store->path = path;
  // There is no SQLITE_OPEN_CREATE: the file exists by now with its owner-only mode, and SQLite
  // treats an empty file as an empty database.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(path.c_str(), &store->db, flags, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc);
  if (uint32_t e = Prepare(store->db)) return e;
  // Entered only once Prepare has succeeded. On an earlier failure the shared_ptr closes the
  // connection and the next call starts afresh.
  stores[path] = store;
  *out = std::move(store);
  return win::kSuccess;
}

// A machine's name as a store file name: "NAME" or "\\NAME", letters,
// digits, '-', '_' and '.', not starting with '.'. Anything else could name
// another file and is refused.
bool MachineFileName(wview machine, std::string* file) {
  while (!machine.empty() && machine.front() == u'\\') machine.remove_prefix(1);
  // Refusing a leading dot rules out "." and "..", and the character test below rules out
  // separators, so the result stays a plain name inside the store folder.
  if (machine.empty() || machine.size() > 255 || machine.front() == u'.') return false;
  std::string f;
  for (wchar c : machine) {
    bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
              c == u'_' || c == u'.';
    if (!ok) return false;
    // The accepted characters are all ASCII, so the narrowing loses nothing. Upper case makes
    // "srv-1", "SRV-1" and "\\srv-1" share the file SRV-1.db.
    f.push_back(static_cast<char>(text::ToUpper(c)));
  }
  *file = f + ".db";
  return true;
}

// An empty name, or one made only of backslashes, also means this machine.
bool IsLocalName(wview machine) {
  while (!machine.empty() && machine.front() == u'\\') machine.remove_prefix(1);
  return machine.empty() || text::EqualsI(machine, platform::registry::LocalMachineName());
}

std::string StorePath(const std::string& file) {
  // Trailing slashes are trimmed below because OpenStore uses the path text as its map key: "/x/"
  // and "/x" must give one connection, not two.
  std::string dir = platform::registry::StoreDirectory();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir + "/" + file;
}

uint32_t LocalStore(std::shared_ptr<Store>* out) {
  std::string file;
  // A host name with characters a store file may not have falls back to a fixed file, so the local
  // store always has a name.
  if (!MachineFileName(platform::registry::LocalMachineName(), &file)) file = "LOCALHOST.db";
  return OpenStore(StorePath(file), true, out);
}

// The store of a named machine (this machine's is made when absent).
uint32_t MachineStore(wview machine, std::shared_ptr<Store>* out) {
  if (IsLocalName(machine)) return LocalStore(out);
  std::string file;
  if (!MachineFileName(machine, &file)) return win::kBadNetPath;
  return OpenStore(StorePath(file), false, out);
}

// ---- handles --------------------------------------------------------------------

std::mutex& HandlesMutex() { return G().handles_mu; }
std::unordered_set<RegKeyObject*>& Handles() { return G().handles; }

// A copy of a handle's contents for the length of one operation. Its own reference keeps the store
// alive if another thread closes the key handle meanwhile.
struct Handle {
  std::shared_ptr<Store> store;
  int64_t id = 0;
  REGSAM access = 0;
};

uint32_t Resolve(HKEY key, Handle* h) {
  // The predefined key has no RegKeyObject and needs no opening call. It gets every right, and
  // using it opens or creates the local store on demand.
  if (key == HKEY_LOCAL_MACHINE) {
    h->id = kRootId;
    h->access = kAllRights;
    return LocalStore(&h->store);
  }
  std::lock_guard<std::mutex> lock(HandlesMutex());
  // The pointer is looked up in the set before it is dereferenced, so a closed or made-up handle
  // yields kInvalidHandle instead of a read of freed memory.
  auto it = Handles().find(key);
  if (it == Handles().end()) return win::kInvalidHandle;
  h->store = (*it)->store;
  h->id = (*it)->id;
  h->access = (*it)->access;
  return win::kSuccess;
}

// The object belongs to the handle table until RegCloseKey removes and deletes it.
HKEY NewHandle(const std::shared_ptr<Store>& store, int64_t id, REGSAM sam) {
  auto* k = new RegKeyObject;
  k->store = store;
  k->id = id;
  // The view bits choose a path and are no rights. They are not remembered either: a later call on
  // this handle uses the view named in its own sam.
  REGSAM rights = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  k->access = (rights & KEY_MAXIMUM_ALLOWED) ? kAllRights : rights;
  std::lock_guard<std::mutex> lock(HandlesMutex());
  Handles().insert(k);
  return k;
}

// Runs a registry operation; it never lets an exception out.
template <typename F>
LSTATUS Guard(F&& f) {
  try {
    return static_cast<LSTATUS>(f());
  } catch (const std::bad_alloc&) {
    return static_cast<LSTATUS>(win::kNotEnoughMemory);
  } catch (...) {
    return static_cast<LSTATUS>(regerr::kIoFailed);
  }
}

// ---- keys -----------------------------------------------------------------------

// Splits a subkey path at '\'. A leading '\' or an empty part is refused; a
// trailing '\' is allowed.
bool SplitPath(const wchar* sub, std::vector<wstr>* parts) {
  parts->clear();
  if (!sub) return true;
  wview s(sub);
  // Removes one trailing backslash only. "A\B\" gives A and B, a lone "\" gives no parts, and
  // "A\\" still ends in an empty part and is refused. No parts means the key itself.
  if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  if (s.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t end = s.find(u'\\', start);
    wview part = s.substr(start, end == wview::npos ? wview::npos : end - start);
    if (part.empty()) return false;
    parts->emplace_back(part);
    if (end == wview::npos) return true;
    start = end + 1;
  }
}

struct KeyRow {
  int64_t id = 0;
  bool is_volatile = false;
};

// 0 with *found false when absent.
uint32_t FindChild(sqlite3* db, int64_t parent, wview name, KeyRow* row, bool* found) {
  // The UNIQUE(parent, fold) rule allows at most one match, so a single step is enough. Folding
  // makes "software" find a key stored as "Software".
  Stmt st(db, "SELECT id, volatile FROM keys WHERE parent = ? AND fold = ?");
  int rc = st.Int(1, parent).Blob(2, FoldBlob(name)).Step();
  *found = rc == SQLITE_ROW;
  if (*found) {
    row->id = st.ColInt(0);
    row->is_volatile = st.ColInt(1) != 0;
    return win::kSuccess;
  }
  return rc == SQLITE_DONE ? win::kSuccess : FromSqlite(rc);
}

uint32_t KeyInfo(sqlite3* db, int64_t id, KeyRow* row) {
  Stmt st(db, "SELECT id, volatile FROM keys WHERE id = ?");
  int rc = st.Int(1, id).Step();
  if (rc == SQLITE_ROW) {
    row->id = id;
    row->is_volatile = st.ColInt(1) != 0;
    return win::kSuccess;
  }
  // No row means that the key was deleted after the handle was opened, which Windows reports
  // differently from a name that was not found.
  return rc == SQLITE_DONE ? regerr::kKeyDeleted : FromSqlite(rc);
}

// Climbs from the key to the root and puts each name in front of the ones gathered so far. The
// root adds no name, so its path is empty.
uint32_t KeyPath(sqlite3* db, int64_t id, std::vector<wstr>* parts) {
  parts->clear();
  for (int depth = 0; id != kRootId; ++depth) {
    // A damaged store could have parents that form a loop; the limit turns that into an error
    // instead of an endless climb.
    if (depth > 512) return regerr::kBadDb;
    Stmt st(db, "SELECT parent, name FROM keys WHERE id = ?");
    int rc = st.Int(1, id).Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? regerr::kKeyDeleted : FromSqlite(rc);
    parts->insert(parts->begin(), NameFromBlob(st.ColBlob(1), st.ColBytes(1)));
    id = st.ColInt(0);
  }
  return win::kSuccess;
}

// Where a subkey path starts from and what it is, with the 32-bit view's
// redirection of HKLM\Software applied.
uint32_t Locate(sqlite3* db, const Handle& h, const wchar* sub, REGSAM sam, int64_t* start,
                std::vector<wstr>* parts) {
  if (!SplitPath(sub, parts)) return regerr::kBadPathname;
  KeyRow base;
  // Run for its error only: a deleted starting key must fail even when the path is empty.
  if (uint32_t e = KeyInfo(db, h.id, &base)) return e;
  *start = h.id;
  if (!(sam & KEY_WOW64_32KEY)) return win::kSuccess;
  std::vector<wstr> full;
  // The redirection depends on the whole path, not on the part given in this call, so the handle's
  // own path is put in front first.
  if (uint32_t e = KeyPath(db, h.id, &full)) return e;
  full.insert(full.end(), parts->begin(), parts->end());
  // A handle on Software with sub-path "App" gives Software, App and becomes Software,
  // Wow6432Node, App. A path that already names Wow6432Node is left alone, so the node is not
  // inserted twice. The result counts from the root, even where nothing was redirected.
  if (!full.empty() && text::EqualsI(full[0], u"Software") &&
      !(full.size() > 1 && text::EqualsI(full[1], u"Wow6432Node"))) {
    full.insert(full.begin() + 1, u"Wow6432Node");
  }
  *start = kRootId;
  *parts = std::move(full);
  return win::kSuccess;
}

// With no parts the answer is the starting key itself. The first missing name ends the search with
// kFileNotFound.
uint32_t Walk(sqlite3* db, int64_t start, const std::vector<wstr>& parts, int64_t* id) {
  int64_t cur = start;
  for (const wstr& p : parts) {
    KeyRow row;
    bool found = false;
    if (uint32_t e = FindChild(db, cur, p, &row, &found)) return e;
    if (!found) return win::kFileNotFound;
    cur = row.id;
  }
  *id = cur;
  return win::kSuccess;
}

uint32_t Touch(sqlite3* db, int64_t id) {
  return Stmt(db, "UPDATE keys SET written = ? WHERE id = ?").Int(1, static_cast<int64_t>(FileTimeNow())).Int(2, id).Run();
}

// The recursive query collects the ids of all descendants, starting from the key itself or, with
// keep_self, from its children. Values of deleted keys go by cascade; those of a kept key need the
// separate DELETE.
uint32_t DeleteSubtree(sqlite3* db, int64_t id, bool keep_self) {
  const char* sql = keep_self
                        ? "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent = ?1 "
                          "UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
                          "DELETE FROM keys WHERE id IN t"
                        : "WITH RECURSIVE t(id) AS (SELECT ?1 "
                          "UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
                          "DELETE FROM keys WHERE id IN t";
  if (uint32_t e = Stmt(db, sql).Int(1, id).Run()) return e;
  if (keep_self) return Stmt(db, "DELETE FROM vals WHERE key = ?").Int(1, id).Run();
  return win::kSuccess;
}

// Besides having no bytes, a text value counts as empty when its first character is NUL: a REG_SZ
// of 00 00 is empty, while a four-byte REG_DWORD of zero is not.
bool IsEmptyData(uint32_t type, const void* p, int n) {
  if (n <= 0) return true;
  if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && n >= 2) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b[0] == 0 && b[1] == 0;
  }
  return false;
}

// Must run inside a write transaction, since it can take three statements.
uint32_t PutValue(sqlite3* db, int64_t key, wview name, uint32_t type, const uint8_t* data, uint32_t size) {
  // Updating in place keeps the name's first spelling and the row's rowid, by which RegEnumValueW
  // orders values. Replacing the row would move the value to the end of the enumeration.
  Stmt up(db, "UPDATE vals SET type = ?, data = ? WHERE key = ? AND fold = ?");
  up.Int(1, type).Blob(2, data, size).Int(3, key).Blob(4, FoldBlob(name));
  if (uint32_t e = up.Run()) return e;
  // The count belongs to the latest change on this connection, so it is read before any other
  // statement runs. Zero means that the value does not exist yet.
  if (sqlite3_changes(db) == 0) {
    Stmt ins(db, "INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?)");
    ins.Int(1, key).Blob(2, NameBlob(name)).Blob(3, FoldBlob(name)).Int(4, type).Blob(5, data, size);
    if (uint32_t e = ins.Run()) return e;
  }
  return Touch(db, key);
}

// A null name and an empty name both mean the key's default value, stored under an empty name.
wview ValueName(const wchar* name) { return name ? wview(name) : wview(); }


// Runs `f(db, h)` on the key of a handle that has the rights `need`, in one
// transaction (a write transaction when `write`), after checking that the
// key still exists.
template <typename F>
LSTATUS OnKey(HKEY key, REGSAM need, bool write, F&& f) {
  return Guard([&]() -> uint32_t {
    Handle h;
    if (uint32_t e = Resolve(key, &h)) return e;
    // Each needed bit must be present. With need 0 the test passes for any live handle; open,
    // create and delete use that.
    if ((h.access & need) != need) return win::kAccessDenied;
    // A transaction belongs to the connection, so a second thread would otherwise slip its
    // statements into this one. The lock is declared before tx and therefore still held while tx
    // rolls back.
    std::lock_guard<std::mutex> lock(h.store->mu);
    sqlite3* db = h.store->db;
    Tx tx(db, write);
    if (tx.error()) return tx.error();
    KeyRow row;
    if (uint32_t e = KeyInfo(db, h.id, &row)) return e;
    // Any non-zero result leaves without a commit, so f can stop halfway and its changes are
    // undone.
    if (uint32_t e = f(db, h)) return e;
    return write ? tx.Commit() : win::kSuccess;
  });
}

// A name into a caller's buffer of *chars characters (with the NUL).
uint32_t PutName(const void* blob, int bytes, wchar* name, uint32_t* chars) {
  wstr n = NameFromBlob(blob, bytes);
  // "Test" needs 5 characters with its NUL. With *chars at 4 the call fails and leaves *chars as
  // it was; on success *chars becomes 4, without the NUL.
  if (n.size() + 1 > *chars) return win::kMoreData;
  std::memcpy(name, n.data(), n.size() * sizeof(wchar));
  name[n.size()] = 0;
  *chars = static_cast<uint32_t>(n.size());
  return win::kSuccess;
}

// Value bytes into a caller's buffer of *size bytes; with no buffer only the
// size. Nothing is written into a buffer that is too small.
uint32_t PutData(const void* blob, int bytes, uint8_t* data, uint32_t* size) {
  if (!size) return win::kSuccess;
  const uint32_t n = static_cast<uint32_t>(bytes);
  if (data) {
    // For 6 stored bytes and a 4-byte buffer, *size becomes 6 and the caller can retry with enough
    // room.
    if (n > *size) {
      *size = n;
      return win::kMoreData;
    }
    // An empty blob comes back as a null pointer, which must not reach memcpy.
    if (n) std::memcpy(data, blob, n);
  }
  *size = n;
  return win::kSuccess;
}

// Key classes are accepted but not stored, so each key reports an empty one.
void NoClass(wchar* key_class, uint32_t* class_chars) {
  if (!class_chars) return;
  if (key_class && *class_chars > 0) key_class[0] = 0;
  *class_chars = 0;
}

}  // namespace

// ---- the registry functions -------------------------------------------------------

LSTATUS RegOpenKeyExW(HKEY key, const wchar* sub_key, uint32_t /*options*/, REGSAM sam, HKEY* result) {
  if (!result) return static_cast<LSTATUS>(win::kInvalidParameter);
  *result = nullptr;
  std::shared_ptr<Store> store;
  int64_t id = 0;
  // Asks no right of the parent handle. The rights of the new handle come from sam alone.
  LSTATUS rc = OnKey(key, 0, false, [&](sqlite3* db, const Handle& h) -> uint32_t {
    int64_t start = 0;
    std::vector<wstr> parts;
    if (uint32_t e = Locate(db, h, sub_key, sam, &start, &parts)) return e;
    store = h.store;
    return Walk(db, start, parts, &id);
  });
  // The handle is made after the transaction has ended. An empty sub-path yields a second,
  // independent handle on the same key, to be closed separately.
  if (rc == 0) *result = NewHandle(store, id, sam);
  return rc;
}

LSTATUS RegCreateKeyExW(HKEY key, const wchar* sub_key, uint32_t /*reserved*/, const wchar* /*key_class*/,
                        uint32_t options, REGSAM sam, const void* /*security*/, HKEY* result,
                        uint32_t* disposition) {
  if (!result) return static_cast<LSTATUS>(win::kInvalidParameter);
  *result = nullptr;
  const bool want_volatile = (options & REG_OPTION_VOLATILE) != 0;
  std::shared_ptr<Store> store;
  KeyRow cur;
  bool created = false;
  LSTATUS rc = OnKey(key, 0, true, [&](sqlite3* db, const Handle& h) -> uint32_t {
    int64_t start = 0;
    std::vector<wstr> parts;
    if (uint32_t e = Locate(db, h, sub_key, sam, &start, &parts)) return e;
    // Read from start and not from the handle, because the 32-bit view may have moved the start to
    // the root. The volatile flag found here governs the first key created.
    if (uint32_t e = KeyInfo(db, start, &cur)) return e;
    const uint64_t now = FileTimeNow();
    for (const wstr& p : parts) {
      KeyRow child;
      bool found = false;
      if (uint32_t e = FindChild(db, cur.id, p, &child, &found)) return e;
      if (!found) {
        // Checked only when a part is missing, so opening an existing path needs no creation
        // right. For "A\B\C" with A present, B and C are inserted; a failure at C also undoes B.
        if (!(h.access & KEY_CREATE_SUB_KEY)) return win::kAccessDenied;
        // A lasting key under a volatile one would lose its parent when volatile keys are purged.
        if (cur.is_volatile && !want_volatile) return regerr::kChildMustBeVolatile;
        Stmt ins(db, "INSERT INTO keys(parent, name, fold, volatile, written) VALUES (?, ?, ?, ?, ?)");
        ins.Int(1, cur.id).Blob(2, NameBlob(p)).Blob(3, FoldBlob(p)).Int(4, want_volatile ? 1 : 0);
        if (uint32_t e = ins.Int(5, static_cast<int64_t>(now)).Run()) return e;
        // This is the id of the row just inserted, because the store's mutex keeps other threads
        // from inserting on the same connection in between.
        child.id = sqlite3_last_insert_rowid(db);
        child.is_volatile = want_volatile;
        created = true;
      }
      cur = child;
    }
    store = h.store;
    return win::kSuccess;
  });
  if (rc != 0) return rc;
  // "Created" means that at least one part of the path was missing, not only the last.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(store, cur.id, sam);
  return 0;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return 0;
  RegKeyObject* obj = nullptr;
  {
    // Looking up and erasing under one lock means that of two threads closing the same handle only
    // one gets the object; the other gets kInvalidHandle. The delete comes after the lock is
    // released, since it may close a database.
    std::lock_guard<std::mutex> lock(HandlesMutex());
    auto it = Handles().find(key);
    if (it == Handles().end()) return static_cast<LSTATUS>(win::kInvalidHandle);
    obj = *it;
    Handles().erase(it);
  }
  delete obj;
  return 0;
}

LSTATUS RegQueryValueExW(HKEY key, const wchar* name, uint32_t* /*reserved*/, uint32_t* type, uint8_t* data,
                         uint32_t* size) {
  if (data && !size) return static_cast<LSTATUS>(win::kInvalidParameter);
  return OnKey(key, KEY_QUERY_VALUE, false, [&](sqlite3* db, const Handle& h) -> uint32_t {
    Stmt st(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
    int rc = st.Int(1, h.id).Blob(2, FoldBlob(ValueName(name))).Step();
    if (rc == SQLITE_DONE) return win::kFileNotFound;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    // Written before the size check, so the caller learns the type even when the buffer is too
    // small.
    if (type) *type = static_cast<uint32_t>(st.ColInt(0));
    return PutData(st.ColBlob(1), st.ColBytes(1), data, size);
  });
}

LSTATUS RegSetValueExW(HKEY key, const wchar* name, uint32_t /*reserved*/, uint32_t type, const uint8_t* data,
                       uint32_t size) {
  if (!data && size) return static_cast<LSTATUS>(win::kInvalidParameter);
  return OnKey(key, KEY_SET_VALUE, true, [&](sqlite3* db, const Handle& h) -> uint32_t {
    return PutValue(db, h.id, ValueName(name), type, data, size);
  });
}

LSTATUS RegDeleteValueW(HKEY key, const wchar* name) {
  return OnKey(key, KEY_SET_VALUE, true, [&](sqlite3* db, const Handle& h) -> uint32_t {
    Stmt del(db, "DELETE FROM vals WHERE key = ? AND fold = ?");
    if (uint32_t e = del.Int(1, h.id).Blob(2, FoldBlob(ValueName(name))).Run()) return e;
    // Returning an error here rolls back a transaction that changed nothing, and the key's write
    // time stays as it was.
    if (sqlite3_changes(db) == 0) return win::kFileNotFound;
    return Touch(db, h.id);
  });
}

LSTATUS RegDeleteKeyExW(HKEY key, const wchar* sub_key, REGSAM sam, uint32_t /*reserved*/) {
  if (!sub_key) return static_cast<LSTATUS>(win::kInvalidParameter);
  return OnKey(key, 0, true, [&](sqlite3* db, const Handle& h) -> uint32_t {
    int64_t start = 0, id = 0;
    std::vector<wstr> parts;
    if (uint32_t e = Locate(db, h, sub_key, sam, &start, &parts)) return e;
    if (uint32_t e = Walk(db, start, parts, &id)) return e;
    // The root row must stay: each path and the predefined key depend on its id.
    if (id == kRootId) return win::kAccessDenied;
    // A key with subkeys is refused; RegDeleteTreeW is the call that removes whole branches. An
    // empty sub_key names the handle's own key, and the handle then reports kKeyDeleted on later
    // use.
    Stmt kids(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    int rc = kids.Int(1, id).Step();
    if (rc == SQLITE_ROW) return win::kAccessDenied;
    if (rc != SQLITE_DONE) return FromSqlite(rc);
    return DeleteSubtree(db, id, false);
  });
}

LSTATUS RegDeleteKeyW(HKEY key, const wchar* sub_key) { return RegDeleteKeyExW(key, sub_key, 0, 0); }

LSTATUS RegDeleteTreeW(HKEY key, const wchar* sub_key) {
  return OnKey(key, 0, true, [&](sqlite3* db, const Handle& h) -> uint32_t {
    int64_t start = 0, id = 0;
    std::vector<wstr> parts;
    if (uint32_t e = Locate(db, h, sub_key, 0, &start, &parts)) return e;
    if (uint32_t e = Walk(db, start, parts, &id)) return e;
    // Locate ran with sam 0, so parts holds exactly what sub_key named. When it named nothing, or
    // the root was reached, the key itself stays and only its contents go.
    return DeleteSubtree(db, id, parts.empty() || id == kRootId);
  });
}

LSTATUS RegEnumKeyExW(HKEY key, uint32_t index, wchar* name, uint32_t* name_chars, uint32_t* /*reserved*/,
                      wchar* key_class, uint32_t* class_chars, uint64_t* last_write) {
  if (!name || !name_chars) return static_cast<LSTATUS>(win::kInvalidParameter);
  return OnKey(key, KEY_ENUMERATE_SUB_KEYS, false, [&](sqlite3* db, const Handle& h) -> uint32_t {
    // The index counts rows in folded-name order at the time of the call. After index 0 is deleted
    // the former index 1 becomes 0, so a loop that deletes as it goes must allow for the shift.
    Stmt st(db, "SELECT name, written FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
    int rc = st.Int(1, h.id).Int(2, index).Step();
    if (rc == SQLITE_DONE) return win::kNoMoreItems;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    if (uint32_t e = PutName(st.ColBlob(0), st.ColBytes(0), name, name_chars)) return e;
    NoClass(key_class, class_chars);
    if (last_write) *last_write = static_cast<uint64_t>(st.ColInt(1));
    return win::kSuccess;
  });
}

LSTATUS RegEnumValueW(HKEY key, uint32_t index, wchar* name, uint32_t* name_chars, uint32_t* /*reserved*/,
                      uint32_t* type, uint8_t* data, uint32_t* size) {
  if (!name || !name_chars || (data && !size)) return static_cast<LSTATUS>(win::kInvalidParameter);
  return OnKey(key, KEY_QUERY_VALUE, false, [&](sqlite3* db, const Handle& h) -> uint32_t {
    // Rows come in the order in which the values were first set; later writes keep their place
    // because PutValue updates in place.
    Stmt st(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
    int rc = st.Int(1, h.id).Int(2, index).Step();
    if (rc == SQLITE_DONE) return win::kNoMoreItems;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    if (uint32_t e = PutName(st.ColBlob(0), st.ColBytes(0), name, name_chars)) return e;
    if (type) *type = static_cast<uint32_t>(st.ColInt(1));
    // If the data does not fit, the name and *name_chars have already been written. A caller that
    // retries must first set *name_chars back to its buffer's size.
    return PutData(st.ColBlob(2), st.ColBytes(2), data, size);
  });
}

LSTATUS RegQueryInfoKeyW(HKEY key, wchar* key_class, uint32_t* class_chars, uint32_t* /*reserved*/,
                         uint32_t* sub_keys, uint32_t* max_sub_key_len, uint32_t* max_class_len,
                         uint32_t* values, uint32_t* max_value_name_len, uint32_t* max_value_len,
                         uint32_t* security_size, uint64_t* last_write) {
  return OnKey(key, KEY_QUERY_VALUE, false, [&](sqlite3* db, const Handle& h) -> uint32_t {
    // An aggregate query yields one row even when there are no subkeys, so anything else is an
    // error. Names are blobs and their length counts bytes: 10 bytes halve to 5 characters,
    // without a NUL.
    Stmt k(db,
           "SELECT count(*), coalesce(max(length(name)), 0) / 2, "
           "(SELECT written FROM keys WHERE id = ?1) FROM keys WHERE parent = ?1");
    int rc = k.Int(1, h.id).Step();
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    // Here too the name length is halved into characters, while the longest data stays in bytes.
    Stmt v(db,
           "SELECT count(*), coalesce(max(length(name)), 0) / 2, coalesce(max(length(data)), 0) "
           "FROM vals WHERE key = ?");
    rc = v.Int(1, h.id).Step();
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    NoClass(key_class, class_chars);
    if (sub_keys) *sub_keys = static_cast<uint32_t>(k.ColInt(0));
    if (max_sub_key_len) *max_sub_key_len = static_cast<uint32_t>(k.ColInt(1));
    if (max_class_len) *max_class_len = 0;
    if (values) *values = static_cast<uint32_t>(v.ColInt(0));
    if (max_value_name_len) *max_value_name_len = static_cast<uint32_t>(v.ColInt(1));
    if (max_value_len) *max_value_len = static_cast<uint32_t>(v.ColInt(2));
    if (security_size) *security_size = 0;
    if (last_write) *last_write = static_cast<uint64_t>(k.ColInt(2));
    return win::kSuccess;
  });
}

LSTATUS RegFlushKey(HKEY key) {
  // Every write is durable when it returns; this only checks the handle.
  return OnKey(key, 0, false, [](sqlite3*, const Handle&) -> uint32_t { return win::kSuccess; });
}

LSTATUS RegConnectRegistryW(const wchar* machine, HKEY key, HKEY* result) {
  return Guard([&]() -> uint32_t {
    if (!result) return win::kInvalidParameter;
    *result = nullptr;
    // HKEY_LOCAL_MACHINE is the only root a store holds.
    if (key != HKEY_LOCAL_MACHINE) return win::kInvalidHandle;
    const wview name = machine ? wview(machine) : wview();
    std::shared_ptr<Store> store;
    if (uint32_t e = MachineStore(name, &store)) return e;
    // The switch applies to other machines only and is read at connection time; handles handed out
    // earlier keep working after it is turned off.
    if (!IsLocalName(name)) {
      // One SELECT needs no explicit transaction, but the connection is shared and must still be
      // locked.
      std::lock_guard<std::mutex> lock(store->mu);
      std::string allowed;
      if (uint32_t e = GetMeta(store->db, "remote_access", &allowed)) return e;
      if (allowed == "0") return win::kAccessDenied;
    }
    *result = NewHandle(store, kRootId, kAllRights);
    return win::kSuccess;
  });
}

// ---- what is ours -------------------------------------------------------------------

namespace platform::registry {

std::string StoreDirectory() {
  // Read at each call, so a changed variable affects the next store that is looked up. Unset and
  // empty both give the default folder.
  const char* e = std::getenv("MORVADINE_REGISTRY_DIR");
  return e && *e ? std::string(e) : std::string("/var/lib/morvadine/registry");
}

wstr LocalMachineName() {
  if (const char* e = std::getenv("MORVADINE_COMPUTER_NAME"); e && *e) return text::ToUpper(text::FromUtf8(e));
  // One byte less than the array is offered, so the last byte stays NUL even if gethostname cuts a
  // long name without ending it.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || !host[0]) return u"LOCALHOST";
  std::string h(host);
  // Keeps the part before the first dot: "pc1.lan" becomes PC1.
  if (size_t dot = h.find('.'); dot != std::string::npos) h.resize(dot);
  return text::ToUpper(text::FromUtf8(h));
}

// The one way here to make another machine's store; MachineStore only finds existing ones. A store
// that is already there is opened and left as it is, which counts as success.
uint32_t CreateMachineStore(wview machine) {
  return static_cast<uint32_t>(Guard([&]() -> uint32_t {
    std::shared_ptr<Store> store;
    if (IsLocalName(machine)) return LocalStore(&store);
    std::string file;
    if (!MachineFileName(machine, &file)) return win::kInvalidName;
    return OpenStore(StorePath(file), true, &store);
  }));
}

namespace {
// Runs `f(db)` in a write transaction on a machine's store.
template <typename F>
uint32_t OnMachine(wview machine, F&& f) {
  // Follows the order of OnKey, with lock, transaction, work and commit, but starts from a machine
  // name, so no handle or right is involved. Another machine's store must already exist.
  return static_cast<uint32_t>(Guard([&]() -> uint32_t {
    std::shared_ptr<Store> store;
    if (uint32_t e = MachineStore(machine, &store)) return e;
    std::lock_guard<std::mutex> lock(store->mu);
    Tx tx(store->db, true);
    if (tx.error()) return tx.error();
    if (uint32_t e = f(store->db)) return e;
    return tx.Commit();
  }));
}
}  // namespace

// Has the effect on volatile keys that Prepare produces after a real restart. Open handles on
// purged keys then report kKeyDeleted.
uint32_t RestartMachine(wview machine) { return OnMachine(machine, PurgeVolatile); }

uint32_t SetRemoteAccess(wview machine, bool allowed) {
  // RegConnectRegistryW refuses only the text "0", so writing "1" equals having no row.
  return OnMachine(machine, [&](sqlite3* db) { return SetMeta(db, "remote_access", allowed ? "1" : "0"); });
}

uint32_t SetValueIfEmpty(HKEY key, const wchar* name, uint32_t type, const uint8_t* data, uint32_t size,
                         std::vector<uint8_t>* existing, uint32_t* existing_type) {
  if (!data && size) return win::kInvalidParameter;
  // The test and the write share one write transaction, so two processes cannot both find the
  // value empty and both set it. It needs the query right as well, because existing contents may
  // be handed back.
  return static_cast<uint32_t>(
      OnKey(key, KEY_SET_VALUE | KEY_QUERY_VALUE, true, [&](sqlite3* db, const Handle& h) -> uint32_t {
        Stmt st(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
        int rc = st.Int(1, h.id).Blob(2, FoldBlob(ValueName(name))).Step();
        if (rc == SQLITE_ROW) {
          const uint32_t t = static_cast<uint32_t>(st.ColInt(0));
          const int n = st.ColBytes(1);
          const auto* b = static_cast<const uint8_t*>(st.ColBlob(1));
          // An existing value that counts as empty is overwritten, even if its type differs.
          // Otherwise its bytes are copied out while the statement is still alive and nothing is
          // changed.
          if (!IsEmptyData(t, b, n)) {
            if (existing) existing->assign(b, b + n);
            if (existing_type) *existing_type = t;
            return win::kAlreadyExists;
          }
        } else if (rc != SQLITE_DONE) {
          return FromSqlite(rc);
        }
        return PutValue(db, h.id, ValueName(name), type, data, size);
      }));
}

}  // namespace platform::registry
