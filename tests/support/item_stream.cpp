/*
 * Writes and reads an object's item stream as a list of engine streams held in memory. Each
 * builder call appends one stream and returns the builder, so calls chain and their order is the
 * stream order. A named part goes through the raw form, which checks nothing and so can also write
 * malformed parts. The reader takes the same layout apart and gives up on the whole list at the
 * first stream it cannot accept.
 */
#include "support/item_stream.h"

#include <cstring>

#include "common/engine/memento.h"
#include "common/engine/records.h"

namespace testsupport {

namespace {

constexpr uint32_t kSpdo = StreamId("SPDO");
constexpr uint32_t kStan = StreamId("STAN");

void PutU16(Bytes& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
}

std::u16string U16Of(const uint8_t* p, size_t bytes) {
  std::u16string s;
  for (size_t i = 0; i + 1 < bytes; i += 2) s.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
  return s;
}

}  // namespace

Bytes MementoTextForm(const std::vector<MementoRow>& rows) {
  memento m(nullptr);
  Bytes out;
  if (BuildMemento(m, rows) != 0) return out;
  // The first call passes 1 and later ones 0; n goes in as the buffer's room and comes back as the
  // bytes filled. They are appended before the status is looked at, so a last piece that comes
  // with a nonzero status is kept.
  for (int first = 1;; first = 0) {
    uint8_t buf[4096];
    uint64_t n = sizeof buf;
    const int32_t st = m.ReadAsStrm(first, buf, &n);
    out.insert(out.end(), buf, buf + n);
    if (st != 0) break;
  }
  return out;
}

Bytes BytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes PatternBytes(size_t n, uint8_t seed) {
  Bytes b(n);
  // With seed 0, bytes 0, 1 and 2 are 0, 131 and 6, and byte 256 is 7, so one 256-byte block
  // differs from the next.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + (i >> 8) * 7 + seed) & 0xFF);
  return b;
}

Bytes PartNameField(std::u16string_view name, std::u16string_view extra) {
  Bytes field;
  PutU16(field, name);
  // The length 1 is needed: a view made from the pointer alone would end at the NUL and add
  // nothing.
  PutU16(field, std::u16string_view(u"\0", 1));
  PutU16(field, extra);
  return field;
}

ItemStreamBuilder& ItemStreamBuilder::Part(std::u16string_view name, const Bytes& data, std::u16string_view extra) {
  const Bytes field = PartNameField(name, extra);
  return RawPart(static_cast<uint32_t>(field.size()), field, data);
}

ItemStreamBuilder& ItemStreamBuilder::RawPart(uint32_t nameLength, const Bytes& field, const Bytes& data,
                                              std::optional<uint64_t> announced) {
  host::Stream s;
  s.id = kSpdo;
  s.data.resize(4);
  std::memcpy(s.data.data(), &nameLength, 4);
  s.data.insert(s.data.end(), field.begin(), field.end());
  s.data.insert(s.data.end(), data.begin(), data.end());
  s.size = announced ? *announced : s.data.size();
  streams_.push_back(std::move(s));
  return *this;
}

ItemStreamBuilder& ItemStreamBuilder::Content(const Bytes& data) {
  host::Stream s;
  s.id = kStan;
  s.data = data;
  s.size = data.size();
  streams_.push_back(std::move(s));
  return *this;
}

std::optional<std::vector<ItemStreamPart>> ReadItemStream(const std::vector<host::Stream>& streams) {
  std::vector<ItemStreamPart> parts;
  for (const host::Stream& s : streams) {
    // A size of 0 counts as not given, and the data's own size is used.
    const uint64_t size = s.size ? s.size : s.data.size();
    if (size != s.data.size()) return std::nullopt;
    ItemStreamPart part;
    if (s.id == kStan) {
      part.content = true;
      part.data = s.data;
      parts.push_back(std::move(part));
      continue;
    }
    if (s.id != kSpdo || s.data.size() < 4) return std::nullopt;
    uint32_t length;
    std::memcpy(&length, s.data.data(), 4);
    if (length > s.data.size() - 4 || length % 2 != 0) return std::nullopt;
    const std::u16string field = U16Of(s.data.data() + 4, length);
    // The first NUL ends the name and later ones stay in the extra: a 6-byte field of a, NUL, b
    // gives name a and extra b.
    const size_t nul = field.find(u'\0');
    if (nul == std::u16string::npos) return std::nullopt;
    part.name = field.substr(0, nul);
    part.extra = field.substr(nul + 1);
    part.data.assign(s.data.begin() + 4 + length, s.data.end());
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace testsupport
