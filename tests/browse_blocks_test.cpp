// The browse file system's own block operations: the current path in the
// '/' and '%' form and the names given back, the attribute words, the
// identity record, blocks made from a creation record and the volume block
// in the virtual-application modes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "browse/browse_tree.h"
#include "browse/grb_blocks.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/guid.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "image/guid_index.h"
#include "itemfs/dircache.h"
#include "itemfs/item_identity.h"
#include "itemfs/v2b_blocks.h"
#include "itemfs/v2b_context.h"
#include "support/pdi_stream.h"

namespace {

using namespace std::string_literals;

// Each test gets a hand wired to a fresh context and to the configuration of its own job, so
// nothing a test sets on them reaches the next one. The hand starts value-initialized, with no
// current path until a change of directory allocates one.
class BrowseBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = itemfs::NewV2BContext();
    ASSERT_NE(ctx_, nullptr);
    hand_.fsContext = ctx_;
    hand_.cfg = job_.cfg();
  }
  // The operations leave heap memory on the hand and the context, and this gives it back: the
  // current path goes to std::free, the seek index to delete. The seek index pointer is cleared
  // before the context is released, so the release cannot meet a deleted object.
  void TearDown() override {
    FS_FreeOSPathOrNameQueueInHand(&hand_);
    std::free(hand_.curPath);
    delete ctx_->seekIndex;
    ctx_->seekIndex = nullptr;
    itemfs::ReleaseV2BContext(ctx_);
  }
  std::u16string CurPath() const { return hand_.curPath ? std::u16string(hand_.curPath) : std::u16string(); }
  // The stored name goes in with a size in bytes that counts the terminator: Web gives (3 + 1) * 2
  // = 8. Every type but a directory gets subtype 2. The caller must release the name.
  host::Block Named(uint8_t type, const std::u16string& stored) {
    host::Block b = host::NewBlock();
    b->blkType = type;
    b->blkSubType = type == kBlkDirectory ? 1 : 2;
    FS_SetupOSPathOrNameInDBLK(&hand_, b.get(), stored.c_str(), static_cast<uint16_t>((stored.size() + 1) * 2), 0);
    return b;
  }
  uint32_t Attrib2(DBLK* b) {
    uint32_t a = 0xDEAD;
    EXPECT_EQ(SPSV2GRB_ModAttrib2DBLK(&hand_, 0, b, &a), status::kOk);
    return a;
  }

  host::Job job_;
  itemfs::V2BContext* ctx_ = nullptr;
  FSYS_HAND_STRUCT hand_{};
};

TEST_F(BrowseBlocks, ChangeDirSavesTheStoredFormAndModNameGivesTheComponentsBack) {
  // The engine form separates components with NUL, so a slash may be part of a name. The s suffix
  // keeps the embedded NULs in the string. Its 18 units make a size of 38 bytes; the stored form
  // turns NUL into / and the slash in My/List into %.
  const std::u16string engine = u"Site\0Lists\0My/List"s;
  const std::u16string copy = engine;
  const auto size = static_cast<uint16_t>((engine.size() + 1) * 2);
  ASSERT_EQ(SPSV2GRB_ChangeDir(&hand_, engine.c_str(), size), status::kOk);
  EXPECT_EQ(CurPath(), u"Site/Lists/My%List");
  EXPECT_EQ(engine, copy);  // converted on a copy
  ASSERT_NE(ctx_->seekIndex, nullptr);

  host::Block dir = Named(kBlkDirectory, u"Site/Lists/My%List");
  char16_t out[32];
  std::memset(out, 0x55, sizeof out);
  ASSERT_EQ(SPSV2GRB_ModName(&hand_, 0, dir.get(), out, nullptr), status::kOk);
  // The length is given because a plain conversion would stop at the first NUL, after Site. The
  // extra unit checks the terminator, which the 0x55 fill keeps from being there by chance.
  EXPECT_EQ(std::u16string(out, engine.size() + 1), engine + u'\0');
  std::memset(out, 0x55, sizeof out);
  ASSERT_EQ(SPSV2GRB_GetOSName(&hand_, dir.get(), out, 0), status::kOk);
  EXPECT_EQ(std::u16string(out, engine.size() + 1), engine + u'\0');
  // A set call of ModName changes nothing; a file's name is given as it is.
  EXPECT_EQ(SPSV2GRB_ModName(&hand_, 1, dir.get(), nullptr, nullptr), status::kOk);
  host::Block file = Named(kBlkFile, u"a/b.txt");
  ASSERT_EQ(SPSV2GRB_ModName(&hand_, 0, file.get(), out, nullptr), status::kOk);
  EXPECT_EQ(std::u16string(out), u"a/b.txt");
  // GetOSName copies nothing for a volume block.
  host::Block vol = Named(kBlkVolume, u"VOL");
  out[0] = u'x';
  ASSERT_EQ(SPSV2GRB_GetOSName(&hand_, vol.get(), out, 0), status::kOk);
  EXPECT_EQ(out[0], u'x');

  // The empty path selects the root; a one-character path is kept as it is;
  // an odd size is refused and the path stays.
  ASSERT_EQ(SPSV2GRB_ChangeDir(&hand_, u"", 2), status::kOk);
  EXPECT_EQ(CurPath(), u"/");
  ASSERT_EQ(SPSV2GRB_ChangeDir(&hand_, u"/", 4), status::kOk);
  EXPECT_EQ(CurPath(), u"/");
  EXPECT_EQ(SPSV2GRB_ChangeDir(&hand_, u"ab", 5), status::kBadParameter);
  EXPECT_EQ(CurPath(), u"/");

  // ChangeToDBLK saves the block's name.
  ASSERT_EQ(SPSV2GRB_ChangeToDBLK(&hand_, dir.get()), status::kOk);
  EXPECT_EQ(CurPath(), u"Site/Lists/My%List");
  for (DBLK* b : {dir.get(), file.get()}) SPSV2GRB_ReleaseBlk(&hand_, b);
  EXPECT_EQ(dir->osInfo, nullptr);
  FS_ReleaseOSPathOrNameInDBLK(&hand_, vol.get());
}

TEST_F(BrowseBlocks, ChangeDirNotesWhetherTheDirectoryHasThumbnails) {
  // Entries are put in relative to Dev, the name the tree is made with, whereas the directory
  // changes below give the path with Dev in front.
  auto* tree = new itemfs::DirCache(u'/', u"Dev", false);
  ctx_->dirCache = tree;
  auto put = [&](const char16_t* path, bool hasThumbnails) {
    return browse::GrbDirCacheInsert(tree, path, u"{1}", nullptr, nullptr, nullptr, 0, 1, 9, 0, 1, 9, 0, 1, 101,
                                     false, hasThumbnails, false);
  };
  ASSERT_EQ(put(u"Pics", true), 0);
  ASSERT_EQ(put(u"Docs", false), 0);
  const std::u16string pics = u"Dev\0Pics"s, docs = u"Dev\0Docs"s;
  ASSERT_EQ(SPSV2GRB_ChangeDir(&hand_, pics.c_str(), 18), status::kOk);
  EXPECT_EQ(ctx_->WantPictureRenditions, 1u);
  // Going to Docs after Pics shows that the mark is cleared as well as set, and leaves it 0 for
  // the product checks that follow.
  ASSERT_EQ(SPSV2GRB_ChangeDir(&hand_, docs.c_str(), 18), status::kOk);
  EXPECT_EQ(ctx_->WantPictureRenditions, 0u);
  // ChangeToDBLK notes it only for the product that asks.
  host::Block b = Named(kBlkDirectory, u"Dev/Pics");
  quessel::SetProduct(0);
  ASSERT_EQ(SPSV2GRB_ChangeToDBLK(&hand_, b.get()), status::kOk);
  EXPECT_EQ(CurPath(), u"Dev/Pics");
  EXPECT_EQ(ctx_->WantPictureRenditions, 0u);
  quessel::SetProduct(1);
  ASSERT_EQ(SPSV2GRB_ChangeToDBLK(&hand_, b.get()), status::kOk);
  EXPECT_EQ(ctx_->WantPictureRenditions, 1u);
  // The product is not kept on the hand or the context, so the fixture would not undo it; neither
  // value used here may carry over to a later test.
  quessel::SetProduct(-1);
  SPSV2GRB_ReleaseBlk(&hand_, b.get());
}

TEST_F(BrowseBlocks, AttributeWords) {
  host::Block file = Named(kBlkFile, u"a.txt");
  host::Block top = Named(kBlkDirectory, u"Web");
  host::Block below = Named(kBlkDirectory, u"Web/Lists");
  host::Block nameless = host::NewBlock();
  nameless->blkType = kBlkDirectory;
  // 0x4000 marks files, directories with a separator in the stored name and directories without a
  // name. Of these four blocks only the one-component directory Web goes without it.
  EXPECT_EQ(Attrib2(file.get()), 0x4000u);
  EXPECT_EQ(Attrib2(top.get()), 0u);
  EXPECT_EQ(Attrib2(below.get()), 0x4000u);
  EXPECT_EQ(Attrib2(nameless.get()), 0x4000u);

  // A browsing handle makes directories browsable, except in the virtual-application modes.
  hand_.flags = 0x1;
  EXPECT_EQ(Attrib2(top.get()), 0x100u);
  EXPECT_EQ(Attrib2(file.get()), 0x4000u);
  for (uint32_t mode : {5u, 8u}) {
    job_.cfg()->catalogMode = mode;
    EXPECT_EQ(Attrib2(top.get()), 0u) << mode;
  }
  job_.cfg()->catalogMode = 0;
  top->virtAppDir = 1;
  EXPECT_EQ(Attrib2(top.get()), 0x20100u);
  // Below the root with an operation of non-zero kind; not for the catalog option 22.
  hand_.flags = 0;
  _IPC_HAND ipc{};
  ipc.kind = 2;
  hand_.ipc = &ipc;
  // With the flag cleared, 0x100 now has to come from the non-zero operation kind, and that needs
  // a current path other than the root, so the directory is changed first.
  ASSERT_EQ(SPSV2GRB_ChangeDir(&hand_, u"Web", 8), status::kOk);
  EXPECT_EQ(Attrib2(top.get()), 0x20100u);
  QD_JOB_RECORD job{};
  job.catalogOption = 22;
  job_.cfg()->jobRecord = &job;
  EXPECT_EQ(Attrib2(top.get()), 0x20000u);
  job.catalogOption = 0;
  job.optionByte = 1;
  EXPECT_EQ(Attrib2(top.get()), 0x20000u);
  // Both records are locals of this test; the pointers are cleared so that TearDown does not work
  // on a hand that refers to dead objects.
  job_.cfg()->jobRecord = nullptr;
  hand_.ipc = nullptr;
  // A set call of word 2 changes nothing.
  uint32_t a = 9;
  EXPECT_EQ(SPSV2GRB_ModAttrib2DBLK(&hand_, 1, top.get(), &a), status::kOk);
  EXPECT_EQ(a, 9u);

  // Word 1: the root mark, added in get and set.
  a = 0x7;
  ASSERT_EQ(SPSV2GRB_ModAttrib1DBLK(&hand_, 0, top.get(), &a), status::kOk);
  EXPECT_EQ(a, 0u);
  top->rootFlag = 1;
  ASSERT_EQ(SPSV2GRB_ModAttrib1DBLK(&hand_, 0, top.get(), &a), status::kOk);
  EXPECT_EQ(a, 0x100000u);
  a = 0x7;
  ASSERT_EQ(SPSV2GRB_ModAttrib1DBLK(&hand_, 1, top.get(), &a), status::kOk);
  // A get replaces the incoming 0x7, while a set keeps it and adds the mark: 0x7 + 0x100000 =
  // 0x100007.
  EXPECT_EQ(a, 0x100007u);
  for (DBLK* b : {file.get(), top.get(), below.get()}) SPSV2GRB_ReleaseBlk(&hand_, b);
}

TEST_F(BrowseBlocks, IdentityRecordAndSizes) {
  EXPECT_EQ(SPSV2GRB_SizeofOSInfo(&hand_, nullptr), 22);
  EXPECT_EQ(SPSV2GRB_GetActualSizeDBLK(&hand_, nullptr), 312);
  host::Block b = host::NewBlock();
  ASSERT_EQ(itemfs::ResetDblkStrings(b.get()), status::kOk);
  const std::u16string g = u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  ASSERT_TRUE(itemfs::SetDblkString(b.get(), &DBLK::blkGuid, g));
  // The field is unsigned, so -3 is held as 0xFFFFFFFD and has to come back from the record as a
  // signed -3.
  b->entryKind = static_cast<uint32_t>(-3);
  b->blkVersion = 1537;
  ctx_->userDataMissing = 1;
  uint8_t rec[24] = {};
  int16_t size = 0;
  ASSERT_EQ(SPSV2GRB_GetOS_InfoDBLK(&hand_, b.get(), rec, &size), status::kOk);
  EXPECT_EQ(size, 22);
  itemfs::ItemIdentity id;
  ASSERT_TRUE(itemfs::ReadItemIdentity(rec, size, &id));
  EXPECT_EQ(id.kind, -3);
  EXPECT_EQ(id.uiVersion, 1537);
  EXPECT_EQ(guid::ToText(id.guid), g);
  EXPECT_EQ(id.oldImage, 1);
  // A malformed GUID text gives the zero GUID.
  ASSERT_TRUE(itemfs::SetDblkString(b.get(), &DBLK::blkGuid, u"not a guid"));
  // A bad GUID text does not fail the call: the record is still written and readable, with a zero
  // GUID in it.
  ASSERT_EQ(SPSV2GRB_GetOS_InfoDBLK(&hand_, b.get(), rec, &size), status::kOk);
  ASSERT_TRUE(itemfs::ReadItemIdentity(rec, size, &id));
  EXPECT_EQ(id.guid, Guid{});
  itemfs::FreeDblkStrings(b.get());
}

TEST_F(BrowseBlocks, CreateTakesTheNameAsGiven) {
  host::Block b = host::NewBlock();
  const std::u16string name = u"Site\0Docs"s;
  _CREATE_DBLK d{};
  d.dblk = b.get();
  d.name = name.c_str();
  d.nameSize = static_cast<uint16_t>((name.size() + 1) * 2);
  // The same record makes a directory and then a file: the directory drops this size and reports
  // 0, the file keeps 77.
  d.objSize = 77;
  d.osBytes[0] = 'A';
  d.osBytes[1] = 'B';
  ASSERT_EQ(SPSV2GRB_CreateDDB(&hand_, static_cast<_GEN_DBLK_DATA*>(&d)), 0);
  EXPECT_EQ(b->blkType, kBlkDirectory);
  EXPECT_EQ(b->blkSubType, 1u);
  EXPECT_EQ(b->objSize, 0u);
  EXPECT_EQ(b->typeCode[0], 'B');
  ASSERT_NE(b->osInfo, nullptr);
  EXPECT_EQ(b->osInfo->size, d.nameSize);
  EXPECT_EQ(std::u16string(b->osInfo->name, name.size()), name);  // no conversion
  ASSERT_NE(b->blkBaseName, nullptr);
  SPSV2GRB_ReleaseBlk(&hand_, b.get());
  ASSERT_EQ(SPSV2GRB_CreateFDB(&hand_, static_cast<_GEN_DBLK_DATA*>(&d)), 0);
  EXPECT_EQ(b->blkType, kBlkFile);
  EXPECT_EQ(b->objSize, 77u);
  SPSV2GRB_ReleaseBlk(&hand_, b.get());
  // An odd or oversized name is refused.
  d.nameSize = 5;
  EXPECT_EQ(SPSV2GRB_CreateDBLK(&hand_, kBlkFile, &d), 1);
  // The name still has only 10 units, 20 bytes, so the size must be refused before anything is
  // copied.
  d.nameSize = 4096;
  EXPECT_EQ(SPSV2GRB_CreateDBLK(&hand_, kBlkFile, &d), 1);
  EXPECT_EQ(SPSV2GRB_CreateDBLK(&hand_, kBlkFile, nullptr), 1);
}

TEST(BrowseVolume, InTheVirtualApplicationModesTheVolumeIsADirectoryNamedAfterTheDle) {
  testsupport::StagingJob job("grb-volb");
  ASSERT_EQ(job.Attach(0x4), status::kOk);
  job.handle().Detach();
  {
    // The helper lives in an inner scope so that it is destroyed, and done with the directory,
    // before GetVolb opens the same bookkeeping.
    pdiHelper p(text::FromUtf8(job.dir()).c_str(), 1);
    ASSERT_EQ(p.OpenExisting(1), status::kOk);
    host::Block v = host::NewBlock();
    v->blkType = kBlkVolume;
    FS_SetupOSPathOrNameInDBLK(nullptr, v.get(), u"VOL", 8, 0);
    ASSERT_EQ(p.AddDBLK(nullptr, v.get()), status::kOk);
    FS_ReleaseOSPathOrNameInDBLK(nullptr, v.get());
  }
  FSYS_HAND_STRUCT hand{};
  hand.dle = job.dle();
  hand.cfg = job.job().cfg();
  host::Block b = host::NewBlock();
  ASSERT_EQ(SPSV2GRB_GetVolb(&hand, b.get()), status::kOk);
  EXPECT_EQ(b->blkType, kBlkVolume);
  SPSV2GRB_ReleaseBlk(&hand, b.get());

  // The configuration belongs to the job, so the mode stays 8 for the rest of the test, including
  // the failing open at the end.
  hand.cfg->catalogMode = 8;
  ASSERT_EQ(SPSV2GRB_GetVolb(&hand, b.get()), status::kOk);
  EXPECT_EQ(b->blkType, kBlkDirectory);
  EXPECT_EQ(b->blkSubType, 1u);
  EXPECT_EQ(b->word76, 2);
  EXPECT_EQ(b->virtAppRoot, 1u);
  EXPECT_EQ(b->virtAppDir, 1u);
  ASSERT_NE(b->osInfo, nullptr);
  // The name comes from the DLE, although the stored volume block is called VOL; the result also
  // carries the root mark that ModAttrib1DBLK reports as 0x100000.
  EXPECT_EQ(std::u16string(b->osInfo->name), std::u16string(job.dle()->name));
  uint32_t a1 = 0;
  ASSERT_EQ(SPSV2GRB_ModAttrib1DBLK(&hand, 0, b.get(), &a1), status::kOk);
  EXPECT_EQ(a1, 0x100000u);
  SPSV2GRB_ReleaseBlk(&hand, b.get());
  FS_FreeOSPathOrNameQueueInHand(&hand);

  // A staging directory that holds no bookkeeping answers the open's status.
  GENERIC_DLE none{};
  none.staging_location = const_cast<char16_t*>(u"/nonexistent-grb-volb");
  hand.dle = &none;
  EXPECT_NE(SPSV2GRB_GetVolb(&hand, b.get()), status::kOk);
}

}  // namespace
