// A document written through the engine host into an item-restore handle of
// the scripted farm: the object opened, its item stream written in buffers
// of 1, 7 and 64 KiB bytes, the object closed, and the content and metainfo
// found whole in the target's statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "itemfs/v2b_blocks.h"
#include "records/sps_tokens.h"
#include "support/item_stream.h"
#include "support/live_v2b.h"
#include "support/memento_rows.h"
#include "support/sqlscript.h"

namespace {

namespace tok = records::tok;
using testsupport::Bytes;
using testsupport::MementoRow;
using testsupport::SqlScript;
using testsupport::kLiveDatabaseId;

// Names the folder that the memento below calls sites/a/Shared Documents, with '%' in place of the
// '/' inside the site's path.
const std::string kFolder = "WSS_Content/%sites%a/Shared Documents";

// The farm's answers: the open's lookups, the document's numbers, then the
// demo farm's answers and a catch-all.
std::string Script() {
  // Order matters in the joined text: the last rule matches any statement and answers one affected
  // row, so it has to come after the specific answers or it would take their place.
  SqlScript s;
  for (const char* q : {"from objects", "proc_getDatabases"}) {
    s.Statement().Match(q).Result({"Id:nvarchar", "Name:nvarchar"}).Row({kLiveDatabaseId, "WSS_Content"});
  }
  testsupport::AddLiveSite(s);
  testsupport::AddNewDocumentAnswers(s);
  // Columns without a row: the lookup succeeds and finds nothing.
  s.Statement().Match("select LeafName").Result({"l:nvarchar"});
  s.Statement().Match("HostHeader").Result({"h:nvarchar"});
  SqlScript tail;
  tail.Statement().RowCount(1);
  return s.Text() + testsupport::DemoFarmAnswers() + tail.Text();
}

Bytes TextForm(const std::vector<MementoRow>& rows) { return testsupport::MementoTextForm(rows); }

class ItemWriterHost : public testsupport::LiveV2bTest {
 protected:
  // The base class sets up the driver first; this script then takes the place of whatever answers
  // it loaded.
  void SetUp() override {
    LiveV2bTest::SetUp();
    odbc_.UseText(Script());
  }
  // The blocks go back through the host while it is still up, so this has to come before the base
  // class takes it down.
  void TearDown() override {
    for (host::Block& b : blocks_) h_.ReleaseBlock(b.get());
    blocks_.clear();
    LiveV2bTest::TearDown();
  }
  // Builds the block that names the file to write. The fixture keeps ownership, and the returned
  // pointer is valid until blocks_ is cleared.
  DBLK* FileBlock(const std::string& name) {
    blocks_.push_back(host::NewBlock());
    DBLK* b = blocks_.back().get();
    EXPECT_EQ(itemfs::ResetDblkStrings(b), 0);
    b->blkType = kBlkFile;
    b->blkSubType = 2;
    const wstr n = text::FromUtf8(name);
    // The length is in bytes and includes the terminator: "report.docx" has 11 characters, so (11
    // + 1) * 2 = 24.
    EXPECT_EQ(FS_SetupOSPathOrNameInDBLK(h_.get(), b, n.c_str(), static_cast<uint16_t>((n.size() + 1) * 2), 0), 0);
    EXPECT_TRUE(itemfs::SetDblkString(b, &DBLK::blkBaseName, n));
    // The same GUID as the tp_GUID row of the memento below.
    EXPECT_TRUE(itemfs::SetDblkString(b, &DBLK::blkGuid, u"{6C000000-0000-4000-8000-000000000006}"));
    b->blkVersion = 512;
    return b;
  }
  // Joins the streamed chunks in order, so that the result does not depend on how the buffers were
  // cut.
  std::string Streamed() const {
    std::string all;
    for (const std::string& c : odbc_.Chunks()) all += c;
    return all;
  }
  std::vector<host::Block> blocks_;
};

TEST_F(ItemWriterHost, ADocumentWrittenThroughTheEngineReachesTheTargetWhole) {
  // More than 64 KiB, so that even the largest buffer size needs several writes.
  const Bytes content = testsupport::PatternBytes(100000, 5);
  const Bytes meta = testsupport::BytesOf("vti_title:SW|Report\n");
  testsupport::ItemStreamBuilder b;
  // DocsSize and MetaInfoSize are taken from the very buffers sent as parts, because the writer
  // fails an object whose parts differ from the declared sizes. The empty source version passes
  // the version check on whatever target is attached.
  b.Part(u"Memento_Buf",
         TextForm({MementoRow::Text(tok::ItemType, u"Item"), MementoRow::Text(tok::sps_SourceVersion, u""),
                   MementoRow::Text(tok::tp_WebId, u"{7A1B2C3D-0000-4000-8000-000000000002}"),
                   MementoRow::Text(tok::tp_Title, u"Shared Documents"),
                   MementoRow::Number(tok::tp_BaseType, 1), MementoRow::Number(tok::tp_ServerTemplate, 101),
                   MementoRow::Text(tok::DocsId, u"{D0C00000-0000-4000-8000-000000000001}"),
                   MementoRow::Text(tok::DirName, u"sites/a/Shared Documents"),
                   MementoRow::Text(tok::LeafName, u"report.docx"),
                   MementoRow::Number(tok::DocsSize, content.size()),
                   MementoRow::Number(tok::MetaInfoSize, meta.size()), MementoRow::Number(tok::HasStream, 1),
                   MementoRow::Text(tok::tp_GUID, u"{6C000000-0000-4000-8000-000000000006}"),
                   MementoRow::Text(tok::tp_DirName_Item, u"sites/a/Shared Documents"),
                   MementoRow::Text(tok::tp_LeafName_Item, u"report.docx")}))
      .Content(content)
      .Part(u"MetaData", meta);
  for (uint32_t chunk : {1u, 7u, 64u * 1024}) {
    SCOPED_TRACE(chunk);
    Attach(u"SQL1\\WSS_Content", u"WSS_Content", 'G');
    ChangeTo(kFolder);
    // Attaching and changing the folder run statements too; the log is emptied so that only the
    // write's own chunks are compared.
    odbc_.ClearLog();
    EXPECT_EQ(h_.WriteObject(FileBlock("report.docx"), b.streams(), chunk), 0);
    EXPECT_EQ(Streamed(), std::string(content.begin(), content.end()) + std::string(meta.begin(), meta.end()));
    int32_t action = 0;
    uint32_t number = 0;
    std::u16string text;
    // A zero return is not the whole answer, so the recorded error is read as well; its text is
    // printed if there is one.
    h_.ExtendedError(&action, &number, &text);
    EXPECT_EQ(number, 0u) << text::ToUtf8(text);
    EXPECT_EQ(h_.get()->spareInUse, 0u) << "the block is back";
    // Released before the detach, and the list is cleared so that TearDown does not release the
    // same blocks a second time.
    for (host::Block& block : blocks_) h_.ReleaseBlock(block.get());
    blocks_.clear();
    EXPECT_EQ(h_.Detach(), 0);
  }
}

}  // namespace
