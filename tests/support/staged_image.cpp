#include "support/staged_image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/wtext.h"
#include "image/staged_image_format.h"
#include "sqlclient/catalog_memento.h"
#include "support/paths.h"

namespace testsupport {

namespace {

constexpr uint32_t kCreate = 0x4;

struct MementoColumn {
  const char16_t* name;
  int32_t offset;
  uint32_t type, length, nullBit;
};

}  // namespace

Bytes CatalogMemento(const std::vector<std::u16string>& indexed, const CatalogMementoShape& shape) {
  const bool textSite = shape.textSite;
  using namespace sqlclient;
  const std::string scratch = MakeTempDir("catalog-memento");
  const std::string path = scratch + "/catalog.mem";
  {
    memento m(nullptr);
    RegisterCatalogTokens(m);
    wstr p16 = text::FromUtf8(path);
    EXPECT_EQ(m.OpenWrite(p16.c_str(), 0, nullptr), 0);
    auto open = [&](int id, uint64_t n) {
      m.AddEntry(id, n);
      ++m.groupDepth;
    };
    auto close = [&](int id, uint64_t n) {
      --m.groupDepth;
      m.AddEntry(id, n);
    };
    uint64_t i = 0, j = 0;
    for (const std::u16string& t : indexed) {
      open(kIdIndexStart, i);
      m.AddEntry(kIdIndexTableName, t.c_str(), -1);
      for (auto [id, v] : {std::pair{kIdFirstIamFile, 1u}, {kIdFirstIamPage, shape.firstIamPage},
                          {kIdFirstFile, 1u}, {kIdFirstPage, shape.firstPage}, {kIdRootFile, 1u},
                          {kIdRootPage, shape.firstPage}, {kIdIndexId, 1u}, {kIdDataPages, 1u},
                          {kIdFileGroupId, 1u}}) {
        m.AddEntry(id, uint64_t(v));
      }
      close(kIdIndexEnd, i++);
      const MementoColumn guidCols[] = {{u"id", 4, 56, 4, 1}, {u"SiteId", 8, 36, 16, 2}};
      const MementoColumn textCols[] = {{u"id", 4, 56, 4, 1}, {u"SiteId", -1, 231, 100, 2}};
      const auto& cols = textSite ? textCols : guidCols;
      uint32_t colid = 0;
      for (const MementoColumn& c : cols) {
        open(kIdColumnStart, j);
        m.AddEntry(kIdColumnTableName, t.c_str(), -1);
        m.AddEntry(kIdColumnId, uint64_t(++colid));
        m.AddEntry(kIdColumnName, c.name, -1);
        m.AddEntry(kIdColumnOrder, uint64_t(colid));
        m.AddEntry(kIdColumnInRowOffset, uint64_t(c.offset));
        m.AddEntry(kIdColumnStoredOffset, uint64_t(c.offset));
        m.AddEntry(kIdColumnStatus, uint64_t(0));
        m.AddEntry(kIdColumnType, uint64_t(c.type));
        m.AddEntry(kIdColumnTypeId, uint64_t(c.type));
        m.AddEntry(kIdColumnComputed, uint64_t(0));
        m.AddEntry(kIdColumnSparse, uint64_t(0));
        m.AddEntry(kIdColumnNullable, uint64_t(c.nullBit));
        m.AddEntry(kIdColumnLength, uint64_t(c.length));
        m.AddEntry(kIdColumnKeyIndex, uint64_t((colid == 1) != shape.siteKey ? 1 : 0));
        close(kIdColumnEnd, j++);
      }
    }
    if (shape.withSite) {
      open(kIdSiteStart, 0);
      m.AddEntry(kIdSiteApplicationId, u"", 0);
      m.AddEntry(kIdSiteDatabaseId, u"", 0);
      m.AddEntry(kIdSiteId, kKnownSite, -1);
      m.AddEntry(kIdSiteUrlPath, u"/", -1);
      m.AddEntry(kIdSiteHostHeader, uint64_t(0));
      close(kIdSiteEnd, 0);
    }
  }
  Bytes b = ReadFileBytes(path);
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return b;
}

StagedImage::StagedImage(const std::string& tag, const Bytes& pages, const Bytes& catalogMemento)
    : job(tag), mem(nullptr) {
  EXPECT_EQ(job.Attach(kCreate), 0);
  EXPECT_EQ(job.Create(), 0);
  EXPECT_EQ(job.Write({MakeStream(image::kStreamSpdt, catalogMemento), MakeStream(image::kStreamGmpd, pages)}), 0);
  dir16 = text::FromUtf8(job.dir());
  dle.staging_location = dir16.data();
  cfg->jobRecord = &jobRecord;
  hand.dle = &dle;
  hand.cfg = cfg.get();
  wstr name = dir16 + u"/" + image::kTableInfoName;
  EXPECT_EQ(mem.OpenRead(name.c_str(), 0), 0);
}

StagedImage::~StagedImage() {
  catalog.reset();
  catalogOps.reset();
  set.Close();
}

int32_t StagedImage::OpenCatalogue(std::u16string_view name) {
  catalogOps = std::make_unique<image::FileOps>(&hand, &set);
  image::OpenTableArgs a;
  a.catalogMemento = &mem;
  a.tableName = name;
  a.keyFirst = &keyFirst;
  a.catalogOut = &catalog;
  return image::OpenTable(*catalogOps, a);
}

int32_t StagedImage::Open(std::u16string_view table, std::unique_ptr<image::FileOps>* out) {
  *out = std::make_unique<image::FileOps>(&hand, &set);
  image::OpenTableArgs a;
  a.catalogMemento = &mem;
  a.tableName = table;
  a.keyFirst = &keyFirst;
  a.catalog = catalog.get();
  a.tableMissing = &missing;
  return image::OpenTable(**out, a);
}

}  // namespace testsupport
