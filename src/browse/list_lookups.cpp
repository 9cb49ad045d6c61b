/*
 * Finds rows of a staged image, mostly by GUID, and either reads their columns or has an SpsObject
 * append them to a memento. A GUID lookup passes through FindGuidInIndex to get the row's
 * location, then LoadRow decodes that row into the cursor's reader, where an SqlData sees it. The
 * decoded row is state of the cursor, so the next load on the same cursor replaces what its
 * SqlData shows. Web parts and name-value pairs skip the GUID index: they scan the location lists
 * of the cursor's table indexes and load just the matching rows.
 */
#include "browse/list_lookups.h"

#include <cstdlib>
#include <mutex>

#include "browse/row_walk.h"
#include "common/guid.h"
#include "common/status.h"
#include "image/table_indexes.h"
#include "records/spsobject.h"
#include "records/sqldata.h"

namespace browse {

namespace {

using records::SpsObject;
using records::SqlData;

// 32 hex digits, 4 hyphens and 2 braces make 38.
constexpr size_t kBracedGuidChars = 38;
// Sizes the stack buffer in GetListItemInfo; 512 bytes give up to 1,024 hex digits of text.
constexpr size_t kMaxThreadIndexBytes = 512;

// A braced GUID text: 38 characters from '{' to '}'.
bool IsBraced(wview t) { return t.size() == kBracedGuidChars && t.front() == u'{' && t.back() == u'}'; }

// The row of a GUID decoded into the cursor's columns: 0 or kImagePageFailure.
int32_t LoadRowByGuid(FileOps& ops, wview guidText, int kind) {
  const image::GuidRowIndex::Node* node = nullptr;
  // A GUID that is not in the index and a row that will not decode give the same answer, so
  // callers cannot tell them apart.
  if (FindGuidInIndex(ops, guidText, &node, kind) != status::kOk) return status::kImagePageFailure;
  return LoadRow(ops, node->first) == status::kOk ? status::kOk : status::kImagePageFailure;
}

// One text column of the row of a GUID.
int32_t TextByGuid(FileOps& ops, wview guidText, int kind, wview column, wstr* out) {
  if (LoadRowByGuid(ops, guidText, kind) != status::kOk) return status::kImagePageFailure;
  SqlData row(ops.Reader());
  row.GetColumnAsString(column, out);
  return status::kOk;
}

// A record writer over the row of a GUID.
template <class Write>
int32_t WriteByGuid(FileOps& ops, wview guidText, int kind, memento* m, Write write) {
  // The memento is tested first, so without one the cursor does not move.
  if (!m || LoadRowByGuid(ops, guidText, kind) != status::kOk) return status::kImagePageFailure;
  SqlData row(ops.Reader());
  SpsObject o(ops.Owner(), m, &row);
  return write(o) == status::kOk ? status::kOk : status::kImagePageFailure;
}

// The kinds as plain numbers, the form in which the index lookups take them.
constexpr int kLists = int(image::GuidIndexKind::Lists);
constexpr int kWebs = int(image::GuidIndexKind::Webs);
constexpr int kSites = int(image::GuidIndexKind::Sites);

}  // namespace

bool IsSiteDeleted(FileOps& ops, wview siteId) {
  const image::TableIndexes* ix = ops.Indexes();
  // Without a loaded set no site counts as deleted.
  if (!ix || !ix->deletedSites) return false;
  for (const wstr& s : *ix->deletedSites)
    if (text::EqualsI(s, siteId)) return true;
  return false;
}

int32_t FindGuidInIndex(FileOps& ops, wview guidText, const image::GuidRowIndex::Node** node, int kind) {
  const image::GuidRowIndex* index = ops.GuidIndex(kind);
  // This checks just the length and the two end characters; wrong characters in between simply
  // find no node.
  if (!index || !IsBraced(guidText)) return status::kImagePageFailure;
  // The upper-case copy lets a caller pass either case: {ab...} and {AB...} reach the same node.
  const wstr upper = FileOps::ToUpper(guidText);
  const image::GuidRowIndex::Node* n = index->Find(wview(upper));
  if (!n) return status::kImagePageFailure;
  *node = n;
  return status::kOk;
}

int32_t GetRowLocationByGuid(FileOps& ops, wview guidText, uint16_t* file, uint32_t* page, uint16_t* slot, int kind) {
  const image::GuidRowIndex::Node* node = nullptr;
  const int32_t st = FindGuidInIndex(ops, guidText, &node, kind);
  // Leaving here keeps file, page and slot as the caller had them.
  if (st != status::kOk) return st;
  *file = node->first.file;
  *page = node->first.page;
  *slot = node->first.slot;
  return status::kOk;
}

int32_t GetListTemplate(FileOps& lists, wview listId, wstr* out) {
  if (LoadRowByGuid(lists, listId, kLists) != status::kOk) return status::kImagePageFailure;
  SqlData row(lists.Reader());
  // The decoded row must carry the id that was looked up, compared exactly with its upper-case
  // form; a row of another list is refused before the template is read.
  if (ColumnText(row, u"tp_ID") != FileOps::ToUpper(listId)) return status::kImagePageFailure;
  row.GetColumnAsString(u"tp_Template", out);
  return status::kOk;
}

int32_t PutListRecord(FileOps& lists, wview listId, memento* m, uint64_t, records::SqlData* extraRow) {
  if (!m || LoadRowByGuid(lists, listId, kLists) != status::kOk) return status::kImagePageFailure;
  SqlData row(lists.Reader());
  SpsObject o(lists.Owner(), m, &row, extraRow);
  return o.WriteList(m, lists.IsSps2003(), 1) == status::kOk ? status::kOk : status::kImagePageFailure;
}

int32_t GetListScopeId(FileOps& lists, wstr* out, wview listId) {
  return TextByGuid(lists, listId, kLists, u"tp_ScopeId", out);
}

int32_t GetListTitle(FileOps& lists, wstr* out, wview listId) {
  return TextByGuid(lists, listId, kLists, u"tp_Title", out);
}

int32_t GetListInfo(FileOps& lists, wview listId, wstr* rootFolder, uint16_t* serverTemplate, uint16_t* maxRowOrdinal,
                    uint32_t* flags, uint32_t* baseType, wstr* title) {
  // One lock for every cursor of the process, made on first use.
  static std::mutex lock;
  // Held over the load and the column reads together, so a second call of this function cannot
  // replace the row halfway through.
  std::lock_guard<std::mutex> hold(lock);
  if (LoadRowByGuid(lists, listId, kLists) != status::kOk) return status::kImagePageFailure;
  SqlData row(lists.Reader());
  // These three outs are required and must not be null. The two 16-bit ones keep the low 16 bits
  // of the column and become 0 when it is missing.
  row.GetColumnAsString(u"tp_RootFolder", rootFolder);
  *serverTemplate = uint16_t(ColumnInt(row, u"tp_ServerTemplate"));
  *maxRowOrdinal = uint16_t(ColumnInt(row, u"tp_MaxRowOrdinal"));
  if (title) row.GetColumnAsString(u"tp_Title", title);
  if (flags) *flags = uint32_t(ColumnInt(row, u"tp_Flags"));
  if (baseType) *baseType = uint32_t(ColumnInt(row, u"tp_BaseType"));
  return status::kOk;
}

int32_t GetListFields(FileOps& lists, wview listId, uint8_t** buffer, uint32_t* size) {
  *buffer = nullptr;
  *size = 0;
  // The outs were cleared beforehand, so a list that is not found leaves null and 0 and nothing to
  // free.
  if (LoadRowByGuid(lists, listId, kLists) != status::kOk) return status::kImagePageFailure;
  SqlData row(lists.Reader());
  return ReadWholeValue(lists, row, u"tp_Fields", buffer, size);
}

int32_t PutWebPartsOfList(FileOps& webParts, wview listId, memento* m, FileOps* lists) {
  const image::TableIndexes* ix = webParts.Indexes();
  if (!ix || !ix->webParts) return status::kOk;
  // One SqlData serves the whole loop because it reads whatever row the cursor decoded last.
  SqlData row(webParts.Reader());
  for (const image::WebPartLocation& w : *ix->webParts) {
    if (!text::EqualsI(w.listId, listId)) continue;
    // A web part whose row cannot be loaded is left out and the rest are still written.
    if (LoadRow(webParts, w.at) != status::kOk) continue;
    wstr title;
    // Looked up only once a web part matched; if the list is not found the title stays empty and
    // the web part is still written.
    if (lists) GetListTitle(*lists, &title, listId);
    // Tested after the match, so a null memento is a failure only when there is a web part to
    // write.
    if (!m) return status::kImagePageFailure;
    SpsObject o(webParts.Owner(), m, &row);
    if (o.WriteWebPart(m, 0, title) != status::kOk) return status::kImagePageFailure;
  }
  return status::kOk;
}

int32_t GetWebTemplate(FileOps& webs, wview webId) {
  // A web that is not found answers 0, the same as a template of 0.
  if (LoadRowByGuid(webs, webId, kWebs) != status::kOk) return 0;
  SqlData row(webs.Reader());
  return ColumnInt(row, u"WebTemplate");
}

int32_t PutWebRecord(FileOps& webs, wview webId, memento* m) {
  return WriteByGuid(webs, webId, kWebs, m, [&](SpsObject& o) { return o.WriteWebSite(m, webs.IsSps2003()); });
}

int32_t GetWebScopeId(FileOps& webs, wstr* out, wview webId) {
  return TextByGuid(webs, webId, kWebs, u"ScopeId", out);
}

int32_t PutCategoryParentWeb(FileOps& webs, wview webId, memento* m) {
  return WriteByGuid(webs, webId, kWebs, m, [&](SpsObject& o) { return o.WriteCatParentWeb(m); });
}

int32_t PutSiteRecord(FileOps& sites, wview siteId, memento* m) {
  return WriteByGuid(sites, siteId, kSites, m, [&](SpsObject& o) { return o.WriteSite(m, sites.IsSps2003()); });
}

int32_t GetListItemInfo(FileOps& items, uint16_t file, uint32_t page, uint16_t slot, wstr* guidText, wstr* ordering,
                        wstr* threadIndex, wstr* leafName, wstr* folder, wstr* docId) {
  image::BrowseCursorState& b = items.Browse();
  // The saved position is cleared before the load. If the load fails, page 0 remains, which
  // PutListItemFromSavedRow takes as "no saved row", instead of the position of an earlier item.
  b.saved.file = 0;
  b.saved.page = 0;
  b.saved.slot = 0;
  b.hasAttachment = 0;
  if (LoadRow(items, {file, page, slot}) != status::kOk) return -1;
  // The location comes from the decoder after the load, not from the arguments, so the saved slot
  // is that of the row really decoded.
  const RowLocation at = image::DecodedRowLocation(*items.RowDecoder());
  SqlData row(items.Reader());
  const int32_t hasAttachment = ColumnInt(row, u"tp_hasAttachment");
  const int32_t id = ColumnInt(row, u"tp_ID");
  row.GetColumnAsString(u"tp_GUID", guidText);
  row.GetColumnAsString(u"tp_Ordering", ordering);
  // For a SharePoint 2003 image the leaf name, folder, document id and thread index are left as
  // the caller passed them.
  if (!items.IsSps2003()) {
    row.GetColumnAsString(u"tp_Leafname", leafName);
    row.GetColumnAsString(u"tp_DirName", folder);
    row.GetColumnAsString(u"tp_DocId", docId);
    uint8_t bytes[kMaxThreadIndexBytes];
    const uint64_t n = row.GetData(u"tp_ThreadIndex", bytes, sizeof bytes);
    *threadIndex = records::BytesToHexString(bytes, int32_t(n));
  }
  b.saved.file = at.file;
  b.saved.page = at.page;
  b.saved.slot = at.slot;
  // Only the lowest bit counts: 1 is stored as 1, 2 as 0.
  b.hasAttachment = uint8_t(hasAttachment & 1);
  return id;
}

int32_t PutNameValuePairs(FileOps& pairs, wview listId, uint32_t itemId, memento* m) {
  const image::TableIndexes* ix = pairs.Indexes();
  if (!ix || !ix->nameValuePairs) return status::kOk;
  SqlData row(pairs.Reader());
  for (const image::NameValuePairEntry& e : *ix->nameValuePairs) {
    // The number is compared first, which spares the text comparison for pairs of other items.
    if (e.itemId != itemId || !text::EqualsI(e.listId, listId)) continue;
    // Unlike PutWebPartsOfList, a missing memento ends this one with 0.
    if (!m) return status::kOk;
    if (LoadRow(pairs, e.at) != status::kOk) continue;
    SpsObject o(pairs.Owner(), m, &row);
    if (o.WriteNameValuePair(m) != status::kOk) return status::kImagePageFailure;
  }
  return status::kOk;
}

}  // namespace browse
