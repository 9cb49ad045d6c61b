// The document statements of the restore (streams and blob columns, folders,
// paths and levels), the item levels and authorship, and the item and thread
// deletes, through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"

namespace {

using testsupport::LoggedStatement;
using testsupport::OpenObject;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

const wstr kSite = u"{11111111-2222-3333-4444-555555555555}";
const wstr kWeb = u"{66666666-7777-8888-9999-000000000000}";
const wstr kList = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const wstr kDoc = u"{12345678-1234-1234-1234-123456789ABC}";
// The same id as kDoc without the braces. In the expectations a parameter kDoc therefore means the
// id came from the context, and kDocBare that it was replaced by the one a lookup answered.
const wstr kDocBare = u"12345678-1234-1234-1234-123456789ABC";  // as the target answers it
const wstr kItemGuid = u"{0F0F0F0F-1111-2222-3333-444444444444}";
// Its last part F is the folder of the document. The attachment cases expect it to give way to the
// item id: sites/a/Docs/F becomes sites/a/Docs/12.
const wstr kDir = u"sites/a/Docs/F";
const wstr kLeaf = u"a.txt";

// The label that SCOPED_TRACE prints beside a failing golden case. The switch has no default, so a
// compiler can warn about an enumerator without a case; the question mark serves values outside
// the enumeration.
const char* VersionName(Version v) {
  switch (v) {
    case Version::k2003: return "2003";
    case Version::k2007: return "2007";
    case Version::k2010: return "2010";
    case Version::k2013: return "2013";
  }
  return "?";
}

// The version text that detection answers for each version, so that the
// flags a test sets survive a statement's re-detection.
void AddVersionRules(SqlScript& script, Version v) {
  // This answer is the same for all versions. The text that differs is the one for proc_GetVersion
  // below, where 2003 and 2007 share the last branch.
  script.Statement().Match("SystemVersion").Result({"v:nvarchar"}).Row({"6.0.2.6568"});
  const char* text = v == Version::k2013 ? "15.0.4569.1000" : v == Version::k2010 ? "14.0.7015.1000" : "12.0.0.6421";
  script.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({text});
}

// Looks for the same two fragments that AddVersionRules scripts. Change both together, or
// detection statements would be counted among the expected ones.
bool IsDetection(const LoggedStatement& s) {
  const std::string t = text::ToUtf8(s.text);
  return t.find("SystemVersion") != std::string::npos || t.find("proc_GetVersion") != std::string::npos;
}

// A parameter as the golden table writes it: a text as its value, any other
// kind as "kind(column size)".
std::string Shown(const testsupport::LoggedParam& p) {
  // A text appears as its bare value, an empty one as an empty string. A parameter of kind dae
  // with column size 10 appears as dae(10), so the table checks how much data is announced and not
  // the bytes themselves.
  if (p.kind == "text") return text::ToUtf8(p.value);
  return p.kind + "(" + std::to_string(p.columnSize) + ")";
}

// One expected statement. With a leading '~' the parameters are not compared either, so such
// entries leave the list empty.
struct Expected {
  std::u16string text;  // a leading '~': only the statement's beginning is given (another area's lookup)
  std::vector<std::string> params;
};

// Holds the context under test and the metainfo bytes it points to. A test adjusts the context,
// starts the client with a script and a version, makes its call, and then compares the logged
// statements or the driver's events.
class DocumentStatementsTest : public testsupport::RestoreSqlTest {
 protected:
  void SetUp() override {
    RestoreSqlTest::SetUp();
    Fill(o);
  }
  // The standard object: a document of a library with its numbers.
  static void Fill(OpenObject& obj) {
    // Reset puts the ids and the path in place and the lines after it add the numbers. The golden
    // texts contain these numbers literally: nextBsn gives BSN = 7, characterSet gives CharSet =
    // 65001, and the author and editor give 21 and 22.
    itemfs::RestoreObjectContext* c = obj.Reset(kSite, kWeb, kList, kDoc, kDir, kLeaf);
    c->contentSize = 10;
    c->streamSize = 10;
    c->characterSet = 65001;
    c->internalVersion = 3;
    c->level = 1;
    c->nextBsn = 7;
    c->streamId = 3;
    c->restoringUserId = 5;
    c->docLibRowId = 9;
    c->docsFlags = 16;
    c->itemId = 12;
    c->authorId = 21;
    c->editorId = 22;
    // The first six values reappear in the authorship statement as '2001-2-3 4:5:6', without
    // leading zeros. The seventh does not show up there.
    c->created = {2001, 2, 3, 4, 5, 6, 1};
    c->modified = {2002, 3, 4, 5, 6, 7, 1};
    obj.strings.texts[1] = kItemGuid;
  }
  // The context gets a plain pointer into the vector, so the vector must outlive each call that
  // reads it. The pointer is taken after the assignment because assigning may move the storage.
  // Fill and size are equal here; a test that needs them to differ sets the fields itself.
  void GiveMetaInfo(const std::string& bytes) {
    meta.assign(bytes.begin(), bytes.end());
    o.ctx()->metaCopy = meta.data();
    o.ctx()->metaCopyFill = uint32_t(meta.size());
    o.ctx()->metaInfoSize = uint32_t(meta.size());
  }
  // The pointer is cleared while both the context and the vector still exist, so the vector
  // remains the sole owner of the bytes.
  void TearDown() override {
    o.ctx()->metaCopy = nullptr;  // owned by the test
    RestoreSqlTest::TearDown();
  }
  // The answers of the lookups the statements make, then success for
  // everything else.
  static SqlScript Answers(Version v) {
    // The first rule that matches a statement answers it, so the specific rules stand before the
    // one without a Match at the end. Put first, that one would swallow every lookup.
    SqlScript script;
    AddVersionRules(script, v);
    // The row carries the internal version 3 and the BSN 7, the same numbers that Fill sets, and
    // the id without braces. In the golden table only the id therefore shows that the lookup's
    // answer was used.
    script.Statement().Match("ETagVersion").Result({"e:int", "m:int", "i:int", "id:nvarchar", "b:int"}).Row(
        {4, 2, 3, kDocBare, 7});
    // No stream row exists yet, which lets WriteDocStream go on to its insert; a count of 1 would
    // make it answer -1 instead.
    script.Statement().Match("from DocStreams").Result({"n:int"}).Row({0});
    // Both fragments must occur in the statement. The count of 0 makes CreateFolder treat the
    // folder as missing and send proc_CreateDir.
    script.Statement().Match("select count(*) from").Match("LeafName = ?").Result({"n:int"}).Row({0});
    // Columns without a row: the statement succeeds with an empty result, which stands for a
    // folder that is not found.
    script.Statement().Match("proc_FindDocs").Result({"id:nvarchar"});
    // 513 is 1 * 512 + 1, version 1.1. Being a minor version, it is one for which levels and
    // authorship are written.
    script.Statement().Match("Select UIVersion from docs").Result({"v:int"}).Row({513});
    script.Statement().Match("select top 1 UIVersion").Result({"v:int"}).Row({513});
    script.Statement().Match("select tp_ID from").Result({"id:int"}).Row({12});
    // One row in the recycle bin, so that PurgeRecycledItem goes on from the count to its deletes.
    script.Statement().Match("from RecycleBin where Dirname").Match("count").Result({"n:int"}).Row({1});
    // The two leaf name lookups answer different names, a.txt from the item row and b.txt from the
    // document row, so the result tells which query was used.
    script.Statement().Match("select tp_LeafName").Result({"l:nvarchar"}).Row({u"a.txt"});
    script.Statement().Match("select LeafName").Result({"l:nvarchar"}).Row({u"b.txt"});
    // The procedure answers through its first parameter, not through a result set. The 40 then
    // turns up as the item id of created folders.
    script.Statement().Match("proc_GenerateNextId").Output(1, "int", 40);
    script.Statement().RowCount(1);
    return script;
  }
  // The statements after the version detections, against the expectations.
  void ExpectStatements(const std::vector<Expected>& expected) {
    std::vector<LoggedStatement> got;
    for (auto& s : Executed()) {
      // Version detection may run before a statement at any point, so it is left out; the
      // expectations would otherwise depend on when the client last detected the version.
      if (!IsDetection(s)) got.push_back(s);
    }
    // This must stop the test and not just record a failure, because the loop below indexes both
    // lists with the same counter. The listing shows which statement is extra or absent.
    ASSERT_EQ(got.size(), expected.size()) << Listing(got);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      const std::u16string& want = expected[i].text;
      // Compares only as many characters as follow the '~', then skips the parameters. For
      // "~select tp_ID from UserData" the rest of the statement may change without breaking the
      // case.
      if (!want.empty() && want[0] == u'~') {
        EXPECT_EQ(got[i].text.substr(0, want.size() - 1), want.substr(1));
        continue;
      }
      // Both sides are turned into UTF-8 so that a mismatch prints as readable text.
      EXPECT_EQ(text::ToUtf8(got[i].text), text::ToUtf8(want));
      std::vector<std::string> params;
      for (const auto& p : got[i].params) {
        params.push_back(Shown(p));
        if (p.kind == "text") {
          EXPECT_EQ(p.sqlType, SQL_WCHAR);
          // The column size of a text is its length, 5 for a.txt. An empty text is bound with size
          // 1, because ODBC does not accept a column size of 0 for a character parameter.
          EXPECT_EQ(p.columnSize, p.value.empty() ? 1 : (long long)p.value.size());
        }
      }
      // Compared as a whole list, so the number and the order of the parameters count as well as
      // their values.
      EXPECT_EQ(params, expected[i].params);
    }
  }
  static std::string Listing(const std::vector<LoggedStatement>& all) {
    std::string out;
    for (const auto& s : all) out += "\n  " + text::ToUtf8(s.text);
    return out;
  }

  OpenObject o;
  // Backing storage for the context's metaCopy. Any change to it requires setting that pointer
  // again.
  std::vector<uint8_t> meta;
};

// ---- the golden table ----------------------------------------------------------------------

struct GoldenCase {
  const char* name;
  // The version whose script and flags are in force for the call. Most statements differ between
  // versions in table, columns or argument list.
  Version v;
  // Run late, after the loop has restored the standard object and state. What the function itself
  // changes in the context therefore wins over the standard values. It also checks the call's own
  // result.
  std::function<void()> call;
  // The complete series in order, not a selection. An empty list states that the call succeeds
  // without sending anything.
  std::vector<Expected> statements;
};

const std::string S(const wstr& t) { return text::ToUtf8(t); }

TEST_F(DocumentStatementsTest, GoldenTableOfEveryStatement) {
  const std::string site = S(kSite), web = S(kWeb), list = S(kList), doc = S(kDoc), dir = S(kDir),
                    leaf = S(kLeaf), guid = S(kItemGuid);
  // The lookup that goes before a blob write on 2010 and 2013. It brings the document id, internal
  // version and BSN that the following update names; the 2003 and 2007 cases go straight to the
  // update.
  const std::u16string versionInfo = u"~select top 1 ETagVersion";
  std::vector<GoldenCase> cases = {
      // Streams and blob columns.
      {"content stream 2003", Version::k2003, [this] { EXPECT_EQ(client.BeginBlobWrite(o.file(), 0), 0); },
       {{u"update Docs set content = ? where id = ?", {"dae(10)", doc}}}},
      {"metainfo stream 2007", Version::k2007, [this] { EXPECT_EQ(client.BeginBlobWrite(o.file(), 1), 0); },
       {{u"update AllDocs set metainfo = ? where Id = ? and DeleteTransactionId = 0x", {"dae(4)", doc}}}},
      {"content stream 2007", Version::k2007, [this] { EXPECT_EQ(client.BeginBlobWrite(o.file(), 0), 0); },
       {{u"update AllDocStreams set content = ? where Id = ? and DeleteTransactionId = 0x", {"dae(10)", doc}}}},
      {"content stream 2010", Version::k2010, [this] { EXPECT_EQ(client.BeginBlobWrite(o.file(), 0), 0); },
       {{versionInfo, {}},
        {u"update AllDocStreams set content = ? where Id = ? and InternalVersion = 3", {"dae(10)", S(kDocBare)}}}},
      {"metainfo stream 2013", Version::k2013, [this] { EXPECT_EQ(client.BeginBlobWrite(o.file(), 1), 0); },
       {{versionInfo, {}},
        {u"update AllDocs set metainfo = ? where NextBSN = 7 and Id = ?", {"dae(4)", S(kDocBare)}}}},
      {"content stream 2013", Version::k2013, [this] { EXPECT_EQ(client.BeginBlobWrite(o.file(), 0), 0); },
       {{versionInfo, {}},
        {u"update DocStreams set content = ? where BSN = 7 and DocId = ?", {"dae(10)", S(kDocBare)}}}},
      {"stream row 2013", Version::k2013, [this] { EXPECT_EQ(client.WriteDocStream(o.file(), 0), 0); },
       {{u"~select count(*) from DocStreams", {}},
        {u"exec proc_WriteStreamToSQL ?, ?, 0, 7, 10, 0, NULL, 0x, 10, 0, NULL, 0, 0, NULL, 0, 0, NULL, 0, 0, "
         u"NULL, 0, 0, NULL, 0, 0, NULL, 0, 0, NULL, 0, 0",
         {site, doc}}}},
      {"next BSN 2013", Version::k2013, [this] { EXPECT_EQ(client.SetNextBSN(o.file()), 0); },
       {{u"update AllDocs set NextBSN = 7 where SiteId = ? and Id = ? and DeleteTransactionId = 0x and Level = 1",
         {site, doc}}}},
      {"next BSN only on 2013", Version::k2010, [this] { EXPECT_EQ(client.SetNextBSN(o.file()), 0); }, {}},
      {"stream delete 2013", Version::k2013,
       [this] { EXPECT_EQ(client.DeleteDocumentStreams(o.file()), 0); },
       {{u"exec proc_DeleteStream ?, ?, 0, 1", {site, doc}}}},
      {"stream delete 2010", Version::k2010,
       [this] { EXPECT_EQ(client.DeleteDocumentStreams(o.file()), 0); },
       {{u"delete from AllDocStreams where Id = ?", {doc}}}},
      {"build dependency set, empty leaf", Version::k2010,
       [this] {
         // A local array suffices because the bytes are sent before the call returns.
         // BeginBlobWrite differs: it leaves the statement open for data that follows.
         const uint8_t blob[3] = {1, 2, 3};
         EXPECT_EQ(client.UpdateDocBuildDependencySet(kSite, kDir, u"", 2, blob, 3), 0);
       },
       {{u"exec proc_UpdateDocBuildDependencySet ?, ?, ?, 2, ?", {site, dir, "", "dae(3)"}}}},
      {"metainfo row 2007", Version::k2007, [this] { EXPECT_EQ(client.UpdateDocumentMetaInfo(o.file()), 0); },
       {{u"update AllDocs set CharSet = 65001, MetaInfoSize = 4, MetaInfo = ? where DirName = ? and LeafName = ? "
         u"and WebId = ? and IsCurrentVersion = 1 and DeleteTransactionId = 0x",
         {"dae(4)", dir, leaf, web}}}},
      {"metainfo row 2013", Version::k2013, [this] { EXPECT_EQ(client.UpdateDocumentMetaInfo(o.file()), 0); },
       {{u"update AllDocs set CharSet = 65001, MetaInfoSize = 4, InternalVersion = 3, MetaInfoVersion = 0, "
         u"MetaInfo = ? where DirName = ? and LeafName = ? and WebId = ? and IsCurrentVersion = 1 "
         u"and DeleteTransactionId = 0x",
         {"dae(4)", dir, leaf, web}}}},
      // Folders and document levels.
      {"folder 2003", Version::k2003,
       [this] { EXPECT_EQ(client.CreateFolder(kSite, kWeb, kDir, u"New", 40, 16, o.file(), u""), 0); },
       {{u"~select count(*) from Docs", {}},
        {u"exec proc_CreateDir ?, ?, ?, ?, 32, NULL, NULL, NULL", {site, web, dir, "New"}}}},
      {"folder 2007", Version::k2007,
       [this] { EXPECT_EQ(client.CreateFolder(kSite, kWeb, kDir, u"New", 40, 16, o.file(), u""), 0); },
       {{u"~select count(*) from AllDocs", {}},
        {u"~declare @deletedtransactionid", {}},
        {u"exec proc_CreateDir ?, ?, ?, ?, 1, 0, 0, 2048, NULL, NULL, NULL, 40, NULL, NULL", {site, web, dir, "New"}},
        {u"update AllDocs set DocFlags = 16 where SiteId = ? and WebId = ? and DirName = ? and LeafName = ?",
         {site, web, dir, "New"}}}},
      {"folder 2010 without a document id, with metainfo", Version::k2010,
       [this] {
         // Four bytes, hence MetaInfoSize = 4 in the last statement. That update comes after the
         // folder is created and its DocFlags are set. The 2007 case has metainfo in the context
         // too but expects no such update.
         GiveMetaInfo("abcd");
         EXPECT_EQ(client.CreateFolder(kSite, kWeb, kDir, u"New", 40, 16, o.file(), u""), 0);
       },
       {{u"~select count(*) from AllDocs", {}},
        {u"~declare @deletedtransactionid", {}},
        {u"exec proc_CreateDir ?, ?, ?, ?, 1, 0, 0, 16, 1073741823, N'', NULL, 0, NULL, NULL, NULL, 40, 1",
         {site, web, dir, "New"}},
        {u"~update AllDocs set DocFlags = 16", {}},
        {u"~update AllDocs set CharSet = 65001, MetaInfoSize = 4", {}}}},
      {"folder 2013 with a document id", Version::k2013,
       [this] {
         // The size alone decides: the copy from the loop is still attached, yet with a size of 0
         // the series ends at the DocFlags update. The document id given here takes the place of a
         // NULL in the argument list.
         o.ctx()->metaInfoSize = 0;
         EXPECT_EQ(client.CreateFolder(kSite, kWeb, kDir, u"New", 40, 16, o.file(), kDoc), 0);
       },
       {{u"~select count(*) from AllDocs", {}},
        {u"~declare @deletedtransactionid", {}},
        {u"exec proc_CreateDir ?, ?, ?, ?, 1, 0, 0, 16, 1073741823, 0, N'', NULL, 0, NULL, ?, NULL, 40, 1",
         {site, web, dir, "New", doc}},
        {u"~update AllDocs set DocFlags = 16", {}}}},
      {"uncheckout 2007", Version::k2007,
       [this] { EXPECT_EQ(client.UncheckoutDocument(kSite, kWeb, kDir, kLeaf, 5), 0); },
       {{u"exec proc_UncheckoutDocument ?, ?, ?, ?, 5, 0, 1", {site, web, dir, leaf}}}},
      {"uncheckout 2013", Version::k2013,
       [this] { EXPECT_EQ(client.UncheckoutDocument(kSite, kWeb, kDir, kLeaf, 5), 0); },
       {{u"exec proc_UncheckoutDocument ?, ?, ?, ?, 5, 1, NULL", {site, web, dir, leaf}}}},
      {"document level 2003", Version::k2003,
       [this] { EXPECT_EQ(client.ChangeDocumentLevel(o.file(), 12), 0); },
       {{u"declare @Now datetime set @Now = GetDate() exec proc_ChangeLevelForDoc @SiteId = ?, @DirName = ?, "
         u"@LeafName = ?, @Level = 2, @NewLevel = 1, @ModerationStatus = 1, @EnableMinorVersions = 1, "
         u"@Moderated = 0, @CreateVersion = -1, @UserId = 5, @Comment = NULL, @bUpdateModified = 1, "
         u"@@DoclibRowId = 12, @@DocUIVersion = -1, @@DocFlagsOut = -1",
         {site, dir, leaf}}}},
      {"document level 2010", Version::k2010,
       [this] { EXPECT_EQ(client.ChangeDocumentLevel(o.file(), 12), 0); },
       {{u"declare @Now datetime set @Now = GetDate() exec proc_ChangeLevelForDoc @SiteId = ?, @DirName = ?, "
         u"@LeafName = ?, @Level = 2, @NewLevel = 1, @ModerationStatus = 1, @EnableMinorVersions = 1, "
         u"@Moderated = 0, @CreateVersion = -1, @UserId = 5, @Comment = NULL, @bUpdateModified = 1, "
         u"@@DoclibRowId = 12, @@DocUIVersion = -1, @@DocFlagsOut = -1, @@DocVersionOut = -1, @RequestGuid = NULL",
         {site, dir, leaf}}}},
      {"document level 2013", Version::k2013,
       [this] { EXPECT_EQ(client.ChangeDocumentLevel(o.file(), 12), 0); },
       {{u"declare @Now datetime set @Now = GetDate() exec proc_ChangeLevelForDoc @SiteId = ?, @DirName = ?, "
         u"@LeafName = ?, @Level = 2, @NewLevel = 1, @ModerationStatus = 1, @EnableMinorVersions = 1, "
         u"@Moderated = 0, @CreateVersion = -1, @UserId = 5, @Comment = NULL, @bUpdateModified = 1, "
         u"@DoclibRowId = 12, @DocUIVersion = -1, @DocFlagsOut = -1, @DocVersionOut = -1, @RequestGuid = NULL",
         {site, dir, leaf}}}},
      {"dirty dependents: the whole URL", Version::k2007,
       [this] { EXPECT_EQ(client.DirtyDependents(o.file()), 0); },
       {{u"exec proc_DirtyDependents ?, 1, ?", {site, "sites/a/Docs/F/a.txt"}}}},
      {"version delete 2003", Version::k2003,
       [this] { EXPECT_EQ(client.DeleteDocumentVersion(o.file(), kSite, kDir, kLeaf, 513), 0); },
       {{u"exec proc_DeleteDocumentVersion ?, ?, ?, 513", {site, dir, leaf}}}},
      {"version delete 2007", Version::k2007,
       [this] { EXPECT_EQ(client.DeleteDocumentVersion(o.file(), kSite, kDir, kLeaf, 513), 0); },
       {{u"exec proc_DeleteDocumentVersion ?, ?, ?, 513, 5, 4", {site, dir, leaf}}}},
      {"version delete 2010: the trailing NULL", Version::k2010,
       [this] { EXPECT_EQ(client.DeleteDocumentVersion(o.file(), kSite, kDir, kLeaf, 513), 0); },
       {{u"exec proc_DeleteDocumentVersion ?, ?, ?, 513, 5, 4, NULL", {site, dir, leaf}}}},
      // Item levels and authorship.
      {"item level", Version::k2010, [this] { EXPECT_EQ(client.ChangeListItemLevel(o.file(), 12), 0); },
       {{u"declare @Now datetime set @Now = GETDATE() exec proc_UpdateListItem @SiteId = ?, @WebId = ?, "
         u"@ListID = ?, @RowOrdinal = 0, @ItemId = 12, @UserId = 5, @TimeNow = @Now, @Level = 2, @ChangeLevel = 1, "
         u"@ReturnRowSet = 1, @NewUIVersion = 512, @Size = 10",
         {site, web, list}}}},
      {"authorship 2013", Version::k2013,
       [this] {
         // Slot 10 holds the check-in comment. It must not be empty, or the last of the four
         // statements would not be sent.
         o.strings.texts[10] = u"checked in";
         EXPECT_EQ(client.RestoreItemAuthorship(o.file()), 0);
       },
       {{u"~declare @DocId uniqueidentifier", {}},
        {u"select top 1 UIVersion from Alldocs where dirname = ? and leafname = ? and SiteId = ? and listid = ? "
         u"and DeleteTransactionId = 0x order by UIVersion desc",
         {dir, leaf, site, list}},
        {u"DECLARE @Now DATETIME DECLARE @Create DATETIME DECLARE @Mod DATETIME DECLARE @CharSet int "
         u"select @Now=CONVERT(DATETIME,'2024-3-9 17:5:59',101), @Create=CONVERT(DATETIME,'2001-2-3 4:5:6',101), "
         u"@Mod=CONVERT(DATETIME,'2002-3-4 5:6:7',101),@CharSet = 65001 IF @CharSet = 0 BEGIN SET @CharSet = null END "
         u"update AllUserData set tp_Modified = @Mod, tp_Created = @Create, tp_Author = 21, tp_Editor = 22 "
         u"where tp_ID = 12 and tp_ListId = ? and tp_SiteId = ? and tp_UIVersion = 513 and tp_DeleteTransactionId = 0x",
         {list, site}},
        {u"Update AllDocs set CheckinComment = ? where dirname = ? and leafname = ? and UIVersion = 513 "
         u"and DeleteTransactionId = 0x",
         {"checked in", dir, leaf}}}},
      {"authorship 2003: the restoring user and the row id", Version::k2003,
       [this] { EXPECT_EQ(client.RestoreItemAuthorship(o.file()), 0); },
       {{u"~select tp_ID from UserData", {}},
        {u"select top 1 UIVersion from docs where dirname = ? and leafname = ? and SiteId = ? and listid = ? "
         u"order by UIVersion desc",
         {dir, leaf, site, list}},
        {u"~DECLARE @Now DATETIME", {}}}},
      // Item and thread deletes.
      {"recycle-bin items", Version::k2010,
       [this] { EXPECT_EQ(client.DeleteRecycleBinItems(u"", kLeaf, kSite, kWeb), 0); },
       {{u"declare @deletedtransactionid varbinary(16) declare @deleteduserid int declare deleteditem cursor for "
         u"select DeleteTransactionId, DeleteUserId from RecycleBin where DirName = ? and LeafName = ? "
         u"open deleteditem fetch next from deleteditem into @deletedtransactionid, @deleteduserid "
         u"while @@FETCH_STATUS = 0 begin exec proc_DeleteRecycleBinItem ?, null, 0, @deletedtransactionid "
         u"fetch next from deleteditem into @deletedtransactionid, @deleteduserid end "
         u"close deleteditem deallocate deleteditem",
         {"", leaf, site}}}},
      {"recycled item 2007", Version::k2007,
       [this] { EXPECT_EQ(client.PurgeRecycledItem(kDir, kList, 12, kDoc), 0); },
       {{u"~select count(*) from RecycleBin", {}},
        {u"delete from AllUserData where tp_DirName = ? and tp_ListId = ? and tp_Id = 12", {dir, list}},
        {u"delete from RecycleBin where Dirname = ? and ListId = ? and ListItemId = 12", {dir, list}}}},
      {"recycled item 2010: only recycled rows", Version::k2010,
       [this] { EXPECT_EQ(client.PurgeRecycledItem(kDir, kList, 12, kDoc), 0); },
       {{u"~select count(*) from RecycleBin", {}},
        {u"delete from AllUserData where tp_DocId = ? and tp_DeleteTransactionId <> 0x", {doc}},
        {u"delete from RecycleBin where Dirname = ? and ListId = ? and ListItemId = 12", {dir, list}}}},
      {"attachments 2003", Version::k2003, [this] { EXPECT_EQ(client.DeleteItemAttachments(o.file()), 0); },
       {{u"~select tp_ID from UserData", {}},
        {u"delete from Docs where ListId = ? and (DirName = ? or (DirName = ? and LeafName = '12'))",
         {list, "sites/a/Docs/12", "sites/a/Docs"}}}},
      {"attachments of a discussion 2010", Version::k2010,
       [this] {
         // The path already ends in Attachments, so the item's folder is this path plus /12. The
         // recycle bin delete uses the path without that last part, sites/a/Lists/D.
         itemfs::SetText(o.ctx()->parentPath, u"sites/a/Lists/D/Attachments");
         o.ctx()->listTemplate = 108;
         EXPECT_EQ(client.DeleteItemAttachments(o.file()), 0);
         // Besides sending the deletes, the call has to leave this flag at 1 in the context.
         EXPECT_EQ(o.ctx()->multipleAttachments, 1u);
       },
       {{u"~select tp_ID from AllUserData", {}},
        {u"delete from RecycleBin where Dirname = ? and ListId = ? and ListItemId = 12", {"sites/a/Lists/D", list}},
        {u"delete from AllDocs where ListId = ? and (DirName = ? or (DirName = ? and LeafName = '12'))",
         {list, "sites/a/Lists/D/Attachments/12", "sites/a/Lists/D/Attachments"}}}},
      {"attachments in state 3 while restoring versions", Version::k2007,
       [this] {
         // The folder is now built from this path, not from parentPath: Lists/L becomes
         // Lists/L/Attachments, and the item's own folder Lists/L/Attachments/12.
         itemfs::SetText(o.ctx()->altParentPath, u"Lists/L");
         // Together with addAsVersion this adds the condition DeleteTransactionId <> 0x, which
         // limits the delete to rows that carry a delete transaction. The recycle bin is not
         // touched. Both fields belong to the client, so the loop has to reset them before the
         // next case.
         client.itemRestoreState = 3;
         client.addAsVersion = 1;
         EXPECT_EQ(client.DeleteItemAttachments(o.file()), 0);
       },
       {{u"~select tp_ID from AllUserData", {}},
        {u"delete from AllDocs where ListId = ? and (DirName = ? or (DirName = ? and LeafName = '12')) "
         u"and DeleteTransactionId <> 0x",
         {list, "Lists/L/Attachments/12", "Lists/L/Attachments"}}}},
      {"thread 2003: the ordering escaped", Version::k2003,
       [this] { EXPECT_EQ(client.DeleteThreadItems(kList, kDir, kLeaf, u"50%_x", kItemGuid), 0); },
       {{u"delete from UserData where tp_ListId = ? and tp_Ordering like ? escape '!'", {list, "50!%!_x%"}}}},
      {"thread 2003: an empty ordering sends nothing", Version::k2003,
       [this] { EXPECT_EQ(client.DeleteThreadItems(kList, kDir, kLeaf, u"", kItemGuid), 0); }, {}},
      {"thread 2007", Version::k2007,
       [this] { EXPECT_EQ(client.DeleteThreadItems(kList, kDir, kLeaf, u"x", kItemGuid), 0); },
       {{u"delete from AllDocs where ListId = ? and ((DirName = ? and LeafName = ?) or DirName = ?)",
         {list, dir, leaf, "sites/a/Docs/F/a.txt"}},
        {u"declare @ListId uniqueidentifier declare @ThreadIndex varbinary(512) select @ListId = tp_ListId, "
         u"@ThreadIndex = SUBSTRING(tp_ThreadIndex, 1, 22) from AllUserData where tp_GUID = ? "
         u"delete from AllUserData where tp_ListId = @ListId and SUBSTRING(tp_ThreadIndex, 1, 22) = @ThreadIndex",
         {guid}}}},
      {"thread 2010", Version::k2010,
       [this] { EXPECT_EQ(client.DeleteThreadItems(kList, kDir, kLeaf, u"x", kItemGuid), 0); },
       {{u"declare @ListId uniqueidentifier declare @ThreadIndex varbinary(512) declare @DocId uniqueidentifier "
         u"select @ListId = tp_ListId, @ThreadIndex = SUBSTRING(tp_ThreadIndex, 1, 22) "
         u"from AllUserData with (nolock, index(AllUserData_PK)) where tp_GUID = ? "
         u"declare deleteditem cursor for select tp_DocId from AllUserData "
         u"where tp_ListId = @ListId and SUBSTRING(tp_ThreadIndex, 1, 22) = @ThreadIndex "
         u"open deleteditem fetch next from deleteditem into @DocId while @@FETCH_STATUS = 0 begin "
         u"if (select count(*) from AllDocs with (nolock, index(AllDocs_ParentId)) where Id = @DocId) > 0 "
         u"delete from AllDocs where Id = @DocId fetch next from deleteditem into @DocId end "
         u"close deleteditem deallocate deleteditem",
         {guid}},
        {u"~declare @ListId uniqueidentifier declare @ThreadIndex varbinary(512) select", {}}}},
      {"leaf name 2010", Version::k2010,
       [this] {
         // Getting b.txt proves that the name was read from the document row found through the
         // item's tp_DocId.
         wstr leafName;
         EXPECT_EQ(client.GetItemLeafName(kItemGuid, leafName, kList), 0);
         EXPECT_EQ(leafName, u"b.txt");
       },
       {{u"declare @DocId uniqueidentifier select @DocId = tp_DocId from AllUserData where tp_GUID = ? "
         u"and tp_ListId = ? and tp_DeleteTransactionId = 0x select LeafName from AllDocs where Id = @DocId",
         {guid, list}}}},
      {"leaf name 2007 without a list", Version::k2007,
       [this] {
         // With an empty list the condition on tp_ListId is left out altogether and not bound as
         // an empty text. The name comes directly from the item row.
         wstr leafName;
         EXPECT_EQ(client.GetItemLeafName(kItemGuid, leafName, u""), 0);
         EXPECT_EQ(leafName, u"a.txt");
       },
       {{u"select tp_LeafName from AllUserData where tp_GUID = ? and tp_DeleteTransactionId = 0x", {guid}}}},
      {"item count 2013", Version::k2013,
       [this] { EXPECT_FALSE(client.UpdateListItemCount(o.file(), kSite, kList)); },
       {{u"exec proc_UpdateListItemCount ?, ?", {site, list}}}},
      {"item count only on 2013", Version::k2003,
       [this] { EXPECT_FALSE(client.UpdateListItemCount(o.file(), kSite, kList)); }, {}},
  };
  // Fixes the @Now of the authorship statement to '2024-3-9 17:5:59'. It has to live through the
  // whole loop; with the real clock that text would differ on each run.
  testsupport::FrozenUtcClock clock(testsupport::UtcTime(2024, 3, 9, 17, 5, 59));
  // The client is started once only; each case then swaps the script and the version with
  // Rescript.
  Start(Answers(Version::k2010));
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + VersionName(c.v));
    // Calls write to the context, for example the id and the BSN that a lookup fetched, so each
    // case begins with the standard values again.
    Fill(o);
    // The four bytes behind dae(4) and MetaInfoSize = 4 in the table.
    GiveMetaInfo("meta");
    o.ctx()->pictureHeight = 0;
    // These two fields live in the client, which all cases share, so Fill does not restore them.
    client.itemRestoreState = 1;
    client.addAsVersion = 0;
    Rescript(Answers(c.v), c.v);
    c.call();
    // The cases that call BeginBlobWrite leave their stream open. It is ended here, since the next
    // BeginBlobWrite would otherwise end it first and its events would fall into the following
    // case.
    if (client.blobStream && client.blobStream->statement) client.EndBlobStream();
    ExpectStatements(c.statements);
  }
}


// ---- streams --------------------------------------------------------------------------------

// The driver's events of the statements that ran, by name, without the
// bindings and parameter records.
std::vector<std::string> StreamEvents(const testsupport::ScriptedOdbc& odbc) {
  // Reduces the log to the calls that show the life of a statement, so that the expected lists do
  // not depend on how many parameters are bound.
  std::vector<std::string> out;
  for (const auto& e : odbc.Events()) {
    if (e.name == "exec" || e.name == "paramdata" || e.name == "put" || e.name == "moreresults" ||
        e.name == "freestmt") {
      // A run of freestmt events is kept as one, so exec, freestmt, freestmt gives exec, freestmt.
      // How many free calls a statement takes does not matter to the tests, only where they come.
      if (out.empty() || e.name != "freestmt" || out.back() != "freestmt") out.push_back(e.name);
    }
  }
  return out;
}

// Follows the ODBC protocol for data sent after execution: the execute asks for data, SQLParamData
// selects the parameter, SQLPutData is called for each piece, and a second SQLParamData completes
// the statement. Only then are further results read and the handle freed.
TEST_F(DocumentStatementsTest, AContentStreamIsExecutedFedInPiecesAndEnded) {
  SqlScript script;
  script.Statement().Match("update Docs set content").RowCount(1);
  Start(script, Version::k2003);
  // Replaces the standard 10 so that three pieces of 3 bytes fill the stream exactly.
  o.ctx()->streamSize = 9;
  ASSERT_EQ(client.BeginBlobWrite(o.file(), 0), 0);
  // Opening the stream sets the count of bytes still to come from streamSize.
  EXPECT_EQ(o.ctx()->remaining, 9u);
  EXPECT_EQ(client.NextParamData(), 0);
  for (const char* piece : {"abc", "def", "ghi"}) {
    // The length is passed by address, so each piece gets a fresh variable and does not depend on
    // what the call leaves in it.
    uint32_t n = 3;
    EXPECT_EQ(client.TransferBlobData(piece, &n), 0);
  }
  EXPECT_EQ(client.EndBlobStream(), 0);
  // The second paramdata comes from EndBlobStream, as do the two events after it; without it the
  // update would not take effect.
  EXPECT_EQ(StreamEvents(odbc), (std::vector<std::string>{"exec", "paramdata", "put", "put", "put", "paramdata",
                                                           "moreresults", "freestmt"}));
  // Each piece reaches the driver as it was handed over, neither joined nor split.
  EXPECT_EQ(odbc.Chunks(), (std::vector<std::string>{"abc", "def", "ghi"}));
}

TEST_F(DocumentStatementsTest, OpeningTheMetaInfoEndsAPendingContentStreamFirst) {
  SqlScript script;
  script.Statement().Match("update AllDocStreams set content").RowCount(1);
  script.Statement().Match("update AllDocs set metainfo").RowCount(1);
  Start(script, Version::k2007);
  // Matches the single piece "abc", so the content is complete but not yet ended when the metainfo
  // is opened.
  o.ctx()->streamSize = 3;
  GiveMetaInfo("meta");
  ASSERT_EQ(client.BeginBlobWrite(o.file(), 0), 0);
  EXPECT_EQ(client.NextParamData(), 0);
  uint32_t n = 3;
  EXPECT_EQ(client.TransferBlobData("abc", &n), 0);
  // The client has one blob stream at a time. Opening the second must therefore finish the first
  // one's statement, or the content update would be left without its completing call.
  ASSERT_EQ(client.BeginBlobWrite(o.file(), 1), 0);
  // The count now belongs to the new stream: 4 bytes of "meta", nothing carried over from the
  // content.
  EXPECT_EQ(client.blobStream->remaining, 4);
  EXPECT_EQ(StreamEvents(odbc),
            (std::vector<std::string>{"exec", "paramdata", "put", "paramdata", "moreresults", "freestmt", "exec"}))
      << "the content statement runs and is freed before the metainfo's executes";
  // The new stream needs its own SQLParamData before data may be put; the one made for the content
  // does not count.
  EXPECT_EQ(client.NextParamData(), 0);
  n = 4;
  EXPECT_EQ(client.TransferBlobData("meta", &n), 0);
  EXPECT_EQ(client.EndBlobStream(), 0);

  // A zero-length content opens with nothing to send.
  odbc.ClearLog();
  // Only the content size changes; the same client and script are used again after the log has
  // been cleared.
  o.ctx()->streamSize = 0;
  ASSERT_EQ(client.BeginBlobWrite(o.file(), 0), 0);
  EXPECT_EQ(o.ctx()->remaining, 0u);
  EXPECT_EQ(client.blobStream->remaining, 0);
  // Even with nothing to send, the parameter is still bound as one whose data follows, so the
  // caller goes through the same steps as for any other length.
  EXPECT_EQ(ParamOf(OnlyStatement(), 1)->kind, "dae");
  EXPECT_EQ(client.NextParamData(), 0);
  n = 0;
  EXPECT_EQ(client.TransferBlobData("", &n), 0);
  EXPECT_EQ(client.EndBlobStream(), 0);
}

TEST_F(DocumentStatementsTest, OnNewerTargetsTheFetchedNextBsnIsTakenUnlessMetadataIsDropped) {
  itemfs::V2BContext* v2b = itemfs::NewV2BContext();
  ASSERT_NE(v2b, nullptr);
  // The context is attached as a plain pointer and stays owned by the test, which detaches it
  // before releasing it.
  o.fsys.fsContext = v2b;
  // With 0 the BSN becomes the 7 from the lookup; with 1 the context keeps its 2.
  for (uint32_t dropped : {0u, 1u}) {
    SCOPED_TRACE(dropped);
    Start(Answers(Version::k2013), Version::k2013);
    v2b->metadataDropped = dropped;
    // Differs from the scripted 7 on purpose. With the 7 that Fill sets, both rounds would end
    // alike and show nothing.
    o.ctx()->nextBsn = 2;
    ASSERT_EQ(client.BeginBlobWrite(o.file(), 0), 0);
    client.EndBlobStream();
    // The flag decides only about the BSN. The id and the internal version checked below are
    // expected to be the same in both rounds.
    EXPECT_EQ(o.ctx()->nextBsn, dropped ? 2 : 7);
    EXPECT_EQ(itemfs::TextOf(o.ctx()->docId), kDocBare);
    EXPECT_EQ(o.ctx()->internalVersion, 3);
  }
  // Detached before the release so that the object does not keep a pointer to freed memory.
  o.fsys.fsContext = nullptr;
  itemfs::ReleaseV2BContext(v2b);
  // The second rule would let an update succeed, so the count of one statement really shows that
  // the failed lookup stopped the call.
  SqlScript failing;
  failing.Statement().Match("ETagVersion").Error("42000", 0, "failed");
  failing.Statement().RowCount(1);
  Rescript(failing, Version::k2010);
  EXPECT_EQ(client.BeginBlobWrite(o.file(), 0), status::kSqlDiagUnreadable);
  EXPECT_EQ(Executed().size(), 1u) << "no update after a failed lookup";
}

TEST_F(DocumentStatementsTest, AStreamRowIsWrittenOnceAndThenAnswersMinusOne) {
  SqlScript script;
  // Used up after one statement, so the first lookup finds 0 rows and later ones fall through to
  // the next rule with 1.
  script.Statement().Match("from DocStreams").Times(1).Result({"n:int"}).Row({0});
  script.Statement().Match("from DocStreams").Result({"n:int"}).Row({1});
  script.Statement().Match("proc_WriteStreamToSQL").RowCount(1);
  Start(script, Version::k2013);
  // The stream number 4 differs from the context's 7, which shows in the statement which of the
  // two is used.
  EXPECT_EQ(client.WriteDocStream(o.file(), 4), 0);
  // A row that exists already is reported as -1 and is not written again.
  EXPECT_EQ(client.WriteDocStream(o.file(), 4), -1);
  int writes = 0;
  for (const auto& s : Executed()) {
    if (s.text.find(u"proc_WriteStreamToSQL ?, ?, 0, 4,") != wstr::npos) ++writes;
  }
  EXPECT_EQ(writes, 1);
  // The first logged statement is the count. Its third parameter carries the number as a text, and
  // parameters are counted from 1 here.
  EXPECT_EQ(ParamOf(Executed()[0], 3)->value, u"4") << "the BSN asked for, not the context's";
}

TEST_F(DocumentStatementsTest, SetStreamsToDocumentPassesItsHundredAndThreeArguments) {
  SqlScript script;
  script.Statement().RowCount(1);
  Start(script, Version::k2013);
  EXPECT_EQ(client.SetStreamsToDocument(o.file(), 5), 0);
  LoggedStatement s = OnlyStatement();
  // The whole argument list follows this prefix in one text, so the test can take it apart and
  // check each position.
  const wstr prefix = u"exec proc_SetStreamsToDocNoTVP ";
  ASSERT_EQ(s.text.substr(0, prefix.size()), prefix);
  std::vector<std::string> args;
  const std::string rest = text::ToUtf8(s.text.substr(prefix.size()));
  // Splits at each comma and blank: "?, ?, 0" gives "?", "?" and "0". The last argument has no
  // separator after it and is taken up to the end of the text.
  for (size_t from = 0;;) {
    const size_t comma = rest.find(", ", from);
    args.push_back(rest.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 2;
  }
  // Checked first, since one argument too many or too few would shift the positions behind it and
  // hide the real difference.
  ASSERT_EQ(args.size(), 103u);
  // Positions count from 1, hence args[i - 1] below. A position that is not listed here must be
  // the literal NULL, so a value that slips by one place fails twice.
  const std::map<size_t, std::string> given = {{1, "?"}, {2, "?"}, {3, "0"},  {4, "1"},
                                               {5, "0"}, {6, "7"}, {7, "3"}, {70, "0"}, {102, "5"}};
  for (size_t i = 1; i <= args.size(); ++i) {
    auto it = given.find(i);
    EXPECT_EQ(args[i - 1], it == given.end() ? "NULL" : it->second) << "argument " << i;
  }
  // Just the site and the document are bound. The numbers and NULLs stand in the statement's text.
  ExpectTextParams(s, {kSite, kDoc});
}

TEST_F(DocumentStatementsTest, BlobsSentWholeAtExecutionAnswerTheirCompletion) {
  SqlScript script;
  // The driver reports the error only once the data has been sent, so the call must pass on the
  // result of that last step and not that of the execute.
  script.Statement().Match("proc_UpdateDocBuildDependencySet").Error("42000", 8144, "too many arguments");
  script.Statement().Match("update AllDocs set CharSet").RowCount(1);
  Start(script, Version::k2010);
  const uint8_t blob[4] = {9, 8, 7, 6};
  EXPECT_EQ(client.UpdateDocBuildDependencySet(kSite, kDir, kLeaf, 1, blob, 4), status::kSqlDiagUnreadable)
      << "the failure comes with the completing SQLParamData";
  // A null pointer with a length of 4 is refused as a bad parameter.
  EXPECT_EQ(client.UpdateDocBuildDependencySet(kSite, kDir, kLeaf, 1, nullptr, 4), status::kBadParameter);

  // The metainfo copy holds 3 bytes while 10 were announced: 3 are sent.
  Rescript(script, Version::k2010);
  // Set by hand and not through GiveMetaInfo, which would make the fill and the announced size
  // equal.
  meta = {'a', 'b', 'c'};
  o.ctx()->metaCopy = meta.data();
  o.ctx()->metaCopyFill = 3;
  // The larger of the two numbers. The smaller, 3, has to be used in the statement's text, the
  // column size and the data alike; a mismatch would store a size that does not fit the bytes.
  o.ctx()->metaInfoSize = 10;
  EXPECT_EQ(client.UpdateDocumentMetaInfo(o.file()), 0);
  LoggedStatement s = OnlyStatement();
  EXPECT_NE(s.text.find(u"MetaInfoSize = 3,"), wstr::npos);
  EXPECT_EQ(ParamOf(s, 1)->columnSize, 3);
  EXPECT_EQ(odbc.Chunks(), (std::vector<std::string>{"abc"}));
}

// ---- folders and paths --------------------------------------------------------------------

TEST_F(DocumentStatementsTest, AnExistingFolderOnlyGetsItsMetaInfoAndAFailureEndsTheSeries) {
  SqlScript script;
  AddVersionRules(script, Version::k2010);
  // A count of 1 says that the folder is there already, so neither proc_CreateDir nor the DocFlags
  // update is expected.
  script.Statement().Match("select count(*) from AllDocs").Result({"n:int"}).Row({1});
  script.Statement().RowCount(1);
  Start(script, Version::k2010);
  GiveMetaInfo("meta");
  EXPECT_EQ(client.CreateFolder(kSite, kWeb, kDir, u"F2", 1, 0, o.file(), u""), 0);
  auto all = Executed();
  // The lookup and the metainfo update. The size is asserted first because the next check reads
  // the second entry.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].text.substr(0, 22), u"update AllDocs set Cha");

  SqlScript failing;
  AddVersionRules(failing, Version::k2010);
  failing.Statement().Match("select count(*)").Result({"n:int"}).Row({0});
  // 2627 is SQL Server's error for a violated unique constraint. It has its own status, so a
  // caller can tell a duplicate from other failures.
  failing.Statement().Match("proc_CreateDir").Error("23000", 2627, "duplicate");
  failing.Statement().RowCount(1);
  Rescript(failing, Version::k2010);
  EXPECT_EQ(client.CreateFolder(kSite, kWeb, kDir, u"F2", 1, 0, o.file(), u""), status::kSqlDuplicateKey);
  // The two updates that normally follow a creation must not run, although the script would let
  // them succeed.
  EXPECT_FALSE(Executed("DocFlags"));
  EXPECT_FALSE(Executed("MetaInfo = ?"));
}

// Drives RebuildDocumentPath with scripts that say which folders exist, and reads back from the
// log which ones were created, in order.
class RebuildPathTest : public DocumentStatementsTest {
 protected:
  // A script in which the folders `present` (parent, name) exist.
  SqlScript WithFolders(const std::vector<std::pair<wstr, wstr>>& present) {
    SqlScript script;
    AddVersionRules(script, Version::k2010);
    for (const auto& [parent, name] : present) {
      // One rule for each existing folder, tied to its parent and name as second and third
      // parameter. These must stand before the general proc_FindDocs rule, whose empty answer
      // would otherwise make all folders look missing.
      script.Statement().Match("proc_FindDocs").Param(2, parent).Param(3, name).Result({"id:nvarchar"}).Row(
          {kDocBare});
    }
    script.Statement().Match("proc_FindDocs").Result({"id:nvarchar"});
    script.Statement().Match("select count(*)").Result({"n:int"}).Row({0});
    // Each folder created in a list receives this number as its item id.
    script.Statement().Match("proc_GenerateNextId").Output(1, "int", 40);
    script.Statement().RowCount(1);
    return script;
  }
  // The folders created, as "parent|name|item id".
  std::vector<std::string> Created() {
    std::vector<std::string> out;
    for (const auto& s : Executed()) {
      // Only statements that begin with the call count; a text that merely mentions the procedure
      // further on is passed over.
      if (s.text.find(u"exec proc_CreateDir") != 0) continue;
      // The item id is the one but last argument.
      const size_t last = s.text.rfind(u", ");
      // For a text ending in "NULL, 40, 1", last is the separator before the 1. Searching from the
      // character before it finds the separator in front of 40, and adding 2 skips the comma and
      // blank, which leaves "40".
      const size_t from = s.text.rfind(u", ", last - 1) + 2;
      // Parameters 2 and 3, counted from 0 here, are the parent path and the folder's name, after
      // the site and the web.
      out.push_back(text::ToUtf8(s.params[2].value) + "|" + text::ToUtf8(s.params[3].value) + "|" +
                    text::ToUtf8(s.text.substr(from, last - from)));
    }
    return out;
  }
  int32_t Rebuild(const wstr& dir) {
    itemfs::SetText(o.ctx()->parentPath, dir);
    return client.RebuildDocumentPath(o.file());
  }
};

TEST_F(RebuildPathTest, MissingLevelsAreCreatedFromTheHighestDown) {
  // No folder is present. L1 itself is not created, being the first part of the path; L2 comes
  // before L3 because a folder needs its parent to exist.
  Start(WithFolders({}), Version::k2010);
  EXPECT_EQ(Rebuild(u"L1/L2/L3"), 0);
  EXPECT_EQ(Created(), (std::vector<std::string>{"L1|L2|40", "L1/L2|L3|40"}));
  EXPECT_TRUE(Logged("Rebuilding document library/list path"));

  // Without a list the context's item id is used; a leading '/' leaves no
  // folder of an empty name.
  Rescript(WithFolders({}), Version::k2010);
  // The text NULL counts as having no list. The item id is then the 12 that Fill sets, and the 40
  // of the script is not used.
  itemfs::SetText(o.ctx()->listId, u"NULL");
  EXPECT_EQ(Rebuild(u"/A/B"), 0);
  // The path splits into an empty first part, A and B. The empty part is treated like L1 above and
  // not created, so A gets an empty parent and B the parent /A.
  EXPECT_EQ(Created(), (std::vector<std::string>{"|A|12", "/A|B|12"}));
  EXPECT_FALSE(Executed("proc_GenerateNextId"));
}

TEST_F(RebuildPathTest, NothingIsCreatedWhenOnlyTheOwnFolderOrAThumbnailFolderIsMissing) {
  struct Case {
    const char16_t* dir;
    std::vector<std::pair<wstr, wstr>> present;
    // Whether proc_FindDocs is expected at all. The empty path and the paths ending in _t or _W
    // are left before the first lookup, while the other rows ask and then find nothing to create.
    bool looksUp;
  } cases[] = {
      {u"L1/L2/L3", {{u"L1", u"L2"}}, true},
      {u"L1/L2/L3", {{u"L1/L2", u"L3"}}, true},
      {u"L1/L2/_t", {}, false},
      {u"L1/L2/_W", {}, false},
      {u"", {}, false},
  };
  Start(WithFolders({}), Version::k2010);
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.dir));
    // Replaces the script for each row, so folders present in one row do not carry over to the
    // next.
    Rescript(WithFolders(c.present), Version::k2010);
    EXPECT_EQ(Rebuild(c.dir), 0);
    EXPECT_TRUE(Created().empty());
    EXPECT_EQ(Executed("proc_FindDocs"), c.looksUp);
  }
}

TEST_F(RebuildPathTest, APathOfMoreThan255LevelsFailsWithoutAStatement) {
  Start(WithFolders({}), Version::k2010);
  wstr deep = u"L";
  // Starts with one level and adds 254, which makes 255, the highest number still accepted.
  for (int i = 1; i < 255; ++i) deep += u"/L";
  EXPECT_EQ(Rebuild(deep), 0) << "255 levels are walked";
  // The first path sent its lookups. They are cleared so that the check at the end sees only the
  // second call.
  odbc.ClearLog();
  wstr deeper = u"L";
  // 300 levels. The depth has to be checked before the walk begins, because no statement at all
  // may have been executed.
  for (int i = 1; i < 300; ++i) deeper += u"/L";
  EXPECT_EQ(Rebuild(deeper), status::kSqlDiagUnreadable);
  EXPECT_TRUE(odbc.Events("exec").empty());
}

// ---- metainfo readers -----------------------------------------------------------------------

TEST(MetaInfoReaders, ValuesEndAtTheLineEndWithinTheTextAndAbsentKeysGiveOneSpace) {
  // The key includes its type mark up to the '|', and the value runs from there to the CR LF. The
  // last entry has no line end, and the title holds an é in two UTF-8 bytes.
  const std::string meta = "vti_title:SW|Caf\xC3\xA9\r\nvti_lastheight:IX|480\r\nvti_lastwidth:IX|640\r\nvti_x:SW|";
  wstr value;
  sqlclient::ODBCClient::ReadMetaInfoValue(meta, value, u"vti_title:SW|");
  // The bytes are decoded as UTF-8: C3 A9 becomes the single character U+00E9.
  EXPECT_EQ(value, u"Caf\u00E9");
  sqlclient::ODBCClient::ReadMetaInfoValue(meta, value, u"vti_missing:SW|");
  // A missing key overwrites the earlier value with one space, so nothing is left over from the
  // call before.
  EXPECT_EQ(value, u" ");
  sqlclient::ODBCClient::ReadMetaInfoValue(meta, value, u"vti_x:SW|");
  EXPECT_EQ(value, u" ") << "no CR LF after the key";
  // The key takes 13 bytes and the title 5, so 19 bytes end just after the CR. The LF still
  // follows in memory, and a search that ignored the view's length would find it and return the
  // title.
  sqlclient::ODBCClient::ReadMetaInfoValue(std::string_view(meta.data(), 19), value, u"vti_title:SW|");
  EXPECT_EQ(value, u" ") << "the line end lies beyond the text's own bytes";

  OpenObject o;
  // Set beforehand, so the 480 in the metainfo must not replace it. The width is still taken from
  // the text, which shows that the two are handled separately.
  o.ctx()->pictureHeight = 100;
  sqlclient::ODBCClient::ReadPictureSize(meta, o.file());
  EXPECT_EQ(o.ctx()->pictureHeight, 100u) << "a set height stays";
  EXPECT_EQ(o.ctx()->pictureWidth, 640u);
}

// ---- removing a document again ----------------------------------------------------------------

class DeleteDocumentTest : public testsupport::ConnectingSqlTest {
 protected:
  DeleteDocumentTest() : ConnectingSqlTest("deletedoc") {}
};

// Runs twice with the same object, first with a lookup that finds no document and then with one
// that does. Only the second may delete.
TEST_F(DeleteDocumentTest, TheSavedServerIsUsedAndNoDocumentMeansNoDelete) {
  OpenObject o;
  itemfs::SetText(o.ctx()->parentPath, kDir);
  itemfs::SetText(o.ctx()->leafName, kLeaf);
  itemfs::SetText(o.ctx()->webId, kWeb);
  itemfs::SetText(o.ctx()->docId, kDoc);
  for (bool found : {false, true}) {
    SCOPED_TRACE(found);
    SqlScript script;
    // The rule is held by reference so that its row can be added just for the second round. This
    // has to happen before the script is handed to the driver.
    auto& lookup = script.Statement().Match("select Id, Level from AllDocs").Result({"id:nvarchar", "l:int"});
    if (found) lookup.Row({kDocBare, 1});
    script.Statement().RowCount(1);
    odbc.Use(script);
    // Gives the client a server to remember; DeleteDocumentById then opens its own connection to
    // it.
    ASSERT_EQ(client.Connect(u"sql1", u"WSS_Content", u"u", u"pw", 1), 0);
    SetVersion(Version::k2010);
    // Clears the events of the connection above, so the keys read below are those of the
    // connection that the delete makes.
    odbc.ClearLog();
    EXPECT_EQ(client.DeleteDocumentById(o.file()), 0);
    EXPECT_EQ(client.reuseSavedServer, 1) << "the flag stays set";
    auto keys = odbc.Events("connkey");
    std::map<std::string, std::string> attempt;
    // Collects the connection keys by name. If a key is sent more than once, the last value stays.
    for (const auto& k : keys) attempt[k.Field(1)] = k.Field(2);
    EXPECT_EQ(attempt["SERVER"], "sql1");
    EXPECT_EQ(attempt["Trusted_Connection"], "yes");
    std::vector<wstr> texts;
    for (const auto& s : odbc.Statements()) texts.push_back(s.text);
    if (!found) {
      EXPECT_EQ(texts.size(), 1u) << "the lookup only";
      continue;
    }
    // The lookup, then the document row, then its streams. The size is asserted first because the
    // entries are read by index.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], u"delete from Alldocs where Id = ?");
    EXPECT_EQ(texts[2], u"delete from AllDocStreams where Id = ?");
    // The id in the delete is the one that the lookup answered, without braces, and not the kDoc
    // of the context.
    EXPECT_EQ(odbc.Statements()[1].params[0].value, kDocBare);
  }
}

// ---- levels and authorship -------------------------------------------------------------------

TEST_F(DocumentStatementsTest, AMajorVersionWritesNothingAndAMinorOneItsLevelsAndAuthorship) {
  // 1024 is 2 * 512 + 0, a major version, for which nothing is left to do. 513 is 1 * 512 + 1, a
  // minor one.
  for (int latest : {1024, 513}) {
    SCOPED_TRACE(latest);
    SqlScript script;
    AddVersionRules(script, Version::k2010);
    // Both version queries answer the same number, so the decision and the later authorship update
    // work with one version.
    script.Statement().Match("Select UIVersion from docs").Result({"v:int"}).Row({latest});
    script.Statement().Match("select top 1 UIVersion").Result({"v:int"}).Row({latest});
    script.Statement().Match("select tp_ID from").Result({"id:int"}).Row({12});
    script.Statement().RowCount(1);
    Start(script, Version::k2010);
    EXPECT_EQ(client.RestoreVersionLevel(o.file()), 0);
    std::vector<std::string> written;
    for (const auto& s : Executed()) {
      const std::string t = text::ToUtf8(s.text);
      // Only writing statements are listed, each under its fragment and in the order of execution.
      // The lookups between them do not appear.
      for (const char* what : {"proc_ChangeLevelForDoc", "proc_DirtyDependents", "proc_UpdateListItem",
                               "update AllUserData set tp_Modified", "CheckinComment"}) {
        if (t.find(what) != std::string::npos) written.push_back(what);
      }
    }
    if (latest == 1024) {
      EXPECT_TRUE(written.empty());
    } else {
      // The document's level changes first, then its dependents are marked, then the item's level
      // changes. Authorship comes last.
      EXPECT_EQ(written, (std::vector<std::string>{"proc_ChangeLevelForDoc", "proc_DirtyDependents",
                                                   "proc_UpdateListItem", "update AllUserData set tp_Modified"}))
          << "an empty check-in comment sends no update";
    }
  }
}

TEST_F(DocumentStatementsTest, AuthorshipRunsEveryStatementAndKeepsTheLastFailure) {
  SqlScript script;
  // Both this lookup and the tp_Modified update fail, while the check-in comment succeeds. The
  // call must still report a failure, so a later success may not cover an earlier error.
  script.Statement().Match("select top 1 UIVersion").Error("42000", 1, "first");
  script.Statement().Match("tp_Modified").Error("42000", 2, "second");
  script.Statement().Match("CheckinComment").RowCount(1);
  // Succeeds without a row, so the item is not found, which is a different case from a failing
  // query.
  script.Statement().Match("select tp_ID").Result({"id:int"});
  Start(script, Version::k2007);
  // Not empty, so that the comment's update is due and can show that the series went on after two
  // failures.
  o.strings.texts[10] = u"c";
  EXPECT_EQ(client.RestoreItemAuthorship(o.file()), status::kSqlDiagUnreadable);
  // The blank at the end keeps the search from matching a longer number that merely begins with 0.
  EXPECT_TRUE(Executed("tp_UIVersion = 0 ")) << "the UI version stays 0 when it cannot be read";
  EXPECT_TRUE(Executed("CheckinComment"));
  EXPECT_TRUE(Executed("tp_ID = -1 ")) << "the item id stays -1 when it is not found";
}

// ---- thread deletes --------------------------------------------------------------------------

TEST_F(DocumentStatementsTest, ThreadDeletesSetTheStateToOneEvenAfterAFailure) {
  SqlScript script;
  script.Statement().Match("delete from AllDocs").Error("42000", 1, "failed");
  script.Statement().RowCount(1);
  Start(script, Version::k2007);
  // Starts at 2 so that the change to 1 can be seen.
  client.itemRestoreState = 2;
  EXPECT_EQ(client.DeleteThreadItems(kList, kDir, kLeaf, u"x", kItemGuid), status::kSqlDiagUnreadable);
  EXPECT_EQ(client.itemRestoreState, 1u);
  // The document delete and the item delete. The first one's failure is still what the call
  // returns.
  EXPECT_EQ(Executed().size(), 2u) << "the item rows are deleted after the failed document delete";
  // On 2003 an empty ordering would give the pattern '%', which matches all non-null orderings of
  // the list. Hence no statement is sent, yet the state is still set to 1.
  Rescript(script, Version::k2003);
  client.itemRestoreState = 2;
  EXPECT_EQ(client.DeleteThreadItems(kList, kDir, kLeaf, u"", kItemGuid), 0);
  EXPECT_EQ(client.itemRestoreState, 1u);
  EXPECT_TRUE(Executed().empty());
}

}  // namespace
