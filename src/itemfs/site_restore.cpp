// The site-collection restore of the item restore file system.
#include "itemfs/site_restore.h"

#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "farm/channel/sps_request.h"
#include "farm/resource_dle.h"
#include "itemfs/dashboard_fixups.h"
#include "itemfs/item_references.h"
#include "itemfs/item_restore.h"
#include "itemfs/object_security.h"
#include "itemfs/restore_context.h"
#include "itemfs/restore_writer_support.h"
#include "itemfs/site_collection_records.h"
#include "itemfs/site_web_parts.h"
#include "itemfs/target_resolution.h"
#include "itemfs/v2b_attach.h"
#include "records/spsobject.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using records::SpsObject;
using sqlclient::ODBCClient;
using namespace writer;

namespace siterestore {

namespace {

// Sent as the web's author when the backup's author has no principal at the target.
constexpr uint32_t kUnknownAuthor = 0x3FFFFFFF;

}  // namespace

// Gathers what the request calls need to reach the farm. Callers keep the result in a local for
// the whole send, because the requests are given pointers into its account and credential texts. A
// handle without a DLE or server list leaves deviceList at its default.
JobTexts JobTextsOf(const FSYS_HAND_STRUCT* fs) {
  JobTexts t;
  const auto* f = fs && fs->dle ? static_cast<const FarmDlePrivate*>(fs->dle->private_record) : nullptr;
  if (f && f->server_list) t.deviceList = f->server_list;
  t.account = wstr(LogonAccount(fs));
  t.credential = std::string(StoredPassword(fs));
  return t;
}

// Writes the settings that the creation request did not carry, then the web's features. It sends
// o->web.DefTheme as it stands, so Restore must have put the resolved theme there first.
void CompleteCreatedWeb(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* o, const wstr& siteId,
                        const wstr& webId) {
  ODBCClient* client = ClientOf(h, ctx);
  if (!client || !o) return;
  // The object's author is the backup's id, which means nothing at the target until it is
  // resolved; -1 is the answer for an author that was not found.
  const int32_t author = client->ResolveCachedPrincipalId(siteId, o->web.Author);
  client->UpdateWebMetadata(siteId, webId, o->web.SiteLogUrl, o->web.SiteLogoDescription, uint32_t(o->web.Flags),
                            author == -1 ? kUnknownAuthor : uint32_t(author), o->web.DefTheme);
  RestoreWebFeatures(h, ctx, o);
}

std::vector<wstr> DeviceListTexts(const GENERIC_DLE* dle) {
  std::vector<wstr> out;
  const auto* f = dle ? static_cast<const FarmDlePrivate*>(dle->private_record) : nullptr;
  if (!f || !f->server_list) return out;
  // The list is a run of NUL-terminated texts ended by an empty one. The step is the length of the
  // text just added plus its NUL: for "a", "bc" and the empty end, p moves by 2, then by 3, and
  // stops.
  for (const wchar* p = f->server_list; *p; p += out.back().size() + 1) out.emplace_back(p);
  return out;
}

// Without a redirect record there is no switch to read, and security counts as off.
bool SecurityRestoreOn(const _FILE_HAND_STRUCT* h) {
  const SPS_REDIRECT_INFO* t = RestoreTarget(FsHandleOf(h));
  return t && t->securitySwitch != 0;
}

// Finishes work that had to wait until the earlier webs and lists were in place. True means a 2013
// target had no page waiting for web parts, in which case the list records are left alone; Restore
// ignores the answer.
bool RunPendingFixups(_FILE_HAND_STRUCT* h) {
  V2BContext* v = ResourceOf(h);
  ODBCClient* c = v ? v->client : nullptr;
  if (!c) return false;
  if (!c->restoredNavNodes.empty()) {
    // Only a staged restore writes the navigation, but the caches are cleared either way, so nodes
    // are not carried on to the next site collection.
    if (IsStaged(h)) c->RestoreNavigation();
    ClearClientCaches(c);
  }
  if (v->targetIs2013 && !PageWithoutWebParts(v)) return true;
  if (c->restoredLists && !c->restoredLists->empty()) {
    // Both fix-ups come before FreeListRecords, since they work for the restored lists that it
    // drops.
    c->RestoreListViewWebParts(FsHandleOf(h));
    c->FixUpAllViewFields();
    FreeListRecords(c);
    ClearPageWithoutWebParts(v);
  }
  return false;
}

// Pairs are applied one after the other to the same text, so a later pair also sees ids put in by
// an earlier one: with A to B and then B to C, an A ends as C. `format` must take two narrow
// strings, the old id and the new one.
void SwapCachedListIds(wstr& text, const std::vector<ListIdPair*>* cache, const char* format) {
  if (!cache || text.empty()) return;
  for (const ListIdPair* pair : *cache) {
    // An empty old id has to be skipped because an empty text is found at every position. The find
    // also keeps the log to pairs that really occur in the text.
    if (!pair || pair->first.empty() || text.find(pair->first) == wstr::npos) continue;
    ReplaceAll(text, pair->first, pair->second);
    QD_Zprintf_2(kSource, 0, format, U8(pair->first).c_str(), U8(pair->second).c_str());
  }
}

// Works off the queued pages and returns how many were handed to the request library, whatever it
// answered. The queue and the id cache are dropped at the end even when pages were skipped, so no
// page is tried a second time.
size_t SendPendingPageWebParts(FSYS_HAND_STRUCT* fs, V2BContext* v, bool atDetach) {
  if (!v) return 0;
  size_t sent = 0;
  if (v->webPartPageRecords) {
    const JobTexts job = JobTextsOf(fs);
    for (const PendingPageRecord* p : *v->webPartPageRecords) {
      if (!p) continue;
      wstr parts;
      if (!ApplySiteCollectionWebParts(fs, p->pagePath, p->newWebId, p->unused, &parts)) continue;
      // A page without parts is passed over between site collections, but at detach it is sent
      // with an empty text.
      if (parts.empty() && !atDetach) continue;
      SwapCachedListIds(parts, v->listIdCache,
                        atDetach ? "ListIdCache Replaced %s Listid with %s references in WebParts"
                                 : "ListIdCache Swapped oldListId %s with new ListId %s references in WebParts");
      if (!v->request) continue;
      v->request->ApplyPageWebParts(p->targetAddress.c_str(), job.deviceList, job.account.c_str(),
                                    job.credential.c_str(), parts.c_str());
      ++sent;
    }
  }
  FreePendingPageRecords(v->webPartPageRecords);
  // The cache can go only after the loop, because every page of the queue is translated through
  // it.
  FreeListIdCache(v->listIdCache);
  return sent;
}

// Must run before InstallSiteMetadata replaces userProfileXml, because ExtractUserProfile searches
// that text for the accounts queued here.
void SendPendingUserProfiles(FSYS_HAND_STRUCT* fs, V2BContext* v) {
  if (!v) return;
  if (v->userProfileRecords) {
    const JobTexts job = JobTextsOf(fs);
    for (const PendingPageRecord* p : *v->userProfileRecords) {
      if (!p) continue;
      // The record: device URL, account, web id, site id.
      wstr profile;
      // The queue reuses the page record type: Restore assigns device URL, account, web id and
      // site id in that order, so newWebId holds the account and pagePath the device URL.
      // ExtractUserProfile answers true even without a match, hence the test for an empty profile.
      if (!ExtractUserProfile(fs, p->newWebId, &profile) || profile.empty() || !v->request) continue;
      v->request->ApplyUserProfile(p->pagePath.c_str(), job.deviceList, job.account.c_str(),
                                   job.credential.c_str(), profile.c_str());
    }
  }
  FreePendingPageRecords(v->userProfileRecords);
}

// Finds the web's stored theme properties by URL and reads the theme name from their XML. A
// missing map, an empty key, an unknown URL and unreadable XML all give an empty theme and a log
// line, not an error.
wstr ThemeOfWeb(const V2BContext* v, const wstr& key, bool ignoreCase) {
  const std::map<wstr, wstr>* themes = v ? v->webThemes : nullptr;
  const wstr* props = nullptr;
  if (themes && !key.empty()) {
    auto it = themes->find(key);
    if (it == themes->end() && ignoreCase) {
      // The exact lookup is tried first; this walk over the whole map runs only when that fails
      // and the caller allows a match that ignores case.
      for (it = themes->begin(); it != themes->end() && !text::EqualsI(it->first, key); ++it) {
      }
    }
    if (it != themes->end()) props = &it->second;
  }
  if (!props) {
    QD_Zprintf_2(kSource, 0, "Failed finding WebTheme metadata for web %s", U8(key).c_str());
    return wstr();
  }
  wstr theme;
  if (ParseXmlText(*props, &theme) != status::kOk) {
    QD_Zprintf_2(kSource, 0, "WebTheme metadata of web %s is not readable XML; the theme is left empty",
                 U8(key).c_str());
    return wstr();
  }
  return theme;
}

// The name is what stands before the first blank, and a text without a blank counts as no theme:
// "Blue 1 2" gives "Blue", while "Blue" alone gives "none".
wstr ThemeBefore2013(const wstr& defTheme) {
  const size_t blank = defTheme.find(u' ');
  return blank == wstr::npos ? wstr(u"none") : defTheme.substr(0, blank);
}

// Collects the object's navigation nodes in the client under the target's ids; RunPendingFixups
// writes them later. Restore calls it after the creation, when the target's site and web can be
// resolved.
void FileNavigationNodes(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* object) {
  V2BContext* v = ResourceOf(h);
  ODBCClient* c = v ? v->client : nullptr;
  if (!c || !object) return;
  std::optional<wstr> key;
  wstr siteId, webId;
  uint32_t position = 0;
  while (object->ReadNavNode(object->objectMemento, &position) == 0) {
    // The ids are resolved at the first node only, so an object without nodes costs no lookup and
    // leaves no key in restoredWebKeys.
    if (!key) {
      ResolveTargetIds(h, ctx, object, siteId, webId, nullptr);
      key = siteId + u"\n" + webId;
      bool listed = false;
      // Several objects may belong to one web, so the key is added only when it is not listed yet.
      for (const wstr& k : c->restoredWebKeys) listed = listed || k == *key;
      if (!listed) c->restoredWebKeys.push_back(*key);
    }
    const SpsObject::NavNodeFields& n = object->navNode;
    sqlclient::NavNodeRecord r;
    r.siteId = siteId;
    r.webId = webId;
    r.elementId = n.Eid;
    r.parentElementId = n.EidParent;
    r.elementType = n.ElementType;
    r.url = n.NavUrl;
    r.documentId = n.NavDocId;
    r.name = n.NavName;
    r.nameResource = n.NavNameResource;
    r.nodeMetaInfo = n.NodeMetaInfo;
    r.nonNavPage = n.NonNavPage;
    r.sequence = n.NavSequence;
    r.childRank = n.RankChild;
    c->restoredNavNodes.emplace(*key, std::move(r));
  }
}

// Gives the notice at most once per context. The flag is set just before the notice goes out, and
// an empty list leaves it unset, so a later call can still report.
int32_t ReportDeviceList(_FILE_HAND_STRUCT* h) {
  V2BContext* v = ResourceOf(h);
  if (!v || v->deviceListReported) return status::kOk;
  const std::vector<wstr> names = DeviceListTexts(DleOf(h));
  if (names.empty()) return status::kOk;
  wstr joined;
  // The tab goes in front of every name but the first, so "a" and "b" give "a", a tab, "b".
  // DeviceListTexts yields no empty names, so `joined` is empty only at the first.
  for (const wstr& n : names) joined += (joined.empty() ? u"" : u"\t") + n;
  v->deviceListReported = 1;
  return FS_SetLastError(FsHandleOf(h), kDeviceListNotice, 0, kMsgDeviceList, joined.c_str());
}

}  // namespace siterestore

namespace {

using namespace siterestore;

constexpr wview kPathOpen = u"<ASPXPath>";
constexpr wview kPathClose = u"</ASPXPath>";
constexpr wview kThemesOpen = u"<DravenholtSiteThemes>";
constexpr wview kThemesClose = u"</DravenholtSiteThemes>";
constexpr wview kThemeOpen = u"<DravenholtSiteThemeProps>";
constexpr wview kThemeClose = u"</DravenholtSiteThemeProps>";
constexpr wview kWebUrlOpen = u"<WebUrl>";
constexpr wview kWebUrlClose = u"</WebUrl>";
constexpr wview kAccountOpen = u"<UserProfileAccount>";
constexpr wview kAccountClose = u"</UserProfileAccount>";

// The inner texts of each open ... close element of `xml`, each search
// going on behind the previous element.
template <class F>
void EachElement(wview xml, wview open, wview close, F f) {
  for (size_t at = xml.find(open); at != wview::npos;) {
    const size_t inner = at + open.size();
    const size_t end = xml.find(close, inner);
    // An element that is never closed ends the walk; those before it have already been handed on.
    // The views given to `f` point into `xml`, so a callback copies what it keeps.
    if (end == wview::npos) return;
    f(xml.substr(inner, end - inner));
    at = xml.find(open, end + close.size());
  }
}

// What a 2013 site collection's own metadata gives, read before the
// previous site collection's pending work is done and put in place after it,
// since that work still reads the previous site collection's documents.
struct SiteMetadata {
  std::optional<wstr> webPartXml;                  // not empty
  std::optional<std::vector<wstr>> pagePaths;      // the first path makes the list new
  std::optional<std::map<wstr, wstr>> themes;      // the XML has a themes element
  std::optional<wstr> metadataXml;                 // not empty
  std::optional<wstr> profileAccount;              // the last account element
};

// Paths and themes come from the web-part XML, accounts from the metadata XML. The two read
// statuses are not looked at: a read that brings nothing shows as an empty text, and its fields
// stay unset.
SiteMetadata ReadSiteMetadata(SpsObject& o) {
  SiteMetadata m;
  o.ReadWebPartXml(o.objectMemento);
  o.ReadSiteCollMetadataXml(o.objectMemento);
  const wstr& xml = o.webPartXml;
  if (!xml.empty()) {
    m.webPartXml = xml;
    EachElement(xml, kPathOpen, kPathClose, [&](wview path) {
      const size_t hash = path.find(u'#');
      if (!m.pagePaths) m.pagePaths.emplace();
      // Whatever precedes the first '#' is cut off: "7#sites/a/home.aspx" is kept as
      // "sites/a/home.aspx". A path without '#' is kept whole.
      m.pagePaths->emplace_back(hash == wview::npos ? path : path.substr(hash + 1));
    });
  }
  const size_t themesAt = xml.find(kThemesOpen);
  if (themesAt != wstr::npos) {
    const size_t themesEnd = xml.find(kThemesClose, themesAt);
    // Without the closing tag the view runs to the end of the text, so the complete theme elements
    // in it are still read.
    const wview themes = wview(xml).substr(
        themesAt, themesEnd == wstr::npos ? wview::npos : themesEnd + kThemesClose.size() - themesAt);
    // Set before any element is looked at, so a themes element with no usable entry still replaces
    // the previous site collection's map, with an empty one.
    m.themes.emplace();
    EachElement(themes, kThemeOpen, kThemeClose, [&](wview element) {
      const size_t urlAt = element.find(kWebUrlOpen);
      if (urlAt == wview::npos) return;
      const size_t urlFrom = urlAt + kWebUrlOpen.size();
      const size_t urlEnd = element.find(kWebUrlClose, urlFrom);
      if (urlEnd == wview::npos) return;
      const wview url = element.substr(urlFrom, urlEnd - urlFrom);
      // The value is everything behind the web URL's closing tag, which is the XML that ThemeOfWeb
      // parses later. emplace keeps the first entry when a URL occurs twice.
      if (!url.empty()) m.themes->emplace(wstr(url), wstr(element.substr(urlEnd + kWebUrlClose.size())));
    });
  }
  const wstr& meta = o.SiteCollMetadataXml;
  if (!meta.empty()) {
    m.metadataXml = meta;
    EachElement(meta, kAccountOpen, kAccountClose, [&](wview account) { m.profileAccount = wstr(account); });
  }
  return m;
}

// An unset field leaves the context's present value in place; a set one replaces it, and the
// context owns the new copy.
void InstallSiteMetadata(V2BContext* v, SiteMetadata&& m) {
  if (m.webPartXml) SetOwned(v->siteCollectionWebPartsXml, *m.webPartXml);
  if (m.pagePaths) {
    delete v->webPartPagePaths;
    v->webPartPagePaths = new std::vector<wstr>(std::move(*m.pagePaths));
  }
  if (m.themes) {
    delete v->webThemes;
    v->webThemes = new std::map<wstr, wstr>(std::move(*m.themes));
  }
  if (m.metadataXml) SetOwned(v->userProfileXml, *m.metadataXml);
  if (m.profileAccount) SetOwned(v->userProfileAccount, *m.profileAccount);
}

// The part of a text after its last '\'.
wview AfterLastBackslash(wview t) {
  const size_t at = t.rfind(u'\\');
  return at == wview::npos ? t : t.substr(at + 1);
}

// Keeps the target's new root web id and the backup's for the list settings.
void KeepRootWebIds(V2BContext* v, const wstr& webId, const SpsObject& o) {
  SetOwned(v->targetRootWebId, webId);
  SetOwned(v->sourceRootWebId, o.list.tp_WebId);
}

// The site's TaxonomyHiddenList items, in item-id order, into the target's
// list; each failure logged with its position. The first failing status, 0
// when every item was written or found there.
int32_t RestoreTaxonomyItems(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject& o, ODBCClient* client,
                             const wstr& siteId, const wstr& webIdIn) {
  V2BContext* v = ResourceOf(h);
  std::vector<SiteCollectionRecord*>* records = v->siteCollectionRecords;
  int32_t first = status::kOk;
  wstr webId = webIdIn, listId;
  if (client) client->GetWebIdAndTaxonomyList(siteId, TextOf(ctx->parentPath), webId, listId);
  SortSiteCollectionRecords(records);
  for (size_t k = 0; k < records->size(); ++k) {
    const SiteCollectionRecord* r = (*records)[k];
    if (!r) continue;
    // Each record gets a fresh object, so nothing of the previous item can show through. ItemType
    // is set by hand because the records don't carry it.
    SpsObject item(FsHandleOf(h), o.objectMemento);
    item.ItemType = u"Item";
    int32_t s = LoadSiteCollectionRecord(r, nullptr, &item);
    if (s == status::kOk) s = RestoreListItem(h, ctx, &item);
    if (s == status::kOk) {
      // The target's ids go in after RestoreListItem, so that RestoreItemRecord works with them
      // whatever that call left in the context.
      SetText(ctx->listId, listId);
      SetText(ctx->webId, webId);
      SetText(ctx->siteId, siteId);
      s = client ? client->RestoreItemRecord(h, 0) : status::kBadParameter;
      QD_Zprintf_2(kSource, 0, "TaxonomyHiddenList for result %d", s);
      if (s == status::kNotOpenedHere) s = status::kOk;  // present already: nothing to write
    }
    if (s != status::kOk) {
      QD_Zprintf_2(kSource, 0, "Failed TaxonomyHiddenList for position %u (status 0x%08X)", unsigned(k),
                   unsigned(s));
      // Only the first failure is kept for the answer; the loop goes on, so one bad item doesn't
      // hold back the rest.
      if (first == status::kOk) first = s;
    }
  }
  FreeSiteCollectionRecords(v->siteCollectionRecords);
  return first;
}

// The numbered steps depend on their order: new metadata is read before old work is sent, and
// installed after it; ids are resolved after the creation; navigation, security and items follow.
// The resource context is used unchecked, since RestoreSiteCollection has tested it.
int32_t Restore(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject& o) {
  FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  V2BContext* v = ResourceOf(h);
  ODBCClient* client = ClientOf(h, ctx);
  const bool staged = IsStaged(h);
  const bool redirected = IsRedirected(h);
  const uint32_t stagedFlag = staged ? 1 : 0;

  // 1, 2. The kind, and a redirected restore's place.
  ctx->objectKind = kKindTopLevelSite;
  if (redirected) {
    if (staged) {
      const wstr path = TextOf(ctx->parentPath);
      // The root path "/" is written as an empty web URL. This has to happen before step 3, which
      // takes the site URL from this field in a staged restore.
      o.web.FullUrl = path == u"/" ? wstr() : path;
      SetOwned(v->redirectTargetWeb, o.web.FullUrl);
    }
    if (v->redirectMatched && !Owned(v->targetList).empty()) {
      // A site collection can't go into a list. Fail sets the error first, then the list's name is
      // added to it, and the status of that second call is returned.
      Fail(h, ctx, uint32_t(kRedirectedIntoList), 1, kMsgRedirectedIntoList, o.web.FullUrl);
      return FS_AddStringToLastError(fs, Owned(v->targetList).c_str());
    }
  }

  // 3. The site URL.
  const wstr siteUrl = staged ? o.web.FullUrl : o.site.FullUrl;
  // Goes to 1 only when the creation request has answered 0, so an existing site and a failed
  // creation both leave it at 0.
  v->webCreated = 0;

  // 4. The site collection's own metadata (2013), put in place once the
  // previous site collection's work is done.
  SiteMetadata metadata;
  if (v->targetIs2013) metadata = ReadSiteMetadata(o);

  // 5. The previous site collection's pending work.
  RunPendingFixups(h);
  size_t pagesSent = 0;
  if (!v->targetIs2013) {
    FreeListRecords(v->client);
  } else {
    // The count is needed in step 8: an existing site adds no work of its own, yet the pages sent
    // here still call for the device list.
    pagesSent = SendPendingPageWebParts(fs, v, false);
    SendPendingUserProfiles(fs, v);
  }
  if (v->targetIs2013) InstallSiteMetadata(v, std::move(metadata));

  // 6. The TaxonomyHiddenList items travel in the site's memento.
  if (!redirected && SaveSiteCollectionRecords(h, &o) != status::kOk)
    QD_Zprintf_2(kSource, 0, "Failed recording the TaxonomyHiddenList items of site %s", U8(siteUrl).c_str());

  // 7. Find the site collection.
  v->listCreated = 0;
  if (v->client) v->client->listCreated = 0;
  bool exists = false;
  // A missing client counts as a failed query, so the return below covers it and the later steps
  // can use `client` without a test.
  const int32_t asked =
      client ? client->SiteUrlExists(siteUrl, 1, o.site.HostHeader, &exists) : status::kBadParameter;
  const wstr deviceUrl = AddressText(h);
  if (asked != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed finding out whether top level site %s exists (0x%08X)", U8(siteUrl).c_str(),
                 unsigned(asked));
    // The records kept in step 6 belong to this site alone. Each return from here on must drop
    // them, or the next site collection would write them into its own list.
    FreeSiteCollectionRecords(v->siteCollectionRecords);
    return Fail(h, ctx, uint32_t(kSiteCollectionNotCreated), 1, kMsgSiteCollectionNotCreated,
                TwoLines(o.web.Title, o.web.FullUrl));
  }

  // 8. It exists: nothing of it is restored.
  if (exists) {
    wstr url = deviceUrl, webPath, siteId, webId;
    // The root web ids are kept even though the site isn't created, because lists that follow it
    // may still be restored and need them.
    client->ResolveUrl(o.site.FullUrl, o.web.FullUrl, url, webPath, siteId, webId, stagedFlag, o.site.HostHeader);
    KeepRootWebIds(v, webId, o);
    FreeSiteCollectionRecords(v->siteCollectionRecords);
    return pagesSent > 0 ? ReportDeviceList(h) : status::kOk;
  }

  // 9. Create it.
  v->listCreated = 1;
  if (v->client) v->client->listCreated = 1;
  wstr theme;
  if (v->targetIs2013) {
    wstr key = deviceUrl;
    // The map's key for a root site has no closing slash: "host/" with an empty PortalName looks
    // up "host", while "host/" with "sites/a" looks up "host/sites/a". The match is exact, as
    // ThemeOfWeb gets false.
    if (o.site.PortalName.empty() && !key.empty() && key.back() == u'/') key.pop_back();
    key += o.site.PortalName;
    theme = ThemeOfWeb(v, key, false);
  } else {
    theme = ThemeBefore2013(o.web.DefTheme);
  }
  // Written back so that CompleteCreatedWeb sends this theme and not the backup's text.
  o.web.DefTheme = theme;
  // Four lines in a fixed order: portal name, portal URL, theme, database instance. An empty one
  // still keeps its line. The length is passed in bytes without a terminator, so ten characters
  // count as 20.
  const wstr data = o.site.PortalName + u"\n" + o.site.PortalURL + u"\n" + theme + u"\n" +
                    wstr(AfterLastBackslash(DeviceOf(DleOf(h)).databaseServer));
  wstr creationUrl;
  uint32_t hostHeaderFlag = 0;
  // Three cases: an unstaged restore uses the backup's URL and the client's hosted mode, a staged
  // one with a host header builds the URL from it and sets the flag, and any other staged one uses
  // the web URL with the flag at 0.
  if (!staged) {
    creationUrl = o.site.FullUrl;
    hostHeaderFlag = client->hostedMode;
  } else if (!o.site.HostHeader.empty()) {
    creationUrl = u"http://" + o.site.HostHeader;
    hostHeaderFlag = 1;
  } else {
    creationUrl = o.web.FullUrl;
  }
  // OwnerID and SecondaryContactID are the backup's numbers; the request takes names, so both are
  // looked up in the client's cache.
  const wstr owner = client->GetCachedObject(o.site.OwnerID).name;
  const wstr secondary = client->GetCachedObject(o.site.SecondaryContactID).name;
  const JobTexts job = JobTextsOf(fs);
  // The answer starts as a failure, so a context without a request object takes the same error
  // path as a refused creation.
  uint32_t answer = uint32_t(status::kBadParameter);
  if (v->request)
    answer = v->request->Request30(
        stagedFlag, job.deviceList, job.account.c_str(), job.credential.c_str(), uint32_t(o.web.WebTemplate),
        uint32_t(o.web.ProvisionConfig), uint32_t(o.web.Locale), 0, 0, hostHeaderFlag, deviceUrl.c_str(),
        creationUrl.c_str(), o.web.Title.c_str(), o.web.Description.c_str(), owner.c_str(), u"", u"",
        secondary.c_str(), u"", u"", uint32_t(data.size() * sizeof(wchar)),
        reinterpret_cast<const uint8_t*>(data.data()));
  if (answer != 0) {
    QD_Zprintf_2(kSource, 0, "Failed creating top level site %s", U8(o.web.Title).c_str());
    FreeSiteCollectionRecords(v->siteCollectionRecords);
    return Fail(h, ctx, uint32_t(kSiteCollectionNotCreated), 1, kMsgSiteCollectionNotCreated,
                TwoLines(o.web.Title, o.web.FullUrl));
  }

  // 10. After the creation.
  if (redirected) {
    // Cleared only after a successful creation; a failed one leaves the redirect state as it was.
    v->redirectContainerMode = 0;
    v->redirectToSite = 0;
  }
  v->webCreated = 1;
  // Both ids stay empty unless the restore is staged.
  wstr siteId, webId;
  if (staged) {
    wstr url = deviceUrl, webPath;
    client->ResolveUrl(o.site.FullUrl, o.web.FullUrl, url, webPath, siteId, webId, stagedFlag, o.site.HostHeader);
    KeepRootWebIds(v, webId, o);
    CompleteCreatedWeb(h, ctx, &o, siteId, webId);
    const wstr account = Owned(v->userProfileAccount);
    // The profile isn't sent now but queued; SendPendingUserProfiles takes it up later, while the
    // XML installed in step 4 is still in the context.
    if (!account.empty()) {
      QD_Zprintf_2(kSource, 0, "UserProfile Caching for Site URL: %s", U8(deviceUrl).c_str());
      auto record = std::make_unique<PendingPageRecord>();
      record->Assign(deviceUrl, account, webId, siteId);
      if (!v->userProfileRecords) v->userProfileRecords = new std::vector<PendingPageRecord*>();
      v->userProfileRecords->push_back(record.release());
    }
  }

  // 11. Navigation.
  FileNavigationNodes(h, ctx, &o);

  // 12. Security and taxonomy.
  if (SecurityRestoreOn(h) && !redirected && SetObjectSecurity(h, ctx, &o, 0, 0) != status::kOk) {
    FreeSiteCollectionRecords(v->siteCollectionRecords);
    return Fail(h, ctx, uint32_t(kTopLevelSiteSecurityFailed), 2, kMsgTopLevelSiteSecurity,
                TwoLines(o.web.Title, o.web.FullUrl));
  }
  if (!redirected && v->siteCollectionRecords && !v->siteCollectionRecords->empty()) {
    // A failed item ends the restore with its status, before the device list is reported. No
    // records are left to free, since RestoreTaxonomyItems drops them on success and failure
    // alike.
    if (const int32_t s = RestoreTaxonomyItems(h, ctx, o, client, siteId, webId); s != status::kOk) return s;
  }
  FreeSiteCollectionRecords(v->siteCollectionRecords);

  // 13. The device list.
  return ReportDeviceList(h);
}

}  // namespace

int32_t RestoreSiteCollection(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* object) {
  // Restore relies on these checks and does not repeat them.
  if (!h || !ctx || !object || !ResourceOf(h)) return status::kBadParameter;
  try {
    return Restore(h, ctx, *object);
  } catch (const std::exception&) {
    // Any standard exception ends here and is answered as out of memory, so none leaves this
    // function.
    QD_Zprintf_2(kSource, 0, "RestoreSiteCollection: out of memory");
    return status::kOutOfMemory;
  }
}

}  // namespace itemfs
