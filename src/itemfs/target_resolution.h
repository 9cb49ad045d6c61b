#pragma once
// Target resolution of the item restore: finding where a restored object
// goes in the target farm.
#include "common/wtext.h"

namespace itemfs {

struct V2BContext;

// Whether the page path is one of the context's web-part page paths,
// compared without regard to case and to a leading '/' ("Pages/default.aspx"
// answers "/pages/default.aspx"). False without a context or a list.
bool IsRecordedPageUrl(const V2BContext* ctx, wview pagePath);

}  // namespace itemfs
