#include "platform/clock.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace platform {
namespace {

double InitialScale() {
  const char* s = std::getenv("MORVADINE_TIME_SCALE");
  if (!s || !*s) return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || !(v > 0.0) || v > 1000.0) return 1.0;
  return v;
}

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
  double v = static_cast<double>(ms) * TimeScale();
  if (v < 1.0) v = 1.0;
  return std::chrono::milliseconds(static_cast<int64_t>(v));
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(Scaled(ms)); }

}  // namespace platform
