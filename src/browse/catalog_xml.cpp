// The catalog XML entry: setting attributes, the six-bit numbers, escaping
// and the text; and the entry the browse builds for an item.
#include "browse/catalog_xml.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/status.h"
#include "image/fileops.h"
#include "itemfs/v2b_context.h"

namespace browse {
namespace {

// Turns one catalog item into XML text. Attribute values, numbers first being written as decimal
// or six-bit text, all pass through SetAttributeString, which stores the raw text in a slot and
// its escaped length in a parallel state array. Serialize then walks the slots in index order and
// escapes each value as it is written. The element and attribute tables drive limits, encodings
// and tags, so a slot number is also a row number there. BuildCatalogEntry at the end uses this to
// fill the context's catalog text.
const std::string kEmpty;

// The bytes of the UTF-8 sequence that starts with `lead`, as the escaping
// walks the text.
uint32_t SequenceLength(unsigned char lead) {
  // Bytes that cannot lead a sequence (0x80-0xC1, 0xF5 and up) count as one, so malformed text
  // still advances. The continuation bytes are not checked.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

const CatXmlEscapeRow* EscapeOf(char c) {
  // The table ends at a row whose character is 0, so a NUL never matches an entity.
  for (const CatXmlEscapeRow* e = CatXmlEscapeTable; e->character; ++e)
    if (e->character == c) return e;
  return nullptr;
}

char SixBitDigit(uint32_t v) {
  // 0-11 give '.', '/', '0'-'9'; 12-37 give 'A'-'Z'; 38-63 give 'a'-'z'. The digits therefore
  // ascend in ASCII order.
  if (v < 12) return char(v + 46);
  if (v < 38) return char(v + 53);
  return char(v + 59);
}

// Right-aligns the digits of `buffer` in a field of `width` blanks.
void PadLeft(char* buffer, size_t width) {
  size_t n = std::strlen(buffer);
  if (n >= width) return;
  // Moves n + 1 bytes to take the terminator along, so the buffer needs width + 1 bytes.
  std::memmove(buffer + (width - n), buffer, n + 1);
  std::memset(buffer, ' ', width - n);
}

// The longest prefix of `text` of at most `limit` bytes that ends where a
// sequence starts.
size_t CutAtSequence(const char* text, size_t length, size_t limit) {
  size_t at = 0;
  while (at < length) {
    size_t next = at + SequenceLength(static_cast<unsigned char>(text[at]));
    // With limit 4, "abc" followed by a two-byte character is cut to 3 bytes, as the next end
    // would be 5. The caller asks only when length exceeds limit, which keeps the result within
    // the text.
    if (next > limit) break;
    at = next;
  }
  return at;
}

}  // namespace

uint32_t CatXmlMaxAttributeRows() {
  uint32_t rows = 0;
  for (const CatXmlElement& e : CatXmlElementTable)
    if (e.attributeRows > rows) rows = e.attributeRows;
  return rows;
}

// Writes the lowest six bits first: 100 is 36 + 1 * 64 and becomes "Y/". The buffer needs 7 bytes.
char* CatEncodeUInt32(uint32_t value, char* buffer, bool pad) {
  if (!buffer) return nullptr;
  size_t n = 0;
  if (value == 0) {
    buffer[n++] = '.';
  } else {
    int32_t v = static_cast<int32_t>(value);
    // The cap of 6 digits ends the loop for negative values, whose shift settles at -1; -1 itself
    // becomes "zzzzzz". Six digits cover 36 bits, so no bit of the value is lost.
    while (v != 0 && n < 6) {
      buffer[n++] = SixBitDigit(uint32_t(v) & 63u);
      v >>= 6;  // signed: a negative value never reaches 0
    }
  }
  buffer[n] = 0;
  if (pad) PadLeft(buffer, 6);
  return buffer;
}

char* CatEncodeUInt16(uint16_t value, char* buffer, bool pad) {
  if (!buffer) return nullptr;
  size_t n = 0;
  if (value == 0) {
    buffer[n++] = '.';
  } else {
    uint32_t v = value;
    // Three digits hold 18 bits, enough for any 16-bit value: 65535 becomes "zzD". The buffer
    // needs 4 bytes.
    while (v != 0 && n < 3) {
      buffer[n++] = SixBitDigit(v & 63u);
      v >>= 6;
    }
  }
  buffer[n] = 0;
  if (pad) PadLeft(buffer, 3);
  return buffer;
}

uint32_t CatXmlEscapedLength(std::string_view text) {
  uint32_t length = 0;
  size_t at = 0;
  while (at < text.size()) {
    if (const CatXmlEscapeRow* e = EscapeOf(text[at])) {
      length += e->entityLength;
      ++at;
      continue;
    }
    size_t n = SequenceLength(static_cast<unsigned char>(text[at]));
    // A sequence cut off by the end of the text counts only the bytes present. CatXmlEscape clamps
    // the same way, and the two must agree because this length sizes its buffer.
    if (n > text.size() - at) n = text.size() - at;
    length += uint32_t(n);
    at += n;
  }
  return length;
}

// The budget counts source characters, not output bytes; an entity or a multi-byte sequence costs
// one. With a null buffer the result comes from new[] and the caller must delete[] it; a supplied
// buffer must hold the escaped text and its terminator.
char* CatXmlEscape(std::string_view text, char* buffer, uint32_t budget) {
  if (!buffer) buffer = new char[size_t(CatXmlEscapedLength(text)) + 1];
  char* out = buffer;
  size_t at = 0;
  while (at < text.size() && budget > 0) {
    --budget;
    if (const CatXmlEscapeRow* e = EscapeOf(text[at])) {
      std::memcpy(out, e->entity, e->entityLength);
      out += e->entityLength;
      ++at;
      continue;
    }
    size_t n = SequenceLength(static_cast<unsigned char>(text[at]));
    if (n > text.size() - at) n = text.size() - at;
    std::memcpy(out, text.data() + at, n);
    out += n;
    at += n;
  }
  *out = 0;
  return buffer;
}

void CatXmlAppendEscaped(std::string* out, std::string_view text, int32_t escapedLength) {
  uint32_t length = escapedLength < 0 ? CatXmlEscapedLength(text) : uint32_t(escapedLength);
  // Every character yields at least one byte, so a budget of the escaped length is enough to reach
  // the end of the text.
  std::unique_ptr<char[]> escaped(CatXmlEscape(text, nullptr, length + 1));
  out->append(escaped.get());
}

CatXmlEntry::CatXmlEntry(uint32_t element, uint16_t attribute1) : element_(element) {
  std::memset(number_, 0, sizeof number_);
  Reset();
  if (attribute1 != 0) SetAttributeShort(1, attribute1, false);
}

CatXmlEntry::~CatXmlEntry() = default;

void CatXmlEntry::Reset() {
  slotCount_ = CatXmlMaxAttributeRows();
  if (slotCount_ > kSlots) slotCount_ = kSlots;
  for (uint32_t i = 0; i < kSlots; ++i) {
    // -1 marks an unset slot; 0 or more is the escaped length of its value, so an empty string
    // still counts as set.
    state_[i] = -1;
    value_[i].clear();
  }
  setCount_ = 0;
}

const CatXmlElement* CatXmlEntry::Row() const {
  // Element 0 and rows without attributes are refused, which makes the setters and Serialize
  // return false.
  if (element_ == 0 || element_ >= kCatElementRows) return nullptr;
  const CatXmlElement* row = &CatXmlElementTable[element_];
  return row->attributes ? row : nullptr;
}

const std::string& CatXmlEntry::SlotValue(uint16_t index) const { return index < kSlots ? value_[index] : kEmpty; }

const char* CatXmlEntry::GetTag() const {
  const CatXmlElement* row = Row();
  if (!row) return "";
  // The open tag is used only when a child flag is set and no attribute is; otherwise the item tag
  // leaves room for attributes.
  return (childFlag1_ || childFlag2_) && setCount_ == 0 ? row->openTag : row->itemTag;
}

const char* CatXmlEntry::GetTagEnd() const { return childFlag1_ || childFlag2_ ? ">" : "/>"; }

const CatXmlAttribute* CatXmlEntry::CountingRow(uint16_t index) const {
  const CatXmlElement* row = Row();
  if (!row || index >= row->attributeRows) return nullptr;
  const CatXmlAttribute* a = &row->attributes[index];
  // A row whose own index differs from its position gives null; the number setters then skip the
  // range check and write decimal.
  return a->index == index ? a : nullptr;
}

bool CatXmlEntry::SetAttributeString(uint16_t index, const char* text) {
  const CatXmlElement* row = Row();
  // The last attribute row of an element cannot be set.
  if (!row || index >= slotCount_ || index + 1u >= row->attributeRows) return false;
  if (!text) {
    // setCount_ changes only when a slot goes between set and unset, since Serialize relies on it
    // to know when to stop.
    if (state_[index] >= 0) --setCount_;
    state_[index] = -1;
    value_[index].clear();
    return true;
  }
  const CatXmlAttribute& a = row->attributes[index];
  size_t length = std::strlen(text);
  // The limit applies to the raw bytes; escaping may make the written value longer.
  if (a.maxLength != kCatNoLimit && length > a.maxLength) length = CutAtSequence(text, length, a.maxLength);
  value_[index].assign(text, length);
  if (state_[index] < 0) ++setCount_;
  state_[index] = int32_t(CatXmlEscapedLength(value_[index]));
  return true;
}

bool CatXmlEntry::SetAttributeInt(uint16_t index, int32_t value, bool pad) {
  const CatXmlAttribute* a = CountingRow(index);
  if (a) {
    bool inRange = true;
    switch (a->kind) {
      case kCatKindInt8: inRange = value >= -128 && value <= 127; break;
      case kCatKindUInt8: inRange = value >= 0 && value <= 255; break;
      case kCatKindInt16: inRange = value >= -32768 && value <= 32767; break;
      case kCatKindUInt16: inRange = value >= 0 && value <= 65535; break;
      default: break;
    }
    // A refused number leaves the slot with its earlier value.
    if (!inRange) {
      SetError(kCatErrorRange);
      return false;
    }
  }
  if (a && a->encoding == kCatSixBit)
    CatEncodeUInt32(uint32_t(value), number_, pad);
  else
    std::snprintf(number_, sizeof number_, "%d", value);
  return SetAttributeString(index, number_);
}

bool CatXmlEntry::SetAttributeShort(uint16_t index, uint16_t value, bool pad) {
  const CatXmlAttribute* a = CountingRow(index);
  if (a && ((a->kind == kCatKindInt8 && value > 127) || (a->kind == kCatKindUInt8 && value > 255))) {
    SetError(kCatErrorRange);
    return false;
  }
  if (a && a->encoding == kCatSixBit)
    CatEncodeUInt16(value, number_, pad);
  else
    std::snprintf(number_, sizeof number_, "%d", int(value));
  return SetAttributeString(index, number_);
}

bool CatXmlEntry::Serialize(std::string* out) const {
  const CatXmlElement* row = Row();
  if (!row || !out) return false;
  out->append(GetTag());
  uint32_t remaining = setCount_;
  for (uint32_t slot = 0; slot < slotCount_ && remaining > 0; ++slot) {
    if (state_[slot] < 0) continue;
    --remaining;
    const CatXmlAttribute& a = row->attributes[slot];
    out->push_back(' ');
    // Only the closing quote is added below, so the prefix has to bring the name, the equals sign
    // and the opening quote.
    out->append(a.prefix, a.prefixLength);
    CatXmlAppendEscaped(out, value_[slot], state_[slot]);
    out->push_back('"');
  }
  out->append(GetTagEnd());
  return true;
}

uint32_t CatObjectSubType(uint16_t serverTemplate, uint32_t baseType) {
  struct Code {
    uint16_t serverTemplate;
    uint32_t code;
  };
  static constexpr Code kCodes[] = {
      {103, 83}, {104, 77}, {105, 79}, {106, 69}, {107, 71}, {108, 81}, {109, 67}, {1100, 85}, {433, 0},
  };
  // The table wins over the base type: template 433 gives 0 even with base type 1, where an
  // unlisted template gives 61.
  for (const Code& c : kCodes)
    if (c.serverTemplate == serverTemplate) return c.code;
  if (baseType == 1) return 61;
  if (baseType == 0) return 63;
  return 0;
}

}  // namespace browse

namespace image {

int32_t FileOps::BuildCatalogEntry(itemfs::V2BContext* ctx) {
  if (!ctx || !ctx->catalogText) return status::kImagePageFailure;
  std::string* text = ctx->catalogText;
  // Cleared before the work starts, so a failure leaves empty text and not that of the previous
  // item.
  text->clear();
  try {
    browse::CatXmlEntry entry(browse::kCatElementFileHeader);
    constexpr int32_t kItemObjectType = 5;
    entry.SetAttributeInt(browse::kCatAttrObjectType, kItemObjectType, false);
    // Code 0 means no subtype, and the attribute is then left out.
    if (uint32_t code = browse::CatObjectSubType(ctx->findListTemplate, ctx->findListBaseType))
      entry.SetAttributeInt(browse::kCatAttrObjectSubType, int32_t(code), false);
    std::string out;
    if (!entry.Serialize(&out)) return status::kImagePageFailure;
    *text = std::move(out);
    return status::kOk;
  } catch (const std::bad_alloc&) {
    text->clear();
    return status::kOutOfMemory;
  }
}

}  // namespace image
