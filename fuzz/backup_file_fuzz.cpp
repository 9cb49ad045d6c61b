// The engine host's backup-file reader on arbitrary bytes: what it accepts
// lies inside the file, byte for byte, and it never allocates more than the
// file holds.
// fuzz-max-len: 65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/host/demo_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);  // exact size: a read past it is caught
  std::vector<host::BackupObject> objects;
  std::string error;
  const bool ok = host::DecodeBackupFile(copy.data(), copy.size(), &objects, &error);
  if (!ok) {
    if (!objects.empty() || error.empty()) std::abort();
    return 0;
  }
  // Accepted: the objects account for every byte of the file.
  size_t total = 0;
  for (const host::BackupObject& o : objects) {
    if (o.name.empty() || o.name.find('\0') != std::string::npos) std::abort();
    total += 8 + o.name.size();
    for (const host::Stream& s : o.streams) {
      if (s.data.size() != s.size) std::abort();
      total += 12 + s.data.size();
    }
  }
  if (total != size) std::abort();
  return 0;
}
