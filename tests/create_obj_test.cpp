// Creating objects on restore: the conflict messages with their appended
// texts, the announcement and unlock of a database that does not exist, the
// topology check and the farm update, redirected restores, volume and
// directory blocks, and the existing-database walk of the nested root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/gen.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/create_obj.h"
#include "farm/handle_context.h"
#include "farm/resource_dle.h"
#include "farm/sps_client.h"
#include "support/object_session_fake.h"

namespace {

using testsupport::FakeObjectSession;

// The nested SQL Server instance: a root of objects, and the calls it got.
struct NestedObject {
  // Stored as the nested server spells it. The tests vary the case, as with targetdb against
  // TargetDb, to show that the name comparison ignores it.
  wstr name;
  uint8_t type;
  // A namesake counts as an existing database when it is a file block of nonzero size. A size of 0
  // or a directory type gives an object the walk must pass over.
  uint64_t size;
};
struct NestedInstance {
  std::vector<NestedObject> root;
  std::vector<std::string> calls;
  wstr createdAs;  // the name a created block carried
  int32_t createAnswer = 0;
};
// The entries of kNestedTable are plain function pointers, so their lambdas cannot capture a
// fixture; they reach the current test's instance through this pointer. SetUp sets it and TearDown
// clears it, so the table must not be called outside that span.
NestedInstance* g_nested = nullptr;

// Puts root object i on the block and leaves i in word12, which is the walk's whole state:
// FindNextObj reads it back to find its place. The name size is in bytes and includes the
// terminator, so master (6 characters) gives (6 + 1) * 2 = 14.
void Fill(FSYS_HAND_STRUCT* h, DBLK* b, size_t i) {
  const NestedObject& o = g_nested->root[i];
  b->blkType = o.type;
  b->objSize = o.size;
  b->word12 = static_cast<uint32_t>(i);
  FS_SetupOSPathOrNameInDBLK(h, b, o.name.c_str(), static_cast<uint16_t>((o.name.size() + 1) * 2), 0);
}
const _FUNC_LIST kNestedTable{
    .ReleaseBlk = GEN_ReleaseBlk,
    .ChangeDir = [](FSYS_HAND_STRUCT*, const char16_t* path, uint16_t size) -> int32_t {
      // Path and byte size are both recorded, so a change to the root with an empty path shows as
      // cd::2, the 2 bytes being the lone terminator.
      g_nested->calls.push_back("cd:" + text::ToUtf8(path) + ":" + std::to_string(size));
      return 0;
    },
    .CreateObj = [](FSYS_HAND_STRUCT* h, DBLK* b, void*, uint32_t) -> int32_t {
      // The name is read back from the block itself, so createdAs shows what the nested server
      // would have been asked to create, after any redirect or fallback has been applied.
      wchar name[260] = {};
      GEN_ModName(h, 0, b, name, nullptr);
      g_nested->createdAs = name;
      g_nested->calls.push_back("create");
      return g_nested->createAnswer;
    },
    .FindFirstObj = [](FSYS_HAND_STRUCT* h, DBLK* b, const char16_t*, uint16_t) -> int32_t {
      if (g_nested->root.empty()) return status::kNoMoreObjects;
      Fill(h, b, 0);
      return 0;
    },
    .FindNextObj = [](FSYS_HAND_STRUCT* h, DBLK* b) -> int32_t {
      // With two objects, word12 goes 0, then 1; the next call computes 2, which is not below the
      // size, and ends the walk without touching the block.
      size_t next = b->word12 + 1;
      if (next >= g_nested->root.size()) return status::kNoMoreObjects;
      Fill(h, b, next);
      return 0;
    },
    .ModName = GEN_ModName,
    .GetDisplaySizeDBLK = GEN_GetDisplaySizeDBLK,
    .FindClose = [](FSYS_HAND_STRUCT*, DBLK*) -> int32_t {
      g_nested->calls.push_back("close");
      return 0;
    },
};

class CreateObj : public ::testing::Test {
 protected:
  // Reset runs this again on the same fixture, so state that outlives a case, such as the job's
  // redirect and the job log, has to be cleared here. Entry comes last because it links the
  // handles and gives the context a new session.
  void SetUp() override {
    nested_ = NestedInstance{};
    g_nested = &nested_;
    pellcore::ClearJobLog();
    *job_.redirect() = SPS_REDIRECT_INFO{};
    job_.sps()->existingDbSwitch = 0;
    nestedHand_.table = &kNestedTable;
    Entry(kDleContentDb);
  }
  // The freed pointers are set to null because this runs once per Reset and again when the test
  // ends; without that the second run would free the same text twice.
  void TearDown() override {
    FS_FreeOSPathOrNameQueueInHand(&nestedHand_);
    FS_FreeOSPathOrNameQueueInHand(&hand_);
    std::free(ctx_.restoredVolumeName);
    ctx_.restoredVolumeName = nullptr;
    std::free(hand_.lastError.text);
    hand_.lastError = FS_LAST_ERROR{};
    g_nested = nullptr;
  }
  // A fresh start for the next case of a table.
  void Reset() {
    TearDown();
    SetUp();
  }

  void Entry(uint32_t type) {
    dle_ = SPS2_CreateResourceDle(list_.head(), nullptr, type, 0, 0, nullptr, u"TYPE=2\t", job_.cfg(),
                                  u"http://portal", u"SQL1", u"http://portal", u"WSS_Content", nullptr, nullptr,
                                  nullptr);
    dle_->type = static_cast<uint16_t>(type);
    hand_.dle = dle_;
    hand_.cfg = job_.cfg();
    hand_.fsContext = &ctx_;
    // A nonzero start value, so that a test expecting 0 afterwards proves the code under test
    // cleared the word.
    hand_.opWord = 7;
    ctx_.mainNested = &nestedHand_;
    // The context takes ownership and session_ keeps a plain pointer for scripting and inspection,
    // taken before the move empties s. A second call to Entry replaces the session, so components
    // and answers must be added after the last Entry.
    auto s = std::make_unique<FakeObjectSession>();
    session_ = s.get();
    ctx_.session = std::move(s);
  }
  // Host and instance are separate fields here, but farm lookups and messages use them joined, as
  // HOST2\INST. An empty db means that the entry's own database name is kept.
  void Redirect(const wchar* db = u"TargetDb") {
    SPS_REDIRECT_INFO* r = job_.redirect();
    r->kind = 5;
    text::CopyTo(r->targetSqlHost, 260, u"HOST2");
    text::CopyTo(r->targetInstance, 260, u"INST");
    text::CopyTo(r->targetDbName, 260, db);
  }
  // Sends the name through SPS2_CreateObj as a volume block instead of setting the context field,
  // so the later messages and the topology check use what the code itself stored.
  void VolumeName(const wchar* name) {
    host::Block v = host::NewBlock();
    v->blkType = kBlkVolume;
    FS_SetupOSPathOrNameInDBLK(&hand_, v.get(), name, static_cast<uint16_t>((text::Length(name) + 1) * 2), 0);
    ASSERT_EQ(SPS2_CreateObj(&hand_, v.get(), nullptr, 0), 0);
    FS_ReleaseOSPathOrNameInDBLK(&hand_, v.get());
  }
  // The block carries no name, so the name the nested server sees has to come from the entry or
  // the redirect. It is released through nestedHand_, while VolumeName releases through hand_, the
  // handle it set the name up with.
  int32_t CreateFile() {
    host::Block b = host::NewBlock();
    b->blkType = kBlkFile;
    int32_t st = SPS2_CreateObj(&hand_, b.get(), nullptr, 0);
    FS_ReleaseOSPathOrNameInDBLK(&nestedHand_, b.get());
    return st;
  }
  // The job-log messages: number and the texts joined by '\n'.
  std::vector<std::pair<uint32_t, std::string>> Messages() {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const auto& e : pellcore::JobLog()) out.emplace_back(e.msg_number, text::ToUtf8(e.text));
    return out;
  }
  // Looks at the last call, so the create must also come after any directory change and the
  // closing of the walk.
  bool Created() const { return !nested_.calls.empty() && nested_.calls.back() == "create"; }

  host::Job job_;
  // Built from job_.cfg(), so job_ has to stay declared before it: members are initialised in
  // declaration order.
  host::DriveList list_{job_.cfg()};
  GENERIC_DLE* dle_ = nullptr;
  NestedInstance nested_;
  FSYS_HAND_STRUCT nestedHand_{};
  FSYS_HAND_STRUCT hand_{};
  Sps2HandleContext ctx_;
  FakeObjectSession* session_ = nullptr;
};

using Msgs = std::vector<std::pair<uint32_t, std::string>>;

TEST_F(CreateObj, ConflictsGiveTheirMessageWithAppendedTexts) {
  struct Case {
    const char* what;
    bool redirect;
    bool farmKnowsTarget;        // the target's server and database under the entry's virtual server
    const wchar* otherSite;      // a component of the database at this other site, null for none
    uint32_t msg;
    const char* texts;
  } cases[] = {
      {"redirected, target unknown to the farm", true, false, nullptr, 16128, "PORTAL1\nHOST2\\INST\nTargetDb"},
      {"redirected, target known", true, true, u"http://other", 16130, "TargetDb\nHOST2\\INST\nhttp://other"},
      {"database of another site", false, false, u"http://other", 16130, "WSS_Content\n\nhttp://other"},
      {"database the farm does not know", false, false, nullptr, 16129, "WSS_Content\n\nPORTAL1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    if (c.redirect) Redirect();
    // The name is in lower case while the expected texts keep TargetDb and WSS_Content, so the
    // match ignores case and the message takes its spelling from the redirect or the entry, not
    // from the nested server.
    nested_.root = {{c.redirect ? u"targetdb" : u"wss_content", kBlkFile, 4096}};
    if (c.farmKnowsTarget) session_->AddComponent(2, u"HOST2\\INST", u"v", u"http://portal", u"TargetDb");
    if (c.otherSite) session_->AddComponent(2, u"SQL1", u"v", c.otherSite, c.redirect ? u"TargetDb" : u"WSS_Content");
    VolumeName(u"PORTAL1");
    pellcore::ClearJobLog();

    EXPECT_EQ(CreateFile(), status::kLastErrorExtensible);
    EXPECT_EQ(Messages(), (Msgs{{c.msg, c.texts}}));
    // Two statuses are in play: the caller gets kLastErrorExtensible, which says a message was
    // recorded, and the logged entry holds the actual reason.
    EXPECT_EQ(pellcore::JobLog()[0].status, status::kDatabaseConflict);
    EXPECT_FALSE(Created());
    EXPECT_EQ(session_->Find("UpdateComponent"), nullptr);
  }
}

TEST_F(CreateObj, RecorderThatTakesNoTextEndsTheMessage) {
  // SetUp does not restore this setting, so the test must turn it on again at its end. The checks
  // in between are EXPECTs, which do not leave the test early and so cannot skip that.
  pellcore::SetLastErrorExtensible(false);
  nested_.root = {{u"WSS_Content", kBlkFile, 1}};
  EXPECT_EQ(CreateFile(), status::kDatabaseConflict);
  EXPECT_EQ(Messages(), (Msgs{{16129, "WSS_Content"}}));
  pellcore::SetLastErrorExtensible(true);
}

TEST_F(CreateObj, DatabaseOfItsOwnSiteIsCreatedWithoutMessage) {
  // The database is second, so the walk has to go past master to find it. Because the farm lists
  // it under the entry's own site, finding it is no conflict.
  nested_.root = {{u"master", kBlkFile, 10}, {u"WSS_Content", kBlkFile, 10}};
  session_->AddComponent(2, u"SQL1", u"v", u"http://portal", u"WSS_Content");
  VolumeName(u"PORTAL1\\SQL1\\WSS_Content");
  EXPECT_EQ(CreateFile(), 0);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Created());
  EXPECT_EQ(nested_.createdAs, u"WSS_Content");
  // The topology check got the entry's topology and the site part of the volume name.
  const auto* check = session_->Find("CheckRestoreTopology");
  ASSERT_NE(check, nullptr);
  // The volume name PORTAL1\SQL1\WSS_Content is cut at its first backslash and given a slash,
  // which leaves PORTAL1/.
  EXPECT_EQ(check->texts, (std::vector<wstr>{u"TYPE=2\t", u"PORTAL1/", u"http://portal", u"2"}));
  EXPECT_EQ(session_->Find("UpdateComponent")->texts,
            (std::vector<wstr>{u"SQL1", u"http://portal", u"http://portal", u"WSS_Content", u"2"}));
  // The announcement belongs to databases that do not exist yet; this one was found, so there must
  // be none.
  EXPECT_EQ(session_->Find("Request4"), nullptr);
}

// In the first two cases both namesakes are passed over, one for being a directory and the other
// for its size of 0. In the third the file has size 10, yet the switch makes the restore treat it
// as absent, so the same calls follow as for a missing content database.
TEST_F(CreateObj, AbsentDatabaseIsAnnouncedAndUnlockedBeforeTheCreate) {
  struct Case {
    const char* what;
    uint32_t type;
    bool existingSwitch;
    std::vector<std::string> ops;
  } cases[] = {
      {"content database", kDleContentDb, false,
       {"Request4", "RemoveLock", "CheckRestoreTopology", "UpdateComponent"}},
      {"team database is not announced", kDleTeamDb, false, {"RemoveLock", "CheckRestoreTopology", "UpdateComponent"}},
      {"existing database overwritten with the switch", kDleContentDb, true,
       {"Request4", "RemoveLock", "CheckRestoreTopology", "UpdateComponent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // Replaces the content database entry that Reset has just made, together with its session, so
    // the operations compared below belong to this entry alone.
    Entry(c.type);
    job_.sps()->existingDbSwitch = c.existingSwitch;
    // Present, but only seen without the switch; a zero-size namesake never counts.
    nested_.root = {{u"WSS_Content", kBlkDirectory, 10}, {u"WSS_CONTENT", kBlkFile, c.existingSwitch ? 10u : 0u}};
    EXPECT_EQ(CreateFile(), 0);
    EXPECT_EQ(session_->Ops(), c.ops);
    EXPECT_EQ(session_->Find("RemoveLock")->texts, (std::vector<wstr>{u"SQL1", u"WSS_Content"}));
    EXPECT_TRUE(Created());
    EXPECT_EQ(nested_.calls.front(), "cd::2");
    EXPECT_TRUE(Messages().empty());
  }
}

TEST_F(CreateObj, TopologyAndUpdateFailures) {
  struct Case {
    const char* what;
    // The session answers are unsigned and the status codes signed, hence the casts in the table;
    // the same bits come back as the negative or positive status they started as.
    uint32_t checkAnswer;
    uint32_t updateAnswer;
    int32_t answer;
    Msgs msgs;
    uint32_t opWord;
  } cases[] = {
      {"topology refused", static_cast<uint32_t>(status::kTopologyRefused), 0, status::kLastErrorExtensible,
       {{16026, ""}}, 0},
      {"portal id held elsewhere", static_cast<uint32_t>(status::kPortalIdInUse), 0, status::kPortalIdInUse, {}, 0},
      {"component update refused", 0, 3040, status::kFarmUpdateFailed, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    session_->answers["CheckRestoreTopology"] = c.checkAnswer;
    session_->answers["UpdateComponent"] = c.updateAnswer;
    EXPECT_EQ(CreateFile(), c.answer);
    EXPECT_EQ(Messages(), c.msgs);
    // A refused component update also stops the create, so the farm is updated first and the
    // nested server is not touched if that fails.
    EXPECT_FALSE(Created());
    EXPECT_EQ(hand_.opWord, c.opWord);
  }
}

TEST_F(CreateObj, RedirectedRestoreCreatesUnderItsNameAndNotes16127) {
  struct Case {
    const wchar* target;
    const wchar* createdAs;
    const char* texts;
  } cases[] = {
      {u"TargetDb", u"TargetDb", "PORTAL1\nHOST2\\INST\nTargetDb"},
      {u"", u"WSS_Content", "PORTAL1\nHOST2\\INST\nWSS_Content"},
  };
  for (const Case& c : cases) {
    Reset();
    Redirect(c.target);
    VolumeName(u"PORTAL1");
    pellcore::ClearJobLog();
    // This answer is no failure here: the database has been created, and the status tells the
    // caller that notice 16127 was recorded. A caller must not take it to mean that nothing was
    // restored.
    EXPECT_EQ(CreateFile(), status::kLastErrorExtensible);
    EXPECT_EQ(nested_.createdAs, c.createdAs);
    EXPECT_EQ(Messages(), (Msgs{{16127, c.texts}}));
    // The target farm's topology is refreshed; no farm update for a redirect.
    EXPECT_NE(session_->Find("Connect"), nullptr);
    EXPECT_EQ(session_->Find("UpdateComponent"), nullptr);
  }
}

TEST_F(CreateObj, BlocksThatCreateNothing) {
  // A volume block keeps its name and touches nothing.
  VolumeName(u"PORTAL1\\SQL1");
  EXPECT_EQ(text::FromPtr(ctx_.restoredVolumeName), u"PORTAL1\\SQL1");
  EXPECT_TRUE(nested_.calls.empty());
  EXPECT_TRUE(session_->calls.empty());

  // A directory block of a redirected restore only gets the notice.
  Redirect();
  host::Block dir = host::NewBlock();
  dir->blkType = kBlkDirectory;
  EXPECT_EQ(SPS2_CreateObj(&hand_, dir.get(), nullptr, 0), status::kLastErrorExtensible);
  // The first text is the whole stored volume name, server part included, unlike the topology
  // check, which takes the part before the backslash.
  EXPECT_EQ(Messages(), (Msgs{{16127, "PORTAL1\\SQL1\nHOST2\\INST\nTargetDb"}}));
  EXPECT_TRUE(nested_.calls.empty());

  // Route codes 1 and 2, the lock-failed flag and an unknown resource.
  pellcore::ClearJobLog();
  host::Block file = host::NewBlock();
  file->blkType = kBlkFile;
  file->routeCode = 2;
  EXPECT_EQ(SPS2_CreateObj(&hand_, file.get(), nullptr, 0), status::kNotOpenedHere);
  // The same block is used for three refusals, so each condition is undone before the next is set;
  // otherwise the earlier one would answer again.
  file->routeCode = 0;
  ctx_.lockFailed = 1;
  EXPECT_EQ(SPS2_CreateObj(&hand_, file.get(), nullptr, 0), status::kLastErrorExtensible);
  EXPECT_EQ(Messages(), (Msgs{{16028, ""}}));
  EXPECT_EQ(pellcore::JobLog()[0].status, status::kFarmLockFailed);
  ctx_.lockFailed = 0;
  dle_->type = kDleUnknownPath;
  EXPECT_EQ(SPS2_CreateObj(&hand_, file.get(), nullptr, 0), status::kNoHandle);
  EXPECT_EQ(hand_.opWord, 0u);
  EXPECT_TRUE(nested_.calls.empty());
}

// The attach's own session: an SpsClient behind a plain session.
class ClientSession final : public Sps2Session {
 public:
  // Returns the address of a member, so the client lives exactly as long as the session that hands
  // it out.
  SpsClient* Client() override { return &client; }
  uint32_t CreateRequest() override { return 0; }
  uint32_t Connect(uint32_t) override { return 0; }
  uint32_t OpenDatabase(uint32_t, uint32_t) override { return 0; }
  uint32_t GetDatabaseInfo(uint32_t*, uint8_t**) override { return 3040; }
  uint32_t CommitRestore() override { return 0; }
  uint32_t Stop(uint32_t, uint32_t) override { return 0; }
  int32_t SerializeTopology(wchar**) override { return 1; }
  wstr JobServerName() override { return {}; }
  SpsClient client{nullptr, nullptr, nullptr, nullptr};
};

TEST_F(CreateObj, SessionClientBehindThePlainSessionAnswersTheChecks) {
  auto plain = std::make_unique<ClientSession>();
  // The component goes in before the move, since plain is null afterwards. Once the context's
  // session is replaced, the fake behind session_ is gone and must not be used in this test.
  plain->client.AddComponent(plain->client.Generation(), 2, 0, u"SQL1", u"v", u"http://elsewhere", u"WSS_Content",
                             nullptr);
  ctx_.session = std::move(plain);
  nested_.root = {{u"WSS_Content", kBlkFile, 1}};
  EXPECT_EQ(CreateFile(), status::kLastErrorExtensible);
  EXPECT_EQ(Messages(), (Msgs{{16130, "WSS_Content\n\nhttp://elsewhere"}}));
}

TEST(CreateObjTypes, ComponentTypeOfEachResourceKind) {
  // Pairs of resource type and expected component type. The last three, 11, 0 and 25, have no
  // component type and must answer 0.
  const std::pair<uint32_t, uint32_t> table[] = {{4, 7}, {5, 5}, {6, 2}, {7, 3}, {8, 4}, {9, 6},
                                                 {10, 8}, {12, 9}, {11, 0}, {0, 0}, {25, 0}};
  for (auto [dle, comp] : table) EXPECT_EQ(SPS2_DleTypeToComponentType(dle), comp) << dle;
}

}  // namespace
