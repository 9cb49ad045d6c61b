// The browse tree: built from the documents table of a staged image, saved
// as "DirCache.mem" at detach and loaded back, its three queries, and the
// item tree's order and current-version rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "browse/browse_tree.h"
#include "browse/grb_attach.h"
#include "common/engine/memento.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "farm/resource_dle.h"
#include "frame/registration.h"
#include "image/fileops.h"
#include "image/page_format.h"
#include "itemfs/dircache.h"
#include "itemfs/v2b_context.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;
using browse::GrbItemTree;
using itemfs::DirCache;
using itemfs::DirCacheEntry;

// Fixture tests write a content database, stage it into a directory of their own, attach a browse
// handle and let GrbBuildDirCache fill the tree kept in the handle's context. The handle lives in
// an inner block because its destruction is what saves the tree, so checks on the live tree stand
// inside the block and checks on the saved file after it. That file is then loaded into a separate
// DirCache and compared through Dump. The other tests need no image: one writes a cache file by
// hand, the other feeds GrbItemTree directly.
const std::u16string kDevice = u"WSS_Content";

// Keeps the letter case of guid::ToText, since the dumps are compared as exact strings.
std::string Id(const Guid& g) { return text::ToUtf8(guid::ToText(g)); }

// Every entry of a tree below the root, one line each in creation order:
// path, kind, sub-kind, the three ids and (with `positions`) both rows and
// the saved flags.
std::vector<std::string> Dump(const DirCache& t, bool positions) {
  std::vector<std::string> out;
  for (const DirCacheEntry* e = t.chainHead; e; e = e->nextInChain) {
    wstr path;
    t.BuildPath(e, path);
    std::ostringstream s;
    // BuildPath returns the path with the tree's root path in front; cutting rootPath.size()
    // characters leaves "Shared Documents/Folder" and the like. A path shorter than the root would
    // make substr throw.
    s << text::ToUtf8(wview(path).substr(t.rootPath.size())) << " kind " << e->kind << " sub " << e->subKind << " "
      << text::ToUtf8(e->id) << " " << text::ToUtf8(e->listId) << " " << text::ToUtf8(e->dirId);
    // Positions depend on where the image writer put the rows, so they are left out when comparing
    // with literal expectations from an image and included when comparing a built tree with its
    // loaded copy.
    if (positions) {
      // The mask keeps bits 1, 2 and 8 and drops the rest, so a bit outside it cannot make two
      // dumps differ. An escaped entry shows here as 8.
      s << " at " << e->fileId << ":" << e->page << ":" << e->slot << " folder " << e->folderFileId << ":"
        << e->folderPage << ":" << e->folderSlot << " flags " << (e->flags & 0xB);
    }
    out.push_back(s.str());
  }
  return out;
}

// The handle is a local of the test body, so it is gone before TearDown unregisters the file
// system it was attached through and removes the image directory. The members drives_ and image16_
// outlive it, as the attachment points into them.
class BrowseTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    dir_ = testsupport::MakeTempDir("browse-tree");
  }
  void TearDown() override {
    pellcore::UnregisterFileSystem(kFarmFsCode);
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing, so leftover
    // files do not fail a test.
    fs::remove_all(dir_, ec);
  }
  // Writes and stages a description into `image` (a new folder below the
  // test's own).
  void Stage(const Description& d, const std::string& image, const std::string& mdfName = "c.mdf") {
    // The database file sits beside the image directory, not in it. A test that stages twice
    // passes another mdfName and so keeps its first database.
    const std::string file = dir_ + "/" + mdfName;
    ASSERT_EQ(WriteContentDatabase(d, file), 0);
    std::string error;
    ASSERT_EQ(host::StageDatabaseFiles({file}, image, &error), 0) << error;
  }
  // Attaches a browse of `image` through the farm attach and makes the
  // empty tree find first would make.
  void Attach(host::Handle& h, const std::string& image) {
    // staging_location below is a raw pointer into this member's buffer. Assigning it again is
    // possible only once the previous handle is gone, which is why the tests close one handle's
    // block before they attach the next.
    image16_ = text::FromUtf8(image);
    // Each call adds a further drive to the list, and dle_ points to the latest one.
    dle_ = drives_.Add(kFarmFsCode, 0, kDevice);
    dle_->staging_location = image16_.data();
    ASSERT_EQ(h.Attach(dle_, job_, host::BrowseAttachOptions(job_)), 0);
    itemfs::V2BContext* ctx = itemfs::V2BContextOf(h.get());
    ASSERT_TRUE(ctx);
    // GrbBuildDirCache fills the tree it finds in the context. Separator and device name must
    // match those of the trees the tests load into later, as both go into the paths.
    ctx->dirCache = new DirCache(u'/', kDevice.c_str(), 0);
  }
  static itemfs::V2BContext* Ctx(host::Handle& h) { return itemfs::V2BContextOf(h.get()); }
  // Tells just that the file is there, not that it would load; the tests check that with
  // GrbLoadDirCache.
  bool HasCacheFile(const std::string& image) const { return fs::exists(image + "/DirCache.mem"); }

  std::string dir_;
  std::u16string image16_;
  GENERIC_DLE* dle_ = nullptr;
  host::Job job_;
  // Built from job_.cfg(), so job_ has to stay declared above it: members are initialized in order
  // of declaration.
  host::DriveList drives_{job_.cfg()};
};

// A small 2013 image: a library with a folder and documents, a list with a
// folder, and rows the tree leaves out.
struct Small {
  // Fixed numbers give each object an id the tests can name again when they write their
  // expectations.
  Guid site = NumberedGuid(1), web = NumberedGuid(2), library = NumberedGuid(10), list = NumberedGuid(11);
  Guid libRoot = NumberedGuid(20), listRoot = NumberedGuid(21), folder = NumberedGuid(30), sub = NumberedGuid(31);
  Guid docA = NumberedGuid(40), docB = NumberedGuid(41);
  Description d;
  Small() {
    d.schema = Schema::k2013;
    d.sites.resize(1);
    d.sites[0].id = site;
    d.sites[0].rootWebId = web;
    d.webs.resize(1);
    d.webs[0].id = web;
    d.webs[0].siteId = site;
    d.webs[0].title = u"Team";
    // A list is tied to its root folder by id: root must be the id of one of the folder documents
    // below, such as libRoot for the library.
    auto addList = [&](Guid id, Guid root, std::u16string title, int32_t tmpl, int32_t baseType) {
      List l;
      l.id = id;
      l.webId = web;
      l.rootFolder = root;
      l.title = std::move(title);
      l.serverTemplate = tmpl;
      l.baseType = baseType;
      d.lists.push_back(std::move(l));
    };
    addList(library, libRoot, u"Shared Documents", kDocumentLibrary, 1);
    addList(list, listRoot, u"Tasks", kTasks, 0);
    auto doc = [&](Guid id, Guid listId, std::u16string dir, std::u16string leaf, bool folder) {
      Document x;
      x.id = id;
      x.siteId = site;
      x.webId = web;
      x.listId = listId;
      x.dirName = std::move(dir);
      x.leafName = std::move(leaf);
      x.folder = folder;
      if (!folder) x.content = testsupport::Bytes(100, 7);
      return x;
    };
    // The order matters: another test copies index 3, b.txt, to make its additional document.
    // There is no row for "Lists" itself, so the tree has to make that folder from the directory
    // name of "Tasks".
    d.documents = {
        doc(libRoot, library, u"", u"Shared Documents", true),
        doc(folder, library, u"Shared Documents", u"Folder", true),
        doc(docA, library, u"Shared Documents/Folder", u"a.docx", false),
        doc(docB, library, u"Shared Documents", u"b.txt", false),
        doc(listRoot, list, u"Lists", u"Tasks", true),
        doc(sub, list, u"Lists/Tasks", u"Sub", true),
        // Left out of the tree.
        doc(NumberedGuid(50), Guid{}, u"_catalogs/users", u"simple.aspx", false),
        doc(NumberedGuid(51), Guid{}, u"_themes/Blue", u"theme.css", false),
        doc(NumberedGuid(53), Guid{}, u"_cts/Doc", u"template.dotx", false),
    };
  }
};

// The tree of the image: one entry per row the builder keeps, each with the
// kind and list template the rules give (library root -3 and its folder -5,
// both settled by their documents; a list's root -2 and its folder -4, the
// "Lists" folder made on the way), saved at detach and loaded back whole.
TEST_F(BrowseTree, BuiltFromA2013ImageSavedAndLoadedBack) {
  Small s;
  const std::string image = dir_ + "/img";
  Stage(s.d, image);
  std::vector<std::string> built;
  {
    // The block ends the handle's life before the file is looked for.
    host::Handle h;
    Attach(h, image);
    browse::GrbBuildDirCache(h.get());
    EXPECT_EQ(Ctx(h)->dirCacheComplete, 1);
    const std::string site = Id(s.site), none;
    // Nine rows give five entries: four folder rows, plus "Lists", which has the site id but
    // neither a list id nor a folder id, hence the two trailing spaces. a.docx and b.txt get no
    // entry of their own, and the last three rows are the ones left out.
    const std::vector<std::string> want = {
        "Shared Documents kind 0 sub 101 " + site + " " + Id(s.library) + " " + Id(s.libRoot),
        "Shared Documents/Folder kind 10 sub 101 " + site + " " + Id(s.library) + " " + Id(s.folder),
        "Lists kind 10 sub 0 " + site + "  ",
        "Lists/Tasks kind 1 sub 107 " + site + " " + Id(s.list) + " " + Id(s.listRoot),
        "Lists/Tasks/Sub kind -4 sub 107 " + site + " " + Id(s.list) + " " + Id(s.sub),
    };
    std::vector<std::string> got = Dump(*Ctx(h)->dirCache, false);
    // Both sides are sorted, so this comparison checks which entries exist and what they hold, not
    // their order.
    std::sort(got.begin(), got.end());
    std::vector<std::string> sorted = want;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted) << "in the rows' order";
    // Taken while the handle is open, because the tree belongs to its context. It is the reference
    // for the loaded tree further down, positions included.
    built = Dump(*Ctx(h)->dirCache, true);
    EXPECT_FALSE(HasCacheFile(image)) << "written at detach";
  }
  ASSERT_TRUE(HasCacheFile(image));
  // A second browse over the file leaves it as it is.
  const auto bytes = [&] {
    // Reads the file afresh on every call, so calling it before and after the second browse gives
    // two independent snapshots.
    std::ifstream in(image + "/DirCache.mem", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string first = bytes();
  {
    host::Handle h;
    Attach(h, image);
    browse::GrbBuildDirCache(h.get());
  }
  EXPECT_EQ(bytes(), first);
  DirCache loaded(u'/', kDevice.c_str(), 0);
  EXPECT_EQ(browse::GrbLoadDirCache(&loaded, text::FromUtf8(image)), 0);
  // Stricter than the sorted comparison above: creation order, row positions and saved flags must
  // all survive the round trip.
  EXPECT_EQ(Dump(loaded, true), built);

  // The queries, by full path.
  const wstr root = kDevice + u"/";
  // The three outputs are shared by the lookups that follow; page starts at 0 so that the check
  // after the first lookup shows it was set.
  uint16_t file = 0, slot = 0;
  uint32_t page = 0;
  EXPECT_EQ(browse::GrbGetDirEntryPosition(&loaded, root + u"Shared Documents/Folder", &file, &page, &slot), 0);
  EXPECT_NE(page, 0u) << "the folder's own row";
  // With the separator already in root this is "WSS_Content///Shared Documents", three separators
  // in a row.
  EXPECT_EQ(browse::GrbGetDirEntryPosition(&loaded, root + u"//Shared Documents", &file, &page, &slot), 0)
      << "leading separators are passed over";
  EXPECT_EQ(browse::GrbGetDirEntryPosition(&loaded, root + u"Nowhere", &file, &page, &slot),
            status::kDirCacheNotFound);
  // The id looked for is the child's folder id, which Dump prints last. The entry's first id is
  // the site's and would be the same for every child.
  EXPECT_TRUE(browse::GrbDirHasChildWithId(&loaded, root + u"Shared Documents", guid::ToText(s.folder)));
  EXPECT_FALSE(browse::GrbDirHasChildWithId(&loaded, root + u"Shared Documents", text::ToLower(guid::ToText(s.folder))))
      << "ids compare exactly";
  EXPECT_EQ(browse::GrbGetDirFlag(&loaded, root + u"Shared Documents"), 0);
  // A library that is found answers 0 and a path that is not found answers 0xDC00, so a caller
  // must not read zero as a miss.
  EXPECT_EQ(uint32_t(browse::GrbGetDirFlag(&loaded, root + u"Nowhere")), 0xDC00u);
}

// The flags word and the row positions, and a load that stops at a group
// without one of its entries.
TEST(DirCacheFile, FlagsWordPositionsAndAnIncompleteLastGroup) {
  DirCacheEntry e{};
  e.kind = -4;
  e.subKind = 100;
  e.flags = itemfs::kEntryEscaped;
  // The upper 32 bits hold the kind as a signed number, 0xFFFFFFFC for -4; the next 16 hold the
  // sub-kind, 0x0064 for 100; the low 16 hold the saved flags. Escaped is 4 in this word, though
  // the entry in memory keeps it as bit 8.
  EXPECT_EQ(browse::DirEntryFlagsWord(e), 0xFFFFFFFC00640004ull);
  const browse::DecodedFlags f = browse::DecodeDirEntryFlags(0xFFFFFFFC00640004ull);
  EXPECT_EQ(f.kind, -4);
  EXPECT_EQ(f.subKind, 100);
  EXPECT_TRUE(f.escaped);
  EXPECT_FALSE(f.hasThumbnails || f.isThumbnails);
  // File in the top 16 bits, slot in the next 16, page in the low 32: 3, 7 and 0x1234. The
  // arguments come in that order too, while Dump prints file, page, slot.
  EXPECT_EQ(browse::RowPositionWord(3, 7, 0x1234), 0x0003000700001234ull);

  const std::string dir = testsupport::MakeTempDir("dircache-file");
  const wstr dir16 = text::FromUtf8(dir);
  {
    // The block destroys the writer before the load below opens the same file.
    memento m(dir16.c_str());
    m.AddParseList(browse::kDirCacheTokenBase, browse::kDirCacheTokens, browse::kDirCacheTokenCount);
    ASSERT_EQ(m.OpenWrite(browse::kDirCacheFileName, 0, nullptr), 0);
    // A whole group: "PR=" with file id 0, "fPR=" with file id 0.
    m.AddEntry(browse::kDirCacheTokenPath, u"Lists/Tasks", -1);
    m.AddEntry(browse::kDirCacheTokenId, u"{S}", -1);
    m.AddEntry(browse::kDirCacheTokenListId, u"{L}", -1);
    m.AddEntry(browse::kDirCacheTokenFlags, uint64_t{0xFFFFFFFC00640004ull});
    // File 0, slot 5, page 900. It loads as 1:900:5, because a zero file id is taken as 1 for the
    // entry's own row.
    m.AddEntry(browse::kDirCacheTokenPosition, browse::RowPositionWord(0, 5, 900));
    // The folder's position keeps its zero file id and loads as 0:901:6.
    m.AddEntry(browse::kDirCacheTokenFolder, browse::RowPositionWord(0, 6, 901));
    // The last group lacks "fPR=".
    m.AddEntry(browse::kDirCacheTokenPath, u"Lists/Other", -1);
    m.AddEntry(browse::kDirCacheTokenId, u"{S}", -1);
    m.AddEntry(browse::kDirCacheTokenListId, u"{L}", -1);
    m.AddEntry(browse::kDirCacheTokenFlags, uint64_t{0});
    m.AddEntry(browse::kDirCacheTokenPosition, browse::RowPositionWord(1, 1, 1));
  }
  DirCache t(u'/', u"DB", 0);
  // The answer 1 says the load was not whole, yet the complete group before the break stays in the
  // tree. "Lists/Other" does not get in.
  EXPECT_EQ(browse::GrbLoadDirCache(&t, dir16), 1);
  // "Lists" has no group of its own in this file, so it is made with kind 0 and empty ids, unlike
  // the built tree, where it has kind 10 and the site id.
  ASSERT_EQ(Dump(t, true),
            (std::vector<std::string>{"Lists kind 0 sub 0    at 0:0:0 folder 0:0:0 flags 0",
                                      "Lists/Tasks kind -4 sub 100 {S} {L}  at 1:900:5 folder 0:901:6 flags 8"}))
      << "the way stays zero; a file id 0 of PR= loads as 1, of fPR= stays 0";
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// An image staged again into the same directory has newer page files: the
// old "DirCache.mem" is not loaded, the tree is built anew and replaces it.
// A walk that a damaged page ends leaves no file.
TEST_F(BrowseTree, StaleOrIncompleteTreesAreNotKept) {
  Small s;
  const std::string image = dir_ + "/img";
  Stage(s.d, image);
  {
    host::Handle h;
    Attach(h, image);
    browse::GrbBuildDirCache(h.get());
  }
  ASSERT_TRUE(HasCacheFile(image));
  const std::string saved = dir_ + "/DirCache.mem";
  // Moved out first, since the next line removes the image directory with everything in it.
  fs::rename(image + "/DirCache.mem", saved);
  fs::remove_all(image);

  // The same folder, staged with a document more.
  Small t;
  // A copy of b.txt with a new id, directory and name. No row describes the folder "New", so its
  // entry can come only from this document and shows which image a tree was built from.
  t.d.documents.push_back(t.d.documents[3]);
  t.d.documents.back().id = NumberedGuid(60);
  t.d.documents.back().dirName = u"Shared Documents/New";
  t.d.documents.back().leafName = u"c.txt";
  Stage(t.d, image, "d.mdf");
  fs::rename(saved, image + "/DirCache.mem");
  // Dated back an hour, so that the file is older than the page files whatever the resolution of
  // the file system's clock.
  fs::last_write_time(image + "/DirCache.mem", fs::file_time_type::clock::now() - std::chrono::hours(1));
  DirCache stale(u'/', kDevice.c_str(), 0);
  // Must come before the next browse, which replaces the file. A stale file gives the same answer,
  // 1, as an incomplete one.
  EXPECT_EQ(browse::GrbLoadDirCache(&stale, text::FromUtf8(image)), 1) << "older than the page files";
  {
    host::Handle h;
    Attach(h, image);
    browse::GrbBuildDirCache(h.get());
  }
  DirCache fresh(u'/', kDevice.c_str(), 0);
  EXPECT_EQ(browse::GrbLoadDirCache(&fresh, text::FromUtf8(image)), 0);
  const std::vector<std::string> lines = Dump(fresh, false);
  // rfind at position 0 tests for a prefix. Including " kind" makes the path end at "New", so a
  // longer folder name would not match.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Shared Documents/New kind", 0) == 0; }))
      << "the tree of the image staged now";

  // A damaged page in the middle of the documents table's chain.
  const Description big = GeneratedDescription(Schema::k2013, 3000, 10, 0, 0);
  // The undamaged copy is staged just to learn which pages the documents table occupies.
  const std::string clean = dir_ + "/clean";
  Stage(big, clean, "big.mdf");
  std::vector<uint32_t> chain;
  {
    host::ImageReader reader;
    ASSERT_EQ(reader.Open(clean), 0);
    std::unique_ptr<image::FileOps> ops;
    ASSERT_EQ(reader.OpenTable(u"AllDocs", &ops), 0);
    // The cursor already stands on the first data page after OpenTable, so that page is noted
    // before the first step. The loop ends at the first status other than kOk.
    chain.push_back(ops->CursorPage());
    while (ops->NextDataPage() == status::kOk) chain.push_back(ops->CursorPage());
  }
  // With three or more pages the middle index has a page on both sides: of three it is index 1.
  // The walk thus reads good rows before it meets the damage.
  ASSERT_GE(chain.size(), 3u);
  {
    // Opening for input as well as output keeps the existing contents; output alone would truncate
    // the database.
    std::fstream f(dir_ + "/big.mdf", std::ios::in | std::ios::out | std::ios::binary);
    // A page's offset is its number times the page size. The cast comes first so that the product
    // is computed in the wide offset type.
    f.seekp(std::streamoff(chain[chain.size() / 2]) * pagefmt::kPageSize);
    const std::string zeros(pagefmt::kPageSize, '\0');
    f.write(zeros.data(), std::streamsize(zeros.size()));
  }
  const std::string damaged = dir_ + "/damaged";
  std::string error;
  // Staging still succeeds, so the damage shows only when the table is walked.
  ASSERT_EQ(host::StageDatabaseFiles({dir_ + "/big.mdf"}, damaged, &error), 0) << error;
  {
    host::Handle h;
    Attach(h, damaged);
    browse::GrbBuildDirCache(h.get());
    EXPECT_EQ(Ctx(h)->dirCacheComplete, 0);
    EXPECT_TRUE(Ctx(h)->dirCache->chainHead) << "the rows before the damage are in the tree";
  }
  // The tree had entries but was not marked complete, and such a tree is not saved at detach.
  EXPECT_FALSE(HasCacheFile(damaged));
}

// ---- the item tree ---------------------------------------------------------------------------

struct Item {
  // Orders the entries that share a name or GUID text; the same name with the same key counts as a
  // duplicate.
  uint32_t key;
  bool current;
  // One of name and guid is null in each case, depending on whether the tree is ordered by name or
  // by GUID text.
  const char16_t* name;
  const char16_t* guid;
};

// Inserts everything first and then drains the tree through Next, which hands out one node per
// call and null at the end. A star marks the node that holds the current-version bit.
std::vector<std::string> Order(GrbItemTree& t, uint16_t byGuid, const std::vector<Item>& items) {
  uint32_t row = 1;
  for (const Item& i : items)
    EXPECT_EQ(t.Insert(i.key, i.current, 0, !i.current, row, row, 0, nullptr, 1, byGuid, i.guid, 0, i.name, 0, nullptr,
                       0),
              0);
  std::vector<std::string> out;
  while (const GrbItemTree::Node* n = t.Next()) {
    ++row;
    out.push_back(text::ToUtf8(byGuid ? n->guidText : n->name) + ":" + std::to_string(n->key) +
                  ((n->flags & GrbItemTree::kCurrentVersion) ? "*" : ""));
  }
  return out;
}

TEST(GrbItemTree, NamesDescendKeysAscendAndOneCurrentVersionAName) {
  // Duplicates keep the first spelling: "B" with key 1 is dropped in favour of "b", while "B" with
  // key 2 is a new entry. In the last case 1024 takes the bit from 256, and 512, arriving last and
  // marked current, must not take it back.
  struct Case {
    const char* what;
    uint16_t byGuid;
    std::vector<Item> items;
    std::vector<std::string> want;
  } cases[] = {
      {"two versions of one document", 0, {{1024, false, u"a.docx", nullptr}, {512, false, u"a.docx", nullptr}},
       {"a.docx:512", "a.docx:1024"}},
      {"list items by GUID text", 1, {{1, false, nullptr, u"{a}"}, {1, false, nullptr, u"{b}"}}, {"{b}:1", "{a}:1"}},
      {"names without regard to case, the same name and key once", 0,
       {{1, false, u"b", nullptr}, {1, false, u"A", nullptr}, {2, false, u"B", nullptr}, {1, false, u"B", nullptr}},
       {"b:1", "B:2", "A:1"}},
      {"a later current version takes the bit from a smaller key", 0,
       {{512, true, u"x", nullptr}, {1024, true, u"x", nullptr}}, {"x:512", "x:1024*"}},
      {"a current greater key keeps a new entry from being current", 0,
       {{1024, true, u"x", nullptr}, {512, true, u"x", nullptr}}, {"x:512", "x:1024*"}},
      {"off the descent path too", 0,
       {{768, false, u"x", nullptr}, {256, true, u"x", nullptr}, {1024, true, u"x", nullptr}, {512, true, u"x", nullptr}},
       {"x:256", "x:512", "x:768", "x:1024*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GrbItemTree t;
    EXPECT_EQ(Order(t, c.byGuid, c.items), c.want);
    // Next goes on answering null once the walk has ended; it does not start over.
    EXPECT_EQ(t.Next(), nullptr);
  }
  // Clear keeps the count and the current version's row.
  GrbItemTree t;
  // 77 is the page, 3 the slot and 2 the file of the row. They are checked below as currentPage,
  // currentSlot and currentFile after Clear.
  ASSERT_EQ(t.Insert(1, true, 0, false, 77, 3, 0, nullptr, 2, 0, nullptr, 0, u"n", 0, nullptr, 0), 0);
  t.Clear();
  EXPECT_TRUE(t.Empty());
  EXPECT_FALSE(t.Started());
  // The count is not a measure of what the tree holds now: it stays 1 although Empty is true.
  EXPECT_EQ(t.Count(), 1u);
  EXPECT_EQ(t.currentFile, 2u);
  EXPECT_EQ(t.currentPage, 77u);
  EXPECT_EQ(t.currentSlot, 3u);
  EXPECT_EQ(t.Next(), nullptr);
}

}  // namespace
