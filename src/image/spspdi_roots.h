#pragma once
// "\ROOTS.TXT" of a staged image: the reader's cache of each table's first
// data page, keyed by the catalogue's first page of the table (format in
// staged_image_format.h).
#include <cstdint>

#include "common/wtext.h"

namespace image {

struct PageRef {
  uint16_t file = 0;
  uint32_t page = 0;
};

// The page recorded for the catalogue page `key`, or `key` itself when the
// file cannot be opened or holds no such entry. Entries of the old form
// ("%08x=%08x", no file ids) answer by page id alone and keep the file.
PageRef LookupRootsTxt(wview dir, PageRef key);
// Records `found` for `key` unless an entry for `key` exists already or the
// text has reached 4,000 characters; the whole text is written back with its
// terminating zero. Nothing happens when the file cannot be opened.
void AppendRootsTxt(wview dir, PageRef key, PageRef found);

}  // namespace image
