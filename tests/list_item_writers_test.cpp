// Writing list items, documents, their versions and lists of a staged image
// into object mementos: the document part with its large values read
// through the list reader, the item part, the per-column user columns and
// SharePoint 2013's column set, and lists with their root folder,
// external-list data and event receivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/engine/datetime.h"
#include "common/engine/nistrel.h"
#include "common/guid.h"
#include "common/wtext.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"
#include "support/browse_lookups.h"
#include "support/catalog_image.h"
#include "support/staged_rows.h"

namespace {

using namespace testsupport;
using records::SpsObject;
namespace tok = records::tok;

// Both ids are reused for columns of different meaning: kListText also fills site and web columns
// of the items image. The tests therefore check ids by entry name and not by value alone.
constexpr const char16_t* kDocText = u"{11111111-2222-3333-4444-555555555555}";
constexpr const char16_t* kListText = u"{0F0E0D0C-0B0A-0908-0706-050403020100}";

Bytes GuidValue(const char16_t* text) { return GuidBytes(text); }

// A pattern that starts 01 04 07 0A and repeats only after 256 bytes, so a shifted or swapped
// piece shows. A shorter result is always the start of a longer one, which is why comparisons must
// include the length, as comparing whole vectors does.
Bytes Count(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 3 + 1);
  return b;
}

// Compares whole lines, so id, key, kind and value must all agree.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// Lines whose key is `key` (the text after the id, up to the next space).
size_t CountKey(const std::vector<std::string>& lines, const std::string& key) {
  // The key has to begin right after the id and be followed by a space. Hence "int1=" counts
  // neither "int10=" nor "tp_int1=", and a key is given with its equals sign.
  return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    const size_t sp = l.find(' ');
    return sp != std::string::npos && l.compare(sp + 1, key.size() + 1, key + " ") == 0;
  }));
}

// ---- documents and items -------------------------------------------------------------------

CatalogImage ItemsImage() {
  CatalogImage ci;
  // MetaInfoSize says 5000 in the first row while MetaInfo holds 4000 bytes. The difference shows
  // whether the writer trusts the size column or what it read.
  auto& docs = ci.Table(u"AllDocs");
  docs.Guid(u"Id").Guid(u"SiteId").NVarChar(u"DirName", 100).NVarChar(u"LeafName", 100).Guid(u"WebId");
  docs.Guid(u"ListId").Int(u"DoclibRowId").Int(u"Size").Int(u"MetaInfoSize").Image(u"MetaInfo");
  docs.Int(u"UIVersion").SmallInt(u"Version").Int(u"DocFlags").SmallInt(u"Level").NVarChar(u"CheckinComment", 50);
  docs.DateTime(u"TimeCreated").Image(u"BuildDependencySet").Int(u"IsCurrentVersion");
  // The current version (a document with a stream), then an older one.
  docs.Row({GuidValue(kDocText), GuidValue(kListText), Text(u"Docs/Folder"), Text(u"a.docx"), GuidValue(kListText),
            GuidValue(kListText), Int32(70000), Int32(123456), Int32(5000), Count(4000), Int32(32768), Int16(3),
            Int32(0x41), Int16(1), Text(u"final"), DateTime(41000, 300u * 3600u), Count(10), Int32(1)});
  // Same document, but with its own version numbers, comment and metainfo, and IsCurrentVersion 0.
  // Its Size of 99 also identifies it when a test checks that the reader was put back.
  docs.Row({GuidValue(kDocText), GuidValue(kListText), Text(u"Docs/Folder"), Text(u"a.docx"), GuidValue(kListText),
            GuidValue(kListText), Int32(70000), Int32(99), Int32(30), Count(30), Int32(512), Int16(2), Int32(0),
            Int16(1), Text(u"draft"), DateTime(40000, 0), Count(10), Int32(0)});

  // The columns sit at the edges the writer treats differently: float13 and datetime9 lie past the
  // newer schema's range, int5 is to hold -1, and bit3 is left out altogether. bit4 is a smallint,
  // so that it can hold a value a real bit column can't.
  auto& items = ci.Table(u"AllUserData");
  items.Int(u"tp_ID").Guid(u"tp_ListId").Guid(u"tp_SiteId").Int(u"tp_Version").Int(u"tp_Author");
  items.DateTime(u"tp_Modified").Int(u"tp_Size").Float(u"tp_ItemOrder").NVarChar(u"tp_DirName", 100);
  items.NVarChar(u"tp_LeafName", 100).VarBinary(u"tp_ContentTypeId", 512).VarBinary(u"tp_ThreadIndex", 100);
  items.NVarChar(u"nvarchar1", 255).NVarChar(u"nvarchar2", 255).Int(u"int1").Int(u"int5").Float(u"float1");
  items.Float(u"float13").DateTime(u"datetime1").DateTime(u"datetime9").Bit(u"bit1").Bit(u"bit2");
  items.SmallInt(u"bit4").NText(u"ntext1").SqlVariant(u"sql_variant1");
  // Longer than the 128000 characters the writer keeps of an ntext, so the entry must come out
  // cut.
  const std::u16string longText(130000, u'x');
  // The directory name is empty and the leaf name NULL, which makes the writer fall back to the
  // document's. The ids 70000 and 70001 need more than 16 bits, so a narrowing on the way would
  // change them.
  items.Row({Int32(70000), GuidValue(kListText), GuidValue(kListText), Int32(32768), Int32(9),
             DateTime(41001, 0), Int32(70001), Float64(1024.75), Text(u""), std::nullopt, Count(3), std::nullopt,
             Text(u"Title"), std::nullopt, Int32(0), Int32(-1), Float64(2.5), Float64(13.0), DateTime(41002, 0),
             DateTime(41003, 0), Bytes{1}, std::nullopt, Int16(-1), Text(longText),
             Bytes{0x38, 0x01, 0x07, 0x00, 0x00, 0x00}});
  // Ends after tp_ItemOrder. It serves as the row that must follow the first, and as the negative
  // order in the truncation test.
  items.Row({Int32(2), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             Float64(-5.5)});
  // Not a number: its conversion to an integer is undefined in C++, so the writer has to handle it
  // before converting. The expected order is 0.
  items.Row({Int32(3), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             Float64(std::numeric_limits<double>::quiet_NaN())});
  return ci;
}

const Bytes& ItemsFile() {
  // Built on first use and then shared by the tests, which is possible because it is const. Each
  // ItemWrite opens its own staged rows on it.
  static const Bytes file = ItemsImage().Build();
  return file;
}

// The cursors of one write: item, document and version rows.
struct ItemWrite {
  // Declared first so that it exists before the cursors are opened from it. The cursors are plain
  // pointers and must not be used after it is gone.
  StagedRows s;
  StagedRows::Cursor* items = nullptr;
  StagedRows::Cursor* docs = nullptr;
  StagedRows::Cursor* version = nullptr;
  // A SharePoint 2010 image unless said otherwise: the UI version is UIVersion.
  explicit ItemWrite(const std::string& tag, int versionRow = 1, uint32_t sps2010 = 1) : s(tag, ItemsFile()) {
    // Decides where the UI version is read: nonzero takes the UIVersion column, 0 the Version
    // column.
    s.ctx.isSps2010 = sps2010;
    items = s.Open(u"AllUserData");
    docs = s.Open(u"AllDocs");
    // For the current version the document row and the version row are one and the same cursor.
    // For an older one a second cursor on the table is needed, so that the two can stand on
    // different rows.
    version = versionRow == 1 ? docs : s.Open(u"AllDocs");
    EXPECT_TRUE(items && docs && version);
    EXPECT_TRUE(items->Next() && docs->Next());
    // Skipped when the cursor is shared, since docs has moved already and a further step would
    // leave row 1. With versionRow 2 the separate cursor takes two steps and stands on the history
    // row.
    for (int i = 0; version != docs && i < versionRow; ++i) EXPECT_TRUE(version->Next());
  }
  std::vector<std::string> Write(bool withItem, bool withDoc, uint8_t oldSchema = 0) {
    // A part is left out by passing a null row. The two readers are passed either way, because the
    // large values are fetched through them and not from the rows.
    SpsObject o(&s.owner, &s.mem, withItem ? items->row.get() : nullptr, withDoc ? docs->row.get() : nullptr,
                withDoc ? version->row.get() : nullptr, items->ops.get(), docs->ops.get());
    // The 4 is the type of the item and comes back as the Type= entry.
    EXPECT_EQ(o.WriteListItem(&s.mem, oldSchema, 4), 0);
    return EntryLines(s.mem);
  }
};

TEST(ListItemWriter, DocumentAndItemOfTheCurrentVersion) {
  ItemWrite w("listitem-current");
  const std::vector<std::string> lines = w.Write(true, true);
  // The numbers show where each value comes from. UIVersion is 32768 from its column, while
  // Version= is 0 and not the row's 3. The order 1024.75 loses its fraction. Texts stored as
  // binary carry a two-byte terminator, so "Title" takes 5 * 2 + 2 = 12 bytes. The three content
  // type bytes 01 04 07 become the text 0x010407. A bit that is NULL, missing or -1 is written as
  // -1, shown unsigned as 2^64 - 1.
  for (const char* want : {
           "0x30000 ItemType= text \"Item\"",
           "0x30088 DocsId= text \"{11111111-2222-3333-4444-555555555555}\"",
           "0x3008F DirName= text \"Docs/Folder\"",
           "0x3009B DocsSize= number 123456",
           "0x300A1 UIVersion= number 32768",
           "0x300A2 Version= number 0",
           "0x300A3 DocIsCurrentVersion= number 1",
           "0x3009A DocLibRowId= number 70000",
           "0x300A8 CheckinComment= text \"final\"",
           "0x300A9 BuildDependencySet= binary 10 bytes 01 04 07 0a 0d 10 13 16 19 1c",
           "0x3009E MetaInfoSize= number 5000",
           "0x300AA BuildDependencySetSize= number 10",
           "0x300AC FileFormatMetaInfoSize= number 0",
           "0x300B6 Type= number 4",
           "0x3009C Level= number 1",
           "0x300B7 HasStream= number 1",
           "0x300B9 tp_ID= number 70000",
           "0x300BC tp_Version= number 32768",
           "0x300C8 tp_Size= number 70001",
           "0x300C5 tp_ItemOrder= number 1024",
           "0x300CA tp_ContentTypeId= text \"0x010407\"",
           "0x300CB tp_DirName= text \"Docs/Folder\"",  // the document's, the item's being empty
           "0x300CC tp_LeafName= text \"a.docx\"",
           "0x300C0 tp_ThreadIndex= text \"\"",
           "0x300CD nvarchar1= binary 12 bytes 54 00 69 00 74 00 6c 00 65 00 00 00",
           "0x3010D int1= number 0",
           "0x3014D bit1= number 1",
           "0x3014E bit2= number 18446744073709551615",  // NULL
           "0x3014F bit3= number 18446744073709551615",  // missing
           "0x30150 bit4= number 18446744073709551615",  // 0xFFFF
           "0x3011D float1= binary 8 bytes 00 00 00 00 00 00 04 40",
           "0x3017E sql_variant1= binary 6 bytes 38 01 07 00 00 00"}) {
    EXPECT_TRUE(Has(lines, want)) << want;
  }
  // Leaving out differs by kind: an int of -1 is dropped while int1 with 0 is written, but bits
  // are written even when they have no value.
  EXPECT_EQ(CountKey(lines, "int5="), 0u);          // -1 is not written
  EXPECT_EQ(CountKey(lines, "nvarchar2="), 0u);     // empty
  EXPECT_EQ(CountKey(lines, "float13="), 0u);       // the newer schema's floats end at 12
  EXPECT_EQ(CountKey(lines, "datetime9="), 0u);
  EXPECT_EQ(CountKey(lines, "datetime1="), 1u);
  EXPECT_EQ(CountKey(lines, "tp_ColumnSet="), 0u);
  // The metainfo entry is the column's count, never more than was read.
  EXPECT_EQ(BinaryEntry(w.s.mem, tok::MetaInfoStream), Count(4000));
  // 128000 of the 130000 characters remain, plus a terminator of two bytes: 256002 bytes in all.
  const Bytes ntext = BinaryEntry(w.s.mem, tok::kNtext.Id(1));
  ASSERT_EQ(ntext.size(), 128000u * 2 + 2);
  // The OR is 0 only if both bytes are, so this checks the terminator in one comparison.
  EXPECT_EQ(ntext[ntext.size() - 2] | ntext[ntext.size() - 1], 0);
  EXPECT_EQ(ntext[0], 'x');
  // Both readers stand where they stood: their next rows follow.
  ASSERT_TRUE(w.items->Next());
  // Reading the large values moves the reader that also drives the cursor. If the writer did not
  // restore its position, a caller looping over the table would skip or repeat rows. The variable
  // is used again for the Size of the next document.
  int32_t id = 0;
  w.items->row->GetColumnAsInt(u"tp_ID", &id);
  EXPECT_EQ(id, 2);
  ASSERT_TRUE(w.docs->Next());
  w.docs->row->GetColumnAsInt(u"Size", &id);
  EXPECT_EQ(id, 99);
}

TEST(ListItemWriter, PartsFollowTheirRows) {
  {
    // Without an item row no item entries appear at all, not even the bits, which are otherwise
    // written when their column is missing.
    ItemWrite w("listitem-doconly");
    const std::vector<std::string> lines = w.Write(false, true);
    EXPECT_EQ(CountKey(lines, "DocsId="), 1u);
    EXPECT_EQ(CountKey(lines, "tp_ID="), 0u);
    EXPECT_EQ(CountKey(lines, "bit1="), 0u);
    EXPECT_EQ(CountKey(lines, "TimeLastModified="), 0u);
  }
  {
    ItemWrite w("listitem-itemonly");
    const std::vector<std::string> lines = w.Write(true, false);
    EXPECT_EQ(CountKey(lines, "DocsId="), 0u);
    EXPECT_EQ(CountKey(lines, "tp_ID="), 1u);
    // The table has no bit16 column, so the writer goes through its full range of bits and does
    // not follow the table's columns.
    EXPECT_EQ(CountKey(lines, "bit16="), 1u);
    EXPECT_TRUE(Has(lines, "0x300CB tp_DirName= text \"\""));  // no document to take it from
  }
  {
    // A 2007 image: the Version column, floats to 12 and dates to 8.
    ItemWrite w("listitem-2007", 1, 0);
    // With the 2010 flag off the UI version is the 3 of the Version column, not the 32768 next to
    // it.
    const std::vector<std::string> lines = w.Write(true, true);
    EXPECT_TRUE(Has(lines, "0x300A1 UIVersion= number 3"));
    EXPECT_EQ(CountKey(lines, "float13="), 0u);
    EXPECT_EQ(CountKey(lines, "datetime9="), 0u);
    EXPECT_EQ(CountKey(lines, "float1="), 1u);
  }
  {
    // A history version: its own metainfo and size, no build dependencies.
    ItemWrite w("listitem-history", 2);
    // The document row is still the current one; the values below must come from the version row
    // instead. The size entry for the build dependencies stays, with 0, although the row holds 10
    // bytes of them.
    const std::vector<std::string> lines = w.Write(true, true);
    EXPECT_EQ(CountKey(lines, "BuildDependencySet="), 0u);
    EXPECT_TRUE(Has(lines, "0x300AA BuildDependencySetSize= number 0"));
    EXPECT_TRUE(Has(lines, "0x300A1 UIVersion= number 512"));
    EXPECT_TRUE(Has(lines, "0x3009E MetaInfoSize= number 30"));
    // Here size column and content agree at 30 bytes, so the entry is complete.
    EXPECT_EQ(BinaryEntry(w.s.mem, tok::MetaInfoStream), Count(30));
  }
}

// The old schema is chosen by the argument of WriteListItem and not by the image flags: with the
// same flags but argument 0, the 2007 case above leaves float13 and datetime9 out.
TEST(ListItemWriter, OldSchemaWritesMoreFloatsAndDatesAndNoDocumentLargeValues) {
  ItemWrite w("listitem-2003", 1, 0);
  const std::vector<std::string> lines = w.Write(true, true, 1);
  EXPECT_TRUE(Has(lines, "0x300A1 UIVersion= number 3"));  // the Version column
  EXPECT_EQ(CountKey(lines, "float13="), 1u);
  EXPECT_EQ(CountKey(lines, "datetime9="), 1u);
  // The columns exist and hold data in this image, so their absence from the output is due to the
  // schema argument alone.
  EXPECT_EQ(CountKey(lines, "MetaInfoStream="), 0u);
  EXPECT_EQ(CountKey(lines, "MetaInfoSize="), 0u);
  EXPECT_EQ(CountKey(lines, "HasStream="), 0u);
  EXPECT_EQ(CountKey(lines, "tp_ContentTypeId="), 0u);
  // The table has no such column. The entry is written all the same, with 0.
  EXPECT_TRUE(Has(lines, "0x300C3 tp_RowOrdinal= number 0"));
}

// -5.5 must give -5 and not -6, which is what rounding down would give. As an unsigned 64-bit
// number that is 2^64 - 5, or 18446744073709551611. The third row is the one without a number.
TEST(ListItemWriter, ItemOrderTruncatedTowardZero) {
  ItemWrite w("listitem-order");
  const char* const want[] = {"0x300C5 tp_ItemOrder= number 1024", "0x300C5 tp_ItemOrder= number 18446744073709551611",
                              "0x300C5 tp_ItemOrder= number 0"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    // A new memento for each row, so an entry from the row before can't satisfy the check.
    memento m(nullptr);
    // Only the item row is given, with neither document nor readers. The order lies in the row
    // itself, so no reader is needed for it.
    SpsObject o(&w.s.owner, &m, w.items->row.get());
    o.WriteListItem(&m, 0, 0);
    EXPECT_TRUE(Has(EntryLines(m), want[row]));
    // The constructor of ItemWrite has already moved to the first row, so two steps are enough for
    // three rows.
    if (row < 2) {
      ASSERT_TRUE(w.items->Next());
    }
  }
}

// ---- SharePoint 2013: the column set ----------------------------------------------------------

Bytes VariantFloat(double v) {
  // The two header bytes, then the double as it lies in memory. A float has no properties between
  // them.
  Bytes b = {62, 1};
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  b.insert(b.end(), p, p + 8);
  return b;
}
Bytes VariantText(std::u16string_view s) {
  // A text has six property bytes after the first two, so its content starts at byte 8. The writer
  // must skip them all to reach it.
  Bytes b = {231, 1, 0x40, 0x1F, 0x09, 0x04, 0xD0, 0x00};
  Bytes t = Text(s);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

CatalogImage SparseImage() {
  // All numbered columns are sparse except nvarchar1, which keeps its own entry when the column
  // set is written. The order of the columns here is the order of the fragments in the set.
  CatalogImage ci;
  auto& t = ci.Table(u"AllUserData");
  t.Int(u"tp_ID").NVarChar(u"nvarchar1", 255);
  t.Int(u"int1").Sparse().Int(u"int2").Sparse().NVarChar(u"nvarchar5", 255).Sparse();
  t.Float(u"float3").Sparse().SqlVariant(u"sql_variant1").Sparse().Bit(u"bit2").Sparse();
  // Last: the image's catalogue numbers the stored columns 1, 2, ... so a
  // column set before sparse columns would move their ids.
  t.ColumnSet(u"tp_ColumnSet");
  // One row for each case of the column set test, in the same order. Columns missing at the end of
  // a row count as having no value.
  t.Row({Int32(1), Text(u"n1"), std::nullopt, Int32(7), Text(u"a&b")});
  t.Row({Int32(2), Text(u"n1")});
  t.Row({Int32(3), std::nullopt, Int32(-1), std::nullopt, std::nullopt, std::nullopt, VariantFloat(2.25)});
  t.Row({Int32(4), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, VariantText(u"x")});
  // The text given for tp_ColumnSet must not turn up in the result. The set is computed from the
  // sparse columns and not read.
  t.Row({Int32(5), std::nullopt, std::nullopt, std::nullopt, std::nullopt, Float64(1.5), std::nullopt, Bytes{1},
         Text(u"<ignored/>")});
  t.Row({Int32(6), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         Bytes{0x38, 0x01, 0x07, 0x00, 0x00, 0x00}});
  t.Row({Int32(7), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         Float64(std::numeric_limits<double>::infinity())});
  return ci;
}

std::u16string ColumnSetOf(memento& m) {
  // The result keeps the terminator the writer adds, so callers compare with their text plus a
  // null character. An entry for an empty set gives a string of length 1, not 0.
  const Bytes b = BinaryEntry(m, tok::tp_ColumnSet);
  std::u16string s(b.size() / 2, u'\0');
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

// The typed element of a sql_variant value.
std::u16string Typed(const char16_t* name, const char16_t* type, const char16_t* content) {
  // A sql_variant has no fixed type, so its element names the type in an xsi:type attribute. Plain
  // columns get a bare element such as <int2>7</int2>. The content is inserted as given and is not
  // escaped here.
  return std::u16string(u"<") + name +
         u" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         u"xmlns:sqltypes=\"http://schemas.microsoft.com/sqlserver/2004/sqltypes\" xsi:type=\"sqltypes:" +
         type + u"\">" + content + u"</" + name + u">";
}

TEST(ListItemWriter, ColumnSetOfSparseColumns) {
  StagedRows s("listitem-sparse", SparseImage().Build());
  // Switches from one entry per column to a single column set.
  s.ctx.isSps2013 = 1;
  StagedRows::Cursor* items = s.Open(u"AllUserData");
  ASSERT_NE(items, nullptr);
  struct Case {
    const char* name;
    // Separates two kinds of nothing: no entry at all, or an entry that holds just its terminator.
    // A variant text counts as content but yields no fragment, so it gives the second kind; an
    // infinite float gives the first.
    bool entry;
    // For a variant the type is float even where an int is stored: the stored 7 becomes 7.000000.
    std::u16string set;
  };
  const Case cases[] = {
      {"int and escaped nvarchar", true, u"<int2>7</int2><nvarchar5>a&amp;b</nvarchar5>"},
      {"no sparse values", false, u""},
      {"an int of -1 is left out; a variant float", true, Typed(u"sql_variant1", u"float", u"2.250000")},
      {"a variant text: content without a fragment", true, u""},
      {"a float and a bit", true, u"<float3>1.500000</float3><bit2>1</bit2>"},
      {"a variant int as a float", true, Typed(u"sql_variant1", u"float", u"7.000000")},
      {"an infinite float gives no fragment", false, u""},
  };
  // The cases carry no row number. They are matched to the rows by position, one step of the
  // cursor for each, so a new case needs a new row at the same place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(items->Next());
    memento m(nullptr);
    SpsObject o(&s.owner, &m, items->row.get(), nullptr, nullptr, items->ops.get(), nullptr);
    EXPECT_EQ(o.WriteListItem(&m, 0, 0), 0);
    const std::vector<std::string> lines = EntryLines(m);
    // Counted as well as read, so that an entry written twice or written without content is
    // noticed.
    EXPECT_EQ(CountKey(lines, "tp_ColumnSet="), c.entry ? 1u : 0u);
    if (c.entry) {
      EXPECT_EQ(ColumnSetOf(m), c.set + u'\0');
    }
    // In the first row int2 is 7 and appears inside the set. An entry of its own beside it would
    // hold the value a second time.
    EXPECT_EQ(CountKey(lines, "int2="), 0u);  // no per-column entries but nvarchar1
  }
  // The column set is stored nowhere: the table's layout does not list it.
  EXPECT_FALSE(items->row->FindColumn(u"tp_ColumnSet"));
  // A sparse column is an ordinary column of the layout and can be found by name. That is how the
  // writer can compute the set although the set itself can't be found.
  EXPECT_TRUE(items->row->FindColumn(u"nvarchar5"));
}

TEST(ListItemWriter, ColumnSetNumbersInTheCLocale) {
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  StagedRows s("listitem-locale", SparseImage().Build());
  s.ctx.isSps2013 = 1;
  StagedRows::Cursor* items = s.Open(u"AllUserData");
  ASSERT_NE(items, nullptr);
  // Five steps lead to the row with float3 1.5 and bit2 1.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(items->Next());
  memento m(nullptr);
  SpsObject o(&s.owner, &m, items->row.get(), nullptr, nullptr, items->ops.get(), nullptr);
  o.WriteListItem(&m, 0, 0);
  // Put back before the comparison, so a failed check leaves the test with the usual locale. By
  // then the numbers are already text in the memento.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(ColumnSetOf(m), std::u16string(u"<float3>1.500000</float3><bit2>1</bit2>") + u'\0');
}

TEST(ListItemWriter, LocalDateTimeToDateTime) {
  const char* old = std::getenv("TZ");
  // Copied before the zone is changed, since the pointer from getenv may no longer be valid after
  // setenv. A variable that was not set is remembered through the null pointer, not through the
  // empty string.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "America/New_York", 1);
  _DATE_TIME local{0, 2013, 7, 1, 8, 30, 15, 0}, utc{};
  EXPECT_EQ(LocalDateTimeToDateTime(&local, &utc), 0);
  EXPECT_EQ(utc.hour, 12);  // daylight time, UTC-4
  EXPECT_EQ(utc.day, 1);
  // 22:00 at UTC-5 is 03:00 on the next day, so the offset carries through day, month and year at
  // once.
  _DATE_TIME winter{1, 2013, 12, 31, 22, 0, 0, 1};
  EXPECT_EQ(LocalDateTimeToDateTime(&winter, &utc), 0);
  EXPECT_EQ(utc.year, 2014);
  EXPECT_EQ(utc.month, 1);
  EXPECT_EQ(utc.hour, 3);
  EXPECT_EQ(utc.date_valid, 1);
  // The hour repeated on 2013-11-03 is standard time (UTC-5); the one
  // skipped on 2013-03-10 is no time.
  _DATE_TIME repeated{0, 2013, 11, 3, 1, 30, 0, 0};
  // 01:30 occurs twice that night. With daylight time the answer would be 5, with standard time it
  // is 6.
  EXPECT_EQ(LocalDateTimeToDateTime(&repeated, &utc), 0);
  EXPECT_EQ(utc.hour, 6);
  _DATE_TIME skipped{0, 2013, 3, 10, 2, 30, 0, 0};
  // A caller that ignores the status gets the local time back in the output, and so can't rely on
  // the output alone.
  EXPECT_EQ(LocalDateTimeToDateTime(&skipped, &utc), -1);
  EXPECT_EQ(utc.hour, 2);  // the input, unchanged
  // Month 13 is refused. The date functions of the C library would otherwise carry it over into
  // January of the next year.
  _DATE_TIME bad{0, 2013, 13, 1, 0, 0, 0, 0};
  EXPECT_EQ(LocalDateTimeToDateTime(&bad, &utc), -1);
  // Other tests run in the same process, so the old zone is restored, or the variable removed if
  // there was none. The library picks the change up when tzset is called.
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

// ---- lists --------------------------------------------------------------------------------

CatalogImage ListsImage() {
  CatalogImage ci;
  // tp_Flags is an 8-byte column and holds 2^40, which would be 0 if cut to 32 bits. tp_Fields is
  // NULL while tp_ContentTypes has content, which gives an empty and a filled large value in one
  // row.
  auto& t = ci.Table(u"AllLists");
  t.Guid(u"tp_WebId").Guid(u"tp_ID").NVarChar(u"tp_Title", 100).Int(u"tp_ItemCount").Int(u"tp_Author");
  t.Add({u"tp_Flags", 127, 8}).NText(u"tp_Description").Image(u"tp_Fields").Image(u"tp_ContentTypes");
  t.VarBinary(u"tp_ACL", 8000).Guid(u"tp_ScopeId").SmallInt(u"tp_BaseType");
  t.Row({GuidValue(kDocText), GuidValue(kListText), Text(u"Tasks"), Int32(40000), Int32(70000),
         Money(int64_t(1) << 40), Text(u"about"), std::nullopt, Count(50), Count(120), GuidValue(kDocText),
         Int16(1)});
  // Never written by the tests. It is there to show that the reader stands on the first list again
  // after that list's large values were read.
  t.Row({GuidValue(kDocText), GuidValue(kDocText), Text(u"Next")});
  auto& root = ci.Table(u"AllDocs");
  root.NVarChar(u"DirName", 100).NVarChar(u"LeafName", 100).Guid(u"SiteId").NVarChar(u"SetupPath", 100);
  root.Row({Text(u"sites/a/Lists"), Text(u"Tasks"), GuidValue(kListText), Text(u"pages/form.aspx")});
  return ci;
}

TEST(ListWriter, ListRowLargeValuesAclAndRootFolder) {
  StagedRows s("list-2010", ListsImage().Build());
  StagedRows::Cursor* lists = s.Open(u"AllLists");
  StagedRows::Cursor* root = s.Open(u"AllDocs");
  // Both cursors must stand on a row before the object is made, because the object is given
  // pointers to their current rows.
  ASSERT_TRUE(lists && root && lists->Next() && root->Next());
  FixtureLookups lookups;
  // The lookups are keyed by the text of the list id, so the writer must ask with exactly this
  // form, braces and capitals included.
  lookups.externalLists[kListText] = {u"bcs", 12};
  // The first receiver has no source id and the second has one of three bytes. This is the only
  // optional entry checked by count below.
  FixtureLookups::Receiver a{u"{A}", u"ItemAdded", u"asm", 10000, {}};
  FixtureLookups::Receiver b{u"{B}", u"ItemDeleted", u"asm", 10001, {1, 2, 3}};
  lookups.receivers[{kListText, 2}] = {a, b};
  s.ctx.lookups = &lookups;
  s.ctx.isSps2010 = 1;
  // One reader plays all three parts here. Each read through it moves the same position, which
  // makes the check at the end of the test stricter.
  s.ctx.listsReader = lists->ops.get();
  s.ctx.allListsPlusReader = lists->ops.get();
  s.ctx.eventReceiversReader = lists->ops.get();
  {
    SpsObject o(&s.owner, &s.mem, lists->row.get(), root->row.get());
    // The 3 comes back as the quicklaunchoption entry.
    EXPECT_EQ(o.WriteList(&s.mem, 0, 3), 0);
  }
  const std::vector<std::string> lines = EntryLines(s.mem);
  // The missing tp_Fields gives an entry of 0 bytes and not a missing entry. The description is
  // the 5 characters of "about" with a terminator, 12 bytes in all. EntityId and DataSource come
  // from the lookups, not from the list row.
  for (const char* want : {"0x30000 ItemType= text \"List\"",
                           "0x30188 tp_ID= text \"{0F0E0D0C-0B0A-0908-0706-050403020100}\"",
                           "0x3018C tp_Author= number 70000",
                           "0x3018D tp_BaseType= number 1",
                           "0x30196 tp_Flags= number 1099511627776",
                           "0x3019A tp_ItemCount= number 40000",
                           "0x30194 toDescription= binary 12 bytes 61 00 62 00 6f 00 75 00 74 00 00 00",
                           "0x3019D tp_Fields= binary 0 bytes",
                           "0x3019B EntityId= number 12",
                           "0x3019C DataSource= text \"bcs\"",
                           "0x301A6 quicklaunchoption= number 3",
                           "0x3019E tp_ScopeId= text \"{11111111-2222-3333-4444-555555555555}\"",
                           "0x301A0 tp_ACLSize number 120",
                           "0x3008F DirName= text \"sites/a/Lists\"",
                           "0x30091 SetupPath= text \"pages/form.aspx\""}) {
    EXPECT_TRUE(Has(lines, want)) << want;
  }
  // The ACL entry has a fixed size of 4096 bytes, filled with zeros after the 120 real ones. The
  // real length is found only in the tp_ACLSize entry, so a reader needs both.
  Bytes acl = Count(120);
  acl.resize(4096);
  EXPECT_EQ(BinaryEntry(s.mem, tok::tp_ACL), acl);
  // Unlike the ACL, this value is written at its own length with no filling.
  EXPECT_EQ(BinaryEntry(s.mem, tok::contenttypes), Count(50));
  // Two receivers, each a group from its id; only the second has a source id.
  EXPECT_EQ(CountKey(lines, "EventReceiver_Id="), 2u);
  EXPECT_EQ(CountKey(lines, "EventReceiver_SourceId="), 1u);
  EXPECT_EQ(CountKey(lines, "EventReceiver_ContextType="), 0u);
  const auto first = std::find(lines.begin(), lines.end(), "0x30051 EventReceiver_Id= text \"{A}\"");
  ASSERT_NE(first, lines.end());
  // Entry ids rise by one within a receiver: 0x30051 plus 11 is 0x3005C. The distance holds only
  // because the first receiver lacks a source id and its group is otherwise complete, so an added
  // or dropped entry would break it.
  EXPECT_EQ(*(first + 11), "0x3005C EventReceiver_SequenceNumber= number 10000");
  ASSERT_TRUE(lists->Next());  // the Lists reader was put back
  wstr title;
  lists->row->GetColumnAsString(u"tp_Title", &title);
  EXPECT_EQ(title, u"Next");
}

TEST(ListWriter, OldSchemaWithoutReadersOrRootFolder) {
  StagedRows s("list-2003", ListsImage().Build());
  StagedRows::Cursor* lists = s.Open(u"AllLists");
  ASSERT_TRUE(lists && lists->Next());
  FixtureLookups lookups;
  // Lookups and readers are supplied on purpose, so that their not being used is due to the old
  // schema and image flags and not to something missing.
  s.ctx.lookups = &lookups;
  s.ctx.allListsPlusReader = lists->ops.get();  // not read in an image before 2010
  s.ctx.eventReceiversReader = lists->ops.get();
  SpsObject o(&s.owner, &s.mem, lists->row.get());
  EXPECT_EQ(o.WriteList(&s.mem, 1, 0), 0);
  const std::vector<std::string> lines = EntryLines(s.mem);
  EXPECT_EQ(CountKey(lines, "tp_ScopeId="), 0u);
  // The list does have a description. In the old schema it is not written as a large value.
  EXPECT_EQ(CountKey(lines, "toDescription="), 0u);
  EXPECT_EQ(CountKey(lines, "tp_Fields="), 0u);
  EXPECT_EQ(CountKey(lines, "EntityId="), 0u);
  EXPECT_EQ(CountKey(lines, "EventReceiver_Id="), 0u);
  // The lookups were not asked at all, which is stronger than the missing entries above: results
  // fetched and then thrown away would fail here.
  EXPECT_TRUE(lookups.calls.empty());
  // Without a root folder row its entries are still written, with empty texts, so whoever reads
  // the memento finds the same keys with or without the folder.
  for (const char* want : {"0x3008F DirName= text \"\"", "0x30090 LeafName= text \"\"", "0x30086 SiteId= text \"\"",
                           "0x30091 SetupPath= text \"\""})
    EXPECT_TRUE(Has(lines, want)) << want;
}

TEST(ListWriter, ExternalListWithoutEntryGivesZeroAndEmpty) {
  StagedRows s("list-2013", ListsImage().Build());
  StagedRows::Cursor* lists = s.Open(u"AllLists");
  ASSERT_TRUE(lists && lists->Next());
  FixtureLookups lookups;
  // Holds no external list, so the lookup is asked but finds nothing. The test fixes what is
  // written then.
  s.ctx.lookups = &lookups;
  s.ctx.isSps2013 = 1;
  s.ctx.allListsPlusReader = lists->ops.get();
  s.ctx.eventReceiversReader = lists->ops.get();  // receivers are written for 2010 images only
  SpsObject o(&s.owner, &s.mem, lists->row.get());
  o.WriteList(&s.mem, 0, 0);
  const std::vector<std::string> lines = EntryLines(s.mem);
  // A list that is not external still gets both entries, and 0 with an empty source is the sign
  // for it.
  EXPECT_TRUE(Has(lines, "0x3019B EntityId= number 0"));
  EXPECT_TRUE(Has(lines, "0x3019C DataSource= text \"\""));
  // Exactly one call, so the receivers were not asked for even though their reader is set.
  ASSERT_EQ(lookups.calls.size(), 1u);
  EXPECT_EQ(lookups.calls[0].first, "GetExternalListInfo");
}

}  // namespace
