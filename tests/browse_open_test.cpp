// Objects of built content images opened through the browse's table as the
// engine opens them: the memento each object kind assembles, the refusals,
// the object block's life (the handle's own block, a second block of its
// own, given back on failure), the current directory block and create.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "browse/grb_document_obj.h"
#include "browse/grb_find.h"
#include "browse/grb_open_obj.h"
#include "common/engine/memento.h"
#include "common/engine/pellcore.h"
#include "common/guid.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "browse/row_walk.h"
#include "records/sqldata.h"
#include "image/fileops.h"
#include "image/record_helpers.h"
#include "itemfs/dircache.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "support/content_image.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/staged_rows.h"

namespace {

namespace fs = std::filesystem;
namespace st = status;
using namespace testsupport::content;

// The table is registered under this code and the device entries are added with it, so both must
// use the same value.
constexpr uint32_t kBrowseFsCode = 30;
const Guid kSite = NumberedGuid(1), kWeb = NumberedGuid(2);
const Guid kLibraryId = NumberedGuid(10), kTasksId = NumberedGuid(11);
// The text form in which blocks carry their ids, so expectations can be compared with them
// directly.
wstr T(const Guid& g) { return guid::ToText(g); }

// One web of one site with a document library and a task list.
struct Image {
  Description d;
  // Generated ids start at 100, so they cannot meet the small numbers given to the site, web and
  // lists.
  uint32_t next = 100;
  // The web's own row has to stay the first document added: the 2003 test takes the first row of
  // the documents table for it.
  explicit Image(Schema s) {
    d.schema = s;
    d.sites = {{kSite, u"/", kWeb, 1, {}, {}}};
    d.webs = {{kWeb, kSite, Guid{}, u"", u"Team", 1, NumberedGuid(5)}};
    Doc(Guid{}, u"", u"", true);  // the web's own row
  }
  // Adds a document row and returns its id. The row argument is the id of the list item that
  // describes the document; 0 leaves it without one. Only files get content.
  Guid Doc(Guid list, std::u16string dir, std::u16string leaf, bool folder, int32_t row = 0) {
    Document x;
    x.id = NumberedGuid(next++);
    x.siteId = kSite;
    x.webId = kWeb;
    x.listId = list;
    x.dirName = std::move(dir);
    x.leafName = std::move(leaf);
    x.folder = folder;
    x.doclibRowId = row;
    if (!folder) x.content = testsupport::Bytes(10, 7);
    d.documents.push_back(std::move(x));
    // Read from the stored element because x has been moved from.
    return d.documents.back().id;
  }
  // The root folder's document row is added first because the list record needs its id.
  void List(Guid id, std::u16string title, int32_t tmpl, int32_t baseType, std::u16string dir, std::u16string leaf) {
    const Guid root = Doc(id, std::move(dir), std::move(leaf), true);
    d.lists.push_back({id, kWeb, root, std::move(title), tmpl, baseType, {}, NumberedGuid(6), 0});
  }
  // The list must have been added before its items: its root folder is looked up in the
  // description, and without a match the item gets no parent. A document id ties the item to its
  // document row and is left out for a null id and for 2003.
  Guid Item(Guid list, int32_t id, std::u16string title, Guid docId = {}) {
    testsupport::content::Item it;
    it.listId = list;
    // Listed in its list's root folder (2010 on).
    for (const auto& l : d.lists)
      if (l.id == list && d.schema >= Schema::k2010) it.columns[u"tp_ParentId"] = GuidValue(l.rootFolder);
    it.siteId = kSite;
    it.guid = NumberedGuid(next++);
    it.id = id;
    it.columns[u"nvarchar1"] = testsupport::Text(title);
    if (!docId.IsNull() && d.schema != Schema::k2003) it.columns[u"tp_DocId"] = GuidValue(docId);
    d.items.push_back(std::move(it));
    return d.items.back().guid;
  }
};

// The standard image: report.docx with its item 1, orphan.docx whose item 2
// is missing, a folder that is item 3, task 7 with its document row and
// task 8 without one.
Description Standard(Schema s) {
  Image img(s);
  img.List(kLibraryId, u"Documents", kDocumentLibrary, 1, u"", u"Shared Documents");
  img.Doc(kLibraryId, u"Shared Documents", u"Folder", true, 3);
  // Row 2 is given here, but no item 2 is added below; that gap is the whole point of this
  // document.
  img.Doc(kLibraryId, u"Shared Documents", u"orphan.docx", false, 2);
  img.Doc(kLibraryId, u"Shared Documents", u"report.docx", false, 1);
  img.Doc(kLibraryId, u"Shared Documents/Folder", u"inner.txt", false, 4);
  img.Item(kLibraryId, 1, u"report");
  img.Item(kLibraryId, 3, u"Folder");
  img.Item(kLibraryId, 4, u"inner");
  img.List(kTasksId, u"Tasks", kTasks, 0, u"Lists", u"Tasks");
  // The returned id goes into the task's item, through which its document row can be found. Item 8
  // gets none.
  const Guid task = img.Doc(kTasksId, u"Lists/Tasks", u"7_.000", false, 7);
  img.Item(kTasksId, 7, u"Task", task);
  img.Item(kTasksId, 8, u"Lost");
  return img.d;
}

// Collects the values of one token, in the order of the lines. The first word of a line is
// skipped, then the token must follow; the character after it is skipped too and the rest is the
// value, for example number 0. In a line without a space the find gives npos, and npos + 1 wraps
// to 0, so the token is sought at the start.
std::vector<std::string> Values(const std::vector<std::string>& lines, const std::string& token) {
  std::vector<std::string> v;
  for (const std::string& l : lines) {
    const size_t a = l.find(' ') + 1;
    if (l.compare(a, token.size(), token) == 0) v.push_back(l.substr(a + token.size() + 1));
  }
  return v;
}

// What one open gave.
struct Opened {
  bool found = false;
  int32_t status = 0;
  bool hasMemento = false;
  std::vector<std::string> lines;
  int16_t kind = 0;
  int16_t maxRowOrdinal = 0;
  uint32_t docLibRowId = 0;
  // Copies, not views: the block that holds these strings is released before Open returns.
  wstr webId, siteId, guid, listId, setupPath;
  uint32_t wantListItems = 0, wantThreadReplies = 0;
  // Set when the open took the block kept in the handle, not one allocated for this object.
  bool ownBlock = false;
};

// A null field reads as empty. The view points into the block and ends with it, so callers copy
// what they keep.
wview BlockText(const char16_t* p) { return p ? wview(p) : wview(); }

// The engine's form of a stored path.
std::u16string EnginePath(std::u16string p) {
  // Both changes are made in one pass, so a slash that came from "%" is not changed again:
  // "WSS_Content/%/Lists" becomes the parts "WSS_Content", "/" and "Lists" with nulls between
  // them. The result has to travel as a string with its length, since a plain pointer would end at
  // the first null.
  for (char16_t& c : p) c = c == u'/' ? u'\0' : c == u'%' ? u'/' : c;
  return p;
}

// Drives the browse through its function table against a real staged image. A test calls Attach
// with a description, then Open, which changes directory, finds the object by listing and opens
// the block that was found. Each further Attach replaces the handle and the image, while the job
// is kept, so settings made in it last until the test takes them back.
class BrowseOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pellcore::RegisterFileSystem(kBrowseFsCode, *frame::GetSps2GrbTable()));
    dir_ = testsupport::MakeTempDir("browse-open");
  }
  void TearDown() override {
    // The handle goes first, while its table is still registered and its image still on disk.
    handle_.reset();
    pellcore::UnregisterFileSystem(kBrowseFsCode);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Stages the description and attaches the browse to it (an operation
  // object of kind 1: the objects are assembled).
  FSYS_HAND_STRUCT* Attach(const Description& d, std::u16string dleName = u"SPS\\WSS_Content", uint32_t ipcKind = 1) {
    // The old handle is dropped before its image directory is removed and staged anew.
    handle_.reset();
    const std::string file = dir_ + "/WSS_Content.mdf", image = dir_ + "/img";
    std::error_code ec;
    fs::remove_all(image, ec);
    EXPECT_EQ(WriteContentDatabase(d, file), 0);
    std::string error;
    EXPECT_EQ(host::StageDatabaseFiles({file}, image, &error), 0) << error;
    // The device entry takes a plain pointer to this text, so it is kept in a member that outlives
    // the call.
    image16_ = text::FromUtf8(image);
    dleName_ = std::move(dleName);
    GENERIC_DLE* dle = drives_.Add(kBrowseFsCode, 0, dleName_);
    dle->staging_location = image16_.data();
    // Both version fields follow the schema: '0' for 2003 and 'G' for the later ones.
    dle->os_version = d.schema == Schema::k2003 ? '0' : 'G';
    dle->os_id = d.schema == Schema::k2003 ? '0' : 'G';
    handle_ = std::make_unique<host::Handle>();
    job_.record()->optionByte |= 1;  // the listing goes below the root
    host::AttachOptions o;
    o.flags = host::kBrowseAttachFlags;
    // Kind 0 stands for no operation object at all, not for an object whose kind is 0.
    o.ipc = ipcKind ? job_.MakeIpc(ipcKind) : nullptr;
    EXPECT_EQ(handle_->Attach(dle, job_, o), 0);
    // The browse tree, made by a first listing of the root.
    std::vector<host::Entry> entries;
    // The entries themselves are thrown away; what counts is that the directory cache is filled,
    // since the tests and the later opens look paths up in it.
    EXPECT_EQ(handle_->ChangeDir(u""), 0);
    handle_->Enumerate(u"*", &entries);
    return handle_->get();
  }
  FSYS_HAND_STRUCT* h() const { return handle_->get(); }
  itemfs::V2BContext* ctx() const { return itemfs::V2BContextOf(h()); }

  // Lists the directory `dir` (stored form) and opens its object named
  // `name` (a file's name, or a directory's stored path); `adjust` may
  // change the block first, `keep` receives the open file (not closed).
  Opened Open(const std::u16string& dir, const std::u16string& name, std::function<void(DBLK*)> adjust = {},
              _FILE_HAND_STRUCT** keep = nullptr, uint32_t mode = 0) {
    Opened o;
    seen_.clear();
    FSYS_HAND_STRUCT* hand = h();
    EXPECT_EQ(handle_->ChangeDir(EnginePath(dir)), 0);
    host::Block b = host::NewBlock();
    // Walks the listing until the name matches. A block passed over is released before it is
    // filled again, while the matching one is kept by the break and goes on to the open.
    int32_t found = FS_FindFirstObj(hand, b.get(), u"*", 0);
    for (; found == st::kOk; found = FS_FindNextObj(hand, b.get())) {
      const bool directory = b->blkType == kBlkDirectory;
      // Two forms are compared: a directory by its full stored path, a file by the name the handle
      // makes of its block.
      const std::u16string shown = directory ? std::u16string(itemfs::OsNameOf(b.get())) : handle_->OsName(b.get());
      if (shown == name) break;
      // Gathers the names passed over, so that a failed search can report what was there instead.
      seen_ += text::ToUtf8(shown) + "|";
      handle_->ReleaseBlock(b.get());
    }
    if (found != st::kOk) {
      ADD_FAILURE() << "not found: " << text::ToUtf8(name) << " in " << text::ToUtf8(dir) << " (" << seen_ << ") "
                    << std::hex << found;
      seen_.clear();
      FS_FindObjClose(hand, b.get());
      return o;
    }
    o.found = true;
    // A directory is made the current one before it is opened, so the open works on the directory
    // itself and not on its parent.
    if (b->blkType == kBlkDirectory) {
      EXPECT_EQ(hand->table->ChangeToDBLK(hand, b.get()), 0);
    }
    // Runs after the search and before the open, so a test can change the block or the context
    // without disturbing the find.
    if (adjust) adjust(b.get());
    _FILE_HAND_STRUCT* file = nullptr;
    o.status = hand->table->OpenObj(hand, &file, b.get(), mode);
    if (o.status == st::kOk) {
      EXPECT_NE(file, nullptr);
      itemfs::RestoreObjectContext* obj = itemfs::ContextOf(file);
      o.hasMemento = obj->objectMemento != nullptr;
      if (obj->objectMemento) o.lines = testsupport::EntryLines(*obj->objectMemento);
      // Must be compared while the file is open, since the close gives the block back.
      o.ownBlock = file == hand->spareBlock;
    } else {
      EXPECT_EQ(file, nullptr) << "a failed open hands out no block";
    }
    // Only the low 16 bits of the field are the kind.
    o.kind = int16_t(b->entryKind & 0xFFFF);
    o.maxRowOrdinal = b->maxRowOrdinal;
    o.docLibRowId = b->docLibRowId;
    o.webId = BlockText(b->blkWebId);
    o.siteId = BlockText(b->blkSiteId);
    o.guid = BlockText(b->blkGuid);
    o.listId = BlockText(b->blkListId);
    o.setupPath = BlockText(b->blkSetupPath);
    // Read after the open because these switches belong to the context and not to the block. An
    // open that does not touch them shows what an earlier one left.
    o.wantListItems = ctx()->WantListItems;
    o.wantThreadReplies = ctx()->WantThreadReplies;
    if (file) {
      if (keep) {
        *keep = file;
      } else {
        EXPECT_EQ(hand->table->CloseObj(file, nullptr, nullptr), 0);
      }
    }
    handle_->ReleaseBlock(b.get());
    FS_FindObjClose(hand, b.get());
    return o;
  }

  // The stored path of the first directory listed in `dir`.
  std::u16string FirstDirectory(const std::u16string& dir) {
    FSYS_HAND_STRUCT* hand = h();
    EXPECT_EQ(handle_->ChangeDir(EnginePath(dir)), 0);
    host::Block b = host::NewBlock();
    std::u16string out;
    for (int32_t st = FS_FindFirstObj(hand, b.get(), u"*", 0); st == st::kOk && out.empty();
         st = FS_FindNextObj(hand, b.get())) {
      if (b->blkType == kBlkDirectory) out = itemfs::OsNameOf(b.get());
      handle_->ReleaseBlock(b.get());
    }
    FS_FindObjClose(hand, b.get());
    return out;
  }

  std::string dir_, seen_;
  // The texts behind the pointers of the device entry; they must not change while a handle is
  // attached.
  std::u16string image16_, dleName_;
  host::Job job_;
  // Built from the job's configuration, so job_ has to be declared before it.
  host::DriveList drives_{job_.cfg()};
  std::unique_ptr<host::Handle> handle_;
};

// Stored form: "WSS_Content" is the database and "%" the site whose URL is "/".
const std::u16string kRootWeb = u"WSS_Content/%";
const std::u16string kLib = kRootWeb + u"/Shared Documents";
const std::u16string kTaskList = kRootWeb + u"/Lists/Tasks";

// Texts are dumped in quotes after the word text, numbers bare after the word number, so this
// builds the expected form of the texts.
std::vector<std::string> Quoted(std::initializer_list<const char*> texts) {
  std::vector<std::string> v;
  for (const char* t : texts) v.push_back(std::string("text \"") + t + "\"");
  return v;
}

TEST_F(BrowseOpen, EachObjectKindAssemblesItsMemento) {
  // In values, a token with an empty list must not occur at all, which is how the missing item's
  // RowOrdinalFlag is checked. The last field says whether the block is expected to carry the
  // site's id.
  struct Case {
    const char* name;
    std::u16string dir, object;
    int32_t status;
    std::vector<std::string> itemTypes;            // the records, in order
    std::map<std::string, std::vector<std::string>> values;  // further tokens and their values
    int16_t kind;                                  // the block's kind after the open
    std::string trace;                             // a line the open logs (none: empty)
    bool sameSite;                                 // the block names the web and site
  };
  const std::string site = text::ToUtf8(T(kSite));
  const std::vector<Case> cases = {
      {"a document with its list item, no further rows", kLib, u"report.docx", 0,
       Quoted({"Item", "Site", "WebSite", "List"}),
       {{"RowOrdinalFlag=", {"number 0"}}, {"MultipleAttachments=", {"number 0"}}, {"sps_SourceVersion=", Quoted({"15"})}},
       0, {}, true},
      {"a document whose item is missing", kLib, u"orphan.docx", 0, {},
       {{"RowOrdinalFlag=", {}}, {"MultipleAttachments=", {"number 0"}}}, 0,
       "Could not find the specified document:Shared Documents/orphan.docx, metadata. However, the document will "
       "still be restored.",
       true},
      {"a list item", kTaskList, u"Task-0007", 0, Quoted({"Item", "Site", "WebSite", "List"}),
       {{"RowOrdinalFlag=", {"number 0"}}, {"MultipleAttachments=", {"number 0"}}}, 1, {}, true},
      {"a list item without a document row", kTaskList, u"Lost-0008", 0, Quoted({"Item", "List"}),
       {{"RowOrdinalFlag=", {"number 0"}}}, 1,
       "The document row of item 8 of list " + text::ToUtf8(T(kTasksId)) +
           " was not found: its web and site are not known",
       false},
      {"a list item reached through a folder", kLib, kLib + u"/Folder", 0, Quoted({"Item", "Site", "WebSite", "List"}),
       {{"RowOrdinalFlag=", {"number 0"}}}, 1, {}, true},
      {"a list folder", kRootWeb, kLib, 0, Quoted({"List", "Site", "WebSite"}),
       {{"sps_SourceVersion=", Quoted({"15"})}}, 0, {}, true},
      {"a web container", u"WSS_Content", kRootWeb, 0, Quoted({"Site", "WebSite"}),
       // The block's kind becomes the web row's Type (the builder writes a folder's).
       {{"sps_SourceVersion=", Quoted({"15"})}}, 1, {}, true},
  };
  // One attach serves all cases, so they also show that an open works after others on the same
  // handle.
  Attach(Standard(Schema::k2013));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a line logged by an earlier one cannot satisfy this one.
    testsupport::LogCapture log;
    const Opened o = Open(c.dir, c.object);
    ASSERT_TRUE(o.found);
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(o.hasMemento);
    // Compares the whole sequence, so a record that is missing, added or out of order fails.
    EXPECT_EQ(Values(o.lines, "ItemType="), c.itemTypes);
    for (const auto& [token, values] : c.values) EXPECT_EQ(Values(o.lines, token), values) << token;
    EXPECT_EQ(o.kind, c.kind);
    if (!c.trace.empty()) {
      EXPECT_TRUE(log.Has(c.trace)) << c.trace;
    }
    // Holds in both directions: where sameSite is false, finding the site's id would fail as well.
    EXPECT_EQ(o.siteId == T(kSite), c.sameSite) << text::ToUtf8(o.siteId);
  }
}

}  // namespace

namespace {

// Of the three device names only the one with a number before the parenthesis gives records. With
// "x" in its place, or with the plain database name, the open still succeeds but its memento holds
// no item.
TEST_F(BrowseOpen, A2003RootWebOnlyAsANumberedTeamDatabase) {
  for (const auto& [name, opened] : std::vector<std::pair<std::u16string, bool>>{
           {u"SPS\\WSS_Content", false}, {u"SRV\\Team DB 12 (srv)", true}, {u"SRV\\Team DB x(srv)", false}}) {
    SCOPED_TRACE(text::ToUtf8(name));
    Attach(Standard(Schema::k2003), name);
    // The root web of the tree, entered as the engine enters it.
    const std::u16string web = FirstDirectory(u"") + u"/%";
    ASSERT_EQ(ctx()->dirCache->GetEntryKind(web), 2) << text::ToUtf8(web);
    // The tree of a 2003 image places the web by the site list, without a
    // row: it is given the web's own row, the table's first.
    itemfs::DirCache& tree = *ctx()->dirCache;
    itemfs::DirCacheEntry* entry = nullptr;
    // The lookup is given the length of the root path as its starting position.
    uint64_t position = tree.rootPath.size();
    ASSERT_EQ(tree.Lookup(web, &entry, &position), 0);
    // The row is sought with a copy of the context's reader.
    image::FileOps docs(*ctx()->documentsReader);
    ASSERT_EQ(browse::StartAtFirstDataPage(docs), st::kOk);
    ASSERT_EQ(docs.RowDecoder()->GetRow(image::DbPage::kAllColumns), st::kOk);
    const image::RowLocation first = image::DecodedRowLocation(*docs.RowDecoder());
    // File, page and slot are how a tree entry points at its row; the open below reaches the web's
    // data through them.
    entry->fileId = first.file;
    entry->page = first.page;
    entry->slot = first.slot;
    ASSERT_EQ(handle_->ChangeDir(EnginePath(web)), 0);
    // The block is made by hand, with only its type and subtype set, so the web is known from the
    // current directory.
    host::Block b = host::NewBlock();
    b->blkType = kBlkDirectory;
    b->blkSubType = 1;
    _FILE_HAND_STRUCT* file = nullptr;
    ASSERT_EQ(h()->table->OpenObj(h(), &file, b.get(), 0), st::kOk);
    Opened o;
    // The memento belongs to the open object, so its lines are taken before the close.
    o.lines = testsupport::EntryLines(*itemfs::ContextOf(file)->objectMemento);
    EXPECT_EQ(h()->table->CloseObj(file, nullptr, nullptr), 0);
    handle_->ReleaseBlock(b.get());
    EXPECT_EQ(Values(o.lines, "ItemType=").empty(), !opened) << text::ToUtf8(web);
  }
}

TEST_F(BrowseOpen, RefusalsAndModes) {
  Attach(Standard(Schema::k2013));
  // A 2013 object to a file-system target.
  job_.redirect()->kind = browse::kTargetFileSystem;
  // The answer is the job log's (here: that a text may be added).
  Opened o = Open(kLib, u"report.docx");
  EXPECT_EQ(o.status, st::kLastErrorExtensible);
  // The returned status only says that the error is in the handle; the actual refusal and its
  // message number are read there.
  EXPECT_EQ(h()->lastError.status, browse::kRedirectRefused);
  EXPECT_EQ(h()->lastError.msgNumber, browse::kRedirectRefusedMessage);
  EXPECT_EQ(h()->spareInUse, 0u) << "no block was taken";
  // Back to no redirection, or the opens that follow would be refused too.
  job_.redirect()->kind = 0;

  // Not a read: the block, nothing assembled.
  o = Open(kLib, u"report.docx", {}, nullptr, 1);
  EXPECT_EQ(o.status, st::kOk);
  EXPECT_FALSE(o.hasMemento);

  // A kind that is neither a document nor a list item: an empty memento.
  o = Open(kLib, u"report.docx", [](DBLK* b) { b->entryKind = 3; });
  // The open still succeeds: an unknown kind gets a memento without records, unlike the mode
  // above, which gets no memento.
  EXPECT_EQ(o.status, st::kOk);
  EXPECT_TRUE(o.hasMemento);
  EXPECT_TRUE(o.lines.empty());

  // The enumeration has ended.
  o = Open(kLib, u"report.docx", [this](DBLK*) { ctx()->enumerationEnded = 1; });
  // The flag is raised by the adjust step because find first would already answer that there are
  // no more objects, and the block to open would never be found.
  EXPECT_EQ(o.status, st::kNotOpenedHere);
  ctx()->enumerationEnded = 0;

  // No documents cursor: the image was not opened at attach.
  image::FileOps* docs = ctx()->documentsReader;
  // Saved here and put back at the end, so the handle has its reader again when it is torn down.
  host::Block b = host::NewBlock();
  b->blkType = kBlkFile;
  ctx()->documentsReader = nullptr;
  _FILE_HAND_STRUCT* file = nullptr;
  EXPECT_EQ(h()->table->OpenObj(h(), &file, b.get(), 0), st::kLastErrorExtensible);
  EXPECT_EQ(h()->lastError.status, browse::kImageNotOpened);
  EXPECT_EQ(h()->lastError.msgNumber, browse::kImageNotOpenedMessage);
  EXPECT_EQ(text::FromPtr(h()->lastError.text), dleName_);
  ctx()->documentsReader = docs;
}

// The first open is refused with both version fields of the job record as they were. Setting the
// two on the same attached handle is enough to let the next open through, so the check is made at
// each open and not at the attach.
TEST_F(BrowseOpen, ARestoreWithoutAnOperationObjectNeedsACompatibleJob) {
  Attach(Standard(Schema::k2013), u"SPS\\WSS_Content", 0);
  Opened o = Open(kLib, u"report.docx");
  EXPECT_EQ(o.status, st::kLastErrorExtensible);
  EXPECT_EQ(h()->lastError.status, browse::kRestoreRefused);
  job_.record()->compatMajor = browse::kCompatMajorRestore;
  job_.record()->compatMinor = browse::kCompatMinorRestore;
  o = Open(kLib, u"report.docx");
  EXPECT_EQ(o.status, st::kOk);
  EXPECT_FALSE(Values(o.lines, "ItemType=").empty());
}

TEST_F(BrowseOpen, ABrowseOperationOpensWithoutData) {
  Attach(Standard(Schema::k2013), u"SPS\\WSS_Content", 2);
  // The file is kept open so that its context can be read; the test then has to close it.
  _FILE_HAND_STRUCT* file = nullptr;
  const Opened o = Open(kLib, u"report.docx", {}, &file);
  ASSERT_EQ(o.status, st::kOk);
  ASSERT_NE(file, nullptr);
  // The object itself is opened, but marked as having no data, and no memento is assembled for it.
  EXPECT_EQ(itemfs::ContextOf(file)->noData, 1u);
  EXPECT_FALSE(o.hasMemento);
  EXPECT_EQ(h()->table->CloseObj(file, nullptr, nullptr), 0);
}

// The handle holds one object block for the first open, counted by spareInUse; an open made while
// it is taken gets a block of its own. The test follows the count through a success and a failure
// of each sort.
TEST_F(BrowseOpen, ASecondOpenGetsABlockOfItsOwnAndGivesItBackOnFailure) {
  Attach(Standard(Schema::k2013));
  _FILE_HAND_STRUCT* first = nullptr;
  Opened o = Open(kLib, u"report.docx", {}, &first);
  ASSERT_EQ(o.status, st::kOk);
  EXPECT_TRUE(o.ownBlock);
  EXPECT_EQ(h()->spareInUse, 1u);

  _FILE_HAND_STRUCT* second = nullptr;
  o = Open(kLib, u"report.docx", {}, &second);
  ASSERT_EQ(o.status, st::kOk);
  EXPECT_FALSE(o.ownBlock);
  EXPECT_EQ(second->size, itemfs::kObjectBlockBytes);
  EXPECT_EQ(h()->table->CloseObj(second, nullptr, nullptr), 0);

  // A list item whose row cannot be read: the block of its own is freed
  // (the leak checker of the sanitizer build sees it otherwise).
  o = Open(kTaskList, u"Task-0007", [](DBLK* b) { b->rowPage = 0x7FFFFFF0; });
  EXPECT_EQ(o.status, browse::kObjectRowUnreadable);
  // The failed open gives back its own block and must not touch the count, which belongs to the
  // first object.
  EXPECT_EQ(h()->spareInUse, 1u) << "the first object keeps the handle's block";

  // With the first object closed the handle's block is free, so the next open takes that one and
  // takes the other way out on failure.
  EXPECT_EQ(h()->table->CloseObj(first, nullptr, nullptr), 0);
  EXPECT_EQ(h()->spareInUse, 0u);
  // The handle's own block fails alike and is free again.
  o = Open(kTaskList, u"Task-0007", [](DBLK* b) { b->rowPage = 0x7FFFFFF0; });
  EXPECT_EQ(o.status, browse::kObjectRowUnreadable);
  EXPECT_EQ(h()->spareInUse, 0u);
}

TEST_F(BrowseOpen, TenThousandOpensAndClosesLeaveNothingBehind) {
  Attach(Standard(Schema::k2013));
  ASSERT_EQ(handle_->ChangeDir(EnginePath(kLib)), 0);
  host::Block b = host::NewBlock();
  int32_t found = FS_FindFirstObj(h(), b.get(), u"*", 0);
  // Ends with the block still holding report.docx. It is released only after the loop below,
  // because all the opens use it.
  while (found == st::kOk && handle_->OsName(b.get()) != u"report.docx") {
    handle_->ReleaseBlock(b.get());
    found = FS_FindNextObj(h(), b.get());
  }
  ASSERT_EQ(found, st::kOk);
  const _FUNC_LIST* t = h()->table;
  // Two opens in each of 5,000 rounds make 10,000. The first takes the handle's block and the
  // second one of its own, so each round goes through both ways of taking and returning a block.
  for (int i = 0; i < 5000; ++i) {
    _FILE_HAND_STRUCT *a = nullptr, *c = nullptr;
    ASSERT_EQ(t->OpenObj(h(), &a, b.get(), 0), st::kOk);
    ASSERT_EQ(t->OpenObj(h(), &c, b.get(), 0), st::kOk);
    ASSERT_NE(a, c);
    ASSERT_EQ(t->CloseObj(c, nullptr, nullptr), 0);
    ASSERT_EQ(t->CloseObj(a, nullptr, nullptr), 0);
  }
  EXPECT_EQ(h()->spareInUse, 0u);
  handle_->ReleaseBlock(b.get());
  FS_FindObjClose(h(), b.get());
}

// The block of the current directory is filled without a listing: its kind, list id, name and
// stored path all come from where ChangeDir has put the handle.
TEST_F(BrowseOpen, TheCurrentDirectoryBlockAndCreate) {
  Attach(Standard(Schema::k2013));
  ASSERT_EQ(handle_->ChangeDir(EnginePath(kLib)), 0);
  host::Block b = host::NewBlock();
  ASSERT_EQ(h()->table->GetCurrentDDB(h(), b.get()), 0);
  EXPECT_EQ(b->blkType, kBlkDirectory);
  EXPECT_EQ(b->blkSubType, 1u);
  // Compared with the cache's own answer, so the check holds whatever kind the tree gives a list
  // folder.
  EXPECT_EQ(int16_t(b->entryKind & 0xFFFF), ctx()->dirCache->GetEntryKind(kLib));
  EXPECT_EQ(BlockText(b->blkListId), T(kLibraryId));
  EXPECT_EQ(BlockText(b->blkBaseName), u"Shared Documents");
  EXPECT_EQ(itemfs::OsNameOf(b.get()), kLib);
  EXPECT_EQ(b->rootFlag, 0u);
  handle_->ReleaseBlock(b.get());

  // The three known block types are accepted and nothing is written; 5 is a type beyond them and
  // gets the answer for no more objects.
  for (uint8_t type : {kBlkVolume, kBlkDirectory, kBlkFile, uint8_t(5)}) {
    host::Block c = host::NewBlock();
    c->blkType = type;
    EXPECT_EQ(h()->table->CreateObj(h(), c.get(), nullptr, 0), type == 5 ? st::kNoMoreObjects : st::kOk);
  }
}

}  // namespace
namespace {

// "sites%team" is a single directory, the site's URL with its slash written as "%"; the folders
// sites and team below it lead to the site's web.
const std::u16string kTeam = u"WSS_Content/sites%team/sites/team";

// What an open of the object sample gives beyond the records.
struct Extra {
  // The defaults mean that nothing was found or asked for, so a case sets only the fields in which
  // it differs and the others are checked to be 0 or empty.
  int16_t maxRowOrdinal = 0;
  uint32_t wantListItems = 0, wantThreadReplies = 0, wantFolderDocuments = 0;
  wstr threadPath, setupPath;
  uint32_t isAttachment = 0;
  size_t listItemLinks = 0, replyLinks = 0, folderDocumentLinks = 0, relatedLinks = 0;
  uint32_t wantRelatedItems = 0;
};

// Adds two things to the fixture: blocks made from a row of the items table without a listing, and
// a look at what an open leaves in the context and in the object's cursors. Both ways of opening
// end in Keep, which gathers the results and closes the file.
class ObjectSample : public BrowseOpen {
 public:
  // A list item's block made as find next makes it: its row in the items
  // table, its list, template and name.
  std::function<void(DBLK*)> AsItem(const std::u16string& listPath, int32_t id, uint16_t tmpl, std::u16string name) {
    // Captures copies, since the function runs later, when the arguments may be gone.
    return [this, listPath, id, tmpl, name](DBLK* b) {
      wstr listId;
      ctx()->dirCache->GetSecondInheritedId(listPath, listId);
      image::FileOps items(*ctx()->userDataReader);
      // Tied to the reader of the items, so the column calls in the walk read the row on which it
      // stands.
      records::SqlData row(items.Reader());
      image::RowLocation at{};
      ASSERT_EQ(browse::StartAtFirstDataPage(items), st::kOk);
      // Returning true ends the walk. An item may have further rows with the same id, as the
      // ledger does, so only the row with ordinal 0 is taken.
      browse::WalkRows(items, [&](const image::RowLocation& l) {
        if (browse::ColumnInt(row, u"tp_ID") != id || !text::EqualsI(browse::ColumnText(row, u"tp_ListId"), listId) ||
            browse::ColumnInt(row, u"tp_RowOrdinal") != 0)
          return false;
        at = l;
        return true;
      });
      // The location starts as zeros, so page 0 still standing here means that the walk found no
      // such row.
      ASSERT_NE(at.page, 0u) << "item " << id;
      // Strings left from an earlier use are cleared before the list id and name are set.
      ASSERT_EQ(itemfs::ResetDblkStrings(b), 0);
      b->blkType = kBlkFile;
      b->blkSubType = 2;
      b->entryKind = 1;
      b->listTemplate = tmpl;
      b->rowFileId = at.file;
      b->rowPage = at.page;
      b->rowSlot = at.slot;
      b->currentFlag = -1;
      itemfs::SetDblkString(b, &DBLK::blkListId, listId);
      itemfs::SetDblkString(b, &DBLK::blkBaseName, name);
    };
  }
  // Opens a block made by `make` in the directory `dir`.
  Opened OpenMade(const std::u16string& dir, std::function<void(DBLK*)> make, Extra* x) {
    EXPECT_EQ(handle_->ChangeDir(EnginePath(dir)), 0);
    host::Block b = host::NewBlock();
    make(b.get());
    _FILE_HAND_STRUCT* file = nullptr;
    // Two of the context's switches are cleared so that an earlier open cannot pass for this one.
    // WantListItems is left as it was, and the case of the missing item counts on that.
    ctx()->WantFolderDocuments = 0;
    ctx()->WantThreadReplies = 0;
    Opened o;
    o.found = true;
    o.status = h()->table->OpenObj(h(), &file, b.get(), 0);
    x->maxRowOrdinal = b->maxRowOrdinal;
    if (file) Keep(file, &o, x);
    o.siteId = BlockText(b->blkSiteId);
    o.kind = int16_t(b->entryKind & 0xFFFF);
    handle_->ReleaseBlock(b.get());
    return o;
  }
  // Reads everything before the close, because the memento and the cursors belong to the open
  // object. It closes the file itself, so callers must not use it afterwards.
  void Keep(_FILE_HAND_STRUCT* file, Opened* o, Extra* x) {
    itemfs::RestoreObjectContext* obj = itemfs::ContextOf(file);
    if (obj->objectMemento) o->lines = testsupport::EntryLines(*obj->objectMemento);
    o->hasMemento = obj->objectMemento != nullptr;
    x->wantListItems = ctx()->WantListItems;
    x->wantThreadReplies = ctx()->WantThreadReplies;
    x->wantFolderDocuments = ctx()->WantFolderDocuments;
    x->threadPath = obj->threadPath ? *obj->threadPath : wstr();
    x->isAttachment = obj->isAttachment;
    // An object may have no such cursor; its link counts then stay at 0.
    if (obj->itemsCursor) {
      x->listItemLinks = obj->itemsCursor->Links().listItems.Size();
      x->replyLinks = obj->itemsCursor->Links().threadReplies.Size();
      x->relatedLinks = obj->itemsCursor->Links().relationships.Size();
    }
    x->wantRelatedItems = ctx()->WantRelatedItems;
    if (obj->docsCursor) x->folderDocumentLinks = obj->docsCursor->Links().folderDocuments.Size();
    EXPECT_EQ(h()->table->CloseObj(file, nullptr, nullptr), 0);
  }
  // Opens and keeps what the object's cursors and the context hold.
  Opened OpenKeeping(const std::u16string& dir, const std::u16string& name, std::function<void(DBLK*)> adjust,
                     Extra* x) {
    _FILE_HAND_STRUCT* file = nullptr;
    ctx()->WantFolderDocuments = 0;
    ctx()->WantThreadReplies = 0;
    Opened o = Open(dir, name, adjust, &file);
    // Without an open file there is nothing to gather: x stays as it was and the caller sees the
    // status.
    if (!file) return o;
    x->maxRowOrdinal = o.maxRowOrdinal;
    x->setupPath = o.setupPath;
    Keep(file, &o, x);
    return o;
  }
};

TEST_F(ObjectSample, EachObjectKindOfTheSampleAssemblesItsMemento) {
  struct Case {
    const char* name;
    std::u16string dir, object;    // a listed object, or none: the block `make` makes
    std::function<void(ObjectSample*, DBLK*)> make;
    std::vector<std::string> itemTypes;
    std::map<std::string, std::vector<std::string>> values;
    int16_t kind;
    Extra want;
    bool sameSite;
    std::string trace;
    bool only2010 = false;  // the 2013 sample's "int1" and "int2" read back as 0 from its item rows
  };
  // The cases are built before an image is attached, so this only stores the arguments; AsItem
  // looks for the row when the case runs.
  auto item = [](std::u16string list, int32_t id, uint16_t tmpl, std::u16string name) {
    return [=](ObjectSample* t, DBLK* b) { t->AsItem(list, id, tmpl, name)(b); };
  };
  const std::u16string lists = kTeam + u"/Lists";
  auto with = [](auto f) {
    Extra x;
    f(x);
    return x;
  };
  const std::vector<Case> cases = {
      {"a document with its item and a further row", kTeam + u"/Ledger", u"ledger.xlsx", {},
       Quoted({"Item", "Site", "WebSite", "List"}), {{"RowOrdinalFlag=", {"number 1"}}}, 0, with([](Extra& x) {
         x.maxRowOrdinal = 1;
         x.wantListItems = 1;
         x.listItemLinks = 1;
       }),
       true, ""},
      {"a document whose item is missing", kTeam + u"/Shared Documents", u"orphan.txt", {}, {},
       // The switches are the context's: the ledger's open set this one.
       {{"RowOrdinalFlag=", {}}, {"MultipleAttachments=", {"number 0"}}}, 0, with([](Extra& x) { x.wantListItems = 1; }),
       true,
       "Could not find the specified document:sites/team/Shared Documents/orphan.txt, metadata. However, the "
       "document will still be restored."},
      {"a discussion topic", lists + u"/Team Discussion", u"Plans-0001", {}, Quoted({"Item", "Site", "WebSite", "List"}),
       {{"RowOrdinalFlag=", {"number 0"}}}, 1, with([&](Extra& x) {
         x.wantThreadReplies = 1;
         x.replyLinks = 2;
         x.threadPath = lists + u"/Team Discussion/Plans";
       }),
       true, ""},
      {"an item with attachments", lists + u"/Issues", u"", item(lists + u"/Issues", 1, kCustomList, u"Issue-0001"),
       Quoted({"Item", "Site", "WebSite", "List"}), {{"MultipleAttachments=", {"number 1"}}}, 1, with([](Extra& x) {
         x.isAttachment = 1;
         x.wantFolderDocuments = 1;
         x.folderDocumentLinks = 2;
       }),
       true, ""},
      // Orders looks Targets up twice: the first relationship selects
      // "int1" (70,001); the one popped after the hit selects no column.
      {"an item whose lookup names an item", lists + u"/Orders", u"", item(lists + u"/Orders", 5, kCustomList, u"Order"),
       Quoted({"Item", "Site", "WebSite", "List"}), {{"RowlationshipFlag=", {"number 1"}}}, 1, with([](Extra& x) {
         x.wantRelatedItems = 1;
         x.relatedLinks = 1;
       }),
       true, "", true},
      {"a page of a wiki library", kTeam + u"/SitePages", u"", item(kTeam + u"/SitePages", 1, kWikiLibrary, u"Home.aspx"),
       Quoted({"Item", "Site", "WebSite", "Site", "WebSite", "List"}), {}, 1, {}, true, ""},
      {"a list item reached through its folder", lists + u"/Projects", lists + u"/Projects/Phase 1", {},
       Quoted({"Item", "Site", "WebSite", "List"}), {{"RowOrdinalFlag=", {"number 0"}}}, 1, {}, true, ""},
      {"a list folder with its template", kTeam, kTeam + u"/Shared Documents", {}, Quoted({"List", "Site", "WebSite"}),
       {}, 0, with([](Extra& x) { x.setupPath = u"DocumentTemplates\\template.dotx"; }), true, ""},
      {"a site's web (kind 2)", u"WSS_Content/sites%team/sites", kTeam, {}, Quoted({"Site", "WebSite"}), {}, 2, {},
       true, ""},
      {"a sub-web (kind 4)", kTeam, kTeam + u"/sub", {}, Quoted({"WebSite", "Site"}), {}, 4, {}, true, ""},
  };
  // The same expectations hold for both schemas, except for the case marked only2010.
  for (Schema s : {Schema::k2010, Schema::k2013}) {
    Attach(ObjectSampleDescription(s));
    // The order matters: the document without an item expects the WantListItems that the ledger's
    // open has set just before it.
    for (const Case& c : cases) {
      if (c.only2010 && s != Schema::k2010) continue;
      SCOPED_TRACE(std::string(c.name) + (s == Schema::k2013 ? " (2013)" : " (2010)"));
      testsupport::LogCapture log;
      Extra x;
      Opened o;
      if (c.object.empty()) {
        // The list's path is cut at its last slash to get the directory that lists it: for
        // ".../Lists/Issues" the folder Issues is opened from ".../Lists".
        Open(c.dir.substr(0, c.dir.rfind(u'/')), c.dir);  // the list's folder first, as the engine opens it
        o = OpenMade(c.dir, [&](DBLK* b) { c.make(this, b); }, &x);
      } else {
        o = OpenKeeping(c.dir, c.object, {}, &x);
      }
      ASSERT_TRUE(o.found);
      EXPECT_EQ(o.status, st::kOk);
      EXPECT_EQ(Values(o.lines, "ItemType="), c.itemTypes);
      for (const auto& [token, values] : c.values) EXPECT_EQ(Values(o.lines, token), values) << token;
      EXPECT_EQ(o.kind, c.kind);
      EXPECT_EQ(x.maxRowOrdinal, c.want.maxRowOrdinal);
      EXPECT_EQ(x.wantListItems, c.want.wantListItems);
      EXPECT_EQ(x.listItemLinks, c.want.listItemLinks);
      EXPECT_EQ(x.wantThreadReplies, c.want.wantThreadReplies);
      EXPECT_EQ(x.replyLinks, c.want.replyLinks);
      EXPECT_EQ(x.threadPath, c.want.threadPath);
      EXPECT_EQ(x.isAttachment, c.want.isAttachment);
      EXPECT_EQ(x.wantFolderDocuments, c.want.wantFolderDocuments);
      EXPECT_EQ(x.folderDocumentLinks, c.want.folderDocumentLinks);
      EXPECT_EQ(x.wantRelatedItems, c.want.wantRelatedItems);
      EXPECT_EQ(x.relatedLinks, c.want.relatedLinks);
      // Checked only where a case names a path; the others make no claim about it.
      if (!c.want.setupPath.empty()) {
        EXPECT_EQ(x.setupPath, c.want.setupPath);
      }
      // An id in text form has 38 characters: 32 digits, 4 hyphens and 2 braces. An empty field
      // has 0, so the length tells whether the block was given a site.
      EXPECT_EQ(o.siteId.size() == 38, c.sameSite) << text::ToUtf8(o.siteId);
      if (!c.trace.empty()) {
        EXPECT_TRUE(log.Has(c.trace)) << c.trace;
      }
    }
  }
}

}  // namespace
namespace {

// A 2013 document over three BSN streams, in a list that keeps versions:
// its stream is the one of the largest BSN, described with its type and
// size, and the document's DocsToStreams rows follow.
TEST_F(ObjectSample, A2013DocumentsStreamIsDescribed) {
  Attach(ObjectSampleDescription(Schema::k2013));
  Extra x;
  const Opened o = OpenKeeping(
      kTeam + u"/Shared Documents", u"framed3.bin", [this](DBLK*) { ctx()->findListFlags = browse::kListKeepsVersions; },
      &x);
  ASSERT_EQ(o.status, st::kOk);
  // The streams are numbered 1 to 3, and the single value here shows that only the one with the
  // largest number is described.
  EXPECT_EQ(Values(o.lines, "MultipleStreamBSN="), (std::vector<std::string>{"number 3"}));
  EXPECT_EQ(Values(o.lines, "MultipleStreamID="), (std::vector<std::string>{"number 3"}));
  // A framed stream holds its header and trailer beside its piece of the content.
  EXPECT_EQ(Values(o.lines, "MultipleStreamSize="),
            (std::vector<std::string>{"number " + std::to_string(1000 + kStreamHeaderBytes + kStreamTrailerBytes)}));
  EXPECT_EQ(Values(o.lines, "MultipleStreams="), (std::vector<std::string>{"number 0"}));
  // All three rows are still expected, in ascending order, although only one stream was described
  // above.
  EXPECT_EQ(Values(o.lines, "DocsToStreamsID="), (std::vector<std::string>{"number 1", "number 2", "number 3"}));
}

}  // namespace
