#pragma once
// Opening a table of a staged image: a FileOps gets a table reader filled
// from the catalog memento written at backup (sites, index record, recorded
// column layout), its two row decoders, the table's first data page, and the
// best column layout there is: the one derived from the image's own system
// catalogue when the database has one (version 611 and later), else the
// recorded one, with one retry that puts the key columns first when the
// first row of a document table names no known site.
//
// The catalogue itself is opened once per image, on a FileOps of its own,
// under the table name "sysTablesOffsets"; every later open is given it.
#include <cstdint>
#include <memory>

#include "common/engine/memento.h"
#include "common/wtext.h"
#include "image/fileops.h"
#include "image/large_value.h"
#include "image/syscatalog.h"

namespace image {

constexpr const char16_t* kCatalogTableName = u"sysTablesOffsets";

// The pages of a FileOps, for the catalogue and the large-value reader.
class FileOpsPages : public PageSource {
 public:
  explicit FileOpsPages(FileOps* ops) : ops_(ops) {}
  int32_t ReadPage(uint16_t file, uint32_t page, const uint8_t** data) override;

 private:
  FileOps* ops_;
};

// The system catalogue read through its own FileOps.
class ImageCatalog {
 public:
  explicit ImageCatalog(FileOps* ops) : pages_(ops), catalog_(&pages_) {}
  SystemCatalog& Catalog() { return catalog_; }

 private:
  FileOpsPages pages_;
  SystemCatalog catalog_;
};

struct OpenTableArgs {
  memento* catalogMemento = nullptr;  // the staged "sps_table_info.txt", open for reading
  wview imagePath;
  wview tableName;
  uint32_t sps2003 = 0;
  // Kept by the caller for the whole attach: 0 at first, set to 1 by the
  // key-first retry and then used for every later table.
  uint32_t* keyFirst = nullptr;
  // The catalogue opened before (null: none, or when opening it).
  ImageCatalog* catalog = nullptr;
  // The browse context's table-missing flag (may be null).
  uint8_t* tableMissing = nullptr;
  // Where the "sysTablesOffsets" open leaves the catalogue.
  std::unique_ptr<ImageCatalog>* catalogOut = nullptr;
  // Where a failed open stopped (may be null): the catalogue's scan, or the
  // walk to the table's first data page (kEndOfChain: the table has none).
  WalkEnd* stopped = nullptr;
};

// 0; kOtherRowset when a "NameValuePair" page belongs to another rowset;
// otherwise a status (kImagePageFailure as a rule). A failed open leaves the
// FileOps without a reader, so it may be opened again.
int32_t OpenTable(FileOps& ops, const OpenTableArgs& args);

// 1 when the table's first row has a SiteId that the catalog memento's site
// map does not know; 0 when it is known, or without a row or reader.
int32_t FirstRowSiteIsUnknown(FileOps& ops);

// The SQL client behind an open FileOps, or null.
sqlclient::LayoutClient* TableClient(FileOps& ops);

}  // namespace image
