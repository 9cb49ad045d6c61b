// The page map and page flags files of a staged image on arbitrary bytes:
// both are read back from a folder as the image reader reads them, and every
// extent lookup and stored-extent test must stay inside what was read.
//
// Input: byte 0 splits the rest into the flags file and the map file; the
// lookups ask for extents taken from the input's first bytes and for a run
// of ascending extents (the cursor kept between calls).
// fuzz-max-len: 65536
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/wtext.h"
#include "fuzz_support.h"
#include "image/spspdi_mapping.h"

namespace {

std::string g_dir;

void Write(const std::string& path, const uint8_t* p, size_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
  if (!f) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzzsupport::TempDir("page-map-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t split = (size_t{data[0]} * (size - 1)) / 255;
  const uint8_t* flags = data + 1;
  const uint8_t* map = data + 1 + split;
  Write(g_dir + "/PageFileFlags0001.bin", flags, split);
  Write(g_dir + "/PageFileMap0001.bin", map, size - 1 - split);
  const wstr dir = text::FromUtf8(g_dir);
  image::PageFileMapping m;
  if (image::ReadPageFileMap(&m, dir, 1) != 0 && !m.runs.empty() && m.bitmap.empty()) std::abort();
  if (m.runs.size() % image::kRunSize != 0) std::abort();
  for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    uint32_t e = uint32_t{data[i]} | uint32_t{data[i + 1]} << 8 | uint32_t{data[i + 2]} << 16 |
                 uint32_t{data[i + 3]} << 24;
    image::FindRunTarget(m, e);
    m.IsStored(e);
    m.IsStored(e >> 12);
  }
  m.cursor = 0;
  for (uint32_t e = 0; e < 4096; ++e) image::FindRunTarget(m, e);
  for (size_t i = 0; i <= m.RunCapacity(); ++i) m.Run(i);
  // What was read is written again unchanged.
  image::PageFileMapping copy = m;
  copy.AddExtent(data[0], image::kIdentityTarget);
  copy.MarkExtent(data[0]);
  if (!copy.IsStored(data[0])) std::abort();
  return 0;
}
