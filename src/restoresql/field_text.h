#pragma once
// Identifiers inside stored list texts: the field definitions (tp_Fields)
// and content types of a restored list name the site, web and lists they
// came from, and the restore points them at the target's.
//
// - Field texts of SharePoint 2010 and later are compressed field blobs
//   (sqlclient/zlib_blob.h); their payload is UTF-8. ExpandFieldText and
//   BuildFieldText convert between a blob and its wide text, UTF-8 both
//   ways, so a text outside ASCII comes back byte for byte.
// - Identifiers are searched without regard to case and replaced by the
//   target's in their own case, each replacement building the new text in
//   one pass.
// - ReadWholeValue reads a long column of a fetched row whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sql.h>

#include "common/wtext.h"

namespace sqlclient {
class Statement;
}

namespace restoresql {

// The id without its leading '{' and trailing '}' characters.
wview WithoutBraces(wview id);

// Replaces every occurrence of `needle` (found ignoring case) by
// `replacement`, the search going on behind each inserted text; answers the
// count. An empty needle replaces nothing.
size_t ReplaceAllI(wstr& text, wview needle, wview replacement);

// What ExpandFieldText found.
enum class FieldText {
  kText,          // `text` holds the expanded payload
  kNotCompressed, // no 0xA8 0xA9 header, or a header with a payload length of 0
  kSizeMismatch,  // the stream expands to another size than its header says
  kDamaged,       // the stream cannot be expanded (damaged, too large, no memory)
  kNotUtf8,       // the payload is not UTF-8 text
};
FieldText ExpandFieldText(const uint8_t* blob, size_t n, wstr& text);

// A compressed field blob of the text's UTF-8 bytes: a fresh header, or the
// first 8 bytes of `keepHeader` (the blob being rewritten). 0 with the blob
// (a malloc block of *size bytes), or 0xE0008442.
int32_t BuildFieldText(wview text, const uint8_t* keepHeader, uint8_t** blob, uint32_t* size);

// The identifiers a restored list's field definitions are remapped with.
// The old ids are given without braces; an empty old or new id replaces
// nothing. The taxonomy fields are remapped only when `taxonomy` is set.
struct FieldIdRemap {
  wview oldWebId, newWebId;
  wview oldSiteId, newSiteId;
  wview oldListId, newListId;
  bool taxonomy = false;
  wview sourceTaxonomyListId;  // without braces
  wview targetTaxonomyListId;  // empty: no taxonomy field is changed
  wview sourceRootWebId;
  wview targetRootWebId;
};
struct FieldIdCounts {
  size_t webIds = 0, siteIds = 0, listIds = 0, taxonomyLists = 0;
  size_t total() const { return webIds + siteIds + listIds + taxonomyLists; }
};
// Web, site and list ids in that order, then the taxonomy fields: each
// occurrence of the source taxonomy list id becomes the target's, and in
// the same element (up to its '>') the value behind `WebId="` becomes the
// target root web id and a `SourceID="{` naming the source root web the
// target root web.
FieldIdCounts RemapFieldIds(wstr& text, const FieldIdRemap& ids);

// The whole value of column `column` of the fetched row as `cType`
// (SQL_C_BINARY or SQL_C_WCHAR, whose terminator is not kept). False for a
// NULL value or one that cannot be read.
bool ReadWholeValue(sqlclient::Statement& st, SQLUSMALLINT column, SQLSMALLINT cType, std::vector<uint8_t>& out);

// The wide text of UTF-16 bytes as a wide-text column gives them.
wstr WideTextOf(const std::vector<uint8_t>& bytes);

}  // namespace restoresql
