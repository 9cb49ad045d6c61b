// Browse attach and detach: a staged content image attached through the
// farm file system's dispatch (a browse job: attach flags 0x1002 and an
// operation object of kind 2) or straight on the browse table, the tables
// opened in their order, the flags and loaders, the device name, the
// hand-off to the worker queue and what detach reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "browse/grb_attach.h"
#include "common/engine/nistrel.h"
#include "common/engine/pdi_helper.h"
#include "common/engine/pellcore.h"
#include "common/engine/quessel.h"
#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/host/image_tables.h"
#include "engine/pellcore/engine_side.h"
#include "farm/resource_dle.h"
#include "frame/registration.h"
#include "frame/tables.h"
#include "image/fileops.h"
#include "image/table_indexes.h"
#include "itemfs/v2b_context.h"
#include "support/content_image.h"
#include "support/paths.h"

namespace {

namespace fs = std::filesystem;
using namespace testsupport::content;
using itemfs::V2BContext;

// The file system code given to a DLE picks the route: kFarmFsCode enters through the farm table's
// dispatch, this one reaches the browse table without it. SetUp registers both.
constexpr uint32_t kBrowseFsCode = 30;  // the browse table registered on its own, for direct attaches
constexpr uint32_t kBrowseFlags = host::kBrowseAttachFlags;

// One attempt to open a table, kept in the order of the attempts. Failed attempts are recorded
// too, which lets the tests see a first name tried before the second.
struct Opened {
  std::string table;
  bool ok;
};

// arg must be the vector that SetUp passed along with this function, as the cast cannot check it.
// Status 0 counts as opened.
void Record(void* arg, wview table, int32_t st) {
  static_cast<std::vector<Opened>*>(arg)->push_back({text::ToUtf8(table), st == 0});
}

// A test stages an image, makes a DLE for it and attaches. Names then tells what was opened and
// Expected what the staged image should allow, both in the same notation, so one comparison checks
// order and outcome together.
class BrowseAttach : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pellcore::RegisterFileSystem(kFarmFsCode, *frame::GetSps2Table()));
    ASSERT_TRUE(pellcore::RegisterFileSystem(kBrowseFsCode, *frame::GetSps2GrbTable()));
    // The observer keeps the address of opened_ and the log hook captures this. Both must be
    // removed in TearDown, before the fixture goes away.
    browse::testing::SetOpenObserver(Record, &opened_);
    nistrel::SetLogHook([this](const nistrel::LogLine& l) { log_.push_back(l.text); });
    dir_ = testsupport::MakeTempDir("browse-attach");
  }
  // Queue answers, state history, product and registrations live outside the fixture, so they are
  // put back here; otherwise a hand-off test would change how later tests attach.
  void TearDown() override {
    browse::testing::SetOpenObserver(nullptr, nullptr);
    nistrel::SetLogHook(nullptr);
    pellcore::UnregisterFileSystem(kFarmFsCode);
    pellcore::UnregisterFileSystem(kBrowseFsCode);
    pellcore::SetWorkerQueuePresent(true);
    pellcore::SetQueueImageAnswer(0);
    pellcore::ClearWorkerQueueCalls();
    pellcore::ResetPdiStates();
    quessel::SetProduct(-1);
    // With an error code, remove_all reports a failed delete here instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes and stages the image of a description; the DLE's image
  // directory is the staged one.
  void Stage(const Description& d) {
    const std::string file = dir_ + "/" + text::ToUtf8(d.databaseName) + ".mdf";
    ASSERT_EQ(WriteContentDatabase(d, file), 0);
    std::string error;
    image_ = dir_ + "/img";
    ASSERT_EQ(host::StageDatabaseFiles({file}, image_, &error), 0) << error;
    image16_ = text::FromUtf8(image_);
    ContentImage img(d);
    // Rebuilt for each image, because Expected judges a table by the image staged last.
    stored_.clear();
    for (const std::u16string& t : img.Tables()) stored_.push_back(text::ToUtf8(t));
  }
  // The tables in the order given, each marked "!" when the image does
  // not hold it under that name. A pair "A|B" is a table tried under its
  // first name, then the other.
  std::vector<std::string> Expected(const std::vector<std::string>& order) const {
    std::vector<std::string> out;
    // sysTablesOffsets counts as present without a look in stored_, so it is never marked "!".
    auto stored = [&](const std::string& t) {
      return t == "sysTablesOffsets" || std::find(stored_.begin(), stored_.end(), t) != stored_.end();
    };
    for (const std::string& t : order) {
      const size_t bar = t.find('|');
      // Without a bar, find gives npos and substr takes the whole name. "Webs|AllWebs" becomes
      // "Webs" when Webs is stored, and "Webs!", "AllWebs" when only AllWebs is.
      const std::string first = t.substr(0, bar);
      out.push_back(first + (stored(first) ? "" : "!"));
      if (!stored(first) && bar != std::string::npos) {
        const std::string second = t.substr(bar + 1);
        out.push_back(second + (stored(second) ? "" : "!"));
      }
    }
    return out;
  }
  GENERIC_DLE* Dle(uint16_t code, Schema s) {
    GENERIC_DLE* dle = drives_.Add(code, 0, u"SPS\\WSS_Content");
    // The DLE points into image16_ and does not hold a copy of its own. The string must outlive
    // the attach, and giving it a new value can leave an earlier DLE dangling, so a new DLE is
    // made after each change.
    dle->staging_location = image16_.data();
    // This character sets only 2003 apart. 2007, 2010 and 2013 share 'G', so the attach has to
    // tell those three apart by something else.
    dle->os_version = s == Schema::k2003 ? '0' : 'G';
    return dle;
  }
  // A browse job through the farm attach.
  int32_t AttachBrowse(host::Handle& h, GENERIC_DLE* dle) {
    // Cleared first, so Names speaks of this attach alone.
    opened_.clear();
    return h.Attach(dle, job_, host::BrowseAttachOptions(job_));
  }
  // The browse table's own attach.
  int32_t AttachDirect(host::Handle& h, GENERIC_DLE* dle, uint32_t flags) {
    opened_.clear();
    // Built by hand, not with BrowseAttachOptions, so that a case can choose its own flags, even
    // 0.
    host::AttachOptions o;
    o.flags = flags;
    o.ipc = job_.MakeIpc(2);
    return h.Attach(dle, job_, o);
  }
  static V2BContext* Ctx(host::Handle& h) { return itemfs::V2BContextOf(h.get()); }
  std::vector<std::string> Names() const {
    std::vector<std::string> n;
    for (const Opened& o : opened_) n.push_back(o.table + (o.ok ? "" : "!"));
    return n;
  }
  // Matches part of a line, anywhere in the log since it was last cleared. Loops that look for a
  // line therefore clear log_ before each attach.
  bool Logged(const std::string& s) const {
    return std::any_of(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
  }

  std::vector<Opened> opened_;
  std::vector<std::string> log_;
  std::vector<std::string> stored_;
  std::string dir_, image_;
  std::u16string image16_;
  host::Job job_;
  // Built from job_, so it must be declared after it: members are constructed in declaration order
  // and destroyed in reverse.
  host::DriveList drives_{job_.cfg()};
};

// The tables of each schema, in the order the attach opens them, for a
// browse job with the restore bit (0x2): flags, loaders and device name.
TEST_F(BrowseAttach, EachSchemaOpensItsTablesInOrderThroughTheFarmAttach) {
  // These five open first on 2007, 2010 and 2013 alike, and each case adds its own tail. 2003 uses
  // other names for them and is covered by the edge cases.
  const std::vector<std::string> newer = {
      "sysTablesOffsets", "AllDocs", "AllUserData", "AllLists", "AllDocVersions"};
  struct Case {
    Schema schema;
    std::vector<std::string> tables;
    // 2007 has no flag of its own: both are 0 there, and the target version tells it from the
    // others.
    uint32_t is2010, is2013;
    const char16_t* version;
  } cases[] = {
      {Schema::k2007,
       {"WebParts", "NameValuePair", "Webs|AllWebs", "AllDocStreams", "AllUserDataJunctions", "Sites|AllSites",
        "UserInfo", "NavNodes", "Features"},
       0, 0, u"12"},
      {Schema::k2010,
       {"AllWebParts", "SiteDeletion", "AllListsPlus", "AllLookupRelationships", "EventReceivers", "NameValuePair",
        "Webs|AllWebs", "AllDocStreams", "AllUserDataJunctions", "Sites|AllSites", "UserInfo", "NavNodes",
        "Features"},
       1, 0, u"14"},
      {Schema::k2013,
       {"AllWebParts", "SiteDeletion", "AllListsPlus", "AllLookupRelationships", "EventReceivers", "NameValuePair",
        "Webs|AllWebs", "DocStreams", "DocsToStreams", "AllUserDataJunctions", "Sites|AllSites", "UserInfo",
        "NavNodes", "Features"},
       0, 1, u"15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.schema));
    Stage(SampleDescription(c.schema));
    GENERIC_DLE* dle = Dle(kFarmFsCode, c.schema);
    // The full sequence has 14 entries for 2007, 18 for 2010 and 19 for 2013, counting an "A|B"
    // pair as one.
    std::vector<std::string> order = newer;
    order.insert(order.end(), c.tables.begin(), c.tables.end());
    {
      // The inner block ends the handle's life before the image directory under it is deleted.
      host::Handle h;
      ASSERT_EQ(AttachBrowse(h, dle), 0);
      // The DLE carries the farm code, yet the handle ends up with the browse table: this shows
      // that the farm attach passed the job on.
      EXPECT_EQ(h.get()->table, frame::GetSps2GrbTable());
      EXPECT_EQ(Names(), Expected(order));
      V2BContext* ctx = Ctx(h);
      ASSERT_TRUE(ctx);
      EXPECT_EQ(ctx->isSps2010, c.is2010);
      EXPECT_EQ(ctx->isSps2013, c.is2013);
      ASSERT_TRUE(ctx->targetVersion);
      EXPECT_EQ(*ctx->targetVersion, c.version);
      EXPECT_EQ(ctx->userDataMissing, 0u);
      EXPECT_EQ(ctx->imageEmpty, 0);
      EXPECT_TRUE(ctx->documentsReader && ctx->listsReader && ctx->websReader && ctx->sitesReader);
      // Expected gives "Features" if the staged image holds that table and "Features!" if not, so
      // the check follows the image instead of assuming the table for every schema.
      EXPECT_EQ(ctx->featuresReader != nullptr, Expected({"Features"})[0] == "Features")
          << "a Features table that cannot be opened leaves no cursor";
      // The loaders ran on the tables that opened.
      ASSERT_TRUE(ctx->websReader->RootWebs());
      EXPECT_FALSE(ctx->websReader->RootWebs()->empty());
      ASSERT_TRUE(ctx->webPartsReader->Indexes());
      EXPECT_TRUE(ctx->webPartsReader->Indexes()->webParts);
      // DocsToStreams is among the tables of 2013 alone, so its loader is checked only there.
      if (c.is2013) {
        EXPECT_TRUE(ctx->docsToStreamsReader->Indexes()->docStreams);
      }
      EXPECT_TRUE(ctx->listsReader->GuidIndex(int(image::GuidIndexKind::Lists)));
      // The DLE had no device name: it is the staging bookkeeping's.
      pdiHelper pdi(image16_.c_str(), 1);
      // The name is read straight from the bookkeeping, which gives the comparison below a source
      // independent of the attach.
      ASSERT_EQ(pdi.OpenExisting(1), 0);
      std::u16string name;
      ASSERT_EQ(pdi.FindNext(kPdiEntryDeviceName, &name, uint64_t{0}, static_cast<uint64_t*>(nullptr), 0), 0);
      // Without this, two empty names would compare equal and hide a name that was never found.
      EXPECT_FALSE(name.empty());
      EXPECT_EQ(browse::DeviceName(dle), name);
      EXPECT_TRUE(h.get()->spareBlock);
      EXPECT_TRUE(ctx->catalogText);
    }
    std::error_code ec;
    // Each schema is staged into the same directory, so the old image must be gone before the next
    // turn or its files would mix with the new ones.
    fs::remove_all(image_, ec);
  }
}

// The attach's edge cases, each on an image of its own, on the browse
// table's own attach (the DLE's version character as the case gives it).
TEST_F(BrowseAttach, EdgeCasesOpenWhatTheirFlagsAndTablesAllow) {
  struct Case {
    const char* what;
    Schema schema;
    // leftOut takes tables out of the image. The attach still tries them, so they stay in the
    // expected list and Expected marks them "!".
    std::set<std::u16string> leftOut, otherName;
    // The flags decide how far the opening goes. On 2013, flags 0 open nothing,
    // kAttachOpenExisting stops after the webs table with 12 entries, and kBrowseFlags goes on to
    // Features with 19.
    uint32_t flags;
    std::vector<std::string> tables;  // expected, "A|B" as in Expected
    int32_t status;
    // Losing UserData on 2003 or AllDocs on 2013 ends the opening early but still answers 0. This
    // field and imageEmpty are what tell such an attach from a full one. Losing UserInfo instead
    // fails the attach.
    uint32_t userDataMissing;
    uint8_t imageEmpty;
    // Null means that no line is looked for, not that the log must be empty.
    const char* logged;
  } cases[] = {
      {"neither attach bit", Schema::k2013, {}, {}, 0, {}, 0, 0, 0, nullptr},
      {"bit 1 alone opens none of the restore tables", Schema::k2013, {}, {}, browse::kAttachOpenExisting,
       {"sysTablesOffsets", "AllDocs", "AllUserData", "AllLists", "AllDocVersions", "AllWebParts", "SiteDeletion",
        "AllListsPlus", "AllLookupRelationships", "EventReceivers", "NameValuePair", "Webs|AllWebs"},
       0, 0, 0, nullptr},
      {"2003, bit 1 alone", Schema::k2003, {}, {}, browse::kAttachOpenExisting,
       {"sysTablesOffsets", "Docs", "UserData", "Lists", "DocVersions", "Webs"}, 0, 0, 0, nullptr},
      {"2003 with the restore bit", Schema::k2003, {}, {}, kBrowseFlags,
       {"sysTablesOffsets", "Docs", "UserData", "Lists", "DocVersions", "Webs", "WebParts", "Sites", "UserInfo",
        "NavNodes"},
       0, 0, 0, nullptr},
      {"2003 without UserData", Schema::k2003, {u"UserData"}, {}, kBrowseFlags,
       {"sysTablesOffsets", "Docs", "UserData"}, 0, 1, 0, "UserData table failed"},
      {"no AllDocVersions", Schema::k2010, {u"AllDocVersions"}, {}, browse::kAttachOpenExisting,
       {"sysTablesOffsets", "AllDocs", "AllUserData", "AllLists", "AllDocVersions", "AllWebParts", "SiteDeletion",
        "AllListsPlus", "AllLookupRelationships", "EventReceivers", "NameValuePair", "Webs|AllWebs"},
       0, 0, 0, "AllDocVersions is empty"},
      {"AllWebs and AllSites in place of Webs and Sites", Schema::k2007, {}, {u"AllWebs", u"AllSites"}, kBrowseFlags,
       {"sysTablesOffsets", "AllDocs", "AllUserData", "AllLists", "AllDocVersions", "WebParts", "NameValuePair",
        "Webs|AllWebs", "AllDocStreams", "AllUserDataJunctions", "Sites|AllSites", "UserInfo", "NavNodes",
        "Features"},
       0, 0, 0, nullptr},
      {"no DocsToStreams on 2013", Schema::k2013, {u"DocsToStreams"}, {}, kBrowseFlags,
       {"sysTablesOffsets", "AllDocs", "AllUserData", "AllLists", "AllDocVersions", "AllWebParts", "SiteDeletion",
        "AllListsPlus", "AllLookupRelationships", "EventReceivers", "NameValuePair", "Webs|AllWebs", "DocStreams",
        "DocsToStreams", "AllUserDataJunctions", "Sites|AllSites", "UserInfo", "NavNodes", "Features"},
       0, 0, 0, nullptr},
      {"Features failing", Schema::k2010, {u"Features"}, {}, kBrowseFlags,
       {"sysTablesOffsets", "AllDocs", "AllUserData", "AllLists", "AllDocVersions", "AllWebParts", "SiteDeletion",
        "AllListsPlus", "AllLookupRelationships", "EventReceivers", "NameValuePair", "Webs|AllWebs",
        "AllDocStreams", "AllUserDataJunctions", "Sites|AllSites", "UserInfo", "NavNodes", "Features"},
       0, 0, 0, nullptr},
      {"no documents table", Schema::k2013, {u"AllDocs"}, {}, kBrowseFlags, {"sysTablesOffsets", "AllDocs"}, 0, 0, 1,
       nullptr},
      {"UserInfo failing ends the opening", Schema::k2013, {u"UserInfo"}, {}, kBrowseFlags,
       {"sysTablesOffsets", "AllDocs", "AllUserData", "AllLists", "AllDocVersions", "AllWebParts", "SiteDeletion",
        "AllListsPlus", "AllLookupRelationships", "EventReceivers", "NameValuePair", "Webs|AllWebs", "DocStreams",
        "DocsToStreams", "AllUserDataJunctions", "Sites|AllSites", "UserInfo"},
       int32_t(0xE0008488), 0, 0, "Initialization failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Description d = SampleDescription(c.schema);
    d.leftOut = c.leftOut;
    d.otherName = c.otherName;
    Stage(d);
    GENERIC_DLE* dle = Dle(kBrowseFsCode, c.schema);
    // Cleared after staging, so a line found below was written by the attach and not by the
    // preparation.
    log_.clear();
    {
      host::Handle h;
      EXPECT_EQ(AttachDirect(h, dle, c.flags), c.status);
      EXPECT_EQ(Names(), Expected(c.tables));
      if (c.logged) {
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
      }
      // The context is looked at only after success, since a failed attach leaves no handle to
      // take it from.
      if (c.status != 0) {
        EXPECT_FALSE(h.attached()) << "a failed attach leaves no handle";
      } else {
        V2BContext* ctx = Ctx(h);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->userDataMissing, c.userDataMissing);
        EXPECT_EQ(ctx->imageEmpty, c.imageEmpty);
        const bool restore = (c.flags & browse::kAttachRestore) != 0;
        // The branches follow how far the opening got: not begun, stopped after the documents
        // table, or carried through. An empty image gets no further reader checks.
        if (c.tables.empty()) {
          EXPECT_FALSE(ctx->documentsReader || ctx->listsReader || ctx->pageFiles) << "nothing was made";
        } else if (c.userDataMissing) {
          EXPECT_TRUE(ctx->documentsReader && ctx->documentsReader->Reader());
          // A reader may be missing or may exist without an open table; both count as not open.
          for (image::FileOps* o : {ctx->listsReader, ctx->websReader, ctx->sitesReader, ctx->versionsReader})
            EXPECT_FALSE(o && o->Reader()) << "only the documents table is open";
        } else if (!c.imageEmpty) {
          // Without the restore bit, a missing reader and an unopened one both give false, so the
          // check does not depend on which of the two the attach leaves.
          EXPECT_EQ(ctx->sitesReader && ctx->sitesReader->Reader(), restore);
          EXPECT_EQ(ctx->userInfoReader && ctx->userInfoReader->Reader(), restore);
          // Features needs three things: the restore bit, a schema later than 2003, and the table
          // in the image. The 2010 case without the table meets the first two and must still give
          // false.
          EXPECT_EQ(ctx->featuresReader && ctx->featuresReader->Reader(),
                    restore && c.schema != Schema::k2003 && !c.leftOut.count(u"Features"));
          if (c.leftOut.count(u"Features")) {
            EXPECT_FALSE(ctx->featuresReader) << "a Features table that cannot be opened leaves no cursor";
          }
          // A missing DocsToStreams leaves its reader in place with null indexes, unlike Features,
          // whose reader is dropped. That is why the reader can be used here without a null check.
          if (c.schema == Schema::k2013 && restore) {
            // The loader runs only on a table that opened.
            EXPECT_EQ(ctx->docsToStreamsReader->Indexes() != nullptr, !c.leftOut.count(u"DocsToStreams"));
          }
        }
      }
    }
    std::error_code ec;
    fs::remove_all(image_, ec);
  }
}

// A 2013 image whose opening fails while the job catalogs for a virtual
// application attaches all the same, and is then offered as an empty image.
TEST_F(BrowseAttach, VirtualApplicationForcesSuccessAndOffersAnEmptyImage) {
  Description d = SampleDescription(Schema::k2013);
  // The same missing table makes a direct attach fail with 0xE0008488, so the success below comes
  // from the job settings.
  d.leftOut = {u"UserInfo"};
  Stage(d);
  GENERIC_DLE* dle = Dle(kFarmFsCode, Schema::k2013);
  // The three job settings have to be in place before the attach. The 22 returns as the first
  // number of the trace line; the second is the option byte, not set here.
  job_.cfg()->catalogMode = 8;
  QD_JOB_RECORD* job = job_.record();
  job->opKind = 1;
  job->catalogOption = 22;
  host::Handle h;
  ASSERT_EQ(AttachBrowse(h, dle), 0);
  EXPECT_TRUE(Logged("forcing SUCCESS for Virt-App VESK"));
  EXPECT_TRUE(Logged("Virt-App VESK - Deep Cataloging 22 0"));
  V2BContext* ctx = Ctx(h);
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->imageEmpty, 1);
  // The reader object survives the forced success, but its table never opened.
  EXPECT_FALSE(ctx->userInfoReader->Reader());
}

TEST_F(BrowseAttach, CatalogingTraceTellsShallowFromDeep) {
  Stage(SampleDescription(Schema::k2010));
  GENERIC_DLE* dle = Dle(kFarmFsCode, Schema::k2010);
  // Mode 8 gives a deep line for both operation kinds tried. Mode 5 gives a shallow line with
  // option and byte at 0, and a deep one with option 7 and byte 1. That last case changes both at
  // once, so it does not show which of them matters.
  struct Case {
    uint32_t mode, opKind, option;
    uint8_t optionByte;
    const char* line;
  } cases[] = {{5, 1, 0, 0, "Virt-App VESK - Shallow Cataloging 0 0"},
               {8, 12, 0, 0, "Virt-App VESK - Deep Cataloging 0 0"},
               {8, 1, 23, 0, "Virt-App VESK - Deep Cataloging 23 0"},
               {5, 1, 7, 1, "Virt-App VESK - Deep Cataloging 7 1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The cases share the fixture's one job, so each sets all four fields; a value left from the
    // case before could change the line.
    job_.cfg()->catalogMode = c.mode;
    job_.record()->opKind = c.opKind;
    job_.record()->catalogOption = c.option;
    job_.record()->optionByte = c.optionByte;
    log_.clear();
    // Declared inside the loop, so one attach is released before the next begins on the same DLE.
    host::Handle h;
    ASSERT_EQ(AttachBrowse(h, dle), 0);
    EXPECT_TRUE(Logged(c.line));
  }
}

// While the image is still being staged the worker queue takes it: nothing
// is opened, and detach reports whether the enumeration found an object.
TEST_F(BrowseAttach, HandOffToTheWorkerQueueAndTheStateDetachReports) {
  Stage(SampleDescription(Schema::k2013));
  GENERIC_DLE* dle = Dle(kFarmFsCode, Schema::k2013);
  // The hand-off tests set this job kind and product 0 before attaching. TearDown sets the product
  // back to -1.
  job_.record()->opKind = browse::kJobKindBrowse;
  std::u16string jobName = u"Nightly";
  // Copies the seven characters without a terminator, so the field must already hold a zero behind
  // them for the name to compare equal.
  std::copy(jobName.begin(), jobName.end(), job_.record()->jobName);
  quessel::SetProduct(0);
  for (uint32_t found : {1u, 0u}) {
    SCOPED_TRACE(found);
    // Both histories are emptied each round, so the expected count of one below means this attach
    // and this detach.
    pellcore::ClearWorkerQueueCalls();
    pellcore::ResetPdiStates();
    host::Handle h;
    ASSERT_EQ(AttachBrowse(h, dle), 0);
    V2BContext* ctx = Ctx(h);
    ASSERT_TRUE(ctx);
    // Mode 1 with nothing pending means that the queue took the image. A refusal leaves the
    // opposite pair, as the end of this test shows.
    EXPECT_EQ(ctx->handOffMode, 1u);
    EXPECT_EQ(ctx->handOffPending, 0u);
    EXPECT_TRUE(Names().empty()) << "no table is opened in hand-off mode";
    const auto calls = pellcore::WorkerQueueCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].operation, "QueueImage");
    EXPECT_EQ(calls[0].image_dir, image16_);
    EXPECT_EQ(calls[0].job_name, jobName);
    ctx->objectsFound = found;  // what find next leaves
    // Detached by hand because the state is reported at detach and has to be read while the round
    // is still running.
    h.Detach();
    const auto states = pellcore::PdiStateHistory();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].image_dir, image16_);
    // With an object found the state is 3 and the status 0. With none, the state is 0 and the
    // status 0xE00084AF.
    EXPECT_EQ(states[0].state, found ? 3u : 0u);
    EXPECT_EQ(uint32_t(states[0].status), found ? 0u : 0xE00084AFu);
  }
  // A refused hand-off opens the image as usual.
  pellcore::SetQueueImageAnswer(int32_t(0xE00084AF));
  host::Handle h;
  ASSERT_EQ(AttachBrowse(h, dle), 0);
  // A refusal does not fail the attach: it still answers 0, keeps the hand-off pending and opens
  // the tables itself.
  EXPECT_EQ(Ctx(h)->handOffPending, 1u);
  EXPECT_EQ(Ctx(h)->handOffMode, 0u);
  EXPECT_TRUE(Ctx(h)->documentsReader->Reader());
}

// A text that cannot be allocated runs the detach's clean-up before the
// attach answers 0xE0008442: nothing stays on the handle (LSan checks it).
TEST_F(BrowseAttach, TextAllocationFailureCleansUp) {
  Stage(SampleDescription(Schema::k2010));
  GENERIC_DLE* dle = Dle(kBrowseFsCode, Schema::k2010);
  // TearDown does not reset this switch, so the test must turn it off itself. The attach is
  // checked with EXPECT, as a failing ASSERT would return with the switch still on.
  browse::testing::FailTextAllocation(true);
  host::Handle h;
  EXPECT_EQ(uint32_t(AttachDirect(h, dle, kBrowseFlags)), 0xE0008442u);
  browse::testing::FailTextAllocation(false);
  EXPECT_FALSE(h.attached());
  // The failure comes before the first table is tried, so there is not even a failed attempt on
  // record.
  EXPECT_TRUE(Names().empty());
}

// The device name comes from the staging bookkeeping, up to 32,767
// characters; a longer one, or none, is "could not find name" and a failed
// attach. (In hand-off mode no table is read: the folder holds only the
// bookkeeping.)
TEST_F(BrowseAttach, DeviceNameFromTheStagingBookkeepingIsBounded) {
  job_.record()->opKind = browse::kJobKindBrowse;
  quessel::SetProduct(0);
  // The three lengths are the smallest name and both sides of the bound: 32,767 characters attach,
  // 32,768 do not.
  struct Case {
    size_t length;
    bool ok;
  } cases[] = {{1, true}, {browse::kMaxDeviceNameChars, true}, {browse::kMaxDeviceNameChars + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::u16string name(c.length, u'N');
    // Each length gets a folder of its own, so one case cannot read another's name. The path is
    // set before the DLE is made, because the DLE points into this string.
    image16_ = text::FromUtf8(dir_ + "/pdi" + std::to_string(c.length));
    {
      // The block ends the writing helper before the attach reads the same bookkeeping.
      pdiHelper pdi(image16_.c_str(), 1);
      ASSERT_EQ(pdi.CreateNewPdi('0', name.c_str(), 0), 0);
    }
    GENERIC_DLE* dle = Dle(kFarmFsCode, Schema::k2013);
    log_.clear();
    host::Handle h;
    const int32_t st = AttachBrowse(h, dle);
    if (c.ok) {
      EXPECT_EQ(st, 0);
      // Compares the whole name, so one cut short at the bound would fail here.
      EXPECT_EQ(browse::DeviceName(dle), name);
      // After success the DLE holds the name's record and is marked as owning it. After a failure
      // no record may remain, which the other branch checks.
      EXPECT_EQ(dle->private_owned, 1);
    } else {
      EXPECT_EQ(uint32_t(st), 0xE0008488u);
      EXPECT_TRUE(Logged("grb_attach: could not find name"));
      EXPECT_FALSE(dle->private_record);
      EXPECT_FALSE(h.attached());
    }
  }
}

}  // namespace
