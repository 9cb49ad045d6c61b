// The stored-credential decoder on arbitrary texts: it never writes past the
// buffer it is given and never accepts a text it did not make.
// fuzz-max-len: 1024
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine/quessel.h"
#include "common/status.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("MORVADINE_KEY_FILE")) {
    static char dir[] = "/tmp/credential_fuzz.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    setenv("MORVADINE_KEY_FILE", (std::string(dir) + "/credential.key").c_str(), 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the output room; the rest is the stored text.
  uint32_t room = data[0];
  std::string stored(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<char> out(room + 16, '#');
  int32_t st = DeasciifyAndDecrypt(4, out.data(), room, stored.c_str());
  for (size_t i = room; i < out.size(); ++i)
    if (out[i] != '#') std::abort();
  // Random input cannot carry a valid authenticator.
  if (st == status::kOk) std::abort();
  if (room > 0 && out[0] != '\0') std::abort();
  return 0;
}
