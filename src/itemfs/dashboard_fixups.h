#pragma once
// PerformancePoint dashboard fix-ups. A PerformancePoint content list keeps
// each dashboard and report view as a list item whose column set holds, in
// its "ntext3" element, an XML document naming other objects by site
// collection, list and item:
//
//   <ntext3>&lt;Dashboard&gt;
//     &lt;Location ItemUrl=".." SpListGuid=".." SpSiteCollectionGuid=".."/&gt;
//     &lt;Pages&gt;&lt;DashboardElement&gt;&lt;DashboardElements&gt;
//       &lt;DashboardElement&gt;&lt;UnderlyingElementLocation ItemGuid=".." .../&gt;
//     ...&lt;/Dashboard&gt;</ntext3>
//   (or a ReportView with its own Location)
//
// After such an item is restored, its references are rewritten to the
// restored objects (item_references.h) and, for a report view, the
// dashboards of its list that show it are pointed at it too.
//
// The maps belong to one fix-up (one item), so items restored on several
// threads never share them. Every XML read runs under one guard: a parse
// error, a missing element or a nesting deeper than kMaxXmlNesting (measured
// before the text reaches the XML reader) answers status::kGeneralFailure,
// with nothing written for that item.
#include <cstdint>
#include <string_view>

#include "common/wtext.h"
#include "itemfs/item_references.h"

namespace itemfs {

struct V2BContext;
struct RestoreObjectContext;

// The deepest element nesting the fix-ups read.
constexpr size_t kMaxXmlNesting = 256;
// The buffer of the path walked to an underlying element location, in
// characters with its terminator: the path keeps at most one character less.
constexpr size_t kUnderlyingElementPathChars = 16384;

// The dotted path of elements walked to an underlying element location
// ("Dashboard.Pages.DashboardElement..."); what would pass the buffer's end
// is cut.
class ElementPath {
 public:
  void Append(wview part);
  void Clear() { text_.clear(); }
  const wstr& Text() const { return text_; }

 private:
  wstr text_;
};

// One item's fix-up.
struct DashboardFixup {
  ReferenceMap DashboardLocationMap;  // a dashboard's Location, with "DocId"
  ReferenceMap UnderlyingElementMap;  // the first UnderlyingElementLocation under its pages
  ReferenceMap ReportViewLocationMap;  // a report view's Location
  ElementPath UnderlyingElementPath;
};

// The mode flags of MapDashboardElements.
constexpr uint32_t kMapWithDashboardLocation = 0;
constexpr uint32_t kMapUnderlyingOnly = 1;

// Reads the PerformancePoint XML of `columnSet` into the fix-up's maps. 0
// (also when the column set has no "ntext3"), or status::kGeneralFailure.
int32_t MapDashboardElements(DashboardFixup& fixup, uint32_t dashboardMode, V2BContext* rfs,
                             RestoreObjectContext* ctx, wview columnSet);

// Rewrites the restored item's column set (a dashboard's, or a report
// view's and then those of the dashboards showing it) through the context's
// client. 0 when nothing needed it or everything was written; else the first
// failing status.
int32_t FixupRelationships(V2BContext* rfs, RestoreObjectContext* ctx, wview itemUrl, wview columnSet);

// Points the dashboards of the report view's list that show it at the
// report view's new location. 0 when each that shows it was written, the
// first failing status otherwise; status::kNotOpenedHere when none shows it.
int32_t FixupDashboardColumnSet(DashboardFixup& fixup, V2BContext* rfs, RestoreObjectContext* ctx);

// A flat XML fragment as "name=text" pairs, tab-separated, in document
// order, each text trimmed. 0, or status::kGeneralFailure for text that is
// not such a fragment (`out` is then empty).
int32_t ParseXmlText(wview fragment, wstr* out);

// The deepest element nesting of an XML text, by a scan that parses nothing
// (comments, processing instructions, CDATA and quoted attribute values are
// passed over).
size_t XmlNestingDepth(std::string_view xml);

}  // namespace itemfs
