#include "sqlclient/zlib_blob.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/status.h"

namespace {

constexpr size_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr size_t kExpandStep = 65536;
// No deflate stream expands by more than 1032 to 1; a header that claims more
// than that of its stream cannot be met, so the first buffer is never larger.
constexpr size_t kMaxDeflateRatio = 1032;

std::atomic<size_t> g_expandLimit{fieldblob::kDefaultExpandLimit};

// A malloc buffer with room for one byte behind `cap`, released unless it is
// handed out.
class Buffer {
 public:
  ~Buffer() { std::free(p_); }
  bool Reserve(size_t cap) {
    void* q = std::realloc(p_, cap + 1);
    if (!q) return false;
    p_ = static_cast<uint8_t*>(q);
    cap_ = cap;
    return true;
  }
  uint8_t* data() const { return p_; }
  size_t cap() const { return cap_; }
  // Ends the contents at `len` with a NUL, gives back a large unused tail and
  // hands the buffer out.
  uint8_t* Release(size_t len) {
    if (cap_ - len > kExpandStep) Reserve(len);  // a failed shrink keeps the larger block
    p_[len] = 0;
    uint8_t* r = p_;
    p_ = nullptr;
    cap_ = 0;
    return r;
  }

 private:
  uint8_t* p_ = nullptr;
  size_t cap_ = 0;
};

// The next size of a growing output buffer: doubled, at most `limit`.
size_t Grow(size_t cap, size_t limit) {
  size_t next = cap < limit / 2 ? std::max(cap * 2, kExpandStep) : limit;
  return std::min(next, limit);
}

using fieldblob::Fault;

// Deflates `n` bytes into a new buffer that keeps `reserve` bytes in front of
// the stream. The whole buffer must stay within 32 bits.
Fault Deflate(const uint8_t* in, uint32_t n, size_t reserve, Buffer& buf, size_t* len) {
  size_t limit = kU32Max;
  size_t cap = std::min(limit, reserve + size_t{2} * n + 4096);
  if (!buf.Reserve(cap)) return Fault::kNoMemory;

  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return Fault::kNoMemory;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = n;
  size_t produced = reserve;
  Fault fault = Fault::kNone;
  for (;;) {
    zs.next_out = buf.data() + produced;
    zs.avail_out = static_cast<uInt>(cap - produced);
    uInt room = zs.avail_out;
    int rc = deflate(&zs, Z_FINISH);
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || zs.avail_out != 0 || cap >= limit) {
      fault = rc == Z_MEM_ERROR ? Fault::kNoMemory : Fault::kCorrupt;
      break;
    }
    cap = Grow(cap, limit);
    if (!buf.Reserve(cap)) {
      fault = Fault::kNoMemory;
      break;
    }
  }
  deflateEnd(&zs);
  *len = produced;
  return fault;
}

// Inflates a whole zlib stream of `n` bytes into a new buffer of first
// `firstCap` bytes, growing geometrically, never beyond `maxOut`. The stream
// must end properly within `maxOut` bytes.
Fault Inflate(const uint8_t* in, uint32_t n, size_t firstCap, size_t maxOut, Buffer& buf,
              size_t* len) {
  maxOut = std::min(maxOut, kU32Max - 1);  // room below stays within 32 bits
  size_t cap = std::min(firstCap, maxOut);
  if (!buf.Reserve(cap)) return Fault::kNoMemory;

  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return Fault::kNoMemory;
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = n;
  size_t produced = 0;
  Fault fault = Fault::kNone;
  for (;;) {
    // The byte kept for the NUL is offered too: a stream that ends exactly at
    // `cap` then ends in this call, and one that fills it goes on past `cap`.
    zs.next_out = buf.data() + produced;
    zs.avail_out = static_cast<uInt>(cap + 1 - produced);
    uInt room = zs.avail_out;
    // All input is given at once, so Z_FINISH: a stream that completes in
    // one call keeps no window.
    int rc = inflate(&zs, Z_FINISH);
    produced += room - zs.avail_out;
    if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) {  // data, dictionary, memory
      fault = rc == Z_MEM_ERROR ? Fault::kNoMemory : Fault::kCorrupt;
      break;
    }
    bool ended = rc == Z_STREAM_END;
    // Stopping with room left means the input ended before the stream did.
    if (!ended && zs.avail_out != 0) {
      fault = Fault::kCorrupt;
      break;
    }
    if (produced <= cap) break;  // ended, within the bound
    if (produced > maxOut) {     // the stream goes on past its bound
      fault = Fault::kCorrupt;
      break;
    }
    cap = ended ? produced : Grow(cap, maxOut);
    if (!buf.Reserve(cap)) {
      fault = Fault::kNoMemory;
      break;
    }
    if (ended) break;
  }
  inflateEnd(&zs);
  *len = produced;
  return fault;
}

}  // namespace

int32_t ZlibCompress(const uint8_t* input, uint32_t inputLength, uint8_t** output,
                     uint32_t* outputLength) {
  if (!output || !outputLength) return status::kOutOfMemory;
  *output = nullptr;
  *outputLength = 0;
  if (!input || inputLength == 0) return status::kOk;
  Buffer buf;
  size_t len = 0;
  if (Deflate(input, inputLength, 0, buf, &len) != Fault::kNone) return status::kOutOfMemory;
  *outputLength = static_cast<uint32_t>(len);
  *output = buf.Release(len);
  return status::kOk;
}

int32_t ZlibDecompress(const uint8_t* input, uint32_t inputLength, uint8_t** output,
                       uint32_t* outputLength) {
  if (!output || !outputLength) return status::kOutOfMemory;
  *output = nullptr;
  if (!input || inputLength == 0) return status::kOk;
  // First four times the input, rounded down to 64 KiB, plus 64 KiB.
  size_t first = (size_t{4} * inputLength / kExpandStep + 1) * kExpandStep;
  size_t maxOut = std::min(fieldblob::ExpandLimit(), kU32Max);
  Buffer buf;
  size_t len = 0;
  if (Inflate(input, inputLength, first, maxOut, buf, &len) != Fault::kNone) {
    return status::kOutOfMemory;
  }
  *outputLength = static_cast<uint32_t>(len);
  *output = buf.Release(len);
  return status::kOk;
}

namespace fieldblob {

namespace {
uint32_t LoadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

size_t ExpandLimit() { return g_expandLimit.load(std::memory_order_relaxed); }
void SetExpandLimit(size_t bytes) { g_expandLimit.store(bytes, std::memory_order_relaxed); }

bool ReadHeader(const uint8_t* blob, size_t n, uint32_t* payloadSize) {
  if (!blob || n < kHeaderSize) return false;
  if (blob[kOffMagic] != kMagic0 || blob[kOffMagic + 1] != kMagic1) return false;
  if (payloadSize) *payloadSize = LoadU32(blob + kOffPayloadSize);
  return true;
}

void WriteHeader(uint8_t (&header)[kHeaderSize], uint32_t payloadSize) {
  header[kOffMagic] = kMagic0;
  header[kOffMagic + 1] = kMagic1;
  header[kOffVersion] = kVersion0;
  header[kOffVersion + 1] = kVersion1;
  StoreU32(header + kOffHeaderSize, static_cast<uint32_t>(kHeaderSize));
  StoreU32(header + kOffPayloadSize, payloadSize);
}

int32_t Expand(const uint8_t* blob, size_t n, uint8_t** payload, uint32_t* payloadSize,
               Fault* fault) {
  Fault ignored;
  Fault& why = fault ? *fault : ignored;
  why = Fault::kNone;
  if (!payload || !payloadSize) return status::kOutOfMemory;
  *payload = nullptr;
  *payloadSize = 0;
  uint32_t claim = 0;
  if (!ReadHeader(blob, n, &claim)) {
    why = Fault::kBadHeader;
    return status::kOutOfMemory;
  }
  if (claim > ExpandLimit()) {
    why = Fault::kTooLarge;
    return status::kOutOfMemory;
  }
  size_t streamLen = n - kHeaderSize;
  if (streamLen > kU32Max) {
    why = Fault::kTooLarge;
    return status::kOutOfMemory;
  }
  if (streamLen == 0) {  // a header alone holds only an empty payload
    if (claim != 0) why = Fault::kSizeMismatch;
    return claim == 0 ? status::kOk : status::kOutOfMemory;
  }
  size_t first = std::min<size_t>(claim, kMaxDeflateRatio * streamLen + 4096);
  Buffer buf;
  size_t len = 0;
  why = Inflate(blob + kHeaderSize, static_cast<uint32_t>(streamLen), first, claim, buf, &len);
  if (why == Fault::kNone && len != claim) why = Fault::kSizeMismatch;
  if (why != Fault::kNone) return status::kOutOfMemory;
  if (len == 0) return status::kOk;
  *payloadSize = static_cast<uint32_t>(len);
  *payload = buf.Release(len);
  return status::kOk;
}

int32_t Build(const uint8_t* payload, uint32_t n, uint8_t** blob, uint32_t* blobSize,
              const uint8_t* keepHeader) {
  if (!blob || !blobSize) return status::kOutOfMemory;
  *blob = nullptr;
  *blobSize = 0;
  if (!payload && n != 0) return status::kOutOfMemory;
  uint8_t header[kHeaderSize];
  WriteHeader(header, n);
  if (keepHeader) std::memcpy(header, keepHeader, kOffPayloadSize);
  Buffer buf;
  size_t len = kHeaderSize;
  if (n == 0) {
    if (!buf.Reserve(kHeaderSize)) return status::kOutOfMemory;
  } else if (Deflate(payload, n, kHeaderSize, buf, &len) != Fault::kNone) {
    return status::kOutOfMemory;
  }
  std::memcpy(buf.data(), header, kHeaderSize);
  *blobSize = static_cast<uint32_t>(len);
  *blob = buf.Release(len);
  return status::kOk;
}

}  // namespace fieldblob
