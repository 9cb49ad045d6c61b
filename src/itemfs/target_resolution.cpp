// Target resolution of the item restore.
#include "itemfs/target_resolution.h"

#include "itemfs/v2b_context.h"

namespace itemfs {

namespace {
wview WithoutLeadingSlash(wview p) {
  while (!p.empty() && p.front() == u'/') p.remove_prefix(1);
  return p;
}
}  // namespace

bool IsRecordedPageUrl(const V2BContext* ctx, wview pagePath) {
  if (!ctx || !ctx->webPartPagePaths) return false;
  const wview page = WithoutLeadingSlash(pagePath);
  for (const wstr& recorded : *ctx->webPartPagePaths) {
    if (text::EqualsI(WithoutLeadingSlash(recorded), page)) return true;
  }
  return false;
}

}  // namespace itemfs
