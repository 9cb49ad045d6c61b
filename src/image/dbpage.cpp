#include "image/dbpage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/engine/nistrel.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"

namespace image {

namespace {

using namespace pagefmt;

constexpr const char* kSource = "image\\DbPage";

// Column types whose values are variable-length.
bool IsVariableType(uint32_t typeId) {
  switch (typeId) {
    case sqltype::kImage: case sqltype::kText: case sqltype::kSqlVariant: case sqltype::kNText:
    case sqltype::kVarBinary: case sqltype::kVarChar: case sqltype::kNVarChar:
      return true;
    default:
      return false;
  }
}

bool NameStartsWith(const ColumnLayout& c, wview prefix) {
  size_t n = text::LengthBounded(c.columnName, sqlclient::kTextChars);
  return n >= prefix.size() && wview(c.columnName, prefix.size()) == prefix;
}

bool TableNameIs(const ColumnLayout& c, wview name) {
  return wview(c.tableName, text::LengthBounded(c.tableName, sqlclient::kTextChars)) == name;
}

}  // namespace

// The current row's frame, every part checked to lie inside the page.
struct DbPage::Row {
  size_t r = 0;             // record offset
  size_t fixedEnd = 0;      // end of the fixed part, from r
  uint8_t statusA = 0;
  uint16_t columns = 0;     // column count in the row
  size_t bitmapPos = 0;     // null bitmap, (columns + 7) / 8 bytes
  size_t afterBitmap = 0;   // the variable part starts here
  bool NullBit(size_t bit, const uint8_t* page) const {
    return (page[bitmapPos + bit / 8] >> (bit % 8)) & 1;
  }
};

DbPage::DbPage(TableReader* reader) : reader_(reader) {}

DbPage::~DbPage() {
  if (reader_) FreeValuePieces(reader_->ColumnList());
  ClearSlotArray();
}

// ---- the page --------------------------------------------------------------------

bool DbPage::CheckTornPage(const uint8_t* page) {
  uint32_t torn = Get<uint32_t>(page, kPageSize, kOffTornBits);
  uint8_t toggle = torn & 3;
  if (toggle == 0) return false;  // the writer never uses 0
  for (size_t k = 1; k < kSectorCount; ++k) {
    if ((page[SectorToggleByte(k)] & 3) != toggle) return false;
  }
  return true;
}

void DbPage::RestoreTornBits(uint8_t* page) {
  uint32_t torn = Get<uint32_t>(page, kPageSize, kOffTornBits);
  for (size_t k = 1; k < kSectorCount; ++k) {
    uint8_t& b = page[SectorToggleByte(k)];
    b = static_cast<uint8_t>((b & ~3u) | ((torn >> (2 * k)) & 3u));
  }
}

bool DbPage::SetPage(const uint8_t* page, size_t length) {
  page_.fill(0);
  ClearSlotArray();
  iamSlotTable_ = iamSlotsFilled_ = false;
  bool ok = page && length == kPageSize;
  if (ok) std::memcpy(page_.data(), page, kPageSize);
  InitHeader();
  if (ok && (Header().Flags() & kFlagTornPage)) {
    if (CheckTornPage(page_.data())) {
      RestoreTornBits(page_.data());
    } else {
      QD_Zprintf_2(kSource, 0, "Invalid Page: %i", static_cast<int>(Header().PageId()));
      ok = false;
    }
  }
  if (!ok) {
    page_[kOffType] = kTypeRejected;
    InitHeader();
    return false;
  }
  InitSlotArray();
  return true;
}

void DbPage::InitHeader() {
  pagefmt::PageView h = Header();
  pageType_ = h.Type();
  typeFlags_ = h.TypeFlags();
  slotCount_ = h.SlotCount();
}

void DbPage::InitSlotArray() {
  slotArrayStart_ = kPageSize - kSlotSize * std::min<size_t>(slotCount_, kMaxSlots);
}

void DbPage::ClearSlotArray() { slotArrayStart_ = 0; }

int32_t DbPage::GetSlotOffset(int32_t i) const {
  if (slotArrayStart_ == 0 || i < 0 || static_cast<size_t>(i) >= slotCount_ ||
      static_cast<size_t>(i) >= kMaxSlots) {
    return status::kRowUndecodable;
  }
  return Get<uint16_t>(page_.data(), kPageSize, SlotPos(static_cast<size_t>(i)));
}

// ---- rows ------------------------------------------------------------------------

int32_t DbPage::GetRow(int mode) {
  complexAtHand_ = false;
  if (currentSlot_ < 0) {
    QD_Zprintf_2(kSource, 0, "GetRow has a current position that is negative");
    return status::kRowUndecodable;
  }
  const uint8_t* p = page_.data();
  Row row;
  // Slots are taken in order until one holds a primary record that can be
  // decoded: an empty slot (offset 0, a deleted row), a ghost or forwarded
  // record and a slot whose record cannot be decoded are passed over (the
  // last with a log line), so the page's other rows still come back.
  for (;; ++currentSlot_) {
    int32_t r = GetSlotOffset(currentSlot_);
    if (r < 0 || typeFlags_ == kTypeFlagsNoRows) {
      currentSlot_ = 0;
      return status::kRowUndecodable;
    }
    if (r == 0) continue;
    // A row must begin after the header with its fixed-part length inside
    // the page.
    if (r < static_cast<int32_t>(kHeaderSize) || static_cast<size_t>(r) + kRecFixedStart > kPageSize) {
      QD_Zprintf_2(kSource, 0, "GetRow: slot %d of page %u points outside the page (offset %d); row skipped",
                   currentSlot_, Header().PageId(), r);
      continue;
    }
    row.r = static_cast<size_t>(r);
    row.statusA = p[row.r + kRecOffStatusA];
    if ((row.statusA & kRecTypeMask) != 0) continue;  // ghost, forwarded or other record
    row.fixedEnd = Get<uint16_t>(p, kPageSize, row.r + kRecOffFixedEnd);
    size_t countPos = row.r + row.fixedEnd;
    if (row.fixedEnd >= kMaxFixedEnd || row.fixedEnd < kRecFixedStart ||
        !Load<uint16_t>(p, kPageSize, countPos, &row.columns)) {
      QD_Zprintf_2(kSource, 0, "GetRow: slot %d of page %u has a fixed part of %u bytes; row skipped", currentSlot_,
                   Header().PageId(), static_cast<unsigned>(row.fixedEnd));
      continue;
    }
    row.bitmapPos = countPos + 2;
    row.afterBitmap = row.bitmapPos + NullBitmapBytes(row.columns);
    if (row.afterBitmap > kPageSize) {
      QD_Zprintf_2(kSource, 0, "GetRow: slot %d of page %u has a null bitmap past the page (%u columns); row skipped",
                   currentSlot_, Header().PageId(), static_cast<unsigned>(row.columns));
      continue;
    }
    break;
  }
  fixedLength_ = static_cast<int32_t>(row.fixedEnd);
  rowOffset_ = static_cast<int32_t>(row.r);
  const int32_t decoded = currentSlot_;
  sparseCount_ = 0;  // until the row's sparse vector says otherwise
  ColumnLayout* list = reader_ ? reader_->ColumnList() : nullptr;
  if (mode == kAllColumns && reader_) {
    FreeValuePieces(list);
    reader_->ClearColumnValues();
  }
  DecodeNullFlags(row, list);
  DecodeFixedColumns(row, list);

  uint16_t varCount = 0;
  if (mode == kAllColumns) {
    for (ColumnLayout* c = list; c; c = c->next) {
      if (c->inRowOffset < 0) c->length = 0;  // until the row gives a value
    }
  }
  if (mode == kAllColumns && reader_ && reader_->HasVariableColumns() &&
      (row.statusA & kRecHasVarColumns) && Load<uint16_t>(p, kPageSize, row.afterBitmap, &varCount) &&
      varCount != 0) {
    int lastIndex = -1;
    DecodeVariableColumns(row.r, row.afterBitmap + 2, size_t{varCount} * 2, list, &lastIndex);
    if (TableHasSparseColumns()) {
      // The sparse vector is the entry behind the last variable column.
      size_t s = static_cast<size_t>(lastIndex + 1);
      if (s < varEndCount_) {
        size_t dataStart = row.afterBitmap + 2 + size_t{varCount} * 2;
        size_t start = s == 0 ? dataStart : row.r + (varEnds_[s - 1] & kOffsetMask);
        size_t end = row.r + (varEnds_[s] & kOffsetMask);
        if (start <= end && end <= kPageSize) DecodeSparseColumns(start, end, list);
      }
    }
  }
  currentSlot_ = decoded + 1;
  return status::kOk;
}

void DbPage::DecodeNullFlags(const Row& row, ColumnLayout* list) {
  const uint8_t* p = page_.data();
  // A column beyond the row's column count was added after the row was
  // written: it has no value in this row.
  auto bitValue = [&](size_t bit) { return bit >= row.columns ? true : row.NullBit(bit, p); };
  if (!recordedLayout_) {
    for (ColumnLayout* c = list; c; c = c->next) {
      int32_t k = static_cast<int32_t>(c->nullable);
      c->isNull = k >= 1 && bitValue(static_cast<size_t>(k - 1)) ? 1 : 0;
    }
    return;
  }
  // Recorded layouts: the columns that have a null bit take the bits in list
  // order, from the first column's ordinal - 1.
  size_t bit = list && list->order > 0 ? list->order - 1 : 0;
  for (ColumnLayout* c = list; c; c = c->next) {
    if (c->nullable == 0) {
      c->isNull = 0;
      continue;
    }
    c->isNull = bitValue(bit++) ? 1 : 0;
  }
}

void DbPage::DecodeFixedColumns(const Row& row, ColumnLayout* list) {
  const uint8_t* p = page_.data();
  uint8_t groupByte = 0;
  unsigned groupBits = 8;  // bits taken from groupByte; 8 opens a new group
  for (ColumnLayout* c = list; c; c = c->next) {
    if (c->inRowOffset < 1) continue;
    if (recordedLayout_ && pageType_ == kTypeIndex && c->keyIndex == 0) continue;
    ClearColumnValue(*c);
    size_t leaf = static_cast<size_t>(c->inRowOffset);
    if (c->typeId == sqltype::kBit) {
      uint8_t byte = leaf < row.fixedEnd ? p[row.r + leaf] : 0;
      uint16_t v;
      if (recordedLayout_) {
        if (groupBits == 8) {
          groupByte = byte;
          groupBits = 0;
        }
        v = groupByte & 1;
        groupByte >>= 1;
        ++groupBits;
      } else {
        v = c->leafBitPosition < 8 ? (byte >> c->leafBitPosition) & 1 : 0;
      }
      if (c->isNull) continue;
      std::memcpy(c->value, &v, sizeof v);
      SetStoredLength(*c, sizeof v);
      SetValueKind(*c, kValueInRow);
      continue;
    }
    if (c->isNull) continue;
    // The value must lie inside the row's fixed part; a column the row does
    // not reach keeps its zeroed value.
    size_t len = c->length;
    if (len > kColumnValueBytes || leaf + len > row.fixedEnd) continue;
    std::memcpy(c->value, p + row.r + leaf, len);
    SetStoredLength(*c, static_cast<uint32_t>(len));
    SetValueKind(*c, kValueInRow);
  }
}

size_t DbPage::LoadVarOffsets(size_t pos, size_t count) {
  const uint8_t* p = page_.data();
  size_t n = 0;
  count = std::min(count, kMaxVarColumns);
  for (; n < count; ++n) {
    uint16_t e = 0;
    if (!Load<uint16_t>(p, kPageSize, pos + 2 * n, &e)) break;
    if (n > 0 && (e & kLengthMask) < (varEnds_[n - 1] & kLengthMask)) break;
    varEnds_[n] = e;
  }
  varEndCount_ = n;
  return n;
}

size_t DbPage::DecodeVariableColumns(size_t rowOffset, size_t arrayPos, size_t arrayBytes,
                                     ColumnLayout* list, int* lastIndex) {
  LoadVarOffsets(arrayPos, arrayBytes / 2);
  const size_t dataStart = arrayPos + arrayBytes;
  size_t endPos = dataStart;
  size_t running = 0;
  bool first = true;
  const bool skipFirst = recordedLayout_ && list && TableNameIs(*list, u"WebParts");
  for (ColumnLayout* c = list; c; c = c->next) {
    if (c->inRowOffset >= 0) continue;
    size_t index = running++;
    if (!recordedLayout_ && c->storedOffset < 0) index = static_cast<size_t>(-(int64_t)c->storedOffset - 1);
    bool skip = skipFirst && first;
    first = false;
    if (index >= varEndCount_) continue;  // the row has no such column
    // Each value lies between the end of the entry before it and its own end.
    size_t start = index == 0 ? dataStart : rowOffset + (varEnds_[index - 1] & kOffsetMask);
    size_t end = rowOffset + (varEnds_[index] & kOffsetMask);
    bool complex = varEnds_[index] & kComplexBit;
    if (end < start || end > kPageSize) continue;
    if (lastIndex) *lastIndex = std::max(*lastIndex, static_cast<int>(index));
    endPos = std::max(endPos, end);
    if (skip) continue;
    StoreVarValue(*c, start, end - start, complex);
  }
  return endPos;
}

void DbPage::DecodeSparseColumns(size_t start, size_t end, ColumnLayout* list) {
  const uint8_t* p = page_.data();
  uint16_t count = 0;
  if (!Load<uint16_t>(p, end, start + kSparseOffCount, &count)) return;
  size_t idsPos = start + kSparseOffIds;
  size_t endsPos = idsPos + size_t{count} * 2;
  size_t dataStart = endsPos + size_t{count} * 2;
  if (count > kMaxVarColumns || dataStart > end) return;
  for (size_t i = 0; i < count; ++i) sparseIds_[i] = Get<uint16_t>(p, end, idsPos + 2 * i);
  sparseCount_ = count;
  size_t loaded = LoadVarOffsets(endsPos, count);
  size_t j = 0;
  for (ColumnLayout* c = list; c && j < loaded; c = c->next) {
    if (c->columnId != sparseIds_[j]) continue;
    size_t vStart = j == 0 ? dataStart : start + (varEnds_[j - 1] & kOffsetMask);
    size_t vEnd = start + (varEnds_[j] & kOffsetMask);
    bool complex = varEnds_[j] & kComplexBit;
    ++j;
    if (vEnd < vStart || vEnd > end) continue;
    StoreVarValue(*c, vStart, vEnd - vStart, complex);
  }
}

void DbPage::StoreVarValue(ColumnLayout& c, size_t pos, size_t length, bool complex) {
  const uint8_t* p = page_.data();
  if (c.inRowOffset < 0 || IsVariableType(c.typeId)) c.length = static_cast<uint32_t>(length);
  size_t used = length & kLengthMask;
  // With the first large-value option, a value opening with 5 is taken from
  // a place computed from the row (a dropped column never is).
  if (largeOptionA_ && used > 0 && p[pos] == kComplexSparseVector && !NameStartsWith(c, u"DROPPED")) {
    int64_t f = fixedLength_, r = rowOffset_, col = static_cast<int64_t>(pos);
    int64_t alt = f + 2 * (f - col + r) - 4 + r + Get<uint16_t>(p, kPageSize, pos) + 1;
    if (alt > 0 && static_cast<size_t>(alt) + used <= kPageSize) pos = static_cast<size_t>(alt);
  }
  if (complex && c.typeId != sqltype::kSqlVariant) {
    StoreComplexValue(c, pos, used);
  } else {
    CopyInRow(c, pos, used);
  }
}

void DbPage::CopyInRow(ColumnLayout& c, size_t pos, size_t length) {
  SetValueKind(c, kValueInRow);
  if (length == 0 || length > kMaxInRowValue || length > kColumnValueBytes ||
      pos + length > kPageSize) {
    return;
  }
  std::memcpy(c.value, page_.data() + pos, length);
  SetStoredLength(c, static_cast<uint32_t>(length));
}

void DbPage::StoreComplexValue(ColumnLayout& c, size_t pos, size_t length) {
  complexAtHand_ = true;
  c.pieces = sqlclient::FreeValueChain(c.pieces);
  const uint8_t* v = page_.data() + pos;
  const size_t n = std::min(length, kPageSize - pos);
  uint8_t kind = n > 0 ? v[0] : 0xFF;
  LargeValueRoot root;
  ValuePiece** tail = &c.pieces;
  auto addPiece = [&](size_t at) {
    auto* piece = new (std::nothrow) ValuePiece{Get<uint32_t>(v, n, at + kLinkOffSize),
                                                Get<uint32_t>(v, n, at + kLinkOffPage),
                                                Get<uint16_t>(v, n, at + kLinkOffFile),
                                                Get<uint16_t>(v, n, at + kLinkOffSlot), nullptr};
    if (!piece) return false;
    *tail = piece;
    tail = &piece->next;
    return true;
  };
  uint32_t valueKind;
  if (kind == kComplexTextPointer && n == kTextPtrSize) {
    root.valueId = Get<uint64_t>(v, n, kTextPtrOffTimestamp);
    root.pageId = Get<uint32_t>(v, n, kTextPtrOffPage);
    root.fileId = Get<uint16_t>(v, n, kTextPtrOffFile);
    root.slot = Get<uint16_t>(v, n, kTextPtrOffSlot);
    valueKind = kValueTextPointer;
  } else if (kind == kComplexInRowRoot && n >= kRootSize) {
    root.valueId = Get<uint64_t>(v, n, kRootOffInRowId);
    root.size = Get<uint32_t>(v, n, kRootOffSize);
    root.pageId = Get<uint32_t>(v, n, kRootOffPage);
    root.fileId = Get<uint16_t>(v, n, kRootOffFile);
    root.slot = Get<uint16_t>(v, n, kRootOffSlot);
    // The chain: the first location, then the further ones.
    bool ok = addPiece(kRootOffSize);
    for (size_t at = kRootSize; ok && at + kLinkSize <= n; at += kLinkSize) ok = addPiece(at);
    valueKind = kValueInRowRoot;
  } else if ((kind == kComplexRowOverflow || kind == kComplexRowOverflowId) && n >= kRootSize &&
             pos + n < kOverflowPointerLimit) {
    root.valueId = Get<uint32_t>(v, n, kRootOffOverflowId);
    root.size = Get<uint32_t>(v, n, kRootOffSize);
    root.pageId = Get<uint32_t>(v, n, kRootOffPage);
    root.fileId = Get<uint16_t>(v, n, kRootOffFile);
    root.slot = Get<uint16_t>(v, n, kRootOffSlot);
    // The chain: the further locations only.
    bool ok = true;
    for (size_t at = kRootSize; ok && at + kLinkSize <= n; at += kLinkSize) ok = addPiece(at);
    valueKind = kValueRowOverflow;
  } else {
    CopyInRow(c, pos, length);  // sparse vectors, back pointers and any other kind
    return;
  }
  CopyInRow(c, pos, n);  // the pointer's own bytes, for a plain read
  SetLargeValueRoot(c, root);
  SetValueKind(c, valueKind);
}

bool DbPage::TableHasSparseColumns() {
  if (dbVersion_ < kVersionCatalog || !reader_) return false;
  for (ColumnLayout* c = reader_->ColumnList(); c; c = c->next) {
    if (c->inRowOffset == 0) return true;
  }
  return false;
}

// ---- boot page -------------------------------------------------------------------

int32_t DbPage::ReadDatabaseVersion(int mode) {
  dbVersion_ = Get<uint16_t>(page_.data(), kPageSize, kOffDbVersion);
  dbCreateVersion_ = Get<uint16_t>(page_.data(), kPageSize, kOffDbCreateVersion);
  if (!reader_) return status::kOk;
  if (dbVersion_ >= kVersionCatalog) {
    reader_->ReorderKeyColumnsFirst(mode != 0);
  } else if (!reader_->IsSps2003()) {
    bool keep = dbVersion_ == kVersionSql2000 && dbCreateVersion_ == kVersionSql2000 &&
                reader_->AnySiteIsHostHeader();
    reader_->KeepStoredColumns(keep);
  }
  return status::kOk;
}

// ---- IAM pages -------------------------------------------------------------------

int32_t DbPage::ReadIamSinglePages() {
  InitHeader();
  iamSlots_ = {};
  iamSlotTable_ = true;
  iamSlotsFilled_ = Get<uint16_t>(page_.data(), kPageSize, kOffIamHeaderFixedEnd) < kMaxFixedEnd;
  if (iamSlotsFilled_) {
    for (size_t i = 0; i < kIamSinglePageSlots; ++i) {
      size_t at = kOffIamSinglePages + kIamSlotSize * i;
      iamSlots_[i] = {Get<uint32_t>(page_.data(), kPageSize, at + kIamSlotOffPage),
                      Get<uint16_t>(page_.data(), kPageSize, at + kIamSlotOffFile)};
    }
  }
  return 1;
}

int64_t DbPage::GetIamSinglePage(int i) const {
  if (i < 0 || static_cast<size_t>(i) >= kIamSinglePageSlots || !iamSlotTable_ || !iamSlotsFilled_) {
    return -1;
  }
  return iamSlots_[static_cast<size_t>(i)].page;
}

int32_t DbPage::FirstExtentFromIam() const {
  if (slotCount_ == 0) return 0;
  int32_t r = GetSlotOffset(slotCount_ - 1);
  if (r < 1 || static_cast<size_t>(r) - 1 > kIamBitmapRowLimit) return 0;
  const uint8_t* p = page_.data();
  size_t fixedEnd = Get<uint16_t>(p, kPageSize, static_cast<size_t>(r) + kRecOffFixedEnd);
  size_t end = static_cast<size_t>(r) + fixedEnd;
  if (end >= kPageSize) return 0;
  int32_t sum = 0;
  for (size_t at = static_cast<size_t>(r) + kRecFixedStart; at < end; ++at) {
    uint8_t b = p[at];
    if (b == 0) {
      sum += static_cast<int32_t>(kPagesPerExtent * 8);
      continue;
    }
    for (unsigned bit = 0; !(b & (1u << bit)); ++bit) sum += static_cast<int32_t>(kPagesPerExtent);
    return sum;
  }
  return -sum;
}

}  // namespace image
