// PerformancePoint dashboard fix-ups: the column set's XML read into a
// fix-up's maps, the restored dashboard or report view rewritten through the
// scripted driver, the dashboards showing a report view pointed at it, and
// the flat name=value reading of the site and web restore.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "common/wtext.h"
#include "itemfs/dashboard_fixups.h"
#include "itemfs/restore_context.h"
#include "sqlclient/odbcclient.h"
#include "support/restore_sql.h"

namespace {

using namespace itemfs;
using testsupport::LoggedStatement;
using testsupport::SqlScript;

const std::string kOldSite = "11111111-0000-0000-0000-000000000001";
const std::string kOldList = "22222222-0000-0000-0000-000000000002";
// Differs from the old id in its last two characters, so a site id that was not rewritten shows up
// as a mismatch in the compared column sets.
const std::string kNewSite = "11111111-0000-0000-0000-0000000000AA";
const std::string kNewList = "22222222-0000-0000-0000-0000000000BB";
const std::string kReportGuid = "33333333-0000-0000-0000-000000000003";

// The scan goes on behind the match in the source text and does not look at what it inserted, so
// replacing & with &amp; ends even though the replacement contains &. The text searched for must
// not be empty, or the position would never advance.
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  size_t at = 0;
  for (size_t found; (found = s.find(from, at)) != std::string::npos; at = found + from.size())
    out.append(s, at, found - at).append(to);
  return out.append(s, at);
}

// The inner XML as the column set holds it: escaped into "ntext3", beside
// another column.
std::string ColumnSet(const std::string& inner) {
  // The ampersand has to go first. Done last, it would also escape the ampersands of the other
  // entities and turn &lt; into &amp;lt;.
  std::string e = ReplaceAll(inner, "&", "&amp;");
  e = ReplaceAll(e, "<", "&lt;");
  e = ReplaceAll(e, ">", "&gt;");
  e = ReplaceAll(e, "\"", "&quot;");
  return "<nvarchar1>title</nvarchar1><ntext3>" + e + "</ntext3>";
}

std::string Location(const std::string& element, const std::string& attributes) {
  return "<" + element + " " + attributes + "/>";
}

// A dashboard whose pages show the underlying elements, each nested one
// level deeper than the one before.
std::string Dashboard(const std::string& location, const std::vector<std::string>& underlying) {
  // Opening tags are appended to pages while the closing tags are put in front of close, so the
  // tags balance at any depth. One underlying element gives Pages, DashboardElement,
  // DashboardElements, DashboardElement and then the location. An empty location string leaves the
  // Location element out.
  std::string pages = "<Pages><DashboardElement>";
  std::string close = "</DashboardElement></Pages>";
  for (const std::string& u : underlying) {
    pages += "<DashboardElements><DashboardElement>" + Location("UnderlyingElementLocation", u);
    close = "</DashboardElement></DashboardElements>" + close;
  }
  return "<Dashboard>" + location + pages + close + "</Dashboard>";
}

// Attributes of an underlying element that shows the report view guid. They name the old url and
// site, which the fix-up must replace, but no list, so the rewritten dashboards are compared
// without a list change.
std::string Shows(const std::string& guid) {
  return "ItemGuid=\"" + guid + "\" ItemUrl=\"/old/rv.aspx\" SpSiteCollectionGuid=\"" + kOldSite +
         "\" NewSpSiteCollectionGuid=\"" + kNewSite + "\"";
}

wstr Wide(const std::string& s) { return text::FromUtf8(s); }

TEST(DashboardMaps, ReadingTheColumnSet) {
  {
    DashboardFixup f;
    // A column set without ntext3 is no error: the answer is 0 and the maps stay empty, which
    // later lets a fix-up finish without writing anything.
    EXPECT_EQ(MapDashboardElements(f, kMapWithDashboardLocation, nullptr, nullptr, u"<nvarchar1>x</nvarchar1>"), 0);
    EXPECT_TRUE(f.DashboardLocationMap.empty() && f.UnderlyingElementMap.empty() && f.ReportViewLocationMap.empty());
    // "ntext3" exactly: a longer name is another column.
    EXPECT_EQ(MapDashboardElements(f, 0, nullptr, nullptr, Wide("<ntext30>" + ColumnSet("<Dashboard/>") + "</ntext30>")), 0);
    EXPECT_TRUE(f.DashboardLocationMap.empty() && f.UnderlyingElementMap.empty());
  }
  {
    // Two underlying locations: the first in document order is recorded.
    DashboardFixup f;
    const std::string xml =
        Dashboard(Location("Location", "ItemUrl=\"/d.aspx\" DocId=\"{KEPT}\""), {"ItemGuid=\"FIRST\"", "ItemGuid=\"SECOND\""});
    EXPECT_EQ(MapDashboardElements(f, kMapWithDashboardLocation, nullptr, nullptr, Wide(ColumnSet(xml))), 0);
    EXPECT_EQ(f.UnderlyingElementMap, (ReferenceMap{{u"ItemGuid", u"FIRST"}}));
    EXPECT_EQ(f.DashboardLocationMap, (ReferenceMap{{u"ItemUrl", u"/d.aspx"}, {u"DocId", u"{KEPT}"}}));
    // The path names the elements from the root down to the recorded location, joined by dots. It
    // stays empty when no underlying location was found, as g shows further down.
    EXPECT_EQ(f.UnderlyingElementPath.Text(),
              u"Dashboard.Pages.DashboardElement.DashboardElements.DashboardElement.UnderlyingElementLocation");
    // Without a DocId the location gets an empty one; mode 1 reads no location.
    DashboardFixup g;
    EXPECT_EQ(MapDashboardElements(g, 0, nullptr, nullptr, Wide(ColumnSet(Dashboard(Location("Location", "A=\"1\""), {})))), 0);
    EXPECT_EQ(g.DashboardLocationMap, (ReferenceMap{{u"A", u"1"}, {u"DocId", u""}}));
    EXPECT_TRUE(g.UnderlyingElementMap.empty());
    EXPECT_TRUE(g.UnderlyingElementPath.Text().empty());
    DashboardFixup h;
    EXPECT_EQ(MapDashboardElements(h, kMapUnderlyingOnly, nullptr, nullptr, Wide(ColumnSet(xml))), 0);
    EXPECT_TRUE(h.DashboardLocationMap.empty());
    EXPECT_EQ(h.UnderlyingElementMap.size(), 1u);
  }
  {
    DashboardFixup f;
    // The attributes of both Location elements end up in one map, and the element between them is
    // skipped: two attributes from the first and one from the second make three entries.
    const std::string rv = "<ReportView><Location ItemGuid=\"G\" SpListGuid=\"L\"/><Other/><Location X=\"y\"/></ReportView>";
    EXPECT_EQ(MapDashboardElements(f, 0, nullptr, nullptr, Wide(ColumnSet(rv))), 0);
    EXPECT_EQ(f.ReportViewLocationMap, (ReferenceMap{{u"ItemGuid", u"G"}, {u"SpListGuid", u"L"}, {u"X", u"y"}}));
  }
}

TEST(DashboardMaps, BadXmlAnswersFailureWithoutACrash) {
  std::string deep = "<Dashboard><Pages>";
  for (int i = 0; i < 10000; ++i) deep += "<DashboardElement><DashboardElements>";
  deep += "</Pages></Dashboard>";  // unbalanced as well: never reaches the reader
  // Well formed but 20002 levels deep, so it is the nesting limit and not a syntax error that must
  // turn it away before a recursive walk could exhaust the stack.
  std::string deepBalanced = "<Dashboard><Pages>";
  for (int i = 0; i < 10000; ++i) deepBalanced += "<DashboardElement><DashboardElements>";
  for (int i = 0; i < 10000; ++i) deepBalanced += "</DashboardElements></DashboardElement>";
  deepBalanced += "</Pages></Dashboard>";
  const std::vector<std::string> bad = {
      "<ntext3>&lt;Dashboard&gt;</ntext3",                   // the outer text is malformed
      ColumnSet("<Dashboard><Pages></Dashboard>"),           // the inner one is
      ColumnSet("<Neither/>"),                               // neither Dashboard nor ReportView
      ColumnSet(deep),
      ColumnSet(deepBalanced),
      std::string(300, '<'),
      // A DashboardElements without its DashboardElement, where the walker takes it unchecked.
      ColumnSet("<Dashboard><Pages><DashboardElement><DashboardElements/></DashboardElement></Pages></Dashboard>"),
  };
  for (const std::string& xml : bad) {
    // Cut to 80 characters because the nested inputs run to hundreds of thousands.
    SCOPED_TRACE(xml.substr(0, 80));
    DashboardFixup f;
    EXPECT_EQ(MapDashboardElements(f, 0, nullptr, nullptr, Wide(xml)), status::kGeneralFailure);
  }
  // Within the limit the nesting is read.
  std::string nested = "<Dashboard><Pages>";
  // 100 pairs make 200 levels; with Dashboard, Pages and the innermost DashboardElement that is
  // 203, which must still be accepted.
  for (int i = 0; i < 100; ++i) nested += "<DashboardElement><DashboardElements>";
  nested += "<DashboardElement>" + Location("UnderlyingElementLocation", "ItemGuid=\"DEEP\"") + "</DashboardElement>";
  for (int i = 0; i < 100; ++i) nested += "</DashboardElements></DashboardElement>";
  nested += "</Pages></Dashboard>";
  DashboardFixup f;
  EXPECT_EQ(MapDashboardElements(f, 0, nullptr, nullptr, Wide(ColumnSet(nested))), 0);
  EXPECT_EQ(f.UnderlyingElementMap.at(u"ItemGuid"), u"DEEP");
}

TEST(DashboardMaps, NestingScanAndPathLimit) {
  // The depth is the largest number of elements open at once. A self-closing element adds nothing,
  // so a lone a/ gives 0, and in the third case b and c reach 2 while d inside c does not make it
  // 3. Markup inside quoted values, comments, CDATA and processing instructions is not counted,
  // and unclosed elements are counted as they stand.
  struct Case {
    const char* xml;
    size_t depth;
  } cases[] = {
      {"", 0},
      {"<a/>", 0},
      {"<a><b></b><c><d/></c></a>", 2},
      {"<a x=\"<b>\" y='/>'><!-- <c><d> --><![CDATA[<e><f>]]><?pi <g>?></a>", 1},
      {"<!DOCTYPE a><a><b>", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(XmlNestingDepth(c.xml), c.depth) << c.xml;

  ElementPath path;
  // 2000 pieces of 17 characters are 34000, more than the path holds. The surplus is dropped from
  // the end, leaving one place for the terminator, and the start of the path stays intact.
  for (int i = 0; i < 2000; ++i) path.Append(u".DashboardElement");
  EXPECT_EQ(path.Text().size(), kUnderlyingElementPathChars - 1);
  EXPECT_EQ(path.Text().substr(0, 17), u".DashboardElement");
}

TEST(DashboardMaps, EachFixupHasItsOwnMapsOnItsThread) {
  // Each pass uses a new fix-up and compares its map with that of the first pass, so values
  // leaking in from the other thread would show as a difference.
  auto read = [](std::string guid, ReferenceMap* out) {
    for (int i = 0; i < 50; ++i) {
      DashboardFixup f;
      MapDashboardElements(f, 0, nullptr, nullptr, Wide(ColumnSet(Dashboard("", {"ItemGuid=\"" + guid + "\""}))));
      if (i == 0) *out = f.UnderlyingElementMap;
      if (f.UnderlyingElementMap != *out) return;
    }
  };
  ReferenceMap a, b;
  std::thread first(read, "A", &a), second(read, "B", &b);
  // Both threads must have ended before a and b are read, since each thread writes its map without
  // a lock.
  first.join();
  second.join();
  EXPECT_EQ(a, (ReferenceMap{{u"ItemGuid", u"A"}}));
  EXPECT_EQ(b, (ReferenceMap{{u"ItemGuid", u"B"}}));
}

TEST(ParseXmlText, FlatFragmentAsPairs) {
  wstr out;
  // Values are trimmed, and the pairs are joined by a tab with none after the last: the text " 1 "
  // becomes a=1, followed by b=x.
  EXPECT_EQ(ParseXmlText(u"<a> 1 </a><b>x</b>", &out), 0);
  EXPECT_EQ(out, u"a=1\tb=x");
  EXPECT_EQ(ParseXmlText(u"<!-- c --><only>\xE9t\xE9</only>", &out), 0);
  EXPECT_EQ(out, u"only=\xE9t\xE9");
  EXPECT_EQ(ParseXmlText(u"", &out), 0);
  EXPECT_EQ(out, u"");
  // Filled beforehand to show that a failure empties the output. Neither the old text nor the pair
  // a=1, which was complete before the error, may remain.
  out = u"stale";
  EXPECT_EQ(ParseXmlText(u"<a>1</a><b>", &out), status::kGeneralFailure);
  EXPECT_EQ(out, u"");
}

// ---- the fix-ups through the scripted driver ---------------------------------------------------

class DashboardFixupTest : public testsupport::RestoreSqlTest {
 protected:
  // The base class goes first because it prepares the client that the context points at. The
  // context describes the place restored to, so it holds the new site and list ids; docId stays
  // unset unless a test fills it.
  void SetUp() override {
    RestoreSqlTest::SetUp();
    ctx = std::make_unique<RestoreObjectContext>();
    ctx->client = &client;
    SetText(ctx->siteId, Wide(kNewSite));
    SetText(ctx->listId, Wide(kNewList));
    SetText(ctx->webId, u"44444444-0000-0000-0000-000000000004");
  }
  // Picks the column set updates out of the executed statements and keeps their order, so index 0
  // is the restored item itself and later ones are the dashboards changed on its behalf.
  std::vector<LoggedStatement> Updates() const {
    std::vector<LoggedStatement> out;
    for (const LoggedStatement& s : Executed())
      if (s.text.find(u"set tp_ColumnSet") != wstr::npos) out.push_back(s);
    return out;
  }
  size_t LoggedCount(const std::string& fragment) const {
    size_t n = 0;
    for (const auto& l : lines) n += l.find(fragment) != std::string::npos;
    return n;
  }
  // A report view's column set; its list's dashboards answered by the script.
  // Updates succeed; the restored documents are not found by path.
  static SqlScript Base() {
    SqlScript script;
    script.Statement().Match("set tp_ColumnSet").RowCount(1);
    script.Statement().Match("select DirName, LeafName").Result({"DirName:nvarchar", "LeafName:nvarchar"});
    return script;
  }
  // Scripts the search for dashboards: first the content type id 0101AB, then the items of one
  // list. The rows carry 0101AB00, which starts with that id. Site and list are matched as
  // parameters, so a search in another list does not get these rows.
  SqlScript WithDashboards(const std::string& list, const std::vector<std::pair<std::string, std::string>>& items) {
    SqlScript script = Base();
    script.Statement().Match("@contentType").Result({"id:varchar"}).Row({"0101AB"});
    // A reference into script, so it may be used only while script is still in this function.
    auto& rows = script.Statement()
                     .Match("from AllUserData where tp_SiteId = ? and tp_ListId = ?")
                     .Param(1, Wide(kNewSite))
                     .Param(2, Wide(list))
                     .Result({"tp_GUID:nvarchar", "tp_DocId:nvarchar", "tp_ColumnSet:nvarchar", "tp_ContentTypeId:nvarchar"});
    for (const auto& [doc, xml] : items) rows.Row({u"{G}", Wide(doc), Wide(ColumnSet(xml)), u"0101AB00"});
    return script;
  }
  std::string ReportView(const std::string& list) {
    return "<ReportView><Location ItemGuid=\"" + kReportGuid + "\" ItemUrl=\"/old/rv.aspx\" SpListGuid=\"" + list +
           "\" SpSiteCollectionGuid=\"" + kOldSite + "\"/></ReportView>";
  }
  std::unique_ptr<RestoreObjectContext> ctx;
};

TEST_F(DashboardFixupTest, TheRestoredItemsColumnSet) {
  struct Case {
    const char* name;
    std::string columnSet;
    int32_t status;
    size_t updates;
  } cases[] = {
      {"no ntext3: nothing changes", "<nvarchar1>x</nvarchar1>", 0, 0},
      {"a dashboard without underlying elements is left alone",
       ColumnSet(Dashboard(Location("Location", "SpSiteCollectionGuid=\"" + kOldSite + "\""), {})), 0, 0},
      {"malformed XML writes nothing", "<ntext3>", status::kGeneralFailure, 0},
  };
  Start(Base());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rescript(Base(), testsupport::SpsVersion::k2010);
    EXPECT_EQ(FixupRelationships(nullptr, ctx.get(), u"/new/d.aspx", Wide(c.columnSet)), c.status);
    EXPECT_EQ(Updates().size(), c.updates);
  }
}

// The expected parameters are the new column set, the site, the list and the document id. The last
// is empty because the location had no DocId, and the update is still sent.
TEST_F(DashboardFixupTest, ADashboardLocationWithoutDocIdUpdatesWithAnEmptyOne) {
  Start(Base());
  const std::string xml = Dashboard(Location("Location", "ItemUrl=\"/old/d.aspx\" SpListGuid=\"" + kOldList +
                                                             "\" SpSiteCollectionGuid=\"" + kOldSite + "\""),
                                    {"ItemGuid=\"U\""});
  EXPECT_EQ(FixupRelationships(nullptr, ctx.get(), u"/new/d.aspx", Wide(ColumnSet(xml))), 0);
  auto updates = Updates();
  ASSERT_EQ(updates.size(), 1u);
  std::string want = ReplaceAll(ColumnSet(xml), "/old/d.aspx", "/new/d.aspx");
  want = ReplaceAll(ReplaceAll(want, kOldList, kNewList), kOldSite, kNewSite);
  // The written column set has plain quotes where the source had &quot;, while &lt; and &gt; stay
  // escaped, so the expected text is adjusted in the same way.
  want = ReplaceAll(want, "&quot;", "\"");
  EXPECT_EQ(ParamValues(updates[0]), (std::vector<wstr>{Wide(want), Wide(kNewSite), Wide(kNewList), u""}));
}

TEST_F(DashboardFixupTest, AReportViewRewritesTheDashboardsThatShowIt) {
  // Given with braces, but expected without them both in the rewritten XML and as the update's
  // document id.
  SetText(ctx->docId, u"{55555555-0000-0000-0000-000000000005}");
  const std::string rvDoc = "55555555-0000-0000-0000-000000000005";
  const std::string shown = Dashboard("", {Shows(kReportGuid)});
  // The report view names the old list, yet the rows are scripted for the new one: after a move
  // the dashboards are looked for in the list restored into.
  Start(WithDashboards(kNewList, {{"{D1}", Dashboard("", {Shows("OTHER-1")})},
                                  {"{D2}", shown},
                                  {"{D3}", Dashboard("", {Shows("OTHER-3")})}}));
  EXPECT_EQ(FixupRelationships(nullptr, ctx.get(), u"/new/rv.aspx", Wide(ColumnSet(ReportView(kOldList)))), 0);
  auto updates = Updates();
  // Stops the test if the number is wrong, because both entries are read by index below.
  ASSERT_EQ(updates.size(), 2u);
  // The report view's own column set, at its new place.
  std::string own = ReplaceAll(ColumnSet(ReportView(kOldList)), "/old/rv.aspx", "/new/rv.aspx");
  own = ReplaceAll(ReplaceAll(ReplaceAll(own, kReportGuid, rvDoc), kOldList, kNewList), kOldSite, kNewSite);
  own = ReplaceAll(own, "&quot;", "\"");
  EXPECT_EQ(ParamValues(updates[0]), (std::vector<wstr>{Wide(own), Wide(kNewSite), Wide(kNewList), Wide(rvDoc)}));
  // The second dashboard, pointed at the report view's new url and id.
  std::string dash = ReplaceAll(ColumnSet(shown), "/old/rv.aspx", "/new/rv.aspx");
  dash = ReplaceAll(ReplaceAll(dash, kReportGuid, rvDoc), kOldSite, kNewSite);
  dash = ReplaceAll(dash, "&quot;", "\"");
  // The dashboard's document id is passed on with its braces, as the search returned it, unlike
  // the report view's own id.
  EXPECT_EQ(ParamValues(updates[1]), (std::vector<wstr>{Wide(dash), Wide(kNewSite), Wide(kNewList), u"{D2}"}));
  EXPECT_EQ(LoggedCount("TRACE: Item is not Same in Underlyingmap and reportViewmap"), 2u);
}

TEST_F(DashboardFixupTest, DashboardsThatAllShowAnotherReportView) {
  // The first dashboard shows another report view and the second shows none; both count as not the
  // same, which gives the two trace lines. The report view itself has already been written by
  // then, so this answer does not mean that nothing changed.
  Start(WithDashboards(kNewList, {{"{D1}", Dashboard("", {Shows("OTHER-1")})}, {"{D2}", Dashboard("", {})}}));
  EXPECT_EQ(FixupRelationships(nullptr, ctx.get(), u"/new/rv.aspx", Wide(ColumnSet(ReportView(kOldList)))),
            status::kNotOpenedHere);
  EXPECT_EQ(Updates().size(), 1u) << "the report view's own column set only";
  EXPECT_EQ(LoggedCount("TRACE: Item is not Same in Underlyingmap and reportViewmap"), 2u);
}

TEST_F(DashboardFixupTest, TheListOfTheReportViewWhenItStaysInItsList) {
  // The report view is restored into its own list: no NewSpListGuid, so its
  // SpListGuid names the list searched.
  SetText(ctx->listId, Wide(kOldList));
  Start(WithDashboards(kOldList, {{"{D1}", Dashboard("", {Shows(kReportGuid)})}}));
  EXPECT_EQ(FixupRelationships(nullptr, ctx.get(), u"/new/rv.aspx", Wide(ColumnSet(ReportView(kOldList)))), 0);
  auto updates = Updates();
  ASSERT_EQ(updates.size(), 2u);
  // Parameter 2 is the list id, so this checks that the dashboard is updated in the list where it
  // was found.
  EXPECT_EQ(ParamValues(updates[1])[2], Wide(kOldList));
  // A dashboard without a document id is not written.
  Rescript(WithDashboards(kOldList, {{"", Dashboard("", {Shows(kReportGuid)})}}), testsupport::SpsVersion::k2010);
  EXPECT_EQ(FixupRelationships(nullptr, ctx.get(), u"/new/rv.aspx", Wide(ColumnSet(ReportView(kOldList)))),
            status::kGeneralFailure);
  // One update, for the report view itself; those of the run before are not counted because the
  // script was replaced. The failure therefore does not undo or prevent the item's own rewrite.
  EXPECT_EQ(Updates().size(), 1u);
  EXPECT_TRUE(Logged("ERROR: Did not update PerformancePoint Dashboards underlying Element attributes"));
  // No dashboards at all.
  Rescript(WithDashboards(kOldList, {}), testsupport::SpsVersion::k2010);
  EXPECT_EQ(FixupRelationships(nullptr, ctx.get(), u"/new/rv.aspx", Wide(ColumnSet(ReportView(kOldList)))),
            status::kGeneralFailure);
  // An empty search result gives the same status as a dashboard that could not be written, so the
  // log text is what tells the two apart.
  EXPECT_TRUE(Logged("ERROR: Did not find PerformancePoint Dashboards in this List"));
}

}  // namespace
