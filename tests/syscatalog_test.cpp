// The system catalogue: opened from the boot page of databases of version
// 611 and later, its allocation units found, user tables listed and their
// column layouts derived exactly as SQL Server stores the rows; the built-in
// layouts and the last derivation step on records the test makes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/syscatalog.h"
#include "sqlclient/odbcclient.h"
#include "support/catalog_image.h"
#include "support/mdf_pages.h"
#include "support/page_builder.h"
#include "support/paths.h"

namespace {

using image::CatalogColumn;
using image::SystemCatalog;
using namespace testsupport;

std::string Utf8(const char16_t* s) { return text::ToUtf8(wstr(s)); }

// "name type offset" of each derived column.
std::vector<std::string> Describe(const image::ColumnLayout* c) {
  std::vector<std::string> out;
  // An entry such as "CompanyName 231 -1/-1 len80 null2 key0" gives the type id, the in-row
  // offset, the stored offset, the length in bytes, the nullable word and the key position. In the
  // layouts expected below the nullable word counts up with the columns (1, 2, 3), so it is not a
  // yes/no flag here.
  for (; c; c = c->next) {
    out.push_back(Utf8(c->columnName) + " " + std::to_string(c->typeId) + " " + std::to_string(c->inRowOffset) +
                  "/" + std::to_string(c->storedOffset) + " len" + std::to_string(c->length) + " null" +
                  std::to_string(c->nullable) + " key" + std::to_string(c->keyIndex));
  }
  return out;
}

// Takes the allocation unit from the header of a table's own page, which is how the tests get the
// unit number that LoadTableColumns expects. A page that cannot be read gives 0, with no other
// sign of the failure.
uint32_t UnitOfPage(MdfPages& pages, uint16_t file, uint32_t page) {
  const uint8_t* p = nullptr;
  if (pages.ReadPage(file, page, &p) != status::kOk) return 0;
  return pagefmt::Get<uint32_t>(p, 8192, pagefmt::kOffAllocUnit);
}

TEST(SystemCatalog, BootPagesBelow611OpenNoCatalogue) {
  // 610 sits directly below the lowest accepted version, so the pair checks the boundary as well
  // as a much older database.
  for (uint16_t version : {539, 610}) {
    PageMap pages;
    // The boot page of a database is page 9, so this is the one page the catalogue gets to see
    // here.
    pages.pages[9] = BootPage(version, version);
    SystemCatalog cat(&pages);
    EXPECT_EQ(cat.Open(), status::kImagePageFailure) << version;
    EXPECT_FALSE(cat.IsOpen());
  }
  // With no pages at all there is no boot page to read, and the caller sees the same status as for
  // a version that is too old.
  PageMap none;
  SystemCatalog cat(&none);
  EXPECT_EQ(cat.Open(), status::kImagePageFailure);
}

TEST(SystemCatalog, Version655ListsTablesAndDerivesLayouts) {
  REQUIRE_FIXTURE(path, "mdf/northwind-2008.mdf");
  MdfPages pages(path);
  SystemCatalog cat(&pages);
  ASSERT_EQ(cat.Open(), 0);
  EXPECT_EQ(cat.Version(), 655);
  EXPECT_EQ(cat.Open(), status::kImagePageFailure);  // once per catalogue
  // The slot must exist before its unit id is compared, and that id depends on the version: 655
  // uses the "New" constant, 611 the other one.
  ASSERT_NE(cat.Slot(image::kSlotRowsetColumns), nullptr);
  EXPECT_EQ(cat.Slot(image::kSlotRowsetColumns)->auid, image::kAuidRowsetColumnsNew);

  std::vector<image::CatalogTable> tables;
  ASSERT_EQ(cat.ListUserTables(&tables), 0);
  std::vector<std::string> names;
  for (const auto& t : tables) names.push_back(text::ToUtf8(t.name));
  // The vectors are compared element by element, so this fixes the order of the listing, by name,
  // as well as its content.
  EXPECT_EQ(names, (std::vector<std::string>{"Categories", "CustomerCustomerDemo", "CustomerDemographics",
                                             "Customers", "EmployeeTerritories", "Employees", "Order Details",
                                             "Orders", "Products", "Region", "Shippers", "Suppliers",
                                             "Territories"}));

  image::CatalogTable shippers;
  ASSERT_EQ(cat.FindUserTable(u"Shippers", &shippers), 0);
  // The unit is read from the table's first page, so a table without one could not be looked up
  // below.
  ASSERT_NE(shippers.firstPage, 0u);
  // Starts at a value the call does not produce, so the 1 checked afterwards must have been
  // written by it.
  uint8_t variable = 9;
  ASSERT_EQ(cat.LoadTableColumns(UnitOfPage(pages, shippers.firstFile, shippers.firstPage), u"Shippers",
                                 &variable),
            0);
  EXPECT_EQ(variable, 1);
  EXPECT_EQ(cat.DerivedTable(), u"Shippers");
  // Fixed columns keep their byte offset and variable ones are numbered -1, -2 in column order.
  // Lengths are in bytes: type 231 stores two bytes a character, so a length of 80 is 40
  // characters and 48 is 24.
  EXPECT_EQ(Describe(cat.DerivedColumns()),
            (std::vector<std::string>{"ShipperID 56 4/4 len4 null1 key1", "CompanyName 231 -1/-1 len80 null2 key0",
                                      "Phone 231 -2/-2 len48 null3 key0"}));

  // A name is matched exactly: another spelling derives nothing new.
  EXPECT_NE(cat.LoadTableColumns(UnitOfPage(pages, shippers.firstFile, shippers.firstPage), u"shippers",
                                 &variable),
            0);
  // The failed call has not cleared the earlier result; DerivedTable and DerivedColumns go on
  // describing the last table that could be derived.
  EXPECT_EQ(cat.DerivedTable(), u"Shippers");
  // A page of no allocation unit derives nothing.
  EXPECT_EQ(cat.LoadTableColumns(0x7FFFFFF0u, u"Shippers", &variable), status::kImagePageFailure);
}

TEST(SystemCatalog, Version611ReadsHobtColumnsAndTablesKeptFromSql2000) {
  // Created on SQL Server 2000 and upgraded: the allocation units of its
  // heaps carry no index-id term, those of clustered tables 2^48.
  REQUIRE_FIXTURE(path, "mdf/pubs-2005-torn.mdf");
  // 611 is the lowest version the catalogue opens, so this database covers the other side of the
  // boundary that the 610 boot page tests.
  MdfPages pages(path);
  SystemCatalog cat(&pages);
  ASSERT_EQ(cat.Open(), 0);
  EXPECT_EQ(cat.Version(), 611);
  EXPECT_EQ(cat.Slot(image::kSlotRowsetColumns)->auid, image::kAuidRowsetColumns);
  struct Case {
    const char16_t* table;
    std::vector<std::string> layout;
  };
  // One heap and one clustered table, because their allocation units are built differently. In
  // discounts the fixed columns follow each other from offset 4: four bytes of stor_id lead to
  // lowqty at 8, two more to highqty at 10 and another two to discount at 12. The variable column
  // is -1 although it comes first in the table.
  const Case cases[] = {
      {u"discounts",  // a heap
       {"discounttype 167 -1/-1 len40 null1 key0", "stor_id 175 4/4 len4 null2 key0",
        "lowqty 52 8/8 len2 null3 key0", "highqty 52 10/10 len2 null4 key0", "discount 106 12/12 len5 null5 key0"}},
      {u"jobs",  // clustered
       {"job_id 52 4/4 len2 null1 key1", "job_desc 167 -1/-1 len50 null2 key0", "min_lvl 48 6/6 len1 null3 key0",
        "max_lvl 48 7/7 len1 null4 key0"}},
  };
  // Both tables go through the same open catalogue, so the second derivation has to replace the
  // first one completely.
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.table));
    image::CatalogTable t;
    ASSERT_EQ(cat.FindUserTable(c.table, &t), 0);
    uint8_t variable = 0;
    ASSERT_EQ(cat.LoadTableColumns(UnitOfPage(pages, t.firstFile, t.firstPage), c.table, &variable), 0);
    EXPECT_EQ(Describe(cat.DerivedColumns()), c.layout);
    EXPECT_EQ(variable, 1);
  }
}

// A built database whose pages are held by id.
void Hold(const Bytes& file, PageMap* pages) {
  // Cuts the file into 8192-byte pages and files each under its position, so the byte range from
  // 8192 to 16383 becomes page 1. The file has to be a whole number of pages, because the copy
  // takes a full page even at the end.
  for (size_t p = 0; p * 8192 < file.size(); ++p) {
    pages->pages[static_cast<uint32_t>(p)] = Bytes(file.begin() + p * 8192, file.begin() + (p + 1) * 8192);
  }
}

TEST(SystemCatalog, BuiltImageDerivesEveryTableUpToTheLastRowsOfSysrscols) {
  CatalogImage img;
  // Two variable columns with two bits between them check that bits share a byte and that the
  // numbering of variable columns carries on across fixed ones.
  img.Table(u"First").Int(u"a").NVarChar(u"b", 10).Bit(u"c").Bit(u"d").NVarChar(u"e", 10).Row({Int32(1)});
  img.Table(u"Last").Int(u"x").Money(u"y").Row({Int32(2)});  // its rows end sysrscols
  PageMap pages;
  Hold(img.Build(), &pages);
  SystemCatalog cat(&pages);
  ASSERT_EQ(cat.Open(), 0);
  std::vector<image::CatalogTable> tables;
  ASSERT_EQ(cat.ListUserTables(&tables), 0);
  ASSERT_EQ(tables.size(), 2u);
  // The pages are already in memory under their numbers, so the unit is read straight from the
  // map. The file number plays no part, as the built image is a single file.
  auto unitOf = [&](const image::CatalogTable& t) {
    return pagefmt::Get<uint32_t>(pages.pages[t.firstPage].data(), 8192, pagefmt::kOffAllocUnit);
  };
  uint8_t variable = 0;
  ASSERT_EQ(cat.LoadTableColumns(unitOf(tables[0]), u"First", &variable), 0);
  EXPECT_EQ(variable, 1);
  // The int fills bytes 4 to 7, so both bits land in byte 8. The two texts are numbered -1 and -2
  // with the bits between them not counted, and ten characters make a length of 20 bytes.
  EXPECT_EQ(Describe(cat.DerivedColumns()),
            (std::vector<std::string>{"a 56 4/4 len4 null1 key1", "b 231 -1/-1 len20 null2 key0",
                                      "c 104 8/8 len1 null3 key0", "d 104 8/8 len1 null4 key0",
                                      "e 231 -2/-2 len20 null5 key0"}));
  // Three steps from the head reach "d". It has the same offset as "c", so only the bit position
  // tells the two apart: "d" is the second bit of byte 8, position 1.
  EXPECT_EQ(cat.DerivedColumns()->next->next->next->leafBitPosition, 1);
  ASSERT_EQ(cat.LoadTableColumns(unitOf(tables[1]), u"Last", &variable), 0);
  // The flag was 1 after "First" and has to return to 0, since an int at 4 and a money at 8 are
  // both fixed. A flag that was only ever set would fail here.
  EXPECT_EQ(variable, 0);
  EXPECT_EQ(Describe(cat.DerivedColumns()),
            (std::vector<std::string>{"x 56 4/4 len4 null1 key1", "y 60 8/8 len8 null2 key0"}));
  // A table that sysschobjs does not name derives nothing; the last
  // derivation stays.
  EXPECT_NE(cat.LoadTableColumns(unitOf(tables[1]), u"Missing", &variable), 0);
  EXPECT_EQ(cat.DerivedTable(), u"Last");
}

TEST(SystemCatalog, OwnerRuleByObjectIdRange) {
  // 0xFF0001 and above: 2^48 first; below: 2^56 first.
  REQUIRE_FIXTURE(path, "mdf/northwind-2008.mdf");
  MdfPages pages(path);
  SystemCatalog cat(&pages);
  ASSERT_EQ(cat.Open(), 0);
  image::CatalogTable orders;
  ASSERT_EQ(cat.FindUserTable(u"Orders", &orders), 0);
  uint32_t unit = UnitOfPage(pages, orders.firstFile, orders.firstPage);
  // The lookup goes both ways: the unit of the Orders page leads to the rowset the listing gave,
  // and that rowset is confirmed as the owner of an allocation unit. Success returns the id
  // itself.
  EXPECT_EQ(cat.FindOwnerOfAllocationUnit(unit), static_cast<int64_t>(orders.rowset));
  EXPECT_EQ(cat.CheckOwnerHasAllocationUnit(static_cast<int64_t>(orders.rowset)),
            static_cast<int64_t>(orders.rowset));
  // An id without an allocation unit and a unit without an owner both give -1, so callers must
  // test for that value before using the result as a rowset id.
  EXPECT_EQ(cat.CheckOwnerHasAllocationUnit(0x1234), -1);
  EXPECT_EQ(cat.FindOwnerOfAllocationUnit(0x7FFFFF00u), -1);
}


TEST(SystemCatalog, BuildNumbersVariableColumnsAndNamesDroppedOnes) {
  PageMap pages;
  SystemCatalog cat(&pages);
  // The records are made by hand, so no page is read and the catalogue need not be open; the page
  // map stays empty. They mix fixed, variable and dropped columns to show how each kind is
  // numbered and named.
  std::vector<CatalogColumn> list(5);
  const wstr longName(100, u'n');
  list[0] = {};
  list[0].columnId = 1;
  list[0].name = u"id";
  list[0].leafOffset = 4;
  list[1].columnId = 2;
  list[1].name = longName;  // not cut at 32 characters
  list[1].leafOffset = -1;
  // A column id of 0 marks a dropped column. It stays in the list because it still takes up room
  // in the row: its offset 8 has to appear in the layout.
  list[2].columnId = 0;  // dropped
  list[2].leafOffset = 8;
  list[3].columnId = 4;
  list[3].name = u"tail";
  // The stored offset -3 leaves a gap after -1, as happens when the numbering in the record does
  // not match the columns at hand. The in-row offset counts the variable columns actually in the
  // list and so becomes -2.
  list[3].leafOffset = -3;
  list[4].columnId = 0;  // dropped
  list[4].leafOffset = 12;
  uint8_t variable = 0;
  ASSERT_EQ(cat.BuildColumnLayouts(list, &variable), 0);
  EXPECT_EQ(variable, 1);
  std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>> got;
  for (const image::ColumnLayout* c = cat.DerivedColumns(); c; c = c->next) {
    got.push_back({Utf8(c->columnName), {c->inRowOffset, c->storedOffset}});
  }
  // Each pair is the in-row offset and the stored one; they differ only for "tail". Both dropped
  // columns get the name DROPPED1, so a column name does not identify a single entry.
  decltype(got) want = {{"id", {4, 4}},         {text::ToUtf8(longName), {-1, -1}}, {"DROPPED1", {8, 8}},
                        {"tail", {-2, -3}},     {"DROPPED1", {12, 12}}};
  EXPECT_EQ(got, want);

  // Only the fixed "id" is left. The second build must replace the first list and take the
  // variable flag back from 1 to 0.
  list.resize(1);
  ASSERT_EQ(cat.BuildColumnLayouts(list, &variable), 0);
  EXPECT_EQ(variable, 0);

  sqlclient::ODBCClient client;
  // The client receives the list of the latest build, hence a single column with nothing after it.
  ASSERT_EQ(cat.InstallColumnLayouts(client), 0);
  ASSERT_NE(client.columns, nullptr);
  EXPECT_EQ(Utf8(client.columns->columnName), "id");
  EXPECT_EQ(client.columns->next, nullptr);
}

TEST(SystemCatalog, SystemLayoutKeepsComputedAndSparseWordsByName) {
  sqlclient::ODBCClient client;
  image::SystemRowsetEntry e;
  e.fgid = 1;
  e.firstPage = 20;
  e.firstIamPage = 21;
  e.rootPage = 22;
  ASSERT_EQ(image::DefineSysschobjs(client, e), 0);
  // 5 and 6 are just recognisable marks. The next definition replaces the whole column list, so
  // finding them again shows that they were carried over.
  client.columns->next->computed = 5;  // "name"
  client.columns->next->sparse = 6;
  ASSERT_EQ(image::DefineSysidxstats(client, e), 0);
  // "name" is the second column of the first layout but the third of this one. Marks carried over
  // by position would end up on the wrong column.
  const image::ColumnLayout* name = client.columns->next->next;
  ASSERT_EQ(Utf8(name->columnName), "name");
  EXPECT_EQ(name->computed, 5u);
  EXPECT_EQ(name->sparse, 6u);
  EXPECT_EQ(client.columns->computed, 0u);
  EXPECT_EQ(client.hasVariableColumns, 1u);
  ASSERT_NE(client.indexes, nullptr);
  // The three page numbers differ, so a mix-up between first page, IAM page and root page would
  // show.
  EXPECT_EQ(client.indexes->firstPage, 20u);
  EXPECT_EQ(client.indexes->firstIamPage, 21u);
  EXPECT_EQ(client.indexes->rootPage, 22u);
  EXPECT_EQ(client.indexes->firstFile, 1u);
  EXPECT_STREQ(client.indexes->kind, "System Index Keys Map");
  image::FreeValuePieces(client.columns);
}

TEST(SystemCatalog, GuidColumnByType) {
  LayoutReader reader;
  image::ColumnLayout& guid = reader.AddFixed(u"g", sqltype::kUniqueIdentifier, 4, 16, 0);
  image::ColumnLayout& bin = reader.AddVar(u"b", sqltype::kVarBinary, -1, 0);
  image::ColumnLayout& num = reader.AddFixed(u"n", sqltype::kInt, 20, 4, 0);
  // The test writes the bytes itself below, so each value needs its 16 bytes reserved first.
  for (image::ColumnLayout* c : {&guid, &bin, &num}) ASSERT_TRUE(c->value.Reserve(16));
  for (int i = 0; i < 16; ++i) guid.value[i] = bin.value[i] = num.value[i] = uint8_t(i + 1);
  uint8_t out[16];
  // The column is called "b" but asked for as "B", so the lookup ignores case, unlike the table
  // names in LoadTableColumns. GUID and varbinary columns both hand over their 16 bytes unchanged.
  for (const char16_t* name : {u"g", u"B"}) {
    std::fill(out, out + 16, 0);
    ASSERT_EQ(image::GetGuidColumn(reader.ColumnList(), name, out), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[15], 16);
  }
  // A column of another type is no error: the call returns 0 with a zeroed GUID. The 0xEE filling
  // proves that the zeros were written by the call. Only a name that is not in the list gives
  // kColumnMissing.
  std::fill(out, out + 16, 0xEE);
  ASSERT_EQ(image::GetGuidColumn(reader.ColumnList(), u"n", out), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[15], 0);
  EXPECT_EQ(image::GetGuidColumn(reader.ColumnList(), u"missing", out), status::kColumnMissing);
}

}  // namespace
