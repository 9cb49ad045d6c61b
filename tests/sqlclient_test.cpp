// The client object: a new client, the sharing copy and destruction.
#include <gtest/gtest.h>

#include <cstring>

#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "support/sqlscript.h"

namespace {

using sqlclient::ColumnLayout;
using sqlclient::ODBCClient;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

// Counts logged ODBC events of one name. An empty first argument accepts them all; otherwise the
// event's Field(0) must equal it, so CountEvents(odbc, "free", "stmt") counts freed statements and
// leaves out "dbc" and "env".
size_t CountEvents(const ScriptedOdbc& odbc, const std::string& name, const std::string& first = "") {
  size_t n = 0;
  for (const auto& e : odbc.Events(name)) {
    if (first.empty() || e.Field(0) == first) ++n;
  }
  return n;
}

// Derives the order and the one value byte from the id, so a duplicated record can be recognised
// by its content: id 2 stores the byte 2. The record comes from a bare new, and whoever links it
// into a column list takes over its release.
ColumnLayout* NewColumn(uint32_t id, const char16_t* name) {
  auto* c = new ColumnLayout();
  c->columnId = id;
  c->order = id;
  c->columnName = name;
  c->tableName = u"AllDocs";
  c->value.Reserve(1);
  c->value[0] = static_cast<uint8_t>(id);
  return c;
}

// A client with something in every list, tree and kept cursor.
void Fill(ODBCClient& c) {
  auto* site = new sqlclient::SiteMapEntry();
  site->lesser = new sqlclient::SiteMapEntry();
  site->greater = new sqlclient::SiteMapEntry();
  // This entry can now be reached both as the lesser child and through next. A release that
  // followed both links would free it twice.
  site->next = site->lesser;
  c.siteTree = site;
  // Points into the site tree and is no allocation of its own. The sharing copy takes the tree but
  // starts with a null cursor.
  c.siteCursor = site->lesser;
  c.listTree = new sqlclient::ListNode();
  c.listTree->greater = new sqlclient::ListNode();
  c.principal = new sqlclient::PrincipalInfo();
  c.columns = NewColumn(1, u"Id");
  c.columns->next = NewColumn(2, u"LeafName");
  c.indexes = new sqlclient::IndexLayout();
  c.indexes->next = new sqlclient::IndexLayout();
  c.keyColumns = new sqlclient::KeyColumn();
  c.pairRecords.push_back({u"{SITE}", u"{DOC}", 1, 2, 3, 4});
  c.objectIdCache[7].name = u"DOMAIN\\user";
  c.restoredNavNodes.emplace(u"a\nb", sqlclient::NavNodeRecord{});
  c.restoredWebKeys.push_back(u"a\nb");
  c.groupMemberMap.emplace(3, 4);
  // From here on the values differ from those a new client starts with, for example versionLevel 2
  // against 1 and documentCursorRow 9 against 1. That lets a test tell a copied member from a
  // reset one.
  c.isSps2003 = 0;
  c.isSps2010 = 1;
  c.hasVariableColumns = 1;
  c.hostedMode = 1;
  c.tableMissing = 1;
  c.restorePolicy1 = 1;
  c.restorePolicy2 = 1;
  c.reuseSavedServer = 1;
  c.savedServer = u"sql1";
  c.savedDatabase = u"WSS_Content";
  c.addAsVersion = 1;
  c.itemRestoreState = 2;
  c.versionLevel = 2;
  c.documentCursorRow = 9;
  text::CopyTo(c.versionText, sqlclient::kVersionChars, u"14.0.6029.1000");
  c.uiVersionToWrite = 1025;
  c.uiVersionToReplace = 513;
}

// Two rows are scripted because the cursor fetches the first one when it opens and the second
// after the copy is gone.
SqlScript CursorScript() {
  SqlScript s;
  s.Statement().Match("from AllDocs").Result({"id:uniqueidentifier"}).Row({"{A}"}).Row({"{B}"});
  return s;
}

// Opens the client's document cursor as a keyset cursor on its connection.
void OpenCursor(ODBCClient& c) {
  // A failing ASSERT returns only from this helper. The calling test carries on with the failure
  // recorded.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c.hdbc, &c.documentCursor), SQL_SUCCESS);
  c.documentCursorOpen = 1;
  // ODBC takes the cursor type only while no cursor is open on the statement, so it is set before
  // the query runs.
  SQLSetStmtAttr(c.documentCursor, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
  wstr q = u"select Id from AllDocs";
  ASSERT_EQ(SQLExecDirectW(c.documentCursor, reinterpret_cast<SQLWCHAR*>(q.data()), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(c.documentCursor, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
}

TEST(SqlClient, NewClientAssumesSharePoint2003AndHoldsNothing) {
  ScriptedOdbc odbc;
  {
    // The inner block ends the client's life before the event log is read, so handle calls made by
    // its destructor would be seen too.
    ODBCClient c;
    EXPECT_EQ(c.isSps2003, 1u);
    EXPECT_EQ(c.isSps2010 + c.isSps2013, 0u);
    EXPECT_EQ(c.itemRestoreState, 1u);
    EXPECT_EQ(c.versionLevel, 1u);
    EXPECT_EQ(c.documentCursorRow, 1u);
    EXPECT_EQ(c.uiVersionToWrite, 512u);
    EXPECT_EQ(c.furtherUiVersion, 512u);
    EXPECT_EQ(c.highestUiVersion, 1u);
    EXPECT_EQ(c.uiVersionToReplace, -1);
    EXPECT_EQ(c.documentCursorOpen + c.versionCursorOpen + c.itemCursorOpen, 0);
    EXPECT_EQ(c.henv, nullptr);
    EXPECT_EQ(c.hdbc, nullptr);
    EXPECT_EQ(c.blobStream, nullptr);
    EXPECT_EQ(c.versionText[0], 0);
    EXPECT_FALSE(c.IsTableMissingFromCatalog());
  }
  EXPECT_TRUE(odbc.Events().empty()) << "a client that never connected touches no ODBC handle";
}

// Checks three groups of members: pointers and handles shared with the source, values duplicated
// into the copy, and working state that starts as in a new client.
TEST(SqlClient, SharingCopyBorrowsWithoutReleasing) {
  ScriptedOdbc odbc;
  odbc.Use(CursorScript());
  // Allocated on the heap so that the test decides when the owner dies, while the scripted driver
  // is still there to record it.
  auto* source = new ODBCClient;
  ASSERT_EQ(odbc.Connect(*source), SQL_SUCCESS);
  Fill(*source);
  OpenCursor(*source);
  // The decoder's large-value chain of the first column.
  auto* chain = new sqlclient::ValuePiece();
  chain->next = new sqlclient::ValuePiece();
  // The local variable chain keeps the address, because making the copy clears pieces in the
  // shared record. The test then frees the chain itself.
  source->columns->pieces = chain;
  // Drops the events of connecting and opening the cursor. Whatever is logged up to the end of the
  // inner block then comes from the copy.
  odbc.ClearLog();

  {
    ODBCClient copy(*source);
    EXPECT_EQ(copy.hdbc, source->hdbc);
    EXPECT_EQ(copy.henv, source->henv);
    EXPECT_EQ(copy.documentCursor, source->documentCursor);
    EXPECT_EQ(copy.siteTree, source->siteTree);
    EXPECT_EQ(copy.listTree, source->listTree);
    EXPECT_EQ(copy.principal, source->principal);
    EXPECT_EQ(copy.columns, source->columns);
    EXPECT_EQ(copy.indexes, source->indexes);
    EXPECT_EQ(copy.keyColumns, source->keyColumns);
    EXPECT_EQ(copy.restoredLists, source->restoredLists);
    EXPECT_EQ(source->columns->pieces, nullptr) << "the chains stay with the decoder";
    EXPECT_TRUE(copy.handlesBorrowed && copy.layoutsBorrowed);
    // Copied.
    EXPECT_EQ(copy.pairRecords.size(), 1u);
    // A different buffer address shows that the copy has its own vector and not a view of the
    // source's.
    EXPECT_NE(copy.pairRecords.data(), source->pairRecords.data());
    EXPECT_EQ(copy.pairRecords[0].documentId, u"{DOC}");
    EXPECT_EQ(copy.isSps2010, 1u);
    EXPECT_EQ(copy.isSps2003, 0u);
    EXPECT_EQ(copy.hasVariableColumns + copy.hostedMode + copy.tableMissing, 3u);
    EXPECT_EQ(copy.restorePolicy1 + copy.restorePolicy2 + copy.reuseSavedServer, 3);
    EXPECT_EQ(copy.savedServer, u"sql1");
    EXPECT_EQ(copy.savedDatabase, u"WSS_Content");
    // Fresh.
    EXPECT_EQ(copy.siteCursor, nullptr);
    EXPECT_EQ(copy.addAsVersion, 0);
    EXPECT_TRUE(copy.objectIdCache.empty());
    EXPECT_TRUE(copy.restoredNavNodes.empty());
    EXPECT_EQ(copy.versionText[0], 0);
    EXPECT_EQ(copy.itemRestoreState, 1u);
    EXPECT_EQ(copy.versionLevel, 1u);
    EXPECT_EQ(copy.documentCursorRow, 1u);
    EXPECT_EQ(copy.documentCursorOpen, 0);
    EXPECT_EQ(copy.uiVersionToWrite, 512u);
    EXPECT_EQ(copy.uiVersionToReplace, -1);
  }
  // Read after the copy's destructor has run, which is the moment when borrowed handles would be
  // released by mistake.
  EXPECT_TRUE(odbc.Events().empty()) << "the copy released nothing it borrowed";

  // The source's connection and cursor still work.
  EXPECT_EQ(SQLFetchScroll(source->documentCursor, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(source->objectIdCache.size(), 1u);
  EXPECT_EQ(sqlclient::FreeValueChain(chain), nullptr);

  delete source;  // through the virtual destructor
  // Exactly one release per handle: the copy held the same values, but only the owner frees them.
  EXPECT_EQ(CountEvents(odbc, "free", "stmt"), 1u);
  EXPECT_EQ(CountEvents(odbc, "disconnect"), 1u);
  EXPECT_EQ(CountEvents(odbc, "free", "dbc"), 1u);
  EXPECT_EQ(CountEvents(odbc, "free", "env"), 1u);
}

TEST(SqlClient, UnsharedColumnLayoutsBelongToTheCopy) {
  ODBCClient source;
  source.columns = NewColumn(1, u"Id");
  source.columns->next = NewColumn(2, u"LeafName");
  ColumnLayout* first = source.columns;

  // A client that owns its layouts gets the success status back and keeps the same list, so the
  // call may be made without asking first who owns them.
  EXPECT_EQ(source.UnshareColumnLayouts(), status::kOk) << "nothing borrowed: nothing to do";
  EXPECT_EQ(source.columns, first);
  {
    ODBCClient copy(source);
    // Replaces the borrowed list with duplicates and clears layoutsBorrowed alone. The connection
    // handles stay borrowed, so the two flags have to be judged separately.
    ASSERT_EQ(copy.UnshareColumnLayouts(), status::kOk);
    EXPECT_EQ(copy.layoutsBorrowed, 0);
    EXPECT_TRUE(copy.handlesBorrowed);
    ColumnLayout* a = copy.columns;
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->next, nullptr);
    EXPECT_EQ(a->next->next, nullptr);
    EXPECT_NE(a, first);
    EXPECT_NE(a->next, first->next);
    EXPECT_EQ(a->columnId, 1u);
    EXPECT_EQ(a->next->columnId, 2u);
    EXPECT_EQ(wstr(a->next->columnName), u"LeafName");
    EXPECT_EQ(a->value[0], 1) << "each record is copied whole";
    a->value[0] = 99;  // decoding into the copy leaves the source alone
    EXPECT_EQ(first->value[0], 1);
  }
  // The copy freed only its own records.
  ASSERT_EQ(source.columns, first);
  // Reads the second record after the copy is destroyed, which would touch freed memory if the
  // copy had released the source's list.
  EXPECT_EQ(source.columns->next->columnId, 2u);
}

}  // namespace
