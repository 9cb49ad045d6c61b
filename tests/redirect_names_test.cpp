// Naming objects of the item restore: the current name, and in a redirected
// restore the target URL worked out from the name the engine gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/engine/pellcore.h"
#include "common/status.h"
#include "engine/host/engine.h"
#include "itemfs/v2b_context.h"
#include "itemfs/v2b_names.h"

namespace {

using namespace std::string_literals;
using itemfs::V2BContext;

class RedirectedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = itemfs::NewV2BContext();
    ASSERT_NE(ctx_, nullptr);
    cfg_ = std::make_unique<QD_CFG>();
    sps_.redirect = &target_;
    cfg_->spsRecord = &sps_;
    target_.kind = 6;
    target_.targetListUrl[0] = u'L';
    hand_.cfg = cfg_.get();
    hand_.fsContext = ctx_;
    // The context is given strings made with new and the tests delete none of them; they are left
    // to ReleaseV2BContext.
    ctx_->redirectBaseUrl = new std::u16string(u"http://farm");
    ctx_->targetSiteCollection = new std::u16string(u"sites/t");
    ctx_->targetSite = new std::u16string(u"web  ");
    ctx_->targetList = new std::u16string(u"Docs2");
    ctx_->listWorkText = new std::u16string(u"Folder");
  }
  void TearDown() override {
    // The queue is freed while hand_ still points to a live context, so the context is released
    // last.
    FS_FreeOSPathOrNameQueueInHand(&hand_);
    itemfs::ReleaseV2BContext(ctx_);
  }
  host::Block Named(uint8_t type, const std::u16string& stored) {
    host::Block b = host::NewBlock();
    b->blkType = type;
    // The length is in bytes and includes the NUL: "S/W" is 3 characters, so 8 bytes.
    FS_SetupOSPathOrNameInDBLK(&hand_, b.get(), stored.c_str(), static_cast<uint16_t>((stored.size() + 1) * 2), 0);
    return b;
  }
  // A set of slot 35 with the name in the engine's form (with its terminator).
  int32_t Set(DBLK* b, std::u16string name) {
    // `name` is taken by value because the call gets a writable buffer. For "S\0W" the size is 8
    // bytes: three characters, the inner NUL among them, and the terminator.
    int16_t size = static_cast<int16_t>((name.size() + 1) * 2);
    return SPSV2B_ModName(&hand_, 1, b, name.data(), &size);
  }
  std::u16string Url() const { return ctx_->redirectedUrl ? *ctx_->redirectedUrl : u"<none>"; }

  V2BContext* ctx_ = nullptr;
  std::unique_ptr<QD_CFG> cfg_;
  SPS_JOB_INFO sps_{};
  SPS_REDIRECT_INFO target_{};
  FSYS_HAND_STRUCT hand_{};
};

// The URL is the target's parts plus what remains of the stored name after the given one. For
// S/Lists/Docs/sub/f.txt given S/Lists/Docs, sub/f.txt remains and goes under Docs2/Folder. In
// container mode the target kind decides where the URL stops: site collection, site or list.
// Without a kind, or for an object below the container, none is made.
TEST_F(RedirectedNames, TheUrlFollowsTheRestAndTheContainerMode) {
  struct Case {
    const char* what;
    uint8_t container, toSite, toWeb, toList;
    uint8_t type;
    std::u16string os;     // the block's stored OS name
    std::u16string given;  // the engine's name (directories: NUL-separated)
    std::u16string url;
    bool matched;
  } cases[] = {
      {"the selected list itself lands in the target list", 0, 0, 0, 0, kBlkDirectory, u"S/Lists/Docs",
       u"S\0Lists\0Docs"s, u"http://farm/sites/t/web  /Docs2/", true},
      {"a deeper file keeps its folders under the folder text", 0, 0, 0, 0, kBlkFile, u"S/Lists/Docs/sub/f.txt",
       u"S/Lists/Docs", u"http://farm/sites/t/web  /Docs2/Folder/sub/f.txt", false},
      {"a container to a site collection", 1, 1, 0, 0, kBlkDirectory, u"S/W", u"S\0W"s, u"http://farm/sites/t/",
       false},
      {"a container to a site", 1, 0, 1, 0, kBlkDirectory, u"S/W", u"S\0W"s, u"http://farm/sites/t/web/", false},
      {"a container to a list", 1, 0, 0, 1, kBlkDirectory, u"S/W/L", u"S\0W\0L"s,
       u"http://farm/sites/t/web/Docs2/", false},
      {"a container with no target kind", 1, 0, 0, 0, kBlkDirectory, u"S/W", u"S\0W"s, u"<none>", false},
      {"a container's deeper object", 1, 1, 0, 0, kBlkFile, u"S/W/x.txt", u"S/W", u"<none>", false},
      {"case is not compared", 0, 0, 0, 0, kBlkFile, u"s/lists/DOCS/f.txt", u"S/Lists/docs",
       u"http://farm/sites/t/web  /Docs2/Folder/f.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::u16string leafOut;
    ctx_->redirectLeafOut = &leafOut;
    ctx_->redirectContainerMode = c.container;
    ctx_->redirectToSite = c.toSite;
    ctx_->redirectToWeb = c.toWeb;
    ctx_->redirectToList = c.toList;
    // Set to 1 beforehand so that the sum of 0 checked below proves that naming an object clears
    // all three.
    ctx_->folderAppended = ctx_->appendWeb = ctx_->appendList = 1;
    host::Block b = Named(c.type, c.os);
    ASSERT_EQ(Set(b.get(), c.given), status::kOk);
    EXPECT_EQ(Url(), c.url);
    EXPECT_EQ(ctx_->redirectMatched, c.matched);
    // The leaf is the part after the last NUL, "Docs" for S\0Lists\0Docs, and is handed out just
    // when the object is the selected one itself.
    EXPECT_EQ(leafOut, c.matched ? c.given.substr(c.given.rfind(u'\0') + 1) : u"");
    EXPECT_EQ(ctx_->redirectNoMatch, 0);
    EXPECT_EQ(ctx_->folderAppended + ctx_->appendWeb + ctx_->appendList, 0);
    EXPECT_EQ(SPSV2B_CreateObj(&hand_, b.get(), nullptr, 0), status::kOk);
    // Trailing blanks taken off the site setting stay off.
    EXPECT_EQ(*ctx_->targetSite, c.toWeb || c.toList ? u"web" : u"web  ");
  }
}

TEST_F(RedirectedNames, ANameOutsideTheSourceIsNotCreated) {
  // Three near misses: a sibling list, a list whose name merely begins with "Docs", and a path
  // holding the source somewhere other than at its start. The comparison has to begin at the front
  // and end at a separator.
  for (const std::u16string os : {u"S/Lists/Other/f.txt", u"S/Lists/Docsx/f.txt", u"T/S/Lists/Docs/f.txt"}) {
    SCOPED_TRACE(std::string(os.begin(), os.end()));
    host::Block b = Named(kBlkFile, os);
    ASSERT_EQ(Set(b.get(), u"S/Lists/Docs"), status::kOk);
    EXPECT_EQ(ctx_->redirectNoMatch, 1);
    // Naming succeeds and just leaves a mark; the refusal comes when the object is to be created.
    EXPECT_EQ(SPSV2B_CreateObj(&hand_, b.get(), nullptr, 0), status::kNotOpenedHere);
    EXPECT_EQ(Url(), u"<none>");
  }
  // The next name clears the mark.
  host::Block in = Named(kBlkFile, u"S/Lists/Docs/f.txt");
  ASSERT_EQ(Set(in.get(), u"S/Lists/Docs"), status::kOk);
  EXPECT_EQ(SPSV2B_CreateObj(&hand_, in.get(), nullptr, 0), status::kOk);
  host::Block odd = host::NewBlock();
  // Block type 3 gets a different answer from a name outside the source, even though the last name
  // set was a good one.
  odd->blkType = 3;
  EXPECT_EQ(SPSV2B_CreateObj(&hand_, odd.get(), nullptr, 0), status::kNoMoreObjects);
}

TEST_F(RedirectedNames, AnEmptyListTextClearsTheTargetListForTheObjectItself) {
  // With this text empty, naming the selected list itself wipes the Docs2 set up in the context,
  // so the URL ends after the site.
  target_.targetListUrl[0] = 0;
  host::Block b = Named(kBlkDirectory, u"S/Lists/Docs");
  ASSERT_EQ(Set(b.get(), u"S\0Lists\0Docs"s), status::kOk);
  EXPECT_EQ(*ctx_->targetList, u"");
  EXPECT_EQ(Url(), u"http://farm/sites/t/web  /");
}

TEST_F(RedirectedNames, GetGivesTheEngineFormAndASetOutsideARedirectChangesNothing) {
  host::Block dir = Named(kBlkDirectory, u"a/b%c");
  char16_t out[8];
  // In the engine's form "/" becomes NUL, "%" becomes "/", and a NUL ends the name: a/b%c turns
  // into 6 characters, 12 bytes. One byte less is refused and the needed size is written back,
  // which the second call then uses.
  int16_t size = 11;
  EXPECT_EQ(SPSV2B_ModName(&hand_, 0, dir.get(), out, &size), status::kBufferTooSmall);
  EXPECT_EQ(size, 12);
  ASSERT_EQ(SPSV2B_ModName(&hand_, 0, dir.get(), out, &size), status::kOk);
  EXPECT_EQ(std::u16string(out, 6), u"a\0b/c\0"s);

  // Kind 2 is no redirect here: X/f.txt lies outside S/Lists/Docs, yet it isn't marked and no URL
  // is made.
  target_.kind = 2;
  host::Block b = Named(kBlkFile, u"X/f.txt");
  ASSERT_EQ(Set(b.get(), u"S/Lists/Docs"), status::kOk);
  EXPECT_EQ(ctx_->redirectNoMatch, 0);
  EXPECT_EQ(Url(), u"<none>");
  // An odd size is refused.
  target_.kind = 6;
  std::u16string name = u"S/x";
  // Sizes count bytes of two-byte characters, so 7 would cut one in half.
  int16_t oddSize = 7;
  EXPECT_EQ(SPSV2B_ModName(&hand_, 1, b.get(), name.data(), &oddSize), status::kBadParameter);
}

}  // namespace
