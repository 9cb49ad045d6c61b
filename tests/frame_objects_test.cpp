// The DLE-interface classes and the file-system-handle classes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "common/engine/fsobject.h"
#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "common/engine/records.h"
#include "common/engine/traceapi.h"
#include "common/status.h"
#include "engine/host/plugin.h"
#include "frame/dle_objects.h"
#include "frame/fsh_objects.h"
#include "frame/tables.h"
#include "frame/tracing.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/plugin_dir.h"

namespace {

using testsupport::PluginDir;
using testsupport::TraceLibrary;

using testsupport::LogCapture;

// ---------------------------------------------------------------------------
// A table whose every slot records its number and answers 1000 + its number
// (true, or null for a pointer result).
int g_slot = -1;

// Makes the answer for slot k in whatever type the slot returns. if constexpr drops the branches
// that do not apply, which is needed because an int cannot be cast to a pointer with static_cast
// and a void function cannot return a value.
template <class R>
R Answer(int k) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_same_v<R, bool>) {
    return true;
  } else {
    // The highest slot recorded is 114, so the largest answer is 1114, which fits the 16-bit
    // results of slots such as SizeofName and CreateFDB without truncation.
    return static_cast<R>(1000 + k);
  }
}

// Only declared; the specialisation below takes a function type apart into its result and
// parameters. Anything that is not a function type therefore fails to compile.
template <int K, class F>
struct Recorder;
template <int K, class R, class... A>
struct Recorder<K, R(A...)> {
  // A table entry is a bare function pointer and cannot carry its slot number, so the number is a
  // template argument and each slot gets a function of its own with the exact signature. The
  // parameters are unnamed and ignored, which is why the tests may pass dummy pointers.
  static R Call(A...) {
    g_slot = K;
    return Answer<R>(K);
  }
};

// Fills the table from the same macro lists that name the slots. A slot's number is its byte
// offset divided by 8, the size of a pointer on a 64-bit platform: the entry at offset 40 is slot
// 5. This holds only as long as _FUNC_LIST consists of pointers alone.
constexpr _FUNC_LIST MakeRecordingTable() {
  _FUNC_LIST t{};
// FS_HANDLE_SLOT_OPS passes an operation name and a slot, the other two lists only a slot, hence
// two macros. The name is not used; both do the same with the slot.
#define REC2(Name, Slot) t.Slot = Recorder<offsetof(_FUNC_LIST, Slot) / 8, fsops::Slot##_fn>::Call;
#define REC1(Slot) t.Slot = Recorder<offsetof(_FUNC_LIST, Slot) / 8, fsops::Slot##_fn>::Call;
  FS_HANDLE_SLOT_OPS(REC2)
  FS_EXTRA_SLOTS(REC1)
  FS_DLE_SLOT_OPS(REC1)
  REC1(Op113)
  REC1(Op114)
#undef REC1
#undef REC2
  return t;
}
// Shared by most tests below, either directly or copied into the engine's own array. Because every
// recorder writes g_slot, a test has to reset that variable before each call it wants to judge.
const _FUNC_LIST kRecording = MakeRecordingTable();

// Pointers that pass every null test; never read by the recorders.
struct Args {
  GENERIC_DLE dle{};
  HEAD_DLE head{};
  // There is no QD_CFG behind this pointer, only the bytes of dle. It serves calls that check for
  // null or pass the pointer on, and must not be given to code that reads the configuration.
  QD_CFG* cfg = reinterpret_cast<QD_CFG*>(&dle);
  char16_t buffer[64] = {};
  uint32_t u32 = 0;
  int32_t i32[4] = {};
  int16_t i16 = 0;
  uint16_t u16 = 0;
  // Like cfg, this points into the same Args object. A copied Args would still point into the one
  // it was copied from, so the tests create a new one in place for each case.
  void* p = &u32;
  void* out = nullptr;
  GENERIC_DLE* dle_out = nullptr;
  DBLK block{};
  DBLK block2{};
  _DATE_TIME date{};
  STREAM_INFO header{};
  uint8_t bytes[16] = {};
  OBJECT_TYPE type = 0;
  _CREATE_DBLK create{};
  _GEN_DBLK_DATA data{};
  FS_EXT_ERR_ACTION action = 0;
  char16_t* text = nullptr;
  _FILE_HAND_STRUCT* file_out = nullptr;
};

// ---------------------------------------------------------------------------
// DLE objects

struct DleCase {
  // One row per operation. The call is wrapped to return int64_t so that 16-bit, 32-bit, bool and
  // void operations can be compared in a single loop.
  const char* op;
  int slot;  // -1: the operation must not reach a slot
  std::function<int64_t(FsDleObject*, Args&)> call;
  int64_t answer;  // what the operation answers over the recording table
};

std::vector<DleCase> DleCases() {
  // Most answers are 1000 plus the slot. Void operations give 0 through the comma operator, and
  // the bool ones give 1. Two rows reach their slot but do not pass its answer on:
  // SurrogateCalling answers 0 and Op109 answers kNotImplemented. GetDleProperties has no slot, so
  // its row expects g_slot to stay -1.
  return {
      {"InitFileSys", 2, [](FsDleObject* o, Args& a) { return o->InitFileSys(a.cfg); }, 1002},
      {"FindDrives", 3, [](FsDleObject* o, Args& a) { return o->FindDrives(&a.head, a.cfg); }, 1003},
      {"RemoveDLE", 4, [](FsDleObject* o, Args& a) { return o->RemoveDLE(&a.dle), 0; }, 0},
      {"DeviceDispName", 6, [](FsDleObject* o, Args& a) { return o->DeviceDispName(&a.dle, a.buffer, 64, 0); },
       1006},
      {"GetVolName", 7, [](FsDleObject* o, Args& a) { return o->GetVolName(&a.dle, a.buffer), 0; }, 0},
      {"SizeofVolName", 8, [](FsDleObject* o, Args& a) { return o->SizeofVolName(&a.dle); }, 1008},
      {"MakePath", 9, [](FsDleObject* o, Args& a) { return o->MakePath(a.buffer, 64, &a.dle, u"p", 4, u"n"); },
       1009},
      {"SizeofDleName", 58, [](FsDleObject* o, Args& a) { return o->SizeofDleName(&a.dle); }, 1058},
      {"FindDLEByPath", 63,
       [](FsDleObject* o, Args& a) { return o->FindDLEByPath(a.cfg, u"p", &a.head, 48, &a.dle_out); }, 1063},
      {"SurrogateCalling", 68, [](FsDleObject* o, Args& a) { return o->SurrogateCalling(&a.dle, a.cfg); }, 0},
      {"GetDleName", 69, [](FsDleObject* o, Args& a) { return o->GetDleName(&a.dle, a.buffer, &a.u32, 0); },
       1069},
      {"Op78", 78, [](FsDleObject* o, Args& a) { return int64_t{o->Op78(&a.dle)}; }, 1},
      {"Op84", 84, [](FsDleObject* o, Args& a) { return o->Op84(a.p, a.p); }, 1084},
      {"Op85", 85, [](FsDleObject* o, Args& a) { return o->Op85(a.p); }, 1085},
      {"ResolveDeviceName", 101,
       [](FsDleObject* o, Args& a) {
         return o->ResolveDeviceName(a.cfg, a.buffer, a.buffer, &a.i32[0], &a.i32[1], &a.i32[2], &a.i32[3], 64, 64);
       },
       1101},
      {"Op105", 105, [](FsDleObject* o, Args& a) { return int64_t{o->Op105(u"p", a.p, a.p, a.p, 0, a.p)}; }, 1},
      {"Op108", 108, [](FsDleObject* o, Args& a) { return o->Op108(a.p, a.p); }, 1108},
      {"Op109", 109, [](FsDleObject* o, Args& a) { return o->Op109(a.p); }, status::kNotImplemented},
      {"Op113", 113, [](FsDleObject* o, Args& a) { return o->Op113(a.p, a.p); }, 1113},
      {"GetDleProperties", -1, [](FsDleObject* o, Args& a) { return o->GetDleProperties(&a.dle, nullptr); },
       status::kNotImplemented},
  };
}

TEST(DleObjects, EachLegacyOperationReachesItsSlot) {
  LogCapture log;
  FsDleObject* obj = nullptr;
  // The result of new is not kept: the constructor hands the object to use back through its third
  // argument, because that may be a trace wrapper and not the object itself.
  new FS_DleLegacy(&kRecording, 7, &obj);
  ASSERT_NE(obj, nullptr);
  for (const DleCase& c : DleCases()) {
    Args a;
    // Without the reset, an operation that reaches no slot would leave the number of the previous
    // case behind and the check below would compare against that.
    g_slot = -1;
    EXPECT_EQ(c.call(obj, a), c.answer) << c.op;
    EXPECT_EQ(g_slot, c.slot) << c.op;
  }
  g_slot = -1;
  obj->DeInitFileSys();  // calls slot 5, then the object is gone
  EXPECT_EQ(g_slot, 5);
}

TEST(DleObjects, EmptySlotsAndTheGenericClass) {
  LogCapture log;
  // The object works on the table through the pointer it was given, so the table has to outlive
  // it.
  static const _FUNC_LIST empty{};
  // Runs the same calls on the table-driven class over an empty table and on the generic class.
  // The two answer columns agree in every row: an empty slot behaves like the generic
  // implementation. The answers are not uniform, though; FindDLEByPath and ResolveDeviceName
  // answer 1, Op78, Op85 and Op105 answer 0.
  struct Case {
    const char* op;
    std::function<int64_t(FsDleObject*, Args&)> call;
    int64_t legacy;  // FS_DleLegacy over an empty table
    int64_t gen;     // FS_DleGen
  } cases[] = {
      {"FindDLEByPath", [](FsDleObject* o, Args& a) { return o->FindDLEByPath(a.cfg, u"p", &a.head, 48, &a.dle_out); },
       1, 1},
      {"SurrogateCalling", [](FsDleObject* o, Args& a) { return o->SurrogateCalling(&a.dle, a.cfg); },
       status::kGeneralFailure, status::kGeneralFailure},
      {"Op78", [](FsDleObject* o, Args& a) { return int64_t{o->Op78(&a.dle)}; }, 0, 0},
      {"Op84", [](FsDleObject* o, Args& a) { return o->Op84(a.p, a.p); }, status::kNotImplemented,
       status::kNotImplemented},
      {"Op85", [](FsDleObject* o, Args& a) { return o->Op85(a.p); }, 0, 0},
      {"ResolveDeviceName",
       [](FsDleObject* o, Args& a) {
         return o->ResolveDeviceName(a.cfg, a.buffer, a.buffer, &a.i32[0], &a.i32[1], &a.i32[2], &a.i32[3], 64, 64);
       },
       1, 1},
      {"Op105", [](FsDleObject* o, Args& a) { return int64_t{o->Op105(u"p", a.p, a.p, a.p, 0, a.p)}; }, 0, 0},
      {"Op108", [](FsDleObject* o, Args& a) { return o->Op108(a.p, a.p); }, status::kNotImplemented,
       status::kNotImplemented},
      {"Op109", [](FsDleObject* o, Args& a) { return o->Op109(a.p); }, status::kNotImplemented,
       status::kNotImplemented},
      {"Op113", [](FsDleObject* o, Args& a) { return o->Op113(a.p, a.p); }, status::kNotImplemented,
       status::kNotImplemented},
      {"GetDleName",
       [](FsDleObject* o, Args& a) {
         // The size starts at 99 and is returned in place of a zero status, so the expected 0
         // proves two things at once: the call succeeded and it set the size to 0.
         a.u32 = 99;
         int32_t r = o->GetDleName(&a.dle, a.buffer, &a.u32, 0);
         return r == 0 ? int64_t{a.u32} : int64_t{r};
       },
       0, 0},
  };
  FsDleObject* legacy = nullptr;
  FsDleObject* gen = nullptr;
  new FS_DleLegacy(&empty, 7, &legacy);
  new FS_DleGen(7, &gen);
  for (const Case& c : cases) {
    Args a;
    EXPECT_EQ(c.call(legacy, a), c.legacy) << c.op;
    EXPECT_EQ(c.call(gen, a), c.gen) << c.op;
  }
  // SizeofDleName of a two-character name: 6; "direct" slots fall back to it.
  Args a;
  // The size is in bytes and includes the terminator: (2 + 1) * 2 = 6. The table's slot 58 is
  // null, so the table-driven object arrives at the same number through the generic code.
  char16_t name[] = u"ab";
  a.dle.name = name;
  EXPECT_EQ(gen->SizeofDleName(&a.dle), 6);
  EXPECT_EQ(legacy->SizeofDleName(&a.dle), 6);
  delete legacy;
  delete gen;
  // The trace messages from construction are allowed here; what must not appear is a complaint
  // about a parameter, since an empty slot is not a caller's mistake.
  for (const std::string& l : log.Take()) EXPECT_EQ(l.find("Bad Parameter"), std::string::npos) << l;
}

// The number at the end of each message is a fixed part of the expected text, one for each class,
// so these values do not follow when the implementation is edited or moved.
TEST(DleObjects, BadParametersLogTheirLineNumbers) {
  // SizeofVolName returns a 16-bit signed value that is sign-extended when widened to int64_t, so
  // its expected status is cast to int16_t first; compared as an unsigned constant it would not
  // match. Void operations are given the answer 0 by the comma operator.
  struct Case {
    std::function<int64_t(FsDleObject*, Args&)> call;
    int gen_line, legacy_line;
    int64_t answer;
  } cases[] = {
      {[](FsDleObject* o, Args&) { return o->RemoveDLE(nullptr), 0; }, 111, 125, 0},
      {[](FsDleObject* o, Args& a) { return o->DeviceDispName(&a.dle, nullptr, 1, 0); }, 126, 144,
       status::kBadParameter},
      {[](FsDleObject* o, Args& a) { return o->GetVolName(nullptr, a.buffer), 0; }, 137, 156, 0},
      {[](FsDleObject* o, Args&) { return o->SizeofVolName(nullptr); }, 149, 169,
       static_cast<int16_t>(status::kBadParameter16)},
      {[](FsDleObject* o, Args& a) { return o->MakePath(a.buffer, 4, &a.dle, nullptr, 0, nullptr); }, 166, 187,
       status::kBadParameter},
      {[](FsDleObject* o, Args&) { return o->SizeofDleName(nullptr); }, 178, 200, 0},
      {[](FsDleObject* o, Args& a) { return o->GetDleName(&a.dle, nullptr, &a.u32, 0); }, 207, 249,
       status::kBadParameter},
  };
  LogCapture log;
  FsDleObject* legacy = nullptr;
  FsDleObject* gen = nullptr;
  new FS_DleLegacy(&kRecording, 7, &legacy);
  new FS_DleGen(7, &gen);
  // Throws away what the two constructors logged, so that each case below can count exactly its
  // own two lines.
  log.Take();
  for (const Case& c : cases) {
    Args a;
    // The table-driven object works over the recording table here, so a call that slipped past its
    // parameter check would show up in g_slot.
    g_slot = -1;
    EXPECT_EQ(c.call(gen, a), c.answer) << c.gen_line;
    EXPECT_EQ(c.call(legacy, a), c.answer) << c.legacy_line;
    EXPECT_EQ(g_slot, -1) << "a bad parameter must not reach the slot";
    auto lines = log.Take();
    // An ASSERT, because the next two checks index the vector. The generic object is called first,
    // which fixes the order of the lines.
    ASSERT_EQ(lines.size(), 2u) << c.gen_line;
    EXPECT_EQ(lines[0], "FS_DleGen: Bad Parameter at line number " + std::to_string(c.gen_line));
    EXPECT_EQ(lines[1], "FS_DleLegacy: Bad Parameter at line number " + std::to_string(c.legacy_line));
  }
  // SurrogateCalling checks only in the table-driven class.
  Args a;
  EXPECT_EQ(legacy->SurrogateCalling(&a.dle, nullptr), status::kBadParameter);
  EXPECT_EQ(log.Take(), std::vector<std::string>{"FS_DleLegacy: Bad Parameter at line number 226"});
  delete legacy;
  delete gen;
}

TEST(DleObjects, ConstructionWithoutResultOrTableStillWorks) {
  LogCapture log;
  // Neither a place for the result nor a table. The base class constructor runs first, so its
  // message comes before the one of the derived class. The object is still usable and answers as
  // if all its slots were empty.
  auto* obj = new FS_DleLegacy(nullptr, 9, nullptr);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "FS_DleGen: Invalid parameter at line number 67");
  EXPECT_EQ(lines[1], "FS_DleLegacy: Bad Parameter at line number 48");
  Args a;
  EXPECT_EQ(obj->InitFileSys(a.cfg), 0);
  EXPECT_EQ(obj->SurrogateCalling(&a.dle, a.cfg), status::kGeneralFailure);
  obj->DeInitFileSys();

  // Without a trace library the object stays unwrapped, and says so.
  FsDleObject* result = nullptr;
  // The agent number appears in hexadecimal without a prefix in the message: 0x1f becomes 1f. The
  // loader logs its own line first, then the constructor reports that there is no trace object.
  auto* plain = new FS_DleLegacy(&kRecording, 0x1f, &result);
  EXPECT_EQ(result, plain);
  lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[AgentID:1f] ... failed to load sarnith.dll.");
  EXPECT_EQ(lines[1], "FS_DleGen: Failure to create debug trace object at line number 76");
  delete plain;
}

TEST(DleObjects, FactoriesBuildOverTheEnginesTable) {
  LogCapture log;
  _FUNC_LIST* tables = nullptr;
  ASSERT_EQ(get_func_tabs(&tables), 0);
  constexpr uint32_t kCode = 17;
  // The engine's array is shared by the whole program, so the entry is saved here and put back at
  // the end. Leaving the recording table in place would change the behaviour of other tests that
  // use code 17.
  _FUNC_LIST saved = tables[kCode];
  tables[kCode] = kRecording;

  // Whether the factory has already fetched its tables depends on which tests ran before in this
  // process. The check after the failed allocation is therefore made only if they were absent at
  // the start; it shows that a failure does not fetch them.
  bool had = frame::testing::GrbFactoryHasTables();
  frame::testing::FailDleAllocations(true);
  EXPECT_EQ(SPSV2GRB_CreateDleObject(kCode), nullptr);
  frame::testing::FailDleAllocations(false);
  if (!had) {
    EXPECT_FALSE(frame::testing::GrbFactoryHasTables());
  }

  FsDleObject* sps2 = SPS2_CreateDleObject(kCode);
  FsDleObject* grb = SPSV2GRB_CreateDleObject(kCode);
  // The two factories differ in the class they build: the first gives an Sps2Dle, the second a
  // plain FS_DleLegacy. dynamic_cast works on the returned pointers directly because no trace
  // wrapper stands in front.
  ASSERT_NE(dynamic_cast<Sps2Dle*>(sps2), nullptr);
  ASSERT_NE(dynamic_cast<FS_DleLegacy*>(grb), nullptr);
  EXPECT_EQ(dynamic_cast<Sps2Dle*>(grb), nullptr);
  EXPECT_EQ(static_cast<FS_DleLegacy*>(grb)->table(), &tables[kCode]);  // the engine's copy
  Args a;
  g_slot = -1;
  EXPECT_EQ(sps2->FindDrives(&a.head, a.cfg), 1003);
  EXPECT_EQ(g_slot, 3);
  // A code outside the engine's array gives an object without a table.
  FsDleObject* outside = SPS2_CreateDleObject(kFsCodeCount);
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside->FindDLEByPath(a.cfg, u"p", &a.head, 48, &a.dle_out), 1);
  // The objects keep a pointer into the engine's array and call slot 5 on their way out, so they
  // have to be destroyed before the saved entry is restored.
  sps2->DeInitFileSys();
  grb->DeInitFileSys();
  outside->DeInitFileSys();
  tables[kCode] = saved;
}

TEST(DleObjects, TheTraceWrapperForwardsAndLogs) {
  // With a loadable trace library in this directory the constructor puts a wrapper in front of the
  // object and returns the wrapper through its result argument. Calls then go wrapper, object,
  // table. The directory is a process-wide setting and is reset at the end of the test.
  frame::testing::SetTraceLibraryDir(testsupport::LibDir() + "/trace");
  LogCapture log;
  FsDleObject* result = nullptr;
  auto* obj = new FS_DleLegacy(&kRecording, 0x15, &result);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, static_cast<FsDleObject*>(obj));  // the wrapper stands in its place
  // A successful load is silent, so the lines counted at the end come from the two calls alone.
  EXPECT_TRUE(log.Take().empty());
  Args a;
  g_slot = -1;
  EXPECT_EQ(result->Op85(a.p), 1085);
  EXPECT_EQ(g_slot, 85);
  result->DeInitFileSys();  // destroys the object and the wrapper
  EXPECT_EQ(g_slot, 5);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  // The message contains an address that changes from run to run, so only its beginning is
  // compared; rfind with position 0 tests for a prefix. The agent number 0x15 shows as 15.
  EXPECT_EQ(lines[0].rfind("[AgentID:15] Op85(0x", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "[AgentID:15] DeInitFileSys() = done");
  frame::testing::SetTraceLibraryDir("");
}

TEST(DleObjects, ATraceLibraryOfAnotherVersionIsNotUsed) {
  // A library is present but is refused. The object must then behave as if there were none: it is
  // returned itself and still answers from its table.
  frame::testing::SetTraceLibraryDir(testsupport::LibDir() + "/trace-v22");
  LogCapture log;
  FsDleObject* result = nullptr;
  auto* obj = new FS_DleLegacy(&kRecording, 0x15, &result);
  EXPECT_EQ(result, static_cast<FsDleObject*>(obj)) << "no wrapper";
  Args a;
  // Drops what construction logged, so the empty log after Op85 speaks only about the call.
  log.Take();
  EXPECT_EQ(result->Op85(a.p), 1085);
  EXPECT_TRUE(log.Take().empty()) << "the call is not traced";
  result->DeInitFileSys();
  frame::testing::SetTraceLibraryDir("");
}

// Takes the way a host would: load the plug-in, ask it for its table, then create the object
// through the table's first entry with the code that came back. It runs once without and once with
// a trace library, and the object has to work the same in both.
TEST(DleObjects, SlotZeroThroughTheHost) {
  for (TraceLibrary t : {TraceLibrary::kNone, TraceLibrary::kWorking}) {
    LogCapture log;
    // dir is declared before lib, so at the end of each round lib is destroyed first and the
    // directory after it.
    PluginDir dir(t);
    host::PluginLibrary lib;
    ASSERT_TRUE(lib.Load(dir.plugin_path())) << lib.error();
    _FUNC_LIST table{};
    uint32_t code = 0;
    int32_t result = 0;
    ASSERT_TRUE(lib.GetTable(0, 0x8000, &table, &code, &result));
    _FUNC_LIST* tables = nullptr;
    get_func_tabs(&tables);
    _FUNC_LIST saved = tables[code];
    // The object reads its table from the engine's array, so the recording table has to be in
    // place under the returned code before the object is created. It stays there until
    // DeInitFileSys has called slot 5.
    tables[code] = kRecording;
    FsDleObject* obj = table.CreateDleObject(code);
    ASSERT_NE(obj, nullptr);
    Args a;
    g_slot = -1;
    EXPECT_EQ(obj->InitFileSys(a.cfg), 1002);
    EXPECT_EQ(g_slot, 2);
    obj->DeInitFileSys();
    EXPECT_EQ(g_slot, 5);
    tables[code] = saved;
    // The log may hold other lines as well, so the loop looks for any line with this beginning. It
    // must be found exactly when the working trace library was supplied.
    bool traced_init = false;
    for (const std::string& l : log.Take()) traced_init |= l.rfind("[AgentID:15] InitFileSys(", 0) == 0;
    EXPECT_EQ(traced_init, t == TraceLibrary::kWorking);
  }
}

// ---------------------------------------------------------------------------
// Handle objects

// A handle on a table, and an object opened on it.
struct Handle {
  // The object's file record points back at the handle in the same Handle, so operations that
  // receive only the file can find the table. That also means a Handle must not be copied: the
  // copy's file would still refer to the first handle.
  explicit Handle(const _FUNC_LIST* table) {
    hand.table = table;
    file.hand = &hand;
  }
  FSYS_HAND_STRUCT hand{};
  _FILE_HAND_STRUCT file{};
};

using FshCall = std::function<int64_t(FsHandleObject*, Handle&, Args&)>;
// There is no answer field, since every handle operation in the list is expected to return 1000
// plus its slot.
struct FshCase {
  const char* op;
  int slot;
  FshCall call;
};

// Every handle operation 1 to 86 with arguments that pass its checks; the
// recording table answers 1000 + slot.
std::vector<FshCase> FshCases() {
  // GetInfoCode and ReleaseBlk return nothing, so their rows supply 1010 and 1014 themselves and
  // g_slot is their real check. SizeofOSInfo sets a file block type first, because block type 0 is
  // answered without asking the slot. The stream operations, Op102 and Op103 get the file record
  // and reach the table through its hand pointer.
  return {
      {"AttachToDLE", 15, [](FsHandleObject* o, Handle& h, Args& a) { return o->AttachToDLE(&h.hand, &a.dle, u"u", u"p"); }},
      {"DetachDLE", 16, [](FsHandleObject* o, Handle& h, Args& a) { return o->DetachDLE(&h.hand, a.p, &a.out); }},
      {"GetInfoCode", 10, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetInfoCode(&h.hand, 1, a.p), 1010; }},
      {"IsBlkComplete", 11, [](FsHandleObject* o, Handle& h, Args& a) { return o->IsBlkComplete(&h.hand, &a.block); }},
      {"CompleteBlk", 12, [](FsHandleObject* o, Handle& h, Args& a) { return o->CompleteBlk(&h.hand, &a.block, a.bytes, &a.u32, &a.header); }},
      {"DupBlk", 13, [](FsHandleObject* o, Handle& h, Args& a) { return o->DupBlk(&h.hand, &a.block, &a.block2); }},
      {"ReleaseBlk", 14, [](FsHandleObject* o, Handle& h, Args& a) { return o->ReleaseBlk(&h.hand, &a.block), 1014; }},
      {"ProcessDDB", 17, [](FsHandleObject* o, Handle& h, Args& a) { return o->ProcessDDB(&h.hand, &a.block); }},
      {"GetCurrentDDB", 18, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetCurrentDDB(&h.hand, &a.block); }},
      {"GetCurrentPath", 19, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetCurrentPath(&h.hand, a.buffer, &a.i16); }},
      {"ChangeDir", 20, [](FsHandleObject* o, Handle& h, Args&) { return o->ChangeDir(&h.hand, u"d", 4); }},
      {"UpperDir", 21, [](FsHandleObject* o, Handle& h, Args&) { return o->UpperDir(&h.hand); }},
      {"CreateObj", 22, [](FsHandleObject* o, Handle& h, Args& a) { return o->CreateObj(&h.hand, &a.block, a.p, 0); }},
      {"OpenObj", 23, [](FsHandleObject* o, Handle& h, Args& a) { return o->OpenObj(&h.hand, &a.file_out, &a.block, 0); }},
      {"SeekObj", 24, [](FsHandleObject* o, Handle& h, Args& a) { return o->SeekObj(&h.file, &a.u32); }},
      {"ReadObj", 25, [](FsHandleObject* o, Handle& h, Args& a) { return o->ReadObj(&h.file, a.bytes, &a.u32, &a.u32, &a.header); }},
      {"WriteObj", 26, [](FsHandleObject* o, Handle& h, Args& a) { return o->WriteObj(&h.file, a.bytes, &a.u32, &a.u32, &a.header); }},
      {"CloseObj", 27, [](FsHandleObject* o, Handle& h, Args& a) { return o->CloseObj(&h.file, &a.out, &a.out); }},
      {"Op28", 28, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op28(&h.hand, a.p); }},
      {"CheckHandleMode", 29, [](FsHandleObject* o, Handle& h, Args& a) { return o->CheckHandleMode(&h.hand, &a.block); }},
      {"FindFirstObj", 30, [](FsHandleObject* o, Handle& h, Args& a) { return o->FindFirstObj(&h.hand, &a.block, u"*", 0); }},
      {"FindNextObj", 31, [](FsHandleObject* o, Handle& h, Args& a) { return o->FindNextObj(&h.hand, &a.block); }},
      {"Op32", 32, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op32(&h.hand, a.p); }},
      {"Op66", 66, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op66(&h.hand, a.p, a.p, a.p); }},
      {"Op33", 33, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op33(&h.hand, a.p); }},
      {"Op34", 34, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op34(&h.hand, a.p, 0, 0); }},
      {"ModName", 35, [](FsHandleObject* o, Handle& h, Args& a) { return o->ModName(&h.hand, 0, &a.block, a.buffer, &a.i16); }},
      {"GetOSName", 36, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetOSName(&h.hand, &a.block, a.buffer, 0); }},
      {"GetCdateDBLK", 37, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetCdateDBLK(&h.hand, &a.block, &a.date); }},
      {"GetMdateDBLK", 38, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetMdateDBLK(&h.hand, &a.block, &a.date); }},
      {"ModBdateDBLK", 39, [](FsHandleObject* o, Handle& h, Args& a) { return o->ModBdateDBLK(&h.hand, 1, &a.block, &a.date); }},
      {"ModAdateDBLK", 40, [](FsHandleObject* o, Handle& h, Args& a) { return o->ModAdateDBLK(&h.hand, 1, &a.block, &a.date); }},
      {"GetDisplaySizeDBLK", 41, [](FsHandleObject* o, Handle& h, Args& a) { return static_cast<int64_t>(o->GetDisplaySizeDBLK(&h.hand, &a.block)); }},
      {"ModAttrib1DBLK", 42, [](FsHandleObject* o, Handle& h, Args& a) { return o->ModAttrib1DBLK(&h.hand, 0, &a.block, &a.u32); }},
      {"ModAttrib2DBLK", 43, [](FsHandleObject* o, Handle& h, Args& a) { return o->ModAttrib2DBLK(&h.hand, 0, &a.block, &a.u32); }},
      {"GetFileVerFDB", 44, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetFileVerFDB(&h.hand, &a.block, &a.u32); }},
      {"GetObjTypeDBLK", 45, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetObjTypeDBLK(&h.hand, &a.block, &a.type); }},
      {"SizeofName", 46, [](FsHandleObject* o, Handle& h, Args& a) { return o->SizeofName(&h.hand, &a.block, 0); }},
      {"SizeofOSName", 47, [](FsHandleObject* o, Handle& h, Args& a) { return o->SizeofOSName(&h.hand, &a.block, 0); }},
      {"SizeofOSInfo", 48, [](FsHandleObject* o, Handle& h, Args& a) { a.block.blkType = kBlkFile; return o->SizeofOSInfo(&h.hand, &a.block); }},
      {"GetOS_InfoDBLK", 49, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetOS_InfoDBLK(&h.hand, &a.block, a.bytes, &a.i16); }},
      {"GetActualSizeDBLK", 50, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetActualSizeDBLK(&h.hand, &a.block); }},
      {"Op51", 51, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op51(&h.hand, a.p); }},
      {"CreateFDB", 52, [](FsHandleObject* o, Handle& h, Args& a) { return o->CreateFDB(&h.hand, &a.data); }},
      {"CreateDDB", 53, [](FsHandleObject* o, Handle& h, Args& a) { return o->CreateDDB(&h.hand, &a.data); }},
      {"CreateDBLK", 54, [](FsHandleObject* o, Handle& h, Args& a) { return o->CreateDBLK(&h.hand, 9, &a.create); }},
      {"ChangeToDBLK", 55, [](FsHandleObject* o, Handle& h, Args& a) { return o->ChangeToDBLK(&h.hand, &a.block); }},
      {"SpecExcludeObj", 56, [](FsHandleObject* o, Handle& h, Args& a) { return o->SpecExcludeObj(&h.hand, &a.block, &a.block2, 0); }},
      {"FindClose", 57, [](FsHandleObject* o, Handle& h, Args& a) { return o->FindClose(&h.hand, &a.block); }},
      {"Op59", 59, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op59(&h.hand, a.p, a.p, 0, a.p); }},
      {"GetExtDataDBLK", 60, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetExtDataDBLK(&h.hand, &a.block, &a.out); }},
      {"SizeofExtData", 61, [](FsHandleObject* o, Handle& h, Args& a) { return o->SizeofExtData(&h.hand, &a.block); }},
      {"Op62", 62, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op62(&h.hand, &a.block, a.p); }},
      {"Op70", 70, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op70(&h.hand, a.p, 0); }},
      {"Op71", 71, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op71(&h.hand, a.p); }},
      {"Op72", 72, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op72(&h.hand, a.p, a.p, a.p, 0, a.p, 0); }},
      {"Op73", 73, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op73(&h.hand, 0, 0, a.p, a.p); }},
      {"Op74", 74, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op74(&h.hand, a.p, a.p); }},
      {"Op75", 75, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op75(&h.hand, a.p, a.p, a.p, a.p); }},
      {"Op76", 76, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op76(&h.hand, a.p); }},
      {"Op77", 77, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op77(&h.hand, a.p, a.p); }},
      {"Op80", 80, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op80(&h.hand, a.p, a.p); }},
      {"Op82", 82, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op82(&h.hand, a.p); }},
      {"Op83", 83, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op83(&h.hand, a.p, a.p, 0, a.p, a.p, 0); }},
      {"Op86", 86, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op86(&h.hand, a.p, a.p, &a.u16); }},
      {"Op87", 87, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op87(&h.hand, a.p); }},
      {"Op88", 88, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op88(&h.hand, a.p, a.p); }},
      {"Op89", 89, [](FsHandleObject* o, Handle& h, Args&) { return o->Op89(&h.hand, 0); }},
      {"GetExtendedErrorInfo", 90, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetExtendedErrorInfo(&h.hand, &a.action, &a.u32, &a.text); }},
      {"Op92", 92, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op92(&h.hand, a.p); }},
      {"GetVolb", 93, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetVolb(&h.hand, &a.block); }},
      {"Op94", 94, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op94(&h.hand, 0, 0, a.p); }},
      {"Op96", 96, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op96(&h.hand, a.p, a.p, 0, a.p); }},
      {"Op97", 97, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op97(&h.hand, a.p, a.p); }},
      {"Op98", 98, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op98(&h.hand, a.p, a.p); }},
      {"Op99", 99, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op99(&h.hand, a.p); }},
      {"Op100", 100, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op100(&h.hand, a.p, a.p); }},
      {"Op102", 102, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op102(&h.file, a.p, a.p, a.p, a.p, a.p, a.p); }},
      {"Op103", 103, [](FsHandleObject* o, Handle& h, Args&) { return o->Op103(&h.file, 0, 0); }},
      {"Op104", 104, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op104(&h.hand, 0, a.p, a.p); }},
      {"Op107", 107, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op107(&h.hand, a.p, 0, a.p, a.p); }},
      {"Op110", 110, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op110(&h.hand, a.p, 0, a.p, a.p); }},
      {"GetVirtualVolumeDetails", 111, [](FsHandleObject* o, Handle& h, Args& a) { return o->GetVirtualVolumeDetails(&h.hand, a.p, a.p, a.p); }},
      {"Op112", 112, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op112(&h.hand, a.p, 0, a.p); }},
      {"Op114", 114, [](FsHandleObject* o, Handle& h, Args& a) { return o->Op114(&h.hand, a.p, a.p, 0, 0, a.p, a.p, a.p, a.p); }},
  };
}

TEST(FshObjects, EachLegacyOperationReachesItsSlot) {
  LogCapture log;
  Handle h(&kRecording);
  // The constructor stores the object in the handle, so the pointer from new is not needed. From
  // then on the handle's slot is the way to reach the object and ReleaseFshObject the way to
  // destroy it.
  new FS_FshLegacy(&h.hand, u"TEST");
  FsHandleObject* obj = h.hand.handleObject;
  ASSERT_NE(obj, nullptr);
  std::vector<FshCase> cases = FshCases();
  EXPECT_EQ(cases.size(), 85u);  // all but Initialize and ReleaseFshObject
  for (const FshCase& c : cases) {
    Args a;
    // Reset for each case, as a leftover number could hide an operation that never reached the
    // table.
    g_slot = -1;
    EXPECT_EQ(c.call(obj, h, a), 1000 + c.slot) << c.op;
    EXPECT_EQ(g_slot, c.slot) << c.op;
  }
  // Initialize never consults slot 1.
  g_slot = -1;
  EXPECT_EQ(obj->Initialize(&h.hand), 0);
  EXPECT_EQ(g_slot, -1);
  // Releasing through the handle calls slot 67, clears the slot, destroys the object.
  EXPECT_EQ(obj->ReleaseFshObject(&h.hand), 1067);
  // The object is gone after the release, so a pointer left in the handle would dangle; obj itself
  // must not be used from here on either.
  EXPECT_EQ(h.hand.handleObject, nullptr);
}

TEST(FshObjects, NoOperationCallsThroughAnEmptySlot) {
  LogCapture log;
  static const _FUNC_LIST empty{};
  // The first table has no slots filled at all, the second is the browse handle's own table, where
  // only some are empty. The case list serves here as a list of calls; its slot numbers pick the
  // empty entries.
  for (const _FUNC_LIST* table : {&empty, &frame::kSps2GrbTable}) {
    Handle h(table);
    new FS_FshLegacy(&h.hand, u"TEST");
    FsHandleObject* obj = h.hand.handleObject;
    for (const FshCase& c : FshCases()) {
      // Filled slots of the browse table lead to real functions, which would work on the dummy
      // pointers in Args. They are skipped, so only the fallback code runs.
      if (fsops::SlotAddress(*table, c.slot)) continue;  // only empty slots here
      Args a;
      g_slot = -1;
      c.call(obj, h, a);  // must not crash
      EXPECT_EQ(g_slot, -1) << c.op;
    }
    obj->ReleaseFshObject(&h.hand);
  }
}

TEST(FshObjects, EmptySlotAnswers) {
  LogCapture log;
  static const _FUNC_LIST empty{};
  Handle h(&empty);
  new FS_FshLegacy(&h.hand, u"TEST");
  FsHandleObject* obj = h.hand.handleObject;
  Args a;
  EXPECT_EQ(obj->GetActualSizeDBLK(&h.hand, &a.block), 4184);
  EXPECT_EQ(obj->GetObjTypeDBLK(&h.hand, &a.block, &a.type), 0);
  EXPECT_EQ(a.type, 8u);
  // Set back to 0 so that the 8 from the call before cannot pass for the answer to the call with a
  // null handle.
  a.type = 0;
  EXPECT_EQ(obj->GetObjTypeDBLK(nullptr, &a.block, &a.type), 0);  // a null handle: the same answer
  EXPECT_EQ(a.type, 8u);
  EXPECT_EQ(obj->SizeofExtData(&h.hand, &a.block), 0);
  EXPECT_EQ(obj->ProcessDDB(&h.hand, &a.block), 1);
  // The fallback differs by operation: an enumeration-like answer here, kNotImplemented for
  // AttachToDLE, and 1 for ProcessDDB above. Callers can therefore not rely on one status for an
  // empty slot.
  EXPECT_EQ(obj->Op34(&h.hand, a.p, 0, 0), status::kNoMoreObjects);
  EXPECT_EQ(obj->AttachToDLE(&h.hand, &a.dle, nullptr, nullptr), status::kNotImplemented);
  EXPECT_EQ(obj->Op102(nullptr, a.p, a.p, a.p, a.p, a.p, a.p), status::kNotImplemented);
  // Preset to a nonzero value, as a.date, a.action and a.u32 are further down, so that a zero
  // afterwards shows the output was written and not merely left alone.
  a.u16 = 9;
  EXPECT_EQ(obj->Op86(&h.hand, a.p, a.p, &a.u16), 0);
  EXPECT_EQ(a.u16, 0);
  a.date.date_valid = 1;
  EXPECT_EQ(obj->ModBdateDBLK(&h.hand, 0, &a.block, &a.date), 0);  // a get request clears the date
  EXPECT_EQ(a.date.date_valid, 0);
  a.date.date_valid = 1;
  EXPECT_EQ(obj->ModAdateDBLK(&h.hand, 1, &a.block, &a.date), 0);  // a set request does not
  EXPECT_EQ(a.date.date_valid, 1);
  a.action = 5;
  a.u32 = 5;
  a.text = a.buffer;
  EXPECT_EQ(obj->GetExtendedErrorInfo(&h.hand, &a.action, &a.u32, &a.text), 0);
  EXPECT_EQ(a.action, 0);
  EXPECT_EQ(a.u32, 0u);
  EXPECT_EQ(a.text, nullptr);
  // Exclusion is decided before the slot, either block suffices.
  DBLK excluded{};
  // One excluded block is enough for the answer 3, and the other may even be null. The exclusion
  // test thus comes before the null check; a null second block beside one that is not excluded is
  // a bad parameter in the generic class.
  excluded.flagWord = kDblkFlagExcluded;
  EXPECT_EQ(obj->SpecExcludeObj(&h.hand, nullptr, &excluded, 0), 3);
  EXPECT_EQ(obj->SpecExcludeObj(&h.hand, &excluded, nullptr, 0), 3);
  EXPECT_EQ(obj->SizeofOSInfo(&h.hand, &a.block), 0);  // block type 0: not asked
  EXPECT_EQ(obj->FshOp90()[0], u'\0');
  obj->ReleaseFshObject(&h.hand);
  // None of the calls above counts as a caller's mistake, including those with a null handle or a
  // null block, so no such message may have been logged.
  for (const std::string& l : log.Take()) EXPECT_EQ(l.find("Bad Parameter"), std::string::npos) << l;
}

// CreateFDB and CreateDDB without their slots go through the object's own
// CreateDBLK, an override included.
class CountingFsh : public FS_FshLegacy {
 public:
  // The counter lives in the test and not in the object, so it can still be read after the object
  // has been destroyed.
  CountingFsh(FSYS_HAND_STRUCT* h, int* destroyed) : FS_FshLegacy(h, u"TEST"), destroyed_(destroyed) {}
  ~CountingFsh() override { ++*destroyed_; }
  // Ignores the table and the handle. The value 77 and the remembered type let a test see that a
  // call from the base class came through this override.
  uint16_t CreateDBLK(FSYS_HAND_STRUCT*, uint32_t type, _CREATE_DBLK*) override {
    last_type = type;
    return 77;
  }
  uint32_t last_type = 0;

 private:
  int* destroyed_;
};

TEST(FshObjects, CreateFdbAndDdbFallBackToCreateDblk) {
  LogCapture log;
  static const _FUNC_LIST empty{};
  Handle h(&empty);
  int destroyed = 0;
  auto* obj = new CountingFsh(&h.hand, &destroyed);
  Args a;
  // The table has no slot 52, so the base class turns the request into a CreateDBLK call with type
  // 9 for a file block and type 8 for a directory block. The answer 77 shows that the call is
  // virtual: a direct call to the base version would bypass the override.
  EXPECT_EQ(obj->CreateFDB(&h.hand, &a.data), 77);
  EXPECT_EQ(obj->last_type, 9u);
  EXPECT_EQ(obj->CreateDDB(&h.hand, &a.data), 77);
  EXPECT_EQ(obj->last_type, 8u);
  h.hand.handleObject->ReleaseFshObject(&h.hand);
  EXPECT_EQ(destroyed, 1);
}

TEST(FshObjects, AChainIsReleasedByOneRelease) {
  LogCapture log;
  static const _FUNC_LIST empty{};
  Handle h(&empty);
  int destroyed = 0;
  // Each new object takes the handle's slot and keeps the previous occupant as its next. After the
  // second constructor the order is second, first, end.
  auto* first = new CountingFsh(&h.hand, &destroyed);
  auto* second = new CountingFsh(&h.hand, &destroyed);
  EXPECT_EQ(h.hand.handleObject, second);
  EXPECT_EQ(second->next(), first);
  EXPECT_EQ(first->next(), nullptr);
  // The release is called on the front object only, yet the counter goes to 2: the whole chain is
  // destroyed. Slot 67 is empty here, so the answer is 0. Neither first nor second may be used
  // afterwards.
  EXPECT_EQ(h.hand.handleObject->ReleaseFshObject(&h.hand), 0);
  EXPECT_EQ(h.hand.handleObject, nullptr);
  EXPECT_EQ(destroyed, 2);
}

TEST(FshObjects, BadParametersAndUnimplementedLogTheirLineNumbers) {
  LogCapture log;
  Handle h(&kRecording);
  // Without a handle the object belongs to nobody, so the test has to release it itself at the
  // end, passing null.
  auto* gen = new FS_FshGen(nullptr, u"TEST");  // in no slot
  auto* legacy = new FS_FshLegacy(&h.hand, u"TEST");
  EXPECT_EQ(gen->next(), nullptr);
  log.Take();
  Args a;
  // The calls capture the local variables by reference and run inside this test only. CreateFDB
  // returns an unsigned 16-bit value, so its failure is expected as the positive number 0xFE49.
  // The two GetCurrentDDB rows show the order of checks: a null block is reported as a bad
  // parameter, a good one as an unimplemented function.
  struct Case {
    const char* expected;
    std::function<int64_t()> call;
    int64_t answer;
  } cases[] = {
      {"FS_FshGen: Bad Parameter at line number 533", [&] { return gen->GetObjTypeDBLK(&h.hand, &a.block, nullptr); },
       status::kBadParameter},
      {"FS_FshGen: Bad Parameter at line number 683", [&] { return gen->SpecExcludeObj(&h.hand, &a.block, nullptr, 0); }, 0},
      {"FS_FshGen: Bad Parameter at line number 798", [&] { return gen->Op86(&h.hand, a.p, a.p, nullptr); },
       status::kBadParameter},
      {"FS_FshGen: Bad Parameter at line number 832",
       [&] { return gen->GetExtendedErrorInfo(&h.hand, nullptr, &a.u32, &a.text); }, status::kBadParameter},
      {"FS_FshGen: Bad Parameter at line number 630", [&] { return gen->CreateFDB(&h.hand, nullptr); }, 0xFE49},
      {"FS_FshGen: Unimplemented function called at line number 255", [&] { return gen->ChangeDir(&h.hand, u"x", 2); },
       status::kNotImplemented},
      {"FS_FshGen: Unimplemented function called at line number 232", [&] { return gen->GetCurrentDDB(&h.hand, &a.block); },
       status::kNotImplemented},
      {"FS_FshGen: Bad Parameter at line number 229", [&] { return gen->GetCurrentDDB(&h.hand, nullptr); },
       status::kBadParameter},
      {"FS_FshLegacy: Bad Parameter at line number 565", [&] { return legacy->GetObjTypeDBLK(nullptr, nullptr, nullptr); },
       status::kBadParameter},
      {"FS_FshLegacy: Bad Parameter at line number 755", [&] { return legacy->SpecExcludeObj(nullptr, &a.block, &a.block, 0); }, 0},
      {"FS_FshLegacy: Bad Parameter at line number 1017", [&] { return legacy->GetVolb(&h.hand, nullptr); },
       status::kBadParameter},
      {"FS_FshLegacy: Bad Parameter at line number 415", [&] { return legacy->GetCdateDBLK(&h.hand, &a.block, nullptr); },
       status::kBadParameter},
      {"FS_FshLegacy: Bad Parameter at line number 688", [&] { return legacy->CreateFDB(nullptr, &a.data); }, 0xFE49},
      {"FS_FshLegacy: Bad Parameter at line number 983",
       [&] { return legacy->GetExtendedErrorInfo(&h.hand, &a.action, &a.u32, nullptr); }, status::kBadParameter},
  };
  for (const Case& c : cases) {
    g_slot = -1;
    EXPECT_EQ(c.call(), c.answer) << c.expected;
    EXPECT_EQ(g_slot, -1) << c.expected;
    // Comparing the whole vector demands exactly one message per call, so a bad parameter must not
    // also be reported as unimplemented or logged by both classes.
    EXPECT_EQ(log.Take(), std::vector<std::string>{c.expected});
  }
  // Op28's null pointer is refused without a message.
  EXPECT_EQ(legacy->Op28(&h.hand, nullptr), status::kBadParameter);
  EXPECT_TRUE(log.Take().empty());
  gen->ReleaseFshObject(nullptr);
  legacy->ReleaseFshObject(&h.hand);
}

TEST(FshObjects, TheGenericClassAnswersOfItsOwn) {
  LogCapture log;
  Handle h(&kRecording);
  // The handle passed to the calls carries the recording table, but the generic class does not
  // look at it. That is what the g_slot check in the loop establishes.
  auto* gen = new FS_FshGen(nullptr, u"TEST");  // in no slot
  Args a;
  DBLK excluded{};
  excluded.flagWord = kDblkFlagExcluded;
  // Starts from 0; the object-type case writes 8 into it, which is checked after the loop because
  // the case itself returns only the status.
  a.type = 0;
  struct Case {
    const char* what;
    std::function<int64_t()> call;
    int64_t answer;
  } cases[] = {
      {"Op74", [&] { return gen->Op74(&h.hand, a.p, a.p); }, 1},
      {"an excluded first block", [&] { return gen->SpecExcludeObj(&h.hand, &excluded, &a.block, 0); }, 3},
      {"an excluded second block", [&] { return gen->SpecExcludeObj(&h.hand, &a.block, &excluded, 0); }, 3},
      {"the object type", [&] { return gen->GetObjTypeDBLK(&h.hand, &a.block, &a.type); }, 0},
      {"Op75", [&] { return gen->Op75(&h.hand, a.p, a.p, a.p, a.p); }, status::kNoMoreObjects},
  };
  for (const Case& c : cases) {
    g_slot = -1;
    EXPECT_EQ(c.call(), c.answer) << c.what;
    EXPECT_EQ(g_slot, -1) << c.what << ": no slot is called";
  }
  EXPECT_EQ(a.type, 8u);
  gen->ReleaseFshObject(nullptr);
}

TEST(FshObjects, ConstructionLogsAndTheDatesAreCleared) {
  LogCapture log;
  static const _FUNC_LIST empty{};
  Handle h(&empty);
  // Given a real handle, the generic class registers itself just as the table-driven one does. The
  // only message is the one about the trace object, in contrast to the object without a handle
  // below, which logs a bad parameter instead.
  new FS_FshGen(&h.hand, u"TEST");
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);  // no trace library beside this program
  EXPECT_EQ(lines[0], "FS_FshGen: Failure to create debug trace object at line number 84");
  FsHandleObject* obj = h.hand.handleObject;
  Args a;
  a.date.date_valid = 1;
  // The generic class has no date to offer, so it marks the output as not valid; the flag was set
  // to 1 beforehand to make this visible.
  obj->GetCdateDBLK(&h.hand, &a.block, &a.date);
  EXPECT_EQ(a.date.date_valid, 0);
  obj->ReleaseFshObject(&h.hand);
  auto* loose = new FS_FshGen(nullptr, u"TEST");  // logged, in no slot, not traced
  lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "FS_FshGen: Bad Parameter at line number 67");
  loose->ReleaseFshObject(nullptr);
}

TEST(FshObjects, BrowseHandleObject) {
  LogCapture log;
  Handle h(&frame::kSps2GrbTable);
  // Without a handle there is nowhere to put the object, so creation is refused.
  EXPECT_EQ(SPSV2GRB_CreateFshObject(nullptr), status::kBadParameter);

  int destroyed = 0;
  auto* old = new CountingFsh(&h.hand, &destroyed);
  frame::testing::FailFshAllocations(true);
  // A failed allocation gives the same status as a null handle and must leave the handle as it
  // was, with the earlier object still in its slot.
  EXPECT_EQ(SPSV2GRB_CreateFshObject(&h.hand), status::kBadParameter);
  frame::testing::FailFshAllocations(false);
  EXPECT_EQ(h.hand.handleObject, old);

  EXPECT_EQ(SPSV2GRB_CreateFshObject(&h.hand), 0);
  auto* grb = dynamic_cast<Sps2GrbFsh*>(h.hand.handleObject);
  ASSERT_NE(grb, nullptr);
  // The new object is put in front of the one already there, which stays reachable through next.
  EXPECT_EQ(grb->next(), old);

  // The catalog text of a handle without an open item: empty.
  char xml[4] = {'x', 'x', 'x', 'x'};
  uint32_t size = 0;
  // Even an empty text needs room for its terminator, so a buffer size of 0 is too small. With 4
  // bytes the call succeeds, writes the terminator and reports a size of 0, which does not count
  // the terminator.
  EXPECT_EQ(grb->GetCatalogXml(&h.file, xml, &size), status::kBufferTooSmall);
  EXPECT_EQ(size, 0u);
  size = sizeof xml;
  EXPECT_EQ(grb->GetCatalogXml(&h.file, xml, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(xml[0], '\0');

  // Releases the browse object together with the older one behind it. The counter reaches only 1
  // because Sps2GrbFsh is not a counting class.
  EXPECT_EQ(h.hand.handleObject->ReleaseFshObject(&h.hand), 0);
  EXPECT_EQ(h.hand.handleObject, nullptr);
  EXPECT_EQ(destroyed, 1);
}

TEST(FshObjects, TheTraceWrapperTakesTheSlotAndForwards) {
  frame::testing::SetTraceLibraryDir(testsupport::LibDir() + "/trace");
  LogCapture log;
  Handle h(&kRecording);
  int destroyed = 0;
  // The constructor puts a wrapper into the handle's slot, so inner is not what callers of the
  // handle reach. Calls go from the wrapper to inner and from there to the table.
  auto* inner = new CountingFsh(&h.hand, &destroyed);
  ASSERT_NE(h.hand.handleObject, nullptr);
  EXPECT_NE(h.hand.handleObject, static_cast<FsHandleObject*>(inner));  // the wrapper is in front
  Args a;
  g_slot = -1;
  // The answer 1076 and slot 76 show that the wrapper passes both the call and its result through
  // unchanged.
  EXPECT_EQ(h.hand.handleObject->Op76(&h.hand, a.p), 1076);
  EXPECT_EQ(g_slot, 76);
  // The release goes through the wrapper as well: it calls slot 67, empties the handle's slot and
  // destroys the inner object.
  EXPECT_EQ(h.hand.handleObject->ReleaseFshObject(&h.hand), 1067);
  EXPECT_EQ(h.hand.handleObject, nullptr);
  EXPECT_EQ(destroyed, 1);
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[TEST] Op76(0x", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("[TEST] ReleaseFshObject(0x", 0), 0u) << lines[1];

  // SPS2GRB's slot 1 initialises through the wrapper.
  Handle g(&frame::kSps2GrbTable);
  // The logged Initialize shows that the wrapper is already in the slot when the new object is
  // initialised. Had the object been initialised directly, there would be no line to find.
  EXPECT_EQ(SPSV2GRB_CreateFshObject(&g.hand), 0);
  lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[SPS2GRB] Initialize(0x", 0), 0u) << lines[0];
  g.hand.handleObject->ReleaseFshObject(&g.hand);

  // A library of another version is refused with the type name.
  frame::testing::SetTraceLibraryDir(testsupport::LibDir() + "/trace-v22");
  // Discards the line logged by the release just before, so that the first line taken next is the
  // refusal. The handle g can be used again because the release left its slot empty.
  log.Take();
  EXPECT_EQ(SPSV2GRB_CreateFshObject(&g.hand), 0);
  EXPECT_NE(dynamic_cast<Sps2GrbFsh*>(g.hand.handleObject), nullptr);  // unwrapped
  lines = log.Take();
  // At least one line, as other messages may follow the refusal; only the first is compared.
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[SPS2GRB] ... Invalid trace dll version.");
  g.hand.handleObject->ReleaseFshObject(&g.hand);
  frame::testing::SetTraceLibraryDir("");
}

// The position of a virtual method in its class's method table (the Itanium
// C++ ABI stores 1 + the byte offset in a pointer to a virtual member).
template <typename F>
size_t VIndex(F f) {
  // The ABI represents a member function pointer as two words, the function part and the
  // adjustment of this. The assertion stops the build on platforms with another layout, where the
  // calculation below would make no sense.
  static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
  uintptr_t words[2];
  // A member function pointer cannot be cast to an integer, so its bytes are copied.
  std::memcpy(words, &f, sizeof words);
  // For the virtual method at byte offset 40 the first word is 41, and (41 - 1) / 8 gives position
  // 5. This is valid only for virtual methods; for others the word is a code address. ABIs that
  // keep the virtual flag in the second word, as on ARM, would need another formula.
  return (words[0] - 1) / sizeof(void*);
}

// The field order matches the rows below, which are written as expected position, computed
// position, name.
struct Position {
  size_t expected;
  size_t actual;
  const char* name;
};

void ExpectPositions(const char* what, const std::vector<Position>& positions) {
  // EXPECT and not ASSERT, so one run lists every method that has moved. A method inserted in the
  // middle shows as a failure for each one behind it.
  for (const Position& p : positions) EXPECT_EQ(p.actual, p.expected) << what << "::" << p.name;
}

// The method orders the engine's trace library and forwarding code rely on,
// written out here rather than taken from the lists that declare them.
TEST(InterfaceOrder, HandleObjectMethods) {
  // Code compiled against this interface calls by position, so moving a method makes existing
  // callers reach the wrong one without any error. Positions are not slot numbers: Op76 stands at
  // 61 and ReleaseFshObject, slot 67, at 3. Op66 sits between Op32 and Op33.
  ExpectPositions("FsHandleObject", {
      {0, VIndex(&FsHandleObject::Initialize), "Initialize"},
      {1, VIndex(&FsHandleObject::AttachToDLE), "AttachToDLE"},
      {2, VIndex(&FsHandleObject::DetachDLE), "DetachDLE"},
      {3, VIndex(&FsHandleObject::ReleaseFshObject), "ReleaseFshObject"},
      {4, VIndex(&FsHandleObject::GetInfoCode), "GetInfoCode"},
      {5, VIndex(&FsHandleObject::IsBlkComplete), "IsBlkComplete"},
      {6, VIndex(&FsHandleObject::CompleteBlk), "CompleteBlk"},
      {7, VIndex(&FsHandleObject::DupBlk), "DupBlk"},
      {8, VIndex(&FsHandleObject::ReleaseBlk), "ReleaseBlk"},
      {9, VIndex(&FsHandleObject::ProcessDDB), "ProcessDDB"},
      {10, VIndex(&FsHandleObject::GetCurrentDDB), "GetCurrentDDB"},
      {11, VIndex(&FsHandleObject::GetCurrentPath), "GetCurrentPath"},
      {12, VIndex(&FsHandleObject::ChangeDir), "ChangeDir"},
      {13, VIndex(&FsHandleObject::UpperDir), "UpperDir"},
      {14, VIndex(&FsHandleObject::CreateObj), "CreateObj"},
      {15, VIndex(&FsHandleObject::OpenObj), "OpenObj"},
      {16, VIndex(&FsHandleObject::SeekObj), "SeekObj"},
      {17, VIndex(&FsHandleObject::ReadObj), "ReadObj"},
      {18, VIndex(&FsHandleObject::WriteObj), "WriteObj"},
      {19, VIndex(&FsHandleObject::CloseObj), "CloseObj"},
      {20, VIndex(&FsHandleObject::Op28), "Op28"},
      {21, VIndex(&FsHandleObject::CheckHandleMode), "CheckHandleMode"},
      {22, VIndex(&FsHandleObject::FindFirstObj), "FindFirstObj"},
      {23, VIndex(&FsHandleObject::FindNextObj), "FindNextObj"},
      {24, VIndex(&FsHandleObject::Op32), "Op32"},
      {25, VIndex(&FsHandleObject::Op66), "Op66"},
      {26, VIndex(&FsHandleObject::Op33), "Op33"},
      {27, VIndex(&FsHandleObject::Op34), "Op34"},
      {28, VIndex(&FsHandleObject::ModName), "ModName"},
      {29, VIndex(&FsHandleObject::GetOSName), "GetOSName"},
      {30, VIndex(&FsHandleObject::GetCdateDBLK), "GetCdateDBLK"},
      {31, VIndex(&FsHandleObject::GetMdateDBLK), "GetMdateDBLK"},
      {32, VIndex(&FsHandleObject::ModBdateDBLK), "ModBdateDBLK"},
      {33, VIndex(&FsHandleObject::ModAdateDBLK), "ModAdateDBLK"},
      {34, VIndex(&FsHandleObject::GetDisplaySizeDBLK), "GetDisplaySizeDBLK"},
      {35, VIndex(&FsHandleObject::ModAttrib1DBLK), "ModAttrib1DBLK"},
      {36, VIndex(&FsHandleObject::ModAttrib2DBLK), "ModAttrib2DBLK"},
      {37, VIndex(&FsHandleObject::GetFileVerFDB), "GetFileVerFDB"},
      {38, VIndex(&FsHandleObject::GetObjTypeDBLK), "GetObjTypeDBLK"},
      {39, VIndex(&FsHandleObject::SizeofName), "SizeofName"},
      {40, VIndex(&FsHandleObject::SizeofOSName), "SizeofOSName"},
      {41, VIndex(&FsHandleObject::SizeofOSInfo), "SizeofOSInfo"},
      {42, VIndex(&FsHandleObject::GetOS_InfoDBLK), "GetOS_InfoDBLK"},
      {43, VIndex(&FsHandleObject::GetActualSizeDBLK), "GetActualSizeDBLK"},
      {44, VIndex(&FsHandleObject::Op51), "Op51"},
      {45, VIndex(&FsHandleObject::CreateFDB), "CreateFDB"},
      {46, VIndex(&FsHandleObject::CreateDDB), "CreateDDB"},
      {47, VIndex(&FsHandleObject::CreateDBLK), "CreateDBLK"},
      {48, VIndex(&FsHandleObject::ChangeToDBLK), "ChangeToDBLK"},
      {49, VIndex(&FsHandleObject::SpecExcludeObj), "SpecExcludeObj"},
      {50, VIndex(&FsHandleObject::FindClose), "FindClose"},
      {51, VIndex(&FsHandleObject::Op59), "Op59"},
      {52, VIndex(&FsHandleObject::GetExtDataDBLK), "GetExtDataDBLK"},
      {53, VIndex(&FsHandleObject::SizeofExtData), "SizeofExtData"},
      {54, VIndex(&FsHandleObject::Op62), "Op62"},
      {55, VIndex(&FsHandleObject::Op70), "Op70"},
      {56, VIndex(&FsHandleObject::Op71), "Op71"},
      {57, VIndex(&FsHandleObject::Op72), "Op72"},
      {58, VIndex(&FsHandleObject::Op73), "Op73"},
      {59, VIndex(&FsHandleObject::Op74), "Op74"},
      {60, VIndex(&FsHandleObject::Op75), "Op75"},
      {61, VIndex(&FsHandleObject::Op76), "Op76"},
      {62, VIndex(&FsHandleObject::Op77), "Op77"},
      {63, VIndex(&FsHandleObject::Op80), "Op80"},
      {64, VIndex(&FsHandleObject::Op82), "Op82"},
      {65, VIndex(&FsHandleObject::Op83), "Op83"},
      {66, VIndex(&FsHandleObject::Op86), "Op86"},
      {67, VIndex(&FsHandleObject::Op87), "Op87"},
      {68, VIndex(&FsHandleObject::Op88), "Op88"},
      {69, VIndex(&FsHandleObject::Op89), "Op89"},
      {70, VIndex(&FsHandleObject::GetExtendedErrorInfo), "GetExtendedErrorInfo"},
      {71, VIndex(&FsHandleObject::Op92), "Op92"},
      {72, VIndex(&FsHandleObject::GetVolb), "GetVolb"},
      {73, VIndex(&FsHandleObject::Op94), "Op94"},
      {74, VIndex(&FsHandleObject::Op96), "Op96"},
      {75, VIndex(&FsHandleObject::Op97), "Op97"},
      {76, VIndex(&FsHandleObject::Op98), "Op98"},
      {77, VIndex(&FsHandleObject::Op99), "Op99"},
      {78, VIndex(&FsHandleObject::Op100), "Op100"},
      {79, VIndex(&FsHandleObject::Op102), "Op102"},
      {80, VIndex(&FsHandleObject::Op103), "Op103"},
      {81, VIndex(&FsHandleObject::Op104), "Op104"},
      {82, VIndex(&FsHandleObject::Op107), "Op107"},
      {83, VIndex(&FsHandleObject::Op110), "Op110"},
      {84, VIndex(&FsHandleObject::GetVirtualVolumeDetails), "GetVirtualVolumeDetails"},
      {85, VIndex(&FsHandleObject::Op112), "Op112"},
      {86, VIndex(&FsHandleObject::Op114), "Op114"},
      {87, VIndex(&FsHandleObject::GetCatalogXml), "GetCatalogXml"},
      {88, VIndex(&FsHandleObject::FshOp88), "FshOp88"},
      {89, VIndex(&FsHandleObject::FshOp89), "FshOp89"},
      {90, VIndex(&FsHandleObject::FshOp90), "FshOp90"},
      {91, VIndex(&FsHandleObject::FshOp91), "FshOp91"},
      {92, VIndex(&FsHandleObject::FshOp92), "FshOp92"},
  });
}

TEST(InterfaceOrder, DleObjectMethods) {
  // The same rule for the DLE interface: 21 positions, from 0 to 20, again unrelated to the slot
  // numbers. InitFileSys is slot 2 but position 0, and DeInitFileSys is slot 5 but position 1. A
  // new method can only go at the end if these positions are to hold.
  ExpectPositions("FsDleObject", {
      {0, VIndex(&FsDleObject::InitFileSys), "InitFileSys"},
      {1, VIndex(&FsDleObject::DeInitFileSys), "DeInitFileSys"},
      {2, VIndex(&FsDleObject::FindDrives), "FindDrives"},
      {3, VIndex(&FsDleObject::RemoveDLE), "RemoveDLE"},
      {4, VIndex(&FsDleObject::DeviceDispName), "DeviceDispName"},
      {5, VIndex(&FsDleObject::GetVolName), "GetVolName"},
      {6, VIndex(&FsDleObject::SizeofVolName), "SizeofVolName"},
      {7, VIndex(&FsDleObject::MakePath), "MakePath"},
      {8, VIndex(&FsDleObject::SizeofDleName), "SizeofDleName"},
      {9, VIndex(&FsDleObject::FindDLEByPath), "FindDLEByPath"},
      {10, VIndex(&FsDleObject::SurrogateCalling), "SurrogateCalling"},
      {11, VIndex(&FsDleObject::GetDleName), "GetDleName"},
      {12, VIndex(&FsDleObject::Op78), "Op78"},
      {13, VIndex(&FsDleObject::Op84), "Op84"},
      {14, VIndex(&FsDleObject::Op85), "Op85"},
      {15, VIndex(&FsDleObject::ResolveDeviceName), "ResolveDeviceName"},
      {16, VIndex(&FsDleObject::Op105), "Op105"},
      {17, VIndex(&FsDleObject::Op108), "Op108"},
      {18, VIndex(&FsDleObject::Op109), "Op109"},
      {19, VIndex(&FsDleObject::Op113), "Op113"},
      {20, VIndex(&FsDleObject::GetDleProperties), "GetDleProperties"},
  });
}

TEST(InterfaceOrder, TraceAdapterPositions) {
  // Positions 0 to 85 hold the same methods in the same places as FsHandleObject, so both lists
  // have to change together. The next row is 94: positions 86 to 93 are not checked here. The last
  // eight rows cover operations that FsHandleObject does not list, and they are not in slot order,
  // since Op91 comes last.
  ExpectPositions("LegacyTracePrimary", {
      {0, VIndex(&trace::LegacyTracePrimary::Initialize), "Initialize"},
      {1, VIndex(&trace::LegacyTracePrimary::AttachToDLE), "AttachToDLE"},
      {2, VIndex(&trace::LegacyTracePrimary::DetachDLE), "DetachDLE"},
      {3, VIndex(&trace::LegacyTracePrimary::ReleaseFshObject), "ReleaseFshObject"},
      {4, VIndex(&trace::LegacyTracePrimary::GetInfoCode), "GetInfoCode"},
      {5, VIndex(&trace::LegacyTracePrimary::IsBlkComplete), "IsBlkComplete"},
      {6, VIndex(&trace::LegacyTracePrimary::CompleteBlk), "CompleteBlk"},
      {7, VIndex(&trace::LegacyTracePrimary::DupBlk), "DupBlk"},
      {8, VIndex(&trace::LegacyTracePrimary::ReleaseBlk), "ReleaseBlk"},
      {9, VIndex(&trace::LegacyTracePrimary::ProcessDDB), "ProcessDDB"},
      {10, VIndex(&trace::LegacyTracePrimary::GetCurrentDDB), "GetCurrentDDB"},
      {11, VIndex(&trace::LegacyTracePrimary::GetCurrentPath), "GetCurrentPath"},
      {12, VIndex(&trace::LegacyTracePrimary::ChangeDir), "ChangeDir"},
      {13, VIndex(&trace::LegacyTracePrimary::UpperDir), "UpperDir"},
      {14, VIndex(&trace::LegacyTracePrimary::CreateObj), "CreateObj"},
      {15, VIndex(&trace::LegacyTracePrimary::OpenObj), "OpenObj"},
      {16, VIndex(&trace::LegacyTracePrimary::SeekObj), "SeekObj"},
      {17, VIndex(&trace::LegacyTracePrimary::ReadObj), "ReadObj"},
      {18, VIndex(&trace::LegacyTracePrimary::WriteObj), "WriteObj"},
      {19, VIndex(&trace::LegacyTracePrimary::CloseObj), "CloseObj"},
      {20, VIndex(&trace::LegacyTracePrimary::Op28), "Op28"},
      {21, VIndex(&trace::LegacyTracePrimary::CheckHandleMode), "CheckHandleMode"},
      {22, VIndex(&trace::LegacyTracePrimary::FindFirstObj), "FindFirstObj"},
      {23, VIndex(&trace::LegacyTracePrimary::FindNextObj), "FindNextObj"},
      {24, VIndex(&trace::LegacyTracePrimary::Op32), "Op32"},
      {25, VIndex(&trace::LegacyTracePrimary::Op66), "Op66"},
      {26, VIndex(&trace::LegacyTracePrimary::Op33), "Op33"},
      {27, VIndex(&trace::LegacyTracePrimary::Op34), "Op34"},
      {28, VIndex(&trace::LegacyTracePrimary::ModName), "ModName"},
      {29, VIndex(&trace::LegacyTracePrimary::GetOSName), "GetOSName"},
      {30, VIndex(&trace::LegacyTracePrimary::GetCdateDBLK), "GetCdateDBLK"},
      {31, VIndex(&trace::LegacyTracePrimary::GetMdateDBLK), "GetMdateDBLK"},
      {32, VIndex(&trace::LegacyTracePrimary::ModBdateDBLK), "ModBdateDBLK"},
      {33, VIndex(&trace::LegacyTracePrimary::ModAdateDBLK), "ModAdateDBLK"},
      {34, VIndex(&trace::LegacyTracePrimary::GetDisplaySizeDBLK), "GetDisplaySizeDBLK"},
      {35, VIndex(&trace::LegacyTracePrimary::ModAttrib1DBLK), "ModAttrib1DBLK"},
      {36, VIndex(&trace::LegacyTracePrimary::ModAttrib2DBLK), "ModAttrib2DBLK"},
      {37, VIndex(&trace::LegacyTracePrimary::GetFileVerFDB), "GetFileVerFDB"},
      {38, VIndex(&trace::LegacyTracePrimary::GetObjTypeDBLK), "GetObjTypeDBLK"},
      {39, VIndex(&trace::LegacyTracePrimary::SizeofName), "SizeofName"},
      {40, VIndex(&trace::LegacyTracePrimary::SizeofOSName), "SizeofOSName"},
      {41, VIndex(&trace::LegacyTracePrimary::SizeofOSInfo), "SizeofOSInfo"},
      {42, VIndex(&trace::LegacyTracePrimary::GetOS_InfoDBLK), "GetOS_InfoDBLK"},
      {43, VIndex(&trace::LegacyTracePrimary::GetActualSizeDBLK), "GetActualSizeDBLK"},
      {44, VIndex(&trace::LegacyTracePrimary::Op51), "Op51"},
      {45, VIndex(&trace::LegacyTracePrimary::CreateFDB), "CreateFDB"},
      {46, VIndex(&trace::LegacyTracePrimary::CreateDDB), "CreateDDB"},
      {47, VIndex(&trace::LegacyTracePrimary::CreateDBLK), "CreateDBLK"},
      {48, VIndex(&trace::LegacyTracePrimary::ChangeToDBLK), "ChangeToDBLK"},
      {49, VIndex(&trace::LegacyTracePrimary::SpecExcludeObj), "SpecExcludeObj"},
      {50, VIndex(&trace::LegacyTracePrimary::FindClose), "FindClose"},
      {51, VIndex(&trace::LegacyTracePrimary::Op59), "Op59"},
      {52, VIndex(&trace::LegacyTracePrimary::GetExtDataDBLK), "GetExtDataDBLK"},
      {53, VIndex(&trace::LegacyTracePrimary::SizeofExtData), "SizeofExtData"},
      {54, VIndex(&trace::LegacyTracePrimary::Op62), "Op62"},
      {55, VIndex(&trace::LegacyTracePrimary::Op70), "Op70"},
      {56, VIndex(&trace::LegacyTracePrimary::Op71), "Op71"},
      {57, VIndex(&trace::LegacyTracePrimary::Op72), "Op72"},
      {58, VIndex(&trace::LegacyTracePrimary::Op73), "Op73"},
      {59, VIndex(&trace::LegacyTracePrimary::Op74), "Op74"},
      {60, VIndex(&trace::LegacyTracePrimary::Op75), "Op75"},
      {61, VIndex(&trace::LegacyTracePrimary::Op76), "Op76"},
      {62, VIndex(&trace::LegacyTracePrimary::Op77), "Op77"},
      {63, VIndex(&trace::LegacyTracePrimary::Op80), "Op80"},
      {64, VIndex(&trace::LegacyTracePrimary::Op82), "Op82"},
      {65, VIndex(&trace::LegacyTracePrimary::Op83), "Op83"},
      {66, VIndex(&trace::LegacyTracePrimary::Op86), "Op86"},
      {67, VIndex(&trace::LegacyTracePrimary::Op87), "Op87"},
      {68, VIndex(&trace::LegacyTracePrimary::Op88), "Op88"},
      {69, VIndex(&trace::LegacyTracePrimary::Op89), "Op89"},
      {70, VIndex(&trace::LegacyTracePrimary::GetExtendedErrorInfo), "GetExtendedErrorInfo"},
      {71, VIndex(&trace::LegacyTracePrimary::Op92), "Op92"},
      {72, VIndex(&trace::LegacyTracePrimary::GetVolb), "GetVolb"},
      {73, VIndex(&trace::LegacyTracePrimary::Op94), "Op94"},
      {74, VIndex(&trace::LegacyTracePrimary::Op96), "Op96"},
      {75, VIndex(&trace::LegacyTracePrimary::Op97), "Op97"},
      {76, VIndex(&trace::LegacyTracePrimary::Op98), "Op98"},
      {77, VIndex(&trace::LegacyTracePrimary::Op99), "Op99"},
      {78, VIndex(&trace::LegacyTracePrimary::Op100), "Op100"},
      {79, VIndex(&trace::LegacyTracePrimary::Op102), "Op102"},
      {80, VIndex(&trace::LegacyTracePrimary::Op103), "Op103"},
      {81, VIndex(&trace::LegacyTracePrimary::Op104), "Op104"},
      {82, VIndex(&trace::LegacyTracePrimary::Op107), "Op107"},
      {83, VIndex(&trace::LegacyTracePrimary::Op110), "Op110"},
      {84, VIndex(&trace::LegacyTracePrimary::GetVirtualVolumeDetails), "GetVirtualVolumeDetails"},
      {85, VIndex(&trace::LegacyTracePrimary::Op112), "Op112"},
      {94, VIndex(&trace::LegacyTracePrimary::CreateDleObject), "CreateDleObject"},
      {95, VIndex(&trace::LegacyTracePrimary::Op64), "Op64"},
      {96, VIndex(&trace::LegacyTracePrimary::Op65), "Op65"},
      {97, VIndex(&trace::LegacyTracePrimary::Op79), "Op79"},
      {98, VIndex(&trace::LegacyTracePrimary::Op81), "Op81"},
      {99, VIndex(&trace::LegacyTracePrimary::Op95), "Op95"},
      {100, VIndex(&trace::LegacyTracePrimary::Op106), "Op106"},
      {101, VIndex(&trace::LegacyTracePrimary::Op91), "Op91"},
  });
  // Positions 0 to 18 agree with FsDleObject, from InitFileSys to Op109. The two methods that
  // follow there, Op113 and GetDleProperties, have no row in this list, so it says nothing about
  // them.
  ExpectPositions("LegacyTraceSecondary", {
      {0, VIndex(&trace::LegacyTraceSecondary::InitFileSys), "InitFileSys"},
      {1, VIndex(&trace::LegacyTraceSecondary::DeInitFileSys), "DeInitFileSys"},
      {2, VIndex(&trace::LegacyTraceSecondary::FindDrives), "FindDrives"},
      {3, VIndex(&trace::LegacyTraceSecondary::RemoveDLE), "RemoveDLE"},
      {4, VIndex(&trace::LegacyTraceSecondary::DeviceDispName), "DeviceDispName"},
      {5, VIndex(&trace::LegacyTraceSecondary::GetVolName), "GetVolName"},
      {6, VIndex(&trace::LegacyTraceSecondary::SizeofVolName), "SizeofVolName"},
      {7, VIndex(&trace::LegacyTraceSecondary::MakePath), "MakePath"},
      {8, VIndex(&trace::LegacyTraceSecondary::SizeofDleName), "SizeofDleName"},
      {9, VIndex(&trace::LegacyTraceSecondary::FindDLEByPath), "FindDLEByPath"},
      {10, VIndex(&trace::LegacyTraceSecondary::SurrogateCalling), "SurrogateCalling"},
      {11, VIndex(&trace::LegacyTraceSecondary::GetDleName), "GetDleName"},
      {12, VIndex(&trace::LegacyTraceSecondary::Op78), "Op78"},
      {13, VIndex(&trace::LegacyTraceSecondary::Op84), "Op84"},
      {14, VIndex(&trace::LegacyTraceSecondary::Op85), "Op85"},
      {15, VIndex(&trace::LegacyTraceSecondary::ResolveDeviceName), "ResolveDeviceName"},
      {16, VIndex(&trace::LegacyTraceSecondary::Op105), "Op105"},
      {17, VIndex(&trace::LegacyTraceSecondary::Op108), "Op108"},
      {18, VIndex(&trace::LegacyTraceSecondary::Op109), "Op109"},
  });
}

}  // namespace
