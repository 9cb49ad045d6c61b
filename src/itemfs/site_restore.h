#pragma once
// The restore of a site collection ("Site" objects of the item stream): the
// work the previous site collection left pending (navigation, list views,
// and on SharePoint 2013 the web parts of its pages and its user profiles),
// the site collection's own 2013 metadata (page paths, web themes, profile
// account), then either the site collection found in the target or created
// by the SharePoint server through the request library, with its web's
// metadata, features, navigation, security and the items of its
// TaxonomyHiddenList.
//
// Also what the web restore (web_restore.h) and detach share with it: the
// fix-ups run when the next site or web begins, the pending page web parts
// and user profiles, the theme of a web to create, the navigation nodes
// kept for the fix-ups and the one-time report of the DLE's device list.
//
// A user-profile record (PendingPageRecord) holds the device URL, the
// account, the web id and the site id, in that order.
#include <cstdint>
#include <string>
#include <vector>

#include "common/engine/records.h"
#include "common/status.h"
#include "common/wtext.h"
#include "itemfs/v2b_context.h"

namespace records {
class SpsObject;
}

namespace itemfs {

struct RestoreObjectContext;

// Statuses and message numbers of the site and web restores.
constexpr int32_t kRedirectedIntoList = status::S(0xE00003CF);       // message 16174
constexpr int32_t kSiteCollectionNotCreated = status::S(0xE0000369); // message 16088
constexpr int32_t kDeviceListNotice = status::S(0xE000FF09);         // message 12710
constexpr uint32_t kMsgRedirectedIntoList = 16174;
constexpr uint32_t kMsgSiteCollectionNotCreated = 16088;
constexpr uint32_t kMsgTopLevelSiteSecurity = 16091;
constexpr uint32_t kMsgDeviceList = 12710;

// Restores a "Site" object (after PrepareSiteRestore). 0; the answer of the
// record made on the handle (a failure, with the context's failed flag set,
// or the device list's notice); or the first failing status of the
// site's taxonomy items.
int32_t RestoreSiteCollection(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

namespace siterestore {

// Whether a page went into a 2013 target without its web parts, so that the
// list view fix-ups run after all (the write operation's flag, or the
// restore writers' older one); and both cleared once they ran.
inline bool PageWithoutWebParts(const V2BContext* v) { return v->pageWithoutWebParts || v->listFixupsPending; }
inline void ClearPageWithoutWebParts(V2BContext* v) {
  v->pageWithoutWebParts = 0;
  v->listFixupsPending = 0;
}

// The fix-ups of the previous site or web: its navigation rebuilt (a 'G'
// source) and the client's navigation map emptied; unless the target is
// 2013 and no page was written without its web parts, the list view web
// parts and view fields, the list records freed and the flag cleared.
// True when the list records are left to the caller (2013, flag clear).
bool RunPendingFixups(_FILE_HAND_STRUCT* handle);

// Operation 38 for each pending page whose web-part block is found: every
// old list id of the ListIdCache swapped for its new one, sent unless it is
// empty (at detach also when it is empty). The records and the ListIdCache
// are freed. The number of pages sent.
size_t SendPendingPageWebParts(FSYS_HAND_STRUCT* fs, V2BContext* v, bool atDetach);
// Operation 40 for each pending user profile whose account has a profile
// fragment: the device URL and the fragment. The records are freed.
void SendPendingUserProfiles(FSYS_HAND_STRUCT* fs, V2BContext* v);

// Replaces every occurrence of each old list id of the cache in `text` by
// its new id, logging each pair that was found with `format` (two %s).
void SwapCachedListIds(wstr& text, const std::vector<ListIdPair*>* cache, const char* format);

// The theme text of a web to create on SharePoint 2013: the theme map's
// properties of `key` as "name=text" pairs; empty (and logged) without a
// map, for an empty key, an unknown key or properties that do not parse.
// The web restore compares keys without regard to case.
wstr ThemeOfWeb(const V2BContext* v, const wstr& key, bool ignoreCase);
// The theme of a web to create before SharePoint 2013: the default theme up
// to its first blank, "none" when it has none.
wstr ThemeBefore2013(const wstr& defTheme);

// Files each navigation node of the object in the attached client's
// navigation map under the target's site and web ids (the web's key added
// to the webs to rebuild once).
void FileNavigationNodes(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// Once per attached handle: the DLE's device list (its texts joined by tabs)
// recorded as a notice. The notice's answer, 0 when there is nothing to
// report or it was reported before.
int32_t ReportDeviceList(_FILE_HAND_STRUCT* handle);

// The texts every request of the job carries: the DLE's device list (the
// whole multi-string), the logon account and the stored password.
struct JobTexts {
  const wchar* deviceList = u"";
  wstr account;
  std::string credential;
};
JobTexts JobTextsOf(const FSYS_HAND_STRUCT* fs);

// A created web's metadata (logo, flags, author found again at the target,
// theme) and its features.
void CompleteCreatedWeb(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object,
                        const wstr& siteId, const wstr& webId);

// "a", a newline, "b": the texts of the site and web restores' failures.
inline wstr TwoLines(const wstr& a, const wstr& b) { return a + u"\n" + b; }

// The DLE's device list as one text per name.
std::vector<wstr> DeviceListTexts(const GENERIC_DLE* dle);
// Whether the job restores security (its restore-target record's switch).
bool SecurityRestoreOn(const _FILE_HAND_STRUCT* handle);

}  // namespace siterestore
}  // namespace itemfs
