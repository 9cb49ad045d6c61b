/*
 * Serves folders of files as SQL Server instances through the engine's file system function table,
 * with a second, attach-only table beside it. Attach lists the instance's folder into a context on
 * the handle; the find functions walk that list and put each name in a block; open looks the
 * block's name up again and makes the state that read, write and close share. The functions are
 * free functions, so they reach the registering NestedFileSystems through one global pointer,
 * which they use to record calls and to answer prepared failures.
 */
#include "engine/host/nested_fs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/pellcore/engine_side.h"

namespace host {
namespace {

// Set for the lifetime of the registering object. While it is null, an attach is refused and the
// other calls simply go unrecorded.
NestedFileSystems* g_current = nullptr;

std::u16string Name(const GENERIC_DLE* d) { return d && d->name ? text::FromPtr(d->name) : std::u16string(); }

// A database object of an instance folder.
struct Database {
  std::u16string name;
  std::string path;    // the file in the folder
  std::u16string paths;  // the metadata: NUL-terminated UTF-16 paths
  uint64_t size = 0;
};

// The context of a code-16 handle: the instance's databases and the
// enumeration cursor.
struct InstanceContext {
  // A snapshot taken at attach: a file added to the folder later is not found by this handle.
  std::vector<Database> databases;
  // Index of the entry the next FillBlock hands out; equal to the list's size once the walk is
  // over.
  size_t next = 0;
  std::string folder;
};

// One open object. For a read, the streams are filled at open and the cursor below walks them; for
// a restore, they are gathered in memory and nothing reaches the disk before close.
struct ObjectState {
  std::vector<std::pair<uint32_t, std::string>> streams;
  size_t stream = 0;
  size_t offset = 0;
  bool header_sent = false;
  std::string write_path;  // a restore: where the "DATA" bytes go at close
};

// Leaves the attach-only fields at their defaults; Attach fills those in itself. A null handle
// gives an empty entry name.
NestedCall Call(uint16_t code, const char* op, FSYS_HAND_STRUCT* h) {
  NestedCall c;
  c.code = code;
  c.op = op;
  c.dle = h ? Name(h->dle) : std::u16string();
  return c;
}

void Note(uint16_t code, const char* op, FSYS_HAND_STRUCT* h) {
  if (g_current) g_current->Record(Call(code, op, h));
}

// The error_code form of the iterator makes a folder that cannot be opened an empty list instead
// of an exception.
std::vector<Database> ListDatabases(const NestedFileSystems::Instance& inst) {
  std::vector<Database> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(inst.folder, ec)) {
    if (!e.is_regular_file(ec)) continue;
    Database d;
    d.name = text::FromUtf8(e.path().stem().string());
    d.path = e.path().string();
    d.size = e.file_size(ec);
    // With the root "C:\SQLData", a file Portal.mdf becomes "C:\SQLData\Portal.mdf". The NUL
    // pushed next is part of the string's size, so it travels in the metadata streams too.
    d.paths = inst.data_root + u"\\" + text::FromUtf8(e.path().filename().string());
    d.paths.push_back(0);
    out.push_back(std::move(d));
  }
  // Directory order is unspecified; sorting keeps the enumeration the same from run to run.
  std::sort(out.begin(), out.end(), [](const Database& a, const Database& b) { return a.name < b.name; });
  return out;
}

// The attach of both codes. The call is recorded before a prepared failure is looked for, so a
// refused attach still shows in Calls but is not counted in Attached.
int32_t Attach(uint16_t code, FSYS_HAND_STRUCT* h, GENERIC_DLE* dle, const char16_t* account,
               const char16_t* password) {
  NestedFileSystems* fs = g_current;
  if (!fs) return status::kNotImplemented;
  NestedCall c = Call(code, "attach", h);
  c.flags = h->flags;
  c.access_mode = h->accessMode;
  c.account_given = account && account[0];
  c.password_given = password && password[0];
  c.attach_context = h->attachContext != nullptr;
  c.snapshot = h->snapshot != nullptr;
  fs->Record(c);
  int32_t st = 0;
  if (fs->NextFailure(code, &st)) return st;
  if (code == kSqlInstanceFsCode) {
    const std::u16string name = Name(dle);
    if (name.rfind(u"\\\\", 0) == 0) {
      // A machine entry: make the host's instances known.
      const std::u16string host = text::ToUpper(name.substr(2));
      for (const auto& [inst, _] : fs->instances()) {
        // Instance keys are stored in upper case, hence the upper-cased host. "SQL1\SHAREPOINT" is
        // compared by its part before the backslash, "SQL1".
        if (inst.substr(0, inst.find(u'\\')) != host) continue;
        GENERIC_DLE* found = nullptr;
        // Only instances not yet in the drive list are added, so attaching the machine entry again
        // makes no duplicates.
        if (DLE_FindByName(dle->head, inst.c_str(), kSqlInstanceFsCode, &found, nullptr) != 0) {
          pellcore::NewDle(dle->head, nullptr, kSqlInstanceFsCode, 0, inst);
        }
      }
    } else if (const auto* inst = fs->FindInstance(name)) {
      // The handle owns this context until Detach. An entry naming no known instance still
      // attaches, but gets no context here, which the find and open functions check for.
      auto* ctx = new (std::nothrow) InstanceContext{ListDatabases(*inst), 0, inst->folder};
      if (!ctx) return status::kOutOfMemory;
      h->fsContext = ctx;
    }
  }
  fs->AttachedDelta(1);
  return 0;
}

int32_t Detach(uint16_t code, FSYS_HAND_STRUCT* h) {
  Note(code, "detach", h);
  if (code == kSqlInstanceFsCode) {
    delete static_cast<InstanceContext*>(h->fsContext);
    // Cleared so that nothing reaches the deleted context through the handle, and a repeated
    // detach does not delete it twice.
    h->fsContext = nullptr;
  }
  if (g_current) g_current->AttachedDelta(-1);
  return 0;
}

// Hands out the entry at the cursor and steps past it; the end of the list, or a handle without
// context, gives kNoMoreObjects. Name sizes count bytes with the terminator: "Portal" is (6 + 1) *
// 2 = 14.
int32_t FillBlock(FSYS_HAND_STRUCT* h, DBLK* b) {
  auto* ctx = static_cast<InstanceContext*>(h->fsContext);
  if (!ctx || ctx->next >= ctx->databases.size()) return status::kNoMoreObjects;
  const Database& d = ctx->databases[ctx->next++];
  b->blkType = kBlkFile;
  b->objSize = d.size;
  b->inUse = 1;
  return FS_SetupOSPathOrNameInDBLK(h, b, d.name.c_str(), static_cast<uint16_t>((d.name.size() + 1) * 2), 0);
}

// The name pattern is ignored: a search starts again at the first database and lists them all.
int32_t SqlFindFirst(FSYS_HAND_STRUCT* h, DBLK* b, const char16_t*, uint16_t) {
  Note(kSqlInstanceFsCode, "findfirst", h);
  if (auto* ctx = static_cast<InstanceContext*>(h->fsContext)) ctx->next = 0;
  return FillBlock(h, b);
}

int32_t SqlFindNext(FSYS_HAND_STRUCT* h, DBLK* b) {
  Note(kSqlInstanceFsCode, "findnext", h);
  return FillBlock(h, b);
}

// The root is the instance's only directory.
int32_t SqlChangeDir(FSYS_HAND_STRUCT* h, const char16_t*, uint16_t size) {
  Note(kSqlInstanceFsCode, "changedir", h);
  // The size is in bytes with the terminator, so 2 or less means an empty path, which is the root
  // itself.
  return size <= 2 ? 0 : status::kNoHandle;
}

// Get only: the block's OS name.
int32_t SqlModName(FSYS_HAND_STRUCT*, int32_t set, DBLK* b, char16_t* name, int16_t* size) {
  if (set || !b || !name) return status::kBadParameter;
  // The caller's buffer must hold this many bytes; SqlSizeofOSName gives the same figure. An empty
  // name counts as 2, its terminator alone.
  const uint16_t bytes = b->osInfo && b->osInfo->name ? b->osInfo->size : 0;
  if (bytes) std::memcpy(name, b->osInfo->name, bytes);
  else name[0] = 0;
  if (size) *size = static_cast<int16_t>(bytes ? bytes : 2);
  return 0;
}

int32_t SqlGetOSName(FSYS_HAND_STRUCT* h, DBLK* b, char16_t* name, uint8_t) { return SqlModName(h, 0, b, name, nullptr); }

int16_t SqlSizeofOSName(FSYS_HAND_STRUCT*, DBLK* b, uint8_t) {
  return static_cast<int16_t>(b && b->osInfo && b->osInfo->name ? b->osInfo->size : 2);
}

void SqlReleaseBlk(FSYS_HAND_STRUCT* h, DBLK* b) {
  Note(kSqlInstanceFsCode, "releaseblk", h);
  FS_ReleaseOSPathOrNameInDBLK(h, b);
  if (b) b->inUse = 0;
}

int32_t SqlFindClose(FSYS_HAND_STRUCT* h, DBLK*) {
  Note(kSqlInstanceFsCode, "findclose", h);
  return 0;
}

// Finds the block's database by name without regard to case. The pointer leads into the handle's
// context and is valid until detach.
const Database* DatabaseOf(FSYS_HAND_STRUCT* h, DBLK* b) {
  auto* ctx = static_cast<InstanceContext*>(h->fsContext);
  if (!ctx || !b || !b->osInfo || !b->osInfo->name) return nullptr;
  const std::u16string name = text::FromPtr(b->osInfo->name);
  for (const Database& d : ctx->databases) {
    if (text::EqualsI(d.name, name)) return &d;
  }
  return nullptr;
}

// The raw UTF-16 units in the machine's byte order, embedded NULs included, because the length is
// passed explicitly.
std::string Bytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

int32_t SqlOpen(FSYS_HAND_STRUCT* h, _FILE_HAND_STRUCT** out, DBLK* b, uint32_t mode) {
  Note(kSqlInstanceFsCode, "open", h);
  if (!out) return status::kBadParameter;
  *out = nullptr;
  const Database* d = DatabaseOf(h, b);
  std::string write_path;
  // Mode 0 reads; any other mode is a restore.
  if (mode != 0) {
    // A restore writes the database's file, making it when it is new.
    auto* ctx = static_cast<InstanceContext*>(h->fsContext);
    if (!ctx || !b || !b->osInfo || !b->osInfo->name) return status::kGeneralFailure;
    const std::string name = text::ToUtf8(text::FromPtr(b->osInfo->name));
    // The name becomes part of a path on the host, so separators and dot names are refused; they
    // would lead out of the instance's folder.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..")
      return status::kBadParameter;
    // A listed database keeps its own file, whatever the extension; an unlisted "Sales" becomes
    // Sales.mdf in the folder.
    write_path = d ? d->path : ctx->folder + "/" + name + ".mdf";
  } else if (!d) {
    return status::kGeneralFailure;
  }
  std::string data;
  if (mode == 0) {
    // The whole file is held in memory, and the stream's size in its header is taken from these
    // bytes, not from the size listed at attach.
    std::ifstream in(d->path, std::ios::binary);
    data.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  auto* state = new (std::nothrow) ObjectState();
  // Zeroed C memory, released with free in SqlClose, while the state beside it is a C++ object and
  // needs delete.
  auto* f = static_cast<_FILE_HAND_STRUCT*>(std::calloc(1, kObjectBlockSize));
  if (!state || !f) {
    delete state;
    std::free(f);
    return status::kOutOfMemory;
  }
  if (mode == 0) {
    state->streams = {{StreamId("SMET"), Bytes(d->paths)}, {StreamId("DATA"), std::move(data)},
                      {StreamId("EMET"), Bytes(d->paths)}};
  }
  // Empty for a read. SqlWrite and SqlClose tell the two modes apart by this alone.
  state->write_path = std::move(write_path);
  f->size = kObjectBlockSize;
  f->hand = h;
  f->dblk = b;
  f->openMode = static_cast<uint16_t>(mode);
  f->objContext = state;
  *out = f;
  return 0;
}

// A restore: each header starts a stream, data calls append to it.
int32_t SqlWrite(_FILE_HAND_STRUCT* f, uint8_t* buf, uint32_t* size, uint32_t* needed, STREAM_INFO* hdr) {
  Note(kSqlInstanceFsCode, "write", f->hand);
  auto* s = static_cast<ObjectState*>(f->objContext);
  if (!s || !size || s->write_path.empty()) return status::kBadParameter;
  if (needed) *needed = 0;
  if (hdr && hdr->id) {
    s->streams.push_back({hdr->id, std::string()});
    return 0;
  }
  // Data needs a stream started by an earlier header; a null buffer is accepted only with a size
  // of zero.
  if (s->streams.empty() || (*size && !buf)) return status::kBadParameter;
  s->streams.back().second.append(reinterpret_cast<const char*>(buf), *size);
  return 0;
}

// Each stream starts with a call that gives its header and no bytes, then data calls follow. A
// 5-byte stream read with a 4-byte buffer takes three calls: header, 4 bytes, 1 byte.
int32_t SqlRead(_FILE_HAND_STRUCT* f, uint8_t* buf, uint32_t* size, uint32_t* needed, STREAM_INFO* hdr) {
  Note(kSqlInstanceFsCode, "read", f->hand);
  auto* s = static_cast<ObjectState*>(f->objContext);
  if (!s || !size || !hdr) return status::kBadParameter;
  if (needed) *needed = 1;
  // A zero id afterwards tells the caller that the call brought data, not a header.
  std::memset(static_cast<void*>(hdr), 0, sizeof *hdr);
  if (s->stream >= s->streams.size()) {
    *size = 0;
    return status::kNoMoreData;
  }
  const auto& cur = s->streams[s->stream];
  if (!s->header_sent) {
    s->header_sent = true;
    hdr->id = cur.first;
    hdr->size = cur.second.size();
    *size = 0;
    // An empty stream has no data call to end it, so it falls through and the code below moves on
    // to the next stream at once.
    if (!cur.second.empty()) return 0;
  }
  const size_t n = std::min<size_t>(*size, cur.second.size() - s->offset);
  if (n) std::memcpy(buf, cur.second.data() + s->offset, n);
  s->offset += n;
  *size = static_cast<uint32_t>(n);
  // The call that delivers the last bytes also moves the cursor, so the next call starts with a
  // new header or kNoMoreData.
  if (s->offset == cur.second.size()) {
    ++s->stream;
    s->offset = 0;
    s->header_sent = false;
  }
  return 0;
}

int32_t SqlClose(_FILE_HAND_STRUCT* f, void**, void**) {
  Note(kSqlInstanceFsCode, "close", f->hand);
  auto* s = static_cast<ObjectState*>(f->objContext);
  int32_t st = 0;
  if (s && !s->write_path.empty()) {
    for (const auto& [id, bytes] : s->streams) {
      // Other streams are dropped. Without a "DATA" stream the database's file is not touched;
      // with several, each truncates the file and the last one stays.
      if (id != StreamId("DATA")) continue;
      std::ofstream out(s->write_path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) st = status::kGeneralFailure;
    }
  }
  // The state and the handle are freed whether or not the write succeeded, so the handle is gone
  // even when an error is returned.
  delete s;
  std::free(f);
  return st;
}

// The table's functions are not told their code, so each code gets thin wrappers that supply it.
int32_t SqlAttach(FSYS_HAND_STRUCT* h, GENERIC_DLE* d, const char16_t* a, const char16_t* p) {
  return Attach(kSqlInstanceFsCode, h, d, a, p);
}
int32_t SqlDetach(FSYS_HAND_STRUCT* h, void*, void**) { return Detach(kSqlInstanceFsCode, h); }
int32_t StoreAttach(FSYS_HAND_STRUCT* h, GENERIC_DLE* d, const char16_t* a, const char16_t* p) {
  return Attach(kInfoStoreFsCode, h, d, a, p);
}
int32_t StoreDetach(FSYS_HAND_STRUCT* h, void*, void**) { return Detach(kInfoStoreFsCode, h); }

}  // namespace

NestedFileSystems::NestedFileSystems() {
  // Set before registering, so that a call through the tables finds the object from the start.
  g_current = this;
  pellcore::RegisterFileSystem(kSqlInstanceFsCode, _FUNC_LIST{
                                                       .ReleaseBlk = SqlReleaseBlk,
                                                       .AttachToDLE = SqlAttach,
                                                       .DetachDLE = SqlDetach,
                                                       .ChangeDir = SqlChangeDir,
                                                       .OpenObj = SqlOpen,
                                                       .ReadObj = SqlRead,
                                                       .WriteObj = SqlWrite,
                                                       .CloseObj = SqlClose,
                                                       .FindFirstObj = SqlFindFirst,
                                                       .FindNextObj = SqlFindNext,
                                                       .ModName = SqlModName,
                                                       .GetOSName = SqlGetOSName,
                                                       .SizeofOSName = SqlSizeofOSName,
                                                       .FindClose = SqlFindClose,
                                                   });
  pellcore::RegisterFileSystem(kInfoStoreFsCode, _FUNC_LIST{.AttachToDLE = StoreAttach, .DetachDLE = StoreDetach});
}

NestedFileSystems::~NestedFileSystems() {
  pellcore::UnregisterFileSystem(kSqlInstanceFsCode);
  pellcore::UnregisterFileSystem(kInfoStoreFsCode);
  // Left alone when another object has taken the pointer over in the meantime.
  if (g_current == this) g_current = nullptr;
}

NestedFileSystems* NestedFileSystems::Current() { return g_current; }

void NestedFileSystems::AddSqlInstance(const std::u16string& instance, const std::string& folder,
                                       const std::u16string& data_root) {
  instances_[text::ToUpper(instance)] = Instance{folder, data_root};
}

// Replaces what was still queued for the code instead of adding to it.
void NestedFileSystems::FailAttach(uint16_t code, std::vector<int32_t> statuses) {
  failures_[code] = std::move(statuses);
}

// Takes the oldest queued status, so two queued statuses answer two attaches and the third goes
// through normally.
bool NestedFileSystems::NextFailure(uint16_t code, int32_t* st) {
  auto it = failures_.find(code);
  if (it == failures_.end() || it->second.empty()) return false;
  *st = it->second.front();
  it->second.erase(it->second.begin());
  return true;
}

const NestedFileSystems::Instance* NestedFileSystems::FindInstance(const std::u16string& name) const {
  auto it = instances_.find(text::ToUpper(name));
  return it == instances_.end() ? nullptr : &it->second;
}

std::vector<NestedCall> NestedFileSystems::Calls(const std::string& op) const {
  std::vector<NestedCall> out;
  for (const NestedCall& c : calls_) {
    if (c.op == op) out.push_back(c);
  }
  return out;
}

}  // namespace host
