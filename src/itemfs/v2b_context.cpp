// The context block of an item-restore handle: making and releasing it.
#include "itemfs/v2b_context.h"

#include <cstdlib>

#include "farm/channel/sps_request.h"
#include "itemfs/dircache.h"
#include "itemfs/site_collection_records.h"
#include "itemfs/v2b_attach.h"
#include "platform/dynload.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

// `block` is malloc memory, hence free rather than delete; a null one is a no-op.
PendingItemPermission::~PendingItemPermission() { std::free(block); }

// No constructor runs, so a default member initializer added to V2BContext would have no effect.
V2BContext* NewV2BContext() { return static_cast<V2BContext*>(std::calloc(1, sizeof(V2BContext))); }

namespace {
// Takes the pointer by reference so the owner's own field becomes null; T must be a complete type
// here for its destructor to run.
template <class T>
void Drop(T*& p) {
  delete p;
  p = nullptr;
}
// Deletes the elements, then the vector; a record already deleted elsewhere must have left the
// vector, or it is deleted twice.
template <class T>
void DropAll(std::vector<T*>*& v) {
  if (!v) return;
  for (T* e : *v) delete e;
  Drop(v);
}
}  // namespace

void ReleaseV2BContext(V2BContext* ctx) {
  if (!ctx) return;
  // The entry's code lives in the request library, so this call must precede FreeLibrary.
  if (ctx->request && ctx->deleteSpsReq) ctx->deleteSpsReq(ctx->request);
  ctx->request = nullptr;
  if (ctx->requestLibrary) platform::FreeLibrary(ctx->requestLibrary);
  Drop(ctx->dirCache);
  // A client's list records are the item restore's to release.
  FreeListRecords(ctx->client);
  // Both clients must still exist here, so their drops follow.
  FreeListRecords(ctx->secondClient);
  Drop(ctx->client);
  Drop(ctx->secondClient);
  for (wstr*& t : ctx->workText) Drop(t);
  for (wstr*& t : ctx->workTextMore) Drop(t);
  // Addresses are listed so Drop clears the members themselves; redirectLeafOut is absent because
  // the block does not own it.
  for (wstr** t : {&ctx->siteCollectionIdText, &ctx->targetDatabaseName, &ctx->targetDatabaseNameCopy,
                   &ctx->targetSiteCollection, &ctx->targetSite, &ctx->targetList, &ctx->listWorkText,
                   &ctx->listWorkText3, &ctx->listWorkText2, &ctx->savedDiscussionFolderPath,
                   &ctx->siteCollectionWebPartsXml, &ctx->userProfileXml, &ctx->sourceTaxonomyHiddenListId,
                   &ctx->sourceRootWebId, &ctx->targetRootWebId, &ctx->findListId, &ctx->findDirId,
                   &ctx->findSiteId, &ctx->versionDocId, &ctx->versionDocName, &ctx->versionWebId,
                   &ctx->findScopeId, &ctx->userProfileAccount, &ctx->redirectTargetWeb})
    Drop(*t);
  Drop(ctx->pendingPermission);
  Drop(ctx->webPartPagePaths);
  DropAll(ctx->siteCollectionRecords);
  DropAll(ctx->webPartPageRecords);
  DropAll(ctx->userProfileRecords);
  Drop(ctx->webThemes);
  DropAll(ctx->listIdCache);
  Drop(ctx->redirectBaseUrl);
  Drop(ctx->redirectedUrl);
  Drop(ctx->openFolderDisplayPath);
  // free runs no destructors: a new owned field needs its own Drop above.
  std::free(ctx);
}

}  // namespace itemfs
