#pragma once
// An attached item restore with one open object, for the list and item
// restore writers: the V2BContext with the scripted client and the
// recording request object, a 'G' DLE, the job's configuration with its
// SharePoint record and restore target, and the object's block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/engine/memento.h"
#include "common/engine/pellcore.h"
#include "farm/resource_dle.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"
#include "support/memento_rows.h"
#include "support/request_recorder.h"
#include "support/restore_sql.h"

namespace testsupport {

class ItemRestoreTest : public RestoreSqlTest {
 protected:
  void SetUp() override {
    RestoreSqlTest::SetUp();
    v = itemfs::NewV2BContext();
    v->request = &recorder;  // no delete entry: the fixture keeps it
    v->client = &client;
    cfg_ = static_cast<QD_CFG*>(std::calloc(1, sizeof(QD_CFG)));
    text::CopyTo(cfg_->logonAccount, 1024, u"DOM\\restorer");
    std::strcpy(cfg_->storedPassword, "enciphered-text");
    cfg_->jobRecord = &job_;
    cfg_->spsRecord = &sps_;
    farm_.server_list = serverList_;
    farm_.site = site_;
    dle_.os_id = 'G';
    dle_.private_record = &farm_;
    hand_.dle = &dle_;
    hand_.cfg = cfg_;
    hand_.fsContext = v;
    block_ = std::calloc(1, itemfs::kObjectBlockBytes);
    fh = static_cast<_FILE_HAND_STRUCT*>(block_);
    ctx = itemfs::ContextOfBlock(block_);
    fh->hand = &hand_;
    fh->dblk = &dblk_;
    fh->objContext = ctx;
    ctx->client = &client;
  }
  void TearDown() override {
    if (ctx) ctx->client = nullptr;
    itemfs::ReleaseObjectContext(ctx);
    std::free(block_);
    v->client = nullptr;
    itemfs::ReleaseV2BContext(v);
    std::free(cfg_);
    std::free(hand_.lastError.text);  // the engine's copy, made with malloc
    RestoreSqlTest::TearDown();
  }

  // The target's site collection and web as the lookups find them. Each
  // script differs from the one before, so that the driver reads it afresh
  // with its counts.
  static constexpr const char16_t* kSite = u"7A1B2C3D-0000-4000-8000-000000000001";
  static constexpr const char16_t* kWeb = u"7A1B2C3D-0000-4000-8000-000000000002";
  SqlScript TargetScript() {
    SqlScript s;
    s.Statement().Match("never sent " + std::to_string(++scripts_));
    s.Statement().Match("from Webs,Sites").Result({"FullUrl:nvarchar", "SiteId:uniqueidentifier"}).Row({"", kSite});
    s.Statement().Match("from Sites where FullUrl").Result({"Id:uniqueidentifier"}).Row({kSite});
    s.Statement().Match("from Webs where FullUrl").Result({"Id:uniqueidentifier"}).Row({kWeb});
    return s;
  }
  // Connects with the script (or rescripts a connected client) and marks
  // the target's version in the V2BContext too.
  void StartWith(const SqlScript& s, SpsVersion version) {
    if (client.hdbc)
      Rescript(s, version);
    else
      Start(s, version);
    v->targetIs2010 = version == SpsVersion::k2010;
    v->targetIs2013 = version == SpsVersion::k2013;
  }

  // The restore target of the job: kind 6 restores to a named location.
  void Target(uint32_t kind, uint32_t security = 0, const wstr& listUrl = u"") {
    redirect_.kind = kind;
    redirect_.securitySwitch = security;
    text::CopyTo(redirect_.targetListUrl, 1024, listUrl);
    sps_.redirect = &redirect_;
  }
  void SetSource(char osId) { dle_.os_id = osId; }
  void SetDocLibraryMarker(uint32_t marker) { dblk_.docLibMarker = marker; }
  const FS_LAST_ERROR& LastError() const { return hand_.lastError; }

  // An object over a memento of these rows (none: an empty memento).
  std::unique_ptr<records::SpsObject> Object(const std::vector<MementoRow>& rows = {}) {
    mementos_.push_back(std::make_unique<memento>(nullptr));
    memento& m = *mementos_.back();
    if (!rows.empty()) {
      EXPECT_EQ(BuildMemento(m, rows), 0);
    }
    return std::make_unique<records::SpsObject>(&hand_, &m);
  }
  static MementoRow Num(int id, uint64_t value) { return MementoRow::Number(uint32_t(id), value); }
  static MementoRow Txt(int id, wstr value) { return MementoRow::Text(uint32_t(id), std::move(value)); }

  RequestRecorder recorder;
  itemfs::V2BContext* v = nullptr;
  _FILE_HAND_STRUCT* fh = nullptr;
  itemfs::RestoreObjectContext* ctx = nullptr;

 private:
  QD_CFG* cfg_ = nullptr;
  QD_JOB_RECORD job_{};
  SPS_JOB_INFO sps_{};
  SPS_REDIRECT_INFO redirect_{};
  wchar serverList_[8] = {u'w', u'e', u'b', u'1', 0, 0};
  wchar site_[16] = u"http://web1/";
  FarmDlePrivate farm_{};
  GENERIC_DLE dle_{};
  FSYS_HAND_STRUCT hand_{};
  DBLK dblk_{};
  void* block_ = nullptr;
  std::vector<std::unique_ptr<memento>> mementos_;
  int scripts_ = 0;
};

}  // namespace testsupport
