// Forwarding the farm handle's slots to its nested handles: the choice of the
// nested handle by route and directory, object before table, the answers for
// missing handles and empty slots, the status rule, the attribute probe of
// content databases, slot 62's naming and slot 90's error record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "farm/forward.h"
#include "farm/handle_context.h"
#include "farm/resource_dle.h"
#include "frame/fsh_objects.h"

namespace {

// The nested functions below are plain function pointers with no state of their own, so they write
// what they saw into one global Record. The start values 0xFF and -1 are ones no test passes as an
// argument, so a 0 or 1 found later was really stored by a call. SetUp starts each test with a
// fresh Record.
struct Record {
  std::vector<std::string> calls;  // "main:Slot" / "second:Slot" / "object:Slot"
  uint8_t flag = 0xFF;
  int32_t set = -1;
  std::u16string name;
  int32_t answer = 0;
};
Record g_rec;
// Note tells the two nested handles apart by address: a handle equal to g_main is logged as main,
// any other as second. SetUp has to point it at main_ before a call is made.
FSYS_HAND_STRUCT* g_main = nullptr;

void Note(FSYS_HAND_STRUCT* h, const char* slot) {
  g_rec.calls.push_back(std::string(h == g_main ? "main:" : "second:") + slot);
}

// The fixed answers here and below (7, 5, 1234, 9, 3, 4, 11) differ from the neutral answers 0 and
// 1, so a test can tell a forwarded result from one the farm code made up. Functions that return
// g_rec.answer let the test choose the status instead.
int32_t IsBlkComplete(FSYS_HAND_STRUCT* h, DBLK*) { Note(h, "IsBlkComplete"); return 7; }
int32_t CheckHandleMode(FSYS_HAND_STRUCT* h, DBLK*) { Note(h, "CheckHandleMode"); return g_rec.answer; }
int32_t GetOSName(FSYS_HAND_STRUCT* h, DBLK*, char16_t*, uint8_t flag) {
  Note(h, "GetOSName");
  g_rec.flag = flag;
  return 0;
}
int16_t SizeofName(FSYS_HAND_STRUCT* h, DBLK*, uint8_t flag) {
  Note(h, "SizeofName");
  g_rec.flag = flag;
  return 42;
}
int32_t ModName(FSYS_HAND_STRUCT* h, int32_t set, DBLK*, char16_t* name, int16_t* size) {
  Note(h, "ModName");
  g_rec.set = set;
  // The size is in bytes and counts the terminator, so u"x" with size 4 gives 4 / 2 - 1 = 1
  // character. A size below 2 would wrap to a huge count and make the string constructor throw.
  g_rec.name = std::u16string(name, static_cast<size_t>(*size) / 2 - 1);
  return 0;
}
int32_t ModDate(FSYS_HAND_STRUCT* h, int32_t set, DBLK*, _DATE_TIME*) {
  Note(h, "ModDate");
  g_rec.set = set;
  return 5;
}
uint64_t DisplaySize(FSYS_HAND_STRUCT* h, DBLK*) { Note(h, "DisplaySize"); return 1234; }
int32_t ModAttrib1(FSYS_HAND_STRUCT* h, int32_t, DBLK*, uint32_t*) { Note(h, "ModAttrib1"); return g_rec.answer; }
int32_t ModAttrib2(FSYS_HAND_STRUCT* h, int32_t, DBLK*, uint32_t*) { Note(h, "ModAttrib2"); return g_rec.answer; }
uint16_t SizeofExtData(FSYS_HAND_STRUCT* h, DBLK*) { Note(h, "SizeofExtData"); return 9; }
int32_t Op62(FSYS_HAND_STRUCT* h, DBLK*, void*) { Note(h, "Op62"); return 3; }
int32_t Op95(FSYS_HAND_STRUCT* h, DBLK*) { Note(h, "Op95"); return 4; }
void ReleaseBlk(FSYS_HAND_STRUCT* h, DBLK*) { Note(h, "ReleaseBlk"); }
int32_t GetExtErr(FSYS_HAND_STRUCT* h, FS_EXT_ERR_ACTION* action, uint32_t* code, char16_t** text) {
  Note(h, "GetExtendedErrorInfo");
  *action = 3;
  *code = 77;
  *text = nullptr;
  return 11;
}

// Slots not named here are null, which the tests use on purpose: Op70 and Op72 stand for an empty
// slot on a handle that exists. Designated initialisers have to follow the order in which
// _FUNC_LIST declares its members.
const _FUNC_LIST kNested = {
    .IsBlkComplete = IsBlkComplete,
    .ReleaseBlk = ReleaseBlk,
    .CheckHandleMode = CheckHandleMode,
    .ModName = ModName,
    .GetOSName = GetOSName,
    .ModBdateDBLK = ModDate,
    .ModAdateDBLK = ModDate,
    .GetDisplaySizeDBLK = DisplaySize,
    .ModAttrib1DBLK = ModAttrib1,
    .ModAttrib2DBLK = ModAttrib2,
    .SizeofName = SizeofName,
    .SizeofOSName = SizeofName,
    .SizeofExtData = SizeofExtData,
    .Op62 = Op62,
    .GetExtendedErrorInfo = GetExtErr,
    .Op95 = Op95,
};
const _FUNC_LIST kEmpty = {};

// A handle object that answers slot 11 itself and otherwise calls the table.
class RecordingObject : public FS_FshLegacy {
 public:
  // The base constructor registers the object in the handle's handleObject, so creating one is
  // enough to put it in front of the table.
  explicit RecordingObject(FSYS_HAND_STRUCT* h) : FS_FshLegacy(h, u"NESTED") {}
  // Answers 8 where the table's function answers 7, so both the result and the log entry show
  // which of the two was asked.
  int32_t IsBlkComplete(FSYS_HAND_STRUCT*, DBLK*) override {
    g_rec.calls.push_back("object:IsBlkComplete");
    return 8;
  }
};

int32_t g_probe_answer = 1;
int g_probes = 0;
std::u16string g_probe_password;
int32_t Probe(const char16_t*, const char16_t*, const char16_t*, const char16_t* password) {
  ++g_probes;
  g_probe_password = text::FromPtr(password);
  return g_probe_answer;
}

class Forward : public ::testing::Test {
 protected:
  // The handles are plain members with indeterminate contents, and the forwarding code decides by
  // null pointers, so they are zeroed before the table, context and configuration are filled in.
  // The farm handle only borrows ctx_ and the job's configuration; TearDown deletes the context.
  void SetUp() override {
    g_rec = Record{};
    std::memset(static_cast<void*>(&farm_), 0, sizeof farm_);
    std::memset(static_cast<void*>(&main_), 0, sizeof main_);
    std::memset(static_cast<void*>(&second_), 0, sizeof second_);
    main_.table = &kNested;
    second_.table = &kNested;
    g_main = &main_;
    ctx_ = new Sps2HandleContext();
    ctx_->mainNested = &main_;
    farm_.fsContext = ctx_;
    farm_.cfg = job_.cfg();
    b_ = host::NewBlock();
    farm::testing::SetContentProbe(Probe);
    g_probes = 0;
    g_probe_answer = 1;
  }
  void TearDown() override {
    delete ctx_;
    // The probe hook is global and outlives the fixture, so it is taken out again for whichever
    // test runs next.
    farm::testing::SetContentProbe(nullptr);
  }
  void WithSecond() { ctx_->secondNested = &second_; }

  host::Job job_;
  FSYS_HAND_STRUCT farm_, main_, second_;
  Sps2HandleContext* ctx_ = nullptr;
  host::Block b_;
};

// Routes 1 and 2 pick the second handle, 0 and 3 the main one even when a second is present. Route
// 1 without a second handle is an error and does not fall back to the main handle: the expected
// call list is empty.
TEST_F(Forward, RouteCodesChooseTheNestedHandle) {
  struct Case {
    uint32_t route;
    bool second_present;
    int32_t answer;
    std::vector<std::string> calls;
  } cases[] = {
      {0, false, 7, {"main:IsBlkComplete"}},
      {3, true, 7, {"main:IsBlkComplete"}},
      {1, true, 7, {"second:IsBlkComplete"}},
      {2, true, 7, {"second:IsBlkComplete"}},
      {1, false, status::kNoHandle, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    g_rec.calls.clear();
    ctx_->secondNested = c.second_present ? &second_ : nullptr;
    b_->routeCode = c.route;
    EXPECT_EQ(SPS2_IsBlkComplete(&farm_, b_.get()), c.answer);
    EXPECT_EQ(g_rec.calls, c.calls);
  }
  // Without any nested handle the neutral answers.
  ctx_->mainNested = nullptr;
  ctx_->secondNested = nullptr;
  b_->routeCode = 0;
  EXPECT_EQ(SPS2_IsBlkComplete(&farm_, b_.get()), 1);
  EXPECT_EQ(SPS2_DupBlk(&farm_, b_.get(), b_.get()), status::kNoNestedHandle);
  EXPECT_EQ(SPS2_ModName(&farm_, 0, b_.get(), nullptr, nullptr), status::kNoNestedHandle);
  EXPECT_EQ(SPS2_SizeofName(&farm_, b_.get(), 1), 0);
  EXPECT_EQ(SPS2_Op95(&farm_, b_.get()), 0);
  EXPECT_EQ(SPS2_ModAttrib1DBLK(&farm_, 0, b_.get(), nullptr), 0);
  b_->routeCode = 1;
  // The size is an unsigned 64-bit result, so the upper half is all ones, as when a negative
  // 32-bit value with the bits 0xE00002FF is widened.
  EXPECT_EQ(SPS2_GetDisplaySizeDBLK(&farm_, b_.get()), 0xFFFFFFFFE00002FFull);
  EXPECT_EQ(SPS2_GetOSName(&farm_, b_.get(), nullptr, 0), status::kNoHandle);
}

// These slots take no block, so there is no route to read and the context's secondDirectory
// decides. The two statuses separate the causes: kNotImplemented means a handle was found but its
// slot is null, kNoHandle means the chosen handle is absent, even though main_ is still there.
TEST_F(Forward, TheDirectoryFlagChoosesForDirectorySlots) {
  WithSecond();
  ctx_->secondDirectory = 1;
  EXPECT_EQ(SPS2_Op72(&farm_, nullptr, nullptr, nullptr, 0, nullptr, 0), status::kNotImplemented);
  ctx_->secondNested = nullptr;
  EXPECT_EQ(SPS2_Op70(&farm_, nullptr, 0), status::kNoHandle);
  EXPECT_EQ(SPS2_Op62(&farm_, b_.get(), nullptr), 0);  // a second directory has nothing to name
  ctx_->secondDirectory = 0;
  EXPECT_EQ(SPS2_Op70(&farm_, nullptr, 0), status::kNotImplemented);  // empty slot
}

TEST_F(Forward, TheObjectAnswersBeforeTheTable) {
  auto* object = new RecordingObject(&main_);
  EXPECT_EQ(main_.handleObject, object);
  EXPECT_EQ(SPS2_IsBlkComplete(&farm_, b_.get()), 8);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"object:IsBlkComplete"}));
  // A slot-only entry takes the table even so.
  g_rec.calls.clear();
  char16_t name[8] = u"x";
  int16_t size = 4;
  EXPECT_EQ(SPS2_ModName(&farm_, 1, b_.get(), name, &size), 0);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"main:ModName"}));
  // The object is deleted directly and not released through the handle, so the test clears
  // handleObject itself to avoid leaving a pointer to freed memory.
  delete object;
  main_.handleObject = nullptr;
}

TEST_F(Forward, SlotsThatAdjustTheirCall) {
  // Flags are forwarded as false.
  EXPECT_EQ(SPS2_GetOSName(&farm_, b_.get(), nullptr, 1), 0);
  EXPECT_EQ(g_rec.flag, 0);
  // Set back to 0xFF so that the 0 stored by the previous call cannot satisfy the next check.
  g_rec.flag = 0xFF;
  EXPECT_EQ(SPS2_SizeofName(&farm_, b_.get(), 1), 42);
  EXPECT_EQ(g_rec.flag, 0);
  g_rec.flag = 0xFF;
  EXPECT_EQ(SPS2_SizeofOSName(&farm_, b_.get(), 1), 42);
  EXPECT_EQ(g_rec.flag, 0);
  // Backup dates go through for get and set; access dates only for get on the main handle.
  EXPECT_EQ(SPS2_ModBdateDBLK(&farm_, 1, b_.get(), nullptr), 5);
  EXPECT_EQ(SPS2_ModBdateDBLK(&farm_, 0, b_.get(), nullptr), 5);
  EXPECT_EQ(SPS2_ModAdateDBLK(&farm_, 0, b_.get(), nullptr), 5);
  g_rec.calls.clear();
  // A set request for the access date is refused although main_ has the slot filled; the empty
  // call list proves that nothing was forwarded.
  EXPECT_EQ(SPS2_ModAdateDBLK(&farm_, 1, b_.get(), nullptr), status::kNoNestedHandle);
  EXPECT_TRUE(g_rec.calls.empty());
  // Extended data: a filled slot is forwarded, an empty one answers 0.
  EXPECT_EQ(SPS2_SizeofExtData(&farm_, b_.get()), 9);
  // Swapping in the all-null table turns each following call into the empty-slot case. Type 8 and
  // size 4184 are the same defaults that FS_FshLegacy gives over an empty table.
  main_.table = &kEmpty;
  EXPECT_EQ(SPS2_SizeofExtData(&farm_, b_.get()), 0);
  void* data = nullptr;
  EXPECT_EQ(SPS2_GetExtDataDBLK(&farm_, b_.get(), &data), 0);
  EXPECT_EQ(SPS2_Op95(&farm_, b_.get()), 0);  // never through a null slot
  OBJECT_TYPE type = 0;
  EXPECT_EQ(SPS2_GetObjTypeDBLK(&farm_, b_.get(), &type), 0);
  EXPECT_EQ(type, 8u);
  EXPECT_EQ(SPS2_GetActualSizeDBLK(&farm_, b_.get()), 4184);
  main_.table = &kNested;
  b_->routeCode = 1;
  EXPECT_EQ(SPS2_Op95(&farm_, b_.get()), 1);  // route 1 or 2: answered here
  b_->routeCode = 0;
  EXPECT_EQ(SPS2_Op95(&farm_, b_.get()), 4);
  // Released blocks are no longer in use.
  b_->inUse = 1;
  SPS2_ReleaseBlk(&farm_, b_.get());
  EXPECT_EQ(b_->inUse, 0u);
}

TEST_F(Forward, CheckHandleModeStampsAVolumeBlockOfTheMainHandle) {
  b_->blkType = kBlkVolume;
  std::memcpy(b_->typeCode, "XYZ", 3);
  g_rec.answer = status::kGeneralFailure;
  EXPECT_EQ(SPS2_CheckHandleMode(&farm_, b_.get()), status::kGeneralFailure);
  // The stamp is '0', '0' and a zero byte, so the expected string is built with an explicit length
  // of 3. It is applied even though the nested handle answered with a failure; without a main
  // handle the XYZ marker stays.
  EXPECT_EQ(std::string(b_->typeCode, 3), std::string("00\0", 3));
  ctx_->mainNested = nullptr;
  std::memcpy(b_->typeCode, "XYZ", 3);
  EXPECT_EQ(SPS2_CheckHandleMode(&farm_, b_.get()), 0);
  EXPECT_EQ(std::string(b_->typeCode, 3), "XYZ");
}

// The action matters only in the kLastErrorExtensible rows: 0 and 6 keep the word, 1 clears it,
// while kGeneralFailure clears it even with action 6. kNoMoreData keeps the word but
// kNoMoreObjects does not, so the two cannot be swapped.
TEST_F(Forward, TheStatusRuleKeepsTheOperationWordOnlyForTheListedStatuses) {
  struct Case {
    int32_t status;
    uint32_t action;
    bool kept;
  } cases[] = {
      {0, 1, true},
      {status::kNotOpenedHere, 1, true},
      {status::kNoMoreData, 1, true},
      {status::kSkipStream, 1, true},
      {status::kLastErrorExtensible, 0, true},
      {status::kLastErrorExtensible, 6, true},
      {status::kLastErrorExtensible, 1, false},
      {status::kNoMoreObjects, 0, false},
      {status::kGeneralFailure, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Seeded again for each case, because a clearing case leaves 0 behind.
    farm_.opWord = 9;
    farm_.lastError.action = c.action;
    SPS2_FilterForwardStatus(&farm_, c.status);
    EXPECT_EQ(farm_.opWord, c.kept ? 9u : 0u);
  }
  SPS2_FilterForwardStatus(nullptr, status::kGeneralFailure);  // nothing to do
}

// The caller gets the nested answer unchanged; only opWord reacts to it. A success or kNoMoreData
// leaves 9, a general failure leaves 0. The main handle is not asked when the second one takes the
// call.
TEST_F(Forward, ModAttrib2GoesToTheSecondHandleFirstUnderTheStatusRule) {
  struct Case {
    int32_t answer;
    uint32_t op_word_after;
  } cases[] = {{0, 9}, {status::kNoMoreData, 9}, {status::kGeneralFailure, 0}};
  WithSecond();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    g_rec.calls.clear();
    g_rec.answer = c.answer;
    farm_.opWord = 9;
    uint32_t attributes = 0;
    EXPECT_EQ(SPS2_ModAttrib2DBLK(&farm_, 1, b_.get(), &attributes), c.answer);
    EXPECT_EQ(farm_.opWord, c.op_word_after);
    EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"second:ModAttrib2"}));
  }
}

TEST_F(Forward, ModAttrib1ProbesContentDatabasesAndMarksIpcRestores) {
  host::DriveList drives(job_.cfg());
  wstr servers = u"WEB1";
  // The extra zero together with the one from c_str() ends the server list with two zeros.
  servers.push_back(0);
  farm_.dle = SPS2_CreateResourceDle(drives.head(), nullptr, kDleContentDb, 0, 0, nullptr, nullptr, job_.cfg(),
                                     u"http://portal", u"SQL1", u"http://vs", u"Portal_Content", servers.c_str(),
                                     nullptr, nullptr);
  std::string stored(1024, '\0');
  // The 8 is the length of probe-pw. The job holds only the encrypted text, so finding the plain
  // password in g_probe_password later shows that it was decrypted on the way to the probe.
  ASSERT_EQ(EncryptAndAsciify(4, stored.data(), 1024, "probe-pw", 8), 0);
  job_.SetStoredPassword(stored.c_str());
  // The bit 0x8000000 appears only for a get request that was forwarded successfully and whose
  // probe found rows. A probe without rows clears both ipcOperation and opWord although the
  // forwarded status is 0; a forwarded failure clears opWord but leaves the flag.
  struct Case {
    const char* name;
    int32_t set;
    int32_t forwarded;
    int32_t probe;
    bool bit;
    bool flag_after;
    uint32_t op_word_after;
  } cases[] = {
      {"get, probe finds rows", 0, 0, 1, true, true, 9},
      {"get, probe finds no row", 0, 0, 0, false, false, 0},
      {"set request", 1, 0, 1, false, true, 9},
      {"forwarded failure", 0, status::kGeneralFailure, 1, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx_->ipcOperation = 1;
    farm_.opWord = 9;
    g_rec.answer = c.forwarded;
    g_probe_answer = c.probe;
    uint32_t attributes = 0x1;
    EXPECT_EQ(SPS2_ModAttrib1DBLK(&farm_, c.set, b_.get(), &attributes), c.forwarded);
    EXPECT_EQ((attributes & 0x8000000) != 0, c.bit);
    EXPECT_EQ(ctx_->ipcOperation != 0, c.flag_after);
    EXPECT_EQ(farm_.opWord, c.op_word_after);
  }
  EXPECT_EQ(g_probe_password, u"probe-pw");
  // Other resources are not probed; a second handle takes the call alone.
  const int probes = g_probes;
  // ipcOperation is still set from the last case, so a configuration database gets the bit without
  // a probe. The count saved above is compared only after the second-handle call, and so covers
  // both calls.
  farm_.dle->type = kDleConfigDb;
  uint32_t attributes = 0;
  g_rec.answer = 0;
  SPS2_ModAttrib1DBLK(&farm_, 0, b_.get(), &attributes);
  EXPECT_EQ(attributes, 0x8000000u);  // the flag stays without a probe
  farm_.dle->type = kDleContentDb;
  attributes = 0;
  WithSecond();
  g_rec.calls.clear();
  SPS2_ModAttrib1DBLK(&farm_, 0, b_.get(), &attributes);
  EXPECT_EQ(g_probes, probes);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"second:ModAttrib1"}));
  EXPECT_EQ(attributes, 0u);
}

TEST_F(Forward, Op62NamesAFileBlockByItsDatabase) {
  host::DriveList drives(job_.cfg());
  farm_.dle = SPS2_CreateResourceDle(drives.head(), nullptr, kDleContentDb, 0, 0, nullptr, nullptr, job_.cfg(),
                                     u"http://portal", u"SQL1", u"http://vs", u"Portal_Content", nullptr, nullptr,
                                     nullptr);
  b_->blkType = kBlkFile;
  // The nested handle is told the database name by a set request to ModName before Op62 runs.
  // Portal_Content has 14 characters, so the size must arrive as 30 bytes for the recorder to read
  // 30 / 2 - 1 = 14.
  EXPECT_EQ(SPS2_Op62(&farm_, b_.get(), nullptr), 3);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"main:ModName", "main:Op62"}));
  EXPECT_EQ(g_rec.set, 1);
  EXPECT_EQ(g_rec.name, u"Portal_Content");
  // A redirected database restore names the target database.
  job_.redirect()->kind = 5;
  // copy writes the 9 characters and no terminator, so the end of the name depends on a zero
  // already being in the field.
  std::u16string(u"Target_DB").copy(job_.redirect()->targetDbName, 9);
  EXPECT_EQ(SPS2_Op62(&farm_, b_.get(), nullptr), 3);
  EXPECT_EQ(g_rec.name, u"Target_DB");
  // Job kind 15 answers 0 without a call; no main handle is reported.
  g_rec.calls.clear();
  job_.record()->opKind = 15;
  EXPECT_EQ(SPS2_Op62(&farm_, b_.get(), nullptr), 0);
  EXPECT_TRUE(g_rec.calls.empty());
  job_.record()->opKind = 0;
  ctx_->mainNested = nullptr;
  EXPECT_EQ(SPS2_Op62(&farm_, b_.get(), nullptr), status::kNoNestedHandle);
}

TEST_F(Forward, ExtendedErrorOfTheFarmHandleFirstThenTheNestedHandle) {
  FS_SetLastError(&farm_, status::kGeneralFailure, 2, 16044, u"the farm's message");
  FS_EXT_ERR_ACTION action = 0;
  uint32_t code = 0;
  char16_t* text = nullptr;
  EXPECT_EQ(SPS2_GetExtendedErrorInfo(&farm_, &action, &code, &text), status::kGeneralFailure);
  EXPECT_EQ(action, 2);
  EXPECT_EQ(code, 16044u);
  EXPECT_EQ(text::FromPtr(text), u"the farm's message");
  EXPECT_TRUE(g_rec.calls.empty());
  // The same call again: the farm handle's error was handed out once, so this time the question
  // goes on to the nested handle.
  EXPECT_EQ(SPS2_GetExtendedErrorInfo(&farm_, &action, &code, &text), 11);
  EXPECT_EQ(g_rec.calls, (std::vector<std::string>{"main:GetExtendedErrorInfo"}));
  EXPECT_EQ(code, 77u);
  // A nested table without the slot reports nothing.
  main_.table = &kEmpty;
  // action and code still hold 3 and 77 from the nested answer, so the zeros below show that the
  // outputs are written even when there is nothing to report.
  EXPECT_EQ(SPS2_GetExtendedErrorInfo(&farm_, &action, &code, &text), 0);
  EXPECT_EQ(action, 0);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(text, nullptr);
  std::free(farm_.lastError.text);  // the engine's copy, made with malloc
}

TEST_F(Forward, SearchTableEntriesOfTheirOwn) {
  // A block without a name still needs 2 bytes for the terminator.
  EXPECT_EQ(SPS2SRCH_SizeofName(&farm_, b_.get(), 0), 2);
  char16_t name[16] = u"zzz";
  int16_t size = 0;
  EXPECT_EQ(SPS2SRCH_ModName(&farm_, 0, b_.get(), name, &size), 0);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(size, 2);
  // Idx takes (3 + 1) * 2 = 8 bytes, the size that both the get request and SizeofOSName report
  // afterwards.
  ASSERT_EQ(FS_SetupOSPathOrNameInDBLK(&farm_, b_.get(), u"Idx", 8, 0), 0);
  EXPECT_EQ(SPS2SRCH_ModName(&farm_, 0, b_.get(), name, &size), 0);
  EXPECT_EQ(text::FromPtr(name), u"Idx");
  EXPECT_EQ(size, 8);
  std::u16string before(name);
  // A set request answers 0 but leaves the stored name alone. The literal is cast to a writable
  // pointer only to fit the parameter type.
  EXPECT_EQ(SPS2SRCH_ModName(&farm_, 1, b_.get(), const_cast<char16_t*>(u"New"), &size), 0);
  EXPECT_EQ(text::FromPtr(b_->osInfo->name), u"Idx");
  EXPECT_EQ(SPS2SRCH_SizeofOSName(&farm_, b_.get(), 0), 8);
  _DATE_TIME date;
  // Filled with 0xFF so that a zero in the first two bytes can only come from ClearOut. The
  // overload called further down clears a size instead of a date.
  std::memset(static_cast<void*>(&date), 0xFF, sizeof date);
  EXPECT_EQ(SPS2SRCH_ClearOut(&farm_, 1, b_.get(), &date), 0);
  uint16_t first = 1;
  std::memcpy(&first, &date, 2);
  EXPECT_EQ(first, 0);
  int16_t info_size = 5;
  EXPECT_EQ(SPS2SRCH_ClearOut(&farm_, b_.get(), nullptr, &info_size), 0);
  EXPECT_EQ(info_size, 0);
  b_->objSize = 99;
  EXPECT_EQ(SPS2SRCH_GetDisplaySizeDBLK(&farm_, b_.get()), 99u);
  EXPECT_EQ(SPS2SRCH_GetActualSizeDBLK(&farm_, b_.get()), 128);
  EXPECT_EQ(SPS2SRCH_IsBlkComplete(&farm_, b_.get()), 7);
  ctx_->mainNested = nullptr;
  EXPECT_EQ(SPS2SRCH_IsBlkComplete(&farm_, b_.get()), 1);
  EXPECT_EQ(SPS2SRCH_GetCdateDBLK(&farm_, b_.get(), &date), status::kNoNestedHandle);
  FS_FreeOSPathOrNameQueueInHand(&farm_);
}

}  // namespace
