// The volume block of a farm resource: the device-name tree by DLE type, its
// place in the block, the busy flag, the feedback file, and a tree too large
// for the block.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "farm/resource_dle.h"
#include "farm/volume_block.h"
#include "frame/tables.h"
#include "support/paths.h"

namespace {

// One expected tree entry. A vector of these in order describes a whole tree, because Tree adds no
// count or header of its own.
struct N {
  std::u16string name;
  uint16_t cls, type;
  uint32_t start;
};

// Serializes the nodes back to back: the name in UTF-16, a zero unit, class, type, then the 32-bit
// start. A node named "ab" takes 4 + 2 + 2 + 2 + 4 = 14 bytes.
std::vector<uint8_t> Tree(const std::vector<N>& nodes) {
  std::vector<uint8_t> out;
  // Shifting out the low byte first keeps the expected bytes little-endian whatever the byte order
  // of the host.
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (const N& n : nodes) {
    for (char16_t c : n.name) u16(c);
    u16(0);
    u16(n.cls);
    u16(n.type);
    u16(static_cast<uint16_t>(n.start));
    u16(static_cast<uint16_t>(n.start >> 16));
  }
  return out;
}

class VolumeBlock : public ::testing::Test {
 protected:
  // The default site ends in a slash while the expected trees name it without one, so the trees
  // also depend on that slash being dropped.
  GENERIC_DLE* Resource(uint32_t type, const wchar* name_db, const wchar* site = u"http://portal/") {
    GENERIC_DLE* d = SPS2_CreateResourceDle(drives_.head(), nullptr, type, 0, 0, u"Farm One(SQL1)", nullptr,
                                            job_.cfg(), site, u"SQL1\\INST", u"http://vs", name_db, nullptr,
                                            u"CFGSRV", u"Config_DB");
    return d;
  }
  // Runs SPS2_GetVolb on a hand made from the DLE, the job's configuration and op_word_, then
  // copies the tree out of the block. The result is empty when the block reports length 0, and it
  // stays valid after the block is gone.
  std::vector<uint8_t> TreeOf(GENERIC_DLE* dle, DBLK* b, int32_t* st = nullptr) {
    FSYS_HAND_STRUCT hand{};
    hand.dle = dle;
    hand.cfg = job_.cfg();
    hand.opWord = op_word_;
    const int32_t s = SPS2_GetVolb(&hand, b);
    if (st) *st = s;
    const uint8_t* base = reinterpret_cast<const uint8_t*>(b);
    // The offset counts bytes from the start of the block, hence the byte pointer above.
    const uint16_t at = DblkDevTreeOffset(b), len = DblkDevTreeLength(b);
    FS_FreeOSPathOrNameQueueInHand(&hand);
    return std::vector<uint8_t>(base + at, base + at + len);
  }
  host::Job job_;
  // Must stay below job_: members are initialized in declaration order and this one takes the
  // job's configuration.
  host::DriveList drives_{job_.cfg()};
  // Copied into the hand by TreeOf, so set it before that call. The tests expect the busy flag
  // clear for 0 and set for 1.
  uint32_t op_word_ = 0;
};

TEST_F(VolumeBlock, TreesOfContentAndTeamDatabasesPlaceThemUnderMachineFarmAndSite) {
  for (uint32_t type : {kDleContentDb, kDleTeamDb}) {
    SCOPED_TRACE(type);
    GENERIC_DLE* dle = Resource(type, u"Portal_Content");
    const uint16_t site_type = type == kDleTeamDb ? 24 : 23;  // no parent
    // Without a backslash, find gives npos and npos + 1 wraps to 0, so the tail would be the whole
    // name; the host below would likewise be the whole server.
    const std::u16string tail = text::FromPtr(dle->name).substr(text::FromPtr(dle->name).find(u'\\') + 1);
    const std::u16string host = text::FromPtr(dle->server).substr(0, text::FromPtr(dle->server).find(u'\\'));
    // Two paths in one tree: first under the machine, then under the farm. Start is 1 on the node
    // that opens a path and 0 on those below it. The farm's parentheses hold the configuration
    // server and database, not the SQL1 passed in the farm name.
    const std::vector<uint8_t> expected = Tree({{host, 7, 2, 1},
                                                {u"Microsoft SharePoint Resources", 21, 3, 0},
                                                {u"http://portal", 21, site_type, 0},
                                                {tail, 21, static_cast<uint16_t>(type), 0},
                                                {u"Farm One(CFGSRV\\Config_DB)", 21, 0, 1},
                                                {u"http://portal", 21, site_type, 0},
                                                {tail, 21, static_cast<uint16_t>(type), 0}});
    host::Block b = host::NewBlock();
    int32_t st = -1;
    EXPECT_EQ(TreeOf(dle, b.get(), &st), expected);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(DblkDevTreeOffset(b.get()), kDblkVarAreaStart);
    // The free part of the variable area begins right behind the tree, with no padding between.
    EXPECT_EQ(DblkVarAreaOffset(b.get()), kDblkVarAreaStart + expected.size());
    EXPECT_EQ(b->flagWord & kDblkFlagVolumeBusy, 0u);
  }
}

TEST_F(VolumeBlock, ConfigurationDatabasesNameThemselvesAndOtherTypesHaveNoTree) {
  GENERIC_DLE* cfg = Resource(kDleConfigDb, u"Config_DB");
  const std::u16string name = text::FromPtr(cfg->name);
  const std::u16string host = text::FromPtr(cfg->server).substr(0, text::FromPtr(cfg->server).find(u'\\'));
  // The farm name is built from the DLE's own private record, so the expectation follows whatever
  // server and database were stored there.
  const auto* p = static_cast<const FarmDlePrivate*>(cfg->private_record);
  const std::u16string farm =
      u"Farm One(" + text::FromPtr(p->config_server) + u"\\" + text::FromPtr(p->config_database) + u")";
  host::Block b = host::NewBlock();
  op_word_ = 1;
  // There is no site level here: the database stands directly under the resources node and
  // directly under the farm.
  EXPECT_EQ(TreeOf(cfg, b.get()), Tree({{host, 7, 2, 1},
                                        {u"Microsoft SharePoint Resources", 21, 3, 0},
                                        {name, 21, 5, 0},
                                        {farm, 21, 0, 1},
                                        {name, 21, 5, 0}}));
  EXPECT_NE(b->flagWord & kDblkFlagVolumeBusy, 0u);  // the handle's operation word is set

  for (uint32_t type : {kDleSharePointRoot, kDleServerNode}) {
    host::Block v = host::NewBlock();
    EXPECT_TRUE(TreeOf(Resource(type, u"X"), v.get()).empty());
  }
}

TEST_F(VolumeBlock, ATreeThatDoesNotFitTheBlockIsRefusedNotWrittenPastItsEnd) {
  // 1200 units are 2400 bytes, and a content database's tree names its site twice, so the site
  // names alone need 4800 bytes.
  const std::u16string huge(1200, u's');
  GENERIC_DLE* dle = Resource(kDleContentDb, u"Portal_Content", (huge + u"/").c_str());
  // The generic block lies within a larger buffer whose tail must stay untouched.
  std::vector<uint8_t> room(sizeof(DBLK) + 64, 0xAB);
  // Built at the very start of the buffer, so the 64 filler bytes begin exactly where the block
  // ends.
  auto* b = new (room.data()) DBLK();
  int32_t st = 0;
  EXPECT_TRUE(TreeOf(dle, b, &st).empty());
  EXPECT_EQ(st, status::kBufferTooSmall);
  for (size_t k = sizeof(DBLK); k < room.size(); ++k) ASSERT_EQ(room[k], 0xAB);
}

TEST_F(VolumeBlock, TheFeedbackFileHoldsTheTreeLengthAndTheTree) {
  const std::string dir = testsupport::MakeTempDir("volb");
  std::filesystem::create_directories(dir + "/cfg");
  // The folders are given with backslashes, yet the file is looked for under the slash path
  // created above.
  text::CopyTo(job_.record()->folder, 1024, text::FromUtf8(dir + "\\\\"));
  text::CopyTo(job_.cfg()->folder, 1024, u"cfg\\");
  job_.cfg()->deviceTreeMode = 3;
  GENERIC_DLE* dle = Resource(kDleContentDb, u"Portal_Content");
  host::Block b = host::NewBlock();
  const std::vector<uint8_t> tree = TreeOf(dle, b.get());
  std::ifstream in(dir + "/cfg/feedback1.bin", std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(file.size(), 4 + tree.size());
  uint32_t length = 0;
  // The first four bytes are the tree length in host byte order, not counting themselves; memcpy
  // avoids an unaligned read.
  std::memcpy(&length, file.data(), 4);
  EXPECT_EQ(length, tree.size());
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 4, file.end()), tree);

  // A folder that cannot take the file leaves the answer alone.
  text::CopyTo(job_.cfg()->folder, 1024, u"missing");
  host::Block c = host::NewBlock();
  int32_t st = -1;
  EXPECT_EQ(TreeOf(dle, c.get(), &st), tree);
  EXPECT_EQ(st, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
