// The statements that complete a restored list item: next item id,
// attachment flag, instance id, junctions, recycle bin, column set and
// name-value pairs, through unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/status.h"
#include "itemfs/restore_context.h"
#include "records/sql_variant.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"

namespace {

using testsupport::Cell;
using testsupport::LoggedStatement;
using testsupport::OpenObject;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

// The texts are distinct, so a statement that binds two ids in the wrong order fails the parameter
// comparison instead of passing by chance. Each keeps its braces, because the tests expect an id
// to be bound exactly as it was passed in.
const wstr kSite = u"{11111111-2222-3333-4444-555555555555}";
const wstr kWeb = u"{66666666-7777-8888-9999-000000000000}";
const wstr kList = u"{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}";
const wstr kDoc = u"{12345678-1234-1234-1234-123456789ABC}";
const wstr kField = u"{0F0F0F0F-1111-2222-3333-444444444444}";
// Stands for a junction without a source list: the 2010 lookup below drops its tp_SourceListId
// condition when it gets this id.
const wstr kZeroGuid = u"{00000000-0000-0000-0000-000000000000}";

// Adds nothing to the base fixture, which supplies the client, the scripted driver and the
// statement helpers. It gives these tests a suite name and NameValuePairTest a parent.
class ListItemExtrasTest : public testsupport::RestoreSqlTest {};

// ---- next item id ----------------------------------------------------------------------

TEST_F(ListItemExtrasTest, GenerateNextIdPassesTheIdsOfItsVersionAndAnswersTheReturnValue) {
  // The procedure takes different ids by version: web and list up to 2007, the list alone on 2010,
  // site and list on 2013. The caller passes all three ids every time, and the client picks from
  // them.
  struct Case {
    Version v;
    const char16_t* text;
    std::vector<wstr> inputs;
  } cases[] = {
      {Version::k2003, u"{?=call proc_GenerateNextId(?,?)}", {kWeb, kList}},
      {Version::k2007, u"{?=call proc_GenerateNextId(?,?)}", {kWeb, kList}},
      {Version::k2010, u"{?=call proc_GenerateNextId(?)}", {kList}},
      {Version::k2013, u"{?=call proc_GenerateNextId(?,?)}", {kSite, kList}},
  };
  SqlScript script;
  // The return value is parameter 1 because its marker, the one in "?=call", comes first in the
  // statement text. The inputs therefore start at parameter 2.
  script.Statement().Match("proc_GenerateNextId").Output(1, "int", 57);
  Start(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.v));
    Rescript(script, c.v);
    EXPECT_EQ(client.GenerateNextId(kWeb, kList, kSite), 57);
    LoggedStatement s = OnlyStatement();
    EXPECT_EQ(s.text, c.text);
    // One more than the inputs, for the return value: the 2010 form has one input and two
    // parameters, the others two inputs and three parameters.
    ASSERT_EQ(s.params.size(), c.inputs.size() + 1);
    EXPECT_EQ(s.params[0].io, SQL_PARAM_OUTPUT);
    EXPECT_EQ(s.params[0].cType, SQL_C_SLONG);
    EXPECT_EQ(s.params[0].sqlType, SQL_INTEGER);
    // Input i is compared with parameter i + 1, since index 0 holds the return value checked
    // above.
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      EXPECT_EQ(s.params[i + 1].kind, "text");
      EXPECT_EQ(s.params[i + 1].value, c.inputs[i]);
    }
  }
  // The script supplies 57 and an error together. The answer must be -1, so a value left in the
  // output parameter is not taken for an id when the execution failed.
  SqlScript failing;
  failing.Statement().Match("proc_GenerateNextId").Output(1, "int", 57).Error("42000", 201, "expects parameter");
  Rescript(failing, Version::k2010);
  EXPECT_EQ(client.GenerateNextId(kWeb, kList, kSite), -1);
}

// ---- attachment flag and instance id -------------------------------------------------------

TEST_F(ListItemExtrasTest, AttachmentFlagAndInstanceIdByVersion) {
  SqlScript script;
  // The one rule answers both updates, since "update" occurs in the text of each. Which statements
  // were sent is read from the log, not from the script.
  script.Statement().Match("update").RowCount(1);
  Start(script);
  OpenObject o;
  // SetItemInstanceId gets just the file and takes list, item and instance id from its context,
  // while SetItemHasAttachment is given list and item as arguments. Both are set to the same list
  // and item 12 here.
  itemfs::SetText(o.ctx()->listId, kList);
  o.ctx()->itemId = 12;
  o.ctx()->instanceId = -3;
  for (Version v : {Version::k2003, Version::k2010}) {
    SCOPED_TRACE(int(v));
    Rescript(script, v);
    EXPECT_EQ(client.SetItemHasAttachment(kList, 12), 0);
    EXPECT_EQ(client.SetItemInstanceId(o.file()), 0);
    auto all = Executed();
    // On 2003 SetItemInstanceId still answers 0, though it sends nothing. A caller can't tell from
    // the status that the instance id was left out.
    ASSERT_EQ(all.size(), v == Version::k2003 ? 1u : 2u) << "no instance id on 2003";
    // The table name follows the version too: UserData on 2003, AllUserData on 2010. The item id
    // is written into the text as a number, and the list id alone is bound.
    EXPECT_EQ(all[0].text, v == Version::k2003
                               ? u"update UserData set tp_hasAttachment = 1 where tp_ListId = ? and tp_ID = 12"
                               : u"update AllUserData set tp_hasAttachment = 1 where tp_ListId = ? and tp_ID = 12");
    ExpectTextParams(all[0], {kList});
    // The negative instance id goes into the text with its sign. This update also demands an empty
    // tp_DeleteTransactionid, a condition the attachment update does not have.
    if (all.size() == 2) {
      EXPECT_EQ(all[1].text, u"update AllUserData set tp_instanceid = -3 where tp_listid = ? and tp_id = 12 "
                             u"and tp_DeleteTransactionid = 0x");
      ExpectTextParams(all[1], {kList});
    }
  }
  // Native error 2627 must come back as the duplicate-key status, not as a general failure.
  SqlScript failing;
  failing.Statement().Match("update").Error("23000", 2627, "duplicate");
  Rescript(failing, Version::k2007);
  EXPECT_EQ(client.SetItemHasAttachment(kList, 12), status::kSqlDuplicateKey);
}

// ---- junctions -----------------------------------------------------------------------------

TEST_F(ListItemExtrasTest, JunctionLookupFollowsVersionAndSourceList) {
  // What identifies a junction depends on the version. 2013 and 2010 start from the document id
  // and add item id and ordinal; 2007 uses directory and leaf name and leaves item id and ordinal
  // out, although the call passes 9 and 2 in each case.
  struct Case {
    Version v;
    wstr sourceList;
    // Null where the statement text is not compared. The 2010 case with an empty source list
    // checks just its parameters, which are the same two as with the zero id.
    const char16_t* text;
    std::vector<wstr> params;
  } cases[] = {
      {Version::k2013, kWeb,
       u"select count(*) from AllUserDataJunctions where tp_DocId = ? and tp_SourceListId = ? and tp_FieldId = ? "
       u"and tp_UIVersion = 1024 and tp_Id = 9 and tp_Ordinal = 2 and tp_DeleteTransactionId = 0x",
       {kDoc, kWeb, kField}},
      {Version::k2010, kZeroGuid,
       u"select count(*) from AllUserDataJunctions where tp_DocId = ? and tp_FieldId = ? "
       u"and tp_UIVersion = 1024 and tp_Id = 9 and tp_Ordinal = 2 and tp_DeleteTransactionId = 0x",
       {kDoc, kField}},
      {Version::k2010, u"", nullptr, {kDoc, kField}},
      {Version::k2007, kWeb,
       u"select count(*) from AllUserDataJunctions where tp_DirName = ? and tp_Leafname = ? and tp_FieldId = ? "
       u"and tp_UIVersion = 1024 and tp_DeleteTransactionId = 0x",
       {u"sites/a/Lists/L", u"9_.000", kField}},
  };
  // The rule order matters. The first rule applies only when parameter 1 is the document id and
  // counts 0; the second takes what is left and counts 1. The 2007 statement binds the directory
  // name first, so it alone reaches the second rule and reports a junction.
  SqlScript script;
  script.Statement().Match("AllUserDataJunctions").Param(1, kDoc).Result({"n:int"}).Row({0});
  script.Statement().Match("AllUserDataJunctions").Result({"n:int"}).Row({1});
  Start(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(text::ToUtf8(c.sourceList) + " " + std::to_string(int(c.v)));
    Rescript(script, c.v);
    const bool found = client.JunctionExists(u"sites/a/Lists/L", u"9_.000", kField, 1024, 9, kDoc, c.sourceList, 2);
    EXPECT_EQ(found, c.v == Version::k2007) << "the 2007 rule counts 1, the others 0";
    LoggedStatement s = OnlyStatement();
    if (c.text) {
      EXPECT_EQ(s.text, c.text);
    }
    ExpectTextParams(s, c.params);
  }
  // Without a field id the lookup answers false and the insert answers an error status, both
  // before a statement handle is allocated. The empty allocation log covers the two calls
  // together.
  Rescript(script, Version::k2013);
  EXPECT_FALSE(client.JunctionExists(u"d", u"l", u"", 512, 1, kDoc, kWeb, 0));
  EXPECT_EQ(client.InsertJunction(kSite, u"d", u"l", u"", 1, 0, 1, 512, 1, 512, kDoc), status::kSqlDiagUnreadable);
  EXPECT_TRUE(odbc.Events("alloc").empty()) << "no statement without a field id";
  // A failed lookup answers false, the same as a count of 0. Callers of JunctionExists can't tell
  // a missing junction from a query that did not run.
  SqlScript failing;
  failing.Statement().Match("AllUserDataJunctions").Error("42S02", 208, "Invalid object name");
  Rescript(failing, Version::k2013);
  EXPECT_FALSE(client.JunctionExists(u"d", u"l", kField, 512, 1, kDoc, kWeb, 0));
}

// The flag is reduced to its lowest bit and not to zero or nonzero: 3 is written as 1, but 2 is
// written as 0.
TEST_F(ListItemExtrasTest, InsertJunctionWritesTheLowestBitOfTheCurrentVersionFlag) {
  SqlScript script;
  script.Statement().Match("proc_InsertJunction").RowCount(1);
  Start(script);
  for (int isCurrent : {3, 2}) {
    SCOPED_TRACE(isCurrent);
    Rescript(script, Version::k2010);
    // The document id is passed but does not appear in the statement: four texts are bound and the
    // six numbers are written as literals, with the reduced flag between the two 1536 values.
    EXPECT_EQ(client.InsertJunction(kSite, u"sites/a/Lists/L", u"9_.000", kField, 9, 2, 1, 1536, isCurrent, 1536, kDoc),
              0);
    LoggedStatement s = OnlyStatement();
    EXPECT_EQ(s.text, isCurrent == 3 ? u"exec proc_InsertJunction ?, ?, ?, ?, 9, 2, 1, 1536, 1, 1536"
                                     : u"exec proc_InsertJunction ?, ?, ?, ?, 9, 2, 1, 1536, 0, 1536");
    ExpectTextParams(s, {kSite, u"sites/a/Lists/L", u"9_.000", kField});
  }
}

// ---- recycle bin and column set --------------------------------------------------------------

TEST_F(ListItemExtrasTest, RecycleBinCountAndColumnSetSizes) {
  // The answer is whether the count is above zero, not the count itself, so the 2 rows reported
  // here give true. The item id 9 is a literal, directory and list are bound.
  SqlScript script;
  script.Statement().Match("from RecycleBin").Result({"n:int"}).Row({2});
  script.Statement().Match("tp_ColumnSet").RowCount(1);
  Start(script);
  EXPECT_TRUE(client.CountRecycleBinItem(u"sites/a/Lists/L", kList, 9));
  LoggedStatement bin = OnlyStatement();
  EXPECT_EQ(bin.text, u"select count(*) from RecycleBin where Dirname = ? and ListId = ? and ListItemId = 9");
  ExpectTextParams(bin, {u"sites/a/Lists/L", kList});

  // 4000 characters is the last length bound as SQL_WCHAR and 4001 the first bound as
  // SQL_WLONGVARCHAR. Length 0 is a case of its own, with no update at all.
  for (size_t chars : {size_t(4000), size_t(4001), size_t(0)}) {
    SCOPED_TRACE(chars);
    Rescript(script, Version::k2010);
    const wstr set(chars, u'x');
    EXPECT_EQ(client.UpdateColumnSet(kSite, kList, kDoc, set), 0);
    // An empty set answers 0 like a successful update and leaves the stored column set as it was.
    // It can't be used to clear the column.
    if (chars == 0) {
      EXPECT_TRUE(Executed().empty());
      EXPECT_EQ(odbc.Events("alloc").size(), 1u) << "the statement is allocated, then freed unused";
      continue;
    }
    LoggedStatement s = OnlyStatement();
    EXPECT_EQ(s.text, u"update AllUserData set tp_ColumnSet = ? where tp_SiteId = ? and tp_ListId = ? and tp_DocID = ? "
                      u"and tp_DeleteTransactionId = 0x and tp_IsCurrentVersion = 1");
    ASSERT_EQ(s.params.size(), 4u);
    EXPECT_EQ(s.params[0].sqlType, chars == 4000 ? SQL_WCHAR : SQL_WLONGVARCHAR);
    // The size is given in characters here, 4000 for 8000 bytes. The name-value pairs further down
    // give theirs in bytes.
    EXPECT_EQ(s.params[0].columnSize, (long long)chars);
    EXPECT_EQ(s.params[0].value, set);
    // The set comes first because its marker stands in the set clause, ahead of the three markers
    // of the condition.
    EXPECT_EQ(ParamValues(s), (std::vector<wstr>{set, kSite, kList, kDoc}));
  }
  EXPECT_TRUE(Logged("Updated tp_ColumnSet for DocId {12345678-1234-1234-1234-123456789ABC}"));
  SqlScript failing;
  // Native error 0 has no status of its own and comes back as kSqlDiagUnreadable. Each rule
  // matches one of the two calls below, so both failures run from one script.
  failing.Statement().Match("tp_ColumnSet").Error("42000", 0, "failed");
  failing.Statement().Match("RecycleBin").Error("42000", 0, "failed");
  Rescript(failing, Version::k2010);
  EXPECT_EQ(client.UpdateColumnSet(kSite, kList, kDoc, u"<x/>"), status::kSqlDiagUnreadable);
  EXPECT_TRUE(Logged("Error Updating tp_ColumnSet for DocId {12345678-1234-1234-1234-123456789ABC}"));
  EXPECT_FALSE(client.CountRecycleBinItem(u"d", kList, 9));
}

// ---- name-value pairs ----------------------------------------------------------------------

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  // Takes ints so that characters and numbers can be mixed in a list without a cast. Each is cut
  // to its low 8 bits.
  std::vector<uint8_t> out;
  for (int x : b) out.push_back(uint8_t(x));
  return out;
}
// Builds a stored sql_variant: the type byte, a byte 1, the properties of the type, then the value
// as it lies in memory. The stored form is little-endian, so this copy is right on a little-endian
// host. An int -2 of 16 bits under type 52 becomes 34 01 FE FF.
template <typename T>
std::vector<uint8_t> Stored(uint8_t base, std::vector<uint8_t> properties, T value) {
  std::vector<uint8_t> out{base, 1};
  out.insert(out.end(), properties.begin(), properties.end());
  const auto* p = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), p, p + sizeof value);
  return out;
}
// The same layout for values that are already bytes, such as texts and ids, where the length comes
// from the vector and not from a C++ type.
std::vector<uint8_t> StoredBytes(uint8_t base, std::vector<uint8_t> properties, std::vector<uint8_t> value) {
  std::vector<uint8_t> out{base, 1};
  out.insert(out.end(), properties.begin(), properties.end());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
// decimal and numeric: precision, scale; sign byte 1, then the magnitude.
std::vector<uint8_t> StoredDecimal(uint8_t base, int precision, int scale, uint32_t magnitude) {
  // The value part is 5 bytes. A magnitude of 1234 is 0x04D2 and gives 01 D2 04 00 00. The sign
  // byte is fixed at 1, so this helper can't build a negative number.
  std::vector<uint8_t> v{1};
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(magnitude >> (8 * i)));
  return StoredBytes(base, Bytes({precision, scale}), v);
}

// The markers are site, web, list and field; 7 and 3 are numbers passed to the call and written as
// literals. What follows the prefix is the value, either a literal or a fifth marker.
constexpr const char16_t* kPairPrefix = u"exec proc_UpdateItemInNameValuePair ?, ?, ?, 7, 3, ?, ";

// Starts each test with a script that accepts the procedure and with an open file whose context
// the tests can change between calls.
class NameValuePairTest : public ListItemExtrasTest {
 protected:
  // The base must be set up first, since Start works with what the base fixture prepares.
  void SetUp() override {
    ListItemExtrasTest::SetUp();
    SqlScript script;
    script.Statement().Match("proc_UpdateItemInNameValuePair").RowCount(1);
    Start(script);
  }
  // Sends one value; the statements the driver recorded.
  std::vector<LoggedStatement> Send(const std::vector<uint8_t>& stored, uint32_t marker = 0) {
    // Clearing the log first makes the returned statements those of this one call, so a case that
    // sends nothing yields an empty vector instead of the statement of the case before it.
    odbc.ClearLog();
    // Set on every call, including to 0, because the file is shared by all cases of a test and
    // would otherwise keep the marker of an earlier one.
    o.ctx()->webTemplateMarker = marker;
    // An empty vector is passed as a null pointer with length 0, which is how a missing value is
    // given. The expected status is 0 also for values the client leaves out, so such a skip is
    // visible only in the log.
    EXPECT_EQ(client.UpdateItemInNameValuePair(o.file(), kSite, kWeb, kList, 7, 3, kField,
                                               stored.empty() ? nullptr : stored.data(), int32_t(stored.size())),
              0);
    return Executed();
  }
  OpenObject o;
};

TEST_F(NameValuePairTest, NumbersNullAndTheItemIdMarkerAreLiterals) {
  struct Case {
    const char* name;
    // Money types are stored in ten-thousandths: 123456 is 12.3456 and is written 12.345600, and
    // -15000 is written -1.500000. A decimal goes through the six-digit form too, while
    // numeric(5,2) keeps its own scale and gives 3.14. The bigint is 2^53 + 1, which a double
    // can't hold, so a detour through floating point would change its last digit.
    std::vector<uint8_t> stored;
    // With marker 2764 the stored 5 is replaced by the item id 7 and @SelectFromUserData becomes
    // 0. The marker works only on a value that is there: with none, nothing is sent, while without
    // the marker a missing value is sent as NULL.
    uint32_t marker;
    const char16_t* literal;  // null: nothing is sent
    // The expected @SelectFromUserData. It is not looked at in cases without a literal.
    int select;
  } cases[] = {
      {"int", Stored<int32_t>(56, {}, -70000), 0, u"-70000", 1},
      {"tinyint 255", Stored<uint8_t>(48, {}, 255), 0, u"255", 1},
      {"smallint", Stored<int16_t>(52, {}, -2), 0, u"-2", 1},
      {"bit", Stored<uint8_t>(104, {}, 1), 0, u"1", 1},
      {"bigint", Stored<int64_t>(127, {}, 9007199254740993LL), 0, u"9007199254740993", 1},
      {"float", Stored<double>(62, {}, 2.5), 0, u"2.500000", 1},
      {"real", Stored<float>(59, {}, -0.25f), 0, u"-0.250000", 1},
      {"money", Stored<int64_t>(60, {}, 123456), 0, u"12.345600", 1},
      {"smallmoney", Stored<int32_t>(122, {}, -15000), 0, u"-1.500000", 1},
      {"decimal(10,2)", StoredDecimal(106, 10, 2, 1234), 0, u"12.340000", 1},
      {"numeric(5,2) 3.14", StoredDecimal(108, 5, 2, 314), 0, u"3.14", 1},
      {"none", {}, 0, u"NULL", 1},
      {"2764 marker", Stored<int32_t>(56, {}, 5), 2764, u"7", 0},
      {"2764 marker without value", {}, 2764, nullptr, 0},
      {"unknown type", Stored<int32_t>(40, {}, 1), 0, nullptr, 0},
      {"shorter than its header", Bytes({231, 1, 8}), 0, nullptr, 0},
      {"int of the wrong size", Stored<int16_t>(56, {}, 1), 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto all = Send(c.stored, c.marker);
    // Three stored values are dropped without an error: a type the client doesn't handle, a text
    // of 3 bytes whose header alone takes 8, and an int with 2 value bytes where 4 are needed.
    if (!c.literal) {
      EXPECT_TRUE(all.empty());
      continue;
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].text, wstr(kPairPrefix) + c.literal + u", @SelectFromUserData = " +
                               (c.select ? u"1" : u"0") + u", @InsertIfUpdateFails = 1");
    // Four parameters and no fifth: the literal is part of the text and is not bound as well.
    ExpectTextParams(all[0], {kSite, kWeb, kList, kField});
  }
}

TEST_F(NameValuePairTest, TextsDatesAndBytesAreBoundParameters) {
  // Holds a character outside ASCII and double quotes. As a bound value it must arrive unchanged,
  // with no quoting added. Its 7 characters make 14 bytes.
  const wstr nvarchar = u"Zo\u00EB \"x\"";
  std::vector<uint8_t> wide(reinterpret_cast<const uint8_t*>(nvarchar.data()),
                            reinterpret_cast<const uint8_t*>(nvarchar.data()) + nvarchar.size() * 2);
  // 2024-02-29 12:00:01: days since 1900-01-01, 1/300-second ticks.
  const uint32_t days = 45349, ticks = (12 * 3600 + 1) * 300;
  std::vector<uint8_t> date;
  // The time comes before the date in a stored datetime, each as four little-endian bytes. In the
  // other order the ticks would be read as days.
  for (uint32_t v : {ticks, days}) {
    for (int i = 0; i < 4; ++i) date.push_back(uint8_t(v >> (8 * i)));
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    int cType, sqlType;
    // For texts this is the byte count of the wide form: 14 for the nvarchar, 4 for the two-byte
    // char value once it is widened, 72 for the 36 characters of the id. For varbinary it is the 3
    // stored bytes, the trailing zero byte included.
    long long columnSize;
    wstr value;
  } cases[] = {
      {"nvarchar", StoredBytes(231, Bytes({40, 0, 9, 4, 208, 0}), wide), SQL_C_WCHAR, -150,
       (long long)wide.size(), nvarchar},
      {"char", StoredBytes(175, Bytes({8, 0, 9, 4, 208, 0}), Bytes({'a', 'b'})), SQL_C_WCHAR, -150, 4, u"ab"},
      {"uniqueidentifier", StoredBytes(36, {}, Bytes({1, 0, 0, 0, 2, 0, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11})),
       SQL_C_WCHAR, -150, 72, u"00000001-0002-0003-0405-060708090A0B"},
      // Bound as SQL_C_TIMESTAMP to SQL_TIMESTAMP; the driver manager hands
      // them on in their ODBC 3 names.
      {"datetime", StoredBytes(61, {}, date), SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 22, u""},
      {"varbinary", StoredBytes(165, Bytes({16, 0}), Bytes({0xDE, 0xAD, 0x00})), SQL_C_BINARY, SQL_BINARY, 3,
       u"0xDEAD00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto all = Send(c.stored);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].text, wstr(kPairPrefix) + u"?, @SelectFromUserData = 1, @InsertIfUpdateFails = 1");
    ASSERT_EQ(all[0].params.size(), 5u);
    // The value is the fifth marker, after site, web, list and field.
    const auto& p = all[0].params[4];
    EXPECT_EQ(p.cType, c.cType);
    EXPECT_EQ(p.sqlType, c.sqlType);
    EXPECT_EQ(p.columnSize, c.columnSize);
    // Only the first 19 characters, down to the seconds, are compared, which leaves the fraction
    // and its formatting open. The empty expected value of the datetime case is not used.
    if (c.cType == SQL_C_TYPE_TIMESTAMP) {
      EXPECT_EQ(text::ToUtf8(p.value).substr(0, 19), "2024-02-29 12:00:01");
    } else {
      EXPECT_EQ(p.value, c.value);
    }
  }
}

TEST_F(NameValuePairTest, AFloatIsSentInTheCLocale) {
  // A guard, because a failed ASSERT returns from the test at once and the comma locale would then
  // stay set for the tests that follow.
  struct LocaleGuard {
    ~LocaleGuard() { std::setlocale(LC_NUMERIC, "C"); }
  } guard;
  // This locale writes 1,500000. In a list of procedure arguments that comma would split the value
  // into two arguments.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  auto all = Send(Stored<double>(62, {}, 1.5));
  ASSERT_EQ(all.size(), 1u);
  // The search includes the separators on both sides, so it matches the complete argument and not
  // just part of a longer number.
  EXPECT_NE(all[0].text.find(u", 1.500000, @SelectFromUserData"), wstr::npos) << text::ToUtf8(all[0].text);
}

TEST_F(NameValuePairTest, AFailedExecutionAnswersItsStatus) {
  // Calls the client directly, since Send expects status 0. The value itself is a plain int that
  // is accepted elsewhere, so the status comes from the execution.
  SqlScript failing;
  failing.Statement().Match("proc_UpdateItemInNameValuePair").Error("23000", 2627, "duplicate");
  Rescript(failing, Version::k2013);
  const auto stored = Stored<int32_t>(56, {}, 1);
  EXPECT_EQ(client.UpdateItemInNameValuePair(o.file(), kSite, kWeb, kList, 7, 3, kField, stored.data(),
                                             int32_t(stored.size())),
            status::kSqlDuplicateKey);
}

// Needs no driver or fixture, because the decoder is called on the class and works on the buffer
// alone. Two types of the same shape may report different value types: numeric(5,2) gives 2,
// decimal(10,2) gives 8.
TEST(SqlVariantDecode, ReportsThePairValueTypesAndTakesTheHeaderOff) {
  struct Case {
    std::vector<uint8_t> stored;
    int16_t valueType, scale;
    // What is left after the header: the nvarchar has 12 stored bytes, 8 of them header, so 4
    // remain. The numbers with precision and scale have a 4-byte header and keep 5 bytes, sign
    // byte included.
    int32_t length;
  } cases[] = {
      {StoredBytes(231, Bytes({4, 0, 9, 4, 208, 0}), Bytes({'a', 0, 'b', 0})), -8, 0, 4},
      {StoredBytes(167, Bytes({4, 0, 9, 4, 208, 0}), Bytes({'a', 'b'})), -2, 0, 2},
      {Stored<int32_t>(56, {}, 5), 2, 0, 4},
      {StoredDecimal(108, 5, 2, 314), 2, 2, 5},
      {StoredDecimal(106, 10, 2, 314), 8, 2, 5},
      {Stored<int64_t>(127, {}, 5), 8, 0, 8},
      {Stored<uint8_t>(104, {}, 1), -7, 0, 1},
      {Stored<double>(61, {}, 0), 11, 0, 8},
      {Stored<int32_t>(40, {}, 5), 99, 0, 4},  // no kind: the caller's value type stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.stored[0]));
    // A copy, because decoding changes the buffer in place and the stored form is still needed for
    // the comparison.
    std::vector<uint8_t> v = c.stored;
    // The starting values are ones the decoder would not report, so an output it fails to set is
    // noticed: scale must change from -1 even for types without one. Only the last case expects
    // its 99 back.
    int16_t valueType = 99, baseType = 0, scale = -1;
    // Length goes in as the whole stored size and comes out as the size of the value.
    int32_t length = int32_t(v.size());
    sqlclient::ODBCClient::DecodeSqlVariantValue(v.data(), &valueType, &baseType, &scale, &length);
    EXPECT_EQ(valueType, c.valueType);
    EXPECT_EQ(baseType, c.stored[0]);
    EXPECT_EQ(scale, c.scale);
    EXPECT_EQ(length, c.length);
    // The value is the tail of the stored bytes, so the front of the buffer must now equal the
    // last `length` bytes of the original.
    EXPECT_TRUE(std::equal(v.begin(), v.begin() + length, c.stored.end() - length)) << "the value moved to the start";
    // The space freed by the move is zeroed. For the 12-byte nvarchar, bytes 4 to 11 are 0
    // afterwards, so no remains of the old value follow the new one.
    EXPECT_TRUE(std::all_of(v.begin() + length, v.end(), [](uint8_t b) { return b == 0; }));
  }
}

}  // namespace
