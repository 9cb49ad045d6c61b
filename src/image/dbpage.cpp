#include "image/dbpage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/engine/nistrel.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"

// The steps of a row's decode are put into its walk over the columns.
#define MORVADINE_HOT_INLINE inline __attribute__((always_inline))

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

bool NameStartsWith(const ColumnLayout& c, wview prefix) { return c.columnName.view().starts_with(prefix); }

// Copies a value of n bytes without a call for the short ones, touching no
// byte outside [s, s + n) and [d, d + n).
inline void CopyValue(uint8_t* d, const uint8_t* s, size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(d, s, 8);
    std::memcpy(d + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(d, s, 4);
    std::memcpy(d + n - 4, s + n - 4, 4);
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    std::memcpy(d, s, n);
  }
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

DbPage::DbPage(TableReader* reader) : reader_(reader) { page_ = copy_.data(); }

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

bool DbPage::CheckChecksum(const uint8_t* page) {
  return PageChecksum(page) == Get<uint32_t>(page, kPageSize, kOffChecksum);
}

bool DbPage::SetPage(const uint8_t* page, size_t length) { return TakePage(page, length, true); }

bool DbPage::BorrowPage(const uint8_t* page) { return TakePage(page, kPageSize, false); }

void DbPage::DetachPage(const uint8_t* start, size_t length) {
  if (!borrowed_ || page_ < start || page_ >= start + length) return;
  std::memcpy(copy_.data(), page_, kPageSize);
  page_ = copy_.data();
  borrowed_ = false;
}

bool DbPage::TakePage(const uint8_t* page, size_t length, bool copy) {
  ClearSlotArray();
  iamSlotTable_ = iamSlotsFilled_ = false;
  borrowed_ = false;
  page_ = copy_.data();
  fault_ = page && length == kPageSize ? Fault::kNone : Fault::kSize;
  if (fault_ == Fault::kNone) {
    // A page with torn-page detection is repaired, so it is read from a copy.
    copy = copy || (PageView{page, kPageSize}.Flags() & kFlagTornPage);
    if (copy) {
      std::memcpy(copy_.data(), page, kPageSize);
    } else {
      page_ = page;
      borrowed_ = true;
    }
  } else {
    copy_.fill(0);
  }
  InitHeader();
  const PageView h = Header();
  // The checksum covers the page as written, torn bits included, so it is
  // checked before anything in the copy changes.
  if (fault_ == Fault::kNone && (h.Flags() & kFlagChecksum) && !CheckChecksum(page_)) {
    QD_Zprintf_2(kSource, 0, "Page %u:%u fails its checksum (stored %08x, computed %08x)",
                 static_cast<unsigned>(h.FileId()), static_cast<unsigned>(h.PageId()),
                 static_cast<unsigned>(h.Checksum()), static_cast<unsigned>(PageChecksum(page_)));
    fault_ = Fault::kChecksum;
  }
  if (fault_ == Fault::kNone && (h.Flags() & kFlagTornPage)) {
    if (CheckTornPage(copy_.data())) {
      RestoreTornBits(copy_.data());
    } else {
      QD_Zprintf_2(kSource, 0, "Invalid Page: %i", static_cast<int>(h.PageId()));
      fault_ = Fault::kTorn;
    }
  }
  if (fault_ != Fault::kNone) {
    // A refused page is marked in a copy of its own, never where it lies.
    if (borrowed_) {
      std::memcpy(copy_.data(), page_, kPageSize);
      page_ = copy_.data();
      borrowed_ = false;
    }
    copy_[kOffType] = kTypeRejected;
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
  return Get<uint16_t>(page_, kPageSize, SlotPos(static_cast<size_t>(i)));
}

// ---- rows ------------------------------------------------------------------------

// What one walk over the columns carries from column to column.
struct DbPage::Walk {
  bool allColumns = true;
  bool variable = false;      // the row's variable columns are decoded
  size_t dataStart = 0;       // the variable data starts here
  size_t varRunning = 0;      // variable columns met so far
  bool skipFirstVar = false;  // "WebParts" with recorded layouts
  int lastIndex = -1;         // last variable entry taken
  size_t nullBit = 0;         // recorded layouts: the next null bit
  uint8_t groupByte = 0;      // recorded layouts: the bit columns' byte
  unsigned groupBits = 8;     // bits taken from groupByte; 8 opens a new group
  bool sparseColumn = false;  // a column is not stored in the row
};

// Slots are taken in order until one holds a primary record that can be
// decoded: an empty slot (offset 0, a deleted row), a ghost or forwarded
// record and a slot whose record cannot be decoded are passed over (the last
// with a log line), so the page's other rows still come back. False at the
// end of the slots (the current slot then goes back to 0).
bool DbPage::FindRow(Row* row) {
  const uint8_t* p = page_;
  for (;; ++currentSlot_) {
    int32_t r = GetSlotOffset(currentSlot_);
    if (r < 0 || typeFlags_ == kTypeFlagsNoRows) {
      currentSlot_ = 0;
      return false;
    }
    if (r == 0) continue;
    // A row must begin after the header with its fixed-part length inside
    // the page.
    if (r < static_cast<int32_t>(kHeaderSize) || static_cast<size_t>(r) + kRecFixedStart > kPageSize) {
      QD_Zprintf_2(kSource, 0, "GetRow: slot %d of page %u points outside the page (offset %d); row skipped",
                   currentSlot_, Header().PageId(), r);
      continue;
    }
    row->r = static_cast<size_t>(r);
    row->statusA = p[row->r + kRecOffStatusA];
    if ((row->statusA & kRecTypeMask) != 0) continue;  // ghost, forwarded or other record
    row->fixedEnd = Get<uint16_t>(p, kPageSize, row->r + kRecOffFixedEnd);
    size_t countPos = row->r + row->fixedEnd;
    if (row->fixedEnd >= kMaxFixedEnd || row->fixedEnd < kRecFixedStart ||
        !Load<uint16_t>(p, kPageSize, countPos, &row->columns)) {
      QD_Zprintf_2(kSource, 0, "GetRow: slot %d of page %u has a fixed part of %u bytes; row skipped", currentSlot_,
                   Header().PageId(), static_cast<unsigned>(row->fixedEnd));
      continue;
    }
    row->bitmapPos = countPos + 2;
    row->afterBitmap = row->bitmapPos + NullBitmapBytes(row->columns);
    if (row->afterBitmap > kPageSize) {
      QD_Zprintf_2(kSource, 0, "GetRow: slot %d of page %u has a null bitmap past the page (%u columns); row skipped",
                   currentSlot_, Header().PageId(), static_cast<unsigned>(row->columns));
      continue;
    }
    return true;
  }
}

// One walk over the column list decodes the row: each column's value is
// cleared once, then its null flag, then its fixed or variable value.
int32_t DbPage::GetRow(int mode) {
  complexAtHand_ = false;
  if (currentSlot_ < 0) {
    QD_Zprintf_2(kSource, 0, "GetRow has a current position that is negative");
    return status::kRowUndecodable;
  }
  Row row;
  if (!FindRow(&row)) return status::kRowUndecodable;
  fixedLength_ = static_cast<int32_t>(row.fixedEnd);
  rowOffset_ = static_cast<int32_t>(row.r);
  const int32_t decoded = currentSlot_;
  sparseCount_ = 0;  // until the row's sparse vector says otherwise
  ColumnLayout* list = reader_ ? reader_->ColumnList() : nullptr;

  Walk w;
  w.allColumns = mode == kAllColumns && reader_;
  uint16_t varCount = 0;
  if (w.allColumns && reader_->HasVariableColumns() && (row.statusA & kRecHasVarColumns) &&
      Load<uint16_t>(page_, kPageSize, row.afterBitmap, &varCount) && varCount != 0) {
    w.variable = true;
    LoadVarOffsets(row.afterBitmap + 2, varCount);
    w.dataStart = row.afterBitmap + 2 + size_t{varCount} * 2;
    w.skipFirstVar = recordedLayout_ && list && list->tableName == wview(u"WebParts");
  }
  // Recorded layouts: the columns that have a null bit take the bits in list
  // order, from the first column's ordinal - 1.
  w.nullBit = list && list->order > 0 ? list->order - 1 : 0;
  const uint8_t* p = page_;
  // A column beyond the row's column count was added after the row was
  // written: it has no value in this row.
  auto bitValue = [&](size_t bit) { return bit >= row.columns ? true : row.NullBit(bit, p); };

  for (ColumnLayout* c = list; c; c = c->next) {
    if (w.allColumns) {
      if (c->pieces) c->pieces = sqlclient::FreeValueChain(c->pieces);
      ClearColumnValue(*c);
    }
    if (!recordedLayout_) {
      int32_t k = static_cast<int32_t>(c->nullable);
      c->isNull = k >= 1 && bitValue(static_cast<size_t>(k - 1)) ? 1 : 0;
    } else {
      c->isNull = c->nullable != 0 && bitValue(w.nullBit++) ? 1 : 0;
    }
    if (c->inRowOffset >= 1) {
      DecodeFixedColumn(row, w, *c);
    } else if (c->inRowOffset < 0) {
      if (w.allColumns) {
        c->length = 0;  // until the row gives a value
        if (w.variable) DecodeVariableColumn(row, w, *c);
      }
    } else {
      w.sparseColumn = true;
    }
  }

  if (w.variable && w.sparseColumn && dbVersion_ >= kVersionCatalog) {
    // The sparse vector is the entry behind the last variable column.
    size_t s = static_cast<size_t>(w.lastIndex + 1);
    if (s < varEndCount_) {
      size_t start = s == 0 ? w.dataStart : row.r + (varEnds_[s - 1] & kOffsetMask);
      size_t end = row.r + (varEnds_[s] & kOffsetMask);
      if (start <= end && end <= kPageSize) DecodeSparseColumns(start, end, list);
    }
  }
  currentSlot_ = decoded + 1;
  return status::kOk;
}

MORVADINE_HOT_INLINE void DbPage::DecodeFixedColumn(const Row& row, Walk& w, ColumnLayout& c) {
  if (recordedLayout_ && pageType_ == kTypeIndex && c.keyIndex == 0) return;
  if (!w.allColumns) ClearColumnValue(c);
  const uint8_t* p = page_;
  size_t leaf = static_cast<size_t>(c.inRowOffset);
  if (c.typeId == sqltype::kBit) {
    uint8_t byte = leaf < row.fixedEnd ? p[row.r + leaf] : 0;
    uint16_t v;
    if (recordedLayout_) {
      if (w.groupBits == 8) {
        w.groupByte = byte;
        w.groupBits = 0;
      }
      v = w.groupByte & 1;
      w.groupByte >>= 1;
      ++w.groupBits;
    } else {
      v = c.leafBitPosition < 8 ? (byte >> c.leafBitPosition) & 1 : 0;
    }
    if (c.isNull || !c.value.Reserve(sizeof v)) return;
    std::memcpy(c.value.data(), &v, sizeof v);
    SetStoredLength(c, sizeof v);
    SetValueKind(c, kValueInRow);
    return;
  }
  // The value bytes hold at least the declared length, which readers take.
  size_t len = c.length;
  if (!c.value.Reserve(std::min(len, kColumnValueBytes)) || c.isNull) return;
  // The value must lie inside the row's fixed part; a column the row does
  // not reach keeps its zeroed value.
  if (len > kColumnValueBytes || leaf + len > row.fixedEnd) return;
  CopyValue(c.value.data(), p + row.r + leaf, len);
  SetStoredLength(c, static_cast<uint32_t>(len));
  SetValueKind(c, kValueInRow);
}

size_t DbPage::LoadVarOffsets(size_t pos, size_t count) {
  const uint8_t* p = page_;
  size_t n = 0;
  count = std::min(count, kMaxVarColumns);
  uint16_t before = 0;
  for (; n < count; ++n) {
    uint16_t e = 0;
    if (!Load<uint16_t>(p, kPageSize, pos + 2 * n, &e)) break;
    if (n > 0 && (e & kLengthMask) < (before & kLengthMask)) break;
    varEnds_[n] = before = e;
  }
  varEndCount_ = n;
  return n;
}

// A variable column: its entry in the end-offset array is the running count
// of variable columns met, or, for layouts derived from the catalogue, the
// one its stored offset names.
MORVADINE_HOT_INLINE void DbPage::DecodeVariableColumn(const Row& row, Walk& w, ColumnLayout& c) {
  size_t index = w.varRunning++;
  if (!recordedLayout_ && c.storedOffset < 0) index = static_cast<size_t>(-(int64_t)c.storedOffset - 1);
  bool skip = w.skipFirstVar;
  w.skipFirstVar = false;
  if (index >= varEndCount_) return;  // the row has no such column
  // Each value lies between the end of the entry before it and its own end.
  size_t start = index == 0 ? w.dataStart : row.r + (varEnds_[index - 1] & kOffsetMask);
  size_t end = row.r + (varEnds_[index] & kOffsetMask);
  bool complex = varEnds_[index] & kComplexBit;
  if (end < start || end > kPageSize) return;
  w.lastIndex = std::max(w.lastIndex, static_cast<int>(index));
  if (skip) return;
  StoreVarValue(c, start, end - start, complex);
}

void DbPage::DecodeSparseColumns(size_t start, size_t end, ColumnLayout* list) {
  const uint8_t* p = page_;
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

MORVADINE_HOT_INLINE void DbPage::StoreVarValue(ColumnLayout& c, size_t pos, size_t length, bool complex) {
  const uint8_t* p = page_;
  if (c.inRowOffset < 0 || IsVariableType(c.typeId)) {
    c.length = static_cast<uint32_t>(length);
    // Readers take up to the value's length: the bytes are there to read.
    if (!c.value.Reserve(std::min(length, kColumnValueBytes))) {
      c.length = static_cast<uint32_t>(std::min(length, c.value.capacity()));
    }
  }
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

MORVADINE_HOT_INLINE void DbPage::CopyInRow(ColumnLayout& c, size_t pos, size_t length) {
  SetValueKind(c, kValueInRow);
  if (length == 0 || length > kMaxInRowValue || length > kColumnValueBytes ||
      pos + length > kPageSize || !c.value.Reserve(length)) {
    return;
  }
  CopyValue(c.value.data(), page_ + pos, length);
  SetStoredLength(c, static_cast<uint32_t>(length));
}

void DbPage::StoreComplexValue(ColumnLayout& c, size_t pos, size_t length) {
  complexAtHand_ = true;
  c.pieces = sqlclient::FreeValueChain(c.pieces);
  const uint8_t* v = page_ + pos;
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
  dbVersion_ = Get<uint16_t>(page_, kPageSize, kOffDbVersion);
  dbCreateVersion_ = Get<uint16_t>(page_, kPageSize, kOffDbCreateVersion);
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
  iamSlotsFilled_ = Get<uint16_t>(page_, kPageSize, kOffIamHeaderFixedEnd) < kMaxFixedEnd;
  if (iamSlotsFilled_) {
    for (size_t i = 0; i < kIamSinglePageSlots; ++i) {
      size_t at = kOffIamSinglePages + kIamSlotSize * i;
      iamSlots_[i] = {Get<uint32_t>(page_, kPageSize, at + kIamSlotOffPage),
                      Get<uint16_t>(page_, kPageSize, at + kIamSlotOffFile)};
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
  const uint8_t* p = page_;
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
