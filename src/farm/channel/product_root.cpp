/*
 * Picks between two fixed registry roots and joins key names below the result.
 */
#include "farm/channel/product_root.h"

#include "common/engine/quessel.h"

namespace sps2 {

const wchar* ProductRoot() { return CMS_GetProd() == 1 ? kProductRoot1 : kProductRootOther; }

wstr ProductKey(wview name) { return wstr(ProductRoot()) + u"\\" + wstr(name); }

}  // namespace sps2
