// Catalog XML entries on arbitrary attribute values: texts of any bytes
// (truncated UTF-8 sequences, entity characters, texts past a row's limit),
// numbers of any kind, set and cleared in any order, then the text written.
//
// Input: byte 0 chooses the element (% 28: one past the table's end too).
// Then commands: an op byte (low two bits: 0 text, 1 clear, 2 int, 3 short;
// bit 2 the pad flag), a position byte, and for a text a length byte
// (times 128 when bit 3 of the op is set, so a text can pass the 16384-byte
// limit) and that many bytes; for a number four bytes.
// fuzz-max-len: 65536
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "browse/catalog_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  browse::CatXmlEntry entry(data[0] % 28);
  size_t at = 1;
  std::string text;
  while (at + 2 <= size) {
    uint8_t op = data[at];
    uint16_t position = data[at + 1];
    at += 2;
    bool pad = op & 4;
    switch (op & 3) {
      case 0: {
        if (at >= size) return 0;
        size_t length = data[at++] * ((op & 8) ? 128u : 1u);
        if (length > size - at) length = size - at;
        text.assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
        entry.SetAttributeString(position, text.c_str());
        break;
      }
      case 1:
        entry.SetAttributeString(position, nullptr);
        break;
      default: {
        if (size - at < 4) return 0;
        int32_t value;
        std::memcpy(&value, data + at, 4);
        at += 4;
        if ((op & 3) == 2)
          entry.SetAttributeInt(position, value, pad);
        else
          entry.SetAttributeShort(position, uint16_t(value), pad);
        break;
      }
    }
  }
  std::string out;
  bool written = entry.Serialize(&out);
  // Every set slot's recorded length is what its value escapes to, and the
  // text holds exactly those lengths beside the tags and the prefixes.
  size_t expected = 0;
  unsigned set = 0;
  for (uint16_t i = 0; i < browse::CatXmlEntry::kSlots; ++i) {
    int32_t state = entry.SlotState(i);
    if (state < 0) continue;
    ++set;
    const std::string& value = entry.SlotValue(i);
    if (uint32_t(state) != browse::CatXmlEscapedLength(value)) std::abort();
    const browse::CatXmlAttribute& a = browse::CatXmlElementTable[entry.Element()].attributes[i];
    if (a.maxLength != browse::kCatNoLimit && value.size() > a.maxLength) std::abort();
    expected += 1 + a.prefixLength + size_t(state) + 1;
  }
  if (set != entry.SetCount()) std::abort();
  if (written) {
    expected += std::strlen(entry.GetTag()) + std::strlen(entry.GetTagEnd());
    if (out.size() != expected) std::abort();
  } else if (!out.empty()) {
    std::abort();
  }
  return 0;
}
