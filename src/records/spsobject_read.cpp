// The readers of the SharePoint object record (spsobject.h): each group of
// fields back from the entries its writer added to a memento.
#include <cstdlib>
#include <cstring>

#include "common/engine/memento.h"
#include "common/status.h"
#include "itemfs/v2b_context.h"
#include "records/sps_tokens.h"
#include "records/spsobject.h"

namespace records {

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint64_t kNoLimit = UINT64_MAX;

// A caller's 32-bit start: 0xFFFFFFFF stands for all ones.
uint64_t Start64(uint32_t position) { return position == 0xFFFFFFFFu ? UINT64_MAX : position; }

// The position after a lead entry, as the caller keeps it. A lead at the last
// 32-bit position leaves 0xFFFFFFFF, which finds nothing further.
uint32_t After(uint64_t lead) { return lead >= kMax32 ? 0xFFFFFFFFu : uint32_t(lead + 1); }

// Finds the first lead entry of `id` from `start`; false when absent or
// beyond 32 bits.
bool FindLead(memento& m, int id, uint64_t start, uint64_t* lead) {
  uint32_t v = 0;
  uint64_t pos = 0;
  if (m.FindNext(id, &v, start, &pos, 0) != 0 || pos > kMax32) return false;
  *lead = pos;
  return true;
}

// Where the next group of the kind begins: its fields end before it.
uint64_t NextLead(memento& m, int id, uint64_t lead) {
  uint64_t next = 0;
  return FindLead(m, id, lead + 1, &next) ? next : kNoLimit;
}

// The characters of a wide text carried as bytes: up to the first zero
// character, within the bytes.
wstr TextOfBytes(const unsigned char* bytes, int size) {
  const size_t chars = size > 0 ? size_t(size) / sizeof(wchar) : 0;
  wstr out(chars, u'\0');
  if (chars) std::memcpy(out.data(), bytes, chars * sizeof(wchar));
  out.resize(text::LengthBounded(out.data(), chars));
  return out;
}

// The field lookups of one group: from the lead entry's position, up to the
// group's end id, and before `limit` (the next group of the kind).
class Fields {
 public:
  Fields(memento& m, uint64_t lead, int end, uint64_t limit = kNoLimit)
      : m_(m), lead_(lead), end_(end), limit_(limit) {}

  // A 16- or 32-bit field, cut to its width; `preset` when absent.
  template <class Int>
  bool Number(int id, Int* field, Int preset = 0) {
    *field = preset;
    uint32_t v = 0;
    uint64_t pos = 0;
    if (m_.FindNext(id, &v, lead_, &pos, end_) != 0 || !In(pos)) return false;
    *field = Int(v);
    return true;
  }
  // A field that takes the entry's whole 64 bits.
  bool Number64(int id, uint64_t* field) {
    *field = 0;
    uint64_t v = 0;
    uint64_t pos = 0;
    if (m_.FindNext(id, &v, lead_, &pos, end_) != 0 || !In(pos)) return false;
    *field = v;
    return true;
  }
  // A text, in the form its token travels in; an absent one keeps the field.
  bool Text(int id, wstr* field) {
    const TokenForm form = FormOf(id);
    if (form == TokenForm::WideText || form == TokenForm::Utf16) {
      return Bytes(id, [&](const unsigned char* b, int n) { *field = TextOfBytes(b, n); });
    }
    wstr v;
    uint64_t pos = 0;
    if (m_.FindNext(id, &v, lead_, &pos, end_) != 0 || !In(pos)) return false;
    *field = std::move(v);
    return true;
  }
  bool Date(int id, _DATE_TIME* field) {
    _DATE_TIME v{};
    uint64_t pos = 0;
    if (m_.FindNext(id, &v, lead_, &pos, end_) != 0 || !In(pos)) return false;
    *field = v;
    return true;
  }
  // A buffer: a new copy of every byte with its count. An absent entry, or
  // a copy that cannot be had, leaves it empty: its size takes the preset 0,
  // so no block of an earlier group stays behind it.
  bool Buffer(int id, RecordBuffer* field) {
    const bool found = Bytes(id, [&](const unsigned char* b, int n) {
      if (!field->Assign(b, size_t(n))) field->Reset();
    });
    if (!found) field->Reset();
    return found;
  }
  // A fixed array: at most its size; the rest keeps what it held.
  bool Array(int id, uint8_t* field, size_t capacity) {
    return Bytes(id, [&](const unsigned char* b, int n) {
      const size_t k = size_t(n) < capacity ? size_t(n) : capacity;
      if (k) std::memcpy(field, b, k);
    });
  }
  // Hands the entry's bytes to `take`, then gives the memento's copy back.
  template <class Take>
  bool Bytes(int id, Take take) {
    unsigned char* b = nullptr;
    int n = 0;
    uint64_t pos = 0;
    const bool found = m_.FindNext(id, &b, &n, lead_, &pos, end_) == 0;
    const bool ok = found && In(pos);
    if (ok) take(b, n < 0 ? 0 : n);
    if (b) memento::FreeMemory(b);
    return ok;
  }
  uint64_t Lead() const { return lead_; }
  uint64_t Limit() const { return limit_; }

 private:
  bool In(uint64_t pos) const { return pos <= kMax32 && pos < limit_; }
  memento& m_;
  uint64_t lead_;
  int end_;
  uint64_t limit_;
};

// A single group: its lead from the memento's start.
bool SingleGroup(memento* m, int lead, uint64_t* at) {
  if (!m) return false;
  RegisterSpsObjectTokens(*m);
  return FindLead(*m, lead, 0, at);
}

// A repeated group: its lead from the caller's position, and where the next
// one begins.
bool RepeatedGroup(memento* m, int lead, const uint32_t* position, uint64_t* at, uint64_t* next) {
  if (!m || !position) return false;
  RegisterSpsObjectTokens(*m);
  if (!FindLead(*m, lead, Start64(*position), at)) return false;
  *next = NextLead(*m, lead, *at);
  return true;
}

// A repeated group's reader: `read` looks the fields up from the lead found
// at the caller's position, before the next lead of the kind; the position
// then moves past the lead.
template <class Read>
int32_t ReadRepeated(memento* m, const tok::Group& group, uint32_t* position, Read read) {
  uint64_t lead = 0, next = 0;
  if (!RepeatedGroup(m, group.lead, position, &lead, &next)) return status::kEntryAbsent;
  Fields f(*m, lead, group.end, next);
  read(f);
  *position = After(lead);
  return 0;
}

}  // namespace

// ---- object type and single values ------------------------------------------------------------

int32_t SpsObject::ReadItemType(memento* m) {
  if (!m) return status::kEntryAbsent;
  RegisterSpsObjectTokens(*m);
  // The type is its own lead entry; only its value's position is checked.
  uint32_t any = 0;
  uint64_t lead = 0;
  if (m->FindNext(tok::ItemType, &any, 0, &lead, 0) != 0) return status::kEntryAbsent;
  wstr v;
  uint64_t pos = 0;
  const int32_t rc = m->FindNext(tok::ItemType, &v, lead, &pos, tok::kEndAll);
  if (rc != 0) return rc;
  if (pos > kMax32) return status::kSizeNarrowing;
  ItemType = std::move(v);
  return 0;
}

int32_t SpsObject::ReadSourceVersion(memento* m) {
  sps_SourceVersion = u"-1";
  uint64_t lead = 0;
  if (SingleGroup(m, tok::sps_SourceVersion, &lead))
    Fields(*m, lead, tok::kEndAll).Text(tok::sps_SourceVersion, &sps_SourceVersion);
  return status::kEntryAbsent;
}

int32_t SpsObject::ReadDiscussionThreadPath(memento* m) {
  uint64_t lead = 0;
  if (!SingleGroup(m, tok::DiscussionThread_Path, &lead)) return status::kEntryAbsent;
  Fields(*m, lead, tok::kEndAll).Text(tok::DiscussionThread_Path, &DiscussionThread_Path);
  return 0;
}

namespace {
// A flag that is its own lead entry.
void ReadFlag(memento* m, int id, int16_t* field) {
  uint64_t lead = 0;
  if (SingleGroup(m, id, &lead)) Fields(*m, lead, tok::kEndAll).Number(id, field);
}
}  // namespace

int32_t SpsObject::ReadMultipleAttachments(memento* m) {
  ReadFlag(m, tok::MultipleAttachments, &MultipleAttachments);
  return status::kEntryAbsent;
}

int32_t SpsObject::ReadMultipleStreams(memento* m) {
  ReadFlag(m, tok::MultipleStreams, &MultipleStreams);
  return status::kEntryAbsent;
}

int32_t SpsObject::ReadRowOrdinalFlag(memento* m) {
  RowOrdinalFlag = 0;
  ReadFlag(m, tok::RowOrdinalFlag, &RowOrdinalFlag);
  return status::kEntryAbsent;
}

int32_t SpsObject::ReadRelationshipFlag(memento* m) {
  RelationshipFlag = 0;
  ReadFlag(m, tok::RowlationshipFlag, &RelationshipFlag);
  return status::kEntryAbsent;
}

int32_t SpsObject::ReadMultipleStreamId(memento* m) {
  uint64_t lead = 0;
  if (SingleGroup(m, tok::MultipleStreamID, &lead)) {
    Fields f(*m, lead, tok::kEndAll);
    f.Number64(tok::MultipleStreamID, &MultipleStreamID);
    f.Number64(tok::MultipleStreamBSN, &MultipleStreamBSN);
  }
  return status::kEntryAbsent;
}

int32_t SpsObject::ReadMultipleStreamTypeSize(memento* m) {
  uint64_t lead = 0;
  if (SingleGroup(m, tok::MultipleStreamTYPE, &lead)) {
    Fields f(*m, lead, tok::kEndAll);
    f.Number(tok::MultipleStreamTYPE, &MultipleStreamTYPE);
    f.Number(tok::MultipleStreamSize, &MultipleStreamSize);
  }
  return status::kEntryAbsent;
}

int32_t SpsObject::ReadWebPartXml(memento* m) {
  uint64_t lead = 0;
  if (!SingleGroup(m, tok::XMLWebPartsStart, &lead)) return status::kEntryAbsent;
  Fields f(*m, lead, tok::kEndAll);
  uint64_t offset = 0;
  uint32_t size = 0;
  f.Number64(tok::WebPartXmlOffSet, &offset);
  f.Number(tok::WebPartXmlSize, &size);
  // Two zero bytes behind the text end it.
  const size_t blockBytes = size_t(size) + 2;
  auto* block = static_cast<unsigned char*>(std::calloc(blockBytes, 1));
  if (!block) return status::kEntryAbsent;
  uint32_t got = 0;
  const bool read = size == 0 || m->GetStrmData(block, offset, size, &got) == 0;
  if (read) webPartXml = TextOfBytes(block, int(blockBytes > size_t(INT32_MAX) ? INT32_MAX : blockBytes));
  std::free(block);
  return read ? 0 : status::kEntryAbsent;
}

int32_t SpsObject::ReadSiteCollMetadataXml(memento* m) {
  SiteCollMetadataXml.clear();
  SiteCollMetadataXmlSize = 0;
  if (!m) return status::kEntryAbsent;
  RegisterSpsObjectTokens(*m);
  // The document is its own lead; being bytes, it is found in its own form.
  {
    Fields(*m, 0, tok::kEndAll).Bytes(tok::SiteCollMetadataXml, [&](const unsigned char* b, int n) {
      SiteCollMetadataXml = TextOfBytes(b, n);
      SiteCollMetadataXmlSize = n;
    });
  }
  return status::kEntryAbsent;
}

// ---- portal single groups ---------------------------------------------------------------------

int32_t SpsObject::ReadCategory(memento* m) {
  uint64_t lead = 0;
  if (!SingleGroup(m, tok::CatID_Category, &lead)) return status::kEntryAbsent;
  Fields f(*m, lead, tok::kEndAll);
  PortalCategoryFields& c = portalCategory;
  f.Text(tok::CatID_Category, &c.CatID);
  f.Text(tok::ParentID, &c.ParentID);
  f.Text(tok::CatName, &c.CatName);
  f.Text(tok::Description_Category, &c.Description);
  f.Text(tok::TemplateUrl, &c.TemplateUrl);
  f.Number(tok::InheritSecurity, &c.InheritSecurity);
  return 0;
}

int32_t SpsObject::ReadListing(memento* m) {
  uint64_t lead = 0;
  if (!SingleGroup(m, tok::CatID_Listing, &lead)) return status::kEntryAbsent;
  Fields f(*m, lead, tok::kEndAll);
  PortalListingFields& l = portalListing;
  f.Text(tok::CatID_Listing, &l.CatID);
  f.Text(tok::ListingID, &l.ListingID);
  f.Text(tok::Title_Listing, &l.Title);
  f.Text(tok::CreatedBy, &l.CreatedBy);
  return 0;
}

int32_t SpsObject::ReadCatParentWeb(memento* m) {
  uint64_t lead = 0;
  if (SingleGroup(m, tok::CatParentWebId, &lead)) {
    Fields f(*m, lead, tok::kEndAll);
    f.Text(tok::CatParentWebId, &categoryParentWeb.CatParentWebId);
    f.Text(tok::CatParentsFullUrl, &categoryParentWeb.CatParentsFullUrl);
  }
  return 0;
}

// ---- site collection, web, list -------------------------------------------------------------

int32_t SpsObject::ReadSite(memento* m, bool) {
  uint64_t lead = 0;
  if (!SingleGroup(m, tok::kGroupSiteCollection.lead, &lead)) return 0;
  Fields f(*m, lead, tok::kGroupSiteCollection.end);
  SiteFields& s = site;
  f.Text(tok::Id, &s.Id);
  f.Text(tok::FullUrl_Site, &s.FullUrl);
  f.Number(tok::NextUserOrGroupId, &s.NextUserOrGroupId);
  f.Number(tok::OwnerID, &s.OwnerID);
  f.Number(tok::SecondaryContactID, &s.SecondaryContactID);
  f.Text(tok::PortalURL, &s.PortalURL);
  f.Text(tok::HostHeader, &s.HostHeader);
  f.Text(tok::PortalName, &s.PortalName);
  return 0;
}

int32_t SpsObject::ReadWebSite(memento* m, bool sps2003) {
  uint64_t lead = 0;
  if (!SingleGroup(m, tok::kGroupWeb.lead, &lead)) return 0;
  Fields f(*m, lead, tok::kGroupWeb.end);
  WebFields& w = web;
  f.Number(tok::WebTemplate, &w.WebTemplate);
  f.Text(tok::FullUrl_Web, &w.FullUrl);
  f.Number(tok::Language, &w.Language);
  f.Number(tok::Locale, &w.Locale);
  f.Number(tok::Collation, &w.Collation);
  f.Text(tok::Title_Web, &w.Title);
  f.Text(tok::Description_Web, &w.Description);
  if (sps2003) {
    std::memset(w.WebsACL, 0, sizeof w.WebsACL);
    f.Array(tok::WebsACL, w.WebsACL, sizeof w.WebsACL);
    f.Number64(tok::AnonymousPermMask, &w.AnonymousPermMask);
  } else {
    f.Text(tok::WebsScopeId, &w.WebsScopeId);
  }
  f.Text(tok::FirstUniqueAncestorWebId, &w.FirstUniqueAncestorWebId);
  f.Text(tok::WebSiteId, &w.WebSiteId);
  f.Text(tok::DefTheme, &w.DefTheme);
  f.Number(tok::ProvisionConfig, &w.ProvisionConfig);
  f.Number(tok::Flags, &w.Flags);
  f.Text(tok::SiteLogUrl, &w.SiteLogUrl);
  f.Text(tok::SiteLogoDescription, &w.SiteLogoDescription);
  f.Number(tok::Author_Web, &w.Author);
  return 0;
}

int32_t SpsObject::ReadList(memento* m, bool sps2003) {
  uint64_t lead = 0;
  if (!SingleGroup(m, tok::kGroupList.lead, &lead)) return 0;
  Fields f(*m, lead, tok::kGroupList.end);
  Fields wide(*m, lead, tok::kEndListScope);
  Fields acl(*m, lead, tok::kEndListAcl);
  Fields root(*m, lead, tok::kEndAll);
  ListFields& l = list;
  f.Text(tok::tp_WebId, &l.tp_WebId);
  f.Text(tok::tp_ID_List, &l.tp_ID);
  f.Text(tok::tp_Title, &l.tp_Title);
  f.Number(tok::tp_DeleteCount, &l.tp_DeleteCount);
  f.Number(tok::tp_Version_List, &l.tp_Version);
  f.Number(tok::tp_Author_List, &l.tp_Author);
  f.Number(tok::tp_BaseType, &l.tp_BaseType);
  f.Number(tok::tp_ServerTemplate, &l.tp_ServerTemplate);
  f.Text(tok::tp_RootFolder, &l.tp_RootFolder);
  f.Text(tok::tp_Template, &l.tp_Template);
  f.Text(tok::tp_ImageUrl, &l.tp_ImageUrl);
  f.Number(tok::tp_ReadSecurity, &l.tp_ReadSecurity);
  f.Number(tok::tp_WriteSecurity, &l.tp_WriteSecurity);
  f.Number(tok::tp_Direction, &l.tp_Direction);
  f.Number64(tok::tp_Flags, &l.tp_Flags);
  f.Number(tok::tp_ThumbnailSize, &l.tp_ThumbnailSize);
  f.Number(tok::tp_WebImageWidth, &l.tp_WebImageWidth);
  f.Number(tok::tp_WebImageHeight, &l.tp_WebImageHeight);
  f.Number(tok::tp_ItemCount, &l.tp_ItemCount);
  f.Number(tok::quicklaunchoption, &l.quicklaunchoption);
  wide.Number(tok::tp_ACLSize, &l.tp_ACLSize);
  f.Text(tok::featuried, &l.featuried);
  f.Text(tok::DataSource, &l.DataSource);
  f.Text(tok::tp_SendToLocation, &l.tp_SendToLocation);
  f.Number(tok::tp_MaxMajorVersionCount, &l.tp_MaxMajorVersionCount);
  f.Number(tok::EntityId, &l.EntityId);
  f.Number(tok::tp_MaxMajorwithMinorVersionCount, &l.tp_MaxMajorwithMinorVersionCount);
  if (!sps2003) wide.Text(tok::tp_ScopeId, &l.tp_ScopeId);
  std::memset(l.tp_ACL, 0, sizeof l.tp_ACL);
  acl.Array(tok::tp_ACL, l.tp_ACL, sizeof l.tp_ACL);
  f.Text(tok::toDescription, &l.description);
  f.Buffer(tok::tp_Fields, &l.tp_Fields);
  f.Buffer(tok::contenttypes, &l.contenttypes);
  // The root folder, in the document's fields.
  root.Text(tok::DirName, &doc.DirName);
  root.Text(tok::LeafName, &doc.LeafName);
  root.Text(tok::SiteId, &doc.SiteId);
  root.Text(tok::SetupPath, &doc.SetupPath);
  return 0;
}

// ---- the list item --------------------------------------------------------------------------

int32_t SpsObject::ReadListItem(memento* m, bool sps2003, uint32_t* position) {
  uint64_t lead = 0, next = 0;
  if (!RepeatedGroup(m, tok::kGroupListItem.lead, position, &lead, &next)) return status::kEntryAbsent;
  const itemfs::V2BContext* ctx = itemfs::V2BContextOf(owner);
  const bool target2013 = ctx && ctx->targetIs2013;
  ResetBlobFields();
  Fields f(*m, lead, tok::kEndAll, next);
  DocumentFields& d = doc;
  f.Text(tok::DocsId, &d.DocsId);
  f.Text(tok::DirName, &d.DirName);
  f.Text(tok::LeafName, &d.LeafName);
  f.Number(tok::DocsSize, &d.DocsSize);
  f.Text(tok::DocsWebId, &d.DocsWebId);
  f.Text(tok::DocsListId, &d.DocsListId);
  f.Text(tok::SiteId, &d.SiteId);
  f.Text(tok::VirusInfo, &d.VirusInfo);
  f.Text(tok::SetupPath, &d.SetupPath);
  f.Number(tok::MetaInfoSize, &d.MetaInfoSize);
  f.Number(tok::Dirty, &d.Dirty);
  f.Number(tok::DocsFlags, &d.DocsFlags);
  f.Number(tok::UIVersion, &d.UIVersion);
  f.Number(tok::Version, &d.Version);
  f.Number(tok::DocIsCurrentVersion, &d.DocIsCurrentVersion);
  f.Number(tok::WebLanguage, &d.WebLanguage);
  f.Number(tok::DocLibRowId, &d.DocLibRowId);
  f.Number(tok::VirusVendorId, &d.VirusVendorId);
  f.Number(tok::VirusStatus, &d.VirusStatus);
  if (target2013) {
    f.Number(tok::StreamSchema, &StreamSchema);
    f.Number(tok::BSN, &d.BSN);
  }
  f.Text(tok::ItemScopeId, &d.ItemScopeId);
  f.Text(tok::CheckinComment, &list.CheckinComment);
  if (!sps2003) {
    f.Buffer(tok::BuildDependencySet, &list.BuildDependencySet);
    f.Buffer(tok::FileFormatMetaInfo, &d.FileFormatMetaInfo);
    // The metainfo copy: MetaInfoSize bytes, but never more than the entry
    // holds, with its own count and a NUL behind it.
    f.Bytes(tok::MetaInfoStream, [&](const unsigned char* b, int n) {
      const int32_t want = d.MetaInfoSize > 0 ? d.MetaInfoSize : 0;
      const int32_t k = want < n ? want : n;
      auto* copy = static_cast<uint8_t*>(std::calloc(size_t(k) + sizeof(wchar), 1));
      if (!copy) {
        d.MetaInfoStream.Reset();
        return;
      }
      if (k) std::memcpy(copy, b, size_t(k));
      d.MetaInfoStream.Adopt(copy, k);
    });
  }
  f.Number(tok::InternalVersion, &d.InternalVersion);
  f.Number(tok::MetaInfoVersion, &d.MetaInfoVersion);
  f.Number(tok::ETagVersion, &d.ETagVersion);
  f.Number(tok::EffectiveVersion, &d.EffectiveVersion);
  f.Number(tok::BumpVersion, &d.BumpVersion);
  f.Number(tok::ContentVersion, &d.ContentVersion);
  f.Number(tok::SetUpPathVersion, &d.SetUpPathVersion);
  f.Number(tok::Type, &d.Type);
  f.Number(tok::Level, &d.Level);
  f.Date(tok::TimeCreated, &d.TimeCreated);
  f.Date(tok::TimeLastModified, &d.TimeLastModified);
  f.Number(tok::UserProfile, &d.UserProfile);

  ItemFields& it = item;
  f.Number(tok::tp_ID_Item, &it.tp_ID);
  f.Text(tok::tp_ListId_Item, &it.tp_ListId);
  f.Text(tok::tp_SiteId_Item, &it.tp_SiteId);
  f.Number(tok::tp_Version_Item, &it.tp_Version);
  f.Number(tok::tp_Author_Item, &it.tp_Author);
  f.Number(tok::tp_Editor, &it.tp_Editor);
  f.Number(tok::tp_HasAttachment, &it.tp_HasAttachment);
  f.Number(tok::tp_ModerationStatus, &it.tp_ModerationStatus);
  f.Number(tok::tp_RowOrdinal, &it.tp_RowOrdinal);
  f.Number(tok::tp_Size, &it.tp_Size);
  f.Number(tok::tp_InstanceID, &it.tp_InstanceID);
  f.Text(tok::tp_GUID, &it.tp_GUID);
  f.Text(tok::kUniqueidentifier.Id(1), &columns.uniqueidentifier1);
  f.Text(tok::tp_Ordering, &it.tp_Ordering);
  f.Number(tok::tp_IsCurrent, &it.tp_IsCurrent);
  int32_t order = 0;
  f.Number(tok::tp_ItemOrder, &order);
  it.tp_ItemOrder = double(order);
  if (!sps2003) {
    f.Number(tok::HasStream, &d.HasStream);
    f.Text(tok::tp_ContentType, &it.tp_ContentType);
    f.Text(tok::tp_ContentTypeId, &it.tp_ContentTypeId);
    f.Text(tok::tp_DirName_Item, &it.tp_DirName);
    f.Text(tok::tp_LeafName_Item, &it.tp_LeafName);
    f.Text(tok::tp_ThreadIndex, &it.tp_ThreadIndex);
  }

  UserColumns& c = columns;
  if (target2013) {
    c.tp_ColumnSet.clear();
    f.Text(tok::kNvarchar.Id(1), &c.nvarchars[0]);
    f.Text(tok::tp_ColumnSet, &c.tp_ColumnSet);
  } else {
    for (int n = 1; n <= tok::kNvarchar.count; ++n) f.Text(tok::kNvarchar.Id(n), &c.nvarchars[n - 1]);
    for (int n = 1; n <= tok::kInt.count; ++n) f.Number(tok::kInt.Id(n), &c.ints[n - 1], int32_t(-1));
    const int floats = sps2003 ? tok::kFloat.count : 12;
    for (int n = 1; n <= floats; ++n) {
      c.floats[n - 1] = 0;
      c.floatRead[n - 1] = 0;
      f.Bytes(tok::kFloat.Id(n), [&](const unsigned char* b, int size) {
        unsigned char v[sizeof(double)] = {};
        std::memcpy(v, b, size_t(size) < sizeof v ? size_t(size) : sizeof v);
        std::memcpy(&c.floats[n - 1], v, sizeof v);
        c.floatRead[n - 1] = 1;
      });
    }
    for (int n = 1; n <= tok::kBit.count; ++n) f.Number(tok::kBit.Id(n), &c.bits[n - 1]);
    const int dates = sps2003 ? tok::kDatetime.count : 8;
    for (int n = 1; n <= dates; ++n) {
      c.datetimes[n - 1].date_valid = 0;
      f.Date(tok::kDatetime.Id(n), &c.datetimes[n - 1]);
    }
    for (int n = 1; n <= tok::kNtext.count; ++n) {
      c.ntexts[n - 1].clear();
      f.Text(tok::kNtext.Id(n), &c.ntexts[n - 1]);
    }
    for (int n = 1; n <= tok::kSqlVariant.count; ++n) f.Buffer(tok::kSqlVariant.Id(n), &c.sqlVariants[n - 1]);
  }
  *position = After(lead);

  ReadRelationshipFlag(m);
  ReadMultipleAttachments(m);
  ReadRowOrdinalFlag(m);
  if (target2013) {
    ReadMultipleStreams(m);
    ReadMultipleStreamId(m);
    ReadMultipleStreamTypeSize(m);
  }
  return 0;
}

int32_t SpsObject::LoadFromMemento(memento* m, bool sps2003) {
  const int32_t rc = ReadItemType(m);
  if (rc != 0) return rc;
  if (text::EqualsI(ItemType, u"Item")) {
    ReadSourceVersion(m);
    ReadWebSite(m, sps2003);
    ReadSite(m, false);
    ReadList(m, sps2003);
    uint32_t position = 0;
    return ReadListItem(m, sps2003, &position);
  }
  if (text::EqualsI(ItemType, u"List")) {
    ReadSourceVersion(m);
    ReadWebSite(m, sps2003);
    ReadSite(m, false);
    return ReadList(m, sps2003);
  }
  if (text::EqualsI(ItemType, u"Site")) {
    ReadSourceVersion(m);
    ReadWebSite(m, sps2003);
    return ReadSite(m, false);
  }
  if (text::EqualsI(ItemType, u"WebSite")) {
    ReadSourceVersion(m);
    ReadSite(m, false);
    return ReadWebSite(m, sps2003);
  }
  return status::kEntryAbsent;
}

// ---- repeated groups ------------------------------------------------------------------------

int32_t SpsObject::ReadUserOrWebGroup(memento* m, uint32_t, bool userForm, uint32_t* position) {
  const tok::Group g = userForm ? tok::kGroupUser : tok::kGroupWebGroup;
  return ReadRepeated(m, g, position, [&](Fields& f) {
    if (userForm) {
      UserFields& u = user;
      f.Text(tok::tp_SiteID, &u.tp_SiteID);
      f.Number(tok::tp_User_ID, &u.tp_User_ID);
      f.Text(tok::tp_User_GUID, &u.tp_User_GUID);
      f.Array(tok::tp_SystemID, u.tp_SystemID, sizeof u.tp_SystemID);
      f.Number(tok::tp_Deleted, &u.tp_Deleted);
      f.Text(tok::tp_Login, &u.tp_Login);
      f.Text(tok::tp_User_Title, &u.tp_User_Title);
      f.Number(tok::tp_IsDomainGroup, &u.tp_IsDomainGroup);
      f.Number(tok::tp_SiteAdmin, &u.tp_SiteAdmin);
      f.Text(tok::tp_Email, &u.tp_Email);
    } else {
      WebGroupFields& w = webGroup;
      f.Text(tok::WebGroups_SiteID, &w.WebGroups_SiteID);
      f.Text(tok::WebID, &w.WebID);
      f.Number(tok::WebGroups_ID, &w.WebGroups_ID);
      f.Text(tok::WebGroups_Title, &w.WebGroups_Title);
      f.Text(tok::WebGroups_Description, &w.WebGroups_Description);
      f.Number(tok::WebGroups_Type, &w.WebGroups_Type);
    }
  });
}

int32_t SpsObject::ReadWebPart(memento* m, uint32_t, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupWebPart, position, [&](Fields& f) {
    WebPartFields& w = webPart;
    f.Text(tok::tp_web_part_ID, &w.tp_web_part_ID);
    f.Number(tok::tp_web_part_Type, &w.tp_web_part_Type);
    f.Number(tok::tp_web_part_Flags, &w.tp_web_part_Flags);
    f.Number(tok::tp_PartOrder, &w.tp_PartOrder);
    f.Number(tok::tp_BaseViewID, &w.tp_BaseViewID);
    f.Text(tok::tp_ZoneID, &w.tp_ZoneID);
    f.Text(tok::tp_DisplayName, &w.tp_DisplayName);
    f.Buffer(tok::tp_View, &w.tp_View);
    f.Buffer(tok::tp_AllUsersProperties, &w.tp_AllUsersProperties);
    f.Buffer(tok::tp_PerUserProperties, &w.tp_PerUserProperties);
    f.Text(tok::tp_PageUrlId, &w.tp_PageUrlId);
    f.Number(tok::tp_IsIncluded, &w.tp_IsIncluded);
    f.Number(tok::tp_Level_WebPart, &w.tp_Level);
    f.Number(tok::tp_WebPartUserId, &w.tp_WebPartUserId);
    f.Number(tok::tp_WebPartVersion, &w.tp_WebPartVersion);
    f.Text(tok::tp_Web_ContentTypeId, &w.tp_Web_ContentTypeId);
    f.Text(tok::tp_Assembly, &w.tp_Assembly);
    f.Text(tok::tp_WebPartClass, &w.tp_WebPartClass);
    f.Text(tok::tp_SolutionId, &w.tp_SolutionId);
    f.Text(tok::tp_WebPartIdProperty, &w.tp_WebPartIdProperty);
    f.Text(tok::tp_ListId_WebPart, &w.tp_ListId);
    f.Text(tok::tp_List_Title, &w.tp_List_Title);
    f.Text(tok::tp_WebPartTypeId, &w.tp_WebPartTypeId);
  });
}

int32_t SpsObject::ReadDocsToStreams(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupStreamMap, position, [&](Fields& f) {
    f.Number(tok::DocsToStreamsHistVersion, &DocsToStreamsHistVersion);
    f.Number(tok::DocsToStreamLevel, &DocsToStreamLevel);
    f.Number(tok::DocsToStreamPartition, &DocsToStreamPartition);
    f.Number(tok::DocsToStreamBSN, &DocsToStreamBSN);
    f.Number64(tok::DocsToStreamsID, &DocsToStreamsID);
  });
}

int32_t SpsObject::ReadPortalPermission(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupPortalPermission, position, [&](Fields& f) {
    PortalPermissionFields& p = portalPermission;
    f.Number(tok::PermID, &p.PermID);
    f.Number(tok::UserGroupID, &p.UserGroupID);
    f.Number(tok::PortalMask, &p.PortalMask);
    f.Number(tok::MemberIsUser, &p.MemberIsUser);
    f.Number(tok::PermDomainGroup, &p.PermDomainGroup);
  });
}

int32_t SpsObject::ReadNameValuePair(memento* m, uint32_t* position) {
  NameValueFields& nv = nameValue;
  nv.NameValuePair_ItemId = 0;
  nv.NameValuePair_Level = 0;
  nv.tp_NameValuePair_Value.Reset();
  return ReadRepeated(m, tok::kGroupNameValue, position, [&](Fields& f) {
    f.Number(tok::NameValuePair_ItemId, &nv.NameValuePair_ItemId);
    f.Number(tok::NameValuePair_Level, &nv.NameValuePair_Level);
    // The value follows its field id: it is looked up from the entry after
    // it, up to the next field id. A group without a field id has no value.
    wstr fieldId;
    uint64_t fieldAt = 0;
    if (m->FindNext(tok::tp_NameValuePair_FieldId, &fieldId, f.Lead(), &fieldAt, tok::kGroupNameValue.end) == 0 &&
        fieldAt <= kMax32 && fieldAt < f.Limit()) {
      nv.tp_NameValuePair_FieldId = std::move(fieldId);
      Fields(*m, fieldAt + 1, tok::kEndNameValueValue, f.Limit()).Buffer(tok::tp_NameValuePair_Value, &nv.tp_NameValuePair_Value);
    }
  });
}

int32_t SpsObject::ReadSiteGroup(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupSiteGroup, position, [&](Fields& f) {
    SiteGroupFields& g = siteGroup;
    f.Text(tok::SiteGroups_SiteID, &g.SiteGroups_SiteID);
    f.Number(tok::SiteGroups_ID, &g.SiteGroups_ID);
    f.Text(tok::SiteGroups_Title, &g.SiteGroups_Title);
    f.Text(tok::SiteGroups_Description, &g.SiteGroups_Description);
    f.Number(tok::SiteGroups_Owner, &g.SiteGroups_Owner);
  });
}

int32_t SpsObject::ReadSiteGroupMembership(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupSiteGroupMembership, position, [&](Fields& f) {
    SiteGroupMembershipFields& g = siteGroupMembership;
    f.Text(tok::SiteGroupMembership_SiteID, &g.SiteGroupMembership_SiteID);
    f.Number(tok::SiteGroup_ID, &g.SiteGroup_ID);
    f.Number(tok::SiteMemeber_ID, &g.SiteMemeber_ID);
  });
}

int32_t SpsObject::ReadWebGroupMembership(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupWebGroupMembership, position, [&](Fields& f) {
    WebGroupMembershipFields& g = webGroupMembership;
    f.Text(tok::WebGroupsMemebership_SiteID, &g.WebGroupsMemebership_SiteID);
    f.Number(tok::WebGroup_ID, &g.WebGroup_ID);
    f.Number(tok::WebMemeber_ID, &g.WebMemeber_ID);
  });
}

int32_t SpsObject::ReadNavNode(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupNavNode, position, [&](Fields& f) {
    NavNodeFields& n = navNode;
    f.Text(tok::NavSiteId, &n.NavSiteId);
    f.Text(tok::NavWebId, &n.NavWebId);
    f.Number(tok::Eid, &n.Eid);
    f.Number(tok::EidParent, &n.EidParent);
    f.Number(tok::ElementType, &n.ElementType);
    f.Text(tok::NavUrl, &n.NavUrl);
    f.Text(tok::NavDocId, &n.NavDocId);
    f.Text(tok::NavName, &n.NavName);
    f.Text(tok::NavNameResource, &n.NavNameResource);
    f.Text(tok::NodeMetaInfo, &n.NodeMetaInfo);
    f.Number(tok::NonNavPage, &n.NonNavPage);
    f.Number(tok::NavSequence, &n.NavSequence);
    f.Number(tok::RankChild, &n.RankChild);
  });
}

int32_t SpsObject::ReadEventReceiver(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupEventReceiver, position, [&](Fields& f) {
    EventReceiverFields& e = eventReceiver;
    f.Text(tok::EventReceiver_Id, &e.EventReceiver_Id);
    f.Text(tok::EventReceiver_EventName, &e.EventReceiver_EventName);
    f.Number(tok::EventReceiver_HostType, &e.EventReceiver_HostType);
    f.Text(tok::EventReceiver_SiteId, &e.EventReceiver_SiteId);
    f.Text(tok::EventReceiver_WebId, &e.EventReceiver_WebId);
    f.Number(tok::EventReceiver_ItemId, &e.EventReceiver_ItemId);  // added as text, read as a number
    f.Text(tok::EventReceiver_DirName, &e.EventReceiver_DirName);
    f.Text(tok::EventReceiver_LeafName, &e.EventReceiver_LeafName);
    f.Number(tok::EventReceiver_Synchronization, &e.EventReceiver_Synchronization);
    f.Number(tok::EventReceiver_EventType, &e.EventReceiver_EventType);
    f.Number(tok::EventReceiver_SequenceNumber, &e.EventReceiver_SequenceNumber);
    f.Text(tok::EventReceiver_SolutionId, &e.EventReceiver_SolutionId);
    f.Text(tok::EventReceiver_Assembly, &e.EventReceiver_Assembly);
    f.Text(tok::EventReceiver_EventClass, &e.EventReceiver_EventClass);
    f.Text(tok::EventReceiver_Data, &e.EventReceiver_Data);
    f.Text(tok::EventReceiver_Filter, &e.EventReceiver_Filter);
    f.Buffer(tok::EventReceiver_SourceId, &e.EventReceiver_SourceId);
    f.Number(tok::EventReceiver_SourceType, &e.EventReceiver_SourceType);
    f.Number(tok::EventReceiver_Credential, &e.EventReceiver_Credential);
    f.Buffer(tok::EventReceiver_ContextType, &e.EventReceiver_ContextType);
    f.Buffer(tok::EventReceiver_ContextEventType, &e.EventReceiver_ContextEventType);
    f.Buffer(tok::EventReceiver_ContextId, &e.EventReceiver_ContextId);
    f.Buffer(tok::EventReceiver_ContextObjectId, &e.EventReceiver_ContextObjectId);
    f.Buffer(tok::EventReceiver_ContextCollectionId, &e.EventReceiver_ContextCollectionId);
  });
}

int32_t SpsObject::ReadRole(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupRoleDefinition, position, [&](Fields& f) {
    RoleFields& r = role;
    f.Text(tok::RolesSiteID, &r.RolesSiteID);
    f.Text(tok::RolesWebId, &r.RolesWebId);
    f.Text(tok::RolesDescription, &r.RolesDescription);
    f.Text(tok::RolesTitle, &r.RolesTitle);
    f.Number(tok::RolesRoleId, &r.RolesRoleId);
    f.Number64(tok::RolesPermMask, &r.RolesPermMask);
    f.Number64(tok::RolesPermMaskDeny, &r.RolesPermMaskDeny);
    f.Number(tok::RolesType, &r.RolesType);
    f.Number(tok::RolesWebGroupId, &r.RolesWebGroupId);
  });
}

int32_t SpsObject::ReadRoleAssignment(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupRoleAssignment, position, [&](Fields& f) {
    RoleAssignmentFields& r = roleAssignment;
    f.Text(tok::RoleAssignmentSiteID, &r.RoleAssignmentSiteID);
    f.Text(tok::RoleAssignmentScopeId, &r.RoleAssignmentScopeId);
    f.Number(tok::RoleAssignmentRoleId, &r.RoleAssignmentRoleId);
    f.Number(tok::PrincipalId, &r.PrincipalId);
  });
}

int32_t SpsObject::ReadPerm(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupPermissionScope, position, [&](Fields& f) {
    PermissionScopeFields& p = permissionScope;
    f.Text(tok::PermsSiteId, &p.PermsSiteId);
    f.Text(tok::ScopeID, &p.ScopeID);
    f.Text(tok::RoleDefWebId, &p.RoleDefWebId);
    f.Text(tok::PermsWebId, &p.PermsWebId);
    Fields(*m, f.Lead(), tok::kEndPermsAcl, f.Limit()).Array(tok::PermsACL, p.PermsACL, sizeof p.PermsACL);
  });
}

int32_t SpsObject::ReadAudJunction(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupJunction, position, [&](Fields& f) {
    JunctionFields& j = junction;
    f.Text(tok::tp_SiteId_Junction, &j.tp_SiteId);
    f.Text(tok::tp_FieldId, &j.tp_FieldId);
    f.Text(tok::tp_DirName_Junction, &j.tp_DirName);
    f.Text(tok::tp_LeafName_Junction, &j.tp_LeafName);
    f.Number(tok::tp_UIVersion, &j.tp_UIVersion);
    f.Number(tok::tp_ID_Junction, &j.tp_ID);
    f.Number(tok::tp_Ordinal, &j.tp_Ordinal);
    f.Number(tok::tp_Level_Junction, &j.tp_Level);
    f.Number(tok::tp_IsCurrentVersion, &j.tp_IsCurrentVersion);
    f.Number(tok::tp_CalculatedVersion, &j.tp_CalculatedVersion);
    f.Text(tok::tp_AUDJunctions_DocID, &j.tp_AUDJunctions_DocID);
    f.Text(tok::tp_AUDJunctions_SourceListId, &j.tp_AUDJunctions_SourceListId);
  });
}

int32_t SpsObject::ReadFeature(memento* m, uint32_t* position) {
  return ReadRepeated(m, tok::kGroupFeature, position, [&](Fields& f) {
    FeatureFields& ft = feature;
    f.Text(tok::tp_Features_SiteId, &ft.tp_Features_SiteId);
    f.Text(tok::tp_Features_WebId, &ft.tp_Features_WebId);
    f.Text(tok::tp_Features_FeatureId, &ft.tp_Features_FeatureId);
    f.Text(tok::tp_Features_SolutionId, &ft.tp_Features_SolutionId);
    f.Text(tok::tp_Features_SolutionWebId, &ft.tp_Features_SolutionWebId);
    f.Text(tok::tp_Features_Properties, &ft.tp_Features_Properties);
    f.Number(tok::tp_Features_SolutionLevel, &ft.tp_Features_SolutionLevel);
  });
}

}  // namespace records
