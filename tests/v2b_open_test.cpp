// Opening and closing objects of an item-restore handle through the engine:
// the object block (the handle's preallocated one, then blocks of their
// own), the object's own client connected to the scripted target, the
// skips decided before anything is written, and what a failed open gives
// back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "farm/resource_dle.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "itemfs/v2b_open.h"
#include "sqlclient/odbcclient.h"
#include "support/live_v2b.h"
#include "support/sqlscript.h"

namespace {

using itemfs::RestoreObjectContext;
using testsupport::SqlScript;

constexpr char kSecret[] = "Op3n-s\xC3\xA9same-9";
using testsupport::kLiveDatabaseId;
using testsupport::kLiveSiteId;
constexpr char kGuid[] = "{6C000000-0000-4000-8000-000000000006}";
const std::string kFolder = "WSS_Content/%sites%a/Shared Documents";

// The versions the target holds of the document ("select 'V'" rows: kind,
// UIVersion, level, version).
struct Held {
  const char* kind;
  int ui, level, version;
};

std::string Script(const std::vector<Held>& held = {}, bool refuseConnections = false) {
  SqlScript s;
  if (refuseConnections) s.Connect().Error("28000", 18456, "Login failed for user.");
  for (const char* q : {"from objects", "proc_getDatabases"}) {
    s.Statement().Match(q).Result({"Id:nvarchar", "Name:nvarchar"}).Row({kLiveDatabaseId, "WSS_Content"});
  }
  testsupport::AddLiveSite(s);
  s.Statement().Match("ISNULL(DoclibRowId,-1)").Result({"Size0:int"});
  s.Statement()
      .Match("convert(nvarchar(32), tp_Flags)")
      .Param(2, "sites/a/Shared Documents")
      .Result({"f:nvarchar"})
      .Row({"128"});
  s.Statement().Match("convert(nvarchar(32), tp_Flags)").Result({"f:nvarchar"});
  auto& v = s.Statement().Match("select 'V'").Result({"k:nvarchar", "ui:int", "lvl:int", "ver:int", "id:nvarchar"});
  for (const Held& h : held) v.Row({h.kind, h.ui, h.level, h.version, "D0000000-0000-4000-8000-000000000020"});
  s.Statement().Match("select LeafName").Result({"l:nvarchar"});
  s.Statement().Match("HostHeader").Result({"h:nvarchar"});
  SqlScript tail;
  tail.Statement().RowCount(1);
  return s.Text() + testsupport::DemoFarmAnswers() + tail.Text();
}

std::string StoredText(const std::string& plain) {
  std::string out(1024, '\0');
  EXPECT_EQ(EncryptAndAsciify(4, out.data(), 1024, plain.data(), static_cast<uint32_t>(plain.size())), 0);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class V2bOpen : public testsupport::LiveV2bTest {
 protected:
  void SetUp() override {
    LiveV2bTest::SetUp();
    job_.SetStoredPassword(StoredText(kSecret));
    odbc_.UseText(Script());
  }
  void TearDown() override {
    for (host::Block& b : blocks_) h_.ReleaseBlock(b.get());
    blocks_.clear();
    LiveV2bTest::TearDown();
    for (const std::string& l : lines_) EXPECT_EQ(l.find("s\xC3\xA9same"), std::string::npos) << l;
  }
  // An entry whose web path names the content database; 'G' or '0'.
  void Attach(char osId = 'G') {
    LiveV2bTest::Attach(osId == 'G' ? u"SQL1\\WSS_Content" : u"WSS_Content", u"WSS_Content", osId);
  }
  // A block as the engine makes it for an object of the restore.
  DBLK* Block(uint8_t type, const std::string& name, uint32_t uiVersion = 512, int16_t kind = 0) {
    blocks_.push_back(host::NewBlock());
    DBLK* b = blocks_.back().get();
    EXPECT_EQ(itemfs::ResetDblkStrings(b), 0);
    b->blkType = type;
    b->blkSubType = type == kBlkDirectory ? 1 : 2;
    const wstr n = text::FromUtf8(name);
    EXPECT_EQ(FS_SetupOSPathOrNameInDBLK(h_.get(), b, n.c_str(), static_cast<uint16_t>((n.size() + 1) * 2), 0), 0);
    if (type == kBlkFile) {
      EXPECT_TRUE(itemfs::SetDblkString(b, &DBLK::blkBaseName, n));
    }
    EXPECT_TRUE(itemfs::SetDblkString(b, &DBLK::blkGuid, text::FromUtf8(kGuid)));
    b->blkVersion = uiVersion;
    b->entryKind = static_cast<uint16_t>(kind);
    return b;
  }
  int32_t Open(DBLK* b, _FILE_HAND_STRUCT** f, uint32_t mode = 1) { return FS_OpenObj(h_.get(), f, b, mode); }
  uint32_t SpareInUse() const { return h_.get()->spareInUse; }
  bool VersionQueries() const {
    for (const auto& st : odbc_.Statements())
      if (text::ToUtf8(st.text).find("select 'V'") != std::string::npos) return true;
    return false;
  }

  std::vector<host::Block> blocks_;
};

TEST_F(V2bOpen, TwoObjectsOpenAtOnceEachGetTheirOwnBlock) {
  Attach();
  ChangeTo(kFolder);
  _FILE_HAND_STRUCT* first = nullptr;
  _FILE_HAND_STRUCT* second = nullptr;
  ASSERT_EQ(Open(Block(kBlkFile, "report.docx", 1024), &first), 0);
  EXPECT_EQ(static_cast<void*>(first), h_.get()->spareBlock) << "the first object takes the preallocated block";
  EXPECT_EQ(SpareInUse(), 1u);
  ASSERT_EQ(Open(Block(kBlkFile, "notes.txt"), &second), 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(static_cast<void*>(second), h_.get()->spareBlock);
  EXPECT_EQ(second->size, itemfs::kObjectBlockBytes);

  for (_FILE_HAND_STRUCT* f : {first, second}) {
    const RestoreObjectContext* ctx = itemfs::ContextOf(f);
    ASSERT_EQ(ctx, itemfs::ContextOfBlock(f));
    EXPECT_EQ(f->hand, h_.get());
    EXPECT_EQ(f->openMode, 1);
    ASSERT_NE(ctx->client, nullptr) << "each object has its own client";
    EXPECT_EQ(itemfs::TextOf(ctx->siteId), text::FromUtf8(kLiveSiteId));
    EXPECT_EQ(itemfs::TextOf(ctx->parentPath), u"sites/a/Shared Documents");
    ASSERT_NE(ctx->itemFolderPath, nullptr);
    EXPECT_EQ(*ctx->itemFolderPath, u"sites/a/Shared Documents");
    EXPECT_EQ(ctx->userId, 7u) << "the job user's principal";
    EXPECT_EQ(f->dblk->blkUserId, 7u);
    EXPECT_EQ(ctx->mementoRestart, 1);
    EXPECT_EQ(ctx->partIndex, 0u);
    ASSERT_NE(ctx->strings, nullptr);
  }
  EXPECT_EQ(itemfs::TextOf(itemfs::ContextOf(first)->leafName), u"report.docx");
  EXPECT_NE(itemfs::ContextOf(first)->client, itemfs::ContextOf(second)->client);

  EXPECT_EQ(FS_CloseObj(second, nullptr, nullptr), 0);
  EXPECT_EQ(SpareInUse(), 1u) << "closing the own block leaves the preallocated one taken";
  EXPECT_EQ(FS_CloseObj(first, nullptr, nullptr), 0);
  EXPECT_EQ(SpareInUse(), 0u);
  EXPECT_EQ(static_cast<_FILE_HAND_STRUCT*>(h_.get()->spareBlock)->objContext, nullptr);
}

TEST_F(V2bOpen, ObjectsTheTargetHoldsOrThatAreNotRestoredHereAreSkippedAndGiveTheirBlockBack) {
  struct Case {
    const char* name;
    char osId;
    std::vector<Held> held;
    uint8_t type;
    std::string path;  // current path, or the directory block's OS name
    std::string leaf;
    uint32_t ui;
    bool checked;  // the target's versions were read
  } cases[] = {
      {"a page other than default.aspx on a '0' resource", '0', {}, kBlkFile, kFolder, "other.aspx", 512, false},
      {"the target holds the same version", 'G', {{"C", 1024, 1, 7}}, kBlkFile, kFolder, "report.docx", 1024, true},
      {"the target holds it and the list keeps no versions", 'G', {{"C", 512, 1, 3}}, kBlkFile,
       "WSS_Content/%sites%a/Pages", "plain.txt", 512, true},
      {"the root web's lists folder", 'G', {}, kBlkDirectory, "WSS_Content/%/Lists", "", 512, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    odbc_.UseText(Script(c.held));
    Attach(c.osId);
    // The second open, with the preallocated block taken, skips with a
    // block of its own.
    for (bool spareTaken : {false, true}) {
      SCOPED_TRACE(spareTaken);
      _FILE_HAND_STRUCT* holder = nullptr;
      if (spareTaken) {
        ChangeTo(kFolder);
        ASSERT_EQ(Open(Block(kBlkFile, "holder.txt"), &holder, 0), 0);
      }
      DBLK* b = c.type == kBlkFile ? Block(kBlkFile, c.leaf, c.ui) : Block(kBlkDirectory, c.path, c.ui);
      if (c.type == kBlkFile) ChangeTo(c.path);
      _FILE_HAND_STRUCT* f = nullptr;
      odbc_.ClearLog();
      EXPECT_EQ(Open(b, &f), itemfs::kObjectSkipped);
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(SpareInUse(), spareTaken ? 1u : 0u);
      if (holder) {
        EXPECT_EQ(FS_CloseObj(holder, nullptr, nullptr), 0);
      }
      EXPECT_EQ(SpareInUse(), 0u);
      EXPECT_EQ(VersionQueries(), c.checked) << "skipped by the version check, or before it";
    }
    for (host::Block& b : blocks_) h_.ReleaseBlock(b.get());
    blocks_.clear();
    EXPECT_EQ(h_.Detach(), 0);
  }
}

TEST_F(V2bOpen, ARefusedConnectionFailsTheOpenWithNoBlockInUse) {
  Attach();
  ChangeTo(kFolder);
  odbc_.UseText(Script({}, /*refuseConnections=*/true));
  _FILE_HAND_STRUCT* f = nullptr;
  EXPECT_EQ(Open(Block(kBlkFile, "report.docx"), &f), itemfs::kOpenRefused);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(SpareInUse(), 0u);
  // The connection was tried with the job's password, which no log line shows.
  bool sawPassword = false;
  for (const auto& e : odbc_.Events("connkey")) {
    if (e.Field(1) == "Password" && e.Field(2) == kSecret) sawPassword = true;
  }
  EXPECT_TRUE(sawPassword);
}

TEST_F(V2bOpen, OpeningForReadingLeavesTheNextPartPending) {
  Attach();
  ChangeTo(kFolder);
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(Open(Block(kBlkFile, "report.docx"), &f, 0), 0);
  EXPECT_EQ(itemfs::ContextOf(f)->nextPartPending, 1u);
  EXPECT_EQ(itemfs::ContextOf(f)->client, nullptr) << "reading connects nothing";
  EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), 0);
  EXPECT_EQ(SpareInUse(), 0u);
}

TEST_F(V2bOpen, AWorkingPathNoLongerThanTheRootTextIsNotOpenedHere) {
  Attach();
  ChangeTo("WSS_Content");
  _FILE_HAND_STRUCT* f = nullptr;
  EXPECT_EQ(Open(Block(kBlkFile, "report.docx"), &f), status::kNotOpenedHere);
  ChangeTo("/");
  EXPECT_EQ(Open(Block(kBlkDirectory, "WSS_Content"), &f), status::kNotOpenedHere);
  EXPECT_EQ(text::FromPtr(h_.get()->curPath), u"WSS_Content") << "the directory became the current one first";
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(SpareInUse(), 0u);
}

TEST_F(V2bOpen, AFolderOrLeafThatDoesNotFitItsFieldFailsTheOpen) {
  Attach();
  ChangeTo(kFolder + "/" + std::string(2100, 'f'));
  _FILE_HAND_STRUCT* f = nullptr;
  EXPECT_EQ(Open(Block(kBlkFile, "report.docx"), &f), status::kBufferTooSmall);
  ChangeTo(kFolder);
  EXPECT_EQ(Open(Block(kBlkFile, std::string(1100, 'l') + ".txt"), &f), status::kBufferTooSmall);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(SpareInUse(), 0u);
}

TEST_F(V2bOpen, TheBlockKeptByAnOpenIsFreedOnceByTheClose) {
  Attach();
  ChangeTo(kFolder);
  for (bool spareTaken : {false, true}) {
    SCOPED_TRACE(spareTaken);
    _FILE_HAND_STRUCT* holder = nullptr;
    if (spareTaken) {
      ASSERT_EQ(Open(Block(kBlkFile, "holder.txt"), &holder, 0), 0);
    }
    _FILE_HAND_STRUCT* f = nullptr;
    ASSERT_EQ(Open(Block(kBlkFile, "kept.txt"), &f, 0), 0);
    itemfs::ContextOf(f)->client = new sqlclient::ODBCClient();
    EXPECT_EQ(itemfs::FinishOpen(h_.get(), f, itemfs::kOpenKeepsBlock), itemfs::kOpenKeepsBlock);
    EXPECT_EQ(SpareInUse(), 1u);
    EXPECT_NE(itemfs::ContextOf(f)->client, nullptr) << "the kept block keeps what it holds";
    EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), 0);
    if (holder) {
      EXPECT_EQ(FS_CloseObj(holder, nullptr, nullptr), 0);
    }
    EXPECT_EQ(SpareInUse(), 0u);
  }
  // Any other failure gives the block back, recording 0xE0008485.
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(Open(Block(kBlkFile, "given.txt"), &f, 0), 0);
  EXPECT_EQ(itemfs::FinishOpen(h_.get(), f, itemfs::kObjectNotRestored), itemfs::kObjectNotRestored);
  EXPECT_EQ(SpareInUse(), 0u);
  EXPECT_EQ(h_.get()->lastError.status, itemfs::kObjectNotRestored);
  EXPECT_EQ(h_.get()->lastError.msgNumber, itemfs::kObjectNotRestoredMessage);
}

TEST_F(V2bOpen, AnImageOfTheOldFormatWhoseSiteIsNotInTheCacheIsRefusedAndRecorded) {
  Attach();
  job_.redirect()->securitySwitch = 5;
  ChangeTo("/");
  DBLK* dir = Block(kBlkDirectory, kFolder);
  dir->oldImage = 1;
  _FILE_HAND_STRUCT* f = nullptr;
  EXPECT_EQ(Open(dir, &f), itemfs::kSiteNotInCache);
  EXPECT_EQ(itemfs::V2BContextOf(h_.get())->oldImageFormat, 1u);
  EXPECT_EQ(job_.redirect()->securitySwitch, 0u);
  EXPECT_EQ(h_.get()->lastError.status, itemfs::kSiteNotInCache);
  EXPECT_EQ(h_.get()->lastError.msgNumber, itemfs::kSiteNotInCacheMessage);
  ASSERT_NE(h_.get()->lastError.text, nullptr);
  EXPECT_EQ(text::FromPtr(h_.get()->lastError.text), text::FromUtf8(kFolder));
  // A file of that directory is refused as well; reading it is not.
  ChangeTo(kFolder);
  DBLK* file = Block(kBlkFile, "report.docx");
  file->oldImage = 1;
  EXPECT_EQ(Open(file, &f), itemfs::kSiteNotInCache);
  ASSERT_EQ(Open(file, &f, 0), 0);
  EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), 0);
  EXPECT_EQ(SpareInUse(), 0u);
}

TEST_F(V2bOpen, TheTargetIsAttachedOnFirstUse) {
  Attach();
  ChangeTo(kFolder);
  itemfs::V2BContext* v = itemfs::V2BContextOf(h_.get());
  v->targetStepDone = 0;
  odbc_.ClearLog();
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(Open(Block(kBlkFile, "report.docx"), &f), 0);
  EXPECT_EQ(v->targetStepDone, 1u);
  EXPECT_FALSE(odbc_.Events("connect").empty());
  EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), 0);

  // A target that cannot be attached fails the open before a block is taken.
  v->targetStepDone = 0;
  static_cast<FarmDlePrivate*>(h_.get()->dle->private_record)->config_database = nullptr;
  EXPECT_EQ(Open(Block(kBlkFile, "report.docx"), &f), itemfs::kTargetNotAttached);
  EXPECT_EQ(SpareInUse(), 0u);
  EXPECT_TRUE(Logged("restore of imported media can't find the front end servers -- returned e00084af"));
}

TEST_F(V2bOpen, TheFolderOfARedirectedObjectIsWhereTheRestorePlacesIt) {
  Attach();
  ChangeTo(kFolder);
  itemfs::V2BContext* v = itemfs::V2BContextOf(h_.get());
  v->appendList = 1;
  v->targetList = new wstr(u"Archive");
  v->folderAppended = 1;
  v->listWorkText = new wstr(u"2024");
  _FILE_HAND_STRUCT* f = nullptr;
  ASSERT_EQ(Open(Block(kBlkFile, "report.docx"), &f), 0);
  const RestoreObjectContext* ctx = itemfs::ContextOf(f);
  EXPECT_EQ(itemfs::TextOf(ctx->parentPath), u"sites/a/Shared Documents");
  ASSERT_NE(ctx->itemFolderPath, nullptr);
  EXPECT_EQ(*ctx->itemFolderPath, u"sites/a/Shared Documents/Archive/2024");
  EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), 0);

  // A redirected folder that does not fit is refused, not cut.
  v->listWorkText->assign(2048, u'x');
  EXPECT_EQ(Open(Block(kBlkFile, "report.docx"), &f), status::kBufferTooSmall);
  EXPECT_EQ(SpareInUse(), 0u);
}

TEST_F(V2bOpen, AThousandOpensAndClosesLeaveNothingBehind) {
  Attach();
  ChangeTo(kFolder);
  DBLK* written = Block(kBlkFile, "report.docx", 1024);
  DBLK* read = Block(kBlkFile, "notes.txt");
  for (int i = 0; i < 1000; ++i) {
    _FILE_HAND_STRUCT* a = nullptr;
    _FILE_HAND_STRUCT* b = nullptr;
    // Every tenth round connects: the read opens cost no connection.
    ASSERT_EQ(Open(written, &a, i % 10 == 0 ? 1 : 0), 0) << i;
    ASSERT_EQ(Open(read, &b, 0), 0) << i;
    ASSERT_EQ(FS_CloseObj(b, nullptr, nullptr), 0);
    ASSERT_EQ(FS_CloseObj(a, nullptr, nullptr), 0);
  }
  EXPECT_EQ(SpareInUse(), 0u);
}

}  // namespace
