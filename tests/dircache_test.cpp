/*
 * Feeds rows to a directory cache and checks the tree of entries they leave and the answers given
 * from it. Put hands one row to Insert, EntryAt finds the entry a full path leads to, and Children
 * walks a folder's visible children. Inserted paths start below the root, while queries take the
 * root's name in front, as in "Web/a". The order of inserts is part of what is tested: web entries
 * come before the rows of their sites, and a later row can change the kind and positions an
 * earlier one gave. The tests share no cache; what an entry holds comes from the inserts of its
 * own test.
 */
#include "itemfs/dircache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

using itemfs::DirCache;
using itemfs::DirCacheEntry;

constexpr const char16_t* kSite = u"{5171E000-0000-0000-0000-000000000001}";
constexpr const char16_t* kList = u"{11570000-0000-0000-0000-00000000000A}";
constexpr const char16_t* kOtherList = u"{11570000-0000-0000-0000-00000000000B}";

// A row as Insert gets it. A path ending in '/' is the row of that folder itself; without it, the
// path names the directory that holds a document. The defaults let a case give only the path and
// kind, and the list id and page where they matter.
struct Ins {
  const char16_t* path;
  int32_t kind;
  const char16_t* listId = kList;
  uint32_t page = 1;
  const char16_t* id = kSite;
  const char16_t* dirId = u"{D0C00000-0000-0000-0000-000000000000}";
  uint16_t subKind = 101;
};

// The 1 and the 3 are the file and slot that GetEntryNumbers reports later. A negative kind
// travels as unsigned and comes back signed in the entry: -5 goes in as 0xFFFFFFFB and is read as
// -5.
int32_t Put(DirCache& c, const Ins& i) {
  return c.Insert(i.path, i.id, i.listId, i.dirId, nullptr, 0, 1, i.page, 3, static_cast<uint32_t>(i.kind), i.subKind);
}

// Lookup starts behind the root path, at 4 for "Web/", so full must carry the root's name. Null
// stands for a path that is not cached.
const DirCacheEntry* EntryAt(const DirCache& c, const wstr& full) {
  DirCacheEntry* e = nullptr;
  uint64_t pos = c.rootPath.size();
  return c.Lookup(full, &e, &pos) == 0 ? e : nullptr;
}

// NextChild takes the path handed out last and replaces it with the next sibling's, so p must not
// be changed between the calls. The result runs from the newest child to the oldest and leaves out
// hidden ones; a code other than 0 ends the walk.
std::vector<wstr> Children(DirCache& c, const wstr& full) {
  std::vector<wstr> out;
  wstr p;
  for (int32_t rc = c.FirstChild(full, p); rc == 0; rc = c.NextChild(p)) out.push_back(p);
  return out;
}

// What an entry should hold after the inserts; absent fields are not checked.
struct Expect {
  // The defaults make a path alone mean "present, nothing more checked" and a path with false mean
  // "must be absent".
  Expect(const char16_t* p, bool present_ = true, std::optional<int16_t> kind_ = {},
         std::optional<uint32_t> flags_ = {}, std::optional<uint32_t> page_ = {},
         std::optional<uint32_t> folderPage_ = {})
      : path(p), present(present_), kind(kind_), flags(flags_), page(page_), folderPage(folderPage_) {}
  const char16_t* path;  // below the root "Web/"
  bool present;
  std::optional<int16_t> kind;
  std::optional<uint32_t> flags;
  std::optional<uint32_t> page;
  std::optional<uint32_t> folderPage;
};

struct Case {
  const char* name;
  // Passed on to the cache's constructor; with 1, a library's Forms folder gets no entry.
  uint32_t legacy;
  // Applied in this order to a new cache; swapping two rows can change the result.
  std::vector<Ins> inserts;
  std::vector<Expect> expect;
};

// Flags are compared as a whole, so a case that expects E also expects the settled and thumbnail
// bits to be clear.
constexpr uint32_t E = itemfs::kEntryEscaped;
constexpr uint32_t S = itemfs::kEntrySettled;

// In the first case "x/y/z" has no final '/', so it makes x, x/y and x/y/z with page 5 and no
// folder position (folderPage 0), and only x/y/z is settled. "x/y/w/" is a folder row and sets
// both page and folderPage to 7.
TEST(DirCacheInsert, TableOfInsertsAndTheEntriesTheyLeave) {
  // In the second case the row "Lib/F/" gives F folderPage 2. The first document row then settles
  // F, turns its kind from -5 to 10 and sets page to 3; the document rows with pages 4 and 6
  // change nothing.
  const std::vector<Case> cases = {
      {"a longer path makes its folders; a folder row places its folder",
       0,
       {{u"x/y/z", -3, kList, 5}, {u"x/y/w/", -5, kList, 7}},
       {{u"x", true, 10, E, 5, 0},
        {u"x/y", true, 10, E, 5, 0},
        {u"x/y/z", true, 0, E | S, 5, 0},
        {u"x/y/w", true, -5, E, 7, 7}}},
      {"a document row settles a library folder; later rows keep it",
       0,
       {{u"Lib/", -3, kList, 1},
        {u"Lib/F/", -5, kList, 2},
        {u"Lib/F", 0, kList, 3},
        {u"Lib/F", 0, kList, 4},
        {u"Lib/G/", -5, kList, 5},
        {u"Lib/F", 0, kList, 6}},
       {{u"Lib", true, 0, E, 1, 1}, {u"Lib/F", true, 10, E | S, 3, 2}, {u"Lib/G", true, -5, E, 5, 5}}},
      {"a second folder row keeps the first folder position",
       0,
       {{u"Lib/", -3, kList, 1}, {u"Other/", -3, kOtherList, 2}, {u"Lib/", -3, kList, 3}},
       {{u"Lib", true, -3, E, 1, 1}}},
      {"a list's folders are demoted and stay hidden until documents come",
       0,
       {{u"List/", -2, kList, 1}, {u"List/F/", -2, kList, 2}, {u"List/G/", 11, kList, 3}, {u"Plain/", -1, nullptr, 4}},
       {{u"List", true, 1}, {u"List/F", true, -4}, {u"List/G", true, 11}, {u"Plain", true, -1}}},
      {"folders of a web that are never shown",
       0,
       {{u"sub/", 2, kList, 1},
        {u"sub/Lists/", -1, nullptr, 2},
        {u"sub/Lists/Reporting Metadata/", -5, kList, 3},
        {u"sub/reporting templates/", -5, kList, 4},
        {u"sub/IWConvertedForms/x", 0, kList, 5},
        {u"Lib/", -3, kList, 6},
        {u"Lib/Forms/", -5, kList, 7}},
       {{u"sub", true, 2},
        {u"sub/Lists"},
        {u"sub/Lists/Reporting Metadata", false},
        {u"sub/reporting templates", false},
        {u"sub/IWConvertedForms", false},
        {u"Lib/Forms", true, -5}}},
      {"the library's Forms folder is not made on the legacy version",
       1,
       {{u"Lib/", -3, kList, 6}, {u"Lib/Forms/", -5, kList, 7}, {u"Lib/Other/", -5, kList, 8}},
       {{u"Lib/Forms", false}, {u"Lib/Other", true, -5}}},
      {"thumbnail folders and their parents are marked",
       0,
       {{u"Pics/", -3, kList, 1}, {u"Pics/_t/", -5, kList, 2}, {u"Pics/_W", 0, kList, 3}},
       {{u"Pics", true, 0, E | itemfs::kEntryHasThumbnails},
        {u"Pics/_t", true, -5, E | itemfs::kEntryIsThumbnails},
        {u"Pics/_W", true, 0, E | S | itemfs::kEntryIsThumbnails}}},
      {"separators: leading ones skipped, doubled ones end the insert",
       0,
       {{u"//a/b", 0, kList, 1}, {u"c//d", 0, kList, 2}},
       {{u"a/b", true, 0}, {u"c", true, -1}, {u"c/d", false}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DirCache c(u'/', u"Web", k.legacy);
    // A row whose folder is never shown also returns 0: dropping it is not an error, and only the
    // lookup below reveals it.
    for (const Ins& i : k.inserts) EXPECT_EQ(Put(c, i), 0) << text::ToUtf8(i.path);
    for (const Expect& x : k.expect) {
      SCOPED_TRACE(text::ToUtf8(x.path));
      const DirCacheEntry* e = EntryAt(c, u"Web/" + wstr(x.path));
      // A mismatch ends the whole test, not just this case, because the checks below would read
      // through a null entry.
      ASSERT_EQ(e != nullptr, x.present);
      if (!e) continue;
      if (x.kind) {
        EXPECT_EQ(e->kind, *x.kind);
      }
      if (x.flags) {
        EXPECT_EQ(e->flags, *x.flags);
      }
      if (x.page) {
        EXPECT_EQ(e->page, *x.page);
      }
      if (x.folderPage) {
        EXPECT_EQ(e->folderPage, *x.folderPage);
      }
    }
  }
}

// The constructor sets only the root path. The root entry appears with the first insert, so until
// then even the root is not found.
TEST(DirCacheInsert, RootComesWithTheFirstInsert) {
  DirCache c(u'/', u"Web", 0);
  EXPECT_EQ(c.rootPath, u"Web/");
  EXPECT_EQ(EntryAt(c, u"Web/"), nullptr);
  // Null is accepted for the numbers a caller does not want.
  EXPECT_EQ(c.GetEntryNumbers(u"Web/", nullptr, nullptr, nullptr), itemfs::kDirCacheNotFound);
  ASSERT_EQ(Put(c, {u"a", 0}), 0);
  ASSERT_NE(c.root, nullptr);
  EXPECT_EQ(c.root->Name(), u"/");
  EXPECT_EQ(c.root->flags, itemfs::kEntryEscaped);
  EXPECT_EQ(EntryAt(c, u"Web/"), c.root);
  EXPECT_EQ(EntryAt(c, u"Web"), c.root);  // shorter than the root path: the root
  // The chain starts with the first entry below the root; the root is not on it.
  EXPECT_EQ(c.chainHead, EntryAt(c, u"Web/a"));
  // Kept as it was inserted, without the root's name.
  EXPECT_EQ(c.lastCreatedPath, u"a");
  EXPECT_EQ(c.lastCreatedId, kSite);
}

// folderPage 0 means that no folder row has come yet. Lib has 1 from its first row, so its second
// folder row is logged; the first row of Other is not.
TEST(DirCacheInsert, SecondFolderRowIsLogged) {
  testsupport::LogCapture log;
  DirCache c(u'/', u"Web", 0);
  Put(c, {u"Lib/", -3, kList, 1});
  Put(c, {u"Other/", -3, kList, 2});
  EXPECT_EQ(log.Count("folderPage"), 0u);
  Put(c, {u"Lib/", -3, kList, 3});
  EXPECT_TRUE(log.Has("Error:folderPage not 0 path = Lib/"));
}

TEST(DirCacheInsert, IdsAreCutToTheirFields) {
  // Without a root name there is no prefix, and "a" is already the full path.
  DirCache c(u'/', nullptr, 0);
  const wstr longId(60, u'X');
  Put(c, {u"a", 0, longId.c_str(), 1, longId.c_str(), longId.c_str()});
  const DirCacheEntry* e = EntryAt(c, u"a");
  ASSERT_NE(e, nullptr);
  // Of the 60 characters 39 are kept, followed by the terminator; a GUID in braces takes 38 and
  // fits whole.
  EXPECT_EQ(wstr(e->id), wstr(39, u'X'));
  EXPECT_EQ(wstr(e->listId), wstr(39, u'X'));
  wstr out;
  EXPECT_EQ(c.GetFirstInheritedId(u"a", out), 0);
  EXPECT_EQ(out.size(), 39u);
}

// A row of kind 2 with a zero position enters a site collection as a single component under the
// root, its '/' turned into '%': "/sites/a" becomes "%sites%a". From then on a row is placed by
// its site id, and a row whose site has no such entry is dropped.
TEST(DirCacheInsert, WebEntriesDropRowsOfUnlistedSites) {
  DirCache c(u'/', u"WSS_Content", 0);
  ASSERT_EQ(c.Insert(u"/sites/a", kSite, kSite, kSite, nullptr, 0, 0, 0, 0, 2, 0), 0);
  EXPECT_EQ(c.hasWebEntries, 1u);
  const DirCacheEntry* web = EntryAt(c, u"WSS_Content/%sites%a");
  ASSERT_NE(web, nullptr);
  EXPECT_EQ(web->kind, itemfs::kKindWeb);
  EXPECT_EQ(web->flags, itemfs::kEntryEscaped);
  Put(c, {u"x/y/", -3, kList, 5, u"{OTHER-SITE}"});
  EXPECT_EQ(EntryAt(c, u"WSS_Content/x"), nullptr);
  // The tail has not moved, so the dropped row left no entry for x or for y.
  EXPECT_EQ(c.chainTail, web);
  // A web given without a leading '/' is not escaped.
  c.Insert(u"plain/b", kSite, kSite, kSite, nullptr, 0, 0, 0, 0, 2, 0);
  const DirCacheEntry* plain = EntryAt(c, u"WSS_Content/plain%b");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->flags, 0u);
}

// Another thread holds the semaphore while a row is inserted. The insert must still add its entry
// after the wait; only lastCreatedPath, which the semaphore guards, stays behind.
TEST(DirCacheInsert, CreatedPathIsLeftAloneWhenItsLockTimesOut) {
  DirCache c(u'/', u"Web", 0);
  Put(c, {u"a", 0});
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    c.semaphore.lock();
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    c.semaphore.unlock();
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(Put(c, {u"b", 0}), 0);  // waits its (scaled) 5 s, then goes on
  EXPECT_NE(EntryAt(c, u"Web/b"), nullptr);
  // lastPath is updated without the semaphore, so the two fields differ here: "b" against "a".
  EXPECT_EQ(c.lastPath, u"b");
  EXPECT_EQ(c.lastCreatedPath, u"a");
  // Has to come before join, since the holder keeps the semaphore until it sees this flag.
  release = true;
  holder.join();
  // With the semaphore free again the next insert records its path, so a timeout has no lasting
  // effect.
  Put(c, {u"d", 0});
  EXPECT_EQ(c.lastCreatedPath, u"d");
}

TEST(DirCacheQueries, KindsIdsAndFlags) {
  DirCache c(u'/', u"Web", 0);
  // The {ROOT} and {F} ids are what GetThirdInheritedId looks for; Plain gets an empty one to make
  // that search fail.
  Put(c, {u"List/", -2, kList, 1, kSite, u"{ROOT}"});
  Put(c, {u"List/F/", -2, kList, 2, kSite, u"{F}"});
  Put(c, {u"Plain/", -1, nullptr, 3, kSite, u""});
  Put(c, {u"Pics/", -3, kOtherList, 4});
  Put(c, {u"Pics/_t/", -5, kOtherList, 5});

  // 7 is a value the cache never writes here, so it shows whether the flag was touched.
  uint32_t lib = 7;
  EXPECT_EQ(c.GetEntryKind(u"Web/Plain", &lib), -4);  // -1 is reported as -4
  EXPECT_EQ(lib, 7u);                                 // and the flag left alone
  EXPECT_EQ(c.GetEntryKind(u"Web/List/F", &lib), -4);
  EXPECT_EQ(lib, 0u);
  // Pics came in as -3 and reads 0 once the folder _t has been added below it. The flag tells it
  // from an absent path, whose kind is 0 as well.
  EXPECT_EQ(c.GetEntryKind(u"Web/Pics", &lib), 0);
  EXPECT_EQ(lib, 1u);
  EXPECT_EQ(c.GetEntryKind(u"Web/absent", &lib), 0);
  EXPECT_EQ(c.GetEntrySubKind(u"Web/List"), 101);
  EXPECT_EQ(c.GetEntrySubKind(u"Web/absent"), 0);

  // The question is about the parent: F lies under List, which has a list id, while List lies
  // under the root, which has none.
  EXPECT_TRUE(c.HasParentSecondId(u"Web/List/F"));
  EXPECT_FALSE(c.HasParentSecondId(u"Web/List"));
  EXPECT_FALSE(c.HasParentSecondId(u"Web/absent"));
  // Found in spite of the different case. The flag asked for is the one of the thumbnail folder
  // itself, so its parent Pics, marked only as having thumbnails, answers false.
  EXPECT_TRUE(c.IsEntryFlagSet(u"Web/pics/_T"));
  EXPECT_FALSE(c.IsEntryFlagSet(u"Web/Pics"));
  EXPECT_FALSE(c.IsEntryFlagSet(u"Web/absent"));

  wstr out = u"untouched";
  // The search begins at the entry itself, so F's own id wins over {ROOT} of the folder above.
  EXPECT_EQ(c.GetThirdInheritedId(u"Web/List/F", out), 0);
  EXPECT_EQ(out, u"{F}");
  EXPECT_EQ(c.GetThirdInheritedId(u"Web/Plain", out), itemfs::kDirCacheNotFound);  // none up to the root
  EXPECT_EQ(c.GetSecondInheritedId(u"Web/Plain", out), itemfs::kDirCacheNotFound);
  EXPECT_EQ(c.GetFirstInheritedId(u"Web/Plain", out), 0);
  EXPECT_EQ(out, kSite);
  EXPECT_EQ(c.GetSecondInheritedId(u"Web/absent", out), itemfs::kDirCacheNotFound);

  uint16_t file = 0, slot = 0;
  uint32_t page = 0;
  // Leading separators are skipped before the root's name is matched. File 1 and slot 3 are the
  // constants of Put; page 2 is from the row of F.
  EXPECT_EQ(c.GetEntryNumbers(u"//Web/List/F", &file, &page, &slot), 0);
  EXPECT_EQ(file, 1);
  EXPECT_EQ(page, 2u);
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(c.GetEntryNumbers(u"Web/nope", &file, &page, &slot), itemfs::kDirCacheNotFound);
}

// Kind -4 marks a folder that is not handed out. Both FirstChild and NextChild have to step over
// such entries, wherever they stand among the siblings.
TEST(DirCacheChildren, HiddenFoldersAreSkippedAndTheRootIsAnswered) {
  DirCache c(u'/', u"Web", 0);
  Put(c, {u"List/", -2, kList, 1});
  Put(c, {u"List/A/", -4, kList, 2});
  Put(c, {u"List/B/", 11, kList, 3});
  Put(c, {u"List/C/", -4, kList, 4});  // newest, hidden: the walk starts past it
  EXPECT_EQ(Children(c, u"Web/List"), (std::vector<wstr>{u"Web/List/B"}));
  EXPECT_EQ(Children(c, u"Web"), (std::vector<wstr>{u"Web/List"}));

  Put(c, {u"Only/", -2, kList, 5});
  Put(c, {u"Only/H/", -4, kList, 6});
  wstr out = u"untouched";
  // A folder with only hidden children, one without children and a path that is not cached give
  // the same code, and out keeps its text.
  EXPECT_EQ(c.FirstChild(u"Web/Only", out), itemfs::kDirCacheEndOfChildren);
  EXPECT_EQ(c.NextChild(out), itemfs::kDirCacheEndOfChildren);
  EXPECT_EQ(c.FirstChild(u"Web/List/B", out), itemfs::kDirCacheEndOfChildren);
  EXPECT_EQ(c.FirstChild(u"Web/absent", out), itemfs::kDirCacheEndOfChildren);
  EXPECT_EQ(out, u"untouched");

  // The root itself is handed out as the only child of the level above it, so a walk can begin at
  // "/" and go on with "Web".
  EXPECT_EQ(c.FirstChild(u"/", out), 0);  // shorter than the root path
  EXPECT_EQ(out, u"Web");
  EXPECT_EQ(c.NextChild(out), itemfs::kDirCacheEndOfChildren);
}

TEST(DirCacheText, DisplayAndRelativePaths) {
  // Nothing is inserted: both functions work on the text of the path alone. "Root/%sites%a/Docs"
  // loses the root and the leading '%', and the other '%' becomes '/', which gives "sites/a/Docs".
  DirCache c(u'/', u"Root", 0);
  struct Case {
    const char16_t* path;
    const char16_t* display;
    const char16_t* relative;
  } cases[] = {
      {u"Ro", u"/", u"/"},
      {u"Root/", u"/", u"/"},
      {u"Root/%sites%a/Docs", u"sites/a/Docs", u"sites/a/Docs"},
      {u"Root/%/Shared Documents/", u"Shared Documents", u"Shared Documents"},
      {u"Root/web%x/Lib", u"web/x/Lib", u"web/x/Lib"},
      {u"Root/web/Lib/F", u"Lib/F", u"web/Lib/F"},  // unescaped: the first component goes
      {u"Root/web", u"web", u"web"},
      {u"Root//a//b/", u"a//b", u"a/b"},  // "//" goes only where '%' is
  };
  for (const auto& k : cases) {
    wstr d, r;
    c.MakeDisplayPath(k.path, d);
    c.MakeRelativePath(k.path, r);
    EXPECT_EQ(d, k.display) << text::ToUtf8(k.path);
    EXPECT_EQ(r, k.relative) << text::ToUtf8(k.path);
  }
}

// These display paths are made from the cached entries. A web entered with a leading '/' keeps its
// path in the display; one entered without it, like plain, is left out, so its folder shows as
// "Lib/F".
TEST(DirCacheText, EntryDisplayPaths) {
  DirCache c(u'/', u"WSS_Content", 0);
  c.Insert(u"/sites/a", kSite, kSite, kSite, nullptr, 0, 0, 0, 0, 2, 0);
  c.Insert(u"plain", u"{P}", u"{P}", u"{P}", nullptr, 0, 0, 0, 0, 2, 0);
  Put(c, {u"sites/a/", 2, u"{W}", 1});
  Put(c, {u"sites/a/Docs/", -3, kList, 2});
  Put(c, {u"x/Lib/", -3, kList, 3, u"{P}"});
  // The site id {P} places this row below the web plain, although the path does not mention it.
  Put(c, {u"Lib/F/", -5, kList, 5, u"{P}"});
  struct Case {
    const char16_t* path;
    const char16_t* display;
  } cases[] = {
      {u"WSS_Content", u" "},
      {u"WSS_Content/%sites%a", u"sites/a"},
      {u"WSS_Content/%sites%a/Docs", u"sites/a/Docs"},
      {u"WSS_Content/plain/Lib/F", u"Lib/F"},
  };
  for (const auto& k : cases) {
    // Set anew for each path, so that a call which writes nothing shows up.
    wstr out = u"untouched";
    EXPECT_EQ(c.GetEntryDisplayPath(k.path, out), 0);
    EXPECT_EQ(out, k.display) << text::ToUtf8(k.path);
  }
  wstr out = u"untouched";
  // An unknown path also returns 0; the caller can tell only by the text being left as it was.
  EXPECT_EQ(c.GetEntryDisplayPath(u"WSS_Content/none", out), 0);
  EXPECT_EQ(out, u"untouched");
}

// Folder names are compared whole and without regard to case, so "IMAGES" matches and "images2"
// does not. The path filter follows rules of its own, which change with the legacy number.
TEST(DirCacheText, NameFilters) {
  struct Name {
    const char16_t* name;
    bool special;
  } names[] = {{u"IMAGES", true}, {u"_vti_pvt", true}, {u"AccessServices", true}, {u"images2", false}, {u"", false}};
  for (const auto& n : names) EXPECT_EQ(itemfs::IsSpecialFolderName(n.name), n.special) << text::ToUtf8(n.name);

  struct PathCase {
    const char16_t* path;
    uint32_t legacy;
    bool special;
  } paths[] = {
      {u"sites/x/_catalogs/wp", 1, true},
      {u"Macros", 1, false},
      {u"Macros", 0, true},
      {u"_catalogs", 1, true},
      {u"_Catalogs", 1, false},  // case-sensitive
      {u"a/_cts/b", 1, true},
      {u"a/_ctsx", 1, true},     // "/_cts" anywhere
      {u"a/report definitions", 1, false},
      {u"a/Report Definitions", 1, true},
      {u"Long Running Operation Status/x", 0, true},
      {u"Long Running Operation Status/x", 1, false},
      {u"sites/x/Images", 0, true},  // the last component's name
      {u"sites/x/Images", 1, false},
      {u"sites/x/Docs", 0, false},
  };
  for (const auto& p : paths) {
    EXPECT_EQ(itemfs::IsSpecialFolderPath(p.path, p.legacy), p.special) << text::ToUtf8(p.path) << " " << p.legacy;
  }

  // depth is the exact number of components that follow the match. In "a/Attachments/b/c" two
  // follow, so 2 finds it and 1 does not. The component needs a separator before it that is not
  // the path's first character.
  struct ComponentCase {
    const char16_t* path;
    int depth;
    bool has;
  } components[] = {
      {u"Lists/Tasks/Attachments", 0, true},   {u"Lists/Tasks/attachments", 0, true},
      {u"Lists/Attachments/12", 0, false},     {u"Lists/Attachments/12", 1, true},
      {u"Attachments/12", 1, false},           // the first separator does not count
      {u"/Attachments", 1, false},             {u"Attachments", 1, false},
      {u"a/Attachments/b/c", 1, false},        {u"a/Attachments/b/c", 2, true},
  };
  for (const auto& k : components) {
    EXPECT_EQ(itemfs::PathHasComponent(k.path, u"/Attachments", u'/', k.depth), k.has) << text::ToUtf8(k.path);
  }

  wstr t = u"a/b/c/d";
  // Replacing starts at index 2, so the '/' at index 1 stays and those at 3 and 5 become '%'.
  itemfs::ReplaceAllChars(t, u'/', u'%', 2);
  EXPECT_EQ(t, u"a/b%c%d");
}

// A content database with three site collections given by server-relative
// paths, and the rows of each in builder order (site, directory, leaf).
class DatabaseTree : public ::testing::Test {
 protected:
  static constexpr const char16_t* kS0 = u"{00000000-0000-0000-0000-0000000000S0}";
  static constexpr const char16_t* kS1 = u"{00000000-0000-0000-0000-0000000000S1}";
  static constexpr const char16_t* kS2 = u"{00000000-0000-0000-0000-0000000000S2}";

  // The webs go in first, because the rows after them are placed through the web with the same
  // site id.
  DatabaseTree() : c(u'/', u"WSS_Content", 0) {
    Web(u"/", kS0);
    Web(u"/sites/a", kS1);
    Web(u"/sites/b", kS2);
    // Each row takes the next page, so the first row has 10 and the tests below name pages by
    // position in this list. A row added in between shifts the numbers after it.
    uint32_t page = 10;
    auto row = [&](const char16_t* path, int32_t kind, const char16_t* site, const char16_t* list) {
      EXPECT_EQ(c.Insert(path, site, list, u"{ROW}", nullptr, 0, 1, page++, 0, static_cast<uint32_t>(kind), 101), 0);
    };
    // For a web's own row the list argument carries the web id, which replaces the site id stored
    // there by Web.
    row(u"/", 2, kS0, u"{W0}");
    row(u"Shared Documents/", -3, kS0, u"{L0}");
    row(u"Shared Documents", 0, kS0, u"{L0}");
    row(u"Shared Documents/Folder/", -5, kS0, u"{L0}");
    row(u"Shared Documents/Folder", 0, kS0, u"{L0}");
    row(u"sites/a/", 2, kS1, u"{W1}");
    row(u"sites/a", 0, kS1, nullptr);  // default.aspx of the web
    row(u"sites/a/Docs/", -3, kS1, u"{LD}");
    row(u"sites/a/Docs", 0, kS1, u"{LD}");
    row(u"sites/a/Docs", 0, kS1, u"{LD}");
    row(u"sites/a/Lists/", -1, kS1, nullptr);
    row(u"sites/a/Lists/Tasks/", -2, kS1, u"{LT}");
    row(u"sites/a/Lists/Tasks/Hidden/", -4, kS1, u"{LT}");
    row(u"sites/a/Lists/Tasks/Shown/", 11, kS1, u"{LT}");
    row(u"sites/b/", 2, kS2, u"{W2}");
    row(u"sites/b/Docs/", -3, kS2, u"{LB}");
    row(u"sites/b/Docs", 0, kS2, u"{LB}");
  }
  // Gives the site id for all three ids and zero for the position; the web's own row fills in the
  // real ones later.
  void Web(const char16_t* path, const char16_t* site) {
    EXPECT_EQ(c.Insert(path, site, site, site, nullptr, 0, 0, 0, 0, 2, 0), 0);
  }
  DirCache c;
};

// Follows the chain through the whole tree and rebuilds each path from its entry. Looking that
// path up must lead back to the same entry, which ties BuildPath, the escaped names and Lookup
// together.
TEST_F(DatabaseTree, EveryBuiltPathAnswersItsQueries) {
  size_t entries = 0;
  for (const DirCacheEntry* e = c.chainHead; e; e = e->nextInChain, ++entries) {
    wstr full;
    c.BuildPath(e, full);
    SCOPED_TRACE(text::ToUtf8(full));
    EXPECT_EQ(EntryAt(c, full), e);
    wstr id;
    EXPECT_EQ(c.GetFirstInheritedId(full, id), 0);
    uint16_t file = 0;
    EXPECT_EQ(c.GetEntryNumbers(full, &file, nullptr, nullptr), 0);
    wstr display;
    EXPECT_EQ(c.GetEntryDisplayPath(full, display), 0);
    wstr made;
    c.MakeDisplayPath(full, made);
    EXPECT_EQ(made, display == u" " ? wstr(u"/") : display);  // the root web is shown empty
  }
  // The 17 rows bring only 8 folders, since document rows and the webs' own rows settle on entries
  // that exist.
  EXPECT_EQ(entries, 11u);  // 3 webs, 8 folders

  wstr out;
  EXPECT_EQ(c.GetFirstInheritedId(u"WSS_Content/%sites%a/Docs", out), 0);
  EXPECT_EQ(out, kS1);
  EXPECT_EQ(c.GetSecondInheritedId(u"WSS_Content/%sites%a/Docs", out), 0);
  EXPECT_EQ(out, u"{LD}");
  EXPECT_EQ(c.GetSecondInheritedId(u"WSS_Content/%sites%a", out), 0);
  EXPECT_EQ(out, u"{W1}");  // the web's own row gave the web id
  uint32_t lib = 0;
  // The flag is 1 for a web too, so it does not by itself mean a document library.
  EXPECT_EQ(c.GetEntryKind(u"WSS_Content/%sites%b", &lib), 2);
  EXPECT_EQ(lib, 1u);
  // Inserted as -5 and turned into 10 by the document row that followed; Tasks went from -2 to 1
  // when folders came below it.
  EXPECT_EQ(c.GetEntryKind(u"WSS_Content/%/Shared Documents/Folder"), 10);
  EXPECT_EQ(c.GetEntryKind(u"WSS_Content/%sites%a/Lists/Tasks"), 1);

  // Document rows of each web were placed under it through the cached web.
  const DirCacheEntry* docs = EntryAt(c, u"WSS_Content/%sites%a/Docs");
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->kind, 0);
  EXPECT_EQ(docs->page, 18u);  // the first document row of the folder
  EXPECT_EQ(docs->folderPage, 17u);
  const DirCacheEntry* webA = EntryAt(c, u"WSS_Content/%sites%a");
  // Page 15 is the sixth row, the web's own; default.aspx is the next one and gives page 16.
  EXPECT_EQ(webA->folderPage, 15u);
  EXPECT_EQ(webA->page, 16u);  // default.aspx
  EXPECT_TRUE(webA->Settled());
  wstr relative;
  c.MakeRelativePath(u"WSS_Content/%sites%a/Lists/Tasks", relative);
  EXPECT_EQ(relative, u"sites/a/Lists/Tasks");
}

// Children come newest first, so the web entered last leads the list. Hidden, of kind -4, is
// missing from those of Tasks.
TEST_F(DatabaseTree, EveryDirectoryIterates) {
  EXPECT_EQ(Children(c, u"WSS_Content"),
            (std::vector<wstr>{u"WSS_Content/%sites%b", u"WSS_Content/%sites%a", u"WSS_Content/%"}));
  EXPECT_EQ(Children(c, u"WSS_Content/%"), (std::vector<wstr>{u"WSS_Content/%/Shared Documents"}));
  EXPECT_EQ(Children(c, u"WSS_Content/%sites%a"),
            (std::vector<wstr>{u"WSS_Content/%sites%a/Lists", u"WSS_Content/%sites%a/Docs"}));
  EXPECT_EQ(Children(c, u"WSS_Content/%sites%a/Lists/Tasks"),
            (std::vector<wstr>{u"WSS_Content/%sites%a/Lists/Tasks/Shown"}));
  // Every child handed out is an entry of the tree, and every entry that is
  // not hidden is handed out by its parent.
  std::set<const DirCacheEntry*> seen;
  // Going through the parents also covers the root, which is not on the chain. A parent with
  // several children is walked several times, which a set absorbs.
  for (const DirCacheEntry* e = c.chainHead; e; e = e->nextInChain) {
    wstr full;
    c.BuildPath(e->parent, full);
    for (const wstr& child : Children(c, full)) seen.insert(EntryAt(c, child));
  }
  for (const DirCacheEntry* e = c.chainHead; e; e = e->nextInChain) {
    EXPECT_EQ(seen.count(e), e->kind == itemfs::kKindListFolderNew ? 0u : 1u) << text::ToUtf8(e->Name());
  }
}

// At this depth any walk that used stack for each level would show, so inserting, looking up,
// building paths and searching for ids are all tried.
TEST(DirCacheDepth, TwentyThousandComponents) {
  DirCache c(u'/', u"Web", 0);
  wstr path;
  // The separator goes only between components; a leading or a final one would change what the
  // insert does.
  for (int i = 0; i < 20000; ++i) {
    if (i) path.push_back(u'/');
    path += u"c" + text::FromUtf8(std::to_string(i));
  }
  ASSERT_EQ(c.Insert(path.c_str(), kSite, kList, nullptr, nullptr, 0, 1, 1, 0, 0, 0), 0);
  const wstr full = u"Web/" + path;
  const DirCacheEntry* e = EntryAt(c, full);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Name(), u"c19999");
  wstr built;
  c.BuildPath(e, built);
  EXPECT_EQ(built, full);
  wstr display;
  EXPECT_EQ(c.GetEntryDisplayPath(full, display), 0);
  EXPECT_EQ(display, path);
  wstr id;
  // The list id was given for the path as a whole and must be found from its deepest folder.
  EXPECT_EQ(c.GetSecondInheritedId(full, id), 0);
  // The same path again, and one component deeper.
  EXPECT_EQ(c.Insert((path + u"/x/").c_str(), kSite, kList, nullptr, nullptr, 0, 1, 2, 0, static_cast<uint32_t>(-5), 0), 0);
  EXPECT_NE(EntryAt(c, full + u"/x"), nullptr);
}

// With 200 siblings the lookup has to tell close names such as F1, F10 and F100 apart while
// ignoring case. folderPage is i + 1, so a wrong match is seen at once.
TEST(DirCacheDepth, ManySiblingsAreFoundByNameWithoutRegardToCase) {
  DirCache c(u'/', u"Web", 0);
  for (int i = 0; i < 200; ++i) {
    wstr p = u"Lib/F" + text::FromUtf8(std::to_string(i)) + u"/";
    Put(c, {p.c_str(), -5, kList, static_cast<uint32_t>(i + 1)});
  }
  for (int i = 0; i < 200; ++i) {
    const DirCacheEntry* e = EntryAt(c, u"Web/lib/f" + text::FromUtf8(std::to_string(i)));
    ASSERT_NE(e, nullptr) << i;
    EXPECT_EQ(e->folderPage, static_cast<uint32_t>(i + 1));
  }
  // A document row finds its folder in another case.
  Put(c, {u"Lib/f7", 0, kList, 999});
  EXPECT_EQ(EntryAt(c, u"Web/Lib/F7")->page, 999u);
  // A newer sibling of an equal name (linked as a saved tree is loaded) wins,
  // as it does in the newest-first list.
  DirCacheEntry* lib = const_cast<DirCacheEntry*>(EntryAt(c, u"Web/Lib"));
  DirCacheEntry* twin = DirCache::NewEntry(u"F7");
  ASSERT_NE(twin, nullptr);
  twin->page = 4242;
  // LinkEntry puts the entry in place without the check for an existing name, so two entries F7
  // now stand under Lib.
  c.LinkEntry(lib, twin);
  EXPECT_EQ(EntryAt(c, u"Web/Lib/f7"), twin);
  // Folded the way comparisons fold: a dotless i is not an i.
  Put(c, {u"Lib/\u0131x/", -5, kList, 500});
  // If the dotless i folded to I, this row would find the folder made just before, which keeps its
  // first position 500, and the lookup of "ix" would not give 501.
  Put(c, {u"Lib/IX/", -5, kList, 501});
  EXPECT_EQ(EntryAt(c, u"Web/Lib/\u0131X")->folderPage, 500u);
  EXPECT_EQ(EntryAt(c, u"Web/Lib/ix")->folderPage, 501u);
}

}  // namespace
