#pragma once
// One clock for ticks, sleeps and timed waits. Production runs at real speed;
// tests set MORVADINE_TIME_SCALE (or SetTimeScale) so that the long waits of
// the protocol (30 s, 60 s, 120 s) pass quickly. Durations are given in the
// protocol's own milliseconds and scaled here, in one place.
#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start, like GetTickCount64. Not scaled.
uint64_t TickCount64();
uint32_t TickCount();

// The factor applied to every duration below (1.0 in production).
double TimeScale();
void SetTimeScale(double scale);

// A protocol duration in real time after scaling (at least 1 ms when ms > 0).
std::chrono::milliseconds Scaled(uint32_t ms);

// Sleeps for a protocol duration.
void Sleep(uint32_t ms);

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

}  // namespace platform
