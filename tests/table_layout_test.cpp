// Table layouts: in-row offsets, key-first and stored-only lists, clearing
// values, and reading a layout from the system tables through unixODBC and
// the scripted driver.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/sqltypes.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/table_layout.h"
#include "support/sql_fixture.h"

namespace {

using sqlclient::ColumnLayout;
using sqlclient::ODBCClient;
using testsupport::Cell;
using testsupport::SqlScript;

constexpr uint32_t kInt = sqltype::kInt, kBit = sqltype::kBit, kNvarchar = sqltype::kNVarChar, kImage = sqltype::kImage,
                   kDatetime = sqltype::kDateTime;

// One column of a layout as a test writes it down. Lengths are in bytes, and keyIndex is the
// position within the key counted from 1, with 0 for a column outside the key.
struct Col {
  uint32_t id;
  uint32_t typeId;
  uint32_t length;
  int32_t storedOffset;  // 0: not stored in the row
  uint32_t keyIndex = 0;
};

// Replaces the client's list with one built from `cols`. The old list is freed first, so a test
// can install again after an operation has rearranged it. The new nodes belong to the client from
// then on.
void Install(ODBCClient& c, const std::vector<Col>& cols) {
  c.FreeColumnLayouts();
  // Pointing at the link to fill, not at the last node, keeps the columns in order and needs no
  // special case for the first one.
  ColumnLayout** tail = &c.columns;
  for (const Col& x : cols) {
    auto* r = new ColumnLayout();
    r->columnId = x.id;
    r->order = x.id;
    r->typeId = x.typeId;
    r->length = x.length;
    r->storedOffset = x.storedOffset;
    r->keyIndex = x.keyIndex;
    r->inRowOffset = 1000 + int32_t(x.id);  // what an untouched column keeps
    // The name keeps the original id ("c5"), so a column can still be recognised after an
    // operation has given it another columnId.
    r->columnName = u"c" + text::FromUtf8(std::to_string(x.id));
    r->tableName = u"AllDocs";
    *tail = r;
    tail = &r->next;
  }
}

std::vector<int32_t> Offsets(const ODBCClient& c) {
  std::vector<int32_t> out;
  for (const ColumnLayout* x = c.columns; x; x = x->next) out.push_back(x->inRowOffset);
  return out;
}

// (name, id) of each column in list order.
std::vector<std::pair<wstr, uint32_t>> Names(const ODBCClient& c) {
  std::vector<std::pair<wstr, uint32_t>> out;
  for (const ColumnLayout* x = c.columns; x; x = x->next) out.emplace_back(x->columnName, x->columnId);
  return out;
}

// ---- list operations -------------------------------------------------------------------

TEST(ColumnOffsets, RecordFormatOffsets) {
  struct Case {
    const char* name;
    std::vector<Col> cols;
    std::vector<int32_t> offsets;
    uint32_t variable;
  } cases[] = {
      {"only variable columns", {{1, kNvarchar, 510, 0}, {2, kImage, 16, 0}, {3, sqltype::kSqlVariant, 8016, 0}}, {-1, -2, -3}, 1},
      {"nine bits after the first fixed column share two groups",
       {{1, kInt, 4, 4}, {2, kBit, 1, 8}, {3, kBit, 1, 8}, {4, kBit, 1, 8}, {5, kBit, 1, 8}, {6, kBit, 1, 8},
        {7, kBit, 1, 8}, {8, kBit, 1, 8}, {9, kBit, 1, 8}, {10, kBit, 1, 9}, {11, kInt, 4, 10}},
       {4, 8, 8, 8, 8, 8, 8, 8, 8, 9, 10},
       0},
      {"mixed, with a column not stored in the row",
       {{1, kNvarchar, 100, 0}, {2, kInt, 4, 4}, {3, kDatetime, 8, 0}, {4, kDatetime, 8, 8}, {5, 167, 50, 0}},
       {-1, 4, 1003, 8, -2},
       1},
  };
  // In the bit case the first eight bits share byte 8, the ninth opens byte 9 and the int follows
  // at 10. In the mixed case the variable columns become -1 and -2, while the fixed column 3 has
  // stored offset 0, is skipped and keeps the 1003 that Install gave it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ODBCClient client;
    Install(client, c.cols);
    EXPECT_EQ(client.AssignColumnOffsets(), 0);
    EXPECT_EQ(Offsets(client), c.offsets);
    EXPECT_EQ(client.hasVariableColumns, c.variable);
  }
}

TEST(ColumnOffsets, KeyColumnsFirstThenTheStoredOnes) {
  ODBCClient client;
  // c5 is the first key column and c2 the second, against their order in the table. c3 and c4 have
  // stored offset 0 and are the ones the operations leave out.
  const std::vector<Col> cols = {{1, kInt, 4, 4}, {2, kInt, 4, 8, 2}, {3, kNvarchar, 64, 0}, {4, kInt, 4, 0},
                                 {5, kDatetime, 8, 12, 1}, {6, kInt, 4, 20}};
  Install(client, cols);
  EXPECT_EQ(client.CountKeyColumns(), 2u);
  EXPECT_EQ(client.ReorderKeyColumnsFirst(1), 0);
  using P = std::pair<wstr, uint32_t>;
  // The key columns lead in key order, then the other stored ones follow in table order. The ids
  // are dealt out anew from 1, so c5 is now column 1.
  EXPECT_EQ(Names(client), (std::vector<P>{{u"c5", 1}, {u"c2", 2}, {u"c1", 3}, {u"c6", 4}}));
  // Offsets are laid out afresh for the new order: the eight-byte c5 starts at 4, c2 follows at
  // 12, c1 at 16 and c6 at 20.
  EXPECT_EQ(Offsets(client), (std::vector<int32_t>{4, 12, 16, 20}));
  EXPECT_EQ(client.columns->keyIndex, 1u);
  EXPECT_EQ(std::u16string(client.columns->tableName), u"AllDocs");

  // The reordering replaced the list, so the original columns have to be installed again before
  // the next operation.
  Install(client, cols);
  EXPECT_EQ(client.KeepStoredColumns(1), 0);
  // The same two columns fall away, but the table's order is kept, so c2 stays ahead of c5
  // although it comes later in the key. Ids are again numbered without gaps.
  EXPECT_EQ(Names(client), (std::vector<P>{{u"c1", 1}, {u"c2", 2}, {u"c5", 3}, {u"c6", 4}}));

  // Without the switch the list stays and only the offsets are assigned.
  Install(client, cols);
  EXPECT_EQ(client.ReorderKeyColumnsFirst(0), 0);
  EXPECT_EQ(Names(client).size(), cols.size());
  // c3 is variable and gets -1, c4 is fixed but not stored and keeps 1004, and the others take
  // their stored offsets.
  EXPECT_EQ(Offsets(client), (std::vector<int32_t>{4, 8, -1, 1004, 12, 20}));
}

TEST(ColumnOffsets, AppendKeyColumnOfAMissingOrdinalAppendsNothing) {
  ODBCClient client;
  Install(client, {{1, kInt, 4, 4, 1}});
  ColumnLayout* list = nullptr;
  // The first argument is the id for the new column and the second the key position to look for.
  // No column here has key position 2, so the call fails and the list pointer stays null.
  EXPECT_EQ(client.AppendKeyColumn(1, 2, &list), status::kSqlDiagUnreadable);
  EXPECT_EQ(list, nullptr);
  // The column at key position 1 has id 1 in the client but appears in the new list as 7: it is a
  // separate copy with the id that was asked for.
  EXPECT_EQ(client.AppendKeyColumn(7, 1, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->columnId, 7u);
  EXPECT_EQ(list->next, nullptr);
  // The list built by AppendKeyColumn is not attached to the client, so the caller has to free it.
  delete list;
}

TEST(ColumnOffsets, ReorderingASharingCopyLeavesTheSourcesListAlone) {
  auto source = std::make_unique<ODBCClient>();
  Install(*source, {{1, kInt, 4, 4}, {2, kInt, 4, 8, 1}});
  // Kept for comparing addresses: an equal pointer afterwards shows that the source still has its
  // own list and not a rebuilt one.
  ColumnLayout* sourceList = source->columns;
  {
    // The copy starts by sharing the source's list. Reordering must give it a list of its own and
    // clear the borrowed mark, otherwise the copy would rearrange or free columns that the source
    // still uses. The inner scope runs the copy's destructor before the source is checked.
    ODBCClient copy(*source);
    EXPECT_EQ(copy.ReorderKeyColumnsFirst(1), 0);
    EXPECT_NE(copy.columns, sourceList);
    EXPECT_EQ(copy.layoutsBorrowed, 0);
  }
  // The copy is destroyed by now, so walking the source's columns would fail had it freed them.
  EXPECT_EQ(source->columns, sourceList);
  EXPECT_EQ(Names(*source).size(), 2u);
}

TEST(ColumnOffsets, ClearingAValueLeavesTheWholeBufferZero) {
  ODBCClient client;
  Install(client, {{1, kNvarchar, 100, 0}, {2, kInt, 4, 4}});
  ColumnLayout* c = client.columns;
  // The buffer is made larger than the column's length of 100, as a clearing bounded by the
  // declared length would leave bytes behind.
  ASSERT_TRUE(c->value.Reserve(300));
  std::memset(c->value, 0xAB, 300);
  c->readerWords[1] = 300;  // the stored length the writer recorded
  std::memset(c->valueState, 0xCD, sizeof c->valueState);
  client.columns->next->readerWords[1] = 1u << 30;  // a wild length reaches no further than the buffer
  EXPECT_EQ(client.ClearColumnValues(), 0);
  for (const ColumnLayout* x = client.columns; x; x = x->next) {
    // Compares up to the capacity and not just the stored length, so leftovers of an earlier,
    // longer value would be found. The state bytes and the recorded length have to be zero as
    // well.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x->value.data()), x->value.capacity()),
              std::string(x->value.capacity(), '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x->valueState), sizeof x->valueState),
              std::string(sizeof x->valueState, '\0'));
    EXPECT_EQ(x->readerWords[1], 0u);
  }
}

// ---- reading the system tables -------------------------------------------------------------

class LayoutSqlTest : public testsupport::ConnectingSqlTest {
 protected:
  LayoutSqlTest() : ConnectingSqlTest("layout") {
    client.isSps2003 = 0;  // a SharePoint 2010 farm, as the caller marks it before connecting
  }
  std::vector<wstr> Texts() const { return StatementTexts(); }
};

// Builds the server's answers for reading one layout. `sparseFails` makes the column query with
// is_sparse fail, and `websHasIndexes` decides whether the index count for Webs is 2 or 0, which
// in turn decides the table name used.
SqlScript LayoutScript(bool sparseFails, bool websHasIndexes) {
  SqlScript s;
  s.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({"14.0.4762.1000"});
  s.Statement().Match("COUNT(*) from sysindexes").Match("name = 'Webs'").Result({"n:int"}).Row({websHasIndexes ? 2 : 0});
  if (sparseFails) {
    s.Statement().Match("is_sparse").Error("42S22", 207, "Invalid column name 'is_sparse'.");
  } else {
    // Both rows carry the same colorder of 9 on purpose: a reader that took the order from that
    // field could not give Id 1 and Title 2.
    s.Statement()
        .Match("is_sparse")
        .Result({"colid:smallint", "name:nvarchar", "colorder:smallint", "xoffset:smallint", "status:tinyint",
                 "type:tinyint", "isNullable:int", "length:smallint", "offset:smallint", "xtype:tinyint",
                 "iscomputed:int", "is_sparse:bit"})
        .Row({1, "Id", 9, 4, 8, 37, 0, 16, 4, 36, 0, 0})
        .Row({2, "Title", 9, -1, 8, 39, 1, 510, -1, 231, 0, 1});
  }
  // Absent keeps this answer for the query without the flag. The query with it also reads from
  // syscolumns and would otherwise fit here too.
  s.Statement()
      .Match("from syscolumns")
      .Absent("is_sparse")
      .Result({"colid:smallint", "name:nvarchar", "colorder:smallint", "xoffset:smallint", "status:tinyint",
               "type:tinyint", "isNullable:int", "length:smallint", "offset:smallint", "xtype:tinyint",
               "iscomputed:int"})
      .Row({1, "Id", 9, 4, 8, 37, 0, 16, 4, 36, 0})
      .Row({2, "Title", 9, -1, 8, 39, 1, 510, -1, 231, 0});
  // Page pointers are six bytes, with the page number in the first four and the file in the last
  // two, low byte first. 0x0F0100000200 is therefore page 0x10F in file 2. The second index has a
  // pointer of four bytes only and no root, to cover short and null values.
  s.Statement()
      .Match("select FirstIAM, first, root")
      .Result({"FirstIAM:varbinary", "first:varbinary", "root:varbinary", "indid:smallint", "dpages:int",
               "groupid:smallint", "keys:varbinary", "keycnt:smallint"})
      .Row({Cell::Bare("0x9A0000000100"), Cell::Bare("0x780000000100"), Cell::Bare("0x0F0100000200"), 1, 42, 1,
            Cell::Bare("0x01"), 1})
      .Row({Cell::Bare("0x9C0000000100"), Cell::Bare("0x20030000"), nullptr, 2, 7, 1, nullptr, 1});
  // Column 2 has key position 1 and column 1 has position 2, so a loader that numbered keys by
  // column order would be caught.
  s.Statement().Match("from sysindexkeys").Result({"id:int", "indid:smallint", "colid:smallint", "keyno:smallint"})
      .Row({99, 1, 2, 1}).Row({99, 1, 1, 2});
  return s;
}

// The script answers the index count with 0, which makes the loader turn to AllWebs. From then on
// every layout statement and the resulting columns have to carry the new name.
TEST_F(LayoutSqlTest, LayoutOfWebsIsReadFromAllWebsWhenWebsHasNoIndexRows) {
  odbc.Use(LayoutScript(false, false));
  ASSERT_EQ(client.LoadTableLayout(u"sql1", u"WSS_Content", u"Webs", u"u", u"p"), 0);
  EXPECT_EQ(client.isSps2010, 1u);
  int layoutStatements = 0;
  for (const wstr& t : Texts()) {
    const std::string s = text::ToUtf8(t);
    if (s.find("from syscolumns") != std::string::npos || s.find("sysindexkeys") != std::string::npos ||
        s.find("select FirstIAM") != std::string::npos) {
      ++layoutStatements;
      EXPECT_NE(s.find("where name = 'AllWebs'"), std::string::npos) << s;
    }
  }
  // Columns, indexes and index keys take one statement each. Without this count the loop would
  // also pass if none had been sent.
  EXPECT_EQ(layoutStatements, 3);

  ASSERT_NE(client.columns, nullptr);
  const ColumnLayout* id = client.columns;
  const ColumnLayout* title = id->next;
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->next, nullptr);
  EXPECT_EQ(std::u16string(id->tableName), u"AllWebs");
  EXPECT_EQ(std::u16string(title->columnName), u"Title");
  EXPECT_EQ(id->order, 1u);
  EXPECT_EQ(title->order, 2u) << "the row's position, not colorder";
  EXPECT_EQ(title->inRowOffset, -1);
  EXPECT_EQ(title->storedOffset, -1);
  EXPECT_EQ(title->length, 510u);
  EXPECT_EQ(title->typeId, 231u);
  EXPECT_EQ(title->type, 39u);
  EXPECT_EQ(title->nullable, 1u);
  EXPECT_EQ(title->sparse, 1u);
  EXPECT_EQ(client.hasVariableColumns, 1u);
  // Id comes first in the table but second in the key, as the sysindexkeys rows say.
  EXPECT_EQ(id->keyIndex, 2u);
  EXPECT_EQ(title->keyIndex, 1u);

  ASSERT_NE(client.indexes, nullptr);
  const auto* clustered = client.indexes;
  // 0x9A0000000100 splits into page 0x9A and file 1. The root pointer has a second non-zero byte,
  // so 0x10F also checks the byte order.
  EXPECT_EQ(clustered->firstIamPage, 0x9Au);
  EXPECT_EQ(clustered->firstIamFile, 1u);
  EXPECT_EQ(clustered->firstPage, 0x78u);
  EXPECT_EQ(clustered->rootPage, 0x10Fu);
  EXPECT_EQ(clustered->rootFile, 2u);
  EXPECT_EQ(clustered->indexId, 1u);
  EXPECT_EQ(clustered->dataPages, 42u);
  EXPECT_STREQ(clustered->kind, "Clustered Index");
  ASSERT_NE(clustered->next, nullptr);
  EXPECT_EQ(clustered->next->firstPage, 0x320u) << "a short pointer reads as far as it goes";
  EXPECT_EQ(clustered->next->firstFile, 0u);
  EXPECT_EQ(clustered->next->rootPage, 0u);
  EXPECT_STREQ(clustered->next->kind, "Nonclustered Index");
}

TEST_F(LayoutSqlTest, WebsKeepsItsNameWhenItHasIndexRowsAndOtherNamesAreNeverChanged) {
  for (const wchar* table : {u"Webs", u"Docs"}) {
    SCOPED_TRACE(text::ToUtf8(table));
    // Each table gets a new client, so no columns or names are left from the one before. The log
    // is cleared for the same reason, since the statements are counted per table.
    ODBCClient c;
    c.isSps2003 = 0;
    odbc.Use(LayoutScript(false, true));
    odbc.ClearLog();
    ASSERT_EQ(c.LoadTableLayout(u"sql1", u"WSS_Content", table, u"u", u"p"), 0);
    EXPECT_EQ(std::u16string(c.columns->tableName), table);
    size_t counts = 0;
    for (const wstr& t : Texts()) counts += text::ToUtf8(t).find("COUNT(*)") != std::string::npos;
    // The index count is asked for Webs alone; for Docs the name is taken as it is and no extra
    // statement is sent.
    EXPECT_EQ(counts, wview(table) == u"Webs" ? 1u : 0u);
  }
}

TEST_F(LayoutSqlTest, ColumnsAreReadWithoutTheSparseFlagWhenTheServerLacksIt) {
  // The query with is_sparse fails with error 207, so the load can only succeed through the second
  // query. The columns are complete, with the flag left at 0.
  odbc.Use(LayoutScript(true, true));
  ASSERT_EQ(client.LoadTableLayout(u"sql1", u"WSS_Content", u"AllDocs", u"u", u"p"), 0);
  ASSERT_NE(client.columns, nullptr);
  for (const ColumnLayout* c = client.columns; c; c = c->next) EXPECT_EQ(c->sparse, 0u);
  EXPECT_EQ(std::u16string(client.columns->next->columnName), u"Title");
}

TEST_F(LayoutSqlTest, FailuresLeaveTheListsAsTheyWere) {
  SqlScript s;
  // First failure: the connection is refused, so not one statement is sent and the column list
  // stays null.
  s.Connect().Error("08001", 17, "SQL Server does not exist or access denied.");
  odbc.Use(s);
  EXPECT_EQ(client.LoadTableLayout(u"sql1", u"WSS_Content", u"Docs", u"u", u"p"), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.columns, nullptr);

  odbc.Use(LayoutScript(false, true));
  odbc.ClearLog();
  // Second failure: the server would answer, but the table name contains a quote, which would end
  // the text literal it is placed in. The load is refused with the same status, and the log shows
  // that no part of the name reached a statement.
  EXPECT_EQ(client.LoadTableLayout(u"sql1", u"WSS_Content", u"Docs' drop table Docs--", u"u", u"p"),
            status::kSqlDiagUnreadable);
  EXPECT_EQ(client.columns, nullptr);
  for (const wstr& t : Texts()) EXPECT_EQ(text::ToUtf8(t).find("drop"), std::string::npos);
}

}  // namespace
