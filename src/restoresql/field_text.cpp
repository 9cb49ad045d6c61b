// Identifiers inside stored list texts (field_text.h).
#include "restoresql/field_text.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/engine/nistrel.h"
#include "common/status.h"
#include "sqlclient/odbcclient.h"
#include "sqlclient/zlib_blob.h"

namespace restoresql {

namespace {

// Both texts end right where the value starts, so the position of a match plus the length gives
// the value's first character.
constexpr wview kWebIdAttribute = u"WebId=\"";
constexpr wview kSourceIdAttribute = u"SourceID=\"{";

std::string U8(wview s) { return text::ToUtf8(s); }

// The first occurrence of `needle` at or after `from` that ends before
// `end`, ignoring case; npos when none.
size_t FindIBefore(wview text, wview needle, size_t from, size_t end) {
  // The caller's position can lie beyond the element's end once it has skipped a WebId value.
  // Cutting the text at `end` below makes a match fit wholly inside the element.
  if (from > end) return wview::npos;
  return text::FindI(text.substr(0, end), needle, from);
}

}  // namespace

// Braces need not pair up: "{{ab}" gives "ab". The result is a view into the caller's text and
// lives no longer than it.
wview WithoutBraces(wview id) {
  while (!id.empty() && id.front() == u'{') id.remove_prefix(1);
  while (!id.empty() && id.back() == u'}') id.remove_suffix(1);
  return id;
}

size_t ReplaceAllI(wstr& text, wview needle, wview replacement) {
  // An empty needle would never move the search position forward.
  if (needle.empty()) return 0;
  size_t count = 0, pos = 0, at = 0;
  wstr out;
  while ((at = text::FindI(text, needle, pos)) != wview::npos) {
    // Memory is taken only at the first match, so a text without one costs no allocation.
    if (count == 0) out.reserve(text.size() + 16 * (replacement.size() + 1));
    out.append(text, pos, at - pos);
    out.append(replacement);
    pos = at + needle.size();
    ++count;
  }
  if (count == 0) return 0;
  out.append(text, pos, wstr::npos);
  text.swap(out);
  return count;
}

// `text` is left empty for each answer but kText.
FieldText ExpandFieldText(const uint8_t* blob, size_t n, wstr& text) {
  text.clear();
  uint32_t claim = 0;
  if (!fieldblob::ReadHeader(blob, n, &claim) || claim == 0) return FieldText::kNotCompressed;
  uint8_t* payload = nullptr;
  uint32_t size = 0;
  fieldblob::Fault fault = fieldblob::Fault::kNone;
  if (fieldblob::Expand(blob, n, &payload, &size, &fault) != status::kOk) {
    return fault == fieldblob::Fault::kSizeMismatch ? FieldText::kSizeMismatch : FieldText::kDamaged;
  }
  // The conversion reads straight from the payload, so the block is freed only afterwards, and
  // before the result is tested so that both outcomes release it.
  const bool utf8 = text::FromUtf8Strict(std::string_view(reinterpret_cast<const char*>(payload), size), text);
  std::free(payload);
  if (!utf8) {
    text.clear();
    return FieldText::kNotUtf8;
  }
  return FieldText::kText;
}

// A text that has no strict UTF-8 form, or whose bytes exceed a 32-bit size, is refused before
// anything is built.
int32_t BuildFieldText(wview text, const uint8_t* keepHeader, uint8_t** blob, uint32_t* size) {
  std::string bytes;
  if (!text::ToUtf8Strict(text, bytes) || bytes.size() > UINT32_MAX) return status::kOutOfMemory;
  return fieldblob::Build(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), blob,
                          size, keepHeader);
}

// Each pass searches the text left by the one before, so their order counts. The views in `ids`
// must not point into `text`, whose buffer is exchanged after a pass that replaced something.
FieldIdCounts RemapFieldIds(wstr& text, const FieldIdRemap& ids) {
  FieldIdCounts counts;
  if (!ids.newWebId.empty()) counts.webIds = ReplaceAllI(text, ids.oldWebId, ids.newWebId);
  if (!ids.newSiteId.empty()) counts.siteIds = ReplaceAllI(text, ids.oldSiteId, ids.newSiteId);
  if (!ids.newListId.empty()) counts.listIds = ReplaceAllI(text, ids.oldListId, ids.newListId);
  if (!ids.taxonomy || ids.sourceTaxonomyListId.empty() || ids.targetTaxonomyListId.empty()) return counts;

  const wview source = ids.sourceTaxonomyListId;
  const wview root = ids.targetRootWebId;
  // The target root id's length also serves as the length of the value it replaces, which holds
  // for GUID texts written alike. With an empty root id nothing is inserted or skipped, and the
  // old values stay.
  const size_t rootLength = root.size();
  wstr out;
  size_t pos = 0, at = 0;
  while ((at = text::FindI(text, source, pos)) != wview::npos) {
    if (counts.taxonomyLists == 0) out.reserve(text.size() + 64);
    out.append(text, pos, at - pos);
    out.append(ids.targetTaxonomyListId);
    ++counts.taxonomyLists;
    pos = at + source.size();
    // The attributes of the field that holds the occurrence: up to the end
    // of its element.
    size_t end = text.find(u'>', pos);
    if (end == wstr::npos) end = text.size();
    // The search runs forward from behind the list id, and the one for SourceID from behind the
    // WebId value, so attributes are met in that order.
    size_t web = FindIBefore(text, kWebIdAttribute, pos, end);
    if (web != wview::npos) {
      web += kWebIdAttribute.size();
      out.append(text, pos, web - pos);
      out.append(root);
      // A value starting at 100 with a 36-character root id goes on at 136; the minimum keeps the
      // position inside a text that ends early.
      pos = web + std::min(rootLength, text.size() - web);
    }
    size_t sourceId = FindIBefore(text, kSourceIdAttribute, pos, end);
    if (sourceId != wview::npos) {
      sourceId += kSourceIdAttribute.size();
      out.append(text, pos, sourceId - pos);
      pos = sourceId;
      // `pos` already stands at the value, so a SourceID naming another web is copied unchanged by
      // the next append.
      const wview named = wview(text).substr(pos, rootLength);
      if (!ids.sourceRootWebId.empty() && named.size() == rootLength &&
          text::EqualsI(named, ids.sourceRootWebId)) {
        QD_Zprintf_2(__FILE__, 0, "Replace SourceId %s in tpField With oldrootWebId %s", U8(named).c_str(),
                     U8(ids.sourceRootWebId).c_str());
        out.append(root);
        pos += rootLength;
      }
    }
  }
  if (counts.taxonomyLists == 0) return counts;
  out.append(text, pos, wstr::npos);
  text.swap(out);
  return counts;
}

bool ReadWholeValue(sqlclient::Statement& st, SQLUSMALLINT column, SQLSMALLINT cType, std::vector<uint8_t>& out) {
  out.clear();
  // Read in parts: a driver need not know a long value's length before it
  // has sent it (SQL_NO_TOTAL). A wide part ends with a terminator that is
  // not kept.
  const size_t terminator = cType == SQL_C_WCHAR ? sizeof(wchar) : 0;
  // The part size is even, so no UTF-16 unit is split between two parts.
  constexpr size_t kPart = size_t{64} << 10;
  // The extra room takes the terminator, leaving a full wide part with kPart bytes of data.
  std::vector<uint8_t> part(kPart + terminator);
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(st.handle(), column, cType, part.data(), SQLLEN(part.size()), &indicator);
    if (rc == SQL_NO_DATA) return true;  // the value ended with the previous part
    if (!SQL_SUCCEEDED(rc)) break;
    if (indicator == SQL_NULL_DATA) return false;
    // A part that filled the buffer (truncated), or the rest of the value.
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || size_t(indicator) > kPart);
    // The indicator tells what was left before the call. For a binary value of 100000 bytes the
    // first part gives 65536 and the second the remaining 34464, which ends the loop.
    const size_t got = more ? kPart : std::min(kPart, size_t(indicator < 0 ? 0 : indicator));
    try {
      out.insert(out.end(), part.begin(), part.begin() + std::ptrdiff_t(got));
    } catch (const std::bad_alloc&) {
      break;
    }
    if (!more) return true;
  }
  // A value read only in part is never handed out.
  out.clear();
  return false;
}

wstr WideTextOf(const std::vector<uint8_t>& bytes) {
  // An odd last byte is dropped: 7 bytes give 3 characters.
  wstr w(bytes.size() / sizeof(wchar), u'\0');
  if (!w.empty()) std::memcpy(w.data(), bytes.data(), w.size() * sizeof(wchar));
  return wstr(w.c_str());  // up to a NUL, as a text column reads
}

}  // namespace restoresql
