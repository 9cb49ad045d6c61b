// Site-collection item records and user-profile fragments.
#include "itemfs/site_collection_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "common/status.h"
#include "itemfs/v2b_context.h"
#include "records/spsobject.h"

namespace itemfs {

namespace {

using records::SpsObject;

// The object's ACL fields are arrays of this size, so every ACL copy below is bounded by it and
// needs no length of its own.
constexpr size_t kAclBytes = records::kAclBytes;

// One field list serves both directions: Save copies object -> record,
// Load record -> object (numbers narrowed back to the object's width).
struct SaveCopy {
  template <class R, class O>
  void operator()(R& rec, const O& obj) const {
    // The cast goes to the record field's own type, so text, date and number fields can share one
    // call operator.
    rec = static_cast<R>(obj);
  }
};
struct LoadCopy {
  template <class R, class O>
  void operator()(const R& rec, O& obj) const {
    obj = static_cast<O>(rec);
  }
};

// Rec and Obj are template parameters so that either side can be const: RecordOf passes a const
// object, LoadSiteCollectionRecord a const record. A plain field added here travels in both
// directions at once. The ACLs, the blobs, tp_ItemOrder and the variant columns are absent because
// they need bounds, allocation or conversion; RecordOf and LoadSiteCollectionRecord each handle
// them by hand, and the two must stay in step.
template <class Rec, class Obj, class F>
void EachField(Rec& r, Obj& o, F f) {
  f(r.sps_SourceVersion, o.sps_SourceVersion);
  auto& w = o.web;
  f(r.WebTemplate, w.WebTemplate);
  f(r.WebFullUrl, w.FullUrl);
  f(r.Language, w.Language);
  f(r.Locale, w.Locale);
  f(r.Collation, w.Collation);
  f(r.WebTitle, w.Title);
  f(r.WebDescription, w.Description);
  f(r.WebsScopeId, w.WebsScopeId);
  f(r.AnonymousPermMask, w.AnonymousPermMask);
  f(r.FirstUniqueAncestorWebId, w.FirstUniqueAncestorWebId);
  f(r.WebSiteId, w.WebSiteId);
  f(r.DefTheme, w.DefTheme);
  f(r.ProvisionConfig, w.ProvisionConfig);
  f(r.Flags, w.Flags);
  f(r.SiteLogUrl, w.SiteLogUrl);
  f(r.SiteLogoDescription, w.SiteLogoDescription);
  f(r.WebAuthor, w.Author);
  auto& s = o.site;
  f(r.SiteIdText, s.Id);
  f(r.SiteFullUrl, s.FullUrl);
  f(r.NextUserOrGroupId, s.NextUserOrGroupId);
  f(r.OwnerID, s.OwnerID);
  f(r.SecondaryContactID, s.SecondaryContactID);
  f(r.PortalURL, s.PortalURL);
  f(r.PortalName, s.PortalName);
  f(r.HostHeader, s.HostHeader);
  auto& l = o.list;
  f(r.tp_WebId, l.tp_WebId);
  f(r.tp_ID, l.tp_ID);
  f(r.tp_Title, l.tp_Title);
  f(r.tp_DeleteCount, l.tp_DeleteCount);
  f(r.tp_Version, l.tp_Version);
  f(r.tp_Author, l.tp_Author);
  f(r.tp_BaseType, l.tp_BaseType);
  f(r.tp_ServerTemplate, l.tp_ServerTemplate);
  f(r.tp_RootFolder, l.tp_RootFolder);
  f(r.tp_Template, l.tp_Template);
  f(r.tp_ImageUrl, l.tp_ImageUrl);
  f(r.tp_ReadSecurity, l.tp_ReadSecurity);
  f(r.tp_WriteSecurity, l.tp_WriteSecurity);
  f(r.toDescription, l.description);
  f(r.tp_Direction, l.tp_Direction);
  f(r.tp_Flags, l.tp_Flags);
  f(r.tp_ThumbnailSize, l.tp_ThumbnailSize);
  f(r.tp_WebImageWidth, l.tp_WebImageWidth);
  f(r.tp_WebImageHeight, l.tp_WebImageHeight);
  f(r.tp_ItemCount, l.tp_ItemCount);
  f(r.quicklaunchoption, l.quicklaunchoption);
  // The size goes over as read, even when fewer bytes are copied: a tp_ACLSize of 5000 stays 5000
  // beside a listAcl of 4,096 bytes.
  f(r.tp_ACLSize, l.tp_ACLSize);
  f(r.featuried, l.featuried);
  f(r.DataSource, l.DataSource);
  f(r.tp_SendToLocation, l.tp_SendToLocation);
  f(r.tp_MaxMajorVersionCount, l.tp_MaxMajorVersionCount);
  f(r.EntityId, l.EntityId);
  f(r.tp_MaxMajorwithMinorVersionCount, l.tp_MaxMajorwithMinorVersionCount);
  f(r.tp_ScopeId, l.tp_ScopeId);
  f(r.CheckinComment, l.CheckinComment);
  auto& d = o.doc;
  f(r.SiteId, d.SiteId);
  f(r.DatabaseId, d.DatabaseId);
  f(r.DocsId, d.DocsId);
  f(r.DocsWebId, d.DocsWebId);
  f(r.DocsListId, d.DocsListId);
  f(r.VirusInfo, d.VirusInfo);
  f(r.UrlPath, d.UrlPath);
  f(r.WebsFullUrl, d.WebsFullUrl);
  f(r.UserLogin, d.UserLogin);
  f(r.DirName, d.DirName);
  f(r.LeafName, d.LeafName);
  f(r.SetupPath, d.SetupPath);
  f(r.DocTitle, d.Title);
  f(r.DocAuthor, d.Author);
  f(r.DocDescription, d.Description);
  f(r.Keywords, d.Keywords);
  f(r.ImgDate, d.ImgDate);
  f(r.ItemScopeId, d.ItemScopeId);
  f(r.TimeCreated, d.TimeCreated);
  f(r.TimeLastModified, d.TimeLastModified);
  f(r.DocLibRowId, d.DocLibRowId);
  f(r.Level, d.Level);
  f(r.DocsSize, d.DocsSize);
  f(r.MetaInfoSize, d.MetaInfoSize);
  f(r.Dirty, d.Dirty);
  f(r.DocsFlags, d.DocsFlags);
  f(r.UIVersion, d.UIVersion);
  f(r.DocVersion, d.Version);
  f(r.DocIsCurrentVersion, d.DocIsCurrentVersion);
  f(r.WebLanguage, d.WebLanguage);
  f(r.VirusVendorId, d.VirusVendorId);
  f(r.VirusStatus, d.VirusStatus);
  f(r.UserProfile, d.UserProfile);
  f(r.Type, d.Type);
  f(r.HasStream, d.HasStream);
  f(r.InternalVersion, d.InternalVersion);
  f(r.BSN, d.BSN);
  f(r.MetaInfoVersion, d.MetaInfoVersion);
  f(r.ETagVersion, d.ETagVersion);
  f(r.EffectiveVersion, d.EffectiveVersion);
  f(r.BumpVersion, d.BumpVersion);
  f(r.ContentVersion, d.ContentVersion);
  f(r.SetUpPathVersion, d.SetUpPathVersion);
  // The item part sits behind a pointer and is dereferenced unchecked. The record's member
  // initializer creates it, so it must not be reset or moved out before a load.
  auto& ri = *r.item;
  auto& i = o.item;
  f(ri.tp_ID, i.tp_ID);
  f(ri.tp_ListId, i.tp_ListId);
  f(ri.tp_SiteId, i.tp_SiteId);
  f(ri.tp_Version, i.tp_Version);
  f(ri.tp_Author, i.tp_Author);
  f(ri.tp_Editor, i.tp_Editor);
  f(ri.tp_Ordering, i.tp_Ordering);
  f(ri.tp_ThreadIndex, i.tp_ThreadIndex);
  f(ri.tp_HasAttachment, i.tp_HasAttachment);
  f(ri.tp_ModerationStatus, i.tp_ModerationStatus);
  f(ri.tp_RowOrdinal, i.tp_RowOrdinal);
  f(ri.tp_IsCurrent, i.tp_IsCurrent);
  f(ri.tp_InstanceID, i.tp_InstanceID);
  f(ri.tp_GUID, i.tp_GUID);
  f(ri.tp_Size, i.tp_Size);
  f(ri.tp_ContentType, i.tp_ContentType);
  f(ri.tp_ContentTypeId, i.tp_ContentTypeId);
  f(ri.tp_DirName, i.tp_DirName);
  f(ri.tp_LeafName, i.tp_LeafName);
  auto& c = o.columns;
  // The loops index both sides with the record's counts. The static_assert below ties those counts
  // to the object's array sizes, so a change on one side alone stops the build instead of reading
  // past an array.
  for (size_t k = 0; k < kRecordUserNvarchars; ++k) f(ri.nvarchars[k], c.nvarchars[k]);
  for (size_t k = 0; k < kRecordUserInts; ++k) f(ri.ints[k], c.ints[k]);
  for (size_t k = 0; k < kRecordUserFloats; ++k) {
    f(ri.floats[k], c.floats[k]);
    // The presence byte goes with the value because a stored 0.0 and a column that was not read
    // can look the same in floats.
    f(ri.floatPresent[k], c.floatRead[k]);
  }
  for (size_t k = 0; k < kRecordUserBits; ++k) f(ri.bits[k], c.bits[k]);
  for (size_t k = 0; k < kRecordUserDates; ++k) f(ri.dates[k], c.datetimes[k]);
  for (size_t k = 0; k < kRecordUserNtexts; ++k) f(ri.ntexts[k], c.ntexts[k]);
  f(ri.uniqueidentifier1, c.uniqueidentifier1);
  f(ri.tp_ColumnSet, c.tp_ColumnSet);
  f(r.MultipleAttachments, o.MultipleAttachments);
  f(r.RowOrdinalFlag, o.RowOrdinalFlag);
  f(r.RelationshipFlag, o.RelationshipFlag);
}
static_assert(records::kUserInts == kRecordUserInts && records::kUserFloats == kRecordUserFloats &&
              records::kUserBits == kRecordUserBits && records::kUserDates == kRecordUserDates &&
              records::kUserNvarchars == kRecordUserNvarchars && records::kUserNtexts == kRecordUserNtexts &&
              records::kUserSqlVariants == kRecordUserVariants);

// A buffer with no bytes is recorded as absent, so LoadBlob later resets the target instead of
// assigning zero bytes.
void SaveBlob(RecordBlob& to, const records::RecordBuffer& from) {
  to.present = !from.empty() && from.size() > 0;
  if (to.present) to.bytes.assign(from.data(), from.data() + from.size());
}
// A fresh block of the recorded bytes; false when memory is short.
bool LoadBlob(const RecordBlob& from, records::RecordBuffer& to) {
  // The reset matters when the target object was used before: without it the blob of an earlier
  // item would stay and be taken for this one's.
  if (!from.present) {
    to.Reset();
    return true;
  }
  return to.Assign(from.bytes.data(), from.bytes.size());
}

}  // namespace

int32_t RecordedItemOrder(double v) {
  // The NaN test comes first because a NaN passes through trunc and clamp unchanged, and casting
  // it to an integer is undefined.
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  // Clamping happens before the cast, and both limits are exact as doubles, so the cast stays in
  // range. For example -2.7 gives -2, and 3000000000.0 gives 2147483647.
  return static_cast<int32_t>(std::clamp(std::trunc(v), lo, hi));
}

namespace {

// Takes a full copy of what the object holds now, so the object can be read into again afterwards.
// The caller owns the returned record.
SiteCollectionRecord* RecordOf(const SpsObject& o) {
  auto* r = new SiteCollectionRecord();
  EachField(*r, o, SaveCopy{});
  r->WebsACL.assign(o.web.WebsACL, o.web.WebsACL + kAclBytes);
  // The test for at least 1 must precede the cast to size_t: a size of -1 would turn into a huge
  // number and min would then copy all 4,096 bytes. A size of 100 copies 100 bytes, and 5000
  // copies 4,096.
  if (o.list.tp_ACLSize >= 1) {
    const size_t n = std::min(static_cast<size_t>(o.list.tp_ACLSize), kAclBytes);
    r->listAcl.assign(o.list.tp_ACL, o.list.tp_ACL + n);
  }
  SaveBlob(r->tp_Fields, o.list.tp_Fields);
  SaveBlob(r->contenttypes, o.list.contenttypes);
  SaveBlob(r->BuildDependencySet, o.list.BuildDependencySet);
  SaveBlob(r->metaInfo, o.doc.MetaInfoStream);
  SaveBlob(r->FileFormatMetaInfo, o.doc.FileFormatMetaInfo);
  r->item->tp_ItemOrder = RecordedItemOrder(o.item.tp_ItemOrder);
  for (size_t k = 0; k < kRecordUserVariants; ++k) {
    const records::RecordBuffer& v = o.columns.sqlVariants[k];
    // An empty variant leaves its vector empty, which is the mark for absence that the load side
    // tests; variants have no separate presence flag.
    if (!v.empty() && v.size() > 0) r->item->variants[k].assign(v.data(), v.data() + v.size());
  }
  return r;
}

}  // namespace

void ValidateProcessHeaps() {}

// Walks the memento with one object: ReadListItem fills it, RecordOf copies it, and the next pass
// reads again with the same position variable. Any status other than 0 from ReadListItem ends the
// walk, and the function still answers 0.
int32_t SaveSiteCollectionRecords(_FILE_HAND_STRUCT* handle, SpsObject* object) {
  V2BContext* v = handle ? V2BContextOf(handle->hand) : nullptr;
  if (!v || !object) return status::kBadParameter;
  const bool sps2003 = IsSps2003Source(handle->hand->dle);
  try {
    if (!v->siteCollectionRecords) v->siteCollectionRecords = new std::vector<SiteCollectionRecord*>();
    uint32_t pos = 0;
    while (object->ReadListItem(object->objectMemento, sps2003, &pos) == 0) {
      std::unique_ptr<SiteCollectionRecord> r(RecordOf(*object));
      // An id that the context already has is kept, so neither later items nor a later call
      // replaces it.
      if (!v->sourceTaxonomyHiddenListId) v->sourceTaxonomyHiddenListId = new wstr(object->doc.DocsListId);
      // The pointer is pushed before it is released: if push_back throws, the unique_ptr still
      // owns the record and frees it.
      v->siteCollectionRecords->push_back(r.get());
      r.release();
    }
  } catch (const std::bad_alloc&) {
    return kRecordsOutOfMemory;
  }
  return 0;
}

namespace {

// An ACL field of the object from the record's copy (none: all zero).
void LoadAcl(uint8_t (&field)[kAclBytes], const std::vector<uint8_t>& copy) {
  // Clearing the whole field first keeps old entries from showing behind a shorter copy: with 100
  // copied bytes, bytes 100 to 4,095 are zero.
  std::memset(field, 0, kAclBytes);
  if (!copy.empty()) std::memcpy(field, copy.data(), std::min(copy.size(), kAclBytes));
}

}  // namespace

// Undoes RecordOf: plain fields first, then the ACLs, the item order, the blobs and the variants.
// A failure part way leaves the object half filled, so the caller must not write it unless the
// answer is 0.
int32_t LoadSiteCollectionRecord(const SiteCollectionRecord* record, void* /*unused*/, SpsObject* object) {
  if (!record || !object) return status::kBadParameter;
  ValidateProcessHeaps();
  try {
    EachField(*record, *object, LoadCopy{});
    LoadAcl(object->web.WebsACL, record->WebsACL);
    LoadAcl(object->list.tp_ACL, record->listAcl);
    // The object gets the whole number back, so a fraction in the original order is gone: 2.5
    // returns as 2.
    object->item.tp_ItemOrder = record->item->tp_ItemOrder;
    ValidateProcessHeaps();
    // The chain stops at the first block that can't be allocated; the blobs behind it, and the
    // variants, are then not touched.
    bool ok = LoadBlob(record->tp_Fields, object->list.tp_Fields) &&
              LoadBlob(record->contenttypes, object->list.contenttypes) &&
              LoadBlob(record->BuildDependencySet, object->list.BuildDependencySet) &&
              LoadBlob(record->metaInfo, object->doc.MetaInfoStream) &&
              LoadBlob(record->FileFormatMetaInfo, object->doc.FileFormatMetaInfo);
    for (size_t k = 0; ok && k < kRecordUserVariants; ++k) {
      const std::vector<uint8_t>& b = record->item->variants[k];
      if (b.empty())
        object->columns.sqlVariants[k].Reset();
      else
        ok = object->columns.sqlVariants[k].Assign(b.data(), b.size());
    }
    ValidateProcessHeaps();
    return ok ? 0 : kRecordsOutOfMemory;
  } catch (const std::bad_alloc&) {
    return kRecordsOutOfMemory;
  }
}

// The answer is true on every path, so a caller tells success by whether `out` has text. `out` is
// not cleared here and must be passed in empty.
bool ExtractUserProfile(const FSYS_HAND_STRUCT* handle, const wstr& account, wstr* out) {
  static constexpr wview kOpen = u"<UserProfileAccount>";
  static constexpr wview kClose = u"</UserProfileAccount>";
  static constexpr wview kPropsEnd = u"</UserProfileProps>";
  const V2BContext* v = V2BContextOf(handle);
  if (!out || !v || !v->userProfileXml) return true;
  const wview xml = *v->userProfileXml;
  // After an account that doesn't match, the search goes on just behind that opening tag, so each
  // account element is tried in document order and the first match wins.
  for (size_t at = xml.find(kOpen); at != wview::npos; at = xml.find(kOpen, at + kOpen.size())) {
    const size_t name = at + kOpen.size();
    const size_t close = xml.find(kClose, name);
    if (close == wview::npos) break;
    if (!text::EqualsI(xml.substr(name, close - name), account)) continue;
    const size_t end = xml.find(kPropsEnd, close);
    // Without a closing props tag behind the matching account there is no complete fragment, and
    // `out` is left as it was.
    if (end == wview::npos) break;
    // The copy starts at the opening account tag, not at the name, and its length takes in the
    // closing props tag, so both tags are part of the fragment.
    out->assign(xml.substr(at, end + kPropsEnd.size() - at));
    break;
  }
  return true;
}

}  // namespace itemfs
