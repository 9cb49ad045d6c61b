// The catalog memento: written from a client's layout lists, sites and
// version; read back, one table at a time, into a fresh client.
#include "sqlclient/catalog_memento.h"

#include <cstring>
#include <new>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/table_layout.h"
#include "sqlclient/version.h"

namespace sqlclient {

// Turns a client's index, column and site lists and its version into a flat run of memento
// entries, and rebuilds one table's layout from such entries. SaveCatalogToMemento sends
// everything through a CatalogWriter, which remembers a refused entry. LoadCatalogFromMemento goes
// the other way through a CatalogReader in a fixed order: indexes, columns, sites, flags, because
// the index step finds the position where the column step starts. Groups are recognised by
// matching start and end entries that carry the same number. The two XML readers at the end share
// ReadCollectionXml and touch only the memento, not a client.
const MEMENTO_TOKEN TableOffsetTokens[kCatalogTokenCount] = {
    {kIdIndexStart, u"iSPS_INDEX_TABLE="},
    {kIdIndexTableName, u"szSPS_INDEX_TABLE_NAME="},
    {kIdFirstIamFile, u"iSPS_FIRST_IA_FILE="},
    {kIdFirstIamPage, u"iSPS_FIRST_IA_PAGE="},
    {kIdFirstFile, u"iSPS_FIRST_FILE="},
    {kIdFirstPage, u"iSPS_FIRST_PAGE="},
    {kIdRootFile, u"iSPS_ROOT_FILE="},
    {kIdRootPage, u"iSPS_ROOT_PAGE="},
    {kIdIndexId, u"iSPS_INDID="},
    {kIdDataPages, u"iSPS_DPAGES="},
    {kIdFileGroupId, u"iSPS_GROUPID="},
    {kIdIndexEnd, u"iSPS_INDEX_TABLE_END="},
    {kIdColumnStart, u"iSPS_TABLE="},
    {kIdColumnTableName, u"szSPS_TABLE_NAME="},
    {kIdColumnId, u"iSPS_COL_ID="},
    {kIdColumnName, u"szSPS_COL_NAME="},
    {kIdColumnOrder, u"iSPS_COL_ORDER="},
    {kIdColumnInRowOffset, u"iSPS_COL_XOFFSET="},
    {kIdColumnStoredOffset, u"iSPS_COL_OFFSET="},
    {kIdColumnStatus, u"iSPS_COL_STATUS="},
    {kIdColumnType, u"iSPS_COL_TYPE="},
    {kIdColumnTypeId, u"iSPS_COL_XTYPE="},
    {kIdColumnNullable, u"iSPS_COL_NULABLE="},
    {kIdColumnComputed, u"iSPS_COL_ISCOMPUTED="},
    {kIdColumnSparse, u"iSPS_COL_ISSPARSE="},
    {kIdColumnLength, u"iSPS_COL_LENG="},
    {kIdColumnKeyIndex, u"iSPS_KEY_INDEX="},
    {kIdColumnEnd, u"iSPS_TABLE_END="},
    {kIdSiteStart, u"iSPS_SITE_TABLE="},
    {kIdSiteApplicationId, u"szSPS_VIRTUALSERVERID="},
    {kIdSiteDatabaseId, u"szSPS_DATABASEID="},
    {kIdSiteId, u"szSPS_SITEID="},
    {kIdSiteUrlPath, u"szSPS_URLPATH="},
    {kIdSiteHostHeader, u"iSPS_HOSTHEADERISSITENAME="},
    {kIdSiteEnd, u"iSPS_SITE_TABLE_END ="},
    {kIdFlagsStart, u"iSPS_FLAGS_START="},
    {kIdHostedMode, u"iSPS_HOSTED_MODE="},
    {kIdSystemVersion, u"szSPS_SYSTEMVERSION="},
    {kIdCollectionsStart, u"iSPS_START_COLLECTIONS="},
    {kIdCollectionsEnd, u"iSPS_END_COLLECIONS="},
    {kIdCollectionSite, u"sSPS_SITE="},
    {kIdCollectionXmlOffset, u"iSPS_SITE_XML_OFFSET="},
    {kIdCollectionXmlSize, u"iSPS_SITE_XML_SIZE="},
    {kIdUserProfileStart, u"iSPS_START_USERPROFILE="},
    {kIdUserProfileEnd, u"iSPS_END_USERPROFILE="},
    {kIdFlagsEnd, u"iSPS_FLAGS_END ="},
};

// Each row carries its own id, since the table is not in id order: nullable (0x30018) stands ahead
// of computed (0x30016), so a row's index cannot stand in for its id. The count stops one short of
// the table, so the flags end has to remain the last row.
int32_t RegisterCatalogTokens(memento& m) {
  return m.AddParseList(kCatalogBase, TableOffsetTokens, kCatalogRegisteredCount);
}

namespace {

// Stands in wherever a table name is lacking: a null or empty name asked for, index groups in a
// memento without names, and column groups without a name.
constexpr const wchar* kDefaultTable = u"Docs";
constexpr size_t kIdTextChars = kIdChars - 1;
// Both the name asked for and the names read back are cut to this length, so a name too long for
// its field still compares equal to its stored form. The character taken off leaves room for the
// NUL.
constexpr size_t kLongTextChars = kTextChars - 1;
constexpr size_t kVersionTextChars = kVersionChars - 1;
// A table has at most 30,000 columns (with sparse columns) and 1,000 indexes:
// a memento that claims more is not one of ours.
constexpr uint32_t kMaxColumns = 30000;
constexpr uint32_t kMaxIndexes = 1000;

// ---- writing ----------------------------------------------------------------------

// Adds entries and remembers whether the memento refused one.
class CatalogWriter {
 public:
  explicit CatalogWriter(memento& m) : m_(m) {}
  bool ok() const { return ok_; }

  void Number(int id, uint64_t value) { Keep(m_.AddEntry(id, value)); }
  // Widens with the sign, so -5 is stored as 0xFFFFFFFFFFFFFFFB. Its low 32 bits, 0xFFFFFFFB,
  // become -5 again when the reader casts them to a signed 32-bit field.
  void Signed(int id, int32_t value) { Number(id, static_cast<uint64_t>(static_cast<int64_t>(value))); }
  void Text(int id, const wchar* text, size_t capChars) {
    // The length is bounded by the field's capacity, so a field filled to the end without a NUL is
    // not read past.
    Keep(m_.AddEntry(id, text, static_cast<int>(text::LengthBounded(text, capChars))));
  }
  // A group's opening entry; its fields go one level deeper.
  void Open(int id, uint64_t number) {
    // The start entry goes in before the depth rises, so that it stays on the outer level and only
    // the fields lie deeper.
    Number(id, number);
    ++m_.groupDepth;
  }
  void Close(int id, uint64_t number) {
    // The depth falls before the end entry is added, which puts the end on the same level as its
    // start. An Open without its Close would leave all later entries one level too deep.
    if (m_.groupDepth > 0) --m_.groupDepth;
    Number(id, number);
  }

 private:
  // A refusal is sticky: later entries are still attempted, and no success sets ok_ back. The
  // writing functions therefore need no checks of their own, and the caller asks ok() once at the
  // end.
  void Keep(int32_t s) {
    if (s != status::kOk) ok_ = false;
  }
  memento& m_;
  bool ok_ = true;
};

// Numbers the groups from 0 in list order. The list should keep the indexes of one table next to
// each other, because LoadIndexes stops at the first group that names another table.
void WriteIndexes(CatalogWriter& w, const IndexLayout* x) {
  for (uint64_t i = 0; x; x = x->next, ++i) {
    w.Open(kIdIndexStart, i);
    w.Text(kIdIndexTableName, x->tableName, kTextChars);
    w.Number(kIdFirstIamFile, x->firstIamFile);
    w.Number(kIdFirstIamPage, x->firstIamPage);
    w.Number(kIdFirstFile, x->firstFile);
    w.Number(kIdFirstPage, x->firstPage);
    w.Number(kIdRootFile, x->rootFile);
    w.Number(kIdRootPage, x->rootPage);
    w.Number(kIdIndexId, x->indexId);
    w.Number(kIdDataPages, x->dataPages);
    w.Number(kIdFileGroupId, x->fileGroupId);
    w.Close(kIdIndexEnd, i);
  }
}

// The two offsets go through Signed because they can be negative; LoadColumns takes a negative
// in-row offset as the mark of a variable-length column. Groups keep list order, which LoadColumns
// relies on both for a table's unbroken run and for its check of the column ids.
void WriteColumns(CatalogWriter& w, const ColumnLayout* c) {
  for (uint64_t j = 0; c; c = c->next, ++j) {
    w.Open(kIdColumnStart, j);
    w.Text(kIdColumnTableName, c->tableName, kTextChars);
    w.Number(kIdColumnId, c->columnId);
    w.Text(kIdColumnName, c->columnName, kTextChars);
    w.Number(kIdColumnOrder, c->order);
    w.Signed(kIdColumnInRowOffset, c->inRowOffset);
    w.Signed(kIdColumnStoredOffset, c->storedOffset);
    w.Number(kIdColumnStatus, c->status);
    w.Number(kIdColumnType, c->type);
    w.Number(kIdColumnTypeId, c->typeId);
    w.Number(kIdColumnComputed, c->computed);
    w.Number(kIdColumnSparse, c->sparse);
    w.Number(kIdColumnNullable, c->nullable);
    w.Number(kIdColumnLength, c->length);
    w.Number(kIdColumnKeyIndex, c->keyIndex);
    w.Close(kIdColumnEnd, j);
  }
}

void WriteSites(CatalogWriter& w, const SiteMapEntry* e) {
  for (uint64_t k = 0; e; e = e->next, ++k) {
    w.Open(kIdSiteStart, k);
    w.Text(kIdSiteApplicationId, e->applicationId, kIdChars);
    w.Text(kIdSiteDatabaseId, e->databaseId, kIdChars);
    w.Text(kIdSiteId, e->siteId, kIdChars);
    w.Text(kIdSiteUrlPath, e->urlPath.c_str(), kTextChars);
    w.Number(kIdSiteHostHeader, e->hostHeaderIsSiteName);
    w.Close(kIdSiteEnd, k);
  }
}

// Serves as the test for a usable version text: "15.0" passes, while an empty text or a bare "15"
// does not.
bool HasDot(const wchar* version) {
  return wview(version, text::LengthBounded(version, kVersionChars)).find(u'.') != wview::npos;
}

// ---- reading ----------------------------------------------------------------------

enum class Got { kYes, kNo, kBad };

// Finds fields of a memento from a position, each search ending at the first
// entry of a stop id (0: none). An entry of the wrong kind is a malformed
// record (kBad); a missing one is kNo.
class CatalogReader {
 public:
  explicit CatalogReader(memento& m) : m_(m) {}

  // The outputs are written only on kYes, so a caller's defaults survive a missing or malformed
  // entry. A stop id of 0 lets the search run on without a bounding entry.
  Got Number(int id, uint64_t from, int stop, uint32_t* value, uint64_t* at = nullptr) {
    uint64_t where = 0;
    uint32_t v = 0;
    int32_t s = m_.FindNext(id, &v, from, &where, stop);
    if (s == status::kMementoNotFound) return Got::kNo;
    if (s != status::kOk) return Got::kBad;
    *value = v;
    if (at) *at = where;
    return Got::kYes;
  }

  // The stored length is not taken at its word: "Docs", a NUL and more characters come back as the
  // four characters of "Docs". The cut to maxChars follows.
  Got Text(int id, uint64_t from, int stop, size_t maxChars, wstr* value, uint64_t* at = nullptr) {
    uint64_t where = 0;
    int32_t s = m_.FindNext(id, value, from, &where, stop);
    if (s == status::kMementoNotFound) return Got::kNo;
    if (s != status::kOk) return Got::kBad;
    // A text ends at its first NUL and is cut to its field.
    value->resize(std::min(text::LengthBounded(value->c_str(), value->size()), maxChars));
    if (at) *at = where;
    return Got::kYes;
  }

  // A group's end entry: it must come before the next group of its kind and
  // carry the number of the group's start.
  bool End(int endId, int startId, uint64_t start, uint32_t number, uint64_t* endAt) {
    uint32_t v = 0;
    // The search begins one past the start because the start's own id is the stop id; from the
    // start itself it would end at once. For a group numbered 2 at position 10 it runs from 11,
    // and it fails if another start comes first or if the end carries a number other than 2.
    return Number(endId, start + 1, startId, &v, endAt) == Got::kYes && v == number;
  }

  // Reads a number field into `field` (left as it is when absent).
  template <typename T>
  bool Field(int id, uint64_t start, int endId, T* field) {
    uint32_t v = 0;
    Got g = Number(id, start, endId, &v);
    // The value is narrowed to the field's type without a range check. An absent field counts as
    // success, so a memento lacking some entries still loads, with the record's initial values in
    // those places.
    if (g == Got::kYes) *field = static_cast<T>(v);
    return g != Got::kBad;
  }
  bool TextField(int id, uint64_t start, int endId, wchar* field, size_t capChars) {
    wstr v;
    // One character is kept back for the NUL that ends the field, so capChars must be at least 1.
    Got g = Text(id, start, endId, capChars - 1, &v);
    if (g == Got::kYes) text::CopyTo(field, capChars, v);
    return g != Got::kBad;
  }

 private:
  memento& m_;
};

// One index group at `start`; on success *next is the position after it.
bool LoadIndexGroup(CatalogReader& r, uint64_t start, uint32_t number, const wstr& table,
                    IndexLayout**& tail, uint64_t* next) {
  uint64_t end = 0;
  // The end is checked before anything is allocated. Once it is known to lie ahead of the next
  // group, the field searches below, which stop at the end id, cannot pick up a neighbour's
  // values.
  if (!r.End(kIdIndexEnd, kIdIndexStart, start, number, &end)) return false;
  auto* x = new (std::nothrow) IndexLayout();
  if (!x) return false;
  bool ok = r.Field(kIdFirstIamFile, start, kIdIndexEnd, &x->firstIamFile) &&
            r.Field(kIdFirstIamPage, start, kIdIndexEnd, &x->firstIamPage) &&
            r.Field(kIdFirstFile, start, kIdIndexEnd, &x->firstFile) &&
            r.Field(kIdFirstPage, start, kIdIndexEnd, &x->firstPage) &&
            r.Field(kIdRootFile, start, kIdIndexEnd, &x->rootFile) &&
            r.Field(kIdRootPage, start, kIdIndexEnd, &x->rootPage) &&
            r.Field(kIdIndexId, start, kIdIndexEnd, &x->indexId) &&
            r.Field(kIdDataPages, start, kIdIndexEnd, &x->dataPages) &&
            r.Field(kIdFileGroupId, start, kIdIndexEnd, &x->fileGroupId);
  if (!ok) {
    delete x;
    return false;
  }
  // The name comes from the caller and not from the group, since groups in a memento without table
  // names have none to read.
  text::CopyTo(x->tableName, kTextChars, table);
  // The copy stops one byte short of the field, so the last byte keeps its initial value.
  std::strncpy(x->kind, IndexKindText(x->indexId), sizeof x->kind - 1);
  *tail = x;
  // tail is a reference to the caller's pointer, so the next group is linked behind this one
  // without another walk through the list.
  tail = &x->next;
  *next = end + 1;
  return true;
}

// The index groups of the wanted table. *namedAt receives the position of its
// first table-name entry (0 when it has none).
int32_t LoadIndexes(ODBCClient& c, CatalogReader& r, const wstr& table, uint64_t* namedAt) {
  *namedAt = 0;
  // New records go behind those already in the client, so an earlier load's entries are kept.
  IndexLayout** tail = &c.indexes;
  while (*tail) tail = &(*tail)->next;
  uint32_t loaded = 0;
  bool anyName = false;
  uint64_t pos = 0, start = 0;
  uint32_t number = 0;
  // The wanted table's first group.
  for (;;) {
    // Walks the groups until one names the wanted table, noting on the way whether any group has a
    // name at all; that decides between a missing table and a memento without names.
    Got g = r.Number(kIdIndexStart, pos, 0, &number, &start);
    if (g == Got::kBad) return status::kSqlDiagUnreadable;
    if (g == Got::kNo) break;
    wstr name;
    uint64_t nameAt = 0;
    g = r.Text(kIdIndexTableName, start, kIdIndexEnd, kLongTextChars, &name, &nameAt);
    if (g == Got::kBad) return status::kSqlDiagUnreadable;
    if (g == Got::kYes) {
      anyName = true;
      if (name == table) {
        *namedAt = nameAt;
        // This group and the ones of the same table right after it.
        for (;;) {
          // loaded is raised before the comparison, so the 1,000th index is still accepted and the
          // 1,001st fails the load. LoadIndexGroup moves pos behind the group just read.
          if (++loaded > kMaxIndexes || !LoadIndexGroup(r, start, number, table, tail, &pos))
            return status::kSqlDiagUnreadable;
          g = r.Number(kIdIndexStart, pos, 0, &number, &start);
          if (g == Got::kBad) return status::kSqlDiagUnreadable;
          if (g == Got::kNo) return status::kOk;
          g = r.Text(kIdIndexTableName, start, kIdIndexEnd, kLongTextChars, &name);
          if (g == Got::kBad) return status::kSqlDiagUnreadable;
          // A group without a name behind named ones must at least be whole.
          if (g == Got::kNo) {
            uint64_t end = 0;
            return r.End(kIdIndexEnd, kIdIndexStart, start, number, &end) ? status::kOk : status::kSqlDiagUnreadable;
          }
          // Another table's name ends the run. Groups of the wanted table that come after such a
          // break are not looked at.
          if (name != table) return status::kOk;
        }
      }
    }
    // Moves on by a single entry, not to the group's end, so groups passed over here are not
    // checked for a matching end.
    pos = start + 1;
  }
  // Named groups without a match are not a malformed memento: the load goes on with tableMissing
  // set, and *namedAt stays 0.
  if (anyName) {
    c.tableMissing = 1;
    return status::kOk;
  }
  // A memento without table names holds the indexes of the documents table.
  if (table != kDefaultTable) return status::kSqlDiagUnreadable;
  // Starts again from the beginning and takes every index group, as there are no names to choose
  // by. No groups at all is a success with no indexes.
  for (pos = 0;;) {
    Got g = r.Number(kIdIndexStart, pos, 0, &number, &start);
    if (g == Got::kBad) return status::kSqlDiagUnreadable;
    if (g == Got::kNo) return status::kOk;
    if (++loaded > kMaxIndexes || !LoadIndexGroup(r, start, number, table, tail, &pos))
      return status::kSqlDiagUnreadable;
  }
}

// `from` is the position of the table's first index name, or 0. When client A's indexes and
// columns are followed by client B's, the first column group behind B's index name is B's own,
// whereas a search from 0 would meet A's and report the table missing.
int32_t LoadColumns(ODBCClient& c, CatalogReader& r, const wstr& table, uint64_t from, uint8_t* idGap) {
  ColumnLayout** tail = &c.columns;
  while (*tail) tail = &(*tail)->next;
  KeyColumn** keyTail = &c.keyColumns;
  while (*keyTail) keyTail = &(*keyTail)->next;
  uint32_t loaded = 0;
  bool checkIds = true;
  for (uint64_t pos = from;;) {
    uint32_t number = 0;
    uint64_t start = 0, end = 0;
    Got g = r.Number(kIdColumnStart, pos, 0, &number, &start);
    if (g == Got::kBad) return status::kSqlDiagUnreadable;
    if (g == Got::kNo) return status::kOk;
    wstr name;
    g = r.Text(kIdColumnTableName, start, kIdColumnEnd, kLongTextChars, &name);
    if (g == Got::kBad) return status::kSqlDiagUnreadable;
    // An absent name entry leaves `name` empty too, so both cases count as the default table.
    if (name.empty()) name = kDefaultTable;
    if (name != table) {
      // A foreign name in the very first group means the table has no columns here; after at least
      // one loaded column it only marks the end of the run.
      if (loaded == 0) c.tableMissing = 1;
      return status::kOk;
    }
    // The comparison comes before loaded is raised, so 30,000 columns are accepted and one more
    // fails.
    if (loaded >= kMaxColumns || !r.End(kIdColumnEnd, kIdColumnStart, start, number, &end))
      return status::kSqlDiagUnreadable;
    auto* col = new (std::nothrow) ColumnLayout();
    if (!col) return status::kSqlDiagUnreadable;
    // Filled with NULs so that an absent name entry gives an empty column name.
    wstr nameBuffer(kTextChars, u'\0');
    bool ok = r.Field(kIdColumnId, start, kIdColumnEnd, &col->columnId) &&
              r.TextField(kIdColumnName, start, kIdColumnEnd, nameBuffer.data(), kTextChars) &&
              col->columnName.Assign(wview(nameBuffer.data(), text::LengthBounded(nameBuffer.data(), kTextChars))) &&
              r.Field(kIdColumnOrder, start, kIdColumnEnd, &col->order) &&
              r.Field(kIdColumnInRowOffset, start, kIdColumnEnd, &col->inRowOffset) &&
              r.Field(kIdColumnStoredOffset, start, kIdColumnEnd, &col->storedOffset) &&
              r.Field(kIdColumnStatus, start, kIdColumnEnd, &col->status) &&
              r.Field(kIdColumnType, start, kIdColumnEnd, &col->type) &&
              r.Field(kIdColumnTypeId, start, kIdColumnEnd, &col->typeId) &&
              r.Field(kIdColumnNullable, start, kIdColumnEnd, &col->nullable) &&
              r.Field(kIdColumnSparse, start, kIdColumnEnd, &col->sparse) &&
              r.Field(kIdColumnComputed, start, kIdColumnEnd, &col->computed) &&
              r.Field(kIdColumnLength, start, kIdColumnEnd, &col->length) &&
              r.Field(kIdColumnKeyIndex, start, kIdColumnEnd, &col->keyIndex);
    KeyColumn* key = nullptr;
    // A non-zero key index makes the column a key column as well. Its second record is allocated
    // before either is linked, so a failed allocation leaves no column without its key entry.
    if (ok && col->keyIndex != 0) {
      key = new (std::nothrow) KeyColumn();
      ok = key != nullptr;
    }
    if (!ok) {
      delete col;
      return status::kSqlDiagUnreadable;
    }
    col->tableName = table;
    // Ids are expected to run 1, 2, 3 in group order. With ids 1, 2, 4 the third column meets
    // loaded == 2, expects 3 and reports the gap. One gap is enough, so checking then stops;
    // *idGap is never cleared here, and the caller has to set it to 0 first.
    if (checkIds && col->columnId != loaded + 1) {
      if (idGap) *idGap = 1;
      checkIds = false;
    }
    if (key) {
      key->columnId = col->columnId;
      text::CopyTo(key->name, kTextChars, col->columnName.view());
      key->order = col->order;
      key->inRowOffset = col->inRowOffset;
      key->status = col->status;
      key->type = col->type;
      key->length = col->length;
      *keyTail = key;
      keyTail = &key->next;
    }
    if (col->inRowOffset < 0) c.hasVariableColumns = 1;
    *tail = col;
    tail = &col->next;
    ++loaded;
    pos = end + 1;
  }
}

// Takes every site group from the start of the memento, whichever table was asked for, because
// sites carry no table name.
int32_t LoadSites(ODBCClient& c, CatalogReader& r) {
  for (uint64_t pos = 0;;) {
    uint32_t number = 0;
    uint64_t start = 0, end = 0;
    Got g = r.Number(kIdSiteStart, pos, 0, &number, &start);
    if (g == Got::kBad) return status::kSqlDiagUnreadable;
    if (g == Got::kNo) return status::kOk;
    if (!r.End(kIdSiteEnd, kIdSiteStart, start, number, &end)) return status::kSqlDiagUnreadable;
    auto* e = new (std::nothrow) SiteMapEntry();
    if (!e) return status::kSqlDiagUnreadable;
    bool ok = r.TextField(kIdSiteApplicationId, start, kIdSiteEnd, e->applicationId, kIdChars) &&
              r.TextField(kIdSiteDatabaseId, start, kIdSiteEnd, e->databaseId, kIdChars) &&
              r.TextField(kIdSiteId, start, kIdSiteEnd, e->siteId, kIdChars) &&
              r.Text(kIdSiteUrlPath, start, kIdSiteEnd, kLongTextChars, &e->urlPath) != Got::kBad &&
              r.Field(kIdSiteHostHeader, start, kIdSiteEnd, &e->hostHeaderIsSiteName);
    if (!ok) {
      delete e;
      return status::kSqlDiagUnreadable;
    }
    // Unlike indexes and columns, the entry is not linked at a tail here; InsertSite places it in
    // the client.
    if (c.InsertSite(e) != status::kOk) return status::kSqlDiagUnreadable;
    pos = end + 1;
  }
}

int32_t LoadFlags(ODBCClient& c, CatalogReader& r) {
  uint32_t number = 0;
  uint64_t start = 0, end = 0;
  Got g = r.Number(kIdFlagsStart, 0, 0, &number, &start);
  // No flags group is a normal case, since it is written only for a client opened through the
  // configuration database.
  if (g == Got::kNo) return status::kOk;
  if (g == Got::kBad || !r.End(kIdFlagsEnd, kIdFlagsStart, start, number, &end)) return status::kSqlDiagUnreadable;
  uint32_t hosted = 0;
  wchar version[kVersionChars] = {};
  if (!r.Field(kIdHostedMode, start, kIdFlagsEnd, &hosted) ||
      !r.TextField(kIdSystemVersion, start, kIdFlagsEnd, version, kVersionChars))
    return status::kSqlDiagUnreadable;
  // Only a stored 1 changes the client; a stored 0 or an absent entry leaves hostedMode as it was.
  if (hosted == 1) c.hostedMode = 1;
  // Copies the whole array, so `version` must be at least as large as versionText. An empty text
  // leaves the client's own version in place.
  if (version[0]) std::memcpy(c.versionText, version, sizeof c.versionText);
  return status::kOk;
}

}  // namespace

int32_t ODBCClient::SaveCatalogToMemento(memento* m) {
  if (!m) return status::kSqlDiagUnreadable;
  RegisterCatalogTokens(*m);
  CatalogWriter w(*m);
  WriteIndexes(w, indexes);
  WriteColumns(w, columns);
  WriteSites(w, siteTree);
  // Cleared first so that the dot test judges what DetectVersion delivers now, not an older text.
  versionText[0] = 0;
  DetectVersion();
  // One second attempt is made when the first brings no usable text. If that fails too, the save
  // fails, although the index, column and site groups are already in the memento.
  if (!HasDot(versionText)) DetectVersion();
  if (!HasDot(versionText)) {
    QD_Zprintf_2(__FILE__, 0, "Faled in getting the version");
    return status::kSqlDiagUnreadable;
  }
  if (openedViaConfig) {
    w.Open(kIdFlagsStart, 0);
    w.Number(kIdHostedMode, hostedMode ? 1 : 0);
    w.Text(kIdSystemVersion, versionText, kVersionChars);
    w.Close(kIdFlagsEnd, 0);
  }
  if (!w.ok()) {
    QD_Zprintf_2(__FILE__, 0, "The catalog memento refused an entry.");
    return status::kSqlDiagUnreadable;
  }
  return status::kOk;
}

// A failure in any step ends the load at once; records linked before it stay in the client's
// lists.
int32_t ODBCClient::LoadCatalogFromMemento(memento* m, const wchar* table, uint8_t* idGap) {
  if (!m) return status::kSqlDiagUnreadable;
  // The strings built while reading can throw on allocation; the catch turns that into the status
  // callers expect.
  try {
    const wstr wanted = table && table[0] ? wstr(table, text::LengthBounded(table, kLongTextChars)) : wstr(kDefaultTable);
    RegisterCatalogTokens(*m);
    CatalogReader r(*m);
    uint64_t namedAt = 0;
    int32_t s = LoadIndexes(*this, r, wanted, &namedAt);
    if (s == status::kOk) s = LoadColumns(*this, r, wanted, namedAt, idGap);
    if (s == status::kOk) s = LoadSites(*this, r);
    if (s == status::kOk) s = LoadFlags(*this, r);
    if (s != status::kOk) return s;
  } catch (...) {
    return status::kSqlDiagUnreadable;
  }
  // Must follow LoadFlags, which may have just replaced versionText. With no version text both
  // product flags are cleared, so none is left from earlier use.
  wview version(versionText, text::LengthBounded(versionText, kVersionChars));
  if (version.empty()) {
    isSps2010 = isSps2013 = 0;
  } else {
    SetFlagsFromVersion(*this, version);
  }
  // Set only after all four steps have succeeded.
  catalogFromMemento = 1;
  return status::kOk;
}

// ---- the collections part ------------------------------------------------------------

namespace {

// `xml` is assigned only on success and otherwise keeps its content. A null siteName is treated as
// an empty name and so matches only a site entry whose name is empty.
int32_t ReadCollectionXml(memento* m, uint64_t* position, const wchar* siteName, wstr& xml, bool userProfile) {
  if (!m) return status::kGeneralFailure;
  try {
    // Tokens are registered when no position is kept or none has been found yet; a call with a
    // non-zero position relies on the earlier one having done so.
    if (!position || *position == 0) RegisterCatalogTokens(*m);
    CatalogReader r(*m);
    if (position && *position == 0) {
      uint32_t v = 0;
      if (r.Number(kIdCollectionsStart, 0, 0, &v, position) != Got::kYes) return status::kGeneralFailure;
    }
    const wview wanted = siteName ? wview(siteName) : wview();
    const uint64_t streamLimit = m->GetCurBinSize();
    for (uint64_t pos = position ? *position : 0;;) {
      wstr name;
      uint64_t at = 0;
      if (r.Text(kIdCollectionSite, pos, kIdCollectionsEnd, kLongTextChars, &name, &at) != Got::kYes)
        return status::kGeneralFailure;
      // Advanced before any `continue`, so each pass starts behind the site just seen and the loop
      // cannot stay on one entry.
      pos = at + 1;
      if (!text::EqualsI(name, wanted)) continue;
      uint64_t from = at + 1;
      // For the site's own XML the first offset entry behind the name is taken, so it has to stand
      // ahead of the user-profile group, which holds entries with the same ids.
      int stop = kIdCollectionSite;
      if (userProfile) {
        uint32_t v = 0;
        uint64_t groupAt = 0;
        // Only the site's own group: the search ends at the next site.
        if (r.Number(kIdUserProfileStart, at + 1, kIdCollectionSite, &v, &groupAt) != Got::kYes) continue;
        from = groupAt + 1;
        stop = kIdUserProfileEnd;
      }
      uint64_t offset = 0, where = 0;
      uint32_t size = 0;
      // Read from the memento directly because the offset is 64 bits wide and
      // CatalogReader::Number delivers only 32.
      if (m->FindNext(kIdCollectionXmlOffset, &offset, from, &where, stop) != status::kOk ||
          r.Number(kIdCollectionXmlSize, from, stop, &size) != Got::kYes)
        return status::kGeneralFailure;
      // A size beyond the stream data cannot be read; no buffer is made for it.
      if (size > streamLimit) continue;
      // The size counts bytes, the buffer 16-bit units. A size of 10 gives 6 units, the last
      // staying NUL; an odd 11 also gives 6 units, whose 12 bytes still hold it.
      wstr doc(size / 2 + 1, u'\0');
      uint32_t got = 0;
      // Unreadable stream data does not end the search: a later entry with the same site name may
      // still deliver the XML.
      if (m->GetStrmData(doc.data(), offset, size, &got) != status::kOk) continue;
      // Cuts at the first NUL, which also drops the spare unit added above.
      doc.resize(text::Length(doc.c_str()));
      xml = std::move(doc);
      return status::kOk;
    }
  } catch (...) {
    return status::kGeneralFailure;
  }
}

}  // namespace

int32_t ReadSiteCollectionXml(memento* m, uint64_t* position, const wchar* siteName, wstr& xml) {
  return ReadCollectionXml(m, position, siteName, xml, false);
}

// A matching site without a user-profile group is passed over, so if no other entry of that name
// has one, the result is kGeneralFailure and not an empty text.
int32_t ReadUserProfileXml(memento* m, uint64_t* position, const wchar* siteName, wstr& xml) {
  return ReadCollectionXml(m, position, siteName, xml, true);
}

}  // namespace sqlclient
