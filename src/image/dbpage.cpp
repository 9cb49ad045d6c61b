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

DbPage::DbPage(TableReader* reader) : reader_(reader), row_(reader ? &reader->CurrentRow() : nullptr) {
  page_ = copies_[0].data();
}

DbPage::~DbPage() {
  if (reader_) {
    // The row's page may go with the decoder: its columns take their values
    // now.
    if (row_->decoder_ == this || Holds(row_->page_)) {
      FillRowValues(reader_->ColumnList());
      row_->page_ = nullptr;
      row_->decoder_ = nullptr;
    }
    FreeValuePieces(reader_->ColumnList());
  }
  ClearSlotArray();
}

uint8_t* DbPage::SpareCopy(const uint8_t* avoid) {
  const uint8_t* rowPage = row_ ? row_->page_ : nullptr;
  for (auto& c : copies_) {
    if (c.data() != avoid && c.data() != rowPage) return c.data();
  }
  return copies_[0].data();  // not reached: two buffers, at most two pages held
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
  auto inside = [&](const uint8_t* p) { return p && p >= start && p < start + length; };
  if (borrowed_ && inside(page_)) {
    uint8_t* copy = SpareCopy(nullptr);
    std::memcpy(copy, page_, kPageSize);
    if (row_ && row_->page_ == page_) row_->page_ = copy;
    page_ = copy;
    borrowed_ = false;
  }
  // The current row may lie on a page read in place before this one.
  if (row_ && inside(row_->page_) && !Holds(row_->page_)) {
    uint8_t* copy = SpareCopy(page_);
    std::memcpy(copy, row_->page_, kPageSize);
    row_->page_ = copy;
  }
}

bool DbPage::TakePage(const uint8_t* page, size_t length, bool copy) {
  ClearSlotArray();
  iamSlotTable_ = iamSlotsFilled_ = false;
  layoutRead_ = false;
  borrowed_ = false;
  // The copy goes where the current row's page is not.
  uint8_t* target = SpareCopy(nullptr);
  page_ = target;
  fault_ = page && length == kPageSize ? Fault::kNone : Fault::kSize;
  if (fault_ == Fault::kNone) {
    // A page with torn-page detection is repaired, so it is read from a copy.
    copy = copy || (PageView{page, kPageSize}.Flags() & kFlagTornPage);
    if (copy) {
      std::memcpy(target, page, kPageSize);
    } else {
      page_ = page;
      borrowed_ = true;
    }
  } else {
    std::memset(target, 0, kPageSize);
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
    if (CheckTornPage(target)) {
      RestoreTornBits(target);
    } else {
      QD_Zprintf_2(kSource, 0, "Invalid Page: %i", static_cast<int>(h.PageId()));
      fault_ = Fault::kTorn;
    }
  }
  if (fault_ != Fault::kNone) {
    // A refused page is marked in a copy of its own, never where it lies.
    if (borrowed_) {
      std::memcpy(target, page_, kPageSize);
      page_ = target;
      borrowed_ = false;
    }
    target[kOffType] = kTypeRejected;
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

// ---- rows ------------------------------------------------------------------------

// Slots are taken in order until one holds a primary record that can be
// decoded: an empty slot (offset 0, a deleted row), a ghost or forwarded
// record and a slot whose record cannot be decoded are passed over (the last
// with a log line), so the page's other rows still come back. False at the
// end of the slots (the current slot then goes back to 0).
MORVADINE_HOT_INLINE bool DbPage::FindRow(Row* row) {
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

// The column list as the decode reads it. A record that is not yet linked to
// the reader's row (or linked at another place) is linked, and holds no
// current value until it is read.
void DbPage::ReadLayout(ColumnLayout* list) {
  DecodedRow& d = *row_;
  d.records_.clear();
  d.columns_.clear();
  d.varEntries_.clear();
  d.bits_.clear();
  d.sparse_.clear();
  d.head_ = list;
  d.firstOrder_ = list ? list->order : 0;
  d.webParts_ = list && list->tableName == wview(u"WebParts");
  d.recorded_ = recordedLayout_;
  // Recorded layouts: the columns that have a null bit take the bits in list
  // order, from the first column's ordinal - 1.
  int64_t nextNullBit = d.firstOrder_ > 0 ? d.firstOrder_ - 1 : 0;
  uint32_t cell = 0;
  for (ColumnLayout* c = list; c; c = c->next, ++cell) {
    DecodedRow::Kind kind = c->inRowOffset >= 1 ? (c->typeId == sqltype::kBit ? DecodedRow::Kind::kBit
                                                                                 : DecodedRow::Kind::kFixed)
                            : c->inRowOffset < 0 ? DecodedRow::Kind::kVariable
                                                 : DecodedRow::Kind::kSparse;
    int64_t nullBit = -1;
    if (!recordedLayout_) {
      if (static_cast<int32_t>(c->nullable) >= 1) nullBit = static_cast<int32_t>(c->nullable) - 1;
    } else if (c->nullable != 0) {
      nullBit = nextNullBit++;
    }
    d.records_.push_back(c);
    d.columns_.push_back({c->inRowOffset, c->storedOffset, c->typeId, c->nullable, c->length, c->columnId,
                          nullBit <= INT32_MAX ? static_cast<int32_t>(nullBit) : -1, c->leafBitPosition, kind,
                          static_cast<uint8_t>(c->keyIndex != 0)});
    if (kind == DecodedRow::Kind::kVariable) {
      // Its end is the running count of variable columns met, or, for
      // layouts derived from the catalogue, the entry its stored offset names.
      uint32_t index = static_cast<uint32_t>(d.varEntries_.size());
      if (!recordedLayout_ && c->storedOffset < 0) index = static_cast<uint32_t>(-(int64_t)c->storedOffset - 1);
      d.varEntries_.push_back({cell, index, c->typeId});
    }
    if (kind == DecodedRow::Kind::kBit && recordedLayout_) d.bits_.push_back(cell);
    if (kind == DecodedRow::Kind::kSparse) d.sparse_.push_back(cell);
    if (c->link.source != &d || c->link.cell != cell) {
      c->link.source = &d;
      c->link.cell = cell;
      c->link.row = 0;
    }
  }
  // Until a row says otherwise, each record keeps what it holds.
  d.cells_.assign(d.columns_.size(), DecodedRow::Cell{0, 0, DecodedRow::Take::kKeep, 0});
  layoutRead_ = true;
}

// A row is decoded into the reader's row: its frame, and where the value of
// each variable or sparse column lies. The fixed columns and the null flags
// are read from the frame when a record is filled (RowValue).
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
  currentSlot_ = decoded + 1;
  if (!reader_) return status::kOk;
  // The next row's header and, at the same distance as this row's, its null
  // bitmap are on their way while this row is decoded.
  if (int32_t next = GetSlotOffset(currentSlot_); next > 0) {
    __builtin_prefetch(page_ + next);
    if (static_cast<size_t>(next) + row.fixedEnd < kPageSize) __builtin_prefetch(page_ + next + row.fixedEnd);
  }

  DecodedRow& d = *row_;
  ColumnLayout* list = reader_->ColumnList();
  const bool allColumns = mode == kAllColumns;
  const bool readLayout = !layoutRead_ || list != d.head_ || d.recorded_ != recordedLayout_;
  // A row of the fixed columns leaves the others with the values they hold:
  // they take them from the row before, which is about to be replaced.
  if (!allColumns && (readLayout || d.allColumns_)) FillRowValues(list);
  if (readLayout) ReadLayout(list);
  if (++d.row == 0) {
    // The count starts again: no record may seem to hold a row of that number.
    for (ColumnLayout* c : d.records_) c->link.row = 0;
    d.row = 1;
  }
  d.page_ = page_;
  d.decoder_ = this;
  d.allColumns_ = allColumns;
  d.keyOnly_ = recordedLayout_ && pageType_ == kTypeIndex;
  d.largeOptionA_ = largeOptionA_;
  d.fixedLength_ = fixedLength_;
  d.rowOffset_ = rowOffset_;
  d.record_ = row.r;
  d.fixedEnd_ = row.fixedEnd;
  d.bitmapPos_ = row.bitmapPos;
  d.rowColumns_ = row.columns;
  const uint8_t* p = page_;
  DecodedRow::Cell* cells = d.cells_.data();
  const DecodedRow::Column* cols = d.columns_.data();

  // Recorded layouts: the bit columns take the bits of a byte in list order,
  // eight to a byte, the byte of the first of each eight.
  if (!d.bits_.empty()) {
    uint8_t groupByte = 0;
    unsigned groupBits = 8;
    for (uint32_t i : d.bits_) {
      const DecodedRow::Column& c = cols[i];
      if (d.keyOnly_ && !c.keyColumn) continue;
      size_t leaf = static_cast<size_t>(c.inRowOffset);
      if (groupBits == 8) {
        groupByte = leaf < row.fixedEnd ? p[row.r + leaf] : 0;
        groupBits = 0;
      }
      cells[i].length = groupByte & 1;
      groupByte >>= 1;
      ++groupBits;
    }
  }
  if (!allColumns) {
    for (const DecodedRow::VarEntry& v : d.varEntries_) cells[v.cell].take = DecodedRow::Take::kKeep;
    for (uint32_t i : d.sparse_) cells[i].take = DecodedRow::Take::kKeep;
    return status::kOk;
  }
  for (uint32_t i : d.sparse_) cells[i].take = DecodedRow::Take::kCleared;

  uint16_t varCount = 0;
  if (!reader_->HasVariableColumns() || !(row.statusA & kRecHasVarColumns) ||
      !Load<uint16_t>(page_, kPageSize, row.afterBitmap, &varCount) || varCount == 0) {
    for (const DecodedRow::VarEntry& v : d.varEntries_) cells[v.cell].take = DecodedRow::Take::kEmpty;
    return status::kOk;
  }
  LoadVarOffsets(row.afterBitmap + 2, varCount);
  const size_t dataStart = row.afterBitmap + 2 + size_t{varCount} * 2;
  bool skipFirstVar = recordedLayout_ && d.webParts_;
  int lastIndex = -1;
  const size_t ends = varEndCount_;
  for (const DecodedRow::VarEntry& v : d.varEntries_) {
    DecodedRow::Cell& cell = cells[v.cell];
    cell.take = DecodedRow::Take::kEmpty;  // until the row gives a value
    const size_t index = v.index;
    const bool skip = skipFirstVar;
    skipFirstVar = false;
    if (index >= ends) continue;  // the row has no such column
    // Each value lies between the end of the entry before it and its own end.
    const size_t start = index == 0 ? dataStart : row.r + (varEnds_[index - 1] & kOffsetMask);
    const size_t end = row.r + (varEnds_[index] & kOffsetMask);
    if (end < start || end > kPageSize) continue;
    lastIndex = std::max(lastIndex, static_cast<int>(index));
    if (skip) continue;
    StoreVar(cell, start, end - start, varEnds_[index] & kComplexBit, v.typeId);
  }

  if (!d.sparse_.empty() && dbVersion_ >= kVersionCatalog) {
    // The sparse vector is the entry behind the last variable column.
    size_t s = static_cast<size_t>(lastIndex + 1);
    if (s < varEndCount_) {
      size_t start = s == 0 ? dataStart : row.r + (varEnds_[s - 1] & kOffsetMask);
      size_t end = row.r + (varEnds_[s] & kOffsetMask);
      if (start <= end && end <= kPageSize) DecodeSparseColumns(start, end);
    }
  }
  return status::kOk;
}

MORVADINE_HOT_INLINE void DbPage::StoreVar(DecodedRow::Cell& cell, size_t pos, size_t length, bool complex,
                                           uint32_t typeId) {
  cell.take = DecodedRow::Take::kVariable;
  cell.pos = static_cast<uint16_t>(pos);
  cell.length = static_cast<uint16_t>(length);
  cell.complex = complex;
  if (complex && typeId != sqltype::kSqlVariant) complexAtHand_ = true;
}

size_t DbPage::LoadVarOffsets(size_t pos, size_t count) {
  const uint8_t* p = page_;
  size_t n = 0;
  count = std::min(count, kMaxVarColumns);
  uint16_t before = 0;
  if (pos + 2 * count <= kPageSize) {
    // The whole array lies in the page: no entry needs its own bounds check.
    for (; n < count; ++n) {
      const uint16_t e = static_cast<uint16_t>(p[pos + 2 * n] | p[pos + 2 * n + 1] << 8);
      if (n > 0 && (e & kLengthMask) < (before & kLengthMask)) break;
      varEnds_[n] = before = e;
    }
    varEndCount_ = n;
    return n;
  }
  for (; n < count; ++n) {
    uint16_t e = 0;
    if (!Load<uint16_t>(p, kPageSize, pos + 2 * n, &e)) break;
    if (n > 0 && (e & kLengthMask) < (before & kLengthMask)) break;
    varEnds_[n] = before = e;
  }
  varEndCount_ = n;
  return n;
}

void DbPage::DecodeSparseColumns(size_t start, size_t end) {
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
  DecodedRow& d = *row_;
  for (size_t i = 0; i < d.columns_.size() && j < loaded; ++i) {
    const DecodedRow::Column& c = d.columns_[i];
    if (c.columnId != sparseIds_[j]) continue;
    size_t vStart = j == 0 ? dataStart : start + (varEnds_[j - 1] & kOffsetMask);
    size_t vEnd = start + (varEnds_[j] & kOffsetMask);
    bool complex = varEnds_[j] & kComplexBit;
    ++j;
    if (vEnd < vStart || vEnd > end) continue;
    StoreVar(d.cells_[i], vStart, vEnd - vStart, complex, c.typeId);
  }
}

// ---- the row's values --------------------------------------------------------------

void DecodedRow::FillColumn(ColumnLayout& c) {
  c.link.row = row;
  const uint32_t i = c.link.cell;
  if (i >= records_.size() || records_[i] != &c) {
    c.link.source = nullptr;  // no longer in the list: it keeps what it holds
    return;
  }
  if (!page_) return;  // the row is gone with its decoder
  const Column& col = columns_[i];
  Take take = cells_[i].take;
  if (col.kind == Kind::kFixed || col.kind == Kind::kBit) {
    take = keyOnly_ && !col.keyColumn ? (allColumns_ ? Take::kCleared : Take::kKeep)
                                      : col.kind == Kind::kBit ? Take::kBit : Take::kFixed;
  }
  if (take != Take::kKeep) {
    if (allColumns_) {
      if (c.pieces) c.pieces = sqlclient::FreeValueChain(c.pieces);
      ClearColumnValue(c);
    } else if (take == Take::kFixed || take == Take::kBit) {
      ClearColumnValue(c);
    }
  }
  c.isNull = IsNull(col) ? 1 : 0;
  switch (take) {
    case Take::kKeep:
    case Take::kCleared:
      return;
    case Take::kEmpty:
      c.length = 0;
      return;
    case Take::kBit: {
      const uint16_t v = BitValue(i);
      if (c.isNull || !c.value.Reserve(sizeof v)) return;
      std::memcpy(c.value.data(), &v, sizeof v);
      SetStoredLength(c, sizeof v);
      SetValueKind(c, kValueInRow);
      return;
    }
    case Take::kFixed: {
      // The value bytes hold at least the declared length, which readers take.
      const size_t len = col.length;
      if (!c.value.Reserve(std::min(len, kColumnValueBytes)) || c.isNull) return;
      // The value must lie inside the row's fixed part; a column the row
      // does not reach keeps its zeroed value.
      const size_t leaf = static_cast<size_t>(col.inRowOffset);
      if (len > kColumnValueBytes || leaf + len > fixedEnd_) return;
      CopyValue(c.value.data(), page_ + record_ + leaf, len);
      SetStoredLength(c, static_cast<uint32_t>(len));
      SetValueKind(c, kValueInRow);
      return;
    }
    case Take::kVariable:
      StoreVarValue(c, cells_[i].pos, cells_[i].length, cells_[i].complex);
      return;
  }
}

MORVADINE_HOT_INLINE void DecodedRow::StoreVarValue(ColumnLayout& c, size_t pos, size_t length, bool complex) const {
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

MORVADINE_HOT_INLINE void DecodedRow::CopyInRow(ColumnLayout& c, size_t pos, size_t length) const {
  SetValueKind(c, kValueInRow);
  if (length == 0 || length > kMaxInRowValue || length > kColumnValueBytes ||
      pos + length > kPageSize || !c.value.Reserve(length)) {
    return;
  }
  CopyValue(c.value.data(), page_ + pos, length);
  SetStoredLength(c, static_cast<uint32_t>(length));
}

void DecodedRow::StoreComplexValue(ColumnLayout& c, size_t pos, size_t length) const {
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
  layoutRead_ = false;  // the reader may put its columns in another order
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
