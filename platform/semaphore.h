#pragma once
// Named semaphores of this machine, with the semantics of the Windows calls:
// a count between 0 and a maximum fixed at creation, Release refused past
// the maximum (ERROR_TOO_MANY_POSTS), waits with a time-out. POSIX
// semaphores know no maximum, so the semaphore is a small shared-memory
// record of ours: count and maximum in one word pair, waits on a futex, no
// lock that a dying process could leave held.
//
// The object is created exclusively and private to the user (see
// shared_object.h). Its name disappears when the creator closes it; a process
// that opened it before keeps using it until it closes its own handle.
#include <cstdint>
#include <memory>
#include <string>

#include "common/wtext.h"
#include "platform/clock.h"
#include "platform/wait.h"

namespace platform {

class NamedSemaphore {
 public:
  // CreateSemaphoreW: a new semaphore of this name. Null, with the thread's
  // last error, when the name is taken (ERROR_ALREADY_EXISTS), invalid, or
  // the counts are wrong (maximum 0, initial above maximum).
  static std::unique_ptr<NamedSemaphore> Create(wview name, uint32_t initial, uint32_t maximum);
  // OpenSemaphoreW: an existing semaphore of the current user.
  static std::unique_ptr<NamedSemaphore> Open(wview name);

  ~NamedSemaphore();
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;

  // ReleaseSemaphore: adds `count`; false with ERROR_TOO_MANY_POSTS (the
  // count unchanged) when it would pass the maximum, ERROR_INVALID_PARAMETER
  // for 0. `previous` receives the count before.
  bool Release(uint32_t count = 1, uint32_t* previous = nullptr);

  // WaitForSingleObject: takes one unit, waiting up to `ms` protocol
  // milliseconds (scaled by the clock; kInfinite waits for ever).
  WaitResult Wait(uint32_t ms);

  uint32_t Maximum() const;
  const std::string& PosixName() const { return posix_name_; }

  struct Shared;  // the record in shared memory (semaphore.cpp)

 private:
  NamedSemaphore(Shared* shared, std::string posix_name, bool owner);

  Shared* shared_;
  std::string posix_name_;
  bool owner_;
};

}  // namespace platform
