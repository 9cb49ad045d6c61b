#pragma once
// The wide-string helpers that the restore statements, the item restore and
// the granular browse share, and the byte blocks of the client's records
// (sqlrecords.h). Positions and lengths count UTF-16 code units. Each helper
// changes its text in place and answers it.
#include <cstddef>
#include <cstdint>

#include "common/engine/quessel.h"
#include "common/wtext.h"
#include "sqlclient/sqlrecords.h"

namespace sqlclient {

// Removes everything before the first occurrence of `needle`, so that the
// text starts with it; the text becomes empty when the needle does not occur.
wstr& EraseBeforeSubstring(wstr& text, wview needle);

// Keeps the text up to and including the first character of the last
// occurrence of `separator` ("a/b/c" with "/" keeps "a/b/"); the text becomes
// empty when the separator does not occur. An empty separator changes nothing.
wstr& KeepThroughLastSeparator(wstr& text, wview separator);

// Replaces every occurrence of the needle from `start` on; the search goes on
// behind each inserted replacement, so a replacement that holds the needle is
// not replaced again. An empty needle, or a start beyond the text, changes
// nothing.
wstr& ReplaceAll(wstr& text, const wchar* needle, size_t needleLength, const wchar* replacement,
                 size_t replacementLength, size_t start);

// The characters of `source` up to its first NUL.
wstr CopyWideString(const wstr& source);

// The 8-bit text of `source` (UTF-8, the conversion of the farm's name slots
// with code page 0), its code-page field 0.
cstring& WideToNarrow(const wstr& source, cstring& out);

}  // namespace sqlclient
