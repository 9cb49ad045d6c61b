// Opening a table of a staged image: the catalogue open under its own name,
// the recorded layout of an image without a catalogue, the key-first retry
// of the document tables, the table-missing flag, and a table that the
// catalog memento does not index found through the image's catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "common/guid.h"
#include "common/status.h"
#include "common/wtext.h"
#include "image/open_table.h"
#include "image/staged_image_format.h"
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

// Pages 0-23 of a version-539 database: the boot page, a data page (20) of
// rows {id, SiteId} and the table's IAM page (21).
Bytes Database(uint16_t version, const std::vector<std::pair<int32_t, Guid>>& rows) {
  Bytes out;
  for (uint32_t p = 0; p < 24; ++p) {
    Bytes page = MakePage(1, p, p == 1 ? kTypePfs : 8);
    if (p == kBootPageId) page = BootPage(version, version);
    if (p == 20) {
      PageBuilder b(20, kTypeData);
      for (const auto& [id, g] : rows) {
        auto bytes = guid::ToBytes(g);
        b.Add(RecordBuilder().Fixed<int32_t>(id).FixedBytes(Bytes(bytes.begin(), bytes.end())).Columns(2).Build());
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
    ids.push_back(static_cast<int32_t>(c->value[0] | c->value[1] << 8 | c->value[2] << 16 | c->value[3] << 24));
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

}  // namespace
