#pragma once
// The system catalogue of a staged database (version 611 and later): the
// reader finds SQL Server's own system base tables from the boot page, reads
// them with fixed built-in row layouts, and derives from their rows the
// column layout of a user table (one ColumnLayout per column), which the row
// decoder fills with each row's values.
//
//   boot page (9 of file 1)  u16 version at 100, first page of sysallocunits
//                            at 612 (u32 page, u16 file)
//   sysallocunits            one row per allocation unit: auid, type,
//                            ownerid (the rowset), first, root and first IAM
//                            page; five of its rows locate the system tables
//                            read below (SystemRowsetEntry slots)
//   sysschobjs               objects: id, name, type ("U " user table)
//   sysidxstats              indexes: object id, indid, rowset
//   sysrscols (655+) /       the rowset's columns: ids, in-row offset, null
//   sysrowsetcolumns +       bit, bit position, key order
//   syshobtcolumns (<655)
//   syscolpars               column names and declared types by object id
//
// Every scan follows next-page links with a guard against cycles and a
// bound on the pages it reads; a page that cannot be read ends it with
// kImagePageFailure. Values are read by column name from the decoded row; a
// missing or NULL value reads as 0.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/wtext.h"
#include "image/column_layout.h"
#include "image/dbpage.h"
#include "image/fileops.h"
#include "image/large_value.h"
#include "sqlclient/layout_client.h"

namespace image {

// What the reader keeps of one allocation unit of a system table.
struct SystemRowsetEntry {
  uint64_t auid = 0;
  uint16_t type = 0;
  uint64_t ownerId = 0;
  uint32_t status = 0;
  uint16_t fgid = 0;
  uint32_t firstPage = 0;
  uint16_t firstFile = 0;
  uint32_t rootPage = 0;
  uint16_t rootFile = 0;
  uint32_t firstIamPage = 0;
  uint16_t firstIamFile = 0;
};

// The working record of one column while a table's layout is derived.
struct CatalogColumn {
  uint32_t rowsetColumnId = 0;
  int32_t hobtColumnId = 0;  // the list's sort key
  uint32_t rowsetColumnStatus = 0;
  uint64_t rcModified = 0;
  uint16_t maxInRowLength = 0;
  uint32_t objectId = 0;
  uint32_t number = 0;
  uint32_t columnId = 0;  // 0: no syscolpars row (a dropped column)
  wstr name;
  uint32_t xtype = 0;
  uint16_t utype = 0;
  uint16_t length = 0;
  uint16_t prec = 0;
  uint16_t scale = 0;
  uint32_t collationId = 0;
  uint32_t status = 0;
  uint16_t maxInRow = 0;
  uint32_t xmlns = 0, dflt = 0, chk = 0, idtval = 0;
  uint32_t hobtColumnIdFromHobt = 0;
  uint32_t columnStatus = 0;
  int16_t ordKey = 0;
  int16_t type = 0;
  int16_t hobtLength = 0;
  uint16_t hobtPrec = 0;
  uint16_t hobtScale = 0;
  uint32_t hobtCollationId = 0;
  int16_t leafOffset = 0;
  uint16_t internalOffset = 0;
  uint16_t leafBitPosition = 0;
  uint16_t internalBitPosition = 0;
  int16_t leafNullBit = 0;
  uint16_t internalNullBit = 0;
};

// The slots of the five system tables read through sysallocunits.
enum SystemSlot : int {
  kSlotRowsetColumns = 0,
  kSlotHobtColumns = 1,
  kSlotColumnNames = 2,
  kSlotObjects = 3,
  kSlotIndexStats = 4,
  kSystemSlotCount = 5,
};

// The allocation units of the system tables.
constexpr uint64_t kAuidRowsetColumns = 0x40000;
constexpr uint64_t kAuidRowsetColumnsNew = 0x30000;  // 655 and later
constexpr uint64_t kAuidHobtColumns = 0xD0000;
constexpr uint64_t kAuidHobtColumnsNew = 0x50000;    // 655 and later
constexpr uint64_t kAuidColumnNames = 0x1000000290000;
constexpr uint64_t kAuidObjects = 0x1000000220000;
constexpr uint64_t kAuidIndexStats = 0x1000000360000;

// The answer of a derivation for a page of another rowset of a
// "NameValuePair" table.
constexpr int32_t kOtherRowset = 255;

// Replaces the client's column list by a built-in layout (column ids 1..n;
// the is-computed and is-sparse words of a same-named old column are kept)
// and fills its index record (created when absent) with the pages given,
// all three in `file`.
int32_t AddSystemTableLayout(sqlclient::LayoutClient& client, const char16_t* const* names, size_t count,
                             const int32_t* offsets, const uint32_t* types, const uint32_t* lengths,
                             uint16_t file, uint32_t firstIamPage, uint32_t firstPage, uint32_t rootPage,
                             wview tableName, const char* description);
int32_t DefineSysidxstats(sqlclient::LayoutClient& client, const SystemRowsetEntry& e);
int32_t DefineSysschobjs(sqlclient::LayoutClient& client, const SystemRowsetEntry& e);
int32_t DefineSyscolpars(sqlclient::LayoutClient& client, const SystemRowsetEntry& e);
int32_t DefineSyshobtcolumns(sqlclient::LayoutClient& client, const SystemRowsetEntry& e);
int32_t DefineSysrscols(sqlclient::LayoutClient& client, const SystemRowsetEntry& e);
int32_t DefineSysrowsetcolumns(sqlclient::LayoutClient& client, const SystemRowsetEntry& e);
int32_t DefineFirstSysIndexes(sqlclient::LayoutClient& client, uint16_t file, uint32_t page);

// Reads a GUID-valued column of the current row: 16 bytes for types 36 and
// 165, zeros for any other type. 0, or kColumnMissing.
int32_t GetGuidColumn(ColumnLayout* list, wview name, uint8_t out[16]);

// A user table as the catalogue lists it.
struct CatalogTable {
  wstr name;
  uint32_t objectId = 0;
  uint64_t rowset = 0;  // of the heap or clustered index
  uint64_t unit = 0;    // its in-row data allocation unit (0: none found)
  uint16_t firstFile = 0;
  uint32_t firstPage = 0;
  uint16_t rootFile = 0;
  uint32_t rootPage = 0;
  uint16_t firstIamFile = 0;
  uint32_t firstIamPage = 0;
};

class SystemCatalog {
 public:
  // Pages of more than this many pages per system table are not read.
  static constexpr size_t kMaxScanPages = size_t{1} << 22;

  explicit SystemCatalog(PageSource* pages);
  ~SystemCatalog();
  SystemCatalog(const SystemCatalog&) = delete;
  SystemCatalog& operator=(const SystemCatalog&) = delete;

  // Reads the boot page and the allocation units: 0, or kImagePageFailure
  // (boot page unreadable, version below 611, catalogue already open, a slot
  // still empty at the end of sysallocunits).
  int32_t Open();
  int32_t ReadSysallocunits(uint16_t version);
  bool IsOpen() const { return allocStartPage_ != 0; }
  uint16_t Version() const { return version_; }
  const SystemRowsetEntry* Slot(SystemSlot s) const { return slots_[s].get(); }

  // The owner (rowset) of the allocation unit of a page whose header names
  // `objectId` (the u32 at header offset 24), or -1.
  int64_t FindOwnerOfAllocationUnit(uint32_t objectId);
  // `owner` when some allocation unit has it as owner, else -1.
  int64_t CheckOwnerHasAllocationUnit(int64_t owner);
  // The object id of the current table (exact name), or kImagePageFailure.
  int64_t ReadSysschobjs();
  // The rowset of the clustered index (indid 1) of an object, 0 when none.
  uint64_t ReadSysidxstats(int64_t objectId);

  // Derives the layout of `table` from a page of its whose header names
  // `objectId`; *hasVariable set when it has variable-length columns.
  // 0, kOtherRowset, or the failing step's status (the derived list is then
  // left as it was).
  int32_t LoadTableColumns(uint32_t objectId, wview table, uint8_t* hasVariable);
  int32_t BuildColumnLayouts(const std::vector<CatalogColumn>& columns, uint8_t* hasVariable);
  // The list of the last successful derivation, and its table name.
  const ColumnLayout* DerivedColumns() const { return derived_; }
  const wstr& DerivedTable() const { return derivedTable_; }
  bool DerivedHasVariable() const { return derivedHasVariable_ != 0; }
  // The declared column id and scale of each column of the derivation of
  // `table` (empty when the last derivation was of another table).
  struct DeclaredColumn {
    wstr name;
    uint32_t columnId;
    uint16_t scale;
  };
  std::vector<DeclaredColumn> DerivedDeclarations(wview table) const {
    return table == derivedTable_ ? derivedDeclared_ : std::vector<DeclaredColumn>{};
  }
  // Copies the derived list into a client (numbered from 1); nothing when
  // it is empty.
  int32_t InstallColumnLayouts(sqlclient::LayoutClient& client) const;

  // Every user table with its heap or clustered index's first pages; the
  // objects the server ships (status bit 1 of sysschobjs) are left out.
  int32_t ListUserTables(std::vector<CatalogTable>* out);
  // Where and why the last scan of a system table stopped.
  const WalkEnd& LastScanEnd() const { return scanEnd_; }
  // The first pages of one user table (exact name).
  int32_t FindUserTable(wview name, CatalogTable* out);
  // The object id a page of the allocation unit `auid` carries in its
  // header (offset 24): what LoadTableColumns takes.
  static uint32_t PageObjectId(uint64_t auid) { return static_cast<uint32_t>(auid >> 16); }

 private:
  // Scans a system table whose layout the client holds from (file, page):
  // `row` is called for each decoded row and answers false to stop.
  template <typename F>
  int32_t Scan(uint16_t file, uint32_t page, F&& row);
  int32_t ReadRowsetColumns(uint64_t rowset, std::vector<CatalogColumn>* list);
  int32_t ReadSyscolpars(std::vector<CatalogColumn>* list);
  int32_t ReadSyshobtcolumns(uint64_t rowset, std::vector<CatalogColumn>* list);
  void FreeDerived();

  PageSource* pages_;
  ClientTableReader reader_;
  DbPage decoder_;
  uint32_t allocStartPage_ = 0;
  WalkEnd scanEnd_;
  uint16_t allocStartFile_ = 0;
  uint16_t version_ = 0;
  std::unique_ptr<SystemRowsetEntry> slots_[kSystemSlotCount];
  wstr table_;
  ColumnLayout* derived_ = nullptr;
  wstr derivedTable_;
  uint8_t derivedHasVariable_ = 0;
  std::vector<DeclaredColumn> derivedDeclared_;
};

}  // namespace image
