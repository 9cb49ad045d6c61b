/*
 * Implements Windows-style file, directory and event calls on POSIX descriptors. A handle is a
 * number in a process-wide table that leads to a shared File or Event, which a call looks up,
 * keeps alive while it runs and reports on through the last error. Opening a file also checks
 * share modes in a second table, keyed by device and inode. Overlapped writes may go to a writer
 * thread that a file starts on first need; it fills in the caller's OVERLAPPED record and sets its
 * event. Reads and the other writes run on the caller's thread, and closing waits for what is
 * queued.
 */
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/status.h"
#include "platform/clock.h"
#include "platform/errno_map.h"
#include "platform/lasterror.h"

namespace platform {
namespace {

using namespace status::win;

// The table of errno_map.h, with CreateFileW's answer for an existing file.
uint32_t FromErrno(int e) { return e == EEXIST ? kFileExists : WinErrorFromErrno(e); }

// Lets a failing call set the error and answer false in one return statement.
bool Fail(uint32_t e) {
  SetLastError(e);
  return false;
}

// ---- the handle table ------------------------------------------------------

struct Object {
  // Makes the type polymorphic, which the dynamic_pointer_cast in Lookup needs to tell a File from
  // an Event.
  virtual ~Object() = default;
};

struct HandleTable {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Handle values start here and rise by 4 per object: 0x1000, 0x1004, 0x1008. The counter does
  // not go back on close, so a stale handle finds nothing instead of a newer object.
  uintptr_t next = 0x1000;
};
HandleTable& Handles() {
  static HandleTable* t = new HandleTable;  // never destroyed: handles may be closed during exit
  return *t;
}

HANDLE Insert(std::shared_ptr<Object> obj) {
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mu);
  uintptr_t h = t.next;
  t.next += 4;
  t.objects.emplace(h, std::move(obj));
  return reinterpret_cast<HANDLE>(h);
}

// Answers null for an unknown handle and for one of the wrong type, such as an event given to
// ReadFile. The shared_ptr is copied under the table's lock, so the object outlives a CloseHandle
// made by another thread during the call.
template <class T>
std::shared_ptr<T> Lookup(HANDLE h) {
  if (!IsValidHandle(h)) return nullptr;
  HandleTable& t = Handles();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  if (it == t.objects.end()) return nullptr;
  return std::dynamic_pointer_cast<T>(it->second);
}

// ---- events -----------------------------------------------------------------

struct Event : Object {
  std::mutex mu;
  std::condition_variable cv;
  // Set and Reset ignore this flag; only WaitForSingleObject reads it, to decide whether a
  // successful wait takes the signal away.
  bool manual = true;
  bool signaled = false;

  void Set() {
    std::lock_guard<std::mutex> lock(mu);
    signaled = true;
    // Wakes all waiters even for an auto-reset event: the first to get the lock clears the signal,
    // and the others find it gone.
    cv.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mu);
    signaled = false;
  }
};

// ---- faults -----------------------------------------------------------------

struct Fault {
  std::mutex mu;
  // Lets TakeFault leave without the mutex while no fault is set, so ordinary writes pay for one
  // atomic load only.
  std::atomic<bool> armed{false};
  std::string suffix;
  uint32_t error = 0;
  // Matching writes still to hit. A negative count is not decremented and lasts until the fault is
  // cleared or replaced.
  int count = 0;
  uint32_t short_by = 0;
};
Fault& TheFault() {
  static Fault f;
  return f;
}

// Whether the write of `size` bytes to `path` meets the injected fault:
// *error the error to give, *size the bytes to write.
bool TakeFault(const std::string& path, uint32_t* size, uint32_t* error) {
  Fault& f = TheFault();
  if (!f.armed.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(f.mu);
  // Checked again under the lock, since another thread may have used up or cleared the fault after
  // the load of `armed`.
  if (f.count == 0) return false;
  if (!f.suffix.empty() &&
      (path.size() < f.suffix.size() || path.compare(path.size() - f.suffix.size(), f.suffix.size(), f.suffix) != 0))
    return false;
  // Only a path that matched the suffix uses up a hit. With a count of 2 the first match leaves 1,
  // and the second leaves 0 and disarms the fault.
  if (f.count > 0 && --f.count == 0) f.armed.store(false, std::memory_order_release);
  *error = f.error;
  // With error 0 the fault is a short write that still counts as success: 100 bytes with short_by
  // 30 become 70, and with short_by 200 they become 0, not a wrapped number.
  if (f.error == 0) *size = *size > f.short_by ? *size - f.short_by : 0;
  return true;
}

// ---- share modes -----------------------------------------------------------

struct OpenEntry {
  // The File that made this entry, used only as an identity when its destructor removes the entry.
  const void* owner;
  uint32_t access;
  uint32_t share;
};
struct ShareTable {
  std::mutex mu;
  std::map<std::pair<dev_t, ino_t>, std::vector<OpenEntry>> files;
};
ShareTable& Shares() {
  // Not destroyed at exit, because a File closed that late still removes its entry here.
  static ShareTable* t = new ShareTable;
  return *t;
}

// The check runs both ways: each side must share what the other one uses. If `a` writes and shares
// reading, a new reader that shares only reading passes the first two tests but conflicts on the
// third, as it does not allow the writer already there.
bool Conflicts(const OpenEntry& a, uint32_t access, uint32_t share) {
  bool a_reads = a.access & GENERIC_READ, a_writes = a.access & GENERIC_WRITE;
  bool reads = access & GENERIC_READ, writes = access & GENERIC_WRITE;
  if (writes && !(a.share & FILE_SHARE_WRITE)) return true;
  if (reads && !(a.share & FILE_SHARE_READ)) return true;
  if (a_writes && !(share & FILE_SHARE_WRITE)) return true;
  if (a_reads && !(share & FILE_SHARE_READ)) return true;
  return false;
}

// ---- files --------------------------------------------------------------------

// A stream of overlapped writes hands one block after another to the writer
// thread; waking a sleeping thread costs more than writing 64 KiB to the page
// cache, so both sides spin this long before they block.
constexpr auto kSpin = std::chrono::microseconds(200);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until `done` holds or kSpin has passed; answers `done`.
template <class Pred>
bool SpinFor(Pred done) {
  auto until = std::chrono::steady_clock::now() + kSpin;
  for (uint32_t i = 1;; ++i) {
    if (done()) return true;
    CpuRelax();
    // The clock is read once in 64 rounds to keep the loop cheap. The last call of `done` catches
    // a change that came in just before time ran out.
    if ((i & 63) == 0 && std::chrono::steady_clock::now() > until) return done();
  }
}

// The acquire load pairs with the release in StoreStatus, so GetOverlappedResult can watch a
// record without the file's lock. `Internal` holds kStatusPending while a write is queued and a
// Windows error number afterwards, 0 for success.
uintptr_t LoadStatus(const OVERLAPPED* ov) {
  return std::atomic_ref<uintptr_t>(const_cast<OVERLAPPED*>(ov)->Internal).load(std::memory_order_acquire);
}
void StoreStatus(OVERLAPPED* ov, uintptr_t v) {
  std::atomic_ref<uintptr_t>(ov->Internal).store(v, std::memory_order_release);
}

// One queued write. The bytes are not copied, so the caller's buffer and OVERLAPPED record must
// stay valid and unchanged until the write completes.
struct WriteJob {
  const uint8_t* data;
  uint32_t size;
  uint64_t offset;
  OVERLAPPED* ov;
  std::shared_ptr<Event> event;  // the record's event, looked up when the write was queued
};

struct File : Object {
  int fd = -1;
  uint32_t access = 0;
  uint32_t share = 0;
  bool overlapped = false;
  std::string path;
  std::pair<dev_t, ino_t> key{};
  // Set once the entry is in the share table. While it is false the destructor leaves that table
  // alone, which lets CreateFileW drop a refused file while it holds the table's mutex.
  bool registered = false;

  // The writer thread of overlapped writes.
  std::mutex mu;
  std::condition_variable work_cv;  // the writer waits for jobs
  std::condition_variable done_cv;  // callers wait for completions
  std::deque<WriteJob> queue;
  std::atomic<uint32_t> queued{0};  // jobs in the queue, read while spinning
  // Jobs taken off the queue but not finished. Without it Drain would see an empty queue and
  // return during the last write.
  uint32_t running = 0;
  bool stop = false;
  bool sleeping = false;  // the writer waits on work_cv
  // Decides in WriteFile whether an overlapped write extends the file and may be done at once. It
  // starts at the size found on opening.
  uint64_t extent = 0;     // the file's end as this handle knows it
  std::thread writer;

  // The order matters: the writer finishes the queue and is joined first, as it uses `fd`. Only
  // then does the share entry go, so a conflicting open stays refused until the data is written,
  // and the descriptor is closed last.
  ~File() override {
    {
      std::unique_lock<std::mutex> lock(mu);
      // Set under the mutex, so the writer cannot test its condition, miss the change and then
      // sleep through the notification.
      stop = true;
      queued.fetch_add(1, std::memory_order_release);  // ends a spin at once
      work_cv.notify_all();
    }
    if (writer.joinable()) writer.join();
    if (registered) {
      ShareTable& t = Shares();
      std::lock_guard<std::mutex> lock(t.mu);
      auto it = t.files.find(key);
      if (it != t.files.end()) {
        auto& v = it->second;
        for (size_t i = 0; i < v.size(); ++i)
          if (v[i].owner == this) {
            v.erase(v.begin() + static_cast<long>(i));
            break;
          }
        // Drops the key with its last entry, so the map holds only files that are open.
        if (v.empty()) t.files.erase(it);
      }
    }
    if (fd >= 0) ::close(fd);
  }

  // Writes all of `size` bytes at `offset` (pwrite) or at the file position.
  // Answers the error number; *done the bytes written.
  uint32_t WriteAll(const uint8_t* data, uint32_t size, const uint64_t* offset, uint32_t* done) {
    *done = 0;
    uint32_t fault = 0;
    uint32_t want = size;
    // An injected error stops the write before any byte goes out. A short fault only lowers
    // `want`, and the call goes on to report success with fewer bytes.
    if (TakeFault(path, &want, &fault) && fault != 0) return fault;
    uint32_t left = want;
    uint64_t off = offset ? *offset : 0;
    while (left > 0) {
      // A write may take only part of the bytes, so the loop goes on from `*done`. pwrite leaves
      // the file position alone, while write moves it.
      ssize_t n = offset ? ::pwrite(fd, data + *done, left, static_cast<off_t>(off)) : ::write(fd, data + *done, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return FromErrno(errno);
      }
      // No progress with bytes left is treated as a full disk; retrying could loop forever.
      if (n == 0) return kDiskFull;
      *done += static_cast<uint32_t>(n);
      left -= static_cast<uint32_t>(n);
      off += static_cast<uint64_t>(n);
    }
    return kSuccess;
  }

  // Runs on the writer thread and takes jobs in the order they were queued. After a stop request
  // it keeps going until the queue is empty, so closing a file does not lose writes.
  void WriterLoop() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      if (queue.empty() && !stop) {
        lock.unlock();
        // Spins without the mutex so that WriteFile can get in to queue a job. The result is not
        // needed, as the wait below tests the queue again under the lock.
        SpinFor([&] { return queued.load(std::memory_order_acquire) != 0; });
        lock.lock();
        sleeping = true;
        work_cv.wait(lock, [&] { return stop || !queue.empty(); });
        sleeping = false;
      }
      if (queue.empty()) break;  // stop asked and nothing left
      WriteJob job = std::move(queue.front());
      queue.pop_front();
      queued.fetch_sub(1, std::memory_order_relaxed);
      ++running;
      // The disk write runs unlocked, so callers can queue more jobs or poll a record meanwhile.
      lock.unlock();
      uint32_t done = 0;
      uint32_t err = WriteAll(job.data, job.size, &job.offset, &done);
      lock.lock();
      --running;
      // Counts the bytes really written, even when the job failed part way: offset 4096 with 1000
      // bytes done gives an extent of at least 5096.
      if (job.offset + done > extent) extent = job.offset + done;
      job.ov->InternalHigh = done;
      StoreStatus(job.ov, err);
      // The event is set while the record is locked, so a caller that reuses
      // the record only sees its own write's signal.
      if (job.event) job.event->Set();
      // Wakes everyone, because the waiters want different things: one record in
      // GetOverlappedResult, or an empty queue in Drain.
      done_cv.notify_all();
    }
  }

  // Waits until every queued overlapped write has completed. `lock` holds mu.
  void Drain(std::unique_lock<std::mutex>& lock) {
    done_cv.wait(lock, [&] { return queue.empty() && running == 0; });
  }
};

// The common entry of the file calls: a null answer already has the last error set, so callers
// just return false.
std::shared_ptr<File> FileOf(HANDLE h) {
  auto f = Lookup<File>(h);
  if (!f) SetLastError(kInvalidHandle);
  return f;
}

int OpenFlags(uint32_t access) {
  bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
  // Access without either generic bit opens read-only, yet ReadFile still refuses such a handle
  // because it tests the stored access. O_CLOEXEC keeps the descriptor out of programs started
  // with exec.
  return (w ? (r ? O_RDWR : O_WRONLY) : O_RDONLY) | O_CLOEXEC;
}

}  // namespace

// Turns a Windows path into a UTF-8 POSIX path. An empty result means failure with the last error
// set, so callers test only for that. A null character inside the name is refused because the
// system calls would stop reading there.
std::string PosixPath(wview p) {
  if (p.empty() || p.find(u'\0') != wview::npos) {
    SetLastError(kInvalidName);
    return {};
  }
  wstr s(p);
  auto starts = [&](wview prefix) { return s.size() >= prefix.size() && wview(s).substr(0, prefix.size()) == prefix; };
  // The longer prefix must be tested first, since the plain one matches it too. "\\?\UNC\srv\x"
  // becomes "//srv/x", and "\\?\data\x" becomes "data/x".
  if (starts(u"\\\\?\\UNC\\"))
    s = u"\\\\" + s.substr(8);
  else if (starts(u"\\\\?\\") || starts(u"\\\\.\\"))
    s = s.substr(4);
  for (auto& c : s)
    if (c == u'\\') c = u'/';
  // A drive letter has no counterpart here, so "C:\x" is an invalid name instead of a relative
  // path that starts with "C:".
  if (s.empty() || (s.size() >= 2 && s[1] == u':' &&
                    ((s[0] >= u'A' && s[0] <= u'Z') || (s[0] >= u'a' && s[0] <= u'z')))) {
    SetLastError(kInvalidName);
    return {};
  }
  std::string out;
  if (!text::ToUtf8Strict(s, out)) {
    SetLastError(kInvalidName);
    return {};
  }
  return out;
}

HANDLE CreateFileW(const wchar* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                   uint32_t flags, HANDLE template_file) {
  // Security attributes and template files are not supported and must be null. Truncating needs
  // write access.
  if (!path || security || template_file || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    SetLastError(kInvalidParameter);
    return INVALID_HANDLE_VALUE;
  }
  std::string p = PosixPath(text::FromPtr(path));
  if (p.empty()) return INVALID_HANDLE_VALUE;

  int base = OpenFlags(access);
  if (flags & FILE_FLAG_OPEN_REPARSE_POINT) base |= O_NOFOLLOW;
  int fd = -1;
  bool existed = true;
  if (disposition == CREATE_NEW) {
    fd = ::open(p.c_str(), base | O_CREAT | O_EXCL, 0600);
    existed = false;
  } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    fd = ::open(p.c_str(), base);
  } else {  // OPEN_ALWAYS, CREATE_ALWAYS: tell whether the file was there
    // A plain O_CREAT would not tell whether the file was there, so opening and exclusive creation
    // are tried in turn. EEXIST means another process created it in between, and the next round
    // opens it. The limit ends the loop for a dangling link, which answers ENOENT and then EEXIST
    // each time.
    for (int tries = 0; tries < 8 && fd < 0; ++tries) {
      fd = ::open(p.c_str(), base);
      if (fd >= 0 || errno != ENOENT) break;
      fd = ::open(p.c_str(), base | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) existed = false;
      else if (errno != EEXIST) break;
    }
  }
  if (fd < 0) {
    int e = errno;
    uint32_t err = FromErrno(e);
    // These dispositions create a missing file, so ENOENT can only come from the way to it.
    if (e == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING) err = kPathNotFound;
    if (e == ENOENT && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
      // A missing folder on the way is "path not found".
      std::string dir = p.substr(0, p.find_last_of('/') == std::string::npos ? 0 : p.find_last_of('/'));
      struct stat ds;
      if (!dir.empty() && ::stat(dir.c_str(), &ds) != 0) err = kPathNotFound;
    }
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // A directory can be opened read-only with open, so the type is checked on the descriptor. Only
  // regular files get a handle.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(kAccessDenied);
    return INVALID_HANDLE_VALUE;
  }

  auto file = std::make_shared<File>();
  file->fd = fd;
  file->access = access;
  file->share = share;
  file->overlapped = (flags & FILE_FLAG_OVERLAPPED) != 0;
  file->path = p;
  file->key = {st.st_dev, st.st_ino};
  file->extent = static_cast<uint64_t>(st.st_size);
  {
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> lock(t.mu);
    auto& open = t.files[file->key];
    for (const OpenEntry& e : open) {
      if (Conflicts(e, access, share)) {
        if (open.empty()) t.files.erase(file->key);
        file.reset();  // closes the descriptor (not registered yet)
        SetLastError(kSharingViolation);
        return INVALID_HANDLE_VALUE;
      }
    }
    // The share table covers this process only. A writer that does not share writing also takes an
    // advisory flock, so a second such writer in another process is refused; the lock ends when
    // the descriptor is closed.
    if ((access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE) && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (open.empty()) t.files.erase(file->key);
      file.reset();
      SetLastError(kSharingViolation);
      return INVALID_HANDLE_VALUE;
    }
    open.push_back({file.get(), access, share});
    file->registered = true;
  }
  // Emptying the file waits until the share checks have passed, so a refused open leaves the
  // contents untouched. That is why the open calls above do not pass O_TRUNC.
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    if (::ftruncate(fd, 0) != 0) {
      SetLastError(FromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    file->extent = 0;
  }
  HANDLE h = Insert(file);
  // Success can carry kAlreadyExists: that is how a caller of OPEN_ALWAYS or CREATE_ALWAYS learns
  // that the file was there before.
  SetLastError((existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS)) ? kAlreadyExists
                                                                                         : kSuccess);
  return h;
}

// Completes before it returns, even on an overlapped handle. With a record it reads at the
// record's offset and leaves the file position alone. Reaching the end of the file is success with
// fewer bytes, possibly 0.
bool ReadFile(HANDLE h, void* buffer, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
  if (done) *done = 0;
  auto f = FileOf(h);
  if (!f) return false;
  if (!(f->access & GENERIC_READ)) return Fail(kAccessDenied);
  if (!buffer && size) return Fail(kInvalidParameter);
  auto* p = static_cast<uint8_t*>(buffer);
  // The halves form one 64-bit offset: OffsetHigh 1 and Offset 16 give 4294967312.
  uint64_t off = ov ? (static_cast<uint64_t>(ov->OffsetHigh) << 32 | ov->Offset) : 0;
  uint32_t got = 0;
  uint32_t err = kSuccess;
  while (got < size) {
    ssize_t n = ov ? ::pread(f->fd, p + got, size - got, static_cast<off_t>(off + got)) : ::read(f->fd, p + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = FromErrno(errno);
      break;
    }
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (done) *done = got;
  if (ov) {
    // GetOverlappedResult reads the record under the same mutex, so it sees the status and the
    // byte count together.
    std::lock_guard<std::mutex> lock(f->mu);
    StoreStatus(ov, err);
    ov->InternalHigh = got;
    if (auto ev = Lookup<Event>(ov->hEvent)) ev->Set();
  }
  if (err != kSuccess) return Fail(err);
  SetLastError(kSuccess);
  return true;
}

// Takes one of three ways: a record on a plain handle writes at its offset at once, a record on an
// overlapped handle may be queued, and a call without a record writes at the file position. A
// queued write answers false with ERROR_IO_PENDING, which is not a failure.
bool WriteFile(HANDLE h, const void* buffer, uint32_t size, uint32_t* done, OVERLAPPED* ov) {
  if (done) *done = 0;
  auto f = FileOf(h);
  if (!f) return false;
  if (!(f->access & GENERIC_WRITE)) return Fail(kAccessDenied);
  if (!buffer && size) return Fail(kInvalidParameter);
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (ov) {
    uint64_t off = static_cast<uint64_t>(ov->OffsetHigh) << 32 | ov->Offset;
    if (!f->overlapped) {  // an overlapped record on a plain handle: a positional write
      uint32_t n = 0;
      uint32_t err = f->WriteAll(p, size, &off, &n);
      if (done) *done = n;
      std::lock_guard<std::mutex> lock(f->mu);
      StoreStatus(ov, err);
      ov->InternalHigh = n;
      if (auto ev = Lookup<Event>(ov->hEvent)) ev->Set();
      if (err != kSuccess) return Fail(err);
      SetLastError(kSuccess);
      return true;
    }
    // The event is looked up outside the file's lock, which the writer
    // thread takes between writes.
    std::shared_ptr<Event> ev = Lookup<Event>(ov->hEvent);
    std::lock_guard<std::mutex> lock(f->mu);
    // A write that extends the file completes at once, as the real
    // platform completes writes past the valid end of a file; with no
    // write of the file pending it keeps the completion order.
    if (f->queue.empty() && f->running == 0 && off + size > f->extent) {
      uint32_t n = 0;
      uint32_t err = f->WriteAll(p, size, &off, &n);
      if (off + n > f->extent) f->extent = off + n;
      if (done) *done = n;
      StoreStatus(ov, err);
      ov->InternalHigh = n;
      if (ev) ev->Set();
      if (err != kSuccess) return Fail(err);
      SetLastError(kSuccess);
      return true;
    }
    if (!f->writer.joinable()) {
      try {
        // The thread gets a raw pointer on purpose. A shared_ptr would keep the File alive from
        // its own thread, and the destructor that stops the thread would not run.
        f->writer = std::thread([raw = f.get()] { raw->WriterLoop(); });
      } catch (...) {
        return Fail(kNotEnoughMemory);
      }
    }
    // Clears an old signal before the job is queued, so a waiter is not woken by an earlier write
    // that used the same event.
    if (ev) ev->Reset();
    StoreStatus(ov, kStatusPending);
    ov->InternalHigh = 0;
    try {
      f->queue.push_back({p, size, off, ov, std::move(ev)});
    } catch (...) {
      StoreStatus(ov, kNotEnoughMemory);
      return Fail(kNotEnoughMemory);
    }
    f->queued.fetch_add(1, std::memory_order_release);
    // A writer that is still spinning sees `queued` change by itself, so the cost of a wake-up is
    // paid only when it sleeps.
    if (f->sleeping) f->work_cv.notify_one();
    return Fail(ERROR_IO_PENDING);
  }
  {
    std::unique_lock<std::mutex> lock(f->mu);
    // Earlier overlapped writes finish before this one starts, which keeps the order of the calls.
    f->Drain(lock);
  }
  uint32_t n = 0;
  uint32_t err = f->WriteAll(p, size, nullptr, &n);
  if (done) *done = n;
  if (err != kSuccess) return Fail(err);
  SetLastError(kSuccess);
  return true;
}

// Writes at `offset` without a record and without moving the file position. On an overlapped
// handle it first waits for pending writes, so it cannot overtake them.
bool WriteFileAt(HANDLE h, const void* buffer, uint32_t size, uint64_t offset, uint32_t* done) {
  if (done) *done = 0;
  auto f = FileOf(h);
  if (!f) return false;
  if (!(f->access & GENERIC_WRITE)) return Fail(kAccessDenied);
  if (!buffer && size) return Fail(kInvalidParameter);
  if (f->overlapped) {
    std::unique_lock<std::mutex> lock(f->mu);
    if (!f->queue.empty() || f->running) f->Drain(lock);
  }
  uint32_t n = 0;
  uint32_t err = f->WriteAll(static_cast<const uint8_t*>(buffer), size, &offset, &n);
  if (done) *done = n;
  if (err != kSuccess) return Fail(err);
  SetLastError(kSuccess);
  return true;
}

bool GetOverlappedResult(HANDLE h, OVERLAPPED* ov, uint32_t* done, bool wait) {
  if (done) *done = 0;
  auto f = FileOf(h);
  if (!f) return false;
  if (!ov) return Fail(kInvalidParameter);
  // A short spin without the lock often saves a sleep. The status is then read again under the
  // mutex, and the wait on done_cv covers a write that takes longer.
  if (wait && LoadStatus(ov) == kStatusPending) SpinFor([&] { return LoadStatus(ov) != kStatusPending; });
  std::unique_lock<std::mutex> lock(f->mu);
  if (ov->Internal == kStatusPending) {
    if (!wait) return Fail(ERROR_IO_INCOMPLETE);
    f->done_cv.wait(lock, [&] { return ov->Internal != kStatusPending; });
  }
  if (done) *done = static_cast<uint32_t>(ov->InternalHigh);
  if (ov->Internal != kSuccess) return Fail(static_cast<uint32_t>(ov->Internal));
  SetLastError(kSuccess);
  return true;
}

bool SetFilePointerEx(HANDLE h, int64_t distance, int64_t* new_position, uint32_t method) {
  auto f = FileOf(h);
  if (!f) return false;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(kInvalidParameter);
  off_t r = ::lseek(f->fd, static_cast<off_t>(distance), whence);
  // At position 4, a distance of -10 from FILE_CURRENT would land at -6; lseek refuses it with
  // EINVAL, and the caller gets 131.
  if (r < 0) return Fail(errno == EINVAL ? 131u /* ERROR_NEGATIVE_SEEK */ : FromErrno(errno));
  if (new_position) *new_position = r;
  SetLastError(kSuccess);
  return true;
}

bool GetFileSizeEx(HANDLE h, int64_t* size) {
  auto f = FileOf(h);
  if (!f) return false;
  if (!size) return Fail(kInvalidParameter);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return Fail(FromErrno(errno));
  *size = st.st_size;
  SetLastError(kSuccess);
  return true;
}

// Cuts or grows the file to the current file position; bytes added this way read as zero.
bool SetEndOfFile(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return false;
  if (!(f->access & GENERIC_WRITE)) return Fail(kAccessDenied);
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd, pos) != 0) return Fail(FromErrno(errno));
  {
    std::lock_guard<std::mutex> lock(f->mu);
    // Keeps WriteFile's choice right: after growing a file to 1048576 bytes, a 65536-byte
    // overlapped write at 0 lies inside the extent and is queued.
    f->extent = static_cast<uint64_t>(pos);
  }
  SetLastError(kSuccess);
  return true;
}

bool FlushFileBuffers(HANDLE h) {
  auto f = FileOf(h);
  if (!f) return false;
  {
    std::unique_lock<std::mutex> lock(f->mu);
    // Queued writes must reach the kernel first, or fdatasync would not cover them. Their errors
    // stay in their own records and are not reported here.
    f->Drain(lock);
  }
  if (::fdatasync(f->fd) != 0) return Fail(FromErrno(errno));
  SetLastError(kSuccess);
  return true;
}

bool CloseHandle(HANDLE h) {
  if (!IsValidHandle(h)) return Fail(kInvalidHandle);
  std::shared_ptr<Object> obj;
  {
    HandleTable& t = Handles();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) return Fail(kInvalidHandle);
    // The object leaves the table under the lock but is released after it, since ending a File can
    // wait for its writer and would hold up every other handle call. If another call still uses
    // the object, its cleanup runs when that call lets go.
    obj = std::move(it->second);
    t.objects.erase(it);
  }
  obj.reset();  // a file waits for its queued writes, then closes
  SetLastError(kSuccess);
  return true;
}

bool DeleteFileW(const wchar* path) {
  if (!path) return Fail(kInvalidParameter);
  std::string p = PosixPath(text::FromPtr(path));
  if (p.empty()) return false;
  struct stat st;
  // lstat does not follow links, so a link to a directory is not taken for one and the link itself
  // is removed.
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(kAccessDenied);
  if (::unlink(p.c_str()) != 0) return Fail(FromErrno(errno));
  SetLastError(kSuccess);
  return true;
}

bool CreateDirectoryW(const wchar* path, void* security) {
  if (!path || security) return Fail(kInvalidParameter);
  std::string p = PosixPath(text::FromPtr(path));
  if (p.empty()) return false;
  if (::mkdir(p.c_str(), 0700) != 0) return Fail(errno == EEXIST ? kAlreadyExists : errno == ENOENT ? kPathNotFound : FromErrno(errno));
  SetLastError(kSuccess);
  return true;
}

bool CreateDirectoryTree(const wchar* path) {
  if (!path) return Fail(kInvalidParameter);
  std::string p = PosixPath(text::FromPtr(path));
  if (p.empty()) return false;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Starts at 1 to skip a leading slash and stops at each slash and at the end: "/a/b" handles
  // "/a" at 2 and "/a/b" at 4.
  for (size_t i = 1; i <= p.size(); ++i) {
    if (i != p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    struct stat st;
    if (::stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail(kPathNotFound);
      continue;
    }
    // EEXIST is accepted because another process may create the directory between stat and mkdir.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Fail(FromErrno(errno));
  }
  SetLastError(kSuccess);
  return true;
}

bool DirectoryExists(const wchar* path) {
  if (!path) return false;
  std::string p = PosixPath(text::FromPtr(path));
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool GetDiskFreeSpaceExW(const wchar* directory, uint64_t* free_to_caller, uint64_t* total, uint64_t* total_free) {
  if (!directory) return Fail(kInvalidParameter);
  std::string p = PosixPath(text::FromPtr(directory));
  if (p.empty()) return false;
  struct statvfs sv;
  if (::statvfs(p.c_str(), &sv) != 0) return Fail(errno == ENOENT ? kPathNotFound : FromErrno(errno));
  // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is 0.
  uint64_t unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users, which f_bfree below includes.
  if (free_to_caller) *free_to_caller = static_cast<uint64_t>(sv.f_bavail) * unit;
  if (total) *total = static_cast<uint64_t>(sv.f_blocks) * unit;
  if (total_free) *total_free = static_cast<uint64_t>(sv.f_bfree) * unit;
  SetLastError(kSuccess);
  return true;
}

// Failure is a null handle here, not INVALID_HANDLE_VALUE as in CreateFileW. Named events are not
// supported.
HANDLE CreateEventW(void* security, bool manual_reset, bool initial_state, const wchar* name) {
  if (security) {
    SetLastError(kInvalidParameter);
    return nullptr;
  }
  if (name) {
    SetLastError(kNotSupported);
    return nullptr;
  }
  auto ev = std::make_shared<Event>();
  ev->manual = manual_reset;
  ev->signaled = initial_state;
  SetLastError(kSuccess);
  return Insert(std::move(ev));
}

bool SetEvent(HANDLE h) {
  auto ev = Lookup<Event>(h);
  if (!ev) return Fail(kInvalidHandle);
  ev->Set();
  return true;
}

bool ResetEvent(HANDLE h) {
  auto ev = Lookup<Event>(h);
  if (!ev) return Fail(kInvalidHandle);
  ev->Reset();
  return true;
}

// Waits on events only; a file handle answers kFailed with kInvalidHandle.
WaitResult WaitForSingleObject(HANDLE h, uint32_t ms) {
  auto ev = Lookup<Event>(h);
  if (!ev) {
    SetLastError(kInvalidHandle);
    return WaitResult::kFailed;
  }
  std::unique_lock<std::mutex> lock(ev->mu);
  if (!WaitFor(ev->cv, lock, ms, [&] { return ev->signaled; })) return WaitResult::kTimeout;
  // Taken under the event's mutex, so one Set lets one waiter through. Two Sets before a wait also
  // count as one, as the signal is a flag and not a counter.
  if (!ev->manual) ev->signaled = false;
  return WaitResult::kSignaled;
}

// Replaces any earlier fault. An empty suffix matches every path, and a count of 0 leaves the
// fault disarmed.
void InjectWriteFault(const std::string& path_suffix, uint32_t error, int count, uint32_t short_by) {
  Fault& f = TheFault();
  std::lock_guard<std::mutex> lock(f.mu);
  f.suffix = path_suffix;
  f.error = error;
  f.count = count;
  f.short_by = short_by;
  f.armed.store(count != 0, std::memory_order_release);
}

void ClearWriteFaults() {
  Fault& f = TheFault();
  std::lock_guard<std::mutex> lock(f.mu);
  // Zeroed as well as disarmed, so a write that already passed the `armed` test still finds no
  // fault under the lock.
  f.count = 0;
  f.armed.store(false, std::memory_order_release);
}

}  // namespace platform
