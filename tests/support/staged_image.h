#pragma once
// A database image staged through the staging file system, opened table by
// table as the browse opens it: the image's pages and a catalog memento go
// in as a backup's streams, then FileOps cursors open the catalogue and the
// tables with OpenTable, so rows are decoded by DbPage from the image.
//
//   StagedImage img("tag", CatalogImage().Build(), CatalogMemento({u"Webs"}));
//   img.OpenCatalogue();
//   std::unique_ptr<image::FileOps> ops;
//   img.Open(u"Author", &ops);
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/records.h"
#include "image/open_table.h"
#include "support/page_builder.h"
#include "support/pdi_stream.h"

namespace testsupport {

// The site every catalog memento of CatalogMemento knows.
constexpr const char16_t* kKnownSite = u"0F0E0D0C-0B0A-0908-0706-050403020100";

// A catalog memento in its file form: index groups of `indexed` tables (each
// with the two columns id and SiteId, the SiteId a GUID or, with
// `textSite`, a text; id the key unless `siteKey`) and one site (none
// without `withSite`); every index record names the same pages.
struct CatalogMementoShape {
  bool textSite = false;
  bool withSite = true;
  uint32_t firstIamPage = 21;
  uint32_t firstPage = 20;
  bool siteKey = false;
};
Bytes CatalogMemento(const std::vector<std::u16string>& indexed, const CatalogMementoShape& shape);
inline Bytes CatalogMemento(const std::vector<std::u16string>& indexed, bool textSite = false) {
  return CatalogMemento(indexed, CatalogMementoShape{.textSite = textSite});
}

struct StagedImage {
  StagingJob job;
  GENERIC_DLE dle{};
  std::unique_ptr<QD_CFG> cfg = std::make_unique<QD_CFG>();
  QD_JOB_RECORD jobRecord{};
  FSYS_HAND_STRUCT hand{};
  std::u16string dir16;
  image::PageFileSet set;
  memento mem;
  std::unique_ptr<image::FileOps> catalogOps;
  std::unique_ptr<image::ImageCatalog> catalog;
  uint32_t keyFirst = 0;
  uint8_t missing = 0;

  StagedImage(const std::string& tag, const Bytes& pages, const Bytes& catalogMemento);
  ~StagedImage();
  StagedImage(const StagedImage&) = delete;
  StagedImage& operator=(const StagedImage&) = delete;

  // Opens the catalogue under `name` (the image's own name for it unless
  // given); 0 or OpenTable's status.
  int32_t OpenCatalogue(std::u16string_view name = image::kCatalogTableName);
  // Opens a table on a fresh cursor; 0 or OpenTable's status.
  int32_t Open(std::u16string_view table, std::unique_ptr<image::FileOps>* out);
};

}  // namespace testsupport
