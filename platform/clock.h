#pragma once
// One clock for ticks, sleeps and timed waits. Production runs at real speed;
// tests set MORVADINE_TIME_SCALE (or SetTimeScale) so that the long waits of
// the protocol (30 s, 60 s, 120 s) pass quickly. Durations are given in the
// protocol's own milliseconds and scaled here, in one place.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Milliseconds since an arbitrary start, like GetTickCount64. Not scaled.
uint64_t TickCount64();
uint32_t TickCount();

// The factor applied to every duration below (1.0 in production).
double TimeScale();
void SetTimeScale(double scale);

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A protocol duration in real time after scaling (at least 1 ms when ms > 0).
// kInfinite stays infinite (milliseconds::max()).
std::chrono::milliseconds Scaled(uint32_t ms);

// Sleeps for a protocol duration (kInfinite: for ever).
void Sleep(uint32_t ms);

// The end of a timed wait of a protocol duration, fixed when it is made;
// kInfinite never expires.
class Deadline {
 public:
  explicit Deadline(uint32_t ms);
  bool Infinite() const { return infinite_; }
  bool Expired() const;
  std::chrono::steady_clock::time_point When() const { return when_; }
  // Real time left, 0 once expired (milliseconds::max() when infinite).
  std::chrono::milliseconds Remaining() const;
  // The same end on CLOCK_REALTIME, for waits such as sem_timedwait; false
  // (and nothing set) when infinite.
  bool Realtime(timespec* out) const;

 private:
  bool infinite_;
  std::chrono::steady_clock::time_point when_;
};

// Waits on `cv` until `pred` holds or the protocol duration `ms` has passed;
// answers the last value of `pred`, like condition_variable::wait_for.
template <typename Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms, Pred pred) {
  Deadline d(ms);
  if (d.Infinite()) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_until(lock, d.When(), pred);
}

}  // namespace platform
