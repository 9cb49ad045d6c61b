// Document and item lookups of a live target and the version checks of the
// item restore, through unixODBC and the scripted driver, with an object
// block laid out as the item restore makes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/records.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "sqlclient/item_lookups.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"
#include "support/sql_fixture.h"
#include "support/sqlscript.h"

namespace {

using itemfs::RestoreObjectContext;
using sqlclient::ODBCClient;
using testsupport::Cell;
using testsupport::LoggedStatement;
using testsupport::ScriptedOdbc;
using testsupport::SqlScript;

using Version = testsupport::SpsVersion;

// The tests script a database's answers, start the client on them, and compare what the client
// returns and stores with the scripted rows. A rule is chosen by statement text and bound
// parameters, so narrow rules stand before the general ones that catch the rest. Lookups taking a
// file handle read their ids and settings from an OpenObject; results go to out parameters, client
// fields or that object's context. SetVersion changes the SharePoint version within a test, and
// with it the statement expected. These ids have 38 characters, long enough for ExpectAllBound to
// look for them in the SQL.
const wstr kSite = u"{11111111-2222-3333-4444-555555555555}";
const wstr kWeb = u"{66666666-7777-8888-9999-000000000000}";
const wstr kList = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const wstr kGuid = u"{12345678-1234-1234-1234-123456789ABC}";

using testsupport::OpenObject;

// Adds a check on the logged statements to the scripted client. It works on the log afterwards, so
// a test calls it once its lookups are done.
class ItemLookupTest : public testsupport::ScriptedClientTest {
 protected:
  // Every executed statement matched a rule and holds none of its bound texts.
  void ExpectAllBound() {
    for (const auto& st : odbc.Statements()) {
      // An unmatched statement means the client sent SQL that no rule describes. Without this
      // check, a lookup that treats failure as "not found" could hide it.
      EXPECT_TRUE(st.matched) << text::ToUtf8(st.text);
      for (const auto& p : st.params) {
        // Shorter values are left out because they can occur in the SQL by themselves: the folder
        // "Docs" is also a table name in these statements.
        if (p.value.size() >= 8) {
          EXPECT_EQ(st.text.find(p.value), wstr::npos) << text::ToUtf8(st.text);
        }
      }
    }
  }
};

// ---- the object block -------------------------------------------------------------------

TEST(RestoreContext, ReachedFromTheFileHandle) {
  OpenObject o;
  // The context has no pointer of its own to follow; it lies directly behind the file handle in
  // the same block, so the handle's address is enough to reach it.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(o.ctx()), o.block + sizeof(_FILE_HAND_STRUCT));
  o.job.overwrite = 1;
  o.job.versionMode = itemfs::kVersionModeAddVersion;
  itemfs::RestoreSettings s = itemfs::RestoreSettingsOf(o.file());
  EXPECT_EQ(s.overwrite, 1u);
  EXPECT_EQ(s.versionMode, 2u);
  // Missing links read as "no settings", never as a crash.
  o.cfg->jobRecord = nullptr;
  EXPECT_EQ(itemfs::RestoreSettingsOf(o.file()).versionMode, 0u);
  o.file()->hand = nullptr;
  EXPECT_EQ(itemfs::RestoreSettingsOf(o.file()).overwrite, 0u);
  EXPECT_EQ(itemfs::RestoreSettingsOf(nullptr).overwrite, 0u);
  EXPECT_EQ(itemfs::ContextOf(nullptr), nullptr);
  // Text fields never overrun.
  EXPECT_TRUE(itemfs::SetText(o.ctx()->siteId, kSite));
  EXPECT_EQ(itemfs::TextOf(o.ctx()->siteId), kSite);
  // A text that is too long is cut and reported with false. The field then holds kGuidTextChars -
  // 1 characters, which leaves room for the NUL.
  EXPECT_FALSE(itemfs::SetText(o.ctx()->siteId, kSite + u"-and-more"));
  EXPECT_EQ(itemfs::TextOf(o.ctx()->siteId).size(), itemfs::kGuidTextChars - 1);
}

// ---- CheckItemExists ---------------------------------------------------------------------

TEST_F(ItemLookupTest, CheckItemExistsDecides) {
  // The expected decision for one row, or none. The keep mark needs the policy switch beside it:
  // either alone leaves a present item skipped, while both together act like overwrite. A version
  // of 0 is skipped even with overwrite set.
  struct Case {
    const char* name;
    std::vector<Cell> row;  // empty: no row
    uint32_t overwrite;
    uint32_t keep;
    uint8_t policy;
    // 1 means the item is absent, 2 that it is present and will be written, and 3 that it is
    // skipped.
    uint32_t state;
    uint32_t existing;
    uint32_t attachment;
  } cases[] = {
      {"absent", {}, 1, 1, 1, 1, 0, 99},
      {"present, no overwrite", {3, 1, 1}, 0, 0, 0, 3, 3, 1},
      {"present, overwrite", {3, 1, 0}, 1, 0, 0, 2, 3, 0},
      {"present, keep mark with a policy switch", {4, 1, 1}, 0, 1, 1, 2, 4, 1},
      {"present, keep mark alone", {4, 1, 1}, 0, 1, 0, 3, 4, 1},
      {"present, a policy switch alone", {4, 1, 1}, 0, 0, 1, 3, 4, 1},
      {"present with version 0", {0, 1, 0}, 1, 0, 0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlScript script;
    auto& rule = script.Statement()
                     .Match("select tp_Version, tp_IsCurrentVersion, tp_HasAttachment from AllUserData "
                            "with (nolock, index(AllUserData_PK)) where tp_GUID = ? and tp_DeleteTransactionId = 0x")
                     .Param(1, kGuid)
                     .Result({"tp_Version:int", "tp_IsCurrentVersion:int", "tp_HasAttachment:int"});
    // Without a row the rule still answers with an empty result set, which is how an absent item
    // looks; it is not an error.
    if (!c.row.empty()) rule.Row({c.row[0], c.row[1], c.row[2]});
    Start(script);
    OpenObject o;
    o.job.overwrite = c.overwrite;
    o.ctx()->keepExisting = c.keep;
    // The odd start values here and below separate fields that are reset from fields left alone.
    // For an absent item existingVersion goes from 55 to 0, while the attachment value stays 99.
    o.ctx()->existingHasAttachment = 99;
    // This check is given restorePolicy2; the version checks further down are given
    // restorePolicy1.
    client.restorePolicy2 = c.policy;
    client.versionLevel = 7;
    client.existingVersion = 55;
    EXPECT_EQ(client.CheckItemExists(o.file(), kGuid), 0);
    EXPECT_EQ(client.itemRestoreState, c.state);
    EXPECT_EQ(client.existingVersion, c.existing);
    // The level goes from 7 to 1 in all the cases, whatever the decision.
    EXPECT_EQ(client.versionLevel, 1u);
    EXPECT_EQ(o.ctx()->existingHasAttachment, c.attachment);
    ExpectAllBound();
  }
}

// Two kinds of failure are scripted for the later versions: a fetch that breaks although a row
// exists, and a statement that the server refuses. Both must end in state 3, because treating them
// as "absent" would let the restore write over an item it could not see.
TEST_F(ItemLookupTest, CheckItemExistsSkipsOnFailures) {
  SqlScript script;
  script.Statement()
      .Match("from UserData with (nolock, index(UserData_PK)) where tp_GUID = ?")
      .Result({"tp_Version:int", "tp_IsCurrent:int"})
      .Row({2, 1});
  script.Statement()
      .Match("from AllUserData")
      .Param(1, u"{BROKEN}")
      .Result({"tp_Version:int", "tp_IsCurrentVersion:int", "tp_HasAttachment:int"})
      .Row({2, 1, 0})
      .FetchError(1, "08S01", 10054, "Communication link failure");
  script.Statement().Match("from AllUserData").Param(1, u"{FAIL}").Error("42000", 229, "permission denied");
  Start(script, Version::k2003);
  OpenObject o;
  o.job.overwrite = 1;
  // SharePoint 2003: two columns, no attachment value.
  EXPECT_EQ(client.CheckItemExists(o.file(), kGuid), 0);
  EXPECT_EQ(client.itemRestoreState, 2u);
  EXPECT_EQ(client.existingVersion, 2u);

  SetVersion(Version::k2010);
  // A fetch that fails is not an absent item.
  EXPECT_EQ(client.CheckItemExists(o.file(), u"{BROKEN}"), status::kSqlDiagUnreadable);
  // Overwrite is set and a row with version 2 is scripted, so a finished read would have given
  // state 2. The failed fetch overrules both.
  EXPECT_EQ(client.itemRestoreState, 3u);
  EXPECT_EQ(client.CheckItemExists(o.file(), u"{FAIL}"), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.itemRestoreState, 3u);
  EXPECT_EQ(client.CheckItemExists(nullptr, kGuid), status::kBadParameter);
  EXPECT_EQ(client.itemRestoreState, 3u);
}

// ---- the lookups ---------------------------------------------------------------------------

TEST_F(ItemLookupTest, BooleanLookups) {
  SqlScript script;
  // The count has to be kept wider than 16 bits: 40000 read as a signed 16-bit number is -25536,
  // and a test for more than zero would then call the document absent.
  script.Statement()
      .Match("select count(*) from AllDocs with (nolock, index(AllDocs_ParentId)) where ListId = ? and DirName = ? "
             "and LeafName = ?")
      .Param(1, kList)
      .Param(3, u"a'b.doc")
      .Result({"n:int"})
      .Row({40000});  // beyond 16 bits
  // The SharePoint 2003 form of the same lookup, which reads Docs in place of AllDocs. Its row
  // holds the count 0, another way to "no" than the empty result for the folder lookup below.
  script.Statement()
      .Match("select count(*) from Docs with (nolock, index(Docs_PK)) where ListId = ?")
      .Result({"n:int"})
      .Row({0});
  script.Statement()
      .Match("select count(*) from AllDocs where SiteId = ? and WebId = ? and DirName = ? and LeafName = ? and "
             "DeleteTransactionId = 0x")
      .Result({"n:int"})
      .Row({1});
  script.Statement()
      .Match("select count(*) from AllUserData where tp_SiteId = ? and tp_ListId = ? and tp_ID = ?")
      .Param(3, 17)
      .Result({"n:int"})
      .Row({1});
  script.Statement().Match("select count(*) from Docs where DirName = ?").Param(1, u"empty").Result({"n:int"});
  // Binds BSN 4 and partition 0. The general rule after it catches BSN 5 and fails, so the order
  // of the two matters.
  script.Statement()
      .Match("select count(*) from DocStreams where DocId = ? and SiteId = ? and BSN = ? and Partition = ?")
      .Param(3, 4)
      .Param(4, 0)
      .Result({"n:int"})
      .Row({2});
  script.Statement()
      .Match("select count(*) from DocStreams")
      .Error("08S01", 10054, "Communication link failure");
  Start(script, Version::k2010);

  EXPECT_TRUE(client.DocumentExistsInList(kList, u"Docs", u"a'b.doc"));
  EXPECT_TRUE(client.DocumentExists(kSite, kWeb, u"Docs", u"a.doc"));
  EXPECT_TRUE(client.ItemExists(kSite, kList, 17));
  EXPECT_FALSE(client.CountDocumentsInFolder(u"empty"));  // no row
  EXPECT_TRUE(client.CountDocStreams(u"{D}", kSite, 4, 0));
  // The boolean result has no room for an error: a failed statement reads as false, just like a
  // count of 0.
  EXPECT_FALSE(client.CountDocStreams(u"{D}", kSite, 5, 0));  // the statement fails
  // Taken before the version changes, so that the unchanged number below shows ItemExists returned
  // without sending anything.
  const size_t asked = odbc.Statements().size();

  SetVersion(Version::k2003);
  EXPECT_FALSE(client.ItemExists(kSite, kList, 17));  // never on SharePoint 2003
  EXPECT_EQ(odbc.Statements().size(), asked);
  EXPECT_FALSE(client.DocumentExistsInList(kList, u"Docs", u"x"));
  ExpectAllBound();
  auto statements = odbc.Statements();
  // Index 2 is the third lookup above, as each of the first three sends one statement. A lookup
  // added before ItemExists would shift it.
  EXPECT_EQ(statements[2].params[2].cType, SQL_C_SLONG) << "the item id is bound as an integer";
}

TEST_F(ItemLookupTest, ValueLookups) {
  SqlScript script;
  // The rows come newest first, so the first one, 1537, is the answer and 512 must not replace it.
  script.Statement()
      .Match("Select UIVersion from docs where dirname = ? and leafname = ? order by UIVersion desc")
      .Result({"UIVersion:int"})
      .Row({1537})
      .Row({512});
  // The SharePoint 2010 form runs as a batch. Its first select assigns a variable and yields just
  // a row count, so the client has to move on to the next result before it can fetch tp_ID.
  script.Statement()
      .Match("declare @DocId uniqueidentifier select @DocId = Id from AllDocs where DirName = ? and LeafName = ? "
             "and DeleteTransactionId = 0x select tp_ID from AllUserData where tp_DocId = @DocId")
      .RowCount(1)
      .Result({"tp_ID:int"})
      .Row({31});
  // SharePoint 2007 finds the item by the directory and leaf names in AllUserData, in a single
  // statement. The different ids, 31 and 32, show which form was used.
  script.Statement()
      .Match("select tp_ID from AllUserData where tp_DirName = ? and tp_LeafName = ? and tp_DeleteTransactionId = 0x")
      .Result({"tp_ID:int"})
      .Row({32});
  script.Statement()
      .Match("select tp_ID from AllUserData where tp_GUID = ? and tp_ListId = ? and tp_DeleteTransactionId = 0x")
      .Param(1, kGuid)
      .Result({"tp_ID:int"})
      .Row({33});
  script.Statement()
      .Match("Select SiteId, WebId ,ListId from docs where dirname = ? and leafname = ?")
      .Result({"SiteId:nvarchar", "WebId:nvarchar", "ListId:nvarchar"})
      .Row({kSite, kWeb, kList});
  // The path is split at its last slash: "sites/a/Shared Documents/f.doc" is bound as the folder
  // "sites/a/Shared Documents" and the leaf "f.doc".
  script.Statement()
      .Match("select ListId from Docs where DirName = ? and LeafName = ?")
      .Param(1, u"sites/a/Shared Documents")
      .Param(2, u"f.doc")
      .Result({"ListId:nvarchar"})
      .Row({kList});
  // A path without a slash has no leaf part, so all of it is bound as DirName. Absent keeps this
  // rule from answering the two-part statement.
  script.Statement()
      .Match("select ListId from Docs where DirName = ?")
      .Absent("LeafName")
      .Param(1, u"Shared Documents")
      .Result({"ListId:nvarchar"})
      .Row({u"{ROOT-LIST}"});
  // The folder and leaf columns are joined again with a slash, the reverse of the split made for
  // GetListIdOfPath.
  script.Statement()
      .Match("select DirName, LeafName from AllDocs where SiteId = ? and ListId = ? and Id = ? and "
             "DeleteTransactionId = 0x")
      .Result({"DirName:nvarchar", "LeafName:nvarchar"})
      .Row({"sites/a/Docs", "z.doc"});
  // Another batch in which a row count comes before the result set that holds the template.
  script.Statement()
      .Match("select @WebId = WebId, @ListId = ListId from docs where SiteId = ? and DirName = ? select "
             "tp_ServerTemplate from Lists where tp_WebId = @WebId and tp_ID = @ListId")
      .RowCount(1)
      .Result({"tp_ServerTemplate:int"})
      .Row({101});
  Start(script, Version::k2010);

  uint32_t version = 0;
  EXPECT_EQ(client.GetLatestUIVersion(u"Docs", u"a.doc", version), 0);
  EXPECT_EQ(version, 1537u);
  int32_t id = 0;
  EXPECT_EQ(client.GetItemIdOfDocument(u"Docs", u"a.doc", id), 0);
  EXPECT_EQ(id, 31);  // after the batch's row count
  SetVersion(Version::k2007);
  EXPECT_EQ(client.GetItemIdOfDocument(u"Docs", u"a.doc", id), 0);
  EXPECT_EQ(id, 32);
  EXPECT_EQ(client.GetItemIdByGuid(kGuid, kList, id), 0);
  EXPECT_EQ(id, 33);
  // All three ids come from one row, in the order site, web, list.
  wstr site, web, list;
  EXPECT_EQ(client.GetDocumentOwnerIds(u"Docs", u"a.doc", site, web, list), 0);
  EXPECT_EQ(site, kSite);
  EXPECT_EQ(list, kList);
  wstr pathList;
  EXPECT_EQ(client.GetListIdOfPath(u"sites/a/Shared Documents/f.doc", pathList), 0);
  EXPECT_EQ(pathList, kList);
  EXPECT_EQ(client.GetListIdOfPath(u"Shared Documents", pathList), 0);
  EXPECT_EQ(pathList, u"{ROOT-LIST}");
  wstr path;
  EXPECT_EQ(client.GetDocumentPath(kSite, kList, u"{D}", path), 0);
  EXPECT_EQ(path, u"sites/a/Docs/z.doc");
  uint32_t tmpl = 0;
  EXPECT_EQ(client.GetListTemplateByDocument(kSite, u"Docs", tmpl), 0);
  EXPECT_EQ(tmpl, 101u);
  ExpectAllBound();
}

// For these lookups status 0 does not mean "found". A caller that must tell the difference has to
// set the output to a known value first, as the 77 does here.
TEST_F(ItemLookupTest, LookupsWithoutARowKeepTheirOutputsAndFailuresAreReported) {
  SqlScript script;
  script.Statement().Match("Select UIVersion from docs").Result({"UIVersion:int"});
  script.Statement().Match("select tp_ID from AllUserData where tp_GUID").Result({"tp_ID:int"});
  // The row is scripted with values for all three ids, but the fetch error must keep them from
  // reaching the caller.
  script.Statement()
      .Match("Select SiteId, WebId ,ListId from docs")
      .Result({"SiteId:nvarchar", "WebId:nvarchar", "ListId:nvarchar"})
      .Row({kSite, kWeb, kList})
      .FetchError(1, "08S01", 10054, "Communication link failure");
  script.Statement().Match("select DirName, LeafName from AllDocs").Error("42S02", 208, "Invalid object name");
  Start(script, Version::k2010);
  uint32_t version = 77;
  EXPECT_EQ(client.GetLatestUIVersion(u"Docs", u"none", version), 0);
  EXPECT_EQ(version, 77u);
  int32_t id = 77;
  EXPECT_EQ(client.GetItemIdByGuid(kGuid, kList, id), 0);
  EXPECT_EQ(id, 77);
  wstr site = u"keep", web = u"keep", list = u"keep";
  EXPECT_EQ(client.GetDocumentOwnerIds(u"Docs", u"a.doc", site, web, list), status::kSqlDiagUnreadable);
  // The outputs are assigned after the read has succeeded, so a failure does not leave a
  // half-filled set of ids behind.
  EXPECT_EQ(site, u"keep");
  wstr path = u"keep";
  EXPECT_EQ(client.GetDocumentPath(kSite, kList, u"{D}", path), status::kSqlDiagUnreadable);
  EXPECT_EQ(path, u"keep");
}

// These lookups take their keys from the open object: the GUID from its second string, the rest
// from the context fields. GetItemOrderAndSize writes its results back into the same context.
TEST_F(ItemLookupTest, ObjectContextLookups) {
  SqlScript script;
  script.Statement()
      .Match("select tp_ID, tp_ItemOrder, tp_Size from UserData where tp_GUID = ? and tp_ListId = ?")
      .Param(1, kGuid)
      .Param(2, kList)
      .Result({"tp_ID:int", "tp_ItemOrder:int", "tp_Size:int"})
      .Row({12, 1200, 345});
  script.Statement()
      .Match("select top 1 UIVersion from Alldocs where DirName = ? and LeafName = ? and SiteId = ? and ListId = ?")
      .Param(1, u"sites/a/Docs")
      .Param(2, u"b.doc")
      .Param(3, kSite)
      .Param(4, kList)
      .Result({"UIVersion:int"})
      .Row({1024});
  // Three answers are scripted for the delete transaction id: a value, an empty binary and no row.
  // The third rule names no document id, so it catches the one the first two leave over.
  script.Statement()
      .Match("select DeleteTransactionId from AllDocs with (nolock, index(AllDocs_ParentId)) where SiteId = ? and "
             "WebId = ? and Id = ?")
      .Param(3, u"{DELETED}")
      .Result({"DeleteTransactionId:varbinary"})
      .Row({Cell::Bare("0x0A0B0C")});
  script.Statement()
      .Match("select DeleteTransactionId from AllDocs")
      .Param(3, u"{LIVE}")
      .Result({"DeleteTransactionId:varbinary"})
      .Row({Cell::Bare("0x")});
  script.Statement().Match("select DeleteTransactionId from AllDocs").Result({"DeleteTransactionId:varbinary"});
  Start(script, Version::k2010);

  OpenObject o;
  o.strings.texts[1] = kGuid;
  itemfs::SetText(o.ctx()->siteId, kSite);
  itemfs::SetText(o.ctx()->webId, kWeb);
  itemfs::SetText(o.ctx()->parentPath, u"sites/a/Docs");
  itemfs::SetText(o.ctx()->leafName, u"b.doc");
  // Without a list id nothing is asked.
  EXPECT_EQ(client.GetItemOrderAndSize(o.file()), 0);
  EXPECT_TRUE(odbc.Statements().empty());
  itemfs::SetText(o.ctx()->listId, kList);
  EXPECT_EQ(client.GetItemOrderAndSize(o.file()), 0);
  EXPECT_EQ(o.ctx()->itemId, 12u);
  EXPECT_EQ(o.ctx()->itemSize, 345u);
  // The order arrives as the integer 1200 and is kept as a floating-point number, hence the float
  // comparison.
  EXPECT_FLOAT_EQ(o.ctx()->itemOrder, 1200.0f);

  uint32_t version = 0;
  // The folder and leaf come from parentPath and leafName, and the rule checks all four parameters
  // by position, so swapped site and list ids would not match.
  EXPECT_EQ(client.GetListDocumentUIVersion(o.file(), version), 0);
  EXPECT_EQ(version, 1024u);

  itemfs::SetText(o.ctx()->docId, u"{DELETED}");
  // Success here means that the document is deleted: its transaction id is not empty.
  EXPECT_EQ(client.GetDeleteTransactionId(o.file()), 0);  // waiting in the recycle bin
  itemfs::SetText(o.ctx()->docId, u"{LIVE}");
  // An empty transaction id marks a live document and gives the same status as no row at all, so
  // kSqlNotFound does not prove that the document is missing.
  EXPECT_EQ(client.GetDeleteTransactionId(o.file()), status::kSqlNotFound);
  itemfs::SetText(o.ctx()->docId, u"{NONE}");
  EXPECT_EQ(client.GetDeleteTransactionId(o.file()), status::kSqlNotFound);
  EXPECT_EQ(client.GetDeleteTransactionId(nullptr), status::kBadParameter);
  ExpectAllBound();
}

TEST_F(ItemLookupTest, DocumentVersionInfo) {
  SqlScript script;
  // SharePoint 2013 asks for a fifth column, NextBSN. The rules after it carry four columns and
  // serve the 2010 calls.
  script.Statement()
      .Match("select top 1 ETagVersion, MetaInfoVersion, InternalVersion, Id, NextBSN from AllDocs where DirName = ? "
             "and LeafName = ? and DeleteTransactionId = 0x order by ETagVersion desc")
      .Param(2, u"a.doc")
      .Result({"ETagVersion:int", "MetaInfoVersion:int", "InternalVersion:int", "Id:nvarchar", "NextBSN:int"})
      .Row({9, 4, 2050, "{DOC}", 17});
  script.Statement()
      .Match("select top 1 ETagVersion, MetaInfoVersion, InternalVersion, Id from AllDocs")
      .Param(2, u"none.doc")
      .Result({"ETagVersion:int", "MetaInfoVersion:int", "InternalVersion:int", "Id:nvarchar"});
  // The general rule stands last. It would match the "a.doc" and "none.doc" statements too, and
  // answer them with a failing fetch.
  script.Statement()
      .Match("select top 1 ETagVersion")
      .Result({"ETagVersion:int", "MetaInfoVersion:int", "InternalVersion:int", "Id:nvarchar"})
      .Row({1, 1, 1, "{X}"})
      .FetchError(1, "08S01", 10054, "Communication link failure");
  Start(script, Version::k2013);
  uint32_t etag = 1, meta = 1, internal = 1, bsn = 1;
  wstr id = u"old";
  EXPECT_EQ(client.GetDocumentVersionInfo(u"Docs", u"a.doc", etag, meta, internal, id, bsn), 0);
  EXPECT_EQ(etag, 9u);
  EXPECT_EQ(meta, 4u);
  EXPECT_EQ(internal, 2050u);
  EXPECT_EQ(id, u"{DOC}");
  EXPECT_EQ(bsn, 17u);
  SetVersion(Version::k2010);
  EXPECT_EQ(client.GetDocumentVersionInfo(u"Docs", u"none.doc", etag, meta, internal, id, bsn), 0);
  // Without a row this lookup clears its outputs, unlike the ones that keep them: the values 9, 4,
  // 2050 and 17 from the call before are all gone. The block sequence output is cleared too,
  // although the 2010 statement does not select it.
  EXPECT_EQ(etag + meta + internal + bsn, 0u);
  EXPECT_TRUE(id.empty());
  EXPECT_EQ(client.GetDocumentVersionInfo(u"Docs", u"x.doc", etag, meta, internal, id, bsn),
            status::kSqlDiagUnreadable);
}

// The status is kSqlFailure whether or not the document was found, and kSqlDiagUnreadable when the
// statement failed. A caller therefore learns of a find from the document id alone, which stays
// untouched when there is no row.
TEST_F(ItemLookupTest, DocumentIdAndLevelAnswersTheSameFoundOrNot) {
  SqlScript script;
  script.Statement()
      .Match("select Id, Level from AllDocs with (nolock, index(AllDocs_PK)) where DirName = ? and LeafName = ? and "
             "WebId = ? and IsCurrentVersion = 1 and DeleteTransactionId = 0x")
      .Param(2, u"a.doc")
      .Result({"Id:nvarchar", "Level:int"})
      .Row({"{DOC-A}", 2});
  script.Statement().Match("select Id, Level from AllDocs").Param(2, u"none.doc").Result({"Id:nvarchar", "Level:int"});
  script.Statement().Match("select Id, Level from AllDocs").Param(2, u"bad.doc").Error("42000", 1, "x");
  // Runs when a list title is passed; with a null title no list is looked up and the output keeps
  // its value.
  script.Statement()
      .Match("select tp_ID from Lists where tp_WebId = ? and tp_Title = ?")
      .Param(2, u"Shared Documents")
      .Result({"tp_ID:nvarchar"})
      .Row({kList});
  // The SharePoint 2003 statement has no Level column, which is why the level set to 9 before that
  // call is still 9 afterwards.
  script.Statement()
      .Match("select Id from Docs with (nolock, index(Docs_PK)) where DirName = ? and LeafName = ? and WebId = ?")
      .Result({"Id:nvarchar"})
      .Row({"{DOC-2003}"});
  Start(script, Version::k2007);
  wstr list = u"keep", doc = u"keep";
  uint32_t level = 9;
  const wstr title = u"Shared Documents";
  EXPECT_EQ(client.GetDocumentIdAndLevel(u"Docs", u"a.doc", kWeb, &title, list, doc, level), status::kSqlFailure);
  EXPECT_EQ(doc, u"{DOC-A}");
  EXPECT_EQ(level, 2u);
  EXPECT_EQ(list, kList);
  // Both outputs are reset, because the values found by the first call would otherwise look like a
  // find here.
  list = doc = u"keep";
  EXPECT_EQ(client.GetDocumentIdAndLevel(u"Docs", u"none.doc", kWeb, nullptr, list, doc, level),
            status::kSqlFailure);
  EXPECT_EQ(doc, u"keep");
  EXPECT_EQ(list, u"keep");
  EXPECT_EQ(client.GetDocumentIdAndLevel(u"Docs", u"bad.doc", kWeb, nullptr, list, doc, level),
            status::kSqlDiagUnreadable);
  SetVersion(Version::k2003);
  level = 9;
  EXPECT_EQ(client.GetDocumentIdAndLevel(u"Docs", u"a.doc", kWeb, nullptr, list, doc, level), status::kSqlFailure);
  EXPECT_EQ(doc, u"{DOC-2003}");
  EXPECT_EQ(level, 9u);
  ExpectAllBound();
}

TEST_F(ItemLookupTest, ListFlagsOfAFolderAreRemembered) {
  SqlScript script;
  // The flags travel as text since the column can exceed 32 bits: 4295491712 is 4294967296 +
  // 524288 + 128, that is 0x100000000 + 0x80000 + 0x80. A 32-bit read would lose the highest bit.
  script.Statement()
      .Match("select convert(nvarchar(32), tp_Flags) from Lists where tp_WebId = @WebId and tp_ID = @ListId")
      .Param(2, u"Docs")
      .Result({"tp_Flags:nvarchar"})
      .Row({"4295491712"});  // 0x100080080: above 32 bits, with 0x80 and 0x80000
  script.Statement()
      .Match("tp_Flags")
      .Param(2, u"Plain")
      .Result({"tp_Flags:nvarchar"})
      .Row({"4"});
  script.Statement().Match("tp_Flags").Param(2, u"").Result({"tp_Flags:nvarchar"}).Row({"128"});
  Start(script, Version::k2010);
  uint64_t flags = 0;
  EXPECT_EQ(client.GetListFlagsOfDocument(kSite, u"Docs", flags), 0);
  EXPECT_EQ(flags, 0x100080080ull);
  EXPECT_EQ(client.listVersioning, 1);
  EXPECT_EQ(client.listKeepsMinorVersions, 1);
  // Cleared so that the second call has to deliver the remembered value to the output, not merely
  // avoid the statement.
  flags = 0;
  EXPECT_EQ(client.GetListFlagsOfDocument(kSite, u"Docs", flags), 0);
  EXPECT_EQ(flags, 0x100080080ull);
  EXPECT_EQ(odbc.Statements().size(), 1u);  // the last folder's flags are remembered
  EXPECT_EQ(client.GetListFlagsOfDocument(kSite, u"Plain", flags), 0);
  EXPECT_EQ(flags, 4u);
  // 4 holds neither 0x80 nor 0x80000, so the two list fields set by the previous folder must go
  // back to 0.
  EXPECT_EQ(client.listVersioning, 0);
  EXPECT_EQ(client.listKeepsMinorVersions, 0);
  // The empty folder (a web's root) is asked for once like any other.
  for (int i = 0; i < 2; ++i) {
    // The second round has to be answered from memory. If an empty folder name also stood for
    // "nothing remembered", it would ask again and the statement count below would be 4 instead of
    // 3.
    flags = 0;
    EXPECT_EQ(client.GetListFlagsOfDocument(kSite, u"", flags), 0);
    EXPECT_EQ(flags, 128u);
  }
  EXPECT_EQ(odbc.Statements().size(), 3u);
  // Puts "Docs" back as the last folder. "Plain" and the empty folder have replaced it since, as
  // one folder is remembered at a time.
  EXPECT_EQ(client.GetListFlagsOfDocument(kSite, u"Docs", flags), 0);
  SetVersion(Version::k2003);
  EXPECT_EQ(client.GetListFlagsOfDocument(kSite, u"Docs", flags), 0);
  EXPECT_EQ(client.listVersioning, 1);
  EXPECT_EQ(client.listKeepsMinorVersions, 0);  // never on SharePoint 2003
}

TEST_F(ItemLookupTest, FindDocsCutsItsArguments) {
  // Both texts are longer than what is sent: the folder is cut from 300 to 255 characters and the
  // leaf from 200 to 127, before they are bound.
  const wstr longFolder(300, u'f'), longLeaf(200, u'l');
  SqlScript script;
  script.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({"14.0.7015.1000"});
  script.Statement()
      .Match("exec proc_FindDocs ?, ?, ?")
      .Param(2, longFolder.substr(0, 255))
      .Param(3, longLeaf.substr(0, 127))
      .Result({"Id:nvarchar"})
      .Row({"{D}"});
  // Catches the second call with an empty result, which means "not found"; the first call is
  // answered by the rule with the two cut parameters.
  script.Statement().Match("exec proc_FindDocs ?, ?, ?").Result({"Id:nvarchar"});
  Start(script, Version::k2007);
  EXPECT_TRUE(client.FindDocs(kSite, longFolder, longLeaf));
  // The client was started as SharePoint 2007, so this value comes from the version text that
  // proc_GetVersion returned, 14.0.7015.1000.
  EXPECT_EQ(client.isSps2010, 1u);  // the version is detected first
  EXPECT_FALSE(client.FindDocs(kSite, u"Docs", u"missing.doc"));
  ExpectAllBound();
}

// ---- the version checks ------------------------------------------------------------------

struct VersionCase {
  // One decision of the version checks: the rows present, the settings of the job and the object,
  // the version wanted, and what must be left in the client afterwards.
  const char* name;
  // Kept in ascending order, as the statement sorts by tp_UIVersion. The checks below take the
  // last pair as the newest version, so an unsorted list would give wrong expectations.
  std::vector<std::pair<int, int>> rows;  // tp_UIVersion, tp_Version, by UIVersion
  uint32_t overwrite, versionMode, keep;
  uint8_t policy;
  uint32_t wanted;
  // 0 restores the item without its versions, and then the decision rests on overwrite or on the
  // keep mark with a policy switch, not on the version wanted.
  uint8_t withVersions;
  // For an item to be written, existing is the newest row's tp_Version. For a skipped one it is
  // the wanted UI version, or 0 when versions are not restored.
  uint32_t state, existing;
  // 9 is the start value and means untouched, as for absent and skipped items. It becomes 0 when a
  // version is added and 1 when the item is overwritten without versions.
  uint8_t addAsVersion;
  // Set when the wanted version equals the newest one present; otherwise it keeps its start value
  // of -1.
  int32_t replace;
  // Newest first: with 512, 513 and 1024 present and 512 wanted, 1024 goes before 513, and 512
  // itself is not deleted.
  std::vector<int> deleted;  // UIVersions deleted, in order
};

// Versions that are wanted and present lead to three results. With no mode the version is skipped;
// mode 1 replaces the newest or deletes what is newer than an older one; mode 2 adds without
// looking. Rows of UIVersion 0 alone count as absent.
const VersionCase kVersionCases[] = {
    {"absent", {}, 1, 1, 0, 0, 512, 1, 1, 0, 9, -1, {}},
    {"only rows of UIVersion 0", {{0, 1}}, 1, 1, 0, 0, 512, 1, 1, 0, 9, -1, {}},
    {"mode 2 adds whatever is present", {{512, 1}, {1024, 2}}, 0, 2, 0, 0, 512, 1, 2, 2, 0, -1, {}},
    {"no mode: the wanted version present is skipped", {{512, 1}, {1024, 2}}, 1, 0, 0, 0, 512, 1, 3, 512, 9, -1, {}},
    {"no mode: a version not present is added", {{512, 1}, {1024, 2}}, 0, 0, 0, 0, 1536, 1, 2, 2, 0, -1, {}},
    {"keep mark alone is no policy", {{512, 1}, {1024, 2}}, 0, 0, 1, 0, 512, 1, 3, 512, 9, -1, {}},
    {"mode 1, the newest version", {{512, 1}, {1024, 2}}, 0, 1, 0, 0, 1024, 1, 2, 2, 0, 1024, {}},
    {"mode 1, newer than present", {{512, 1}, {1024, 2}}, 0, 1, 0, 0, 2048, 1, 2, 2, 0, -1, {}},
    {"mode 1, older: newer versions deleted first", {{512, 1}, {513, 2}, {1024, 3}}, 0, 1, 0, 0, 512, 1, 2, 2, 0, -1,
     {1024, 513}},
    {"keep mark with a policy switch acts as mode 1", {{512, 1}, {1024, 2}}, 0, 0, 1, 1, 512, 1, 2, 2, 0, -1, {1024}},
    {"without versions, no overwrite", {{512, 1}, {1024, 3}}, 0, 1, 0, 0, 512, 0, 3, 0, 9, -1, {}},
    {"without versions, overwrite", {{512, 1}, {1024, 3}}, 1, 1, 0, 0, 512, 0, 2, 3, 1, -1, {}},
    {"without versions, keep mark with a policy switch", {{512, 1}, {1024, 3}}, 0, 0, 1, 1, 512, 0, 2, 3, 1, -1, {}},
};

// Holds one routine for both version checks, so the same table proves that they decide alike.
class VersionCheckTest : public ItemLookupTest {
 protected:
  // Runs one case through CheckItemVersions or CheckDocumentItemVersions.
  void Check(const VersionCase& c, bool document, Version v = Version::k2010) {
    SCOPED_TRACE(c.name);
    SqlScript script;
    auto& rows = script.Statement()
                     .Match("select 'V', tp_UIVersion, tp_Level, tp_Version, tp_ListId, tp_ID, tp_HasAttachment")
                     .Param(1, kGuid)
                     .Param(2, kSite)
                     .Result({"V:varchar", "tp_UIVersion:int", "tp_Level:int", "tp_Version:int", "tp_ListId:nvarchar",
                              "tp_ID:int", "tp_HasAttachment:int"});
    // The attachment flag is set on the row of UIVersion 1024 alone, which makes it visible later
    // from which row the context value was taken.
    for (auto [ui, version] : c.rows) rows.Row({"V", ui, 1, version, kList, 42, ui == 1024 ? 1 : 0});
    script.Statement().Match("exec proc_DeleteItemVersion").RowCount(1);
    Start(script, v);
    OpenObject o;
    o.job.overwrite = c.overwrite;
    o.job.versionMode = c.versionMode;
    o.ctx()->keepExisting = c.keep;
    o.ctx()->deleteVersionArgument = 5;
    client.restorePolicy1 = c.policy;
    // These four start values differ from what the checks write, so a field that should be reset
    // or left alone cannot pass by chance.
    client.addAsVersion = 9;
    client.itemFound = 0;
    client.uiVersionToReplace = -1;
    client.highestUiVersion = 77;
    // The document check takes a separate site for its deletes. A different text here shows that
    // the delete statements bind that one and not the site used for the lookup.
    const wstr deleteSite = document ? u"{DELETE-SITE}" : kSite;
    int32_t s = document ? client.CheckDocumentItemVersions(o.file(), kGuid, u"", kSite, deleteSite, c.wanted,
                                                            c.withVersions)
                         : client.CheckItemVersions(o.file(), kSite, kGuid, c.wanted, c.withVersions);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(client.itemRestoreState, c.state);
    EXPECT_EQ(client.existingVersion, c.existing);
    EXPECT_EQ(client.addAsVersion, c.addAsVersion);
    EXPECT_EQ(client.uiVersionToReplace, c.replace);
    // Found needs versions to be restored and a newest row whose UIVersion is not 0. A restore
    // without versions leaves the field at 0 even when rows exist.
    EXPECT_EQ(client.itemFound, c.withVersions && !c.rows.empty() && c.rows.back().first ? 1u : 0u);
    EXPECT_EQ(client.versionLevel, 1u);
    // Despite the field's name, the maximum is taken over tp_Version: rows {512, 1} and {1024, 2}
    // give 2. It starts at 1, so an absent item yields 1 and not the 77 set above.
    uint32_t highest = 1;
    for (auto [ui, version] : c.rows) highest = std::max<uint32_t>(highest, version);
    EXPECT_EQ(client.highestUiVersion, highest);
    if (!c.rows.empty()) {
      // The value belongs to the newest row: 1 when that is 1024, and 0 when it is the row of
      // UIVersion 0.
      EXPECT_EQ(o.ctx()->existingHasAttachment, c.rows.back().first == 1024 ? 1u : 0u);
    }

    std::vector<int> deleted;
    // The item id and UI version stand in the delete statement as numbers, followed by 0 and 4,
    // while the site and list are bound. The two groups pick out the id and the version.
    std::regex numbers(", (-?[0-9]+), (-?[0-9]+), 0, 4");
    for (const auto& st : odbc.Statements()) {
      const std::string sql = text::ToUtf8(st.text);
      std::smatch m;
      if (sql.find("proc_DeleteItemVersion") == std::string::npos || !std::regex_search(sql, m, numbers)) continue;
      EXPECT_EQ(m[1].str(), "42");  // the item id of the rows
      // Collected in the order sent, because the comparison below checks the sequence and not just
      // the set of deleted versions.
      deleted.push_back(std::stoi(m[2].str()));
      bool siteBound = false, listBound = false;
      for (const auto& p : st.params) {
        siteBound |= p.value == deleteSite;
        listBound |= p.value == kList;
      }
      EXPECT_TRUE(siteBound && listBound);
    }
    // An empty expected list also proves that nothing was deleted in the skipped and added cases.
    EXPECT_EQ(deleted, c.deleted);
    ExpectAllBound();
  }
};

TEST_F(VersionCheckTest, CheckItemVersionsDecides) {
  for (const VersionCase& c : kVersionCases) Check(c, false);
}

TEST_F(VersionCheckTest, CheckDocumentItemVersionsDecidesAlike) {
  for (const VersionCase& c : kVersionCases) Check(c, true);
  // The lookup is the first statement sent, ahead of any deletes. On SharePoint 2010 documents and
  // items are joined by the document id.
  const wstr sql = odbc.Statements().front().text;
  EXPECT_NE(sql.find(u"from AllDocs with (nolock, index(AllDocs_ParentId)) left join AllUserData with (nolock, "
                     u"index(AllUserData_ParentId)) ON ID = tp_DocId where tp_GUID = ? and tp_SiteId = ? and "
                     u"DirName = ? and tp_DeleteTransactionId = 0x order by tp_UIVersion"),
            wstr::npos)
      << text::ToUtf8(sql);
  EXPECT_EQ(odbc.Statements().front().params.at(2).value, u"");  // the root folder is bound as empty text
  // Entry 8 is the case that deletes 1024 and 513, so SharePoint 2007 is checked with deletes as
  // well. The entry is picked by position, and a row inserted above it would change the case. Here
  // the join uses directory and leaf names.
  Check(kVersionCases[8], true, Version::k2007);
  EXPECT_NE(odbc.Statements().front().text.find(
                u"index(AllDocs_PK)) left join AllUserData with (nolock, index(AllUserData_PK)) ON (DirName = "
                u"tp_DirName AND LeafName = tp_LeafName)"),
            wstr::npos);
}

TEST_F(VersionCheckTest, SharePoint2003KeepsTheUiVersionAsTheExistingVersion) {
  VersionCase c = kVersionCases[2];
  // In the table this case expects 2, the newest row's tp_Version. On SharePoint 2003 the newest
  // UI version, 1024, is kept instead; the expected highest version stays 2.
  c.existing = 1024;
  Check(c, false, Version::k2003);
  EXPECT_NE(odbc.Statements().front().text.find(u"from UserData where tp_GUID = ? and tp_SiteId = ? order by"),
            wstr::npos);
}

// Both checks must leave state 3 when they cannot finish, so that a restore going by the state
// does not write the item.
TEST_F(VersionCheckTest, FailuresLeaveTheItemSkipped) {
  SqlScript script;
  script.Statement()
      .Match("select 'V'")
      .Param(1, u"{BROKEN}")
      .Result({"V:varchar", "tp_UIVersion:int", "tp_Level:int", "tp_Version:int", "tp_ListId:nvarchar", "tp_ID:int",
               "tp_HasAttachment:int"})
      .Row({"V", 512, 1, 1, kList, 42, 0})
      .Row({"V", 1024, 1, 2, kList, 42, 0})
      .FetchError(2, "08S01", 10054, "Communication link failure");
  // The same two rows without the fetch error, for the call with kGuid. The read succeeds, and the
  // failure comes later from the delete.
  script.Statement()
      .Match("select 'V'")
      .Result({"V:varchar", "tp_UIVersion:int", "tp_Level:int", "tp_Version:int", "tp_ListId:nvarchar", "tp_ID:int",
               "tp_HasAttachment:int"})
      .Row({"V", 512, 1, 1, kList, 42, 0})
      .Row({"V", 1024, 1, 2, kList, 42, 0});
  script.Statement().Match("exec proc_DeleteItemVersion").Error("42000", 50000, "cannot delete");
  Start(script);
  OpenObject o;
  // Needed to reach the delete: in this mode a wanted version of 512 below the present 1024 makes
  // the client remove 1024 first.
  o.job.versionMode = itemfs::kVersionModeReplaceNewer;
  // A fetch that fails midway is no decision.
  EXPECT_EQ(client.CheckItemVersions(o.file(), kSite, u"{BROKEN}", 512, 1), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.itemRestoreState, 3u);
  // A newer version that cannot be deleted: nothing is written below it.
  EXPECT_EQ(client.CheckItemVersions(o.file(), kSite, kGuid, 512, 1), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.itemRestoreState, 3u);
  // Without a file handle there are no settings to decide by, so both checks refuse the call.
  EXPECT_EQ(client.CheckItemVersions(nullptr, kSite, kGuid, 512, 1), status::kBadParameter);
  EXPECT_EQ(client.CheckDocumentItemVersions(nullptr, kGuid, u"", kSite, kSite, 512, 1), status::kBadParameter);
  EXPECT_EQ(client.itemRestoreState, 3u);
}

}  // namespace
