// A file system registered with the engine and driven through the engine's
// own calls: attach, enumerate, read, write, detach; statuses pass through
// unchanged; empty slots answer 0xE000FE48.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"

namespace {

// Registers a table of scripted callbacks as a file system type and drives it through host::Handle
// and the FS_ calls. The callbacks get no test object passed to them, so they find their script
// and leave their records through g_fs, which the fixture sets and clears. Each callback notes its
// name, answers a forced status if the test set one, and otherwise plays the scripted objects and
// streams. The tests compare what the engine returns with what the script answered and what the
// callbacks received.
constexpr uint16_t kSqlCode = 16;    // the test type stands in for SQL Server instances
constexpr uint16_t kOtherCode = 17;

// ---- a scripted file system --------------------------------------------------
struct ScriptedObject {
  std::u16string name;
  uint8_t type = kBlkFile;
  uint64_t size = 0;
};
// Used in both directions: as the script for Read and as the record of what Write took.
struct ScriptedStream {
  uint32_t id;
  std::string data;
  bool whole = false;   // delivered only into a buffer that holds all of it
};

// The fields at the top are the script a test sets up; most of those below are what the callbacks
// saw. The fixture makes a new one for each test.
struct ScriptedFs {
  int32_t attach_status = 0;
  int32_t detach_status = 0;
  int32_t close_status = 0;
  int32_t find_close_status = 0;
  std::vector<ScriptedObject> objects;
  std::vector<ScriptedStream> streams;
  // Checked before a callback does its own work, so a forced call has no other effect, except that
  // Close still frees the object.
  std::map<std::string, int32_t> forced;   // operation -> status answered instead
  // What the engine passed.
  std::vector<std::string> calls;
  std::u16string account, password, pattern;
  uint32_t flags = 0;
  uint16_t access_mode = 0;
  QD_CFG* cfg = nullptr;
  std::vector<ScriptedStream> written;
  // The next object to hand out. There is one position for the whole file system, so only one
  // enumeration can run at a time.
  size_t next = 0;
  // Payload calls: the first takes at most this much (0: all it is offered);
  // an offer below min_offer that does not end the stream is refused, the
  // file system asking for min_offer.
  uint32_t first_take = 0;
  uint32_t min_offer = 0;
  uint64_t announced = 0;  // the size the last header gave
  size_t payload_calls = 0;
  std::vector<uint32_t> offers;  // the size of each payload offer
};
// The table holds plain function pointers, which cannot carry a test object with them. This is
// null outside a test of the fixture.
ScriptedFs* g_fs = nullptr;

// The read position of one open object: which stream, how far into its payload, and whether its
// header has gone out. Open creates it and Close deletes it.
struct ObjectState {
  size_t stream = 0;
  size_t offset = 0;
  bool header_sent = false;
};

// The name is recorded before the lookup, so forced calls appear in the list too. When nothing is
// forced, the status argument is left as it was.
bool Forced(const char* op, int32_t* st) {
  g_fs->calls.push_back(op);
  auto it = g_fs->forced.find(op);
  if (it == g_fs->forced.end()) return false;
  *st = it->second;
  return true;
}

int32_t Attach(FSYS_HAND_STRUCT* h, GENERIC_DLE*, const char16_t* account, const char16_t* password) {
  int32_t st = 0;
  if (Forced("attach", &st)) return st;
  g_fs->account = text::FromPtr(account);
  g_fs->password = text::FromPtr(password);
  g_fs->flags = h->flags;
  g_fs->access_mode = h->accessMode;
  g_fs->cfg = h->cfg;
  // The arguments are recorded even when the scripted status is a failure; only a forced status
  // returns before that.
  return g_fs->attach_status;
}

int32_t Detach(FSYS_HAND_STRUCT*, void*, void**) {
  int32_t st = 0;
  if (Forced("detach", &st)) return st;
  return g_fs->detach_status;
}

int32_t FillBlock(FSYS_HAND_STRUCT* h, DBLK* b) {
  // Running out of objects is reported with a status, and FindFirst on an empty list gives the
  // same answer.
  if (g_fs->next >= g_fs->objects.size()) return status::kNoMoreObjects;
  const ScriptedObject& o = g_fs->objects[g_fs->next++];
  b->blkType = o.type;
  b->objSize = o.size;
  // The name size is in bytes and includes the terminator: the 12 characters of Content1.mdf give
  // (12 + 1) * 2 = 26.
  return FS_SetupOSPathOrNameInDBLK(h, b, o.name.c_str(), static_cast<uint16_t>((o.name.size() + 1) * 2), 0);
}

int32_t FindFirst(FSYS_HAND_STRUCT* h, DBLK* b, const char16_t* pattern, uint16_t) {
  int32_t st = 0;
  if (Forced("findfirst", &st)) return st;
  g_fs->pattern = text::FromPtr(pattern);
  // Each FindFirst starts the list again from the beginning.
  g_fs->next = 0;
  return FillBlock(h, b);
}

int32_t FindNext(FSYS_HAND_STRUCT* h, DBLK* b) {
  int32_t st = 0;
  if (Forced("findnext", &st)) return st;
  return FillBlock(h, b);
}

int32_t FindClose(FSYS_HAND_STRUCT*, DBLK*) {
  int32_t st = 0;
  if (Forced("findclose", &st)) return st;
  return g_fs->find_close_status;
}

int32_t Open(FSYS_HAND_STRUCT* h, _FILE_HAND_STRUCT** out, DBLK* b, uint32_t mode) {
  int32_t st = 0;
  if (Forced("open", &st)) return st;
  // The handle sits at the start of a larger zeroed block. It comes from calloc, so Close has to
  // release it with free, while the ObjectState comes from new and needs delete.
  auto* block = static_cast<uint8_t*>(std::calloc(1, kObjectBlockSize));
  auto* f = reinterpret_cast<_FILE_HAND_STRUCT*>(block);
  f->hand = h;
  f->dblk = b;
  f->openMode = static_cast<uint16_t>(mode);
  f->objContext = new ObjectState();
  *out = f;
  return 0;
}

// Each stream takes at least two calls: one that gives only the header with size 0, then one or
// more for the payload. With a 16-byte buffer, a stream of 100 bytes arrives as its header, six
// pieces of 16 and one of 4. After the last stream the answer is kNoMoreData.
int32_t Read(_FILE_HAND_STRUCT* f, uint8_t* buf, uint32_t* size, uint32_t* needed, STREAM_INFO* hdr) {
  int32_t st = 0;
  if (Forced("read", &st)) return st;
  auto* s = static_cast<ObjectState*>(f->objContext);
  *needed = 1;
  // An id of zero marks a payload call, so an old header must not remain here.
  std::memset(hdr, 0, sizeof *hdr);
  if (s->stream >= g_fs->streams.size()) {
    *size = 0;
    return status::kNoMoreData;
  }
  const ScriptedStream& cur = g_fs->streams[s->stream];
  if (!s->header_sent) {
    s->header_sent = true;
    hdr->id = cur.id;
    hdr->size = cur.data.size();
    *size = 0;
    return 0;
  }
  size_t left = cur.data.size() - s->offset;
  // The request for a larger buffer comes with status 0 and no data. The position does not move,
  // so the next call can deliver the same bytes in full.
  if (cur.whole && *size < left) {
    *needed = static_cast<uint32_t>(left);
    *size = 0;
    return 0;
  }
  size_t n = std::min<size_t>(*size, left);
  std::memcpy(buf, cur.data.data() + s->offset, n);
  s->offset += n;
  *size = static_cast<uint32_t>(n);
  // The call that delivers the last byte also moves on to the next stream. An empty stream still
  // needs one payload call, of 0 bytes, to get here.
  if (s->offset == cur.data.size()) {
    ++s->stream;
    s->offset = 0;
    s->header_sent = false;
  }
  return 0;
}

// A header with an id starts a new stream, and calls without one carry its payload. On return,
// size says how much was taken, and needed asks for a larger offer when the payload was refused.
int32_t Write(_FILE_HAND_STRUCT*, uint8_t* buf, uint32_t* size, uint32_t* needed, STREAM_INFO* hdr) {
  int32_t st = 0;
  if (Forced("write", &st)) return st;
  *needed = 0;
  if (hdr->id) {
    g_fs->written.push_back({hdr->id, {}, false});
    g_fs->announced = hdr->size;
    // Counted afresh for each stream, so first_take limits the first accepted offer of every
    // stream.
    g_fs->payload_calls = 0;
    return 0;
  }
  // Recorded before any refusal or shortening, so the list shows what the engine offered, not what
  // was taken.
  g_fs->offers.push_back(*size);
  // A small offer passes if it completes the announced size; otherwise the tail of a stream could
  // never be written.
  if (g_fs->min_offer && *size < g_fs->min_offer &&
      g_fs->written.back().data.size() + *size < g_fs->announced) {
    *needed = g_fs->min_offer;
    *size = 0;
    return 0;
  }
  // Offers refused above do not count as the first call, because they return before this line.
  if (g_fs->payload_calls++ == 0 && g_fs->first_take) *size = std::min(*size, g_fs->first_take);
  // The second stream's payload is taken only as a whole (8 bytes).
  if (g_fs->written.size() == 2 && *size < 8) {
    *needed = 8;
    *size = 0;
    return 0;
  }
  g_fs->written.back().data.append(reinterpret_cast<char*>(buf), *size);
  return 0;
}

int32_t Seek(_FILE_HAND_STRUCT*, uint32_t*) {
  int32_t st = 0;
  if (Forced("seek", &st)) return st;
  return 0;
}

int32_t Close(_FILE_HAND_STRUCT* f, void**, void**) {
  int32_t st = 0;
  // The forced status is kept until the memory is released, so a scripted failure does not leak
  // the object.
  bool forced = Forced("close", &st);
  delete static_cast<ObjectState*>(f->objContext);
  std::free(f);
  return forced ? st : g_fs->close_status;
}

// Designated initializers have to follow the order in which _FUNC_LIST declares its members. Slots
// not named here stay empty.
_FUNC_LIST ScriptedTable() {
  return _FUNC_LIST{
      .AttachToDLE = Attach,
      .DetachDLE = Detach,
      .OpenObj = Open,
      .SeekObj = Seek,
      .ReadObj = Read,
      .WriteObj = Write,
      .CloseObj = Close,
      .FindFirstObj = FindFirst,
      .FindNextObj = FindNext,
      .FindClose = FindClose,
  };
}

class EngineHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before anything can attach, since the callbacks use it without a check.
    g_fs = &fs_;
    ASSERT_TRUE(pellcore::RegisterFileSystem(kSqlCode, ScriptedTable()));
    dle_ = drives_.Add(kSqlCode, 0, u"SQL1\\MSSQLSERVER");
  }
  // Handles are locals of the test body, so they are released before this runs and their detach
  // still finds g_fs set. Both codes are unregistered here, although only some tests register the
  // second.
  void TearDown() override {
    pellcore::UnregisterFileSystem(kSqlCode);
    pellcore::UnregisterFileSystem(kOtherCode);
    g_fs = nullptr;
  }
  ScriptedFs fs_;
  host::Job job_;
  // Built from the job's configuration, so job_ has to be declared above it: members are
  // initialized in the order of their declaration.
  host::DriveList drives_{job_.cfg()};
  GENERIC_DLE* dle_ = nullptr;
};

TEST_F(EngineHost, AttachEnumerateReadAndDetachThroughTheEngine) {
  fs_.objects = {{u"Content1.mdf", kBlkFile, 4096}, {u"Content1_log.ldf", kBlkFile, 1024}};
  fs_.streams = {{StreamId("SMET"), "meta", false}, {StreamId("STAN"), std::string(100, 'x'), false}};
  host::Handle h;
  host::AttachOptions o;
  o.account = u"CORP\\backup";
  o.password = u"pw";
  o.flags = 0x100;
  o.access_mode = 3;
  ASSERT_EQ(h.Attach(dle_, job_, o), 0);
  ASSERT_TRUE(h.attached());
  EXPECT_EQ(fs_.account, u"CORP\\backup");
  EXPECT_EQ(fs_.password, u"pw");
  EXPECT_EQ(fs_.flags, 0x100u);
  EXPECT_EQ(fs_.access_mode, 3);
  // The same configuration pointer has to reach the file system, not another one.
  EXPECT_EQ(fs_.cfg, job_.cfg());
  EXPECT_EQ(h.get()->dle, dle_);
  EXPECT_EQ(h.get()->fsCode, kSqlCode);

  std::vector<host::Entry> entries;
  std::vector<int32_t> statuses;
  ASSERT_EQ(h.Enumerate(u"*.*", &entries, &statuses), 0);
  EXPECT_EQ(fs_.pattern, u"*.*");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, u"Content1.mdf");
  EXPECT_EQ(entries[0].size, 4096u);
  EXPECT_EQ(entries[1].name, u"Content1_log.ldf");
  // One status per call: the first find, the second, the one that runs out, and the close. Running
  // out is the normal end, so Enumerate itself returns 0.
  EXPECT_EQ(statuses, (std::vector<int32_t>{0, 0, status::kNoMoreObjects, 0}));

  host::Block b = host::NewBlock();
  // A small buffer: the second stream arrives in several calls.
  std::vector<host::Stream> streams;
  ASSERT_EQ(h.ReadObject(b.get(), &streams, 16), 0);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(host::StreamIdText(streams[0].id), "SMET");
  EXPECT_EQ(std::string(streams[0].data.begin(), streams[0].data.end()), "meta");
  // The size comes from the header, while the data was joined from seven payload calls.
  EXPECT_EQ(streams[1].size, 100u);
  EXPECT_EQ(streams[1].data.size(), 100u);

  EXPECT_EQ(h.Detach(), 0);
  EXPECT_EQ(fs_.calls.back(), "detach");
}

TEST_F(EngineHost, ReadGrowsTheBufferWhenTheFileSystemAsksForMore) {
  // The stream is delivered only whole, and the read below starts with 32 bytes. Read answers that
  // it needs 300, and ReadObject has to come back with a buffer of that size.
  fs_.streams = {{StreamId("SPDT"), std::string(300, 'm'), true}};
  host::Handle h;
  ASSERT_EQ(h.Attach(dle_, job_), 0);
  host::Block b = host::NewBlock();
  std::vector<host::Stream> streams;
  ASSERT_EQ(h.ReadObject(b.get(), &streams, 32), 0);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].data.size(), 300u);
}

TEST_F(EngineHost, WriteOffersTheWholePayloadWhenAsked) {
  host::Handle h;
  ASSERT_EQ(h.Attach(dle_, job_), 0);
  host::Block b = host::NewBlock();
  std::vector<host::Stream> out = {{StreamId("SPST"), 0, {'a', 'b', 'c', 'd', 'e'}},
                                   {StreamId("SPTS"), 0, {'1', '2', '3', '4', '5', '6', '7', '8'}}};
  // In chunks of 3, the first stream is taken as it comes. For the second an offer of 3 is refused
  // with a request for 8, so all eight bytes have to be offered at once.
  ASSERT_EQ(h.WriteObject(b.get(), out, 3), 0);
  ASSERT_EQ(fs_.written.size(), 2u);
  EXPECT_EQ(fs_.written[0].data, "abcde");
  EXPECT_EQ(fs_.written[1].data, "12345678");

  // A payload shorter than the file system wants whole can never be taken:
  // the write fails instead of offering it again and again.
  std::vector<host::Stream> short_one = {{StreamId("SPST"), 0, {'a'}}, {StreamId("SPTS"), 0, {'1', '2', '3'}}};
  // Write recognizes the second stream by the length of this list; without clearing it, the rule
  // about 8 bytes would not apply and the write would succeed.
  fs_.written.clear();
  EXPECT_NE(h.WriteObject(b.get(), short_one, 3), 0);
}

// A sourced stream is read in large pieces and handed on in buffers of the
// chunk size; whatever the file system takes per call, it gets every byte
// once and in order, and a source that ends early fails the write.
TEST_F(EngineHost, SourcedStreamArrivesWholeWhateverTheFileSystemTakes) {
  // Not a multiple of the 1 MiB chunk: nine chunks and 12345 bytes, so the end of the stream does
  // not fill a buffer.
  constexpr uint64_t kSize = 9 * (uint64_t{1} << 20) + 12345;
  // The byte depends on its position, and moving by 1 MiB flips its top bit, so a chunk dropped or
  // sent twice shows up in the comparison.
  auto pattern = [](uint64_t i) { return static_cast<char>((i * 2654435761u) >> 13); };
  std::string expected(kSize, 0);
  for (uint64_t i = 0; i < kSize; ++i) expected[i] = pattern(i);
  struct Case {
    const char* what;
    uint32_t firstTake, minOffer;
  };
  // Taking 64 KiB from a buffer of 1 MiB leaves 983040 bytes over. In the third case that rest
  // alone is below the smallest offer accepted, so it has to be joined with the bytes that follow.
  // The odd count leaves the rest at an uneven offset.
  const Case cases[] = {
      {"all it is offered", 0, 0},
      {"a short first call, then whole buffers", 64 * 1024, 0},
      {"a short first call, then never less than a buffer", 64 * 1024, 1u << 20},
      {"an odd first call", 4097, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has to start with an empty list; with a second entry in it, Write would apply its
    // rule for the second stream.
    fs_.written.clear();
    fs_.offers.clear();
    fs_.first_take = c.firstTake;
    fs_.min_offer = c.minOffer;
    host::Handle h;
    ASSERT_EQ(h.Attach(dle_, job_), 0);
    host::Block b = host::NewBlock();
    uint64_t served = 0;
    host::Stream s;
    s.id = StreamId("GMPD");
    s.size = kSize;
    s.source = [&](uint8_t* buffer, size_t n) -> int64_t {
      // Near the end the source returns less than was asked for, and 0 once everything has been
      // served.
      n = std::min<uint64_t>(n, kSize - served);
      for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<uint8_t>(pattern(served + i));
      served += n;
      return static_cast<int64_t>(n);
    };
    std::vector<host::Stream> streams;
    streams.push_back(s);
    ASSERT_EQ(h.WriteObject(b.get(), streams, 1u << 20), 0);
    ASSERT_EQ(fs_.written.size(), 1u);
    // Compared inside EXPECT_TRUE, so that a failure does not print two strings of more than 9
    // MiB.
    EXPECT_TRUE(fs_.written[0].data == expected);
    EXPECT_EQ(served, kSize);  // read once
    // However much is read from the source at once, no offer may exceed the chunk size given to
    // WriteObject.
    for (uint32_t offer : fs_.offers) EXPECT_LE(offer, 1u << 20);
    EXPECT_EQ(h.Detach(), 0);
  }
  // Back to taking everything offered, so that the failure below can only come from the source.
  fs_.first_take = fs_.min_offer = 0;

  // The source ends early: the write fails.
  host::Handle h;
  ASSERT_EQ(h.Attach(dle_, job_), 0);
  host::Block b = host::NewBlock();
  host::Stream s;
  s.id = StreamId("GMPD");
  s.size = kSize;
  uint64_t served = 0;
  s.source = [&](uint8_t* buffer, size_t n) -> int64_t {
    // The header announces kSize, but after half of it the source returns 0.
    n = std::min<uint64_t>(n, kSize / 2 - served);
    std::memset(buffer, 'x', n);
    served += n;
    return static_cast<int64_t>(n);
  };
  fs_.written.clear();
  EXPECT_NE(h.WriteObject(b.get(), {s}, 1u << 20), 0);
  // The failed write leaves the handle attached, and it can still be detached normally.
  EXPECT_EQ(h.Detach(), 0);
}

// Each engine call answers exactly what the file system's slot answered.
TEST_F(EngineHost, EveryStatusReachesTheCallerUnchanged) {
  host::Handle h;
  ASSERT_EQ(h.Attach(dle_, job_), 0);
  // The FS_ calls are made directly on the engine's handle, because the methods of host::Handle
  // act on some statuses and do not just pass them on.
  FSYS_HAND_STRUCT* hand = h.get();
  host::Block b = host::NewBlock();
  _FILE_HAND_STRUCT* f = nullptr;
  // A real open, because Close needs the ObjectState and the block that Open allocates.
  ASSERT_EQ(FS_OpenObj(hand, &f, b.get(), 0), 0);

  // A mix of values with the top bit set and clear, a small plain number and the end-of-list
  // status, so that treating one kind specially would show.
  const int32_t samples[] = {status::S(0x2000FFB1), status::S(0xE0001234), 7, status::S(0x80070005),
                             status::kNoMoreObjects};
  uint8_t buf[8];
  uint32_t size = 8, needed = 0, pos = 0;
  STREAM_INFO hdr{};
  struct Op {
    const char* name;
    std::function<int32_t()> call;
  };
  // The lambdas share the buffer and counters by reference. The forced status returns before the
  // callback touches them, so their contents do not matter here.
  const std::vector<Op> ops = {
      {"findfirst", [&] { return FS_FindFirstObj(hand, b.get(), u"*", 0); }},
      {"findnext", [&] { return FS_FindNextObj(hand, b.get()); }},
      {"findclose", [&] { return FS_FindObjClose(hand, b.get()); }},
      {"read", [&] { return FS_ReadObj(f, buf, &size, &needed, &hdr); }},
      {"write", [&] { return FS_WriteObj(f, buf, &size, &needed, &hdr); }},
      {"seek", [&] { return FS_SeekObj(f, &pos); }},
  };
  for (const Op& op : ops) {
    for (int32_t want : samples) {
      fs_.forced[op.name] = want;
      EXPECT_EQ(op.call(), want) << op.name;
    }
    // Removed after each operation, so that its callback behaves normally again.
    fs_.forced.erase(op.name);
  }
  // Tested outside the loop because the callback frees the object even when its status is forced,
  // so f can be closed only once.
  fs_.forced["close"] = status::S(0xE000ABCD);
  EXPECT_EQ(FS_CloseObj(f, nullptr, nullptr), status::S(0xE000ABCD));
  fs_.forced.erase("close");

  // Open, attach and detach likewise.
  fs_.forced["open"] = status::S(0xE0009999);
  _FILE_HAND_STRUCT* none = nullptr;
  EXPECT_EQ(FS_OpenObj(hand, &none, b.get(), 0), status::S(0xE0009999));
  fs_.forced.erase("open");
  // Set through detach_status, so the callback runs its normal path and the status still comes
  // back through host::Handle.
  fs_.detach_status = status::S(0xE000FEFE);
  EXPECT_EQ(h.Detach(), status::S(0xE000FEFE));
}

TEST_F(EngineHost, FailedAttachReleasesTheHandleAndInformationalAttachKeepsIt) {
  fs_.attach_status = status::S(0xE000FEFF);
  host::Handle failed;
  EXPECT_EQ(failed.Attach(dle_, job_), status::S(0xE000FEFF));
  EXPECT_FALSE(failed.attached());
  // What was never attached must not be detached.
  EXPECT_EQ(std::count(fs_.calls.begin(), fs_.calls.end(), "detach"), 0);
  // The failed attach gives back its use of the entry.
  EXPECT_EQ(dle_->use_count, 0);

  // Nonzero, but with the top bit clear: the attach counts as done and the caller still sees the
  // status. Checking for zero alone would lose the handle.
  fs_.attach_status = status::S(0x2000FE38);
  host::Handle kept;
  EXPECT_EQ(kept.Attach(dle_, job_), status::S(0x2000FE38));
  EXPECT_TRUE(kept.attached());
  EXPECT_EQ(dle_->use_count, 1);
}

TEST_F(EngineHost, AHandleIsOneUseOfTheEntryItEndsOn) {
  // The pointer stays with the drive list, so the use counts can still be read after both handles
  // are gone.
  GENERIC_DLE* other = drives_.Add(dle_->kind, 1, u"Other");
  {
    // Both handles end with this block, and each releases the entry it is on at that time: a the
    // first one, b the one it moved to.
    host::Handle a, b;
    ASSERT_EQ(a.Attach(dle_, job_), 0);
    ASSERT_EQ(b.Attach(dle_, job_), 0);
    EXPECT_EQ(dle_->use_count, 2);
    // Re-attached to another entry, the use moves with the handle.
    ASSERT_EQ(FS_ReattachDLE(b.get(), b.get()->table, other, nullptr, nullptr), 0);
    EXPECT_EQ(dle_->use_count, 1);
    EXPECT_EQ(other->use_count, 1);
  }
  EXPECT_EQ(dle_->use_count, 0);
  EXPECT_EQ(other->use_count, 0);
}

TEST_F(EngineHost, EmptySlotsAnswerNotImplemented) {
  // A type that offers attach and detach only.
  ASSERT_TRUE(pellcore::RegisterFileSystem(kOtherCode, _FUNC_LIST{.AttachToDLE = Attach, .DetachDLE = Detach}));
  GENERIC_DLE* other = drives_.Add(kOtherCode, 1, u"Libraries");
  FSYS_HAND_STRUCT* hand = nullptr;
  // Attached by the direct call, because the test goes on to call the engine's functions one by
  // one and to detach by hand.
  ASSERT_EQ(FS_AttachToDLE(&hand, other, job_.cfg(), nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_NE(hand, nullptr);

  host::Block b = host::NewBlock();
  // With no open slot there is no way to get an object handle, so one is put together on the
  // stack. Only hand is filled in, which leads the engine to the table. Being on the stack, it
  // must not be freed by the close call.
  _FILE_HAND_STRUCT file{};
  file.hand = hand;
  uint8_t buf[4];
  uint32_t size = 4, needed = 0, pos = 0;
  STREAM_INFO hdr{};
  _FILE_HAND_STRUCT* out = nullptr;
  EXPECT_EQ(FS_OpenObj(hand, &out, b.get(), 0), status::kNotImplemented);
  EXPECT_EQ(FS_ReadObj(&file, buf, &size, &needed, &hdr), status::kNotImplemented);
  EXPECT_EQ(FS_WriteObj(&file, buf, &size, &needed, &hdr), status::kNotImplemented);
  EXPECT_EQ(FS_SeekObj(&file, &pos), status::kNotImplemented);
  EXPECT_EQ(FS_CloseObj(&file, nullptr, nullptr), status::kNotImplemented);
  EXPECT_EQ(FS_FindFirstObj(hand, b.get(), u"*", 0), status::kNotImplemented);
  EXPECT_EQ(FS_FindNextObj(hand, b.get()), status::kNotImplemented);
  EXPECT_EQ(FS_FindObjClose(hand, b.get()), status::kNotImplemented);
  // No type is registered under code 40 here, so its table has no attach to call.
  EXPECT_EQ(FS_ReattachDLE(hand, pellcore::TableOf(40), nullptr, nullptr, nullptr), status::kNotImplemented);
  // Detach through an empty slot still releases the handle.
  EXPECT_EQ(FS_DetachDLE(hand, nullptr, nullptr), status::kNotImplemented);

  // No attach slot at all: no handle is made.
  GENERIC_DLE* unknown = drives_.Add(41, 0, u"nobody");
  // Starts as a non-null marker, so the null checked below must have been written by the failed
  // attach.
  hand = reinterpret_cast<FSYS_HAND_STRUCT*>(1);
  EXPECT_EQ(FS_AttachToDLE(&hand, unknown, job_.cfg(), nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr),
            status::kNotImplemented);
  EXPECT_EQ(hand, nullptr);

  // Missing records are refused, never followed.
  EXPECT_EQ(FS_ReadObj(nullptr, buf, &size, &needed, &hdr), status::kBadParameter);
  EXPECT_EQ(FS_OpenObj(nullptr, &out, b.get(), 0), status::kBadParameter);
  // The entry itself is missing here, which is a bad argument and not an unimplemented call.
  EXPECT_EQ(FS_AttachToDLE(&hand, nullptr, job_.cfg(), nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr),
            status::kBadParameter);
}

TEST_F(EngineHost, ReattachMovesTheHandleToAnotherTable) {
  ASSERT_TRUE(pellcore::RegisterFileSystem(kOtherCode, _FUNC_LIST{.AttachToDLE = Attach, .DetachDLE = Detach}));
  host::Handle h;
  ASSERT_EQ(h.Attach(dle_, job_), 0);
  // Leaves out the first attach, so that the list shows only what the re-attach calls.
  fs_.calls.clear();
  EXPECT_EQ(FS_ReattachDLE(h.get(), pellcore::TableOf(kOtherCode), nullptr, u"user", u"secret"), 0);
  // Moving calls attach on the new table once and does not call detach on the old one.
  EXPECT_EQ(fs_.calls, std::vector<std::string>{"attach"});
  EXPECT_EQ(fs_.account, u"user");
  EXPECT_EQ(h.get()->table, pellcore::TableOf(kOtherCode));
  host::Block b = host::NewBlock();
  _FILE_HAND_STRUCT* f = nullptr;
  // The new table has no open: the engine says so instead of using the old one.
  EXPECT_EQ(FS_OpenObj(h.get(), &f, b.get(), 0), status::kNotImplemented);
}

TEST_F(EngineHost, ANoticeRecordedAtOpenDoesNotFailTheRead) {
  // An open that records a notice answers 0xE000FEA9; the engine fetches the
  // message and goes on.
  static const auto open_with_notice = [](FSYS_HAND_STRUCT* h, _FILE_HAND_STRUCT** out, DBLK* b, uint32_t m) {
    int32_t st = Open(h, out, b, m);
    // A failed open is passed on as it is. After a good one, the answer of FS_SetLastError becomes
    // the status of the open, although the object handle has already been handed out.
    return st ? st : FS_SetLastError(h, 0, 0, 16023, u"SERVER1");
  };
  _FUNC_LIST t = ScriptedTable();
  // The plus turns the lambda, which captures nothing, into the plain function pointer the slot
  // holds.
  t.OpenObj = +open_with_notice;
  // Registered under the same code, this table takes the place of the one from SetUp, and it is
  // done before the handle attaches.
  ASSERT_TRUE(pellcore::RegisterFileSystem(kSqlCode, t));
  fs_.streams = {{StreamId("STAN"), "data", false}};
  host::Handle h;
  ASSERT_EQ(h.Attach(dle_, job_), 0);
  host::Block b = host::NewBlock();
  std::vector<host::Stream> streams;
  EXPECT_EQ(h.ReadObject(b.get(), &streams), 0);
  // The stream arrives although open answered with a nonzero status, so the read went on with the
  // handle it was given.
  ASSERT_EQ(streams.size(), 1u);
  // The notice was reported once.
  EXPECT_EQ(h.get()->lastError.msgNumber, 0u);
}

}  // namespace
