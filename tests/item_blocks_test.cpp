// The item restore file system's descriptor blocks, names and paths: the
// engine's NUL-separated paths against the stored '/' and '%' form, blocks
// made from stored data with their identity record, copies and releases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/engine/pellcore.h"
#include "common/guid.h"
#include "common/status.h"
#include "engine/host/engine.h"
#include "itemfs/item_identity.h"
#include "itemfs/v2b_blocks.h"

namespace {

using namespace std::string_literals;

// These tests drive the path and block slots directly on one zero-initialised handle. Paths and
// names go in as NUL-separated components with a size in bytes, are held in the '/' and '%' form,
// and come back out NUL-separated. Create fills a block, the getters read it back, and
// SPSV2B_ReleaseBlk has to run before the same block is filled again. The handle keeps its path
// between calls, so within a test the steps depend on the order in which ChangeDir and UpperDir
// were called.
class ItemBlocks : public ::testing::Test {
 protected:
  void TearDown() override {
    // The handle owns both its name queue and its path buffer, so both are freed here. std::free
    // accepts null, which covers a test that sets no path.
    FS_FreeOSPathOrNameQueueInHand(&hand_);
    std::free(hand_.curPath);
  }
  // A handle without a path reads as empty text. That is a different state from the root, which is
  // stored as "/".
  std::u16string CurPath() const { return hand_.curPath ? std::u16string(hand_.curPath) : std::u16string(); }
  // A block made by slot 54 from a name given in the engine's form.
  uint16_t Create(DBLK* b, uint32_t type, const std::u16string& engineName, const uint8_t* identity = nullptr,
                  uint16_t identitySize = 0) {
    _CREATE_DBLK d{};
    d.dblk = b;
    // The name is borrowed from engineName, which outlives the call below.
    d.name = engineName.c_str();
    // The size is in bytes and counts the final NUL: u"a\0b/c"s has 5 characters, so (5 + 1) * 2 =
    // 12. The s suffix on the literals matters, since a plain pointer would end at the first inner
    // NUL.
    d.nameSize = static_cast<uint16_t>((engineName.size() + 1) * 2);
    d.osInfo = identity;
    d.osInfoSize = identitySize;
    // An arbitrary size that the file block test reads back through SPSV2B_GetDisplaySizeDBLK.
    d.objSize = 77;
    return SPSV2B_CreateDBLK(&hand_, type, &d);
  }
  FSYS_HAND_STRUCT hand_{};
};

// NUL becomes '/', and a '/' inside a later component becomes '%' so that it cannot be taken for a
// separator. In the first component it stays '/', so "x/y" followed by "z" is stored as "x/y/z"
// and the border between the two can no longer be seen.
TEST_F(ItemBlocks, EnginePathsAndStoredNamesConvertBothWays) {
  struct Case {
    const char* what;
    std::u16string engine;  // components separated by NUL, without the final NUL
    std::u16string stored;  // what ChangeDir saves
  } cases[] = {
      {"a slash inside a later component", u"a\0b/c"s, u"a/b%c"},
      {"three components", u"Site\0Lists\0My/List"s, u"Site/Lists/My%List"},
      {"one component", u"Docs"s, u"Docs"},
      {"a slash in the first component is kept", u"x/y\0z"s, u"x/y/z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto size = static_cast<uint16_t>((c.engine.size() + 1) * 2);
    ASSERT_EQ(SPSV2B_ChangeDir(&hand_, c.engine.c_str(), size), status::kOk);
    EXPECT_EQ(CurPath(), c.stored);
    // The conversion replaces characters one for one, so the stored byte size equals the size
    // passed in.
    EXPECT_EQ(hand_.curPathSize, size);
  }
  // a and b/c as 12 bytes: the directory block of that name gives the components back.
  host::Block dir = host::NewBlock();
  ASSERT_EQ(Create(dir.get(), kBlkDirectory, u"a\0b/c"s), 0);
  EXPECT_EQ(itemfs::OsNameOf(dir.get()), u"a/b%c");
  char16_t out[16];
  // The fill pattern makes sure that the final NUL checked below was written by the call and was
  // not there before.
  std::memset(out, 0x55, sizeof out);
  ASSERT_EQ(SPSV2B_GetOSName(&hand_, dir.get(), out, 0), status::kOk);
  // The text is built with an explicit count of 6 because it holds NULs; without the count it
  // would stop after "a".
  EXPECT_EQ(std::u16string(out, 6), u"a\0b/c\0"s);
  EXPECT_EQ(SPSV2GRB_SizeofName(&hand_, dir.get(), 0), 12);
  // The start value 7 shows that the attribute is replaced, not merged: none of its bits remain in
  // 0x4000.
  uint32_t attrib = 7;
  ASSERT_EQ(SPSV2B_ModAttrib2DBLK(&hand_, 0, dir.get(), &attrib), status::kOk);
  EXPECT_EQ(attrib, 0x4000u);  // a directory below the top
  SPSV2B_ReleaseBlk(&hand_, dir.get());
  EXPECT_EQ(dir->osInfo, nullptr);
  EXPECT_EQ(dir->blkGuid, nullptr);

  // The caller's path is not touched, and an odd or oversized size is refused.
  const std::u16string engine = u"p\0q"s;
  EXPECT_EQ(SPSV2B_ChangeDir(&hand_, engine.c_str(), 8), status::kOk);
  EXPECT_EQ(engine, u"p\0q"s);
  EXPECT_EQ(SPSV2B_ChangeDir(&hand_, engine.c_str(), 7), status::kBadParameter);
  // 1100 characters make 2200 bytes, which still fits the uint16_t size, so the refusal comes from
  // the path limit and not from a wrapped number. Both refused calls leave the earlier path "p/q"
  // in place.
  std::u16string huge(1100, u'x');
  EXPECT_EQ(SPSV2B_ChangeDir(&hand_, huge.c_str(), static_cast<uint16_t>(huge.size() * 2)), status::kBadParameter);
  EXPECT_EQ(CurPath(), u"p/q");
  // The empty path selects the root.
  ASSERT_EQ(SPSV2B_ChangeDir(&hand_, u"", 2), status::kOk);
  EXPECT_EQ(CurPath(), u"/");
  // The root is the exception to equal sizes: 2 bytes go in for the lone NUL, but "/" with its NUL
  // takes 4.
  EXPECT_EQ(hand_.curPathSize, 4);
}

TEST_F(ItemBlocks, CurrentPathAndUpperDirWalkBackToTheRoot) {
  const std::u16string engine = u"a\0b\0c"s;
  ASSERT_EQ(SPSV2B_ChangeDir(&hand_, engine.c_str(), 12), status::kOk);
  char16_t buf[8];
  // The size is in bytes and works both ways: the buffer's size goes in, and the needed size comes
  // back on failure. The second call can therefore pass the same variable, now 12, for 5
  // characters and the final NUL.
  int16_t size = 11;  // one byte short
  EXPECT_EQ(SPSV2B_GetCurrentPath(&hand_, buf, &size), status::kBufferTooSmall);
  EXPECT_EQ(size, 12);
  ASSERT_EQ(SPSV2B_GetCurrentPath(&hand_, buf, &size), status::kOk);
  EXPECT_EQ(std::u16string(buf, 6), u"a\0b\0c\0"s);

  EXPECT_EQ(SPSV2B_UpperDir(&hand_), status::kOk);
  EXPECT_EQ(CurPath(), u"a/b");
  EXPECT_EQ(SPSV2B_UpperDir(&hand_), status::kOk);
  EXPECT_EQ(CurPath(), u"a");
  EXPECT_EQ(SPSV2B_UpperDir(&hand_), status::kOk);
  EXPECT_EQ(CurPath(), u"/");
  EXPECT_EQ(SPSV2B_UpperDir(&hand_), status::kOk);  // at the root nothing changes
  EXPECT_EQ(CurPath(), u"/");
  // This handle has no path at all, unlike one standing at "/", and gets a status of its own. At
  // "/" the call still returns kOk, so that status does not tell a caller that the root was
  // reached.
  FSYS_HAND_STRUCT empty{};
  EXPECT_EQ(SPSV2B_UpperDir(&empty), status::kAlreadyAtRoot);
}

TEST_F(ItemBlocks, AFileBlockTakesItsIdentityFromTheStoredRecord) {
  itemfs::ItemIdentity id;
  id.kind = -3;
  id.uiVersion = 1536;  // 3.0
  id.guid = *guid::Parse(u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  id.oldImage = 1;
  // Two bytes longer than the record and zero-filled, so the first Create below also shows that
  // trailing bytes do no harm.
  uint8_t record[itemfs::kIdentityRecordSize + 2] = {};
  itemfs::WriteItemIdentity(id, record);

  host::Block b = host::NewBlock();
  ASSERT_EQ(Create(b.get(), kBlkFile, u"Report.docx:3.0", record, sizeof record), 0);
  // The version suffix is missing from the base name, while the OS name checked below keeps
  // ":3.0".
  EXPECT_EQ(std::u16string(b->blkBaseName), u"Report.docx");
  EXPECT_EQ(std::u16string(b->blkGuid), u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  // The cast compares the stored kind as a signed 16-bit value, so that -3 survives the way
  // through the record.
  EXPECT_EQ(static_cast<int16_t>(b->entryKind), -3);
  EXPECT_EQ(b->blkVersion, 1536u);
  EXPECT_EQ(b->oldImage, 1u);
  EXPECT_EQ(b->typeCode[0], 'M');
  EXPECT_EQ(b->typeCode[2], 0);
  EXPECT_EQ(b->blkSubType, 2u);
  EXPECT_EQ(SPSV2B_GetDisplaySizeDBLK(&hand_, b.get()), 77u);
  EXPECT_EQ(itemfs::OsNameOf(b.get()), u"Report.docx:3.0");
  SPSV2B_ReleaseBlk(&hand_, b.get());

  // A record shorter than 22 bytes carries no identity.
  ASSERT_EQ(Create(b.get(), kBlkFile, u"Report.docx:3.0", record, itemfs::kIdentityRecordSize - 1), 0);
  EXPECT_EQ(std::u16string(b->blkBaseName), u"");
  EXPECT_EQ(b->blkVersion, 0u);
  SPSV2B_ReleaseBlk(&hand_, b.get());

  // A name over 2,048 bytes is refused, not cut: no OS name is set up.
  host::Block big = host::NewBlock();
  // With its NUL the name takes (1100 + 1) * 2 = 2202 bytes. Since the refused block holds no OS
  // name, the test does not release it.
  EXPECT_EQ(Create(big.get(), kBlkFile, std::u16string(1100, u'n')), 1);
  EXPECT_EQ(big->osInfo, nullptr);
}

TEST_F(ItemBlocks, DatedBlocksTakeTheValidModifyDate) {
  host::Block b = host::NewBlock();
  _DATE_TIME when{1, 2014, 5, 6, 7, 8, 9, 1};
  _GEN_DBLK_DATA d{};
  d.dblk = b.get();
  d.name = u"f.txt";
  d.nameSize = 12;
  // The data keeps a pointer to when, so clearing date_valid further down changes the input of the
  // second call without touching d.
  d.modifyDate = &when;
  ASSERT_EQ(SPSV2B_CreateFDB(&hand_, &d), 0);
  _DATE_TIME got{};
  ASSERT_EQ(SPSV2GRB_GetMdateDBLK(&hand_, b.get(), &got), status::kOk);
  EXPECT_EQ(got.date_valid, 1);
  EXPECT_EQ(got.year, 2014);
  EXPECT_EQ(got.second, 9);
  SPSV2B_ReleaseBlk(&hand_, b.get());
  when.date_valid = 0;
  ASSERT_EQ(SPSV2B_CreateDDB(&hand_, &d), 0);
  // An invalid date is not copied; the year reads 0 although when still holds 2014.
  EXPECT_EQ(b->objTime.year, 0);
  EXPECT_EQ(b->blkType, kBlkDirectory);
  EXPECT_EQ(SPSV2B_GetDisplaySizeDBLK(&hand_, b.get()), 0u);
  SPSV2B_ReleaseBlk(&hand_, b.get());
}

TEST_F(ItemBlocks, CopiesOwnTheirTextsRecordsAndBuffers) {
  // Released in either order, each block frees only what it owns (the
  // sanitizers report a double free or a leak).
  host::Block vol = host::NewBlock();
  vol->blkType = kBlkVolume;
  vol->osInfoBuf = static_cast<uint8_t*>(std::malloc(4));
  vol->osInfoBufSize = 4;
  ASSERT_EQ(FS_SetupOSPathOrNameInDBLK(&hand_, vol.get(), u"VOL", 8, 0), status::kOk);
  host::Block dir = host::NewBlock();
  ASSERT_EQ(Create(dir.get(), kBlkDirectory, u"a\0b"s), 0);
  host::Block file = host::NewBlock();
  ASSERT_EQ(Create(file.get(), kBlkFile, u"f.txt"), 0);
  // This block gets empty strings but no OS name, which exercises the branch below where the copy
  // must have none either.
  host::Block bare = host::NewBlock();
  ASSERT_EQ(itemfs::ResetDblkStrings(bare.get()), status::kOk);
  bare->blkType = kBlkFile;

  for (DBLK* source : {vol.get(), dir.get(), file.get(), bare.get()}) {
    SCOPED_TRACE(static_cast<int>(source->blkType));
    host::Block copy = host::NewBlock();
    ASSERT_EQ(SPSV2B_DupBlk(&hand_, source, copy.get()), status::kOk);
    // A copy may have no buffer at all, but it must not share the source's; a shared pointer would
    // be freed twice by the two releases.
    EXPECT_NE(copy->osInfoBuf != nullptr && copy->osInfoBuf == source->osInfoBuf, true);
    if (source->osInfo) {
      ASSERT_NE(copy->osInfo, nullptr);
      EXPECT_NE(copy->osInfo, source->osInfo);
      EXPECT_EQ(itemfs::OsNameOf(copy.get()), itemfs::OsNameOf(source));
    } else {
      EXPECT_EQ(copy->osInfo, nullptr);
    }
    if (source->blkType != kBlkVolume) {
      ASSERT_NE(copy->blkBaseName, nullptr);
      EXPECT_NE(copy->blkBaseName, source->blkBaseName);
    }
    // The source goes first, so a copy that still pointed into it would fail in its own release.
    SPSV2B_ReleaseBlk(&hand_, source);
    SPSV2B_ReleaseBlk(&hand_, copy.get());
  }
}

TEST_F(ItemBlocks, SmallSlots) {
  host::DriveList drives;
  GENERIC_DLE* dle = drives.Add(21, 1, u"WSS_Content");
  char16_t buf[32];
  // "WSS_Content" has 11 characters, so with the NUL it needs 24 bytes and 23 is one too few.
  // SPSV2B_GetDleName below counts characters instead and reports the needed number, NUL included.
  EXPECT_EQ(SPSV2B_DeviceDispName(dle, buf, 23, 0), status::kBufferTooSmall);
  ASSERT_EQ(SPSV2B_DeviceDispName(dle, buf, 24, 0), status::kOk);
  EXPECT_EQ(std::u16string(buf), u"WSS_Content");
  uint32_t chars = 0;
  EXPECT_EQ(SPSV2B_GetDleName(dle, buf, &chars, 0), status::kBufferTooSmall);
  EXPECT_EQ(chars, 1u + (dle->display_name ? std::u16string(dle->display_name).size() : 0));

  uint8_t record[32];
  std::memset(record, 'x', sizeof record);
  SPSV2B_GetInfoCode(&hand_, 0, record);
  // Comparing 3 bytes includes the terminating NUL, which the 'x' fill would otherwise have
  // hidden.
  EXPECT_EQ(std::memcmp(record + 24, "00", 3), 0);
  EXPECT_EQ(SPSV2GRB_GetActualSizeDBLK(&hand_, nullptr), 312);
  hand_.flags = 0x4;
  EXPECT_EQ(SPSV2B_CheckHandleMode(&hand_, nullptr), status::kNoMoreObjects);
  hand_.flags = 0x1;
  EXPECT_EQ(SPSV2B_CheckHandleMode(&hand_, nullptr), status::kOk);

  host::Block top = host::NewBlock();
  ASSERT_EQ(Create(top.get(), kBlkDirectory, u"Top"), 0);
  uint32_t attrib = 7;
  ASSERT_EQ(SPSV2B_ModAttrib2DBLK(&hand_, 0, top.get(), &attrib), status::kOk);
  // "Top" is a single component, so the attribute becomes 0, against 0x4000 for the nested
  // directory in the first test.
  EXPECT_EQ(attrib, 0u);
  ASSERT_EQ(SPSV2B_ChangeToDBLK(&hand_, top.get()), status::kOk);
  EXPECT_EQ(CurPath(), u"Top");
  SPSV2B_ReleaseBlk(&hand_, top.get());
}

}  // namespace
