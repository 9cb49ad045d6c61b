/*
 * Opens a table by loading the page files, filling a client from the catalog memento, handing that
 * client to the FileOps as its table reader, and then walking to the first data page. The column
 * layout is settled last, because both the catalogue's derivation and the first-row test work on
 * pages reached by that walk. FileOps carries the state between the steps, so a failure after the
 * reader is installed has to take it out again. The catalogue table's own name takes a short
 * branch that needs neither memento nor reader.
 */
#include "image/open_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/engine/nistrel.h"
#include "common/guid.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "sqlclient/table_layout.h"

namespace image {

namespace {

constexpr const char* kSource = "image\\FileOps";

void CopyText(wchar* dst, wview src) {
  // One place is kept for the terminator, so a longer name is cut to kTextChars - 1 characters.
  size_t n = std::min(src.size(), sqlclient::kTextChars - 1);
  std::copy(src.begin(), src.begin() + n, dst);
  dst[n] = 0;
}

// Only these tables qualify for the key-first retry in OpenTable.
bool IsDocumentTable(wview name) {
  return text::EqualsI(name, u"AllDocs") || text::EqualsI(name, u"Docs") || text::EqualsI(name, u"DocStreams");
}

// An index record made from the catalogue's allocation unit of the table.
sqlclient::IndexLayout* IndexFromCatalogue(SystemCatalog& catalog, wview table) {
  // A table without a first IAM page gives null here, so a record built from the catalogue passes
  // OpenTable's later firstIamPage test.
  CatalogTable t;
  if (!catalog.IsOpen() || catalog.FindUserTable(table, &t) != status::kOk || t.firstIamPage == 0) return nullptr;
  auto* ix = new (std::nothrow) sqlclient::IndexLayout();
  if (!ix) return nullptr;
  CopyText(ix->tableName, table);
  ix->firstIamFile = t.firstIamFile;
  ix->firstIamPage = t.firstIamPage;
  ix->firstFile = t.firstFile;
  ix->firstPage = t.firstPage;
  ix->rootFile = t.rootFile;
  ix->rootPage = t.rootPage;
  ix->indexId = t.rowset == 0 ? 0 : 1;
  // The copy leaves the last byte of kind alone, so a text that fills the rest relies on that byte
  // being zero since the record was created.
  std::strncpy(ix->kind, sqlclient::IndexKindText(ix->indexId), sizeof ix->kind - 1);
  return ix;
}

}  // namespace

// On failure *data is left as it was. On success it points at the FileOps's current page, not at a
// copy.
int32_t FileOpsPages::ReadPage(uint16_t file, uint32_t page, const uint8_t** data) {
  if (!ops_ || ops_->GetPage(file, page) != status::kOk || !ops_->CurrentPage()) return status::kImagePageFailure;
  *data = ops_->CurrentPage();
  return status::kOk;
}

sqlclient::LayoutClient* TableClient(FileOps& ops) {
  auto* r = dynamic_cast<ClientTableReader*>(ops.Reader());
  return r ? r->Client() : nullptr;
}

int32_t OpenTable(FileOps& ops, const OpenTableArgs& args) {
  try {
    const wstr table(args.tableName);
    ops.SetTableName(table);
    if (ops.LoadPageFileSet(ops.Files()) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "file hands failed to open!");
      return status::kImagePageFailure;
    }
    auto client = std::unique_ptr<sqlclient::LayoutClient>(sqlclient::LayoutClient::New());
    if (!client) {
      QD_Zprintf_2(kSource, 0, "Failed to get ODBC pointer!");
      QD_Zprintf_2(kSource, 0, "file hands failed to open!");
      return status::kImagePageFailure;
    }
    ops.SetSps2003(args.sps2003 != 0);
    client->isSps2003 = args.sps2003 ? 1 : 0;
    client->isSps2010 = client->isSps2013 = 0;

    if (text::EqualsI(table, kCatalogTableName)) {
      // The catalogue keeps a pointer to ops, so this FileOps must outlive what catalogOut
      // receives.
      auto catalog = std::make_unique<ImageCatalog>(&ops);
      if (!args.catalogOut || catalog->Catalog().Open() != status::kOk) {
        if (args.stopped) *args.stopped = catalog->Catalog().LastScanEnd();
        QD_Zprintf_2(kSource, 0, "Unable to get SysTableOffsets!");
        return status::kImagePageFailure;
      }
      *args.catalogOut = std::move(catalog);
      return status::kOk;
    }

    client->LoadCatalogFromMemento(args.catalogMemento, table.c_str(), nullptr);
    if (!client->siteTree) {
      QD_Zprintf_2(kSource, 0, "Unable to get site table!");
      return status::kImagePageFailure;
    }
    SystemCatalog* catalog = args.catalog ? &args.catalog->Catalog() : nullptr;
    // An index record from the memento wins; the catalogue only fills the gap when there is none.
    if (!client->indexes && catalog) client->indexes = IndexFromCatalogue(*catalog, table);
    const std::string name8 = text::ToUtf8(table);
    if (!client->indexes) {
      QD_Zprintf_2(kSource, 0, "Unable to get index table handle for %s!", name8.c_str());
      if (args.tableMissing) *args.tableMissing = 1;
      return status::kImagePageFailure;
    }
    if (client->indexes->firstIamPage == 0) {
      if (args.tableMissing) *args.tableMissing = 1;
      QD_Zprintf_2(kSource, 0, "FirstIAMPage: Unable to get index table handle for %s!", name8.c_str());
      return status::kImagePageFailure;
    }
    // Taken before the move empties the unique_ptr; it is usable only while the reader stays
    // installed.
    sqlclient::LayoutClient* c = client.get();
    if (ops.SetTableReader(std::make_unique<ClientTableReader>(std::move(client)), false) != status::kOk) {
      QD_Zprintf_2(kSource, 0, "Failed to one of the page pointer!");
      QD_Zprintf_2(kSource, 0, "file hands failed to open!");
      return status::kImagePageFailure;
    }
    auto fail = [&](int32_t s) {
      ops.SetTableReader(nullptr, false);
      return s;
    };
    ops.ClearFirstDataPage();
    int32_t s = ops.LoadFirstPage();
    if (s != status::kOk) return fail(s);
    uint8_t hasVariable = 0;
    // Only kOtherRowset ends the open here. Other results are passed over, since the columns are
    // loaded again once a data page is reached.
    if (catalog && catalog->LoadTableColumns(ops.AllocationUnit(), table, &hasVariable) == kOtherRowset) {
      return fail(kOtherRowset);
    }
    s = ops.NextDataPage();
    if (s != status::kOk) {
      // A failure of LoadFirstPage above does not fill *stopped; only this walk and the
      // catalogue's scan do.
      if (args.stopped) *args.stopped = ops.LastWalkEnd();
      return fail(s);
    }
    if (catalog) catalog->LoadTableColumns(ops.AllocationUnit(), table, &hasVariable);

    // The catalogue is shared between opens, so its derived columns count only when they were
    // derived for this very table.
    if (catalog && catalog->DerivedColumns() && catalog->DerivedTable() == table) {
      c->hasVariableColumns = catalog->DerivedHasVariable() ? 1 : 0;
      catalog->InstallColumnLayouts(*c);
      for (DbPage* d : {ops.RowDecoder(), ops.BlobDecoder()}) d->SetDatabaseVersion(catalog->Version());
      return status::kOk;
    }
    // The layout recorded at backup, fitted to the database version.
    for (DbPage* d : {ops.RowDecoder(), ops.BlobDecoder()}) d->SetRecordedLayout(true);
    ops.ReadBootPage(args.keyFirst ? static_cast<int>(*args.keyFirst) : 0);
    // The flag is set to 1 before the call below, so the nested open fails this test and the retry
    // happens at most once. The old reader is dropped first, and the nested call builds a fresh
    // client.
    if (args.keyFirst && *args.keyFirst == 0 && IsDocumentTable(table) && FirstRowSiteIsUnknown(ops) == 1) {
      *args.keyFirst = 1;
      ops.ClearFirstDataPage();
      ops.SetTableReader(nullptr, false);
      return OpenTable(ops, args);
    }
    return status::kOk;
  } catch (...) {
    // An exception, such as a failed allocation, becomes a status here and leaves no half-prepared
    // reader behind.
    ops.SetTableReader(nullptr, false);
    return status::kImagePageFailure;
  }
}

int32_t FirstRowSiteIsUnknown(FileOps& ops) {
  sqlclient::LayoutClient* client = TableClient(ops);
  if (!client || !ops.RowDecoder()) return 0;
  // The row position moves and is not put back afterwards.
  ops.SeekRow(1, FileOps::kFirstDataPage, 0);
  if (ops.RowDecoder()->GetRow(DbPage::kAllColumns) != status::kOk) return 0;
  // The SiteId as braced GUID text: a uniqueidentifier, or a text column.
  const ColumnLayout* site = nullptr;
  for (const ColumnLayout* c = client->columns; c; c = c->next) {
    if (text::EqualsI(wview(c->columnName, text::LengthBounded(c->columnName, sqlclient::kTextChars)), u"SiteId")) {
      site = c;
      break;
    }
  }
  // A layout with no SiteId column counts as unknown, which lets OpenTable try the key-first
  // order.
  if (!site) return 1;
  wstr key;
  if (site->typeId == sqltype::kNVarChar || site->typeId == sqltype::kNChar) {
    const ColumnLayout& v = RowValue(*site);
    // The length is in bytes and two make a character: 76 bytes give the 38 characters of a braced
    // GUID, and an odd last byte is dropped. The bytes 7B 00 become u'{'.
    size_t chars = std::min<size_t>(StoredLength(v), sqlclient::kColumnValueBytes) / 2;
    for (size_t i = 0; i < chars; ++i) key.push_back(static_cast<wchar>(v.value[2 * i] | v.value[2 * i + 1] << 8));
  } else {
    uint8_t bytes[16];
    GetGuidColumn(client->columns, u"SiteId", bytes);
    key = guid::ToText(guid::FromBytes(bytes));
  }
  // Braces are stripped from both ends, so "{AB}" is looked up as "AB"; a key of nothing but
  // opening braces becomes empty.
  size_t b = key.find_first_not_of(u'{');
  key = b == wstr::npos ? wstr() : key.substr(b);
  while (!key.empty() && key.back() == u'}') key.pop_back();
  return client->FindSiteById(key.c_str()) ? 0 : 1;
}

}  // namespace image
