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
const std::string kNewSite = "11111111-0000-0000-0000-0000000000AA";
const std::string kNewList = "22222222-0000-0000-0000-0000000000BB";
const std::string kReportGuid = "33333333-0000-0000-0000-000000000003";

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
  std::string pages = "<Pages><DashboardElement>";
  std::string close = "</DashboardElement></Pages>";
  for (const std::string& u : underlying) {
    pages += "<DashboardElements><DashboardElement>" + Location("UnderlyingElementLocation", u);
    close = "</DashboardElement></DashboardElements>" + close;
  }
  return "<Dashboard>" + location + pages + close + "</Dashboard>";
}

wstr Wide(const std::string& s) { return text::FromUtf8(s); }

TEST(DashboardMaps, ReadingTheColumnSet) {
  {
    DashboardFixup f;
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
    const std::string rv = "<ReportView><Location ItemGuid=\"G\" SpListGuid=\"L\"/><Other/><Location X=\"y\"/></ReportView>";
    EXPECT_EQ(MapDashboardElements(f, 0, nullptr, nullptr, Wide(ColumnSet(rv))), 0);
    EXPECT_EQ(f.ReportViewLocationMap, (ReferenceMap{{u"ItemGuid", u"G"}, {u"SpListGuid", u"L"}, {u"X", u"y"}}));
  }
}

TEST(DashboardMaps, BadXmlAnswersFailureWithoutACrash) {
  std::string deep = "<Dashboard><Pages>";
  for (int i = 0; i < 10000; ++i) deep += "<DashboardElement><DashboardElements>";
  deep += "</Pages></Dashboard>";  // unbalanced as well: never reaches the reader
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
    SCOPED_TRACE(xml.substr(0, 80));
    DashboardFixup f;
    EXPECT_EQ(MapDashboardElements(f, 0, nullptr, nullptr, Wide(xml)), status::kGeneralFailure);
  }
  // Within the limit the nesting is read.
  std::string nested = "<Dashboard><Pages>";
  for (int i = 0; i < 100; ++i) nested += "<DashboardElement><DashboardElements>";
  nested += "<DashboardElement>" + Location("UnderlyingElementLocation", "ItemGuid=\"DEEP\"") + "</DashboardElement>";
  for (int i = 0; i < 100; ++i) nested += "</DashboardElements></DashboardElement>";
  nested += "</Pages></Dashboard>";
  DashboardFixup f;
  EXPECT_EQ(MapDashboardElements(f, 0, nullptr, nullptr, Wide(ColumnSet(nested))), 0);
  EXPECT_EQ(f.UnderlyingElementMap.at(u"ItemGuid"), u"DEEP");
}

TEST(DashboardMaps, NestingScanAndPathLimit) {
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
  for (int i = 0; i < 2000; ++i) path.Append(u".DashboardElement");
  EXPECT_EQ(path.Text().size(), kUnderlyingElementPathChars - 1);
  EXPECT_EQ(path.Text().substr(0, 17), u".DashboardElement");
}

TEST(DashboardMaps, EachFixupHasItsOwnMapsOnItsThread) {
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
  first.join();
  second.join();
  EXPECT_EQ(a, (ReferenceMap{{u"ItemGuid", u"A"}}));
  EXPECT_EQ(b, (ReferenceMap{{u"ItemGuid", u"B"}}));
}

TEST(ParseXmlText, FlatFragmentAsPairs) {
  wstr out;
  EXPECT_EQ(ParseXmlText(u"<a> 1 </a><b>x</b>", &out), 0);
  EXPECT_EQ(out, u"a=1\tb=x");
  EXPECT_EQ(ParseXmlText(u"<!-- c --><only>\xE9t\xE9</only>", &out), 0);
  EXPECT_EQ(out, u"only=\xE9t\xE9");
  EXPECT_EQ(ParseXmlText(u"", &out), 0);
  EXPECT_EQ(out, u"");
  out = u"stale";
  EXPECT_EQ(ParseXmlText(u"<a>1</a><b>", &out), status::kGeneralFailure);
  EXPECT_EQ(out, u"");
}

}  // namespace
