#pragma once
// Catalog XML entries: the one-element XML text that the browse hands the
// engine beside each descriptor block, classifying the item for the engine's
// catalog.
//
// The vocabulary is constant data (catalog_xml_tables.cpp): 27 element rows
// indexed by element id (rows 0 and 26 empty, marking the ends), each naming
// one of eleven attribute tables. An attribute is addressed by its position in
// its element's table; a row's value kind gives a range check, its encoding
// decimal or the compact six-bit form, its maximum length a cut.
//
// The text of an entry:
//   <ET OT="5" OST="77"/>
//   ^item tag, then every set attribute in table position order, its value
//   XML-escaped, then "/>" (">" for an element written open, with children).
#include <cstdint>
#include <string>
#include <string_view>

namespace itemfs {
struct V2BContext;
}

namespace browse {

// Value kinds with a range; the other kinds (0 texts, 5, 6, 7, 8, 11) carry
// no range check.
constexpr uint32_t kCatKindInt8 = 1;
constexpr uint32_t kCatKindUInt8 = 2;
constexpr uint32_t kCatKindInt16 = 3;
constexpr uint32_t kCatKindUInt16 = 4;
constexpr uint32_t kCatKindCode = 6;
constexpr uint32_t kCatKindWide = 8;
// Text encodings of a number.
constexpr uint32_t kCatDecimal = 3;
constexpr uint32_t kCatSixBit = 6;
// A row's maximum length when it has none.
constexpr uint32_t kCatNoLimit = 0xFFFFFFFEu;
// The name, index and kind of a table's terminating row.
constexpr uint32_t kCatEndRow = 0xFFFFFFFFu;
// The entry's error code for a value out of its kind's range.
constexpr uint32_t kCatErrorRange = 3;

// The longest attribute prefix (name, '=' and '"') with its NUL.
constexpr size_t kCatPrefixBytes = 32;

struct CatXmlAttribute {
  const char* name;  // null in the terminating row
  uint32_t nameLength;
  char prefix[kCatPrefixBytes];  // name "=\""
  uint32_t prefixLength;         // nameLength + 2
  uint32_t index;                // the row's own index
  uint32_t kind;
  uint32_t encoding;
  uint32_t maxLength;  // bytes; kCatNoLimit
};

struct CatXmlElement {
  uint32_t id;      // equal to its index
  uint32_t parent;  // 0: top level
  const char* name;
  uint32_t nameLength;
  const char* openTag;   // "<" name
  const char* closeTag;  // "</" name ">"
  const char* itemTag;
  const CatXmlAttribute* attributes;
  uint32_t attributeRows;  // including the terminating row
  uint8_t flags[4];        // classify the row only
};

struct CatXmlEscapeRow {
  char character;  // 0 in the end row
  const char* entity;
  uint32_t entityLength;
};

constexpr uint32_t kCatElementRows = 27;
// The elements the browse uses.
constexpr uint32_t kCatElementFileHeader = 3;  // CatFH, written "<ET"
// Positions in the file-header table.
constexpr uint16_t kCatAttrObjectType = 3;     // OT
constexpr uint16_t kCatAttrObjectSubType = 4;  // OST

extern const CatXmlElement CatXmlElementTable[kCatElementRows];
extern const CatXmlEscapeRow CatXmlEscapeTable[6];
// The largest attribute-row count of any element (91): every entry's slot count.
uint32_t CatXmlMaxAttributeRows();

// One element being built.
class CatXmlEntry {
 public:
  static constexpr uint32_t kSlots = 91;
  // `attribute1` non-zero: attribute 1 is set to it (SetAttributeShort, no padding).
  explicit CatXmlEntry(uint32_t element, uint16_t attribute1 = 0);
  virtual ~CatXmlEntry();
  CatXmlEntry(const CatXmlEntry&) = delete;
  CatXmlEntry& operator=(const CatXmlEntry&) = delete;

  // The open tag when a child flag is set and no attribute is; otherwise the
  // item tag.
  virtual const char* GetTag() const;
  // "/>" without children, ">" with.
  virtual const char* GetTagEnd() const;

  // Every slot unset and empty.
  void Reset();
  // Null `text`: the slot becomes unset. A text longer than the row's limit
  // keeps its first bytes up to the limit, cut where a UTF-8 sequence starts.
  // False when `index` is not an attribute of the element. May throw
  // std::bad_alloc.
  bool SetAttributeString(uint16_t index, const char* text);
  // Range-checked by the row's kind (error code kCatErrorRange and false when
  // outside, the slot unchanged), formatted six-bit or decimal by its encoding.
  bool SetAttributeInt(uint16_t index, int32_t value, bool pad);
  bool SetAttributeShort(uint16_t index, uint16_t value, bool pad);
  void SetError(uint32_t code) { error_ = code; }
  // Appends the element's text; false (nothing appended) for an element
  // without a row. May throw std::bad_alloc.
  bool Serialize(std::string* out) const;

  uint32_t Element() const { return element_; }
  uint32_t ErrorCode() const { return error_; }
  uint16_t SetCount() const { return setCount_; }
  uint32_t SlotCount() const { return slotCount_; }
  // -1 unset, else the escaped length of the value.
  int32_t SlotState(uint16_t index) const { return index < kSlots ? state_[index] : -1; }
  const std::string& SlotValue(uint16_t index) const;

 protected:
  // Set by an element written with children; nothing here sets them.
  uint32_t childFlag1_ = 0;
  uint32_t childFlag2_ = 0;

 private:
  // The attribute row at `index` when it counts for kinds and encodings:
  // within the element's rows and its own index equal to the position.
  const CatXmlAttribute* CountingRow(uint16_t index) const;
  const CatXmlElement* Row() const;

  uint32_t element_;
  int32_t state_[kSlots];
  std::string value_[kSlots];
  uint32_t slotCount_ = 0;
  uint16_t setCount_ = 0;
  uint32_t error_ = 0;
  char number_[64];
};

// Six-bit text of a value ('.', '/', '0'-'9', 'A'-'Z', 'a'-'z'), lowest
// digit first; `buffer` holds at least 7 bytes. The 32-bit form shifts as a
// signed number (a negative value stops at six digits) and pads to six, the
// 16-bit form to three. A null buffer answers null.
char* CatEncodeUInt32(uint32_t value, char* buffer, bool pad);
char* CatEncodeUInt16(uint16_t value, char* buffer, bool pad);

// The length of `text` with the five XML entities in place of their
// characters, walked by UTF-8 sequences.
uint32_t CatXmlEscapedLength(std::string_view text);
// Escapes at most `budget` input sequences of `text` into `buffer` (which
// holds CatXmlEscapedLength + 1 bytes), or into a new[] buffer when null;
// NUL-terminated. A sequence cut by the end of the text is copied as far as
// the text goes.
char* CatXmlEscape(std::string_view text, char* buffer, uint32_t budget);
// Appends `text` escaped; a negative `escapedLength` is computed first.
void CatXmlAppendEscaped(std::string* out, std::string_view text, int32_t escapedLength);

// The OST code of a list's items by its server template and base type; 0: none.
uint32_t CatObjectSubType(uint16_t serverTemplate, uint32_t baseType);

}  // namespace browse
