// Writers of an object's kind and source version, of site collections, webs
// and web parts, of the site collection's web-part and metadata XML, and
// the XML escaping of item texts (spsobject.h).
#include <cstdint>
#include <vector>

#include "common/status.h"
#include "records/object_writer.h"
#include "records/spsobject.h"

namespace records {

using objwrite::Begin;
using objwrite::Columns;
using objwrite::Entries;
using objwrite::ReaderPosition;

namespace {

// A web of this template takes its ProvisionConfig from the titles of its
// lists on SharePoint 2010 and 2013.
constexpr int32_t kListCodedWebTemplate = 2764;
// The marker entry before the web-part XML in the data stream.
constexpr const wchar* kWebPartsStartMarker = u"\r\n-- XML webparts start --\r\n";
// The room GetData is given for a web part's content-type id.
constexpr size_t kContentTypeIdRoom = 65536;
// A bit value that stands for no value.
constexpr uint16_t kNoBitValue = 0xFFFF;


}  // namespace

// Keeps the kind in ItemType even when there is no memento, so the object knows its kind either
// way. With a memento, Begin runs before the entry is written. WriteSite and WriteWebSite rely on
// that call and build their Entries directly afterwards.
void SpsObject::WriteItemType(memento* m, wstr kind) {
  ItemType = std::move(kind);
  if (!m) return;
  Begin(*m).Text(tok::ItemType, ItemType);
}

// The version is stored before the null test, so the member changes even when kBadParameter is
// returned. Otherwise the result is that of the entry write itself.
int32_t SpsObject::WriteSourceVersion(memento* m, wstr version) {
  sps_SourceVersion = std::move(version);
  if (!m) return status::kBadParameter;
  return Begin(*m).Text(tok::sps_SourceVersion, sps_SourceVersion);
}

// Writes the marker entry, then the XML into the data stream, then two entries that say where the
// XML lies and how long it is. Those two come last because PutStrmData fills in both numbers. The
// group depth stays raised by one on return.
int32_t SpsObject::WriteWebPartXml(memento* m, const wstr& xml) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  webPartXml = xml;
  e.Text(tok::XMLWebPartsStart, kWebPartsStartMarker);
  m->groupDepth += 1;
  uint64_t offset = 0;
  uint32_t written = 0;
  // Sizes are in bytes, not characters: a text of 100 UTF-16 units gives 200. No terminator is
  // counted.
  const size_t bytes = xml.size() * sizeof(wchar);
  // The count is 32-bit: a text beyond it goes nowhere rather than in part.
  if (bytes > 0 && bytes <= UINT32_MAX)
    m->PutStrmData(reinterpret_cast<const unsigned char*>(xml.data()), &offset, uint32_t(bytes), &written);
  // For an empty or oversized text PutStrmData is not called, so offset and size are both written
  // as their initial 0. The two entries are present in either case.
  e.Number64(tok::WebPartXmlOffSet, offset);
  e.Number64(tok::WebPartXmlSize, written);
  return status::kOk;
}

int32_t SpsObject::WriteSiteCollMetadataXml(memento* m, const wstr& xml) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  SiteCollMetadataXml = xml;
  const size_t bytes = xml.size() * sizeof(wchar);
  // The member is a signed 32-bit count, so a text of more than 2147483647 bytes is recorded as 0
  // instead of wrapping to a negative size. The entry below is given the unreduced byte count.
  SiteCollMetadataXmlSize = bytes <= size_t(INT32_MAX) ? int32_t(bytes) : 0;
  return e.Bytes(tok::SiteCollMetadataXml, xml.data(), bytes);
}

// Works in two passes: the current row's columns are read into the site member, then the entries
// are written from it. The results of the single entry writes are not collected, so with a memento
// the method returns kOk.
int32_t SpsObject::WriteSite(memento* m, uint8_t oldSchema) {
  if (!m) return status::kBadParameter;
  // Has to come first: it calls Begin for this memento, and the Entries below is constructed
  // without a Begin of its own.
  WriteItemType(m, u"Site");
  Entries e(*m);  // the tokens registered with the kind
  const Columns c(currentRow);
  SiteFields& f = site;
  c.T(u"Id", &f.Id);
  c.T(u"FullUrl", &f.FullUrl);
  // User ids are 32-bit: their entries carry the whole value.
  c.I(u"NextUserOrGroupId", &f.NextUserOrGroupId);
  c.I(u"OwnerID", &f.OwnerID);
  c.I(u"SecondaryContactID", &f.SecondaryContactID);
  c.T(u"PortalURL", &f.PortalURL);
  c.T(u"PortalName", &f.PortalName);
  // With the old schema the HostHeader column is not asked for. Its entry is still written below,
  // from what the field already holds.
  if (!oldSchema) c.T(u"HostHeader", &f.HostHeader);
  e.Text(tok::Id, f.Id);
  e.Text(tok::FullUrl_Site, f.FullUrl);
  e.Number(tok::NextUserOrGroupId, f.NextUserOrGroupId);
  e.Number(tok::OwnerID, f.OwnerID);
  e.Number(tok::SecondaryContactID, f.SecondaryContactID);
  e.Text(tok::PortalURL, f.PortalURL);
  e.Text(tok::HostHeader, f.HostHeader);
  e.Text(tok::PortalName, f.PortalName);
  return status::kOk;
}

// Reads most columns first, may then replace ProvisionConfig, and writes the entries last. The
// columns that depend on the schema are read between the entries, each just before its own.
int32_t SpsObject::WriteWebSite(memento* m, uint8_t oldSchema) {
  if (!m) return status::kBadParameter;
  WriteItemType(m, u"WebSite");
  Entries e(*m);  // the tokens registered with the kind
  const Columns c(currentRow);
  WebFields& f = web;
  c.I(u"WebTemplate", &f.WebTemplate);
  c.T(u"FullUrl", &f.FullUrl);
  c.I(u"Language", &f.Language);
  c.I(u"Locale", &f.Locale);
  c.I(u"Collation", &f.Collation);
  c.T(u"Title", &f.Title);
  c.T(u"Description", &f.Description);
  c.I(u"ProvisionConfig", &f.ProvisionConfig);
  c.T(u"SiteLogoUrl", &f.SiteLogUrl);
  c.T(u"SiteLogoDescription", &f.SiteLogoDescription);
  c.I(u"Author", &f.Author);
  c.I(u"Flags", &f.Flags);
  c.T(u"DefTheme", &f.DefTheme);
  c.T(u"Id", &f.WebSiteId);

  const itemfs::V2BContext* ctx = BrowseContext();
  // Needs WebTemplate and WebSiteId from the reads above and must run before the ProvisionConfig
  // entry is written. For template 2764 on SharePoint 2013, a column value of 3 is dropped for the
  // code found through the lists, or for 0 when listsReader or lookups is absent. For other
  // templates the 3 stays.
  if (ctx && (ctx->isSps2010 || ctx->isSps2013) && f.WebTemplate == kListCodedWebTemplate) {
    f.ProvisionConfig = 0;
    if (ctx->listsReader && ctx->lookups) {
      const wstr webId = f.WebSiteId;
      f.ProvisionConfig = ctx->lookups->GetWebListTemplateCode(ctx->listsReader, webId);
    }
  }

  e.Number(tok::WebTemplate, f.WebTemplate);
  e.Text(tok::FullUrl_Web, f.FullUrl);
  e.Number(tok::Language, f.Language);
  e.Number(tok::Locale, f.Locale);
  e.Number(tok::Collation, f.Collation);
  e.Text(tok::Title_Web, f.Title);
  e.Text(tok::Description_Web, f.Description);
  // The two schemas describe permissions differently: the old one by an ACL and a permission mask
  // in the row, the other by a scope id. Only one set of entries is written. The ACL entry has the
  // size of the whole array, whatever the column's length.
  if (oldSchema) {
    c.B(u"ACL", f.WebsACL, sizeof f.WebsACL);
    e.Bytes(tok::WebsACL, f.WebsACL, sizeof f.WebsACL);
    c.Q(u"AnonymousPermMask", &f.AnonymousPermMask);
    e.Number64(tok::AnonymousPermMask, f.AnonymousPermMask);
  } else {
    c.T(u"ScopeId", &f.WebsScopeId);
    e.Text(tok::WebsScopeId, f.WebsScopeId);
  }
  c.T(u"FirstUniqueAncestorWebId", &f.FirstUniqueAncestorWebId);
  e.Text(tok::FirstUniqueAncestorWebId, f.FirstUniqueAncestorWebId);
  e.Text(tok::WebSiteId, f.WebSiteId);
  e.Text(tok::SiteLogUrl, f.SiteLogUrl);
  e.Text(tok::SiteLogoDescription, f.SiteLogoDescription);
  e.Number(tok::Author_Web, f.Author);
  e.Number(tok::ProvisionConfig, f.ProvisionConfig);
  e.Text(tok::DefTheme, f.DefTheme);
  e.Number(tok::Flags, f.Flags);
  return status::kOk;
}

// Unlike the site and web writers it calls Begin itself and leaves ItemType as it was. The list
// title comes from the caller, not from the row.
int32_t SpsObject::WriteWebPart(memento* m, uint64_t /*unused*/, wstr listTitle) {
  if (!m) return status::kBadParameter;
  Entries e = Begin(*m);
  const Columns c(currentRow);
  WebPartFields& f = webPart;
  c.T(u"tp_ID", &f.tp_web_part_ID);
  c.T(u"tp_ListId", &f.tp_ListId);
  f.tp_web_part_Type = c.IntOrMinusOne(u"tp_Type");
  f.tp_web_part_Flags = c.IntOrMinusOne(u"tp_Flags");
  f.tp_BaseViewID = c.IntOrMinusOne(u"tp_BaseViewID");
  c.I(u"tp_PartOrder", &f.tp_PartOrder);
  c.T(u"tp_ZoneID", &f.tp_ZoneID);
  c.T(u"tp_DisplayName", &f.tp_DisplayName);
  c.T(u"tp_WebPartTypeId", &f.tp_WebPartTypeId);
  c.T(u"tp_PageUrlId", &f.tp_PageUrlId);
  c.I(u"tp_Level", &f.tp_Level);
  c.I(u"tp_UserId", &f.tp_WebPartUserId);
  c.T(u"tp_Assembly", &f.tp_Assembly);
  c.T(u"tp_Class", &f.tp_WebPartClass);
  c.T(u"tp_SolutionId", &f.tp_SolutionId);
  c.T(u"tp_WebPartIdProperty", &f.tp_WebPartIdProperty);
  c.I(u"tp_Version", &f.tp_WebPartVersion);

  const itemfs::V2BContext* ctx = BrowseContext();
  // Without a browse context or its websReader the block is skipped, and the three buffers and the
  // content-type id keep their earlier contents.
  if (image::FileOps* pages = ctx ? ctx->websReader : nullptr) {
    auto readInto = [&](wview name, RecordBuffer* into) {
      // The reader's position is taken before the long column is read and put back afterwards, so
      // that one read does not shift the starting point of the next.
      const ReaderPosition at(pages);
      uint8_t* block = nullptr;
      uint32_t count = 0;
      ReadLongColumnBytes(pages, name, &block, &count);
      at.Restore();
      // The block is handed to the buffer here; this method does not free it.
      into->Adopt(block, int32_t(count));
    };
    readInto(u"tp_AllUsersProperties", &f.tp_AllUsersProperties);
    readInto(u"tp_PerUserProperties", &f.tp_PerUserProperties);
    readInto(u"tp_View", &f.tp_View);
    std::vector<uint8_t> id(kContentTypeIdRoom, 0);
    // A missing column, or one whose type GetData does not serve as raw bytes, gives 0, and the id
    // then becomes just "0x". Two bytes 01 and 0A give "0x010a".
    const uint64_t n = currentRow ? currentRow->GetData(u"tp_ContentTypeId", id.data(), id.size()) : 0;
    f.tp_Web_ContentTypeId = BytesToHexString(id.data(), int32_t(n));
  }

  e.Text(tok::tp_web_part_ID, f.tp_web_part_ID);
  e.Text(tok::tp_ListId_WebPart, f.tp_ListId);
  e.Number(tok::tp_web_part_Type, f.tp_web_part_Type);
  e.Number(tok::tp_web_part_Flags, f.tp_web_part_Flags);
  e.Number(tok::tp_PartOrder, f.tp_PartOrder);
  e.Number(tok::tp_BaseViewID, f.tp_BaseViewID);
  e.Text(tok::tp_ZoneID, f.tp_ZoneID);
  e.Text(tok::tp_DisplayName, f.tp_DisplayName);
  // An empty buffer produces no entry at all, whereas the text and number fields are written even
  // when empty or 0.
  for (auto [id, buffer] : {std::pair{int(tok::tp_View), &f.tp_View},
                            std::pair{int(tok::tp_AllUsersProperties), &f.tp_AllUsersProperties},
                            std::pair{int(tok::tp_PerUserProperties), &f.tp_PerUserProperties}})
    if (buffer->data() && buffer->size() > 0) e.Bytes(id, buffer->data(), size_t(buffer->size()));
  e.Text(tok::tp_PageUrlId, f.tp_PageUrlId);

  f.tp_IsIncluded = 0;
  int16_t v = 0;
  if (c.Has(u"tp_IsIncluded")) {
    c.S(u"tp_IsIncluded", &v);
    // The cast matters: an int16_t of -1 would be promoted to int and never equal 0xFFFF. Only the
    // lowest bit counts, so 3 gives 1 and 2 gives 0, while 0xFFFF leaves the 0 set above.
    if (uint16_t(v) != kNoBitValue) f.tp_IsIncluded = int16_t(v & 1);
  }
  f.tp_List_Title = std::move(listTitle);
  e.Number(tok::tp_IsIncluded, f.tp_IsIncluded);
  e.Number(tok::tp_Level_WebPart, f.tp_Level);
  e.Number(tok::tp_WebPartUserId, f.tp_WebPartUserId);
  e.Number(tok::tp_WebPartVersion, f.tp_WebPartVersion);
  e.Text(tok::tp_Web_ContentTypeId, f.tp_Web_ContentTypeId);
  e.Text(tok::tp_Assembly, f.tp_Assembly);
  e.Text(tok::tp_WebPartClass, f.tp_WebPartClass);
  e.Text(tok::tp_SolutionId, f.tp_SolutionId);
  e.Text(tok::tp_WebPartIdProperty, f.tp_WebPartIdProperty);
  e.Text(tok::tp_List_Title, f.tp_List_Title);
  e.Text(tok::tp_WebPartTypeId, f.tp_WebPartTypeId);

  // These may be emptied only after the loop above has passed their data to the entries.
  f.tp_AllUsersProperties.Reset();
  f.tp_PerUserProperties.Reset();
  return status::kOk;
}

// Replaces the four characters in place in one pass. The apostrophe is left alone. Text that is
// already escaped gets escaped again, so call it once per text.
void SpsObject::EscapeXml(wstr* text) {
  if (!text) return;
  size_t at = 0;
  while ((at = text->find_first_of(u"\"&<>", at)) != wstr::npos) {
    // The double quote is the preset, so the switch needs cases only for the other three
    // characters that the search can stop at.
    const wchar* entity = u"&quot;";
    switch ((*text)[at]) {
      case u'&': entity = u"&amp;"; break;
      case u'<': entity = u"&lt;"; break;
      case u'>': entity = u"&gt;"; break;
      default: break;
    }
    const wview replacement(entity);
    text->replace(at, 1, replacement);
    // Steps over the inserted entity, whose own ampersand would otherwise be found again without
    // end. In "a&b" the match is at 1 and the search resumes at 6, on the "b".
    at += replacement.size();
  }
}

}  // namespace records
