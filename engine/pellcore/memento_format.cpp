// Decoding and encoding of the memento's stored form (memento_format.h).
#include "memento_format.h"

#include "common/status.h"

namespace mementofmt {

namespace {

// Decodes untrusted bytes into a Record and writes a Record back in one of three forms. Parse
// first has CheckHeader vet the fixed header, then walks the entries and the streams with one
// cursor, comparing every length with the bytes left before it moves on. Serialize measures what
// the form carries, grows the output once and fills it in the same order. Both directions use the
// same rule for which kinds a form may carry.
bool KindFits(Kind kind, uint32_t bytes) {
  switch (kind) {
    case Kind::Number: return bytes == kNumberBytes;
    case Kind::Text: return bytes % 2 == 0;
    case Kind::Binary: return true;
    case Kind::Date: return bytes == kDateBytes;
  }
  return false;
}

bool KnownKind(uint8_t k) { return k >= uint8_t(Kind::Number) && k <= uint8_t(Kind::Date); }

// Parse refuses an entry that this rejects, while Serialize leaves it out, so one full record can
// be written as two partial ones.
bool FormCarries(Form form, Kind kind) {
  switch (form) {
    case Form::Whole: return true;
    case Form::Text: return !InBinaryForm(kind);
    case Form::Binary: return InBinaryForm(kind);
  }
  return false;
}

}  // namespace

// Needs just the header bytes, so the total is not compared with size here; Parse does that. The
// version is tested before the other fields, because their layout is known for this version alone.
int32_t CheckHeader(const uint8_t* data, size_t size, Form expected, Header* out) {
  if (!data || size < kHeaderSize) return status::kMementoCorrupt;
  if (Get32(data + kHdrMagic) != kMagic) return status::kMementoCorrupt;
  Header h;
  h.version = Get16(data + kHdrVersion);
  if (h.version != kVersion) return status::kMementoVersion;
  h.form = data[kHdrForm];
  h.state = data[kHdrState];
  h.headerSize = Get32(data + kHdrSize);
  h.entryCount = Get64(data + kHdrEntryCount);
  h.entryBytes = Get64(data + kHdrEntryBytes);
  h.streamBytes = Get64(data + kHdrStreamBytes);
  if (h.headerSize != kHeaderSize || Get32(data + kHdrReserved) != 0) return status::kMementoCorrupt;
  if (h.form != uint8_t(expected)) return status::kMementoCorrupt;
  if (h.state == kStateOpen) return status::kMementoIncomplete;
  if (h.state != kStateComplete) return status::kMementoCorrupt;
  // Each section is bounded on its own first, so that the sum in TotalBytes cannot wrap around and
  // slip under the limit.
  if (h.entryBytes > kMaxRecordBytes || h.streamBytes > kMaxRecordBytes ||
      h.TotalBytes() > kMaxRecordBytes)
    return status::kMementoTooLarge;
  // Dividing avoids an overflow in count times head size. With 50 entry bytes, 50 / 20 allows 2
  // entries and a count of 3 is refused. The subtraction that sizes the arena in Parse relies on
  // this.
  if (h.entryCount > h.entryBytes / kEntryHeadSize) return status::kMementoCorrupt;
  if (expected == Form::Text && h.streamBytes != 0) return status::kMementoCorrupt;
  if (out) *out = h;
  return status::kOk;
}

int32_t Parse(const uint8_t* data, size_t size, Form expected, Record* out) {
  Header h;
  int32_t st = CheckHeader(data, size, expected, &h);
  if (st != status::kOk) return st;
  // From here on the section sizes in the header are known to lie inside the buffer, which makes
  // entriesEnd a valid bound.
  if (h.TotalBytes() != size) return status::kMementoCorrupt;

  // Decoding goes into a local record, so the caller's one is untouched when any check fails.
  Record rec;
  rec.entries.reserve(size_t(h.entryCount));
  rec.values.reserve(size_t(h.entryBytes - h.entryCount * kEntryHeadSize));
  size_t p = kHeaderSize;
  const size_t entriesEnd = kHeaderSize + size_t(h.entryBytes);
  for (uint64_t i = 0; i < h.entryCount; ++i) {
    // The cursor never passes entriesEnd, so this unsigned difference cannot wrap; the same holds
    // for the stream loop.
    if (entriesEnd - p < kEntryHeadSize) return status::kMementoCorrupt;
    const uint8_t* e = data + p;
    Entry ent;
    ent.position = Get64(e + kEntPosition);
    ent.id = Get32(e + kEntId);
    const uint8_t kind = e[kEntKind];
    ent.depth = Get16(e + kEntDepth);
    ent.bytes = Get32(e + kEntValueBytes);
    if (!KnownKind(kind) || e[kEntReserved] != 0) return status::kMementoCorrupt;
    ent.kind = Kind(kind);
    if (ent.position > kMaxPosition) return status::kMementoCorrupt;
    // The first entry has no predecessor and may have position 0.
    if (!rec.entries.empty() && ent.position <= rec.entries.back().position)
      return status::kMementoCorrupt;
    p += kEntryHeadSize;
    if (ent.bytes > entriesEnd - p) return status::kMementoCorrupt;
    if (!KindFits(ent.kind, ent.bytes) || !FormCarries(expected, ent.kind))
      return status::kMementoCorrupt;
    // Offsets refer to the packed arena, not to the input. Values of 8 and 6 bytes get offsets 0
    // and 8, although a 20-byte head lies between them in the input.
    ent.offset = rec.values.size();
    rec.values.insert(rec.values.end(), data + p, data + p + ent.bytes);
    p += ent.bytes;
    rec.entries.push_back(ent);
  }
  // Catches bytes left over in the entry section, for instance a count of 0 with a section that is
  // not empty.
  if (p != entriesEnd) return status::kMementoCorrupt;

  const size_t streamsEnd = size;
  // The flag is needed because 0 is an acceptable first id and could not be told from the initial
  // lastId.
  bool first = true;
  uint32_t lastId = 0;
  while (p < streamsEnd) {
    if (streamsEnd - p < kStreamHeadSize) return status::kMementoCorrupt;
    const uint8_t* s = data + p;
    const uint32_t id = Get32(s + kStrId);
    const uint64_t length = Get64(s + kStrLength);
    if (Get32(s + kStrReserved) != 0) return status::kMementoCorrupt;
    if (!first && id <= lastId) return status::kMementoCorrupt;
    p += kStreamHeadSize;
    if (length > streamsEnd - p) return status::kMementoCorrupt;
    rec.streams[id].assign(data + p, data + p + length);
    p += size_t(length);
    first = false;
    lastId = id;
  }
  if (out) *out = std::move(rec);
  return status::kOk;
}

void PutHeader(uint8_t* out, Form form, uint8_t state, uint64_t entryCount, uint64_t entryBytes,
               uint64_t streamBytes) {
  std::memset(out, 0, kHeaderSize);
  Put32(out + kHdrMagic, kMagic);
  Put16(out + kHdrVersion, kVersion);
  out[kHdrForm] = uint8_t(form);
  out[kHdrState] = state;
  Put32(out + kHdrSize, uint32_t(kHeaderSize));
  Put64(out + kHdrEntryCount, entryCount);
  Put64(out + kHdrEntryBytes, entryBytes);
  Put64(out + kHdrStreamBytes, streamBytes);
}

void Serialize(const Record& rec, Form form, std::vector<uint8_t>* out) {
  uint64_t count = 0, entryBytes = 0, streamBytes = 0;
  for (const Entry& e : rec.entries) {
    if (!FormCarries(form, e.kind)) continue;
    ++count;
    entryBytes += EntrySize(e.bytes);
  }
  if (form != Form::Text) {
    for (const auto& [id, bytes] : rec.streams)
      if (!bytes.empty()) streamBytes += StreamSize(bytes.size());
  }
  // The record is appended, so anything already in the vector stays in front of it.
  const size_t base = out->size();
  out->resize(base + kHeaderSize + entryBytes + streamBytes);
  uint8_t* w = out->data() + base;
  PutHeader(w, form, kStateComplete, count, entryBytes, streamBytes);
  w += kHeaderSize;
  for (const Entry& e : rec.entries) {
    if (!FormCarries(form, e.kind)) continue;
    Put64(w + kEntPosition, e.position);
    Put32(w + kEntId, e.id);
    w[kEntKind] = uint8_t(e.kind);
    w[kEntReserved] = 0;
    Put16(w + kEntDepth, e.depth);
    Put32(w + kEntValueBytes, e.bytes);
    w += kEntryHeadSize;
    // The arena's pointer may be null when no value has any bytes, so memcpy is skipped for an
    // empty value.
    if (e.bytes) std::memcpy(w, rec.Value(e), e.bytes);
    w += e.bytes;
  }
  if (form != Form::Text) {
    for (const auto& [id, bytes] : rec.streams) {
      // Must skip the same streams as the sizing loop above, or the writes would not match the
      // space reserved. An empty stream that Parse accepted is therefore lost when the record is
      // written again.
      if (bytes.empty()) continue;
      Put32(w + kStrId, id);
      Put32(w + kStrReserved, 0);
      Put64(w + kStrLength, bytes.size());
      w += kStreamHeadSize;
      std::memcpy(w, bytes.data(), bytes.size());
      w += bytes.size();
    }
  }
}

}  // namespace mementofmt
