// Writing an object's item stream into the target: streams made by the
// item-stream builder, fed to the write operation in buffers of 1, 7 and
// 64 KiB bytes as the engine hands them over, with the target's statements
// answered by the scripted driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/status.h"
#include "itemfs/item_stream.h"
#include "itemfs/item_write_path.h"
#include "itemfs/item_writer.h"
#include "itemfs/v2b_attach.h"
#include "records/sps_tokens.h"
#include "sqlclient/item_lookups.h"
#include "support/item_restore_fixture.h"
#include "support/item_stream.h"

namespace {

namespace tok = records::tok;
using testsupport::Bytes;
using testsupport::ItemStreamBuilder;
using testsupport::MementoRow;
using testsupport::PatternBytes;
using testsupport::SpsVersion;
using testsupport::SqlScript;

// 7 bytes hold a part's 4-byte length word but not its name, 1 byte holds neither, and 64 KiB
// holds both at once.
constexpr uint32_t kChunks[] = {1, 7, 64 * 1024};
constexpr int32_t kEngineAnswer = status::kLastErrorExtensible;  // what FS_SetLastError answers

Bytes TextForm(const std::vector<MementoRow>& rows) { return testsupport::MementoTextForm(rows); }

// A document's memento: its type, the backup's version, and its row.
std::vector<MementoRow> DocumentRows(const wstr& type, const wstr& version, uint32_t size, uint32_t metaSize,
                                     const wstr& leaf = u"report.docx") {
  // The order is relied upon: the discussion test replaces the server template row by its index,
  // 5, so a row added before it would break that test. Other tests append their extra rows at the
  // end.
  return {MementoRow::Text(tok::ItemType, type),
          MementoRow::Text(tok::sps_SourceVersion, version),
          MementoRow::Text(tok::tp_WebId, u"{7A1B2C3D-0000-4000-8000-000000000002}"),
          MementoRow::Text(tok::tp_Title, u"Shared Documents"),
          MementoRow::Number(tok::tp_BaseType, 1),
          MementoRow::Number(tok::tp_ServerTemplate, 101),
          MementoRow::Text(tok::DocsId, u"{D0C00000-0000-4000-8000-000000000001}"),
          MementoRow::Text(tok::DirName, u"Shared Documents"),
          MementoRow::Text(tok::LeafName, leaf),
          MementoRow::Number(tok::DocsSize, size),
          MementoRow::Number(tok::MetaInfoSize, metaSize),
          MementoRow::Number(tok::HasStream, 1),
          MementoRow::Text(tok::tp_GUID, u"{6C000000-0000-4000-8000-000000000006}"),
          MementoRow::Text(tok::tp_DirName_Item, u"Shared Documents"),
          MementoRow::Text(tok::tp_LeafName_Item, leaf)};
}

// Drives SPSV2B_WriteObj on one handle and client. A test normally calls StartWith with a script
// and a target version, then NextObject for a fresh context, then Feed with the built streams, and
// afterwards looks at the context, the last error and the statements the driver saw.
class ItemWriterTest : public testsupport::ItemRestoreTest {
 protected:
  void SetUp() override {
    ItemRestoreTest::SetUp();
    // A file block by default; tests of folders change it after NextObject.
    fh->dblk->blkType = kBlkFile;
    itemfs::SetText(ctx->parentPath, u"Shared Documents");
    itemfs::SetText(ctx->leafName, u"report.docx");
    // The memento part has to begin anew for a freshly opened object; NextObject sets the same
    // flag.
    ctx->mementoRestart = 1;
  }
  // The target's answers; `more` adds rules that take precedence over the
  // catch-all that ends the script.
  SqlScript Script(const std::function<void(SqlScript&)>& more = nullptr) {
    // The rules of `more` come after those of TargetScript but before the document answers below,
    // so a test can override these answers as well as the catch-all.
    SqlScript s = TargetScript();
    if (more) more(s);
    // This list id is the one the Docs lookup below answers too, so that the document and its list
    // belong together.
    s.Statement().Match("from Lists where tp_webid").Result({"tp_Id:uniqueidentifier", "tp_Version:int"}).Row(
        {u"7A1B2C3D-0000-4000-8000-0000000000BB", 3});
    s.Statement().Match("select ListId from Docs").Result({"ListId:uniqueidentifier"}).Row(
        {u"7A1B2C3D-0000-4000-8000-0000000000BB"});
    // Describes an existing document row; its Id is the same as in the AllDocs answer below, so
    // both lookups speak of one document.
    s.Statement().Match("select top 1 ETagVersion").Result(
        {"ETagVersion:int", "MetaInfoVersion:int", "InternalVersion:int", "Id:uniqueidentifier", "NextBSN:int"})
        .Row({4, 2, 7, u"7A1B2C3D-0000-4000-8000-0000000000DD", 3});
    s.Statement().Match("select Id, Level from AllDocs").Result({"Id:uniqueidentifier", "Level:int"}).Row(
        {u"7A1B2C3D-0000-4000-8000-0000000000DD", 1});
    // Matches any statement left over and reports one affected row. It must stay last, or it would
    // answer in place of the rules above.
    s.Statement().RowCount(1);
    return s;
  }
  void TearDown() override {
    itemfs::FreeListRecords(&client);  // the page web parts' records, freed at detach
    ItemRestoreTest::TearDown();
  }
  // The next object: a fresh context on the same client.
  void NextObject() {
    // The list records hang on the client, not on the context, so releasing the context would
    // leave those of the previous object behind.
    itemfs::FreeListRecords(&client);
    // The client is taken off the context for the release and put back afterwards, because it goes
    // on to serve the next object.
    ctx->client = nullptr;
    itemfs::ReleaseObjectContext(ctx);
    ctx->client = &client;
    ctx->mementoRestart = 1;
    ctx->strings = new itemfs::OpenObjStrings();
    itemfs::SetText(ctx->parentPath, u"Shared Documents");
    itemfs::SetText(ctx->leafName, u"report.docx");
  }

  // The streams as the engine writes them: a header call, then data calls
  // of at most `chunk` bytes (each in a buffer of its own), offering what
  // the writer asks for when it takes nothing. The first non-zero answer,
  // and every answer in `answers`.
  int32_t Feed(const std::vector<host::Stream>& streams, uint32_t chunk, std::vector<int32_t>* answers = nullptr) {
    // Stops at the first non-zero answer, so the streams after a refused one are not sent. With
    // `answers` given, the zero answers before it are recorded too.
    for (const host::Stream& s : streams) {
      STREAM_INFO header{};
      header.id = s.id;
      // A stream that carries a size of its own announces that, even when it disagrees with its
      // data; that is how malformed parts are made. A size of 0 falls back to the real length.
      header.size = s.size ? s.size : s.data.size();
      uint8_t none = 0;
      uint32_t size = 0, want = 0;
      // The header call offers no bytes. The one-byte dummy only gives it a valid pointer.
      int32_t st = SPSV2B_WriteObj(fh, &none, &size, &want, &header);
      if (answers) answers->push_back(st);
      if (st != 0) return st;
      size_t offset = 0;
      uint32_t offer = chunk;
      int idle = 0;
      while (offset < s.data.size()) {
        const uint32_t n = uint32_t(std::min<size_t>(offer, s.data.size() - offset));
        // A copy of exactly n bytes, so that a read past the offered size leaves the allocation
        // instead of quietly seeing the stream's next bytes.
        Bytes buffer(s.data.begin() + long(offset), s.data.begin() + long(offset + n));
        size = n;
        want = 0;
        STREAM_INFO data{};
        st = SPSV2B_WriteObj(fh, buffer.data(), &size, &want, &data);
        if (answers) answers->push_back(st);
        if (st != 0) return st;
        EXPECT_LE(size, n);
        // Moves by what the writer took, which may be less than offered; the rest comes again with
        // the next buffer.
        offset += size;
        // A call that takes nothing must ask for more than it was offered. The fourth one in a row
        // that does neither is reported as a failure, so that a stuck writer ends the test instead
        // of hanging it.
        if (size > 0) {
          idle = 0;
        } else if (want > n) {
          offer = want;
        } else if (++idle > 3) {
          ADD_FAILURE() << "the writer takes nothing";
          return -1;
        }
      }
    }
    return 0;
  }
  void ClearLastError() {
    FS_LAST_ERROR& e = fh->hand->lastError;
    // The text is freed before the struct is zeroed, since that would lose the only pointer to it.
    std::free(e.text);
    e = {};
  }
  std::string Streamed() const {
    std::string all;
    for (const std::string& c : odbc.Chunks()) all += c;
    return all;
  }
  // Built from iterators, so zero bytes in the pattern do not cut the text short.
  static std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }
};

// ---- documents ------------------------------------------------------------------------------

TEST_F(ItemWriterTest, ADocumentsContentAndMetainfoGoIntoTheTargetWholeInEveryBufferSize) {
  // 70000 bytes exceed 64 KiB, so the content is split in each of the buffer sizes.
  const Bytes content = PatternBytes(70000, 3);
  const Bytes meta = testsupport::BytesOf("vti_title:SW|Quarterly report\nvti_author:SR|DOM\\ann\n");
  for (SpsVersion version : {SpsVersion::k2010, SpsVersion::k2013}) {
    for (uint32_t chunk : kChunks) {
      SCOPED_TRACE(testing::Message() << (version == SpsVersion::k2013 ? "2013 " : "2010 ") << chunk);
      StartWith(Script(), version);
      NextObject();
      // The backup's version has to match the target's, 14 for 2010 and 15 for 2013; a mismatch
      // would fail the object at its memento.
      const wstr source = version == SpsVersion::k2013 ? u"15" : u"14";
      ItemStreamBuilder b;
      b.Part(u"Memento_Buf", TextForm(DocumentRows(u"Item", source, uint32_t(content.size()),
                                                   uint32_t(meta.size()))))
          .Content(content)
          .Part(u"MetaData", meta);
      ASSERT_EQ(Feed(b.streams(), chunk), 0);
      EXPECT_EQ(ctx->failed, 0u);
      EXPECT_EQ(Streamed(), AsText(content) + AsText(meta)) << "the content, then the metainfo, whole";
      EXPECT_TRUE(Executed("proc_AddDocument")) << "the document's row";
      EXPECT_TRUE(Executed("set metainfo")) << "the metainfo's own statement on 2010 and 2013";
      // Set once the versions were compared and found to match; after a mismatch it stays 0.
      EXPECT_EQ(v->versionCompared, 1);
      EXPECT_EQ(LastError().status, 0);
    }
  }
}

// A document without metainfo has an empty MetaData part, which brings no
// data call: its content's statement is still finished, and its list item
// written.
TEST_F(ItemWriterTest, ADocumentWithoutMetainfoIsFinishedAndGetsItsListItem) {
  const Bytes content = PatternBytes(300, 5);
  for (SpsVersion version : {SpsVersion::k2007, SpsVersion::k2013}) {
    for (uint32_t chunk : kChunks) {
      SCOPED_TRACE(testing::Message() << (version == SpsVersion::k2013 ? "2013 " : "2007 ") << chunk);
      StartWith(Script(), version);
      NextObject();
      ItemStreamBuilder b;
      // The memento declares a metainfo size of 0, which agrees with the empty part below.
      b.Part(u"Memento_Buf", TextForm(DocumentRows(u"Item", version == SpsVersion::k2013 ? u"15" : u"12",
                                                   uint32_t(content.size()), 0)))
          .Content(content)
          .Part(u"MetaData", Bytes());
      ASSERT_EQ(Feed(b.streams(), chunk), 0);
      EXPECT_EQ(ctx->failed, 0u);
      // Searched for rather than compared, because this test makes no claim about what else is
      // streamed beside the content.
      EXPECT_NE(Streamed().find(AsText(content)), std::string::npos) << "the content, whole";
      EXPECT_TRUE(!client.blobStream || !client.blobStream->statement) << "the content's statement ran to its end";
      // Either procedure will do: whether the item is added or updated depends on what the lookups
      // answered.
      EXPECT_TRUE(Executed("proc_AddListItem") || Executed("proc_UpdateListItem")) << "the list item";
    }
  }
}

// ---- the edge cases ---------------------------------------------------------------------------

TEST_F(ItemWriterTest, TheWritersEdgeCases) {
  const Bytes content = PatternBytes(300, 9);
  const Bytes meta = testsupport::BytesOf("vti_title:SW|x\n");
  // One row of the table: the target, the streams, and what the feed, the context, the handle and
  // the statement log must show afterwards. The expected message number and text are compared only
  // when a status is expected.
  struct Case {
    const char* name;
    SpsVersion target;
    std::vector<host::Stream> streams;
    // Runs after the per-run resets, so that what it sets is still in place when the feed begins.
    std::function<void()> before;
    int32_t answer;          // the first non-zero answer of the feed, 0 when none
    uint32_t failed;         // the object's failed flag afterwards
    uint32_t lastStatus;     // recorded on the handle (0: nothing)
    uint32_t lastMessage;
    std::string lastText;
    std::string statement;   // a statement that ran ("" none asked)
    std::string notRun;      // one that did not
  };
  // The declared content size is a parameter, but the declared metainfo size is that of the outer
  // `meta`, whatever `m` is. Passing another `m` is therefore how a case gets a MetaData part that
  // disagrees with its memento.
  auto doc = [&](const wstr& type, const wstr& version, uint32_t declaredContent, const Bytes& c, const Bytes& m) {
    ItemStreamBuilder b;
    b.Part(u"Memento_Buf", TextForm(DocumentRows(type, version, declaredContent, uint32_t(meta.size()))))
        .Content(c)
        .Part(u"MetaData", m);
    return b.streams();
  };
  ItemStreamBuilder longName;
  // The name length claims 2^31 bytes, while the announced part is just the 4-byte length word and
  // 20 bytes.
  longName.RawPart(0x80000000u, {}, PatternBytes(20), uint64_t(4) + 20);
  ItemStreamBuilder garbage;
  garbage.Part(u"Memento_Buf", testsupport::BytesOf("this is no memento at all"));

  // The size cases differ by small amounts. Content declared as 299 but sent as 300 bytes fails
  // after the document row was added, so that row is deleted again. Metainfo is declared as 15
  // bytes: 16 bytes give the engine's answer, while 26 bytes with the library marker set give
  // kBadItemPart. Both are recorded with the same message, and in neither case does the metainfo
  // statement run.
  const std::vector<Case> cases = {
      {"a 2010 backup on a 2013 target", SpsVersion::k2013, doc(u"Item", u"14", 300, content, meta), nullptr,
       kEngineAnswer, 1, 0xE00003C9, 16169, "SharePoint Server 2010 to SharePoint Server 2013", "",
       "proc_AddDocument"},
      {"an empty source version passes", SpsVersion::k2013, doc(u"Item", u"", 300, content, meta), nullptr, 0, 0, 0,
       0, "", "proc_AddDocument", ""},
      {"a type of no restore is passed over without a word", SpsVersion::k2010,
       doc(u"Feature", u"14", 300, content, meta), nullptr, 0, 0, 0, 0, "", "", "proc_AddDocument"},
      {"a memento that does not decode goes to the job log", SpsVersion::k2010, garbage.streams(), nullptr,
       kEngineAnswer, 1, 0xE0000373, 16098, "Shared Documents/report.docx", "", ""},
      {"a name length of 2^31 is refused", SpsVersion::k2010, longName.streams(), nullptr,
       int32_t(itemfs::kBadItemPart), 1, 0, 0, "", "", ""},
      {"a Content part longer than declared fails and removes the added document", SpsVersion::k2010,
       doc(u"Item", u"14", 299, content, meta), nullptr, kEngineAnswer, 1, 0xE0000373, 16098,
       "Shared Documents/report.docx", "delete from Alldocs", ""},
      {"a MetaData part other than declared fails", SpsVersion::k2010,
       doc(u"Item", u"14", 300, content, testsupport::BytesOf("vti_title:SW|xy\n")), nullptr, kEngineAnswer, 1,
       0xE0000373, 16098, "Shared Documents/report.docx", "", "set metainfo"},
      {"a MetaData part larger than MetaInfoSize is refused before any copy", SpsVersion::k2010,
       doc(u"Item", u"14", 300, content, testsupport::BytesOf("vti_title:SW|a longer one\n")),
       [this] { SetDocLibraryMarker(1); }, int32_t(itemfs::kBadItemPart), 1, 0xE0000373, 16098,
       "Shared Documents/report.docx", "", "set metainfo"},
      {"content not wanted is consumed", SpsVersion::k2010, doc(u"Item", u"14", 300, content, meta),
       [this] { client.itemRestoreState = 3; }, 0, 0, 0, 0, "", "", "set metainfo"},
  };
  for (const Case& c : cases) {
    for (uint32_t chunk : kChunks) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << chunk);
      StartWith(Script(), c.target);
      NextObject();
      // The comparison is remembered once it has succeeded, so it is reset; otherwise a mismatch
      // case could pass on the strength of an earlier match.
      v->versionCompared = 0;
      ClearLastError();
      // One case sets the marker, and it must not carry over into the next run.
      SetDocLibraryMarker(0);
      if (c.before) c.before();
      EXPECT_EQ(Feed(c.streams, chunk), c.answer);
      // If a copy was made, it is no larger than the metainfo the memento declared.
      EXPECT_EQ(ctx->metaCopy == nullptr || ctx->metaCopySize <= ctx->metaInfoSize, true);
      EXPECT_EQ(ctx->failed, c.failed);
      EXPECT_EQ(uint32_t(LastError().status), c.lastStatus);
      if (c.lastStatus) {
        EXPECT_EQ(LastError().msgNumber, c.lastMessage);
        // The text may be null, which counts as empty here.
        EXPECT_EQ(LastError().text ? text::ToUtf8(LastError().text) : "", c.lastText);
      }
      if (!c.statement.empty()) {
        EXPECT_TRUE(Executed(c.statement)) << c.statement;
      }
      if (!c.notRun.empty()) {
        EXPECT_FALSE(Executed(c.notRun)) << c.notRun;
      }
      // Failure is remembered on the object: one more data byte is answered with kNoMoreData
      // rather than being parsed as the start of a part.
      if (c.failed) {
        uint8_t b = 0;
        uint32_t size = 1, want = 0;
        STREAM_INFO data{};
        EXPECT_EQ(SPSV2B_WriteObj(fh, &b, &size, &want, &data), status::kNoMoreData) << "a failed object takes no more";
      }
    }
  }
}

TEST_F(ItemWriterTest, AVersionMismatchFailsEveryObjectAndKeepsNothing) {
  const Bytes content = PatternBytes(100);
  // Several objects in a row show that the refusal does not wear off: the first mismatch must not
  // count as a comparison done and let the second object through.
  for (int object = 0; object < 3; ++object) {
    SCOPED_TRACE(object);
    StartWith(Script(), SpsVersion::k2013);
    NextObject();
    ClearLastError();
    ItemStreamBuilder b;
    // No MetaData part is needed, as the feed already ends at the memento.
    b.Part(u"Memento_Buf", TextForm(DocumentRows(u"Item", u"14", 100, 0))).Content(content);
    EXPECT_EQ(Feed(b.streams(), 7), kEngineAnswer);
    EXPECT_EQ(uint32_t(LastError().status), 0xE00003C9u);
    EXPECT_EQ(v->versionCompared, 0) << "the next object is checked again";
    EXPECT_EQ(ctx->objectMemento, nullptr) << "the memento is released with the object";
    EXPECT_EQ(ctx->keptObject, nullptr);
  }
}

// ---- the path an item takes -------------------------------------------------------------------

TEST_F(ItemWriterTest, ItemsGoAsListItemsPagesOrDocumentsByTheirKindAndName) {
  // The outcome rests on the source, the target, the block's kind and the leaf name together. From
  // the '0' source, home.aspx becomes a list item only, but default.aspx and the dotless "aspx"
  // become documents. The same folder is a list item on 2007 and a document row on 2010. On 2013
  // the record's Type 1 does not turn a file block into a folder, yet "4_.000" is still just a
  // list item.
  struct Case {
    const char* name;
    SpsVersion target;
    char source;
    uint8_t block;
    int type;  // the record's Type: 1 folder
    const char16_t* leaf;
    bool document;  // a document row with content, else a list item only
  } cases[] = {
      {"a page other than default.aspx on a 2003 source", SpsVersion::k2007, '0', kBlkFile, 0, u"home.aspx", false},
      {"default.aspx with metainfo on a 2003 source", SpsVersion::k2007, '0', kBlkFile, 0, u"default.aspx", true},
      {"a folder", SpsVersion::k2007, 'G', kBlkDirectory, 1, u"Reports", false},
      {"a new folder on 2010 is a document row", SpsVersion::k2010, 'G', kBlkDirectory, 1, u"Reports", true},
      {"a file", SpsVersion::k2010, 'G', kBlkFile, 0, u"notes.txt", true},
      // A browsed image's record says Type 1 for every document: the block
      // tells a file from a folder.
      {"a browsed file whose record says Type 1", SpsVersion::k2013, 'G', kBlkFile, 1, u"notes.txt", true},
      {"a browsed list item's own row", SpsVersion::k2013, 'G', kBlkFile, 1, u"4_.000", false},
      {"a name without '.' is no page", SpsVersion::k2007, '0', kBlkFile, 0, u"aspx", true},
  };
  const Bytes content = PatternBytes(64, 1);
  const Bytes meta = testsupport::BytesOf("vti_title:SW|x\n");
  for (const Case& c : cases) {
    for (uint32_t chunk : {1u, 64u * 1024}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << chunk);
      SetSource(c.source);
      StartWith(Script(), c.target);
      NextObject();
      // Set after NextObject, which gives the leaf name its default and leaves the block as the
      // previous case had it.
      fh->dblk->blkType = c.block;
      itemfs::SetText(ctx->leafName, c.leaf);
      // Follows the target and not the source letter, so that the version check passes and the
      // path taken is what is tested.
      const wstr source = c.target == SpsVersion::k2013 ? u"15" : c.target == SpsVersion::k2010 ? u"14" : u"12";
      auto rows = DocumentRows(u"Item", source, uint32_t(content.size()), uint32_t(meta.size()), c.leaf);
      rows.push_back(MementoRow::Number(tok::Type, uint64_t(c.type)));
      ItemStreamBuilder b;
      b.Part(u"Memento_Buf", TextForm(rows));
      // A folder brings its memento and nothing else.
      if (c.block == kBlkFile) b.Content(content).Part(u"MetaData", meta);
      EXPECT_EQ(Feed(b.streams(), chunk), 0);
      EXPECT_EQ(ctx->failed, 0u);
      EXPECT_EQ(ctx->itemOnly, c.document ? 0u : 1u) << "written as a list item only";
      if (c.block == kBlkFile) {
        // Compares two truths: the content must be streamed for a document and must be absent for
        // a list item.
        EXPECT_EQ(Streamed().find(AsText(content)) != std::string::npos, c.document) << "the content part";
      }
      // Leaves out just one kind of case, the folder written as a document row: it has no MetaData
      // part, and the list item is written after that part.
      if (c.block == kBlkFile || !c.document) {
        // A document's list item follows its metadata.
        EXPECT_TRUE(Executed("proc_AddListItem") || Executed("proc_UpdateListItem")) << "the list item";
      }
      if (!c.document) {
        EXPECT_TRUE(!client.blobStream || !client.blobStream->statement)
            << "no statement left waiting for content that no part brings";
      }
    }
  }
  SetSource('G');
}

// Both objects are passed over with success, but differently: the Forms folder leaves no trace,
// while the page is queued as a web part page record.
TEST_F(ItemWriterTest, AFormsFolderOfALibraryAndAListedPageOn2013WriteNothing) {
  const Bytes content = PatternBytes(64, 2);
  const Bytes meta = testsupport::BytesOf("vti_title:SW|x\n");
  for (bool page : {false, true}) {
    SCOPED_TRACE(page ? "a page of the site collection's page paths" : "a Forms folder");
    StartWith(Script(), page ? SpsVersion::k2013 : SpsVersion::k2007);
    NextObject();
    const wstr leaf = page ? u"home.aspx" : u"Forms";
    fh->dblk->blkType = page ? kBlkFile : kBlkDirectory;
    itemfs::SetText(ctx->leafName, leaf);
    // The attachment holds this vector by a raw pointer, so the old one is deleted before the new
    // one takes its place.
    delete v->webPartPagePaths;
    // Differs from the object's path in letter case and by a leading slash, and has to match all
    // the same.
    v->webPartPagePaths = new std::vector<wstr>{u"/shared documents/HOME.aspx"};
    auto rows = DocumentRows(u"Item", page ? u"15" : u"12", uint32_t(content.size()), uint32_t(meta.size()), leaf);
    ItemStreamBuilder b;
    b.Part(u"Memento_Buf", TextForm(rows));
    if (page) b.Content(content).Part(u"MetaData", meta);
    EXPECT_EQ(Feed(b.streams(), 7), 0);
    EXPECT_EQ(ctx->failed, 0u);
    EXPECT_FALSE(Executed("proc_AddDocument"));
    EXPECT_FALSE(Executed("proc_AddListItem"));
    EXPECT_TRUE(Streamed().empty()) << "its parts are consumed and dropped";
    // The record list may not exist at all, which counts as nothing queued.
    const size_t queued = v->webPartPageRecords ? v->webPartPageRecords->size() : 0;
    EXPECT_EQ(queued, page ? 1u : 0u);
    if (page && queued) {
      // The record keeps the object's own spelling, not that of the page path it matched.
      EXPECT_EQ(v->webPartPageRecords->back()->pagePath, u"Shared Documents/home.aspx");
    }
  }
}

TEST_F(ItemWriterTest, AListItemAnsweringDuplicateIsUpdatedOnce) {
  for (bool updateDuplicate : {false, true}) {
    SCOPED_TRACE(updateDuplicate);
    // The add finds the item there; the update that follows succeeds, or
    // finds it there as well.
    SqlScript s = Script([&](SqlScript& r) {
      // Error 2627 is SQL Server's duplicate key. It is given to the first add only; an add after
      // that would fall through to the later rules.
      r.Statement().Match("proc_AddListItem").Error("23000", 2627, "Violation of PRIMARY KEY constraint").Times(1);
      // Without a limit on its uses, this rule refuses each update, so a writer that kept retrying
      // would never finish.
      if (updateDuplicate)
        r.Statement().Match("proc_UpdateListItem").Error("23000", 2627, "Violation of PRIMARY KEY constraint");
    });
    StartWith(s, SpsVersion::k2010);
    NextObject();
    ClearLastError();
    const Bytes content = PatternBytes(50);
    const Bytes meta = testsupport::BytesOf("vti_title:SW|x\n");
    ItemStreamBuilder b;
    b.Part(u"Memento_Buf", TextForm(DocumentRows(u"Item", u"14", 50, uint32_t(meta.size()))))
        .Content(content)
        .Part(u"MetaData", meta);
    // In the failing variant the feed ends with the engine's answer although the object is not
    // marked as failed: the two are separate, and the duplicate is reported as a warning.
    EXPECT_EQ(Feed(b.streams(), 7), updateDuplicate ? kEngineAnswer : 0);
    EXPECT_EQ(ctx->failed, 0u) << "a warning, not a failed object";
    EXPECT_EQ(client.itemRestoreState, sqlclient::kItemPresent) << "written again as an update";
    // One add and one update. Three would mean a second retry, and one that the duplicate was not
    // followed up.
    EXPECT_EQ(Calls("proc_AddListItem").size() + Calls("proc_UpdateListItem").size(), 2u) << "retried once";
    if (updateDuplicate) {
      EXPECT_EQ(uint32_t(LastError().status), 0xE000034Eu);
      EXPECT_EQ(LastError().action, 0u);
      EXPECT_EQ(LastError().msgNumber, 16062u);
      EXPECT_EQ(text::ToUtf8(LastError().text), "Shared Documents\\report.docx");
    } else {
      EXPECT_EQ(LastError().status, 0);
    }
  }
}

TEST_F(ItemWriterTest, AStreamedDocumentsMetadataMovesItsStatementOnOncePerPart) {
  StartWith(Script(), SpsVersion::k2010);
  NextObject();
  // Together with the part index below, this puts the object where its metadata is due, without a
  // memento or content sent first.
  v->metadataDropped = 1;
  ctx->partIndex = itemfs::kPartMetaData;
  const Bytes meta = PatternBytes(40);
  ItemStreamBuilder b;
  b.Part(u"MetaData", meta).Part(u"MetaData", meta);
  // Drops what the setup logged, so that only the feed's own lines are counted.
  lines.clear();
  EXPECT_EQ(Feed(b.streams(), 7), 0);
  // No statement is pending here, so each move says so once.
  size_t moves = 0;
  // Adds one for each line that holds the message, however often it appears in that line.
  for (const std::string& l : lines) moves += l.find("Unable to change parameter.") != std::string::npos;
  EXPECT_EQ(moves, 2u) << "one per MetaData part, not one per buffer";
  EXPECT_EQ(ctx->failed, 0u);
}

TEST_F(ItemWriterTest, ADiscussionReplyInUpdateModeDeletesItsThreadFirst) {
  // One byte longer than the 22 bytes by which the delete statement selects the thread, so the
  // value belongs to a reply and its first 22 bytes name the thread.
  const wstr ordering(46, u'A');  // 23 bytes as hex text
  for (uint32_t state : {sqlclient::kItemPresent, sqlclient::kItemAbsent}) {
    SCOPED_TRACE(state);
    StartWith(Script(), SpsVersion::k2007);
    NextObject();
    fh->dblk->blkType = kBlkDirectory;
    itemfs::SetText(ctx->leafName, u"Re: plans");
    // Chosen by hand to stand for update mode (present) or a first restore (absent); only the
    // former may delete anything.
    client.itemRestoreState = state;
    auto rows = DocumentRows(u"Item", u"12", 0, 0, u"Re: plans");
    // Index 5 is the server template row of DocumentRows. It is replaced and not appended, so that
    // the memento does not carry two templates.
    rows[5] = MementoRow::Number(tok::tp_ServerTemplate, 108);
    rows.push_back(MementoRow::Number(tok::Type, 1));
    rows.push_back(MementoRow::Text(tok::tp_ThreadIndex, ordering));
    rows.push_back(MementoRow::Text(tok::tp_Ordering, ordering));
    ItemStreamBuilder b;
    b.Part(u"Memento_Buf", TextForm(rows));
    EXPECT_EQ(Feed(b.streams(), 7), 0);
    EXPECT_EQ(ctx->failed, 0u);
    EXPECT_EQ(Executed("SUBSTRING(tp_ThreadIndex, 1, 22)"), state == sqlclient::kItemPresent)
        << "the thread deleted only in update mode";
  }
}

// ---- attachments ----------------------------------------------------------------------------

TEST(AttachmentFolder, TheListTitleCountsOnlyAsWholeSegments) {
  // The folder is cut after the title's segment, and "Attachments" with the new item id is put
  // behind it. "Lists/Tasks/Attachments/5" with item 12 gives "Lists/Tasks/Attachments/12".
  // "MyTasks" only ends in the title, so the answer is empty. In "Tasks/Lists/Tasks" the last
  // match counts, as the first would give "Tasks/Attachments/12". An empty title matches nothing.
  struct Case {
    const char16_t* folder;
    const char16_t* title;
    const char16_t* expected;
  } cases[] = {
      {u"Lists/Tasks/Attachments/5", u"Tasks", u"Lists/Tasks/Attachments/12"},
      {u"Lists/MyTasks/Attachments/5", u"Tasks", u""},
      {u"Lists/Tasks2/Tasks/Attachments/5", u"Tasks", u"Lists/Tasks2/Tasks/Attachments/12"},
      {u"Tasks/Lists/Tasks", u"Tasks", u"Tasks/Lists/Tasks/Attachments/12"},
      {u"Lists/Team Tasks/Attachments", u"Team Tasks", u"Lists/Team Tasks/Attachments/12"},
      {u"Lists/Tasks", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.folder));
    EXPECT_EQ(itemfs::AttachmentFolder(c.folder, c.title, 12), wstr(c.expected));
  }
}

}  // namespace
