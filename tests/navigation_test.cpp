// The navigation of restored webs rebuilt in the target: clear, create and
// allocate before the first node, the nodes added parents first in their
// rank order, cycles ended, document nodes by id or by URL, through
// unixODBC and the scripted driver.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"

namespace {

using sqlclient::ListRecord;
using sqlclient::NavNodeRecord;
using testsupport::LoggedStatement;
using testsupport::SqlScript;
using Version = testsupport::SpsVersion;

const wstr kSite = u"11111111-2222-3333-4444-555555555555";
const wstr kWeb = u"66666666-7777-8888-9999-000000000000";
// Differs from kWeb in its last character alone, so only a comparison of the whole id tells the
// two webs apart.
const wstr kOtherWeb = u"66666666-7777-8888-9999-00000000000F";

// Tests fill the client's stores directly through Node, run the client against a scripted driver
// and then read the log of executed statements. Start comes before Node, since the stores belong
// to the client that the test is about to run.
class NavigationTest : public testsupport::RestoreSqlTest {
 protected:
  // restoredLists is a raw pointer that a test may fill with new, so it is freed here and set to
  // null before the base tears down, leaving no dangling pointer behind. Deleting null is harmless
  // for the tests that never set it.
  void TearDown() override {
    delete client.restoredLists;
    client.restoredLists = nullptr;
    RestoreSqlTest::TearDown();
  }
  // The site id and web id joined by a newline. Both stores use this same text, which is how a web
  // finds its nodes.
  static wstr Key(const wstr& web) { return kSite + u"\n" + web; }
  // A node of the web, stored as the web restore stores it.
  void Node(int32_t eid, int32_t parent, int32_t rank, int32_t type = 1, const wstr& docId = u"",
            const wstr& web = kWeb, const wstr& name = u"") {
    NavNodeRecord n;
    n.siteId = kSite;
    n.webId = web;
    n.elementId = eid;
    n.parentElementId = parent;
    n.elementType = type;
    n.url = u"/sites/a/node" + text::FromUtf8(std::to_string(eid));
    n.documentId = docId;
    n.name = name.empty() ? u"node" + text::FromUtf8(std::to_string(eid)) : name;
    n.nameResource = u"res";
    n.nonNavPage = 0;
    n.sequence = 1;
    n.childRank = rank;
    const wstr key = Key(web);
    // A web is listed once, however many nodes it gets; the nodes themselves are all stored under
    // that one key.
    if (std::find(client.restoredWebKeys.begin(), client.restoredWebKeys.end(), key) == client.restoredWebKeys.end())
      client.restoredWebKeys.push_back(key);
    client.restoredNavNodes.emplace(key, n);
  }
  // Scripts one row holding eidBlock for the allocation and a row count of 1 for the other
  // procedures. With 0 the allocation still returns its column but no row, which is the case where
  // the caller's default base has to survive.
  static SqlScript Answers(int eidBlock = 3000) {
    SqlScript s;
    auto& alloc = s.Statement().Match("proc_NavStructAllocateEidBlockWebId").Result({"out:int"});
    if (eidBlock) alloc.Row({eidBlock});
    s.Statement().Match("exec proc_").RowCount(1);
    return s;
  }
  // The Eids of the added nodes, in order.
  std::vector<int> AddedEids() const {
    std::vector<int> out;
    // The space after @Eid keeps @EidBase and @EidPrevSib from matching. The Eid is read from the
    // statement text, not from the bound parameters; an add without it would be missing from the
    // list.
    static const std::regex eid("@Eid = (-?[0-9]+)");
    for (const auto& s : Adds()) {
      const std::string t = text::ToUtf8(s.text);
      std::smatch m;
      if (std::regex_search(t, m, eid)) out.push_back(std::stoi(m[1]));
    }
    return out;
  }
  // The name is also the beginning of the ByDocId and ByUrl procedures, and the document node
  // tests rely on those being returned too.
  std::vector<LoggedStatement> Adds() const { return Calls("proc_NavStructAddNewNode"); }
};

TEST_F(NavigationTest, ChildrenInDescendingRankDuplicatesEidZeroAndEqualRanks) {
  Start(Answers(), Version::k2010);
  Node(0, -1, 0);  // never added, its children are
  Node(1, 0, 1);
  Node(1, 0, 9, 1, u"", kWeb, u"duplicate");  // the first stored of Eid 1 stays
  Node(10, 1, 1);
  Node(11, 1, 2);
  Node(12, 1, 3);
  Node(20, 0, 2);
  Node(21, 20, 5);  // equal ranks: 22, the higher Eid, goes under its parent
  Node(22, 20, 5);
  client.RestoreNavigation();
  // Under 0, node 20 (rank 2) precedes 1 (rank 1); had the duplicate with rank 9 won, 1 would come
  // first. Each branch is finished before the next sibling: 20, 22, then 1 with 12, 11, 10. Node
  // 21 lost its place to 22 at rank 5, so it is added last, after the walk, instead of being lost.
  EXPECT_EQ(AddedEids(), (std::vector<int>{20, 22, 1, 12, 11, 10, 21}));
  for (const auto& s : Adds()) {
    const std::string t = text::ToUtf8(s.text);
    EXPECT_NE(t.find("@EidPrevSib = -1, "), std::string::npos);
    EXPECT_NE(t.find("@EidBase = 3000, "), std::string::npos) << "the allocated block";
    EXPECT_NE(t.find("@NodeMetainfo = NULL"), std::string::npos);
    EXPECT_NE(t.find("@@EidHome = 1000"), std::string::npos);
    // Names are sent as parameters, so the rejected record has to be looked for here and not in
    // the text.
    for (const auto& p : s.params) EXPECT_NE(p.value, u"duplicate");
  }
  const auto all = Executed();
  ASSERT_GE(all.size(), 3u);
  EXPECT_NE(text::ToUtf8(all[0].text).find("exec proc_NavStructClear @SiteId = ?, @WebId = ?"), std::string::npos);
  EXPECT_NE(text::ToUtf8(all[1].text).find("exec proc_CreateWebNavStruct @SiteId = ?, @WebId = ?"),
            std::string::npos);
  EXPECT_NE(text::ToUtf8(all[2].text).find("proc_NavStructAllocateEidBlockWebId ?, 100, 2050, @out output select @out"),
            std::string::npos);
  ExpectTextParams(all[0], {kSite, kWeb});
  ExpectTextParams(all[2], {kWeb});
}

TEST_F(NavigationTest, CyclesEndAndWebsWithoutNodesGetNoStatement) {
  Start(Answers(0), Version::k2007);  // no block selected: the base stays 2050
  Node(5, 5, 1);   // its own parent
  Node(7, 8, 1);   // 7 and 8 name each other
  Node(8, 7, 1);
  Node(9, 8, 1);
  client.restoredWebKeys.push_back(Key(kOtherWeb));  // a web whose nodes are gone
  client.RestoreNavigation();
  // None of these can be reached from 0. Node 5 is added once despite naming itself; 7 goes in
  // although its parent 8 is not there yet, then 8 follows as its child and 9 as the child of 8.
  // The way back from 8 to 7 adds nothing.
  EXPECT_EQ(AddedEids(), (std::vector<int>{5, 7, 8, 9}));
  for (const auto& s : Adds()) {
    EXPECT_NE(text::ToUtf8(s.text).find("@EidBase = 2050, "), std::string::npos);
    for (const auto& p : s.params) EXPECT_NE(p.value, kOtherWeb);
  }
  EXPECT_EQ(Executed().size(), 7u) << "clear, create and allocate of one web and four adds";
}

TEST_F(NavigationTest, DocumentNodesByIdBefore2013AndByUrlOn2013) {
  const wstr doc = u"{D0000000-0000-0000-0000-00000000000D}";
  // Deliberately unlike doc, so a bound value shows whether the source id or the id found in the
  // target was sent.
  const wstr targetDoc = u"E0000000-0000-0000-0000-00000000000E";
  struct Case {
    Version v;
    bool withRecord;
    std::string procedure;
    wstr docValue;  // the @DocId or @Url bound
  } cases[] = {
      {Version::k2003, false, "proc_NavStructAddNewNodeByDocId", u""},
      {Version::k2010, false, "proc_NavStructAddNewNodeByDocId", u""},
      {Version::k2010, true, "proc_NavStructAddNewNodeByDocId", targetDoc},
      {Version::k2013, true, "proc_NavStructAddNewNodeByUrl", u"sites/a/Pages/home.aspx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.v) << " " << c.withRecord);
    SqlScript s = Answers();
    s.Statement().Match("from AllDocs with").Result({"Id:nvarchar", "Level:int"}).Row({targetDoc, 1});
    s.Statement().Match("from Lists").Result({"tp_ID:nvarchar"});
    // Answers only when the target's id is bound; the folder and leaf name are joined with a slash
    // to give the URL expected on 2013.
    s.Statement().Match("from Alldocs where id = ?").Param(1, targetDoc).Result({"d:nvarchar", "l:nvarchar"}).Row(
        {u"sites/a/Pages", u"home.aspx"});
    Start(s, c.v);
    // Each case begins with empty stores, so a node or list record of the case before cannot
    // influence it.
    client.restoredNavNodes.clear();
    client.restoredWebKeys.clear();
    delete client.restoredLists;
    client.restoredLists = nullptr;
    // The record ties the source document id to a folder and leaf name, by which the target
    // document is looked up. Without it no target id is known and @DocId is the literal NULL, with
    // no parameter bound.
    if (c.withRecord) {
      client.restoredLists = new std::vector<ListRecord>(1);
      ListRecord& r = client.restoredLists->back();
      r.pageUrlId = doc;
      r.pageFolder = u"sites/a/Pages";
      r.pageLeafName = u"home.aspx";
      r.webId = kWeb;
    }
    // Parent 1 is not stored, yet the node is still expected to be added.
    Node(3, 1, 1, 0, doc);
    client.RestoreNavigation();
    const auto adds = Adds();
    ASSERT_EQ(adds.size(), 1u);
    const std::string t = text::ToUtf8(adds[0].text);
    EXPECT_NE(t.find("exec " + c.procedure + " "), std::string::npos) << t;
    if (c.procedure == "proc_NavStructAddNewNodeByDocId") {
      if (c.docValue.empty()) {
        EXPECT_NE(t.find("@DocId = NULL"), std::string::npos);
      } else {
        EXPECT_NE(t.find("@DocId = ?"), std::string::npos);
        EXPECT_EQ(adds[0].params.at(2).value, c.docValue);
      }
      // Compares two booleans, so it demands the parameter on 2010 and its absence on 2003.
      EXPECT_EQ(t.find("@NameResource") != std::string::npos, c.v == Version::k2010);
      EXPECT_EQ(t.find("@IgnoreIfExists"), std::string::npos);
    } else {
      EXPECT_EQ(adds[0].params.at(2).value, c.docValue);
      EXPECT_NE(t.find("@IgnoreIfExists = 0, "), std::string::npos);
      EXPECT_NE(t.find("@DateLastModified = @Now, "), std::string::npos);
      EXPECT_NE(t.find(", @EidHome = 1000"), std::string::npos);
      EXPECT_EQ(t.find("@@EidHome"), std::string::npos);
    }
  }
}

TEST_F(NavigationTest, A2013PageReadThatFailsStillAddsTheNodeWithItsOwnUrl) {
  SqlScript s = Answers();
  s.Statement().Match("from Alldocs where id = ?").Error("08S01", 10054, "Communication link failure");
  Start(s, Version::k2013);
  // A status other than zero does not mean the node is missing here: the failed read leaves the
  // passed URL in use, the add runs, and the read's status is returned afterwards.
  EXPECT_EQ(client.AddNavNode(kSite, kWeb, 4, 1, 0, u"/own/url", u"{D0000000-0000-0000-0000-00000000000D}", u"n",
                              u"r", u"meta", 0, 1, 2050),
            status::kSqlDiagUnreadable)
      << "the read's status once the add succeeded";
  auto adds = Adds();
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].params.at(2).value, u"/own/url");
  for (const auto& p : adds[0].params) EXPECT_NE(p.value, u"meta") << "NodeMetaInfo is not sent";

  // Empties the log so that the counts below cover the second call only.
  odbc.ClearLog();
  EXPECT_EQ(client.AddNavNode(kSite, kWeb, 4, 1, 0, u"/own/url", u"{00000000-0000-0000-0000-000000000000}", u"n",
                              u"r", u"", 0, 1, 2050),
            0);
  EXPECT_EQ(Executed().size(), 1u) << "no read for the zero GUID";
  EXPECT_EQ(Adds().at(0).params.at(2).value, u"/own/url");
}

TEST_F(NavigationTest, AllocationAnswers) {
  SqlScript s;
  s.Statement().Match("proc_NavStructAllocateEidBlockWebId").Param(1, kWeb).Result({"out:int"}).Row({4100});
  // Delivers a row and then fails in the fetch. The base must stay 4100 and not become 1, so a
  // value is handed over only once the whole result was read.
  s.Statement().Match("proc_NavStructAllocateEidBlockWebId").Param(1, kOtherWeb).Result({"out:int"}).Row({1}).FetchError(
      1, "08S01", 10054, "Communication link failure");
  Start(s);
  int32_t base = 2050;
  EXPECT_EQ(client.AllocateNavEidBlock(kWeb, 100, 2050, &base), 0);
  EXPECT_EQ(base, 4100);
  EXPECT_EQ(client.AllocateNavEidBlock(kOtherWeb, 100, 2050, &base), -1);
  EXPECT_EQ(base, 4100);
  // No scripted answer fits this web id; the call reports an error and again leaves the base
  // alone.
  EXPECT_NE(client.AllocateNavEidBlock(u"unscripted", 100, 2050, &base), 0);
  EXPECT_EQ(base, 4100);
}

TEST(NavChildren, RankedByRankChildTheLastOfEqualRanksKept) {
  sqlclient::ODBCClient::NavNodesByEid nodes;
  auto put = [&](int32_t eid, int32_t parent, int32_t rank) {
    NavNodeRecord n;
    n.elementId = eid;
    n.parentElementId = parent;
    n.childRank = rank;
    nodes.emplace(eid, n);
  };
  put(1, 0, 0);
  put(2, 1, -3);
  put(3, 1, 7);
  put(4, 1, 7);
  put(5, 1, 2);
  put(6, 2, 1);
  // The 99 shows that earlier content of the vector is discarded, not appended to.
  std::vector<int32_t> children{99};
  sqlclient::ODBCClient::GetNavChildren(1, nodes, children);
  // Ranks 7, 2 and -3 in descending order. Node 3 shares rank 7 with 4 and is dropped, so a caller
  // has to pick up such nodes itself; 6 is a grandchild and is not listed.
  EXPECT_EQ(children, (std::vector<int32_t>{4, 5, 2}));
  sqlclient::ODBCClient::GetNavChildren(42, nodes, children);
  EXPECT_TRUE(children.empty());
}

}  // namespace
