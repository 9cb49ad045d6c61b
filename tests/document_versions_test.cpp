// Document version resolution, adding documents and updating documents,
// through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "restoresql/document_statements.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"

namespace {

using testsupport::LoggedStatement;
using testsupport::OpenObject;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;
using Args = std::vector<std::string>;

// The ids differ from one another, so an argument bound in the wrong place shows up as a mismatch
// in the compared parameter lists.
const wstr kSite = u"{11111111-2222-3333-4444-555555555555}";
const wstr kWeb = u"{66666666-7777-8888-9999-000000000000}";
const wstr kList = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const wstr kDoc = u"{12345678-1234-1234-1234-123456789ABC}";
// The same id as kDoc without braces. The scripted lookups answer in this form, while the tests
// pass the braced form in.
const wstr kDocBare = u"12345678-1234-1234-1234-123456789ABC";
const wstr kItemGuid = u"{0F0F0F0F-1111-2222-3333-444444444444}";
const wstr kDir = u"Docs/F";
const wstr kLeaf = u"a.txt";

std::string S(const wstr& t) { return text::ToUtf8(t); }

// "exec proc a1, a2, ...": the argument lists as the Parts of the
// procedures give them, one argument an entry.
std::string Exec(const std::string& proc, const Args& args) {
  // The blank after the procedure name is added even when `proc` is empty, so Exec("", list)
  // starts with "exec" and two blanks, six characters. The test of a new version without content
  // cuts these off with substr(6) to get a bare argument list. An entry may itself hold a comma,
  // such as "?,?", and still counts as one entry.
  std::string out = "exec " + proc + " ";
  for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
  return out;
}
// The list with argument `number` (from 1) replaced.
Args With(Args args, size_t number, const std::string& value) {
  // The list is taken by value, so the shared base lists stay as they are and calls can be nested.
  // at() throws for a number past the end, and for 0 too, because the subtraction wraps around.
  args.at(number - 1) = value;
  return args;
}
// `n` must not be negative, since the cast to size_t would turn it into a huge count.
Args Repeat(const std::string& a, int n) { return Args(size_t(n), a); }
Args Cat(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The literals repeat what the fixture feeds in: @Now is the frozen clock of the golden test,
// @Create and @Mod are the `created` and `modified` values of Fill, and 65001 is its character
// set. Dates and times carry no leading zeros. The text is compared as a whole, so the blank at
// the end, which separates it from "exec", matters as well.
const std::string kDatePrologue =
    "DECLARE @Now DATETIME DECLARE @Create DATETIME DECLARE @Mod DATETIME DECLARE @CharSet int "
    "select @Now=CONVERT(DATETIME,'2024-3-9 17:5:59',101), @Create=CONVERT(DATETIME,'2001-2-3 4:5:6',101), "
    "@Mod=CONVERT(DATETIME,'2002-3-4 5:6:7',101),@CharSet = 65001 IF @CharSet = 0 BEGIN SET @CharSet = null END ";
// The update forms declare the character set alone, so their text does not depend on the clock.
// The capitals differ from the date prologue, and the comparison is exact.
const std::string kCharSetPrologue =
    "Declare @CharSet int Set @CharSet = 65001 IF @CharSet = 0 BEGIN SET @CharSet = null END ";
// The declarations go in front of `rest` and the assignments behind it, so both variables have a
// value before the exec that follows. The 2003 thumbnail cases use this form with its two
// variables too. The double blanks belong to the expected text.
std::string Placeholders2007(const std::string& rest) {
  return "DECLARE @img1 varbinary(2) DECLARE @img2 varbinary(2) " + rest +
         " set @img1 = CONVERT(varbinary(2),0x000)   set @img2 = CONVERT(varbinary(2),0x000)  ";
}
// One variable is enough here, because the 2010 and 2013 argument lists have a single content
// entry where the older ones have a pair.
std::string Placeholders2010(const std::string& rest) {
  return "DECLARE @img1 varbinary(2) " + rest + " set @img1 = CONVERT(varbinary(2),0x000)  ";
}

// Text parameters are shown by value, all others by kind and size only. With the values of Fill,
// "dae(6)" and "dae(5)" match the lengths of "Docs/F" and "a.txt", and "dae(10)" and "dae(4)"
// match the content and metainfo sizes.
std::string Shown(const testsupport::LoggedParam& p) {
  if (p.kind == "text") return S(p.value);
  return p.kind + "(" + std::to_string(p.columnSize) + ")";
}

// Both version lookups get an answer whatever `v` is: the first gives the 2003 build, the second a
// version text. Versions other than 2010 and 2013, so 2003 as well as 2007, get the text starting
// with 12.
void AddVersionRules(SqlScript& script, Version v, const std::string& build2003 = "6.0.2.6568") {
  script.Statement().Match("SystemVersion").Result({"v:nvarchar"}).Row({build2003});
  const char* text = v == Version::k2013 ? "15.0.4569.1000" : v == Version::k2010 ? "14.0.7015.1000" : "12.0.0.6421";
  script.Statement().Match("proc_GetVersion").Result({"v:nvarchar"}).Row({text});
}

class DocumentVersionsTest : public testsupport::RestoreSqlTest {
 protected:
  // The base class is set up first, because Fill writes to the client and to the open object.
  void SetUp() override {
    RestoreSqlTest::SetUp();
    Fill();
  }
  // The pointers lent to the context are cleared before anything is torn down. fileFormatMetaInfo,
  // for one, can point at the static array of a golden case, which nobody may free. fsContext is
  // detached before the context it points at is released.
  void TearDown() override {
    o.ctx()->metaCopy = nullptr;
    o.ctx()->buildDependencySet = nullptr;
    o.ctx()->fileFormatMetaInfo = nullptr;
    o.fsys.fsContext = nullptr;
    if (v2b) itemfs::ReleaseV2BContext(v2b);
    RestoreSqlTest::TearDown();
  }
  // Puts the context, the job record and the client back to one known start. The loops call it
  // again before each case, since a case leaves traces such as thumbnail = 1, an empty list id or
  // a row id of 0. The expected argument lists repeat these values, so a change here must be
  // carried over to them.
  void Fill() {
    itemfs::RestoreObjectContext* c = o.Reset(kSite, kWeb, kList, kDoc, kDir, kLeaf);
    itemfs::SetText(c->setupPath, u"Features/x.aspx");
    itemfs::SetText(c->logonAccount, u"DOM\\svc");
    // Content size 10 and metainfo size 4 turn up in the SQL text as the arguments 10 and 4, and
    // in the parameters as the sizes of the two streamed values.
    c->contentSize = 10;
    c->streamSize = 10;
    c->metaInfoSize = 4;
    c->dirty = 1;
    c->docsFlags = 16;
    c->characterSet = 65001;
    c->level = 1;
    c->restoringUserId = 5;
    c->editorId = 22;
    c->docLibRowId = 9;
    c->itemId = 9;
    c->created = {2001, 2, 3, 4, 5, 6, 1};
    c->modified = {2002, 3, 4, 5, 6, 7, 1};
    o.strings.texts[1] = kItemGuid;
    o.job = QD_JOB_RECORD{};
    // State 1 is the start in which an add writes. The tests below see 2 when an existing document
    // is to be written over or added to, and 3 when the document is skipped.
    client.itemRestoreState = 1;
    client.highestVersionCopy = 1;
    // This is the 1536 in the update argument lists. A thumbnail on 2007 is the exception and
    // sends 0 in its place.
    client.existingVersion = 1536;
    client.versionLevel = 1;
    client.listVersioning = 1;
    client.listKeepsMinorVersions = 1;
    client.overwriteInPlace = 0;
  }
  // Lookups answered, every other statement a success.
  static SqlScript Answers(Version v, const std::string& build2003 = "6.0.2.6568") {
    SqlScript script;
    AddVersionRules(script, v, build2003);
    // The generated id 40 is the row id expected in the add and ghost argument lists, unless a
    // case forces NULL, -1 or an id of its own.
    script.Statement().Match("proc_GenerateNextId").Output(1, "int", 40);
    // The numbers come back in the content updates of 2010 and 2013: 4 and 2 as entries 12 and 13,
    // and 7 as entry 46 of the 2013 list. Distinct values show which column went where.
    script.Statement().Match("ETagVersion").Result({"e:int", "m:int", "i:int", "id:nvarchar", "b:int"}).Row(
        {4, 2, 3, kDocBare, 7});
    script.Statement().Match("proc_FindDocs").Result({"id:nvarchar"}).Row({kDocBare});
    // A count of 0 means that no row exists yet. Tests that need an existing row script their own
    // answer.
    script.Statement().Match("select count(*)").Result({"n:int"}).Row({0});
    script.Statement().RowCount(1);
    return script;
  }
  // The one statement that calls `proc`.
  LoggedStatement Calling(const std::string& proc) {
    std::vector<LoggedStatement> found;
    for (const auto& s : Executed()) {
      if (S(s.text).find(proc + " ") != std::string::npos) found.push_back(s);
    }
    EXPECT_EQ(found.size(), 1u) << proc;
    return found.empty() ? LoggedStatement{} : found[0];
  }
  // An add or update can leave a statement waiting for its content. It has to be ended before the
  // next case puts other statements on the client. Without a pending stream this does nothing, so
  // it can follow any call.
  void EndStream() {
    if (client.blobStream && client.blobStream->statement) client.EndBlobStream();
  }
  // The context is made on first use and reused afterwards. The fixture owns it and TearDown
  // releases it; fsContext only borrows it.
  itemfs::V2BContext* UseV2BContext() {
    if (!v2b) v2b = itemfs::NewV2BContext();
    o.fsys.fsContext = v2b;
    return v2b;
  }

  OpenObject o;
  itemfs::V2BContext* v2b = nullptr;
};

// ---- the golden table ----------------------------------------------------------------------

struct GoldenCase {
  const char* name;
  Version v;
  std::string build2003;     // the 2003 build detection answers
  std::function<void()> call;
  std::string proc;          // the procedure of the statement checked
  std::string text;          // its whole text
  Args params;
};

TEST_F(DocumentVersionsTest, GoldenTableOfTheAddAndUpdateForms) {
  // `newId` is the first id of the GUID sequence. It can be a constant because each case restarts
  // the sequence at 1.
  const std::string site = S(kSite), web = S(kWeb), list = S(kList), dir = S(kDir), leaf = S(kLeaf),
                    newId = S(testsupport::GuidSequence::SequenceText(1));
  // U, L, C, M and D repeat the user id, level, content size, metainfo size and dirty flag of
  // Fill, and R is the id scripted for proc_GenerateNextId.
  const std::string U = "5", L = "1", V = "1", R = "40", C = "10", M = "4", D = "1", F = "320";
  // proc_AddDocument by version, as its Part lists the arguments.
  const Args add2003 = {"?", "?", U, "?", "?", "?", "?", R, "?,?", C, M, D, "16", "@Create", "@Now", "0", "1", "1",
                        "1", "0", "@CharSet", "1", "NULL", "NULL", "NULL", "@Create", "0"};
  // On 2003 the build decides about these two extra arguments. For adds, 6.0.2.5529 and 6.0.2.5530
  // go without them and 6.0.2.5531 has them. For updates the step lies elsewhere: 6.0.2.6567 goes
  // without and 6.0.2.6568 has them.
  const Args add2003Pair = Cat({add2003, {"4096", "0"}});
  const Args add2007 = {"?", "?", U, U, "?", "?", L, V, "?", "?", R, "?,?", C, M, "0", D, F, "@Create", "@Now",
                        "0", "2097154", "1", "1", "0", "@CharSet", "NULL", "0", "NULL", "NULL", "NULL", "NULL",
                        "NULL", "@Create", "0", "4096", "0"};
  // Entry 13 is NULL where the older lists carry the content pair: the content is not a parameter
  // of the add but follows in a statement of its own.
  const Args add2010 = {"?",    "?", U,   U,      "?",       "?",        L,   V,    "?",      "?",   R,
                        "1",    "NULL", C, M,     "NULL",    "0",        "0", "0",  D,        F,     "@Create",
                        "@Now", "0", "2097154", "1",  "1", "0", "@CharSet", "NULL", "0",  "0",      "0",
                        "NULL", "0", "0", "NULL", "@Create", "0",      "0", "NULL", "NULL"};
  const Args add2013 = {"?",    "?",  U,   U,         U,     "?",   "?",        L,      V,   "?",  "?",
                        R,      "1",  "NULL", C,       M,     "NULL", "0",       "0",    "0", D,    F,
                        "@Create", "@Now", "0", "2097154", "1", "1",  "0",       "@CharSet", "NULL", "0", "0",
                        "0",    "NULL", "NULL", "0",   "0",   "NULL", "@Create", "0",    "0", "0",  "0",
                        "NULL", "NULL"};
  // Used for 2007 as well. The order follows the question marks: site, web, directory, leaf, new
  // id, list, then content and metainfo.
  const Args addParams2003 = {site, web, "dae(6)", "dae(5)", newId, list, "dae(10)", "dae(4)"};
  // On 2010 and 2013 the directory and leaf are plain text parameters, so their values can be
  // compared and not just their sizes.
  const Args addParams2010 = {site, web, dir, leaf, newId, list};
  // proc_UpdateDocument with new content.
  const std::string Ver = "1536", CV = "1", Mi = "1";
  const Args upd2003 = {"?", "?", "?", "?", "?,?", C, M, D, Ver, "16", "NULL", "0", "0", CV, U, "0", "1026", "1",
                        "@CharSet", "0", "NULL", "NULL", "NULL", "NULL", "0", "0", "0", "0"};
  const Args upd2007 = Cat({{"?", "?", "?", "?", "?,?", C, M, "0", Ver, "16", "NULL", "NULL", "0", "0", CV, Mi, U,
                             "0", "2097154", "1", "@CharSet", "NULL", "1", "0", "NULL", "0", "0", "0"},
                            Repeat("NULL", 8), {L}, Repeat("NULL", 4), {"4096", "NULL"}});
  // Shared by 2010 and 2013, whose lists differ only after this part. Entries 12 and 13, here 4
  // and 2, are the first two numbers of the scripted ETagVersion row.
  const Args updHead2010 = {"?",    "?",    "?",    "?",    "1",    "NULL", C,   M,      "NULL", "0",
                            "0",    "4",    "2",    "16",   "NULL", "NULL", "0", "0",    CV,     Mi,
                            U,      "0",    "2097154", "1", "@CharSet", "NULL", "1", "0", "NULL", "0",
                            "0",    "NULL", "NULL", "0",    "0",    "NULL"};
  const Args upd2010 = Cat({updHead2010, {"0", "0", "0", "0", "0", "NULL", "0", "NULL", L}, Repeat("NULL", 6)});
  const Args upd2013 = Cat({updHead2010, {"NULL", "0", "0", "0", "0", "0", "NULL", "NULL", "0", "7", "0", "0", "NULL",
                                          L},
                            Repeat("NULL", 6)});
  // proc_UpdateDocument without new content.
  const Args row2003 = {"?", "?", "?", "?", "NULL", "?", C, M, D, "1", "16", "NULL", "0", "0", "0", U, "0", "1026",
                        "1", "@CharSet", "0", "NULL", "NULL", "NULL", "NULL", "0", "0", "0", "0"};
  const Args row2007 = Cat({{"?", "?", "?", "?", "NULL", "?", C, M, D, Ver, "16", "NULL", "NULL", "0", "0", CV, Mi, U,
                             "0", "2097154", "1", "@CharSet", "NULL", "1", "0", "N''", "0", "0", "0"},
                            Repeat("NULL", 8), {L}, Repeat("NULL", 4), {"4096", "NULL"}});
  // The row update of 2010 and 2013 reads the context's numbers: 0 here.
  const Args row2010 = With(With(upd2010, 12, "0"), 13, "0");
  const Args row2013 = With(With(With(upd2013, 12, "0"), 13, "0"), 46, "0");
  // proc_AddGhostDocument.
  const Args ghost2003 = {"?", "?", "?", "?", "?", C, "16", "0", "22", "0", "?", "?", "40", "0", "NULL"};
  const Args ghost2007 = {"?", "?", "?", "?", "?", L, V, "0", C, F, "0", "0", "22", "0", "0", "?", "?", "?", R,
                          "0", "NULL"};
  const Args ghost2010 = {"?", "?", "?", "?", "?", L, V, "0", C, F, "0", "0", "22", "0", "0", "0", "?", "?", "?",
                          R, "0", "0", "NULL", "NULL"};
  const Args ghost2013 = {"?", "?", "?", "?", "?", L, V, "0", C, F, "0", "0", "22", "22", "0", "0", "0", "?", "?",
                          "?", R, "0", "0", "NULL", "NULL"};
  const Args ghostParams = {site, web, newId, dir, leaf, "Features/x.aspx", "DOM\\svc", list};

  // The lambdas run inside the loop, after Fill and Rescript, so what they change on the context
  // applies to a fresh state and to their own case only.
  auto add = [this] { EXPECT_EQ(client.AddDocument(o.file(), 0), 0); };
  auto thumbnailAdd = [this] {
    o.ctx()->thumbnail = 1;
    EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
  };
  auto update = [this] { EXPECT_EQ(client.UpdateDocumentContent(o.file()), 0); };
  auto row = [this] { EXPECT_EQ(client.UpdateDocumentRow(o.file()), 0); };
  auto ghost = [this] { EXPECT_EQ(client.AddEmptyDocument(o.file()), 0); };
  // The prologue is nested inside the placeholders: declarations, then dates and character set,
  // then the assignments, and after them the exec.
  const std::string thumb2003 = Placeholders2007(kDatePrologue);
  const std::vector<GoldenCase> cases = {
      {"2003 6.0.2.5530: 28", Version::k2003, "6.0.2.5530", add, "proc_AddDocument",
       kDatePrologue + Exec("proc_AddDocument", add2003), addParams2003},
      {"2003 6.0.2.5529: 28", Version::k2003, "6.0.2.5529", add, "proc_AddDocument",
       kDatePrologue + Exec("proc_AddDocument", add2003), addParams2003},
      {"2003 6.0.2.5531: 30", Version::k2003, "6.0.2.5531", add, "proc_AddDocument",
       kDatePrologue + Exec("proc_AddDocument", add2003Pair), addParams2003},
      {"2003 thumbnail 6.0.2.5530: 29", Version::k2003, "6.0.2.5530", thumbnailAdd, "proc_AddDocument",
       thumb2003 + Exec("proc_AddDocument", With(With(add2003, 8, "-1"), 9, "@img1,@img2")),
       {site, web, "dae(6)", "dae(5)", newId, list}},
      {"2003 thumbnail 6.0.2.5531: 32", Version::k2003, "6.0.2.5531", thumbnailAdd, "proc_AddDocument",
       thumb2003 + Exec("proc_AddDocument", With(With(add2003Pair, 8, "-1"), 9, "@img1,@img2")),
       {site, web, "dae(6)", "dae(5)", newId, list}},
      {"2003 without a list: 31", Version::k2003, "6.0.2.6568",
       [this] {
         // Without a list, the list argument becomes NULL and its parameter disappears, so the two
         // content parameters move up. The item id is set by hand here, and 40 keeps the row id
         // entry the same as in the base list.
         itemfs::SetText(o.ctx()->listId, u"");
         o.ctx()->newItemId = 40;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument", kDatePrologue + Exec("proc_AddDocument", With(add2003Pair, 7, "NULL")),
       {site, web, "dae(6)", "dae(5)", newId, "dae(10)", "dae(4)"}},
      {"2007: 33", Version::k2007, "", add, "proc_AddDocument", kDatePrologue + Exec("proc_AddDocument", add2007),
       addParams2003},
      {"2007 row id 0: 34", Version::k2007, "",
       [this] {
         // A row id of 0 in the context is sent as NULL, although the script would hand out 40.
         // The rest of the statement and the parameters are as in the plain 2007 add.
         o.ctx()->docLibRowId = 0;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument", kDatePrologue + Exec("proc_AddDocument", With(add2007, 11, "NULL")), addParams2003},
      {"2007 without a list: 38", Version::k2007, "",
       [this] {
         itemfs::SetText(o.ctx()->listId, u"");
         o.ctx()->newItemId = 40;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument", kDatePrologue + Exec("proc_AddDocument", With(add2007, 10, "NULL")),
       {site, web, "dae(6)", "dae(5)", newId, "dae(10)", "dae(4)"}},
      {"2007 thumbnail: 40", Version::k2007, "", thumbnailAdd, "proc_AddDocument",
       Placeholders2007(kDatePrologue) +
           Exec("proc_AddDocument", With(With(add2007, 11, "-1"), 12, "@img1,@img2")),
       {site, web, "dae(6)", "dae(5)", newId, list}},
      {"2007 attachment: 139", Version::k2007, "",
       [this] {
         // An attachment changes three entries: the row id becomes NULL, -2 stands where @CharSet
         // was, and entry 17 drops from 320 to 16.
         o.ctx()->hasAttachment = 1;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument",
       kDatePrologue + Exec("proc_AddDocument", With(With(With(add2007, 11, "NULL"), 25, "-2"), 17, "16")),
       addParams2003},
      {"2007 as a version: 33 with the item id", Version::k2007, "",
       [this] {
         // Added as a version, the document keeps its own id where a plain add makes a new one,
         // and takes the row id 41 from the context. The content pair is the literal "null,null",
         // so no content parameters are bound, and the text "note" fills entry 32, which is NULL
         // otherwise.
         o.ctx()->newItemId = 41;
         o.strings.texts[10] = u"note";
         EXPECT_EQ(client.AddDocument(o.file(), 1), 0);
       },
       "proc_AddDocument",
       kDatePrologue + Exec("proc_AddDocument",
                            With(With(With(With(add2007, 11, "41"), 12, "null,null"), 17, "16"), 32, "?")),
       {site, web, "dae(6)", "dae(5)", S(kDoc), list, "note"}},
      {"2010: 35", Version::k2010, "", add, "proc_AddDocument", kDatePrologue + Exec("proc_AddDocument", add2010),
       addParams2010},
      {"2010 row id 0: 37", Version::k2010, "",
       [this] {
         o.ctx()->docLibRowId = 0;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument", kDatePrologue + Exec("proc_AddDocument", With(add2010, 11, "NULL")), addParams2010},
      {"2010 without a list: 39", Version::k2010, "",
       [this] {
         // On 2010 a missing list also turns entry 12 from 1 to 0, which the 2007 form has no
         // counterpart for.
         itemfs::SetText(o.ctx()->listId, u"");
         o.ctx()->newItemId = 40;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument",
       kDatePrologue + Exec("proc_AddDocument", With(With(add2010, 10, "NULL"), 12, "0")),
       {site, web, dir, leaf, newId}},
      {"2010 thumbnail: 41", Version::k2010, "", thumbnailAdd, "proc_AddDocument",
       Placeholders2010(kDatePrologue) +
           Exec("proc_AddDocument", With(With(add2010, 11, "-1"), 13, "@img1")),
       addParams2010},
      {"2010 attachment with file-format metainfo: 140", Version::k2010, "",
       [this] {
         o.ctx()->multipleAttachments = 1;
         o.ctx()->newItemId = 40;
         // Static, because the context keeps the bare pointer after this lambda returns. The
         // length 3 appears twice in the result: as entry 17, and as the size of the extra binary
         // parameter. The expected directory is "Docs/40", so the last part of "Docs/F" has given
         // way to the item id.
         static uint8_t format[3] = {1, 2, 3};
         o.ctx()->fileFormatMetaInfo = format;
         o.ctx()->fileFormatMetaInfoLength = 3;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument",
       kDatePrologue + Exec("proc_AddDocument", With(With(With(With(With(add2010, 11, "NULL"), 16, "?"), 17, "3"),
                                                         29, "-2"),
                                                    21, "16")),
       {site, web, "Docs/40", leaf, newId, list, "binary(3)"}},
      {"2013: 36", Version::k2013, "", add, "proc_AddDocument", kDatePrologue + Exec("proc_AddDocument", add2013),
       addParams2010},
      {"2013 thumbnail: 42", Version::k2013, "", thumbnailAdd, "proc_AddDocument",
       Placeholders2010(kDatePrologue) +
           Exec("proc_AddDocument", With(With(add2013, 12, "-1"), 14, "@img1")),
       addParams2010},
      {"2013 attachment: 141", Version::k2013, "",
       [this] {
         o.ctx()->hasAttachment = 1;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument",
       kDatePrologue + Exec("proc_AddDocument", With(With(With(add2013, 12, "NULL"), 30, "-2"), 22, "16")),
       addParams2010},
      {"2013 row id 0: 37 as on 2010", Version::k2013, "",
       [this] {
         // With a row id of 0 the 2013 client falls back to the 2010 argument list, and the
         // expected text is therefore built from add2010 and not from add2013.
         o.ctx()->docLibRowId = 0;
         EXPECT_EQ(client.AddDocument(o.file(), 0), 0);
       },
       "proc_AddDocument", kDatePrologue + Exec("proc_AddDocument", With(add2010, 11, "NULL")), addParams2010},
      // Updates with new content.
      {"update 2003 6.0.2.6568: 54", Version::k2003, "6.0.2.6568", update, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", Cat({upd2003, {"4096", "0"}})),
       {site, web, "dae(6)", "dae(5)", "dae(10)", "dae(4)"}},
      {"update 2003 6.0.2.6567: 55", Version::k2003, "6.0.2.6567", update, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", upd2003), {site, web, "dae(6)", "dae(5)", "dae(10)", "dae(4)"}},
      {"update 2007: 56", Version::k2007, "", update, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", upd2007), {site, web, "dae(6)", "dae(5)", "dae(10)", "dae(4)"}},
      {"update 2010: 57", Version::k2010, "", update, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", upd2010), {site, web, dir, leaf}},
      {"update 2013: 58", Version::k2013, "", update, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", upd2013), {site, web, dir, leaf}},
      // Updates without new content.
      {"row 2003 6.0.2.6568: 107", Version::k2003, "6.0.2.6568", row, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", Cat({row2003, {"4096", "0"}})),
       {site, web, dir, leaf, "dae(4)"}},
      {"row 2003 6.0.2.6567: 108", Version::k2003, "6.0.2.6567", row, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", row2003), {site, web, dir, leaf, "dae(4)"}},
      {"row 2007: 109", Version::k2007, "", row, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", row2007), {site, web, dir, leaf, "dae(4)"}},
      {"row 2010: 110", Version::k2010, "", row, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", row2010), {site, web, dir, leaf}},
      {"row 2013: 111", Version::k2013, "", row, "proc_UpdateDocument",
       kCharSetPrologue + Exec("proc_UpdateDocument", row2013), {site, web, dir, leaf}},
      // Ghost documents.
      {"ghost 2003: 103", Version::k2003, "6.0.2.6568", ghost, "proc_AddGhostDocument",
       kDatePrologue + Exec("proc_AddGhostDocument", ghost2003),
       {site, web, S(kDoc), dir, leaf, "Features/x.aspx", list}},
      {"ghost 2007: 104", Version::k2007, "", ghost, "proc_AddGhostDocument",
       kDatePrologue + Exec("proc_AddGhostDocument", ghost2007), ghostParams},
      {"ghost 2010: 105", Version::k2010, "", ghost, "proc_AddGhostDocument",
       kDatePrologue + Exec("proc_AddGhostDocument", ghost2010), ghostParams},
      {"ghost 2013: 106", Version::k2013, "", ghost, "proc_AddGhostDocument",
       kDatePrologue + Exec("proc_AddGhostDocument", ghost2013), ghostParams},
      {"ghost with the list id null", Version::k2010, "",
       [this] {
         // The text "null" counts as no list at all. Both the list and the row id are sent as
         // NULL, no list parameter is bound, and no id is fetched from the server.
         itemfs::SetText(o.ctx()->listId, u"null");
         o.ctx()->docLibRowId = 0;
         EXPECT_EQ(client.AddEmptyDocument(o.file()), 0);
         EXPECT_FALSE(Executed("proc_GenerateNextId"));
       },
       "proc_AddGhostDocument",
       kDatePrologue + Exec("proc_AddGhostDocument", With(With(ghost2010, 19, "NULL"), 20, "NULL")),
       {site, web, newId, dir, leaf, "Features/x.aspx", "DOM\\svc"}},
  };
  // Must be alive for the whole loop, since @Now in the date prologue is taken from it: 2024-3-9
  // 17:5:59.
  testsupport::FrozenUtcClock clock(testsupport::UtcTime(2024, 3, 9, 17, 5, 59));
  Start(Answers(Version::k2010));
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the first id handed out is `newId` every time, however many ids
    // the case before has used.
    testsupport::GuidSequence guids(1);
    Fill();
    // The script and the version are exchanged on the running client. An empty build stands for
    // 6.0.2.6568, since passing the empty text on would replace the default argument.
    Rescript(Answers(c.v, c.build2003.empty() ? "6.0.2.6568" : c.build2003), c.v);
    // Keeps the client's own version text in line with the build that the script answers, because
    // the 2003 forms depend on the build number.
    if (c.v == Version::k2003) {
      text::CopyTo(client.versionText, sqlclient::kVersionChars, text::FromUtf8(c.build2003));
    }
    c.call();
    EndStream();
    LoggedStatement s = Calling(c.proc);
    EXPECT_EQ(S(s.text), c.text);
    Args params;
    // Text must be bound as wide characters on every version, so the type is checked here apart
    // from the value.
    for (const auto& p : s.params) {
      params.push_back(Shown(p));
      if (p.kind == "text") {
        EXPECT_EQ(p.sqlType, SQL_WCHAR);
      }
    }
    EXPECT_EQ(params, c.params);
  }
}


// ---- content sizes and streams ------------------------------------------------------------

TEST_F(DocumentVersionsTest, ContentUpToTheLimitGoesInlineOn2007AndIsStreamedAfterwardsOtherwise) {
  // 50000000 is the last size that still counts as small. Above it, both versions switch to
  // declared placeholders. At or below it, 2007 binds the content inside the add, while 2010 sends
  // NULL and streams the content afterwards anyway.
  struct Case {
    Version v;
    uint32_t size;
    const char* placeholder;  // in the argument list
    bool prologue;            // the placeholder declarations
    bool streamedAfter;       // a content stream follows the add
  } cases[] = {
      {Version::k2007, 50000000, ", ?,?, 50000000, ", false, false},
      {Version::k2007, 50000001, ", @img1,@img2, 50000001, ", true, true},
      {Version::k2010, 50000000, ", NULL, 50000000, ", false, true},
      {Version::k2010, 50000001, ", @img1, 50000001, ", true, true},
  };
  Start(Answers(Version::k2010));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.v)) + " " + std::to_string(c.size));
    Fill();
    // Only the sizes are set. No buffer of that length is needed, because the test looks at the
    // statements and at the amount still to come, and sends no content.
    o.ctx()->contentSize = o.ctx()->streamSize = c.size;
    Rescript(Answers(c.v), c.v);
    ASSERT_EQ(client.AddDocument(o.file(), 0), 0);
    const std::string text = S(Calling("proc_AddDocument").text);
    EXPECT_NE(text.find(c.placeholder), std::string::npos) << text;
    EXPECT_EQ(text.find("DECLARE @img1") != std::string::npos, c.prologue);
    EXPECT_EQ(Executed("set content = ?"), c.streamedAfter);
    // Fatal, because the next check reads through the pointer.
    ASSERT_NE(client.blobStream, nullptr);
    // For 2007 at the limit this is 50000000 + 4 = 50000004, since the metainfo waits in the same
    // statement. In the other rows it is the content size alone.
    EXPECT_EQ(client.blobStream->remaining, int64_t(c.size) + (c.streamedAfter ? 0 : 4))
        << "the pending stream: the content, with the metainfo when both go inline";
    EndStream();
  }
}

TEST_F(DocumentVersionsTest, AThumbnailOn2007IsUpdatedWithPlaceholdersAndVersionZero) {
  Start(Answers(Version::k2007), Version::k2007);
  o.ctx()->thumbnail = 1;
  ASSERT_EQ(client.UpdateDocumentContent(o.file()), 0);
  const LoggedStatement s = Calling("proc_UpdateDocument");
  const std::string text = S(s.text);
  // The plain 2007 update has 1536, 1 and 1 where this one has 0 after the metainfo's own 0 and in
  // the two places before the user id 5.
  EXPECT_NE(text.find("exec proc_UpdateDocument ?, ?, ?, ?, @img1,@img2, 10, 4, 0, 0, 16, NULL, NULL, 0, 0, 0, 0, 5,"),
            std::string::npos)
      << text;
  // The plain 2007 update has six: these four, then the content and the metainfo.
  EXPECT_EQ(s.params.size(), 4u) << "no content parameters";
  EXPECT_TRUE(Executed("update AllDocStreams set content = ?"));
  EndStream();
}

TEST_F(DocumentVersionsTest, ADocumentAddedOn2010IsStreamedInTheDriversOrder) {
  SqlScript script = Answers(Version::k2010);
  // Makes the scripted driver keep a hash for each piece it receives, which the last check
  // compares.
  script.HashChunks();
  Start(script);
  // The total of the three pieces below: 3 + 4 + 2 = 9.
  o.ctx()->streamSize = 9;
  ASSERT_EQ(client.AddDocument(o.file(), 0), 0);
  // The driver has to ask for the parameter before the first piece can be put. This call is the
  // first "paramdata" in the expected order; the second comes after the last piece.
  ASSERT_EQ(client.NextParamData(), 0);
  const std::string pieces[] = {"abc", "defg", "hi"};
  for (const std::string& piece : pieces) {
    // The length is passed by address, so each piece gets a variable of its own.
    uint32_t n = uint32_t(piece.size());
    ASSERT_EQ(client.TransferBlobData(piece.data(), &n), 0);
  }
  ASSERT_EQ(client.EndBlobStream(), 0);
  std::vector<std::string> order;
  bool added = false;
  for (const auto& e : odbc.Events()) {
    // Events before the add, such as version detection and id lookups, are left out, so the
    // expected order does not depend on how many there are.
    if (e.name == "exec" && e.Field(1).find("proc_AddDocument") != std::string::npos) added = true;
    if (!added) continue;
    if (e.name == "exec") order.push_back(e.Field(1).find("proc_AddDocument") != std::string::npos ? "add" : "exec");
    if (e.name == "paramdata" || e.name == "put" || e.name == "moreresults") order.push_back(e.name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"add", "exec", "exec", "paramdata", "put", "put", "put", "paramdata",
                                             "moreresults"}))
      << "the add, the version lookup, the content update, then its pieces";
  std::vector<std::string> hashes;
  // One hash for each piece, in order: joining, splitting or swapping pieces on the way to the
  // driver would change the list even if the total bytes were the same.
  for (const std::string& piece : pieces) hashes.push_back(testsupport::ChunkHash(piece.data(), piece.size()));
  EXPECT_EQ(odbc.Chunks(), hashes);
}

// ---- key violations, lists without id, stream rows -------------------------------------------

TEST_F(DocumentVersionsTest, ASecondAddOfTheSameDocumentIsAKeyViolationAndSkipsIt) {
  SqlScript script;
  AddVersionRules(script, Version::k2010);
  // Good for one add only. The next add falls through to the error rule below, which plays the
  // server's answer to a duplicate key: SQLSTATE 23000 with native error 2627.
  script.Statement().Match("proc_AddDocument").Times(1).RowCount(1);
  script.Statement().Match("proc_AddDocument").Error("23000", 2627, "Violation of PRIMARY KEY constraint");
  script.Statement().Match("proc_GenerateNextId").Output(1, "int", 40);
  script.Statement().Match("proc_FindDocs").Result({"id:nvarchar"}).Row({kDocBare});
  script.Statement().Match("select").Result({"n:int"});
  script.Statement().RowCount(1);
  Start(script);
  ASSERT_EQ(client.AddDocument(o.file(), 0), 0);
  EndStream();
  // Put back to 1 so that the second add really reaches the server. Its key violation returns the
  // duplicate status and moves the state to 3.
  client.itemRestoreState = 1;
  EXPECT_EQ(client.AddDocument(o.file(), 0), status::kSqlDuplicateKey);
  EXPECT_EQ(client.itemRestoreState, 3u);
  EXPECT_TRUE(Logged("KEY_CONSTRANT - Adding document: Docs/F/a.txt"));
  EXPECT_TRUE(Logged("Error - Adding document: Docs/F/a.txt"));
  // Had this add reached the server, it would have met the error rule again, so the result 0 shows
  // that it was skipped.
  EXPECT_EQ(client.AddDocument(o.file(), 0), 0) << "state 3 writes nothing";
}

TEST_F(DocumentVersionsTest, AStreamRowThatExistsStillAttachesTheStreamsOn2013) {
  SqlScript script = Answers(Version::k2013);
  SqlScript withRow;
  AddVersionRules(withRow, Version::k2013);
  withRow.Statement().Match("ETagVersion").Result({"e:int", "m:int", "i:int", "id:nvarchar", "b:int"}).Row(
      {4, 2, 3, kDocBare, 7});
  // A count of 1 says that the stream row is already there. The client then leaves out the write
  // of the stream, but still has to attach the streams to the document and set NextBSN.
  withRow.Statement().Match("from DocStreams").Result({"n:int"}).Row({1});
  withRow.Statement().RowCount(1);
  Start(withRow, Version::k2013);
  // Differs from the content size 10 of Fill, so the check for 12 below shows that the total size
  // has replaced it.
  o.ctx()->streamTotalSize = 12;
  EXPECT_EQ(client.UpdateDocumentWithStreams(o.file()), 0);
  EXPECT_FALSE(Executed("proc_WriteStreamToSQL"));
  EXPECT_TRUE(Executed("proc_SetStreamsToDocNoTVP"));
  EXPECT_TRUE(Executed("update AllDocs set NextBSN"));
  EXPECT_EQ(o.ctx()->contentSize, 12u);
  EndStream();
}

TEST_F(DocumentVersionsTest, SeveralAttachmentsDropOldStreamsOnlyWhenNoDocumentOwnsThem) {
  for (int owners : {0, 1}) {
    SCOPED_TRACE(owners);
    SqlScript script;
    AddVersionRules(script, Version::k2010);
    // The number of documents that still use the old id. With 0 the old streams belong to nobody
    // and are deleted; with 1 they must stay, because another document would lose its content.
    script.Statement().Match("select count(*) from AllDocs where Id = ?").Result({"n:int"}).Row({owners});
    script.Statement().Match("proc_FindDocs").Result({"id:nvarchar"}).Row({kDocBare});
    // A result without rows, so the add also has to cope with no version information being found.
    script.Statement().Match("ETagVersion").Result({"e:int"});
    script.Statement().RowCount(1);
    Start(script);
    Fill();
    o.ctx()->multipleAttachments = 1;
    o.ctx()->newItemId = 40;
    ASSERT_EQ(client.AddDocument(o.file(), 0), 0);
    int counts = 0;
    for (const auto& st : Executed()) {
      // The whole text is compared, so other count queries are not included. The lookup must
      // happen exactly once.
      if (st.text != u"select count(*) from AllDocs where Id = ?") continue;
      ++counts;
      ExpectTextParams(st, {kDoc});  // the backup's id, before a new one replaces it
    }
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(Executed("delete from AllDocStreams where Id = ?"), owners == 0);
    // The attachment directory is built from the item id 40 in place of the last part of "Docs/F".
    EXPECT_EQ(itemfs::TextOf(o.ctx()->parentPath), u"Docs/40");
    EndStream();
  }
}

// ---- version resolution -------------------------------------------------------------------

struct VersionRow {
  const char* kind;
  int ui, level, version;
};

class ResolveTest : public DocumentVersionsTest {
 protected:
  // No rows stand for a document that is not on the target. The script itself does not follow the
  // version under test: the caller gives that to Start or Rescript.
  SqlScript WithVersions(const std::vector<VersionRow>& rows) {
    SqlScript script;
    AddVersionRules(script, Version::k2013);
    // The rows are added through this reference before the next rule is made. The rule must also
    // come before the one without a Match at the end, which would answer with a bare row count.
    auto& q = script.Statement().Match("select 'V'").Result(
        {"k:nvarchar", "ui:int", "lvl:int", "ver:int", "id:nvarchar"});
    for (const VersionRow& r : rows) q.Row({r.kind, r.ui, r.level, r.version, kDocBare});
    // The host header and leaf name lookups succeed without finding anything.
    script.Statement().Match("HostHeader").Result({"h:nvarchar"});
    script.Statement().Match("select LeafName").Result({"l:nvarchar"});
    script.Statement().RowCount(1);
    return script;
  }
  // Uses the fixture's document and site. `ui` is the backed-up version, and 0 is returned on
  // success even when the outcome is to skip the document; the outcome itself is read from
  // itemRestoreState.
  int32_t Resolve(int32_t ui, bool keeps, bool follows, wstr dir = kDir, wstr leaf = kLeaf) {
    return client.ResolveDocumentVersions(o.file(), kSite, dir, leaf, ui, keeps, follows, u"");
  }
};

TEST_F(ResolveTest, TheDecisionTable) {
  // The target holds 1024 as an older version and 1536 as the highest, with internal number 7.
  // Restoring 1024 then gives state 2 and writes version 7 under both options. Option 1 also
  // deletes the stored 1024 and remembers it as the version to replace; option 2 leaves it alone.
  const std::vector<VersionRow> upTo1536 = {{"V", 1024, 1, 5}, {"C", 1536, 1, 7}};
  struct Case {
    const char* name;
    Version v;
    std::vector<VersionRow> rows;
    int32_t ui;
    bool keeps, follows;
    uint32_t versionOption, overwrite;
    uint32_t state, versionToWrite;
    int32_t replaced;        // restored major version, -1 untouched
    bool deletesVersion;
  } cases[] = {
      {"absent", Version::k2010, {}, 512, true, false, 0, 0, 1, 0, -1, false},
      {"same version in a versioned list", Version::k2010, {{"C", 1024, 1, 7}}, 1024, true, false, 0, 0, 3, 1024, -1,
       false},
      {"1024 below 1536, option 1", Version::k2010, upTo1536, 1024, true, true,
       sqlclient::docstatements::kDocVersionOptionAddAsVersion, 0, 2, 7, 1024, true},
      {"1024 below 1536, option 2", Version::k2010, upTo1536, 1024, true, true,
       sqlclient::docstatements::kDocVersionOptionReplaceInPlace, 0, 2, 7, -1, false},
      {"unversioned, no overwrite", Version::k2007, {{"C", 512, 1, 3}}, 512, false, false, 0, 0, 3, 0, -1, false},
      {"unversioned, overwrite", Version::k2007, {{"C", 512, 1, 3}}, 512, false, false, 0, 1, 2, 3, -1, false},
  };
  Start(WithVersions({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the job fields are set, because it replaces the whole job record.
    Fill();
    o.job.versionMode = c.versionOption;
    o.job.overwrite = c.overwrite;
    // Fill does not touch this field, so the marker for "untouched" is set by hand. Otherwise the
    // 1024 of one case would show up in the next.
    client.uiVersionToReplace = -1;
    Rescript(WithVersions(c.rows), c.v);
    EXPECT_EQ(Resolve(c.ui, c.keeps, c.follows), 0);
    EXPECT_EQ(client.itemRestoreState, c.state);
    EXPECT_EQ(client.existingVersion, c.versionToWrite);
    EXPECT_EQ(client.uiVersionToReplace, c.replaced);
    // The text includes the version number, so deleting some other version does not count.
    EXPECT_EQ(Executed("proc_DeleteDocumentVersion ?, ?, ?, 1024,"), c.deletesVersion);
    if (std::string(c.name) == "absent") {
      EXPECT_EQ(client.versionLevel, 1u);
    }
    if (c.overwrite) {
      EXPECT_EQ(client.overwriteInPlace, 1);
    }
  }
}

TEST_F(ResolveTest, TheVersionQueryOfEachVersionAndADirectoryOfSlashLookedUpAsEmpty) {
  // Only the beginning of each query is compared. 2003 reads Docs and DocVersions and has no Level
  // column or DeleteTransactionId condition; 2013 searches through another index and reads
  // UIVersion and InternalVersion.
  struct Case {
    Version v;
    const char* start;
  } cases[] = {
      {Version::k2003, "declare @DocId uniqueidentifier select @DocId = Id from Docs with (nolock, index(Docs_PK)) "
                       "where SiteId = ? and DirName = ? and LeafName = ? select 'V', Version, -1, Id from DocVersions"},
      {Version::k2007, "declare @DocId uniqueidentifier select @DocId = Id from AllDocs with (nolock, index(AllDocs_PK)) "
                       "where SiteId = ? and DirName = ? and LeafName = ? and DeleteTransactionId = 0x "
                       "select 'V', Version, Level, -1, Id from AllDocVersions"},
      {Version::k2013, "declare @DocId uniqueidentifier select @DocId = Id from AllDocs with (nolock, "
                       "index(AllDocs_ParentId)) where SiteId = ? and DirName = ? and LeafName = ? "
                       "and DeleteTransactionId = 0x select 'V', UIVersion, Level, InternalVersion, Id from AllDocVersions"},
  };
  Start(WithVersions({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    Rescript(WithVersions({}), c.v);
    // The directory "/" is passed in, yet the bound parameter must be empty.
    EXPECT_EQ(Resolve(512, true, false, u"/"), 0);
    const LoggedStatement q = Calling("select 'V',");
    EXPECT_EQ(S(q.text).substr(0, std::string(c.start).size()), c.start);
    ExpectTextParams(q, {kSite, u"", kLeaf});
  }
}

TEST_F(ResolveTest, PagesOf2013) {
  // A page at the site's URL path in a template-21 list stays as it is.
  Start(WithVersions({}), Version::k2013);
  // The first lookup uses exactly this path as its directory, the second a directory below it.
  itemfs::SetText(o.ctx()->urlPath, u"sites/a");
  o.ctx()->listTemplate = 21;
  EXPECT_EQ(Resolve(512, true, false, u"sites/a", u"default.aspx"), 0);
  EXPECT_EQ(client.itemRestoreState, 3u);
  Rescript(WithVersions({}), Version::k2013);
  EXPECT_EQ(Resolve(512, true, false, u"sites/a/Social", u"x.aspx"), 0);
  EXPECT_EQ(client.itemRestoreState, 3u);

  // A page that stays in state 2 loses its web parts, unless the restore
  // goes to another place.
  SPS_REDIRECT_INFO redirect{};
  // Both records are declared outside the loop because the configuration keeps only their
  // addresses.
  SPS_JOB_INFO sps{};
  for (uint32_t kind : {0u, 6u}) {
    SCOPED_TRACE(kind);
    // Comes first in the round, since it resets the job record and would undo the overwrite flag
    // set below.
    Fill();
    o.ctx()->isPage = 1;
    o.job.overwrite = 1;
    redirect.kind = kind;
    sps.redirect = &redirect;
    o.cfg->spsRecord = &sps;
    Rescript(WithVersions({{"C", 512, 1, 3}}), Version::k2013);
    EXPECT_EQ(Resolve(512, false, false, kDir, u"p.aspx"), 0);
    // Overwriting is on in both rounds. Kind 0 overwrites the page and removes its web parts,
    // while kind 6 skips the page, so its web parts must not be touched.
    EXPECT_EQ(client.itemRestoreState, kind == 6 ? 3u : 2u);
    EXPECT_EQ(Executed("proc_DeleteWebPart"), kind == 0);
    if (kind == 0) {
      const LoggedStatement del = Calling("proc_DeleteWebPart");
      // The document is named by the bare id from the version row, not by the braced id of the
      // backup.
      ExpectTextParams(del, {kDir, u"p.aspx", kDocBare, kSite});
    }
  }
  // The configuration outlives this test body, while `sps` does not.
  o.cfg->spsRecord = nullptr;
}

TEST_F(ResolveTest, TheJobsVersionWordMeansOneThingToDocumentsAndAnotherToItems) {
  // The two sets of constants share their numbers but not their meaning. The value that adds a
  // document as a version removes newer versions of an item, and the value that replaces a
  // document in place adds a version to an item. A job's word must therefore be read with the
  // constants that belong to the object at hand.
  static_assert(sqlclient::docstatements::kDocVersionOptionAddAsVersion == itemfs::kVersionModeReplaceNewer);
  static_assert(sqlclient::docstatements::kDocVersionOptionReplaceInPlace == itemfs::kVersionModeAddVersion);
  for (uint32_t word : {1u, 2u}) {
    SCOPED_TRACE(word);
    Fill();
    // Set once for both halves: nothing below resets the job record, so the document and the item
    // see the same word.
    o.job.versionMode = word;
    // The document: 1024 while the target holds up to 1536.
    Start(WithVersions({{"V", 1024, 1, 5}, {"C", 1536, 1, 7}}), Version::k2010);
    // A delete shows that the stored 1024 makes room for the backed-up one, which happens only
    // when the document is added as a version.
    EXPECT_EQ(Resolve(1024, true, true), 0);
    const bool addedAsVersion = Executed("proc_DeleteDocumentVersion");
    EXPECT_EQ(addedAsVersion, word == sqlclient::docstatements::kDocVersionOptionAddAsVersion);
    // The item: the same backed-up 1024 against 1024 and 1536.
    SqlScript items;
    items.Statement().Match("select 'V', tp_UIVersion").Result(
        {"k:nvarchar", "ui:int", "lvl:int", "ver:int", "l:nvarchar", "id:int", "a:int"})
        .Row({"V", 1024, 1, 2, kList, 9, 0})
        .Row({"V", 1536, 1, 3, kList, 9, 0});
    items.Statement().RowCount(1);
    Rescript(items, Version::k2010);
    EXPECT_EQ(client.CheckItemVersions(o.file(), kSite, kItemGuid, 1024, 1), 0);
    // For the item, a delete means that the newer 1536 had to go so that 1024 becomes the latest
    // version.
    const bool newerRemoved = Executed("proc_DeleteItemVersion");
    EXPECT_EQ(newerRemoved, word == itemfs::kVersionModeReplaceNewer);
    EXPECT_EQ(client.itemRestoreState, 2u);
  }
}

// ---- a new version without content -----------------------------------------------------------

TEST_F(DocumentVersionsTest, UpdateDocumentVersionByVersion) {
  // No content is sent, so the sizes are 0 although Fill sets 10 and 4. On 2007 and 2010 the time
  // comes from GETDATE() on the server, so the whole text can be compared without a frozen clock.
  struct Case {
    Version v;
    std::string build;
    std::string text;
  } cases[] = {
      {Version::k2003, "6.0.2.6567",
       kCharSetPrologue + "exec proc_UpdateDocument ?, ?, ?, ?, NULL, NULL, 0, 0, 1, 1536, 16, NULL, 0, 0, 1, 5, 0, "
                          "1026, 1, @CharSet, 0, NULL, NULL, NULL, NULL, 0, 0, 0, 0"},
      {Version::k2007, "",
       kCharSetPrologue + "declare @Now datetime set @Now = GETDATE() exec proc_UpdateDocument ?, ?, ?, ?, NULL, NULL, "
                          "0, 0, 0, 1536, 268, NULL, @Now, 0, 0, 1, 1, 5, 0, 2, 0, @CharSet, NULL, 1, 0, ?, 0, 0, 0, " +
           Exec("", Repeat("NULL", 8)).substr(6) + ", 1, " + Exec("", Repeat("NULL", 4)).substr(6) + ", 4096, NULL"},
      {Version::k2010, "",
       kCharSetPrologue + "declare @Now datetime set @Now = GETDATE() exec proc_UpdateDocument ?, ?, ?, ?, 0, NULL, 0, "
                          "0, NULL, 0, 0, 4, 2, 16, NULL, @Now, 0, 0, 1, 1, 5, 0, 2, 0, @CharSet, NULL, 1, 0, NULL, 0, "
                          "0, NULL, NULL, 0, 0, NULL, 0, 0, 0, 0, 0, NULL, 0, NULL, 1, " +
           Exec("", Repeat("NULL", 6)).substr(6)},
  };
  Start(Answers(Version::k2010));
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    Fill();
    Rescript(Answers(c.v, c.build.empty() ? "6.0.2.6568" : c.build), c.v);
    EXPECT_EQ(client.UpdateDocumentVersion(o.file()), 0);
    const LoggedStatement s = Calling("proc_UpdateDocument");
    EXPECT_EQ(S(s.text), c.text);
    // The fifth parameter of 2007 belongs to the extra question mark late in its list, where 2010
    // has NULL.
    EXPECT_EQ(s.params.size(), c.v == Version::k2007 ? 5u : 4u);
  }
}

}  // namespace
