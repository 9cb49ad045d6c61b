// The engine's keyed record, `memento` (src/common/engine/memento.h).
//
// Entries are kept by position in one vector, their values back to back in
// one arena, and an index maps every id to its entries in position order, so
// a lookup is a hash probe and a binary search, never a scan from the start.
#include "common/engine/memento.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/engine/quessel.h"
#include "common/status.h"
#include "platform/errno_map.h"
#include "memento_format.h"

namespace fmt = mementofmt;
using fmt::Form;
using fmt::Kind;

namespace {

// ---- buffers handed out, released through FreeMemory -------------------------
std::mutex& BufferMutex() {
  // The set belongs to the process and not to one memento, so a buffer may outlive the memento
  // that handed it out.
  static std::mutex m;
  return m;
}
std::unordered_set<void*>& Buffers() {
  static std::unordered_set<void*> set;
  return set;
}

// A heap copy that FreeMemory accepts; null when memory is short.
unsigned char* HandOut(const uint8_t* data, size_t size) {
  // An empty value still gets one byte, because malloc(0) may return null and that would read as a
  // memory shortage.
  auto* p = static_cast<unsigned char*>(std::malloc(size ? size : 1));
  if (!p) return nullptr;
  if (size) std::memcpy(p, data, size);
  try {
    std::lock_guard<std::mutex> lock(BufferMutex());
    Buffers().insert(p);
  } catch (...) {
    // A buffer missing from the set would be refused by FreeMemory, so it is freed here when the
    // insert throws.
    std::free(p);
    return nullptr;
  }
  return p;
}

// The memento's files answer statuses: the table of platform/errno_map.h in
// the status form, with its exceptions for this call.
int32_t FromErrno(int e) {
  // These two codes are answered before the shared table is asked, so its own mapping for them
  // does not apply here.
  if (e == ENOMEM) return status::kOutOfMemory;
  if (e == EEXIST) return status::FromWin32(status::win::kFileExists);
  const uint32_t w = platform::WinErrorFromErrno(e);
  return w == platform::kErrnoUnmapped ? status::kGeneralFailure : status::FromWin32(w);
}

// Repeats until the n bytes are written, since pwrite may write fewer than asked: 10 of 24 leaves
// 14 to write at offset 10. On failure errno is still that of pwrite, and Create reads it.
bool WriteAll(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
    at += w;
  }
  return true;
}

// Starts at 1 so that the first handle is not null. The counter is shared by the mementos, so a
// handle of one is not mistaken for a handle of another.
std::atomic<uint64_t> g_nextHandle{1};

// An open stream handle of one memento. A write cursor needs no offset because StreamAppend adds
// at the end.
struct Cursor {
  uint32_t stream;
  bool write;
  uint64_t offset;  // read cursors only
};

// One form on its way out in chunks. It is serialised once, so entries added between two chunks do
// not disturb the bytes being read.
struct Snapshot {
  bool valid = false;
  std::vector<uint8_t> bytes;
  size_t offset = 0;
};

// One form on its way in. A total of 0 means the header is not complete yet. A failure stays in
// failed until the caller restarts.
struct Reception {
  bool active = false;
  bool done = false;
  int32_t failed = 0;
  uint64_t total = 0;
  std::vector<uint8_t> bytes;
};

constexpr size_t FormSlot(Form f) { return f == Form::Binary ? 1 : 0; }

}  // namespace

// The state behind a memento. Entries in rec stand in ascending order of position, the index lists
// of an id follow that order, and the byte counters match the content. Code that changes rec must
// keep these three in step, through Append and StreamAppend or by calling Reindex.
struct memento::Impl {
  std::string directory;  // UTF-8; empty: in memory, names are paths
  fmt::Record rec;
  std::unordered_map<uint32_t, std::vector<uint32_t>> index;  // id -> entry indices
  uint64_t nextPosition = 0;
  uint64_t textBytes = 0;    // entries of the text form
  uint64_t binBytes = 0;     // entries of the binary form
  uint64_t streamBytes = 0;  // non-empty streams with their heads

  std::unordered_map<uint32_t, wstr> keys;
  // The lists already registered, told apart by address and count.
  std::set<std::pair<const MEMENTO_TOKEN*, int>> lists;

  // At -1 no file is being written and the record lives in memory alone. An open descriptor also
  // holds the file's lock.
  int fd = -1;  // the file being written
  std::string filePath;

  // Both arrays are indexed by FormSlot: text in 0, binary in 1. The two forms can therefore be
  // transferred side by side.
  Snapshot out[2];
  Reception in[2];
  std::unordered_map<uint64_t, Cursor> cursors;

  // Destroying the memento is what completes a file still being written.
  ~Impl() { Finish(); }

  // ---- content --------------------------------------------------------------
  uint64_t WholeSize() const { return fmt::kHeaderSize + textBytes + binBytes + streamBytes; }

  // Empties the record and ends running transfers and stream handles. The registered keys, the
  // directory and the file being written stay.
  void Clear() {
    rec = fmt::Record();
    index.clear();
    nextPosition = 0;
    textBytes = binBytes = streamBytes = 0;
    for (auto& s : out) s = Snapshot();
    for (auto& r : in) r = Reception();
    cursors.clear();
  }

  // Rebuilds the index and the counters after the entries were replaced.
  void Reindex() {
    index.clear();
    textBytes = binBytes = streamBytes = 0;
    for (uint32_t i = 0; i < rec.entries.size(); ++i) {
      const fmt::Entry& e = rec.entries[i];
      // Indices are added in rising order, which keeps the lists sorted by position for the binary
      // search in First.
      index[e.id].push_back(i);
      (fmt::InBinaryForm(e.kind) ? binBytes : textBytes) += fmt::EntrySize(e.bytes);
    }
    for (const auto& [id, bytes] : rec.streams)
      if (!bytes.empty()) streamBytes += fmt::StreamSize(bytes.size());
    // New entries go after the last one, even if positions have gaps: with 0, 3 and 7 present, the
    // next is 8.
    nextPosition = rec.entries.empty() ? 0 : rec.entries.back().position + 1;
  }

  // Stores one entry at the next position and updates index and counters. Both limits are tested
  // before anything changes, so a refused entry leaves the record as it was.
  int32_t Append(int id, Kind kind, const void* value, uint32_t bytes, uint32_t depth) {
    if (nextPosition > fmt::kMaxPosition || rec.entries.size() >= UINT32_MAX)
      return status::kMementoTooLarge;
    if (WholeSize() + fmt::EntrySize(bytes) > fmt::kMaxRecordBytes) return status::kMementoTooLarge;
    fmt::Entry e;
    e.position = nextPosition;
    e.id = uint32_t(id);
    e.kind = kind;
    // Depth is stored in 16 bits and is capped, not wrapped: 70000 becomes 65535.
    e.depth = uint16_t(std::min<uint32_t>(depth, 0xFFFF));
    e.bytes = bytes;
    e.offset = rec.values.size();
    // Fetched before the entry is stored, so creating the list cannot fail halfway. A list left
    // empty does no harm, as First then finds nothing.
    std::vector<uint32_t>& slots = index[e.id];
    const auto* v = static_cast<const uint8_t*>(value);
    rec.values.insert(rec.values.end(), v, v + bytes);
    try {  // all or nothing when memory runs short
      rec.entries.push_back(e);
      // The inner handler takes back the entry, the outer one its value bytes. Without this the
      // index and the entries would disagree after a failed push_back.
      try {
        slots.push_back(uint32_t(rec.entries.size() - 1));
      } catch (...) {
        rec.entries.pop_back();
        throw;
      }
    } catch (...) {
      rec.values.resize(e.offset);
      throw;
    }
    (fmt::InBinaryForm(kind) ? binBytes : textBytes) += fmt::EntrySize(bytes);
    ++nextPosition;
    return status::kOk;
  }

  // The first entry of `id` at or after `start`, unless an entry of `last`
  // comes before it.
  const fmt::Entry* Locate(int id, uint64_t start, int last) const {
    auto it = index.find(uint32_t(id));
    if (it == index.end()) return nullptr;
    const fmt::Entry* found = First(it->second, start);
    // A last of 0 means no limit, so id 0 cannot serve as one.
    if (!found || last == 0) return found;
    auto stop = index.find(uint32_t(last));
    if (stop == index.end()) return found;
    const fmt::Entry* end = First(stop->second, start);
    // With id at positions 3 and 9 and last at 6, a start of 0 gives 3, while a start of 4 gives
    // nothing because 6 comes before 9. If last equals id the positions are equal and the entry is
    // still found.
    return (end && end->position < found->position) ? nullptr : found;
  }

  const fmt::Entry* First(const std::vector<uint32_t>& slots, uint64_t start) const {
    // Finds the first slot whose position is not below start. Slots hold indices into rec.entries,
    // so the comparison goes through the entry.
    auto at = std::lower_bound(slots.begin(), slots.end(), start, [&](uint32_t i, uint64_t s) {
      return rec.entries[i].position < s;
    });
    return at == slots.end() ? nullptr : &rec.entries[*at];
  }

  // ---- streams ----------------------------------------------------------------
  int32_t StreamAppend(uint32_t stream, const void* data, uint64_t size, uint64_t* offset) {
    std::vector<uint8_t>& s = rec.streams[stream];
    // The stream's head is charged once, with its first bytes. A first append of 100 grows the
    // record by 100 plus the head, a further 50 by just 50. Empty streams cost nothing, as in
    // Reindex.
    const uint64_t grow = size + (s.empty() && size ? fmt::kStreamHeadSize : 0);
    if (WholeSize() + grow > fmt::kMaxRecordBytes) return status::kMementoTooLarge;
    // The length before the append, which is where the new data begins.
    if (offset) *offset = s.size();
    s.insert(s.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    streamBytes += grow;
    return status::kOk;
  }

  const std::vector<uint8_t>* Stream(uint32_t stream) const {
    auto it = rec.streams.find(stream);
    return it == rec.streams.end() ? nullptr : &it->second;
  }

  // ---- forms ------------------------------------------------------------------
  uint64_t FormSize(Form f) const {
    // The text form has a header even without entries. The binary form is 0 bytes long when there
    // are neither binary entries nor stream data.
    if (f == Form::Text) return fmt::kHeaderSize + textBytes;
    return binBytes + streamBytes == 0 ? 0 : fmt::kHeaderSize + binBytes + streamBytes;
  }

  void SerializeForm(Form f, std::vector<uint8_t>* bytes) const {
    bytes->clear();
    if (FormSize(f) == 0) return;
    bytes->reserve(size_t(FormSize(f)));
    fmt::Serialize(rec, f, bytes);
  }

  // Gives out the next chunk of a form. On entry length is the room in buffer, on return the
  // number of bytes copied.
  int32_t ReadForm(Form f, int first, unsigned char* buffer, uint64_t* length) {
    if (!length || (*length && !buffer)) return status::kBadParameter;
    Snapshot& s = out[FormSlot(f)];
    // A form of 100 bytes read with room for 60 gives 60 with kOk, then 40 with kEndOfData. A
    // further call without first gives 0 bytes and kEndOfData again, because valid stays set.
    if (first || !s.valid) {
      SerializeForm(f, &s.bytes);
      s.offset = 0;
      s.valid = true;
    }
    const size_t n = size_t(std::min<uint64_t>(*length, s.bytes.size() - s.offset));
    if (n) std::memcpy(buffer, s.bytes.data() + s.offset, n);
    s.offset += n;
    *length = n;
    if (s.offset < s.bytes.size()) return status::kOk;
    s.bytes = std::vector<uint8_t>();  // given out whole: keep only "at the end"
    s.offset = 0;
    return status::kEndOfData;
  }

  // Collects a form from chunks of whatever size and merges it once it is complete. On return
  // length tells how many bytes were consumed, also on failure.
  int32_t WriteForm(Form f, int restart, const unsigned char* buffer, uint64_t* length) {
    if (!length || (*length && !buffer)) return status::kBadParameter;
    Reception& r = in[FormSlot(f)];
    if (restart || !r.active) {
      r = Reception();
      r.active = true;
    }
    // After a failure further chunks are refused with the same status, since the place in the
    // input is lost. A restart clears it.
    if (r.failed) {
      *length = 0;
      return r.failed;
    }
    const uint64_t n = *length;
    uint64_t used = 0;
    // Captures used by reference, so it reports the count reached at the moment of failure.
    auto fail = [&](int32_t st) {
      r.failed = st;
      r.bytes = std::vector<uint8_t>();
      *length = used;
      return st;
    };
    while (used < n) {
      if (r.done) {  // a complete form may be followed by zero padding only
        for (; used < n; ++used)
          if (buffer[used] != 0) return fail(status::kMementoCorrupt);
        break;
      }
      // Asks for the rest of the header first, then for the rest of the form, and so does not run
      // past its end. With a total of 500 and 480 received, a 64-byte chunk gives 20 to the form
      // and leaves 44 for the padding test.
      const uint64_t want = r.bytes.size() < fmt::kHeaderSize ? fmt::kHeaderSize - r.bytes.size()
                                                              : r.total - r.bytes.size();
      const uint64_t take = std::min(want, n - used);
      r.bytes.insert(r.bytes.end(), buffer + used, buffer + used + take);
      used += take;
      // The header is checked as soon as it is whole, so a bad one is refused before the body is
      // collected.
      if (r.total == 0 && r.bytes.size() == fmt::kHeaderSize) {
        fmt::Header h;
        int32_t st = fmt::CheckHeader(r.bytes.data(), r.bytes.size(), f, &h);
        if (st != status::kOk) return fail(st);
        r.total = h.TotalBytes();
      }
      // Tested in the same pass as the header, so a form that consists of a header alone completes
      // without further input.
      if (r.total != 0 && r.bytes.size() == r.total) {
        fmt::Record got;
        // Parsed into a record of its own, so corrupt input leaves the current entries untouched.
        int32_t st = fmt::Parse(r.bytes.data(), r.bytes.size(), f, &got);
        if (st == status::kOk) st = Merge(f, std::move(got));
        if (st != status::kOk) return fail(st);
        r.done = true;
        r.bytes = std::vector<uint8_t>();
      }
    }
    *length = used;
    return status::kOk;
  }

  // Replaces the entries of form `f` (and, for the binary form, the streams)
  // by those received; the other form's entries keep their positions.
  int32_t Merge(Form f, fmt::Record&& got) {
    // The result is built aside. If two positions collide, rec is still complete when the error is
    // returned.
    fmt::Record merged;
    merged.entries.reserve(rec.entries.size() + got.entries.size());
    merged.values.reserve(rec.values.size() + got.values.size());
    auto take = [&](const fmt::Record& from, const fmt::Entry& e) {
      fmt::Entry copy = e;
      // Offsets are relative to the arena that holds the value, so a copied entry needs a new one.
      copy.offset = merged.values.size();
      merged.values.insert(merged.values.end(), from.Value(e), from.Value(e) + e.bytes);
      merged.entries.push_back(copy);
    };
    const bool binary = f == Form::Binary;
    size_t a = 0, b = 0;
    while (true) {
      while (a < rec.entries.size() && fmt::InBinaryForm(rec.entries[a].kind) == binary) ++a;
      // Takes the lower position of the two sides. With own text at 0 and 2, own binary at 1 and
      // received binary at 1 and 3, the old 1 is skipped and the result runs 0, 1, 2, 3.
      const bool haveA = a < rec.entries.size(), haveB = b < got.entries.size();
      if (!haveA && !haveB) break;
      if (haveA && haveB && rec.entries[a].position == got.entries[b].position)
        return status::kMementoCorrupt;  // both forms claim one position
      if (haveB && (!haveA || got.entries[b].position < rec.entries[a].position))
        take(got, got.entries[b++]);
      else
        take(rec, rec.entries[a++]);
    }
    // Streams travel with the binary form, so receiving the text form keeps the present ones. This
    // follows the last error return because it moves them out of their record.
    merged.streams = binary ? std::move(got.streams) : std::move(rec.streams);
    rec = std::move(merged);
    // Entry indices have changed, so the old index would point at wrong entries.
    Reindex();
    return status::kOk;
  }

  // ---- files ------------------------------------------------------------------
  int32_t PathOf(const wchar* name, std::string* path) const {
    if (!name || !*name) return status::kBadParameter;
    const wstr n = text::FromPtr(name);
    // Without a directory the name is taken as a path and may contain slashes.
    if (directory.empty()) {
      *path = text::ToUtf8(n);
      return status::kOk;
    }
    // On a directory the name is one file in it.
    if (n == u"." || n == u".." || n.find(u'/') != wstr::npos)
      return status::FromWin32(status::win::kInvalidName);
    *path = directory;
    if (path->back() != '/') *path += '/';
    *path += text::ToUtf8(n);
    return status::kOk;
  }

  // Writes the file being written and closes it. Written first as incomplete
  // and marked complete last, so a reader never takes a part for the whole;
  // a failed write removes the file.
  void Finish() {
    // Makes repeated calls harmless: once the file is closed there is nothing left to do.
    if (fd < 0) return;
    bool ok = false;
    try {
      std::vector<uint8_t> bytes;
      bytes.reserve(size_t(WholeSize()));
      fmt::Serialize(rec, Form::Whole, &bytes);
      bytes[fmt::kHdrState] = fmt::kStateOpen;
      const uint8_t complete = fmt::kStateComplete;
      // The order matters: content, then cutting off what an older file left behind, then the one
      // state byte. The chain stops at the first failure, so the complete mark is written only
      // after the other two steps succeeded.
      ok = WriteAll(fd, bytes.data(), bytes.size(), 0) && ::ftruncate(fd, off_t(bytes.size())) == 0 &&
           WriteAll(fd, &complete, 1, fmt::kHdrState);
    } catch (...) {
      ok = false;
    }
    // The name is removed while the descriptor, and with it the lock, is still held.
    if (!ok) ::unlink(filePath.c_str());
    ::close(fd);
    fd = -1;
    filePath.clear();
  }

  // Creates the file exclusively, readable by its owner alone. A file that is
  // there already is written again only when it is a plain file of ours with
  // no other name: a symbolic link is never followed (a link named like a
  // memento would otherwise send the record into its target) and a second
  // hard link is never written through.
  static int OpenForWrite(const std::string& path, int32_t* error) {
    int f = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (f >= 0) return f;
    if (errno != EEXIST) {
      *error = FromErrno(errno);
      return -1;
    }
    // O_TRUNC is left out on purpose of the order: the old content must survive until the checks
    // here and the lock in Create have passed. O_NONBLOCK keeps the open from waiting on a special
    // file before its type is known.
    f = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
      *error = errno == ELOOP ? status::FromWin32(status::win::kAccessDenied) : FromErrno(errno);
      return -1;
    }
    struct stat st;
    // The checks use the descriptor and not the path, so the file examined is the very one that
    // will be written.
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
      ::close(f);
      *error = status::FromWin32(status::win::kAccessDenied);
      return -1;
    }
    return f;
  }

  int32_t Create(const std::string& path) {
    int32_t error = status::kOk;
    int f = OpenForWrite(path, &error);
    if (f < 0) return error;
    // Does not wait: if another holder has the lock, the caller gets an error at once. The file is
    // neither cut nor removed in that case, as it is in use elsewhere.
    if (::flock(f, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, because close may change errno.
      int e = errno;
      ::close(f);
      return FromErrno(e);
    }
    uint8_t head[fmt::kHeaderSize];
    // An open-state header goes in right away, so that until Finish the file reads as incomplete.
    fmt::PutHeader(head, Form::Whole, fmt::kStateOpen, 0, 0, 0);
    if (::ftruncate(f, 0) != 0 || !WriteAll(f, head, sizeof head, 0)) {
      int e = errno;
      ::close(f);
      ::unlink(path.c_str());
      return FromErrno(e);
    }
    // Set as the last step, so after a failed Create there is nothing for Finish to write.
    fd = f;
    filePath = path;
    return status::kOk;
  }

  // Replaces the record by the content of a file. The current record is kept until the file has
  // been read and parsed.
  int32_t Load(const std::string& path) {
    int f = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) return FromErrno(errno);
    struct stat st;
    if (::fstat(f, &st) != 0) {
      int e = errno;
      ::close(f);
      return FromErrno(e);
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(f);
      return status::FromWin32(status::win::kAccessDenied);
    }
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (uint64_t(st.st_size) > fmt::kMaxRecordBytes) {
      ::close(f);
      return status::kMementoTooLarge;
    }
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t r = ::pread(f, bytes.data() + got, bytes.size() - got, off_t(got));
      if (r < 0 && errno == EINTR) continue;
      // End of file or a read error stops the loop. The buffer is then cut to what was read and
      // Parse judges that.
      if (r <= 0) break;
      got += size_t(r);
    }
    ::close(f);
    bytes.resize(got);
    fmt::Record loaded;
    int32_t s = fmt::Parse(bytes.data(), bytes.size(), Form::Whole, &loaded);
    if (s != status::kOk) return s;
    // Ends transfers and stream handles that belonged to the old content.
    Clear();
    rec = std::move(loaded);
    Reindex();
    return status::kOk;
  }
};

// Every public method answers a status and never throws.
#define MEMENTO_GUARD_BEGIN \
  if (!impl_) return status::kOutOfMemory; \
  try {
// Closes the try block opened by MEMENTO_GUARD_BEGIN, so the two must be used as a pair in one
// function body.
#define MEMENTO_GUARD_END                 \
  }                                       \
  catch (const std::bad_alloc&) {         \
    return status::kOutOfMemory;          \
  }                                       \
  catch (...) {                           \
    return status::kGeneralFailure;       \
  }

// Does not throw on a memory shortage. impl_ stays null instead, and later calls answer
// kOutOfMemory, a null key or a size of 0.
memento::memento(const wchar* directory) : impl_(new (std::nothrow) Impl) {
  if (!impl_) return;
  try {
    impl_->directory = text::ToUtf8(text::FromPtr(directory));
  } catch (...) {
    delete impl_;
    impl_ = nullptr;
  }
}

memento::~memento() { delete impl_; }

int32_t memento::AddParseList(uint32_t /*base: the list's first id*/, const MEMENTO_TOKEN* tokens,
                              int count) {
  MEMENTO_GUARD_BEGIN
  if (count < 0 || (count > 0 && !tokens)) return status::kBadParameter;
  // Registering the same array with the same count again is a cheap success.
  if (!impl_->lists.insert({tokens, count}).second) return status::kOk;
  for (int i = 0; i < count; ++i) {
    if (!tokens[i].key) continue;
    // emplace keeps what is there, so the first key registered for an id wins over later ones.
    impl_->keys.emplace(uint32_t(tokens[i].id), text::FromPtr(tokens[i].key));
  }
  return status::kOk;
  MEMENTO_GUARD_END
}

// The pointer belongs to the memento and must not be freed. It stays valid for the memento's life,
// as keys are not removed or replaced.
const wchar* memento::KeyOf(int id) const {
  if (!impl_) return nullptr;
  auto it = impl_->keys.find(uint32_t(id));
  return it == impl_->keys.end() ? nullptr : it->second.c_str();
}

// Starts an empty record, in a file if a name is given and in memory if not. Entries collect in
// memory, and the file gets them in Finish.
int32_t memento::OpenWrite(const wchar* name, uint32_t /*flags*/, const wchar* text) {
  MEMENTO_GUARD_BEGIN
  if (text) return status::kBadParameter;
  std::string path;
  if (name) {
    // The name is checked before the old record is touched, so a bad name leaves that record and
    // its file open.
    int32_t st = impl_->PathOf(name, &path);
    if (st != status::kOk) return st;
  }
  // Finish must come before Clear, or the previous file would be written without its entries.
  impl_->Finish();
  impl_->Clear();
  return name ? impl_->Create(path) : status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::OpenRead(const wchar* name, uint32_t /*flags*/) {
  MEMENTO_GUARD_BEGIN
  std::string path;
  int32_t st = impl_->PathOf(name, &path);
  if (st != status::kOk) return st;
  // Completes a file still being written first, so the same memento can write a file and then read
  // it back.
  impl_->Finish();
  return impl_->Load(path);
  MEMENTO_GUARD_END
}

int32_t memento::Delete(const wchar* name) {
  MEMENTO_GUARD_BEGIN
  std::string path;
  int32_t st = impl_->PathOf(name, &path);
  if (st != status::kOk) return st;
  // Deleting the file being written drops it without Finish, which would otherwise write to it
  // later. The entries in memory stay.
  if (impl_->fd >= 0 && impl_->filePath == path) {
    ::close(impl_->fd);
    impl_->fd = -1;
    impl_->filePath.clear();
  }
  return ::unlink(path.c_str()) == 0 ? status::kOk : FromErrno(errno);
  MEMENTO_GUARD_END
}

// ---- entries ------------------------------------------------------------------

int32_t memento::AddEntry(int id, uint64_t value) {
  MEMENTO_GUARD_BEGIN
  uint8_t v[fmt::kNumberBytes];
  fmt::Put64(v, value);
  return impl_->Append(id, Kind::Number, v, sizeof v, groupDepth);
  MEMENTO_GUARD_END
}

// A length of -1 takes the text up to its terminator. A given length is used as it is, so the text
// may contain zero units.
int32_t memento::AddEntry(int id, const wchar* text, int length) {
  MEMENTO_GUARD_BEGIN
  if (length < -1 || (!text && length > 0)) return status::kBadParameter;
  // The parameter does not hide the namespace here, because a name before :: is looked up among
  // namespaces and types alone.
  const size_t chars = length == -1 ? text::Length(text) : size_t(length);
  // Keeps the byte count within 32 bits: 2147483647 units of two bytes make 4294967294.
  if (chars > size_t(INT32_MAX)) return status::kMementoTooLarge;
  return impl_->Append(id, Kind::Text, text, uint32_t(chars * sizeof(wchar)), groupDepth);
  MEMENTO_GUARD_END
}

int32_t memento::AddEntry(int id, const unsigned char* data, int size) {
  MEMENTO_GUARD_BEGIN
  if (size < 0 || (!data && size > 0)) return status::kBadParameter;
  return impl_->Append(id, Kind::Binary, data, uint32_t(size), groupDepth);
  MEMENTO_GUARD_END
}

int32_t memento::AddEntry(int id, const _DATE_TIME& date) {
  MEMENTO_GUARD_BEGIN
  uint8_t v[fmt::kDateBytes];
  // The order of these eight words is the stored layout, word i at byte 2 * i. The date overload
  // of FindNext reads them in the same order, so change both together.
  const uint16_t words[8] = {date.date_valid, date.year,   date.month,  date.day,
                             date.hour,       date.minute, date.second, date.time_valid};
  for (int i = 0; i < 8; ++i) fmt::Put16(v + 2 * i, words[i]);
  return impl_->Append(id, Kind::Date, v, sizeof v, groupDepth);
  MEMENTO_GUARD_END
}

namespace {

// The stored UTF-16LE code units of a text entry (little-endian host).
void TextOf(const fmt::Record& rec, const fmt::Entry& e, wstr* out) {
  static_assert(std::endian::native == std::endian::little);
  // Works in whole units: a value of 7 bytes gives 3 units, and the mask makes memcpy copy 6 bytes
  // to match.
  out->resize(e.bytes / 2);
  if (e.bytes) std::memcpy(out->data(), rec.Value(e), e.bytes & ~1u);
}

wstr TextOf(const fmt::Record& rec, const fmt::Entry& e) {
  wstr s;
  TextOf(rec, e, &s);
  return s;
}

// Reports the position of the entry found. To go on to the following one, pass that position plus
// 1 as start.
void SetPosition(uint64_t* position, const fmt::Entry& e) {
  if (position) *position = e.position;
}

}  // namespace

int32_t memento::FindNext(int id, uint32_t* value, uint64_t start, uint64_t* position, int last) {
  MEMENTO_GUARD_BEGIN
  const fmt::Entry* e = impl_->Locate(id, start, last);
  // Reported before the check of value, here and in the other overloads, so an absent id answers
  // kMementoNotFound even with a null value.
  if (!e) return status::kMementoNotFound;
  if (!value) return status::kBadParameter;
  // A number keeps its low 32 bits, so 0x100000005 is read as 5. Text is parsed as decimal, which
  // the 64-bit overload does not do.
  if (e->kind == Kind::Number) {
    *value = uint32_t(fmt::Get64(impl_->rec.Value(*e)));
  } else if (e->kind == Kind::Text) {
    *value = text::ParseUL(wview(TextOf(impl_->rec, *e)), nullptr, 10);
  } else {
    return status::kMementoWrongKind;
  }
  SetPosition(position, *e);
  return status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::FindNext(int id, uint64_t* value, uint64_t start, uint64_t* position, int last) {
  MEMENTO_GUARD_BEGIN
  const fmt::Entry* e = impl_->Locate(id, start, last);
  if (!e) return status::kMementoNotFound;
  if (!value) return status::kBadParameter;
  if (e->kind != Kind::Number) return status::kMementoWrongKind;
  *value = fmt::Get64(impl_->rec.Value(*e));
  SetPosition(position, *e);
  return status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::FindNext(int id, wstr* value, uint64_t start, uint64_t* position, int last) {
  MEMENTO_GUARD_BEGIN
  const fmt::Entry* e = impl_->Locate(id, start, last);
  if (!e) return status::kMementoNotFound;
  if (!value) return status::kBadParameter;
  if (e->kind != Kind::Text) return status::kMementoWrongKind;
  TextOf(impl_->rec, *e, value);
  SetPosition(position, *e);
  return status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::FindNext(int id, wcstring* value, uint64_t start, uint64_t* position, int last) {
  MEMENTO_GUARD_BEGIN
  const fmt::Entry* e = impl_->Locate(id, start, last);
  if (!e) return status::kMementoNotFound;
  if (!value) return status::kBadParameter;
  if (e->kind != Kind::Text) return status::kMementoWrongKind;
  const wstr t = TextOf(impl_->rec, *e);
  // The size is passed along so the length does not depend on a terminator.
  value->assign(t.c_str(), t.size());
  SetPosition(position, *e);
  return status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::FindNext(int id, _DATE_TIME* value, uint64_t start, uint64_t* position, int last) {
  MEMENTO_GUARD_BEGIN
  const fmt::Entry* e = impl_->Locate(id, start, last);
  if (!e) return status::kMementoNotFound;
  if (!value) return status::kBadParameter;
  if (e->kind != Kind::Date) return status::kMementoWrongKind;
  const uint8_t* v = impl_->rec.Value(*e);
  uint16_t* words[8] = {&value->date_valid, &value->year,   &value->month,  &value->day,
                        &value->hour,       &value->minute, &value->second, &value->time_valid};
  for (int i = 0; i < 8; ++i) *words[i] = fmt::Get16(v + 2 * i);
  SetPosition(position, *e);
  return status::kOk;
  MEMENTO_GUARD_END
}

// Hands out a copy that the caller releases with FreeMemory. An empty entry gives a non-null
// buffer with size 0.
int32_t memento::FindNext(int id, unsigned char** buffer, int* size, uint64_t start,
                          uint64_t* position, int last) {
  MEMENTO_GUARD_BEGIN
  const fmt::Entry* e = impl_->Locate(id, start, last);
  if (!e) return status::kMementoNotFound;
  if (!buffer || !size) return status::kBadParameter;
  if (e->kind != Kind::Binary) return status::kMementoWrongKind;
  unsigned char* copy = HandOut(impl_->rec.Value(*e), e->bytes);
  if (!copy) return status::kOutOfMemory;
  *buffer = copy;
  *size = int(e->bytes);  // records are far below 2 GiB (kMaxRecordBytes)
  SetPosition(position, *e);
  return status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::FreeMemory(void* buffer) {
  if (!buffer) return status::kOk;
  try {
    std::lock_guard<std::mutex> lock(BufferMutex());
    // Tells our buffers from foreign pointers. A pointer not handed out, or one already released,
    // is refused and not freed.
    if (Buffers().erase(buffer) == 0) return status::kBadParameter;
  } catch (...) {
    return status::kGeneralFailure;
  }
  // Freed after it left the set. In the other order malloc could give the same address to another
  // thread, whose new entry would then be erased here.
  std::free(buffer);
  return status::kOk;
}

// ---- data streams ---------------------------------------------------------------

int32_t memento::PutStrmData(const unsigned char* data, uint64_t* offset, uint32_t size,
                             uint32_t* written) {
  MEMENTO_GUARD_BEGIN
  if (!data && size) return status::kBadParameter;
  int32_t st = impl_->StreamAppend(0, data, size, offset);
  // An append is taken whole or not at all, so the count is either size or 0.
  if (written) *written = st == status::kOk ? size : 0;
  return st;
  MEMENTO_GUARD_END
}

int32_t memento::GetStrmData(void* buffer, uint64_t offset, uint32_t size, uint32_t* got) {
  MEMENTO_GUARD_BEGIN
  if (got) *got = 0;
  if (!buffer && size) return status::kBadParameter;
  const std::vector<uint8_t>* s = impl_->Stream(0);
  const uint64_t length = s ? s->size() : 0;
  // Unlike ReadStrm this gives the full range or nothing: 20 bytes at offset 90 of 100 are
  // refused. The subtraction cannot wrap, since offset was compared first.
  if (offset > length || size > length - offset) return status::kMementoOutOfRange;
  if (size) std::memcpy(buffer, s->data() + offset, size);
  if (got) *got = size;
  return status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::GetStrmHandleForRead(uint64_t offset, StrmHandle* handle) {
  return GetStrmHandleForRead(0, offset, handle);
}

int32_t memento::GetStrmHandleForRead(int id, uint64_t offset, StrmHandle* handle) {
  MEMENTO_GUARD_BEGIN
  if (!handle) return status::kBadParameter;
  const std::vector<uint8_t>* s = impl_->Stream(uint32_t(id));
  // An offset equal to the length is allowed; a read there gives 0 bytes and kEndOfData until the
  // stream grows.
  if (offset > (s ? s->size() : 0)) return status::kMementoOutOfRange;
  const uint64_t key = g_nextHandle++;
  impl_->cursors[key] = Cursor{uint32_t(id), false, offset};
  *handle = reinterpret_cast<StrmHandle>(uintptr_t(key));
  return status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::GetStrmHandleForWrite(StrmHandle* handle, uint64_t* offset) {
  return GetStrmHandleForWrite(0, offset, handle);
}

int32_t memento::GetStrmHandleForWrite(int id, uint64_t* offset, StrmHandle* handle) {
  MEMENTO_GUARD_BEGIN
  if (!handle) return status::kBadParameter;
  const std::vector<uint8_t>* s = impl_->Stream(uint32_t(id));
  const uint64_t key = g_nextHandle++;
  impl_->cursors[key] = Cursor{uint32_t(id), true, 0};
  *handle = reinterpret_cast<StrmHandle>(uintptr_t(key));
  // The stream's length at this moment. Appends through another handle or PutStrmData can move the
  // end before the first write.
  if (offset) *offset = s ? s->size() : 0;
  return status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::ReadStrm(StrmHandle handle, void* buffer, uint64_t* length) {
  MEMENTO_GUARD_BEGIN
  auto it = impl_->cursors.find(uint64_t(reinterpret_cast<uintptr_t>(handle)));
  if (it == impl_->cursors.end() || it->second.write || !length) return status::kBadParameter;
  if (*length && !buffer) return status::kBadParameter;
  Cursor& c = it->second;
  const std::vector<uint8_t>* s = impl_->Stream(c.stream);
  const uint64_t size = s ? s->size() : 0;
  // Keeps the subtraction below from wrapping should the cursor lie beyond the end.
  const uint64_t from = std::min(c.offset, size);
  const uint64_t n = std::min(*length, size - from);
  if (n) std::memcpy(buffer, s->data() + from, size_t(n));
  c.offset = from + n;
  *length = n;
  // The end is reported together with the last bytes: 100 bytes read in steps of 60 give 60 with
  // kOk, then 40 with kEndOfData. The cursor stays usable and picks up data appended later.
  return c.offset == size ? status::kEndOfData : status::kOk;
  MEMENTO_GUARD_END
}

int32_t memento::WriteStrm(StrmHandle handle, const void* buffer, uint64_t* length) {
  MEMENTO_GUARD_BEGIN
  auto it = impl_->cursors.find(uint64_t(reinterpret_cast<uintptr_t>(handle)));
  if (it == impl_->cursors.end() || !it->second.write || !length) return status::kBadParameter;
  if (*length && !buffer) return status::kBadParameter;
  // Write handles on one stream share its end, so their data follows the order of the calls.
  int32_t st = impl_->StreamAppend(it->second.stream, buffer, *length, nullptr);
  if (st != status::kOk) *length = 0;
  return st;
  MEMENTO_GUARD_END
}

// Drops the handle alone; the stream's data stays in the record. Closing a handle twice answers
// kBadParameter.
int32_t memento::CloseStrmHandle(StrmHandle handle) {
  MEMENTO_GUARD_BEGIN
  return impl_->cursors.erase(uint64_t(reinterpret_cast<uintptr_t>(handle))) ? status::kOk
                                                                               : status::kBadParameter;
  MEMENTO_GUARD_END
}

// ---- serialised forms -------------------------------------------------------------

uint64_t memento::GetCurSize() { return impl_ ? impl_->FormSize(Form::Text) : 0; }

uint64_t memento::GetCurBinSize() { return impl_ ? impl_->FormSize(Form::Binary) : 0; }

int32_t memento::ReadAsStrm(int first, unsigned char* buffer, uint64_t* length) {
  MEMENTO_GUARD_BEGIN
  return impl_->ReadForm(Form::Text, first, buffer, length);
  MEMENTO_GUARD_END
}

int32_t memento::ReadBinAsStrm(int first, unsigned char* buffer, uint64_t* length) {
  MEMENTO_GUARD_BEGIN
  return impl_->ReadForm(Form::Binary, first, buffer, length);
  MEMENTO_GUARD_END
}

int32_t memento::WriteAsStrm(int restart, const unsigned char* buffer, uint64_t* length) {
  MEMENTO_GUARD_BEGIN
  return impl_->WriteForm(Form::Text, restart, buffer, length);
  MEMENTO_GUARD_END
}

int32_t memento::WriteBinAsStrm(int restart, const unsigned char* buffer, uint64_t* length) {
  MEMENTO_GUARD_BEGIN
  return impl_->WriteForm(Form::Binary, restart, buffer, length);
  MEMENTO_GUARD_END
}

// Gives the text entries, binary entries and streams in one buffer, to be released with
// FreeMemory. It keeps no state between calls and does not disturb a running ReadAsStrm or
// ReadBinAsStrm.
int32_t memento::GetAsBuffer(unsigned char** buffer, uint64_t* size) {
  MEMENTO_GUARD_BEGIN
  if (!buffer || !size) return status::kBadParameter;
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t(impl_->WholeSize()));
  fmt::Serialize(impl_->rec, Form::Whole, &bytes);
  unsigned char* copy = HandOut(bytes.data(), bytes.size());
  if (!copy) return status::kOutOfMemory;
  *buffer = copy;
  *size = bytes.size();
  return status::kOk;
  MEMENTO_GUARD_END
}
