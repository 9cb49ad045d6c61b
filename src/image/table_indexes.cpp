// FileOps: the GUID row indexes of an image, the attach-time indexes of its
// tables and the web list template codes.
#include "image/table_indexes.h"

#include <cstring>
#include <functional>
#include <string>

#include "common/sqltypes.h"
#include "common/status.h"
#include "image/fileops.h"
#include "image/page_format.h"
#include "image/record_helpers.h"
#include "records/sqldata.h"

namespace image {

namespace {

using records::SqlData;

// Decodes every row of the table from its first data page on, page by page,
// until no page follows (or a page cannot be read); `row` sees each one.
void ScanTable(FileOps& ops, int mode, const std::function<void(const RowLocation&)>& row) {
  DbPage* decoder = ops.RowDecoder();
  ops.SeekRow(FileOps::kBootFile, FileOps::kFirstDataPage, 0);
  if (!ops.PageLoaded() && ops.NextDataPage() != status::kOk) return;
  do {
    while (decoder->GetRow(mode) == status::kOk) row(DecodedRowLocation(*decoder));
  } while (ops.NextDataPage() == status::kOk);
}

bool CanScan(const FileOps& ops) {
  return ops.RowDecoder() && ops.Reader() && ops.Reader()->ColumnList();
}

wstr Text(SqlData& row, wview column) {
  wstr s;
  row.GetColumnAsString(column, &s);
  return s;
}
uint32_t Number(SqlData& row, wview column) {
  int32_t v = 0;
  if (row.GetColumnAsInt(column, &v) != status::kOk) return 0;
  return uint32_t(v);
}

// The common scan of a loader: nothing when the index exists; the table's
// rows through `perRow` (row cursor, index, location) into a new index.
template <class Index, class PerRow>
int32_t LoadIndex(FileOps& ops, std::unique_ptr<TableIndexes>& indexes, std::unique_ptr<Index> TableIndexes::*slot,
                  PerRow perRow) {
  if (indexes && (*indexes).*slot) return status::kOk;
  if (!CanScan(ops)) return status::kImagePageFailure;
  try {
    if (!indexes) indexes = std::make_unique<TableIndexes>();
    auto index = std::make_unique<Index>();
    SqlData row(ops.Reader());
    ScanTable(ops, DbPage::kAllColumns, [&](const RowLocation& at) { perRow(row, *index, at); });
    (*indexes).*slot = std::move(index);
    return status::kOk;
  } catch (...) {
    return status::kImagePageFailure;  // out of memory: no index
  }
}

// The ParentWebId of a root web.
constexpr wview kRootParentWebId = u"{00000000-0000-0000-0000-000000000000}";

// The code of a well-known application list's title, 0 for any other.
int32_t TitleCode(wview title) {
  static constexpr std::pair<const char16_t*, int32_t> kTitles[] = {
      {u"Donors", 3}, {u"Assets", 1}, {u"Contacts", 4}, {u"Issues", 6}, {u"Projects", 5}};
  for (const auto& [name, code] : kTitles)
    if (title == name) return code;
  return 0;
}

}  // namespace

wstr DocStreamKey(wview siteId, wview docId, uint32_t histVersion, uint32_t streamId) {
  wstr key(siteId);
  key += docId;
  key += text::FromUtf8(std::to_string(histVersion));
  key += text::FromUtf8(std::to_string(streamId));
  return key;
}

// ---- GUID row indexes ------------------------------------------------------------------

const GuidRowIndex* FileOps::GuidIndex(int kind) const {
  if (!guidIndexes_ || kind < 0 || size_t(kind) >= kGuidIndexKindCount) return nullptr;
  return guidIndexes_->roots[size_t(kind)].get();
}

int32_t FileOps::BuildGuidIndex(wview column, int kind) {
  const wchar* cacheName = GuidIndexFileName(kind);
  if (!cacheName || !guidIndexes_) return status::kImagePageFailure;
  if (firstDataPage_ == 0) return status::kOk;  // an empty table: nothing to index
  if (!CanScan(*this)) return status::kImagePageFailure;
  if (rowPage_->DatabaseVersion() == 0) ReadBootPage(0);
  std::shared_ptr<const GuidRowIndex>& root = guidIndexes_->roots[size_t(kind)];
  if (root) return status::kOk;
  try {
    const wstr dir = ImageDirectory();
    // A cache older than the image's page files was made for an image staged
    // before into the same directory: its locations are not this image's.
    const bool stale = !dir.empty() && GuidIndexCacheIsStale(dir, cacheName);
    std::unique_ptr<GuidRowIndex> loaded;
    if (!stale && !dir.empty() && LoadGuidIndexCache(dir, cacheName, &loaded) == 0) {
      root = std::move(loaded);
      return status::kOk;
    }
    auto index = std::make_unique<GuidRowIndex>();
    GuidKey previous{};  // rows before the first non-zero key are passed over
    // The column is found once: the decoder fills the same column list for
    // every row. A missing column or a NULL value reads as the zero GUID.
    SqlData finder(reader_.get());
    const ColumnLayout* c = finder.FindColumn(column) ? finder.CurrentColumn() : nullptr;
    const bool guidValued = c && (c->typeId == sqltype::kUniqueIdentifier || c->typeId == sqltype::kVarBinary);
    ScanTable(*this, DbPage::kFixedColumnsOnly, [&](const RowLocation& at) {
      GuidKey key{};
      if (guidValued && !RowValue(*c).isNull) std::memcpy(key.data(), RowValue(*c).value, key.size());
      if (key == previous) return;
      previous = key;
      index->Add(key, at);
    });
    if (!dir.empty()) SaveGuidIndexCache(dir, cacheName, *index, stale);
    root = std::move(index);
    return status::kOk;
  } catch (...) {
    return status::kImagePageFailure;  // out of memory: no index
  }
}

// ---- attach-time indexes -----------------------------------------------------------------

int32_t FileOps::LoadWebPartIndex() {
  return LoadIndex(*this, indexes_, &TableIndexes::webParts, [](SqlData& row, auto& out, const RowLocation& at) {
    WebPartLocation e;
    e.siteId = Text(row, u"tp_SiteId");
    e.listId = Text(row, u"tp_ListId");
    e.id = Text(row, u"tp_ID");
    e.pageUrlId = Text(row, u"tp_PageUrlID");
    e.at = at;
    out.push_back(std::move(e));
  });
}

int32_t FileOps::LoadSiteDeletion() {
  return LoadIndex(*this, indexes_, &TableIndexes::deletedSites,
                   [](SqlData& row, auto& out, const RowLocation&) { out.insert(Text(row, u"SiteId")); });
}

int32_t FileOps::LoadDocsToStreams() {
  return LoadIndex(*this, indexes_, &TableIndexes::docStreams, [](SqlData& row, auto& out, const RowLocation& at) {
    int32_t streamId = 0;
    if (row.GetColumnAsInt(u"StreamId", &streamId) != status::kOk || streamId != 1) return;
    DocStreamEntry e;
    e.histVersion = Number(row, u"HistVersion");
    e.bsn = Number(row, u"BSN");
    e.level = Number(row, u"Level");
    e.partition = Number(row, u"Partition");
    e.siteId = Text(row, u"SiteId");
    e.docId = Text(row, u"DocId");
    e.at = at;
    wstr key = DocStreamKey(e.siteId, e.docId, e.histVersion, 1);
    out.emplace(std::move(key), std::move(e));  // the first row of a key wins
  });
}

int32_t FileOps::LoadAllListsPlus() {
  return LoadIndex(*this, indexes_, &TableIndexes::externalLists, [](SqlData& row, auto& out, const RowLocation& at) {
    ExternalListEntry e;
    e.listId = Text(row, u"ListId");
    e.dataSource = Text(row, u"DataSource");
    e.entityId = Number(row, u"EntityId");
    e.at = at;
    wstr key = e.listId;
    out.emplace(std::move(key), std::move(e));  // the first row of a list wins
  });
}

int32_t FileOps::LoadNameValuePair() {
  return LoadIndex(*this, indexes_, &TableIndexes::nameValuePairs, [](SqlData& row, auto& out, const RowLocation& at) {
    NameValuePairEntry e;
    e.listId = Text(row, u"ListId");
    e.fieldId = Text(row, u"FieldId");
    e.itemId = Number(row, u"ItemId");
    e.at = at;
    out.push_back(std::move(e));
  });
}

int32_t FileOps::LoadLookupRelationships() {
  if (indexes_ && (indexes_->lookupsByList || indexes_->lookupsByLookupList)) return status::kOk;
  if (!CanScan(*this)) return status::kImagePageFailure;
  try {
    if (!indexes_) indexes_ = std::make_unique<TableIndexes>();
    auto& byList = indexes_->lookupsByList = std::make_unique<std::multimap<wstr, LookupRelationship>>();
    auto& byLookup = indexes_->lookupsByLookupList = std::make_unique<std::multimap<wstr, LookupRelationship>>();
    SqlData row(reader_.get());
    ScanTable(*this, DbPage::kAllColumns, [&](const RowLocation& at) {
      LookupRelationship r;
      r.listId = Text(row, u"ListId");
      r.fieldId = Text(row, u"FieldId");
      r.lookupListId = Text(row, u"LookupListId");
      int16_t behavior = 0;
      row.GetColumnAsShort(u"DeleteBehavior", &behavior);
      r.deleteBehavior = uint16_t(behavior);
      r.at = at;
      // Equal keys go behind the ones already there: table order.
      byList->emplace(r.listId, r);
      byLookup->emplace(r.lookupListId, std::move(r));
    });
    return status::kOk;
  } catch (...) {
    return status::kImagePageFailure;
  }
}

int32_t FileOps::LoadEventReceiverIndex() {
  return LoadIndex(*this, indexes_, &TableIndexes::eventReceivers, [](SqlData& row, auto& out, const RowLocation& at) {
    EventReceiverEntry e;
    e.hostId = Text(row, u"HostId");
    e.hostType = Number(row, u"HostType");
    e.at = at;
    wstr key = e.hostId;
    out.emplace(std::move(key), std::move(e));  // behind equal keys: table order
  });
}

int32_t FileOps::LoadRootWebList() {
  // A scan that fails leaves no list, so a later call tries again; the
  // answer is 0 either way.
  LoadIndex(*this, indexes_, &TableIndexes::rootWebs, [](SqlData& row, auto& out, const RowLocation&) {
    if (Text(row, u"ParentWebId") != kRootParentWebId) return;
    out.push_front(RootWeb{Text(row, u"Id"), Text(row, u"FullUrl")});
  });
  return status::kOk;
}

const std::deque<RootWeb>* FileOps::RootWebs() const { return indexes_ ? indexes_->rootWebs.get() : nullptr; }

void FileOps::ReleaseIndexes() {
  indexes_.reset();
  links_.FreeAll();
  if (!copy_ && guidIndexes_)
    for (auto& root : guidIndexes_->roots) root.reset();
}

// ---- web list templates --------------------------------------------------------------------

int32_t FileOps::GetWebListTemplateCode(wview webId) {
  const GuidRowIndex* lists = GuidIndex(int(GuidIndexKind::Lists));
  if (!lists || !rowPage_ || !reader_) return 0;
  try {
    if (!indexes_) indexes_ = std::make_unique<TableIndexes>();
    if (!indexes_->webTemplateCodes || indexes_->codesOf != lists) {
      // One walk gives every web its code: the first list of the web, in
      // index order, whose title is one of the well-known ones.
      auto codes = std::make_unique<std::unordered_map<wstr, int32_t>>();
      SqlData row(reader_.get());
      for (const GuidRowIndex::Node& n : lists->Nodes()) {
        if (LoadPage(n.first.file, n.first.page, n.first.slot) != status::kOk) continue;
        if (rowPage_->GetRow(DbPage::kAllColumns) != status::kOk) continue;
        const int32_t code = TitleCode(Text(row, u"tp_Title"));
        if (code != 0) codes->emplace(Text(row, u"tp_WebId"), code);
      }
      indexes_->webTemplateCodes = std::move(codes);
      indexes_->codesOf = lists;
    }
    auto it = indexes_->webTemplateCodes->find(wstr(webId));
    return it == indexes_->webTemplateCodes->end() ? 0 : it->second;
  } catch (...) {
    return 0;
  }
}

}  // namespace image
