// The browse of built images as the engine lists them (fshost browse): the
// child directories, list items by template, versioned documents, pages,
// and the folders and sites that are never listed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "browse/grb_find.h"
#include "common/guid.h"
#include "common/wtext.h"
#include "engine/host/image_browse.h"
#include "engine/host/image_tables.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;
using testsupport::Bytes;
using testsupport::Text;

// One web of one site ("/"), with the lists and documents a test adds.
struct Image {
  Guid site = NumberedGuid(1), web = NumberedGuid(2);
  Description d;
  // Generated ids start at 100, clear of the low numbers that the tests give to their own sites,
  // webs and lists.
  uint32_t next = 100;
  // The site id is stored before the description is filled because the site, the web and each
  // later row carry it. A test that needs another id passes it here; changing the member
  // afterwards would leave the rows already written with the old one.
  explicit Image(Schema s, Guid siteId = NumberedGuid(1)) : site(siteId) {
    d.schema = s;
    d.sites = {{site, u"/", web, 1, {}, {}}};
    d.webs.resize(1);
    d.webs[0].id = web;
    d.webs[0].siteId = site;
    d.webs[0].title = u"Team";
    AddDoc(Guid{}, u"", u"", true);  // the web's own row
  }
  // A list with its root folder row "dir/leaf"; the root folder's id.
  Guid AddList(Guid id, std::u16string title, int32_t tmpl, int32_t baseType, std::u16string dir,
               std::u16string leaf, int64_t flags = 0) {
    // The root folder's id is drawn first because two records must agree on it: the list names it
    // as its root folder, and the document row added at the end takes it as its own id.
    const Guid root = NumberedGuid(next++);
    List l;
    l.id = id;
    l.webId = web;
    l.rootFolder = root;
    l.title = std::move(title);
    l.serverTemplate = tmpl;
    l.baseType = baseType;
    l.flags = flags;
    d.lists.push_back(l);
    AddDoc(id, std::move(dir), std::move(leaf), true, 512, root);
    return root;
  }
  // Adds one document row of this site and web. A null list makes it a row of the web itself, and
  // a null id is replaced by the next generated one. The default UI version 512 is 1.0.
  void AddDoc(Guid list, std::u16string dir, std::u16string leaf, bool folder, int32_t uiVersion = 512,
              Guid id = {}) {
    Document x;
    x.id = id.IsNull() ? NumberedGuid(next++) : id;
    x.siteId = site;
    x.webId = web;
    x.listId = list;
    x.dirName = std::move(dir);
    x.leafName = std::move(leaf);
    x.folder = folder;
    x.uiVersion = uiVersion;
    // Ten bytes of content are what the browse lines show as size 10; a folder has none.
    if (!folder) x.content = testsupport::Bytes(10, 7);
    d.documents.push_back(std::move(x));
  }
  void AddItem(Guid list, Guid parent, int32_t id, std::u16string title, Bytes threadIndex = {}) {
    Item it;
    it.listId = list;
    it.siteId = site;
    it.guid = NumberedGuid(next++);
    it.id = id;
    it.threadIndex = std::move(threadIndex);
    it.columns[u"nvarchar1"] = Text(title);
    // The parent column is written from 2010 on. For a 2003 image the parent argument is dropped,
    // and the item is tied to its place by its list alone.
    if (d.schema >= Schema::k2010) it.columns[u"tp_ParentId"] = GuidValue(parent);
    d.items.push_back(std::move(it));
  }
};

// Takes a description through the whole chain: a database file is written, staged into an image
// directory, browsed from the root into memory and split into lines. Database and image both sit
// in a temporary directory of the test, so BrowseStaged can browse the same image again without
// staging it. The expectations then look for parts of those lines.
class BrowseListing : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testsupport::MakeTempDir("browse-listing"); }
  // The error code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The lines fshost browse prints for the staged description.
  std::vector<std::string> Browse(const Description& d) {
    const std::string file = dir_ + "/WSS_Content.mdf";
    EXPECT_EQ(WriteContentDatabase(d, file), 0);
    std::string error;
    EXPECT_EQ(host::StageDatabaseFiles({file}, image(), &error), 0) << error;
    return BrowseStaged();
  }
  // The lines of a browse of the image staged last.
  std::vector<std::string> BrowseStaged() {
    std::string error;
    const std::string image = this->image();
    char* text = nullptr;
    size_t size = 0;
    // The stream allocates the buffer itself and sets text and size when it is flushed or closed,
    // so neither may be read before the fclose below. The buffer then belongs to the caller and is
    // freed once it has been copied.
    FILE* out = open_memstream(&text, &size);
    EXPECT_EQ(host::BrowseImage(image, "/", out, &error), 0) << error;
    std::fclose(out);
    std::vector<std::string> lines;
    std::istringstream in(std::string(text, size));
    std::free(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  std::string image() const { return dir_ + "/img"; }
  // Matches anywhere in a line, so callers end a name with a tab to pin it: "/Shared Documents\t"
  // finds the directory's own line but not those of its children.
  static bool Has(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // Counts lines, not occurrences: a line that holds the part twice adds 1.
  static int Count(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string dir_;
};

std::string Dump(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST_F(BrowseListing, A2013ImageListsItsWebListsAndDocuments) {
  Image img(Schema::k2013);
  const Guid library = NumberedGuid(10), tasks = NumberedGuid(11), custom = NumberedGuid(12), survey = NumberedGuid(13),
             board = NumberedGuid(14), pictures = NumberedGuid(15), hidden = NumberedGuid(16);
  img.AddList(library, u"Documents", 101, 1, u"", u"Shared Documents", browse::kListKeepsVersions);
  img.AddDoc(library, u"Shared Documents", u"Folder", true);
  // 1537 = 3 * 512 + 1, so the name is expected to end in ":3.1". The 511 of notes.txt is below
  // 512 and gives major 0, minor 511.
  img.AddDoc(library, u"Shared Documents", u"report.docx", false, 1537);
  img.AddDoc(library, u"Shared Documents/Folder", u"notes.txt", false, 511);
  const Guid tasksRoot = img.AddList(tasks, u"Tasks", 107, 0, u"Lists", u"Tasks");
  img.AddDoc(tasks, u"Lists/Tasks", u"Attachments", true);
  // The same id and title go into three lists, so the different names expected below can come only
  // from the lists' templates 107, 100 and 102.
  img.AddItem(tasks, tasksRoot, 7, u"Task");
  const Guid customRoot = img.AddList(custom, u"Custom", 100, 0, u"Lists", u"Custom");
  img.AddItem(custom, customRoot, 7, u"Task");
  const Guid surveyRoot = img.AddList(survey, u"Survey", 102, 0, u"Lists", u"Survey");
  img.AddItem(survey, surveyRoot, 7, u"Task");
  const Guid boardRoot = img.AddList(board, u"Board", 108, 0, u"Lists", u"Board");
  // Apart from id and title, the two items differ in the length of their thread index: 22 bytes
  // for the thread, five more for the reply.
  img.AddItem(board, boardRoot, 1, u"Thread", Bytes(22, 1));
  img.AddItem(board, boardRoot, 2, u"Reply", Bytes(27, 1));
  img.AddList(pictures, u"Pictures", 109, 1, u"", u"Pictures");
  img.AddDoc(pictures, u"Pictures", u"_t", true);
  img.AddDoc(pictures, u"Pictures", u"_w", true);
  img.AddDoc(pictures, u"Pictures", u"photo.jpg", false);
  img.AddDoc(pictures, u"Pictures/_t", u"photo_jpg.jpg", false);
  img.AddList(hidden, u"TaxonomyHiddenList", 100, 0, u"Lists", u"TaxonomyHiddenList");
  img.AddDoc(Guid{}, u"", u"default.aspx", false);
  img.AddDoc(library, u"Shared Documents", u"..", false);  // only a damaged row names a document so

  const std::vector<std::string> lines = Browse(img.d);
  const std::string all = Dump(lines);
  // The "%" is the site's URL "/": a slash within a name is written as a percent sign, since the
  // slash itself parts the directories.
  const std::string web = "WSS_Content/%";
  EXPECT_TRUE(Has(lines, "d\t" + web + "/Shared Documents\t")) << all;
  EXPECT_TRUE(Has(lines, "d\t" + web + "/Shared Documents/Folder\t")) << all;
  // A versioned library: each document once, its UI version as major.minor.
  EXPECT_EQ(Count(lines, "report.docx"), 1) << all;
  EXPECT_TRUE(Has(lines, "f\t" + web + "/Shared Documents/report.docx:3.1\t10\t")) << all;
  EXPECT_TRUE(Has(lines, "f\t" + web + "/Shared Documents/Folder/notes.txt:0.511\t10\t")) << all;
  // Item 7 by template: task, custom list, survey.
  EXPECT_TRUE(Has(lines, "f\t" + web + "/Lists/Tasks/Task-0007\t")) << all;
  EXPECT_TRUE(Has(lines, "f\t" + web + "/Lists/Custom/Task\t")) << all;
  EXPECT_TRUE(Has(lines, "f\t" + web + "/Lists/Survey/0007\t")) << all;
  // The fields of a line are parted by tabs: after the name comes the size, 0 for a list item, and
  // then the item's type element.
  EXPECT_TRUE(Has(lines, "Task-0007\t0\t<ET OT=\"5\" OST=\"71\"/>")) << all;
  // A discussion board: the thread, not its reply.
  EXPECT_TRUE(Has(lines, "/Lists/Board/Thread-0001\t")) << all;
  EXPECT_FALSE(Has(lines, "Reply")) << all;
  // Pictures without their renditions; the page of the web.
  EXPECT_TRUE(Has(lines, "f\t" + web + "/Pictures/photo.jpg\t")) << all;
  EXPECT_TRUE(Has(lines, "f\t" + web + "/default.aspx\t")) << all;
  for (const char* never : {"TaxonomyHiddenList", "/_t", "/_w", "Attachments", "/..\t"})
    EXPECT_FALSE(Has(lines, never)) << never;
}

TEST_F(BrowseListing, A2010ImagePassesOverADeletedSite) {
  Image img(Schema::k2010);
  const Guid gone = NumberedGuid(3), goneWeb = NumberedGuid(4), library = NumberedGuid(10), other = NumberedGuid(20);
  // The second site is complete, with its web and a page, so the SiteDeletion row added below is
  // what keeps it out of the listing.
  img.d.sites.push_back({gone, u"/sites/gone", goneWeb, 1, {}, {}});
  img.d.webs.push_back({goneWeb, gone, {}, u"sites/gone", u"Gone", 1, {}});
  img.AddList(library, u"Documents", 101, 1, u"", u"Shared Documents");
  img.AddDoc(library, u"Shared Documents", u"kept.txt", false);
  // Filled by hand because AddDoc would stamp the row with the first site and web.
  Document x;
  x.id = other;
  x.siteId = gone;
  x.webId = goneWeb;
  x.dirName = u"sites/gone";
  x.leafName = u"default.aspx";
  x.content = testsupport::Bytes(10, 7);
  img.d.documents.push_back(x);
  img.d.rows.push_back({u"SiteDeletion", {{u"SiteId", GuidValue(gone)}, {u"Restorable", Bit(true)}}});
  const std::vector<std::string> lines = Browse(img.d);
  EXPECT_TRUE(Has(lines, "/Shared Documents/kept.txt\t")) << Dump(lines);
  // The word is part of the site's URL, so a line for the site, its web or its page would show it.
  EXPECT_FALSE(Has(lines, "gone")) << Dump(lines);
}

// The root site of a content database (its root web's URL empty, the web's
// own folder row, root-level folders with an empty DirName) in a site list
// that names the site collection by an empty URL path rather than "/".
// Listed once from the image, then again from the tree saved in
// "DirCache.mem".
TEST_F(BrowseListing, ARootSiteNamedByAnEmptyUrlIsListedWhole) {
  Image img(Schema::k2013);
  // Nothing else changes against the "/" form, and the expected paths still start with
  // "WSS_Content/%".
  img.d.sites[0].urlPath.clear();
  const Guid library = NumberedGuid(10), news = NumberedGuid(11);
  img.AddList(library, u"Shared Documents", 101, 1, u"", u"Shared Documents");
  img.AddDoc(library, u"Shared Documents", u"Reports", true);
  img.AddDoc(library, u"Shared Documents/Reports", u"plan.txt", false);
  img.AddDoc(library, u"Shared Documents", u"welcome.txt", false);
  const Guid newsRoot = img.AddList(news, u"News", 100, 0, u"Lists", u"News");
  img.AddItem(news, newsRoot, 1, u"Portal opened");
  img.AddItem(news, newsRoot, 2, u"Backups run nightly");

  const std::string web = "WSS_Content/%";
  // Each directory line is followed, further down, by what it holds.
  const std::vector<std::string> directories = {
      "d\tWSS_Content\t", "d\t" + web + "\t", "d\t" + web + "/Lists\t", "d\t" + web + "/Lists/News\t",
      "d\t" + web + "/Shared Documents\t", "d\t" + web + "/Shared Documents/Reports\t"};
  const std::vector<std::string> files = {web + "/Lists/News/Portal opened\t0\t",
                                          web + "/Lists/News/Backups run nightly\t0\t",
                                          web + "/Shared Documents/Reports/plan.txt\t10\t",
                                          web + "/Shared Documents/welcome.txt\t10\t"};
  // The first pass writes, stages and browses. The second browses the same image directory again
  // and must give the same lines.
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<std::string> lines = pass == 0 ? Browse(img.d) : BrowseStaged();
    const std::string all = Dump(lines);
    // Six directories and four files make ten lines. Together with the counts of 1 below, this
    // also proves that nothing else is listed. It is an assertion because the next line reads
    // lines[0].
    ASSERT_EQ(lines.size(), directories.size() + files.size()) << all;
    EXPECT_EQ(lines[0].rfind(directories[0], 0), 0u) << all;
    for (const std::string& d : directories) EXPECT_EQ(Count(lines, d), 1) << d << "\n" << all;
    for (const std::string& f : files) {
      EXPECT_EQ(Count(lines, "f\t" + f), 1) << f << "\n" << all;
      // Depth first: a file comes after the line of its directory.
      const std::string folder = "d\t" + f.substr(0, f.rfind('/')) + "\t";
      // dirAt starts past the end and the scan stops at the file's line, so a directory that is
      // missing or comes later leaves it there and the comparison below fails.
      size_t at = 0, dirAt = lines.size();
      for (; at < lines.size() && lines[at].rfind("f\t" + f, 0) != 0; ++at)
        if (lines[at].rfind(folder, 0) == 0) dirAt = at;
      EXPECT_LT(dirAt, at) << f << "\n" << all;
    }
    ASSERT_TRUE(fs::exists(image() + "/DirCache.mem"));  // what the second pass loads
  }
}

TEST_F(BrowseListing, A2003ImageListsOnlyItsDefaultPage) {
  // A 2003 site list names its sites by their application id: here the site's own.
  Image img(Schema::k2003, NumberedGuid(1, 0x4150));
  const Guid library = NumberedGuid(10), tasks = NumberedGuid(11);
  img.AddList(library, u"Documents", 101, 1, u"", u"Shared Documents");
  img.AddDoc(library, u"Shared Documents", u"a.doc", false);
  img.AddDoc(Guid{}, u"", u"default.aspx", false);
  img.AddDoc(Guid{}, u"", u"other.aspx", false);
  const Guid tasksRoot = img.AddList(tasks, u"Tasks", 107, 0, u"Lists", u"Tasks");
  img.AddItem(tasks, tasksRoot, 7, u"Task");
  const std::vector<std::string> lines = Browse(img.d);
  const std::string all = Dump(lines);
  EXPECT_TRUE(Has(lines, "/default.aspx\t")) << all;
  EXPECT_FALSE(Has(lines, "other.aspx")) << all;
  EXPECT_TRUE(Has(lines, "/Shared Documents/a.doc\t")) << all;
  EXPECT_TRUE(Has(lines, "/Lists/Tasks/Task-0007\t")) << all;
}

TEST(BrowseNames, EngineNamesAndVersionSuffixes) {
  // The length 5 is given because the literal holds a null, at which a plain conversion would
  // stop. The slash becomes "%" and the null is dropped, which leaves four characters.
  EXPECT_EQ(browse::EngineFileName(std::u16string(u"a/b\0c", 5)), u"a%bc");
  // 1537 / 512 is 3 with remainder 1.
  EXPECT_EQ(browse::VersionSuffix(1537), u":3.1");
  EXPECT_EQ(browse::VersionSuffix(511), u":0.511");
}

}  // namespace
