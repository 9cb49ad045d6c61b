// The list restore of the item restore file system.
#include "itemfs/list_restore.h"

#include <memory>
#include <string>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "farm/channel/sps_request.h"
#include "itemfs/list_settings_records.h"
#include "itemfs/object_security.h"
#include "itemfs/restore_context.h"
#include "itemfs/restore_writer_support.h"
#include "itemfs/v2b_context.h"
#include "records/spsobject.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using records::SpsObject;
using sqlclient::ODBCClient;
using namespace writer;

namespace {

// Each status goes to Fail together with the kMsg constant of the same ending, so a new failure
// needs both.
constexpr uint32_t kRedirectTargetMissing = 0xE00003CB;
constexpr uint32_t kRedirectListPresent = 0xE00003DE;
constexpr uint32_t kListNotCreated = 0xE0000366;
constexpr uint32_t kViewNotCreated = 0xE0000371;
constexpr uint32_t kListSecurityFailed = 0xE000036A;
constexpr uint32_t kMsgRedirectTargetMissing = 16170;
constexpr uint32_t kMsgRedirectListPresent = 16203;
constexpr uint32_t kMsgListNotCreated = 16085;
constexpr uint32_t kMsgViewNotCreated = 16096;
constexpr uint32_t kMsgListSecurityFailed = 16089;
// CreateListFlags tests these two bits of the backup's tp_Flags; the second counts only when the
// first is set too.
constexpr uint64_t kListVersioningFlag = 0x80;
constexpr uint64_t kListMinorVersionsFlag = 0x80000;
constexpr int16_t kExternalListTemplate = 600;
constexpr int16_t kNoSecurityTemplate = 117;
constexpr size_t kEmptyTextChars = 256;

// Ids compared as the target and the backup write them: without braces and
// case.
wview Bare(wview id) {
  // Braces go only as a pair, so "{AB}" becomes "AB" and matches "ab" in SameId, while a lone "{"
  // or a text with one brace is compared as it stands.
  if (id.size() >= 2 && id.front() == u'{' && id.back() == u'}') return id.substr(1, id.size() - 2);
  return id;
}
bool SameId(wview a, wview b) { return text::EqualsI(Bare(a), Bare(b)); }


// The list flags of the create request.
uint32_t CreateListFlags(uint64_t flags, bool staged) {
  // Without the versioning bit the answer is 0 whatever else is set. Flags 0x80080 give 2 on a
  // staged restore and 1 otherwise; 0x80 alone gives 1 in both cases, and 0x80000 alone gives 0.
  if (!(flags & kListVersioningFlag)) return 0;
  return staged && (flags & kListMinorVersionsFlag) ? 2 : 1;
}

// The root-folder name of the create request.
wstr RootFolderName(const wstr& path, bool staged) {
  if (!staged) return path;
  // A staged path is cut to start at its "Lists" segment: "sub/Lists/Tasks" gives "Lists/Tasks".
  // "Lists/Tasks" has no slash before "Lists", so the second search finds nothing and the path
  // stays whole.
  if (text::FindI(path, u"Lists") != wstr::npos) {
    const size_t at = text::FindI(path, u"/Lists");
    return at == wstr::npos ? path : path.substr(at + 1);
  }
  // Outside "Lists" only the last segment names the root folder: "sub/Docs" gives "Docs", and
  // "Docs" is returned as it is.
  const size_t slash = path.rfind(u'/');
  return slash == wstr::npos ? path : path.substr(slash + 1);
}

// "a\nb", as the failures of the list restore record them.
wstr TwoLines(const wstr& a, const wstr& b) { return a + u"\n" + b; }

// The job's request texts.
struct JobTexts {
  wstr target, account;
  std::string credential;
};
// The texts are copied into the struct, so the c_str() pointers given to the requests hold for as
// long as the caller keeps the struct, as across the whole view loop of RestoreListViews.
JobTexts JobTextsOf(const _FILE_HAND_STRUCT* h) {
  const FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  return {wstr(DeviceOf(DleOf(h)).requestTarget), wstr(LogonAccount(fs)), std::string(StoredPassword(fs))};
}

// The target of a list (site, web and the request's URL texts).
struct ListTarget {
  wstr url;      // the DLE's address text as ResolveUrl leaves it
  wstr webPath;  // web-relative URL
  wstr siteId, webId;
};
// The address text goes in as the starting value of url, and ResolveUrl may change it along with
// the other fields. Without a client only url is filled, while the web path and both ids stay
// empty.
ListTarget ResolveListTarget(_FILE_HAND_STRUCT* h, ODBCClient* client, const SpsObject& o) {
  ListTarget t;
  t.url = AddressText(h);
  if (client)
    client->ResolveUrl(o.site.FullUrl, o.web.FullUrl, t.url, t.webPath, t.siteId, t.webId, IsStaged(h) ? 1 : 0,
                       o.site.HostHeader);
  return t;
}

// Site, web and list ids are those of the target; the other settings come from the backup's
// object. The content-type and field bytes are passed as pointer and length into that object, so
// callers build and use the record while the object is alive.
std::unique_ptr<ListSettingsRecord> SettingsRecord(const SpsObject& o, const ListTarget& t, const wstr& listId) {
  const SpsObject::ListFields& l = o.list;
  return std::make_unique<ListSettingsRecord>(
      t.siteId, t.webId, listId, int64_t(l.tp_Flags), l.tp_BaseType, l.tp_ReadSecurity, l.tp_WriteSecurity,
      l.tp_Direction, l.tp_ServerTemplate, 1, l.tp_SendToLocation, l.tp_MaxMajorVersionCount,
      l.tp_MaxMajorwithMinorVersionCount, l.contenttypes.data(), uint32_t(l.contenttypes.size()),
      l.tp_Fields.data(), uint32_t(l.tp_Fields.size()));
}

// The record carries the target's ids, and the backup's web, site and list ids go beside it. The
// root web and taxonomy list ids are null when there is no resource context.
void UpdateSettings(ODBCClient& client, const V2BContext* v, ListSettingsRecord& record, const SpsObject& o,
                    bool redirected) {
  client.UpdateListSettings(record, o.list.tp_WebId, o.doc.SiteId, o.list.tp_ID, v ? v->sourceRootWebId : nullptr,
                            v ? v->targetRootWebId : nullptr, v ? v->sourceTaxonomyHiddenListId : nullptr,
                            redirected ? 1 : 0);
}

// One EventReceiverArgs per event-receiver group of the memento.
void InsertEventReceivers(ODBCClient& client, SpsObject& o, const ListTarget& t, const wstr& listId) {
  uint32_t position = 0;
  // The call moves position on and refills o.eventReceiver, so r holds one group for one pass
  // only. The first nonzero answer ends the loop, and a memento without receivers inserts nothing.
  while (o.ReadEventReceiver(o.objectMemento, &position) == 0) {
    const SpsObject::EventReceiverFields& r = o.eventReceiver;
    EventReceiverArgs args(r.EventReceiver_Id, r.EventReceiver_EventName, t.siteId, listId,
                           r.EventReceiver_HostType, t.webId, r.EventReceiver_ItemId, r.EventReceiver_DirName,
                           r.EventReceiver_LeafName, r.EventReceiver_Synchronization, r.EventReceiver_EventType,
                           r.EventReceiver_SequenceNumber, r.EventReceiver_SolutionId, r.EventReceiver_Assembly,
                           r.EventReceiver_EventClass, r.EventReceiver_Data, r.EventReceiver_Filter,
                           r.EventReceiver_SourceType, r.EventReceiver_Credential);
    // A buffer with no data is not assigned, so the argument keeps the state its constructor gave
    // it.
    auto copy = [](records::RecordBuffer& to, const records::RecordBuffer& from) {
      if (from.data() && from.size() > 0) to.Assign(from.data(), size_t(from.size()));
    };
    copy(args.sourceId, r.EventReceiver_SourceId);
    copy(args.contextType, r.EventReceiver_ContextType);
    copy(args.contextEventType, r.EventReceiver_ContextEventType);
    copy(args.contextId, r.EventReceiver_ContextId);
    copy(args.contextObjectId, r.EventReceiver_ContextObjectId);
    copy(args.contextCollectionId, r.EventReceiver_ContextCollectionId);
    client.InsertEventReceiver(args);
  }
}

void RememberListIds(V2BContext* v, const wstr& oldId, const wstr& newId) {
  if (!v) return;
  auto pair = std::make_unique<WideStringPair>();
  pair->Assign(oldId, newId);
  QD_Zprintf_2(kSource, 0, "Adding to ListIdCache OldListid %s newListId %s", U8(oldId).c_str(), U8(newId).c_str());
  if (!v->listIdCache) v->listIdCache = new std::vector<ListIdPair*>();
  // The cache stores plain pointers, so the pair's ownership passes to it here; the vector itself
  // is made on the first list remembered.
  v->listIdCache->push_back(pair.release());
}

}  // namespace

// Drops the list's own segment and a "Lists" segment before it: "sub/Lists/Tasks" and "sub/Docs"
// both give "sub", while "Lists/Tasks" and "Docs" give the empty URL of the root web.
wstr StagedListWebUrl(wview listPath) {
  const size_t slash = listPath.rfind(u'/');
  if (slash == wview::npos) return wstr();
  const wview before = listPath.substr(0, slash);
  if (before == u"Lists") return wstr();
  const size_t last = before.rfind(u'/');
  const wview segment = last == wview::npos ? before : before.substr(last + 1);
  if (text::EqualsI(segment, u"Lists")) return wstr(last == wview::npos ? wview() : before.substr(0, last));
  return wstr(before);
}

// Works out the target path, resolves the web, looks the list up and creates it only when the
// lookup leaves no id. Settings, views or event receivers, and then security follow for a list
// created here.
int32_t RestoreList(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* object) {
  if (!h || !ctx || !object) return status::kBadParameter;
  SpsObject& o = *object;
  FSYS_HAND_STRUCT* fs = FsHandleOf(h);
  V2BContext* v = ResourceOf(h);
  ODBCClient* client = ClientOf(h, ctx);
  const bool staged = IsStaged(h);
  const bool redirected = IsRedirected(h);
  // This copy is taken before the context's parent path is overwritten further down; redirection
  // changes the copy, and the list lookup and the root-folder name use it.
  wstr path = TextOf(ctx->parentPath);

  if (redirected && v) {
    // A missing site collection takes precedence over a missing site, both for the text reported
    // and for the log line. Fail has to come first, because the target's name is then added to the
    // error it recorded.
    if (v->redirectMode && (v->siteCollectionMissing || v->siteMissing)) {
      const wstr targetText = Owned(v->siteCollectionMissing ? v->targetSiteCollection : v->targetSite);
      if (v->siteCollectionMissing)
        QD_Zprintf_2(kSource, 0, "In cross site restore list :: %s is being target to a sitecollection :: %s",
                     U8(o.list.tp_Title).c_str(), U8(targetText).c_str());
      else
        QD_Zprintf_2(kSource, 0,
                     "In cross site restore list :: %s is being target to a subsite :: %s but the subsite does "
                     "not exist",
                     U8(o.list.tp_Title).c_str(), U8(targetText).c_str());
      Fail(h, ctx, kRedirectTargetMissing, 1, kMsgRedirectTargetMissing, o.list.tp_Title);
      return FS_AddStringToLastError(fs, targetText.c_str());
    }
    // Filling targetList makes this condition false for the next list, so the name is applied once
    // while it stays set. With the name "Docs", path "/" becomes "Docs" and "sub" becomes
    // "sub/Docs".
    if (v->listRestoreFlag && Owned(v->targetList).empty()) {
      const wstr name = Owned(v->listWorkText2);
      path = path == u"/" ? name : path + u"/" + name;
      SetOwned(v->targetList, name);
      v->listRedirected = 1;
    }
  }

  // This must come before ResolveListTarget, which looks the web up by o.web.FullUrl. The object
  // itself is changed, so later messages show this URL too.
  if (staged) o.web.FullUrl = StagedListWebUrl(path);
  if (v) SetOwned(v->listWorkText3, o.web.FullUrl);
  // A redirected restore keeps the parent path it was opened with; the backup's folder would point
  // away from the chosen target.
  if (!redirected) SetText(ctx->parentPath, o.doc.DirName);
  SetText(ctx->leafName, o.doc.LeafName);
  SetText(ctx->webId, o.list.tp_WebId);
  SetText(ctx->listId, o.list.tp_ID);
  SetText(ctx->siteId, o.doc.SiteId);
  SetText(ctx->listTitle, o.list.tp_Title);
  ctx->objectKind = 1;

  const ListTarget target = ResolveListTarget(h, client, o);

  wstr listId;
  uint32_t recreate = 0;
  if (client && redirected) {
    // A bare name for a list that the backup kept under "Lists/" lacks that segment. Depending on
    // the lookup's answer, "sub" becomes "sub/Lists" or "Lists/sub".
    if (path.find(u'/') == wstr::npos && StartsWithI(o.doc.DirName, u"Lists/"))
      path = client->GetSiteIdByWebUrl(path) ? path + u"/Lists" : u"Lists/" + path;
    client->GetListIdOfPath(path, listId);
    if (target.webId.empty()) {
      QD_Zprintf_2(kSource, 0, "KVT-DEBUG: realwebId empty");
    } else {
      QD_Zprintf_2(kSource, 0, "KVT-DEBUG: realwebId NOT NULL");
      wstr byTitle;
      uint32_t version = 0;
      client->GetListIdAndVersion(target.webId, o.list.tp_Title, byTitle, &version);
      // This title check runs before the early return for an existing list, so a list of the same
      // title in the target web fails the redirected restore even when the path lookup found one.
      if (!byTitle.empty()) {
        QD_Zprintf_2(kSource, 0, "KVT-DEBUG: the new list is NOT EMPTY!!! ABORTING!!!");
        Fail(h, ctx, kRedirectListPresent, 1, kMsgRedirectListPresent, o.list.tp_Title);
        return FS_AddStringToLastError(fs, o.web.FullUrl.c_str());
      }
    }
  } else if (client) {
    uint32_t version = 0;
    client->GetListIdAndVersion(target.webId, o.list.tp_Title, listId, &version);
    // A list found in a web marked as created, whose id differs from the backup's, is not taken as
    // the one to keep. Clearing the id carries control past the early return, and recreate tells
    // the create request about it.
    if (!listId.empty() && v && v->webCreated == 1 && o.web.WebTemplate != 2764 && o.web.WebTemplate != 21 &&
        !SameId(target.webId, o.list.tp_WebId)) {
      recreate = 1;
      listId.clear();
    }
  }

  // Both flags are cleared before the early return, so a list that was already there leaves them
  // at 0 and no value from an earlier list survives.
  if (v) {
    v->listCreated = 0;
    if (v->client) v->client->listCreated = 0;
  }
  // An existing list is left as it is: its settings, views, event receivers and security are not
  // touched.
  if (!listId.empty()) return status::kOk;

  // Create the list.
  const JobTexts job = JobTextsOf(h);
  const wstr rootFolder = RootFolderName(path, staged);
  const bool externalData =
      o.list.tp_ServerTemplate == kExternalListTemplate && v && (v->targetIs2010 || v->targetIs2013);
  const wstr dataSource = externalData ? o.list.DataSource : wstr();
  const wstr emptyText(kEmptyTextChars, u'\0');
  // Starting from a failure sends a missing context or request object down the same path as a
  // refused creation.
  uint32_t answer = status::kBadParameter;
  if (v && v->request)
    answer = v->request->Request27(staged ? 1 : 0, job.target.c_str(), job.account.c_str(), job.credential.c_str(),
                                   uint32_t(int32_t(o.list.tp_ServerTemplate)), recreate,
                                   CreateListFlags(o.list.tp_Flags, staged), target.url.c_str(),
                                   target.webPath.c_str(), o.list.tp_Title.c_str(), o.list.description.c_str(),
                                   rootFolder.c_str(), o.list.featuried.c_str(), emptyText.c_str(), u"",
                                   dataSource.c_str());
  if (answer != 0) {
    QD_Zprintf_2(kSource, 0, "Failed creating list %s:%s", U8(o.web.Title).c_str(), U8(o.web.FullUrl).c_str());
    return Fail(h, ctx, kListNotCreated, 2, kMsgListNotCreated, TwoLines(o.list.tp_Title, o.web.FullUrl));
  }

  auto markCreated = [&] {
    if (!v) return;
    v->listCreated = 1;
    if (v->client) v->client->listCreated = 1;
  };
  if (!staged) {
    markCreated();
    wstr newId;
    if (client) {
      // The new list's id is looked up by web and title, since the request's answer is used only
      // as a status.
      client->GetListIdAndVersion(target.webId, o.list.tp_Title, newId, nullptr);
      auto record = SettingsRecord(o, target, newId);
      UpdateSettings(*client, v, *record, o, redirected);
    }
    // Views are restored only on this branch, and a failing view returns before security is set,
    // although the list is already marked as created.
    if (int32_t s = RestoreListViews(h, ctx, object)) return s;
  } else {
    // The target now exists, so clearing redirectMode keeps later lists from failing the
    // missing-target check at the top.
    if (redirected && v) {
      v->redirectMode = 0;
      v->listMissing = 0;
    }
    markCreated();
    wstr newId;
    if (client) {
      client->GetListIdAndVersion(target.webId, o.list.tp_Title, newId, nullptr);
      auto record = SettingsRecord(o, target, newId);
      if (!redirected) InsertEventReceivers(*client, o, target, newId);
      UpdateSettings(*client, v, *record, o, redirected);
      // The condition also holds without a resource context, so only a known 2013 target skips the
      // content types.
      if (!(v && v->targetIs2013)) client->UpdateListContentTypes(*record);
    }
    RememberListIds(v, o.list.tp_ID, newId);
  }

  // Security comes last because it needs the created list. It is passed over when the job's switch
  // is off, for template 117 and for redirected lists.
  const SPS_REDIRECT_INFO* job_target = RestoreTarget(fs);
  if (job_target && job_target->securitySwitch != 0 && o.list.tp_ServerTemplate != kNoSecurityTemplate &&
      !redirected) {
    if (SetObjectSecurity(h, ctx, object, 0, 0) != 0)
      return Fail(h, ctx, kListSecurityFailed, 2, kMsgListSecurityFailed, TwoLines(o.web.Title, o.web.FullUrl));
  }
  return status::kOk;
}

int32_t RestoreListViews(_FILE_HAND_STRUCT* h, RestoreObjectContext* ctx, SpsObject* object) {
  if (!h || !ctx || !object) return status::kBadParameter;
  SpsObject& o = *object;
  V2BContext* v = ResourceOf(h);
  ODBCClient* client = ClientOf(h, ctx);
  // Target and list id are resolved afresh from the object, so the list must already exist under
  // its title when this runs.
  const ListTarget target = ResolveListTarget(h, client, o);
  wstr listId;
  if (client) client->GetListIdAndVersion(target.webId, o.list.tp_Title, listId, nullptr);
  const JobTexts job = JobTextsOf(h);
  uint32_t position = 0;
  while (o.ReadWebPart(o.objectMemento, 0, &position) == 0) {
    const SpsObject::WebPartFields& w = o.webPart;
    // Only named web parts of type 0 or 1 are handled as views; the others are passed over without
    // an error.
    if ((w.tp_web_part_Type != 0 && w.tp_web_part_Type != 1) || w.tp_DisplayName.empty()) continue;
    // Set anew for each view, so that an earlier success cannot stand in for a request that was
    // not sent.
    uint32_t answer = status::kBadParameter;
    if (v && v->request)
      answer = v->request->Request28(IsStaged(h) ? 1 : 0, job.target.c_str(), job.account.c_str(),
                                     job.credential.c_str(), 0, 0, uint32_t(w.tp_web_part_Type),
                                     uint32_t(w.tp_web_part_Flags), 0, target.url.c_str(), target.webPath.c_str(),
                                     listId.c_str(), w.tp_DisplayName.c_str(), u"");
    if (answer != 0) {
      QD_Zprintf_2(kSource, 0, "Failed creating list view %s:%s", U8(o.web.Title).c_str(),
                   U8(o.web.FullUrl).c_str());
      // The first view that fails ends the loop; those created before it are not removed here.
      return Fail(h, ctx, kViewNotCreated, 2, kMsgViewNotCreated, TwoLines(o.list.tp_Title, o.web.FullUrl));
    }
    // The flags and view data are written after the request succeeded, because the row is
    // addressed by the list id and display name of the view just created.
    if (client)
      client->UpdateWebPartFlagsAndView(target.siteId, listId, w.tp_DisplayName, w.tp_View.data(),
                                        w.tp_View.size(), uint32_t(w.tp_web_part_Flags));
  }
  return status::kOk;
}

}  // namespace itemfs
