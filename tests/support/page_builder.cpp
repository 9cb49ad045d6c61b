/*
 * Assembles test input as raw bytes, along with a column list for the decoder to run over. Record
 * parts are gathered by chained calls and laid out only when the record is built, because the end
 * offsets depend on everything before them. A page works the other way: header fields and records
 * go straight into its buffer, and only the torn bits and checksum wait for the build, which
 * applies them to a copy. The layout reader owns a linked list of column nodes, hands out
 * references into it for further adjustment, and frees it when destroyed.
 */
#include "support/page_builder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/sqltypes.h"

namespace testsupport {

using namespace pagefmt;

Bytes Utf16(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  return b;
}

namespace {
void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
}  // namespace

// ---- records --------------------------------------------------------------------

RecordBuilder& RecordBuilder::FixedBytes(const Bytes& b) {
  fixed_.insert(fixed_.end(), b.begin(), b.end());
  return *this;
}
RecordBuilder& RecordBuilder::Columns(uint16_t n) {
  columns_ = n;
  return *this;
}
RecordBuilder& RecordBuilder::Null(size_t bit) {
  nulls_.push_back(bit);
  return *this;
}
RecordBuilder& RecordBuilder::Var(const Bytes& b, bool complex) {
  vars_.emplace_back(b, complex);
  return *this;
}
RecordBuilder& RecordBuilder::Sparse(const std::vector<std::pair<uint16_t, Bytes>>& columns) {
  Bytes v;
  Put16(v, kComplexSparseVector);
  Put16(v, static_cast<uint16_t>(columns.size()));
  for (const auto& [id, data] : columns) Put16(v, id);
  // Ends count from the start of the vector, so the first data byte lies behind the ids and the
  // end array. With two columns of 4 and 6 bytes, v holds 8 bytes here, end starts at 12, and the
  // stored ends are 16 and 22.
  size_t end = v.size() + 2 * columns.size();
  for (const auto& [id, data] : columns) Put16(v, static_cast<uint16_t>(end += data.size()));
  for (const auto& [id, data] : columns) v.insert(v.end(), data.begin(), data.end());
  return Var(v, true);
}
RecordBuilder& RecordBuilder::StatusA(uint8_t a) {
  statusA_ = a;
  return *this;
}

Bytes RecordBuilder::Build() const {
  Bytes r;
  uint8_t a = kRecHasNullBitmap | (vars_.empty() ? 0 : kRecHasVarColumns);
  // A status set by the test replaces the whole computed byte, while the variable section below
  // still depends on vars_ alone.
  r.push_back(statusA_ >= 0 ? static_cast<uint8_t>(statusA_) : a);
  r.push_back(0);
  Put16(r, static_cast<uint16_t>(kRecFixedStart + fixed_.size()));
  r.insert(r.end(), fixed_.begin(), fixed_.end());
  Put16(r, columns_);
  Bytes bitmap(NullBitmapBytes(columns_), 0);
  for (size_t bit : nulls_) {
    // Bit 9 becomes mask 0x02 in byte 1. A bit beyond the bitmap that Columns() sized is dropped.
    if (bit / 8 < bitmap.size()) bitmap[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  r.insert(r.end(), bitmap.begin(), bitmap.end());
  if (vars_.empty()) return r;
  Put16(r, static_cast<uint16_t>(vars_.size()));
  // The variable count is already in r, so only the end array still has to be added. If r holds 13
  // bytes and the values take 3 and 5, end starts at 17 and the stored ends are 20 and 25.
  size_t end = r.size() + 2 * vars_.size();
  for (const auto& [data, complex] : vars_) {
    end += data.size();
    // The complex bit goes into the stored word only; end itself stays a plain running sum for the
    // next column.
    Put16(r, static_cast<uint16_t>(end | (complex ? kComplexBit : 0)));
  }
  for (const auto& [data, complex] : vars_) r.insert(r.end(), data.begin(), data.end());
  return r;
}

// ---- pages ----------------------------------------------------------------------

PageBuilder::PageBuilder(uint32_t pageId, uint8_t type, uint16_t fileId) : page_(kPageSize, 0) {
  Set8(kOffHeaderVersion, kHeaderVersion);
  Set8(kOffType, type);
  Set32(kOffPageId, pageId);
  Set16(kOffFileId, fileId);
}

PageBuilder& PageBuilder::Add(const Bytes& record) {
  AddAt(next_, record);
  next_ += record.size();
  return *this;
}

// The copy is unchecked, so offset plus record size must stay within the page. next_ does not
// move, so a later Add() may write over a record placed here.
PageBuilder& PageBuilder::AddAt(size_t offset, const Bytes& record) {
  std::copy(record.begin(), record.end(), page_.begin() + static_cast<ptrdiff_t>(offset));
  // The slot is located with the count before it is raised, so the first record gets slot 0.
  Set16(SlotPos(slots_), static_cast<uint16_t>(offset));
  Set16(kOffSlotCount, ++slots_);
  return *this;
}

PageBuilder& PageBuilder::Set8(size_t off, uint8_t v) {
  page_.at(off) = v;
  return *this;
}
PageBuilder& PageBuilder::Set16(size_t off, uint16_t v) {
  Store(page_.data(), page_.size(), off, v);
  return *this;
}
PageBuilder& PageBuilder::Set32(size_t off, uint32_t v) {
  Store(page_.data(), page_.size(), off, v);
  return *this;
}
PageBuilder& PageBuilder::Torn(uint8_t toggle) {
  // The mask keeps the value in 0 to 3, so it can't be mistaken for the -1 that means no
  // protection.
  toggle_ = toggle & 3;
  return *this;
}

PageBuilder& PageBuilder::Checksummed() {
  checksum_ = true;
  return *this;
}

Bytes PageBuilder::Build() const {
  Bytes p = page_;
  if (toggle_ >= 0) {
    uint32_t torn = static_cast<uint32_t>(toggle_);
    for (size_t k = 1; k < kSectorCount; ++k) {
      uint8_t& b = p[SectorToggleByte(k)];
      // Bits 0-1 of the word hold the toggle itself and sector k's saved bits go to 2k and 2k+1.
      // With toggle 2 and a last byte of 0x07 in sector 3, 0xC0 is added to the word and the byte
      // becomes 0x06.
      torn |= uint32_t(b & 3) << (2 * k);
      b = static_cast<uint8_t>((b & ~3u) | static_cast<unsigned>(toggle_));
    }
    Store(p.data(), p.size(), kOffTornBits, torn);
    Store(p.data(), p.size(), kOffFlags, static_cast<uint16_t>(Get<uint16_t>(p.data(), p.size(), kOffFlags) | kFlagTornPage));
  }
  if (checksum_) {
    // The flag goes in before the sum is taken, so that PageChecksum sees the page with its final
    // flags and any torn-page changes.
    Store(p.data(), p.size(), kOffFlags, static_cast<uint16_t>(Get<uint16_t>(p.data(), p.size(), kOffFlags) | kFlagChecksum));
    Store(p.data(), p.size(), kOffChecksum, PageChecksum(p.data()));
  }
  return p;
}

Bytes BootPage(uint16_t version, uint16_t createVersion) {
  PageBuilder b(kBootPageId, kTypeBoot);
  b.Set16(kOffDbVersion, version).Set16(kOffDbCreateVersion, createVersion);
  return b.Build();
}

// ---- layouts --------------------------------------------------------------------

LayoutReader::~LayoutReader() {
  // The value pieces are reached through the nodes, so they are freed while the list is still
  // whole.
  image::FreeValuePieces(head_);
  while (head_) {
    image::ColumnLayout* next = head_->next;
    delete head_;
    head_ = next;
  }
}

image::ColumnLayout& LayoutReader::Append(std::u16string_view name) {
  auto* c = new image::ColumnLayout();
  c->columnName = name;
  c->columnId = c->order = ++count_;
  *tail_ = c;
  // tail_ points at the last node's next field, or at head_ while the list is empty, so appending
  // needs no special first case.
  tail_ = &c->next;
  return *c;
}

image::ColumnLayout& LayoutReader::AddFixed(std::u16string_view name, uint32_t typeId, int32_t offset,
                                            uint32_t length, uint32_t nullBit) {
  image::ColumnLayout& c = Append(name);
  c.typeId = c.type = typeId;
  c.inRowOffset = c.storedOffset = offset;
  c.length = length;
  c.nullable = nullBit;
  return c;
}

image::ColumnLayout& LayoutReader::AddBit(std::u16string_view name, int32_t offset, uint16_t bitPos,
                                          uint32_t nullBit) {
  image::ColumnLayout& c = AddFixed(name, sqltype::kBit, offset, 1, nullBit);
  c.leafBitPosition = bitPos;
  return c;
}

image::ColumnLayout& LayoutReader::AddVar(std::u16string_view name, uint32_t typeId, int32_t storedOffset,
                                          uint32_t nullBit) {
  image::ColumnLayout& c = Append(name);
  c.typeId = c.type = typeId;
  // Counts down from 0, giving -1 to the first variable column and -2 to the second, whatever
  // storedOffset says.
  c.inRowOffset = --varCount_;
  c.storedOffset = storedOffset;
  c.nullable = nullBit;
  variable_ = true;
  return c;
}

image::ColumnLayout& LayoutReader::AddSparse(std::u16string_view name, uint32_t typeId, uint32_t columnId) {
  image::ColumnLayout& c = Append(name);
  c.typeId = c.type = typeId;
  // Replaces the running number from Append(); order keeps it. variable_ is left alone, so sparse
  // columns by themselves don't make HasVariableColumns() true.
  c.columnId = columnId;
  c.sparse = 1;
  return c;
}

void LayoutReader::SetTableName(std::u16string_view name) {
  for (image::ColumnLayout* c = head_; c; c = c->next) {
    c->tableName = name;
  }
}

image::ColumnLayout* LayoutReader::Find(std::u16string_view name) {
  for (image::ColumnLayout* c = head_; c; c = c->next) {
    if (c->columnName.view() == name) return c;
  }
  return nullptr;
}

// An unknown name and a value of length zero both give empty bytes; use Find() to tell them apart.
Bytes LayoutReader::Value(std::u16string_view name) {
  image::ColumnLayout* found = Find(name);
  if (!found) return {};
  const image::ColumnLayout& c = image::RowValue(*found);
  return Bytes(c.value.data(), c.value.data() + image::StoredLength(c));
}

std::u16string LayoutReader::Text(std::u16string_view name) {
  Bytes b = Value(name);
  std::u16string s;
  // Joins low byte and high byte, so 41 00 becomes 0x0041; an odd last byte is ignored.
  for (size_t i = 0; i + 1 < b.size(); i += 2) s.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
  return s;
}

// Only logs the call and reports 0; the list keeps its order.
int32_t LayoutReader::ReorderKeyColumnsFirst(bool enable) {
  calls.push_back(std::string("reorder:") + (enable ? "1" : "0"));
  return 0;
}

int32_t LayoutReader::KeepStoredColumns(bool enable) {
  calls.push_back(std::string("keep:") + (enable ? "1" : "0"));
  return 0;
}

}  // namespace testsupport
