#pragma once
// Compressed field blobs: SharePoint 2010 and later store large list
// properties (a list's field definitions, relationships) as a 12-byte header
// followed by a zlib stream (RFC 1950) of the UTF-8 payload:
//
//    0      1      2      4             8                  12
//   +------+------+------+-------------+------------------+--------------
//   | 0xA8 | 0xA9 | "01" | u32 12      | u32 payload size | zlib stream ...
//   +------+------+------+-------------+------------------+--------------
//   all numbers little-endian
//
// Two layers:
// - ZlibCompress / ZlibDecompress work on the bare zlib stream and know
//   nothing of the header. Their buffers come from malloc and the caller
//   releases them with free.
// - fieldblob:: builds and reads the whole blob: the header and the stream,
//   with the expansion bounded by the header's payload size.
//
// A blob comes from a backup or a staged image, so expansion is always
// bounded: by the header's size where there is one, and by an absolute limit
// (ExpandLimit, raised by a setting) everywhere. Every failure answers
// status::kOutOfMemory (0xE0008442) and hands out no buffer. Every buffer
// handed out holds one byte more than its length, a NUL, so callers may treat
// an expanded payload as a terminated text.
#include <cstddef>
#include <cstdint>

// Deflates `inputLength` bytes with the default level. A null or empty input
// answers 0 with *output null and *outputLength 0.
int32_t ZlibCompress(const uint8_t* input, uint32_t inputLength, uint8_t** output,
                     uint32_t* outputLength);

// Inflates a zlib stream of `inputLength` bytes. The stream must end
// properly; a truncated or damaged stream, or one that expands beyond the
// absolute limit, fails. A null or empty input answers 0 with *output null
// and *outputLength untouched.
int32_t ZlibDecompress(const uint8_t* input, uint32_t inputLength, uint8_t** output,
                       uint32_t* outputLength);

namespace fieldblob {

// ---- the header -------------------------------------------------------------
constexpr size_t kOffMagic = 0;        // 2 bytes: 0xA8 0xA9
constexpr size_t kOffVersion = 2;      // 2 bytes: the text "01"
constexpr size_t kOffHeaderSize = 4;   // u32: 12
constexpr size_t kOffPayloadSize = 8;  // u32: size of the expanded payload
constexpr size_t kHeaderSize = 12;     // the zlib stream starts here
constexpr uint8_t kMagic0 = 0xA8;
constexpr uint8_t kMagic1 = 0xA9;
constexpr uint8_t kVersion0 = '0';
constexpr uint8_t kVersion1 = '1';
static_assert(kOffVersion == kOffMagic + 2);
static_assert(kOffHeaderSize == kOffVersion + 2);
static_assert(kOffPayloadSize == kOffHeaderSize + 4);
static_assert(kHeaderSize == kOffPayloadSize + 4);

// True when `n` bytes at `blob` hold a whole header that begins with the two
// magic bytes (the test every reader makes); *payloadSize gets its size.
bool ReadHeader(const uint8_t* blob, size_t n, uint32_t* payloadSize);
// Writes a fresh header for a payload of `payloadSize` bytes.
void WriteHeader(uint8_t (&header)[kHeaderSize], uint32_t payloadSize);

// ---- limits -----------------------------------------------------------------
// The most bytes any expansion hands out (default 256 MiB). The settings layer
// raises it where a farm holds larger field definitions.
constexpr size_t kDefaultExpandLimit = size_t{256} << 20;
size_t ExpandLimit();
void SetExpandLimit(size_t bytes);

// ---- whole blobs ------------------------------------------------------------
// Why an expansion failed, for the callers' own log lines.
enum class Fault {
  kNone,
  kBadHeader,       // shorter than the header, or no 0xA8 0xA9
  kTooLarge,        // the header claims more than ExpandLimit
  kCorrupt,         // the stream is damaged, truncated or expands past its claim
  kSizeMismatch,    // the stream ended properly but short of the header's size
  kNoMemory,
};

// Expands a whole blob: checks the header, inflates the stream behind it into
// at most the header's size and checks that the payload has exactly that
// size. Answers 0 with the payload (null and 0 for an empty payload) or
// kOutOfMemory with no output; `fault` (optional) says why.
int32_t Expand(const uint8_t* blob, size_t n, uint8_t** payload, uint32_t* payloadSize,
               Fault* fault = nullptr);

// Builds a blob of `n` payload bytes: a fresh header, or the first 8 bytes of
// `keepHeader` (an existing blob's header being rewritten) with the new size,
// then the compressed stream. Answers 0 with the blob or kOutOfMemory.
int32_t Build(const uint8_t* payload, uint32_t n, uint8_t** blob, uint32_t* blobSize,
              const uint8_t* keepHeader = nullptr);

}  // namespace fieldblob
