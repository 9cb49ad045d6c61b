// The read of a browsed object: an object context made over a staged content
// image as the open leaves it (cursors on the document's row, a memento of
// records), read call by call as the engine does, the streams parsed back
// into their parts. The parts and their headers, the content of every
// schema and storage form with engine buffers from 1 byte to 10 MiB, the
// file-system target mode's BSN assembly, and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "browse/grb_attach.h"
#include "browse/grb_content.h"
#include "browse/grb_extra_objects.h"
#include "browse/grb_read_obj.h"
#include "browse/row_walk.h"
#include "common/engine/memento.h"
#include "common/engine/pellcore.h"
#include "common/guid.h"
#include "common/status.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "itemfs/item_stream.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "records/sqldata.h"
#include "support/content_image.h"
#include "support/item_stream.h"
#include "support/log_capture.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;
using testsupport::Bytes;
using testsupport::ItemStreamPart;
using testsupport::PatternBytes;

// One code ties the fixture together: SetUp registers the file system under it, Attach puts it in
// the drive entry, and TearDown unregisters it.
constexpr uint32_t kBrowseFsCode = 30;
// Upper limit for the growing buffer in ReadAll. A request above 64 MiB ends the loop with status
// -1 instead of allocating whatever the read asked for.
constexpr uint32_t kMaxBuffer = 64u << 20;

// Numbers 1 to 3 here and 4 for the list's root folder stay below 100, where Library starts to
// number the documents, so ids collide neither with each other nor with a document's.
const Guid kSite = NumberedGuid(1), kWeb = NumberedGuid(2), kList = NumberedGuid(3);

// One site and web, a document library and its documents.
Description Library(Schema s, std::vector<Document> docs) {
  // The documents come in by value because their ids are filled in here. Whatever id, site, web or
  // list a caller set is overwritten; a directory name is kept if it is not empty.
  Description d;
  d.schema = s;
  d.sites = {{kSite, u"", kWeb, 1, {}, {}}};
  d.webs = {{kWeb, kSite, Guid{}, u"", u"Root", 1, {}}};
  List l;
  l.id = kList;
  l.webId = kWeb;
  l.rootFolder = NumberedGuid(4);
  l.title = u"Docs";
  l.serverTemplate = kDocumentLibrary;
  l.baseType = 1;
  d.lists = {l};
  uint32_t n = 100;
  for (Document& doc : docs) {
    // Ids follow the position in the vector: the first document gets number 100, the second 101.
    doc.id = NumberedGuid(n++);
    doc.siteId = kSite;
    doc.webId = kWeb;
    doc.listId = kList;
    if (doc.dirName.empty()) doc.dirName = u"Docs";
    d.documents.push_back(doc);
  }
  return d;
}

// Empty content is a case of its own: Open then sets hasStream to 0. An empty metaInfo gives a
// metadata size of 0.
Document Doc(std::u16string leaf, Bytes content, Bytes metaInfo = {}) {
  Document d;
  d.leafName = std::move(leaf);
  d.content = std::move(content);
  d.metaInfo = std::move(metaInfo);
  return d;
}

// An object block as the open leaves it for a document.
struct Object {
  // The block is zeroed, so context fields that Open does not set start at 0. The file struct is
  // the start of that same block, not an allocation of its own.
  Object() : block(std::calloc(1, itemfs::kObjectBlockBytes)), b(host::NewBlock()) {
    file = static_cast<_FILE_HAND_STRUCT*>(block);
    obj = itemfs::ContextOfBlock(block);
    file->objContext = obj;
    file->dblk = b.get();
  }
  // The order matters: the strings go while their block still exists, and the context is released
  // before the memory it was taken from is freed. The cursors are members and so are destroyed
  // after this body, which means the context never outlives what it points at.
  ~Object() {
    itemfs::FreeDblkStrings(b.get());
    itemfs::ReleaseObjectContext(obj);
    std::free(block);
  }
  void* block;
  _FILE_HAND_STRUCT* file;
  itemfs::RestoreObjectContext* obj;
  host::Block b;
  // This object owns its cursors and the context holds plain pointers to them. Open fills the
  // first three; items stays null unless a test sets it.
  std::unique_ptr<image::FileOps> docs, streams, versions, items;
};

// The engine's side of the read: calls until the end of the data, the
// buffer growing when the file system asks for more, the streams collected.
struct ReadResult {
  int32_t status = 0;
  std::vector<host::Stream> streams;
  std::vector<uint32_t> asked;  // every blockSize above the buffer
};
// Plays the engine's part: pass the buffer's capacity in, get the byte count back, and start a new
// stream whenever a header arrives. On a failure the streams collected so far are returned too, so
// a test can check what was handed out before it.
ReadResult ReadAll(_FILE_HAND_STRUCT* f, uint32_t bufferSize) {
  ReadResult r;
  std::vector<uint8_t> buf(bufferSize);
  // The limit turns a read that never reports its end into status -1 instead of a hanging test.
  for (int calls = 0; calls < 50'000'000; ++calls) {
    uint32_t size = uint32_t(buf.size()), need = 0;
    // The header is fresh on each call, so a nonzero id afterwards means that this call opened a
    // stream.
    STREAM_INFO h{};
    const int32_t st = SPSV2GRB_ReadObj(f, buf.data(), &size, &need, &h);
    if (st != status::kOk && st != status::kNoMoreData) {
      r.status = st;
      return r;
    }
    EXPECT_LE(size, buf.size());
    // The header is handled before the data because one call may bring both, and the bytes then
    // belong to the stream just opened. Data without a header goes to the latest stream, so a
    // header has to come first.
    if (h.id) r.streams.push_back({h.id, h.size, {}});
    if (size) r.streams.back().data.insert(r.streams.back().data.end(), buf.begin(), buf.begin() + size);
    // The buffer grows only when a call delivered nothing at all. A larger need that comes along
    // with a header or data is left alone; if it matters, the next call returns empty and asks
    // again.
    if (!size && !h.id && need > buf.size()) {
      // Recorded before the limit is checked, so a refused request still shows up in asked.
      r.asked.push_back(need);
      if (need > kMaxBuffer) break;
      buf.resize(need);
    }
    // Checked last, because the call that reports the end may still carry a header or data.
    if (st == status::kNoMoreData) return r;
  }
  r.status = -1;
  return r;
}

class BrowseRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pellcore::RegisterFileSystem(kBrowseFsCode, *frame::GetSps2GrbTable()));
    dir_ = testsupport::MakeTempDir("grb-read");
  }
  void TearDown() override {
    // The handle goes first: it was attached through the registered file system and over the image
    // in dir_, and both are removed below.
    handle_.reset();
    pellcore::UnregisterFileSystem(kBrowseFsCode);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Checks with EXPECT because the ASSERT macros need a function that returns void. A failed step
  // is therefore reported, but the following steps still run.
  FSYS_HAND_STRUCT* Attach(const Description& d) {
    d_ = d;
    // The database is first written as one file and then staged into a directory. The drive entry
    // names that directory, not the file.
    const std::string file = dir_ + "/WSS_Content.mdf", image = dir_ + "/img";
    EXPECT_EQ(WriteContentDatabase(d, file), 0);
    std::string error;
    EXPECT_EQ(host::StageDatabaseFiles({file}, image, &error), 0) << error;
    // Kept in a member because the drive entry stores a pointer into this string, which has to
    // stay valid while the handle is in use.
    image16_ = text::FromUtf8(image);
    GENERIC_DLE* dle = drives_.Add(kBrowseFsCode, 0, u"SPS\\WSS_Content");
    dle->staging_location = image16_.data();
    dle->os_version = d.schema == Schema::k2003 ? '0' : 'G';
    dle->os_id = d.schema == Schema::k2003 ? '0' : 'G';
    handle_ = std::make_unique<host::Handle>();
    host::AttachOptions o;
    o.flags = host::kBrowseAttachFlags;
    o.ipc = job_.MakeIpc(2);
    EXPECT_EQ(handle_->Attach(dle, job_, o), 0);
    return handle_->get();
  }
  itemfs::V2BContext* Ctx() { return itemfs::V2BContextOf(handle_->get()); }

  // The document of the description by its leaf name, opened as the open
  // leaves it: cursors, block, a memento with a text and a binary entry.
  std::unique_ptr<Object> Open(std::u16string_view leaf) {
    // Leaf names have to be unique in a description: this loop keeps the last match, while the row
    // walk below stops at the first.
    const Document* doc = nullptr;
    for (const Document& d : d_.documents)
      if (d.leafName == leaf) doc = &d;
    if (!doc) return nullptr;
    auto o = std::make_unique<Object>();
    itemfs::V2BContext* ctx = Ctx();
    o->file->hand = handle_->get();
    // Each object works on FileOps copies of its own, so a test can open several objects one after
    // another over the same attached handle.
    o->docs = std::make_unique<image::FileOps>(*ctx->documentsReader);
    // The streams and versions readers may be null. The copy is then skipped and the context's
    // cursor stays null as well.
    if (ctx->docStreamsReader) o->streams = std::make_unique<image::FileOps>(*ctx->docStreamsReader);
    if (ctx->versionsReader) o->versions = std::make_unique<image::FileOps>(*ctx->versionsReader);
    o->obj->docsCursor = o->docs.get();
    o->obj->streamsCursor = o->streams.get();
    o->obj->versionsCursor = o->versions.get();
    image::RowLocation at{};
    // Bound to the reader of the docs cursor, so each step of the walk changes the row from which
    // the leaf name is read.
    records::SqlData row(o->docs->Reader());
    EXPECT_EQ(browse::StartAtFirstDataPage(*o->docs), 0);
    // The callback returns false to go on and true to stop. Stopping at the match leaves the docs
    // cursor on the document's row, and the location is kept for the block.
    EXPECT_EQ(browse::WalkRows(*o->docs,
                               [&](const image::RowLocation& here) {
                                 if (browse::ColumnText(row, u"LeafName") != leaf) return false;
                                 at = here;
                                 return true;
                               }),
              0);
    DBLK* b = o->b.get();
    b->blkType = 9;
    b->blkSubType = 2;
    b->rowFileId = at.file;
    b->rowPage = at.page;
    b->rowSlot = at.slot;
    itemfs::SetDblkString(b, &DBLK::blkRowId, guid::ToText(doc->id));
    itemfs::SetDblkString(b, &DBLK::blkSiteId, guid::ToText(doc->siteId));
    itemfs::SetDblkString(b, &DBLK::blkListId, guid::ToText(doc->listId));
    itemfs::SetDblkString(b, &DBLK::blkDirName, doc->dirName);
    itemfs::SetDblkString(b, &DBLK::blkBaseName, doc->leafName);
    b->objSize32 = uint32_t(doc->content.size());
    b->metaInfoSize = uint32_t(doc->metaInfo.size());
    b->currentFlag = 1;
    b->listTemplate = kDocumentLibrary;
    itemfs::RestoreObjectContext* obj = o->obj;
    obj->hasStream = doc->content.empty() ? 0 : 1;
    obj->docLevel = 1;
    // Counts the older versions plus the current one: without older versions this is 1, with two
    // it is 3.
    obj->browseInternalVersion = int32_t(doc->versions.size()) + 1;
    // The 2013 streams of a document are numbered from 1, those of the
    // older versions first.
    obj->bsn = 1 + uint32_t(doc->versions.size());
    obj->objectMemento = new memento();
    EXPECT_EQ(obj->objectMemento->OpenWrite(nullptr, 0, nullptr), 0);
    const std::u16string t = u"a text entry";
    // The length of the text entry counts UTF-16 units, 12 here without a NUL; the binary entry
    // below passes its size in bytes, 3.
    obj->objectMemento->AddEntry(7, t.c_str(), int(t.size()));
    const uint8_t bin[] = {1, 2, 3};
    obj->objectMemento->AddEntry(8, bin, int(sizeof bin));
    obj->nextPartPending = 1;
    // The switches as the open of a document leaves them.
    ctx->MultipleObjectMode = 0;
    // Tests that want further objects have to set their switch after Open, as an earlier value is
    // cleared here.
    ctx->WantDocumentStreams = ctx->WantListItems = ctx->WantFolderDocuments = 0;
    return o;
  }

  Description d_;
  std::string dir_;
  std::u16string image16_;
  // The declaration order matters: drives_ is built from the configuration of job_, so job_ has to
  // come before it.
  host::Job job_;
  host::DriveList drives_{job_.cfg()};
  std::unique_ptr<host::Handle> handle_;
};

// A stream that cannot be parsed fails the test and yields an empty vector, so the callers' checks
// for a part fail instead of reading through an empty optional.
std::vector<ItemStreamPart> Parts(const ReadResult& r) {
  auto parts = testsupport::ReadItemStream(r.streams);
  EXPECT_TRUE(parts.has_value());
  return parts.value_or(std::vector<ItemStreamPart>{});
}
// A part flagged as content is listed as STAN whatever its name field holds, so that the order of
// all parts can be compared in one check.
std::vector<std::u16string> Names(const std::vector<ItemStreamPart>& parts) {
  std::vector<std::u16string> n;
  for (const ItemStreamPart& p : parts) n.push_back(p.content ? u"STAN" : p.name);
  return n;
}
// Returns the first match as a pointer into the given vector, which has to outlive it. The second
// condition finds a part named Content even if it is flagged as content and would otherwise answer
// to STAN only.
const ItemStreamPart* Find(const std::vector<ItemStreamPart>& parts, std::u16string_view name) {
  for (const ItemStreamPart& p : parts)
    if ((p.content ? u"STAN" : p.name) == name || (name == u"Content" && p.name == u"Content")) return &p;
  return nullptr;
}

// Every stream passes the item writer's cutter: it takes each header,
// name and data call and never refuses a byte.
void ExpectCutterTakes(const std::vector<host::Stream>& streams) {
  itemfs::RestoreObjectContext ctx{};
  ctx.metaInfoSize = UINT32_MAX;
  for (const host::Stream& s : streams) {
    STREAM_INFO h{};
    h.id = s.id;
    h.size = s.size;
    uint32_t size = 0, want = 0;
    // Each stream starts with a header call without data; the size wanted next comes back in want
    // and sets the length of the first data call.
    ASSERT_EQ(itemfs::CutItemStream(ctx, nullptr, &size, &want, &h, false).status, 0);
    size_t at = 0;
    while (at < s.data.size()) {
      // Offers what the cutter asked for, but at least one byte so the loop advances, and no more
      // than the stream still holds.
      uint32_t n = uint32_t(std::min<size_t>(std::max<uint32_t>(want, 1), s.data.size() - at));
      STREAM_INFO none{};
      const itemfs::ItemStreamStep step = itemfs::CutItemStream(ctx, s.data.data() + at, &n, &want, &none, false);
      ASSERT_EQ(step.status, 0);
      // The cutter writes back how much it took. Taking nothing would repeat the same call
      // forever.
      ASSERT_GT(n, 0u);
      // Counting down the remaining bytes is left to the caller of the cutter. The clamp keeps the
      // unsigned value from wrapping below zero.
      if (step.hasData) ctx.remaining -= std::min<uint64_t>(ctx.remaining, step.count);
      at += n;
    }
  }
}

TEST_F(BrowseRead, ADocumentWithoutContentStreamsItsPartsInOrder) {
  // No content but 300 bytes of metadata: the STAN part has to appear all the same, with no data
  // in it.
  Attach(Library(Schema::k2010, {Doc(u"empty.txt", {}, PatternBytes(300, 4))}));
  auto o = Open(u"empty.txt");
  ASSERT_TRUE(o);
  const ReadResult r = ReadAll(o->file, 64 * 1024);
  ASSERT_EQ(r.status, 0);
  const auto parts = Parts(r);
  EXPECT_EQ(Names(parts), (std::vector<std::u16string>{u"Memento_Bin_Buf", u"Memento_Buf", u"STAN", u"MetaData",
                                                        u"NumberOfColumn"}));
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(parts[0].data.size(), o->obj->objectMemento->GetCurBinSize());
  EXPECT_EQ(parts[1].data.size(), o->obj->objectMemento->GetCurSize());
  EXPECT_TRUE(parts[2].data.empty());
  EXPECT_EQ(parts[3].data, PatternBytes(300, 4));
  EXPECT_TRUE(parts[4].data.empty());
  // The memento parts give the memento back.
  memento back;
  // The two parts are written into an empty memento the way they came, binary buffer first and
  // then the text buffer.
  ASSERT_EQ(back.OpenWrite(nullptr, 0, nullptr), 0);
  uint64_t n = parts[0].data.size();
  EXPECT_EQ(back.WriteBinAsStrm(1, parts[0].data.data(), &n), 0);
  n = parts[1].data.size();
  EXPECT_EQ(back.WriteAsStrm(1, parts[1].data.data(), &n), 0);
  EXPECT_EQ(back.GetCurSize(), o->obj->objectMemento->GetCurSize());
  ExpectCutterTakes(r.streams);
}

TEST_F(BrowseRead, NameHeadersAskForTheirWholeSize) {
  Attach(Library(Schema::k2010, {Doc(u"a.txt", PatternBytes(500, 1), PatternBytes(100, 2))}));
  auto o = Open(u"a.txt");
  ASSERT_TRUE(o);
  uint8_t buf[64];
  // Ten bytes are too few for the first name header, which takes 36: a 4-byte length field and the
  // 32 bytes of "Memento_Bin_Buf", 15 characters and a NUL at 2 bytes each.
  uint32_t size = 10, need = 0;
  STREAM_INFO h{};
  ASSERT_EQ(SPSV2GRB_ReadObj(o->file, buf, &size, &need, &h), 0);  // the part's header
  EXPECT_EQ(h.id, itemfs::kStreamPartData);
  EXPECT_EQ(need, 36u);
  // The size is set again before each call because the read overwrites it. This call still offers
  // too little, so it delivers no bytes and repeats the need of 36.
  size = 10;
  ASSERT_EQ(SPSV2GRB_ReadObj(o->file, buf, &size, &need, &h), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(need, 36u);
  size = 64;
  ASSERT_EQ(SPSV2GRB_ReadObj(o->file, buf, &size, &need, &h), 0);
  EXPECT_EQ(size, 36u);
  // Once the name header is out, any buffer of one byte or more will do for the data.
  EXPECT_EQ(need, 1u);
  uint32_t field = 0;
  std::memcpy(&field, buf, 4);
  // The length field counts the name alone, 32 bytes, and not its own 4.
  EXPECT_EQ(field, 32u);
}

TEST_F(BrowseRead, AnAttachmentsContentCarriesItsLeafName) {
  Attach(Library(Schema::k2010, {Doc(u"a.txt", PatternBytes(500, 1))}));
  auto o = Open(u"a.txt");
  ASSERT_TRUE(o);
  o->obj->isAttachment = 1;
  const ReadResult r = ReadAll(o->file, 64 * 1024);
  ASSERT_EQ(r.status, 0);
  // The content stream is recognised by its declared size of 532: 500 bytes of content, 4 of
  // length field, 16 for "Content" and 12 for "a.txt", both names with their NUL.
  const host::Stream* content = nullptr;
  for (const host::Stream& s : r.streams)
    if (s.data.size() >= 4 && s.size == 500 + 4 + 16 + 12) content = &s;
  ASSERT_NE(content, nullptr);
  uint32_t field = 0;
  std::memcpy(&field, content->data.data(), 4);
  // For an attachment the length field covers both names, 16 + 12 = 28 bytes.
  EXPECT_EQ(field, 28u);
  const auto parts = Parts(r);
  const ItemStreamPart* c = Find(parts, u"Content");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->extra, std::u16string(u"a.txt\0", 6));  // the leaf name with its NUL
  EXPECT_EQ(c->data, PatternBytes(500, 1));
  ExpectCutterTakes(r.streams);
}

TEST_F(BrowseRead, InRowMetaDataGoesInOneCall) {
  Attach(Library(Schema::k2013, {Doc(u"m.txt", {}, PatternBytes(200, 3))}));
  auto o = Open(u"m.txt");
  ASSERT_TRUE(o);
  const ReadResult r = ReadAll(o->file, 1);
  ASSERT_EQ(r.status, 0);
  // The buffer starts at 1 byte and grows only on request, so a recorded request for exactly 200
  // shows that the metadata was wanted whole. A read that cut it into pieces would not have asked
  // for it.
  EXPECT_NE(std::find(r.asked.begin(), r.asked.end(), 200u), r.asked.end());
  const auto parts = Parts(r);
  const ItemStreamPart* m = Find(parts, u"MetaData");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->data, PatternBytes(200, 3));
}

TEST_F(BrowseRead, NoDataEndsAtOnceAndWikiPagesHaveNoContentPart) {
  Attach(Library(Schema::k2010, {Doc(u"Home.aspx", PatternBytes(50, 1), PatternBytes(40, 2))}));
  auto o = Open(u"Home.aspx");
  ASSERT_TRUE(o);
  o->obj->noData = 1;
  uint8_t buf[16];
  uint32_t size = sizeof buf, need = 0;
  STREAM_INFO h{};
  EXPECT_EQ(SPSV2GRB_ReadObj(o->file, buf, &size, &need, &h), status::kNoMoreData);
  EXPECT_EQ(size, 0u);
  // The same object is then read in full, which also shows that the call under noData used up none
  // of its parts.
  o->obj->noData = 0;
  // Only the list template changes. The document still has its 50 bytes and hasStream is 1, yet
  // the STAN part has to be missing.
  o->b->listTemplate = kWikiLibrary;
  const ReadResult r = ReadAll(o->file, 4096);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(Names(Parts(r)),
            (std::vector<std::u16string>{u"Memento_Bin_Buf", u"Memento_Buf", u"MetaData", u"NumberOfColumn"}));
}

// Content of every schema and storage form, read with engine buffers from
// 1 byte (grown only when the read asks) to 10 MiB.
struct ContentCase {
  // Becomes the suffix of the generated test name, so it may hold only letters, digits and
  // underscores and must be unique.
  const char* name;
  Schema schema;
  size_t size;
  size_t rbsIdBytes = 0;  // 200 on 2013 moves a content of 7,900 to 8,000 bytes out of the row
};
class ContentRead : public BrowseRead, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ContentRead, EqualsTheDocumentsBytesWithEveryBuffer) {
  const ContentCase& c = GetParam();
  const Bytes content = PatternBytes(c.size, 9);
  Document doc = Doc(u"doc.bin", content);
  doc.rbsId = PatternBytes(c.rbsIdBytes, 2);
  // A second document with other bytes stands in front, so content taken from the wrong row would
  // not pass as the right one.
  Attach(Library(c.schema, {Doc(u"other.txt", PatternBytes(1000, 1)), doc}));
  // Each buffer size gets a newly opened object, as a finished read leaves its context at the end;
  // the attached image is shared by all rounds.
  for (uint32_t buffer : {1u, 4096u, 65536u, 10u << 20}) {
    if (buffer == 1 && c.size > (1u << 20)) continue;  // a call per 36 bytes of 5 MB proves nothing more
    auto o = Open(u"doc.bin");
    ASSERT_TRUE(o);
    const ReadResult r = ReadAll(o->file, buffer);
    ASSERT_EQ(r.status, 0) << c.name << " buffer " << buffer;
    const auto parts = Parts(r);
    const ItemStreamPart* stan = Find(parts, u"STAN");
    ASSERT_NE(stan, nullptr);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not megabytes of bytes.
    EXPECT_TRUE(stan->data == content) << c.name << " buffer " << buffer << ": " << stan->data.size();
  }
}

// The sizes pick the storage form. On 2013, for example, 8,000 bytes are the largest in-row case,
// 7,950 with a 200-byte id leave the row, and 5,000,000 need levels of pages.
INSTANTIATE_TEST_SUITE_P(
    Schemas, ContentRead,
    ::testing::Values(ContentCase{"in_row_2003", Schema::k2003, 3000}, ContentCase{"levels_2003", Schema::k2003, 5'000'000},
                      ContentCase{"stream_2007", Schema::k2007, 100'000},
                      ContentCase{"stream_2010", Schema::k2010, 100'000}, ContentCase{"in_row_2013", Schema::k2013, 500},
                      ContentCase{"largest_in_row_2013", Schema::k2013, 8000},
                      ContentCase{"overflow_2013", Schema::k2013, 7'950, 200},
                      ContentCase{"large_2013", Schema::k2013, 100'000},
                      ContentCase{"levels_2010", Schema::k2010, 5'000'000},
                      ContentCase{"levels_2013", Schema::k2013, 5'000'000}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream of a document restored to a file system: 77 bytes of header,
// the document's bytes, 52 bytes of trailer.
Bytes Framed(const Bytes& body, uint8_t seed) {
  // Header and trailer get patterns from different seeds than the body, so a frame byte left in
  // the result shows up as a difference.
  Bytes s = PatternBytes(browse::kBsnStreamHeaderBytes, seed);
  s.insert(s.end(), body.begin(), body.end());
  const Bytes trailer = PatternBytes(browse::kBsnStreamTrailerBytes, uint8_t(seed + 1));
  s.insert(s.end(), trailer.begin(), trailer.end());
  return s;
}

TEST_F(BrowseRead, FileSystemTargetStripsEveryStreamsFrames) {
  // 871 bytes of body make a framed stream of exactly 1,000: 77 + 871 + 52. The three joined
  // frames are therefore 3,000 bytes, and the expected result is 2,613.
  const Bytes one = PatternBytes(871, 5);
  const Bytes a = PatternBytes(871, 11), b = PatternBytes(871, 12), c = PatternBytes(871, 13);
  Bytes three = Framed(a, 20);
  for (const Bytes& body : {b, c}) {
    const Bytes f = Framed(body, 30);
    three.insert(three.end(), f.begin(), f.end());
  }
  Document multi = Doc(u"three.bin", three);
  multi.streams = 3;
  Attach(Library(Schema::k2013, {Doc(u"one.bin", Framed(one, 1)), multi}));
  // The mode is switched on through the job after the attach; the check below makes sure that it
  // took effect before anything is read.
  job_.redirect()->kind = browse::kFileSystemTargetKind;
  ASSERT_TRUE(browse::FileSystemTargetMode(handle_->get()));
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  joined.insert(joined.end(), c.begin(), c.end());
  // 1,000 equals one framed stream, 50 is smaller than the 77-byte header so a frame has to be
  // stripped across calls, and 1 MiB holds all three streams at once.
  for (uint32_t buffer : {1000u, 50u, 1u << 20}) {
    auto o = Open(u"one.bin");
    ASSERT_TRUE(o);
    ReadResult r = ReadAll(o->file, buffer);
    ASSERT_EQ(r.status, 0) << buffer;
    auto parts = Parts(r);
    const ItemStreamPart* stan = Find(parts, u"STAN");
    ASSERT_NE(stan, nullptr);
    EXPECT_EQ(stan->data, one) << buffer;
    o = Open(u"three.bin");
    ASSERT_TRUE(o);
    r = ReadAll(o->file, buffer);
    ASSERT_EQ(r.status, 0) << buffer;
    parts = Parts(r);
    // Looked up again because the old pointer led into the parts that were just replaced.
    stan = Find(parts, u"STAN");
    ASSERT_NE(stan, nullptr);
    EXPECT_EQ(stan->data, joined) << buffer;
  }
}

TEST_F(BrowseRead, AContentThatCannotBeFoundFailsTheRead) {
  Attach(Library(Schema::k2010, {Doc(u"lost.txt", PatternBytes(800, 1))}));
  auto o = Open(u"lost.txt");
  ASSERT_TRUE(o);
  o->obj->browseInternalVersion = 77;  // no stream row has it
  const ReadResult r = ReadAll(o->file, 4096);
  // The read returns only a general status. The actual code and the message with the document's
  // name come from the handle's extended error.
  EXPECT_EQ(r.status, status::kLastErrorExtensible);
  int32_t action = 0;
  uint32_t number = 0;
  std::u16string message;
  EXPECT_EQ(handle_->ExtendedError(&action, &number, &message), browse::kContentUnreadable);
  EXPECT_NE(message.find(u"lost.txt"), std::u16string::npos) << text::ToUtf8(message);
  // Nothing of a Content part was handed out.
  for (const host::Stream& s : r.streams) EXPECT_NE(s.id, itemfs::kStreamStandardData);
}

TEST_F(BrowseRead, AnItemWithoutFurtherRowsEndsAfterItself) {
  Attach(Library(Schema::k2010, {Doc(u"a.txt", PatternBytes(300, 1))}));
  auto o = Open(u"a.txt");
  ASSERT_TRUE(o);
  // Open sets no items cursor, so a test about list items has to supply one itself.
  o->items = std::make_unique<image::FileOps>(*Ctx()->userDataReader);
  o->obj->itemsCursor = o->items.get();
  Ctx()->WantListItems = 1;  // the open collected no links
  const ReadResult r = ReadAll(o->file, 4096);
  ASSERT_EQ(r.status, 0);
  // Compared with a plain document, the NumberOfColumn part is missing here. The checks below show
  // that the read marked the items as done and cleared the switch.
  EXPECT_EQ(Names(Parts(r)), (std::vector<std::u16string>{u"Memento_Bin_Buf", u"Memento_Buf", u"STAN", u"MetaData"}));
  EXPECT_EQ(o->obj->listItemsDone, 1u);
  EXPECT_EQ(Ctx()->WantListItems, 0u);
}

TEST_F(BrowseRead, TheStreamsEndAtTheFirstBsn) {
  Attach(Library(Schema::k2013, {Doc(u"one.bin", PatternBytes(100, 1))}));
  auto o = Open(u"one.bin");
  ASSERT_TRUE(o);
  // Streams are numbered from 1, so at 0 there is none left to open. The call has to report the
  // end without counting below 0, which would wrap.
  o->obj->bsn = 0;
  Ctx()->WantDocumentStreams = 1;
  EXPECT_EQ(browse::OpenMultipleObjects(o->file, browse::ExtraKind::kStreams), status::kNoMoreObjects);
  EXPECT_EQ(o->obj->bsn, 0u);
  EXPECT_EQ(o->obj->hasMultipleStreams, 1);
  EXPECT_EQ(Ctx()->WantDocumentStreams, 0u);
}

TEST_F(BrowseRead, AnAttachmentWhoseRowCannotBeLoadedIsPassedOver) {
  Attach(Library(Schema::k2010, {Doc(u"a.txt", PatternBytes(300, 1)), Doc(u"b.txt", PatternBytes(400, 2))}));
  auto o = Open(u"b.txt");
  ASSERT_TRUE(o);
  // Open recorded where the row of b.txt lies. The second link reuses that place and so leads to a
  // row that can be loaded.
  const image::RowLocation good{uint16_t(o->b->rowFileId), o->b->rowPage, uint16_t(o->b->rowSlot)};
  image::GuidLinkList& links = o->docs->Links().folderDocuments;
  links.PushBack({{}, {1, 999999, 0}});  // a page the image does not hold
  links.PushBack({{}, good});
  // The block gets a different name to tell the two links apart: the failure is logged under this
  // name, and loading the good row then replaces it with b.txt.
  itemfs::SetDblkString(o->b.get(), &DBLK::blkBaseName, u"lost.bin");
  testsupport::LogCapture log;
  // One call deals with both links: it logs the first, goes on to the second and returns 0 for
  // that one.
  ASSERT_EQ(browse::OpenMultipleObjects(o->file, browse::ExtraKind::kFolderDocuments), 0);
  EXPECT_TRUE(log.Has("FetchDocument failed for lost.bin"));
  EXPECT_EQ(std::u16string(o->b->blkBaseName), u"b.txt");
  EXPECT_EQ(o->obj->isAttachment, 1u);
  const ReadResult r = ReadAll(o->file, 4096);
  ASSERT_EQ(r.status, 0);
  const auto parts = Parts(r);
  const ItemStreamPart* c = Find(parts, u"Content");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->data, PatternBytes(400, 2));
  // The list is then exhausted.
  EXPECT_EQ(browse::OpenMultipleObjects(o->file, browse::ExtraKind::kFolderDocuments), status::kNoMoreObjects);
  // The flag is checked after the call that found the list empty.
  EXPECT_EQ(o->obj->hasMultipleAttachments, 1u);
}

}  // namespace
