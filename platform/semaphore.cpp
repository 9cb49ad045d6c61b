/*
 * Keeps a counting semaphore in a small shared mapping, so that separate processes can post to it
 * and wait on it without a lock. Create fills the record, and Open accepts one only after checking
 * its magic and counts; both close the descriptor at once and hand the mapping to the object.
 * Release and Wait change the count by compare-and-swap; the futex serves only to sleep while the
 * count is 0 and to wake sleepers.
 */
#include "platform/semaphore.h"

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "common/status.h"
#include "platform/errno_map.h"
#include "platform/lasterror.h"
#include "platform/shared_object.h"

namespace platform {

namespace win = status::win;

// The shared record. `magic` is written last by the creator, so an opener
// never sees a half-made semaphore.
struct NamedSemaphore::Shared {
  std::atomic<uint32_t> magic;
  uint32_t maximum;
  std::atomic<uint32_t> count;
  // Raised around each futex wait in whichever process sleeps, so that Release can skip the system
  // call when nobody does.
  std::atomic<uint32_t> waiters;
};

namespace {

constexpr uint32_t kMagic = 0x4D565353;  // "SSVM"
static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit word");

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  // Shared (not FUTEX_PRIVATE) operations: the word lives in memory that
  // several processes map.
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

NamedSemaphore::Shared* MapShared(int fd) {
  void* p = mmap(nullptr, sizeof(NamedSemaphore::Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<NamedSemaphore::Shared*>(p);
}

}  // namespace

NamedSemaphore::NamedSemaphore(Shared* shared, std::string posix_name, bool owner)
    : shared_(shared), posix_name_(std::move(posix_name)), owner_(owner) {}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Create(wview name, uint32_t initial, uint32_t maximum) {
  if (maximum == 0 || initial > maximum || maximum > 0x7FFFFFFFu) {
    SetLastError(win::kInvalidParameter);
    return nullptr;
  }
  std::string posix;
  if (!ipc::PosixObjectName(name, &posix)) return nullptr;
  int fd = ipc::CreatePrivateObject(posix, sizeof(Shared));
  if (fd < 0) return nullptr;
  Shared* s = MapShared(fd);
  // errno is kept before close, which may overwrite it. The mapping outlives the descriptor.
  int e = errno;
  close(fd);
  if (!s) {
    ipc::RemoveObjectName(posix);
    SetLastError(WinErrorFromErrno(e));
    return nullptr;
  }
  s->maximum = maximum;
  s->count.store(initial);
  s->waiters.store(0);
  s->magic.store(kMagic, std::memory_order_release);
  return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(s, std::move(posix), true));
}

std::unique_ptr<NamedSemaphore> NamedSemaphore::Open(wview name) {
  std::string posix;
  if (!ipc::PosixObjectName(name, &posix)) return nullptr;
  int fd = ipc::OpenPrivateObject(posix, sizeof(Shared));
  if (fd < 0) return nullptr;
  Shared* s = MapShared(fd);
  int e = errno;
  close(fd);
  if (!s) {
    SetLastError(WinErrorFromErrno(e));
    return nullptr;
  }
  // The acquire load pairs with the release store in Create: whoever sees the magic also sees the
  // maximum and count written before it.
  if (s->magic.load(std::memory_order_acquire) != kMagic || s->maximum == 0 ||
      s->count.load() > s->maximum) {
    munmap(s, sizeof(Shared));
    SetLastError(win::kInvalidHandle);
    return nullptr;
  }
  return std::unique_ptr<NamedSemaphore>(new NamedSemaphore(s, std::move(posix), false));
}

NamedSemaphore::~NamedSemaphore() {
  if (owner_) ipc::RemoveObjectName(posix_name_);
  munmap(shared_, sizeof(Shared));
}

uint32_t NamedSemaphore::Maximum() const { return shared_->maximum; }

bool NamedSemaphore::Release(uint32_t count, uint32_t* previous) {
  if (count == 0) {
    SetLastError(win::kInvalidParameter);
    return false;
  }
  uint32_t c = shared_->count.load();
  for (;;) {
    // Written as a subtraction so that the sum cannot wrap. With maximum 5 and count 2, c may be
    // at most 3; the first test keeps the subtraction from going below zero.
    if (count > shared_->maximum || c > shared_->maximum - count) {
      SetLastError(win::kTooManyPosts);
      return false;
    }
    if (shared_->count.compare_exchange_weak(c, c + count)) break;
  }
  if (previous) *previous = c;
  // The count is raised before waiters is read, and Wait registers before the kernel compares the
  // count with 0. So either this thread sees the waiter or the waiter sees the new units.
  if (shared_->waiters.load() != 0) Futex(&shared_->count, FUTEX_WAKE, count, nullptr);
  return true;
}

WaitResult NamedSemaphore::Wait(uint32_t ms) {
  const Deadline deadline(ms);
  for (;;) {
    uint32_t c = shared_->count.load();
    while (c > 0) {
      if (shared_->count.compare_exchange_weak(c, c - 1)) return WaitResult::kSignaled;
    }
    timespec ts{};
    const timespec* tp = nullptr;
    if (!deadline.Infinite()) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.When() -
                                                                       std::chrono::steady_clock::now());
      // The count is tried before the time, so an expired deadline still takes a unit that is
      // there.
      if (left.count() <= 0) return WaitResult::kTimeout;
      ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
      ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
      tp = &ts;
    }
    shared_->waiters.fetch_add(1);
    long r = Futex(&shared_->count, FUTEX_WAIT, 0, tp);
    int e = errno;
    shared_->waiters.fetch_sub(1);
    // A wake, EAGAIN, EINTR and ETIMEDOUT all lead back to the top of the loop: a woken thread has
    // no claim on a unit and must win it there.
    if (r != 0 && e != EAGAIN && e != EINTR && e != ETIMEDOUT) {
      SetLastError(WinErrorFromErrno(e));
      return WaitResult::kFailed;
    }
  }
}

}  // namespace platform
