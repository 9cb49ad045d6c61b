// The page and row decoder: synthetic pages decode to the values they were
// built with, damaged pages and rows are refused without reading outside the
// page, and the pages of real SQL Server files are taken as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "image/dbpage.h"
#include "support/log_capture.h"
#include "support/page_builder.h"
#include "support/paths.h"

namespace {

using image::DbPage;
using namespace testsupport;
using namespace pagefmt;

// GetRow gives this same answer at the end of a page, on a refused page and for a bad cursor;
// GetSlotOffset gives it for a slot out of range.
constexpr int32_t kD1 = status::kRowUndecodable;

// Gives the little-endian bytes of v, as many as T has, so the type argument fixes the width.
// Negative values are sign-extended first: Le<int16_t>(-5) is FB FF.
template <typename T>
Bytes Le(T v) {
  Bytes b(sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<uint8_t>(uint64_t(v) >> (8 * i));
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A table of id int, three bits in one byte, score smallint, name and note
// nvarchar and data image (the physical order of its rows).
struct Table {
  // The reader has to be declared before the page, which is built with a pointer to it.
  LayoutReader reader;
  DbPage page{&reader};
  // Fixed columns give their byte offset in the record, starting at 4 behind the record's header;
  // variable ones give -1, -2, -3 for their place in the variable part. The last argument is the
  // column number, and its null bit is one less: score is column 5 and null bit 4.
  Table() {
    reader.AddFixed(u"id", sqltype::kInt, 4, 4, 1);
    reader.AddBit(u"a", 8, 0, 2);
    reader.AddBit(u"b", 8, 1, 3);
    reader.AddBit(u"c", 8, 2, 4);
    reader.AddFixed(u"score", sqltype::kSmallInt, 9, 2, 5);
    reader.AddVar(u"name", sqltype::kNVarChar, -1, 6);
    reader.AddVar(u"note", sqltype::kNVarChar, -2, 7);
    reader.AddVar(u"data", sqltype::kImage, -3, 8);
  }
  // A bit column decodes to a two-byte value. A NULL one has no bytes and comes back as 0xFFFF,
  // which no real bit value equals.
  uint16_t Bit(std::u16string_view n) {
    Bytes v = reader.Value(n);
    return v.size() == 2 ? static_cast<uint16_t>(v[0] | v[1] << 8) : 0xFFFF;
  }
  // RowValue fills the record from the current row before isNull is looked at; the field alone
  // might still describe an earlier row.
  bool IsNull(std::u16string_view n) { return image::RowValue(*reader.Find(n)).isNull != 0; }
};

// The three values take bytes 4 to 10, so the fixed part ends at 11 and the column count follows
// there. Tests that damage a record rely on these offsets.
RecordBuilder FixedPart(int32_t id, uint8_t bits, int16_t score) {
  RecordBuilder r;
  r.Fixed<int32_t>(id).Fixed<uint8_t>(bits).Fixed<int16_t>(score).Columns(8);
  return r;
}

// Each record goes on a page behind two records that are not primary rows, so one GetRow call has
// to reach it in slot 2 and then find nothing more.
TEST(DbPage, RecordShapesDecodeToTheirValues) {
  // 0xFFFF in a, b or c stands for NULL, as Bit() returns it. For the texts an empty string and
  // nullopt are different results.
  struct Expect {
    int32_t id;
    uint16_t a, b, c;
    std::optional<int16_t> score;  // nullopt: NULL
    std::optional<std::u16string> name, note;
  };
  struct Case {
    const char* shape;
    Bytes record;
    Expect want;
  };
  std::vector<Case> cases;
  // Bits 0b101 give a = 1, b = 0 and c = 1, the lowest bit being the first column.
  cases.push_back({"all present", FixedPart(7, 0b101, 300).Var(Utf16(u"alpha")).Var(Utf16(u"x")).Build(),
                   {7, 1, 0, 1, 300, u"alpha", u"x"}});
  // Null bits 2, 4 and 6 belong to b, score and note. The name is empty but not NULL: its null bit
  // is clear and its entry has no bytes.
  cases.push_back({"nulls and an empty text",
                   FixedPart(8, 0b010, 0).Null(2).Null(4).Null(6).Var(Utf16(u"")).Var({}).Build(),
                   {8, 0, 0xFFFF, 0, std::nullopt, u"", std::nullopt}});
  // With no variable entries and clear null bits, name and note come out as empty texts, not as
  // NULL.
  cases.push_back({"no variable part", FixedPart(9, 0, -5).Build(), {9, 0, 0, 0, -5, u"", u""}});
  {
    // Written before the last four columns were added: they are NULL.
    RecordBuilder r;
    // The count of 4 covers id, a, b and c. The record does hold a score of 1, but column 5 lies
    // beyond the count, so it reads as NULL.
    r.Fixed<int32_t>(10).Fixed<uint8_t>(1).Fixed<int16_t>(1).Columns(4);
    cases.push_back({"fewer columns than the layout", r.Build(), {10, 1, 0, 0, std::nullopt, std::nullopt, std::nullopt}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    Table t;
    // A ghost and a forwarded record stand before each row and are passed over.
    Bytes ghost = FixedPart(-1, 0, 0).StatusA(kRecTypeGhost | kRecHasNullBitmap).Build();
    Bytes forwarded = FixedPart(-2, 0, 0).StatusA(kRecTypeForwarded | kRecHasNullBitmap).Build();
    Bytes page = PageBuilder(42).Add(ghost).Add(forwarded).Add(c.record).Build();
    ASSERT_TRUE(t.page.SetPage(page.data(), page.size()));
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    // The cursor stands behind the row just read: slots 0 and 1 were passed over and slot 2 was
    // the row.
    EXPECT_EQ(t.page.CurrentSlot(), 3);
    EXPECT_EQ(t.reader.Value(u"id"), Le(c.want.id));
    EXPECT_EQ(t.Bit(u"a"), c.want.a);
    EXPECT_EQ(t.Bit(u"b"), c.want.b);
    EXPECT_EQ(t.Bit(u"c"), c.want.c);
    EXPECT_EQ(t.IsNull(u"score"), !c.want.score);
    EXPECT_EQ(t.reader.Value(u"score"), c.want.score ? Le(*c.want.score) : Bytes{});
    EXPECT_EQ(t.IsNull(u"name"), !c.want.name);
    EXPECT_EQ(t.reader.Text(u"name"), c.want.name.value_or(u""));
    // The length is in bytes, two for each character: "alpha" gives 10.
    EXPECT_EQ(t.reader.Find(u"name")->length, 2 * c.want.name.value_or(u"").size());
    EXPECT_EQ(t.IsNull(u"note"), !c.want.note);
    EXPECT_EQ(t.reader.Text(u"note"), c.want.note.value_or(u""));
    EXPECT_EQ(t.page.GetRow(DbPage::kAllColumns), kD1) << "one row only";
    // Reaching the end puts the cursor back to the first slot, so a further GetRow would start the
    // page again.
    EXPECT_EQ(t.page.CurrentSlot(), 0);
  }
}

// The column records are reused from row to row. A short value after a long one must leave no
// trace of the longer one, and a column missing from the second row must become empty.
TEST(DbPage, ValuesOfThePreviousRowDoNotLeakIntoTheNext) {
  Table t;
  Bytes page = PageBuilder(1)
                   .Add(FixedPart(1, 7, 1).Var(Utf16(u"a long first name")).Var(Utf16(u"n")).Build())
                   .Add(FixedPart(2, 0, 2).Var(Utf16(u"ab")).Build())
                   .Build();
  ASSERT_TRUE(t.page.SetPage(page.data(), page.size()));
  ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
  EXPECT_EQ(t.reader.Text(u"name"), u"a long first name");
  EXPECT_EQ(t.reader.Text(u"note"), u"n");
  ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
  const image::ColumnLayout* name = &image::RowValue(*t.reader.Find(u"name"));
  EXPECT_EQ(t.reader.Text(u"name"), u"ab");
  // The buffer stays at least as large as the 34 bytes of the first name; it does not shrink for
  // "ab".
  EXPECT_GE(name->value.capacity(), 2 * std::u16string_view(u"a long first name").size());
  // "ab" takes 4 bytes; from there to the end of the buffer all must be zero, or the tail of the
  // first name would still be there.
  EXPECT_TRUE(std::all_of(name->value + 4, name->value + name->value.capacity(),
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(t.reader.Text(u"note"), u"") << "the second row has no note";
  EXPECT_EQ(image::RowValue(*t.reader.Find(u"note")).length, 0u);
}

// Values marked complex hold a pointer to data stored elsewhere. The test checks which kind the
// decoder sees, the root it reads from the pointer and the chain of further pieces, while the raw
// bytes stay readable as the value.
TEST(DbPage, ComplexColumnsKeepTheirLargeValueRoots) {
  struct Piece {
    uint32_t size, page;
    uint16_t file, slot;
    bool operator==(const Piece&) const = default;
  };
  struct Case {
    const char* kind;
    Bytes bytes;
    uint32_t valueKind;
    image::LargeValueRoot root;
    std::vector<Piece> chain;
  };
  // A text pointer is 16 bytes: value id in 8, page in 4, file and slot in 2 each. It carries no
  // size, so the root's size is expected to be 0.
  Bytes textPtr = Cat({Le<uint64_t>(0x07D10000), Le<uint32_t>(119), Le<uint16_t>(1), Le<uint16_t>(3)});
  // The value id is at byte 8 and the first piece, with its size, page, file and slot, at byte 12.
  // The root takes that first piece, and the chain holds only what follows it.
  auto overflow = [](uint8_t id) {
    return Cat({Bytes{id, 0, 0, 0}, Le<uint32_t>(0), Le<uint32_t>(0xABCD), Le<uint32_t>(9000),
                Le<uint32_t>(500), Le<uint16_t>(1), Le<uint16_t>(0),
                Le<uint32_t>(12000), Le<uint32_t>(501), Le<uint16_t>(1), Le<uint16_t>(2)});
  };
  // Six bytes stand before the value id and the first piece starts at byte 12. Unlike the
  // row-overflow pointer, the chain here repeats the root's piece as its first entry.
  Bytes inRowRoot = Cat({Bytes{4, 0, 0, 0, 0, 0}, Le<uint16_t>(0x1111), Le<uint32_t>(0x2222),
                         Le<uint32_t>(8000), Le<uint32_t>(600), Le<uint16_t>(1), Le<uint16_t>(4),
                         Le<uint32_t>(16000), Le<uint32_t>(601), Le<uint16_t>(1), Le<uint16_t>(5),
                         Le<uint32_t>(24000), Le<uint32_t>(602), Le<uint16_t>(1), Le<uint16_t>(6)});
  // The in-row root's id is read as eight bytes from offset 6, so it spans 0x1111, 0x2222 and the
  // low two bytes of the first size; the expected value is taken from the built bytes for that
  // reason. A back pointer, or a would-be text pointer of 12 bytes instead of 16, stays an in-row
  // value.
  const Case cases[] = {
      {"text pointer", textPtr, image::kValueTextPointer, {0x07D10000, 0, 119, 1, 3}, {}},
      {"row-overflow pointer (id 2)", overflow(2), image::kValueRowOverflow, {0xABCD, 9000, 500, 1, 0},
       {{12000, 501, 1, 2}}},
      {"row-overflow pointer (kind 1)", overflow(1), image::kValueRowOverflow, {0xABCD, 9000, 500, 1, 0},
       {{12000, 501, 1, 2}}},
      {"in-row root", inRowRoot, image::kValueInRowRoot, {Get<uint64_t>(inRowRoot.data(), inRowRoot.size(), 6), 8000, 600, 1, 4},
       {{8000, 600, 1, 4}, {16000, 601, 1, 5}, {24000, 602, 1, 6}}},
      {"back pointer", Cat({Le<uint16_t>(kComplexBackPointer), Le<uint32_t>(77), Le<uint16_t>(1), Le<uint16_t>(2)}),
       image::kValueInRow, {}, {}},
      {"text pointer of the wrong length", Bytes(12, 0), image::kValueInRow, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Table t;
    // The pointer goes into the third variable entry because data is at place -3; the empty second
    // entry keeps note's place.
    Bytes page = PageBuilder(5).Add(FixedPart(1, 0, 0).Var(Utf16(u"n")).Var({}).Var(c.bytes, true).Build()).Build();
    ASSERT_TRUE(t.page.SetPage(page.data(), page.size()));
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    EXPECT_TRUE(t.page.ComplexColumnAtHand());
    const image::ColumnLayout* data = &image::RowValue(*t.reader.Find(u"data"));
    EXPECT_EQ(image::ValueKind(*data), c.valueKind);
    EXPECT_EQ(t.reader.Value(u"data"), c.bytes);
    EXPECT_EQ(data->length, c.bytes.size());
    // An in-row value points nowhere, so it has no root or chain to compare.
    if (c.valueKind == image::kValueInRow) continue;
    image::LargeValueRoot root = image::GetLargeValueRoot(*data);
    EXPECT_EQ(root.valueId, c.root.valueId);
    EXPECT_EQ(root.size, c.root.size);
    EXPECT_EQ(root.pageId, c.root.pageId);
    EXPECT_EQ(root.fileId, c.root.fileId);
    EXPECT_EQ(root.slot, c.root.slot);
    std::vector<Piece> chain;
    for (image::ValuePiece* p = data->pieces; p; p = p->next) chain.push_back({p->size, p->pageId, p->fileId, p->slot});
    EXPECT_EQ(chain, c.chain);
  }
  // A sql_variant value is always in-row, even when marked complex.
  LayoutReader r;
  // The bytes are the same text pointer that gives a root in an image column; here the column's
  // type decides against it.
  r.AddVar(u"v", sqltype::kSqlVariant, -1, 1);
  DbPage dp(&r);
  RecordBuilder rec;
  Bytes page = PageBuilder(6).Add(rec.Columns(1).Var(textPtr, true).Build()).Build();
  ASSERT_TRUE(dp.SetPage(page.data(), page.size()));
  ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
  EXPECT_EQ(image::ValueKind(*r.Find(u"v")), image::kValueInRow);
  EXPECT_EQ(r.Value(u"v"), textPtr);
}

TEST(DbPage, DroppedVariableColumnsKeepTheirPlaceInTheRow) {
  // Catalogue offsets -1 and -3: the column between them was dropped but its
  // entry is still in the row.
  LayoutReader r;
  r.AddVar(u"first", sqltype::kNVarChar, -1, 1);
  r.AddVar(u"third", sqltype::kNVarChar, -3, 3);
  DbPage dp(&r);
  RecordBuilder rec;
  // The row has three entries for the layout's two columns. Taking entries by position in the list
  // would give "gone" for the third column.
  rec.Columns(3).Var(Utf16(u"one")).Var(Utf16(u"gone")).Var(Utf16(u"three"));
  Bytes page = PageBuilder(7).Add(rec.Build()).Build();
  ASSERT_TRUE(dp.SetPage(page.data(), page.size()));
  ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
  EXPECT_EQ(r.Text(u"first"), u"one");
  EXPECT_EQ(r.Text(u"third"), u"three");
}

// In a recorded layout the place of each bit and null bit is counted along the column list. The
// numbers passed with the columns are made useless on purpose, so only that counting can give the
// right values.
TEST(DbPage, RecordedLayoutsPackBitsAndNullBitsInListOrder) {
  LayoutReader r;
  r.AddFixed(u"id", sqltype::kInt, 4, 4, 1);
  // All nine bits are declared as bit 0 of column 1. A decoder that used those numbers would read
  // the same bit for the first eight.
  for (int i = 0; i < 9; ++i) r.AddBit(u"bit" + std::u16string(1, char16_t(u'0' + i)), i < 8 ? 8 : 9, 0, 1);
  r.AddFixed(u"notnull", sqltype::kInt, 10, 4, 0);  // takes no null bit
  r.AddFixed(u"last", sqltype::kInt, 14, 4, 1);
  DbPage dp(&r);
  // Has to be set before GetRow, since it decides how the columns find their places in the row.
  dp.SetRecordedLayout(true);
  RecordBuilder rec;
  // Bits 0..7 in the first byte (0b10100101), bit 8 in the second (1);
  // null bits: id 0, bit0..bit8 1..9, last 10 (bit3 and last are NULL).
  rec.Fixed<int32_t>(5).Fixed<uint8_t>(0b10100101).Fixed<uint8_t>(1).Fixed<int32_t>(6).Fixed<int32_t>(7)
      .Columns(12).Null(4).Null(10);
  Bytes page = PageBuilder(8).Add(rec.Build()).Build();
  ASSERT_TRUE(dp.SetPage(page.data(), page.size()));
  ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
  // The first byte, 0b10100101, is read from its lowest bit: 1, 0, 1, 0, 0, 1, 0, 1. The ninth
  // value comes from the second byte.
  const uint16_t want[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
  for (int i = 0; i < 9; ++i) {
    std::u16string n = u"bit" + std::u16string(1, char16_t(u'0' + i));
    SCOPED_TRACE(i);
    // Null bit 4 is bit3's, because id takes null bit 0 and the bit columns start at 1.
    EXPECT_EQ(image::RowValue(*r.Find(n)).isNull, i == 3 ? 1u : 0u);
    EXPECT_EQ(r.Value(n), i == 3 ? Bytes{} : Le<uint16_t>(want[i]));
  }
  EXPECT_EQ(r.Value(u"notnull"), Le<int32_t>(6));
  // Since notnull takes no null bit, last has null bit 10; counting notnull as well would look at
  // 11 and miss the NULL.
  EXPECT_EQ(image::RowValue(*r.Find(u"last")).isNull, 1u);
}

// A row's values are filled into the column records when they are read: a
// column read late gives the current row's value, and so does one read after
// the decoder has taken another page, after the page's owner has changed its
// bytes, and after the decoder is gone. A copy of a record keeps its values.
TEST(DbPage, ColumnsReadLateGiveTheirRowsValues) {
  // Builds a page of three rows with ids from first on. The number of x's varies with the id, two
  // for id 1 and five for id 11, so a name taken from the wrong row differs in length as well as
  // in place.
  auto rows = [](int32_t first) {
    PageBuilder b(10);
    for (int32_t id = first; id < first + 3; ++id) {
      b.Add(FixedPart(id, 0, int16_t(id * 10)).Var(Utf16(u"name" + std::u16string(size_t(id % 7 + 1), u'x'))).Build());
    }
    return b.Build();
  };
  // Repeats the naming rule of the rows above; the two have to stay the same.
  auto name = [](int32_t id) { return u"name" + std::u16string(size_t(id % 7 + 1), u'x'); };
  const Bytes a = rows(1), b = rows(11);
  {
    SCOPED_TRACE("read in turns");
    Table t;
    ASSERT_TRUE(t.page.SetPage(a.data(), a.size()));
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    EXPECT_EQ(t.reader.Value(u"id"), Le<int32_t>(1));
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    // The first row's name and the second row's id are never read. Skipping a column in one row
    // must not leave it behind in the next.
    EXPECT_EQ(t.reader.Text(u"name"), name(2));
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    EXPECT_EQ(t.reader.Value(u"id"), Le<int32_t>(3));
    EXPECT_EQ(t.reader.Text(u"name"), name(3));
    EXPECT_EQ(t.reader.Value(u"score"), Le<int16_t>(30));
  }
  {
    SCOPED_TRACE("after further pages are taken");
    Table t;
    ASSERT_TRUE(t.page.SetPage(a.data(), a.size()));
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    // The second row has not been read yet when three more pages are taken, so its values have to
    // survive more than one change of page.
    ASSERT_TRUE(t.page.SetPage(b.data(), b.size()));
    ASSERT_TRUE(t.page.SetPage(a.data(), a.size()));
    ASSERT_TRUE(t.page.SetPage(b.data(), b.size()));
    EXPECT_EQ(t.reader.Value(u"id"), Le<int32_t>(2));
    EXPECT_EQ(t.reader.Text(u"name"), name(2));
    // Sets the cursor to the first slot, so the next row is the first of page b, id 11, whatever
    // the earlier reads left behind.
    t.page.SetCurrentSlot(0);
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    EXPECT_EQ(t.reader.Text(u"name"), name(11));
  }
  {
    SCOPED_TRACE("pages read in place");
    Table t;
    // Both pages lie in one buffer that the test owns. BorrowPage reads them in place, so their
    // bytes must stay unchanged until DetachPage is called for that range.
    Bytes owner = Cat({a, b});
    ASSERT_TRUE(t.page.BorrowPage(owner.data()));
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    ASSERT_TRUE(t.page.BorrowPage(owner.data() + kPageSize));
    // The owner changes both pages; the decoder keeps copies first.
    t.page.DetachPage(owner.data(), owner.size());
    // Any value still read from the borrowed memory after this would come back as 0xEE bytes, both
    // for the row already decoded and for the page not yet read.
    std::fill(owner.begin(), owner.end(), uint8_t{0xEE});
    EXPECT_EQ(t.reader.Value(u"id"), Le<int32_t>(1));
    EXPECT_EQ(t.reader.Text(u"name"), name(1));
    t.page.SetCurrentSlot(0);
    ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
    EXPECT_EQ(t.reader.Text(u"name"), name(11));
  }
  {
    SCOPED_TRACE("after the decoder is gone, and in a copy");
    LayoutReader reader;
    reader.AddFixed(u"id", sqltype::kInt, 4, 4, 1);
    // Held by pointer so that the decoder can be destroyed while the reader and its column records
    // live on.
    auto page = std::make_unique<DbPage>(&reader);
    ASSERT_TRUE(page->SetPage(a.data(), a.size()));
    ASSERT_EQ(page->GetRow(DbPage::kAllColumns), 0);
    // The copy is taken from the first row after RowValue has filled it. It must keep id 1 when
    // the original moves on to the second row and the decoder goes away.
    const image::ColumnLayout copy = image::RowValue(*reader.Find(u"id"));
    ASSERT_EQ(page->GetRow(DbPage::kAllColumns), 0);
    page.reset();
    EXPECT_EQ(reader.Value(u"id"), Le<int32_t>(2));
    EXPECT_EQ(Bytes(copy.value.data(), copy.value.data() + 4), Le<int32_t>(1));
    EXPECT_EQ(image::StoredLength(copy), 4u);
  }
}

// A value read where the row holds it (PlainValue, for the printer) is the
// value a filled record holds, whenever it can be read so.
TEST(DbPage, PlainValuesAreTheRecordsValues) {
  Table t;
  Bytes textPtr = Cat({Le<uint64_t>(0x07D10000), Le<uint32_t>(119), Le<uint16_t>(1), Le<uint16_t>(3)});
  // The rows mix the shapes PlainValue has to judge: plain values, NULLs, empty texts, a complex
  // pointer, missing variable entries, and a last record whose fixed part ends after id.
  Bytes page = PageBuilder(5)
                   .Add(FixedPart(1, 5, -3).Var(Utf16(u"a name")).Var({}).Var(Bytes{1, 2, 3}).Build())
                   .Add(FixedPart(2, 2, 7).Null(5).Var({}).Var(Utf16(u"note")).Var(textPtr, true).Build())
                   .Add(FixedPart(3, 0, 0).Null(0).Null(2).Var(Utf16(u"n")).Build())
                   .Add(RecordBuilder().Fixed<int32_t>(4).Columns(8).Build())
                   .Build();
  ASSERT_TRUE(t.page.SetPage(page.data(), page.size()));
  int plain = 0;
  // GetRow's end answer ends the loop; the row number serves only the trace.
  for (int row = 0; t.page.GetRow(DbPage::kAllColumns) == 0; ++row) {
    for (image::ColumnLayout* c = t.reader.ColumnList(); c; c = c->next) {
      SCOPED_TRACE(::testing::Message() << "row " << row << " column " << text::ToUtf8(c->columnName.view()));
      bool isNull = false;
      const uint8_t* data = nullptr;
      size_t size = 0;
      uint8_t bit[2];
      // PlainValue is asked before RowValue fills the record. It may decline a column, and the
      // caller lends the two bytes a bit value needs.
      const bool read = t.reader.CurrentRow().PlainValue(*c, &isNull, &data, &size, bit);
      const image::ColumnLayout& v = image::RowValue(*c);
      if (!read) continue;
      ++plain;
      EXPECT_EQ(isNull, v.isNull != 0);
      // A NULL has no data to compare; the agreement on NULL itself was checked just before.
      if (isNull) continue;
      EXPECT_EQ(image::ValueKind(v), image::kValueInRow);
      EXPECT_EQ(Bytes(data, data + size), Bytes(v.value.data(), v.value.data() + image::StoredLength(v)));
    }
  }
  // Declining is allowed, so a PlainValue that declined everything would pass the loop. Of the 32
  // columns visited, 4 rows of 8, at least 20 have to be read plainly.
  EXPECT_GE(plain, 20);
}

TEST(DbPage, FixedColumnsOnlyLeavesTheVariableOnes) {
  Table t;
  Bytes page = PageBuilder(10)
                   .Add(FixedPart(1, 0, 10).Var(Utf16(u"first")).Build())
                   .Add(FixedPart(2, 0, 20).Var(Utf16(u"second")).Build())
                   .Build();
  ASSERT_TRUE(t.page.SetPage(page.data(), page.size()));
  ASSERT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
  // In this mode only the fixed columns move to the second row. The variable ones keep what the
  // row before gave them, so a caller must not take them as part of this row.
  ASSERT_EQ(t.page.GetRow(DbPage::kFixedColumnsOnly), 0);
  EXPECT_EQ(t.reader.Value(u"id"), Le<int32_t>(2));
  EXPECT_EQ(t.reader.Value(u"score"), Le<int16_t>(20));
  EXPECT_EQ(t.reader.Text(u"name"), u"first") << "variable columns are not decoded";
}

// The same record is read from an index page and from a data page. In a recorded layout the index
// page gives only columns with a key index, while the data page gives both.
TEST(DbPage, RecordedLayoutsReadOnlyTheKeyOfAnIndexRow) {
  for (uint8_t type : {kTypeIndex, kTypeData}) {
    SCOPED_TRACE(int(type));
    LayoutReader r;
    // AddFixed returns the column record, so the key index can be set on it directly; the second
    // column is left without one.
    r.AddFixed(u"key", 56, 4, 4, 1).keyIndex = 1;
    r.AddFixed(u"other", 56, 8, 4, 2);
    DbPage dp(&r);
    dp.SetRecordedLayout(true);
    Bytes page = PageBuilder(11, type).Add(RecordBuilder().Fixed<int32_t>(5).Fixed<int32_t>(9).Columns(2).Build()).Build();
    ASSERT_TRUE(dp.SetPage(page.data(), page.size()));
    ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
    EXPECT_EQ(r.Value(u"key"), Le<int32_t>(5));
    EXPECT_EQ(r.Value(u"other"), type == kTypeIndex ? Bytes{} : Le<int32_t>(9));
  }
}

TEST(DbPage, AValueOpeningWithFiveComesFromWhereTheRowSaysUnderTheFirstOption) {
  // The first two bytes do two jobs: they make the value open with 5, and as a little-endian word
  // they enter the position computed below.
  const Bytes value = {5, 0, 0xAB, 0xCD, 0xEF, 0x11};
  struct Case {
    const char16_t* column;
    uint8_t option;
    // The value is taken from elsewhere only with the first option on and a column not named like
    // DROPPED1; otherwise it stays as stored.
    bool moved;
  } cases[] = {{u"v", 1, true}, {u"v", 0, false}, {u"DROPPED1", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.column));
    LayoutReader r;
    r.AddFixed(u"id", 56, 4, 4, 1);
    r.AddVar(c.column, 165, -1, 2);
    DbPage dp(&r);
    dp.SetLargeValueOptions(c.option, 0);
    Bytes page = PageBuilder(12).Add(RecordBuilder().Fixed<int32_t>(7).Columns(2).Var(value).Build()).Build();
    ASSERT_TRUE(dp.SetPage(page.data(), page.size()));
    ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
    // Where the row and its value lie on the page.
    const int64_t row = page[kPageSize - 2] | page[kPageSize - 1] << 8;
    // The word at byte 2 of the record is the end of the fixed part, 8 here: a header of 4 bytes
    // and the id.
    const int64_t fixed = page[row + 2] | page[row + 3] << 8;
    const int64_t col = std::search(page.begin(), page.end(), value.begin(), value.end()) - page.begin();
    // The value starts 15 bytes into the row, so counted from the row this is 8 + 2 * (8 - 15) - 4
    // + 5 + 1 = -4: the bytes expected begin four before the row.
    const int64_t at = fixed + 2 * (fixed - col + row) - 4 + row + (page[col] | page[col + 1] << 8) + 1;
    // The start lies before the row, so it is checked before iterators are built from it.
    ASSERT_GT(at, 0);
    const Bytes there(page.begin() + at, page.begin() + at + static_cast<long>(value.size()));
    EXPECT_EQ(r.Value(c.column), c.moved ? there : value);
  }
}

TEST(DbPage, WebPartsRecordedLayoutPassesOverTheFirstVariableColumn) {
  LayoutReader r;
  r.AddVar(u"skipped", sqltype::kVarBinary, -1, 1);
  r.AddVar(u"kept", sqltype::kNVarChar, -2, 2);
  // The table's name together with the recorded layout brings about the skip. The second column
  // still reads its own entry, not the first one's bytes.
  r.SetTableName(u"WebParts");
  DbPage dp(&r);
  dp.SetRecordedLayout(true);
  RecordBuilder rec;
  Bytes page = PageBuilder(9).Add(rec.Columns(2).Var({1, 2, 3}).Var(Utf16(u"k")).Build()).Build();
  ASSERT_TRUE(dp.SetPage(page.data(), page.size()));
  ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
  EXPECT_EQ(r.Value(u"skipped"), Bytes{});
  EXPECT_EQ(r.Text(u"kept"), u"k");
}

TEST(DbPage, SparseColumnsComeFromTheSparseVector) {
  // The same page is read under two database versions. At 611 the sparse vector is decoded; at 539
  // the sparse columns stay empty while the ordinary ones read as usual.
  for (uint16_t version : {uint16_t{611}, uint16_t{539}}) {
    SCOPED_TRACE(version);
    LayoutReader r;
    r.AddFixed(u"id", sqltype::kInt, 4, 4, 1);
    r.AddVar(u"name", sqltype::kNVarChar, -1, 2);
    r.AddSparse(u"s_int", sqltype::kInt, 3);
    r.AddSparse(u"s_absent", sqltype::kNVarChar, 4);
    r.AddSparse(u"s_text", sqltype::kNVarChar, 5);
    DbPage dp(&r);
    dp.SetDatabaseVersion(version);
    RecordBuilder rec;
    // The vector names columns 3 and 5 only; column 4 is in the layout but not in the row, so it
    // has no value.
    rec.Fixed<int32_t>(1).Columns(5).Var(Utf16(u"n")).Sparse({{3, Le<int32_t>(-9)}, {5, Utf16(u"sparse")}});
    RecordBuilder plain;
    plain.Fixed<int32_t>(2).Columns(5).Var(Utf16(u"p"));
    Bytes page = PageBuilder(10).Add(rec.Build()).Add(plain.Build()).Build();
    ASSERT_TRUE(dp.SetPage(page.data(), page.size()));
    ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
    // The ids are copied out now because they describe the current row, and the next GetRow
    // replaces them.
    const std::vector<uint16_t> ids(dp.SparseColumnIds(), dp.SparseColumnIds() + dp.SparseColumnCount());
    EXPECT_EQ(ids, version >= 611 ? (std::vector<uint16_t>{3, 5}) : std::vector<uint16_t>{});
    EXPECT_EQ(r.Text(u"name"), u"n");
    bool sparse = version >= 611;
    EXPECT_EQ(dp.TableHasSparseColumns(), sparse);
    EXPECT_EQ(r.Value(u"s_int"), sparse ? Le<int32_t>(-9) : Bytes{});
    EXPECT_EQ(r.Value(u"s_absent"), Bytes{});
    EXPECT_EQ(r.Text(u"s_text"), sparse ? u"sparse" : u"");
    ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);  // a row without a sparse vector holds none
    // The count has to fall back to 0, or the second row would appear to hold the sparse columns
    // of the first.
    EXPECT_EQ(dp.SparseColumnCount(), 0u);
  }
}

// ---- torn pages -------------------------------------------------------------------

// A page whose records cover every sector's toggle byte.
Bytes FullPage(uint32_t id) {
  PageBuilder b(id);
  for (int i = 0; i < 30; ++i) {
    RecordBuilder r;
    // Each record has its own fill byte, and the low two bits run through 0 to 3 from record to
    // record. Those are the bits torn-page protection overwrites, so a failure to restore them
    // shows in the values.
    b.Add(r.Fixed<int32_t>(i).Columns(2).Var(Bytes(230, static_cast<uint8_t>(0x40 + i))).Build());
  }
  return b.Build();
}

// The values of every row of a page, read with a two-column layout.
std::vector<Bytes> ReadAll(const Bytes& page, bool* taken) {
  // A refused page leaves taken false and the result empty, because GetRow then answers no row.
  // The layout matches the records of FullPage.
  LayoutReader r;
  r.AddFixed(u"id", sqltype::kInt, 4, 4, 1);
  r.AddVar(u"v", sqltype::kVarBinary, -1, 2);
  DbPage dp(&r);
  *taken = dp.SetPage(page.data(), page.size());
  std::vector<Bytes> rows;
  while (dp.GetRow(DbPage::kAllColumns) == 0) rows.push_back(Cat({r.Value(u"id"), r.Value(u"v")}));
  return rows;
}

TEST(DbPage, TornPagesAreCheckedAndRepaired) {
  Bytes plain = FullPage(42);
  plain[kSectorSize - 1] |= 3;  // sector 0's last byte is plain data and never checked
  bool taken = false;
  // Read before any protection is applied, these rows are what a repaired page has to give back.
  const std::vector<Bytes> rows = ReadAll(plain, &taken);
  ASSERT_TRUE(taken);
  ASSERT_EQ(rows.size(), 30u);
  struct Case {
    const char* name;
    uint8_t toggle;
    int breakSector;   // a sector whose bits then disagree, or -1
    bool breakWord;    // the word's toggle bits disagree with the sectors
    bool accepted;
  };
  const Case cases[] = {
      {"all sectors 01", 1, -1, false, true},
      {"all sectors 10", 2, -1, false, true},
      {"sector 2 differs", 1, 2, false, false},
      {"sector 15 differs", 2, 15, false, false},
      {"torn-bits word differs", 1, -1, true, false},
      {"toggle 00", 0, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes page = plain;
    // The word's lowest two bits hold the toggle itself; the pairs above them keep the bits taken
    // from sectors 1 onward.
    uint32_t torn = c.toggle;
    for (size_t k = 1; k < kSectorCount; ++k) {
      uint8_t& byte = page[SectorToggleByte(k)];
      // With toggle 1, a byte 0x43 in sector 2 puts its bits 11 at positions 4 and 5 of the word
      // and becomes 0x41. The original bits have to be saved before the next line overwrites them.
      torn |= uint32_t(byte & 3) << (2 * k);
      byte = static_cast<uint8_t>((byte & ~3u) | c.toggle);
    }
    // Turns 01 into 10 or the reverse: a valid pattern, but not the one the other sectors carry,
    // as when a sector was left from another write.
    if (c.breakSector > 0) page[SectorToggleByte(c.breakSector)] ^= 3;
    // Changes only the word's own toggle bits, so the sectors agree with each other but not with
    // the word.
    if (c.breakWord) torn ^= 3;
    Store(page.data(), page.size(), kOffTornBits, torn);
    Store(page.data(), page.size(), kOffFlags, kFlagTornPage);
    LogCapture log;
    std::vector<Bytes> got = ReadAll(page, &taken);
    EXPECT_EQ(taken, c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(log.Has("Invalid Page: 42"));
      EXPECT_TRUE(got.empty());
      // A second decoder is used to look at the page it holds after refusing it: the type byte is
      // set to the rejected type. It needs no layout, as no row is read.
      DbPage dp(nullptr);
      dp.SetPage(page.data(), page.size());
      EXPECT_EQ(dp.Page()[kOffType], kTypeRejected);
      continue;
    }
    EXPECT_EQ(got, rows) << "the saved bits are put back";
  }
  // The builder's protection is read back the same way.
  Bytes built = PageBuilder(3).Add(RecordBuilder().Columns(0).Build()).Torn(2).Build();
  DbPage dp(nullptr);
  EXPECT_TRUE(dp.SetPage(built.data(), built.size()));
}

// ---- page checksums ----------------------------------------------------------------

TEST(DbPage, ChecksummedPagesAreVerifiedBeforeTheirRowsAreRead) {
  // The page gets file number 3 and id 42, so the log line can be checked for both.
  const Bytes good = PageBuilder(42, kTypeData, 3)
                         .Add(RecordBuilder().Fixed<int32_t>(7).Columns(2).Var(Bytes(300, 0x41)).Build())
                         .Checksummed()
                         .Build();
  bool taken = false;
  // The unchanged page has to be accepted first; otherwise the refusals below would prove nothing.
  ASSERT_EQ(ReadAll(good, &taken).size(), 1u);
  ASSERT_TRUE(taken);
  struct Case {
    const char* name;
    size_t at;      // the byte changed
    uint8_t flip;   // XORed into it
  };
  // A change in any sector, in the checksum word itself and in the row's data.
  const Case cases[] = {
      {"header byte", kOffSlotCount, 0x01},   {"checksum word", kOffChecksum + 3, 0x80},
      {"row data", kHeaderSize + 20, 0x10},   {"last byte of sector 7", SectorToggleByte(7), 0x02},
      {"slot array", SlotPos(0), 0x04},       {"the page's last byte", kPageSize - 1, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes page = good;
    // Each flip changes a single bit, the smallest damage a checksum has to notice.
    page[c.at] ^= c.flip;
    LogCapture log;
    DbPage dp(nullptr);
    EXPECT_FALSE(dp.SetPage(page.data(), page.size()));
    EXPECT_EQ(dp.PageFault(), DbPage::Fault::kChecksum);
    EXPECT_TRUE(dp.PageDamaged());
    EXPECT_EQ(dp.Page()[kOffType], kTypeRejected);
    EXPECT_EQ(dp.GetRow(DbPage::kAllColumns), kD1) << "a refused page yields no row";
    EXPECT_TRUE(log.Contains("Page 3:42 fails its checksum")) << "the log names the file and page";
  }
  // Without the flag the word is not a checksum and is never checked.
  Bytes plain = good;
  Store<uint16_t>(plain.data(), plain.size(), kOffFlags, 0);
  Store<uint32_t>(plain.data(), plain.size(), kOffChecksum, 0x12345678);
  DbPage dp(nullptr);
  EXPECT_TRUE(dp.SetPage(plain.data(), plain.size()));
  EXPECT_EQ(dp.PageFault(), DbPage::Fault::kNone);
  // A buffer one byte short is refused for its size. That is a separate fault and does not count
  // as a damaged page, since the bytes themselves were not found wrong.
  EXPECT_FALSE(dp.SetPage(plain.data(), plain.size() - 1));
  EXPECT_EQ(dp.PageFault(), DbPage::Fault::kSize);
  EXPECT_FALSE(dp.PageDamaged());
}

// ---- damaged pages ----------------------------------------------------------------

TEST(DbPage, DamagedPagesAreRefusedWithoutReadingOutside) {
  const Bytes good = PageBuilder(11)
                         .Add(FixedPart(1, 1, 1).Var(Utf16(u"a")).Var(Utf16(u"b")).Var(Bytes(16, 0), true).Build())
                         .Add(FixedPart(2, 1, 1).Var(Utf16(u"c")).Build())
                         .Build();
  // Offsets in the first record, counted from r0: 2 is the end of the fixed part, 11 the column
  // count, 13 the null bits, 14 the variable count, and 16, 18 and 20 the end offsets of the three
  // variable values, whose data starts at 22.
  const size_t r0 = kHeaderSize;
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    int32_t firstRow;  // the answer for the first row; kSkipped: the first slot is passed over
  };
  // A mark for this table only; the loop below turns it into the checks for a row that was passed
  // over.
  constexpr int32_t kSkipped = 1;
  // Damage to the slot, the fixed part or the column count costs the row, while damage confined to
  // the variable part or the slot count still yields it. In the cut-short case the third value
  // would run from 26 to 42; ending at 40 leaves 14 bytes, too few for a 16-byte text pointer.
  const Case cases[] = {
      {"slot offset past the page", [](Bytes& p) { Store<uint16_t>(p.data(), p.size(), SlotPos(0), 8191); }, kSkipped},
      {"slot offset inside the header", [](Bytes& p) { Store<uint16_t>(p.data(), p.size(), SlotPos(0), 10); }, kSkipped},
      {"slot count beyond the page", [](Bytes& p) { Store<uint16_t>(p.data(), p.size(), kOffSlotCount, 65535); }, 0},
      {"fixed part of 8096 bytes", [&](Bytes& p) { Store<uint16_t>(p.data(), p.size(), r0 + 2, 8096); }, kSkipped},
      {"fixed part below its header", [&](Bytes& p) { Store<uint16_t>(p.data(), p.size(), r0 + 2, 1); }, kSkipped},
      {"fixed part reaching the page end", [&](Bytes& p) {
         // The slot points to 8000, and the word two bytes on says the fixed part is 8000 long,
         // which ends far beyond the page.
         Store<uint16_t>(p.data(), p.size(), SlotPos(0), 8000);
         Store<uint16_t>(p.data(), p.size(), 8002, 8000);
       }, kSkipped},
      {"column count of 65535", [&](Bytes& p) { Store<uint16_t>(p.data(), p.size(), r0 + 11, 65535); }, kSkipped},
      {"variable count of 65535", [&](Bytes& p) { Store<uint16_t>(p.data(), p.size(), r0 + 14, 65535); }, 0},
      {"end offsets past the page", [&](Bytes& p) {
         // 0x7FFF is the largest offset without the top bit, which marks a complex value; both
         // ends therefore point past the page as plain values.
         Store<uint16_t>(p.data(), p.size(), r0 + 16, 0x7FFF);
         Store<uint16_t>(p.data(), p.size(), r0 + 18, 0x7FFF);
       }, 0},
      {"end offsets going backwards", [&](Bytes& p) { Store<uint16_t>(p.data(), p.size(), r0 + 18, 2); }, 0},
      {"complex pointer cut short", [&](Bytes& p) { Store<uint16_t>(p.data(), p.size(), r0 + 20, 0x8000 | 40); }, 0},
      {"record at the last bytes", [](Bytes& p) { Store<uint16_t>(p.data(), p.size(), SlotPos(0), 8189); }, kSkipped},
      {"no rows flag", [](Bytes& p) { p[kOffTypeFlags] = kTypeFlagsNoRows; }, kD1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes page = good;
    c.damage(page);
    Table t;
    // These pages carry neither a checksum nor torn-page bits, so SetPage takes them and the
    // damage has to be met row by row.
    ASSERT_TRUE(t.page.SetPage(page.data(), page.size()));
    LogCapture log;
    if (c.firstRow == kSkipped) {
      // The damaged first slot is logged and passed over; the second row comes back.
      EXPECT_EQ(t.page.GetRow(DbPage::kAllColumns), 0);
      EXPECT_EQ(t.reader.Text(u"name"), u"c");
      EXPECT_TRUE(log.Contains("slot 0 of page 11")) << "the skipped slot is logged";
      EXPECT_EQ(t.page.GetRow(DbPage::kAllColumns), kD1);
    } else {
      EXPECT_EQ(t.page.GetRow(DbPage::kAllColumns), c.firstRow);
    }
    // Whatever the page holds, a walk over it ends.
    for (int i = 0; i < 70000 && t.page.GetRow(DbPage::kAllColumns) == 0; ++i) {
    }
    // Whatever lengths the damaged row claimed, no column may report more than its value buffer
    // can hold.
    for (image::ColumnLayout* col = t.reader.ColumnList(); col; col = col->next) {
      EXPECT_LE(image::StoredLength(*col), image::kColumnValueBytes);
    }
  }
  // A buffer that is not one page is refused.
  Table t;
  EXPECT_FALSE(t.page.SetPage(good.data(), good.size() - 1));
  // A null buffer is refused even when the size given is right.
  EXPECT_FALSE(t.page.SetPage(nullptr, kPageSize));
  EXPECT_EQ(t.page.GetRow(DbPage::kAllColumns), kD1);
}

// A deleted row leaves its slot empty (offset 0): the rows in the later slots
// still come back, without a log line.
TEST(DbPage, EmptySlotsArePassedOver) {
  PageBuilder b(21);
  for (int id = 1; id <= 4; ++id) b.Add(FixedPart(id, 0, 0).Var(Utf16(u"n")).Build());
  Bytes page = b.Build();
  // Offset 0 means an empty slot. With slots 0 and 2 emptied, rows 2 and 4 remain, so both a
  // leading gap and one between rows are passed.
  Store<uint16_t>(page.data(), page.size(), SlotPos(0), 0);
  Store<uint16_t>(page.data(), page.size(), SlotPos(2), 0);
  Table t;
  LogCapture log;
  ASSERT_TRUE(t.page.SetPage(page.data(), page.size()));
  std::vector<int32_t> ids;
  while (t.page.GetRow(DbPage::kAllColumns) == 0) {
    Bytes v = t.reader.Value(u"id");
    ids.push_back(static_cast<int32_t>(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24));
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 4}));
  // An empty slot is ordinary, unlike a slot with a bad offset, which is passed over too but
  // logged.
  EXPECT_EQ(log.Size(), 0u);
  // Three live rows after an empty first slot.
  PageBuilder heap(22);
  for (int id = 1; id <= 4; ++id) heap.Add(FixedPart(id, 0, 0).Build());
  page = heap.Build();
  // The records here have no variable part; losing the first slot must not shorten the walk over
  // the other three.
  Store<uint16_t>(page.data(), page.size(), SlotPos(0), 0);
  ASSERT_TRUE(t.page.SetPage(page.data(), page.size()));
  int rows = 0;
  while (t.page.GetRow(DbPage::kAllColumns) == 0) ++rows;
  EXPECT_EQ(rows, 3);
}

TEST(DbPage, SlotBounds) {
  Table t;
  LogCapture log;
  Bytes empty = PageBuilder(12).Build();
  ASSERT_TRUE(t.page.SetPage(empty.data(), empty.size()));
  EXPECT_EQ(t.page.GetRow(DbPage::kAllColumns), kD1) << "slot count 0";
  // A page without slots has no slot 0 either, so asking for it is refused instead of reading the
  // end of the page.
  EXPECT_EQ(t.page.GetSlotOffset(0), kD1);
  Bytes one = PageBuilder(13).Add(FixedPart(1, 0, 0).Build()).Build();
  ASSERT_TRUE(t.page.SetPage(one.data(), one.size()));
  // The first record lies directly behind the page header.
  EXPECT_EQ(t.page.GetSlotOffset(0), static_cast<int32_t>(kHeaderSize));
  EXPECT_EQ(t.page.GetSlotOffset(1), kD1);
  EXPECT_EQ(t.page.GetSlotOffset(-1), kD1);
  // SetCurrentSlot takes the negative number without complaint; it is GetRow that refuses it and
  // logs.
  t.page.SetCurrentSlot(-2);
  EXPECT_EQ(t.page.GetRow(DbPage::kAllColumns), kD1);
  EXPECT_TRUE(log.Has("GetRow has a current position that is negative"));
  // Clearing the slot array leaves the page in place but makes its rows unreachable, even with a
  // valid cursor.
  t.page.ClearSlotArray();
  t.page.SetCurrentSlot(0);
  EXPECT_EQ(t.page.GetRow(DbPage::kAllColumns), kD1) << "no slot array";
}

// The reader notes each layout step it is asked for, so the test can see which one the database's
// version, its creation version and the reader's two settings lead to.
TEST(DbPage, DatabaseVersionChoosesTheLayoutSteps) {
  struct Case {
    uint16_t version, created;
    bool sps2003, hostHeader;
    int mode;
    std::vector<std::string> calls;
  };
  // At 655 and 611 the columns are reordered, with the mode passed on. At 539 they are kept, with
  // 1 only when there is a host header and the database was also created at 539; created at 515 it
  // is 0. With sps2003 set, no step is asked for at all.
  const Case cases[] = {
      {655, 655, false, false, 1, {"reorder:1"}},
      {611, 539, false, false, 0, {"reorder:0"}},
      {539, 539, false, true, 0, {"keep:1"}},
      {539, 539, false, false, 0, {"keep:0"}},
      {539, 515, false, true, 0, {"keep:0"}},
      {539, 539, true, true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    LayoutReader r;
    r.sps2003 = c.sps2003;
    r.hostHeader = c.hostHeader;
    DbPage dp(&r);
    Bytes boot = BootPage(c.version, c.created);
    ASSERT_TRUE(dp.SetPage(boot.data(), boot.size()));
    EXPECT_EQ(dp.ReadDatabaseVersion(c.mode), 0);
    EXPECT_EQ(dp.DatabaseVersion(), c.version);
    EXPECT_EQ(r.calls, c.calls);
  }
}

// The page has two records: a header with eight single-page entries, and a bitmap of extents. No
// column layout is needed, so the decoder is given none.
TEST(DbPage, IamSinglePagesAndFirstExtent) {
  PageBuilder b(20, kTypeIam);
  RecordBuilder header;
  header.FixedBytes(Bytes(90, 0));  // the IAM header record: fixed part of 94 bytes
  b.Add(header.Columns(0).Build());
  for (int i = 0; i < 8; ++i) {
    // An entry is six bytes, the page number in four and the file number in two. Entries 1 and 2
    // are filled; the other six stay zero.
    b.Set32(kOffIamSinglePages + 6 * i, i == 1 ? 83 : i == 2 ? 14 : 0);
    b.Set16(kOffIamSinglePages + 6 * i + 4, i == 1 || i == 2 ? 1 : 0);
  }
  Bytes bitmap(100, 0);
  // Bit 5 is set as well, so the lowest set bit has to win. A byte covers 8 extents of 8 pages, so
  // the result is 2 * 64 + 3 * 8 = 152.
  bitmap[2] = 0b00101000;  // first allocated extent: byte 2, bit 3
  RecordBuilder bits;
  b.Add(bits.FixedBytes(bitmap).Columns(0).Build());
  Bytes page = b.Build();
  DbPage dp(nullptr);
  ASSERT_TRUE(dp.SetPage(page.data(), page.size()));
  EXPECT_EQ(dp.GetIamSinglePage(1), -1) << "no slot table yet";
  // The single-page entries are available only after this call; before it GetIamSinglePage answers
  // -1 for a good index too.
  EXPECT_EQ(dp.ReadIamSinglePages(), 1);
  EXPECT_EQ(dp.GetIamSinglePage(0), 0);
  EXPECT_EQ(dp.GetIamSinglePage(1), 83);
  EXPECT_EQ(dp.GetIamSinglePage(2), 14);
  // The valid indexes are 0 to 7. An empty entry answers 0, which differs from the -1 for an index
  // out of range.
  EXPECT_EQ(dp.GetIamSinglePage(8), -1);
  EXPECT_EQ(dp.GetIamSinglePage(-1), -1);
  EXPECT_EQ(dp.FirstExtentFromIam(), 2 * 64 + 3 * 8);

  Bytes emptyBitmap = PageBuilder(21, kTypeIam).Add(header.Build()).Add(RecordBuilder().FixedBytes(Bytes(10, 0)).Columns(0).Build()).Build();
  ASSERT_TRUE(dp.SetPage(emptyBitmap.data(), emptyBitmap.size()));
  // With no bit set the answer is negative, 64 pages for each bitmap byte searched: 10 bytes give
  // -640. A page without records answers 0 instead.
  EXPECT_EQ(dp.FirstExtentFromIam(), -10 * 64);
  Bytes none = PageBuilder(22, kTypeIam).Build();
  ASSERT_TRUE(dp.SetPage(none.data(), none.size()));
  EXPECT_EQ(dp.FirstExtentFromIam(), 0);
}

// ---- real database files ---------------------------------------------------------

Bytes ReadFile(const std::string& path) {
  // A file that cannot be opened yields no bytes rather than an error, so callers depend on their
  // later checks.
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Holds a whole database file in memory and addresses it by page number. Pages() leaves out an
// incomplete page at the end, and Page() does not check n, so callers keep below Pages().
struct DbFile {
  Bytes bytes;
  size_t Pages() const { return bytes.size() / kPageSize; }
  const uint8_t* Page(size_t n) const { return bytes.data() + n * kPageSize; }
  // Page allocation from the first PFS page.
  bool Allocated(size_t n) const { return (Page(kPfsPageId)[kOffPfsBytes + n] & kPfsAllocated) != 0; }
  // Returns the first page of the given type that contains the bytes. A value split over two pages
  // is not found.
  size_t Find(const Bytes& needle, uint8_t type = kTypeData) const {
    for (size_t n = 0; n < Pages(); ++n) {
      if (Page(n)[kOffType] == type &&
          std::search(Page(n), Page(n) + kPageSize, needle.begin(), needle.end()) != Page(n) + kPageSize) {
        return n;
      }
    }
    // 0 serves as "not found": page 0 is the file's header page, not a data page.
    return 0;
  }
};

// The header and slot checks: version 1, the page's own id, every slot
// inside the record area, and (on data pages) every primary row's frame.
void ExpectPageTaken(DbPage& dp, const DbFile& f, size_t n) {
  // A failed ASSERT leaves only this function; the caller goes on with its next page.
  ASSERT_TRUE(dp.SetPage(f.Page(n), kPageSize)) << "page " << n;
  pagefmt::PageView h = dp.Header();
  EXPECT_EQ(h.HeaderVersion(), kHeaderVersion) << "page " << n;
  EXPECT_EQ(h.PageId(), n);
  // The slot array grows down from the page end, two bytes a slot, so three slots start at 8186
  // and records have to begin before that.
  size_t slotStart = kPageSize - 2 * size_t{h.SlotCount()};
  for (int32_t i = 0; i < h.SlotCount(); ++i) {
    int32_t off = dp.GetSlotOffset(i);
    EXPECT_GE(off, static_cast<int32_t>(kHeaderSize)) << "page " << n << " slot " << i;
    EXPECT_LT(static_cast<size_t>(off), slotStart) << "page " << n << " slot " << i;
  }
  if (h.Type() != kTypeData || h.TypeFlags() == kTypeFlagsNoRows) return;
  int primary = 0;
  // A primary row has zero in the record type's bits. They are counted here from the slots alone,
  // independently of GetRow's own choice.
  for (int32_t i = 0; i < h.SlotCount(); ++i) primary += (dp.Page()[dp.GetSlotOffset(i)] & kRecTypeMask) == 0;
  // The walk has to begin at slot 0 for the two counts to be comparable.
  dp.SetCurrentSlot(0);
  int rows = 0;
  while (dp.GetRow(DbPage::kAllColumns) == 0) ++rows;
  EXPECT_EQ(rows, primary) << "every primary row of page " << n << " decodes";
}

TEST(DbPageFiles, EveryAllocatedPageIsTaken) {
  for (const char* name : {"mdf/northwind-2008.mdf", "mdf/pubs-2008.mdf"}) {
    SCOPED_TRACE(name);
    REQUIRE_FIXTURE(path, name);
    DbFile f{ReadFile(path)};
    // A layout without columns makes GetRow check each record's frame without decoding values, so
    // one decoder serves pages of any table.
    LayoutReader none;
    DbPage dp(&none);
    size_t taken = 0;
    for (size_t n = 0; n < f.Pages(); ++n) {
      // Pages not allocated may hold leftovers and are not expected to pass.
      if (!f.Allocated(n)) continue;
      ExpectPageTaken(dp, f, n);
      ++taken;
    }
    // Guards against a loop that found nothing to check and so could not fail.
    EXPECT_GT(taken, 100u);
    ASSERT_TRUE(dp.SetPage(f.Page(kBootPageId), kPageSize));
    EXPECT_EQ(dp.Header().Type(), kTypeBoot);
    dp.ReadDatabaseVersion(0);
    EXPECT_EQ(dp.DatabaseVersion(), 655);
  }
}

// Every page SQL Server wrote with a checksum verifies, and any flipped bit
// makes it a damaged page.
TEST(DbPageFiles, EveryChecksummedPageVerifies) {
  for (const char* name : {"mdf/northwind-2008.mdf", "mdf/pubs-2008.mdf", "mdf/bookshop-2008r2.mdf"}) {
    SCOPED_TRACE(name);
    REQUIRE_FIXTURE(path, name);
    DbFile f{ReadFile(path)};
    size_t checked = 0;
    for (size_t n = 0; n < f.Pages(); ++n) {
      // Only pages that carry the flag have a checksum in that word.
      if (!(PageView{f.Page(n), kPageSize}.Flags() & kFlagChecksum)) continue;
      ++checked;
      EXPECT_TRUE(DbPage::CheckChecksum(f.Page(n))) << "page " << n;
      Bytes flipped(f.Page(n), f.Page(n) + kPageSize);
      // The byte and bit move with the page number, which spreads the flips over the whole page
      // from one page to the next: page 10 has byte 9770 - 8192 = 1578 and bit 2 changed.
      flipped[(n * 977) % kPageSize] ^= uint8_t(1u << (n % 8));
      EXPECT_FALSE(DbPage::CheckChecksum(flipped.data())) << "page " << n << " with a flipped bit";
    }
    EXPECT_GT(checked, 150u);
  }
}

TEST(DbPageFiles, TornProtectedPagesAreTakenOnceRepaired) {
  REQUIRE_FIXTURE(path, "mdf/pubs-2005-torn.mdf");
  DbFile f{ReadFile(path)};
  LayoutReader none;
  DbPage dp(&none);
  size_t torn = 0, refused = 0;
  for (size_t n = 0; n < f.Pages(); ++n) {
    if (!(PageView{f.Page(n), kPageSize}.Flags() & kFlagTornPage)) continue;
    ++torn;
    if (!f.Allocated(n)) {
      // Unallocated pages are tried but may fail; refusals are only counted, to be held to a small
      // limit below.
      refused += !dp.SetPage(f.Page(n), kPageSize);
      continue;
    }
    ExpectPageTaken(dp, f, n);
  }
  // A lower bound on protected pages, so the test fails if the flag is no longer recognised.
  EXPECT_GE(torn, 239u);
  EXPECT_LE(refused, 2u) << "only unallocated garbage is refused";
  ASSERT_TRUE(dp.SetPage(f.Page(kBootPageId), kPageSize)) << "the boot page is torn-protected and whole";
  dp.ReadDatabaseVersion(0);
  EXPECT_EQ(dp.DatabaseVersion(), 611);
  // The creation version is kept apart from the current one: this database was created at 539 and
  // now stands at 611.
  EXPECT_EQ(dp.CreationVersion(), 539);
}

// authors: phone char(12), state char(2), zip char(5), contract bit; au_id,
// au_lname, au_fname, address, city varchar.
void AuthorsLayout(LayoutReader& r) {
  // The columns are added in table order, which AuthorsRows keeps in its result, so index 3 is
  // phone and 8 is contract. The fixed ones follow one another in the record: 4 + 12 = 16, 16 + 2
  // = 18, 18 + 5 = 23.
  r.AddVar(u"au_id", sqltype::kVarChar, -1, 1);
  r.AddVar(u"au_lname", sqltype::kVarChar, -2, 2);
  r.AddVar(u"au_fname", sqltype::kVarChar, -3, 3);
  r.AddFixed(u"phone", sqltype::kChar, 4, 12, 4);
  r.AddVar(u"address", sqltype::kVarChar, -4, 5);
  r.AddVar(u"city", sqltype::kVarChar, -5, 6);
  r.AddFixed(u"state", sqltype::kChar, 16, 2, 7);
  r.AddFixed(u"zip", sqltype::kChar, 18, 5, 8);
  r.AddBit(u"contract", 23, 0, 9);
}

std::vector<std::vector<Bytes>> AuthorsRows(const DbFile& f) {
  // The page is found by a name stored in it, one byte a character because the columns are
  // varchar.
  size_t n = f.Find({'W', 'h', 'i', 't', 'e'});
  LayoutReader r;
  AuthorsLayout(r);
  DbPage dp(&r);
  std::vector<std::vector<Bytes>> rows;
  // Without such a page, or if it is refused, the result is empty and the caller's row count
  // fails.
  if (!n || !dp.SetPage(f.Page(n), kPageSize)) return rows;
  while (dp.GetRow(DbPage::kAllColumns) == 0) {
    std::vector<Bytes> row;
    // Values are copied for each row, as the reader's column records are filled anew for the next
    // one.
    for (image::ColumnLayout* c = r.ColumnList(); c; c = c->next) row.push_back(r.Value(c->columnName.view()));
    rows.push_back(row);
  }
  return rows;
}

TEST(DbPageFiles, RowsOfATornPageReadAsTheSameRowsWrittenWhole) {
  REQUIRE_FIXTURE(tornPath, "mdf/pubs-2005-torn.mdf");
  REQUIRE_FIXTURE(wholePath, "mdf/pubs-2008.mdf");
  DbFile torn{ReadFile(tornPath)}, whole{ReadFile(wholePath)};
  auto a = AuthorsRows(torn), b = AuthorsRows(whole);
  // The count is checked before the two results are compared; otherwise two empty ones would pass
  // as equal.
  ASSERT_EQ(a.size(), 23u);
  EXPECT_EQ(a, b) << "rows that span sector ends read back whole";
  EXPECT_EQ(a[0][0], (Bytes{'1', '7', '2', '-', '3', '2', '-', '1', '1', '7', '6'}));
  EXPECT_EQ(a[0][3], (Bytes{'4', '0', '8', ' ', '4', '9', '6', '-', '7', '2', '2', '3'}));
  // The contract bit comes back as a two-byte 1, like the other bit columns.
  EXPECT_EQ(a[0][8], Le<uint16_t>(1));
}

TEST(DbPageFiles, NorthwindRowsDecode) {
  REQUIRE_FIXTURE(path, "mdf/northwind-2008.mdf");
  DbFile f{ReadFile(path)};
  {
    LayoutReader r;
    r.AddFixed(u"ShipperID", sqltype::kInt, 4, 4, 1);
    r.AddVar(u"CompanyName", sqltype::kNVarChar, -1, 2);
    r.AddVar(u"Phone", sqltype::kNVarChar, -2, 3);
    DbPage dp(&r);
    // The nvarchar text is searched for as UTF-16 bytes, since that is how the page stores it.
    size_t n = f.Find(Utf16(u"Speedy Express"));
    ASSERT_NE(n, 0u);
    ASSERT_TRUE(dp.SetPage(f.Page(n), kPageSize));
    const std::pair<std::u16string, std::u16string> want[] = {
        {u"Speedy Express", u"(503) 555-9831"}, {u"United Package", u"(503) 555-3199"},
        {u"Federal Shipping", u"(503) 555-9931"}};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
      EXPECT_EQ(r.Value(u"ShipperID"), Le<int32_t>(i + 1));
      EXPECT_EQ(r.Text(u"CompanyName"), want[i].first);
      EXPECT_EQ(r.Text(u"Phone"), want[i].second);
    }
    // The table's three rows are the whole page, so a fourth read has to meet its end.
    EXPECT_EQ(dp.GetRow(DbPage::kAllColumns), kD1);
  }
  {
    // Categories: Description ntext and Picture image are text pointers.
    LayoutReader r;
    // Only CategoryID is fixed; the other three are variable, the two large ones holding just
    // their pointers in the row.
    r.AddFixed(u"CategoryID", sqltype::kInt, 4, 4, 1);
    r.AddVar(u"CategoryName", sqltype::kNVarChar, -1, 2);
    r.AddVar(u"Description", sqltype::kNText, -2, 3);
    r.AddVar(u"Picture", sqltype::kImage, -3, 4);
    DbPage dp(&r);
    size_t n = f.Find(Utf16(u"Beverages"));
    ASSERT_NE(n, 0u);
    ASSERT_TRUE(dp.SetPage(f.Page(n), kPageSize));
    ASSERT_EQ(dp.GetRow(DbPage::kAllColumns), 0);
    EXPECT_EQ(r.Text(u"CategoryName"), u"Beverages");
    for (const char16_t* col : {u"Description", u"Picture"}) {
      image::ColumnLayout* c = r.Find(col);
      EXPECT_EQ(image::ValueKind(*c), image::kValueTextPointer);
      image::LargeValueRoot root = image::GetLargeValueRoot(*c);
      EXPECT_NE(root.pageId, 0u);
      // The page number comes from the file's own data, so it is compared with the file's length
      // before that page is looked at.
      EXPECT_LT(root.pageId, f.Pages());
      EXPECT_EQ(root.fileId, 1);
      // The pointer has to lead to a page of the text type, which shows that page and file were
      // read from the right bytes.
      EXPECT_EQ((PageView{f.Page(root.pageId), kPageSize}.Type()), kTypeTextMix);
    }
  }
}

}  // namespace
