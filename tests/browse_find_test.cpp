// Find first's answers before a directory is listed: the ended enumeration,
// the hand-off root, an image still being staged and the refusals below the
// root.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "browse/grb_attach.h"
#include "browse/grb_find.h"
#include "common/engine/pellcore.h"
#include "common/status.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "itemfs/v2b_context.h"
#include "platform/clock.h"

namespace {

// Calls browse::FindFirstAnswersEarly on a handle put together by hand and checks whether it
// answers by itself or lets the listing go on. SetUp links a context, a device entry and a job to
// the handle without staging or attaching an image, and each test then changes the fields that
// decide the answer. Early returns the status and, through its argument, whether there was one.
// The PDI states live outside the fixture, keyed by the image directory, so they are reset both
// before and after each test.
class BrowseFindFirst : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = itemfs::NewV2BContext();
    ASSERT_NE(ctx_, nullptr);
    // The record keeps a pointer into name_, so name_ must stay unchanged while the handle is in
    // use.
    info_.name = name_.data();
    dle_.private_record = &info_;
    dle_.os_id = itemfs::kOsIdStaged;
    hand_.fsContext = ctx_;
    hand_.dle = &dle_;
    hand_.cfg = job_.cfg();
    pellcore::ResetPdiStates();
  }
  void TearDown() override {
    // The handle still refers to ctx_ while its name queue and path are freed, so the context is
    // released after them.
    FS_FreeOSPathOrNameQueueInHand(&hand_);
    std::free(hand_.curPath);
    itemfs::ReleaseV2BContext(ctx_);
    pellcore::ResetPdiStates();
  }
  // The size is in bytes and counts the closing null: u"/" has 1 character, so (1 + 1) * 2 = 4.
  void SetPath(const std::u16string& p) { ASSERT_EQ(FS_SavePath(&hand_, p.c_str(), uint16_t((p.size() + 1) * 2), 0), 0); }
  int32_t Early(bool* answered) {
    // A marker that is none of the expected statuses: getting it back shows that the call left the
    // answer unwritten.
    int32_t answer = 0x7777;
    *answered = browse::FindFirstAnswersEarly(&hand_, block_.get(), &answer);
    return answer;
  }

  std::u16string name_ = u"SERVER\\Content_DB";
  std::u16string imageDir_ = u"/tmp/image-of-find-first";
  browse::BrowseDeviceInfo info_{};
  GENERIC_DLE dle_{};
  host::Job job_;
  host::Block block_ = host::NewBlock();
  itemfs::V2BContext* ctx_ = nullptr;
  FSYS_HAND_STRUCT hand_{};
};

TEST_F(BrowseFindFirst, EndedOrEmptyEnumerationHasNoObjects) {
  bool answered = false;
  ctx_->enumerationEnded = 1;
  EXPECT_EQ(Early(&answered), status::kNoMoreObjects);
  EXPECT_TRUE(answered);
  ctx_->enumerationEnded = 0;
  ctx_->imageEmpty = 1;
  EXPECT_EQ(Early(&answered), status::kNoMoreObjects);
  EXPECT_TRUE(answered);
  ctx_->imageEmpty = 0;
  EXPECT_EQ(Early(&answered), 0x7777);
  EXPECT_FALSE(answered);
}

TEST_F(BrowseFindFirst, HandOffGivesTheRootOnceNamedAfterTheDevice) {
  ctx_->handOffMode = 1;
  SetPath(u"/");
  bool answered = false;
  EXPECT_EQ(Early(&answered), status::kOk);
  ASSERT_TRUE(answered);
  DBLK* b = block_.get();
  EXPECT_EQ(b->blkType, kBlkDirectory);
  EXPECT_EQ(b->blkSubType, 1);
  EXPECT_EQ(b->typeCode[0], 'M');
  EXPECT_EQ(b->rootFlag, 1u);
  ASSERT_NE(b->osInfo, nullptr);
  EXPECT_EQ(std::u16string(b->osInfo->name), u"Content_DB");  // a 'G' entry: after the last '\'
  EXPECT_EQ(ctx_->rootNameLength, 10u);
  // The second call fills the same block, so the first name is given back before it.
  FS_ReleaseOSPathOrNameInDBLK(&hand_, b);

  dle_.os_id = itemfs::kOsId2003;  // the whole name
  EXPECT_EQ(Early(&answered), status::kOk);
  EXPECT_EQ(std::u16string(block_->osInfo->name), name_);
  FS_ReleaseOSPathOrNameInDBLK(&hand_, block_.get());

  SetPath(u"Site");  // below the root a hand-off has nothing
  EXPECT_EQ(Early(&answered), status::kNoMoreObjects);
}

TEST_F(BrowseFindFirst, AnImageBeingStagedIsRetriedLater) {
  dle_.staging_location = imageDir_.data();
  const double scale = platform::TimeScale();
  platform::SetTimeScale(0.001);  // the 10 s sleep takes 10 ms
  pellcore::SetWorkerQueuePresent(true);
  pellcore::ClearWorkerQueueCalls();
  for (uint32_t state : {1u, 2u}) {
    SCOPED_TRACE(state);
    FS_SetPdiState(imageDir_.c_str(), state, 0);
    bool answered = false;
    // A refused wait still wakes the worker: of the four calls in this loop, the two made in state
    // 1 leave the two records checked below.
    hand_.waitRefusal = 1;
    EXPECT_EQ(Early(&answered), status::kGeneralFailure);
    EXPECT_TRUE(answered);
    hand_.waitRefusal = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Early(&answered), status::kRetryLater);
    EXPECT_TRUE(answered);
    EXPECT_GE(std::chrono::steady_clock::now() - start, platform::Scaled(browse::kStagingRetrySleepMs));
  }
  // Only a queued image (state 1) wakes its worker, once per call.
  const auto calls = pellcore::WorkerQueueCalls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.operation, "WakeImage");
    EXPECT_EQ(c.image_dir, imageDir_);
  }
  pellcore::ClearWorkerQueueCalls();
  FS_SetPdiState(imageDir_.c_str(), 3, 0);  // staged: the listing follows
  // Starts true, so the false expected below must have been written by the call.
  bool answered = true;
  Early(&answered);
  EXPECT_FALSE(answered);
  // A job that lists on its change of directory does not ask.
  FS_SetPdiState(imageDir_.c_str(), 2, 0);
  job_.record()->opKind = 29;
  Early(&answered);
  EXPECT_FALSE(answered);
  platform::SetTimeScale(scale);
}

TEST_F(BrowseFindFirst, BelowTheRootAnOperationWithoutBrowsingHasNoObjects) {
  _IPC_HAND ipc{};
  ipc.kind = 3;
  hand_.ipc = &ipc;
  SetPath(u"Site");
  bool answered = false;
  EXPECT_EQ(Early(&answered), status::kNoMoreObjects);
  EXPECT_TRUE(answered);
  struct Case {
    const char* what;
    void (*set)(FSYS_HAND_STRUCT*, QD_JOB_RECORD*);
  };
  const Case cases[] = {
      {"browse attach", [](FSYS_HAND_STRUCT* h, QD_JOB_RECORD*) { h->flags |= browse::kAttachOpenExisting; }},
      {"mode 5", [](FSYS_HAND_STRUCT* h, QD_JOB_RECORD*) { h->cfg->catalogMode = browse::kVirtAppMode5; }},
      {"option bit 0", [](FSYS_HAND_STRUCT*, QD_JOB_RECORD* j) { j->optionByte |= 1; }},
      {"catalog option 22", [](FSYS_HAND_STRUCT*, QD_JOB_RECORD* j) { j->catalogOption = 22; }},
      {"kind 0", [](FSYS_HAND_STRUCT* h, QD_JOB_RECORD*) { h->ipc->kind = 0; }},
  };
  // Each case gets a fresh job, cleared flags and kind 3 again, so its own setting is the one
  // thing that differs from the refused call above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::Job job;
    hand_.cfg = job.cfg();
    hand_.flags = 0;
    ipc.kind = 3;
    c.set(&hand_, job.record());
    Early(&answered);
    EXPECT_FALSE(answered);
  }
  // The last case's job went out of scope with the loop, and the handle still points at its
  // configuration, so the fixture's job is put back before the next call.
  hand_.cfg = job_.cfg();
  SetPath(u"/");  // the root itself is listed
  Early(&answered);
  EXPECT_FALSE(answered);
}

}  // namespace
