// The topology-text reader on arbitrary UTF-16 units. The reader must stay
// inside the span, and whatever it accepted must survive a write and a
// second read unchanged.
// fuzz-max-len: 16384
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "farm/channel/farm_component.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

wstr Written(FarmComponentList& list) {
  wchar* out = nullptr;
  Check(list.Serialize(&out) == kFarmListOk);
  wstr s = out ? wstr(out) : wstr();
  std::free(out);
  return s;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that a read past the span is caught.
  size_t units = size / 2;
  auto* text = static_cast<wchar*>(std::malloc(units ? units * sizeof(wchar) : 1));
  if (!text) return 0;
  if (units) std::memcpy(text, data, units * sizeof(wchar));

  FarmComponentList list;
  int32_t rc = list.Parse(0, text, units);
  Check(rc == kFarmListOk || rc == kFarmListFailed);
  std::free(text);

  wstr first = Written(list);
  FarmComponentList again;
  Check(again.Parse(0, first.c_str(), first.size() + 1) == kFarmListOk);
  Check(Written(again) == first);
  return 0;
}
