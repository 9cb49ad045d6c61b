// Listing a live content database through an item-restore handle: the farm
// attach hands an item-restore entry to SPSV2B, whose find first builds the
// directory cache from the scripted database's sites and document rows and
// whose find next hands out one block per call: child folders, list items,
// documents and their older versions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "itemfs/v2b_context.h"
#include "itemfs/v2b_find.h"
#include "support/live_v2b.h"
#include "support/sqlscript.h"

namespace {

using testsupport::Cell;
using testsupport::SqlScript;

using testsupport::kLiveSiteId;
// The ids below are the keys that join the scripted answers. A list id in a document row has to
// match the same id in the lists answer and in the item rules, or the row belongs to no list the
// find knows.
constexpr char kWeb[] = "{3B000000-0000-4000-8000-000000000002}";
constexpr char kDocs[] = "{11000000-0000-4000-8000-00000000D0C5}";
constexpr char kPictures[] = "{22000000-0000-4000-8000-000000000019}";
constexpr char kTasks[] = "{33000000-0000-4000-8000-000000007A5C}";
constexpr char kBoard[] = "{44000000-0000-4000-8000-0000000000B0}";
// The one document with an id of its own choosing, because the older-versions answer is given just
// for this id as its first parameter.
constexpr char kReport[] = "{D0000000-0000-4000-8000-000000000020}";

// One document row of the cursor (SharePoint 2010 and 2013 columns).
struct Doc {
  // The path of the parent without a leading slash, and the last name under it: the Tasks list is
  // "sites/a/Lists" and "Tasks".
  std::string dir, leaf;
  int type = 0;  // 0 file, 1 folder, 2 web
  std::string list;  // empty: outside any list
  std::string id;
  // Empty goes to the script as NULL. A filled path marks a file that came with the site
  // definition.
  std::string setupPath;
  std::string site = kLiveSiteId;
  // uiVersion counts 512 to a major version, so the default 512 is listed as 1.0 and 4 * 512 =
  // 2048 as 4.0.
  int uiVersion = 512, version = 1, docFlags = 0, current = 1, level = 1;
  // Sent as a DeleteTransactionId of 0x01; a live row has the empty 0x.
  bool recycled = false;
  int size = 10;
};

Doc Make(std::string dir, std::string leaf, int type, std::string list = "", std::string id = "",
         std::string setupPath = "") {
  Doc d;
  d.dir = std::move(dir);
  d.leaf = std::move(leaf);
  d.type = type;
  d.list = std::move(list);
  d.id = std::move(id);
  d.setupPath = std::move(setupPath);
  return d;
}

// The rows stand sorted by directory and then by leaf, ignoring case, so that the rows of one
// directory lie together. A new row belongs at its sorted place. Several rows are here just to be
// left out of a listing, and the first test names what remains.
std::vector<Doc> WebRows() {
  std::vector<Doc> d;
  auto add = [&](Doc x) {
    // Ids left empty are made from the row's position: the first row ends in 10, the second in 11.
    // The id keeps its length only while 10 + d.size() has two digits.
    if (x.id.empty()) x.id = "{D0000000-0000-4000-8000-0000000000" + std::to_string(10 + d.size()) + "}";
    d.push_back(x);
  };
  add(Make("sites", "a", 2));
  add(Make("sites/a", "default.aspx", 0, "", "", "SiteTemplates\\sts\\default.aspx"));
  add(Make("sites/a", "Lists", 1));
  add(Make("sites/a", "logo.gif", 0, "", "", "SiteTemplates\\sts\\logo.gif"));
  // The ids of the four list folders, F1 to F4, are repeated as tp_RootFolder in the lists answer
  // of Script and must change together with it.
  add(Make("sites/a", "Pictures", 1, kPictures, "{F2000000-0000-4000-8000-000000000000}"));
  add(Make("sites/a", "Shared Documents", 1, kDocs, "{F1000000-0000-4000-8000-000000000000}"));
  add(Make("sites/a/Lists", "Discussion", 1, kBoard, "{F4000000-0000-4000-8000-000000000000}"));
  add(Make("sites/a/Lists", "Tasks", 1, kTasks, "{F3000000-0000-4000-8000-000000000000}"));
  // The topic exists twice, as this folder row and as an item of the board. Only the item may show
  // up in the board's listing.
  Doc topic = Make("sites/a/Lists/Discussion", "Topic 1", 1, kBoard);
  topic.docFlags = 1;
  add(topic);
  add(Make("sites/a/Lists/Tasks", "AllItems.aspx", 0, kTasks, "", "Lists\\AllItems.aspx"));
  add(Make("sites/a/Lists/Tasks", "Attachments", 1, kTasks));
  // Neither a page nor an item, so the listing of Tasks must pass over it.
  add(Make("sites/a/Lists/Tasks", "note.txt", 0, kTasks));
  add(Make("sites/a/Lists/Tasks/Attachments", "1", 1, kTasks));
  add(Make("sites/a/Lists/Tasks/Attachments/1", "file.txt", 0, kTasks));
  add(Make("sites/a/Pictures", "2024", 1, kPictures));
  // The two thumbnail folders have files of their own below, so leaving them out is tested on
  // folders that are not empty.
  add(Make("sites/a/Pictures", "_t", 1, kPictures));
  add(Make("sites/a/Pictures", "_w", 1, kPictures));
  add(Make("sites/a/Pictures/2024", "x.png", 0, kPictures));
  add(Make("sites/a/Pictures/_t", "x_png.jpg", 0, kPictures));
  add(Make("sites/a/Pictures/_w", "x_png.jpg", 0, kPictures));
  add(Make("sites/a/Shared Documents", "Folder A", 1, kDocs));
  Doc report = Make("sites/a/Shared Documents", "report.docx", 0, kDocs, kReport);
  // Version 4.0 of 4000 bytes stands against the older versions of 1000, 2000 and 3000 bytes, so a
  // size taken from the wrong version shows in the comparison.
  report.uiVersion = 4 * 512;
  report.version = 4;
  report.size = 4000;
  add(report);
  Doc trash = Make("sites/a/Shared Documents", "trash.docx", 0, kDocs);
  trash.recycled = true;
  add(trash);
  add(Make("sites/a/Shared Documents/Folder A", "a.txt", 0, kDocs));
  // A row of another site, though its folder has the same name.
  Doc other = Make("sites/a/Shared Documents/Folder A", "other-site.txt", 0, kDocs);
  other.site = "{5B000000-0000-4000-8000-000000000002}";
  add(other);
  return d;
}

// Adds one result row for each document to the rule and returns that rule, so that the caller can
// still attach a fetch error to it. The values of a row follow the order of the column names, and
// the size is sent twice, as Size0 and as Size.
SqlScript::Rule& DocumentRows(SqlScript::Rule& r, const std::vector<Doc>& docs) {
  r.Match("ISNULL(DoclibRowId,-1)")
      .Result({"Size0:int", "TimeLastModified:datetime", "Id:nvarchar", "DirName:nvarchar", "LeafName:nvarchar",
               "Size:int", "SetupPath:nvarchar", "z1:int", "z2:int", "DoclibRowId:int", "WebId:nvarchar",
               "SiteId:nvarchar", "ListId:nvarchar", "e:nvarchar", "z3:smallint", "z4:smallint", "Type:int",
               "ETagVersion:int", "UIVersion:int", "DocFlags:int", "IsCurrentVersion:int", "Level:int",
               "DeleteTransactionId:varbinary", "ParentId:nvarchar"});
  for (const Doc& d : docs) {
    // A document outside any list gets the all-zero id instead of NULL, unlike the setup path,
    // where empty does become NULL.
    r.Row({d.size, "2024-03-01 10:20:30.000", d.id, d.dir, d.leaf, d.size,
           d.setupPath.empty() ? Cell(nullptr) : Cell(d.setupPath), 0, 0, -1, kWeb, d.site,
           d.list.empty() ? std::string("00000000-0000-0000-0000-000000000000") : d.list, "", 0, 0, d.type,
           d.version, d.uiVersion, d.docFlags, d.current, d.level, Cell::Bare(d.recycled ? "0x01" : "0x"),
           "{P}"});
  }
  return r;
}

// The site, its lists, list flags, items and versions; the demo's answers
// for the rest of the attach.
std::string Script(const std::vector<Doc>& docs, bool versionFetchFails = false, bool documentFetchFails = false,
                   bool sps2003 = false) {
  SqlScript s;
  if (sps2003) {
    testsupport::AddLiveSite(s, kLiveSiteId);
  } else {
    testsupport::AddLiveSite(s);
  }
  SqlScript::Rule& rows = DocumentRows(s.Statement(), docs);
  // WebRows has 25 rows, so an error at fetch 12 strikes while the cache is only partly filled.
  if (documentFetchFails) rows.FetchError(12, "08S01", 10054, "Communication link failure");
  s.Statement()
      .Match("select tp_ID, tp_RootFolder, tp_ServerTemplate, tp_BaseType from Lists")
      .Result({"tp_ID:nvarchar", "tp_RootFolder:nvarchar", "tp_ServerTemplate:int", "tp_BaseType:int"})
      .Row({kDocs, "{F1000000-0000-4000-8000-000000000000}", 101, 1})
      .Row({kPictures, "{F2000000-0000-4000-8000-000000000000}", 109, 1})
      .Row({kTasks, "{F3000000-0000-4000-8000-000000000000}", 107, 0})
      .Row({kBoard, "{F4000000-0000-4000-8000-000000000000}", 108, 0});
  // Only these two folders answer with flags, which is why a.txt is listed as "a.txt:1.0".
  for (const char* versioned : {"sites/a/Shared Documents", "sites/a/Shared Documents/Folder A"}) {
    s.Statement().Match("convert(nvarchar(32), tp_Flags)").Param(2, versioned).Result({"f:nvarchar"}).Row({"128"});
  }
  // The same statement without a parameter to match answers every other folder with no row, and
  // x.png in Pictures is listed without a version.
  s.Statement().Match("convert(nvarchar(32), tp_Flags)").Result({"f:nvarchar"});
  SqlScript::Rule& versions = s.Statement()
                                  .Match("TimeCreated, Size from AllDocVersions")
                                  .Param(1, kReport)
                                  .Result({"UIVersion:int", "TimeCreated:datetime", "Size:int"})
                                  .Row({512, "2023-01-01 08:00:00.000", 1000})
                                  .Row({1024, "2023-02-01 08:00:00.000", 2000})
                                  .Row({1536, "2023-03-01 08:00:00.000", 3000});
  // The first older version still arrives and the second fetch fails, so the listing breaks off
  // after "report.docx:1.0".
  if (versionFetchFails) versions.FetchError(2, "08S01", 10054, "Communication link failure");
  // Both item rules use these columns. The array behind the braces lives as long as this local
  // variable, so it can be passed on twice.
  const std::initializer_list<std::string> itemColumns = {
      "tp_ID:int",       "nvarchar1:nvarchar",          "nvarchar3:nvarchar",
      "nvarchar6:nvarchar", "tp_LeafName:nvarchar",     "tp_IsCurrentVersion:int",
      "tp_UIVersion:int", "tp_ThreadIndex:varbinary",   "nvarchar8:nvarchar"};
  // The listed name is the title, a hyphen and the id in four digits: item 1 becomes "Write
  // report-0001". The second title has a backslash to test its replacement.
  s.Statement()
      .Match("from AllUserData")
      .Param(1, kTasks)
      .Result(itemColumns)
      .Row({1, "Write report", "", "", "1_.000", 1, 512, Cell::Bare("0x"), ""})
      .Row({2, "Check\\sign", "", "", "2_.000", 1, 512, Cell::Bare("0x"), ""});
  // The topic has a thread index of 22 bytes (44 hex digits), the reply one of 28 bytes that
  // begins with the same 22. Only the topic is expected in the listing.
  s.Statement()
      .Match("from AllUserData")
      .Param(1, kBoard)
      .Result(itemColumns)
      .Row({1, "Topic 1", "", "", "1_.000", 1, 512, Cell::Bare("0x" + std::string(44, 'A')), ""})
      .Row({2, "RE: Topic 1", "", "", "2_.000", 1, 512, Cell::Bare("0x" + std::string(56, 'A')), ""});
  return s.Text() + testsupport::DemoFarmAnswers();
}

// The parts of a block that the tests compare, copied out so that they outlast the release of the
// block.
struct Listed {
  uint8_t type;
  std::string name;  // the OS name as stored
  uint64_t size;
  uint32_t isPage;
  bool operator==(const Listed&) const = default;
};
// Lets gtest print a mismatch in readable form. The type is cast to int because a uint8_t would be
// printed as a character.
std::ostream& operator<<(std::ostream& o, const Listed& l) {
  return o << int(l.type) << ":" << l.name << ":" << l.size << (l.isPage ? ":page" : "");
}

// Each test first gives odbc_ its script, then attaches, then changes to a directory and lists it;
// the attach already runs statements against the script.
class V2bFind : public testsupport::LiveV2bTest {
 protected:
  void Attach(uint32_t flags = 0) { LiveV2bTest::Attach(u"SQL1\\Portal_SITE", u"Portal_SITE", 'G', flags); }
  // Runs one whole find in the current directory and hands back the status that ended it, so that
  // a test can tell a normal end from a failure.
  std::vector<Listed> List(int32_t* end) {
    std::vector<Listed> out;
    host::Block b = host::NewBlock();
    int32_t st = FS_FindFirstObj(h_.get(), b.get(), u"*", 0);
    // The guard stops a find that never ends. After 100 blocks the status is still kOk, which
    // ListAt then reports as a wrong end.
    for (int guard = 0; st == status::kOk && guard < 100; ++guard) {
      // The size is in bytes and includes the closing null: "Portal_SITE" has 24 bytes, and 24 / 2
      // - 1 gives its 11 characters. A block without OS info yields an empty name.
      const wview name = b->osInfo ? wview(b->osInfo->name, b->osInfo->size / 2 - 1) : wview();
      out.push_back({b->blkType, text::ToUtf8(name), b->objSize, b->isPage});
      // The same block is filled again by the next call, so what it holds is released first; the
      // name has been copied by then.
      h_.ReleaseBlock(b.get());
      st = FS_FindNextObj(h_.get(), b.get());
    }
    // The find is closed after a failure as well, even when find first itself failed.
    FS_FindObjClose(h_.get(), b.get());
    *end = st;
    return out;
  }
  // Expects the listing to end normally. The check is not fatal, so the caller still compares the
  // blocks that did arrive.
  std::vector<Listed> ListAt(const std::string& path) {
    ChangeTo(path);
    int32_t end = 0;
    std::vector<Listed> out = List(&end);
    EXPECT_EQ(end, status::kNoMoreObjects) << path;
    return out;
  }
  // A running total since the script was set, so tests compare differences between two readings.
  size_t Fetches() const { return odbc_.Events("fetch").size(); }
};

constexpr uint8_t D = kBlkDirectory, F = kBlkFile;

// The cases run from the root downwards, and the order matters: listing "/" first builds the cache
// that the deeper finds use.
TEST_F(V2bFind, OneWebListsItsFoldersItemsDocumentsAndOlderVersions) {
  odbc_.UseText(Script(WebRows()));
  Attach();
  // The web's path sites/a becomes one path element, with a percent sign for each slash. Folders
  // are listed with their full path, documents and items with their bare name.
  const std::string web = "Portal_SITE/%sites%a";
  struct Case {
    std::string path;
    std::vector<Listed> expected;
  } cases[] = {
      {"/", {{D, "Portal_SITE", 0, 0}}},
      {"Portal_SITE", {{D, web, 0, 0}}},
      // Folders newest first, then the web's own documents; the page of the
      // site definition is listed, the other file of it is not.
      {web,
       {{D, web + "/Shared Documents", 0, 0},
        {D, web + "/Pictures", 0, 0},
        {D, web + "/Lists", 0, 0},
        {F, "default.aspx", 10, 1}}},
      // A versioned document under its version, then its older versions; no
      // recycled document.
      {web + "/Shared Documents",
       {{D, web + "/Shared Documents/Folder A", 0, 0},
        {F, "report.docx:4.0", 4000, 0},
        {F, "report.docx:1.0", 1000, 0},
        {F, "report.docx:2.0", 2000, 0},
        {F, "report.docx:3.0", 3000, 0}}},
      // The row of another site ends the folder.
      {web + "/Shared Documents/Folder A", {{F, "a.txt:1.0", 10, 0}}},
      // No thumbnail folders.
      {web + "/Pictures", {{D, web + "/Pictures/2024", 0, 0}}},
      {web + "/Pictures/2024", {{F, "x.png", 10, 0}}},
      {web + "/Lists", {{D, web + "/Lists/Tasks", 0, 0}, {D, web + "/Lists/Discussion", 0, 0}}},
      // Items by title and id, a backslash turned into a blank; no
      // Attachments folder.
      // After the items only the list's pages.
      {web + "/Lists/Tasks",
       {{F, "Write report-0001", 0, 0}, {F, "Check sign-0002", 0, 0}, {F, "AllItems.aspx", 10, 1}}},
      // No folders in a discussion board, and no replies.
      {web + "/Lists/Discussion", {{F, "Topic 1-0001", 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ListAt(c.path), c.expected);
  }
}

// None of the three documents has a setup path, so the page is told by its name: default.aspx is
// listed and marked as a page, while other.aspx is dropped.
TEST_F(V2bFind, OnSharePoint2003OnlyTheDefaultPageIsListed) {
  std::vector<Doc> rows = {
      Make("sites", "a", 2),
      Make("sites/a", "Lists", 1),
      Make("sites/a", "Shared Documents", 1, kDocs, "{F1000000-0000-4000-8000-000000000000}"),
      Make("sites/a/Lists", "Discussion", 1, kBoard, "{F4000000-0000-4000-8000-000000000000}"),
      Make("sites/a/Shared Documents", "a.txt", 0, kDocs),
      Make("sites/a/Shared Documents", "default.aspx", 0, kDocs),
      Make("sites/a/Shared Documents", "other.aspx", 0, kDocs),
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id.empty()) rows[i].id = "{D0000000-0000-4000-8000-00000000030" + std::to_string(i) + "}";
  }
  odbc_.UseText(Script(rows, false, false, /*sps2003=*/true));
  // Calls the base attach directly, since the fixture's own one fixes the database and the 'G'.
  // Paths now begin with WSS_Content.
  LiveV2bTest::Attach(u"WSS_Content", u"Portal_SITE", '0');
  // Only fills the cache; its result is checked in other tests.
  ListAt("/");
  const std::string web = "WSS_Content/%sites%a";
  EXPECT_EQ(ListAt(web + "/Shared Documents"),
            (std::vector<Listed>{{F, "a.txt:1.0", 10, 0}, {F, "default.aspx:1.0", 10, 1}}));
  EXPECT_EQ(ListAt(web + "/Lists"), (std::vector<Listed>{{D, web + "/Lists/Discussion", 0, 0}}));
}

TEST_F(V2bFind, FindFirstAtTheRootRebuildsTheCacheAndDeeperReusesIt) {
  const std::vector<Doc> rows = WebRows();
  odbc_.UseText(Script(rows));
  Attach();
  ListAt("/");
  const size_t afterFirst = Fetches();
  // At least, not exactly, because statements other than the document rows fetch too.
  EXPECT_GE(afterFirst, rows.size()) << "every row was read into the cache";
  ListAt("Portal_SITE/%sites%a/Shared Documents/Folder A");
  EXPECT_LT(Fetches() - afterFirst, rows.size()) << "a deeper find first reads only its directory's rows";
  const size_t beforeRoot = Fetches();
  ListAt("/");
  EXPECT_GE(Fetches() - beforeRoot, rows.size()) << "find first at the root reads every row again";
}

// ListAt also checks the status here, so meeting a folder must end the find as a normal end and
// not as a failure.
TEST_F(V2bFind, UnderTheWebsOnlyFlagOnlyWebsAreListed) {
  odbc_.UseText(Script(WebRows()));
  Attach(itemfs::kHandleListsWebsOnly);
  EXPECT_EQ(ListAt("/"), (std::vector<Listed>{{D, "Portal_SITE", 0, 0}}));
  EXPECT_EQ(ListAt("Portal_SITE"), (std::vector<Listed>{{D, "Portal_SITE/%sites%a", 0, 0}}));
  EXPECT_TRUE(ListAt("Portal_SITE/%sites%a").empty()) << "the first child that is no web ends the listing";
}

// With no rows at all, even the web's own row is missing, yet both upper levels must still be
// named.
TEST_F(V2bFind, AWebWithoutDocumentRowsStillListsTheRootText) {
  odbc_.UseText(Script({}));
  Attach();
  EXPECT_EQ(ListAt("/"), (std::vector<Listed>{{D, "Portal_SITE", 0, 0}}));
  EXPECT_EQ(ListAt("Portal_SITE"), (std::vector<Listed>{{D, "Portal_SITE/%sites%a", 0, 0}}));
}

TEST_F(V2bFind, AFetchErrorHalfwayThroughADirectoryEndsItAsAFailure) {
  odbc_.UseText(Script(WebRows(), /*versionFetchFails=*/true));
  Attach();
  ListAt("/");
  ChangeTo("Portal_SITE/%sites%a/Shared Documents");
  int32_t end = 0;
  // List is used instead of ListAt because this find must not end with kNoMoreObjects.
  const std::vector<Listed> got = List(&end);
  EXPECT_EQ(end, itemfs::kListingFailed) << "a dropped connection is not the end of the directory";
  // Folder A, report.docx:4.0 and report.docx:1.0 came before the error. The assertion is fatal
  // because back() needs a filled vector.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got.back().name, "report.docx:1.0");
  EXPECT_EQ(h_.get()->lastError.status, itemfs::kListingFailed);
  ASSERT_NE(h_.get()->lastError.text, nullptr);
  const std::string entry = text::ToUtf8(h_.get()->lastError.text);
  // The error text names the directory as the database does, with slashes and not with the percent
  // signs of the find path.
  EXPECT_NE(entry.find("sites/a/Shared Documents"), std::string::npos) << entry;
  EXPECT_NE(entry.find("08S01"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Communication link failure"), std::string::npos) << entry;
  EXPECT_TRUE(Logged("The listing of sites/a/Shared Documents stopped"));
}

TEST_F(V2bFind, ACacheThatCannotBeReadFailsFindFirst) {
  odbc_.UseText(Script(WebRows(), false, /*documentFetchFails=*/true));
  Attach();
  ChangeTo("/");
  int32_t end = 0;
  EXPECT_TRUE(List(&end).empty());
  EXPECT_EQ(end, itemfs::kListingFailed);
  EXPECT_EQ(h_.get()->lastError.status, itemfs::kListingFailed);
  // A partial cache left in place would let a later find below the root list a directory with rows
  // missing and no error.
  EXPECT_EQ(itemfs::V2BContextOf(h_.get())->dirCache, nullptr) << "no cache of part of the rows is kept";
}

TEST_F(V2bFind, TheCurrentDirectoryBlockNamesTheCurrentPath) {
  odbc_.UseText(Script(WebRows()));
  Attach();
  ChangeTo("Portal_SITE/%sites%a");
  host::Block b = host::NewBlock();
  // Called without any find before it, so the block can only come from the path set by ChangeTo.
  ASSERT_EQ(h_.get()->table->GetCurrentDDB(h_.get(), b.get()), 0);
  EXPECT_EQ(b->blkType, kBlkDirectory);
  EXPECT_EQ(b->blkSubType, 1u);
  EXPECT_EQ(b->typeCode[0], '3');
  EXPECT_EQ(b->typeCode[1], 'G');
  ASSERT_NE(b->osInfo, nullptr);
  EXPECT_EQ(wview(b->osInfo->name), u"Portal_SITE/%sites%a");
  // Bytes, with two for each character and two for the closing null, the same measure that List
  // undoes when it reads a name.
  EXPECT_EQ(b->osInfo->size, (wview(u"Portal_SITE/%sites%a").size() + 1) * 2);
  h_.ReleaseBlock(b.get());
}

}  // namespace
