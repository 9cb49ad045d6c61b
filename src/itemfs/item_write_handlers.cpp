// Wiki pages, an item's junction rows and its security record.
#include "itemfs/item_write_handlers.h"

#include "itemfs/item_restore.h"
#include "itemfs/item_writer.h"
#include "itemfs/object_security.h"
#include "itemfs/restore_context.h"
#include "itemfs/restore_writer_support.h"
#include "records/spsobject.h"
#include "sqlclient/odbcclient.h"

namespace itemfs {

using namespace writer;

// These steps forward parts of an item's write to shared restore routines. A wiki page goes to the
// empty-document routine, and junction rows are collected in one call and written in another.
// SetItemSecurityRecord then resolves the target web, list and item before asking for permissions.
int32_t RestoreWikiPage(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object) {
  return RestoreEmptyDocument(handle, ctx, object);
}

int32_t RestoreItemParts(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, uint32_t staged,
                         records::SpsObject* object) {
  return CollectItemJunctions(handle, ctx, staged, object);
}

int32_t SetItemSecurityRecord(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, uint32_t staged,
                              records::SpsObject* object, const wstr& name) {
  if (!handle || !ctx || !staged) return status::kOk;
  // Written before the permission checks, so a null object, a redirected restore or security
  // switched off does not hold the rows back.
  RestoreItemJunctions(handle, ctx, 1, nullptr, name);
  sqlclient::ODBCClient* c = ClientOf(handle, ctx);
  if (!object || !c || !SecurityRestoreOn(handle) || IsRedirected(handle)) return status::kOk;

  SecurityTexts t;
  t.siteUrl = AddressText(handle);
  c->ResolveUrl(object->site.FullUrl, object->web.FullUrl, t.siteUrl, t.webUrl, t.siteId, t.webId, 1,
                object->site.HostHeader);
  const wstr title = ctx->listTitle[0] ? TextOf(ctx->listTitle) : object->list.tp_Title;
  c->GetListIdAndVersion(t.webId, title, t.listId, nullptr);
  int32_t itemId = 0;
  c->GetItemIdOfDocument(TextOf(ctx->parentPath), name, itemId);
  const bool found = itemId > 0;
  // With id 57 found, the request carries 57 and false; with none found it carries 0 and true.
  return RestoreItemPermissions(kOpItemPermissions, handle, ctx, object, t, found ? uint32_t(itemId) : 0, !found);
}

}  // namespace itemfs
