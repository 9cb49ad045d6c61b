#pragma once
// The records of the staging bookkeeping (the binary entries of the memento
// that pdiHelper keeps in "staging.pdi"), little-endian.
//
// Stream record, entry kEntryStream:
//    0 u32 magic "PSR1"         4 u32 flags (bit 0: page file stream)
//    8 STREAM_INFO (32 bytes)  40 u64 bytes the stream holds
//   48 u32 file count          52 u32 segment count
//   56 u32 replay-name bytes   60 u32 0
//   64 files, each: u16 name bytes (0: unnamed), u16 0, u32 unnamed number,
//      then the name (UTF-16)
//      the replay name (UTF-16)
//      segments, each: u64 size, u64 offset, u32 file index, u32 hole flag
//   the record ends exactly after the last segment.
//
// Block record, entry kEntryBlock:
//    0 u32 magic "PBR1"   4 u32 name bytes   8 u32 OS-info bytes
//   12 u32 extra-info bytes
//   16 the DBLK (4,184 bytes) with every pointer field zero
//   then the name (UTF-16), the OS-info bytes, the extra-info bytes;
//   the record ends exactly there.
//
// The decoders read outside bytes: every count is bounded by the bytes that
// remain, names must be plain stream names, and a record must end exactly
// where its counts say.
#include <cstdint>
#include <string>
#include <vector>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace pellcore::pdirec {

constexpr int kEntryStream = 0x20001;
constexpr int kEntryBlock = 0x20002;

constexpr uint32_t kStreamMagic = 0x31525350;  // "PSR1"
constexpr uint32_t kBlockMagic = 0x31524250;   // "PBR1"
constexpr size_t kStreamFixed = 64;
constexpr size_t kStreamFileFixed = 8;
constexpr size_t kSegmentBytes = 24;
constexpr size_t kBlockFixed = 16;
constexpr uint32_t kMaxFiles = 1u << 16;
constexpr uint32_t kMaxReplayNameBytes = 0xFFFE;

constexpr size_t kAtFlags = 4;
constexpr size_t kAtHeader = 8;
constexpr size_t kAtStored = 40;
constexpr size_t kAtFileCount = 48;
constexpr size_t kAtSegCount = 52;
constexpr size_t kAtReplayBytes = 56;
static_assert(kAtHeader + sizeof(STREAM_INFO) == kAtStored);
static_assert(kAtReplayBytes + 8 == kStreamFixed);
static_assert(kBlockFixed + sizeof(DBLK) == 4200);

constexpr uint32_t kStreamPageFlag = 0x1;

struct FileRec {
  bool named = false;
  wstr name;            // named files
  uint32_t number = 0;  // unnamed files: "staging.pdi.d/<number as %08x>.bin"
};

struct SegRec {
  uint64_t size = 0;
  uint64_t offset = 0;
  uint32_t file = 0;
  uint32_t hole = 0;
};

struct StreamRec {
  uint32_t flags = 0;
  STREAM_INFO header{};
  uint64_t stored = 0;
  std::vector<FileRec> files;
  wstr replay_name;
  std::vector<SegRec> segs;
};

struct BlockRec {
  std::vector<uint8_t> dblk;  // sizeof(DBLK) bytes, pointers zero
  wstr name;
  std::vector<uint8_t> os_info;
  std::vector<uint8_t> ext_info;
};

std::vector<uint8_t> EncodeStream(const StreamRec& r);
// False for a malformed record.
bool DecodeStream(const uint8_t* data, size_t size, StreamRec* out);

// Copies the block's bytes with its pointer fields cleared.
std::vector<uint8_t> BlockBytes(const DBLK* b);
std::vector<uint8_t> EncodeBlock(const BlockRec& r);
bool DecodeBlock(const uint8_t* data, size_t size, BlockRec* out);

}  // namespace pellcore::pdirec
