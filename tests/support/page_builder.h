#pragma once
// Synthetic SQL Server pages for the image reader's tests, in the format of
// src/image/page_format.h:
//
//   RecordBuilder  one primary record: fixed part, column count and null
//                  bitmap, variable columns (plain or complex), a sparse
//                  vector; any status byte (ghost, forwarded).
//   PageBuilder    a page: header fields, records with their slot array,
//                  optional torn-page protection (the saved bits and one
//                  toggle value written as SQL Server writes them).
//   LayoutReader   a table reader over a column layout list the test builds
//                  (fixed, bit, variable and sparse columns); it records the
//                  layout calls the decoder makes.
//
//   RecordBuilder rec;
//   rec.Fixed<int32_t>(7).Columns(2).Var(Utf16(u"abc"));
//   Bytes page = PageBuilder(42).Add(rec.Build()).Build();
#include <cstdint>
#include <string>
#include <vector>

#include "image/dbpage.h"

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// The UTF-16LE bytes of a text.
Bytes Utf16(std::u16string_view s);

class RecordBuilder {
 public:
  // Appends bytes (a little-endian value) to the fixed part.
  RecordBuilder& FixedBytes(const Bytes& b);
  template <typename T>
  RecordBuilder& Fixed(T v) {
    Bytes b(sizeof(T));
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(uint64_t(v) >> (8 * i));
    return FixedBytes(b);
  }
  RecordBuilder& Columns(uint16_t n);
  RecordBuilder& Null(size_t bit);  // 0-based bit of the null bitmap
  // A variable column; complex sets bit 0x8000 of its end offset.
  RecordBuilder& Var(const Bytes& b, bool complex = false);
  // A sparse vector (kind 5, ids, end offsets from its start, data) as the
  // last, complex variable column.
  RecordBuilder& Sparse(const std::vector<std::pair<uint16_t, Bytes>>& columns);
  RecordBuilder& StatusA(uint8_t a);  // default: primary record with bitmap (0x10), 0x20 when it has variables
  Bytes Build() const;

 private:
  Bytes fixed_;
  uint16_t columns_ = 0;
  std::vector<size_t> nulls_;
  std::vector<std::pair<Bytes, bool>> vars_;
  int statusA_ = -1;
};

class PageBuilder {
 public:
  explicit PageBuilder(uint32_t pageId, uint8_t type = pagefmt::kTypeData, uint16_t fileId = 1);
  // Places a record behind the last one and gives it the next slot.
  PageBuilder& Add(const Bytes& record);
  // Places a record at a given offset (records may then overlap).
  PageBuilder& AddAt(size_t offset, const Bytes& record);
  PageBuilder& Set8(size_t off, uint8_t v);
  PageBuilder& Set16(size_t off, uint16_t v);
  PageBuilder& Set32(size_t off, uint32_t v);
  // Torn-page protection: at Build, the low two bits of the last byte of
  // sectors 1-15 are saved in the torn-bits word and replaced by `toggle`.
  PageBuilder& Torn(uint8_t toggle);
  // Page checksum: at Build, the checksum flag is set and the page's
  // checksum written.
  PageBuilder& Checksummed();
  Bytes Build() const;

 private:
  Bytes page_;
  size_t next_ = pagefmt::kHeaderSize;
  uint16_t slots_ = 0;
  int toggle_ = -1;
  bool checksum_ = false;
};

// The boot page of a database of the given versions.
Bytes BootPage(uint16_t version, uint16_t createVersion);

class LayoutReader : public image::TableReader {
 public:
  LayoutReader() = default;
  ~LayoutReader() override;
  LayoutReader(const LayoutReader&) = delete;
  LayoutReader& operator=(const LayoutReader&) = delete;

  // Columns, appended in list order; nullBit 0 = no null bit. Variable
  // columns get effective offsets -1, -2, ... in list order.
  image::ColumnLayout& AddFixed(std::u16string_view name, uint32_t typeId, int32_t offset,
                                uint32_t length, uint32_t nullBit);
  image::ColumnLayout& AddBit(std::u16string_view name, int32_t offset, uint16_t bitPos,
                              uint32_t nullBit);
  image::ColumnLayout& AddVar(std::u16string_view name, uint32_t typeId, int32_t storedOffset,
                              uint32_t nullBit);
  image::ColumnLayout& AddSparse(std::u16string_view name, uint32_t typeId, uint32_t columnId);
  image::ColumnLayout* Find(std::u16string_view name);
  void SetTableName(std::u16string_view name);

  // The current value of a column as bytes, or as UTF-16 text.
  Bytes Value(std::u16string_view name);
  std::u16string Text(std::u16string_view name);

  image::ColumnLayout* ColumnList() override { return head_; }
  bool HasVariableColumns() const override { return variable_; }
  bool IsSps2003() const override { return sps2003; }
  void ClearColumnValues() override { image::ClearColumnValues(head_); }
  int32_t ReorderKeyColumnsFirst(bool enable) override;
  int32_t KeepStoredColumns(bool enable) override;
  bool AnySiteIsHostHeader() override { return hostHeader; }

  bool sps2003 = false;
  bool hostHeader = false;
  std::vector<std::string> calls;  // "reorder:1", "keep:0", ...

 private:
  image::ColumnLayout& Append(std::u16string_view name);
  image::ColumnLayout* head_ = nullptr;
  image::ColumnLayout** tail_ = &head_;
  uint32_t count_ = 0;
  int32_t varCount_ = 0;
  bool variable_ = false;
};

}  // namespace testsupport
