/*
 * Reads SQL Server's system tables straight from image pages and derives from them a table's
 * column layouts and a list of user tables. Open starts at the boot page and fills slots_ with the
 * entries of the system rowsets that later lookups begin from. Every lookup first describes one
 * system table to the shared reader_ and then calls Scan, which decodes the page chain row by row
 * into that layout and hands each row to a callback. reader_ holds one layout at a time, so the
 * Define call must come right before its Scan. LoadTableColumns joins several such scans through
 * table_ and a CatalogColumn list and keeps the result in derived_, from which
 * InstallColumnLayouts copies.
 */
#include "image/syscatalog.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <unordered_set>

#include "common/engine/nistrel.h"
#include "common/sqltypes.h"
#include "common/status.h"
#include "common/wtext.h"
#include "sqlclient/table_layout.h"

namespace image {

namespace {

using pagefmt::Get;
constexpr size_t kPage = pagefmt::kPageSize;
constexpr const char* kSource = "image\\FileOps";
constexpr uint32_t kTypeInt = sqltype::kInt, kTypeSmall = sqltype::kSmallInt, kTypeBig = sqltype::kSystemEightByte,
                   kTypeName = sqltype::kSystemName;
// Names of up to 128 characters (syscolpars allows that many).
constexpr size_t kMaxNameChars = 128;
constexpr uint64_t kTerm48 = uint64_t{1} << 48;
constexpr uint64_t kTerm56 = uint64_t{1} << 56;
constexpr uint16_t kUnitInRowData = 1;
constexpr uint64_t kObjectShipped = 0x1;  // sysschobjs status: an object the server ships

// Cuts the text to kTextChars - 1 characters so that the terminating zero always fits; dst must
// have room for kTextChars.
void CopyText(wchar* dst, wview src) {
  size_t n = std::min(src.size(), sqlclient::kTextChars - 1);
  std::copy(src.begin(), src.begin() + n, dst);
  dst[n] = 0;
}

wview NameOf(const ColumnLayout& c) {
  return c.columnName.view();
}

// Names compare without regard to case and the first match wins. A missing column gives nullptr,
// which Num, Name and PagePointer treat like NULL.
const ColumnLayout* FindColumn(const ColumnLayout* list, wview name) {
  for (; list; list = list->next) {
    if (text::EqualsI(NameOf(*list), name)) return list;
  }
  return nullptr;
}

// A column of the current row as an unsigned number of its stored length;
// 0 when missing or NULL.
uint64_t Num(const ColumnLayout* list, wview name) {
  const ColumnLayout* c = FindColumn(list, name);
  if (c) c = &RowValue(*c);
  if (!c || c->isNull) return 0;
  // At most eight bytes are taken, which keeps the shift below 64 bits.
  size_t n = std::min<size_t>(StoredLength(*c), 8);
  uint64_t v = 0;
  // Bytes are little-endian: a stored 34 12 gives 0x34 | 0x12 << 8 = 0x1234. Nothing is
  // sign-extended, so callers that need a signed value cast to the narrow type themselves.
  for (size_t i = 0; i < n; ++i) v |= uint64_t{c->value[i]} << (8 * i);
  return v;
}

// A name column: UTF-16 bytes.
wstr Name(const ColumnLayout* list, wview name, size_t maxChars) {
  const ColumnLayout* c = FindColumn(list, name);
  if (c) c = &RowValue(*c);
  if (!c || c->isNull) return {};
  // The stored length counts bytes, two to a character, so an odd last byte is dropped: 7 bytes
  // give 3 characters. Longer names are cut at maxChars without an error.
  size_t chars = std::min<size_t>(StoredLength(*c) / 2, maxChars);
  wstr s(chars, u'\0');
  for (size_t i = 0; i < chars; ++i) s[i] = static_cast<wchar>(c->value[2 * i] | (c->value[2 * i + 1] << 8));
  return s;
}

// A 6-byte page pointer column.
void PagePointer(const ColumnLayout* list, wview name, uint32_t* page, uint16_t* file) {
  const ColumnLayout* c = FindColumn(list, name);
  if (c) c = &RowValue(*c);
  *page = 0;
  *file = 0;
  // The pointer is a 4-byte page id followed by a 2-byte file id. Both outputs were zeroed
  // beforehand, so a missing, NULL or short column leaves 0:0, which Scan takes as an empty chain.
  if (!c || c->isNull || StoredLength(*c) < 6) {
    QD_Zprintf_2(kSource, 0, "GetData failed: Page number buffer.");
    return;
  }
  *page = Get<uint32_t>(c->value, 6, 0);
  *file = Get<uint16_t>(c->value, 6, 4);
}

// One fixed column of a system table: its byte offset from the start of the row and its length in
// bytes. Offsets begin at 4 because a row opens with a 4-byte header. A negative offset marks a
// variable-length column, which has no fixed place.
struct SysColumn {
  const char16_t* name;
  int32_t offset;
  uint32_t type;
  uint32_t length;
};

// N is deduced from the table passed in, which keeps the count in step with its rows. The four
// parallel arrays exist just for the duration of the AddSystemTableLayout call.
template <size_t N>
int32_t Define(sqlclient::LayoutClient& client, const SysColumn (&cols)[N], uint16_t file, uint32_t iam,
               uint32_t first, uint32_t root, wview table, const char* description) {
  const char16_t* names[N];
  int32_t offsets[N];
  uint32_t types[N], lengths[N];
  for (size_t i = 0; i < N; ++i) {
    names[i] = cols[i].name;
    offsets[i] = cols[i].offset;
    types[i] = cols[i].type;
    lengths[i] = cols[i].length;
  }
  return AddSystemTableLayout(client, names, N, offsets, types, lengths, file, iam, first, root, table,
                              description);
}

// The entry's fgid is stored as the file number of the index layout. Scan does not start from
// there: its callers pass the start page and file themselves.
int32_t DefineEntry(sqlclient::LayoutClient& client, const auto& cols, const SystemRowsetEntry& e, wview table,
                    const char* description) {
  return Define(client, cols, e.fgid, e.firstIamPage, e.firstPage, e.rootPage, table, description);
}

// Fields are packed without alignment: fillfact, type and tinyprop take one byte each at 20, 21
// and 22, so dataspace starts at 23. A wrong length here would not move its neighbours, since each
// offset is given on its own.
const SysColumn kSysidxstats[] = {
    {u"id", 4, kTypeInt, 4},         {u"indid", 8, kTypeInt, 4},      {u"name", -1, kTypeName, 256},
    {u"status", 12, kTypeInt, 4},    {u"intprop", 16, kTypeInt, 4},   {u"fillfact", 20, kTypeSmall, 1},
    {u"type", 21, kTypeSmall, 1},    {u"tinyprop", 22, kTypeSmall, 1}, {u"dataspace", 23, kTypeInt, 4},
    {u"lobds", 27, kTypeInt, 4},     {u"rowset", 31, kTypeBig, 8},
};
// The two bytes of type are a character pair; ListUserTables reads them as one number.
const SysColumn kSysschobjs[] = {
    {u"id", 4, kTypeInt, 4},         {u"name", -1, kTypeName, 256},   {u"nsid", 8, kTypeInt, 4},
    {u"nsclass", 12, kTypeSmall, 1}, {u"status", 13, kTypeInt, 4},    {u"type", 17, kTypeSmall, 2},
    {u"pid", 19, kTypeSmall, 4},     {u"pclass", 23, kTypeSmall, 1},  {u"intprop", 24, kTypeInt, 4},
    {u"created", 28, kTypeInt, 8},   {u"modified", 36, kTypeInt, 8},
};
const SysColumn kSyscolpars[] = {
    {u"id", 4, kTypeInt, 4},          {u"number", 8, kTypeSmall, 2},    {u"colid", 10, kTypeInt, 4},
    {u"name", -1, kTypeName, 126},    {u"xtype", 14, kTypeSmall, 1},    {u"utype", 15, kTypeInt, 4},
    {u"length", 19, kTypeSmall, 2},   {u"prec", 21, kTypeSmall, 1},     {u"scale", 22, kTypeSmall, 1},
    {u"collationid", 23, kTypeInt, 4}, {u"status", 27, kTypeInt, 4},    {u"maxinrow", 31, kTypeSmall, 2},
    {u"xmlns", 33, kTypeInt, 4},      {u"dflt", 37, kTypeInt, 4},       {u"chk", 41, kTypeInt, 4},
    {u"idtval", 41, kTypeInt, 4},
};
// Read only for versions below kVersionRsCols, where a column's physical position is kept apart
// from its rowset entry.
const SysColumn kSyshobtcolumns[] = {
    {u"hobtid", 4, kTypeBig, 8},       {u"hobtcolumnid", 12, kTypeInt, 4}, {u"status", 16, kTypeInt, 4},
    {u"ordkey", 20, kTypeSmall, 2},    {u"xtype", 22, kTypeSmall, 1},      {u"length", 23, kTypeSmall, 2},
    {u"prec", 25, kTypeSmall, 1},      {u"scale", 26, kTypeSmall, 1},      {u"collationid", 27, kTypeInt, 4},
    {u"offsetleaf", 31, kTypeSmall, 2}, {u"offsetint", 33, kTypeSmall, 2}, {u"bitposleaf", 35, kTypeSmall, 1},
    {u"bitposint", 36, kTypeSmall, 1}, {u"nullbitleaf", 37, kTypeSmall, 2}, {u"nullbitint", 39, kTypeSmall, 2},
};
// Carries type, offset and null bit next to the rowset column ids, which is why LoadTableColumns
// skips syshobtcolumns for versions from kVersionRsCols on.
const SysColumn kSysrscols[] = {
    {u"rsid", 4, kTypeBig, 8},        {u"rscolid", 12, kTypeInt, 4},     {u"hbcolid", 16, kTypeInt, 4},
    {u"rcmodified", 20, kTypeBig, 8}, {u"ti", 28, kTypeInt, 4},          {u"cid", 32, kTypeInt, 4},
    {u"ordkey", 36, kTypeSmall, 2},   {u"maxinrowlen", 38, kTypeSmall, 2}, {u"status", 40, kTypeInt, 4},
    {u"offset", 44, kTypeInt, 4},     {u"nullbit", 48, kTypeInt, 4},     {u"bitpos", 52, kTypeSmall, 2},
    {u"colguid", 0, kTypeSmall, 0},   {u"dbfragid", 54, kTypeInt, 4},
};
const SysColumn kSysrowsetcolumns[] = {
    {u"rowsetid", 4, kTypeBig, 8},    {u"rowsetcolid", 12, kTypeInt, 4}, {u"hobtcolid", 16, kTypeInt, 4},
    {u"status", 20, kTypeInt, 4},     {u"rcmodified", 24, kTypeBig, 8},  {u"maxinrowlen", 32, kTypeSmall, 2},
};
// The three page pointers are six bytes wide (27 + 6 = 33, 33 + 6 = 39, 39 + 6 = 45) and go
// through PagePointer, which splits them; Num would merge page and file into one number.
const SysColumn kSysallocunits[] = {
    {u"auid", 4, kTypeBig, 8},        {u"type", 12, kTypeSmall, 1},      {u"ownerid", 13, kTypeBig, 8},
    {u"status", 21, kTypeInt, 4},     {u"fgid", 25, kTypeSmall, 2},      {u"pgfirst", 27, kTypeBig, 6},
    {u"pgroot", 33, kTypeBig, 6},     {u"pgfirstiam", 39, kTypeBig, 6},  {u"pcused", 45, kTypeBig, 8},
    {u"pcdata", 53, kTypeBig, 8},     {u"pcreserved", 61, kTypeBig, 8},
};

}  // namespace

// ---- built-in layouts ---------------------------------------------------------------

int32_t AddSystemTableLayout(sqlclient::LayoutClient& client, const char16_t* const* names, size_t count,
                             const int32_t* offsets, const uint32_t* types, const uint32_t* lengths,
                             uint16_t file, uint32_t firstIamPage, uint32_t firstPage, uint32_t rootPage,
                             wview tableName, const char* description) {
  // The is-computed and is-sparse words of the old columns, by name (first wins).
  std::map<wstr, std::pair<uint32_t, uint32_t>> old;
  // These two words are not part of the built-in tables, so they are saved before the old list is
  // freed and handed on to a new column of the same name.
  for (const ColumnLayout* c = client.columns; c; c = c->next) {
    wstr key = text::ToLower(NameOf(*c));
    old.emplace(key, std::make_pair(c->computed, c->sparse));
  }
  // Must precede FreeColumnLayouts, because it works on the column list which that call discards.
  FreeValuePieces(client.columns);
  client.FreeColumnLayouts();
  client.hasVariableColumns = 0;
  ColumnLayout** tail = &client.columns;
  for (size_t i = 0; i < count; ++i) {
    auto* c = new (std::nothrow) ColumnLayout();
    if (!c) continue;  // the column is skipped
    c->tableName = tableName;
    c->columnName = names[i];
    // Ids come from the position in the table, so a column skipped for want of memory leaves a gap
    // and the later columns keep their numbers.
    c->columnId = c->order = static_cast<uint32_t>(i + 1);
    c->typeId = c->type = types[i];
    c->inRowOffset = c->storedOffset = offsets[i];
    c->length = lengths[i];
    auto it = old.find(text::ToLower(names[i]));
    if (it != old.end()) {
      c->computed = it->second.first;
      c->sparse = it->second.second;
    }
    // One negative offset is enough to mark the whole row format as having variable-length
    // columns.
    if (offsets[i] < 0) client.hasVariableColumns = 1;
    *tail = c;
    tail = &c->next;
  }
  // An index layout that already exists is reused and overwritten. If a new one cannot be
  // allocated the call fails, but the columns have been replaced by then.
  if (!client.indexes) {
    client.indexes = new (std::nothrow) sqlclient::IndexLayout();
    if (!client.indexes) return status::kImagePageFailure;
  }
  sqlclient::IndexLayout& ix = *client.indexes;
  CopyText(ix.tableName, tableName);
  ix.firstIamFile = ix.firstFile = ix.rootFile = file;
  ix.firstIamPage = firstIamPage;
  ix.firstPage = firstPage;
  ix.rootPage = rootPage;
  ix.indexId = ix.dataPages = ix.fileGroupId = 0;
  std::memset(ix.kind, 0, sizeof ix.kind);
  // The buffer was zeroed and the last byte is never written, so the text stays terminated even
  // when it is cut.
  std::strncpy(ix.kind, description, sizeof ix.kind - 1);
  // The client may come from a table with several indexes; the rest of the chain is unlinked and
  // deleted so that only the entry just filled describes the system table.
  sqlclient::IndexLayout* rest = ix.next;
  ix.next = nullptr;
  while (rest) {
    sqlclient::IndexLayout* n = rest->next;
    delete rest;
    rest = n;
  }
  return status::kOk;
}

int32_t DefineSysidxstats(sqlclient::LayoutClient& client, const SystemRowsetEntry& e) {
  return DefineEntry(client, kSysidxstats, e, u"sysidxstats", "System Index Keys Map");
}
int32_t DefineSysschobjs(sqlclient::LayoutClient& client, const SystemRowsetEntry& e) {
  return DefineEntry(client, kSysschobjs, e, u"sysschobjs", "System Object ID Map");
}
int32_t DefineSyscolpars(sqlclient::LayoutClient& client, const SystemRowsetEntry& e) {
  return DefineEntry(client, kSyscolpars, e, u"syscolpars", "System Column name Map");
}
int32_t DefineSyshobtcolumns(sqlclient::LayoutClient& client, const SystemRowsetEntry& e) {
  return DefineEntry(client, kSyshobtcolumns, e, u"syshobtcolumns", "System Column Information Map");
}
// Works from the same slot as DefineSysrowsetcolumns; ReadRowsetColumns picks one of the two by
// version.
int32_t DefineSysrscols(sqlclient::LayoutClient& client, const SystemRowsetEntry& e) {
  return DefineEntry(client, kSysrscols, e, u"sysrscols", "System Column Information Map");
}
int32_t DefineSysrowsetcolumns(sqlclient::LayoutClient& client, const SystemRowsetEntry& e) {
  return DefineEntry(client, kSysrowsetcolumns, e, u"sysrowsetcolumns", "System RowSet Column Map");
}
// Describes sysallocunits, the table from which the other entries are found, so there is no
// SystemRowsetEntry to take its pages from. The one known page number stands in for the IAM, first
// and root page alike.
int32_t DefineFirstSysIndexes(sqlclient::LayoutClient& client, uint16_t file, uint32_t page) {
  return Define(client, kSysallocunits, file, page, page, page, u"firstSysIndexes", "System Index map");
}

// A missing column leaves out untouched and returns kColumnMissing. A column of a type other than
// the two tested gives sixteen zero bytes and still kOk, so kOk alone does not show that a value
// was read.
int32_t GetGuidColumn(ColumnLayout* list, wview name, uint8_t out[16]) {
  const ColumnLayout* c = FindColumn(list, name);
  if (!c) return status::kColumnMissing;
  std::memset(out, 0, 16);
  if (c->typeId == sqltype::kUniqueIdentifier || c->typeId == sqltype::kVarBinary) std::memcpy(out, RowValue(*c).value, 16);
  return status::kOk;
}

// ---- the catalogue ---------------------------------------------------------------------

SystemCatalog::SystemCatalog(PageSource* pages)
    : pages_(pages), reader_(std::unique_ptr<sqlclient::LayoutClient>(sqlclient::LayoutClient::New())), decoder_(&reader_) {}

// The value pieces hang on the reader's columns and are released here because the members, reader_
// among them, are destroyed right after this body.
SystemCatalog::~SystemCatalog() {
  FreeDerived();
  FreeValuePieces(reader_.ColumnList());
}

// Deletes in a loop, saving the next pointer before each delete. table_ is left alone on purpose:
// BuildColumnLayouts calls this first and then still needs the name.
void SystemCatalog::FreeDerived() {
  while (derived_) {
    ColumnLayout* n = derived_->next;
    delete derived_;
    derived_ = n;
  }
  derivedTable_.clear();
  derivedHasVariable_ = 0;
  derivedDeclared_.clear();
}

// Follows the next-page links from file:page and calls row for each decoded row until it returns
// false. The list handed to row is the reader's own and is overwritten by the next row, so
// callbacks must copy what they keep. An early stop returns kOk with scanEnd_ in its default
// state; a finished chain also returns kOk but records kEndOfChain; a loop or bad page returns
// kImagePageFailure and records where it happened.
template <typename F>
int32_t SystemCatalog::Scan(uint16_t file, uint32_t page, F&& row) {
  std::unordered_set<uint64_t> seen;
  auto stop = [&](WalkStop why, PageProblem problem) {
    scanEnd_ = {why, problem, file, page};
    return status::kImagePageFailure;
  };
  scanEnd_ = {};
  // A start of 0:0 reads no page and counts as a finished chain, so the caller gets kOk without
  // having seen a row.
  for (size_t pagesRead = 0; page != 0 || file != 0; ++pagesRead) {
    // File and page together identify a page: 1:0x99 gives 0x100000099. Page id alone would
    // mistake equal ids in two files for a loop.
    uint64_t key = uint64_t{file} << 32 | page;
    // A page seen twice means the links run in a circle. The page limit also bounds the memory and
    // time spent on a long chain that never repeats.
    if (pagesRead >= kMaxScanPages || !seen.insert(key).second) return stop(WalkStop::kLoop, PageProblem::kNone);
    const uint8_t* data = nullptr;
    if (!pages_ || pages_->ReadPage(file, page, &data) != status::kOk || !data) {
      return stop(WalkStop::kBadPage, PageProblem::kUnreadable);
    }
    if (!decoder_.SetPage(data, kPage)) return stop(WalkStop::kBadPage, ProblemOf(decoder_.PageFault()));
    decoder_.SetCurrentSlot(0);
    // The loop has no step of its own and relies on GetRow to move the slot on. A row that fails
    // to decode ends this page only; the scan goes on with the next page and reports no error.
    while (decoder_.CurrentSlot() < decoder_.SlotCount() && decoder_.GetRow(DbPage::kAllColumns) == status::kOk) {
      if (!row(static_cast<const ColumnLayout*>(reader_.ColumnList()))) return status::kOk;
    }
    pagefmt::PageView h = decoder_.Header();
    page = h.NextPage();
    file = h.NextFile();
    // Page 0 ends the chain whatever the file id says. The loop condition alone would let a link
    // of 1:0 through and read page 0 of file 1 as table data.
    if (page == 0) break;
  }
  scanEnd_ = {WalkStop::kEndOfChain, PageProblem::kNone, 0, 0};
  return status::kOk;
}

int32_t SystemCatalog::Open() {
  const uint8_t* data = nullptr;
  if (!pages_ || pages_->ReadPage(1, pagefmt::kBootPageId, &data) != status::kOk || !data) {
    scanEnd_ = {WalkStop::kBadPage, PageProblem::kUnreadable, 1, pagefmt::kBootPageId};
    return status::kImagePageFailure;
  }
  if (!decoder_.SetPage(data, kPage)) {
    scanEnd_ = {WalkStop::kBadPage, ProblemOf(decoder_.PageFault()), 1, pagefmt::kBootPageId};
    return status::kImagePageFailure;
  }
  uint16_t version = Get<uint16_t>(decoder_.Page(), kPage, pagefmt::kOffDbVersion);
  // A catalogue that is already open is refused, which keeps its slots and start page intact.
  if (version < pagefmt::kVersionCatalog || IsOpen()) return status::kImagePageFailure;
  // Both halves of the pointer are taken while the decoder still holds the boot page; the scan in
  // ReadSysallocunits loads other pages into it.
  allocStartPage_ = Get<uint32_t>(decoder_.Page(), kPage, pagefmt::kOffAllocUnitsPage);
  allocStartFile_ = Get<uint16_t>(decoder_.Page(), kPage, pagefmt::kOffAllocUnitsFile);
  int32_t s = allocStartPage_ ? ReadSysallocunits(version) : status::kImagePageFailure;
  if (s != status::kOk) {
    // The start page is cleared again on failure, so that no later call takes a half-read
    // catalogue for a usable one.
    allocStartPage_ = 0;
    allocStartFile_ = 0;
  }
  return s;
}

// Collects the entries in a single pass that stops as soon as every slot is filled. A chain that
// ends with a slot still empty is a failure even though the scan itself succeeded, because later
// lookups depend on these entries.
int32_t SystemCatalog::ReadSysallocunits(uint16_t version) {
  version_ = version;
  for (auto& s : slots_) s.reset();
  DefineFirstSysIndexes(*reader_.Client(), 1, allocStartPage_);
  const bool newer = version >= pagefmt::kVersionRsCols;
  auto allFilled = [&] {
    return std::all_of(std::begin(slots_), std::end(slots_), [](const auto& s) { return s != nullptr; });
  };
  bool filled = false;
  int32_t s = Scan(allocStartFile_, allocStartPage_, [&](const ColumnLayout* row) {
    uint64_t auid = Num(row, u"auid");
    int slot = -1;
    // The two column tables are accepted under either of two allocation-unit ids in newer
    // versions, but under the first one only in older versions. The other three have one id each.
    if (auid == kAuidRowsetColumns || (newer && auid == kAuidRowsetColumnsNew)) slot = kSlotRowsetColumns;
    else if (auid == kAuidHobtColumns || (newer && auid == kAuidHobtColumnsNew)) slot = kSlotHobtColumns;
    else if (auid == kAuidColumnNames) slot = kSlotColumnNames;
    else if (auid == kAuidObjects) slot = kSlotObjects;
    else if (auid == kAuidIndexStats) slot = kSlotIndexStats;
    if (slot < 0) return true;
    auto e = std::make_unique<SystemRowsetEntry>();
    e->auid = auid;
    e->type = static_cast<uint16_t>(Num(row, u"type"));
    e->ownerId = Num(row, u"ownerid");
    e->status = static_cast<uint32_t>(Num(row, u"status"));
    e->fgid = static_cast<uint16_t>(Num(row, u"fgid"));
    PagePointer(row, u"pgfirst", &e->firstPage, &e->firstFile);
    PagePointer(row, u"pgroot", &e->rootPage, &e->rootFile);
    PagePointer(row, u"pgfirstiam", &e->firstIamPage, &e->firstIamFile);
    // If two rows map to the same slot, the later one replaces the earlier.
    slots_[slot] = std::move(e);
    filled = allFilled();
    return !filled;
  });
  if (s != status::kOk) return s;
  return filled ? status::kOk : status::kImagePageFailure;
}

int64_t SystemCatalog::FindOwnerOfAllocationUnit(uint32_t objectId) {
  if (!IsOpen()) return -1;
  // The allocation unit of a page is (index id << 48) | (object id << 16).
  // User tables made on this server carry index id 256 (2^56), system
  // tables index id 1 (2^48); tables kept through an upgrade from SQL
  // Server 2000 carry their old index id: 0 for a heap, 1 for a clustered
  // index. The first rule found in sysallocunits wins.
  uint64_t base = uint64_t{objectId} << 16;
  // The order of the candidates depends on the object id. For id 0x1234 base is 0x12340000, so
  // 0x0100000012340000 is tried first, then 0x0001000012340000, then base itself. From 0xFF0001 on
  // the first two change places. The comparison is signed, so ids with the top bit set count as
  // low.
  bool low = static_cast<int32_t>(objectId) < 0xFF0001;
  const uint64_t candidates[] = {base + (low ? kTerm56 : kTerm48), base + (low ? kTerm48 : kTerm56), base};
  std::map<uint64_t, uint64_t> found;
  DefineFirstSysIndexes(*reader_.Client(), 1, allocStartPage_);
  int32_t s = Scan(allocStartFile_, allocStartPage_, [&](const ColumnLayout* row) {
    uint64_t auid = Num(row, u"auid");
    for (uint64_t c : candidates) {
      if (auid == c) found.emplace(c, Num(row, u"ownerid"));
    }
    // Only the preferred candidate ends the scan. A lesser match is remembered and the scan
    // continues, since a better one may stand in a later row.
    return found.count(candidates[0]) == 0;
  });
  // A broken chain discards lesser matches too, because the preferred one could have been in the
  // part that was not read.
  if (s != status::kOk) return -1;
  for (uint64_t c : candidates) {
    auto it = found.find(c);
    if (it != found.end()) return static_cast<int64_t>(it->second);
  }
  return -1;
}

int64_t SystemCatalog::CheckOwnerHasAllocationUnit(int64_t owner) {
  if (!IsOpen() || owner < 0) return -1;
  bool has = false;
  DefineFirstSysIndexes(*reader_.Client(), 1, allocStartPage_);
  int32_t s = Scan(allocStartFile_, allocStartPage_, [&](const ColumnLayout* row) {
    // The scan stops at the first hit, so after it has tells whether any row carried this owner,
    // not just the last one.
    has = Num(row, u"ownerid") == static_cast<uint64_t>(owner);
    return !has;
  });
  return s == status::kOk && has ? owner : -1;
}

// Looks up the object id of the name in table_, which must be set beforehand. The comparison is
// exact, including case, and the first match wins whatever its object type. kImagePageFailure
// doubles as the answer for a name not found and for a scan that broke off before finding it.
int64_t SystemCatalog::ReadSysschobjs() {
  const SystemRowsetEntry* e = slots_[kSlotObjects].get();
  if (!e) return status::kImagePageFailure;
  DefineSysschobjs(*reader_.Client(), *e);
  int64_t id = status::kImagePageFailure;
  uint16_t file = e->firstFile ? e->firstFile : allocStartFile_;
  Scan(file, e->firstPage, [&](const ColumnLayout* row) {
    if (Name(row, u"name", kMaxNameChars) != table_) return true;
    id = static_cast<int64_t>(Num(row, u"id"));
    return false;
  });
  return id;
}

// Only index id 1, the clustered index, is accepted. A heap therefore gives 0, and
// LoadTableColumns then falls back on the allocation unit's owner.
uint64_t SystemCatalog::ReadSysidxstats(int64_t objectId) {
  const SystemRowsetEntry* e = slots_[kSlotIndexStats].get();
  if (!e) return 0;
  DefineSysidxstats(*reader_.Client(), *e);
  uint64_t rowset = 0;
  Scan(e->firstFile ? e->firstFile : e->fgid, e->firstPage, [&](const ColumnLayout* row) {
    if (static_cast<int64_t>(Num(row, u"id")) != objectId || Num(row, u"indid") != 1) return true;
    rowset = Num(row, u"rowset");
    return false;
  });
  return rowset;
}

int32_t SystemCatalog::ReadRowsetColumns(uint64_t rowset, std::vector<CatalogColumn>* list) {
  const SystemRowsetEntry* e = slots_[kSlotRowsetColumns].get();
  if (!e) return status::kImagePageFailure;
  const bool newer = version_ >= pagefmt::kVersionRsCols;
  if (newer) DefineSysrscols(*reader_.Client(), *e);
  else DefineSysrowsetcolumns(*reader_.Client(), *e);
  bool matched = false;
  int32_t s = Scan(e->firstFile ? e->firstFile : e->fgid, e->firstPage, [&](const ColumnLayout* row) {
    uint64_t id = Num(row, newer ? u"rsid" : u"rowsetid");
    if (id != rowset) return !matched;  // the rows of one rowset are contiguous
    matched = true;
    CatalogColumn c;
    if (newer) {
      c.rowsetColumnId = static_cast<uint32_t>(Num(row, u"rscolid"));
      c.hobtColumnId = static_cast<int32_t>(Num(row, u"hbcolid"));
      // sysrscols has a single status word, so it serves both fields; in older versions
      // columnStatus is filled later by ReadSyshobtcolumns.
      c.rowsetColumnStatus = c.columnStatus = static_cast<uint32_t>(Num(row, u"status"));
      c.rcModified = Num(row, u"rcmodified");
      c.maxInRowLength = static_cast<uint16_t>(Num(row, u"maxinrowlen"));
      c.type = static_cast<int16_t>(Num(row, u"ti") & 0xFFFF);
      c.hobtCollationId = static_cast<uint32_t>(Num(row, u"cid"));
      c.ordKey = static_cast<int16_t>(Num(row, u"ordkey"));
      // Keeping the low 16 bits preserves small negative numbers: a stored 0xFFFFFFFF becomes
      // 0xFFFF, which is -1 as int16_t. BuildColumnLayouts recognises variable-length columns by
      // exactly that high byte.
      c.leafOffset = static_cast<int16_t>(Num(row, u"offset") & 0xFFFF);
      c.leafNullBit = static_cast<int16_t>(Num(row, u"nullbit") & 0xFFFF);
      c.leafBitPosition = static_cast<uint16_t>(Num(row, u"bitpos"));
    } else {
      c.rowsetColumnId = static_cast<uint32_t>(Num(row, u"rowsetcolid"));
      c.hobtColumnId = static_cast<int32_t>(Num(row, u"hobtcolid"));
      c.rowsetColumnStatus = static_cast<uint32_t>(Num(row, u"status"));
      c.rcModified = Num(row, u"rcmodified");
      c.maxInRowLength = static_cast<uint16_t>(Num(row, u"maxinrowlen"));
    }
    // Sorted by hobt column id; an equal one goes after those present.
    auto at = std::upper_bound(list->begin(), list->end(), c.hobtColumnId,
                               [](int32_t v, const CatalogColumn& x) { return v < x.hobtColumnId; });
    // The order matters beyond neatness: ReadSyshobtcolumns fills this list by position, and
    // BuildColumnLayouts numbers variable-length columns in the same order.
    list->insert(at, std::move(c));
    return true;
  });
  if (s != status::kOk) return s;
  return matched ? status::kOk : status::kImagePageFailure;
}

int32_t SystemCatalog::ReadSyscolpars(std::vector<CatalogColumn>* list) {
  // This lookup switches the reader to the sysschobjs layout, so it has to run before syscolpars
  // is defined.
  int64_t objectId = ReadSysschobjs();
  const SystemRowsetEntry* e = slots_[kSlotColumnNames].get();
  if (!e || objectId == status::kImagePageFailure) return status::kImagePageFailure;
  DefineSyscolpars(*reader_.Client(), *e);
  bool matched = false;
  int32_t s = Scan(e->firstFile ? e->firstFile : e->fgid, e->firstPage, [&](const ColumnLayout* row) {
    // Rows before the object's group are passed over; the first foreign row after it ends the
    // scan.
    if (static_cast<int64_t>(Num(row, u"id")) != objectId) return !matched;
    matched = true;
    uint32_t colid = static_cast<uint32_t>(Num(row, u"colid"));
    // Rows are joined to the list by column id, and a row without a partner is ignored. An entry
    // that no row matches keeps the columnId it had, and BuildColumnLayouts treats 0 there as a
    // dropped column.
    for (CatalogColumn& c : *list) {
      if (c.rowsetColumnId != colid) continue;
      c.objectId = static_cast<uint32_t>(objectId);
      c.number = static_cast<uint32_t>(Num(row, u"number"));
      c.columnId = colid;
      c.name = Name(row, u"name", kMaxNameChars);
      c.xtype = static_cast<uint32_t>(Num(row, u"xtype"));
      c.utype = static_cast<uint16_t>(Num(row, u"utype"));
      c.length = static_cast<uint16_t>(Num(row, u"length"));
      c.prec = static_cast<uint16_t>(Num(row, u"prec"));
      c.scale = static_cast<uint16_t>(Num(row, u"scale"));
      c.collationId = static_cast<uint32_t>(Num(row, u"collationid"));
      c.status = static_cast<uint32_t>(Num(row, u"status"));
      c.maxInRow = static_cast<uint16_t>(Num(row, u"maxinrow"));
      c.xmlns = static_cast<uint32_t>(Num(row, u"xmlns"));
      c.dflt = static_cast<uint32_t>(Num(row, u"dflt"));
      c.chk = static_cast<uint32_t>(Num(row, u"chk"));
      c.idtval = static_cast<uint32_t>(Num(row, u"idtval"));
      break;
    }
    return true;
  });
  if (s != status::kOk) return s;
  return matched ? status::kOk : status::kImagePageFailure;
}

// Adds the physical details for older versions. The n-th matching row goes to the n-th list entry,
// so the list must already be filled and sorted by ReadRowsetColumns.
int32_t SystemCatalog::ReadSyshobtcolumns(uint64_t rowset, std::vector<CatalogColumn>* list) {
  const SystemRowsetEntry* e = slots_[kSlotHobtColumns].get();
  if (!e) return status::kImagePageFailure;
  DefineSyshobtcolumns(*reader_.Client(), *e);
  size_t i = 0;
  bool matched = false;
  int32_t s = Scan(e->firstFile ? e->firstFile : e->fgid, e->firstPage, [&](const ColumnLayout* row) {
    if (Num(row, u"hobtid") != rowset) return !matched;
    matched = true;
    // Rows beyond the end of the list are passed over without an error.
    if (i >= list->size()) return true;
    CatalogColumn& c = (*list)[i++];
    c.hobtColumnIdFromHobt = static_cast<uint32_t>(Num(row, u"hobtcolumnid"));
    c.columnStatus = static_cast<uint32_t>(Num(row, u"status"));
    c.ordKey = static_cast<int16_t>(Num(row, u"ordkey"));
    c.type = static_cast<int16_t>(Num(row, u"xtype"));
    c.hobtLength = static_cast<int16_t>(Num(row, u"length"));
    c.hobtPrec = static_cast<uint16_t>(Num(row, u"prec"));
    c.hobtScale = static_cast<uint16_t>(Num(row, u"scale"));
    c.hobtCollationId = static_cast<uint32_t>(Num(row, u"collationid"));
    // The cast restores the sign: 0xFFFE becomes -2, which marks a variable-length column.
    c.leafOffset = static_cast<int16_t>(Num(row, u"offsetleaf"));
    c.internalOffset = static_cast<uint16_t>(Num(row, u"offsetint"));
    c.leafBitPosition = static_cast<uint16_t>(Num(row, u"bitposleaf"));
    c.internalBitPosition = static_cast<uint16_t>(Num(row, u"bitposint"));
    c.leafNullBit = static_cast<int16_t>(Num(row, u"nullbitleaf"));
    c.internalNullBit = static_cast<uint16_t>(Num(row, u"nullbitint"));
    return true;
  });
  if (s != status::kOk) return s;
  return matched ? status::kOk : status::kImagePageFailure;
}

// Runs the lookups in the order their inputs become known: owner, object id, rowset, then the
// column lists. derived_ is replaced only by the final BuildColumnLayouts, so a failure on the way
// leaves the layouts of an earlier table in place.
int32_t SystemCatalog::LoadTableColumns(uint32_t objectId, wview table, uint8_t* hasVariable) {
  int64_t owner = FindOwnerOfAllocationUnit(objectId);
  if (owner < 0) return status::kImagePageFailure;
  // ReadSysschobjs and BuildColumnLayouts take the name from this member, so it is set before
  // either runs.
  table_ = wstr(table);
  int64_t confirmed = CheckOwnerHasAllocationUnit(owner);
  int64_t object = ReadSysschobjs();
  uint64_t rowset = object == status::kImagePageFailure ? 0 : ReadSysidxstats(object);
  // Without a clustered index or a matching object name there is no rowset from sysidxstats, and
  // the owner of the allocation unit is used as the rowset id.
  if (rowset == 0) rowset = static_cast<uint64_t>(owner);
  // The test is on the first 13 characters, so names with a suffix after NameValuePair are covered
  // too. For these the confirmed owner has to equal the rowset; otherwise the caller gets
  // kOtherRowset and nothing is built. An unconfirmed owner is -1, which becomes the largest
  // 64-bit number in the comparison.
  if (table.size() >= 13 && table.substr(0, 13) == u"NameValuePair" &&
      static_cast<uint64_t>(confirmed) != rowset) {
    return kOtherRowset;
  }
  std::vector<CatalogColumn> list;
  int32_t s = ReadRowsetColumns(rowset, &list);
  if (s == status::kOk) s = ReadSyscolpars(&list);
  if (s == status::kOk && version_ < pagefmt::kVersionRsCols) s = ReadSyshobtcolumns(rowset, &list);
  if (s != status::kOk) return s;
  return BuildColumnLayouts(list, hasVariable);
}

int32_t SystemCatalog::BuildColumnLayouts(const std::vector<CatalogColumn>& columns, uint8_t* hasVariable) {
  FreeDerived();
  uint8_t variable = 0;
  if (hasVariable) *hasVariable = 0;
  // Variable-length columns are numbered -1, -2, -3 in list order, whatever negative offset the
  // catalogue stores.
  int32_t counter = -1;
  const bool newer = version_ >= pagefmt::kVersionRsCols;
  ColumnLayout** tail = &derived_;
  for (const CatalogColumn& cc : columns) {
    auto* c = new (std::nothrow) ColumnLayout();
    if (!c) continue;
    c->tableName = table_;
    // A dropped column stays in the list. Leaving out a variable-length one would shift the
    // counter for those behind it and make their values come from the wrong place. All dropped
    // columns share id 1 and the name DROPPED1.
    if (cc.columnId == 0) {
      c->columnId = 1;
      c->columnName = text::FormatW(u"DROPPED%i", 1);
    } else {
      c->columnId = cc.columnId;
      c->columnName = cc.name;
    }
    c->order = newer ? 0 : cc.hobtColumnIdFromHobt;
    int32_t leaf = cc.leafOffset;
    c->storedOffset = leaf;
    // A high byte of FF means an offset from -256 to -1. A stored -3 is 0xFFFD and takes the next
    // counter value, while storedOffset keeps the -3; a fixed offset of 4 is 0x0004 and passes
    // unchanged.
    if ((static_cast<uint16_t>(cc.leafOffset) & 0xFF00) == 0xFF00) {
      leaf = counter--;
      variable = 1;
    }
    c->inRowOffset = leaf;
    c->status = cc.columnStatus;
    // The field receives the null bit's number, not a yes or no. Going through int32_t extends the
    // sign, so -1 arrives as 0xFFFFFFFF.
    c->nullable = static_cast<uint32_t>(static_cast<int32_t>(cc.leafNullBit));
    c->keyIndex = static_cast<uint32_t>(static_cast<int32_t>(cc.ordKey));
    c->leafBitPosition = cc.leafBitPosition;
    c->internalBitPosition = cc.internalBitPosition;
    c->leafNullBit = static_cast<uint16_t>(cc.leafNullBit);
    c->internalNullBit = cc.internalNullBit;
    if (newer) {
      c->typeId = c->type = cc.xtype;
      c->length = cc.length;
    } else {
      c->typeId = c->type = static_cast<uint16_t>(cc.type);
      c->length = static_cast<uint16_t>(cc.hobtLength);
    }
    // Added only for columns that were allocated, so entry i here belongs to the i-th layout of
    // derived_. A dropped column has an empty name here, unlike in its layout.
    derivedDeclared_.push_back({cc.columnId ? cc.name : wstr(), cc.columnId, newer ? cc.scale : cc.hobtScale});
    *tail = c;
    tail = &c->next;
  }
  derivedTable_ = table_;
  derivedHasVariable_ = variable;
  if (hasVariable) *hasVariable = variable;
  return status::kOk;
}

// The client receives copies and the catalogue keeps its own list, so one derived table can be
// installed repeatedly. With nothing derived the client's columns are left as they are and the
// answer is still kOk.
int32_t SystemCatalog::InstallColumnLayouts(sqlclient::LayoutClient& client) const {
  if (!derived_) return status::kOk;
  FreeValuePieces(client.columns);
  client.FreeColumnLayouts();
  uint32_t id = 1;
  for (const ColumnLayout* c = derived_; c; c = c->next) {
    // The number advances only after a successful copy, so a failed one leaves no gap in the
    // sequence.
    if (sqlclient::LayoutClient::AppendColumnLayoutCopy(id, c, &client.columns) == status::kOk) ++id;
  }
  return status::kOk;
}

// Joins three scans: names and ids from sysschobjs, rowset ids from sysidxstats, pages from
// sysallocunits. The maps avoid a fresh scan for each table. When a later scan fails, out already
// holds the names and ids without their pages, so it should be used only after kOk.
int32_t SystemCatalog::ListUserTables(std::vector<CatalogTable>* out) {
  out->clear();
  const SystemRowsetEntry* objects = slots_[kSlotObjects].get();
  const SystemRowsetEntry* stats = slots_[kSlotIndexStats].get();
  if (!IsOpen() || !objects || !stats) return status::kImagePageFailure;
  DefineSysschobjs(*reader_.Client(), *objects);
  int32_t s = Scan(objects->firstFile ? objects->firstFile : allocStartFile_, objects->firstPage,
                   [&](const ColumnLayout* row) {
                     uint64_t type = Num(row, u"type");
                     // The type is compared as a little-endian number: 'U' is 0x55 and the space
                     // 0x20, giving 0x2055.
                     if (type != (uint64_t{'U'} | uint64_t{' '} << 8)) return true;
                     if (Num(row, u"status") & kObjectShipped) return true;
                     CatalogTable t;
                     t.name = Name(row, u"name", kMaxNameChars);
                     t.objectId = static_cast<uint32_t>(Num(row, u"id"));
                     out->push_back(std::move(t));
                     return true;
                   });
  if (s != status::kOk) return s;
  // The heap (indid 0) or clustered index (indid 1) of each.
  std::map<uint32_t, uint64_t> rowsets;
  DefineSysidxstats(*reader_.Client(), *stats);
  s = Scan(stats->firstFile ? stats->firstFile : stats->fgid, stats->firstPage, [&](const ColumnLayout* row) {
    uint64_t indid = Num(row, u"indid");
    // Heaps are wanted here as well, unlike in ReadSysidxstats. If an object has more than one
    // such row, the last one stays.
    if (indid <= 1) rowsets[static_cast<uint32_t>(Num(row, u"id"))] = Num(row, u"rowset");
    return true;
  });
  if (s != status::kOk) return s;
  std::map<uint64_t, SystemRowsetEntry> units;
  DefineFirstSysIndexes(*reader_.Client(), 1, allocStartPage_);
  s = Scan(allocStartFile_, allocStartPage_, [&](const ColumnLayout* row) {
    // A rowset can own further units for large or overflowing values. Without this test one of
    // those could be taken for the table's data, since the map keeps the first unit it meets for
    // an owner.
    if (Num(row, u"type") != kUnitInRowData) return true;
    SystemRowsetEntry e;
    e.auid = Num(row, u"auid");
    e.ownerId = Num(row, u"ownerid");
    PagePointer(row, u"pgfirst", &e.firstPage, &e.firstFile);
    PagePointer(row, u"pgroot", &e.rootPage, &e.rootFile);
    PagePointer(row, u"pgfirstiam", &e.firstIamPage, &e.firstIamFile);
    units.emplace(e.ownerId, e);
    return true;
  });
  if (s != status::kOk) return s;
  for (CatalogTable& t : *out) {
    auto r = rowsets.find(t.objectId);
    // A table without a matching rowset or unit stays in the list; only its location fields are
    // not filled in.
    if (r == rowsets.end()) continue;
    t.rowset = r->second;
    auto u = units.find(t.rowset);
    if (u == units.end()) continue;
    t.unit = u->second.auid;
    t.firstFile = u->second.firstFile;
    t.firstPage = u->second.firstPage;
    t.rootFile = u->second.rootFile;
    t.rootPage = u->second.rootPage;
    t.firstIamFile = u->second.firstIamFile;
    t.firstIamPage = u->second.firstIamPage;
  }
  // The order is by character code, so upper-case names come before lower-case ones.
  std::sort(out->begin(), out->end(), [](const CatalogTable& a, const CatalogTable& b) { return a.name < b.name; });
  return status::kOk;
}

// Builds the complete list on every call, which costs three scans; callers with many names do
// better with ListUserTables. The comparison is exact, including case. A name not found gives the
// same kImagePageFailure as an unreadable catalogue, and out is left untouched in both cases.
int32_t SystemCatalog::FindUserTable(wview name, CatalogTable* out) {
  std::vector<CatalogTable> all;
  int32_t s = ListUserTables(&all);
  if (s != status::kOk) return s;
  for (CatalogTable& t : all) {
    if (t.name == name) {
      *out = std::move(t);
      return status::kOk;
    }
  }
  return status::kImagePageFailure;
}

}  // namespace image
