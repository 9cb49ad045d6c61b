// The plug-in's memento exports with 32-bit sizes, against a scripted engine:
// this program defines the engine's 64-bit memento methods itself, so the
// exports (linked from the plug-in's code) call these and every argument the
// engine receives, and every answer it gives, is the test's.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/engine/memento.h"
#include "common/engine/quessel.h"
#include "common/status.h"

namespace {

// The start the engine must receive when a caller passes the 32-bit value 0xFFFFFFFF to FindNext.
constexpr uint64_t kAllOnes = ~uint64_t(0);
// Fed to the exports as the engine's answer. Getting it back instead of kSizeNarrowing shows that
// an engine failure outranks a result too wide for 32 bits.
constexpr int32_t kEngineFailure = status::S(0xE0001234);

// What the engine saw on its last call, and what it is to answer.
struct Engine {
  int calls = 0;
  std::string method;
  const memento* self = nullptr;
  int id = 0;
  const void* value = nullptr;
  const void* extra = nullptr;  // the binary size pointer, the handle pointer, done
  uint64_t start = 0;           // start, read-handle size
  // Starts as true, so a test that expects false passes only if InOut ran and was given a real
  // pointer.
  bool positionNull = true;     // the in/out pointer the engine received
  uint64_t positionIn = 0;
  // Starts at a value no test passes, so finding 0 here proves that the short forms sent 0
  // themselves.
  int last = -1;
  uint32_t count = 0;

  int32_t answer = 0;
  bool write = false;
  uint64_t writes = 0;

  // Shared by the methods that have a 64-bit in/out argument. The incoming value must be saved
  // before the write replaces it: with 7 coming in and 3 to write, positionIn is 7 and the
  // variable ends as 3.
  int32_t InOut(uint64_t* p) {
    positionNull = p == nullptr;
    positionIn = p ? *p : 0;
    if (p && write) *p = writes;
    return answer;
  }
};
Engine g;
// Kept outside Engine, so Script does not reset it. It starts non-null because the constructor
// test looks for null.
const wchar* g_ctorName = u"unset";
int g_ctorCalls = 0;

}  // namespace

// ---- the scripted engine ------------------------------------------------------------
memento::memento(const wchar* directory) : impl_(nullptr) {
  ++g_ctorCalls;
  g_ctorName = directory;
}
memento::~memento() {}

// Generates the engine overloads whose result goes through a single pointer. The pointer is
// recorded but not written through; tests compare its address, and NAME tells them which overload
// an export reached.
#define FIND_NEXT(VALUE_T, NAME)                                                               \
  int32_t memento::FindNext(int id, VALUE_T value, uint64_t start, uint64_t* position, int last) { \
    ++g.calls;                                                                                 \
    g.method = NAME;                                                                           \
    g.self = this;                                                                             \
    g.id = id;                                                                                 \
    g.value = value;                                                                           \
    g.start = start;                                                                           \
    g.last = last;                                                                             \
    return g.InOut(position);                                                                  \
  }
FIND_NEXT(uint32_t*, "u32")
FIND_NEXT(uint64_t*, "u64")
FIND_NEXT(wcstring*, "text")
FIND_NEXT(_DATE_TIME*, "date")
#undef FIND_NEXT

int32_t memento::FindNext(int id, unsigned char** buffer, int* size, uint64_t start, uint64_t* position,
                          int last) {
  ++g.calls;
  g.method = "binary";
  g.self = this;
  g.id = id;
  g.value = buffer;
  g.extra = size;
  g.start = start;
  g.last = last;
  return g.InOut(position);
}

// The size comes in by value, so InOut has no part here. It shares the start field with FindNext.
int32_t memento::GetStrmHandleForRead(uint64_t size, StrmHandle* handle) {
  ++g.calls;
  g.method = "read";
  g.self = this;
  g.start = size;
  g.extra = handle;
  return g.answer;
}

int32_t memento::GetStrmHandleForRead(int id, uint64_t size, StrmHandle* handle) {
  ++g.calls;
  g.method = "read id";
  g.self = this;
  g.id = id;
  g.start = size;
  g.extra = handle;
  return g.answer;
}

int32_t memento::GetStrmHandleForWrite(StrmHandle* handle, uint64_t* size) {
  ++g.calls;
  g.method = "write";
  g.self = this;
  g.extra = handle;
  return g.InOut(size);
}

int32_t memento::GetStrmHandleForWrite(int id, uint64_t* size, StrmHandle* handle) {
  ++g.calls;
  g.method = "write id";
  g.self = this;
  g.id = id;
  g.extra = handle;
  return g.InOut(size);
}

// Only the length passes through InOut. done is recorded but not written, which lets a test show
// that the export leaves it alone.
int32_t memento::PutStrmData(const unsigned char* data, uint64_t* length, uint32_t count, uint32_t* done) {
  ++g.calls;
  g.method = "put";
  g.self = this;
  g.value = data;
  g.count = count;
  g.extra = done;
  return g.InOut(length);
}

namespace {

// Starts from a fresh Engine, so nothing recorded by an earlier call can satisfy a later check.
// Call it right before the export under test; given just an answer, it leaves in/out values
// untouched.
void Script(int32_t answer, bool write = false, uint64_t writes = 0) {
  g = Engine();
  g.answer = answer;
  g.write = write;
  g.writes = writes;
}

// The default constructor is not among the methods defined above; it comes from the linked exports
// and must reach the directory constructor once, with null.
TEST(MementoExports, DefaultConstructorPassesANullName) {
  g_ctorCalls = 0;
  memento m;
  EXPECT_EQ(g_ctorCalls, 1);
  EXPECT_EQ(g_ctorName, nullptr);
}

// The five long FindNext forms share every rule; each passes its own value.
struct LongForm {
  const char* method;
  // Wraps one overload so that a single case table can drive all five. The uint32_t parameters are
  // what select the 32-bit export over the engine's own 64-bit method.
  std::function<int32_t(memento&, uint32_t start, uint32_t* position)> call;
  const void* value;
};

uint32_t u32v;
uint64_t u64v;
wcstring textv;
_DATE_TIME datev;
unsigned char* binv;
int binSize;

std::vector<LongForm> LongForms() {
  return {
      {"u32", [](memento& m, uint32_t s, uint32_t* p) { return m.FindNext(0x301EB, &u32v, s, p, 0x3000B); }, &u32v},
      {"u64", [](memento& m, uint32_t s, uint32_t* p) { return m.FindNext(0x301EB, &u64v, s, p, 0x3000B); }, &u64v},
      {"text", [](memento& m, uint32_t s, uint32_t* p) { return m.FindNext(0x301EB, &textv, s, p, 0x3000B); }, &textv},
      {"date", [](memento& m, uint32_t s, uint32_t* p) { return m.FindNext(0x301EB, &datev, s, p, 0x3000B); }, &datev},
      {"binary",
       [](memento& m, uint32_t s, uint32_t* p) { return m.FindNext(0x301EB, &binv, &binSize, s, p, 0x3000B); },
       &binv},
  };
}

// Runs 8 cases against 5 overloads. A wide position is cut to its low 32 bits and reported:
// 0x100000000 leaves 0 with kSizeNarrowing. If the engine failed, its status is returned instead,
// but the position is still stored, as the case that ends with 4 shows.
TEST(MementoExports, LongFindNextConversions) {
  struct Case {
    const char* what;
    uint32_t start;
    bool nullPosition;
    uint32_t preset;
    int32_t answer;
    bool writes;
    uint64_t written;
    uint64_t wantStart;
    int32_t want;
    uint32_t wantPosition;
  } cases[] = {
      {"all-ones start", 0xFFFFFFFF, false, 0, 0, true, 3, kAllOnes, 0, 3},
      {"start below all ones", 0xFFFFFFFE, false, 0, 0, true, 3, 0xFFFFFFFE, 0, 3},
      {"preset position travels in", 0, false, 7, 0, false, 0, 0, 0, 7},
      {"position beyond 32 bits", 1, false, 0, 0, true, 0x100000000ull, 1, status::kSizeNarrowing, 0},
      {"failure keeps its status", 1, false, 0, kEngineFailure, true, 0x100000000ull, 1, kEngineFailure, 0},
      {"failure with a small position", 1, false, 9, kEngineFailure, true, 4, 1, kEngineFailure, 4},
      {"null position", 2, true, 0, 0, true, 6, 2, 0, 0},
      {"null position, wide result", 2, true, 0, 0, true, 0x200000000ull, 2, status::kSizeNarrowing, 0},
  };
  for (const LongForm& f : LongForms()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.method) + ": " + c.what);
      memento m;
      Script(c.answer, c.writes, c.written);
      uint32_t position = c.preset;
      int32_t st = f.call(m, c.start, c.nullPosition ? nullptr : &position);
      EXPECT_EQ(st, c.want);
      ASSERT_EQ(g.calls, 1);
      EXPECT_EQ(g.method, f.method);
      EXPECT_EQ(g.self, &m);
      EXPECT_EQ(g.id, 0x301EB);
      EXPECT_EQ(g.value, f.value);
      EXPECT_EQ(g.last, 0x3000B);
      EXPECT_EQ(g.start, c.wantStart);
      EXPECT_FALSE(g.positionNull);  // the engine always gets the export's own variable
      // A null position counts as 0 on the way in; otherwise the caller's preset is widened and
      // passed.
      EXPECT_EQ(g.positionIn, c.nullPosition ? 0u : c.preset);
      if (!c.nullPosition) {
        EXPECT_EQ(position, c.wantPosition);
      }
    }
  }
}

// The short forms take a 64-bit start, yet exactly 0xFFFFFFFF still turns into all ones, while
// 0xFFFFFFFE and 0x100000000 pass unchanged. They have no position and no stop id, so the engine
// gets null and 0.
TEST(MementoExports, ShortFindNextConversions) {
  struct Case {
    uint64_t start;
    uint64_t wantStart;
    int32_t answer;
  } cases[] = {
      {0x00000000FFFFFFFFull, kAllOnes, 0},
      {0x0000000100000000ull, 0x0000000100000000ull, 0},
      {0xFFFFFFFEull, 0xFFFFFFFEull, kEngineFailure},
      {kAllOnes, kAllOnes, status::kSizeNarrowing},  // whatever the engine answers passes unchanged
  };
  using Call = std::function<int32_t(memento&, uint64_t)>;
  const std::pair<const char*, Call> forms[] = {
      {"u32", [](memento& m, uint64_t s) { return m.FindNext(0x30000, &u32v, s); }},
      {"u64", [](memento& m, uint64_t s) { return m.FindNext(0x30000, &u64v, s); }},
      {"text", [](memento& m, uint64_t s) { return m.FindNext(0x30000, &textv, s); }},
      {"date", [](memento& m, uint64_t s) { return m.FindNext(0x30000, &datev, s); }},
      {"binary", [](memento& m, uint64_t s) { return m.FindNext(0x30000, &binv, &binSize, s); }},
  };
  for (const auto& [method, call] : forms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << method << " start " << std::hex << c.start);
      memento m;
      Script(c.answer, true, 0x100000000ull);  // a wide position does not matter here
      EXPECT_EQ(call(m, c.start), c.answer);
      EXPECT_EQ(g.method, method);
      EXPECT_EQ(g.id, 0x30000);
      EXPECT_EQ(g.start, c.wantStart);
      EXPECT_TRUE(g.positionNull);
      EXPECT_EQ(g.last, 0);
    }
  }
}

TEST(MementoExports, StreamHandleSizes) {
  memento m;
  memento::StrmHandle h = nullptr;

  // read handles: zero extension only, no all-ones mapping
  Script(kEngineFailure);
  // The u suffix makes the size a uint32_t and so picks the 32-bit export.
  EXPECT_EQ(m.GetStrmHandleForRead(0xFFFFFFFFu, &h), kEngineFailure);
  EXPECT_EQ(g.method, "read");
  EXPECT_EQ(g.start, 0x00000000FFFFFFFFull);
  EXPECT_EQ(g.extra, &h);
  Script(0);
  EXPECT_EQ(m.GetStrmHandleForRead(9, 0xFFFFFFFFu, &h), 0);
  EXPECT_EQ(g.method, "read id");
  EXPECT_EQ(g.id, 9);
  EXPECT_EQ(g.start, 0x00000000FFFFFFFFull);

  // write handles: an out size starting at 0 whatever the caller held
  using Call = std::function<int32_t(uint32_t*)>;
  const std::pair<const char*, Call> forms[] = {
      {"write", [&](uint32_t* s) { return m.GetStrmHandleForWrite(&h, s); }},
      {"write id", [&](uint32_t* s) { return m.GetStrmHandleForWrite(4, s, &h); }},
  };
  // The low 32 bits reach the caller in each row: 0x100000005 gives 5, with kSizeNarrowing unless
  // the engine failed, in which case its status stands.
  struct Case {
    int32_t answer;
    uint64_t written;
    int32_t want;
    uint32_t wantSize;
  } cases[] = {
      {0, 5, 0, 5},
      {kEngineFailure, 5, kEngineFailure, 5},
      {0, 0x100000005ull, status::kSizeNarrowing, 5},
      {kEngineFailure, 0x100000005ull, kEngineFailure, 5},
  };
  for (const auto& [method, call] : forms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << method << " " << std::hex << c.written);
      Script(c.answer, true, c.written);
      // A preset that must not reach the engine: positionIn is expected to be 0, not 9.
      uint32_t size = 9;
      EXPECT_EQ(call(&size), c.want);
      EXPECT_EQ(g.method, method);
      EXPECT_EQ(g.positionIn, 0u);
      EXPECT_EQ(size, c.wantSize);
      EXPECT_EQ(g.extra, &h);
    }
    Script(0, true, 5);
    EXPECT_EQ(call(nullptr), 0);
    EXPECT_FALSE(g.positionNull);
    EXPECT_EQ(g.positionIn, 0u);
  }
  // Holds because the last form in the table is the one with an id, and its call was the last one
  // made.
  EXPECT_EQ(g.id, 4);
}

TEST(MementoExports, PutStrmDataLength) {
  memento m;
  const unsigned char data[4] = {1, 2, 3, 4};
  uint32_t done = 77;
  uint32_t length = 3;

  Script(0, true, 8);
  EXPECT_EQ(m.PutStrmData(data, &length, 4u, &done), 0);
  EXPECT_EQ(g.positionIn, 3u);  // in/out: the caller's value goes in
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(g.value, data);
  EXPECT_EQ(g.count, 4u);
  EXPECT_EQ(g.extra, &done);
  EXPECT_EQ(done, 77u);  // count and done are the engine's

  // The cut to 32 bits applies here too: the low half of 0x100000000 is 0, so length becomes 0.
  Script(0, true, 0x100000000ull);
  EXPECT_EQ(m.PutStrmData(data, &length, 4u, &done), status::kSizeNarrowing);
  EXPECT_EQ(length, 0u);

  Script(kEngineFailure, true, 2);
  // The cast is needed to choose between the uint32_t and uint64_t overloads, which a bare nullptr
  // fits equally.
  EXPECT_EQ(m.PutStrmData(data, static_cast<uint32_t*>(nullptr), 4u, nullptr), kEngineFailure);
  EXPECT_FALSE(g.positionNull);
  // A null length is sent as 0, and the engine's failure is returned even though it also wrote a
  // 2.
  EXPECT_EQ(g.positionIn, 0u);
  EXPECT_EQ(g.extra, nullptr);
}

}  // namespace
