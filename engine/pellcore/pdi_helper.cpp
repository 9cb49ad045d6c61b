// The engine's staging object: streams, their files and segments, the stored
// descriptor blocks, and the bookkeeping file that keeps them.
#include "common/engine/pdi_helper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <list>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "engine/pellcore/internal.h"
#include "engine/pellcore/pdi_helper_record.h"
#include "platform/lasterror.h"

using platform::HANDLE;
using platform::INVALID_HANDLE_VALUE;
using namespace pellcore::pdirec;

namespace {

// Stages image data in a directory: stream contents go to files there, while descriptor blocks and
// stream descriptions become entries of the underlying memento, which Save writes to the
// bookkeeping file. In memory, State mirrors those entries as one ordered list of items whose
// 1-based places serve as offsets. CreateNewPdi or OpenExisting must succeed before blocks or
// streams are added or read. Writing goes through AddStream, AddStreamSeg and CloseStream, and the
// stream joins the list when its last file closes. Reading walks the list with GetNextDBLK and,
// from a block's offset, GetNextStream.
constexpr const char* kSource = "engine/pellcore/pdi_helper.cpp";
constexpr const char16_t* kRecordName = u"staging.pdi";
constexpr const char16_t* kRecordTemp = u"staging.pdi.tmp";
constexpr const char16_t* kUnnamedFolder = u"staging.pdi.d";

// The maximum value means no limit, since CheckDiskSpace takes the smaller of this and the real
// free space.
std::atomic<uint64_t> g_free_limit{std::numeric_limits<uint64_t>::max()};
std::atomic<uint64_t> g_limit_generation{0};
// How long a free-space figure is used before the file system is asked again.
constexpr auto kFreeSpaceAge = std::chrono::seconds(1);
std::atomic<bool> g_require_overlapped{false};

int32_t LastErrorStatus() {
  // A failed call that left no error code still has to yield a failure, so zero is replaced by a
  // general error.
  uint32_t e = platform::GetLastError();
  return status::FromWin32(e ? e : status::win::kGenFailure);
}

// Path components, separated by '\', '/' or NUL; empty ones dropped.
std::vector<wstr> Components(wview path) {
  std::vector<wstr> out;
  wstr cur;
  for (wchar c : path) {
    if (c == u'\\' || c == u'/' || c == u'\0') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from string has no guaranteed content, so it is cleared before the next component
      // is collected.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Components are compared without regard to case, and separators no longer matter once both paths
// are split.
bool SamePath(const std::vector<wstr>& a, const std::vector<wstr>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!text::EqualsI(a[i], b[i])) return false;
  return true;
}

// Keeps a caller's stream from landing on the bookkeeping file, its temporary or the folder of
// unnamed streams, in whatever case the name is written.
bool IsReservedName(wview name) {
  return text::EqualsI(name, kRecordName) || text::EqualsI(name, kRecordTemp) ||
         text::EqualsI(name, kUnnamedFolder);
}

// A path that is a lone separator is kept, as trimming it would turn the root into an empty path.
wstr TrimDir(wview dir) {
  wstr d(dir);
  while (d.size() > 1 && (d.back() == u'\\' || d.back() == u'/')) d.pop_back();
  return d;
}

}  // namespace

namespace pdi {

bool IsPlainStreamName(wview name) {
  // The limit counts UTF-16 units, not bytes or whole characters.
  if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
  for (wchar c : name)
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == 0x7F) return false;
  return true;
}

}  // namespace pdi

namespace pellcore {
void SetStagingFreeSpace(uint64_t bytes) {
  g_free_limit.store(bytes);
  // The limit is stored before the generation moves, and CheckDiskSpace reads them in the opposite
  // order. A change that falls between its two reads leaves it with the old generation, so its
  // next check asks again.
  g_limit_generation.fetch_add(1);
}
void ClearStagingFreeSpace() {
  g_free_limit.store(std::numeric_limits<uint64_t>::max());
  g_limit_generation.fetch_add(1);
}
void SetStagingRequiresOverlapped(bool required) { g_require_overlapped.store(required); }
}  // namespace pellcore

// ---------------------------------------------------------------------------

struct pdiHelper::State {
  wstr dir;           // as given, without trailing separators
  // CreateNewPdi and OpenExisting turn an empty value into an invalid-name status.
  std::string posix;  // the POSIX form; empty when the path was refused
  uint32_t mode = 0;
  bool open = false;
  // Set when an entry was added that the bookkeeping file does not have yet; Save clears it.
  bool dirty = false;

  // One stream being written.
  struct OpenStream {
    StreamRec rec;
    std::vector<HANDLE> handles;     // per file of rec.files; INVALID once closed
    std::vector<uint64_t> received;  // per file: bytes its close reported
    // When this falls to zero in CloseStream the whole stream is recorded.
    size_t open_files = 0;
  };
  // A list, because by_handle keeps pointers to its elements and they must stay put while other
  // streams come and go.
  std::list<OpenStream> writing;
  // Maps an open handle to its stream and to the file's index in rec.files, handles and received.
  std::map<HANDLE, std::pair<OpenStream*, uint32_t>> by_handle;
  // The file that AddStreamSeg uses when the caller passes no handle.
  HANDLE last_opened = INVALID_HANDLE_VALUE;

  // What the image holds, in order.
  struct Block {
    BlockRec rec;
    std::vector<wstr> path;  // a directory's path
    uint64_t parent = 0;     // the position of the directory that holds it (0: the root)
  };
  // The index points into blocks or streams, depending on the flag. The place in items, counted
  // from 1, is the position used as an offset elsewhere, which leaves 0 free for the root or for
  // nothing found.
  struct Item {
    bool block;
    size_t index;
  };
  std::vector<StreamRec> streams;
  std::vector<Block> blocks;
  std::vector<Item> items;
  uint64_t current_dir = 0;     // the directory file blocks are added to
  // Filled as soon as a file is opened, so it also covers streams not yet recorded.
  std::set<wstr> names_used;    // upper-case names of named files
  // Lags behind names_used until CloseStream has added the name entry, and keeps a name from being
  // listed twice.
  std::set<wstr> names_listed;  // upper-case names with an entry 2
  uint32_t next_unnamed = 1;

  // The free space last seen, less what was checked since.
  uint64_t budget = 0;
  // Starts at a value that differs from the initial generation, so the first check asks the file
  // system even for zero bytes.
  uint64_t budget_generation = ~uint64_t{0};
  std::chrono::steady_clock::time_point budget_at{};

  // Replay.
  const StreamRec* replay = nullptr;
  std::vector<HANDLE> read_handles;

  wstr FilePath(const FileRec& f) const {
    // A named file lies directly in the staging directory. An unnamed one goes to the subfolder
    // under its number in hex, so number 26 becomes 0000001a.bin.
    if (f.named) return dir + u"\\" + f.name;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08x.bin", f.number);
    return dir + u"\\" + kUnnamedFolder + u"\\" + text::FromUtf8(buf);
  }

  void CloseReads() {
    for (HANDLE h : read_handles)
      if (platform::IsValidHandle(h)) platform::CloseHandle(h);
    read_handles.clear();
    replay = nullptr;
  }

  // Searches from the end, so if a directory was recorded more than once the latest one wins.
  // Returns its 1-based position, or 0 if there is none.
  uint64_t FindDir(const std::vector<wstr>& path) const {
    for (size_t i = items.size(); i-- > 0;) {
      if (!items[i].block) continue;
      const Block& b = blocks[items[i].index];
      if (b.rec.dblk[0] == kBlkDirectory && SamePath(b.path, path)) return i + 1;
    }
    return 0;
  }

  // Adds a block to the sequence (after it was recorded or read back).
  void PlaceBlock(BlockRec rec) {
    Block b;
    b.rec = std::move(rec);
    uint8_t kind = b.rec.dblk[0];
    // Taken before the block is appended, so it is the position the block is about to get.
    uint64_t position = items.size() + 1;
    if (kind == kBlkDirectory) {
      b.path = Components(b.rec.name);
      // The path without its last component. An empty path has no last component to drop, hence
      // the test.
      std::vector<wstr> parent(b.path.begin(), b.path.empty() ? b.path.end() : b.path.end() - 1);
      // A top-level directory gets parent 0, and so does one whose parent has not been placed yet;
      // parents must come first for the tree to be right.
      b.parent = parent.empty() ? 0 : FindDir(parent);
      // Blocks that follow and are not directories belong to this one until another directory
      // arrives.
      current_dir = position;
    } else {
      b.parent = current_dir;
    }
    blocks.push_back(std::move(b));
    items.push_back({true, blocks.size() - 1});
  }

  void PlaceStream(StreamRec rec) {
    for (const FileRec& f : rec.files) {
      if (f.named) {
        wstr up = text::ToUpper(f.name);
        names_used.insert(up);
      } else {
        // Keeps new numbers above all those in the record: after reading back number 7, the next
        // unnamed file gets 8.
        next_unnamed = std::max(next_unnamed, f.number + 1);
      }
    }
    streams.push_back(std::move(rec));
    items.push_back({false, streams.size() - 1});
  }

  // Clears the image but not the directory, the mode or the streams being written. Its callers
  // refuse to run while a stream is open, because its handles would otherwise carry over into
  // another image.
  void Reset() {
    CloseReads();
    streams.clear();
    blocks.clear();
    items.clear();
    names_used.clear();
    names_listed.clear();
    current_dir = 0;
    next_unnamed = 1;
    open = false;
    dirty = false;
  }
};

// ---------------------------------------------------------------------------

pdiHelper::pdiHelper(const wchar* image_dir, uint32_t mode) : memento(nullptr), s_(new (std::nothrow) State) {
  // A failed allocation cannot be reported from here; methods test s_ and answer with a failure or
  // an empty value.
  if (!s_) return;
  s_->dir = TrimDir(text::FromPtr(image_dir));
  s_->mode = mode;
  if (!s_->dir.empty()) s_->posix = platform::PosixPath(s_->dir);
}

pdiHelper::~pdiHelper() {
  if (!s_) return;
  // Streams still being written are completed with what they hold.
  while (!s_->writing.empty()) {
    // Looked up afresh on every pass, since closing the last file of a stream removes its element
    // from the list and ends this reference.
    State::OpenStream& os = s_->writing.front();
    bool closed_any = false;
    for (HANDLE h : os.handles)
      if (platform::IsValidHandle(h)) {
        // A size of 0 makes CloseStream take the length from the file itself.
        CloseStream(h, 0);
        closed_any = true;
        break;
      }
    if (!closed_any) s_->writing.pop_front();
  }
  s_->CloseReads();
  // Blocks added after the last completed stream reach the disk here unless Save was called
  // explicitly.
  if (s_->open && s_->dirty) Save();
}

bool pdiHelper::IsOpen() const { return s_ && s_->open; }
const wstr& pdiHelper::Directory() const {
  static const wstr empty;
  return s_ ? s_->dir : empty;
}
const std::string& pdiHelper::PosixDirectory() const {
  static const std::string empty;
  return s_ ? s_->posix : empty;
}

// Writes the whole record to a temporary file, flushes it and renames it over the old one, so a
// failure on the way leaves the previous bookkeeping in place.
int32_t pdiHelper::Save() {
  if (!s_) return status::kOutOfMemory;
  if (!s_->open) return status::kGeneralFailure;
  unsigned char* buf = nullptr;
  uint64_t size = 0;
  int32_t st = GetAsBuffer(&buf, &size);
  if (st != status::kOk) return st;
  std::string temp = s_->posix + "/" + text::ToUtf8(kRecordTemp);
  std::string final_path = s_->posix + "/" + text::ToUtf8(kRecordName);
  // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, and mode 0600 limits
  // the file to its owner.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  uint64_t done = 0;
  while (ok && done < size) {
    ssize_t n = ::write(fd, buf + done, size - done);
    // A write interrupted by a signal is tried again; a short write just moves the offset forward.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<uint64_t>(n);
  }
  if (fd >= 0) {
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (ok && ::fdatasync(fd) != 0) ok = false;
    ::close(fd);
  }
  memento::FreeMemory(buf);
  if (ok && ::rename(temp.c_str(), final_path.c_str()) != 0) ok = false;
  if (!ok) {
    int e = errno;
    ::unlink(temp.c_str());
    QD_Zprintf_2(kSource, 0, "pdiHelper: cannot write the bookkeeping of %s (errno %d)", s_->posix.c_str(), e);
    return status::FromWin32(e == ENOSPC ? status::win::kDiskFull : status::win::kAccessDenied);
  }
  s_->dirty = false;
  return status::kOk;
}

int32_t pdiHelper::CreateNewPdi(uint32_t os_id, const wchar* device_name, uint32_t /*flags*/) {
  if (!s_) return status::kOutOfMemory;
  if (s_->posix.empty()) return status::FromWin32(status::win::kInvalidName);
  // Open streams hold handles and numbers that belong to the current image, so it cannot be
  // replaced under them.
  if (!s_->writing.empty()) return status::kGeneralFailure;
  if (!platform::CreateDirectoryTree(s_->dir.c_str())) return LastErrorStatus();
  s_->Reset();
  int32_t st = OpenWrite(nullptr, 0, nullptr);  // empties the record, in memory
  if (st != status::kOk) return st;
  AddEntry(kPdiEntryOsId, static_cast<uint64_t>(os_id));
  AddEntry(kPdiEntryByte1, static_cast<uint64_t>(0));
  AddEntry(kPdiEntryByte2, static_cast<uint64_t>(0));
  AddEntry(kPdiEntryDeviceName, device_name ? device_name : u"", -1);
  // Must be set before Save, which refuses an image that is not open; Reset takes it back if
  // saving fails.
  s_->open = true;
  st = Save();
  if (st != status::kOk) {
    s_->Reset();
    return st;
  }
  return status::kOk;
}

int32_t pdiHelper::OpenExisting(uint32_t /*mode*/) {
  if (!s_) return status::kOutOfMemory;
  if (s_->posix.empty()) return status::FromWin32(status::win::kInvalidName);
  if (!s_->writing.empty()) return status::kGeneralFailure;
  s_->Reset();
  wstr path = text::FromUtf8(s_->posix + "/" + text::ToUtf8(kRecordName));
  int32_t st = OpenRead(path.c_str(), 0);
  if (st != status::kOk) return st;

  // The records, in the order of their positions.
  struct Found {
    uint64_t position;
    bool block;
    std::vector<uint8_t> bytes;
  };
  std::vector<Found> found;
  // Streams and blocks are searched one id at a time, so they arrive as two separate runs.
  for (int id : {kEntryStream, kEntryBlock}) {
    uint64_t start = 0;
    for (;;) {
      unsigned char* buf = nullptr;
      int size = 0;
      uint64_t pos = 0;
      int32_t r = FindNext(id, &buf, &size, start, &pos, 0);
      if (r == status::kMementoNotFound) break;
      if (r != status::kOk || size < 0) {
        s_->Reset();
        OpenWrite(nullptr, 0, nullptr);
        return status::kMementoCorrupt;
      }
      // The bytes are copied so that the memento's buffer can be released at once.
      found.push_back({pos, id == kEntryBlock, std::vector<uint8_t>(buf, buf + size)});
      memento::FreeMemory(buf);
      // Goes on just past the entry found, otherwise the same one would be returned again.
      start = pos + 1;
    }
  }
  // Brings back the order in which streams and blocks were added. That order decides which
  // directory a block belongs to and which block a stream follows. Just the order of these
  // positions counts; PlaceBlock and PlaceStream number the items afresh from 1.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.position < b.position; });
  for (Found& f : found) {
    bool ok;
    if (f.block) {
      BlockRec rec;
      ok = DecodeBlock(f.bytes.data(), f.bytes.size(), &rec);
      if (ok) s_->PlaceBlock(std::move(rec));
    } else {
      StreamRec rec;
      ok = DecodeStream(f.bytes.data(), f.bytes.size(), &rec);
      if (ok) s_->PlaceStream(std::move(rec));
    }
    if (!ok) {
      QD_Zprintf_2(kSource, 0, "pdiHelper: damaged bookkeeping in %s", s_->posix.c_str());
      // Drops the items already placed, so a damaged record never leaves a half-loaded image open.
      s_->Reset();
      OpenWrite(nullptr, 0, nullptr);
      return status::kMementoCorrupt;
    }
  }
  for (uint64_t start = 0;;) {
    wstr name;
    uint64_t pos = 0;
    if (FindNext(kPdiEntryStreamName, &name, start, &pos, 0) != status::kOk) break;
    // Without this, closing a stream in a known file would add its name entry a second time.
    s_->names_listed.insert(text::ToUpper(name));
    start = pos + 1;
  }
  s_->open = true;
  return status::kOk;
}

// Tries the directory itself and then its immediate subdirectories, and stays on the first whose
// bookkeeping opens.
int32_t pdiHelper::FindExisting(const wchar* directory, wstr* found) {
  if (!s_) return status::kOutOfMemory;
  wstr base = TrimDir(text::FromPtr(directory));
  std::string posix = platform::PosixPath(base);
  if (posix.empty()) return status::FromWin32(status::win::kInvalidName);
  std::vector<wstr> candidates{base};
  if (DIR* d = ::opendir(posix.c_str())) {
    std::vector<std::string> subs;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      // lstat reports a symbolic link as such, so linked directories are not searched.
      if (::lstat((posix + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subs.push_back(n);
    }
    ::closedir(d);
    // readdir gives no fixed order; sorting makes the choice repeatable when several
    // subdirectories hold an image.
    std::sort(subs.begin(), subs.end());
    for (const std::string& n : subs) candidates.push_back(base + u"\\" + text::FromUtf8(n));
  }
  // Returned when no candidate has a bookkeeping file; otherwise the status of the last one that
  // failed to open replaces it.
  int32_t last = status::FromWin32(status::win::kFileNotFound);
  for (const wstr& c : candidates) {
    std::string p = platform::PosixPath(c);
    struct stat st;
    if (p.empty() || ::stat((p + "/" + text::ToUtf8(kRecordName)).c_str(), &st) != 0) continue;
    s_->dir = c;
    s_->posix = p;
    last = OpenExisting(s_->mode);
    if (last == status::kOk) {
      if (found) *found = c;
      return status::kOk;
    }
  }
  return last;
}

// Returns 0 if the bytes fit and 1 if they do not or the space cannot be found out.
uint32_t pdiHelper::CheckDiskSpace(uint64_t bytes, uint32_t /*flags*/) {
  if (!s_) return 1;
  // The file system is asked when the last figure is used up, old, or the
  // engine's limit changed; each check that fits counts against the figure.
  auto now = std::chrono::steady_clock::now();
  uint64_t generation = g_limit_generation.load();
  // With a figure of 100, two checks of 40 leave 20. A third check of 40 asks the file system
  // again before it is refused, so space freed meanwhile is noticed.
  if (bytes > s_->budget || now - s_->budget_at > kFreeSpaceAge || generation != s_->budget_generation) {
    uint64_t free_bytes = 0;
    if (!platform::GetDiskFreeSpaceExW(s_->dir.c_str(), &free_bytes, nullptr, nullptr)) return 1;
    s_->budget = std::min(free_bytes, g_free_limit.load());
    s_->budget_at = now;
    s_->budget_generation = generation;
  }
  if (bytes > s_->budget) return 1;
  s_->budget -= bytes;
  return 0;
}

// ---- writing streams -----------------------------------------------------------

int32_t pdiHelper::AddStream(const STREAM_INFO* header, uint32_t flags, const wchar* replay_name, HANDLE* file,
                             uint32_t page_flag, const wchar* name, uint32_t overlapped, HANDLE join,
                             uint32_t /*reserved*/) {
  if (file) *file = INVALID_HANDLE_VALUE;
  if (!s_) return status::kOutOfMemory;
  // A joined file takes the header of the stream it joins, so the header may be missing in that
  // case alone.
  if (!file || (!(flags & kPdiStreamJoin) && !header)) return status::kBadParameter;
  if (!s_->open) return status::kGeneralFailure;
  if (g_require_overlapped.load() && !overlapped) return status::kPdiNeedsOverlapped;

  wstr n = text::FromPtr(name);
  FileRec f;
  if (!n.empty()) {
    if (!pdi::IsPlainStreamName(n) || IsReservedName(n)) {
      std::string u = text::ToUtf8(n);
      QD_Zprintf_2(kSource, 0, "pdiHelper: stream name refused: %s", u.c_str());
      return status::kStreamNameInvalid;
    }
    f.named = true;
    f.name = n;
  } else {
    // The number is taken for good only after the file has been opened, so a failed open leaves no
    // gap.
    f.number = s_->next_unnamed;
    wstr folder = s_->dir + u"\\" + kUnnamedFolder;
    if (!platform::DirectoryExists(folder.c_str()) && !platform::CreateDirectoryW(folder.c_str(), nullptr))
      return LastErrorStatus();
  }

  State::OpenStream* os = nullptr;
  // The new file becomes a further file of the stream that the join handle belongs to, which must
  // still be open. The header and replay name passed with it are not used.
  if (flags & kPdiStreamJoin) {
    auto it = s_->by_handle.find(join);
    if (it == s_->by_handle.end()) return status::kBadParameter;
    os = it->second.first;
  }

  // A name already used by this image is opened without truncation, so earlier streams in the same
  // file keep their data. A name new to the image starts with an empty file.
  bool known = f.named && s_->names_used.count(text::ToUpper(f.name)) != 0;
  wstr path = s_->FilePath(f);
  uint32_t fflags = platform::FILE_FLAG_OPEN_REPARSE_POINT | (overlapped ? platform::FILE_FLAG_OVERLAPPED : 0);
  HANDLE h = platform::CreateFileW(path.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE,
                                   platform::FILE_SHARE_READ, nullptr,
                                   known ? platform::OPEN_ALWAYS : platform::CREATE_ALWAYS, fflags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastErrorStatus();
  if (!f.named) ++s_->next_unnamed;
  else s_->names_used.insert(text::ToUpper(f.name));

  if (!os) {
    try {
      s_->writing.emplace_back();
    } catch (...) {
      platform::CloseHandle(h);
      return status::kOutOfMemory;
    }
    os = &s_->writing.back();
    os->rec.header = *header;
    os->rec.replay_name = text::FromPtr(replay_name);
    // The limit is in bytes and a unit takes two, so a longer name is cut to half that many units.
    if (os->rec.replay_name.size() * 2 > kMaxReplayNameBytes) os->rec.replay_name.resize(kMaxReplayNameBytes / 2);
  }
  // The flag belongs to the whole stream, so one file that asks for it is enough.
  if (page_flag) os->rec.flags |= kStreamPageFlag;
  os->rec.files.push_back(std::move(f));
  os->handles.push_back(h);
  os->received.push_back(0);
  ++os->open_files;
  s_->by_handle[h] = {os, static_cast<uint32_t>(os->rec.files.size() - 1)};
  s_->last_opened = h;
  *file = h;
  return status::kOk;
}

int32_t pdiHelper::AddStreamSeg(uint64_t size, uint32_t hole, uint64_t offset, HANDLE file) {
  if (!s_) return status::kOutOfMemory;
  // If the last opened file has been closed meanwhile, the lookup below fails and the call is
  // refused.
  if (!file) file = s_->last_opened;
  auto it = s_->by_handle.find(file);
  if (it == s_->by_handle.end()) return status::kBadParameter;
  if (size == 0) return status::kOk;
  std::vector<SegRec>& segs = it->second.first->rec.segs;
  uint32_t index = it->second.second;
  uint32_t is_hole = hole ? 1 : 0;
  // Runs that go on where the last one ended are kept as one.
  if (!segs.empty()) {
    SegRec& last = segs.back();
    // Data of 100 bytes at offset 0 followed by 50 at offset 100 becomes one run of 150. Holes
    // join whatever their offset. A run in another file starts a new segment, which keeps the
    // order across joined files.
    if (last.file == index && last.hole == is_hole && (is_hole || last.offset + last.size == offset)) {
      last.size += size;
      return status::kOk;
    }
  }
  try {
    segs.push_back({size, offset, index, is_hole});
  } catch (...) {
    return status::kOutOfMemory;
  }
  return status::kOk;
}

int32_t pdiHelper::CloseStream(HANDLE file, uint64_t size) {
  if (!s_) return status::kOutOfMemory;
  auto it = s_->by_handle.find(file);
  if (it == s_->by_handle.end()) return status::kBadParameter;
  State::OpenStream* os = it->second.first;
  uint32_t index = it->second.second;
  // Removed before the handle is closed, since the system may give the same value to the next
  // file.
  s_->by_handle.erase(it);
  if (s_->last_opened == file) s_->last_opened = INVALID_HANDLE_VALUE;

  uint64_t received = size;
  // Zero means the caller gives no size, so the file's length is used; it must be read before the
  // handle is closed.
  if (received == 0) {
    int64_t fs = 0;
    if (platform::GetFileSizeEx(file, &fs) && fs > 0) received = static_cast<uint64_t>(fs);
  }
  platform::CloseHandle(file);
  os->handles[index] = INVALID_HANDLE_VALUE;
  os->received[index] = received;
  // Other files of the stream are still open, and nothing is recorded until the last one closes.
  if (--os->open_files != 0) return status::kOk;

  // The stream is complete: record it.
  StreamRec rec = std::move(os->rec);
  // Without segments the stored size is the sum of the file sizes. With segments it is their sum,
  // holes included: 100 bytes of data and a hole of 50 give 150.
  if (rec.segs.empty()) {
    rec.stored = 0;
    for (uint64_t r : os->received) rec.stored += r;
  } else {
    rec.stored = 0;
    for (const SegRec& s : rec.segs) rec.stored += s.size;
  }
  // Done after the record was moved out and the sizes were added up, because erasing the element
  // ends os.
  for (auto w = s_->writing.begin(); w != s_->writing.end(); ++w)
    if (&*w == os) {
      s_->writing.erase(w);
      break;
    }
  std::vector<uint8_t> bytes;
  try {
    bytes = EncodeStream(rec);
  } catch (...) {
    return status::kOutOfMemory;
  }
  // AddEntry takes the length as an int, so a larger encoding has to be refused before the cast.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return status::kMementoTooLarge;
  int32_t st = AddEntry(kEntryStream, bytes.data(), static_cast<int>(bytes.size()));
  if (st != status::kOk) return st;
  for (const FileRec& f : rec.files) {
    if (!f.named) continue;
    wstr up = text::ToUpper(f.name);
    if (s_->names_listed.insert(up).second) AddEntry(kPdiEntryStreamName, f.name.c_str(), -1);
  }
  // Placed after the entry was accepted, so the list in memory holds nothing the memento lacks.
  s_->PlaceStream(std::move(rec));
  s_->dirty = true;
  return Save();
}

// ---- replaying streams -------------------------------------------------------------

int32_t pdiHelper::GetNextStream(uint64_t offset, STREAM_INFO* header, wstr* replay_name, HANDLE* file,
                                 uint32_t* segmented, uint64_t* next, uint64_t* stored) {
  if (file) *file = INVALID_HANDLE_VALUE;
  if (!s_) return status::kOutOfMemory;
  // Handles given out by the previous call end here, so a caller must finish one stream before
  // asking for the next.
  s_->CloseReads();
  if (!s_->open) return status::kGeneralFailure;
  // The offset is an index here, and a block's 1-based position is the index of the item behind
  // it. For a block at position 3 the search starts at index 3, right after the block.
  for (uint64_t i = offset; i < s_->items.size(); ++i) {
    const State::Item& item = s_->items[i];
    if (item.block) {
      // Volume blocks may lie between an object and its streams and are passed over; another kind
      // of block ends the search.
      if (s_->blocks[item.index].rec.dblk[0] == kBlkVolume) continue;
      return status::kGeneralFailure;  // the next object begins
    }
    const StreamRec& rec = s_->streams[item.index];
    // All files are opened up front, in the order the segments number them; if one fails, those
    // already open are closed again.
    for (const FileRec& f : rec.files) {
      wstr path = s_->FilePath(f);
      HANDLE h = platform::CreateFileW(path.c_str(), platform::GENERIC_READ,
                                       platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, nullptr,
                                       platform::OPEN_EXISTING, platform::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        int32_t st = LastErrorStatus();
        s_->CloseReads();
        return st;
      }
      s_->read_handles.push_back(h);
    }
    s_->replay = &rec;
    if (header) *header = rec.header;
    if (replay_name) *replay_name = rec.replay_name;
    // Gives the first file; handles of joined files come with their segments from
    // GetNextStreamSeg.
    if (file) *file = s_->read_handles.front();
    if (segmented) *segmented = rec.segs.empty() ? 0 : 1;
    if (next) *next = i + 1;
    if (stored) *stored = rec.stored;
    return status::kOk;
  }
  return status::kGeneralFailure;
}

int32_t pdiHelper::GetNextStreamSeg(uint64_t* cursor, uint64_t* size, uint32_t* hole, uint64_t* offset,
                                    HANDLE* file) {
  if (!s_ || !cursor) return status::kBadParameter;
  const StreamRec* rec = s_->replay;
  // The cursor is a segment index that the caller starts at 0. A stream without segments, or no
  // stream in replay, ends at once.
  if (!rec || *cursor >= rec->segs.size()) return status::kEndOfData;
  const SegRec& s = rec->segs[*cursor];
  ++*cursor;
  if (size) *size = s.size;
  if (hole) *hole = s.hole;
  if (offset) *offset = s.offset;
  if (file) *file = s.file < s_->read_handles.size() ? s_->read_handles[s.file] : INVALID_HANDLE_VALUE;
  return status::kOk;
}

// ---- descriptor blocks -------------------------------------------------------------

int32_t pdiHelper::AddDBLK(FSYS_HAND_STRUCT* /*hand*/, DBLK* block) {
  if (!s_) return status::kOutOfMemory;
  if (!block) return status::kBadParameter;
  if (!s_->open) return status::kGeneralFailure;
  // The position is handed back in a 32-bit field, so a list that outgrows it is refused before
  // anything is added.
  if (s_->items.size() + 1 > std::numeric_limits<uint32_t>::max()) return status::kSizeNarrowing;
  BlockRec rec;
  try {
    rec.dblk = BlockBytes(block);
    if (block->osInfo && block->osInfo->name) {
      // The size is in bytes; half of it bounds the search for the end of the name.
      size_t units = block->osInfo->size / 2;
      rec.name.assign(block->osInfo->name, text::LengthBounded(block->osInfo->name, units));
    }
    if (block->osInfoBuf && block->osInfoBufSize)
      rec.os_info.assign(block->osInfoBuf, block->osInfoBuf + block->osInfoBufSize);
    if (block->extInfoBuf && block->extInfoBufSize)
      rec.ext_info.assign(block->extInfoBuf, block->extInfoBuf + block->extInfoBufSize);
  } catch (...) {
    return status::kOutOfMemory;
  }
  std::vector<uint8_t> bytes = EncodeBlock(rec);
  int32_t st = AddEntry(kEntryBlock, bytes.data(), static_cast<int>(bytes.size()));
  if (st != status::kOk) return st;
  s_->PlaceBlock(std::move(rec));
  // The block was just appended, so the length of the list is its position.
  block->stagingOffset = static_cast<uint32_t>(s_->items.size());
  // Blocks are not saved one by one; the next completed stream, an explicit Save or the destructor
  // writes them out.
  s_->dirty = true;
  pending = 1;
  return status::kOk;
}

int32_t pdiHelper::GetNextDBLK(FSYS_HAND_STRUCT* hand, DBLK* block, uint64_t* offset, void*, void*) {
  if (!s_) return status::kOutOfMemory;
  if (!block || !offset) return status::kBadParameter;
  if (!s_->open) return status::kGeneralFailure;
  // Both 0 and 1 start at the first item. A block found at index 1 reports position 2 and sets the
  // offset to 3, where the next call goes on; streams in between are skipped.
  for (uint64_t i = *offset == 0 ? 0 : *offset - 1; i < s_->items.size(); ++i) {
    if (!s_->items[i].block) continue;
    const BlockRec& rec = s_->blocks[s_->items[i].index].rec;
    std::memcpy(static_cast<void*>(block), rec.dblk.data(), sizeof(DBLK));
    block->stagingOffset = static_cast<uint32_t>(i + 1);
    if (!rec.name.empty()) {
      wstr n = rec.name;
      // The length passed is in bytes and includes the terminator, so a name of 3 units gives 8.
      int32_t st = FS_SetupOSPathOrNameInDBLK(hand, block, n.c_str(), static_cast<uint16_t>((n.size() + 1) * 2), 0);
      if (st != status::kOk) return st;
    }
    if (!rec.os_info.empty()) {
      // The block gets its own malloc copy, so the stored record is not shared with the caller.
      block->osInfoBuf = static_cast<uint8_t*>(std::malloc(rec.os_info.size()));
      if (!block->osInfoBuf) return status::kOutOfMemory;
      std::memcpy(block->osInfoBuf, rec.os_info.data(), rec.os_info.size());
    }
    if (!rec.ext_info.empty()) {
      block->extInfoBuf = static_cast<uint8_t*>(std::malloc(rec.ext_info.size()));
      if (!block->extInfoBuf) return status::kOutOfMemory;
      std::memcpy(block->extInfoBuf, rec.ext_info.data(), rec.ext_info.size());
    }
    *offset = i + 2;
    return status::kOk;
  }
  return status::kNoMoreObjects;
}

int32_t pdiHelper::ChangeDir(const wchar* path, uint32_t byte_length, uint64_t* offset) {
  if (!s_) return status::kOutOfMemory;
  if (!offset) return status::kBadParameter;
  if (!s_->open) return status::kGeneralFailure;
  // The length is in bytes and is halved to units; a null path counts as the root.
  wview p = path ? wview(path, text::LengthBounded(path, byte_length / 2)) : wview();
  std::vector<wstr> parts = Components(p);
  if (parts.empty()) {
    // The root has no position of its own, so the first block's stands for it, or 0 when the image
    // has no blocks.
    for (size_t i = 0; i < s_->items.size(); ++i)
      if (s_->items[i].block) {
        *offset = i + 1;
        return status::kOk;
      }
    *offset = 0;
    return status::kOk;
  }
  uint64_t found = s_->FindDir(parts);
  if (found == 0) return status::kGeneralFailure;
  *offset = found;
  return status::kOk;
}

uint64_t pdiHelper::GetNextChildDirOffset(uint64_t dir_offset, uint64_t after) {
  if (!s_) return 0;
  // The root's offset is that of the first block (or 0): its children are
  // the directories without a parent.
  uint64_t parent = dir_offset;
  // An offset that is out of range or names something other than a directory is treated as the
  // root.
  if (dir_offset == 0 || dir_offset > s_->items.size() || !s_->items[dir_offset - 1].block ||
      s_->blocks[s_->items[dir_offset - 1].index].rec.dblk[0] != kBlkDirectory)
    parent = 0;
  // A position passed as after is also the index of the following item. A caller starts with 0 and
  // passes each result back until 0 is returned.
  for (uint64_t i = after; i < s_->items.size(); ++i) {
    if (!s_->items[i].block) continue;
    const State::Block& b = s_->blocks[s_->items[i].index];
    if (b.rec.dblk[0] == kBlkDirectory && b.parent == parent && i + 1 != dir_offset) return i + 1;
  }
  return 0;
}
