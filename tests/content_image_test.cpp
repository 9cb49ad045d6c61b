// The synthetic content databases of support/content_image.h: staged as a
// backup stages them and read back table by table, their catalog memento,
// and a generated image of half a million documents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/image_tables.h"
#include "sqlclient/catalog_memento.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/zlib_blob.h"
#include "support/content_image.h"
#include "support/paths.h"
#include "support/pdi_stream.h"

namespace {

using namespace testsupport;
using namespace testsupport::content;
namespace fs = std::filesystem;

// Assembles a little-endian integer and sign-extends it from the top bit of its last byte, so FE
// FF gives -2. It takes one to eight bytes. At eight the extension is skipped, since nothing is
// left to fill and a shift by 64 is undefined.
int64_t LeValue(const Bytes& b) {
  uint64_t v = 0;
  for (size_t i = 0; i < b.size(); ++i) v |= uint64_t{b[i]} << (8 * i);
  if (b.size() < 8 && (b.back() & 0x80)) v |= ~uint64_t{0} << (8 * b.size());
  return int64_t(v);
}

// A row is a line and its cells are split by tabs, so these characters may not appear raw inside a
// value. Doubling the backslash also keeps a text of backslash and N apart from the null mark.
std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The value as a row line shows it, from what the description wrote.
std::string Expected(const ColumnDef& c, const Value& v) {
  // Null is a missing value, not an empty one: an empty string goes on to the switch and gives an
  // empty cell.
  if (!v) return "\\N";
  const Bytes& b = *v;
  switch (c.kind) {
    case Kind::kInt:
    case Kind::kSmallInt:
    case Kind::kBigInt: return std::to_string(LeValue(b));
    case Kind::kTinyInt:
    // The byte is unsigned, so 200 shows as 200 and not as -56, which LeValue would give.
    case Kind::kBit: return std::to_string(b[0]);
    case Kind::kGuid: {
      std::string t = text::ToUtf8(guid::ToBareText(guid::FromBytes(b.data())));
      for (char& ch : t) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      return t;
    }
    case Kind::kDateTime: {
      // Only the description's own dates: whole days after 2012-01-01, with
      // noon or midnight.
      const int64_t days = LeValue(Bytes(b.begin() + 4, b.end())) - 40907;
      // The ticks since midnight are the first four bytes and the days since 1900 the next four,
      // where 40907 is 2012-01-01.
      const uint32_t ticks = uint32_t(LeValue(Bytes(b.begin(), b.begin() + 4)));
      char buf[40];
      // At 300 ticks a second an hour is 1,080,000, so noon, 12,960,000, prints 12. The month is
      // fixed text, so a described date past January would print wrongly here and fail the
      // comparison.
      std::snprintf(buf, sizeof buf, "2012-01-%02d %02u:00:00.000", int(days + 1), ticks / (300 * 3600));
      return buf;
    }
    case Kind::kFloat: {
      double d;
      std::memcpy(&d, b.data(), 8);
      std::ostringstream o;
      // The stream's default of six significant digits is the precision compared: 0.1234567 would
      // be expected as 0.123457.
      o << d;
      return o.str();
    }
    case Kind::kNVarChar:
    case Kind::kNText: {
      std::u16string t(b.size() / 2, u'\0');
      // UTF-16 code units, low byte first, put together by hand so that the result doesn't depend
      // on the host's byte order.
      for (size_t i = 0; i < t.size(); ++i) t[i] = char16_t(b[2 * i] | b[2 * i + 1] << 8);
      return Escaped(text::ToUtf8(t));
    }
    case Kind::kSqlVariant: return std::to_string(LeValue(Bytes(b.begin() + 2, b.end())));  // int base type
    default: return HexText(b);
  }
}

// Owns a temporary directory and removes it on leaving the scope, also when an ASSERT returns
// early. The tests declare it before their reader, so the reader is destroyed first. The
// error_code form keeps the destructor from throwing.
struct Staged {
  std::string dir = MakeTempDir("content-image");
  ~Staged() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Every row of a table of the staged image, the header left out.
std::vector<std::string> StagedRows(host::ImageReader& reader, const std::u16string& table) {
  // The function returns a value, where gtest allows no ASSERT, so a failed lookup or read is
  // recorded and the code runs on, possibly returning no rows.
  image::CatalogTable t;
  EXPECT_EQ(reader.FindTable(text::ToUtf8(table), &t), 0) << text::ToUtf8(table);
  std::string out;
  uint64_t rows = 0;
  EXPECT_EQ(reader.ReadTable(t, &out, &rows), 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!lines.empty()) lines.erase(lines.begin());
  // The reader's own count leaves the header out. A raw newline inside a value would split a row
  // and show up here as a surplus line.
  EXPECT_EQ(lines.size(), rows);
  return lines;
}

// Runs its tests once for each schema instantiated below; GetParam() picks the description.
class SchemaImage : public ::testing::TestWithParam<Schema> {};

TEST_P(SchemaImage, StagedRowsAreTheDescribedRowsWithLargeValuesWhole) {
  Staged run;
  const Description d = SampleDescription(GetParam());
  const std::string file = run.dir + "/WSS_Content.mdf";
  ASSERT_EQ(WriteContentDatabase(d, file), 0);
  ASSERT_TRUE(fs::exists(file + ".sps_table_info"));
  std::string error;
  ASSERT_EQ(host::StageDatabaseFiles({file}, run.dir + "/img", &error), 0) << error;
  host::ImageReader reader;
  ASSERT_EQ(reader.Open(run.dir + "/img"), 0);

  // The expected rows come from the description itself, not from the staged files, so an error in
  // writing, staging or reading shows as a difference. Rows are compared by position, so the
  // stored order counts too.
  ContentImage img(d);
  size_t tables = 0, large = 0;
  for (const auto& [name, rows] : img.Rows()) {
    SCOPED_TRACE(text::ToUtf8(name));
    const std::vector<ColumnDef> cols = TableColumns(d.schema, name);
    const std::vector<std::string> lines = StagedRows(reader, name);
    ASSERT_EQ(lines.size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      std::string want;
      for (size_t c = 0; c < cols.size(); ++c) {
        // A described row may stop before the last column; the columns it omits are expected as
        // null.
        const Value& v = c < rows[r].size() ? rows[r][c] : Value();
        // 8,000 bytes is the most SQL Server lets a plain variable-length column hold, so longer
        // values exercise the large-value storage.
        if (v && v->size() > 8000) ++large;
        want += (c ? "\t" : "") + Expected(cols[c], v);
      }
      ASSERT_EQ(lines[r], want) << "row " << r;
    }
    ++tables;
  }
  EXPECT_EQ(tables, TableNames(d.schema).size()) << "every table of the schema is in the file";
  EXPECT_GE(large, 3u) << "the 3 MB document, its 12,000-byte version and tp_Fields";

  // The document content where the schema keeps it.
  const auto& rows = img.Rows();
  const std::u16string content = d.schema == Schema::k2003   ? u"Docs"
                                 : d.schema == Schema::k2013 ? u"DocStreams"
                                                             : u"AllDocStreams";
  const auto cols = TableColumns(d.schema, content);
  // If no column is named Content, this is the column count, which the bounds check below turns
  // into "not found".
  const size_t at = size_t(std::find_if(cols.begin(), cols.end(), [](const ColumnDef& c) { return c.name == u"Content"; }) -
                           cols.begin());
  bool found3mb = false;
  for (const auto& row : rows.at(content)) found3mb |= at < row.size() && row[at] && row[at]->size() == (3u << 20);
  EXPECT_TRUE(found3mb);
}

TEST_P(SchemaImage, FieldXmlAndStreamsAreStoredAsTheSchemaKeepsThem) {
  const Description d = SampleDescription(GetParam());
  ContentImage img(d);
  const std::u16string lists = d.schema == Schema::k2003 ? u"Lists" : u"AllLists";
  const auto cols = TableColumns(d.schema, lists);
  // The search has no end check: the schema's list table must have a tp_Fields column.
  size_t fields = 0;
  while (cols[fields].name != u"tp_Fields") ++fields;
  const Value& blob = img.Rows().at(lists)[0][fields];  // "Shared Documents" sorts first by its web and id
  ASSERT_TRUE(blob);
  // Relies on the Schema values being declared in order of release.
  if (d.schema >= Schema::k2010) {
    EXPECT_GT(blob->size(), 20000u);
    uint8_t* xml = nullptr;
    uint32_t n = 0;
    // Expand allocates the buffer and the caller frees it with free(). The text is copied out by
    // its length n first, so the checks after that use the copy.
    ASSERT_EQ(fieldblob::Expand(blob->data(), blob->size(), &xml, &n), 0);
    const std::string text(reinterpret_cast<char*>(xml), n);
    std::free(xml);
    EXPECT_EQ(text.rfind("<Fields><Field ID=\"{", 0), 0u);
    EXPECT_EQ(text::FromUtf8(text), d.lists[0].fieldsXml);
  } else {
    EXPECT_EQ(*blob, Text(d.lists[0].fieldsXml)) << "plain field XML up to 2007";
  }
  if (d.schema == Schema::k2013) {
    // readme.txt: three BSN streams of 10,000 bytes, mapped in order.
    const Guid readme = [&] {
      for (const Document& doc : d.documents)
        if (doc.leafName == u"readme.txt") return doc.id;
      return Guid{};
    }();
    const Bytes id = GuidValue(readme);
    std::vector<int64_t> bsns;
    // Columns are taken by position: 1 holds the document's id and 5 its BSN. A change to the
    // table's column order must be carried over here.
    for (const auto& row : img.Rows().at(u"DocsToStreams"))
      if (row[1] == id) bsns.push_back(LeValue(*row[5]));
    EXPECT_EQ(bsns, (std::vector<int64_t>{1, 2, 3}));
  }
}

TEST_P(SchemaImage, TheMementoBesideTheFileLoadsForEveryTable) {
  const Description d = SampleDescription(GetParam());
  ContentImage img(d);
  // The memento describes the built file, so the image has to be built first and its bytes passed
  // in.
  const Bytes file = img.Build();
  Bytes form;
  ASSERT_EQ(img.CatalogMemento(file, &form), 0);
  // As the staged "sps_table_info.txt": the memento's file form.
  const std::string dir = MakeTempDir("content-memento");
  const std::string path = dir + "/m.mem";
  {
    // The inner scope closes the file before the memento opens it; otherwise buffered bytes could
    // still be missing from disk.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(form.data(), 1, form.size(), f);
    std::fclose(f);
  }
  memento m(nullptr);
  ASSERT_EQ(m.OpenRead(text::FromUtf8(path).c_str(), 0), 0);
  for (const std::u16string& table : img.Tables()) {
    SCOPED_TRACE(text::ToUtf8(table));
    // A new client for each table, so that nothing loaded for the previous one can satisfy the
    // checks.
    sqlclient::ODBCClient c;
    // The 2003 flag is an input, set before the load. The 2010 and 2013 flags are checked after it
    // as results, and both stay 0 for 2007.
    c.isSps2003 = d.schema == Schema::k2003;
    ASSERT_EQ(c.LoadCatalogFromMemento(&m, table.c_str(), nullptr), 0);
    ASSERT_NE(c.indexes, nullptr);
    EXPECT_NE(c.indexes->firstIamPage, 0u);
    size_t columns = 0;
    for (const auto* col = c.columns; col; col = col->next) ++columns;
    // A table stored under its other name may have no columns listed under that name; the count is
    // then taken from the name the schema defines.
    EXPECT_EQ(columns, TableColumns(d.schema, OtherTableName(table).empty() || !TableColumns(d.schema, table).empty()
                                                  ? table
                                                  : OtherTableName(table))
                           .size());
    EXPECT_EQ(c.isSps2013, d.schema == Schema::k2013 ? 1u : 0u);
    EXPECT_EQ(c.isSps2010, d.schema == Schema::k2010 ? 1u : 0u);
    // Sites in order.
    wstr key, url;
    std::vector<wstr> urls;
    // The last argument is 1 to start the walk and 0 to go on with it. It starts afresh for each
    // table's client.
    for (bool more = c.GetNextSite(key, url, 1); more; more = c.GetNextSite(key, url, 0)) urls.push_back(url);
    ASSERT_EQ(urls.size(), d.sites.size());
    for (size_t i = 0; i < urls.size(); ++i) EXPECT_EQ(urls[i], d.sites[i].urlPath);
  }
  if (d.schema == Schema::k2013) {
    uint64_t position = 0;
    wstr xml;
    ASSERT_EQ(sqlclient::ReadSiteCollectionXml(&m, &position, u"sites/team", xml), 0);
    EXPECT_EQ(xml, d.sites[1].collectionXml);
    // Passes no position, unlike the call before it, and must still find the same site's entry.
    ASSERT_EQ(sqlclient::ReadUserProfileXml(&m, nullptr, u"sites/team", xml), 0);
    EXPECT_EQ(xml, d.sites[1].profileXml);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Gtest appends this to the test names, so it must be unique for each schema and made of letters,
// digits or underscores.
std::string SchemaName(const ::testing::TestParamInfo<Schema>& info) { return SchemaTestName(info.param); }
INSTANTIATE_TEST_SUITE_P(Schemas, SchemaImage,
                         ::testing::Values(Schema::k2003, Schema::k2007, Schema::k2010, Schema::k2013), SchemaName);

// Attach edge cases need tables left out or under their other names.
TEST(ContentImage, TablesCanBeLeftOutOrGivenUnderTheirOtherName) {
  Description d = SampleDescription(Schema::k2010);
  d.leftOut = {u"DocsToStreams", u"AllDocVersions", u"Features"};
  // Names the schema's own tables; the image then holds them as Webs and Sites, while AllWebParts
  // keeps its name.
  d.otherName = {u"AllWebs", u"AllSites"};
  ContentImage img(d);
  const std::vector<std::u16string> tables = img.Tables();
  auto has = [&](const char16_t* t) { return std::find(tables.begin(), tables.end(), t) != tables.end(); };
  EXPECT_FALSE(has(u"AllDocVersions"));
  EXPECT_FALSE(has(u"Features"));
  EXPECT_TRUE(has(u"Webs"));
  EXPECT_FALSE(has(u"AllWebs"));
  EXPECT_TRUE(has(u"Sites"));
  EXPECT_TRUE(has(u"AllWebParts"));

  Staged run;
  const std::string file = run.dir + "/c.mdf";
  ASSERT_EQ(WriteContentDatabase(d, file), 0);
  std::string error;
  ASSERT_EQ(host::StageDatabaseFiles({file}, run.dir + "/img", &error), 0) << error;
  host::ImageReader reader;
  ASSERT_EQ(reader.Open(run.dir + "/img"), 0);
  image::CatalogTable t;
  EXPECT_NE(reader.FindTable("AllDocVersions", &t), 0);
  EXPECT_EQ(StagedRows(reader, u"Webs").size(), d.webs.size()) << "the webs under their other name";
  std::unique_ptr<image::FileOps> ops;
  EXPECT_NE(reader.OpenTable(u"Features", &ops), 0);
  EXPECT_EQ(reader.OpenTable(u"AllDocs", &ops), 0);

  // A row of any table by its columns; an unknown column is refused.
  d.rows = {{u"Features", {{u"FeatureId", GuidValue(NumberedGuid(5))}}}};
  // Features was left out above, so it must come back before a row can be added to it. The sample
  // puts no rows there, hence the count of 1.
  d.leftOut.clear();
  EXPECT_EQ(ContentImage(d).Rows().at(u"Features").size(), 1u);
  d.rows = {{u"Features", {{u"NoSuchColumn", Int32(1)}}}};
  // The refusal comes from the constructor, before Rows() or Build() is called.
  EXPECT_THROW(ContentImage{d}, std::invalid_argument);
}

// The demo's content database is what its program writes now.
TEST(ContentImage, DemoContentDatabaseIsCurrent) {
  Staged run;
  fs::create_directories(run.dir + "/sql");
  const std::string command = std::string(MORVADINE_BIN_DIR) + "/make_demo_content " + run.dir + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (const char* f : {"sql/Portal_SITE.mdf", "sql/Portal_SITE.mdf.sps_table_info", "catalog.sql"}) {
    // Compared byte for byte, so the program's output must be the same on each run. EXPECT_TRUE
    // keeps a failure from printing whole database files, as EXPECT_EQ would.
    EXPECT_TRUE(ReadFileBytes(run.dir + "/" + f) == ReadFileBytes(std::string(MORVADINE_SOURCE_DIR) + "/demo/" + f))
        << f << " differs: run build/bin/make_demo_content demo";
  }
}

// Half a million documents and a hundred thousand items within a test's
// set-up, for the benchmarks that read them. Under the sanitizers, whose
// allocator makes the same build take minutes, a twentieth of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kScale = 20;
#else
constexpr uint32_t kScale = 1;
#endif

TEST(ContentImage, GeneratedImageOfHalfAMillionDocuments) {
  // The folders aren't scaled: at a scale of 20 there are 25,000 documents and 5,000 items, but
  // still 100 folders, so AllDocs has 25,102 rows.
  const uint32_t documents = 500000 / kScale, items = 100000 / kScale, folders = 100;
  const Description d = GeneratedDescription(Schema::k2013, documents, folders, items, 1);
  ContentImage img(d);
  EXPECT_EQ(img.Rows().at(u"AllDocs").size(), documents + folders + 2) << "with the two lists' root folders";
  EXPECT_EQ(img.Rows().at(u"AllDocVersions").size(), documents);
  EXPECT_EQ(img.Rows().at(u"AllUserData").size(), items);
  const Bytes file = img.Build(false);
  EXPECT_EQ(file.size() % 8192, 0u);

  Staged run;
  const std::string path = run.dir + "/big.mdf";
  {
    // Written by hand, with no table information file beside it, so staging has to manage with the
    // database file alone.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
  }
  std::string error;
  ASSERT_EQ(host::StageDatabaseFiles({path}, run.dir + "/img", &error), 0) << error;
  host::ImageReader reader;
  ASSERT_EQ(reader.Open(run.dir + "/img"), 0);
  for (auto [table, want] : {std::pair{"AllDocs", documents + folders + 2}, {"AllUserData", items}, {"AllDocVersions", documents}}) {
    image::CatalogTable t;
    ASSERT_EQ(reader.FindTable(table, &t), 0);
    uint64_t rows = 0;
    // With no output string the reader just counts, which spares the test the text of half a
    // million rows.
    ASSERT_EQ(reader.ReadTable(t, nullptr, &rows), 0);
    EXPECT_EQ(rows, want) << table;
  }
}

}  // namespace
