// The fix-ups of stored identifiers after a restore: lookup columns of the
// restored webs' lists, the content type of a restored item, and dashboard
// items, through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/zlib_blob.h"
#include "support/field_blobs.h"
#include "support/restore_sql.h"

namespace {

using testsupport::Cell;
using testsupport::LoggedStatement;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

const wstr kList = u"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
const wstr kSite = u"11111111-2222-3333-4444-555555555555";

std::vector<uint8_t> Blob(const std::string& utf8, const char* version = "01") {
  return testsupport::FieldBlob(utf8, version);
}
std::string Expanded(const std::string& blob) { return testsupport::ExpandedFieldBlob(blob); }

// A varbinary value as the script writes it.
Cell Binary(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "0x";
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return Cell::Bare(s);
}

class ViewFieldsTest : public testsupport::RestoreSqlTest {
 protected:
  void TearDown() override {
    delete client.restoredLists;
    client.restoredLists = nullptr;
    delete client.listFieldTexts;
    client.listFieldTexts = nullptr;
    RestoreSqlTest::TearDown();
  }
};

// ---- the content type of a restored item ----------------------------------------------------

TEST_F(ViewFieldsTest, FixUpViewFieldsMapsTheItemsContentTypeOntoTheLists) {
  const std::string hex32 = "ABCDEF123456789ABCDEF123456789AB";  // 32 digits without "00"
  struct Case {
    const char* name;
    std::string xml;
    std::vector<const char*> usage;  // ContentTypeUsage rows, in order
    wstr item;
    int32_t status;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"an id of 32 characters or fewer is used whole",
       "<ContentTypeRef ID=\"0x0100ABCD00AA\"/>", {"0100ABCD00AA"}, u"0x0100ABCD", 0,
       {0x01, 0x00, 0xAB, 0xCD, 0x00, 0xAA}},
      {"a parent id, 00 and 32 digits gives the parent's prefix",
       "<ContentTypeRef ID=\"0x010100EE\"/>", {"010100EE"}, text::FromUtf8("0x010100" + hex32), 0,
       {0x01, 0x01, 0x00, 0xEE}},
      {"a row with the prefix that the XML does not hold is passed over",
       "<ContentTypeRef ID=\"0x0100ABCD00BB\"/>", {"0100ABCD00AA", "0100ABCD00BB"}, u"0x0100ABCD", 0,
       {0x01, 0x00, 0xAB, 0xCD, 0x00, 0xBB}},
      {"a second pass loses the x: the longest list content type chooses the reference",
       "<ContentType ID=\"0x01\"/><ContentType ID=\"0x0101\"/><ContentTypeRef ID=\"0x01FF\"/>"
       "<ContentTypeRef ID=\"0x0101AB\"/>",
       {"0101AB"}, text::FromUtf8("0x010100" + hex32 + "00" + hex32), 0, {0x01, 0x01, 0xAB}},
      {"no usage row qualifies", "<ContentType ID=\"0x0105\"/><ContentTypeRef ID=\"0x0105CC\"/>", {"0200"},
       u"0x010500", 0, {0x01, 0x05, 0xCC}},
      {"no reference", "<ContentType ID=\"0x0101\"/>", {}, u"0x0101", int32_t(status::kSqlDiagUnreadable), {}},
      {"nothing maps", "<ContentTypeRef ID=\"0x0120\"/>", {}, u"0x0101", int32_t(status::kSqlDiagUnreadable), {}},
  };
  Start(SqlScript(), Version::k2013);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlScript script;
    script.Statement().Match("select tp_ContentTypes from AllLists").Param(1, kList).Result({"ct:varbinary"}).Row(
        {Binary(Blob(c.xml))});
    auto& usage = script.Statement().Match("from ContentTypeUsage where ListId = ?").Param(1, kList).Result(
        {"ContentTypeId:nvarchar"});
    for (const char* row : c.usage) usage.Row({row});
    Rescript(script, Version::k2013);
    uint8_t buffer[32] = {};
    uint32_t count = 0;
    EXPECT_EQ(client.FixUpViewFields(kList, buffer, sizeof buffer, &count, c.item), c.status);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + count), c.bytes);
  }
}

TEST_F(ViewFieldsTest, FixUpViewFieldsLeavesTheItemAloneWithoutUsableContentTypes) {
  std::vector<uint8_t> mismatch = Blob("<ContentTypeRef ID=\"0x0101\"/>");
  mismatch[fieldblob::kOffPayloadSize] += 1;
  struct Case {
    const char* name;
    Version v;
    Cell value;
    uint32_t count;  // the count afterwards; the buffer stays zero
  } cases[] = {
      {"no 0xA8 0xA9 header", Version::k2013, Binary({'<', 'C', '/', '>'}), 7},
      {"a header length that does not match", Version::k2010, Binary(mismatch), 7},
      {"NULL", Version::k2013, nullptr, 7},
      {"an empty text on 2007", Version::k2007, u"", 0},
  };
  Start(SqlScript());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlScript script;
    script.Statement().Match("select tp_ContentTypes").Result(
        {c.v == Version::k2007 ? "ct:nvarchar" : "ct:varbinary"}).Row({c.value});
    Rescript(script, c.v);
    uint8_t buffer[8] = {};
    uint32_t count = 7;
    EXPECT_EQ(client.FixUpViewFields(kList, buffer, sizeof buffer, &count, u"0x0101"), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(Executed().size(), 1u) << "no mapping was tried";
  }
}

// ---- lookup columns ---------------------------------------------------------------------------

TEST_F(ViewFieldsTest, TheChangedListsOfEveryRestoredWebAreWrittenAndTheOthersNot) {
  const wstr web1 = u"1E1E1E1E-0000-0000-0000-000000000001", web2 = u"2E2E2E2E-0000-0000-0000-000000000002";
  const std::string old1 = "0A0A0A0A-1111-1111-1111-111111111111", new1 = "9B9B9B9B-1111-1111-1111-111111111111";
  const std::string old2 = "0C0C0C0C-2222-2222-2222-222222222222", new2 = "9D9D9D9D-2222-2222-2222-222222222222";
  auto lookup = [](const std::string& id) { return "<Field Type=\"Lookup\" List=\"{" + id + "}\"/>"; };
  auto lower = [](std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  SqlScript script;
  script.Statement().Match("from AllDocs").Result({"Id:nvarchar", "Level:int"}).Row({"{PAGE}", 1});
  script.Statement().Match("from Lists where tp_WebId = ? and tp_Title = ?").Param(2, u"Tasks").Result(
      {"tp_ID:nvarchar"}).Row({text::FromUtf8(new1)});
  script.Statement().Match("from Lists where tp_WebId = ? and tp_Title = ?").Param(2, u"Issues").Result(
      {"tp_ID:nvarchar"}).Row({text::FromUtf8(new2)});
  script.Statement().Match("from Lists where tp_WebId = ? and tp_Title = ?").Result({"tp_ID:nvarchar"});
  script.Statement().Match("select tp_ID, tp_Fields from AllLists where tp_WebId = ?").Param(1, web1).Result(
      {"tp_ID:nvarchar", "tp_Fields:varbinary"})
      .Row({u"L1", Binary(Blob(lookup(lower(old1))))})
      .Row({u"L2", Binary(Blob(lookup("00000000-3333-3333-3333-333333333333")))})
      .Row({u"L4", Binary(Blob("<Field Name=\"NoLookup\" Ref=\"" + old1 + "\"/>"))});
  script.Statement().Match("select tp_ID, tp_Fields from AllLists where tp_WebId = ?").Param(1, web2).Result(
      {"tp_ID:nvarchar", "tp_Fields:varbinary"})
      .Row({u"L3", Binary(Blob(lookup(old2) + lookup(old1)))});
  script.Statement().Match("update AllLists set tp_Fields = ? where tp_Id = ?").RowCount(1);
  Start(script, Version::k2013);

  client.restoredLists = new std::vector<sqlclient::ListRecord>(3);
  auto& lists = *client.restoredLists;
  lists[0].webId = web1;
  lists[0].listTitle = u"Tasks";
  lists[0].sourceListId = u"{" + text::FromUtf8(old1) + u"}";
  lists[1].webId = web2;
  lists[1].listTitle = u"Issues";
  lists[1].sourceListId = text::FromUtf8(old2);
  lists[2].webId = text::ToLower(web1);  // the same web again: its lists are fixed once
  lists[2].listTitle = u"Missing";
  lists[2].sourceListId = u"{0E0E0E0E-4444-4444-4444-444444444444}";
  client.FixUpAllViewFields();

  std::vector<LoggedStatement> updates;
  for (const LoggedStatement& s : Executed()) {
    if (s.text.find(u"update AllLists") != wstr::npos) updates.push_back(s);
  }
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].params[1].value, u"L1");
  EXPECT_EQ(updates[1].params[1].value, u"L3");
  EXPECT_EQ(updates[0].params[0].sqlType, SQL_LONGVARBINARY);
  auto chunks = odbc.Chunks();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(Expanded(chunks[0]), lookup(new1));
  EXPECT_EQ(Expanded(chunks[1]), lookup(new2) + lookup(new1));
  EXPECT_EQ(client.listFieldTexts, nullptr);
  size_t listReads = 0;
  for (const LoggedStatement& s : Executed()) {
    if (s.text.find(u"tp_Title = ?") != wstr::npos) ++listReads;
  }
  EXPECT_EQ(listReads, 3u) << "one lookup per record";
}

TEST_F(ViewFieldsTest, OnOlderTargetsTheFieldTextIsWideWithItsTerminator) {
  // Longer than a part of a long value read (64 KiB).
  const wstr description(40000, u'd');
  const wstr before = u"<Field Description=\"" + description + u"\" List=\"{0a0a0a0a-1111-1111-1111-111111111111}\"/>";
  const wstr after = u"<Field Description=\"" + description + u"\" List=\"{9B9B9B9B-1111-1111-1111-111111111111}\"/>";
  SqlScript script;
  script.Statement().Match("from Docs").Result({"Id:nvarchar"});
  script.Statement().Match("from Lists where tp_WebId = ? and tp_Title = ?").Result({"tp_ID:nvarchar"}).Row(
      {u"9B9B9B9B-1111-1111-1111-111111111111"});
  script.Statement().Match("select tp_ID, tp_Fields from Lists where tp_WebId = ?").Result(
      {"tp_ID:nvarchar", "tp_Fields:nvarchar"}).Row({u"L1", before});
  script.Statement().Match("update Lists set tp_Fields = ? where tp_Id = ?").RowCount(1);
  Start(script, Version::k2003);
  client.restoredLists = new std::vector<sqlclient::ListRecord>(1);
  (*client.restoredLists)[0].webId = u"W";
  (*client.restoredLists)[0].listTitle = u"Tasks";
  (*client.restoredLists)[0].sourceListId = u"{0A0A0A0A-1111-1111-1111-111111111111}";
  client.FixUpAllViewFields();
  auto chunks = odbc.Chunks();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], std::string(reinterpret_cast<const char*>(after.c_str()), (after.size() + 1) * 2));
  const LoggedStatement update = Executed().back();
  EXPECT_EQ(update.params[0].cType, SQL_C_WCHAR);
  EXPECT_EQ(update.params[0].sqlType, SQL_WLONGVARCHAR);
}

// ---- dashboards ---------------------------------------------------------------------------------

TEST_F(ViewFieldsTest, DashboardItemsAreThoseWhoseContentTypeBeginsWithTheDashboards) {
  SqlScript script;
  script.Statement().Match("@contentType").Result({"id:varchar"}).Row({"0101AB"});
  script.Statement()
      .Match("from AllUserData where tp_SiteId = ? and tp_ListId = ? and tp_DeleteTransactionId = 0x")
      .Param(1, kSite)
      .Param(2, kList)
      .Result({"tp_GUID:nvarchar", "tp_DocId:nvarchar", "tp_ColumnSet:nvarchar", "tp_ContentTypeId:nvarchar"})
      .Row({u"{G1}", u"{D1}", u"<set1/>", u"0101AB"})
      .Row({u"{G2}", u"{D2}", u"<set2/>", u"0101"})
      .Row({u"{G3}", u"{D3}", nullptr, u"0101AB00CC"});
  Start(script);
  std::vector<sqlclient::SixStringRecord> items;
  EXPECT_EQ(client.GetDashboardItems(items, kSite, kList), 0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].s4, u"{G1}");
  EXPECT_EQ(items[0].s5, u"{D1}");
  EXPECT_EQ(items[0].s6, u"<set1/>");
  EXPECT_TRUE(items[0].s1.empty());
  EXPECT_EQ(items[1].s4, u"{G3}");
  EXPECT_TRUE(items[1].s6.empty());

  SqlScript none;
  none.Statement().Match("@contentType").Result({"id:varchar"}).Row({nullptr});
  Rescript(none, Version::k2010);
  items.clear();
  EXPECT_EQ(client.GetDashboardItems(items, kSite, kList), 0);
  EXPECT_TRUE(items.empty());
  EXPECT_EQ(Executed().size(), 1u);
}

}  // namespace
