// Opening a table of a staged image: the catalogue open under its own name,
// the recorded layout of an image without a catalogue, the key-first retry
// of the document tables, the table-missing flag, and a table that the
// catalog memento does not index found through the image's catalogue.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "common/guid.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/open_table.h"
#include "image/staged_image_format.h"
#include "support/catalog_image.h"
#include "support/page_builder.h"
#include "support/paths.h"
#include "support/log_capture.h"
#include "support/pdi_stream.h"
#include "support/staged_image.h"

namespace {

using namespace testsupport;
using namespace pagefmt;
using image::FileOps;

constexpr uint32_t kUnit = 0x77;

// Pages 0-23 of a database: the boot page, a data page (20) of rows {id,
// SiteId} ({SiteId, id} with `siteFirst`) and the table's IAM page (21).
Bytes Database(uint16_t version, const std::vector<std::pair<int32_t, Guid>>& rows, bool siteFirst = false) {
  Bytes out;
  for (uint32_t p = 0; p < 24; ++p) {
    Bytes page = MakePage(1, p, p == 1 ? kTypePfs : 8);
    if (p == kBootPageId) page = BootPage(version, version);
    if (p == 20) {
      PageBuilder b(20, kTypeData);
      for (const auto& [id, g] : rows) {
        auto bytes = guid::ToBytes(g);
        Bytes site(bytes.begin(), bytes.end());
        // Key first, the row's null bits follow the key's ordinal (2): its
        // column count reaches that far.
        b.Add(siteFirst ? RecordBuilder().FixedBytes(site).Fixed<int32_t>(id).Columns(3).Build()
                        : RecordBuilder().Fixed<int32_t>(id).FixedBytes(site).Columns(2).Build());
      }
      page = b.Set32(kOffAllocUnit, kUnit).Build();
    }
    if (p == 21) page = PageBuilder(21, kTypeIam).Set32(kOffAllocUnit, kUnit).Build();
    out.insert(out.end(), page.begin(), page.end());
  }
  return out;
}

using Staged = StagedImage;
using Log = LogCapture;

std::vector<int32_t> Ids(FileOps& ops) {
  std::vector<int32_t> ids;
  ops.SeekRow(1, FileOps::kFirstDataPage, 0);
  while (ops.RowDecoder()->GetRow(image::DbPage::kAllColumns) == 0) {
    const image::ColumnLayout* c = image::TableClient(ops)->columns;
    for (const image::ColumnLayout* k = c; k; k = k->next)
      if (wstr(k->columnName) == u"id") c = k;
    const uint8_t* v = image::RowValue(*c).value;
    ids.push_back(static_cast<int32_t>(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24));
  }
  return ids;
}

Guid Known() { return *guid::Parse(kKnownSite); }
Guid Unknown() { return *guid::Parse(u"11111111-2222-3333-4444-555555555555"); }

TEST(OpenTable, Version539HasNoCatalogueAndReadsTheRecordedLayout) {
  Staged img("ot-539", Database(539, {{7, Known()}, {8, Known()}}), CatalogMemento({u"Webs"}));
  Log log;
  EXPECT_EQ(img.OpenCatalogue(u"SYSTABLESOFFSETS"), status::kImagePageFailure);
  EXPECT_TRUE(log.Has("Unable to get SysTableOffsets!"));
  EXPECT_EQ(img.catalog, nullptr);
  std::unique_ptr<FileOps> ops;
  ASSERT_EQ(img.Open(u"Webs", &ops), 0);
  EXPECT_EQ(ops->TableName(), u"Webs");
  EXPECT_TRUE(ops->RowDecoder()->RecordedLayout());
  EXPECT_EQ(Ids(*ops), (std::vector<int32_t>{7, 8}));
  EXPECT_EQ(image::FirstRowSiteIsUnknown(*ops), 0);
}

TEST(OpenTable, DocumentTableWithAnUnknownFirstSiteIsOpenedAgainKeyFirst) {
  struct Case {
    const char16_t* table;
    Guid site;
    uint32_t keyFirst;
  };
  const Case cases[] = {{u"AllDocs", Known(), 0}, {u"AllDocs", Unknown(), 1}, {u"docstreams", Unknown(), 1},
                        {u"Webs", Unknown(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.table));
    Staged img("ot-key", Database(539, {{1, c.site}}), CatalogMemento({c.table}));
    std::unique_ptr<FileOps> ops;
    ASSERT_EQ(img.Open(c.table, &ops), 0);
    EXPECT_EQ(img.keyFirst, c.keyFirst);
    EXPECT_EQ(image::FirstRowSiteIsUnknown(*ops), c.site == Known() ? 0 : 1);
    EXPECT_EQ(Ids(*ops), (std::vector<int32_t>{1}));
  }
}

TEST(OpenTable, FirstRowSiteTextLosesEveryBrace) {
  // A SiteId held as text, with two braces on either side.
  PageBuilder b(20, kTypeData);
  std::u16string site = std::u16string(u"{{") + kKnownSite + u"}}";
  b.Add(RecordBuilder().Fixed<int32_t>(5).Columns(2).Var(Utf16(site)).Build());
  Bytes pages = Database(539, {});
  Bytes data = b.Set32(kOffAllocUnit, kUnit).Build();
  std::copy(data.begin(), data.end(), pages.begin() + 20 * kPageSize);
  Staged img("ot-text", pages, CatalogMemento({u"AllDocs"}, true));
  std::unique_ptr<FileOps> ops;
  ASSERT_EQ(img.Open(u"AllDocs", &ops), 0);
  EXPECT_EQ(image::FirstRowSiteIsUnknown(*ops), 0);
  EXPECT_EQ(img.keyFirst, 0u);
}

TEST(OpenTable, TableWithoutIndexRecordIsMissing) {
  Staged img("ot-missing", Database(539, {{1, Known()}}), CatalogMemento({u"Webs"}));
  Log log;
  std::unique_ptr<FileOps> ops;
  EXPECT_EQ(img.Open(u"Sites", &ops), status::kImagePageFailure);
  EXPECT_EQ(img.missing, 1);
  EXPECT_TRUE(log.Has("Unable to get index table handle for Sites!"));
  EXPECT_EQ(ops->Reader(), nullptr);
  EXPECT_EQ(ops->TableName(), u"Sites");
}

TEST(OpenTable, FailuresSayWhatIsMissing) {
  struct Case {
    const char* name;
    CatalogMementoShape shape;
    const char* line;
    uint8_t missing;
  };
  const Case cases[] = {
      {"no site map", {.withSite = false}, "Unable to get site table!", 0},
      {"FirstIAM page 0", {.firstIamPage = 0}, "FirstIAMPage: Unable to get index table handle for Webs!", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Staged img("ot-fail", Database(539, {{1, Known()}}), CatalogMemento({u"Webs"}, c.shape));
    Log log;
    std::unique_ptr<FileOps> ops;
    EXPECT_EQ(img.Open(u"Webs", &ops), status::kImagePageFailure);
    EXPECT_TRUE(log.Has(c.line));
    EXPECT_EQ(img.missing, c.missing);
    EXPECT_EQ(ops->Reader(), nullptr);
  }
}

TEST(OpenTable, KeyFirstRetryReadsTheRowsAsStored) {
  // From version 611 the recorded layout can be read key columns first: the
  // rows hold the key SiteId before id, which the memento lists first.
  Staged img("ot-keyfirst", Database(611, {{4, Known()}}, true),
             CatalogMemento({u"AllDocs", u"AllUserData"}, {.siteKey = true}));
  std::unique_ptr<FileOps> ops;
  ASSERT_EQ(img.Open(u"AllDocs", &ops), 0);
  EXPECT_EQ(img.keyFirst, 1u);
  EXPECT_EQ(image::FirstRowSiteIsUnknown(*ops), 0);
  EXPECT_EQ(Ids(*ops), (std::vector<int32_t>{4}));
  // A later table is read key first from the start.
  ASSERT_EQ(img.Open(u"AllUserData", &ops), 0);
  EXPECT_EQ(image::FirstRowSiteIsUnknown(*ops), 0);
  EXPECT_EQ(Ids(*ops), (std::vector<int32_t>{4}));
}

TEST(OpenTable, CatalogueGivesTheFirstPagesOfATableTheMementoDoesNotIndex) {
  REQUIRE_FIXTURE(path, "mdf/northwind-2008.mdf");
  Staged img("ot-nw", ReadFileBytes(path), CatalogMemento({u"Webs"}));
  std::unique_ptr<FileOps> ops;
  EXPECT_EQ(img.Open(u"Shippers", &ops), status::kImagePageFailure);  // no catalogue yet
  EXPECT_EQ(img.missing, 1);
  img.missing = 0;
  ASSERT_EQ(img.OpenCatalogue(), 0);
  ASSERT_NE(img.catalog, nullptr);
  ASSERT_EQ(img.Open(u"Shippers", &ops), 0);
  EXPECT_EQ(img.missing, 0);
  EXPECT_FALSE(ops->RowDecoder()->RecordedLayout());
  EXPECT_EQ(Ids(*ops), (std::vector<int32_t>{1, 2, 3}));
  const image::ColumnLayout* c = image::TableClient(*ops)->columns;
  EXPECT_EQ(text::ToUtf8(wstr(c->next->columnName)), "CompanyName");
}

TEST(OpenTable, ADerivedLayoutOfAnotherTableLeavesTheRecordedOne) {
  // Sites is in the image's catalogue; the pages of Webs belong to an
  // allocation unit the catalogue does not know, so deriving its layout fails
  // and leaves the one derived for Sites.
  CatalogImage image;
  image.Table(u"Sites").Int(u"Number").NVarChar(u"Url", 20).Row({Int32(5), Text(u"/a")});
  auto guid = guid::ToBytes(Known());
  image.Table(u"Webs").Int(u"id").Guid(u"SiteId").Row({Int32(9), Bytes(guid.begin(), guid.end())});
  Bytes pages = image.Build(655);
  // The last IAM page and the data page of its unit are those of Webs.
  uint32_t iam = 0, data = 0;
  for (uint32_t p = 0; p < pages.size() / kPageSize; ++p)
    if (pages[size_t{p} * kPageSize + kOffType] == kTypeIam) iam = p;
  ASSERT_NE(iam, 0u);
  auto unitAt = [&](uint32_t p) { return image::Le32(&pages[size_t{p} * kPageSize + kOffAllocUnit]); };
  const uint32_t unit = unitAt(iam);
  for (uint32_t p = 0; p < pages.size() / kPageSize; ++p)
    if (p != iam && unitAt(p) == unit && pages[size_t{p} * kPageSize + kOffType] == kTypeData) data = p;
  ASSERT_NE(data, 0u);
  for (uint32_t p : {iam, data}) {
    const uint32_t other = unit ^ 0x00F00000u;
    std::memcpy(&pages[size_t{p} * kPageSize + kOffAllocUnit], &other, 4);
  }
  Staged img("ot-derived", pages, CatalogMemento({u"Webs"}, {.firstIamPage = iam, .firstPage = data}));
  ASSERT_EQ(img.OpenCatalogue(), 0);
  std::unique_ptr<FileOps> sites, webs;
  ASSERT_EQ(img.Open(u"Sites", &sites), 0);
  EXPECT_FALSE(sites->RowDecoder()->RecordedLayout());
  ASSERT_EQ(img.Open(u"Webs", &webs), 0);
  EXPECT_EQ(img.catalog->Catalog().DerivedTable(), u"Sites");
  EXPECT_TRUE(webs->RowDecoder()->RecordedLayout());
  EXPECT_EQ(text::ToUtf8(wstr(image::TableClient(*webs)->columns->columnName)), "id");
  EXPECT_EQ(Ids(*webs), (std::vector<int32_t>{9}));
}

}  // namespace
