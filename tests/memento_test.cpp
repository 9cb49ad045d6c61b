// The engine's keyed record: entries, lookups, data streams, the text and
// binary stream forms, files, and refusal of malformed records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "support/paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- a model of what was written ----------------------------------------------
enum class K { Num, Text, Bin, Date };
// One entry as the test wrote it. kind tells which of the value fields counts; the index in a
// model vector is the position the entry is expected to have.
struct Written {
  int id;
  K kind;
  uint64_t num = 0;
  wstr text;
  Bytes bin;
  _DATE_TIME date{};
};
Written N(int id, uint64_t v) { return {id, K::Num, v, {}, {}, {}}; }
Written T(int id, wstr v) { return {id, K::Text, 0, std::move(v), {}, {}}; }
Written B(int id, Bytes v) { return {id, K::Bin, 0, {}, std::move(v), {}}; }
Written D(int id, _DATE_TIME v) { return {id, K::Date, 0, {}, {}, v}; }

_DATE_TIME Date(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  return _DATE_TIME{1, y, mo, d, h, mi, s, 1};
}

bool SameDate(const _DATE_TIME& a, const _DATE_TIME& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Passes explicit lengths, so an empty text or binary value goes in with length 0. The assertion
// ends this helper but not its caller.
void Add(memento& m, const Written& w) {
  int32_t st = status::kGeneralFailure;
  switch (w.kind) {
    case K::Num: st = m.AddEntry(w.id, w.num); break;
    case K::Text: st = m.AddEntry(w.id, w.text.c_str(), int(w.text.size())); break;
    case K::Bin: st = m.AddEntry(w.id, w.bin.data(), int(w.bin.size())); break;
    case K::Date: st = m.AddEntry(w.id, w.date); break;
  }
  ASSERT_EQ(st, status::kOk);
}

// Finds entry `i` of the model by its id from its own position and checks its
// value; from the position after it, the id's next entry of the model.
void ExpectEntries(memento& m, const std::vector<Written>& model) {
  for (size_t i = 0; i < model.size(); ++i) {
    const Written& w = model[i];
    uint64_t pos = 0;
    int32_t st = status::kGeneralFailure;
    switch (w.kind) {
      case K::Num: {
        uint64_t v = 0;
        // The search starts at the entry's own position, so it must find that entry and not a
        // later match. The last argument, 0, is no id of the model, so nothing stops the search
        // early.
        st = m.FindNext(w.id, &v, i, &pos, 0);
        EXPECT_EQ(v, w.num) << "entry " << i;
        break;
      }
      case K::Text: {
        wstr v;
        st = m.FindNext(w.id, &v, i, &pos, 0);
        EXPECT_EQ(v, w.text) << "entry " << i;
        wcstring engineText(u"preset");
        EXPECT_EQ(m.FindNext(w.id, &engineText, i, static_cast<uint64_t*>(nullptr), 0), status::kOk);
        EXPECT_EQ(engineText.str(), w.text) << "entry " << i;
        break;
      }
      case K::Bin: {
        unsigned char* buf = nullptr;
        // Stays -1 if the call writes no size; the clamp to 0 below then keeps the byte range
        // valid.
        int size = -1;
        st = m.FindNext(w.id, &buf, &size, i, &pos, 0);
        EXPECT_EQ(Bytes(buf, buf + std::max(size, 0)), w.bin) << "entry " << i;
        // The caller owns the buffer that FindNext hands out and must release it through
        // FreeMemory. That would also accept a null pointer, should an empty value come without a
        // buffer.
        EXPECT_EQ(memento::FreeMemory(buf), status::kOk);
        break;
      }
      case K::Date: {
        _DATE_TIME v{};
        st = m.FindNext(w.id, &v, i, &pos, 0);
        EXPECT_TRUE(SameDate(v, w.date)) << "entry " << i;
        break;
      }
    }
    ASSERT_EQ(st, status::kOk) << "entry " << i;
    EXPECT_EQ(pos, i);
    // Works out from the model where the id comes next. In SampleModel a group takes nine entries,
    // so 0x30000 is at 0, 9 and 18.
    size_t next = i + 1;
    while (next < model.size() && model[next].id != w.id) ++next;
    uint32_t any = 0;
    uint64_t after = 0;
    int32_t r = m.FindNext(w.id, &any, i + 1, &after, 0);
    if (next < model.size()) {
      // the number form reads numbers and texts; binary and date entries are
      // found but refused as another kind
      EXPECT_TRUE(r == status::kOk || r == status::kMementoWrongKind) << "entry " << i;
      if (r == status::kOk) {
        EXPECT_EQ(after, next);
      }
    } else {
      // Past the id's last entry the search must fail instead of starting over at the front.
      EXPECT_EQ(r, status::kMementoNotFound) << "entry " << i;
    }
  }
}

// Every kind of value, duplicates, unregistered ids, empty values, groups.
std::vector<Written> SampleModel() {
  // Holds each byte value from 0 to 255 once, so a zero or a high byte that got special treatment
  // would show.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = uint8_t(i);
  std::vector<Written> model;
  for (uint64_t g = 0; g < 3; ++g) {
    model.push_back(N(0x30000, g));  // group lead, repeated
    model.push_back(T(0x30001, wstr(u"Docs ") + wchar(u'0' + g)));
    model.push_back(B(0x30002, all));
    model.push_back(D(0x30003, Date(2024, 2, 29, 23, 59, uint16_t(58 + g % 2))));
    model.push_back(N(0x30004, ~uint64_t(0) - g));  // sign-extended -1, -2, -3
    model.push_back(T(0x301EB, u"beyond the registered count"));
    model.push_back(T(0x30005, u""));
    model.push_back(B(0x30006, {}));
    model.push_back(N(0x3000b, g));  // group end
  }
  model.push_back(N(0x3002d, 0));
  model.push_back(N(0x50006, 0xFFFFFFFC00640004ull));
  // The last character needs two char16_t units, and the length that Add passes on counts units.
  model.push_back(T(-5, u"negative id \U0001F600"));
  return model;
}

// Fills a memento with the model, stream data (stream 0 through PutStrmData,
// stream 7 through a write handle) and group depths.
void Fill(memento& m, const std::vector<Written>& model) {
  for (const Written& w : model) {
    // The depth goes down before the end entry is added and up after the lead entry, so both are
    // written at the depth outside the group. The comparison with 0 covers an end entry without a
    // lead.
    if (w.id == 0x3000b && m.groupDepth > 0) --m.groupDepth;
    Add(m, w);
    if (w.id == 0x30000) ++m.groupDepth;
  }
  // More than 65536 bytes, so the stream does not fit in the largest chunk of the round-trip test.
  // The pattern i * 7 + 3, cut to a byte, can be worked out again for any offset.
  Bytes xml(70000);
  for (size_t i = 0; i < xml.size(); ++i) xml[i] = uint8_t(i * 7 + 3);
  // A wrong preset: PutStrmData must replace it with the offset where the data begins, 0 in a new
  // stream.
  uint64_t off = 99;
  uint32_t written = 0;
  ASSERT_EQ(m.PutStrmData(xml.data(), &off, uint32_t(xml.size()), &written), status::kOk);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(written, xml.size());
  memento::StrmHandle h = nullptr;
  uint64_t at = 99;
  ASSERT_EQ(m.GetStrmHandleForWrite(7, &at, &h), status::kOk);
  EXPECT_EQ(at, 0u);
  uint64_t n = 5;
  ASSERT_EQ(m.WriteStrm(h, "hello", &n), status::kOk);
  ASSERT_EQ(m.CloseStrmHandle(h), status::kOk);
}

// Gives the whole record as bytes, which the tests use to compare two mementos, or one memento
// before and after a refused call. The buffer is copied and then released; if GetAsBuffer fails
// and leaves its outputs alone, the result is empty.
Bytes Whole(memento& m) {
  unsigned char* buf = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(m.GetAsBuffer(&buf, &size), status::kOk);
  Bytes out(buf, buf + size);
  EXPECT_EQ(memento::FreeMemory(buf), status::kOk);
  return out;
}

using ReadFn = int32_t (memento::*)(int, unsigned char*, uint64_t*);
using WriteFn = int32_t (memento::*)(int, const unsigned char*, uint64_t*);

// Reads a whole form in chunks as the browse read does.
Bytes ReadForm(memento& m, ReadFn read, size_t chunk) {
  Bytes out;
  Bytes buf(chunk);
  // The flag is true for the first call alone. It makes the read start over, so passing it again
  // would return the beginning once more.
  for (bool first = true;; first = false) {
    // In goes the room in the buffer, out comes the number of bytes filled, so it must be set
    // again each round.
    uint64_t len = chunk;
    int32_t st = (m.*read)(first, buf.data(), &len);
    EXPECT_LE(len, chunk);
    // Appended before the status is looked at, because the final bytes can arrive together with
    // kEndOfData.
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    if (st == status::kEndOfData) return out;
    EXPECT_EQ(st, status::kOk);
    if (st != status::kOk) return out;
  }
}

// Sends a form in pieces, the first marked as the start: 100 bytes in chunks of 40 go as 40, 40
// and 20. The first status other than kOk is returned at once, which the malformed-record tests
// rely on. An empty form makes no call and gives kOk.
int32_t WriteForm(memento& m, WriteFn write, const Bytes& form, size_t chunk) {
  for (size_t at = 0; at < form.size(); at += chunk) {
    uint64_t len = std::min(chunk, form.size() - at);
    const uint64_t given = len;
    int32_t st = (m.*write)(at == 0, form.data() + at, &len);
    if (st != status::kOk) return st;
    // Success has to mean that the whole piece was taken, as the loop does not send a remainder
    // again.
    EXPECT_EQ(len, given);
  }
  return status::kOk;
}

// ---- lookups ---------------------------------------------------------------------

TEST(MementoFind, StartStopAndPositionsFollowTheWrittenOrder) {
  memento m(nullptr);
  const int A = 0x30100, B = 0x30101, C = 0x30102;
  const int ids[] = {A, B, A, C, A, B};
  // Positions 0 to 5 hold A, B, A, C, A, B, and each value is ten times its position, so a value
  // also tells where it came from.
  for (uint64_t i = 0; i < 6; ++i) ASSERT_EQ(m.AddEntry(ids[i], i * 10), status::kOk);
  // The start is inclusive, and a stop entry ends the search if it comes first: A from 1 with stop
  // C gives 2, but from 3 the C at 3 is met before the A at 4. An entry that is both sought and
  // the stop is found. A stop id that occurs nowhere has no effect.
  struct Case {
    int id;
    uint64_t start;
    int last;
    std::optional<uint64_t> found;
  } cases[] = {
      {A, 0, 0, 0},        {A, 1, 0, 2},       {A, 3, 0, 4},      {A, 5, 0, std::nullopt},
      {A, 0, C, 0},        {A, 1, C, 2},       {A, 3, C, std::nullopt},  // the stop entry comes first
      {A, 4, C, 4},        {B, 2, C, std::nullopt}, {C, 0, C, 3},        // the stop entry itself
      {A, 0, A, 0},        {B, 0, A, std::nullopt}, {B, 4, A, std::nullopt}, {B, 5, A, 5},
      {A, ~uint64_t(0), 0, std::nullopt}, {0x777, 0, 0, std::nullopt}, {A, 2, 0x777, 2},
  };
  for (const Case& c : cases) {
    uint64_t value = 12345, pos = 777;
    int32_t st = m.FindNext(c.id, &value, c.start, &pos, c.last);
    SCOPED_TRACE(testing::Message() << std::hex << "id " << c.id << " start " << c.start << " last " << c.last);
    if (c.found) {
      EXPECT_EQ(st, status::kOk);
      EXPECT_EQ(pos, *c.found);
      EXPECT_EQ(value, *c.found * 10);
    } else {
      EXPECT_EQ(st, status::kMementoNotFound);
      EXPECT_EQ(value, 12345u);  // the caller's preset stays
      EXPECT_EQ(pos, 777u);
    }
  }
  // a null position is allowed
  uint64_t v = 0;
  // The cast picks the engine's 64-bit overload, as a bare nullptr would also fit the uint32_t
  // form.
  EXPECT_EQ(m.FindNext(B, &v, 0, static_cast<uint64_t*>(nullptr), 0), status::kOk);
  EXPECT_EQ(v, 10u);
}

TEST(MementoFind, ValueFormsAndKindMismatches) {
  memento m(nullptr);
  const Bytes blob = {1, 2, 3};
  const _DATE_TIME when = Date(2013, 7, 1, 12, 0, 0);
  ASSERT_EQ(m.AddEntry(1, u"12345", -1), status::kOk);
  ASSERT_EQ(m.AddEntry(2, u"not a number", -1), status::kOk);
  // Needs 33 bits, so reading it as a uint32_t drops the top one and leaves 5.
  ASSERT_EQ(m.AddEntry(3, uint64_t(0x100000005ull)), status::kOk);
  ASSERT_EQ(m.AddEntry(4, blob.data(), int(blob.size())), status::kOk);
  ASSERT_EQ(m.AddEntry(5, when), status::kOk);
  ASSERT_EQ(m.AddEntry(6, u"abcdef", 3), status::kOk);

  uint32_t u32 = 0;
  uint64_t pos = 0;
  EXPECT_EQ(m.FindNext(1, &u32, 0, &pos, 0), status::kOk);  // text read as a number
  EXPECT_EQ(u32, 12345u);
  // Text that is no number reads as 0 with kOk, so the status alone does not tell it from a real
  // 0.
  EXPECT_EQ(m.FindNext(2, &u32, 0, &pos, 0), status::kOk);
  EXPECT_EQ(u32, 0u);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(m.FindNext(3, &u32, 0, &pos, 0), status::kOk);  // low 32 bits
  EXPECT_EQ(u32, 5u);
  wstr t;
  EXPECT_EQ(m.FindNext(6, &t, 0, &pos, 0), status::kOk);  // explicit length
  EXPECT_EQ(t, u"abc");

  // Another kind of value: refused, nothing written.
  struct Mismatch {
    const char* what;
    std::function<int32_t(uint64_t*)> find;
  } mismatches[] = {
      {"u32 of binary", [&](uint64_t* p) { uint32_t v = 9; int32_t r = m.FindNext(4, &v, 0, p, 0); EXPECT_EQ(v, 9u); return r; }},
      {"u32 of date", [&](uint64_t* p) { uint32_t v = 9; return m.FindNext(5, &v, 0, p, 0); }},
      {"u64 of text", [&](uint64_t* p) { uint64_t v = 9; int32_t r = m.FindNext(1, &v, 0, p, 0); EXPECT_EQ(v, 9u); return r; }},
      {"text of number", [&](uint64_t* p) { wstr v = u"x"; int32_t r = m.FindNext(3, &v, 0, p, 0); EXPECT_EQ(v, u"x"); return r; }},
      {"engine text of number", [&](uint64_t* p) { wcstring v(u"x"); int32_t r = m.FindNext(3, &v, 0, p, 0); EXPECT_EQ(v.str(), u"x"); return r; }},
      {"date of text", [&](uint64_t* p) { _DATE_TIME v{}; return m.FindNext(1, &v, 0, p, 0); }},
      {"binary of text", [&](uint64_t* p) {
         unsigned char* b = nullptr; int n = -1;
         int32_t r = m.FindNext(1, &b, &n, 0, p, 0);
         EXPECT_EQ(b, nullptr); EXPECT_EQ(n, -1); return r; }},
  };
  for (const auto& c : mismatches) {
    uint64_t p = 42;
    EXPECT_EQ(c.find(&p), status::kMementoWrongKind) << c.what;
    EXPECT_EQ(p, 42u) << c.what;
  }
  EXPECT_EQ(m.FindNext(1, static_cast<uint32_t*>(nullptr), 0, &pos, 0), status::kBadParameter);
}

TEST(MementoEntries, BadArgumentsAreRefused) {
  memento m(nullptr);
  // A null pointer with a positive length is refused. The text form takes a length of -1 but not
  // -2; the binary form does not take -1.
  EXPECT_EQ(m.AddEntry(1, static_cast<const wchar*>(nullptr), 3), status::kBadParameter);
  EXPECT_EQ(m.AddEntry(1, u"x", -2), status::kBadParameter);
  EXPECT_EQ(m.AddEntry(1, static_cast<const unsigned char*>(nullptr), 1), status::kBadParameter);
  EXPECT_EQ(m.AddEntry(1, reinterpret_cast<const unsigned char*>("x"), -1), status::kBadParameter);
  EXPECT_EQ(m.AddEntry(1, static_cast<const wchar*>(nullptr), -1), status::kOk);  // empty text
  wstr t = u"preset";
  EXPECT_EQ(m.FindNext(1, &t, 0, static_cast<uint64_t*>(nullptr), 0), status::kOk);
  EXPECT_EQ(t, u"");
  // The header takes 40 bytes and an entry without value bytes 20, so the refused calls left
  // nothing behind.
  EXPECT_EQ(m.GetCurSize(), 40u + 20u);
}

TEST(MementoParseList, RegisteringAgainIsHarmlessAndEveryIdIsStored) {
  static const MEMENTO_TOKEN tokens[] = {{0x30000, u"iSPS_START_INDEX="}, {0x30001, u"sSPS_TABLE_NAME="},
                                         {0x30002, nullptr}};
  static const MEMENTO_TOKEN other[] = {{0x30001, u"another key="}};
  memento m(nullptr);
  EXPECT_EQ(m.AddParseList(0x30000, tokens, 2), status::kOk);
  EXPECT_EQ(m.AddParseList(0x30000, tokens, 2), status::kOk);
  // A longer list that repeats known ids is accepted; it adds 0x30002, whose key is null.
  EXPECT_EQ(m.AddParseList(0x30000, tokens, 3), status::kOk);
  EXPECT_EQ(m.AddParseList(0x30001, other, 1), status::kOk);
  EXPECT_EQ(wstr(m.KeyOf(0x30000)), u"iSPS_START_INDEX=");
  EXPECT_EQ(wstr(m.KeyOf(0x30001)), u"sSPS_TABLE_NAME=");  // the first key stays
  // Null comes back for an id registered without a key and, below, for one in no list, so KeyOf
  // cannot tell the two apart.
  EXPECT_EQ(m.KeyOf(0x30002), nullptr);
  EXPECT_EQ(m.KeyOf(0x301EB), nullptr);
  EXPECT_EQ(m.AddParseList(0, nullptr, 1), status::kBadParameter);
  EXPECT_EQ(m.AddParseList(0, tokens, -1), status::kBadParameter);
  // ids outside every list are stored and found like the others
  for (int id : {0x301EB, 0x3002D, 0x50006}) ASSERT_EQ(m.AddEntry(id, uint64_t(id)), status::kOk);
  for (int id : {0x301EB, 0x3002D, 0x50006}) {
    uint32_t v = 0;
    EXPECT_EQ(m.FindNext(id, &v, 0, static_cast<uint64_t*>(nullptr), 0), status::kOk);
    EXPECT_EQ(v, uint32_t(id));
  }
}

// Walking many groups does not rescan: positions come from an index. The
// walk reads groups exactly as written even when every field id repeats.
TEST(MementoFind, GroupWalkReadsEveryGroup) {
  memento m(nullptr);
  const int lead = 0x30100, end = 0x30101;
  // Groups have two or three entries: group 0 is at 0 and 1, group 1 at 2 to 4, group 2 at 5 to 7.
  for (uint64_t g = 0; g < 2000; ++g) {
    m.AddEntry(lead, g);
    if (g % 3 != 0) m.AddEntry(0x30102, g * 2);  // a field some groups lack
    m.AddEntry(end, g);
  }
  uint64_t pos = 0, g = 0;
  // The next search starts one past the last lead found. g goes up with each group, so after the
  // break it holds the number of groups read.
  for (uint64_t start = 0;; start = pos + 1, ++g) {
    uint64_t v = 0;
    if (m.FindNext(lead, &v, start, &pos, 0) != status::kOk) break;
    ASSERT_EQ(v, g);
    uint64_t field = 7, fpos = 0;
    // Looks for the field from the lead up to the end entry. For group 0 the end at 1 comes before
    // the first field at 3, so the search fails; without the stop it would return group 1's value,
    // 2.
    int32_t st = m.FindNext(0x30102, &field, pos, &fpos, end);
    if (g % 3 != 0) {
      ASSERT_EQ(st, status::kOk);
      EXPECT_EQ(field, g * 2);
    } else {
      EXPECT_EQ(st, status::kMementoNotFound) << g;  // the next group's field lies past the end entry
      EXPECT_EQ(field, 7u);
    }
  }
  EXPECT_EQ(g, 2000u);
}

// ---- data streams -------------------------------------------------------------------

TEST(MementoStream, PutGetAndHandles) {
  memento m(nullptr);
  uint64_t off = 0;
  uint32_t written = 0, got = 0;
  // PutStrmData appends and reports where the data landed: six bytes at 0, then three at 6.
  ASSERT_EQ(m.PutStrmData(reinterpret_cast<const unsigned char*>("abcdef"), &off, 6, &written), status::kOk);
  EXPECT_EQ(off, 0u);
  ASSERT_EQ(m.PutStrmData(reinterpret_cast<const unsigned char*>("XYZ"), &off, 3, &written), status::kOk);
  EXPECT_EQ(off, 6u);
  EXPECT_EQ(written, 3u);
  char buf[16] = {};
  ASSERT_EQ(m.GetStrmData(buf, 4, 4, &got), status::kOk);
  EXPECT_EQ(std::string(buf, 4), "efXY");
  EXPECT_EQ(got, 4u);
  // A filler, so the check on buf[0] can tell that the refused reads copied nothing.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(m.GetStrmData(buf, 6, 4, &got), status::kMementoOutOfRange);  // runs past the end
  // This offset plus the length wraps to 0 in 64 bits, so a bound check on the sum alone would let
  // it pass.
  EXPECT_EQ(m.GetStrmData(buf, ~uint64_t(0), 1, &got), status::kMementoOutOfRange);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(m.GetStrmData(buf, 9, 0, &got), status::kOk);  // the empty range at the end

  // cursors: stream 0 through the id-less forms, other streams by id
  memento::StrmHandle r = nullptr, w = nullptr;
  // The cast chooses the engine's 64-bit form over the 32-bit export.
  ASSERT_EQ(m.GetStrmHandleForRead(uint64_t(2), &r), status::kOk);
  uint64_t len = 4;
  ASSERT_EQ(m.ReadStrm(r, buf, &len), status::kOk);
  EXPECT_EQ(std::string(buf, len), "cdef");
  // Asks for more than is left. The read before moved the cursor from 2 to 6, so the last three
  // bytes come back with kEndOfData.
  len = 100;
  EXPECT_EQ(m.ReadStrm(r, buf, &len), status::kEndOfData);
  EXPECT_EQ(std::string(buf, len), "XYZ");
  uint64_t at = 0;
  ASSERT_EQ(m.GetStrmHandleForWrite(3, &at, &w), status::kOk);
  EXPECT_EQ(at, 0u);
  len = 2;
  ASSERT_EQ(m.WriteStrm(w, "hi", &len), status::kOk);
  EXPECT_EQ(m.WriteStrm(r, "no", &len), status::kBadParameter);  // a read cursor does not write
  EXPECT_EQ(m.ReadStrm(w, buf, &len), status::kBadParameter);
  memento::StrmHandle r3 = nullptr;
  ASSERT_EQ(m.GetStrmHandleForRead(3, uint64_t(0), &r3), status::kOk);
  len = 10;
  EXPECT_EQ(m.ReadStrm(r3, buf, &len), status::kEndOfData);
  EXPECT_EQ(std::string(buf, len), "hi");
  EXPECT_EQ(m.GetStrmHandleForRead(3, uint64_t(3), &r3), status::kMementoOutOfRange);
  // Without an id the write handle is for stream 0, and it starts at the end of that stream's 6 +
  // 3 bytes.
  ASSERT_EQ(m.GetStrmHandleForWrite(&w, &at), status::kOk);
  EXPECT_EQ(at, 9u);

  EXPECT_EQ(m.CloseStrmHandle(r), status::kOk);
  EXPECT_EQ(m.CloseStrmHandle(r), status::kBadParameter);  // closed: refused, no harm
  len = 1;
  EXPECT_EQ(m.ReadStrm(r, buf, &len), status::kBadParameter);
  // A value that was never handed out as a handle must be refused with a status, so a handle
  // cannot simply be followed as a pointer.
  EXPECT_EQ(m.ReadStrm(reinterpret_cast<memento::StrmHandle>(uintptr_t(0xdead)), buf, &len),
            status::kBadParameter);
  ASSERT_EQ(m.OpenWrite(nullptr, 0, nullptr), status::kOk);  // a new record ends every cursor
  EXPECT_EQ(m.WriteStrm(w, "x", &len), status::kBadParameter);
}

TEST(MementoBuffers, FreeMemoryTakesOnlyItsOwnBuffers) {
  memento m(nullptr);
  unsigned char* buf = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(m.GetAsBuffer(&buf, &size), status::kOk);
  EXPECT_EQ(size, 40u);
  {
    memento other(nullptr);
    // FreeMemory is static, so the object it is called through plays no part.
    EXPECT_EQ(other.FreeMemory(buf), status::kOk);  // any memento may release it
  }
  EXPECT_EQ(memento::FreeMemory(buf), status::kBadParameter);  // a second release is refused
  // The address of a local variable stands for memory that FreeMemory did not hand out, which it
  // must notice before trying to release it.
  int local = 0;
  EXPECT_EQ(memento::FreeMemory(&local), status::kBadParameter);
  EXPECT_EQ(memento::FreeMemory(nullptr), status::kOk);
}

// ---- the stream forms ----------------------------------------------------------------

TEST(MementoForms, RoundTripInEveryChunkSize) {
  const std::vector<Written> model = SampleModel();
  memento src(nullptr);
  Fill(src, model);
  const Bytes whole = Whole(src);
  ASSERT_GT(src.GetCurBinSize(), 65536u);  // the stream data spans more than one large chunk

  // Chunks of 1 to 19 split the 40-byte header, 40 ends with it and 41 cuts into the first entry,
  // so the receiving side must carry partial pieces over from one call to the next.
  for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(19), size_t(40), size_t(41), size_t(1000),
                       size_t(4096), size_t(65535), size_t(65536)}) {
    SCOPED_TRACE(chunk);
    const Bytes bin = ReadForm(src, &memento::ReadBinAsStrm, chunk);
    const Bytes txt = ReadForm(src, &memento::ReadAsStrm, chunk);
    EXPECT_EQ(bin.size(), src.GetCurBinSize());
    EXPECT_EQ(txt.size(), src.GetCurSize());

    memento dst(nullptr);  // the item restore's order: binary first, then text
    // The binary form carries binary entries and data streams, the text form the other kinds. Each
    // write must add to what the other brought, and the stored positions put the entries back in
    // their written order.
    ASSERT_EQ(WriteForm(dst, &memento::WriteBinAsStrm, bin, chunk), status::kOk);
    ASSERT_EQ(WriteForm(dst, &memento::WriteAsStrm, txt, chunk), status::kOk);
    EXPECT_EQ(Whole(dst), whole);
    if (chunk == 1000) {
      ExpectEntries(dst, model);
      char x[5] = {};
      uint32_t got = 0;
      // The last five bytes of the stream, 69995 to 69999. The final one is 69999 * 7 + 3 cut to a
      // byte, which is 12.
      EXPECT_EQ(dst.GetStrmData(x, 69995, 5, &got), status::kOk);
      EXPECT_EQ(uint8_t(x[4]), uint8_t(69999 * 7 + 3));
      memento back(nullptr);  // and the other order
      ASSERT_EQ(WriteForm(back, &memento::WriteAsStrm, txt, chunk), status::kOk);
      ASSERT_EQ(WriteForm(back, &memento::WriteBinAsStrm, bin, chunk), status::kOk);
      EXPECT_EQ(Whole(back), whole);
    }
  }
  ExpectEntries(src, model);
}

TEST(MementoForms, TextAloneWhenThereIsNothingBinary) {
  memento src(nullptr);
  src.AddEntry(1, u"only text", -1);
  src.AddEntry(2, uint64_t(7));
  // With neither binary entries nor streams there is no binary form at all: not even a header is
  // counted, and the first read ends with 0 bytes.
  EXPECT_EQ(src.GetCurBinSize(), 0u);
  unsigned char b[8];
  uint64_t len = sizeof b;
  EXPECT_EQ(src.ReadBinAsStrm(1, b, &len), status::kEndOfData);
  EXPECT_EQ(len, 0u);
  // Read in pieces of 7 and written in pieces of 5, since the two sides need not agree on a size.
  const Bytes txt = ReadForm(src, &memento::ReadAsStrm, 7);
  memento dst(nullptr);
  ASSERT_EQ(WriteForm(dst, &memento::WriteAsStrm, txt, 5), status::kOk);
  EXPECT_EQ(Whole(dst), Whole(src));

  // the last chunk is signalled; further calls stay at the end; first restarts
  memento empty(nullptr);
  EXPECT_EQ(empty.GetCurSize(), 40u);
  // Just room for the header. The end is reported with the last bytes, not by an extra empty read.
  len = 40;
  unsigned char h[40];
  EXPECT_EQ(empty.ReadAsStrm(1, h, &len), status::kEndOfData);
  EXPECT_EQ(len, 40u);
  len = 40;
  EXPECT_EQ(empty.ReadAsStrm(0, h, &len), status::kEndOfData);
  EXPECT_EQ(len, 0u);
  len = 40;
  EXPECT_EQ(empty.ReadAsStrm(1, h, &len), status::kEndOfData);
  EXPECT_EQ(len, 40u);
}

TEST(MementoForms, ZeroPaddingAfterACompleteFormIsTaken) {
  memento src(nullptr);
  src.AddEntry(1, uint64_t(1));
  Bytes txt = ReadForm(src, &memento::ReadAsStrm, 64);
  // The form has 40 + 20 + 8 = 68 bytes, so with chunks of 16 the fifth one holds both the end of
  // the form and the first of the padding.
  txt.resize(txt.size() + 30, 0);  // the browse read clears and hands out whole buffers
  memento dst(nullptr);
  ASSERT_EQ(WriteForm(dst, &memento::WriteAsStrm, txt, 16), status::kOk);
  EXPECT_EQ(Whole(dst), Whole(src));
  uint64_t len = 1;
  const unsigned char junk = 0x55;
  // A nonzero byte after a complete form is refused, though the record already taken is not
  // undone.
  EXPECT_EQ(dst.WriteAsStrm(0, &junk, &len), status::kMementoCorrupt);
  EXPECT_EQ(Whole(dst), Whole(src));  // what was received stays
}

// ---- malformed records -------------------------------------------------------------------

// The stored layout, written here by hand so the tests hold the format down.
struct RawEntry {
  RawEntry(uint64_t p, uint32_t i, uint8_t k, Bytes v) : pos(p), id(i), kind(k), value(std::move(v)) {}
  uint64_t pos;
  uint32_t id;
  uint8_t kind;
  Bytes value;
  uint8_t reserved = 0;
  // When set, it is stored in place of the value's true size, so a test can make the two disagree.
  std::optional<uint32_t> lengthField;
};
struct RawRecord {
  uint32_t magic = 0x524D564D;
  uint16_t version = 1;
  // The tests use 2 for the text form and 3 for the binary form. A whole record in a file has some
  // other value, since one with 2 here is refused.
  uint8_t form = 2;
  // 1 marks a finished record; 0 is refused as incomplete and 7 as corrupt.
  uint8_t state = 1;
  uint32_t headerSize = 40;
  std::vector<RawEntry> entries;
  std::vector<std::pair<uint32_t, Bytes>> streams;
  // Left empty, these follow from the lists; when set, they make the header contradict the
  // sections.
  std::optional<uint64_t> count, entryBytes, streamBytes;

  // Writes the n low bytes of v, lowest first: 40 in four bytes becomes 28 00 00 00 in hex.
  static void Put(Bytes& b, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  Bytes Encode() const {
    // The two sections are built before the header, which has to state their sizes.
    Bytes ent, str;
    for (const RawEntry& e : entries) {
      // An entry header takes 8 + 4 + 1 + 1 + 2 + 4 = 20 bytes, and the value follows it.
      Put(ent, e.pos, 8);
      Put(ent, e.id, 4);
      ent.push_back(e.kind);
      ent.push_back(e.reserved);
      Put(ent, 0, 2);
      Put(ent, e.lengthField.value_or(uint32_t(e.value.size())), 4);
      ent.insert(ent.end(), e.value.begin(), e.value.end());
    }
    for (const auto& [id, bytes] : streams) {
      Put(str, id, 4);
      Put(str, 0, 4);
      Put(str, bytes.size(), 8);
      str.insert(str.end(), bytes.begin(), bytes.end());
    }
    Bytes b;
    // The header adds up to 4 + 2 + 1 + 1 + 4 + 4 + 3 * 8 = 40 bytes, which agrees with
    // headerSize.
    Put(b, magic, 4);
    Put(b, version, 2);
    b.push_back(form);
    b.push_back(state);
    Put(b, headerSize, 4);
    Put(b, 0, 4);
    Put(b, count.value_or(entries.size()), 8);
    Put(b, entryBytes.value_or(ent.size()), 8);
    Put(b, streamBytes.value_or(str.size()), 8);
    b.insert(b.end(), ent.begin(), ent.end());
    b.insert(b.end(), str.begin(), str.end());
    return b;
  }
};

Bytes Num(uint64_t v) {
  Bytes b;
  RawRecord::Put(b, v, 8);
  return b;
}

RawRecord GoodText() {
  RawRecord r;
  // A number at position 0 and the text Do at position 3, with two bytes a character, the low byte
  // first. Positions must rise but may leave gaps, as the entries between them can come in the
  // binary form.
  r.entries = {{0, 0x30000, 1, Num(5)}, {3, 0x30001, 2, {'D', 0, 'o', 0}}};
  return r;
}

TEST(MementoMalformed, HandWrittenRecordIsAccepted) {
  memento m(nullptr);
  Bytes good = GoodText().Encode();
  ASSERT_EQ(WriteForm(m, &memento::WriteAsStrm, good, good.size()), status::kOk);
  wstr t;
  uint64_t pos = 0;
  ASSERT_EQ(m.FindNext(0x30001, &t, 0, &pos, 0), status::kOk);
  EXPECT_EQ(t, u"Do");
  EXPECT_EQ(pos, 3u);  // received positions are kept
}

TEST(MementoMalformed, RefusedWithAStatusAndNothingChanges) {
  struct Case {
    const char* what;
    // Changes the record before it is encoded, so sizes that are not overridden still agree.
    // Dropping a byte from the number stores a length of 7 and a matching section size, which
    // leaves the number's own size as the one thing wrong.
    std::function<void(RawRecord&)> spoil;
    int32_t want;
  } cases[] = {
      {"bad magic", [](RawRecord& r) { r.magic = 0x11223344; }, status::kMementoCorrupt},
      {"newer version", [](RawRecord& r) { r.version = 2; }, status::kMementoVersion},
      {"binary form as text", [](RawRecord& r) { r.form = 3; }, status::kMementoCorrupt},
      {"incomplete", [](RawRecord& r) { r.state = 0; }, status::kMementoIncomplete},
      {"bad state", [](RawRecord& r) { r.state = 7; }, status::kMementoCorrupt},
      {"header size", [](RawRecord& r) { r.headerSize = 48; }, status::kMementoCorrupt},
      {"count too large", [](RawRecord& r) { r.count = uint64_t(1) << 60; }, status::kMementoCorrupt},
      {"count beyond the section", [](RawRecord& r) { r.count = 3; }, status::kMementoCorrupt},
      {"count short of the section", [](RawRecord& r) { r.count = 1; }, status::kMementoCorrupt},
      {"section beyond the limit", [](RawRecord& r) { r.entryBytes = uint64_t(1) << 40; }, status::kMementoTooLarge},
      {"value past the end", [](RawRecord& r) { r.entries[1].lengthField = 1000; }, status::kMementoCorrupt},
      {"value length wraps", [](RawRecord& r) { r.entries[1].lengthField = 0xFFFFFFFF; }, status::kMementoCorrupt},
      {"number of 7 bytes", [](RawRecord& r) { r.entries[0].value.pop_back(); }, status::kMementoCorrupt},
      {"odd text", [](RawRecord& r) { r.entries[1].value.push_back('x'); }, status::kMementoCorrupt},
      {"date of 15 bytes", [](RawRecord& r) { r.entries[1] = {3, 9, 4, Bytes(15)}; }, status::kMementoCorrupt},
      {"unknown kind", [](RawRecord& r) { r.entries[0].kind = 9; }, status::kMementoCorrupt},
      {"reserved byte", [](RawRecord& r) { r.entries[0].reserved = 1; }, status::kMementoCorrupt},
      {"positions fall", [](RawRecord& r) { r.entries[1].pos = 0; }, status::kMementoCorrupt},
      {"position too far", [](RawRecord& r) { r.entries[1].pos = ~uint64_t(0); }, status::kMementoCorrupt},
      {"binary in the text form", [](RawRecord& r) { r.entries[1].kind = 3; }, status::kMementoCorrupt},
      {"stream in the text form", [](RawRecord& r) { r.streams = {{0, {1, 2}}}; }, status::kMementoCorrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawRecord r = GoodText();
    c.spoil(r);
    const Bytes bad = r.Encode();
    // Fed byte by byte and in one piece, as the status must not depend on where the chunks end.
    for (size_t chunk : {size_t(1), bad.size()}) {
      memento m(nullptr);
      // An entry that must survive: a form has to be checked before it may change what the memento
      // holds.
      m.AddEntry(77, u"kept", -1);
      const Bytes before = Whole(m);
      int32_t st = WriteForm(m, &memento::WriteAsStrm, bad, chunk);
      EXPECT_EQ(st, c.want) << "chunk " << chunk;
      EXPECT_EQ(Whole(m), before);
      uint64_t len = 1;
      const unsigned char more = 0;
      EXPECT_EQ(m.WriteAsStrm(0, &more, &len), c.want);  // refused until a restart
    }
  }
}

TEST(MementoMalformed, BinaryFormRules) {
  auto bin = [](std::vector<RawEntry> entries, std::vector<std::pair<uint32_t, Bytes>> streams) {
    RawRecord r;
    r.form = 3;
    r.entries = std::move(entries);
    r.streams = std::move(streams);
    return r.Encode();
  };
  memento m(nullptr);
  // A number has kind 1 and belongs in the text form, so the binary form refuses it.
  EXPECT_EQ(WriteForm(m, &memento::WriteBinAsStrm, bin({{0, 1, 1, Num(1)}}, {}), 64), status::kMementoCorrupt);
  // Stream ids have to rise: 2 after 2 is refused, and so is 2 after 3.
  EXPECT_EQ(WriteForm(m, &memento::WriteBinAsStrm, bin({}, {{2, {1}}, {2, {2}}}), 64), status::kMementoCorrupt);
  EXPECT_EQ(WriteForm(m, &memento::WriteBinAsStrm, bin({}, {{3, {1}}, {2, {2}}}), 64), status::kMementoCorrupt);
  Bytes cut = bin({}, {{0, Bytes(10, 1)}});
  // Offset 48 is the low byte of the stream's 8-byte size, past the header and two 4-byte fields.
  // It goes from 10 to 11 while the section still ends after 10 bytes of data.
  cut[40 + 8] = 11;  // the stream claims more than its section holds
  EXPECT_EQ(WriteForm(m, &memento::WriteBinAsStrm, cut, 64), status::kMementoCorrupt);

  // A text form that claims a position the binary form already holds.
  ASSERT_EQ(WriteForm(m, &memento::WriteBinAsStrm, bin({{3, 1, 3, {9}}}, {}), 64), status::kOk);
  const Bytes before = Whole(m);
  // Both forms have an entry at position 3, so the text form is refused as a whole, its entry at 0
  // included.
  EXPECT_EQ(WriteForm(m, &memento::WriteAsStrm, GoodText().Encode(), 64), status::kMementoCorrupt);
  EXPECT_EQ(Whole(m), before);
}

// ---- files ----------------------------------------------------------------------------

class MementoFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("memento");
    // With an empty name Path would build files at the root of the file system.
    ASSERT_FALSE(dir_.empty());
    wdir_ = text::FromUtf8(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
  wstr wdir_;
};

TEST_F(MementoFile, SurvivesReopeningAndMatchesTheBuffer) {
  const std::vector<Written> model = SampleModel();
  Bytes whole;
  {
    // The inner block matters: the file counts as finished only once this memento is destroyed,
    // and until then a reader gets kMementoIncomplete.
    memento w(wdir_.c_str());
    ASSERT_EQ(w.OpenWrite(u"DirCache.mem", 0, nullptr), status::kOk);
    Fill(w, model);
    // Taken before the file is closed, and later expected to equal the finished file byte for
    // byte.
    whole = Whole(w);

    memento reader(wdir_.c_str());  // while it is being written
    EXPECT_EQ(reader.OpenRead(u"DirCache.mem", 0), status::kMementoIncomplete);
    memento second(wdir_.c_str());
    EXPECT_EQ(second.OpenWrite(u"DirCache.mem", 0, nullptr),
              status::FromWin32(status::win::kSharingViolation));
  }
  struct stat st;
  ASSERT_EQ(::stat(Path("DirCache.mem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(Path("DirCache.mem"), std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), whole);

  memento r(wdir_.c_str());
  ASSERT_EQ(r.OpenRead(u"DirCache.mem", 0), status::kOk);
  ExpectEntries(r, model);
  EXPECT_EQ(Whole(r), whole);

  // A memento without a directory takes the name as a path.
  memento byPath(nullptr);
  ASSERT_EQ(byPath.OpenRead(text::FromUtf8(Path("DirCache.mem")).c_str(), 0), status::kOk);
  EXPECT_EQ(Whole(byPath), whole);

  // Writing again replaces the file.
  {
    memento w(wdir_.c_str());
    ASSERT_EQ(w.OpenWrite(u"DirCache.mem", 0, nullptr), status::kOk);
    w.AddEntry(1, uint64_t(1));
  }
  // Opening again replaces what r held, so the entries of the first file can no longer be found.
  ASSERT_EQ(r.OpenRead(u"DirCache.mem", 0), status::kOk);
  uint64_t v = 0;
  EXPECT_EQ(r.FindNext(0x30000, &v, 0, static_cast<uint64_t*>(nullptr), 0), status::kMementoNotFound);
  EXPECT_EQ(r.FindNext(1, &v, 0, static_cast<uint64_t*>(nullptr), 0), status::kOk);
}

// A name that is a symbolic link or a second hard link is never written
// through: the file it leads to keeps its bytes.
TEST_F(MementoFile, ALinkNamedLikeAMementoIsNeverWrittenThrough) {
  const std::string victim = Path("victim.txt");
  { std::ofstream(victim) << "keep me"; }
  ASSERT_EQ(::symlink(victim.c_str(), Path("sym.mem").c_str()), 0);
  ASSERT_EQ(::symlink(Path("missing.txt").c_str(), Path("dangling.mem").c_str()), 0);
  // A hard link looks like a plain file, so it cannot be recognised in the way a symbolic link is.
  ASSERT_EQ(::link(victim.c_str(), Path("hard.mem").c_str()), 0);
  for (const char16_t* name : {u"sym.mem", u"dangling.mem", u"hard.mem"}) {
    SCOPED_TRACE(text::ToUtf8(name));
    memento w(wdir_.c_str());
    EXPECT_NE(w.OpenWrite(name, 0, nullptr), status::kOk);
    // Added in spite of the refused open. w is destroyed at the end of the round, so the checks
    // after the loop also cover anything that a later add or the destructor might write.
    w.AddEntry(0x30001, uint64_t{7});
  }
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
  EXPECT_FALSE(std::filesystem::exists(Path("missing.txt"))) << "a dangling link creates nothing";
  // A plain file of ours is written again.
  {
    memento w(wdir_.c_str());
    ASSERT_EQ(w.OpenWrite(u"plain.mem", 0, nullptr), status::kOk);
  }
  memento again(wdir_.c_str());
  EXPECT_EQ(again.OpenWrite(u"plain.mem", 0, nullptr), status::kOk);
}

TEST_F(MementoFile, DeleteAndNames) {
  {
    memento w(wdir_.c_str());
    ASSERT_EQ(w.OpenWrite(u"AllDocs.mem", 0, nullptr), status::kOk);
    w.AddEntry(0x50000, u"{GUID}", -1);
    EXPECT_EQ(w.Delete(u"AllDocs.mem"), status::kOk);  // a failed write leaves no file
    // An entry added after the deletion, followed by the destructor, must not bring the file back.
    w.AddEntry(0x50001, uint64_t(1));
  }
  EXPECT_FALSE(std::filesystem::exists(Path("AllDocs.mem")));
  memento m(wdir_.c_str());
  EXPECT_EQ(m.Delete(u"AllDocs.mem"), status::FromWin32(status::win::kFileNotFound));
  EXPECT_EQ(m.OpenRead(u"AllDocs.mem", 0), status::FromWin32(status::win::kFileNotFound));
  // Names that contain a slash, and the two dot names, are refused by all three calls, which keeps
  // a memento inside its directory.
  for (const wchar* bad : {u"../escape.mem", u"sub/x.mem", u"..", u"."}) {
    EXPECT_EQ(m.OpenWrite(bad, 0, nullptr), status::FromWin32(status::win::kInvalidName));
    EXPECT_EQ(m.OpenRead(bad, 0), status::FromWin32(status::win::kInvalidName));
    EXPECT_EQ(m.Delete(bad), status::FromWin32(status::win::kInvalidName));
  }
  EXPECT_EQ(m.OpenRead(nullptr, 0), status::kBadParameter);
  // Here the memento has a directory and the last argument is a text; the stream test shows a null
  // name accepted with neither.
  EXPECT_EQ(m.OpenWrite(nullptr, 0, u"text"), status::kBadParameter);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/../escape.mem"));
}

TEST_F(MementoFile, TruncatedOrCorruptFilesAreRefusedAndChangeNothing) {
  Bytes whole;
  {
    // Built in memory with one entry of each kind and a stream, so the cuts below fall into the
    // header, the entries and the stream data.
    memento w(nullptr);
    const unsigned char three[] = {1, 2, 3};
    w.AddEntry(1, uint64_t(1));
    w.AddEntry(2, u"two", -1);
    w.AddEntry(3, three, 3);
    w.AddEntry(4, Date(2010, 1, 2, 3, 4, 5));
    uint64_t off = 0;
    w.PutStrmData(three, &off, 3, nullptr);
    whole = Whole(w);
  }
  memento m(wdir_.c_str());
  m.AddEntry(77, u"kept", -1);
  const Bytes before = Whole(m);
  auto put = [&](const Bytes& b) {
    std::ofstream out(Path("x.mem"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  };
  for (size_t n = 0; n < whole.size(); ++n) {  // every truncation
    put(Bytes(whole.begin(), whole.begin() + n));
    EXPECT_NE(m.OpenRead(u"x.mem", 0), status::kOk) << n;
  }
  Bytes longer = whole;
  // A single zero after the record is refused in a file, while the stream form takes zeros as
  // padding.
  longer.push_back(0);
  put(longer);
  EXPECT_EQ(m.OpenRead(u"x.mem", 0), status::kMementoCorrupt);
  Bytes textForm = whole;
  // Byte 6 is the form, after four bytes of magic and two of version.
  textForm[6] = 2;  // a form of another kind in place of the whole record
  put(textForm);
  EXPECT_EQ(m.OpenRead(u"x.mem", 0), status::kMementoCorrupt);
  EXPECT_EQ(Whole(m), before);
  put(whole);
  EXPECT_EQ(m.OpenRead(u"x.mem", 0), status::kOk);
}

// ---- the 32-bit exports on the engine's memento -----------------------------------------

TEST(Memento32, PositionsBeyond32BitsAndTheAllOnesStart) {
  RawRecord r;
  // Positions on both sides of the 32-bit limit, written by hand because reaching them by adding
  // entries would take over four billion calls.
  r.entries = {{0xFFFFFFFEull, 6, 1, Num(1)}, {0xFFFFFFFFull, 6, 1, Num(2)}, {0x100000000ull, 5, 1, Num(9)}};
  const Bytes txt = r.Encode();
  memento m;  // the plug-in's default constructor: in memory
  ASSERT_EQ(WriteForm(m, &memento::WriteAsStrm, txt, 64), status::kOk);

  uint32_t v = 0, pos = 77;
  // The uint32_t position picks the export. The entry lies at 0x100000000, so its value arrives
  // but the status is kSizeNarrowing.
  EXPECT_EQ(m.FindNext(5, &v, 0u, &pos, 0), status::kSizeNarrowing);
  EXPECT_EQ(v, 9u);
  EXPECT_EQ(pos, 0u);  // the low 32 bits are stored all the same
  pos = 0;
  EXPECT_EQ(m.FindNext(6, &v, 0xFFFFFFFEu, &pos, 0), status::kOk);
  EXPECT_EQ(pos, 0xFFFFFFFEu);
  pos = 5;
  // An entry does exist at 0xFFFFFFFF, yet this start is widened to 64 bits of ones and the search
  // begins past the end of the record.
  EXPECT_EQ(m.FindNext(6, &v, 0xFFFFFFFFu, &pos, 0), status::kMementoNotFound);  // all ones
  EXPECT_EQ(pos, 5u);
  // The short form takes a 64-bit start but maps the same value, hence the same result.
  EXPECT_EQ(m.FindNext(6, &v, uint64_t(0xFFFFFFFFull)), status::kMementoNotFound);
  v = 0;
  EXPECT_EQ(m.FindNext(5, &v, uint64_t(0x100000000ull)), status::kOk);  // no narrowing: no position
  EXPECT_EQ(v, 9u);

  uint32_t length = 0, done = 0;
  ASSERT_EQ(m.PutStrmData(reinterpret_cast<const unsigned char*>("abc"), &length, 3u, &done), status::kOk);
  ASSERT_EQ(m.PutStrmData(reinterpret_cast<const unsigned char*>("de"), &length, 2u, &done), status::kOk);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(done, 2u);
  uint32_t size = 99;
  memento::StrmHandle h = nullptr;
  ASSERT_EQ(m.GetStrmHandleForWrite(&h, &size), status::kOk);
  EXPECT_EQ(size, 5u);
  ASSERT_EQ(m.GetStrmHandleForRead(1u, &h), status::kOk);
  char buf[8];
  uint64_t len = sizeof buf;
  EXPECT_EQ(m.ReadStrm(h, buf, &len), status::kEndOfData);
  EXPECT_EQ(std::string(buf, len), "bcde");
}

}  // namespace
