/*
 * Shares a file's pages between processes under a name. Create grows the backing file if needed
 * and publishes its path, size, device and inode in a shared-memory record; Open reads that
 * record, opens the path and accepts the file only when its identity agrees. Each FileMapping
 * holds its own descriptor, so it keeps working after the BackingFile is destroyed, but that
 * destruction removes the path and later calls of Open by name then fail.
 */
#include "platform/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/status.h"
#include "platform/errno_map.h"
#include "platform/lasterror.h"
#include "platform/shared_object.h"

namespace platform {

namespace win = status::win;

namespace {

// The name record of a mapping: which file it maps, and how much of it.
struct NameRecord {
  std::atomic<uint32_t> magic;  // written last by the creator
  uint32_t reserved;
  uint64_t size;
  uint64_t device;
  uint64_t inode;
  char path[4064];  // NUL-terminated
};
// Creator and opener may be different processes and must agree on this layout: 32 bytes of fields
// plus 4064 of path.
static_assert(sizeof(NameRecord) == 4096);
constexpr uint32_t kMagic = 0x4D464D56;  // "VMFM"

}  // namespace

std::string TempFolder() {
  const char* t = std::getenv("TMPDIR");
  // A relative TMPDIR is passed over; Open refuses a recorded path that does not begin with '/'.
  std::string dir = (t && *t == '/') ? t : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::unique_ptr<BackingFile> BackingFile::CreateNew(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  // The umask can remove bits from the mode given to open; this sets exactly 0600.
  if (fchmod(fd, 0600) != 0) {
    // close and unlink may overwrite errno, so it is saved first.
    int e = errno;
    close(fd);
    unlink(path.c_str());
    SetLastError(WinErrorFromErrno(e));
    return nullptr;
  }
  return std::unique_ptr<BackingFile>(new BackingFile(fd, path));
}

BackingFile::~BackingFile() {
  // Only the name goes at once; the data lives on while a descriptor or view still refers to it.
  unlink(path_.c_str());
  close(fd_);
}

MappedView::~MappedView() { munmap(data_, size_); }

std::unique_ptr<FileMapping> FileMapping::Create(const BackingFile& file, uint64_t size, wview name) {
  // The limit is 2^40 bytes (1 TiB), and a path may have at most 4063 bytes so that its NUL fits
  // in the record.
  if (size == 0 || size > (uint64_t{1} << 40) || file.Path().size() >= sizeof(NameRecord::path)) {
    SetLastError(win::kInvalidParameter);
    return nullptr;
  }
  std::string posix;
  if (!ipc::PosixObjectName(name, &posix)) return nullptr;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  // A file already longer than the mapping keeps its length. The earlier fstat result stays good
  // for device and inode, which growing does not change.
  if (static_cast<uint64_t>(st.st_size) < size && ftruncate(file.Descriptor(), static_cast<off_t>(size)) != 0) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  // The duplicate lets this mapping close its descriptor independently of the BackingFile.
  int own = fcntl(file.Descriptor(), F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  int rfd = ipc::CreatePrivateObject(posix, sizeof(NameRecord));
  if (rfd < 0) {
    uint32_t e = GetLastError();
    close(own);
    SetLastError(e);
    return nullptr;
  }
  void* p = mmap(nullptr, sizeof(NameRecord), PROT_READ | PROT_WRITE, MAP_SHARED, rfd, 0);
  // Read before close can change it; it has meaning only when mmap failed.
  int e = errno;
  close(rfd);
  if (p == MAP_FAILED) {
    // The name exists by now, so a failure must remove it or it would stay taken.
    ipc::RemoveObjectName(posix);
    close(own);
    SetLastError(WinErrorFromErrno(e));
    return nullptr;
  }
  auto* rec = static_cast<NameRecord*>(p);
  rec->size = size;
  rec->device = st.st_dev;
  rec->inode = st.st_ino;
  std::memcpy(rec->path, file.Path().c_str(), file.Path().size() + 1);
  // The release store pairs with the acquire load in Open: an opener that sees the magic also sees
  // the fields written before it.
  rec->magic.store(kMagic, std::memory_order_release);
  munmap(p, sizeof(NameRecord));
  return std::unique_ptr<FileMapping>(new FileMapping(own, size, std::move(posix), true));
}

std::unique_ptr<FileMapping> FileMapping::Open(wview name) {
  std::string posix;
  if (!ipc::PosixObjectName(name, &posix)) return nullptr;
  int rfd = ipc::OpenPrivateObject(posix, sizeof(NameRecord));
  if (rfd < 0) return nullptr;
  void* p = mmap(nullptr, sizeof(NameRecord), PROT_READ, MAP_SHARED, rfd, 0);
  int e = errno;
  close(rfd);
  if (p == MAP_FAILED) {
    SetLastError(WinErrorFromErrno(e));
    return nullptr;
  }
  const auto* rec = static_cast<const NameRecord*>(p);
  // The path must have its NUL inside the array, or building the string below would read past the
  // record.
  bool valid = rec->magic.load(std::memory_order_acquire) == kMagic && rec->size > 0 &&
               std::memchr(rec->path, 0, sizeof(rec->path)) != nullptr;
  // The fields are copied out now because rec points into memory that the munmap below takes away.
  std::string path = valid ? std::string(rec->path) : std::string();
  uint64_t size = rec->size, device = rec->device, inode = rec->inode;
  munmap(p, sizeof(NameRecord));
  if (!valid || path.empty() || path[0] != '/') {
    SetLastError(win::kInvalidHandle);
    return nullptr;
  }
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  if (!ipc::IsPrivateFile(fd, size)) {
    uint32_t err = GetLastError();
    close(fd);
    SetLastError(err);
    return nullptr;
  }
  // The path must still lead to the file the creator mapped.
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
    close(fd);
    SetLastError(win::kAccessDenied);
    return nullptr;
  }
  return std::unique_ptr<FileMapping>(new FileMapping(fd, size, std::move(posix), false));
}

FileMapping::~FileMapping() {
  // Only the creator removes the name; an opener that closes must leave it for others.
  if (owner_) ipc::RemoveObjectName(posix_name_);
  close(fd_);
}

std::unique_ptr<MappedView> FileMapping::MapView() const {
  // MAP_SHARED makes writes visible to the other views and carries them to the file. A view stays
  // valid after this FileMapping is destroyed.
  void* p = mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) {
    SetLastError(WinErrorFromErrno(errno));
    return nullptr;
  }
  return std::unique_ptr<MappedView>(new MappedView(static_cast<uint8_t*>(p), static_cast<size_t>(size_)));
}

}  // namespace platform
