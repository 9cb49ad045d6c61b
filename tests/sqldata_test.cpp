// The row cursor over staged rows: columns found without regard to case,
// numbers, dates, raw bytes and texts read from rows that DbPage decoded from
// a staged image, and large values (ntext, image, varbinary(max)) read whole
// through the image reader's chain of text records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/guid.h"
#include "common/status.h"
#include "image/fileops.h"
#include "records/spsobject.h"
#include "records/sqldata.h"
#include "support/catalog_image.h"
#include "support/log_capture.h"
#include "support/page_builder.h"
#include "support/staged_image.h"

namespace {

using namespace testsupport;
using image::FileOps;
using records::SpsObject;
using records::SqlData;

// TZ set for the scope of a test.
class ZoneScope {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may no
  // longer be valid afterwards. The tzset call makes the C library take up the new zone.
  explicit ZoneScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // Puts back the earlier zone, or removes the variable if there was none, and calls tzset again
  // so that later tests don't go on with this test's zone.
  ~ZoneScope() {
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty means that TZ was not set at all, which is different from being set to an empty text.
  std::optional<std::string> old_;
};

// Day 0 is 1900-01-01, the base that SQL Server dates count from. 2013-06-30 gives 41453, and
// earlier dates come out negative.
int32_t DaysSince1900(std::chrono::year_month_day d) {
  using namespace std::chrono;
  return int32_t((sys_days{d} - sys_days{year{1900} / January / 1}).count());
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  // The i * 7 term alone would repeat after 256 bytes; adding i / 251 shifts each repetition. With
  // seed 3, byte 0 is 3 but byte 256 is 4, so a chunk that is lost, doubled or swapped shows up in
  // a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7 + i / 251);
  return b;
}

std::u16string LongText(size_t chars) {
  std::u16string s(chars, u'a');
  // The letters run through the alphabet, so index 26 is 'A' again, and a piece joined at the
  // wrong place breaks the sequence.
  for (size_t i = 0; i < chars; ++i) s[i] = char16_t(u'A' + i % 26);
  return s;
}

const Guid kGuid = *guid::Parse(u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
const std::u16string kNote = LongText(10000);  // 20,000 bytes: three text records
const Bytes kPicture = Pattern(1 << 20, 3);     // 1 MB
const Bytes kBlob = Pattern(20000, 9);         // varbinary(max), out of the row
const Bytes kVariantInt7 = {0x38, 0x01, 0x07, 0x00, 0x00, 0x00};

// Builds one table with three rows: a full one, one with only its Id, and one that ends after
// Name. Values are matched to columns by the order in which the columns were added, so a new
// column in the middle needs a value in the first and third rows as well.
CatalogImage ItemsImage() {
  CatalogImage img;
  auto& t = img.Table(u"Items");
  t.Int(u"Id").Bit(u"Flag").Float(u"Score").Guid(u"UniqueId").SmallInt(u"Small");
  t.Add({u"Big", 127, 8}).DateTime(u"Modified");
  t.NVarChar(u"Name", 100).VarBinary(u"Bin", 50).VarChar(u"Code", 20);
  t.NText(u"Note").Image(u"Picture").VarBinaryMax(u"Blob").SqlVariant(u"Var");
  auto guidBytes = guid::ToBytes(kGuid);
  // The row stores 22:00 on this day, written as 22 * 3600 * 300 ticks of a 300th of a second. The
  // late hour makes a zone two hours ahead fall on the next day and in the next month.
  const int32_t day = DaysSince1900(std::chrono::year{2013} / 6 / 30);
  t.Row({Int32(1), Bytes{1}, Float64(2.5), Bytes(guidBytes.begin(), guidBytes.end()), Int16(-2),
         Money(int64_t(1) << 40), DateTime(day, 22u * 3600u * 300u), Text(u"Kim"), Pattern(40, 1),
         Bytes{'a', 'b', 'c'}, Text(kNote), kPicture, kBlob, kVariantInt7});
  t.Row({Int32(2)});  // every other column NULL
  // Follows the NULL row so that the tests can check that reading goes on properly after it.
  t.Row({Int32(3), Bytes{0}, Float64(-1), std::nullopt, Int16(7), std::nullopt, std::nullopt, Text(u"after")});
  return img;
}

// The Items table of a staged image, positioned on its first row.
struct ItemsTable {
  // Members are destroyed in reverse order: the row cursor first, then the FileOps whose reader it
  // was built on, and the staged image last. Keep this order when adding members.
  StagedImage img;
  std::unique_ptr<FileOps> ops;
  std::unique_ptr<SqlData> row;

  explicit ItemsTable(const Bytes& file, const std::string& tag = "sqldata")
      : img(tag, file, CatalogMemento({u"Webs"})) {
    // The catalogue is opened before the table is looked up by name. EXPECT is used because ASSERT
    // returns a value-less return, which a constructor does not allow in googletest; on failure
    // ops and row stay null, and the caller has to test for that.
    EXPECT_EQ(img.OpenCatalogue(), 0);
    EXPECT_EQ(img.Open(u"Items", &ops), 0);
    if (!ops) return;
    row = std::make_unique<SqlData>(ops->Reader());
    // The arguments are file, page and a slot counted from 0, so this is the first row of the
    // first data page.
    ops->SeekRow(1, FileOps::kFirstDataPage, 0);
  }
  // Decodes the row at the current position with all its columns and moves on to the following
  // slot. It gives false when the table did not open or when GetRow returns anything but 0.
  bool Next() { return ops && ops->RowDecoder()->GetRow(image::DbPage::kAllColumns) == 0; }
};

// The image, with its megabyte picture, is built on the first call and then shared by the tests.
// It is handed out as const; a test that wants to damage bytes builds its own.
const Bytes& ItemsFile() {
  static const Bytes file = ItemsImage().Build();
  return file;
}

TEST(SqlData, NumbersOfARowAndOfANullRow) {
  ItemsTable t(ItemsFile());
  ASSERT_TRUE(t.row);
  ASSERT_TRUE(t.Next());
  SqlData& r = *t.row;
  EXPECT_TRUE(r.FindColumn(u"iD"));  // another case
  EXPECT_TRUE(r.Found());
  EXPECT_FALSE(r.FindColumn(u"Idx"));
  // A failed search also drops the column found before it, so CurrentColumn must not be used
  // without checking the result.
  EXPECT_EQ(r.CurrentColumn(), nullptr);

  // The outputs start at -1, a value that none of the reads below expects, so a getter that left
  // its output alone would be noticed.
  int32_t i = -1;
  int16_t s = -1;
  int64_t big = -1;
  double d = -1;
  EXPECT_EQ(r.GetColumnAsInt(u"id", &i), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(r.GetColumnAsShort(u"FLAG", &s), 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(r.GetColumnAsShort(u"Small", &s), 0);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(r.GetColumnAsInt64(u"Big", &big), 0);
  EXPECT_EQ(big, int64_t(1) << 40);
  EXPECT_EQ(r.GetColumnAsDouble(u"Score", &d), 0);
  EXPECT_EQ(d, 2.5);

  ASSERT_TRUE(t.Next());  // NULLs
  EXPECT_EQ(r.GetColumnAsInt(u"Id", &i), 0);
  EXPECT_EQ(i, 2);
  // Set again before each read of the NULL row, so that the 0 has to come from the getter and not
  // from an earlier call.
  s = -1;
  EXPECT_EQ(r.GetColumnAsShort(u"Flag", &s), 0);
  EXPECT_EQ(s, 0);
  s = -1;
  EXPECT_EQ(r.GetColumnAsShort(u"Small", &s), 0);
  EXPECT_EQ(s, 0);
  big = -1;
  EXPECT_EQ(r.GetColumnAsInt64(u"Big", &big), 0);
  EXPECT_EQ(big, 0);
  d = -1;
  // The double getter reports a NULL through its return value, while the integer getters above
  // answer 0 as for a stored zero. The output becomes 0.0 all the same.
  EXPECT_EQ(r.GetColumnAsDouble(u"Score", &d), records::kNullDouble);
  EXPECT_EQ(d, 0.0);

  // A missing column: the typed getters answer so; the short and date
  // getters leave their output alone.
  s = 77;
  EXPECT_EQ(r.GetColumnAsShort(u"Nope", &s), status::kColumnMissing);
  EXPECT_EQ(s, 77);
  // Unlike the short getter, the int getter clears its output when the column is missing: the 5
  // turns into 0.
  i = 5;
  EXPECT_EQ(r.GetColumnAsInt(u"Nope", &i), status::kColumnMissing);
  EXPECT_EQ(i, 0);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = 1234;
  EXPECT_EQ(r.GetColumnAsDateTime(u"Nope", &ts), status::kColumnMissing);
  EXPECT_EQ(ts.year, 1234);
}

TEST(SqlData, TextsAndGuidTexts) {
  ItemsTable t(ItemsFile());
  ASSERT_TRUE(t.Next());
  SqlData& r = *t.row;
  wstr s = u"old";
  EXPECT_EQ(r.GetColumnAsString(u"Name", &s), 0);
  EXPECT_EQ(s, u"Kim");
  EXPECT_EQ(r.GetColumnAsString(u"Code", &s), 0);
  EXPECT_EQ(s, u"abc");
  EXPECT_EQ(r.GetColumnAsString(u"UniqueId", &s), 0);
  EXPECT_EQ(s, u"{01020304-0506-0708-090A-0B0C0D0E0F10}");
  EXPECT_EQ(r.GetColumnAsString(u"Bin", &s), 0);  // a varbinary's first 16 bytes as a GUID
  const Bytes bin = Pattern(40, 1);
  EXPECT_EQ(s, guid::ToText(guid::FromBytes(bin.data())));
  ASSERT_TRUE(t.Next());
  // A NULL uniqueidentifier reads as the text of the zero GUID, not as an empty text. A NULL
  // nvarchar below does read as empty, so code that looks for missing values has to treat the two
  // differently.
  EXPECT_EQ(r.GetColumnAsString(u"UniqueId", &s), 0);
  EXPECT_EQ(s, u"{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(r.GetColumnAsString(u"Name", &s), 0);
  EXPECT_EQ(s, u"");
  EXPECT_EQ(r.GetColumnAsString(u"Nope", &s), status::kColumnMissing);
}

// The columns are built by hand, without an image, so that a length can be given that is larger
// than the value area. The narrow text stops at kMaxColumnTextChars, while the wide one fills the
// area with area / 2 characters.
TEST(SqlData, TextsAreCutAt16383Characters) {
  LayoutReader layout;
  image::ColumnLayout& narrow = layout.AddVar(u"Narrow", 167, -1, 0);
  image::ColumnLayout& wide = layout.AddVar(u"Wide", 231, -2, 0);
  narrow.length = 20000;  // longer than the value area holds
  const size_t area = image::kColumnValueBytes;
  ASSERT_TRUE(narrow.value.Reserve(area) && wide.value.Reserve(area));
  std::memset(narrow.value, 'x', area);
  image::SetStoredLength(narrow, area);
  wide.length = area;
  // Only the low byte of each UTF-16 unit is written. The comparison with u'y' holds because the
  // odd bytes are still zero after Reserve.
  for (size_t i = 0; i < area; i += 2) wide.value[i] = 'y';
  image::SetStoredLength(wide, area);
  SqlData r(&layout);
  wstr s;
  EXPECT_EQ(r.GetColumnAsString(u"Narrow", &s), 0);
  EXPECT_EQ(s, wstr(records::kMaxColumnTextChars, u'x'));
  EXPECT_EQ(r.GetColumnAsString(u"Wide", &s), 0);
  EXPECT_EQ(s, wstr(area / 2, u'y'));
  // Byte 10 is the low byte of the character at index 5. Its high byte is already zero, so the
  // unit becomes a NUL and five characters remain.
  wide.value[10] = 0;  // a NUL ends the text
  EXPECT_EQ(r.GetColumnAsString(u"Wide", &s), 0);
  EXPECT_EQ(s, wstr(5, u'y'));
}

TEST(SqlData, RawBytesOnlyOfBinaryTypesAndNeverPastTheBuffer) {
  ItemsTable t(ItemsFile());
  ASSERT_TRUE(t.Next());
  SqlData& r = *t.row;
  // Created before the first refused read, because the message it looks for is written during that
  // call.
  LogCapture log;
  uint8_t big[64];
  EXPECT_EQ(r.GetData(u"Name", big, sizeof big), 0u);
  EXPECT_TRUE(log.Has("GetData failed: Image Data."));
  EXPECT_EQ(r.GetData(u"Nope", big, sizeof big), 0u);

  const Bytes bin = Pattern(40, 1);
  EXPECT_EQ(r.GetData(u"Bin", big, sizeof big), 40u);
  EXPECT_EQ(Bytes(big, big + 40), bin);
  auto small = std::make_unique<uint8_t[]>(10);  // ASan: a write past it fails the test
  // A varbinary may be cut: the 40 stored bytes give the first 10, and the return value tells how
  // many were copied, not how many are stored.
  EXPECT_EQ(r.GetData(u"Bin", small.get(), 10), 10u);
  EXPECT_EQ(Bytes(small.get(), small.get() + 10), Bytes(bin.begin(), bin.begin() + 10));
  EXPECT_EQ(r.GetData(u"Var", big, sizeof big), kVariantInt7.size());
  EXPECT_EQ(Bytes(big, big + kVariantInt7.size()), kVariantInt7);
  // For a large value the row holds only a 16-byte pointer to its text records. GetData returns
  // that pointer and does not follow it; reading the content is left to SpsObject.
  EXPECT_EQ(r.GetData(u"Note", big, sizeof big), 16u);  // the text pointer itself fits
  EXPECT_EQ(r.GetData(u"Note", small.get(), 10), 0u);   // ... and is no data when cut
  ASSERT_TRUE(t.Next());
  EXPECT_EQ(r.GetData(u"Bin", big, sizeof big), 0u);  // NULL
  // The pointer bytes the refused read left are cleared with the next row.
  ASSERT_TRUE(r.FindColumn(u"Note"));
  const image::ColumnLayout& note = image::RowValue(*r.CurrentColumn());
  EXPECT_EQ(Bytes(note.value.data(), note.value.data() + 16), Bytes(16, 0));
}

TEST(SqlData, StoredBytesAsTheyAreNeverPastTheOutput) {
  ItemsTable t(ItemsFile());
  ASSERT_TRUE(t.Next());
  SqlData& r = *t.row;
  const Bytes bin = Pattern(40, 1);
  // The fill byte 0xEE marks what was not written, so the check at index 40 shows where the copy
  // stopped.
  Bytes big(64, 0xEE);
  EXPECT_EQ(r.GetColumnRaw(u"Bin", big.data(), big.size()), 0);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 40), bin);
  EXPECT_EQ(big[40], 0xEE) << "the stored length, not the output's size";
  auto small = std::make_unique<uint8_t[]>(3);  // ASan: a write past it fails the test
  EXPECT_EQ(r.GetColumnRaw(u"Bin", small.get(), 3), 0);
  EXPECT_EQ(Bytes(small.get(), small.get() + 3), Bytes(bin.begin(), bin.begin() + 3));
  // A missing column and a NULL both leave these four bytes at zero. Only the status tells them
  // apart: kColumnMissing for the first and 0 for the second.
  uint32_t word = 0xFFFFFFFF;
  EXPECT_EQ(r.GetColumnRaw(u"Nope", &word, sizeof word), status::kColumnMissing);
  EXPECT_EQ(word, 0u) << "zeroed first";
  ASSERT_TRUE(t.Next());
  word = 0xFFFFFFFF;
  EXPECT_EQ(r.GetColumnRaw(u"Bin", &word, sizeof word), 0);  // NULL
  EXPECT_EQ(word, 0u);
}

TEST(SqlData, DatesAreUtcGivenInLocalTime) {
  struct Case {
    // The stored 22:00 UTC of 30 June becomes 00:00 on 1 July in Berlin at two hours ahead, and
    // 18:00 on 30 June in New York at four hours behind. The NULL row reads as day 0 and is
    // shifted in the same way, which gives 01:00 in Berlin.
    const char* tz;
    int row;
    SQLSMALLINT year;
    SQLUSMALLINT month, day, hour;
  } cases[] = {
      {"Europe/Berlin", 1, 2013, 7, 1, 0},  // summer time: two hours ahead
      {"UTC", 1, 2013, 6, 30, 22},
      {"America/New_York", 1, 2013, 6, 30, 18},
      {"UTC", 2, 1900, 1, 1, 0},  // NULL: day 0 of SQL Server, the null flag not consulted
      {"Europe/Berlin", 2, 1900, 1, 1, 1},
  };
  ItemsTable t(ItemsFile());
  ASSERT_TRUE(t.Next());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ZoneScope zone(c.tz);
    // The cases count rows from 1 and SeekRow counts slots from 0. The seek is repeated for each
    // case because Next moves past the row it has read.
    t.ops->SeekRow(1, FileOps::kFirstDataPage, c.row - 1);
    ASSERT_TRUE(t.Next());
    SQL_TIMESTAMP_STRUCT ts;
    // Filled with 0xFF so that a field the getter doesn't set, such as the fraction, can't pass as
    // zero by luck.
    std::memset(&ts, 0xFF, sizeof ts);
    ASSERT_EQ(t.row->GetColumnAsDateTime(u"modified", &ts), 0);
    EXPECT_EQ(ts.year, c.year);
    EXPECT_EQ(ts.month, c.month);
    EXPECT_EQ(ts.day, c.day);
    EXPECT_EQ(ts.hour, c.hour);
    EXPECT_EQ(ts.minute, 0);
    EXPECT_EQ(ts.second, 0);
    EXPECT_EQ(ts.fraction, 0u);
  }
}

TEST(SqlData, ARealIsWidenedToADouble) {
  LayoutReader layout;
  image::ColumnLayout& real = layout.AddFixed(u"Ratio", 59, 4, 4, 0);
  // 0.75 is exact in both float and double, so the widened value can be compared with plain
  // equality.
  const float f = 0.75f;
  ASSERT_TRUE(real.value.Reserve(sizeof f));
  std::memcpy(real.value, &f, sizeof f);
  SqlData r(&layout);
  double d = 0;
  EXPECT_EQ(r.GetColumnAsDouble(u"ratio", &d), 0);
  EXPECT_EQ(d, 0.75);
}

TEST(SqlData, DatesBefore1900AndSmallDateTimes) {
  // With UTC the conversion to local time adds nothing, and the expected values are the stored
  // ones.
  ZoneScope zone("UTC");
  LayoutReader layout;
  image::ColumnLayout& old = layout.AddFixed(u"Old", 61, 4, 8, 0);
  image::ColumnLayout& small = layout.AddFixed(u"Small", 58, 12, 4, 0);
  // The hundred years from 1800 to 1900 hold 24 leap days, because 1800 itself is no leap year:
  // 36500 + 24 = 36524 days before day 0. The time part still counts forwards from midnight.
  const Bytes oldValue = DateTime(-36524, 12u * 3600u * 300u);  // 1800-01-01 12:00
  ASSERT_TRUE(old.value.Reserve(oldValue.size()) && small.value.Reserve(4));
  std::memcpy(old.value, oldValue.data(), oldValue.size());
  // Two little-endian 16-bit numbers, the minutes first and then the days: 90 minutes into day 1
  // is 1900-01-02 01:30.
  const uint8_t smallValue[] = {90, 0, 1, 0};  // 90 minutes into day 1
  std::memcpy(small.value, smallValue, sizeof smallValue);
  SqlData r(&layout);
  SQL_TIMESTAMP_STRUCT ts{};
  ASSERT_EQ(r.GetColumnAsDateTime(u"Old", &ts), 0);
  EXPECT_EQ(ts.year, 1800);
  EXPECT_EQ(ts.month, 1);
  EXPECT_EQ(ts.day, 1);
  EXPECT_EQ(ts.hour, 12);
  ASSERT_EQ(r.GetColumnAsDateTime(u"Small", &ts), 0);
  EXPECT_EQ(ts.year, 1900);
  EXPECT_EQ(ts.day, 2);
  EXPECT_EQ(ts.hour, 1);
  EXPECT_EQ(ts.minute, 30);
}

// Digits are lower case with the high nibble first, after an "0x" that is present even with
// nothing to print. A zero or negative length and a null pointer all give the bare prefix.
TEST(SqlData, BytesToHexString) {
  const uint8_t b[] = {0x01, 0xAB};
  EXPECT_EQ(records::BytesToHexString(b, 2), u"0x01ab");
  EXPECT_EQ(records::BytesToHexString(b, 0), u"0x");
  EXPECT_EQ(records::BytesToHexString(b, -1), u"0x");
  EXPECT_EQ(records::BytesToHexString(nullptr, 3), u"0x");
}

// ---- large values ---------------------------------------------------------------------

Bytes Utf16Of(const std::u16string& s) { return Text(s); }

struct Read {
  Bytes bytes;
  // Separates a missing result from an empty one, since bytes is empty in both cases.
  bool null = true;
};

Read LongBytes(SpsObject& o, FileOps* reader, wview name) {
  // Both outputs start with values that are plainly wrong. The callee has to set them even when it
  // finds nothing; a pointer left at 1 would be read and freed below.
  uint8_t* p = reinterpret_cast<uint8_t*>(1);
  uint32_t n = 99;
  o.ReadLongColumnBytes(reader, name, &p, &n);
  Read r;
  r.null = p == nullptr;
  if (p) r.bytes.assign(p, p + n);
  // A null result must come with length 0, so that a caller who looks only at the length is not
  // misled.
  EXPECT_TRUE(p || n == 0);
  // The buffer belongs to the caller and is released with free, not with delete[].
  std::free(p);
  return r;
}

TEST(SqlDataLarge, ValuesComeBackWholeAndTheReaderReadsOnAfterThem) {
  ItemsTable t(ItemsFile());
  ASSERT_TRUE(t.Next());
  SpsObject o(&t.img.hand, nullptr, t.row.get());
  image::DbPage* rows = t.ops->RowDecoder();
  const uint16_t file = rows->Header().FileId();
  const uint32_t page = rows->Header().PageId();
  // Following a chain of text records goes through the same FileOps as reading rows. The position
  // is therefore kept here and restored with SeekRow before the next row is read.
  const int32_t slot = rows->CurrentSlot();  // the next row's

  EXPECT_EQ(LongBytes(o, t.ops.get(), u"Note").bytes, Utf16Of(kNote));
  EXPECT_EQ(LongBytes(o, t.ops.get(), u"picture").bytes, kPicture);
  EXPECT_EQ(LongBytes(o, t.ops.get(), u"Blob").bytes, kBlob);
  EXPECT_EQ(LongBytes(o, t.ops.get(), u"Bin").bytes, Pattern(40, 1));  // held in the row
  EXPECT_EQ(LongBytes(o, t.ops.get(), u"Var").bytes, kVariantInt7);
  EXPECT_TRUE(LongBytes(o, t.ops.get(), u"Name").null);  // not a raw type
  EXPECT_TRUE(LongBytes(o, t.ops.get(), u"Nope").null);
  // Without a reader the pointer in the row can't be followed, and the result is null instead of
  // the 16 pointer bytes.
  EXPECT_TRUE(LongBytes(o, nullptr, u"Note").null);  // no reader for the chain
  wstr s = u"old";
  o.ReadLongColumnText(t.ops.get(), u"Note", &s);
  EXPECT_EQ(s, kNote);
  o.ReadLongColumnText(t.ops.get(), u"Name", &s);
  EXPECT_EQ(s, u"Kim");
  // Each byte is printed with its nibbles swapped and without a prefix: 0x38 becomes "83", 0x01
  // becomes "10" and 0x07 becomes "70". BytesToHexString uses the usual order, so the two texts
  // are not interchangeable.
  o.ReadLongColumnText(t.ops.get(), u"Var", &s);  // low nibble first
  EXPECT_EQ(s, u"831070000000");

  t.ops->SeekRow(file, page, slot);
  ASSERT_TRUE(t.Next());
  int32_t id = 0;
  EXPECT_EQ(t.row->GetColumnAsInt(u"Id", &id), 0);
  // Id 2 shows that the row cursor, after the seek, continues exactly behind the row whose large
  // values were read.
  EXPECT_EQ(id, 2);
  EXPECT_TRUE(LongBytes(o, t.ops.get(), u"Note").null);  // NULL values are empty
  EXPECT_TRUE(LongBytes(o, t.ops.get(), u"Picture").null);
  EXPECT_TRUE(LongBytes(o, t.ops.get(), u"Blob").null);
  o.ReadLongColumnText(t.ops.get(), u"Note", &s);
  EXPECT_EQ(s, u"");
  // Reading NULL large values needs no seek afterwards: the next row follows directly.
  ASSERT_TRUE(t.Next());
  EXPECT_EQ(t.row->GetColumnAsInt(u"Id", &id), 0);
  EXPECT_EQ(id, 3);
}

TEST(SqlDataLarge, DamagedChainsGiveEmptyResults) {
  CatalogImage::BuildInfo info;
  Bytes file = ItemsImage().Build(655, &info);
  ASSERT_EQ(info.largeValuePages.size(), 3u);  // Note, Picture, Blob of row 1
  // Finds the type byte of the first record on a page: the page number times the page size, plus
  // the page header, plus the offset of the type within a record. It returns a reference, so an
  // assignment changes the image bytes directly.
  auto recordType = [&](uint32_t page) -> uint8_t& {
    return file[size_t(page) * pagefmt::kPageSize + pagefmt::kHeaderSize + image::lobfmt::kOffType];
  };
  // The three values are broken at different depths. Each must come back as null and not as the
  // part that could still be read.
  recordType(info.largeValuePages[0]) = 9;      // the root of Note: no such record type
  recordType(info.largeValuePages[1] - 1) = 9;  // the last data record under Picture's root
  recordType(info.largeValuePages[2]) = 9;      // the first data record of Blob
  ItemsTable t(file, "sqldata-damaged");
  ASSERT_TRUE(t.Next());
  SpsObject o(&t.img.hand, nullptr, t.row.get());
  LogCapture log;
  EXPECT_TRUE(LongBytes(o, t.ops.get(), u"Note").null);
  EXPECT_TRUE(LongBytes(o, t.ops.get(), u"Picture").null);
  EXPECT_TRUE(LongBytes(o, t.ops.get(), u"Blob").null);
  wstr s = u"old";
  o.ReadLongColumnText(t.ops.get(), u"Note", &s);
  EXPECT_EQ(s, u"");
  // Asks for at least one message, leaving open how many of the failed reads log the type.
  EXPECT_GE(log.Count("Unknow Type: 9"), 1u);
}

TEST(SqlDataLarge, TheAlternateRowWhileItsFlagIsSet) {
  ItemsTable t(ItemsFile());
  ASSERT_TRUE(t.Next());
  LayoutReader other;
  image::ColumnLayout& note = other.AddVar(u"Note", 231, -1, 0);
  const Bytes text = Utf16(u"from the document row");
  ASSERT_TRUE(note.value.Reserve(text.size()));
  std::memcpy(note.value, text.data(), text.size());
  // The value counts as readable only with all its parts in step: the length, the stored length
  // and the kind. With kValueInRow the bytes are taken from the layout itself and no chain is
  // followed.
  note.length = uint32_t(text.size());
  image::SetStoredLength(note, uint32_t(text.size()));
  image::SetValueKind(note, image::kValueInRow);
  SqlData alternate(&other);
  SpsObject o(&t.img.hand, nullptr, t.row.get(), &alternate);
  wstr s;
  o.ReadLongColumnText(t.ops.get(), u"Note", &s);
  EXPECT_EQ(s, kNote);
  // Passing an alternate row changes nothing by itself, as the read before this line shows. The
  // flag is looked at on each read, so it can be switched between two calls on the same object.
  o.useAlternateRow = 1;
  o.ReadLongColumnText(t.ops.get(), u"Note", &s);
  EXPECT_EQ(s, u"from the document row");
}

}  // namespace
