// The fix-ups of stored identifiers after a restore: the lists that lookup
// columns read from (tp_Fields), the content type of a restored list item,
// and the items of PerformancePoint dashboards.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "restoresql/field_text.h"
#include "restoresql/restore_statement.h"
#include "restoresql/statement_text.h"
#include "restoresql/version_table.h"
#include "sqlclient/sqldate.h"

namespace sqlclient {

using restoresql::FieldText;
using restoresql::LocalStatementText;
using restoresql::RestoreStatement;

namespace {

// Three jobs run on stored texts after a restore. FixUpAllViewFields replaces backup list ids in
// lookup columns: for each web it reads the field texts, swaps the ids and writes the changed
// texts back, handing them on through listFieldTexts. FixUpViewFields finds the content type
// reference that suits an item in its list's XML and puts the id into the item's buffer as bytes.
// GetDashboardItems only collects items and writes nothing. From SharePoint 2010 on the field and
// content type texts are read as compressed bytes, before that as wide text.
constexpr const wchar* kListFieldsOfWeb = u"select tp_ID, tp_Fields from %s where tp_WebId = ?";
constexpr const wchar* kSetListFields = u"update %s set tp_Fields = ? where tp_Id = ?";
constexpr const wchar* kListContentTypes = u"select tp_ContentTypes from AllLists where tp_ID = ?";
constexpr const wchar* kContentTypeUsage =
    u"select ContentTypeId from ContentTypeUsage where ListId = ? order by ContentTypeId";
constexpr const wchar* kDashboardItems =
    u"select tp_GUID, tp_DocId, tp_ColumnSet, tp_ContentTypeId from AllUserData where tp_SiteId = ? "
    u"and tp_ListId = ? and tp_DeleteTransactionId = 0x and tp_IsCurrentVersion = 1";

// The brace belongs to the search text, so a List attribute whose value is not a braced id does
// not count as a lookup.
constexpr wview kLookupListAttribute = u"List=\"{";
constexpr wview kContentTypeRef = u"ContentTypeRef ID=";
// This does not match inside "ContentTypeRef ID=", so references and definitions are collected
// separately.
constexpr wview kContentType = u"ContentType ID=";
// A field value shorter than this holds no field definition.
constexpr size_t kShortestFields = 10;
// Texts read back: 16,384 bytes of wide text; a content type id 512 bytes.
constexpr size_t kColumnReadChars = 8192;
constexpr size_t kContentTypeIdChars = 256;
// An item content type id is derived towards its parent while it is longer
// than this.
constexpr size_t kContentTypeIdDigits = 32;

std::string U8(wview s) { return text::ToUtf8(s); }

const wchar* ListsTable(const ODBCClient& c) { return c.isSps2003 ? u"Lists" : u"AllLists"; }

// Each value of `attribute` in the XML, in document order: from the second
// character behind the attribute's name (the first is its quote) up to the
// next '"', or to the end of the text.
std::vector<wstr> AttributeValues(wview xml, wview attribute) {
  std::vector<wstr> values;
  for (size_t at = text::FindI(xml, attribute); at != wview::npos; at = text::FindI(xml, attribute, at + 1)) {
    const size_t from = at + attribute.size() + 1;
    // When the attribute's name ends the text, `from` lies one past the end and substr would
    // throw. Equal to the size it is still valid and gives an empty value.
    if (from > xml.size()) break;
    size_t end = xml.find(u'"', from);
    if (end == wview::npos) end = xml.size();
    values.emplace_back(xml.substr(from, end - from));
  }
  return values;
}

size_t CountI(wview text, wview needle) {
  size_t n = 0;
  for (size_t at = text::FindI(text, needle); at != wview::npos; at = text::FindI(text, needle, at + needle.size()))
    ++n;
  return n;
}

}  // namespace

// ---- lookup columns -------------------------------------------------------------------------

void ODBCClient::FixUpAllViewFields() {
  if (!restoredLists || restoredLists->empty()) return;
  // The id pairs cover the lists of all webs, so a lookup column can also be pointed at a list
  // restored into another web.
  const std::vector<RestoredListId> ids = RestoredListIds();
  std::vector<wstr> webs;
  for (const ListRecord& r : *restoredLists) {
    // Web ids are compared without regard to case, so that each web is read and written once.
    const bool seen = std::any_of(webs.begin(), webs.end(), [&](const wstr& w) { return text::EqualsI(w, r.webId); });
    if (!seen) webs.push_back(r.webId);
  }
  for (const wstr& web : webs) {
    GetAllViewFields(web);
    if (listFieldTexts && !listFieldTexts->empty()) {
      ReplaceListIdsInViewFields(ids);
      SetViewFields();
    }
    // The texts of one web are freed before the next is read, and the pointer is cleared because
    // GetAllViewFields deletes whatever it finds there.
    delete listFieldTexts;
    listFieldTexts = nullptr;
  }
}

void ODBCClient::GetAllViewFields(const wstr& webId) {
  delete listFieldTexts;
  listFieldTexts = new (std::nothrow) std::vector<ListFieldsPair>();
  if (!listFieldTexts) return;
  const bool compressed = restoresql::IsTarget2010OrLater(*this);
  LocalStatementText sql;
  sql.AppendFormat(kListFieldsOfWeb, ListsTable(*this));
  RestoreStatement st(*this);
  // A failed query leaves the new list empty, which FixUpAllViewFields takes as nothing to do for
  // this web.
  if (st.Run(sql, {&webId})) return;
  while (st.Fetch() == FetchResult::kRow) {
    ListFieldsPair pair;
    pair.listId = st.GetString(1, kColumnReadChars);
    std::vector<uint8_t> value;
    if (!restoresql::ReadWholeValue(st, 2, compressed ? SQL_C_BINARY : SQL_C_WCHAR, value)) continue;
    // The size counts bytes: where the value is wide text, ten bytes are five characters.
    if (value.size() < kShortestFields) continue;
    if (compressed) {
      // Each `continue` in this switch goes on with the next fetched row, so one unreadable list
      // does not keep the others from being fixed.
      switch (restoresql::ExpandFieldText(value.data(), value.size(), pair.fields)) {
        case FieldText::kText: break;
        case FieldText::kNotCompressed:
          QD_Zprintf_2(__FILE__, 0, "GetAllViewFields: GetData issue where zlib data will be bad.");
          continue;
        case FieldText::kSizeMismatch:
          QD_Zprintf_2(__FILE__, 0, "GetAllViewFields: ZlibDecompress out size does not match the size in the header");
          continue;
        case FieldText::kDamaged:
        case FieldText::kNotUtf8:
          QD_Zprintf_2(__FILE__, 0, "GetAllViewFields: the field definitions of list %s cannot be read",
                       U8(pair.listId).c_str());
          continue;
      }
    } else {
      pair.fields = restoresql::WideTextOf(value);
    }
    // A text without a lookup list holds nothing to replace and is not kept in memory.
    if (text::FindI(pair.fields, kLookupListAttribute) == wview::npos) continue;
    try {
      listFieldTexts->push_back(std::move(pair));
    } catch (const std::bad_alloc&) {
      // The pairs gathered so far stay in the list and are still processed.
      return;
    }
  }
}

// Pairs the id each list had in the backup with the id GetDocumentIdAndLevel finds for it now by
// page, web and title.
std::vector<ODBCClient::RestoredListId> ODBCClient::RestoredListIds() {
  std::vector<RestoredListId> ids;
  if (!restoredLists) return ids;
  for (const ListRecord& r : *restoredLists) {
    wstr listId, docId;
    uint32_t level = 0;
    GetDocumentIdAndLevel(r.pageFolder, r.pageLeafName, r.webId, &r.listTitle, listId, docId, level);
    const wview backup = restoresql::WithoutBraces(r.sourceListId);
    // listId starts empty, so a lookup that leaves it so fails the length test and the list is
    // dropped. Ids of equal length also mean that a replacement does not change the length of the
    // field text.
    if (backup.empty() || backup.size() != listId.size()) continue;
    ids.push_back({wstr(backup), std::move(listId)});
  }
  return ids;
}

void ODBCClient::ReplaceListIdsInViewFields(const std::vector<RestoredListId>& ids) {
  if (!listFieldTexts) return;
  for (ListFieldsPair& pair : *listFieldTexts) {
    for (const RestoredListId& id : ids) {
      // The flag is what makes SetViewFields write the list; a text without any replacement is
      // left alone in the database.
      if (restoresql::ReplaceAllI(pair.fields, id.backupId, id.newId) > 0) pair.changed = true;
    }
  }
}

void ODBCClient::SetViewFields() {
  if (!listFieldTexts) return;
  const bool compressed = restoresql::IsTarget2010OrLater(*this);
  for (const ListFieldsPair& pair : *listFieldTexts) {
    if (!pair.changed) continue;
    LocalStatementText sql;
    sql.AppendFormat(kSetListFields, ListsTable(*this));
    RestoreStatement st(*this);
    // The handle is allocated by the constructor, so this catches a failed allocation before
    // anything is bound.
    if (!st.ok()) continue;
    if (compressed) {
      uint8_t* blob = nullptr;
      uint32_t size = 0;
      if (restoresql::BuildFieldText(pair.fields, nullptr, &blob, &size) != status::kOk) {
        QD_Zprintf_2(__FILE__, 0, "ZlibCompress returned E_ENGINE_OUT_OF_MEMORY");
        QD_Zprintf_2(__FILE__, 0, "SetViewFields 0x%4x ''%s'' ", unsigned(pair.fields.size()),
                     U8(pair.fields).c_str());
        continue;
      }
      st.BindBytesAtExec(1, blob, size, SQL_C_BINARY, SQL_LONGVARBINARY, size);
      // BindBytesAtExec has made its own copy, so the buffer can be freed before the statement
      // runs.
      std::free(blob);
    } else {
      // The count takes in the terminating zero: 100 characters make 202 bytes.
      const size_t bytes = (pair.fields.size() + 1) * sizeof(wchar);
      st.BindBytesAtExec(1, pair.fields.c_str(), bytes, SQL_C_WCHAR, SQL_WLONGVARCHAR, bytes);
    }
    // Run would bind every marker as a plain text, so the two parameters are bound one by one here
    // and Execute is called directly.
    st.BindText(2, pair.listId);
    // A failed update is only logged; the remaining lists are still written.
    if (st.Execute(sql) != status::kOk) {
      QD_Zprintf_2(__FILE__, 0, "SetViewFields: the field definitions of list %s were not written",
                   U8(pair.listId).c_str());
    }
  }
}

// ---- the content type of a restored item ------------------------------------------------------

int32_t ODBCClient::FixUpViewFields(const wstr& listId, uint8_t* buffer, size_t capacity, uint32_t* count,
                                    const wstr& itemContentTypeId) {
  // *count is input as well as output: it tells how many bytes of the buffer are in use, and the
  // id is placed behind them.
  if (!count) return status::kBadParameter;
  const bool compressed = restoresql::IsTarget2010OrLater(*this);
  LocalStatementText sql;
  sql.Append(kListContentTypes);
  RestoreStatement st(*this);
  if (int32_t s = st.Run(sql, {&listId})) return s;
  switch (st.Fetch()) {
    case FetchResult::kRow: break;
    // A list without a row is no error, and *count stays as it came.
    case FetchResult::kEnd: return status::kOk;
    case FetchResult::kError: return st.status();
  }
  std::vector<uint8_t> value;
  const bool read = restoresql::ReadWholeValue(st, 1, compressed ? SQL_C_BINARY : SQL_C_WCHAR, value);
  wstr xml;
  if (compressed) {
    // A missing value, or below one that cannot be expanded, ends with kOk and *count untouched;
    // the wide text branch sets *count to 0 instead.
    if (!read || value.empty()) return status::kOk;
    switch (restoresql::ExpandFieldText(value.data(), value.size(), xml)) {
      case FieldText::kText: break;
      case FieldText::kSizeMismatch:
        QD_Zprintf_2(__FILE__, 0, "FixUpViewFields: ZlibDecompress out size does not match the size in the header");
        return status::kOk;
      case FieldText::kNotCompressed:
      case FieldText::kDamaged:
      case FieldText::kNotUtf8: return status::kOk;
    }
    if (xml.empty()) return status::kOk;
  } else {
    xml = read ? restoresql::WideTextOf(value) : wstr();
    if (xml.empty()) {
      *count = 0;
      return status::kOk;
    }
  }
  // Without a reference in the XML there is nothing to map the item to, so the call fails before
  // the usage table is queried.
  if (CountI(xml, kContentTypeRef) == 0) {
    *count = 0;
    return status::kSqlDiagUnreadable;
  }
  wstr mapped;
  MapContentTypeRefs(mapped, xml, itemContentTypeId, listId);
  // An empty result means that no content type matched. The test also keeps substr(2), which cuts
  // off the "0x", within the text.
  if (mapped.size() < 2) {
    *count = 0;
    return status::kSqlDiagUnreadable;
  }
  // The min keeps the remaining room from wrapping: with a capacity of 512 and a *count of 520 it
  // is 0, not a huge number.
  if (!HexTextToBytes(wview(mapped).substr(2), buffer + *count, capacity - std::min<size_t>(capacity, *count), count)) {
    QD_Zprintf_2(__FILE__, 0, "FixUpViewFields: the content type id %s does not fit the item", U8(mapped).c_str());
    return status::kSqlDiagUnreadable;
  }
  return status::kOk;
}

void ODBCClient::MapContentTypeRefs(wstr& result, wview xml, const wstr& itemContentTypeId, const wstr& listId) {
  result.clear();
  // The parent id: while longer than 32 characters, up to its last "00",
  // without its first character.
  wstr w = itemContentTypeId;
  // For 0x0101, then 00, then 32 digits without a "00", the length is 40 and the last "00" is at
  // 6. The id becomes x0101, which is shorter than 32, and the loop ends. An id of at most 32
  // characters is left whole.
  while (w.size() >= 2) {
    const size_t at = w.rfind(u"00");
    if (at == wstr::npos || w.size() <= kContentTypeIdDigits) break;
    w = at >= 1 ? w.substr(1, at - 1) : wstr();
    if (w.size() < kContentTypeIdDigits) break;
  }
  const size_t x = w.rfind(u'x');
  if (x == wstr::npos) {
    ParseContentTypeRefs(result, xml, itemContentTypeId);
    return;
  }
  // x0101 and 0x0101 both give the prefix 010100, the start of the ids derived from that parent.
  const wstr prefix = w.substr(x + 1) + u"00";
  LocalStatementText sql;
  sql.Append(kContentTypeUsage);
  RestoreStatement st(*this);
  // A query that fails or finds no match falls through to the search in the XML below.
  if (st.Run(sql, {&listId}) == status::kOk) {
    while (st.Fetch() == FetchResult::kRow) {
      const wstr row = st.GetString(1, kColumnReadChars);
      // The row must derive from the parent and also occur in the list's XML. Rows come ordered by
      // id, so the lowest id that meets both wins.
      if (row.compare(0, prefix.size(), prefix) == 0 && text::FindI(xml, row) != wview::npos) {
        // The usage rows are matched without "0x"; it is put in front because FixUpViewFields cuts
        // two characters off the result.
        result = u"0x" + row;
        return;
      }
    }
  }
  ParseContentTypeRefs(result, xml, itemContentTypeId);
}

void ODBCClient::ParseContentTypeRefs(wstr& result, wview xml, const wstr& itemContentTypeId) {
  result.clear();
  const std::vector<wstr> refs = AttributeValues(xml, kContentTypeRef);
  std::vector<wstr> types = AttributeValues(xml, kContentType);
  // Longest first, so the most specific type wins: for an item id starting with 0x010100, the type
  // 0x0101 is tried before 0x01, though the item id contains both. Types of equal length keep
  // their document order.
  std::stable_sort(types.begin(), types.end(), [](const wstr& a, const wstr& b) { return a.size() > b.size(); });
  const auto type = std::find_if(types.begin(), types.end(),
                                 [&](const wstr& t) { return text::FindI(itemContentTypeId, t) != wview::npos; });
  // The result stays empty, which FixUpViewFields answers with an error status.
  if (type == types.end()) return;
  for (const wstr& ref : refs) {
    // The first reference in document order that contains the chosen type is taken, so a reference
    // to a type derived from it matches too.
    if (text::FindI(ref, *type) != wview::npos) {
      result = ref;
      return;
    }
  }
}

// ---- dashboards ---------------------------------------------------------------------------------

int32_t ODBCClient::GetDashboardItems(std::vector<SixStringRecord>& items, const wstr& siteId, const wstr& listId) {
  wstr dashboard;
  if (int32_t s = GetDashboardContentTypeId(siteId, dashboard)) return s;
  // An empty id must stop here: as a prefix it would match every item in the comparison below.
  if (dashboard.empty()) return status::kOk;
  LocalStatementText sql;
  sql.Append(kDashboardItems);
  RestoreStatement st(*this);
  if (!st.ok()) return st.status();
  // A query that fails counts as a list without dashboards, while a statement that could not be
  // allocated was reported just before.
  if (st.Run(sql, {&siteId, &listId})) return status::kOk;
  while (st.Fetch() == FetchResult::kRow) {
    SixStringRecord item;
    item.s4 = st.GetString(1, kColumnReadChars);
    item.s5 = st.GetString(2, kColumnReadChars);
    std::vector<uint8_t> columnSet;
    // If the column set cannot be read, s6 stays empty and the item is still kept.
    if (restoresql::ReadWholeValue(st, 3, SQL_C_WCHAR, columnSet)) item.s6 = restoresql::WideTextOf(columnSet);
    const wstr contentType = st.GetString(4, kContentTypeIdChars);
    // Only the start of the id is compared, so items of content types derived from the dashboard
    // type are collected as well.
    if (contentType.compare(0, dashboard.size(), dashboard) != 0) continue;
    try {
      items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
      // Items added before memory ran out stay in the caller's vector.
      return status::kSqlDiagUnreadable;
    }
  }
  return status::kOk;
}

}  // namespace sqlclient
