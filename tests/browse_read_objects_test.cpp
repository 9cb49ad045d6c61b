// Objects of a staged content image read through the browse's open and read
// as the engine reads them: document content of every schema through the
// real open, a 2013 document's further BSN streams, a reply's attachments,
// a document's further item rows, picture renditions and a document whose
// stream row is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "itemfs/v2b_blocks.h"
#include "support/content_image.h"
#include "support/item_stream.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;
using testsupport::Bytes;
using testsupport::ItemStreamPart;

constexpr uint32_t kBrowseFsCode = 30;

std::u16string EnginePath(std::u16string p) {
  for (char16_t& c : p) c = c == u'/' ? u'\0' : c == u'%' ? u'/' : c;
  return p;
}

// One object of a read: its parts in order.
using Object = std::vector<ItemStreamPart>;

class BrowseReadObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pellcore::RegisterFileSystem(kBrowseFsCode, *frame::GetSps2GrbTable()));
    dir_ = testsupport::MakeTempDir("browse-read-objects");
  }
  void TearDown() override {
    handle_.reset();
    pellcore::UnregisterFileSystem(kBrowseFsCode);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Stages the description, attaches as a job that assembles what it opens
  // and lists the whole tree: every file's directory by its name.
  void Attach(Description d) {
    AddRootWebRow(d);
    d_ = d;
    const std::string file = dir_ + "/WSS_Content.mdf", image = dir_ + "/img";
    ASSERT_EQ(WriteContentDatabase(d, file), 0);
    std::string error;
    ASSERT_EQ(host::StageDatabaseFiles({file}, image, &error), 0) << error;
    image16_ = text::FromUtf8(image);
    GENERIC_DLE* dle = drives_.Add(kBrowseFsCode, 0, u"SPS\\WSS_Content");
    dle->staging_location = image16_.data();
    dle->os_version = dle->os_id = d.schema == Schema::k2003 ? '0' : 'G';
    handle_ = std::make_unique<host::Handle>();
    job_.record()->optionByte |= 1;
    host::AttachOptions o;
    o.flags = host::kBrowseAttachFlags;
    o.ipc = job_.MakeIpc(1);
    ASSERT_EQ(handle_->Attach(dle, job_, o), 0);
    std::vector<host::Entry> entries;
    ASSERT_EQ(handle_->ChangeDir(u""), 0);
    handle_->Enumerate(u"*", &entries);
    List(u"");
    // The webs of the other sites, below the image's root directory.
    const std::set<std::u16string> roots = dirs_;
    for (const std::u16string& root : roots) {
      if (root.find(u'/') != std::u16string::npos) continue;
      for (const Web& w : d.webs) {
        std::u16string url = w.fullUrl;
        for (char16_t& c : url) c = c == u'/' ? u'%' : c;
        if (!url.empty()) List(root + u"/" + url);
      }
    }
  }
  void List(const std::u16string& dir) {
    FSYS_HAND_STRUCT* hand = handle_->get();
    if (handle_->ChangeDir(dir.empty() ? u"" : EnginePath(dir)) != 0) return;
    host::Block b = host::NewBlock();
    std::vector<std::u16string> subs;
    for (int32_t st = FS_FindFirstObj(hand, b.get(), u"*", 0); st == status::kOk; st = FS_FindNextObj(hand, b.get())) {
      if (b->blkType == 8) {
        const std::u16string path(itemfs::OsNameOf(b.get()));
        if (path != dir && !dirs_.count(path)) subs.push_back(path);
        dirs_.insert(path);
      } else {
        files_.emplace(handle_->OsName(b.get()), dir);
      }
      handle_->ReleaseBlock(b.get());
    }
    FS_FindObjClose(hand, b.get());
    for (const std::u16string& s : subs) List(s);
  }
  // Reads the file named `name` (found where the listing put it) with an
  // engine buffer of `buffer` bytes; its objects, or none on failure.
  int32_t Read(const std::u16string& name, std::vector<Object>* objects, uint32_t buffer = 64 * 1024) {
    objects->clear();
    auto at = files_.find(name);
    if (at == files_.end()) {
      std::string listed;
      for (const auto& [f, d] : files_)
        if (d.find(u"Discussion") != std::u16string::npos) listed += text::ToUtf8(d) + ":" + text::ToUtf8(f) + "|";
      ADD_FAILURE() << "not listed: " << text::ToUtf8(name) << " in " << listed;
      return -1;
    }
    FSYS_HAND_STRUCT* hand = handle_->get();
    EXPECT_EQ(handle_->ChangeDir(EnginePath(at->second)), 0);
    host::Block b = host::NewBlock();
    int32_t st = FS_FindFirstObj(hand, b.get(), u"*", 0);
    for (; st == status::kOk; st = FS_FindNextObj(hand, b.get())) {
      if (b->blkType == 9 && handle_->OsName(b.get()) == name) break;
      handle_->ReleaseBlock(b.get());
    }
    if (st != status::kOk) return st;
    std::vector<host::Stream> streams;
    st = handle_->ReadObject(b.get(), &streams, buffer);
    handle_->ReleaseBlock(b.get());
    FS_FindObjClose(hand, b.get());
    if (st != status::kOk) return st;
    auto parts = testsupport::ReadItemStream(streams);
    EXPECT_TRUE(parts.has_value());
    if (!parts) return -1;
    // An object begins with its memento.
    bool inMemento = false;
    for (ItemStreamPart& p : *parts) {
      const bool memento = !p.content && (p.name == u"Memento_Bin_Buf" || p.name == u"Memento_Buf");
      if (memento && !inMemento) objects->emplace_back();
      inMemento = memento;
      if (objects->empty()) objects->emplace_back();
      objects->back().push_back(std::move(p));
    }
    return 0;
  }
  const Document* Doc(std::u16string_view leaf) const {
    for (const Document& d : d_.documents)
      if (d.leafName == leaf) return &d;
    return nullptr;
  }

  Description d_;
  std::string dir_;
  std::u16string image16_;
  std::map<std::u16string, std::u16string> files_;
  std::set<std::u16string> dirs_;
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  std::unique_ptr<host::Handle> handle_;
};

// The Content part of an object (a content stream or a named Content).
const ItemStreamPart* ContentOf(const Object& o) {
  for (const ItemStreamPart& p : o)
    if (p.content || p.name == u"Content") return &p;
  return nullptr;
}

class ContentThroughOpen : public BrowseReadObjects, public ::testing::WithParamInterface<Schema> {};

TEST_P(ContentThroughOpen, EqualsTheBuildersBytes) {
  const Schema s = GetParam();
  Attach(ObjectSampleDescription(s));
  std::vector<std::u16string> names = {u"readme.txt", u"report.docx", u"large.bin", u"ledger.xlsx"};
  if (s == Schema::k2013) names.push_back(u"overflow.bin");
  for (const std::u16string& name : names) {
    const Document* doc = Doc(name);
    ASSERT_NE(doc, nullptr) << text::ToUtf8(name);
    for (uint32_t buffer : {1u, 4096u, 65536u, 10u << 20}) {
      if (buffer < 4096 && doc->content.size() > 100'000) continue;
      std::vector<Object> objects;
      ASSERT_EQ(Read(name, &objects, buffer), 0) << text::ToUtf8(name) << " buffer " << buffer;
      // A 2013 document's streams follow it as objects of their own, the
      // newest first.
      Bytes bytes;
      for (auto o = objects.rbegin(); o != objects.rend(); ++o)
        if (const ItemStreamPart* c = ContentOf(*o)) bytes.insert(bytes.end(), c->data.begin(), c->data.end());
      if (s != Schema::k2013) {
        ASSERT_FALSE(objects.empty());
        const ItemStreamPart* c = ContentOf(objects.front());
        ASSERT_NE(c, nullptr);
        bytes = c->data;
      }
      EXPECT_TRUE(bytes == doc->content) << text::ToUtf8(name) << " buffer " << buffer << ": " << bytes.size();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Schemas, ContentThroughOpen,
                         ::testing::Values(Schema::k2007, Schema::k2010, Schema::k2013),
                         [](const auto& info) { return "v" + std::to_string(int(info.param)); });

TEST_F(BrowseReadObjects, AThreeStreamDocumentIsThreeObjects) {
  Attach(ObjectSampleDescription(Schema::k2013));
  std::vector<Object> objects;
  ASSERT_EQ(Read(u"readme.txt", &objects), 0);
  EXPECT_EQ(objects.size(), 3u);
}

TEST_F(BrowseReadObjects, AMissingStreamRowFailsTheReadWithItsMessage) {
  Attach(ObjectSampleDescription(Schema::k2010));
  std::vector<Object> objects;
  EXPECT_EQ(Read(u"lost.txt", &objects), int32_t(0xE0008492u));
}

TEST_F(BrowseReadObjects, ADocumentsFurtherItemRowFollowsIt) {
  Attach(ObjectSampleDescription(Schema::k2010));
  std::vector<Object> objects;
  ASSERT_EQ(Read(u"ledger.xlsx", &objects), 0);
  ASSERT_EQ(objects.size(), 2u);
  // The further row is its memento only.
  for (const ItemStreamPart& p : objects[1]) EXPECT_TRUE(p.name == u"Memento_Bin_Buf" || p.name == u"Memento_Buf") << text::ToUtf8(p.name);
}

// The named Content of each object (its leaf name, or none for a rendition).
std::vector<std::u16string> ContentNames(const std::vector<Object>& objects) {
  std::vector<std::u16string> names;
  for (const Object& o : objects) {
    const ItemStreamPart* c = ContentOf(o);
    std::u16string n = !c ? u"-" : c->content ? u"STAN" : c->extra;
    while (!n.empty() && n.back() == 0) n.pop_back();
    names.push_back(n);
  }
  return names;
}

TEST_F(BrowseReadObjects, APictureIsFollowedByTheRenditionsItHas) {
  Attach(ObjectSampleDescription(Schema::k2010));
  struct Case {
    const char16_t* name;
    std::vector<std::u16string> contents;  // of the objects in order
  };
  for (const Case& c : std::vector<Case>{{u"photo.png", {u"STAN", u"", u""}},
                                         {u"nothumb.png", {u"STAN", u""}},
                                         {u"README", {u"STAN"}}}) {
    std::vector<Object> objects;
    ASSERT_EQ(Read(c.name, &objects), 0) << text::ToUtf8(c.name);
    EXPECT_EQ(ContentNames(objects), c.contents) << text::ToUtf8(c.name);
  }
  // The thumbnail first, then the web rendition, each its own bytes.
  std::vector<Object> objects;
  ASSERT_EQ(Read(u"photo.png", &objects), 0);
  ASSERT_EQ(objects.size(), 3u);
  for (const Picture& p : ObjectSampleDescription(Schema::k2010).pictures) {
    if (p.leafName != u"photo.png") continue;
    EXPECT_EQ(ContentOf(objects[1])->data, *p.thumbnail);
    EXPECT_EQ(ContentOf(objects[2])->data, *p.webRendition);
  }
}

TEST_F(BrowseReadObjects, AReplyWithTwoAttachmentsIsThreeObjects) {
  Attach(ObjectSampleDescription(Schema::k2010));
  std::vector<Object> objects;
  // The topic's replies follow it; the first reply's attachments follow it.
  ASSERT_EQ(Read(u"Plans-0001", &objects), 0);
  const std::vector<std::u16string> names = ContentNames(objects);
  std::string shown;
  for (const auto& n : names) shown += text::ToUtf8(n) + "|";
  EXPECT_NE(std::find(names.begin(), names.end(), u"r1.txt"), names.end()) << shown;
  EXPECT_NE(std::find(names.begin(), names.end(), u"r2.txt"), names.end()) << shown;
}

}  // namespace
