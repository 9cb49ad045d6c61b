// Encoding and decoding of the staging bookkeeping's records.
#include "engine/pellcore/pdi_helper_record.h"

#include <cstddef>
#include <cstring>

#include "common/engine/pdi_helper.h"

namespace pellcore::pdirec {
namespace {

// Turns stream and block records into byte vectors and back. The encoders append fields with the
// Put helpers, low byte first, and the decoders take the same fields in the same order through
// Reader, so a layout change has to be made on both sides. A read past the end clears the reader's
// ok flag for good and later reads give zero or empty values, which lets a decoder check once
// after several reads. Each decoder fills a local record and moves it to the output after the last
// check, so a rejected record leaves the output as it was.
void Put16(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(static_cast<uint8_t>(v));
  o.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
  for (int i = 0; i < 4; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& o, uint64_t v) {
  for (int i = 0; i < 8; ++i) o.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutText(std::vector<uint8_t>& o, wview t) {
  for (wchar c : t) Put16(o, static_cast<uint16_t>(c));
}

// A bounded reader over a record.
struct Reader {
  const uint8_t* p;
  size_t left;
  bool ok = true;

  // Compares n with the bytes left before moving p, so the pointer never passes the end. On
  // failure *at stays unset, and the callers return without using it.
  bool Take(size_t n, const uint8_t** at) {
    if (!ok || n > left) return ok = false;
    *at = p;
    p += n;
    left -= n;
    return true;
  }
  uint16_t U16() {
    const uint8_t* a;
    if (!Take(2, &a)) return 0;
    return static_cast<uint16_t>(a[0] | a[1] << 8);
  }
  uint32_t U32() {
    const uint8_t* a;
    if (!Take(4, &a)) return 0;
    uint32_t v = 0;
    // Starts from the last byte, the highest one: 50 53 52 31 in hex gives 0x31525350, the stream
    // magic.
    for (int i = 3; i >= 0; --i) v = v << 8 | a[i];
    return v;
  }
  uint64_t U64() {
    const uint8_t* a;
    if (!Take(8, &a)) return 0;
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | a[i];
    return v;
  }
  wstr Text(size_t bytes) {
    const uint8_t* a;
    // A UTF-16 unit takes two bytes, so an odd length fails the whole reader and not just this
    // text.
    if (bytes % 2 != 0 || !Take(bytes, &a)) {
      ok = false;
      return {};
    }
    wstr t(bytes / 2, u'\0');
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<wchar>(a[2 * i] | a[2 * i + 1] << 8);
    return t;
  }
  std::vector<uint8_t> Bytes(size_t n) {
    const uint8_t* a;
    if (!Take(n, &a)) return {};
    return std::vector<uint8_t>(a, a + n);
  }
};

}  // namespace

std::vector<uint8_t> EncodeStream(const StreamRec& r) {
  std::vector<uint8_t> o;
  // Only a capacity estimate, with 32 bytes for each file; longer names make the vector grow.
  o.reserve(kStreamFixed + r.files.size() * 32 + r.segs.size() * kSegmentBytes);
  Put32(o, kStreamMagic);
  Put32(o, r.flags);
  // The header goes in as its raw memory bytes, unlike the fields around it, so its layout in
  // memory is part of the format.
  const auto* h = reinterpret_cast<const uint8_t*>(&r.header);
  o.insert(o.end(), h, h + sizeof(STREAM_INFO));
  Put64(o, r.stored);
  Put32(o, static_cast<uint32_t>(r.files.size()));
  Put32(o, static_cast<uint32_t>(r.segs.size()));
  Put32(o, static_cast<uint32_t>(r.replay_name.size() * 2));
  Put32(o, 0);
  for (const FileRec& f : r.files) {
    // A zero length marks an unnamed file, and only then does the number carry a value. Unnamed
    // file 10 becomes 00 00 00 00 0A 00 00 00.
    Put16(o, static_cast<uint16_t>(f.named ? f.name.size() * 2 : 0));
    Put16(o, 0);
    Put32(o, f.named ? 0 : f.number);
    if (f.named) PutText(o, f.name);
  }
  PutText(o, r.replay_name);
  for (const SegRec& s : r.segs) {
    Put64(o, s.size);
    Put64(o, s.offset);
    Put32(o, s.file);
    Put32(o, s.hole);
  }
  return o;
}

bool DecodeStream(const uint8_t* data, size_t size, StreamRec* out) {
  if (!data || !out) return false;
  Reader r{data, size};
  StreamRec rec;
  // Input shorter than four bytes reads as zero here and fails the comparison too.
  if (r.U32() != kStreamMagic) return false;
  rec.flags = r.U32();
  const uint8_t* h;
  if (!r.Take(sizeof(STREAM_INFO), &h)) return false;
  std::memcpy(&rec.header, h, sizeof(STREAM_INFO));
  rec.stored = r.U64();
  uint32_t files = r.U32();
  uint32_t segs = r.U32();
  uint32_t replay = r.U32();
  r.U32();
  if (!r.ok || files == 0 || files > kMaxFiles || replay > kMaxReplayNameBytes) return false;
  // Each file takes at least 8 bytes and each segment 24: bound the counts
  // by what is left before allocating.
  if (files > r.left / kStreamFileFixed || segs > r.left / kSegmentBytes) return false;
  // With 100 bytes left, at most 12 files and 4 segments get this far, so a small record cannot
  // ask for a huge allocation.
  rec.files.resize(files);
  // A failed read does not stop this loop: the lengths then read as zero and the remaining files
  // count as unnamed, until the final check rejects the record.
  for (FileRec& f : rec.files) {
    uint16_t bytes = r.U16();
    r.U16();
    f.number = r.U32();
    f.named = bytes != 0;
    if (f.named) {
      f.name = r.Text(bytes);
      if (!pdi::IsPlainStreamName(f.name)) return false;
    }
  }
  rec.replay_name = r.Text(replay);
  rec.segs.resize(segs);
  for (SegRec& s : rec.segs) {
    s.size = r.U64();
    s.offset = r.U64();
    s.file = r.U32();
    s.hole = r.U32();
    // Keeps each segment's index inside the file list, so users of the record can index it
    // directly.
    if (s.file >= files) return false;
  }
  if (!r.ok || r.left != 0) return false;
  *out = std::move(rec);
  return true;
}

std::vector<uint8_t> BlockBytes(const DBLK* b) {
  DBLK copy;
  // Works on a copy, so the caller's block keeps its pointers. DecodeBlock refuses a block in
  // which one of the fields cleared below is set.
  std::memcpy(static_cast<void*>(&copy), b, sizeof(DBLK));
  copy.osInfo = nullptr;
  copy.blkRowId = copy.blkSiteId = copy.blkWebId = copy.blkListId = nullptr;
  copy.blkDirName = copy.blkBaseName = copy.blkSetupPath = copy.blkGuid = nullptr;
  copy.osInfoBuf = nullptr;
  copy.extInfoBuf = nullptr;
  const auto* p = reinterpret_cast<const uint8_t*>(&copy);
  return std::vector<uint8_t>(p, p + sizeof(DBLK));
}

std::vector<uint8_t> EncodeBlock(const BlockRec& r) {
  std::vector<uint8_t> o;
  o.reserve(kBlockFixed + r.dblk.size() + r.name.size() * 2 + r.os_info.size() + r.ext_info.size());
  Put32(o, kBlockMagic);
  Put32(o, static_cast<uint32_t>(r.name.size() * 2));
  Put32(o, static_cast<uint32_t>(r.os_info.size()));
  Put32(o, static_cast<uint32_t>(r.ext_info.size()));
  // No length is written for these bytes. They must be exactly sizeof(DBLK) long, as BlockBytes
  // returns them, because the decoder takes that fixed amount.
  o.insert(o.end(), r.dblk.begin(), r.dblk.end());
  PutText(o, r.name);
  o.insert(o.end(), r.os_info.begin(), r.os_info.end());
  o.insert(o.end(), r.ext_info.begin(), r.ext_info.end());
  return o;
}

bool DecodeBlock(const uint8_t* data, size_t size, BlockRec* out) {
  if (!data || !out) return false;
  Reader r{data, size};
  BlockRec rec;
  if (r.U32() != kBlockMagic) return false;
  uint32_t name = r.U32();
  uint32_t os = r.U32();
  uint32_t ext = r.U32();
  // The two buffers have 16-bit sizes in a block.
  if (!r.ok || name > 0xFFFE || os > 0xFFFF || ext > 0xFFFF) return false;
  rec.dblk = r.Bytes(sizeof(DBLK));
  rec.name = r.Text(name);
  rec.os_info = r.Bytes(os);
  rec.ext_info = r.Bytes(ext);
  // Has to come before the copy into probe: after a failed read dblk may be empty, and the copy
  // reads sizeof(DBLK) bytes from it.
  if (!r.ok || r.left != 0) return false;
  // The stored bytes never hold pointers.
  DBLK probe;
  std::memcpy(static_cast<void*>(&probe), rec.dblk.data(), sizeof(DBLK));
  if (probe.osInfo || probe.osInfoBuf || probe.extInfoBuf || probe.blkRowId || probe.blkSiteId || probe.blkWebId ||
      probe.blkListId || probe.blkDirName || probe.blkBaseName || probe.blkSetupPath || probe.blkGuid)
    return false;
  *out = std::move(rec);
  return true;
}

}  // namespace pellcore::pdirec
