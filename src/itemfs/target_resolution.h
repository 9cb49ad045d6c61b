#pragma once
// Target resolution of the item restore: finding where a restored object
// goes in the target farm, and the small steps of the site and web restores
// that build on it (a page's web parts kept for the list-view fix-ups, a
// web's features activated again, the target's version named).
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

namespace records {
class SpsObject;
}
namespace sqlclient {
class ODBCClient;
}

namespace itemfs {

struct RestoreObjectContext;
struct V2BContext;

// Whether the page path is one of the context's web-part page paths,
// compared without regard to case and to a leading '/' ("Pages/default.aspx"
// answers "/pages/default.aspx"). False without a context or a list.
bool IsRecordedPageUrl(const V2BContext* ctx, wview pagePath);

// The target site collection and web of the object from its site's and web's
// URLs (through the DLE's address text, its granular form for a 'G'
// source), and with a list slot the id of the web's list titled as the
// object's list. An id that is not found is empty. Always 0.
int32_t ResolveTargetIds(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object,
                         wstr& siteId, wstr& webId, wstr* listId);

// Keeps a record (ODBCClient::AddRestoredList on the handle's client) for
// each web part of the page's memento, in order: the web part's user found
// again at the target (0 when unknown) and its view copied into the object
// context; the page folder is the context's parent path for a 'G' source
// restored to another place. The object's web-part buffers are freed after
// each web part. Always 0.
int32_t CollectPageWebParts(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// Activates each feature of the memento on the target web; a feature whose
// web id is the zero GUID (with or without braces) at site-collection scope.
// Always 0.
int32_t RestoreWebFeatures(_FILE_HAND_STRUCT* handle, RestoreObjectContext* ctx, records::SpsObject* object);

// The target's SharePoint major version: "15", "14", "6" (2003) or "12";
// *build6029 is 1 when the version text is 14.0.6029.1000.
const wchar* ProbeTargetVersion(const sqlclient::ODBCClient* client, uint8_t* build6029);

}  // namespace itemfs
