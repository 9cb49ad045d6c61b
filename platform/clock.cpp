/*
 * Reads the monotonic clock and turns protocol durations into real waits through one process-wide
 * scale. Sleep and Deadline both take their length from Scaled when they start, so a later scale
 * change leaves a running wait alone.
 */
#include "platform/clock.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

// Text after the number is ignored, so "0.5x" gives 0.5. The test !(v > 0.0) also turns NaN into
// 1.0, which v <= 0.0 would let through.
double InitialScale() {
  const char* s = std::getenv("MORVADINE_TIME_SCALE");
  if (!s || !*s) return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || !(v > 0.0) || v > 1000.0) return 1.0;
  return v;
}

// The environment is read once, on first use; later changes to the variable have no effect.
std::atomic<double>& ScaleRef() {
  static std::atomic<double> scale{InitialScale()};
  return scale;
}

}  // namespace

uint64_t TickCount64() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

double TimeScale() { return ScaleRef().load(); }
void SetTimeScale(double scale) {
  if (scale > 0.0 && scale <= 1000.0) ScaleRef().store(scale);
}

std::chrono::milliseconds Scaled(uint32_t ms) {
  if (ms == 0) return std::chrono::milliseconds(0);
  if (ms == kInfinite) return std::chrono::milliseconds::max();
  double v = static_cast<double>(ms) * TimeScale();
  // 30 ms at scale 0.01 gives 0.3, which the cast would cut to 0 and so to no wait.
  if (v < 1.0) v = 1.0;
  return std::chrono::milliseconds(static_cast<int64_t>(v));
}

void Sleep(uint32_t ms) {
  if (ms == kInfinite) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(Scaled(ms));
}

// The infinite case bypasses Scaled, whose milliseconds::max() would overflow when added to now.
Deadline::Deadline(uint32_t ms)
    : infinite_(ms == kInfinite),
      when_(infinite_ ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + Scaled(ms)) {}

bool Deadline::Expired() const { return !infinite_ && std::chrono::steady_clock::now() >= when_; }

std::chrono::milliseconds Deadline::Remaining() const {
  using namespace std::chrono;
  if (infinite_) return milliseconds::max();
  auto left = when_ - steady_clock::now();
  if (left <= steady_clock::duration::zero()) return milliseconds(0);
  return duration_cast<milliseconds>(left + milliseconds(1) - nanoseconds(1));  // rounded up
}

bool Deadline::Realtime(timespec* out) const {
  if (infinite_ || !out) return false;
  using namespace std::chrono;
  auto left = when_ - steady_clock::now();
  if (left < steady_clock::duration::zero()) left = steady_clock::duration::zero();
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  // The sum can pass one second: 900,000,000 ns plus 300 ms left carries 1 into tv_sec and leaves
  // 200,000,000.
  int64_t ns = static_cast<int64_t>(now.tv_nsec) + duration_cast<nanoseconds>(left).count();
  out->tv_sec = now.tv_sec + static_cast<time_t>(ns / 1'000'000'000);
  out->tv_nsec = static_cast<long>(ns % 1'000'000'000);
  return true;
}

}  // namespace platform
