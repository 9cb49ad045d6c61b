// The web parts of restored site-collection pages.
#include "itemfs/site_web_parts.h"

#include "itemfs/target_resolution.h"
#include "itemfs/v2b_context.h"

namespace itemfs {

namespace {
// Cuts one page's block out of the site collection's web-part document by plain text search, with
// no XML parser, and swaps the web id inside it. The page path is located first; the block then
// grows backwards to its start tag and forwards to the next block or the closing root tag. The
// searches run on a copy, and the caller's text is assigned once they have succeeded.
constexpr wview kBlockStart = u"<QDContentType>";
constexpr wview kPathEnd = u"</ASPXPath>";
constexpr wview kRootEnd = u"</DravenholtSiteCollectionWebParts>";
constexpr wview kWebIdStart = u"<DravenholtWebGuid>";
constexpr wview kWebIdEnd = u"</DravenholtWebGuid>";
}  // namespace

void ReplaceAll(wstr& s, wview from, wview to) {
  if (from.empty()) return;
  // Resuming behind the inserted text lets the loop end even when `to` contains `from`, as in "a"
  // replaced by "aa".
  for (size_t at = s.find(from); at != wstr::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

bool ApplySiteCollectionWebParts(const FSYS_HAND_STRUCT* handle, wstr pagePath, wstr newWebId, wstr /*unused*/,
                                 wstr* out) {
  const V2BContext* v = V2BContextOf(handle);
  if (!out || !v || !v->siteCollectionWebPartsXml || !IsRecordedPageUrl(v, pagePath) || pagePath.empty())
    return false;
  const wstr xml = *v->siteCollectionWebPartsXml;
  const size_t page = xml.find(pagePath);
  if (page == wstr::npos) return false;
  const size_t start = xml.rfind(kBlockStart, page);
  const size_t pathEnd = xml.find(kPathEnd, page);
  if (start == wstr::npos || pathEnd == wstr::npos) return false;
  size_t end = xml.find(kBlockStart, pathEnd + kPathEnd.size());
  if (end == wstr::npos) end = xml.find(kRootEnd, pathEnd + kPathEnd.size());
  if (end == wstr::npos) return false;
  wstr block = xml.substr(start, end - start);
  const size_t idStart = block.find(kWebIdStart);
  if (idStart != wstr::npos) {
    const size_t idFrom = idStart + kWebIdStart.size();
    const size_t idEnd = block.find(kWebIdEnd, idFrom);
    if (idEnd != wstr::npos) {
      const wstr oldId = block.substr(idFrom, idEnd - idFrom);
      // A block without a complete web id element is still handed out, with its text unchanged.
      ReplaceAll(block, oldId, newWebId);
    }
  }
  *out = std::move(block);
  return true;
}

}  // namespace itemfs
