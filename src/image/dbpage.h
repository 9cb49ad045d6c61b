#pragma once
// DbPage: one 8,192-byte page of a staged image and the rows on it. The
// decoder reads a page in place (BorrowPage) or from a copy of its own
// (SetPage, and every page written with torn-page detection, whose sector
// bits it checks and repairs in the copy), reads the slot array, and decodes
// the current row into the column layout list of its table reader in one
// walk over the columns.
// It also reads the boot page's database version and the single-page slots
// and extent bitmap of IAM pages.
//
// Every offset, count and length is taken from the page and checked against
// the page and against the arrays it fills; a damaged row answers
// kRowUndecodable (0xE00003D1), a damaged page is refused, nothing is read
// outside the page. Formats: image/page_format.h.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/sqltypes.h"
#include "common/status.h"
#include "image/column_layout.h"
#include "image/page_format.h"

namespace image {

class DbPage;

// The current row of a column list, as the last GetRow into it left it: for
// each column, where its value lies in the row's page. A column's record is
// filled from it when its value is first read (RowValue), so a row costs
// what its readers take of it.
//
// The column list is read again at the first row of each page taken and
// whenever the list's head changes; a list changed in place between the rows
// of one page is read at the next page. The row's page stays readable until
// the next row: the decoder keeps a copy when it takes another page or when
// the page's owner is about to change it (DbPage::DetachPage), and fills
// every column before it is destroyed.
class DecodedRow final : public sqlclient::RowValueSource {
 public:
  DecodedRow() = default;
  DecodedRow(const DecodedRow&) = delete;
  DecodedRow& operator=(const DecodedRow&) = delete;
  void FillColumn(ColumnLayout& c) override;
  // The current value of column record `c` read where it lies, without
  // filling the record, when the record would hold it as a plain in-row
  // value (value kind kValueInRow): true with its null flag and, for a value
  // that is not NULL, its bytes (`*data`, `*size`; a bit value is put in
  // `bit`). False when only RowValue can tell: a large or complex value, a
  // value the row does not hold, a record of another row.
  bool PlainValue(const ColumnLayout& c, bool* isNull, const uint8_t** data, size_t* size, uint8_t bit[2]) const;

 private:
  friend class DbPage;
  // What a column's record gets from the row. The fixed and bit columns
  // take theirs from the row's frame; the cell of a bit column of a recorded
  // layout holds its bit in `length`.
  enum class Take : uint8_t {
    kKeep,      // its value as it is (the null flag is the row's)
    kCleared,   // no value
    kEmpty,     // no value, and a length of 0
    kFixed,     // the declared length at its offset in the fixed part
    kBit,       // a bit of the fixed part
    kVariable,  // `length` bytes at `pos`, `complex` when the entry says so
  };
  struct Cell {
    uint16_t pos;
    uint16_t length;
    Take take;
    uint8_t complex;
  };
  static_assert(sizeof(Cell) == 6);
  // A column's layout as the decode reads it, copied from its record.
  enum class Kind : uint8_t { kFixed, kBit, kVariable, kSparse };
  struct Column {
    int32_t inRowOffset;
    int32_t storedOffset;
    uint32_t typeId;
    uint32_t nullable;
    uint32_t length;
    uint32_t columnId;
    int32_t nullBit;  // the column's bit in the null bitmap, -1 for none
    uint16_t leafBitPosition;
    Kind kind;
    uint8_t keyColumn;
  };
  // The value of the bit column at place i: its bit of the fixed part, or
  // for a recorded layout the one GetRow took in list order.
  uint16_t BitValue(uint32_t i) const {
    if (recorded_) return cells_[i].length;
    const Column& col = columns_[i];
    const size_t leaf = static_cast<size_t>(col.inRowOffset);
    const uint8_t byte = leaf < fixedEnd_ ? page_[record_ + leaf] : 0;
    return col.leafBitPosition < 8 ? (byte >> col.leafBitPosition) & 1 : 0;
  }
  bool IsNull(const Column& col) const {
    if (col.nullBit < 0) return false;
    // A column beyond the row's column count was added after the row was
    // written: it has no value in this row.
    const size_t bit = static_cast<size_t>(col.nullBit);
    return bit >= rowColumns_ || ((page_[bitmapPos_ + bit / 8] >> (bit % 8)) & 1);
  }

  void StoreVarValue(ColumnLayout& c, size_t pos, size_t length, bool complex) const;
  void StoreComplexValue(ColumnLayout& c, size_t pos, size_t length) const;
  void CopyInRow(ColumnLayout& c, size_t pos, size_t length) const;

  // The layout: the records in list order, each column's layout, and the
  // list's head, first ordinal and whether its table is "WebParts".
  std::vector<ColumnLayout*> records_;
  std::vector<Column> columns_;
  std::vector<Cell> cells_;
  ColumnLayout* head_ = nullptr;
  uint32_t firstOrder_ = 0;
  bool webParts_ = false;
  // The columns that each row decodes: the variable ones (each its cell, the
  // entry of the end-offset array that holds its end, and its type), and the
  // places of the bit ones and the sparse ones.
  struct VarEntry {
    uint32_t cell;
    uint32_t index;
    uint32_t typeId;
  };
  std::vector<VarEntry> varEntries_;
  std::vector<uint32_t> bits_;
  std::vector<uint32_t> sparse_;
  // The row: its page (null when gone), whether every column was decoded,
  // and what StoreVarValue reads of the row and the decoder.
  const uint8_t* page_ = nullptr;
  const DbPage* decoder_ = nullptr;
  bool allColumns_ = true;
  // Recorded layouts of an index page read only the key columns.
  bool keyOnly_ = false;
  bool recorded_ = false;
  uint8_t largeOptionA_ = 0;
  int32_t fixedLength_ = 0;
  int32_t rowOffset_ = 0;
  // The row's frame: the record, the end of its fixed part, its null bitmap
  // and its column count.
  size_t record_ = 0;
  size_t fixedEnd_ = 0;
  size_t bitmapPos_ = 0;
  size_t rowColumns_ = 0;
};

// What the row decoder needs of the table reader that holds the column
// layout list (the SQL client's lists and operations over them). The reader
// holds the list's current row.
class TableReader {
 public:
  virtual ~TableReader() = default;
  DecodedRow& CurrentRow() { return row_; }
  virtual ColumnLayout* ColumnList() = 0;
  // The table has variable-length columns: the decoder reads them only then.
  virtual bool HasVariableColumns() const = 0;
  virtual bool IsSps2003() const = 0;
  // Clears the current values of every column before a row is decoded.
  virtual void ClearColumnValues() = 0;
  virtual int32_t ReorderKeyColumnsFirst(bool enable) = 0;
  virtual int32_t KeepStoredColumns(bool enable) = 0;
  virtual bool AnySiteIsHostHeader() = 0;

 private:
  DecodedRow row_;
};

class DbPage {
 public:
  // Decode every column, or only the fixed-length ones (key scans).
  static constexpr int kAllColumns = 0;
  static constexpr int kFixedColumnsOnly = 1;
  // The most variable-column end offsets (and sparse ids) of one row: as
  // many as fit in a page.
  static constexpr size_t kMaxVarColumns = pagefmt::kPageSize / 2;

  // The reader must outlive the decoder: the decoder frees the value-piece
  // chains it made in the reader's columns when it is destroyed.
  explicit DbPage(TableReader* reader);
  ~DbPage();
  DbPage(const DbPage&) = delete;
  DbPage& operator=(const DbPage&) = delete;

  // Why the last page given to SetPage was refused.
  enum class Fault : uint8_t {
    kNone,      // taken
    kSize,      // not exactly one page
    kTorn,      // torn-page detection: the sector bits disagree
    kChecksum,  // the page checksum does not match
  };

  // Takes a copy of a page of `length` bytes (exactly one page). A damaged
  // page is refused: one with torn-page detection whose sector bits disagree
  // ("Invalid Page: %i" is logged) and one with a checksum that does not
  // match its bytes (logged with its file and page). Its copy is marked type
  // 255 and the answer is false. Otherwise the saved sector bits of a
  // torn-protected page are put back and the slot array is set up.
  bool SetPage(const uint8_t* page, size_t length);
  // The same for a whole page that stays unchanged while the decoder reads
  // it, or until DetachPage: it is read where it lies. A page with torn-page
  // detection is copied (its bits are repaired in the copy).
  bool BorrowPage(const uint8_t* page);
  // When the page in hand is read in place from [start, start + length),
  // the decoder takes a copy of it: its owner is about to change those bytes.
  void DetachPage(const uint8_t* start, size_t length);
  Fault PageFault() const { return fault_; }
  // A page that was refused as damaged (torn or failing its checksum).
  bool PageDamaged() const { return fault_ == Fault::kTorn || fault_ == Fault::kChecksum; }

  // Decodes the row at the current slot (primary records only; ghost and
  // forwarded records are passed over) and moves behind it. 0, or
  // kRowUndecodable when there is no such row or it is damaged (the current
  // slot then goes back to 0).
  int32_t GetRow(int mode);
  // The offset of row i, or kRowUndecodable.
  int32_t GetSlotOffset(int32_t i) const {
    if (slotArrayStart_ == 0 || i < 0 || static_cast<size_t>(i) >= slotCount_ ||
        static_cast<size_t>(i) >= pagefmt::kMaxSlots) {
      return status::kRowUndecodable;
    }
    return pagefmt::Get<uint16_t>(page_, pagefmt::kPageSize, pagefmt::SlotPos(static_cast<size_t>(i)));
  }

  void InitHeader();
  void InitSlotArray();
  void ClearSlotArray();

  // Boot page: the database version and the layout choices it implies.
  int32_t ReadDatabaseVersion(int mode);
  uint16_t DatabaseVersion() const { return dbVersion_; }
  uint16_t CreationVersion() const { return dbCreateVersion_; }
  void SetDatabaseVersion(uint16_t v) { dbVersion_ = v; }

  // IAM pages.
  int32_t ReadIamSinglePages();
  int64_t GetIamSinglePage(int i) const;
  int32_t FirstExtentFromIam() const;

  bool TableHasSparseColumns();

  // Checks that the torn-page sector bits of a page agree; restores them.
  static bool CheckTornPage(const uint8_t* page);
  static void RestoreTornBits(uint8_t* page);
  // True when the page's checksum word matches its bytes.
  static bool CheckChecksum(const uint8_t* page);

  // ---- state ----------------------------------------------------------------
  int32_t CurrentSlot() const { return currentSlot_; }
  void SetCurrentSlot(int32_t slot) { currentSlot_ = slot; }
  // Layouts recorded at backup (the catalog memento) rather than derived
  // from the image's catalogue; set by the table opener.
  void SetRecordedLayout(bool on) { recordedLayout_ = on; }
  bool RecordedLayout() const { return recordedLayout_; }
  void SetLargeValueOptions(uint8_t a, uint8_t b) {
    largeOptionA_ = a;
    largeOptionB_ = b;
  }
  bool ComplexColumnAtHand() const { return complexAtHand_; }
  bool HasPage() const { return slotArrayStart_ != 0; }
  const uint8_t* Page() const { return page_; }
  pagefmt::PageView Header() const { return {page_, pagefmt::kPageSize}; }
  uint16_t SlotCount() const { return slotCount_; }
  int32_t FixedPartLength() const { return fixedLength_; }
  int32_t RowOffset() const { return rowOffset_; }
  TableReader* Reader() const { return reader_; }
  // The column ids of the sparse columns the current row holds, in row
  // order; none for a row without a sparse vector.
  const uint16_t* SparseColumnIds() const { return sparseIds_.data(); }
  size_t SparseColumnCount() const { return sparseCount_; }

 private:
  struct Row;
  bool FindRow(Row* row);
  void ReadLayout(ColumnLayout* list);
  void DecodeSparseColumns(size_t start, size_t end);
  size_t LoadVarOffsets(size_t pos, size_t count);
  void StoreVar(DecodedRow::Cell& cell, size_t pos, size_t length, bool complex, uint32_t typeId);

  bool TakePage(const uint8_t* page, size_t length, bool copy);
  // A copy buffer that holds neither `avoid` nor the current row's page.
  uint8_t* SpareCopy(const uint8_t* avoid);
  bool Holds(const uint8_t* p) const { return p == copies_[0].data() || p == copies_[1].data(); }

  TableReader* reader_;
  DecodedRow* row_ = nullptr;  // the reader's current row
  // The layout is read at the first row of a page.
  bool layoutRead_ = false;
  // The page in hand: one of copies_ or a page read in place. The other copy
  // may hold the current row's page.
  const uint8_t* page_ = nullptr;
  bool borrowed_ = false;
  std::array<uint8_t, pagefmt::kPageSize> copies_[2] = {};
  // Header fields of the copy (InitHeader).
  uint8_t pageType_ = 0;
  uint8_t typeFlags_ = 0;
  uint16_t slotCount_ = 0;
  size_t slotArrayStart_ = 0;  // 0: no slot array
  int32_t currentSlot_ = 0;
  Fault fault_ = Fault::kNone;
  // IAM single-page slots (ReadIamSinglePages).
  struct IamSlot {
    uint32_t page;
    uint16_t file;
  };
  std::array<IamSlot, pagefmt::kIamSinglePageSlots> iamSlots_{};
  bool iamSlotTable_ = false;
  bool iamSlotsFilled_ = false;
  // Variable-column end offsets and sparse ids of the current row.
  std::array<uint16_t, kMaxVarColumns> varEnds_{};
  size_t varEndCount_ = 0;
  std::array<uint16_t, kMaxVarColumns> sparseIds_{};
  uint16_t sparseCount_ = 0;
  bool complexAtHand_ = false;
  uint16_t dbVersion_ = 0;
  uint16_t dbCreateVersion_ = 0;
  bool recordedLayout_ = false;
  uint8_t largeOptionA_ = 0;
  uint8_t largeOptionB_ = 0;
  int32_t fixedLength_ = 0;
  int32_t rowOffset_ = 0;
};

inline bool DecodedRow::PlainValue(const ColumnLayout& c, bool* isNull, const uint8_t** data, size_t* size,
                                   uint8_t bit[2]) const {
  const uint32_t i = c.link.cell;
  if (c.link.source != this || i >= records_.size() || records_[i] != &c || !page_ || !allColumns_) return false;
  const Column& col = columns_[i];
  *isNull = IsNull(col);
  *data = page_;
  *size = 0;
  if (*isNull) return true;
  if ((col.kind == Kind::kFixed || col.kind == Kind::kBit) && keyOnly_ && !col.keyColumn) return false;
  const size_t leaf = static_cast<size_t>(col.inRowOffset);
  switch (col.kind) {
    case Kind::kBit: {
      const uint16_t v = BitValue(i);
      std::memcpy(bit, &v, sizeof v);
      *data = bit;
      *size = sizeof v;
      return true;
    }
    case Kind::kFixed:
      if (col.length > kColumnValueBytes || leaf + col.length > fixedEnd_) return false;
      *data = page_ + record_ + leaf;
      *size = col.length;
      return true;
    case Kind::kVariable:
    case Kind::kSparse: {
      const Cell& cell = cells_[i];
      if (cell.take != Take::kVariable || largeOptionA_ || (cell.complex && c.typeId != sqltype::kSqlVariant)) {
        return false;
      }
      // As CopyInRow stores it: a value it cannot hold leaves none.
      const size_t used = cell.length & pagefmt::kLengthMask;
      if (used == 0 || used > pagefmt::kMaxInRowValue || used > kColumnValueBytes || cell.pos + used > pagefmt::kPageSize) return true;
      *data = page_ + cell.pos;
      *size = used;
      return true;
    }
  }
  return false;
}

}  // namespace image
