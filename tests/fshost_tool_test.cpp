// fshost as a user meets it: synthetic database files staged and read back
// (rows after a deleted heap row, an empty table, a shipped table, table
// names written as the server takes them, every date and time type), the
// inputs staging refuses before it writes anything, and the command line's
// conventions (help, unknown commands and options, a quiet run, the log).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/image_tables.h"
#include "image/page_format.h"
#include "support/catalog_image.h"
#include "support/paths.h"

namespace {

using testsupport::Bytes;
using testsupport::CatalogImage;
namespace fs = std::filesystem;

// One finished run. rc stays -1 unless the shell exited normally, and no test here expects that
// value, so an abnormal end cannot pass for an expected exit code.
struct Result {
  int rc = -1;
  std::string out, err;
};

// Runs fshost with `args` (a shell word list); `env` is put before it.
Result Fshost(const std::string& args, const std::string& env = "env -u MORVADINE_ENGINE_LOG") {
  // Each run gets its own folder for its two output files, so what one run printed cannot show up
  // in the next.
  const std::string dir = testsupport::MakeTempDir("fshost-run");
  // The shell splits this line and nothing in it is quoted, so arguments and paths must hold no
  // spaces or shell characters. The default env takes the log variable out of the caller's
  // environment; a test that passes its own env replaces that default as a whole.
  const std::string command =
      env + " " + MORVADINE_BIN_DIR + "/fshost " + args + " >" + dir + "/out 2>" + dir + "/err";
  Result r;
  const int status = std::system(command.c_str());
  // std::system gives a wait status and not the exit code, so the code has to be unpacked from it
  // before it is compared.
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto read = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // Both files are read before the folder that holds them is removed.
  r.out = read(dir + "/out");
  r.err = read(dir + "/err");
  fs::remove_all(dir);
  return r;
}

void WriteFile(const std::string& path, const Bytes& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Writes the low n bytes of v, lowest byte first, and drops what lies above: Le(210, 2) is D2 00.
// n may be at most 8, since a shift by 64 bits or more is undefined.
Bytes Le(uint64_t v, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}
// Joins the pieces of one stored value in the order given, such as time, day and offset for a
// datetimeoffset.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Lines of a table's text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline makes no extra entry after a final newline, so a table's text gives one entry for the
  // header and one for each row.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The page ids of a built file's data pages of one object.
std::vector<uint32_t> DataPagesOf(const Bytes& file, uint32_t objectId) {
  std::vector<uint32_t> out;
  // The bound (p + 1) * kPageSize takes in whole pages only, so a partial page at the end is never
  // read. The ids come out in ascending order.
  for (size_t p = 0; (p + 1) * pagefmt::kPageSize <= file.size(); ++p) {
    const uint8_t* page = file.data() + p * pagefmt::kPageSize;
    if (page[pagefmt::kOffType] == pagefmt::kTypeData &&
        pagefmt::Get<uint32_t>(page, pagefmt::kPageSize, pagefmt::kOffAllocUnit) == objectId) {
      out.push_back(static_cast<uint32_t>(p));
    }
  }
  return out;
}

constexpr uint32_t kFirstObjectId = 0x10000;  // the builder's first table

// A database of every case the reader once got wrong.
Bytes ReaderCases() {
  CatalogImage img;
  // Heap has to stay the first table added: the slot change at the end of this function finds its
  // page by kFirstObjectId.
  auto& heap = img.Table(u"Heap");  // first table: object id 0x10000
  heap.Int(u"Id").NVarChar(u"Name", 20);
  // The Ids run from 1 to 4. The row with Id 1 loses its slot below, which leaves 2, 3 and 4 for
  // the reader to find.
  for (int i = 1; i <= 4; ++i) heap.Row({testsupport::Int32(i), testsupport::Text(u"row")});
  // A table with columns but no data pages must still read as its header line with a row count of
  // 0.
  img.Table(u"Empty").Int(u"Id").NVarChar(u"Note", 10).NoPages();
  // This table does hold a row, so when it is absent from the listing the cause is the Shipped
  // mark and not a lack of rows.
  img.Table(u"ShippedMap").Int(u"Id").Shipped().Row({testsupport::Int32(1)});
  auto& t = img.Table(u"Times");
  t.Int(u"Id");
  // After the type come the stored length, the precision and the scale. The time part takes 3, 4
  // or 5 bytes at scale 0, 3 or 7; datetime2 adds 3 bytes for the day and datetimeoffset 2 more
  // for the offset, so DTO7 is 5 + 3 + 2 = 10.
  t.Add({u"D", sqltype::kDate, 3});
  t.Add({u"T0", sqltype::kTime, 3, 8, 0});
  t.Add({u"T3", sqltype::kTime, 4, 12, 3});
  t.Add({u"T7", sqltype::kTime, 5, 16, 7});
  t.Add({u"DT0", sqltype::kDateTime2, 6, 19, 0});
  t.Add({u"DT7", sqltype::kDateTime2, 8, 27, 7});
  t.Add({u"DTO0", sqltype::kDateTimeOffset, 8, 26, 0});
  t.Add({u"DTO7", sqltype::kDateTimeOffset, 10, 34, 7});
  t.Add({u"V", sqltype::kSqlVariant, 8016, 0, 0, true});
  t.Add({u"X", sqltype::kXml, 0xFFFF, 0, 0, true});
  // 2010-12-15 21:04:03.6934231 +03:30 as SQL Server stores it: the time in
  // UTC (17:34:03.6934231) in units of 10^-n s, the day count from
  // 0001-01-01 (734120) in 3 bytes, the offset in minutes (210).
  const Bytes day = Le(734120, 3);
  // 17:34:03.6934231 is 63243.6934231 seconds after midnight. At scale 0 that rounds up to 63244,
  // at scale 3 it rounds down to 63243693, and at scale 7 it is exact. This is why T0 is expected
  // as 17:34:04 while T3 shows 17:34:03.693.
  const Bytes t0 = Le(63244, 3), t3 = Le(63243693, 4), t7 = Le(632436934231ull, 5);
  const Bytes offset = Le(210, 2);
  // A variant value begins with its base type and a byte 1. What follows depends on the type: here
  // six more bytes come before the characters, while the int in the first row goes straight on to
  // its four value bytes.
  const Bytes hi = Cat({Le(sqltype::kNVarChar, 1), Le(1, 1), Le(20, 2), Le(0x3400D008, 4), testsupport::Text(u"hi")});
  // The same instant at each scale. For the offset types the reader has to add the offset to the
  // stored UTC time: 17:34:04 plus 210 minutes is 21:04:04 +03:30.
  t.Row({testsupport::Int32(1), day, t0, t3, t7, Cat({t0, day}), Cat({t7, day}), Cat({t0, day, offset}),
         Cat({t7, day, offset}), Cat({Le(sqltype::kInt, 1), Le(1, 1), Le(1, 4)}), Bytes{0xDF, 0xFF, 0x01, 0xB0, 0x04}});
  // The first and last days; 02:00 UTC at -05:00 is the evening before;
  // a datetime2 sql_variant keeps its scale.
  const Bytes minus5 = Le(static_cast<uint16_t>(-300), 2);
  // Day 0 is 0001-01-01 and day 3652058 is 9999-12-31; 86399999 is the last millisecond of a day.
  // 7200 seconds is 02:00 UTC, and 300 minutes less is 21:00 on 2010-12-14. In the variant, the
  // byte 3 is the scale, so 5 units are .005 seconds.
  t.Row({testsupport::Int32(2), Le(0, 3), Le(0, 3), Le(86399999, 4), Le(863999999999ull, 5), Cat({Le(0, 3), Le(0, 3)}),
         Cat({Le(863999999999ull, 5), Le(3652058, 3)}), Cat({Le(7200, 3), day, minus5}),
         Cat({Le(0, 5), Le(1, 3), Le(0, 2)}), Cat({Le(sqltype::kDateTime2, 1), Le(1, 1), Le(3, 1), Le(5, 4), day}), Bytes{0x3C, 0x00}});
  // An empty value is stored as NULL. Besides the Id only the variant is filled, so NULLs stand on
  // both sides of it.
  t.Row({testsupport::Int32(3), CatalogImage::Value(), {}, {}, {}, {}, {}, {}, {},
         hi, {}});
  Bytes file = img.Build();
  // A deleted row: the heap's first slot is empty, three live rows follow.
  const std::vector<uint32_t> pages = DataPagesOf(file, kFirstObjectId);
  // If no page were found, the file would keep its four live rows and the count of 3 in the test
  // would fail.
  if (!pages.empty()) {
    uint8_t* page = file.data() + size_t{pages[0]} * pagefmt::kPageSize;
    // The slot array grows back from the end of the page, so slot 0 is the last two bytes. Offset
    // 0 marks the slot as empty while the row's bytes stay in the page; a reader that stopped at
    // an empty slot would lose the three rows after it.
    pagefmt::Store<uint16_t>(page, pagefmt::kPageSize, pagefmt::kPageSize - 2, 0);
  }
  return file;
}

class FshostTool : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::MakeTempDir("fshost-tool"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(FshostTool, ReaderCasesReadAsStored) {
  const std::string mdf = dir_ + "/cases.mdf";
  WriteFile(mdf, ReaderCases());
  std::string error;
  ASSERT_EQ(host::StageDatabaseFiles({mdf}, dir_ + "/img", &error), 0) << error;
  host::ImageReader reader;
  ASSERT_EQ(reader.Open(dir_ + "/img"), 0);
  std::vector<image::CatalogTable> tables;
  ASSERT_EQ(reader.Tables(&tables), 0);
  std::vector<std::string> names;
  for (const auto& t : tables) names.push_back(text::ToUtf8(t.name));
  // The names come back sorted, although Heap was added before Empty.
  EXPECT_EQ(names, (std::vector<std::string>{"Empty", "Heap", "Times"})) << "the shipped table is left out";

  auto read = [&](const std::string& name, uint64_t* rows) {
    image::CatalogTable t;
    EXPECT_EQ(reader.FindTable(name, &t), 0) << name;
    std::string text;
    EXPECT_EQ(reader.ReadTable(t, &text, rows), 0) << name;
    return Lines(text);
  };
  uint64_t rows = 0;
  // Id 1 is missing because its slot was emptied, and the count follows the live rows, not the
  // four slots.
  EXPECT_EQ(read("Heap", &rows), (std::vector<std::string>{"Id\tName", "2\trow", "3\trow", "4\trow"}));
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(read("Empty", &rows), (std::vector<std::string>{"Id\tNote"}));
  EXPECT_EQ(rows, 0u);
  const std::vector<std::string> times = read("Times", &rows);
  ASSERT_EQ(times.size(), 4u);
  EXPECT_EQ(times[0], "Id\tD\tT0\tT3\tT7\tDT0\tDT7\tDTO0\tDTO7\tV\tX");
  EXPECT_EQ(times[1],
            "1\t2010-12-15\t17:34:04\t17:34:03.693\t17:34:03.6934231\t2010-12-15 17:34:04\t"
            "2010-12-15 17:34:03.6934231\t2010-12-15 21:04:04 +03:30\t2010-12-15 21:04:03.6934231 +03:30\t1\t"
            "0xDFFF01B004");
  EXPECT_EQ(times[2],
            "2\t0001-01-01\t00:00:00\t23:59:59.999\t23:59:59.9999999\t0001-01-01 00:00:00\t"
            "9999-12-31 23:59:59.9999999\t2010-12-14 21:00:00 -05:00\t0001-01-02 00:00:00.0000000 +00:00\t"
            "2010-12-15 00:00:00.005\t0x3C00");
  // NULL is written as \N, which keeps it apart from an empty text.
  EXPECT_EQ(times[3], "3\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\thi\t\\N");

  // Names as the server resolves them.
  for (const char* name : {"heap", "HEAP", "dbo.Heap", "DBO.heap", "[dbo].[Heap]", "[Heap]", "dbo.[heap]"}) {
    image::CatalogTable t;
    EXPECT_EQ(reader.FindTable(name, &t), 0) << name;
    // Whatever spelling was asked for, the table found carries the name as it is stored.
    EXPECT_EQ(t.name, u"Heap") << name;
  }
  image::CatalogTable none;
  // A shipped table cannot be reached by its name either, and a schema other than dbo is not
  // simply stripped, or sys.Heap would find Heap.
  EXPECT_NE(reader.FindTable("ShippedMap", &none), 0);
  EXPECT_NE(reader.FindTable("sys.Heap", &none), 0);

  // The command: real counts, the empty table's header, an unknown name.
  Result r = Fshost("tables " + dir_ + "/img");
  EXPECT_EQ(r.rc, 0) << r.err;
  // The command reports the same names and live row counts as the reader, so Heap shows 3.
  EXPECT_EQ(r.out, "Empty\t0\nHeap\t3\nTimes\t3\n");
  EXPECT_EQ(r.err, "");
  r = Fshost("rows " + dir_ + "/img empty");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "Id\tNote\n");
  r = Fshost("rows " + dir_ + "/img Nope");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "fshost: no table 'Nope' in " + dir_ + "/img (see fshost tables " + dir_ + "/img)\n");
}

// A valid main file of more than 1 MiB.
Bytes LargeDatabase(bool otherDatabase) {
  CatalogImage img;
  auto& t = img.Table(u"LargeTable");
  // Flipping the first byte of the binding id is what makes this file belong to another database;
  // it must happen before Build writes the id into the file.
  if (otherDatabase) img.bindingId[0] ^= 0xFF;
  t.Int(u"Id").NVarChar(u"Text", 1000);
  // 900 characters at two bytes each make 1800 bytes a row, so 600 rows hold 1,080,000 bytes of
  // text, already more than the 1,048,576 of 1 MiB.
  const Bytes text = testsupport::Text(std::u16string(900, u'x'));
  for (int i = 0; i < 600; ++i) t.Row({testsupport::Int32(i), text});
  return img.Build();
}

// A table whose text runs to many times the writer's buffer reads the same
// into a string, through a stream with a descriptor, through one without
// (a memory stream) and through the command's standard output: the header
// first, every row once and in order.
TEST_F(FshostTool, ALargeTableReadsTheSameWhereverItsTextGoes) {
  const std::string mdf = dir_ + "/large.mdf";
  WriteFile(mdf, LargeDatabase(false));
  std::string error;
  ASSERT_EQ(host::StageDatabaseFiles({mdf}, dir_ + "/img", &error), 0) << error;
  host::ImageReader reader;
  ASSERT_EQ(reader.Open(dir_ + "/img"), 0);
  image::CatalogTable t;
  ASSERT_EQ(reader.FindTable("LargeTable", &t), 0);
  // This read into a string is the reference that the three other ways of reading are compared
  // with.
  std::string whole;
  uint64_t rows = 0;
  ASSERT_EQ(reader.ReadTable(t, &whole, &rows), 0);
  EXPECT_EQ(rows, 600u);
  const std::vector<std::string> lines = Lines(whole);
  ASSERT_EQ(lines.size(), 601u);
  EXPECT_EQ(lines[0], "Id\tText");
  EXPECT_EQ(lines[600], "599\t" + std::string(900, 'x'));

  // With a sink, ReadTable sends text out as it goes and may leave the tail in the string. The
  // tail is returned because sink and tail together, in that order, make up the whole text.
  auto throughSink = [&](FILE* sink) {
    std::string left;
    uint64_t n = 0;
    EXPECT_EQ(reader.ReadTable(t, &left, &n, sink), 0);
    EXPECT_EQ(n, 600u);
    EXPECT_LT(left.size(), whole.size()) << "the text goes to the sink as it grows";
    std::fflush(sink);
    return left;
  };
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const std::string fileLeft = throughSink(file);
  // The position after writing is the number of bytes written, so it has to be taken before the
  // rewind.
  std::string fileText(static_cast<size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  ASSERT_EQ(std::fread(fileText.data(), 1, fileText.size(), file), fileText.size());
  std::fclose(file);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of half a megabyte
  // each.
  EXPECT_TRUE(fileText + fileLeft == whole);

  // fmemopen ends the text with a zero byte when there is room, hence the one byte more. Cutting
  // the buffer at the written length drops it again.
  std::string memory(whole.size() + 1, '\0');
  FILE* mem = ::fmemopen(memory.data(), memory.size(), "w");
  ASSERT_NE(mem, nullptr);
  const std::string memLeft = throughSink(mem);
  const size_t written = static_cast<size_t>(std::ftell(mem));
  std::fclose(mem);
  EXPECT_TRUE(memory.substr(0, written) + memLeft == whole);

  const Result r = Fshost("rows " + dir_ + "/img LargeTable");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_TRUE(r.out == whole);
}

TEST_F(FshostTool, StagingRefusesBadInputsAndLeavesNothingBehind) {
  const Bytes good = LargeDatabase(false);
  // The 1 MiB cut below needs a longer file: with a shorter one its end iterator would pass the
  // end of the vector, and the copy would not be a truncated file.
  ASSERT_GT(good.size(), size_t{1} << 20);
  const std::string main = dir_ + "/main.mdf";
  WriteFile(main, good);
  WriteFile(dir_ + "/other.mdf", LargeDatabase(true));
  WriteFile(dir_ + "/copy.mdf", good);
  // The fixed seed gives the same bytes in every run, so the refusal of random data does not vary.
  std::mt19937 rng(7);
  Bytes random(64 * 1024);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  WriteFile(dir_ + "/random.mdf", random);
  WriteFile(dir_ + "/zeros.mdf", Bytes(64 * 1024, 0));
  // Four ways of being cut short: one page alone, 1 MiB, the last page gone, and an end in the
  // middle of a page, where the size is no multiple of 8192.
  WriteFile(dir_ + "/8k.mdf", Bytes(good.begin(), good.begin() + 8192));
  WriteFile(dir_ + "/1m.mdf", Bytes(good.begin(), good.begin() + (1 << 20)));
  WriteFile(dir_ + "/short.mdf", Bytes(good.begin(), good.end() - 8192));
  WriteFile(dir_ + "/odd.mdf", Bytes(good.begin(), good.end() - 100));
  WriteFile(dir_ + "/empty.mdf", {});
  fs::create_directories(dir_ + "/folder.mdf");
  // A target that already holds an image.
  const std::string used = dir_ + "/used";
  ASSERT_EQ(Fshost("stage " + main + " " + used).rc, 0);

  struct Case {
    std::string files;
    std::string target;
    std::string message;  // part of what stderr says
  };
  // Most cases share this target. Each refusal must leave it absent, or a later case would meet
  // the remains and could fail for the wrong reason.
  const std::string img = dir_ + "/img";
  const Case cases[] = {
      {dir_ + "/folder.mdf", img, "'" + dir_ + "/folder.mdf' is a folder, not a database file"},
      {"/dev/zero", img, "'/dev/zero' is not a regular file"},
      {dir_ + "/random.mdf", img, "'" + dir_ + "/random.mdf' is not a database file (page 0 is not a file header page)"},
      {dir_ + "/zeros.mdf", img, "'" + dir_ + "/zeros.mdf' is not a database file"},
      {dir_ + "/8k.mdf", img, "'" + dir_ + "/8k.mdf' is truncated"},
      {dir_ + "/1m.mdf", img, "'" + dir_ + "/1m.mdf' is truncated"},
      {dir_ + "/short.mdf", img, "'" + dir_ + "/short.mdf' is truncated"},
      {dir_ + "/odd.mdf", img, "'" + dir_ + "/odd.mdf' is truncated"},
      {dir_ + "/empty.mdf", img, "'" + dir_ + "/empty.mdf' is empty"},
      {dir_ + "/missing.mdf", img, "'" + dir_ + "/missing.mdf': No such file or directory"},
      {main + " " + dir_ + "/other.mdf", img, "are files of two different databases"},
      {main + " " + dir_ + "/copy.mdf", img, "are both main database files"},
      {main, used, "'" + used + "' already holds an image"},
      {main, dir_ + "/no/such/img", "its parent folder '" + dir_ + "/no/such' does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files + " -> " + c.target);
    // Noted before the run, because the target that already holds an image must not be expected to
    // vanish.
    const bool existed = fs::exists(c.target);
    Result r = Fshost("stage " + c.files + " " + c.target);
    EXPECT_EQ(r.rc, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // In a sanitizer build a memory or undefined behaviour report goes to stderr, and it could go
    // unnoticed beside an exit code that is 1 anyway.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    if (!existed) {
      EXPECT_FALSE(fs::exists(c.target)) << "nothing is left behind";
    }
  }
  EXPECT_TRUE(fs::exists(used + "/" + text::ToUtf8(image::kTableInfoName))) << "the used image is untouched";
  // An empty target folder is taken.
  fs::create_directories(dir_ + "/fresh");
  // A folder that exists but is empty is accepted, unlike the used one, so it is the image inside
  // that makes staging refuse.
  Result r = Fshost("stage " + main + " " + dir_ + "/fresh");
  EXPECT_EQ(r.rc, 0) << r.err;
  r = Fshost("tables " + dir_ + "/fresh");
  EXPECT_EQ(r.out, "LargeTable\t600\n");
  // More than a megabyte of rows, written as they are read.
  r = Fshost("rows " + dir_ + "/fresh largetable");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 601u);
  EXPECT_EQ(lines[0], "Id\tText");
  EXPECT_EQ(lines[600], "599\t" + std::string(900, 'x'));
}

TEST_F(FshostTool, CommandLineConventions) {
  struct Case {
    std::string args;
    int rc;
    std::string out;  // the start of stdout
    std::string err;  // the start of stderr
  };
  // Exit code 0 goes with help and version, 2 with a command line that is itself wrong, and 1 with
  // a well-formed command that could not do its work.
  const Case cases[] = {
      {"--help", 0, "usage: fshost info", ""},
      {"-h", 0, "usage: fshost info", ""},
      {"help", 0, "usage: fshost info", ""},
      {"rows --help", 0, "usage: fshost rows DIR TABLE\n", ""},
      {"help stage", 0, "usage: fshost stage FILE.mdf", ""},
      {"--version", 0, "fshost ", ""},
      {"frob", 2, "", "fshost: unknown command 'frob'\nusage: fshost info"},
      {"", 2, "", "usage: fshost info"},
      {"tables --farm x " + dir_, 2, "", "fshost: tables takes no option '--farm'\nusage: fshost tables DIR\n"},
      {"find --into x", 2, "", "fshost: find takes no option '--into'\n"},
      {"info --plugin", 2, "", "fshost: option --plugin needs a value\n"},
      {"tables " + dir_ + "/none", 1, "", "fshost: the folder '" + dir_ + "/none' does not exist\n"},
      {"browse --help", 0, "usage: fshost browse DIR [PATH]\n", ""},
      {"browse", 2, "", "usage: fshost browse DIR [PATH]\n"},
      {"browse " + dir_ + "/none", 1, "", "fshost: the folder '" + dir_ + "/none' does not exist\n"},
      {"tables " + dir_, 1, "", "fshost: '" + dir_ + "' holds no staged image"},
      {"restore " + dir_ + "/none.bak", 1, "", "fshost: cannot read the backup file '" + dir_ + "/none.bak'"},
      {"restore " + std::string(MORVADINE_SOURCE_DIR) + "/demo/find.txt", 1, "",
       "fshost: '" + std::string(MORVADINE_SOURCE_DIR) + "/demo/find.txt' is not a backup file of fshost backup\n"},
      {"backup " + dir_ + "/no/such.bak", 1, "", "fshost: cannot create the backup file '" + dir_ + "/no/such.bak'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Fshost(c.args);
    EXPECT_EQ(r.rc, c.rc) << r.err;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    // An empty expected text matches any output as a prefix, so silence has to be checked
    // separately, here and for stderr below.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(FshostTool, BackupOfOursCutShortIsTruncated) {
  const std::string bak = dir_ + "/portal.bak";
  Result r = Fshost("backup " + bak);  // the demo folder found from the program's place
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "") << "a quiet run prints only its result";
  std::ifstream in(bak, std::ios::binary);
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Makes sure that the first 200 bytes exist and that taking them really cuts the file.
  ASSERT_GT(b.size(), 200u);
  WriteFile(dir_ + "/cut.bak", Bytes(b.begin(), b.begin() + 200));
  r = Fshost("restore " + dir_ + "/cut.bak");
  EXPECT_EQ(r.rc, 1);
  // The cut file is still recognised as a backup and reported as truncated, whereas a plain text
  // file gets the message that it is not a backup file at all.
  EXPECT_EQ(r.err, "fshost: the backup file '" + dir_ + "/cut.bak' is truncated\n");
}

TEST_F(FshostTool, TheEngineLogGoesToTheLogFileOrWithVToTheTerminal) {
  const std::string log = dir_ + "/engine.log";
  // The default env has removed the log variable, so this run has no log destination and serves as
  // the reference for the output of the logged run.
  Result quiet = Fshost("find");
  ASSERT_EQ(quiet.rc, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  Result logged = Fshost("find --log " + log);
  ASSERT_EQ(logged.rc, 0);
  EXPECT_EQ(logged.err, "");
  // Sending the log to a file must not change the command's own result on stdout.
  EXPECT_EQ(logged.out, quiet.out);
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("process ready?"), std::string::npos) << text;
  Result verbose = Fshost("-v find");
  ASSERT_EQ(verbose.rc, 0);
  EXPECT_NE(verbose.err.find("process ready?"), std::string::npos);
  // The environment's log file is used when no --log is given.
  Result env = Fshost("find", "MORVADINE_ENGINE_LOG=" + dir_ + "/env.log");
  EXPECT_EQ(env.err, "");
  // This run passed its own env, which sets the variable that the default would have removed.
  EXPECT_TRUE(fs::exists(dir_ + "/env.log"));
}

}  // namespace
