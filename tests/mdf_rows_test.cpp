// Real database files staged through the staging file system and read back
// table by table: every row of every table comes back exactly as the
// database's own script inserts it (large image and ntext values included),
// and the two pubs files (one with torn-page protection, created on SQL
// Server 2000) hold the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/image_tables.h"
#include "image/column_layout.h"
#include "support/catalog_image.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using Rows = std::vector<std::string>;

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

// A staged image of one database file, read table by table.
struct Staged {
  std::string dir;
  host::ImageReader reader;
  explicit Staged(const std::string& mdf, const std::string& tag) : dir(testsupport::MakeTempDir(tag) + "/img") {
    std::string error;
    EXPECT_EQ(host::StageDatabaseFiles({mdf}, dir, &error), 0) << error;
    EXPECT_EQ(reader.Open(dir), 0);
  }
  ~Staged() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path(), ec);
  }
  // Header and rows of a table.
  bool Read(const std::u16string& table, std::vector<std::string>* header, Rows* rows) {
    std::unique_ptr<image::FileOps> ops;
    if (reader.OpenTable(table, &ops) != status::kOk) return false;
    std::string text;
    uint64_t count = 0;
    if (reader.WriteRows(*ops, table, &text, &count) != status::kOk) {
      ADD_FAILURE() << reader.Problem();
      return false;
    }
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    *header = Split(line, '\t');
    while (std::getline(in, line)) rows->push_back(line);
    return rows->size() == count;
  }
  std::map<std::string, Rows> All() {
    std::map<std::string, Rows> out;
    std::vector<image::CatalogTable> tables;
    EXPECT_EQ(reader.Tables(&tables), 0);
    for (const auto& t : tables) {
      std::vector<std::string> header;
      Rows rows;
      if (t.firstIamPage != 0) {
        EXPECT_TRUE(Read(t.name, &header, &rows)) << text::ToUtf8(t.name);
      }
      std::sort(rows.begin(), rows.end());
      out[text::ToUtf8(t.name)] = rows;
    }
    return out;
  }
};

// ---- the script's INSERT statements ------------------------------------------------------

struct Insert {
  std::string table;
  std::vector<std::string> columns;
  std::vector<std::string> values;  // in the row text form
};

std::string DateTimeFromHex(const std::string& hex) {
  // CAST(0xDDDDDDDDTTTTTTTT AS DateTime): days since 1900, then 1/300 s.
  uint32_t dayCount = static_cast<uint32_t>(std::stoul(hex.substr(0, 8), nullptr, 16));
  uint32_t ticks = static_cast<uint32_t>(std::stoul(hex.substr(8, 8), nullptr, 16));
  using namespace std::chrono;
  const year_month_day ymd{sys_days{year{1900} / January / 1} + days{static_cast<int32_t>(dayCount)}};
  uint64_t ms = (uint64_t{ticks} * 10 + 1) / 3;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%03u", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), unsigned(ms / 3600000), unsigned(ms / 60000 % 60), unsigned(ms / 1000 % 60),
                unsigned(ms % 1000));
  return buf;
}

// Parses every INSERT of a script (UTF-8) into rows of the row text form.
std::vector<Insert> ParseInserts(const std::string& s) {
  std::vector<Insert> out;
  size_t at = 0;
  const std::string kStart = "INSERT [dbo].[";
  while ((at = s.find(kStart, at)) != std::string::npos) {
    if (at > 0 && s[at - 1] != '\n') {  // SET IDENTITY_INSERT [dbo].[...]
      at += kStart.size();
      continue;
    }
    Insert ins;
    at += kStart.size();
    size_t end = s.find(']', at);
    ins.table = s.substr(at, end - at);
    at = s.find("([", end) + 2;
    size_t close = s.find("]) VALUES (", at);
    if (close == std::string::npos) break;
    std::string list = s.substr(at, close - at);
    for (size_t p = 0;;) {
      size_t q = list.find("], [", p);
      ins.columns.push_back(list.substr(p, q == std::string::npos ? std::string::npos : q - p));
      if (q == std::string::npos) break;
      p = q + 4;
    }
    at = close + 11;
    // Values up to the closing parenthesis.
    for (;;) {
      while (s[at] == ' ') ++at;
      std::string v;
      if (s.compare(at, 2, "N'") == 0 || s[at] == '\'') {
        at += s[at] == 'N' ? 2 : 1;
        std::string t;
        for (;; ++at) {
          if (s[at] == '\'') {
            if (s[at + 1] == '\'') {
              t.push_back('\'');
              ++at;
              continue;
            }
            ++at;
            break;
          }
          t.push_back(s[at]);
        }
        v = host::EscapeText(t);
      } else if (s.compare(at, 7, "CAST(0x") == 0) {
        size_t hexEnd = s.find(' ', at);
        v = DateTimeFromHex(s.substr(at + 7, hexEnd - at - 7));
        at = s.find(')', hexEnd) + 1;
      } else {
        size_t e = s.find_first_of(",)", at);
        v = s.substr(at, e - at);
        if (v == "NULL") v = "\\N";
        if (v.rfind("0x", 0) == 0) std::transform(v.begin() + 2, v.end(), v.begin() + 2, ::toupper);
        at = e;
      }
      ins.values.push_back(v);
      while (s[at] == ' ') ++at;
      if (s[at] == ',') {
        ++at;
        continue;
      }
      ++at;  // ')'
      break;
    }
    out.push_back(std::move(ins));
  }
  return out;
}

std::string ReadUtf16File(const std::string& path) {
  std::vector<uint8_t> b = testsupport::ReadFileBytes(path);
  std::u16string t;
  size_t i = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE ? 2 : 0;
  for (; i + 1 < b.size(); i += 2) t.push_back(static_cast<char16_t>(b[i] | b[i + 1] << 8));
  return text::ToUtf8(t);
}

TEST(MdfRows, NorthwindComesBackAsItsScriptInsertsIt) {
  REQUIRE_FIXTURE(mdf, "mdf/northwind-2008.mdf");
  REQUIRE_FIXTURE(sql, "mdf/northwind-2008.sql");
  std::vector<Insert> inserts = ParseInserts(ReadUtf16File(sql));
  ASSERT_EQ(inserts.size(), 3308u);

  Staged image(mdf, "rows-northwind");
  std::vector<image::CatalogTable> tables;
  ASSERT_EQ(image.reader.Tables(&tables), 0);
  ASSERT_EQ(tables.size(), 13u);
  size_t compared = 0;
  for (const auto& t : tables) {
    const std::string name = text::ToUtf8(t.name);
    SCOPED_TRACE(name);
    std::vector<std::string> header;
    Rows got;
    if (t.firstIamPage != 0) {
      ASSERT_TRUE(image.Read(t.name, &header, &got));
    }
    // The script's rows in the image's column order.
    Rows want;
    for (const Insert& ins : inserts) {
      if (ins.table != name) {
        continue;
      }
      ASSERT_EQ(ins.columns.size(), header.size());
      std::string line;
      for (size_t i = 0; i < header.size(); ++i) {
        auto it = std::find(ins.columns.begin(), ins.columns.end(), header[i]);
        ASSERT_NE(it, ins.columns.end()) << header[i];
        if (i) line.push_back('\t');
        line += ins.values[static_cast<size_t>(it - ins.columns.begin())];
      }
      want.push_back(line);
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.size(), want.size());
    for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
      ASSERT_EQ(got[i], want[i]) << "row " << i;
    }
    compared += got.size();
    if (name == "Employees") {
      // The photo of employee 1 is a large value of 21,626 bytes.
      size_t photo = std::find(header.begin(), header.end(), "Photo") - header.begin();
      for (const std::string& row : got) {
        std::vector<std::string> f = Split(row, '\t');
        if (f[0] == "1") {
          EXPECT_EQ(f[photo].size(), 2 + 2 * 21626u);
        }
      }
    }
  }
  EXPECT_EQ(compared, 3308u);
}

TEST(MdfRows, BothPubsFilesHoldThePubsRows) {
  // The two copies of the sample were edited apart in a few tables (a job
  // title, a publisher's city written in another code page, titles and
  // publisher texts); every table holds the sample's row count in both, and
  // the tables nobody edited hold the same rows.
  REQUIRE_FIXTURE(newer, "mdf/pubs-2008.mdf");
  REQUIRE_FIXTURE(torn, "mdf/pubs-2005-torn.mdf");
  Staged a(newer, "rows-pubs"), b(torn, "rows-pubs-torn");
  std::map<std::string, Rows> ra = a.All(), rb = b.All();
  const std::map<std::string, size_t> counts = {
      {"authors", 23}, {"discounts", 3}, {"employee", 43}, {"jobs", 14},  {"pub_info", 8},    {"publishers", 8},
      {"roysched", 86}, {"sales", 21},   {"stores", 6},    {"titleauthor", 25}, {"titles", 18}};
  const std::vector<std::string> same = {"authors", "discounts", "employee", "roysched", "sales", "stores",
                                         "titleauthor"};
  for (const auto& [name, n] : counts) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ra[name].size(), n);
    EXPECT_EQ(rb[name].size(), n);
  }
  for (const std::string& name : same) EXPECT_EQ(ra[name], rb[name]) << name;
  // The logos (image) and press texts (text) of both come back whole.
  for (Staged* image : {&a, &b}) {
    std::vector<std::string> header;
    Rows info;
    ASSERT_TRUE(image->Read(u"pub_info", &header, &info));
    ASSERT_EQ(info.size(), 8u);
    for (const std::string& row : info) {
      std::vector<std::string> f = Split(row, '\t');
      ASSERT_EQ(f.size(), 3u);
      EXPECT_EQ(f[1].rfind("0x47494638", 0), 0u) << f[0];  // "GIF8"
      EXPECT_GT(f[2].size(), 100u) << f[0];
      EXPECT_NE(f[2].find("This is sample text data for"), std::string::npos) << f[0];
    }
  }
}

}  // namespace

namespace {

// The demo database: two small tables made by the catalogue image builder.
testsupport::Bytes DemoDatabase() {
  using namespace testsupport;
  CatalogImage img;
  auto& author = img.Table(u"Author");
  author.Int(u"Id").NVarChar(u"Name", 40).DateTime(u"Born").Bit(u"Active").Money(u"Royalty").Float(u"Rating");
  author.Guid(u"Code").Decimal(u"Share", 5, 2);
  const uint8_t code[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  author.Row({Int32(1), Text(u"Ada Lovelace"), DateTime(-31775, 0), Bytes{1}, Money(125000), Float64(4.5),
              Bytes(code, code + 16), Decimal(true, 1250)});
  author.Row({Int32(2), Text(u"Jörg \"Tab\"\there"), DateTime(36160, 300 * 3600 * 13 + 100), Bytes{0}, Money(-5),
              Float64(0.1), std::nullopt, Decimal(false, 7)});
  author.Row({Int32(3), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
              std::nullopt});
  auto& book = img.Table(u"Book");
  book.Int(u"Id").Int(u"AuthorId").NVarChar(u"Title", 100).Money(u"Price").NVarChar(u"Notes", 200);
  for (int i = 1; i <= 40; ++i) {
    std::u16string title = u"Volume " + text::FromUtf8(std::to_string(i));
    book.Row({Int32(i), Int32(1 + i % 2), Text(title), Money(19990 + i), i % 3 ? Text(u"line one\nline two")
                                                                                 : CatalogImage::Value()});
  }
  return img.Build();
}

std::string WriteTemp(const testsupport::Bytes& b, const std::string& tag) {
  std::string path = testsupport::MakeTempDir(tag) + "/demo.mdf";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
  return path;
}

TEST(MdfRows, BuiltCatalogueImageReadsBackAsBuilt) {
  std::string path = WriteTemp(DemoDatabase(), "rows-built");
  Staged image(path, "rows-built-img");
  std::map<std::string, Rows> all = image.All();
  ASSERT_EQ(all.size(), 2u);
  Rows want = {"1\tAda Lovelace\t1813-01-02 00:00:00.000\t1\t12.5000\t4.5\t00112233-4455-6677-8899-AABBCCDDEEFF\t12.50",
               "2\tJörg \"Tab\"\\there\t1999-01-02 13:00:00.333\t0\t-0.0005\t0.1\t\\N\t-0.07",
               "3\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N"};
  EXPECT_EQ(all["Author"], want);
  ASSERT_EQ(all["Book"].size(), 40u);
  std::vector<std::string> header;
  Rows books;
  ASSERT_TRUE(image.Read(u"Book", &header, &books));
  EXPECT_EQ(header, (std::vector<std::string>{"Id", "AuthorId", "Title", "Price", "Notes"}));
  EXPECT_EQ(books[0], "1\t2\tVolume 1\t1.9991\tline one\\nline two");  // page order
  EXPECT_EQ(books[2], "3\t2\tVolume 3\t1.9993\t\\N");
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

// A column dropped from a table keeps its bytes in the rows and its place in
// the layout: the columns behind it read right, the sparse one too (its
// vector names columns by their catalogue ids).
TEST(MdfRows, ColumnsBehindADroppedColumnReadRight) {
  using namespace testsupport;
  CatalogImage img;
  img.Table(u"Reshaped")
      .Int(u"Id")
      .Int(u"Gone")
      .Dropped()
      .Int(u"Count")
      .NVarChar(u"Name", 10)
      .NVarChar(u"Note", 20)
      .Sparse()
      .Row({Int32(1), Int32(77), Int32(10), Text(u"one"), Text(u"first note")})
      .Row({Int32(2), Int32(88), Int32(20), Text(u"two"), CatalogImage::Value()});
  std::string path = WriteTemp(img.Build(), "rows-dropped");
  Staged image(path, "rows-dropped-img");
  std::vector<std::string> header;
  Rows rows;
  ASSERT_TRUE(image.Read(u"Reshaped", &header, &rows));
  EXPECT_EQ(header, (std::vector<std::string>{"Id", "Count", "Name", "Note"}));
  EXPECT_EQ(rows, (Rows{"1\t10\tone\tfirst note", "2\t20\ttwo\t\\N"}));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

// The in-place formatting of a row line writes what FormatValue gives, value
// by value: integers and money of every sign and size, and texts whose plain ASCII runs
// stop at an escape or a wider character anywhere, long and short.
TEST(MdfRows, ValuesAppendedInPlaceReadAsFormatted) {
  auto column = [](uint32_t type, const std::vector<uint8_t>& bytes) {
    auto c = std::make_unique<image::ColumnLayout>();
    c->typeId = type;
    c->length = static_cast<uint32_t>(bytes.size());
    EXPECT_TRUE(c->value.Reserve(std::max<size_t>(bytes.size(), 1)));
    if (!bytes.empty()) std::memcpy(c->value.data(), bytes.data(), bytes.size());
    image::SetStoredLength(*c, static_cast<uint32_t>(bytes.size()));
    image::SetValueKind(*c, image::kValueInRow);
    return c;
  };
  auto le = [](int64_t v, size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return b;
  };
  std::vector<std::unique_ptr<image::ColumnLayout>> values;
  for (int64_t m : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{9999}, int64_t{10000}, int64_t{-10001},
                    int64_t{123456789}, INT64_MAX, INT64_MIN}) {
    values.push_back(column(sqltype::kMoney, le(m, 8)));
  }
  for (int64_t m : {int64_t{0}, int64_t{-7}, int64_t{214748}, int64_t{INT32_MAX}, int64_t{INT32_MIN}}) {
    values.push_back(column(sqltype::kSmallMoney, le(m, 4)));
  }
  // Integers: every count of digits, at its edges, of each sign and size.
  std::vector<int64_t> integers = {INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX};
  int64_t p = 1;  // 10^(digits - 1)
  for (int digits = 1; digits <= 19; ++digits) {
    for (int64_t x : {p - 1, p, p + 1, 3 * p + 7}) integers.insert(integers.end(), {x, -x});
    if (digits < 19) p *= 10;
  }
  for (int64_t x : integers) {
    if (x >= INT32_MIN && x <= INT32_MAX) values.push_back(column(sqltype::kInt, le(x, 4)));
    if (x >= INT16_MIN && x <= INT16_MAX) values.push_back(column(sqltype::kSmallInt, le(x, 2)));
    if (x >= 0 && x <= UINT8_MAX) values.push_back(column(sqltype::kTinyInt, le(x, 1)));
    values.push_back(column(sqltype::kBigInt, le(x, 8)));
  }
  auto utf16 = [](const std::u16string& t) {
    std::vector<uint8_t> b;
    for (char16_t ch : t) {
      b.push_back(static_cast<uint8_t>(ch));
      b.push_back(static_cast<uint8_t>(ch >> 8));
    }
    return b;
  };
  // Text is copied 16 or 32 units a step: lengths and odd units on each
  // side of those steps.
  for (size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 40, 63, 64, 65, 100}) {
    std::u16string plain;
    for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char16_t>(u'a' + i % 26));
    values.push_back(column(sqltype::kNVarChar, utf16(plain)));
    std::set<size_t> places;
    for (size_t at = 0; at < length; at += 7) places.insert(at);
    for (size_t at : {15, 16, 31, 32, 33, 47, 63, 64, 99}) {
      if (at < length) places.insert(at);
    }
    for (size_t at : places) {
      for (char16_t odd : {u'\t', u'\n', u'\r', u'\\', char16_t{0}, char16_t{0x7F}, char16_t{0x80}, char16_t{0xE9},
                           char16_t{0x100}, char16_t{0x20AC}, char16_t{0x8000}, char16_t{0xFF0A}}) {
        std::u16string t = plain;
        t[at] = odd;
        values.push_back(column(sqltype::kNVarChar, utf16(t)));
      }
    }
  }
  for (const auto& c : values) {
    std::string appended = "x";
    host::AppendValue(*c, 0, nullptr, false, appended);
    EXPECT_EQ(appended, "x" + host::FormatValue(*c, 0, nullptr)) << "type " << c->typeId;
  }
}

// demo/bookshop.mdf is this builder's output (MORVADINE_WRITE_DEMO=1 writes it).
TEST(MdfRows, DemoImageIsTheBuildersOutput) {
  const std::string path = std::string(MORVADINE_SOURCE_DIR) + "/demo/bookshop.mdf";
  testsupport::Bytes built = DemoDatabase();
  if (std::getenv("MORVADINE_WRITE_DEMO")) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(built.data(), 1, built.size(), f);
    std::fclose(f);
  }
  EXPECT_TRUE(testsupport::ReadFileBytes(path) == built);
}

}  // namespace
