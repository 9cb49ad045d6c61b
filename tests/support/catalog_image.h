#pragma once
// A synthetic SQL Server database file with a system catalogue, for the image
// reader's tests and the demo: the boot page, sysallocunits, sysschobjs,
// sysidxstats, sysrscols, syscolpars (version 655 and later; dropped columns
// keep their sysrscols row and their bytes, sparse ones their sparse vector), and for each
// user table its IAM page and chained data pages (clustered, object ids from
// 0x10000, allocation units (object id << 16) + 2^56).
//
//   CatalogImage img;
//   auto& t = img.Table(u"Author");
//   t.Int(u"Id").NVarChar(u"Name", 40);
//   t.Row({Int32(1), Text(u"Kim")});
//   Bytes file = img.Build();   // pages 0 .. n-1, page p at offset p x 8,192
//
// Large values: an ntext or image value is stored out of the row, its row
// holding a 16-byte text pointer to a large root record; a varbinary(max)
// value longer than kMaxInRowMax bytes is stored out of the row behind an
// in-row root. Their data records of up to kLargeDataBytes each, the
// internal records above them (up to kLinksPerInternal links each, when a
// root would hold more than kMaxRootLinks links) and the root each sit alone
// on a text page. A sql_variant value is given in its stored form (base
// type, version, properties, value) and kept in the row. A row longer than
// 8,060 bytes has its longest variable values moved out to row-overflow data
// records, each alone on a text page, behind a 24-byte pointer in the row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/sqltypes.h"
#include "support/page_builder.h"

namespace testsupport {

class CatalogImage {
 public:
  enum class Storage { InRow, TextPointer, MaxValue };
  static constexpr size_t kLargeDataBytes = 8000;
  static constexpr size_t kLinksPerInternal = 500;
  static constexpr size_t kMaxRootLinks = 600;
  static constexpr size_t kMaxInRowMax = 8000;
  // Where Build put things.
  struct BuildInfo {
    // The first record of each large value, in row order: the text pointer's
    // root, or the first link of an in-row root.
    std::vector<uint32_t> largeValuePages;
  };
  struct Column {
    std::u16string name;
    uint32_t xtype;
    uint16_t length;  // bytes; variable columns: the declared maximum
    uint8_t prec = 0, scale = 0;
    bool variable = false;
    Storage storage = Storage::InRow;
    bool dropped = false;  // its place and bytes stay in the rows; syscolpars has no row
    bool sparse = false;   // its value lies in the row's sparse vector
    bool columnSet = false;  // the table's column set: syscolpars only, no place in the rows
  };
  // A value in SQL Server's storage form; nullopt is NULL.
  using Value = std::optional<Bytes>;

  class TableDef {
   public:
    explicit TableDef(const std::u16string& name) : name_(name) {}
    TableDef& Add(Column c) {
      cols_.push_back(std::move(c));
      return *this;
    }
    TableDef& Int(std::u16string n) { return Add({std::move(n), sqltype::kInt, 4}); }
    TableDef& SmallInt(std::u16string n) { return Add({std::move(n), sqltype::kSmallInt, 2}); }
    TableDef& Bit(std::u16string n) { return Add({std::move(n), sqltype::kBit, 1}); }
    TableDef& Money(std::u16string n) { return Add({std::move(n), sqltype::kMoney, 8}); }
    TableDef& Float(std::u16string n) { return Add({std::move(n), sqltype::kFloat, 8}); }
    TableDef& DateTime(std::u16string n) { return Add({std::move(n), sqltype::kDateTime, 8}); }
    TableDef& Guid(std::u16string n) { return Add({std::move(n), sqltype::kUniqueIdentifier, 16}); }
    TableDef& Decimal(std::u16string n, uint8_t prec, uint8_t scale) {
      return Add({std::move(n), sqltype::kDecimal, 9, prec, scale});
    }
    TableDef& NVarChar(std::u16string n, uint16_t chars) { return Add({std::move(n), sqltype::kNVarChar, uint16_t(chars * 2), 0, 0, true}); }
    TableDef& VarBinary(std::u16string n, uint16_t bytes) { return Add({std::move(n), sqltype::kVarBinary, bytes, 0, 0, true}); }
    TableDef& VarChar(std::u16string n, uint16_t bytes) { return Add({std::move(n), sqltype::kVarChar, bytes, 0, 0, true}); }
    TableDef& NText(std::u16string n) { return Add({std::move(n), sqltype::kNText, 16, 0, 0, true, Storage::TextPointer}); }
    TableDef& Image(std::u16string n) { return Add({std::move(n), sqltype::kImage, 16, 0, 0, true, Storage::TextPointer}); }
    TableDef& VarBinaryMax(std::u16string n) { return Add({std::move(n), sqltype::kVarBinary, 0xFFFF, 0, 0, true, Storage::MaxValue}); }
    TableDef& SqlVariant(std::u16string n) { return Add({std::move(n), sqltype::kSqlVariant, 8016, 0, 0, true}); }
    // The table's column set (an xml column over its sparse columns): named in
    // syscolpars with the column-set status, stored nowhere; a row's value
    // for it is ignored.
    TableDef& ColumnSet(std::u16string n) {
      Column c{std::move(n), sqltype::kXml, 0xFFFF, 0, 0, true};
      c.columnSet = true;
      return Add(std::move(c));
    }
    // The column added last was dropped, or is sparse.
    TableDef& Dropped() {
      cols_.back().dropped = true;
      return *this;
    }
    TableDef& Sparse() {
      cols_.back().sparse = true;
      return *this;
    }
    // An object the server ships (sysschobjs status bit 1).
    TableDef& Shipped() {
      shipped_ = true;
      return *this;
    }
    // A table the catalogue lists without pages (created, never filled).
    TableDef& NoPages() {
      noPages_ = true;
      return *this;
    }
    bool shipped() const { return shipped_; }
    bool noPages() const { return noPages_; }
    TableDef& Row(std::vector<Value> values) {
      rows_.push_back(std::move(values));
      return *this;
    }
    const std::u16string& name() const { return name_; }
    const std::vector<Column>& columns() const { return cols_; }
    const std::vector<std::vector<Value>>& rows() const { return rows_; }

   private:
    std::u16string name_;
    std::vector<Column> cols_;
    std::vector<std::vector<Value>> rows_;
    bool shipped_ = false;
    bool noPages_ = false;
  };

  TableDef& Table(std::u16string name) {
    tables_.emplace_back(name);
    return tables_.back();
  }
  // The database file's bytes; page 0 is the file header (this database's
  // binding id, file id 1, the file's size).
  Bytes Build(uint16_t version = 655, BuildInfo* info = nullptr) const;
  Bytes bindingId = Bytes{0x6D, 0x6F, 0x72, 0x76, 0x61, 0x64, 0x69, 0x6E, 0x65, 0x2D, 0x64, 0x65, 0x6D, 0x6F, 0x00, 0x01};

 private:
  std::vector<TableDef> tables_;
};

// The file header page (page 0) of a database file: its record's first
// columns are the binding id, an empty column, file id, filegroup and size.
Bytes FileHeaderPage(const Bytes& bindingId, uint16_t fileId, uint32_t sizePages);

// Values in storage form.
Bytes Int32(int32_t v);
Bytes Int16(int16_t v);
Bytes Money(int64_t tenThousandths);
Bytes Float64(double v);
// days since 1900-01-01 and 1/300 s since midnight.
Bytes DateTime(int32_t days, uint32_t ticks);
Bytes Decimal(bool positive, uint64_t digits);
Bytes Text(std::u16string_view s);  // UTF-16LE

}  // namespace testsupport
