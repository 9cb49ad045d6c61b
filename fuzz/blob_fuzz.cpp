// Expands arbitrary bytes as a bare zlib stream and as a whole field blob;
// whatever expands must compress and expand back to itself.
// fuzz-max-len: 65536
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/status.h"
#include "sqlclient/zlib_blob.h"

// Puts the same input through two independent checks: the first half round-trips a zlib stream,
// the second holds an expanded blob against its own header. A broken promise aborts, which the
// fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser sets the limit once per process, before the first expansion: 8 << 20 is
  // 8388608 bytes.
  static const bool limited = (fieldblob::SetExpandLimit(size_t{8} << 20), true);
  (void)limited;
  uint8_t* out = nullptr;
  uint32_t len = 0;
  if (ZlibDecompress(data, static_cast<uint32_t>(size), &out, &len) == status::kOk && out) {
    // The buffer must hold len + 1 bytes, the last a zero that len does not count.
    if (out[len] != 0) std::abort();
    uint8_t* packed = nullptr;
    uint32_t packedLen = 0;
    if (ZlibCompress(out, len, &packed, &packedLen) != status::kOk) std::abort();
    uint8_t* again = nullptr;
    uint32_t againLen = 0;
    // Lengths are compared first, so memcmp never runs past a shorter second result.
    if (ZlibDecompress(packed, packedLen, &again, &againLen) != status::kOk || againLen != len ||
        std::memcmp(again, out, len) != 0) {
      std::abort();
    }
    std::free(again);
    std::free(packed);
  }
  std::free(out);

  uint8_t* payload = nullptr;
  uint32_t payloadLen = 0;
  fieldblob::Fault fault;
  int32_t rc = fieldblob::Expand(data, size, &payload, &payloadLen, &fault);
  if (rc == status::kOk) {
    uint32_t claim = 0;
    if (!fieldblob::ReadHeader(data, size, &claim) || claim != payloadLen) std::abort();
    // The closing zero is demanded only of a non-empty payload, so an empty one may be null.
    if (payloadLen && payload[payloadLen] != 0) std::abort();
  } else if (payload || payloadLen || fault == fieldblob::Fault::kNone) {
    // A failed expansion must leave pointer and length at zero and name a fault.
    std::abort();
  }
  std::free(payload);
  return 0;
}
