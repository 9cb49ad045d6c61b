#pragma once
// The image reader's side of the column layout record. The record itself,
// `ColumnLayout`, is the SQL client's (sqlclient/sqlrecords.h): one
// definition for the layouts read from SQL Server, recorded in the catalog
// memento and derived from an image's own catalogue. The row decoder fills
// its value fields for the current row:
//
//   value         the value's bytes in SQL Server's storage form
//   length        for a variable-length column the length of the current
//                 value (0 when absent or NULL); the declared length otherwise
//   isNull        1 when the current row's value is NULL
//   readerWords   [0] value kind: 255 bytes copied from the row, 0 a text
//                 pointer, 1 a row-overflow pointer, 4 an in-row large-value
//                 root; [1] stored length: how many bytes of `value` hold the
//                 current value (what a plain read hands out)
//   valueState    the large-value root, 20 bytes:
//                   0 u64 value id | 8 u32 size | 12 u32 page | 16 u16 file
//                   | 18 u16 slot
//   pieces        the further locations of a large value, in order; made and
//                 freed by the row decoder (new/delete, as
//                 sqlclient::FreeValueChain frees them)
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sqlclient/sqlrecords.h"

namespace image {

using sqlclient::ColumnLayout;
using sqlclient::kColumnValueBytes;
using sqlclient::kValueStateBytes;
using sqlclient::ValuePiece;

// Value kinds (readerWords[0]).
constexpr uint32_t kValueTextPointer = 0;
constexpr uint32_t kValueRowOverflow = 1;
constexpr uint32_t kValueInRowRoot = 4;
constexpr uint32_t kValueLargeRoot = 5;  // a root of node type 5 whose bytes the record holds
constexpr uint32_t kValueInRow = 255;

// The current row's value of a column. Every reader of a column's value
// fields (value, isNull, the length of a variable-length column, the value
// kind and stored length, the large-value root and its pieces) takes the
// record through this accessor: the row decoder fills those fields when they
// are first read for a row. The layout fields (names, type, offsets) read as
// they are.
inline const ColumnLayout& RowValue(const ColumnLayout& c) {
  sqlclient::RowValueSource* source = c.link.source;
  // A record is made with new and never const: its value fields are the
  // decoder's to fill.
  if (source && c.link.row != source->row) source->FillColumn(const_cast<ColumnLayout&>(c));
  return c;
}
// Fills the value fields of every column of a list, as RowValue does for
// one (before a list is copied).
inline void FillRowValues(ColumnLayout* list) {
  for (; list; list = list->next) RowValue(*list);
}

inline uint32_t ValueKind(const ColumnLayout& c) { return RowValue(c).readerWords[0]; }
inline uint32_t StoredLength(const ColumnLayout& c) { return RowValue(c).readerWords[1]; }
inline void SetValueKind(ColumnLayout& c, uint32_t kind) { c.readerWords[0] = kind; }
inline void SetStoredLength(ColumnLayout& c, uint32_t n) { c.readerWords[1] = n; }

// Where a large value's root is (valueState).
struct LargeValueRoot {
  uint64_t valueId = 0;
  uint32_t size = 0;
  uint32_t pageId = 0;  // 0: no root
  uint16_t fileId = 0;
  uint16_t slot = 0;
};
constexpr size_t kStateOffValueId = 0;
constexpr size_t kStateOffSize = 8;
constexpr size_t kStateOffPage = 12;
constexpr size_t kStateOffFile = 16;
constexpr size_t kStateOffSlot = 18;
static_assert(kStateOffSlot + 2 == kValueStateBytes);

inline LargeValueRoot GetLargeValueRoot(const ColumnLayout& column) {
  const ColumnLayout& c = RowValue(column);
  LargeValueRoot r;
  std::memcpy(&r.valueId, c.valueState + kStateOffValueId, 8);
  std::memcpy(&r.size, c.valueState + kStateOffSize, 4);
  std::memcpy(&r.pageId, c.valueState + kStateOffPage, 4);
  std::memcpy(&r.fileId, c.valueState + kStateOffFile, 2);
  std::memcpy(&r.slot, c.valueState + kStateOffSlot, 2);
  return r;
}
inline void SetLargeValueRoot(ColumnLayout& c, const LargeValueRoot& r) {
  std::memcpy(c.valueState + kStateOffValueId, &r.valueId, 8);
  std::memcpy(c.valueState + kStateOffSize, &r.size, 4);
  std::memcpy(c.valueState + kStateOffPage, &r.pageId, 4);
  std::memcpy(c.valueState + kStateOffFile, &r.fileId, 2);
  std::memcpy(c.valueState + kStateOffSlot, &r.slot, 2);
}

// Clears the current value of one column: the bytes that hold it (so the
// whole buffer reads as zeros again, at the cost of what the value held) and
// its value state. The piece chain is left to FreeValuePieces.
using sqlclient::ClearColumnValue;
inline void ClearColumnValues(ColumnLayout* list) {
  for (; list; list = list->next) ClearColumnValue(*list);
}

// Frees the piece chains of every column of a list.
inline void FreeValuePieces(ColumnLayout* list) {
  for (; list; list = list->next) list->pieces = sqlclient::FreeValueChain(list->pieces);
}

}  // namespace image
