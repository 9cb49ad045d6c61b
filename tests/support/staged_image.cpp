/*
 * Builds a staged table image on disk for a test and opens tables from it. CatalogMemento makes
 * the catalogue bytes, the StagedImage constructor writes them and the pages as two streams into a
 * job folder, and the open methods go through image::OpenTable. OpenCatalogue comes before Open,
 * because Open hands on the catalogue it left in the object.
 */
#include "support/staged_image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/sqltypes.h"
#include "common/wtext.h"
#include "engine/host/image_tables.h"
#include "image/staged_image_format.h"
#include "support/paths.h"

namespace testsupport {

namespace {

constexpr uint32_t kCreate = 0x4;

}  // namespace

Bytes CatalogMemento(const std::vector<std::u16string>& indexed, const CatalogMementoShape& shape) {
  const std::vector<host::MementoColumn> guidCols = {{u"id", 4, sqltype::kInt, 4, 1},
                                                     {u"SiteId", 8, sqltype::kUniqueIdentifier, 16, 2}};
  const std::vector<host::MementoColumn> textCols = {{u"id", 4, sqltype::kInt, 4, 1},
                                                     {u"SiteId", -1, sqltype::kNVarChar, 100, 2}};
  std::vector<host::MementoTable> tables;
  for (const std::u16string& t : indexed) {
    host::MementoTable m{t, 1, shape.firstIamPage, 1, shape.firstPage, 1, shape.firstPage, 1,
                         shape.textSite ? textCols : guidCols};
    // Picks the column by its number in the lists above: 1 is id, 2 is SiteId.
    m.keyColumn = shape.siteKey ? 2 : 1;
    tables.push_back(std::move(m));
  }
  const std::string scratch = MakeTempDir("catalog-memento");
  Bytes b;
  // EXPECT records a failure and goes on, since ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(host::CatalogMementoBytes(tables, shape.withSite ? kKnownSite : nullptr, scratch, &b), 0);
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
  // Points into the buffer of dir16, so that string must not change while hand is in use.
  dle.staging_location = dir16.data();
  cfg->jobRecord = &jobRecord;
  hand.dle = &dle;
  hand.cfg = cfg.get();
  wstr name = dir16 + u"/" + image::kTableInfoName;
  EXPECT_EQ(mem.OpenRead(name.c_str(), 0), 0);
}

StagedImage::~StagedImage() {
  // Released in the reverse order of use: the catalogue was opened through catalogOps, which was
  // given set.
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

// The caller owns the file operations in out, which are set even when the open fails.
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
