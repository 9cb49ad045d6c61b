// The catalog memento: a layout read from scripted system tables, saved and
// loaded into a fresh client; mementos of several tables; malformed and
// truncated mementos; the site-collection and user-profile XML.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/status.h"
#include "sqlclient/catalog_memento.h"
#include "sqlclient/odbcclient.h"
#include "support/sql_fixture.h"

namespace {

using namespace sqlclient;
using testsupport::Cell;
using testsupport::SqlScript;

// ---- building mementos entry by entry -----------------------------------------------------

// One entry: a number, a text or (for malformed mementos) a binary value.
struct Entry {
  enum class Kind { kNumber, kText, kBinary };
  // The separate uint64_t, unsigned and int overloads keep a call such as Entry(id, 3u) exact.
  // Without the unsigned one, 3u would convert equally well to uint64_t or int and the call would
  // be ambiguous.
  Entry(int i, uint64_t v) : id(i), number(v) {}
  Entry(int i, unsigned v) : id(i), number(v) {}
  // A negative int is sign-extended through int64_t, so -1 is stored as 0xFFFFFFFFFFFFFFFF and not
  // as 0x00000000FFFFFFFF.
  Entry(int i, int v) : id(i), number(uint64_t(int64_t(v))) {}
  Entry(int i, wstr v) : id(i), kind(Kind::kText), text(std::move(v)) {}
  Entry(int i, const char16_t* v) : Entry(i, wstr(v)) {}
  // Only the kind is recorded here. Write supplies the same three bytes for every binary entry,
  // since the tests care about the type of the value and not its content.
  static Entry Binary(int i) {
    Entry e(i, 0u);
    e.kind = Kind::kBinary;
    return e;
  }
  int id;
  Kind kind = Kind::kNumber;
  uint64_t number = 0;
  wstr text;
  // Group sets this on the fields it copies and leaves it false on the start and end entries. The
  // truncation test depends on that to tell where a prefix may be cut.
  bool inGroup = false;  // between a group's start and its end
};
using Entries = std::vector<Entry>;

// Writing stops after count entries, which is how a truncated memento is made; the default
// SIZE_MAX writes them all. A failed ASSERT_EQ returns from this function alone, so the caller
// carries on with a partly filled memento while the test is marked as failed.
void Write(memento& m, const Entries& entries, size_t count = SIZE_MAX) {
  static const unsigned char kBytes[] = {1, 2, 3};
  for (size_t i = 0; i < entries.size() && i < count; ++i) {
    const Entry& e = entries[i];
    int32_t s = e.kind == Entry::Kind::kNumber ? m.AddEntry(e.id, e.number)
                : e.kind == Entry::Kind::kText ? m.AddEntry(e.id, e.text.c_str(), -1)
                                               : m.AddEntry(e.id, kBytes, int(sizeof kBytes));
    ASSERT_EQ(s, 0);
  }
}

// The same number goes on the start and the end entry, which is what pairs them for the loader.
// Fields are taken by value, so marking them leaves the caller's entries alone.
void Group(Entries& out, int startId, int endId, uint64_t number, Entries fields) {
  out.emplace_back(startId, number);
  for (Entry& f : fields) {
    f.inGroup = true;
    out.push_back(f);
  }
  out.emplace_back(endId, number);
}

// The three page numbers are derived from firstPage so that they differ from each other: 0x78
// gives first page 0x78, IAM page 0x79 and root page 0x7A, all in file 1. A loader that mixed up
// the fields would then show it.
void IndexGroup(Entries& out, uint64_t i, const wstr& table, uint64_t indexId, uint64_t firstPage) {
  Group(out, kIdIndexStart, kIdIndexEnd, i,
        {{kIdIndexTableName, table}, {kIdFirstIamFile, 1u}, {kIdFirstIamPage, firstPage + 1}, {kIdFirstFile, 1u},
         {kIdFirstPage, firstPage}, {kIdRootFile, 1u}, {kIdRootPage, firstPage + 2}, {kIdIndexId, indexId},
         {kIdDataPages, 3u}, {kIdFileGroupId, 1u}});
}

// The order is the same number as the id, and key 0 leaves the column out of the index key. An
// endNumber other than UINT64_MAX replaces the number on the end entry, producing a group whose
// two ends disagree.
void ColumnGroup(Entries& out, uint64_t j, const wstr& table, uint64_t id, const wstr& name, uint64_t key = 0,
                 uint64_t endNumber = UINT64_MAX) {
  Entries fields = {{kIdColumnTableName, table},  {kIdColumnId, id},           {kIdColumnName, name},
                    {kIdColumnOrder, id},         {kIdColumnInRowOffset, uint64_t(int64_t(-1))},
                    {kIdColumnStoredOffset, 4u},  {kIdColumnStatus, 8u},       {kIdColumnType, 39u},
                    {kIdColumnTypeId, 231u},      {kIdColumnComputed, 0u},     {kIdColumnSparse, 0u},
                    {kIdColumnNullable, 1u},      {kIdColumnLength, 510u},     {kIdColumnKeyIndex, key}};
  // The table name has to stay first in the list above, because an empty table removes the first
  // field to produce a group with no table-name entry at all.
  if (table.empty()) fields.erase(fields.begin());
  Group(out, kIdColumnStart, kIdColumnEnd, j, fields);
  if (endNumber != UINT64_MAX) out.back().number = endNumber;
}

// Sites made here share one application and one database and differ in their id and path, so tests
// tell them apart by those two.
void SiteGroup(Entries& out, uint64_t k, const wstr& siteId, const wstr& url) {
  Group(out, kIdSiteStart, kIdSiteEnd, k,
        {{kIdSiteApplicationId, u"{APP}"}, {kIdSiteDatabaseId, u"{DB}"}, {kIdSiteId, siteId},
         {kIdSiteUrlPath, url}, {kIdSiteHostHeader, 0u}});
}

// Start and end both carry 0, whatever the flags hold. The malformed-group test relies on this
// when it changes the end to 1.
void FlagsGroup(Entries& out, uint64_t hosted, const wstr& version) {
  Group(out, kIdFlagsStart, kIdFlagsEnd, 0, {{kIdHostedMode, hosted}, {kIdSystemVersion, version}});
}

// The catalog of one Docs table as a farm backup writes it.
Entries OneTable() {
  // This comes to 90 entries: two index groups of 12, three column groups of 16, two site groups
  // of 7 and a flags group of 4. Columns follow indexes and precede sites and flags, so damage in
  // a site or flags group leaves all three columns already loaded.
  Entries e;
  IndexGroup(e, 0, u"Docs", 1, 0x78);
  IndexGroup(e, 1, u"Docs", 2, 0x90);
  ColumnGroup(e, 0, u"Docs", 1, u"Id", 1);
  ColumnGroup(e, 1, u"Docs", 2, u"SiteId");
  ColumnGroup(e, 2, u"Docs", 3, u"DirName", 2);
  SiteGroup(e, 0, u"{S1}", u"sites/a");
  SiteGroup(e, 1, u"{S2}", u"");
  FlagsGroup(e, 1, u"14.0.6029.1000");
  return e;
}

// The client sits behind a unique_ptr so that the struct can be returned and moved without moving
// the client itself. The status has no initial value and is set by Load.
struct Loaded {
  int32_t status;
  uint8_t idGap = 0;
  std::unique_ptr<ODBCClient> client = std::make_unique<ODBCClient>();
};

// The memento is local and gone once this returns, so whatever the tests read from the client
// afterwards must be held by the client itself.
Loaded Load(const Entries& entries, const wchar* table = nullptr, size_t count = SIZE_MAX) {
  memento m(nullptr);
  Write(m, entries, count);
  Loaded l;
  l.client->isSps2003 = 0;
  l.status = l.client->LoadCatalogFromMemento(&m, table, &l.idGap);
  return l;
}

// Works for any record type linked through a next pointer; a null head counts as 0.
template <typename T>
size_t Count(const T* head) {
  size_t n = 0;
  for (; head; head = head->next) ++n;
  return n;
}

// The last argument of GetNextSite is 1 to start from the first site and 0 to go on from the
// previous one. The ids come out in the order the client yields them, with no sorting here, so
// tests can check that order too.
std::vector<wstr> SiteIds(ODBCClient& c) {
  std::vector<wstr> out;
  wstr key, url;
  for (bool more = c.GetNextSite(key, url, 1); more; more = c.GetNextSite(key, url, 0)) out.push_back(key);
  return out;
}

// ---- saving a layout read from SQL Server and loading it back --------------------------------

class CatalogSqlTest : public testsupport::ConnectingSqlTest {
 protected:
  CatalogSqlTest() : ConnectingSqlTest("catalog") {}
};

// With versionAnswers false the version query still succeeds but returns no row, which is how a
// version that cannot be detected is simulated. The {DB} id answered for WSS_Content is the one
// carried by the site rows.
SqlScript FarmScript(bool versionAnswers) {
  SqlScript s;
  s.Statement().Match("from objects").Result({"Id:nvarchar", "Name:nvarchar"}).Row({"{DB}", "WSS_Content"});
  s.Statement()
      .Match("from siteMap where DatabaseId = ?")
      .Result({"ApplicationId:nvarchar", "Id:nvarchar", "Path:nvarchar", "DatabaseId:nvarchar", "HostHeaderIsSiteName:bit"})
      .Row({"{APP}", "{S-M}", "sites/m", "{DB}", 0})
      .Row({"{APP}", "{S-A}", "", "{DB}", 0})
      .Row({"{APP}", "{S-Z}", "teams", "{DB}", 1});
  if (versionAnswers) {
    s.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({"14.0.4762.1000"});
  } else {
    s.Statement().Match("proc_GetVersion").Result({"v:nvarchar"});
  }
  // The four columns cover different shapes: two of fixed length at offsets 4 and 20, one with a
  // negative offset, and one that is nullable, computed and sparse as well.
  s.Statement()
      .Match("is_sparse")
      .Result({"colid:smallint", "name:nvarchar", "colorder:smallint", "xoffset:smallint", "status:tinyint",
               "type:tinyint", "isNullable:int", "length:smallint", "offset:smallint", "xtype:tinyint",
               "iscomputed:int", "is_sparse:bit"})
      .Row({1, "Id", 1, 4, 8, 37, 0, 16, 4, 36, 0, 0})
      .Row({2, "SiteId", 2, 20, 8, 37, 0, 16, 20, 36, 0, 0})
      .Row({3, "DirName", 3, -1, 8, 39, 0, 512, -1, 231, 0, 0})
      .Row({4, "Extra", 4, -2, 8, 39, 1, 8000, -2, 231, 1, 1});
  s.Statement()
      .Match("select FirstIAM, first, root")
      .Result({"FirstIAM:varbinary", "first:varbinary", "root:varbinary", "indid:smallint", "dpages:int",
               "groupid:smallint", "keys:varbinary", "keycnt:smallint"})
      .Row({Cell::Bare("0x9A0000000100"), Cell::Bare("0x780000000100"), Cell::Bare("0x0F0100000200"), 1, 42, 1, nullptr, 2})
      .Row({Cell::Bare("0xA00000000100"), Cell::Bare("0xB00000000300"), Cell::Bare("0xC00000000300"), 255, 9, 2, nullptr, 0});
  // Index 1 is keyed on column 2 and then column 3, that is SiteId and DirName. This decides the
  // key columns expected after the round trip.
  s.Statement().Match("from sysindexkeys").Result({"id:int", "indid:smallint", "colid:smallint", "keyno:smallint"})
      .Row({5, 1, 2, 1}).Row({5, 1, 3, 2});
  return s;
}

// Both lists are walked in step and the loop ends with the shorter one. The two null checks at the
// end then fail if one list has records left over, so a missing or extra column is noticed.
void ExpectSameColumns(const ColumnLayout* a, const ColumnLayout* b) {
  for (; a && b; a = a->next, b = b->next) {
    SCOPED_TRACE(text::ToUtf8(a->columnName.view()));
    EXPECT_EQ(wstr(a->tableName), wstr(b->tableName));
    EXPECT_EQ(wstr(a->columnName), wstr(b->columnName));
    EXPECT_EQ(a->columnId, b->columnId);
    EXPECT_EQ(a->order, b->order);
    EXPECT_EQ(a->inRowOffset, b->inRowOffset);
    EXPECT_EQ(a->storedOffset, b->storedOffset);
    EXPECT_EQ(a->status, b->status);
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->typeId, b->typeId);
    EXPECT_EQ(a->nullable, b->nullable);
    EXPECT_EQ(a->length, b->length);
    EXPECT_EQ(a->computed, b->computed);
    EXPECT_EQ(a->sparse, b->sparse);
    EXPECT_EQ(a->keyIndex, b->keyIndex);
  }
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
}

void ExpectSameIndexes(const IndexLayout* a, const IndexLayout* b) {
  for (; a && b; a = a->next, b = b->next) {
    EXPECT_EQ(wstr(a->tableName), wstr(b->tableName));
    EXPECT_EQ(a->firstIamFile, b->firstIamFile);
    EXPECT_EQ(a->firstIamPage, b->firstIamPage);
    EXPECT_EQ(a->firstFile, b->firstFile);
    EXPECT_EQ(a->firstPage, b->firstPage);
    EXPECT_EQ(a->rootFile, b->rootFile);
    EXPECT_EQ(a->rootPage, b->rootPage);
    EXPECT_EQ(a->indexId, b->indexId);
    EXPECT_EQ(a->dataPages, b->dataPages);
    EXPECT_EQ(a->fileGroupId, b->fileGroupId);
    // The kind is compared by its characters, so the two clients need not share the same pointer.
    EXPECT_STREQ(a->kind, b->kind);
  }
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
}

// Source and loaded are separate clients, and the loaded one sees nothing but the memento and the
// schema flag set below. Any value that matches must therefore have travelled through the saved
// entries or been derived from them.
TEST_F(CatalogSqlTest, LayoutSavedAndLoadedIntoAFreshClientIsTheSame) {
  odbc.Use(FarmScript(true));
  ODBCClient source;
  source.isSps2003 = 0;
  source.isSps2010 = 1;
  // The configuration database is opened before the layout is read and saved. A client that skips
  // this step writes no flags group, as the next test shows.
  ASSERT_EQ(source.OpenConfigDatabase(u"sql1", u"SharePoint_Config", u"WSS_Content", u"u", u"p"), 0);
  ASSERT_EQ(source.LoadTableLayout(u"sql1", u"WSS_Content", u"Docs", u"u", u"p"), 0);
  ASSERT_EQ(source.ReorderKeyColumnsFirst(1), 0);  // offsets and ids as the reader fits them

  memento saved(nullptr);
  ASSERT_EQ(source.SaveCatalogToMemento(&saved), 0);
  EXPECT_EQ(wstr(saved.KeyOf(kIdSiteEnd)), u"iSPS_SITE_TABLE_END =");
  EXPECT_EQ(saved.KeyOf(kIdFlagsEnd), nullptr) << "the flags group's end is not registered";

  // Through the memento's stored text form, as a backup carries it.
  std::vector<unsigned char> form(saved.GetCurSize());
  uint64_t length = form.size();
  // End of data is the success result here: the buffer was sized from GetCurSize, so one read
  // takes the whole form. The same length variable is then handed to WriteAsStrm.
  ASSERT_EQ(saved.ReadAsStrm(1, form.data(), &length), status::kEndOfData);
  memento m(nullptr);
  ASSERT_EQ(m.WriteAsStrm(1, form.data(), &length), 0);

  ODBCClient loaded;
  loaded.isSps2003 = 0;  // the reader marks the image's schema before loading
  uint8_t idGap = 0;
  ASSERT_EQ(loaded.LoadCatalogFromMemento(&m, u"Docs", &idGap), 0);
  EXPECT_EQ(idGap, 0);
  EXPECT_FALSE(loaded.IsTableMissingFromCatalog());
  EXPECT_TRUE(loaded.HasCatalogFromMemento());
  ExpectSameColumns(loaded.columns, source.columns);
  ExpectSameIndexes(loaded.indexes, source.indexes);
  EXPECT_EQ(loaded.hasVariableColumns, 1u);

  std::vector<std::pair<uint32_t, wstr>> keys;
  for (const KeyColumn* k = loaded.keyColumns; k; k = k->next) keys.emplace_back(k->columnId, k->name);
  // The script had SiteId as column 2 at offset 20 and DirName as column 3. After
  // ReorderKeyColumnsFirst they are columns 1 and 2, and SiteId sits at offset 4, so this checks
  // that the reordered layout was saved and not the one first read.
  EXPECT_EQ(keys, (std::vector<std::pair<uint32_t, wstr>>{{1, u"SiteId"}, {2, u"DirName"}}));
  EXPECT_EQ(loaded.keyColumns->inRowOffset, 4);
  EXPECT_EQ(loaded.keyColumns->length, 16u);

  // The ids are deliberately out of alphabetical order, so a load that sorted the sites would fail
  // here. The expected order is that of the script's rows.
  EXPECT_EQ(SiteIds(loaded), (std::vector<wstr>{u"{S-M}", u"{S-A}", u"{S-Z}"}));
  const SiteMapEntry* z = loaded.FindSiteById(u"{S-Z}");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->urlPath, u"teams");
  EXPECT_EQ(z->hostHeaderIsSiteName, 1u);
  EXPECT_EQ(wstr(z->applicationId), u"{APP}");
  EXPECT_EQ(wstr(z->databaseId), u"{DB}");
  EXPECT_EQ(wstr(loaded.versionText), u"14.0.4762.1000");
  // Nothing set this flag on the loaded client by hand; it follows from the flags group, whose
  // version text begins with 14.
  EXPECT_EQ(loaded.isSps2010, 1u);
  EXPECT_EQ(loaded.isSps2003, 0u);
  EXPECT_EQ(loaded.hostedMode, 0);
}

// The one step left out compared with the round trip is OpenConfigDatabase.
TEST_F(CatalogSqlTest, AClientNotOpenedThroughTheConfigurationDatabaseWritesNoFlagsGroup) {
  odbc.Use(FarmScript(true));
  ODBCClient source;
  source.isSps2003 = 0;
  ASSERT_EQ(source.LoadTableLayout(u"sql1", u"WSS_Content", u"Docs", u"u", u"p"), 0);
  memento m(nullptr);
  ASSERT_EQ(source.SaveCatalogToMemento(&m), 0);
  uint64_t value = 0, at = 0;
  // FindNext returns nonzero when no entry with the id is found from the given index on, so both
  // the group's start and its version entry must be absent.
  EXPECT_NE(m.FindNext(kIdFlagsStart, &value, 0, &at, 0), 0);
  wstr version;
  EXPECT_NE(m.FindNext(kIdSystemVersion, &version, 0, &at, 0), 0);
  EXPECT_EQ(m.FindNext(kIdIndexStart, &value, 0, &at, 0), 0) << "the other groups are there";
}

TEST_F(CatalogSqlTest, VersionThatCannotBeDetectedFailsTheSave) {
  odbc.Use(FarmScript(false));
  ODBCClient source;
  source.isSps2003 = 0;
  ASSERT_EQ(source.LoadTableLayout(u"sql1", u"WSS_Content", u"Docs", u"u", u"p"), 0);
  memento m(nullptr);
  EXPECT_EQ(source.SaveCatalogToMemento(&m), status::kSqlDiagUnreadable);
  // The whole log line is compared, so this text has to match what the client writes letter for
  // letter.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Faled in getting the version"), lines.end());
  // The failed save does not undo what it has already written: the four columns and two indexes
  // are complete groups, and a fresh client can load them.
  ODBCClient loaded;
  EXPECT_EQ(loaded.LoadCatalogFromMemento(&m, nullptr, nullptr), 0) << "the groups written stay";
  EXPECT_EQ(Count(loaded.columns), 4u);
  EXPECT_EQ(Count(loaded.indexes), 2u);
}

// ---- reading mementos --------------------------------------------------------------------------

TEST(CatalogMemento, TablesAreFoundAmongTheGroupsOfSeveralClients) {
  // Each client numbers its groups from 0, so the numbers repeat from table to table: Docs, Lists
  // and Webs all have an index group 0. The table name, not the number, has to decide which groups
  // belong to the request.
  Entries e;
  IndexGroup(e, 0, u"Docs", 1, 0x78);
  ColumnGroup(e, 0, u"Docs", 1, u"Id");
  IndexGroup(e, 0, u"Lists", 1, 0x200);
  IndexGroup(e, 1, u"Lists", 2, 0x210);
  ColumnGroup(e, 0, u"Lists", 1, u"tp_ID");
  ColumnGroup(e, 1, u"Lists", 2, u"tp_Title");
  IndexGroup(e, 0, u"Webs", 1, 0x300);
  ColumnGroup(e, 0, u"Webs", 1, u"Id");
  SiteGroup(e, 0, u"{S1}", u"");
  FlagsGroup(e, 0, u"12.0.0.6421");

  Loaded lists = Load(e, u"Lists");
  ASSERT_EQ(lists.status, 0);
  EXPECT_EQ(Count(lists.client->indexes), 2u);
  EXPECT_EQ(lists.client->indexes->firstPage, 0x200u);
  EXPECT_EQ(wstr(lists.client->indexes->tableName), u"Lists");
  ASSERT_EQ(Count(lists.client->columns), 2u);
  EXPECT_EQ(wstr(lists.client->columns->next->columnName), u"tp_Title");
  EXPECT_EQ(SiteIds(*lists.client), std::vector<wstr>{u"{S1}"});
  EXPECT_EQ(lists.client->isSps2010 + lists.client->isSps2013 + lists.client->isSps2003, 0u) << "2007";

  // A table that is absent is not an error. The load returns 0 and the caller has to ask
  // IsTableMissingFromCatalog.
  Loaded missing = Load(e, u"UserInfo");
  ASSERT_EQ(missing.status, 0);
  EXPECT_TRUE(missing.client->IsTableMissingFromCatalog());
  EXPECT_EQ(missing.client->indexes, nullptr);
  EXPECT_EQ(missing.client->columns, nullptr);
  EXPECT_EQ(SiteIds(*missing.client), std::vector<wstr>{u"{S1}"}) << "sites and flags still load";
  EXPECT_EQ(wstr(missing.client->versionText), u"12.0.0.6421");

  Loaded docsCase = Load(e, u"docs");
  EXPECT_TRUE(docsCase.client->IsTableMissingFromCatalog()) << "names compare exactly";
}

TEST(CatalogMemento, MementoWithoutTableNamesHoldsTheDocumentsTable) {
  Entries e;
  IndexGroup(e, 0, u"", 1, 0x78);
  IndexGroup(e, 1, u"", 2, 0x90);
  for (Entry& x : e) {
    // Giving the entry an unrelated id keeps it in its place inside the group, so this also shows
    // that an id the loader does not know is passed over.
    if (x.id == kIdIndexTableName) x.id = kIdFileGroupId + 0x100;  // no table-name entries at all
  }
  ColumnGroup(e, 0, u"", 1, u"Id");
  Loaded docs = Load(e);
  ASSERT_EQ(docs.status, 0);
  EXPECT_EQ(Count(docs.client->indexes), 2u);
  EXPECT_EQ(wstr(docs.client->indexes->tableName), u"Docs");
  EXPECT_EQ(Count(docs.client->columns), 1u);
  // Without names the groups count as Docs. Asking for another table is then refused, unlike the
  // named memento above, where a missing table still gives status 0.
  EXPECT_EQ(Load(e, u"Lists").status, status::kSqlDiagUnreadable);
}

TEST(CatalogMemento, WithoutFlagsGroupTheVersionFlagsOfLaterVersionsAreCleared) {
  Entries e;
  IndexGroup(e, 0, u"Docs", 1, 0x78);
  // The memento is loaded directly because the Load helper sets isSps2003 to 0, while this test
  // needs all three flags set beforehand.
  memento m(nullptr);
  Write(m, e);
  ODBCClient c;
  c.isSps2003 = 1;
  c.isSps2010 = 1;
  c.isSps2013 = 1;
  ASSERT_EQ(c.LoadCatalogFromMemento(&m, u"", nullptr), 0);
  // The 2003 flag belongs to the caller and survives, while the other two are reset, so a stale
  // value from earlier use of the client cannot remain.
  EXPECT_EQ(c.isSps2003, 1u);
  EXPECT_EQ(c.isSps2010, 0u);
  EXPECT_EQ(c.isSps2013, 0u);
  EXPECT_EQ(c.hostedMode, 0);
}

TEST(CatalogMemento, DuplicateSitesAndColumnIdGaps) {
  // The gap is reported when the ids do not run 1, 2, 3 and so on: {1, 2, 4} skips 3, and {2}
  // alone counts because it does not start at 1.
  struct Case {
    std::vector<uint64_t> ids;
    uint8_t gap;
  } cases[] = {{{1, 2, 3}, 0}, {{1, 2, 4}, 1}, {{2}, 1}, {{1, 3, 4}, 1}};
  for (const Case& c : cases) {
    Entries e;
    IndexGroup(e, 0, u"Docs", 1, 0x78);
    for (size_t j = 0; j < c.ids.size(); ++j) ColumnGroup(e, j, u"Docs", c.ids[j], u"c");
    // The first two ids differ in case alone and count as one site. The first one read wins, so
    // its path stays "first" and the second is dropped.
    SiteGroup(e, 0, u"{SAME}", u"first");
    SiteGroup(e, 1, u"{same}", u"second");
    SiteGroup(e, 2, u"{OTHER}", u"third");
    Loaded l = Load(e);
    ASSERT_EQ(l.status, 0);
    EXPECT_EQ(l.idGap, c.gap);
    EXPECT_EQ(SiteIds(*l.client), (std::vector<wstr>{u"{SAME}", u"{OTHER}"}));
    EXPECT_EQ(l.client->FindSiteById(u"{same}")->urlPath, u"first");
  }
}

// Every prefix of a memento is either refused (it ends inside a group) or
// loads exactly the groups it holds whole.
TEST(CatalogMemento, TruncatedMementosAreRefused) {
  const Entries full = OneTable();
  const Loaded whole = Load(full);
  ASSERT_EQ(whole.status, 0);
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    Loaded l = Load(full, nullptr, n);
    // A cut at n is clean when entry n-1 ends a group. With this catalog that means n = 12, 24,
    // 40, 56, 72, 79, 86 and the full 90, plus the empty memento at 0. At n = 13 the last entry is
    // a group's start, and at n = 11 it is a field, so both must be refused.
    const bool inside = n > 0 && n < full.size() && (full[n].inGroup || full[n - 1].inGroup ||
                                                     full[n - 1].id == kIdIndexStart || full[n - 1].id == kIdColumnStart ||
                                                     full[n - 1].id == kIdSiteStart || full[n - 1].id == kIdFlagsStart);
    if (inside) {
      EXPECT_EQ(l.status, status::kSqlDiagUnreadable);
      continue;
    }
    ASSERT_EQ(l.status, 0);
    // What loaded is the beginning of what the whole memento loads.
    const ColumnLayout* a = l.client->columns;
    for (const ColumnLayout* b = whole.client->columns; a && b; a = a->next, b = b->next)
      EXPECT_EQ(wstr(a->columnName), wstr(b->columnName));
    // Reaching the end of the loaded list shows that it holds no more columns than the whole
    // catalog, and the loop has matched the names of those it does hold.
    EXPECT_EQ(a, nullptr);
  }
}

TEST(CatalogMemento, MismatchedAndMalformedGroupsAreRefused) {
  // The last member is the number of columns read before the bad group is met, since a refused
  // load keeps the records it had already added.
  struct Case {
    const char* name;
    Entries entries;
    size_t columnsKept;
  };
  std::vector<Case> cases;
  {
    Entries e;
    IndexGroup(e, 0, u"Docs", 1, 0x78);
    ColumnGroup(e, 0, u"Docs", 1, u"Id");
    ColumnGroup(e, 1, u"Docs", 2, u"SiteId", 0, 7);  // its end carries another number
    ColumnGroup(e, 2, u"Docs", 3, u"DirName");
    cases.push_back({"column end of another number", e, 1});
  }
  {
    Entries e;
    IndexGroup(e, 0, u"Docs", 1, 0x78);
    // Dropping the end makes the next index start arrive while the first group is still open. No
    // column group follows, hence 0 columns kept.
    e.pop_back();  // no end before the next group
    IndexGroup(e, 1, u"Docs", 2, 0x90);
    cases.push_back({"index group ended by the next one", e, 0});
  }
  {
    Entries e = OneTable();
    for (Entry& x : e) {
      // Just the SiteId column is changed, so the Id column before it is kept and DirName after it
      // is not reached.
      if (x.id == kIdColumnId && x.number == 2) x = Entry::Binary(kIdColumnId);
    }
    cases.push_back({"a binary column id", e, 1});
  }
  {
    Entries e = OneTable();
    for (Entry& x : e) {
      if (x.id == kIdSiteUrlPath) x = Entry(kIdSiteUrlPath, 5u);
    }
    cases.push_back({"a number where the site's path goes", e, 3});
  }
  {
    Entries e = OneTable();
    e.back().number = 1;
    cases.push_back({"flags end of another value", e, 3});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l = Load(c.entries);
    EXPECT_EQ(l.status, status::kSqlDiagUnreadable);
    EXPECT_EQ(Count(l.client->columns), c.columnsKept) << "records before the bad group stay";
    // Records left in the lists do not mean that a catalog was loaded; this call tells a refused
    // load from a completed one.
    EXPECT_FALSE(l.client->HasCatalogFromMemento());
  }
  ODBCClient c;
  EXPECT_EQ(c.LoadCatalogFromMemento(nullptr, nullptr, nullptr), status::kSqlDiagUnreadable);
}

// Overlong texts are shortened and do not fail the load. One character of each limit is not
// available to the text, so 40000 characters end up as kTextChars - 1.
TEST(CatalogMemento, LongTextsAreCutToTheirFields) {
  Entries e;
  IndexGroup(e, 0, u"Docs", 1, 0x78);
  ColumnGroup(e, 0, u"Docs", 1, wstr(40000, u'n'));
  SiteGroup(e, 0, wstr(500, u'{'), wstr(20000, u'u'));
  FlagsGroup(e, 0, u"15.0.4420.1017 and a great deal more text than a version holds");
  Loaded l = Load(e);
  ASSERT_EQ(l.status, 0);
  EXPECT_EQ(text::Length(l.client->columns->columnName), kTextChars - 1);
  EXPECT_EQ(l.client->siteTree->urlPath.size(), kTextChars - 1);
  EXPECT_EQ(text::Length(l.client->siteTree->siteId), kIdChars - 1);
  EXPECT_EQ(text::Length(l.client->versionText), kVersionChars - 1);
  // The version is still recognised from the start of the text after the rest has been cut off.
  EXPECT_EQ(l.client->isSps2013, 1u);
}

// ---- site-collection and user-profile XML -------------------------------------------------------

class CollectionXmlTest : public ::testing::Test {
 protected:
  // Only the middle site has no profiles. A search that ran past the end of its entries would pick
  // up those of sites/late, which the profile test checks for.
  void SetUp() override {
    const std::pair<const wchar*, const wchar*> docs[] = {
        {u"<Site Url=\"/sites/team\"/>", u"<Profiles>team</Profiles>"},
        {u"<Site Url=\"/sites/other\"/>", nullptr},
        {u"<Site Url=\"/sites/late\"/>", u"<Profiles>late</Profiles>"},
    };
    const wchar* names[] = {u"Sites/Team", u"sites/other", u"sites/late"};
    ASSERT_EQ(m.AddEntry(kIdIndexStart, uint64_t(0)), 0);  // something before the collections part
    ASSERT_EQ(m.AddEntry(kIdCollectionsStart, uint64_t(0)), 0);
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(m.AddEntry(kIdCollectionSite, names[i], -1), 0);
      Put(docs[i].first);
      if (docs[i].second) {
        ASSERT_EQ(m.AddEntry(kIdUserProfileStart, uint64_t(0)), 0);
        Put(docs[i].second);
        ASSERT_EQ(m.AddEntry(kIdUserProfileEnd, uint64_t(0)), 0);
      }
    }
    ASSERT_EQ(m.AddEntry(kIdCollectionsEnd, uint64_t(0)), 0);
  }
  // The XML goes into the memento's stream, and the offset that PutStrmData reports is recorded
  // with the size as two entries. The size is in bytes, two per character: the 25 characters of
  // the first site's XML give 50. Profiles use the same two ids, so the profile start and end
  // entries are what set them apart.
  void Put(const wchar* xml) {
    uint64_t offset = 0;
    uint32_t written = 0;
    const uint32_t bytes = uint32_t(text::Length(xml) * 2);
    ASSERT_EQ(m.PutStrmData(reinterpret_cast<const unsigned char*>(xml), &offset, bytes, &written), 0);
    ASSERT_EQ(m.AddEntry(kIdCollectionXmlOffset, offset), 0);
    ASSERT_EQ(m.AddEntry(kIdCollectionXmlSize, uint64_t(bytes)), 0);
  }
  memento m{nullptr};
};

TEST_F(CollectionXmlTest, SiteXmlByNameWithoutRegardToCase) {
  uint64_t position = 0;
  wstr xml;
  ASSERT_EQ(ReadSiteCollectionXml(&m, &position, u"sites/team", xml), 0);
  EXPECT_EQ(xml, u"<Site Url=\"/sites/team\"/>");
  // Entry 0 is the index start and entry 1 the collections start. Since the position stays at the
  // start of the part and does not move to the site found, the same variable serves later lookups
  // of any site.
  EXPECT_EQ(position, 1u) << "the collections part's position is kept";
  ASSERT_EQ(ReadSiteCollectionXml(&m, &position, u"SITES/LATE", xml), 0);
  EXPECT_EQ(xml, u"<Site Url=\"/sites/late\"/>");
  ASSERT_EQ(ReadSiteCollectionXml(&m, nullptr, u"sites/other", xml), 0);
  EXPECT_EQ(xml, u"<Site Url=\"/sites/other\"/>");
  EXPECT_EQ(ReadSiteCollectionXml(&m, &position, u"sites/none", xml), status::kGeneralFailure);
  // A name that is merely the beginning of a stored one does not match.
  EXPECT_EQ(ReadSiteCollectionXml(&m, &position, u"sites/tea", xml), status::kGeneralFailure);
  EXPECT_EQ(ReadSiteCollectionXml(nullptr, &position, u"sites/team", xml), status::kGeneralFailure);
}

TEST_F(CollectionXmlTest, UserProfilesAreTakenOnlyFromTheSitesOwnGroup) {
  wstr xml;
  ASSERT_EQ(ReadUserProfileXml(&m, nullptr, u"sites/team", xml), 0);
  EXPECT_EQ(xml, u"<Profiles>team</Profiles>");
  // The preset text shows that a failed read leaves the caller's string as it was.
  xml = u"unchanged";
  EXPECT_EQ(ReadUserProfileXml(&m, nullptr, u"sites/other", xml), status::kGeneralFailure);
  EXPECT_EQ(xml, u"unchanged") << "never the next site's profiles";
  uint64_t position = 0;
  ASSERT_EQ(ReadUserProfileXml(&m, &position, u"sites/late", xml), 0);
  EXPECT_EQ(xml, u"<Profiles>late</Profiles>");
}

TEST(CollectionXml, MissingOrOutOfRangeXmlIsNotRead) {
  memento m(nullptr);
  uint64_t position = 0;
  wstr xml;
  EXPECT_EQ(ReadSiteCollectionXml(&m, &position, u"a", xml), status::kGeneralFailure) << "no collections part";
  ASSERT_EQ(m.AddEntry(kIdCollectionsStart, uint64_t(0)), 0);
  ASSERT_EQ(m.AddEntry(kIdCollectionSite, u"a", -1), 0);
  ASSERT_EQ(m.AddEntry(kIdCollectionXmlOffset, uint64_t(0)), 0);
  // The offset alone is valid, so the refusal must come from checking the size against the stream
  // before reading.
  ASSERT_EQ(m.AddEntry(kIdCollectionXmlSize, uint64_t(0xFFFFFFF0)), 0);  // far beyond the stream
  // Site b has an offset, but the collections end comes where its size would be, so there is
  // nothing to tell how much to read.
  ASSERT_EQ(m.AddEntry(kIdCollectionSite, u"b", -1), 0);
  ASSERT_EQ(m.AddEntry(kIdCollectionXmlOffset, uint64_t(0)), 0);  // no size
  ASSERT_EQ(m.AddEntry(kIdCollectionsEnd, uint64_t(0)), 0);
  EXPECT_EQ(ReadSiteCollectionXml(&m, &position, u"a", xml), status::kGeneralFailure);
  EXPECT_EQ(ReadSiteCollectionXml(&m, &position, u"b", xml), status::kGeneralFailure);
  EXPECT_EQ(xml, u"");
}

}  // namespace
