// "\ROOTS.TXT" of a staged image on arbitrary bytes: looking up a table's
// first data page never reads past the text, and recording one keeps the
// text's bound.
//
// Input: bytes 0-5 the key looked up and recorded (u16 file, u32 page), the
// rest the file as it stands.
// fuzz-max-len: 16384
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/wtext.h"
#include "fuzz_support.h"
#include "image/spspdi_roots.h"

namespace {

std::string g_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzzsupport::TempDir("roots-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  const std::string path = g_dir + "/ROOTS.TXT";
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data + 6), static_cast<std::streamsize>(size - 6));
    if (!f) std::abort();
  }
  const wstr dir = text::FromUtf8(g_dir);
  image::PageRef key;
  key.file = static_cast<uint16_t>(data[0] | data[1] << 8);
  key.page = uint32_t{data[2]} | uint32_t{data[3]} << 8 | uint32_t{data[4]} << 16 | uint32_t{data[5]} << 24;
  image::LookupRootsTxt(dir, key);
  image::LookupRootsTxt(dir, {1, 9});
  image::AppendRootsTxt(dir, key, {static_cast<uint16_t>(key.file ^ 1), key.page + 1});
  image::LookupRootsTxt(dir, key);
  // Recording never grows the text past its bound: 4,000 characters, one
  // entry and the zero.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) std::abort();
  if (static_cast<size_t>(st.st_size) > std::max<size_t>(size - 6, 2 * (4000 + 28 + 1))) std::abort();
  return 0;
}
