#pragma once
// A table reader over a fixed list of column layouts, for the page
// decoder's benchmark and fuzz target: each column as the table's layout
// gives it (offsets in the record, null bit, bit position).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/dbpage.h"

namespace benchsupport {

struct ColumnSpec {
  std::u16string name;
  uint32_t type;
  int32_t inRowOffset, storedOffset;
  uint32_t length, nullBit;
  uint16_t bitPosition;
  uint32_t columnId;
};

class ColumnListReader : public image::TableReader {
 public:
  // Columns in list order (their order 1, 2, ...); the first is the key when
  // `firstIsKey`.
  ColumnListReader(const std::vector<ColumnSpec>& columns, bool firstIsKey, bool anySiteIsHostHeader)
      : anySiteIsHostHeader_(anySiteIsHostHeader) {
    image::ColumnLayout** tail = &head_;
    uint32_t order = 0;
    for (const ColumnSpec& c : columns) {
      auto* l = new image::ColumnLayout();
      l->columnName = c.name;
      l->typeId = l->type = c.type;
      l->inRowOffset = c.inRowOffset;
      l->storedOffset = c.storedOffset;
      l->length = c.length;
      l->nullable = c.nullBit;
      l->leafBitPosition = c.bitPosition;
      l->columnId = c.columnId;
      l->order = ++order;
      l->keyIndex = firstIsKey && order == 1;
      *tail = l;
      tail = &l->next;
    }
  }
  ~ColumnListReader() override {
    image::FreeValuePieces(head_);
    while (head_) {
      image::ColumnLayout* next = head_->next;
      delete head_;
      head_ = next;
    }
  }
  ColumnListReader(const ColumnListReader&) = delete;
  ColumnListReader& operator=(const ColumnListReader&) = delete;

  image::ColumnLayout* ColumnList() override { return head_; }
  bool HasVariableColumns() const override { return true; }
  bool IsSps2003() const override { return false; }
  void ClearColumnValues() override { image::ClearColumnValues(head_); }
  int32_t ReorderKeyColumnsFirst(bool) override { return 0; }
  int32_t KeepStoredColumns(bool) override { return 0; }
  bool AnySiteIsHostHeader() override { return anySiteIsHostHeader_; }

 private:
  image::ColumnLayout* head_ = nullptr;
  bool anySiteIsHostHeader_;
};

}  // namespace benchsupport
