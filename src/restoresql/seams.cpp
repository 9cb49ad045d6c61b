// The clock and GUID seams of the restore statements (seams.h).
#include "restoresql/seams.h"

#include <ctime>
#include <mutex>

namespace restoresql {

namespace {

// Supplies the current UTC time and new GUIDs, each from a value a test has set or else from the
// system. Both settings sit in one process-wide object behind a single mutex: the setters write
// them under it, and UtcNow and NewGuid look there first and fall back to the system source when
// nothing is set.
struct Seams {
  std::mutex mu;
  std::optional<SYSTEMTIME> frozen;
  std::optional<uint64_t> nextGuid;
};

Seams& TheSeams() {
  static Seams s;
  return s;
}

}  // namespace

SYSTEMTIME UtcNow() {
  {
    Seams& s = TheSeams();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.frozen) return *s.frozen;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  gmtime_r(&now.tv_sec, &tm);
  SYSTEMTIME st{};
  sqldate::TmToSystemTime(tm, &st);
  st.wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return st;
}

// The low 48 bits of n go into data4[2] to data4[7], highest byte first, so 258 ends in the bytes
// 01 02; higher bits are dropped.
Guid SequenceGuid(uint64_t n) {
  Guid g;
  for (int i = 7; i >= 2; --i) {
    g.data4[size_t(i)] = static_cast<uint8_t>(n & 0xFF);
    n >>= 8;
  }
  return g;
}

Guid NewGuid() {
  {
    Seams& s = TheSeams();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.nextGuid) return SequenceGuid((*s.nextGuid)++);
  }
  return guid::New();
}

wstr NewGuidText() { return guid::ToText(NewGuid()); }

void SetUtcClockForTests(std::optional<SYSTEMTIME> frozen) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.frozen = frozen;
}

void SetGuidSequenceForTests(std::optional<uint64_t> first) {
  Seams& s = TheSeams();
  std::lock_guard<std::mutex> lock(s.mu);
  s.nextGuid = first;
}

}  // namespace restoresql
