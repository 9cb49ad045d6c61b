// The settings of a restored list: the records the list restore hands over,
// proc_UpdateListSettings per version, the remapping of the identifiers in
// its field definitions, and the records of restored list view web parts,
// through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/status.h"
#include "itemfs/list_settings_records.h"
#include "restoresql/field_text.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/zlib_blob.h"
#include "support/field_blobs.h"
#include "support/restore_sql.h"

namespace {

using itemfs::ListSettingsRecord;
using testsupport::LoggedStatement;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

// The target's ids (no braces, as the target gives them) and the backup's.
const wstr kSite = u"11111111-2222-3333-4444-555555555555";
const wstr kWeb = u"66666666-7777-8888-9999-000000000000";
const wstr kList = u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
// The backup's ids carry braces, unlike the target's. The remapping has to find them in field text
// written with or without braces, so the tests strip them with WithoutBraces where needed.
const wstr kOldSite = u"{5E5E5E5E-0000-1111-2222-333333333333}";
const wstr kOldWeb = u"{3B3B3B3B-4444-5555-6666-777777777777}";
const wstr kOldList = u"{0C0C0C0C-8888-9999-AAAA-BBBBBBBBBBBB}";
const wstr kSourceRoot = u"9D9D9D9D-1212-3434-5656-787878787878";
// Mixed case on purpose: the expected texts contain this id exactly as spelled here, so a
// remapping that changed the case of the new id would show up.
const wstr kTargetRoot = u"E1E1E1E1-abab-cdcd-efef-010101010101";
const wstr kSourceThl = u"{7A7A7A7A-2222-3333-4444-555555555555}";
const wstr kTargetThl = u"F0F0F0F0-9999-8888-7777-666666666666";

// Builds a field blob with a header and compressed text. The version text ends up in the header;
// one test passes 02 to see that the old header bytes are kept.
std::vector<uint8_t> Blob(const std::string& utf8, const char* version = "01") {
  return testsupport::FieldBlob(utf8, version);
}
// Comparing the expanded text makes a test independent of how the payload was compressed.
std::string Expanded(const std::string& blob) { return testsupport::ExpandedFieldBlob(blob); }

// Copies by length, so zero bytes inside a blob survive and two blobs can be compared byte for
// byte.
std::string Str(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::string U8(const wstr& s) { return text::ToUtf8(s); }
std::string Lower(const wstr& s) { return U8(text::ToLower(s)); }

// An empty vector is passed as a null pointer with size 0, which the statement shows as @Fields =
// NULL. The default flags 0x1000 appear as 4096, and the fixed 101, 1, 2, 10 and 5 come back as
// base type, read and write security and the two version counts.
ListSettingsRecord Record(const std::vector<uint8_t>& fields, int64_t flags = 0x1000, const wstr& sendTo = u"") {
  return ListSettingsRecord(kSite, kWeb, kList, flags, 101, 1, 2, 0, 850, 1, sendTo, 10, 5, nullptr, 0,
                            fields.empty() ? nullptr : fields.data(), uint32_t(fields.size()));
}

// Script prepares the target's answers, Update runs the call with a fixed set of old and root ids,
// and SentFields reads back what went over the wire. A test usually starts the script, updates,
// then compares the sent blob.
class ListSettingsTest : public testsupport::RestoreSqlTest {
 protected:
  // A 2013 target whose procedure has both probed parameters, whose root web
  // has the taxonomy hidden list `thl` (none when empty).
  SqlScript Script(const wstr& thl = kTargetThl, bool lcid = true) {
    SqlScript s;
    // The second bound parameter names the procedure parameter being probed, so each probe gets
    // its own answer: 1 means the procedure has it, 0 that it does not.
    s.Statement().Match("sys.all_parameters").Param(2, u"@LastItemModifiedDate").Result({"n:int"}).Row({1});
    s.Statement().Match("sys.all_parameters").Param(2, u"@LCID").Result({"n:int"}).Row({lcid ? 1 : 0});
    // Tied to the target's root web: a lookup made with another web's id would not match this
    // answer. With an empty thl the result keeps its column but has no row, meaning no hidden list
    // there.
    auto& lookup = s.Statement().Match("'TaxonomyHiddenList'").Param(1, kTargetRoot).Result({"tp_ID:nvarchar"});
    if (!thl.empty()) lookup.Row({thl});
    s.Statement().Match("proc_UpdateListSettings").RowCount(1);
    return s;
  }
  int32_t Update(ListSettingsRecord& r, uint8_t skip = 0, const wstr* thl = &kSourceThl, const wstr& oldSite = kOldSite,
                 const wstr& oldWeb = kOldWeb) {
    // The client takes the old web before the old site, the reverse of this helper's own
    // parameters. Both are plain texts, so a swap would compile without complaint.
    return client.UpdateListSettings(r, oldWeb, oldSite, kOldList, &kSourceRoot, &kTargetRoot, thl, skip);
  }
  // The bytes the call sent as @Fields.
  std::string SentFields() {
    // The blob must arrive as one chunk. EXPECT_EQ does not stop the test, so the empty case is
    // handled separately to avoid calling back() on an empty vector.
    auto chunks = odbc.Chunks();
    EXPECT_EQ(chunks.size(), 1u);
    return chunks.empty() ? std::string() : chunks.back();
  }
};

// ---- the records --------------------------------------------------------------------------

TEST(ListSettingsRecords, BlobsAreCopiesTheTemplateAndSparesMinusOneAndReceiverBlobsStartEmpty) {
  const uint8_t fields[] = {1, 2, 3}, types[] = {9};
  // The caller's buffers are stack arrays here. The record has to own copies, which the pointer
  // comparison below proves for the fields.
  ListSettingsRecord r(kSite, kWeb, kList, -1, 101, 1, 2, 3, 850, 1, u"http://send", 10, 5, types, 1, fields, 3);
  EXPECT_EQ(r.serverTemplate, -1) << "the new list keeps its own template";
  EXPECT_EQ(r.spareNumber1, -1);
  EXPECT_EQ(r.spareNumber8, -1);
  EXPECT_TRUE(r.spareText1.empty());
  ASSERT_EQ(r.fields.size(), 3);
  EXPECT_NE(r.fields.data(), fields);
  EXPECT_EQ(std::memcmp(r.fields.data(), fields, 3), 0);
  ASSERT_EQ(r.contentTypes.size(), 1);
  EXPECT_EQ(r.contentTypes.data()[0], 9);
  // Two ways of having no blob: a valid pointer with length 0 and a null pointer with length 0.
  // Both must give an empty buffer.
  ListSettingsRecord none(kSite, kWeb, kList, 0, 0, 0, 0, 0, 0, 1, u"", 0, 0, types, 0, nullptr, 0);
  EXPECT_TRUE(none.fields.empty());
  EXPECT_TRUE(none.contentTypes.empty());

  // The last two arguments, 3 and 4, are the source type and the credential. The source and
  // context collection ids are not arguments and must start empty.
  itemfs::EventReceiverArgs e(u"{ID}", u"Added", kSite, kList, 2, kWeb, 7, u"dir", u"leaf", 1, 10001, 10000, u"",
                              u"Asm", u"Cls", u"data", u"", 3, 4);
  EXPECT_EQ(e.hostType, 2);
  EXPECT_EQ(e.sourceType, 3);
  EXPECT_EQ(e.credential, 4);
  EXPECT_TRUE(e.sourceId.empty());
  EXPECT_TRUE(e.contextCollectionId.empty());
}

// ---- the statement per version ------------------------------------------------------------

TEST_F(ListSettingsTest, TheCallOfEachVersionWithItsProbes) {
  // Only the three ids are bound here; the remaining values are written into the text as literals
  // or NULL. The flags come last because their form, literal or parameter, depends on the version.
  const wstr common =
      u"exec proc_UpdateListSettings @SiteId = ?, @WebId = ?, @ListId = ?, @BaseType = 101, @ServerTemplate = -1, "
      u"@Title = NULL, @ReadSecurity = 1, @WriteSecurity = 2, @NewDefaultView = NULL, @Description = NULL, "
      u"@TemplateDirName = NULL, @TemplateLeafName = NULL, @Direction = 0, @EventSinkAssembly = NULL, "
      u"@EventSinkClass = NULL, @EventSinkData = NULL, @Flags = ";
  const wstr images = u", @ImageUrl = NULL, @ThumbNailSize = NULL, @WebImageWidth = NULL, @WebImageHeight = NULL, "
                      u"@Version = 1, @ConvertToGlobalMtgDataList = NULL";
  const wstr later = u", @EmailAlias = NULL, @NavBarEid = NULL, @AddOrRemoveFromNavBar = NULL, "
                     u"@UseRootFolderForNav = NULL, @MajorVersionCount = 10, @MajorMinorVersionCount = 5, "
                     u"@WorkFlowId = NULL, @RemoveSystemAlerts = NULL";
  // The declaration leads the batch for every version after 2003, even when the probe says that
  // @LastItemModifiedDate is missing and @now is then not used.
  const wstr now = u"declare @now datetime set @now = GETDATE() ";
  struct Case {
    Version v;
    // Ignored for 2003, where no probe is made: its case sets true and still expects a statement
    // without the parameter.
    bool probes;  // what the procedure answers to the probe of @LastItemModifiedDate
    wstr text;
    // Matters for 2013 alone, the one version whose expected text can contain @LCID.
    bool lcid = true;  // ... and of @LCID, when probes is set
  } cases[] = {
      {Version::k2003, true,
       common + u"4096" + images +
           u", @EmailInsertsFolder = NULL, @EmailInsertsLastSyncTime = NULL, @NavBarEid = NULL, @AddToNavBar = NULL, "
           u"@Fields = NULL"},
      {Version::k2007, true,
       now + common + u"?" + images + u", @EmailInsertsFolder = NULL, @EmailInsertsLastSyncTime = NULL" + later +
           u", @LastItemModifiedDate = @now, @SendToLocation = NULL, @Fields = NULL"},
      {Version::k2007, false,
       now + common + u"?" + images + u", @EmailInsertsFolder = NULL, @EmailInsertsLastSyncTime = NULL" + later +
           u", @SendToLocation = NULL, @Fields = NULL"},
      {Version::k2010, true,
       now + common + u"?" + images + later +
           u", @ValidationFormula = NULL, @ValidationMessage = NULL, @RequestGuid = NULL, "
           u"@LastItemModifiedDate = @now, @SendToLocation = NULL, @Fields = NULL"},
      {Version::k2013, true,
       now + common + u"?" + images + later +
           u", @ValidationFormula = NULL, @ValidationMessage = NULL, @Followable = 0, @RequestGuid = NULL, "
           u"@LastItemModifiedDate = @now, @LCID = 1033, @SendToLocation = NULL, @Fields = NULL"},
      {Version::k2013, false,
       now + common + u"?" + images + later +
           u", @ValidationFormula = NULL, @ValidationMessage = NULL, @Followable = 0, @RequestGuid = NULL, "
           u"@SendToLocation = NULL, @Fields = NULL"},
      {Version::k2013, true,
       now + common + u"?" + images + later +
           u", @ValidationFormula = NULL, @ValidationMessage = NULL, @Followable = 0, @RequestGuid = NULL, "
           u"@LastItemModifiedDate = @now, @SendToLocation = NULL, @Fields = NULL",
       false},
  };
  // Starts with an empty script because each case installs its own, together with its version,
  // through Rescript.
  Start(SqlScript());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.v) << (c.probes ? " with" : " without") << (c.lcid ? "" : " @LCID"));
    SqlScript script;
    // Placed before the general answer below, which has no parameter condition and would match the
    // @LCID probe as well.
    script.Statement().Match("sys.all_parameters").Param(2, u"@LCID").Result({"n:int"}).Row(
        {c.probes && c.lcid ? 1 : 0});
    script.Statement().Match("sys.all_parameters").Result({"n:int"}).Row({c.probes ? 1 : 0});
    script.Statement().Match("proc_UpdateListSettings").RowCount(1);
    Rescript(script, c.v);
    ListSettingsRecord r = Record({});
    // No fields, no root webs, no hidden list and the skip flag set: the remapping adds no
    // statements of its own, so the count below covers just the probes and the call.
    EXPECT_EQ(client.UpdateListSettings(r, kOldWeb, kOldSite, kOldList, nullptr, nullptr, nullptr, 1), 0);
    auto all = Executed();
    // The 2003 call needs no probe, 2013 probes two parameters, and 2007 and 2010 probe only
    // @LastItemModifiedDate.
    const size_t probes = c.v == Version::k2003 ? 0 : c.v == Version::k2013 ? 2 : 1;
    ASSERT_EQ(all.size(), probes + 1);
    const LoggedStatement& s = all.back();
    EXPECT_EQ(s.text, c.text);
    if (c.v == Version::k2003) {
      ExpectTextParams(s, {kSite, kWeb, kList});
    } else {
      // Three ids plus the flags. The absent fields are a literal NULL and take no parameter.
      ASSERT_EQ(s.params.size(), 4u);
      EXPECT_EQ(s.params[3].value, u"4096");
      EXPECT_EQ(s.params[3].sqlType, SQL_WCHAR);
      // The flags are bound as text with a fixed size of 256, whatever the length of the number.
      EXPECT_EQ(s.params[3].columnSize, 256);
    }
  }
}

TEST_F(ListSettingsTest, FlagsAndSendToLocationAreTextsAndFieldsGoAtExecutionTypedPerVersion) {
  struct Case {
    Version v;
    int cType, sqlType;
    std::string indicator;
  } cases[] = {
      {Version::k2003, SQL_C_BINARY, SQL_WLONGVARCHAR, std::to_string(SQL_LEN_DATA_AT_EXEC(5))},
      {Version::k2007, SQL_C_WCHAR, SQL_WLONGVARCHAR, std::to_string(SQL_DATA_AT_EXEC)},
      {Version::k2010, SQL_C_BINARY, SQL_LONGVARBINARY, std::to_string(SQL_DATA_AT_EXEC)},
      {Version::k2013, SQL_C_BINARY, SQL_LONGVARBINARY, std::to_string(SQL_DATA_AT_EXEC)},
  };
  SqlScript script;
  // Answering 0 to every probe keeps the optional parameters out of the statement and lets one
  // script serve all four versions.
  script.Statement().Match("sys.all_parameters").Result({"n:int"}).Row({0});
  script.Statement().Match("proc_UpdateListSettings").RowCount(1);
  Start(script);
  // The closing zero is part of the data: five bytes must be sent, so the code may not treat the
  // blob as a C string and stop at four.
  const std::vector<uint8_t> fields = {'<', 'F', '/', '>', 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    Rescript(script, c.v);
    // Flags of -1 check the sign in both forms, as a literal for 2003 and as text for the later
    // versions.
    ListSettingsRecord r = Record(fields, -1, u"http://records/send");
    EXPECT_EQ(client.UpdateListSettings(r, kOldWeb, kOldSite, kOldList, nullptr, nullptr, nullptr, 0), 0);
    const LoggedStatement s = Executed().back();
    const auto& p = s.params;
    if (c.v == Version::k2003) {
      EXPECT_NE(s.text.find(u"@Flags = -1,"), wstr::npos);
      EXPECT_EQ(s.text.find(u"@SendToLocation"), wstr::npos);
      // Three ids and the fields; the flags are in the text and 2003 has no @SendToLocation.
      ASSERT_EQ(p.size(), 4u);
    } else {
      // Three ids, the flags, the send-to location and the fields, in that order.
      ASSERT_EQ(p.size(), 6u);
      EXPECT_EQ(p[3].value, u"-1");
      EXPECT_EQ(p[3].cType, SQL_C_WCHAR);
      EXPECT_EQ(p[3].columnSize, 256);
      EXPECT_EQ(p[4].value, u"http://records/send");
      EXPECT_EQ(p[4].columnSize, 19);
      EXPECT_NE(s.text.find(u"@SendToLocation = ?, @Fields = ?"), wstr::npos);
    }
    // The fields are the last parameter in every version, so the checks that follow need no index
    // per version.
    const testsupport::LoggedParam& f = p.back();
    EXPECT_EQ(f.kind, "dae");
    EXPECT_EQ(f.cType, c.cType);
    EXPECT_EQ(f.sqlType, c.sqlType);
    EXPECT_EQ(f.columnSize, 5);
    EXPECT_EQ(f.indicator, c.indicator);
    EXPECT_EQ(SentFields(), Str(fields)) << "a blob that is not compressed is sent as it is";
    EXPECT_TRUE(Logged("UpdateListSettings: Final retcode 0"));
  }
}

TEST_F(ListSettingsTest, FailuresAnswerTheirStatusAFailedFieldTransferIncluded) {
  SqlScript script;
  // One scripted error serves both halves of the test: with fields it surfaces while their data is
  // being transferred, without fields at the execution itself. The status must be the same.
  script.Statement().Match("proc_UpdateListSettings").Error("22001", 8152, "String or binary data would be truncated.");
  Start(script, Version::k2003);
  ListSettingsRecord sent = Record({'x', 'y'});
  EXPECT_EQ(Update(sent, 1), status::kSqlDiagUnreadable) << "the transfer of @Fields failed";
  EXPECT_TRUE(Logged("UpdateListSettings: Final retcode -1"));
  ListSettingsRecord none = Record({});
  EXPECT_EQ(Update(none, 1), status::kSqlDiagUnreadable) << "the execution failed";
  SqlScript duplicate;
  // Native error 2627 is SQL Server's key violation and has a status of its own, so a caller can
  // tell a duplicate from other failures.
  duplicate.Statement().Match("proc_UpdateListSettings").Error("23000", 2627, "Violation of PRIMARY KEY");
  Rescript(duplicate, Version::k2003);
  EXPECT_EQ(Update(none, 1), status::kSqlDuplicateKey);
}

// ---- the identifier remapping ---------------------------------------------------------------

TEST_F(ListSettingsTest, IdsInAnyCaseBecomeTheTargetsAndTaxonomyFieldsNameTheTargetsHiddenList) {
  // Old ids written in lower case; a taxonomy field whose WebId and SourceID
  // name the source root web; a later field whose WebId names another web.
  const std::string otherWeb = "2F2F2F2F-3333-4444-5555-666666666666";
  const std::string head = "<Fields>\xC3\xA9t\xC3\xA9";  // outside ASCII: comes back unchanged
  // Input and expected output come from the same template, so they can differ only in the ids
  // passed in. WebId is written without braces and the other ids with them, which covers both
  // spellings.
  auto fieldsText = [&](const std::string& web, const std::string& site, const std::string& list,
                        const std::string& thl, const std::string& taxWeb, const std::string& source) {
    return head + "<Field Type=\"Lookup\" List=\"{" + list + "}\" WebId=\"" + web + "\" SiteId=\"{" + site +
           "}\"/><Field Type=\"TaxonomyFieldType\" List=\"{" + thl + "}\" WebId=\"" + taxWeb +
           "\" SourceID=\"{" + source + "}\"/><Field Name=\"Later\" webid=\"" + otherWeb + "\"/></Fields>";
  };
  // All old ids are lower case although the constants are upper case, so a search that minds case
  // would find none of them. The literal for the taxonomy field's web is kOldWeb without braces.
  const std::string before =
      fieldsText(Lower(wstr(restoresql::WithoutBraces(kOldWeb))), Lower(wstr(restoresql::WithoutBraces(kOldSite))),
                 Lower(wstr(restoresql::WithoutBraces(kOldList))), Lower(wstr(restoresql::WithoutBraces(kSourceThl))),
                 "3b3b3b3b-4444-5555-6666-777777777777", Lower(kSourceRoot));
  // The lookup field's web id is the old web: the web pass replaces it, and
  // so is the taxonomy field's, which then becomes the target root web.
  const std::string after =
      fieldsText(U8(kWeb), U8(kSite), U8(kList), U8(kTargetThl), U8(kTargetRoot), U8(kTargetRoot));
  const std::vector<uint8_t> blob = Blob(before, "02");

  Start(Script(), Version::k2013);
  ListSettingsRecord r = Record(blob);
  EXPECT_EQ(Update(r), 0);
  const std::string sent = SentFields();
  EXPECT_EQ(Expanded(sent), after);
  EXPECT_EQ(sent.substr(0, 8), Str(blob).substr(0, 8)) << "bytes 0 to 7 of the old header stay";
  // The record itself is updated, not just a temporary copy: its buffer must have the size of the
  // blob that was sent, which may differ from the original.
  EXPECT_EQ(r.fields.size(), int32_t(sent.size()));
  EXPECT_TRUE(Logged("Replaced 1 oldTaxonomyHiddenListId"));
  EXPECT_TRUE(Logged("Replace SourceId"));
  EXPECT_TRUE(Logged("Remapped tp_Fieldsize"));
}

TEST_F(ListSettingsTest, TheTaxonomyFieldsWebIdIsOverwrittenButALaterFieldsIsNot) {
  // The element with the hidden list has no WebId or SourceID of its own; those in the next
  // element belong to another field. A search for them must stop at the end of the taxonomy
  // element, so only the List value changes, even though the later SourceID is the source root.
  const std::string field = "<Field List=\"{" + U8(wstr(restoresql::WithoutBraces(kSourceThl))) +
                            "}\" ShowField=\"Term\"/><Field Name=\"Next\" WebId=\"2F2F2F2F-3333-4444-5555-"
                            "666666666666\" SourceID=\"{" + U8(kSourceRoot) + "}\"/>";
  Start(Script(), Version::k2013);
  ListSettingsRecord r = Record(Blob(field));
  EXPECT_EQ(Update(r), 0);
  const std::string expected = "<Field List=\"{" + U8(kTargetThl) +
                               "}\" ShowField=\"Term\"/><Field Name=\"Next\" WebId=\"2F2F2F2F-3333-4444-5555-"
                               "666666666666\" SourceID=\"{" + U8(kSourceRoot) + "}\"/>";
  EXPECT_EQ(Expanded(SentFields()), expected);
}

TEST_F(ListSettingsTest, ValuesThatAreNotRemappedAreSentByteForByte) {
  const std::string withIds = "<Field List=\"{" + U8(wstr(restoresql::WithoutBraces(kOldList))) + "}\"/>";
  std::vector<uint8_t> mismatch = Blob(withIds);
  // Only the claimed size changes, the payload is intact. Expansion therefore works but yields
  // another length than the header states, which is the one case that expects the mismatch
  // message.
  mismatch[fieldblob::kOffPayloadSize] += 1;  // the header claims one byte more
  std::vector<uint8_t> zeroLength = Blob(withIds);
  // Clears the whole four-byte size. A claimed length of 0 leaves the blob alone without the
  // mismatch message.
  std::memset(zeroLength.data() + fieldblob::kOffPayloadSize, 0, 4);
  // The same ids as bare text: with no header to recognise, the value is not remapped even though
  // it contains the old list id.
  std::vector<uint8_t> plain(withIds.begin(), withIds.end());
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;
    uint8_t skip;
    bool mismatchLogged;
  } cases[] = {
      {"no occurrence", Blob("<Field Name=\"Title\" List=\"{00000000-1111-2222-3333-444444444444}\"/>"), 0, false},
      {"skip flag", Blob(withIds), 1, false},
      {"header length that does not match", mismatch, 0, true},
      {"header length 0", zeroLength, 0, false},
      {"no header", plain, 0, false},
  };
  Start(Script(), Version::k2013);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rescript(Script(), Version::k2013);
    // Logged searches the collected lines, so the mismatch message of one case would make the
    // cases after it fail if the lines were kept.
    lines.clear();
    ListSettingsRecord r = Record(c.blob);
    EXPECT_EQ(Update(r, c.skip), 0);
    // Compares the blobs themselves, not their expanded text, so a needless compression of
    // unchanged text would also be noticed.
    EXPECT_EQ(SentFields(), Str(c.blob));
    EXPECT_FALSE(Logged("Remapped tp_Fieldsize"));
    EXPECT_EQ(Logged("UpdatettpFieldsProperty: ZlibDecompress out size does not match the size in the header"),
              c.mismatchLogged);
  }
}

TEST_F(ListSettingsTest, TaxonomyFieldsStayWhenRestoredInPlaceOrTheTargetHasNoHiddenList) {
  const std::string thl = Lower(wstr(restoresql::WithoutBraces(kSourceThl)));
  // The WebId is the source root, which is none of the old webs used in the cases. The general web
  // replacement cannot touch it, so any change would have to come from the taxonomy step.
  const std::string field = "<Field List=\"{" + thl + "}\" WebId=\"" + Lower(kSourceRoot) + "\"/>";
  struct Case {
    const char* name;
    wstr targetThl;
    wstr oldSite, oldWeb;
    const wstr* sourceThl;
  } cases[] = {
      {"its own site and web", kTargetThl, u"{" + kSite + u"}", kWeb, &kSourceThl},
      {"no TaxonomyHiddenList at the target", u"", kOldSite, kOldWeb, &kSourceThl},
      {"no source TaxonomyHiddenList", kTargetThl, kOldSite, kOldWeb, nullptr},
  };
  Start(Script(), Version::k2013);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rescript(Script(c.targetThl), Version::k2013);
    ListSettingsRecord r = Record(Blob(field));
    EXPECT_EQ(Update(r, 0, c.sourceThl, c.oldSite, c.oldWeb), 0);
    EXPECT_EQ(SentFields(), Str(Blob(field))) << "nothing replaced: the blob as it was";
  }
}

TEST_F(ListSettingsTest, AnEmptyNewIdReplacesNothingAndAFailedLookupIsTheResult) {
  const std::string field = "<Field WebId=\"" + Lower(wstr(restoresql::WithoutBraces(kOldWeb))) + "\" List=\"{" +
                            Lower(wstr(restoresql::WithoutBraces(kOldList))) + "}\"/>";
  // The lookup of the target's hidden list fails with a server error; this must reach the caller
  // as a status and not be taken for a list that does not exist.
  SqlScript script;
  script.Statement().Match("'TaxonomyHiddenList'").Error("42S02", 208, "Invalid object name 'AllLists'.");
  Start(script, Version::k2013);
  records::RecordBuffer fields;
  const std::vector<uint8_t> blob = Blob(field);
  fields.Assign(blob.data(), blob.size());
  // New ids precede old ones in each pair: web, site, list. The new web and list are empty and the
  // text holds no site id, so nothing is replaced before the lookup fails.
  EXPECT_EQ(client.UpdatettpFieldsProperty(u"", kOldWeb, kSite, kOldSite, u"", kOldList, fields, &kSourceRoot,
                                           &kTargetRoot, &kSourceThl),
            status::kSqlDiagUnreadable);
  ASSERT_EQ(fields.size(), int32_t(blob.size()));
  EXPECT_EQ(std::memcmp(fields.data(), blob.data(), blob.size()), 0) << "only empty new ids: nothing changed";
  // Without root webs and hidden list the failing lookup is not needed, so the result is 0. The
  // old web of empty braces and the empty new web replace nothing, while the list pair is complete
  // and is applied.
  EXPECT_EQ(client.UpdatettpFieldsProperty(u"", u"{}", kSite, kOldSite, kList, kOldList, fields, nullptr, nullptr,
                                           nullptr),
            0);
  // The old WebId stays in its lower case spelling; only the list id becomes the target's.
  const std::string expected = "<Field WebId=\"" + Lower(wstr(restoresql::WithoutBraces(kOldWeb))) + "\" List=\"{" +
                               U8(kList) + "}\"/>";
  EXPECT_EQ(Expanded(std::string(reinterpret_cast<const char*>(fields.data()), size_t(fields.size()))), expected);
}

// ---- restored list view web parts -------------------------------------------------------------

TEST_F(ListSettingsTest, RestoredListsAreAppendedInOrderWithCopiesOfTheirBlobs) {
  // The vector does not exist until the first list is added, so code that reads restoredLists has
  // to allow for null.
  EXPECT_EQ(client.restoredLists, nullptr);
  const uint8_t view[] = {'<', 'V', '/', '>'}, all[] = {1, 2}, per[] = {3};
  sqlclient::ListRecord first;
  first.webId = kWeb;
  first.webPartId = u"{WP1}";
  first.listTitle = u"Tasks";
  first.included = 1;
  // The three arrays are passed with their lengths, 4, 2 and 1 bytes, and end up as the view, the
  // all users and the per user properties in that order.
  client.AddRestoredList(first, view, all, per);
  sqlclient::ListRecord second;
  second.webPartId = u"{WP2}";
  // Empty blobs are allowed: the list is still appended and its view buffer stays empty.
  client.AddRestoredList(second, {}, {}, {});
  ASSERT_NE(client.restoredLists, nullptr);
  const auto& lists = *client.restoredLists;
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].webPartId, u"{WP1}");
  EXPECT_EQ(lists[0].listTitle, u"Tasks");
  EXPECT_EQ(lists[0].included, 1);
  ASSERT_EQ(lists[0].view.size(), 4u);
  // A different address shows that the entry owns its bytes, so the caller's arrays may go away
  // after the call.
  EXPECT_NE(lists[0].view.data(), view);
  EXPECT_EQ(std::memcmp(lists[0].view.data(), view, 4), 0);
  EXPECT_EQ(lists[0].allUsersProperties.size(), 2u);
  EXPECT_EQ(lists[0].perUserProperties.data()[0], 3);
  EXPECT_EQ(lists[1].webPartId, u"{WP2}");
  EXPECT_TRUE(lists[1].view.empty());
  // The test releases the vector itself and then clears the pointer, so that later users of the
  // client do not follow a pointer to freed memory.
  delete client.restoredLists;
  client.restoredLists = nullptr;
}

}  // namespace
