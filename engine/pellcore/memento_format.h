#pragma once
// The stored form of a memento, shared by its file, its whole-record buffer
// (GetAsBuffer) and its text and binary stream forms. All numbers are
// little-endian; nothing is aligned.
//
// Record: a 40-byte header, the entry section, the stream section.
//
//    0 magic "MVMR"        4 u16 format version   6 u8 form   7 u8 state
//    8 u32 header size    12 u32 reserved (0)
//   16 u64 entry count    24 u64 entry section bytes   32 u64 stream section bytes
//
//   form: 1 whole record (file, GetAsBuffer), 2 text form (number, text and
//   date entries, no streams), 3 binary form (binary entries and streams).
//   state: 1 complete; 0 while a file is being written (refused by readers).
//
// Entry: a 20-byte head and its value.
//
//    0 u64 position   8 u32 id   12 u8 kind   13 u8 reserved (0)   14 u16 depth
//   16 u32 value bytes   20 value
//
//   kind 1 number (8 bytes), 2 text (UTF-16LE code units, an even count of
//   bytes, no terminator), 3 binary (any bytes), 4 date (the 16-byte
//   _DATE_TIME, eight u16). Positions strictly increase through a section.
//
// Stream: a 16-byte head and its bytes.
//
//    0 u32 stream id   4 u32 reserved (0)   8 u64 length   16 bytes
//
//   Stream ids strictly increase through the section.
//
// A reader takes a pointer and a length, bounds every count and length by the
// bytes that remain, and refuses with a status any record that is truncated,
// longer than its sections, of an unknown version, or holds a value that does
// not match its kind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace mementofmt {

constexpr uint32_t kMagic = 0x524D564Du;  // "MVMR"
constexpr uint16_t kVersion = 1;

constexpr size_t kHdrMagic = 0;
constexpr size_t kHdrVersion = 4;
constexpr size_t kHdrForm = 6;
constexpr size_t kHdrState = 7;
constexpr size_t kHdrSize = 8;
constexpr size_t kHdrReserved = 12;
constexpr size_t kHdrEntryCount = 16;
constexpr size_t kHdrEntryBytes = 24;
constexpr size_t kHdrStreamBytes = 32;
constexpr size_t kHeaderSize = 40;
static_assert(kHdrStreamBytes + 8 == kHeaderSize);

constexpr size_t kEntPosition = 0;
constexpr size_t kEntId = 8;
constexpr size_t kEntKind = 12;
constexpr size_t kEntReserved = 13;
constexpr size_t kEntDepth = 14;
constexpr size_t kEntValueBytes = 16;
constexpr size_t kEntryHeadSize = 20;
static_assert(kEntValueBytes + 4 == kEntryHeadSize);

constexpr size_t kStrId = 0;
constexpr size_t kStrReserved = 4;
constexpr size_t kStrLength = 8;
constexpr size_t kStreamHeadSize = 16;
static_assert(kStrLength + 8 == kStreamHeadSize);

enum class Form : uint8_t { Whole = 1, Text = 2, Binary = 3 };
constexpr uint8_t kStateOpen = 0;
constexpr uint8_t kStateComplete = 1;

enum class Kind : uint8_t { Number = 1, Text = 2, Binary = 3, Date = 4 };
constexpr size_t kNumberBytes = 8;
constexpr size_t kDateBytes = 16;

// A record larger than this is refused on reading and never written, so a
// hostile length cannot make a reader allocate without bound.
constexpr uint64_t kMaxRecordBytes = uint64_t(1) << 30;
// Positions beyond this are refused; real records never come near it.
constexpr uint64_t kMaxPosition = (uint64_t(1) << 48) - 1;

// Which form carries an entry of a kind.
inline bool InBinaryForm(Kind k) { return k == Kind::Binary; }

// ---- little-endian access --------------------------------------------------
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}

// ---- the decoded record -------------------------------------------------------
struct Entry {
  uint64_t position;
  uint32_t id;
  Kind kind;
  uint16_t depth;
  uint32_t bytes;    // value length
  uint64_t offset;   // value offset in the record's value arena
};

struct Record {
  std::vector<Entry> entries;                       // by position
  std::vector<uint8_t> values;                      // the values, back to back
  std::map<uint32_t, std::vector<uint8_t>> streams;  // by stream id

  const uint8_t* Value(const Entry& e) const { return values.data() + e.offset; }
};

// The header fields, read from at least kHeaderSize bytes.
struct Header {
  uint16_t version;
  uint8_t form;
  uint8_t state;
  uint32_t headerSize;
  uint64_t entryCount;
  uint64_t entryBytes;
  uint64_t streamBytes;
  uint64_t TotalBytes() const { return kHeaderSize + entryBytes + streamBytes; }
};

// Checks a header on its own: magic, version, form, state, sizes within
// kMaxRecordBytes and an entry count the entry section can hold. Answers 0,
// kMementoCorrupt, kMementoVersion, kMementoIncomplete or kMementoTooLarge.
int32_t CheckHeader(const uint8_t* data, size_t size, Form expected, Header* out);

// Decodes a whole record of `size` bytes (exactly: no byte may follow it).
int32_t Parse(const uint8_t* data, size_t size, Form expected, Record* out);

// Bytes that an entry or a stream takes in a form.
inline uint64_t EntrySize(uint32_t valueBytes) { return kEntryHeadSize + uint64_t(valueBytes); }
inline uint64_t StreamSize(uint64_t length) { return kStreamHeadSize + length; }

// Appends the record's entries and streams that belong to `form` to `out`,
// behind a complete header.
void Serialize(const Record& rec, Form form, std::vector<uint8_t>* out);
// Writes a header of kHeaderSize bytes.
void PutHeader(uint8_t* out, Form form, uint8_t state, uint64_t entryCount, uint64_t entryBytes,
               uint64_t streamBytes);

}  // namespace mementofmt
