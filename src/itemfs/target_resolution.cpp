// Target resolution of the item restore.
#include "itemfs/target_resolution.h"

#include <cstdlib>
#include <cstring>
#include <span>

#include "common/engine/nistrel.h"
#include "itemfs/restore_context.h"
#include "itemfs/v2b_context.h"
#include "records/spsobject.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using records::SpsObject;
using sqlclient::ODBCClient;

namespace {

// Turns a restored object's source URLs into target ids and builds the page web-part and feature
// steps on them. ResolveTargetIds is the shared step, run before CollectPageWebParts and
// RestoreWebFeatures use the target's ids. Both walk the object's memento with a running position,
// and each read refills the same fields of the object, so a record has to be used before the next
// read. Web parts are gathered on the SQL client for later fix-ups, while features are activated
// at once.
constexpr wview kZeroGuid = u"00000000-0000-0000-0000-000000000000";
constexpr wview kZeroGuidBraced = u"{00000000-0000-0000-0000-000000000000}";
constexpr wview kBuild6029 = u"14.0.6029.1000";

wview WithoutLeadingSlash(wview p) {
  while (!p.empty() && p.front() == u'/') p.remove_prefix(1);
  return p;
}

FSYS_HAND_STRUCT* FsHandleOf(const _FILE_HAND_STRUCT* h) { return h ? h->hand : nullptr; }
const GENERIC_DLE* DleOf(const _FILE_HAND_STRUCT* h) {
  const FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  return fs ? fs->dle : nullptr;
}
bool IsStaged(const _FILE_HAND_STRUCT* h) { return DleOsId(DleOf(h)) == kOsIdStaged; }

// The object's own client, else the attached handle's.
ODBCClient* ObjectClient(const _FILE_HAND_STRUCT* h, const RestoreObjectContext* ctx) {
  if (ctx && ctx->client) return ctx->client;
  const V2BContext* v = V2BContextOf(FsHandleOf(h));
  return v ? v->client : nullptr;
}

// Gives a view into the buffer, not a copy, so it is valid only until the buffer is reset or
// refilled.
std::span<const uint8_t> Bytes(const records::RecordBuffer& b) {
  return b.data() && b.size() > 0 ? std::span<const uint8_t>(b.data(), size_t(b.size()))
                                  : std::span<const uint8_t>();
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

int32_t ResolveTargetIds(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, SpsObject* object, wstr& siteId,
                         wstr& webId, wstr* listId) {
  ODBCClient* client = ObjectClient(handle, ctx);
  wstr site, web;
  if (client && object) {
    const bool staged = IsStaged(handle);
    const DleDevice dev = DeviceOf(DleOf(handle));
    wstr url(staged ? dev.addressStaged : dev.address2003);
    wstr webPath;
    client->ResolveUrl(object->site.FullUrl, object->web.FullUrl, url, webPath, site, web, staged ? 1 : 0,
                       object->site.HostHeader);
    // The list is looked up by title inside the web just resolved, so this has to follow
    // ResolveUrl.
    if (listId) {
      wstr list;
      client->GetListIdAndVersion(web, object->list.tp_Title, list, nullptr);
      *listId = std::move(list);
    }
  } else if (listId) {
    listId->clear();
  }
  // Both ids are assigned on every path: without a client or an object the caller gets empty
  // texts, not leftovers of an earlier call.
  siteId = std::move(site);
  webId = std::move(web);
  return 0;
}

int32_t CollectPageWebParts(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, SpsObject* object) {
  V2BContext* v = V2BContextOf(FsHandleOf(handle));
  // The handle's own client is used here, even if the context carries another, because the detach
  // looks for the gathered records on that one.
  if (!object || !ctx || !v || !v->client) return 0;
  ODBCClient* client = v->client;
  memento* m = object->objectMemento;
  uint32_t position = 0;
  bool found = object->ReadWebPart(m, 0, &position) == 0;
  wstr siteId, webId;
  // The id of the target list overwrites the object's own tp_ListId. The source list's id stays
  // available per web part and goes into sourceListId below.
  ResolveTargetIds(handle, ctx, object, siteId, webId, &object->item.tp_ListId);
  const bool redirectedStaged = IsStaged(handle) && RestoresToLocation(FsHandleOf(handle));
  if (!client->restoredLists) client->restoredLists = new (std::nothrow) std::vector<sqlclient::ListRecord>();

  for (; found; found = object->ReadWebPart(m, 0, &position) == 0) {
    SpsObject::WebPartFields& w = object->webPart;
    const int32_t user = client->ResolveCachedPrincipalId(TextOf(ctx->siteId), w.tp_WebPartUserId);
    // The target user goes into the context; the record made below keeps the source's user id in
    // webPartUserId.
    ctx->viewUserId = user == -1 ? 0 : user;
    if (w.tp_View.size() > 0 && w.tp_View.data()) {
      if (auto* copy = static_cast<uint8_t*>(std::malloc(size_t(w.tp_View.size())))) {
        std::memcpy(copy, w.tp_View.data(), size_t(w.tp_View.size()));
        // The old copy is freed only once the new one exists, so when malloc fails the context
        // keeps its previous view with the matching length.
        std::free(ctx->viewCopy);
        ctx->viewCopy = copy;
        ctx->viewLength = uint32_t(w.tp_View.size());
      }
    }
    sqlclient::ListRecord r;
    r.siteId = siteId;
    r.webId = webId;
    r.pageFolder = redirectedStaged ? TextOf(ctx->parentPath) : object->doc.DirName;
    r.pageLeafName = object->doc.LeafName;
    r.webPartId = w.tp_web_part_ID;
    r.webPartFlags = uint32_t(w.tp_web_part_Flags);
    r.partOrder = uint32_t(w.tp_PartOrder);
    r.baseViewId = uint32_t(w.tp_BaseViewID);
    r.zoneId = w.tp_ZoneID;
    r.displayName = w.tp_DisplayName;
    r.webPartTypeId = w.tp_WebPartTypeId;
    r.level = uint32_t(w.tp_Level);
    r.listTitle = w.tp_List_Title;
    r.webPartUserId = uint32_t(w.tp_WebPartUserId);
    r.sourceListId = w.tp_ListId;
    r.webPartType = uint32_t(w.tp_web_part_Type);
    r.included = uint16_t(w.tp_IsIncluded);
    r.pageUrlId = w.tp_PageUrlId;
    r.contentTypeId = w.tp_Web_ContentTypeId;
    r.assembly = w.tp_Assembly;
    r.webPartClass = w.tp_WebPartClass;
    r.solutionId = w.tp_SolutionId;
    r.webPartIdProperty = w.tp_WebPartIdProperty;
    r.webPartVersion = uint32_t(w.tp_WebPartVersion);
    // The three byte views borrow the object's buffers, so the Reset calls have to stay after this
    // call.
    client->AddRestoredList(std::move(r), Bytes(w.tp_View), Bytes(w.tp_AllUsersProperties),
                            Bytes(w.tp_PerUserProperties));
    w.tp_AllUsersProperties.Reset();
    w.tp_PerUserProperties.Reset();
    w.tp_View.Reset();
  }
  return 0;
}

int32_t RestoreWebFeatures(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, SpsObject* object) {
  ODBCClient* client = ObjectClient(handle, ctx);
  if (!object || !client) return 0;
  wstr siteId, webId;
  ResolveTargetIds(handle, ctx, object, siteId, webId, nullptr);
  uint32_t position = 0;
  while (object->ReadFeature(object->objectMemento, &position) == 0) {
    const SpsObject::FeatureFields& f = object->feature;
    // At site-collection scope the zero GUID itself is passed on as the web id; any other feature
    // gets the resolved target web, whatever web id the source had.
    const bool siteScoped = f.tp_Features_WebId == kZeroGuid || f.tp_Features_WebId == kZeroGuidBraced;
    client->ActivateFeature(siteId, siteScoped ? f.tp_Features_WebId : webId, f.tp_Features_FeatureId,
                            f.tp_Features_Properties, f.tp_Features_SolutionWebId, f.tp_Features_SolutionLevel);
  }
  return 0;
}

const wchar* ProbeTargetVersion(const ODBCClient* client, uint8_t* build6029) {
  // Cleared before the client is tested, so a null client answers "12" with the build flag at 0.
  if (build6029) *build6029 = 0;
  if (!client) return u"12";
  const wview version(client->versionText, text::LengthBounded(client->versionText, sqlclient::kVersionChars));
  if (build6029) *build6029 = text::EqualsI(version, kBuild6029) ? 1 : 0;
  // The flags are tested from the newest version down, and a client with none of them set counts
  // as "12".
  if (client->isSps2013) return u"15";
  if (client->isSps2010) return u"14";
  if (client->isSps2003) return u"6";
  return u"12";
}

}  // namespace itemfs
