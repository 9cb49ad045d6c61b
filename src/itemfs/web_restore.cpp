// The web restore of the item restore file system.
#include "itemfs/web_restore.h"

#include <string>

#include "common/engine/nistrel.h"
#include "common/engine/pellcore.h"
#include "farm/channel/sps_request.h"
#include "itemfs/object_security.h"
#include "itemfs/restore_context.h"
#include "itemfs/restore_writer_support.h"
#include "itemfs/site_restore.h"
#include "itemfs/target_resolution.h"
#include "itemfs/v2b_attach.h"
#include "records/spsobject.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using records::SpsObject;
using sqlclient::ODBCClient;
using namespace writer;
using namespace siterestore;

namespace {

constexpr size_t kAreaAnswerBytes = 512;

// The web's target as ResolveUrl gives it: the device URL it was handed
// (as the lookup leaves it), the web's path below it and the ids.
struct WebTarget {
  int32_t status = status::kOk;
  // An empty webId together with a status of kOk is how a missing web is told: Restore then goes
  // on to create it.
  wstr url, webPath, siteId, webId;
};
// Looks the web up by the object's current o.web.FullUrl, so a redirected restore must have
// rewritten that field first. A null client gives kBadParameter, which Restore turns into a
// recorded failure before either creating method can use the client.
WebTarget ResolveWeb(_FILE_HAND_STRUCT* h, ODBCClient* client, const SpsObject& o) {
  WebTarget t;
  // Filled before the lookup because ResolveUrl takes this text as input and may change it.
  t.url = AddressText(h);
  if (!client) {
    t.status = status::kBadParameter;
    return t;
  }
  t.status = client->ResolveUrl(o.site.FullUrl, o.web.FullUrl, t.url, t.webPath, t.siteId, t.webId,
                                IsStaged(h) ? 1 : 0, o.site.HostHeader);
  return t;
}

// The theme key of a web on SharePoint 2013: the device URL and the web's
// path joined by one '/' (the URL's own '/' dropped when there is no path).
wstr ThemeKey(wstr url, const wstr& path) {
  // For example, "base/" with no path gives "base", while "base" or "base/" with the path "a"
  // gives "base/a".
  if (path.empty()) {
    if (!url.empty() && url.back() == u'/') url.pop_back();
  } else if (url.empty() || url.back() != u'/') {
    url += u'/';
  }
  return url + path;
}

// Keeps the flag on the context and on the context's client in step; the client may be null.
// Restore clears it after the lookup and sets it before the creation is tried, so 1 does not prove
// that the creation succeeded.
void SetCreated(V2BContext* v, uint8_t created) {
  v->listCreated = created;
  if (v->client) v->client->listCreated = created;
}

// Needs o.portalCategory already loaded, which Restore does through ReadCategory. The parent web's
// id is looked up within the site that the first lookup resolved, since the request names the
// parent by id.
int32_t CreatePortalArea(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject& o, ODBCClient* client,
                         const WebTarget& t) {
  V2BContext* v = ResourceOf(h);
  o.ReadCatParentWeb(o.objectMemento);
  wstr parentWebId;
  client->GetSiteOrWebIdByUrl(o.categoryParentWeb.CatParentsFullUrl, parentWebId, 0, t.siteId);
  const JobTexts job = JobTextsOf(FsHandleOf(h));
  uint8_t answer[kAreaAnswerBytes] = {};
  const SpsObject::PortalCategoryFields& c = o.portalCategory;
  // With no request object the reply becomes kBadParameter, so that case takes the same failure
  // path as a refused request.
  const uint32_t reply =
      v->request ? v->request->Request32(IsStaged(h) ? 1 : 0, job.deviceList, job.account.c_str(),
                                         job.credential.c_str(), t.url.c_str(), parentWebId.c_str(),
                                         c.CatName.c_str(), o.web.Title.c_str(), c.TemplateUrl.c_str(),
                                         c.Description.c_str(), 0, answer)
                 : uint32_t(status::kBadParameter);
  if (reply != 0) {
    QD_Zprintf_2(kSource, 0, "Failed creating area %s", U8(o.web.Title).c_str());
    return Fail(h, ctx, uint32_t(kAreaNotCreated), 1, kMsgAreaNotCreated, o.web.Title);
  }
  // Unlike in CreateWeb, this step depends neither on SecurityRestoreOn nor on redirection.
  if (SetObjectSecurity(h, ctx, &o, 1, 0) != status::kOk)
    return Fail(h, ctx, uint32_t(kSiteSecurityFailed), 2, kMsgWebSecurity, TwoLines(o.web.Title, o.web.FullUrl));
  // An area without a listing is complete as it is.
  if (o.ReadListing(o.objectMemento) == status::kOk) {
    const SpsObject::PortalListingFields& l = o.portalListing;
    client->SubmitPortalListing(l.CatID, l.ListingID, l.Title, l.CreatedBy);
  }
  return ReportDeviceList(h);
}

int32_t CreateWeb(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject& o, ODBCClient* client,
                  const WebTarget& t) {
  V2BContext* v = ResourceOf(h);
  const bool staged = IsStaged(h);
  const bool redirected = IsRedirected(h);
  wstr theme;
  // For a 2013 target the theme is looked up under the web's address; otherwise it is derived from
  // the object's saved theme and written back to the object, so later steps see the converted
  // value.
  if (v->targetIs2013) {
    theme = ThemeOfWeb(v, ThemeKey(t.url, t.webPath), true);
  } else {
    theme = ThemeBefore2013(o.web.DefTheme);
    o.web.DefTheme = theme;
  }
  // Path and theme share one argument, split by a line feed: path "a/b" and theme "T" travel as
  // "a/b", line feed, "T". The line feed stays when the theme is empty.
  const wstr data = t.webPath + u"\n" + theme;
  const JobTexts job = JobTextsOf(FsHandleOf(h));
  const uint32_t reply =
      v->request ? v->request->Request29(staged ? 1 : 0, job.deviceList, job.account.c_str(), job.credential.c_str(),
                                         uint32_t(o.web.WebTemplate), uint32_t(o.web.ProvisionConfig),
                                         uint32_t(o.web.Language), 1, 0, t.url.c_str(), data.c_str(),
                                         o.web.Title.c_str(), o.web.Description.c_str())
                 : uint32_t(status::kBadParameter);
  if (reply != 0) {
    QD_Zprintf_2(kSource, 0, "Failed creating web site %s", U8(o.web.Title).c_str());
    return Fail(h, ctx, uint32_t(kWebNotCreated), 1, kMsgWebNotCreated, o.web.Title);
  }

  // Cleared only once the request has succeeded. With redirectContainerMode at 0, a later web on
  // this context no longer meets the site collection refusal in Restore.
  if (redirected) {
    v->redirectContainerMode = 0;
    v->redirectToWeb = 0;
  }
  v->webCreated = 1;
  // The earlier result t has an empty web id, so the web is resolved again to get the ids that
  // CompleteCreatedWeb takes.
  const WebTarget created = ResolveWeb(h, client, o);
  if (staged) {
    CompleteCreatedWeb(h, ctx, &o, created.siteId, created.webId);
  }
  FileNavigationNodes(h, ctx, &o);
  // The conditions are tested left to right, so a redirected web never has its security set here.
  if (SecurityRestoreOn(h) && !redirected && SetObjectSecurity(h, ctx, &o, 0, 0) != status::kOk)
    return Fail(h, ctx, uint32_t(kSiteSecurityFailed), 2, kMsgWebSecurity, TwoLines(o.web.Title, o.web.FullUrl));
  return ReportDeviceList(h);
}

int32_t Restore(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject& o) {
  // 1. Excluded.
  if (o.web.WebTemplate == kExcludedWebTemplate) return status::kOk;
  FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  V2BContext* v = ResourceOf(h);
  // A null client is not refused here; ResolveWeb reports it in step 4.
  ODBCClient* client = ClientOf(h, ctx);

  // 2. The previous web's fix-ups.
  if (RunPendingFixups(h)) FreeListRecords(v->client);

  // 3. A redirected restore's place.
  if (IsRedirected(h) && IsStaged(h)) {
    const wstr parent = TextOf(ctx->parentPath);
    wstr folder = parent;
    if (v->redirectMatched) {
      if (Owned(v->targetSite).empty()) {
        const wstr leaf = Owned(v->redirectLeafOut);
        // Parent "/a" with leaf "b" gives "/a/b"; parent "/" gives just "b". Storing the leaf as
        // the target site makes this branch run once: while it stays set, later webs use their
        // parent path unchanged.
        folder = parent == u"/" ? leaf : parent + u"/" + leaf;
        SetOwned(v->targetSite, leaf);
        v->appendWeb = 1;
      }
      if (!Owned(v->targetList).empty()) {
        // Fail comes first because the list's name is added to the error it records.
        Fail(h, ctx, uint32_t(kRedirectedIntoList), 1, kMsgRedirectedIntoList, o.web.FullUrl);
        return FS_AddStringToLastError(fs, Owned(v->targetList).c_str());
      }
    } else if (v->redirectContainerMode && v->redirectToSite) {
      const wstr site = Owned(v->targetSiteCollection);
      QD_Zprintf_2(kSource, 0, "In cross site restore Subsite :: %s is being targeted to a sitecollection :: %s",
                   U8(o.web.FullUrl).c_str(), U8(site).c_str());
      Fail(h, ctx, uint32_t(kWebAimedAtSiteCollection), 1, kMsgWebAimedAtSiteCollection, o.web.FullUrl);
      return FS_AddStringToLastError(fs, site.c_str());
    }
    // Must precede step 4, whose lookup and creation work from this path.
    o.web.FullUrl = folder;
    SetOwned(v->redirectTargetWeb, folder);
  }

  // 4. Find the web.
  ctx->objectKind = kKindSite;
  v->webCreated = 0;
  const WebTarget t = ResolveWeb(h, client, o);
  SetCreated(v, 0);
  // A failed lookup must not pass for a missing web, or a web that exists could be created again.
  if (t.status != status::kOk) {
    QD_Zprintf_2(kSource, 0, "Failed finding out whether web site %s exists (0x%08X)", U8(o.web.FullUrl).c_str(),
                 unsigned(t.status));
    return Fail(h, ctx, uint32_t(kWebNotCreated), 1, kMsgWebNotCreated, o.web.Title);
  }
  if (!t.webId.empty()) return status::kOk;

  // 5. A missing web: a web, or a portal area.
  SetCreated(v, 1);
  // Besides choosing the branch, this call loads the category fields that CreatePortalArea reads.
  if (o.ReadCategory(o.objectMemento) == status::kOk) return CreatePortalArea(h, ctx, o, client, t);
  return CreateWeb(h, ctx, o, client, t);
}

}  // namespace

// The object is changed in place: its FullUrl and DefTheme can differ on return. The context check
// here is what lets the methods above use ResourceOf without testing it.
int32_t RestoreWeb(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* object) {
  if (!h || !ctx || !object || !ResourceOf(h)) return status::kBadParameter;
  try {
    return Restore(h, ctx, *object);
  } catch (const std::exception&) {
    QD_Zprintf_2(kSource, 0, "RestoreWeb: out of memory");
    return status::kOutOfMemory;
  }
}

}  // namespace itemfs
