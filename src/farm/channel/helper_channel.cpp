/*
 * Holds the table of request codes with their block sizes and waits, and encodes and decodes the
 * blocks that travel through the shared view. A sender gets a zeroed block from NewRequestBlock,
 * fills its fields through BlockWriter, and RequestBlockBytes then tells how much of it occupies
 * the view. On the way back, ReplyFitsView checks the lengths and open-ended texts a reply
 * declares, and the Decode functions pull out its contents through BlockReader. Both block classes
 * are bounds-checked windows over memory they do not own, and both rest on InBlock.
 */
#include "farm/channel/helper_channel.h"

#include <algorithm>
#include <cstring>

#include "common/status.h"

namespace spschannel {

namespace {

// Waits in ms: ProcessReady, then ReplyReady (0: no reply).
constexpr RequestInfo kTable[] = {
    {kNextPart, kCodeBytes, 0, 0, 5000, 5000},
    {kQuit, kCodeBytes, 0, 0, 5000, 0},
    {kTopology, kCodeBytes, 0, 0, 30000, 180000},
    {kBeginSession, req2::kBytes, 0, 0, 5000, 60000},
    {kEndSession, kCodeBytes, 0, 0, 5000, 60000},
    {kSiteText, req4::kBytes, 0, 0, 5000, 360000},
    {kDatabaseInfo, kCodeBytes, 0, 0, 5000, 120000},
    {kDatabaseInfoBack, req6::kFixedBytes, req6::kByteCount, req6::kBytes, 5000, 120000},
    {kBeginBackup, req7::kBytes, 0, 0, 5000, 10000},
    {kBeginRestore, req7::kBytes, 0, 0, 5000, 10000},
    {kWaitForCompletion, kCodeBytes, 0, 0, 5000, 3600000},
    {kItemList, kCodeBytes, 0, 0, 5000, 120000},
    {kItemListBack, req11::kBytes, 0, 0, 5000, 120000},
    {kItemData, req12::kBytes, 0, 0, 5000, 120000},
    {kItemDataBack, req13::kFixedBytes, req13::kLength, req13::kData, 5000, 120000},
    {kItemCounts, req14::kBytes, 0, 0, 5000, 120000},
    {kItemEntryBack, req15::kBytes, 0, 0, 5000, 120000},
    {kPortalSiteBack, req16::kBytes, 0, 0, 5000, 3600000},
    {kBeginOption, kCodeBytes, 0, 0, 5000, 120000},
    {kEndOption, kCodeBytes, 0, 0, 5000, 120000},
    {kRequest27, req27::kBytes, 0, 0, 5000, 120000},
    {kRequest28, req28::kBytes, 0, 0, 5000, 120000},
    {kRequest29, req29::kBytes, 0, 0, 5000, 120000},
    {kRequest30, req30::kFixedBytes, req30::kLength, req30::kData, 5000, 120000},
    {kRequest31, req31::kFixedBytes, req31::kLength, req31::kData, 5000, 120000},
    {kRequest32, req32::kFixedBytes, req32::kLength, req32::kData, 5000, 120000},
    {kRequest33, req33::kFixedBytes, req33::kLength, req33::kData, 5000, 120000},
};

// Compares against the space left instead of adding offset and length, so a huge length cannot
// wrap around and pass. With size 100, offset 96 and length 4 fit; offset 97 leaves 3 bytes and
// fails.
bool InBlock(size_t size, size_t offset, uint64_t length) {
  return offset <= size && length <= size - offset;
}

}  // namespace

// The pointer leads into the static table, so it stays valid for the whole run and must not be
// freed.
const RequestInfo* FindRequest(int32_t code) {
  for (const RequestInfo& r : kTable) {
    if (r.code == code) return &r;
  }
  return nullptr;
}

std::span<const RequestInfo> AllRequests() { return kTable; }

// Summed in 64 bits, so a length near the 32-bit limit cannot wrap below kViewSize. Request 13
// with length 100 gives 8204 + 100 = 8304.
bool RequestBlockBytes(const RequestInfo& info, std::span<const uint8_t> block, uint32_t* bytes) {
  uint64_t total = info.fixed_bytes;
  if (info.variable()) {
    BlockReader r(block.data(), block.size());
    uint32_t length = 0;
    if (!r.U32(info.length_offset, &length)) return false;
    total += length;
  }
  // A code-only request passes even with an empty block, since its four bytes are just the code;
  // any other block must really hold the computed total.
  if (total > kViewSize || (!info.code_only() && block.size() < total)) return false;
  *bytes = static_cast<uint32_t>(total);
  return true;
}

// ---- BlockWriter ----------------------------------------------------------------

bool BlockWriter::U32(size_t offset, uint32_t value) {
  if (!InBlock(size_, offset, 4)) return false;
  std::memcpy(data_ + offset, &value, 4);
  return true;
}

// For a 260-unit field a 300-unit text is cut to 259 units, with the NUL at byte 518 of the field.
// Units behind the NUL are left as they were, so a clean tail depends on a zero-filled block.
bool BlockWriter::Text(TextField field, wview text, bool* cut) {
  if (field.chars == 0 || !InBlock(size_, field.offset, 2 * static_cast<uint64_t>(field.chars))) return false;
  size_t n = std::min(text.size(), field.chars - 1);
  if (cut) *cut = n < text.size();
  std::memcpy(data_ + field.offset, text.data(), 2 * n);
  std::memset(data_ + field.offset + 2 * n, 0, 2);
  return true;
}

bool BlockWriter::Bytes(size_t offset, std::span<const uint8_t> bytes) {
  if (!InBlock(size_, offset, bytes.size())) return false;
  // An empty span may carry a null pointer, which memcpy must not receive even for zero bytes.
  if (!bytes.empty()) std::memcpy(data_ + offset, bytes.data(), bytes.size());
  return true;
}

// `data_length` is ignored for a fixed-size code. Code 6 with 10 data bytes gives 10298 bytes: the
// data goes at 2096 and the zeros behind it remain.
std::vector<uint8_t> NewRequestBlock(int32_t code, uint32_t data_length) {
  const RequestInfo* info = FindRequest(code);
  if (!info) return {};
  uint64_t total = info->fixed_bytes + (info->variable() ? uint64_t{data_length} : 0);
  if (total > kViewSize) return {};
  std::vector<uint8_t> block(static_cast<size_t>(total), 0);
  BlockWriter w(block.data(), block.size());
  w.U32(kCodeOffset, static_cast<uint32_t>(code));
  if (info->variable()) w.U32(info->length_offset, data_length);
  return block;
}

// ---- BlockReader ----------------------------------------------------------------

bool BlockReader::U32(size_t offset, uint32_t* out) const {
  if (!data_ || !InBlock(size_, offset, 4)) return false;
  std::memcpy(out, data_ + offset, 4);
  return true;
}

uint32_t BlockReader::U32Or0(size_t offset) const {
  uint32_t v = 0;
  return U32(offset, &v) ? v : 0;
}

bool BlockReader::Text(TextField field, wstr* out) const {
  out->clear();
  if (!data_ || field.chars == 0 || !InBlock(size_, field.offset, 2 * static_cast<uint64_t>(field.chars)))
    return false;
  const uint8_t* p = data_ + field.offset;
  // The last unit of the field is never read, so a field without a NUL yields chars - 1 units.
  // Units are copied with memcpy because the block gives no alignment guarantee.
  for (size_t k = 0; k + 1 < field.chars; ++k) {
    wchar c;
    std::memcpy(&c, p + 2 * k, 2);
    if (c == 0) break;
    out->push_back(c);
  }
  return true;
}

// A field outside the block gives an empty string, because Text clears its output before checking;
// callers cannot tell that from an empty text.
wstr BlockReader::TextOr(TextField field) const {
  wstr s;
  Text(field, &s);
  return s;
}

bool BlockReader::TextToEnd(size_t offset, wstr* out) const {
  out->clear();
  if (!data_ || offset > size_) return false;
  // A single odd byte at the end of the block is never read as half a unit.
  for (size_t at = offset; at + 2 <= size_; at += 2) {
    wchar c;
    std::memcpy(&c, data_ + at, 2);
    if (c == 0) return true;
    out->push_back(c);
  }
  // Without a NUL the text counts as truncated, so the partial result is dropped.
  out->clear();
  return false;
}

bool BlockReader::Bytes(size_t offset, uint64_t length, std::span<const uint8_t>* out) const {
  *out = {};
  if (!data_ || !InBlock(size_, offset, length)) return false;
  *out = std::span<const uint8_t>(data_ + offset, static_cast<size_t>(length));
  return true;
}

// The span points into the block itself, so it is usable only while those bytes stay unchanged; it
// is empty on failure.
bool BlockReader::LengthPrefixed(size_t length_offset, size_t data_offset, std::span<const uint8_t>* out) const {
  uint32_t length = 0;
  *out = {};
  return U32(length_offset, &length) && Bytes(data_offset, length, out);
}

// `limit` is an offset from the block's start, not a count from `offset`. The units A, NUL, B,
// NUL, NUL give two strings; a NUL right at `offset` gives an empty list and true.
bool BlockReader::Strings(size_t offset, size_t limit, std::vector<wstr>* out) const {
  out->clear();
  if (!data_) return false;
  size_t end = std::min(limit, size_);
  size_t at = offset;
  wstr current;
  while (at + 2 <= end) {
    wchar c;
    std::memcpy(&c, data_ + at, 2);
    at += 2;
    if (c != 0) {
      current.push_back(c);
      continue;
    }
    if (current.empty()) return true;
    out->push_back(std::move(current));
    // A moved-from string has unspecified contents, so it is cleared before the next one is
    // collected.
    current.clear();
  }
  out->clear();
  return false;
}

// ---- decoded replies ------------------------------------------------------------

bool DecodeTopologyPart(const BlockReader& reply, std::span<const uint8_t>* part) {
  return reply.LengthPrefixed(reply1::kPartLength, reply1::kPartData, part);
}

bool DecodeTopologyText(const BlockReader& reply, wstr* text) { return reply.TextToEnd(reply1::kText, text); }

// All or nothing: a failing field resets the whole result, so no half-filled info remains. The
// bytes are copied and therefore outlive the view.
bool DecodeDatabaseInfo(const BlockReader& reply, DatabaseInfo* out) {
  std::span<const uint8_t> bytes;
  if (!reply.U32(reply5::kNumber1, &out->number1) || !reply.U32(reply5::kNumber2, &out->number2) ||
      !reply.Text(reply5::kText1, &out->text1) || !reply.Text(reply5::kText2, &out->text2) ||
      !reply.LengthPrefixed(reply5::kByteCount, reply5::kBytes, &bytes)) {
    *out = DatabaseInfo();
    return false;
  }
  out->bytes.assign(bytes.begin(), bytes.end());
  return true;
}

bool DecodeItemList(const BlockReader& reply, std::vector<wstr>* items) {
  return reply.Strings(reply10::kStrings, reply.size(), items);
}

bool DecodeItemData(const BlockReader& reply, std::span<const uint8_t>* data) {
  return reply.LengthPrefixed(reply12::kLength, reply12::kData, data);
}

// Judges only what the status says is present; codes without a case need just a readable status
// word.
bool ReplyFitsView(int32_t code, const BlockReader& reply) {
  if (reply.empty() || reply.size() < 4) return false;
  const uint32_t status = reply.Status();
  std::span<const uint8_t> span;
  switch (code) {
    case kTopology:
    case kNextPart:
      if (status == status::sps::kMorePart) return DecodeTopologyPart(reply, &span);
      if (status == 0 && code == kTopology) {
        wstr text;
        return DecodeTopologyText(reply, &text);
      }
      // Reached by other statuses, and by status 0 of kNextPart, where no text is expected.
      return true;
    case kDatabaseInfo:
      // Checking the byte run also covers the two fixed texts, since they end at 1052, before the
      // count.
      return status != 0 || reply.LengthPrefixed(reply5::kByteCount, reply5::kBytes, &span);
    case kItemList: {  // its status word is not read
      std::vector<wstr> items;
      return DecodeItemList(reply, &items);
    }
    case kItemData:
      return status != 0 || DecodeItemData(reply, &span);
    default:
      return true;
  }
}

}  // namespace spschannel
