#pragma once
// The web parts of the pages of a site collection restored into SharePoint
// 2013: each page's block of the site collection's web-part document, with
// the page's old web id replaced by the new one.
//
// The document, as far as it is read here: a root element closed by
// "</DravenholtSiteCollectionWebParts>" holding one block per page; a block
// begins with "<QDContentType>", names its page in "<ASPXPath>" ...
// "</ASPXPath>" and the page's web in "<DravenholtWebGuid>" ...
// "</DravenholtWebGuid>"; it runs up to the next "<QDContentType>", the
// last one up to the closing root tag.
#include "common/engine/records.h"
#include "common/wtext.h"

namespace itemfs {

// True with the page's block in `out` (every occurrence of the block's old
// web id replaced by newWebId); false, `out` untouched, when the page is not
// one of the context's web-part pages or its block cannot be found. `unused`
// is not read.
bool ApplySiteCollectionWebParts(const FSYS_HAND_STRUCT* handle, wstr pagePath, wstr newWebId, wstr unused,
                                 wstr* out);

// Replaces every occurrence of `from` in `s` by `to`, each search resuming
// after the text just put in. An empty `from` changes nothing.
void ReplaceAll(wstr& s, wview from, wview to);

}  // namespace itemfs
