// The helper process and its request channel: the platform's named objects,
// the channel's block layouts, and exchanges between this process and a real
// helper (the fenwarth stand-in, started from build/bin).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "farm/channel/helper_channel.h"
#include "farm/channel/helper_process.h"
#include "platform/lasterror.h"
#include "platform/mapping.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/semaphore.h"
#include "platform/token.h"
#include "support/farm_fixture.h"
#include "support/log_capture.h"

namespace {

namespace ch = spschannel;
namespace sps = status::sps;
namespace win = status::win;
using platform::WaitResult;

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

bool PathExists(const std::string& p) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link still counts as present. Any failure
  // of the call reads as absent.
  return lstat(p.c_str(), &st) == 0;
}

// Linux shows POSIX shared memory objects as files in this folder, which lets the tests check
// names and permissions with plain stat calls.
std::string ShmPath(const std::string& name) { return "/dev/shm/" + name; }

// A name no other test run uses.
wstr UniqueName(const char* tag) {
  // The process id keeps test programs that run at the same time apart, and the counter keeps
  // calls within one program apart: the first call gives a name ending in _1, the next one in _2.
  static int n = 0;
  return text::FromUtf8(std::string("mvtest_") + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(++n));
}

// Captures the engine log's lines while alive.
using testsupport::LogCapture;

// ---- platform: named semaphores, mappings, command lines ------------------------

TEST(NamedSemaphore, KeepsItsMaximumAcrossHandlesAndRefusesTakenNames) {
  const wstr name = UniqueName("sem");
  // The count starts at 0 with a maximum of 1, so the first wait finds nothing and a single
  // release fills the semaphore.
  auto created = platform::NamedSemaphore::Create(name, 0, 1);
  ASSERT_TRUE(created);
  auto opened = platform::NamedSemaphore::Open(name);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Maximum(), 1u);

  EXPECT_EQ(opened->Wait(0), WaitResult::kTimeout);
  // The value 99 is there to be overwritten: reading 0 afterwards proves that Release reported the
  // count from before it.
  uint32_t previous = 99;
  EXPECT_TRUE(opened->Release(1, &previous));
  EXPECT_EQ(previous, 0u);
  // The maximum holds for every handle, and a refused release changes nothing.
  EXPECT_FALSE(created->Release());
  EXPECT_EQ(platform::GetLastError(), win::kTooManyPosts);
  EXPECT_FALSE(opened->Release(2));
  // One wait succeeds and the next times out, so the count was still exactly 1 after both refused
  // releases.
  EXPECT_EQ(created->Wait(1000), WaitResult::kSignaled);
  EXPECT_EQ(created->Wait(1), WaitResult::kTimeout);

  // Exclusive creation: a taken name is refused, it never opens the other's.
  EXPECT_FALSE(platform::NamedSemaphore::Create(name, 0, 1));
  EXPECT_EQ(platform::GetLastError(), win::kAlreadyExists);
  struct stat st {};
  ASSERT_EQ(stat(ShmPath(text::ToUtf8(name)).c_str(), &st), 0);
  // The mask leaves the permission bits alone; 0600 means that just the owner may read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The name goes with its creator; an opened handle goes on working.
  created.reset();
  EXPECT_FALSE(PathExists(ShmPath(text::ToUtf8(name))));
  EXPECT_FALSE(platform::NamedSemaphore::Open(name));
  EXPECT_TRUE(opened->Release());
  EXPECT_EQ(opened->Wait(0), WaitResult::kSignaled);
}

TEST(NamedSemaphore, RefusesBadCountsNamesAndObjectsOpenToOthers) {
  // Four arguments that Create refuses: a starting count above the maximum, a maximum of 0, a name
  // with a slash in it, and an empty name.
  EXPECT_FALSE(platform::NamedSemaphore::Create(UniqueName("sem"), 2, 1));
  EXPECT_FALSE(platform::NamedSemaphore::Create(UniqueName("sem"), 0, 0));
  EXPECT_FALSE(platform::NamedSemaphore::Create(u"a/b", 0, 1));
  EXPECT_FALSE(platform::NamedSemaphore::Create(u"", 0, 1));

  // An object of that name that others may write is not ours to trust.
  const wstr name = UniqueName("sem");
  const std::string posix = "/" + text::ToUtf8(name);
  // The object is made directly with shm_open, because NamedSemaphore::Create would give it
  // private permissions and there would be nothing to refuse.
  int fd = shm_open(posix.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The mode has to be set after creation: the process's umask would strip write bits for others
  // from a mode passed to shm_open.
  ASSERT_EQ(fchmod(fd, 0666), 0);
  // The object gets a real size so that it is not turned down merely for being empty; the error
  // checked below is access denied.
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  EXPECT_FALSE(platform::NamedSemaphore::Open(name));
  EXPECT_EQ(platform::GetLastError(), win::kAccessDenied);
  // No NamedSemaphore owns this object, so the test has to remove the name itself.
  shm_unlink(posix.c_str());
}

TEST(FileMapping, SharesTheBackingFileByNameAndLeavesNothingBehind) {
  const wstr name = UniqueName("map");
  const std::string path = platform::TempFolder() + text::ToUtf8(name) + ".dat";
  auto file = platform::BackingFile::CreateNew(path);
  ASSERT_TRUE(file);
  // The path is taken now: a second creation never reuses the file.
  EXPECT_FALSE(platform::BackingFile::CreateNew(path));
  EXPECT_EQ(platform::GetLastError(), win::kAlreadyExists);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto mapping = platform::FileMapping::Create(*file, 1 << 20, name);
  ASSERT_TRUE(mapping);
  // The mapping's name is exclusive as well: a second Create fails even for the same backing file
  // and size.
  EXPECT_FALSE(platform::FileMapping::Create(*file, 1 << 20, name));
  auto view = mapping->MapView();
  ASSERT_TRUE(view);
  auto other = platform::FileMapping::Open(name);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Size(), 1u << 20);
  auto other_view = other->MapView();
  ASSERT_TRUE(other_view);
  // The last byte of the 1 MiB is written through one view and read through the other, which shows
  // that they share memory and that both reach the full size.
  view->Data()[(1 << 20) - 1] = 0x5A;
  EXPECT_EQ(other_view->Data()[(1 << 20) - 1], 0x5A);

  // Closing the mapping and then the file removes both names: the .dat file in the temp folder and
  // the shared memory entry.
  mapping.reset();
  file.reset();
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(PathExists(ShmPath(text::ToUtf8(name))));
  EXPECT_FALSE(platform::FileMapping::Open(name));
  EXPECT_EQ(other_view->Data()[(1 << 20) - 1], 0x5A);  // the opener's view lives on
}

// Quotes group words and are dropped. A backslash is ordinary unless a quote follows, as in c\d.
// Two backslashes before a quote give one backslash and the quote still opens a group; one
// backslash before a quote gives a literal quote. An empty pair of quotes is an argument of its
// own.
TEST(CommandLine, SplitsAsWindowsDoes) {
  struct Case {
    const wchar* line;
    std::vector<wstr> args;
  } cases[] = {
      {u"\"/opt/my dir\\Fenwarth.exe\" 1A2B3456_1 1", {u"/opt/my dir\\Fenwarth.exe", u"1A2B3456_1", u"1"}},
      {u"prog  a\tb ", {u"prog", u"a", u"b"}},
      {u"prog \"a b\" c\\\\\"d e\"", {u"prog", u"a b", u"c\\d e"}},
      {u"prog a\\\"b c\\d", {u"prog", u"a\"b", u"c\\d"}},
      {u"prog \"\"", {u"prog", u""}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << text::ToUtf8(c.line);
}

TEST(Process, RunsOnlyUnderAPrimaryTokenOfTheCurrentUser) {
  platform::TokenHandle token;
  ASSERT_TRUE(platform::OpenProcessToken(platform::kMaximumAllowed, &token));
  // A copy of the real token with its uid raised by one stands for a different user, without that
  // user having to exist.
  platform::Token other = *token;
  other.uid = token->uid + 1;
  EXPECT_FALSE(platform::Process::CreateAsUser(other, u"/bin/true", 0, "/"));
  EXPECT_EQ(platform::GetLastError(), win::kPrivilegeNotHeld);
  EXPECT_FALSE(platform::Process::CreateAsUser(*token, u"/no/such/program.exe", 0, "/"));
  EXPECT_EQ(platform::GetLastError(), win::kFileNotFound);

  // The quoted part has to reach the shell as one argument after -c; the exit code 7 shows that it
  // did.
  auto p = platform::Process::CreateAsUser(*token, u"/bin/sh -c \"exit 7\"", 0, "/");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Wait(platform::kInfinite), WaitResult::kSignaled);
  EXPECT_EQ(p->ExitCode(), 7u);

  auto sleeper = platform::Process::CreateAsUser(*token, u"/bin/sleep 30", 0, "/");
  ASSERT_TRUE(sleeper);
  // While the program runs, the wait times out and ExitCode gives kStillActive, so an exit code
  // means something only after a wait has been signalled.
  EXPECT_EQ(sleeper->Wait(1), WaitResult::kTimeout);
  EXPECT_EQ(sleeper->ExitCode(), win::kStillActive);
  EXPECT_TRUE(sleeper->Terminate(42));
  EXPECT_EQ(sleeper->Wait(platform::kInfinite), WaitResult::kSignaled);
  // The code handed to Terminate is the one reported afterwards.
  EXPECT_EQ(sleeper->ExitCode(), 42u);
}

// ---- the channel's blocks -------------------------------------------------------

TEST(ChannelBlocks, RequestsOccupyTheirTableSize) {
  // data is the size given for the request's variable part and bytes the full block. Request 13
  // with 100 data bytes takes 8304, so its fixed part is 8204; request 6 takes 10288 alone and
  // 10304 with 16 bytes of data.
  struct Case {
    int32_t code;
    uint32_t data;
    uint32_t bytes;
  } cases[] = {
      {1, 0, 4},         {-2, 0, 4},        {-1, 0, 4},        {2, 0, 8},         {4, 0, 8196},
      {6, 16, 10304},    {6, 0, 10288},     {7, 0, 3124},      {8, 0, 3124},      {11, 0, 8716},
      {12, 0, 8196},     {13, 100, 8304},   {14, 0, 9236},     {15, 0, 9244},     {16, 0, 7224},
      {27, 0, 304656},   {28, 0, 280088},   {29, 0, 16920},    {30, 10, 20002},   {31, 1, 17461},
      {32, 2, 16086},    {33, 3, 9239},
  };
  for (const Case& c : cases) {
    const ch::RequestInfo* info = ch::FindRequest(c.code);
    ASSERT_TRUE(info) << c.code;
    std::vector<uint8_t> block = ch::NewRequestBlock(c.code, c.data);
    // For a code-only request the size of the new block is not compared. What gets sent is checked
    // below through RequestBlockBytes.
    if (!info->code_only()) {
      EXPECT_EQ(block.size(), c.bytes) << c.code;
    }
    uint32_t bytes = 0;
    EXPECT_TRUE(ch::RequestBlockBytes(*info, block, &bytes)) << c.code;
    EXPECT_EQ(bytes, c.bytes) << c.code;
  }
  // These values lie just outside the known codes: 19 and 26 are the two ends of the gap between
  // 18 and 27, while -3 and 34 are one step past the lowest and the highest.
  for (int32_t unknown : {0, 19, 26, 34, -3}) EXPECT_FALSE(ch::FindRequest(unknown)) << unknown;

  // A variable part that does not fit the view, or a caller's block shorter
  // than its own length claims, is refused.
  const ch::RequestInfo& r13 = *ch::FindRequest(13);
  // Fixed part plus data may fill the view to its last byte. One byte more on the next line gives
  // an empty block, which is how NewRequestBlock reports failure.
  EXPECT_TRUE(ch::NewRequestBlock(13, ch::kViewSize - ch::req13::kFixedBytes).size() == ch::kViewSize);
  EXPECT_TRUE(ch::NewRequestBlock(13, ch::kViewSize - ch::req13::kFixedBytes + 1).empty());
  std::vector<uint8_t> lying = ch::NewRequestBlock(13, 100);
  // The block has room for 100 data bytes but its length field now says 101, one more than is
  // there.
  ch::BlockWriter(lying.data(), lying.size()).U32(ch::req13::kLength, 101);
  uint32_t bytes = 0;
  EXPECT_FALSE(ch::RequestBlockBytes(r13, lying, &bytes));
  // Added to the fixed 8204 bytes in 32-bit arithmetic, this length would wrap round to 8203 and
  // seem to fit the 8304-byte block. The check has to hold against that overflow.
  ch::BlockWriter(lying.data(), lying.size()).U32(ch::req13::kLength, 0xFFFFFFFFu);
  EXPECT_FALSE(ch::RequestBlockBytes(r13, lying, &bytes));
  // 8000 bytes do not even cover the fixed part of 8204, so the length field must not be relied
  // on.
  EXPECT_FALSE(ch::RequestBlockBytes(r13, std::span<const uint8_t>(lying.data(), 8000), &bytes));
}

TEST(ChannelBlocks, EveryRequestWaitsItsOwnTimeOuts) {
  // ProcessReady and ReplyReady waits in ms; 0: the request has no reply.
  struct Case {
    int32_t code;
    uint32_t ready, reply;
  } cases[] = {
      {1, 30000, 180000}, {-2, 5000, 5000},     {-1, 5000, 0},       {2, 5000, 60000},   {3, 5000, 60000},
      {4, 5000, 360000},  {5, 5000, 120000},    {6, 5000, 120000},   {7, 5000, 10000},   {8, 5000, 10000},
      {9, 5000, 3600000}, {10, 5000, 120000},   {11, 5000, 120000},  {12, 5000, 120000}, {13, 5000, 120000},
      {14, 5000, 120000}, {15, 5000, 120000},   {16, 5000, 3600000}, {17, 5000, 120000}, {18, 5000, 120000},
      {27, 5000, 120000}, {28, 5000, 120000},   {29, 5000, 120000},  {30, 5000, 120000}, {31, 5000, 120000},
      {32, 5000, 120000}, {33, 5000, 120000},
  };
  for (const Case& c : cases) {
    const ch::RequestInfo* info = ch::FindRequest(c.code);
    ASSERT_TRUE(info) << c.code;
    // The two waits are separate limits: first for the helper to be ready to take a request, then
    // for its answer. Codes 9 and 16 may take an hour to answer, yet they wait no longer for
    // readiness than most other requests.
    EXPECT_EQ(info->ready_wait_ms, c.ready) << c.code;
    EXPECT_EQ(info->reply_wait_ms, c.reply) << c.code;
  }
  EXPECT_EQ(ch::AllRequests().size(), std::size(cases));  // no code the table does not know
}

TEST(ChannelBlocks, TextsAreCutAndReadWithinTheirFields) {
  std::vector<uint8_t> block = ch::NewRequestBlock(6, 0);
  ch::BlockWriter w(block.data(), block.size());
  bool cut = false;
  // The field holds 259 characters and a NUL, so 300 are shortened to 259. Shortening is still a
  // success; the caller learns of it through cut alone.
  EXPECT_TRUE(w.Text(ch::req6::kText1, wstr(300, u'x'), &cut));
  EXPECT_TRUE(cut);
  EXPECT_TRUE(w.Text(ch::req6::kText2, wstr(259, u'y'), &cut));
  // The flag was true from the write before, so a text that fits must reset it.
  EXPECT_FALSE(cut);
  // Two characters of two bytes each, starting 2 bytes before the end, would run 2 bytes past the
  // block.
  EXPECT_FALSE(w.Text(ch::TextField{block.size() - 2, 2}, u"z"));  // outside the block

  ch::BlockReader r(block.data(), block.size());
  EXPECT_EQ(r.TextOr(ch::req6::kText1), wstr(259, u'x'));
  EXPECT_EQ(r.TextOr(ch::req6::kText2), wstr(259, u'y'));
  // A field full to its end with no NUL never reads into its neighbour.
  std::fill(block.begin() + ch::req6::kText1.offset, block.begin() + ch::req6::kText2.end(), 0x41);
  // Two 0x41 bytes form the character 0x4141. Both fields are filled without a NUL, so the
  // 259-character limit is the one thing that ends the read.
  EXPECT_EQ(r.TextOr(ch::req6::kText1), wstr(259, u'\x4141'));

  // Runs, lists and texts that would pass the block's end read as absent.
  std::vector<uint8_t> reply(64, 0);
  ch::BlockWriter rw(reply.data(), reply.size());
  std::span<const uint8_t> span;
  ch::BlockReader rr(reply.data(), reply.size());
  // The data starts at offset 8 of a 64-byte reply, so 56 is the largest length that fits and 57
  // must be refused.
  rw.U32(ch::reply12::kLength, 56);
  EXPECT_TRUE(ch::DecodeItemData(rr, &span));
  EXPECT_EQ(span.size(), 56u);
  rw.U32(ch::reply12::kLength, 57);
  EXPECT_FALSE(ch::DecodeItemData(rr, &span));
  // Filling all bytes after the header leaves no NUL before the end of the block, so neither a
  // text nor a list has an end to find.
  std::fill(reply.begin() + 8, reply.end(), 0x41);
  wstr text;
  EXPECT_FALSE(ch::DecodeTopologyText(rr, &text));
  std::vector<wstr> items;
  EXPECT_FALSE(ch::DecodeItemList(rr, &items));
  // Four zero bytes at offset 60 make two NUL characters: one ends the item, the other ends the
  // list. From offset 8 to 60 there are 52 bytes, which is the one item of 26 characters.
  rw.U32(60, 0);
  EXPECT_TRUE(ch::DecodeItemList(rr, &items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].size(), 26u);
}

TEST(ChannelBlocks, SuffixIsTickPidAndSerial) {
  // The tick is written in upper-case hex without leading zeros, the process id follows at once in
  // decimal, and the serial comes after an underscore: 1A2B3, 4711 and _1. The serial tells apart
  // channels made by one process within the same tick.
  EXPECT_EQ(MakeChannelSuffix(0x0001A2B3, 4711, 1), u"1A2B34711_1");
  EXPECT_EQ(MakeChannelSuffix(0, 4711, 2), u"04711_2");
  EXPECT_EQ(MakeChannelSuffix(0xFFFFFFFF, 1, 30), u"FFFFFFFF1_30");
}

// ---- IsSharePointInstalled ------------------------------------------------------

class SharePointCheck : public ::testing::Test {
 protected:
  // The farm is set to not installed first, so that a positive answer can come just from the keys
  // a test adds itself.
  SharePointCheck() : farm_("spcheck") { farm_.SetSharePointInstalled(false); }
  static void Key(const wchar* path) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
    RegCloseKey(k);
  }
  // Writes a string value of exactly the given number of bytes, the last two being the UTF-16 NUL,
  // so bytes must be at least 2. The portal key is opened, not created, and has to exist already.
  static void Value(const wchar* name, size_t bytes) {
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPortal, 0, KEY_ALL_ACCESS, &k), 0);
    std::vector<uint8_t> data(bytes, 0x31);
    data[bytes - 1] = data[bytes - 2] = 0;
    ASSERT_EQ(RegSetValueExW(k, name, 0, REG_SZ, data.data(), static_cast<uint32_t>(bytes)), 0);
    RegCloseKey(k);
  }
  static constexpr wchar kTimer[] = u"System\\currentControlSet\\services\\sptimer";
  static constexpr wchar kPortal[] = u"Software\\Microsoft\\Sharepoint Portal Server";
  testsupport::HelperFarm farm_;
};

TEST_F(SharePointCheck, ReadsTheTimerServiceAndPortalKeys) {
  struct Case {
    const char* what;
    bool timer, portal;
    size_t spsv2, sku;  // value sizes in bytes, 0 = absent
    // plain is the answer when the edition does not matter, edition the answer when it does. The
    // timer service alone satisfies both. Once the portal key exists, the edition check also needs
    // SKU_TYPE: timer and portal together without it give true and false.
    bool plain, edition;
  } cases[] = {
      {"nothing", false, false, 0, 0, false, false},
      {"timer service only", true, false, 0, 0, true, true},
      {"portal key without values", false, true, 0, 0, false, false},
      {"portal with SPSV2", false, true, 8, 0, true, false},
      {"portal with SPSV2 and edition", false, true, 8, 8, true, true},
      {"timer and portal, no edition", true, true, 0, 0, true, false},
      {"SPSV2 larger than its buffer", false, true, 2050, 8, false, false},
  };
  for (const Case& c : cases) {
    // Both trees are deleted before each case, as the keys of the case before would otherwise
    // change the answer.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"System");
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software");
    if (c.timer) Key(kTimer);
    if (c.portal) Key(kPortal);
    // The values go into the portal key, so they are written after it. In the last row SPSV2 has
    // 2050 bytes, and a value that large counts as absent.
    if (c.spsv2) Value(u"SPSV2", c.spsv2);
    if (c.sku) Value(u"SKU_TYPE", c.sku);
    EXPECT_EQ(IsSharePointInstalled(nullptr, false), c.plain) << c.what;
    EXPECT_EQ(IsSharePointInstalled(nullptr, true), c.edition) << c.what;
  }
}

TEST_F(SharePointCheck, AsksAnotherMachinesRegistry) {
  // A machine that can't be reached gives the same answer as one without the product.
  EXPECT_FALSE(IsSharePointInstalled(u"NOSUCHHOST", false));
  ASSERT_EQ(platform::registry::CreateMachineStore(u"FARMSQL"), 0u);
  EXPECT_FALSE(IsSharePointInstalled(u"FARMSQL", false));
  HKEY remote = nullptr, k = nullptr;
  ASSERT_EQ(RegConnectRegistryW(u"FARMSQL", HKEY_LOCAL_MACHINE, &remote), 0);
  ASSERT_EQ(RegCreateKeyExW(remote, kTimer, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), 0);
  RegCloseKey(k);
  RegCloseKey(remote);
  EXPECT_TRUE(IsSharePointInstalled(u"FARMSQL", false));
  // The timer key was created on FARMSQL alone. The local answer stays false, so the two
  // registries are kept apart.
  EXPECT_FALSE(IsSharePointInstalled(nullptr, false));
}

// ---- exchanges with a real helper -----------------------------------------------

class Helper : public ::testing::Test {
 protected:
  // The two sites have data of different length and content, 4 and 3 bytes, so a reply delivered
  // for the wrong site would be noticed.
  Helper() : farm_("helper") {
    farm_.SetTopology(testsupport::SampleTopology());
    farm_.SetItemData("http://web1/sites/a", {1, 2, 3, 4});
    farm_.SetItemData("http://web1/sites/b", {9, 8, 7});
  }

  // Sends a request with its block (none for the code-only requests).
  uint32_t Send(SpsHelperProcess& h, int32_t code, ch::ReplyView* reply, const std::vector<uint8_t>& block = {}) {
    return h.SendRequest(code, block, reply);
  }
  // The site is written at the place that request 12 has for it, so the code passed in must use
  // that layout.
  static std::vector<uint8_t> SiteRequest(int32_t code, const wstr& site) {
    std::vector<uint8_t> b = ch::NewRequestBlock(code);
    ch::BlockWriter(b.data(), b.size()).Text(ch::req12::kSite, site);
    return b;
  }
  // The paths of the channel objects of a suffix.
  static std::vector<std::string> ObjectPaths(const wstr& suffix) {
    // One suffix names six objects: four semaphores, the shared mapping, and the mapping's backing
    // file in the temp folder.
    const std::string s = text::ToUtf8(suffix);
    return {ShmPath("QD_SpsRequestReady" + s), ShmPath("QD_SpsReplyReady" + s), ShmPath("QD_SpsProcessReady" + s),
            ShmPath("QD_SpsReplyEmptied" + s),  ShmPath("QD_SpsReqRep" + s),
            platform::TempFolder() + "QD_SpsReqRep" + s + ".dat"};
  }
  // Signal 0 sends nothing and just tests for the process. The errno check matters because EPERM
  // would mean that the process exists but belongs to someone else. A process that has ended but
  // was not yet waited for still exists here, so true also means it was reaped.
  static bool ProcessGone(int pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

  testsupport::HelperFarm farm_;
};

TEST_F(Helper, TopologyInOneReply) {
  quessel::SetProduct(1);
  SpsHelperProcess h(u"DOMAIN\\backup", "stored-credential");
  ch::ReplyView reply;
  // There is no call to Start: the first request starts the helper by itself.
  ASSERT_EQ(Send(h, ch::kTopology, &reply), sps::kOk);
  EXPECT_EQ(reply.Status(), 0u);
  wstr text;
  ASSERT_TRUE(ch::DecodeTopologyText(reply, &text));
  EXPECT_EQ(text, testsupport::SampleTopology());
  h.ReleaseReply();

  // Started from this program's folder with the suffix and the product code;
  // every object private to the user.
  const std::string suffix = text::ToUtf8(h.Suffix());
  std::vector<std::string> log = farm_.LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "start suffix=" + suffix + " product=1 pid=" + std::to_string(h.ProcessId()));
  EXPECT_EQ(log[1], "block size=10485760");
  for (const std::string& p : ObjectPaths(h.Suffix())) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }

  ASSERT_EQ(Send(h, ch::kQuit, &reply), sps::kOk);
  EXPECT_TRUE(reply.empty());
  // The quit request does not wait for the helper to go. Stop gives it the time to finish, as the
  // log's last line, "exit 0", shows.
  h.Stop();
  EXPECT_EQ(farm_.LogLines().back(), "exit 0");  // it ended on its own
  EXPECT_EQ(h.Account(), wstr(u"DOMAIN\\backup"));
  EXPECT_EQ(h.Credential(), std::string("stored-credential"));
  // The product code is shared by the whole process, so it is put back for the tests that follow.
  quessel::SetProduct(-1);
}

TEST_F(Helper, TopologyInThreeParts) {
  farm_.SetScenario("parts=3");
  SpsHelperProcess h(nullptr, nullptr);
  ch::ReplyView reply;
  std::vector<uint32_t> results;
  std::vector<uint8_t> bytes;
  uint32_t r = Send(h, ch::kTopology, &reply);
  // kMorePart means that the reply holds a part and another request is needed. Each part is copied
  // out before its reply is released, because the view points into the channel that the next reply
  // will use.
  while (r == sps::kMorePart) {
    results.push_back(r);
    std::span<const uint8_t> part;
    ASSERT_TRUE(ch::DecodeTopologyPart(reply, &part));
    bytes.insert(bytes.end(), part.begin(), part.end());
    h.ReleaseReply();
    r = Send(h, ch::kNextPart, &reply);
  }
  ASSERT_EQ(r, sps::kOk);
  EXPECT_EQ(reply.Status(), 0u);
  h.ReleaseReply();
  EXPECT_EQ(results.size(), 3u);
  // The parts are joined as bytes and turned into characters at the end, so it does not matter if
  // a part stops in the middle of a character.
  ASSERT_EQ(bytes.size() % 2, 0u);
  EXPECT_EQ(wstr(reinterpret_cast<const wchar*>(bytes.data()), bytes.size() / 2), testsupport::SampleTopology());
  // The topology request brings the first part, two further requests bring the second and third,
  // and the last one learns that there is nothing more: three in total.
  EXPECT_EQ(farm_.Requests(ch::kNextPart).size(), 3u);
}

TEST_F(Helper, UnknownCodeSendsNothing) {
  SpsHelperProcess h(nullptr, nullptr);
  // The view starts out non-empty, so finding it empty proves that even a request which sends
  // nothing clears the caller's reply.
  ch::ReplyView reply(reinterpret_cast<const uint8_t*>("x"), 1);
  EXPECT_EQ(Send(h, 19, &reply), sps::kOk);
  EXPECT_TRUE(reply.empty());
  EXPECT_FALSE(h.IsStarted());
  ASSERT_EQ(Send(h, ch::kEndSession, &reply), sps::kOk);
  h.ReleaseReply();
  // The same check with a helper running: code 26 must not reach it. The log then holds one
  // request line, the one for kEndSession.
  EXPECT_EQ(Send(h, 26, &reply), sps::kOk);
  EXPECT_TRUE(reply.empty());
  std::vector<std::string> lines = farm_.LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return Contains(l, "request"); }),
            1);
}

TEST_F(Helper, QuitReturnsAtOnceAndAHelperThatStaysIsKilled) {
  farm_.SetScenario("ignorequit");
  SpsHelperProcess h(nullptr, nullptr);
  ch::ReplyView reply;
  ASSERT_EQ(Send(h, ch::kBeginSession, &reply, ch::NewRequestBlock(ch::kBeginSession)), sps::kOk);
  h.ReleaseReply();
  // The helper never answers a quit; the request does not wait for one.
  ASSERT_EQ(Send(h, ch::kQuit, &reply), sps::kOk);
  EXPECT_TRUE(reply.empty());
  // Suffix and process id are noted while the helper runs, to look for the process and its objects
  // once Stop has returned.
  const wstr suffix = h.Suffix();
  const int pid = h.ProcessId();
  h.Stop();
  EXPECT_FALSE(h.IsStarted());
  EXPECT_TRUE(ProcessGone(pid));
  // A helper that ends by itself logs "exit 0" last. Here the last line is the ignored quit, so
  // Stop had to end the process.
  EXPECT_NE(farm_.LogLines().back(), "exit 0");
  EXPECT_TRUE(Contains(farm_.LogLines().back(), "quit ignored"));
  for (const std::string& p : ObjectPaths(suffix)) EXPECT_FALSE(PathExists(p)) << p;
}

TEST_F(Helper, NeverReadyHelperGets3040AndIsStopped) {
  farm_.SetScenario("noready");
  LogCapture log;
  SpsHelperProcess h(nullptr, nullptr);
  ch::ReplyView reply;
  // Start succeeds although this helper never signals that it is ready. Readiness is waited for
  // when a request is sent, which is why the error appears in Send below.
  ASSERT_EQ(h.Start(), sps::kOk);
  const int pid = h.ProcessId();
  const wstr suffix = h.Suffix();
  EXPECT_EQ(Send(h, ch::kTopology, &reply), sps::kNotReady);
  EXPECT_TRUE(reply.empty());
  EXPECT_TRUE(log.Has("process ready?"));
  EXPECT_TRUE(log.Has("process NOT ready!"));
  // A failed wait also ends the helper and removes its objects, so nothing half started is left
  // for the next request.
  EXPECT_FALSE(h.IsStarted());
  EXPECT_TRUE(ProcessGone(pid));
  for (const std::string& p : ObjectPaths(suffix)) EXPECT_FALSE(PathExists(p)) << p;

  // Any other request: nothing is written without the ready signal.
  EXPECT_EQ(Send(h, ch::kItemData, &reply, SiteRequest(ch::kItemData, u"http://web1/sites/a")), sps::kNotReady);
  EXPECT_FALSE(h.IsStarted());
  EXPECT_TRUE(farm_.Requests(ch::kTopology).empty());
  EXPECT_TRUE(farm_.Requests(ch::kItemData).empty());
}

TEST_F(Helper, RequestBlocksArriveWithTheirSizes) {
  farm_.SetScenario("measure");
  SpsHelperProcess h(nullptr, nullptr);
  ch::ReplyView reply;

  std::vector<uint8_t> b6 = ch::NewRequestBlock(ch::kDatabaseInfoBack, 16);
  ch::BlockWriter w6(b6.data(), b6.size());
  w6.Text(ch::req6::kText1, u"text one");
  w6.Text(ch::req6::kText2, u"text two");
  w6.Text(ch::req6::kServer, u"WEB1");
  w6.Text(ch::req6::kTarget, u"SQL1\\Content_1");
  w6.U32(ch::req6::kNumber1, 11);
  w6.U32(ch::req6::kNumber2, 22);
  // The bytes run from 01 to 10 hex, so a shifted or shortened copy would show in the logged data.
  std::vector<uint8_t> run(16);
  for (size_t k = 0; k < run.size(); ++k) run[k] = static_cast<uint8_t>(k + 1);
  w6.Bytes(ch::req6::kBytes, run);
  ASSERT_EQ(Send(h, ch::kDatabaseInfoBack, &reply, b6), sps::kOk);
  h.ReleaseReply();

  std::vector<uint8_t> b13 = ch::NewRequestBlock(ch::kItemDataBack, 100);
  ch::BlockWriter w13(b13.data(), b13.size());
  w13.Text(ch::req13::kSite, u"http://web1/sites/a/");
  std::vector<uint8_t> data(100, 0x11);
  w13.Bytes(ch::req13::kData, data);
  ASSERT_EQ(Send(h, ch::kItemDataBack, &reply, b13), sps::kOk);
  h.ReleaseReply();

  // A code-only request writes the code alone, whatever block it is given.
  ASSERT_EQ(Send(h, ch::kEndSession, &reply, b13), sps::kOk);
  h.ReleaseReply();

  std::vector<std::string> r6 = farm_.Requests(ch::kDatabaseInfoBack);
  ASSERT_EQ(r6.size(), 1u);
  // 10304 bytes are the fixed 10288 plus the 16 of the run. The log doubles backslashes, so the
  // one in the target appears as two.
  EXPECT_EQ(r6[0],
            "request code=6 bytes=10304 text1=\"text one\" text2=\"text two\" server=\"WEB1\" "
            "target=\"SQL1\\\\Content_1\" number1=11 number2=22 length=16 data=0102030405060708090A0B0C0D0E0F10");
  std::vector<std::string> r13 = farm_.Requests(ch::kItemDataBack);
  ASSERT_EQ(r13.size(), 1u);
  EXPECT_TRUE(Contains(r13[0], "request code=13 bytes=8304 site=\"http://web1/sites/a/\" length=100")) << r13[0];
  std::vector<std::string> r3 = farm_.Requests(ch::kEndSession);
  ASSERT_EQ(r3.size(), 1u);
  EXPECT_EQ(r3[0], "request code=3 bytes=4");
}

TEST_F(Helper, RequestThatDoesNotFitTheViewIsRefusedUnsent) {
  SpsHelperProcess h(nullptr, nullptr);
  ch::ReplyView reply;
  std::vector<uint8_t> b = ch::NewRequestBlock(ch::kItemDataBack, 8);
  // The block was made for 8 data bytes, but its length field now claims as many as the whole view
  // holds, which leaves no room for the fixed part.
  ch::BlockWriter(b.data(), b.size()).U32(ch::req13::kLength, ch::kViewSize);
  EXPECT_EQ(Send(h, ch::kItemDataBack, &reply, b), sps::kMissing);
  EXPECT_EQ(Send(h, ch::kItemData, &reply, {}), sps::kMissing);  // no block for a block request
  // Both refusals come before the start, so a malformed request does not cost a helper process.
  EXPECT_FALSE(h.IsStarted());
}

TEST_F(Helper, LateReplyIsNeverTakenForTheNextAnswer) {
  // Reply to request 12 after 150 s; its time-out is 120 s.
  farm_.SetScenario("late=12:150000");
  SpsHelperProcess h(nullptr, nullptr);
  ch::ReplyView reply;
  EXPECT_EQ(Send(h, ch::kItemData, &reply, SiteRequest(ch::kItemData, u"http://web1/sites/a")), sps::kNoReply);
  EXPECT_TRUE(reply.empty());
  // The time-out ends the helper as well. If it went on running, its answer at 150 s could arrive
  // while the next request waits on the same channel.
  EXPECT_FALSE(h.IsStarted());
  const wstr first_suffix = h.Suffix();

  // The scenario is cleared before the next request, which starts a new helper that answers at
  // once.
  farm_.SetScenario("");
  ASSERT_EQ(Send(h, ch::kItemData, &reply, SiteRequest(ch::kItemData, u"http://web1/sites/b")), sps::kOk);
  std::span<const uint8_t> data;
  ASSERT_TRUE(ch::DecodeItemData(reply, &data));
  // These are the bytes of site b; the late answer would have been 1, 2, 3, 4 for site a.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), (std::vector<uint8_t>{9, 8, 7}));
  h.ReleaseReply();
  // A new helper gets a new suffix and with it new objects, so nothing written to the old channel
  // can show up in this one.
  EXPECT_NE(h.Suffix(), first_suffix);
}

TEST_F(Helper, HelperThatDiesGives3049) {
  // The wait for completion waits an hour for its reply, but not for a
  // helper that is gone.
  farm_.SetScenario("crash=9");
  SpsHelperProcess h(nullptr, nullptr);
  ch::ReplyView reply;
  EXPECT_EQ(Send(h, ch::kWaitForCompletion, &reply), sps::kNoReply);
  EXPECT_FALSE(h.IsStarted());
  EXPECT_TRUE(reply.empty());
}

TEST_F(Helper, ReplyClaimingMoreThanTheViewIsRefused) {
  // The database information is valid in itself, so the claimed length is what gets the reply
  // refused.
  farm_.SetDatabaseInfo(1, 2, "a", "b", {0xAB});
  struct Case {
    const char* scenario;
    int32_t code;
    std::vector<uint8_t> block;
  } cases[] = {
      {"badlength=12", ch::kItemData, SiteRequest(ch::kItemData, u"http://web1/sites/a")},
      {"badlength=5", ch::kDatabaseInfo, {}},
      {"badlength=1,parts=2", ch::kTopology, {}},
  };
  for (const Case& c : cases) {
    // The scenario is set before each case creates its own helper, because the failure expected
    // here stops the one in use.
    farm_.SetScenario(c.scenario);
    SpsHelperProcess h(nullptr, nullptr);
    ch::ReplyView reply;
    EXPECT_EQ(Send(h, c.code, &reply, c.block), sps::kMissing) << c.scenario;
    // The caller gets no view of a reply whose length can't be right, and the helper that sent it
    // is stopped, not asked again.
    EXPECT_TRUE(reply.empty()) << c.scenario;
    EXPECT_FALSE(h.IsStarted()) << c.scenario;
  }
}

TEST_F(Helper, DatabaseInformationWithTextsWithinTheirFields) {
  farm_.SetDatabaseInfo(7, 8, "first", "second", {0xDE, 0xAD, 0xBE, 0xEF});
  SpsHelperProcess h(nullptr, nullptr);
  ch::ReplyView reply;
  ASSERT_EQ(Send(h, ch::kDatabaseInfo, &reply), sps::kOk);
  ch::DatabaseInfo info;
  ASSERT_TRUE(ch::DecodeDatabaseInfo(reply, &info));
  EXPECT_EQ(info.number1, 7u);
  EXPECT_EQ(info.number2, 8u);
  EXPECT_EQ(info.text1, u"first");
  EXPECT_EQ(info.text2, u"second");
  EXPECT_EQ(info.bytes, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
  h.ReleaseReply();
  // With the first helper stopped, the next Send starts another one, which begins after the
  // scenario below has been set.
  h.Stop();

  farm_.SetScenario("unterminated");
  ASSERT_EQ(Send(h, ch::kDatabaseInfo, &reply), sps::kOk);
  ASSERT_TRUE(ch::DecodeDatabaseInfo(reply, &info));
  // Both texts arrive without a NUL and are ended at 259 characters. The byte run after them is
  // still read in full, so an endless text does not spoil the fields behind it.
  EXPECT_EQ(info.text1, wstr(259, u'\x4141'));
  EXPECT_EQ(info.text2, wstr(259, u'\x4141'));
  EXPECT_EQ(info.bytes.size(), 4u);
  h.ReleaseReply();
}

TEST_F(Helper, TwoHelpersAtOnceHaveTheirOwnObjects) {
  SpsHelperProcess a(nullptr, nullptr), b(nullptr, nullptr);
  ASSERT_EQ(a.Start(), sps::kOk);
  ASSERT_EQ(b.Start(), sps::kOk);
  // Both helpers belong to this process and may start within the same tick, so the serial at the
  // end of the suffix has to keep them apart.
  EXPECT_NE(a.Suffix(), b.Suffix());
  ch::ReplyView ra, rb;
  ASSERT_EQ(Send(a, ch::kItemData, &ra, SiteRequest(ch::kItemData, u"http://web1/sites/a")), sps::kOk);
  ASSERT_EQ(Send(b, ch::kItemData, &rb, SiteRequest(ch::kItemData, u"http://web1/sites/b")), sps::kOk);
  std::span<const uint8_t> da, db;
  ASSERT_TRUE(ch::DecodeItemData(ra, &da));
  ASSERT_TRUE(ch::DecodeItemData(rb, &db));
  // Both replies are read before either is released, so they are held at the same time. The sizes
  // 4 and 3 show that neither replaced the other.
  EXPECT_EQ(da.size(), 4u);
  EXPECT_EQ(db.size(), 3u);
  a.ReleaseReply();
  b.ReleaseReply();
}

TEST_F(Helper, StartFailuresReleaseEverythingAndLog) {
  LogCapture log;
  ch::ReplyView reply;
  {
    farm_.SetSharePointInstalled(false);
    SpsHelperProcess h(nullptr, nullptr);
    EXPECT_EQ(h.Start(), sps::kNotReady);
    // Send tries to start the helper itself and passes on the same error when that fails.
    EXPECT_EQ(Send(h, ch::kEndSession, &reply), sps::kNotReady);
    EXPECT_FALSE(h.IsStarted());
    farm_.SetSharePointInstalled(true);
  }
  {
    platform::InjectTokenFailure(platform::TokenCall::kOpenProcessToken, win::kAccessDenied);
    SpsHelperProcess h(nullptr, nullptr);
    EXPECT_EQ(h.Start(), sps::kNotReady);
    // An injected failure stays in force until it is set back to 0, so each block undoes its own
    // before the next one begins.
    platform::InjectTokenFailure(platform::TokenCall::kOpenProcessToken, 0);
    EXPECT_TRUE(log.Has("SPS_REPLY Unable to OpenThreadToken,  OpenThread retuned 5"));
    // The suffix can be read even after a failed start, and it is used to check that no object of
    // that channel was left behind.
    for (const std::string& p : ObjectPaths(h.Suffix())) EXPECT_FALSE(PathExists(p)) << p;
  }
  {
    platform::InjectTokenFailure(platform::TokenCall::kDuplicateTokenEx, win::kNotEnoughMemory);
    SpsHelperProcess h(nullptr, nullptr);
    EXPECT_EQ(h.Start(), sps::kNotReady);
    platform::InjectTokenFailure(platform::TokenCall::kDuplicateTokenEx, 0);
    EXPECT_TRUE(log.Has("Unable to duplicate token"));
  }
  {
    // A thread that impersonates starts the helper under its own token.
    platform::TokenHandle mine;
    // The token is fetched before the failure is injected, since this same call would fail
    // afterwards.
    ASSERT_TRUE(platform::OpenProcessToken(platform::kMaximumAllowed, &mine));
    platform::SetThreadToken(mine.get());
    platform::InjectTokenFailure(platform::TokenCall::kOpenProcessToken, win::kAccessDenied);
    SpsHelperProcess h(nullptr, nullptr);
    // With OpenProcessToken set to fail, the start can succeed just by taking the token set on the
    // thread.
    EXPECT_EQ(h.Start(), sps::kOk);
    platform::InjectTokenFailure(platform::TokenCall::kOpenProcessToken, 0);
    // The thread token and the injection are both undone ahead of the assertion below, which would
    // leave the test at once if it failed and carry them into later tests.
    platform::SetThreadToken(nullptr);
    ASSERT_EQ(Send(h, ch::kEndSession, &reply), sps::kOk);
    h.ReleaseReply();
  }
}

}  // namespace
