// The bulk-data channel between this process and a real transfer helper (the
// fenwarth stand-in), and its edge cases against a helper played in-process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "farm/channel/data_channel.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/helper_process.h"
#include "platform/mapping.h"
#include "platform/semaphore.h"
#include "support/farm_fixture.h"

namespace {

namespace ch = spschannel;
namespace sps = status::sps;
using platform::WaitResult;

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Each byte is the low 8 bits of k * 13 + seed, so seed 5 starts 5, 18, 31. As 13 is odd, the
// values repeat only after 256 bytes, which makes lost or shifted bytes show; different seeds tell
// the parts of a transfer apart.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(k * 13 + seed);
  return v;
}

// The XOR comes before the multiplication, and the product wraps modulo 2^32. The order and both
// constants must agree with the helper, whose "transfer end" line carries its own hash of the
// bytes it received.
uint32_t Fnv1a(const std::vector<uint8_t>& v) {
  uint32_t h = 2166136261u;
  for (uint8_t b : v) h = (h ^ b) * 16777619u;
  return h;
}

// The helper's log lines that start with `prefix`.
std::vector<std::string> Lines(const testsupport::HelperFarm& farm, const std::string& prefix) {
  // The log keeps growing while the farm lives, so a test that runs several transfers takes the
  // count beforehand and compares the difference.
  std::vector<std::string> out;
  for (const std::string& l : farm.LogLines())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// What the reply proxy does for a transfer: a helper of its own, told the
// channel's names by request 7 or 8, ended by request -1.
class HelperTransfer {
 public:
  // The channel must have been created first, because its names are empty until then. Backup and
  // restore use the same field offsets, those of request 7; only the code differs.
  HelperTransfer(int32_t code, const SpsDataChannel& channel, const wstr& object1, const wstr& object2)
      : helper_(u"DOM\\backup", "stored-credential") {
    std::vector<uint8_t> block = ch::NewRequestBlock(code);
    ch::BlockWriter w(block.data(), block.size());
    w.Text(ch::req7::kObject1, object1);
    w.Text(ch::req7::kObject2, object2);
    w.Text(ch::req7::kFullSemaphore, channel.Names().full_semaphore);
    w.Text(ch::req7::kEmptySemaphore, channel.Names().empty_semaphore);
    w.Text(ch::req7::kTransferBuffer, channel.Names().transfer_block);
    w.Text(ch::req7::kStatusBuffer, channel.Names().status_block);
    ch::ReplyView reply;
    status_ = helper_.SendRequest(code, block, &reply);
    if (status_ == sps::kOk) {
      // Two results end up in one status: a failure to send stays as it is, otherwise the helper's
      // own answer replaces it. The answer is read before the reply is released, and a reply is
      // released only if the send succeeded.
      status_ = reply.Status();
      helper_.ReleaseReply();
    }
  }
  // Ends the helper even when a failed ASSERT leaves the test early.
  ~HelperTransfer() { End(); }
  uint32_t Status() const { return status_; }
  void End() {
    // Tests call End themselves before they read the log, so that the helper has been stopped and
    // its last lines can be counted. The flag makes the destructor's later call do nothing, so the
    // quit request goes out once.
    if (ended_) return;
    ended_ = true;
    helper_.SendRequest(ch::kQuit, {}, nullptr);
    helper_.Stop();
  }

 private:
  SpsHelperProcess helper_;
  uint32_t status_ = 0;
  bool ended_ = false;
};

class DataChannelTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the channel goes before the farm. A HelperTransfer
  // is local to the test body and is gone before either.
  testsupport::HelperFarm farm_{"datachannel"};
  SpsDataChannel channel_;
};

// Reads until the channel ends or fails, with a buffer of `buffer` bytes.
struct ReadResult {
  // The length of each successful read, kept so a test can check how the data was cut up as well
  // as its content.
  std::vector<uint32_t> pieces;
  std::vector<uint8_t> bytes;
  uint32_t last = 0;
};
ReadResult ReadAll(SpsDataChannel& channel, uint32_t buffer) {
  ReadResult r;
  std::vector<uint8_t> b(buffer);
  // The bound turns a channel that never ends into a failed test instead of an endless loop. In
  // that case `last` is still kOk, which the callers' checks for the end status reject.
  for (int guard = 0; guard < 10000; ++guard) {
    // The length goes in as the room in the buffer and comes back as the bytes delivered, so it
    // has to be set again before each read.
    uint32_t length = buffer;
    r.last = channel.Read(b.data(), &length);
    if (r.last != sps::kOk) {
      // A read that gives no data must also set the length to 0, or a caller would take stale
      // buffer bytes for data.
      EXPECT_EQ(length, 0u);
      break;
    }
    r.pieces.push_back(length);
    r.bytes.insert(r.bytes.end(), b.begin(), b.begin() + length);
  }
  return r;
}

// ---- backup: the helper fills, the plug-in empties -----------------------------

TEST_F(DataChannelTest, BackupHandsOutABlockPieceByPieceBeforeAskingAgain) {
  struct Case {
    const char* name;
    size_t size;
    std::string switches;
    uint32_t buffer;
    std::vector<uint32_t> pieces;
    // With 25 bytes and a buffer of 10, one block serves three reads and a second request brings
    // the end, so 2. Blocks of 7 for 20 bytes make 7, 7, 6 and the end, so 4. A read never joins
    // two blocks, which is why blocks of 8 through 3 give 3, 3, 2 twice.
    size_t announcements;  // empty blocks the helper was told of, the end's included
  };
  const Case cases[] = {
      {"25 bytes through 10", 25, "", 10, {10, 10, 5}, 2},
      {"blocks of 7 through 64", 20, "block=7", 64, {7, 7, 6}, 4},
      {"blocks of 8 through 3", 16, "block=8", 3, {3, 3, 2, 3, 3, 2}, 3},
      {"an empty database", 0, "", 10, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = Pattern(c.size, 5);
    farm_.SetIndexData("SQL1", c.name, data);
    farm_.SetTransferSwitches(c.switches);
    const size_t before = Lines(farm_, "transfer empty").size();
    ASSERT_TRUE(channel_.Create());
    // The case's name is also the name of its database, so each case reads the data stored for it
    // just above.
    HelperTransfer t(ch::kBeginBackup, channel_, u"SQL1", text::FromUtf8(c.name));
    ASSERT_EQ(t.Status(), sps::kOk);
    ReadResult r = ReadAll(channel_, c.buffer);
    EXPECT_EQ(r.last, sps::kEndOfData);
    EXPECT_EQ(r.pieces, c.pieces);
    EXPECT_EQ(r.bytes, data);
    // The helper is ended before its announcements are counted, so the last one is included.
    t.End();
    EXPECT_EQ(Lines(farm_, "transfer empty").size() - before, c.announcements);
    channel_.Close();
  }
}

// A failure must not pass on bytes: an end status that claims 5 bytes still delivers none. The
// helper's own error number does not reach the reader, who sees kMissing, while a helper that
// never fills a block gives kNotReady.
TEST_F(DataChannelTest, BackupFailuresDeliverNothing) {
  struct Case {
    const char* name;
    std::string switches;
    uint32_t first;   // the first read's answer (10 of the 25 bytes asked)
    uint32_t second;  // the next read's answer
  };
  const Case cases[] = {
      {"end status with a length", "endlength=5", sps::kOk, sps::kEndOfData},
      {"helper error after one block", "error=4711:1,block=10", sps::kOk, sps::kMissing},
      {"helper error at once", "error=4711:0", sps::kMissing, sps::kMissing},
      {"helper never fills", "stall", sps::kNotReady, sps::kNotReady},
  };
  farm_.SetIndexData("SQL1", "IndexDb", Pattern(10, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    farm_.SetTransferSwitches(c.switches);
    ASSERT_TRUE(channel_.Create());
    HelperTransfer t(ch::kBeginBackup, channel_, u"SQL1", u"IndexDb");
    ASSERT_EQ(t.Status(), sps::kOk);
    uint8_t buffer[25];
    uint32_t length = sizeof(buffer);
    EXPECT_EQ(channel_.Read(buffer, &length), c.first);
    // The buffer has room for 25 bytes but the database holds 10, so a good first read returns 10.
    EXPECT_EQ(length, c.first == sps::kOk ? 10u : 0u);
    length = sizeof(buffer);
    EXPECT_EQ(channel_.Read(buffer, &length), c.second);
    EXPECT_EQ(length, 0u);
    channel_.Close();
  }
}

TEST_F(DataChannelTest, BackupAbortSkipsTheCachedBytesAndReachesTheHelper) {
  farm_.SetIndexData("SQL1", "IndexDb", Pattern(25, 9));
  ASSERT_TRUE(channel_.Create());
  HelperTransfer t(ch::kBeginBackup, channel_, u"SQL1", u"IndexDb");
  ASSERT_EQ(t.Status(), sps::kOk);
  uint8_t buffer[10];
  uint32_t length = sizeof(buffer);
  ASSERT_EQ(channel_.Read(buffer, &length), sps::kOk);
  // The helper's block held 25 bytes, so 15 are still cached in the channel at this point.
  ASSERT_EQ(length, 10u);

  // From here the next read must drop those 15 bytes and go back to the helper. Handing them out
  // first would make the abort look like a successful read.
  channel_.SetStatus(sps::kAbort);
  length = sizeof(buffer);
  EXPECT_EQ(channel_.Read(buffer, &length), sps::kMissing);  // the helper answers the abort
  EXPECT_EQ(length, 0u);
  t.End();
  // Comparing the whole list also shows that the abort was logged once and not repeated.
  EXPECT_EQ(Lines(farm_, "transfer abort"), std::vector<std::string>{"transfer abort status=3055"});
}

// No index data is set for this name. The refusal comes in the answer to the begin request, so a
// caller learns of it before the first read.
TEST_F(DataChannelTest, ABackupWithoutASourceIsRefusedAtItsBeginning) {
  ASSERT_TRUE(channel_.Create());
  HelperTransfer t(ch::kBeginBackup, channel_, u"SQL1", u"NoSuchDb");
  EXPECT_EQ(t.Status(), sps::kMissing);
}

// ---- restore: the plug-in fills, the helper empties ----------------------------

TEST_F(DataChannelTest, RestoreSendsBlocksOfAtMostTheTransferSize) {
  ASSERT_TRUE(channel_.Create());
  HelperTransfer t(ch::kBeginRestore, channel_, u"SQL1", u"IndexDb");
  ASSERT_EQ(t.Status(), sps::kOk);

  const std::vector<uint8_t> small = {0xDE, 0xAD, 0xBE, 0xEF};
  // One byte more than a block holds, so this single write must go out as a full block and a block
  // of one byte.
  const std::vector<uint8_t> large = Pattern(spsbulk::kTransferSize + 1, 3);
  EXPECT_EQ(channel_.Write(small.data(), static_cast<uint32_t>(small.size())), sps::kOk);
  EXPECT_EQ(channel_.Write(large.data(), static_cast<uint32_t>(large.size())), sps::kOk);
  EXPECT_EQ(channel_.Write(nullptr, 0), sps::kOk);  // nothing to send: no block
  // The helper has to finish first, since the checks below need its "transfer end" summary.
  t.End();

  std::vector<uint8_t> all = small;
  all.insert(all.end(), large.begin(), large.end());
  const std::vector<std::string> blocks = Lines(farm_, "transfer block");
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0], "transfer block status=0 length=4 data=DEADBEEF");
  EXPECT_TRUE(Contains(blocks[1], "status=0 length=10485760 ")) << blocks[1];
  // The last byte is at index 10485760, a multiple of 256, so the pattern gives its seed there and
  // the line ends in data=03.
  EXPECT_EQ(blocks[2], "transfer block status=0 length=1 data=" + text::FormatA("%02X", large.back()));
  const std::vector<std::string> end = Lines(farm_, "transfer end");
  ASSERT_EQ(end.size(), 1u);
  // The total is 4 + 10485761 = 10485765 bytes. The hash over the joined data also proves that the
  // order was kept, which the lengths alone would not.
  EXPECT_EQ(end[0], text::FormatA("transfer end blocks=3 bytes=%zu fnv1a=%08X", all.size(), Fnv1a(all)));
}

TEST_F(DataChannelTest, RestorePartsFillWholeBlocksUntilTheLastPart) {
  ASSERT_TRUE(channel_.Create());
  HelperTransfer t(ch::kBeginRestore, channel_, u"SQL1", u"IndexDb");
  ASSERT_EQ(t.Status(), sps::kOk);
  // Four parts of 3 MiB and a last one of 5 bytes: one full block, then the
  // rest with the last part.
  std::vector<uint8_t> all;
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> part = Pattern(3u << 20, static_cast<uint8_t>(i));
    // The third argument says that more parts follow, so a partly filled block is held back. Three
    // parts make 9437184 bytes; the fourth supplies the missing 1048576 for the first block and
    // leaves 2097152 waiting.
    EXPECT_EQ(channel_.Write(part.data(), static_cast<uint32_t>(part.size()), true), sps::kOk);
    all.insert(all.end(), part.begin(), part.end());
  }
  const std::vector<uint8_t> last = {1, 2, 3, 4, 5};
  // Without the third argument this is the last part, which sends what was held back: 2097152 + 5
  // = 2097157 bytes in the second block.
  EXPECT_EQ(channel_.Write(last.data(), 5), sps::kOk);
  all.insert(all.end(), last.begin(), last.end());
  t.End();

  const std::vector<std::string> blocks = Lines(farm_, "transfer block");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(Contains(blocks[0], "status=0 length=10485760 ")) << blocks[0];
  EXPECT_TRUE(Contains(blocks[1], text::FormatA("status=0 length=%zu ", all.size() - spsbulk::kTransferSize)))
      << blocks[1];
  const std::vector<std::string> end = Lines(farm_, "transfer end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0], text::FormatA("transfer end blocks=2 bytes=%zu fnv1a=%08X", all.size(), Fnv1a(all)));
}

TEST_F(DataChannelTest, RestoreFailures) {
  const std::vector<uint8_t> data = Pattern(6, 2);
  {
    SCOPED_TRACE("abort");
    ASSERT_TRUE(channel_.Create());
    HelperTransfer t(ch::kBeginRestore, channel_, u"SQL1", u"IndexDb");
    ASSERT_EQ(t.Status(), sps::kOk);
    channel_.SetStatus(sps::kAbort);
    // This write hands the abort to the helper and still succeeds, because the helper's answer can
    // only be seen by the next one.
    EXPECT_EQ(channel_.Write(data.data(), 6), sps::kOk);
    // The helper gave up: its status says so, and then it takes no more.
    EXPECT_EQ(channel_.Write(data.data(), 6), sps::kNotReady);
    EXPECT_EQ(channel_.Write(data.data(), 6), sps::kNotReady);
    t.End();
    // Three writes followed the abort, yet the helper was told of it once.
    EXPECT_EQ(Lines(farm_, "transfer abort"), std::vector<std::string>{"transfer abort status=3055"});
    channel_.Close();
  }
  {
    SCOPED_TRACE("helper error: the data still goes");
    const size_t before = Lines(farm_, "transfer block").size();
    farm_.SetTransferSwitches("error=77:1");
    ASSERT_TRUE(channel_.Create());
    HelperTransfer t(ch::kBeginRestore, channel_, u"SQL1", u"IndexDb");
    ASSERT_EQ(t.Status(), sps::kOk);
    EXPECT_EQ(channel_.Write(data.data(), 6), sps::kOk);
    // The helper's error shows one write late, as with the abort, and its number 77 is not passed
    // on.
    EXPECT_EQ(channel_.Write(data.data(), 6), sps::kNotReady);
    t.End();
    // Both blocks are in the log, so the kNotReady of the second write does not mean that its data
    // stayed behind.
    EXPECT_EQ(Lines(farm_, "transfer block").size() - before, 2u);
    channel_.Close();
  }
  {
    SCOPED_TRACE("helper never takes a block");
    // Replaces the error switch of the case before. As the helper never offers an empty block,
    // even the first write fails.
    farm_.SetTransferSwitches("stall");
    ASSERT_TRUE(channel_.Create());
    HelperTransfer t(ch::kBeginRestore, channel_, u"SQL1", u"IndexDb");
    ASSERT_EQ(t.Status(), sps::kOk);
    EXPECT_EQ(channel_.Write(data.data(), 6), sps::kNotReady);
    channel_.Close();
  }
}

// ---- the channel's objects and its life --------------------------------------------

TEST(DataChannelNames, SuffixIsEightHexDigitsAndTheProcessId) {
  // The first number is padded to 8 hex digits and the process id follows in decimal without a
  // separator. The fixed width keeps the two apart: in FEDCBA987_12 the id is the 7, and the
  // number after the underscore is the counter.
  EXPECT_EQ(spsbulk::MakeSuffix(0x0000ABCD, 4242, 1), u"0000ABCD4242_1");
  EXPECT_EQ(spsbulk::MakeSuffix(0xFEDCBA98, 7, 12), u"FEDCBA987_12");

  SpsDataChannel channel;
  EXPECT_TRUE(channel.Names().full_semaphore.empty());
  ASSERT_TRUE(channel.Create());
  const DataChannelNames& n = channel.Names();
  // Cuts the prefix off one name to get the suffix; the next line proves that the prefix was
  // really there. The other three names must end in the same suffix.
  const wstr suffix = n.full_semaphore.substr(std::char_traits<wchar>::length(spsbulk::kFullSemaphorePrefix));
  EXPECT_EQ(n.full_semaphore, spsbulk::kFullSemaphorePrefix + suffix);
  EXPECT_EQ(n.empty_semaphore, spsbulk::kEmptySemaphorePrefix + suffix);
  EXPECT_EQ(n.transfer_block, spsbulk::kTransferBlockPrefix + suffix);
  EXPECT_EQ(n.status_block, spsbulk::kStatusBlockPrefix + suffix);
  EXPECT_NE(suffix.find(text::FormatW(u"%u_", static_cast<uint32_t>(getpid()))), wstr::npos);

  // A second channel of the same millisecond gets names of its own.
  SpsDataChannel other;
  ASSERT_TRUE(other.Create());
  // Even if both channels were created at the same moment by the same process, the counter at the
  // end of the suffix keeps their names apart.
  EXPECT_NE(other.Names().full_semaphore, n.full_semaphore);

  // The blocks exist as the helper opens them, the transfer block holding its size.
  auto mapping = platform::FileMapping::Open(n.transfer_block);
  ASSERT_TRUE(mapping);
  auto view = mapping->MapView();
  ASSERT_TRUE(view);
  uint32_t size = 0;
  // The block's first four bytes hold its size. Copying them out avoids reading the mapping
  // through a pointer of another type.
  std::memcpy(&size, view->Data(), 4);
  EXPECT_EQ(size, spsbulk::kTransferSize);
  ASSERT_TRUE(platform::FileMapping::Open(n.status_block));

  // A copy is needed because `n` refers to the channel's own names, which Close empties.
  const wstr transfer_name = n.transfer_block;
  channel.Close();
  EXPECT_TRUE(channel.Names().transfer_block.empty());
  // The test still holds its own mapping of this block, so Close has to remove the name itself for
  // the open to fail.
  EXPECT_FALSE(platform::FileMapping::Open(transfer_name));
}

// Without Create there is nothing to wait on. A read reports kMissing and sets the length to 0, a
// write reports kNotReady, and a null length pointer is tolerated.
TEST(DataChannelLife, WithoutAChannelNothingIsReadOrWritten) {
  SpsDataChannel channel;
  uint8_t buffer[4] = {};
  uint32_t length = sizeof(buffer);
  EXPECT_EQ(channel.Read(buffer, &length), sps::kMissing);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(channel.Write(buffer, sizeof(buffer)), sps::kNotReady);
  EXPECT_EQ(channel.Read(buffer, nullptr), sps::kMissing);
}

TEST_F(DataChannelTest, CloseRestoresTheWaitSoASecondTransferWorks) {
  farm_.SetIndexData("SQL1", "IndexDb", Pattern(3, 4));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(channel_.Create());
    EXPECT_EQ(channel_.WaitMs(), spsbulk::kDefaultWaitMs);
    EXPECT_EQ(channel_.StatusToSend(), 0u);
    HelperTransfer t(ch::kBeginBackup, channel_, u"SQL1", u"IndexDb");
    ASSERT_EQ(t.Status(), sps::kOk);
    ReadResult r = ReadAll(channel_, 64);
    EXPECT_EQ(r.last, sps::kEndOfData);
    EXPECT_EQ(r.bytes, Pattern(3, 4));
    // Set after the data has ended, so that Close has a status to reset. If it stayed, the second
    // round would start as an abort and the check after Create would fail.
    channel_.SetStatus(sps::kAbort);
    t.End();
    channel_.Close();
    EXPECT_EQ(channel_.WaitMs(), spsbulk::kDefaultWaitMs);
    EXPECT_EQ(channel_.StatusToSend(), 0u);
  }
}

// A helper played on a thread of this process, for answers the stand-in
// never gives.
TEST(DataChannelLife, ALengthPastTheBlockIsAnErrorNotARead) {
  SpsDataChannel channel;
  ASSERT_TRUE(channel.Create());
  // The objects are opened by name, as a helper in another process would do it.
  auto full = platform::NamedSemaphore::Open(channel.Names().full_semaphore);
  auto empty = platform::NamedSemaphore::Open(channel.Names().empty_semaphore);
  auto status_mapping = platform::FileMapping::Open(channel.Names().status_block);
  ASSERT_TRUE(full && empty && status_mapping);
  auto status = status_mapping->MapView();
  ASSERT_TRUE(status);
  std::thread helper([&] {
    // Read signals an empty block first, and the thread answers only after that.
    if (empty->Wait(platform::kInfinite) != WaitResult::kSignaled) return;
    // Status 0 claims success, while the length is one byte more than the block holds. Trusting it
    // would make Read copy from beyond the mapping.
    const uint32_t words[2] = {0, spsbulk::kTransferSize + 1};
    std::memcpy(status->Data(), words, sizeof(words));
    // The words must be in place before this release, because it is what lets Read go on and look
    // at them.
    full->Release();
  });
  std::vector<uint8_t> buffer(64);
  uint32_t length = static_cast<uint32_t>(buffer.size());
  // Only EXPECT is used once the thread runs: an ASSERT would leave the function with the thread
  // unjoined, and destroying such a thread ends the program.
  EXPECT_EQ(channel.Read(buffer.data(), &length), sps::kMissing);
  EXPECT_EQ(length, 0u);
  // The thread uses the semaphores and the view by reference, so it must finish before they go out
  // of scope.
  helper.join();
}

}  // namespace
