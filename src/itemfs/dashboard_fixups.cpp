// PerformancePoint dashboard fix-ups: the column set's XML read into the
// fix-up's maps, the restored item rewritten, and the dashboards that show a
// restored report view pointed at it.
#include "itemfs/dashboard_fixups.h"

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "itemfs/restore_context.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/sqlrecords.h"

namespace itemfs {
namespace {

namespace pt = boost::property_tree;

constexpr const char* kSource = "spsv2b_wtobj";
constexpr const char* kAttributes = "<xmlattr>";
constexpr const char* kUnderlyingElementLocation = "UnderlyingElementLocation";

// A tree operation that cannot go on: the whole call answers kGeneralFailure.
struct TreeFailure : std::exception {};

std::string U8(wview w) { return text::ToUtf8(w); }

// Parses `xml` (UTF-8) with whitespace trimmed, after its nesting was
// measured.
void ReadXml(const std::string& xml, pt::ptree& tree) {
  // The reader descends one call level per nested element, so the depth is measured first: 256
  // levels pass, 257 throw before any parsing starts.
  if (XmlNestingDepth(xml) > kMaxXmlNesting) throw TreeFailure();
  std::istringstream in(xml);
  pt::read_xml(in, tree, pt::xml_parser::trim_whitespace);
}

// Every attribute of `element` into `map` (an entry present keeps its value).
void InsertAttributes(const pt::ptree& element, ReferenceMap& map) {
  // An element without attributes has no such child, and the map then stays as it was.
  auto attributes = element.get_child_optional(kAttributes);
  if (!attributes) return;
  for (const auto& [name, value] : *attributes) map.emplace(text::FromUtf8(name), text::FromUtf8(value.data()));
}

// A missing key and a key with an empty value both answer an empty text.
wstr ValueOf(const ReferenceMap& map, const wstr& key) {
  auto it = map.find(key);
  return it == map.end() ? wstr() : it->second;
}

// The value of `preferred`, else of `fallback`.
wstr NewOrOld(const ReferenceMap& map, const wstr& preferred, const wstr& fallback) {
  // Presence decides, not content: a preferred entry that holds an empty text still wins over the
  // fallback.
  auto it = map.find(preferred);
  return it != map.end() ? it->second : ValueOf(map, fallback);
}

// Declared ahead because the two walkers call each other through WalkElementChildren.
bool WalkDashboardElementsWithParent(DashboardFixup& f, const pt::ptree& node, const char* key);

// The children of a DashboardElement: the location, or a nested
// DashboardElements searched by `next`.
bool WalkElementChildren(DashboardFixup& f, const pt::ptree& element, const char* key,
                         bool (*next)(DashboardFixup&, const pt::ptree&, const char*)) {
  // Searches depth first in document order and stops at the first location. The answer is true
  // even when that location has no attributes, so MapElements tests the map and not this result.
  for (const auto& [name, child] : element) {
    if (name == key) {
      f.UnderlyingElementPath.Append(u".");
      f.UnderlyingElementPath.Append(text::FromUtf8(name));
      InsertAttributes(child, f.UnderlyingElementMap);
      return true;
    }
    if (name == "DashboardElements") {
      f.UnderlyingElementPath.Append(u".DashboardElements");
      if (next(f, child, key)) return true;
    }
  }
  return false;
}

// Takes the node's DashboardElement child without looking first: a node
// without one is a tree failure.
bool WalkDashboardElements(DashboardFixup& f, const pt::ptree& node, const char* key) {
  // The two walkers take turns by level. Under Pages the tolerant one runs, the DashboardElements
  // inside its element goes to this strict one, and the next level down is tolerant again. A
  // missing DashboardElement here makes get_child throw, which MapDashboardElements turns into
  // kGeneralFailure.
  if (!f.UnderlyingElementMap.empty()) return true;
  const pt::ptree& element = node.get_child("DashboardElement");
  f.UnderlyingElementPath.Append(u".DashboardElement");
  return WalkElementChildren(f, element, key, WalkDashboardElementsWithParent);
}

// False when the node has no DashboardElement child.
bool WalkDashboardElementsWithParent(DashboardFixup& f, const pt::ptree& node, const char* key) {
  if (!f.UnderlyingElementMap.empty()) return true;
  auto element = node.get_child_optional("DashboardElement");
  if (!element) return false;
  f.UnderlyingElementPath.Append(u".DashboardElement");
  return WalkElementChildren(f, *element, key, WalkDashboardElements);
}

// Reads two documents, one inside the other: parsing the column set decodes the escaped text of
// ntext3, and that text is then parsed as XML itself. A column set without ntext3 leaves the maps
// untouched and counts as success.
void MapElements(DashboardFixup& f, uint32_t mode, wview columnSet) {
  pt::ptree outer;
  ReadXml(U8(columnSet), outer);
  auto ntext = outer.find("ntext3");
  if (ntext == outer.not_found()) return;
  pt::ptree inner;
  ReadXml(ntext->second.data(), inner);
  // A Dashboard takes precedence when both elements are present. With neither of them, get_child
  // below throws and the call fails.
  if (inner.find("Dashboard") == inner.not_found() && inner.find("ReportView") != inner.not_found()) {
    for (const auto& [name, child] : inner.find("ReportView")->second)
      if (name == "Location") InsertAttributes(child, f.ReportViewLocationMap);
    return;
  }
  const pt::ptree& dashboard = inner.get_child("Dashboard");
  for (const auto& [name, child] : dashboard) {
    // In the kMapUnderlyingOnly mode the location is passed over, so DashboardLocationMap gets no
    // entries.
    if (mode == kMapWithDashboardLocation && name == "Location") {
      InsertAttributes(child, f.DashboardLocationMap);
      // Added only where the attributes gave no DocId. The entry also keeps the map from being
      // empty, which FixupRelationships takes as the sign that a dashboard location was read.
      f.DashboardLocationMap.emplace(u"DocId", wstr());
    } else if (name == "Pages") {
      f.UnderlyingElementPath.Append(u"Dashboard.Pages");
      WalkDashboardElementsWithParent(f, child, kUnderlyingElementLocation);
      // The path serves the trace line only. When nothing was found it is emptied, so that a
      // further Pages element starts again from "Dashboard.Pages".
      if (!f.UnderlyingElementMap.empty())
        QD_Zprintf_2(kSource, 0, "Found UnderlyingElement map is: %s", U8(f.UnderlyingElementPath.Text()).c_str());
      else
        f.UnderlyingElementPath.Clear();
    }
  }
}

// The column set written through the context's client, at the item's new
// site collection and list (the old ids where the item stayed).
int32_t Update(RestoreObjectContext* ctx, const ReferenceMap& location, const wstr& columnSet) {
  return ctx->client->UpdateColumnSet(NewOrOld(location, u"NewSpSiteCollectionGuid", u"SpSiteCollectionGuid"),
                                      NewOrOld(location, u"NewSpListGuid", u"SpListGuid"), ValueOf(location, u"DocId"),
                                      columnSet);
}

}  // namespace

void ElementPath::Append(wview part) {
  // The text never grows past kUnderlyingElementPathChars - 1, so the subtraction cannot wrap.
  // With 16380 characters held, 3 more fit and the rest of the part is dropped.
  const size_t room = kUnderlyingElementPathChars - 1 - text_.size();
  text_.append(part.substr(0, room));
}

// Keeps a running depth and its maximum. For "<a><b/></a>", the first tag raises the depth to 1,
// "<b/>" leaves it alone and "</a>" takes it back to 0, so the answer is 1.
size_t XmlNestingDepth(std::string_view xml) {
  size_t depth = 0, deepest = 0, at = 0;
  auto skipPast = [&](std::string_view end) {
    // A construct that is never closed moves the position to the end of the text, which ends the
    // scan.
    size_t found = xml.find(end, at);
    at = found == std::string_view::npos ? xml.size() : found + end.size();
  };
  while (at < xml.size()) {
    if (xml[at] != '<') {
      ++at;
      continue;
    }
    std::string_view rest = xml.substr(at);
    // Comments and CDATA have to be tested before the plain "<!", which ends at the first '>': a
    // '>' inside a comment would otherwise end it early and the tags after it would be counted.
    if (rest.starts_with("<!--")) {
      skipPast("-->");
    } else if (rest.starts_with("<![CDATA[")) {
      skipPast("]]>");
    } else if (rest.starts_with("<?")) {
      skipPast("?>");
    } else if (rest.starts_with("<!")) {
      skipPast(">");
    } else if (rest.starts_with("</")) {
      // A closing tag with nothing open leaves the unsigned depth at 0 instead of wrapping it.
      if (depth) --depth;
      skipPast(">");
    } else {
      // An open tag: to its '>' past quoted values; "/>" opens nothing.
      char quote = 0;
      size_t i = at + 1;
      for (; i < xml.size(); ++i) {
        char c = xml[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      // Only a slash directly before the '>' closes the element: in <a b="/"> the character before
      // it is the quote, so the tag opens a level. A tag cut off by the end of the text counts as
      // an opening one.
      const bool empty = i < xml.size() && i > at + 1 && xml[i - 1] == '/';
      if (!empty && ++depth > deepest) deepest = depth;
      at = i + 1;
    }
  }
  return deepest;
}

// Turns every exception of the two parses and the walk into one status. Entries made before a
// failure stay in the maps, so a failed fix-up is not to be used further.
int32_t MapDashboardElements(DashboardFixup& fixup, uint32_t dashboardMode, V2BContext* /*rfs*/,
                             RestoreObjectContext* /*ctx*/, wview columnSet) {
  try {
    MapElements(fixup, dashboardMode, columnSet);
    return status::kOk;
  } catch (...) {
    return status::kGeneralFailure;
  }
}

// Needs a fix-up whose ReportViewLocationMap is filled. The other two maps and the path are
// working space, emptied and filled again for each dashboard.
int32_t FixupDashboardColumnSet(DashboardFixup& f, V2BContext* rfs, RestoreObjectContext* ctx) {
  if (f.ReportViewLocationMap.empty() || !ctx || !ctx->client) return status::kGeneralFailure;
  try {
    // The new ids are preferred because the dashboards are looked up, and later written, in the
    // list that the report view now belongs to.
    const wstr list = NewOrOld(f.ReportViewLocationMap, u"NewSpListGuid", u"SpListGuid");
    const wstr site = NewOrOld(f.ReportViewLocationMap, u"NewSpSiteCollectionGuid", u"SpSiteCollectionGuid");
    std::vector<sqlclient::SixStringRecord> items;
    int32_t st = ctx->client->GetDashboardItems(items, site, list);
    if (st != status::kOk || items.empty()) {
      QD_Zprintf_2(kSource, 0, "ERROR: Did not find PerformancePoint Dashboards in this List");
      return status::kGeneralFailure;
    }
    QD_Zprintf_2(kSource, 0, "TRACE: Fixing up Dashboard tp_columnset with the reportview metadata");
    bool shown = false;
    int32_t firstFailure = status::kOk;
    for (const sqlclient::SixStringRecord& item : items) {
      const wstr& docId = item.s5;
      const wstr& columnSet = item.s6;
      // Clearing is required for each item: the walkers stop at once when UnderlyingElementMap is
      // not empty, and inserts keep present entries, so the previous dashboard's location would be
      // taken for this one's.
      f.DashboardLocationMap.clear();
      f.UnderlyingElementMap.clear();
      f.UnderlyingElementPath.Clear();
      // A column set that cannot be read ends the loop, while a failed rewrite or write below is
      // remembered and the next dashboard is still tried.
      if (int32_t m = MapDashboardElements(f, kMapUnderlyingOnly, rfs, ctx, columnSet)) return m;
      st = MatchColumnSetItemGuid(f.UnderlyingElementMap, f.ReportViewLocationMap);
      if (st == kReferencesUnmatched) {
        QD_Zprintf_2(kSource, 0, "TRACE: Item is not Same in Underlyingmap and reportViewmap");
        continue;
      }
      if (st != status::kOk) return st;
      shown = true;
      // The references are rewritten in a copy, as the record is only read.
      wstr rewritten = columnSet;
      st = RemapItemReferences(f.UnderlyingElementMap, rewritten);
      if (st == status::kOk) {
        if (site.empty() || list.empty() || docId.empty()) {
          QD_Zprintf_2(kSource, 0, "ERROR: Did not update PerformancePoint Dashboards underlying Element attributes");
          st = status::kGeneralFailure;
        } else {
          st = ctx->client->UpdateColumnSet(site, list, docId, rewritten);
        }
      }
      // The first failure is kept: if the second dashboard fails with one status and the third
      // with another, the second's is answered.
      if (st != status::kOk && firstFailure == status::kOk) firstFailure = st;
    }
    return shown ? firstFailure : kReferencesUnmatched;
  } catch (...) {
    return status::kGeneralFailure;
  }
}

// MapDashboardElements fills either the dashboard maps or the report view map of the fresh fix-up,
// so at most one of the two blocks below does work. With neither filled, nothing is written and
// the answer is kOk.
int32_t FixupRelationships(V2BContext* rfs, RestoreObjectContext* ctx, wview itemUrl, wview columnSet) {
  if (!ctx || !ctx->client) return status::kGeneralFailure;
  try {
    DashboardFixup f;
    if (int32_t st = MapDashboardElements(f, kMapWithDashboardLocation, rfs, ctx, columnSet)) return st;
    int32_t result = status::kOk;
    // A dashboard whose pages name no underlying element is left as it is.
    if (!f.DashboardLocationMap.empty() && !f.UnderlyingElementMap.empty()) {
      wstr rewritten(columnSet);
      // Called before the rewrite and the write, since both work from this same map.
      CheckColumnSetItemType(ctx, wstr(itemUrl), f.DashboardLocationMap);
      int32_t st = RemapItemReferences(f.DashboardLocationMap, rewritten);
      // When AddColumnSetNewUrl answers false, the second rewrite is skipped, but the dashboard's
      // own location, rewritten above, is still written.
      if (st == status::kOk && AddColumnSetNewUrl(ctx, f.UnderlyingElementMap))
        st = RemapItemReferences(f.UnderlyingElementMap, rewritten);
      result = st == status::kOk ? Update(ctx, f.DashboardLocationMap, rewritten) : st;
    }
    if (!f.ReportViewLocationMap.empty()) {
      wstr rewritten(columnSet);
      CheckColumnSetItemType(ctx, wstr(itemUrl), f.ReportViewLocationMap);
      if (int32_t st = RemapItemReferences(f.ReportViewLocationMap, rewritten)) return st;
      // The dashboards are tried even when the report view's own write failed. Its status goes
      // first in the answer, and that of the dashboards counts only when it is kOk.
      const int32_t own = Update(ctx, f.ReportViewLocationMap, rewritten);
      const int32_t dashboards = FixupDashboardColumnSet(f, rfs, ctx);
      result = own != status::kOk ? own : dashboards;
    }
    return result;
  } catch (...) {
    return status::kGeneralFailure;
  }
}

// Only the top-level elements are taken. "<a> 1 </a><b/>" gives "a=1", a tab and "b=".
int32_t ParseXmlText(wview fragment, wstr* out) {
  if (!out) return status::kGeneralFailure;
  out->clear();
  try {
    pt::ptree tree;
    ReadXml(U8(fragment), tree);
    std::string pairs;
    for (const auto& [name, child] : tree) {
      // The reader keeps comments as children under this reserved name, and they would otherwise
      // appear as pairs.
      if (name == "<xmlcomment>") continue;
      if (!pairs.empty()) pairs += '\t';
      std::string_view value = child.data();
      const char* blanks = " \t\r\n";
      size_t first = value.find_first_not_of(blanks);
      value = first == std::string_view::npos ? std::string_view() : value.substr(first);
      // For an empty value the search answers npos, and npos + 1 wraps to 0, which gives an empty
      // text again.
      value = value.substr(0, value.find_last_not_of(blanks) + 1);
      pairs += name;
      pairs += '=';
      pairs += value;
    }
    *out = text::FromUtf8(pairs);
    return status::kOk;
  } catch (...) {
    out->clear();
    return status::kGeneralFailure;
  }
}

}  // namespace itemfs
