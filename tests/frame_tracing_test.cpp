// Call tracing: the traced tables, their thunks, the loader of the table
// adapter and the per-type decision.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/records.h"
#include "common/engine/traceapi.h"
#include "common/status.h"
#include "engine/host/plugin.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "frame/tracing.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "platform/debugsvc.h"
#include "platform/lasterror.h"
#include "support/plugin_dir.h"

namespace {

using testsupport::PluginDir;
using testsupport::TraceLibrary;

// Collects the engine log while alive.
using testsupport::LogCapture;

// The value holds single backslashes and keeps its ".." step; the test compares it with each log
// line's source as it stands, with no path folding.
constexpr const char* kSps2Source = "engine\\fsys\\spsv2\\unmanaged\\..\\sps2_tab";

// Loads the plug-in from a directory of its own and asks for the table at once, so a log hook must
// be in place before this is built. If the load fails, the table keeps its null slots; each test
// therefore asserts loaded before it calls through the table.
struct LoadedPlugin {
  explicit LoadedPlugin(TraceLibrary trace) : dir(trace) {
    loaded = lib.Load(dir.plugin_path());
    uint32_t code = 0;
    int32_t result = 0;
    if (loaded) lib.GetTable(0, 0x8000, &table, &code, &result);
  }
  // The order of these members matters: lib is destroyed before dir, so the library object is gone
  // before the directory it was loaded from.
  PluginDir dir;
  host::PluginLibrary lib;
  bool loaded = false;
  _FUNC_LIST table{};
};

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(FrameTracing, WithTheTraceLibraryEveryCallGoesThroughTheAdapter) {
  LogCapture log;
  LoadedPlugin p(TraceLibrary::kWorking);
  ASSERT_TRUE(p.loaded) << p.lib.error();
  // Taking the lines also empties the capture, so the count of three further down covers only the
  // calls made by this test.
  for (const auto& l : log.TakeLines()) EXPECT_FALSE(Contains(l.text, "Invalid trace dll version")) << l.text;

  // The traced copy leaves out what the plain table lacks, and slots 113, 114.
  EXPECT_NE(p.table.CreateDleObject, nullptr);
  EXPECT_EQ(p.table.CreateFshObject, nullptr);
  EXPECT_EQ(p.table.MakePath, nullptr);
  EXPECT_EQ(p.table.Op113, nullptr);
  EXPECT_EQ(p.table.Op114, nullptr);

  // A handle-level slot, with a 16-bit argument at its full range.
  EXPECT_EQ(p.table.ChangeDir(nullptr, u"x", 65535), status::kNoHandle);
  // A DLE-level slot with nine arguments.
  char16_t device[8] = u"dev", server[8] = {};
  int32_t a = 0, b = 0, c = 0, d = 0;
  // The last argument has all 32 bits set. The log must show it as 4294967295; a signed reading
  // would give -1.
  EXPECT_EQ(p.table.ResolveDeviceName(nullptr, device, server, &a, &b, &c, &d, 7, 0xFFFFFFFFu), status::kDeviceNotResolved);
  // Slot 0, with its 32-bit index.
  FsDleObject* dle_object = p.table.CreateDleObject(21);
  ASSERT_NE(dle_object, nullptr);

  auto lines = log.TakeLines();
  // One line per traced call, in call order.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.source, kSps2Source);
    EXPECT_EQ(l.message_class, 0);
  }
  // A null pointer is printed as the word null and other pointers as a hex address. The address
  // differs from run to run, so the text before it and the text after it are checked separately.
  EXPECT_TRUE(Contains(lines[0].text, "[SPS2] ChangeDir(null, 0x")) << lines[0].text;
  // 65535 shows that the 16-bit argument was not sign-extended to -1, and the hex value is the
  // status the caller received as kNoHandle.
  EXPECT_TRUE(Contains(lines[0].text, ", 65535) = 0xE00002FF")) << lines[0].text;
  EXPECT_TRUE(Contains(lines[1].text, "[SPS2] ResolveDeviceName(null, 0x")) << lines[1].text;
  EXPECT_TRUE(Contains(lines[1].text, ", 4294967295) = 0xE000FE23")) << lines[1].text;
  EXPECT_TRUE(Contains(lines[2].text, "[SPS2] CreateDleObject(21) = 0x")) << lines[2].text;
  // Called after the lines were taken, so anything logged here cannot disturb the count of three.
  dle_object->DeInitFileSys();
}

TEST(FrameTracing, WrongVersionIsRefusedOncePerTypeInRegistrationOrder) {
  LogCapture log;
  LoadedPlugin p(TraceLibrary::kWrongVersion);
  ASSERT_TRUE(p.loaded) << p.lib.error();
  auto lines = log.TakeLines();
  const char* order[] = {"SPS2", "SPS2SRCH", "SPSPDI", "SPSV2B", "SPS2GRB"};
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i].text, std::string("[") + order[i] + "] ... Invalid trace dll version.");
    EXPECT_EQ(lines[i].source, "engine\\inc\\FS_DebugOutput");
    EXPECT_EQ(lines[i].message_class, 0);
  }
  // The plain table is handed out: calls are not traced.
  EXPECT_EQ(p.table.ChangeDir(nullptr, u"x", 1), status::kNoHandle);
  // The five refusals were taken above, so an empty log here means that the ChangeDir call itself
  // left no trace line.
  EXPECT_TRUE(log.TakeLines().empty());
}

TEST(FrameRegistration, TheDebugLogStartsAfterTheFiveRegistrations) {
  // Each registration logs the wrong library version; the debug log's start
  // registers its event source. At every one of the five lines it is not
  // registered yet.
  const uint32_t before = platform::RegisteredEventSources();
  std::vector<uint32_t> sources;
  std::mutex m;
  nistrel::SetLogHook([&](const nistrel::LogLine& l) {
    std::lock_guard<std::mutex> g(m);
    // The hook runs while the plug-in is loading, so the count is sampled at the moment of each
    // refusal. Looking only after the load could not show which came first.
    if (Contains(l.text, "Invalid trace dll version")) sources.push_back(platform::RegisteredEventSources());
  });
  {
    LoadedPlugin p(TraceLibrary::kWrongVersion);
    ASSERT_TRUE(p.loaded) << p.lib.error();
    EXPECT_EQ(platform::RegisteredEventSources(), before + 1) << "the debug log has started";
  }
  // The hook refers to the local vector and mutex, so it is removed before they go out of scope
  // and before the samples are read.
  nistrel::SetLogHook(nullptr);
  // Five elements, each equal to the baseline: a missing refusal changes the length, and an early
  // start of the debug log changes a value.
  EXPECT_EQ(sources, std::vector<uint32_t>(5, before));
}

// Unlike a wrong version, which logs one refusal per type, these two cases stay silent. The
// capture is created before the load, so it covers both loading and the call.
TEST(FrameTracing, WithoutAUsableLibraryNothingIsLoggedAndNothingTraced) {
  for (TraceLibrary t : {TraceLibrary::kNone, TraceLibrary::kNoAdapter}) {
    LogCapture log;
    LoadedPlugin p(t);
    ASSERT_TRUE(p.loaded) << p.lib.error();
    EXPECT_EQ(p.table.ChangeDir(nullptr, u"x", 1), status::kNoHandle);
    EXPECT_EQ(p.table.CreateFshObject, nullptr);
    EXPECT_TRUE(log.TakeLines().empty()) << static_cast<int>(t);
  }
}

// ---------------------------------------------------------------------------
// The thunks hand their arguments on at their own widths: a real adapter of
// the trace library over a plain table that records what arrives.
struct Arrived {
  GENERIC_DLE* dle = nullptr;
  char16_t* buffer = nullptr;
  int16_t size = 0, flags = 0;
  uint8_t flag = 0;
  uint32_t index = 0;
  // All nine arguments widened to one integer type, so a single comparison checks their values and
  // their order.
  std::vector<uintptr_t> resolve;
} g_arrived;

// The unusual return value lets the test see that the result comes back through the thunk
// unchanged.
int32_t RecordDeviceDispName(GENERIC_DLE* dle, char16_t* buffer, int16_t size, int16_t flags) {
  g_arrived.dle = dle;
  g_arrived.buffer = buffer;
  g_arrived.size = size;
  g_arrived.flags = flags;
  return 0x1234;
}
int32_t RecordGetOSName(FSYS_HAND_STRUCT*, DBLK*, char16_t*, uint8_t flag) {
  g_arrived.flag = flag;
  return 0;
}
int32_t RecordResolve(QD_CFG* cfg, char16_t* device, char16_t* server, int32_t* k, int32_t* f, int32_t* o,
                      int32_t* t, uint32_t chars, uint32_t device_chars) {
  g_arrived.resolve = {reinterpret_cast<uintptr_t>(cfg), reinterpret_cast<uintptr_t>(device),
                       reinterpret_cast<uintptr_t>(server), reinterpret_cast<uintptr_t>(k),
                       reinterpret_cast<uintptr_t>(f), reinterpret_cast<uintptr_t>(o),
                       reinterpret_cast<uintptr_t>(t), chars, device_chars};
  return 5;
}
// Returns null so that the log line can be checked for the null form of a returned pointer.
FsDleObject* RecordCreate(uint32_t index) {
  g_arrived.index = index;
  return nullptr;
}

TEST(FrameTracing, ThunksPassNarrowArgumentsIntact) {
  void* lib = ::dlopen((testsupport::LibDir() + "/trace/libsarnith.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << ::dlerror();
  auto create = reinterpret_cast<trace::CreateLegacyTraceAdapter_fn*>(::dlsym(lib, "CreateLegacyTraceAdapter"));
  ASSERT_NE(create, nullptr);
  // Static storage keeps the table valid for as long as the adapter may refer to it. Slots not
  // named here are null, so the test may call only these four through the adapter.
  static const _FUNC_LIST recording = {
      .CreateDleObject = RecordCreate,
      .DeviceDispName = RecordDeviceDispName,
      .GetOSName = RecordGetOSName,
      .ResolveDeviceName = RecordResolve,
  };
  trace::LegacyTracePrimary* adapter = nullptr;
  ASSERT_EQ(create(u"test", u"TEST", &recording, &adapter), 0);
  ASSERT_NE(adapter, nullptr);

  LogCapture log;
  // This is the type's shared state, not a copy. The adapter is put into it because the thunks
  // have the plain slot signatures and no parameter to carry one; the saved copy is put back after
  // the calls so that other tests see the state unchanged.
  frame::FsTypeState& state = frame::TypeState(frame::kSps2);
  frame::FsTypeState saved = state;
  state.adapter = adapter;
  const _FUNC_LIST* traced = frame::TracedTable(frame::kSps2);

  GENERIC_DLE dle{};
  char16_t buffer[4];
  // -2 must stay negative at 16 bits: a zero-extended copy would be logged as 65534. 0x7FFF is the
  // largest positive value, logged as 32767.
  EXPECT_EQ(traced->DeviceDispName(&dle, buffer, -2, 0x7FFF), 0x1234);
  EXPECT_EQ(g_arrived.dle, &dle);
  EXPECT_EQ(g_arrived.buffer, buffer);
  EXPECT_EQ(g_arrived.size, -2);
  EXPECT_EQ(g_arrived.flags, 0x7FFF);
  // With the top bit of the byte set, sign extension would turn 255 into -1 in the log.
  EXPECT_EQ(traced->GetOSName(nullptr, nullptr, nullptr, 0xFF), 0);
  EXPECT_EQ(g_arrived.flag, 0xFF);
  int32_t k, f, o, t;
  // The first pointer is only a marker and is never followed. Using buffer + 1 for the server
  // makes it differ from the device, so swapped arguments would be noticed; the four integers
  // serve only by their addresses.
  EXPECT_EQ(traced->ResolveDeviceName(reinterpret_cast<QD_CFG*>(8), buffer, buffer + 1, &k, &f, &o, &t, 77, 0xFFFFFFFFu), 5);
  std::vector<uintptr_t> expected = {8,
                                     reinterpret_cast<uintptr_t>(buffer),
                                     reinterpret_cast<uintptr_t>(buffer + 1),
                                     reinterpret_cast<uintptr_t>(&k),
                                     reinterpret_cast<uintptr_t>(&f),
                                     reinterpret_cast<uintptr_t>(&o),
                                     reinterpret_cast<uintptr_t>(&t),
                                     77,
                                     0xFFFFFFFFu};
  EXPECT_EQ(g_arrived.resolve, expected);
  traced->CreateDleObject(0xFFFFFFFFu);
  EXPECT_EQ(g_arrived.index, 0xFFFFFFFFu);
  state = saved;

  auto lines = log.TakeLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(Contains(lines[0].text, "[TEST] DeviceDispName(0x")) << lines[0].text;
  EXPECT_TRUE(Contains(lines[0].text, ", -2, 32767) = 0x00001234")) << lines[0].text;
  EXPECT_TRUE(Contains(lines[1].text, ", 255) = 0x00000000")) << lines[1].text;
  EXPECT_TRUE(Contains(lines[3].text, "CreateDleObject(4294967295) = null")) << lines[3].text;
  EXPECT_EQ(lines[0].source, "test");
}

// ---------------------------------------------------------------------------
// Registration: the decision is per type, and unload hands out the plain table.
trace::LegacyTracePrimary* FakeAdapter() { return reinterpret_cast<trace::LegacyTracePrimary*>(0x1000); }

int32_t LoaderTracingOnly(const char16_t*, const char16_t* type, const _FUNC_LIST*,
                          trace::LegacyTracePrimary** adapter) {
  std::u16string t = type;
  if (t == u"TRACED") {
    *adapter = FakeAdapter();
    return 0;
  }
  // Stores an adapter and still reports failure. The test expects this type to be traced, so the
  // stored pointer decides, not the returned status.
  if (t == u"FAILED-BUT-STORED") {
    *adapter = FakeAdapter();
    return static_cast<int32_t>(0x80004005);
  }
  // Leaves the adapter untouched, so it stays null from the fresh state and the plain table is
  // selected.
  return static_cast<int32_t>(0x8007007E);
}

TEST(FrameRegistration, TracingIsDecidedPerTypeAndEndsWithTheRegistration) {
  struct Case {
    const char16_t* type;
    bool traced;
  } cases[] = {{u"TRACED", true}, {u"UNTRACED", false}, {u"FAILED-BUT-STORED", true}};
  for (const Case& c : cases) {
    _FUNC_LIST traced;
    // Every slot starts non-null, so a slot found null later must have been cleared by the
    // registration.
    std::memset(static_cast<void*>(&traced), 0x11, sizeof traced);  // a full traced copy, never called
    frame::FsTypeState state{};
    {
      frame::FsTypeRegistration reg(state, c.type, u"src", &frame::kSps2GrbTable, &traced, LoaderTracingOnly);
      EXPECT_EQ(reg.type_name(), c.type);
      EXPECT_EQ(reg.source_path(), u"src");
      EXPECT_EQ(frame::SelectTable(state), c.traced ? &traced : &frame::kSps2GrbTable);
      // The traced copy must be null exactly where the plain table is. This holds for the untraced
      // case too, so the clearing does not depend on what the loader answered.
      for (int k = 0; k < fsops::kSlotCount; ++k)
        EXPECT_EQ(fsops::SlotAddress(traced, k) == nullptr, fsops::SlotAddress(frame::kSps2GrbTable, k) == nullptr)
            << "slot " << k;
    }
    // Leaving the inner block destroyed the registration, which must reset the adapter; selection
    // then falls back to the plain table even for types that were traced.
    EXPECT_EQ(state.adapter, nullptr);
    EXPECT_EQ(frame::SelectTable(state), &frame::kSps2GrbTable);
  }
}

TEST(FrameRegistration, UntracedProcessHandsOutThePlainTables) {
  // This test program has no trace library beside it.
  EXPECT_EQ(frame::GetSps2Table(), &frame::kSps2Table);
  EXPECT_EQ(frame::GetSps2SrchTable(), &frame::kSps2SrchTable);
  EXPECT_EQ(frame::GetSpsPdiTable(), &frame::kSpsPdiTable);
  EXPECT_EQ(frame::GetSpsV2bTable(), &frame::kSpsV2bTable);
  EXPECT_EQ(frame::GetSps2GrbTable(), &frame::kSps2GrbTable);
}

// Zero stays zero, and a value with the top bit already set passes through unchanged. Otherwise
// the low 16 bits are joined to 0x80070000: 126 is 0x7E and gives 0x8007007E, while 0x12345 loses
// its upper part and gives 0x80072345.
TEST(FrameRegistration, LastErrorBecomesAStatus) {
  struct Case {
    uint32_t error;
    int32_t status;
  } cases[] = {{0, 0}, {126, static_cast<int32_t>(0x8007007E)}, {0x12345, static_cast<int32_t>(0x80072345)},
               {0x80004005u, static_cast<int32_t>(0x80004005u)}};
  for (const Case& c : cases) {
    platform::SetLastError(c.error);
    EXPECT_EQ(frame::StatusFromLastError(), c.status) << c.error;
  }
  // Clears the last error so the final case's value does not carry over into later tests.
  platform::SetLastError(0);
}

}  // namespace
