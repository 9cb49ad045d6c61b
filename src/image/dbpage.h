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

#include "image/column_layout.h"
#include "image/page_format.h"

namespace image {

// What the row decoder needs of the table reader that holds the column
// layout list (the SQL client's lists and operations over them).
class TableReader {
 public:
  virtual ~TableReader() = default;
  virtual ColumnLayout* ColumnList() = 0;
  // The table has variable-length columns: the decoder reads them only then.
  virtual bool HasVariableColumns() const = 0;
  virtual bool IsSps2003() const = 0;
  // Clears the current values of every column before a row is decoded.
  virtual void ClearColumnValues() = 0;
  virtual int32_t ReorderKeyColumnsFirst(bool enable) = 0;
  virtual int32_t KeepStoredColumns(bool enable) = 0;
  virtual bool AnySiteIsHostHeader() = 0;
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
  int32_t GetSlotOffset(int32_t i) const;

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
  struct Walk;
  bool FindRow(Row* row);
  void DecodeFixedColumn(const Row& row, Walk& w, ColumnLayout& c);
  void DecodeVariableColumn(const Row& row, Walk& w, ColumnLayout& c);
  void DecodeSparseColumns(size_t start, size_t end, ColumnLayout* list);
  size_t LoadVarOffsets(size_t pos, size_t count);
  void StoreVarValue(ColumnLayout& c, size_t pos, size_t length, bool complex);
  void StoreComplexValue(ColumnLayout& c, size_t pos, size_t length);
  void CopyInRow(ColumnLayout& c, size_t pos, size_t length);

  bool TakePage(const uint8_t* page, size_t length, bool copy);

  TableReader* reader_;
  // The page in hand: copy_ or a page read in place.
  const uint8_t* page_ = nullptr;
  bool borrowed_ = false;
  std::array<uint8_t, pagefmt::kPageSize> copy_{};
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

}  // namespace image
