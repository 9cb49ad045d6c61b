// The restore-metadata document: the whole text of a database with siblings
// and drives, the subtypes and flags by entry type, a second build on the
// same handle, the incomplete reasons and the handle's copy of the text.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/status.h"
#include "common/wtext.h"
#include "engine/host/engine.h"
#include "engine/pellcore/engine_side.h"
#include "farm/resource_dle.h"
#include "farm/restore_metadata.h"

namespace {

std::string Utf8(const wstr& s) { return text::ToUtf8(s); }

// A handle over an entry, as the farm attach leaves it; frees the document.
struct TestHandle {
  // Value-initialised, so restoreMetadata starts null and the destructor's delete does nothing
  // when no document was stored.
  FSYS_HAND_STRUCT h{};
  // The wrapper keeps both pointers without owning them, so the entry and the job configuration
  // must outlive it. A null cfg is allowed, and one test below relies on that.
  explicit TestHandle(GENERIC_DLE* dle, QD_CFG* cfg = nullptr) {
    h.dle = dle;
    h.cfg = cfg;
  }
  ~TestHandle() { delete h.restoreMetadata; }
  // The placeholder keeps a missing document a readable mismatch in the test output instead of a
  // null dereference.
  std::string Document() const { return h.restoreMetadata ? Utf8(*h.restoreMetadata) : std::string("<none>"); }
};

// The address of a static int gives a non-null pointer that stays valid for the whole run. No
// SnapshotVolume lies behind it, so it can stand for the presence of a snapshot but must not be
// read through.
SnapshotVolume* FakeSnapshot() {
  static int volume;
  return reinterpret_cast<SnapshotVolume*>(&volume);
}

class RestoreMetadata : public ::testing::Test {
 protected:
  // A site node with three databases below it.
  void SetUp() override {
    // This name comes back as the AltName of the selected database. The siblings are listed with
    // an empty one.
    site_ = list_.Add(kFarmFsCode, kDleSiteNode, u"PORTAL");
    db_ = list_.Add(kFarmFsCode, kDleContentDb, u"PORTAL\\SQL1\\Content_A", site_);
    sib1_ = list_.Add(kFarmFsCode, kDleContentDb, u"PORTAL\\SQL1\\Content_B", site_);
    sib2_ = list_.Add(kFarmFsCode, kDleServicesDb, u"PORTAL\\SQL1\\Services", site_);
  }
  // The three entries' server texts; null leaves an entry without one.
  void Servers(const char16_t* a, const char16_t* b, const char16_t* c) {
    const char16_t* given[3] = {a, b, c};
    GENERIC_DLE* dles[3] = {db_, sib1_, sib2_};
    for (int i = 0; i < 3; ++i) {
      // The entries hold raw pointers into servers_, so the text is copied into the fixture first.
      // Assigning may move the buffer, which is why the pointer is set again in the same pass. A
      // null argument leaves a null pointer, not a pointer to empty text.
      servers_[i] = given[i] ? given[i] : u"";
      dles[i]->server = given[i] ? servers_[i].data() : nullptr;
    }
  }

  host::Job job_;
  // Built from job_.cfg(), so job_ has to stay declared before it.
  host::DriveList list_{job_.cfg()};
  GENERIC_DLE *site_, *db_, *sib1_, *sib2_;
  wstr servers_[3];
};

TEST_F(RestoreMetadata, DatabaseWithSiblingsOnTwoDrivesGivesTheExactDocument) {
  // The third entry has no server text, yet the document below still says IsP2Vable="true": a
  // missing server does not count as a second one.
  Servers(u"SQL1", u"SQL1", nullptr);
  TestHandle t(db_, job_.cfg());
  t.h.snapshot = FakeSnapshot();
  // One slot per drive letter, with non-zero meaning used: 'C' is slot 2 and 'E' is slot 4. They
  // come out in slot order, as dependents of the selected entry alone.
  uint32_t drives[26] = {};
  drives['C' - 'A'] = 1;
  drives['E' - 'A'] = 1;
  ASSERT_EQ(SPS2_BuildRestoreMetadataWith(&t.h, drives), 0);

  // Attribute order, indentation and line ends all belong to the comparison. The declaration says
  // utf-16 because the handle keeps 16-bit text; the test converts it to UTF-8 just to compare.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
      "<RestoreMetadata RestoreType=\"5\" RestoreSubType=\"2\">\n"
      "  <AssociateResourceList>\n"
      "    <Resource Name=\"PORTAL\\SQL1\\Content_A\" AltName=\"PORTAL\" DleType=\"21\" DleSubType=\"6\" "
      "IsCriticalComponentForDR=\"false\" IsSinglePassRecoverable=\"false\" IsP2Vable=\"true\" "
      "CouldBeRestoredTogether=\"true\" MustBeRestoredTogether=\"false\">\n"
      "      <DependentResourceList>\n"
      "        <Resource Name=\"C:\" AltName=\"\" DleType=\"0\" DleSubType=\"0\"/>\n"
      "        <Resource Name=\"E:\" AltName=\"\" DleType=\"0\" DleSubType=\"0\"/>\n"
      "      </DependentResourceList>\n"
      "    </Resource>\n"
      "    <Resource Name=\"PORTAL\\SQL1\\Content_B\" AltName=\"\" DleType=\"21\" DleSubType=\"6\" "
      "IsCriticalComponentForDR=\"false\" IsSinglePassRecoverable=\"false\" IsP2Vable=\"true\" "
      "CouldBeRestoredTogether=\"true\" MustBeRestoredTogether=\"false\"/>\n"
      "    <Resource Name=\"PORTAL\\SQL1\\Services\" AltName=\"\" DleType=\"21\" DleSubType=\"8\" "
      "IsCriticalComponentForDR=\"false\" IsSinglePassRecoverable=\"false\" IsP2Vable=\"true\" "
      "CouldBeRestoredTogether=\"true\" MustBeRestoredTogether=\"false\"/>\n"
      "  </AssociateResourceList>\n"
      "</RestoreMetadata>\n";
  EXPECT_EQ(t.Document(), expected);

  // Built again on the same handle: the same text, nobody listed twice.
  ASSERT_EQ(SPS2_BuildRestoreMetadataWith(&t.h, drives), 0);
  EXPECT_EQ(t.Document(), expected);
}

TEST_F(RestoreMetadata, SubtypeAndFlagsFollowTheEntry) {
  // One row sets up the entry, the job and the snapshot, then gives the expected answers. The
  // first sibling has no server in any row, so other_server alone decides whether a second server
  // is involved.
  struct Case {
    const char* what;
    uint16_t type;
    bool ipc_switch;
    bool snapshot;
    const char16_t* other_server;  // the second sibling's server
    // 3 needs the IPC switch and a content or team database. The user-profile row keeps 2 with the
    // switch on, and the two rows that are not restored with siblings give 4.
    uint32_t subtype;
    // True needs a snapshot and, where siblings are listed, no differing server text among them.
    // The team row fails for want of a snapshot and the "sql1" row by letter case. The
    // configuration row stays true beside SQL2 because its siblings are not taken in.
    bool p2v;
    bool together;
    // Whether the site's name is given as AltName. The configuration database goes without it,
    // while the document libraries have it.
    bool alt;
  } cases[] = {
      {"content database, IPC restore", kDleContentDb, true, true, u"SQL1", 3, true, true, true},
      {"team database, IPC restore", kDleTeamDb, true, false, u"SQL1", 3, false, true, true},
      {"user-profile database, IPC switch ignored", kDleUserProfileDb, true, true, u"SQL1", 2, true, true, true},
      {"siblings on two servers", kDleContentDb, false, true, u"SQL2", 2, false, true, true},
      {"server text compared exactly", kDleContentDb, false, true, u"sql1", 2, false, true, true},
      {"configuration database", kDleConfigDb, false, true, u"SQL2", 4, true, false, false},
      {"document libraries", kDleDocLibraries, false, false, u"SQL1", 4, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one tree, so type, servers and switch are all set again on each pass; a value
    // left from the previous row would change the answers.
    db_->type = c.type;
    Servers(u"SQL1", nullptr, c.other_server);
    job_.cfg()->ipcRestoreSwitch = c.ipc_switch;
    TestHandle t(db_, job_.cfg());
    if (c.snapshot) t.h.snapshot = FakeSnapshot();

    // Null drives means no drive list at all, hence the empty dependents checked below.
    RestoreMetadataBuilder b = SPS2_CollectRestoreMetadata(&t.h, nullptr);
    EXPECT_EQ(b.restoreType, 5);
    EXPECT_EQ(b.restoreSubType, c.subtype);
    // Stops the test here if nothing was collected, since the next line reads the first element.
    ASSERT_FALSE(b.resources.empty());
    // The handle's own entry comes first, with any siblings after it.
    const RestoreResource& r = *b.resources[0];
    EXPECT_EQ(r.dleSubType, c.type);
    EXPECT_EQ(r.p2vable, c.p2v);
    EXPECT_EQ(r.couldBeRestoredTogether, c.together);
    EXPECT_EQ(r.altName, c.alt ? u"PORTAL" : u"");
    EXPECT_TRUE(r.dependents.empty());
    // Only databases bring their siblings.
    EXPECT_EQ(b.resources.size(), c.together ? 3u : 1u);
  }
}

TEST_F(RestoreMetadata, SiblingNamedLikeTheResourceIsListedOnce) {
  // A fourth database with the name of db_: four entries but three distinct names, so three
  // resources are expected.
  list_.Add(kFarmFsCode, kDleContentDb, u"PORTAL\\SQL1\\Content_A", site_);
  // No job configuration is passed here, so collecting has to cope with a null cfg.
  TestHandle t(db_);
  RestoreMetadataBuilder b = SPS2_CollectRestoreMetadata(&t.h, nullptr);
  ASSERT_EQ(b.resources.size(), 3u);
  EXPECT_EQ(b.resources[0]->name, u"PORTAL\\SQL1\\Content_A");
  // The name match must not overwrite the first record: a sibling would have brought an empty
  // AltName.
  EXPECT_EQ(b.resources[0]->altName, u"PORTAL");
}

TEST(RestoreMetadataXml, EmptyBuilderAndIncompleteReasons) {
  RestoreMetadataBuilder b;
  // The type is written as a signed number and the subtype as an unsigned one, so the top bit
  // gives 2147483648 and not a negative value. With both lists empty the root element closes
  // itself.
  b.restoreType = -1;
  b.restoreSubType = 0x80000000u;
  wstr xml;
  ASSERT_TRUE(SPS2_WriteRestoreMetadataXml(b, xml));
  EXPECT_EQ(Utf8(xml),
            "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
            "<RestoreMetadata RestoreType=\"-1\" RestoreSubType=\"2147483648\"/>\n");

  // A reason with its two codes alone: the text, UMI and parameter parts are left out when empty,
  // not written as empty attributes.
  auto plain = std::make_shared<IncompleteReasonRecord>();
  plain->reasonCode = 7;
  plain->messageCode = 16026;
  auto full = std::make_shared<IncompleteReasonRecord>();
  full->reasonCode = 1;
  full->messageCode = 2;
  // Holds the characters that must be escaped inside an attribute: <, & and the double quote.
  full->reasonText = u"a<b & \"c\"";
  full->reasonCodeUmi = u"V-1-2";
  // U+00E9 becomes the two bytes C3 A9 in UTF-8, which is how the expected text spells it.
  full->parameters = {u"x", u"\u00e9"};
  b.incompleteReasons = {plain, full};
  // The same pair is asked for twice and must appear once. A resource made this way starts with
  // zero types and all flags false.
  b.FindOrAddResource(u"R").FindOrAddDependent(u"C:");
  b.FindOrAddResource(u"R").FindOrAddDependent(u"C:");
  // The same string is passed again. The writer must replace its content, or the first document
  // would stand before the second.
  ASSERT_TRUE(SPS2_WriteRestoreMetadataXml(b, xml));
  EXPECT_EQ(Utf8(xml),
            "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n"
            "<RestoreMetadata RestoreType=\"-1\" RestoreSubType=\"2147483648\">\n"
            "  <AssociateResourceList>\n"
            "    <Resource Name=\"R\" AltName=\"\" DleType=\"0\" DleSubType=\"0\" "
            "IsCriticalComponentForDR=\"false\" IsSinglePassRecoverable=\"false\" IsP2Vable=\"false\" "
            "CouldBeRestoredTogether=\"false\" MustBeRestoredTogether=\"false\">\n"
            "      <DependentResourceList>\n"
            "        <Resource Name=\"C:\" AltName=\"\" DleType=\"0\" DleSubType=\"0\"/>\n"
            "      </DependentResourceList>\n"
            "    </Resource>\n"
            "  </AssociateResourceList>\n"
            "  <IncompleteReasonList>\n"
            "    <IncompleteReason ReasonCode=\"7\" MessageCode=\"16026\"/>\n"
            "    <IncompleteReason ReasonCode=\"1\" MessageCode=\"2\" ReasonText=\"a&lt;b &amp; &quot;c&quot;\" "
            "ReasonCodeUMI=\"V-1-2\">\n"
            "      <ParameterList>\n"
            "        <Parameter Value=\"x\"/>\n"
            "        <Parameter Value=\"\xc3\xa9\"/>\n"
            "      </ParameterList>\n"
            "    </IncompleteReason>\n"
            "  </IncompleteReasonList>\n"
            "</RestoreMetadata>\n");
}

TEST(RestoreMetadataStore, KeepsTheLatestTextAndIgnoresAbsentArguments) {
  FSYS_HAND_STRUCT h{};
  // A null handle or a null text counts as success and stores nothing.
  EXPECT_EQ(SPS2_StoreRestoreMetadata(nullptr, u"x"), 0);
  EXPECT_EQ(SPS2_StoreRestoreMetadata(&h, nullptr), 0);
  EXPECT_EQ(h.restoreMetadata, nullptr);
  ASSERT_EQ(SPS2_StoreRestoreMetadata(&h, u"first document"), 0);
  // The second store must reuse this string object. Its text is shorter than the first, so a
  // leftover tail would show.
  std::u16string* kept = h.restoreMetadata;
  ASSERT_EQ(SPS2_StoreRestoreMetadata(&h, u"2nd"), 0);
  EXPECT_EQ(h.restoreMetadata, kept);
  EXPECT_EQ(*h.restoreMetadata, u"2nd");
  // No engine detaches this local handle, so the test frees the text itself.
  delete h.restoreMetadata;
}

TEST(RestoreMetadataStore, EngineFreesTheDocumentWithTheHandle) {
  // A handle the engine made: the document goes with it (the sanitizer run
  // reports a leak otherwise).
  host::Job job;
  host::DriveList list(job.cfg());
  // The entry carries code 16, the code under which the table below is registered, so the attach
  // reaches that table.
  GENERIC_DLE* machine = list.Add(16, 0, u"SQL1");
  _FUNC_LIST table{};
  table.AttachToDLE = [](FSYS_HAND_STRUCT* h, GENERIC_DLE*, const char16_t*, const char16_t*) -> int32_t {
    return SPS2_StoreRestoreMetadata(h, u"<RestoreMetadata/>");
  };
  // Frees nothing, so releasing the document is left to FS_DetachDLE.
  table.DetachDLE = [](FSYS_HAND_STRUCT*, void*, void**) -> int32_t { return 0; };
  ASSERT_TRUE(pellcore::RegisterFileSystem(16, table));
  FSYS_HAND_STRUCT* h = nullptr;
  ASSERT_EQ(FS_AttachToDLE(&h, machine, job.cfg(), nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_NE(h->restoreMetadata, nullptr);
  EXPECT_EQ(FS_DetachDLE(h, nullptr, nullptr), 0);
  // The registration outlives the handle and would otherwise be seen by later tests.
  pellcore::UnregisterFileSystem(16);
}

}  // namespace
