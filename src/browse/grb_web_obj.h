#pragma once
// The records the browse's object open writes for a site or web container
// and for the context of an item: the site and web records in the order a
// root web or a sub-web takes, the site's users, the web's navigation
// nodes and features, the source version, on SharePoint 2013 the
// site-collection and user-profile XML recorded at backup, the items of the
// web's TaxonomyHiddenList and the web's security; and for an item its
// site, web and list records and its junction rows.
#include <cstdint>

#include "common/engine/records.h"
#include "common/wtext.h"

class memento;
namespace itemfs {
struct RestoreObjectContext;
}

namespace browse {

// A site or web container into obj->objectMemento: the security writer's
// result when the security is written, else 0.
int32_t GrbOpenWebObj(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block);
// The items of the current web's TaxonomyHiddenList into the object's
// memento; the object's documents cursor and the user data cursor are put
// back where they stood. Always 0.
int32_t GrbOpenListItems(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj);
// The XML texts recorded at backup for a site path, read through the
// context's two catalog records (made on first use and kept until detach):
// the catalog reader's answer, or 0xE00084AF without a record.
int32_t GrbPutSiteCollectionXml(FSYS_HAND_STRUCT* hand, wview sitePath, wstr* out);
int32_t GrbPutUserProfileXml(FSYS_HAND_STRUCT* hand, wview sitePath, wstr* out);
// The site, web and list records and the source version of the block's
// item. Always 0.
int32_t GrbPutListContext(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block);
// The junction rows of an item or document (by its id on 2010 and 2013, by
// folder and leaf name before): PutJunctions' answer, or 0 without a
// junctions cursor.
int32_t GrbPutItemJunctions(FSYS_HAND_STRUCT* hand, itemfs::RestoreObjectContext* obj, DBLK* block, memento* m,
                            wview folder, wview leafName, wview docId);

}  // namespace browse
